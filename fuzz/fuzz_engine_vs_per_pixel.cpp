// SPDX-License-Identifier: MIT
// The planned engine against the per-pixel resampler (one SamplePixel call
// per output pixel and pass), which defines the output bytes, with buffers
// kept bottom row first and top row first. Any byte that differs, or a
// different result, is a crash.
//
// Input: 8 header bytes, then pixel data (repeated to fill the source):
//   [0] flags: bit 0 selects a wide source (up to 4096 columns, at most 2
//       rows) so the engine's chunking of long windows is reached; bits 1
//       and 2 pick the ring budget of the run through a row source and an
//       in-order row sink, small budgets forcing column bands; bit 3 takes
//       away the running sums' budget; bit 4 transposes a few columns at a
//       time, as a small cache would, so most windows span chunks;
//   [1] kernel number, 0..255;
//   [2], [3] source width (low byte only unless wide), modulo the limit + 1;
//   [4] source height, [5] destination width, [6] destination height,
//       each modulo 65 (so 0..64);
//   [7] fill byte of the destination before the call, to see that a refused
//       call leaves it untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <bmpscale/kernels.h>
#include <bmpscale/resample.h>

#include "resample/engine.h"
#include "resample/pass_loops.h"
#include "tests/checked_rows.h"
#include "tests/support/reference.h"

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr uint32_t kMaxSmall = 64;
constexpr uint32_t kMaxWideColumns = 4096;
constexpr uint32_t kMaxWideRows = 2;

const uint8_t* DataOrNull(const std::vector<uint8_t>& buffer) {
  return buffer.empty() ? nullptr : buffer.data();
}

// The rows of a width × height buffer in the other order.
std::vector<uint8_t> TurnedOver(const std::vector<uint8_t>& pixels, uint32_t width,
                                uint32_t height) {
  std::vector<uint8_t> turned(pixels.size());
  const size_t rowBytes = size_t{width} * 3;
  for (uint32_t y = 0; y < height; ++y) {
    std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(y * rowBytes), rowBytes,
                turned.begin() + static_cast<ptrdiff_t>((height - 1 - y) * rowBytes));
  }
  return turned;
}

