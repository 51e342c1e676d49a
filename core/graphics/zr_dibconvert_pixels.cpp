// The pixel converter: rows of any bitmap source into a destination buffer
// of another format, through an ICC transform where one is given.
#include <cstring>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_dibconvert.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_quantise.h"

namespace {

// One grey formula, ZR_Luminance, serves all plain conversions, so a colour yields the same grey
// from a palette as from a pixel.
inline uint8_t Grey(int r, int g, int b) { return static_cast<uint8_t>(ZR_Luminance(r, g, b)); }

inline uint8_t GreyOfBgr(const uint8_t* bgr) { return Grey(bgr[2], bgr[1], bgr[0]); }

// The leftmost pixel is the top bit: x 9 tests 0x40 in byte 1.
inline bool BitAt(const uint8_t* row, int x) { return (row[x / 8] & (0x80 >> (x % 8))) != 0; }

// The colour transform of a conversion, with the module that applies it.
struct ColourPath {
  // The two pointers are set together by MakeColourPath, so an active path always has a module to
  // call. Row itself does not check.
  ICodec_IccModule* icc = nullptr;
  CCodec_IccTransform* transform = nullptr;

  bool Active() const { return transform != nullptr; }
  void Row(uint8_t* dest, const uint8_t* src, int pixels) const { icc->ConvertRow(transform, dest, src, pixels); }
};

ColourPath MakeColourPath(CCodec_IccTransform* transform) {
  ColourPath path;
  if (!transform) return path;
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  CCodec_ModuleHost* host = module ? module->GetCodecModuleManager() : nullptr;
  ICodec_IccModule* icc = host ? host->GetIccModule() : nullptr;
  // Without a module the path stays inactive even though a transform was given. The converters
  // then take their plain branches, or refuse where CMYK can be reached only through a transform.
  if (!icc) return path;
  path.icc = icc;
  path.transform = transform;
  return path;
}

// 0xCCMMYYKK as the bytes C, M, Y, K.
inline void CmykBytes(uint32_t entry, uint8_t* out) {
  out[0] = static_cast<uint8_t>(entry >> 24);
  out[1] = static_cast<uint8_t>(entry >> 16);
  out[2] = static_cast<uint8_t>(entry >> 8);
  out[3] = static_cast<uint8_t>(entry);
}

// The inverse of CmykBytes, for entries that come back from a transform.
inline uint32_t CmykEntry(const uint8_t* cmyk) {
  return static_cast<uint32_t>(cmyk[0]) << 24 | static_cast<uint32_t>(cmyk[1]) << 16 |
         static_cast<uint32_t>(cmyk[2]) << 8 | cmyk[3];
}

// Writes exactly three bytes, so a 4-byte destination pixel keeps its fourth.
inline void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr) {
  uint8_t r, g, b;
  Codec_CmykToSrgb(cmyk[0], cmyk[1], cmyk[2], cmyk[3], r, g, b);
  bgr[0] = b;
  bgr[1] = g;
  bgr[2] = r;
}

// The source's palette entries (count of them) as the pixels a transform
// reads: C, M, Y, K for CMYK sources, else B, G, R.
void PackPalette(const CZR_DIBSource* source, int count, uint8_t* packed) {
  // The source must have a palette. The packed array needs 4 bytes an entry for CMYK and 3
  // otherwise; the callers reserve 4 for either case.
  const uint32_t* palette = source->GetPalette();
  const bool cmyk = source->IsCmyk();
  for (int i = 0; i < count; ++i) {
    if (cmyk) {
      CmykBytes(palette[i], packed + i * 4);
    } else {
      // An entry 0xAARRGGBB is taken apart from its low end, giving B, G, R; its alpha is dropped.
      packed[i * 3] = static_cast<uint8_t>(palette[i]);
      packed[i * 3 + 1] = static_cast<uint8_t>(palette[i] >> 8);
      packed[i * 3 + 2] = static_cast<uint8_t>(palette[i] >> 16);
    }
  }
}

