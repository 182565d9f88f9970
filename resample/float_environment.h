// The floating-point environment the resampling arithmetic runs in.
//
// Output bytes are fixed under IEEE default arithmetic: round to nearest,
// subnormal numbers kept. A caller's process may run otherwise: a program
// linked with -ffast-math starts with flush-to-zero and denormals-are-zero
// set (GCC links crtfastmath.o), and the Gaussian's tiny weights of large
// enlargements then change. Every public function that computes in floating
// point holds a DefaultFloatEnvironment for its duration: it sets the
// default mode and puts the caller's back on return.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define BMPSCALE_FLOAT_ENVIRONMENT_MXCSR 1
#else
#include <cfenv>
#endif

namespace bmpscale::internal {

class DefaultFloatEnvironment {
 public:
#if defined(BMPSCALE_FLOAT_ENVIRONMENT_MXCSR)
  // Single and double precision go through SSE on x86-64, so the MXCSR is
  // the whole environment: its flush-to-zero (bit 15), denormals-are-zero
  // (bit 6) and rounding-control (bits 13-14) fields are cleared; exception
  // masks are left alone, and exception flags raised meanwhile are kept.
  static constexpr unsigned kFlushToZero = 0x8000u;
  static constexpr unsigned kDenormalsAreZero = 0x0040u;
  static constexpr unsigned kRoundingControl = 0x6000u;
  static constexpr unsigned kNonDefault = kFlushToZero | kDenormalsAreZero | kRoundingControl;
  static constexpr unsigned kExceptionFlags = 0x003Fu;

  DefaultFloatEnvironment() noexcept : saved_(_mm_getcsr()) {
    if ((saved_ & kNonDefault) != 0) _mm_setcsr(saved_ & ~kNonDefault);
  }
  ~DefaultFloatEnvironment() {
    if ((saved_ & kNonDefault) != 0) _mm_setcsr(saved_ | (_mm_getcsr() & kExceptionFlags));
  }

 private:
  unsigned saved_;
#else
  // Elsewhere the C library's default environment: round to nearest, no
  // flush-to-zero (FE_DFL_ENV clears it on AArch64 and ARM), no traps.
  // feupdateenv keeps the exception flags raised meanwhile.
  DefaultFloatEnvironment() noexcept {
    std::feholdexcept(&saved_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~DefaultFloatEnvironment() { std::feupdateenv(&saved_); }

 private:
  std::fenv_t saved_;
#endif

 public:
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;
};

}  // namespace bmpscale::internal
