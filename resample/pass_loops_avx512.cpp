// SPDX-License-Identifier: MIT
// The pass loops built for AVX-512 (F, BW and VL); chosen at run time when
// the processor has it. Everything this unit defines is in its own namespace
// or internal, so no AVX-512 code can stand in for a shared definition:
// .ci/isa-symbols checks it.
#include "resample/pass_loops.h"

#if defined(__x86_64__) && defined(BMPSCALE_HAVE_AVX512_BUILD)
#define BMPSCALE_LOOPS_NAMESPACE avx512
#define BMPSCALE_VECTOR_BYTES 64
#include "resample/pass_loops_rows.h"  // with both passes and the primitives

namespace bmpscale::engine {
namespace avx512 {
namespace {
// The same loops, with the byte shuffles of VBMI and the pass along rows
// they allow.
constexpr PassLoops WithWideShuffle() {
  PassLoops loops = kLoops;
  loops.shuffle = WideShuffle();
  if (kAlongRows) loops.horizontalRows = &HorizontalRows;
  return loops;
}
constexpr PassLoops kLoopsVbmi = WithWideShuffle();
}  // namespace
}  // namespace avx512

const PassLoops& Avx512Loops() { return avx512::kLoops; }
bool Avx512Supported() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}
const PassLoops& Avx512VbmiLoops() { return avx512::kLoopsVbmi; }
bool Avx512VbmiSupported() { return Avx512Supported() && __builtin_cpu_supports("avx512vbmi"); }
}  // namespace bmpscale::engine
#else
namespace bmpscale::engine {
const PassLoops& Avx512Loops() { return BaselineLoops(); }
bool Avx512Supported() { return false; }
const PassLoops& Avx512VbmiLoops() { return BaselineLoops(); }
bool Avx512VbmiSupported() { return false; }
}  // namespace bmpscale::engine
#endif