// B, G, R of each palette entry of the source (count entries), resolved
// through the transform or the CMYK conversion.
void PaletteToBgr(const CZR_DIBSource* source, int count, const ColourPath& path, uint8_t* bgr) {
  const bool cmyk = source->IsCmyk();
  uint8_t packed[256 * 4];
  PackPalette(source, count, packed);
  if (path.Active()) {
    // The whole palette is handed over as if it were one row of count pixels. The transform has to
    // produce three bytes a pixel here, since that is how the callers read bgr.
    path.Row(bgr, packed, count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    if (cmyk)
      CmykToBgr(packed + i * 4, bgr + i * 3);
    else
      memcpy(bgr + i * 3, packed + i * 3, 3);
  }
}

// Grey of each palette entry: a transform produces grey directly.
void PaletteToGrey(const CZR_DIBSource* source, int count, const ColourPath& path, uint8_t* grey) {
  if (path.Active()) {
    uint8_t packed[256 * 4];
    PackPalette(source, count, packed);
    // Here the transform has to produce one byte a pixel, unlike in PaletteToBgr.
    path.Row(grey, packed, count);
    return;
  }
  uint8_t bgr[256 * 3];
  // The path is inactive at this point, so this is the plain conversion to B, G, R.
  PaletteToBgr(source, count, path, bgr);
  for (int i = 0; i < count; ++i) grey[i] = GreyOfBgr(bgr + i * 3);
}

// Palette indices of the source rectangle: 1-bpp bits become 0 and 1.
void CopyIndices(uint8_t* dest, int destPitch, int width, int height, const CZR_DIBSource* source, int left,
                 int top) {
  // Each index gets a byte of its own, so the indices keep their values and only the palette has
  // to be converted separately.
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source->ScanlineAt(top + y);
    uint8_t* d = dest + static_cast<size_t>(y) * destPitch;
    if (source->GetBPP() == 1) {
      for (int x = 0; x < width; ++x) d[x] = BitAt(src, left + x) ? 1 : 0;
    } else {
      memcpy(d, src + left, width);
    }
  }
}

// ---- destination 0x108 ----------------------------------------------------

bool ToGrey(uint8_t* dest, int destPitch, int width, int height, const CZR_DIBSource* source, int left, int top,
            const ColourPath& path) {
  const int bpp = source->GetBPP();
  const bool palette = source->GetPalette() != nullptr;
  // Filled only when it is going to be read: always for 1 bpp, and for 8 bpp just when there is a
  // palette.
  uint8_t table[256];
  if (bpp == 1) {
    if (palette) {
      PaletteToGrey(source, 2, path, table);
    } else {
      // Without a palette a clear bit is black and a set bit white, the same default as in
      // PaletteColourAt. The colour path plays no part here.
      table[0] = 0;
      table[1] = 255;
    }
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = source->ScanlineAt(top + y);
      uint8_t* d = dest + static_cast<size_t>(y) * destPitch;
      for (int x = 0; x < width; ++x) d[x] = table[BitAt(src, left + x) ? 1 : 0];
    }
    return true;
  }
  if (bpp == 8) {
    if (palette) PaletteToGrey(source, 256, path, table);
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = source->ScanlineAt(top + y) + left;
      uint8_t* d = dest + static_cast<size_t>(y) * destPitch;
      if (palette) {
        for (int x = 0; x < width; ++x) d[x] = table[src[x]];
      } else {
        // Bytes without a palette already are grey levels and pass unchanged.
        memcpy(d, src, width);
      }
    }
    return true;
  }
  if (bpp != 24 && bpp != 32) return false;
  const int step = bpp / 8;
  const bool cmyk = source->IsCmyk();
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source->ScanlineAt(top + y) + static_cast<size_t>(left) * step;
    uint8_t* d = dest + static_cast<size_t>(y) * destPitch;
    if (path.Active()) {
      // A whole row can go through in one call when its pixels are packed the way the transform
      // reads them: 3 bytes for RGB, 4 for CMYK.
      if (bpp == 24 || cmyk) {
        path.Row(d, src, width);
      } else {
        // 32-bit RGB has a fourth byte that is not colour. Handing over one pixel at a time steps
        // past it, where a row call would take it for the next pixel's blue.
        for (int x = 0; x < width; ++x) path.Row(d + x, src + x * 4, 1);
      }
    } else if (cmyk) {
      for (int x = 0; x < width; ++x) {
        uint8_t r, g, b;
        Codec_CmykToSrgb(0, 0, 0, src[x * 4 + 3], r, g, b);
        d[x] = Grey(r, g, b);
      }
    } else {
      for (int x = 0; x < width; ++x) d[x] = GreyOfBgr(src + x * step);
    }
  }
  return true;
}

