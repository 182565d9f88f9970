// SPDX-License-Identifier: MIT
// Weight functions against their closed forms and bit patterns.
#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include <bmpscale/samplers.h>

namespace bmpscale {
namespace {

constexpr float kThird = 0.333333343267440796f;

struct CubicCase {
  float b, c, distance, expected;
};

TEST(MitchellNetravaliWeight, MatchesTheCubicAndCutsNegativeLobes) {
  const CubicCase cases[] = {
      {0, 1, 0.0f, 1.0f},
      {0, 1, 0.5f, 5.0f / 8},
      {0, 1, 1.0f, 0.0f},
      {0, 1, 1.5f, 0.0f},  // the cubic itself gives -1/8 here
      {1, 0, 0.0f, 2.0f / 3},
      {1, 0, 0.5f, 23.0f / 48},
      {1, 0, 1.0f, 1.0f / 6},
      {1, 0, 1.5f, 1.0f / 48},
      {kThird, kThird, 0.0f, 8.0f / 9},
      {kThird, kThird, 0.5f, 77.0f / 144},
      {kThird, kThird, 1.0f, 1.0f / 18},
      {kThird, kThird, 1.5f, 0.0f},
  };
  for (const CubicCase& t : cases) {
    SCOPED_TRACE(testing::Message() << "B=" << t.b << " C=" << t.c << " d=" << t.distance);
    EXPECT_NEAR(MitchellNetravaliWeight(t.b, t.c, t.distance), t.expected, 1e-6f);
    EXPECT_GE(MitchellNetravaliWeight(t.b, t.c, t.distance), 0.0f);
  }
  for (float b : {0.0f, kThird, 1.0f})
    for (float c : {0.0f, kThird, 0.5f, 0.75f, 1.0f}) {
      EXPECT_EQ(MitchellNetravaliWeight(b, c, 2.0f), 0.0f);
      EXPECT_EQ(MitchellNetravaliWeight(b, c, 2.5f), 0.0f);
    }
}

TEST(MitchellNetravaliWeight, NanFromTheParametersIsCutToZero) {
  // B NaN, C infinite or so large that the terms overflow to opposite
  // infinities: the cubic is NaN, which is no weight at all.
  const CubicCase cases[] = {
      {NAN, 0, 0.5f, 0},
      {0, NAN, 1.5f, 0},
      {0, INFINITY, 0.5f, 0},
      {0, 1e38f, 1.5f, 0},
  };
  for (const CubicCase& t : cases) {
    SCOPED_TRACE(testing::Message() << "B=" << t.b << " C=" << t.c << " d=" << t.distance);
    EXPECT_EQ(MitchellNetravaliWeight(t.b, t.c, t.distance), 0.0f);
  }
}

TEST(LanczosWeight, SincWindowAndExactCutOff) {
  EXPECT_EQ(LanczosWeight(3.0f, 0.0f), 1.0f);
  // sin(pi) is not 0 in single precision: whole distances keep tiny weights.
  EXPECT_NEAR(LanczosWeight(1.0f, 1.0f), 7.7e-16f, 0.05e-16f);
  EXPECT_GT(LanczosWeight(1.0f, 1.0f), 0.0f);
  EXPECT_NEAR(LanczosWeight(2.0f, 1.0f), -1.77e-8f, 0.01e-8f);
  EXPECT_NE(LanczosWeight(3.0f, 3.0f), 0.0f);  // at the radius: not cut off
  EXPECT_EQ(LanczosWeight(3.0f, std::nextafter(3.0f, 4.0f)), 0.0f);
  EXPECT_EQ(LanczosWeight(3.0f, NAN), 0.0f);
  EXPECT_EQ(LanczosWeight(NAN, 1.0f), 0.0f);
  // Lanczos-2 at half a pixel: sinc(0.5) * sinc(0.25).
  EXPECT_NEAR(LanczosWeight(2.0f, 0.5f), 0.63661977f * 0.90031632f, 1e-6f);
}

TEST(GaussianWeight, ConstantsAndFallOff) {
  // The peak is the normalising factor itself, 0x3FA17B01.
  EXPECT_EQ(std::bit_cast<uint32_t>(GaussianWeight(0.0f, 1.0f)), 0x3FA17B01u);
  EXPECT_NEAR(GaussianWeight(0.5f, 1.0f), 0.36144480f, 1e-7f);
  EXPECT_NEAR(GaussianWeight(3.0f, 3.0f), 0.0085003674f, 1e-9f);
  EXPECT_NEAR(GaussianWeight(2.0f, 1.0f), 2.6e-9f, 0.05e-9f);
  // Rounded to single precision: tiny beyond ~4.2 scales, exactly 0 past ~4.57.
  EXPECT_GT(GaussianWeight(4.2f, 1.0f), 0.0f);
  EXPECT_EQ(GaussianWeight(4.6f, 1.0f), 0.0f);
  EXPECT_TRUE(std::isnan(GaussianWeight(0.0f, 0.0f)));
  EXPECT_EQ(GaussianWeight(1.0f, 0.0f), 0.0f);
}

}  // namespace
}  // namespace bmpscale
