// SPDX-License-Identifier: MIT
// The tool's file-to-file job with a chosen loop set, level-2 cache size or
// working memory, for comparing them in whole processes (run_bench.py),
// which the tool itself has no switch for:
//
//   file_bench [--loops SET] [--l2 BYTES] [--ring BYTES]
//              [--sums BYTES] [--block BYTES] [--chunk COLUMNS]
//              <source.bmp> <destination> <width> <height> <kernel>
//
// --l2 sizes the working memory as for a cache of that size; --ring, --sums,
// --block and --chunk then set one budget each.
//
// And the machine's copy bandwidth, measured beside the runs:
//
//   file_bench --copy MIB   prints the seconds of one memcpy of MIB MiB
//                           (after an untimed one)

#include <bmpscale/bitmap_resample.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "resample/engine.h"
#include "resample/pass_loops.h"
#include "resample/working_set.h"

namespace {

int Copy(std::size_t mib) {
  const std::size_t bytes = mib << 20;
  std::vector<uint8_t> from(bytes, 1), to(bytes, 2);
  std::memcpy(to.data(), from.data(), bytes);  // every page mapped before timing
  const auto start = std::chrono::steady_clock::now();
  std::memcpy(to.data(), from.data(), bytes);
  const auto end = std::chrono::steady_clock::now();
  volatile uint8_t sink = to[bytes / 2];
  (void)sink;
  std::printf("%.6f\n", std::chrono::duration<double>(end - start).count());
  return 0;
}

int Usage() {
  namespace engine = bmpscale::engine;
  std::string sets;
  for (engine::InstructionSet set : engine::kInstructionSets)
    sets += (sets.empty() ? "" : "|") + std::string(engine::InstructionSetName(set));
  std::fprintf(
      stderr,
      "usage: file_bench [--loops %s] [--l2 BYTES] "
      "[--ring BYTES] [--sums BYTES] [--block BYTES] [--chunk COLUMNS] <source.bmp> <destination> "
      "<width> <height> <kernel>\n"
      "       file_bench --copy MIB\n",
      sets.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace engine = bmpscale::engine;
  std::optional<engine::WorkingSet> workingSet;
  const auto budgets = [&workingSet]() -> engine::WorkingSet& {
    if (!workingSet) workingSet = engine::CurrentWorkingSet();
    return *workingSet;
  };
  int i = 1;
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--copy") return Copy(std::strtoull(value, nullptr, 10));
    const uint64_t number = std::strtoull(value, nullptr, 10);
    if (flag == "--l2") {
      engine::ForceL2CacheBytes(number);
      workingSet.reset();
    } else if (flag == "--ring") {
      budgets().ringBytes = number;
    } else if (flag == "--sums") {
      budgets().sumsBytes = number;
    } else if (flag == "--block") {
      budgets().blockBytes = number;
    } else if (flag == "--chunk") {
      budgets().chunkColumns = static_cast<uint32_t>(number);
    } else if (flag == "--loops") {
      const engine::PassLoops* loops = nullptr;
      for (engine::InstructionSet set : engine::kInstructionSets)
        if (std::strcmp(engine::InstructionSetName(set), value) == 0) loops = engine::LoopsFor(set);
      if (loops == nullptr) {
        std::fprintf(stderr, "file_bench: no %s loops on this processor\n", value);
        return 3;
      }
      engine::ForceLoops(loops);
    } else {
      return Usage();
    }
  }
  if (argc - i != 5) return Usage();
  if (workingSet) engine::ForceWorkingSet(&*workingSet);
  std::string error;
  if (!bmpscale::ResampleBitmapFile(
          argv[i], argv[i + 1], static_cast<uint32_t>(std::strtoul(argv[i + 2], nullptr, 10)),
          static_cast<uint32_t>(std::strtoul(argv[i + 3], nullptr, 10)),
          static_cast<bmpscale::KernelType>(std::strtoul(argv[i + 4], nullptr, 10)), &error)) {
    std::fprintf(stderr, "%s", error.c_str());
    return 1;
  }
  return 0;
}
