// SPDX-License-Identifier: MIT
// The bitmap saver: the exact bytes it writes, what it does to the caller's
// buffer, and that a failed save never costs an existing file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <bmpscale/bitmap_file.h>

#include "tests/bitmap_test_files.h"
#include "tests/test_support.h"

namespace {

using namespace bmpscale::testing_support;

// The classic 54 header bytes the saver writes for `width` × `height`.
Bytes ExpectedHeaders(uint32_t width, uint32_t height, uint32_t fileSize) {
  Bytes h = BuildHeader(width, height);
  PutLe(h, 2, fileSize, 4);
  PutLe(h, 34, fileSize - 54, 4);
  return h;
}

class SaverTest : public ScratchDirTest {
 protected:
  bool Save(const std::string& name, Bytes& pixels, uint32_t width, uint32_t height,
            std::string* error) {
    return bmpscale::SaveBitmapImage((dir_ / name).string(), pixels, width, height, error);
  }
  // Names in the scratch directory, to show that no temporary file is left.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Snapshot()) names.push_back(name);
    return names;
  }
};

using NameList = std::vector<std::string>;

TEST_F(SaverTest, OnePixelFile) {
  Bytes pixels = {10, 20, 30};
  std::string error = "kept";
  ASSERT_TRUE(Save("out.bmp", pixels, 1, 1, &error));
  EXPECT_EQ(error, "kept");
  Bytes expected = ExpectedHeaders(1, 1, 58);
  expected.insert(expected.end(), {30, 20, 10, 0});
  EXPECT_EQ(ReadFile(dir_ / "out.bmp"), expected);
  // Reordered in place to the file's blue, green, red.
  EXPECT_EQ(pixels, (Bytes{30, 20, 10}));
  EXPECT_EQ(Names(), NameList{"out.bmp"});
}

TEST_F(SaverTest, ThreeByTwoFileWithZeroPadBytes) {
  Bytes pixels(18);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(101 + i);
  ASSERT_TRUE(Save("out.bmp", pixels, 3, 2, nullptr));
  Bytes expected = ExpectedHeaders(3, 2, 78);
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 3; ++x) {
      const uint8_t r = static_cast<uint8_t>(101 + row * 9 + x * 3);
      expected.insert(expected.end(),
                      {static_cast<uint8_t>(r + 2), static_cast<uint8_t>(r + 1), r});
    }
    expected.insert(expected.end(), {0, 0, 0});
  }
  ASSERT_EQ(expected.size(), 78u);
  EXPECT_EQ(ReadFile(dir_ / "out.bmp"), expected);
}

// Beyond the small sizes, each way rows leave the writer: short rows with
// pad bytes through its buffer (5 × 70000), rows without pad bytes in one
// write (700 × 700), long rows with pad bytes gathered (1401 × 300).
TEST_F(SaverTest, RoundTripsThroughTheLoader) {
  const struct {
    uint32_t width, height;
  } sizes[] = {{1, 1}, {2, 3}, {3, 2},     {4, 4},     {5, 1},
               {7, 3}, {1, 9}, {5, 70000}, {700, 700}, {1401, 300}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const Bytes rgb = DistinctPixels(s.width, s.height);
    Bytes pixels = rgb;
    ASSERT_TRUE(Save("out.bmp", pixels, s.width, s.height, nullptr));
    // The file is the one a reference writer builds, with zero pad bytes.
    EXPECT_EQ(ReadFile(dir_ / "out.bmp"), SavedBitmap(s.width, s.height, rgb));

    Bytes loaded;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(
        bmpscale::LoadBitmapImage((dir_ / "out.bmp").string(), &loaded, &width, &height, nullptr));
    EXPECT_EQ(width, s.width);
    EXPECT_EQ(height, s.height);
    EXPECT_EQ(loaded, rgb);
  }
}

TEST_F(SaverTest, BytesBeyondTheImageAreIgnoredAndKept) {
  Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(Save("out.bmp", pixels, 1, 2, nullptr));
  EXPECT_EQ(pixels, (Bytes{3, 2, 1, 6, 5, 4, 7, 8, 9}));
  Bytes expected = ExpectedHeaders(1, 2, 62);
  expected.insert(expected.end(), {3, 2, 1, 0, 6, 5, 4, 0});
  EXPECT_EQ(ReadFile(dir_ / "out.bmp"), expected);
}

