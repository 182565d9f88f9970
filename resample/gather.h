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

namespace bmpscale::engine {

// The blocks of output pixels that byte shuffles would copy, and how many
// output pixels they cover.
struct ShuffleFit {
  uint64_t blocks = 0;
  uint64_t pixels = 0;
};

class GatherRunner {
 public:
  // Whether an axis plan of a whole axis is of that kind.
  static bool Fits(const AxisPlan& plan);
  // Records where each output column's pixel comes from, for plans that fit,
  // and plans the blocks that `shuffle` would copy (none where it has no
  // shuffles). `rows` must outlive the runs. Throws std::bad_alloc when the
  // storage cannot grow.
  ShuffleFit Plan(const AxisPlan& columns, const AxisPlan& rows, uint32_t sourceWidth,
                  const ShuffleLoops& shuffle);
  // Keeps the shuffles or leaves every pixel to the copies, as the schedule
  // says, and takes a row of memory (throwing std::bad_alloc when it cannot).
  void Build(bool shuffles);
  // Every output row into `sink`, from the intermediate rows `source` gives;
  // `nonTemporal` as the schedule says; source rows fetched up to
  // `fetchRows` at a time. Allocates nothing.
  bool Run(RowSource& source, RowSink& sink, const PassLoops& loops, bool nonTemporal,
           int fetchRows);

 private:
  static constexpr int64_t kBlackPixel = -1;

  void PlanShuffles(uint32_t sourceWidth);
  int64_t CopiedRow(uint32_t i) const;
  void GatherRow(const uint8_t* in, const uint8_t* ahead, uint8_t* out) const;

  const AxisPlan* rows_ = nullptr;
  uint32_t width_ = 0;            // output columns
  std::vector<int64_t> columns_;  // each output column's source byte, or kBlackPixel
  bool anyBlack_ = false;         // some output column is black
  uint32_t wordCopies_ = 0;       // leading outputs copied as 4-byte words
  // Outputs [0, shuffled_) are built by the blocks' shuffles, the rest one
  // by one (all of them where shuffle_ is null).
  const ShuffleLoops* planned_ = nullptr;  // the shuffles the blocks were planned for
  const ShuffleLoops* shuffle_ = nullptr;
  std::vector<ShuffleBlock> blocks_;
  std::vector<uint8_t> masks_;  // each distinct mask once
  uint32_t shuffled_ = 0;
  // One destination row: the row that the next rows repeat, or the row
  // written past the caches.
  std::unique_ptr<uint8_t[]> rowBuffer_;
};

}  // namespace bmpscale::engine
