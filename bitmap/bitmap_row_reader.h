// SPDX-License-Identifier: MIT
// Rows of a bitmap file read by position, in the order a consumer asks for
// them, instead of the whole image at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "bitmap/bitmap_layout.h"
#include "bitmap/file_identity.h"
#include "platform/page_buffer.h"

namespace bmpscale {

class BitmapRowReader {
 public:
  BitmapRowReader() = default;
  BitmapRowReader(const BitmapRowReader&) = delete;
  BitmapRowReader& operator=(const BitmapRowReader&) = delete;
  ~BitmapRowReader();

  // Opens `path` and checks its headers as LoadBitmapImage does, in the same
  // order and with the same messages: a file too short for the rows its
  // header claims is refused here. The path must name a regular file (the
  // caller decides that; other files are read whole by the loader).
  bool Open(const std::string& path, std::string* error);
  const bitmap_format::BitmapLayout& layout() const { return layout_; }
  // The open file, for telling whether a destination is this very file.
  FileIdentity identity() const { return FileIdentity::Of(opened_); }

  // True when the file still has the size and the modification time it had
  // when it was opened (or was never opened), and its change time too
  // unless its link count or mode moved with it: rows read before and after
  // a rewrite would not make one picture.
  bool Unchanged() const;

  // Takes the memory for reads of up to `maxRows` rows at a time. False when
  // it cannot be had.
  bool Reserve(int maxRows);

  // Makes picture rows `rows[0..count)` (row 0 the bottom one, ascending,
  // count at most the reserved number) readable at `out[k]`: width × 3 bytes
  // each, in the file's blue, green, red order, valid until the next call.
  // False, with the loader's abrupt-read message, when the file no longer
  // holds them.
  bool Read(const int64_t* rows, int count, const uint8_t** out, std::string* error);

  // Reads from now on only bytes [first, end) of each row; the others of the
  // rows handed out are left unset. Narrow ranges are read row by row, the
  // rest of each row skipped.
  void ReadOnlyBytes(uint64_t first, uint64_t end);

  // Rows the buffer holds, from Reserve() on: the most read ahead at once.
  uint64_t bufferRows() const { return bufferRows_; }

 private:
  uint64_t ReadFile(uint8_t* data, uint64_t count, uint64_t offset);
  // Makes the buffer hold stored rows [firstStored, firstStored + count),
  // reading only those it does not hold yet.
  bool Fill(uint64_t firstStored, uint64_t count, std::string* error);
  // Stored rows far apart, each read on its own unless the buffer holds it.
  bool ReadApart(const uint64_t* stored, int count, const uint8_t** out, std::string* error);
  bool ReadRanges(const int64_t* rows, int count, const uint8_t** out, std::string* error);

  int fd_ = -1;
  struct stat opened_ {};
  bitmap_format::BitmapLayout layout_;
  PageBuffer buffer_;  // the row buffer: bufferRows_ padded rows
  uint64_t bufferRows_ = 0;
  // The buffer holds the consecutive stored rows [windowFirst_, windowFirst_ +
  // windowCount_), or unrelated rows when windowCount_ is 0.
  uint64_t windowFirst_ = 0;
  uint64_t windowCount_ = 0;
  int64_t lastRow_ = -1;  // the last picture row asked for
  bool narrow_ = false;   // reading only bytes [rangeFirst_, rangeEnd_) of rows
  uint64_t rangeFirst_ = 0;
  uint64_t rangeEnd_ = 0;
};

}  // namespace bmpscale
