/*
 * Blends one row of source pixels onto a destination row for many pairs of pixel formats. Init
 * must come first: it refuses pairs it cannot handle and condenses the rest into a row index, a
 * palette in the destination's own form or a prepared mask colour. The caller then uses the Blend
 * method that fits the source: colour, CMYK, palette, byte mask or bit mask. Each picks a routine
 * from that stored state, and where a SIMD runner exists tries it before the scalar routine. A
 * scratch row, kept between calls, holds converted pixels.
 */
#include "core/graphics/zr_rowcompositor.h"

#include <cstring>

#include "core/foundation/zr_memory.h"
#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_composite_codec.h"
#include "core/graphics/zr_rows.h"
#include "core/simd/zr_simd_runners.h"

namespace {

// The low byte of a format is its bits per pixel and these flags sit above it. So 0x108 is an
// 8-bit mask, 0x218 a 24-bit colour with alpha, 0x220 a 32-bit colour with alpha and 0x420 a
// 32-bit CMYK pixel.
enum : uint32_t { kFlagMask = 0x100, kFlagAlpha = 0x200, kFlagCmyk = 0x400 };

inline int Bpp(uint32_t format) { return static_cast<int>(format & 0xFF); }
// Converts between a CMYK value with C in its top byte and the byte order the transform reads and
// writes. On a little-endian machine 0x11223344 becomes 0x44332211, which lies in memory as 11 22
// 33 44, that is C, M, Y, K.
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Running this twice restores the row, which the grey branches rely on: they invert before and
// after blending, and pixels the blend leaves alone come back unchanged.
void InvertRow(uint8_t* row, int width) {
  for (int i = 0; i < width; ++i) row[i] = static_cast<uint8_t>(255 - row[i]);
}

// The colour routine that a CMYK routine hands its converted (3-byte) row to.
void ColourRowOfCmyk(int index, uint8_t* dest, const uint8_t* rgb, int width, int blend,
                     int destBpp, const uint8_t* clip, const uint8_t* srcAlpha,
                     uint8_t* destAlpha) {
  // Only the alpha, blend and clip bits matter here, as the source is already colour. The clip
  // pointer, not the clip bit, chooses between the two variants, which is why 1 and 9 share a
  // branch. The source pixel size is a fixed 3, whatever the format of the original row.
  switch (index & 15) {
    case 0: case 4: case 8: case 12:
      ZR_RowArgbOnArgb(dest, rgb, width, blend, clip, destAlpha, srcAlpha);
      break;
    case 1: case 9:
      if (clip)
        ZR_RowRgbOnArgbBlendClip(dest, rgb, width, blend, 3, clip, destAlpha);
      else
        ZR_RowRgbOnArgbBlend(dest, rgb, width, blend, 3, destAlpha);
      break;
    case 2: case 10:
      ZR_RowArgbOnRgbBlend(dest, rgb, width, blend, destBpp, clip, srcAlpha);
      break;
    case 3: case 11:
      if (clip)
        ZR_RowRgbOnRgbBlendClip(dest, rgb, width, blend, destBpp, 3, clip);
      else
        ZR_RowRgbOnRgbBlend(dest, rgb, width, blend, destBpp, 3);
      break;
    case 5: case 13:
      if (clip)
        ZR_RowRgbOnArgbClip(dest, rgb, width, 3, clip, destAlpha);
      else
        ZR_RowRgbOnArgb(dest, rgb, width, 3, destAlpha);
      break;
    case 6: case 14:
      ZR_RowArgbOnRgb(dest, rgb, width, destBpp, clip, srcAlpha);
      break;
    case 7: case 15:
      if (clip)
        ZR_RowRgbOnRgbClip(dest, rgb, width, destBpp, 3, clip);
      else
        ZR_RowRgbOnRgb(dest, rgb, width, destBpp, 3);
      break;
  }
}

}  // namespace

CZR_RowCompositor::CZR_RowCompositor() = default;

// The palette and the scratch row belong to this object. The ICC transform is only borrowed, so it
// has to outlive the last blended row.
CZR_RowCompositor::~CZR_RowCompositor() {
  ZR_MemFree(m_pPalette, 0);
  ZR_MemFree(m_pScratch, 0);
}

// Returns 1 when rows of this pair can be blended and 0 when they cannot. A refusal can come after
// fields have been set, so after a 0 no Blend method should be called.
int CZR_RowCompositor::Init(uint32_t destFormat, uint32_t srcFormat, int /*width*/,
                            const uint32_t* srcPalette, uint32_t maskColour, int blendType,
                            int clipFlag, int rgbByteOrder, int alphaFlag,
                            CCodec_IccTransform* transform) {
  // These fields are stored before anything else because PrepareMaskColour and PreparePalette read
  // the formats from the object, not from arguments.
  m_SrcFormat = srcFormat;
  m_DestFormat = destFormat;
  m_BlendType = blendType;
  m_bRgbByteOrder = rgbByteOrder;
  if (Bpp(destFormat) == 1) return 0;
  // R,G,B byte order belongs to 24- and 32-bit colour destinations.
  if (rgbByteOrder && Bpp(destFormat) == 8) return 0;
  // Without an ICC module the transform is dropped here, so all later code can take a non-null
  // m_pTransform to mean that conversion is available.
  m_pTransform = ZR_CompositeHasIccModule() ? transform : nullptr;
  // Mask sources get no row index: BlendByteMaskRow and BlendBitMaskRow choose by destination
  // format alone. They also leave before the conversion checks below, so PrepareMaskColour makes
  // its own.
  if (srcFormat == 0x101 || srcFormat == 0x108) return PrepareMaskColour(maskColour, alphaFlag);
  const bool srcCmyk = srcFormat & kFlagCmyk, destCmyk = destFormat & kFlagCmyk;
  // Colour reaches a CMYK destination only through a transform. The row tables count on this: a
  // colour source with the CMYK destination bit (32) set always has the transform bit (64) set
  // too.
  if (destCmyk && !srcCmyk && !m_pTransform) return 0;
  // CMYK to colour or grey can do without a transform if the built-in conversion is present. An
  // 8-bit mask destination is exempt, because only coverage is written to it and no colour is
  // converted.
  if (srcCmyk && !destCmyk && !m_pTransform && destFormat != 0x108 &&
      !ZR_CompositeCanConvertCmyk())
    return 0;
  if (Bpp(srcFormat) <= 8) {
    // A mask destination takes no colour from the palette, so none is prepared; BlendPaletteRow
    // handles this format before it looks at m_pPalette.
    if (destFormat == 0x108) return 1;
    if (rgbByteOrder && destCmyk) return 0;
    PreparePalette(srcPalette);
    // Index for palette sources: 8 for a 1-bit source, 4 for a CMYK destination, 2 for destination
    // alpha, 1 more for 0x220. A 1-bit source onto 0x220 gives 8 + 1 + 2 = 11, an 8-bit source
    // onto 0x218 gives 2. BlendPaletteRow switches on these sums.
    m_RowIndex = (Bpp(srcFormat) == 1 ? 8 : 0) + (destFormat == 0x220 ? 1 : 0) +
                 (destCmyk ? 4 : 0) + ((destFormat & kFlagAlpha) ? 2 : 0);
    return 1;
  }
  // Index for colour and CMYK sources, one bit per property: 1 no source alpha, 2 no destination
  // alpha, 4 blend type 0, 8 clip, 16 CMYK source, 32 CMYK destination, 64 transform. For example
  // 0x220 onto 0x018 with blend type 0 and a clip gives 2 + 4 + 8 = 14. The case labels of the row
  // tables are these sums, so a changed weight means changing every table.
  m_RowIndex = ((srcFormat & kFlagAlpha) ? 0 : 1) + ((destFormat & kFlagAlpha) ? 0 : 2) +
               (blendType == 0 ? 4 : 0) + (clipFlag ? 8 : 0) + (srcCmyk ? 16 : 0) +
               (destCmyk ? 32 : 0) + (m_pTransform ? 64 : 0);
  // The R,G,B byte-order rows cover colour sources without a transform only.
  if (rgbByteOrder && m_RowIndex > 15) return 0;
  return 1;
}

