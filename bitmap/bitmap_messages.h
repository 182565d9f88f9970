// SPDX-License-Identifier: MIT
// What the readers and writers of the bitmap format report, and how: every
// failure stores one of these messages in the caller's error text.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace bmpscale::bitmap_format {

// What reading reports, whether the whole image or row by row.
inline constexpr char kReadInvalidInputs[] = "Invalid inputs to LoadBitmapImage.";
inline constexpr char kFileHeaderReadFailed[] = "Failed to read bitmap file header";
inline constexpr char kInfoHeaderReadFailed[] = "Failed to read bitmap info header.\n";
inline constexpr char kUnsupportedFormat[] = "Unsupported bitmap data format.\n";
inline constexpr char kAbruptRead[] = "Abrupt error reading file.\n";
inline constexpr char kReadNoMemory[] = "Not enough memory to load the bitmap.\n";

// What writing reports.
inline constexpr char kWriteInvalidInputs[] = "Invalid inputs to SaveBitmapImage.";
inline constexpr char kTooLargeForFormat[] = "Image is too large for a bitmap file.\n";
inline constexpr char kFileHeaderWriteFailed[] = "Failed to write bitmap file header";
inline constexpr char kAbruptWrite[] = "Abrupt error writing file.\n";
inline constexpr char kWriteNoMemory[] = "Not enough memory to save the bitmap.\n";

// What a run stopped by its caller's cancellation test reports.
inline constexpr char kCancelled[] = "Cancelled.";

// Stores `message` in the caller's error text, when one is given, and
// returns false: the failure result of the loader and the saver. Should even
// the copy of the message fail for want of memory, the text is left empty
// rather than let an exception out.
inline bool Fail(std::string* error, const char* message) noexcept {
  if (error != nullptr) {
    try {
      *error = message;
    } catch (...) {
      error->clear();
    }
  }
  return false;
}

// Runs `body`, a function returning the result of a load or a save, and
// turns a failed allocation anywhere in it into `noMemory`: the one place
// where the loader and the saver handle std::bad_alloc. Buffers inside are
// allocated with std::vector or std::make_unique_for_overwrite and let the
// exception come here.
template <typename Body>
bool FailOnNoMemory(std::string* error, const char* noMemory, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(error, noMemory);
  } catch (const std::length_error&) {  // a size beyond what a vector can hold
    return Fail(error, noMemory);
  }
}

}  // namespace bmpscale::bitmap_format
