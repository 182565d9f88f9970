// SPDX-License-Identifier: MIT
// How much working memory the engine's ring, running sums and row blocks may
// take (fixed), and the transposition chunk, sized to the level-2 cache.
// The sizes change how the rows are scheduled, never the bytes written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "resample/thresholds.h"

namespace bmpscale::engine {

struct WorkingSet {
  uint64_t ringBytes;     // the ring of intermediate rows
  uint64_t sumsBytes;     // the running sums
  uint64_t blockBytes;    // output rows buffered for bands of columns
  uint32_t chunkColumns;  // source columns converted and transposed at a time
  size_t rowPlanTaps = kThresholds.rowPlanTaps;  // a segment of the plan of the output rows
};

// The budgets of the thresholds with the widest transposition chunk.
inline constexpr WorkingSet kDefaultWorkingSet = {kThresholds.ringBytes, kThresholds.sumsBytes,
                                                  kThresholds.blockBytes, kThresholds.chunkColumns};

// The level-2 cache assumed when the system does not tell.
inline constexpr uint64_t kDefaultL2Bytes = uint64_t{1} << 20;

// A cache size as the kernel's sysfs writes it ("1024K", "2M", "512"), in
// bytes; 0 for anything else.
uint64_t ParseCacheSize(std::string_view text) noexcept;
// The level-2 cache of the first processor, read once: sysconf, then sysfs,
// else kDefaultL2Bytes. ForceL2CacheBytes overrides it.
uint64_t L2CacheBytes() noexcept;
// For tests and benchmarks, which compare cache sizes: makes L2CacheBytes
// return `bytes` until called again; 0 restores the detected size.
void ForceL2CacheBytes(uint64_t bytes) noexcept;
// The budgets the resampling takes: those ForceWorkingSet chose, else
// WorkingSetFor(L2CacheBytes()).
WorkingSet CurrentWorkingSet() noexcept;
// For benchmarks, which compare budgets: makes CurrentWorkingSet return
// `*set` until called again; nullptr restores the cache's.
void ForceWorkingSet(const WorkingSet* set) noexcept;
// The budgets for a level-2 cache of `l2Bytes`: the ring, sums and block
// budgets of the thresholds, which stay fixed, and a transposition chunk that
// follows the cache (Thresholds says why).
WorkingSet WorkingSetFor(uint64_t l2Bytes) noexcept;

}  // namespace bmpscale::engine
