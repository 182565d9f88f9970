// The whole-image engine and the ResampleImage entry.
//
// How rows flow through one call (the horizontal pass first, the vertical
// pass second, as in the per-pixel definition):
//
//   plans     every output column and every output row has its taps planned
//             once (an AxisPlan), kPlanBlock coordinates at a time
//
//   source rows
//        |  horizontal pass, a strip of up to kStripRows rows at a time,
//        |  chunk by chunk: a chunk is a run of the band's output columns
//        |  whose source windows fit kChunkColumns; its source columns are
//        |  transposed so that one vector holds a column of the whole strip.
//        |  An output whose own window is wider is computed straight from
//        v  the bytes (HorizontalWide).
//   ring     the intermediate rows of one band of output columns: source row
//        |  r sits in slot r % capacity, `capacity` = widest vertical window
//        |  + one strip; a row is computed when the first output row whose
//        v  window reads it finds it missing.
//   vertical pass, one output row at a time from the rows its taps name
//        |
//        v
//   destination rows, the band's columns
//
//   bands     the output columns are split into bands so that the ring stays
//             within kRingBudgetBytes. For a sink that takes rows in any
//             order (a buffer of the whole image) each band runs both passes
//             over every output row, then the next band starts with an empty
//             ring. A sink that takes whole rows in order (a file) gets
//             blocks of rows instead: every band of a block is computed into
//             a bounded row buffer, then the block's rows go out. The window
//             rows that a block shares with the next are computed again;
//             that costs little, as bands arise only from tall windows or
//             very wide rows.
//
// Source rows come from a RowSource and output rows leave through a RowSink:
// pointers into the caller's buffers for ResampleImage, a file reader and
// writer for the file-to-file path.
//
// Prepare() takes every bit of working memory before Run() writes the first
// destination byte, so a failure leaves the destination untouched.
#include "resample/engine.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "resample/float_environment.h"
#include "resample/kernels.h"
#include "resample/per_pixel.h"

namespace bmpscale::engine {
namespace {

// ---------------------------------------------------------------------------
// Plans

// Records the taps of one coordinate; mirrors the per-pixel accumulator's
// total so that both finalise the same way.
struct TapRecorder {
  AxisPlan& plan;
  float total = 0.0f;
  bool anyTap = false;
  int64_t copied = -1;

