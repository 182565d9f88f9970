#include "resample/engine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "resample/axis_plan.h"
#include "resample/horizontal_chunks.h"

namespace bmpscale::engine {
namespace {

// Floats per converted source row of a chunk, with one of slack.
constexpr size_t kConvertedStride = static_cast<size_t>(kChunkColumns) * 3 + 4;

// Most memory the ring of intermediate rows may take. Wider rings (a tall
// window, as when reducing many rows to few with a widening kernel, or very
// wide outputs) are served in bands of output columns, one after another.
constexpr uint64_t kRingBudgetBytes = uint64_t{8} << 20;
// Output coordinates planned at a time, so that the plans of very long axes
// stay small beside the images.
constexpr uint32_t kPlanBlock = 1u << 16;

class Engine {
 public:
  Engine(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
         uint32_t destinationWidth, uint32_t destinationHeight, KernelType kernel,
         const PassKernels& kernels)
      : source_(source),
        sourceWidth_(sourceWidth),
        sourceHeight_(sourceHeight),
        destinationWidth_(destinationWidth),
        destinationHeight_(destinationHeight),
        kernel_(kernel),
        kernels_(kernels) {}

  // Everything that can fail, so that a failure leaves the destination
  // untouched: every plan is built once here (long axes block by block, the
  // plan vectors keeping the largest block's memory), then the ring and the
  // buffers. Run rebuilds plans only within the memory already held.
  bool Prepare() {
    try {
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
          kRingBudgetBytes / bytesPerColumn, 1, std::min(destinationWidth_, kPlanBlock)));
      for (uint32_t first = 0; first < destinationWidth_; first += bandColumns_) {
        if (!PlanBand(first)) return false;
      }
      horizontalFirst_ = destinationWidth_ <= bandColumns_ ? 0 : kNoBlock;
      if (PlanCopiesOnly()) return true;
      ring_.reset(new float[capacity_ * bandColumns_ * 3]);
      tags_.resize(capacity_);
      transposed_.assign(static_cast<size_t>(kChunkColumns) * kStripLanes + 4, 0.0f);
      converted_.assign(static_cast<size_t>(kStripRows) * kConvertedStride, 0.0f);
      tapRows_.resize(mostTaps);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Output columns in bands, each through both passes for every output row.
  bool Run(uint8_t* destination) {
    if (!copySources_.empty()) {
      RunCopies(destination);
      return true;
    }
    try {
      for (uint32_t first = 0; first < destinationWidth_; first += bandColumns_) {
        if (horizontalFirst_ != first && !PlanBand(first)) return false;
        horizontalFirst_ = first;
        RunBand(destination + static_cast<size_t>(first) * 3,
                BlockEnd(first, destinationWidth_, bandColumns_) - first);
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  static constexpr uint32_t kNoBlock = UINT32_MAX;

  static uint32_t BlockEnd(uint32_t first, uint32_t length, uint32_t block = kPlanBlock) {
    return length - first > block ? first + block : length;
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
    return true;
  }

  void RunCopies(uint8_t* destination) {
    const size_t sourceRowBytes = static_cast<size_t>(sourceWidth_) * 3;
    uint8_t* out = destination;
    for (uint32_t i = 0; i < destinationHeight_; ++i) {
      const CoordinateTaps& row = vertical_.coordinates[i];
      if (row.output != taps::Output::kCopy) {
        std::memset(out, 0, static_cast<size_t>(destinationWidth_) * 3);
        out += static_cast<size_t>(destinationWidth_) * 3;
        continue;
      }
      const uint8_t* in =
          source_ + static_cast<size_t>(vertical_.indices[row.offset]) * sourceRowBytes;
      for (uint32_t j = 0; j < destinationWidth_; ++j, out += 3) {
        const int64_t at = copySources_[j];
        if (at == kBlackPixel) {
          out[0] = out[1] = out[2] = 0;
        } else {
          out[0] = in[at];
          out[1] = in[at + 1];
          out[2] = in[at + 2];
        }
      }
    }
  }

  bool PlanBand(uint32_t first) {
    const uint32_t end = BlockEnd(first, destinationWidth_, bandColumns_);
    if (!BuildAxisPlan(kernel_, sourceWidth_, destinationWidth_, first, end, &horizontal_))
      return false;
    PlanChunks(horizontal_, chunks_);
    return true;
  }

  void RunBand(uint8_t* out, uint32_t columns) {
    values_ = static_cast<size_t>(columns) * 3;
    std::fill(tags_.begin(), tags_.end(), -1);
    const size_t destinationRowBytes = static_cast<size_t>(destinationWidth_) * 3;
    for (uint32_t first = 0; first < destinationHeight_; first += kPlanBlock) {
      const uint32_t end = BlockEnd(first, destinationHeight_);
      if (verticalFirst_ != first) {
        if (!BuildAxisPlan(kernel_, sourceHeight_, destinationHeight_, first, end, &vertical_))
          throw std::bad_alloc();
        verticalFirst_ = first;
      }
      for (uint32_t i = first; i < end; ++i) {
        const CoordinateTaps& taps = vertical_.coordinates[i - first];
        for (uint32_t k = 0; k < taps.count; ++k) {
          const int64_t row = vertical_.indices[taps.offset + k];
          const uint64_t slot = static_cast<uint64_t>(row) % capacity_;
          if (tags_[slot] != row) ComputeRowsFrom(row, taps.lowest);
          tapRows_[k] = ring_.get() + slot * values_;
        }
        kernels_.vertical(taps, vertical_.weights.data() + taps.offset, tapRows_.data(), values_,
                          out + static_cast<size_t>(i) * destinationRowBytes);
      }
    }
  }

  // Computes intermediate row `first` and the next few needed, missing rows
  // that can share the ring with the window starting at `windowLowest`.
  void ComputeRowsFrom(int64_t first, int64_t windowLowest) {
    int64_t rows[kStripRows];
    int count = 0;
    const int64_t limit =
        std::min<int64_t>(sourceHeight_, windowLowest + static_cast<int64_t>(capacity_));
    for (int64_t row = first; row < limit && count < kStripRows; ++row) {
      if (row != first && (!needed_[static_cast<size_t>(row)] ||
                           tags_[static_cast<uint64_t>(row) % capacity_] == row))
        continue;
      rows[count++] = row;
    }
    const size_t sourceRowBytes = static_cast<size_t>(sourceWidth_) * 3;
    const uint8_t* sourceRows[kStripRows];
    float* outputRows[kStripRows];
    for (int r = 0; r < count; ++r) {
      const uint64_t slot = static_cast<uint64_t>(rows[r]) % capacity_;
      tags_[slot] = rows[r];
      sourceRows[r] = source_ + static_cast<size_t>(rows[r]) * sourceRowBytes;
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
      kernels_.horizontal(view, work);
    }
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

  const uint8_t* source_;
  uint32_t sourceWidth_;
  uint32_t sourceHeight_;
  uint32_t destinationWidth_;
  uint32_t destinationHeight_;
  KernelType kernel_;
  const PassKernels& kernels_;
  AxisPlan horizontal_;  // the output columns from horizontalFirst_ on
  uint32_t horizontalFirst_ = kNoBlock;
  AxisPlan vertical_;  // the output rows from verticalFirst_ on
  uint32_t verticalFirst_ = kNoBlock;
  std::vector<Chunk> chunks_;
  std::vector<int64_t> copySources_;  // set when the passes are pure copies
  std::vector<uint8_t> needed_;       // source rows some output row reads
  uint64_t capacity_ = 0;             // rows in the ring
  uint32_t bandColumns_ = 0;
  size_t values_ = 0;  // floats in one intermediate row of the band
  std::unique_ptr<float[]> ring_;
  std::vector<int64_t> tags_;      // source row held by each ring slot, or -1
  std::vector<float> transposed_;  // plus slack for the last column's copy
  std::vector<float> converted_;   // kStripRows rows of kConvertedStride floats
  std::vector<const float*> tapRows_;
};

}  // namespace

bool Resample(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
              uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
              KernelType kernel, const PassKernels& kernels) {
  Engine engine(source, sourceWidth, sourceHeight, destinationWidth, destinationHeight, kernel,
                kernels);
  return engine.Prepare() && engine.Run(destination);
}

const PassKernels& BestKernels() {
  static const PassKernels& best = Avx2Supported() ? Avx2Kernels() : BaselineKernels();
  return best;
}

}  // namespace bmpscale::engine
