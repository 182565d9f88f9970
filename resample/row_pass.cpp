// SPDX-License-Identifier: MIT
#include "resample/row_pass.h"

#include <algorithm>
#include <cassert>

namespace bmpscale::engine {
// Regroups the taps of a band's output columns so that kGroupValues consecutive output bytes,
// three to a column, can be summed side by side, one lane each. A single templated walk both
// judges and stores: Fits runs it on a temporary without storing, Build runs it again on the plan
// itself, so both apply the same tests. Build relies on Fits having accepted the same plan and
// width. The view points into the storage of the last Build.
RowGroupsFit RowPassPlan::Fits(const AxisPlan& plan, uint32_t sourceWidth, uint64_t planBytes) {
  // A plan that only walks the groups: it stores nothing.
  RowPassPlan walk;
  if (!walk.Regroup<false>(plan, sourceWidth, planBytes)) return {};
  return {true, walk.mostTaps_};
}

void RowPassPlan::Build(const AxisPlan& plan, uint32_t sourceWidth) {
  // The byte limit is Fits' decision, so none applies here.
  [[maybe_unused]] const bool fits = Regroup<true>(plan, sourceWidth, UINT64_MAX);
  assert(fits);
}

template <bool kStore>
bool RowPassPlan::Regroup(const AxisPlan& plan, uint32_t sourceWidth, uint64_t planBytes) {
  groups_.clear();
  offsets_.clear();
  weights_.clear();
  inverses_.clear();
  const uint64_t values = uint64_t{plan.coordinates.size()} * 3;
  // Keeps the 32-bit fields exact: the value count, readableBytes_ and each group's start.
  if (values > UINT32_MAX || uint64_t{sourceWidth} * 3 > UINT32_MAX) return false;
  // No group has more taps than the most of any output.
  uint64_t mostCount = 0;
  for (const CoordinateTaps& coordinate : plan.coordinates)
    mostCount = std::max<uint64_t>(mostCount, coordinate.count);
  const uint64_t groups = (values + kGroupValues - 1) / kGroupValues;
  const uint64_t perTap = kGroupValues * (sizeof(uint8_t) + sizeof(float));
  const uint64_t perGroup = sizeof(RowGroup) + kGroupValues * sizeof(float);
  // An upper bound, taken before the walk: each group is charged the widest output's taps, even if
  // its own are fewer.
  if (groups * (mostCount * perTap + perGroup) > planBytes) return false;
  values_ = static_cast<uint32_t>(values);
  mostTaps_ = 0;
  readableBytes_ = sourceWidth * 3;
  for (uint32_t first = 0; first < values_; first += kGroupValues) {
    GroupValue lanes[kGroupValues];
    int64_t low = INT64_MAX, high = -1;
    uint32_t taps = 0;
    bool clamps = false, masks = false, scaled = false;
    for (uint32_t l = 0; l < kGroupValues && first + l < values_; ++l) {
      GroupValue& lane = lanes[l];
      // Value 7 is channel 1 of column 2; with a tap on source column 10 it reads byte 10 * 3 + 1
      // = 31.
      lane.coordinate = &plan.coordinates[(first + l) / 3];
      lane.channel = (first + l) % 3;
      const CoordinateTaps& coordinate = *lane.coordinate;
      lane.taps = coordinate.output == taps::Output::kBlack  ? 0
                  : coordinate.output == taps::Output::kCopy ? 1
                                                             : coordinate.count;
      if (lane.taps == 0) continue;
      taps = std::max(taps, lane.taps);
      for (uint32_t k = 0; k < lane.taps; ++k) {
        low = std::min(low, lane.Byte(plan, k));
        high = std::max(high, lane.Byte(plan, k));
      }
      const bool normalises = coordinate.output == taps::Output::kNormalise;
      scaled |= normalises;
      // A sum that may leave the byte range is tolerated only where it is normalised, by marking
      // the group to clamp; any other such sum refuses the whole band.
      if (!coordinate.bounded && coordinate.output != taps::Output::kCopy)
        (normalises ? clamps : masks) = true;
    }
    if (taps > kGroupMostTaps || masks) return false;
    // A group of black outputs alone has met no byte, so low still holds its sentinel; zero gives
    // it a valid start.
    if (taps == 0) low = high = 0;
    if (high - low >= int64_t{kRowSliceBytes}) return false;
    mostTaps_ = std::max(mostTaps_, taps);
    if (!kStore) continue;
    RowGroup group{};
    group.start = static_cast<uint32_t>(low);
    // Counts the taps of earlier groups, so it must be read before this group's weights are
    // appended.
    group.firstTap = static_cast<uint32_t>(weights_.size() / kGroupValues);
    group.taps = static_cast<uint8_t>(taps);
    group.clamps = clamps;
    group.narrow = high - low < int64_t{kRowSliceBytes / 2};
    group.scaled = scaled;
    groups_.push_back(group);
    for (uint32_t k = 0; k < taps; ++k) {
      // Runs over all lanes, also those past the row's end: their zero taps keep the null
      // coordinate from being read.
      for (const GroupValue& lane : lanes) {
        // A lane without a k-th tap reads its first one (or the slice's
        // first byte) with weight 0.
        const bool has = k < lane.taps;
        const int64_t byte = has ? lane.Byte(plan, k) : lane.taps > 0 ? lane.Byte(plan, 0) : low;
        offsets_.push_back(static_cast<uint8_t>(byte - low));
        weights_.push_back(has ? lane.Weight(plan, k) : 0.0f);
      }
    }
    for (const GroupValue& lane : lanes) {
      const bool normalises =
          lane.coordinate != nullptr && lane.coordinate->output == taps::Output::kNormalise;
      // One entry per lane even in unscaled groups, so a group's place alone finds its inverses.
      inverses_.push_back(normalises ? lane.coordinate->inverse : 1.0f);
    }
  }
  return true;
}

RowPassView RowPassPlan::view() const {
  return RowPassView{groups_.data(),  static_cast<uint32_t>(groups_.size()),
                     values_,         offsets_.data(),
                     weights_.data(), inverses_.data(),
                     readableBytes_};
}

}  // namespace bmpscale::engine
