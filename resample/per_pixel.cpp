// SPDX-License-Identifier: MIT
// Each family's taps applied to one output pixel, and the public samplers
// and SamplePixel built on that.
#include <cstddef>
#include <cstdint>

#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>
#include <bmpscale/samplers.h>

#include "resample/float_environment.h"
#include "resample/kernel_families.h"

namespace bmpscale {
namespace taps {
namespace {

// The line a sample walks, inside a pixel buffer: pixel i of the line is at
// byte offset i * stride from `first`.
struct Line {
  const uint8_t* first;
  // Bytes between neighbours on the line: 3 along a row, a whole row of width * 3 down a column.
  // Rows are taken as packed, without padding.
  size_t stride;
  uint32_t length;
  bool onBuffer;  // false when the fixed row or column lies outside the buffer
};

// The coordinate across the direction picks the line: y picks a row for a horizontal sample, x a
// column for a vertical one. In a buffer 4 wide and 3 high, a vertical sample at x = 2 gives first
// = pixels + 6, stride 12 and length 3, while a horizontal one at y = 1 gives pixels + 12, stride
// 3 and length 4.
template <class Family>
Line SelectLine(const uint8_t* pixels, uint32_t width, uint32_t height, SampleDirection direction,
                float x, float y) {
  const bool horizontal = direction == kHorizontal;
  const float fixedCoordinate = horizontal ? y : x;
  const uint32_t crossLength = horizontal ? height : width;
  int64_t fixed = 0;
  bool onBuffer = true;
  if constexpr (Family::kClampsFixedLine) {
    fixed = Family::FixedLine(fixedCoordinate, crossLength);
  } else {
    fixed = TruncToInt32(fixedCoordinate);
    onBuffer = fixed >= 0 && fixed < static_cast<int64_t>(crossLength);
    if (!onBuffer) fixed = 0;
  }
  // Widened before the multiplication, so that the row size is not computed in 32 bits.
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  if (horizontal) return {pixels + static_cast<size_t>(fixed) * rowBytes, 3, width, onBuffer};
  return {pixels + static_cast<size_t>(fixed) * 3, rowBytes, height, onBuffer};
}

// Accumulates taps in visiting order, in single precision.
struct PixelAccumulator {
  // Held by reference, so the line must outlive the accumulator.
  const Line& line;
  float total = 0.0f;
  float sum[3] = {0.0f, 0.0f, 0.0f};
  // Tells a sample without taps from one whose weights add up to zero; the total alone cannot.
  bool anyTap = false;
  // Stays null unless the family calls Copy, and then names the pixel to take over unchanged.
  const uint8_t* copied = nullptr;

  // The index is not checked here: the family's Visit has to deliver positions inside the line. A
  // tap of weight zero still counts for anyTap, as it does in TapRecorder in plan.cpp, although
  // that one does not store it.
  void Tap(int64_t index, float weight) {
    anyTap = true;
    const uint8_t* pixel = line.first + static_cast<size_t>(index) * line.stride;
    // TapRecorder adds up the same weights in the same order. Changing the order or the precision
    // on one side could make the two finalise differently.
    total = total + weight;
    for (int c = 0; c < 3; ++c) sum[c] = sum[c] + static_cast<float>(pixel[c]) * weight;
  }
  void Copy(int64_t index) { copied = line.first + static_cast<size_t>(index) * line.stride; }
};

// Samples one pixel in three stages: SelectLine picks the row or column, the family's Visit feeds
// its taps to the accumulator, and Finalise decides how the sums become bytes. Returns false, with
// `out` untouched, for arguments it refuses.
template <class Family>
bool SampleAlongLine(const Family& family, const uint8_t* pixels, uint32_t width, uint32_t height,
                     SampleDirection direction, float x, float y, uint8_t* out) noexcept {
  if (pixels == nullptr || width == 0 || height == 0 || out == nullptr) return false;
  if constexpr (Family::kRefusesNegativePositions) {
    // Both coordinates are tested, including the one that only picks the line. Negative zero is
    // not below zero and passes.
    if (x < 0.0f || y < 0.0f) return false;
  }
  const Line line = SelectLine<Family>(pixels, width, height, direction, x, y);
  if (!line.onBuffer) {
    // Every tap is off the buffer: nothing to weigh.
    out[0] = out[1] = out[2] = 0;
    // Black is a valid result here, so the caller gets true; false is kept for refused arguments.
    return true;
  }
  const float position = direction == kHorizontal ? x : y;
  PixelAccumulator accumulator{line};
  family.Visit(position, line.length, accumulator);
  const Finalisation finalisation = Finalise(Family::kCombine, accumulator.copied != nullptr,
                                             accumulator.anyTap, accumulator.total);
  switch (finalisation.output) {
    case Output::kBlack:
      out[0] = out[1] = out[2] = 0;
      break;
    case Output::kCopy: {
      // A copy may be decided by Finalise without the family having named a pixel. The nearest one
      // on the line is then taken, the same choice PlanAxis makes.
      const uint8_t* pixel =
          accumulator.copied != nullptr
              ? accumulator.copied
              : line.first + static_cast<size_t>(NearestIndex(position, line.length)) * line.stride;
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
      break;
    }
    case Output::kInterpolate:
      for (int c = 0; c < 3; ++c) out[c] = InterpolatedByte(accumulator.sum[c]);
      break;
    case Output::kNormalise:
      // Multiplies by the inverse instead of dividing by the total, as the pass loops do, since a
      // division could round differently. Bytes 100 and 130 with weights 0.5 and 1.0 sum to 180
      // over a total of 1.5, which gives about 120.
      for (int c = 0; c < 3; ++c) out[c] = ClampedByte(accumulator.sum[c] * finalisation.inverse);
      break;
  }
  return true;
}

}  // namespace
}  // namespace taps

using taps::SampleAlongLine;

// ---------------------------------------------------------------------------
// One family along one line

bool SampleAverageHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                             float y, float scale, uint8_t* out) noexcept {
  // Has to be a named object and the first statement: it lives until the function returns, so all
  // the arithmetic of the sample runs within its scope. An unnamed temporary would be gone at the
  // end of its own line.
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, scale, out);
  return SampleAlongLine(taps::Average{scale}, pixels, width, height, kHorizontal, x, y, out);
}
bool SampleAverageVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                           float scale, uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, scale, out);
  return SampleAlongLine(taps::Average{scale}, pixels, width, height, kVertical, x, y, out);
}

