// SPDX-License-Identifier: MIT
// The schedule: how a resampling runs. MakeSchedule's rules on facts given by
// hand, at the edges of their thresholds; then the schedules representative
// shapes get from their real plans, pinned. A change here changes how much
// memory and time a shape takes.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <ostream>
#include <vector>

#include "resample/engine.h"
#include "resample/pass_loops.h"
#include "resample/schedule.h"
#include "resample/thresholds.h"
#include "resample/working_set.h"

namespace bmpscale::engine {

void PrintTo(Schedule::Route route, std::ostream* os) {
  static const char* const kNames[] = {"kCopy", "kGather", "kRing", "kSums", "kBands"};
  *os << kNames[static_cast<int>(route)];
}

void PrintTo(const Schedule& s, std::ostream* os) {
  const auto bits = [&](const std::vector<bool>& v) {
    *os << "{";
    for (bool b : v) *os << (b ? "1" : "0");
    *os << "}";
  };
  *os << "{.route = ";
  PrintTo(s.route, os);
  *os << ", .bandColumns = " << s.bandColumns << ", .ringRows = " << s.ringRows
      << ", .openSums = " << s.openSums << ", .blockRows = " << s.blockRows
      << ", .chunkColumns = " << s.chunkColumns << ", .directBands = ";
  bits(s.directBands);
  *os << ", .byteLaneChunks = ";
  bits(s.byteLaneChunks);
  *os << ", .firstChunks = {";
  for (uint32_t k : s.firstChunks) *os << k << ",";
  *os << "}, .alongRows = " << s.alongRows << ", .alongRowSlices = " << s.alongRowSlices
      << ", .sumsFromBytes = " << s.sumsFromBytes << ", .gatherShuffles = " << s.gatherShuffles
      << ", .nonTemporal = " << s.nonTemporal << ", .residentFetchRows = " << s.residentFetchRows
      << ", .readFetchRows = " << s.readFetchRows << "}";
}

namespace {

using Route = Schedule::Route;

std::vector<uint32_t> Count(uint32_t n) {
  std::vector<uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

// ---------------------------------------------------------------------------
// The rules, on facts

// Plans that answer every band and chunk alike.
class GivenPlans final : public PlanQueries {
 public:
  bool planned = true;
  RowFacts rows;
  uint32_t openSums = 0;
  BandFacts band;
  bool chunkReduces = false;
  uint64_t shuffleBlocks = 0, shuffledPixels = 0;
  bool alongRows = false;
  uint32_t mostTaps = 0;
  bool alongRowSlices = false;
  uint32_t sliceMostTaps = 0;

  bool Rows(RowFacts* facts) override {
    *facts = rows;
    return planned;
  }
  uint32_t OpenSums(uint64_t) override { return openSums; }
  BandFacts Band(uint32_t, uint32_t, uint32_t) override { return band; }
  bool ChunkReduces(uint32_t) override { return chunkReduces; }
  uint64_t ShuffleBlocks(uint64_t* pixels) override {
    *pixels = shuffledPixels;
    return shuffleBlocks;
  }
  bool AlongRows(uint64_t, uint32_t* taps) override {
    *taps = mostTaps;
    return alongRows;
  }
  bool AlongRowSlices(uint64_t, uint32_t* taps) override {
    *taps = sliceMostTaps;
    return alongRowSlices;
  }
};

constexpr LoopCapabilities kEveryLoop = {true, true, true, true};
constexpr LoopCapabilities kNoLoop = {false, false, false, false};
// As AVX2's: shuffles and the pass along rows in 16-byte slices.
constexpr LoopCapabilities kSliceLoops = {.shuffles = true, .alongRowSlices = true};
constexpr uint32_t kSegment = kThresholds.planSegment;

struct RuleCase {
  const char* name;
  uint32_t sourceWidth, sourceHeight, width, height;
  GivenPlans plans;
  Schedule expected;
  LoopCapabilities loops = kEveryLoop;
  SinkOrder sinkOrder = SinkOrder::kAnyOrder;
  bool copiesEqualSizes = false;
  uint64_t ringBytes = kThresholds.ringBytes;
};

// A bilinear-like enlargement: two rows a window, two taps an output,
// reading every source column.
GivenPlans Enlarging(uint64_t columns) {
  GivenPlans p;
  p.rows = {.neededRows = 2000, .widestSpan = 2};
  p.band = {.taps = 2 * columns * 2, .columns = columns, .chunks = 2};
  p.alongRows = true;
  p.mostTaps = 2;
  return p;
}

// The schedule of Enlarging(1000) into 2000 x 10 from memory, with every
// loop.
Schedule EnlargedInMemory() {
  return {.route = Route::kRing,
          .bandColumns = 2000,
          .ringRows = 10,
          .chunkColumns = 2048,
          .directBands = {false},
          .byteLaneChunks = {false, false},
          .firstChunks = {0},
          .alongRows = true,
          .residentFetchRows = 8,
          .readFetchRows = 8};
}

std::vector<RuleCase> RuleCases() {
  std::vector<RuleCase> cases;
  const auto add = [&](RuleCase c) { cases.push_back(std::move(c)); };
  // Equal sizes are copied only where the caller copies them; the kernel
  // then does not matter, so nothing is planned.
  {
    GivenPlans p;
    p.planned = false;
    add({.name = "EqualSizesCopied",
         .sourceWidth = 7,
         .sourceHeight = 5,
         .width = 7,
         .height = 5,
         .plans = p,
         .expected = {.route = Route::kCopy,
                      .bandColumns = 7,
                      .directBands = {},
                      .byteLaneChunks = {},
                      .firstChunks = {},
                      .residentFetchRows = 1,
                      .readFetchRows = 1},
         .copiesEqualSizes = true});
  }
  {
    GivenPlans p = Enlarging(2000);
    p.band.chunks = 1;
    Schedule s = EnlargedInMemory();
    s.byteLaneChunks = {false};
    add({.name = "EqualSizesResampled",
         .sourceWidth = 2000,
         .sourceHeight = 10,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = s});
  }
  add({.name = "EnlargeInMemory",
       .sourceWidth = 1000,
       .sourceHeight = 5,
       .width = 2000,
       .height = 10,
       .plans = Enlarging(1000),
       .expected = EnlargedInMemory()});
  // The loops decide what may be used: no pass along rows, no byte lanes.
  {
    Schedule s = EnlargedInMemory();
    s.alongRows = false;
    add({.name = "WithoutTheLoopsForIt",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = Enlarging(1000),
         .expected = s,
         .loops = kNoLoop});
  }
  // Chunks that reduce take byte lanes, where the loops have them.
  for (const bool byteLanes : {true, false}) {
    GivenPlans p = Enlarging(1000);
    p.chunkReduces = true;
    Schedule s = EnlargedInMemory();
    s.byteLaneChunks = {byteLanes, byteLanes};
    add({.name = byteLanes ? "ReducingChunksInByteLanes" : "ReducingChunksWithoutByteLanes",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = s,
         .loops = {true, true, true, byteLanes}});
  }
  // Reading straight from the bytes up to 1.2 taps per source column.
  for (const uint64_t taps : {1200, 1201}) {
    GivenPlans p = Enlarging(1000);
    p.band.taps = taps;
    Schedule s = EnlargedInMemory();
    s.directBands = {taps == 1200};
    add({.name = taps == 1200 ? "DirectAtOnePointTwoTaps" : "TransposedBeyondOnePointTwoTaps",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = s});
  }
  // Along rows when enlarging up to a few taps a group; always when
  // reducing; never where the groups do not fit.
  for (const uint32_t taps :
       {kThresholds.rowPassTapsWhenEnlarging, kThresholds.rowPassTapsWhenEnlarging + 1}) {
    GivenPlans p = Enlarging(1000);
    p.mostTaps = taps;
    Schedule s = EnlargedInMemory();
    s.alongRows = taps == kThresholds.rowPassTapsWhenEnlarging;
    add({.name = s.alongRows ? "AlongRowsWithFewTaps" : "TransposedWithMoreTaps",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = s});
  }
  {
    GivenPlans p = Enlarging(1000);
    p.mostTaps = 16;
    p.band.columns = 2001;
    p.band.taps = 4 * 2001;
    Schedule s = EnlargedInMemory();
    add({.name = "AlongRowsWhenReducing",
         .sourceWidth = 4000,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = s});
  }
  {
    GivenPlans p = Enlarging(1000);
    p.alongRows = false;
    Schedule s = EnlargedInMemory();
    s.alongRows = false;
    add({.name = "GroupsThatDoNotFit",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = s});
  }
  // Along rows in 16-byte slices, where only that pass is at hand, up to 4
  // taps a group, reducing or not; never where the groups do not fit, nor
  // where the wide pass runs.
  struct SliceCase {
    const char* name;
    uint32_t sourceWidth, taps;
    bool fits, alongRowSlices;
    LoopCapabilities loops = kSliceLoops;
  };
  for (const SliceCase& slice : {
           SliceCase{"AlongRowSlicesWithFourTaps", 1000, 4, true, true},
           SliceCase{"TransposedWithFiveTapsInSlices", 1000, 5, true, false},
           SliceCase{"AlongRowSlicesWhenReducing", 4000, 4, true, true},
           SliceCase{"TransposedReducingWithFiveTapsInSlices", 4000, 5, true, false},
           SliceCase{"SliceGroupsThatDoNotFit", 1000, 2, false, false},
           SliceCase{"AlongRowsBeforeRowSlices", 1000, 2, true, false, kEveryLoop},
       }) {
    GivenPlans p = Enlarging(1000);
    p.alongRowSlices = slice.fits;
    p.sliceMostTaps = slice.taps;
    if (slice.sourceWidth > 2000) {
      p.band.columns = slice.sourceWidth;
      p.band.taps = 4 * uint64_t{slice.sourceWidth};
    }
    Schedule s = EnlargedInMemory();
    s.alongRows = slice.loops.alongRows;
    s.alongRowSlices = slice.alongRowSlices;
    add({.name = slice.name,
         .sourceWidth = slice.sourceWidth,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = s,
         .loops = slice.loops});
  }
  // Past the caches from 16 MiB on, only for a sink that takes whole rows
  // in any order.
  for (const uint32_t height : {2796u, 2797u}) {
    // 2000 x 3 x 2797 bytes reach 16 MiB; 2796 rows fall short.
    Schedule s = EnlargedInMemory();
    s.nonTemporal = height == 2797;
    add({.name = height == 2797 ? "PastTheCachesFrom16MiB" : "CachedBelow16MiB",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = height,
         .plans = Enlarging(1000),
         .expected = s});
  }
  add({.name = "CachedForASinkInOrder",
       .sourceWidth = 1000,
       .sourceHeight = 5,
       .width = 2000,
       .height = 2797,
       .plans = Enlarging(1000),
       .expected = EnlargedInMemory(),
       .sinkOrder = SinkOrder::kInOrder});
  // A ring too small for the width: running sums where they fit, else
  // bands, whose rows a sink in order gets in blocks.
  {
    GivenPlans p = Enlarging(1000);
    p.openSums = 3;
    Schedule s = EnlargedInMemory();
    s.route = Route::kSums;
    s.openSums = 3;
    add({.name = "SumsWhereTheRingIsTooSmall",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = s,
         .ringBytes = 1999 * 120});
  }
  {
    GivenPlans p = Enlarging(1000);
    p.openSums = 3;
    p.band.copiesOwnColumns = true;
    Schedule s = EnlargedInMemory();
    s.route = Route::kSums;
    s.openSums = 3;
    s.sumsFromBytes = true;
    add({.name = "SumsFromTheBytes",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = s,
         .ringBytes = 1999 * 120});
  }
  for (const SinkOrder order : {SinkOrder::kAnyOrder, SinkOrder::kInOrder}) {
    GivenPlans p = Enlarging(1000);
    p.band.chunks = 1;
    const bool inOrder = order == SinkOrder::kInOrder;
    add({.name = inOrder ? "BandsInBlocksForASinkInOrder" : "BandsForASinkInAnyOrder",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = 10,
         .plans = p,
         .expected = {.route = Route::kBands,
                      .bandColumns = 1000,
                      .ringRows = 10,
                      .blockRows = inOrder ? 10u : 0u,
                      .chunkColumns = 2048,
                      .directBands = {false, false},
                      .byteLaneChunks = {false, false},
                      .firstChunks = {0, 1},
                      .residentFetchRows = 8,
                      .readFetchRows = 8},
         .sinkOrder = order,
         .ringBytes = 1000 * 120});
  }
  // Sums also beyond one segment of rows, which they walk a segment at a
  // time; not beyond one segment of columns.
  {
    GivenPlans p = Enlarging(1000);
    p.openSums = 3;
    p.rows.segments = 2;
    Schedule s = EnlargedInMemory();
    s.route = Route::kSums;
    s.openSums = 3;
    s.nonTemporal = true;  // 2000 x 3 x 65537 bytes
    add({.name = "SumsBeyondOneSegmentOfRows",
         .sourceWidth = 1000,
         .sourceHeight = 5,
         .width = 2000,
         .height = kSegment + 1,
         .plans = p,
         .expected = s,
         .ringBytes = 1999 * 120});
  }
  {
    GivenPlans p = Enlarging(kSegment / 2);
    p.openSums = 3;
    p.band.chunks = 1;
    add({.name = "NoSumsBeyondOneSegmentOfColumns",
         .sourceWidth = kSegment / 2,
         .sourceHeight = 5,
         .width = kSegment + 1,
         .height = 10,
         .plans = p,
         .expected = {.route = Route::kBands,
                      .bandColumns = kSegment / 2 + 1,
                      .ringRows = 10,
                      .chunkColumns = 2048,
                      .directBands = {false, false},
                      .byteLaneChunks = {false, false},
                      .firstChunks = {0, 1},
                      .residentFetchRows = 8,
                      .readFetchRows = 8},
         .ringBytes = (kSegment / 2 + 1) * 120});
  }
  // Copies of copies are gathered, by shuffles from three pixels a block.
  for (const uint64_t pixels : {30, 29}) {
    GivenPlans p;
    p.rows = {.neededRows = 100, .widestSpan = 1, .copiesOnly = true};
    p.band = {.taps = 50, .columns = 50, .chunks = 1, .copiesOnly = true};
    p.shuffleBlocks = 10;
    p.shuffledPixels = pixels;
    add({.name = pixels == 30 ? "GatherByShuffles" : "GatherByCopiesWhereBlocksAreShort",
         .sourceWidth = 100,
         .sourceHeight = 100,
         .width = 50,
         .height = 50,
         .plans = p,
         .expected = {.route = Route::kGather,
                      .bandColumns = 50,
                      .ringRows = 9,
                      .directBands = {true},
                      .byteLaneChunks = {false},
                      .firstChunks = {0},
                      .gatherShuffles = pixels == 30,
                      .residentFetchRows = 8,
                      .readFetchRows = 1}});
  }
  {
    GivenPlans p;
    p.rows = {.neededRows = 100, .widestSpan = 1, .copiesOnly = true};
    p.band = {.taps = 50, .columns = 50, .chunks = 1, .copiesOnly = true};
    p.shuffleBlocks = 10;
    p.shuffledPixels = 50;
    add({.name = "GatherWithoutShuffles",
         .sourceWidth = 100,
         .sourceHeight = 100,
         .width = 50,
         .height = 50,
         .plans = p,
         .expected = {.route = Route::kGather,
                      .bandColumns = 50,
                      .ringRows = 9,
                      .directBands = {true},
                      .byteLaneChunks = {false},
                      .firstChunks = {0},
                      .residentFetchRows = 8,
                      .readFetchRows = 1},
         .loops = kNoLoop});
  }
  // The gather takes the rows' plan whole: from a plan in segments, copies
  // run through the ring.
  {
    GivenPlans p;
    p.rows = {.neededRows = 100, .widestSpan = 1, .copiesOnly = true, .segments = 2};
    p.band = {.taps = 50, .columns = 50, .chunks = 1, .copiesOnly = true};
    p.shuffleBlocks = 10;
    p.shuffledPixels = 50;
    add({.name = "NoGatherFromRowsInSegments",
         .sourceWidth = 100,
         .sourceHeight = 100,
         .width = 50,
         .height = 50,
         .plans = p,
         .expected = {.route = Route::kRing,
                      .bandColumns = 50,
                      .ringRows = 9,
                      .chunkColumns = 2048,
                      .directBands = {true},
                      .byteLaneChunks = {false},
                      .firstChunks = {0},
                      .residentFetchRows = 8,
                      .readFetchRows = 8}});
  }
  return cases;
}

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ScheduleRules : public testing::TestWithParam<RuleCase> {};

TEST_P(ScheduleRules, Apply) {
  RuleCase c = GetParam();
  WorkingSet budgets = kDefaultWorkingSet;
  budgets.ringBytes = c.ringBytes;
  const ScheduleFacts facts = {c.sourceWidth,      c.sourceHeight, c.width, c.height,
                               c.copiesEqualSizes, budgets,        &c.plans};
  Schedule s;
  ASSERT_TRUE(MakeSchedule(facts, kThresholds, c.loops, c.sinkOrder, &s));
  EXPECT_EQ(s, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Facts, ScheduleRules, testing::ValuesIn(RuleCases()),
                         [](const testing::TestParamInfo<RuleCase>& info) {
                           return info.param.name;
                         });

TEST(ScheduleRules, RefusedWhereTheRowsHaveNoPlans) {
  GivenPlans plans;
  plans.planned = false;
  const ScheduleFacts facts = {7, 5, 8, 5, true, kDefaultWorkingSet, &plans};
  Schedule s;
  EXPECT_FALSE(MakeSchedule(facts, kThresholds, kEveryLoop, SinkOrder::kAnyOrder, &s));
}

// ---------------------------------------------------------------------------
// Shapes, from their plans

// Loops with every capability, or none, whatever this processor has: only
// planned with, never run.
void AlongRowsNotRun(const RowPassView&, const uint8_t* const*, int, float* const*) {}
void AlongRowSlicesNotRun(const RowSliceView&, const uint8_t* const*, int, float* const*) {}

PassLoops LoopsWith(bool every) {
  PassLoops loops = BaselineLoops();
  loops.byteLaneChunks = every;
  loops.horizontalRows = every ? &AlongRowsNotRun : nullptr;
  loops.horizontalRowSlices = every ? &AlongRowSlicesNotRun : nullptr;
  loops.rowSliceGroupValues = every ? 8 : 0;
  // A 128-byte window and 64-byte blocks, as the widest shuffles plan them.
  loops.shuffle = every ? ShuffleLoops{128, 64, 64, nullptr, nullptr}
                        : ShuffleLoops{0, 32, 64, nullptr, nullptr};
  return loops;
}

struct Shape {
  const char* name;
  uint32_t sourceWidth, sourceHeight, width, height;
  KernelType kernel;
};

struct ShapeCase {
  Shape shape;
  Schedule expected;
  bool every = true;  // the loops: with every capability, or none
  SinkOrder sinkOrder = SinkOrder::kAnyOrder;
  uint64_t sumsBytes = kThresholds.sumsBytes;
  // The level-2 cache the working memory is sized to: given, so that the
  // schedules do not depend on the machine running the test.
  uint64_t l2 = kDefaultL2Bytes;
};

const ShapeCase kShapeCases[] = {
    // Enlarging: a short window, transposed columns, a large destination in
    // memory written past the caches.
    {{"EnlargeInMemory", 3000, 2000, 6000, 4000, 3},
     {.route = Route::kRing,
      .bandColumns = 6000,
      .ringRows = 10,
      .chunkColumns = 2048,
      .directBands = {false},
      .byteLaneChunks = {false, false},
      .firstChunks = {0},
      .nonTemporal = true,
      .residentFetchRows = 8,
      .readFetchRows = 8},
     false},
    // A smaller cache: the same ring, the columns transposed in smaller
    // chunks.
    {{"EnlargeWithASmallCache", 3000, 2000, 6000, 4000, 3},
     {.route = Route::kRing,
      .bandColumns = 6000,
      .ringRows = 10,
      .chunkColumns = 512,
      .directBands = {false},
      .byteLaneChunks = std::vector<bool>(6, false),
      .firstChunks = {0},
      .nonTemporal = true,
      .residentFetchRows = 8,
      .readFetchRows = 8},
     false,
     SinkOrder::kAnyOrder,
     kThresholds.sumsBytes,
     256 << 10},
    // Reducing with two taps: every tap read straight from the bytes, or
    // along rows where the loops have that pass; the chunks in byte lanes.
    {{"ReduceToAFile", 6000, 4000, 1500, 1000, 3},
     {.route = Route::kRing,
      .bandColumns = 1500,
      .ringRows = 10,
      .chunkColumns = 2048,
      .directBands = {true},
      .byteLaneChunks = {true, true},
      .firstChunks = {0},
      .alongRows = true,
      .residentFetchRows = 8,
      .readFetchRows = 8},
     true,
     SinkOrder::kInOrder},
    // Nearest neighbour copies pixels: nothing to compute.
    {{"NearestGathers", 4000, 3000, 3001, 2249, 1},
     {.route = Route::kGather,
      .bandColumns = 3001,
      .ringRows = 9,
      .directBands = {true},
      .byteLaneChunks = {false, false},
      .firstChunks = {0},
      .gatherShuffles = true,
      .residentFetchRows = 8,
      .readFetchRows = 1},
     true,
     SinkOrder::kInOrder},
    // A window of every row: running sums, straight from the bytes where
    // the width is kept (the pass along rows then has nothing to do).
    {{"ManyRowsToTwo", 24000, 16000, 24000, 2, 2},
     {.route = Route::kSums,
      .bandColumns = 24000,
      .ringRows = 16000,
      .openSums = 2,
      .chunkColumns = 2048,
      .directBands = {true},
      .byteLaneChunks = std::vector<bool>(12, false),
      .firstChunks = {0},
      .alongRows = true,
      .sumsFromBytes = true,
      .residentFetchRows = 8,
      .readFetchRows = 8},
     true,
     SinkOrder::kInOrder},
    {{"TallToTwoRows", 64, 100000, 6000, 2, 2},
     {.route = Route::kSums,
      .bandColumns = 6000,
      .ringRows = 100000,
      .openSums = 2,
      .chunkColumns = 2048,
      .directBands = {false},
      .byteLaneChunks = {false},
      .firstChunks = {0},
      .alongRows = true,
      .residentFetchRows = 8,
      .readFetchRows = 8},
     true,
     SinkOrder::kInOrder},
    // Without room for the sums: bands of six columns, two rows a block.
    {{"TallToTwoRowsInBands", 64, 100000, 6000, 2, 2},
     {.route = Route::kBands,
      .bandColumns = 6,
      .ringRows = 100000,
      .blockRows = 2,
      .chunkColumns = 2048,
      .directBands = std::vector<bool>(1000, false),
      .byteLaneChunks = std::vector<bool>(1000, false),
      .firstChunks = Count(1000),
      .residentFetchRows = 8,
      .readFetchRows = 8},
     true,
     SinkOrder::kInOrder,
     0},
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.shape.name; }

Schedule PlannedSchedule(const Shape& shape, const PassLoops& loops, const WorkingSet& budgets,
                         SinkOrder sinkOrder) {
  RowResampler resampler(shape.sourceWidth, shape.sourceHeight, shape.width, shape.height,
                         shape.kernel, loops, budgets);
  EXPECT_TRUE(resampler.Plan(sinkOrder == SinkOrder::kAnyOrder));
  return resampler.schedule();
}

class ShapeSchedule : public testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeSchedule, IsPinned) {
  const ShapeCase& c = GetParam();
  WorkingSet budgets = WorkingSetFor(c.l2);
  budgets.sumsBytes = c.sumsBytes;
  EXPECT_EQ(PlannedSchedule(c.shape, LoopsWith(c.every), budgets, c.sinkOrder), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeSchedule, testing::ValuesIn(kShapeCases),
                         [](const testing::TestParamInfo<ShapeCase>& info) {
                           return info.param.shape.name;
                         });

// Where the horizontal pass runs along rows, given loops that have it: for a
// band of the whole width whose groups fit their slices, and when enlarging
// only with short windows (with longer ones transposing costs less). In
// 16-byte slices (given loops that have only that pass, in groups of 4 and
// of 8 values) up to 4 taps, reducing or not, each tap of a quad within a
// slice, and rows of a slice at least.
struct AlongRowsCase {
  Shape shape;
  bool alongRows;
  bool alongRowSlices;
  uint64_t sumsBytes = kThresholds.sumsBytes;
};

const AlongRowsCase kAlongRowsCases[] = {
    {{"ReduceWithTwoTaps", 6000, 4000, 1500, 1000, 3}, true, true},
    {{"ReduceWithNineTaps", 6000, 4000, 1500, 1000, 12}, true, false},
    {{"EnlargeWithTwoTaps", 3000, 2000, 6000, 4000, 3}, true, true},
    {{"OddSizeWithFourTaps", 4000, 3000, 3001, 2249, 13}, true, true},
    {{"EnlargeWithFiveTaps", 3000, 2000, 6000, 4000, 10}, true, false},
    {{"EnlargeWithNineTaps", 3000, 2000, 6000, 4000, 12}, false, false},
    {{"WindowsWiderThanAGroup", 24000, 100, 1000, 100, 3}, false, false},
    // A fivefold reduction: a quad's two pixels take a tap 15 pixels apart.
    {{"TapsWiderThanASlice", 7500, 100, 1500, 100, 3}, true, false},
    {{"RowsShorterThanASlice", 5, 100, 3, 50, 3}, true, false},
    // The plan's size (one row, so that the ring holds the whole width):
    // about 2 MiB within its budget, 7 MiB beyond it.
    {{"WideEnlargeWithinThePlanBudget", 3000, 1, 24000, 1, 10}, true, false},
    {{"WiderThanThePlanBudget", 40000, 1, 65536, 1, 10}, false, false},
    {{"BandsOfColumns", 64, 100000, 6000, 2, 2}, false, false, 0},
    {{"NearestGathers", 4000, 3000, 3001, 2249, 1}, false, false},
};

void PrintTo(const AlongRowsCase& c, std::ostream* os) { *os << c.shape.name; }

class AlongRowsSchedule : public testing::TestWithParam<AlongRowsCase> {};

TEST_P(AlongRowsSchedule, WherePlanned) {
  const AlongRowsCase& c = GetParam();
  WorkingSet budgets = kDefaultWorkingSet;
  budgets.sumsBytes = c.sumsBytes;
  for (const bool every : {true, false}) {
    SCOPED_TRACE(every ? "every capability" : "none");
    EXPECT_EQ(PlannedSchedule(c.shape, LoopsWith(every), budgets, SinkOrder::kAnyOrder).alongRows,
              c.alongRows && every);
  }
  for (const uint32_t groupValues : {4u, 8u}) {
    SCOPED_TRACE(testing::Message() << "slices, groups of " << groupValues);
    PassLoops loops = LoopsWith(true);
    loops.horizontalRows = nullptr;
    loops.rowSliceGroupValues = groupValues;
    const Schedule s = PlannedSchedule(c.shape, loops, budgets, SinkOrder::kAnyOrder);
    EXPECT_FALSE(s.alongRows);
    EXPECT_EQ(s.alongRowSlices, c.alongRowSlices);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, AlongRowsSchedule, testing::ValuesIn(kAlongRowsCases),
                         [](const testing::TestParamInfo<AlongRowsCase>& info) {
                           return info.param.shape.name;
                         });

// Of the loop sets, only AVX-512 with VBMI has the pass along rows and byte
// lanes come with 512-bit vectors; the pass in 16-byte slices is AVX2's, and
// the baseline's where it has NEON's byte shuffle; every set but a baseline
// without one shuffles.
#if defined(__ARM_NEON)
constexpr bool kBaselineShortSlices = true;
#else
constexpr bool kBaselineShortSlices = false;
#endif

TEST(LoopCapabilities, OfEachSet) {
  for (InstructionSet set : kInstructionSets) {
    const PassLoops* loops = LoopsFor(set);
    if (loops == nullptr) continue;
    SCOPED_TRACE(InstructionSetName(set));
    EXPECT_EQ(loops->horizontalRows != nullptr, set == InstructionSet::kAvx512Vbmi);
    EXPECT_EQ(loops->byteLaneChunks,
              set == InstructionSet::kAvx512 || set == InstructionSet::kAvx512Vbmi);
    EXPECT_EQ(loops->shuffle.sliceBytes != 0,
              set != InstructionSet::kBaseline || kBaselineShortSlices);
    EXPECT_EQ(
        loops->horizontalRowSlices != nullptr,
        set == InstructionSet::kAvx2 || (set == InstructionSet::kBaseline && kBaselineShortSlices));
  }
}

}  // namespace
}  // namespace bmpscale::engine
