// SPDX-License-Identifier: MIT
// The pass loops' primitives: every line that depends on the instruction
// set. Included (through pass_loops_vertical.h, which the passes need) by one
// translation unit per instruction set, with BMPSCALE_LOOPS_NAMESPACE naming
// it and BMPSCALE_VECTOR_BYTES the width of its native vectors (16, 32 or
// 64). Only plain C++, GCC vector extensions and the processor's intrinsics
// here: no standard-library templates, whose out-of-line copies could be
// shared with code built for a lesser instruction set. The scalar tails use
// the byte conversions of kernel_families.h, which have internal linkage.
//
// Vectors are the native width: wider ones would be split by the compiler
// through memory, which costs more than the arithmetic.
//
// Every sum starts from the product of its first tap instead of 0 + that
// product: the two differ at most in the sign of a zero, which no byte
// conversion can tell apart.
#pragma once

// With BMPSCALE_GENERIC_VECTORS defined, only the portable branches below
// are built (vector extensions and plain C++, as for a processor without
// these intrinsics), so that they are compiled and tested on this one too.
#if defined(__SSE2__) && !defined(BMPSCALE_GENERIC_VECTORS)
#define BMPSCALE_X86_INTRINSICS 1
#include <immintrin.h>
#else
#define BMPSCALE_X86_INTRINSICS 0
#endif

// The instruction sets of the branches below, each spelled once. A unit is
// the set its translation unit is built for (BMPSCALE_VECTOR_BYTES and its
// compiler flags), intrinsics or not; a set's own branches take its
// intrinsics, so they are left out with BMPSCALE_GENERIC_VECTORS.
#if BMPSCALE_VECTOR_BYTES == 64 && defined(__AVX512F__) && defined(__AVX512BW__)
#define BMPSCALE_AVX512_UNIT 1
#else
#define BMPSCALE_AVX512_UNIT 0
#endif
#if BMPSCALE_VECTOR_BYTES == 32 && defined(__AVX2__)
#define BMPSCALE_AVX2_UNIT 1
#else
#define BMPSCALE_AVX2_UNIT 0
#endif
// AVX-512 F and BW on 512-bit vectors.
#define BMPSCALE_AVX512 (BMPSCALE_X86_INTRINSICS && BMPSCALE_AVX512_UNIT)
// AVX2 on 256-bit vectors.
#define BMPSCALE_AVX2 (BMPSCALE_X86_INTRINSICS && BMPSCALE_AVX2_UNIT)
// SSE2 on 128-bit vectors: the baseline of x86-64.
#define BMPSCALE_SSE2 (BMPSCALE_X86_INTRINSICS && !BMPSCALE_AVX512_UNIT && !BMPSCALE_AVX2_UNIT)
// The portable loops where the target has a 16-byte byte shuffle that GCC
// lowers theirs to (SSSE3's pshufb, NEON's tbl); not the AVX-512 unit,
// whose sets have wider passes.
#if !BMPSCALE_X86_INTRINSICS && !BMPSCALE_AVX512_UNIT && (defined(__SSSE3__) || defined(__ARM_NEON))
#define BMPSCALE_PORTABLE_SHUFFLE16 1
#else
#define BMPSCALE_PORTABLE_SHUFFLE16 0
#endif
// The sets with a 16-byte byte shuffle: AVX2's within each 128-bit half, or
// the portable one above.
#define BMPSCALE_SHORT_SLICES (BMPSCALE_AVX2 || BMPSCALE_PORTABLE_SHUFFLE16)

