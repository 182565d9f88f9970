/*
 * Turns a range of output samples on one axis into lists of source indices and weights. The taps
 * of all samples lie end to end in two parallel vectors, and each sample keeps its offset and
 * count into them. For each sample the kernel family reports taps to a recorder, and the resolved
 * total then decides whether they stay, shrink to a single copy or are dropped as black.
 */
#include "resample/axis_plan.h"

#include <algorithm>
#include <new>

#include "resample/kernel_table.h"
#include "resample/scale_factor.h"
#include "resample/tap_families.h"

namespace bmpscale::engine {
namespace {

// Records the taps of one coordinate; mirrors the per-pixel accumulator's
// total so that both resolve the same way.
struct TapRecorder {
  AxisPlan& plan;
  float total = 0.0f;
  bool anyTap = false;
  int64_t copied = -1;

  // A zero weight is not stored but still sets anyTap, so Resolve can tell a sample with only zero
  // weights from one with no taps.
  void Tap(int64_t index, float weight) {
    anyTap = true;
    total = total + weight;
    if (weight != 0.0f) {
      plan.indices.push_back(static_cast<int32_t>(index));
      plan.weights.push_back(weight);
    }
  }
  void Copy(int64_t index) { copied = index; }
};

template <class Family>
void PlanAxis(const Family& family, uint32_t sourceLength, uint32_t first, uint32_t end,
              float scale, AxisPlan& plan) {
  plan.coordinates.resize(end - first);
  for (uint32_t j = first; j < end; ++j) {
    // The position uses the absolute j, so a sample gets the same taps whichever range it is
    // planned in.
    const float position = SamplePosition(j, scale);
    CoordinateTaps& coordinate = plan.coordinates[j - first];
    coordinate.offset = plan.indices.size();
    TapRecorder recorder{plan};
    family.Visit(position, sourceLength, recorder);
    const taps::Resolution resolution =
        taps::Resolve(Family::kCombine, recorder.copied >= 0, recorder.anyTap, recorder.total);
    coordinate.output = resolution.output;
    coordinate.inverse = resolution.inverse;
    // Cutting back to the offset drops only this sample's taps, which are the last ones stored.
    if (resolution.output == taps::Output::kCopy || resolution.output == taps::Output::kBlack) {
      plan.indices.resize(coordinate.offset);
      plan.weights.resize(coordinate.offset);
    }
    if (resolution.output == taps::Output::kCopy) {
      const int64_t index =
          recorder.copied >= 0 ? recorder.copied : taps::NearestIndex(position, sourceLength);
      plan.indices.push_back(static_cast<int32_t>(index));
      plan.weights.push_back(1.0f);
    }
    coordinate.count = static_cast<uint32_t>(plan.indices.size() - coordinate.offset);
    // Skipping here keeps minmax_element from returning end iterators that must not be
    // dereferenced.
    if (coordinate.count == 0) {
      // Nothing to add up: the output is black whatever the inverse says.
      coordinate.output = taps::Output::kBlack;
      continue;
    }
    // Taken after the last push_back, which could have invalidated it. Indices 0, 0, 1 give a
    // count of 3 but a span of 2.
    const auto first = plan.indices.begin() + static_cast<std::ptrdiff_t>(coordinate.offset);
    const auto [lowest, highest] = std::minmax_element(first, plan.indices.end());
    coordinate.lowest = *lowest;
    coordinate.highest = *highest;
    plan.widestSpan = std::max(plan.widestSpan,
                               static_cast<uint32_t>(coordinate.highest - coordinate.lowest + 1));
  }
}

}  // namespace

bool BuildAxisPlan(KernelType kernel, uint32_t sourceLength, uint32_t destinationLength,
                   uint32_t first, uint32_t end, AxisPlan* plan) {
  // Emptied, not released: a plan rebuilt for another range of the same
  // axis reuses the memory of the first.
  plan->coordinates.clear();
  plan->indices.clear();
  plan->weights.clear();
  plan->widestSpan = 0;
  const float scale = ScaleFactor(sourceLength, destinationLength);
  try {
    return WithKernelFamily(kernel, scale, [&](const auto& family) {
      PlanAxis(family, sourceLength, first, end, scale, *plan);
    });
  } catch (const std::bad_alloc&) {
    plan->coordinates.clear();
    plan->indices.clear();
    plan->weights.clear();
    return false;
  }
}

}  // namespace bmpscale::engine
