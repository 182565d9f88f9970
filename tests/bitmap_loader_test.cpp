// SPDX-License-Identifier: MIT
// The bitmap loader: every message and the condition behind it, the header
// fields it uses and those it ignores, and headers that lie about the size.
//
// Most cases run twice: through LoadBitmapImage on a real file (size known)
// and through ReadBitmapImage on a stream that cannot seek and whose size is
// unknown, handing out a few bytes at a time. Both must agree.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <limits>
#include <streambuf>
#include <string>
#include <vector>

#include <bmpscale/bitmap_file.h>

#include "tests/bitmap_test_files.h"
#include "tests/test_support.h"

namespace {

using namespace bmpscale::testing_support;

constexpr uint64_t kUnknownSize = std::numeric_limits<uint64_t>::max();

// Serves bytes from memory `chunk` at a time and refuses to seek, like a pipe.
class OneWayBuffer : public std::streambuf {
 public:
  OneWayBuffer(const Bytes& data, size_t chunk) : data_(data), chunk_(chunk) {}

 protected:
  int_type underflow() override {
    if (next_ >= data_.size()) return traits_type::eof();
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data_.data())) + next_;
    const size_t count = std::min(chunk_, data_.size() - next_);
    next_ += count;
    setg(begin, begin, begin + count);
    return traits_type::to_int_type(*begin);
  }

 private:
  const Bytes& data_;
  size_t chunk_;
  size_t next_ = 0;
};

// What a load left behind. Width, height and pixels start as sentinels so
// that "untouched" can be told from "set to zero".
struct Outcome {
  bool ok = false;
  std::string error = "sentinel";
  uint32_t width = 77;
  uint32_t height = 88;
  Bytes pixels = {9, 9, 9};
};

enum class Path { kFile, kStream };

std::string PathName(Path path) { return path == Path::kFile ? "file" : "stream"; }

class LoaderTest : public ScratchDirTest {
 protected:
  Outcome LoadFile(const Bytes& file) {
    WriteFile(dir_ / "in.bmp", file);
    Outcome out;
    out.ok = bmpscale::LoadBitmapImage((dir_ / "in.bmp").string(), &out.pixels, &out.width,
                                       &out.height, &out.error);
    return out;
  }

  static Outcome LoadStream(const Bytes& file, size_t chunk = 5) {
    OneWayBuffer buffer(file, chunk);
    std::istream stream(&buffer);
    Outcome out;
    out.ok = bmpscale::ReadBitmapImage(stream, kUnknownSize, &out.pixels, &out.width, &out.height,
                                       &out.error);
    return out;
  }

  Outcome Load(Path path, const Bytes& file) {
    return path == Path::kFile ? LoadFile(file) : LoadStream(file);
  }
};

constexpr Path kPaths[] = {Path::kFile, Path::kStream};

// ---------------------------------------------------------------------------
// Failures

