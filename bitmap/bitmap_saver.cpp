// SPDX-License-Identifier: MIT
// Encoding of pixel buffers as 24-bit bitmap files, and the size rule of
// the format.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap_layout.h"
#include "bitmap/bitmap_row_writer.h"
#include "bmpscale/bitmap_file.h"

namespace bmpscale {
namespace {

using namespace bitmap_format;

// Writes the first height rows of the `size` bytes at `pixels`, whose
// channels are in `order`. Red, green, blue pixels are reordered in the
// writer's buffer, or in `inPlace` when given: the caller's buffer at
// `pixels`, then left in the file's order.
bool Encode(const std::string& path, PixelOrder order, const uint8_t* pixels, uint8_t* inPlace,
            uint64_t size, uint32_t width, uint32_t height, std::string* error) {
  if (pixels == nullptr || size == 0) return Fail(error, kWriteInvalidInputs);
  if (const char* refusal = BitmapRowWriter::Refusal(path, width, height)) {
    return Fail(error, refusal);
  }
  const uint64_t rowBytes = uint64_t{width} * kBytesPerPixel;
  if (size / rowBytes < height) return Fail(error, kWriteInvalidInputs);

  BitmapRowWriter writer;
  if (!writer.Reserve(width)) return Fail(error, kWriteNoMemory);
  if (!writer.Open(path, width, height, error)) return false;
  if (order == PixelOrder::kFileOrder) {
    // Nothing to reorder: the rows go out as they are.
    return writer.WriteRows(pixels, height, error) && writer.Commit(error);
  }
  if (inPlace == nullptr) {
    for (uint64_t row = 0; row < height; ++row) {
      uint8_t* out = writer.NextRow(error);
      if (out == nullptr) return false;
      std::memcpy(out, pixels + row * rowBytes, rowBytes);
      SwapRedBlue(out, width);
      writer.FinishRow();
    }
    return writer.Commit(error);
  }
  // Reordered a buffer's worth of rows at a time, each batch just before it
  // is written, while it is still in the cache.
  const uint64_t batchRows = std::max<uint64_t>(1, kBufferBytes / rowBytes);
  for (uint64_t row = 0; row < height;) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(batchRows, height - row));
    const uint64_t offset = row * rowBytes;
    SwapRedBlue(inPlace + offset, uint64_t{count} * width);
    if (!writer.WriteRows(pixels + offset, count, error)) return false;
    row += count;
  }
  return writer.Commit(error);
}

}  // namespace

uint64_t BitmapFileSize(uint32_t width, uint32_t height) noexcept {
  return SaturatingAdd(kHeadersSize, SaturatingMultiply(height, PaddedRowSize(width)));
}

bool FitsBitmapFile(uint32_t width, uint32_t height) noexcept {
  return BitmapFileSize(width, height) <= kMaxFileSize;
}

bool SaveBitmapImage(const std::string& path, PixelOrder order, const uint8_t* pixels,
                     uint64_t size, uint32_t width, uint32_t height, std::string* error) noexcept {
  return FailOnNoMemory(error, kWriteNoMemory, [&] {
    return Encode(path, order, pixels, nullptr, size, width, height, error);
  });
}

bool SaveBitmapImage(const std::string& path, std::vector<uint8_t>& pixels, uint32_t width,
                     uint32_t height, std::string* error) noexcept {
  return FailOnNoMemory(error, kWriteNoMemory, [&] {
    return Encode(path, PixelOrder::kRedGreenBlue, pixels.data(), pixels.data(), pixels.size(),
                  width, height, error);
  });
}

}  // namespace bmpscale
