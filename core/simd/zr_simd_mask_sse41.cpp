/*
 * Paints one colour or grey through a coverage mask, or unites a source's alpha into a mask, one
 * row at a time. Both base classes follow the same path: Init lays out the scratch planes, a set
 * call copies the caller's row into them, Compose changes the destination planes 16 pixels a step,
 * and a store call writes them back. For coverage masks, Compose packs planes and colour into a
 * MaskPlanes and runs a row function compiled for that mask type, destination, clip and blend. The
 * caller's destination changes only in the store call.
 */
#include <cstring>

#include "core/simd/zr_simd_blend.h"
#include "core/simd/zr_simd_mask.h"
#include "core/simd/zr_simd_planes_sse41.h"

using namespace zr_simd;

namespace {

// How the colour meets the destination. Masks and greys use kNormal alone.
enum BlendKind { kNormal, kSep, kNonSep };

// What a row function needs, gathered so that the instantiations share one signature. It borrows
// the compositor's planes and owns nothing.
struct MaskPlanes {
  const uint8_t* m;  // coverage (1-bit masks: 0 or 255)
  const uint8_t* k;  // clip
  // Destination planes, read and overwritten in place. Masks and greys use d[0] alone.
  uint8_t* d[3];
  // Read and written only by rows with destination alpha.
  uint8_t* da;
  int alpha;
  int colour[3];  // grey in colour[0]; blue, green, red otherwise
};

// One row of the mask arithmetic, 16 pixels a step. asp is the mask alpha
// times the coverage (times the clip); a 1-bit mask leaves the pixels whose
// bit is clear.
//  mask: d = union(asp, d);
//  grey or colour without alpha: d = lerp(asp, d, B(colour, d));
//  with alpha: over alpha 0 the pixel takes the colour with alpha asp; asp 0
//  leaves it; elsewhere a = union(ab, asp), r = asp * 255 / a and
//  d = lerp(r, d, m), m the colour (normal, grey), the non-separable blend,
//  or lerp(ab, colour, B(colour, d)) for a separable blend.
template <bool kOneBit, int kKind, bool kAlpha, bool kClip, int kBlend>
void ComposeMaskRow(const MaskPlanes& p, int n, ZRHAL_SeparableBlendFn sep,
                    ZRHAL_NonSeparableBlendFn nonSep) {
  // Masks and greys have one channel, so the loops below never touch d[1] and d[2] for them.
  constexpr int kChannels = kKind == CZRHAL_SIMDComp_MaskBase::kToColour ? 3 : 1;
  // Alpha and colour are the same for the whole row, so they are spread over the lanes once, ahead
  // of the loop.
  const Pair alpha = Splat(p.alpha);
  Pair s[3];
  for (int c = 0; c < kChannels; ++c) s[c] = Splat(p.colour[c]);
  for (int i = 0; i < n; i += 16) {
    const Pair m = Load16(p.m + i);
    Pair asp;
    if (kOneBit) {
      // The coverage is left out of the product: a set bit counts as 255 and would change nothing,
      // and clear bits are dropped through keep.
      asp = kClip ? MulDiv255(alpha, Load16(p.k + i)) : alpha;
    } else if (kClip) {
      const Pair k = Load16(p.k + i);
      // Three factors go through one division by 255 * 255, which loses less than two steps. With
      // 200 for each, 8000000 / 65025 gives 123, whereas 200 * 200 / 255 = 156 and then 156 * 200
      // / 255 = 122.
      asp = {ZRHAL_Mul3Div255Sq(alpha.lo, k.lo, m.lo), ZRHAL_Mul3Div255Sq(alpha.hi, k.hi, m.hi)};
    } else {
      asp = MulDiv255(alpha, m);
    }
    // Lanes left as they are.
    Pair keep = IsZero(asp);
    // A 1-bit asp does not contain the coverage, so clear bits have to be added to the kept lanes
    // here.
    if (kOneBit) keep = Or(keep, IsZero(m));
    if constexpr (kKind == CZRHAL_SIMDComp_MaskBase::kToMask) {
      const Pair d = Load16(p.d[0] + i);
      // A byte mask needs no select, because a union with asp 0 returns d. A 1-bit mask does,
      // since its asp can be above 0 where the bit is clear.
      Store16(p.d[0] + i, kOneBit ? Select(IsZero(m), d, Union(asp, d)) : Union(asp, d));
      continue;
    }
    Pair d[3], b[3];
    for (int c = 0; c < kChannels; ++c) d[c] = Load16(p.d[c] + i);
    if constexpr (kBlend == kNormal) {
      for (int c = 0; c < kChannels; ++c) b[c] = s[c];
    } else if constexpr (kBlend == kSep) {
      for (int c = 0; c < kChannels; ++c)
        sep(s[c].lo, s[c].hi, d[c].lo, d[c].hi, &b[c].lo, &b[c].hi);
    } else if constexpr (kChannels == 3) {
      // Non-separable blends need the three channels together, in the order blue, green, red, one
      // half of the 16 pixels per call. One-channel rows have no such branch, and ByKind gives
      // them kNormal alone.
      nonSep(s[0].lo, s[1].lo, s[2].lo, d[0].lo, d[1].lo, d[2].lo, &b[0].lo, &b[1].lo, &b[2].lo);
      nonSep(s[0].hi, s[1].hi, s[2].hi, d[0].hi, d[1].hi, d[2].hi, &b[0].hi, &b[1].hi, &b[2].hi);
    }
    if (!kAlpha) {
      for (int c = 0; c < kChannels; ++c)
        Store16(p.d[c] + i, Select(keep, d[c], Lerp(asp, d[c], b[c])));
      continue;
    }
    const Pair ab = Load16(p.da + i);
    // Lanes over destination alpha 0 have no colour to mix with and take the mask colour as it is.
    // For 1-bit masks the clear bits are taken out again, or they would be painted as well.
    Pair copy = IsZero(ab);
    if (kOneBit) copy = AndNot(IsZero(m), copy);
    // Copy wins over keep: a byte mask with asp 0 over alpha 0 still writes its colour, with alpha
    // 0.
    keep = AndNot(copy, keep);
    // The union is 0 just where ab and asp are both 0. Such a lane is either copied or kept, so
    // the ratio for a zero divisor is never stored.
    const Pair a = Union(ab, asp);
    const Pair r = Ratio255(asp, a);
    for (int c = 0; c < kChannels; ++c) {
      // A separable blend counts only as far as the destination is opaque: colour 200, blended
      // value 100 and ab 51 give (200 * 204 + 100 * 51) / 255 = 180. The result is then weighed by
      // r like the other kinds.
      const Pair mixed = kBlend == kSep ? Lerp(ab, s[c], b[c]) : b[c];
      Pair v = Lerp(r, d[c], mixed);
      v = Select(copy, s[c], v);
      Store16(p.d[c] + i, Select(keep, d[c], v));
    }
    // Kept lanes retain their alpha, copied ones get asp, and the rest get the union.
    Store16(p.da + i, Select(keep, ab, Select(copy, asp, a)));
  }
}

using MaskRowFn = void (*)(const MaskPlanes&, int, ZRHAL_SeparableBlendFn,
                           ZRHAL_NonSeparableBlendFn);

// Last of three steps that turn run-time values into template arguments, so the pixel loop does
// not test them.
template <bool kOneBit, int kKind, bool kAlpha, bool kClip>
MaskRowFn ByBlend(int blend) {
  switch (blend) {
    case kNormal: return ComposeMaskRow<kOneBit, kKind, kAlpha, kClip, kNormal>;
    case kSep: return ComposeMaskRow<kOneBit, kKind, kAlpha, kClip, kSep>;
    default: return ComposeMaskRow<kOneBit, kKind, kAlpha, kClip, kNonSep>;
  }
}

template <bool kOneBit, int kKind>
MaskRowFn ByFlags(bool alpha, bool clip, int blend) {
  if (alpha)
    return clip ? ByBlend<kOneBit, kKind, true, true>(blend)
                : ByBlend<kOneBit, kKind, true, false>(blend);
  return clip ? ByBlend<kOneBit, kKind, false, true>(blend)
              : ByBlend<kOneBit, kKind, false, false>(blend);
}

// Masks are run without destination alpha and, like greys, with the normal blend, whatever the
// caller passes. Only colour rows use the blend argument.
template <bool kOneBit>
MaskRowFn ByKind(int kind, bool alpha, bool clip, int blend) {
  switch (kind) {
    case CZRHAL_SIMDComp_MaskBase::kToMask:
      return ByFlags<kOneBit, CZRHAL_SIMDComp_MaskBase::kToMask>(false, clip, kNormal);
    case CZRHAL_SIMDComp_MaskBase::kToGrey:
      return ByFlags<kOneBit, CZRHAL_SIMDComp_MaskBase::kToGrey>(alpha, clip, kNormal);
    default:
      return ByFlags<kOneBit, CZRHAL_SIMDComp_MaskBase::kToColour>(alpha, clip, blend);
  }
}

}  // namespace

