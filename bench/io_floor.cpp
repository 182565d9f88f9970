// SPDX-License-Identifier: MIT
// The I/O floor of a resize: read the whole source bitmap into memory and
// write a file as large as the resized bitmap would be, doing no pixel work.
// No rescaler that reads and writes these files can be faster than this.
//
//   io_floor <source.bmp> <destination> <width> <height>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <bmpscale/bitmap_file.h>

// Large buffers get transparent huge pages, as bmpscale's do, so that the
// floor pays no more page faults than the tool it is compared with.
#include "platform/memory_advice.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: io_floor <source.bmp> <destination> <width> <height>\n");
    return 2;
  }
  const std::uint64_t width = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t height = std::strtoull(argv[4], nullptr, 10);

  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  // One read of the whole file, unbuffered: the fastest a loader can go.
  std::setvbuf(in, nullptr, _IONBF, 0);
  std::fseek(in, 0, SEEK_END);
  const long source_size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  std::vector<unsigned char> source;
  source.reserve(static_cast<std::size_t>(source_size));
  bmpscale::AdviseHugePages(source.data(), source.capacity());
  source.resize(static_cast<std::size_t>(source_size));
  if (std::fread(source.data(), 1, source.size(), in) != source.size()) {
    std::perror(argv[1]);
    return 1;
  }
  std::fclose(in);

  // A destination buffer of the output's size, zero-filled (so every page
  // is touched, as a rescaler's output would be), then one write.
  const std::uint64_t outSize = bmpscale::BitmapFileSize(static_cast<std::uint32_t>(width),
                                                         static_cast<std::uint32_t>(height));
  std::vector<unsigned char> out;
  out.reserve(static_cast<std::size_t>(outSize));
  bmpscale::AdviseHugePages(out.data(), out.capacity());
  out.resize(static_cast<std::size_t>(outSize));
  std::FILE* dst = std::fopen(argv[2], "wb");
  if (!dst) {
    std::perror(argv[2]);
    return 1;
  }
  std::setvbuf(dst, nullptr, _IONBF, 0);
  if (std::fwrite(out.data(), 1, out.size(), dst) != out.size() || std::fclose(dst) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
