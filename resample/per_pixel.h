// SPDX-License-Identifier: MIT
// The per-pixel reference: the two passes as one SamplePixel call per output
// pixel, with a whole intermediate image. The engine reproduces its bytes; no
// product code calls it: it is the reference the engine is tested and fuzzed
// against. SamplePixel and the per-family samplers of
// <bmpscale/samplers.h> are defined beside it, in per_pixel.cpp.
#pragma once

#include <cstdint>

#include <bmpscale/resample.h>

namespace bmpscale {

// The two passes only, for what ResampleImage has already checked: non-null
// buffers, non-zero sizes that differ, kernel 1..14. Throws std::bad_alloc
// when the intermediate image cannot be had, before writing the destination.
bool ResampleImagePerPixel(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                           uint8_t* destination, uint32_t destinationWidth,
                           uint32_t destinationHeight, KernelType kernel);

}  // namespace bmpscale
