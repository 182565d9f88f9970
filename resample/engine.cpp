// SPDX-License-Identifier: MIT
// The engine: plans (plan.h) run from a RowSource into a RowSink along the
// Schedule (schedule.h) that Prepare() makes. Its words, in the order rows
// meet them (the horizontal pass first, the vertical pass second, as in the
// per-pixel reference):
//
//   plans     every output column and every output row has its taps planned
//             once (an AxisPlan), a segment of Thresholds::planSegment
//             coordinates at a time; the rows (a RowPlan) also in segments
//             of at most WorkingSet::rowPlanTaps taps, each tap with the
//             rank of its source row
//
//   source rows
//        |  horizontal pass, a strip of up to kStripRows rows at a time.
//        |  Where Schedule::alongRows says so, along each row of the strip,
//        |  16 values at a time (row_pass.h); where
//        |  Schedule::alongRowSlices does, in 16-byte slices, a vector's
//        |  values at a time (row_slice_pass.h). Otherwise:
//        |  Only the source columns some tap of the band reads take part
//        |  (a tap names its column by its place among them). Where
//        |  Schedule::directBands says so, every tap is read straight from
//        |  the bytes. Otherwise chunk by chunk: a chunk is a run of the
//        |  band's output columns whose column places fit
//        |  Schedule::chunkColumns (sized to the level-2 cache,
//        |  working_set.h); those
//        |  columns are converted and transposed so that one vector holds a
//        |  column of the whole strip, each pixel as 4 floats. An output
//        v  whose own window is wider is read straight from the bytes.
//   ring     (Route::kRing, kBands) the intermediate rows of one band of
//        |  output columns: the source rows some output reads, the k-th of
//        |  them in ring slot k % Schedule::ringRows (the widest vertical window
//        |  plus one strip); a row is computed when the first output row
//        v  whose window reads it finds it missing.
//   vertical pass, one output row at a time from the rows its taps name
//        |
//        v
//   destination rows, the band's columns
//
//   sums      (Route::kSums) when the ring would not fit the whole width:
//             each open output row keeps running sums that every strip of
//             intermediate rows adds its taps to, in tap order; the sums of
//             a row are finished once its last tap is in (RunSums). Every
//             source row is read once.
//   bands     (Route::kBands) when neither fits: the output columns are split
//             into bands of Schedule::bandColumns. For a sink that takes rows
//             in any order (a buffer of the whole image) each band runs both
//             passes over every output row, then the next band starts with an
//             empty ring. A sink that takes whole rows in order (a file) gets
//             blocks of Schedule::blockRows rows instead: every band of a
//             block is computed into a bounded row buffer, then the block's
//             rows go out.
//   gather    (Route::kGather) when every output of both axes copies one
//             source pixel (as nearest neighbour does), rows are gathered
//             pixel by pixel instead.
//   copy      (Route::kCopy) equal sizes, where the caller copies them: each
//             source row as it is.
//   non-temporal stores  Schedule::nonTemporal: destinations in memory of
//             Thresholds::nonTemporalBytes and more, written whole rows at
//             once, are written past the caches (never a sink's own row
//             buffer, which is read back at once).
//
// Prepare() plans, asks MakeSchedule (schedule.h) how to run, and takes every
// bit of working memory the schedule names before Run() writes the first
// destination byte, so a failure leaves the destination untouched.
#include "resample/engine.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "resample/float_rows.h"
#include "resample/gather.h"
#include "resample/kernel_families.h"
#include "resample/row_pass.h"
#include "resample/row_slice_pass.h"
#include "resample/selected_rows.h"
#include "resample/sums.h"

namespace bmpscale::engine {
namespace {

// ---------------------------------------------------------------------------
// Bands and the ring

// Output coordinates planned at a time (a plan segment).
constexpr uint32_t kPlanSegment = kThresholds.planSegment;

}  // namespace

class Engine final : private HorizontalPass, private PlanQueries {
 public:
  Engine(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
         uint32_t destinationHeight, KernelType kernel, const PassLoops& loops,
         const WorkingSet& budgets)
      : sourceWidth_(sourceWidth),
        sourceHeight_(sourceHeight),
        destinationWidth_(destinationWidth),
        destinationHeight_(destinationHeight),
        kernel_(kernel),
        loops_(loops),
        budgets_(budgets) {}

