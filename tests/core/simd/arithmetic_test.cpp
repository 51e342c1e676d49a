// The vector operations against the scalar model over their whole input
// ranges (or large random samples where the range is too big), and the
// values the definitions single out.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/simd/zr_simd_cpu.h"
#include "core/simd/zr_simd_ops_sse41.h"
#include "tests/core/simd/vec_util.h"
#include "tests/core/simd/zr_simd_model.h"

namespace {

using zr_test::Lanes;
using zr_test::S16;
using zr_test::S32;
using zr_test::Splat;
using zr_test::U16;
using zr_test::Vec;

class ArithmeticTest : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp also keeps the test body from running, so a processor without the needed
  // instructions never reaches the vector code. Tests here must use TEST_F to get this check.
  void SetUp() override {
    if (!ZRHAL_IsCpuLevelSupported(ZRHAL_CPU_FLAG_COMPOSITORS))
      GTEST_SKIP() << "processor below SSE4.2";
  }
};

// Eight consecutive values starting at `first`.
Lanes Run8(int first) {
  Lanes v;
  for (int i = 0; i < 8; ++i) v[i] = first + i;
  return v;
}

TEST_F(ArithmeticTest, Div255EveryValue) {
  // Steps of eight cover 0 to 65535 exactly; the last vector starts at 65528.
  for (int v = 0; v < 65536; v += 8) {
    const Lanes got = U16(ZRHAL_Div255(Vec(Run8(v))));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(got[i], zr_model::Div255(v + i)) << v + i;
  }
  // The division truncates: 65025 is 255 * 255 and gives 255, while one less already gives 254.
  EXPECT_EQ(U16(ZRHAL_Div255(Splat(65025)))[0], 255);
  EXPECT_EQ(U16(ZRHAL_Div255(Splat(65024)))[0], 254);
  EXPECT_EQ(U16(ZRHAL_Div255(Splat(254)))[0], 0);
}

TEST_F(ArithmeticTest, Union255EveryPair) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; b += 8) {
      const Lanes got = U16(ZRHAL_Union255(Splat(a), Vec(Run8(b))));
      for (int i = 0; i < 8; ++i) ASSERT_EQ(got[i], zr_model::Union255(a, b + i));
    }
    // Zero is the neutral element and 255 absorbs the other operand, which must hold exactly or
    // blending would drift at fully clear and fully opaque values.
    EXPECT_EQ(U16(ZRHAL_Union255(Splat(0), Splat(a)))[0], a);
    EXPECT_EQ(U16(ZRHAL_Union255(Splat(255), Splat(a)))[0], 255);
  }
}

TEST_F(ArithmeticTest, Lerp255EveryTriple) {
  for (int w = 0; w < 256; ++w) {
    for (int x = 0; x < 256; ++x) {
      for (int y = 0; y < 256; y += 8) {
        __m128i to;
        // The loop goes through the form that writes to a pointer and the single checks below use
        // the form that returns its result, so both are exercised.
        ZRHAL_Lerp255To(Splat(w), Splat(x), Vec(Run8(y)), &to);
        const Lanes got = U16(to);
        for (int i = 0; i < 8; ++i) ASSERT_EQ(got[i], zr_model::Lerp255(w, x, y + i));
      }
    }
  }
  // The weight belongs to the last operand, and the result is truncated. From 0 to 255 at weight
  // 128 gives 128; the other way round gives 255 * 127 / 255 = 127. Weights 0 and 255 return an
  // end point exactly.
  EXPECT_EQ(U16(ZRHAL_Lerp255(Splat(128), Splat(0), Splat(255)))[0], 128);
  EXPECT_EQ(U16(ZRHAL_Lerp255(Splat(128), Splat(255), Splat(0)))[0], 127);
  EXPECT_EQ(U16(ZRHAL_Lerp255(Splat(0), Splat(17), Splat(200)))[0], 17);
  EXPECT_EQ(U16(ZRHAL_Lerp255(Splat(255), Splat(17), Splat(200)))[0], 200);
}

// The second operand spans a full word, so products reach 255 * 65535 = 16711425, far beyond a
// 16-bit lane.
TEST_F(ArithmeticTest, MulDiv255SqOverByteTimesWord) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 65536; b += 8) {
      const Lanes got = U16(ZRHAL_MulDiv255Sq(Splat(a), Vec(Run8(b))));
      for (int i = 0; i < 8; ++i) ASSERT_EQ(got[i], zr_model::MulDiv255Sq(a, b + i)) << a << "*" << b + i;
    }
  }
}

