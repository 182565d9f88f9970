// SPDX-License-Identifier: MIT
// The plan of the horizontal pass along rows (RowPassView in pass_loops.h):
// the taps of a band's output columns, regrouped kGroupValues values at a
// time, one vector lane each.
#pragma once

#include <cstdint>
#include <vector>

#include "resample/pass_loops.h"
#include "resample/plan.h"
#include "resample/row_groups.h"

namespace bmpscale::engine {

class RowPassPlan {
 public:
  // Whether the taps of `plan`, a band of output columns starting at the
  // first, over source rows of `sourceWidth` pixels, can be regrouped: not
  // when some group's taps do not fit one slice, number more than
  // kGroupMostTaps, or interpolate beyond the bytes, or when the plan
  // could take more than `planBytes`. Allocates nothing.
  static RowGroupsFit Fits(const AxisPlan& plan, uint32_t sourceWidth, uint64_t planBytes);
  // Regroups them, where Fits said they fit. The storage is emptied, not
  // released. Throws std::bad_alloc when it cannot grow.
  void Build(const AxisPlan& plan, uint32_t sourceWidth);

  RowPassView view() const;

 private:
  template <bool kStore>
  bool Regroup(const AxisPlan& plan, uint32_t sourceWidth, uint64_t planBytes);

  std::vector<RowGroup> groups_;
  std::vector<uint8_t> offsets_;
  std::vector<float> weights_;
  std::vector<float> inverses_;
  uint32_t values_ = 0;
  uint32_t readableBytes_ = 0;
  uint32_t mostTaps_ = 0;
};

}  // namespace bmpscale::engine