  // Plans, then makes the schedule (schedule.h), which asks the plans what
  // it needs: every plan is built once here (long axes segment by segment,
  // the plan vectors keeping the largest segment's memory). False for a
  // kernel outside 1..14 unless the schedule copies. Throws std::bad_alloc
  // when the plans' memory cannot be had.
  bool Plan(SinkOrder sinkOrder, bool copiesEqualSizes) {
    const ScheduleFacts facts = {
        sourceWidth_, sourceHeight_, destinationWidth_, destinationHeight_, copiesEqualSizes,
        budgets_,     this};
    const LoopCapabilities capabilities = {.shuffles = loops_.shuffle.sliceBytes != 0,
                                           .alongRows = loops_.horizontalRows != nullptr,
                                           .alongRowSlices = loops_.horizontalRowSlices != nullptr,
                                           .byteLaneChunks = loops_.byteLaneChunks};
    return MakeSchedule(facts, kThresholds, capabilities, sinkOrder, &schedule_);
  }

  // Plans, schedules, then takes the memory the schedule names, throwing
  // std::bad_alloc when it cannot. False as Plan.
  bool Prepare(SinkOrder sinkOrder, bool copiesEqualSizes) {
    if (!Plan(sinkOrder, copiesEqualSizes)) return false;
    Allocate();
    return true;
  }

  const Schedule& schedule() const { return schedule_; }

  // Along the schedule's route (see the top of this file). After Prepare();
  // allocates nothing, so it fails half way only when the source or the
  // sink stops it.
  bool Run(RowSource& source, RowSink& sink) {
    selected_.Use(source);
    source_ = &selected_;
    switch (schedule_.route) {
      case Schedule::Route::kCopy:
        return CopyRows(source, sink);
      case Schedule::Route::kGather:
        return gather_.Run(
            selected_, sink, loops_, schedule_.nonTemporal,
            source.Resident() ? schedule_.residentFetchRows : schedule_.readFetchRows);
      case Schedule::Route::kSums:
        return sums_.Run(selected_, sink, loops_, schedule_.nonTemporal, schedule_.sumsFromBytes,
                         *this);
      case Schedule::Route::kRing:
      case Schedule::Route::kBands:
        break;
    }
    if (schedule_.blockRows != 0) return RunBlocks(sink);
    const auto vertical = schedule_.nonTemporal ? loops_.verticalNonTemporal : loops_.vertical;
    for (uint32_t first = 0; first < destinationWidth_; first += schedule_.bandColumns) {
      StartBand(first);
      const bool last = BandEnd(first) == destinationWidth_;
      const auto rowAt = [&](uint32_t i) -> uint8_t* {
        uint8_t* row = sink.Row(i);
        return row == nullptr ? nullptr : row + static_cast<size_t>(first) * 3;
      };
      const auto finished = [&](uint32_t i) { return !last || sink.Done(i); };
      if (!RunRows(0, destinationHeight_, vertical, rowAt, finished)) return false;
    }
    return true;
  }

 private:
  static constexpr uint32_t kNotPlanned = UINT32_MAX;
  using VerticalLoop = decltype(PassLoops::vertical);

  static uint32_t RangeEnd(uint32_t first, uint32_t length, uint32_t size = kPlanSegment) {
    return length - first > size ? first + size : length;
  }
  uint32_t BandEnd(uint32_t first) const {
    return RangeEnd(first, destinationWidth_, schedule_.bandColumns);
  }

  // PlanQueries: the plans' answers to MakeSchedule.

  bool Rows(RowFacts* facts) override {
    if (!vertical_.Prepare(kernel_, sourceHeight_, destinationHeight_, budgets_.rowPlanTaps))
      return false;
    mostTaps_ = vertical_.mostTaps();
    // Every segment re-planned once more into the storage it left, only
    // while every row so far copies.
    bool copiesOnly = true;
    for (uint32_t row = 0; copiesOnly && row < destinationHeight_; row = vertical_.end()) {
      vertical_.Reach(row);
      copiesOnly = GatherRunner::Fits(vertical_.plan());
    }
    selected_.Prepare(kernel_, sourceWidth_, sourceHeight_);
    *facts = {.neededRows = vertical_.neededRows(),
              .widestSpan = vertical_.widestSpan(),
              .copiesOnly = copiesOnly,
              .segments = vertical_.segments()};
    return true;
  }

