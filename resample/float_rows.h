// SPDX-License-Identifier: MIT
// Rows of floats as the engine and the running sums keep them: a buffer that
// starts on a cache line, each row padded for the horizontal pass's 4-float
// stores and starting on a 32-byte boundary (so at some widths every other
// row starts mid-line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace bmpscale::engine {

// Floats from the start of one row of `values` floats to the next.
constexpr size_t FloatRowStride(size_t values) { return (values + 1 + 7) / 8 * 8; }

struct CacheLineDelete {
  void operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }
};
using FloatRows = std::unique_ptr<float[], CacheLineDelete>;

// `count` floats on a cache line. Throws std::bad_alloc, also for a count
// no size_t holds (a 32-bit host).
inline FloatRows AllocateFloatRows(uint64_t count) {
  if (count > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
  return FloatRows(new (std::align_val_t{64}) float[static_cast<size_t>(count)]);
}

}  // namespace bmpscale::engine
