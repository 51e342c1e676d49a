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
  // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes
  // everywhere. Padding up to the pitch is filled too, which is why the tests compare pixels and
  // not whole rows.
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
  // The entry is set before cloning so that the source has a palette for the clone to carry over.
  source.SetPaletteColour(5, 0xFF010203);

  Holder whole(source.Clone());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->GetFormat(), 0x208u);
  EXPECT_EQ(whole->GetWidth(), 9);
  ASSERT_NE(whole->GetPalette(), nullptr);
  // The clone must have a palette of its own: sharing the pointer would tie it to the lifetime of
  // the source.
  EXPECT_NE(whole->GetPalette(), source.GetPalette());
  EXPECT_EQ(whole->PaletteColourAt(5), 0xFF010203u);
  for (int y = 0; y < 7; ++y) {
    // Nine bytes are the pixels of a row; the padding after them is not part of what a clone
    // promises.
    EXPECT_EQ(std::memcmp(whole->ScanlineAt(y), source.ScanlineAt(y), 9), 0);
    EXPECT_EQ(std::memcmp(whole->AlphaMaskBitmap()->ScanlineAt(y),
                          source.AlphaMaskBitmap()->ScanlineAt(y), 9),
              0);
  }

  ZR_IntRect clip{2, 3, 20, 5};  // reaches past the right edge
  Holder part(source.Clone(&clip));
  ASSERT_TRUE(part);
  // The right edge is cut to the bitmap, so the width is 9 - 2 = 7, and the height is 5 - 3 = 2.
  EXPECT_EQ(part->GetWidth(), 7);
  EXPECT_EQ(part->GetHeight(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ(part->ScanlineAt(y)[x], source.ScanlineAt(y + 3)[x + 2]);
      EXPECT_EQ(part->AlphaMaskBitmap()->ScanlineAt(y)[x],
                source.AlphaMaskBitmap()->ScanlineAt(y + 3)[x + 2]);
    }

  // A clip that leaves no pixels gives null and not an empty bitmap, so callers have to check the
  // result. The same goes for a source that was never created.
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
    // The left edge is 8, a whole byte even for 1-bit rows, so no format needs bit shifting here.
    // The part is 25 by 4 pixels.
    ZR_IntRect clip{8, 1, 33, 5};
    Holder part(source.Clone(&clip));
    ASSERT_TRUE(part);
    // Integer division makes this 0 for 1-bit formats, which selects the comparison by bits below.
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
  // 1, 3 and 7 start inside the first byte, while 9, 15 and 33 also skip whole bytes. 33 skips
  // four bytes and one bit and leaves a row of only 7 pixels.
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
  // The first output byte joins the low five bits of s[0] to the top three of s[1]. For 0xB1 and
  // 0xE0 that is 0x88 | 0x07 = 0x8F; the cast drops the bits shifted above the byte.
  EXPECT_EQ(part->ScanlineAt(0)[0], static_cast<uint8_t>((s[0] << 3) | (s[1] >> 5)));
}

