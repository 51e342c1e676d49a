// Vector arithmetic of the compositors on eight unsigned 16-bit elements
// (one 8-bit channel value widened per element). Include only from files
// compiled for SSE4.1 (*_sse41.cpp).
//
// Products and sums are modulo 65536; every quotient is the truncated integer
// quotient. Quotients go through single precision: the operands are exact
// integers below 2^24 and, for a true quotient that is not an integer, its
// distance to the next integer is far above the float rounding step, so the
// truncated float quotient is the integer quotient.
#pragma once

#ifndef __SSE4_1__
#error "zr_simd_ops_sse41.h needs a file compiled for SSE4.1"
#endif

#include <smmintrin.h>

#include <cstdint>

#include "core/simd/zr_simd_blend.h"

namespace zr_simd {

inline __m128i Splat16(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }

// Widen the low or high four unsigned 16-bit elements to 32 bits.
inline __m128i WidenLoU16(__m128i v) { return _mm_cvtepu16_epi32(v); }
inline __m128i WidenHiU16(__m128i v) { return _mm_unpackhi_epi16(v, _mm_setzero_si128()); }
inline __m128i WidenLoS16(__m128i v) { return _mm_cvtepi16_epi32(v); }
inline __m128i WidenHiS16(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Truncated quotient of four signed 32-bit integers (|a| < 2^24).
inline __m128i DivS32(__m128i a, __m128i b) {
  return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(a), _mm_cvtepi32_ps(b)));
}

// Truncated quotient of non-negative 32-bit values below 2^24 by 65025: a
// single-precision estimate (off by at most one) and one exact correction.
inline __m128i DivU32By65025(__m128i p) {
  __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(p), _mm_set1_ps(1.0f / 65025.0f)));
  const __m128i r = _mm_sub_epi32(p, _mm_mullo_epi32(q, _mm_set1_epi32(65025)));
  q = _mm_sub_epi32(q, _mm_cmpgt_epi32(r, _mm_set1_epi32(65024)));  // q was one short
  return _mm_add_epi32(q, _mm_cmplt_epi32(r, _mm_setzero_si128()));  // q was one over
}

}  // namespace zr_simd

// 1 when all sixteen bytes at `block` are zero, else 0.
inline int ZRHAL_IsBlockZero(const void* block) {
  const __m128i v = _mm_loadu_si128(static_cast<const __m128i*>(block));
  return _mm_testz_si128(v, v);
}

// Element i becomes ZRHAL_SoftLightTable[low byte of element i].
inline __m128i ZRHAL_SoftLightCurve(__m128i v) {
  const uint8_t* t = ZRHAL_SoftLightTable.data();
  __m128i r = _mm_cvtsi32_si128(t[_mm_extract_epi16(v, 0) & 0xFF]);
  r = _mm_insert_epi16(r, t[_mm_extract_epi16(v, 1) & 0xFF], 1);
  r = _mm_insert_epi16(r, t[_mm_extract_epi16(v, 2) & 0xFF], 2);
  r = _mm_insert_epi16(r, t[_mm_extract_epi16(v, 3) & 0xFF], 3);
  r = _mm_insert_epi16(r, t[_mm_extract_epi16(v, 4) & 0xFF], 4);
  r = _mm_insert_epi16(r, t[_mm_extract_epi16(v, 5) & 0xFF], 5);
  r = _mm_insert_epi16(r, t[_mm_extract_epi16(v, 6) & 0xFF], 6);
  return _mm_insert_epi16(r, t[_mm_extract_epi16(v, 7) & 0xFF], 7);
}

// Unsigned numerator / unsigned divisor, truncated, saturated to the signed
// 16-bit range (a zero divisor gives -32768).
inline __m128i ZRHAL_Quotient16(__m128i numerator, __m128i divisor) {
  using namespace zr_simd;
  const __m128i lo = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(WidenLoU16(numerator)),
                                                 _mm_cvtepi32_ps(WidenLoU16(divisor))));
  const __m128i hi = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(WidenHiU16(numerator)),
                                                 _mm_cvtepi32_ps(WidenHiU16(divisor))));
  return _mm_packs_epi32(lo, hi);
}

inline void ZRHAL_Quotient16To(__m128i numerator, __m128i divisor, __m128i* to) {
  *to = ZRHAL_Quotient16(numerator, divisor);
}

inline void ZRHAL_QuotientPair16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* to1,
                                 __m128i* to2) {
  *to1 = ZRHAL_Quotient16(a, b);
  *to2 = ZRHAL_Quotient16(c, d);
}

// Element i divided by divisors[i mod 4] (callers pass one value four times).
inline __m128i ZRHAL_QuotientByFloat16(__m128i numerator, __m128 divisors) {
  using namespace zr_simd;
  const __m128i lo =
      _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(WidenLoU16(numerator)), divisors));
  const __m128i hi =
      _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(WidenHiU16(numerator)), divisors));
  return _mm_packs_epi32(lo, hi);
}

// Four signed 32-bit quotients, truncated toward zero.
inline __m128i ZRHAL_Quotient32(__m128i a, __m128i b) { return zr_simd::DivS32(a, b); }

// v / 255 for every unsigned 16-bit v: (v * 0x8081) >> 23.
inline __m128i ZRHAL_Div255(__m128i v) {
  return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(static_cast<int16_t>(0x8081))), 7);
}

// (a * b) / 65025 with the product formed in 32 bits.
inline __m128i ZRHAL_MulDiv255Sq(__m128i a, __m128i b) {
  using namespace zr_simd;
  const __m128i pl = _mm_mullo_epi16(a, b);
  const __m128i ph = _mm_mulhi_epu16(a, b);
  const __m128i lo = DivU32By65025(_mm_unpacklo_epi16(pl, ph));
  const __m128i hi = DivU32By65025(_mm_unpackhi_epi16(pl, ph));
  return _mm_packs_epi32(lo, hi);
}

// (a * b * c) / 65025 with the product formed in 32 bits (a * b <= 65535).
inline __m128i ZRHAL_Mul3Div255Sq(__m128i a, __m128i b, __m128i c) {
  using namespace zr_simd;
  const __m128i ab = _mm_mullo_epi16(a, b);
  const __m128i lo = DivU32By65025(_mm_mullo_epi32(WidenLoU16(ab), WidenLoU16(c)));
  const __m128i hi = DivU32By65025(_mm_mullo_epi32(WidenHiU16(ab), WidenHiU16(c)));
  return _mm_packs_epi32(lo, hi);
}

// (x * (255 - w) + y * w) / 255, the sum with unsigned saturation.
inline __m128i ZRHAL_Lerp255(__m128i w, __m128i x, __m128i y) {
  const __m128i wx = _mm_sub_epi16(_mm_set1_epi16(255), w);
  return ZRHAL_Div255(_mm_adds_epu16(_mm_mullo_epi16(x, wx), _mm_mullo_epi16(y, w)));
}

inline void ZRHAL_Lerp255To(__m128i w, __m128i x, __m128i y, __m128i* to) {
  *to = ZRHAL_Lerp255(w, x, y);
}

// a + b - (a * b) / 255: the alpha of one layer over another.
inline __m128i ZRHAL_Union255(__m128i a, __m128i b) {
  return _mm_sub_epi16(_mm_add_epi16(a, b), ZRHAL_Div255(_mm_mullo_epi16(a, b)));
}

// (30 R + 59 G + 11 B) / 100 on 16-bit elements.
inline __m128i ZRHAL_Lum16(__m128i r, __m128i g, __m128i b) {
  const __m128i sum = _mm_add_epi16(
      _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(30)), _mm_mullo_epi16(g, _mm_set1_epi16(59))),
      _mm_mullo_epi16(b, _mm_set1_epi16(11)));
  return ZRHAL_Quotient16(sum, _mm_set1_epi16(100));
}

// The same on four signed 32-bit elements, truncated toward zero.
inline __m128i ZRHAL_Lum32(__m128i r, __m128i g, __m128i b) {
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(r, _mm_set1_epi32(30)),
                                                  _mm_mullo_epi32(g, _mm_set1_epi32(59))),
                                    _mm_mullo_epi32(b, _mm_set1_epi32(11)));
  return zr_simd::DivS32(sum, _mm_set1_epi32(100));
}

