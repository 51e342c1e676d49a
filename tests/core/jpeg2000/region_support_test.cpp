// Resampling kernels, sample conversion and transfer, channel mapping and
// colour conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/render/rvu_resampling.h"
#include "core/jpeg2000/render/rvu_sample_transfer.h"

using namespace rvu_supp;

namespace {

// ---------------------------------------------------------------- kernels

TEST(ResamplingKernels, TapsAndOvershootFollowTheFactor) {
  // The expected overshoot follows the 0.4 passed below, scaled by how far the factor is from 2:
  // 0.4 * (2 - 1.5) = 0.2 at factor 1.5, the full 0.4 at 1 and below, and nothing at 2, where the
  // set turns to two taps.
  struct Case {
    float a;
    int taps;
    float overshoot;
  } cases[] = {{2.0f, 2, 0.0f}, {4.0f, 2, 0.0f}, {1.5f, 6, 0.2f},
               {1.0f, 6, 0.4f}, {0.5f, 6, 0.4f}, {0.34f, 6, 0.4f}};
  for (const Case& c : cases) {
    rvu_kernel_set k;
    build_kernels(k, c.a, 0.4f, 2.0f);
    EXPECT_EQ(k.taps, c.taps) << c.a;
    EXPECT_NEAR(k.overshoot, c.overshoot, 1e-6) << c.a;
    // A six-tap phase holds one kernel of 6 coefficients. A two-tap phase holds four kernels of
    // lengths 2, 3, 4 and 5, hence 2 + 3 + 4 + 5 = 14.
    EXPECT_EQ(k.stride, c.taps == 2 ? 14 : 6);
  }
  // A negative allowance counts as none: enlargements go linear.
  rvu_kernel_set k;
  build_kernels(k, 1.5f, -1.0f, 2.0f);
  EXPECT_EQ(k.taps, 2);
}

TEST(ResamplingKernels, SixTapKernelsSumToOneAndPhaseZeroIsIdentity) {
  for (float a : {0.34f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.9f}) {
    rvu_kernel_set k;
    build_kernels(k, a, 0.4f, 2.0f);
    // Fatal on purpose: the loops below index six coefficients per phase, which would mean nothing
    // in a two-tap set.
    ASSERT_EQ(k.taps, 6);
    // Phases count 1/32 steps between two input samples, both ends included, so there are 33
    // kernels and phase 32 mirrors phase 0.
    for (int p = 0; p <= 32; p++) {
      double sum = 0;
      for (int j = 0; j < 6; j++) sum += k.kernels[p][j];
      EXPECT_NEAR(sum, 1.0, 1e-5) << "a=" << a << " phase " << p;
      // Mirror images.
      for (int j = 0; j < 6; j++) EXPECT_EQ(k.kernels[p][j], k.kernels[32 - p][5 - j]);
    }
    // A kernel for a reduction (factor below 1) also has to smooth, so even at phase 0 it is no
    // plain copy; identity is asked just of factors from 1 up. Tap 2 is the one that sits on the
    // current sample.
    if (a >= 1.0f) {
      for (int j = 0; j < 6; j++)
        EXPECT_NEAR(k.kernels[0][j], j == 2 ? 1.0 : 0.0, 1e-5) << "a=" << a;
    }
    // The overshoot of every kernel stays within the allowance.
    for (int p = 0; p <= 32; p++) {
      // The running sum of the taps is the kernel's response to a step from 0 to 1. Falling below
      // 0 (-run) or rising above 1 (run - 1) is the overshoot: partial sums of -0.1 and then 1.05
      // would give m = 0.1.
      float run = 0, m = 0;
      for (int j = 0; j < 6; j++) {
        run += k.kernels[p][j];
        m = std::max(m, std::max(-run, run - 1.0f));
      }
      EXPECT_LE(m, k.overshoot + 1e-5f) << "a=" << a << " phase " << p;
    }
  }
}

TEST(ResamplingKernels, TwoTapGroupsAndFixedPoint) {
  rvu_kernel_set k;
  build_kernels(k, 2.0f, 0.4f, 2.0f);
  // Phase 0: kernels for q = 0, 0.5, 1.0, 1.5 laid out with lengths 2..5.
  const float expect[14] = {1, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0};
  // Read in groups, the row is {1, 0}, {0.5, 0.5, 0}, {0, 1, 0, 0} and {0, 0.5, 0.5, 0, 0},
  // starting at 0, 2, 5 and 9. Each kernel puts its two weights around its own q.
  for (int j = 0; j < 14; j++) EXPECT_FLOAT_EQ(k.kernels[0][j], expect[j]) << j;
  // Fixed-point coefficients are stored negated with 15 fractional bits. A weight of 1.0 becomes
  // -32768, which fits 16 bits where +32768 would not, and 0.5 becomes -16384.
  EXPECT_EQ(k.fixed[0][0], -32768);
  EXPECT_EQ(k.fixed[0][2], -16384);
  // Half-phase kernel: 0.5, 0.5.
  EXPECT_FLOAT_EQ(k.kernels[16][0], 0.5f);
  EXPECT_FLOAT_EQ(k.kernels[16][1], 0.5f);
}

TEST(ResamplingKernels, DoublingAlternatesCopiesAndMeans) {
  rvu_kernel_set k;
  build_kernels(k, 2.0f, 0.4f, 2.0f);
  uint8_t bins[65];
  const int s = rvu_kernel_shift(2);
  rvu_phase_bins(2, s, bins);
  const int16_t in[12] = {100, 200, -300, 50, 51, 7, 7, 7, 7, 7, 7, 7};
  int16_t out[11];
  // Starting at phase 0 and advancing 1/2 input sample per output, even outputs fall on inputs and
  // odd ones halfway between two of them.
  interpolate_row_fixed16(in, out, 11, 0, 1, 2, s, k, bins);
  // The odd outputs are means: (200 - 300) / 2 = -50 and (-300 + 50) / 2 = -125. The mean of 50
  // and 51 is 50.5 and rounds up to 51.
  const int16_t expect[11] = {100, 150, 200, -50, -300, -125, 50, 51, 51, 29, 7};
  for (int i = 0; i < 11; i++) EXPECT_EQ(out[i], expect[i]) << i;
  float fin[12], fout[11];
  for (int i = 0; i < 12; i++) fin[i] = in[i] / 1000.0f;
  interpolate_row_float(fin, fout, 11, 0, 1, 2, s, k, bins);
  // The float path does not round, so it gives 50.5 where the fixed-point one gives 51; the
  // tolerance of 0.51 covers that half unit.
  for (int i = 0; i < 11; i++) EXPECT_NEAR(fout[i] * 1000.0f, expect[i], 0.51f) << i;
}

TEST(ResamplingKernels, SixTapRowAtPhaseZeroCopies) {
  rvu_kernel_set k;
  build_kernels(k, 1.0f, 0.4f, 2.0f);
  uint8_t bins[65];
  rvu_phase_bins(32, rvu_kernel_shift(32), bins);
  // Three samples past the last output, as the region decompressor keeps.
  const int16_t in[11] = {0, 0, 10, 20, 30, 40, 50, 60, 0, 0, 0};
  int16_t out[6];
  // Six taps reach two samples back and three ahead, so the row is passed from its third element.
  // The last output, 5, reads up to in[10], the end of the array. A step of 32/32 keeps the phase
  // at 0 throughout.
  interpolate_row_fixed16(in + 2, out, 6, 0, 32, 32, rvu_kernel_shift(32), k, bins);
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], in[2 + i]);
}

