/*
 * Chooses which SIMD compositor, if any, handles a compositing call and creates it through the
 * factory. For bitmap sources, the pixel depths and flags select a branch. That branch either
 * names a type directly or reads it from one constant table by row index, then adjusts it for
 * alpha masks, clipping and blend type. Mask sources follow a plain chain of format tests without
 * the table. Both creators turn a negative choice into a null pointer, which sends the caller to
 * the plain rows.
 */
#include "core/graphics/zr_composite_simd.h"

#include "core/simd/zr_simd_cpu.h"
#include "core/simd/zr_simd_factory.h"

namespace {
// Start offsets of the four sections packed into the 288 entries: 0-15 byte order, 16-143 colour,
// 144-271 CMYK, 272-287 palette. An index must be checked against its section's length before the
// offset is added, or it would read a neighbouring section.
constexpr int kByteOrder = 0, kColour = 16, kCmyk = 144, kPalette = 272;

struct TableBuilder {
  int v[288];
  constexpr TableBuilder() : v() {
    // Entries not filled below stay -1, so a row index without a SIMD type falls back to the plain
    // rows.
    for (int& e : v) e = -1;
    const int byteorder[16] = {18, 19, 20, 21, 18, -1, 22, -1, 18, 23, 20, 24, 18, 25, 22, 26};
    const int colour0[16] = {1, 6, 11, 12, 1, -1, 9, -1, 1, 7, 11, 13, 1, 10, 9, 14};
    const int colour64[16] = {15, 6, 16, 12, 15, -1, 17, -1, 15, 7, 16, 13, 15, 10, 17, 14};
    const int cmyk[16] = {1, 7, 11, 13, 1, 10, 9, 14, 1, 7, 11, 13, 1, 10, 9, 14};
    const int palette[16] = {61, -1, 60, 58, -1, -1, -1, -1, 54, -1, 53, 51, -1, -1, -1, -1};
    for (int i = 0; i < 16; ++i) {
      v[kByteOrder + i] = byteorder[i];
      v[kColour + i] = colour0[i];
      // Only colour rows 0-15 and 64-79 get types; the CMYK section likewise fills rows 16-31 and
      // 80-95, both with the same values.
      v[kColour + 64 + i] = colour64[i];
      v[kCmyk + 16 + i] = cmyk[i];
      v[kCmyk + 80 + i] = cmyk[i];
      v[kPalette + i] = palette[i];
    }
  }
};
constexpr TableBuilder kTable;

inline int Bpp(uint32_t f) { return static_cast<int>(f & 0xFF); }
}  // namespace

// Expands to 18 groups of 16 constant expressions, so the array is initialised at compile time and
// can be read during start-up.
const int ZR_SimdTypeTable[288] = {
#define E(i) kTable.v[i]
#define R16(b) E(b), E(b + 1), E(b + 2), E(b + 3), E(b + 4), E(b + 5), E(b + 6), E(b + 7), \
               E(b + 8), E(b + 9), E(b + 10), E(b + 11), E(b + 12), E(b + 13), E(b + 14), E(b + 15)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112), R16(128),
    R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240), R16(256), R16(272),
#undef R16
#undef E
};

