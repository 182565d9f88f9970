// SPDX-License-Identifier: MIT
// Which instruction set's loops run: the widest the processor has, or those
// a test or a benchmark forced.
#include <atomic>

#include "resample/engine.h"
#include "resample/pass_loops.h"

namespace bmpscale::engine {
namespace {

std::atomic<const PassLoops*> forced{nullptr};

}  // namespace

const char* InstructionSetName(InstructionSet set) noexcept {
  switch (set) {
    case InstructionSet::kBaseline:
      return "baseline";
    case InstructionSet::kAvx2:
      return "avx2";
    case InstructionSet::kAvx512:
      return "avx512";
    case InstructionSet::kAvx512Vbmi:
      return "avx512vbmi";
  }
  return "?";
}

const PassLoops* LoopsFor(InstructionSet set) noexcept {
  switch (set) {
    case InstructionSet::kBaseline:
      return &BaselineLoops();
    case InstructionSet::kAvx2:
      return Avx2Supported() ? &Avx2Loops() : nullptr;
    case InstructionSet::kAvx512:
      return Avx512Supported() ? &Avx512Loops() : nullptr;
    case InstructionSet::kAvx512Vbmi:
      return Avx512VbmiSupported() ? &Avx512VbmiLoops() : nullptr;
  }
  return nullptr;
}

const PassLoops& BestLoops() noexcept {
  if (const PassLoops* loops = forced.load(std::memory_order_relaxed)) return *loops;
  static const PassLoops* const best = [] {
    const PassLoops* widest = &BaselineLoops();
    for (InstructionSet set : kInstructionSets)
      if (const PassLoops* loops = LoopsFor(set)) widest = loops;
    return widest;
  }();
  return *best;
}

void ForceLoops(const PassLoops* loops) noexcept { forced.store(loops, std::memory_order_relaxed); }

}  // namespace bmpscale::engine
