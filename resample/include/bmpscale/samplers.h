// The per-pixel samplers of each kernel family and their weight functions.
//
// A horizontal sampler walks the row trunc(y) around position x; a vertical
// sampler walks the column trunc(x) around position y. Each writes the three
// bytes of one output pixel and returns true, or returns false without writing
// for a null buffer or output, a zero width or height, or a negative position.
#pragma once

#include <cstdint>

namespace bmpscale {

// Tent filter of half-width `scale` when reducing; linear interpolation with
// snapping bands around source pixels when enlarging.
bool SampleAverageHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                             float y, float scale, uint8_t* out);
bool SampleAverageVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                           float scale, uint8_t* out);

// Two-tap linear interpolation with taps clamped to the border.
bool SampleBilinearHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                              float y, uint8_t* out);
bool SampleBilinearVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                            float y, uint8_t* out);

// Mitchell-Netravali cubic with parameters B and C; negative values cut to 0.
float MitchellNetravaliWeight(float b, float c, float distance);
bool SampleCubicHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                           float b, float c, uint8_t* out);
bool SampleCubicVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                         float b, float c, uint8_t* out);

// Lanczos windowed sinc of the given radius, in source pixels.
float LanczosWeight(float radius, float distance);
bool SampleLanczosHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                             float y, float radius, uint8_t* out);
bool SampleLanczosVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                           float radius, uint8_t* out);

// Gaussian of variance 0.1 measured in units of `scale`.
float GaussianWeight(float distance, float scale);
bool SampleGaussianHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                              float y, float scale, uint8_t* out);
bool SampleGaussianVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                            float y, float scale, uint8_t* out);

}  // namespace bmpscale
