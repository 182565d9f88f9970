// SPDX-License-Identifier: MIT
// How one resampling runs: decided once, in the engine's Prepare, from the
// plans and the memory budgets. The run follows it and decides nothing again.
#pragma once

#include <cstdint>
#include <vector>

namespace bmpscale::engine {

struct Schedule {
  enum class Route : uint8_t {
    // Every output of both axes copies one source pixel or is black (as
    // nearest neighbour always does): rows are gathered byte by byte.
    kGather,
    // The intermediate rows that the tallest window reads fit a ring for
    // the whole width: each is computed once, when first needed.
    kRing,
    // They do not, but running sums do: each output row keeps a sum per
    // value that every intermediate row adds its taps to as it arrives.
    kSums,
    // Neither fits: the ring in bands of output columns, each band
    // reading the source rows again.
    kBands,
  };
  Route route = Route::kRing;
  // Output columns per band: the whole width but for kBands.
  uint32_t bandColumns = 0;
  // Intermediate rows the ring holds: the tallest window plus a strip
  // (kRing, kBands).
  uint64_t ringRows = 0;
  // Output rows whose running sums are held at once (kSums).
  uint32_t openSums = 0;
  // Output rows gathered from all bands before a sink that takes rows only
  // in order gets them (kBands); 0 for other sinks.
  uint32_t blockRows = 0;
  // Source columns the horizontal pass converts and transposes at a time;
  // 0 for kGather, which has no such pass.
  uint32_t chunkColumns = 0;
  // Per band: the horizontal pass reads every tap straight from the source
  // bytes instead of converting and transposing the columns first.
  std::vector<bool> directBands;
  // The horizontal pass runs along rows (RowLaneView, pass_loops.h): one
  // band of the whole width, on an instruction set that has that pass.
  bool rowLanes = false;
  // The same with 16-byte windows (RowWindowView, pass_loops.h), on a set
  // that has that pass and not the one above.
  bool rowWindows = false;
  // kSums: every output column copies its own source column, so the sums
  // take the source bytes and the horizontal pass has nothing to do.
  bool sumsFromBytes = false;
  // Output rows are written with non-temporal stores, past the caches: a
  // destination in memory far larger than them, written whole rows at once.
  bool nonTemporal = false;
};

}  // namespace bmpscale::engine
