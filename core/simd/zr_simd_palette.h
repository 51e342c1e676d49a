// Compositors of palette sources (1-bit and 8-bit indices) onto grey, ARGB,
// RGBA and RGB destinations in either byte order. Indices are looked up in
// the palette the row compositor prepared (grey bytes for grey
// destinations, 32-bit colours otherwise); the colour families always paint
// normally, the grey ones blend. They give exactly the bytes of the graphics
// engine's palette rows.
#pragma once

#include "core/simd/zr_simd_colour.h"
#include "core/simd/zr_simd_grey.h"

// Adapts the grey base to indexed sources: both template flags are fixed per alias, the setter
// below checks the index depth and hands the row to the inherited PreparePalette, and both store
// methods end in the inherited Store.
template <bool kOneBit, bool kDestAlpha>
class CZRHAL_SIMDComp_PalGreyT : public CZRHAL_SIMDComp_GreyBase {
 public:
  CZRHAL_SIMDComp_PalGreyT() : CZRHAL_SIMDComp_GreyBase(kPaletteSource, kDestAlpha) {}
  // The grey families receive an array of grey bytes as the palette.
  int SetPalGrayLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                     const uint8_t* srcAlpha, const uint32_t* palette, int bitOffset) override {
    // SrcBpp 0 stands for 1-bit indices, so an object set up for the other index depth is refused
    // before any row is read. With kOneBit true, SrcBpp 0 passes and SrcBpp 1 returns 0.
    if ((SrcBpp == 0) != kOneBit) return 0;
    // The cast undoes the parameter's declared type: index i selects byte i of the palette, not
    // 32-bit entry i. A 1-bit source drops srcAlpha even when the caller passes one.
    return PreparePalette(src, bitOffset, reinterpret_cast<const uint8_t*>(palette), dest, clip,
                          destAlpha, kOneBit ? nullptr : srcAlpha);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override {
    return Store(dest, destAlpha);
  }
};
using CZRHAL_SIMDComp_1bppPal2Graya = CZRHAL_SIMDComp_PalGreyT<true, true>;
using CZRHAL_SIMDComp_1bppPal2Gray = CZRHAL_SIMDComp_PalGreyT<true, false>;
using CZRHAL_SIMDComp_8bppPal2Graya = CZRHAL_SIMDComp_PalGreyT<false, true>;
using CZRHAL_SIMDComp_8bppPal2Gray = CZRHAL_SIMDComp_PalGreyT<false, false>;

// kAt says where the destination keeps its alpha (in the pixel, in a separate row, or nowhere) and
// kRgbOrder the byte order. The byte order also decides which of the two setters works: the other
// one returns 0, so a caller has to pick the setter that matches the alias.
template <bool kOneBit, CZRHAL_SIMDComp_ColourBase::AlphaAt kAt, bool kRgbOrder>
class CZRHAL_SIMDComp_PalColourT : public CZRHAL_SIMDComp_ColourBase {
 public:
  CZRHAL_SIMDComp_PalColourT()
      : CZRHAL_SIMDComp_ColourBase(kNoBlend, kRgbOrder, kAt != kOpaque, false, true) {}
  int SetPalRgbLine(const uint8_t* src, uint8_t* dest, const uint8_t* clip, uint8_t* destAlpha,
                    const uint8_t* srcAlpha, const uint32_t* palette, int bitOffset) override {
    // Returns 0 without touching the row for an RGB-order alias, a null palette or the wrong index
    // depth.
    if (kRgbOrder || !palette || (SrcBpp == 0) != kOneBit) return 0;
    return PreparePalette(src, bitOffset, palette, dest, Step(), kAt, destAlpha, clip,
                          kOneBit ? nullptr : srcAlpha);
  }
  int SetPalRgbLineByteOrder(const uint8_t* src, uint8_t* dest, const uint8_t* clip,
                             const uint32_t* palette, int bitOffset) override {
    if (!kRgbOrder || (SrcBpp == 0) != kOneBit) return 0;
    // Both alpha rows are passed as null because this entry point receives neither. That suits the
    // aliases in RGB byte order, which use kAlphaByte or kOpaque and never kAlphaRow.
    return PreparePalette(src, bitOffset, palette, dest, Step(), kAt, nullptr, clip, nullptr);
  }
  int StoreLine(uint8_t* dest) override { return Store(dest, nullptr); }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override {
    return Store(dest, destAlpha);
  }

 private:
  // Bytes from one destination pixel to the next. Alpha inside the pixel forces 4 and alpha in its
  // own row forces 3; just the opaque case depends on the destination format given at run time,
  // through DestStep().
  int Step() const { return kAt == kAlphaByte ? 4 : kAt == kAlphaRow ? 3 : DestStep(); }
};
using CZRHAL_SIMDComp_1bppRgb2Argb_NoBlend =
    CZRHAL_SIMDComp_PalColourT<true, CZRHAL_SIMDComp_ColourBase::kAlphaByte, false>;
using CZRHAL_SIMDComp_1bppRgb2Argb_NoBlend_RgbByteOrder =
    CZRHAL_SIMDComp_PalColourT<true, CZRHAL_SIMDComp_ColourBase::kAlphaByte, true>;
using CZRHAL_SIMDComp_1bppRgb2Rgba_NoBlend =
    CZRHAL_SIMDComp_PalColourT<true, CZRHAL_SIMDComp_ColourBase::kAlphaRow, false>;
using CZRHAL_SIMDComp_1bppRgb2Rgb_NoBlend =
    CZRHAL_SIMDComp_PalColourT<true, CZRHAL_SIMDComp_ColourBase::kOpaque, false>;
using CZRHAL_SIMDComp_1bppRgb2Rgb_NoBlend_RgbByteOrder =
    CZRHAL_SIMDComp_PalColourT<true, CZRHAL_SIMDComp_ColourBase::kOpaque, true>;
using CZRHAL_SIMDComp_8bppRgb2Argb_NoBlend =
    CZRHAL_SIMDComp_PalColourT<false, CZRHAL_SIMDComp_ColourBase::kAlphaByte, false>;
using CZRHAL_SIMDComp_8bppRgb2Argb_NoBlend_RgbByteOrder =
    CZRHAL_SIMDComp_PalColourT<false, CZRHAL_SIMDComp_ColourBase::kAlphaByte, true>;
using CZRHAL_SIMDComp_8bppRgb2Rgba_NoBlend =
    CZRHAL_SIMDComp_PalColourT<false, CZRHAL_SIMDComp_ColourBase::kAlphaRow, false>;
using CZRHAL_SIMDComp_8bppRgb2Rgb_NoBlend =
    CZRHAL_SIMDComp_PalColourT<false, CZRHAL_SIMDComp_ColourBase::kOpaque, false>;
using CZRHAL_SIMDComp_8bppRgb2Rgb_NoBlend_RgbByteOrder =
    CZRHAL_SIMDComp_PalColourT<false, CZRHAL_SIMDComp_ColourBase::kOpaque, true>;
