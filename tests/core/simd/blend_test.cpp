// The blend functions against the scalar model: every (source, backdrop)
// pair for the separable types, a million random pixel pairs and a grid of
// extreme colours for the non-separable ones, and the values the blend
// definitions single out.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/simd/zr_simd_blend.h"
#include "core/simd/zr_simd_cpu.h"
#include "tests/core/simd/vec_util.h"
#include "tests/core/simd/zr_simd_model.h"

namespace {

using zr_test::Lanes;
using zr_test::U16;
using zr_test::Vec;

// Runs the SIMD blend functions on chosen pixels and compares each lane with the scalar model or
// with fixed values. The Run helpers spread plain integers over 16-bit lanes, make one call and
// gather the result, and the single-pixel helpers fill the lanes with one pair and read one lane
// back. The two sweeps fetch their function through the getters, check it against the blend table,
// and count mismatches per type. Tests of this fixture are skipped on processors without the
// needed level, while the table test at the end only compares pointers and indices and so runs
// without that check.
class BlendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, so no blend function is called on a
    // processor that lacks its instructions.
    if (!ZRHAL_IsCpuLevelSupported(ZRHAL_CPU_FLAG_COMPOSITORS))
      GTEST_SKIP() << "processor below SSE4.2";
  }
};

// 16 (source, backdrop) pairs through one separable call.
std::array<int, 16> RunSeparable(ZRHAL_SeparableBlendFn fn, const std::array<int, 16>& s,
                                 const std::array<int, 16>& d) {
  // A separable call takes 16 values per operand as two registers of eight 16-bit lanes. Index i
  // goes to lane i of the low register and index i + 8 to lane i of the high one, and the output
  // is unpacked the same way, so index 11 is lane 3 of the high half throughout.
  Lanes sl, sh, dl, dh;
  for (int i = 0; i < 8; ++i) {
    sl[i] = s[i], sh[i] = s[i + 8], dl[i] = d[i], dh[i] = d[i + 8];
  }
  __m128i lo, hi;
  fn(Vec(sl), Vec(sh), Vec(dl), Vec(dh), &lo, &hi);
  std::array<int, 16> out;
  const Lanes l = U16(lo), h = U16(hi);
  for (int i = 0; i < 8; ++i) out[i] = l[i], out[i + 8] = h[i];
  return out;
}

int Separable1(int type, int s, int d) {
  std::array<int, 16> sv, dv;
  sv.fill(s);
  dv.fill(d);
  // The lanes hold the same pair, so one of them is enough. Lane agreement is covered by the
  // sweep, where the lanes differ.
  return RunSeparable(ZRHAL_GetSeparableBlend(type), sv, dv)[5];
}

// Eight pixels through one non-separable call.
std::array<zr_model::Rgb, 8> RunNonSeparable(ZRHAL_NonSeparableBlendFn fn,
                                             const std::array<zr_model::Rgb, 8>& s,
                                             const std::array<zr_model::Rgb, 8>& d) {
  // The registers go in the order blue, green, red, while an Rgb is written red, green, blue.
  // Packing and unpacking go by member name, so the test data can stay in r, g, b order.
  Lanes sb, sg, sr, db, dg, dr;
  for (int i = 0; i < 8; ++i) {
    sb[i] = s[i].b, sg[i] = s[i].g, sr[i] = s[i].r;
    db[i] = d[i].b, dg[i] = d[i].g, dr[i] = d[i].r;
  }
  __m128i ob, og, orr;
  fn(Vec(sb), Vec(sg), Vec(sr), Vec(db), Vec(dg), Vec(dr), &ob, &og, &orr);
  const Lanes b = U16(ob), g = U16(og), r = U16(orr);
  std::array<zr_model::Rgb, 8> out;
  for (int i = 0; i < 8; ++i) out[i] = {r[i], g[i], b[i]};
  return out;
}

zr_model::Rgb NonSeparable1(int type, zr_model::Rgb s, zr_model::Rgb d) {
  std::array<zr_model::Rgb, 8> sv, dv;
  sv.fill(s);
  dv.fill(d);
  return RunNonSeparable(ZRHAL_GetNonSeparableBlend(type), sv, dv)[3];
}

