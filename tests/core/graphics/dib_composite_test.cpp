// BlendBitmap and BlendMask end to end: every destination pixel of small
// bitmaps is checked against a per-pixel model of the whole operation
// (clipping, clip masks at offsets, 1-bit sources at odd bit positions,
// alpha-mask rows), in which each pixel is composited alone by the row rule
// of its format pair; the refusals; and the SIMD type choice.
#include <gtest/gtest.h>

#include <memory>

#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_clipregion.h"
#include "core/graphics/zr_composite_simd.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_rows.h"
#include "core/simd/zr_simd_cpu.h"
#include "row_model.h"

namespace {

using namespace zr_rowtest;

std::unique_ptr<CZR_DIBitmap> RandomBitmap(int w, int h, uint32_t format, Rng& rng,
                                           bool palette = true) {
  auto bmp = std::make_unique<CZR_DIBitmap>();
  // A non-fatal check is used because the ASSERT macros can only stand in functions that return
  // void.
  EXPECT_TRUE(bmp->Create(w, h, format));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < bmp->GetPitch(); ++x) bmp->ScanlineAt(y)[x] = rng.Byte();
  if (CZR_DIBitmap* a = bmp->AlphaMaskBitmap())
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->ScanlineAt(y)[x] = rng.Byte();
  // With palette false, a palette format keeps no palette of its own, and ColourPalette supplies
  // the default colours that the rows are expected to use. The entries are drawn after the pixels
  // and the mask, so the flag also shifts what later calls get from the same generator.
  if (palette && (format == 0x001 || format == 0x008 || format == 0x208)) {
    int n = (format & 0xFF) == 1 ? 2 : 256;
    std::vector<uint32_t> entries(n);
    for (auto& e : entries) e = rng.Next();
    bmp->AssignPalette(entries.data(), n);
  }
  return bmp;
}

// One pixel of a bitmap, as bytes, with its alpha-mask byte.
struct Pixel {
  // For 1-bit bitmaps only b[0] is used, and it holds the pixel as the top bit of a byte. The
  // alpha field is filled from a separate mask only; the alpha of 0x220 stays in b[3].
  uint8_t b[4] = {0, 0, 0, 0};
  uint8_t alpha = 0;
};

Pixel ReadPixel(const CZR_DIBitmap& bmp, int x, int y) {
  Pixel p;
  const int bpp = bmp.GetBPP();
  const uint8_t* row = bmp.ScanlineAt(y);
  if (bpp == 1) {
    // The bit is moved to the top position so that the row functions can read it as a one-pixel
    // row at bit offset 0, whatever x was. For x = 10 it comes from row[1], shifted right by 5.
    p.b[0] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0x80 : 0;
  } else {
    for (int k = 0; k < bpp / 8; ++k) p.b[k] = row[x * (bpp / 8) + k];
  }
  if (bmp.AlphaMaskBitmap()) p.alpha = bmp.AlphaMaskBitmap()->ScanlineAt(y)[x];
  return p;
}

// Colour palette of a palette source as the rows see it (no transform).
std::vector<uint32_t> ColourPalette(const CZR_DIBitmap& src) {
  int n = src.GetBPP() == 1 ? 2 : 256;
  std::vector<uint32_t> pal(n);
  for (int i = 0; i < n; ++i) {
    // Without a palette, a 1-bit source means opaque black and white, and an 8-bit one a grey ramp
    // whose top byte is 0: index 0x40 becomes 0x00404040.
    if (src.GetPalette())
      pal[i] = src.GetPalette()[i];
    else
      pal[i] = n == 2 ? (i ? 0xFFFFFFFFu : 0xFF000000u) : uint32_t(i) * 0x010101u;
  }
  return pal;
}