// Vector arguments stay inside this file, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE {
namespace {

constexpr ptrdiff_t kLanes = BMPSCALE_VECTOR_BYTES / 4;
// Output values the vertical pass finishes per step: 32 bytes of results.
constexpr ptrdiff_t kVerticalStep = 32;
constexpr ptrdiff_t kVerticalVectors = kVerticalStep / kLanes;
constexpr ptrdiff_t kStripVectors = kStripLanes / kLanes;
// Rows of a strip whose pixel one vector holds, 4 lanes each.
constexpr ptrdiff_t kRowsPerVector = kLanes / kPixelLanes;
static_assert(kStripLanes % kLanes == 0 && kVerticalStep % kLanes == 0);
static_assert(kLanes % kPixelLanes == 0);

typedef float Vec __attribute__((vector_size(BMPSCALE_VECTOR_BYTES), aligned(4)));
typedef int32_t Int __attribute__((vector_size(BMPSCALE_VECTOR_BYTES), aligned(4)));
typedef int16_t Short __attribute__((vector_size(BMPSCALE_VECTOR_BYTES)));
typedef uint8_t Byte __attribute__((vector_size(BMPSCALE_VECTOR_BYTES), aligned(1)));
typedef float Pixel __attribute__((vector_size(16), aligned(4)));
// The bytes of one lane each of a vector of the native width.
typedef uint8_t LaneBytes __attribute__((vector_size(kLanes), aligned(1)));

inline Vec Load(const float* p) { return *reinterpret_cast<const Vec*>(p); }
inline Vec Splat(float v) { return v - Vec{}; }

// ---------------------------------------------------------------------------
// What the passes ask of the set

// How StoreBytes32 stores sums known to truncate into 0..255, which either
// way gives the same bytes: clamped where the saturating packs clamp anyway,
// keeping the low 8 bits where narrowing does that for less.
constexpr bool kBoundedStoresClamp = !BMPSCALE_AVX512_UNIT;

// Whether the loops take chunks of byte lanes (pass_loops.h), which the
// schedule gives the chunks that reduce. 512-bit vectors widen 16 bytes to
// floats in one step, which costs less than storing and loading four times
// as many bytes when few taps read each column; narrower ones keep floats.
constexpr bool kByteLaneChunks = BMPSCALE_AVX512_UNIT;

// Pixels of a run that TransposeRun transposes at a time.
constexpr ptrdiff_t kRunPixels = 4;

// Source bytes one 32-byte shuffle (Shuffle32) reads: a whole 32-byte slice,
// though the instruction only shuffles within 16-byte halves. None in the
// baseline set.
constexpr uint32_t kShuffleSlice = BMPSCALE_AVX512_UNIT || BMPSCALE_AVX2_UNIT ? 32 : 0;

// The 128-byte shuffles of VBMI, which the processor may lack: only the
// functions marked so use them, and only once it has been asked.
#if BMPSCALE_AVX512_UNIT
#define BMPSCALE_WIDE_SHUFFLE __attribute__((target("avx512vbmi")))
constexpr bool kWideShuffle = true;
#else
#define BMPSCALE_WIDE_SHUFFLE
constexpr bool kWideShuffle = false;
#endif

// Whether the horizontal pass along rows (pass_loops_rows.h) is built: where
// the 128-byte permutations are, one group of values a vector.
constexpr bool kAlongRows = kWideShuffle && kLanes == kGroupValues;

// Quads of kQuadValues lanes in a vector, for the pass along rows in
// 16-byte slices (pass_loops_row_slices.h, built where
// BMPSCALE_SHORT_SLICES).
constexpr ptrdiff_t kQuads = kLanes / kQuadValues;

// ---------------------------------------------------------------------------
// The primitives, one block per instruction set, then the portable ones for
// the sets that have none of their own (every set with
// BMPSCALE_GENERIC_VECTORS). Each primitive:
//
//   Truncated(v)             truncated toward zero; INT32_MIN for NaN and
//                            values outside the int32 range, as TruncToInt32
//   BoundedByteValues(v)     the byte of a value known to truncate into
//                            0..255, as a float: rounded toward zero in
//                            floats where one instruction does it, which
//                            within that range is the same number (at most
//                            the sign of a zero differs, which no later sum
//                            and no byte conversion can tell apart)
//   StoreBytes32<kClamp, kNonTemporal>(v, out)
//                            32 lanes of whole numbers, in kVerticalVectors
//                            vectors, to 32 bytes. kClamp: values outside
//                            0..255 clamp to it (INT32_MIN to 0); otherwise
//                            the low 8 bits of each value are kept.
//                            kNonTemporal: `out` is 32-byte aligned and the
//                            bytes bypass the caches
//   ConvertPixel<kFour>(in, float* out)
//                            three bytes to the first three lanes of a
//                            4-float pixel. kFour: four bytes may be read,
//                            the byte after the pixel belonging to the
//                            buffer; the fourth lane is spare, its value
//                            unused
//   LoadPixels<kFour>(rows, at)
//                            the pixel at byte `at` of kRowsPerVector rows,
//                            one row per 4-float part of the vector
//   kShuffledRuns, TransposeRun(rows, at, out)
//                            four consecutive pixels of every row of a full
//                            strip, transposed by shuffles into byte lanes:
//                            each row's 12 bytes come in one 16-byte load
//                            from byte `at` (so the 4 bytes after them must
//                            belong to the row), a byte shuffle spreads them
//                            to four 4-byte pixels and a lane permutation
//                            puts the rows of one pixel side by side. Pixel
//                            k goes to out + k * kStripLanes, as
//                            TransposeColumn lays it out, the spare byte 0.
//                            Only where kShuffledRuns
//   StoreStrip<kFull>(lanes, rows, at, rowCount)
//                            the strip's results: row r's pixel is lanes
//                            4r..4r+3, stored whole at rows[r] + at. kFull:
//                            all kStripRows rows
//   LoadValues(const uint8_t*)
//                            kLanes bytes of a source row that the
//                            intermediate would copy, as floats
//   CopyNonTemporal32(in, out)
//                            32 bytes to a 32-byte aligned `out` past the
//                            caches
//   FenceNonTemporal()       orders the stores past the caches before any
//                            later store
//   Shuffle32(in, masks, out)
//                            32 output bytes at `out` from the 32 bytes at
//                            `in`: each output byte comes from the same half
//                            of the slice through masks[0..32) or from the
//                            other half through masks[32..64); an index of
//                            0x80 gives zero
//   Shuffle128(in, mask, out)
//                            64 output bytes at `out` from the 128 bytes at
//                            `in`: output byte b is in[mask[b]], or zero
//                            where mask[b] has its top bit set
//   RowSlice, RowIndices, LoadRowSlice<kNarrow>(in, readable),
//   LoadRowIndices(p), PickRowValues<kNarrow>(slice, indices),
//   StoreRowValues(values, count, out)
//                            the pass along rows: a slice of kRowSliceBytes
//                            bytes of a source row, of which only the first
//                            `readable` are read (the rest are 0; kNarrow:
//                            only its first half, which is all the offsets
//                            of the group name); kGroupValues offsets into
//                            it, each widened to the low byte of the 32-bit
//                            word its lane's value lands in; lane l the
//                            slice's byte at offset l, as a float; the first
//                            `count` lanes (at most kLanes) stored
//   QuadSlices, QuadIndices, LoadQuadSlices(in, starts), LoadOneSlice(in,
//   start), LoadQuadIndices(p), PickQuadValues(slices, indices)
//                            the pass along rows in 16-byte slices, only
//                            where BMPSCALE_SHORT_SLICES: for each quad of
//                            kQuadValues lanes the kShortSliceBytes bytes of
//                            a source row from byte starts[q] (or for every
//                            quad those from `start`); kLanes offsets, each
//                            into its quad's slice; lane l its quad's slice
//                            byte at offset l, as a float
//   Shuffle16(in, mask, out) only where BMPSCALE_PORTABLE_SHUFFLE16: 16
//                            output bytes at `out` from the 16 bytes at
//                            `in`, output byte b in[mask[b]], or zero where
//                            mask[b] is 16 (the gather's shuffle where the
//                            set has no 32-byte one)

#if BMPSCALE_AVX512
// ---------------------------------------------------------------------------
// AVX-512 F and BW (and VBMI in the functions marked BMPSCALE_WIDE_SHUFFLE)

inline Vec BoundedByteValues(Vec v) {
  return reinterpret_cast<Vec>(_mm512_maskz_roundscale_ps(static_cast<__mmask16>(0xFFFF),
                                                          reinterpret_cast<__m512>(v),
                                                          _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}

template <bool kClamp, bool kNonTemporal = false>
inline void StoreBytes32(const Int* v, uint8_t* out) {
  // Each vector narrows to 16 bytes, keeping the low 8 bits; to clamp as
  // ClampedByte does, negative lanes (INT32_MIN among them) go to 0 and the
  // narrowing saturates the rest at 255. (Zero-masked forms, inside whose
  // plain intrinsics GCC 12 warns.)
  __m128i half[2];
  for (int i = 0; i < 2; ++i) {
    if (kClamp) {
      const Int zero = {};
      const Int q = v[i] > zero ? v[i] : zero;
      half[i] = _mm512_maskz_cvtusepi32_epi8(static_cast<__mmask16>(0xFFFF),
                                             reinterpret_cast<__m512i>(q));
    } else {
      half[i] = reinterpret_cast<__m128i>(__builtin_convertvector(v[i], LaneBytes));
    }
  }
  const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(half[0]), half[1], 1);
  if (kNonTemporal)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out), bytes);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
}