// ---- destinations 0x008, 0x208 -------------------------------------------

bool ToRgbPalette(uint8_t* dest, int destPitch, int width, int height, const CZR_DIBSource* source, int left,
                  int top, uint32_t* palette, const ColourPath& path, CCodec_IccTransform* transform) {
  const int bpp = source->GetBPP();
  if (bpp == 1 || bpp == 8) {
    // ZR_ConvertPixels sends 8-bpp sources without a palette to ToGrey beforehand, so in practice
    // this turns away 1-bpp sources without one.
    if (!source->GetPalette()) return false;
    // The indices are kept, so no colour is lost to quantising; what changes is the palette.
    CopyIndices(dest, destPitch, width, height, source, left, top);
    const int count = bpp == 1 ? 2 : 256;
    // Plain RGB entries are copied bit for bit, including their top byte, while the converted ones
    // below get 0xFF there.
    if (!source->IsCmyk() && !path.Active()) {
      memcpy(palette, source->GetPalette(), sizeof(uint32_t) * count);
      return true;
    }
    uint8_t bgr[256 * 3];
    PaletteToBgr(source, count, path, bgr);
    for (int i = 0; i < count; ++i)
      palette[i] = 0xFF000000u | static_cast<uint32_t>(bgr[i * 3 + 2]) << 16 |
                   static_cast<uint32_t>(bgr[i * 3 + 1]) << 8 | bgr[i * 3];
    return true;
  }
  if (bpp != 24 && bpp != 32) return false;
  if (source->IsCmyk()) {
    ZR_IntRect rect;
    rect.left = left;
    rect.top = top;
    rect.right = left + width;
    rect.bottom = top + height;
    // The quantiser is given RGB, so CMYK pixels are first copied as 24-bit RGB, with any
    // transform applied on the way. This comes back into ZR_ConvertPixels, but with an RGB
    // destination, so it does not recurse further. The copy holds just the requested rectangle,
    // hence the origin 0, 0 below.
    CZR_DIBitmap* rgb = source->CopyAsFormat(ZR_DIB_RGB, &rect, transform);
    if (!rgb) return false;
    bool ok = ZR_QuantiseRows(dest, destPitch, width, height, rgb, 0, 0, palette);
    delete rgb;
    return ok;
  }
  // The pixels are quantised in the source's own colours and the transform is then applied to the
  // 256 palette entries, which is far less work than a call for each pixel. The indices written
  // here stay valid because entries are changed in place and not reordered.
  if (!ZR_QuantiseRows(dest, destPitch, width, height, source, left, top, palette)) return false;
  if (path.Active()) {
    for (int i = 0; i < 256; ++i) {
      uint8_t in[3] = {static_cast<uint8_t>(palette[i]), static_cast<uint8_t>(palette[i] >> 8),
                       static_cast<uint8_t>(palette[i] >> 16)};
      uint8_t out[4] = {0, 0, 0, 0};
      path.Row(out, in, 1);
      palette[i] = 0xFF000000u | static_cast<uint32_t>(out[2]) << 16 | static_cast<uint32_t>(out[1]) << 8 | out[0];
    }
  }
  return true;
}

// ---- destinations 0x408, 0x608 -------------------------------------------

