// SPDX-License-Identifier: MIT
#include "bitmap/bitmap_row_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "bitmap/bitmap_layout.h"
#include "bmpscale/bitmap_file.h"

namespace bmpscale {

using namespace bitmap_format;

bool BitmapRowWriter::Reserve(uint32_t width) {
  // A row longer than the buffer gets a buffer of its own length.
  const uint64_t capacity = std::max(kBufferBytes, PaddedRowSize(width) + kHeadersSize);
  try {
    buffer_ = AllocatePageBuffer(capacity);
  } catch (const std::bad_alloc&) {
    return false;
  }
  capacity_ = capacity;
  width_ = width;
  return true;
}

bool BitmapRowWriter::Open(const std::string& path, uint32_t width, uint32_t height,
                           std::string* error, FileIdentity source) {
  if (path.empty() || width == 0 || height == 0) return Fail(error, kWriteInvalidInputs);
  if (!FitsBitmapFile(width, height)) return Fail(error, kTooLargeForFormat);
  if (buffer_ == nullptr || width != width_) return Fail(error, kWriteNoMemory);
  file_.emplace();
  if (!file_->Open(path, source)) {
    file_.reset();
    return Fail(error, kFileHeaderWriteFailed);
  }
  FillHeaders(buffer_.get(), width, height, BitmapFileSize(width, height));
  used_ = kHeadersSize;
  rowsLeft_ = height;
  return true;
}

uint8_t* BitmapRowWriter::NextRow(std::string* error) {
  if (used_ + PaddedRowSize(width_) > capacity_ && !Flush(error)) return nullptr;
  return buffer_.get() + used_;
}

void BitmapRowWriter::FinishRow() {
  const uint64_t rowBytes = uint64_t{width_} * kBytesPerPixel;
  const uint64_t pad = RowPadBytes(width_);
  std::memset(buffer_.get() + used_ + rowBytes, 0, pad);
  used_ += rowBytes + pad;
  --rowsLeft_;
}

bool BitmapRowWriter::WriteRepeatedRow(const uint8_t* row, uint32_t count, std::string* error) {
  // Few rows go through the buffer; many go out with gathering writes, the
  // kernel copying every one from the same memory.
  constexpr uint32_t kRowsPerCall = 512;  // two vectors a row, within IOV_MAX
  const uint64_t rowBytes = uint64_t{width_} * kBytesPerPixel;
  const uint64_t pad = RowPadBytes(width_);
  if (uint64_t{count} * (rowBytes + pad) < capacity_ / 4) {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* out = NextRow(error);
      if (out == nullptr) return false;
      std::memcpy(out, row, rowBytes);
      FinishRow();
    }
    return true;
  }
  if (!Flush(error)) return false;
  static const uint8_t kZeros[4] = {0, 0, 0, 0};
  struct iovec pieces[2 * kRowsPerCall];
  for (uint32_t done = 0; done < count;) {
    const uint32_t rows = std::min(kRowsPerCall, count - done);
    int used = 0;
    for (uint32_t r = 0; r < rows; ++r) {
      pieces[used++] = {const_cast<uint8_t*>(row), rowBytes};
      if (pad != 0) pieces[used++] = {const_cast<uint8_t*>(kZeros), pad};
    }
    if (!WriteAllVectors(file_->fd(), pieces, used)) return Fail(error, kAbruptWrite);
    done += rows;
  }
  rowsLeft_ -= count;
  return true;
}

bool BitmapRowWriter::Flush(std::string* error) {
  const uint8_t* data = buffer_.get();
  uint64_t count = used_;
  used_ = 0;
  while (count > 0) {
    const ssize_t written = ::write(file_->fd(), data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(error, kAbruptWrite);
    data += written;
    count -= static_cast<uint64_t>(written);
  }
  return true;
}

bool BitmapRowWriter::Commit(std::string* error) {
  if (!file_.has_value() || rowsLeft_ != 0) return Fail(error, kAbruptWrite);
  const bool ok = Flush(error) && file_->Commit();
  file_.reset();
  return ok || Fail(error, kAbruptWrite);
}

}  // namespace bmpscale