// A colour destination refuses a blend type without a function. For masks and greys the type is
// replaced by 0, so an odd value cannot make them fail.
int CZRHAL_SIMDComp_MaskBase::Init(int blendType, int width, int srcBpp, int destBpp,
                                   CCodec_IccTransform*) {
  if (kind_ == kToColour) {
    if (!ZRHAL_HasBlendFunction(blendType)) return 0;
  } else {
    blendType = 0;
  }
  if (!InitSizes(blendType, width, srcBpp, destBpp)) return 0;
  if (kind_ == kToColour) {
    // The alpha place fixes the step, and destBpp counts only for opaque colour. A destBpp of 2
    // there is refused below, as three colour bytes must fit in a pixel.
    destStep_ = alphaAt_ == kAlphaByte ? 4 : alphaAt_ == kAlphaRow ? 3 : destBpp;
    if (destStep_ < 3 || destStep_ > 4) return 0;
  } else {
    destStep_ = 1;
  }
  CZRHAL_ScratchPlan plan;
  const size_t row = size_t(PaddedWidth);
  size_t at[6];
  // Six planes are reserved for every kind, so the pointers are valid even where a kind leaves
  // planes 1 and 2 or the alpha row unused.
  for (size_t& o : at) o = plan.Add(row);
  if (!AllocScratch(plan)) return 0;
  SrcAlphaRow = Scratch + at[0];
  ClipRow = Scratch + at[1];
  DestPlane0 = Scratch + at[2];
  DestPlane1 = Scratch + at[3];
  DestPlane2 = Scratch + at[4];
  DestAlphaRow = Scratch + at[5];
  return 1;
}

