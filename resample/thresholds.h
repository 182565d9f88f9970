// SPDX-License-Identifier: MIT
// Every tuning constant of the engine, with the measurement that chose it.
// They change how a resampling is scheduled (schedule.h) and how much memory
// it takes, never a byte it writes. The benchmarks in bench/ measure them
// (docs/benchmarks.md); a change here wants their figures before and after.
#pragma once

#include <cstdint>

namespace bmpscale::engine {

struct Thresholds {
  // Most memory the ring of intermediate rows may take: a ring or running
  // sums of a 1 MiB cache's size instead took 2 to 300 times as long file to
  // file for outputs 12000 and 24000 pixels wide (they fell back to bands,
  // each reading the source again) and gained nothing elsewhere.
  uint64_t ringBytes = uint64_t{8} << 20;
  // Most memory the running sums may take, when the ring would not hold the
  // tallest window for the whole width; chosen with the ring's budget.
  uint64_t sumsBytes = uint64_t{8} << 20;
  // Most memory the output rows of a block may take, for a sink taking rows
  // only in order when the columns run in bands (at least a strip of rows).
  // Not measured: half the ring's budget, so that both stay near 8 MiB.
  uint64_t blockBytes = uint64_t{4} << 20;
  // Most source columns transposed at a time: 2048 × 32 floats, 256 KiB, a
  // quarter of a 1 MiB level-2 cache. A chunk of more than a quarter of the
  // cache measured slower, so smaller caches get smaller chunks, but never
  // fewer than fewestChunkColumns, below which the windows of common
  // reductions stop fitting one chunk.
  uint32_t chunkColumns = 2048;
  uint32_t chunkCacheShare = 4;
  uint32_t fewestChunkColumns = 64;
  // Output coordinates planned at a time (a plan segment): keeps the plans
  // of very long axes small beside the images. Not measured: every common
  // size is planned in one segment, so it costs them nothing.
  uint32_t planSegment = 1u << 16;
  // Most taps a segment of the plan of the output rows holds beyond its
  // first row (RowPlan), so that tall windows (many rows reduced to few) do
  // not make it grow with the height: 512 Ki taps, 6 MiB with their ranks.
  // Not measured for speed: a bound on memory, a few MiB beside the ring's
  // 8 MiB; every common size is planned in one segment.
  uint64_t rowPlanTaps = uint64_t{1} << 19;
  // Destinations in memory from this size on are written past the caches,
  // so that no line is read before it is written. Not measured as a
  // threshold: far beyond any level-2 or level-3 cache of a core.
  uint64_t nonTemporalBytes = uint64_t{16} << 20;
  // A band reads every tap straight from the bytes when it has at most
  // directTaps taps per directColumns source columns read: counted in
  // instructions, reading straight and transposing first break even near 1.2
  // taps per column.
  uint32_t directTaps = 6;
  uint32_t directColumns = 5;
  // When enlarging, the pass along rows only up to this many taps a group:
  // measured slower than transposing from about 9 taps per output.
  uint32_t rowPassTapsWhenEnlarging = 8;
  // Most bytes the plan of the pass along rows may take: beyond, the other
  // passes, whose plans are smaller, measured faster (the plan no longer
  // stays in the caches).
  uint64_t rowPassPlanBytes = uint64_t{4} << 20;
  // The pass along rows in 16-byte slices (the AVX2 and portable loops) only
  // up to this many taps a group, reducing or not (its plan within
  // rowPassPlanBytes too): measured in memory on AVX2, it took 0.76-0.98 of
  // the time with bilinear and the cubics (up to 4 taps an output), and
  // more from 6 (Lanczos-3 1.1 times; average and Gaussian reducing
  // fourfold, whose taps each need a slice of their own, 1.04 and 1.5 times).
  uint32_t rowSliceMostTaps = 4;
  // Shuffles pay in the gather runner from this many output pixels a block
  // on average: below it the word copies measured as fast.
  uint32_t gatherShufflePixels = 3;
};

// The thresholds the engine runs with.
inline constexpr Thresholds kThresholds{};

}  // namespace bmpscale::engine
