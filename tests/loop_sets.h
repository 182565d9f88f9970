// SPDX-License-Identifier: MIT
// The instruction sets whose loops this processor runs, for tests that
// compare every one of them, and a scope in which the engine runs one set.
#pragma once

#include <string>
#include <vector>

#include "resample/engine.h"
#include "resample/pass_loops.h"

namespace bmpscale::testing_loops {

inline std::vector<engine::InstructionSet> AvailableSets() {
  std::vector<engine::InstructionSet> sets;
  for (engine::InstructionSet set : engine::kInstructionSets)
    if (engine::LoopsFor(set) != nullptr) sets.push_back(set);
  return sets;
}

// Empty where this processor runs the loops of `set`; otherwise why not, for
// a test to skip with.
inline std::string Unavailable(engine::InstructionSet set) {
  if (engine::LoopsFor(set) != nullptr) return "";
  return std::string("this processor or build has no ") + engine::InstructionSetName(set) +
         " loops";
}

// While it lives, everything that runs the engine's own choice of loops
// (ResampleImage, the row resampler given BestLoops) runs those of `set`.
class ForcedLoops {
 public:
  explicit ForcedLoops(engine::InstructionSet set) { engine::ForceLoops(engine::LoopsFor(set)); }
  ~ForcedLoops() { engine::ForceLoops(nullptr); }
  ForcedLoops(const ForcedLoops&) = delete;
  ForcedLoops& operator=(const ForcedLoops&) = delete;
};

}  // namespace bmpscale::testing_loops