// Splits the mask colour into alpha and components, then converts the components to what the
// destination stores: one level for grey, R, G, B for colour, C, M, Y, K for CMYK. A non-zero
// value above the low byte of alphaFlag marks the colour as CMYK, with alpha in that low byte;
// otherwise the colour is ARGB. So 0x80FF0000 with alphaFlag 0 gives alpha 128 and components 255,
// 0, 0.
int CZR_RowCompositor::PrepareMaskColour(uint32_t colour, int alphaFlag) {
  const bool cmyk = (alphaFlag >> 8) != 0;
  if (cmyk) {
    m_MaskAlpha = alphaFlag & 0xFF;
    m_Component0 = static_cast<int>(colour >> 24);
    m_Component1 = static_cast<int>((colour >> 16) & 0xFF);
    m_Component2 = static_cast<int>((colour >> 8) & 0xFF);
    m_Component3 = static_cast<int>(colour & 0xFF);
  } else {
    m_MaskAlpha = static_cast<int>(colour >> 24);
    m_Component0 = static_cast<int>((colour >> 16) & 0xFF);
    m_Component1 = static_cast<int>((colour >> 8) & 0xFF);
    m_Component2 = static_cast<int>(colour & 0xFF);
  }
  // An 8-bit mask destination uses only the alpha, so no conversion has to be possible for it.
  if (m_DestFormat == 0x108) return 1;
  // The colour's four bytes as the transform reads them: C,M,Y,K, or B,G,R,A
  // as a 32-bit colour lies in memory.
  uint8_t in[4], out[4] = {0, 0, 0, 0};
  if (cmyk) {
    in[0] = uint8_t(m_Component0), in[1] = uint8_t(m_Component1);
    in[2] = uint8_t(m_Component2), in[3] = uint8_t(m_Component3);
  } else {
    in[0] = uint8_t(colour), in[1] = uint8_t(colour >> 8);
    in[2] = uint8_t(colour >> 16), in[3] = uint8_t(colour >> 24);
  }
  // A CMYK colour bound for a grey or RGB destination needs one of the two conversions; with
  // neither, Init reports failure through this 0.
  if (cmyk && !m_pTransform && !(m_DestFormat & kFlagCmyk) && !ZR_CompositeCanConvertCmyk())
    return 0;
  if (Bpp(m_DestFormat) == 8) {
    if (m_pTransform) {
      ZR_CompositeIccConvert(m_pTransform, out, in, 1);
      m_Component0 = out[0];
    } else if (cmyk) {
      uint8_t r, g, b;
      ZR_CompositeCmykToRgb(in[0], in[1], in[2], in[3], r, g, b);
      m_Component0 = ZR_Luminance(r, g, b);
    } else {
      m_Component0 = ZR_Luminance(m_Component0, m_Component1, m_Component2);
    }
    // The mask rows do not invert a CMYK-flagged 8-bit destination around the blend as the colour
    // rows do. The level is flipped once here instead, so a white of 255 becomes 0, meaning no
    // ink.
    if (m_DestFormat & kFlagCmyk) m_Component0 = 255 - m_Component0;
    return 1;
  }
  if (m_DestFormat & kFlagCmyk) {
    // Without a transform a CMYK colour is already in the destination's form and is kept as split
    // above, while an RGB colour has no way to become CMYK and is refused.
    if (!m_pTransform) return cmyk ? 1 : 0;
    ZR_CompositeIccConvert(m_pTransform, out, in, 1);
    m_Component0 = out[0], m_Component1 = out[1], m_Component2 = out[2], m_Component3 = out[3];
    return 1;
  }
  if (m_pTransform) {
    ZR_CompositeIccConvert(m_pTransform, out, in, 1);
    // The transform writes B, G, R, while the components are kept as R, G, B, hence the swapped
    // order. An ARGB colour without a transform needs neither branch, since its components were
    // split in this order.
    m_Component0 = out[2], m_Component1 = out[1], m_Component2 = out[0];
  } else if (cmyk) {
    uint8_t r, g, b;
    ZR_CompositeCmykToRgb(in[0], in[1], in[2], in[3], r, g, b);
    m_Component0 = r, m_Component1 = g, m_Component2 = b;
  }
  return 1;
}