template <bool kFour>
inline void ConvertPixel(const uint8_t* in, float* out) {
  uint32_t bytes = 0;
  __builtin_memcpy(&bytes, in, kFour ? 4 : 3);
  _mm_storeu_ps(out,
                _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(bytes)))));
}

// 16 bytes to 16 lanes. The zero-masked form: the plain one leaves GCC 12
// warning inside it, and the vector extensions widen byte by byte.
inline Int Widened(__m128i bytes) {
  return reinterpret_cast<Int>(_mm512_maskz_cvtepu8_epi32(static_cast<__mmask16>(0xFFFF), bytes));
}

template <bool kFour>
inline Vec LoadPixels(const uint8_t* const* rows, size_t at) {
  uint32_t x[kRowsPerVector] = {};
  for (ptrdiff_t r = 0; r < kRowsPerVector; ++r)
    __builtin_memcpy(&x[r], rows[r] + at, kFour ? 4 : 3);
  const __m128i all = _mm_setr_epi32(static_cast<int>(x[0]), static_cast<int>(x[1]),
                                     static_cast<int>(x[2]), static_cast<int>(x[3]));
  return __builtin_convertvector(Widened(all), Vec);
}

constexpr bool kShuffledRuns = true;

inline void TransposeRun(const uint8_t* const* rows, size_t at, uint8_t* out) {
  // Four rows in the four 128-bit parts of a vector; after the permutation
  // part k holds pixel k of the four rows. (Vector extensions and zero-masked
  // forms where the plain intrinsics leave GCC 12 warning inside them.)
  typedef int8_t Bytes64 __attribute__((vector_size(64)));
  typedef int64_t Longs __attribute__((vector_size(32)));
  typedef int32_t Quad __attribute__((vector_size(16), aligned(1)));
  const auto row = [&](ptrdiff_t r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + at));
  };
