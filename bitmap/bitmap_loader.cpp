// SPDX-License-Identifier: MIT
// Decoding of 24-bit bitmap files into red, green, blue pixel buffers.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bitmap/bitmap_layout.h"
#include "bmpscale/bitmap_file.h"
#include "platform/memory_advice.h"

namespace bmpscale {
namespace {

using namespace bitmap_format;

// Reads up to `count` bytes and returns how many arrived. A caller's stream
// may be set to throw on failure: that counts as the failure it reports.
uint64_t ReadSome(std::istream& stream, uint8_t* data, uint64_t count) noexcept {
  try {
    stream.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(count));
    return static_cast<uint64_t>(stream.gcount());
  } catch (...) {
    return 0;
  }
}

bool ReadExactly(std::istream& stream, uint8_t* data, uint64_t count) noexcept {
  return ReadSome(stream, data, count) == count;
}

// Skips `count` bytes, reading them: the stream need not be seekable.
bool Skip(std::istream& stream, uint64_t count) noexcept {
  try {
    stream.ignore(static_cast<std::streamsize>(count));
    return static_cast<uint64_t>(stream.gcount()) == count;
  } catch (...) {
    return false;
  }
}

// Reads `count` bytes into `pixels` at `offset`. A buffer smaller than
// offset + count is grown in steps as the bytes arrive (up to `total`).
// `got` receives the number of bytes stored.
bool ReadIntoBuffer(std::istream& stream, std::vector<uint8_t>& pixels, uint64_t offset,
                    uint64_t count, uint64_t total, uint64_t& got) {
  got = 0;
  while (got < count) {
    uint64_t piece = count - got;
    const uint64_t at = offset + got;
    if (at + piece > pixels.size()) {
      piece = std::min(piece, kBufferBytes);
      const uint64_t needed = at + piece;
      if (needed > pixels.capacity()) {
        pixels.reserve(
            std::min(total, std::max<uint64_t>(needed, uint64_t{2} * pixels.capacity())));
      }
      pixels.resize(needed);
    }
    const uint64_t arrived = ReadSome(stream, pixels.data() + at, piece);
    got += arrived;
    if (arrived != piece) return false;
  }
  return true;
}

// Puts the last row first and so on, turning top-down rows into bottom-up.
void ReverseRows(uint8_t* data, uint64_t rowBytes, uint64_t rows) {
  for (uint64_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(data + top * rowBytes, data + (top + 1) * rowBytes, data + bottom * rowBytes);
  }
}

// Reorders `count` pixels to red, green, blue unless the file's order is kept.
void ToOutputOrder(PixelOrder order, uint8_t* pixels, uint64_t count) {
  if (order == PixelOrder::kRedGreenBlue) SwapRedBlue(pixels, count);
}

bool Decode(std::istream& stream, uint64_t streamSize, PixelOrder order,
            std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height, std::string* error) {
  uint8_t headers[kHeadersSize];
  uint64_t available = ReadSome(stream, headers, kFileHeaderSize);
  if (available == kFileHeaderSize) {
    available += ReadSome(stream, headers + kFileHeaderSize, kInfoHeaderSize);
  }
  const HeaderCheck check = CheckHeaders(headers, available, streamSize);
  const BitmapLayout& layout = check.layout;
  if (check.decoded) {
    *width = layout.width;
    *height = layout.height;
  }
  if (check.failure != nullptr) {
    if (check.decoded) pixels->clear();
    return Fail(error, check.failure);
  }
  if (layout.Empty()) {
    pixels->clear();
    return true;
  }

  const uint32_t rawWidth = layout.width;
  const uint32_t rows = layout.height;
  const uint64_t rowBytes = layout.RowBytes();
  const uint64_t pad = RowPadBytes(rawWidth);
  const uint64_t total = SaturatingMultiply(rowBytes, rows);
  const uint64_t dataStart = layout.dataStart;
  // Only a buffer allocated whole must fit at once; one grown as the rows of
  // an unknown-size stream arrive ends at the first missing byte.
  const bool growing = streamSize == kUnknownFileSize && total > kBufferBytes;
  if (!growing && total > pixels->max_size()) return Fail(error, kReadNoMemory);
  if (growing) {
    pixels->clear();
  } else {
    if (total > pixels->capacity()) {
      // Reserve first so the advice reaches the memory before it is touched.
      pixels->reserve(total);
      AdviseHugePages(pixels->data(), total);
    }
    pixels->resize(total);
  }

  if (dataStart > kHeadersSize && !Skip(stream, dataStart - kHeadersSize)) {
    return Fail(error, kAbruptRead);
  }

  // Rows land in file order; top-down files are reversed once complete.
  const uint64_t batchRows = pad == 0 ? std::max<uint64_t>(1, kBufferBytes / rowBytes) : 1;
  for (uint64_t row = 0; row < rows;) {
    const uint64_t count = std::min<uint64_t>(batchRows, rows - row);
    const uint64_t offset = row * rowBytes;
    uint64_t got = 0;
    if (!ReadIntoBuffer(stream, *pixels, offset, count * rowBytes, total, got)) {
      // Keep the rows that did arrive complete in red, green, blue order.
      ToOutputOrder(order, pixels->data() + offset, (got / rowBytes) * rawWidth);
      return Fail(error, kAbruptRead);
    }
    if (pad != 0) {
      uint8_t scratch[4] = {0, 0, 0, 0};
      if (!ReadExactly(stream, scratch, pad)) {
        ToOutputOrder(order, pixels->data() + offset, count * rawWidth);
        return Fail(error, kAbruptRead);
      }
    }
    ToOutputOrder(order, pixels->data() + offset, count * rawWidth);
    row += count;
  }
  if (layout.topDown) ReverseRows(pixels->data(), rowBytes, rows);
  return true;
}

}  // namespace

