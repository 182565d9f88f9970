// Kernel dispatch for one output pixel of one pass.
#include <bmpscale/resample.h>
#include <bmpscale/samplers.h>

#include "resample/kernel_table.h"
#include "resample/line_sampler.h"

namespace bmpscale {

// Samples one output pixel for one pass by turning the kernel number into a family of taps and
// handing it to SampleAlongLine, whose result is returned.
bool SamplePixel(const uint8_t* pixels, uint32_t width, uint32_t height, SampleDirection direction,
                 float x, float y, KernelType kernel, float horizontalScale, float verticalScale,
                 uint8_t* out) {
  if (kernel < kNearestKernel || kernel > kLastKernel) return false;
  // Nearest rounds both coordinates and ignores the direction.
  if (kernel == kNearestKernel)
    return taps::SampleAlongLine(taps::Nearest{}, pixels, width, height, kHorizontal, x, y, out);
  // Checked only after nearest has returned, so that kernel accepts any direction value.
  if (direction != kHorizontal && direction != kVertical) return false;
  // A pass resamples one axis, so only that axis's scale shapes the taps.
  const float axisScale = direction == kHorizontal ? horizontalScale : verticalScale;
  bool result = false;
  WithKernelFamily(kernel, axisScale, [&](const auto& family) {
    result = taps::SampleAlongLine(family, pixels, width, height, direction, x, y, out);
  });
  return result;
}

}  // namespace bmpscale
