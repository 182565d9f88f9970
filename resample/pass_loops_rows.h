// SPDX-License-Identifier: MIT
// The horizontal pass along rows (RowPassView, pass_loops.h): each group of
// kGroupValues values of an intermediate row takes its bytes from one slice
// of the source row by byte permutations, so that no lane is spare and no
// pixel is loaded alone. Built where kAlongRows says the primitives are
// (512-bit vectors with VBMI, whose two-register byte permutation spans the
// slice).
#pragma once

#include "resample/pass_loops_vertical.h"

namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE {
namespace {

// Each of a strip's rows is a stream of its own, more streams than the
// processor's prefetcher follows well: every slice fetches the slice
// about kRowPrefetchGroups groups on, at least kRowPrefetchLeastBytes ahead.
// Measured: a fixed distance in bytes is too short for reductions, whose
// groups advance far along the row, or too long for the others.
constexpr ptrdiff_t kRowPrefetchGroups = 16;
constexpr ptrdiff_t kRowPrefetchLeastBytes = 384;

// One group for every row. kTaps: the group's tap count (0: black);
// kNarrow: the group's, its offsets all in the slice's first half.
template <int kTaps, bool kNarrow>
BMPSCALE_WIDE_SHUFFLE void RowGroupRows(const RowPassView& plan, uint32_t g,
                                        const uint8_t* const* sourceRows, int rowCount,
                                        ptrdiff_t ahead, float* const* outputRows) {
  const RowGroup& group = plan.groups[g];
  constexpr int kHeld = kTaps > 0 ? kTaps : 1;
  RowIndices indices[kHeld];
  Vec weights[kHeld];
  for (int k = 0; k < kTaps; ++k) {
    const size_t tap = (static_cast<size_t>(group.firstTap) + k) * kGroupValues;
    indices[k] = LoadRowIndices(plan.offsets + tap);
    weights[k] = Load(plan.weights + tap);
  }
  const Vec inverses = group.scaled ? Load(plan.inverses + size_t{g} * kGroupValues) : Splat(1.0f);
  const uint32_t at = g * kGroupValues;
  const uint32_t count = plan.values - at;
  const uint32_t readable = plan.readableBytes - group.start;
  const bool fetchesAhead = readable > ahead;
  for (int r = 0; r < rowCount; ++r) {
    Vec sum = Splat(0.0f);
    if (kTaps > 0) {
      const uint8_t* in = sourceRows[r] + group.start;
      if (fetchesAhead) __builtin_prefetch(in + ahead);
      const RowSlice slice = LoadRowSlice<kNarrow>(in, readable);
      for (int k = 0; k < kTaps; ++k) {
        const Vec values = PickRowValues<kNarrow>(slice, indices[k]);
        sum = k == 0 ? values * weights[0] : sum + values * weights[k];
      }
      if (group.scaled) sum = sum * inverses;
      sum = group.clamps ? ClampedByteValues(sum) : BoundedByteValues(sum);
    }
    StoreRowValues(sum, count, outputRows[r] + at);
  }
}

BMPSCALE_WIDE_SHUFFLE void HorizontalRows(const RowPassView& plan, const uint8_t* const* sourceRows,
                                          int rowCount, float* const* outputRows) {
  // The source bytes by which one group's slice follows the last, on average.
  const ptrdiff_t advance =
      plan.groupCount > 1
          ? ptrdiff_t{plan.groups[plan.groupCount - 1].start} / (plan.groupCount - 1)
          : 0;
  // Not std::max: a standard template instantiated here could be shared with
  // code for other processors.
  const ptrdiff_t byGroups = kRowPrefetchGroups * advance;
  const ptrdiff_t ahead = byGroups > kRowPrefetchLeastBytes ? byGroups : kRowPrefetchLeastBytes;
  for (uint32_t g = 0; g < plan.groupCount; ++g) {
    WithTapCount<kGroupMostTaps>(plan.groups[g].taps, [&](auto taps) {
      constexpr int kTaps = decltype(taps)::value;
      if (plan.groups[g].narrow)
        RowGroupRows<kTaps, true>(plan, g, sourceRows, rowCount, ahead, outputRows);
      else
        RowGroupRows<kTaps, false>(plan, g, sourceRows, rowCount, ahead, outputRows);
    });
  }
}

}  // namespace
}  // namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE
