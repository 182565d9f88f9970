// SPDX-License-Identifier: MIT
// Byte buffers that start on a page boundary, for data the kernel copies to
// or from (read, write), as the bitmap row reader's and writer's are: a copy
// into memory that is not 64-byte aligned runs several times slower on some
// machines, and malloc aligns large blocks to 16 bytes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace bmpscale {

inline constexpr std::size_t kPageBytes = 4096;

struct PageBufferDelete {
  void operator()(uint8_t* data) const noexcept {
    ::operator delete[](data, std::align_val_t{kPageBytes});
  }
};

using PageBuffer = std::unique_ptr<uint8_t[], PageBufferDelete>;

// Throws std::bad_alloc when the memory cannot be had.
inline PageBuffer AllocatePageBuffer(std::size_t bytes) {
  return PageBuffer(static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t{kPageBytes})));
}

}  // namespace bmpscale
