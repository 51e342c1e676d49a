/*
 * Composes one row of source pixels onto a destination row with SSE4.1, either on one-byte planes
 * held in scratch memory or, for the common normal-mode cases, straight on the caller's rows. Init
 * checks the formats and carves the planes out of one allocation. For each row, Prepare or
 * PreparePalette fills the planes or records the row pointers and a kernel, Compose does the
 * arithmetic, and Store writes the planes back. The direct pointers set for a row decide which
 * path Compose and Store take, so each row needs the three calls in that order. Vector loops and
 * scalar tails both divide by 255 as integers, so a pixel's result does not depend on its position
 * in the row.
 */
#include <cstring>

#include "core/graphics/zr_composite_codec.h"
#include "core/simd/zr_simd_blend.h"
#include "core/simd/zr_simd_colour.h"
#include "core/simd/zr_simd_planes_sse41.h"

using namespace zr_simd;

namespace {

// Selects the blend branch of ComposeRow at compile time. kNormal also stands for any BlendType of
// 0 or below.
enum BlendKind { kNormal, kSep, kNonSep };

// Pointers to the scratch planes of one row, one byte per pixel. Index 0 is blue, 1 green and 2
// red whatever the byte order of the caller's rows, which is the order the non-separable blend
// functions expect.
struct Planes {
  uint8_t* s[3];
  // Source alpha. Read when the source is not opaque, or when its fourth byte is to be copied into
  // the destination.
  uint8_t* sa;
  // The destination planes are both input and output: ComposeRow overwrites them in place, and da
  // as well when the destination has alpha.
  uint8_t* d[3];
  uint8_t* da;
  // The clip row, read only in the kClip variants.
  const uint8_t* k;
};

// One row of the colour arithmetic, 16 pixels a step:
//  asp = clip * source alpha / 255 (the source alpha, or 255 for an opaque
//  source);
//  without destination alpha: d = lerp(asp, d, B(s, d));
//  with it: over alpha 0 the pixel takes the source (alpha asp; an opaque
//  source under clip 0 leaves it), elsewhere a = union(ab, asp),
//  r = asp * 255 / a, m = lerp(ab, s, B(s, d)) (s in normal mode),
//  d = lerp(r, d, m).
template <bool kDA, bool kClip, bool kSrcOpaque, int kBlend, bool kCopyAlphaSrc>
void ComposeRow(const Planes& p, int n, ZRHAL_SeparableBlendFn sep,
                ZRHAL_NonSeparableBlendFn nonSep) {
  // There is no scalar tail, so the last step can run past n when n is not a multiple of 16.
  // Compose therefore passes PaddedWidth, the size each plane was allocated with, rather than the
  // width of the row.
  for (int i = 0; i < n; i += 16) {
    Pair s[3], d[3], b[3];
    for (int c = 0; c < 3; ++c) {
      s[c] = Load16(p.s[c] + i);
      d[c] = Load16(p.d[c] + i);
    }
    // kBlend and the other flags are template constants, so each instance keeps one branch, and a
    // blend function that is null for this kind is not called.
    if (kBlend == kNormal) {
      for (int c = 0; c < 3; ++c) b[c] = s[c];
    } else if (kBlend == kSep) {
      for (int c = 0; c < 3; ++c) sep(s[c].lo, s[c].hi, d[c].lo, d[c].hi, &b[c].lo, &b[c].hi);
    } else {
      // The low and high eight pixels go in separate calls, because one call takes all three
      // channels but only one register of 16-bit elements for each.
      nonSep(s[0].lo, s[1].lo, s[2].lo, d[0].lo, d[1].lo, d[2].lo, &b[0].lo, &b[1].lo, &b[2].lo);
      nonSep(s[0].hi, s[1].hi, s[2].hi, d[0].hi, d[1].hi, d[2].hi, &b[0].hi, &b[1].hi, &b[2].hi);
    }
    Pair asp;
    if (kSrcOpaque) {
      asp = kClip ? Load16(p.k + i) : Splat(255);
    } else {
      const Pair sa = Load16(p.sa + i);
      asp = kClip ? MulDiv255(Load16(p.k + i), sa) : sa;
    }
    // The backdrop counts as opaque here, so asp alone is the weight and no alpha needs to be
    // written.
    if (!kDA) {
      for (int c = 0; c < 3; ++c) Store16(p.d[c] + i, Lerp(asp, d[c], b[c]));
      continue;
    }
    const Pair ab = Load16(p.da + i);
    // With ab = 128 and asp = 128, a = 256 - 16384 / 255 = 192 and r = 128 * 255 / 192 = 170, so
    // the source weighs 170 of 255 in the result colour.
    const Pair a = Union(ab, asp);
    const Pair r = Ratio255(asp, a);
    // a is 0 only where ab and asp are both 0. The selects below replace the result of the ratio
    // in those elements, so its value there does not matter.
    const Pair none = IsZero(asp);
    Pair copy = IsZero(ab);
    // An opaque source under clip 0 contributes nothing, so even a pixel over alpha 0 keeps its
    // old colour. A source with its own alpha does not get this exception: its colour is copied
    // over alpha 0 even when asp is 0.
    if (kSrcOpaque && kClip) copy = AndNot(none, copy);
    // All bits set selects the source for every pixel, which turns this variant into a plain copy
    // of colour and fourth byte.
    if (kCopyAlphaSrc && kBlend == kNormal) copy = Splat(-1);
    // This variant is opaque for the arithmetic, so asp is 255, yet SrcAlphaRow still holds the
    // fourth bytes that Prepare put there for this copy.
    const Pair copyAlpha = kCopyAlphaSrc ? Load16(p.sa + i) : asp;
    for (int c = 0; c < 3; ++c) {
      // The blend result counts only as far as there is a backdrop to blend with: at ab = 0 this
      // gives s, at ab = 255 the full B(s, d).
      const Pair m = kBlend == kNormal ? s[c] : Lerp(ab, s[c], b[c]);
      Pair res = Select(none, d[c], Lerp(r, d[c], m));
      Store16(p.d[c] + i, Select(copy, s[c], res));
    }
    // Stored after the colours; ab was loaded at the top of the step, so overwriting the plane
    // here does not disturb the arithmetic.
    Store16(p.da + i, Select(copy, copyAlpha, a));
  }
}

using RowFn = void (*)(const Planes&, int, ZRHAL_SeparableBlendFn, ZRHAL_NonSeparableBlendFn);

// Turns the run-time blend kind into a template argument. Any value other than kNormal and kSep
// gives the non-separable row.
template <bool kDA, bool kClip, bool kSrcOpaque, bool kCopyAlphaSrc>
RowFn PickByBlend(int kind) {
  switch (kind) {
    case kNormal: return ComposeRow<kDA, kClip, kSrcOpaque, kNormal, kCopyAlphaSrc>;
    case kSep: return ComposeRow<kDA, kClip, kSrcOpaque, kSep, kCopyAlphaSrc>;
    default: return ComposeRow<kDA, kClip, kSrcOpaque, kNonSep, kCopyAlphaSrc>;
  }
}

// Maps the run-time properties of a row to one ComposeRow instance, so the inner loop carries no
// per-pixel tests of them.
RowFn PickRow(bool da, bool clip, bool srcOpaque, bool copyAlphaSrc, int kind) {
  // Copying the source's fourth byte exists in one form only: destination alpha, no clip, opaque
  // source. The other flags are ignored here, so a caller must not combine it with a clip.
  if (copyAlphaSrc) return PickByBlend<true, false, true, true>(kind);
  if (da) {
    if (clip)
      return srcOpaque ? PickByBlend<true, true, true, false>(kind)
                       : PickByBlend<true, true, false, false>(kind);
    return srcOpaque ? PickByBlend<true, false, true, false>(kind)
                     : PickByBlend<true, false, false, false>(kind);
  }
  if (clip)
    return srcOpaque ? PickByBlend<false, true, true, false>(kind)
                     : PickByBlend<false, true, false, false>(kind);
  return srcOpaque ? PickByBlend<false, false, true, false>(kind)
                   : PickByBlend<false, false, false, false>(kind);
}

// Four pixels of s over four opaque pixels of d: colour lerp(sa, d, s),
// alpha 255.
inline __m128i OverOpaque(__m128i s, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  // An index of -1 makes the shuffle write 0, so each pixel's alpha is widened to 16 bits and
  // repeated in its four channel lanes.
  const __m128i alphaLo = _mm_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
  const __m128i alphaHi =
      _mm_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
  const __m128i lo = ZRHAL_Lerp255(_mm_shuffle_epi8(s, alphaLo), _mm_cvtepu8_epi16(d),
                                   _mm_cvtepu8_epi16(s));
  const __m128i hi = ZRHAL_Lerp255(_mm_shuffle_epi8(s, alphaHi), _mm_unpackhi_epi8(d, zero),
                                   _mm_unpackhi_epi8(s, zero));
  // The lerp also ran on the alpha lanes. OR with 255 sets all their bits, so whatever it left
  // there is replaced.
  return _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(int(0xFF000000u)));
}