// Converts the palette once so that BlendPaletteRow can look colours up without converting pixels.
// The block holds 2 entries for a 1-bit source and 256 otherwise: single bytes for an 8-bit
// destination, 32-bit values for others, ARGB or CMYK with C in the top byte. A null srcPalette
// stands for an even grey ramp.
void CZR_RowCompositor::PreparePalette(const uint32_t* srcPalette) {
  const int n = Bpp(m_SrcFormat) == 1 ? 2 : 256;
  const bool greyDest = Bpp(m_DestFormat) == 8;
  const bool srcCmyk = m_SrcFormat & kFlagCmyk, destCmyk = m_DestFormat & kFlagCmyk;
  uint8_t ramp[256];
  // The ramp for a missing palette: 0 and 255 for a 1-bit source, the index itself for an 8-bit
  // one. It feeds the transform as single-channel pixels.
  for (int i = 0; i < n; ++i) ramp[i] = static_cast<uint8_t>(n == 2 ? i * 255 : i);
  // Palette entries of a CMYK source hold C in the top byte and K in the lowest; the result is an
  // opaque ARGB value.
  auto cmykToArgb = [](uint32_t e) {
    uint8_t r, g, b;
    ZR_CompositeCmykToRgb(e >> 24, (e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF, r, g, b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
  };
  if (greyDest) {
    uint8_t* pal = static_cast<uint8_t*>(ZR_MemAlloc(n, 1, 0));
    m_pPalette = pal;
    if (!pal) return;
    if (m_pTransform && !srcPalette) {
      // With one byte in and one byte out per entry, the whole ramp goes through the transform in
      // a single call.
      ZR_CompositeIccConvert(m_pTransform, pal, ramp, n);
    } else if (m_pTransform) {
      for (int i = 0; i < n; ++i) {
        // The transform reads memory bytes, so a CMYK entry is swapped to lie as C, M, Y, K. An
        // ARGB entry lies as B, G, R, A on a little-endian machine and is passed as it is.
        uint32_t e = srcCmyk ? Swap32(srcPalette[i]) : srcPalette[i];
        ZR_CompositeIccConvert(m_pTransform, &pal[i], reinterpret_cast<const uint8_t*>(&e), 1);
      }
    } else if (srcPalette) {
      for (int i = 0; i < n; ++i) {
        uint32_t e = srcCmyk ? cmykToArgb(srcPalette[i]) : srcPalette[i];
        pal[i] = uint8_t(ZR_Luminance((e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF));
      }
    } else {
      memcpy(pal, ramp, n);
    }
    return;
  }
  uint32_t* pal = static_cast<uint32_t*>(ZR_MemAlloc(n, sizeof(uint32_t), 0));
  m_pPalette = pal;
  if (!pal) return;
  if (m_pTransform && !srcPalette) {
    for (int i = 0; i < n; ++i) {
      // Starts at 0 so that a byte the transform does not write has a defined value in the palette
      // entry.
      uint32_t out = 0;
      ZR_CompositeIccConvert(m_pTransform, reinterpret_cast<uint8_t*>(&out), &ramp[i], 1);
      // CMYK output arrives as C, M, Y, K in memory; the swap puts C back into the top byte, the
      // form the CMYK rows get from an untransformed palette too.
      pal[i] = destCmyk ? Swap32(out) : out;
    }
  } else if (m_pTransform) {
    for (int i = 0; i < n; ++i) {
      uint32_t e = srcCmyk ? Swap32(srcPalette[i]) : srcPalette[i], out = 0;
      ZR_CompositeIccConvert(m_pTransform, reinterpret_cast<uint8_t*>(&out),
                             reinterpret_cast<const uint8_t*>(&e), 1);
      pal[i] = destCmyk ? Swap32(out) : out;
    }
  } else if (srcPalette) {
    // Entries are copied when both sides are CMYK or neither is. The remaining case can only be
    // CMYK onto colour, because Init refuses colour onto CMYK without a transform.
    for (int i = 0; i < n; ++i)
      pal[i] = srcCmyk == destCmyk ? srcPalette[i] : cmykToArgb(srcPalette[i]);
  } else {
    for (int i = 0; i < n; ++i) {
      // For a CMYK source the default ramp uses K alone and runs backwards: index 0 is full black
      // (0xFF) and the last index no ink (0). For a colour source index 128 of 256 becomes
      // 0x00808080.
      if (n == 2)
        pal[i] = srcCmyk ? (i ? 0u : 0xFFu) : (i ? 0xFFFFFFFFu : 0xFF000000u);
      else
        pal[i] = srcCmyk ? uint32_t(255 - i) : uint32_t(i) * 0x010101u;
      if (srcCmyk && !destCmyk) pal[i] = cmykToArgb(pal[i]);
    }
  }
}

// Makes sure the scratch row holds width pixels of 4 bytes plus 4 spare bytes, so a width of 100
// needs 404. The size is worked out in 64 bits, so a huge width is refused instead of wrapping to
// a small number. The buffer only grows, so rows of equal width allocate once.
bool CZR_RowCompositor::GrowScratch(int width) {
  // Room for 4-byte pixels: translated and converted rows go through it.
  int64_t need = int64_t(width) * 4 + 4;
  if (need > 0x7FFFFFFF) return false;
  if (need <= m_ScratchSize) return true;
  // The result goes into a local first: on failure m_pScratch and m_ScratchSize still describe the
  // old block, which stays owned and is freed by the destructor.
  void* p = ZR_MemRealloc(m_pScratch, static_cast<size_t>(need), 1, 0);
  if (!p) return false;
  m_pScratch = static_cast<uint8_t*>(p);
  m_ScratchSize = static_cast<int>(need);
  return true;
}

// Returns true when the runner has done the row; on false the caller must run its scalar routine.
// The first runner that fails sets m_bSimdFailed, and no runner is called again for the life of
// the object. Passing useSimd as false skips the runner without setting that flag, which callers
// use to leave out single cases.
template <typename F>
bool CZR_RowCompositor::TrySimd(bool useSimd, F runner) {
  if (!useSimd || m_bSimdFailed) return false;
  if (runner()) return true;
  m_bSimdFailed = true;
  return false;
}

// Blends a row of colour pixels. Destinations that need no scratch row are settled first: R, G, B
// byte order, the 8-bit mask and grey. The rest is routed by m_RowIndex to one of three tables.
// Alpha comes either inside 4-byte pixels or in the separate srcAlpha and destAlpha rows.
void CZR_RowCompositor::BlendRgbRow(CZRHAL_SIMDContext* simd, uint8_t* dest,
                                    const uint8_t* src, int width, const uint8_t* clip,
                                    const uint8_t* srcAlpha, uint8_t* destAlpha, bool useSimd) {
  const int srcBpp = Bpp(m_SrcFormat) / 8, destBpp = Bpp(m_DestFormat) / 8;
  const int blend = m_BlendType;
  // Init lets only indices up to 15 through with this byte order, so the cases below cover neither
  // CMYK nor a transform. The separate alpha rows are not passed on in this branch.
  if (m_bRgbByteOrder) {
    auto withClip = [&] { return ZRHAL_ComposeWithClip(simd, src, dest, clip); };
    auto noClip = [&] { return ZRHAL_ComposeNoClip(simd, src, dest); };
    switch (m_RowIndex) {
      case 0: case 4: case 8: case 12:
        if (!TrySimd(useSimd, withClip)) ZR_RowArgbOnArgbRgbOrder(dest, src, width, blend, clip);
        break;
      case 1:
        if (!TrySimd(useSimd, noClip))
          ZR_RowRgbOnArgbBlendRgbOrder(dest, src, width, blend, srcBpp);
        break;
      case 2: case 10:
        if (!TrySimd(useSimd, withClip))
          ZR_RowArgbOnRgbBlendRgbOrder(dest, src, width, blend, destBpp, clip);
        break;
      case 3:
        if (!TrySimd(useSimd, noClip))
          ZR_RowRgbOnRgbBlendRgbOrder(dest, src, width, blend, destBpp, srcBpp);
        break;
      // An opaque source with blend type 0 and no clip leaves nothing to mix, so cases 5 and 7 go
      // straight to the scalar routine without trying a runner.
      case 5:
        ZR_RowRgbOnArgbRgbOrder(dest, src, width, srcBpp);
        break;
      case 6: case 14:
        if (!TrySimd(useSimd, withClip)) ZR_RowArgbOnRgbRgbOrder(dest, src, width, destBpp, clip);
        break;
      case 7:
        ZR_RowRgbOnRgbRgbOrder(dest, src, width, destBpp, srcBpp);
        break;
      case 9:
        if (!TrySimd(useSimd, withClip))
          ZR_RowRgbOnArgbBlendClipRgbOrder(dest, src, width, blend, srcBpp, clip);
        break;
      case 11:
        if (!TrySimd(useSimd, withClip))
          ZR_RowRgbOnRgbBlendClipRgbOrder(dest, src, width, blend, destBpp, srcBpp, clip);
        break;
      case 13:
        if (!TrySimd(useSimd, withClip)) ZR_RowRgbOnArgbClipRgbOrder(dest, src, width, srcBpp, clip);
        break;
      case 15:
        if (!TrySimd(useSimd, withClip))
          ZR_RowRgbOnRgbClipRgbOrder(dest, src, width, destBpp, srcBpp, clip);
        break;
    }
    return;
  }
  // Only coverage reaches a mask. It comes from the alpha inside the pixels for 0x220, from the
  // srcAlpha row for other formats with alpha, and from the clip alone for an opaque source.
  if (m_DestFormat == 0x108) {
    if (m_SrcFormat == 0x220) {
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeWithClip(simd, src, dest, clip); }))
        ZR_RowArgbOnMask(dest, src, width, clip);
    } else if (m_SrcFormat & kFlagAlpha) {
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeWithClip(simd, srcAlpha, dest, clip); }))
        ZR_RowByteAlphaOnMask(dest, srcAlpha, width, clip);
    } else {
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeClipToMask(simd, dest, clip); }))
        ZR_RowClipOnMask(dest, src, width, clip);
    }
    return;
  }
  if (destBpp == 1) {
    // An 8-bit destination with the CMYK flag stores ink rather than light. The row is turned into
    // light values for the blend and back into ink afterwards, so both inversions have to cover
    // the same width.
    const bool invert = m_DestFormat & kFlagCmyk;
    if (invert) InvertRow(dest, width);
    const bool srcHasAlpha = m_SrcFormat & kFlagAlpha, destHasAlpha = m_DestFormat & kFlagAlpha;
    if (srcHasAlpha && destHasAlpha) {
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_ComposeArgb2Argb(simd, src, dest, clip, destAlpha, srcAlpha);
          }))
        ZR_RowArgbOnGraya(dest, src, width, blend, clip, srcAlpha, destAlpha, m_pTransform);
    } else if (srcHasAlpha) {
      if (!TrySimd(useSimd,
                   [&] { return ZRHAL_ComposeWithSrcAlpha(simd, src, dest, clip, srcAlpha); }))
        ZR_RowArgbOnGray(dest, src, width, blend, clip, srcAlpha, m_pTransform);
    } else if (destHasAlpha) {
      if (!TrySimd(useSimd,
                   [&] { return ZRHAL_ComposeWithDestAlpha(simd, src, dest, clip, destAlpha); }))
        ZR_RowRgbOnGraya(dest, src, srcBpp, width, blend, clip, destAlpha, m_pTransform);
    } else {
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeWithClip(simd, src, dest, clip); }))
        ZR_RowRgbOnGray(dest, src, srcBpp, width, blend, clip, m_pTransform);
    }
    if (invert) InvertRow(dest, width);
    return;
  }
  // The tables below may convert pixels through the scratch row. If it cannot grow, the
  // destination row stays as it was and the caller is not told.
  if (!GrowScratch(width)) return;
  // 96 is 32 + 64, a CMYK destination reached through a transform. From 64 up to there the
  // destination is colour with a transform, and below 64 no conversion is needed.
  if (m_RowIndex >= 96) {
    RgbOntoCmyk(dest, src, width, clip, srcAlpha, destAlpha);
  } else if (m_RowIndex >= 64) {
    RgbTableRowWithTransform(simd, dest, src, width, clip, srcAlpha, destAlpha, useSimd);
  } else {
    RgbTableRow(simd, m_RowIndex, dest, src, srcBpp, width, clip, srcAlpha, destAlpha, useSimd);
  }
}

