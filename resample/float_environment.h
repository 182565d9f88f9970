// SPDX-License-Identifier: MIT
// The floating-point environment the resampling arithmetic runs in.
//
// Output bytes are fixed under IEEE default arithmetic: round to nearest,
// subnormal numbers kept. A caller's process may run otherwise: a program
// linked with -ffast-math starts with flush-to-zero and denormals-are-zero
// set (GCC links crtfastmath.o), and the Gaussian's tiny weights of large
// enlargements then change. Every public function that computes in floating
// point holds a DefaultFloatEnvironment for its duration: it sets the
// default mode and puts the caller's back on return.
//
// Compilers do not see the mode as an input of arithmetic and may move a
// computation across the switch, so the switch is also a barrier: the
// guard is constructed with the function's arguments, which are then read
// anew after the switch, and a floating-point result passes through
// Computed() before the caller's mode returns. Results written to memory
// need nothing more: both switches order every memory access.
#pragma once

#if !defined(__x86_64__)
#include <cfenv>
#endif

namespace bmpscale::internal {

class DefaultFloatEnvironment {
 public:
  template <typename... Inputs>
  explicit DefaultFloatEnvironment(Inputs&... inputs) noexcept {
#if defined(__x86_64__)
    saved_ = ReadControl();
    if ((saved_ & kNonDefault) != 0) WriteControl(saved_ & ~kNonDefault);
#else
    std::feholdexcept(&saved_);
    std::fesetenv(FE_DFL_ENV);
#endif
    (Fence(inputs), ...);
  }

  ~DefaultFloatEnvironment() {
#if defined(__x86_64__)
    if ((saved_ & kNonDefault) != 0) WriteControl(saved_ | (ReadControl() & kExceptionFlags));
#else
    std::feupdateenv(&saved_);
#endif
  }

  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

  // `value`, complete before the guard gives the caller its mode back.
  template <typename T>
  static T Computed(T value) noexcept {
    Fence(value);
    return value;
  }

 private:
  // To the compiler the empty statement may change `value` and any memory,
  // so nothing that reads `value` moves before it, nothing that produces
  // `value` moves after it, and it stays in order with the mode switches.
  template <typename T>
  static void Fence(T& value) noexcept {
    __asm__ __volatile__("" : "+m"(value) : : "memory");
  }

#if defined(__x86_64__)
  // Single and double precision go through SSE on x86-64, so the MXCSR is
  // the whole environment: its flush-to-zero (bit 15), denormals-are-zero
  // (bit 6) and rounding-control (bits 13-14) fields are cleared; exception
  // masks are left alone, and exception flags raised meanwhile are kept.
  static constexpr unsigned kFlushToZero = 0x8000u;
  static constexpr unsigned kDenormalsAreZero = 0x0040u;
  static constexpr unsigned kRoundingControl = 0x6000u;
  static constexpr unsigned kNonDefault = kFlushToZero | kDenormalsAreZero | kRoundingControl;
  static constexpr unsigned kExceptionFlags = 0x003Fu;

  static unsigned ReadControl() noexcept {
    unsigned control = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(control) : : "memory");
    return control;
  }
  static void WriteControl(unsigned control) noexcept {
    __asm__ __volatile__("ldmxcsr %0" : : "m"(control) : "memory");
  }

  unsigned saved_ = 0;
#else
  // Elsewhere the C library's default environment: round to nearest, no
  // flush-to-zero (FE_DFL_ENV clears it on AArch64 and ARM), traps held off
  // for the call; feupdateenv keeps the exception flags raised meanwhile.
  std::fenv_t saved_;
#endif
};

}  // namespace bmpscale::internal