#define BMPSCALE_SPREAD_PIXELS 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1
  const __m512i spread =
      reinterpret_cast<__m512i>(Bytes64{BMPSCALE_SPREAD_PIXELS, BMPSCALE_SPREAD_PIXELS,
                                        BMPSCALE_SPREAD_PIXELS, BMPSCALE_SPREAD_PIXELS});
#undef BMPSCALE_SPREAD_PIXELS
  const __m512i byPixel = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  for (ptrdiff_t r = 0; r < kStripRows; r += 4) {
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(row(r)), row(r + 1), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(row(r + 2)), row(r + 3), 1);
    const __m512i four = reinterpret_cast<__m512i>(__builtin_shufflevector(
        reinterpret_cast<Longs>(low), reinterpret_cast<Longs>(high), 0, 1, 2, 3, 4, 5, 6, 7));
    const Int pixels = reinterpret_cast<Int>(_mm512_maskz_permutexvar_epi32(
        static_cast<__mmask16>(0xFFFF), byPixel, _mm512_shuffle_epi8(four, spread)));
    constexpr ptrdiff_t kPlace = kStripLanes;
    uint8_t* const column = out + r * kPixelLanes;
    *reinterpret_cast<Quad*>(column) = __builtin_shufflevector(pixels, pixels, 0, 1, 2, 3);
    *reinterpret_cast<Quad*>(column + kPlace) = __builtin_shufflevector(pixels, pixels, 4, 5, 6, 7);
    *reinterpret_cast<Quad*>(column + 2 * kPlace) =
        __builtin_shufflevector(pixels, pixels, 8, 9, 10, 11);
    *reinterpret_cast<Quad*>(column + 3 * kPlace) =
        __builtin_shufflevector(pixels, pixels, 12, 13, 14, 15);
  }
}

template <bool kFull>
inline void StoreStrip(const Vec* lanes, float* const* rows, size_t at, int rowCount) {
  if (kFull) {
    for (ptrdiff_t v = 0; v < kStripVectors; ++v) {
      // Shuffles rather than extract intrinsics, inside which GCC 12 warns.
      const Vec all = lanes[v];
      *reinterpret_cast<Pixel*>(rows[4 * v] + at) = __builtin_shufflevector(all, all, 0, 1, 2, 3);
      *reinterpret_cast<Pixel*>(rows[4 * v + 1] + at) =
          __builtin_shufflevector(all, all, 4, 5, 6, 7);
      *reinterpret_cast<Pixel*>(rows[4 * v + 2] + at) =
          __builtin_shufflevector(all, all, 8, 9, 10, 11);
      *reinterpret_cast<Pixel*>(rows[4 * v + 3] + at) =
          __builtin_shufflevector(all, all, 12, 13, 14, 15);
    }
    return;
  }
  const float* flat = reinterpret_cast<const float*>(lanes);
  for (ptrdiff_t r = 0; r < rowCount; ++r)
    *reinterpret_cast<Pixel*>(rows[r] + at) = *reinterpret_cast<const Pixel*>(flat + r * 4);
}

