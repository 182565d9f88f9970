// SPDX-License-Identifier: MIT
// The pass loops built for AVX-512 (F, BW and VL); chosen at run time when
// the processor has it. Everything this unit defines is in its own namespace
// or internal, so no AVX-512 code can stand in for a shared definition:
// .ci/isa-symbols checks it.
#include "resample/pass_loops.h"

#if defined(__x86_64__) && defined(BMPSCALE_HAVE_AVX512_BUILD)
#define BMPSCALE_LOOPS_NAMESPACE avx512
#define BMPSCALE_VECTOR_BYTES 64
#include "resample/pass_loops_vertical.h"  // with the horizontal pass and the primitives

namespace bmpscale::engine {
namespace avx512 {
namespace {
// The same loops, with the byte shuffles of VBMI.
constexpr PassLoops WithWideShuffle() {
  PassLoops loops = kLoops;
  loops.shuffle = WideShuffle();
  return loops;
}
constexpr PassLoops kLoopsVbmi = WithWideShuffle();
}  // namespace
}  // namespace avx512

const PassLoops& Avx512Loops() {
  static const bool vbmi = __builtin_cpu_supports("avx512vbmi");
  return vbmi ? avx512::kLoopsVbmi : avx512::kLoops;
}
const PassLoops& Avx512LoopsWithoutVbmi() { return avx512::kLoops; }
bool Avx512Supported() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}
}  // namespace bmpscale::engine
#else
namespace bmpscale::engine {
const PassLoops& Avx512Loops() { return BaselineLoops(); }
const PassLoops& Avx512LoopsWithoutVbmi() { return BaselineLoops(); }
bool Avx512Supported() { return false; }
}  // namespace bmpscale::engine
#endif
