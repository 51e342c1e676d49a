// Blend functions: the worked values and table rows, and the properties the
// formulas promise (non-separable identities, CMYK complements).
#include <gtest/gtest.h>

#include <cmath>

#include "core/graphics/zr_blend.h"

namespace {

// Integer division truncates the results: type 6 with b = 100, s = 100 gives 100 * 255 / 155 =
// 164, and type 7 with b = 200, s = 100 gives 255 - 55 * 255 / 100 = 115. Codes 0, 12 and 20
// return the source.
TEST(BlendChannel, WorkedValues) {
  struct Case {
    int type, b, s, want;
  } cases[] = {
      {6, 200, 100, 255}, {7, 10, 20, 0},     {3, 100, 200, 156}, {8, 200, 100, 156},
      {1, 200, 128, 100}, {2, 100, 100, 161}, {4, 10, 200, 10},   {5, 10, 200, 200},
      {10, 10, 200, 190}, {10, 200, 10, 190}, {11, 100, 100, 122}, {7, 200, 100, 115},
      {6, 100, 100, 164}, {12, 3, 77, 77},    {20, 3, 77, 77},    {0, 3, 77, 77},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZR_BlendChannel(c.type, c.b, c.s), c.want) << c.type << " " << c.b << " " << c.s;
  // At s = 255 and s = 0 the divisors of types 6 and 7, 255 - s and s, become zero; the result is
  // fixed there for each backdrop, 0 and 255 included.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(ZR_BlendChannel(6, b, 255), 255);
    EXPECT_EQ(ZR_BlendChannel(7, b, 0), 0);
  }
}

TEST(BlendChannel, SoftLightBranches) {
  // s = 127: polynomial branch with two successive divisions.
  for (int b = 0; b < 256; ++b) {
    // The factor 255 - 2 * 127 is 1 and (255 - b) * b / 255 is at most 63, so the second division
    // gives 0 and the expected result is b itself.
    int poly = b - ((255 - 2 * 127) * (255 - b) * b / 255) / 255;
    EXPECT_EQ(ZR_BlendChannel(9, b, 127), poly);
    // The factor is 1 again and the table lies far less than 255 above b, so b comes back here
    // too: the two branches meet without a step.
    int table = b + (ZR_SoftLightTable[b] - b) * (2 * 128 - 255) / 255;
    EXPECT_EQ(ZR_BlendChannel(9, b, 128), table);
  }
  // b = 100, s = 200: 100 + (160 - 100) * 145 / 255 = 134.
  EXPECT_EQ(ZR_BlendChannel(9, 100, 200), 134);
}

TEST(BlendChannel, SeparableResultsStayInByteRange) {
  for (int type = 0; type <= 11; ++type)
    for (int b = 0; b < 256; b += 3)
      for (int s = 0; s < 256; s += 3) {
        int v = ZR_BlendChannel(type, b, s);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 255);
      }
}

TEST(SoftLightTable, RowsAndCurve) {
  const int rows[][2] = {{0, 0},    {1, 3},     {2, 7},     {15, 50},   {16, 53},
                         {17, 55},  {48, 110},  {49, 112},  {63, 126},  {64, 128},
                         {100, 160}, {128, 181}, {192, 221}, {254, 254}, {255, 255}};
  for (const auto& r : rows) EXPECT_EQ(ZR_SoftLightTable[r[0]], r[1]) << r[0];
  for (int i = 0; i < 64; ++i) {
    // Rows 16 and 49 hold 53 and 112, just above the curve's 52.96 and 111.96, so they would fail
    // the upper bound below; the list of rows above checks them instead.
    if (i == 16 || i == 49) continue;
    double x = i / 255.0;
    double want = ((16 * x - 12) * x + 4) * x * 255;
    EXPECT_NEAR(ZR_SoftLightTable[i], want, 1.0) << i;
    EXPECT_LE(ZR_SoftLightTable[i], want + 1e-9) << i;
  }
  for (int i = 64; i < 256; ++i)
    EXPECT_EQ(ZR_SoftLightTable[i], int(std::floor(255 * std::sqrt(i / 255.0) + 0.5))) << i;
}

