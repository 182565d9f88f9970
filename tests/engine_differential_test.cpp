// SPDX-License-Identifier: MIT
// The planned engine against the per-pixel resampler, byte for byte, for
// every instruction set the engine can dispatch to, with buffers kept bottom
// row first or top row first; and the contract of ResampleImage around it
// (refusals, the equal-size copy, bad kernels).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>

#include "resample/engine.h"
#include "resample/pass_loops.h"
#include "tests/checked_rows.h"
#include "tests/loop_sets.h"
#include "tests/support/reference.h"

namespace bmpscale {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that no resampling result can be told apart from are a poor test of
// "untouched"; this pattern is unlikely to be produced by chance.
constexpr uint8_t kSentinel = 0xA7;

// Noise with runs of 0 and 255: the runs give hard edges whose negative
// lobes overshoot and must be clamped, the noise makes every tap matter.
Bytes TestImage(uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes pixels(size_t{width} * height * 3);
  uint8_t run = 0;
  int runLeft = 0;
  for (size_t i = 0; i < pixels.size(); i += 3) {
    if (runLeft > 0) {
      --runLeft;
      pixels[i] = pixels[i + 1] = pixels[i + 2] = run;
      continue;
    }
    const uint32_t pick = random() % 16;
    if (pick < 2) {
      run = pick == 0 ? 0 : 255;
      runLeft = static_cast<int>(random() % 6);
      pixels[i] = pixels[i + 1] = pixels[i + 2] = run;
      continue;
    }
    for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>(random());
  }
  return pixels;
}

struct Shape {
  uint32_t sourceWidth, sourceHeight, width, height;
};

std::string Describe(const Shape& s, KernelType kernel) {
  std::ostringstream text;
  text << "kernel " << int{kernel} << ", " << s.sourceWidth << "x" << s.sourceHeight << " -> "
       << s.width << "x" << s.height;
  return text.str();
}

// Empty when equal; otherwise where the first difference is and how many
// bytes differ, so a failure names the exact pixel.
std::string FirstDifference(const Bytes& actual, const Bytes& expected, uint32_t width) {
  if (actual.size() != expected.size()) return "sizes differ";
  size_t first = actual.size();
  size_t count = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    if (count++ == 0) first = i;
  }
  if (count == 0) return "";
  const size_t pixel = first / 3;
  std::ostringstream text;
  text << "first differing byte " << first << " (row " << pixel / width << ", column "
       << pixel % width << ", channel " << first % 3 << "): got " << int{actual[first]}
       << ", reference " << int{expected[first]} << "; " << count << " of " << actual.size()
       << " bytes differ";
  return text.str();
}

// ---------------------------------------------------------------------------
// The ways of computing the same image

// Each runs the loops of the instruction set a test forces (ForcedLoops).
enum class Path {
  kWholeImage,
  kResampleImage,
  kRowsInOrder,
  kRowsInOrderSummed,
  kRowsInOrderInBands,
  kRowsInOrderShortRowPlans,
  kRowsInOrderSummedShortRowPlans,
  kTopRowFirst
};

const char* PathName(Path path) {
  switch (path) {
    case Path::kWholeImage:
      return "WholeImage";
    case Path::kResampleImage:
      return "ResampleImage";
    case Path::kRowsInOrder:
      return "RowsInOrder";
    case Path::kRowsInOrderSummed:
      return "RowsInOrderSummed";
    case Path::kRowsInOrderInBands:
      return "RowsInOrderInBands";
    case Path::kRowsInOrderShortRowPlans:
      return "RowsInOrderShortRowPlans";
    case Path::kRowsInOrderSummedShortRowPlans:
      return "RowsInOrderSummedShortRowPlans";
    case Path::kTopRowFirst:
      return "TopRowFirst";
  }
  return "?";
}

using testing_rows::CheckedRowSource;
using testing_rows::InOrderRowSink;

