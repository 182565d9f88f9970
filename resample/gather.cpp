// SPDX-License-Identifier: MIT
#include "resample/gather.h"

#include <cstddef>
#include <cstring>

namespace bmpscale::engine {

bool GatherRunner::Plan(const AxisPlan& columns, const AxisPlan& rows, uint32_t sourceWidth) {
  const auto copiesOnly = [](const AxisPlan& plan) {
    for (const CoordinateTaps& coordinate : plan.coordinates)
      if (coordinate.output != taps::Output::kCopy && coordinate.output != taps::Output::kBlack)
        return false;
    return true;
  };
  if (!copiesOnly(columns) || !copiesOnly(rows)) return false;
  rows_ = &rows;
  width_ = static_cast<uint32_t>(columns.coordinates.size());
  columns_.resize(width_);
  // Outputs [0, wordCopies_) read their pixel as a 4-byte word: each is
  // followed by another output, and its source pixel by a byte of its row.
  const int64_t lastWord = static_cast<int64_t>(sourceWidth) * 3 - 4;
  wordCopies_ = 0;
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
  rowBuffer_.reset(new uint8_t[static_cast<size_t>(width_) * 3]);
  return true;
}

// The intermediate row output row `i` copies, or kBlackPixel.
int64_t GatherRunner::CopiedRow(uint32_t i) const {
  const CoordinateTaps& row = rows_->coordinates[i];
  return row.output == taps::Output::kCopy ? rows_->indices[row.offset] : kBlackPixel;
}

// Output rows that copy the same source row as the row before them (an
// enlargement's repeated rows) repeat that row instead of being gathered
// again. Rows written past the caches are gathered into a buffer that stays
// cached, then written out.
bool GatherRunner::Run(RowSource& source, RowSink& sink, const PassLoops& loops, bool nonTemporal) {
  const size_t rowBytes = static_cast<size_t>(width_) * 3;
  const uint32_t height = static_cast<uint32_t>(rows_->coordinates.size());
  for (uint32_t i = 0; i < height;) {
    const int64_t sourceRow = CopiedRow(i);
    uint32_t repeats = 0;
    while (sourceRow != kBlackPixel && i + 1 + repeats < height &&
           CopiedRow(i + 1 + repeats) == sourceRow) {
      ++repeats;
    }
    if (nonTemporal && sourceRow != kBlackPixel) {
      if (!GatherRow(source, sourceRow, rowBuffer_.get())) return false;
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
    if (sourceRow == kBlackPixel) {
      std::memset(out, 0, rowBytes);
    } else if (!GatherRow(source, sourceRow, out)) {
      return false;
    }
    if (repeats != 0) std::memcpy(rowBuffer_.get(), out, rowBytes);
    if (!sink.Done(i)) return false;
    if (repeats != 0 && !sink.Repeat(i + 1, repeats, rowBuffer_.get(), rowBytes)) return false;
    i += 1 + repeats;
  }
  return true;
}

// The output row of intermediate row `sourceRow`, gathered pixel by pixel.
// Pixels move as 4-byte words where they may (see wordCopies_), each
// overwriting the spare byte the one before left.
bool GatherRunner::GatherRow(RowSource& source, int64_t sourceRow, uint8_t* out) const {
  const uint8_t* in = nullptr;
  if (!source.Fetch(&sourceRow, 1, &in)) return false;
  const int64_t* const sources = columns_.data();
  if (anyBlack_) {
    for (uint32_t j = 0; j < width_; ++j, out += 3) {
      const int64_t at = sources[j];
      if (at == kBlackPixel) {
        out[0] = out[1] = out[2] = 0;
      } else {
        std::memcpy(out, in + at, 3);
      }
    }
    return true;
  }
  uint32_t j = 0;
  for (; j < wordCopies_; ++j) {
    uint32_t pixel;
    std::memcpy(&pixel, in + sources[j], 4);
    std::memcpy(out + size_t{j} * 3, &pixel, 4);
  }
  for (; j < width_; ++j) std::memcpy(out + size_t{j} * 3, in + sources[j], 3);
  return true;
}

}  // namespace bmpscale::engine
