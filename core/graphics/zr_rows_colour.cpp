// Colour sources onto colour destinations, in both destination byte orders.
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_rows.h"
#include "core/graphics/zr_rows_p.h"

namespace {

// Where a pixel keeps its alpha.
enum AlphaKind { kOpaque, kAlphaByte, kAlphaRow };

// One colour row, specialised at compile time by source and destination
// alpha kinds and the destination byte order. Sources keep B,G,R; with
// kRgbOrder the destination holds R,G,B. kClipLeaves: an opaque source under
// a clip byte of 0 leaves the pixel alone even over a transparent backdrop.
// Normal mode: dest colour = (src * w + dest * (255 - w)) / 255 in each
// channel. kSrcWord: the source pixel has 4 bytes; kDestWord: so has the
// destination, which takes alpha as its fourth byte.
template <bool kSrcWord, bool kDestWord, bool kRgbOrder>
inline void MixPixel(uint8_t* dest, const uint8_t* src, int w, int alpha) {
  using namespace zr_rows;
  // Byte offsets in the destination of source channels 0 and 2; channel 1 is at offset 1 in both
  // orders.
  constexpr int o0 = kRgbOrder ? 2 : 0;
  constexpr int o2 = kRgbOrder ? 0 : 2;
  // Only a 4-byte source may be read as a whole word. Reading a word from a 3-byte pixel would
  // touch the next pixel, or run past the end of the row at the last one.
  const uint64_t s = kSrcWord && !kRgbOrder ? SpreadPixel(LoadPixel(src)) : LoadLanes<3>(src, 0, 2);
  if (kDestWord && !kRgbOrder) {
    const uint64_t m = MixLanes(s, SpreadPixel(LoadPixel(dest)), w);
    // The fourth lane also went through the mix, but its result means nothing, so it is masked off
    // and the caller's alpha is put at bit 48 before the word is packed into four bytes.
    StorePixel(dest, GatherPixel((m & kLanes012) | static_cast<uint64_t>(alpha) << 48));
    return;
  }
  // The mask drops the source's fourth byte, which a word load leaves in the top lane, so that
  // only the three colour lanes enter the mix.
  StoreLanes<3>(dest, o0, o2, MixLanes(s & kLanes012, LoadLanes<3>(dest, o0, o2), w));
  if (kDestWord) dest[3] = static_cast<uint8_t>(alpha);
}

// kNormal: blend is 0, and the three channels are mixed in the lanes of one
// word.
template <AlphaKind S, AlphaKind D, bool kRgbOrder, bool kNormal>
inline void ColourRowOf(uint8_t* dest, const uint8_t* src, int width, int blend, int destStep,
                        int srcStep, const uint8_t* clip, uint8_t* destAlpha,
                        const uint8_t* srcAlpha) {
  using namespace zr_rows;
  constexpr int o0 = kRgbOrder ? 2 : 0;
  constexpr int o2 = kRgbOrder ? 0 : 2;
  // Makes blend a constant in the normal-mode instance, so its blend tests can be settled at
  // compile time.
  if (kNormal) blend = 0;
  const bool nonSeparable = blend > 20;
  // The steps advance in the loop header, so each early continue below still moves on to the next
  // pixel.
  for (int i = 0; i < width; ++i, dest += destStep, src += srcStep) {
    int as = 255;
    if (S == kAlphaByte) as = src[3];
    if (S == kAlphaRow) as = srcAlpha[i];
    // Without a clip row the source alpha is used as it is; with one, clip 51 over an opaque
    // source gives 51.
    int asp = clip ? Div255(clip[i] * as) : as;
    int ab = 255;
    if (D == kAlphaByte) ab = dest[3];
    if (D == kAlphaRow) ab = destAlpha[i];
    if (D != kOpaque) {
      // Has to precede the test for a transparent backdrop, which would otherwise store the source
      // colour with alpha 0 under a clip byte of 0.
      if (S == kOpaque && clip && clip[i] == 0) continue;
      // Both cases replace the pixel: there is no backdrop to mix with, or an opaque normal source
      // hides it. The stored alpha is asp, so over a transparent backdrop a clip byte of 51 gives
      // the full source colour at alpha 51.
      if (ab == 0 || (S == kOpaque && blend == 0 && asp == 255)) {
        dest[o0] = src[0];
        dest[1] = src[1];
        dest[o2] = src[2];
        if (D == kAlphaByte) dest[3] = static_cast<uint8_t>(asp);
        if (D == kAlphaRow) destAlpha[i] = static_cast<uint8_t>(asp);
        continue;
      }
    }
    // A source without coverage changes nothing. As ab == 0 was dealt with above, the union alpha
    // below is always greater than 0 when it reaches SourceShare.
    if (asp == 0) continue;
    int blended[3];
    if (nonSeparable) {
      // The backdrop is copied out in the source's B,G,R order, so that src, back and blended
      // share one channel index whatever the destination order is. The copy also holds the old
      // values before any channel is written.
      const uint8_t back[3] = {dest[o0], dest[1], dest[o2]};
      ZR_BlendRgbPixel(blend, src, back, blended);
    }
    if (D == kOpaque) {
      // Full coverage in normal mode is a plain copy of three bytes; with a destStep of 4 the
      // fourth destination byte is left untouched.
      if (blend == 0 && asp == 255) {
        dest[o0] = src[0];
        dest[1] = src[1];
        dest[o2] = src[2];
        continue;
      }
      if (kNormal) {
        // The destination counts as three bytes even when destStep is 4, so no alpha is written
        // and the 0 passed here is not used. An opaque source is also read as three bytes,
        // whatever srcStep is.
        MixPixel<S == kAlphaByte, false, kRgbOrder>(dest, src, asp, 0);
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        // k counts source channels, and the offset picks the matching destination byte: in R,G,B
        // order k = 0 lands at offset 2.
        uint8_t& d = dest[k == 0 ? o0 : (k == 2 ? o2 : 1)];
        int b = blend == 0 ? src[k] : nonSeparable ? blended[k] : ZR_BlendChannel(blend, d, src[k]);
        // With b 100, backdrop 200 and asp 51 this gives (5100 + 40800) / 255 = 180.
        d = static_cast<uint8_t>((b * asp + d * (255 - asp)) / 255);
      }
      continue;
    }
    // With ab 255 the union is 255 + asp - asp = 255, so the share need not be worked out and asp
    // serves as the weight. A separate alpha row already holds 255 here and needs no store.
    if (kNormal && ab == 255) {
      // An opaque backdrop stays opaque and takes the source by its alpha.
      MixPixel<S == kAlphaByte, D == kAlphaByte, kRgbOrder>(dest, src, asp, 255);
      continue;
    }
    // Union of the two coverages: ab 128 and asp 128 give about 192, more than either but never
    // above 255.
    int a = ab + asp - Div255(ab * asp);
    if (D == kAlphaRow) destAlpha[i] = static_cast<uint8_t>(a);
    // The weight is the source's part of the combined alpha, not asp itself, because the colours
    // are stored without being multiplied by alpha.
    int r = SourceShare(asp, a);
    if (kNormal) {
      MixPixel<S == kAlphaByte, D == kAlphaByte, kRgbOrder>(dest, src, r, a);
      continue;
    }
    // The normal path has its alpha byte written by MixPixel, so only the blended path stores it
    // here. The old value is still held in ab, which the loop below needs.
    if (D == kAlphaByte) dest[3] = static_cast<uint8_t>(a);
    for (int k = 0; k < 3; ++k) {
      uint8_t& d = dest[k == 0 ? o0 : (k == 2 ? o2 : 1)];
      int m = src[k];
      if (blend != 0) {
        int b = nonSeparable ? blended[k] : ZR_BlendChannel(blend, d, src[k]);
        // Where the backdrop is partly transparent, the plain source colour shows in place of the
        // blend: ab 51, source 200 and b 100 give (204 * 200 + 51 * 100) / 255 = 180.
        m = ((255 - ab) * src[k] + ab * b) / 255;
      }
      d = static_cast<uint8_t>((m * r + d * (255 - r)) / 255);
    }
  }
}

// Tests the blend code once per row and picks the matching instance. The step arguments must agree
// with the alpha kinds: kAlphaByte needs a step of 4 on its side, and kAlphaRow needs a non-null
// alpha row.
template <AlphaKind S, AlphaKind D, bool kRgbOrder>
inline void ColourRow(uint8_t* dest, const uint8_t* src, int width, int blend, int destStep,
                      int srcStep, const uint8_t* clip, uint8_t* destAlpha,
                      const uint8_t* srcAlpha) {
  if (blend == 0)
    ColourRowOf<S, D, kRgbOrder, true>(dest, src, width, 0, destStep, srcStep, clip, destAlpha,
                                       srcAlpha);
  else
    ColourRowOf<S, D, kRgbOrder, false>(dest, src, width, blend, destStep, srcStep, clip,
                                        destAlpha, srcAlpha);
}

// Code 0, no clip, opaque onto opaque: a copy.
template <bool kRgbOrder>
inline void CopyRow(uint8_t* dest, const uint8_t* src, int width, int destStep, int srcStep) {
  // With equal steps and order the row is one block. For 4-byte pixels this carries the fourth
  // byte along too, while the loop below writes only the three colour bytes. The rows must not
  // overlap.
  if (!kRgbOrder && destStep == srcStep) {
    memcpy(dest, src, static_cast<size_t>(width) * destStep);
    return;
  }
  for (int i = 0; i < width; ++i, dest += destStep, src += srcStep) {
    dest[kRgbOrder ? 2 : 0] = src[0];
    dest[1] = src[1];
    dest[kRgbOrder ? 0 : 2] = src[2];
  }
}

// Opaque source onto ARGB in R,G,B order where a transparent backdrop takes
// the fourth byte of a 4-byte source as its alpha.
void RgbOnArgbRgbOrderSourceAlpha(uint8_t* dest, const uint8_t* src, int width, int blend,
                                  int srcStep) {
  for (int i = 0; i < width; ++i, dest += 4, src += srcStep) {
    // Normal mode replaces every pixel, whatever its backdrop; other modes do so only where the
    // backdrop is fully transparent. A 3-byte source has no fourth byte to give, so its alpha
    // becomes 255.
    if (blend == 0 || dest[3] == 0) {
      dest[0] = src[2];
      dest[1] = src[1];
      dest[2] = src[0];
      dest[3] = srcStep == 4 ? src[3] : 255;
      continue;
    }
    // The rest is composited as a row of one pixel. Its backdrop alpha is above 0 and the source
    // counts as opaque, so the resulting alpha is 255 and the source's fourth byte is ignored.
    ColourRow<kOpaque, kAlphaByte, true>(dest, src, 1, blend, 4, srcStep, nullptr, nullptr,
                                         nullptr);
  }
}

}  // namespace