TEST(ResamplingKernels, SharingNeedsMatchingSixTapSets) {
  rvu_kernel_set two, four, half, other;
  build_kernels(two, 2.0f, 0.4f, 2.0f);
  // Factors 2 and 4 are 2-tap sets: never shared.
  EXPECT_FALSE(share_kernels(four, two, 4.0f, 0.4f, 2.0f));
  build_kernels(half, 0.5f, 0.4f, 2.0f);
  // Factors 0.50 and 0.51 are close enough to reuse one set, while 0.6 below is not. A successful
  // call must leave the new set filled with the same coefficients, as the comparison of the arrays
  // checks.
  EXPECT_TRUE(share_kernels(other, half, 0.51f, 0.4f, 2.0f));
  EXPECT_EQ(other.taps, 6);
  EXPECT_EQ(0, std::memcmp(other.kernels, half.kernels, sizeof(half.kernels)));
  rvu_kernel_set far;
  EXPECT_FALSE(share_kernels(far, half, 0.6f, 0.4f, 2.0f));
}

TEST(ResamplingKernels, ColumnInterpolation) {
  const int16_t a[3] = {10, 20, 30}, b[3] = {20, 41, -30};
  // The array has room for six taps; a two-tap kernel uses the middle pair, entries 2 and 3. The
  // null pointers around them would fault if the two-tap path read any other line.
  const int16_t* lines[6] = {nullptr, nullptr, a, b, nullptr, nullptr};
  int16_t out[3];
  const int16_t mean[2] = {-16384, -16384};
  // Negated weights of one half again, with the same rounding: (20 + 41) / 2 = 30.5 gives 31. The
  // kernels further down weigh one line by 1 (-32768) and the other by 0, and must return that
  // line unchanged.
  interpolate_column_fixed16(mean, lines, 3, out, 2);
  EXPECT_EQ(out[0], 15);
  EXPECT_EQ(out[1], 31);
  EXPECT_EQ(out[2], 0);
  const int16_t first[2] = {-32768, 0};
  interpolate_column_fixed16(first, lines, 3, out, 2);
  EXPECT_EQ(out[1], 20);
  const int16_t second[2] = {0, -32768};
  interpolate_column_fixed16(second, lines, 3, out, 2);
  EXPECT_EQ(out[1], 41);
}