bool RunInOrder(const Bytes& source, const Shape& s, KernelType kernel, uint64_t ringBudget,
                uint64_t sumsBudget, Bytes& out,
                size_t rowPlanTaps = engine::kThresholds.rowPlanTaps) {
  engine::WorkingSet budgets = engine::kDefaultWorkingSet;
  budgets.ringBytes = ringBudget;
  budgets.sumsBytes = sumsBudget;
  budgets.rowPlanTaps = rowPlanTaps;
  engine::RowResampler resampler(s.sourceWidth, s.sourceHeight, s.width, s.height, kernel,
                                 engine::BestLoops(), budgets);
  if (!resampler.Prepare(false)) return false;
  CheckedRowSource rows(source, s.sourceWidth, s.sourceHeight);
  InOrderRowSink sink(out, s.width, kSentinel);
  if (!resampler.Run(rows, sink)) return false;
  // Every source row is read once, but where the columns run in bands.
  const bool bands = resampler.schedule().route == engine::Schedule::Route::kBands;
  EXPECT_TRUE(bands || rows.mostFetches() <= 1) << rows.mostFetches() << " fetches of a row";
  return true;
}

// The rows of a width × height buffer in the other order.
void TurnOver(Bytes& pixels, uint32_t width, uint32_t height) {
  const size_t rowBytes = size_t{width} * 3;
  for (uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(pixels.begin() + top * rowBytes, pixels.begin() + (top + 1) * rowBytes,
                     pixels.begin() + bottom * rowBytes);
  }
}

// The same picture with both buffers kept top row first: the bytes must be
// those of the bottom-first buffers, rows turned over.
bool RunTopRowFirst(const Bytes& source, const Shape& s, KernelType kernel, Bytes& out) {
  Bytes topFirst = source;
  TurnOver(topFirst, s.sourceWidth, s.sourceHeight);
  if (!ResampleImageInOrder(topFirst.data(), s.sourceWidth, s.sourceHeight, out.data(), s.width,
                            s.height, kernel, RowOrder::kTopFirst))
    return false;
  TurnOver(out, s.width, s.height);
  return true;
}

bool Run(Path path, const Bytes& source, const Shape& s, KernelType kernel, Bytes& out) {
  switch (path) {
    case Path::kWholeImage:
      return engine::Resample(source.data(), s.sourceWidth, s.sourceHeight, out.data(), s.width,
                              s.height, kernel, engine::BestLoops());
    case Path::kResampleImage:
      return ResampleImage(source.data(), s.sourceWidth, s.sourceHeight, out.data(), s.width,
                           s.height, kernel);
    case Path::kRowsInOrder:
      return RunInOrder(source, s, kernel, engine::kThresholds.ringBytes,
                        engine::kThresholds.sumsBytes, out);
    case Path::kRowsInOrderSummed:
      // A ring of a few hundred bytes: running sums wherever windows span
      // more than a row or two.
      return RunInOrder(source, s, kernel, 256, engine::kThresholds.sumsBytes, out);
    case Path::kRowsInOrderInBands:
      // No room for either: bands of a column or two everywhere.
      return RunInOrder(source, s, kernel, 256, 0, out);
    case Path::kRowsInOrderShortRowPlans:
      // Segments of the rows' plan of a row or two, as tall windows make
      // them: the ranks of rows read across segments.
      return RunInOrder(source, s, kernel, engine::kThresholds.ringBytes,
                        engine::kThresholds.sumsBytes, out, 3);
    case Path::kRowsInOrderSummedShortRowPlans:
      return RunInOrder(source, s, kernel, 256, engine::kThresholds.sumsBytes, out, 3);
    case Path::kTopRowFirst:
      return RunTopRowFirst(source, s, kernel, out);
  }
  return false;
}

constexpr Path kPaths[] = {Path::kWholeImage,
                           Path::kResampleImage,
                           Path::kRowsInOrder,
                           Path::kRowsInOrderSummed,
                           Path::kRowsInOrderInBands,
                           Path::kRowsInOrderShortRowPlans,
                           Path::kRowsInOrderSummedShortRowPlans,
                           Path::kTopRowFirst};

using engine::InstructionSet;
using testing_loops::ForcedLoops;

// "Avx512_RowsInOrder", as test names show them.
std::string CaseName(InstructionSet set, Path path) {
  std::string name = engine::InstructionSetName(set);
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + "_" + PathName(path);
}

