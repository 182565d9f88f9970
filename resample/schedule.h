// SPDX-License-Identifier: MIT
// How one resampling runs: made once by MakeSchedule, from the sizes, the
// plans' answers, the thresholds and what the loops can do. The engine plans,
// asks for the schedule, takes the memory it names, and then runs along it;
// the run decides nothing again.
#pragma once

#include <cstdint>
#include <vector>

#include "resample/thresholds.h"
#include "resample/working_set.h"

namespace bmpscale::engine {

struct Schedule {
  enum class Route : uint8_t {
    // Equal sizes where the caller copies them: the source rows as they are.
    kCopy,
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
  // 0 for kCopy and kGather, which have no such pass.
  uint32_t chunkColumns = 0;
  // Per band: the horizontal pass reads every tap straight from the source
  // bytes instead of converting and transposing the columns first.
  std::vector<bool> directBands;
  // Per chunk of every band, band after band: its transposed columns are
  // byte lanes instead of floats. The chunks of band b start at
  // firstChunks[b].
  std::vector<bool> byteLaneChunks;
  std::vector<uint32_t> firstChunks;
  // The horizontal pass runs along rows (RowPassView, pass_loops.h): one
  // band of the whole width, on an instruction set that has that pass.
  bool alongRows = false;
  // The same in 16-byte slices (RowSliceView, pass_loops.h), on a set that
  // has that pass, where the one above does not run.
  bool alongRowSlices = false;
  // kSums: every output column copies its own source column, so the sums
  // take the source bytes and the horizontal pass has nothing to do.
  bool sumsFromBytes = false;
  // kGather: blocks of output pixels are copied by byte shuffles.
  bool gatherShuffles = false;
  // Output rows are written with non-temporal stores, past the caches: a
  // destination in memory far larger than them, written whole rows at once.
  bool nonTemporal = false;
  // Most source rows one fetch asks for, from a source held in memory and
  // from one that is read (RowSource::Resident).
  int residentFetchRows = 0;
  int readFetchRows = 0;

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// Who takes the output rows: a sink that takes them in any order (a buffer
// of the whole image) or one that takes whole rows only in order (a file).
enum class SinkOrder : uint8_t { kAnyOrder, kInOrder };

// What the loops of the chosen instruction set can do.
struct LoopCapabilities {
  bool shuffles = false;        // byte shuffles for the gather
  bool alongRows = false;       // the horizontal pass along rows
  bool alongRowSlices = false;  // the same in 16-byte slices
  bool byteLaneChunks = false;  // chunks transposed into byte lanes
};

// What the plan of every output row says.
struct RowFacts {
  uint64_t neededRows = 0;  // source rows some output row reads
  uint32_t widestSpan = 0;  // the tallest window, in source rows
  bool copiesOnly = false;  // every output row copies one source row or is black
  uint64_t segments = 1;    // segments the plan takes, one at a time (RowPlan)
};

// What the plan of one band of output columns says.
struct BandFacts {
  uint64_t taps = 0;              // taps of the band's outputs
  uint64_t columns = 0;           // source columns they read
  uint32_t chunks = 0;            // chunks of columns transposed together
  bool copiesOnly = false;        // every output copies one source pixel or is black
  bool copiesOwnColumns = false;  // every output j copies source column j
};

// The answers of the plans, which MakeSchedule asks for as its rules need
// them. Answering may plan (and take the plans' memory); asking twice the
// same answers the same.
class PlanQueries {
 public:
  // Plans every output row; false for a kernel without plans.
  virtual bool Rows(RowFacts* facts) = 0;
  // The output rows whose running sums `budgetBytes` would hold; 0 where
  // running sums cannot serve the rows. May plan every output row again.
  virtual uint32_t OpenSums(uint64_t budgetBytes) = 0;
  // Plans output columns [first, end) in chunks of `chunkColumns`.
  virtual BandFacts Band(uint32_t first, uint32_t end, uint32_t chunkColumns) = 0;
  // Whether chunk k of the band planned last has fewer outputs than source
  // columns, so that few taps read each column.
  virtual bool ChunkReduces(uint32_t k) = 0;
  // With one band of the whole width, every output a copy: plans the
  // gather; the blocks the byte shuffles would copy (none without them) and
  // the output pixels they cover.
  virtual uint64_t ShuffleBlocks(uint64_t* pixels) = 0;
  // With one band of the whole width: whether the pass along rows can take
  // it within `planBytes` of plan, and the most taps of any of its groups.
  virtual bool AlongRows(uint64_t planBytes, uint32_t* mostTaps) = 0;
  // The same for the pass along rows in 16-byte slices.
  virtual bool AlongRowSlices(uint64_t planBytes, uint32_t* mostTaps) = 0;

 protected:
  ~PlanQueries() = default;
};

struct ScheduleFacts {
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;
  uint32_t destinationWidth = 0;
  uint32_t destinationHeight = 0;
  // The caller copies equal sizes (the front door does; the engine alone
  // resamples them, as the per-pixel reference does).
  bool copiesEqualSizes = false;
  // The memory the ring, the sums, the blocks and the chunks may take.
  WorkingSet budgets{};
  PlanQueries* plans = nullptr;
};

// The schedule of one resampling, the rules in order: the copy; the ring,
// running sums or bands; each band read straight or not, and the lanes of
// each of its chunks; the stores past the caches; the gather (which needs
// the first band's plan), its shuffles and fetches; the pass along rows, or
// else along rows in 16-byte slices; the sums from the bytes; the blocks.
// Decides from its arguments alone and keeps nothing; false, with
// `*schedule` not to be used, where the rows have no plans (a kernel outside
// 1..14).
bool MakeSchedule(const ScheduleFacts& facts, const Thresholds& thresholds,
                  const LoopCapabilities& loops, SinkOrder sinkOrder, Schedule* schedule);

}  // namespace bmpscale::engine
