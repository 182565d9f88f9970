// SPDX-License-Identifier: MIT
// Inner loops of the two passes, compiled once per instruction set
// (pass_loops_vectors.h, pass_loops_horizontal.h and pass_loops_vertical.h,
// built by pass_loops_baseline.cpp, pass_loops_avx2.cpp and
// pass_loops_avx512.cpp).
// Every output value keeps its own single-precision sum, built in tap order
// as multiply then add; vectors only run independent outputs side by side.
//
// This header is the whole interface between the engine and the loops: plain
// structs and pointers, so that the per-instruction-set code touches no
// standard-library templates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample/kernel_families.h"

namespace bmpscale::engine {

// The taps of one output coordinate, as planned by the engine.
struct CoordinateTaps {
  size_t offset = 0;   // first tap in the plan's indices / weights
  uint32_t count = 0;  // taps with a non-zero weight (1 for a copy, 0 for black)
  taps::Output output = taps::Output::kBlack;
  float inverse = 0.0f;  // 1 / total weight, for kNormalise
  int64_t lowest = 0;    // smallest and largest tap index, when count > 0
  int64_t highest = -1;
  // Every sum of bytes with these taps finishes within 0..255 (finished
  // with the inverse for kNormalise), so neither clamp nor mask changes it.
  bool bounded = false;
};

// Source rows handled together by the horizontal pass. A transposed source
// column holds one pixel of each row of the strip in 4 lanes (the three
// channels and a spare one), so that every row's result leaves the vector
// registers as one 4-float store. The lanes are floats or, in a chunk that
// reduces where widening them as the taps read them costs less than storing
// and loading floats, bytes: the schedule chooses for each chunk, where the
// loops take byte lanes, and a place takes at most kStripLanes floats.
inline constexpr int kStripRows = 8;
inline constexpr int kPixelLanes = 4;
inline constexpr int kStripLanes = kStripRows * kPixelLanes;

// The arrays of an axis plan as plain pointers. For the horizontal pass the
// taps are named by place: the position of their source column among the
// columns that some output of the band reads.
struct PlanView {
  const CoordinateTaps* coordinates;
  const int32_t* places;
  const float* weights;
  const int32_t* indices;  // the taps' source columns
};

struct HorizontalChunk {
  const void* transposed;  // [place - firstPlace][kStripLanes]
  int64_t firstPlace;
  uint32_t firstOutput;  // output columns [firstOutput, endOutput)
  uint32_t endOutput;
  // kStripRows rows of the intermediate, as floats, each with one float of
  // slack after its last value: pixel j is stored as 4 floats, the fourth
  // overwritten by pixel j + 1.
  float* const* outputRows;
  int rowCount;
  // The transposed columns are bytes, as the schedule chose for the chunk.
  bool byteLanes;
};

// Output pixels copied by one byte shuffle: a slice of a source row (the
// bytes one shuffle reads) loaded from byte `start`, shuffled into output
// bytes at byte `output` of the row. Blocks come in output order, each starting where the
// one before ended; a block's shuffle may write past its own bytes into the
// next block's, which that block then overwrites.
// `mask` is the byte offset of the block's mask among the masks.
struct ShuffleBlock {
  uint32_t start;
  uint32_t output;
  uint32_t mask;
};

// The byte shuffles of copies, where an instruction set has them.
struct ShuffleLoops {
  uint32_t sliceBytes;   // source bytes one shuffle reads; 0 where there is none
  uint32_t vectorBytes;  // output bytes one shuffle writes, the block's own first
  uint32_t maskBytes;    // mask bytes per block, in the loops' own encoding
  // Turns `count` masks, each given as vectorBytes indices into the slice
  // (0x80: a zero byte), into the loops' encoding, in place; each mask sits
  // at masks + k * maskBytes.
  void (*encode)(uint8_t* masks, size_t count);
  // Runs `count` blocks from source row `in` into output row `out`,
  // prefetching the same bytes of row `ahead`, the row gathered next.
  void (*gather)(const uint8_t* in, const uint8_t* ahead, const ShuffleBlock* blocks,
                 const uint8_t* masks, size_t count, uint8_t* out);
};

// The horizontal pass along rows (where an instruction set has
// the byte permutations for it): the values of an intermediate row, three
// per pixel, are computed kGroupValues at a time, a group, from one slice of
// kRowSliceBytes bytes of the source row. Each of a group's taps names one
// byte of the slice per lane and gives each lane its weight; a lane whose
// output has fewer taps has weight 0 on the rest, which adds +0 to its sum.
inline constexpr int kGroupValues = 16;
inline constexpr uint32_t kRowSliceBytes = 128;
// Most taps a group may have.
inline constexpr uint32_t kGroupMostTaps = 16;

struct RowGroup {
  uint32_t start;     // first byte of the slice in the source row
  uint32_t firstTap;  // its taps' offsets and weights from firstTap * kGroupValues on
  uint8_t taps;       // 0: every lane black
  // How the sums become byte values, as FinishSums does: every lane that
  // normalises takes its inverse first (others take 1, which changes
  // nothing), then every lane is truncated and, with `clamps`, clamped to
  // 0..255. (Lanes that interpolate beyond the bytes, which would need the
  // low 8 bits kept, are left to the other passes.)
  bool clamps;
  bool scaled;
  bool narrow;  // every offset in the slice's first half
};

struct RowPassView {
  const RowGroup* groups;
  uint32_t groupCount;
  uint32_t values;         // values of an intermediate row; the last group may be short
  const uint8_t* offsets;  // per tap, kGroupValues offsets into the slice
  const float* weights;    // per tap, kGroupValues weights
  const float* inverses;   // per group, kGroupValues factors (scaled groups)
  // Bytes of a source row that may be read: the slice of a group near the
  // end reads no further.
  uint32_t readableBytes;
};

// The horizontal pass along rows in 16-byte slices (where an instruction
// set has 16-byte byte shuffles, as 128-bit registers and each half of a
// 256-bit one do): a group is a set's vector of values, made of quads of
// kQuadValues values; each tap of a quad takes its bytes from one slice of
// kShortSliceBytes bytes of the source row, which starts where that tap's
// bytes for those values lie. Taps, weights and the finish are as in
// RowPassView; a quad's lanes past the row's values weigh 0.
inline constexpr uint32_t kQuadValues = 4;
inline constexpr uint32_t kShortSliceBytes = 16;

struct RowSliceGroup {
  uint32_t firstTap;  // its taps from firstTap on, a vector of lanes (and its quads' starts) each
  uint8_t taps;       // 0: every lane black
  bool clamps;
  bool scaled;
  // Plan facts that pick the loop for the group: every tap of a quad reads
  // the same slice (`shared`), and every quad too (`oneSlice`).
  bool shared;
  bool oneSlice;
};

struct RowSliceView {
  const RowSliceGroup* groups;
  uint32_t groupCount;
  uint32_t values;         // values of an intermediate row; the last group may be short
  const uint32_t* starts;  // per tap, each quad's slice start
  const uint8_t* offsets;  // per tap, each lane's byte in its quad's slice
  const float* weights;    // per tap, each lane's weight
  const float* inverses;   // per group, each lane's factor (scaled groups)
  uint32_t readableBytes;  // bytes of a source row
};

struct PassLoops {
  // Converts the source pixels of `columns[0..count)` of up to 8 rows into
  // the transposed layout of HorizontalChunk, place p at out + p * kStripLanes.
  // `lastColumn` is the last column of a source row: its pixel is read as
  // three bytes, every other one as four. `byteLanes` as the chunk's.
  void (*transpose)(const uint8_t* const* rows, int rowCount, const int32_t* columns, size_t count,
                    int32_t lastColumn, bool byteLanes, void* out);
  // Applies the plan to the source columns of a chunk for up to 8 rows.
  void (*horizontal)(const PlanView& plan, const HorizontalChunk& chunk);
  // The same for output columns [firstOutput, endOutput), reading every tap
  // straight from the bytes of `sourceRows`: cheaper than transposing when
  // few source columns are read by more than one tap. `lastColumn` as for
  // transpose.
  void (*horizontalDirect)(const PlanView& plan, const uint8_t* const* sourceRows, int rowCount,
                           uint32_t firstOutput, uint32_t endOutput, int32_t lastColumn,
                           float* const* outputRows);
  // One output row: `rows[k]` is the intermediate row of tap k, `values`
  // floats long; writes `values` bytes.
  void (*vertical)(const CoordinateTaps& coordinate, const float* weights, const float* const* rows,
                   size_t values, uint8_t* out);
  // The same, writing past the caches: for destinations much larger than
  // them, where each byte is written once and not read back soon.
  void (*verticalNonTemporal)(const CoordinateTaps& coordinate, const float* weights,
                              const float* const* rows, size_t values, uint8_t* out);
  // Adds taps of the vertical pass to `values` running sums, in order: each
  // tap k makes every sum sum + rows[k] value × weights[k]; with `first`
  // tap 0 gives the product alone, as the vertical loop builds its sums. An
  // output row's sums can so be built as its intermediate rows arrive.
  void (*accumulate)(const float* const* rows, const float* weights, uint32_t count, bool first,
                     size_t values, float* sums);
  // The same straight from source rows, for an axis whose every output
  // copies its own source column: the intermediate values are the bytes.
  void (*accumulateBytes)(const uint8_t* const* rows, const float* weights, uint32_t count,
                          bool first, size_t values, float* sums);
  // Copies `bytes` bytes from `in` to `out` past the caches.
  void (*copyNonTemporal)(const uint8_t* in, size_t bytes, uint8_t* out);
  ShuffleLoops shuffle;
  // The horizontal pass of a whole-width band along rows, for up to 8
  // source rows into their intermediate rows; nullptr where the set lacks it.
  void (*horizontalRows)(const RowPassView& plan, const uint8_t* const* sourceRows, int rowCount,
                         float* const* outputRows) = nullptr;
  // The transposition and the horizontal pass take chunks of byte lanes.
  bool byteLaneChunks = false;
  // The horizontal pass of a whole-width band along rows in 16-byte slices
  // (RowSliceView), groups of rowSliceGroupValues values; nullptr and 0
  // where the set lacks it.
  void (*horizontalRowSlices)(const RowSliceView& plan, const uint8_t* const* sourceRows,
                              int rowCount, float* const* outputRows) = nullptr;
  uint32_t rowSliceGroupValues = 0;
};

// The loop sets, narrowest first, the one list of them: the dispatch, the
// tests, the benchmarks (bench/loop_sets.py reads it here) and
// .ci/isa-symbols (which reads the units) all take it from here. Each is
//   X(enumerator, name, label, unit, loops, supported)
// where `loops()` are the set's loops (the baseline ones in a build without
// them) and `supported()` whether this processor runs them. The AVX-512
// unit builds two sets: F, BW and VL, and the same with VBMI, whose byte
// permutations serve the shuffles of nearest and the pass along rows.
#define BMPSCALE_LOOP_SETS(X)                                                            \
  X(kBaseline, "baseline", "baseline", "pass_loops_baseline.cpp", BaselineLoops,         \
    BaselineSupported)                                                                   \
  X(kAvx2, "avx2", "AVX2", "pass_loops_avx2.cpp", Avx2Loops, Avx2Supported)              \
  X(kAvx512, "avx512", "AVX-512", "pass_loops_avx512.cpp", Avx512Loops, Avx512Supported) \
  X(kAvx512Vbmi, "avx512vbmi", "AVX-512 VBMI", "pass_loops_avx512.cpp", Avx512VbmiLoops, \
    Avx512VbmiSupported)

#define BMPSCALE_LOOP_SET_FUNCTIONS(enumerator, name, label, unit, loops, supported) \
  const PassLoops& loops();                                                          \
  bool supported();
BMPSCALE_LOOP_SETS(BMPSCALE_LOOP_SET_FUNCTIONS)
#undef BMPSCALE_LOOP_SET_FUNCTIONS

// The instruction sets with loops of their own, narrowest first.
#define BMPSCALE_LOOP_SET_ENUMERATOR(enumerator, ...) enumerator,
enum class InstructionSet { BMPSCALE_LOOP_SETS(BMPSCALE_LOOP_SET_ENUMERATOR) };
#undef BMPSCALE_LOOP_SET_ENUMERATOR
#define BMPSCALE_LOOP_SET_VALUE(enumerator, ...) InstructionSet::enumerator,
inline constexpr InstructionSet kInstructionSets[] = {BMPSCALE_LOOP_SETS(BMPSCALE_LOOP_SET_VALUE)};
#undef BMPSCALE_LOOP_SET_VALUE

// The set's name as the tests and the benchmarks take it: "baseline",
// "avx2", "avx512" or "avx512vbmi".
const char* InstructionSetName(InstructionSet set) noexcept;
// As tables name it: "baseline", "AVX2", "AVX-512" or "AVX-512 VBMI".
const char* InstructionSetLabel(InstructionSet set) noexcept;
// The loops of `set`; nullptr where this build or this processor lacks it.
const PassLoops* LoopsFor(InstructionSet set) noexcept;

}  // namespace bmpscale::engine
