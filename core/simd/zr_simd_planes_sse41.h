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

namespace zr_simd {

// Pixels of 3 or 4 bytes taken apart into one-byte planes and put back
// together, 16 pixels a step with byte shuffles and the rest one by one.
// A null plane 3 drops (split) or is not written (merge: byte 3 stays).

inline void Split4(const uint8_t* px, int n, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3) {
  const __m128i t = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8_t* s = px + i * 4;
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), t);
    const __m128i b =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), t);
    const __m128i c =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)), t);
    const __m128i d =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48)), t);
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
    const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p0 + i), _mm_unpacklo_epi64(t0, t2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p1 + i), _mm_unpackhi_epi64(t0, t2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p2 + i), _mm_unpacklo_epi64(t1, t3));
    if (p3) _mm_storeu_si128(reinterpret_cast<__m128i*>(p3 + i), _mm_unpackhi_epi64(t1, t3));
  }
  for (; i < n; ++i) {
    const uint8_t* s = px + i * 4;
    p0[i] = s[0];
    p1[i] = s[1];
    p2[i] = s[2];
    if (p3) p3[i] = s[3];
  }
}

inline void Merge4(uint8_t* px, int n, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                   const uint8_t* p3) {
  const __m128i t = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i keep3 = _mm_set1_epi32(int(0xFF000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    uint8_t* d = px + i * 4;
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + i));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + i));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + i));
    const __m128i b3 =
        p3 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p3 + i)) : _mm_setzero_si128();
    const __m128i t0 = _mm_unpacklo_epi32(b0, b1), t1 = _mm_unpacklo_epi32(b2, b3);
    const __m128i t2 = _mm_unpackhi_epi32(b0, b1), t3 = _mm_unpackhi_epi32(b2, b3);
    __m128i out[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                      _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_shuffle_epi8(out[k], t);
      __m128i* at = reinterpret_cast<__m128i*>(d + 16 * k);
      if (!p3) v = _mm_blendv_epi8(v, _mm_loadu_si128(at), keep3);
      _mm_storeu_si128(at, v);
    }
  }
  for (; i < n; ++i) {
    uint8_t* d = px + i * 4;
    d[0] = p0[i];
    d[1] = p1[i];
    d[2] = p2[i];
    if (p3) d[3] = p3[i];
  }
}

// Shuffle masks of 3-byte pixels: for plane c and 16-byte chunk k of 48,
// kSplit3[c][k] gathers the plane's bytes of that chunk; kMerge3[k][c]
// places plane c's bytes into chunk k.
struct Shuffle3 {
  alignas(16) int8_t split[3][3][16];
  alignas(16) int8_t merge[3][3][16];
  Shuffle3() {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 16; ++j) {
          const int o = 3 * j + c - 16 * k;
          split[c][k][j] = int8_t(o >= 0 && o < 16 ? o : 0x80);
        }
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i) {
          const int o = 16 * k + i;
          merge[k][c][i] = int8_t(o % 3 == c ? o / 3 : 0x80);
        }
  }
};

inline const Shuffle3& Shuffles3() {
  static const Shuffle3 s;
  return s;
}

inline __m128i Mask3(const int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

inline void Split3(const uint8_t* px, int n, uint8_t* p0, uint8_t* p1, uint8_t* p2) {
  const Shuffle3& s = Shuffles3();
  uint8_t* planes[3] = {p0, p1, p2};
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8_t* src = px + i * 3;
    const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32))};
    for (int c = 0; c < 3; ++c) {
      const __m128i r = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(v[0], Mask3(s.split[c][0])),
                       _mm_shuffle_epi8(v[1], Mask3(s.split[c][1]))),
          _mm_shuffle_epi8(v[2], Mask3(s.split[c][2])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[c] + i), r);
    }
  }
  for (; i < n; ++i) {
    p0[i] = px[i * 3];
    p1[i] = px[i * 3 + 1];
    p2[i] = px[i * 3 + 2];
  }
}

inline void Merge3(uint8_t* px, int n, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2) {
  const Shuffle3& s = Shuffles3();
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + i)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + i)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + i))};
    for (int k = 0; k < 3; ++k) {
      const __m128i r = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(v[0], Mask3(s.merge[k][0])),
                       _mm_shuffle_epi8(v[1], Mask3(s.merge[k][1]))),
          _mm_shuffle_epi8(v[2], Mask3(s.merge[k][2])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i * 3 + 16 * k), r);
    }
  }
  for (; i < n; ++i) {
    px[i * 3] = p0[i];
    px[i * 3 + 1] = p1[i];
    px[i * 3 + 2] = p2[i];
  }
}

// Either size. p3: byte 3 of 4-byte pixels (ignored for 3 bytes).
inline void SplitPixels(const uint8_t* px, int step, int n, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                        uint8_t* p3) {
  if (step == 4)
    Split4(px, n, p0, p1, p2, p3);
  else
    Split3(px, n, p0, p1, p2);
}

inline void MergePixels(uint8_t* px, int step, int n, const uint8_t* p0, const uint8_t* p1,
                        const uint8_t* p2, const uint8_t* p3) {
  if (step == 4)
    Merge4(px, n, p0, p1, p2, p3);
  else
    Merge3(px, n, p0, p1, p2);
}

// Bits of a 1-bit row from bit `offset` on (most significant first) as
// bytes 0 and 255.
inline void ExpandBits(const uint8_t* bits, int offset, int n, uint8_t* out) {
  int i = 0;
  // Up to the next byte boundary one by one, then eight bits a byte.
  for (; i < n && ((offset + i) & 7); ++i) {
    const int pos = offset + i;
    out[i] = ((bits[pos >> 3] >> (7 - (pos & 7))) & 1) ? 255 : 0;
  }
  const __m128i pick = _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  for (; i + 16 <= n; i += 16) {
    const uint8_t* b = bits + ((offset + i) >> 3);
    const __m128i v = _mm_unpacklo_epi8(_mm_set1_epi8(char(b[0])), _mm_set1_epi8(char(b[1])));
    // Bytes 0-7 from b[0], 8-15 from b[1]: v holds them interleaved.
    const __m128i spread = _mm_shuffle_epi8(
        v, _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(spread, pick), pick);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), set);
  }
  for (; i < n; ++i) {
    const int pos = offset + i;
    out[i] = ((bits[pos >> 3] >> (7 - (pos & 7))) & 1) ? 255 : 0;
  }
}

}  // namespace zr_simd
