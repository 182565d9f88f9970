// SPDX-License-Identifier: MIT
#include "resample/resampling.h"

#include <algorithm>
#include <new>

#include <bmpscale/kernels.h>

#include "resample/engine.h"
#include "resample/float_environment.h"
#include "resample/working_set.h"

namespace bmpscale::engine {

Resampling::Resampling(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
                       uint32_t destinationHeight, KernelType kernel) noexcept
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      destinationWidth_(destinationWidth),
      destinationHeight_(destinationHeight),
      kernel_(kernel) {}

Resampling::~Resampling() = default;

bool Resampling::Accepted() const noexcept {
  if (sourceWidth_ == 0 || sourceHeight_ == 0 || destinationWidth_ == 0 ||
      destinationHeight_ == 0 || kernel_ == 0)
    return false;
  // Equal sizes are copied, whatever the kernel number.
  const bool equalSizes = sourceWidth_ == destinationWidth_ && sourceHeight_ == destinationHeight_;
  return equalSizes || kernel_ <= kKernelGaussian;
}

int Resampling::RowsPerFetch() const noexcept {
  const Schedule& schedule = engine_->schedule();
  return std::max(schedule.residentFetchRows, schedule.readFetchRows);
}

bool Resampling::Prepare(bool sinkTakesAnyOrder) noexcept {
  if (prepared_ || !Accepted()) return false;
  // The plans compute weights.
  const internal::DefaultFloatEnvironment floatEnvironment(sourceWidth_, sourceHeight_,
                                                           destinationWidth_, destinationHeight_,
                                                           kernel_, sinkTakesAnyOrder);
  // The one place where running out of memory is caught: the engine takes
  // all its working memory here, before any output row is written.
  try {
    // Sized to this processor's caches: the schedule changes with them,
    // the bytes do not.
    engine_ = std::make_unique<RowResampler>(sourceWidth_, sourceHeight_, destinationWidth_,
                                             destinationHeight_, kernel_, BestLoops(),
                                             CurrentWorkingSet());
    if (!engine_->Prepare(sinkTakesAnyOrder, true)) return false;
  } catch (const std::bad_alloc&) {
    engine_.reset();
    return false;
  }
  return prepared_ = true;
}

bool Resampling::Run(RowSource& source, RowSink& sink) noexcept {
  if (!prepared_) return false;
  prepared_ = false;
  const internal::DefaultFloatEnvironment floatEnvironment(
      sourceWidth_, sourceHeight_, destinationWidth_, destinationHeight_, kernel_);
  return engine_->Run(source, sink);
}

}  // namespace bmpscale::engine

namespace bmpscale {

bool ResampleImageInOrder(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                          uint8_t* destination, uint32_t destinationWidth,
                          uint32_t destinationHeight, KernelType kernel, RowOrder order) noexcept {
  if (source == nullptr || destination == nullptr) return false;
  if (order != RowOrder::kBottomFirst && order != RowOrder::kTopFirst) return false;
  engine::Resampling resampling(sourceWidth, sourceHeight, destinationWidth, destinationHeight,
                                kernel);
  // Refuses the zero sizes that would put a top-first buffer's rows before it.
  if (!resampling.Prepare(true)) return false;
  engine::MemoryRowSource in(source, sourceWidth, sourceHeight, order);
  engine::MemoryRowSink out(destination, destinationWidth, destinationHeight, order);
  return resampling.Run(in, out);
}

bool ResampleImage(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                   uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
                   KernelType kernel) noexcept {
  return ResampleImageInOrder(source, sourceWidth, sourceHeight, destination, destinationWidth,
                              destinationHeight, kernel, RowOrder::kBottomFirst);
}

}  // namespace bmpscale
