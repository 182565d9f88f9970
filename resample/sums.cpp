// SPDX-License-Identifier: MIT
#include "resample/sums.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace bmpscale::engine {

// The end of the strip of needed rows that starts at rank `rank`: within
// what the current segment of the rows' plan knows.
size_t SumsRunner::StripEnd(size_t rank) {
  rows_->ReachRank(rank);
  const size_t known = rows_->rankBase() + rows_->rows().size();
  return std::min(rank + kStripRows, known);
}

// Finds output row `row`'s taps: in the rows' plan where that is one
// segment; else planned alone into the open row's own plan, copied where
// the current segment holds the row.
void SumsRunner::PlanRow(uint32_t row, OpenRow& open) const {
  const AxisPlan& segment = rows_->plan();
  AxisPlan& plan = open.plan;
  const bool held = row >= rows_->first() && row < rows_->end();
  if (held && rows_->segments() == 1) {
    open.taps = &segment.coordinates[row];
    open.indices = segment.indices.data() + open.taps->offset;
    open.weights = segment.weights.data() + open.taps->offset;
    return;
  }
  if (held) {
    CoordinateTaps coordinate = segment.coordinates[row - rows_->first()];
    const auto taps = static_cast<std::ptrdiff_t>(coordinate.offset);
    const auto end = taps + coordinate.count;
    plan.indices.assign(segment.indices.begin() + taps, segment.indices.begin() + end);
    plan.weights.assign(segment.weights.begin() + taps, segment.weights.begin() + end);
    coordinate.offset = 0;
    plan.coordinates.assign(1, coordinate);
  } else {
    [[maybe_unused]] const bool planned =
        BuildAxisPlan(kernel_, sourceHeight_, height_, row, row + 1, Axis::kRows, &plan);
  }
  open.taps = plan.coordinates.data();
  open.indices = plan.indices.data();
  open.weights = plan.weights.data();
}

float* SumsRunner::Sums(uint32_t row) const {
  return buffer_.get() + (kStripRows + row % openSums_) * stride_;
}

void SumsRunner::Use(RowPlan& rows, KernelType kernel, uint32_t sourceHeight,
                     uint32_t destinationHeight, uint32_t width) {
  rows_ = &rows;
  kernel_ = kernel;
  sourceHeight_ = sourceHeight;
  height_ = destinationHeight;
  values_ = size_t{width} * 3;
  stride_ = FloatRowStride(values_);
}

SumsRunner::Fit SumsRunner::Fits(RowPlan& rows, KernelType kernel, uint32_t sourceHeight,
                                 uint32_t destinationHeight, uint32_t width, uint64_t budgetBytes) {
  // A runner that only walks the plan: it holds no sums.
  SumsRunner walk;
  walk.Use(rows, kernel, sourceHeight, destinationHeight, width);
  const uint64_t rowBytes = uint64_t{walk.stride_} * sizeof(float);
  if (budgetBytes / rowBytes <= kStripRows) return {};
  const uint64_t mostOpen = budgetBytes / rowBytes - kStripRows;
  // The highest tap of each row opened and not yet closed, by row number
  // (the lowest possible for a row without taps, which closes at once).
  std::vector<int64_t> closes(static_cast<size_t>(std::min<uint64_t>(mostOpen, destinationHeight)) +
                              1);
  const auto closesAt = [&](uint32_t row) -> int64_t& { return closes[row % closes.size()]; };
  int64_t opensAt = 0;  // the lowest tap of row `opened`, once planned
  OpenRow probe;
  int64_t lowest = 0;
  int64_t highest = 0;
  uint32_t opened = 0;
  uint32_t closed = 0;
  uint32_t most = 1;
  size_t rowTaps = 0;
  bool planned = false;  // whether row `opened` has been planned
  const uint64_t needed = rows.neededRows();
  // Strips end where the segments' knowledge does: from the first segment,
  // as in Run().
  rows.Reach(0);
  for (size_t r = 0; r < needed; r = walk.StripEnd(r)) {
    const size_t end = walk.StripEnd(r);
    const int64_t last = rows.rows()[end - 1 - rows.rankBase()];
    for (; opened < destinationHeight; ++opened, planned = false) {
      if (!planned) {
        walk.PlanRow(opened, probe);
        rowTaps = std::max(rowTaps, probe.plan.indices.capacity());
        const CoordinateTaps& coordinate = *probe.taps;
        if (coordinate.count > 0) {
          if (coordinate.lowest < lowest || coordinate.highest < highest) return {};
          lowest = coordinate.lowest;
          highest = coordinate.highest;
          if (!std::is_sorted(probe.indices, probe.indices + coordinate.count)) return {};
        }
        opensAt = coordinate.count == 0 ? INT64_MIN : coordinate.lowest;
        closesAt(opened) = coordinate.count == 0 ? INT64_MIN : coordinate.highest;
        planned = true;
      }
      if (opensAt > last) break;
      if (opened - closed == mostOpen) return {};
    }
    most = std::max(most, opened - closed);
    while (closed < opened && closesAt(closed) <= last) ++closed;
  }
  // Only rows without taps can remain, and no memory is held for them.
  return {most, rowTaps};
}

