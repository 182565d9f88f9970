// SPDX-License-Identifier: MIT
// Parsing and validation of the command line, as pure functions.

#include "app/command_line.h"

#include <gtest/gtest.h>

#include <bmpscale/kernels.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace bmpscale::cli {
namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

struct NumberCase {
  std::string_view text;
  int32_t expected;
};

TEST(ParseNumber, FollowsAtoiAndSaturates) {
  const NumberCase cases[] = {
      {"", 0},
      {"abc", 0},
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {" \t\n\v\f\r12", 12},
      {"12abc", 12},
      {"12 34", 12},
      {"3.9", 3},
      {"0x10", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"--5", 0},
      {"abc12", 0},
      {"2147483647", kInt32Max},
      {"2147483648", kInt32Max},
      {"99999999999999999999999999", kInt32Max},
      {"-2147483648", kInt32Min},
      {"-2147483649", kInt32Min},
      {"-99999999999999999999999999", kInt32Min},
      {"000000000000000000000000001", 1},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.expected) << "text \"" << c.text << "\"";
  }
}

RunSettings Settings(std::string source, std::string destination, uint32_t width, uint32_t height,
                     KernelType kernel = kDefaultKernel) {
  return RunSettings{std::move(source), std::move(destination), width, height, kernel};
}

struct ParseCase {
  std::vector<const char*> arguments;
  ParseStatus status;
  RunSettings settings;  // compared only when status is kRun
};

TEST(ParseCommandLine, OptionGrammar) {
  const ParseCase cases[] = {
      // Long, short, single-dash and dashless forms all select by one letter.
      {{"--src", "a.bmp", "--dst", "b.bmp", "--width", "10", "--height", "20", "--kernel", "1"},
       ParseStatus::kRun,
       Settings("a.bmp", "b.bmp", 10, 20, 1)},
      {{"-s", "a.bmp", "-d", "b.bmp", "-w", "10", "-h", "20", "-k", "1"},
       ParseStatus::kRun,
       Settings("a.bmp", "b.bmp", 10, 20, 1)},
      {{"src", "a.bmp", "dst", "b.bmp", "w", "10", "h", "20", "k", "1"},
       ParseStatus::kRun,
       Settings("a.bmp", "b.bmp", 10, 20, 1)},
      {{"--source", "a.bmp", "--destination", "b.bmp", "--wide", "10", "-hi", "20", "-kay", "1"},
       ParseStatus::kRun,
       Settings("a.bmp", "b.bmp", 10, 20, 1)},
      // Nothing given: everything keeps its initial value.
      {{"x"}, ParseStatus::kRun, Settings("", "", 0, 0)},
      // Case-sensitive, at most two dashes, empty and bare dashes ignored.
      {{"--Src", "a.bmp", "---src", "c.bmp", "-", "--", "", "-W", "5"},
       ParseStatus::kRun,
       Settings("", "", 0, 0)},
      // A stray value is an option when its first letter is one of the five.
      {{"x.bmp", "dog.bmp", "b.bmp"}, ParseStatus::kRun, Settings("", "b.bmp", 0, 0)},
      // An option takes the next argument whatever it holds.
      {{"--dst", "-w", "--src", "--kernel"}, ParseStatus::kRun, Settings("--kernel", "-w", 0, 0)},
      {{"--src", ""}, ParseStatus::kRun, Settings("", "", 0, 0)},
      // The last of repeated options counts.
      {{"--src", "a.bmp", "--src", "c.bmp", "-w", "5", "-w", "7", "-k", "9", "-k", "2"},
       ParseStatus::kRun,
       Settings("c.bmp", "", 7, 0, 2)},
      // Sizes are the int32 result taken as uint32.
      {{"-w", "-1", "-h", "abc"}, ParseStatus::kRun, Settings("", "", 0xFFFFFFFFu, 0)},
      {{"-w", "99999999999", "-h", "-99999999999"},
       ParseStatus::kRun,
       Settings("", "", 0x7FFFFFFFu, 0x80000000u)},
      {{"-w", " +12px", "-h", "1048576"}, ParseStatus::kRun, Settings("", "", 12, 1048576)},
      // The kernel keeps the low 8 bits.
      {{"-k", "259"}, ParseStatus::kRun, Settings("", "", 0, 0, 3)},
      {{"-k", "256"}, ParseStatus::kRun, Settings("", "", 0, 0, 0)},
      {{"-k", "-1"}, ParseStatus::kRun, Settings("", "", 0, 0, 255)},
      {{"-k", "abc"}, ParseStatus::kRun, Settings("", "", 0, 0, 0)},
      {{"-k", "99999999999"}, ParseStatus::kRun, Settings("", "", 0, 0, 255)},
      {{"-k", "-99999999999"}, ParseStatus::kRun, Settings("", "", 0, 0, 0)},
      // An option with nothing after it: help only for exactly --help or -h.
      {{"--help"}, ParseStatus::kHelp, {}},
      {{"-h"}, ParseStatus::kHelp, {}},
      {{"--src", "a.bmp", "--dst", "b.bmp", "-w", "1", "--help"}, ParseStatus::kHelp, {}},
      {{"-help"}, ParseStatus::kMissingValue, {}},
      {{"h"}, ParseStatus::kMissingValue, {}},
      {{"--height"}, ParseStatus::kMissingValue, {}},
      {{"--src"}, ParseStatus::kMissingValue, {}},
      {{"--src", "a.bmp", "-k"}, ParseStatus::kMissingValue, {}},
      {{"x", "dog.bmp"}, ParseStatus::kMissingValue, {}},
      // --help consumed as a value is just a value.
      {{"--src", "--help"}, ParseStatus::kRun, Settings("--help", "", 0, 0)},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(" '") + argument + "'";
    SCOPED_TRACE("arguments:" + shown);
    const ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.status, c.status);
    if (c.status == ParseStatus::kRun) {
      EXPECT_EQ(parsed.settings.source, c.settings.source);
      EXPECT_EQ(parsed.settings.destination, c.settings.destination);
      EXPECT_EQ(parsed.settings.width, c.settings.width);
      EXPECT_EQ(parsed.settings.height, c.settings.height);
      EXPECT_EQ(int{parsed.settings.kernel}, int{c.settings.kernel});
    }
  }
}

