// SPDX-License-Identifier: MIT
#include "resample/row_windows.h"

#include <algorithm>

#include "resample/row_lanes.h"

namespace bmpscale::engine {
namespace {

// What one lane's output needs of its group.
struct Lane {
  // The pointer starts null with taps at 0, so loops bounded by taps never reach Byte or Weight
  // for an empty lane; any other caller must check first.
  const CoordinateTaps* coordinate = nullptr;  // null past the row's values
  uint32_t channel = 0;
  uint32_t taps = 0;  // 1 for a copy, 0 for black

  // Byte position in the source row of tap k: source pixel 5 in channel 2 gives 5 × 3 + 2 = 17. It
  // is never negative, which lets Plan use -1 for "no byte".
  int64_t Byte(const AxisPlan& plan, uint32_t k) const {
    return int64_t{plan.indices[coordinate->offset + k]} * 3 + channel;
  }
  float Weight(const AxisPlan& plan, uint32_t k) const {
    // A copy's sum is its byte times 1, which is the byte.
    return coordinate->output == taps::Output::kCopy ? 1.0f
                                                     : plan.weights[coordinate->offset + k];
  }
};

}  // namespace

// Each group is walked twice: first over all its taps, to settle its flags and whether its
// quarters can keep one window throughout, then tap by tap to append windows, offsets and weights.
// The second walk relies on the sharing settled by the first.
bool RowWindowPlan::Plan(const AxisPlan& plan, uint32_t sourceWidth, uint32_t lanes) {
  groups_.clear();
  windows_.clear();
  offsets_.clear();
  weights_.clear();
  inverses_.clear();
  constexpr uint32_t kMostLanes = 16;
  // The per-group arrays below have room for kMostLanes lanes and are walked in whole quarters, so
  // other widths are refused.
  if (lanes == 0 || lanes > kMostLanes || lanes % kQuarterValues != 0) return false;
  const uint64_t values = uint64_t{plan.coordinates.size()} * 3;
  const uint64_t rowBytes = uint64_t{sourceWidth} * 3;
  // The totals are stored in 32 bits, and a row of at least one window keeps lastWindow from going
  // negative.
  if (values > UINT32_MAX || rowBytes > UINT32_MAX || rowBytes < kQuarterWindowBytes) return false;
  uint64_t mostCount = 0;
  for (const CoordinateTaps& coordinate : plan.coordinates)
    mostCount = std::max<uint64_t>(mostCount, coordinate.count);
  const uint32_t quarters = lanes / kQuarterValues;
  // Rounded up: 300 values in 16 lanes make 19 groups, the last with 12 values and 4 empty lanes.
  const uint64_t groups = (values + lanes - 1) / lanes;
  const uint64_t perTap = lanes * (sizeof(uint8_t) + sizeof(float)) + quarters * sizeof(uint32_t);
  const uint64_t perGroup = sizeof(RowWindowGroup) + lanes * sizeof(float);
  // An upper bound, charging each group the largest tap count of the band, so it is checked before
  // anything is appended.
  if (groups * (mostCount * perTap + perGroup) > kRowLanePlanBytes) return false;
  values_ = static_cast<uint32_t>(values);
  readableBytes_ = static_cast<uint32_t>(rowBytes);
  mostTaps_ = 0;
  // The last window that lies wholly in the row.
  const int64_t lastWindow = static_cast<int64_t>(rowBytes - kQuarterWindowBytes);
  for (uint32_t first = 0; first < values_; first += lanes) {
    Lane lane[kMostLanes];
    uint32_t taps = 0;
    bool clamps = false, masks = false, scaled = false;
    for (uint32_t l = 0; l < lanes && first + l < values_; ++l) {
      // Values run channel by channel within a column: value 7 is column 2, channel 1.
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
      // An unbounded output that is normalised only marks its group as clamping; any other, copies
      // aside, makes the whole plan fail.
      if (!coordinate.bounded && coordinate.output != taps::Output::kCopy)
        (normalises ? clamps : masks) = true;
    }
    if (taps > kRowLaneMostTaps || masks) return false;
    // Where all of a quarter's bytes fit one window, every tap takes it,
    // and the pass loads it once.
    // Where the whole group's fit one, every quarter takes that window.
    bool shared = true;
    int64_t sharedWindows[kMostLanes / kQuarterValues];
    int64_t groupLow = INT64_MAX, groupHigh = -1;
    for (uint32_t q = 0; q < quarters; ++q) {
      int64_t low = INT64_MAX, high = -1;
      for (uint32_t e = 0; e < kQuarterValues; ++e) {
        const Lane& one = lane[q * kQuarterValues + e];
        for (uint32_t k = 0; k < one.taps; ++k) {
          low = std::min(low, one.Byte(plan, k));
          high = std::max(high, one.Byte(plan, k));
        }
      }
      if (high >= 0) {
        groupLow = std::min(groupLow, low);
        groupHigh = std::max(groupHigh, high);
      }
      if (high < 0) low = high = 0;
      // Pulled back near the row's end so that a whole window stays readable: in a 300-byte row,
      // bytes 290 to 299 take the window at 284, with offsets 6 to 15.
      sharedWindows[q] = std::min(low, lastWindow);
      shared &= high - sharedWindows[q] < int64_t{kQuarterWindowBytes};
    }
    if (groupHigh < 0) groupLow = groupHigh = 0;
    const int64_t oneWindow = std::min(groupLow, lastWindow);
    const bool inOneWindow = groupHigh - oneWindow < int64_t{kQuarterWindowBytes};
    if (inOneWindow)
      for (uint32_t q = 0; q < quarters; ++q) sharedWindows[q] = oneWindow;
    RowWindowGroup group{};
    group.shared = shared || inOneWindow;
    group.oneWindow = inOneWindow;
    // Taken before this group's weights are appended. Each tap adds one weight per lane, so after
    // groups of 3 and 2 taps in 16 lanes, 80 / 16 = 5.
    group.firstTap = static_cast<uint32_t>(weights_.size() / lanes);
    group.taps = static_cast<uint8_t>(taps);
    group.clamps = clamps;
    group.scaled = scaled;
    groups_.push_back(group);
    mostTaps_ = std::max(mostTaps_, taps);
    // Stored tap by tap and, within a tap, quarter by quarter: one window, then an offset and a
    // weight per lane. Shorter lanes are padded, so each tap takes the same room.
    for (uint32_t k = 0; k < taps; ++k) {
      for (uint32_t q = 0; q < quarters; ++q) {
        // A lane without a k-th tap reads the window's first byte with
        // weight 0.
        int64_t bytes[kQuarterValues];
        int64_t low = INT64_MAX, high = -1;
        for (uint32_t e = 0; e < kQuarterValues; ++e) {
          const Lane& one = lane[q * kQuarterValues + e];
          bytes[e] = k < one.taps ? one.Byte(plan, k) : -1;
          if (bytes[e] < 0) continue;
          low = std::min(low, bytes[e]);
          high = std::max(high, bytes[e]);
        }
        if (high < 0) low = high = 0;
        const int64_t window = group.shared ? sharedWindows[q] : std::min(low, lastWindow);
        // Only an unshared group can fail here, as shared windows were already tested against all
        // the quarter's bytes. Passing also keeps the offsets below within the window.
        if (high - window >= int64_t{kQuarterWindowBytes}) return false;
        windows_.push_back(static_cast<uint32_t>(window));
        for (uint32_t e = 0; e < kQuarterValues; ++e) {
          const Lane& one = lane[q * kQuarterValues + e];
          offsets_.push_back(static_cast<uint8_t>(bytes[e] < 0 ? 0 : bytes[e] - window));
          weights_.push_back(k < one.taps ? one.Weight(plan, k) : 0.0f);
        }
      }
    }
    // Every lane gets an entry, empty ones included, so the inverses of group g start at g ×
    // lanes.
    for (uint32_t l = 0; l < lanes; ++l) {
      const bool normalises =
          lane[l].coordinate != nullptr && lane[l].coordinate->output == taps::Output::kNormalise;
      inverses_.push_back(normalises ? lane[l].coordinate->inverse : 1.0f);
    }
  }
  return true;
}

RowWindowView RowWindowPlan::view() const {
  // The view points into this plan's vectors, so it must not be used after the next Plan call or
  // once the plan is gone.
  return RowWindowView{groups_.data(),  static_cast<uint32_t>(groups_.size()),
                       values_,         windows_.data(),
                       offsets_.data(), weights_.data(),
                       inverses_.data(), readableBytes_};
}

}  // namespace bmpscale::engine
