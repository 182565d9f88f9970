// SPDX-License-Identifier: MIT
// Encoding of pixel buffers as 24-bit bitmap files, and the size rule of
// the format.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap_format.h"
#include "bitmap/bitmap_layout.h"
#include "bitmap/output_file.h"
#include "bmpscale/bitmap_file.h"

namespace bmpscale {
namespace {

using namespace bitmap_format;

// Pad-less rows are written at least this many bytes at a time, the size
// from which the writer passes data straight through.
constexpr uint64_t kBatchBytes = uint64_t{1} << 20;

// Writes the first height rows of the `size` bytes at `pixels`, whose
// channels are in `order`. Red, green, blue pixels are reordered in the
// writer's buffer, or in `inPlace` when given: the caller's buffer at
// `pixels`, then left in the file's order.
bool Encode(const std::string& path, PixelOrder order, const uint8_t* pixels, uint8_t* inPlace,
            uint64_t size, uint32_t width, uint32_t height, std::string* error) {
  const uint64_t rowBytes = uint64_t{width} * kBytesPerPixel;
  if (path.empty() || pixels == nullptr || size == 0 || width == 0 || height == 0) {
    return Fail(error, kWriteInvalidInputs);
  }
  // Sizes the format cannot express are refused as such, whatever the
  // buffer holds.
  if (!FitsBitmapFile(width, height)) return Fail(error, kTooLargeForFormat);
  if (size / rowBytes < height) return Fail(error, kWriteInvalidInputs);

  uint8_t headers[kHeadersSize];
  FillHeaders(headers, width, height, BitmapFileSize(width, height));

  OutputFile file;
  if (!file.Open(path)) return Fail(error, kFileHeaderWriteFailed);
  BufferedFileWriter writer(file.fd());
  // The writer buffers: a failing device shows itself at a later write or
  // at the flush, which all report the abrupt-write message.
  if (!writer.Write(headers, kHeadersSize)) return Fail(error, kAbruptWrite);
  const uint8_t padding[4] = {0, 0, 0, 0};
  const uint64_t pad = RowPadBytes(width);
  if (order == PixelOrder::kFileOrder) {
    // Nothing to reorder: the rows and their pad bytes go out as they are.
    if (!writer.WriteRows(pixels, rowBytes, height, padding, pad) || !file.Commit()) {
      return Fail(error, kAbruptWrite);
    }
    return true;
  }
  // Rows without pad bytes lie in the file exactly as in the buffer: they
  // go out in batches, each reordered just before it is written.
  const uint64_t batchRows = pad == 0 ? (kBatchBytes + rowBytes - 1) / rowBytes : 1;
  for (uint64_t row = 0; row < height;) {
    const uint64_t count = std::min<uint64_t>(batchRows, height - row);
    const uint64_t offset = row * rowBytes;
    bool written = false;
    if (inPlace != nullptr) {
      SwapRedBlue(inPlace + offset, count * width);
      written = writer.Write(pixels + offset, count * rowBytes);
    } else {
      written = writer.WriteSwapped(pixels + offset, count * width);
    }
    if (!written || (pad != 0 && !writer.Write(padding, pad))) return Fail(error, kAbruptWrite);
    row += count;
  }
  if (!writer.Flush() || !file.Commit()) return Fail(error, kAbruptWrite);
  return true;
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
