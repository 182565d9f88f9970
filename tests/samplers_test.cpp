// SPDX-License-Identifier: MIT
// The per-pixel samplers on small rows whose outputs were worked out by hand.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>
#include <bmpscale/samplers.h>

namespace bmpscale {
namespace {

using Pixel = std::array<uint8_t, 3>;
constexpr float kThird = 0.333333343267440796f;

// One row of 20 pixels: pixel k = (10k, 255 - 10k, 37k mod 256).
std::vector<uint8_t> GradientRow() {
  std::vector<uint8_t> row;
  for (int k = 0; k < 20; ++k) {
    row.push_back(static_cast<uint8_t>(10 * k));
    row.push_back(static_cast<uint8_t>(255 - 10 * k));
    row.push_back(static_cast<uint8_t>(37 * k % 256));
  }
  return row;
}

std::vector<uint8_t> UniformRow(uint32_t width, uint8_t value) {
  return std::vector<uint8_t>(width * 3, value);
}

Pixel At(const std::vector<uint8_t>& row, int k) {
  return {row[k * 3], row[k * 3 + 1], row[k * 3 + 2]};
}

// Normalised sums whose weights should total 1 may land one below the exact
// value (truncation after a rounded reciprocal), never above it.
void ExpectPixelOrOneBelow(const Pixel& out, const Pixel& expected) {
  for (int c = 0; c < 3; ++c) {
    EXPECT_LE(out[c], expected[c]) << "channel " << c;
    EXPECT_GE(out[c] + 1, expected[c]) << "channel " << c;
  }
}

// A sampler reduced to (pixels, width, height, x, y, out).
using Sampler = std::function<bool(const uint8_t*, uint32_t, uint32_t, float, float, uint8_t*)>;

Sampler Average(float s) {
  return [s](auto p, auto w, auto h, float x, float y, uint8_t* o) {
    return SampleAverageHorizontal(p, w, h, x, y, s, o);
  };
}
Sampler Bilinear() { return SampleBilinearHorizontal; }
Sampler Cubic(float b, float c) {
  return [b, c](auto p, auto w, auto h, float x, float y, uint8_t* o) {
    return SampleCubicHorizontal(p, w, h, x, y, b, c, o);
  };
}
Sampler Lanczos(float r) {
  return [r](auto p, auto w, auto h, float x, float y, uint8_t* o) {
    return SampleLanczosHorizontal(p, w, h, x, y, r, o);
  };
}
Sampler Gaussian(float s) {
  return [s](auto p, auto w, auto h, float x, float y, uint8_t* o) {
    return SampleGaussianHorizontal(p, w, h, x, y, s, o);
  };
}

Pixel Sample(const Sampler& sampler, const std::vector<uint8_t>& row, float x, float y = 0.0f) {
  Pixel out{1, 2, 3};
  EXPECT_TRUE(sampler(row.data(), static_cast<uint32_t>(row.size() / 3), 1, x, y, out.data()));
  return out;
}

struct RowCase {
  std::string name;
  Sampler sampler;
  float x;
  Pixel expected;
};

TEST(Samplers, HandWorkedOutputsOnTheGradientRow) {
  const std::vector<uint8_t> row = GradientRow();
  const RowCase cases[] = {
      {"average s=0.25 snaps to pixel 3", Average(0.25f), 3.1f, At(row, 3)},
      {"average s=0.25 snaps to pixel 4", Average(0.25f), 3.8f, At(row, 4)},
      {"average s=0.25 midway", Average(0.25f), 3.5f, {35, 220, 129}},
      {"average s=0.6 interpolates", Average(0.6f), 2.25f, {22, 232, 83}},
      {"average s=2 tent", Average(2.0f), 10.0f, {100, 155, 114}},
      {"average s=1 whole position", Average(1.0f), 7.0f, At(row, 7)},
      {"bilinear whole position", Bilinear(), 6.0f, At(row, 6)},
      {"bilinear quarter", Bilinear(), 2.25f, {22, 232, 83}},
      {"bilinear past the end clamps", Bilinear(), 19.5f, At(row, 19)},
      {"Mitchell at 5 (sum just below 205)", Cubic(kThird, kThird), 5.0f, {50, 204, 185}},
      {"B-spline at the left border", Cubic(1, 0), 0.0f, {2, 253, 7}},
      {"bicubic half past the last pixel", Cubic(0, 1), 19.5f, At(row, 19)},
      {"bicubic beyond the row is black", Cubic(0, 1), 20.5f, {0, 0, 0}},
      {"Mitchell beyond the row is black", Cubic(kThird, kThird), 20.5f, {0, 0, 0}},
      {"Cardinal beyond the row is black", Cubic(0, 0.75f), 20.5f, {0, 0, 0}},
      {"Catrom beyond the row is black", Cubic(0, 0.5f), 20.5f, {0, 0, 0}},
      {"B-spline beyond the row keeps pixel 19", Cubic(1, 0), 20.5f, At(row, 19)},
  };
  for (const RowCase& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(Sample(t.sampler, row, t.x), t.expected);
  }
}

TEST(Samplers, CubicFamilyOnASinglePeak) {
  std::vector<uint8_t> row(20 * 3, 0);
  row[15] = 60, row[16] = 120, row[17] = 240;
  const std::pair<Sampler, Pixel> cases[] = {
      {Cubic(0, 1), {60, 120, 240}},    {Cubic(0, 0.75f), {60, 120, 240}},
      {Cubic(0, 0.5f), {60, 120, 240}}, {Cubic(kThird, kThird), {53, 106, 213}},
      {Cubic(1, 0), {40, 80, 160}},
  };
  for (const auto& [sampler, expected] : cases) EXPECT_EQ(Sample(sampler, row, 5.0f), expected);
}

TEST(Samplers, UniformColourNeverRisesAboveItself) {
  for (uint8_t v : {1, 100, 254, 255}) {
    const std::vector<uint8_t> row = UniformRow(20, v);
    const Sampler samplers[] = {Average(0.6f),  Average(3.0f),  Cubic(0, 1), Cubic(kThird, kThird),
                                Cubic(1, 0),    Lanczos(1),     Lanczos(3),  Lanczos(5),
                                Gaussian(1.0f), Gaussian(4.0f), Bilinear()};
    for (const Sampler& sampler : samplers)
      for (float x : {0.0f, 0.3f, 7.77f, 18.9f, 19.0f}) {
        const Pixel out = Sample(sampler, row, x);
        for (uint8_t b : out) {
          EXPECT_LE(b, v);
          EXPECT_GE(b, v - 1);
        }
      }
  }
  // The single-precision reciprocal can land just below: 255 becomes 254.
  EXPECT_EQ(Sample(Average(0.6f), UniformRow(20, 255), 19.7f), (Pixel{254, 254, 254}));
}

TEST(Samplers, OffBufferRowGivesBlackAndBadInputsWriteNothing) {
  const std::vector<uint8_t> row = GradientRow();
  const Sampler samplers[] = {Average(0.5f), Cubic(0, 1), Lanczos(2), Gaussian(0.5f)};
  for (const Sampler& sampler : samplers) {
    EXPECT_EQ(Sample(sampler, row, 3.0f, 1.0f), (Pixel{0, 0, 0}));  // row 1 of a 1-row buffer
    Pixel out{7, 7, 7};
    EXPECT_FALSE(sampler(nullptr, 20, 1, 1, 0, out.data()));
    EXPECT_FALSE(sampler(row.data(), 0, 1, 1, 0, out.data()));
    EXPECT_FALSE(sampler(row.data(), 20, 0, 1, 0, out.data()));
    EXPECT_FALSE(sampler(row.data(), 20, 1, -0.5f, 0, out.data()));
    EXPECT_FALSE(sampler(row.data(), 20, 1, 1, -0.5f, out.data()));
    EXPECT_FALSE(sampler(row.data(), 20, 1, 1, 0, nullptr));
    EXPECT_EQ(out, (Pixel{7, 7, 7}));
  }
  // Bilinear clamps the row instead of skipping it.
  EXPECT_EQ(Sample(Bilinear(), row, 2.0f, 5.0f), At(row, 2));
}

TEST(Samplers, VerticalVariantsWalkColumns) {
  // A 1-pixel-wide column holding the gradient row's pixels.
  const std::vector<uint8_t> column = GradientRow();
  Pixel out{};
  ASSERT_TRUE(SampleAverageVertical(column.data(), 1, 20, 0, 2.25f, 0.6f, out.data()));
  EXPECT_EQ(out, (Pixel{22, 232, 83}));
  ASSERT_TRUE(SampleBilinearVertical(column.data(), 1, 20, 0, 2.25f, out.data()));
  EXPECT_EQ(out, (Pixel{22, 232, 83}));
  ASSERT_TRUE(SampleCubicVertical(column.data(), 1, 20, 0, 5.0f, kThird, kThird, out.data()));
  EXPECT_EQ(out, (Pixel{50, 204, 185}));
  ASSERT_TRUE(SampleLanczosVertical(column.data(), 1, 20, 0, 4.0f, 3.0f, out.data()));
  EXPECT_LE(out[0], 40);
  EXPECT_GE(out[0], 39);
  ASSERT_TRUE(SampleGaussianVertical(column.data(), 1, 20, 0, 0.0f, 0.1f, out.data()));
  ExpectPixelOrOneBelow(out, At(column, 0));
  // Column 1 of a 1-pixel-wide buffer is off the buffer.
  ASSERT_TRUE(SampleLanczosVertical(column.data(), 1, 20, 1.0f, 4.0f, 3.0f, out.data()));
  EXPECT_EQ(out, (Pixel{0, 0, 0}));
}

TEST(Samplers, LanczosWindowAndBorders) {
  const std::vector<uint8_t> row = GradientRow();
  // Radius 1: the pixel at the truncated position, or one less per byte.
  for (float x : {2.0f, 2.4f, 2.9999998f, 11.6f}) {
    ExpectPixelOrOneBelow(Sample(Lanczos(1), row, x), At(row, static_cast<int>(x)));
  }
  // A hard edge between pixels 5 and 6: half a pixel before it the negative
  // lobe pulls the sum below 0, half a pixel after it the sum passes 255
  // (255 x 1.105 / 0.994); both are clamped.
  std::vector<uint8_t> edge;
  for (int k = 0; k < 12; ++k) edge.insert(edge.end(), 3, k < 6 ? 0 : 255);
  EXPECT_EQ(Sample(Lanczos(3), edge, 4.5f)[0], 0);
  EXPECT_EQ(Sample(Lanczos(3), edge, 6.5f)[0], 255);
  EXPECT_EQ(Sample(Lanczos(3), edge, 0.0f)[0], 0);     // window cut at the left border
  EXPECT_EQ(Sample(Lanczos(3), edge, 11.0f)[0], 255);  // ... and at the right one
  // A non-positive radius has an empty window.
  EXPECT_EQ(Sample(Lanczos(0.5f), row, 3.0f), (Pixel{0, 0, 0}));
}

TEST(Samplers, GaussianNarrowsWhenEnlarging) {
  const std::vector<uint8_t> spike = {0, 0, 0, 255, 255, 255, 0, 0, 0};
  EXPECT_EQ(Sample(Gaussian(1.0f), spike, 1.0f), (Pixel{251, 251, 251}));
  EXPECT_EQ(Sample(Gaussian(1.0f), spike, 0.0f), (Pixel{1, 1, 1}));
  // Scale 10 visits 23 taps: a far tap still pulls a dark row up a little.
  std::vector<uint8_t> wide(40 * 3, 0);
  wide[3 * 31] = wide[3 * 31 + 1] = wide[3 * 31 + 2] = 255;
  EXPECT_EQ(Sample(Gaussian(10.0f), wide, 20.0f)[0], 0);  // 255 x ~e^-6 / sum of weights < 1
  wide[3 * 26] = 255;
  EXPECT_GT(Sample(Gaussian(10.0f), wide, 20.0f)[0], 0);
}

TEST(Samplers, GaussianFallsBackToTheNearestPixel) {
  // 2 pixels enlarged to 11: scale 0.1. Positions 0.4 and 0.6 normalise
  // normally; 0.5 has a total too small to invert and takes pixel 1.
  const std::vector<uint8_t> pair = {10, 20, 30, 200, 150, 100};
  ExpectPixelOrOneBelow(Sample(Gaussian(0.1f), pair, 0.4f), (Pixel{10, 20, 30}));
  ExpectPixelOrOneBelow(Sample(Gaussian(0.1f), pair, 0.6f), (Pixel{200, 150, 100}));
  EXPECT_EQ(Sample(Gaussian(0.1f), pair, 0.5f), (Pixel{200, 150, 100}));
  // Scale 0 (a 1-pixel line): the weight is 0/0, the pixel is repeated.
  const std::vector<uint8_t> single = {9, 8, 7};
  EXPECT_EQ(Sample(Gaussian(0.0f), single, 0.0f), (Pixel{9, 8, 7}));
  // With no tap on the line the output stays black.
  EXPECT_EQ(Sample(Gaussian(0.1f), pair, 9.0f), (Pixel{0, 0, 0}));
}

TEST(SamplePixel, DispatchesByKernelAndDirection) {
  const std::vector<uint8_t> row = GradientRow();
  Pixel out{};
  // Nearest rounds half up and ignores the direction, even an invalid one.
  ASSERT_TRUE(SamplePixel(row.data(), 20, 1, 3, 4.5f, 0, 1, 1, 1, out.data()));
  EXPECT_EQ(out, At(row, 5));
  ASSERT_TRUE(SamplePixel(row.data(), 20, 1, 1, -3.0f, -2.0f, 1, 1, 1, out.data()));
  EXPECT_EQ(out, At(row, 0));
  for (KernelType kernel = 2; kernel <= bmpscale::kKernelCount; ++kernel) {
    SCOPED_TRACE(static_cast<int>(kernel));
    EXPECT_FALSE(SamplePixel(row.data(), 20, 1, 3, 4.0f, 0, kernel, 1, 1, out.data()));
    EXPECT_FALSE(SamplePixel(row.data(), 20, 1, 0, 4.0f, 0, kernel, 1, 1, out.data()));
    ASSERT_TRUE(SamplePixel(row.data(), 20, 1, kHorizontal, 4.0f, 0, kernel, 1, 1, out.data()));
  }
  for (int kernel : {0, 15, 255})
    EXPECT_FALSE(SamplePixel(row.data(), 20, 1, 1, 4.0f, 0, static_cast<KernelType>(kernel), 1, 1,
                             out.data()));
  // Average and Gaussian take the scale of their own direction.
  ASSERT_TRUE(SamplePixel(row.data(), 20, 1, kHorizontal, 10.0f, 0, 2, 2.0f, 0.25f, out.data()));
  EXPECT_EQ(out, (Pixel{100, 155, 114}));
  ASSERT_TRUE(SamplePixel(row.data(), 1, 20, kVertical, 0, 3.5f, 2, 2.0f, 0.25f, out.data()));
  EXPECT_EQ(out, (Pixel{35, 220, 129}));
}

}  // namespace
}  // namespace bmpscale
