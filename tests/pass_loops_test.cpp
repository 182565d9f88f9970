// SPDX-License-Identifier: MIT
// The vector loops of every instruction set convert sums to bytes exactly as
// the scalar samplers do, also for sums no image produces by accident: NaN,
// infinities and values beyond the int32 range; and the non-temporal variants
// write what the cached ones write, whatever the alignment of the row.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "resample/kernel_families.h"
#include "resample/pass_loops.h"
#include "tests/loop_sets.h"

namespace bmpscale::engine {
namespace {

const float kSums[] = {NAN,    -NAN,          INFINITY,      -INFINITY,      3e9f,           -3e9f,
                       1e38f,  2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f, 511.0f,
                       300.5f, 256.0f,        255.9f,        128.7f,         0.0f,           -0.5f,
                       -1.0f};

// 32 values take the vector path, the 7 after them the scalar tail.
constexpr size_t kValues = 39;

TEST(PassLoops, VerticalConvertsEverySumLikeTheScalarCode) {
  for (InstructionSet set : testing_loops::AvailableSets()) {
    SCOPED_TRACE(InstructionSetName(set));
    const PassLoops* loops = LoopsFor(set);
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

TEST(PassLoops, NonTemporalStoresWriteWhatCachedStoresWrite) {
  // Rows of whole numbers 0..255 as the intermediate holds them.
  constexpr size_t kLongest = 200;
  std::vector<float> first(kLongest), second(kLongest);
  for (size_t x = 0; x < kLongest; ++x) {
    first[x] = static_cast<float>(x * 37 % 256);
    second[x] = static_cast<float>(x * 101 % 256);
  }
  const float* rows[] = {first.data(), second.data()};
  const float weights[] = {0.375f, 0.625f};
  CoordinateTaps interpolate;
  interpolate.count = 2;
  interpolate.output = taps::Output::kInterpolate;
  CoordinateTaps normalise = interpolate;
  normalise.output = taps::Output::kNormalise;
  normalise.inverse = 1.5f;
  CoordinateTaps copy;
  copy.count = 1;
  copy.output = taps::Output::kCopy;
  for (InstructionSet set : testing_loops::AvailableSets()) {
    SCOPED_TRACE(InstructionSetName(set));
    const PassLoops* loops = LoopsFor(set);
    for (const CoordinateTaps* coordinate : {&interpolate, &normalise, &copy}) {
      // Every alignment of the row's start against 32 bytes, and lengths
      // below, at and past one vector step.
      for (size_t offset = 0; offset < 32; ++offset) {
        for (size_t values :
             {size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{95}, kLongest}) {
          SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << values << " values");
          std::vector<uint8_t> cached(kLongest + 64, 77), streamed(kLongest + 64, 77);
          loops->vertical(*coordinate, weights, rows, values, cached.data() + offset);
          loops->verticalNonTemporal(*coordinate, weights, rows, values, streamed.data() + offset);
          EXPECT_EQ(streamed, cached);
          std::vector<uint8_t> copied(kLongest + 64, 77);
          loops->copyNonTemporal(cached.data() + offset, values, copied.data() + offset);
          EXPECT_TRUE(std::equal(copied.begin() + static_cast<ptrdiff_t>(offset),
                                 copied.begin() + static_cast<ptrdiff_t>(offset + values),
                                 cached.begin() + static_cast<ptrdiff_t>(offset)));
          EXPECT_EQ(copied[offset + values], 77);
        }
      }
    }
  }
}

}  // namespace
}  // namespace bmpscale::engine
