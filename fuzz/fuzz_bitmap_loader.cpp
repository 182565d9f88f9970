// SPDX-License-Identifier: MIT
// Arbitrary bytes through the bitmap decoder, once with the true stream size
// and once with the size unknown (as for a pipe). Both must agree, a success
// must hold exactly width x 3 x height bytes, and no header may make the
// decoder allocate beyond what the input can fill (libFuzzer's -rss_limit_mb
// and -malloc_limit_mb catch that).
#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <streambuf>
#include <string>
#include <vector>

#include <bmpscale/bitmap_file.h>

namespace {

// A read-only stream over the fuzzer's bytes, without copying them. Not
// seekable, like a pipe; the decoder must not need to seek.
class MemoryBuffer : public std::streambuf {
 public:
  MemoryBuffer(const uint8_t* data, size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
};

struct Decoded {
  bool ok = false;
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string error;
};

Decoded Decode(const uint8_t* data, size_t size, uint64_t streamSize) {
  MemoryBuffer buffer(data, size);
  std::istream stream(&buffer);
  Decoded result;
  result.ok = bmpscale::ReadBitmapImage(stream, streamSize, &result.pixels, &result.width,
                                        &result.height, &result.error);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Decoded known = Decode(data, size, size);
  const Decoded unknown = Decode(data, size, std::numeric_limits<uint64_t>::max());
  if (known.ok != unknown.ok) __builtin_trap();
  if (known.ok) {
    if (known.pixels.size() != uint64_t{known.width} * 3 * known.height) __builtin_trap();
    if (known.width != unknown.width || known.height != unknown.height ||
        known.pixels != unknown.pixels)
      __builtin_trap();
    if (!known.error.empty()) __builtin_trap();  // success leaves the text alone
  } else if (known.error.empty() || unknown.error.empty()) {
    __builtin_trap();  // every failure says why
  }
  return 0;
}