// Compares `path` with the per-pixel reference; returns the failure text, or
// an empty string when every byte agrees.
std::string Compare(Path path, const Shape& s, KernelType kernel, uint32_t seed) {
  const Bytes source = TestImage(s.sourceWidth, s.sourceHeight, seed);
  const size_t size = size_t{s.width} * s.height * 3;
  Bytes expected(size, kSentinel);
  Bytes actual(size, kSentinel);
  if (!ResampleImagePerPixel(source.data(), s.sourceWidth, s.sourceHeight, expected.data(), s.width,
                             s.height, kernel))
    return Describe(s, kernel) + ": the reference failed";
  if (!Run(path, source, s, kernel, actual))
    return Describe(s, kernel) + ": " + PathName(path) + " returned false";
  const std::string difference = FirstDifference(actual, expected, s.width);
  return difference.empty() ? "" : Describe(s, kernel) + ", " + PathName(path) + ": " + difference;
}

// ---------------------------------------------------------------------------
// Named shapes, each run with every kernel unless it names its own

struct NamedShape {
  const char* name;
  Shape shape;
  std::vector<KernelType> kernels;  // empty: every kernel
};

const NamedShape kShapes[] = {
    {"Enlarge", {5, 4, 13, 11}, {}},
    {"EnlargeStrongly", {3, 2, 31, 27}, {}},  // Gaussian totals too small to normalise
    {"EnlargeTwoToEleven", {2, 3, 11, 11}, {}},
    {"Reduce", {37, 29, 7, 5}, {}},
    {"ReduceByTwelve", {100, 90, 9, 8}, {}},  // windows of many taps
    {"WiderAndShorter", {7, 31, 23, 9}, {}},
    {"NarrowerAndTaller", {31, 7, 9, 23}, {}},
    {"WidthKept", {13, 9, 13, 20}, {}},
    {"HeightKept", {13, 9, 30, 9}, {}},
    {"SinglePixelSource", {1, 1, 7, 5}, {}},
    {"SingleColumnSource", {1, 6, 5, 9}, {}},
    {"SingleRowSource", {6, 1, 9, 5}, {}},
    {"SinglePixelDestination", {9, 7, 1, 1}, {}},
    {"SingleColumnDestination", {9, 7, 1, 4}, {}},
    {"SingleRowDestination", {9, 7, 5, 1}, {}},
    {"OneToThousandColumns", {1, 3, 1000, 2}, {}},
    {"OneToThousandRows", {3, 1, 2, 1000}, {}},
    {"ThousandToOneColumn", {1000, 2, 1, 3}, {}},
    {"ThousandToOneRow", {2, 1000, 3, 1}, {}},
    // Three channels per pixel against vectors of 8 and blocks of 32 values.
    {"OddWidths", {11, 5, 33, 6}, {}},
    {"RowTailAfterVectorBlock", {10, 4, 11, 5}, {}},
    // Source rows are transposed 8 at a time.
    {"SevenToNineRows", {5, 7, 6, 9}, {}},
    {"NineToEightRows", {5, 9, 6, 8}, {}},
    {"SeventeenToTwentyFiveRows", {5, 17, 4, 25}, {}},
    {"ReduceSkipsUnreadRows", {4, 100, 5, 7}, {}},
    // Source columns are transposed in chunks of 2048.
    {"SourceAcrossChunk", {2047, 2, 2049, 3}, {}},
    {"EnlargeAcrossChunks", {2049, 3, 4100, 2}, {}},
    {"ReduceAcrossChunks", {4200, 2, 2089, 3}, {}},
    // One output whose window is wider than a chunk.
    {"WindowWiderThanChunk", {5000, 16, 3, 5}, {}},
    // A ring too large for its budget: running sums, or output columns in
    // several bands where the sums have no room either.
    {"TallWindowInBands", {2, 9000, 80, 2}, {2, 14}},
    // Axes planned in segments of 65536 coordinates.
    {"RowsPlannedInSegments", {2, 2, 1, 70000}, {1, 2, 3, 5, 10, 14}},
    {"ColumnsPlannedInSegments", {3, 2, 70000, 3}, {1, 2, 3, 5, 10, 14}},
    // Destinations of 16 MiB and more are written with non-temporal stores.
    {"LargeDestinationNonTemporal", {40, 30, 2400, 2400}, {1, 3}},
};

struct NamedCase {
  InstructionSet set;
  Path path;
  const NamedShape* shape;
};

void PrintTo(const NamedCase& c, std::ostream* os) {
  *os << CaseName(c.set, c.path) << " " << c.shape->name;
}

