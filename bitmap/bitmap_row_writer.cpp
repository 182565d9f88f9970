#include "bitmap/bitmap_row_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "bitmap/bitmap_layout.h"
#include "bmpscale/bitmap_file.h"

namespace bmpscale {
namespace {

using namespace bitmap_format;

// The buffer rows collect in before they go out; a row longer than this gets
// a buffer of its own length.
constexpr uint64_t kBufferBytes = uint64_t{1} << 20;

}  // namespace

bool BitmapRowWriter::Reserve(uint32_t width) {
  const uint64_t capacity = std::max(kBufferBytes, PaddedRowSize(width) + kHeadersSize);
  try {
    buffer_.reset(new uint8_t[capacity]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  capacity_ = capacity;
  width_ = width;
  return true;
}

bool BitmapRowWriter::Open(const std::string& path, uint32_t width, uint32_t height,
                           std::string* error) {
  if (path.empty() || width == 0 || height == 0) return Fail(error, kWriteInvalidInputs);
  if (!FitsBitmapFile(width, height)) return Fail(error, kTooLargeForFormat);
  if (buffer_ == nullptr || width != width_) return Fail(error, kWriteNoMemory);
  file_.emplace();
  if (!file_->Open(path)) {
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
