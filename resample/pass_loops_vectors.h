// SPDX-License-Identifier: MIT
// The pass loops' primitives: the lines that depend on the instruction set
// (all but the transposition's two-row stores and the stores past the
// caches, which stay beside their loops). Included (through pass_loops_vertical.h, which the passes
// need) by one translation unit per instruction set, with BMPSCALE_LOOPS_NAMESPACE naming it and
// BMPSCALE_VECTOR_BYTES the width of its native vectors (16 or 32). Only plain C++, GCC vector
// extensions and the processor's intrinsics here: no standard-library templates, whose out-of-line
// copies could be shared with code built for a lesser instruction set. The scalar tails use the
// byte conversions of kernels.h, which have internal linkage.
//
// Vectors are the native width: wider ones would be split by the compiler
// through memory, which costs more than the arithmetic.
//
// Every sum starts from the product of its first tap instead of 0 + that
// product: the two differ at most in the sign of a zero, which no byte
// conversion can tell apart.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Vector arguments stay inside this file, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE {
namespace {

constexpr ptrdiff_t kLanes = BMPSCALE_VECTOR_BYTES / 4;
// Output values the vertical pass finishes per step: 32 bytes of results.
constexpr ptrdiff_t kVerticalStep = 32;
constexpr ptrdiff_t kVerticalVectors = kVerticalStep / kLanes;
constexpr ptrdiff_t kStripVectors = kStripLanes / kLanes;
static_assert(kStripLanes % kLanes == 0 && kVerticalStep % kLanes == 0);
static_assert(kLanes % kPixelLanes == 0);

typedef float Vec __attribute__((vector_size(BMPSCALE_VECTOR_BYTES), aligned(4)));
typedef int32_t Int __attribute__((vector_size(BMPSCALE_VECTOR_BYTES), aligned(4)));
typedef int16_t Short __attribute__((vector_size(BMPSCALE_VECTOR_BYTES)));
typedef uint8_t Byte __attribute__((vector_size(BMPSCALE_VECTOR_BYTES), aligned(1)));
typedef float Pixel __attribute__((vector_size(16), aligned(4)));

inline Vec Load(const float* p) { return *reinterpret_cast<const Vec*>(p); }
inline Vec Splat(float v) { return v - Vec{}; }

#if defined(__x86_64__) || defined(__i386__)
// The x86 conversion gives INT32_MIN for NaN and values outside the int32
// range, exactly what TruncToInt32 mirrors in the scalar code.
inline Int Truncated(Vec v) { return __builtin_convertvector(v, Int); }
#else
// Elsewhere conversions saturate: map those lanes to INT32_MIN first.
inline Int Truncated(Vec v) {
  const Int inRange = (v >= Splat(-2147483648.0f)) & (v < Splat(2147483648.0f));
  const Int converted =
      __builtin_convertvector(reinterpret_cast<Vec>(reinterpret_cast<Int>(v) & inRange), Int);
  return (converted & inRange) | (INT32_MIN & ~inRange);
}
#endif

// The byte a normalised value gives, as a float: truncate, then clamp to
// 0..255 (INT32_MIN clamps to 0). The clamp is exact in floats, since every
// truncated value is a whole number.
inline Vec ClampedByteValues(Vec v) {
  Vec t = __builtin_convertvector(Truncated(v), Vec);
  t = t > Splat(0.0f) ? t : Splat(0.0f);
  return t < Splat(255.0f) ? t : Splat(255.0f);
}

// The byte an interpolated value gives, as a float: truncate and keep the
// low 8 bits.
// The byte of a value known to truncate into 0..255, as a float.
inline Vec BoundedByteValues(Vec v) { return __builtin_convertvector(Truncated(v), Vec); }

inline Vec InterpolatedByteValues(Vec v) {
  return __builtin_convertvector(Truncated(v) & 0xFF, Vec);
}

// 32 lanes of whole numbers, in kVerticalVectors vectors, to 32 bytes.
// kClamp: values outside 0..255 clamp to it (INT32_MIN to 0); otherwise the
// low 8 bits of each value are kept.
// kNonTemporal: `out` is 32-byte aligned and the bytes bypass the caches.
template <bool kClamp, bool kNonTemporal = false>
inline void StoreBytes32(const Int* v, uint8_t* out) {
#if defined(__SSE2__)
  // Saturating packs clamp exactly as ClampedByte does; for the low 8 bits
  // the lanes are masked first, which leaves nothing to saturate.
#if BMPSCALE_VECTOR_BYTES == 32
  __m256i q[4];
  for (int i = 0; i < 4; ++i) {
    q[i] = reinterpret_cast<__m256i>(v[i]);
    if (!kClamp) q[i] = _mm256_and_si256(q[i], _mm256_set1_epi32(0xFF));
  }
  const __m256i packed =
      _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
  // The packs work within 128-bit halves: put the 4-byte groups in order.
  const __m256i ordered =
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  if (kNonTemporal)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out), ordered);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ordered);
#else
  for (ptrdiff_t half = 0; half < 2; ++half) {
    __m128i q[4];
    for (int i = 0; i < 4; ++i) {
      q[i] = reinterpret_cast<__m128i>(v[half * 4 + i]);
      if (!kClamp) q[i] = _mm_and_si128(q[i], _mm_set1_epi32(0xFF));
    }
    const __m128i packed =
        _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    if (kNonTemporal)
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + half * 16), packed);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + half * 16), packed);
  }