  void Tap(int64_t index, float weight) {
    anyTap = true;
    total = total + weight;
    if (weight != 0.0f) {
      plan.indices.push_back(static_cast<int32_t>(index));
      plan.weights.push_back(weight);
    }
  }
  void Copy(int64_t index) { copied = index; }
};

template <class Family>
void PlanAxis(const Family& family, uint32_t sourceLength, uint32_t first, uint32_t end,
              float scale, AxisPlan& plan) {
  plan.coordinates.resize(end - first);
  for (uint32_t j = first; j < end; ++j) {
    const float position = SamplePosition(j, scale);
    CoordinateTaps& coordinate = plan.coordinates[j - first];
    coordinate.offset = plan.indices.size();
    TapRecorder recorder{plan};
    family.Visit(position, sourceLength, recorder);
    const taps::Finalisation finalisation =
        taps::Finalise(Family::kCombine, recorder.copied >= 0, recorder.anyTap, recorder.total);
    coordinate.output = finalisation.output;
    coordinate.inverse = finalisation.inverse;
    if (finalisation.output == taps::Output::kCopy || finalisation.output == taps::Output::kBlack) {
      plan.indices.resize(coordinate.offset);
      plan.weights.resize(coordinate.offset);
    }
    if (finalisation.output == taps::Output::kCopy) {
      const int64_t index =
          recorder.copied >= 0 ? recorder.copied : taps::NearestIndex(position, sourceLength);
      plan.indices.push_back(static_cast<int32_t>(index));
      plan.weights.push_back(1.0f);
    }
    coordinate.count = static_cast<uint32_t>(plan.indices.size() - coordinate.offset);
    if (coordinate.count == 0) {
      // Nothing to add up: the output is black whatever the inverse says.
      coordinate.output = taps::Output::kBlack;
      continue;
    }
    const auto firstTap = plan.indices.begin() + static_cast<std::ptrdiff_t>(coordinate.offset);
    const auto [lowest, highest] = std::minmax_element(firstTap, plan.indices.end());
    coordinate.lowest = *lowest;
    coordinate.highest = *highest;
    plan.widestSpan = std::max(plan.widestSpan,
                               static_cast<uint32_t>(coordinate.highest - coordinate.lowest + 1));
  }
}

}  // namespace

bool BuildAxisPlan(KernelType kernel, uint32_t sourceLength, uint32_t destinationLength,
                   uint32_t first, uint32_t end, AxisPlan* plan) {
  plan->coordinates.clear();
  plan->indices.clear();
  plan->weights.clear();
  plan->widestSpan = 0;
  const float scale = ScaleFactor(sourceLength, destinationLength);
  return WithKernelFamily(kernel, scale, [&](const auto& family) {
    PlanAxis(family, sourceLength, first, end, scale, *plan);
  });
}

namespace {

// ---------------------------------------------------------------------------
// Chunks of the horizontal pass

// Source columns transposed at a time: 2048 x 24 floats stay in L2.
constexpr int64_t kChunkColumns = 2048;

struct Chunk {
  uint32_t firstOutput;  // output columns [firstOutput, endOutput) of the band
  uint32_t endOutput;
  int64_t firstColumn;
  int64_t lastColumn;  // below firstColumn when no output reads a column
  bool wide;           // a single output whose window exceeds kChunkColumns
};

// Splits the output columns of a band into runs whose source windows fit the
// transposition buffer. `chunks` is emptied, not released.
void PlanChunks(const AxisPlan& plan, std::vector<Chunk>& chunks) {
  chunks.clear();
  const uint32_t outputs = static_cast<uint32_t>(plan.coordinates.size());
  Chunk current{0, 0, 0, -1, false};
  for (uint32_t j = 0; j < outputs; ++j) {
    const CoordinateTaps& taps = plan.coordinates[j];
    if (taps.count == 0) {
      current.endOutput = j + 1;
      continue;
    }
    const bool empty = current.lastColumn < current.firstColumn;
    const int64_t low = empty ? taps.lowest : std::min(current.firstColumn, taps.lowest);
    const int64_t high = empty ? taps.highest : std::max(current.lastColumn, taps.highest);
    if (high - low + 1 <= kChunkColumns) {
      current = {current.firstOutput, j + 1, low, high, false};
      continue;
    }
    if (current.endOutput > current.firstOutput) chunks.push_back(current);
    if (taps.highest - taps.lowest + 1 > kChunkColumns) {
      chunks.push_back({j, j + 1, taps.lowest, taps.highest, true});
      current = {j + 1, j + 1, 0, -1, false};
    } else {
      current = {j, j + 1, taps.lowest, taps.highest, false};
    }
  }
  if (current.endOutput > current.firstOutput) chunks.push_back(current);
}

// The horizontal pass of output `j` for `rowCount` rows when its window is
// wider than a chunk: straight from the source bytes, one lane at a time in
// the same order as the vector loops.
void HorizontalWide(const AxisPlan& plan, uint32_t j, const uint8_t* const* sourceRows,
                    float* const* outputRows, int rowCount) {
  const CoordinateTaps& taps = plan.coordinates[j];
  const int32_t* indices = plan.indices.data() + taps.offset;
  const float* weights = plan.weights.data() + taps.offset;
  for (int r = 0; r < rowCount; ++r) {
    for (int c = 0; c < 3; ++c) {
      float value = 0.0f;
      if (taps.output == taps::Output::kCopy) {
        value = sourceRows[r][static_cast<size_t>(indices[0]) * 3 + c];
      } else if (taps.output != taps::Output::kBlack) {
        float sum = 0.0f;
        for (uint32_t k = 0; k < taps.count; ++k)
          sum = sum + static_cast<float>(sourceRows[r][static_cast<size_t>(indices[k]) * 3 + c]) *
                          weights[k];
        value = taps.output == taps::Output::kNormalise ? ClampedByte(sum * taps.inverse)
                                                        : InterpolatedByte(sum);
      }
      outputRows[r][static_cast<size_t>(j) * 3 + c] = value;
    }
  }
}

// ---------------------------------------------------------------------------
// Bands and the ring

// Floats per converted source row of a chunk, with one of slack.
constexpr size_t kConvertedStride = static_cast<size_t>(kChunkColumns) * 3 + 4;

// Output coordinates planned at a time, so that the plans of very long axes
// stay small beside the images.
constexpr uint32_t kPlanBlock = 1u << 16;
// Output rows that a sink taking rows only in order receives through a buffer
// when the columns run in bands: at least a strip, else about this many bytes.
constexpr uint64_t kBlockBytes = uint64_t{4} << 20;

}  // namespace

class Engine {
 public:
  Engine(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
         uint32_t destinationHeight, KernelType kernel, const PassLoops& loops,
         uint64_t ringBudgetBytes)
      : sourceWidth_(sourceWidth),
        sourceHeight_(sourceHeight),
        destinationWidth_(destinationWidth),
        destinationHeight_(destinationHeight),
        kernel_(kernel),
        loops_(loops),
        ringBudgetBytes_(ringBudgetBytes) {}

