// Kernel numbers and the family and parameters each one stands for.
#pragma once

#include <cstdint>
#include <utility>

#include <bmpscale/resample.h>

#include "resample/tap_families.h"

namespace bmpscale {

inline constexpr KernelType kNearestKernel = 1;
inline constexpr KernelType kLastKernel = 14;

// The single-precision value nearest 1/3.
inline constexpr float kOneThird = 0.333333343267440796f;

// Calls visit(family) with the family of `kernel` (1..14) for a pass along the
// axis whose scale factor is `axisScale`. Returns false for other numbers.
template <class Visitor>
bool WithKernelFamily(KernelType kernel, float axisScale, Visitor&& visit) {
  switch (kernel) {
    case 1:
      visit(taps::Nearest{});
      return true;
    case 2:
      visit(taps::Average{axisScale});
      return true;
    case 3:
      visit(taps::Bilinear{});
      return true;
    case 4:
      visit(taps::Cubic{0.0f, 1.0f});
      return true;  // bicubic
    case 5:
      visit(taps::Cubic{kOneThird, kOneThird});
      return true;  // Mitchell-Netravali
    case 6:
      visit(taps::Cubic{0.0f, 0.75f});
      return true;  // Cardinal
    case 7:
      visit(taps::Cubic{1.0f, 0.0f});
      return true;  // B-Spline
    case 8:
      visit(taps::Lanczos{1.0f});
      return true;
    case 9:
      visit(taps::Lanczos{2.0f});
      return true;
    case 10:
      visit(taps::Lanczos{3.0f});
      return true;
    case 11:
      visit(taps::Lanczos{4.0f});
      return true;
    case 12:
      visit(taps::Lanczos{5.0f});
      return true;
    case 13:
      visit(taps::Cubic{0.0f, 0.5f});
      return true;  // Catmull-Rom
    case 14:
      visit(taps::Gaussian{axisScale});
      return true;
    default:
      return false;
  }
}

}  // namespace bmpscale
