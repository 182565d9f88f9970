// SPDX-License-Identifier: MIT
// Names for the fourteen kernel numbers. The numbers themselves are the
// interface (the command line and ResampleImage take them); these constants
// only spell them out.
#pragma once

#include <bmpscale/resample.h>

namespace bmpscale {

inline constexpr KernelType kKernelNearest = 1;
inline constexpr KernelType kKernelAverage = 2;
inline constexpr KernelType kKernelBilinear = 3;
// Mitchell-Netravali cubics: bicubic B = 0, C = 1; Mitchell-Netravali
// B = C = 1/3; Cardinal B = 0, C = 0.75; B-spline B = 1, C = 0.
inline constexpr KernelType kKernelBicubic = 4;
inline constexpr KernelType kKernelMitchellNetravali = 5;
inline constexpr KernelType kKernelCardinal = 6;
inline constexpr KernelType kKernelBSpline = 7;
// Lanczos of radius 1 to 5.
inline constexpr KernelType kKernelLanczos1 = 8;
inline constexpr KernelType kKernelLanczos2 = 9;
inline constexpr KernelType kKernelLanczos3 = 10;
inline constexpr KernelType kKernelLanczos4 = 11;
inline constexpr KernelType kKernelLanczos5 = 12;
// Catmull-Rom, B = 0, C = 0.5.
inline constexpr KernelType kKernelCatmullRom = 13;
inline constexpr KernelType kKernelGaussian = 14;

}  // namespace bmpscale
