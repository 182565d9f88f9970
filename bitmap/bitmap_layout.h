// SPDX-License-Identifier: MIT
// Where a 24-bit bitmap keeps its rows, decided once from the headers for
// every reader and writer of the format, and the messages they report.
#pragma once

#include <cstdint>

#include "bitmap/bitmap_format.h"
#include "bitmap/bitmap_messages.h"

namespace bmpscale::bitmap_format {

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
  bool Empty() const { return width == 0 || height == 0; }
};

// What the headers of a file say, for every reader of the format.
struct HeaderCheck {
  BitmapLayout layout;
  bool decoded = false;           // `layout` holds the headers' values
  const char* failure = nullptr;  // why the rows cannot be read; null when they can
};

// Checks the first `available` bytes of a file (all 54 header bytes when it
// has them) of `fileSize` bytes, kUnknownFileSize when that cannot be known,
// in the loader's order and with its messages: too short for either header,
// not a format read here (a bit count other than 24, a negative width), or
// too short for the rows the header claims. Of a file of unknown size,
// headers describing more than the format can hold are refused as too
// short. An empty image (no rows or no columns) is never refused for its
// size. The layout is decoded also when the rows are refused.
HeaderCheck CheckHeaders(const uint8_t* headers, uint64_t available, uint64_t fileSize);

// Fills the 54 header bytes the writers put before the rows; `fileSize` is
// BitmapFileSize(width, height), at most kMaxFileSize.
void FillHeaders(uint8_t* headers, uint32_t width, uint32_t height, uint64_t fileSize);

}  // namespace bmpscale::bitmap_format
