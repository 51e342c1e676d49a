// Irreversible data on 16-bit lines (fixed point, 8192 for 1.0): the
// dequantisation and the 9/7 lifting steps of the line routines against
// direct models of their integer arithmetic, the per-level up-shift rule,
// and opj_compress 9/7 streams decoded on 16-bit lines against the 32-bit
// float decoding and against opj_decompress.  Also: the vector float 9/7
// steps equal the scalar arithmetic.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/decode/rv_synthesis.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "engine_test_support.h"
#include "zr_test_data.h"

using namespace rv_core_local;
using namespace rvu_core;

namespace {

// --- Dequantisation --------------------------------------------------------

TEST(Fixed16Dequantisation, ScalesAndValues) {
  const uint32_t neg = 0x80000000u;
  struct row {
    float step;  // step size times normalisation
    int kmax;
    int64_t scale;
    uint32_t sample;  // sign-magnitude
    int value;
  };
  const row rows[] = {
      // 0.25 x 8192 / 2^22 = 2^-11: scale 2^21; 3 steps of 0.25 are 0.75.
      {0.25f, 9, int64_t(1) << 21, 3u << 22, 6144},
      {0.25f, 9, int64_t(1) << 21, neg | (3u << 22), -6144},
      {0.25f, 9, int64_t(1) << 21, 0, 0},
      {0.25f, 9, int64_t(1) << 21, neg, 0},
      // The sign comes first: +0x8000 rounds up, -0x8000 rounds to 0.
      {0.25f, 9, int64_t(1) << 21, 0x8000u, 32},
      {0.25f, 9, int64_t(1) << 21, neg | 0x8000u, 0},
      // Magnitudes near 2^31: v + 0x8000 leaves 32 bits.
      {1.0f / 1073741824.0f, 31, int64_t(1) << 15, 0x7FFFFFFFu, 16384},
      // Kmax of 32 or more multiplies by 2^(Kmax - 31).
      {1.0f / 1048576.0f, 33, int64_t(1) << 27, 1u << 17, 4096},
      // Scales of 2^31 and more (0.5 x 8192 / 2^13 = 0.5): exact in 64 bits
      // where 32-bit ones overflow; -65536 x 0.5 is -32768.
      {0.5f, 18, int64_t(1) << 31, neg | 65536u, -32768},
      {3.0f, 19, int64_t(6) << 32, 0u, 0},
      // 0.1 is not a power of two: f = float(0.1 x 8192) / 2^21, rounded.
      {0.1f, 10, 1677722, 5u << 21, 4096},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "step " << r.step << " kmax " << r.kmax << " sample "
                                    << std::hex << r.sample);
    const int64_t scale = rv_fixed16_scale(r.step, r.kmax);
    EXPECT_EQ(scale, r.scale);
    EXPECT_EQ(rv_fixed16_value(int32_t(r.sample), scale), r.value);
  }
  // Huge steps stop at 2^47 (products stay inside 64 bits).
  EXPECT_EQ(rv_fixed16_scale(1.0e30f, 31), int64_t(1) << 47);
  EXPECT_EQ(rv_fixed16_scale(1.0f, 200), int64_t(1) << 47);
}

TEST(Fixed16Values, RowsEqualSampleBySampleValues) {
  // Rows of extreme and random signed magnitudes (both zeros, the largest
  // magnitudes, rounding boundaries) under small, odd and capped scales.
  uint32_t seed = 777;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  const uint32_t neg = 0x80000000u;
  const uint32_t edge[] = {0u,          neg,         0x7FFFFFFFu, neg | 0x7FFFFFFFu,
                           0x7FFF,      0x8000,      neg | 0x7FFF, neg | 0x8000,
                           0x17FFF,     neg | 0x18000, 0xFFFF8000u, 0x7FFF8000u};
  const int64_t scales[] = {0, 1, 1677722, int64_t(1) << 31, (int64_t(6) << 32) + 12345,
                            (int64_t(1) << 47) - 1, int64_t(1) << 47};
  for (const int64_t scale : scales) {
    std::vector<int32_t> s(51);
    for (size_t i = 0; i < s.size(); i++)
      s[i] = int32_t(i < 12 ? edge[i] : (i % 3 == 0 ? next() : (next() & 0x8001FFFFu)));
    std::vector<int16_t> got(s.size());
    rv_fixed16_values(s.data(), int(s.size()), scale, got.data());
    for (size_t i = 0; i < s.size(); i++)
      EXPECT_EQ(got[i], rv_fixed16_value(s[i], scale)) << scale << " " << i;
  }
}

