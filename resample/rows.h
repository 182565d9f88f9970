// SPDX-License-Identifier: MIT
// The two ends of a resampling: source rows come from a RowSource and output
// rows leave through a RowSink, in the order the passes need them. Pointers
// into the caller's buffers for ResampleImage, a file reader and writer for
// the file-to-file job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <bmpscale/resample.h>

namespace bmpscale::engine {

// Where a resampling takes source rows from. Rows are asked for in the order
// the passes consume them, each only when the vertical pass needs it.
// Neither a source nor a sink may throw.
class RowSource {
 public:
  // Makes source rows `rows[0..count)` (ascending, count at most kStripRows)
  // readable at `out[k]`: width × 3 bytes each, valid until the next call.
  // False stops the run.
  virtual bool Fetch(const int64_t* rows, int count, const uint8_t** out) = 0;
  // Rows fetched from now on are read only at bytes [first, end) (the source
  // columns of one band of output columns); a source may leave the other
  // bytes of the rows it hands out unset. Until called, whole rows.
  virtual void UseBytes(size_t first, size_t end) {
    (void)first;
    (void)end;
  }
  // Every row is in memory already, so a fetch of rows far apart costs
  // nothing more than one of a row alone. (A file reader reads ahead only
  // while rows are asked for one after another.)
  virtual bool Resident() const { return false; }

 protected:
  ~RowSource() = default;
};

// Where a resampling leaves output rows.
class RowSink {
 public:
  // Memory for the width × 3 bytes of output row `row`; null stops the run.
  // Rows come in order, 0 first, unless Prepare(sinkTakesAnyOrder) says not.
  virtual uint8_t* Row(uint32_t row) = 0;
  // Row `row` is complete; false stops the run.
  virtual bool Done(uint32_t row) = 0;
  // Output rows [row, row + count) are each a copy of the width × 3 `bytes`
  // (an enlargement's repeated rows); a sink may write them without copying.
  virtual bool Repeat(uint32_t row, uint32_t count, const uint8_t* bytes, size_t rowBytes) {
    for (uint32_t i = row; i < row + count; ++i) {
      uint8_t* out = Row(i);
      if (out == nullptr) return false;
      std::memcpy(out, bytes, rowBytes);
      if (!Done(i)) return false;
    }
    return true;
  }

 protected:
  ~RowSink() = default;
};

// Where the rows of a pixel buffer of `height` rows lie: row r, counted
// from the bottom as the passes count them, at bottom + r × step bytes. A
// buffer kept top row first is walked backwards from its last row; only
// that order needs the height.
template <typename Byte>
struct MemoryRows {
  MemoryRows(Byte* pixels, uint32_t width, uint32_t height, RowOrder order) {
    const auto rowBytes = static_cast<ptrdiff_t>(width) * 3;
    const bool topFirst = order == RowOrder::kTopFirst;
    bottom = topFirst ? pixels + (static_cast<ptrdiff_t>(height) - 1) * rowBytes : pixels;
    step = topFirst ? -rowBytes : rowBytes;
  }
  Byte* Row(int64_t row) const { return bottom + static_cast<ptrdiff_t>(row) * step; }

  Byte* bottom;
  ptrdiff_t step;
};

// Source rows in a pixel buffer, bottom row first unless told otherwise.
class MemoryRowSource final : public RowSource {
 public:
  MemoryRowSource(const uint8_t* pixels, uint32_t width, uint32_t height = 0,
                  RowOrder order = RowOrder::kBottomFirst)
      : rows_(pixels, width, height, order) {}
  bool Fetch(const int64_t* rows, int count, const uint8_t** out) override {
    for (int k = 0; k < count; ++k) out[k] = rows_.Row(rows[k]);
    return true;
  }
  bool Resident() const override { return true; }

 private:
  MemoryRows<const uint8_t> rows_;
};

// Output rows into a pixel buffer of the whole image, bottom row first
// unless told otherwise.
class MemoryRowSink final : public RowSink {
 public:
  MemoryRowSink(uint8_t* pixels, uint32_t width, uint32_t height = 0,
                RowOrder order = RowOrder::kBottomFirst)
      : rows_(pixels, width, height, order) {}
  uint8_t* Row(uint32_t row) override { return rows_.Row(row); }
  bool Done(uint32_t) override { return true; }

 private:
  MemoryRows<uint8_t> rows_;
};

}  // namespace bmpscale::engine