// Normal-mode ARGB over ARGB, no clip, on the rows where they lie. Per pixel:
// over alpha 0 the source; else a = union(ab, sa), r = sa * 255 / a,
// colour lerp(r, d, s), alpha a. Sixteen opaque source pixels are copied;
// sixteen transparent ones over alpha that is nowhere 0 change nothing;
// over sixteen opaque pixels there is no division.
void ArgbOverArgb(const uint8_t* src, uint8_t* dest, int n) {
  const __m128i alphaBytes = _mm_set1_epi32(int(0xFF000000u));
  const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
  const __m128i k255 = _mm_set1_epi32(255);
  const __m128i zero = _mm_setzero_si128();
  const __m128i notAlpha = _mm_set1_epi32(0x00FFFFFF);
  int i = 0;
  // Works on whole blocks of 16 pixels; the caller's rows are not padded, so the remaining pixels
  // go through the scalar loop.
  for (; i + 16 <= n; i += 16) {
    const __m128i* s = reinterpret_cast<const __m128i*>(src + i * 4);
    __m128i* d = reinterpret_cast<__m128i*>(dest + i * 4);
    const __m128i s0 = _mm_loadu_si128(s), s1 = _mm_loadu_si128(s + 1);
    const __m128i s2 = _mm_loadu_si128(s + 2), s3 = _mm_loadu_si128(s + 3);
    const __m128i sAnd = _mm_and_si128(_mm_and_si128(s0, s1), _mm_and_si128(s2, s3));
    // The colour bits are forced to one, so the test passes only if all sixteen source alphas are
    // 255.
    if (_mm_test_all_ones(_mm_or_si128(sAnd, _mm_xor_si128(alphaBytes, _mm_set1_epi8(-1))))) {
      _mm_storeu_si128(d, s0);
      _mm_storeu_si128(d + 1, s1);
      _mm_storeu_si128(d + 2, s2);
      _mm_storeu_si128(d + 3, s3);
      continue;
    }
    const __m128i sOr = _mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(s2, s3));
    // The OR of the pixels has no alpha bit set only if all sixteen source alphas are 0.
    if (_mm_testz_si128(sOr, alphaBytes)) {
      // Transparent source: only pixels over alpha 0 change.
      const __m128i d0 = _mm_loadu_si128(d), d1 = _mm_loadu_si128(d + 1);
      const __m128i d2 = _mm_loadu_si128(d + 2), d3 = _mm_loadu_si128(d + 3);
      // Each mask is all ones for a pixel whose destination alpha is 0. Such a pixel takes the
      // source whole, so its colour may change although its alpha remains 0.
      const __m128i z0 = _mm_cmpeq_epi32(_mm_and_si128(d0, alphaBytes), zero);
      const __m128i z1 = _mm_cmpeq_epi32(_mm_and_si128(d1, alphaBytes), zero);
      const __m128i z2 = _mm_cmpeq_epi32(_mm_and_si128(d2, alphaBytes), zero);
      const __m128i z3 = _mm_cmpeq_epi32(_mm_and_si128(d3, alphaBytes), zero);
      // No mask bit set means no pixel over alpha 0, and the block is left without a store.
      if (_mm_testz_si128(_mm_or_si128(_mm_or_si128(z0, z1), _mm_or_si128(z2, z3)),
                          _mm_set1_epi8(-1)))
        continue;
      _mm_storeu_si128(d, _mm_blendv_epi8(d0, s0, z0));
      _mm_storeu_si128(d + 1, _mm_blendv_epi8(d1, s1, z1));
      _mm_storeu_si128(d + 2, _mm_blendv_epi8(d2, s2, z2));
      _mm_storeu_si128(d + 3, _mm_blendv_epi8(d3, s3, z3));
      continue;
    }
    const __m128i d0 = _mm_loadu_si128(d), d1 = _mm_loadu_si128(d + 1);
    const __m128i d2 = _mm_loadu_si128(d + 2), d3 = _mm_loadu_si128(d + 3);
    const __m128i dAnd = _mm_and_si128(_mm_and_si128(d0, d1), _mm_and_si128(d2, d3));
    // With the colour bits forced to one, this holds only if all sixteen destination alphas are
    // 255.
    if (_mm_test_all_ones(_mm_or_si128(dAnd, notAlpha))) {
      // Opaque backdrop: union(255, sa) = 255 and r = sa * 255 / 255 = sa,
      // so the colour is lerp(sa, d, s) and the alpha stays 255.
      _mm_storeu_si128(d, OverOpaque(s0, d0));
      _mm_storeu_si128(d + 1, OverOpaque(s1, d1));
      _mm_storeu_si128(d + 2, OverOpaque(s2, d2));
      _mm_storeu_si128(d + 3, OverOpaque(s3, d3));
      continue;
    }
    const __m128i sv[4] = {s0, s1, s2, s3};
    const __m128i dv[4] = {d0, d1, d2, d3};
    for (int k = 0; k < 4; ++k) {
      const __m128i sk = sv[k];
      const __m128i dk = dv[k];
      // Each 32-bit lane now holds one alpha with its upper half 0, so the 16-bit multiplies below
      // give the full product: at most 255 * 255 = 65025.
      const __m128i sa = _mm_srli_epi32(sk, 24), ab = _mm_srli_epi32(dk, 24);
      // union(ab, sa) = ab + sa - ab * sa / 255, in 32-bit lanes below 65536.
      const __m128i prod = _mm_mullo_epi16(ab, sa);
      const __m128i a =
          _mm_sub_epi32(_mm_add_epi32(ab, sa), ZRHAL_Div255(prod));
      const __m128i num = _mm_mullo_epi16(sa, k255);
      // Truncation equals the integer quotient: a quotient that is not whole lies at least 1/255
      // from the next integer, far more than the float rounding error. Since a is at least sa, r
      // fits one byte. A lane with a = 0 holds no usable ratio, but there ab is 0 too and the
      // pixel is replaced below.
      const __m128i r = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(num), _mm_cvtepi32_ps(a)));
      // Copies the low byte of each ratio over its whole pixel, so that unpacking gives one weight
      // per channel.
      const __m128i w = _mm_shuffle_epi8(r, spread);
      const __m128i wLo = _mm_unpacklo_epi8(w, zero), wHi = _mm_unpackhi_epi8(w, zero);
      const __m128i lo = ZRHAL_Lerp255(wLo, _mm_unpacklo_epi8(dk, zero), _mm_unpacklo_epi8(sk, zero));
      const __m128i hi = ZRHAL_Lerp255(wHi, _mm_unpackhi_epi8(dk, zero), _mm_unpackhi_epi8(sk, zero));
      // Colour comes from the lerp, byte 3 from the union alpha; the mask has its high bits set
      // only in byte 3.
      __m128i out = _mm_blendv_epi8(_mm_packus_epi16(lo, hi), _mm_slli_epi32(a, 24), alphaBytes);
      // Must come last, because it replaces colour and alpha together where the backdrop has alpha
      // 0.
      out = _mm_blendv_epi8(out, sk, _mm_cmpeq_epi32(ab, zero));
      _mm_storeu_si128(d + k, out);
    }
  }
  for (; i < n; ++i) {
    const uint8_t* sp = src + i * 4;
    uint8_t* dp = dest + i * 4;
    const int sa = sp[3], ab = dp[3];
    // Besides copying the source, this keeps a zero out of the division below: with ab above 0, a
    // is at least ab.
    if (ab == 0) {
      memcpy(dp, sp, 4);
      continue;
    }
    // With sa = 64 and ab = 128, a = 192 - 8192 / 255 = 160 and r = 64 * 255 / 160 = 102; a source
    // byte 200 over 100 then gives (20400 + 15300) / 255 = 140.
    const int a = ab + sa - ab * sa / 255;
    const int r = sa * 255 / a;
    for (int c = 0; c < 3; ++c) dp[c] = uint8_t((sp[c] * r + dp[c] * (255 - r)) / 255);
    dp[3] = uint8_t(a);
  }
}