// The null tests choose the pixel layout as well as the alpha source. A side with a separate alpha
// row has 3-byte pixels, a side without one has 4-byte pixels with alpha last, so passing the
// wrong pointer also makes the row step wrongly.
void ZR_RowArgbOnArgb(uint8_t* dest, const uint8_t* src, int width, int blend,
                      const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha) {
  if (srcAlpha) {
    if (destAlpha)
      ColourRow<kAlphaRow, kAlphaRow, false>(dest, src, width, blend, 3, 3, clip, destAlpha,
                                             srcAlpha);
    else
      ColourRow<kAlphaRow, kAlphaByte, false>(dest, src, width, blend, 4, 3, clip, nullptr,
                                              srcAlpha);
  } else if (destAlpha) {
    ColourRow<kAlphaByte, kAlphaRow, false>(dest, src, width, blend, 3, 4, clip, destAlpha,
                                            nullptr);
  } else {
    ColourRow<kAlphaByte, kAlphaByte, false>(dest, src, width, blend, 4, 4, clip, nullptr,
                                             nullptr);
  }
}

namespace {
// Only the destination layout depends on destAlpha. The source step comes from the caller, and the
// fourth byte of a 4-byte source is not read as alpha.
void RgbOnArgb(uint8_t* dest, const uint8_t* src, int width, int blend, int srcStep,
               const uint8_t* clip, uint8_t* destAlpha) {
  if (destAlpha)
    ColourRow<kOpaque, kAlphaRow, false>(dest, src, width, blend, 3, srcStep, clip, destAlpha,
                                         nullptr);
  else
    ColourRow<kOpaque, kAlphaByte, false>(dest, src, width, blend, 4, srcStep, clip, nullptr,
                                          nullptr);
}

#if defined(__x86_64__)
// (s a + d (255 - a)) / 255 in each 16-bit lane, a being lane 3 of each
// pixel's four: s at a = 255, d at a = 0, as the pixel loop gives; (x + 1 +
// (x >> 8)) >> 8 is x / 255 for every x up to 255 * 255.
__attribute__((target("ssse3"))) inline __m128i MixOverLanes(__m128i s, __m128i d) {
  // Both shuffles with 0xFF copy lane 3 of each half over its four lanes, so each of the two
  // pixels is weighted by its own alpha.
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
  // The low 16 bits of the products are enough: the sum is at most 255 * 255 = 65025, and the
  // rounding terms raise it to 65280 at most, still below 65536.
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s, a),
                                  _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), a)));
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// Four ARGB pixels over four 3-byte pixels (the low 12 bytes of packed): the
// 12 result bytes, the top 4 zero.
__attribute__((target("ssse3"))) inline __m128i FourOverRgb(const uint8_t* in, __m128i packed) {
  // An index of -128 has its high bit set, which makes the byte shuffle write zero. Spreading thus
  // leaves a zero in each pixel's fourth byte, and packing leaves the top four bytes zero.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i d = _mm_shuffle_epi8(packed, spread);
  // Bytes are widened to 16-bit lanes, two pixels in each half, to make room for the products.
  const __m128i lo = MixOverLanes(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i hi = MixOverLanes(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  // Each lane is at most 255, so the saturating pack does not change it. The shuffle then drops
  // every fourth byte, where the mixed alpha lane holds nothing of use.
  return _mm_shuffle_epi8(_mm_packus_epi16(lo, hi), pack);
}

// Normal mode, no clip: ARGB pixels onto 3-byte pixels. Sixteen pixels a
// step load and store 48 whole destination bytes (no load overlaps an
// earlier store, which would stall it); then four a step, loading and
// storing 16 bytes and putting back the last 4. Returns the pixels done.
__attribute__((target("ssse3"))) int ArgbOnRgb24Ssse3(uint8_t* dest, const uint8_t* src,
                                                     int width) {
  int i = 0;
  // Sixteen pixels are 64 source bytes and exactly 48 destination bytes, so this loop never
  // touches memory beyond the pixels it handles.
  for (; i + 16 <= width; i += 16) {
    __m128i* at = reinterpret_cast<__m128i*>(dest + 3 * i);
    const __m128i r0 = _mm_loadu_si128(at), r1 = _mm_loadu_si128(at + 1),
                  r2 = _mm_loadu_si128(at + 2);
    const uint8_t* in = src + 4 * i;
    const __m128i o0 = FourOverRgb(in, r0);
    // Pixels 4 to 7 occupy destination bytes 12 to 23 and straddle two registers; the shift by 12
    // brings them to the low end. The next two groups start at bytes 24 and 36 and are aligned the
    // same way.
    const __m128i o1 = FourOverRgb(in + 16, _mm_alignr_epi8(r1, r0, 12));
    const __m128i o2 = FourOverRgb(in + 32, _mm_alignr_epi8(r2, r1, 8));
    const __m128i o3 = FourOverRgb(in + 48, _mm_srli_si128(r2, 4));
    // The four 12-byte results are joined into three registers: o1 gives its first 4 bytes here
    // and its other 8 to the next store. Plain ORs suffice because the top four bytes of each
    // result are zero.
    _mm_storeu_si128(at, _mm_or_si128(o0, _mm_slli_si128(o1, 12)));
    _mm_storeu_si128(at + 1, _mm_or_si128(_mm_srli_si128(o1, 4), _mm_slli_si128(o2, 8)));
    _mm_storeu_si128(at + 2, _mm_or_si128(_mm_srli_si128(o2, 8), _mm_slli_si128(o3, 4)));
  }
  const __m128i tail = _mm_setr_epi32(0, 0, 0, -1);
  // The bound is 6 although only 4 pixels are done, since 16 destination bytes reach into the
  // sixth pixel. With width 23, the first loop does 16, this one does 4 and stops at 20, as 26 is
  // over 23.
  for (; i + 6 <= width; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(dest + 3 * i);
    const __m128i raw = _mm_loadu_si128(at);
    // The top four bytes belong to pixels not yet composited, so they are stored back unchanged
    // for the next step to read as backdrop.
    _mm_storeu_si128(at, _mm_or_si128(FourOverRgb(src + 4 * i, raw), _mm_and_si128(raw, tail)));
  }
  // Up to five pixels can be left over, and the caller must composite them.
  return i;
}

// The processor is asked once and the answer kept in a function static. The check must come before
// any call to the SSSE3 routines, which would fault on a processor without those instructions.
bool HasSsse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
#endif

void ArgbOnRgb(uint8_t* dest, const uint8_t* src, int width, int blend, int destStep,
               const uint8_t* clip, const uint8_t* srcAlpha) {
#if defined(__x86_64__)
  // The vector routine covers one case only: alpha in the source's fourth byte, normal mode, no
  // clip and 3-byte destination pixels. It may do none of a short row, and the loop below then
  // does it all.
  if (!srcAlpha && !clip && blend == 0 && destStep == 3 && HasSsse3()) {
    const int done = ArgbOnRgb24Ssse3(dest, src, width);
    // Only dest and src move past the finished pixels; clip and srcAlpha are null in this branch
    // and have no position to keep.
    dest += 3 * done;
    src += 4 * done;
    width -= done;
  }
#endif
  // A separate alpha row means 3-byte source pixels, otherwise they have 4 bytes. The row goes on
  // with what is left of width, which may be 0.
  if (srcAlpha)
    ColourRow<kAlphaRow, kOpaque, false>(dest, src, width, blend, destStep, 3, clip, nullptr,
                                         srcAlpha);
  else
    ColourRow<kAlphaByte, kOpaque, false>(dest, src, width, blend, destStep, 4, clip, nullptr,
                                          nullptr);
}
}  // namespace

void ZR_RowRgbOnArgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend, int srcStep,
                          uint8_t* destAlpha) {
  RgbOnArgb(dest, src, width, blend, srcStep, nullptr, destAlpha);
}

