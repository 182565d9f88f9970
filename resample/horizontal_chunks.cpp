/*
 * Groups output columns by the source columns their taps read, and computes directly any single
 * column whose window is too wide to group. PlanChunks extends one current chunk from left to
 * right and emits it once the next output would stretch its window past kChunkColumns. A chunk
 * flagged wide holds exactly one output, the `j` that HorizontalWide takes. Both rely on the same
 * AxisPlan.
 */
#include "resample/horizontal_chunks.h"

#include <algorithm>

#include "resample/float_conversion.h"

namespace bmpscale::engine {

void PlanChunks(const AxisPlan& plan, std::vector<Chunk>& chunks) {
  chunks.clear();
  const uint32_t outputs = static_cast<uint32_t>(plan.coordinates.size());
  // A last column below the first marks an empty window, so the first output with taps sets the
  // window instead of merging with column 0.
  Chunk current{0, 0, 0, -1, false};
  for (uint32_t j = 0; j < outputs; ++j) {
    const CoordinateTaps& taps = plan.coordinates[j];
    // An output without taps joins the current chunk and leaves its window as it was.
    if (taps.count == 0) {
      current.endOutput = j + 1;
      continue;
    }
    const bool empty = current.lastColumn < current.firstColumn;
    const int64_t low = empty ? taps.lowest : std::min(current.firstColumn, taps.lowest);
    const int64_t high = empty ? taps.highest : std::max(current.lastColumn, taps.highest);
    // Window 0..2000 joined with taps 1990..2047 spans 2048 columns and fits; a highest tap of
    // 2048 would close the chunk.
    if (high - low + 1 <= kChunkColumns) {
      current = {current.firstOutput, j + 1, low, high, false};
      continue;
    }
    if (current.endOutput > current.firstOutput) chunks.push_back(current);
    if (taps.highest - taps.lowest + 1 > kChunkColumns) {
      chunks.push_back({j, j + 1, taps.lowest, taps.highest, true});
      current = {j + 1, j + 1, 0, -1, false};
    } else {
      current = {j, j + 1, taps.lowest, taps.highest, false};
    }
  }
  if (current.endOutput > current.firstOutput) chunks.push_back(current);
}

void HorizontalWide(const AxisPlan& plan, uint32_t j, const uint8_t* const* sourceRows,
                    float* const* outputRows, int rowCount) {
  const CoordinateTaps& taps = plan.coordinates[j];
  const int32_t* indices = plan.indices.data() + taps.offset;
  const float* weights = plan.weights.data() + taps.offset;
  for (int r = 0; r < rowCount; ++r) {
    for (int c = 0; c < 3; ++c) {
      float value = 0.0f;
      if (taps.output == taps::Output::kCopy) {
        value = sourceRows[r][static_cast<size_t>(indices[0]) * 3 + c];
      } else if (taps.output != taps::Output::kBlack) {
        float sum = 0.0f;
        for (uint32_t k = 0; k < taps.count; ++k)
          sum = sum + static_cast<float>(sourceRows[r][static_cast<size_t>(indices[k]) * 3 + c]) *
                          weights[k];
        value = taps.output == taps::Output::kNormalise ? ClampedByte(sum * taps.inverse)
                                                        : InterpolatedByte(sum);
      }
      outputRows[r][static_cast<size_t>(j) * 3 + c] = value;
    }
  }
}

}  // namespace bmpscale::engine
