// SPDX-License-Identifier: MIT
// The pass loops built for AVX2; chosen at run time when the processor has it.
// Everything this unit defines is in its own namespace or internal, so no
// AVX2 code can stand in for a shared definition: .ci/isa-symbols checks it.
#include "resample/pass_loops.h"

#if defined(__x86_64__) && defined(BMPSCALE_HAVE_AVX2_BUILD)
#define BMPSCALE_LOOPS_NAMESPACE avx2
#define BMPSCALE_VECTOR_BYTES 32
#include "resample/pass_loops_row_slices.h"  // with both passes and the primitives

namespace bmpscale::engine {
namespace avx2 {
namespace {
constexpr PassLoops kLoopsWithRowSlices = WithRowSlices(kLoops);
}  // namespace
}  // namespace avx2
const PassLoops& Avx2Loops() { return avx2::kLoopsWithRowSlices; }
bool Avx2Supported() { return __builtin_cpu_supports("avx2"); }
}  // namespace bmpscale::engine
#else
namespace bmpscale::engine {
const PassLoops& Avx2Loops() { return BaselineLoops(); }
bool Avx2Supported() { return false; }
}  // namespace bmpscale::engine
#endif
