#include "bitmap/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bitmap/bitmap_format.h"

namespace bmpscale {
namespace {

// Symbolic-link chains longer than this are treated as loops, as the kernel
// does.
constexpr int kMaxLinkDepth = 40;

// Follows symbolic links until a path that is not one (or does not exist), so
// that saving through a link replaces the file it names, not the link.
std::string ResolveLinks(const std::string& path) {
  std::filesystem::path current(path);
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, ec))) {
      break;
    }
    const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) break;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current.string();
}

// The permission bits a newly created file gets from the process's umask.
mode_t DefaultCreationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, const uint8_t* data, uint64_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, data, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    count -= static_cast<uint64_t>(written);
  }
  return true;
}

// Writes every byte the vectors describe, resuming after partial writes.
bool WriteAllVectors(int fd, struct iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t written = ::writev(fd, pieces, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path) {
  const std::string target = ResolveLinks(path);
  struct stat info {};
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return false;
  if (exists && !S_ISREG(info.st_mode)) {
    // Devices and pipes cannot be replaced by a rename: write in place.
    fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return fd_ >= 0;
  }
  return OpenReplacement(target, exists, info.st_mode & 07777, info.st_uid, info.st_gid);
}

bool OutputFile::OpenReplacement(const std::string& target, bool exists, unsigned existingMode,
                                 unsigned owner, unsigned group) {
  const std::filesystem::path targetPath(target);
  std::filesystem::path directory = targetPath.parent_path();
  if (directory.empty()) directory = ".";
  // A hidden name next to the destination keeps the final rename within one
  // filesystem, so it is atomic.
  std::string name = ".";
  name += targetPath.filename().string();
  name += ".XXXXXX";
  std::string pattern = (directory / name).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  temporaryPath_ = pattern;
  targetPath_ = target;
  if (exists) {
    // Keep the replaced file's owner where permitted, and its permission bits.
    if (::fchown(fd_, owner, group) != 0) {
      // Not permitted for other users' files; the new file stays ours.
    }
    ::fchmod(fd_, existingMode);
  } else {
    ::fchmod(fd_, DefaultCreationMode());
  }
  return true;
}

bool OutputFile::Commit() {
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    Discard();
    return false;
  }
  if (temporaryPath_.empty()) return true;
  if (::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
    Discard();
    return false;
  }
  temporaryPath_.clear();
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
}

BufferedFileWriter::BufferedFileWriter(int fd)
    : fd_(fd), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kCapacity)) {}

bool BufferedFileWriter::Write(const uint8_t* data, uint64_t count) {
  if (count >= kCapacity) {
    return Flush() && WriteAll(fd_, data, count);
  }
  if (used_ + count > kCapacity && !Flush()) return false;
  std::memcpy(buffer_.get() + used_, data, count);
  used_ += count;
  return true;
}

bool BufferedFileWriter::WriteSwapped(const uint8_t* data, uint64_t pixels) {
  constexpr uint64_t kPixel = bitmap_format::kBytesPerPixel;
  while (pixels > 0) {
    if (kCapacity - used_ < kPixel && !Flush()) return false;
    const uint64_t count = std::min<uint64_t>(pixels, (kCapacity - used_) / kPixel);
    uint8_t* const to = buffer_.get() + used_;
    std::memcpy(to, data, count * kPixel);
    bitmap_format::SwapRedBlue(to, count);
    used_ += count * kPixel;
    data += count * kPixel;
    pixels -= count;
  }
  return true;
}

bool BufferedFileWriter::WriteRows(const uint8_t* data, uint64_t rowBytes, uint64_t rows,
                                   const uint8_t* pad, uint64_t padBytes) {
  if (!Flush()) return false;
  constexpr uint64_t kRowsPerCall = 512;  // two vectors a row, within IOV_MAX
  struct iovec pieces[2 * kRowsPerCall];
  for (uint64_t row = 0; row < rows;) {
    const uint64_t count = std::min(kRowsPerCall, rows - row);
    int used = 0;
    for (uint64_t r = 0; r < count; ++r) {
      pieces[used++] = {const_cast<uint8_t*>(data + (row + r) * rowBytes), rowBytes};
      if (padBytes != 0) pieces[used++] = {const_cast<uint8_t*>(pad), padBytes};
    }
    if (!WriteAllVectors(fd_, pieces, used)) return false;
    row += count;
  }
  return true;
}

bool BufferedFileWriter::Flush() {
  const bool ok = WriteAll(fd_, buffer_.get(), used_);
  used_ = 0;
  return ok;
}

}  // namespace bmpscale
