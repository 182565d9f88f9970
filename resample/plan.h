// SPDX-License-Identifier: MIT
// Plans: pure values computed from the sizes and the kernel alone. An axis
// plan lists the taps of every output coordinate of one axis, with the facts
// the passes use about them (copies, black outputs, sums that stay bytes);
// the column places and chunks of the horizontal pass say which source columns a
// band reads and how they are grouped for transposition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <bmpscale/resample.h>

#include "resample/pass_loops.h"
#include "resample/working_set.h"

namespace bmpscale::engine {

// Below this line number every kernel's samples at whole-number coordinate
// c walk line c itself (float(c) + 0.5 is still exact); from it on, float
// rounding may move them to a neighbouring line, or off the buffer.
inline constexpr uint32_t kExactLines = 1u << 23;

// The line that samples at whole-number coordinate `coordinate` of the other
// axis walk, among `length` lines, as the per-pixel samplers select it: the
// row of a horizontal sample, the column of a vertical one. -1 when it lies
// off the buffer, where the samples are black. `kernel` is 1..14.
int64_t FixedLine(KernelType kernel, uint32_t coordinate, uint32_t length);

// The axis a plan is for. Output column j takes the taps of the
// intermediate column that the vertical pass selects for it.
enum class Axis { kRows, kColumns };

// The taps of every output coordinate of a range of one axis.
struct AxisPlan {
  std::vector<CoordinateTaps> coordinates;
  std::vector<int32_t> indices;
  std::vector<float> weights;
  uint32_t widestSpan = 0;  // largest highest - lowest + 1 over all coordinates
};

// Plans the samples [first, end) of an axis of `destinationLength` samples
// over `sourceLength` pixels for `kernel` (1..14); coordinates[0] is sample
// `first`. Taps whose weight is exactly zero are left out: adding them changes
// no sum. Planning stops early, after at least one sample, before the first
// sample that finds `tapBudget` taps planned: the plan then ends at sample
// first + coordinates.size(). The plan's storage is emptied, not released,
// and grows as needed: a range planned before fits the storage it left
// behind. Returns false for other kernels; throws std::bad_alloc when the
// storage cannot grow.
bool BuildAxisPlan(KernelType kernel, uint32_t sourceLength, uint32_t destinationLength,
                   uint32_t first, uint32_t end, Axis axis, AxisPlan* plan,
                   size_t tapBudget = SIZE_MAX);

// The plan of the output rows, one segment at a time in the order the rows
// are made: a segment ends after Thresholds::planSegment rows or once it holds
// `tapBudget` taps, so that neither a long axis nor tall windows (many rows
// reduced to few) make it grow with the height.
//
// Each tap also has a rank: the place of its source row among the needed
// rows, the source rows that some output row reads, counted over the whole
// axis. The ring of intermediate rows keeps them in rank order. A segment
// knows the needed rows from the lowest its rows can still read to the
// highest they read, with their ranks; the rows that later segments read
// among them are found by planning ahead the output rows whose windows can
// reach that far, so no list over the whole source is ever held.
class RowPlan {
 public:
  // Plans every segment once, keeping the storage of the largest, and
  // leaves the last current. False for a kernel outside 1..14; throws
  // std::bad_alloc when the storage cannot grow.
  bool Prepare(KernelType kernel, uint32_t sourceLength, uint32_t destinationLength,
               size_t tapBudget = kThresholds.rowPlanTaps);
  // Makes current the segment that holds output row `row`, planning the
  // segments from the current one on, or from the first when `row` lies
  // before it, into the storage Prepare left: allocates nothing.
  void Reach(uint32_t row) noexcept;
  // Makes current the first segment from the current one on that knows the
  // needed row of rank `rank` (from the first segment when `rank` lies
  // before what the current one knows), the same way.
  void ReachRank(uint64_t rank) noexcept;

  // The current segment: output rows [first(), end()).
  const AxisPlan& plan() const { return plan_; }
  uint32_t first() const { return starts_[segment_]; }
  uint32_t end() const { return starts_[segment_ + 1]; }
  // Each tap's rank, beside plan().indices.
  const uint32_t* ranks() const { return ranks_.data(); }
  // The needed rows the current segment knows, in order: rows()[k] has rank
  // rankBase() + k.
  const std::vector<int32_t>& rows() const { return rows_; }
  uint64_t rankBase() const { return rankBase_; }

  // Over the whole axis, once prepared.
  size_t segments() const { return starts_.size() - 1; }
  uint64_t neededRows() const { return neededRows_; }
  uint32_t widestSpan() const { return widestSpan_; }
  uint32_t mostTaps() const { return mostTaps_; }

 private:
  using Capacities = std::array<size_t, 9>;
  void Step(bool fromFirst) noexcept;
  Capacities Held() const;
  void Restart();
  uint32_t PlanSegment(uint32_t first, uint32_t end);
  void AddTaps(const int32_t* taps, uint32_t count, int64_t highest);
  void LookAhead(uint32_t from, int64_t lowestSoFar);

  KernelType kernel_ = 0;
  uint32_t sourceLength_ = 0;
  uint32_t destinationLength_ = 0;
  size_t tapBudget_ = SIZE_MAX;
  // How far below the lowest tap of some earlier row a later row's lowest
  // tap may lie (windows of cubic kernels whose taps at whole distances
  // weigh nothing), measured over the axis; 0 when windows never step back.
  int64_t dip_ = 0;
  std::vector<uint32_t> starts_;  // each segment's first row, then the axis end
  size_t segment_ = 0;
  AxisPlan plan_;
  AxisPlan ahead_;  // rows beyond the segment, planned to find the rows they read
  std::vector<uint32_t> ranks_;
  std::vector<int32_t> rows_;
  std::vector<int32_t> merged_;  // scratch of AddTaps
  uint64_t rankBase_ = 0;
  int64_t lowestSoFar_ = 0;   // the largest lowest tap of the rows planned so far
  int64_t highestSoFar_ = 0;  // the largest highest tap of the rows planned so far
  uint64_t neededRows_ = 0;
  uint32_t widestSpan_ = 0;
  uint32_t mostTaps_ = 1;
};

// The horizontal pass converts and transposes only the source columns that
// some output of the band reads: `columns` lists them in increasing order,
// and `places` names each tap of the plan by its column's place in that list.
// `marks` is scratch, one entry per column from the lowest read to the
// highest. All three are emptied, not released.
void PlanColumnPlaces(const AxisPlan& plan, std::vector<int32_t>& columns,
                      std::vector<int32_t>& places, std::vector<int32_t>& marks);

struct Chunk {
  uint32_t firstOutput;  // output columns [firstOutput, endOutput) of the band
  uint32_t endOutput;
  int64_t firstPlace;
  int64_t lastPlace;  // below firstPlace when no output reads a column
  bool wide;          // a single output whose window exceeds a chunk's places
};

// Splits the output columns of a band into runs whose places fit the
// transposition buffer of `chunkColumns` columns. `chunks` is emptied, not
// released.
void PlanChunks(const AxisPlan& plan, const std::vector<int32_t>& places, int64_t chunkColumns,
                std::vector<Chunk>& chunks);

}  // namespace bmpscale::engine
