// SPDX-License-Identifier: MIT
// Microbenchmarks of the resampling alone, without file I/O: the whole
// two-pass resample of the end-to-end cases, and the vertical pass on its
// own, for each instruction set the engine dispatches to. The horizontal
// pass costs roughly the difference of the two.
//
//   pass_bench [--benchmark_filter=Lanczos]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <bmpscale/kernels.h>

#include "resample/engine.h"
#include "resample/pass_loops.h"
#include "tests/support/reference.h"

namespace {

using bmpscale::KernelType;
namespace engine = bmpscale::engine;

// One resize, with sizes in pixels; the name becomes part of the benchmark's name, where a filter
// can match it.
struct Case {
  const char* name;
  uint32_t sourceWidth, sourceHeight, destinationWidth, destinationHeight;
};

// The first two scale both axes by exactly 2 and 1/4. In "odd" the ratios are only close to 3/4,
// and source and destination sizes share no common factor, so the sampling positions do not repeat
// along an axis.
constexpr Case kCases[] = {
    {"enlarge", 3000, 2000, 6000, 4000},
    {"reduce", 6000, 4000, 1500, 1000},
    {"odd", 4000, 3000, 3001, 2249},
};

struct Kernel {
  const char* name;
  KernelType number;
};

constexpr Kernel kKernels[] = {
    {"nearest", bmpscale::kKernelNearest},       {"bilinear", bmpscale::kKernelBilinear},
    {"CatmullRom", bmpscale::kKernelCatmullRom}, {"Mitchell", bmpscale::kKernelMitchellNetravali},
    {"Lanczos3", bmpscale::kKernelLanczos3},     {"Gaussian", bmpscale::kKernelGaussian},
    {"average", bmpscale::kKernelAverage},
};

// Noise rather than a photograph: no tap weight depends on pixel values, so
// the loops cost the same on either.
const std::vector<uint8_t>& Pixels(uint32_t width, uint32_t height) {
  // One buffer serves every case and only grows; a smaller case reads its front. Growing may move
  // the data, so a pointer into it must not be kept across a call that asks for more.
  static std::vector<uint8_t> pixels;
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  if (pixels.size() < bytes) {
    // The fixed seed restarts the sequence at each refill, so a given byte has the same value
    // whatever order the cases run in.
    std::mt19937 random(7);
    pixels.resize(bytes);
    for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random());
  }
  return pixels;
}

void BM_Resample(benchmark::State& state, Case c, Kernel k, engine::InstructionSet set) {
  const engine::PassLoops* loops = engine::LoopsFor(set);
  // A set that cannot run here marks only its own benchmark as failed; the others still run.
  if (loops == nullptr) {
    state.SkipWithError("this processor cannot run these loops");
    return;
  }
  const std::vector<uint8_t>& source = Pixels(c.sourceWidth, c.sourceHeight);
  // Allocated and zero-filled before the loop, so that neither the allocation nor the first touch
  // of its pages is timed.
  std::vector<uint8_t> destination(static_cast<size_t>(c.destinationWidth) * c.destinationHeight *
                                   3);
  for (auto _ : state) {
    if (!engine::Resample(source.data(), c.sourceWidth, c.sourceHeight, destination.data(),
                          c.destinationWidth, c.destinationHeight, k.number, *loops)) {
      state.SkipWithError("resample failed");
      // SkipWithError does not leave the loop by itself, hence the return.
      return;
    }
    // These two make the compiler treat the output as read, so the work cannot be dropped as
    // unused.
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  // The rate counts destination pixels, not source pixels: an "enlarge" iteration is 6000 x 4000 =
  // 24,000,000, which the library multiplies by the iterations and divides by the measured time.
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(c.destinationWidth) * c.destinationHeight,
      benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// Every output row of the vertical pass from an intermediate image held whole
// (the engine keeps only a ring of it, so this reads more memory than it does).
void BM_VerticalPass(benchmark::State& state, Case c, Kernel k, engine::InstructionSet set) {
  const engine::PassLoops* loops = engine::LoopsFor(set);
  if (loops == nullptr) {
    state.SkipWithError("this processor cannot run these loops");
    return;
  }
  // The plan is built once, outside the timing, so the figure covers applying the weights and not
  // computing them.
  engine::AxisPlan plan;
  if (!engine::BuildAxisPlan(k.number, c.sourceHeight, c.destinationHeight, 0, c.destinationHeight,
                             engine::Axis::kRows, &plan)) {
    state.SkipWithError("no plan");
    return;
  }
  // Floats in one intermediate row, 3 per pixel. The rows already have the destination width but
  // still the source height: "enlarge" holds 18,000 x 2,000 floats, 144 MB.
  const size_t values = static_cast<size_t>(c.destinationWidth) * 3;
  std::vector<float> intermediate(values * c.sourceHeight);
  std::mt19937 random(11);
  // Whole numbers from 0 to 255, the range of byte samples.
  for (float& v : intermediate) v = static_cast<float>(random() % 256);
  std::vector<uint8_t> out(values * c.destinationHeight);
  std::vector<const float*> rows(plan.widestSpan + 64);
  for (auto _ : state) {
    for (uint32_t i = 0; i < c.destinationHeight; ++i) {
      const engine::CoordinateTaps& coordinate = plan.coordinates[i];
      // rows must hold a pointer for each tap of this output row. It never shrinks, so at most a
      // few early rows pay for growing it.
      if (rows.size() < coordinate.count) rows.resize(coordinate.count);
      // A coordinate's taps are a slice of the plan starting at its offset, and indices and
      // weights run in parallel there. With 18,000 values a row, index 5 points at float 90,000.
      for (uint32_t t = 0; t < coordinate.count; ++t)
        rows[t] =
            intermediate.data() + static_cast<size_t>(plan.indices[coordinate.offset + t]) * values;
      loops->vertical(coordinate, plan.weights.data() + coordinate.offset, rows.data(), values,
                      out.data() + static_cast<size_t>(i) * values);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(c.destinationWidth) * c.destinationHeight,
      benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// Registers both benchmarks for every mix of case, kernel and instruction set: 3 x 7 x 2 = 42 for
// each set, under names such as "Resample/enlarge/Lanczos3/" followed by the set's name.
void Register() {
  for (const Case& c : kCases)
    for (const Kernel& k : kKernels)
      for (engine::InstructionSet set : engine::kInstructionSets) {
        const std::string suffix =
            std::string(c.name) + "/" + k.name + "/" + engine::InstructionSetName(set);
        benchmark::RegisterBenchmark(("Resample/" + suffix).c_str(), BM_Resample, c, k, set)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("VerticalPass/" + suffix).c_str(), BM_VerticalPass, c, k, set)
            ->Unit(benchmark::kMillisecond);
      }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration must come before the run, which selects from the registered names by the filter.
  Register();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever is left is a mistake and
  // stops the program before anything is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