// The overload for any buffer writes the same file from either channel
// order and leaves the buffer as it was. 700 × 700, 701 × 600 and 5 × 70000
// pass the writer's 1 MiB buffer, rows with and without pad bytes, long and
// short.
TEST_F(SaverTest, EitherPixelOrderFromAConstantBuffer) {
  const struct {
    uint32_t width, height;
  } sizes[] = {{1, 1}, {3, 2}, {4, 4}, {700, 700}, {701, 600}, {5, 70000}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const Bytes rgb = DistinctPixels(s.width, s.height);
    Bytes bgr = rgb;
    for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    const Bytes expected = SavedBitmap(s.width, s.height, rgb);
    const struct {
      bmpscale::PixelOrder order;
      const Bytes& pixels;
    } calls[] = {{bmpscale::PixelOrder::kRedGreenBlue, rgb},
                 {bmpscale::PixelOrder::kFileOrder, bgr}};
    for (const auto& call : calls) {
      const Bytes before = call.pixels;
      ASSERT_TRUE(bmpscale::SaveBitmapImage((dir_ / "out.bmp").string(), call.order,
                                            call.pixels.data(), call.pixels.size(), s.width,
                                            s.height, nullptr));
      EXPECT_TRUE(ReadFile(dir_ / "out.bmp") == expected) << "file bytes differ";
      EXPECT_TRUE(call.pixels == before) << "buffer changed";
    }
  }
}

struct RefusalCase {
  const char* name;
  std::string path;  // relative to the scratch directory; "" for an empty path
  size_t bytes;
  uint32_t width, height;
  std::string error;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

class SaverRefusal : public SaverTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SaverRefusal, LeavesExistingFileAndBufferAlone) {
  const RefusalCase& c = GetParam();
  const Bytes old = BuildBitmap(1, 1, {1, 2, 3});
  WriteFile(dir_ / "old.bmp", old);
  fs::create_directory(dir_ / "sub");
  const auto before = Snapshot();

  Bytes pixels(c.bytes);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  const Bytes original = pixels;
  std::string error = "sentinel";
  const std::string path = c.path.empty() ? "" : (dir_ / c.path).string();
  EXPECT_FALSE(bmpscale::SaveBitmapImage(path, pixels, c.width, c.height, &error));
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(pixels, original);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
  // A null error text changes nothing else either.
  EXPECT_FALSE(bmpscale::SaveBitmapImage(path, pixels, c.width, c.height, nullptr));
  EXPECT_EQ(Snapshot(), before);
}

const RefusalCase kRefusalCases[] = {
    {"EmptyPath", "", 12, 2, 2, kSaveInvalidInputs},
    {"EmptyBuffer", "old.bmp", 0, 1, 1, kSaveInvalidInputs},
    {"ZeroWidth", "old.bmp", 12, 0, 2, kSaveInvalidInputs},
    {"ZeroHeight", "old.bmp", 12, 2, 0, kSaveInvalidInputs},
    {"BufferShortByOneByte", "old.bmp", 11, 2, 2, kSaveInvalidInputs},
    // Files whose size would not fit the 32-bit size fields, refused from the
    // sizes alone.
    {"TooLargeSquare", "old.bmp", 12, 40000, 40000, kImageTooLarge},
    {"TooLargeWideRows", "old.bmp", 12, 1048576, 1366, kImageTooLarge},
    {"TooLargeByPadding", "old.bmp", 12, 1365, 1048576, kImageTooLarge},
    {"TooLargeMaxima", "old.bmp", 12, 0xFFFFFFFF, 0xFFFFFFFF, kImageTooLarge},
    // height × padded row size is exactly 2^64 here: wrapped, it would look tiny.
    {"TooLargeWrapsToZero", "old.bmp", 12, 2863311530u, 2147483648u, kImageTooLarge},
    {"PathIsDirectory", "sub", 12, 2, 2, kWriteFileHeaderFailed},
    {"MissingDirectory", "missing/out.bmp", 12, 2, 2, kWriteFileHeaderFailed},
};

INSTANTIATE_TEST_SUITE_P(Table, SaverRefusal, testing::ValuesIn(kRefusalCases), CaseName());