// Every set is listed on every processor, so that the test names do not
// depend on it; those it cannot run are skipped.
std::vector<NamedCase> AllNamedCases() {
  std::vector<NamedCase> cases;
  for (InstructionSet set : engine::kInstructionSets)
    for (Path path : kPaths)
      for (const NamedShape& shape : kShapes) cases.push_back({set, path, &shape});
  return cases;
}

class EngineMatchesPerPixel : public testing::TestWithParam<NamedCase> {};

TEST_P(EngineMatchesPerPixel, EveryByte) {
  const NamedCase& c = GetParam();
  if (const std::string why = testing_loops::Unavailable(c.set); !why.empty()) GTEST_SKIP() << why;
  const ForcedLoops forced(c.set);
  std::vector<KernelType> kernels = c.shape->kernels;
  if (kernels.empty()) {
    for (KernelType k = 1; k <= bmpscale::kKernelCount; ++k) kernels.push_back(k);
  }
  for (KernelType kernel : kernels) {
    const std::string failure = Compare(c.path, c.shape->shape, kernel, kernel * 7919u + 1);
    EXPECT_EQ(failure, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EngineMatchesPerPixel, testing::ValuesIn(AllNamedCases()),
                         [](const testing::TestParamInfo<NamedCase>& info) {
                           return CaseName(info.param.set, info.param.path) + "_" +
                                  info.param.shape->name;
                         });

// ---------------------------------------------------------------------------
// A seeded sweep of small random shapes

struct SweepCase {
  InstructionSet set;
  Path path;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << CaseName(c.set, c.path); }

std::vector<SweepCase> AllSweepCases() {
  std::vector<SweepCase> cases;
  for (InstructionSet set : engine::kInstructionSets)
    for (Path path : kPaths) cases.push_back({set, path});
  return cases;
}

class EngineSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(EngineSweep, RandomShapes) {
  if (const std::string why = testing_loops::Unavailable(GetParam().set); !why.empty())
    GTEST_SKIP() << why;
  const ForcedLoops forced(GetParam().set);
  // Fixed seed: a failure names its case and reproduces on every run.
  std::mt19937 random(20240611);
  int failures = 0;
  for (int i = 0; i < 400 && failures < 5; ++i) {
    // Mostly small axes, sometimes a long one for strong ratios.
    auto length = [&random]() -> uint32_t {
      return random() % 8 == 0 ? 1 + random() % 300 : 1 + random() % 24;
    };
    Shape s{length(), length(), length(), length()};
    if (s.width == s.sourceWidth && s.height == s.sourceHeight) ++s.width;
    const KernelType kernel = static_cast<KernelType>(1 + random() % kKernelCount);
    const std::string failure = Compare(GetParam().path, s, kernel, static_cast<uint32_t>(i));
    if (!failure.empty()) {
      ++failures;
      ADD_FAILURE() << "sweep case " << i << ": " << failure;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineSweep, testing::ValuesIn(AllSweepCases()),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                           return CaseName(info.param.set, info.param.path);
                         });

// ---------------------------------------------------------------------------
// ResampleImage's own contract

TEST(ResampleImageContract, RefusesBadKernelsLeavingTheDestinationUntouched) {
  const Bytes source = TestImage(4, 3, 1);
  for (int kernel = 0; kernel <= 255; ++kernel) {
    if (IsKernel(kernel)) continue;
    Bytes destination(5 * 2 * 3, kSentinel);
    EXPECT_FALSE(ResampleImage(source.data(), 4, 3, destination.data(), 5, 2,
                               static_cast<KernelType>(kernel)))
        << "kernel " << kernel;
    EXPECT_EQ(destination, Bytes(5 * 2 * 3, kSentinel)) << "kernel " << kernel;
  }
}

TEST(ResampleImageContract, EqualSizesCopyWithEveryKernelButZero) {
  const Bytes source = TestImage(5, 3, 2);
  for (int kernel = 1; kernel <= 255; ++kernel) {
    Bytes destination(source.size(), kSentinel);
    EXPECT_TRUE(ResampleImage(source.data(), 5, 3, destination.data(), 5, 3,
                              static_cast<KernelType>(kernel)))
        << "kernel " << kernel;
    EXPECT_EQ(destination, source) << "kernel " << kernel;
  }
  // Kernel 0 is refused before the sizes are compared.
  Bytes destination(source.size(), kSentinel);
  EXPECT_FALSE(ResampleImage(source.data(), 5, 3, destination.data(), 5, 3, 0));
  EXPECT_EQ(destination, Bytes(source.size(), kSentinel));
}

TEST(ResampleImageContract, RefusesNullBuffersAndZeroSizes) {
  const Bytes source = TestImage(3, 3, 3);
  Bytes destination(4 * 4 * 3, kSentinel);
  const Bytes untouched = destination;
  struct Call {
    const char* what;
    const uint8_t* source;
    uint32_t sourceWidth, sourceHeight;
    uint8_t* destination;
    uint32_t width, height;
  };
  const Call calls[] = {
      {"null source", nullptr, 3, 3, destination.data(), 4, 4},
      {"null destination", source.data(), 3, 3, nullptr, 4, 4},
      {"source width 0", source.data(), 0, 3, destination.data(), 4, 4},
      {"source height 0", source.data(), 3, 0, destination.data(), 4, 4},
      {"destination width 0", source.data(), 3, 3, destination.data(), 0, 4},
      {"destination height 0", source.data(), 3, 3, destination.data(), 4, 0},
      // Equal sizes do not bypass the checks.
      {"null source, equal sizes", nullptr, 4, 4, destination.data(), 4, 4},
      {"all sizes 0", source.data(), 0, 0, destination.data(), 0, 0},
  };
  for (const Call& call : calls) {
    for (KernelType kernel : {KernelType{1}, KernelType{3}, KernelType{14}}) {
      EXPECT_FALSE(ResampleImage(call.source, call.sourceWidth, call.sourceHeight, call.destination,
                                 call.width, call.height, kernel))
          << call.what << ", kernel " << int{kernel};
      // A top-first buffer of height 0 has no last row to start from.
      EXPECT_FALSE(ResampleImageInOrder(call.source, call.sourceWidth, call.sourceHeight,
                                        call.destination, call.width, call.height, kernel,
                                        RowOrder::kTopFirst))
          << call.what << ", kernel " << int{kernel} << ", top row first";
      EXPECT_EQ(destination, untouched) << call.what << ", kernel " << int{kernel};
    }
  }
  // Neither order: refused, whatever else the call holds.
  for (const bool equalSizes : {false, true}) {
    EXPECT_FALSE(ResampleImageInOrder(source.data(), 3, 3, destination.data(), equalSizes ? 3 : 4,
                                      equalSizes ? 3 : 4, 3, static_cast<RowOrder>(2)));
    EXPECT_EQ(destination, untouched);
  }
}

// From engine::kExactLines on, float(c) + 0.5 and then float(c) itself are
// no longer exact, so the samples of output column c (or intermediate row c)
// may walk a neighbouring line, or one off the buffer (black). The engine
// plans those lines as the per-pixel samplers select them.
TEST(EngineBeyondExactLines, MatchesPerPixel) {
  constexpr uint32_t kExact = engine::kExactLines;
  const struct {
    const char* what;
    Shape shape;
    std::vector<KernelType> kernels;
  } cases[] = {
      {"wide destination", {kExact + 6, 1, kExact + 10, 1}, {1, 3}},
      {"tall source and destination", {1, kExact + 10, 2, kExact + 6}, {1, 3}},
      // float(2^24 + 7) rounds to 2^24 + 8, the source's height: a black row.
      {"tall source past float precision", {1, (1u << 24) + 8, 2, 3}, {1, 3, 10}},
  };
  for (const auto& c : cases) {
    const Shape& s = c.shape;
    const Bytes source = TestImage(s.sourceWidth, s.sourceHeight, 3);
    const size_t size = size_t{s.width} * s.height * 3;
    for (KernelType kernel : c.kernels) {
      SCOPED_TRACE(Describe(s, kernel) + ", " + c.what);
      Bytes expected(size, kSentinel);
      ASSERT_TRUE(ResampleImagePerPixel(source.data(), s.sourceWidth, s.sourceHeight,
                                        expected.data(), s.width, s.height, kernel));
      for (Path path : {Path::kResampleImage, Path::kRowsInOrder}) {
        Bytes actual(size, kSentinel);
        ASSERT_TRUE(bmpscale::Run(path, source, s, kernel, actual)) << PathName(path);
        EXPECT_EQ(FirstDifference(actual, expected, s.width), "") << PathName(path);
      }
    }
  }
}

}  // namespace
}  // namespace bmpscale
