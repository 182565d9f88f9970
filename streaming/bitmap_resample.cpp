// SPDX-License-Identifier: MIT
// File-to-file rescaling: the resampling's front door over two adapters,
// the bitmap row reader feeding it source rows and the row writer taking its
// output rows. Only what is about files is decided here.
#include <bmpscale/bitmap_resample.h>

#include <bmpscale/bitmap_file.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "bitmap/bitmap_layout.h"
#include "bitmap/bitmap_row_reader.h"
#include "bitmap/bitmap_row_writer.h"
#include "resample/resampling.h"
#include "resample/rows.h"

namespace bmpscale {
namespace {

using bitmap_format::Fail;

constexpr char kInvalidInputs[] = "Invalid inputs to ResampleBitmapFile.";
constexpr char kNoMemory[] = "Not enough memory to resample the bitmap.\n";

class ReaderRowSource final : public engine::RowSource {
 public:
  explicit ReaderRowSource(BitmapRowReader& reader) : reader_(reader) {}
  bool Fetch(const int64_t* rows, int count, const uint8_t** out) override {
    return reader_.Read(rows, count, out, &message_);
  }
  void UseBytes(size_t first, size_t end) override { reader_.ReadOnlyBytes(first, end); }
  const std::string& message() const { return message_; }

 private:
  BitmapRowReader& reader_;
  std::string message_;
};

class WriterRowSink final : public engine::RowSink {
 public:
  explicit WriterRowSink(BitmapRowWriter& writer) : writer_(writer) {}
  uint8_t* Row(uint32_t) override { return writer_.NextRow(&message_); }
  bool Done(uint32_t) override {
    writer_.FinishRow();
    return true;
  }
  bool Repeat(uint32_t, uint32_t count, const uint8_t* bytes, size_t) override {
    return writer_.WriteRepeatedRow(bytes, count, &message_);
  }
  const std::string& message() const { return message_; }

 private:
  BitmapRowWriter& writer_;
  std::string message_;
};

}  // namespace

struct BitmapResampleJob::State {
  // Taken with malloc: where memory is so short that not even an exception
  // can be made, a failed allocation must still come back as null.
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    return std::malloc(bytes);
  }
  static void operator delete(void* state) noexcept { std::free(state); }

  // The source: read by position while streaming, else whole in `pixels`.
  bool streaming = false;
  BitmapRowReader reader;
  std::vector<uint8_t> pixels;  // file order, when not streaming
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;

  bool prepared = false;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<engine::Resampling> resampling;  // from Prepare on
  BitmapRowWriter writer;
  bool ran = false;

  bool LoadWhole(const std::string& path, std::string* error) {
    streaming = false;
    return LoadBitmapImage(path, PixelOrder::kFileOrder, &pixels, &sourceWidth, &sourceHeight,
                           error);
  }

  BitmapResampleJob::Outcome RunRows(std::string* error, const Cancellation& cancel);
};

// The state is made in OpenSource, where running out of memory can be
// reported: nothing here throws.
BitmapResampleJob::BitmapResampleJob() noexcept = default;
BitmapResampleJob::~BitmapResampleJob() = default;

uint32_t BitmapResampleJob::sourceWidth() const noexcept {
  return state_ == nullptr ? 0 : state_->sourceWidth;
}
uint32_t BitmapResampleJob::sourceHeight() const noexcept {
  return state_ == nullptr ? 0 : state_->sourceHeight;
}

bool BitmapResampleJob::OpenSource(const std::string& path, std::string* error) noexcept {
  if (state_ != nullptr) return Fail(error, bitmap_format::kReadInvalidInputs);
  state_.reset(new (std::nothrow) State);
  if (state_ == nullptr) return Fail(error, bitmap_format::kReadNoMemory);
  State& s = *state_;
  struct stat info {};
  // Only a regular file can be read by position; anything else, and a path
  // that names nothing, goes to the loader with its own messages.
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return s.LoadWhole(path, error);
  }
  const bool ok = s.reader.Open(path, error);
  s.sourceWidth = s.reader.layout().width;
  s.sourceHeight = s.reader.layout().height;
  if (!ok) return false;
  s.streaming = true;
  return true;
}