TEST(DIBitmapClone, OneBitShiftStaysInsideMemoryItDoesNotOwn) {
  // 32 pixels a row, pitch 4, exactly pitch * height bytes: no slack after
  // the last row, so reading one byte past a row end is caught by the
  // address sanitizer (and by the values below).
  std::vector<uint8_t> memory(4 * 2);
  // The second row begins with 0xA5 ^ 4 = 0xA1, whose top bits are 101. If row 0 were read one
  // byte too far with left = 3, those bits would land in pixels 29 to 31, where zeros are
  // expected.
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(0xA5 ^ i);
  CZR_DIBitmap over;
  ASSERT_TRUE(over.Create(32, 2, 0x001, memory.data(), 4));
  // The two offsets leave rows of 29 and 23 pixels, so there are spare bits at the end of each to
  // check.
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


// A source that keeps its rows to itself (no buffer), like a decoder would.
class RowSource : public CZR_DIBSource {
 public:
  RowSource(int width, int height, uint32_t format) {
    m_Width = width;
    m_Height = height;
    // The low byte of the format is the depth and the rest are flags: 0x218 splits into 24 and 2.
    // Rows are rounded up to 4 bytes, so 6 pixels of 24 bits take (144 + 31) / 32 * 4 = 20 bytes.
    m_Bpp = static_cast<int>(format & 0xFF);
    m_AlphaFlag = static_cast<int>(format >> 8);
    m_Pitch = (width * m_Bpp + 31) / 32 * 4;
    rows_.resize(static_cast<size_t>(m_Pitch) * height);
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  // Lines outside the bitmap give null. The cast is needed because the inherited signature hands
  // out writable bytes from a const method; callers must treat them as read-only.
  uint8_t* ScanlineAt(int line) const override {
    if (line < 0 || line >= m_Height) return nullptr;
    return const_cast<uint8_t*>(rows_.data()) + static_cast<size_t>(line) * m_Pitch;
  }
  // This writes nothing, so a clone of this source can have the right pixels only if they were
  // read through ScanlineAt.
  void SampleRow(int, uint8_t*, int, int, bool, int, int) const override {}

 private:
  std::vector<uint8_t> rows_;
};

TEST(DIBitmapExtractAlpha, ByteThreeOfTheClippedPixels) {
  CZR_DIBitmap argb;
  ASSERT_TRUE(argb.Create(6, 4, 0x220));
  FillRandom(argb, 11);
  // The bottom edge, 9, is cut to the height of 4, so the clip covers 4 columns and 2 rows.
  ZR_IntRect clip{1, 2, 5, 9};
  Holder alpha(argb.ExtractAlpha(&clip));
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->GetFormat(), 0x108u);
  ASSERT_EQ(alpha->GetWidth(), 4);
  ASSERT_EQ(alpha->GetHeight(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(alpha->ScanlineAt(y)[x], argb.ScanlineAt(y + 2)[(x + 1) * 4 + 3]);

  ZR_IntRect empty{3, 3, 3, 3};
  EXPECT_EQ(argb.ExtractAlpha(&empty), nullptr);
  CZR_DIBitmap rgb;
  ASSERT_TRUE(rgb.Create(6, 4, 0x018));
  EXPECT_EQ(rgb.ExtractAlpha(), nullptr);  // no 4-byte pixels
}

TEST(DIBitmapMirror, EveryDepthBothAxes) {
  for (uint32_t format : {0x001u, 0x008u, 0x018u, 0x020u, 0x218u, 0x420u}) {
    CZR_DIBitmap source;
    // A width of 13 is not a multiple of 8, so a mirrored 1-bit row cannot be made by reversing
    // bytes and bits alone: output pixel 0 comes from pixel 12, in the middle of the second byte.
    ASSERT_TRUE(source.Create(13, 5, format));
    FillRandom(source, format + 3);
    if (source.AlphaMaskBitmap()) FillRandom(*source.AlphaMaskBitmap(), 99);
    if (source.GetBPP() == 8) source.SetPaletteColour(1, 0xFF00FF00);
    const int bytes = source.GetBPP() / 8;
    // Bit 0 of flips mirrors in x and bit 1 in y, so the rounds run from a plain copy to a turn by
    // 180 degrees. The alpha mask has to follow the colours in each.
    for (int flips = 0; flips < 4; ++flips) {
      const bool fx = flips & 1, fy = flips & 2;
      SCOPED_TRACE(testing::Message() << std::hex << format << " flip x " << fx << " y " << fy);
      Holder out(source.Mirror(fx, fy));
      ASSERT_TRUE(out);
      EXPECT_EQ(out->GetFormat(), format);
      if (source.GetPalette()) {
        EXPECT_EQ(out->PaletteColourAt(1), 0xFF00FF00u);
      }
      for (int y = 0; y < 5; ++y) {
        const int sy = fy ? 4 - y : y;
        for (int x = 0; x < 13; ++x) {
          const int sx = fx ? 12 - x : x;
          if (bytes == 0) {
            ASSERT_EQ(Bit(out->ScanlineAt(y), x), Bit(source.ScanlineAt(sy), sx));
          } else {
            ASSERT_EQ(std::memcmp(out->ScanlineAt(y) + x * bytes,
                                  source.ScanlineAt(sy) + sx * bytes, bytes),
                      0);
          }
          if (source.AlphaMaskBitmap()) {
            ASSERT_EQ(out->AlphaMaskBitmap()->ScanlineAt(y)[x],
                      source.AlphaMaskBitmap()->ScanlineAt(sy)[sx]);
          }
        }
      }
    }
  }
}

TEST(DIBitmapSampleRow, ColumnsComputedIn64Bits) {
  // (clip left + i) * width passes 32 bits here.
  const int width = 100000;
  CZR_DIBitmap row;
  ASSERT_TRUE(row.Create(width, 1, 0x008));
  // The pattern repeats every 251 columns and not every 256, so a column number that lost its high
  // bits is unlikely to hit the right value: being off by 256 changes the byte by 5, modulo 251.
  for (int x = 0; x < width; ++x) row.ScanlineAt(0)[x] = static_cast<uint8_t>(x % 251);
  std::vector<uint8_t> out(10, 0xEE);
  // The first product is already 99990 * 100000 = 9999000000, more than 32 bits can hold.
  row.SampleRow(0, out.data(), 8, width, false, width - 10, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], (width - 10 + i) % 251) << i;
  // Flipping turns column c into width - 1 - c, so the last ten output columns read source columns
  // 9 down to 0.
  row.SampleRow(0, out.data(), 8, width, true, width - 10, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], (9 - i) % 251) << i;

  // Halving picks every second column.
  std::vector<uint8_t> half(8);
  row.SampleRow(0, half.data(), 8, width / 2, false, 1000, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(half[i], (2 * (1000 + i)) % 251);
}

TEST(DIBitmapSampleRow, ArgumentsOutsideTheRowAreKeptInside) {
  CZR_DIBitmap row;
  ASSERT_TRUE(row.Create(4, 2, 0x008));
  for (int x = 0; x < 4; ++x) row.ScanlineAt(1)[x] = static_cast<uint8_t>(10 + x);
  std::vector<uint8_t> out(16, 0xEE);
  row.SampleRow(1, out.data(), 8, 0, false, 0, 4);  // no destination width
  EXPECT_EQ(out[0], 0xEE);
  row.SampleRow(2, out.data(), 8, 4, false, 0, 4);  // no such line
  EXPECT_EQ(out[0], 0xEE);
  // Columns 2 and 3 give 12 and 13, and each position past the edge repeats the last column
  // instead of reading beyond the row.
  row.SampleRow(1, out.data(), 8, 4, false, 2, 6);  // clip past the right edge
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6),
            (std::vector<uint8_t>{12, 13, 13, 13, 13, 13}));
  // Positions -3 to 0 all read column 0.
  row.SampleRow(1, out.data(), 8, 4, false, -3, 4);  // and left of it
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[3], 10);
  row.SampleRow(1, out.data(), 8, 4, false, 0x7FFFFFF0, 4);  // far beyond
  EXPECT_EQ(out[0], 13);
}

