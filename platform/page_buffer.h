// SPDX-License-Identifier: MIT
// Byte buffers that start on a page boundary, for data the kernel copies to
// or from (read, write), as the bitmap row reader's and writer's are: a copy
// into memory that is not 64-byte aligned runs several times slower on some
// machines, and malloc aligns large blocks to 16 bytes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace bmpscale {

inline constexpr std::size_t kPageBytes = 4096;

struct PageBufferDelete {
  void operator()(uint8_t* data) const noexcept { std::free(data); }
};

using PageBuffer = std::unique_ptr<uint8_t[], PageBufferDelete>;

// Null when the memory cannot be had. No exception: where memory is so short
// that none could be thrown, the caller still gets to report it.
inline PageBuffer AllocatePageBuffer(std::size_t bytes) noexcept {
  const std::size_t rounded = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  if (rounded < bytes) return nullptr;
  return PageBuffer(static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, rounded)));
}

}  // namespace bmpscale
