// The pass loops built for AVX2; chosen at run time when the processor has it.
#include "resample/pass_kernels.h"

#if defined(__x86_64__) && defined(BMPSCALE_HAVE_AVX2_BUILD)
#define BMPSCALE_KERNEL_NAMESPACE avx2
#define BMPSCALE_VECTOR_BYTES 32
#include "resample/pass_kernels.inc"

namespace bmpscale::engine {
const PassKernels& Avx2Kernels() { return avx2::kKernels; }
bool Avx2Supported() { return __builtin_cpu_supports("avx2"); }
}  // namespace bmpscale::engine
#else
namespace bmpscale::engine {
const PassKernels& Avx2Kernels() { return BaselineKernels(); }
bool Avx2Supported() { return false; }
}  // namespace bmpscale::engine
#endif
