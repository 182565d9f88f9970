// How the visited taps of one output value turn into its bytes, decided from
// the weights alone (never from pixel values), so that the engine can decide it
// once per output coordinate.
#pragma once

#include <cmath>
#include <cstdint>

#include "resample/tap_families.h"

namespace bmpscale::taps {

enum class Output : uint8_t {
  kBlack,        // (0, 0, 0)
  kCopy,         // one pixel unchanged
  kInterpolate,  // InterpolatedByte(sum)
  kNormalise,    // ClampedByte(sum x inverse)
};

struct Resolution {
  Output output;
  float inverse;  // for kNormalise: 1 / total in single precision
};

// `copied` is true when the visit ended in a Copy(); `anyTap` when at least one
// tap on the line was reported.
inline Resolution Resolve(Combine combine, bool copied, bool anyTap, float total) {
  if (copied) return {Output::kCopy, 0.0f};
  if (combine == Combine::kInterpolate) return {Output::kInterpolate, 0.0f};
  const float inverse = 1.0f / total;
  if (std::isfinite(inverse)) return {Output::kNormalise, inverse};
  // A total too small (or not a number) to normalise by.
  if (combine == Combine::kNormaliseOrNearest && anyTap) return {Output::kCopy, 0.0f};
  return {Output::kBlack, 0.0f};
}

}  // namespace bmpscale::taps
