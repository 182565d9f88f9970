// SPDX-License-Identifier: MIT
// Bitmap files built byte by byte, and read back, independently of the
// library's loader and saver: the fixtures of the tests and the seed files of
// the fuzzers. Header-only and free of any test framework.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace bmpscale::testing_support {

using Bytes = std::vector<uint8_t>;

inline void PutLe(Bytes& bytes, size_t offset, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t GetLe(const Bytes& bytes, size_t offset, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= uint32_t{bytes[offset + i]} << (8 * i);
  return value;
}

inline size_t PaddedRow(uint32_t width) { return (size_t{width} * 3 + 3) & ~size_t{3}; }

// How a fixture file departs from the classic layout.
struct Layout {
  uint32_t infoSize = 40;  // biSize; the header grows beyond 40 bytes with it
  uint32_t offBits = 0;    // bfOffBits; 0 means "right after the headers"
  uint8_t gapFill = 0xA5;  // bytes between the headers and the rows
  bool topDown = false;    // rows stored top row first, negative biHeight
  uint16_t bitCount = 24;
  uint8_t padFill = 0xEE;  // bytes that pad each row to four
};

// A 24-bit bitmap whose rows hold `rgb`, given in buffer order (row 0 is the
// bottom row, each pixel red, green, blue); the file stores blue, green, red.
// Pad bytes are filled with 0xEE by default, so that a loader taking them for
// pixels shows.
inline Bytes BuildBitmap(uint32_t width, uint32_t height, const Bytes& rgb,
                         const Layout& layout = {}) {
  const size_t row = PaddedRow(width);
  const size_t headers = 14 + size_t{layout.infoSize};
  const size_t start = layout.offBits != 0 ? layout.offBits : headers;
  Bytes file(std::max(start, headers) + row * height, 0);
  for (size_t i = headers; i < start; ++i) file[i] = layout.gapFill;
  file[0] = 'B';
  file[1] = 'M';
  PutLe(file, 2, static_cast<uint32_t>(file.size()), 4);
  PutLe(file, 10, static_cast<uint32_t>(start), 4);
  PutLe(file, 14, layout.infoSize, 4);
  PutLe(file, 18, width, 4);
  PutLe(file, 22, layout.topDown ? 0u - height : height, 4);
  PutLe(file, 26, 1, 2);
  PutLe(file, 28, layout.bitCount, 2);
  PutLe(file, 34, static_cast<uint32_t>(row * height), 4);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t stored = layout.topDown ? height - 1 - y : y;
    const size_t rowStart = std::max(start, headers) + stored * row;
    for (size_t p = size_t{width} * 3; p < row; ++p) file[rowStart + p] = layout.padFill;
    for (uint32_t x = 0; x < width; ++x) {
      const size_t from = (size_t{y} * width + x) * 3;
      const size_t to = rowStart + size_t{x} * 3;
      file[to + 0] = rgb[from + 2];
      file[to + 1] = rgb[from + 1];
      file[to + 2] = rgb[from + 0];
    }
  }
  return file;
}

// The file the saver writes for `rgb`: classic layout, zero pad bytes.
inline Bytes SavedBitmap(uint32_t width, uint32_t height, const Bytes& rgb) {
  Layout layout;
  layout.padFill = 0;
  return BuildBitmap(width, height, rgb, layout);
}

// Just the 54 header bytes of a classic file, with any width and height bits.
inline Bytes BuildHeader(uint32_t width, uint32_t height, uint16_t bitCount = 24) {
  Bytes file(54, 0);
  file[0] = 'B';
  file[1] = 'M';
  PutLe(file, 10, 54, 4);
  PutLe(file, 14, 40, 4);
  PutLe(file, 18, width, 4);
  PutLe(file, 22, height, 4);
  PutLe(file, 26, 1, 2);
  PutLe(file, 28, bitCount, 2);
  return file;
}

// Pixels whose every byte differs from its neighbours', so a wrong pick shows.
inline Bytes DistinctPixels(uint32_t width, uint32_t height) {
  Bytes rgb(size_t{width} * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + 3);
  return rgb;
}

struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  Bytes pixels;  // rows in file order, three bytes per pixel as stored, no pad
};

// Reads a 24-bit bitmap stored bottom row first; nullopt for anything else.
inline std::optional<Bitmap> ParseBitmap(const Bytes& file) {
  if (file.size() < 54 || GetLe(file, 28, 2) != 24) return std::nullopt;
  const int32_t width = static_cast<int32_t>(GetLe(file, 18, 4));
  const int32_t height = static_cast<int32_t>(GetLe(file, 22, 4));
  const uint32_t offset = GetLe(file, 10, 4);
  if (width <= 0 || height <= 0 || offset < 54) return std::nullopt;
  Bitmap bitmap{static_cast<uint32_t>(width), static_cast<uint32_t>(height), {}};
  const size_t row = PaddedRow(bitmap.width);
  if (file.size() < offset + row * bitmap.height) return std::nullopt;
  for (uint32_t y = 0; y < bitmap.height; ++y) {
    const auto begin = file.begin() + offset + y * row;
    bitmap.pixels.insert(bitmap.pixels.end(), begin, begin + size_t{bitmap.width} * 3);
  }
  return bitmap;
}

inline Bytes Prefix(const Bytes& bytes, size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace bmpscale::testing_support
