// Colour transforms: RCT and ICT values in every sample form, the front
// end's choice of routine, and counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/jpeg2000/common/rv_cells.h"
#include "core/jpeg2000/decode/rv_colour.h"

using namespace rvu_core;

namespace {

// Wraps the vector's storage without copying, so a transform run on the line changes the vector
// itself. The vector must outlive the line and must not be resized meanwhile. Width counts
// samples, not bytes, and the cast drops the element type, so the flags have to match T: SHORTS
// for int16_t, none for 32-bit samples.
template <typename T>
rvu_sample_line line_over(std::vector<T>& v, uint8_t flags) {
  rvu_sample_line l;
  l.width = int(v.size());
  l.flags = flags;
  l.buf = reinterpret_cast<uint8_t*>(v.data());
  return l;
}

// Each case holds r, g, b and the expected y = floor((r + 2g + b) / 4), u = b - g, v = r - g. The
// case -128, 127, -128 sums to -2, so y must be -1: division that truncates towards zero would
// give 0.
TEST(ColourTransforms, RctValues) {
  struct c {
    int r, g, b, y, u, v;
  } cases[] = {{10, 20, 30, 20, 10, -10},   {1, 0, 0, 0, 0, 1},
               {0, 0, 0, 0, 0, 0},          {-128, 127, -128, -1, -255, -255},
               {127, -128, 127, -1, 255, 255}, {-1, -1, -1, -1, 0, 0}};
  for (const c& k : cases) {
    SCOPED_TRACE(testing::Message() << k.r << "," << k.g << "," << k.b);
    std::vector<int16_t> a = {int16_t(k.r)}, b = {int16_t(k.g)}, d = {int16_t(k.b)};
    // Slot 0 is the 16-bit forward RCT and slot 3 its 32-bit form. Both work in place: the red,
    // green and blue buffers come back holding y, u and v.
    rvu_colour_transform_table[0](a.data(), b.data(), d.data(), 1);
    EXPECT_EQ(a[0], k.y);
    EXPECT_EQ(b[0], k.u);
    EXPECT_EQ(d[0], k.v);
    std::vector<int32_t> a32 = {k.r}, b32 = {k.g}, d32 = {k.b};
    rvu_colour_transform_table[3](a32.data(), b32.data(), d32.data(), 1);
    EXPECT_EQ(a32[0], k.y);
    EXPECT_EQ(b32[0], k.u);
    EXPECT_EQ(d32[0], k.v);
    // Back through the front end.
    rvu_sample_line l0 = line_over(a, rvu_sample_line::SHORTS | rvu_sample_line::REVERSIBLE);
    rvu_sample_line l1 = line_over(b, rvu_sample_line::SHORTS | rvu_sample_line::REVERSIBLE);
    rvu_sample_line l2 = line_over(d, rvu_sample_line::SHORTS | rvu_sample_line::REVERSIBLE);
    rvu_ycc_to_rgb_lines(l0, l1, l2);
    EXPECT_EQ(a[0], k.r);
    EXPECT_EQ(b[0], k.g);
    EXPECT_EQ(d[0], k.b);
    // Without SHORTS the samples are 32 bits wide, and REVERSIBLE marks them as integers for the
    // RCT.
    rvu_sample_line m0 = line_over(a32, rvu_sample_line::REVERSIBLE);
    rvu_sample_line m1 = line_over(b32, rvu_sample_line::REVERSIBLE);
    rvu_sample_line m2 = line_over(d32, rvu_sample_line::REVERSIBLE);
    rvu_ycc_to_rgb_lines(m0, m1, m2, 1);
    EXPECT_EQ(a32[0], k.r);
    EXPECT_EQ(b32[0], k.g);
    EXPECT_EQ(d32[0], k.b);
  }
}

// The RCT is lossless, so slot 5, the 16-bit inverse, must restore slot 0's input exactly. Inputs
// lie within -2048..2047, so the differences b - g and r - g stay within 4095 in magnitude and fit
// 16 bits.
TEST(ColourTransforms, RctRoundTripOverA16BitRange) {
  std::vector<int32_t> r, g, b;
  for (int x = -2048; x < 2048; x += 37)
    for (int y = -2048; y < 2048; y += 61) {
      r.push_back(x);
      g.push_back(y);
      b.push_back((x * 7 + y * 3) % 2048);
    }
  std::vector<int16_t> r16(r.begin(), r.end()), g16(g.begin(), g.end()), b16(b.begin(), b.end());
  auto r0 = r16, g0 = g16, b0 = b16;
  rvu_colour_transform_table[0](r16.data(), g16.data(), b16.data(), int(r16.size()));
  rvu_colour_transform_table[5](r16.data(), g16.data(), b16.data(), int(r16.size()));
  EXPECT_EQ(r16, r0);
  EXPECT_EQ(g16, g0);
  EXPECT_EQ(b16, b0);
}

TEST(ColourTransforms, IctValues) {
  // 16-bit fixed point: Y = 8192 (1.0), Cb = Cr = 0 gives 8192 everywhere.
  std::vector<int16_t> y = {8192, 0, 1000}, cb = {0, 4096, -1000}, cr = {0, -4096, 500};
  // SHORTS without REVERSIBLE selects the fixed-point ICT.
  rvu_sample_line l0 = line_over(y, rvu_sample_line::SHORTS);
  rvu_sample_line l1 = line_over(cb, rvu_sample_line::SHORTS);
  rvu_sample_line l2 = line_over(cr, rvu_sample_line::SHORTS);
  rvu_ycc_to_rgb_lines(l0, l1, l2);
  EXPECT_EQ(y[0], 8192);
  EXPECT_EQ(cb[0], 8192);
  EXPECT_EQ(cr[0], 8192);
  // Independent: R = Y + 1.402 Cr, G = Y - 0.34414 Cb - 0.71414 Cr,
  // B = Y + 1.772 Cb, within the rounding of 14-bit constants.
  const double Y[] = {0, 1000}, CB[] = {4096, -1000}, CR[] = {-4096, 500};
  // The lines were overwritten in place, so the inputs are repeated in Y, CB and CR, which leave
  // out sample 0; hence i + 1. For i = 0, R is 0 + 1.402 * -4096, about -5742.6.
  for (int i = 0; i < 2; i++) {
    EXPECT_NEAR(y[i + 1], Y[i] + 1.402 * CR[i], 1.0);
    EXPECT_NEAR(cb[i + 1], Y[i] - 0.344136 * CB[i] - 0.714136 * CR[i], 1.0);
    EXPECT_NEAR(cr[i + 1], Y[i] + 1.772 * CB[i], 1.0);
  }
  // Float: forward then inverse returns the inputs closely.
  std::vector<float> r = {0.25f, -0.5f, 0.1f}, g = {0.0f, 0.3f, -0.2f}, b = {-0.25f, 0.49f, 0.0f};
  auto r0 = r, g0 = g, b0 = b;
  rvu_colour_transform_table[7](r.data(), g.data(), b.data(), 3);
  // Green is 0 in this sample, so its term drops out of the luma sum.
  EXPECT_NEAR(r[0], 0.299 * 0.25 + 0.114 * -0.25, 1e-6);
  rvu_sample_line f0 = line_over(r, 0), f1 = line_over(g, 0), f2 = line_over(b, 0);
  // With no flags the samples are floats, and a count of -1 covers the whole line.
  rvu_ycc_to_rgb_lines(f0, f1, f2, -1);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(r[size_t(i)], r0[size_t(i)], 1e-5);
    EXPECT_NEAR(g[size_t(i)], g0[size_t(i)], 1e-5);
    EXPECT_NEAR(b[size_t(i)], b0[size_t(i)], 1e-5);
  }
  // 16-bit forward then inverse is close (fixed-point rounding).
  std::vector<int16_t> R = {4000, -4000, 100}, G = {-3000, 2000, 100}, B = {1000, 4095, 100};
  auto R0 = R, G0 = G, B0 = B;
  rvu_colour_transform_table[6](R.data(), G.data(), B.data(), 3);
  rvu_colour_transform_table[2](R.data(), G.data(), B.data(), 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(R[size_t(i)], R0[size_t(i)], 3);
    EXPECT_NEAR(G[size_t(i)], G0[size_t(i)], 3);
    EXPECT_NEAR(B[size_t(i)], B0[size_t(i)], 3);
  }
}