constexpr uint64_t kRingBudgets[4] = {bmpscale::engine::kThresholds.ringBytes, 4096, 256, 1};
// Running sums within their budget, or none: bands of columns.
constexpr uint64_t kSumsBudgets[2] = {bmpscale::engine::kThresholds.sumsBytes, 0};
constexpr uint32_t kChunkColumns[2] = {bmpscale::engine::kThresholds.chunkColumns, 3};
// The rows' plan in segments of its full size, or of a few taps, as tall
// windows make them.
constexpr size_t kRowPlanTaps[4] = {bmpscale::engine::kThresholds.rowPlanTaps, 1, 5, 64};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return -1;
  const bool wide = (data[0] & 1) != 0;
  const bmpscale::KernelType kernel = data[1];
  const uint32_t sourceWidth =
      wide ? (uint32_t{data[2]} | uint32_t{data[3]} << 8) % (kMaxWideColumns + 1)
           : data[2] % (kMaxSmall + 1);
  const uint32_t sourceHeight = data[4] % ((wide ? kMaxWideRows : kMaxSmall) + 1);
  const uint32_t destinationWidth = data[5] % (kMaxSmall + 1);
  const uint32_t destinationHeight = data[6] % (kMaxSmall + 1);
  const uint8_t fill = data[7];

  // Exact sizes, so AddressSanitizer sees any access past either buffer.
  std::vector<uint8_t> source(size_t{sourceWidth} * 3 * sourceHeight);
  const uint8_t* pixels = data + kHeaderBytes;
  const size_t pixelBytes = size - kHeaderBytes;
  for (size_t i = 0; i < source.size(); ++i)
    source[i] = pixelBytes == 0 ? 0 : pixels[i % pixelBytes];
  const size_t destinationBytes = size_t{destinationWidth} * 3 * destinationHeight;

  // The reference: ResampleImage's documented refusals and equal-size copy,
  // then the per-pixel passes for everything else.
  const bool refused = source.empty() || destinationBytes == 0 || kernel == 0 ||
                       (kernel > bmpscale::kKernelGaussian &&
                        (sourceWidth != destinationWidth || sourceHeight != destinationHeight));
  const bool copies = sourceWidth == destinationWidth && sourceHeight == destinationHeight;
  std::vector<uint8_t> expected(destinationBytes, fill);
  bool expectedOk = false;
  if (!refused && copies) {
    expected = source;
    expectedOk = true;
  } else if (!refused) {
    expectedOk =
        bmpscale::ResampleImagePerPixel(source.data(), sourceWidth, sourceHeight, expected.data(),
                                        destinationWidth, destinationHeight, kernel);
  }

  std::vector<uint8_t> actual(destinationBytes, fill);
  const bool actualOk = bmpscale::ResampleImage(DataOrNull(source), sourceWidth, sourceHeight,
                                                actual.empty() ? nullptr : actual.data(),
                                                destinationWidth, destinationHeight, kernel);
  if (actualOk != expectedOk || actual != expected) __builtin_trap();

  // The same picture with both buffers kept top row first, walked from
  // their last rows.
  const std::vector<uint8_t> topFirstSource = TurnedOver(source, sourceWidth, sourceHeight);
  std::vector<uint8_t> topFirst(destinationBytes, fill);
  const bool topFirstOk =
      bmpscale::ResampleImageInOrder(DataOrNull(topFirstSource), sourceWidth, sourceHeight,
                                     topFirst.empty() ? nullptr : topFirst.data(), destinationWidth,
                                     destinationHeight, kernel, bmpscale::RowOrder::kTopFirst);
  if (topFirstOk != expectedOk) __builtin_trap();
  if (topFirstOk ? TurnedOver(topFirst, destinationWidth, destinationHeight) != expected
                 : topFirst != expected)
    __builtin_trap();

  // Every instruction set's loops, where the engine's preconditions hold:
  // sizes that differ, a kernel that exists.
  const bool engineApplies = !refused && !copies;
  if (!engineApplies) return 0;
  for (bmpscale::engine::InstructionSet set : bmpscale::engine::kInstructionSets) {
    const bmpscale::engine::PassLoops* loops = bmpscale::engine::LoopsFor(set);
    if (loops == nullptr) continue;
    // ResampleImage above already ran the loops it picks for this processor.
    if (loops != &bmpscale::engine::BestLoops()) {
      std::vector<uint8_t> out(destinationBytes, fill);
      if (!bmpscale::engine::Resample(source.data(), sourceWidth, sourceHeight, out.data(),
                                      destinationWidth, destinationHeight, kernel, *loops))
        __builtin_trap();
      if (out != expected) __builtin_trap();
    }

    // The same plans fed row by row into a sink that takes rows in order only.
    const bmpscale::engine::WorkingSet budgets = {
        kRingBudgets[(data[0] >> 1) & 3], kSumsBudgets[(data[0] >> 3) & 1],
        bmpscale::engine::kThresholds.blockBytes, kChunkColumns[(data[0] >> 4) & 1],
        kRowPlanTaps[(data[0] >> 5) & 3]};
    bmpscale::engine::RowResampler resampler(sourceWidth, sourceHeight, destinationWidth,
                                             destinationHeight, kernel, *loops, budgets);
    if (!resampler.Prepare(false)) __builtin_trap();
    bmpscale::testing_rows::CheckedRowSource rows(source, sourceWidth, sourceHeight);
    std::vector<uint8_t> streamed(destinationBytes, fill);
    bmpscale::testing_rows::InOrderRowSink sink(streamed, destinationWidth, 0xA7);
    if (!resampler.Run(rows, sink) || sink.rows() != destinationHeight || streamed != expected)
      __builtin_trap();
    // Every source row is read once, but where the columns run in bands.
    if (resampler.schedule().route != bmpscale::engine::Schedule::Route::kBands &&
        rows.mostFetches() > 1)
      __builtin_trap();
  }
  return 0;
}
