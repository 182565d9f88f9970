// SPDX-License-Identifier: MIT
// The fourteen kernels: one table of what each number stands for, its name
// in the usage text and in Python, and the family and parameters the
// resampler applies. The numbers themselves are the interface (the command
// line and ResampleImage take them); everything else reads this table.
#pragma once

#include <array>
#include <cstdint>

#include <bmpscale/resample.h>

namespace bmpscale {

// The ways a kernel visits its taps along one line.
enum class KernelFamily : uint8_t { kNearest, kAverage, kBilinear, kCubic, kLanczos, kGaussian };

struct KernelInfo {
  KernelType number;
  const char* label;       // as the usage text lists it
  const char* pythonName;  // the member of bmpscale.Kernel
  KernelFamily family;
  // Mitchell-Netravali B and C for the cubics, the radius for Lanczos.
  float b = 0.0f;
  float c = 0.0f;
  float radius = 0.0f;
};

// The single-precision value nearest 1/3.
inline constexpr float kOneThird = 0.333333343267440796f;

inline constexpr KernelType kKernelCount = 14;

inline constexpr std::array<KernelInfo, kKernelCount> kKernels = {{
    {1, "nearest", "NEAREST", KernelFamily::kNearest},
    {2, "average", "AVERAGE", KernelFamily::kAverage},
    {3, "bilinear", "BILINEAR", KernelFamily::kBilinear},
    {4, "bicubic", "BICUBIC", KernelFamily::kCubic, 0.0f, 1.0f},
    {5, "Mitchell-Netravali", "MITCHELL_NETRAVALI", KernelFamily::kCubic, kOneThird, kOneThird},
    {6, "Cardinal", "CARDINAL", KernelFamily::kCubic, 0.0f, 0.75f},
    {7, "B-Spline", "BSPLINE", KernelFamily::kCubic, 1.0f, 0.0f},
    {8, "Lanczos", "LANCZOS1", KernelFamily::kLanczos, 0.0f, 0.0f, 1.0f},
    {9, "Lanczos-2", "LANCZOS2", KernelFamily::kLanczos, 0.0f, 0.0f, 2.0f},
    {10, "Lanczos-3", "LANCZOS3", KernelFamily::kLanczos, 0.0f, 0.0f, 3.0f},
    {11, "Lanczos-4", "LANCZOS4", KernelFamily::kLanczos, 0.0f, 0.0f, 4.0f},
    {12, "Lanczos-5", "LANCZOS5", KernelFamily::kLanczos, 0.0f, 0.0f, 5.0f},
    {13, "Catrom", "CATMULL_ROM", KernelFamily::kCubic, 0.0f, 0.5f},
    {14, "Gaussian", "GAUSSIAN", KernelFamily::kGaussian},
}};

// Whether `kernel` names one of the table's kernels.
constexpr bool IsKernel(unsigned kernel) { return kernel >= 1 && kernel <= kKernelCount; }

// The table's row for a number IsKernel accepts.
constexpr const KernelInfo& KernelFor(KernelType kernel) { return kKernels[kernel - 1]; }

// Names for the numbers, for code that picks one kernel.
inline constexpr KernelType kKernelNearest = 1;
inline constexpr KernelType kKernelAverage = 2;
inline constexpr KernelType kKernelBilinear = 3;
inline constexpr KernelType kKernelBicubic = 4;
inline constexpr KernelType kKernelMitchellNetravali = 5;
inline constexpr KernelType kKernelCardinal = 6;
inline constexpr KernelType kKernelBSpline = 7;
inline constexpr KernelType kKernelLanczos1 = 8;
inline constexpr KernelType kKernelLanczos2 = 9;
inline constexpr KernelType kKernelLanczos3 = 10;
inline constexpr KernelType kKernelLanczos4 = 11;
inline constexpr KernelType kKernelLanczos5 = 12;
inline constexpr KernelType kKernelCatmullRom = 13;
inline constexpr KernelType kKernelGaussian = 14;

namespace kernel_table_checks {
constexpr bool NumbersInOrder() {
  for (unsigned i = 0; i < kKernelCount; ++i)
    if (kKernels[i].number != i + 1) return false;
  return true;
}
static_assert(NumbersInOrder(), "row i of the kernel table holds kernel i + 1");
}  // namespace kernel_table_checks

}  // namespace bmpscale
