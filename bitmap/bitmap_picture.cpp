// SPDX-License-Identifier: MIT
#include "bitmap/bitmap_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "bitmap/bitmap_layout.h"
#include "bitmap/bitmap_row_writer.h"
#include "bitmap/file_writes.h"

namespace bmpscale {
namespace {

using namespace bitmap_format;

// The test is optional: with a null `stop`, the run goes on to its end.
bool Stopped(const Cancellation& cancel) {
  return cancel.stop != nullptr && cancel.stop(cancel.context);
}

// Rows per batch: about one buffer's worth, the unit between two
// cancellation tests and of reordering while the bytes are in the cache.
uint32_t BatchRows(uint32_t width) {
  // The width must not be zero, as the padded row size divides here. A width of 1000 gives 1048576
  // / 3000 = 349 rows; 100 gives 3495, cut to 512; 400000 gives 0, raised to 1. The cap also
  // bounds Load to 1024 vectors per call, the most Linux's preadv accepts.
  return static_cast<uint32_t>(std::clamp<uint64_t>(kBufferBytes / PaddedRowSize(width), 1, 512));
}

// One row of `width` pixels into `out` in the file's blue, green, red order.
void PackRow(uint8_t* out, const uint8_t* row, uint32_t width, PixelOrder order,
             const PictureStrides& strides) {
  const bool swap = order == PixelOrder::kRedGreenBlue;
  // Packed three-byte pixels can be handled a whole row at a time; other strides take the loop
  // below.
  if (strides.pixel == 3 && strides.channel == 1) {
    if (!swap) {
      std::memcpy(out, row, uint64_t{width} * kBytesPerPixel);
      return;
    }
    CopySwappingRedBlue(out, row, width);
    return;
  }
  // The file wants blue first. For red, green, blue input with a channel stride of 1, `first` is 2
  // and `step` is -1, so bytes 2, 1, 0 are read; without a swap they are 0, 1, 2.
  const ptrdiff_t first = swap ? 2 * strides.channel : 0;
  const ptrdiff_t step = swap ? -strides.channel : strides.channel;
  for (uint32_t x = 0; x < width; ++x, out += 3, row += strides.pixel) {
    out[0] = row[first];
    out[1] = row[first + step];
    out[2] = row[first + 2 * step];
  }
}

bool Save(const std::string& path, PixelOrder order, const uint8_t* bottom,
          const PictureStrides& strides, uint32_t width, uint32_t height,
          const Cancellation& cancel, std::string* error) {
  if (bottom == nullptr) return Fail(error, kWriteInvalidInputs);
  // Refusals come before the writer reserves memory or opens the path.
  if (const char* refusal = BitmapRowWriter::Refusal(path, width, height)) {
    return Fail(error, refusal);
  }
  BitmapRowWriter writer;
  if (!writer.Reserve(width)) return Fail(error, kWriteNoMemory);
  if (!writer.Open(path, width, height, error)) return false;
  const uint32_t batch = BatchRows(width);
  for (uint32_t y = 0; y < height; ++y) {
    // Dropping the writer leaves the destination as it was.
    if (y % batch == 0 && Stopped(cancel)) return Fail(error, kCancelled);
    uint8_t* out = writer.NextRow(error);
    if (out == nullptr) return false;
    // `bottom` is the picture's lowest row, which the file stores first. For memory holding the
    // top row first the row stride is negative, so the product has to stay signed: with a stride
    // of -3000, row 2 lies 6000 bytes before `bottom`.
    PackRow(out, bottom + static_cast<ptrdiff_t>(y) * strides.row, width, order, strides);
    writer.FinishRow();
  }
  // Catches a cancellation that arrived during the last batch, before the file is committed.
  if (Stopped(cancel)) return Fail(error, kCancelled);
  return writer.Commit(error);
}

// Reads every byte the vectors describe from `offset` on; false at an
// error or the end of the file.
bool ReadAllVectorsAt(int fd, struct iovec* pieces, int count, uint64_t offset) {
  while (count > 0) {
    const ssize_t got = ::preadv(fd, pieces, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file; without this test a truncated file would loop forever.
    if (got <= 0) return false;
    offset += static_cast<uint64_t>(got);
    // A read may stop short, even inside a piece, so the vectors move on together with the offset.
    // This uses up the caller's array, which has to be filled again for the next call.
    AdvanceVectors(pieces, count, static_cast<size_t>(got));
  }
  return true;
}

// `got` is valid on failure too: it then counts the bytes that arrived before the error or the end
// of the file.
bool ReadAllAt(int fd, uint8_t* data, uint64_t count, uint64_t offset, uint64_t* got) {
  *got = 0;
  while (*got < count) {
    const ssize_t n = ::pread(fd, data + *got, count - *got, static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *got += static_cast<uint64_t>(n);
  }
  return true;
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Where picture row `y` (counted from the bottom) lies in packed memory.
uint8_t* RowPlace(uint8_t* pixels, uint32_t width, uint32_t height, RowOrder rows, uint32_t y) {
  // With height 4 and the top row first in memory, y = 0 (the bottom row) has index 3.
  const uint32_t index = rows == RowOrder::kTopFirst ? height - 1 - y : y;
  // Widened before multiplying, because the byte offset of a large picture exceeds 32 bits.
  return pixels + uint64_t{index} * width * kBytesPerPixel;
}

// A file that cannot be read by position, through the loader, then placed.
bool LoadThroughLoader(const std::string& path, PixelOrder order, RowOrder rows,
                       const PicturePlace& place, uint32_t* width, uint32_t* height,
                       std::string* error) {
  std::vector<uint8_t> pixels;
  if (!LoadBitmapImage(path, order, &pixels, width, height, error)) return false;
  const uint32_t w = *width;
  const uint32_t h = *height;
  uint8_t* out = place.take(place.context, w, h);
  if (out == nullptr) return Fail(error, kReadNoMemory);
  const uint64_t rowBytes = uint64_t{w} * kBytesPerPixel;
  // The loader delivers rows bottom first, even from a top-down file, so `y` counts as RowPlace
  // expects. An image without rows or columns leaves `pixels` empty and nothing is copied.
  for (uint32_t y = 0; !pixels.empty() && y < h; ++y) {
    std::memcpy(RowPlace(out, w, h, rows, y), pixels.data() + y * rowBytes, rowBytes);
  }
  return true;
}

bool Load(const std::string& path, PixelOrder order, RowOrder rows, const PicturePlace& place,
          uint32_t* width, uint32_t* height, const Cancellation& cancel, std::string* error) {
  Descriptor file;
  struct stat info {};
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; its type is only
  // known after fstat.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    return Fail(error, kFileHeaderReadFailed);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(file.fd);
    // Marks the descriptor as closed, so that the destructor does not close the same number again.
    file.fd = -1;
    return LoadThroughLoader(path, order, rows, place, width, height, error);
  }
  uint8_t headers[kHeadersSize];
  uint64_t available = 0;
  // The result is ignored on purpose: `available` tells CheckHeaders which header is short. A
  // 20-byte file has the 14-byte file header but not all 54 bytes, so the info header is reported.
  ReadAllAt(file.fd, headers, kHeadersSize, 0, &available);
  const HeaderCheck check = CheckHeaders(headers, available, static_cast<uint64_t>(info.st_size));
  const BitmapLayout& layout = check.layout;
  if (check.decoded) {
    *width = layout.width;
    *height = layout.height;
  }
  if (check.failure != nullptr) return Fail(error, check.failure);
  const uint32_t w = layout.width;
  const uint32_t h = layout.height;
  // Asked for only once the headers are accepted, and for an empty image too. The place must hold
  // w * h * 3 bytes; after a later failure or cancellation it may be partly filled.
  uint8_t* pixels = place.take(place.context, w, h);
  if (pixels == nullptr) return Fail(error, kReadNoMemory);
  // Has to come before BatchRows, which would divide by zero for a width of 0.
  if (layout.Empty()) return true;

  const uint64_t rowBytes = layout.RowBytes();
  const uint64_t pad = RowPadBytes(w);
  const uint32_t batch = BatchRows(w);
  // Up to two pieces per row: its pixels and its pad bytes.
  std::vector<struct iovec> pieces(size_t{2} * batch);
  // Every pad piece points here, since the pad bytes (at most 3) are read only to be dropped.
  uint8_t scratch[4] = {0, 0, 0, 0};
  for (uint32_t stored = 0; stored < h;) {
    if (Stopped(cancel)) return Fail(error, kCancelled);
    const uint32_t count = std::min(batch, h - stored);
    int used = 0;
    for (uint32_t r = 0; r < count; ++r) {
      const uint32_t s = stored + r;
      // In a top-down file of 4 rows, stored row 0 is picture row 3. RowPlace then turns that into
      // index 0 when memory has the top row first too.
      const uint32_t y = layout.topDown ? h - 1 - s : s;
      // The row lies in the caller's memory, so its length fits a size_t.
      pieces[static_cast<size_t>(used++)] = {RowPlace(pixels, w, h, rows, y),
                                             static_cast<size_t>(rowBytes)};
      if (pad != 0) pieces[static_cast<size_t>(used++)] = {scratch, static_cast<size_t>(pad)};
    }
    // At width 5 a padded row is 16 bytes and a batch 512 rows, so with rows starting at byte 54
    // the second batch is read from 54 + 512 * 16 = 8246.
    if (!ReadAllVectorsAt(file.fd, pieces.data(), used,
                          layout.dataStart + uint64_t{stored} * layout.PaddedRow())) {
      return Fail(error, kAbruptRead);
    }
    // Reordered in place per batch, while the rows are likely still cached. The read used up
    // `pieces`, so each row's address is worked out again.
    if (order == PixelOrder::kRedGreenBlue) {
      for (uint32_t r = 0; r < count; ++r) {
        const uint32_t s = stored + r;
        uint8_t* row = RowPlace(pixels, w, h, rows, layout.topDown ? h - 1 - s : s);
        CopySwappingRedBlue(row, row, w);
      }
    }
    stored += count;
  }
  return true;
}

}  // namespace

bool SaveBitmapPicture(const std::string& path, PixelOrder order, const uint8_t* bottom,
                       const PictureStrides& strides, uint32_t width, uint32_t height,
                       const Cancellation& cancel, std::string* error) noexcept {
  return FailOnNoMemory(error, kWriteNoMemory, [&] {
    return Save(path, order, bottom, strides, width, height, cancel, error);
  });
}

bool LoadBitmapPicture(const std::string& path, PixelOrder order, RowOrder rows,
                       const PicturePlace& place, uint32_t* width, uint32_t* height,
                       const Cancellation& cancel, std::string* error) noexcept {
  // `width` and `height` are required because Load writes them as soon as the headers decode, even
  // when it then refuses the rows.
  if (path.empty() || place.take == nullptr || width == nullptr || height == nullptr) {
    return Fail(error, kReadInvalidInputs);
  }
  return FailOnNoMemory(error, kReadNoMemory, [&] {
    return Load(path, order, rows, place, width, height, cancel, error);
  });
}

}  // namespace bmpscale
