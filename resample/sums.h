// SPDX-License-Identifier: MIT
// The running sums (Schedule::Route::kSums): every source row read once,
// whatever the window. When the ring cannot hold the tallest window for the
// whole width, each output row keeps a running sum per value instead, which
// every intermediate row adds its taps to as it is computed; the row is
// finished once its last tap is in. Taps are added in the order the plan
// lists them, so the sums, and the bytes, are those of the vertical loop.
// An output row opens when its lowest tap's row arrives and closes after its
// highest, so the open rows are a run of consecutive rows, held in
// openSums() slots by row number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "resample/float_rows.h"
#include "resample/pass_loops.h"
#include "resample/plan.h"
#include "resample/rows.h"

namespace bmpscale::engine {

// Makes the intermediate rows of `count` source rows: the horizontal pass.
class HorizontalPass {
 public:
  virtual void Make(const uint8_t* const* sourceRows, int count, float* const* out) = 0;

 protected:
  ~HorizontalPass() = default;
};

class SumsRunner {
 public:
  // What running sums would hold for the output rows within `budgetBytes`
  // for rows of `width` pixels: the output rows whose sums are held at once,
  // 0 where they cannot serve the rows (each row's taps must come in source
  // order and windows start and end in order), and the most taps planning
  // one output row alone holds. `rows` is prepared for the same axis; it is
  // walked from its first segment, and where it has more than one, every
  // output row is planned once more to find out. Throws std::bad_alloc when
  // that planning's memory cannot be had.
  struct Fit {
    uint32_t openSums = 0;
    size_t rowTaps = 0;
  };
  static Fit Fits(RowPlan& rows, KernelType kernel, uint32_t sourceHeight,
                  uint32_t destinationHeight, uint32_t width, uint64_t budgetBytes);
  // Takes the memory for `fit`, as Fits gave it for the same arguments,
  // throwing std::bad_alloc when it cannot. `rows` gives the needed rows a
  // strip at a time and must outlive the runs; each open output row has its
  // own plan, made when it opens, so that no plan of the whole axis is held.
  void Build(RowPlan& rows, KernelType kernel, uint32_t sourceHeight, uint32_t destinationHeight,
             uint32_t width, const Fit& fit);
  // Every output row into `sink`, from the source rows `source` gives.
  // `fromBytes`: every output column copies its own source column, so the
  // sums take the source bytes and `horizontal` is not needed. Allocates
  // nothing.
  bool Run(RowSource& source, RowSink& sink, const PassLoops& loops, bool nonTemporal,
           bool fromBytes, HorizontalPass& horizontal);

 private:
  // One output row's taps (in the rows' plan when that is one segment,
  // else in its own plan), and its next tap to add while it is open.
  struct OpenRow {
    AxisPlan plan;
    const CoordinateTaps* taps = nullptr;
    const int32_t* indices = nullptr;
    const float* weights = nullptr;
    uint32_t nextTap = 0;
  };
  void Use(RowPlan& rows, KernelType kernel, uint32_t sourceHeight, uint32_t destinationHeight,
           uint32_t width);
  size_t StripEnd(size_t rank);
  OpenRow& Row(uint32_t row) { return open_[row % open_.size()]; }
  const CoordinateTaps& Taps(uint32_t row) { return *Row(row).taps; }
  void PlanRow(uint32_t row, OpenRow& open) const;
  float* Sums(uint32_t row) const;
  template <class Value>
  void AddStrip(const PassLoops& loops, uint32_t i, const int64_t* stripRows, int count,
                const Value* const* strip);
  bool FinishRow(RowSink& sink, decltype(PassLoops::vertical) vertical, uint32_t i);

  RowPlan* rows_ = nullptr;
  KernelType kernel_ = 0;
  uint32_t sourceHeight_ = 0;
  uint32_t height_ = 0;  // output rows
  size_t values_ = 0;    // floats of one output row
  size_t stride_ = 0;    // floats from one row of the buffer to the next
  uint32_t openSums_ = 0;
  std::vector<OpenRow> open_;  // the open rows and the next to open
  // A strip of intermediate rows, then the sums.
  FloatRows buffer_;
};

}  // namespace bmpscale::engine
