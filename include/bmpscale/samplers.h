// SPDX-License-Identifier: MIT
// The per-pixel samplers of each kernel family and their weight functions.
//
// A horizontal sampler walks the row trunc(y) around position x; a vertical
// sampler walks the column trunc(x) around position y. Each writes the three
// bytes of one output pixel and returns true, or returns false without writing
// for a null buffer or output, a zero width or height, or a negative position.
//
// None of these functions throws or allocates: failure is a false result.
#pragma once

#include <cstdint>

#include <bmpscale/export.h>

namespace bmpscale {

// Tent filter of half-width `scale` when reducing; linear interpolation with
// snapping bands around source pixels when enlarging.
BMPSCALE_EXPORT bool SampleAverageHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height,
                                             float x, float y, float scale, uint8_t* out) noexcept;
BMPSCALE_EXPORT bool SampleAverageVertical(const uint8_t* pixels, uint32_t width, uint32_t height,
                                           float x, float y, float scale, uint8_t* out) noexcept;

// Two-tap linear interpolation with taps clamped to the border.
BMPSCALE_EXPORT bool SampleBilinearHorizontal(const uint8_t* pixels, uint32_t width,
                                              uint32_t height, float x, float y,
                                              uint8_t* out) noexcept;
BMPSCALE_EXPORT bool SampleBilinearVertical(const uint8_t* pixels, uint32_t width, uint32_t height,
                                            float x, float y, uint8_t* out) noexcept;

// Mitchell-Netravali cubic with parameters B and C; negative values cut to 0.
BMPSCALE_EXPORT float MitchellNetravaliWeight(float b, float c, float distance) noexcept;
BMPSCALE_EXPORT bool SampleCubicHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height,
                                           float x, float y, float b, float c,
                                           uint8_t* out) noexcept;
BMPSCALE_EXPORT bool SampleCubicVertical(const uint8_t* pixels, uint32_t width, uint32_t height,
                                         float x, float y, float b, float c, uint8_t* out) noexcept;

// Lanczos windowed sinc of the given radius, in source pixels.
BMPSCALE_EXPORT float LanczosWeight(float radius, float distance) noexcept;
BMPSCALE_EXPORT bool SampleLanczosHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height,
                                             float x, float y, float radius, uint8_t* out) noexcept;
BMPSCALE_EXPORT bool SampleLanczosVertical(const uint8_t* pixels, uint32_t width, uint32_t height,
                                           float x, float y, float radius, uint8_t* out) noexcept;

// Gaussian of variance 0.1 measured in units of `scale`.
BMPSCALE_EXPORT float GaussianWeight(float distance, float scale) noexcept;
BMPSCALE_EXPORT bool SampleGaussianHorizontal(const uint8_t* pixels, uint32_t width,
                                              uint32_t height, float x, float y, float scale,
                                              uint8_t* out) noexcept;
BMPSCALE_EXPORT bool SampleGaussianVertical(const uint8_t* pixels, uint32_t width, uint32_t height,
                                            float x, float y, float scale, uint8_t* out) noexcept;

}  // namespace bmpscale
