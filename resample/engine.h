// SPDX-License-Identifier: MIT
// The engine: taps planned once per output coordinate and applied to every
// row; intermediate rows computed as the vertical pass needs them, from rows
// a RowSource gives to rows a RowSink takes, for every size. The front
// door (resampling.h) decides what reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <bmpscale/resample.h>

#include "resample/pass_loops.h"
#include "resample/plan.h"
#include "resample/rows.h"
#include "resample/schedule.h"
#include "resample/working_set.h"

namespace bmpscale::engine {

class Engine;

// One resampling, prepared once and then run from a row source into a row
// sink: kernel 1..14, or any kernel number where equal sizes are copied.
class RowResampler {
 public:
  RowResampler(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
               uint32_t destinationHeight, KernelType kernel, const PassLoops& loops,
               const WorkingSet& budgets = kDefaultWorkingSet);
  ~RowResampler();
  RowResampler(const RowResampler&) = delete;
  RowResampler& operator=(const RowResampler&) = delete;

  // Takes every plan and buffer the run needs, for a sink that takes rows in
  // any order or not; with `copiesEqualSizes`, equal sizes are copied (any
  // kernel number), else resampled like any other. False for other kernels;
  // throws std::bad_alloc when the memory cannot be had.
  bool Prepare(bool sinkTakesAnyOrder, bool copiesEqualSizes = false);
  // Only the plans and the schedule, as Prepare makes them, without the
  // memory of the run: the schedule of a shape, for the tests. Not to be
  // run.
  bool Plan(bool sinkTakesAnyOrder, bool copiesEqualSizes = false);
  // Runs once, after Prepare; allocates nothing. False when the source or
  // the sink stopped it.
  bool Run(RowSource& source, RowSink& sink);
  // How Run will go, once prepared.
  const Schedule& schedule() const;

 private:
  std::unique_ptr<Engine> engine_;
};

// The loops the engine runs: those of the widest instruction set this
// processor has, unless ForceLoops chose others.
const PassLoops& BestLoops() noexcept;
// For tests and benchmarks, which compare every set: makes BestLoops return
// `loops` until called again; nullptr restores the processor's best.
void ForceLoops(const PassLoops* loops) noexcept;

}  // namespace bmpscale::engine