inline Vec LoadValues(const uint8_t* p) {
  return __builtin_convertvector(Widened(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 Vec);
}

BMPSCALE_WIDE_SHUFFLE inline void Shuffle128(const uint8_t* in, const uint8_t* mask, uint8_t* out) {
  const __m512i low = _mm512_loadu_si512(in);
  const __m512i high = _mm512_loadu_si512(in + 64);
  const __m512i indices = _mm512_loadu_si512(mask);
  const __mmask64 kept = ~_mm512_movepi8_mask(indices);
  _mm512_storeu_si512(out, _mm512_maskz_permutex2var_epi8(kept, low, indices, high));
}

struct RowSlice {
  __m512i low, high;
};
typedef __m512i RowIndices;

template <bool kNarrow>
BMPSCALE_WIDE_SHUFFLE inline RowSlice LoadRowSlice(const uint8_t* in, uint32_t readable) {
  const uint32_t wanted = kNarrow ? kRowSliceBytes / 2 : kRowSliceBytes;
  if (readable >= wanted)
    return {_mm512_loadu_si512(in), kNarrow ? _mm512_setzero_si512() : _mm512_loadu_si512(in + 64)};
  // Masked loads, which do not touch the bytes they leave out.
  const __mmask64 low = readable >= 64 ? ~__mmask64{0} : (__mmask64{1} << readable) - 1;
  const __mmask64 high = kNarrow || readable <= 64 ? 0 : (__mmask64{1} << (readable - 64)) - 1;
  return {_mm512_maskz_loadu_epi8(low, in),
          kNarrow ? _mm512_setzero_si512() : _mm512_maskz_loadu_epi8(high, in + 64)};
}

inline RowIndices LoadRowIndices(const uint8_t* p) {
  return reinterpret_cast<__m512i>(Widened(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// kNarrow: a one-register permutation, cheaper than the two-register one.
template <bool kNarrow>
BMPSCALE_WIDE_SHUFFLE inline Vec PickRowValues(const RowSlice& slice, const RowIndices& indices) {
  // Each lane's byte lands in the low byte of its word, the other three
  // zeroed by the mask: the permutation widens too.
  constexpr __mmask64 kLowBytes = 0x1111111111111111;
  const __m512i words =
      kNarrow ? _mm512_maskz_permutexvar_epi8(kLowBytes, indices, slice.low)
              : _mm512_maskz_permutex2var_epi8(kLowBytes, slice.low, indices, slice.high);
  return __builtin_convertvector(reinterpret_cast<Int>(words), Vec);
}

inline void StoreRowValues(Vec values, uint32_t count, float* out) {
  if (count >= kLanes) {
    *reinterpret_cast<Vec*>(out) = values;
    return;
  }
  _mm512_mask_storeu_ps(out, static_cast<__mmask16>((1u << count) - 1),
                        reinterpret_cast<__m512>(values));
}
#endif  // BMPSCALE_AVX512

#if BMPSCALE_AVX2
// ---------------------------------------------------------------------------
// AVX2

inline Vec BoundedByteValues(Vec v) {
  return reinterpret_cast<Vec>(
      _mm256_round_ps(reinterpret_cast<__m256>(v), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
}

template <bool kClamp, bool kNonTemporal = false>
inline void StoreBytes32(const Int* v, uint8_t* out) {
  // Saturating packs clamp exactly as ClampedByte does; for the low 8 bits
  // the lanes are masked first, which leaves nothing to saturate.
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
}

template <bool kFour>
inline void ConvertPixel(const uint8_t* in, float* out) {
  uint32_t bytes = 0;
  __builtin_memcpy(&bytes, in, kFour ? 4 : 3);
  _mm_storeu_ps(out,
                _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(bytes)))));
}

template <bool kFour>
inline Vec LoadPixels(const uint8_t* const* rows, size_t at) {
  uint32_t x[kRowsPerVector] = {};
  for (ptrdiff_t r = 0; r < kRowsPerVector; ++r)
    __builtin_memcpy(&x[r], rows[r] + at, kFour ? 4 : 3);
  const __m128i both =
      _mm_insert_epi32(_mm_cvtsi32_si128(static_cast<int>(x[0])), static_cast<int>(x[1]), 1);
  return reinterpret_cast<Vec>(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(both)));
}

template <bool kFull>
inline void StoreStrip(const Vec* lanes, float* const* rows, size_t at, int rowCount) {
  if (kFull) {
    for (ptrdiff_t v = 0; v < kStripVectors; ++v) {
      const __m256 both = reinterpret_cast<__m256>(lanes[v]);
      _mm_storeu_ps(rows[2 * v] + at, _mm256_castps256_ps128(both));
      _mm_storeu_ps(rows[2 * v + 1] + at, _mm256_extractf128_ps(both, 1));
    }
    return;
  }
  const float* flat = reinterpret_cast<const float*>(lanes);
  for (ptrdiff_t r = 0; r < rowCount; ++r)
    *reinterpret_cast<Pixel*>(rows[r] + at) = *reinterpret_cast<const Pixel*>(flat + r * 4);
}

inline Vec LoadValues(const uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Each quad in its 128-bit half: vpshufb shuffles within halves.
typedef __m256i QuadSlices;
typedef __m256i QuadIndices;

inline QuadSlices LoadQuadSlices(const uint8_t* in, const uint32_t* starts) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + starts[1]),
                             reinterpret_cast<const __m128i*>(in + starts[0]));
}

inline QuadSlices LoadOneSlice(const uint8_t* in, uint32_t start) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + start)));
}

