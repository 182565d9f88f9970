// SPDX-License-Identifier: MIT
// The bytes do not depend on the caller's floating-point mode: with
// flush-to-zero, denormals-are-zero or another rounding direction set by the
// calling program, the public functions compute what they compute in the
// default mode, and hand the caller's mode back unchanged.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <bmpscale/bitmap_file.h>
#include <bmpscale/bitmap_resample.h>
#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>
#include <bmpscale/samplers.h>

#include "tests/bitmap_test_files.h"
#include "tests/golden_digests.h"
#include "tests/sample_fixture.h"
#include "tests/sha256.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace bmpscale {
namespace {

using testing_support::Sha256Hex;

// A caller's mode: MXCSR bits to set (x86-64 only) and a rounding direction.
struct CallerMode {
  const char* name;
  unsigned mxcsrBits;
  int rounding;
};

constexpr unsigned kFlushToZero = 0x8000u;
constexpr unsigned kDenormalsAreZero = 0x0040u;

const CallerMode kCallerModes[] = {
    {"flush-to-zero and denormals-are-zero", kFlushToZero | kDenormalsAreZero, FE_TONEAREST},
    {"flush-to-zero", kFlushToZero, FE_TONEAREST},
    {"denormals-are-zero", kDenormalsAreZero, FE_TONEAREST},
    {"rounding downward", 0, FE_DOWNWARD},
    {"rounding upward", 0, FE_UPWARD},
    {"rounding toward zero", 0, FE_TOWARDZERO},
};

// Sets the mode for a scope and restores the default after, so a failing
// check cannot leave the rest of the suite in it.
class ScopedCallerMode {
 public:
  explicit ScopedCallerMode(const CallerMode& mode) {
    std::fesetround(mode.rounding);
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | mode.mxcsrBits);
#endif
  }
  ~ScopedCallerMode() {
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
#endif
    std::fesetround(FE_TONEAREST);
  }
  ScopedCallerMode(const ScopedCallerMode&) = delete;
  ScopedCallerMode& operator=(const ScopedCallerMode&) = delete;
};

// What a call may not change: the rounding direction and, on x86-64, the
// whole MXCSR but its exception flags.
struct ModeSnapshot {
  int rounding = std::fegetround();
#if defined(__x86_64__)
  unsigned control = _mm_getcsr() & ~0x3Fu;
#else
  unsigned control = 0;
#endif
  bool operator==(const ModeSnapshot&) const = default;
};

bool Supported([[maybe_unused]] const CallerMode& mode) {
#if defined(__x86_64__)
  return true;
#else
  return mode.mxcsrBits == 0;
#endif
}

class FloatEnvironment : public SampleImageTest {};

// The far Gaussian enlargement is where flush-to-zero changes bytes; the
// other rows cover every kernel under the other rounding directions.
TEST_F(FloatEnvironment, WholeImagesKeepTheirPinnedBytes) {
  const Golden lanczos = kGoldens[4 * 9 + 0];  // kernel 10 at 902 x 600
  ASSERT_EQ(lanczos.kernel, kKernelLanczos3);
  for (const CallerMode& mode : kCallerModes) {
    if (!Supported(mode)) continue;
    for (const Golden& g : {kFarGaussianEnlargement, lanczos}) {
      std::vector<uint8_t> out(size_t{g.width} * g.height * 3);
      const ScopedCallerMode caller(mode);
      const ModeSnapshot before;
      ASSERT_TRUE(ResampleImage(sample_->data(), width_, height_, out.data(), g.width, g.height,
                                static_cast<KernelType>(g.kernel)));
      EXPECT_TRUE(ModeSnapshot{} == before) << mode.name << ": the caller's mode was not restored";
      EXPECT_EQ(Sha256Hex(out.data(), out.size()), g.digest)
          << mode.name << ", kernel " << g.kernel << " at " << g.width << "x" << g.height;
    }
  }
}

