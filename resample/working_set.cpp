// SPDX-License-Identifier: MIT
#include "resample/working_set.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "resample/pass_loops.h"
#include "resample/thresholds.h"

namespace bmpscale::engine {
namespace {

// Picks the memory budgets for a resampling, fitting the transposition chunk to the level-2 cache.
// CurrentWorkingSet returns a forced set if there is one; otherwise the cache size, forced or
// detected, goes through WorkingSetFor. The two atomics here hold the overrides, and zero or null
// in them means nothing is forced.
std::atomic<uint64_t> forced{0};
std::atomic<const WorkingSet*> forcedSet{nullptr};

uint64_t DetectL2() noexcept {
#ifdef _SC_LEVEL2_CACHE_SIZE
  const long size = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
  // sysconf gives 0 or -1 when the size is not known; the search then goes on in sysfs.
  if (size > 0) return static_cast<uint64_t>(size);
#endif
  // Index 2 is the level-2 cache on the processors Linux describes; the
  // level file says so.
  for (int index = 0; index < 8; ++index) {
    char path[80];
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/level", index);
    std::FILE* level = std::fopen(path, "r");
    // The index directories are numbered without gaps, so the first missing one ends the search.
    if (level == nullptr) break;
    int value = 0;
    const bool isL2 = std::fscanf(level, "%d", &value) == 1 && value == 2;
    std::fclose(level);
    if (!isL2) continue;
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/size", index);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) continue;
    char text[32] = {};
    const bool got = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    std::string_view view(text);
    while (!view.empty() && (view.back() == '\n' || view.back() == ' ')) view.remove_suffix(1);
    if (const uint64_t bytes = got ? ParseCacheSize(view) : 0) return bytes;
  }
  return kDefaultL2Bytes;
}

}  // namespace

uint64_t ParseCacheSize(std::string_view text) noexcept {
  if (text.empty()) return 0;
  uint64_t scale = 1;
  switch (text.back()) {
    case 'K':
      scale = uint64_t{1} << 10;
      break;
    case 'M':
      scale = uint64_t{1} << 20;
      break;
    case 'G':
      scale = uint64_t{1} << 30;
      break;
    default:
      break;
  }
  if (scale != 1) text.remove_suffix(1);
  // Nine digits at most keep the product within 64 bits: 999999999 with G is about 1.07e18. A lone
  // suffix such as "K" leaves no digits and gives 0.
  if (text.empty() || text.size() > 9) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value * scale;
}

uint64_t L2CacheBytes() noexcept {
  if (const uint64_t bytes = forced.load(std::memory_order_relaxed)) return bytes;
  // Detection runs once, on the first call that finds nothing forced.
  static const uint64_t detected = DetectL2();
  return detected;
}

void ForceL2CacheBytes(uint64_t bytes) noexcept { forced.store(bytes, std::memory_order_relaxed); }

WorkingSet CurrentWorkingSet() noexcept {
  if (const WorkingSet* set = forcedSet.load(std::memory_order_relaxed)) return *set;
  return WorkingSetFor(L2CacheBytes());
}

void ForceWorkingSet(const WorkingSet* set) noexcept {
  // Only the pointer is kept, so the set must stay alive while it is in force.
  forcedSet.store(set, std::memory_order_relaxed);
}

WorkingSet WorkingSetFor(uint64_t l2Bytes) noexcept {
  // A chunk's floats within a share of the cache, leaving the rest to the
  // source rows and the ring rows the strip writes.
  constexpr uint64_t kColumnBytes = uint64_t{kStripLanes} * sizeof(float);
  // Both divisions round down; the clamp then gives a tiny cache fewestChunkColumns and a huge one
  // chunkColumns, so the cast to 32 bits loses nothing.
  const uint64_t columns =
      std::clamp<uint64_t>(l2Bytes / kThresholds.chunkCacheShare / kColumnBytes,
                           kThresholds.fewestChunkColumns, kThresholds.chunkColumns);
  WorkingSet set = kDefaultWorkingSet;
  set.chunkColumns = static_cast<uint32_t>(columns);
  return set;
}

}  // namespace bmpscale::engine
