// SPDX-License-Identifier: MIT
// The plan of the horizontal pass along rows with 16-byte windows
// (RowWindowView in pass_loops.h): a band's taps regrouped by lane, each
// tap of each quarter of a group given the window its bytes lie in.
#pragma once

#include <cstdint>
#include <vector>

#include "resample/pass_loops.h"
#include "resample/plan.h"

namespace bmpscale::engine {

class RowWindowPlan {
 public:
  // Regroups the taps of `plan`, a band of output columns starting at the
  // first, over source rows of `sourceWidth` pixels, in groups of `lanes`
  // values (a multiple of kQuarterValues). False, planning nothing, when
  // some quarter's tap does not fit one window, a group has more than
  // kRowLaneMostTaps taps or interpolates beyond the bytes, a row is
  // shorter than a window, or the plan could take more than
  // kRowLanePlanBytes; the plan is then not to be used. The storage is
  // emptied, not released. Throws std::bad_alloc when it cannot grow.
  bool Plan(const AxisPlan& plan, uint32_t sourceWidth, uint32_t lanes);

  RowWindowView view() const;
  // The most taps of any group.
  uint32_t mostTaps() const { return mostTaps_; }

 private:
  std::vector<RowWindowGroup> groups_;
  std::vector<uint32_t> windows_;
  std::vector<uint8_t> offsets_;
  std::vector<float> weights_;
  std::vector<float> inverses_;
  uint32_t values_ = 0;
  uint32_t readableBytes_ = 0;
  uint32_t mostTaps_ = 0;
};

}  // namespace bmpscale::engine
