// SPDX-License-Identifier: MIT
#include "resample/schedule.h"

#include <algorithm>
#include <cassert>

#include "resample/pass_loops.h"

namespace bmpscale::engine {

bool MakeSchedule(const ScheduleFacts& facts, const Thresholds& thresholds,
                  const LoopCapabilities& loops, SinkOrder sinkOrder, Schedule* schedule) {
  Schedule& s = *schedule;
  s = Schedule{};
  const uint32_t width = facts.destinationWidth;
  const uint32_t height = facts.destinationHeight;
  const uint32_t segment = thresholds.planSegment;

  // Equal sizes, where the caller copies them: nothing is planned.
  if (facts.copiesEqualSizes && facts.sourceWidth == width && facts.sourceHeight == height) {
    s.route = Schedule::Route::kCopy;
    s.bandColumns = width;
    s.residentFetchRows = s.readFetchRows = 1;
    return true;
  }
  PlanQueries& plans = *facts.plans;
  RowFacts rows;
  if (!plans.Rows(&rows)) return false;
  s.residentFetchRows = s.readFetchRows = kStripRows;

  // The ring holds the tallest window plus a strip, for as many output
  // columns as its budget has room for.
  s.ringRows = std::min<uint64_t>(rows.neededRows, uint64_t{rows.widestSpan} + kStripRows);
  const uint64_t ringColumns = facts.budgets.ringBytes / (s.ringRows * 3 * sizeof(float));
  // Where it does not hold the whole width: running sums, which need the
  // output columns within one segment (the rows' plan they walk a segment
  // at a time), else bands.
  if (ringColumns >= width) {
    s.route = Schedule::Route::kRing;
  } else if (width <= segment && (s.openSums = plans.OpenSums(facts.budgets.sumsBytes)) != 0) {
    s.route = Schedule::Route::kSums;
  } else {
    s.route = Schedule::Route::kBands;
  }
  s.bandColumns =
      s.route == Schedule::Route::kSums
          ? width
          : static_cast<uint32_t>(std::clamp<uint64_t>(ringColumns, 1, std::min(width, segment)));
  if (s.bandColumns < width) s.route = Schedule::Route::kBands;
  const bool oneBand = width <= s.bandColumns;

  // Each band read straight from the bytes where few source columns serve
  // more than one tap; each chunk of the others in byte lanes where it
  // reduces and the loops take them.
  const uint32_t chunkColumns = std::max<uint32_t>(facts.budgets.chunkColumns, 1);
  BandFacts whole;
  for (uint32_t first = 0; first < width; first += s.bandColumns) {
    const uint32_t end = width - first > s.bandColumns ? first + s.bandColumns : width;
    const BandFacts band = plans.Band(first, end, chunkColumns);
    if (first == 0) whole = band;
    s.directBands.push_back(thresholds.directColumns * band.taps <=
                            thresholds.directTaps * band.columns);
    s.firstChunks.push_back(static_cast<uint32_t>(s.byteLaneChunks.size()));
    for (uint32_t k = 0; k < band.chunks; ++k)
      s.byteLaneChunks.push_back(loops.byteLaneChunks && plans.ChunkReduces(k));
  }

  // A destination in memory far beyond the caches is written past them,
  // when its rows are written whole: no line is then read before it is
  // written. A sink's own row buffer is read back at once.
  const uint64_t destinationBytes = uint64_t{width} * 3 * height;
  s.nonTemporal = sinkOrder == SinkOrder::kAnyOrder && s.route != Schedule::Route::kBands &&
                  destinationBytes >= thresholds.nonTemporalBytes;

  // Copies of copies, with the rows' plan whole in one segment: gathered,
  // with byte shuffles where the blocks are long enough to pay; from memory
  // several rows a fetch, so that the next row can be prefetched, from a
  // reader one at a time, as it reads ahead.
  if (rows.segments == 1 && oneBand && rows.copiesOnly && whole.copiesOnly) {
    s.route = Schedule::Route::kGather;
    uint64_t pixels = 0;
    const uint64_t blocks = plans.ShuffleBlocks(&pixels);
    s.gatherShuffles = loops.shuffles && blocks != 0 &&
                       pixels >= uint64_t{thresholds.gatherShufflePixels} * blocks;
    s.readFetchRows = 1;
    return true;
  }
  s.chunkColumns = chunkColumns;

  // Along rows where that pass is at hand and pays: always when reducing,
  // up to a few taps a group otherwise (beyond, converting each column once
  // and reading floats costs less than a permutation per tap).
  uint32_t mostTaps = 0;
  if (loops.alongRows && oneBand && plans.AlongRows(thresholds.rowPassPlanBytes, &mostTaps)) {
    const bool reduces = whole.columns > width;
    s.alongRows = reduces || mostTaps <= thresholds.rowPassTapsWhenEnlarging;
  }
  // Else along rows in 16-byte slices, where that pass is at hand, up to a
  // few taps a group, reducing or not (beyond, each tap's slices cost more
  // than transposing).
  if (!s.alongRows && loops.alongRowSlices && oneBand &&
      plans.AlongRowSlices(thresholds.rowPassPlanBytes, &mostTaps))
    s.alongRowSlices = mostTaps <= thresholds.rowSliceMostTaps;

  if (s.route == Schedule::Route::kSums) {
    s.sumsFromBytes = whole.copiesOwnColumns;
    return true;
  }
  // A sink that takes rows only in order gets the bands' rows in blocks,
  // within one segment of the row plan.
  if (sinkOrder == SinkOrder::kInOrder && s.route == Schedule::Route::kBands) {
    const uint64_t rowBytes = uint64_t{width} * 3;
    s.blockRows = static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(facts.budgets.blockBytes / rowBytes, kStripRows),
                           std::min(height, segment)));
  }
  return true;
}

}  // namespace bmpscale::engine
