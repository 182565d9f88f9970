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

// Most memory the ring of intermediate rows may take. Wider rings (a tall
// window, as when reducing many rows to few with a widening kernel, or very
// wide outputs) are served in bands of output columns, one after another.
inline constexpr uint64_t kRingBudgetBytes = uint64_t{8} << 20;
// Most memory running sums may take, when a tall window makes the ring too
// large for the whole width: each output row then sums its taps as the
// intermediate rows arrive, and bands of columns are the last resort.
inline constexpr uint64_t kSumsBudgetBytes = uint64_t{8} << 20;
// Most memory the output rows that a sink taking rows only in order gets
// through a buffer may take, when the columns run in bands (at least a strip
// of rows is buffered).
inline constexpr uint64_t kBlockBudgetBytes = uint64_t{4} << 20;
// The budgets above with the widest transposition chunk.
inline constexpr WorkingSet kDefaultWorkingSet = {kRingBudgetBytes, kSumsBudgetBytes,
                                                  kBlockBudgetBytes, kChunkColumns};

class Engine;

// One resampling, prepared once and then run from a row source into a row
// sink: for sizes that differ, kernel 1..14. The same plans and loops as
// Resample.
class RowResampler {
 public:
  RowResampler(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
               uint32_t destinationHeight, KernelType kernel, const PassLoops& loops,
               const WorkingSet& budgets = kDefaultWorkingSet);
  ~RowResampler();
  RowResampler(const RowResampler&) = delete;
  RowResampler& operator=(const RowResampler&) = delete;

  // Takes every plan and buffer the run needs, for a sink that takes rows in
  // any order or not. False for other kernels; throws std::bad_alloc when
  // the memory cannot be had.
  bool Prepare(bool sinkTakesAnyOrder);
  // Runs once, after Prepare; allocates nothing. False when the source or
  // the sink stopped it.
  bool Run(RowSource& source, RowSink& sink);
  // How Run will go, once prepared.
  const Schedule& schedule() const;

 private:
  std::unique_ptr<Engine> engine_;
};

// Resamples with `loops`, for sizes that differ, kernel 1..14. Returns false
// for other kernels. Throws std::bad_alloc when working memory cannot be had, always
// before the destination is written.
bool Resample(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
              uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
              KernelType kernel, const PassLoops& loops);

// The loops the engine runs: those of the widest instruction set this
// processor has, unless ForceLoops chose others.
const PassLoops& BestLoops() noexcept;
// For tests and benchmarks, which compare every set: makes BestLoops return
// `loops` until called again; nullptr restores the processor's best.
void ForceLoops(const PassLoops* loops) noexcept;

}  // namespace bmpscale::engine
