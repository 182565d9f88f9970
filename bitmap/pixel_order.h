// Loading and saving with pixels kept in the file's blue, green, red order.
//
// Resampling treats the three channels alike and independently, so a
// program that only rescales can leave them in file order and skip both
// reorderings: the bytes it writes are the same.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace bmpscale {

enum class PixelOrder {
  kRedGreenBlue,  // the order of the public pixel buffers
  kFileOrder,     // blue, green, red, as stored
};

bool ReadBitmapImage(std::istream& stream, uint64_t streamSize, PixelOrder order,
                     std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height,
                     std::string* error);

bool LoadBitmapImage(const std::string& path, PixelOrder order, std::vector<uint8_t>* pixels,
                     uint32_t* width, uint32_t* height, std::string* error);

// Saves `size` bytes of blue, green, red pixels as they are; the buffer is
// not changed. The checks and messages are those of SaveBitmapImage.
bool SaveBitmapFileOrder(const std::string& path, const uint8_t* pixels, uint64_t size,
                         uint32_t width, uint32_t height, std::string* error);

}  // namespace bmpscale