// Three bytes multiply to at most 255 * 255 * 255 = 16581375, so this product does not fit a
// 16-bit lane either.
TEST_F(ArithmeticTest, Mul3Div255SqEveryTriple) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; c += 8) {
        const Lanes got = U16(ZRHAL_Mul3Div255Sq(Splat(a), Splat(b), Vec(Run8(c))));
        for (int i = 0; i < 8; ++i) ASSERT_EQ(got[i], zr_model::Mul3Div255Sq(a, b, c + i));
      }
    }
  }
}

TEST_F(ArithmeticTest, Quotient16) {
  // A fixed seed repeats the same samples from run to run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> word(0, 65535), small(1, 600);
  for (int n = 0; n < 200000; ++n) {
    Lanes num, div;
    // Even lanes draw divisors from 1 to 600 to get large quotients, many of them saturated. Odd
    // lanes draw from all words, where the quotient is mostly small and a zero divisor can turn
    // up.
    for (int i = 0; i < 8; ++i) num[i] = word(rng), div[i] = (i & 1) ? word(rng) : small(rng);
    Lanes a, b;
    __m128i q1, q2;
    // The operands are swapped for the second pair, so one call yields num/div and div/num.
    ZRHAL_QuotientPair16(Vec(num), Vec(div), Vec(div), Vec(num), &q1, &q2);
    a = S16(q1);
    b = S16(q2);
    for (int i = 0; i < 8; ++i) {
      // Quotients stop at 32767 and division by zero gives -32768, even for 0/0. The lanes are
      // read as signed so that this marker can be told from a large quotient.
      const int want1 = div[i] ? std::min(num[i] / div[i], 32767) : -32768;
      const int want2 = num[i] ? std::min(div[i] / num[i], 32767) : -32768;
      ASSERT_EQ(a[i], want1) << num[i] << "/" << div[i];
      ASSERT_EQ(b[i], want2) << div[i] << "/" << num[i];
    }
  }
  __m128i to;
  ZRHAL_Quotient16To(Vec({0, 1, 65535, 65535, 100, 255, 65025, 0}),
                     Vec({0, 0, 1, 65535, 3, 255, 255, 7}), &to);
  EXPECT_EQ(S16(to), (Lanes{-32768, -32768, 32767, 1, 33, 1, 255, 0}));
}

TEST_F(ArithmeticTest, QuotientByFloat16) {
  for (int v = 0; v < 65536; v += 8) {
    const Lanes got = U16(ZRHAL_QuotientByFloat16(Vec(Run8(v)), _mm_set1_ps(127.5f)));
    // Dividing by 127.5 equals 2v / 255, which gives the expected value in integers, without
    // rounding of its own.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(got[i], (2 * (v + i)) / 255) << v + i;
  }
  // The four float divisors serve the lower four lanes and then the upper four again.
  const Lanes got = U16(ZRHAL_QuotientByFloat16(Splat(1000), _mm_setr_ps(1, 2, 4, 8)));
  EXPECT_EQ(got, (Lanes{1000, 500, 250, 125, 1000, 500, 250, 125}));
}

TEST_F(ArithmeticTest, Quotient32TruncatesTowardZero) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> num(-200000, 200000), div(-600, 600);
  for (int n = 0; n < 200000; ++n) {
    std::array<int, 4> a, b;
    for (int i = 0; i < 4; ++i) {
      a[i] = num(rng);
      // Zero is drawn again because the expected value below uses integer division, which is
      // undefined for it.
      do b[i] = div(rng);
      while (b[i] == 0);
    }
    const std::array<int, 4> got = S32(ZRHAL_Quotient32(zr_test::Vec32(a), zr_test::Vec32(b)));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(got[i], a[i] / b[i]) << a[i] << "/" << b[i];
  }
  // Flooring would give -4 for -7 / 2; truncation gives -3, as in C++.
  EXPECT_EQ(S32(ZRHAL_Quotient32(zr_test::Vec32({-7, 7, -7, 0}), zr_test::Vec32({2, -2, -2, 5}))),
            (std::array<int, 4>{-3, -3, 3, 0}));
}

// All 2^24 colours. The weights 30, 59 and 11 add up to 100, so the weighted sum is at most 25500
// and fits a signed 16-bit lane.
TEST_F(ArithmeticTest, Lum16EveryColour) {
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; b += 8) {
        const Lanes got = U16(ZRHAL_Lum16(Splat(r), Splat(g), Vec(Run8(b))));
        for (int i = 0; i < 8; ++i) ASSERT_EQ(got[i], zr_model::Lum({r, g, b + i}));
      }
    }
  }
}

