/*
 * Checks that transposing a bitmap moves each pixel to its mirrored place and keeps the format,
 * palette entry and alpha mask. Pattern fills a bitmap with bytes that depend on row and column,
 * and Pixel reads single pixels back at any depth, so source and result can be compared by
 * coordinates. The first test walks a list of formats with all four flips and then checks two
 * identities; the second uses a tiny bitmap with values that can be read by eye, and clips it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bitmap_util.h"
#include "core/graphics/zr_dib.h"

namespace {

using zr_gfxtest::Bitmap;
using zr_gfxtest::Make;

// Pixel (x, y) as an integer of its stored bytes (1-bpp: the bit).
uint32_t Pixel(const CZR_DIBSource* b, int x, int y) {
  const uint8_t* row = b->ScanlineAt(y);
  // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts it right by 5.
  if (b->GetBPP() == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
  // Cleared first because a 24-bpp pixel fills just three of the four bytes.
  uint32_t v = 0;
  int n = b->GetBPP() / 8;
  memcpy(&v, row + x * n, n);
  return v;
}

Bitmap Pattern(int w, int h, uint32_t format) {
  Bitmap b = Make(w, h, format);
  // Runs over the whole pitch, so row padding is filled as well as pixels.
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < b->GetPitch(); ++i) b->ScanlineAt(y)[i] = static_cast<uint8_t>(y * 53 + i * 29 + (i >> 2));
  if (b->AlphaMaskBitmap())
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b->AlphaMaskBitmap()->ScanlineAt(y)[x] = static_cast<uint8_t>(x * 7 + y * 31);
  if (b->GetBPP() <= 8 && !b->IsMaskFormat()) b->SetPaletteColour(1, 0xFF123456);
  return b;
}

const uint32_t kFormats[] = {0x001, 0x008, 0x018, 0x020, 0x101, 0x108, 0x208, 0x218,
                             0x220, 0x401, 0x408, 0x608, 0x420, 0x620};

TEST(TransposeTest, IdentitiesForEveryFormat) {
  for (uint32_t format : kFormats) {
    SCOPED_TRACE(format);
    const int w = 13, h = 7;
    Bitmap src = Pattern(w, h, format);
    // Bit 0 of flips mirrors the result across, bit 1 mirrors it down.
    for (int flips = 0; flips < 4; ++flips) {
      bool fx = flips & 1, fy = flips & 2;
      Bitmap t(src->Transpose(fx, fy));
      ASSERT_TRUE(t);
      ASSERT_EQ(t->GetWidth(), h);
      ASSERT_EQ(t->GetHeight(), w);
      EXPECT_EQ(t->GetFormat(), format);
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < h; ++x) {
          // A result column comes from a source row and a result row from a source column. With
          // fx, x = 0 reads source row 6; with fy, y = 0 reads source column 12.
          int sr = fx ? h - 1 - x : x, sc = fy ? w - 1 - y : y;
          ASSERT_EQ(Pixel(t.get(), x, y), Pixel(src.get(), sc, sr)) << x << "," << y << " flips " << flips;
          if (src->AlphaMaskBitmap()) {
            ASSERT_EQ(Pixel(t->AlphaMaskBitmap(), x, y), Pixel(src->AlphaMaskBitmap(), sc, sr));
          }
        }
      if (src->GetPalette()) {
        EXPECT_EQ(t->GetPalette()[1], 0xFF123456u);
      }
    }
    // Transposing twice gives the source back.
    Bitmap t(src->Transpose(false, false));
    Bitmap back(t->Transpose(false, false));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(Pixel(back.get(), x, y), Pixel(src.get(), x, y));
    // Flipping both ways of a square equals a half turn then a transposition.
    Bitmap sq = Pattern(9, 9, format);
    Bitmap both(sq->Transpose(true, true));
    Bitmap half(sq->Mirror(true, true));
    Bitmap ref(half->Transpose(false, false));
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(Pixel(both.get(), x, y), Pixel(ref.get(), x, y));
  }
}

TEST(TransposeTest, SmallCaseAndClip) {
  Bitmap src(new CZR_DIBitmap);
  ASSERT_TRUE(src->Create(3, 2, 0x008));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src->ScanlineAt(y)[x] = static_cast<uint8_t>(10 * y + x);
  Bitmap t(src->Transpose(false, false));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetWidth(), 2);
  EXPECT_EQ(t->GetHeight(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(t->ScanlineAt(y)[x], 10 * x + y);
  // The clip is in result coordinates: column 1, rows 1 and 2. Those are source row 1, columns 1
  // and 2, hence 11 and 12.
  ZR_IntRect clip{1, 1, 2, 3};
  Bitmap part(src->Transpose(false, false, &clip));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->GetWidth(), 1);
  EXPECT_EQ(part->GetHeight(), 2);
  EXPECT_EQ(part->ScanlineAt(0)[0], 11);
  EXPECT_EQ(part->ScanlineAt(1)[0], 12);
  // The whole result is 2 by 3, so this clip misses it and no bitmap comes back.
  ZR_IntRect outside{5, 5, 9, 9};
  EXPECT_EQ(src->Transpose(false, false, &outside), nullptr);
}

}  // namespace
