// SPDX-License-Identifier: MIT
// The tool run with each of the fourteen kernels: on the sample photograph,
// and on tiny images whose output bytes follow from the kernels by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <bmpscale/bitmap_file.h>
#include <bmpscale/kernels.h>

#include "tests/bitmap_test_files.h"
#include "tests/sha256.h"
#include "tests/test_support.h"
#include "tests/tool_process.h"

namespace bmpscale {
namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::CaseName;
using testing_support::Loaded;
using testing_support::ReadFile;
using testing_support::Resampling;
using testing_support::RunTool;
using testing_support::Saved;
using testing_support::ScratchDirectory;
using testing_support::Sha256Hex;
using testing_support::ToolResult;

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes pixels;  // red, green, blue; row 0 at the bottom
};

// Runs the tool on `source` (a path, or a name inside `dir`) and loads what it
// wrote; the image is empty when the run or the load failed (with a failure).
Image Rescale(const fs::path& dir, const std::string& source, uint32_t sourceWidth,
              uint32_t sourceHeight, int kernel, uint32_t width, uint32_t height) {
  const ToolResult run =
      RunTool(dir, {"--src", source, "--dst", "out.bmp", "--width", std::to_string(width),
                    "--height", std::to_string(height), "--kernel", std::to_string(kernel)});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, Loaded(source, sourceWidth, sourceHeight) +
                                   Resampling(kernel, width, height) + Saved("out.bmp"));
  Image out;
  std::string error;
  if (!LoadBitmapImage((dir / "out.bmp").string(), &out.pixels, &out.width, &out.height, &error)) {
    ADD_FAILURE() << "output does not load: " << error;
    return {};
  }
  return out;
}

void WriteImage(const fs::path& path, uint32_t width, uint32_t height, Bytes pixels) {
  std::string error;
  ASSERT_TRUE(SaveBitmapImage(path.string(), pixels, width, height, &error)) << error;
}

// ---------------------------------------------------------------------------
// The sample photograph, narrower and taller

struct SampleCase {
  const char* name;
  int kernel;
  const char* digest;  // SHA-256 of the whole file the tool writes
};

// The files as `sha256sum` reports them, pinned once; they depend on nothing
// the test computes, so a fault shared by the tool and the library it wraps
// still shows.
const SampleCase kSampleCases[] = {
    {"Kernel1", 1, "c024214d53e773407c987b6af66c8435abf64165b0c8379809d4d156be77ed34"},
    {"Kernel2", 2, "0d13f4128511376a4065a0a54d4d28a929a45198e7c1d39d798820df10770cbb"},
    {"Kernel3", 3, "5bc33a00e734e4e738bdd8053cbebd8fd759715bd722d0fc9b020f2da5f701f6"},
    {"Kernel4", 4, "6e32e0cdbf361d686fcb55a9d4c34f0b9db8adbdc7d0bb5421af457f7bb417fc"},
    {"Kernel5", 5, "a50f238548426f81c28af0a7864cb32ebbab81fc1d0144f2b1369a14804bae1d"},
    {"Kernel6", 6, "3430abae84cd5c77b3ec78158e8fe5188ff2ffa8d24724568aeb65acef48934a"},
    {"Kernel7", 7, "d9bb16a4d452ba3ff67c351713ec7977a371a099d9f8778d3193eb520d010603"},
    {"Kernel8", 8, "8e51420960a36d291eeac317d1febcd0d5ed853e5fa5a9fb1d7545a93dc7fc3e"},
    {"Kernel9", 9, "4dda7860f7b3583f3e0296de002e72baee96aceb63d7b4756b994bf914f21cf7"},
    {"Kernel10", 10, "63bf27b1d0aaf59c11b5ab018138f4e0a2a3712c1300ddf1036e608629d554ff"},
    {"Kernel11", 11, "1940de2bb8ba90ac0a1414721a62173dc31fbf9f8bc5b42087d00e50e5ad40e0"},
    {"Kernel12", 12, "b28dcc1c5ac02ef9c572cf728766fc03d516ce8340d84fadee0eec7b9ed961dc"},
    {"Kernel13", 13, "b8466d063695cf0ebd226f45e188a65872cc012b6e3b95059d081d99df5def12"},
    {"Kernel14", 14, "9c12e165db573eda371f259d828d113c4eab7b17ce83d092c874bfe99de25f21"},
};

class CliKernelsOnSample : public testing::TestWithParam<SampleCase> {};

TEST_P(CliKernelsOnSample, WritesThePinnedFile) {
  const SampleCase& c = GetParam();
  const std::string samplePath =
      (fs::path(BMPSCALE_SOURCE_DIR) / "examples" / "sample.bmp").string();
  const ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  const Image out = Rescale(dir.path(), samplePath, 451, 300, c.kernel, 301, 450);
  EXPECT_EQ(out.width, 301u);
  EXPECT_EQ(out.height, 450u);
  const Bytes file = ReadFile(dir.path() / "out.bmp").value_or(Bytes{});
  EXPECT_EQ(Sha256Hex(file.data(), file.size()), c.digest);
}

