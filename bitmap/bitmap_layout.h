// SPDX-License-Identifier: MIT
// Where a 24-bit bitmap keeps its rows, decided once from the headers for
// every reader and writer of the format, and the messages they report.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_format.h"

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

struct BitmapLayout {
  uint32_t width = 0;
  uint32_t height = 0;                // rows, whichever way they are stored
  bool topDown = false;               // a negative biHeight: the first stored row is the top one
  uint64_t dataStart = kHeadersSize;  // byte of the first stored row
  // Bytes the file must hold for every row and its pad bytes; saturated, so
  // that a header claiming more than any file can hold compares as such.
  uint64_t fileNeeded = kHeadersSize;

  uint64_t RowBytes() const { return uint64_t{width} * kBytesPerPixel; }
  uint64_t PaddedRow() const { return PaddedRowSize(width); }
};

// Reads the layout from the 54 header bytes. False when the file is not one
// this format reads (bit count other than 24, a negative width).
bool DecodeHeaders(const uint8_t* headers, BitmapLayout* layout);

// Fills the 54 header bytes the writers put before the rows; `fileSize` is
// BitmapFileSize(width, height), at most kMaxFileSize.
void FillHeaders(uint8_t* headers, uint32_t width, uint32_t height, uint64_t fileSize);

}  // namespace bmpscale::bitmap_format