// RGB palette entries (0xAARRGGBB) to CMYK entries (0xCCMMYYKK).
void RgbEntriesToCmyk(uint32_t* entries, int count, const ColourPath& path) {
  uint8_t in[256 * 3];
  uint8_t out[256 * 4];
  // Entries are unpacked to B, G, R, converted in one call and written back over themselves. The
  // path must be active, as Row has no fallback; both uses in ToCmykPalette make sure of that.
  for (int i = 0; i < count; ++i) {
    in[i * 3] = static_cast<uint8_t>(entries[i]);
    in[i * 3 + 1] = static_cast<uint8_t>(entries[i] >> 8);
    in[i * 3 + 2] = static_cast<uint8_t>(entries[i] >> 16);
  }
  path.Row(out, in, count);
  for (int i = 0; i < count; ++i) entries[i] = CmykEntry(out + i * 4);
}

bool ToCmykPalette(uint8_t* dest, int destPitch, int width, int height, const CZR_DIBSource* source, int left,
                   int top, uint32_t* palette, const ColourPath& path) {
  const int bpp = source->GetBPP();
  if (bpp == 1 || bpp == 8) {
    if (!source->GetPalette()) return false;
    // There is no plain way from RGB to CMYK here: without a transform the call is refused before
    // anything is written.
    if (!source->IsCmyk() && !path.Active()) return false;
    CopyIndices(dest, destPitch, width, height, source, left, top);
    const int count = bpp == 1 ? 2 : 256;
    // CMYK entries are already in the wanted layout and are taken over as they are; RGB entries
    // are converted in place afterwards.
    memcpy(palette, source->GetPalette(), sizeof(uint32_t) * count);
    if (!source->IsCmyk()) RgbEntriesToCmyk(palette, count, path);
    return true;
  }
  // Direct CMYK pixels are refused as well; just RGB pixels with an active transform go on to the
  // quantiser.
  if ((bpp != 24 && bpp != 32) || source->IsCmyk() || !path.Active()) return false;
  // As in ToRgbPalette, the quantiser works on RGB and the finished palette is converted
  // afterwards.
  if (!ZR_QuantiseRows(dest, destPitch, width, height, source, left, top, palette)) return false;
  RgbEntriesToCmyk(palette, 256, path);
  return true;
}

// ---- destinations 0x018, 0x218, 0x020, 0x220 ------------------------------

bool ToRgb(uint32_t destFormat, uint8_t* dest, int destPitch, int width, int height, const CZR_DIBSource* source,
           int left, int top, const ColourPath& path) {
  const int bpp = source->GetBPP();
  // The low byte of the format is its depth, so the step is 3 or 4 bytes. It is the one thing this
  // function takes from destFormat.
  const int destStep = (destFormat & 0xFF) / 8;
  if (bpp == 1 || bpp == 8) {
    // Each possible index is resolved to B, G, R once, so the pixel loop is a lookup however
    // costly the colour conversion is.
    uint8_t table[256 * 3];
    const int count = bpp == 1 ? 2 : 256;
    if (source->GetPalette()) {
      PaletteToBgr(source, count, path, table);
    } else {
      for (int i = 0; i < count; ++i) {
        uint8_t v = bpp == 1 ? (i ? 255 : 0) : static_cast<uint8_t>(i);
        table[i * 3] = table[i * 3 + 1] = table[i * 3 + 2] = v;
      }
    }
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = source->ScanlineAt(top + y);
      uint8_t* d = dest + static_cast<size_t>(y) * destPitch;
      for (int x = 0; x < width; ++x, d += destStep) {
        int index = bpp == 1 ? (BitAt(src, left + x) ? 1 : 0) : src[left + x];
        // Three bytes are copied even when the step is 4. The fourth keeps what the caller put
        // there, and CopyAsFormat and ConvertInPlace depend on this for the alpha they write
        // beforehand.
        memcpy(d, table + index * 3, 3);
      }
    }
    return true;
  }
  if (bpp != 24 && bpp != 32) return false;
  const int srcStep = bpp / 8;
  const bool cmyk = source->IsCmyk();
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source->ScanlineAt(top + y) + static_cast<size_t>(left) * srcStep;
    uint8_t* d = dest + static_cast<size_t>(y) * destPitch;
    if (destStep == 3) {
      if (cmyk) {
        if (path.Active()) {
          path.Row(d, src, width);
        } else {
          for (int x = 0; x < width; ++x) CmykToBgr(src + x * 4, d + x * 3);
        }
      } else if (bpp == 24) {
        if (path.Active())
          path.Row(d, src, width);
        else
          memcpy(d, src, static_cast<size_t>(width) * 3);
      } else {
        // The fourth bytes are squeezed out first, so that the transform can then run over the
        // packed row in one call, with the same row as input and output.
        for (int x = 0; x < width; ++x) memcpy(d + x * 3, src + x * 4, 3);
        if (path.Active()) path.Row(d, d, width);
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const uint8_t* s = src + x * srcStep;
        uint8_t* p = d + x * 4;
        if (path.Active()) {
          // The transform writes into a scratch pixel and three bytes are taken from it, so the
          // destination's fourth byte is not disturbed.
          uint8_t out[4];
          path.Row(out, s, 1);
          memcpy(p, out, 3);
        } else if (cmyk) {
          CmykToBgr(s, p);
        } else {
          memcpy(p, s, 3);
        }
      }
    }
  }
  return true;
}