INSTANTIATE_TEST_SUITE_P(Kernels, CliKernelsOnSample, testing::ValuesIn(kSampleCases), CaseName());

// ---------------------------------------------------------------------------
// Tiny images, bytes worked out by hand

using Pixel = std::array<uint8_t, 3>;

Bytes Pixels(std::initializer_list<Pixel> pixels) {
  Bytes bytes;
  for (const Pixel& p : pixels) bytes.insert(bytes.end(), p.begin(), p.end());
  return bytes;
}

Bytes Repeat(const Bytes& row, uint32_t times) {
  Bytes bytes;
  for (uint32_t i = 0; i < times; ++i) bytes.insert(bytes.end(), row.begin(), row.end());
  return bytes;
}

enum class Slack {
  kExact,
  // A normalised sum whose weights total one may come out just below the
  // whole value and truncate one lower; never higher.
  kOrOneBelow,
  // Both passes normalise: each may lose one, so a uniform colour v comes out
  // as v, v - 1 or v - 2 (Lanczos-2 takes 255 to 253 enlarging 3x2 to 7x5).
  kUpToTwoBelow,
};

struct TinyCase {
  std::string name;
  int kernel;
  uint32_t sourceWidth, sourceHeight;
  Bytes source;
  uint32_t width, height;
  Bytes expected;
  Slack slack;
};

void PrintTo(const TinyCase& c, std::ostream* os) { *os << c.name; }

// Two pixels whose channel sums are all odd, so the midpoint M is a whole
// number and a half in every channel and truncates the same however the
// weights round.
constexpr Pixel kA{10, 21, 30};
constexpr Pixel kB{51, 100, 253};
constexpr Pixel kMid{30, 60, 141};

// Row of 2 enlarged to 3: positions 0, 0.5 and 1. The source is one row and
// the destination two, so the vertical pass samples at 0 with scale 0.
std::vector<TinyCase> RowOfTwoToThree() {
  struct Row {
    int kernel;
    Pixel first, middle, last;
    Slack slack;
  };
  const Row rows[] = {
      {1, kA, kB, kB, Slack::kExact},    // halfway picks the higher pixel
      {2, kA, kMid, kB, Slack::kExact},  // scale 0.5: no snapping band
      {3, kA, kMid, kB, Slack::kExact},
      // B = 0 cubics weigh 1 at distance 0, exactly 0 at distance 1.
      {4, kA, kMid, kB, Slack::kExact},
      {6, kA, kMid, kB, Slack::kExact},
      {13, kA, kMid, kB, Slack::kExact},
      // Mitchell-Netravali weighs 16/18 and 1/18 at distances 0 and 1:
      // (16A + B) / 17 = (12.41, 25.65, 43.12); and 8/9 alone vertically.
      {5, {12, 25, 43}, kMid, {48, 95, 239}, Slack::kOrOneBelow},
      // B-spline: 4/6 and 1/6, (4A + B) / 5 = (18.2, 36.8, 74.6).
      {7, {18, 36, 74}, kMid, {42, 84, 208}, Slack::kOrOneBelow},
      // Lanczos-1 reaches one pixel left only: 0.5 sees pixel 0 alone.
      {8, kA, kA, kB, Slack::kOrOneBelow},
      {9, kA, kMid, kB, Slack::kOrOneBelow},
      {10, kA, kMid, kB, Slack::kOrOneBelow},
      {11, kA, kMid, kB, Slack::kOrOneBelow},
      {12, kA, kMid, kB, Slack::kOrOneBelow},
      // Scale 0.5 horizontally; vertically scale 0 falls back to the pixel.
      {14, kA, kMid, kB, Slack::kOrOneBelow},
  };
  std::vector<TinyCase> cases;
  for (const Row& r : rows) {
    cases.push_back({"RowOfTwoToThree_Kernel" + std::to_string(r.kernel), r.kernel, 2, 1,
                     Pixels({kA, kB}), 3, 2, Repeat(Pixels({r.first, r.middle, r.last}), 2),
                     r.slack});
  }
  return cases;
}

// A uniform colour stays that colour or falls a little below it, never above,
// enlarged and reduced.
std::vector<TinyCase> UniformColour() {
  const Pixel colour{255, 128, 1};
  std::vector<TinyCase> cases;
  for (int kernel = 1; kernel <= bmpscale::kKernelCount; ++kernel) {
    cases.push_back({"UniformEnlarged_Kernel" + std::to_string(kernel), kernel, 3, 2,
                     Repeat(Pixels({colour}), 6), 7, 5, Repeat(Pixels({colour}), 35),
                     Slack::kUpToTwoBelow});
    cases.push_back({"UniformReduced_Kernel" + std::to_string(kernel), kernel, 7, 5,
                     Repeat(Pixels({colour}), 35), 3, 2, Repeat(Pixels({colour}), 6),
                     Slack::kUpToTwoBelow});
  }
  return cases;
}