// ---------------------------------------------------------------- transfer

TEST(SampleTransfer, FixedPointToBytes) {
  // Samples are centred with 13 fractional bits, so -4096 .. 4095 spans the nominal range -0.5 ..
  // 0.5. For 8 bits the result is (x + 4096 + 16) >> 5: 0 gives 4112 >> 5 = 128. The values -5000
  // and 9000 lie outside and must clip.
  const int16_t line[5] = {-4096, 4095, 0, -5000, 9000};
  uint8_t out[10] = {};
  transfer_fixed16_to_bytes(line, 0, 0, 5, out, 8, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[4], 128);
  EXPECT_EQ(out[6], 0);
  EXPECT_EQ(out[8], 255);
  EXPECT_EQ(out[1], 0);  // the gap is left alone
}

TEST(SampleTransfer, IntegersToBytes) {
  // x is a centred sample of B bits and P the bits wanted. The half range is added back first: 1
  // in 4 bits is 9, shifted up by 4 to 144, and 7 gives 240, not 255, as the low bits stay zero.
  struct Case {
    int32_t x;
    int B;
    int P;
    int expect;
  } cases[] = {{2047, 12, 8, 255},  {-2048, 12, 8, 0},   {0, 12, 8, 128},  {-1, 8, 8, 127},
               {127, 8, 8, 255},    {-128, 8, 8, 0},     {1, 4, 8, 144},   {-8, 4, 8, 0},
               {7, 4, 8, 240},      {0, 1, 8, 128},      {INT32_MAX, 32, 8, 255},
               {INT32_MIN, 32, 8, 0}, {1000, 16, 4, 8}};
  // Going down in depth rounds, then clips: 2047 in 12 bits gives (4095 + 8) >> 4 = 256, held at
  // 255. The 32-bit extremes check that adding the offset and the rounding term does not wrap.
  for (const Case& c : cases) {
    uint8_t out = 0;
    transfer_int32_to_bytes(&c.x, c.B, 0, 1, &out, c.P, 1);
    EXPECT_EQ(out, c.expect) << c.x << " B=" << c.B;
  }
}

TEST(SampleTransfer, FloatsToBytes) {
  // Floats are centred on zero with a nominal range of one: 0.49 gives 0.99 * 256 = 253.44, cut to
  // 253. The NaN must come out as a defined 0, since converting it directly to an integer is
  // undefined behaviour.
  const float line[6] = {0.0f, -0.5f, 0.49f, 2.0f, -3.0f, NAN};
  uint8_t out[6];
  transfer_float_to_bytes(line, 0, 0, 6, out, 8, 1);
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 253);
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 0);
}

