// SPDX-License-Identifier: MIT
// The plan of the horizontal pass along rows (RowLaneView in pass_loops.h):
// the taps of a band's output columns, regrouped by lane.
#pragma once

#include <cstdint>
#include <vector>

#include "resample/pass_loops.h"
#include "resample/plan.h"
#include "resample/thresholds.h"

namespace bmpscale::engine {

class RowLanePlan {
 public:
  // Regroups the taps of `plan`, a band of output columns starting at the
  // first, over source rows of `sourceWidth` pixels. False, planning
  // nothing, when some group's taps do not fit one window, number more than
  // kRowLaneMostTaps, or interpolate beyond the bytes, or when the plan
  // could take more than Thresholds::rowPassPlanBytes; the plan is then
  // not to be used. The storage is emptied, not released. Throws
  // std::bad_alloc when it cannot grow.
  bool Plan(const AxisPlan& plan, uint32_t sourceWidth);

  RowLaneView view() const;
  // The most taps of any group.
  uint32_t mostTaps() const { return mostTaps_; }

 private:
  std::vector<RowLaneGroup> groups_;
  std::vector<uint8_t> offsets_;
  std::vector<float> weights_;
  std::vector<float> inverses_;
  uint32_t values_ = 0;
  uint32_t readableBytes_ = 0;
  uint32_t mostTaps_ = 0;
};

}  // namespace bmpscale::engine
