// SPDX-License-Identifier: MIT
#include "bitmap/bitmap_row_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace bmpscale {
namespace {

using namespace bitmap_format;

// Rows are read ahead, in runs of about kReadAheadBytes, while they are asked
// for one after another. Rows shorter than kSmallRow cost more in system
// calls than in copying: they are read ahead even across rows nobody asks
// for.
constexpr uint64_t kSmallRow = 4096;
constexpr uint64_t kReadAheadBytes = uint64_t{1} << 20;
// Reading part of a row costs a system call of its own: worth it only when
// skipping the rest saves more copying than that, in rows of this size and
// up.
constexpr uint64_t kPartialRow = uint64_t{16} << 10;
constexpr int kMostRowsPerRead = 64;

// Reads up to `count` bytes at `offset`; fewer only at the end of the file or
// on an error. Returns the number read.
uint64_t ReadAt(int fd, uint8_t* data, uint64_t count, uint64_t offset) {
  uint64_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, data + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  return got;
}

}  // namespace

BitmapRowReader::~BitmapRowReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool BitmapRowReader::Open(const std::string& path, std::string* error) {
  if (path.empty()) return Fail(error, kReadInvalidInputs);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0 || ::fstat(fd_, &opened_) != 0) return Fail(error, kFileHeaderReadFailed);
  uint8_t headers[kHeadersSize];
  const uint64_t got = ReadFile(headers, kHeadersSize, 0);
  const HeaderCheck check = CheckHeaders(headers, got, static_cast<uint64_t>(opened_.st_size));
  if (check.decoded) layout_ = check.layout;
  return check.failure == nullptr || Fail(error, check.failure);
}

bool BitmapRowReader::Unchanged() const {
  if (fd_ < 0) return true;
  struct stat now {};
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (::fstat(fd_, &now) != 0) return false;
  if (now.st_size != opened_.st_size || !same(now.st_mtim, opened_.st_mtim)) return false;
  // The change time moves with every write, also one whose modification
  // time is put back afterwards; but it moves too when a name of the file
  // comes or goes (a rename over it, an unlink, a new hard link) or its
  // mode changes, none of which touches a byte.
  return same(now.st_ctim, opened_.st_ctim) || now.st_nlink != opened_.st_nlink ||
         now.st_mode != opened_.st_mode;
}

bool BitmapRowReader::Reserve(int maxRows) {
  maxRows = std::clamp(maxRows, 1, kMostRowsPerRead);
  const uint64_t padded = layout_.PaddedRow();
  // The read-ahead holds whole reads of `maxRows`: reads of that many rows
  // one after another then end where it ends, and no held row has to move
  // to the front (which, for rows so long that it holds few reads, would
  // copy most of it again on every read).
  const uint64_t most = static_cast<uint64_t>(maxRows);
  const uint64_t rows =
      std::max(most, kReadAheadBytes / std::max<uint64_t>(padded, 1) / most * most);
  // Rows of gigabytes on a 32-bit host: a size that no size_t holds.
  if (rows * padded > std::numeric_limits<size_t>::max()) return false;
  buffer_ = AllocatePageBuffer(static_cast<size_t>(rows * padded));
  if (buffer_ == nullptr) return false;
  bufferRows_ = rows;
  windowCount_ = 0;
  return true;
}

uint64_t BitmapRowReader::ReadFile(uint8_t* data, uint64_t count, uint64_t offset) {
  return ReadAt(fd_, data, count, offset);
}

bool BitmapRowReader::ReadRanges(const int64_t* rows, int count, const uint8_t** out,
                                 std::string* error) {
  const uint64_t padded = layout_.PaddedRow();
  const uint64_t height = layout_.height;
  const uint64_t length = rangeEnd_ - rangeFirst_;
  for (int k = 0; k < count; ++k) {
    const uint64_t row = static_cast<uint64_t>(rows[k]);
    if (row >= height) return Fail(error, kReadInvalidInputs);
    const uint64_t stored = layout_.topDown ? height - 1 - row : row;
    uint8_t* into = buffer_.get() + static_cast<uint64_t>(k) * padded;
    if (length != 0 && ReadFile(into + rangeFirst_, length,
                                layout_.dataStart + stored * padded + rangeFirst_) != length) {
      return Fail(error, kAbruptRead);
    }
    out[k] = into;
  }
  return true;
}

