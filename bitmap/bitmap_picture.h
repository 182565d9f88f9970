// SPDX-License-Identifier: MIT
// A bitmap file to and from a picture in the caller's memory, of any layout:
// the binding's way to read into, and save from, an array where it lies,
// with no copy of the whole image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <bmpscale/bitmap_file.h>
#include <bmpscale/resample.h>

namespace bmpscale {

// Where the bytes of a picture lie: channel c of pixel x of row y, the rows
// counted from the bottom of the picture as the file stores them, at
// bottom + y × row + x × pixel + c × channel bytes, each stride of any sign
// (a picture kept top row first has a negative row stride). The channels
// are in the given PixelOrder.
struct PictureStrides {
  ptrdiff_t row = 0;
  ptrdiff_t pixel = 3;
  ptrdiff_t channel = 1;
};

// SaveBitmapImage for such a picture: each row is converted into the
// writer's buffer as it goes out, never the whole image. `cancel` is asked
// between batches of rows and before the file is put in place; a save it
// stops fails with "Cancelled.", the destination as it was.
bool SaveBitmapPicture(const std::string& path, PixelOrder order, const uint8_t* bottom,
                       const PictureStrides& strides, uint32_t width, uint32_t height,
                       const Cancellation& cancel, std::string* error) noexcept;

// Memory for a picture of width × height pixels, packed (width × 3 bytes a
// row, rows one after another): asked for once the headers are read. Null
// fails the load for want of memory. Called with a height of 0 for a file
// without rows.
struct PicturePlace {
  uint8_t* (*take)(void* context, uint32_t width, uint32_t height) noexcept = nullptr;
  void* context = nullptr;
};

// LoadBitmapImage into the memory `place` gives, rows in `rows` order, with
// its messages. A regular file's rows are read straight into that memory;
// other files go through LoadBitmapImage. `cancel` is asked between batches
// of rows; a load it stops fails with "Cancelled.". When false, the memory,
// if taken, is still the caller's to release.
bool LoadBitmapPicture(const std::string& path, PixelOrder order, RowOrder rows,
                       const PicturePlace& place, uint32_t* width, uint32_t* height,
                       const Cancellation& cancel, std::string* error) noexcept;

}  // namespace bmpscale
