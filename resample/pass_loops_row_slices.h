// SPDX-License-Identifier: MIT
// The horizontal pass along rows in 16-byte slices (RowSliceView,
// pass_loops.h): each group of a vector's values takes every tap's bytes by
// one byte shuffle per quad of the vector, each quad from a slice of its
// own, so that no lane is spare and no pixel is loaded alone. Built where
// BMPSCALE_SHORT_SLICES says the primitives are.
#pragma once

#include "resample/pass_loops_vertical.h"

namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE {
namespace {

#if BMPSCALE_SHORT_SLICES
constexpr ptrdiff_t kRowPrefetchGroups = 16;
constexpr ptrdiff_t kRowPrefetchLeastBytes = 384;

// One group for every row. kTaps: the group's tap count (0: black);
// kShared: the group's, every tap of a quad in the same slice; kOneSlice:
// the group's, that slice the same for every quad.
template <int kTaps, bool kShared, bool kOneSlice>
void RowSliceGroupRows(const RowSliceView& plan, uint32_t g, const uint8_t* const* sourceRows,
                       int rowCount, ptrdiff_t ahead, float* const* outputRows) {
  const RowSliceGroup& group = plan.groups[g];
  constexpr int kHeld = kTaps > 0 ? kTaps : 1;
  QuadIndices indices[kHeld];
  Vec weights[kHeld];
  const uint32_t* starts = plan.starts + size_t{group.firstTap} * kQuads;
  for (int k = 0; k < kTaps; ++k) {
    const size_t tap = (static_cast<size_t>(group.firstTap) + k) * kLanes;
    indices[k] = LoadQuadIndices(plan.offsets + tap);
    weights[k] = Load(plan.weights + tap);
  }
  const Vec inverses = group.scaled ? Load(plan.inverses + size_t{g} * kLanes) : Splat(1.0f);
  const uint32_t at = g * static_cast<uint32_t>(kLanes);
  const uint32_t count = plan.values - at;
  const bool fetchesAhead = kTaps > 0 && plan.readableBytes - starts[0] > ahead;
  for (int r = 0; r < rowCount; ++r) {
    Vec sum = Splat(0.0f);
    if (kTaps > 0) {
      const uint8_t* in = sourceRows[r];
      if (fetchesAhead) __builtin_prefetch(in + starts[0] + ahead);
      const QuadSlices shared =
          kOneSlice ? LoadOneSlice(in, starts[0]) : LoadQuadSlices(in, starts);
      for (int k = 0; k < kTaps; ++k) {
        const Vec values =
            PickQuadValues(kShared ? shared : LoadQuadSlices(in, starts + k * kQuads), indices[k]);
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

void HorizontalRowSlices(const RowSliceView& plan, const uint8_t* const* sourceRows, int rowCount,
                         float* const* outputRows) {
  // As along rows with the wide permutations (pass_loops_rows.h): each
  // row of the strip is a stream of its own, fetched ahead by groups.
  uint32_t last = plan.groupCount;
  while (last > 0 && plan.groups[last - 1].taps == 0) --last;
  const ptrdiff_t advance =
      last > 1
          ? ptrdiff_t{plan.starts[size_t{plan.groups[last - 1].firstTap} * kQuads]} / (last - 1)
          : 0;
  const ptrdiff_t byGroups = kRowPrefetchGroups * advance;
  const ptrdiff_t ahead = byGroups > kRowPrefetchLeastBytes ? byGroups : kRowPrefetchLeastBytes;
  for (uint32_t g = 0; g < plan.groupCount; ++g) {
    // The loop for the group follows its plan's facts (which slices its
    // taps share), as along rows with the wide permutations the narrow
    // flag does; the schedule only chose the pass.
    WithTapCount<kGroupMostTaps>(plan.groups[g].taps, [&](auto taps) {
      constexpr int kTaps = decltype(taps)::value;
      const RowSliceGroup& group = plan.groups[g];
      if (group.oneSlice)
        RowSliceGroupRows<kTaps, true, true>(plan, g, sourceRows, rowCount, ahead, outputRows);
      else if (group.shared)
        RowSliceGroupRows<kTaps, true, false>(plan, g, sourceRows, rowCount, ahead, outputRows);
      else
        RowSliceGroupRows<kTaps, false, false>(plan, g, sourceRows, rowCount, ahead, outputRows);
    });
  }
}
#endif

// This set's loops with the pass, where it has the shuffles for it.
constexpr PassLoops WithRowSlices(PassLoops loops) {
#if BMPSCALE_SHORT_SLICES
  loops.horizontalRowSlices = &HorizontalRowSlices;
  loops.rowSliceGroupValues = static_cast<uint32_t>(kLanes);
#endif
  return loops;
}

}  // namespace
}  // namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE
