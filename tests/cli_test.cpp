// SPDX-License-Identifier: MIT
// Runs the built bmpscale tool as a child process and checks what it prints,
// its exit status and the files it leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <bmpscale/resample.h>

#include "tests/bitmap_test_files.h"
#include "tests/support/reference.h"
#include "tests/test_support.h"
#include "tests/tool_process.h"

namespace {

using namespace bmpscale::testing_support;

// ---------------------------------------------------------------------------
// Expected pixels

// Nearest-neighbour rescaling with corner-to-corner mapping: destination
// index j samples source position j × (source size − 1) / (destination
// size − 1), rounded half up.
std::vector<uint32_t> NearestIndices(uint32_t sourceSize, uint32_t destinationSize) {
  // A single output sample has no step, so the scale falls back to 1 instead of dividing by zero;
  // only j = 0 is then computed and it gives index 0. Otherwise the first and last outputs land on
  // the first and last source samples: 5 to 2 gives 4 / 1 = 4, hence indices 0 and 4.
  const float scale = destinationSize == 1 ? 1.0f
                                           : (static_cast<float>(sourceSize) - 1.0f) /
                                                 static_cast<float>(destinationSize - 1);
  std::vector<uint32_t> indices(destinationSize);
  for (uint32_t j = 0; j < destinationSize; ++j) {
    // The cast truncates, so adding 0.5 first rounds halves up for these non-negative positions.
    // Going from 3 to 5 the scale is 0.5: j = 1 gives 0.5 + 0.5 = 1 and picks index 1, and j = 3
    // gives 1.5 + 0.5 = 2 and picks index 2.
    const int32_t index = static_cast<int32_t>(static_cast<float>(j) * scale + 0.5f);
    // The clamp keeps float rounding from stepping past the last source sample. It needs
    // sourceSize to be at least 1, since std::clamp is undefined when the upper bound is below the
    // lower.
    indices[j] =
        static_cast<uint32_t>(std::clamp<int32_t>(index, 0, static_cast<int32_t>(sourceSize) - 1));
  }
  return indices;
}

// Builds the expected picture by copying one source pixel for each pair of row and column index,
// row by row and without padding. The lengths of the two lists set the output size, and repeated
// indices repeat pixels. The indices are not checked, so they must lie inside the source.
Bytes PickPixels(const Bytes& source, uint32_t sourceWidth, const std::vector<uint32_t>& columns,
                 const std::vector<uint32_t>& rows) {
  Bytes picked;
  for (uint32_t row : rows) {
    for (uint32_t column : columns) {
      // Three bytes a pixel: in a source 3 wide, row 1 and column 2 start at (1 × 3 + 2) × 3 = 15.
      // Widening row to size_t first keeps the product from wrapping at 32 bits for large
      // pictures.
      const size_t at = (size_t{row} * sourceWidth + column) * 3;
      picked.insert(picked.end(), source.begin() + at, source.begin() + at + 3);
    }
  }
  return picked;
}

// ---------------------------------------------------------------------------
// Expected messages

const char* const kUsageLines[] = {
    "Usage: bmpscale [options]\n",
    "  --src [source filename]  \tSource image to load.\n",
    "  --dst [dest filename]  \tDestination image to save.\n",
    "  --width [integer]  \t\tSets the width of the output image.\n",
    "  --height [integer]  \t\tSets the height of the output image.\n",
    "  --kernel [integer]  \t\tSpecifies the kernel type.\n",
    "      1: nearest\n",
    "      2: average\n",
    "      3: bilinear\n",
    "      4: bicubic\n",
    "      5: Mitchell-Netravali\n",
    "      6: Cardinal\n",
    "      7: B-Spline\n",
    "      8: Lanczos\n",
    "      9: Lanczos-2\n",
    "      10: Lanczos-3\n",
    "      11: Lanczos-4\n",
    "      12: Lanczos-5\n",
    "      13: Catrom\n",
    "      14: Gaussian\n",
};
// Six option lines and fourteen kernel lines. The count also catches a lost comma, which would
// silently join two neighbouring literals into one entry.
static_assert(std::size(kUsageLines) == 20);

// The same text is expected whether the tool exits with 0 for a help request or with 1 for an
// option that lacks its value, so only the status tells those rows apart.
std::string Usage() {
  std::string text;
  for (const char* line : kUsageLines) text += line;
  return text;
}

// in.bmp is 2 × 2: same-size runs copy with any kernel 1 to 255.
std::string CopyRun(int kernel, const std::string& destination = "out.bmp") {
  // The pieces stand in the order in which the tool must print them: load, resample, save. The
  // kernel is the number as the tool reports it after reduction to 8 bits, so an argument of 259
  // is expected here as 3.
  return Loaded("in.bmp", 2, 2) + Resampling(kernel, 2, 2) + Saved(destination);
}

// ---------------------------------------------------------------------------
// Fixture: a private working directory, removed afterwards

class CliTest : public ScratchDirTest {};

// ---------------------------------------------------------------------------
// Messages and exit status, one row per command line

struct MessageCase {
  // Identifies the row when GoogleTest prints the parameter, through the stream operator below.
  const char* name;
  // Arguments only, without the program name; an empty list stands for running the tool bare.
  std::vector<std::string> args;
  // The complete standard output, compared for equality, so line feeds and the order of messages
  // matter.
  std::string out;
  int status;
  // The one file the run adds to the directory, or nullptr for none.
  const char* created = nullptr;
};

// Without this operator GoogleTest would show a failing parameter as a dump of the struct's raw
// bytes.
std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.name; }

// CliTest is not parameterised itself, so the parameter interface is mixed in here; plain TEST_F
// tests can go on using CliTest directly.
class CliMessages : public CliTest, public testing::WithParamInterface<MessageCase> {};

// Fills the directory with known inputs, records its contents, runs the tool once and then
// compares output, status and directory. The directory is compared in both directions, so a stray
// file, a changed one and a missing one are each reported.
TEST_P(CliMessages, PrintsExactlyAndLeavesFilesAlone) {
  const MessageCase& c = GetParam();
  // The inputs every row may refer to.
  WriteFile(dir_ / "in.bmp", SavedBitmap(2, 2, DistinctPixels(2, 2)));
  // A bitmap 2 wide and 0 high, so it has headers but no pixel data. It loads, and the failure is
  // expected from the resampler.
  WriteFile(dir_ / "empty.bmp", SavedBitmap(2, 0, {}));
  // 20 bytes hold the 14-byte file header but not the 40-byte info header behind it, so the load
  // has to stop at the second read.
  WriteFile(dir_ / "short.bmp", Bytes(20, 0));
  // An existing file to use as destination: one row expects it to be replaced, another expects it
  // to survive a failed resample with its bytes intact.
  WriteFile(dir_ / "old.bmp", SavedBitmap(1, 1, {1, 2, 3}));
  // Taken after the inputs are written and before the tool runs; at any other point the inputs or
  // the tool's own files would be misjudged.
  const std::map<std::string, Bytes> before = Snapshot();

  const ToolResult result = RunTool(dir_, c.args);
  // These are EXPECT checks, not ASSERT, so a wrong message does not hide what the run did to the
  // files.
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, "");

  std::map<std::string, Bytes> after = Snapshot();
  if (c.created != nullptr) {
    EXPECT_EQ(after.count(c.created), 1u) << c.created << " was not written";
    // Only a file that is new gets dropped from the map. A replaced one, such as old.bmp, stays in
    // so that the check for removed files still finds it.
    if (!before.count(c.created)) after.erase(c.created);
  }
  // Nothing else is created, changed or removed; a failed run writes nothing.
  for (const auto& [name, bytes] : after) {
    // Reached for a replaced destination, whose bytes may rightly differ from the snapshot. Its
    // contents are not judged here; the nearest-pixel and equal-size tests compare output bytes.
    if (c.created != nullptr && name == c.created) continue;
    EXPECT_TRUE(before.count(name)) << "unexpected file " << name;
    // The EXPECT above does not stop the loop, and before.at() would throw for a name that was not
    // there.
    if (before.count(name)) {
      EXPECT_EQ(bytes, before.at(name)) << name << " changed";
    }
  }
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(after.count(name)) << name << " was removed";
  }
}

// Must stay above the table: both are initialised at run time in order of definition, and the rows
// copy this string.
const std::string kIn = "in.bmp";

// Limits come from 32-bit file sizes. Width 1365 takes 4095 bytes, padded to 4096; times 1048576
// that is exactly 2^32, too large, while 1364 gives 4092 a row and fits. Width 1048576 takes
// 3145728 bytes a row, so 1365 rows fit and 1366 do not. Huge numbers saturate: 99999999999
// becomes 2147483647, whose low 8 bits are 255, and the negative one leaves 0. In StrayValues,
// "dog.bmp" begins with d and so takes "out.bmp" as destination. Rows without a kernel option
// expect kernel 3.
const MessageCase kMessageCases[] = {
    // Usage text: success only with no argument, or --help / -h last.
    {"NoArguments", {}, Usage(), 0},
    {"HelpLong", {"--help"}, Usage(), 0},
    {"HelpShort", {"-h"}, Usage(), 0},
    {"HelpAfterOptions", {"--src", kIn, "--dst", "out.bmp", "-w", "2", "--help"}, Usage(), 0},
    {"KernelWithoutValue", {"-k"}, Usage(), 1},
    {"KernelWithoutValueAfterOptions",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "--kernel"},
     Usage(),
     1},
    {"HelpSingleDashLong", {"-help"}, Usage(), 1},
    {"HeightWithoutDashes", {"h"}, Usage(), 1},
    {"HeightLongWithoutValue", {"--height"}, Usage(), 1},
    {"StrayDestinationLast", {"x", "dog.bmp"}, Usage(), 1},

    // Validation, first failing check wins.
    {"OnlyIgnoredArgument", {"x"}, kFileNamesMissing, 1},
    {"EmptyArgument", {""}, kFileNamesMissing, 1},
    {"NoNamesNoSizes", {"--width", "0"}, kFileNamesMissing, 1},
    {"NoNamesTooLarge", {"-w", "40000", "-h", "40000"}, kFileNamesMissing, 1},
    {"EmptySource", {"--src", "", "--dst", "out.bmp", "-w", "2", "-h", "2"}, kFileNamesMissing, 1},
    {"EmptyDestination", {"--src", kIn, "--dst", "", "-w", "2", "-h", "2"}, kFileNamesMissing, 1},
    {"NoSizes", {"--src", kIn, "--dst", "out.bmp"}, kDimensionsOutOfRange, 1},
    {"HeightZero",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "0"},
     kDimensionsOutOfRange,
     1},
    {"WidthAboveLimit",
     {"--src", kIn, "--dst", "out.bmp", "-w", "1048577", "-h", "1"},
     kDimensionsOutOfRange,
     1},
    {"HeightAboveLimit",
     {"--src", kIn, "--dst", "out.bmp", "-w", "1", "-h", "1048577"},
     kDimensionsOutOfRange,
     1},
    {"WidthNegative",
     {"--src", kIn, "--dst", "out.bmp", "-w", "-1", "-h", "2"},
     kDimensionsOutOfRange,
     1},
    {"WidthNotANumber",
     {"--src", kIn, "--dst", "out.bmp", "-w", "abc", "-h", "2"},
     kDimensionsOutOfRange,
     1},
    {"WidthHuge",
     {"--src", kIn, "--dst", "out.bmp", "-w", "99999999999", "-h", "2"},
     kDimensionsOutOfRange,
     1},
    {"WidthHugeNegative",
     {"--src", kIn, "--dst", "out.bmp", "-w", "-99999999999", "-h", "2"},
     kDimensionsOutOfRange,
     1},
    {"RangeBeforeFileSize",
     {"--src", kIn, "--dst", "out.bmp", "-w", "0", "-h", "40000"},
     kDimensionsOutOfRange,
     1},
    {"TooLargeSquare",
     {"--src", kIn, "--dst", "out.bmp", "-w", "40000", "-h", "40000"},
     kDimensionsTooLarge,
     1},
    // Both at the limit: 3 x 2^40 bytes, which 32 bits would wrap to 0.
    {"TooLargeLargestSquare",
     {"--src", kIn, "--dst", "out.bmp", "-w", "1048576", "-h", "1048576"},
     kDimensionsTooLarge,
     1},
    {"TooLargeWideRow",
     {"--src", kIn, "--dst", "out.bmp", "-w", "1048576", "-h", "1366"},
     kDimensionsTooLarge,
     1},
    {"TooLargeByPadding",
     {"--src", kIn, "--dst", "out.bmp", "-w", "1365", "-h", "1048576"},
     kDimensionsTooLarge,
     1},
    // Sizes just inside the limits pass validation and reach the loader.
    {"WidestAccepted",
     {"--src", "missing.bmp", "--dst", "out.bmp", "-w", "1048576", "-h", "1"},
     ToolError(kReadFileHeaderFailed),
     1},
    {"LargestFileAccepted",
     {"--src", "missing.bmp", "--dst", "out.bmp", "-w", "1048576", "-h", "1365"},
     ToolError(kReadFileHeaderFailed),
     1},
    {"TallestAccepted",
     {"--src", "missing.bmp", "--dst", "out.bmp", "-w", "1364", "-h", "1048576"},
     ToolError(kReadFileHeaderFailed),
     1},

    // Loader failures are printed behind "Error! ", their own line feed kept.
    {"MissingSource",
     {"--src", "missing.bmp", "--dst", "out.bmp", "-w", "2", "-h", "2"},
     ToolError(kReadFileHeaderFailed),
     1},
    {"TruncatedHeader",
     {"--src", "short.bmp", "--dst", "out.bmp", "-w", "2", "-h", "2"},
     ToolError(kReadInfoHeaderFailed),
     1},

    // Option grammar.
    {"ShortOptions",
     {"-s", kIn, "-d", "out.bmp", "-w", "3", "-h", "3", "-k", "1"},
     Loaded(kIn, 2, 2) + Resampling(1, 3, 3) + Saved("out.bmp"),
     0,
     "out.bmp"},
    {"DashlessOptions",
     {"src", kIn, "dst", "out.bmp", "w", "3", "h", "3", "k", "1"},
     Loaded(kIn, 2, 2) + Resampling(1, 3, 3) + Saved("out.bmp"),
     0,
     "out.bmp"},
    {"LongerWords",
     {"--source", kIn, "--destination", "out.bmp", "--wide", "3", "--high", "3", "--kernel", "1"},
     Loaded(kIn, 2, 2) + Resampling(1, 3, 3) + Saved("out.bmp"),
     0,
     "out.bmp"},
    {"ThreeDashesIgnored",
     {"---src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2"},
     kFileNamesMissing,
     1},
    {"UpperCaseIgnored",
     {"--Src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2"},
     kFileNamesMissing,
     1},
    {"BareDashesIgnored",
     {"-", "--", "--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2"},
     CopyRun(3),
     0,
     "out.bmp"},
    {"StrayValues",
     {"x.bmp", "dog.bmp", "out.bmp", "--src", kIn, "-w", "2", "-h", "2"},
     CopyRun(3),
     0,
     "out.bmp"},
    {"RepeatedSource",
     {"--src", "missing.bmp", "--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2"},
     CopyRun(3),
     0,
     "out.bmp"},
    {"RepeatedSizesAndKernel",
     {"--src", kIn, "--dst", "out.bmp", "-w", "9", "-w", "2", "-h", "2", "-k", "0", "-k", "1"},
     CopyRun(1),
     0,
     "out.bmp"},
    {"DestinationLooksLikeOption",
     {"--src", kIn, "--dst", "-w", "--width", "2", "--height", "2"},
     CopyRun(3, "-w"),
     0,
     "-w"},
    {"ReplacesExistingDestination",
     {"--src", kIn, "--dst", "old.bmp", "-w", "2", "-h", "2"},
     CopyRun(3, "old.bmp"),
     0,
     "old.bmp"},

    // Numbers: atoi's grammar, sizes as unsigned, kernel modulo 256.
    {"SizesWithSpaceSignAndSuffix",
     {"--src", kIn, "--dst", "out.bmp", "-w", " \t2", "-h", "+2px"},
     CopyRun(3),
     0,
     "out.bmp"},
    {"Kernel259IsThree",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "259"},
     CopyRun(3),
     0,
     "out.bmp"},
    {"KernelMinusOneIs255",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "-1"},
     CopyRun(255),
     0,
     "out.bmp"},
    {"KernelHugeSaturates",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "99999999999"},
     CopyRun(255),
     0,
     "out.bmp"},
    {"Kernel20CopiesAtEqualSize",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "20"},
     CopyRun(20),
     0,
     "out.bmp"},
    {"Kernel0FailsEvenAtEqualSize",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "0"},
     Loaded(kIn, 2, 2) + Resampling(0, 2, 2) + kResampleFailed,
     1},
    {"Kernel256IsZero",
     {"--src", kIn, "--dst", "out.bmp", "-w", "3", "-h", "3", "-k", "256"},
     Loaded(kIn, 2, 2) + Resampling(0, 3, 3) + kResampleFailed,
     1},
    {"KernelNotANumberIsZero",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "abc"},
     Loaded(kIn, 2, 2) + Resampling(0, 2, 2) + kResampleFailed,
     1},
    {"KernelHugeNegativeIsZero",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "-99999999999"},
     Loaded(kIn, 2, 2) + Resampling(0, 2, 2) + kResampleFailed,
     1},
    {"Kernel20FailsWhenResizing",
     {"--src", kIn, "--dst", "out.bmp", "-w", "3", "-h", "2", "-k", "20"},
     Loaded(kIn, 2, 2) + Resampling(20, 3, 2) + kResampleFailed,
     1},
    {"Kernel15FailsWhenResizing",
     {"--src", kIn, "--dst", "out.bmp", "-w", "2", "-h", "5", "-k", "15"},
     Loaded(kIn, 2, 2) + Resampling(15, 2, 5) + kResampleFailed,
     1},
    {"Kernel255FailsWhenResizing",
     {"--src", kIn, "--dst", "out.bmp", "-w", "3", "-h", "3", "-k", "-1"},
     Loaded(kIn, 2, 2) + Resampling(255, 3, 3) + kResampleFailed,
     1},
    {"FailedResampleKeepsExistingFile",
     {"--src", kIn, "--dst", "old.bmp", "-w", "3", "-h", "3", "-k", "0"},
     Loaded(kIn, 2, 2) + Resampling(0, 3, 3) + kResampleFailed,
     1},

    // A source of height 0 has no pixels: the resampler refuses it.
    {"EmptySourceImage",
     {"--src", "empty.bmp", "--dst", "out.bmp", "-w", "2", "-h", "2", "-k", "1"},
     Loaded("empty.bmp", 2, 0) + Resampling(1, 2, 2) + kResampleFailed,
     1},
};

