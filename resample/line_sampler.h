// Applies a family's taps to one output pixel: the per-pixel sampler.
#pragma once

#include <cstddef>
#include <cstdint>

#include <bmpscale/resample.h>

#include "resample/float_conversion.h"
#include "resample/tap_families.h"
#include "resample/tap_resolution.h"

namespace bmpscale::taps {

// The line a sample walks, inside a pixel buffer: pixel i of the line is at
// byte offset i * stride from `first`.
struct Line {
  // Points into the caller's buffer, which the line does not own.
  const uint8_t* first;
  size_t stride;
  uint32_t length;
  bool onBuffer;  // false when the fixed row or column lies outside the buffer
};

// Turns the direction into a start pointer and stride, so the sampling code needs no separate row
// and column versions. With width 4, row 2 starts at byte 24 and steps by 3; column 2 starts at
// byte 6 and steps by 12.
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
    // Keeps the start pointer inside the buffer even though the caller reads no pixel of such a
    // line.
    if (!onBuffer) fixed = 0;
  }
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
  bool anyTap = false;
  // Non-null once Copy() was reported, which makes the sums and total irrelevant.
  const uint8_t* copied = nullptr;

  void Tap(int64_t index, float weight) {
    anyTap = true;
    const uint8_t* pixel = line.first + static_cast<size_t>(index) * line.stride;
    // Multiply then add in visiting order; regrouping the operations could change the rounding and
    // so the byte.
    total = total + weight;
    for (int c = 0; c < 3; ++c) sum[c] = sum[c] + static_cast<float>(pixel[c]) * weight;
  }
  void Copy(int64_t index) { copied = line.first + static_cast<size_t>(index) * line.stride; }
};

template <class Family>
bool SampleAlongLine(const Family& family, const uint8_t* pixels, uint32_t width, uint32_t height,
                     SampleDirection direction, float x, float y, uint8_t* out) {
  if (pixels == nullptr || width == 0 || height == 0 || out == nullptr) return false;
  // Tests both coordinates, the fixed one included. Families that opt out let negative positions
  // through to their own clamping.
  if constexpr (Family::kRefusesNegativePositions) {
    if (x < 0.0f || y < 0.0f) return false;
  }
  const Line line = SelectLine<Family>(pixels, width, height, direction, x, y);
  // Still a success: the pixel is written black and the result is true, unlike the refusals above,
  // which leave `out` alone.
  if (!line.onBuffer) {
    // Every tap is off the buffer: nothing to weigh.
    out[0] = out[1] = out[2] = 0;
    return true;
  }
  const float position = direction == kHorizontal ? x : y;
  PixelAccumulator accumulator{line};
  family.Visit(position, line.length, accumulator);
  const Resolution resolution = Resolve(Family::kCombine, accumulator.copied != nullptr,
                                        accumulator.anyTap, accumulator.total);
  switch (resolution.output) {
    case Output::kBlack:
      out[0] = out[1] = out[2] = 0;
      break;
    case Output::kCopy: {
      // Without a reported Copy() the pixel nearest the position is used: 2.6 selects index 3, or
      // the last pixel on a shorter line.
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
      // A sum of 520 with inverse 0.5 gives 260, which clamps to 255; negative results clamp to 0.
      for (int c = 0; c < 3; ++c) out[c] = ClampedByte(accumulator.sum[c] * resolution.inverse);
      break;
  }
  return true;
}

}  // namespace bmpscale::taps
