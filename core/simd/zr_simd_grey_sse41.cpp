/*
 * Composes one row of colour, CMYK or palette pixels onto 8-bit grey. Init lays out the scratch
 * planes once; then each row goes through Prepare or PreparePalette, Compose and Store, in that
 * order. The prepare step reduces the source to one grey byte per pixel and copies clip, alpha and
 * destination into the planes, Compose works on these copies 16 pixels at a time, and Store copies
 * the result out. The flags left by the prepare step select the row function, so Compose must
 * follow the prepare call of the same row.
 */
#include <cstring>

#include "core/graphics/zr_composite_codec.h"
#include "core/simd/zr_simd_blend.h"
#include "core/simd/zr_simd_grey.h"
#include "core/simd/zr_simd_planes_sse41.h"

using namespace zr_simd;

namespace {

// How the grey value meets the destination: as it is (normal, luminosity),
// not at all (hue, saturation, colour: the destination stays), or through a
// separable blend.
enum GreyBlend { kTakeGrey, kKeepDest, kSep };

// The weights add up to 100, so white stays 255, and the division truncates: pure red gives 7650 /
// 100 = 76. The CMYK path uses this one pixel at a time; the plane path uses ZRHAL_Lum16.
inline uint8_t Luminance(int r, int g, int b) {
  return uint8_t((30 * r + 59 * g + 11 * b) / 100);
}

// asp = clip * source alpha / 255; without destination alpha
// d = lerp(asp, d, B(g, d)); with it, asp 0 leaves the pixel, destination
// alpha 0 takes the grey with alpha asp, elsewhere a = union(ab, asp),
// r = asp * 255 / a, d = lerp(r, d, B(g, d)).
template <bool kDA, bool kClip, bool kSrcOpaque, int kBlend, bool kCopyFirst>
void ComposeGreyRow(const uint8_t* g, const uint8_t* sa, const uint8_t* k, uint8_t* d,
                    uint8_t* da, int n, ZRHAL_SeparableBlendFn sep) {
  // n is the padded width, so the last step may take in bytes past the row's end. They are
  // composed like the rest but never reach the caller, as Store copies Width bytes.
  for (int i = 0; i < n; i += 16) {
    const Pair grey = Load16(g + i), dest = Load16(d + i);
    Pair asp;
    // The template flags decide which planes are read. An opaque source never loads sa and a row
    // without clip never loads k, so those planes may hold bytes of an earlier row.
    if (kSrcOpaque)
      asp = kClip ? Load16(k + i) : Splat(255);
    else
      asp = kClip ? MulDiv255(Load16(k + i), Load16(sa + i)) : Load16(sa + i);
    Pair b;
    if (kBlend == kTakeGrey) {
      b = grey;
    } else if (kBlend == kKeepDest) {
      b = dest;
    } else {
      sep(grey.lo, grey.hi, dest.lo, dest.hi, &b.lo, &b.hi);
    }
    // Without destination alpha, asp alone weighs the blend: d 100, b 200 and asp 51 give (100 *
    // 204 + 200 * 51) / 255 = 120. An asp of 0 needs no special case, since the lerp then returns
    // d.
    if (!kDA) {
      Store16(d + i, Lerp(asp, dest, b));
      continue;
    }
    const Pair ab = Load16(da + i);
    // Palette rows take the grey over alpha 0 even where asp is 0.
    const Pair copy = kCopyFirst ? IsZero(ab) : AndNot(IsZero(asp), IsZero(ab));
    // Keep and copy exclude each other. A pixel with both alphas 0 is kept in ordinary rows and
    // copied in palette rows.
    const Pair keep = AndNot(copy, IsZero(asp));
    // With ab 51 and asp 51, a is 51 + 51 - 10 = 92 and the ratio is 51 * 255 / 92 = 141, so the
    // source counts for more than its own alpha over a faint destination. The union is 0 just
    // where both alphas are 0; there keep or copy replaces v, so the ratio's value for a zero
    // divisor is never used.
    const Pair a = Union(ab, asp);
    const Pair v = Lerp(Ratio255(asp, a), dest, b);
    Store16(d + i, Select(keep, dest, Select(copy, grey, v)));
    Store16(da + i, Select(keep, ab, Select(copy, asp, a)));
  }
}

using GreyRowFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*,
                           int, ZRHAL_SeparableBlendFn);

