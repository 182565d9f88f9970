// SPDX-License-Identifier: MIT
// The gather runner (Schedule::Route::kGather): when every output of both
// axes copies one source pixel or is black, as nearest neighbour always
// does, the passes reduce to gathering bytes, since a copy of a copy is the
// pixel itself. No arithmetic, no intermediate rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "resample/pass_loops.h"
#include "resample/plan.h"
#include "resample/rows.h"
#include "resample/thresholds.h"

namespace bmpscale::engine {

class GatherRunner {
 public:
  // Whether both plans, each of its whole axis, are of that kind; if so,
  // records where each output column's pixel comes from and takes a row of
  // memory (throwing std::bad_alloc when it cannot). `rows` must outlive
  // the runs.
  // Where `loops` shuffle bytes and enough outputs share a window, the rows
  // are built by their shuffles.
  bool Plan(const AxisPlan& columns, const AxisPlan& rows, uint32_t sourceWidth,
            const PassLoops& loops);
  // Every output row into `sink`, from the intermediate rows `source` gives;
  // `nonTemporal` as the schedule says. Allocates nothing.
  bool Run(RowSource& source, RowSink& sink, const PassLoops& loops, bool nonTemporal);

 private:
  static constexpr int64_t kBlackPixel = -1;

  void PlanShuffles(uint32_t sourceWidth, const ShuffleLoops& shuffle);
  int64_t CopiedRow(uint32_t i) const;
  void GatherRow(const uint8_t* in, const uint8_t* ahead, uint8_t* out) const;

  const AxisPlan* rows_ = nullptr;
  uint32_t width_ = 0;            // output columns
  std::vector<int64_t> columns_;  // each output column's source byte, or kBlackPixel
  bool anyBlack_ = false;         // some output column is black
  uint32_t wordCopies_ = 0;       // leading outputs copied as 4-byte words
  // Outputs [0, shuffled_) are built by the blocks' shuffles, the rest one
  // by one.
  const ShuffleLoops* shuffle_ = nullptr;
  std::vector<ShuffleBlock> blocks_;
  std::vector<uint8_t> masks_;  // each distinct mask once
  uint32_t shuffled_ = 0;
  // One destination row: the row that the next rows repeat, or the row
  // written past the caches.
  std::unique_ptr<uint8_t[]> rowBuffer_;
};

}  // namespace bmpscale::engine