TEST(DIBitmapSampleRow, OutputBytesByDepth) {
  // 1 bpp: 0 and all ones, or the palette for multi-byte outputs.
  CZR_DIBitmap bits;
  ASSERT_TRUE(bits.Create(8, 1, 0x001));
  bits.ScanlineAt(0)[0] = 0x40;  // pixel 1 set
  uint8_t out[32];
  bits.SampleRow(0, out, 8, 8, false, 0, 3);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0xFF);
  const uint32_t palette[2] = {0xFF102030, 0xFF405060};
  bits.AssignPalette(palette, 2);
  // Multi-byte output takes the palette entry lowest byte first: 0xFF102030 comes out as 0x30,
  // 0x20, 0x10.
  bits.SampleRow(0, out, 24, 8, false, 0, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}));
  bits.SampleRow(0, out, 32, 8, false, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x60, 0x50, 0x40, 0xFF}));
  bits.SampleRow(0, out, 8, 8, false, 1, 1);  // one byte: the palette is not used
  EXPECT_EQ(out[0], 0xFF);
  CZR_DIBitmap mask;
  ASSERT_TRUE(mask.Create(8, 1, 0x101));
  mask.ScanlineAt(0)[0] = 0x80;
  mask.SampleRow(0, out, 32, 8, false, 0, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

  // 8 bpp: index, palette as B, G, R, CMYK palette as C, M, Y, K, or grey.
  CZR_DIBitmap indexed;
  ASSERT_TRUE(indexed.Create(4, 1, 0x008));
  indexed.ScanlineAt(0)[2] = 7;
  // The refill shows below that a 24-bit sample writes exactly three bytes per pixel, as the
  // fourth must still be 0xEE.
  std::memset(out, 0xEE, sizeof(out));
  // There is no palette yet, so index 7 is spread over the three bytes as a grey.
  indexed.SampleRow(0, out, 24, 4, false, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{7, 7, 7, 0xEE}));
  indexed.SetPaletteColour(7, 0xFF112233);
  indexed.SampleRow(0, out, 24, 4, false, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x33, 0x22, 0x11}));
  indexed.SampleRow(0, out, 8, 4, false, 2, 1);
  EXPECT_EQ(out[0], 7);
  CZR_DIBitmap cmyk;
  ASSERT_TRUE(cmyk.Create(4, 1, 0x408));
  cmyk.ScanlineAt(0)[1] = 3;
  cmyk.SetPaletteColour(3, 0x01020304);
  // A CMYK entry has cyan in its top byte and is written from the top down, the reverse of the RGB
  // case. Only the second pixel has index 3, so bytes 4 to 7 are looked at.
  cmyk.SampleRow(0, out, 32, 4, false, 0, 2);
  EXPECT_EQ(std::vector<uint8_t>(out + 4, out + 8), (std::vector<uint8_t>{1, 2, 3, 4}));

  // 24 and 32 bpp copy the pixel.
  CZR_DIBitmap rgb;
  ASSERT_TRUE(rgb.Create(3, 1, 0x018));
  for (int i = 0; i < 9; ++i) rgb.ScanlineAt(0)[i] = static_cast<uint8_t>(i);
  // Flipping reverses the pixels but keeps the byte order inside each one.
  rgb.SampleRow(0, out, 24, 3, true, 0, 3);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{6, 7, 8, 3, 4, 5, 0, 1, 2}));
}

