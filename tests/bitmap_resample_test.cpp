// SPDX-License-Identifier: MIT
// File-to-file rescaling against the whole-image functions it replaces:
// LoadBitmapImage, ResampleImage and SaveBitmapImage together must write the
// same file, byte for byte, for every kernel and every layout of the source;
// and the failures of each step, with the destination left alone.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <bmpscale/bitmap_file.h>
#include <bmpscale/bitmap_resample.h>
#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>

#include "tests/bitmap_test_files.h"
#include "tests/support/reference.h"
#include "tests/test_support.h"
#include "tests/tool_process.h"

namespace {

using namespace bmpscale::testing_support;
using Outcome = bmpscale::BitmapResampleJob::Outcome;

// Successful runs send one source file through two routes and compare the files they write: the
// reference route decodes, scales and saves in memory, while ResampleBitmapFile works from path to
// path. A table of shapes is crossed with a table of source layouts, and the layouts and kernels
// are looped inside each test. Failure tests check the error text together with the state of the
// scratch directory. BitmapResampleJob is driven directly where a test needs to see its Outcome or
// change a file between its steps, which run in the order OpenSource, Prepare, Run.
constexpr char kInvalidInputs[] = "Invalid inputs to ResampleBitmapFile.";

// The file the whole-image functions write; nullopt when one of them fails.
std::optional<Bytes> WholeImageResult(const fs::path& source, const fs::path& destination,
                                      uint32_t width, uint32_t height,
                                      bmpscale::KernelType kernel) {
  Bytes pixels;
  uint32_t sourceWidth = 0, sourceHeight = 0;
  std::string error;
  if (!bmpscale::LoadBitmapImage(source.string(), &pixels, &sourceWidth, &sourceHeight, &error)) {
    return std::nullopt;
  }
  Bytes out(size_t{width} * height * 3);
  // An image without pixels goes in as a definite null, since data() of an empty vector may be
  // either null or not. Saving runs only after a successful resample; it may reorder the channels
  // of `out` in place, so `out` must not be used as RGB afterwards.
  if (!bmpscale::ResampleImage(pixels.empty() ? nullptr : pixels.data(), sourceWidth, sourceHeight,
                               out.data(), width, height, kernel) ||
      !bmpscale::SaveBitmapImage(destination.string(), out, width, height, &error)) {
    return std::nullopt;
  }
  return ReadFile(destination);
}

struct Shape {
  const char* name;
  uint32_t sourceWidth, sourceHeight, width, height;
  std::vector<bmpscale::KernelType> kernels = {};  // empty: every kernel
};

// GoogleTest prints a failing parameter through this operator; without it the struct would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const Shape& s) { return os << s.name; }

// The numbers are source width and height, then destination width and height. RepeatedRowsWithPad
// turns 2 rows into 900, about 450 copies of each, and its 701 pixels take 2103 bytes plus 1 pad
// byte. TallWindowInBands maps 9000 rows onto 2, so each destination row spans 4500 source rows.
// EqualSizes must succeed even with kernels 20 and 255, although 15 is refused when the sizes
// differ.
const Shape kShapes[] = {
    {"Enlarge", 5, 4, 13, 11},
    {"Reduce", 37, 29, 7, 5},
    {"ReduceByTwelve", 100, 90, 9, 8},
    {"WiderAndShorter", 7, 31, 23, 9},
    {"NarrowerAndTaller", 31, 7, 9, 23},
    {"EqualSizes", 6, 5, 6, 5, {1, 3, 20, 255}},
    {"WidthKept", 13, 9, 13, 20},
    {"SinglePixelSource", 1, 1, 7, 5},
    {"SingleColumnSource", 1, 6, 5, 9},
    {"SinglePixelDestination", 9, 7, 1, 1},
    {"SingleRowDestination", 9, 7, 5, 1},
    // Rows far apart: read one by one, the rows between them skipped.
    {"ReduceWideRows", 1500, 40, 3, 4},
    // Rows repeated often enough to go out as gathering writes.
    {"RepeatedRowsWithPad", 3, 2, 701, 900, {1}},
    // A window too tall for one ring: the columns run in bands.
    {"TallWindowInBands", 2, 9000, 80, 2, {2, 14}},
    // Bands of a wide source: each reads only its part of every row.
    {"BandsReadPartsOfRows", 6000, 600, 3000, 2, {2, 14}},
};

// How the source file departs from the classic layout.
struct SourceKind {
  const char* name;
  Layout layout;
};

// Rows are numbered from the bottom of the image, so a top-down file stores row 0 last: with 4
// rows it sits at stored position 3.
Layout TopDown() {
  Layout layout;
  layout.topDown = true;
  return layout;
}

Layout Gap() {
  Layout layout;
  // The rows start at byte 91, which is neither the usual 54 nor a multiple of four, so an assumed
  // offset would pick up the wrong bytes.
  layout.offBits = 54 + 37;  // bytes between the headers and the rows
  return layout;
}

Layout LongInfoHeader() {
  Layout layout;
  // With 124 bytes here the headers end at 14 + 124 = 138 instead of 14 + 40 = 54.
  layout.infoSize = 124;
  return layout;
}

const SourceKind kSourceKinds[] = {
    {"Classic", {}},
    {"TopDown", TopDown()},
    {"GapBeforeRows", Gap()},
    {"LongInfoHeader", LongInfoHeader()},
};

// ScratchDirTest already brings in testing::Test, so only the parameter interface is added;
// TestWithParam would add a second copy of that base.
class FileMatchesWholeImage : public ScratchDirTest, public testing::WithParamInterface<Shape> {};

TEST_P(FileMatchesWholeImage, EveryKernelAndLayout) {
  const Shape& s = GetParam();
  std::vector<bmpscale::KernelType> kernels = s.kernels;
  if (kernels.empty()) {
    // Kernel numbers start at 1; 0 is refused even when the sizes are equal.
    for (bmpscale::KernelType k = 1; k <= bmpscale::kKernelCount; ++k) kernels.push_back(k);
  }
  const Bytes rgb = DistinctPixels(s.sourceWidth, s.sourceHeight);
  for (const SourceKind& kind : kSourceKinds) {
    const fs::path source = dir_ / (std::string(kind.name) + ".bmp");
    WriteFile(source, BuildBitmap(s.sourceWidth, s.sourceHeight, rgb, kind.layout));
    for (const bmpscale::KernelType kernel : kernels) {
      SCOPED_TRACE(std::string(kind.name) + ", kernel " + std::to_string(kernel));
      const std::optional<Bytes> expected =
          WholeImageResult(source, dir_ / "whole.bmp", s.width, s.height, kernel);
      // Without a reference file there is nothing to compare against, so a failure of the
      // whole-image route stops the test here.
      ASSERT_TRUE(expected.has_value());
      std::string error;
      ASSERT_TRUE(bmpscale::ResampleBitmapFile(source.string(), (dir_ / "rows.bmp").string(),
                                               s.width, s.height, kernel, &error))
          << error;
      // Compared whole: a byte-by-byte report would flood the log.
      EXPECT_TRUE(ReadFile(dir_ / "rows.bmp") == expected);
    }
  }
}

// Each shape is a test of its own, so a fatal assertion ends the remaining layouts and kernels of
// that shape but not the other shapes.
INSTANTIATE_TEST_SUITE_P(Table, FileMatchesWholeImage, testing::ValuesIn(kShapes), CaseName());

class BitmapResampleTest : public ScratchDirTest {};

TEST_F(BitmapResampleTest, SourceThroughAPipeIsReadWhole) {
  // A pipe cannot seek, and a top-down file holds row 0 at its very end, so the rows cannot be
  // taken in order without keeping what came before.
  const Bytes file = BuildBitmap(9, 7, DistinctPixels(9, 7), TopDown());
  WriteFile(dir_ / "in.bmp", file);
  const std::optional<Bytes> expected =
      WholeImageResult(dir_ / "in.bmp", dir_ / "whole.bmp", 4, 11, 10);
  ASSERT_TRUE(expected.has_value());
  RunOptions options;
  options.input = file;
  const ToolResult result =
      RunTool(dir_, {"--src", "/dev/stdin", "--dst", "out.bmp", "-w", "4", "-h", "11", "-k", "10"},
              options);
  // The whole standard output is compared, so extra text or messages in another order fail too.
  EXPECT_EQ(result.out, Loaded("/dev/stdin", 9, 7) + Resampling(10, 4, 11) + Saved("out.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(ReadFile(dir_ / "out.bmp") == expected);
}

// The source's messages are the loader's, for the same files.
TEST_F(BitmapResampleTest, SourceFailuresAreTheLoaders) {
  // A row of 3 pixels is 9 bytes padded to 12, so the file has 54 + 2 × 12 = 78 bytes; the 77-byte
  // prefix below lacks just the final pad byte.
  const Bytes good = BuildBitmap(3, 2, DistinctPixels(3, 2));
  Bytes eightBit = good;
  // Offset 28 holds the two-byte count of bits per pixel.
  PutLe(eightBit, 28, 8, 2);
  Bytes farRows = good;
  // Offset 10 holds the start of the rows; 4096 lies far beyond the 78 bytes present.
  PutLe(farRows, 10, 4096, 4);
  const std::map<std::string, Bytes> files = {
      {"empty", {}},
      {"thirteen", Prefix(good, 13)},
      {"fifty-three", Prefix(good, 53)},
      {"eight-bit", eightBit},
      {"negative-width", BuildHeader(0u - 3u, 2)},
      {"last-pad-missing", Prefix(good, 77)},
      {"rows-past-the-end", farRows},
      {"huge-height", BuildHeader(1000, 0x7FFFFFFF)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteFile(dir_ / "in.bmp", bytes);
    Bytes pixels;
    uint32_t width = 0, height = 0;
    std::string expected;
    // The expected text comes from the loader itself, so a reworded loader message needs no change
    // here.
    ASSERT_FALSE(
        bmpscale::LoadBitmapImage((dir_ / "in.bmp").string(), &pixels, &width, &height, &expected));
    std::string error = "sentinel";
    EXPECT_FALSE(bmpscale::ResampleBitmapFile((dir_ / "in.bmp").string(),
                                              (dir_ / "out.bmp").string(), 4, 4, 3, &error));
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
  }
  for (const fs::path& path : {dir_ / "missing.bmp", dir_}) {
    std::string error;
    EXPECT_FALSE(
        bmpscale::ResampleBitmapFile(path.string(), (dir_ / "out.bmp").string(), 4, 4, 3, &error));
    EXPECT_EQ(error, kReadFileHeaderFailed);
  }
}

TEST_F(BitmapResampleTest, RefusalsWriteNothing) {
  WriteFile(dir_ / "in.bmp", BuildBitmap(3, 2, DistinctPixels(3, 2)));
  // A header with no rows opens successfully; the refusal comes later, from Run.
  WriteFile(dir_ / "empty.bmp", BuildBitmap(3, 0, {}));
  WriteFile(dir_ / "old.bmp", BuildBitmap(1, 1, {1, 2, 3}));
  const auto before = Snapshot();
  const struct {
    const char* source;
    uint32_t width, height;
    bmpscale::KernelType kernel;
  } cases[] = {
      {"in.bmp", 4, 4, 0}, {"in.bmp", 3, 2, 0},    {"in.bmp", 4, 4, 15},
      {"in.bmp", 4, 0, 3}, {"empty.bmp", 4, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " kernel " + std::to_string(c.kernel));
    bmpscale::BitmapResampleJob job;
    std::string error;
    ASSERT_TRUE(job.OpenSource((dir_ / c.source).string(), &error)) << error;
    // Prepare returns true even for these sizes and kernels, so its result does not show that the
    // request is valid; Run reports that as kNotResampled.
    ASSERT_TRUE(job.Prepare(c.width, c.height, c.kernel));
    EXPECT_EQ(job.Run((dir_ / "old.bmp").string(), &error), Outcome::kNotResampled);
    error = "sentinel";
    EXPECT_FALSE(bmpscale::ResampleBitmapFile((dir_ / c.source).string(),
                                              (dir_ / "old.bmp").string(), c.width, c.height,
                                              c.kernel, &error));
    EXPECT_EQ(error, kInvalidInputs);
  }
  EXPECT_EQ(Snapshot(), before);
  std::string error;
  // An empty path counts as invalid input, unlike a missing file, which fails as an unreadable
  // header.
  EXPECT_FALSE(bmpscale::ResampleBitmapFile("", "out.bmp", 4, 4, 3, &error));
  EXPECT_EQ(error, kInvalidInputs);
}

// A source that shrinks after its header was checked fails where the rows
// are missing, and the destination keeps its old content.
TEST_F(BitmapResampleTest, SourceShrinkingDuringTheRun) {
  const Bytes old = BuildBitmap(1, 1, {1, 2, 3});
  for (const bmpscale::KernelType kernel : {1, 3, 14}) {
    SCOPED_TRACE("kernel " + std::to_string(kernel));
    const Bytes source = BuildBitmap(40, 30, DistinctPixels(40, 30));
    // Both files are written anew for each kernel, because the previous pass cut the source short.
    WriteFile(dir_ / "in.bmp", source);
    WriteFile(dir_ / "old.bmp", old);
    bmpscale::BitmapResampleJob job;
    std::string error;
    ASSERT_TRUE(job.OpenSource((dir_ / "in.bmp").string(), &error));
    EXPECT_EQ(job.sourceWidth(), 40u);
    EXPECT_EQ(job.sourceHeight(), 30u);
    ASSERT_TRUE(job.Prepare(50, 45, kernel));
    // Rows of 40 pixels take 120 bytes without padding, so this keeps the first 10 of 30 stored
    // rows. The cut must come after OpenSource, which refuses a file that is already too short.
    fs::resize_file(dir_ / "in.bmp", 54 + 120 * 10);
    EXPECT_EQ(job.Run((dir_ / "old.bmp").string(), &error), Outcome::kFailed);
    EXPECT_EQ(error, kReadAbrupt);
    EXPECT_EQ(ReadFile(dir_ / "old.bmp"), old);
    EXPECT_EQ(Snapshot().size(), 2u) << "a temporary file was left";
  }
}

TEST_F(BitmapResampleTest, DestinationFailuresAreTheSavers) {
  WriteFile(dir_ / "in.bmp", BuildBitmap(3, 2, DistinctPixels(3, 2)));
  const std::string source = (dir_ / "in.bmp").string();
  std::string error;
  EXPECT_FALSE(bmpscale::ResampleBitmapFile(source, (dir_ / "nowhere" / "out.bmp").string(), 4, 4,
                                            3, &error));
  EXPECT_EQ(error, kWriteFileHeaderFailed);
  // Here 40000 rows of 120,000 bytes make 4.8 billion bytes, more than the 32-bit size field can
  // hold.
  EXPECT_FALSE(
      bmpscale::ResampleBitmapFile(source, (dir_ / "big.bmp").string(), 40000, 40000, 3, &error));
  EXPECT_EQ(error, kImageTooLarge);
  if (fs::exists("/dev/full")) {
    EXPECT_FALSE(bmpscale::ResampleBitmapFile(source, "/dev/full", 400, 400, 3, &error));
    EXPECT_EQ(error, kWriteAbrupt);
  }
  // Only in.bmp remains: no partial destination and no temporary file.
  EXPECT_EQ(Snapshot().size(), 1u);
}

// Sources taller than 2^23 rows and destinations of that many rows stream
// like any other: a few rows at a time, well within 256 MiB of address
// space, with the bytes of the per-pixel reference.
TEST_F(BitmapResampleTest, BeyondTwoToTheTwentyThirdWithinAddressSpaceLimit) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers need more address space";
  // 2^23 is 8,388,608: the first case passes it in the source alone, the other two in both source
  // and destination.
  const struct {
    uint32_t sourceWidth, sourceHeight, width, height;
    bmpscale::KernelType kernel;
  } cases[] = {
      {1, 9'000'000, 1, 1000, 3},
      {2, 9'000'000, 3, 8'400'000, 1},
      {2, 9'000'000, 3, 8'400'000, 3},
  };
  const fs::path source = dir_ / "tall.bmp";
  const fs::path destination = dir_ / "out.bmp";
  const fs::path reference = dir_ / "reference.bmp";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + " to " +
                 std::to_string(c.width) + "x" + std::to_string(c.height) + ", kernel " +
                 std::to_string(c.kernel));
    {
      // The inner scope frees this buffer, up to 54,000,000 bytes, before the fork, so that it
      // does not count against the child's limit.
      Bytes pixels(size_t{c.sourceWidth} * 3 * c.sourceHeight);
      // i * 7 alone would repeat every 256 bytes; the i / 999 term breaks that period.
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 999);
      std::string error;
      ASSERT_TRUE(bmpscale::SaveBitmapImage(source.string(), pixels, c.sourceWidth, c.sourceHeight,
                                            &error));
    }
    // The child holds little besides what the file job takes.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{uint64_t{256} << 20, uint64_t{256} << 20};
      // Status 2 marks a limit that could not be set, 1 a failed resample. _exit skips the exit
      // handlers and the buffered output inherited from the parent.
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
      std::string error;
      _exit(bmpscale::ResampleBitmapFile(source.string(), destination.string(), c.width, c.height,
                                         c.kernel, &error)
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal, as after an uncaught allocation failure, has no exit status and
    // fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    Bytes pixels;
    uint32_t width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(bmpscale::LoadBitmapImage(source.string(), &pixels, &width, &height, &error));
    Bytes expected(size_t{c.width} * 3 * c.height);
    ASSERT_TRUE(bmpscale::ResampleImagePerPixel(pixels.data(), width, height, expected.data(),
                                                c.width, c.height, c.kernel));
    // Swapping with an empty vector releases the memory, where clear() would keep the capacity.
    // The two files read below reach 54 + 12 × 8,400,000 = 100,800,054 bytes each.
    Bytes().swap(pixels);
    ASSERT_TRUE(bmpscale::SaveBitmapImage(reference.string(), expected, c.width, c.height, &error));
    Bytes().swap(expected);
    EXPECT_TRUE(ReadFile(destination) == ReadFile(reference));
  }
}

}  // namespace