// Each offset in the low byte of its lane's word; the other three bytes'
// indices have their top bit set, so the shuffle zeroes them and widens.
inline QuadIndices LoadQuadIndices(const uint8_t* p) {
  const __m256i words = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  return _mm256_or_si256(words, _mm256_set1_epi32(static_cast<int>(0x80808000u)));
}

inline Vec PickQuadValues(QuadSlices slices, QuadIndices indices) {
  return reinterpret_cast<Vec>(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(slices, indices)));
}
#endif  // BMPSCALE_AVX2

#if BMPSCALE_AVX512 || BMPSCALE_AVX2
// ---------------------------------------------------------------------------
// The 256-bit primitives both wide sets share

inline void CopyNonTemporal32(const uint8_t* in, uint8_t* out) {
  _mm256_stream_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
}

inline void Shuffle32(const uint8_t* in, const uint8_t* masks, uint8_t* out) {
  const __m256i slice = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i swapped = _mm256_permute2x128_si256(slice, slice, 1);
  const __m256i own = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks));
  const __m256i other = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + 32));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(out),
      _mm256_or_si256(_mm256_shuffle_epi8(slice, own), _mm256_shuffle_epi8(swapped, other)));
}
#endif  // BMPSCALE_AVX512 || BMPSCALE_AVX2

#if BMPSCALE_SSE2
// ---------------------------------------------------------------------------
// SSE2

template <bool kClamp, bool kNonTemporal = false>
inline void StoreBytes32(const Int* v, uint8_t* out) {
  // As AVX2 does, a half at a time: saturating packs clamp exactly as
  // ClampedByte does; for the low 8 bits the lanes are masked first.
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
}

template <bool kFour>
inline void ConvertPixel(const uint8_t* in, float* out) {
  uint32_t bytes = 0;
  __builtin_memcpy(&bytes, in, kFour ? 4 : 3);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero);
  _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
}

template <bool kFour>
inline Vec LoadPixels(const uint8_t* const* rows, size_t at) {
  uint32_t x[kRowsPerVector] = {};
  for (ptrdiff_t r = 0; r < kRowsPerVector; ++r)
    __builtin_memcpy(&x[r], rows[r] + at, kFour ? 4 : 3);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(x[0])), zero);
  return reinterpret_cast<Vec>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
}

template <bool kFull>
inline void StoreStrip(const Vec* lanes, float* const* rows, size_t at, int rowCount) {
  if (kFull) {
    for (ptrdiff_t v = 0; v < kStripVectors; ++v)
      _mm_storeu_ps(rows[v] + at, reinterpret_cast<__m128>(lanes[v]));
    return;
  }
  const float* flat = reinterpret_cast<const float*>(lanes);
  for (ptrdiff_t r = 0; r < rowCount; ++r)
    *reinterpret_cast<Pixel*>(rows[r] + at) = *reinterpret_cast<const Pixel*>(flat + r * 4);
}

inline Vec LoadValues(const uint8_t* p) {
  uint32_t four;
  __builtin_memcpy(&four, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(four));
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

inline void CopyNonTemporal32(const uint8_t* in, uint8_t* out) {
  _mm_stream_si128(reinterpret_cast<__m128i*>(out),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)));
}
#endif  // BMPSCALE_SSE2

#if BMPSCALE_X86_INTRINSICS
// ---------------------------------------------------------------------------
// Every x86 set

// The x86 conversion gives INT32_MIN for NaN and values outside the int32
// range, exactly what TruncToInt32 mirrors in the scalar code.
inline Int Truncated(Vec v) { return __builtin_convertvector(v, Int); }

inline void FenceNonTemporal() { _mm_sfence(); }
#else
// ---------------------------------------------------------------------------
// Portable: vector extensions and plain C++

// Elsewhere conversions saturate: map those lanes to INT32_MIN first.
inline Int Truncated(Vec v) {
  const Int inRange = (v >= Splat(-2147483648.0f)) & (v < Splat(2147483648.0f));
  const Int converted =
      __builtin_convertvector(reinterpret_cast<Vec>(reinterpret_cast<Int>(v) & inRange), Int);
  return (converted & inRange) | (INT32_MIN & ~inRange);
}

template <bool kClamp, bool kNonTemporal = false>
inline void StoreBytes32(const Int* v, uint8_t* out) {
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
}

template <bool kFour>
inline void ConvertPixel(const uint8_t* in, float* out) {
  uint32_t bytes = 0;
  __builtin_memcpy(&bytes, in, kFour ? 4 : 3);
  // The bytes as they lie in memory, whatever the processor's byte order.
  const auto* lanes = reinterpret_cast<const uint8_t*>(&bytes);
  for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(lanes[c]);
}