  // Takes all working memory, throwing std::bad_alloc when it cannot: every
  // plan is built once here (long axes block by block, the plan vectors
  // keeping the largest block's memory), then the ring and the buffers.
  // False for a kernel outside 1..14. `sinkTakesAnyOrder` tells whether
  // bands need the row buffer.
  bool Prepare(bool sinkTakesAnyOrder) {
    needed_.assign(sourceHeight_, 0);
    uint32_t widestSpan = 0;
    uint32_t mostTaps = 1;  // clamped windows may visit a row twice
    for (uint32_t first = 0; first < destinationHeight_; first += kPlanBlock) {
      const uint32_t end = BlockEnd(first, destinationHeight_);
      if (!BuildAxisPlan(kernel_, sourceHeight_, destinationHeight_, first, end, &vertical_))
        return false;
      for (int32_t row : vertical_.indices) needed_[static_cast<size_t>(row)] = 1;
      widestSpan = std::max(widestSpan, vertical_.widestSpan);
      for (const CoordinateTaps& taps : vertical_.coordinates)
        mostTaps = std::max(mostTaps, taps.count);
    }
    verticalFirst_ = destinationHeight_ <= kPlanBlock ? 0 : kNoBlock;
    capacity_ = std::min<uint64_t>(sourceHeight_, uint64_t{widestSpan} + kStripRows);
    const uint64_t bytesPerColumn = capacity_ * 3 * sizeof(float);
    bandColumns_ = static_cast<uint32_t>(std::clamp<uint64_t>(
        ringBudgetBytes_ / bytesPerColumn, 1, std::min(destinationWidth_, kPlanBlock)));
    for (uint32_t first = 0; first < destinationWidth_; first += bandColumns_) {
      if (!BuildAxisPlan(kernel_, sourceWidth_, destinationWidth_, first, BandEnd(first),
                         &horizontal_))
        return false;
      PlanChunks(horizontal_, chunks_);
    }
    horizontalFirst_ = destinationWidth_ <= bandColumns_ ? 0 : kNoBlock;
    if (PlanCopiesOnly()) return true;
    ring_.reset(new float[capacity_ * bandColumns_ * 3]);
    tags_.resize(capacity_);
    transposed_.assign(static_cast<size_t>(kChunkColumns) * kStripLanes + 4, 0.0f);
    converted_.assign(static_cast<size_t>(kStripRows) * kConvertedStride, 0.0f);
    tapRows_.resize(mostTaps);
    if (!sinkTakesAnyOrder && bandColumns_ < destinationWidth_) {
      const uint64_t rowBytes = uint64_t{destinationWidth_} * 3;
      blockRows_ = static_cast<uint32_t>(
          std::min<uint64_t>(std::max<uint64_t>(kBlockBytes / rowBytes, kStripRows),
                             std::min(destinationHeight_, kPlanBlock)));
      block_.reset(new uint8_t[blockRows_ * rowBytes]);
    }
    return true;
  }