TEST(ReversibleValues, RowsAreTheSignedShiftedMagnitudes) {
  // Rows of every length to 40 (the vector widths and their remainders) of
  // extreme and random signed magnitudes, shifted by 0 to 31; 16-bit rows
  // keep the low 16 bits.
  std::mt19937 rng(5);
  const uint32_t neg = 0x80000000u;
  const uint32_t edge[] = {0u, neg, 0x7FFFFFFFu, neg | 0x7FFFFFFFu, 0x8000, neg | 0x8000,
                           0x7FFF, neg | 0x7FFF, 0x18000, neg | 0x1FFFF};
  for (int n = 1; n <= 40; n++)
    for (const int shift : {0, 1, 5, 16, 17, 30, 31}) {
      std::vector<int32_t> src(static_cast<size_t>(n));
      for (int i = 0; i < n; i++)
        src[size_t(i)] = int32_t(rng() % 3 == 0 ? edge[rng() % 10] : uint32_t(rng()));
      std::vector<int16_t> got16(static_cast<size_t>(n));
      std::vector<int32_t> got32(static_cast<size_t>(n));
      rv_reversible_values(src.data(), n, shift, got16.data());
      rv_reversible_values(src.data(), n, shift, got32.data());
      for (int i = 0; i < n; i++) {
        const uint32_t v = uint32_t(src[size_t(i)]);
        const int32_t m = int32_t((v & 0x7FFFFFFFu) >> shift);
        const int32_t want = (v >> 31) ? -m : m;
        ASSERT_EQ(got32[size_t(i)], want) << n << " " << shift << " " << i;
        ASSERT_EQ(got16[size_t(i)], int16_t(uint16_t(uint32_t(want))))
            << n << " " << shift << " " << i;
      }
    }
}

// 16-bit coefficient tables of transform blocks: the shift is the first
// of 1..16 at which the largest magnitude times 2^k passes 16383.
TEST(Fixed16Coefficients, ShiftAndRoundedTable) {
  struct row {
    std::vector<double> c;
    int k;
    std::vector<int> q;
  };
  const row rows[] = {
      {{0.5}, 15, {16384}},                 // 0.5 x 2^15 = 16384 > 16383
      {{0.4999, -0.25}, 16, {32761, -16384}},  // 16380.7 at 15 does not pass
      {{0.5, 0.001}, 15, {16384, 33}},       // one shift for the whole table
      {{1.1, -0.2, 0.05}, 14, {18022, -3277, 819}},
      {{-3.0}, 13, {-24576}},
      {{0.1, -0.1}, 16, {6554, -6554}},      // never passes: 16, rounding half up
      {{0.0, 0.0}, 16, {0, 0}},              // magnitude floor 0.00001
      {{20000.0, -20000.0}, 1, {32767, -32768}},  // clamped to 16 bits
      {{8191.0}, 2, {32764}},  // 16382 at 1 does not pass
      {{8192.0}, 1, {16384}},
      {{std::nan(""), 0.5}, 15, {0, 16384}},  // not a number: 0
  };
  for (const row& r : rows) {
    std::vector<int16_t> q(r.c.size(), 77);
    EXPECT_EQ(rv_fixed16_coefficients(r.c.data(), int(r.c.size()), q.data()), r.k) << r.c[0];
    for (size_t i = 0; i < q.size(); i++) EXPECT_EQ(q[i], r.q[i]) << r.c[0] << " " << i;
  }
}

TEST(Fixed16Dequantisation, UpShiftRule) {
  struct row {
    double gains[3];  // node gain, then one per step
    float norm;
    bool v, h;
    int up;
  };
  const row rows[] = {
      {{1, 2, 3}, 1.0f, true, true, 1},   // 3 x 3 = 9 > 7.6
      {{1, 2, 3}, 1.0f, true, false, 0},  // 1 x 3
      {{1, 2, 3}, 1.0f, false, false, 0},
      {{1, 2, 3}, 8.0f, false, false, 1},  // the normalisation alone
      {{2, 2, 3}, 1.0f, true, false, 0},   // 2 x 3 = 6
      {{2, 2, 3}, 4.0f, true, true, 3},    // 4 x 3 x 3 = 36 -> 18, 9, 4.5
      {{1, 7.6, 1}, 1.0f, true, false, 0},  // 7.6 itself stays
  };
  for (const row& r : rows)
    EXPECT_EQ(rv_fixed16_upshift(r.gains, 2, r.norm, r.v, r.h), r.up)
        << r.gains[0] << " " << r.gains[1] << " " << r.gains[2] << " norm " << r.norm;
}