TEST(DIBitmapClipTransfer, ClipsToBothBitmapsAndTheRegion) {
  CZR_DIBitmap dest;
  ASSERT_TRUE(dest.Create(10, 10, 0x018));
  struct Case {
    // The first eight values go in and the out_ ones are expected back through the reference
    // parameters. In the first case, dl = -2 moves to 0, which raises sl to 2 and cuts w to 6,
    // while dt = 3 leaves 10 - 3 = 7 rows. The region then moves the corner on to (1, 4) and ends
    // the columns at 5, giving 4 by 6 from source (3, 1).
    int dl, dt, w, h, sw, sh, sl, st;
    bool with_region;
    int out_dl, out_dt, out_w, out_h, out_sl, out_st;
  };
  const Case cases[] = {
      {-2, 3, 8, 8, 8, 8, 0, 0, false, 0, 3, 6, 7, 2, 0},
      {-2, 3, 8, 8, 8, 8, 0, 0, true, 1, 4, 4, 6, 3, 1},
      {2, 2, 20, 20, 5, 6, -1, -1, false, 3, 3, 5, 6, 0, 0},
      {11, 0, 4, 4, 8, 8, 0, 0, false, 11, 0, 0, 0, 0, 0},   // left beyond: nothing
      {0, 0, 4, 4, 8, 8, 0x7FFFFFF0, 0, false, 0, 0, 0, 0, 0, 0},
      {0x7FFFFFF0, 0, 0x7FFFFFF0, 4, 8, 8, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {-0x7FFFFFF0, 0, 0x7FFFFFFF, 4, 0x7FFFFFFF, 8, 0x7FFFFFF0, 0, false, 0, 0, 0, 0, 0, 0},
      {0, 0, -4, 4, 8, 8, 0, 0, false, 0, 0, 0, 0, 0, 0},
  };
  CZR_ClipRegion region;
  // The bottom of this box lies beyond the bitmap, so the bitmap still sets the lower limit.
  region.SetBox(ZR_IntRect{1, 4, 5, 20});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dl << "," << c.dt << " " << c.w << "x" << c.h);
    // The call changes its arguments, so it works on copies. The large cases need sums wider than
    // 32 bits: moving dl from -0x7FFFFFF0 to 0 would raise sl to 0xFFFFFFE0.
    int dl = c.dl, dt = c.dt, w = c.w, h = c.h, sl = c.sl, st = c.st;
    dest.ClipTransferRect(dl, dt, w, h, c.sw, c.sh, sl, st, c.with_region ? &region : nullptr);
    EXPECT_EQ(w, c.out_w);
    EXPECT_EQ(h, c.out_h);
    // When nothing is left, only the zero width and height are promised; the positions are not
    // checked.
    if (c.out_w) {
      EXPECT_EQ(dl, c.out_dl);
      EXPECT_EQ(dt, c.out_dt);
      EXPECT_EQ(sl, c.out_sl);
      EXPECT_EQ(st, c.out_st);
    }
  }
  // A zero size is left alone.
  int dl = 50, dt = 60, w = 0, h = 5, sl = 7, st = 8;
  dest.ClipTransferRect(dl, dt, w, h, 1, 1, sl, st, nullptr);
  EXPECT_EQ(dl, 50);
  EXPECT_EQ(h, 5);
}