// Normal mode onto a destination without alpha, on the caller's rows. Per
// pixel: asp = clip * sa / 255 (the clip alone for an opaque source, sa
// alone without a clip, else 255), and each destination byte becomes
// lerp(asp, d, s), s the source byte of the same colour (byte order
// reversed into R,G,B rows) - the planes' arithmetic. Sixteen pixels a step
// are taken apart into planes in registers and put back; the last pixels
// one by one. kSrc: 0 opaque, 1 alpha row (3-byte pixels), 2 alpha in byte
// 3 (4-byte pixels).
struct NormalRow {
  // The rows belong to the caller and are only pointed to, so they must stay valid until Compose
  // has run.
  const uint8_t* src;
  // Read only by the kSrc 1 variants.
  const uint8_t* srcAlpha;
  // Read only by the kClip variants, so it may be null in the others.
  const uint8_t* clip;
  uint8_t* dest;
  int n;
};

// Shuffle masks of the 3-byte split and merge, in registers.
struct Masks3 {
  // split[c][b] picks the bytes of plane c out of the b-th 16-byte block of pixels; merge[k][c]
  // places the bytes of plane c in the k-th output block.
  __m128i split[3][3], merge[3][3];
  Masks3() {
    const Shuffle3& s = Shuffles3();
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        split[a][b] = Mask3(s.split[a][b]);
        merge[a][b] = Mask3(s.merge[a][b]);
      }
  }
};