void ZR_RowRgbOnArgbBlendClip(uint8_t* dest, const uint8_t* src, int width, int blend,
                              int srcStep, const uint8_t* clip, uint8_t* destAlpha) {
  RgbOnArgb(dest, src, width, blend, srcStep, clip, destAlpha);
}

void ZR_RowRgbOnArgbClip(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                         const uint8_t* clip, uint8_t* destAlpha) {
  RgbOnArgb(dest, src, width, 0, srcStep, clip, destAlpha);
}

// With no clip and blend 0, every pixel takes the replace branch: the source colour is copied and
// the alpha becomes 255.
void ZR_RowRgbOnArgb(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                     uint8_t* destAlpha) {
  RgbOnArgb(dest, src, width, 0, srcStep, nullptr, destAlpha);
}

void ZR_RowArgbOnRgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend, int destStep,
                          const uint8_t* clip, const uint8_t* srcAlpha) {
  ArgbOnRgb(dest, src, width, blend, destStep, clip, srcAlpha);
}

void ZR_RowArgbOnRgb(uint8_t* dest, const uint8_t* src, int width, int destStep,
                     const uint8_t* clip, const uint8_t* srcAlpha) {
  ArgbOnRgb(dest, src, width, 0, destStep, clip, srcAlpha);
}