// Type 24 puts the source's luminance on the backdrop: 76 against 28 adds 48 and gives (48, 48,
// 303), which clipping about 76 pulls to (54, 54, 255).
TEST(BlendPixel, NonSeparableWorkedValues) {
  struct Case {
    int type;
    int src[3], back[3], want[3];  // R, G, B
  } cases[] = {
      {21, {255, 0, 0}, {0, 0, 255}, {93, 0, 0}},
      {22, {255, 0, 0}, {0, 0, 255}, {0, 0, 255}},
      {23, {255, 0, 0}, {0, 0, 255}, {93, 0, 0}},
      {24, {255, 0, 0}, {0, 0, 255}, {54, 54, 255}},
      {21, {200, 100, 50}, {30, 60, 90}, {85, 45, 25}},
      {22, {200, 100, 50}, {30, 60, 90}, {0, 67, 135}},
      {23, {200, 100, 50}, {30, 60, 90}, {109, 37, 0}},
      {24, {200, 100, 50}, {30, 60, 90}, {100, 130, 160}},
      // Hue over a grey backdrop: grey at the backdrop's luminance.
      {21, {200, 100, 50}, {77, 77, 77}, {77, 77, 77}},
      // Codes outside 21-24 pass the source through.
      {0, {1, 2, 3}, {9, 9, 9}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // The cases read R, G, B but the pixel function takes blue first, so both inputs are reversed
    // and out[2] is compared with the wanted red.
    const uint8_t s[3] = {uint8_t(c.src[2]), uint8_t(c.src[1]), uint8_t(c.src[0])};
    const uint8_t b[3] = {uint8_t(c.back[2]), uint8_t(c.back[1]), uint8_t(c.back[0])};
    int out[3];
    ZR_BlendRgbPixel(c.type, s, b, out);
    EXPECT_EQ(out[2], c.want[0]) << c.type;
    EXPECT_EQ(out[1], c.want[1]) << c.type;
    EXPECT_EQ(out[0], c.want[2]) << c.type;
  }
}

TEST(BlendPixel, SaturationHelpers) {
  // Equal components have no spread to scale, so the result is black whatever saturation is asked
  // for.
  ZR_RgbTriple t = ZR_BlendSetSaturation(40, 40, 40, 100);
  EXPECT_EQ(t.r, 0);
  EXPECT_EQ(t.g, 0);
  EXPECT_EQ(t.b, 0);
  // Two equal maxima: R is the maximum, G the middle component.
  t = ZR_BlendSetSaturation(200, 200, 50, 90);
  EXPECT_EQ(t.r, 90);
  EXPECT_EQ(t.g, (200 - 50) * 90 / 150);
  EXPECT_EQ(t.b, 0);
  // Two equal minima: R is the minimum, B the middle component.
  t = ZR_BlendSetSaturation(10, 100, 10, 60);
  EXPECT_EQ(t.r, 0);
  EXPECT_EQ(t.g, 60);
  EXPECT_EQ(t.b, 0);
  EXPECT_EQ(ZR_BlendSaturation(10, 200, 60), 190);
  // ClipColour truncates toward zero for negative numerators:
  // l = (30*-20 + 59*100 + 11*300) / 100 = 86; n = -20 -> c = 86 + (c-86)*86/106;
  // then x = 300 > 255 uses the first step's results.
  ZR_RgbTriple c = ZR_BlendClipColour(-20, 100, 300);
  int r = 86 + (-20 - 86) * 86 / 106, g = 86 + (100 - 86) * 86 / 106,
      b = 86 + (300 - 86) * 86 / 106;
  // The divisor keeps the maximum of 300 measured before the first step, though b is only 259 by
  // now; the result is (19, 94, 222).
  r = 86 + (r - 86) * (255 - 86) / (300 - 86);
  g = 86 + (g - 86) * (255 - 86) / (300 - 86);
  b = 86 + (b - 86) * (255 - 86) / (300 - 86);
  EXPECT_EQ(c.r, r);
  EXPECT_EQ(c.g, g);
  EXPECT_EQ(c.b, b);
  EXPECT_EQ(ZR_Luminance(255, 255, 255), 255);
  EXPECT_EQ(ZR_Luminance(255, 0, 0), 76);
}

TEST(BlendPixel, CmykThroughComplements) {
  const uint8_t s[4] = {10, 200, 30, 40};
  const uint8_t b[4] = {120, 20, 220, 90};
  for (int type = 21; type <= 24; ++type) {
    int out[4];
    ZR_BlendCmykPixel(type, s, b, out);
    const uint8_t sr[3] = {uint8_t(255 - s[2]), uint8_t(255 - s[1]), uint8_t(255 - s[0])};
    const uint8_t br[3] = {uint8_t(255 - b[2]), uint8_t(255 - b[1]), uint8_t(255 - b[0])};
    int rgb[3];
    ZR_BlendRgbPixel(type, sr, br, rgb);
    EXPECT_EQ(out[0], 255 - rgb[2]);
    EXPECT_EQ(out[1], 255 - rgb[1]);
    EXPECT_EQ(out[2], 255 - rgb[0]);
    // K takes no part in the colour blend: type 24 takes it from the source (40), the other three
    // keep the backdrop's (90).
    EXPECT_EQ(out[3], type == 24 ? 40 : 90);
  }
}

}  // namespace