// --- 9/7 lifting ----------------------------------------------------------

// The fixed-point 9/7 synthesis steps: integer taps and downshifts of the
// kernel's coefficients, rounding offset 2^(downshift - 1).
const int kTap[4] = {-25987, -3472, 28931, 29066};
const int kShift[4] = {14, 16, 15, 16};

// The four lifting-step records of the 9/7 kernel and their taps.
struct nine_seven_steps {
  rvu_kernels kernel{Ckernels_W9X7, false};
  rv_lifting_step steps[4];
  float f[8];
  int32_t i[8];
  nine_seven_steps() {
    for (int s = 0; s < 4; s++) rv_init_lifting_step(steps[s], kernel, s, f + 2 * s, i + 2 * s);
  }
};

// Line lengths that reach the eight- and four-sample vector forms and their
// remainders.
const int kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 43, 64};

// Each step on 16-bit lines, as the line synthesis applies it across rows
// and along a row: dst = src - ((2^(s - 1) + tap (a + b)) >> s), wrapping to
// 16 bits, at any alignment and in place.
TEST(Fixed16Lifting, NineSevenStepsMatchTheIntegerModel) {
  nine_seven_steps k;
  std::mt19937 rng(97);
  for (int s = 0; s < 4; s++) {
    const rv_lifting_step& st = k.steps[s];
    ASSERT_EQ(st.support_length, 2);
    EXPECT_EQ(st.icoeffs[0], kTap[s]);
    EXPECT_EQ(st.icoeffs[1], kTap[s]);
    EXPECT_EQ(st.downshift, kShift[s]);
    for (const int n : kLengths)
      for (const int skew : {0, 1})
        for (const bool in_place : {false, true}) {
          SCOPED_TRACE(testing::Message() << "step " << s << " length " << n << " skew " << skew
                                          << (in_place ? " in place" : ""));
          std::vector<int16_t> a(size_t(n + 1)), b(size_t(n + 1)), src(size_t(n + 1)),
              dst(size_t(n + 1), 0x5A5A);
          for (size_t j = 0; j <= size_t(n); j++) {
            a[j] = int16_t(int(rng() % 16001) - 8000);
            b[j] = int16_t(int(rng() % 16001) - 8000);
            src[j] = int16_t(int(rng() % 16001) - 8000);
          }
          const std::vector<int16_t> before = src;
          const void* in[2] = {a.data() + skew, b.data() + skew};
          int16_t* out = in_place ? src.data() + skew : dst.data() + skew;
          rv_lift_line(st, in, src.data() + skew, out, n);
          for (int j = 0; j < n; j++) {
            const size_t at = size_t(j + skew);
            const int v = ((1 << (kShift[s] - 1)) + kTap[s] * (a[at] + b[at])) >> kShift[s];
            ASSERT_EQ(out[j], int16_t(before[at] - v)) << "sample " << j;
          }
        }
  }
}

