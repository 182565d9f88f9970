// SPDX-License-Identifier: MIT
// What both horizontal passes along rows share when they regroup a band's
// taps by groups of consecutive values: whether a band fits, and what one
// value of a group needs.
#pragma once

#include <cstdint>

#include "resample/kernel_families.h"
#include "resample/plan.h"

namespace bmpscale::engine {

// Whether a pass along rows can take a band, and the most taps of any of
// its groups.
struct RowGroupsFit {
  bool fits = false;
  uint32_t mostTaps = 0;
};

// What one value of a group needs of the band's plan.
struct GroupValue {
  const CoordinateTaps* coordinate = nullptr;  // null past the row's values
  uint32_t channel = 0;
  uint32_t taps = 0;  // 1 for a copy, 0 for black

  int64_t Byte(const AxisPlan& plan, uint32_t k) const {
    return int64_t{plan.indices[coordinate->offset + k]} * 3 + channel;
  }
  float Weight(const AxisPlan& plan, uint32_t k) const {
    // A copy's sum is its byte times 1, which is the byte.
    return coordinate->output == taps::Output::kCopy ? 1.0f : plan.weights[coordinate->offset + k];
  }
};

}  // namespace bmpscale::engine