bool ReadBitmapImage(std::istream& stream, uint64_t streamSize, PixelOrder order,
                     std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height,
                     std::string* error) noexcept {
  if (pixels == nullptr || width == nullptr || height == nullptr) {
    return Fail(error, kReadInvalidInputs);
  }
  return FailOnNoMemory(error, kReadNoMemory, [&] {
    return Decode(stream, streamSize, order, pixels, width, height, error);
  });
}

bool ReadBitmapImage(std::istream& stream, uint64_t streamSize, std::vector<uint8_t>* pixels,
                     uint32_t* width, uint32_t* height, std::string* error) noexcept {
  return ReadBitmapImage(stream, streamSize, PixelOrder::kRedGreenBlue, pixels, width, height,
                         error);
}

bool LoadBitmapImage(const std::string& path, PixelOrder order, std::vector<uint8_t>* pixels,
                     uint32_t* width, uint32_t* height, std::string* error) noexcept {
  if (path.empty() || pixels == nullptr || width == nullptr || height == nullptr) {
    return Fail(error, kReadInvalidInputs);
  }
  return FailOnNoMemory(error, kReadNoMemory, [&] {
    // A directory opens as a stream on some systems; it holds no header.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) {
      return Fail(error, kFileHeaderReadFailed);
    }
    uint64_t size = kUnknownFileSize;
    if (std::filesystem::is_regular_file(status)) {
      const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
      if (!ec) size = fileSize;
    }
    // The buffer must outlive the stream, and be installed before opening.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    std::ifstream file;
    file.rdbuf()->pubsetbuf(buffer.get(), static_cast<std::streamsize>(kBufferBytes));
    file.open(path, std::ios::in | std::ios::binary);
    return ReadBitmapImage(file, size, order, pixels, width, height, error);
  });
}

bool LoadBitmapImage(const std::string& path, std::vector<uint8_t>* pixels, uint32_t* width,
                     uint32_t* height, std::string* error) noexcept {
  return LoadBitmapImage(path, PixelOrder::kRedGreenBlue, pixels, width, height, error);
}

}  // namespace bmpscale
