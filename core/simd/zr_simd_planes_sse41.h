// Loading and storing one-byte planes as two vectors of eight 16-bit lanes,
// and lane selection. Include only from files compiled for SSE4.1.
#pragma once

#include "core/simd/zr_simd_ops_sse41.h"

namespace zr_simd {

// Sixteen bytes at p as pixels 0-7 and 8-15.
struct Pair {
  __m128i lo, hi;
};

inline Pair Load16(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return {_mm_cvtepu8_epi16(v), _mm_unpackhi_epi8(v, _mm_setzero_si128())};
}

inline void Store16(uint8_t* p, Pair v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v.lo, v.hi));
}

inline Pair Splat(int v) { return {Splat16(v), Splat16(v)}; }

// mask ? a : b, lane by lane (masks are all-ones or all-zero lanes).
inline __m128i Select(__m128i mask, __m128i a, __m128i b) { return _mm_blendv_epi8(b, a, mask); }
inline Pair Select(Pair mask, Pair a, Pair b) {
  return {Select(mask.lo, a.lo, b.lo), Select(mask.hi, a.hi, b.hi)};
}

inline Pair IsZero(Pair v) {
  const __m128i z = _mm_setzero_si128();
  return {_mm_cmpeq_epi16(v.lo, z), _mm_cmpeq_epi16(v.hi, z)};
}
inline Pair And(Pair a, Pair b) { return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)}; }
inline Pair AndNot(Pair notA, Pair b) {
  return {_mm_andnot_si128(notA.lo, b.lo), _mm_andnot_si128(notA.hi, b.hi)};
}
inline Pair Or(Pair a, Pair b) { return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)}; }

inline Pair Div255(Pair v) { return {ZRHAL_Div255(v.lo), ZRHAL_Div255(v.hi)}; }
inline Pair Mul(Pair a, Pair b) {
  return {_mm_mullo_epi16(a.lo, b.lo), _mm_mullo_epi16(a.hi, b.hi)};
}
// (a * b) / 255.
inline Pair MulDiv255(Pair a, Pair b) { return Div255(Mul(a, b)); }
// (x * (255 - w) + y * w) / 255.
inline Pair Lerp(Pair w, Pair x, Pair y) {
  return {ZRHAL_Lerp255(w.lo, x.lo, y.lo), ZRHAL_Lerp255(w.hi, x.hi, y.hi)};
}
inline Pair Union(Pair a, Pair b) { return {ZRHAL_Union255(a.lo, b.lo), ZRHAL_Union255(a.hi, b.hi)}; }
// (a * 255) / b for b > 0 (lanes with b = 0 hold no meaningful value).
inline Pair Ratio255(Pair a, Pair b) {
  const __m128i k = Splat16(255);
  return {ZRHAL_Quotient16(_mm_mullo_epi16(a.lo, k), b.lo),
          ZRHAL_Quotient16(_mm_mullo_epi16(a.hi, k), b.hi)};
}

}  // namespace zr_simd
