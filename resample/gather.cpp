// SPDX-License-Identifier: MIT
#include "resample/gather.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <type_traits>

namespace bmpscale::engine {
namespace {

// The order of the distinct masks. A comparator of this file's own makes the
// map's code internal to it: a map of standard types alone would be
// instantiated with default visibility and exported by the shared library.
struct MaskOrder {
  bool operator()(const std::string& a, const std::string& b) const { return a < b; }
};

}  // namespace

bool GatherRunner::Fits(const AxisPlan& plan) {
  for (const CoordinateTaps& coordinate : plan.coordinates)
    if (coordinate.output != taps::Output::kCopy && coordinate.output != taps::Output::kBlack)
      return false;
  return true;
}

ShuffleFit GatherRunner::Plan(const AxisPlan& columns, const AxisPlan& rows, uint32_t sourceWidth,
                              const ShuffleLoops& shuffle) {
  rows_ = &rows;
  width_ = static_cast<uint32_t>(columns.coordinates.size());
  columns_.resize(width_);
  // Outputs [0, wordCopies_) read their pixel as a 4-byte word: each is
  // followed by another output, and its source pixel by a byte of its row.
  const int64_t lastWord = static_cast<int64_t>(sourceWidth) * 3 - 4;
  wordCopies_ = 0;
  anyBlack_ = false;
  bool words = true;
  for (uint32_t j = 0; j < width_; ++j) {
    const CoordinateTaps& coordinate = columns.coordinates[j];
    int64_t at = kBlackPixel;
    if (coordinate.output == taps::Output::kCopy)
      at = int64_t{columns.indices[coordinate.offset]} * 3;
    columns_[j] = at;
    anyBlack_ = anyBlack_ || at == kBlackPixel;
    words = words && at <= lastWord && j + 1 < width_;
    if (words) wordCopies_ = j + 1;
  }
  planned_ = &shuffle;
  PlanShuffles(sourceWidth);
  return {blocks_.size(), shuffled_};
}

// Blocks of whole output pixels, each as many as one shuffle writes and its
// slice holds, from the first output on. The last blocks, whose shuffle
// would write past the row, are left to the pixel by pixel copy.
void GatherRunner::PlanShuffles(uint32_t sourceWidth) {
  const ShuffleLoops& shuffle = *planned_;
  shuffle_ = nullptr;
  blocks_.clear();
  masks_.clear();
  shuffled_ = 0;
  const int64_t slice = shuffle.sliceBytes;
  const uint32_t vector = shuffle.vectorBytes;
  const int64_t sourceBytes = int64_t{sourceWidth} * 3;
  const uint64_t rowBytes = uint64_t{width_} * 3;
  if (slice == 0 || sourceBytes < slice || rowBytes < vector ||
      rowBytes > std::numeric_limits<uint32_t>::max())
    return;
  // Distinct masks, as planned, to their offset among masks_.
  std::map<std::string, uint32_t, MaskOrder> known;
  std::string mask(vector, '\0');
  uint32_t p = 0;
  while (uint64_t{p} * 3 + vector <= rowBytes) {
    int64_t low = std::numeric_limits<int64_t>::max(), high = -1;
    uint32_t q = p;
    for (; q < width_ && (q - p + 1) * 3 <= vector; ++q) {
      const int64_t at = columns_[q];
      if (at == kBlackPixel) continue;
      const int64_t newLow = std::min(low, at), newHigh = std::max(high, at + 2);
      if (newHigh - newLow >= slice) break;
      low = newLow;
      high = newHigh;
    }
    // The slice starts at the block's first byte, or ends at the row's end.
    const int64_t start = high < 0 ? 0 : std::min(low, sourceBytes - slice);
    for (uint32_t b = 0; b < vector; ++b) {
      const uint32_t j = p + b / 3;
      const bool copied = j < q && columns_[j] != kBlackPixel;
      mask[b] = static_cast<char>(copied ? columns_[j] + b % 3 - start : 0x80);
    }
    const auto found = known.emplace(mask, static_cast<uint32_t>(masks_.size()));
    if (found.second) masks_.insert(masks_.end(), mask.begin(), mask.end());
    blocks_.push_back({static_cast<uint32_t>(start), p * 3, found.first->second});
    p = q;
  }
  shuffled_ = p;
}

void GatherRunner::Build(bool shuffles) {
  rowBuffer_.reset(new uint8_t[static_cast<size_t>(width_) * 3]);
  if (!shuffles) {
    blocks_.clear();
    masks_.clear();
    shuffled_ = 0;
    return;
  }
  const ShuffleLoops& shuffle = *planned_;
  const uint32_t vector = shuffle.vectorBytes;
  // Re-laid in the loops' own encoding, maskBytes per mask.
  const size_t count = masks_.size() / vector;
  std::vector<uint8_t> encoded(count * shuffle.maskBytes);
  for (size_t k = 0; k < count; ++k)
    std::memcpy(encoded.data() + k * shuffle.maskBytes, masks_.data() + k * vector, vector);
  shuffle.encode(encoded.data(), count);
  for (ShuffleBlock& block : blocks_) block.mask = block.mask / vector * shuffle.maskBytes;
  masks_ = std::move(encoded);
  shuffle_ = &shuffle;
}

// The intermediate row output row `i` copies, or kBlackPixel.
int64_t GatherRunner::CopiedRow(uint32_t i) const {
  const CoordinateTaps& row = rows_->coordinates[i];
  return row.output == taps::Output::kCopy ? rows_->indices[row.offset] : kBlackPixel;
}

// Output rows that copy the same source row as the row before them (an
// enlargement's repeated rows) repeat that row instead of being gathered
// again. Rows written past the caches are gathered into a buffer that stays
// cached, then written out. Source rows are fetched as the schedule says:
// several at a time from memory, so that each row's lines can be prefetched
// while the row before it is gathered.
bool GatherRunner::Run(RowSource& source, RowSink& sink, const PassLoops& loops, bool nonTemporal,
                       int fetchRows) {
  const size_t rowBytes = static_cast<size_t>(width_) * 3;
  const uint32_t height = static_cast<uint32_t>(rows_->coordinates.size());
  const int group = fetchRows;
  for (uint32_t i = 0; i < height;) {
    // Output rows [i, end) copy the source rows `wanted`, ascending, or are black.
    int64_t wanted[kStripRows] = {};
    int count = 0;
    uint32_t end = i;
    for (; end < height; ++end) {
      const int64_t row = CopiedRow(end);
      if (row == kBlackPixel || (count > 0 && row == wanted[count - 1])) continue;
      if (count == group || (count > 0 && row < wanted[count - 1])) break;
      wanted[count++] = row;
    }
    const uint8_t* fetched[kStripRows] = {};
    if (count > 0 && !source.Fetch(wanted, count, fetched)) return false;
    int next = 0;
    while (i < end) {
      const int64_t sourceRow = CopiedRow(i);
      uint32_t repeats = 0;
      while (sourceRow != kBlackPixel && i + 1 + repeats < end &&
             CopiedRow(i + 1 + repeats) == sourceRow) {
        ++repeats;
      }
      const uint8_t* in = nullptr;
      const uint8_t* ahead = nullptr;
      if (sourceRow != kBlackPixel) {
        while (next + 1 < count && wanted[next] != sourceRow) ++next;
        in = fetched[next];
        // The shuffles outrun the processor's own prefetch; at the pace of
        // the word copies it keeps up with an adjacent row, and only a row
        // far away is worth the prefetches.
        if (next + 1 < count && (shuffle_ != nullptr || wanted[next + 1] > sourceRow + 1))
          ahead = fetched[next + 1];
      }
      if (nonTemporal && in != nullptr) {
        GatherRow(in, ahead, rowBuffer_.get());
        for (uint32_t k = 0; k <= repeats; ++k) {
          uint8_t* out = sink.Row(i + k);
          if (out == nullptr) return false;
          loops.copyNonTemporal(rowBuffer_.get(), rowBytes, out);
          if (!sink.Done(i + k)) return false;
        }
        i += 1 + repeats;
        continue;
      }
      uint8_t* out = sink.Row(i);
      if (out == nullptr) return false;
      if (in == nullptr) {
        std::memset(out, 0, rowBytes);
      } else {
        GatherRow(in, ahead, out);
      }
      if (repeats != 0) std::memcpy(rowBuffer_.get(), out, rowBytes);
      if (!sink.Done(i)) return false;
      if (repeats != 0 && !sink.Repeat(i + 1, repeats, rowBuffer_.get(), rowBytes)) return false;
      i += 1 + repeats;
    }
  }
  return true;
}

// One output row from source row `in`, by the blocks' shuffles, then pixel
// by pixel: as 4-byte words where they may (see wordCopies_), each
// overwriting the spare byte the one before left. The lines of `ahead`, the
// row gathered next (or null), are prefetched on the way.
void GatherRunner::GatherRow(const uint8_t* in, const uint8_t* ahead, uint8_t* out) const {
  const int64_t* const sources = columns_.data();
  uint32_t j = 0;
  if (shuffle_ != nullptr) {
    shuffle_->gather(in, ahead != nullptr ? ahead : in, blocks_.data(), masks_.data(),
                     blocks_.size(), out);
    j = shuffled_;
  }
  if (anyBlack_) {
    out += size_t{j} * 3;
    for (; j < width_; ++j, out += 3) {
      const int64_t at = sources[j];
      if (at == kBlackPixel) {
        out[0] = out[1] = out[2] = 0;
      } else {
        std::memcpy(out, in + at, 3);
      }
    }
    return;
  }
  // Without shuffles, a line of `ahead` each time the sources pass into a
  // new one.
  const auto copyWords = [&](auto prefetching) {
    int64_t line = 0;
    for (; j < wordCopies_; ++j) {
      if constexpr (decltype(prefetching)::value) {
        if (sources[j] >= line) {
          __builtin_prefetch(ahead + sources[j]);
          line = (sources[j] | 63) + 1;
        }
      }
      uint32_t pixel;
      std::memcpy(&pixel, in + sources[j], 4);
      std::memcpy(out + size_t{j} * 3, &pixel, 4);
    }
  };
  if (ahead != nullptr && shuffle_ == nullptr)
    copyWords(std::true_type{});
  else
    copyWords(std::false_type{});
  for (; j < width_; ++j) std::memcpy(out + size_t{j} * 3, in + sources[j], 3);
}

}  // namespace bmpscale::engine