  uint32_t OpenSums(uint64_t budgetBytes) override {
    sumsFit_ = SumsRunner::Fits(vertical_, kernel_, sourceHeight_, destinationHeight_,
                                destinationWidth_, budgetBytes);
    return sumsFit_.openSums;
  }

  BandFacts Band(uint32_t first, uint32_t end, uint32_t chunkColumns) override {
    [[maybe_unused]] const bool planned = BuildAxisPlan(kernel_, sourceWidth_, destinationWidth_,
                                                        first, end, Axis::kColumns, &horizontal_);
    assert(planned);  // the rows were planned with the same kernel
    PlanColumnPlaces(horizontal_, columns_, places_, marks_);
    PlanChunks(horizontal_, places_, chunkColumns, chunks_);
    horizontalFirst_ = first;
    bool copiesOwnColumns = sourceWidth_ == destinationWidth_;
    for (uint32_t j = 0; copiesOwnColumns && j < end - first; ++j) {
      const CoordinateTaps& coordinate = horizontal_.coordinates[j];
      copiesOwnColumns = coordinate.output == taps::Output::kCopy &&
                         horizontal_.indices[coordinate.offset] == int32_t(first + j);
    }
    return {horizontal_.indices.size(), columns_.size(), static_cast<uint32_t>(chunks_.size()),
            GatherRunner::Fits(horizontal_), copiesOwnColumns};
  }

  bool ChunkReduces(uint32_t k) override {
    const Chunk& chunk = chunks_[k];
    return chunk.lastPlace - chunk.firstPlace + 1 > int64_t{chunk.endOutput} - chunk.firstOutput;
  }

  uint64_t ShuffleBlocks(uint64_t* pixels) override {
    const ShuffleFit fit =
        gather_.Plan(horizontal_, vertical_.plan(), sourceWidth_, loops_.shuffle);
    *pixels = fit.pixels;
    return fit.blocks;
  }

  bool AlongRows(uint64_t planBytes, uint32_t* mostTaps) override {
    const RowGroupsFit fit = RowPassPlan::Fits(horizontal_, sourceWidth_, planBytes);
    *mostTaps = fit.mostTaps;
    return fit.fits;
  }

  bool AlongRowSlices(uint64_t planBytes, uint32_t* mostTaps) override {
    const RowGroupsFit fit =
        RowSlicePassPlan::Fits(horizontal_, sourceWidth_, loops_.rowSliceGroupValues, planBytes);
    *mostTaps = fit.mostTaps;
    return fit.fits;
  }

  // Takes the memory the schedule names, throwing std::bad_alloc when it
  // cannot; decides nothing.
  void Allocate() {
    const engine::Schedule& schedule = schedule_;
    switch (schedule.route) {
      case Schedule::Route::kCopy:
        return;
      case Schedule::Route::kGather:
        gather_.Build(schedule.gatherShuffles);
        return;
      case Schedule::Route::kRing:
      case Schedule::Route::kSums:
      case Schedule::Route::kBands:
        break;
    }
    if (schedule.alongRows) rowPass_.Build(horizontal_, sourceWidth_);
    if (schedule.alongRowSlices)
      rowSlicePass_.Build(horizontal_, sourceWidth_, loops_.rowSliceGroupValues);
    // Each ring row ends in slack for the horizontal pass's 4-float stores,
    // and starts on a 32-byte boundary.
    stride_ = FloatRowStride(size_t{schedule.bandColumns} * 3);
    transposed_.assign(static_cast<size_t>(schedule.chunkColumns) * kStripLanes, 0.0f);
    if (schedule.route == Schedule::Route::kSums) {
      assert(sumsFit_.openSums == schedule.openSums);
      sums_.Build(vertical_, kernel_, sourceHeight_, destinationHeight_, destinationWidth_,
                  sumsFit_);
      return;
    }
    ring_ = AllocateFloatRows(uint64_t{schedule.ringRows} * stride_);
    tags_.resize(schedule.ringRows);
    tapRows_.resize(mostTaps_);
    if (schedule.blockRows != 0)
      block_.reset(new uint8_t[schedule.blockRows * uint64_t{destinationWidth_} * 3]);
  }