// The odd length of 45 leaves a remainder for any even block size, so the end of a row is compared
// too.
TEST(ColourTransforms, LongSixteenBitRowsMatchSampleBySample) {
  // The inverse RCT and ICT over rows of 16-bit extremes and random values:
  // a whole row at once equals the same routine called sample by sample.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    // Unsigned arithmetic wraps by definition, and the fixed seed repeats the same values on every
    // run.
    seed = seed * 1664525u + 1013904223u;
    return int16_t(seed >> 16);
  };
  for (const int slot : {2, 5}) {
    std::vector<int16_t> a(45), b(45), c(45);
    const int16_t edge[] = {-32768, 32767, -1, 0, 1};
    for (size_t i = 0; i < a.size(); i++) {
      // The first 25 samples pair every edge value of a with every one of b; c takes the sum of
      // both indices. At i = 7 they are -1, 32767 and 0.
      a[i] = i < 25 ? edge[i % 5] : next();
      b[i] = i < 25 ? edge[(i / 5) % 5] : next();
      c[i] = i < 25 ? edge[(i + i / 5) % 5] : next();
    }
    // Copied before the row call, which overwrites its input.
    auto a1 = a, b1 = b, c1 = c;
    rvu_colour_transform_table[slot](a.data(), b.data(), c.data(), int(a.size()));
    for (size_t i = 0; i < a1.size(); i++)
      rvu_colour_transform_table[slot](&a1[i], &b1[i], &c1[i], 1);
    EXPECT_EQ(a, a1) << slot;
    EXPECT_EQ(b, b1) << slot;
    EXPECT_EQ(c, c1) << slot;
  }
}

TEST(ColourTransforms, Counts) {
  std::vector<int32_t> a = {10, 10}, b = {5, 5}, c = {-5, -5};
  rvu_sample_line l0 = line_over(a, rvu_sample_line::REVERSIBLE);
  rvu_sample_line l1 = line_over(b, rvu_sample_line::REVERSIBLE);
  rvu_sample_line l2 = line_over(c, rvu_sample_line::REVERSIBLE);
  rvu_ycc_to_rgb_lines(l0, l1, l2, 0);
  EXPECT_EQ(a, (std::vector<int32_t>{10, 10}));
  rvu_ycc_to_rgb_lines(l0, l1, l2, 1);
  EXPECT_EQ(a, (std::vector<int32_t>{5, 10}));  // G = 10 - 0, R = -5 + 10
  EXPECT_EQ(b[1], 5);
  // Sample 0 is transformed a second time here, so only sample 1, untouched until now, is checked:
  // -5 + 10 = 5.
  rvu_ycc_to_rgb_lines(l0, l1, l2, -1);
  EXPECT_EQ(a[1], 5);
}

}  // namespace