TEST(SampleTransfer, GatherRepeatsEdgesAcrossTiles) {
  const int32_t t0[3] = {1, 2, 3}, t1[2] = {4, 5};
  rvu_tile_line tiles[2];
  tiles[0].buf = t0;
  tiles[0].width = 3;
  tiles[1].buf = t1;
  tiles[1].width = 2;
  // The two tiles act as one row of five samples. Starting at -3, ten outputs cover positions -3
  // .. 6: the first sample repeats three times before its own place and the last one twice after
  // it.
  int32_t out[10];
  gather_int32(tiles, 2, 8, -3, out, 10);
  const int32_t expect[10] = {1, 1, 1, 1, 2, 3, 4, 5, 5, 5};
  for (int i = 0; i < 10; i++) EXPECT_EQ(out[i], expect[i]) << i;
  // This window straddles the seam, taking the last sample of one tile and the first of the next.
  gather_int32(tiles, 2, 8, 2, out, 2);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 4);
  // 16-bit rows beside 32-bit ones and an empty tile, in every window: the
  // same samples in every form the transfer reads.
  const int16_t s0[3] = {-7, 300, -32768};
  const int32_t s2[2] = {70000, -9};
  rvu_tile_line mixed[3];
  mixed[0].buf = s0;
  mixed[0].width = 3;
  mixed[0].form = RVU_LINE_INT16;
  mixed[1].buf = t1;
  // An empty tile still has a valid buffer here, so a 4 or 5 in the results would show that its
  // samples had been read in spite of the zero width.
  mixed[1].width = 0;
  mixed[2].buf = s2;
  mixed[2].width = 2;
  const int32_t all[5] = {-7, 300, -32768, 70000, -9};
  // The windows include empty ones, ones wholly left of the data (start -3, count 3) and ones that
  // begin beyond its end (start 6), besides those that cross the tiles.
  for (int start = -3; start <= 6; start++)
    for (int count = 0; count <= 9; count++) {
      int32_t got[9];
      float f[9];
      gather_int32(mixed, 3, 20, start, got, count);
      gather_float(mixed, 3, 20, start, f, count);
      for (int i = 0; i < count; i++) {
        const int p = start + i < 0 ? 0 : (start + i > 4 ? 4 : start + i);
        EXPECT_EQ(got[i], all[p]) << start << " " << i;
        // Integers become floats by dividing by 2^B, here 2^20, whatever their storage width.
        EXPECT_FLOAT_EQ(f[i], float(all[p]) / float(1 << 20)) << start << " " << i;
      }
    }
}

TEST(SampleTransfer, GatherConvertsForms) {
  const int32_t ints[4] = {2047, -2048, 100, -1};
  rvu_tile_line t;
  t.buf = ints;
  t.width = 4;
  int16_t fx[4];
  gather_fixed16(&t, 1, 12, 0, fx, 4);
  // Twelve bits are brought to 13 fractional bits by doubling: 2047 becomes 4094.
  EXPECT_EQ(fx[0], 4094);
  EXPECT_EQ(fx[1], -4096);
  gather_fixed16(&t, 1, 16, 0, fx, 4);  // B > 13: rounded right shift by 3
  // (2047 + 4) >> 3 = 256, (100 + 4) >> 3 = 13 and (-1 + 4) >> 3 = 0.
  EXPECT_EQ(fx[0], 256);
  EXPECT_EQ(fx[2], 13);
  EXPECT_EQ(fx[3], 0);
  // Deep components saturate instead of wrapping.
  const int32_t deep[2] = {INT32_MAX, INT32_MIN};
  rvu_tile_line td;
  td.buf = deep;
  td.width = 2;
  gather_fixed16(&td, 1, 2, 0, fx, 2);
  EXPECT_EQ(fx[0], 32767);
  EXPECT_EQ(fx[1], -32768);
  const float fl[3] = {0.25f, -0.5f, 1.0e20f};
  rvu_tile_line tf;
  tf.buf = fl;
  tf.width = 3;
  tf.form = RVU_LINE_FLOAT;
  gather_fixed16(&tf, 1, 0, 0, fx, 3);
  // Floats are scaled by 2^13, so 0.25 gives 2048, and the huge value saturates. The integer form
  // below scales by 2^8 instead: 0.25 gives 64.
  EXPECT_EQ(fx[0], 2048);
  EXPECT_EQ(fx[1], -4096);
  EXPECT_EQ(fx[2], 32767);
  int32_t i32[3];
  gather_int32(&tf, 1, 8, 0, i32, 3);
  EXPECT_EQ(i32[0], 64);
  EXPECT_EQ(i32[1], -128);
  EXPECT_EQ(i32[2], INT32_MAX);
  float f[4];
  gather_float(&t, 1, 12, 0, f, 4);
  EXPECT_FLOAT_EQ(f[1], -0.5f);
}

TEST(SampleTransfer, LongRowsConvertLikeShortOnes) {
  // Rows long enough for the eight-at-a-time paths, with tails, extremes and
  // edge repetition across two tiles of 16-bit integers.
  std::vector<int16_t> a(21), b(6);
  // The 21 samples make two groups of eight and a tail of five. They run from -32768 to 29612,
  // with the top of the range and -1 put in by hand.
  for (int i = 0; i < 21; i++) a[size_t(i)] = int16_t(i * 3119 - 32768);
  a[3] = 32767;
  a[4] = -1;
  for (int i = 0; i < 6; i++) b[size_t(i)] = int16_t(100 * i - 250);
  rvu_tile_line tiles[2];
  tiles[0].buf = a.data();
  tiles[0].width = 21;
  tiles[0].form = RVU_LINE_INT16;
  tiles[1].buf = b.data();
  tiles[1].width = 6;
  tiles[1].form = RVU_LINE_INT16;
  for (const int B : {1, 8, 12, 13}) {
    std::vector<int16_t> fx(31);
    // The tiles hold 27 samples, so 31 outputs from -2 repeat each end twice.
    gather_fixed16(tiles, 2, B, -2, fx.data(), 31);
    for (int o = 0; o < 31; o++) {
      const int p = o - 2 < 0 ? 0 : (o - 2 > 26 ? 26 : o - 2);
      const int64_t x = p < 21 ? a[size_t(p)] : b[size_t(p - 21)];
      // The expected value is worked out in 64 bits and then clipped, so the reference cannot
      // overflow; multiplying also avoids shifting a negative number left. With B = 1 the factor
      // is 4096, and most samples saturate.
      int64_t v = x * (int64_t(1) << (13 - B));
      v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
      EXPECT_EQ(fx[size_t(o)], v) << B << " " << o;
    }
  }
  for (const int P : {1, 5, 8})
    for (const int gap : {1, 3}) {
      // The filler byte shows whether a store of several outputs at once spills into the gaps
      // between them.
      std::vector<uint8_t> out(size_t(21 * gap), 0xAB);
      transfer_fixed16_to_bytes(a.data(), 0, 0, 21, out.data(), P, gap);
      for (int k = 0; k < 21; k++) {
        // Scalar reference for the conversion: add the half range and half an output step, shift
        // down to P bits, then clip. With P = 8 the rounding term is 16 and the shift 5.
        int v = (int(a[size_t(k)]) + 4096 + (1 << (12 - P))) >> (13 - P);
        v = v < 0 ? 0 : (v > (1 << P) - 1 ? (1 << P) - 1 : v);
        EXPECT_EQ(out[size_t(k * gap)], v) << P << " " << gap << " " << k;
        if (gap > 1) {
          EXPECT_EQ(out[size_t(k * gap + 1)], 0xAB);
        }
      }
    }
}

TEST(SampleTransfer, PaletteIndices) {
  // 8-bit unsigned reversible: -128 centred is index 0; with 2 index bits
  // larger values clip to 3.
  const int32_t ints[3] = {-128, 72, 127};
  rvu_tile_line t;
  t.buf = ints;
  t.width = 3;
  int32_t idx[4] = {-1, -1, -1, -1};
  // The last argument is the index at which writing starts: with 1, idx[0] keeps its -1 and the
  // three results follow. The middle one is 72 + 128 = 200.
  make_palette_indices(t, idx, 8, false, 8, 1);
  EXPECT_EQ(idx[0], -1);
  EXPECT_EQ(idx[1], 0);
  EXPECT_EQ(idx[2], 200);
  EXPECT_EQ(idx[3], 255);
  make_palette_indices(t, idx, 8, false, 2, 0);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[1], 3);
  // Deep integer components: no overflow in the index arithmetic.
  const int32_t deep[2] = {INT32_MAX, INT32_MIN};
  t.buf = deep;
  t.width = 2;
  make_palette_indices(t, idx, 32, false, 4, 0);
  EXPECT_EQ(idx[0], 15);
  EXPECT_EQ(idx[1], 0);
  const float fl[2] = {-0.5f, 0.49f};
  rvu_tile_line tf;
  tf.buf = fl;
  tf.width = 2;
  tf.form = RVU_LINE_FLOAT;
  make_palette_indices(tf, idx, 0, false, 8, 0);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[1], 253);
  const int16_t table[4] = {10, 20, 30, 40};
  const int32_t ind[3] = {3, 0, 1};
  int16_t out[6];
  // Starting at -1, the six outputs read indices 3, 3, 0, 1, 1, 1, with both ends repeated before
  // the table is consulted.
  lookup_palette(ind, 3, -1, table, out, 6);
  const int16_t expect[6] = {40, 40, 10, 20, 20, 20};
  for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], expect[i]);
}

