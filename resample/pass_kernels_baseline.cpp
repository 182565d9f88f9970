// The pass loops for any x86-64 (or other) processor.
#include "resample/pass_kernels.h"

#define BMPSCALE_KERNEL_NAMESPACE baseline
#define BMPSCALE_VECTOR_BYTES 16
#include "resample/pass_kernels.inc"

namespace bmpscale::engine {
const PassKernels& BaselineKernels() { return baseline::kKernels; }
}  // namespace bmpscale::engine