void ZR_RowRgbOnRgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend, int destStep,
                         int srcStep) {
  ColourRow<kOpaque, kOpaque, false>(dest, src, width, blend, destStep, srcStep, nullptr,
                                     nullptr, nullptr);
}

void ZR_RowRgbOnRgbBlendClip(uint8_t* dest, const uint8_t* src, int width, int blend,
                             int destStep, int srcStep, const uint8_t* clip) {
  ColourRow<kOpaque, kOpaque, false>(dest, src, width, blend, destStep, srcStep, clip, nullptr,
                                     nullptr);
}

// Nothing has to be mixed, so this skips the pixel loop and uses the copy, as a single block when
// both steps match.
void ZR_RowRgbOnRgb(uint8_t* dest, const uint8_t* src, int width, int destStep, int srcStep) {
  CopyRow<false>(dest, src, width, destStep, srcStep);
}

void ZR_RowRgbOnRgbClip(uint8_t* dest, const uint8_t* src, int width, int destStep, int srcStep,
                        const uint8_t* clip) {
  ColourRow<kOpaque, kOpaque, false>(dest, src, width, 0, destStep, srcStep, clip, nullptr,
                                     nullptr);
}

// ---- R,G,B destinations ----

void ZR_RowArgbOnArgbRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                              const uint8_t* clip) {
  // R,G,B destinations keep alpha in the fourth byte, so the rows from here on have no destAlpha
  // argument and pass null for it.
  ColourRow<kAlphaByte, kAlphaByte, true>(dest, src, width, blend, 4, 4, clip, nullptr, nullptr);
}

void ZR_RowRgbOnArgbBlendRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                  int srcStep) {
  RgbOnArgbRgbOrderSourceAlpha(dest, src, width, blend, srcStep);
}

// Unlike the unclipped row above, a transparent backdrop takes the clip byte as its alpha here,
// not the source's fourth byte, and a clip byte of 0 leaves the pixel alone.
void ZR_RowRgbOnArgbBlendClipRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                      int srcStep, const uint8_t* clip) {
  ColourRow<kOpaque, kAlphaByte, true>(dest, src, width, blend, 4, srcStep, clip, nullptr,
                                       nullptr);
}

void ZR_RowRgbOnArgbClipRgbOrder(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                                 const uint8_t* clip) {
  ColourRow<kOpaque, kAlphaByte, true>(dest, src, width, 0, 4, srcStep, clip, nullptr, nullptr);
}

// With blend 0 the helper copies every pixel, so a 4-byte source passes its fourth byte straight
// into the destination alpha.
void ZR_RowRgbOnArgbRgbOrder(uint8_t* dest, const uint8_t* src, int width, int srcStep) {
  RgbOnArgbRgbOrderSourceAlpha(dest, src, width, 0, srcStep);
}

// The source step is fixed at 4 because alpha is read from the fourth source byte; destStep may be
// 3 or 4, as only the three colour bytes are written.
void ZR_RowArgbOnRgbBlendRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                  int destStep, const uint8_t* clip) {
  ColourRow<kAlphaByte, kOpaque, true>(dest, src, width, blend, destStep, 4, clip, nullptr,
                                       nullptr);
}