// Model of BlendBitmap at one destination pixel: the pixel is composited
// alone (width 1) by the row rule of the format pair.
void ModelBitmapPixel(Pixel& d, uint32_t df, const Pixel& s, const CZR_DIBitmap& src, int blend,
                      const uint8_t* clip) {
  // The destination pixel d goes in with its old value and comes out composited. Formats are told
  // apart by bits: 0x200 for alpha, 0x400 for CMYK, and the low byte for the depth.
  const uint32_t sf = src.GetFormat();
  const bool sAlpha = sf & 0x200, dAlpha = df & 0x200;
  const int sBytes = src.GetBPP() / 8, dBytes = (df & 0xFF) / 8;
  // A separate alpha pointer exists only for formats with an alpha mask. For 0x220 it stays null,
  // which is also how the rows that take no byte count can tell 4-byte ARGB from 3-byte colour
  // with a mask.
  uint8_t* dA = (dAlpha && df != 0x220) ? &d.alpha : nullptr;
  const uint8_t* sA = (sAlpha && sf != 0x220) ? &s.alpha : nullptr;
  // Mask destinations come first because their low byte is 8 too and would otherwise be taken for
  // grey. Within the branch, 0x220 has to be tested before sAlpha: it also carries the alpha bit,
  // but its sA is null.
  if (df == 0x108) {
    if (src.GetBPP() <= 8)
      ZR_RowClipOnMask(d.b, s.b, 1, clip);
    else if (sf == 0x220)
      ZR_RowArgbOnMask(d.b, s.b, 1, clip);
    else if (sAlpha)
      ZR_RowByteAlphaOnMask(d.b, sA, 1, clip);
    else
      ZR_RowClipOnMask(d.b, s.b, 1, clip);
    return;
  }
  if (src.GetBPP() <= 8) {
    std::vector<uint32_t> pal = ColourPalette(src);
    // ReadPixel gives a set 1-bit pixel as 0x80, which would lie far outside a two-entry palette,
    // so it is turned back into index 1. The 8-bit rows can then serve both depths.
    int idx = src.GetBPP() == 1 ? (s.b[0] ? 1 : 0) : s.b[0];
    uint8_t one = uint8_t(idx);
    if (dBytes == 1) {
      // On a grey destination the palette is reduced to luminance before compositing, so the row
      // looks up a grey value by index and never sees the colours.
      std::vector<uint8_t> grey(pal.size());
      for (size_t i = 0; i < pal.size(); ++i)
        grey[i] = uint8_t(ZR_Luminance((pal[i] >> 16) & 255, (pal[i] >> 8) & 255, pal[i] & 255));
      if (dA)
        ZR_Row8bppOnGraya(d.b, &one, grey.data(), 1, blend, clip, dA, sA);
      else
        ZR_Row8bppOnGray(d.b, &one, grey.data(), 1, blend, clip, sA);
    } else if (df == 0x218) {
      ZR_Row8bppOnRgba(d.b, &one, 1, pal.data(), clip, dA, sA);
    } else if (df == 0x220) {
      ZR_Row8bppOnArgb(d.b, &one, 1, pal.data(), clip, sA);
    } else {
      // This row and the two before it take no blend mode, so a palette source on a colour
      // destination is expected to give the same result for each blend value. Here dBytes is 3 or
      // 4, for 0x018 and 0x020.
      ZR_Row8bppOnRgb(d.b, &one, pal.data(), 1, dBytes, clip, sA);
    }
    return;
  }
  // Only CMYK destinations may reach this branch with a CMYK source. Masks have returned above,
  // and the calling test skips the pairs that would need a colour conversion.
  if (sf & 0x400) {  // CMYK onto CMYK
    if (sAlpha && dAlpha)
      ZR_RowCmykaOnCmyka(d.b, s.b, 1, blend, clip, dA, sA);
    else if (sAlpha)
      ZR_RowCmykaOnCmykBlend(d.b, s.b, 1, blend, clip, sA);
    else if (dAlpha)
      ZR_RowCmykOnCmykaBlendClip(d.b, s.b, 1, blend, clip, dA);
    else
      ZR_RowCmykOnCmykBlendClip(d.b, s.b, 1, blend, clip);
    return;
  }
  // Sources without alpha pass sBytes because they may have 3 or 4 bytes per pixel; for those with
  // alpha, sA being null or not settles the layout.
  if (dBytes == 1) {
    if (sAlpha && dAlpha)
      ZR_RowArgbOnGraya(d.b, s.b, 1, blend, clip, sA, dA, nullptr);
    else if (sAlpha)
      ZR_RowArgbOnGray(d.b, s.b, 1, blend, clip, sA, nullptr);
    else if (dAlpha)
      ZR_RowRgbOnGraya(d.b, s.b, sBytes, 1, blend, clip, dA, nullptr);
    else
      ZR_RowRgbOnGray(d.b, s.b, sBytes, 1, blend, clip, nullptr);
    return;
  }
  // Where a row is given no clip, the literal supplies a single coverage byte of 0xFF, which is
  // enough because the width is 1. The plain copy is expected only with blend 0, no clip and equal
  // depths; any other opaque pair goes through the blending row, even with blend 0.
  if (sAlpha && dAlpha)
    ZR_RowArgbOnArgb(d.b, s.b, 1, blend, clip, dA, sA);
  else if (sAlpha)
    ZR_RowArgbOnRgbBlend(d.b, s.b, 1, blend, dBytes, clip, sA);
  else if (dAlpha)
    ZR_RowRgbOnArgbBlendClip(d.b, s.b, 1, blend, sBytes, clip ? clip : (const uint8_t*)"\xff", dA);
  else if (blend == 0 && !clip && sBytes == dBytes)
    ZR_RowRgbOnRgb(d.b, s.b, 1, dBytes, sBytes);  // plain copy keeps byte 4 of the source
  else
    ZR_RowRgbOnRgbBlendClip(d.b, s.b, 1, blend, dBytes, sBytes, clip ? clip : (const uint8_t*)"\xff");
}

