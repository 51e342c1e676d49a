#include "core/graphics/zr_quantise.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> Bgr(uint32_t rgb) {
  return {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16)};
}

TEST(ColourHistogramTest, TenColoursMostFrequentFirst) {
  // Colour i occurs 3 * (i + 1) times; low nibbles are set so that they must
  // be cleared in the palette.
  std::vector<uint8_t> row;
  std::vector<uint32_t> colours;
  for (int i = 0; i < 10; ++i) {
    uint32_t c = static_cast<uint32_t>(0x10 * i + 0x0F) << 16 | static_cast<uint32_t>(0xF0 - 0x10 * i + 7) << 8 |
                 static_cast<uint32_t>(0x35 + 0x11 * i);
    colours.push_back(c);
    for (int k = 0; k < 3 * (i + 1); ++k) {
      auto p = Bgr(c);
      row.insert(row.end(), p.begin(), p.end());
      row.push_back(0xAB);  // fourth byte of a 32-bpp pixel
    }
  }
  CZR_ColourHistogram h;
  ASSERT_TRUE(h.Allocate());
  h.CountRow(row.data(), static_cast<int>(row.size() / 4), 4);
  h.ChoosePalette();
  EXPECT_EQ(h.GetKeyCount(), 10);
  const uint32_t* pal = h.GetPalette();
  for (int j = 0; j < 10; ++j) {
    uint32_t c = colours[9 - j];
    EXPECT_EQ(pal[j], 0xFF000000u | (c & 0xF0F0F0)) << j;
    EXPECT_EQ(h.IndexOf(Bgr(c).data()), j);
  }
  for (int j = 10; j < 256; ++j) EXPECT_EQ(pal[j], 0xFF000000u) << j;
}

// 300 distinct keys; key i occurs i + 1 times (all counts distinct) so the
// 256 most frequent are keys 44..299 and keys 0..43 take the nearest.
TEST(ColourHistogramTest, RareKeysMapToNearestEntry) {
  std::vector<int> keys;
  for (int i = 0; i < 300; ++i) keys.push_back((i * 13) % 4096);  // spread out
  std::vector<uint8_t> row;
  for (int i = 0; i < 300; ++i) {
    uint32_t c = CZR_ColourHistogram::ColourOfKey(keys[i]);
    for (int k = 0; k <= i; ++k) {
      auto p = Bgr(c | 0x050505);
      row.insert(row.end(), p.begin(), p.end());
    }
  }
  CZR_ColourHistogram h;
  ASSERT_TRUE(h.Allocate());
  h.CountRow(row.data(), static_cast<int>(row.size() / 3), 3);
  h.ChoosePalette();
  EXPECT_EQ(h.GetKeyCount(), 300);
  const uint32_t* pal = h.GetPalette();
  for (int j = 0; j < 256; ++j) EXPECT_EQ(pal[j], CZR_ColourHistogram::ColourOfKey(keys[299 - j]));
  for (int i = 0; i < 300; ++i) {
    uint32_t c = CZR_ColourHistogram::ColourOfKey(keys[i]);
    int want;
    if (i >= 44) {
      want = 299 - i;
    } else {
      // Nearest by squared distance; first minimum wins.
      int best = 1000000;
      want = 0;
      for (int e = 0; e < 256; ++e) {
        int dr = static_cast<int>((c >> 16) & 0xFF) - static_cast<int>((pal[e] >> 16) & 0xFF);
        int dg = static_cast<int>((c >> 8) & 0xFF) - static_cast<int>((pal[e] >> 8) & 0xFF);
        int db = static_cast<int>(c & 0xFF) - static_cast<int>(pal[e] & 0xFF);
        int d = dr * dr + dg * dg + db * db;
        if (d < best) {
          best = d;
          want = e;
        }
      }
      EXPECT_GT(best, 0);
    }
    EXPECT_EQ(h.IndexOf(Bgr(c).data()), want) << i;
  }
}

// Equal counts: the quicksort's own order decides; recomputed here by hand
// for three keys of one count each (n = 3: pivot first, nothing moves).
TEST(ColourHistogramTest, TiesKeepTheSortOrder) {
  std::vector<uint8_t> row;
  for (uint32_t c : {0x102030u, 0x405060u, 0x708090u}) {
    auto p = Bgr(c);
    row.insert(row.end(), p.begin(), p.end());
  }
  CZR_ColourHistogram h;
  ASSERT_TRUE(h.Allocate());
  h.CountRow(row.data(), 3, 3);
  h.ChoosePalette();
  // Keys ascending after compaction: 0x123, 0x456, 0x789; sorted order
  // unchanged; the palette takes them from the end.
  EXPECT_EQ(h.GetPalette()[0], 0xFF708090u);
  EXPECT_EQ(h.GetPalette()[1], 0xFF405060u);
  EXPECT_EQ(h.GetPalette()[2], 0xFF102030u);
}

}  // namespace