  // Output columns in bands (see the top of this file). After Prepare();
  // allocates nothing, so it fails half way only when the source or the
  // sink stops it.
  bool Run(RowSource& source, RowSink& sink) {
    source_ = &source;
    if (!copySources_.empty()) return RunCopies(sink);
    if (destinationWidth_ > bandColumns_ && !sink.TakesAnyOrder()) return RunBlocks(sink);
    for (uint32_t first = 0; first < destinationWidth_; first += bandColumns_) {
      StartBand(first);
      const bool last = BandEnd(first) == destinationWidth_;
      const auto rowAt = [&](uint32_t i) -> uint8_t* {
        uint8_t* row = sink.Row(i);
        return row == nullptr ? nullptr : row + static_cast<size_t>(first) * 3;
      };
      const auto finished = [&](uint32_t i) { return !last || sink.Done(i); };
      if (!RunRows(0, destinationHeight_, rowAt, finished)) return false;
    }
    return true;
  }

 private:
  static constexpr uint32_t kNoBlock = UINT32_MAX;

  static uint32_t BlockEnd(uint32_t first, uint32_t length, uint32_t block = kPlanBlock) {
    return length - first > block ? first + block : length;
  }
  uint32_t BandEnd(uint32_t first) const {
    return BlockEnd(first, destinationWidth_, bandColumns_);
  }

  // Re-plans a range that Prepare() planned, into the storage that planning
  // left behind: a range needs the same storage every time (the vectors are
  // emptied, never released), so this allocates nothing and cannot fail.
  // Run() relies on it: a false result must leave the destination untouched.
  void Replan(uint32_t sourceLength, uint32_t destinationLength, uint32_t first, uint32_t end,
              AxisPlan& plan) const noexcept {
    [[maybe_unused]] const size_t held[] = {plan.coordinates.capacity(), plan.indices.capacity(),
                                            plan.weights.capacity()};
    [[maybe_unused]] const bool planned =
        BuildAxisPlan(kernel_, sourceLength, destinationLength, first, end, &plan);
    assert(planned && plan.coordinates.capacity() == held[0] &&
           plan.indices.capacity() == held[1] && plan.weights.capacity() == held[2]);
  }

  static constexpr int64_t kBlackPixel = -1;

  // When every output of both axes copies one source pixel or is black (as
  // nearest neighbour always does), the passes reduce to gathering bytes:
  // a copy of a copy is the pixel itself. Records the source byte offset of
  // every output column; false when the whole plan is not of that kind.
  bool PlanCopiesOnly() {
    if (verticalFirst_ != 0 || horizontalFirst_ != 0) return false;
    const auto copiesOnly = [](const AxisPlan& plan) {
      for (const CoordinateTaps& taps : plan.coordinates)
        if (taps.output != taps::Output::kCopy && taps.output != taps::Output::kBlack) return false;
      return true;
    };
    if (!copiesOnly(horizontal_) || !copiesOnly(vertical_)) return false;
    copySources_.resize(destinationWidth_);
    for (uint32_t j = 0; j < destinationWidth_; ++j) {
      const CoordinateTaps& taps = horizontal_.coordinates[j];
      int64_t at = kBlackPixel;
      if (taps.output == taps::Output::kCopy) at = int64_t{horizontal_.indices[taps.offset]} * 3;
      copySources_[j] = at;
    }
    for (uint32_t i = 1; i < destinationHeight_; ++i) {
      if (CopiedRow(i) != kBlackPixel && CopiedRow(i) == CopiedRow(i - 1)) {
        repeated_.resize(static_cast<size_t>(destinationWidth_) * 3);
        break;
      }
    }
    return true;
  }

  // The source row output row `i` copies, or kBlackPixel.
  int64_t CopiedRow(uint32_t i) const {
    const CoordinateTaps& row = vertical_.coordinates[i];
    return row.output == taps::Output::kCopy ? vertical_.indices[row.offset] : kBlackPixel;
  }