void ModelMaskPixel(Pixel& d, uint32_t df, const Pixel& m, bool oneBit, uint32_t colour,
                    int blend, const uint8_t* clip) {
  // The colour is laid out as alpha, red, green, blue from the top byte down: 0x80C0FF01 gives a =
  // 128, r = 192, g = 255, b = 1. Grey destinations use the luminance of the three instead.
  int a = colour >> 24, r = (colour >> 16) & 255, g = (colour >> 8) & 255, b = colour & 255;
  uint8_t* dA = (df & 0x200) && df != 0x220 ? &d.alpha : nullptr;
  int grey = ZR_Luminance(r, g, b);
  // The 0 passed to the bit rows is the bit offset, which fits because ReadPixel puts the pixel in
  // the top bit. In both chains 0x108 is tested first, then grey with a mask, then plain grey,
  // since all three have a low byte of 8. The grey and mask rows take no blend mode.
  if (oneBit) {
    if (df == 0x108) ZR_RowBitMaskOnMask(d.b, m.b, a, 0, 1, clip);
    else if ((df & 0xFF) == 8 && dA) ZR_RowBitMaskOnGraya(d.b, m.b, a, grey, 0, 1, clip, dA);
    else if ((df & 0xFF) == 8) ZR_RowBitMaskOnGray(d.b, m.b, a, grey, 0, 1, clip);
    else if (df == 0x220) ZR_RowBitMaskOnArgb(d.b, m.b, a, r, g, b, 0, 1, blend, clip);
    else if (df == 0x218) ZR_RowBitMaskOnRgba(d.b, m.b, a, r, g, b, 0, 1, blend, clip, dA);
    else ZR_RowBitMaskOnRgb(d.b, m.b, a, r, g, b, 0, 1, blend, (df & 0xFF) / 8, clip);
    return;
  }
  if (df == 0x108) ZR_RowByteMaskOnMask(d.b, m.b, a, 1, clip);
  else if ((df & 0xFF) == 8 && dA) ZR_RowByteMaskOnGraya(d.b, m.b, a, grey, 1, clip, dA);
  else if ((df & 0xFF) == 8) ZR_RowByteMaskOnGray(d.b, m.b, a, grey, 1, clip);
  else if (df == 0x220) ZR_RowByteMaskOnArgb(d.b, m.b, a, r, g, b, 1, blend, clip);
  else if (df == 0x218) ZR_RowByteMaskOnRgba(d.b, m.b, a, r, g, b, 1, blend, clip, dA);
  else ZR_RowByteMaskOnRgb(d.b, m.b, a, r, g, b, 1, blend, (df & 0xFF) / 8, clip);
}

// These are the values as requested, before clipping. They may start at negative positions or
// reach past either bitmap, and CheckOperation works out for itself which pixels are covered.
struct Geometry {
  int destLeft, destTop, width, height, srcLeft, srcTop;
};

// A clip region: none, a box only, or a box with a mask at an offset.
struct Clip {
  // The region owns the mask. The mask pointer below only borrows it, so it is valid for as long
  // as the region lives and keeps that mask. The box is in destination coordinates.
  std::unique_ptr<CZR_ClipRegion> region;
  const CZR_DIBitmap* mask = nullptr;
  ZR_IntRect box;
};

