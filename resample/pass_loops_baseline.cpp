// SPDX-License-Identifier: MIT
// The pass loops for any x86-64 (or other) processor.
#include "resample/pass_loops.h"

#define BMPSCALE_LOOPS_NAMESPACE baseline
#define BMPSCALE_VECTOR_BYTES 16
#include "resample/pass_loops_vertical.h"  // with the horizontal pass and the primitives

namespace bmpscale::engine {
const PassLoops& BaselineLoops() { return baseline::kLoops; }
bool BaselineSupported() { return true; }
}  // namespace bmpscale::engine