// The TEST_P body runs once for each row through this line. GoogleTest requires the generated
// names to be unique within the suite, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Table, CliMessages, testing::ValuesIn(kMessageCases), CaseName());

// ---------------------------------------------------------------------------
// Output bytes

struct NearestCase {
  const char* name;
  // Sizes in pixels: the first pair describes the input written to disk, the second the size
  // requested from the tool.
  uint32_t sourceWidth, sourceHeight, width, height;
  // Must hold exactly width and height entries, because PickPixels takes the picture's size from
  // the lists while SavedBitmap is given the numbers.
  std::vector<uint32_t> columns, rows;  // source index of each output column / row
};

std::ostream& operator<<(std::ostream& os, const NearestCase& c) { return os << c.name; }

class CliNearest : public CliTest, public testing::WithParamInterface<NearestCase> {};

// The indices are written out by hand in the table, so this check does not lean on the
// NearestIndices formula used for the sample picture.
TEST_P(CliNearest, WritesNearestPixels) {
  const NearestCase& c = GetParam();
  const Bytes source = DistinctPixels(c.sourceWidth, c.sourceHeight);
  WriteFile(dir_ / "in.bmp", SavedBitmap(c.sourceWidth, c.sourceHeight, source));
  const std::string width = std::to_string(c.width);
  const std::string height = std::to_string(c.height);

  const ToolResult result =
      RunTool(dir_, {"--src", "in.bmp", "--dst", "out.bmp", "-w", width, "-h", height, "-k", "1"});
  EXPECT_EQ(result.out, Loaded("in.bmp", c.sourceWidth, c.sourceHeight) +
                            Resampling(1, c.width, c.height) + Saved("out.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  // The whole expected file is built, headers and padding included, so the comparison covers more
  // than the pixels.
  const Bytes expected =
      SavedBitmap(c.width, c.height, PickPixels(source, c.sourceWidth, c.columns, c.rows));
  // ReadFile returns an optional; if the tool wrote nothing, the empty optional compares unequal
  // and the test fails without dereferencing it.
  EXPECT_EQ(ReadFile(dir_ / "out.bmp"), expected);
}

// Going from 3 rows to 2 the step is 2 / 1 = 2, which picks rows 0 and 2. A row of 5 pixels is 15
// bytes and is stored as 16, since BMP rows are multiples of four bytes. An axis reduced to one
// sample takes index 0, not the middle.
const NearestCase kNearestCases[] = {
    // Halfway positions pick the higher pixel; rows gain pad bytes.
    {"Enlarge3x2To5x3", 3, 2, 5, 3, {0, 1, 1, 2, 2}, {0, 1, 1}},
    {"Reduce5x3To2x2", 5, 3, 2, 2, {0, 4}, {0, 2}},
    {"OneAxisKept", 4, 3, 4, 1, {0, 1, 2, 3}, {0}},
    {"SinglePixelToRow", 1, 1, 3, 1, {0, 0, 0}, {0}},
    {"ToSinglePixel", 3, 3, 1, 1, {0}, {0}},
};

INSTANTIATE_TEST_SUITE_P(Table, CliNearest, testing::ValuesIn(kNearestCases), CaseName());

TEST_F(CliTest, EqualSizeCopiesWithAnyNonZeroKernel) {
  const Bytes source = SavedBitmap(5, 3, DistinctPixels(5, 3));
  WriteFile(dir_ / "in.bmp", source);
  // 20, 200 and 255 lie beyond the fourteen listed kernels. They still have to succeed here,
  // because a run at equal size is a copy and the kernel only must not be 0.
  for (const char* kernel : {"1", "3", "14", "20", "200", "255"}) {
    SCOPED_TRACE(std::string("kernel ") + kernel);
    const ToolResult result =
        RunTool(dir_, {"--src", "in.bmp", "--dst", "out.bmp", "-w", "5", "-h", "3", "-k", kernel});
    EXPECT_EQ(result.out,
              Loaded("in.bmp", 5, 3) + Resampling(std::atoi(kernel), 5, 3) + Saved("out.bmp"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Input and output must match as whole files, headers and the pad byte of each 5-pixel row
    // included.
    EXPECT_EQ(ReadFile(dir_ / "out.bmp"), source);
    // Without this, a later kernel that wrote nothing could pass on the file left by the one
    // before.
    fs::remove(dir_ / "out.bmp");
  }
}

// ---------------------------------------------------------------------------
// The bundled sample photograph

class CliSample : public CliTest {
 protected:
  // Loads the sample before each test. A skip or a failed ASSERT in here keeps the test body from
  // running, so the tests may use sample_ without checking it again.
  void SetUp() override {
    // The override hides the inherited set-up, so it has to be called explicitly, and first.
    CliTest::SetUp();
    // BMPSCALE_SOURCE_DIR is a macro the build must define as a string, which lets the test find
    // the sample from any working directory.
    samplePath_ = fs::path(BMPSCALE_SOURCE_DIR) / "examples" / "sample.bmp";
    if (!fs::exists(samplePath_)) GTEST_SKIP() << "no sample at " << samplePath_;
    const std::optional<Bytes> file = ReadFile(samplePath_);
    ASSERT_TRUE(file.has_value());
    const std::optional<Bitmap> bitmap = ParseBitmap(*file);
    ASSERT_TRUE(bitmap.has_value()) << "sample is not a bottom-up 24-bit bitmap";
    sample_ = *bitmap;
  }

  // Also handed to the tool as the source argument, and expected back word for word in its load
  // message.
  fs::path samplePath_;
  Bitmap sample_;
};

// Runs the tool on a real picture and checks the result against indices computed by NearestIndices
// for each axis.
TEST_F(CliSample, RescalesWithNearestNeighbour) {
  // The width shrinks while the height grows, so one run covers both directions. A 600 × 400
  // picture would be requested as 401 × 600.
  const uint32_t width = sample_.width * 2 / 3 + 1;
  const uint32_t height = sample_.height * 3 / 2;
  const std::string source = samplePath_.string();
  const ToolResult result =
      RunTool(dir_, {"--src", source, "--dst", "out.bmp", "-w", std::to_string(width), "-h",
                     std::to_string(height), "-k", "1"});
  EXPECT_EQ(result.out, Loaded(source, sample_.width, sample_.height) +
                            Resampling(1, width, height) + Saved("out.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  const std::optional<Bytes> file = ReadFile(dir_ / "out.bmp");
  // ASSERT is needed, since the next lines dereference the optional and that is undefined when it
  // is empty.
  ASSERT_TRUE(file.has_value());
  const std::optional<Bitmap> out = ParseBitmap(*file);
  ASSERT_TRUE(out.has_value());
  // The sizes are checked apart from the pixels: the pixel bytes alone cannot tell a 4 × 6 picture
  // from a 6 × 4 one.
  EXPECT_EQ(out->width, width);
  EXPECT_EQ(out->height, height);
  // Compared as a whole rather than byte by byte: a mismatch would flood the log.
  EXPECT_TRUE(out->pixels == PickPixels(sample_.pixels, sample_.width,
                                        NearestIndices(sample_.width, width),
                                        NearestIndices(sample_.height, height)));
}

// Compares size and pixels, not whole files, so the sample's headers need not be the ones the tool
// writes.
TEST_F(CliSample, CopiesUnchangedAtEqualSize) {
  const std::string source = samplePath_.string();
  const ToolResult result =
      RunTool(dir_, {"--src", source, "--dst", "out.bmp", "-w", std::to_string(sample_.width), "-h",
                     std::to_string(sample_.height), "-k", "200"});
  EXPECT_EQ(result.out, Loaded(source, sample_.width, sample_.height) +
                            Resampling(200, sample_.width, sample_.height) + Saved("out.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  const std::optional<Bytes> file = ReadFile(dir_ / "out.bmp");
  ASSERT_TRUE(file.has_value());
  const std::optional<Bitmap> out = ParseBitmap(*file);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->width, sample_.width);
  EXPECT_EQ(out->height, sample_.height);
  EXPECT_TRUE(out->pixels == sample_.pixels);
}

// ---------------------------------------------------------------------------
// Resource failures

TEST_F(CliTest, WritesAGigabyteWithinAQuarterOfOne) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers need more address space";
  const Bytes source = DistinctPixels(2, 2);
  WriteFile(dir_ / "in.bmp", SavedBitmap(2, 2, source));
  // 20000 × 20000 is 1.2 GB of pixels: rows leave as they are complete.
  RunOptions options;
  // 256 MiB, or 268435456 bytes, is less than a quarter of the pixel data, so a tool that held the
  // whole output in memory would fail here.
  options.addressSpaceLimit = uint64_t{256} << 20;
  const ToolResult result = RunTool(
      dir_, {"--src", "in.bmp", "--dst", "out.bmp", "-w", "20000", "-h", "20000", "-k", "3"},
      options);
  EXPECT_EQ(result.out, Loaded("in.bmp", 2, 2) + Resampling(3, 20000, 20000) + Saved("out.bmp"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const fs::path out = dir_ / "out.bmp";
  // 54 bytes of headers plus 20000 rows of 60000 bytes, which need no padding, make 1200000054. An
  // ASSERT, because the reads below seek to offsets that a shorter file would not have.
  ASSERT_EQ(fs::file_size(out), 54u + uint64_t{20000} * 60000);
  // The first and last rows lie exactly on source rows 0 and 1: they are the
  // rows of a 20000 × 2 result.
  Bytes two(size_t{20000} * 2 * 3);
  // Calls the library directly with the same source and kernel 3, so the tool's streamed rows are
  // checked against an in-memory result.
  ASSERT_TRUE(bmpscale::ResampleImage(source.data(), 2, 2, two.data(), 20000, 2, 3));
  std::ifstream file(out, std::ios::binary);
  Bytes header(54);
  file.read(reinterpret_cast<char*>(header.data()), 54);
  // The little-endian header fields at 2, 18 and 22 are file size, width and height. The size
  // still fits its 32 bits.
  EXPECT_EQ(GetLe(header, 2, 4), 54u + 20000u * 60000u);
  EXPECT_EQ(GetLe(header, 18, 4), 20000u);
  EXPECT_EQ(GetLe(header, 22, 4), 20000u);
  // Reading just two rows checks both ends of the file without loading over a gigabyte into the
  // test.
  for (const uint64_t row : {uint64_t{0}, uint64_t{19999}}) {
    Bytes bytes(60000);
    file.seekg(static_cast<std::streamoff>(54 + row * 60000));
    file.read(reinterpret_cast<char*>(bytes.data()), 60000);
    // Row 0 of the file is matched with the first 60000 bytes of the two-row result, and row 19999
    // with the second 60000.
    Bytes expected(two.begin() + (row == 0 ? 0 : 60000), two.begin() + (row == 0 ? 60000 : 120000));
    // The file stores the first and third byte of each pixel in the opposite order to the
    // in-memory array, so (1, 2, 3) is expected as (3, 2, 1).
    for (size_t i = 0; i < expected.size(); i += 3) std::swap(expected[i], expected[i + 2]);
    EXPECT_TRUE(bytes == expected) << "row " << row;
  }
}

// Windows of thousands of rows (a tall column reduced to a thousand rows)
// and a million output rows read from millions: the plans and the ring stay
// within a few MiB, whatever the height, beside the 12 MiB or so that the
// tool's code and libraries map. The bytes are the per-pixel reference's.
TEST_F(CliTest, TallSourcesWithinFortyMiB) {
  if (RunningUnderSanitizer()) GTEST_SKIP() << "sanitizers need more address space";
  // One pixel a row is 3 bytes plus 1 of padding, so the input file holds 36000000 bytes of pixel
  // data, about 34 MiB.
  constexpr uint32_t kHeight = 9'000'000;
  WriteFile(dir_ / "in.bmp", SavedBitmap(1, kHeight, DistinctPixels(1, kHeight)));
  const std::optional<Bytes> file = ReadFile(dir_ / "in.bmp");
  ASSERT_TRUE(file.has_value());
  const std::optional<Bitmap> in = ParseBitmap(*file);
  ASSERT_TRUE(in.has_value());
  // Reducing to 1000 rows makes each output row stand for 9000 source rows; a million rows leaves
  // 9 for each but needs far more output positions.
  const struct {
    uint32_t height;
    bmpscale::KernelType kernel;
  } cases[] = {{1000, 2}, {1000, 14}, {1'000'000, 3}};
  RunOptions options;
  // Too little for the tool to hold the entire input file beside its own code and libraries, so
  // the source has to be read in parts.
  options.addressSpaceLimit = uint64_t{40} << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE("to 1x" + std::to_string(c.height) + ", kernel " + std::to_string(c.kernel));
    const std::string height = std::to_string(c.height);
    const std::string kernel = std::to_string(c.kernel);
    const ToolResult result = RunTool(
        dir_, {"--src", "in.bmp", "--dst", "out.bmp", "-w", "1", "-h", height, "-k", kernel},
        options);
    EXPECT_EQ(result.out,
              Loaded("in.bmp", 1, kHeight) + Resampling(c.kernel, 1, c.height) + Saved("out.bmp"));
    const std::optional<Bytes> written = ReadFile(dir_ / "out.bmp");
    ASSERT_TRUE(written.has_value());
    const std::optional<Bitmap> out = ParseBitmap(*written);
    ASSERT_TRUE(out.has_value());
    // The channels are independent: the bytes as stored resample alike.
    Bytes expected(size_t{c.height} * 3);
    // Starts from the pixels parsed back from the input file, not from DistinctPixels, so that
    // source and output have the same channel order.
    ASSERT_TRUE(bmpscale::ResampleImagePerPixel(in->pixels.data(), 1, kHeight, expected.data(), 1,
                                                c.height, c.kernel));
    EXPECT_TRUE(out->pixels == expected);
  }
}

// On Linux, /dev/full opens normally and then refuses each write for lack of space. This reaches
// the failure while writing, as opposed to the failure to open covered by the next test.
TEST_F(CliTest, ReportsFailedSave) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile(dir_ / "in.bmp", SavedBitmap(2, 2, DistinctPixels(2, 2)));
  const ToolResult result =
      RunTool(dir_, {"--src", "in.bmp", "--dst", "/dev/full", "-w", "3", "-h", "3", "-k", "1"});
  EXPECT_EQ(result.out, Loaded("in.bmp", 2, 2) + Resampling(1, 3, 3) + ToolError(kWriteAbrupt));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
}

TEST_F(CliTest, SaveIntoMissingDirectoryFails) {
  WriteFile(dir_ / "in.bmp", SavedBitmap(2, 2, DistinctPixels(2, 2)));
  const ToolResult result = RunTool(
      dir_, {"--src", "in.bmp", "--dst", "nowhere/out.bmp", "-w", "3", "-h", "3", "-k", "1"});
  const std::string prefix = Loaded("in.bmp", 2, 2) + Resampling(1, 3, 3) + "Error! ";
  // Only the beginning is compared, leaving the wording after "Error! " open. If the output is
  // shorter than the prefix, substr returns what there is and the check fails.
  EXPECT_EQ(result.out.substr(0, prefix.size()), prefix);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  // The tool must not create the missing directory on its way to failing.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// With no arguments the tool normally prints its usage and exits with 0, so a status of 1 here
// comes from the output that could not be written.
TEST_F(CliTest, UnwritableStandardOutputIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  RunOptions options;
  options.stdoutPath = "/dev/full";
  EXPECT_EQ(RunTool(dir_, {}, options).status, 1);
}

}  // namespace