TEST(DIBitmapCopyPixels, SameFormatRectangles) {
  for (uint32_t format : {0x018u, 0x220u, 0x008u, 0x001u}) {
    SCOPED_TRACE(format);
    CZR_DIBitmap source, dest;
    ASSERT_TRUE(source.Create(21, 9, format));
    ASSERT_TRUE(dest.Create(17, 11, format));
    FillRandom(source, 5);
    FillRandom(dest, 6);
    // The old contents are kept to show that pixels outside the copied rectangle did not change.
    Holder before(dest.Clone());
    // Starting at row -2 skips two source rows, so source row 3 lands on row 0 and 9 - 3 = 6 rows
    // remain. The width is cut to 17 - 3 = 14. Source column 5 goes to column 3, which for 1-bit
    // rows means a shift by two bits.
    ASSERT_TRUE(dest.CopyPixelsFrom(3, -2, 30, 30, &source, 5, 1));
    // Lands at dest (3, 0) .. (17, 6) from source (5, 3).
    const int bytes = source.GetBPP() / 8;
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 17; ++x) {
        const bool inside = x >= 3 && y < 6;
        const CZR_DIBitmap& from = inside ? source : *before;
        const int sx = inside ? x + 2 : x, sy = inside ? y + 3 : y;
        if (bytes == 0) {
          ASSERT_EQ(Bit(dest.ScanlineAt(y), x), Bit(from.ScanlineAt(sy), sx)) << x << "," << y;
        } else {
          ASSERT_EQ(std::memcmp(dest.ScanlineAt(y) + x * bytes, from.ScanlineAt(sy) + sx * bytes,
                                bytes),
                    0)
              << x << "," << y;
        }
      }
  }
}

TEST(DIBitmapCopyPixels, RefusalsAndEmptyCopies) {
  CZR_DIBitmap dest, source, empty;
  ASSERT_TRUE(dest.Create(8, 8, 0x018));
  ASSERT_TRUE(source.Create(8, 8, 0x018));
  EXPECT_FALSE(empty.CopyPixelsFrom(0, 0, 8, 8, &source, 0, 0));
  EXPECT_FALSE(dest.CopyPixelsFrom(0, 0, 8, 8, nullptr, 0, 0));
  EXPECT_TRUE(dest.CopyPixelsFrom(20, 20, 8, 8, &source, 0, 0));  // nothing to copy
  // Other formats go through the pixel converter; a destination with a
  // palette refuses them at once.
  CZR_DIBitmap argb;
  ASSERT_TRUE(argb.Create(8, 8, 0x220));
  // This is the red byte of pixel 5 in row 3. After conversion to 3-byte pixels the same value
  // must be found at 5 * 3 + 2.
  argb.ScanlineAt(3)[5 * 4 + 2] = 0x42;
  EXPECT_TRUE(dest.CopyPixelsFrom(0, 0, 8, 8, &argb, 0, 0));
  EXPECT_EQ(dest.ScanlineAt(3)[5 * 3 + 2], 0x42);
  CZR_DIBitmap indexed;
  ASSERT_TRUE(indexed.Create(8, 8, 0x008));
  // The palette is what makes this destination refuse: source is 0x018, so the formats differ and
  // a conversion would be needed.
  indexed.EnsurePalette();
  EXPECT_FALSE(indexed.CopyPixelsFrom(0, 0, 8, 8, &source, 0, 0));
}

