// SPDX-License-Identifier: MIT
// Times ResampleImage in memory, through the public header only: no file I/O
// inside the timing, a destination buffer written once before the first
// timed call (as a caller reusing its buffer would have it), one thread.
//
// One-shot, for a look or a profiler (valgrind --tool=callgrind, perf):
//   resample_bench <source.bmp> <width> <height> <kernel> [runs]
// prints the time of each run and their median in ms, as JSON.
//
// Without arguments it reads commands from standard input, one per line, and
// answers each with one line, so that a driver (memory_bench.py) can
// interleave these runs with other libraries' in one process:
//   load <source.bmp>           -> "ok <width> <height>" or "error <reason>"
//   time <width> <height> <k>   -> ms of one ResampleImage call
//   copy <MiB>                  -> ms of one memcpy of that many MiB
//   loops <set>                 -> "ok" once the engine runs the loops of <set>
//                                  (a name of BMPSCALE_LOOP_SETS, pass_loops.h)
//   quit

#include <bmpscale/bmpscale.h>

#include "resample/engine.h"
#include "resample/pass_loops.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Makes ResampleImage run the loops named `name`; false where this build or
// processor lacks them.
bool ForceLoopSet(const char* name) {
  namespace engine = bmpscale::engine;
  for (engine::InstructionSet set : engine::kInstructionSets) {
    if (std::strcmp(engine::InstructionSetName(set), name) != 0) continue;
    const engine::PassLoops* loops = engine::LoopsFor(set);
    if (loops != nullptr) engine::ForceLoops(loops);
    return loops != nullptr;
  }
  return false;
}

struct Bench {
  std::vector<uint8_t> source;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> destination;
  std::vector<uint8_t> copyFrom, copyTo;

  bool Load(const std::string& path, std::string* error) {
    return bmpscale::LoadBitmapImage(path, &source, &width, &height, error);
  }

  // Milliseconds of one call, or a negative value when it fails.
  double Time(uint32_t w, uint32_t h, bmpscale::KernelType kernel) {
    const std::size_t bytes = std::size_t{w} * h * 3;
    if (destination.size() != bytes) {
      destination.assign(bytes, 0);  // every page written before timing
    }
    const auto start = std::chrono::steady_clock::now();
    const bool ok =
        bmpscale::ResampleImage(source.data(), width, height, destination.data(), w, h, kernel);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
  }

  // The machine's copy bandwidth: a copy far larger than the caches.
  double Copy(std::size_t mib) {
    const std::size_t bytes = mib << 20;
    if (copyFrom.size() != bytes) {
      copyFrom.assign(bytes, 1);
      copyTo.assign(bytes, 2);
    }
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(copyTo.data(), copyFrom.data(), bytes);
    const auto end = std::chrono::steady_clock::now();
    // Read the copy back so that it cannot be left out.
    volatile uint8_t sink = copyTo[bytes / 2];
    (void)sink;
    return std::chrono::duration<double, std::milli>(end - start).count();
  }
};

int Serve() {
  Bench bench;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "load") {
      std::string path;
      std::getline(in >> std::ws, path);
      std::string error;
      if (bench.Load(path, &error)) {
        std::printf("ok %u %u\n", bench.width, bench.height);
      } else {
        std::printf("error %s\n", error.c_str());
      }
    } else if (command == "time") {
      unsigned w = 0, h = 0, k = 0;
      in >> w >> h >> k;
      const double ms = bench.Time(w, h, static_cast<bmpscale::KernelType>(k));
      if (ms < 0) {
        std::printf("error ResampleImage failed\n");
      } else {
        std::printf("%.6f\n", ms);
      }
    } else if (command == "copy") {
      std::size_t mib = 0;
      in >> mib;
      std::printf("%.6f\n", bench.Copy(mib));
    } else if (command == "loops") {
      std::string name;
      in >> name;
      if (ForceLoopSet(name.c_str())) {
        std::printf("ok\n");
      } else {
        std::printf("error no %s loops in this build or on this processor\n", name.c_str());
      }
    } else if (command == "quit") {
      break;
    } else {
      std::printf("error unknown command\n");
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--loops") == 0) {
    if (!ForceLoopSet(argv[2])) {
      std::fprintf(stderr, "resample_bench: no %s loops in this build or on this processor\n",
                   argv[2]);
      return 3;
    }
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc == 1) return Serve();
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: resample_bench [--loops SET] <source.bmp> <width> <height> <kernel> "
                 "[runs]\n"
                 "       resample_bench [--loops SET]   (commands on standard input)\n");
    return 2;
  }
  Bench bench;
  std::string error;
  if (!bench.Load(argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const auto w = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto h = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const auto kernel = static_cast<bmpscale::KernelType>(std::strtoul(argv[4], nullptr, 10));
  const int runs = argc == 6 ? std::max(1, std::atoi(argv[5])) : 7;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double ms = bench.Time(w, h, kernel);
    if (ms < 0) {
      std::fprintf(stderr, "ResampleImage failed\n");
      return 1;
    }
    times.push_back(ms);
  }
  std::printf("{\"source\": [%u, %u], \"destination\": [%u, %u], \"kernel\": %u, \"ms\": [",
              bench.width, bench.height, w, h, unsigned{kernel});
  for (std::size_t i = 0; i < times.size(); ++i) {
    std::printf("%s%.3f", i ? ", " : "", times[i]);
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  std::printf("], \"median_ms\": %.3f}\n", median);
  return 0;
}
