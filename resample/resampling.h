// SPDX-License-Identifier: MIT
// The one way into resampling, for images in memory and files alike. Every
// rule of what is resampled and how lives here once: which sizes and kernel
// numbers are accepted, that equal sizes are copied, the default
// floating-point environment, and the boundary past which nothing throws.
// The rest, how the rows are resampled (the copy among them), is the
// engine's schedule (schedule.h).
//
// ResampleImage is this door over rows in memory; the file-to-file job is
// this door over a file reader and writer.
#pragma once

#include <cstdint>
#include <memory>

#include <bmpscale/resample.h>

#include "resample/rows.h"

namespace bmpscale::engine {

class RowResampler;

class Resampling {
 public:
  Resampling(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
             uint32_t destinationHeight, KernelType kernel) noexcept;
  ~Resampling();
  Resampling(const Resampling&) = delete;
  Resampling& operator=(const Resampling&) = delete;

  // False for a size of 0 or kernel number 0, and for sizes that differ with
  // a kernel number beyond the last kernel: what ResampleImage refuses.
  bool Accepted() const noexcept;
  // The most source rows that one RowSource::Fetch asks for, after a
  // successful Prepare.
  int RowsPerFetch() const noexcept;

  // Takes all working memory, for a sink that takes rows in any order or
  // only in order. False when the job is not accepted or the memory cannot
  // be had; the sink is not touched then.
  bool Prepare(bool sinkTakesAnyOrder) noexcept;
  // Once, after a successful Prepare: every output row, into `sink`. False
  // when the source, the sink or `cancel` stopped the run; `cancel` is asked
  // before each fetch of source rows and each output row.
  bool Run(RowSource& source, RowSink& sink, const Cancellation& cancel = {}) noexcept;

 private:
  uint32_t sourceWidth_;
  uint32_t sourceHeight_;
  uint32_t destinationWidth_;
  uint32_t destinationHeight_;
  KernelType kernel_;
  bool prepared_ = false;
  std::unique_ptr<RowResampler> engine_;
};

}  // namespace bmpscale::engine
