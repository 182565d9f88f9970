// SPDX-License-Identifier: MIT
// Rescaling a pixel buffer in two separable passes.
//
// The library reports every failure as a false result and never throws: the
// functions here and in <bmpscale/samplers.h> are noexcept, and one that
// returns false has written nothing to its output.
#pragma once

#include <cstdint>

#include <bmpscale/export.h>

namespace bmpscale {

// Kernel numbers 1 to 14: nearest, average, bilinear, bicubic,
// Mitchell-Netravali, Cardinal, B-Spline, Lanczos 1 to 5, Catrom, Gaussian.
using KernelType = uint8_t;

// 1: taps along a row (first pass); 2: taps along a column (second pass).
using SampleDirection = uint8_t;

inline constexpr SampleDirection kHorizontal = 1;
inline constexpr SampleDirection kVertical = 2;

// Resamples `source` (sourceWidth × sourceHeight pixels of three bytes) into
// `destination` (destinationWidth × destinationHeight pixels). Equal sizes copy.
// Returns false, leaving the destination untouched, for null buffers, zero
// sizes, kernel 0, kernels above 14 when the sizes differ, or when working
// memory cannot be had.
BMPSCALE_EXPORT bool ResampleImage(const uint8_t* source, uint32_t sourceWidth,
                                   uint32_t sourceHeight, uint8_t* destination,
                                   uint32_t destinationWidth, uint32_t destinationHeight,
                                   KernelType kernel) noexcept;

// The order in which a pixel buffer keeps its rows: bottom row first, as a
// bitmap file stores them and ResampleImage takes them, or top row first, as
// most image libraries and numpy arrays hold a picture.
enum class RowOrder : uint8_t {
  kBottomFirst,
  kTopFirst,
};

// A caller's way to stop a long call early. `stop(context)` is asked on the
// calling thread between strips of rows (every few milliseconds of work, so
// it must be cheap); true stops the call, which then returns false. A null
// `stop`, the default, never stops.
struct Cancellation {
  bool (*stop)(void* context) noexcept = nullptr;
  void* context = nullptr;
};

// ResampleImage for buffers that both keep their rows in `order`: the same
// picture gets the same pixels, whichever order its rows lie in, with no
// copy of either buffer. Returns false as ResampleImage does, and for an
// order other than the two.
BMPSCALE_EXPORT bool ResampleImageInOrder(const uint8_t* source, uint32_t sourceWidth,
                                          uint32_t sourceHeight, uint8_t* destination,
                                          uint32_t destinationWidth, uint32_t destinationHeight,
                                          KernelType kernel, RowOrder order) noexcept;
// The same, asking `cancel` between strips of rows. A call it stops returns
// false and may have written part of the destination.
BMPSCALE_EXPORT bool ResampleImageInOrder(const uint8_t* source, uint32_t sourceWidth,
                                          uint32_t sourceHeight, uint8_t* destination,
                                          uint32_t destinationWidth, uint32_t destinationHeight,
                                          KernelType kernel, RowOrder order,
                                          const Cancellation& cancel) noexcept;

// Computes one output pixel of one pass at position (x, y) of `pixels`.
// Returns false for kernels outside 1..14, a direction other than the two,
// or what the kernel's sampler refuses (see <bmpscale/samplers.h>).
BMPSCALE_EXPORT bool SamplePixel(const uint8_t* pixels, uint32_t width, uint32_t height,
                                 SampleDirection direction, float x, float y, KernelType kernel,
                                 float horizontalScale, float verticalScale, uint8_t* out) noexcept;

}  // namespace bmpscale