// Handles colour onto colour without a transform. The index and source pixel size are arguments,
// not read from the fields, because RgbTableRowWithTransform also calls this with its translated
// row, whose pixels may be smaller than the original ones, and with 64 taken off the index.
void CZR_RowCompositor::RgbTableRow(CZRHAL_SIMDContext* simd, int index, uint8_t* dest,
                                    const uint8_t* src, int srcBpp, int width,
                                    const uint8_t* clip, const uint8_t* srcAlpha,
                                    uint8_t* destAlpha, bool useSimd) {
  const int destBpp = Bpp(m_DestFormat) / 8;
  const int blend = m_BlendType;
  // Cases that share a line differ only in bits the routine does not need: it gets blend and clip
  // as arguments. Opaque sources have separate routines with and without a clip, so 1 and 9 stand
  // apart.
  switch (index) {
    case 0: case 4: case 8: case 12:
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_ComposeArgb2Argb(simd, src, dest, clip, destAlpha, srcAlpha);
          }))
        ZR_RowArgbOnArgb(dest, src, width, blend, clip, destAlpha, srcAlpha);
      break;
    case 1:
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeRgb2ArgbBlend(simd, src, dest, destAlpha); }))
        ZR_RowRgbOnArgbBlend(dest, src, width, blend, srcBpp, destAlpha);
      break;
    case 2: case 10:
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeArgb2Rgb(simd, src, dest, clip, srcAlpha); }))
        ZR_RowArgbOnRgbBlend(dest, src, width, blend, destBpp, clip, srcAlpha);
      break;
    case 3:
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeNoClip(simd, src, dest); }))
        ZR_RowRgbOnRgbBlend(dest, src, width, blend, destBpp, srcBpp);
      break;
    case 5:
      ZR_RowRgbOnArgb(dest, src, width, srcBpp, destAlpha);
      break;
    case 6: case 14:
      // The runner is tried only when both a clip and a separate alpha row are present. Otherwise
      // the scalar routine runs and m_bSimdFailed stays as it is, so later rows can still use a
      // runner.
      if (!(clip && srcAlpha) ||
          !TrySimd(useSimd, [&] { return ZRHAL_ComposeArgb2Rgb(simd, src, dest, clip, srcAlpha); }))
        ZR_RowArgbOnRgb(dest, src, width, destBpp, clip, srcAlpha);
      break;
    case 7:
      ZR_RowRgbOnRgb(dest, src, width, destBpp, srcBpp);
      break;
    case 9:
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_ComposeRgb2ArgbBlendClip(simd, src, dest, destAlpha, clip);
          }))
        ZR_RowRgbOnArgbBlendClip(dest, src, width, blend, srcBpp, clip, destAlpha);
      break;
    case 11:
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeWithClip(simd, src, dest, clip); }))
        ZR_RowRgbOnRgbBlendClip(dest, src, width, blend, destBpp, srcBpp, clip);
      break;
    case 13:
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_ComposeRgb2ArgbNoBlend(simd, src, dest, clip, destAlpha);
          }))
        ZR_RowRgbOnArgbClip(dest, src, width, srcBpp, clip, destAlpha);
      break;
    case 15:
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeWithClip(simd, src, dest, clip); }))
        ZR_RowRgbOnRgbClip(dest, src, width, destBpp, srcBpp, clip);
      break;
    default:
      break;
  }
}

// Tries three ways in turn: a runner that does the translation itself, translation into the
// scratch row followed by the plain colour table, and scalar routines that take the transform. A
// failed runner in the first way sets m_bSimdFailed, which also closes the second, so the row ends
// in the scalar table with its source untouched.
void CZR_RowCompositor::RgbTableRowWithTransform(CZRHAL_SIMDContext* simd, uint8_t* dest,
                                                 const uint8_t* src, int width,
                                                 const uint8_t* clip, const uint8_t* srcAlpha,
                                                 uint8_t* destAlpha, bool useSimd) {
  const int index = m_RowIndex - 64;
  const int srcBpp = Bpp(m_SrcFormat) / 8;
  const bool argbSource = m_SrcFormat == 0x220;
  uint8_t* scratch = m_pScratch;
  if (useSimd && !m_bSimdFailed && argbSource) {
    // Compositors created for these cases translate the ARGB source themselves.
    if ((index & ~12) == 0 && destAlpha) {
      // Masking out 12 ignores the blend and clip bits, so this covers indices 0, 4, 8 and 12,
      // where both sides have alpha, and only with a separate destination alpha row.
      if (TrySimd(useSimd, [&] {
            return ZRHAL_ComposeArgb2Argb(simd, src, dest, clip, destAlpha, nullptr);
          }))
        return;
    } else if (index == 2 || index == 10) {
      if (TrySimd(useSimd,
                  [&] { return ZRHAL_ComposeWithSrcAlpha(simd, src, dest, clip, nullptr); }))
        return;
    }
  }
  if (useSimd && !m_bSimdFailed) {
    // Translate into the scratch row for the runner, keeping alpha out of
    // the transform: ARGB pixels one by one into 4-byte pixels with their
    // alpha, 4-byte opaque pixels one by one into 3 bytes, 3-byte rows in
    // one call.
    int outBpp = 3;
    if (argbSource) {
      for (int i = 0; i < width; ++i) {
        ZR_CompositeIccConvert(m_pTransform, scratch + i * 4, src + i * 4, 1);
        scratch[i * 4 + 3] = src[i * 4 + 3];
      }
      outBpp = 4;
    } else if (srcBpp == 4) {
      for (int i = 0; i < width; ++i)
        ZR_CompositeIccConvert(m_pTransform, scratch + i * 3, src + i * 4, 1);
    } else {
      ZR_CompositeIccConvert(m_pTransform, scratch, src, width);
    }
    // The scratch row is already translated, so if the runner inside fails, the plain scalar
    // routine finishes this row correctly. Later rows then skip this block and use the transform
    // routines below.
    RgbTableRow(simd, index, dest, scratch, outBpp, width, clip, srcAlpha, destAlpha, true);
    return;
  }
  const int destBpp = Bpp(m_DestFormat) / 8;
  const int blend = m_BlendType;
  CCodec_IccTransform* t = m_pTransform;
  // The same case numbers as in RgbTableRow, but each routine reads the original source and gets
  // the scratch row and the transform to convert with.
  switch (index) {
    case 0: case 4: case 8: case 12:
      ZR_RowArgbOnArgbIcc(dest, src, width, blend, clip, destAlpha, srcAlpha, scratch, t);
      break;
    case 1:
      ZR_RowRgbOnArgbBlendIcc(dest, src, width, blend, srcBpp, destAlpha, scratch, t);
      break;
    case 2: case 10:
      ZR_RowArgbOnRgbBlendIcc(dest, src, width, blend, destBpp, clip, srcAlpha, scratch, t);
      break;
    case 3:
      ZR_RowRgbOnRgbBlendIcc(dest, src, width, blend, destBpp, srcBpp, scratch, t);
      break;
    case 5:
      ZR_RowRgbOnArgbIcc(dest, src, width, srcBpp, destAlpha, scratch, t);
      break;
    case 6: case 14:
      ZR_RowArgbOnRgbIcc(dest, src, width, destBpp, clip, srcAlpha, scratch, t);
      break;
    case 7:
      ZR_RowRgbOnRgbIcc(dest, src, width, destBpp, srcBpp, scratch, t);
      break;
    case 9:
      ZR_RowRgbOnArgbBlendClipIcc(dest, src, width, blend, srcBpp, clip, destAlpha, scratch, t);
      break;
    case 11:
      ZR_RowRgbOnRgbBlendClipIcc(dest, src, width, blend, destBpp, srcBpp, clip, scratch, t);
      break;
    case 13:
      ZR_RowRgbOnArgbClipIcc(dest, src, width, srcBpp, clip, destAlpha, scratch, t);
      break;
    case 15:
      ZR_RowRgbOnRgbClipIcc(dest, src, width, destBpp, srcBpp, clip, scratch, t);
      break;
    default:
      break;
  }
}