int CZRHAL_SIMDComp_MaskBase::SetMaskLine(const uint8_t* mask, uint8_t* dest,
                                          const uint8_t* clip, uint8_t* destAlpha, int gray,
                                          int maskAlpha, int bitOffset, int red, int green,
                                          int blue) {
  if (!Scratch || !mask || !dest) return 0;
  if (alphaAt_ == kAlphaRow && !destAlpha) return 0;
  if (oneBit_ && bitOffset < 0) return 0;
  const int n = Width;
  // Keeps the low byte, the range the lane arithmetic expects: 300 would become 44.
  MaskAlpha = maskAlpha & 0xFF;
  MaskGray = gray & 0xFF;
  // Stored as blue, green, red to match the plane order that Compose pairs them with.
  MaskColor0 = blue & 0xFF;
  MaskColor1 = green & 0xFF;
  MaskColor2 = red & 0xFF;
  if (oneBit_) {
    // Brings bits to the one-byte form of 8-bit masks, 0 or 255, starting at bitOffset, so the row
    // code loads both kinds alike.
    ExpandBits(mask, bitOffset, n, SrcAlphaRow);
  } else {
    memcpy(SrcAlphaRow, mask, size_t(n));
  }
  hasClip_ = clip != nullptr;
  if (clip) memcpy(ClipRow, clip, size_t(n));
  if (kind_ == kToColour) {
    // For red-first pixels the first byte goes to plane 2 and the third to plane 0. Store has to
    // use the same swap, or red and blue would change places.
    SplitPixels(dest, destStep_, n, rgbOrder_ ? DestPlane2 : DestPlane0, DestPlane1,
                rgbOrder_ ? DestPlane0 : DestPlane2, alphaAt_ == kAlphaByte ? DestAlphaRow : nullptr);
  } else {
    memcpy(DestPlane0, dest, size_t(n));
  }
  if (alphaAt_ == kAlphaRow) memcpy(DestAlphaRow, destAlpha, size_t(n));
  return 1;
}

int CZRHAL_SIMDComp_MaskBase::Compose() {
  if (!Scratch) return 0;
  int kind = kNormal;
  ZRHAL_SeparableBlendFn sep = nullptr;
  ZRHAL_NonSeparableBlendFn nonSep = nullptr;
  // Blend type 0 keeps kNormal and needs no function. Any other type on a colour destination must
  // yield one, or the row fails before a plane is changed.
  if (kind_ == kToColour && BlendType > 0) {
    if (ZRHAL_IsSeparableBlend(BlendType)) {
      sep = ZRHAL_GetSeparableBlend(BlendType);
      kind = kSep;
    } else {
      nonSep = ZRHAL_GetNonSeparableBlend(BlendType);
      kind = kNonSep;
    }
    if (!sep && !nonSep) return 0;
  }
  MaskPlanes p{SrcAlphaRow,
               ClipRow,
               {DestPlane0, DestPlane1, DestPlane2},
               DestAlphaRow,
               MaskAlpha,
               {MaskColor0, MaskColor1, MaskColor2}};
  // The first colour slot holds blue by default; a one-channel grey row reads its grey from there
  // instead.
  if (kind_ == kToGrey) p.colour[0] = MaskGray;
  const bool alpha = alphaAt_ != kOpaque;
  const MaskRowFn row = oneBit_ ? ByKind<true>(kind_, alpha, hasClip_, kind)
                                : ByKind<false>(kind_, alpha, hasClip_, kind);
  row(p, PaddedWidth, sep, nonSep);
  return 1;
}

