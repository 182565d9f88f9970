// SPDX-License-Identifier: MIT
// The fourteen kernels, defined once: the taps each family visits along one
// line, the kernel number table, how visited taps finalise into bytes, and
// the positions and conversions they are built from. Both appliers, the
// per-pixel samplers (per_pixel.cpp) and the engine (plan.cpp),
// drive the same Visit() and Finalise(), so they produce the same bytes.
//
// Reading order: conversions and line helpers, positions, the families, the
// finalising step, the kernel numbers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>
#include <bmpscale/samplers.h>

namespace bmpscale {

// ---------------------------------------------------------------------------
// Float to integer and byte conversions
//
// These three are `static`: every translation unit gets its own internal
// copy, compiled with its own instruction set. The vector loops are built once
// per instruction set and use the same functions for their scalar tails; with
// external (inline) linkage the linker would keep one copy for the whole
// program, possibly a wider unit's, and run it on processors without its
// instruction set.
// They use no standard-library templates for the same reason.

// Truncation toward zero to int32. Values outside the int32 range and NaN give
// INT32_MIN, as the x86 conversion instructions do, so that the scalar and the
// vector code paths agree on every input.
static inline int32_t TruncToInt32(float value) {
  if (value >= -2147483648.0f && value < 2147483648.0f) return static_cast<int32_t>(value);
  return INT32_MIN;
}

// A normalised channel value to a byte: truncate, then clamp to 0..255.
static inline uint8_t ClampedByte(float value) {
  const int32_t truncated = TruncToInt32(value);
  if (truncated < 0) return 0;
  if (truncated > 255) return 255;
  return static_cast<uint8_t>(truncated);
}

// An interpolated channel value to a byte: truncate and keep the low 8 bits.
// Interpolation between bytes never leaves 0..255, so no clamp is applied.
static inline uint8_t InterpolatedByte(float value) {
  return static_cast<uint8_t>(static_cast<uint32_t>(TruncToInt32(value)) & 0xFFu);
}

// ---------------------------------------------------------------------------
// Positions

// The distance in source pixels between neighbouring output samples, with
// corner-to-corner mapping: the first and last samples of both axes coincide.
inline float ScaleFactor(uint32_t sourceLength, uint32_t destinationLength) {
  if (destinationLength == 1) return 1.0f;
  return (static_cast<float>(sourceLength) - 1.0f) / static_cast<float>(destinationLength - 1);
}

// Position of output sample `index` along an axis.
inline float SamplePosition(uint32_t index, float scale) {
  return static_cast<float>(index) * scale;
}

namespace taps {

// ---------------------------------------------------------------------------
// Lines
//
// A line is the row (horizontal pass) or column (vertical pass) a sample walks;
// `position` is the sample position along it and `length` its pixel count.

// Index clamped to a line of `length` pixels (length >= 1).
inline int64_t ClampIndex(int64_t index, uint32_t length) {
  if (index < 0) return 0;
  const int64_t last = static_cast<int64_t>(length) - 1;
  return index > last ? last : index;
}

// The pixel a sample selects when it must fall back to one pixel.
inline int64_t NearestIndex(float position, uint32_t length) {
  return ClampIndex(TruncToInt32(position + 0.5f), length);
}

// Clips the window [first, last] to the line.
struct Span {
  int64_t first;
  int64_t last;
};
inline Span ClipToLine(int64_t first, int64_t last, uint32_t length) {
  return {std::max<int64_t>(first, 0), std::min<int64_t>(last, static_cast<int64_t>(length) - 1)};
}

inline float TapDistance(float position, int64_t index) {
  return std::fabs(position - static_cast<float>(index));
}

// ---------------------------------------------------------------------------
// The families
//
// Visit() reports, in visiting order, every tap that lies on the line:
//   sink.Tap(index, weight)  - one tap and its weight;
//   sink.Copy(index)         - the output is that pixel unchanged, and any tap
//                              reported before is void.
// Taps outside the line are never reported: they would add nothing. How the
// reported taps combine into bytes is the family's kCombine.

enum class Combine : uint8_t {
  kCopy,                // exactly one Copy() per visit
  kInterpolate,         // sum of byte x weight, truncated; no total, no clamp
  kNormalise,           // sum of byte x weight times 1/total, truncated and clamped;
                        // a total without a finite reciprocal gives black
  kNormaliseOrNearest,  // as kNormalise, but such a total with at least one tap
                        // on the line gives the nearest pixel of the line
};

// How a family's taps combine and how it treats the line it walks. The
// defaults are what most families share; a family names only what it does
// differently.
//   clampsFixedLine: the fixed coordinate (the row of a horizontal sample) is
//     clamped to the buffer by FixedLine(); otherwise it is truncated, and a
//     line outside the buffer gives black.
//   refusesNegativePositions: a sample at a negative position is refused.
template <Combine combine = Combine::kNormalise, bool clampsFixedLine = false,
          bool refusesNegativePositions = true>
struct TapFamily {
  static constexpr Combine kCombine = combine;
  static constexpr bool kClampsFixedLine = clampsFixedLine;
  static constexpr bool kRefusesNegativePositions = refusesNegativePositions;
};

// A family whose window widens with the axis scale (the source pixels per
// output pixel).
template <Combine combine = Combine::kNormalise>
struct ScaledTapFamily : TapFamily<combine> {
  explicit ScaledTapFamily(float axisScale) : scale(axisScale) {}
  float scale;
};

// Kernel 1. Accepts any position; out-of-line positions clamp to the border.
struct Nearest : TapFamily<Combine::kCopy, /*clampsFixedLine=*/true,
                           /*refusesNegativePositions=*/false> {
  // The fixed coordinate is rounded too.
  static int64_t FixedLine(float coordinate, uint32_t length) {
    return NearestIndex(coordinate, length);
  }

  template <class Sink>
  void Visit(float position, uint32_t length, Sink& sink) const {
    sink.Copy(NearestIndex(position, length));
  }
};

// Kernel 2. A tent of half-width `scale` when reducing; when enlarging, linear
// interpolation that snaps to a source pixel within 0.5 - scale of it.
struct Average : ScaledTapFamily<> {
  using ScaledTapFamily::ScaledTapFamily;