TEST(DIBitmapChannels, CopyBetweenDeepFormats) {
  CZR_DIBitmap source, dest;
  ASSERT_TRUE(source.Create(5, 3, 0x018));
  ASSERT_TRUE(dest.Create(5, 3, 0x220));
  FillRandom(source, 21);
  FillRandom(dest, 22);
  Holder before(dest.Clone());
  // Red is byte 2 and blue byte 0, so the copy moves a value to another position while the source
  // steps by 3 bytes and the destination by 4. Green and alpha must keep their old values.
  ASSERT_TRUE(dest.CopyChannel(ZR_DIB_CHANNEL_BLUE, &source, ZR_DIB_CHANNEL_RED));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(dest.ScanlineAt(y)[x * 4 + 0], source.ScanlineAt(y)[x * 3 + 2]);
      EXPECT_EQ(dest.ScanlineAt(y)[x * 4 + 1], before->ScanlineAt(y)[x * 4 + 1]);
      EXPECT_EQ(dest.ScanlineAt(y)[x * 4 + 3], before->ScanlineAt(y)[x * 4 + 3]);
    }

  // Alpha of an ARGB source into an ARGB destination: byte 3 to byte 3.
  CZR_DIBitmap argb;
  ASSERT_TRUE(argb.Create(5, 3, 0x220));
  FillRandom(argb, 23);
  ASSERT_TRUE(dest.CopyChannel(ZR_DIB_CHANNEL_ALPHA, &argb, ZR_DIB_CHANNEL_ALPHA));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(dest.ScanlineAt(2)[x * 4 + 3], argb.ScanlineAt(2)[x * 4 + 3]);

  // Alpha of a source with a separate mask goes into the destination's mask.
  CZR_DIBitmap rgba, cmyka;
  ASSERT_TRUE(rgba.Create(5, 3, 0x218));
  ASSERT_TRUE(cmyka.Create(5, 3, 0x620));
  FillRandom(*rgba.AlphaMaskBitmap(), 24);
  // The colour layouts of the two bitmaps differ, but both keep alpha in a mask, so the copy goes
  // from mask to mask.
  ASSERT_TRUE(cmyka.CopyChannel(ZR_DIB_CHANNEL_ALPHA, &rgba, ZR_DIB_CHANNEL_ALPHA));
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(cmyka.AlphaMaskBitmap()->ScanlineAt(1)[x], rgba.AlphaMaskBitmap()->ScanlineAt(1)[x]);

  // A mask source gives its coverage as alpha; a mask destination takes it.
  CZR_DIBitmap mask;
  ASSERT_TRUE(mask.Create(5, 3, 0x108));
  FillRandom(mask, 25);
  ASSERT_TRUE(argb.CopyChannel(ZR_DIB_CHANNEL_ALPHA, &mask, ZR_DIB_CHANNEL_ALPHA));
  EXPECT_EQ(argb.ScanlineAt(1)[4 * 4 + 3], mask.ScanlineAt(1)[4]);
  CZR_DIBitmap mask2;
  ASSERT_TRUE(mask2.Create(5, 3, 0x108));
  // argb got its alpha from mask just above, so this sends the same values back out of byte 3 into
  // a one-byte bitmap.
  ASSERT_TRUE(mask2.CopyChannel(ZR_DIB_CHANNEL_ALPHA, &argb, ZR_DIB_CHANNEL_ALPHA));
  EXPECT_EQ(mask2.ScanlineAt(2)[3], argb.ScanlineAt(2)[3 * 4 + 3]);

  // CMYK channels of a CMYK source.
  CZR_DIBitmap cmyk;
  ASSERT_TRUE(cmyk.Create(5, 3, 0x420));
  FillRandom(cmyk, 26);
  // Black is byte 3 of the CMYK source and goes into byte 0, cyan, of the destination.
  ASSERT_TRUE(cmyka.CopyChannel(ZR_DIB_CHANNEL_CYAN, &cmyk, ZR_DIB_CHANNEL_BLACK));
  EXPECT_EQ(cmyka.ScanlineAt(0)[4 * 4 + 0], cmyk.ScanlineAt(0)[4 * 4 + 3]);
}

TEST(DIBitmapChannels, CopyRefusals) {
  CZR_DIBitmap rgb, argb, mask, grey, small, empty;
  ASSERT_TRUE(rgb.Create(4, 4, 0x018));
  ASSERT_TRUE(argb.Create(4, 4, 0x220));
  ASSERT_TRUE(mask.Create(4, 4, 0x108));
  ASSERT_TRUE(grey.Create(4, 4, 0x008));
  ASSERT_TRUE(small.Create(2, 2, 0x018));
  // The channels are given as plain numbers here: 1 is a colour channel, 7 black and 8 alpha,
  // while 0 and 9 lie outside the valid range.
  EXPECT_FALSE(empty.CopyChannel(1, &rgb, 1));
  EXPECT_FALSE(argb.CopyChannel(1, nullptr, 1));
  EXPECT_FALSE(argb.CopyChannel(0, &rgb, 1));  // not channels
  EXPECT_FALSE(argb.CopyChannel(1, &rgb, 9));
  EXPECT_FALSE(argb.CopyChannel(1, &mask, 1));   // colour of a mask
  EXPECT_FALSE(argb.CopyChannel(8, &rgb, 8));    // alpha of an opaque source
  EXPECT_FALSE(mask.CopyChannel(1, &rgb, 1));    // colour into a mask
  EXPECT_FALSE(argb.CopyChannel(1, &rgb, 7));    // black lies outside a 3-byte pixel
  // A source of another size is stretched to the destination's.
  EXPECT_TRUE(argb.CopyChannel(1, &small, 1));
  // A grey source is converted to RGB first.
  EXPECT_TRUE(argb.CopyChannel(1, &grey, 1));
  // An opaque destination becomes ARGB to take the alpha.
  EXPECT_TRUE(rgb.CopyChannel(8, &argb, 8));
  // The conversion changes rgb itself, so this case has to come last: the checks above rely on rgb
  // being an opaque 3-byte source.
  EXPECT_EQ(rgb.GetFormat(), 0x220u);
}