  // Equal sizes: each source row as it is.
  bool CopyRows(RowSource& source, RowSink& sink) const {
    const size_t rowBytes = size_t{destinationWidth_} * 3;
    for (uint32_t row = 0; row < destinationHeight_; ++row) {
      const int64_t wanted = row;
      const uint8_t* in = nullptr;
      if (!source.Fetch(&wanted, 1, &in)) return false;
      uint8_t* out = sink.Row(row);
      if (out == nullptr) return false;
      std::memcpy(out, in, rowBytes);
      if (!sink.Done(row)) return false;
    }
    return true;
  }

  // Re-plans a range that Prepare() planned, into the storage that planning
  // left behind: a range needs the same storage every time (the vectors are
  // emptied, never released), so this allocates nothing and cannot fail.
  // Run() relies on it: a false result must leave the destination untouched.
  void Replan(uint32_t sourceLength, uint32_t destinationLength, uint32_t first, uint32_t end,
              Axis axis, AxisPlan& plan) const noexcept {
    [[maybe_unused]] const size_t held[] = {plan.coordinates.capacity(), plan.indices.capacity(),
                                            plan.weights.capacity()};
    [[maybe_unused]] const bool planned =
        BuildAxisPlan(kernel_, sourceLength, destinationLength, first, end, axis, &plan);
    assert(planned && plan.coordinates.capacity() == held[0] &&
           plan.indices.capacity() == held[1] && plan.weights.capacity() == held[2]);
  }

  // Makes the band of output columns from `first` on the current one, its
  // ring empty.
  void StartBand(uint32_t first) {
    if (horizontalFirst_ != first) {
      Replan(sourceWidth_, destinationWidth_, first, BandEnd(first), Axis::kColumns, horizontal_);
      [[maybe_unused]] const size_t held[] = {chunks_.capacity(), columns_.capacity(),
                                              places_.capacity(), marks_.capacity()};
      PlanColumnPlaces(horizontal_, columns_, places_, marks_);
      PlanChunks(horizontal_, places_, schedule_.chunkColumns, chunks_);
      assert(chunks_.capacity() == held[0] && columns_.capacity() == held[1] &&
             places_.capacity() == held[2] && marks_.capacity() == held[3]);
      horizontalFirst_ = first;
    }
    values_ = static_cast<size_t>(BandEnd(first) - first) * 3;
    std::fill(tags_.begin(), tags_.end(), -1);
    // A band reads only its outputs' source columns: a file need not be
    // read whole once per band.
    if (schedule_.route == Schedule::Route::kBands) {
      if (columns_.empty()) {
        source_->UseBytes(0, 0);
      } else {
        source_->UseBytes(static_cast<size_t>(columns_.front()) * 3,
                          (static_cast<size_t>(columns_.back()) + 1) * 3);
      }
    }
  }

  // The current band of output rows [begin, end) through `vertical`:
  // `rowAt(i)` gives where row i's part goes (null stops), `finished(i)`
  // hears once it is written (false stops).
  template <class RowAt, class Finished>
  bool RunRows(uint32_t begin, uint32_t end, VerticalLoop vertical, const RowAt& rowAt,
               const Finished& finished) {
    for (uint32_t i = begin; i < end;) {
      vertical_.Reach(i);
      const AxisPlan& plan = vertical_.plan();
      const uint32_t* ranks = vertical_.ranks();
      const uint32_t first = vertical_.first();
      for (const uint32_t stop = std::min(vertical_.end(), end); i < stop; ++i) {
        const CoordinateTaps& coordinate = plan.coordinates[i - first];
        uint64_t lowestRank = UINT64_MAX;  // found when first needed
        for (uint32_t k = 0; k < coordinate.count; ++k) {
          const int64_t row = plan.indices[coordinate.offset + k];
          const uint64_t rank = ranks[coordinate.offset + k];
          const uint64_t slot = rank % schedule_.ringRows;
          if (tags_[slot] != row) {
            if (lowestRank == UINT64_MAX) lowestRank = LowestRank(coordinate);
            if (!ComputeRowsFrom(rank, lowestRank)) return false;
          }
          tapRows_[k] = ring_.get() + slot * stride_;
        }
        uint8_t* out = rowAt(i);
        if (out == nullptr) return false;
        vertical(coordinate, plan.weights.data() + coordinate.offset, tapRows_.data(), values_,
                 out);
        if (!finished(i)) return false;
      }
    }
    return true;
  }

