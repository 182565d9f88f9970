// Rescaling a whole image: the checks and the copy path, then the engine.
#include <cstring>

#include <bmpscale/resample.h>

#include "resample/engine.h"
#include "resample/kernel_table.h"
#include "resample/per_pixel_resampler.h"

namespace bmpscale {

// Rescales a 3-byte-per-pixel image, trying the cheapest route first: equal sizes are copied, and
// only other sizes reach a resampler. That order matters for kernel numbers: 0 is always refused,
// while one beyond kLastKernel still succeeds when the sizes match.
bool ResampleImage(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                   uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
                   KernelType kernel) {
  if (source == nullptr || destination == nullptr || sourceWidth == 0 || sourceHeight == 0 ||
      destinationWidth == 0 || destinationHeight == 0 || kernel == 0)
    return false;
  if (sourceWidth == destinationWidth && sourceHeight == destinationHeight) {
    // Widening before multiplying keeps the byte count from wrapping at 32 bits.
    std::memcpy(destination, source, static_cast<size_t>(destinationWidth) * 3 * destinationHeight);
    return true;
  }
  if (kernel > kLastKernel) return false;
  // Source height and destination width are the dimensions of the intermediate image between the
  // passes.
  if (sourceHeight > engine::kLargestExactAxis || destinationWidth > engine::kLargestExactAxis)
    return ResampleImagePerPixel(source, sourceWidth, sourceHeight, destination, destinationWidth,
                                 destinationHeight, kernel);
  return engine::Resample(source, sourceWidth, sourceHeight, destination, destinationWidth,
                          destinationHeight, kernel, engine::BestKernels());
}

}  // namespace bmpscale