TEST_F(ArithmeticTest, Lum32AndClipColor32OnShiftedColours) {
  // The colours ClipColor meets: a colour of 0..255 moved to a luminance of
  // 0..255 (a grey never leaves the range, so no divisor is zero).
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < 300000; ++n) {
    std::array<int, 4> r, g, b;
    for (int i = 0; i < 4; ++i) {
      r[i] = byte(rng), g[i] = byte(rng), b[i] = byte(rng);
      // Adding d to each channel moves the weighted sum by 100 * d, so the luminance lands exactly
      // on the random target. Red (255, 0, 0) has luminance 76; for a target of 200, d is 124 and
      // the colour becomes (379, 124, 124), which ClipColor must bring back into range.
      const int d = byte(rng) - zr_model::Lum({r[i], g[i], b[i]});
      r[i] += d, g[i] += d, b[i] += d;
    }
    const __m128i vr = zr_test::Vec32(r), vg = zr_test::Vec32(g), vb = zr_test::Vec32(b);
    const std::array<int, 4> lum = S32(ZRHAL_Lum32(vr, vg, vb));
    // The red result is called orr because `or' is an operator keyword in C++. Results come back
    // in the order blue, green, red.
    __m128i ob, og, orr;
    ZRHAL_ClipColor32(vr, vg, vb, &ob, &og, &orr);
    const std::array<int, 4> cb = S32(ob), cg = S32(og), cr = S32(orr);
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(lum[i], (30 * r[i] + 59 * g[i] + 11 * b[i]) / 100);
      const zr_model::Rgb want = zr_model::ClipColor({r[i], g[i], b[i]});
      ASSERT_EQ(zr_model::Rgb({cr[i], cg[i], cb[i]}), want)
          << r[i] << "," << g[i] << "," << b[i];
    }
  }
  // In range: unchanged.
  __m128i ob, og, orr;
  // Includes 0 and 255, the ends of the range, which must not count as outside it.
  ZRHAL_ClipColor32(zr_test::Vec32({0, 255, 10, 100}), zr_test::Vec32({0, 255, 20, 100}),
                    zr_test::Vec32({0, 255, 30, 100}), &ob, &og, &orr);
  EXPECT_EQ(S32(orr), (std::array<int, 4>{0, 255, 10, 100}));
  EXPECT_EQ(S32(ob), (std::array<int, 4>{0, 255, 30, 100}));
}

TEST_F(ArithmeticTest, SatSetSatAndSetLum) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> byte(0, 255);
  auto pick = [&](int i) {
    // Every fourth lane gets ties, which SetSat treats specially.
    const int v = byte(rng);
    // Rounds down to 0, 64, 128 or 192. With only four values for three channels, 5 out of 8
    // colours have at least two equal channels.
    return (i % 4 == 0) ? v - v % 64 : v;
  };
  for (int n = 0; n < 200000; ++n) {
    Lanes r, g, b, s, l;
    for (int i = 0; i < 8; ++i) r[i] = pick(i), g[i] = pick(i), b[i] = pick(i);
    for (int i = 0; i < 8; ++i) s[i] = byte(rng), l[i] = byte(rng);
    const Lanes sat = U16(ZRHAL_Sat16(Vec(r), Vec(g), Vec(b)));
    __m128i sb, sg, sr, lb, lg, lr;
    ZRHAL_SetSat16(Vec(r), Vec(g), Vec(b), Vec(s), &sb, &sg, &sr);
    ZRHAL_SetLum16(Vec(r), Vec(g), Vec(b), Vec(l), &lb, &lg, &lr);
    // Read as signed, so that a channel that fell below zero shows up as negative and not as a
    // large word.
    const Lanes ssb = S16(sb), ssg = S16(sg), ssr = S16(sr);
    const Lanes slb = S16(lb), slg = S16(lg), slr = S16(lr);
    for (int i = 0; i < 8; ++i) {
      const zr_model::Rgb p{r[i], g[i], b[i]};
      ASSERT_EQ(sat[i], zr_model::Sat(p));
      ASSERT_EQ(zr_model::Rgb({ssr[i], ssg[i], ssb[i]}), zr_model::SetSat(p, s[i]))
          << p.r << "," << p.g << "," << p.b << " s=" << s[i];
      ASSERT_EQ(zr_model::Rgb({slr[i], slg[i], slb[i]}), zr_model::SetLum(p, l[i]))
          << p.r << "," << p.g << "," << p.b << " l=" << l[i];
    }
  }
  // A grey colour has no hue to saturate: black whatever s is.
  for (int s : {0, 1, 128, 255}) {
    __m128i ob, og, orr;
    ZRHAL_SetSat16(Splat(10), Splat(10), Splat(10), Splat(s), &ob, &og, &orr);
    EXPECT_EQ(U16(ob), Lanes{});
    EXPECT_EQ(U16(og), Lanes{});
    EXPECT_EQ(U16(orr), Lanes{});
  }
  // Two channels tied at the maximum both take s; tied at the minimum both 0.
  __m128i ob, og, orr;
  // The middle channel is scaled by its place between minimum and maximum: (200 - 50) * 90 / 150 =
  // 90 here, and (50 - 50) * 90 / 150 = 0 in the second call.
  ZRHAL_SetSat16(Splat(200), Splat(200), Splat(50), Splat(90), &ob, &og, &orr);
  EXPECT_EQ(U16(orr)[0], 90);
  EXPECT_EQ(U16(og)[0], 90);
  EXPECT_EQ(U16(ob)[0], 0);
  ZRHAL_SetSat16(Splat(200), Splat(50), Splat(50), Splat(90), &ob, &og, &orr);
  EXPECT_EQ(U16(orr)[0], 90);
  EXPECT_EQ(U16(og)[0], 0);
  EXPECT_EQ(U16(ob)[0], 0);
}

