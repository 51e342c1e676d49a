/*
 * Checks conversions between bitmap formats through ZR_ConvertPixels, which fills a caller's
 * buffer, and through ConvertInPlace and CopyAsFormat. PixelAt and SetPixel work on stored bytes,
 * so expectations are in memory order: blue first for RGB, and C, M, Y, K for CMYK. Table feeds
 * one loop with the plain conversions, while separate tests cover palettes, quantising, alpha
 * masks, clips and refused sizes. CMYK to RGB expectations come from Codec_CmykToSrgb itself, so
 * they check the routing and not the colour formula. Conversions with a transform run against a
 * fake ICC module that counts its calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "bitmap_util.h"
#include "icc_fixture.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_dibconvert.h"
#include "core/graphics/zr_graphicsmodule.h"

namespace {

using zr_gfxtest::Bitmap;
using zr_gfxtest::Make;

// Pixel of a bitmap as the bytes it stores (1-bpp: 0 or 1).
std::vector<uint8_t> PixelAt(const CZR_DIBitmap* b, int x, int y) {
  const uint8_t* row = b->ScanlineAt(y);
  if (b->GetBPP() == 1) return {static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1)};
  int n = b->GetBPP() / 8;
  return std::vector<uint8_t>(row + x * n, row + x * n + n);
}

// Writes the bytes as given and touches neither alpha mask nor palette. There is no bounds check:
// x and y must lie inside the bitmap, and the vector must hold no more than one pixel, or the
// neighbour is overwritten.
void SetPixel(CZR_DIBitmap* b, int x, int y, std::vector<uint8_t> bytes) {
  uint8_t* row = b->ScanlineAt(y);
  if (b->GetBPP() == 1) {
    if (bytes[0])
      row[x / 8] |= 0x80 >> (x % 8);
    else
      row[x / 8] &= ~(0x80 >> (x % 8));
    return;
  }
  memcpy(row + x * (b->GetBPP() / 8), bytes.data(), bytes.size());
}

// Takes R, G, B, the reverse of the stored order. The weights add up to 100, so the result fits a
// byte; the division truncates, so (30, 20, 10) gives 2190 / 100 = 21.
uint8_t GreyOf(int r, int g, int b) { return static_cast<uint8_t>((r * 30 + g * 59 + b * 11) / 100); }

// Returns blue first, as an RGB pixel is stored, so callers that need red use index 2.
std::vector<uint8_t> SrgbOfCmyk(int c, int m, int y, int k) {
  uint8_t r, g, b;
  Codec_CmykToSrgb(c, m, y, k, r, g, b);
  return {b, g, r};
}

// One row of the conversion table: a 2x1 source whose pixels are given as
// stored bytes, the destination format, the expected destination bytes of
// both pixels (only the colour bytes for 32-bpp RGB destinations).
struct Row {
  const char* name;
  uint32_t srcFormat;
  std::vector<uint32_t> palette;  // empty: none
  std::vector<std::vector<uint8_t>> src;
  uint32_t destFormat;
  std::vector<std::vector<uint8_t>> want;  // empty: the conversion fails
};

// Conversion cases that run without an ICC transform. Grey becomes CMYK as black ink only, K = 255
// - grey, so 200 gives 55; RGB pixels and RGB palettes are refused a CMYK destination, which an
// empty want list marks.
std::vector<Row> Table() {
  const uint32_t rgbPal2[] = {0xFF102030, 0xFFC0B0A0};
  // CMYK palette entries pack C in the top byte down to K in the lowest, so 0x10203040 matches the
  // four inks given to sC below; RGB entries are alpha, red, green, blue.
  const uint32_t cmykPal2[] = {0x00000000, 0x10203040};
  auto sC = SrgbOfCmyk(0x10, 0x20, 0x30, 0x40);
  // Grey from CMYK looks at K alone: both pixels of that row have K = 0x99 and must give this
  // grey, whatever their other inks.
  auto k99 = SrgbOfCmyk(0, 0, 0, 0x99);
  std::vector<Row> rows = {
      {"grey from 1bpp", 0x001, {}, {{1}, {0}}, 0x108, {{255}, {0}}},
      {"grey from 1bpp mask", 0x101, {}, {{1}, {0}}, 0x108, {{255}, {0}}},
      {"grey from 8bpp", 0x008, {}, {{7}, {200}}, 0x108, {{7}, {200}}},
      {"grey from 1bpp palette", 0x001, {rgbPal2[0], rgbPal2[1]}, {{0}, {1}}, 0x108,
       {{GreyOf(0x10, 0x20, 0x30)}, {GreyOf(0xC0, 0xB0, 0xA0)}}},
      {"grey from 1bpp CMYK palette", 0x401, {cmykPal2[0], cmykPal2[1]}, {{0}, {1}}, 0x108,
       {{255}, {GreyOf(sC[2], sC[1], sC[0])}}},
      {"grey from 8bpp palette", 0x008, {0xFF000000, 0xFF0000FF, 0xFF00FF00}, {{1}, {2}}, 0x108,
       {{GreyOf(0, 0, 255)}, {GreyOf(0, 255, 0)}}},
      {"grey from 24bpp", 0x018, {}, {{10, 20, 30}, {255, 0, 0}}, 0x108,
       {{GreyOf(30, 20, 10)}, {GreyOf(0, 0, 255)}}},
      {"grey from 32bpp", 0x020, {}, {{10, 20, 30, 9}, {0, 255, 0, 9}}, 0x108,
       {{GreyOf(30, 20, 10)}, {GreyOf(0, 255, 0)}}},
      {"grey from CMYK uses K only", 0x420, {}, {{0xFF, 0xFF, 0x00, 0x99}, {0, 0, 0, 0x99}}, 0x108,
       {{GreyOf(k99[2], k99[1], k99[0])}, {GreyOf(k99[2], k99[1], k99[0])}}},
      {"indexed from 8bpp palette", 0x008, {0xFF000000, 0xFF123456, 0xFFABCDEF}, {{2}, {1}}, 0x008, {{2}, {1}}},
      {"indexed from 1bpp palette", 0x001, {rgbPal2[0], rgbPal2[1]}, {{1}, {0}}, 0x208, {{1}, {0}}},
      {"indexed from 1bpp without palette fails", 0x001, {}, {{1}, {0}}, 0x008, {}},
      {"indexed from 8bpp without palette keeps bytes", 0x008, {}, {{9}, {250}}, 0x008, {{9}, {250}}},
      {"indexed from 24bpp", 0x018, {}, {{0, 0, 255}, {0, 255, 0}}, 0x008, {{0}, {0}}},  // checked below
      {"CMYK indexed from CMYK palette", 0x408, {0x00000000, 0x01020304}, {{1}, {0}}, 0x408, {{1}, {0}}},
      {"CMYK indexed from RGB palette fails", 0x008, {0xFF000000, 0xFFFFFFFF}, {{1}, {0}}, 0x408, {}},
      {"CMYK indexed from 24bpp fails", 0x018, {}, {{1, 2, 3}, {4, 5, 6}}, 0x608, {}},
      {"CMYK indexed from grey keeps bytes", 0x008, {}, {{9}, {250}}, 0x408, {{9}, {250}}},
      {"RGB from 1bpp", 0x001, {}, {{1}, {0}}, 0x018, {{255, 255, 255}, {0, 0, 0}}},
      {"RGB from 8bpp", 0x008, {}, {{77}, {3}}, 0x218, {{77, 77, 77}, {3, 3, 3}}},
      {"RGB from 1bpp palette", 0x001, {rgbPal2[0], rgbPal2[1]}, {{1}, {0}}, 0x020,
       {{0xA0, 0xB0, 0xC0}, {0x30, 0x20, 0x10}}},
      {"RGB from 1bpp CMYK palette", 0x401, {cmykPal2[0], cmykPal2[1]}, {{1}, {0}}, 0x018, {sC, {255, 255, 255}}},
      {"RGB from 8bpp palette", 0x008, {0xFF000000, 0xFF112233}, {{1}, {0}}, 0x220, {{0x33, 0x22, 0x11}, {0, 0, 0}}},
      {"RGB from 8bpp CMYK palette", 0x408, {0, 0x10203040}, {{1}, {0}}, 0x018, {sC, {255, 255, 255}}},
      {"RGB from 24bpp", 0x018, {}, {{1, 2, 3}, {4, 5, 6}}, 0x020, {{1, 2, 3}, {4, 5, 6}}},
      {"RGB from 32bpp", 0x020, {}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0x018, {{1, 2, 3}, {5, 6, 7}}},
      {"RGB from ARGB", 0x220, {}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0x218, {{1, 2, 3}, {5, 6, 7}}},
      {"RGB from CMYK", 0x420, {}, {{0x10, 0x20, 0x30, 0x40}, {0, 0, 0, 0}}, 0x018, {sC, {255, 255, 255}}},
      {"RGB32 from CMYK", 0x420, {}, {{0x10, 0x20, 0x30, 0x40}, {0, 0, 0, 0}}, 0x220, {sC, {255, 255, 255}}},
      {"CMYK from 1bpp", 0x001, {}, {{1}, {0}}, 0x420, {{0, 0, 0, 0}, {0, 0, 0, 255}}},
      {"CMYK from 8bpp", 0x008, {}, {{1}, {200}}, 0x620, {{0, 0, 0, 254}, {0, 0, 0, 55}}},
      {"CMYK from CMYK palette", 0x408, {0, 0x01020304}, {{1}, {0}}, 0x420, {{1, 2, 3, 4}, {0, 0, 0, 0}}},
      {"CMYK from RGB palette fails", 0x008, {0xFF000000, 0xFFFFFFFF}, {{1}, {0}}, 0x420, {}},
      {"CMYK from 24bpp fails", 0x018, {}, {{1, 2, 3}, {4, 5, 6}}, 0x420, {}},
      {"CMYK from 32bpp fails", 0x020, {}, {{1, 2, 3, 0}, {4, 5, 6, 0}}, 0x620, {}},
      {"CMYK from CMYK", 0x620, {}, {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0x420, {{1, 2, 3, 4}, {5, 6, 7, 8}}},
      {"mask destination from 1bpp mask via 0x108", 0x101, {}, {{0}, {1}}, 0x108, {{0}, {255}}},
  };
  return rows;
}

TEST(ConvertPixelsTest, EveryRowOfTheTable) {
  for (const Row& row : Table()) {
    SCOPED_TRACE(row.name);
    Bitmap src = Make(2, 1, row.srcFormat);
    if (!row.palette.empty()) {
      std::vector<uint32_t> pal(256, 0);
      std::copy(row.palette.begin(), row.palette.end(), pal.begin());
      src->AssignPalette(pal.data(), 256);
    }
    for (int x = 0; x < 2; ++x) SetPixel(src.get(), x, 0, row.src[x]);
    // The 0xEE fill marks bytes the converter leaves alone; it is how the unused fourth byte of
    // 32-bpp RGB results is checked.
    std::vector<uint8_t> dest(64, 0xEE);
    uint32_t* palette = nullptr;
    bool ok = ZR_ConvertPixels(row.destFormat, dest.data(), 32, 2, 1, src.get(), 0, 0, palette, nullptr);
    // A palette handed back belongs to the caller and is released through ZR_MemFree. The holder
    // is set up before the checks, so each way out of the loop body frees it; a null palette skips
    // the deleter.
    std::unique_ptr<uint32_t, void (*)(uint32_t*)> hold(palette, [](uint32_t* p) { ZR_MemFree(p, 0); });
    EXPECT_EQ(ok, !row.want.empty());
    // For the 24-bpp row only success counts here, since its indexes depend on how the quantiser
    // orders the colours.
    if (!ok || std::string(row.name) == "indexed from 24bpp") continue;
    int bytes = (row.destFormat & 0xFF) / 8;
    for (int x = 0; x < 2; ++x) {
      std::vector<uint8_t> got(dest.begin() + x * bytes, dest.begin() + x * bytes + row.want[x].size());
      EXPECT_EQ(got, row.want[x]) << "pixel " << x;
      if (bytes == 4 && row.want[x].size() == 3) {
        EXPECT_EQ(dest[x * 4 + 3], 0xEE);  // fourth byte untouched
      }
    }
  }
}

TEST(ConvertPixelsTest, PalettesOfIndexedResults) {
  // RGB palette through to 0x008: copied; CMYK palette: resolved to sRGB.
  Bitmap cmyk = Make(2, 1, 0x408);
  const uint32_t pal[2] = {0, 0x10203040};
  cmyk->AssignPalette(pal, 2);
  Bitmap out(cmyk->CopyAsFormat(0x008));
  ASSERT_TRUE(out);
  auto s = SrgbOfCmyk(0x10, 0x20, 0x30, 0x40);
  EXPECT_EQ(out->GetPalette()[0], 0xFFFFFFFFu);
  EXPECT_EQ(out->GetPalette()[1], 0xFF000000u | s[2] << 16 | s[1] << 8 | s[0]);

  // CMYK true colour to 0x008: through 0x018, then quantised.
  Bitmap deep = Make(3, 1, 0x420);
  SetPixel(deep.get(), 0, 0, {0x10, 0x20, 0x30, 0x40});
  // The third pixel stays zero, which is no ink and so white. The doubled colour is more frequent
  // and takes index 0; white takes index 1.
  SetPixel(deep.get(), 1, 0, {0x10, 0x20, 0x30, 0x40});
  Bitmap q(deep->CopyAsFormat(0x008));
  ASSERT_TRUE(q);
  // The quantiser keeps the top four bits of each channel, which is also why white appears as
  // 0xF0F0F0 below.
  EXPECT_EQ(q->GetPalette()[0], 0xFF000000u | (s[2] & 0xF0) << 16 | (s[1] & 0xF0) << 8 | (s[0] & 0xF0));
  EXPECT_EQ(q->GetPalette()[1], 0xFFF0F0F0u);  // the white pixel, once
  EXPECT_EQ(PixelAt(q.get(), 0, 0)[0], 0);
  EXPECT_EQ(PixelAt(q.get(), 2, 0)[0], 1);
}

// Quantisation through the converted copy: ten colours, most frequent first.
TEST(ConvertPixelsTest, QuantisedCopyOfTenColours) {
  Bitmap src = Make(55, 1, 0x018);
  int x = 0;
  // Colour i fills i + 1 pixels, 55 in all, so no two counts tie and the order by frequency is
  // fixed. Blue 0x0F + 0x10 * i is cut to 0x10 * i, which keeps the ten colours apart.
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k <= i; ++k) SetPixel(src.get(), x++, 0, {static_cast<uint8_t>(0x0F + 0x10 * i), 0x33, 0x5A});
  Bitmap q(src->CopyAsFormat(0x008));
  ASSERT_TRUE(q);
  const uint32_t* pal = q->GetPalette();
  for (int j = 0; j < 10; ++j) EXPECT_EQ(pal[j], 0xFF503000u | (0x10 * (9 - j))) << j;
  for (int j = 10; j < 256; ++j) EXPECT_EQ(pal[j], 0xFF000000u) << j;
  EXPECT_EQ(PixelAt(q.get(), 0, 0)[0], 9);
  EXPECT_EQ(PixelAt(q.get(), 54, 0)[0], 0);
}

TEST(ConvertPixelsTest, SourceOffsetAndRefusals) {
  Bitmap src = Make(4, 3, 0x018);
  SetPixel(src.get(), 3, 2, {1, 2, 3});
  uint8_t dest[16] = {};
  uint32_t* palette = nullptr;
  // The single pixel at (3, 2) is the bottom right corner of the 4 x 3 source, so the two
  // rectangles refused below overstep by exactly one: column 4, then row 3.
  ASSERT_TRUE(ZR_ConvertPixels(0x018, dest, 16, 1, 1, src.get(), 3, 2, palette, nullptr));
  EXPECT_EQ(dest[0], 1);
  EXPECT_EQ(dest[2], 3);
  // A rectangle outside the source is refused, not read.
  EXPECT_FALSE(ZR_ConvertPixels(0x018, dest, 16, 2, 1, src.get(), 3, 2, palette, nullptr));
  EXPECT_FALSE(ZR_ConvertPixels(0x018, dest, 16, 1, 1, src.get(), 0, 3, palette, nullptr));
  EXPECT_FALSE(ZR_ConvertPixels(0x999, dest, 16, 1, 1, src.get(), 0, 0, palette, nullptr));
}

TEST(ConvertInPlaceTest, AlphaHandling) {
  // 0x020 -> 0x220 keeps the pixels, alpha 255.
  Bitmap rgb32 = Make(2, 2, 0x020);
  SetPixel(rgb32.get(), 1, 1, {1, 2, 3, 0});
  ASSERT_TRUE(rgb32->ConvertInPlace(0x220));
  EXPECT_EQ(rgb32->GetFormat(), 0x220u);
  EXPECT_EQ(PixelAt(rgb32.get(), 1, 1), (std::vector<uint8_t>{1, 2, 3, 255}));

  // 0x218 -> 0x220 moves the mask into the alpha bytes and drops it.
  Bitmap rgba = Make(2, 1, 0x218);
  SetPixel(rgba.get(), 0, 0, {9, 8, 7});
  // Only the first mask pixel is set; the second must come out as 0xFF because a new 0x218 bitmap
  // starts with an opaque mask.
  rgba->AlphaMaskBitmap()->ScanlineAt(0)[0] = 0x40;
  ASSERT_TRUE(rgba->ConvertInPlace(0x220));
  EXPECT_EQ(rgba->AlphaMaskBitmap(), nullptr);
  EXPECT_EQ(PixelAt(rgba.get(), 0, 0), (std::vector<uint8_t>{9, 8, 7, 0x40}));
  EXPECT_EQ(PixelAt(rgba.get(), 1, 0)[3], 0xFF);

  // And back: the alpha bytes become a mask.
  ASSERT_TRUE(rgba->ConvertInPlace(0x218));
  ASSERT_NE(rgba->AlphaMaskBitmap(), nullptr);
  EXPECT_EQ(rgba->AlphaMaskBitmap()->ScanlineAt(0)[0], 0x40);
  EXPECT_EQ(PixelAt(rgba.get(), 0, 0), (std::vector<uint8_t>{9, 8, 7}));

  // 0x018 -> 0x218 gets an opaque mask.
  Bitmap rgb = Make(3, 1, 0x018);
  ASSERT_TRUE(rgb->ConvertInPlace(0x218));
  ASSERT_NE(rgb->AlphaMaskBitmap(), nullptr);
  EXPECT_EQ(rgb->AlphaMaskBitmap()->ScanlineAt(0)[2], 0xFF);

  // 0x008 without palette -> 0x108: the flag only.
  Bitmap grey = Make(2, 1, 0x008);
  uint8_t* before = grey->GetBuffer();
  ASSERT_TRUE(grey->ConvertInPlace(0x108));
  EXPECT_EQ(grey->GetFormat(), 0x108u);
  EXPECT_EQ(grey->GetBuffer(), before);

  // A failed conversion leaves the bitmap as it was.
  Bitmap keep = Make(2, 1, 0x018);
  SetPixel(keep.get(), 0, 0, {1, 2, 3});
  EXPECT_FALSE(keep->ConvertInPlace(0x420));
  EXPECT_EQ(keep->GetFormat(), 0x018u);
  EXPECT_EQ(PixelAt(keep.get(), 0, 0), (std::vector<uint8_t>{1, 2, 3}));
}

// The new buffer's size is checked like bitmap creation before anything is
// allocated or read (the bitmaps here lie over tiny external buffers).
TEST(ConvertInPlaceTest, NewBufferSizeIsChecked) {
  std::vector<uint8_t> tiny(64, 0);
  CZR_DIBitmap wide;
  // At 1 bpp the row takes 0x01000000 bytes. At 32 bpp it would need 2^27 * 32 = 2^32 bits, which
  // wraps to 0 in 32-bit arithmetic and could pass for a small size.
  ASSERT_TRUE(wide.Create(0x08000000, 1, 0x001, tiny.data(), 0x01000000));
  EXPECT_FALSE(wide.ConvertInPlace(0x020));  // width * 32 beyond 0x7FFFFFE0
  EXPECT_EQ(wide.GetFormat(), 0x001u);
  CZR_DIBitmap tall;
  // The height is 536871, and 4000 * 536871 = 2147484000 is just over 0x7FFFFFFF, while the width
  // alone would pass.
  ASSERT_TRUE(tall.Create(1000, 0x7FFFFFFF / 4000 + 1, 0x008, tiny.data(), 1000));
  EXPECT_FALSE(tall.ConvertInPlace(0x020));  // pitch 4000 * height beyond 31 bits
  EXPECT_EQ(tall.GetBuffer(), tiny.data());
}

TEST(CopyAsFormatTest, ClipAndAlpha) {
  Bitmap argb = Make(3, 2, 0x220);
  SetPixel(argb.get(), 2, 1, {10, 20, 30, 0x80});
  Bitmap rgba(argb->CopyAsFormat(0x218));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(PixelAt(rgba.get(), 2, 1), (std::vector<uint8_t>{10, 20, 30}));
  EXPECT_EQ(rgba->AlphaMaskBitmap()->ScanlineAt(1)[2], 0x80);
  // Back to ARGB through the channel copy.
  Bitmap back(rgba->CopyAsFormat(0x220));
  ASSERT_TRUE(back);
  EXPECT_EQ(PixelAt(back.get(), 2, 1), (std::vector<uint8_t>{10, 20, 30, 0x80}));
  // RGB to ARGB: opaque.
  Bitmap rgb = Make(2, 2, 0x018);
  Bitmap opaque(rgb->CopyAsFormat(0x220));
  ASSERT_TRUE(opaque);
  EXPECT_EQ(PixelAt(opaque.get(), 1, 1)[3], 0xFF);
  // With a clip: only the clipped part, converted.
  ZR_IntRect clip{1, 1, 3, 2};
  // The clip's right and bottom edges are exclusive, so {1, 1, 3, 2} yields 2 x 1 pixels and
  // source pixel (2, 1) lands at (1, 0).
  Bitmap part(argb->CopyAsFormat(0x018, &clip));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->GetWidth(), 2);
  EXPECT_EQ(part->GetHeight(), 1);
  EXPECT_EQ(PixelAt(part.get(), 1, 0), (std::vector<uint8_t>{10, 20, 30}));
  // CopyPixelsFrom of another format goes through the converter.
  Bitmap grey = Make(3, 2, 0x108);
  ASSERT_TRUE(grey->CopyPixelsFrom(0, 0, 3, 2, argb.get(), 0, 0));
  EXPECT_EQ(PixelAt(grey.get(), 2, 1)[0], GreyOf(30, 20, 10));
}

// A stand-in ICC module: RGB (B, G, R) in, CMYK out as the complements; or
// the identity on 3-byte pixels, counting calls.
class FakeIcc : public zr_test::StubIccModule {
 public:
  // Runs from the last pixel down and reads a pixel's three bytes before writing, so dest may be
  // the same buffer as src: CMYK pixel i starts at byte 4i, past the 3i bytes still to be read.
  void ConvertRow(CCodec_IccTransform*, uint8_t* dest, const uint8_t* src, int pixels) override {
    calls++;
    for (int i = pixels - 1; i >= 0; --i) {
      uint8_t b = src[i * 3], g = src[i * 3 + 1], r = src[i * 3 + 2];
      if (toCmyk) {
        dest[i * 4] = 255 - r;
        dest[i * 4 + 1] = 255 - g;
        dest[i * 4 + 2] = 255 - b;
        dest[i * 4 + 3] = 0;
      } else {
        dest[i * 3] = b;
        dest[i * 3 + 1] = g;
        dest[i * 3 + 2] = r;
      }
    }
  }
  bool toCmyk = true;
  int calls = 0;
};

class ConvertWithTransformTest : public zr_test::IccModuleFixture {
 protected:
  // The base class gets the address of icc_ before that member is constructed, so its constructor
  // may keep the pointer but must not use the object.
  ConvertWithTransformTest() : IccModuleFixture(&icc_) {}
  // A non-null handle is all that is needed: FakeIcc ignores it, and nothing may read a real
  // transform through it.
  CCodec_IccTransform* Transform() { return reinterpret_cast<CCodec_IccTransform*>(&token_); }

  FakeIcc icc_;
  int token_ = 0;
};

TEST_F(ConvertWithTransformTest, RgbToCmykNeedsTheTransform) {
  Bitmap rgb = Make(2, 1, 0x018);
  SetPixel(rgb.get(), 0, 0, {10, 20, 30});
  EXPECT_FALSE(Bitmap(rgb->CopyAsFormat(0x420)));
  Bitmap cmyk(rgb->CopyAsFormat(0x420, nullptr, Transform()));
  ASSERT_TRUE(cmyk);
  // Stored bytes 10, 20, 30 are B, G, R, so C = 255 - 30 = 225, M = 235 and Y = 245.
  EXPECT_EQ(PixelAt(cmyk.get(), 0, 0), (std::vector<uint8_t>{225, 235, 245, 0}));
  EXPECT_EQ(icc_.calls, 1);  // one row at a time

  // 32-bpp RGB one pixel at a time.
  Bitmap rgb32 = Make(3, 1, 0x020);
  icc_.calls = 0;
  Bitmap cmyk32(rgb32->CopyAsFormat(0x420, nullptr, Transform()));
  ASSERT_TRUE(cmyk32);
  EXPECT_EQ(icc_.calls, 3);

  // RGB palette to an indexed CMYK palette, entry by entry.
  Bitmap pal = Make(2, 1, 0x008);
  const uint32_t entries[2] = {0xFF000000, 0xFF102030};
  pal->AssignPalette(entries, 2);
  Bitmap cpal(pal->CopyAsFormat(0x408, nullptr, Transform()));
  ASSERT_TRUE(cpal);
  EXPECT_EQ(cpal->GetPalette()[0], 0xFFFFFF00u);
  EXPECT_EQ(cpal->GetPalette()[1], 0xEFDFCF00u);
  // Without the codec module manager the transform is dropped.
  CZR_GraphicsModule::Get()->SetCodecModuleManager(nullptr);
  // The same call succeeded at the start of the test. It stays last because the manager is not put
  // back here, and later steps would run without a transform.
  EXPECT_FALSE(Bitmap(rgb->CopyAsFormat(0x420, nullptr, Transform())));
}

TEST_F(ConvertWithTransformTest, PaletteTablesUseOneCall) {
  // The target is RGB, so the fake must write 3 bytes a pixel; with toCmyk left true it would
  // write 4 for each.
  icc_.toCmyk = false;
  Bitmap pal = Make(64, 4, 0x008);
  pal->EnsurePalette();
  Bitmap rgb(pal->CopyAsFormat(0x018, nullptr, Transform()));
  ASSERT_TRUE(rgb);
  // The bitmap has 256 pixels in four rows; a single call means the palette went through as one
  // table and the pixels were only looked up.
  EXPECT_EQ(icc_.calls, 1);
}

}  // namespace
