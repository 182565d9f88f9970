// SPDX-License-Identifier: MIT
// The two ends of a resampling: source rows come from a RowSource and output
// rows leave through a RowSink, in the order the passes need them. Pointers
// into the caller's buffers for ResampleImage, a file reader and writer for
// the file-to-file job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
  // Rows are asked for in order, 0 first, unless TakesAnyOrder.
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
  // True when the memory Row gives may be written part by part and rows in
  // any order, as in a buffer of the whole image.
  virtual bool TakesAnyOrder() const { return false; }

 protected:
  ~RowSink() = default;
};

// Source rows in a pixel buffer.
class MemoryRowSource final : public RowSource {
 public:
  MemoryRowSource(const uint8_t* pixels, uint32_t width) : pixels_(pixels), width_(width) {}
  bool Fetch(const int64_t* rows, int count, const uint8_t** out) override {
    for (int k = 0; k < count; ++k) {
      out[k] = pixels_ + static_cast<size_t>(rows[k]) * width_ * 3;
    }
    return true;
  }
  bool Resident() const override { return true; }

 private:
  const uint8_t* pixels_;
  uint32_t width_;
};

// Output rows into a pixel buffer of the whole image.
class MemoryRowSink final : public RowSink {
 public:
  MemoryRowSink(uint8_t* pixels, uint32_t width) : pixels_(pixels), width_(width) {}
  uint8_t* Row(uint32_t row) override { return pixels_ + static_cast<size_t>(row) * width_ * 3; }
  bool Done(uint32_t) override { return true; }
  bool TakesAnyOrder() const override { return true; }

 private:
  uint8_t* pixels_;
  uint32_t width_;
};

}  // namespace bmpscale::engine