// Turns the run-time blend into a template argument. The last argument false means that asp 0
// leaves the pixel alone even over alpha 0.
template <bool kDA, bool kClip, bool kSrcOpaque>
GreyRowFn ByBlend(int blend) {
  switch (blend) {
    case kTakeGrey: return ComposeGreyRow<kDA, kClip, kSrcOpaque, kTakeGrey, false>;
    case kKeepDest: return ComposeGreyRow<kDA, kClip, kSrcOpaque, kKeepDest, false>;
    default: return ComposeGreyRow<kDA, kClip, kSrcOpaque, kSep, false>;
  }
}

// Palette rows: the effective alpha is in the source alpha plane.
GreyRowFn PaletteRow(bool da, int blend) {
  // PreparePalette has already multiplied the clip into the alpha plane, so these rows are built
  // without clip and with a source alpha. Applying the clip here too would count it twice. The
  // copy-first flag matters only with destination alpha, as the other branch leaves the loop step
  // earlier.
  switch (blend) {
    case kTakeGrey:
      return da ? ComposeGreyRow<true, false, false, kTakeGrey, true>
                : ComposeGreyRow<false, false, false, kTakeGrey, true>;
    case kKeepDest:
      return da ? ComposeGreyRow<true, false, false, kKeepDest, true>
                : ComposeGreyRow<false, false, false, kKeepDest, true>;
    default:
      return da ? ComposeGreyRow<true, false, false, kSep, true>
                : ComposeGreyRow<false, false, false, kSep, true>;
  }
}

// Resolves the flags once per row, so that the pixel loop is compiled for one fixed combination
// and does not test them for each step.
GreyRowFn PickGreyRow(bool da, bool clip, bool srcOpaque, int blend) {
  if (da) {
    if (clip) return srcOpaque ? ByBlend<true, true, true>(blend) : ByBlend<true, true, false>(blend);
    return srcOpaque ? ByBlend<true, false, true>(blend) : ByBlend<true, false, false>(blend);
  }
  if (clip) return srcOpaque ? ByBlend<false, true, true>(blend) : ByBlend<false, true, false>(blend);
  return srcOpaque ? ByBlend<false, false, true>(blend) : ByBlend<false, false, false>(blend);
}

}  // namespace

int CZRHAL_SIMDComp_GreyBase::Init(int blendType, int width, int srcBpp, int destBpp,
                                   CCodec_IccTransform* transform) {
  // Tested here so that an unknown blend type fails at creation and not at the first row.
  if (!ZRHAL_HasBlendFunction(blendType)) return 0;
  if (!InitSizes(blendType, width, srcBpp, destBpp)) return 0;
  if (kind_ == kRgbSource && srcBpp != 3 && srcBpp != 4) return 0;
  // A palette source has 0 for 1-bit indices and 1 for 8-bit ones; PreparePalette tells the two
  // apart by this value.
  if (kind_ == kPaletteSource && srcBpp != 0 && srcBpp != 1) return 0;
  // Palette sources ignore the transform, because their pixels are looked up in a table of
  // finished greys. For the others a non-null Extra1 is what later sends Prepare down the
  // conversion path.
  if (transform && kind_ != kPaletteSource) {
    if (!ZR_CompositeHasIccModule()) return 0;
    Extra1 = transform;
  }
  // The plan hands out offsets, not pointers, because the block exists only after AllocScratch.
  // The planes are therefore set in a second pass from the same offsets.
  CZRHAL_ScratchPlan plan;
  const size_t row = size_t(PaddedWidth);
  size_t at[7];
  for (size_t& o : at) o = plan.Add(row);
  // Four bytes per converted pixel and four more: width 10 takes 44 bytes, the last pixel using 36
  // to 39.
  const size_t extra = Extra1 ? plan.Add(size_t(Width) * 4 + 4) : 0;
  if (!AllocScratch(plan)) return 0;
  SrcPlane0 = Scratch + at[0];
  SrcAlphaRow = Scratch + at[1];
  ClipRow = Scratch + at[2];
  DestRow = Scratch + at[3];
  DestAlphaRow = Scratch + at[4];
  SrcPlane1 = Scratch + at[5];
  SrcPlane2 = Scratch + at[6];
  if (Extra1) Extra0 = Scratch + extra;
  return 1;
}