  // Output rows that copy the same source row as the row before them (an
  // enlargement's repeated rows) repeat that row, kept in repeated_, instead
  // of being gathered again.
  bool RunCopies(RowSink& sink) {
    const size_t rowBytes = static_cast<size_t>(destinationWidth_) * 3;
    for (uint32_t i = 0; i < destinationHeight_;) {
      const int64_t sourceRow = CopiedRow(i);
      uint8_t* out = sink.Row(i);
      if (out == nullptr) return false;
      if (sourceRow == kBlackPixel) {
        std::memset(out, 0, rowBytes);
      } else if (!GatherRow(sourceRow, out)) {
        return false;
      }
      uint32_t repeats = 0;
      while (i + 1 + repeats < destinationHeight_ && CopiedRow(i + 1 + repeats) == sourceRow &&
             sourceRow != kBlackPixel) {
        ++repeats;
      }
      if (repeats != 0) std::memcpy(repeated_.data(), out, rowBytes);
      if (!sink.Done(i)) return false;
      if (repeats != 0 && !sink.Repeat(i + 1, repeats, repeated_.data(), rowBytes)) return false;
      i += 1 + repeats;
    }
    return true;
  }

  // The output row of source row `sourceRow`, gathered byte by byte.
  bool GatherRow(int64_t sourceRow, uint8_t* out) {
    const uint8_t* in = nullptr;
    if (!source_->Fetch(&sourceRow, 1, &in)) return false;
    // A pixel moves as 4 bytes where the source row has a byte to spare and
    // the next output pixel overwrites the fourth.
    const int64_t lastWide = static_cast<int64_t>(sourceWidth_) * 3 - 4;
    for (uint32_t j = 0; j < destinationWidth_; ++j, out += 3) {
      const int64_t at = copySources_[j];
      if (at == kBlackPixel) {
        out[0] = out[1] = out[2] = 0;
      } else if (at <= lastWide && j + 1 < destinationWidth_) {
        std::memcpy(out, in + at, 4);
      } else {
        out[0] = in[at];
        out[1] = in[at + 1];
        out[2] = in[at + 2];
      }
    }
    return true;
  }

  // Makes the band of output columns from `first` on the current one, its
  // ring empty.
  void StartBand(uint32_t first) {
    if (horizontalFirst_ != first) {
      Replan(sourceWidth_, destinationWidth_, first, BandEnd(first), horizontal_);
      [[maybe_unused]] const size_t heldChunks = chunks_.capacity();
      PlanChunks(horizontal_, chunks_);
      assert(chunks_.capacity() == heldChunks);
      horizontalFirst_ = first;
    }
    values_ = static_cast<size_t>(BandEnd(first) - first) * 3;
    std::fill(tags_.begin(), tags_.end(), -1);
    // A band reads only its outputs' source columns: a file need not be
    // read whole once per band.
    if (bandColumns_ < destinationWidth_) {
      size_t firstByte = SIZE_MAX;
      size_t endByte = 0;
      for (const Chunk& chunk : chunks_) {
        if (chunk.lastColumn < chunk.firstColumn) continue;  // reads no column
        firstByte = std::min(firstByte, static_cast<size_t>(chunk.firstColumn) * 3);
        endByte = std::max(endByte, static_cast<size_t>(chunk.lastColumn + 1) * 3);
      }
      source_->UseBytes(std::min(firstByte, endByte), endByte);
    }
  }