// Takes exactly 48 bytes, sixteen 3-byte pixels, apart into three planes. The three shuffled parts
// are joined by OR, so each mask must leave 0 where another block supplies the byte.
inline __attribute__((always_inline)) void SplitRegs3(const uint8_t* px, const Masks3& m, __m128i out[3]) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 32));
  for (int c = 0; c < 3; ++c)
    out[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m.split[c][0]),
                                       _mm_shuffle_epi8(v1, m.split[c][1])),
                          _mm_shuffle_epi8(v2, m.split[c][2]));
}

// The inverse of SplitRegs3: writes exactly 48 bytes, each block gathered from all three planes.
inline __attribute__((always_inline)) void MergeRegs3(uint8_t* px, const Masks3& m, const __m128i p[3]) {
  for (int k = 0; k < 3; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 16 * k),
                     _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p[0], m.merge[k][0]),
                                               _mm_shuffle_epi8(p[1], m.merge[k][1])),
                                  _mm_shuffle_epi8(p[2], m.merge[k][2])));
}

// Byte c of each of sixteen 4-byte pixels into out[c]; v keeps the pixels.
inline __attribute__((always_inline)) void SplitRegs4(const uint8_t* px, __m128i v[4], __m128i out[4]) {
  // Groups the four pixels of a register by channel: four bytes 0, four bytes 1, and so on. The
  // unpacks below then transpose the 4 by 4 grid of 32-bit groups, so each output holds one
  // channel of all sixteen pixels.
  const __m128i t = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m128i a[4];
  for (int k = 0; k < 4; ++k) {
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16 * k));
    a[k] = _mm_shuffle_epi8(v[k], t);
  }
  const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpackhi_epi32(a[0], a[1]);
  const __m128i t2 = _mm_unpacklo_epi32(a[2], a[3]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
  out[0] = _mm_unpacklo_epi64(t0, t2);
  out[1] = _mm_unpackhi_epi64(t0, t2);
  out[2] = _mm_unpacklo_epi64(t1, t3);
  out[3] = _mm_unpackhi_epi64(t1, t3);
}