  template <class Sink>
  void Visit(float position, uint32_t length, Sink& sink) const {
    const int64_t centre = TruncToInt32(position);
    const int64_t n = TruncToInt32(scale + 1.0f);
    const Span span = ClipToLine(centre + 1 - n, centre + n, length);
    if (scale >= 1.0f) {
      for (int64_t t = span.first; t <= span.last; ++t) {
        const float d = TapDistance(position, t);
        sink.Tap(t, 1.0f - std::min(scale, d) / scale);
      }
      return;
    }
    // The first tap inside the snapping band wins outright.
    const float band = 0.5f - scale;
    for (int64_t t = span.first; t <= span.last; ++t) {
      if (TapDistance(position, t) < band) {
        sink.Copy(t);
        return;
      }
    }
    for (int64_t t = span.first; t <= span.last; ++t) sink.Tap(t, 1.0f - TapDistance(position, t));
  }
};

// Kernel 3. Two taps clamped to the border, interpolated without normalising.
struct Bilinear : TapFamily<Combine::kInterpolate, /*clampsFixedLine=*/true> {
  static int64_t FixedLine(float coordinate, uint32_t length) {
    return ClampIndex(TruncToInt32(coordinate), length);
  }

  template <class Sink>
  void Visit(float position, uint32_t length, Sink& sink) const {
    const int32_t base = TruncToInt32(position);
    const float fraction = position - static_cast<float>(base);
    sink.Tap(ClampIndex(base, length), 1.0f - fraction);
    sink.Tap(ClampIndex(static_cast<int64_t>(base) + 1, length), fraction);
  }
};

// Kernels 4-7 and 13. Window: two taps left of trunc(position), one right.
struct Cubic : TapFamily<> {
  Cubic(float bParameter, float cParameter) : b(bParameter), c(cParameter) {}
  float b;
  float c;

