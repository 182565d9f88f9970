// SPDX-License-Identifier: MIT
// The pass loops for any x86-64 (or other) processor.
#include "resample/pass_loops.h"

#define BMPSCALE_LOOPS_NAMESPACE baseline
#define BMPSCALE_VECTOR_BYTES 16
#include "resample/pass_loops_row_slices.h"  // with both passes and the primitives

namespace bmpscale::engine {
namespace baseline {
namespace {
constexpr PassLoops kLoopsWithRowSlices = WithRowSlices(kLoops);
}  // namespace
}  // namespace baseline
const PassLoops& BaselineLoops() { return baseline::kLoopsWithRowSlices; }
bool BaselineSupported() { return true; }
}  // namespace bmpscale::engine