// Planes 0-2 back into sixteen 4-byte pixels whose byte 3 stays as in `was`.
inline __attribute__((always_inline)) void MergeRegs4Keep3(uint8_t* px, const __m128i p[3], const __m128i was[4]) {
  // The same mask as in SplitRegs4: it transposes a 4 by 4 byte grid and so undoes itself.
  const __m128i t = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m128i keep3 = _mm_set1_epi32(int(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  // Zero stands in for the fourth plane; those bytes are replaced from `was` before the store.
  const __m128i t0 = _mm_unpacklo_epi32(p[0], p[1]), t1 = _mm_unpacklo_epi32(p[2], zero);
  const __m128i t2 = _mm_unpackhi_epi32(p[0], p[1]), t3 = _mm_unpackhi_epi32(p[2], zero);
  const __m128i out[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                          _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
  for (int k = 0; k < 4; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 16 * k),
                     _mm_blendv_epi8(_mm_shuffle_epi8(out[k], t), was[k], keep3));
}

// Moves the bytes of x towards y by the 16-bit weights w: 0 keeps x, 255 gives y. Both halves stay
// within 0..255, so the saturating pack changes nothing.
inline __attribute__((always_inline)) __m128i LerpBytes(const Pair& w, __m128i x, __m128i y) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = ZRHAL_Lerp255(w.lo, _mm_cvtepu8_epi16(x), _mm_cvtepu8_epi16(y));
  const __m128i hi = ZRHAL_Lerp255(w.hi, _mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
  return _mm_packus_epi16(lo, hi);
}

// The formats are template arguments, so each instance has a fixed loop body. kSrc 2 needs
// kSrcStep 4, since only the 4-byte split fills s[3], and kSrc 1 goes with 3-byte pixels;
// PickNormalBySource admits no other pairs.
template <int kSrcStep, int kSrc, int kDestStep, bool kClip, bool kSwap>
void NormalOntoOpaque(const NormalRow& r) {
  const Masks3 m;
  const int n = r.n;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i s[4], sv[4];
    if (kSrcStep == 3)
      SplitRegs3(r.src + i * 3, m, s);
    else
      SplitRegs4(r.src + i * 4, sv, s);
    Pair asp;
    if (kSrc == 0) {
      asp = kClip ? Load16(r.clip + i) : Splat(255);
    } else {
      Pair sa;
      if (kSrc == 1) {
        sa = Load16(r.srcAlpha + i);
      } else {
        sa = {_mm_cvtepu8_epi16(s[3]), _mm_unpackhi_epi8(s[3], _mm_setzero_si128())};
      }
      asp = kClip ? MulDiv255(Load16(r.clip + i), sa) : sa;
    }
    // dv keeps the original 4-byte pixels, from which the merge restores byte 3.
    __m128i d[4], dv[4];
    if (kDestStep == 3)
      SplitRegs3(r.dest + i * 3, m, d);
    else
      SplitRegs4(r.dest + i * 4, dv, d);
    __m128i out[3];
    // The swap is applied to the source index, so destination bytes stay where they are: with
    // kSwap, byte 0 (red) takes source byte 2.
    for (int j = 0; j < 3; ++j) out[j] = LerpBytes(asp, d[j], s[kSwap ? 2 - j : j]);
    if (kDestStep == 3)
      MergeRegs3(r.dest + i * 3, m, out);
    else
      MergeRegs4Keep3(r.dest + i * 4, out, dv);
  }
  for (; i < n; ++i) {
    const uint8_t* sp = r.src + i * kSrcStep;
    uint8_t* dp = r.dest + i * kDestStep;
    // With clip 128 and source alpha 200, a = 25600 / 255 = 100; a source byte 255 over 50 then
    // gives (50 * 155 + 25500) / 255 = 130.
    int a = kSrc == 0 ? 255 : kSrc == 1 ? r.srcAlpha[i] : sp[3];
    if (kClip) a = kSrc == 0 ? r.clip[i] : r.clip[i] * a / 255;
    for (int j = 0; j < 3; ++j)
      dp[j] = uint8_t((dp[j] * (255 - a) + sp[kSwap ? 2 - j : j] * a) / 255);
  }
}

using NormalFn = void (*)(const NormalRow&);

// Turns the two run-time flags into template arguments once the pixel formats are fixed.
template <int kSrcStep, int kSrc, int kDestStep>
NormalFn PickNormal(bool clip, bool swap) {
  if (clip)
    return swap ? NormalOntoOpaque<kSrcStep, kSrc, kDestStep, true, true>
                : NormalOntoOpaque<kSrcStep, kSrc, kDestStep, true, false>;
  return swap ? NormalOntoOpaque<kSrcStep, kSrc, kDestStep, false, true>
              : NormalOntoOpaque<kSrcStep, kSrc, kDestStep, false, false>;
}

// Null where the source has no such form.
template <int kDestStep>
NormalFn PickNormalBySource(int srcStep, int src, bool clip, bool swap) {
  // Any step other than 3 is taken as 4 here; Prepare admits only these two before it asks.
  if (src == 0)
    return srcStep == 3 ? PickNormal<3, 0, kDestStep>(clip, swap)
                        : PickNormal<4, 0, kDestStep>(clip, swap);
  if (src == 1 && srcStep == 3) return PickNormal<3, 1, kDestStep>(clip, swap);
  if (src == 2 && srcStep == 4) return PickNormal<4, 2, kDestStep>(clip, swap);
  // Prepare answers a null by falling through to the planes, so an unusual format costs speed but
  // is not refused.
  return nullptr;
}

}  // namespace