// The file-to-file path plans and resamples inside the same guard.
TEST_F(FloatEnvironment, FilesKeepTheirPinnedBytes) {
  const testing_support::ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string source =
      (std::filesystem::path(BMPSCALE_SOURCE_DIR) / "examples" / "sample.bmp").string();
  const std::string destination = (scratch.path() / "out.bmp").string();
  const Golden& g = kFarGaussianEnlargement;
  for (const CallerMode& mode : kCallerModes) {
    if (!Supported(mode)) continue;
    std::string error;
    {
      const ScopedCallerMode caller(mode);
      const ModeSnapshot before;
      ASSERT_TRUE(ResampleBitmapFile(source, destination, g.width, g.height,
                                     static_cast<KernelType>(g.kernel), &error))
          << error;
      EXPECT_TRUE(ModeSnapshot{} == before) << mode.name << ": the caller's mode was not restored";
    }
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(LoadBitmapImage(destination, &pixels, &width, &height, &error)) << error;
    EXPECT_EQ(Sha256Hex(pixels.data(), pixels.size()), g.digest) << mode.name;
  }
}

// The per-pixel functions: the same bits as in the default mode, for
// arguments where the Gaussian's weights are subnormal and where the
// rounding direction shows in every kernel.
TEST_F(FloatEnvironment, SamplersAndWeightsMatchTheDefaultMode) {
  struct Sample {
    KernelType kernel;
    SampleDirection direction;
    float x, y, scale;
  };
  const Sample samples[] = {
      {kKernelGaussian, kHorizontal, 100.43f, 7.0f, 0.1127f},
      {kKernelGaussian, kVertical, 31.0f, 150.61f, 0.0901f},
      {kKernelAverage, kHorizontal, 200.3f, 3.0f, 3.3f},
      {kKernelBilinear, kVertical, 17.0f, 99.71f, 0.5f},
      {kKernelMitchellNetravali, kHorizontal, 250.37f, 40.0f, 0.5f},
      {kKernelCatmullRom, kVertical, 5.0f, 123.3f, 0.5f},
      {kKernelLanczos3, kHorizontal, 300.77f, 12.0f, 0.5f},
      {kKernelLanczos5, kVertical, 400.0f, 200.13f, 0.5f},
  };
  auto sampleAll = [&] {
    std::vector<uint8_t> bytes;
    for (const Sample& s : samples) {
      uint8_t out[3] = {0, 0, 0};
      EXPECT_TRUE(SamplePixel(sample_->data(), width_, height_, s.direction, s.x, s.y, s.kernel,
                              s.scale, s.scale, out));
      bytes.insert(bytes.end(), out, out + 3);
    }
    const float weights[] = {
        GaussianWeight(0.48f, 0.1127f),  // about 5e-40: a subnormal float
        GaussianWeight(0.37f, 0.1127f),
        MitchellNetravaliWeight(1.0f / 3, 1.0f / 3, 1.37f),
        MitchellNetravaliWeight(0.0f, 0.5f, 0.61f),
        LanczosWeight(3.0f, 2.3f),
        LanczosWeight(5.0f, 0.77f),
    };
    const auto* raw = reinterpret_cast<const uint8_t*>(weights);
    bytes.insert(bytes.end(), raw, raw + sizeof weights);
    uint8_t gaussian[3] = {0, 0, 0};
    EXPECT_TRUE(SampleGaussianHorizontal(sample_->data(), width_, height_, 100.43f, 7.0f, 0.1127f,
                                         gaussian));
    uint8_t lanczos[3] = {0, 0, 0};
    EXPECT_TRUE(
        SampleLanczosVertical(sample_->data(), width_, height_, 40.0f, 20.31f, 4.0f, lanczos));
    bytes.insert(bytes.end(), gaussian, gaussian + 3);
    bytes.insert(bytes.end(), lanczos, lanczos + 3);
    return bytes;
  };
  const std::vector<uint8_t> expected = sampleAll();
  for (const CallerMode& mode : kCallerModes) {
    if (!Supported(mode)) continue;
    const ScopedCallerMode caller(mode);
    const ModeSnapshot before;
    EXPECT_EQ(sampleAll(), expected) << mode.name;
    EXPECT_TRUE(ModeSnapshot{} == before) << mode.name << ": the caller's mode was not restored";
  }
}

}  // namespace
}  // namespace bmpscale
