// The horizontal pass works on chunks of output columns whose source
// windows fit one transposition buffer; outputs whose own window is wider
// are computed straight from the source bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "resample/axis_plan.h"

namespace bmpscale::engine {

// Source columns transposed at a time: 2048 x 24 floats stay in L2.
inline constexpr int64_t kChunkColumns = 2048;

struct Chunk {
  uint32_t firstOutput;  // output columns [firstOutput, endOutput) of the band
  uint32_t endOutput;
  int64_t firstColumn;
  int64_t lastColumn;  // below firstColumn when no output reads a column
  bool wide;           // a single output whose window exceeds kChunkColumns
};

// Splits the output columns of a band into runs whose source windows fit the
// transposition buffer.
void PlanChunks(const AxisPlan& plan, std::vector<Chunk>& chunks);

// The horizontal pass of output `j` for `rowCount` rows when its window is
// wider than a chunk: straight from the source bytes, one lane at a time in
// the same order as the vector loops.
void HorizontalWide(const AxisPlan& plan, uint32_t j, const uint8_t* const* sourceRows,
                    float* const* outputRows, int rowCount);

}  // namespace bmpscale::engine