TEST_F(BlendTest, SeparableTypesMatchModelForEveryPair) {
  for (int type = 0; type <= 11; ++type) {
    SCOPED_TRACE(type);
    const ZRHAL_SeparableBlendFn fn = ZRHAL_GetSeparableBlend(type);
    ASSERT_NE(fn, nullptr);
    // Types 0 to 11 are their own table index, so the getter has to return the same pointer as the
    // direct lookup.
    ASSERT_EQ(fn, ZRHAL_BlendTable[type].separable);
    const zr_model::SeparableFn model = zr_model::Separable(type);
    int mismatches = 0;
    // Pair p: source = low byte, backdrop = high byte, so the source differs
    // in every lane of a call.
    for (int p = 0; p < 65536; p += 16) {
      std::array<int, 16> s, d;
      // For p = 272 the sources are 16 to 31 and the backdrop is 1 in all 16 lanes. The last call
      // starts at 65520 and ends with the pair (255, 255).
      for (int i = 0; i < 16; ++i) s[i] = (p + i) & 255, d[i] = (p + i) >> 8;
      const std::array<int, 16> got = RunSeparable(fn, s, d);
      for (int i = 0; i < 16; ++i) {
        const int want = model(s[i], d[i]);
        // The counter moves only on a mismatch, and only the first five are printed. The total is
        // still checked after the loop, so a broken function gives a short log and one full count.
        if (got[i] != want && ++mismatches <= 5)
          ADD_FAILURE() << "s=" << s[i] << " d=" << d[i] << " got " << got[i] << " want " << want;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

void ExpectNonSeparableMatches(int type, const std::vector<zr_model::Rgb>& src,
                               const std::vector<zr_model::Rgb>& dst) {
  SCOPED_TRACE(type);
  const ZRHAL_NonSeparableBlendFn fn = ZRHAL_GetNonSeparableBlend(type);
  ASSERT_NE(fn, nullptr);
  // The non-separable types 21 to 24 follow the twelve separable entries, so type 21 is at index
  // 12 and type 24 at index 15.
  ASSERT_EQ(fn, ZRHAL_BlendTable[type - 9].nonSeparable);
  const zr_model::NonSeparableFn model = zr_model::NonSeparable(type);
  int mismatches = 0;
  // Pixels left over after the last full group of eight would be skipped. Both callers pass
  // multiples of eight: 1048576 random pairs and 46656 grid pairs.
  for (size_t i = 0; i + 8 <= src.size(); i += 8) {
    std::array<zr_model::Rgb, 8> s, d;
    for (int j = 0; j < 8; ++j) s[j] = src[i + j], d[j] = dst[i + j];
    const std::array<zr_model::Rgb, 8> got = RunNonSeparable(fn, s, d);
    for (int j = 0; j < 8; ++j) {
      const zr_model::Rgb want = model(s[j], d[j]);
      if (!(got[j] == want) && ++mismatches <= 5) {
        ADD_FAILURE() << "S=(" << s[j].r << "," << s[j].g << "," << s[j].b << ") D=(" << d[j].r
                      << "," << d[j].g << "," << d[j].b << ") got (" << got[j].r << ","
                      << got[j].g << "," << got[j].b << ") want (" << want.r << "," << want.g
                      << "," << want.b << ")";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(BlendTest, NonSeparableTypesMatchModelOnAMillionRandomPairs) {
  // The fixed seed repeats the same pairs on each run with a given standard library, so a reported
  // mismatch can be reproduced.
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<int> byte(0, 255);
  constexpr size_t kPairs = 1 << 20;
  std::vector<zr_model::Rgb> src(kPairs), dst(kPairs);
  for (size_t i = 0; i < kPairs; ++i) {
    // Elements of a braced list are evaluated left to right, which fixes which random number lands
    // in which channel.
    src[i] = {byte(rng), byte(rng), byte(rng)};
    dst[i] = {byte(rng), byte(rng), byte(rng)};
  }
  for (int type = 21; type <= 24; ++type) ExpectNonSeparableMatches(type, src, dst);
}

TEST_F(BlendTest, NonSeparableTypesMatchModelOnExtremeColours) {
  // Every pair of colours whose channels are taken from a few edge values:
  // greys, ties at the maximum and minimum, the clip thresholds.
  const int kValues[] = {0, 1, 127, 128, 254, 255};
  // Six values in three channels give 216 colours, and pairing each with each gives 216 * 216 =
  // 46656 pairs.
  std::vector<zr_model::Rgb> colours;
  for (int r : kValues)
    for (int g : kValues)
      for (int b : kValues) colours.push_back({r, g, b});
  std::vector<zr_model::Rgb> src, dst;
  for (const zr_model::Rgb& s : colours)
    for (const zr_model::Rgb& d : colours) src.push_back(s), dst.push_back(d);
  for (int type = 21; type <= 24; ++type) ExpectNonSeparableMatches(type, src, dst);
}

TEST_F(BlendTest, SingledOutSeparableValues) {
  struct Case {
    int type, s, d, want;
  };
  // Hard light changes branch between source 127 and 128, and overlay does so on the backdrop: 127
  // gives 0 but 128 gives 1. The soft light results also pin down the rounding: for s = 0 and d =
  // 128, 128 * 127 / 255 is 63.75, and 128 - 63 = 65.
  const Case kCases[] = {
      {ZRHAL_BLEND_COLORDODGE, 255, 0, 255}, {ZRHAL_BLEND_COLORDODGE, 254, 1, 255},
      {ZRHAL_BLEND_COLORDODGE, 0, 100, 100}, {ZRHAL_BLEND_COLORBURN, 0, 255, 0},
      {ZRHAL_BLEND_COLORBURN, 255, 255, 255}, {ZRHAL_BLEND_COLORBURN, 1, 254, 0},
      {ZRHAL_BLEND_HARDLIGHT, 127, 255, 254}, {ZRHAL_BLEND_HARDLIGHT, 128, 0, 1},
      {ZRHAL_BLEND_SOFTLIGHT, 255, 16, 53},  {ZRHAL_BLEND_SOFTLIGHT, 255, 64, 128},
      {ZRHAL_BLEND_SOFTLIGHT, 0, 128, 65},   {ZRHAL_BLEND_SOFTLIGHT, 100, 200, 191},
      {ZRHAL_BLEND_SOFTLIGHT, 200, 100, 134}, {ZRHAL_BLEND_EXCLUSION, 255, 255, 0},
      {ZRHAL_BLEND_EXCLUSION, 255, 0, 255},  {ZRHAL_BLEND_OVERLAY, 0, 127, 0},
      {ZRHAL_BLEND_OVERLAY, 0, 128, 1},      {ZRHAL_BLEND_DIFFERENCE, 10, 250, 240},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Separable1(c.type, c.s, c.d), c.want)
        << "type " << c.type << " s=" << c.s << " d=" << c.d;
  }
  // Soft light at s = 255 is the curve itself.
  for (int d = 0; d < 256; ++d)
    EXPECT_EQ(Separable1(ZRHAL_BLEND_SOFTLIGHT, 255, d), ZRHAL_SoftLightTable[d]) << d;
}

TEST_F(BlendTest, GreyOntoGrey) {
  for (int s : {0, 77, 200, 255}) {
    for (int d : {0, 30, 128, 255}) {
      const zr_model::Rgb sg{s, s, s}, dg{d, d, d};
      // Grey has no saturation, so hue, saturation and colour leave a grey with the luminosity of
      // the backdrop, which is the backdrop itself. Luminosity takes that value from the source
      // instead.
      EXPECT_EQ(NonSeparable1(ZRHAL_BLEND_HUE, sg, dg), dg);
      EXPECT_EQ(NonSeparable1(ZRHAL_BLEND_SATURATION, sg, dg), dg);
      EXPECT_EQ(NonSeparable1(ZRHAL_BLEND_COLOR, sg, dg), dg);
      EXPECT_EQ(NonSeparable1(ZRHAL_BLEND_LUMINOSITY, sg, dg), sg);
    }
  }
}

TEST_F(BlendTest, NonSeparableWeightsFallOnTheThirdSecondFirstChannel) {
  // Colour of pure red (third argument) onto mid grey, by hand: Lum(S) = 76,
  // delta 52 gives (307, 52, 52) with L = 128; clipped above 255 with
  // (c - 128) * 127 / 179: red 255, green and blue 128 - 53 = 75.
  EXPECT_EQ(NonSeparable1(ZRHAL_BLEND_COLOR, {255, 0, 0}, {128, 128, 128}),
            (zr_model::Rgb{255, 75, 75}));
  // Pure blue (first argument) weighs 11: Lum 28, delta 100 gives
  // (100, 100, 355), clipped with (c - 128) * 127 / 227.
  EXPECT_EQ(NonSeparable1(ZRHAL_BLEND_COLOR, {0, 0, 255}, {128, 128, 128}),
            (zr_model::Rgb{128 - 15, 128 - 15, 128 + 127}));
}

TEST(BlendTable, TypesWithoutFunction) {
  for (int type = 0; type <= 11; ++type) {
    EXPECT_EQ(ZRHAL_BlendIndex(type), type);
    EXPECT_NE(ZRHAL_GetSeparableBlend(type), nullptr);
    EXPECT_EQ(ZRHAL_GetNonSeparableBlend(type), nullptr);
  }
  for (int type = 21; type <= 24; ++type) {
    EXPECT_EQ(ZRHAL_BlendIndex(type), type - 9);
    EXPECT_EQ(ZRHAL_GetSeparableBlend(type), nullptr);
    EXPECT_NE(ZRHAL_GetNonSeparableBlend(type), nullptr);
  }
  // Covers both edges of the gap between the groups and both ends of int. Subtracting 9 without a
  // range check would turn type 20 into index 11, a separable entry, and would overflow for the
  // smallest int.
  for (int type : {-1, -9, -2147483647 - 1, 12, 16, 20, 25, 100, 2147483647}) {
    EXPECT_EQ(ZRHAL_BlendIndex(type), -1) << type;
    EXPECT_FALSE(ZRHAL_HasBlendFunction(type)) << type;
    EXPECT_EQ(ZRHAL_GetSeparableBlend(type), nullptr) << type;
    EXPECT_EQ(ZRHAL_GetNonSeparableBlend(type), nullptr) << type;
  }
  // Every table entry holds exactly one function of the right kind.
  for (int i = 0; i < ZRHAL_BLEND_TABLE_SIZE; ++i) {
    // Comparing two booleans checks both directions at once: a missing function below index 12
    // fails, and so does a stray one from 12 on.
    EXPECT_EQ(ZRHAL_BlendTable[i].separable != nullptr, i < 12) << i;
    EXPECT_EQ(ZRHAL_BlendTable[i].nonSeparable != nullptr, i >= 12) << i;
  }
}

}  // namespace
