// SPDX-License-Identifier: MIT
// Weight functions of the cubic, Lanczos and Gaussian kernels. Every step's
// precision and order is fixed: output bytes depend on the last bit.
#include <cmath>

#include <bmpscale/samplers.h>

#include "resample/float_environment.h"

namespace bmpscale {

float MitchellNetravaliWeight(float b, float c, float distance) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(b, c, distance);
  const float d2 = distance * distance;
  const float d3 = d2 * distance;
  const double B = b;
  const double C = c;
  float weight = 0.0f;
  if (distance < 1.0f) {
    // Coefficients in double, each term rounded to float, summed in float.
    const float t3 = static_cast<float>(((12.0 - 9.0 * B) - 6.0 * C) * static_cast<double>(d3));
    const float t2 = static_cast<float>(((12.0 * B - 18.0) + 6.0 * C) * static_cast<double>(d2));
    const float t0 = static_cast<float>(6.0 - 2.0 * B);
    weight = ((t3 + t2) + t0) * 0.16666667f;
  } else if (distance < 2.0f) {
    const float t3 = static_cast<float>(((-B) - 6.0 * C) * static_cast<double>(d3));
    const float t2 = static_cast<float>((30.0 * C + 6.0 * B) * static_cast<double>(d2));
    const float t1 = static_cast<float>((-12.0 * B - 48.0 * C) * static_cast<double>(distance));
    const float t0 = static_cast<float>(24.0 * C + 8.0 * B);
    weight = (((t3 + t2) + t1) + t0) * 0.16666667f;
  }
  // The negative lobes are cut: the filter only averages. Written so that a
  // NaN (from NaN or huge B or C) is cut as well.
  return internal::DefaultFloatEnvironment::Computed(!(weight >= 0.0f) ? 0.0f : weight);
}

namespace {
// pi rounded to single precision (0x40490FDB).
constexpr float kPi = 3.14159274101257324f;
}  // namespace

float LanczosWeight(float radius, float distance) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(radius, distance);
  if (std::isnan(radius) || std::isnan(distance) || distance > radius) return 0.0f;
  float sinc = 1.0f;
  if (distance != 0.0f) {
    const float p = distance * kPi;
    sinc = std::sin(p) / p;
  }
  const float q = distance / radius;
  float window = 1.0f;
  if (q != 0.0f) {
    const float p = q * kPi;
    window = std::sin(p) / p;
  }
  return internal::DefaultFloatEnvironment::Computed(window * sinc);
}

namespace {
struct GaussianParameters {
  float sigma;
  float normaliser;
};

const GaussianParameters& GaussianConstants() {
  // Computed once; the function-local static makes the first call thread safe.
  static const GaussianParameters constants = [] {
    const float sigma = std::sqrt(0.1f);
    // 2 pi formed in single precision, then widened.
    const double twoPi = static_cast<double>(6.2831855f);
    const float normaliser =
        static_cast<float>(1.0 / (std::sqrt(twoPi) * static_cast<double>(sigma)));
    return GaussianParameters{sigma, normaliser};
  }();
  return constants;
}
}  // namespace

float GaussianWeight(float distance, float scale) noexcept {
  const internal::DefaultFloatEnvironment floatEnvironment(distance, scale);
  const GaussianParameters& constants = GaussianConstants();
  const float t = distance / scale;
  const float u = (t * t) * -1.0f;
  // Twice the variance, 0.2 in single precision, widened to double.
  const double exponent = static_cast<double>(u) / static_cast<double>(0.2f);
  const double g = std::exp(exponent);
  return internal::DefaultFloatEnvironment::Computed(
      static_cast<float>(g * static_cast<double>(constants.normaliser)));
}

}  // namespace bmpscale