// The indices are 96 plus the four low bits: 0x220 onto 0x420 with blend type 0 and no clip is 2 +
// 4 + 32 + 64 = 102. There are no runners for CMYK destinations, so no SIMD context is passed.
// Each routine gets the clip pointer, so cases 8 apart share a line.
void CZR_RowCompositor::RgbOntoCmyk(uint8_t* dest, const uint8_t* src, int width,
                                    const uint8_t* clip, const uint8_t* srcAlpha,
                                    uint8_t* destAlpha) {
  const int srcBpp = Bpp(m_SrcFormat) / 8;
  const int blend = m_BlendType;
  uint8_t* scratch = m_pScratch;
  CCodec_IccTransform* t = m_pTransform;
  switch (m_RowIndex) {
    case 96: case 100: case 104: case 108:
      ZR_RowArgbOnCmykaIcc(dest, src, width, blend, clip, destAlpha, srcAlpha, scratch, t);
      break;
    case 97: case 105:
      ZR_RowRgbOnCmykaBlendIcc(dest, src, width, blend, srcBpp, clip, destAlpha, scratch, t);
      break;
    case 98: case 106:
      ZR_RowArgbOnCmykBlendIcc(dest, src, width, blend, clip, srcAlpha, scratch, t);
      break;
    case 99: case 107:
      ZR_RowRgbOnCmykBlendIcc(dest, src, width, blend, srcBpp, clip, scratch, t);
      break;
    case 101: case 109:
      ZR_RowRgbOnCmykaIcc(dest, src, width, srcBpp, clip, destAlpha, scratch, t);
      break;
    case 102: case 110:
      ZR_RowArgbOnCmykIcc(dest, src, width, clip, srcAlpha, scratch, t);
      break;
    case 103: case 111:
      ZR_RowRgbOnCmykIcc(dest, src, width, srcBpp, clip, scratch, t);
      break;
    default:
      break;
  }
}

// CMYK onto CMYK without a transform. No pixel is converted, so the scratch row is not used.
// Opaque sources have separate routines with and without a clip, unlike in RgbOntoCmyk.
void CZR_RowCompositor::CmykOntoCmyk(int index, uint8_t* dest, const uint8_t* src, int width,
                                     const uint8_t* clip, const uint8_t* srcAlpha,
                                     uint8_t* destAlpha) {
  const int blend = m_BlendType;
  // Clearing 64 drops the transform bit, leaving 48 (both sides CMYK) plus the four low bits.
  switch (index & ~64) {
    case 48: case 52: case 56: case 60:
      ZR_RowCmykaOnCmyka(dest, src, width, blend, clip, destAlpha, srcAlpha);
      break;
    case 49:
      ZR_RowCmykOnCmykaBlend(dest, src, width, blend, destAlpha);
      break;
    case 50: case 58:
      ZR_RowCmykaOnCmykBlend(dest, src, width, blend, clip, srcAlpha);
      break;
    case 51:
      ZR_RowCmykOnCmykBlend(dest, src, width, blend);
      break;
    case 53:
      ZR_RowCmykOnCmyka(dest, src, width, destAlpha);
      break;
    case 54: case 62:
      ZR_RowCmykaOnCmyk(dest, src, width, clip, srcAlpha);
      break;
    // Index 55 is an opaque source with blend type 0, no clip and no alpha on either side, so the
    // 4-byte pixels are simply copied.
    case 55:
      memcpy(dest, src, static_cast<size_t>(width) * 4);
      break;
    case 57:
      ZR_RowCmykOnCmykaBlendClip(dest, src, width, blend, clip, destAlpha);
      break;
    case 59:
      ZR_RowCmykOnCmykBlendClip(dest, src, width, blend, clip);
      break;
    case 61:
      ZR_RowCmykOnCmykaClip(dest, src, width, clip, destAlpha);
      break;
    case 63:
      ZR_RowCmykOnCmykClip(dest, src, width, clip);
      break;
    default:
      break;
  }
}

// Mirrors the table of CmykOntoCmyk with 64 added to each index. Even the plain copy case, 119,
// needs a routine here, because the pixels have to pass through the transform.
void CZR_RowCompositor::CmykOntoCmykWithTransform(uint8_t* dest, const uint8_t* src,
                                                  int width, const uint8_t* clip,
                                                  const uint8_t* srcAlpha, uint8_t* destAlpha) {
  const int blend = m_BlendType;
  uint8_t* scratch = m_pScratch;
  CCodec_IccTransform* t = m_pTransform;
  switch (m_RowIndex) {
    case 112: case 116: case 120: case 124:
      ZR_RowCmykaOnCmykaIcc(dest, src, width, blend, clip, destAlpha, srcAlpha, scratch, t);
      break;
    case 113:
      ZR_RowCmykOnCmykaBlendIcc(dest, src, width, blend, destAlpha, scratch, t);
      break;
    case 114: case 122:
      ZR_RowCmykaOnCmykBlendIcc(dest, src, width, blend, clip, srcAlpha, scratch, t);
      break;
    case 115:
      ZR_RowCmykOnCmykBlendIcc(dest, src, width, blend, scratch, t);
      break;
    case 117:
      ZR_RowCmykOnCmykaIcc(dest, src, width, destAlpha, scratch, t);
      break;
    case 118: case 126:
      ZR_RowCmykaOnCmykIcc(dest, src, width, clip, srcAlpha, scratch, t);
      break;
    case 119:
      ZR_RowCmykOnCmykIcc(dest, src, width, scratch, t);
      break;
    case 121:
      ZR_RowCmykOnCmykaBlendClipIcc(dest, src, width, blend, clip, destAlpha, scratch, t);
      break;
    case 123:
      ZR_RowCmykOnCmykBlendClipIcc(dest, src, width, blend, clip, scratch, t);
      break;
    case 125:
      ZR_RowCmykOnCmykaClipIcc(dest, src, width, clip, destAlpha, scratch, t);
      break;
    case 127:
      ZR_RowCmykOnCmykClipIcc(dest, src, width, clip, scratch, t);
      break;
    default:
      break;
  }
}

