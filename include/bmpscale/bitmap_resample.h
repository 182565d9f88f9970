// SPDX-License-Identifier: MIT
// Rescaling one bitmap file into another, row by row: the source is read by
// position as the resampling consumes its rows (rows it never uses are not
// read), and output rows go to the destination as soon as they are complete.
// Memory stays a few rows of either image, whatever their sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <bmpscale/export.h>
#include <bmpscale/resample.h>

namespace bmpscale {

// One rescaling in three steps, so that a caller can report between them:
// open the source (its size is then known), prepare (all the working memory
// is taken), run (the destination is written).
//
// The bytes written are those that LoadBitmapImage, ResampleImage and
// SaveBitmapImage would give together. The destination is replaced only once
// complete, as SaveBitmapImage does; any failure leaves it as it was.
class BMPSCALE_EXPORT BitmapResampleJob {
 public:
  enum class Outcome {
    kSaved,         // the destination is in place
    kNotResampled,  // ResampleImage would refuse: kernel 0, a kernel above 14
                    // with sizes that differ, an empty source; nothing written
    kFailed,        // a file could not be read or written: see the error text
  };

  BitmapResampleJob() noexcept;
  ~BitmapResampleJob();
  BitmapResampleJob(const BitmapResampleJob&) = delete;
  BitmapResampleJob& operator=(const BitmapResampleJob&) = delete;

  // Opens the source and checks its headers, with LoadBitmapImage's messages
  // in its order. A regular file stays open and is read during Run; a source
  // that cannot be read by position (a pipe, a device) is read whole here.
  // False with the message in `error` (when given).
  bool OpenSource(const std::string& path, std::string* error) noexcept;
  uint32_t sourceWidth() const noexcept;
  uint32_t sourceHeight() const noexcept;

  // Sets the destination size and kernel and takes every plan and buffer the
  // run needs. False only when that memory cannot be had. Call after
  // OpenSource succeeded.
  bool Prepare(uint32_t width, uint32_t height, KernelType kernel) noexcept;

  // Writes the destination, with SaveBitmapImage's messages for the
  // destination; a source that fails to read from here on gives
  // "Abrupt error reading file.\n". Runs once.
  Outcome Run(const std::string& destinationPath, std::string* error) noexcept;
  // The same, asking `cancel` between strips of rows and once more before
  // the destination is put in place. A run it stops is kFailed with
  // "Cancelled.", the destination as it was.
  Outcome Run(const std::string& destinationPath, std::string* error,
              const Cancellation& cancel) noexcept;

 private:
  struct BMPSCALE_NO_EXPORT State;  // private: not exported from the shared library
  std::unique_ptr<State> state_;
};

// The three steps at once. On failure returns false and, when `error` is
// given, replaces its content with the reason: the messages of
// LoadBitmapImage for the source, of SaveBitmapImage for the destination,
// "Invalid inputs to ResampleBitmapFile." for empty paths or what
// ResampleImage refuses, and "Not enough memory to resample the bitmap.\n".
BMPSCALE_EXPORT bool ResampleBitmapFile(const std::string& sourcePath,
                                        const std::string& destinationPath, uint32_t width,
                                        uint32_t height, KernelType kernel,
                                        std::string* error) noexcept;
// The same, with the job's `cancel` (see BitmapResampleJob::Run).
BMPSCALE_EXPORT bool ResampleBitmapFile(const std::string& sourcePath,
                                        const std::string& destinationPath, uint32_t width,
                                        uint32_t height, KernelType kernel, std::string* error,
                                        const Cancellation& cancel) noexcept;

}  // namespace bmpscale