// The 5/3 steps on 16-bit lines (sixteen, eight or one sample at a time)
// give what the 32-bit arithmetic taken to 16 bits gives: dst = src -
// ((2^(s - 1) + tap (a + b)) >> s) for tap -1 and 1, over the whole 16-bit
// range, where sums and differences wrap.
TEST(Reversible16Lifting, FiveThreeStepsMatchThe32BitModel) {
  rvu_kernels kernel(Ckernels_W5X3, true);
  rv_lifting_step steps[2];
  float f[4];
  int32_t i[4];
  for (int s = 0; s < 2; s++) rv_init_lifting_step(steps[s], kernel, s, f + 2 * s, i + 2 * s);
  std::mt19937 rng(53);
  const int16_t edges[] = {-32768, -32767, -2, -1, 0, 1, 2, 32766, 32767};
  for (int s = 0; s < 2; s++) {
    const rv_lifting_step& st = steps[s];
    ASSERT_EQ(st.support_length, 2);
    ASSERT_EQ(st.icoeffs[0], st.icoeffs[1]);
    const int tap = st.icoeffs[0], ds = st.downshift;
    for (const int n : {1, 7, 8, 9, 15, 16, 17, 31, 33, 47, 64, 100})
      for (const int skew : {0, 1})
        for (const bool in_place : {false, true}) {
          SCOPED_TRACE(testing::Message() << "step " << s << " length " << n << " skew " << skew
                                          << (in_place ? " in place" : ""));
          std::vector<int16_t> a(size_t(n + 1)), b(size_t(n + 1)), src(size_t(n + 1)),
              dst(size_t(n + 1), 0x5A5A);
          for (size_t j = 0; j <= size_t(n); j++) {
            const bool edge = rng() % 4 == 0;
            a[j] = edge ? edges[rng() % 9] : int16_t(rng());
            b[j] = edge ? edges[rng() % 9] : int16_t(rng());
            src[j] = int16_t(rng());
          }
          const std::vector<int16_t> before = src;
          const void* in[2] = {a.data() + skew, b.data() + skew};
          int16_t* out = in_place ? src.data() + skew : dst.data() + skew;
          rv_lift_line(st, in, src.data() + skew, out, n);
          for (int j = 0; j < n; j++) {
            const size_t at = size_t(j + skew);
            const int32_t v = ((1 << (ds - 1)) + tap * (int32_t(a[at]) + b[at])) >> ds;
            ASSERT_EQ(out[j], int16_t(uint16_t(uint32_t(int32_t(before[at]) - v))))
                << "sample " << j << ": " << a[at] << " " << b[at] << " " << before[at];
          }
        }
  }
}

// Interleaving and up-shifting 16-bit rows of every length to 40 (the
// vector widths and their remainders) against one sample at a time.
TEST(SixteenBitRows, InterleaveAndUpshiftMatchOneSampleAtATime) {
  std::mt19937 rng(11);
  for (int n = 1; n <= 40; n++) {
    std::vector<int16_t> lo(static_cast<size_t>(n)), hi(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      lo[size_t(i)] = int16_t(rng());
      hi[size_t(i)] = int16_t(rng());
    }
    std::vector<int16_t> out(size_t(2 * n) + 1, 0x5A5A);
    rv_interleave_line(out.data(), lo.data(), hi.data(), n);
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(out[size_t(2 * i)], lo[size_t(i)]) << n << " " << i;
      ASSERT_EQ(out[size_t(2 * i + 1)], hi[size_t(i)]) << n << " " << i;
    }
    EXPECT_EQ(out[size_t(2 * n)], 0x5A5A) << n;
    for (const int u : {0, 1, 3, 15}) {
      std::vector<int16_t> row = lo;
      rv_upshift_line(row.data(), n, u);
      for (int i = 0; i < n; i++)
        ASSERT_EQ(row[size_t(i)], int16_t(uint16_t(uint32_t(int32_t(lo[size_t(i)])) << u)))
            << n << " " << u << " " << i;
    }
  }
}

// The float steps (four samples at a time) give exactly what one sample at
// a time in single precision gives: src - c (a + b).
TEST(FloatLifting, VectorStepsEqualScalarSteps) {
  nine_seven_steps k;
  std::mt19937 rng(7);
  for (int s = 0; s < 4; s++) {
    const rv_lifting_step& st = k.steps[s];
    const float c = st.coeffs[0];
    ASSERT_EQ(st.coeffs[1], c);
    for (const int n : kLengths)
      for (const int skew : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "step " << s << " length " << n << " skew " << skew);
        std::vector<float> a(size_t(n + 1)), b(size_t(n + 1)), src(size_t(n + 1)),
            dst(size_t(n + 1));
        for (size_t j = 0; j <= size_t(n); j++) {
          a[j] = float(int(rng() % 20001) - 10000) / 16384.0f;
          b[j] = float(int(rng() % 20001) - 10000) / 16384.0f;
          src[j] = float(int(rng() % 20001) - 10000) / 16384.0f;
        }
        const void* in[2] = {a.data() + skew, b.data() + skew};
        rv_lift_line(st, in, src.data() + skew, dst.data() + skew, n);
        for (int j = 0; j < n; j++) {
          const size_t at = size_t(j + skew);
          const float want = src[at] - c * (a[at] + b[at]);
          ASSERT_EQ(std::memcmp(&dst[at], &want, 4), 0)
              << "sample " << j << ": " << dst[at] << " for " << want;
        }
      }
  }
}

// --- Whole streams --------------------------------------------------------

struct image {
  int w = 0, h = 0, comps = 0, bits = 8;
  std::vector<std::vector<int>> c;
};

