// SPDX-License-Identifier: MIT
// The plan of the horizontal pass along rows in 16-byte slices
// (RowSliceView in pass_loops.h): a band's taps regrouped a vector's values
// at a time, each tap of each quad of a group given the slice its bytes lie
// in.
#pragma once

#include <cstdint>
#include <vector>

#include "resample/pass_loops.h"
#include "resample/plan.h"
#include "resample/row_groups.h"

namespace bmpscale::engine {

class RowSlicePassPlan {
 public:
  // Whether the taps of `plan`, a band of output columns starting at the
  // first, over source rows of `sourceWidth` pixels, can be regrouped in
  // groups of `groupValues` values (a multiple of kQuadValues, at most
  // kGroupValues): not when some quad's tap does not fit one slice, a group
  // has more than kGroupMostTaps taps or interpolates beyond the bytes, a
  // row is shorter than a slice, or the plan could take more than
  // `planBytes`. Allocates nothing.
  static RowGroupsFit Fits(const AxisPlan& plan, uint32_t sourceWidth, uint32_t groupValues,
                           uint64_t planBytes);
  // Regroups them, where Fits said they fit. The storage is emptied, not
  // released. Throws std::bad_alloc when it cannot grow.
  void Build(const AxisPlan& plan, uint32_t sourceWidth, uint32_t groupValues);

  RowSliceView view() const;

 private:
  template <bool kStore>
  bool Regroup(const AxisPlan& plan, uint32_t sourceWidth, uint32_t lanes, uint64_t planBytes);

  std::vector<RowSliceGroup> groups_;
  std::vector<uint32_t> starts_;
  std::vector<uint8_t> offsets_;
  std::vector<float> weights_;
  std::vector<float> inverses_;
  uint32_t values_ = 0;
  uint32_t readableBytes_ = 0;
  uint32_t mostTaps_ = 0;
};

}  // namespace bmpscale::engine
