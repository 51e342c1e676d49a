// Clones, extracted alpha, mirrors, row sampling, rectangle clipping and
// copies, channel copies and the memory-bitmap holder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/graphics/zr_clipregion.h"
#include "core/graphics/zr_dib.h"

namespace {

using Holder = std::unique_ptr<CZR_DIBitmap>;

// Pixel value of a 1-bpp row.
int Bit(const uint8_t* row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

// A bitmap whose bytes are a reproducible pseudo-random pattern.
void FillRandom(CZR_DIBitmap& bitmap, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    for (int x = 0; x < bitmap.GetPitch(); ++x)
      bitmap.ScanlineAt(y)[x] = static_cast<uint8_t>(rng());
}

TEST(DIBitmapClone, WholeAndClippedKeepFormatPaletteAndMask) {
  CZR_DIBitmap source;
  ASSERT_TRUE(source.Create(9, 7, 0x208));
  FillRandom(source, 1);
  FillRandom(*source.AlphaMaskBitmap(), 2);
  source.SetPaletteColour(5, 0xFF010203);

  Holder whole(source.Clone());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->GetFormat(), 0x208u);
  EXPECT_EQ(whole->GetWidth(), 9);
  ASSERT_NE(whole->GetPalette(), nullptr);
  EXPECT_NE(whole->GetPalette(), source.GetPalette());
  EXPECT_EQ(whole->PaletteColourAt(5), 0xFF010203u);
  for (int y = 0; y < 7; ++y) {
    EXPECT_EQ(std::memcmp(whole->ScanlineAt(y), source.ScanlineAt(y), 9), 0);
    EXPECT_EQ(std::memcmp(whole->AlphaMaskBitmap()->ScanlineAt(y),
                          source.AlphaMaskBitmap()->ScanlineAt(y), 9),
              0);
  }

  ZR_IntRect clip{2, 3, 20, 5};  // reaches past the right edge
  Holder part(source.Clone(&clip));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->GetWidth(), 7);
  EXPECT_EQ(part->GetHeight(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(part->ScanlineAt(y)[x], source.ScanlineAt(y + 3)[x + 2]);
      EXPECT_EQ(part->AlphaMaskBitmap()->ScanlineAt(y)[x],
                source.AlphaMaskBitmap()->ScanlineAt(y + 3)[x + 2]);
    }

  ZR_IntRect empty{4, 4, 4, 6};
  EXPECT_EQ(source.Clone(&empty), nullptr);
  ZR_IntRect outside{20, 20, 30, 30};
  EXPECT_EQ(source.Clone(&outside), nullptr);
  CZR_DIBitmap none;
  EXPECT_EQ(none.Clone(), nullptr);
}

TEST(DIBitmapClone, DeepFormatsCopyTheClippedPixels) {
  for (uint32_t format : {0x018u, 0x020u, 0x220u, 0x420u, 0x108u, 0x001u}) {
    SCOPED_TRACE(format);
    CZR_DIBitmap source;
    ASSERT_TRUE(source.Create(37, 5, format));
    FillRandom(source, format);
    ZR_IntRect clip{8, 1, 33, 5};
    Holder part(source.Clone(&clip));
    ASSERT_TRUE(part);
    const int bytes = source.GetBPP() / 8;
    for (int y = 0; y < 4; ++y) {
      if (bytes == 0) {
        for (int x = 0; x < 25; ++x)
          EXPECT_EQ(Bit(part->ScanlineAt(y), x), Bit(source.ScanlineAt(y + 1), x + 8));
      } else {
        EXPECT_EQ(std::memcmp(part->ScanlineAt(y), source.ScanlineAt(y + 1) + 8 * bytes,
                              25 * bytes),
                  0);
      }
    }
  }
}

TEST(DIBitmapClone, OneBitClipOffTheByteShiftsRows) {
  CZR_DIBitmap source;
  ASSERT_TRUE(source.Create(40, 3, 0x001));
  FillRandom(source, 7);
  for (int left : {1, 3, 7, 9, 15, 33}) {
    SCOPED_TRACE(left);
    ZR_IntRect clip{left, 0, 40, 3};
    Holder part(source.Clone(&clip));
    ASSERT_TRUE(part);
    ASSERT_EQ(part->GetWidth(), 40 - left);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 40 - left; ++x)
        ASSERT_EQ(Bit(part->ScanlineAt(y), x), Bit(source.ScanlineAt(y), x + left))
            << "x " << x << " y " << y;
  }
  // x = 3: each row moves left by three bits.
  ZR_IntRect clip3{3, 0, 40, 3};
  Holder part(source.Clone(&clip3));
  ASSERT_TRUE(part);
  const uint8_t* s = source.ScanlineAt(0);
  EXPECT_EQ(part->ScanlineAt(0)[0], static_cast<uint8_t>((s[0] << 3) | (s[1] >> 5)));
}

TEST(DIBitmapClone, OneBitShiftStaysInsideMemoryItDoesNotOwn) {
  // 32 pixels a row, pitch 4, exactly pitch * height bytes: no slack after
  // the last row, so reading one byte past a row end is caught by the
  // address sanitizer (and by the values below).
  std::vector<uint8_t> memory(4 * 2);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(0xA5 ^ i);
  CZR_DIBitmap over;
  ASSERT_TRUE(over.Create(32, 2, 0x001, memory.data(), 4));
  for (int left : {3, 9}) {
    SCOPED_TRACE(left);
    ZR_IntRect clip{left, 0, 32, 2};
    Holder part(over.Clone(&clip));
    ASSERT_TRUE(part);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 32 - left; ++x)
        ASSERT_EQ(Bit(part->ScanlineAt(y), x), Bit(memory.data() + 4 * y, x + left));
      // Bits from past the end of the source row are zero.
      for (int x = 32 - left; x < part->GetPitch() * 8; ++x)
        ASSERT_EQ(Bit(part->ScanlineAt(y), x), 0) << x;
    }
  }
}

}  // namespace
