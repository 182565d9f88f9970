// The kernel families, each defined once as the taps it visits along one line.
//
// A line is the row (horizontal pass) or column (vertical pass) a sample walks;
// `position` is the sample position along it and `length` its pixel count.
// Visit() reports, in visiting order, every tap that lies on the line:
//   sink.Tap(index, weight)  - one tap and its weight;
//   sink.Copy(index)         - the output is that pixel unchanged, and any tap
//                              reported before is void.
// Taps outside the line are never reported: they would add nothing. How the
// reported taps combine into bytes is the family's kCombine.
//
// The per-pixel samplers apply these taps to one pixel; the whole-image engine
// records them once per output coordinate and applies them to every row. Both
// drive the same Visit(), so they produce the same bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <bmpscale/samplers.h>

#include "resample/float_conversion.h"

namespace bmpscale::taps {

enum class Combine : uint8_t {
  kCopy,                // exactly one Copy() per visit
  kInterpolate,         // sum of byte x weight, truncated; no total, no clamp
  kNormalise,           // sum of byte x weight times 1/total, truncated and clamped;
                        // a total without a finite reciprocal gives black
  kNormaliseOrNearest,  // as kNormalise, but such a total with at least one tap
                        // on the line gives the nearest pixel of the line
};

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

// Kernel 1. Accepts any position; out-of-line positions clamp to the border.
struct Nearest {
  static constexpr Combine kCombine = Combine::kCopy;
  static constexpr bool kRefusesNegativePositions = false;
  static constexpr bool kClampsFixedLine = true;
  // The fixed coordinate (the row of a horizontal sample) is rounded too.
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
struct Average {
  float scale;
  static constexpr Combine kCombine = Combine::kNormalise;
  static constexpr bool kRefusesNegativePositions = true;
  static constexpr bool kClampsFixedLine = false;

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
struct Bilinear {
  static constexpr Combine kCombine = Combine::kInterpolate;
  static constexpr bool kRefusesNegativePositions = true;
  static constexpr bool kClampsFixedLine = true;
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
struct Cubic {
  float b;
  float c;
  static constexpr Combine kCombine = Combine::kNormalise;
  static constexpr bool kRefusesNegativePositions = true;
  static constexpr bool kClampsFixedLine = false;

  template <class Sink>
  void Visit(float position, uint32_t length, Sink& sink) const {
    const int64_t base = TruncToInt32(position);
    const Span span = ClipToLine(base - 2, base + 1, length);
    for (int64_t t = span.first; t <= span.last; ++t)
      sink.Tap(t, MitchellNetravaliWeight(b, c, TapDistance(position, t)));
  }
};

// Kernels 8-12. Window: n taps left of trunc(position), n - 1 right.
struct Lanczos {
  float radius;
  static constexpr Combine kCombine = Combine::kNormalise;
  static constexpr bool kRefusesNegativePositions = true;
  static constexpr bool kClampsFixedLine = false;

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
struct Gaussian {
  float scale;
  static constexpr Combine kCombine = Combine::kNormaliseOrNearest;
  static constexpr bool kRefusesNegativePositions = true;
  static constexpr bool kClampsFixedLine = false;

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

}  // namespace bmpscale::taps
