// SPDX-License-Identifier: MIT
// The pinned bytes, from a program built and linked with -ffast-math. GCC
// and Clang link crtfastmath.o into such a program, which sets
// flush-to-zero and denormals-are-zero for the whole process before main;
// the library must compute as in the default mode all the same and leave
// the caller's mode as it found it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <bmpscale/bmpscale.h>

#include "tests/golden_digests.h"
#include "tests/sample_fixture.h"
#include "tests/sha256.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace bmpscale {
namespace {

using testing_support::Sha256Hex;

#if defined(__x86_64__)
constexpr unsigned kFlushToZeroAndDenormalsAreZero = 0x8040u;
#endif

unsigned CallerControl() {
#if defined(__x86_64__)
  return _mm_getcsr() & ~0x3Fu;  // all but the exception flags
#else
  return 0;
#endif
}

class FastMathProcess : public SampleImageTest {};

// Without this the other checks would prove nothing.
TEST_F(FastMathProcess, RunsWithFlushToZero) {
#if defined(__x86_64__)
  EXPECT_EQ(_mm_getcsr() & kFlushToZeroAndDenormalsAreZero, kFlushToZeroAndDenormalsAreZero)
      << "this program was expected to start with flush-to-zero and denormals-are-zero set";
#else
  GTEST_SKIP() << "the flush-to-zero bits are checked on x86-64 only";
#endif
}

TEST_F(FastMathProcess, EveryPinnedImage) {
  std::vector<Golden> goldens(std::begin(kGoldens), std::end(kGoldens));
  goldens.push_back(kFarGaussianEnlargement);
  for (const Golden& g : goldens) {
    std::vector<uint8_t> out(size_t{g.width} * g.height * 3);
    const unsigned before = CallerControl();
    ASSERT_TRUE(ResampleImage(sample_->data(), width_, height_, out.data(), g.width, g.height,
                              static_cast<KernelType>(g.kernel)));
    EXPECT_EQ(CallerControl(), before) << "the caller's mode was not restored";
    EXPECT_EQ(Sha256Hex(out.data(), out.size()), g.digest)
        << "kernel " << g.kernel << " at " << g.width << "x" << g.height;
  }
}

}  // namespace
}  // namespace bmpscale