// Reverses the split of SetMaskLine. Alpha goes back into byte 3 or its own row, depending on the
// class.
int CZRHAL_SIMDComp_MaskBase::Store(uint8_t* dest, uint8_t* destAlpha) {
  if (!Scratch || !dest) return 0;
  const int n = Width;
  if (kind_ == kToColour) {
    MergePixels(dest, destStep_, n, rgbOrder_ ? DestPlane2 : DestPlane0, DestPlane1,
                rgbOrder_ ? DestPlane0 : DestPlane2, alphaAt_ == kAlphaByte ? DestAlphaRow : nullptr);
  } else {
    memcpy(dest, DestPlane0, size_t(n));
  }
  if (alphaAt_ == kAlphaRow) {
    if (!destAlpha) return 0;
    memcpy(destAlpha, DestAlphaRow, size_t(n));
  }
  return 1;
}

// ---- A source's alpha onto an 8-bit mask ----

int CZRHAL_SIMDComp_Context_Mask::Init(int, int width, int srcBpp, int destBpp,
                                       CCodec_IccTransform*) {
  if (!InitSizes(0, width, srcBpp, destBpp)) return 0;
  CZRHAL_ScratchPlan plan;
  const size_t row = size_t(PaddedWidth);
  // The destination mask lives in the plane called DestAlphaRow, since this class has no other
  // destination plane.
  const size_t a = plan.Add(row), k = plan.Add(row), d = plan.Add(row);
  size_t colours[3] = {0, 0, 0};
  if (from_ == kFromArgb)
    for (size_t& o : colours) o = plan.Add(row);
  if (!AllocScratch(plan)) return 0;
  if (from_ == kFromArgb) {
    // Room for the colour bytes the alpha is split from.
    DestPlane0 = Scratch + colours[0];
    // Split4 writes four planes and only the alpha is wanted; Compose never reads these three.
    DestPlane1 = Scratch + colours[1];
    DestPlane2 = Scratch + colours[2];
  }
  SrcAlphaRow = Scratch + a;
  ClipRow = Scratch + k;
  DestAlphaRow = Scratch + d;
  return 1;
}

int CZRHAL_SIMDComp_Context_Mask::Prepare(const uint8_t* alphaSource, const uint8_t* dest,
                                          const uint8_t* clip) {
  if (!Scratch || !dest) return 0;
  const int n = Width;
  // Recorded for each row, so that Compose does not use alpha bytes left from an earlier one.
  hasAlpha_ = alphaSource != nullptr;
  if (from_ == kFromArgb && alphaSource) {
    Split4(alphaSource, n, DestPlane0, DestPlane1, DestPlane2, SrcAlphaRow);
  } else if (alphaSource) {
    memcpy(SrcAlphaRow, alphaSource, size_t(n));
  }
  hasClip_ = clip != nullptr;
  if (clip) memcpy(ClipRow, clip, size_t(n));
  memcpy(DestAlphaRow, dest, size_t(n));
  return 1;
}

int CZRHAL_SIMDComp_Context_Mask::SetClipLine(const uint8_t* src, uint8_t* dest,
                                              const uint8_t* clip) {
  // A source without alpha has nothing to pass as src and goes through SetClipMaskLine.
  if (from_ == kFromNothing) return 0;
  // An ARGB source always has its pixels; an alpha row may be absent.
  if (from_ == kFromArgb && !src) return 0;
  return Prepare(src, dest, clip);
}

int CZRHAL_SIMDComp_Context_Mask::SetClipMaskLine(uint8_t* dest, const uint8_t* clip) {
  if (from_ != kFromNothing) return 0;
  return Prepare(nullptr, dest, clip);
}

// m = union(m, a) with a = clip * alpha / 255, the alpha or the clip alone;
// with neither, every mask byte becomes 255.
int CZRHAL_SIMDComp_Context_Mask::Compose() {
  if (!Scratch) return 0;
  for (int i = 0; i < PaddedWidth; i += 16) {
    Pair a;
    if (hasAlpha_) {
      a = Load16(SrcAlphaRow + i);
      // Alpha 128 under clip 128 gives 64; over a mask byte of 100 the union is then 100 + 64 - 25
      // = 139.
      if (hasClip_) a = MulDiv255(Load16(ClipRow + i), a);
    } else {
      a = hasClip_ ? Load16(ClipRow + i) : Splat(255);
    }
    // A union never lowers a mask byte, so rows composed one after another onto the same mask add
    // up.
    Store16(DestAlphaRow + i, Union(a, Load16(DestAlphaRow + i)));
  }
  return 1;
}

int CZRHAL_SIMDComp_Context_Mask::StoreLine(uint8_t* dest) {
  if (!Scratch || !dest) return 0;
  // Copies Width bytes, leaving out the padding that Compose also worked on.
  memcpy(dest, DestAlphaRow, size_t(Width));
  return 1;
}