TEST(DIBitmapChannels, Fill) {
  CZR_DIBitmap rgb32;
  ASSERT_TRUE(rgb32.Create(3, 2, 0x020));
  ASSERT_TRUE(rgb32.FillChannel(ZR_DIB_CHANNEL_RED, 0x40));
  // Only the low byte of the value counts, so 0x1C3 is stored as 0xC3. Green and the fourth byte
  // are never filled and must still be 0.
  ASSERT_TRUE(rgb32.FillChannel(ZR_DIB_CHANNEL_BLUE, 0x1C3));  // low byte
  EXPECT_EQ(std::vector<uint8_t>(rgb32.ScanlineAt(1), rgb32.ScanlineAt(1) + 4),
            (std::vector<uint8_t>{0xC3, 0, 0x40, 0}));
  CZR_DIBitmap argb;
  ASSERT_TRUE(argb.Create(3, 2, 0x220));
  ASSERT_TRUE(argb.FillChannel(ZR_DIB_CHANNEL_ALPHA, 0x80));
  EXPECT_EQ(argb.ScanlineAt(1)[2 * 4 + 3], 0x80);
  EXPECT_EQ(argb.ScanlineAt(1)[2 * 4 + 2], 0);
  CZR_DIBitmap cmyka;
  ASSERT_TRUE(cmyka.Create(3, 2, 0x620));
  ASSERT_TRUE(cmyka.FillChannel(ZR_DIB_CHANNEL_ALPHA, 0x11));
  EXPECT_EQ(cmyka.AlphaMaskBitmap()->ScanlineAt(1)[2], 0x11);
  // Byte 3 of a CMYK pixel is black and not alpha. The fill has to go to the mask and leave this
  // byte at 0.
  EXPECT_EQ(cmyka.ScanlineAt(1)[2 * 4 + 3], 0);
  ASSERT_TRUE(cmyka.FillChannel(ZR_DIB_CHANNEL_YELLOW, 0x22));
  EXPECT_EQ(cmyka.ScanlineAt(0)[2], 0x22);
  CZR_DIBitmap mask;
  ASSERT_TRUE(mask.Create(3, 2, 0x108));
  ASSERT_TRUE(mask.FillChannel(ZR_DIB_CHANNEL_ALPHA, 0x33));
  EXPECT_EQ(mask.ScanlineAt(1)[2], 0x33);
  // A mask has alpha only, so a colour channel is refused and not converted, unlike the shallow
  // and opaque bitmaps below.
  EXPECT_FALSE(mask.FillChannel(ZR_DIB_CHANNEL_RED, 1));
  CZR_DIBitmap empty;
  EXPECT_FALSE(empty.FillChannel(ZR_DIB_CHANNEL_RED, 1));
  EXPECT_FALSE(argb.FillChannel(0, 1));
  // Shallower bitmaps are converted first.
  CZR_DIBitmap grey, rgb;
  ASSERT_TRUE(grey.Create(3, 2, 0x008));
  ASSERT_TRUE(rgb.Create(3, 2, 0x018));
  EXPECT_TRUE(grey.FillChannel(ZR_DIB_CHANNEL_RED, 1));
  // Conversion happens in place and the format tells what was needed: a colour channel turns grey
  // into 0x020, and alpha turns 0x018 into 0x220.
  EXPECT_EQ(grey.GetFormat(), 0x020u);
  EXPECT_TRUE(rgb.FillChannel(ZR_DIB_CHANNEL_ALPHA, 1));
  EXPECT_EQ(rgb.GetFormat(), 0x220u);
  EXPECT_EQ(rgb.ScanlineAt(1)[2 * 4 + 3], 1);
}