// Takes the caller's row apart into the planes without changing it. Returns 0 before touching a
// plane when a needed pointer is null or Init has not succeeded.
int CZRHAL_SIMDComp_GreyBase::Prepare(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                                      const uint8_t* destAlpha, const uint8_t* srcAlpha) {
  if (!Scratch || !src || !dest) return 0;
  if (destHasAlpha_ && !destAlpha) return 0;
  const int n = Width;
  int step = 4;
  if (kind_ == kRgbSource) step = SrcBpp;
  // With a separate alpha row the colour pixels are packed in 3 bytes: pixel 5 starts at byte 15.
  // Without one it starts at byte 20 and its alpha is byte 23.
  if (kind_ == kArgbSource && srcAlpha) step = 3;
  srcOpaque_ = kind_ == kRgbSource || (kind_ == kCmykSource && !srcAlpha);
  if (Extra1) {
    // Each pixel is converted by itself into its 4-byte slot, and the first byte of the slot is
    // taken as the grey.
    for (int i = 0; i < n; ++i) {
      ZR_CompositeIccConvert(Extra1, Extra0 + i * 4, src + i * step, 1);
      SrcPlane0[i] = Extra0[i * 4];
    }
  } else if (kind_ == kCmykSource) {
    for (int i = 0; i < n; ++i) {
      const uint8_t* p = src + i * 4;
      uint8_t r, g, b;
      ZR_CompositeCmykToRgb(p[0], p[1], p[2], p[3], r, g, b);
      SrcPlane0[i] = Luminance(r, g, b);
    }
  } else {
    // Luminance of the red, green and blue planes, 16 pixels a step.
    const bool alphaByte = !srcOpaque_ && !srcAlpha;
    // The planes receive blue, green and red in this order. Byte 3 is split off only when it is
    // the alpha in use.
    SplitPixels(src, step, n, SrcPlane0, SrcPlane1, SrcPlane2, alphaByte ? SrcAlphaRow : nullptr);
    for (int i = 0; i < PaddedWidth; i += 16) {
      const Pair b = Load16(SrcPlane0 + i), g = Load16(SrcPlane1 + i), r = Load16(SrcPlane2 + i);
      // The grey replaces the blue plane. This works because the blue of these 16 pixels was
      // loaded just before.
      Store16(SrcPlane0 + i, {ZRHAL_Lum16(r.lo, g.lo, b.lo), ZRHAL_Lum16(r.hi, g.hi, b.hi)});
    }
    if (srcAlpha) memcpy(SrcAlphaRow, srcAlpha, size_t(n));
  }
  // These two paths do not go through SplitPixels, so the alpha is fetched here. The byte 3 branch
  // serves ARGB alone: CMYK without an alpha row counts as opaque, and its fourth byte is ink.
  if (Extra1 || kind_ == kCmykSource) {
    if (srcAlpha)
      memcpy(SrcAlphaRow, srcAlpha, size_t(n));
    else if (!srcOpaque_)
      for (int i = 0; i < n; ++i) SrcAlphaRow[i] = src[i * 4 + 3];
  }
  hasClip_ = clip != nullptr;
  if (clip) memcpy(ClipRow, clip, size_t(n));
  memcpy(DestRow, dest, size_t(n));
  if (destHasAlpha_) memcpy(DestAlphaRow, destAlpha, size_t(n));
  return 1;
}

