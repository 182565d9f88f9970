// SPDX-License-Identifier: MIT
#include "bitmap/bitmap_layout.h"

#include <algorithm>

namespace bmpscale::bitmap_format {
namespace {

// Reads the layout from the 54 header bytes. False when the file is not one
// this format reads.
bool DecodeHeaders(const uint8_t* headers, BitmapLayout* layout) {
  const uint32_t rawWidth = GetU32(headers + kWidthOffset);
  const uint32_t rawHeight = GetU32(headers + kHeightOffset);
  if (GetU16(headers + kBitCountOffset) != kBitsPerPixel || (rawWidth & 0x80000000u) != 0) {
    return false;
  }
  // A negative height marks rows stored top row first. Negating in unsigned
  // arithmetic is exact, also for the most negative value.
  layout->topDown = (rawHeight & 0x80000000u) != 0;
  layout->width = rawWidth;
  layout->height = layout->topDown ? 0u - rawHeight : rawHeight;
  const uint32_t offBits = GetU32(headers + kOffBitsOffset);
  layout->dataStart = std::max<uint64_t>(offBits, kHeadersSize);
  // With the width below 2^31 and the height at most 2^31 these sizes fit in
  // 64 bits; the saturating forms keep every comparison right regardless.
  layout->fileNeeded = SaturatingAdd(
      layout->dataStart, SaturatingMultiply(PaddedRowSize(layout->width), layout->height));
  return true;
}

}  // namespace

HeaderCheck CheckHeaders(const uint8_t* headers, uint64_t available, uint64_t fileSize) {
  HeaderCheck check;
  if (available < kFileHeaderSize) {
    check.failure = kFileHeaderReadFailed;
  } else if (available < kHeadersSize) {
    check.failure = kInfoHeaderReadFailed;
  } else if (!DecodeHeaders(headers, &check.layout)) {
    check.failure = kUnsupportedFormat;
  } else {
    check.decoded = true;
    // A stream of unknown size (a pipe) could feed rows forever. A file
    // longer than its 32-bit size field can describe is no valid bitmap.
    const uint64_t mostBytes = fileSize == kUnknownFileSize ? kMaxFileSize : fileSize;
    if (!check.layout.Empty() && check.layout.fileNeeded > mostBytes) check.failure = kAbruptRead;
  }
  return check;
}

void FillHeaders(uint8_t* headers, uint32_t width, uint32_t height, uint64_t fileSize) {
  for (uint64_t i = 0; i < kHeadersSize; ++i) headers[i] = 0;
  headers[kTypeOffset] = 'B';
  headers[kTypeOffset + 1] = 'M';
  PutU32(headers + kFileSizeOffset, static_cast<uint32_t>(fileSize));
  PutU32(headers + kOffBitsOffset, static_cast<uint32_t>(kHeadersSize));
  PutU32(headers + kInfoSizeOffset, static_cast<uint32_t>(kInfoHeaderSize));
  PutU32(headers + kWidthOffset, width);
  PutU32(headers + kHeightOffset, height);
  PutU16(headers + kPlanesOffset, 1);
  PutU16(headers + kBitCountOffset, kBitsPerPixel);
  PutU32(headers + kSizeImageOffset, static_cast<uint32_t>(fileSize - kHeadersSize));
}

}  // namespace bmpscale::bitmap_format
