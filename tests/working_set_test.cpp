// SPDX-License-Identifier: MIT
// The working memory sized to the level-2 cache: the sizes the system
// reports are read right, and a cache size changes how the rows are
// scheduled but never a byte of the result, in memory or file to file.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <bmpscale/bitmap_resample.h>
#include <bmpscale/resample.h>

#include "resample/engine.h"
#include "resample/working_set.h"
#include "tests/bitmap_builder.h"
#include "tests/bitmap_test_files.h"
#include "tests/test_support.h"

namespace bmpscale::engine {
namespace {

using namespace bmpscale::testing_support;

TEST(ParseCacheSizeTest, SysfsTexts) {
  const struct {
    std::string_view text;
    uint64_t bytes;
  } kCases[] = {
      {"1024K", uint64_t{1} << 20},
      {"32K", 32 << 10},
      {"2M", uint64_t{2} << 20},
      {"1G", uint64_t{1} << 30},
      {"524288", 524288},
      {"", 0},
      {"K", 0},
      {"12k", 0},
      {"-1K", 0},
      {"1 K", 0},
      {"9999999999K", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseCacheSize(c.text), c.bytes) << c.text;
}

// A cache size forced for one scope, as ForcedLoops forces loops.
class ForcedL2 {
 public:
  explicit ForcedL2(uint64_t bytes) { ForceL2CacheBytes(bytes); }
  ~ForcedL2() { ForceL2CacheBytes(0); }
  ForcedL2(const ForcedL2&) = delete;
  ForcedL2& operator=(const ForcedL2&) = delete;
};

TEST(L2CacheBytesTest, ForcedThenDetectedAgain) {
  const uint64_t detected = L2CacheBytes();
  EXPECT_GT(detected, 0u);
  {
    const ForcedL2 forced(12345);
    EXPECT_EQ(L2CacheBytes(), 12345u);
  }
  EXPECT_EQ(L2CacheBytes(), detected);
}

Schedule ScheduleFor(uint32_t sw, uint32_t sh, uint32_t w, uint32_t h, KernelType kernel,
                     uint64_t l2) {
  RowResampler resampler(sw, sh, w, h, kernel, BestLoops(), WorkingSetFor(l2));
  EXPECT_TRUE(resampler.Prepare(false));
  return resampler.schedule();
}

struct Shape {
  const char* name;
  uint32_t sourceWidth, sourceHeight, width, height;
  std::vector<KernelType> kernels;
};

// The small cache splits each band into more chunks than the large one.
const Shape kShapes[] = {
    {"ChunksOfAnEnlargement", 300, 40, 900, 30, {3, 10, 13}},
    // Windows of more source columns than a small cache's chunk: read
    // straight from the bytes there, transposed with the large one.
    {"WindowsWiderThanAChunk", 2000, 30, 15, 10, {2, 14}},
};
constexpr uint64_t kSmallL2 = 4 << 10;
constexpr uint64_t kLargeL2 = uint64_t{64} << 20;

class CacheSizeKeepsBytes : public ScratchDirTest, public testing::WithParamInterface<Shape> {};

TEST_P(CacheSizeKeepsBytes, InMemoryAndFileToFile) {
  const Shape& s = GetParam();
  const Bytes rgb = DistinctPixels(s.sourceWidth, s.sourceHeight);
  const fs::path source = dir_ / "source.bmp";
  WriteFile(source, BuildBitmap(s.sourceWidth, s.sourceHeight, rgb));
  for (const KernelType kernel : s.kernels) {
    SCOPED_TRACE("kernel " + std::to_string(kernel));
    const Schedule small =
        ScheduleFor(s.sourceWidth, s.sourceHeight, s.width, s.height, kernel, kSmallL2);
    const Schedule large =
        ScheduleFor(s.sourceWidth, s.sourceHeight, s.width, s.height, kernel, kLargeL2);
    EXPECT_EQ(small.route, large.route);
    EXPECT_LT(small.chunkColumns, large.chunkColumns);
    EXPECT_FALSE(small.directBands.front());
    std::vector<Bytes> images, files;
    for (const uint64_t l2 : {kSmallL2, kLargeL2}) {
      const ForcedL2 forced(l2);
      Bytes out(size_t{s.width} * s.height * 3);
      ASSERT_TRUE(ResampleImage(rgb.data(), s.sourceWidth, s.sourceHeight, out.data(), s.width,
                                s.height, kernel));
      images.push_back(std::move(out));
      std::string error;
      const fs::path destination = dir_ / ("out" + std::to_string(l2) + ".bmp");
      ASSERT_TRUE(ResampleBitmapFile(source.string(), destination.string(), s.width, s.height,
                                     kernel, &error))
          << error;
      files.push_back(ReadFile(destination).value_or(Bytes{}));
    }
    // Compared whole: a byte-by-byte report would flood the log.
    EXPECT_TRUE(images[0] == images[1]);
    EXPECT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CacheSizeKeepsBytes, testing::ValuesIn(kShapes), CaseName());

}  // namespace
}  // namespace bmpscale::engine
