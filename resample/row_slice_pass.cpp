// SPDX-License-Identifier: MIT
#include "resample/row_slice_pass.h"

#include <algorithm>
#include <cassert>

namespace bmpscale::engine {
// Regroups a band's taps for a pass that reads each quad of neighbouring lanes from a short slice
// of the source row. Every tap of a quad may have its own slice start, so a window wider than a
// slice still fits as long as the quad's bytes for one tap lie close together. Fits walks the
// groups without storing and Build repeats the walk to store them, so Build needs the plan, width
// and group size that Fits accepted. The view points into the storage of the last Build.
RowGroupsFit RowSlicePassPlan::Fits(const AxisPlan& plan, uint32_t sourceWidth,
                                    uint32_t groupValues, uint64_t planBytes) {
  // A plan that only walks the groups: it stores nothing.
  RowSlicePassPlan walk;
  if (!walk.Regroup<false>(plan, sourceWidth, groupValues, planBytes)) return {};
  return {true, walk.mostTaps_};
}

void RowSlicePassPlan::Build(const AxisPlan& plan, uint32_t sourceWidth, uint32_t groupValues) {
  [[maybe_unused]] const bool fits = Regroup<true>(plan, sourceWidth, groupValues, UINT64_MAX);
  assert(fits);
}

template <bool kStore>
bool RowSlicePassPlan::Regroup(const AxisPlan& plan, uint32_t sourceWidth, uint32_t lanes,
                               uint64_t planBytes) {
  groups_.clear();
  starts_.clear();
  offsets_.clear();
  weights_.clear();
  inverses_.clear();
  constexpr uint32_t kMostLanes = kGroupValues;
  // Lanes must form whole quads and stay within the local arrays, which are sized for kMostLanes.
  if (lanes == 0 || lanes > kMostLanes || lanes % kQuadValues != 0) return false;
  const uint64_t values = uint64_t{plan.coordinates.size()} * 3;
  const uint64_t rowBytes = uint64_t{sourceWidth} * 3;
  // A row shorter than one slice is refused, since lastStart below would otherwise wrap under
  // zero.
  if (values > UINT32_MAX || rowBytes > UINT32_MAX || rowBytes < kShortSliceBytes) return false;
  uint64_t mostCount = 0;
  for (const CoordinateTaps& coordinate : plan.coordinates)
    mostCount = std::max<uint64_t>(mostCount, coordinate.count);
  const uint32_t quads = lanes / kQuadValues;
  const uint64_t groups = (values + lanes - 1) / lanes;
  // Each tap stores an offset and a weight per lane and a start per quad: 8 lanes in 2 quads take
  // 8 * 5 + 2 * 4 = 48 bytes.
  const uint64_t perTap = lanes * (sizeof(uint8_t) + sizeof(float)) + quads * sizeof(uint32_t);
  const uint64_t perGroup = sizeof(RowSliceGroup) + lanes * sizeof(float);
  if (groups * (mostCount * perTap + perGroup) > planBytes) return false;
  values_ = static_cast<uint32_t>(values);
  readableBytes_ = static_cast<uint32_t>(rowBytes);
  mostTaps_ = 0;
  // The last slice that lies wholly in the row.
  const int64_t lastStart = static_cast<int64_t>(rowBytes - kShortSliceBytes);
  for (uint32_t first = 0; first < values_; first += lanes) {
    GroupValue lane[kMostLanes];
    uint32_t taps = 0;
    bool clamps = false, masks = false, scaled = false;
    for (uint32_t l = 0; l < lanes && first + l < values_; ++l) {
      lane[l].coordinate = &plan.coordinates[(first + l) / 3];
      lane[l].channel = (first + l) % 3;
      const CoordinateTaps& coordinate = *lane[l].coordinate;
      lane[l].taps = coordinate.output == taps::Output::kBlack  ? 0
                     : coordinate.output == taps::Output::kCopy ? 1
                                                                : coordinate.count;
      if (lane[l].taps == 0) continue;
      taps = std::max(taps, lane[l].taps);
      const bool normalises = coordinate.output == taps::Output::kNormalise;
      scaled |= normalises;
      // Only normalised sums may leave the byte range, and their group is then clamped; one
      // unbounded sum of another kind refuses the band.
      if (!coordinate.bounded && coordinate.output != taps::Output::kCopy)
        (normalises ? clamps : masks) = true;
    }
    if (taps > kGroupMostTaps || masks) return false;
    // Where all of a quad's bytes fit one slice, every tap takes it, and
    // the pass loads it once; where the whole group's fit one, every quad
    // takes that slice.
    bool shared = true;
    int64_t sharedStarts[kMostLanes / kQuadValues];
    int64_t groupLow = INT64_MAX, groupHigh = -1;
    for (uint32_t q = 0; q < quads; ++q) {
      int64_t low = INT64_MAX, high = -1;
      for (uint32_t e = 0; e < kQuadValues; ++e) {
        const GroupValue& one = lane[q * kQuadValues + e];
        for (uint32_t k = 0; k < one.taps; ++k) {
          low = std::min(low, one.Byte(plan, k));
          high = std::max(high, one.Byte(plan, k));
        }
      }
      // A quad without taps must not widen the group's range with placeholder bytes.
      if (high >= 0) {
        groupLow = std::min(groupLow, low);
        groupHigh = std::max(groupHigh, high);
      }
      if (high < 0) low = high = 0;
      // Near the row's end the start moves back so that a whole slice can be loaded without
      // passing the last byte. If a slice were 16 bytes, a 300-byte row would have lastStart 284,
      // and a quad whose lowest byte is 290 would start at 284 with offset 6.
      sharedStarts[q] = std::min(low, lastStart);
      // Measured from the moved start, not from low, because offsets count from there. One quad
      // that does not fit makes the whole group use separate starts per tap.
      shared &= high - sharedStarts[q] < int64_t{kShortSliceBytes};
    }
    if (groupHigh < 0) groupLow = groupHigh = 0;
    const int64_t oneStart = std::min(groupLow, lastStart);
    const bool inOneSlice = groupHigh - oneStart < int64_t{kShortSliceBytes};
    // Each quad's bytes lie within the group's range, so the common start keeps their offsets
    // within the slice; quads without taps take it too.
    if (inOneSlice)
      for (uint32_t q = 0; q < quads; ++q) sharedStarts[q] = oneStart;
    mostTaps_ = std::max(mostTaps_, taps);
    RowSliceGroup group{};
    group.shared = shared || inOneSlice;
    group.oneSlice = inOneSlice;
    // Complete taps stored before this group. The same number times the quads of a group gives its
    // first entry in starts_.
    group.firstTap = static_cast<uint32_t>(weights_.size() / lanes);
    group.taps = static_cast<uint8_t>(taps);
    group.clamps = clamps;
    group.scaled = scaled;
    if (kStore) groups_.push_back(group);
    for (uint32_t k = 0; k < taps; ++k) {
      for (uint32_t q = 0; q < quads; ++q) {
        // A lane without a k-th tap reads the slice's first byte with
        // weight 0.
        int64_t bytes[kQuadValues];
        int64_t low = INT64_MAX, high = -1;
        for (uint32_t e = 0; e < kQuadValues; ++e) {
          const GroupValue& one = lane[q * kQuadValues + e];
          // Marks a lane that has no k-th tap; real byte positions are never negative, so -1
          // cannot be mistaken for one.
          bytes[e] = k < one.taps ? one.Byte(plan, k) : -1;
          if (bytes[e] < 0) continue;
          low = std::min(low, bytes[e]);
          high = std::max(high, bytes[e]);
        }
        if (high < 0) low = high = 0;
        // Without a shared slice, the start follows this tap's lowest byte alone, again held back
        // to lastStart.
        const int64_t start = group.shared ? sharedStarts[q] : std::min(low, lastStart);
        // Tested for each tap and quad, so the walk without storing must come this far as well.
        // Lanes reading bytes 30, 31, 32 and 63 for the same tap would need a slice of at least 34
        // bytes.
        if (high - start >= int64_t{kShortSliceBytes}) return false;
        if (!kStore) continue;
        starts_.push_back(static_cast<uint32_t>(start));
        for (uint32_t e = 0; e < kQuadValues; ++e) {
          const GroupValue& one = lane[q * kQuadValues + e];
          // Starts are stored per quad but offsets per lane, in the same tap and quad order, so
          // the three arrays advance together.
          offsets_.push_back(static_cast<uint8_t>(bytes[e] < 0 ? 0 : bytes[e] - start));
          weights_.push_back(k < one.taps ? one.Weight(plan, k) : 0.0f);
        }
      }
    }
    for (uint32_t l = 0; l < lanes && kStore; ++l) {
      const bool normalises =
          lane[l].coordinate != nullptr && lane[l].coordinate->output == taps::Output::kNormalise;
      // A lane that does not normalise gets 1, which leaves its sum unchanged when a neighbour
      // makes the group scaled.
      inverses_.push_back(normalises ? lane[l].coordinate->inverse : 1.0f);
    }
  }
  return true;
}

RowSliceView RowSlicePassPlan::view() const {
  return RowSliceView{groups_.data(),   static_cast<uint32_t>(groups_.size()),
                      values_,          starts_.data(),
                      offsets_.data(),  weights_.data(),
                      inverses_.data(), readableBytes_};
}

}  // namespace bmpscale::engine