// Returns 1 only when the planes are ready. Prepare, PreparePalette, Compose and Store each return
// 0 while Scratch is null.
int CZRHAL_SIMDComp_ColourBase::Init(int blendType, int width, int srcBpp, int destBpp,
                                     CCodec_IccTransform* transform) {
  // Overrides the caller's type, so a class without blending takes the normal path whatever it was
  // asked for.
  if (use_ == kNoBlend) blendType = -1;
  if (use_ == kSeparable && !ZRHAL_IsSeparableBlend(blendType)) return 0;
  if (use_ == kNonSeparable &&
      (!ZRHAL_HasBlendFunction(blendType) || ZRHAL_IsSeparableBlend(blendType)))
    return 0;
  if (!InitSizes(blendType, width, srcBpp, destBpp)) return 0;
  if (destBpp < 3 || destBpp > 4) return 0;
  // A palette source gives 0 for 1-bit indices and 1 for 8-bit ones; other sources need 3 or 4
  // bytes per pixel.
  if (paletteSource_ ? (srcBpp != 0 && srcBpp != 1) : (srcBpp < 3 || srcBpp > 4)) return 0;
  if (transform_) {
    if (!transform || !ZR_CompositeHasIccModule()) return 0;
    // Only the pointer is kept, and Prepare uses it for every row, so the transform must outlive
    // the rows composed with it.
    Extra1 = transform;
  }
  // Offsets are collected first and turned into pointers only after the single allocation has
  // succeeded. The order of the nine planes here must match the assignments below.
  CZRHAL_ScratchPlan plan;
  const size_t row = size_t(PaddedWidth);
  size_t at[9];
  for (size_t& o : at) o = plan.Add(row);
  // Room for the transformed row, which has 4 bytes per pixel even when the source has 3.
  const size_t extra = transform_ ? plan.Add(size_t(Width) * 4 + 4) : 0;
  if (!AllocScratch(plan)) return 0;
  SrcPlane0 = Scratch + at[0];
  SrcPlane1 = Scratch + at[1];
  SrcPlane2 = Scratch + at[2];
  SrcAlphaRow = Scratch + at[3];
  DestPlane0 = Scratch + at[4];
  DestPlane1 = Scratch + at[5];
  DestPlane2 = Scratch + at[6];
  DestAlphaRow = Scratch + at[7];
  ClipRow = Scratch + at[8];
  if (transform_) Extra0 = Scratch + extra;
  return 1;
}