  template <class Sink>
  void Visit(float position, uint32_t length, Sink& sink) const {
    const int64_t base = TruncToInt32(position);
    const Span span = ClipToLine(base - 2, base + 1, length);
    for (int64_t t = span.first; t <= span.last; ++t)
      sink.Tap(t, MitchellNetravaliWeight(b, c, TapDistance(position, t)));
  }
};

// Kernels 8-12. Window: n taps left of trunc(position), n - 1 right.
struct Lanczos : TapFamily<> {
  explicit Lanczos(float windowRadius) : radius(windowRadius) {}
  float radius;

  template <class Sink>
  void Visit(float position, uint32_t length, Sink& sink) const {
    const int64_t n = TruncToInt32(radius);
    if (n <= 0) return;
    const int64_t base = TruncToInt32(position);
    const Span span = ClipToLine(base - n, base + n - 1, length);
    for (int64_t t = span.first; t <= span.last; ++t)
      sink.Tap(t, LanczosWeight(radius, TapDistance(position, t)));
  }
};

// Kernel 14. Window centred on trunc(position), half-width trunc(scale + 1).
struct Gaussian : ScaledTapFamily<Combine::kNormaliseOrNearest> {
  using ScaledTapFamily::ScaledTapFamily;

  template <class Sink>
  void Visit(float position, uint32_t length, Sink& sink) const {
    const int64_t r = TruncToInt32(scale + 1.0f);
    if (r < 0) return;
    const int64_t base = TruncToInt32(position);
    const Span span = ClipToLine(base - r, base + r, length);
    for (int64_t t = span.first; t <= span.last; ++t)
      sink.Tap(t, GaussianWeight(TapDistance(position, t), scale));
  }
};

// ---------------------------------------------------------------------------
// Finalising: how the visited taps of one output value turn into its bytes,
// decided from the weights alone (never from pixel values), so that the
// engine can decide it once per output coordinate.

enum class Output : uint8_t {
  kBlack,        // (0, 0, 0)
  kCopy,         // one pixel unchanged
  kInterpolate,  // InterpolatedByte(sum)
  kNormalise,    // ClampedByte(sum x inverse)
};

struct Finalisation {
  Output output;
  float inverse;  // for kNormalise: 1 / total in single precision
};

// `copied` is true when the visit ended in a Copy(); `anyTap` when at least one
// tap on the line was reported.
inline Finalisation Finalise(Combine combine, bool copied, bool anyTap, float total) {
  if (copied) return {Output::kCopy, 0.0f};
  if (combine == Combine::kInterpolate) return {Output::kInterpolate, 0.0f};
  const float inverse = 1.0f / total;
  if (std::isfinite(inverse)) return {Output::kNormalise, inverse};
  // A total too small (or not a number) to normalise by.
  if (combine == Combine::kNormaliseOrNearest && anyTap) return {Output::kCopy, 0.0f};
  return {Output::kBlack, 0.0f};
}

}  // namespace taps

// ---------------------------------------------------------------------------
// Kernel numbers and the family each one stands for (the table is in
// <bmpscale/kernels.h>)

// Calls visit(family) with the family of `kernel` for a pass along the axis
// whose scale factor is `axisScale`. Returns false for numbers outside the
// kernel table.
template <class Visitor>
bool WithKernelFamily(KernelType kernel, float axisScale, Visitor&& visit) {
  if (!IsKernel(kernel)) return false;
  const KernelInfo& info = KernelFor(kernel);
  switch (info.family) {
    case KernelFamily::kNearest:
      visit(taps::Nearest{});
      return true;
    case KernelFamily::kAverage:
      visit(taps::Average{axisScale});
      return true;
    case KernelFamily::kBilinear:
      visit(taps::Bilinear{});
      return true;
    case KernelFamily::kCubic:
      visit(taps::Cubic{info.b, info.c});
      return true;
    case KernelFamily::kLanczos:
      visit(taps::Lanczos{info.radius});
      return true;
    case KernelFamily::kGaussian:
      visit(taps::Gaussian{axisScale});
      return true;
  }
  return false;
}

}  // namespace bmpscale
