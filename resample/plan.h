// SPDX-License-Identifier: MIT
// Plans: pure values computed from the sizes and the kernel alone. An axis
// plan lists the taps of every output coordinate of one axis, with the facts
// the passes use about them (copies, black outputs, sums that stay bytes);
// the column places and chunks of the horizontal pass say which source columns a
// band reads and how they are grouped for transposition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <bmpscale/resample.h>

#include "resample/pass_loops.h"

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
// no sum. The plan's storage is emptied, not released, and grows as needed:
// a range planned before fits the storage it left behind. Returns false for
// other kernels; throws std::bad_alloc when the storage cannot grow.
bool BuildAxisPlan(KernelType kernel, uint32_t sourceLength, uint32_t destinationLength,
                   uint32_t first, uint32_t end, Axis axis, AxisPlan* plan);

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