Clip MakeClip(int kind, Rng& rng) {
  Clip c;
  if (kind == 0) return c;
  c.region = std::make_unique<CZR_ClipRegion>();
  // Values in braces are evaluated from left to right, so the four draws happen in a fixed order
  // and a seed gives the same box on each compiler. As plain function arguments, their order would
  // be unspecified.
  c.box = {1 + rng.Below(3), 1 + rng.Below(3), 9 + rng.Below(8), 8 + rng.Below(6)};
  if (kind == 1) {
    c.region->SetBox(c.box);
  } else {
    auto* m = new CZR_CountedMask;
    // The mask has the size of the box, so its pixel (0, 0) belongs to the box corner and not to
    // the destination's origin. CheckOperation relies on this when it looks up coverage.
    m->Create(c.box.right - c.box.left, c.box.bottom - c.box.top, 0x108);
    for (int y = 0; y < m->GetHeight(); ++y)
      for (int x = 0; x < m->GetWidth(); ++x) m->ScanlineAt(y)[x] = rng.Byte();
    c.region->SetBoxAndMask(c.box, m);
    c.mask = m;
  }
  return c;
}

// Runs one operation and compares every destination pixel with the model.
template <typename Op, typename PixelModel>
void CheckOperation(CZR_DIBitmap& dest, const CZR_DIBitmap& src, const Geometry& g,
                    const Clip& clip, Op op, PixelModel model, const std::string& what) {
  // The model needs the destination as it was before the operation, so a copy is taken first. This
  // is why the operation arrives as a callable: it has to run between the snapshot and the
  // comparison.
  auto before = std::make_unique<CZR_DIBitmap>();
  before->Create(dest.GetWidth(), dest.GetHeight(), dest.GetFormat());
  for (int y = 0; y < dest.GetHeight(); ++y) {
    memcpy(before->ScanlineAt(y), dest.ScanlineAt(y), dest.GetPitch());
    if (dest.AlphaMaskBitmap())
      memcpy(before->AlphaMaskBitmap()->ScanlineAt(y), dest.AlphaMaskBitmap()->ScanlineAt(y),
             dest.GetWidth());
  }
  // A rectangle that is clipped away entirely must also report 1, since 0 is kept for refusals.
  ASSERT_EQ(op(), 1) << what;
  const int dBytes = std::max(1, dest.GetBPP() / 8);
  for (int y = 0; y < dest.GetHeight(); ++y)
    for (int x = 0; x < dest.GetWidth(); ++x) {
      // Each expected pixel starts as the old one, and the model changes it only if it is covered.
      // Pixels outside the rectangle are thereby checked for not having been touched.
      Pixel want = ReadPixel(*before, x, y);
      // Clipping on the left or top also skips source pixels: with destLeft -2 and srcLeft 3,
      // destination column 0 takes source column 5, and columns 3 and 4 are dropped.
      int sx = x - g.destLeft + g.srcLeft, sy = y - g.destTop + g.srcTop;
      bool inside = x >= g.destLeft && x < g.destLeft + g.width && y >= g.destTop &&
                    y < g.destTop + g.height && sx >= 0 && sy >= 0 && sx < src.GetWidth() &&
                    sy < src.GetHeight();
      if (clip.region)
        inside = inside && x >= clip.box.left && x < clip.box.right && y >= clip.box.top &&
                 y < clip.box.bottom;
      if (inside) {
        const uint8_t* c = nullptr;
        // Coverage is looked up relative to the box corner: with box.left 3, destination column 5
        // uses mask column 2. The rectangle's own position plays no part.
        if (clip.mask) c = clip.mask->ScanlineAt(y - clip.box.top) + (x - clip.box.left);
        model(want, ReadPixel(src, sx, sy), c);
      }
      Pixel got = ReadPixel(dest, x, y);
      for (int k = 0; k < dBytes; ++k)
        ASSERT_EQ(got.b[k], want.b[k]) << what << " at " << x << "," << y << " byte " << k;
      // For formats without a separate mask both values are 0, so the check passes without a
      // special case.
      ASSERT_EQ(got.alpha, want.alpha) << what << " alpha at " << x << "," << y;
    }
}