  // Blocks of output rows for a sink that takes whole rows in order, every
  // band of a block into the row buffer first.
  bool RunBlocks(RowSink& sink) {
    const size_t rowBytes = static_cast<size_t>(destinationWidth_) * 3;
    for (uint32_t begin = 0; begin < destinationHeight_;) {
      // Within one segment of the vertical plan, so that no band re-plans it.
      vertical_.Reach(begin);
      const uint32_t planEnd = vertical_.end();
      const uint32_t end = begin + std::min(schedule_.blockRows, planEnd - begin);
      for (uint32_t first = 0; first < destinationWidth_; first += schedule_.bandColumns) {
        StartBand(first);
        uint8_t* base = block_.get() + static_cast<size_t>(first) * 3;
        const auto rowAt = [&](uint32_t i) { return base + (i - begin) * rowBytes; };
        if (!RunRows(begin, end, loops_.vertical, rowAt, [](uint32_t) { return true; }))
          return false;
      }
      for (uint32_t i = begin; i < end; ++i) {
        uint8_t* out = sink.Row(i);
        if (out == nullptr) return false;
        std::memcpy(out, block_.get() + (i - begin) * rowBytes, rowBytes);
        if (!sink.Done(i)) return false;
      }
      begin = end;
    }
    return true;
  }

  // The rank of a window's lowest row: the smallest of its taps' ranks.
  uint64_t LowestRank(const CoordinateTaps& coordinate) const {
    const uint32_t* ranks = vertical_.ranks() + coordinate.offset;
    return *std::min_element(ranks, ranks + coordinate.count);
  }

  // Computes the intermediate row of rank `first` and the next few needed,
  // missing rows that can share the ring with the window whose lowest row
  // has rank `windowLowest`: those the current segment of the vertical plan
  // knows.
  bool ComputeRowsFrom(uint64_t first, uint64_t windowLowest) {
    const std::vector<int32_t>& needed = vertical_.rows();
    const uint64_t base = vertical_.rankBase();
    int64_t rows[kStripRows] = {};
    uint64_t ranks[kStripRows] = {};
    int count = 0;
    const uint64_t limit = std::min(base + needed.size(), windowLowest + schedule_.ringRows);
    for (uint64_t rank = first; rank < limit && count < kStripRows; ++rank) {
      const int64_t row = needed[rank - base];
      if (rank != first && tags_[rank % schedule_.ringRows] == row) continue;
      ranks[count] = rank;
      rows[count++] = row;
    }
    const uint8_t* sourceRows[kStripRows];
    if (!source_->Fetch(rows, count, sourceRows)) return false;
    float* outputRows[kStripRows];
    for (int r = 0; r < count; ++r) {
      const uint64_t slot = ranks[r] % schedule_.ringRows;
      tags_[slot] = rows[r];
      outputRows[r] = ring_.get() + slot * stride_;
    }
    IntermediateRows(sourceRows, count, outputRows);
    return true;
  }

  void Make(const uint8_t* const* sourceRows, int count, float* const* out) override {
    IntermediateRows(sourceRows, count, out);
  }

