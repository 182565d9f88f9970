// SPDX-License-Identifier: MIT
// What the tests, fuzzers and benchmarks compare the product against, kept
// out of the shipped library: the per-pixel reference (the two passes as one
// SamplePixel call per output pixel, with a whole intermediate image) and
// the engine run over buffers with a chosen loop set.
#pragma once

#include <cstdint>

#include <bmpscale/resample.h>

#include "resample/pass_loops.h"

namespace bmpscale {

// The two passes only, for what ResampleImage has already checked: non-null
// buffers, non-zero sizes that differ, a kernel of the table. Throws
// std::bad_alloc when the intermediate image cannot be had, before writing
// the destination.
bool ResampleImagePerPixel(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                           uint8_t* destination, uint32_t destinationWidth,
                           uint32_t destinationHeight, KernelType kernel);

namespace engine {

// Resamples with `loops`, for sizes that differ and a kernel of the table.
// Returns false for other kernels. Throws std::bad_alloc when working memory
// cannot be had, always before the destination is written.
bool Resample(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
              uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
              KernelType kernel, const PassLoops& loops);

}  // namespace engine
}  // namespace bmpscale
