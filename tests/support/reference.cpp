// SPDX-License-Identifier: MIT
#include "tests/support/reference.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <bmpscale/samplers.h>

#include "resample/engine.h"
#include "resample/kernel_families.h"
#include "resample/rows.h"

namespace bmpscale {

// Resamples 24-bit pixel buffers in two separable passes, by two routes that tests can compare.
// The per-pixel route first resizes widths into an intermediate image, then resizes heights from
// it into the destination, calling SamplePixel for each pixel. The engine route wraps the same
// kind of buffers as a row source and sink and lets a RowResampler drive them with the caller's
// loops; Prepare must succeed before Run.
bool ResampleImagePerPixel(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                           uint8_t* destination, uint32_t destinationWidth,
                           uint32_t destinationHeight, KernelType kernel) {
  const size_t destinationRowBytes = static_cast<size_t>(destinationWidth) * 3;
  // A width times a height of up to 2^32 - 1 each may not fit a size_t.
  if (destinationRowBytes > SIZE_MAX / sourceHeight) throw std::bad_alloc();
  // Holds destinationWidth by sourceHeight pixels, rows unpadded: 4x2 to 8x6 needs 24 * 2 = 48
  // bytes.
  const std::unique_ptr<uint8_t[]> intermediate(new uint8_t[destinationRowBytes * sourceHeight]);
  const float horizontalScale = ScaleFactor(sourceWidth, destinationWidth);
  const float verticalScale = ScaleFactor(sourceHeight, destinationHeight);
  for (uint32_t i = 0; i < sourceHeight; ++i) {
    for (uint32_t j = 0; j < destinationWidth; ++j) {
      // Only the column is mapped through the scale; the row stays i because this pass keeps the
      // height.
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
      // The input is now the intermediate image, so its width is destinationWidth and j needs no
      // mapping.
      SamplePixel(intermediate.get(), destinationWidth, sourceHeight, kVertical,
                  static_cast<float>(j), SamplePosition(i, verticalScale), kernel, horizontalScale,
                  verticalScale,
                  destination + i * destinationRowBytes + static_cast<size_t>(j) * 3);
    }
  }
  return true;
}

namespace engine {

bool Resample(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
              uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
              KernelType kernel, const PassLoops& loops) {
  RowResampler resampler(sourceWidth, sourceHeight, destinationWidth, destinationHeight, kernel,
                         loops);
  // The sink is plain memory, so rows can be stored in any order.
  if (!resampler.Prepare(/*sinkTakesAnyOrder=*/true)) return false;
  MemoryRowSource in(source, sourceWidth);
  MemoryRowSink out(destination, destinationWidth);
  // Memory never stops a run.
  [[maybe_unused]] const bool ran = resampler.Run(in, out);
  // With NDEBUG the assert vanishes, leaving ran unread, hence maybe_unused.
  assert(ran);
  return true;
}

}  // namespace engine
}  // namespace bmpscale