struct FailureCase {
  const char* name;
  std::function<Bytes()> file;
  std::string error;
  // For failures after the header: the width and height the header gives.
  bool sizeStored = false;
  uint32_t width = 0, height = 0;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

// A 3 × 2 image: 9 pixel bytes and 3 pad bytes per row, 78 bytes in all.
Bytes ThreeByTwo() { return BuildBitmap(3, 2, DistinctPixels(3, 2)); }

Bytes WithBitCount(uint16_t bits) {
  Bytes file = ThreeByTwo();
  PutLe(file, 28, bits, 2);
  return file;
}

const FailureCase kFailureCases[] = {
    {"Empty", [] { return Bytes{}; }, kReadFileHeaderFailed},
    {"ThirteenBytes", [] { return Prefix(ThreeByTwo(), 13); }, kReadFileHeaderFailed},
    {"FourteenBytes", [] { return Prefix(ThreeByTwo(), 14); }, kReadInfoHeaderFailed},
    {"FiftyThreeBytes", [] { return Prefix(ThreeByTwo(), 53); }, kReadInfoHeaderFailed},
    // The bit count is tested before any row is looked for.
    {"FiftyThreeBytesEightBit", [] { return Prefix(WithBitCount(8), 53); }, kReadInfoHeaderFailed},
    {"HeadersOnly", [] { return Prefix(ThreeByTwo(), 54); }, kReadAbrupt, true, 3, 2},
    {"InsideFirstRowPixels", [] { return Prefix(ThreeByTwo(), 54 + 5); }, kReadAbrupt, true, 3, 2},
    {"BeforeFirstRowPad", [] { return Prefix(ThreeByTwo(), 54 + 9); }, kReadAbrupt, true, 3, 2},
    {"InsideFirstRowPad", [] { return Prefix(ThreeByTwo(), 54 + 10); }, kReadAbrupt, true, 3, 2},
    {"InsideLastRowPixels", [] { return Prefix(ThreeByTwo(), 54 + 12 + 8); }, kReadAbrupt, true, 3,
     2},
    {"BeforeLastRowPad", [] { return Prefix(ThreeByTwo(), 54 + 12 + 9); }, kReadAbrupt, true, 3, 2},
    {"InsideLastRowPad", [] { return Prefix(ThreeByTwo(), 77); }, kReadAbrupt, true, 3, 2},
    // Rows without pad bytes are read in batches: a short last row still fails.
    {"NoPadShortLastRow", [] { return Prefix(BuildBitmap(4, 3, DistinctPixels(4, 3)), 54 + 35); },
     kReadAbrupt, true, 4, 3},
    {"OffBitsPastTheEnd",
     [] {
       Bytes file = ThreeByTwo();
       PutLe(file, 10, 4096, 4);
       return file;
     },
     kReadAbrupt, true, 3, 2},
    {"TopDownTruncated",
     [] {
       Layout layout;
       layout.topDown = true;
       return Prefix(BuildBitmap(3, 2, DistinctPixels(3, 2), layout), 70);
     },
     kReadAbrupt, true, 3, 2},

    {"OneBit", [] { return WithBitCount(1); }, kUnsupportedFormat},
    {"FourBits", [] { return WithBitCount(4); }, kUnsupportedFormat},
    {"EightBits", [] { return WithBitCount(8); }, kUnsupportedFormat},
    {"SixteenBits", [] { return WithBitCount(16); }, kUnsupportedFormat},
    {"ThirtyTwoBits", [] { return WithBitCount(32); }, kUnsupportedFormat},
    {"ZeroBits", [] { return WithBitCount(0); }, kUnsupportedFormat},
    {"TwentyFourInHighByte", [] { return WithBitCount(24 << 8); }, kUnsupportedFormat},
    {"TwentyFourPlus256", [] { return WithBitCount(24 + 256); }, kUnsupportedFormat},
    {"NegativeWidth", [] { return BuildHeader(0u - 3u, 2); }, kUnsupportedFormat},
    {"WidthTopBitOnly", [] { return BuildHeader(0x80000000u, 1); }, kUnsupportedFormat},

    // Headers that claim far more rows than the file holds: refused from
    // what the file can hold, not by allocating for the claim.
    {"HugeHeight", [] { return BuildHeader(1000, 0x7FFFFFFF); }, kReadAbrupt, true, 1000,
     0x7FFFFFFF},
    {"HugeWidth", [] { return BuildHeader(0x7FFFFFFF, 1); }, kReadAbrupt, true, 0x7FFFFFFF, 1},
    {"HugeBoth", [] { return BuildHeader(0x7FFFFFFF, 0x7FFFFFFF); }, kReadAbrupt, true, 0x7FFFFFFF,
     0x7FFFFFFF},
    {"HugeTopDown", [] { return BuildHeader(0x7FFFFFFF, 0x80000000u); }, kReadAbrupt, true,
     0x7FFFFFFF, 0x80000000u},
    {"HugeHeightWithOneRow",
     [] {
       Bytes file = BuildBitmap(4, 1, DistinctPixels(4, 1));
       PutLe(file, 22, 50'000'000, 4);
       return file;
     },
     kReadAbrupt, true, 4, 50'000'000},
};

class LoaderFailure : public LoaderTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(LoaderFailure, ReportsItsMessage) {
  const FailureCase& c = GetParam();
  const Bytes file = c.file();
  for (Path path : kPaths) {
    SCOPED_TRACE(PathName(path));
    const Outcome out = Load(path, file);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
    if (c.sizeStored) {
      EXPECT_EQ(out.width, c.width);
      EXPECT_EQ(out.height, c.height);
    } else {
      // Header failures leave everything as the caller had it.
      EXPECT_EQ(out.width, 77u);
      EXPECT_EQ(out.height, 88u);
      EXPECT_EQ(out.pixels, (Bytes{9, 9, 9}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderFailure, testing::ValuesIn(kFailureCases), CaseName());

TEST_F(LoaderTest, RowsBeforeTheFailingOneArriveComplete) {
  // 3 × 4 cut inside row 2: rows 0 and 1 are in red, green, blue order.
  const Bytes rgb = DistinctPixels(3, 4);
  const Bytes file = Prefix(BuildBitmap(3, 4, rgb), 54 + 2 * 12 + 4);
  const Outcome out = LoadStream(file);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, kReadAbrupt);
  ASSERT_GE(out.pixels.size(), 18u);
  EXPECT_EQ(Prefix(out.pixels, 18), Prefix(rgb, 18));
}

// A caller's stream set to throw on failure: the loader still answers with
// false and the message of where the bytes ran out, and never throws.
TEST_F(LoaderTest, StreamThatThrowsCountsAsFailing) {
  Layout gap;
  gap.offBits = 4096;
  const struct {
    const char* name;
    Bytes file;
    const char* error;
  } cases[] = {
      {"InFileHeader", Prefix(ThreeByTwo(), 13), kReadFileHeaderFailed},
      {"InInfoHeader", Prefix(ThreeByTwo(), 20), kReadInfoHeaderFailed},
      {"InGap", Prefix(BuildBitmap(3, 2, DistinctPixels(3, 2), gap), 100), kReadAbrupt},
      {"InRows", Prefix(ThreeByTwo(), 60), kReadAbrupt},
      {"InPad", Prefix(ThreeByTwo(), 54 + 10), kReadAbrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneWayBuffer buffer(c.file, 5);
    std::istream stream(&buffer);
    stream.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
    Bytes pixels;
    uint32_t width = 0, height = 0;
    std::string error;
    EXPECT_FALSE(bmpscale::ReadBitmapImage(stream, kUnknownSize, &pixels, &width, &height, &error));
    EXPECT_EQ(error, c.error);
  }
  // A whole file reads no byte beyond its end: it loads.
  const Bytes file = ThreeByTwo();
  OneWayBuffer buffer(file, 5);
  std::istream stream(&buffer);
  stream.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
  Bytes pixels;
  uint32_t width = 0, height = 0;
  EXPECT_TRUE(bmpscale::ReadBitmapImage(stream, kUnknownSize, &pixels, &width, &height, nullptr));
  EXPECT_EQ(pixels, DistinctPixels(3, 2));
}

TEST_F(LoaderTest, MissingFileAndDirectory) {
  for (const fs::path& path : {dir_ / "missing.bmp", dir_}) {
    SCOPED_TRACE(path.string());
    Outcome out;
    EXPECT_FALSE(
        bmpscale::LoadBitmapImage(path.string(), &out.pixels, &out.width, &out.height, &out.error));
    EXPECT_EQ(out.error, kReadFileHeaderFailed);
    EXPECT_EQ(out.width, 77u);
    EXPECT_EQ(out.pixels, (Bytes{9, 9, 9}));
  }
}

TEST_F(LoaderTest, InvalidInputsTouchNothing) {
  WriteFile(dir_ / "in.bmp", ThreeByTwo());
  const std::string path = (dir_ / "in.bmp").string();
  Bytes pixels = {9};
  uint32_t width = 77, height = 88;
  std::string error = "sentinel";

  EXPECT_FALSE(bmpscale::LoadBitmapImage("", &pixels, &width, &height, &error));
  EXPECT_EQ(error, kLoadInvalidInputs);
  error = "sentinel";
  EXPECT_FALSE(bmpscale::LoadBitmapImage(path, nullptr, &width, &height, &error));
  EXPECT_EQ(error, kLoadInvalidInputs);
  EXPECT_EQ(pixels, Bytes{9});
  EXPECT_EQ(width, 77u);
  EXPECT_EQ(height, 88u);

  const Bytes file = ThreeByTwo();
  OneWayBuffer buffer(file, 5);
  std::istream stream(&buffer);
  error = "sentinel";
  EXPECT_FALSE(bmpscale::ReadBitmapImage(stream, kUnknownSize, nullptr, &width, &height, &error));
  EXPECT_EQ(error, kLoadInvalidInputs);
}

TEST_F(LoaderTest, ErrorTextContract) {
  // A null error text: the failure is still reported, nothing else changes.
  WriteFile(dir_ / "short.bmp", Prefix(ThreeByTwo(), 20));
  Bytes pixels = {9};
  uint32_t width = 77, height = 88;
  EXPECT_FALSE(
      bmpscale::LoadBitmapImage((dir_ / "short.bmp").string(), &pixels, &width, &height, nullptr));
  EXPECT_EQ(pixels, Bytes{9});
  EXPECT_EQ(width, 77u);
  EXPECT_FALSE(bmpscale::LoadBitmapImage("", &pixels, &width, &height, nullptr));

  // A success leaves the text as it was, also an earlier message.
  WriteFile(dir_ / "in.bmp", ThreeByTwo());
  std::string error = kReadAbrupt;
  EXPECT_TRUE(
      bmpscale::LoadBitmapImage((dir_ / "in.bmp").string(), &pixels, &width, &height, &error));
  EXPECT_EQ(error, kReadAbrupt);
  EXPECT_TRUE(
      bmpscale::LoadBitmapImage((dir_ / "in.bmp").string(), &pixels, &width, &height, nullptr));
}

// ---------------------------------------------------------------------------
// Successful loads

struct SuccessCase {
  const char* name;
  uint32_t width, height;
  std::function<Bytes(const Bytes& rgb)> file;  // built from the expected pixels
};

std::ostream& operator<<(std::ostream& os, const SuccessCase& c) { return os << c.name; }

template <uint32_t W, uint32_t H>
SuccessCase Classic(const char* name) {
  return {name, W, H, [](const Bytes& rgb) { return BuildBitmap(W, H, rgb); }};
}

const SuccessCase kSuccessCases[] = {
    Classic<1, 1>("OnePixel"),
    Classic<3, 2>("ThreePad"),
    Classic<5, 3>("OnePad"),
    Classic<6, 2>("TwoPad"),
    Classic<4, 3>("NoPad"),
    // Many rows without pad bytes are read in batches larger than a row.
    Classic<256, 700>("ManyRowsNoPad"),
    {"ForeignHeaderFields", 3, 2,
     [](const Bytes& rgb) {
       // None of these is examined; bfOffBits 0 means "rows from byte 54".
       Bytes file = BuildBitmap(3, 2, rgb);
       file[0] = 'X';
       file[1] = 'Y';
       PutLe(file, 2, 0xDEADBEEF, 4);
       PutLe(file, 6, 0xFFFFFFFF, 4);
       PutLe(file, 10, 0, 4);
       PutLe(file, 14, 12345, 4);
       PutLe(file, 26, 7, 2);
       PutLe(file, 30, 3, 4);
       PutLe(file, 34, 1, 4);
       for (size_t i = 38; i < 54; ++i) file[i] = 0xFF;
       return file;
     }},
    {"OffBitsBelowHeaders", 3, 2,
     [](const Bytes& rgb) {
       Layout layout;
       layout.offBits = 14;
       return BuildBitmap(3, 2, rgb, layout);
     }},
    {"OffBitsWithGap", 3, 2,
     [](const Bytes& rgb) {
       Layout layout;
       layout.offBits = 61;
       return BuildBitmap(3, 2, rgb, layout);
     }},
    // The layout ImageMagick and libvips write: a 124-byte info header, rows
    // from byte 138.
    {"LongInfoHeader", 5, 3,
     [](const Bytes& rgb) {
       Layout layout;
       layout.infoSize = 124;
       Bytes file = BuildBitmap(5, 3, rgb, layout);
       for (size_t i = 54; i < 138; ++i) file[i] = static_cast<uint8_t>(i);
       return file;
     }},
    {"TopDown", 3, 4,
     [](const Bytes& rgb) {
       Layout layout;
       layout.topDown = true;
       return BuildBitmap(3, 4, rgb, layout);
     }},
    {"TopDownLongHeader", 4, 3,
     [](const Bytes& rgb) {
       Layout layout;
       layout.topDown = true;
       layout.infoSize = 124;
       return BuildBitmap(4, 3, rgb, layout);
     }},
    {"TrailingBytesIgnored", 3, 2,
     [](const Bytes& rgb) {
       Bytes file = BuildBitmap(3, 2, rgb);
       file.insert(file.end(), 100, 0x77);
       return file;
     }},
};

class LoaderSuccess : public LoaderTest, public testing::WithParamInterface<SuccessCase> {};

TEST_P(LoaderSuccess, LoadsRowsInBufferOrder) {
  const SuccessCase& c = GetParam();
  const Bytes rgb = DistinctPixels(c.width, c.height);
  const Bytes file = c.file(rgb);
  for (Path path : kPaths) {
    SCOPED_TRACE(PathName(path));
    const Outcome out = Load(path, file);
    EXPECT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.error, "sentinel");
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_TRUE(out.pixels == rgb) << "pixel bytes differ";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoaderSuccess, testing::ValuesIn(kSuccessCases), CaseName());

TEST_F(LoaderTest, StoredBlueGreenRedBecomesRedGreenBlue) {
  Bytes file = BuildHeader(1, 1);
  file.insert(file.end(), {10, 20, 30, 0});
  for (Path path : kPaths) {
    SCOPED_TRACE(PathName(path));
    const Outcome out = Load(path, file);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.pixels, (Bytes{30, 20, 10}));
  }
}

TEST_F(LoaderTest, FileOrderKeepsBlueGreenRed) {
  Bytes file = BuildHeader(1, 1);
  file.insert(file.end(), {10, 20, 30, 0});
  WriteFile(dir_ / "in.bmp", file);
  Outcome out;
  out.ok = bmpscale::LoadBitmapImage((dir_ / "in.bmp").string(), bmpscale::PixelOrder::kFileOrder,
                                     &out.pixels, &out.width, &out.height, &out.error);
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.pixels, (Bytes{10, 20, 30}));
}

TEST_F(LoaderTest, EmptyImagesLoadWithEmptyBuffer) {
  const struct { uint32_t width, height; } cases[] = {{5, 0}, {0, 3}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    for (Path path : kPaths) {
      SCOPED_TRACE(PathName(path));
      const Outcome out = Load(path, BuildHeader(c.width, c.height));
      EXPECT_TRUE(out.ok) << out.error;
      EXPECT_EQ(out.width, c.width);
      EXPECT_EQ(out.height, c.height);
      EXPECT_TRUE(out.pixels.empty());
    }
  }
}

TEST_F(LoaderTest, ReplacesWhateverTheBufferHeld) {
  const Bytes rgb = DistinctPixels(2, 2);
  WriteFile(dir_ / "in.bmp", BuildBitmap(2, 2, rgb));
  Bytes pixels(1000, 0x55);
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(
      bmpscale::LoadBitmapImage((dir_ / "in.bmp").string(), &pixels, &width, &height, nullptr));
  EXPECT_EQ(pixels, rgb);
}

// ---------------------------------------------------------------------------
// Hostile headers under an address-space limit

// Runs `body` in a child process limited to 1 GiB of address space; the
// child's exit code is what `body` returns (0 for success).
int RunLimited(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{uint64_t{1} << 30, uint64_t{1} << 30};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 200 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST_F(LoaderTest, HostileHeadersUnderAddressSpaceLimit) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers need more address space";
  const Bytes headers[] = {
      BuildHeader(1000, 0x7FFFFFFF),
      BuildHeader(0x7FFFFFFF, 0x7FFFFFFF),
      BuildHeader(0x7FFFFFFF, 0x80000000u),
      BuildHeader(1048576, 1000),
  };
  const std::string path = (dir_ / "hostile.bmp").string();
  for (size_t i = 0; i < std::size(headers); ++i) {
    SCOPED_TRACE("header " + std::to_string(i));
    WriteFile(path, headers[i]);
    const int code = RunLimited([&] {
      Bytes pixels;
      uint32_t width = 0, height = 0;
      std::string error;
      if (bmpscale::LoadBitmapImage(path, &pixels, &width, &height, &error)) return 1;
      if (error != kReadAbrupt) return 2;
      const Outcome out = LoadStream(headers[i], 4096);
      if (out.ok) return 3;
      if (out.error != kReadAbrupt) return 4;
      return 0;
    });
    EXPECT_EQ(code, 0) << "1, 3: loaded; 2: file message; 4: stream message";
  }
}

// Endless zeros after a header, counting what is taken, like a pipe whose
// writer never stops.
class EndlessBuffer : public std::streambuf {
 public:
  explicit EndlessBuffer(const Bytes& header) : header_(header), zeros_(4096, 0) {}
  uint64_t served() const { return served_; }

 protected:
  int_type underflow() override {
    const Bytes& next = served_ == 0 ? header_ : zeros_;
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(next.data()));
    served_ += next.size();
    // Give up long after any bound the loader should keep.
    if (served_ > (uint64_t{64} << 20)) return traits_type::eof();
    setg(begin, begin, begin + next.size());
    return traits_type::to_int_type(*begin);
  }

 private:
  const Bytes& header_;
  Bytes zeros_;
  uint64_t served_ = 0;
};

TEST_F(LoaderTest, StreamClaimingMoreThanTheFormatCanHoldIsNotRead) {
  // Beyond 4 GiB, where bfSize ends; up to there a stream's rows are read.
  const struct {
    uint32_t width, height;
    bool fits;
  } cases[] = {{0x7FFFFFFF, 0x7FFFFFFF, false}, {65536, 21846, false}, {65536, 21845, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const Bytes header = BuildHeader(c.width, c.height);
    EndlessBuffer endless(header);
    std::istream stream(&endless);
    Bytes pixels;
    uint32_t width = 0, height = 0;
    std::string error;
    EXPECT_FALSE(bmpscale::ReadBitmapImage(stream, kUnknownSize, &pixels, &width, &height, &error));
    EXPECT_EQ(error, kReadAbrupt);
    if (c.fits) {
      EXPECT_GT(endless.served(), uint64_t{64} << 20);
    } else {
      EXPECT_LE(endless.served(), header.size());
    }
  }
}

TEST_F(LoaderTest, AllocationFailureIsReported) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers need more address space";
  // A sparse file as large as its header claims, 1.5 GB of rows: the claim
  // is honest, but the buffer does not fit under the limit.
  const uint32_t width = 1024, height = 500'000;
  const fs::path path = dir_ / "sparse.bmp";
  WriteFile(path, BuildHeader(width, height));
  fs::resize_file(path, 54 + uint64_t{width} * 3 * height);
  const int code = RunLimited([&] {
    Bytes pixels;
    uint32_t w = 0, h = 0;
    std::string error;
    if (bmpscale::LoadBitmapImage(path.string(), &pixels, &w, &h, &error)) return 1;
    if (error != kLoadNoMemory) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0) << "1: loaded; 2: other message";
}

}  // namespace