void ZR_RowArgbOnRgbRgbOrder(uint8_t* dest, const uint8_t* src, int width, int destStep,
                             const uint8_t* clip) {
  ColourRow<kAlphaByte, kOpaque, true>(dest, src, width, 0, destStep, 4, clip, nullptr, nullptr);
}

void ZR_RowRgbOnRgbBlendRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                 int destStep, int srcStep) {
  ColourRow<kOpaque, kOpaque, true>(dest, src, width, blend, destStep, srcStep, nullptr, nullptr,
                                    nullptr);
}

// The swapped order rules out a block copy even when the steps match, so each pixel is written
// byte by byte.
void ZR_RowRgbOnRgbRgbOrder(uint8_t* dest, const uint8_t* src, int width, int destStep,
                            int srcStep) {
  CopyRow<true>(dest, src, width, destStep, srcStep);
}

void ZR_RowRgbOnRgbBlendClipRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                     int destStep, int srcStep, const uint8_t* clip) {
  ColourRow<kOpaque, kOpaque, true>(dest, src, width, blend, destStep, srcStep, clip, nullptr,
                                    nullptr);
}

// Passing blend 0 selects the normal-mode instance: a clip byte of 255 copies the pixel with red
// and blue swapped, 0 skips it, and the rest mix by clip / 255.
void ZR_RowRgbOnRgbClipRgbOrder(uint8_t* dest, const uint8_t* src, int width, int destStep,
                                int srcStep, const uint8_t* clip) {
  ColourRow<kOpaque, kOpaque, true>(dest, src, width, 0, destStep, srcStep, clip, nullptr,
                                    nullptr);
}