bool BitmapRowReader::Fill(uint64_t firstStored, uint64_t count, std::string* error) {
  const uint64_t padded = layout_.PaddedRow();
  const uint64_t end = firstStored + count;
  const uint64_t heldFirst = std::max(firstStored, windowFirst_);
  const uint64_t heldEnd = windowCount_ == 0 ? 0 : std::min(end, windowFirst_ + windowCount_);
  // Rows to read: `below` the held ones from firstStored on and `above`
  // them up to the end; all of them when none is held.
  uint64_t below = count;
  uint64_t above = 0;
  if (heldFirst < heldEnd) {
    // Rows already held move to their place in the new window instead of
    // being read again.
    if (heldFirst - firstStored != heldFirst - windowFirst_) {
      std::memmove(buffer_.get() + (heldFirst - firstStored) * padded,
                   buffer_.get() + (heldFirst - windowFirst_) * padded,
                   (heldEnd - heldFirst) * padded);
    }
    below = heldFirst - firstStored;
    above = end - heldEnd;
  }
  windowCount_ = 0;
  const auto readRows = [&](uint64_t first, uint64_t rows) {
    const uint64_t bytes = rows * padded;
    return rows == 0 || ReadFile(buffer_.get() + (first - firstStored) * padded, bytes,
                                 layout_.dataStart + first * padded) == bytes;
  };
  if (!readRows(firstStored, below) || !readRows(end - above, above)) {
    return Fail(error, kAbruptRead);
  }
  windowFirst_ = firstStored;
  windowCount_ = count;
  return true;
}

bool BitmapRowReader::ReadApart(const uint64_t* stored, int count, const uint8_t** out,
                                std::string* error) {
  const uint64_t padded = layout_.PaddedRow();
  const uint64_t rowBytes = layout_.RowBytes();
  // Rows the buffer holds are handed out where they are; the others go to
  // buffer rows that hold none of the rows asked for.
  uint64_t taken[kMostRowsPerRead];
  int takenCount = 0;
  for (int k = 0; k < count; ++k) {
    out[k] = nullptr;
    if (windowCount_ == 0 || stored[k] < windowFirst_ || stored[k] - windowFirst_ >= windowCount_)
      continue;
    taken[takenCount++] = stored[k] - windowFirst_;
    out[k] = buffer_.get() + (stored[k] - windowFirst_) * padded;
  }
  windowCount_ = 0;
  uint64_t next = 0;
  for (int k = 0; k < count; ++k) {
    if (out[k] != nullptr) continue;
    while (std::find(taken, taken + takenCount, next) != taken + takenCount) ++next;
    uint8_t* into = buffer_.get() + next++ * padded;
    if (ReadFile(into, rowBytes, layout_.dataStart + stored[k] * padded) != rowBytes) {
      return Fail(error, kAbruptRead);
    }
    out[k] = into;
  }
  return true;
}

void BitmapRowReader::ReadOnlyBytes(uint64_t first, uint64_t end) {
  const uint64_t rowBytes = layout_.RowBytes();
  end = std::min(end, rowBytes);
  first = std::min(first, end);
  // Short rows, and most of a row, are read whole, with the read-ahead.
  narrow_ = rowBytes >= kPartialRow && (end - first) * 2 <= rowBytes;
  rangeFirst_ = first;
  rangeEnd_ = end;
  windowCount_ = 0;
}

bool BitmapRowReader::Read(const int64_t* rows, int count, const uint8_t** out,
                           std::string* error) {
  if (count <= 0) return true;
  if (count > kMostRowsPerRead || static_cast<uint64_t>(count) > bufferRows_) {
    return Fail(error, kReadInvalidInputs);
  }
  if (narrow_) return ReadRanges(rows, count, out, error);
  const uint64_t padded = layout_.PaddedRow();
  const uint64_t height = layout_.height;
  uint64_t stored[kMostRowsPerRead];
  uint64_t lowest = UINT64_MAX;
  uint64_t highest = 0;
  bool held = windowCount_ != 0;
  for (int k = 0; k < count; ++k) {
    const uint64_t row = static_cast<uint64_t>(rows[k]);
    if (row >= height) return Fail(error, kReadInvalidInputs);
    stored[k] = layout_.topDown ? height - 1 - row : row;
    lowest = std::min(lowest, stored[k]);
    highest = std::max(highest, stored[k]);
    held = held && stored[k] >= windowFirst_ && stored[k] - windowFirst_ < windowCount_;
  }
  const bool sequential = rows[0] <= lastRow_ + 1;
  lastRow_ = rows[count - 1];
  if (!held) {
    const uint64_t span = highest - lowest + 1;
    const bool consecutive = span == static_cast<uint64_t>(count);
    if (consecutive && !sequential) {
      // A run of rows after a jump: just those rows.
      if (!Fill(lowest, span, error)) return false;
    } else if (((consecutive && sequential) || padded < kSmallRow) && span <= bufferRows_) {
      // Read ahead in the direction the rows are asked for: up the file for
      // bottom-up files, down it for top-down ones.
      if (layout_.topDown) {
        const uint64_t n = std::min(bufferRows_, highest + 1);
        if (!Fill(highest + 1 - n, n, error)) return false;
      } else {
        const uint64_t n = std::min(bufferRows_, height - lowest);
        if (!Fill(lowest, n, error)) return false;
      }
    } else {
      // Rows far apart: each on its own, the rows between them never read.
      return ReadApart(stored, count, out, error);
    }
  }
  for (int k = 0; k < count; ++k) {
    out[k] = buffer_.get() + (stored[k] - windowFirst_) * padded;
  }
  return true;
}

}  // namespace bmpscale