// Box-car sums taken a row at a time over tiles of every form, with the
// edges repeated, end as the rounded means of the blocks: a row of 8 taken
// in 2 rows of 4-sample blocks from 3 tiles, starting 3 samples left of
// the data, against blocks averaged by hand.
TEST(SampleTransfer, BoxcarRowsEndAsBlockMeans) {
  const int16_t a[3] = {-4096, 100, 4095};  // fixed point
  const int32_t b[2] = {7, -3};             // 32-bit integers, B = 10
  const float c[3] = {0.25f, -0.125f, 0.5f};
  rvu_tile_line rows[2][3];
  for (auto& r : rows) {
    r[0].buf = a;
    r[0].width = 3;
    r[0].form = RVU_LINE_FIXED16;
    r[1].buf = b;
    r[1].width = 2;
    r[2].buf = c;
    r[2].width = 3;
    r[2].form = RVU_LINE_FLOAT;
  }
  const int16_t b2[2] = {-512, 511};  // the second row's middle tile: 16-bit, B = 10
  // The width of 2 set in the loop above still holds; just the buffer and the form change.
  rows[1][1].buf = b2;
  rows[1][1].form = RVU_LINE_INT16;
  // Each row on 13 fractional bits and as floats, positions -3 .. 12.
  const double fixed[2][8] = {{-4096, 100, 4095, 56, -24, 2048, -1024, 4096},
                              {-4096, 100, 4095, -4096, 4088, 2048, -1024, 4096}};
  const double real[2][8] = {{-0.5, 100 / 8192.0, 4095 / 8192.0, 7 / 1024.0, -3 / 1024.0, 0.25,
                              -0.125, 0.5},
                             {-0.5, 100 / 8192.0, 4095 / 8192.0, -0.5, 511 / 1024.0, 0.25,
                              -0.125, 0.5}};
  // Repeats the edge samples for positions outside 0 .. 7, as the gathering must.
  auto at = [](const double* row, int p) { return row[p < 0 ? 0 : (p > 7 ? 7 : p)]; };
  int64_t acc[4];
  double facc[4];
  for (int r = 0; r < 2; r++) {
    // The last argument is true for the first row, which starts the sums, and false for the next,
    // which adds to them. The arrays are not initialised, so without that first call they would
    // hold garbage.
    gather_boxcar_fixed16(rows[r], 3, 10, -3, 4, acc, 4, r == 0);
    gather_boxcar_float(rows[r], 3, 10, -3, 4, facc, 4, r == 0);
  }
  int16_t out[4];
  float fout[4];
  // The shift of 3 divides by 8, the number of samples in a block: 4 across by 2 rows.
  finish_boxcar_fixed16(acc, 3, out, 4);
  finish_boxcar_float(facc, 3, fout, 4);
  for (int k = 0; k < 4; k++) {
    double sum = 0, fsum = 0;
    for (int r = 0; r < 2; r++)
      for (int j = 0; j < 4; j++) {
        sum += at(fixed[r], 4 * k + j - 3);
        fsum += at(real[r], 4 * k + j - 3);
      }
    // Floor matches an arithmetic shift for negative sums too. The second block adds 4227 and 4187
    // to 8414, and (8414 + 4) / 8 gives 1052.
    EXPECT_EQ(out[k], int16_t(std::floor((sum + 4) / 8))) << k;
    EXPECT_FLOAT_EQ(fout[k], float(fsum / 8)) << k;
  }
  // Palette lookups summed the same way, indices repeated at both ends.
  const int16_t table[4] = {-4096, 0, 1000, 4095};
  const int32_t ind[3] = {3, 0, 2};
  // From position -2 in pairs, the indices are 3, 3, then 3, 0, then 2, 2. Two identical rows make
  // four samples per block, hence the shift of 2 at the end.
  lookup_palette_boxcar(ind, 3, -2, table, 2, acc, 3, true);
  lookup_palette_boxcar(ind, 3, -2, table, 2, acc, 3, false);
  finish_boxcar_fixed16(acc, 2, out, 3);
  EXPECT_EQ(out[0], 4095);
  EXPECT_EQ(out[1], 0);  // (2 (4095 - 4096) + 2) >> 2
  EXPECT_EQ(out[2], 1000);
}