// ---- destinations 0x420, 0x620 --------------------------------------------

bool ToCmyk(uint8_t* dest, int destPitch, int width, int height, const CZR_DIBSource* source, int left, int top,
            const ColourPath& path) {
  const int bpp = source->GetBPP();
  if (bpp == 1 || bpp == 8) {
    const int count = bpp == 1 ? 2 : 256;
    uint8_t table[256 * 4];
    const uint32_t* palette = source->GetPalette();
    if (!palette) {
      for (int i = 0; i < count; ++i) {
        // Grey is expressed through K alone: an 8-bit level of 200 becomes C, M, Y 0 and K 55, and
        // a clear bit becomes full K. This agrees with the default CMYK palette of
        // PaletteColourAt.
        uint8_t k = bpp == 1 ? (i ? 0 : 255) : static_cast<uint8_t>(255 - i);
        table[i * 4] = table[i * 4 + 1] = table[i * 4 + 2] = 0;
        table[i * 4 + 3] = k;
      }
    } else if (source->IsCmyk()) {
      for (int i = 0; i < count; ++i) CmykBytes(palette[i], table + i * 4);
    } else {
      // An RGB palette needs the transform to become CMYK; without one the conversion fails, as it
      // does for direct RGB pixels below.
      if (!path.Active()) return false;
      uint8_t in[256 * 3];
      for (int i = 0; i < count; ++i) {
        in[i * 3] = static_cast<uint8_t>(palette[i]);
        in[i * 3 + 1] = static_cast<uint8_t>(palette[i] >> 8);
        in[i * 3 + 2] = static_cast<uint8_t>(palette[i] >> 16);
      }
      for (int i = 0; i < count; ++i) path.Row(table + i * 4, in + i * 3, 1);
    }
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = source->ScanlineAt(top + y);
      uint8_t* d = dest + static_cast<size_t>(y) * destPitch;
      for (int x = 0; x < width; ++x) {
        int index = bpp == 1 ? (BitAt(src, left + x) ? 1 : 0) : src[left + x];
        memcpy(d + x * 4, table + index * 4, 4);
      }
    }
    return true;
  }
  if (bpp != 24 && bpp != 32) return false;
  const bool cmyk = source->IsCmyk();
  // Past this test, every branch that is not CMYK may call Row without looking at the path again.
  if (!cmyk && !path.Active()) return false;
  const int srcStep = bpp / 8;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source->ScanlineAt(top + y) + static_cast<size_t>(left) * srcStep;
    uint8_t* d = dest + static_cast<size_t>(y) * destPitch;
    if (cmyk) {
      // CMYK pixels have the same 4-byte layout on both sides, so without a transform a row is a
      // plain copy.
      if (path.Active())
        path.Row(d, src, width);
      else
        memcpy(d, src, static_cast<size_t>(width) * 4);
    } else if (bpp == 24) {
      path.Row(d, src, width);
    } else {
      // One pixel a call, because the fourth source byte is not part of the colour and has to be
      // stepped over.
      for (int x = 0; x < width; ++x) path.Row(d + x * 4, src + x * 4, 1);
    }
  }
  return true;
}

}  // namespace

