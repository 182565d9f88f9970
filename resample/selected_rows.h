// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample/pass_loops.h"
#include "resample/plan.h"
#include "resample/rows.h"

namespace bmpscale::engine {

// The source rows that intermediate rows take, as the horizontal pass of
// the per-pixel reference selects them: row r itself below kExactLines.
// Beyond, several intermediate rows may take one source row, which is then
// fetched once, and a row off the source is black.
class SelectedRows final : public RowSource {
 public:
  void Prepare(KernelType kernel, uint32_t sourceWidth, uint32_t sourceHeight) {
    kernel_ = kernel;
    sourceHeight_ = sourceHeight;
    // With 4 bytes of slack, as rows are read 4 bytes per pixel.
    if (sourceHeight > kExactLines) blackRow_.assign(size_t{sourceWidth} * 3 + 4, 0);
  }
  void Use(RowSource& source) { source_ = &source; }

  bool Fetch(const int64_t* rows, int count, const uint8_t** out) override {
    if (sourceHeight_ <= kExactLines) return source_->Fetch(rows, count, out);
    int64_t wanted[kStripRows];
    int place[kStripRows];
    int distinct = 0;
    for (int k = 0; k < count; ++k) {
      const int64_t row = FixedLine(kernel_, static_cast<uint32_t>(rows[k]), sourceHeight_);
      if (row >= 0 && (distinct == 0 || wanted[distinct - 1] != row)) wanted[distinct++] = row;
      place[k] = row < 0 ? -1 : distinct - 1;
    }
    const uint8_t* fetched[kStripRows];
    if (distinct > 0 && !source_->Fetch(wanted, distinct, fetched)) return false;
    for (int k = 0; k < count; ++k) out[k] = place[k] < 0 ? blackRow_.data() : fetched[place[k]];
    return true;
  }
  void UseBytes(size_t first, size_t end) override { source_->UseBytes(first, end); }
  bool Resident() const override { return source_->Resident(); }

 private:
  RowSource* source_ = nullptr;
  KernelType kernel_ = 0;
  uint32_t sourceHeight_ = 0;
  std::vector<uint8_t> blackRow_;
};

}  // namespace bmpscale::engine
