// SPDX-License-Identifier: MIT
// Which instruction set's loops run: the widest the processor has, or those
// a test or a benchmark forced.
#include <atomic>

#include "resample/engine.h"
#include "resample/pass_loops.h"

namespace bmpscale::engine {
namespace {

// Null means nothing is forced. Only the pointer is kept, so the table it names must outlive its
// use.
std::atomic<const PassLoops*> forced{nullptr};

}  // namespace

const char* InstructionSetName(InstructionSet set) noexcept {
  switch (set) {
#define BMPSCALE_LOOP_SET_NAME(enumerator, name, ...) \
  case InstructionSet::enumerator:                    \
    return name;
    BMPSCALE_LOOP_SETS(BMPSCALE_LOOP_SET_NAME)
#undef BMPSCALE_LOOP_SET_NAME
  }
  return "?";
}

const char* InstructionSetLabel(InstructionSet set) noexcept {
  switch (set) {
#define BMPSCALE_LOOP_SET_LABEL(enumerator, name, label, ...) \
  case InstructionSet::enumerator:                            \
    return label;
    BMPSCALE_LOOP_SETS(BMPSCALE_LOOP_SET_LABEL)
#undef BMPSCALE_LOOP_SET_LABEL
  }
  return "?";
}

const PassLoops* LoopsFor(InstructionSet set) noexcept {
  switch (set) {
// Support is asked first, so a set this processor can't run gives nullptr, never its table.
#define BMPSCALE_LOOP_SET_LOOPS(enumerator, name, label, unit, loops, supported) \
  case InstructionSet::enumerator:                                               \
    return supported() ? &loops() : nullptr;
    BMPSCALE_LOOP_SETS(BMPSCALE_LOOP_SET_LOOPS)
#undef BMPSCALE_LOOP_SET_LOOPS
  }
  return nullptr;
}

// The forced pointer is read on every call, ahead of the cached choice, so forcing works even
// after the first call.
const PassLoops& BestLoops() noexcept {
  if (const PassLoops* loops = forced.load(std::memory_order_relaxed)) return *loops;
  static const PassLoops* const best = [] {
    const PassLoops* widest = &BaselineLoops();
    // Relies on the list running narrowest first, as the last supported set wins: with baseline
    // and AVX2 but no AVX-512, AVX2 stays.
    for (InstructionSet set : kInstructionSets)
      if (const PassLoops* loops = LoopsFor(set)) widest = loops;
    return widest;
  }();
  return *best;
}

// Passing nullptr restores the automatic choice. Relaxed order publishes the pointer alone, not
// recent writes to the table behind it.
void ForceLoops(const PassLoops* loops) noexcept { forced.store(loops, std::memory_order_relaxed); }

}  // namespace bmpscale::engine