template <bool kFour>
inline Vec LoadPixels(const uint8_t* const* rows, size_t at) {
  uint32_t x[kRowsPerVector] = {};
  for (ptrdiff_t r = 0; r < kRowsPerVector; ++r)
    __builtin_memcpy(&x[r], rows[r] + at, kFour ? 4 : 3);
  // Row r's bytes as they lie in memory, whatever the processor's byte
  // order: lanes 4r..4r+3.
  static_assert(kPixelLanes == sizeof(x[0]));
  const auto* lanes = reinterpret_cast<const uint8_t*>(x);
  Vec v = {};
  for (ptrdiff_t e = 0; e < kLanes; ++e) v[e] = static_cast<float>(lanes[e]);
  return v;
}

template <bool kFull>
inline void StoreStrip(const Vec* lanes, float* const* rows, size_t at, int rowCount) {
  if (kFull) {
    for (ptrdiff_t v = 0; v < kStripVectors; ++v) {
      for (ptrdiff_t p = 0; p < kRowsPerVector; ++p) {
        const Pixel pixel = {lanes[v][p * 4], lanes[v][p * 4 + 1], lanes[v][p * 4 + 2],
                             lanes[v][p * 4 + 3]};
        *reinterpret_cast<Pixel*>(rows[v * kRowsPerVector + p] + at) = pixel;
      }
    }
    return;
  }
  const float* flat = reinterpret_cast<const float*>(lanes);
  for (ptrdiff_t r = 0; r < rowCount; ++r)
    *reinterpret_cast<Pixel*>(rows[r] + at) = *reinterpret_cast<const Pixel*>(flat + r * 4);
}

inline Vec LoadValues(const uint8_t* p) {
  Vec v = {};
  for (ptrdiff_t e = 0; e < kLanes; ++e) v[e] = p[e];
  return v;
}

inline void CopyNonTemporal32(const uint8_t* in, uint8_t* out) { __builtin_memcpy(out, in, 32); }

inline void FenceNonTemporal() {}
#endif  // BMPSCALE_X86_INTRINSICS

#if !BMPSCALE_AVX512 && !BMPSCALE_AVX2
// ---------------------------------------------------------------------------
// Portable, also for SSE2

inline Vec BoundedByteValues(Vec v) { return __builtin_convertvector(Truncated(v), Vec); }

inline void Shuffle32(const uint8_t* in, const uint8_t* masks, uint8_t* out) {
  for (int b = 0; b < 32; ++b) {
    const int half = b & 16;
    const uint8_t own = masks[b], other = masks[32 + b];
    out[b] = static_cast<uint8_t>((own & 0x80 ? 0 : in[half + (own & 15)]) |
                                  (other & 0x80 ? 0 : in[(half ^ 16) + (other & 15)]));
  }
}
#endif

#if !BMPSCALE_AVX512
// ---------------------------------------------------------------------------
// Portable, also for AVX2 and SSE2

constexpr bool kShuffledRuns = false;
inline void TransposeRun(const uint8_t* const*, size_t, uint8_t*) {}

BMPSCALE_WIDE_SHUFFLE inline void Shuffle128(const uint8_t* in, const uint8_t* mask, uint8_t* out) {
  for (int b = 0; b < 64; ++b) out[b] = mask[b] & 0x80 ? 0 : in[mask[b]];
}

struct RowSlice {
  uint8_t bytes[kRowSliceBytes];
};
struct RowIndices {
  uint8_t index[kGroupValues];
};

template <bool kNarrow>
BMPSCALE_WIDE_SHUFFLE inline RowSlice LoadRowSlice(const uint8_t* in, uint32_t readable) {
  const uint32_t wanted = kNarrow ? kRowSliceBytes / 2 : kRowSliceBytes;
  RowSlice slice = {};
  __builtin_memcpy(slice.bytes, in, readable < wanted ? readable : wanted);
  return slice;
}

inline RowIndices LoadRowIndices(const uint8_t* p) {
  RowIndices indices = {};
  __builtin_memcpy(indices.index, p, kGroupValues);
  return indices;
}

template <bool kNarrow>
BMPSCALE_WIDE_SHUFFLE inline Vec PickRowValues(const RowSlice& slice, const RowIndices& indices) {
  Vec values = {};
  for (int l = 0; l < kGroupValues && l < kLanes; ++l)
    values[l] = slice.bytes[indices.index[l] % (kNarrow ? kRowSliceBytes / 2 : kRowSliceBytes)];
  return values;
}

inline void StoreRowValues(Vec values, uint32_t count, float* out) {
  if (count >= kLanes) {
    *reinterpret_cast<Vec*>(out) = values;
    return;
  }
  for (uint32_t l = 0; l < count; ++l) out[l] = values[l];
}
#endif