// The size rule the saver and the command line share.
TEST(BitmapFileSize, PadsRowsToFourBytesAndSaturates) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const struct {
    uint32_t width, height;
    uint64_t size;
    bool fits;
  } cases[] = {
      {1, 1, 58, true},
      {3, 2, 78, true},
      {4, 1, 66, true},
      {5, 1, 70, true},
      {4, 3, 90, true},
      {0, 5, 54, true},
      {1048576, 1, 54 + 3145728, true},
      // 54 + 1365 × 3,145,728 is the largest file; one row more is too large.
      {1048576, 1365, 54 + uint64_t{1365} * 3145728, true},
      {1048576, 1366, 54 + uint64_t{1366} * 3145728, false},
      // Width 1365 pads its 4,095 bytes to 4,096.
      {1364, 1048576, 54 + uint64_t{4092} * 1048576, true},
      {1365, 1048576, 54 + uint64_t{4096} * 1048576, false},
      {1048576, 0xFFFFFFFFu, 54 + uint64_t{0xFFFFFFFFu} * 3145728u, false},
      // Beyond 64 bits the size sticks at the maximum instead of wrapping:
      // 2863311530 pads to 2^33 bytes a row, times 2^31 rows is 2^64.
      {2863311530u, 2147483648u, kMax, false},
      {0xFFFFFFFFu, 0xFFFFFFFFu, kMax, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_EQ(bmpscale::BitmapFileSize(c.width, c.height), c.size);
    EXPECT_EQ(bmpscale::FitsBitmapFile(c.width, c.height), c.fits);
  }
}

TEST_F(SaverTest, KeepsPermissionBitsOfReplacedFile) {
  for (const mode_t mode : {0600, 0640, 0604, 0755}) {
    SCOPED_TRACE(mode);
    WriteFile(dir_ / "old.bmp", BuildBitmap(1, 1, {1, 2, 3}));
    ASSERT_EQ(chmod((dir_ / "old.bmp").c_str(), mode), 0);
    Bytes pixels = DistinctPixels(2, 2);
    ASSERT_TRUE(Save("old.bmp", pixels, 2, 2, nullptr));
    struct stat info {};
    ASSERT_EQ(stat((dir_ / "old.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(ReadFile(dir_ / "old.bmp")->size(), 70u);
  }
  EXPECT_EQ(Names(), NameList{"old.bmp"});
}

TEST_F(SaverTest, NewFileGetsTheUmaskMode) {
  const mode_t previous = umask(027);
  Bytes pixels = {1, 2, 3};
  const bool saved = Save("new.bmp", pixels, 1, 1, nullptr);
  umask(previous);
  ASSERT_TRUE(saved);
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "new.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(SaverTest, FollowsSymbolicLinks) {
  // Relative links, a chain of two, and one whose target does not exist yet.
  fs::create_directory(dir_ / "real");
  WriteFile(dir_ / "real" / "target.bmp", BuildBitmap(1, 1, {1, 2, 3}));
  fs::create_symlink("real/target.bmp", dir_ / "link.bmp");
  fs::create_symlink("link.bmp", dir_ / "chain.bmp");
  fs::create_symlink("real/later.bmp", dir_ / "dangling.bmp");

  for (const char* name : {"link.bmp", "chain.bmp", "dangling.bmp"}) {
    SCOPED_TRACE(name);
    const Bytes rgb = DistinctPixels(3, 1);
    Bytes pixels = rgb;
    ASSERT_TRUE(Save(name, pixels, 3, 1, nullptr));
    EXPECT_TRUE(fs::is_symlink(dir_ / name));
    Bytes loaded;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(
        bmpscale::LoadBitmapImage((dir_ / name).string(), &loaded, &width, &height, nullptr));
    EXPECT_EQ(loaded, rgb);
  }
  EXPECT_EQ(fs::read_symlink(dir_ / "link.bmp"), "real/target.bmp");
  EXPECT_EQ(fs::read_symlink(dir_ / "chain.bmp"), "link.bmp");
  EXPECT_EQ(Names(), (NameList{"chain.bmp", "dangling.bmp", "link.bmp", "real"}));
  EXPECT_EQ(Snapshot(dir_ / "real").size(), 2u);  // target.bmp and later.bmp only
}

TEST_F(SaverTest, FullDeviceIsAnAbruptWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Small images fit the writer's buffer: the failure shows only at the flush.
  for (const uint32_t side : {1u, 700u}) {
    SCOPED_TRACE(side);
    Bytes pixels = DistinctPixels(side, side);
    std::string error;
    EXPECT_FALSE(bmpscale::SaveBitmapImage("/dev/full", pixels, side, side, &error));
    EXPECT_EQ(error, kWriteAbrupt);
  }
}

}  // namespace
