// SPDX-License-Identifier: MIT
#include "bitmap/bitmap_row_writer.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "bitmap/bitmap_layout.h"
#include "bitmap/file_writes.h"
#include "bmpscale/bitmap_file.h"

namespace bmpscale {

using namespace bitmap_format;

bool BitmapRowWriter::Reserve(uint32_t width) {
  // A row longer than the buffer gets a buffer of its own length.
  const uint64_t capacity = std::max(kBufferBytes, PaddedRowSize(width) + kHeadersSize);
  buffer_ = AllocatePageBuffer(capacity);
  if (buffer_ == nullptr) return false;
  capacity_ = capacity;
  width_ = width;
  return true;
}

const char* BitmapRowWriter::Refusal(const std::string& path, uint32_t width, uint32_t height) {
  if (path.empty() || width == 0 || height == 0) return kWriteInvalidInputs;
  // Sizes the format cannot express are refused as such.
  if (!FitsBitmapFile(width, height)) return kTooLargeForFormat;
  return nullptr;
}

bool BitmapRowWriter::Open(const std::string& path, uint32_t width, uint32_t height,
                           std::string* error, FileIdentity source) {
  if (const char* refusal = Refusal(path, width, height)) return Fail(error, refusal);
  if (buffer_ == nullptr || width != width_) return Fail(error, kWriteNoMemory);
  file_.emplace();
  if (!file_->Open(path, source)) {
    file_.reset();
    return Fail(error, kFileHeaderWriteFailed);
  }
  // The headers wait in the buffer: a failing device shows itself at a
  // later write or at the commit, which report the abrupt-write message.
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
  return WriteRun(row, 0, count, error);
}

bool BitmapRowWriter::WriteRows(const uint8_t* rows, uint32_t count, std::string* error) {
  return WriteRun(rows, uint64_t{width_} * kBytesPerPixel, count, error);
}

// Rows `stride` bytes apart from `first` on. Few rows, and short ones
// (where a vector costs more than a copy), go through the buffer; the others
// go out straight from where they are, the kernel copying them: in one
// write when they lie in the file's layout already, else with gathering
// writes.
bool BitmapRowWriter::WriteRun(const uint8_t* first, uint64_t stride, uint32_t count,
                               std::string* error) {
  constexpr uint64_t kShortRow = 4096;
  const uint64_t rowBytes = uint64_t{width_} * kBytesPerPixel;
  const uint64_t pad = RowPadBytes(width_);
  const bool contiguous = pad == 0 && stride == rowBytes;
  if (uint64_t{count} * (rowBytes + pad) < capacity_ / 4 || (!contiguous && rowBytes < kShortRow)) {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* out = NextRow(error);
      if (out == nullptr) return false;
      std::memcpy(out, first + i * stride, rowBytes);
      FinishRow();
    }
    return true;
  }
  if (!Flush(error)) return false;
  if (contiguous) {
    if (!WriteAll(file_->fd(), first, uint64_t{count} * rowBytes)) return Fail(error, kAbruptWrite);
    rowsLeft_ -= count;
    return true;
  }
  static const uint8_t kZeros[4] = {0, 0, 0, 0};
  constexpr uint32_t kRowsPerCall = 512;  // two vectors a row, within IOV_MAX
  struct iovec pieces[2 * kRowsPerCall];
  for (uint32_t done = 0; done < count;) {
    const uint32_t rows = std::min(kRowsPerCall, count - done);
    int used = 0;
    for (uint32_t r = 0; r < rows; ++r) {
      pieces[used++] = {const_cast<uint8_t*>(first + (done + r) * stride),
                        static_cast<size_t>(rowBytes)};
      if (pad != 0) pieces[used++] = {const_cast<uint8_t*>(kZeros), static_cast<size_t>(pad)};
    }
    if (!WriteAllVectors(file_->fd(), pieces, used)) return Fail(error, kAbruptWrite);
    done += rows;
  }
  rowsLeft_ -= count;
  return true;
}

bool BitmapRowWriter::Flush(std::string* error) {
  const uint64_t count = used_;
  used_ = 0;
  return WriteAll(file_->fd(), buffer_.get(), count) || Fail(error, kAbruptWrite);
}

bool BitmapRowWriter::Commit(std::string* error) {
  if (!file_.has_value() || rowsLeft_ != 0) return Fail(error, kAbruptWrite);
  const bool ok = Flush(error) && file_->Commit();
  file_.reset();
  return ok || Fail(error, kAbruptWrite);
}

}  // namespace bmpscale