TEST(BlendBitmap, EveryRoutedPairMatchesTheModel) {
  const uint32_t sources[] = {0x018, 0x020, 0x218, 0x220, 0x001, 0x008, 0x420, 0x620};
  const uint32_t dests[] = {0x108, 0x008, 0x208, 0x018, 0x020, 0x218, 0x220, 0x420, 0x620};
  const int blends[] = {0, 1, 9, 21, 24};
  Rng rng(21);
  for (uint32_t sf : sources)
    for (uint32_t df : dests) {
      // Six sources that are not CMYK meet seven such destinations, and the two CMYK sources meet
      // 0x108, 0x420 and 0x620, which makes 48 pairs. With five blends, three clips and a second
      // palette run for 0x001 and 0x008, that comes to 930 operations.
      bool cmykS = sf & 0x400, cmykD = df & 0x400;
      if (cmykD && !cmykS) continue;  // refused without a colour transform
      if (cmykS && !cmykD && df != 0x108) continue;  // needs the CMYK conversion
      for (int blend : blends)
        for (int clipKind = 0; clipKind < 3; ++clipKind)
          for (int withPalette = 0; withPalette < ((sf & 0xFF) <= 8 ? 2 : 1); ++withPalette) {
            auto dest = RandomBitmap(17, 13, df, rng);
            auto src = RandomBitmap(19, 11, sf, rng, withPalette != 0);
            Geometry g{-2 + rng.Below(6), -1 + rng.Below(4), 8 + rng.Below(12), 6 + rng.Below(8),
                       rng.Below(7), rng.Below(3)};
            Clip clip = MakeClip(clipKind, rng);
            Geometry clipped = g;
            auto op = [&] {
              return dest->BlendBitmap(g.destLeft, g.destTop, g.width, g.height, src.get(),
                                       g.srcLeft, g.srcTop, blend, clip.region.get(), 0, nullptr);
            };
            auto model = [&](Pixel& d, const Pixel& s, const uint8_t* c) {
              ModelBitmapPixel(d, df, s, *src, blend, c);
            };
            CheckOperation(*dest, *src, clipped, clip, op, model,
                           "src " + std::to_string(sf) + " dest " + std::to_string(df) +
                               " blend " + std::to_string(blend) + " clip " +
                               std::to_string(clipKind));
            // A fatal assertion inside CheckOperation only leaves that function, so the loops have
            // to stop here, or each later combination would still run and report.
            if (HasFatalFailure()) return;
          }
    }
}

TEST(BlendMask, EveryRoutedPairMatchesTheModel) {
  // CMYK destinations are missing because BlendMask refuses an RGB colour on them, as the refusal
  // test checks. The two colours in the loop are one opaque and one with alpha 128.
  const uint32_t dests[] = {0x108, 0x008, 0x208, 0x018, 0x020, 0x218, 0x220};
  const int blends[] = {0, 2, 22};
  Rng rng(22);
  for (uint32_t mf : {0x101u, 0x108u})
    for (uint32_t df : dests)
      for (int blend : blends)
        for (int clipKind = 0; clipKind < 3; ++clipKind)
          for (uint32_t colour : {0xFF102030u, 0x80C0FF01u}) {
            auto dest = RandomBitmap(17, 13, df, rng);
            auto mask = RandomBitmap(23, 11, mf, rng);
            // The source offset starts from 1, so that 1-bit masks are also read from positions
            // inside a byte. The draws are in braces to keep their order fixed.
            Geometry g{-1 + rng.Below(5), rng.Below(3), 9 + rng.Below(10), 5 + rng.Below(8),
                       1 + rng.Below(9), rng.Below(3)};
            Clip clip = MakeClip(clipKind, rng);
            auto op = [&] {
              return dest->BlendMask(g.destLeft, g.destTop, g.width, g.height, mask.get(), colour,
                                     g.srcLeft, g.srcTop, blend, clip.region.get(), 0, 0,
                                     nullptr);
            };
            auto model = [&](Pixel& d, const Pixel& m, const uint8_t* c) {
              ModelMaskPixel(d, df, m, mf == 0x101, colour, blend, c);
            };
            CheckOperation(*dest, *mask, g, clip, op, model,
                           "mask " + std::to_string(mf) + " dest " + std::to_string(df) +
                               " blend " + std::to_string(blend) + " clip " +
                               std::to_string(clipKind));
            if (HasFatalFailure()) return;
          }
}