bool ZR_ConvertPixels(uint32_t destFormat, uint8_t* destBuffer, int destPitch, int width, int height,
                      const CZR_DIBSource* source, int srcLeft, int srcTop, uint32_t*& outPalette,
                      CCodec_IccTransform* transform) {
  // Set before any return, so that a caller may look at or free the pointer after every outcome.
  outPalette = nullptr;
  if (!destBuffer || !source || width <= 0 || height <= 0 || srcLeft < 0 || srcTop < 0) return false;
  // Written as a subtraction so that no sum can overflow. For a source 100 wide and a width of 40,
  // srcLeft may be at most 60; a width beyond the source makes the right side negative and is
  // refused too.
  if (srcLeft > source->GetWidth() - width || srcTop > source->GetHeight() - height) return false;
  // A single row never uses the pitch, so any value is accepted for it.
  if (destPitch <= 0 && height > 1) return false;
  // Every row is asked for once up front. The converters below use ScanlineAt without a null test
  // and count on this check.
  for (int y = 0; y < height; ++y)
    if (!source->ScanlineAt(srcTop + y)) return false;
  const ColourPath path = MakeColourPath(transform);
  const int srcBpp = source->GetBPP();
  const bool srcPalette = source->GetPalette() != nullptr;

  // 8-bpp bytes without a palette stay as they are.
  if ((destFormat & 0xFF) == 8 && destFormat != ZR_DIB_8BPP_MASK && srcBpp == 8 && !srcPalette)
    destFormat = ZR_DIB_8BPP_MASK;

  // An 8-bit palette request for a source without a palette has become ZR_DIB_8BPP_MASK by now, so
  // it can succeed with outPalette still null.
  switch (destFormat) {
    case ZR_DIB_8BPP_MASK:
      return ToGrey(destBuffer, destPitch, width, height, source, srcLeft, srcTop, path);
    case ZR_DIB_8BPP_RGB:
    case ZR_DIB_8BPP_RGBA:
    case ZR_DIB_8BPP_CMYK:
    case ZR_DIB_8BPP_CMYKA: {
      // From here on the array belongs to the caller, also when the conversion fails; nothing
      // below frees it.
      outPalette = static_cast<uint32_t*>(ZR_MemAlloc(256, sizeof(uint32_t), 0));
      if (!outPalette) return false;
      // Entries that a 1-bpp source or the quantiser does not fill read as 0.
      memset(outPalette, 0, 256 * sizeof(uint32_t));
      // This bit separates the destinations 0x408 and 0x608 from 0x008 and 0x208.
      if (destFormat & 0x400)
        return ToCmykPalette(destBuffer, destPitch, width, height, source, srcLeft, srcTop, outPalette, path);
      // The transform itself is passed on for the RGB copy made from CMYK pixels, and as null when
      // the path is inactive, so both ways of converting agree.
      return ToRgbPalette(destBuffer, destPitch, width, height, source, srcLeft, srcTop, outPalette, path,
                          path.Active() ? transform : nullptr);
    }
    case ZR_DIB_RGB:
    case ZR_DIB_RGBA:
    case ZR_DIB_RGB32:
    case ZR_DIB_ARGB:
      // Alpha is not written for any of these formats; the caller has to fill it in, within the
      // pixels or in the separate mask.
      return ToRgb(destFormat, destBuffer, destPitch, width, height, source, srcLeft, srcTop, path);
    case ZR_DIB_CMYK:
    case ZR_DIB_CMYKA:
      return ToCmyk(destBuffer, destPitch, width, height, source, srcLeft, srcTop, path);
    default:
      return false;
  }
}
