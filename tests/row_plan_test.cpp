// SPDX-License-Identifier: MIT
// The plan of the output rows in segments: every tap's rank is its row's
// place among the rows that any output row reads, whatever the segments,
// so that the ring finds a row computed for one segment from the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample/plan.h"
#include "tests/test_support.h"

namespace bmpscale::engine {
namespace {

struct Case {
  const char* name;
  KernelType kernel;
  uint32_t sourceLength, destinationLength;
  size_t tapBudget;
};

const Case kCases[] = {
    // Windows of hundreds of taps, a segment or two per output row.
    {"GaussianWindowsAcrossSegments", 14, 900, 10, 50},
    {"AverageOneRowPerSegment", 2, 900, 10, 1},
    // Whole positions: the taps at whole distances weigh nothing, so a
    // later window may start below an earlier one.
    {"CatromHalvingSkipsRows", 13, 2001, 1001, 3},
    {"CatromDoublingStepsBack", 13, 11, 21, 1},
    {"BicubicOddSteps", 4, 40, 118, 2},
    // Many output rows read the rows of one segment.
    {"LanczosEnlargedFar", 10, 7, 3000, 4},
    // Rows far apart, most never read.
    {"BilinearFewRowsOfMany", 3, 90000, 3, 1},
    {"NearestManyRows", 1, 300, 70000, kThresholds.rowPlanTaps},
    // Segments of 65536 rows.
    {"MitchellLongAxis", 5, 100, 70000, kThresholds.rowPlanTaps},
};

class RowPlanRanks : public testing::TestWithParam<Case> {};

TEST_P(RowPlanRanks, AreThoseOfTheWholeAxis) {
  const Case& c = GetParam();
  AxisPlan whole;
  ASSERT_TRUE(BuildAxisPlan(c.kernel, c.sourceLength, c.destinationLength, 0, c.destinationLength,
                            Axis::kRows, &whole));
  std::vector<int32_t> needed = whole.indices;
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  const auto rankOf = [&](int32_t row) {
    return static_cast<uint64_t>(std::lower_bound(needed.begin(), needed.end(), row) -
                                 needed.begin());
  };

  RowPlan plan;
  ASSERT_TRUE(plan.Prepare(c.kernel, c.sourceLength, c.destinationLength, c.tapBudget));
  EXPECT_GT(plan.segments(), 1u);
  EXPECT_EQ(plan.neededRows(), needed.size());
  EXPECT_EQ(plan.widestSpan(), whole.widestSpan);
  // Twice through, as every band of columns starts again from the first row.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < c.destinationLength; ++i) {
      plan.Reach(i);
      ASSERT_LE(plan.first(), i);
      ASSERT_LT(i, plan.end());
      const CoordinateTaps& mine = plan.plan().coordinates[i - plan.first()];
      const CoordinateTaps& reference = whole.coordinates[i];
      ASSERT_EQ(mine.count, reference.count) << "row " << i;
      for (uint32_t k = 0; k < mine.count; ++k) {
        const int32_t row = plan.plan().indices[mine.offset + k];
        ASSERT_EQ(row, whole.indices[reference.offset + k]) << "row " << i << ", tap " << k;
        const uint64_t rank = plan.ranks()[mine.offset + k];
        ASSERT_EQ(rank, rankOf(row)) << "row " << i << ", tap " << k;
        // The ring walks the needed rows by rank from any tap on.
        ASSERT_GE(rank, plan.rankBase());
        ASSERT_LT(rank - plan.rankBase(), plan.rows().size());
        ASSERT_EQ(plan.rows()[rank - plan.rankBase()], row);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RowPlanRanks, testing::ValuesIn(kCases),
                         testing_support::CaseName());

}  // namespace
}  // namespace bmpscale::engine