// 9 pixels reduced to 5 samples at the whole positions 0, 2, 4, 6, 8.
std::vector<TinyCase> WholePositions() {
  Bytes source;
  Bytes picked;
  for (int k = 0; k < 9; ++k) {
    const Pixel p{static_cast<uint8_t>(20 * k + 5), static_cast<uint8_t>(250 - 25 * k),
                  static_cast<uint8_t>(37 * k % 256 + 3)};
    source.insert(source.end(), p.begin(), p.end());
    if (k % 2 == 0) picked.insert(picked.end(), p.begin(), p.end());
  }
  std::vector<TinyCase> cases;
  // Bilinear and the B = 0 cubics give the pixel exactly; Lanczos gives it or
  // one below, its taps at whole distances weighing almost nothing.
  for (int kernel : {1, 3, 4, 6, 13, 8, 9, 10, 11, 12}) {
    const Slack slack = kernel >= 8 && kernel <= 12 ? Slack::kOrOneBelow : Slack::kExact;
    cases.push_back({"WholePositions_Kernel" + std::to_string(kernel), kernel, 9, 1, source, 5, 2,
                     Repeat(picked, 2), slack});
  }
  return cases;
}

// Totals too small to normalise by fall back to the nearest pixel.
std::vector<TinyCase> GaussianFallback() {
  const Pixel p{200, 17, 99};
  // Scale 0 on both axes: every sample is the one pixel, exactly.
  std::vector<TinyCase> cases = {
      {"GaussianSinglePixelToFourByThree", 14, 1, 1, Pixels({p}), 4, 3, Repeat(Pixels({p}), 12),
       Slack::kExact},
  };
  // Scale 0.1: positions up to 0.4 keep pixel 0 by its own tiny weight, 0.5
  // has no weight at all and takes the nearer-rounded pixel 1.
  Bytes row;
  for (int j = 0; j < 11; ++j) {
    const Pixel& q = j < 5 ? kA : kB;
    row.insert(row.end(), q.begin(), q.end());
  }
  cases.push_back({"GaussianTwoToEleven", 14, 2, 1, Pixels({kA, kB}), 11, 2, Repeat(row, 2),
                   Slack::kOrOneBelow});
  return cases;
}

std::vector<TinyCase> AllTinyCases() {
  std::vector<TinyCase> cases;
  for (auto make : {RowOfTwoToThree, UniformColour, WholePositions, GaussianFallback}) {
    for (TinyCase& c : make()) cases.push_back(std::move(c));
  }
  return cases;
}

class CliKernelsTiny : public testing::TestWithParam<TinyCase> {};

TEST_P(CliKernelsTiny, WritesHandWorkedBytes) {
  const TinyCase& c = GetParam();
  const ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  WriteImage(dir.path() / "in.bmp", c.sourceWidth, c.sourceHeight, c.source);
  const Image out =
      Rescale(dir.path(), "in.bmp", c.sourceWidth, c.sourceHeight, c.kernel, c.width, c.height);
  ASSERT_EQ(out.width, c.width);
  ASSERT_EQ(out.height, c.height);
  ASSERT_EQ(out.pixels.size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    const int got = out.pixels[i];
    const int want = c.expected[i];
    const int below = c.slack == Slack::kExact ? 0 : c.slack == Slack::kOrOneBelow ? 1 : 2;
    EXPECT_TRUE(got <= want && got >= want - below)
        << "pixel " << i / 3 % c.width << ", " << i / 3 / c.width << " channel " << i % 3
        << ": got " << got << ", want " << want << " or up to " << below << " below";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CliKernelsTiny, testing::ValuesIn(AllTinyCases()), CaseName());

// A one-pixel-wide image widened: every kernel repeats each row's pixel
// across the row, and none leaves a black pixel.
TEST(CliKernels, SingleColumnWidenedRepeatsEachRowsPixel) {
  const ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  WriteImage(dir.path() / "in.bmp", 1, 3, Pixels({{200, 17, 99}, {40, 180, 250}, {90, 91, 92}}));
  for (int kernel = 1; kernel <= bmpscale::kKernelCount; ++kernel) {
    SCOPED_TRACE("kernel " + std::to_string(kernel));
    const Image out = Rescale(dir.path(), "in.bmp", 1, 3, kernel, 4, 5);
    ASSERT_EQ(out.pixels.size(), size_t{4 * 5 * 3});
    for (uint32_t y = 0; y < 5; ++y) {
      const uint8_t* row = out.pixels.data() + y * 4 * 3;
      EXPECT_FALSE(row[0] == 0 && row[1] == 0 && row[2] == 0) << "row " << y << " is black";
      for (uint32_t x = 1; x < 4; ++x) {
        EXPECT_TRUE(std::equal(row, row + 3, row + x * 3)) << "row " << y << ", column " << x;
      }
    }
  }
}

}  // namespace
}  // namespace bmpscale