// Picks one of three routes for the row: ARGB over ARGB in place, normal mode onto an opaque row
// in place, or the planes. The in-place routes only record pointers, so their rows are read at
// Compose; the plane route copies everything it needs now.
int CZRHAL_SIMDComp_ColourBase::Prepare(const uint8_t* src, int srcStep, AlphaAt srcAt,
                                        const uint8_t* srcAlpha, const uint8_t* dest,
                                        int destStep, AlphaAt destAt, const uint8_t* destAlpha,
                                        const uint8_t* clip, bool copyAlphaFromSource) {
  if (!Scratch || !src || !dest) return 0;
  // The class fixes whether its destination has alpha; a row laid out differently is refused.
  if (destHasAlpha_ != (destAt != kOpaque)) return 0;
  if (srcAt == kAlphaRow && !srcAlpha) return 0;
  if (destAt == kAlphaRow && !destAlpha) return 0;
  const int n = Width;
  // Clears the previous row's choice. Compose and Store look at these pointers first, so a stale
  // one would send a plane row down a direct path.
  directSrc_ = nullptr;
  directDest_ = nullptr;
  directNormal_ = nullptr;
  // ArgbOverArgb handles only this layout: both rows 4 bytes per pixel in the same byte order, no
  // clip and no transform.
  if (use_ == kSeparable && BlendType == 0 && !transform_ && !rgbOrder_ && !paletteSource_ &&
      !clip && !copyAlphaFromSource && srcAt == kAlphaByte && destAt == kAlphaByte &&
      srcStep == 4 && destStep == 4) {
    directSrc_ = src;
    // The row-setting slots receive the destination as writable memory, so casting away the const
    // that Prepare added is valid.
    directDest_ = const_cast<uint8_t*>(dest);
    return 1;
  }
  // Covers BlendType 0 and the -1 that Init sets for classes without blending.
  if (BlendType <= 0 && !transform_ && !copyAlphaFromSource && destAt == kOpaque &&
      (destStep == 3 || destStep == 4) && (srcStep == 3 || srcStep == 4)) {
    const int kind = srcAt == kOpaque ? 0 : srcAt == kAlphaRow ? 1 : 2;
    const NormalFn fn = destStep == 3 ? PickNormalBySource<3>(srcStep, kind, clip, rgbOrder_)
                                      : PickNormalBySource<4>(srcStep, kind, clip, rgbOrder_);
    if (fn) {
      // Stored under a generic function type because the header does not know NormalRow. Compose
      // must cast it back to exactly NormalFn before calling it.
      directNormal_ = reinterpret_cast<void (*)()>(fn);
      directSrc_ = src;
      directSrcAlpha_ = srcAlpha;
      directClip_ = clip;
      directDest_ = const_cast<uint8_t*>(dest);
      return 1;
    }
  }
  // With copyAlphaFromSource the source is declared opaque, yet its fourth byte is still wanted
  // when there is one.
  const bool alphaByte = srcAt == kAlphaByte || (copyAlphaFromSource && srcStep == 4);
  if (transform_) {
    // Pixel by pixel, so that the fourth byte stays out of the transform.
    for (int i = 0; i < n; ++i)
      ZR_CompositeIccConvert(Extra1, Extra0 + i * 4, src + i * srcStep, 1);
    // The converted fourth byte is dropped; alpha is taken from the untransformed source just
    // below.
    Split4(Extra0, n, SrcPlane0, SrcPlane1, SrcPlane2, nullptr);
    if (alphaByte)
      for (int i = 0; i < n; ++i) SrcAlphaRow[i] = src[i * srcStep + 3];
  } else {
    SplitPixels(src, srcStep, n, SrcPlane0, SrcPlane1, SrcPlane2,
                alphaByte ? SrcAlphaRow : nullptr);
  }
  if (srcAt == kAlphaRow) {
    memcpy(SrcAlphaRow, srcAlpha, size_t(n));
  } else if (copyAlphaFromSource && !alphaByte) {
    // 3-byte pixels have no fourth byte to copy, so the copied alpha becomes 255.
    memset(SrcAlphaRow, 255, size_t(n));
  }
  SplitDest(dest, destStep, destAt, destAlpha);
  hasClip_ = clip != nullptr;
  if (clip) memcpy(ClipRow, clip, size_t(n));
  destStep_ = destStep;
  destAt_ = destAt;
  // For an opaque source without the alpha copy, SrcAlphaRow is not filled for this row; this flag
  // keeps ComposeRow from reading it.
  srcOpaque_ = srcAt == kOpaque;
  copyAlphaFromSource_ = copyAlphaFromSource;
  return 1;
}