void SumsRunner::Build(RowPlan& rows, KernelType kernel, uint32_t sourceHeight,
                       uint32_t destinationHeight, uint32_t width, const Fit& fit) {
  Use(rows, kernel, sourceHeight, destinationHeight, width);
  openSums_ = fit.openSums;
  buffer_ = AllocateFloatRows(uint64_t{kStripRows + openSums_} * stride_);
  open_.resize(openSums_ + 1);
  // Rows of a plan in one segment are read where they are.
  if (rows_->segments() == 1) return;
  for (OpenRow& row : open_) {
    row.plan.coordinates.reserve(1);
    row.plan.indices.reserve(fit.rowTaps);
    row.plan.weights.reserve(fit.rowTaps);
  }
}

// Adds to output row `i`'s sums its taps among the strip of `count` needed
// rows `stripRows`, held at `strip`.
template <class Value>
void SumsRunner::AddStrip(const PassLoops& loops, uint32_t i, const int64_t* stripRows, int count,
                          const Value* const* strip) {
  OpenRow& open = Row(i);
  const CoordinateTaps& coordinate = *open.taps;
  const int32_t* taps = open.indices;
  uint32_t& next = open.nextTap;
  int at = 0;  // the taps come in order, and so do the strip's rows
  while (next < coordinate.count) {
    const Value* rows[kStripRows];
    const uint32_t first = next;
    for (; next < coordinate.count && next - first < kStripRows; ++next) {
      while (at < count && stripRows[at] < taps[next]) ++at;
      if (at == count) break;
      rows[next - first] = strip[at];
    }
    if (next == first) return;
    const float* weights = open.weights + first;
    if constexpr (std::is_same_v<Value, uint8_t>)
      loops.accumulateBytes(rows, weights, next - first, first == 0, values_, Sums(i));
    else
      loops.accumulate(rows, weights, next - first, first == 0, values_, Sums(i));
  }
}

// Output row `i` from its sums.
bool SumsRunner::FinishRow(RowSink& sink, decltype(PassLoops::vertical) vertical, uint32_t i) {
  uint8_t* out = sink.Row(i);
  if (out == nullptr) return false;
  // The finished sums pass through the vertical loop as one tap of weight
  // 1, which gives back each sum exactly.
  CoordinateTaps coordinate = Taps(i);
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
  uint32_t opened = 0;
  uint32_t closed = 0;
  bool planned = false;  // whether row `opened` has been planned
  float* strip[kStripRows];
  for (int r = 0; r < kStripRows; ++r) strip[r] = buffer_.get() + static_cast<size_t>(r) * stride_;
  const uint64_t needed = rows_->neededRows();
  rows_->Reach(0);  // the strips of Fits()
  for (size_t rank = 0; rank < needed; rank = StripEnd(rank)) {
    const int count = static_cast<int>(StripEnd(rank) - rank);
    int64_t rows[kStripRows] = {};
    for (int r = 0; r < count; ++r) rows[r] = rows_->rows()[rank + r - rows_->rankBase()];
    const uint8_t* sourceRows[kStripRows];
    if (!source.Fetch(rows, count, sourceRows)) return false;
    // Where the intermediate rows would copy the source rows, the sums take
    // the bytes themselves.
    if (!fromBytes) horizontal.Make(sourceRows, count, strip);
    const int64_t last = rows[count - 1];
    for (; opened < height_; ++opened, planned = false) {
      if (!planned) PlanRow(opened, Row(opened));
      planned = true;
      const CoordinateTaps& coordinate = Taps(opened);
      if (coordinate.count != 0 && coordinate.lowest > last) break;
      Row(opened).nextTap = 0;
    }
    for (uint32_t i = closed; i < opened; ++i) {
      if (fromBytes)
        AddStrip(loops, i, rows, count, sourceRows);
      else
        AddStrip(loops, i, rows, count, strip);
    }
    for (; closed < opened && (Taps(closed).count == 0 || Taps(closed).highest <= last); ++closed)
      if (!FinishRow(sink, vertical, closed)) return false;
  }
  // Only rows without taps can remain.
  for (; closed < height_; ++closed) {
    if (closed >= opened) PlanRow(closed, Row(closed));
    if (!FinishRow(sink, vertical, closed)) return false;
  }
  return true;
}

}  // namespace bmpscale::engine