// ---------------------------------------------------------------- colour

j2_colour make_colour(int space, int colours) {
  j2_colour c;
  c.initialized = true;
  c.space = space;
  c.num_colours = colours;
  return c;
}

TEST(ColourConverter, SpacesThatNeedNothingAreNotEffective) {
  for (int space : {int(JP2_sRGB_SPACE), int(JP2_sLUM_SPACE), int(JP2_CMYK_SPACE)}) {
    j2_colour rec = make_colour(space, space == JP2_sLUM_SPACE ? 1 : 3);
    jp2_colour_converter conv;
    // A true result with no effective conversion means the samples can be used as they are; the
    // spaces in the second loop are refused by init itself.
    ASSERT_TRUE(conv.init(jp2_colour(&rec))) << space;
    EXPECT_FALSE(conv.is_effective()) << space;
  }
  for (int space : {int(JP2_CIEJab_SPACE), int(JP2_vendor_SPACE), 7}) {
    j2_colour rec = make_colour(space, 3);
    jp2_colour_converter conv;
    EXPECT_FALSE(conv.init(jp2_colour(&rec))) << space;
  }
}

TEST(ColourConverter, SyccUsesTheCoreTransformWithoutCurves) {
  j2_colour rec = make_colour(JP2_sYCC_SPACE, 3);
  jp2_colour_converter conv;
  ASSERT_TRUE(conv.init(jp2_colour(&rec)));
  EXPECT_TRUE(conv.is_effective());
  EXPECT_TRUE(conv.uses_core_transform());
  EXPECT_TRUE(conv.no_curves);
  // Grey stays grey: Y with zero chroma.
  int16_t y[2] = {1000, -2000}, cb[2] = {0, 0}, cr[2] = {0, 0};
  // The lines are converted in place. With zero chroma the three results equal Y, so cb and cr end
  // up holding the luminance values.
  ASSERT_TRUE(conv.convert_three(y, cb, cr, 2));
  EXPECT_EQ(y[0], 1000);
  EXPECT_EQ(cb[0], 1000);
  EXPECT_EQ(cr[1], -2000);
  // A converter set up for three colours refuses a single grey line.
  EXPECT_FALSE(conv.convert_grey(y, 2));
}

TEST(ColourConverter, BilevelTablesAndMirroredLookup) {
  j2_colour rec = make_colour(JP2_bilevel1_SPACE, 1);
  jp2_colour_converter conv;
  ASSERT_TRUE(conv.init(jp2_colour(&rec)));
  EXPECT_TRUE(conv.is_effective());
  int16_t line[2] = {-4096, 0};
  conv.convert_grey(line, 2);
  // The scale is inverted: the lowest sample comes out at the top of the range and the middle one
  // at the bottom.
  EXPECT_EQ(line[0], 4095);
  EXPECT_EQ(line[1], -4096);
  // -5000 reads the entry at 904, mirrored about the uncentred zero.
  std::vector<int16_t> table(8192);
  for (int i = 0; i < 8192; i++) table[size_t(i)] = int16_t(i - 4096);
  // The lookup takes an uncentred index, here -904. With this identity table the mirrored result
  // is 3192 - 8192 = -5000, so the curve goes on smoothly below zero. An index past the end, such
  // as 9000, takes the last entry.
  EXPECT_EQ(jp2_colour_converter::lookup(table.data(), -5000 + 4096), -(904 - 4096) - 8192);
  EXPECT_EQ(jp2_colour_converter::lookup(table.data(), 9000), 4095);
}