// A smooth test picture with some texture.
image picture(int w, int h, int comps, int bits) {
  image im;
  im.w = w, im.h = h, im.comps = comps, im.bits = bits;
  const int maxval = (1 << bits) - 1;
  std::mt19937 rng(unsigned(w * 131 + h * 7 + comps + bits));
  im.c.assign(size_t(comps), std::vector<int>(size_t(w * h)));
  for (int k = 0; k < comps; k++)
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        double v = 0.5 + 0.3 * std::sin(x * 0.21 + k) * std::cos(y * 0.13 - k) +
                   0.15 * std::sin((x + 2 * y) * 0.9 + k * 2.0);
        v += (double(rng() % 1000) / 1000.0 - 0.5) * 0.08;
        int q = int(std::lround(v * maxval));
        im.c[size_t(k)][size_t(y * w + x)] = q < 0 ? 0 : (q > maxval ? maxval : q);
      }
  return im;
}

struct work_dir {
  std::string path;
  work_dir() {
    char t[] = "/tmp/fixed16_XXXXXX";
    if (mkdtemp(t) != nullptr) path = t;
  }
  ~work_dir() {
    if (!path.empty()) rv_test::run_status("rm -rf '" + path + "'");
  }
};

// The stream opj_compress makes of `im` with `args`; empty on failure.
std::vector<uint8_t> compress(const work_dir& d, const image& im, const std::string& args) {
  const std::string in = d.path + (im.comps == 3 ? "/in.ppm" : "/in.pgm");
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return {};
  std::fprintf(f, "P%d\n%d %d\n%d\n", im.comps == 3 ? 6 : 5, im.w, im.h, (1 << im.bits) - 1);
  for (int i = 0; i < im.w * im.h; i++)
    for (int k = 0; k < im.comps; k++) {
      const int v = im.c[size_t(k)][size_t(i)];
      if (im.bits > 8) std::fputc(v >> 8, f);
      std::fputc(v & 255, f);
    }
  std::fclose(f);
  const std::string out = d.path + "/s.j2k";
  if (rv_test::run_status("opj_compress -i '" + in + "' -o '" + out + "' " + args +
                          " >/dev/null 2>&1") != 0)
    return {};
  return zr_test::ReadFileBytes(out);
}

// opj_decompress's components of the stream (PGX), empty on failure.
std::vector<std::vector<int>> peer(const work_dir& d, const std::vector<uint8_t>& j2k) {
  const std::string in = d.path + "/p.j2k";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(j2k.data()), std::streamsize(j2k.size()));
  }
  std::vector<std::vector<int>> out;
  if (rv_test::run_status("opj_decompress -i '" + in + "' -o '" + d.path +
                          "/p.pgx' >/dev/null 2>&1") != 0)
    return out;
  for (int c = 0;; c++) {
    std::ifstream f(d.path + "/p_" + std::to_string(c) + ".pgx", std::ios::binary);
    if (!f) break;
    std::string pg, ml, sign;
    int depth = 0, w = 0, h = 0;
    f >> pg >> ml >> sign >> depth >> w >> h;
    f.get();
    std::vector<int> s(size_t(w * h));
    for (int& v : s) {
      v = f.get();
      if (depth > 8) v = (v << 8) | f.get();
    }
    out.push_back(s);
  }
  return out;
}

struct decoded {
  std::vector<std::vector<int>> c;
  std::vector<bool> wide;  // 32-bit lines per output component
};

decoded decode(const std::vector<uint8_t>& j2k, int flags) {
  decoded out;
  rv_test::scoped_collectors quiet;
  {
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    try {
      cs.create(&src);
      rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
      rvu_multi_synthesis ms;
      ms.create(cs, tile, nullptr, nullptr, flags, 1);
      for (int c = 0; c < ms.get_num_components(); c++) out.wide.push_back(ms.line_is_32bit(c));
      ms.destroy();
      tile.close();
    } catch (int) {
      out.wide.clear();
    }
    cs.destroy();
  }
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rv_decode_options opt;
  opt.flags = flags;
  std::vector<rv_decoded_component> comps;
  EXPECT_EQ(rv_decode_all(&src, opt, comps, nullptr), 0)
      << rv_test::scoped_collectors::errors().text;
  for (const rv_decoded_component& c : comps)
    out.c.emplace_back(c.samples.begin(), c.samples.end());
  return out;
}

struct difference {
  int peak = 0;
  double psnr = 0;
};

