// SPDX-License-Identifier: MIT
// What many tests share: the name of each instance of a table-driven test,
// and the texts the library and the tool print, one constant per text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace bmpscale::testing_support {

// Names each instance of a table-driven test after its case's `name`:
//   INSTANTIATE_TEST_SUITE_P(Table, Suite, testing::ValuesIn(kCases), CaseName());
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

// ---------------------------------------------------------------------------
// The loader's error texts

inline constexpr char kLoadInvalidInputs[] = "Invalid inputs to LoadBitmapImage.";
inline constexpr char kReadFileHeaderFailed[] = "Failed to read bitmap file header";
inline constexpr char kReadInfoHeaderFailed[] = "Failed to read bitmap info header.\n";
inline constexpr char kUnsupportedFormat[] = "Unsupported bitmap data format.\n";
inline constexpr char kReadAbrupt[] = "Abrupt error reading file.\n";
inline constexpr char kLoadNoMemory[] = "Not enough memory to load the bitmap.\n";

// ---------------------------------------------------------------------------
// The saver's error texts

inline constexpr char kSaveInvalidInputs[] = "Invalid inputs to SaveBitmapImage.";
inline constexpr char kImageTooLarge[] = "Image is too large for a bitmap file.\n";
inline constexpr char kWriteFileHeaderFailed[] = "Failed to write bitmap file header";
inline constexpr char kWriteAbrupt[] = "Abrupt error writing file.\n";
inline constexpr char kWriteNoMemory[] = "Not enough memory to save the bitmap.\n";
// A save or a file-to-file run stopped by the caller's cancellation test.
inline constexpr char kCancelled[] = "Cancelled.";

// ---------------------------------------------------------------------------
// The tool's lines

inline constexpr char kFileNamesMissing[] =
    "You must specify a valid source and destination filename.\n";
inline constexpr char kDimensionsOutOfRange[] =
    "Output dimensions must be in the range of (0, 1,048,576].\n";
inline constexpr char kDimensionsTooLarge[] =
    "Output dimensions are too large for a bitmap file.\n";
inline constexpr char kOutputNoMemory[] = "Not enough memory for the output image.\n";
inline constexpr char kResampleFailed[] = "Error resampling image!\n";

// The line the tool prints for a failed load or save: the library's text
// behind "Error! ", its own line feed kept.
inline std::string ToolError(const char* libraryText) {
  return std::string("Error! ") + libraryText + "\n";
}

// The lines a successful run prints, one step each.
inline std::string Loaded(const std::string& name, uint32_t width, uint32_t height) {
  return "Loaded " + name + " with dimensions " + std::to_string(width) + ", " +
         std::to_string(height) + ".\n";
}

inline std::string Resampling(int kernel, uint32_t width, uint32_t height) {
  return "Resampling image using kernel " + std::to_string(kernel) +
         " and destination dimensions " + std::to_string(width) + ", " + std::to_string(height) +
         ".\n";
}

inline std::string Saved(const std::string& name) { return "Saved " + name + " to disk.\n"; }

}  // namespace bmpscale::testing_support