TEST(BlendBitmap, WideRowsEqualNarrowOnesWhateverTheProcessorLevel) {
  // 700 pixels: wide enough for a SIMD compositor; the result must equal the
  // plain rows whether or not the factory returns one.
  Rng rng(23);
  // The model is the same in both rounds, so whichever code path the cap selects has to give
  // identical bytes for the 700 pixels of each row.
  for (int cap : {-1, 0}) {
    ZRHAL_SetCpuLevelCap(cap);
    auto dest = RandomBitmap(700, 3, 0x220, rng), src = RandomBitmap(700, 3, 0x220, rng);
    Clip none;
    Geometry g{0, 0, 700, 3, 0, 0};
    CheckOperation(*dest, *src, g, none,
                   [&] { return dest->BlendBitmap(0, 0, 700, 3, src.get(), 0, 0, 1, nullptr, 0, nullptr); },
                   [&](Pixel& d, const Pixel& s, const uint8_t* c) { ModelBitmapPixel(d, 0x220, s, *src, 1, c); },
                   "wide");
  }
  // The cap outlasts this test, so it is put back to -1 for those that follow. This line is
  // reached even after a mismatch, because a fatal failure in CheckOperation does not leave this
  // function.
  ZRHAL_SetCpuLevelCap(-1);
}