#if BMPSCALE_PORTABLE_SHUFFLE16
// ---------------------------------------------------------------------------
// Portable, where the target has a 16-byte byte shuffle

typedef uint8_t SliceBytes __attribute__((vector_size(kShortSliceBytes)));

// Byte b of the result is slice[indices[b]], or 0 where indices[b] is 16.
// GCC's variable shuffle of the slice and a zero vector, which it lowers to
// pshufb or tbl; byte by byte with Clang, which has no variable shuffle
// builtin.
inline SliceBytes ShuffleSlice(SliceBytes slice, SliceBytes indices) {
#if defined(__clang__)
  SliceBytes picked = {};
  for (uint32_t b = 0; b < kShortSliceBytes; ++b)
    picked[b] = indices[b] < kShortSliceBytes ? slice[indices[b]] : 0;
  return picked;
#else
  return __builtin_shuffle(slice, SliceBytes{}, indices);
#endif
}

struct QuadSlices {
  SliceBytes quad[kQuads];
};
// Per quad, the shuffle's indices: its lanes' offsets in the first
// kQuadValues bytes, the zero vector's first byte in the rest.
struct QuadIndices {
  SliceBytes quad[kQuads];
};

inline QuadSlices LoadQuadSlices(const uint8_t* in, const uint32_t* starts) {
  QuadSlices slices = {};
  for (ptrdiff_t q = 0; q < kQuads; ++q)
    __builtin_memcpy(&slices.quad[q], in + starts[q], kShortSliceBytes);
  return slices;
}

inline QuadSlices LoadOneSlice(const uint8_t* in, uint32_t start) {
  QuadSlices slices = {};
  __builtin_memcpy(&slices.quad[0], in + start, kShortSliceBytes);
  for (ptrdiff_t q = 1; q < kQuads; ++q) slices.quad[q] = slices.quad[0];
  return slices;
}

inline QuadIndices LoadQuadIndices(const uint8_t* p) {
  QuadIndices indices = {};
  for (ptrdiff_t q = 0; q < kQuads; ++q)
    for (uint32_t b = 0; b < kShortSliceBytes; ++b)
      indices.quad[q][b] =
          b < kQuadValues ? p[q * kQuadValues + b] : static_cast<uint8_t>(kShortSliceBytes);
  return indices;
}

// The picked bytes as they lie in memory, whatever the processor's byte
// order, then widened.
inline Vec PickQuadValues(const QuadSlices& slices, const QuadIndices& indices) {
  LaneBytes bytes = {};
  for (ptrdiff_t q = 0; q < kQuads; ++q) {
    const SliceBytes picked = ShuffleSlice(slices.quad[q], indices.quad[q]);
    for (uint32_t e = 0; e < kQuadValues; ++e) bytes[q * kQuadValues + e] = picked[e];
  }
  return __builtin_convertvector(bytes, Vec);
}

inline void Shuffle16(const uint8_t* in, const uint8_t* mask, uint8_t* out) {
  SliceBytes slice, indices;
  __builtin_memcpy(&slice, in, kShortSliceBytes);
  __builtin_memcpy(&indices, mask, kShortSliceBytes);
  const SliceBytes picked = ShuffleSlice(slice, indices);
  __builtin_memcpy(out, &picked, kShortSliceBytes);
}
#endif

// ---------------------------------------------------------------------------
// Built on the primitives, the same for every set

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
inline Vec InterpolatedByteValues(Vec v) {
  return __builtin_convertvector(Truncated(v) & 0xFF, Vec);
}

// ConvertPixel for a pixel of byte lanes: the spare one is 0 without kFour.
template <bool kFour>
inline void ConvertPixel(const uint8_t* in, uint8_t* out) {
  uint32_t bytes = 0;
  __builtin_memcpy(&bytes, in, kFour ? 4 : 3);
  __builtin_memcpy(out, &bytes, 4);
}

// The pixel at byte `at` of every row of a full strip, to column `out`.
inline void TransposeColumn(const uint8_t* const* rows, size_t at, float* out) {
  for (ptrdiff_t v = 0; v < kStripVectors; ++v)
    *reinterpret_cast<Vec*>(out + v * kLanes) = LoadPixels<true>(rows + v * kRowsPerVector, at);
}
inline void TransposeColumn(const uint8_t* const* rows, size_t at, uint8_t* out) {
  for (ptrdiff_t r = 0; r < kStripRows; ++r)
    __builtin_memcpy(out + r * kPixelLanes, rows[r] + at, 4);
}

// kLanes values of a row of the intermediate: floats as they are (or bytes,
// LoadValues above).
inline Vec LoadValues(const float* p) { return Load(p); }

}  // namespace
}  // namespace bmpscale::engine::BMPSCALE_LOOPS_NAMESPACE
