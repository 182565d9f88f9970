// SPDX-License-Identifier: MIT
// Parsing and validation of the bmpscale command line.
//
// Everything here except PrintUsage is a pure function of its arguments, so
// the grammar and the validation rules can be tested without running the tool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>

namespace bmpscale::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Largest destination width or height accepted.
inline constexpr uint32_t kMaxDimension = 0x100000;

inline constexpr KernelType kDefaultKernel = kKernelBilinear;

inline constexpr std::string_view kMessageFileNames =
    "You must specify a valid source and destination filename.\n";
inline constexpr std::string_view kMessageDimensionRange =
    "Output dimensions must be in the range of (0, 1,048,576].\n";
inline constexpr std::string_view kMessageTooLarge =
    "Output dimensions are too large for a bitmap file.\n";

struct RunSettings {
  std::string source;
  std::string destination;
  uint32_t width = 0;
  uint32_t height = 0;
  KernelType kernel = kDefaultKernel;

  bool operator==(const RunSettings&) const = default;
};

enum class ParseStatus {
  kRun,           // every option had its value: validate and run
  kHelp,          // `--help` or `-h` as the last argument: usage, success
  kMissingValue,  // any other option as the last argument: usage, failure
};

struct ParsedCommandLine {
  ParseStatus status = ParseStatus::kRun;
  RunSettings settings;
};

// Examines the arguments that follow the program name. After at most two
// leading dashes, the character reached decides (s, d, w, h or k; anything
// else is ignored), and such an option takes the next argument whatever it
// holds. A later option overwrites an earlier one.
ParsedCommandLine ParseCommandLine(std::span<const char* const> arguments);

// atoi's grammar (leading white space, optional sign, decimal digits up to the
// first other character; no digits gives 0), saturating to the int32 range
// instead of overflowing.
int32_t ParseNumber(std::string_view text);

// The message of the first failing check, or nothing when the settings may
// run: both file names given, both sizes in 1 … 1,048,576, and a resulting
// file that the format can describe (FitsBitmapFile).
std::optional<std::string_view> ValidateSettings(const RunSettings& settings);

// Prints the 20 lines of the usage text, naming the tool `program`.
void PrintUsage(const char* program);

}  // namespace bmpscale::cli