// Expands indices to colour planes and folds clip and source alpha into one alpha plane, after
// which Compose treats the row like any source with alpha and no clip.
int CZRHAL_SIMDComp_ColourBase::PreparePalette(const uint8_t* src, int bitOffset,
                                               const uint32_t* palette, const uint8_t* dest,
                                               int destStep, AlphaAt destAt,
                                               const uint8_t* destAlpha, const uint8_t* clip,
                                               const uint8_t* srcAlpha) {
  if (!Scratch || !src || !dest) return 0;
  if (destHasAlpha_ != (destAt != kOpaque)) return 0;
  if (destAt == kAlphaRow && !destAlpha) return 0;
  const bool oneBit = SrcBpp == 0;
  if (oneBit && bitOffset < 0) return 0;
  static const uint32_t kBlackWhite[2] = {0xFF000000u, 0xFFFFFFFFu};
  const int n = Width;
  for (int i = 0; i < n; ++i) {
    const int pos = bitOffset + i;
    // Bits are read from the highest down: bitOffset 3 and i = 6 give pos 9, which is bit 6 of
    // src[1].
    const int index = oneBit ? (src[pos >> 3] >> (7 - (pos & 7))) & 1 : src[i];
    // Without a palette, the 8-bit index 0x40 becomes 0xFF404040. The top byte of an entry is not
    // used: only the three colour bytes reach the planes.
    const uint32_t e = palette ? palette[index]
                       : oneBit ? kBlackWhite[index]
                                : 0xFF000000u | uint32_t(index) * 0x010101u;
    SrcPlane0[i] = uint8_t(e);
    SrcPlane1[i] = uint8_t(e >> 8);
    SrcPlane2[i] = uint8_t(e >> 16);
  }
  // The effective alpha: clip times source alpha, either alone, or 255.
  if (clip && srcAlpha) {
    for (int i = 0; i < n; ++i) SrcAlphaRow[i] = uint8_t(clip[i] * srcAlpha[i] / 255);
  } else if (clip || srcAlpha) {
    memcpy(SrcAlphaRow, clip ? clip : srcAlpha, size_t(n));
  } else {
    memset(SrcAlphaRow, 255, size_t(n));
  }
  SplitDest(dest, destStep, destAt, destAlpha);
  // The clip is already multiplied into SrcAlphaRow; leaving it on would apply it twice.
  hasClip_ = false;
  // A direct pointer left from an earlier row would make Compose skip these planes.
  directDest_ = nullptr;
  directNormal_ = nullptr;
  destStep_ = destStep;
  destAt_ = destAt;
  srcOpaque_ = false;
  copyAlphaFromSource_ = false;
  return 1;
}

void CZRHAL_SIMDComp_ColourBase::SplitDest(const uint8_t* dest, int destStep, AlphaAt destAt,
                                           const uint8_t* destAlpha) {
  // Swapping the outer planes keeps blue in plane 0 for either byte order, so the source planes
  // and blend functions need no swap. Store must use the same mapping.
  uint8_t* byte0 = rgbOrder_ ? DestPlane2 : DestPlane0;
  uint8_t* byte2 = rgbOrder_ ? DestPlane0 : DestPlane2;
  SplitPixels(dest, destStep, Width, byte0, DestPlane1, byte2,
              destAt == kAlphaByte ? DestAlphaRow : nullptr);
  if (destAt == kAlphaRow) memcpy(DestAlphaRow, destAlpha, size_t(Width));
}

// Updates the destination in place, so calling it twice without a new Prepare would composite the
// source twice.
int CZRHAL_SIMDComp_ColourBase::Compose() {
  if (!Scratch) return 0;
  // Must be tested before directDest_, which this route sets as well; otherwise rows without alpha
  // would go to ArgbOverArgb.
  if (directNormal_) {
    reinterpret_cast<NormalFn>(directNormal_)(
        NormalRow{directSrc_, directSrcAlpha_, directClip_, directDest_, Width});
    return 1;
  }
  if (directDest_) {
    ArgbOverArgb(directSrc_, directDest_, Width);
    return 1;
  }
  int kind = kNormal;
  ZRHAL_SeparableBlendFn sep = nullptr;
  ZRHAL_NonSeparableBlendFn nonSep = nullptr;
  if (BlendType > 0) {
    if (ZRHAL_IsSeparableBlend(BlendType)) {
      sep = ZRHAL_GetSeparableBlend(BlendType);
      kind = kSep;
    } else {
      nonSep = ZRHAL_GetNonSeparableBlend(BlendType);
      kind = kNonSep;
    }
    if (!sep && !nonSep) return 0;
  }
  const Planes p{{SrcPlane0, SrcPlane1, SrcPlane2},
                 SrcAlphaRow,
                 {DestPlane0, DestPlane1, DestPlane2},
                 DestAlphaRow,
                 ClipRow};
  // Runs over the padding too, since ComposeRow has no tail; Store copies back only Width pixels,
  // so what is computed there does not reach the caller.
  PickRow(destAt_ != kOpaque, hasClip_, srcOpaque_, copyAlphaFromSource_, kind)(p, PaddedWidth,
                                                                                 sep, nonSep);
  return 1;
}

int CZRHAL_SIMDComp_ColourBase::Store(uint8_t* dest, uint8_t* destAlpha) {
  if (!Scratch || !dest) return 0;
  // The pixels are already in the caller's row. Only that same row is accepted, since nothing is
  // held in the planes that could be written to another one.
  if (directDest_) return dest == directDest_ ? 1 : 0;
  const int n = Width;
  uint8_t* byte0 = rgbOrder_ ? DestPlane2 : DestPlane0;
  uint8_t* byte2 = rgbOrder_ ? DestPlane0 : DestPlane2;
  MergePixels(dest, destStep_, n, byte0, DestPlane1, byte2,
              destAt_ == kAlphaByte ? DestAlphaRow : nullptr);
  if (destAt_ == kAlphaRow) {
    if (!destAlpha) return 0;
    memcpy(destAlpha, DestAlphaRow, size_t(n));
  }
  return 1;
}