// Blends a row of 4-byte C, M, Y, K pixels, whose alpha can only come in the separate srcAlpha row
// since K takes the fourth byte. Mask and grey destinations are settled before the scratch row is
// grown; then the CMYK destination bit and the transform bit choose the table.
void CZR_RowCompositor::BlendCmykRow(CZRHAL_SIMDContext* simd, uint8_t* dest,
                                     const uint8_t* src, int width, const uint8_t* clip,
                                     const uint8_t* srcAlpha, uint8_t* destAlpha,
                                     bool useSimd) {
  const int destBpp = Bpp(m_DestFormat) / 8;
  if (m_DestFormat == 0x108) {
    // The ink values do not matter for a mask: the runner gets only the clip and the alpha row.
    if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeAlphaToMask(simd, dest, clip, srcAlpha); }))
      ZR_RowAlphaOnMask(dest, src, width, clip, srcAlpha);
    return;
  }
  if (destBpp == 1) {
    // As in BlendRgbRow, ink levels are turned into light for the blend and back again afterwards.
    const bool invert = m_DestFormat & kFlagCmyk;
    if (invert) InvertRow(dest, width);
    if ((m_SrcFormat & kFlagAlpha) && (m_DestFormat & kFlagAlpha)) {
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_ComposeArgb2Argb(simd, src, dest, clip, destAlpha, srcAlpha);
          }))
        ZR_RowCmykOnGraya(dest, src, width, m_BlendType, clip, destAlpha, srcAlpha, m_pTransform);
    } else {
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeArgb2Rgb(simd, src, dest, clip, srcAlpha); }))
        ZR_RowCmykOnGray(dest, src, width, m_BlendType, clip, srcAlpha, m_pTransform);
    }
    if (invert) InvertRow(dest, width);
    return;
  }
  if (!GrowScratch(width)) return;
  // Bit 32 marks a CMYK destination and bit 64 a transform. Neither of these two tables tries a
  // runner, so useSimd has no effect here.
  if (m_RowIndex & 32) {
    if (m_RowIndex & 64)
      CmykOntoCmykWithTransform(dest, src, width, clip, srcAlpha, destAlpha);
    else
      CmykOntoCmyk(m_RowIndex, dest, src, width, clip, srcAlpha, destAlpha);
    return;
  }
  CmykTableRow(simd, dest, src, width, clip, srcAlpha, destAlpha, useSimd);
}

// CMYK onto 24- or 32-bit colour. While SIMD is usable the whole row is converted to 3-byte pixels
// first and then treated as an opaque colour row with an optional alpha row. Otherwise the CMYK
// routines get the original pixels and the scratch row.
void CZR_RowCompositor::CmykTableRow(CZRHAL_SIMDContext* simd, uint8_t* dest,
                                     const uint8_t* src, int width, const uint8_t* clip,
                                     const uint8_t* srcAlpha, uint8_t* destAlpha,
                                     bool useSimd) {
  // Dropping 16 and 64 leaves the alpha, blend and clip bits, so the case numbers match those of
  // the colour tables.
  const int index = m_RowIndex & 15;
  const int destBpp = Bpp(m_DestFormat) / 8;
  const int blend = m_BlendType;
  const bool withTransform = m_RowIndex & 64;
  uint8_t* rgb = m_pScratch;
  // Fills the scratch row with 3-byte pixels in B, G, R order. The built-in conversion returns red
  // first, so red is directed to offset 2 and blue to offset 0.
  auto convert = [&] {
    if (withTransform) {
      ZR_CompositeIccConvert(m_pTransform, rgb, src, width);
    } else {
      for (int i = 0; i < width; ++i)
        ZR_CompositeCmykToRgb(src[i * 4], src[i * 4 + 1], src[i * 4 + 2], src[i * 4 + 3],
                              rgb[i * 3 + 2], rgb[i * 3 + 1], rgb[i * 3]);
    }
  };
  if (useSimd && !m_bSimdFailed) {
    convert();
    // Stays false both when a runner fails and when a case has none to try, such as 5 and 7
    // without a clip. Either way ColourRowOfCmyk finishes the row.
    bool done = false;
    switch (index) {
      case 0: case 4: case 8: case 12:
        done = TrySimd(true, [&] {
          return ZRHAL_ComposeArgb2Argb(simd, rgb, dest, clip, destAlpha, srcAlpha);
        });
        break;
      case 1: case 9:
        done = TrySimd(true, [&] {
          return clip ? ZRHAL_ComposeRgb2ArgbBlendClip(simd, rgb, dest, destAlpha, clip)
                      : ZRHAL_ComposeRgb2ArgbBlend(simd, rgb, dest, destAlpha);
        });
        break;
      case 2: case 10:
        done = TrySimd(true, [&] { return ZRHAL_ComposeArgb2Rgb(simd, rgb, dest, clip, srcAlpha); });
        break;
      case 3: case 11:
        done = TrySimd(true, [&] {
          return clip ? ZRHAL_ComposeWithClip(simd, rgb, dest, clip)
                      : ZRHAL_ComposeNoClip(simd, rgb, dest);
        });
        break;
      case 5: case 13:
        if (clip)
          done = TrySimd(true, [&] {
            return ZRHAL_ComposeRgb2ArgbNoBlend(simd, rgb, dest, clip, destAlpha);
          });
        break;
      case 6: case 14:
        // The same condition as in RgbTableRow: this runner is used only with both a clip and an
        // alpha row.
        if (clip && srcAlpha)
          done = TrySimd(true, [&] { return ZRHAL_ComposeArgb2Rgb(simd, rgb, dest, clip, srcAlpha); });
        break;
      case 7: case 15:
        if (clip) done = TrySimd(true, [&] { return ZRHAL_ComposeWithClip(simd, rgb, dest, clip); });
        break;
    }
    if (done) return;
    // The converted row is in the scratch row already.
    ColourRowOfCmyk(index, dest, rgb, width, blend, destBpp, clip, srcAlpha, destAlpha);
    return;
  }
  // Reached when the caller passes useSimd as false, or after a runner failed on an earlier row.
  // Nothing has been converted yet, so the routines get src itself.
  if (withTransform) {
    CCodec_IccTransform* t = m_pTransform;
    switch (index) {
      case 0: case 4: case 8: case 12:
        ZR_RowCmykaOnArgbIcc(dest, src, width, blend, clip, destAlpha, srcAlpha, rgb, t);
        break;
      case 1: case 9:
        ZR_RowCmykOnArgbBlendIcc(dest, src, width, blend, clip, destAlpha, rgb, t);
        break;
      case 2: case 10:
        ZR_RowCmykaOnRgbBlendIcc(dest, src, width, blend, destBpp, clip, srcAlpha, rgb, t);
        break;
      case 3: case 11:
        ZR_RowCmykOnRgbBlendIcc(dest, src, width, blend, destBpp, clip, rgb, t);
        break;
      case 5: case 13:
        ZR_RowCmykOnArgbIcc(dest, src, width, clip, destAlpha, rgb, t);
        break;
      case 6: case 14:
        ZR_RowCmykaOnRgbIcc(dest, src, width, destBpp, clip, srcAlpha, rgb, t);
        break;
      case 7: case 15:
        ZR_RowCmykOnRgbIcc(dest, src, width, destBpp, clip, rgb, t);
        break;
    }
    return;
  }
  switch (index) {
    case 0: case 4: case 8: case 12:
      ZR_RowCmykaOnArgb(dest, src, width, blend, clip, destAlpha, srcAlpha, rgb);
      break;
    case 1: case 9:
      ZR_RowCmykOnArgbBlend(dest, src, width, blend, clip, destAlpha, rgb);
      break;
    case 2: case 10:
      ZR_RowCmykaOnRgbBlend(dest, src, width, blend, destBpp, clip, srcAlpha, rgb);
      break;
    case 3: case 11:
      ZR_RowCmykOnRgbBlend(dest, src, width, blend, destBpp, clip, rgb);
      break;
    case 5: case 13:
      ZR_RowCmykOnArgb(dest, src, width, clip, destAlpha, rgb);
      break;
    case 6: case 14:
      ZR_RowCmykaOnRgb(dest, src, width, destBpp, clip, srcAlpha, rgb);
      break;
    case 7: case 15:
      ZR_RowCmykOnRgb(dest, src, width, destBpp, clip, rgb);
      break;
  }
}

