// The taps of every output coordinate along one axis, computed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <bmpscale/resample.h>

#include "resample/tap_resolution.h"

namespace bmpscale::engine {

struct CoordinateTaps {
  size_t offset = 0;   // first tap in AxisPlan::indices / weights
  uint32_t count = 0;  // taps with a non-zero weight (1 for a copy, 0 for black)
  taps::Output output = taps::Output::kBlack;
  float inverse = 0.0f;  // 1 / total weight, for kNormalise
  int64_t lowest = 0;    // smallest and largest tap index, when count > 0
  int64_t highest = -1;
};

struct AxisPlan {
  std::vector<CoordinateTaps> coordinates;
  std::vector<int32_t> indices;
  std::vector<float> weights;
  uint32_t widestSpan = 0;  // largest highest - lowest + 1 over all coordinates
};

// Plans the samples [first, end) of an axis of `destinationLength` samples
// over `sourceLength` pixels for `kernel` (1..14); coordinates[0] is sample
// `first`. Taps whose weight is exactly zero are left out: adding them changes
// no sum. Returns false for other kernels or when memory runs out.
bool BuildAxisPlan(KernelType kernel, uint32_t sourceLength, uint32_t destinationLength,
                   uint32_t first, uint32_t end, AxisPlan* plan);

}  // namespace bmpscale::engine
