// SPDX-License-Identifier: MIT
#include "resample/resampling.h"

#include <algorithm>
#include <new>

#include <bmpscale/kernels.h>

#include "resample/engine.h"
#include "resample/float_environment.h"
#include "resample/working_set.h"

namespace bmpscale::engine {
namespace {

// A run's two ends with the caller's cancellation test before each fetch of
// source rows and each output row: no route of the engine goes long
// without one or the other.
class CancellableSource final : public RowSource {
 public:
  CancellableSource(RowSource& inner, const Cancellation& cancel)
      : inner_(inner), cancel_(cancel) {}
  bool Fetch(const int64_t* rows, int count, const uint8_t** out) override {
    return !cancel_.stop(cancel_.context) && inner_.Fetch(rows, count, out);
  }
  void UseBytes(size_t first, size_t end) override { inner_.UseBytes(first, end); }
  bool Resident() const override { return inner_.Resident(); }

 private:
  RowSource& inner_;
  const Cancellation& cancel_;
};

class CancellableSink final : public RowSink {
 public:
  CancellableSink(RowSink& inner, const Cancellation& cancel) : inner_(inner), cancel_(cancel) {}
  uint8_t* Row(uint32_t row) override {
    return cancel_.stop(cancel_.context) ? nullptr : inner_.Row(row);
  }
  bool Done(uint32_t row) override { return inner_.Done(row); }
  // An enlargement's repeated rows may be millions: asked between pieces.
  bool Repeat(uint32_t row, uint32_t count, const uint8_t* bytes, size_t rowBytes) override {
    constexpr uint32_t kPiece = 256;
    for (uint32_t done = 0; done < count; done += kPiece) {
      if (cancel_.stop(cancel_.context) ||
          !inner_.Repeat(row + done, std::min(kPiece, count - done), bytes, rowBytes)) {
        return false;
      }
    }
    return true;
  }

 private:
  RowSink& inner_;
  const Cancellation& cancel_;
};

}  // namespace

// Wraps the engine in a two-step job: Prepare checks the request and takes the memory, then Run
// moves the rows from source to sink. prepared_ links the two, so Run refuses without a successful
// Prepare. Equal sizes never create an engine and go through CopyRows instead. ResampleImage at
// the end drives the same steps over pixel buffers.
Resampling::Resampling(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationWidth,
                       uint32_t destinationHeight, KernelType kernel) noexcept
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      destinationWidth_(destinationWidth),
      destinationHeight_(destinationHeight),
      kernel_(kernel) {}

// Defined here because the header only forward-declares RowResampler, and unique_ptr needs the
// complete type to delete it.
Resampling::~Resampling() = default;

bool Resampling::Accepted() const noexcept {
  if (sourceWidth_ == 0 || sourceHeight_ == 0 || destinationWidth_ == 0 ||
      destinationHeight_ == 0 || kernel_ == 0)
    return false;
  // Equal sizes are copied, whatever the kernel number.
  const bool equalSizes = sourceWidth_ == destinationWidth_ && sourceHeight_ == destinationHeight_;
  return equalSizes || IsKernel(kernel_);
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

bool Resampling::Run(RowSource& source, RowSink& sink, const Cancellation& cancel) noexcept {
  if (!prepared_) return false;
  if (cancel.stop != nullptr) {
    CancellableSource checkedSource(source, cancel);
    CancellableSink checkedSink(sink, cancel);
    return Run(checkedSource, checkedSink);
  }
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
  return ResampleImageInOrder(source, sourceWidth, sourceHeight, destination, destinationWidth,
                              destinationHeight, kernel, order, Cancellation{});
}

bool ResampleImageInOrder(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                          uint8_t* destination, uint32_t destinationWidth,
                          uint32_t destinationHeight, KernelType kernel, RowOrder order,
                          const Cancellation& cancel) noexcept {
  if (source == nullptr || destination == nullptr) return false;
  if (order != RowOrder::kBottomFirst && order != RowOrder::kTopFirst) return false;
  engine::Resampling resampling(sourceWidth, sourceHeight, destinationWidth, destinationHeight,
                                kernel);
  // Refuses the zero sizes that would put a top-first buffer's rows before it.
  if (!resampling.Prepare(true)) return false;
  engine::MemoryRowSource in(source, sourceWidth, sourceHeight, order);
  engine::MemoryRowSink out(destination, destinationWidth, destinationHeight, order);
  return resampling.Run(in, out, cancel);
}

bool ResampleImage(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
                   uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
                   KernelType kernel) noexcept {
  return ResampleImageInOrder(source, sourceWidth, sourceHeight, destination, destinationWidth,
                              destinationHeight, kernel, RowOrder::kBottomFirst);
}

}  // namespace bmpscale