// Blends a row of 1- or 8-bit palette indices. srcLeft is handed only to the 1-bit routines, where
// the first pixel may start inside a byte; an 8-bit row has to be passed with src already at its
// first pixel.
void CZR_RowCompositor::BlendPaletteRow(CZRHAL_SIMDContext* simd, uint8_t* dest,
                                        const uint8_t* src, int srcLeft, int width,
                                        const uint8_t* clip, const uint8_t* srcAlpha,
                                        uint8_t* destAlpha, bool useSimd) {
  const int destBpp = Bpp(m_DestFormat) / 8;
  const bool oneBit = Bpp(m_SrcFormat) == 1;
  const uint32_t* pal = static_cast<const uint32_t*>(m_pPalette);
  if (m_bRgbByteOrder) {
    if (Bpp(m_DestFormat) == 8) return;
    if (oneBit) {
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_Compose1bppPal2RgbByteOrder(simd, src, dest, clip, pal, srcLeft);
          })) {
        if (m_DestFormat == 0x220)
          ZR_Row1bppOnArgbRgbOrder(dest, src, srcLeft, width, pal, clip);
        else
          ZR_Row1bppOnRgbRgbOrder(dest, src, srcLeft, pal, width, destBpp, clip);
      }
    } else {
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_Compose8bppPal2RgbByteOrder(simd, src, dest, clip, pal);
          })) {
        if (m_DestFormat == 0x220)
          ZR_Row8bppOnArgbRgbOrder(dest, src, width, pal, clip);
        else
          ZR_Row8bppOnRgbRgbOrder(dest, src, pal, width, destBpp, clip);
      }
    }
    return;
  }
  // This has to come before the test of m_pPalette, because Init prepares no palette for a mask
  // destination and that test would drop the row. A source with the CMYK flag also applies
  // srcAlpha; any other uses the clip alone.
  if (m_DestFormat == 0x108) {
    if (m_SrcFormat & kFlagCmyk) {
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeAlphaToMask(simd, dest, clip, srcAlpha); }))
        ZR_RowAlphaOnMask(dest, src, width, clip, srcAlpha);
    } else {
      if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeClipToMask(simd, dest, clip); }))
        ZR_RowClipOnMask(dest, src, width, clip);
    }
    return;
  }
  // Init returns 1 even if the palette could not be allocated; past this point such a row is left
  // unchanged.
  if (!m_pPalette) return;
  const int blend = m_BlendType;
  if (destBpp == 1) {
    // For an 8-bit destination PreparePalette stored one byte per entry, so the scalar routines
    // read the block through this byte pointer. The 32-bit view in pal does not describe its
    // layout here.
    const uint8_t* grey = static_cast<const uint8_t*>(m_pPalette);
    const bool destHasAlpha = m_DestFormat & kFlagAlpha;
    if (oneBit) {
      if (destHasAlpha) {
        if (!TrySimd(useSimd, [&] {
              return ZRHAL_Compose1bppPal2Graya(simd, src, dest, clip, destAlpha, pal, srcLeft);
            }))
          ZR_Row1bppOnGraya(dest, src, srcLeft, grey, width, blend, clip, destAlpha);
      } else {
        if (!TrySimd(useSimd, [&] {
              return ZRHAL_Compose1bppPal2Gray(simd, src, dest, clip, pal, srcLeft);
            }))
          ZR_Row1bppOnGray(dest, src, srcLeft, grey, width, blend, clip);
      }
    } else {
      if (destHasAlpha) {
        if (!TrySimd(useSimd, [&] {
              return ZRHAL_Compose8bppPal2Graya(simd, src, dest, clip, pal, destAlpha, srcAlpha);
            }))
          ZR_Row8bppOnGraya(dest, src, grey, width, blend, clip, destAlpha, srcAlpha);
      } else {
        if (!TrySimd(useSimd, [&] {
              return ZRHAL_Compose8bppPal2Gray(simd, src, dest, clip, pal, srcAlpha);
            }))
          ZR_Row8bppOnGray(dest, src, grey, width, blend, clip, srcAlpha);
      }
    }
    return;
  }
  // The sums Init built for palette sources; from 8 up the source is 1-bit. The numbers left out,
  // such as 1 and 9, cannot occur, since 0x220 always adds the alpha weight as well.
  switch (m_RowIndex) {
    case 0:
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_Compose8bppPal2Rgb(simd, src, dest, clip, pal, srcAlpha);
          }))
        ZR_Row8bppOnRgb(dest, src, pal, width, destBpp, clip, srcAlpha);
      break;
    case 2:
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_Compose8bppPal2Rgba(simd, src, dest, clip, pal, destAlpha, srcAlpha);
          }))
        ZR_Row8bppOnRgba(dest, src, width, pal, clip, destAlpha, srcAlpha);
      break;
    // 0x220 keeps alpha inside the pixel, so it shares the runner of case 0 and needs no
    // destAlpha, while case 2 writes a separate alpha row.
    case 3:
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_Compose8bppPal2Rgb(simd, src, dest, clip, pal, srcAlpha);
          }))
        ZR_Row8bppOnArgb(dest, src, width, pal, clip, srcAlpha);
      break;
    // For CMYK destinations the palette already holds CMYK values, and only scalar routines exist.
    case 4:
      ZR_Row8bppOnCmyk(dest, src, pal, width, clip, srcAlpha);
      break;
    case 6:
      ZR_Row8bppOnCmyka(dest, src, width, pal, clip, destAlpha, srcAlpha);
      break;
    case 8:
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_Compose1bppPal2Rgb(simd, src, dest, clip, pal, srcLeft);
          }))
        ZR_Row1bppOnRgb(dest, src, srcLeft, pal, width, destBpp, clip);
      break;
    case 10:
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_Compose1bppPal2Rgba(simd, src, dest, clip, pal, destAlpha, srcLeft);
          }))
        ZR_Row1bppOnRgba(dest, src, srcLeft, width, pal, clip, destAlpha);
      break;
    case 11:
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_Compose1bppPal2Rgb(simd, src, dest, clip, pal, srcLeft);
          }))
        ZR_Row1bppOnArgb(dest, src, srcLeft, width, pal, clip);
      break;
    case 12:
      ZR_Row1bppOnCmyk(dest, src, srcLeft, pal, width, clip);
      break;
    case 14:
      ZR_Row1bppOnCmyka(dest, src, srcLeft, width, pal, clip, destAlpha);
      break;
    default:
      break;
  }
}

