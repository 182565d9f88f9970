// The two passes as one SamplePixel call per output pixel, with a whole
// intermediate image. The engine reproduces its bytes; it serves sizes the
// engine does not handle, and is the reference the engine is tested against.
#pragma once

#include <cstdint>

#include <bmpscale/resample.h>

namespace bmpscale {

bool ResampleImagePerPixel(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                           uint8_t* destination, uint32_t destinationWidth,
                           uint32_t destinationHeight, KernelType kernel);

}  // namespace bmpscale