TEST(ColourConverter, VideoYccMapsBlackAndWhite) {
  // YCbCr(1) with sRGB primaries: video black (16) and white (235) in 8
  // bits with neutral chroma give black and white.
  j2_colour rec = make_colour(JP2_YCbCr1_SPACE, 3);
  jp2_colour_converter conv;
  ASSERT_TRUE(conv.init(jp2_colour(&rec)));
  EXPECT_TRUE(conv.single_table);
  // Moves an 8-bit level to centred fixed point: 16 gives -112 * 32 = -3584 and 235 gives 3424.
  auto fx = [](int v8) { return int16_t((v8 - 128) * 32); };
  int16_t y[2] = {fx(16), fx(235)}, cb[2] = {0, 0}, cr[2] = {0, 0};
  conv.convert_three(y, cb, cr, 2);
  uint8_t out[2];
  // Checking the first converted line is enough for the levels; one step of tolerance allows for
  // rounding in the tables and the matrix.
  transfer_fixed16_to_bytes(y, 0, 0, 2, out, 8, 1);
  EXPECT_LE(out[0], 1);
  EXPECT_GE(out[1], 254);
}

// ---------------------------------------------------------------- mapping

TEST(ChannelMapping, PaletteIsPaddedToAPowerOfTwo) {
  j2_palette pal;
  pal.initialized = true;
  pal.num_luts = 1;
  pal.num_entries = 3;
  pal.bit_depths = {8};
  // Values left-justified in 32 bits, centred.
  for (int v : {0, 128, 255}) pal.luts.push_back(int32_t(uint32_t(v - 128) << 24));
  j2_channels ch;
  ch.num_colours = 1;
  ch.colours.resize(1);
  ch.colours[0].roles[0].channel_idx = 0;
  ch.colours[0].roles[0].codestream_idx = 0;
  ch.colours[0].roles[0].component_idx = 0;
  ch.colours[0].roles[0].lut_idx = 0;
  j2_dimensions dims;
  dims.num_components = 1;
  dims.precisions = {8};
  j2_colour col = make_colour(JP2_sLUM_SPACE, 1);
  rvu_channel_mapping m;
  ASSERT_TRUE(m.configure(jp2_colour(&col), jp2_channels(&ch), 0, jp2_palette(&pal),
                          jp2_dimensions(&dims)));
  EXPECT_EQ(m.num_channels, 1);
  // Three entries need 2 index bits, which can address four; the fourth repeats the last real
  // entry, so an index of 3 still finds a valid value.
  EXPECT_EQ(m.palette_bits, 2);
  ASSERT_NE(m.palette[0], nullptr);
  // The entry for 0 was stored as -128 << 24, the bottom of the 32-bit range, and becomes -4096 in
  // fixed point.
  EXPECT_EQ(m.palette[0][0], -4096);
  EXPECT_EQ(m.palette[0][3], m.palette[0][2]);
  EXPECT_EQ(m.lut_source_precision[0], 8);
  // Another code-stream index is refused and clears the mapping.
  EXPECT_FALSE(m.configure(jp2_colour(&col), jp2_channels(&ch), 1, jp2_palette(&pal),
                           jp2_dimensions(&dims)));
  EXPECT_EQ(m.num_channels, 0);
  // CIEJab cannot be converted.
  j2_colour jab = make_colour(JP2_CIEJab_SPACE, 3);
  EXPECT_FALSE(m.configure(jp2_colour(&jab), jp2_channels(&ch), 0, jp2_palette(&pal),
                           jp2_dimensions(&dims)));
}

TEST(ChannelMapping, ResizeKeepsEntries) {
  rvu_channel_mapping m;
  m.resize_channels(2);
  m.source_components[1] = 5;
  m.default_rendering_precision[1] = 12;
  // Growing must carry over what was set for the existing channels, while the new ones start with
  // no source component (-1) and a precision of 8.
  m.resize_channels(4);
  EXPECT_EQ(m.source_components[1], 5);
  EXPECT_EQ(m.default_rendering_precision[1], 12);
  EXPECT_EQ(m.source_components[3], -1);
  EXPECT_EQ(m.default_rendering_precision[3], 8);
  m.resize_channels(1);
  EXPECT_EQ(m.num_channels, 1);
}

}  // namespace