ZR_SimdChoice ZR_ChooseBitmapSimdType(const ZR_BitmapSimdQuery& q) {
  const int srcBpp = Bpp(q.srcFormat), destBpp = Bpp(q.destFormat);
  // Whole bytes per source pixel: 24 bpp gives 3, 8 bpp gives 1 and 1 bpp gives 0. Some branches
  // below replace it.
  int bs = srcBpp / 8;
  const int bd = destBpp / 8;
  const bool srcAlpha = q.srcFormat & 0x200, destAlpha = q.destFormat & 0x200;
  const bool srcCmyk = q.srcFormat & 0x400;
  const int I = q.rowIndex;
  int type = -1;
  if (srcBpp > 8 && !srcCmyk) {
    if (q.rgbByteOrder) {
      type = I >= 0 && I < 16 ? ZR_SimdTypeTable[kByteOrder + I] : -1;
    } else if (q.destFormat == 0x108) {
      type = q.srcFormat == 0x220 ? 3 : srcAlpha ? 4 : 5;
    } else if (destBpp == 8) {
      type = srcAlpha ? (destAlpha ? 27 : 28) : (destAlpha ? 29 : 30);
    } else {
      type = I >= 0 && I < 128 ? ZR_SimdTypeTable[kColour + I] : -1;
      // Types 15, 16 and 17 are provisional and depend on where alpha is stored. This step must
      // run before the type 1 test below. For example, row 64 with a 0x218 source that has a mask
      // and a 0x220 destination without one becomes type 1 with 4 source bytes; unclipped with
      // blend type 0, it then ends as -2.
      if (type == 15) {
        if (!(!q.srcHasAlphaMask && q.destHasAlphaMask)) {
          type = 1;
          if (q.srcHasAlphaMask && !q.destHasAlphaMask) bs = 4;
        }
      }
      if (type == 16 && q.srcHasAlphaMask) type = 11;
      if (type == 17) type = q.srcHasAlphaMask ? 9 : -2;
      // Type 9, whether read from the table or derived from 17, survives only with both a clip
      // mask and a source alpha mask.
      if (type == 9 && !(q.clipMask && q.srcHasAlphaMask)) type = -2;
      if (type == 1 && bs == 4 && bd == 4 && !q.clipMask &&
          (q.blendType == 0 || q.blendType == 4 || q.blendType == 6))
        type = -2;
      // These rows are created with 3 source bytes per pixel even when the source format is 32
      // bpp.
      if (I >= 65 && I <= 79 &&
          (type == 6 || type == 7 || type == 10 || type == 12 || type == 13 || type == 14))
        bs = 3;
    }
  } else if (srcBpp > 8) {
    if (q.destFormat == 0x108) {
      type = 2;
    } else if (destBpp == 8) {
      type = srcAlpha && destAlpha ? 31 : 32;
    } else {
      type = I >= 0 && I < 128 ? ZR_SimdTypeTable[kCmyk + I] : -1;
      bs = 3;
      // Without a clip mask, types 7 and 13 switch to 6 and 12, while 10 and 14 have no
      // replacement and go to the plain rows.
      if (!q.clipMask) {
        if (type == 10 || type == 14) type = -1;
        else if (type == 7) type = 6;
        else if (type == 13) type = 12;
      }
    }
  } else {
    if (q.rgbByteOrder) {
      if (q.destFormat == 0x008)
        type = -1;
      else if (srcBpp == 1)
        type = q.destFormat == 0x220 ? 52 : 55;
      else
        type = q.destFormat == 0x220 ? 59 : 62;
    } else if (q.destFormat == 0x108) {
      type = srcCmyk ? 2 : 5;
    } else if (destBpp == 8) {
      type = srcBpp == 1 ? (destAlpha ? 49 : 50) : (destAlpha ? 56 : 57);
    } else {
      // Here the row index is the palette row index, so row 2 gives type 60 and row 1 gives -1.
      type = I >= 0 && I < 16 ? ZR_SimdTypeTable[kPalette + I] : -1;
    }
  }
  return {type, bs};
}

int ZR_ChooseMaskSimdType(uint32_t maskFormat, uint32_t destFormat, bool rgbByteOrder,
                          bool clipMask, int blendType) {
  const bool destAlpha = destFormat & 0x200;
  const bool grey = Bpp(destFormat) == 8;
  if (maskFormat == 0x101) {
    if (destFormat == 0x108) return 35;
    if (grey) return destAlpha ? 33 : (clipMask ? 34 : -1);
    if (rgbByteOrder) return destFormat == 0x220 ? 37 : (blendType > 0 ? 39 : -1);
    if (destFormat == 0x220) return 36;
    if (destFormat == 0x018 || destFormat == 0x020) return 38;
    return -1;
  }
  // Every mask format other than 0x101 reaches this point and is treated alike.
  if (destFormat == 0x108) return 40;
  if (grey) return destAlpha ? 41 : 42;
  if (rgbByteOrder) return destFormat == 0x220 ? 45 : 47;
  // An unclipped mask with blend type 0 onto 0x220 is left to the plain rows.
  if (destFormat == 0x220) return blendType != 0 || clipMask ? 43 : -1;
  if (destFormat == 0x018 || destFormat == 0x020) return 46;
  if (destFormat == 0x218) return 44;
  return -1;
}

CZRHAL_SIMDContext* ZR_CreateBitmapSimdCompositor(const ZR_BitmapSimdQuery& q, int width,
                                                  int destBytesPerPixel,
                                                  CCodec_IccTransform* transform) {
  const ZR_SimdChoice choice = ZR_ChooseBitmapSimdType(q);
  if (choice.type <= 0) return nullptr;
  return ZRHAL_CreateCompositor(choice.type, q.blendType, width, choice.srcBytesPerPixel,
                                destBytesPerPixel, transform);
}

CZRHAL_SIMDContext* ZR_CreateMaskSimdCompositor(uint32_t maskFormat, uint32_t destFormat,
                                                bool rgbByteOrder, bool clipMask, int blendType,
                                                int width, int destBytesPerPixel,
                                                CCodec_IccTransform* transform) {
  const int type = ZR_ChooseMaskSimdType(maskFormat, destFormat, rgbByteOrder, clipMask, blendType);
  if (type <= 0) return nullptr;
  // Masks pass 1 source byte per pixel, also when the mask itself is 1 bpp.
  return ZRHAL_CreateCompositor(type, blendType, width, 1, destBytesPerPixel, transform);
}

int ZRHAL_IsSimdUsable() { return ZRHAL_IsCpuLevelSupported(64); }
