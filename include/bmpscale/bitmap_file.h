// SPDX-License-Identifier: MIT
// Reading and writing uncompressed 24-bit bitmap files.
//
// Failures are results, never exceptions: every function here returns false
// for a file it cannot read or write, for arguments it refuses and for
// memory it cannot have, and then, when `error` is given, replaces its
// content with a one-line reason. A success leaves `error` as it was. None
// of them throws, not even for a stream of the caller's that is set to.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <bmpscale/export.h>

namespace bmpscale {

// The channel order of a pixel buffer handed to the loader or the saver.
enum class PixelOrder {
  kRedGreenBlue,  // red, green, blue: the order of the resampler's buffers
  kFileOrder,     // blue, green, red, as the file stores them
};

// Size in bytes of the file holding width × height pixels: the 54 header
// bytes and every row padded to a multiple of 4 bytes. Sticks at UINT64_MAX
// instead of wrapping.
BMPSCALE_EXPORT uint64_t BitmapFileSize(uint32_t width, uint32_t height) noexcept;

// Whether a width × height image can be stored at all: the file's size
// fields are 32 bits wide, so no file may exceed 4 GiB - 1 byte.
BMPSCALE_EXPORT bool FitsBitmapFile(uint32_t width, uint32_t height) noexcept;

// Loads a 24-bit bitmap into `pixels` as rows of three-byte pixels in
// `order` with no padding, row 0 being the bottom row of the picture.
BMPSCALE_EXPORT bool LoadBitmapImage(const std::string& path, PixelOrder order,
                                     std::vector<uint8_t>* pixels, uint32_t* width,
                                     uint32_t* height, std::string* error) noexcept;
// The same in red, green, blue order.
BMPSCALE_EXPORT bool LoadBitmapImage(const std::string& path, std::vector<uint8_t>* pixels,
                                     uint32_t* width, uint32_t* height,
                                     std::string* error) noexcept;

// The decoder behind LoadBitmapImage, reading from any stream positioned at the
// first byte of the file. `streamSize` is the number of bytes the stream holds
// (used to refuse headers that claim more rows than exist); pass UINT64_MAX when
// it is unknown. With the size unknown, a header describing a file beyond
// 4 GiB - 1 byte is refused before any row is read, and the buffer grows
// only with the rows that arrive.
BMPSCALE_EXPORT bool ReadBitmapImage(std::istream& stream, uint64_t streamSize, PixelOrder order,
                                     std::vector<uint8_t>* pixels, uint32_t* width,
                                     uint32_t* height, std::string* error) noexcept;
BMPSCALE_EXPORT bool ReadBitmapImage(std::istream& stream, uint64_t streamSize,
                                     std::vector<uint8_t>* pixels, uint32_t* width,
                                     uint32_t* height, std::string* error) noexcept;

// Writes the first width × height pixels of the `size` bytes at `pixels`,
// given in `order`, as a 24-bit bitmap; the buffer is not changed. The path
// is opened as a plain open for writing would open it. An existing regular
// file is replaced only once the new file is complete, so a failed save
// leaves it untouched, where the replacement can keep its owner and its
// directory allows it; otherwise the file is written in place, its old bytes
// kept until the new image is whole (pixels mapped from that very file are
// safe). Pipes and devices are written directly.
BMPSCALE_EXPORT bool SaveBitmapImage(const std::string& path, PixelOrder order,
                                     const uint8_t* pixels, uint64_t size, uint32_t width,
                                     uint32_t height, std::string* error) noexcept;
// Writes red, green, blue `pixels` the same way, reordering the bytes of
// each pixel in place to blue, green, red as they go out: no copy is made.
BMPSCALE_EXPORT bool SaveBitmapImage(const std::string& path, std::vector<uint8_t>& pixels,
                                     uint32_t width, uint32_t height, std::string* error) noexcept;

}  // namespace bmpscale
