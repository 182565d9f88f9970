// The vector loops of every instruction set convert sums to bytes exactly as
// the scalar samplers do, also for sums no image produces by accident: NaN,
// infinities and values beyond the int32 range.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "resample/kernels.h"
#include "resample/pass_loops.h"

namespace bmpscale::engine {
namespace {

const float kSums[] = {NAN,    -NAN,          INFINITY,      -INFINITY,      3e9f,           -3e9f,
                       1e38f,  2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f, 511.0f,
                       300.5f, 256.0f,        255.9f,        128.7f,         0.0f,           -0.5f,
                       -1.0f};

// 32 values take the vector path, the 7 after them the scalar tail.
constexpr size_t kValues = 39;

std::vector<const PassLoops*> Targets() {
  std::vector<const PassLoops*> targets = {&BaselineLoops()};
  if (Avx2Supported()) targets.push_back(&Avx2Loops());
  return targets;
}

TEST(PassLoops, VerticalConvertsEverySumLikeTheScalarCode) {
  for (const PassLoops* loops : Targets()) {
    for (float sum : kSums) {
      SCOPED_TRACE(sum);
      const float weight = 1.0f;
      // Interpolation: the row holds the sum itself.
      const std::vector<float> row(kValues, sum);
      const float* rows[] = {row.data()};
      CoordinateTaps interpolate;
      interpolate.count = 1;
      interpolate.output = taps::Output::kInterpolate;
      std::vector<uint8_t> out(kValues, 77);
      loops->vertical(interpolate, &weight, rows, kValues, out.data());
      EXPECT_EQ(out, std::vector<uint8_t>(kValues, InterpolatedByte(sum)));

      // Normalisation: a row of ones scaled by the sum as the inverse.
      const std::vector<float> ones(kValues, 1.0f);
      const float* onesRows[] = {ones.data()};
      CoordinateTaps normalise = interpolate;
      normalise.output = taps::Output::kNormalise;
      normalise.inverse = sum;
      loops->vertical(normalise, &weight, onesRows, kValues, out.data());
      EXPECT_EQ(out, std::vector<uint8_t>(kValues, ClampedByte(sum)));
    }
  }
}

}  // namespace
}  // namespace bmpscale::engine