difference compare(const std::vector<int>& a, const std::vector<int>& b, int bits) {
  difference d;
  double sq = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    const int e = std::abs(a[i] - b[i]);
    d.peak = std::max(d.peak, e);
    sq += double(e) * e;
  }
  const double mse = a.empty() ? 0 : sq / double(a.size());
  const double top = double((1 << bits) - 1);
  d.psnr = mse == 0 ? 99.0 : 10.0 * std::log10(top * top / mse);
  return d;
}

TEST(Fixed16Streams, SixteenBitLinesAgreeWithFloatsAndThePeer) {
  struct row {
    int w, h, comps, bits;
    const char* args;
    // Bounds, in samples of the component's precision: against the float
    // decoding and against opj_decompress (its own rounding adds to it).
    int peak_float, peak_peer;
    double psnr;  // least PSNR of either comparison
  };
  // Measured (flags 0 against flags 1, and against opj_decompress, whose
  // float decoding is within 1 of ours): 8-bit data peak 1, PSNR 55 dB and
  // more; 12-bit data peak 6 to 10 (3 to 5 of a 8192-unit: a fixed-point
  // unit is half a sample there, and the top level of 9/7 synthesis runs at
  // half scale), PSNR 63.7 dB and more; 16-bit data peak 63 (8 samples per
  // unit), PSNR 72.4 dB.
  const row rows[] = {
      {61, 37, 1, 8, "-I -n 3", 1, 1, 50.0},
      {61, 37, 3, 8, "-I -n 5 -d 3,5", 1, 1, 50.0},
      {64, 64, 3, 8, "-I -n 1 -r 8", 1, 1, 50.0},
      {45, 33, 1, 8, "-I -n 2 -d 1,2 -r 20", 1, 1, 50.0},
      {37, 51, 3, 8, "-I -n 3 -t 16,16 -d 3,2 -T 1,1", 1, 1, 50.0},
      {45, 33, 1, 12, "-I -n 4", 12, 12, 60.0},
      {40, 30, 3, 12, "-I -n 3 -d 1,0", 12, 12, 60.0},
      {33, 27, 1, 16, "-I -n 2", 80, 80, 70.0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << "x" << r.comps << " " << r.bits
                                    << " bits " << r.args);
    work_dir d;
    ASSERT_FALSE(d.path.empty());
    const image im = picture(r.w, r.h, r.comps, r.bits);
    const std::vector<uint8_t> j2k = compress(d, im, r.args);
    ASSERT_FALSE(j2k.empty()) << "opj_compress failed";
    const decoded fixed = decode(j2k, 0), fl = decode(j2k, 1), fast = decode(j2k, 2);
    EXPECT_EQ(fixed.wide, std::vector<bool>(size_t(r.comps), false));
    EXPECT_EQ(fast.wide, std::vector<bool>(size_t(r.comps), false));
    EXPECT_EQ(fl.wide, std::vector<bool>(size_t(r.comps), true));
    EXPECT_EQ(fast.c, fixed.c);
    const std::vector<std::vector<int>> ref = peer(d, j2k);
    ASSERT_EQ(ref.size(), size_t(r.comps)) << "opj_decompress failed";
    ASSERT_EQ(fixed.c.size(), size_t(r.comps));
    ASSERT_EQ(fl.c.size(), size_t(r.comps));
    for (int k = 0; k < r.comps; k++) {
      const difference to_float = compare(fixed.c[size_t(k)], fl.c[size_t(k)], r.bits);
      const difference to_peer = compare(fixed.c[size_t(k)], ref[size_t(k)], r.bits);
      const difference float_peer = compare(fl.c[size_t(k)], ref[size_t(k)], r.bits);
      std::printf("  %dx%dx%d %2d bits %-26s c%d: vs float peak %d PSNR %.1f, vs peer peak %d "
                  "PSNR %.1f (float vs peer peak %d)\n",
                  r.w, r.h, r.comps, r.bits, r.args, k, to_float.peak, to_float.psnr,
                  to_peer.peak, to_peer.psnr, float_peer.peak);
      EXPECT_LE(to_float.peak, r.peak_float) << "component " << k;
      EXPECT_LE(to_peer.peak, r.peak_peer) << "component " << k;
      EXPECT_GE(to_float.psnr, r.psnr) << "component " << k;
      EXPECT_GE(to_peer.psnr, r.psnr) << "component " << k;
    }
  }
}

}  // namespace