TEST(MemoryBitmapRef, SharesBuffersAndClonesTheRest) {
  // A bitmap with a wider pitch than the default, over outside memory.
  std::vector<uint8_t> memory(64 * 3);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i);
  CZR_DIBitmap wide;
  // Ten pixels of 3 bytes would need a pitch of only 32, so a holder that worked out its own pitch
  // instead of taking over 64 would find row 2 at the wrong place and not at byte 128.
  ASSERT_TRUE(wide.Create(10, 3, 0x218, memory.data(), 64));
  FillRandom(*wide.AlphaMaskBitmap(), 31);
  {
    // The pixel buffer is shared, but the alpha mask is a copy at another address with the same
    // values.
    CZR_MemoryBitmapRef ref(&wide);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->GetBuffer(), memory.data());
    EXPECT_EQ(ref->ScanlineAt(2), memory.data() + 128);
    EXPECT_EQ(ref->GetFormat(), 0x218u);
    ASSERT_NE(ref->AlphaMaskBitmap(), nullptr);
    EXPECT_NE(ref->AlphaMaskBitmap(), wide.AlphaMaskBitmap());
    EXPECT_EQ(ref->AlphaMaskBitmap()->ScanlineAt(2)[9], wide.AlphaMaskBitmap()->ScanlineAt(2)[9]);
  }
  // The holder is gone by now, and memory it did not allocate must be neither released nor altered
  // by it.
  EXPECT_EQ(memory[5], 5);  // the shared pixels stay

  CZR_DIBitmap indexed;
  ASSERT_TRUE(indexed.Create(4, 4, 0x008));
  // The exclusive or makes the entry 0xFFF60909, with red unlike green and blue, so a swapped byte
  // order would show.
  indexed.SetPaletteColour(9, 0xFF090909 ^ 0x00FF0000);
  {
    CZR_MemoryBitmapRef ref(&indexed);
    ASSERT_TRUE(ref);
    EXPECT_NE(ref->GetPalette(), indexed.GetPalette());
    EXPECT_EQ(ref->PaletteColourAt(9), indexed.PaletteColourAt(9));
  }

  // This source has no buffer to share, so the holder has to make a bitmap of its own. The
  // comparison covers 6 * 3 = 18 bytes and leaves out the two padding bytes of each row.
  RowSource rows(6, 4, 0x018);
  CZR_MemoryBitmapRef cloned(&rows);
  ASSERT_TRUE(cloned);
  EXPECT_NE(cloned->GetBuffer(), nullptr);
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(std::memcmp(cloned->ScanlineAt(y), rows.ScanlineAt(y), 18), 0);

  CZR_DIBitmap empty;
  // An empty bitmap and a null source both give a holder that tests false, so it must be tested
  // before it is used.
  CZR_MemoryBitmapRef none(&empty);
  EXPECT_FALSE(none);
  CZR_MemoryBitmapRef null_source(nullptr);
  EXPECT_FALSE(null_source);
}

TEST(ClipRegion, MaskReferencesAreCounted) {
  auto* mask = new CZR_CountedMask;
  ASSERT_TRUE(mask->Create(4, 4, 0x108));
  {
    CZR_ClipRegion region;
    // The region now holds one reference. Each GetMask adds another for the caller, who has to
    // give it back with ReleaseMaskRef.
    region.SetBoxAndMask(ZR_IntRect{0, 0, 4, 4}, mask);
    EXPECT_EQ(region.GetKind(), CZR_ClipRegion::kBoxAndMask);
    CZR_CountedMask* held = region.GetMask();
    EXPECT_EQ(held, mask);
    EXPECT_EQ(mask->m_RefCount, 2);
    CZR_ClipRegion::ReleaseMaskRef(held);
    EXPECT_EQ(mask->m_RefCount, 1);
    held = region.GetMask();
    // The count goes from 2 to 1 and not to 0, because held still keeps the mask alive. Without
    // that reference, reading the count below would touch a deleted object.
    region.SetBox(ZR_IntRect{0, 0, 2, 2});  // the region lets go
    EXPECT_EQ(region.GetMask(), nullptr);
    EXPECT_EQ(mask->m_RefCount, 1);
    CZR_ClipRegion::ReleaseMaskRef(held);  // the last reference deletes it
  }
  // A region deletes the mask it still holds.
  auto* second = new CZR_CountedMask;
  ASSERT_TRUE(second->Create(2, 2, 0x108));
  CZR_ClipRegion region;
  // No reference is taken here, so the region's destructor drops the only one, and a leak checker
  // would report the mask if it were not deleted.
  region.SetBoxAndMask(ZR_IntRect{0, 0, 2, 2}, second);
}

}  // namespace