  // The horizontal pass of the current band over `count` source rows.
  void IntermediateRows(const uint8_t* const* sourceRows, int count, float* const* outputRows) {
    const PlanView view{horizontal_.coordinates.data(), places_.data(), horizontal_.weights.data(),
                        horizontal_.indices.data()};
    if (schedule_.alongRows) {
      loops_.horizontalRows(rowPass_.view(), sourceRows, count, outputRows);
      return;
    }
    if (schedule_.alongRowSlices) {
      loops_.horizontalRowSlices(rowSlicePass_.view(), sourceRows, count, outputRows);
      return;
    }
    // Few source columns serve more than one tap (reductions with short
    // windows): the taps are read straight from the bytes.
    const uint32_t band = horizontalFirst_ / schedule_.bandColumns;
    if (schedule_.directBands[band]) {
      loops_.horizontalDirect(view, sourceRows, count, 0,
                              static_cast<uint32_t>(horizontal_.coordinates.size()),
                              static_cast<int32_t>(sourceWidth_ - 1), outputRows);
      return;
    }
    for (size_t k = 0; k < chunks_.size(); ++k) {
      const Chunk& chunk = chunks_[k];
      // An output whose window alone is wider than a chunk: its taps are
      // read straight from the bytes.
      if (chunk.wide) {
        loops_.horizontalDirect(view, sourceRows, count, chunk.firstOutput, chunk.endOutput,
                                static_cast<int32_t>(sourceWidth_ - 1), outputRows);
        continue;
      }
      const int64_t places = chunk.lastPlace - chunk.firstPlace + 1;
      const bool byteLanes = schedule_.byteLaneChunks[schedule_.firstChunks[band] + k];
      if (places > 0)
        loops_.transpose(sourceRows, count, columns_.data() + chunk.firstPlace,
                         static_cast<size_t>(places), static_cast<int32_t>(sourceWidth_ - 1),
                         byteLanes, transposed_.data());
      const HorizontalChunk work{transposed_.data(), chunk.firstPlace, chunk.firstOutput,
                                 chunk.endOutput,    outputRows,       count,
                                 byteLanes};
      loops_.horizontal(view, work);
    }
  }

  RowSource* source_ = nullptr;
  uint32_t sourceWidth_;
  uint32_t sourceHeight_;
  uint32_t destinationWidth_;
  uint32_t destinationHeight_;
  KernelType kernel_;
  const PassLoops& loops_;
  WorkingSet budgets_;
  uint32_t mostTaps_ = 1;  // of any output row; clamped windows may visit a row twice
  SelectedRows selected_;  // the source rows of intermediate rows
  GatherRunner gather_;
  RowPassPlan rowPass_;
  RowSlicePassPlan rowSlicePass_;
  SumsRunner sums_;
  SumsRunner::Fit sumsFit_;  // the sums' answer to the schedule
  Schedule schedule_;
  AxisPlan horizontal_;  // the output columns from horizontalFirst_ on
  uint32_t horizontalFirst_ = kNotPlanned;
  RowPlan vertical_;
  std::vector<Chunk> chunks_;
  std::vector<int32_t> columns_;   // the source columns the band reads
  std::vector<int32_t> places_;    // each horizontal tap's place in columns_
  std::vector<int32_t> marks_;     // scratch of PlanColumnPlaces
  size_t values_ = 0;              // floats in one intermediate row of the band
  size_t stride_ = 0;              // floats from one ring row to the next
  FloatRows ring_;                 // rows laid out as float_rows.h says
  std::vector<int64_t> tags_;      // source row held by each ring slot, or -1
  std::vector<float> transposed_;  // Schedule::chunkColumns places of kStripLanes lanes
  std::vector<const float*> tapRows_;
  std::unique_ptr<uint8_t[]> block_;  // output rows of all bands, in-order sinks
};

RowResampler::RowResampler(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
                           uint32_t destinationHeight, KernelType kernel, const PassLoops& loops,
                           const WorkingSet& budgets)
    : engine_(std::make_unique<Engine>(sourceWidth, sourceHeight, destinationWidth,
                                       destinationHeight, kernel, loops, budgets)) {}

RowResampler::~RowResampler() = default;

static SinkOrder OrderOf(bool sinkTakesAnyOrder) {
  return sinkTakesAnyOrder ? SinkOrder::kAnyOrder : SinkOrder::kInOrder;
}

bool RowResampler::Plan(bool sinkTakesAnyOrder, bool copiesEqualSizes) {
  return engine_->Plan(OrderOf(sinkTakesAnyOrder), copiesEqualSizes);
}

bool RowResampler::Prepare(bool sinkTakesAnyOrder, bool copiesEqualSizes) {
  return engine_->Prepare(OrderOf(sinkTakesAnyOrder), copiesEqualSizes);
}

bool RowResampler::Run(RowSource& source, RowSink& sink) { return engine_->Run(source, sink); }

const Schedule& RowResampler::schedule() const { return engine_->schedule(); }

}  // namespace bmpscale::engine
