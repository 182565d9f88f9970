#include "resample/engine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "resample/axis_plan.h"
#include "resample/float_conversion.h"

namespace bmpscale::engine {
namespace {

// Source columns transposed at a time: 2048 x 24 floats stay in L2.
constexpr int64_t kChunkColumns = 2048;

struct Chunk {
  uint32_t firstOutput;
  uint32_t endOutput;
  int64_t firstColumn;
  int64_t lastColumn;  // below firstColumn when no output reads a column
  bool wide;           // a single output whose window exceeds kChunkColumns
};

// Splits the output columns into runs whose source windows fit the
// transposition buffer.
std::vector<Chunk> PlanChunks(const AxisPlan& plan) {
  std::vector<Chunk> chunks;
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
  return chunks;
}

// The horizontal pass for a window wider than a chunk, straight from the
// source bytes, one lane at a time in the same order as the vector loops.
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
          sum = sum + static_cast<float>(sourceRows[r][static_cast<size_t>(indices[k]) * 3 + c]) * weights[k];
        value = taps.output == taps::Output::kNormalise ? ClampedByte(sum * taps.inverse)
                                                         : InterpolatedByte(sum);
      }
      outputRows[r][static_cast<size_t>(j) * 3 + c] = value;
    }
  }
}

class Engine {
 public:
  Engine(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
         uint32_t destinationWidth, const PassKernels& kernels)
      : source_(source),
        sourceRowBytes_(static_cast<size_t>(sourceWidth) * 3),
        sourceHeight_(sourceHeight),
        values_(static_cast<size_t>(destinationWidth) * 3),
        kernels_(kernels) {}

  bool Prepare(KernelType kernel, uint32_t sourceWidth, uint32_t destinationWidth,
               uint32_t destinationHeight) {
    if (!BuildAxisPlan(kernel, sourceWidth, destinationWidth, &horizontal_) ||
        !BuildAxisPlan(kernel, sourceHeight_, destinationHeight, &vertical_))
      return false;
    try {
      chunks_ = PlanChunks(horizontal_);
      needed_.assign(sourceHeight_, 0);
      for (int32_t row : vertical_.indices) needed_[static_cast<size_t>(row)] = 1;
      capacity_ = std::min<uint64_t>(sourceHeight_, uint64_t{vertical_.widestSpan} + kStripRows);
      ring_.reset(new float[capacity_ * values_]);
      tags_.assign(capacity_, -1);
      transposed_.assign(static_cast<size_t>(kChunkColumns) * kStripLanes, 0.0f);
      tapRows_.resize(std::max<uint32_t>(vertical_.widestSpan, 1));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  void Run(uint8_t* destination) {
    const uint32_t outputRows = static_cast<uint32_t>(vertical_.coordinates.size());
    for (uint32_t i = 0; i < outputRows; ++i) {
      const CoordinateTaps& taps = vertical_.coordinates[i];
      for (uint32_t k = 0; k < taps.count; ++k) {
        const int64_t row = vertical_.indices[taps.offset + k];
        const uint64_t slot = static_cast<uint64_t>(row) % capacity_;
        if (tags_[slot] != row) ComputeRowsFrom(row, taps.lowest);
        tapRows_[k] = ring_.get() + slot * values_;
      }
      kernels_.vertical(taps, vertical_.weights.data() + taps.offset, tapRows_.data(), values_,
                        destination + static_cast<size_t>(i) * values_);
    }
  }

 private:
  // Computes intermediate row `first` and the next few needed, missing rows
  // that can share the ring with the window starting at `windowLowest`.
  void ComputeRowsFrom(int64_t first, int64_t windowLowest) {
    int64_t rows[kStripRows];
    int count = 0;
    const int64_t limit = std::min<int64_t>(sourceHeight_, windowLowest + static_cast<int64_t>(capacity_));
    for (int64_t row = first; row < limit && count < kStripRows; ++row) {
      if (row != first && (!needed_[static_cast<size_t>(row)] || tags_[static_cast<uint64_t>(row) % capacity_] == row))
        continue;
      rows[count++] = row;
    }
    const uint8_t* sourceRows[kStripRows];
    float* outputRows[kStripRows];
    for (int r = 0; r < count; ++r) {
      const uint64_t slot = static_cast<uint64_t>(rows[r]) % capacity_;
      tags_[slot] = rows[r];
      sourceRows[r] = source_ + static_cast<size_t>(rows[r]) * sourceRowBytes_;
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
                                 chunk.endOutput, outputRows, count};
      kernels_.horizontal(view, work);
    }
  }

  // Lays the chunk's source columns out as [column][row * 3 + channel].
  void Transpose(const Chunk& chunk, const uint8_t* const* sourceRows, int count) {
    float* out = transposed_.data();
    for (int64_t column = chunk.firstColumn; column <= chunk.lastColumn; ++column) {
      float* lanes = out + (column - chunk.firstColumn) * kStripLanes;
      const size_t at = static_cast<size_t>(column) * 3;
      for (int r = 0; r < count; ++r) {
        lanes[r * 3] = sourceRows[r][at];
        lanes[r * 3 + 1] = sourceRows[r][at + 1];
        lanes[r * 3 + 2] = sourceRows[r][at + 2];
      }
    }
  }

  const uint8_t* source_;
  size_t sourceRowBytes_;
  uint32_t sourceHeight_;
  size_t values_;
  const PassKernels& kernels_;
  AxisPlan horizontal_;
  AxisPlan vertical_;
  std::vector<Chunk> chunks_;
  std::vector<uint8_t> needed_;
  uint64_t capacity_ = 0;
  std::unique_ptr<float[]> ring_;
  std::vector<int64_t> tags_;
  std::vector<float> transposed_;
  std::vector<const float*> tapRows_;
};

}  // namespace

bool Resample(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
              uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
              KernelType kernel, const PassKernels& kernels) {
  Engine engine(source, sourceWidth, sourceHeight, destinationWidth, kernels);
  if (!engine.Prepare(kernel, sourceWidth, destinationWidth, destinationHeight)) return false;
  engine.Run(destination);
  return true;
}

const PassKernels& BestKernels() {
  static const PassKernels& best = Avx2Supported() ? Avx2Kernels() : BaselineKernels();
  return best;
}

}  // namespace bmpscale::engine