// Brings a colour whose channels left 0..255 back, keeping its luminance:
// below 0: c = L + (c - L) * L / (L - n); above 255:
// c = L + (c - L) * (255 - L) / (x - L). Four signed 32-bit pixels.
inline void ZRHAL_ClipColor32(__m128i r, __m128i g, __m128i b, __m128i* toB, __m128i* toG,
                              __m128i* toR) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi32(255);
  const __m128i l = ZRHAL_Lum32(r, g, b);
  const __m128i n = _mm_min_epi32(_mm_min_epi32(r, g), b);
  const __m128i x = _mm_max_epi32(_mm_max_epi32(r, g), b);
  const __m128i below = _mm_cmplt_epi32(n, zero);
  const __m128i above = _mm_andnot_si128(below, _mm_cmpgt_epi32(x, c255));
  const __m128i apply = _mm_or_si128(below, above);
  const __m128i factor = _mm_blendv_epi8(_mm_sub_epi32(c255, l), l, below);
  __m128i divisor = _mm_blendv_epi8(_mm_sub_epi32(x, l), _mm_sub_epi32(l, n), below);
  divisor = _mm_blendv_epi8(_mm_set1_epi32(1), divisor, apply);
  auto clip = [&](__m128i c) {
    const __m128i moved =
        _mm_add_epi32(l, zr_simd::DivS32(_mm_mullo_epi32(_mm_sub_epi32(c, l), factor), divisor));
    return _mm_blendv_epi8(c, moved, apply);
  };
  *toB = clip(b);
  *toG = clip(g);
  *toR = clip(r);
}

// Moves the colour to luminance l (then ClipColor), eight 16-bit pixels.
inline void ZRHAL_SetLum16(__m128i r, __m128i g, __m128i b, __m128i l, __m128i* toB, __m128i* toG,
                           __m128i* toR) {
  using namespace zr_simd;
  const __m128i delta = _mm_sub_epi16(l, ZRHAL_Lum16(r, g, b));
  const __m128i dLo = WidenLoS16(delta), dHi = WidenHiS16(delta);
  __m128i bLo, gLo, rLo, bHi, gHi, rHi;
  ZRHAL_ClipColor32(_mm_add_epi32(WidenLoU16(r), dLo), _mm_add_epi32(WidenLoU16(g), dLo),
                    _mm_add_epi32(WidenLoU16(b), dLo), &bLo, &gLo, &rLo);
  ZRHAL_ClipColor32(_mm_add_epi32(WidenHiU16(r), dHi), _mm_add_epi32(WidenHiU16(g), dHi),
                    _mm_add_epi32(WidenHiU16(b), dHi), &bHi, &gHi, &rHi);
  *toB = _mm_packs_epi32(bLo, bHi);
  *toG = _mm_packs_epi32(gLo, gHi);
  *toR = _mm_packs_epi32(rLo, rHi);
}

// max(a, b, c) - min(a, b, c).
inline __m128i ZRHAL_Sat16(__m128i a, __m128i b, __m128i c) {
  return _mm_sub_epi16(_mm_max_epi16(_mm_max_epi16(a, b), c),
                       _mm_min_epi16(_mm_min_epi16(a, b), c));
}

// Gives the colour saturation s: the maximum channel becomes s, the middle
// one (m - n) * s / (x - n), the minimum 0; a grey colour becomes black.
inline void ZRHAL_SetSat16(__m128i r, __m128i g, __m128i b, __m128i s, __m128i* toB, __m128i* toG,
                           __m128i* toR) {
  const __m128i n = _mm_min_epi16(_mm_min_epi16(r, g), b);
  const __m128i x = _mm_max_epi16(_mm_max_epi16(r, g), b);
  const __m128i m = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(r, g), b), _mm_add_epi16(n, x));
  const __m128i mid = ZRHAL_Quotient16(_mm_mullo_epi16(_mm_sub_epi16(m, n), s), _mm_sub_epi16(x, n));
  const __m128i colour = _mm_xor_si128(_mm_cmpeq_epi16(x, n), _mm_set1_epi16(-1));
  auto set = [&](__m128i c) {
    const __m128i v = _mm_blendv_epi8(_mm_and_si128(_mm_cmpeq_epi16(c, m), mid), s,
                                      _mm_cmpeq_epi16(c, x));
    return _mm_and_si128(v, colour);
  };
  *toB = set(b);
  *toG = set(g);
  *toR = set(r);
}
