/*
 * Resizes an image of 3 bytes per pixel in two passes, computing each output pixel with its own
 * SamplePixel call. The first pass brings every source row to the destination width in a temporary
 * image, and the second reads that image column-wise to reach the destination height. The order
 * matters, because the second pass takes its input size and its pixels from the first.
 */
#include "resample/per_pixel_resampler.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "resample/scale_factor.h"

namespace bmpscale {

bool ResampleImagePerPixel(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                           uint8_t* destination, uint32_t destinationWidth,
                           uint32_t destinationHeight, KernelType kernel) {
  if (source == nullptr || destination == nullptr || sourceWidth == 0 || sourceHeight == 0 ||
      destinationWidth == 0 || destinationHeight == 0 || kernel == 0)
    return false;
  const size_t destinationRowBytes = static_cast<size_t>(destinationWidth) * 3;
  // With equal sizes the bytes are copied whatever the kernel, so no filter is applied and no
  // temporary image is needed.
  if (sourceWidth == destinationWidth && sourceHeight == destinationHeight) {
    std::memcpy(destination, source, destinationRowBytes * destinationHeight);
    return true;
  }
  // The nothrow form gives null on failure, which becomes a false return and not an exception.
  std::unique_ptr<uint8_t[]> intermediate(new (std::nothrow)
                                              uint8_t[destinationRowBytes * sourceHeight]);
  if (!intermediate) return false;
  const float horizontalScale = ScaleFactor(sourceWidth, destinationWidth);
  const float verticalScale = ScaleFactor(sourceHeight, destinationHeight);
  for (uint32_t i = 0; i < sourceHeight; ++i) {
    for (uint32_t j = 0; j < destinationWidth; ++j) {
      // The first pixel refused ends the call with the destination still unwritten.
      if (!SamplePixel(source, sourceWidth, sourceHeight, kHorizontal,
                       SamplePosition(j, horizontalScale), static_cast<float>(i), kernel,
                       horizontalScale, verticalScale,
                       intermediate.get() + i * destinationRowBytes + static_cast<size_t>(j) * 3))
        return false;
    }
  }
  // The destination is written only once nothing can fail any more.
  for (uint32_t i = 0; i < destinationHeight; ++i) {
    for (uint32_t j = 0; j < destinationWidth; ++j) {
      SamplePixel(intermediate.get(), destinationWidth, sourceHeight, kVertical,
                  static_cast<float>(j), SamplePosition(i, verticalScale), kernel, horizontalScale,
                  verticalScale,
                  destination + i * destinationRowBytes + static_cast<size_t>(j) * 3);
    }
  }
  return true;
}

}  // namespace bmpscale
