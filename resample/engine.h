// The whole-image engine: taps planned once per output coordinate and applied
// to every row; intermediate rows computed as the vertical pass needs them.
// ResampleImage (engine.cpp) checks its arguments, then runs this engine or,
// beyond kLargestExactAxis, the per-pixel resampler.
#pragma once

#include <cstdint>
#include <vector>

#include <bmpscale/resample.h>

#include "resample/pass_loops.h"

namespace bmpscale::engine {

// Largest axis for which output index j is exactly its own fixed coordinate
// (float(j) + 0.5 still exact); beyond it ResampleImage uses the per-pixel path.
inline constexpr uint32_t kLargestExactAxis = 1u << 23;

// The taps of every output coordinate of a range of one axis.
struct AxisPlan {
  std::vector<CoordinateTaps> coordinates;
  std::vector<int32_t> indices;
  std::vector<float> weights;
  uint32_t widestSpan = 0;  // largest highest - lowest + 1 over all coordinates
};

// Plans the samples [first, end) of an axis of `destinationLength` samples
// over `sourceLength` pixels for `kernel` (1..14); coordinates[0] is sample
// `first`. Taps whose weight is exactly zero are left out: adding them changes
// no sum. The plan's storage is emptied, not released, and grows as needed:
// a range planned before fits the storage it left behind. Returns false for
// other kernels; throws std::bad_alloc when the storage cannot grow.
bool BuildAxisPlan(KernelType kernel, uint32_t sourceLength, uint32_t destinationLength,
                   uint32_t first, uint32_t end, AxisPlan* plan);

// Resamples with `loops`, for sizes that differ, kernel 1..14, source height
// and destination width up to kLargestExactAxis. Returns false for other
// kernels. Throws std::bad_alloc when working memory cannot be had, always
// before the destination is written.
bool Resample(const uint8_t* source, uint32_t sourceWidth, uint32_t sourceHeight,
              uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
              KernelType kernel, const PassLoops& loops);

// The loops for this processor: AVX2 where available.
const PassLoops& BestLoops() noexcept;

}  // namespace bmpscale::engine
