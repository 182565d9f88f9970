// The distance in source pixels between neighbouring output samples.
#pragma once

#include <cstdint>

namespace bmpscale {

// Corner-to-corner mapping: the first and last samples of both axes coincide.
inline float ScaleFactor(uint32_t sourceLength, uint32_t destinationLength) {
  if (destinationLength == 1) return 1.0f;
  return (static_cast<float>(sourceLength) - 1.0f) / static_cast<float>(destinationLength - 1);
}

// Position of output sample `index` along an axis.
inline float SamplePosition(uint32_t index, float scale) {
  return static_cast<float>(index) * scale;
}

}  // namespace bmpscale