bool SampleBilinearHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                              float y, uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, out);
  return SampleAlongLine(taps::Bilinear{}, pixels, width, height, kHorizontal, x, y, out);
}
bool SampleBilinearVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                            float y, uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, out);
  return SampleAlongLine(taps::Bilinear{}, pixels, width, height, kVertical, x, y, out);
}

bool SampleCubicHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                           float b, float c, uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, b, c, out);
  // Both parameters are plain floats, so swapping them would still compile and silently change the
  // weights.
  return SampleAlongLine(taps::Cubic{b, c}, pixels, width, height, kHorizontal, x, y, out);
}
bool SampleCubicVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                         float b, float c, uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, b, c, out);
  return SampleAlongLine(taps::Cubic{b, c}, pixels, width, height, kVertical, x, y, out);
}

bool SampleLanczosHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                             float y, float radius, uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, radius,
                                                           out);
  // The radius comes straight from the caller, whereas SamplePixel leaves it to WithKernelFamily
  // to set up the family from the kernel number and the axis scale.
  return SampleAlongLine(taps::Lanczos{radius}, pixels, width, height, kHorizontal, x, y, out);
}
bool SampleLanczosVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                           float radius, uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, radius,
                                                           out);
  return SampleAlongLine(taps::Lanczos{radius}, pixels, width, height, kVertical, x, y, out);
}

bool SampleGaussianHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                              float y, float scale, uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, scale, out);
  return SampleAlongLine(taps::Gaussian{scale}, pixels, width, height, kHorizontal, x, y, out);
}
bool SampleGaussianVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                            float y, float scale, uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(pixels, width, height, x, y, scale, out);
  return SampleAlongLine(taps::Gaussian{scale}, pixels, width, height, kVertical, x, y, out);
}

// ---------------------------------------------------------------------------
// One output pixel of one pass, by kernel number

bool SamplePixel(const uint8_t* pixels, uint32_t width, uint32_t height, SampleDirection direction,
                 float x, float y, KernelType kernel, float horizontalScale, float verticalScale,
                 uint8_t* out) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(
      pixels, width, height, direction, x, y, kernel, horizontalScale, verticalScale, out);
  if (!IsKernel(kernel)) return false;
  // Nearest rounds both coordinates and ignores the direction.
  if (kernel == kKernelNearest)
    return taps::SampleAlongLine(taps::Nearest{}, pixels, width, height, kHorizontal, x, y, out);
  // SelectLine treats whatever is not horizontal as vertical, so other values have to be turned
  // away here.
  if (direction != kHorizontal && direction != kVertical) return false;
  // One pass resizes one axis, so the scale of the other axis has no effect on the result.
  const float axisScale = direction == kHorizontal ? horizontalScale : verticalScale;
  bool result = false;
  // The lambda is instantiated per family, which lets SampleAlongLine settle the family's traits
  // at compile time. The result leaves through the captured variable, which stays false if no
  // family is called.
  WithKernelFamily(kernel, axisScale, [&](const auto& family) {
    result = taps::SampleAlongLine(family, pixels, width, height, direction, x, y, out);
  });
  return result;
}

}  // namespace bmpscale
