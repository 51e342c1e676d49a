// JBIG2 bitmaps: geometry and limits, and composition with every operator
// against a per-pixel model at random sizes, offsets and bit alignments.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/codecs/jbig2/jbig2_bitmap.h"

namespace {

// Checks the bitmap class by driving it directly and reading single pixels back. Fixed cases cover
// row size, refused dimensions, row copies, growth and clipping. The random test fills source and
// destination with noise, saves the destination's pixels, composes, then compares each pixel with
// what Model gives for the saved and source values. Each bitmap is built on a TestModule, which
// adds nothing to its base class.
class TestModule : public CPDF_Jbig2Interface {};

// Works on single pixels of 0 or 1, hence 1 - (d ^ s) for XNOR: ~ would also set the higher bits.
// Replace is left to the default case.
int Model(int op, int d, int s) {
  switch (op) {
    case JBIG2_COMBINE_OR: return d | s;
    case JBIG2_COMBINE_AND: return d & s;
    case JBIG2_COMBINE_XOR: return d ^ s;
    case JBIG2_COMBINE_XNOR: return 1 - (d ^ s);
    default: return s;
  }
}

// Writes whole rows, padding included: at width 33 the stride of 8 bytes leaves 31 random bits
// past the last pixel, so a composition that lets padding in shows up as wrong pixels.
void Randomise(Jbig2Bitmap& b, std::mt19937& rng) {
  for (int64_t i = 0; i < int64_t(b.m_nStride) * b.m_nHeight; ++i) b.m_pData[i] = uint8_t(rng());
}

TEST(Jbig2Bitmap, GeometryAndLimits) {
  TestModule module;
  Jbig2Bitmap b33(&module, 33, 2), b32(&module, 32, 2);
  EXPECT_EQ(b33.m_nStride, 8);
  EXPECT_EQ(b32.m_nStride, 4);
  Jbig2Bitmap big(&module, 10000, 10000);
  // Rows round up to whole 32-bit words: 10000 pixels need 313 words, or 1252 bytes.
  EXPECT_EQ(big.m_nStride, 1252);
  EXPECT_TRUE(big.HasPixels());
  Jbig2Bitmap tooBig(&module, 100000, 10000);
  EXPECT_FALSE(tooBig.HasPixels());
  Jbig2Bitmap zero(&module, 0, 5), wide(&module, 0x7FFFFFFF, 1);
  EXPECT_FALSE(zero.HasPixels());
  EXPECT_FALSE(wide.HasPixels());
  EXPECT_EQ(zero.SetPixel(0, 0, 1), 0);
  EXPECT_EQ(zero.GetPixel(0, 0), 0);
}

TEST(Jbig2Bitmap, RowsFillAndGrowth) {
  TestModule module;
  Jbig2Bitmap b(&module, 20, 3);
  b.Fill(1);
  // Row -1 does not exist, so row 0 becomes white while row 1 keeps the fill.
  b.CopyRow(0, -1);  // the first row under typical prediction
  for (int x = 0; x < 20; ++x) {
    EXPECT_EQ(b.GetPixel(x, 0), 0);
    EXPECT_EQ(b.GetPixel(x, 1), 1);
  }
  // Row 2 is already all 1 from the fill; one cleared pixel makes the copy visible.
  b.SetPixel(5, 1, 0);
  b.CopyRow(2, 1);
  EXPECT_EQ(b.GetPixel(5, 2), 0);
  EXPECT_EQ(b.GetPixel(6, 2), 1);
  ASSERT_TRUE(b.GrowHeight(6, 0));
  EXPECT_EQ(b.m_nHeight, 6);
  EXPECT_EQ(b.GetPixel(6, 2), 1);
  EXPECT_EQ(b.GetPixel(6, 5), 0);
  // Beyond the limits and shrinking are refused, leaving the bitmap as it is.
  EXPECT_FALSE(b.GrowHeight(0x7FFFFFFF, 0));
  EXPECT_FALSE(b.GrowHeight(3, 0));
  EXPECT_EQ(b.m_nHeight, 6);
  EXPECT_EQ(b.GetPixel(6, 2), 1);
}

TEST(Jbig2Bitmap, CompositionMatchesThePixelModel) {
  TestModule module;
  // The fixed seed repeats the same draws on each run, so a failing round can be reproduced.
  std::mt19937 rng(20);
  for (int round = 0; round < 3000; ++round) {
    const int sw = 1 + int(rng() % 90), sh = 1 + int(rng() % 6);
    const int dw = 1 + int(rng() % 90), dh = 1 + int(rng() % 6);
    Jbig2Bitmap src(&module, sw, sh), dest(&module, dw, dh);
    Randomise(src, rng);
    Randomise(dest, rng);
    std::vector<int> before(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) before[size_t(y) * dw + x] = dest.GetPixel(x, y);
    const int op = int(rng() % 5);
    const int x = int(rng() % 200) - 100, y = int(rng() % 14) - 7;
    ZR_IntRect rect;
    const bool whole = rng() % 2;
    if (whole) {
      rect.right = sw;
      rect.bottom = sh;
    } else {
      rect.left = int(rng() % sw);
      rect.top = int(rng() % sh);
      // Right and bottom are exclusive and the rectangle is never empty: with sw 10 and left 7,
      // right is 8 to 10.
      rect.right = rect.left + 1 + int(rng() % (sw - rect.left));
      rect.bottom = rect.top + 1 + int(rng() % (sh - rect.top));
    }
    ASSERT_EQ(dest.ComposeFrom(x, y, &src, op, rect), 1);
    for (int py = 0; py < dh; ++py)
      for (int px = 0; px < dw; ++px) {
        // The rectangle's top left corner lands on (x, y): with x -3 and left 4, destination
        // column 0 takes source column 7.
        const int sx = px - x + rect.left, sy = py - y + rect.top;
        int expected = before[size_t(py) * dw + px];
        if (sx >= rect.left && sx < rect.right && sy >= rect.top && sy < rect.bottom)
          expected = Model(op, expected, src.GetPixel(sx, sy));
        ASSERT_EQ(dest.GetPixel(px, py), expected)
            << "round " << round << " op " << op << " at " << px << "," << py;
      }
  }
}

TEST(Jbig2Bitmap, CompositionEdges) {
  TestModule module;
  Jbig2Bitmap src(&module, 10, 10), dest(&module, 20, 20);
  src.Fill(1);
  dest.Fill(0);
  ASSERT_EQ(dest.ComposeFrom(-5, -5, &src, JBIG2_COMBINE_OR), 1);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(dest.GetPixel(x, y), x < 5 && y < 5 ? 1 : 0);
  // XNOR of zeros onto zeros sets the covered pixels.
  src.Fill(0);
  dest.Fill(0);
  // Covers columns 3 to 12 and rows 4 to 13, so (13, 13) lies just outside.
  ASSERT_EQ(dest.ComposeFrom(3, 4, &src, JBIG2_COMBINE_XNOR), 1);
  EXPECT_EQ(dest.GetPixel(3, 4), 1);
  EXPECT_EQ(dest.GetPixel(12, 13), 1);
  EXPECT_EQ(dest.GetPixel(13, 13), 0);
  // Offsets beyond 2^20 and unknown operators are refused.
  EXPECT_EQ(dest.ComposeFrom(1048577, 0, &src, JBIG2_COMBINE_OR), 0);
  EXPECT_EQ(dest.ComposeFrom(0, -2147483648LL, &src, JBIG2_COMBINE_OR), 0);
  EXPECT_EQ(dest.ComposeFrom(0, 0, &src, 5), 0);
  // A sub-bitmap copies the rectangle at any alignment.
  src.Fill(0);
  src.SetPixel(7, 2, 1);
  // Takes columns 5 to 8 and rows 1 to 3, which moves pixel (7, 2) to (2, 1). The caller deletes
  // the result.
  Jbig2Bitmap* sub = src.SubBitmap(5, 1, 4, 3);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetPixel(2, 1), 1);
  EXPECT_EQ(sub->GetPixel(1, 1), 0);
  Jbig2Delete(sub);
}

}  // namespace
