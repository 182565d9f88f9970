// SPDX-License-Identifier: MIT
// The horizontal pass along rows with 16-byte windows (RowWindowView,
// pass_loops.h): each group of a vector's values takes every tap's bytes
// by one byte shuffle per quarter of the vector, each quarter from a window
// of its own, so that no lane is spare and no pixel is loaded alone. Built
// where kQuarterWindows says the primitives are.
#pragma once

#include "resample/pass_loops_vertical.h"

namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE {
namespace {

constexpr ptrdiff_t kRowPrefetchGroups = 16;
constexpr ptrdiff_t kRowPrefetchLeastBytes = 384;

// One group for every row. kTaps: the group's tap count (0: black);
// kShared: the group's, every tap of a quarter in the same window;
// kOneWindow: the group's, that window the same for every quarter.
template <int kTaps, bool kShared, bool kOneWindow>
void RowWindowGroupRows(const RowWindowView& plan, uint32_t g, const uint8_t* const* sourceRows,
                        int rowCount, ptrdiff_t ahead, float* const* outputRows) {
  const RowWindowGroup& group = plan.groups[g];
  constexpr int kHeld = kTaps > 0 ? kTaps : 1;
  QuarterIndices indices[kHeld];
  Vec weights[kHeld];
  const uint32_t* windows = plan.windows + size_t{group.firstTap} * kQuarters;
  for (int k = 0; k < kTaps; ++k) {
    const size_t tap = (static_cast<size_t>(group.firstTap) + k) * kLanes;
    indices[k] = LoadQuarterIndices(plan.offsets + tap);
    weights[k] = Load(plan.weights + tap);
  }
  const Vec inverses = group.scaled ? Load(plan.inverses + size_t{g} * kLanes) : Splat(1.0f);
  const uint32_t at = g * static_cast<uint32_t>(kLanes);
  const uint32_t count = plan.values - at;
  const bool fetchesAhead = kTaps > 0 && plan.readableBytes - windows[0] > ahead;
  for (int r = 0; r < rowCount; ++r) {
    Vec sum = Splat(0.0f);
    if (kTaps > 0) {
      const uint8_t* in = sourceRows[r];
      if (fetchesAhead) __builtin_prefetch(in + windows[0] + ahead);
      const QuarterWindows shared =
          kOneWindow ? LoadOneWindow(in, windows[0]) : LoadQuarterWindows(in, windows);
      for (int k = 0; k < kTaps; ++k) {
        const Vec values = PickQuarterValues(
            kShared ? shared : LoadQuarterWindows(in, windows + k * kQuarters), indices[k]);
        sum = k == 0 ? values * weights[0] : sum + values * weights[k];
      }
      if (group.scaled) sum = sum * inverses;
      sum = group.clamps ? ClampedByteValues(sum) : BoundedByteValues(sum);
    }
    float* out = outputRows[r] + at;
    if (count >= kLanes) {
      *reinterpret_cast<Vec*>(out) = sum;
    } else {
      for (uint32_t l = 0; l < count; ++l) out[l] = sum[l];
    }
  }
}

void HorizontalRowWindows(const RowWindowView& plan, const uint8_t* const* sourceRows,
                          int rowCount, float* const* outputRows) {
  // As along rows with the wide permutations (pass_loops_rows.h): each
  // row of the strip is a stream of its own, fetched ahead by groups.
  uint32_t last = plan.groupCount;
  while (last > 0 && plan.groups[last - 1].taps == 0) --last;
  const ptrdiff_t advance =
      last > 1 ? ptrdiff_t{plan.windows[size_t{plan.groups[last - 1].firstTap} * kQuarters]} /
                     (last - 1)
               : 0;
  const ptrdiff_t byGroups = kRowPrefetchGroups * advance;
  const ptrdiff_t ahead = byGroups > kRowPrefetchLeastBytes ? byGroups : kRowPrefetchLeastBytes;
  for (uint32_t g = 0; g < plan.groupCount; ++g) {
    WithTapCount<kRowLaneMostTaps>(plan.groups[g].taps, [&](auto taps) {
      constexpr int kTaps = decltype(taps)::value;
      const RowWindowGroup& group = plan.groups[g];
      if (group.oneWindow)
        RowWindowGroupRows<kTaps, true, true>(plan, g, sourceRows, rowCount, ahead, outputRows);
      else if (group.shared)
        RowWindowGroupRows<kTaps, true, false>(plan, g, sourceRows, rowCount, ahead, outputRows);
      else
        RowWindowGroupRows<kTaps, false, false>(plan, g, sourceRows, rowCount, ahead, outputRows);
    });
  }
}

// This set's loops with the pass, where it has the shuffles for it.
constexpr PassLoops WithRowWindows(PassLoops loops) {
  if (kQuarterWindows) {
    loops.horizontalRowWindows = &HorizontalRowWindows;
    loops.rowWindowLanes = static_cast<uint32_t>(kLanes);
  }
  return loops;
}

}  // namespace
}  // namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE
