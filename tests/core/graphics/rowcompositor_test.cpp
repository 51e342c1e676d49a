// Row compositor: the fall-back from a failing SIMD compositor, row indices,
// mask colours and palettes prepared for the destination, and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "core/graphics/zr_rowcompositor.h"
#include "core/graphics/zr_rows.h"
#include "core/simd/zr_simd_context.h"
#include "row_model.h"

namespace {

using namespace zr_rowtest;

// A compositor whose rows succeed (filling the row with a marker) until
// `okRows` rows were stored, and fail afterwards.
class FlakyContext : public CZRHAL_SIMDContext {
 public:
  explicit FlakyContext(int okRows) : okRows_(okRows) {}
  int SetArgbLine(const uint8_t*, uint8_t* dest, const uint8_t*, uint8_t*, const uint8_t*) override {
    dest_ = dest;
    return 1;
  }
  int Compose() override { return calls_++ < okRows_ ? 1 : 0; }
  int StoreLineWithAlpha(uint8_t* dest, uint8_t*) override {
    memset(dest, 0x5A, 16);
    return 1;
  }
  int calls_ = 0;

 private:
  int okRows_;
  uint8_t* dest_ = nullptr;
};

TEST(RowCompositor, FailingSimdRowFallsBackAndStaysPlain) {
  CZR_RowCompositor rc;
  ASSERT_EQ(rc.Init(0x220, 0x220, 4, nullptr, 0, 1, 0, 0, 0, nullptr), 1);
  EXPECT_EQ(rc.GetRowIndex(), 0);
  FlakyContext simd(2);
  Rng rng(31);
  std::vector<std::vector<uint8_t>> dest(5), want(5), src(5);
  for (int y = 0; y < 5; ++y) {
    dest[y] = rng.Row(16);
    src[y] = rng.Row(16);
    want[y] = dest[y];
    if (y < 2)
      memset(want[y].data(), 0x5A, 16);  // composited by the SIMD rows, once
    else
      ZR_RowArgbOnArgb(want[y].data(), src[y].data(), 4, 1, nullptr, nullptr, nullptr);
  }
  for (int y = 0; y < 5; ++y)
    rc.BlendRgbRow(&simd, dest[y].data(), src[y].data(), 4, nullptr, nullptr, nullptr, true);
  EXPECT_TRUE(rc.SimdFailed());
  EXPECT_EQ(simd.calls_, 3);  // rows after the failure never ask the compositor again
  for (int y = 0; y < 5; ++y) EXPECT_EQ(dest[y], want[y]) << y;
}

TEST(RowCompositor, RowIndices) {
  struct Case {
    uint32_t dest, src;
    int blend, clip, want;
  } cases[] = {
      {0x220, 0x220, 0, 0, 4},  {0x220, 0x018, 1, 1, 9},  {0x018, 0x020, 0, 1, 15},
      {0x018, 0x218, 3, 0, 2},  {0x620, 0x620, 0, 0, 52}, {0x420, 0x420, 0, 0, 55},
      {0x220, 0x001, 0, 0, 11}, {0x218, 0x008, 0, 0, 2},  {0x620, 0x408, 5, 0, 6},
      {0x020, 0x001, 0, 0, 8},
  };
  for (const Case& c : cases) {
    CZR_RowCompositor rc;
    ASSERT_EQ(rc.Init(c.dest, c.src, 4, nullptr, 0, c.blend, c.clip, 0, 0, nullptr), 1)
        << c.dest << " " << c.src;
    EXPECT_EQ(rc.GetRowIndex(), c.want) << c.dest << " " << c.src;
  }
}

TEST(RowCompositor, Refusals) {
  CZR_RowCompositor a, b, c, d, e;
  EXPECT_EQ(a.Init(0x001, 0x220, 4, nullptr, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(b.Init(0x420, 0x220, 4, nullptr, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(c.Init(0x620, 0x108, 4, nullptr, 0xFF102030, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(d.Init(0x008, 0x220, 4, nullptr, 0, 0, 0, 1, 0, nullptr), 0);
  EXPECT_EQ(e.Init(0x108, 0x101, 4, nullptr, 0, 0, 0, 1, 0, nullptr), 0);
  // A CMYK mask colour onto CMYK without a transform is used as it is.
  CZR_RowCompositor f;
  ASSERT_EQ(f.Init(0x420, 0x108, 1, nullptr, 0x10203040, 0, 0, 0, 0x1FF, nullptr), 1);
  uint8_t dest[4] = {0, 0, 0, 0}, m = 255;
  f.BlendByteMaskRow(nullptr, dest, &m, 1, nullptr, nullptr, false);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
}

TEST(RowCompositor, BitMaskOnRgbWithAlphaRowUsesThreeBytePixels) {
  // 0x218 destination: 3-byte pixels and the alpha row, like the byte-mask row.
  CZR_RowCompositor rc;
  ASSERT_EQ(rc.Init(0x218, 0x101, 5, nullptr, 0xC0102030, 0, 0, 0, 0, nullptr), 1);
  Rng rng(32);
  auto dest = rng.Row(15), alpha = rng.Row(5);
  auto wantD = dest, wantA = alpha;
  const uint8_t bits[2] = {0x5B, 0x80};  // from bit 3: 1, 1, 0, 1, 1
  const uint8_t bytes[5] = {255, 255, 0, 255, 255};
  ZR_RowByteMaskOnRgba(wantD.data(), bytes, 0xC0, 0x10, 0x20, 0x30, 5, 0, nullptr, wantA.data());
  rc.BlendBitMaskRow(nullptr, dest.data(), bits, 3, 5, nullptr, alpha.data(), false);
  EXPECT_EQ(dest, wantD);
  EXPECT_EQ(alpha, wantA);
}

TEST(RowCompositor, MaskColourOntoGreyAndPalettesOntoGrey) {
  // Grey of a mask colour is its luminance; an 8-bit CMYK grey takes 255 minus it.
  CZR_RowCompositor grey, cmykGrey;
  ASSERT_EQ(grey.Init(0x008, 0x108, 1, nullptr, 0xFFFF0000, 0, 0, 0, 0, nullptr), 1);
  ASSERT_EQ(cmykGrey.Init(0x408, 0x108, 1, nullptr, 0xFFFF0000, 0, 0, 0, 0, nullptr), 1);
  uint8_t d1 = 0, d2 = 0, m = 255;
  grey.BlendByteMaskRow(nullptr, &d1, &m, 1, nullptr, nullptr, false);
  cmykGrey.BlendByteMaskRow(nullptr, &d2, &m, 1, nullptr, nullptr, false);
  EXPECT_EQ(d1, 76);
  EXPECT_EQ(d2, 255 - 76);
  // A colour palette onto grey: the luminance of each entry; without a
  // palette, the grey ramp.
  const uint32_t pal[2] = {0xFF0000FF, 0xFF00FF00};
  CZR_RowCompositor withPal, ramp;
  ASSERT_EQ(withPal.Init(0x008, 0x001, 2, pal, 0, 0, 0, 0, 0, nullptr), 1);
  ASSERT_EQ(ramp.Init(0x008, 0x001, 2, nullptr, 0, 0, 0, 0, 0, nullptr), 1);
  const uint8_t bits = 0x40;  // pixels 0, 1
  uint8_t g[2] = {9, 9}, r[2] = {9, 9};
  withPal.BlendPaletteRow(nullptr, g, &bits, 0, 2, nullptr, nullptr, nullptr, false);
  ramp.BlendPaletteRow(nullptr, r, &bits, 0, 2, nullptr, nullptr, nullptr, false);
  EXPECT_EQ(g[0], 11 * 255 / 100);
  EXPECT_EQ(g[1], 59 * 255 / 100);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 255);
}

}  // namespace
