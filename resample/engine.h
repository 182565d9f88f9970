// The whole-image engine: taps planned once per output coordinate and applied
// to every row; intermediate rows computed as the vertical pass needs them.
#pragma once

#include <cstdint>

#include <bmpscale/resample.h>

#include "resample/pass_kernels.h"

namespace bmpscale::engine {

// Largest axis for which output index j is exactly its own fixed coordinate
// (float(j) + 0.5 still exact); beyond it ResampleImage uses the per-pixel path.
inline constexpr uint32_t kLargestExactAxis = 1u << 23;

// Resamples with the loops of `kernels`, for sizes that differ, kernel 1..14,
// source height and destination width up to kLargestExactAxis. Returns false
// when working memory cannot be had; the destination is then untouched.
bool Resample(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
              uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
              KernelType kernel, const PassKernels& kernels);

// The loops for this processor: AVX2 where available.
const PassKernels& BestKernels();

}  // namespace bmpscale::engine