TEST(BlendOperations, Refusals) {
  Rng rng(24);
  auto argb = RandomBitmap(8, 8, 0x220, rng);
  auto mask8 = RandomBitmap(8, 8, 0x108, rng), mask1 = RandomBitmap(8, 8, 0x101, rng);
  auto bits = RandomBitmap(8, 8, 0x001, rng);
  auto rgb = RandomBitmap(8, 8, 0x018, rng), cmyk = RandomBitmap(8, 8, 0x420, rng);
  // This bitmap is never created, so it has no pixels to draw on.
  CZR_DIBitmap empty;
  // BlendBitmap takes no mask as its source and BlendMask takes nothing but a mask; a 1-bit
  // destination is refused as well. A result of 0 means refused.
  EXPECT_EQ(argb->BlendBitmap(0, 0, 8, 8, mask8.get(), 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(argb->BlendBitmap(0, 0, 8, 8, mask1.get(), 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(argb->BlendMask(0, 0, 8, 8, rgb.get(), 0xFF000000, 0, 0, 0, nullptr, 0, 0, nullptr), 0);
  EXPECT_EQ(bits->BlendBitmap(0, 0, 8, 8, rgb.get(), 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(empty.BlendBitmap(0, 0, 8, 8, rgb.get(), 0, 0, 0, nullptr, 0, nullptr), 0);
  // RGB onto CMYK without a transform; an RGB mask colour onto CMYK.
  EXPECT_EQ(cmyk->BlendBitmap(0, 0, 8, 8, rgb.get(), 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(cmyk->BlendMask(0, 0, 8, 8, mask8.get(), 0xFF000000, 0, 0, 0, nullptr, 0, 0, nullptr), 0);
  // R,G,B byte order onto mask and grey destinations.
  auto grey = RandomBitmap(8, 8, 0x008, rng);
  EXPECT_EQ(grey->BlendBitmap(0, 0, 8, 8, rgb.get(), 0, 0, 0, nullptr, 1, nullptr), 0);
  EXPECT_EQ(mask8->BlendMask(0, 0, 8, 8, mask1.get(), 0xFF000000, 0, 0, 0, nullptr, 1, 0, nullptr), 0);
  // Nothing to draw: outside the bitmap, or a colour of alpha 0; both succeed unchanged.
  auto copy = RandomBitmap(8, 8, 0x220, rng);
  // The random content is replaced by that of argb, 8 pixels of 4 bytes per row. It is taken after
  // the refusals, so the final comparison covers only the three calls on argb below that return 1.
  for (int y = 0; y < 8; ++y) memcpy(copy->ScanlineAt(y), argb->ScanlineAt(y), 32);
  EXPECT_EQ(argb->BlendBitmap(20, 20, 8, 8, rgb.get(), 0, 0, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(argb->BlendMask(0, 0, 8, 8, mask8.get(), 0x00FFFFFF, 0, 0, 0, nullptr, 0, 0, nullptr), 1);
  // A CMYK alpha flag: the colour's top byte is ignored, the flag's low byte is the alpha.
  EXPECT_EQ(argb->BlendMask(0, 0, 8, 8, mask8.get(), 0xFF000000, 0, 0, 0, nullptr, 0, 0x100, nullptr), 1);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(memcmp(copy->ScanlineAt(y), argb->ScanlineAt(y), 32), 0);
}

TEST(SimdChoice, BitmapTypeTable) {
  struct Row {
    // The fields up to blend are inputs, given to the chooser in this order; the last two are the
    // expected answers. srcMask and destMask are set just for formats with a separate alpha mask,
    // so 0x218 has one and 0x220 has none. The expected byte count is not simply the source depth:
    // 0x218 gives 3 with index 0 but 4 with index 64, and 1-bit sources give 0.
    int index;
    uint32_t src, dest;
    bool rgbOrder, srcMask, destMask, clip;
    int blend, wantType, wantBs;
  } rows[] = {
      {0, 0x220, 0x220, false, false, false, false, 1, 1, 4},
      {4, 0x220, 0x220, false, false, false, false, 0, -2, 4},   // normal, no clip: plain rows
      {4, 0x220, 0x220, false, false, false, false, 4, -2, 4},
      {0, 0x220, 0x220, false, false, false, true, 6, 1, 4},
      {0, 0x218, 0x220, false, true, false, false, 1, 1, 3},
      {1, 0x018, 0x220, false, false, false, false, 1, 6, 3},
      {9, 0x020, 0x220, false, false, false, true, 1, 7, 4},
      {6, 0x218, 0x018, false, true, false, true, 0, 9, 3},
      {6, 0x220, 0x018, false, false, false, true, 0, -2, 4},
      {14, 0x218, 0x018, false, true, false, true, 0, 9, 3},
      {64, 0x220, 0x218, false, false, true, false, 1, 15, 4},
      {64, 0x218, 0x220, false, true, false, false, 1, 1, 4},
      {68, 0x220, 0x220, false, false, false, false, 0, -2, 4},
      {66, 0x218, 0x018, false, true, false, false, 1, 11, 3},
      {66, 0x220, 0x018, false, false, false, false, 1, 16, 4},
      {70, 0x220, 0x018, false, false, false, true, 0, -2, 4},
      {78, 0x218, 0x018, false, true, false, true, 0, 9, 3},
      {65, 0x020, 0x220, false, false, false, false, 1, 6, 3},
      {79, 0x020, 0x020, false, false, false, true, 0, 14, 3},
      {5, 0x018, 0x220, false, false, false, false, 0, -1, 3},
      {0, 0x220, 0x220, true, false, false, false, 0, 18, 4},
      {13, 0x018, 0x220, true, false, false, true, 0, 25, 3},
      {0, 0x220, 0x108, false, false, false, false, 0, 3, 4},
      {0, 0x218, 0x108, false, true, false, false, 0, 4, 3},
      {0, 0x018, 0x108, false, false, false, false, 0, 5, 3},
      {0, 0x220, 0x208, false, false, true, false, 0, 27, 4},
      {0, 0x220, 0x008, false, false, false, false, 0, 28, 4},
      {0, 0x018, 0x208, false, false, true, false, 0, 29, 3},
      {0, 0x018, 0x008, false, false, false, false, 0, 30, 3},
      {16, 0x620, 0x220, false, true, false, false, 1, 1, 3},
      {17, 0x420, 0x220, false, false, false, false, 1, 6, 3},
      {25, 0x420, 0x220, false, false, false, true, 1, 7, 3},
      {29, 0x420, 0x220, false, false, false, true, 0, 10, 3},
      {21, 0x420, 0x220, false, false, false, false, 0, -1, 3},
      {27, 0x420, 0x018, false, false, false, true, 1, 13, 3},
      {19, 0x420, 0x018, false, false, false, false, 1, 12, 3},
      {23, 0x420, 0x018, false, false, false, false, 0, -1, 3},
      {48, 0x620, 0x620, false, true, true, false, 0, -1, 3},
      {0, 0x620, 0x108, false, true, false, false, 0, 2, 4},
      {0, 0x620, 0x208, false, true, true, false, 0, 31, 4},
      {0, 0x420, 0x208, false, false, true, false, 0, 32, 4},
      {3, 0x008, 0x220, false, false, false, false, 0, 58, 1},
      {0, 0x008, 0x018, false, false, false, false, 0, 61, 1},
      {2, 0x008, 0x218, false, false, true, false, 0, 60, 1},
      {11, 0x001, 0x220, false, false, false, false, 0, 51, 0},
      {8, 0x001, 0x020, false, false, false, false, 0, 54, 0},
      {10, 0x001, 0x218, false, false, true, false, 0, 53, 0},
      {4, 0x008, 0x420, false, false, false, false, 0, -1, 1},
      {9, 0x001, 0x220, true, false, false, false, 0, 52, 0},
      {8, 0x001, 0x018, true, false, false, false, 0, 55, 0},
      {1, 0x008, 0x220, true, false, false, false, 0, 59, 1},
      {0, 0x008, 0x018, true, false, false, false, 0, 62, 1},
      {0, 0x001, 0x208, false, false, true, false, 0, 49, 0},
      {0, 0x001, 0x008, false, false, false, false, 0, 50, 0},
      {0, 0x008, 0x208, false, false, true, false, 0, 56, 1},
      {0, 0x008, 0x008, false, false, false, false, 0, 57, 1},
      {0, 0x408, 0x108, false, false, false, false, 0, 2, 1},
      {0, 0x008, 0x108, false, false, false, false, 0, 5, 1},
  };
  for (const Row& r : rows) {
    ZR_SimdChoice c = ZR_ChooseBitmapSimdType(
        {r.index, r.src, r.dest, r.rgbOrder, r.srcMask, r.destMask, r.clip, r.blend});
    EXPECT_EQ(c.type, r.wantType) << "index " << r.index << " src " << r.src << " dest " << r.dest;
    EXPECT_EQ(c.srcBytesPerPixel, r.wantBs) << "index " << r.index << " src " << r.src;
  }
  // These read the table directly: entry 143 lies just before the run that starts at 144, and
  // entry 272 + 11 = 283 holds 51, the type expected above for index 11.
  EXPECT_EQ(ZR_SimdTypeTable[16 + 127], -1);
  EXPECT_EQ(ZR_SimdTypeTable[144 + 95], 14);
  EXPECT_EQ(ZR_SimdTypeTable[272 + 11], 51);
}

// Rows that differ in one input show which inputs matter. For 0x108 on 0x220, either a clip or
// blend 3 gives 43, and neither gives -1. For 0x101 on 0x018 in R,G,B order, blend 1 gives 39 and
// blend 0 gives -1.
TEST(SimdChoice, MaskTypeTable) {
  struct Row {
    uint32_t mask, dest;
    bool rgbOrder, clip;
    int blend, want;
  } rows[] = {
      {0x101, 0x108, false, false, 0, 35}, {0x101, 0x208, false, false, 0, 33},
      {0x101, 0x008, false, true, 0, 34},  {0x101, 0x008, false, false, 0, -1},
      {0x101, 0x220, true, false, 0, 37},  {0x101, 0x018, true, false, 1, 39},
      {0x101, 0x018, true, false, 0, -1},  {0x101, 0x220, false, false, 0, 36},
      {0x101, 0x018, false, false, 0, 38}, {0x101, 0x020, false, false, 0, 38},
      {0x101, 0x218, false, false, 0, -1}, {0x101, 0x420, false, false, 0, -1},
      {0x108, 0x108, false, false, 0, 40}, {0x108, 0x208, false, false, 0, 41},
      {0x108, 0x008, false, false, 0, 42}, {0x108, 0x220, true, false, 0, 45},
      {0x108, 0x020, true, false, 0, 47},  {0x108, 0x220, false, false, 0, -1},
      {0x108, 0x220, false, true, 0, 43},  {0x108, 0x220, false, false, 3, 43},
      {0x108, 0x018, false, false, 0, 46}, {0x108, 0x218, false, false, 0, 44},
      {0x108, 0x620, false, false, 0, -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ZR_ChooseMaskSimdType(r.mask, r.dest, r.rgbOrder, r.clip, r.blend), r.want)
        << r.mask << " " << r.dest;
}

}  // namespace