  // The current band of output rows [begin, end): `rowAt(i)` gives where row
  // i's part goes (null stops), `finished(i)` hears once it is written (false
  // stops).
  template <class RowAt, class Finished>
  bool RunRows(uint32_t begin, uint32_t end, const RowAt& rowAt, const Finished& finished) {
    for (uint32_t i = begin; i < end;) {
      const uint32_t first = i - i % kPlanBlock;
      const uint32_t blockEnd = BlockEnd(first, destinationHeight_);
      if (verticalFirst_ != first) {
        Replan(sourceHeight_, destinationHeight_, first, blockEnd, vertical_);
        verticalFirst_ = first;
      }
      for (const uint32_t stop = std::min(blockEnd, end); i < stop; ++i) {
        const CoordinateTaps& taps = vertical_.coordinates[i - first];
        for (uint32_t k = 0; k < taps.count; ++k) {
          const int64_t row = vertical_.indices[taps.offset + k];
          const uint64_t slot = static_cast<uint64_t>(row) % capacity_;
          if (tags_[slot] != row && !ComputeRowsFrom(row, taps.lowest)) return false;
          tapRows_[k] = ring_.get() + slot * values_;
        }
        uint8_t* out = rowAt(i);
        if (out == nullptr) return false;
        loops_.vertical(taps, vertical_.weights.data() + taps.offset, tapRows_.data(), values_,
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
      // Within one block of the vertical plan, so that no band re-plans it.
      const uint32_t planEnd = BlockEnd(begin - begin % kPlanBlock, destinationHeight_);
      const uint32_t end = begin + std::min(blockRows_, planEnd - begin);
      for (uint32_t first = 0; first < destinationWidth_; first += bandColumns_) {
        StartBand(first);
        uint8_t* base = block_.get() + static_cast<size_t>(first) * 3;
        const auto rowAt = [&](uint32_t i) { return base + (i - begin) * rowBytes; };
        if (!RunRows(begin, end, rowAt, [](uint32_t) { return true; })) return false;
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

  // Computes intermediate row `first` and the next few needed, missing rows
  // that can share the ring with the window starting at `windowLowest`.
  bool ComputeRowsFrom(int64_t first, int64_t windowLowest) {
    int64_t rows[kStripRows] = {};
    int count = 0;
    const int64_t limit =
        std::min<int64_t>(sourceHeight_, windowLowest + static_cast<int64_t>(capacity_));
    for (int64_t row = first; row < limit && count < kStripRows; ++row) {
      if (row != first && (!needed_[static_cast<size_t>(row)] ||
                           tags_[static_cast<uint64_t>(row) % capacity_] == row))
        continue;
      rows[count++] = row;
    }
    const uint8_t* sourceRows[kStripRows];
    if (!source_->Fetch(rows, count, sourceRows)) return false;
    float* outputRows[kStripRows];
    for (int r = 0; r < count; ++r) {
      const uint64_t slot = static_cast<uint64_t>(rows[r]) % capacity_;
      tags_[slot] = rows[r];
      outputRows[r] = ring_.get() + slot * values_;
    }
    const PlanView view{horizontal_.coordinates.data(), horizontal_.indices.data(),
                        horizontal_.weights.data()};
    for (const Chunk& chunk : chunks_) {
      if (chunk.wide) {
        HorizontalWide(horizontal_, chunk.firstOutput, sourceRows, outputRows, count);
        continue;
      }
      Transpose(chunk, sourceRows, count);
      const HorizontalChunk work{transposed_.data(), chunk.firstColumn, chunk.firstOutput,
                                 chunk.endOutput,    outputRows,        count};
      loops_.horizontal(view, work);
    }
    return true;
  }

  // Lays the chunk's source columns out as [column][row * 3 + channel]:
  // each row's bytes are first converted to floats in one contiguous run,
  // then every pixel moves as one 4-float copy whose fourth float is
  // overwritten by the next row's pixel (or, after the last row, by the
  // next column's first; both buffers end in slack for the last column).
  void Transpose(const Chunk& chunk, const uint8_t* const* sourceRows, int count) {
    const size_t first = static_cast<size_t>(chunk.firstColumn) * 3;
    const size_t values = static_cast<size_t>(chunk.lastColumn - chunk.firstColumn + 1) * 3;
    for (int r = 0; r < count; ++r) {
      const uint8_t* in = sourceRows[r] + first;
      float* row = converted_.data() + static_cast<size_t>(r) * kConvertedStride;
      for (size_t i = 0; i < values; ++i) row[i] = in[i];
      row[values] = 0.0f;
    }
    float* out = transposed_.data();
    const size_t columns = values / 3;
    for (size_t column = 0; column < columns; ++column) {
      float* lanes = out + column * kStripLanes;
      for (int r = 0; r < count; ++r) {
        const float* pixel =
            converted_.data() + static_cast<size_t>(r) * kConvertedStride + column * 3;
        std::memcpy(lanes + static_cast<ptrdiff_t>(r) * 3, pixel, 4 * sizeof(float));
      }
    }
  }

  RowSource* source_ = nullptr;
  uint32_t sourceWidth_;
  uint32_t sourceHeight_;
  uint32_t destinationWidth_;
  uint32_t destinationHeight_;
  KernelType kernel_;
  const PassLoops& loops_;
  uint64_t ringBudgetBytes_;
  AxisPlan horizontal_;  // the output columns from horizontalFirst_ on
  uint32_t horizontalFirst_ = kNoBlock;
  AxisPlan vertical_;  // the output rows from verticalFirst_ on
  uint32_t verticalFirst_ = kNoBlock;
  std::vector<Chunk> chunks_;
  std::vector<int64_t> copySources_;  // set when the passes are pure copies
  std::vector<uint8_t> repeated_;     // an output row that the next rows repeat
  std::vector<uint8_t> needed_;       // source rows some output row reads
  uint64_t capacity_ = 0;             // rows in the ring
  uint32_t bandColumns_ = 0;
  size_t values_ = 0;  // floats in one intermediate row of the band
  std::unique_ptr<float[]> ring_;
  std::vector<int64_t> tags_;      // source row held by each ring slot, or -1
  std::vector<float> transposed_;  // plus slack for the last column's copy
  std::vector<float> converted_;   // kStripRows rows of kConvertedStride floats
  std::vector<const float*> tapRows_;
  uint32_t blockRows_ = 0;            // rows of block_, for in-order sinks
  std::unique_ptr<uint8_t[]> block_;  // output rows of all bands, in-order sinks
};

RowResampler::RowResampler(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
                           uint32_t destinationHeight, KernelType kernel, const PassLoops& loops,
                           uint64_t ringBudgetBytes)
    : engine_(std::make_unique<Engine>(sourceWidth, sourceHeight, destinationWidth,
                                       destinationHeight, kernel, loops, ringBudgetBytes)) {}

RowResampler::~RowResampler() = default;

bool RowResampler::Prepare(bool sinkTakesAnyOrder) { return engine_->Prepare(sinkTakesAnyOrder); }

bool RowResampler::Run(RowSource& source, RowSink& sink) { return engine_->Run(source, sink); }

bool Resample(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
              uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
              KernelType kernel, const PassLoops& loops) {
  Engine engine(sourceWidth, sourceHeight, destinationWidth, destinationHeight, kernel, loops,
                kRingBudgetBytes);
  if (!engine.Prepare(true)) return false;
  MemoryRowSource in(source, sourceWidth);
  MemoryRowSink out(destination, destinationWidth);
  // Memory never stops a run.
  [[maybe_unused]] const bool ran = engine.Run(in, out);
  assert(ran);
  return true;
}

const PassLoops& BestLoops() noexcept {
  static const PassLoops& best = Avx2Supported() ? Avx2Loops() : BaselineLoops();
  return best;
}

}  // namespace bmpscale::engine

// ---------------------------------------------------------------------------
// The entry

namespace bmpscale {

bool ResampleImage(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                   uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
                   KernelType kernel) noexcept {
  if (source == nullptr || destination == nullptr || sourceWidth == 0 || sourceHeight == 0 ||
      destinationWidth == 0 || destinationHeight == 0 || kernel == 0)
    return false;
  if (sourceWidth == destinationWidth && sourceHeight == destinationHeight) {
    std::memcpy(destination, source, static_cast<size_t>(destinationWidth) * 3 * destinationHeight);
    return true;
  }
  if (kernel > kLastKernel) return false;
  const internal::DefaultFloatEnvironment floatEnvironment(
      source, sourceWidth, sourceHeight, destination, destinationWidth, destinationHeight, kernel);
  // The one place where running out of memory is caught: both resamplers
  // take their working memory before they write the destination.
  try {
    if (sourceHeight > engine::kLargestExactAxis || destinationWidth > engine::kLargestExactAxis)
      return ResampleImagePerPixel(source, sourceWidth, sourceHeight, destination, destinationWidth,
                                   destinationHeight, kernel);
    return engine::Resample(source, sourceWidth, sourceHeight, destination, destinationWidth,
                            destinationHeight, kernel, engine::BestLoops());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace bmpscale
