// SPDX-License-Identifier: MIT
#include "bitmap/file_writes.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace bmpscale {

// Both writers loop until their count runs out, retrying on EINTR and treating a return of zero as
// failure, so a call that takes nothing cannot loop forever.
bool WriteAll(int fd, const uint8_t* data, uint64_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    count -= static_cast<uint64_t>(written);
  }
  return true;
}

bool WriteAllVectors(int fd, struct iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t written = ::writev(fd, pieces, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    AdvanceVectors(pieces, count, static_cast<size_t>(written));
  }
  return true;
}

void AdvanceVectors(struct iovec*& pieces, int& count, size_t bytes) {
  // `>=` also drops finished and empty pieces, so none are left over to make the next `writev`
  // return 0.
  while (count > 0 && bytes >= pieces->iov_len) {
    bytes -= pieces->iov_len;
    ++pieces;
    --count;
  }
  // With 10- and 20-byte pieces and 15 written, the second now starts 5 bytes in, with 15 left. At
  // count zero, `pieces` is past the end.
  if (count > 0) {
    pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + bytes;
    pieces->iov_len -= bytes;
  }
}

}  // namespace bmpscale
