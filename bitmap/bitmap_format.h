// SPDX-License-Identifier: MIT
// Layout of the 24-bit bitmap file shared by the loader and the saver.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace bmpscale::bitmap_format {

inline constexpr uint64_t kFileHeaderSize = 14;
inline constexpr uint64_t kInfoHeaderSize = 40;
inline constexpr uint64_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
inline constexpr uint16_t kBitsPerPixel = 24;
inline constexpr uint64_t kBytesPerPixel = 3;
// bfSize and biSizeImage are 32-bit fields, so no file may be larger.
inline constexpr uint64_t kMaxFileSize = std::numeric_limits<uint32_t>::max();

// Byte offsets of the header fields, counted from the start of the file.
inline constexpr uint64_t kTypeOffset = 0;
inline constexpr uint64_t kFileSizeOffset = 2;
inline constexpr uint64_t kOffBitsOffset = 10;
inline constexpr uint64_t kInfoSizeOffset = 14;
inline constexpr uint64_t kWidthOffset = 18;
inline constexpr uint64_t kHeightOffset = 22;
inline constexpr uint64_t kPlanesOffset = 26;
inline constexpr uint64_t kBitCountOffset = 28;
inline constexpr uint64_t kSizeImageOffset = 34;

// Rows are padded to a multiple of 4 bytes; (4 - 3w mod 4) mod 4 is w mod 4.
constexpr uint64_t RowPadBytes(uint64_t width) { return width % 4; }
constexpr uint64_t PaddedRowSize(uint64_t width) {
  return width * kBytesPerPixel + RowPadBytes(width);
}

// Products and sums of header values that stick at the maximum instead of
// wrapping, so that comparisons against limits stay correct for any header.
constexpr uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}
constexpr uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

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

// Exchanges the first and third byte of each of `count` pixels: blue, green,
// red becomes red, green, blue and back.
inline void SwapRedBlue(uint8_t* p, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i, p += kBytesPerPixel) {
    const uint8_t first = p[0];
    p[0] = p[2];
    p[2] = first;
  }
}

}  // namespace bmpscale::bitmap_format
