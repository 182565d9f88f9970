// SPDX-License-Identifier: MIT
#include "resample/sums.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace bmpscale::engine {
namespace {

// Floats of a row of `values` values, with slack for the horizontal pass's
// 4-float stores, on a 32-byte boundary.
size_t RowStride(size_t values) { return (values + 1 + 7) / 8 * 8; }

}  // namespace

// Output rows from `opened` on that are open once source row `row` is in.
uint32_t SumsRunner::OpenThrough(uint32_t opened, int64_t row) const {
  const std::vector<CoordinateTaps>& rows = rows_->coordinates;
  while (opened < height_ && (rows[opened].count == 0 || rows[opened].lowest <= row)) ++opened;
  return opened;
}

// Output rows from `closed` on, below `opened`, that are complete once
// source row `row` is in.
uint32_t SumsRunner::CloseThrough(uint32_t closed, uint32_t opened, int64_t row) const {
  const std::vector<CoordinateTaps>& rows = rows_->coordinates;
  while (closed < opened && (rows[closed].count == 0 || rows[closed].highest <= row)) ++closed;
  return closed;
}

// The end of the strip of needed rows that starts at rank `rank`.
size_t SumsRunner::StripEnd(size_t rank) const {
  return std::min(rank + kStripRows, neededRows_->size());
}

float* SumsRunner::Sums(uint32_t row) const {
  return buffer_.get() + (kStripRows + row % openSums_) * stride_;
}

bool SumsRunner::Plan(const AxisPlan& rows, const std::vector<int32_t>& neededRows,
                      const uint32_t* ranks, uint32_t width, uint64_t budgetBytes) {
  int64_t lowest = 0;
  int64_t highest = 0;
  for (const CoordinateTaps& coordinate : rows.coordinates) {
    if (coordinate.count == 0) continue;
    if (coordinate.lowest < lowest || coordinate.highest < highest) return false;
    lowest = coordinate.lowest;
    highest = coordinate.highest;
    const int32_t* indices = rows.indices.data() + coordinate.offset;
    if (!std::is_sorted(indices, indices + coordinate.count)) return false;
  }
  rows_ = &rows;
  neededRows_ = &neededRows;
  ranks_ = ranks;
  height_ = static_cast<uint32_t>(rows.coordinates.size());
  values_ = size_t{width} * 3;
  stride_ = RowStride(values_);
  uint32_t opened = 0;
  uint32_t closed = 0;
  uint32_t most = 1;
  for (size_t r = 0; r < neededRows.size(); r = StripEnd(r)) {
    const int64_t last = neededRows[StripEnd(r) - 1];
    opened = OpenThrough(opened, last);
    most = std::max(most, opened - closed);
    closed = CloseThrough(closed, opened, last);
  }
  if ((uint64_t{most} + kStripRows) * stride_ * sizeof(float) > budgetBytes) return false;
  openSums_ = most;
  return true;
}

void SumsRunner::Allocate() {
  buffer_.reset(new (std::align_val_t{64}) float[(kStripRows + openSums_) * stride_]);
  nextTaps_.assign(openSums_, 0);
}

// Adds to output row `i`'s sums its taps among the strip of needed rows
// from rank `rank` on, held at `strip`.
template <class Value>
void SumsRunner::AddStrip(const PassLoops& loops, uint32_t i, size_t rank,
                          const Value* const* strip) {
  const CoordinateTaps& coordinate = rows_->coordinates[i];
  uint32_t& next = nextTaps_[i % openSums_];
  const size_t end = StripEnd(rank);
  while (next < coordinate.count) {
    const Value* rows[kStripRows];
    const uint32_t first = next;
    for (; next < coordinate.count && next - first < kStripRows; ++next) {
      const size_t at = ranks_[coordinate.offset + next];
      if (at >= end) break;
      rows[next - first] = strip[at - rank];
    }
    if (next == first) return;
    const float* weights = rows_->weights.data() + coordinate.offset + first;
    if constexpr (std::is_same_v<Value, uint8_t>)
      loops.accumulateBytes(rows, weights, next - first, first == 0, values_, Sums(i));
    else
      loops.accumulate(rows, weights, next - first, first == 0, values_, Sums(i));
  }
}

// Output row `i` from its sums.
bool SumsRunner::FinishRow(RowSink& sink, decltype(PassLoops::vertical) vertical,
                           uint32_t i) const {
  uint8_t* out = sink.Row(i);
  if (out == nullptr) return false;
  // The finished sums pass through the vertical loop as one tap of weight
  // 1, which gives back each sum exactly.
  CoordinateTaps coordinate = rows_->coordinates[i];
  coordinate.count = coordinate.count == 0 ? 0 : 1;
  coordinate.bounded = false;
  const float one = 1.0f;
  const float* sums = Sums(i);
  vertical(coordinate, &one, &sums, values_, out);
  return sink.Done(i);
}

bool SumsRunner::Run(RowSource& source, RowSink& sink, const PassLoops& loops, bool nonTemporal,
                     bool fromBytes, HorizontalPass& horizontal) {
  const auto vertical = nonTemporal ? loops.verticalNonTemporal : loops.vertical;
  const std::vector<int32_t>& needed = *neededRows_;
  uint32_t opened = 0;
  uint32_t closed = 0;
  float* strip[kStripRows];
  for (int r = 0; r < kStripRows; ++r) strip[r] = buffer_.get() + static_cast<size_t>(r) * stride_;
  for (size_t rank = 0; rank < needed.size(); rank = StripEnd(rank)) {
    const int count = static_cast<int>(StripEnd(rank) - rank);
    int64_t rows[kStripRows] = {};
    for (int r = 0; r < count; ++r) rows[r] = needed[rank + static_cast<size_t>(r)];
    const uint8_t* sourceRows[kStripRows];
    if (!source.Fetch(rows, count, sourceRows)) return false;
    // Where the intermediate rows would copy the source rows, the sums take
    // the bytes themselves.
    if (!fromBytes) horizontal.Make(sourceRows, count, strip);
    const int64_t last = rows[count - 1];
    for (const uint32_t end = OpenThrough(opened, last); opened < end; ++opened)
      nextTaps_[opened % openSums_] = 0;
    for (uint32_t i = closed; i < opened; ++i) {
      if (fromBytes)
        AddStrip(loops, i, rank, sourceRows);
      else
        AddStrip(loops, i, rank, strip);
    }
    for (const uint32_t end = CloseThrough(closed, opened, last); closed < end; ++closed)
      if (!FinishRow(sink, vertical, closed)) return false;
  }
  // Only rows without taps can remain.
  for (; closed < height_; ++closed)
    if (!FinishRow(sink, vertical, closed)) return false;
  return true;
}

}  // namespace bmpscale::engine