// Fills the same planes from palette indices. The grey table needs 2 entries for 1-bit sources and
// one for each index that occurs, up to 256, for 8-bit ones; no index is checked.
int CZRHAL_SIMDComp_GreyBase::PreparePalette(const uint8_t* src, int bitOffset,
                                             const uint8_t* greys, uint8_t* dest,
                                             const uint8_t* clip, const uint8_t* destAlpha,
                                             const uint8_t* srcAlpha) {
  if (!Scratch || !src || !dest || !greys) return 0;
  if (destHasAlpha_ && !destAlpha) return 0;
  const bool oneBit = SrcBpp == 0;
  if (oneBit && bitOffset < 0) return 0;
  const int n = Width;
  if (oneBit) {
    for (int i = 0; i < n; ++i) {
      // Bits count from the top of each byte: bitOffset 3 and i 6 give pos 9, which is byte 1
      // shifted right by 6.
      const int pos = bitOffset + i;
      SrcPlane0[i] = greys[(src[pos >> 3] >> (7 - (pos & 7))) & 1];
    }
  } else {
    for (int i = 0; i < n; ++i) SrcPlane0[i] = greys[src[i]];
  }
  if (clip && srcAlpha) {
    // One plane carries both factors: clip 128 and alpha 128 become 16384 / 255 = 64. With one of
    // them it is copied as it is, and with neither the plane is filled with 255.
    for (int i = 0; i < n; ++i) SrcAlphaRow[i] = uint8_t(clip[i] * srcAlpha[i] / 255);
  } else if (clip || srcAlpha) {
    memcpy(SrcAlphaRow, clip ? clip : srcAlpha, size_t(n));
  } else {
    memset(SrcAlphaRow, 255, size_t(n));
  }
  memcpy(DestRow, dest, size_t(n));
  if (destHasAlpha_) memcpy(DestAlphaRow, destAlpha, size_t(n));
  hasClip_ = false;
  srcOpaque_ = false;
  // Sends Compose to PaletteRow. Nothing sets it back, so an object that has taken a palette row
  // stays with palette rows.
  copyFirst_ = true;
  return 1;
}

int CZRHAL_SIMDComp_GreyBase::Compose() {
  if (!Scratch) return 0;
  int blend = kSep;
  ZRHAL_SeparableBlendFn sep = nullptr;
  // A grey has no hue or saturation of its own, so luminosity comes down to taking the grey, as
  // normal does.
  if (BlendType == 0 || BlendType == ZRHAL_BLEND_LUMINOSITY) {
    blend = kTakeGrey;
  } else if (!ZRHAL_IsSeparableBlend(BlendType)) {
    if (!ZRHAL_HasBlendFunction(BlendType)) return 0;
    // Hue, saturation and colour leave the grey value, but the row still has to run: with
    // destination alpha it raises the alpha, and over alpha 0 it writes the source grey.
    blend = kKeepDest;
  } else {
    sep = ZRHAL_GetSeparableBlend(BlendType);
    if (!sep) return 0;
  }
  const GreyRowFn row = copyFirst_ ? PaletteRow(destHasAlpha_, blend)
                                   : PickGreyRow(destHasAlpha_, hasClip_, srcOpaque_, blend);
  row(SrcPlane0, SrcAlphaRow, ClipRow,
                                                          DestRow, DestAlphaRow, PaddedWidth, sep);
  return 1;
}

// Copies out Width bytes, leaving the padding behind. A compositor with destination alpha needs
// both rows.
int CZRHAL_SIMDComp_GreyBase::Store(uint8_t* dest, uint8_t* destAlpha) {
  if (!Scratch || !dest) return 0;
  memcpy(dest, DestRow, size_t(Width));
  if (destHasAlpha_) {
    if (!destAlpha) return 0;
    memcpy(destAlpha, DestAlphaRow, size_t(Width));
  }
  return 1;
}
