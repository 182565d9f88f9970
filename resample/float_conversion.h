// Float-to-integer conversions shared by every sampler and the engine.
#pragma once

#include <cstdint>

namespace bmpscale {

// Truncation toward zero to int32. Values outside the int32 range and NaN give
// INT32_MIN, as the x86 conversion instructions do, so that the scalar and the
// vector code paths agree on every input.
inline int32_t TruncToInt32(float value) {
  if (value >= -2147483648.0f && value < 2147483648.0f) return static_cast<int32_t>(value);
  return INT32_MIN;
}

// A normalised channel value to a byte: truncate, then clamp to 0..255.
inline uint8_t ClampedByte(float value) {
  const int32_t truncated = TruncToInt32(value);
  if (truncated < 0) return 0;
  if (truncated > 255) return 255;
  return static_cast<uint8_t>(truncated);
}

// An interpolated channel value to a byte: truncate and keep the low 8 bits.
// Interpolation between bytes never leaves 0..255, so no clamp is applied.
inline uint8_t InterpolatedByte(float value) {
  return static_cast<uint8_t>(static_cast<uint32_t>(TruncToInt32(value)) & 0xFFu);
}

// Index clamped to a line of `length` pixels (length >= 1).
inline int64_t ClampIndex(int64_t index, uint32_t length) {
  if (index < 0) return 0;
  const int64_t last = static_cast<int64_t>(length) - 1;
  return index > last ? last : index;
}

}  // namespace bmpscale
