// SPDX-License-Identifier: MIT
// The vertical pass, the running sums and the stores past the caches, and
// the table of every loop. The baseline and AVX2 units include it; the
// AVX-512 unit includes pass_loops_rows.h, which includes it.
#pragma once

#include "resample/pass_loops_gather.h"
#include "resample/pass_loops_horizontal.h"

namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE {
namespace {

// ---------------------------------------------------------------------------
// Vertical pass

// Scalar twin of one vector lane, for the tail of a row.
inline float SumAt(const CoordinateTaps& coordinate, const float* weights, const float* const* rows,
                   size_t x) {
  float sum = 0.0f;
  // Taps are added in index order, product first and then the sum, just as VerticalSums builds a
  // lane. Float addition is not associative, so another order could change the last bit and make a
  // byte depend on its place in the row.
  for (uint32_t k = 0; k < coordinate.count; ++k) sum = sum + rows[k][x] * weights[k];
  return sum;
}

// Where the vector steps of a row start: at 0, or with kNonTemporal where the
// output is 32-byte aligned (the values before go through the scalar code).
template <bool kNonTemporal>
inline size_t FirstStep(const uint8_t* out, size_t values) {
  if (!kNonTemporal) return 0;
  // The outer remainder turns a distance of 32 into 0 for an output that is already aligned. For
  // example, an address of 40 gives 40 % 32 = 8 and a head of 24, so the vector steps start at 64.
  const size_t head = (32 - reinterpret_cast<uintptr_t>(out) % 32) % 32;
  // A row that ends before the boundary is all head: the scalar loop writes it whole and the
  // vector loop finds no room.
  return head < values ? head : values;
}

// `kTaps` taps (0: coordinate.count), finished as `kNormalise` says. kBounded:
// the sums are known to truncate into 0..255, so keeping the low 8 bits is
// the same as the saturation of the packs.
template <int kTaps, bool kNormalise, bool kNonTemporal, bool kBounded = false>
void VerticalSums(const CoordinateTaps& coordinate, const float* weights, const float* const* rows,
                  size_t values, uint8_t* out) {
  // A fixed kTaps makes the count a compile-time constant that the tap loop can be unrolled for.
  // It must equal coordinate.count, which SumAt reads for the head and the tail.
  const uint32_t count = kTaps > 0 ? static_cast<uint32_t>(kTaps) : coordinate.count;
  const float inverse = coordinate.inverse;
  const size_t head = FirstStep<kNonTemporal>(out, values);
  for (size_t x = 0; x < head; ++x) {
    const float sum = SumAt(coordinate, weights, rows, x);
    out[x] = kNormalise ? ClampedByte(sum * inverse) : InterpolatedByte(sum);
  }
  size_t x = head;
  // A step runs only when it fits whole, so no load or store passes the end of the row.
  for (; x + kVerticalStep <= values; x += kVerticalStep) {
    Vec sums[kVerticalVectors];
    {
      // The first tap sets the sums instead of adding to zero, so at least one tap must exist.
      // PlanAxis marks a coordinate without taps as black, and VerticalRow does not bring those
      // here.
      const float w = weights[0];
      const float* row = rows[0] + x;
      for (ptrdiff_t v = 0; v < kVerticalVectors; ++v) sums[v] = Load(row + v * kLanes) * w;
    }
    // Taps are the outer loop and vectors the inner one, so the sums of one step can stay in
    // registers while the rows are read in turn.
    for (uint32_t k = 1; k < count; ++k) {
      const float w = weights[k];
      const float* row = rows[k] + x;
      for (ptrdiff_t v = 0; v < kVerticalVectors; ++v)
        sums[v] = sums[v] + Load(row + v * kLanes) * w;
    }
    Int truncated[kVerticalVectors];
    for (ptrdiff_t v = 0; v < kVerticalVectors; ++v)
      truncated[v] = Truncated(kNormalise ? sums[v] * inverse : sums[v]);
    // Bounded sums may be stored either way (kBoundedStoresClamp).
    constexpr bool kSaturate = kNormalise || (kBounded && kBoundedStoresClamp);
    StoreBytes32<kSaturate, kNonTemporal>(truncated, out + x);
  }
  for (; x < values; ++x) {
    const float sum = SumAt(coordinate, weights, rows, x);
    out[x] = kNormalise ? ClampedByte(sum * inverse) : InterpolatedByte(sum);
  }
}

// The intermediate holds whole numbers 0..255: converting is exact.
template <bool kNonTemporal>
void VerticalCopy(const float* row, size_t values, uint8_t* out) {
  const size_t head = FirstStep<kNonTemporal>(out, values);
  for (size_t x = 0; x < head; ++x) out[x] = static_cast<uint8_t>(static_cast<int32_t>(row[x]));
  size_t x = head;
  for (; x + kVerticalStep <= values; x += kVerticalStep) {
    Int truncated[kVerticalVectors];
    for (ptrdiff_t v = 0; v < kVerticalVectors; ++v)
      truncated[v] = Truncated(Load(row + x + v * kLanes));
    // Saturation changes nothing for values already in 0..255.
    StoreBytes32<true, kNonTemporal>(truncated, out + x);
  }
  for (; x < values; ++x) out[x] = static_cast<uint8_t>(static_cast<int32_t>(row[x]));
}

template <bool kNonTemporal>
void VerticalRow(const CoordinateTaps& coordinate, const float* weights, const float* const* rows,
                 size_t values, uint8_t* out) {
  // The output kind and the tap count arrive as types, so the choice of loop is made once per row
  // and not once per value.
  WithOutputKind<8>(coordinate, [&](auto kind, auto tapCount) {
    constexpr taps::Output kOutput = decltype(kind)::value;
    constexpr int kTaps = decltype(tapCount)::value;
    if constexpr (kOutput == taps::Output::kBlack) {
      // Neither rows nor weights are read here, as a black coordinate has no taps.
      for (size_t x = 0; x < values; ++x) out[x] = 0;
    } else if constexpr (kOutput == taps::Output::kCopy) {
      // A planned copy has a single tap of weight 1, so the weights are ignored and only rows[0]
      // is read.
      VerticalCopy<kNonTemporal>(rows[0], values, out);
    } else if constexpr (kOutput == taps::Output::kInterpolate && kTaps == 2) {
      // SumsStayBytes in plan.cpp sets this flag. With weights 0.25 and 0.75 its bound is 255 x 1
      // x (1 + 4 / 2^23), about 255.0001 and below 256, so the clamp can be left out.
      if (coordinate.bounded)
        VerticalSums<2, false, kNonTemporal, true>(coordinate, weights, rows, values, out);
      else
        VerticalSums<2, false, kNonTemporal>(coordinate, weights, rows, values, out);
    } else {
      VerticalSums<kTaps, kOutput == taps::Output::kNormalise, kNonTemporal>(coordinate, weights,
                                                                             rows, values, out);
    }
  });
}

void Vertical(const CoordinateTaps& coordinate, const float* weights, const float* const* rows,
              size_t values, uint8_t* out) {
  VerticalRow<false>(coordinate, weights, rows, values, out);
}

void VerticalNonTemporal(const CoordinateTaps& coordinate, const float* weights,
                         const float* const* rows, size_t values, uint8_t* out) {
  VerticalRow<true>(coordinate, weights, rows, values, out);
  // Non-temporal stores are weakly ordered, so the fence has to come after the row's last one and
  // before anything that tells another thread the row is ready.
  FenceNonTemporal();
}

// Builds a vertical sum over several calls, with `sums` carrying the partial result between them.
// Five taps may come as two and then three: the call with `first` set overwrites `sums` with the
// first two products, the next one adds three more. The calls must follow tap order to round as a
// single pass would. With `first` set, `sums` needs no clearing but count must be at least 1.
template <class Value>
void AccumulateRows(const Value* const* rows, const float* weights, uint32_t count, bool first,
                    size_t values, float* sums) {
  // Row 0 is already in the starting value when `first` is set, so the tap loops skip it.
  const uint32_t start = first ? 1 : 0;
  size_t x = 0;
  for (; x + kVerticalStep <= values; x += kVerticalStep) {
    Vec s[kVerticalVectors];
    for (ptrdiff_t v = 0; v < kVerticalVectors; ++v)
      s[v] =
          first ? LoadValues(rows[0] + x + v * kLanes) * weights[0] : Load(sums + x + v * kLanes);
    for (uint32_t k = start; k < count; ++k) {
      const float w = weights[k];
      const Value* row = rows[k] + x;
      for (ptrdiff_t v = 0; v < kVerticalVectors; ++v)
        s[v] = s[v] + LoadValues(row + v * kLanes) * w;
    }
    for (ptrdiff_t v = 0; v < kVerticalVectors; ++v)
      *reinterpret_cast<Vec*>(sums + x + v * kLanes) = s[v];
  }
  for (; x < values; ++x) {
    float sum = first ? static_cast<float>(rows[0][x]) * weights[0] : sums[x];
    for (uint32_t k = start; k < count; ++k)
      sum = sum + static_cast<float>(rows[k][x]) * weights[k];
    sums[x] = sum;
  }
}

void Accumulate(const float* const* rows, const float* weights, uint32_t count, bool first,
                size_t values, float* sums) {
  AccumulateRows(rows, weights, count, first, values, sums);
}

void AccumulateBytes(const uint8_t* const* rows, const float* weights, uint32_t count, bool first,
                     size_t values, float* sums) {
  AccumulateRows(rows, weights, count, first, values, sums);
}

void CopyNonTemporal(const uint8_t* in, size_t bytes, uint8_t* out) {
  size_t x = FirstStep<true>(out, bytes);
  __builtin_memcpy(out, in, x);
  // For example, 100 bytes to an address 8 past a boundary: 24 go as the head, two blocks reach
  // byte 88, and the last 12 are left to the final memcpy.
  for (; x + 32 <= bytes; x += 32) CopyNonTemporal32(in + x, out + x);
  FenceNonTemporal();
  __builtin_memcpy(out + x, in + x, bytes - x);
}

}  // namespace

// The entries are positional, so their order must follow the members of PassLoops. The functions
// have internal linkage, and other units reach them through this table.
constexpr PassLoops kLoops = {&Transpose,       &Horizontal,          &HorizontalDirect,
                              &Vertical,        &VerticalNonTemporal, &Accumulate,
                              &AccumulateBytes, &CopyNonTemporal,     kShuffle,
                              nullptr,          kByteLaneChunks};

}  // namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE
