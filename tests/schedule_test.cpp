// SPDX-License-Identifier: MIT
// The schedule the engine makes for representative shapes: which route the
// rows take, how wide the bands and the ring are, and how the passes read
// and write. A change here changes how much memory and time a shape takes.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "resample/engine.h"
#include "resample/pass_loops.h"
#include "resample/schedule.h"
#include "resample/working_set.h"

namespace bmpscale::engine {

void PrintTo(Schedule::Route route, std::ostream* os) {
  static const char* const kNames[] = {"kCopy", "kGather", "kRing", "kSums", "kBands"};
  *os << kNames[static_cast<int>(route)];
}

namespace {

struct Shape {
  const char* name;
  uint32_t sourceWidth, sourceHeight, width, height;
  KernelType kernel;
};

struct Case {
  Shape shape;
  bool sinkTakesAnyOrder;
  uint64_t sumsBudget;
  Schedule expected;
  // The level-2 cache the working memory is sized to: given, so that the
  // schedules do not depend on the machine running the test.
  uint64_t l2 = kDefaultL2Bytes;
};

Schedule Make(Schedule::Route route, uint32_t bandColumns, uint64_t ringRows, uint32_t openSums,
              uint32_t blockRows, uint32_t chunkColumns, std::vector<bool> directBands,
              bool sumsFromBytes, bool nonTemporal) {
  Schedule s;
  s.route = route;
  s.bandColumns = bandColumns;
  s.ringRows = ringRows;
  s.openSums = openSums;
  s.blockRows = blockRows;
  s.chunkColumns = chunkColumns;
  s.directBands = std::move(directBands);
  s.sumsFromBytes = sumsFromBytes;
  s.nonTemporal = nonTemporal;
  return s;
}

using Route = Schedule::Route;

const Case kCases[] = {
    // Enlarging: a short window, transposed columns, a large destination in
    // memory written past the caches.
    {{"EnlargeInMemory", 3000, 2000, 6000, 4000, 3}, true, kThresholds.sumsBytes,
     Make(Route::kRing, 6000, 10, 0, 0, 2048, {false}, false, true)},
    // A smaller cache: the same ring, the columns transposed in smaller
    // chunks.
    {{"EnlargeWithASmallCache", 3000, 2000, 6000, 4000, 3}, true, kThresholds.sumsBytes,
     Make(Route::kRing, 6000, 10, 0, 0, 512, {false}, false, true), 256 << 10},
    // Reducing with two taps: every tap read straight from the bytes.
    {{"ReduceToAFile", 6000, 4000, 1500, 1000, 3}, false, kThresholds.sumsBytes,
     Make(Route::kRing, 1500, 10, 0, 0, 2048, {true}, false, false)},
    // Nearest neighbour copies pixels: nothing to compute.
    {{"NearestGathers", 4000, 3000, 3001, 2249, 1}, false, kThresholds.sumsBytes,
     Make(Route::kGather, 3001, 9, 0, 0, 0, {true}, false, false)},
    // A window of every row: running sums, straight from the bytes where
    // the width is kept.
    {{"ManyRowsToTwo", 24000, 16000, 24000, 2, 2}, false, kThresholds.sumsBytes,
     Make(Route::kSums, 24000, 16000, 2, 0, 2048, {true}, true, false)},
    {{"TallToTwoRows", 64, 100000, 6000, 2, 2}, false, kThresholds.sumsBytes,
     Make(Route::kSums, 6000, 100000, 2, 0, 2048, {false}, false, false)},
    // Without room for the sums: bands of six columns, two rows a block.
    {{"TallToTwoRowsInBands", 64, 100000, 6000, 2, 2}, false, 0,
     Make(Route::kBands, 6, 100000, 0, 2, 2048, std::vector<bool>(1000, false), false, false)},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.shape.name; }

class ScheduleTest : public testing::TestWithParam<Case> {};

TEST_P(ScheduleTest, IsPinned) {
  const Case& c = GetParam();
  WorkingSet set = WorkingSetFor(c.l2);
  set.sumsBytes = c.sumsBudget;
  const Shape& shape = c.shape;
  RowResampler resampler(shape.sourceWidth, shape.sourceHeight, shape.width, shape.height,
                         shape.kernel, BestLoops(), set);
  ASSERT_TRUE(resampler.Prepare(c.sinkTakesAnyOrder));
  const Schedule& s = resampler.schedule();
  EXPECT_EQ(s.route, c.expected.route);
  EXPECT_EQ(s.bandColumns, c.expected.bandColumns);
  EXPECT_EQ(s.ringRows, c.expected.ringRows);
  EXPECT_EQ(s.openSums, c.expected.openSums);
  EXPECT_EQ(s.blockRows, c.expected.blockRows);
  EXPECT_EQ(s.chunkColumns, c.expected.chunkColumns);
  EXPECT_EQ(s.directBands, c.expected.directBands);
  EXPECT_EQ(s.sumsFromBytes, c.expected.sumsFromBytes);
  EXPECT_EQ(s.nonTemporal, c.expected.nonTemporal);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ScheduleTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.shape.name; });

// Where the horizontal pass runs along rows: only on the set that has that
// pass, for a band of the whole width whose groups fit their windows, and
// when enlarging only with short windows (with longer ones transposing
// costs less).
struct RowLaneCase {
  Shape shape;
  uint64_t sumsBudget;
  bool alongRows;
};

const RowLaneCase kRowLaneCases[] = {
    {{"ReduceWithTwoTaps", 6000, 4000, 1500, 1000, 3}, kThresholds.sumsBytes, true},
    {{"ReduceWithNineTaps", 6000, 4000, 1500, 1000, 12}, kThresholds.sumsBytes, true},
    {{"EnlargeWithFiveTaps", 3000, 2000, 6000, 4000, 10}, kThresholds.sumsBytes, true},
    {{"EnlargeWithNineTaps", 3000, 2000, 6000, 4000, 12}, kThresholds.sumsBytes, false},
    {{"WindowsWiderThanAGroup", 24000, 100, 1000, 100, 3}, kThresholds.sumsBytes, false},
    // The plan's size (one row, so that the ring holds the whole width):
    // about 2 MiB within its budget, 7 MiB beyond it.
    {{"WideEnlargeWithinThePlanBudget", 3000, 1, 24000, 1, 10}, kThresholds.sumsBytes, true},
    {{"WiderThanThePlanBudget", 40000, 1, 65536, 1, 10}, kThresholds.sumsBytes, false},
    {{"BandsOfColumns", 64, 100000, 6000, 2, 2}, 0, false},
    {{"NearestGathers", 4000, 3000, 3001, 2249, 1}, kThresholds.sumsBytes, false},
};

void PrintTo(const RowLaneCase& c, std::ostream* os) { *os << c.shape.name; }

class RowLaneScheduleTest : public testing::TestWithParam<RowLaneCase> {};

TEST_P(RowLaneScheduleTest, RunsAlongRowsWherePlanned) {
  const RowLaneCase& c = GetParam();
  for (InstructionSet set : kInstructionSets) {
    const PassLoops* loops = LoopsFor(set);
    if (loops == nullptr) continue;
    SCOPED_TRACE(InstructionSetName(set));
    WorkingSet budgets = kDefaultWorkingSet;
    budgets.sumsBytes = c.sumsBudget;
    const Shape& shape = c.shape;
    RowResampler resampler(shape.sourceWidth, shape.sourceHeight, shape.width, shape.height,
                           shape.kernel, *loops, budgets);
    ASSERT_TRUE(resampler.Prepare(true));
    EXPECT_EQ(resampler.schedule().alongRows,
              c.alongRows && set == InstructionSet::kAvx512Vbmi);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RowLaneScheduleTest, testing::ValuesIn(kRowLaneCases),
                         [](const testing::TestParamInfo<RowLaneCase>& info) {
                           return info.param.shape.name;
                         });

}  // namespace
}  // namespace bmpscale::engine
