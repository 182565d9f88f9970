// The per-pixel samplers: each applies its family's taps to one pixel.
#include <bmpscale/samplers.h>

#include "resample/line_sampler.h"

namespace bmpscale {

using taps::SampleAlongLine;

// Gives each kernel family a horizontal and a vertical entry point. Each builds a small family
// object from its shape parameters and passes it to SampleAlongLine, returning that call's result
// unchanged. The two functions of a pair differ only in the direction constant: horizontal samples
// walk along a row, vertical ones along a column. No state is kept between calls.
bool SampleAverageHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                             float y, float scale, uint8_t* out) {
  return SampleAlongLine(taps::Average{scale}, pixels, width, height, kHorizontal, x, y, out);
}
// Here `scale` belongs to the vertical axis; when the axes shrink by different amounts, the two
// passes need different values.
bool SampleAverageVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                           float scale, uint8_t* out) {
  return SampleAlongLine(taps::Average{scale}, pixels, width, height, kVertical, x, y, out);
}

// Takes no scale or shape parameter, so the taps depend on the position and the image size alone.
bool SampleBilinearHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                              float y, uint8_t* out) {
  return SampleAlongLine(taps::Bilinear{}, pixels, width, height, kHorizontal, x, y, out);
}
bool SampleBilinearVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                            float y, uint8_t* out) {
  return SampleAlongLine(taps::Bilinear{}, pixels, width, height, kVertical, x, y, out);
}

// `b` and `c` fill the family's fields by position, so swapping them would compile but select
// another curve.
bool SampleCubicHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                           float b, float c, uint8_t* out) {
  return SampleAlongLine(taps::Cubic{b, c}, pixels, width, height, kHorizontal, x, y, out);
}
bool SampleCubicVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                         float b, float c, uint8_t* out) {
  return SampleAlongLine(taps::Cubic{b, c}, pixels, width, height, kVertical, x, y, out);
}

// The caller chooses `radius`, and both passes should get the same one for a uniform filter.
bool SampleLanczosHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                             float y, float radius, uint8_t* out) {
  return SampleAlongLine(taps::Lanczos{radius}, pixels, width, height, kHorizontal, x, y, out);
}
bool SampleLanczosVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x, float y,
                           float radius, uint8_t* out) {
  return SampleAlongLine(taps::Lanczos{radius}, pixels, width, height, kVertical, x, y, out);
}

// Like the average pair, this takes the scale of the axis being sampled.
bool SampleGaussianHorizontal(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                              float y, float scale, uint8_t* out) {
  return SampleAlongLine(taps::Gaussian{scale}, pixels, width, height, kHorizontal, x, y, out);
}
bool SampleGaussianVertical(const uint8_t* pixels, uint32_t width, uint32_t height, float x,
                            float y, float scale, uint8_t* out) {
  return SampleAlongLine(taps::Gaussian{scale}, pixels, width, height, kVertical, x, y, out);
}

}  // namespace bmpscale