TEST_F(ArithmeticTest, SoftLightCurve) {
  for (int x = 0; x < 256; ++x) {
    EXPECT_EQ(ZRHAL_SoftLightTable[x], zr_model::SoftLightCurve(x)) << x;
    // These two checks do not rely on the model: the curve never darkens and never decreases.
    // Equal neighbours are allowed, as inputs 253 and 254 both give 254.
    EXPECT_GE(ZRHAL_SoftLightTable[x], x) << x;
    if (x > 0) {
      EXPECT_GE(ZRHAL_SoftLightTable[x], ZRHAL_SoftLightTable[x - 1]) << x;
    }
  }
  const int kStart[] = {0, 3, 7, 11, 15, 18, 22, 25};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ZRHAL_SoftLightTable[i], kStart[i]);
  EXPECT_EQ(ZRHAL_SoftLightTable[252], 253);
  EXPECT_EQ(ZRHAL_SoftLightTable[253], 254);
  EXPECT_EQ(ZRHAL_SoftLightTable[254], 254);
  EXPECT_EQ(ZRHAL_SoftLightTable[255], 255);
  // The lookup takes the low byte of each element.
  const Lanes got = U16(ZRHAL_SoftLightCurve(Vec({0, 16, 64, 255, 0x110, 0x7F40, 1, 100})));
  EXPECT_EQ(got, (Lanes{0, 53, 128, 255, 53, 128, 3, ZRHAL_SoftLightTable[100]}));
}

TEST_F(ArithmeticTest, IsBlockZero) {
  // One byte longer than a block, so that the 16 bytes read from block + 1 stay inside the array.
  alignas(16) uint8_t block[17] = {};
  EXPECT_EQ(ZRHAL_IsBlockZero(block), 1);
  EXPECT_EQ(ZRHAL_IsBlockZero(block + 1), 1);  // unaligned
  for (int i = 0; i < 16; ++i) {
    std::memset(block, 0, sizeof block);
    // One bit is set in one byte at a time: the top bit in bytes 0 to 14 and the lowest in byte
    // 15. A test that skips a byte or looks only at sign bits would miss one of them.
    block[i] = (i == 15) ? 1 : 0x80;
    EXPECT_EQ(ZRHAL_IsBlockZero(block), 0) << i;
  }
}

TEST_F(ArithmeticTest, ConstantVectors) {
  // The aligned load needs a 16-byte boundary, so this covers the placement of the constants as
  // well as their values.
  EXPECT_EQ(U16(_mm_load_si128(ZRHAL_ZeroVector())), Lanes{});
  EXPECT_EQ(U16(_mm_load_si128(ZRHAL_Vector255())), (Lanes{255, 255, 255, 255, 255, 255, 255, 255}));
  // Starts at 1 so that the zeros found afterwards must come from the store.
  alignas(16) double d[2] = {1, 1};
  _mm_store_pd(d, _mm_load_pd(reinterpret_cast<const double*>(ZRHAL_ZeroDoubles())));
  EXPECT_EQ(d[0], 0.0);
  EXPECT_EQ(d[1], 0.0);
}

}  // namespace