#endif
#else
  Int t[kVerticalVectors];
  for (ptrdiff_t i = 0; i < kVerticalVectors; ++i) {
    t[i] = v[i];
    if (kClamp) {
      t[i] &= ~(t[i] < 0);
      const Int high = t[i] > 255;
      t[i] = (t[i] & ~high) | (255 & high);
    }
  }
  for (ptrdiff_t i = 0; i < kVerticalVectors; ++i)
    for (ptrdiff_t e = 0; e < kLanes; ++e) out[i * kLanes + e] = static_cast<uint8_t>(t[i][e]);
#endif
}

// Three bytes to the first three lanes of a 4-float pixel. kFour: four bytes
// may be read, the byte after the pixel belonging to the buffer; the fourth
// lane is spare and its value unused.
template <bool kFour>
inline void ConvertPixel(const uint8_t* in, float* out) {
  uint32_t bytes = 0;
  __builtin_memcpy(&bytes, in, kFour ? 4 : 3);
#if defined(__SSE4_1__)
  _mm_storeu_ps(out,
                _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(bytes)))));
#elif defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero);
  _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
#else
  for (int c = 0; c < 4; ++c) out[c] = static_cast<float>((bytes >> (8 * c)) & 0xFF);
#endif
}

// The pixel at byte `at` of two rows, as the two 4-float halves of a vector
// (one row per vector on 16-byte vectors: `b` unused). kFour as for
// ConvertPixel.
template <bool kFour>
inline Vec LoadPixels(const uint8_t* a, const uint8_t* b, size_t at) {
  uint32_t x = 0;
  __builtin_memcpy(&x, a + at, kFour ? 4 : 3);
#if defined(__SSE2__) && BMPSCALE_VECTOR_BYTES == 32
  uint32_t y = 0;
  __builtin_memcpy(&y, b + at, kFour ? 4 : 3);
  const __m128i both =
      _mm_insert_epi32(_mm_cvtsi32_si128(static_cast<int>(x)), static_cast<int>(y), 1);
  return reinterpret_cast<Vec>(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(both)));
#elif defined(__SSE2__)
  (void)b;
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(x)), zero);
  return reinterpret_cast<Vec>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
#else
  uint32_t y = 0;
  if (kLanes == 8) __builtin_memcpy(&y, b + at, kFour ? 4 : 3);
  Vec v = {};
  for (ptrdiff_t e = 0; e < kLanes; ++e)
    v[e] = static_cast<float>((((e < 4) ? x : y) >> (8 * (e % 4))) & 0xFF);
  return v;
#endif
}

// Stores the strip's results: row r's pixel is lanes 4r..4r+3, stored whole
// at rows[r] + at. kFull: all kStripRows rows.
template <bool kFull>
inline void StoreStrip(const Vec* lanes, float* const* rows, size_t at, int rowCount) {
  if (kFull) {
    for (ptrdiff_t v = 0; v < kStripVectors; ++v) {
#if defined(__SSE2__) && BMPSCALE_VECTOR_BYTES == 32
      const __m256 both = reinterpret_cast<__m256>(lanes[v]);
      _mm_storeu_ps(rows[2 * v] + at, _mm256_castps256_ps128(both));
      _mm_storeu_ps(rows[2 * v + 1] + at, _mm256_extractf128_ps(both, 1));
#elif defined(__SSE2__)
      _mm_storeu_ps(rows[v] + at, reinterpret_cast<__m128>(lanes[v]));
#else
      for (ptrdiff_t p = 0; p < kLanes / kPixelLanes; ++p) {
        const Pixel pixel = {lanes[v][p * 4], lanes[v][p * 4 + 1], lanes[v][p * 4 + 2],
                             lanes[v][p * 4 + 3]};
        *reinterpret_cast<Pixel*>(rows[v * (kLanes / kPixelLanes) + p] + at) = pixel;
      }
#endif
    }
    return;
  }
  const float* flat = reinterpret_cast<const float*>(lanes);
  for (ptrdiff_t r = 0; r < rowCount; ++r)
    *reinterpret_cast<Pixel*>(rows[r] + at) = *reinterpret_cast<const Pixel*>(flat + r * 4);
}

// kLanes values of a row of the intermediate: floats as they are, or bytes
// of a source row that the intermediate would copy, converted.
inline Vec LoadValues(const float* p) { return Load(p); }
inline Vec LoadValues(const uint8_t* p) {
#if BMPSCALE_VECTOR_BYTES == 32 && defined(__AVX2__)
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
#elif defined(__SSE2__)
  uint32_t four;
  __builtin_memcpy(&four, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(four));
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
#else
  Vec v = {};
  for (ptrdiff_t e = 0; e < kLanes; ++e) v[e] = p[e];
  return v;
#endif
}

}  // namespace
}  // namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE
