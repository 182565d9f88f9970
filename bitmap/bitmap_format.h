// SPDX-License-Identifier: MIT
// Layout of the 24-bit bitmap file shared by the loader and the saver.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace bmpscale::bitmap_format {

inline constexpr uint64_t kFileHeaderSize = 14;
inline constexpr uint64_t kInfoHeaderSize = 40;
inline constexpr uint64_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
inline constexpr uint16_t kBitsPerPixel = 24;
inline constexpr uint64_t kBytesPerPixel = 3;
// bfSize and biSizeImage are 32-bit fields, so no file may be larger.
inline constexpr uint64_t kMaxFileSize = std::numeric_limits<uint32_t>::max();
// The size of a stream that does not tell (a pipe).
inline constexpr uint64_t kUnknownFileSize = std::numeric_limits<uint64_t>::max();

// The one buffer size of reading and writing the format: large enough that
// system calls are few for any row length, small enough to reorder a buffer
// of rows while it is still in the cache. Also the step by which a buffer
// grows with the rows of a stream of unknown size.
inline constexpr uint64_t kBufferBytes = uint64_t{1} << 20;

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

// Exchanges the first and third byte of each of `count` pixels: blue, green,
// red becomes red, green, blue and back.
inline void SwapRedBlue(uint8_t* p, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i, p += kBytesPerPixel) {
    const uint8_t first = p[0];
    p[0] = p[2];
    p[2] = first;
  }
}

// SwapRedBlue from `in` to `out`, which may be the same memory. Five
// pixels at a time in a 16-byte vector: each byte moved two places along
// or kept, by whole-vector byte shifts and masks, which every vector
// instruction set has (SSE2's psrldq and pslldq); byte vectors keep memory
// order on every processor. The 16th byte is written back unchanged, and
// each step's bytes are read before the previous step's are written, so
// that working in place neither changes what the next step reads nor waits
// on a store it overlaps.
inline void CopySwappingRedBlue(uint8_t* out, const uint8_t* in, uint64_t count) {
  using Bytes = uint8_t __attribute__((vector_size(16)));
  constexpr uint8_t o = 0xff;
  constexpr Bytes kKept = {0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, o};
  constexpr Bytes kFromLater = {o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0, 0};
  constexpr Bytes kFromEarlier = {0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0, 0, o, 0};
  const Bytes zero = {};
  uint64_t i = 0;
  Bytes v = {};
  if (count >= 6) std::memcpy(&v, in, sizeof v);
  while (i + 6 <= count) {
    const Bytes later =
        __builtin_shufflevector(v, zero, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16);
    const Bytes earlier =
        __builtin_shufflevector(v, zero, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
    const Bytes swapped = (v & kKept) | (later & kFromLater) | (earlier & kFromEarlier);
    if (i + 11 <= count) std::memcpy(&v, in + 15, sizeof v);
    std::memcpy(out, &swapped, sizeof swapped);
    i += 5;
    in += 15;
    out += 15;
  }
  for (; i < count; ++i, in += 3, out += 3) {
    const uint8_t first = in[0];
    out[1] = in[1];
    out[0] = in[2];
    out[2] = first;
  }
}

}  // namespace bmpscale::bitmap_format
