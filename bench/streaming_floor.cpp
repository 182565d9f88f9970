// SPDX-License-Identifier: MIT
// The streaming floor of a resize: read the whole source file and write a
// file of the resized bitmap's size through one reused 1 MiB buffer, as dd or
// cat would, doing no pixel work and holding neither image in memory. The
// output goes to a hidden temporary file beside the destination that is then
// renamed over it, as bmpscale saves, so the floor pays the same file-system
// work. A rescaler that reads and writes these files cannot beat this.
//
//   streaming_floor <source.bmp> <destination> <width> <height>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bmpscale/bitmap_file.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

bool WriteAll(int fd, const unsigned char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: streaming_floor <source.bmp> <destination> <width> <height>\n");
    return 2;
  }
  const std::uint64_t width = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t height = std::strtoull(argv[4], nullptr, 10);
  // Page-aligned: the kernel copies into a buffer that is not 64-byte
  // aligned several times slower (malloc's 16-byte alignment costs 5x here).
  std::unique_ptr<unsigned char, decltype(&std::free)> memory(
      static_cast<unsigned char*>(std::aligned_alloc(4096, kBufferBytes)), &std::free);
  if (!memory) {
    std::fprintf(stderr, "streaming_floor: out of memory\n");
    return 1;
  }
  std::memset(memory.get(), 0, kBufferBytes);
  unsigned char* const buffer = memory.get();

  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    std::perror(argv[1]);
    return 1;
  }
  for (;;) {
    const ssize_t got = ::read(in, buffer, kBufferBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
  }
  ::close(in);

  const std::string target = argv[2];
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = directory + "." + name + ".XXXXXX";
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    std::perror(argv[2]);
    return 1;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(out, 0666 & ~mask);

  // The bytes are whatever the buffer holds: only the size matters here.
  const std::uint64_t total = bmpscale::BitmapFileSize(static_cast<std::uint32_t>(width),
                                                       static_cast<std::uint32_t>(height));
  for (std::uint64_t left = total; left > 0;) {
    const std::size_t piece = left < kBufferBytes ? static_cast<std::size_t>(left) : kBufferBytes;
    if (!WriteAll(out, buffer, piece)) {
      std::perror(temporary.c_str());
      ::close(out);
      ::unlink(temporary.c_str());
      return 1;
    }
    left -= piece;
  }
  if (::close(out) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
    std::perror(argv[2]);
    ::unlink(temporary.c_str());
    return 1;
  }
  return 0;
}