TEST(ParseCommandLine, NoArgumentsKeepsDefaults) {
  const ParsedCommandLine parsed = ParseCommandLine({});
  EXPECT_EQ(parsed.status, ParseStatus::kRun);
  EXPECT_EQ(parsed.settings, RunSettings{});
  EXPECT_EQ(int{parsed.settings.kernel}, 3);
}

struct ValidateCase {
  RunSettings settings;
  std::optional<std::string_view> expected;
};

TEST(ValidateSettings, ChecksInOrder) {
  const std::optional<std::string_view> ok;
  const ValidateCase cases[] = {
      {Settings("a", "b", 1, 1), ok},
      {Settings("a", "b", 1048576, 1), ok},
      {Settings("a", "b", 1, 1048576), ok},
      // The kernel is the resampler's to refuse.
      {Settings("a", "b", 8, 8, 0), ok},
      {Settings("a", "b", 8, 8, 255), ok},
      // File names come first, even when the sizes are wrong too.
      {Settings("", "", 0, 0), kMessageFileNames},
      {Settings("", "b", 1, 1), kMessageFileNames},
      {Settings("a", "", 1, 1), kMessageFileNames},
      {Settings("", "b", 40000, 40000), kMessageFileNames},
      // Then the range of each size.
      {Settings("a", "b", 0, 1), kMessageDimensionRange},
      {Settings("a", "b", 1, 0), kMessageDimensionRange},
      {Settings("a", "b", 1048577, 1), kMessageDimensionRange},
      {Settings("a", "b", 1, 1048577), kMessageDimensionRange},
      {Settings("a", "b", 0xFFFFFFFFu, 1), kMessageDimensionRange},
      {Settings("a", "b", 0x80000000u, 0x80000000u), kMessageDimensionRange},
      {Settings("a", "b", 0, 40000), kMessageDimensionRange},
      // Then whether the file's 32-bit size fields can hold the result.
      {Settings("a", "b", 40000, 40000), kMessageTooLarge},
      {Settings("a", "b", 1048576, 1048576), kMessageTooLarge},
      // 54 + 1365 × 3,145,728 fits; one row more does not.
      {Settings("a", "b", 1048576, 1365), ok},
      {Settings("a", "b", 1048576, 1366), kMessageTooLarge},
      // Padding counts: width 1365 pads its 4,095 bytes to 4,096.
      {Settings("a", "b", 1364, 1048576), ok},
      {Settings("a", "b", 1365, 1048576), kMessageTooLarge},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE("source '" + c.settings.source + "' destination '" + c.settings.destination +
                 "' " + std::to_string(c.settings.width) + " x " +
                 std::to_string(c.settings.height));
    EXPECT_EQ(ValidateSettings(c.settings), c.expected);
  }
}

// The manual page explains every kernel of the table, each under its number
// and usage-text name ("9 to 12  Lanczos-2 to Lanczos-5" for a shared entry),
// and gives the table's range for --kernel.
TEST(KernelTable, ManualPageExplainsEveryKernel) {
  std::ifstream page(BMPSCALE_SOURCE_DIR "/bmpscale.1.in");
  ASSERT_TRUE(page) << "cannot read the manual page source";
  std::stringstream text;
  text << page.rdbuf();
  const std::string manual = text.str();
  EXPECT_NE(manual.find("Kernel number, 1 to " + std::to_string(kKernelCount)), std::string::npos);

  std::istringstream section(manual.substr(manual.find(".SH KERNELS")));
  std::set<unsigned> explained;
  for (std::string line; std::getline(section, line);) {
    if (line.rfind(".SH", 0) == 0 && line != ".SH KERNELS") break;
    if (line.rfind(".B ", 0) != 0 && line.rfind(".BR ", 0) != 0) continue;
    std::string entry;
    for (char c : line.substr(line.find(' ') + 1))
      if (c != '"') entry += c;
    std::istringstream words(entry);
    unsigned first = 0, last = 0;
    if (!(words >> first)) continue;
    last = first;
    std::string word;
    if (words >> word && word == "to") words >> last;
    if (!IsKernel(first) || !IsKernel(last)) continue;
    // A shared entry names its first and last kernels.
    EXPECT_NE(entry.find(KernelFor(static_cast<KernelType>(first)).label), std::string::npos)
        << line;
    EXPECT_NE(entry.find(KernelFor(static_cast<KernelType>(last)).label), std::string::npos)
        << line;
    for (unsigned number = first; number <= last; ++number) explained.insert(number);
  }
  std::set<unsigned> every;
  for (const KernelInfo& kernel : kKernels) every.insert(kernel.number);
  EXPECT_EQ(explained, every);
}

}  // namespace
}  // namespace bmpscale::cli