// Lays the prepared mask colour onto the row, with one coverage byte per pixel. The routine
// depends on the destination format alone; m_RowIndex is not set for mask sources.
void CZR_RowCompositor::BlendByteMaskRow(CZRHAL_SIMDContext* simd, uint8_t* dest,
                                         const uint8_t* mask, int width, const uint8_t* clip,
                                         uint8_t* destAlpha, bool useSimd) {
  const int destBpp = Bpp(m_DestFormat) / 8;
  // What c0 to c3 mean was settled by PrepareMaskColour: for a grey destination c0 is the level
  // and the others are ignored, for colour c0 to c2 are R, G, B, and only CMYK uses c3.
  const int a = m_MaskAlpha, c0 = m_Component0, c1 = m_Component1, c2 = m_Component2,
            c3 = m_Component3, blend = m_BlendType;
  // Shared by the colour branches whose alpha, if any, lies inside the pixel. It takes no
  // destAlpha, so 0x218 needs a runner of its own.
  auto rgbRunner = [&] { return ZRHAL_ComposeByteMask2Rgb(simd, mask, dest, clip, a, c0, c1, c2); };
  if (m_DestFormat == 0x108) {
    if (!TrySimd(useSimd, [&] { return ZRHAL_ComposeByteMask2Mask(simd, mask, dest, clip, a); }))
      ZR_RowByteMaskOnMask(dest, mask, a, width, clip);
  } else if (destBpp == 1) {
    if (m_DestFormat & kFlagAlpha) {
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_ComposeByteMask2Graya(simd, mask, dest, clip, destAlpha, c0, a);
          }))
        ZR_RowByteMaskOnGraya(dest, mask, a, c0, width, clip, destAlpha);
    } else {
      if (!TrySimd(useSimd,
                   [&] { return ZRHAL_ComposeByteMask2Gray(simd, mask, dest, clip, c0, a); }))
        ZR_RowByteMaskOnGray(dest, mask, a, c0, width, clip);
    }
  } else if (m_bRgbByteOrder) {
    // The byte order is tested before the colour formats because 0x018, 0x020 and 0x220 would also
    // match the branches below, whose scalar routines write the usual order.
    if (!TrySimd(useSimd, rgbRunner)) {
      if (m_DestFormat == 0x220)
        ZR_RowByteMaskOnArgbRgbOrder(dest, mask, a, c0, c1, c2, width, blend, clip);
      else
        ZR_RowByteMaskOnRgbRgbOrder(dest, mask, a, c0, c1, c2, width, blend, destBpp, clip);
    }
  } else if (m_DestFormat == 0x018 || m_DestFormat == 0x020) {
    if (!TrySimd(useSimd, rgbRunner))
      ZR_RowByteMaskOnRgb(dest, mask, a, c0, c1, c2, width, blend, destBpp, clip);
  } else if (m_DestFormat == 0x218) {
    if (!TrySimd(useSimd, [&] {
          return ZRHAL_ComposeByteMask2Rgba(simd, mask, dest, clip, destAlpha, a, c0, c1, c2);
        }))
      ZR_RowByteMaskOnRgba(dest, mask, a, c0, c1, c2, width, blend, clip, destAlpha);
  } else if (m_DestFormat == 0x220) {
    if (!TrySimd(useSimd, rgbRunner))
      ZR_RowByteMaskOnArgb(dest, mask, a, c0, c1, c2, width, blend, clip);
  } else if (m_DestFormat == 0x420) {
    ZR_RowByteMaskOnCmyk(dest, mask, a, c0, c1, c2, c3, width, blend, clip);
  } else {
    // Takes every format not named above, such as CMYK with a separate alpha row.
    ZR_RowByteMaskOnCmyka(dest, mask, a, c0, c1, c2, c3, width, blend, clip, destAlpha);
  }
}

// The counterpart of BlendByteMaskRow for masks with one bit per pixel. srcLeft goes to every
// routine, since the first pixel may lie inside a byte.
void CZR_RowCompositor::BlendBitMaskRow(CZRHAL_SIMDContext* simd, uint8_t* dest,
                                        const uint8_t* mask, int srcLeft, int width,
                                        const uint8_t* clip, uint8_t* destAlpha, bool useSimd) {
  const int destBpp = Bpp(m_DestFormat) / 8;
  const int a = m_MaskAlpha, c0 = m_Component0, c1 = m_Component1, c2 = m_Component2,
            c3 = m_Component3, blend = m_BlendType;
  // For colour destinations the runner is tried only with a blend type above 0. With type 0 the
  // scalar routine does the row, and since TrySimd returns early, m_bSimdFailed is not set.
  const bool rgbSimd = useSimd && blend > 0;
  auto rgbRunner = [&] {
    return ZRHAL_ComposeBitMask2Rgb(simd, mask, dest, clip, srcLeft, a, c0, c1, c2);
  };
  if (m_DestFormat == 0x108) {
    if (!TrySimd(useSimd, [&] {
          return ZRHAL_ComposeBitMask2Mask(simd, mask, dest, clip, srcLeft, a);
        }))
      ZR_RowBitMaskOnMask(dest, mask, a, srcLeft, width, clip);
  } else if (destBpp == 1) {
    if (m_DestFormat & kFlagAlpha) {
      if (!TrySimd(useSimd, [&] {
            return ZRHAL_ComposeBitMask2Graya(simd, mask, dest, clip, destAlpha, c0, srcLeft, a);
          }))
        ZR_RowBitMaskOnGraya(dest, mask, a, c0, srcLeft, width, clip, destAlpha);
    } else {
      // The grey runner is tried only with a clip; a row without one goes to the scalar routine
      // and leaves SIMD usable for later rows. The variant with alpha above has no such condition.
      if (!TrySimd(useSimd && clip, [&] {
            return ZRHAL_ComposeBitMask2Gray(simd, mask, dest, clip, c0, srcLeft, a);
          }))
        ZR_RowBitMaskOnGray(dest, mask, a, c0, srcLeft, width, clip);
    }
  } else if (m_bRgbByteOrder) {
    if (!TrySimd(rgbSimd, rgbRunner)) {
      if (m_DestFormat == 0x220)
        ZR_RowBitMaskOnArgbRgbOrder(dest, mask, a, c0, c1, c2, srcLeft, width, blend, clip);
      else
        ZR_RowBitMaskOnRgbRgbOrder(dest, mask, a, c0, c1, c2, srcLeft, width, blend, destBpp,
                                   clip);
    }
  } else if (m_DestFormat == 0x018 || m_DestFormat == 0x020) {
    if (!TrySimd(rgbSimd, rgbRunner))
      ZR_RowBitMaskOnRgb(dest, mask, a, c0, c1, c2, srcLeft, width, blend, destBpp, clip);
  } else if (m_DestFormat == 0x220) {
    if (!TrySimd(rgbSimd, rgbRunner))
      ZR_RowBitMaskOnArgb(dest, mask, a, c0, c1, c2, srcLeft, width, blend, clip);
  } else if (m_DestFormat == 0x218) {
    // 3-byte pixels with the alpha row, never a 4-byte-pixel routine.
    ZR_RowBitMaskOnRgba(dest, mask, a, c0, c1, c2, srcLeft, width, blend, clip, destAlpha);
  } else if (m_DestFormat == 0x420) {
    // All four components are used here and in the branch below, and neither tries a runner.
    ZR_RowBitMaskOnCmyk(dest, mask, a, c0, c1, c2, c3, srcLeft, width, blend, clip);
  } else {
    ZR_RowBitMaskOnCmyka(dest, mask, a, c0, c1, c2, c3, srcLeft, width, blend, clip, destAlpha);
  }
}
