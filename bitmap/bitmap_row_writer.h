// SPDX-License-Identifier: MIT
// A bitmap file written row by row, in file order, through one bounded
// buffer into a careful output file: the one writer of the format, behind
// SaveBitmapImage and the file-to-file rescaling alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bitmap/output_file.h"
#include "platform/page_buffer.h"

namespace bmpscale {

class BitmapRowWriter {
 public:
  // Takes the buffer for rows of `width` pixels. False when memory cannot be
  // had.
  bool Reserve(uint32_t width);

  // Why a width × height image cannot be saved at `path`, checked before
  // any memory is taken or any file opened: the saver's invalid-input or
  // too-large message, or null when it can be.
  static const char* Refusal(const std::string& path, uint32_t width, uint32_t height);

  // Checks the size as SaveBitmapImage does, opens the destination (through
  // a temporary file where it can be replaced) and queues both headers.
  // `source` is the file the rows are computed from, which must not be
  // given up while they are. False with the saver's message.
  bool Open(const std::string& path, uint32_t width, uint32_t height, std::string* error,
            FileIdentity source = {});

  // Memory for the width × 3 pixel bytes of the next row, in the file's
  // blue, green, red order; null, with the saver's abrupt-write message,
  // when buffered rows could not be written.
  uint8_t* NextRow(std::string* error);
  // The row NextRow gave is complete.
  void FinishRow();
  // The next `count` rows, each the width × 3 bytes at `row`, written from
  // there without a copy. False, with the abrupt-write message, on failure.
  bool WriteRepeatedRow(const uint8_t* row, uint32_t count, std::string* error);
  // The next `count` rows, stored one after another at `rows` without pad
  // bytes, in the file's order; written from there without a copy where
  // they are many. False, with the abrupt-write message, on failure.
  bool WriteRows(const uint8_t* rows, uint32_t count, std::string* error);

  // Writes what is buffered and puts the file in place once every row has
  // come. A writer dropped without committing leaves the destination as it
  // was and removes its temporary file.
  bool Commit(std::string* error);
  // Gives up: the destination stays as it was, the temporary file goes.
  void Abandon() { file_.reset(); }

 private:
  bool WriteRun(const uint8_t* first, uint64_t stride, uint32_t count, std::string* error);
  bool Flush(std::string* error);

  PageBuffer buffer_;
  uint64_t capacity_ = 0;
  uint64_t used_ = 0;
  uint32_t width_ = 0;
  uint32_t rowsLeft_ = 0;
  std::optional<OutputFile> file_;
};

}  // namespace bmpscale
