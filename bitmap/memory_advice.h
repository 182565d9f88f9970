// Advice to the kernel for large pixel buffers.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace bmpscale {

// Asks for transparent huge pages on a buffer that is about to be filled for
// the first time: one fault per 2 MiB instead of per 4 KiB. Only advice; a
// kernel without the feature, or a small buffer, is left as it is.
inline void AdviseHugePages(void* data, size_t bytes) {
  constexpr uintptr_t kPage = 4096;
  constexpr size_t kWorthIt = size_t{4} << 20;
  if (bytes < kWorthIt) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
#ifdef MADV_HUGEPAGE
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)start;
  (void)end;
#endif
}

}  // namespace bmpscale
