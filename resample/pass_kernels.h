// Inner loops of the two passes, compiled once per instruction set. Every
// output value keeps its own single-precision sum, built in tap order as
// multiply then add; vectors only run independent outputs side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/axis_plan.h"

namespace bmpscale::engine {

// Source rows handled together by the horizontal pass: 8 rows x 3 channels
// make the 24 lanes of one transposed source column.
inline constexpr int kStripRows = 8;
inline constexpr int kStripLanes = kStripRows * 3;

// The arrays of an AxisPlan as plain pointers: the per-instruction-set code
// touches no standard-library templates.
struct PlanView {
  const CoordinateTaps* coordinates;
  const int32_t* indices;
  const float* weights;
};

struct HorizontalChunk {
  const float* transposed;  // [column - firstColumn][kStripLanes]
  int64_t firstColumn;
  uint32_t firstOutput;  // output columns [firstOutput, endOutput)
  uint32_t endOutput;
  float* const* outputRows;  // kStripRows rows of the intermediate, as floats
  int rowCount;
};

struct PassKernels {
  // Applies the plan to the source columns of a chunk for up to 8 rows.
  void (*horizontal)(const PlanView& plan, const HorizontalChunk& chunk);
  // One output row: `rows[k]` is the intermediate row of tap k, `values`
  // floats long; writes `values` bytes.
  void (*vertical)(const CoordinateTaps& taps, const float* weights, const float* const* rows,
                   size_t values, uint8_t* out);
};

enum class Target { kBaseline, kAvx2 };

const PassKernels& BaselineKernels();
const PassKernels& Avx2Kernels();
bool Avx2Supported();

}  // namespace bmpscale::engine
