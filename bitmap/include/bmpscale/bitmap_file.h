// Reading and writing uncompressed 24-bit bitmap files.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace bmpscale {

// Loads a 24-bit bitmap into `pixels` as rows of red, green, blue bytes with no
// padding, row 0 being the bottom row of the picture. On failure returns false
// and, when `error` is given, replaces its content with the reason.
bool LoadBitmapImage(const std::string& path, std::vector<uint8_t>* pixels, uint32_t* width,
                     uint32_t* height, std::string* error);

// The decoder behind LoadBitmapImage, reading from any stream positioned at the
// first byte of the file. `streamSize` is the number of bytes the stream holds
// (used to refuse headers that claim more rows than exist); pass UINT64_MAX when
// it is unknown.
bool ReadBitmapImage(std::istream& stream, uint64_t streamSize, std::vector<uint8_t>* pixels,
                     uint32_t* width, uint32_t* height, std::string* error);

// Writes `pixels` (width × height pixels, red, green, blue) as a 24-bit bitmap.
// The bytes of each pixel are reordered in place to blue, green, red. An
// existing regular file at `path` is replaced only once the new file is
// complete, so a failed save leaves it untouched.
bool SaveBitmapImage(const std::string& path, std::vector<uint8_t>& pixels, uint32_t width,
                     uint32_t height, std::string* error);

}  // namespace bmpscale
