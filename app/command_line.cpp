// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <cstdio>
#include <limits>

#include <bmpscale/bitmap_file.h>

namespace bmpscale::cli {
namespace {

// The white space atoi skips in the "C" locale; fixed here so that parsing
// does not depend on the process locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t ParseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  // At most one sign is taken: in "+-5" the minus ends the number before any digit, which gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude in 64 bits and stop growing it once it is past
  // the int32 range, so no digit string can overflow.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // The magnitude grows only from 2,147,483,648 or less, so it stays below 21,474,836,490. For
    // "99999999999" ten digits give 9,999,999,999, the eleventh is passed over, and the result is
    // clamped to 2,147,483,647.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value < std::numeric_limits<int32_t>::min()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

ParsedCommandLine ParseCommandLine(std::span<const char* const> arguments) {
  ParsedCommandLine parsed;
  RunSettings& settings = parsed.settings;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const char* p = arguments[i];
    // An empty argument, "-" or "--" leaves p on the terminating zero, which is no option letter,
    // so it is ignored.
    if (*p == '-') ++p;
    if (*p == '-') ++p;
    const char option = *p;
    if (option != 's' && option != 'd' && option != 'w' && option != 'h' && option != 'k') {
      continue;
    }
    // Help is recognised only here, where no value is left to take: "-h 200" sets the height, a
    // final "-h" asks for the usage text.
    if (i + 1 == arguments.size()) {
      parsed.status = (argument == "--help" || argument == "-h") ? ParseStatus::kHelp
                                                                 : ParseStatus::kMissingValue;
      return parsed;
    }
    // Moving i past the value keeps it from being examined as an option, even when it starts with
    // a dash.
    const char* value = arguments[++i];
    switch (option) {
      case 's':
        settings.source = value;
        break;
      case 'd':
        settings.destination = value;
        break;
      case 'w':
        // A negative number wraps to a large unsigned one, -1 to 4,294,967,295, and text without
        // digits gives 0; ValidateSettings rejects both.
        settings.width = static_cast<uint32_t>(ParseNumber(value));
        break;
      case 'h':
        settings.height = static_cast<uint32_t>(ParseNumber(value));
        break;
      case 'k':
        // Only the low 8 bits name the kernel: 259 is 3, -1 is 255.
        settings.kernel =
            static_cast<KernelType>(static_cast<uint32_t>(ParseNumber(value)) & 0xFFu);
        break;
    }
  }
  return parsed;
}

// The returned view points at a constant of the header, so it stays valid after the settings are
// gone.
std::optional<std::string_view> ValidateSettings(const RunSettings& settings) {
  if (settings.source.empty() || settings.destination.empty()) {
    return kMessageFileNames;
  }
  if (settings.width == 0 || settings.height == 0 || settings.width > kMaxDimension ||
      settings.height > kMaxDimension) {
    return kMessageDimensionRange;
  }
  // Two sizes can each be in range and still be too much together: 1,048,576 squared at 3 bytes a
  // pixel is about 3.3 TB.
  if (!FitsBitmapFile(settings.width, settings.height)) {
    return kMessageTooLarge;
  }
  return std::nullopt;
}

void PrintUsage(const char* program) {
  std::printf("Usage: %s [options]\n", program);
  std::printf("  --src [source filename]  \tSource image to load.\n");
  std::printf("  --dst [dest filename]  \tDestination image to save.\n");
  std::printf("  --width [integer]  \t\tSets the width of the output image.\n");
  std::printf("  --height [integer]  \t\tSets the height of the output image.\n");
  std::printf("  --kernel [integer]  \t\tSpecifies the kernel type.\n");
  // One line per table entry, after the 6 fixed lines above, so changing kKernels changes the line
  // count.
  for (const KernelInfo& kernel : kKernels)
    std::printf("      %u: %s\n", unsigned{kernel.number}, kernel.label);
}

}  // namespace bmpscale::cli
