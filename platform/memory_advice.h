// SPDX-License-Identifier: MIT
// Advice to the operating system for large buffers: shared by the bitmap
// loader and the I/O benchmark, and no part of the interface.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace bmpscale {

// Asks for transparent huge pages on a buffer that is about to be filled for
// the first time: one fault per 2 MiB instead of per 4 KiB. Only advice; a
// kernel without the feature, or a small buffer, is left as it is.
inline void AdviseHugePages(void* data, size_t bytes) {
  constexpr size_t kPage = 4096;
  constexpr size_t kWorthIt = size_t{4} << 20;
  if (bytes < kWorthIt) return;
  // The advice applies to whole pages: those that lie inside the buffer.
  char* const begin = static_cast<char*>(data);
  const size_t intoFirstPage = reinterpret_cast<uintptr_t>(begin) % kPage;
  char* const start = begin + (intoFirstPage == 0 ? 0 : kPage - intoFirstPage);
  char* const end = begin + bytes - reinterpret_cast<uintptr_t>(begin + bytes) % kPage;
#ifdef MADV_HUGEPAGE
  if (end > start) ::madvise(start, static_cast<size_t>(end - start), MADV_HUGEPAGE);
#else
  (void)start;
  (void)end;
#endif
}

}  // namespace bmpscale
