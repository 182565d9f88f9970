// SPDX-License-Identifier: MIT
// The byte shuffles of the gather runner: output pixels copied a block at a
// time, each block one shuffle of a slice of its source row, with masks
// planned once (gather.cpp).
#pragma once

#include "resample/pass_loops_vectors.h"

namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE {
namespace {

// A 32-byte mask of slice indices becomes the two of Shuffle32: the bytes
// read from an output byte's own half of the slice, then those read from
// the other half, 0x80 wherever the other one reads.
void EncodeHalves(uint8_t* masks, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    uint8_t* mask = masks + k * 64;
    for (int b = 0; b < 32; ++b) {
      const uint8_t index = mask[b];
      const bool own = (index & 16) == (b & 16);
      mask[32 + b] = index & 0x80 ? 0x80 : own ? 0x80 : index & 15;
      mask[b] = index & 0x80 ? 0x80 : own ? index & 15 : 0x80;
    }
  }
}

void GatherHalves(const uint8_t* in, const uint8_t* ahead, const ShuffleBlock* blocks,
                  const uint8_t* masks, size_t count, uint8_t* out) {
  for (size_t k = 0; k < count; ++k) {
    const ShuffleBlock& block = blocks[k];
    __builtin_prefetch(ahead + block.start);
    Shuffle32(in + block.start, masks + block.mask, out + block.output);
  }
}

// The wide shuffle reads its indices as they are planned.
void EncodeWide(uint8_t*, size_t) {}

BMPSCALE_WIDE_SHUFFLE void GatherWide(const uint8_t* in, const uint8_t* ahead,
                                      const ShuffleBlock* blocks, const uint8_t* masks,
                                      size_t count, uint8_t* out) {
  for (size_t k = 0; k < count; ++k) {
    const ShuffleBlock& block = blocks[k];
    __builtin_prefetch(ahead + block.start);
    __builtin_prefetch(ahead + block.start + 64);
    Shuffle128(in + block.start, masks + block.mask, out + block.output);
  }
}

// The shuffles of this set, and, where it has them (kWideShuffle), those
// for a processor with VBMI too.
constexpr ShuffleLoops kShuffle = {kShuffleSlice, 32, 64, &EncodeHalves, &GatherHalves};
constexpr ShuffleLoops WideShuffle() {
  return kWideShuffle ? ShuffleLoops{128, 64, 64, &EncodeWide, &GatherWide} : kShuffle;
}

}  // namespace

}  // namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE
