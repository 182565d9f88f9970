// SPDX-License-Identifier: MIT
// The horizontal pass: transposition, the chunk loops and the loops that
// read every tap straight from the bytes, on the primitives of
// pass_loops_vectors.h. Compiled once per instruction set.
#pragma once

#include "resample/pass_loops_vectors.h"

namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE {
namespace {

// ---------------------------------------------------------------------------
// What the loops share

template <int kCount>
struct TapCount {
  static constexpr int value = kCount;
};

// Calls call(TapCount<count>{}) for a count of 1 to kMost, call(TapCount<0>{})
// (any count) otherwise: the loops are specialised for short windows.
template <int kMost, int kCount = 1, typename Call>
inline void WithTapCount(uint32_t count, const Call& call) {
  if constexpr (kCount > kMost) {
    call(TapCount<0>{});
  } else if (count == static_cast<uint32_t>(kCount)) {
    call(TapCount<kCount>{});
  } else {
    WithTapCount<kMost, kCount + 1>(count, call);
  }
}

template <taps::Output kOutput>
struct OutputKind {
  static constexpr taps::Output value = kOutput;
};

// Calls call(OutputKind<output>{}, TapCount<taps>{}) for the way `coordinate`
// finishes: black with 0 taps, a copy with 1, sums with their tap count up
// to kMost (0 beyond it, any count). Each kind and count is one loop.
template <int kMost, typename Call>
inline void WithOutputKind(const CoordinateTaps& coordinate, const Call& call) {
  switch (coordinate.output) {
    case taps::Output::kBlack:
      return call(OutputKind<taps::Output::kBlack>{}, TapCount<0>{});
    case taps::Output::kCopy:
      return call(OutputKind<taps::Output::kCopy>{}, TapCount<1>{});
    case taps::Output::kInterpolate:
      return WithTapCount<kMost>(coordinate.count, [&](auto fixed) {
        call(OutputKind<taps::Output::kInterpolate>{}, fixed);
      });
    case taps::Output::kNormalise:
      return WithTapCount<kMost>(coordinate.count, [&](auto fixed) {
        call(OutputKind<taps::Output::kNormalise>{}, fixed);
      });
  }
}

// Splits outputs [first, end) into runs that WithOutputKind<kMost> sends to
// the same loop, and calls run(kind, tapCount, j, runEnd) for each: the tap
// count of a short-window kernel only changes near the ends of a row, so
// the runs are long.
template <int kMost, typename Run>
inline void ForEachRun(const CoordinateTaps* coordinates, uint32_t first, uint32_t end,
                       const Run& run) {
  const auto loop = [](const CoordinateTaps& c) {
    constexpr uint32_t kLongest = kMost + 1;
    return c.count < kLongest ? c.count : kLongest;
  };
  for (uint32_t j = first; j < end;) {
    const taps::Output output = coordinates[j].output;
    const uint32_t count = loop(coordinates[j]);
    uint32_t runEnd = j + 1;
    while (runEnd < end && coordinates[runEnd].output == output &&
           loop(coordinates[runEnd]) == count)
      ++runEnd;
    WithOutputKind<kMost>(coordinates[j],
                          [&](auto kind, auto tapCount) { run(kind, tapCount, j, runEnd); });
    j = runEnd;
  }
}

// Turns the sums of one output's taps into byte values: scaled when they
// normalise, then bounded, clamped or masked as the plan says.
template <taps::Output kOutput>
inline void FinishSums(Vec* lanes, ptrdiff_t vectors, const CoordinateTaps& coordinate) {
  if (kOutput == taps::Output::kNormalise) {
    const float inverse = coordinate.inverse;
    for (ptrdiff_t v = 0; v < vectors; ++v) lanes[v] = lanes[v] * inverse;
  }
  if (coordinate.bounded) {
    for (ptrdiff_t v = 0; v < vectors; ++v) lanes[v] = BoundedByteValues(lanes[v]);
  } else if (kOutput == taps::Output::kNormalise) {
    for (ptrdiff_t v = 0; v < vectors; ++v) lanes[v] = ClampedByteValues(lanes[v]);
  } else {
    for (ptrdiff_t v = 0; v < vectors; ++v) lanes[v] = InterpolatedByteValues(lanes[v]);
  }
}

// ---------------------------------------------------------------------------
// Transposition

template <class Lane>
void TransposeInto(const uint8_t* const* rows, int rowCount, const int32_t* columns, size_t count,
                   int32_t lastColumn, Lane* out) {
  // Columns come in increasing order: only the last one can end a row.
  const size_t inner = count > 0 && columns[count - 1] == lastColumn ? count - 1 : count;
  size_t s = 0;
  if (rowCount == kStripRows) {
    // A full strip: each row's pointer kept in a register, as many rows
    // per store as a vector holds, or a run of kRunPixels consecutive
    // columns whose 16-byte loads stay in the row by the shuffles.
    const uint8_t* const strip[kStripRows] = {rows[0], rows[1], rows[2], rows[3],
                                              rows[4], rows[5], rows[6], rows[7]};
    const int64_t lastRunStart = static_cast<int64_t>(lastColumn) - 5;
    while (s < inner) {
      const size_t at = static_cast<size_t>(columns[s]) * 3;
      if (sizeof(Lane) == 1 && kShuffledRuns && s + kRunPixels <= inner &&
          columns[s + kRunPixels - 1] == columns[s] + (kRunPixels - 1) &&
          columns[s] <= lastRunStart) {
        TransposeRun(strip, at, reinterpret_cast<uint8_t*>(out + s * kStripLanes));
        s += kRunPixels;
        continue;
      }
      TransposeColumn(strip, at, out + s * kStripLanes);
      ++s;
    }
  }
  for (; s < inner; ++s) {
    const size_t at = static_cast<size_t>(columns[s]) * 3;
    for (ptrdiff_t r = 0; r < rowCount; ++r)
      ConvertPixel<true>(rows[r] + at, out + s * kStripLanes + r * kPixelLanes);
  }
  for (; s < count; ++s) {
    const size_t at = static_cast<size_t>(columns[s]) * 3;
    for (ptrdiff_t r = 0; r < rowCount; ++r)
      ConvertPixel<false>(rows[r] + at, out + s * kStripLanes + r * kPixelLanes);
  }
}

void Transpose(const uint8_t* const* rows, int rowCount, const int32_t* columns, size_t count,
               int32_t lastColumn, bool byteLanes, void* out) {
  if (kByteLaneChunks && byteLanes)
    TransposeInto(rows, rowCount, columns, count, lastColumn, static_cast<uint8_t*>(out));
  else
    TransposeInto(rows, rowCount, columns, count, lastColumn, static_cast<float*>(out));
}

// ---------------------------------------------------------------------------
// Horizontal pass

// Output columns [j, end) of a chunk whose taps all finish one way (kOutput)
// and, for sums, number kTaps (0: any number).
template <taps::Output kOutput, int kTaps, bool kFull, class Lane>
void HorizontalRun(const PlanView& plan, const HorizontalChunk& chunk, float* const* rows,
                   uint32_t j, uint32_t end) {
  // Locals, so that the stores (which may alias anything) force no reloads.
  const CoordinateTaps* const coordinates = plan.coordinates;
  const int32_t* const planPlaces = plan.places;
  const float* const planWeights = plan.weights;
  // Place p of the band is at columns + (p - firstPlace) * kStripLanes.
  const Lane* const columns = static_cast<const Lane*>(chunk.transposed);
  const ptrdiff_t firstPlace = static_cast<ptrdiff_t>(chunk.firstPlace);
  const int rowCount = chunk.rowCount;
  for (; j < end; ++j) {
    const CoordinateTaps& coordinate = coordinates[j];
    const int32_t* const places = planPlaces + coordinate.offset;
    const float* const weights = planWeights + coordinate.offset;
    const auto column = [&](uint32_t k) {
      return columns + (static_cast<ptrdiff_t>(places[k]) - firstPlace) * kStripLanes;
    };
    Vec lanes[kStripVectors];
    if (kOutput == taps::Output::kBlack) {
      for (ptrdiff_t v = 0; v < kStripVectors; ++v) lanes[v] = Splat(0.0f);
    } else if (kOutput == taps::Output::kCopy) {
      const Lane* in = column(0);
      for (ptrdiff_t v = 0; v < kStripVectors; ++v) lanes[v] = LoadValues(in + v * kLanes);
    } else {
      const uint32_t count = kTaps > 0 ? static_cast<uint32_t>(kTaps) : coordinate.count;
      {
        const float w = weights[0];
        const Lane* in = column(0);
        for (ptrdiff_t v = 0; v < kStripVectors; ++v) lanes[v] = LoadValues(in + v * kLanes) * w;
      }
      for (uint32_t k = 1; k < count; ++k) {
        const float w = weights[k];
        const Lane* in = column(k);
        for (ptrdiff_t v = 0; v < kStripVectors; ++v)
          lanes[v] = lanes[v] + LoadValues(in + v * kLanes) * w;
      }
      FinishSums<kOutput>(lanes, kStripVectors, coordinate);
    }
    StoreStrip<kFull>(lanes, rows, static_cast<size_t>(j) * 3, rowCount);
  }
}

template <bool kFull, class Lane>
void HorizontalStrip(const PlanView& plan, const HorizontalChunk& chunk) {
  float* rows[kStripRows];
  for (int r = 0; r < kStripRows; ++r) rows[r] = r < chunk.rowCount ? chunk.outputRows[r] : nullptr;
  ForEachRun<8>(plan.coordinates, chunk.firstOutput, chunk.endOutput,
                [&](auto kind, auto tapCount, uint32_t j, uint32_t end) {
                  HorizontalRun<decltype(kind)::value, decltype(tapCount)::value, kFull, Lane>(
                      plan, chunk, rows, j, end);
                });
}

template <class Lane>
void HorizontalLanes(const PlanView& plan, const HorizontalChunk& chunk) {
  if (chunk.rowCount == kStripRows)
    HorizontalStrip<true, Lane>(plan, chunk);
  else
    HorizontalStrip<false, Lane>(plan, chunk);
}

void Horizontal(const PlanView& plan, const HorizontalChunk& chunk) {
  if (kByteLaneChunks && chunk.byteLanes)
    HorizontalLanes<uint8_t>(plan, chunk);
  else
    HorizontalLanes<float>(plan, chunk);
}

// ---------------------------------------------------------------------------
// Horizontal pass straight from the bytes

template <taps::Output kOutput, int kTaps, bool kFull, bool kFour>
inline void DirectOutput(const PlanView& plan, const uint8_t* const* sources, int rowCount,
                         uint32_t j, float* const* rows) {
  const CoordinateTaps& coordinate = plan.coordinates[j];
  const int32_t* const indices = plan.indices + coordinate.offset;
  const float* const weights = plan.weights + coordinate.offset;
  const uint32_t count = kTaps > 0 ? static_cast<uint32_t>(kTaps) : coordinate.count;
  const ptrdiff_t vectors =
      kFull ? kStripVectors : (rowCount + kRowsPerVector - 1) / kRowsPerVector;
  Vec lanes[kStripVectors];
  if (kOutput == taps::Output::kBlack) {
    for (ptrdiff_t v = 0; v < kStripVectors; ++v) lanes[v] = Splat(0.0f);
  } else {
    {
      const size_t at = static_cast<size_t>(indices[0]) * 3;
      const float w = weights[0];
      for (ptrdiff_t v = 0; v < vectors; ++v) {
        const Vec pixels = LoadPixels<kFour>(sources + v * kRowsPerVector, at);
        lanes[v] = kOutput == taps::Output::kCopy ? pixels : pixels * w;
      }
    }
    if (kOutput != taps::Output::kCopy) {
      for (uint32_t k = 1; k < count; ++k) {
        const size_t at = static_cast<size_t>(indices[k]) * 3;
        const float w = weights[k];
        for (ptrdiff_t v = 0; v < vectors; ++v)
          lanes[v] = lanes[v] + LoadPixels<kFour>(sources + v * kRowsPerVector, at) * w;
      }
      FinishSums<kOutput>(lanes, vectors, coordinate);
    }
  }
  StoreStrip<kFull>(lanes, rows, static_cast<size_t>(j) * 3, rowCount);
}

template <taps::Output kOutput, int kTaps, bool kFull>
void DirectRun(const PlanView& plan, const uint8_t* const* sources, int rowCount, uint32_t j,
               uint32_t end, int32_t lastColumn, float* const* rows) {
  for (; j < end; ++j) {
    // A window that reaches the last column of a row reads its last pixel
    // as three bytes: past it the buffer may end.
    if (plan.coordinates[j].highest == lastColumn)
      DirectOutput<kOutput, kTaps, kFull, false>(plan, sources, rowCount, j, rows);
    else
      DirectOutput<kOutput, kTaps, kFull, true>(plan, sources, rowCount, j, rows);
  }
}

template <bool kFull>
void DirectStrip(const PlanView& plan, const uint8_t* const* sourceRows, int rowCount,
                 uint32_t firstOutput, uint32_t endOutput, int32_t lastColumn,
                 float* const* outputRows) {
  // Rows past rowCount read row 0 again: vectors hold several rows, and only
  // the results of real rows are stored.
  const uint8_t* sources[kStripRows];
  float* rows[kStripRows];
  for (int r = 0; r < kStripRows; ++r) {
    sources[r] = sourceRows[r < rowCount ? r : 0];
    rows[r] = r < rowCount ? outputRows[r] : nullptr;
  }
  ForEachRun<4>(plan.coordinates, firstOutput, endOutput,
                [&](auto kind, auto tapCount, uint32_t j, uint32_t end) {
                  DirectRun<decltype(kind)::value, decltype(tapCount)::value, kFull>(
                      plan, sources, rowCount, j, end, lastColumn, rows);
                });
}

void HorizontalDirect(const PlanView& plan, const uint8_t* const* sourceRows, int rowCount,
                      uint32_t firstOutput, uint32_t endOutput, int32_t lastColumn,
                      float* const* outputRows) {
  if (rowCount == kStripRows)
    DirectStrip<true>(plan, sourceRows, rowCount, firstOutput, endOutput, lastColumn, outputRows);
  else
    DirectStrip<false>(plan, sourceRows, rowCount, firstOutput, endOutput, lastColumn, outputRows);
}

}  // namespace
}  // namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE
