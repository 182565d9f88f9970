// SPDX-License-Identifier: MIT
// A row source and a row sink that check how the engine uses them, shared by
// the differential tests and the engine fuzzer. Any misuse makes the call
// fail, so the run returns false.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample/engine.h"
#include "resample/pass_loops.h"

namespace bmpscale::testing_rows {

// Hands out each source row as a copy of its own, exactly a row long, so that
// a read past a row's end shows under AddressSanitizer, and bytes outside
// those the engine said it would read are garbage that spoils the result;
// refuses rows out of order or range and a reversed byte range.
class CheckedRowSource final : public engine::RowSource {
 public:
  CheckedRowSource(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height)
      : pixels_(pixels), rowBytes_(size_t{width} * 3), height_(height) {}
  bool Fetch(const int64_t* rows, int count, const uint8_t** out) override {
    if (reversed_ || count < 1 || count > engine::kStripRows) return false;
    for (int k = 0; k < count; ++k) {
      if (rows[k] < 0 || rows[k] >= height_ || (k > 0 && rows[k] <= rows[k - 1])) return false;
      const auto begin = pixels_.begin() + static_cast<std::ptrdiff_t>(rows[k] * rowBytes_);
      copies_[k].assign(rowBytes_, 0xEE);
      std::copy(begin + static_cast<std::ptrdiff_t>(first_),
                begin + static_cast<std::ptrdiff_t>(std::min(end_, rowBytes_)),
                copies_[k].begin() + static_cast<std::ptrdiff_t>(first_));
      out[k] = copies_[k].data();
      if (fetches_.size() < static_cast<size_t>(height_)) fetches_.assign(height_, 0);
      mostFetches_ = std::max(mostFetches_, ++fetches_[static_cast<size_t>(rows[k])]);
    }
    return true;
  }
  // Its rows are in memory: a fetch may ask for rows far apart.
  bool Resident() const override { return true; }
  // The most times one row was fetched.
  uint32_t mostFetches() const { return mostFetches_; }
  void UseBytes(size_t first, size_t end) override {
    reversed_ = reversed_ || first > end;
    first_ = std::min(first, end);
    end_ = end;
  }

 private:
  const std::vector<uint8_t>& pixels_;
  size_t rowBytes_;
  int64_t height_;
  size_t first_ = 0;
  size_t end_ = SIZE_MAX;
  bool reversed_ = false;
  std::vector<uint8_t> copies_[engine::kStripRows];
  std::vector<uint32_t> fetches_;
  uint32_t mostFetches_ = 0;
};

// Takes whole rows strictly in order, as a file writer does, each in memory
// of its own; refuses the first row out of order.
class InOrderRowSink final : public engine::RowSink {
 public:
  // Fresh rows are filled with `fill`, so that a byte the engine leaves
  // unwritten shows.
  InOrderRowSink(std::vector<uint8_t>& pixels, uint32_t width, uint8_t fill)
      : pixels_(pixels), rowBytes_(size_t{width} * 3), fill_(fill) {}
  uint8_t* Row(uint32_t row) override {
    if (row != next_ || open_) return nullptr;
    open_ = true;
    current_.assign(rowBytes_, fill_);
    return current_.data();
  }
  bool Done(uint32_t row) override {
    if (row != next_ || !open_) return false;
    std::copy(current_.begin(), current_.end(),
              pixels_.begin() + static_cast<std::ptrdiff_t>(row * rowBytes_));
    open_ = false;
    ++next_;
    return true;
  }
  uint32_t rows() const { return next_; }

 private:
  std::vector<uint8_t>& pixels_;
  size_t rowBytes_;
  uint8_t fill_;
  uint32_t next_ = 0;
  bool open_ = false;
  std::vector<uint8_t> current_;
};

}  // namespace bmpscale::testing_rows