bool BitmapResampleJob::Prepare(uint32_t width, uint32_t height, KernelType kernel) noexcept {
  if (state_ == nullptr || state_->prepared) return false;
  State& s = *state_;
  s.prepared = true;
  s.width = width;
  s.height = height;
  s.resampling.emplace(s.sourceWidth, s.sourceHeight, width, height, kernel);
  // Run refuses these; they need no memory.
  if (!s.resampling->Accepted()) return true;
  if (!s.writer.Reserve(width) || !s.resampling->Prepare(false)) return false;
  return !s.streaming || s.reader.Reserve(s.resampling->RowsPerFetch());
}

BitmapResampleJob::Outcome BitmapResampleJob::Run(const std::string& destinationPath,
                                                  std::string* error) noexcept {
  return Run(destinationPath, error, Cancellation{});
}

BitmapResampleJob::Outcome BitmapResampleJob::Run(const std::string& destinationPath,
                                                  std::string* error,
                                                  const Cancellation& cancel) noexcept {
  if (state_ == nullptr || !state_->prepared || state_->ran) {
    Fail(error, kInvalidInputs);
    return Outcome::kFailed;
  }
  State& s = *state_;
  s.ran = true;
  if (!s.resampling->Accepted()) return Outcome::kNotResampled;
  bool opened = false;
  try {
    // A source still to be read by position must survive a destination
    // that turns out to be the same file.
    const FileIdentity source = s.streaming ? s.reader.identity() : FileIdentity{};
    opened = s.writer.Open(destinationPath, s.width, s.height, error, source);
  } catch (const std::bad_alloc&) {
    Fail(error, bitmap_format::kWriteNoMemory);
  }
  if (!opened) return Outcome::kFailed;
  Outcome outcome = s.RunRows(error, cancel);
  // Rows read before and after a rewrite of the source are no one picture:
  // as an archiver would, refuse a source that changed while it was read.
  if (outcome == Outcome::kSaved && !s.reader.Unchanged()) {
    Fail(error, bitmap_format::kAbruptRead);
    outcome = Outcome::kFailed;
  }
  // The last moment a stop leaves the destination as it was.
  if (outcome == Outcome::kSaved && cancel.stop != nullptr && cancel.stop(cancel.context)) {
    Fail(error, bitmap_format::kCancelled);
    outcome = Outcome::kFailed;
  }
  if (outcome != Outcome::kSaved) {
    s.writer.Abandon();
    return outcome;
  }
  return s.writer.Commit(error) ? Outcome::kSaved : Outcome::kFailed;
}

BitmapResampleJob::Outcome BitmapResampleJob::State::RunRows(std::string* error,
                                                             const Cancellation& cancel) {
  WriterRowSink sink(writer);
  ReaderRowSource fromFile(reader);
  engine::MemoryRowSource fromMemory(pixels.data(), sourceWidth);
  engine::RowSource* source = &fromMemory;
  if (streaming) source = &fromFile;
  if (resampling->Run(*source, sink, cancel)) return Outcome::kSaved;
  const char* message = bitmap_format::kCancelled;
  if (!fromFile.message().empty()) {
    message = fromFile.message().c_str();
  } else if (!sink.message().empty()) {
    message = sink.message().c_str();
  }
  Fail(error, message);
  return Outcome::kFailed;
}

bool ResampleBitmapFile(const std::string& sourcePath, const std::string& destinationPath,
                        uint32_t width, uint32_t height, KernelType kernel,
                        std::string* error) noexcept {
  return ResampleBitmapFile(sourcePath, destinationPath, width, height, kernel, error,
                            Cancellation{});
}

bool ResampleBitmapFile(const std::string& sourcePath, const std::string& destinationPath,
                        uint32_t width, uint32_t height, KernelType kernel, std::string* error,
                        const Cancellation& cancel) noexcept {
  if (sourcePath.empty() || destinationPath.empty()) return Fail(error, kInvalidInputs);
  BitmapResampleJob job;
  if (!job.OpenSource(sourcePath, error)) return false;
  if (!job.Prepare(width, height, kernel)) return Fail(error, kNoMemory);
  switch (job.Run(destinationPath, error, cancel)) {
    case BitmapResampleJob::Outcome::kSaved:
      return true;
    case BitmapResampleJob::Outcome::kNotResampled:
      return Fail(error, kInvalidInputs);
    case BitmapResampleJob::Outcome::kFailed:
      break;
  }
  return false;
}

}  // namespace bmpscale
