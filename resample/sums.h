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
  // Whether running sums can serve `rows`, the plan of every output row,
  // within `budgetBytes` for rows of `width` pixels: each row's taps come in
  // source order and windows start and end in order. `neededRows` are the
  // source rows some output reads, ascending, and `ranks` each tap's place
  // among them, beside rows.indices; all three must outlive the runs.
  bool Plan(const AxisPlan& rows, const std::vector<int32_t>& neededRows, const uint32_t* ranks,
            uint32_t width, uint64_t budgetBytes);
  // Output rows whose sums are held at once, after a successful Plan.
  uint32_t openSums() const { return openSums_; }
  // Takes the memory, throwing std::bad_alloc when it cannot.
  void Allocate();
  // Every output row into `sink`, from the source rows `source` gives.
  // `fromBytes`: every output column copies its own source column, so the
  // sums take the source bytes and `horizontal` is not needed. Allocates
  // nothing.
  bool Run(RowSource& source, RowSink& sink, const PassLoops& loops, bool nonTemporal,
           bool fromBytes, HorizontalPass& horizontal);

 private:
  uint32_t OpenThrough(uint32_t opened, int64_t row) const;
  uint32_t CloseThrough(uint32_t closed, uint32_t opened, int64_t row) const;
  size_t StripEnd(size_t rank) const;
  float* Sums(uint32_t row) const;
  template <class Value>
  void AddStrip(const PassLoops& loops, uint32_t i, size_t rank, const Value* const* strip);
  bool FinishRow(RowSink& sink, decltype(PassLoops::vertical) vertical, uint32_t i) const;

  const AxisPlan* rows_ = nullptr;
  const std::vector<int32_t>* neededRows_ = nullptr;
  const uint32_t* ranks_ = nullptr;
  uint32_t height_ = 0;  // output rows
  size_t values_ = 0;    // floats of one output row
  size_t stride_ = 0;    // floats from one row of the buffer to the next
  uint32_t openSums_ = 0;
  std::vector<uint32_t> nextTaps_;  // each open row's next tap to add
  struct AlignedDelete {
    void operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }
  };
  // A strip of intermediate rows, then the sums.
  std::unique_ptr<float[], AlignedDelete> buffer_;
};

}  // namespace bmpscale::engine
