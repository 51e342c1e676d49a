// Wavelet kernels: standard taps, impulse responses, scale factors, energy
// and BIBO gains against independent cascades, and the lifting routines
// against integer and double models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rvu_core;
using namespace rv_core_local;
using rv_test::convolve;
using rv_test::sum_abs;
using rv_test::sum_sq;
using rv_test::upsample;

namespace {

// Copying the bytes gives the exact representation, so the tap tests below compare every bit, with
// no tolerance.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The kernel hands back a pointer to the centre tap, so r[-h] to r[h] are valid. The copy shifts
// this so that element 0 is tap -h and the length is 2h + 1. The half-length goes back through h.
std::vector<double> response_of(const rvu_kernels& k, int type, int& h) {
  const float* r = k.get_impulse_response(type, h);
  std::vector<double> v;
  for (int i = -h; i <= h; i++) v.push_back(r[i]);
  return v;
}

// Synthesis basis of a subband: the coarsest filter first, each stage
// upsampling what it has by 2 before filtering.
std::vector<double> synthesis_cascade(const std::vector<std::vector<double>>& filters) {
  // A single unit sample is the starting signal, so an empty filter list gives {1}, whose energy
  // is 1.
  std::vector<double> s(1, 1.0);
  for (const auto& f : filters) s = convolve(upsample(s, 2), f);
  return s;
}

// Analysis equivalent filter: filters[0] at the finest scale (dilation 1),
// filters[i] at dilation 2^i.
std::vector<double> analysis_cascade(const std::vector<std::vector<double>>& filters) {
  std::vector<double> s(1, 1.0);
  int d = 1;
  for (const auto& f : filters) {
    // The signal is not upsampled here; the filter is spread instead. With three filters the
    // dilations are 1, 2 and 4, which puts all of them on the finest sampling grid.
    s = convolve(s, upsample(f, size_t(d)));
    d *= 2;
  }
  return s;
}

// The starting values of h, first and last cannot pass the checks, so a call that leaves them
// unwritten is caught. A failed ASSERT leaves this helper only, and the calling test goes on.
void expect_taps(const rvu_kernels& k, int type, const std::vector<double>& want) {
  int h = -1, first = 99, last = 99;
  const float* r = k.get_impulse_response(type, h, &first, &last);
  ASSERT_NE(r, nullptr);
  // The length must be settled before the loop, because want is indexed with the kernel's own h
  // and a longer response would run past its end.
  ASSERT_EQ(2 * h + 1, int(want.size())) << "type " << type;
  EXPECT_EQ(first, -h);
  EXPECT_EQ(last, h);
  for (int i = -h; i <= h; i++) EXPECT_FLOAT_EQ(r[i], want[size_t(i + h)]) << type << " " << i;
}

}  // namespace

TEST(Kernels, FiveThreeResponsesAndSteps) {
  rvu_kernels k(Ckernels_W5X3, true);
  EXPECT_EQ(k.get_num_steps(), 2);
  // 0xBF000000 is -0.5 and, two lines on, 0x3E800000 is 0.25. Both are powers of two, so the float
  // taps are exact.
  EXPECT_EQ(bits_of(k.get_coefficient(0, 0)), 0xBF000000u);
  EXPECT_EQ(bits_of(k.get_coefficient(0, 1)), 0xBF000000u);
  EXPECT_EQ(bits_of(k.get_coefficient(1, 0)), 0x3E800000u);
  EXPECT_EQ(k.get_steps()[0].support_min, 0);
  EXPECT_EQ(k.get_steps()[1].support_min, -1);
  // The integer form of a tap is the tap times 2^downshift: -0.5 becomes -1 with shift 1, and 0.25
  // becomes 1 with shift 2. Each rounding offset is half the divisor, 1 of 2 and 2 of 4.
  EXPECT_EQ(k.get_steps()[0].downshift, 1);
  EXPECT_EQ(k.get_steps()[1].downshift, 2);
  EXPECT_EQ(k.get_steps()[0].rounding_offset, 1);
  EXPECT_EQ(k.get_steps()[1].rounding_offset, 2);
  EXPECT_TRUE(k.is_symmetric() && k.is_symmetric_extension());
  // Types 2 and 3 are the low and high synthesis responses, 0 and 1 the low and high analysis
  // ones. The gain tests below rely on the same numbering.
  expect_taps(k, 2, {0.5, 1, 0.5});
  expect_taps(k, 3, {-0.125, -0.25, 0.75, -0.25, -0.125});
  expect_taps(k, 0, {-0.125, 0.25, 0.75, 0.25, -0.125});
  expect_taps(k, 1, {-0.5, 1, -0.5});
  float lo, hi;
  k.get_scale_factors(lo, hi);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 1.0f);
  int h;
  // Types outside 0 to 3 yield a null pointer instead of an error.
  EXPECT_EQ(k.get_impulse_response(4, h), nullptr);
  EXPECT_EQ(k.get_impulse_response(-1, h), nullptr);

  // The irreversible form scales the high band by 0.5. Its analysis taps are halved, from 1 to 0.5
  // at the centre, and its synthesis taps doubled, from 0.75 to 1.5, so the two scalings cancel
  // over a round trip.
  rvu_kernels irr(Ckernels_W5X3, false);
  irr.get_scale_factors(lo, hi);
  EXPECT_FLOAT_EQ(lo, 1.0f);
  EXPECT_FLOAT_EQ(hi, 0.5f);
  expect_taps(irr, 1, {-0.25, 0.5, -0.25});
  expect_taps(irr, 3, {-0.25, -0.5, 1.5, -0.5, -0.25});
}

TEST(Kernels, NineSevenConstantsScalesAndIntegerSteps) {
  rvu_kernels k(Ckernels_W9X7, false);
  const uint32_t bits[4] = {0xBFCB0673u, 0xBD5901AEu, 0x3F620676u, 0x3EE31355u};
  for (int s = 0; s < 4; s++) {
    EXPECT_EQ(bits_of(k.get_coefficient(s, 0)), bits[s]);
    EXPECT_EQ(bits_of(k.get_coefficient(s, 1)), bits[s]);
    // Even steps read from offset 0 and odd steps from offset -1, since the two kinds update
    // samples of opposite parity and their neighbours sit differently.
    EXPECT_EQ(k.get_steps()[s].support_min, (s & 1) ? -1 : 0);
  }
  float lo, hi;
  k.get_scale_factors(lo, hi);
  EXPECT_NEAR(lo, 0.8128929, 1e-6);
  EXPECT_NEAR(hi, 0.6150870, 1e-6);
  int h;
  const float* la = k.get_impulse_response(0, h);
  EXPECT_EQ(h, 4);
  EXPECT_NEAR(la[0], 0.6029490, 1e-6);
  // The low-pass taps must sum to 1, the gain for a constant signal. The high-pass taps, summed
  // with alternating signs, must give 1 for the fastest alternating signal. The parity test i & 1
  // also holds for negative odd i.
  double dc = 0, nyq = 0;
  for (int i = -h; i <= h; i++) dc += la[i];
  const float* ha = k.get_impulse_response(1, h);
  EXPECT_EQ(h, 3);
  for (int i = -h; i <= h; i++) nyq += (i & 1) ? -ha[i] : ha[i];
  EXPECT_NEAR(dc, 1.0, 1e-6);
  EXPECT_NEAR(nyq, 1.0, 1e-6);

  // Each integer tap is the float tap times 2^shift, kept within 16 signed bits: -25987 / 2^14 is
  // about -1.586, and one more shift would need about -51975. The second tap would still fit with
  // a larger shift, yet 16 is expected, so the shift stops there.
  const int ishift[4] = {14, 16, 15, 16};
  const int itaps[4] = {-25987, -3472, 28931, 29066};
  // The offset is half of 2^shift: 8192 for 14 and 16384 for 15. For shift 16 the half is 32768,
  // one more than a signed 16-bit value holds, so 0x7FFF is expected.
  const int offsets[4] = {8192, 0x7FFF, 16384, 0x7FFF};
  for (int s = 0; s < 4; s++) {
    rv_lifting_step st;
    float f[2];
    int32_t i[2];
    rv_init_lifting_step(st, k, s, f, i);
    EXPECT_EQ(st.downshift, ishift[s]) << s;
    EXPECT_EQ(i[0], itaps[s]);
    EXPECT_EQ(i[1], itaps[s]);
    EXPECT_EQ(st.rounding_offset, offsets[s]);
    EXPECT_FALSE(st.reversible);
    EXPECT_EQ(st.kernel_id, 0);
  }
  // A reversible step keeps its own small shift and is not widened to 16-bit precision: -0.5 at
  // shift 1 gives -1, and 0.25 at shift 2 gives 1.
  rvu_kernels r(Ckernels_W5X3, true);
  rv_lifting_step st;
  float f[2];
  int32_t i[2];
  rv_init_lifting_step(st, r, 0, f, i);
  EXPECT_EQ(st.downshift, 1);
  EXPECT_EQ(i[0], -1);
  EXPECT_EQ(st.rounding_offset, 1);
  rv_init_lifting_step(st, r, 1, f, i);
  EXPECT_EQ(st.downshift, 2);
  EXPECT_EQ(i[1], 1);
}

// The whole message is compared, prefix and line breaks included, so rewording an error in the
// engine means changing it here too.
TEST(Kernels, ConstructionErrors) {
  EXPECT_EQ(rv_test::engine_error_of([] { rvu_kernels k(Ckernels_W9X7, true); }),
            "Ruvello Core Error:\nThe W9X7 kernel may not be used for "
            "reversible compression!");
  EXPECT_EQ(rv_test::engine_error_of([] { rvu_kernels k(2, false); }),
            "Ruvello Core Error:\nIllegal DWT kernel ID used to construct a "
            "`rvu_kernels' object.");
  rvu_kernels k(Ckernels_W5X3, true);
  k.clear();
  EXPECT_EQ(k.get_kernel_id(), -1);
  float lo, hi;
  k.get_scale_factors(lo, hi);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 1.0f);
}

TEST(Kernels, ZeroLevelGains) {
  for (int id : {Ckernels_W5X3, Ckernels_W9X7}) {
    rvu_kernels k(id, id == Ckernels_W5X3);
    // With no levels and no branches the equivalent filter is a single unit sample, so both gains
    // are 1.
    EXPECT_DOUBLE_EQ(k.get_energy_gain(0, 0, nullptr), 1.0);
    EXPECT_DOUBLE_EQ(k.get_bibo_gain(0, 0, nullptr), 1.0);
  }
  rvu_kernels k(Ckernels_W5X3, true);
  const int high = 1, low = 0;
  // These are the sums of squares of the synthesis taps: 2 x 0.125^2 + 2 x 0.25^2 + 0.75^2 =
  // 0.71875 for the high band, and 0.25 + 1 + 0.25 = 1.5 for the low.
  EXPECT_DOUBLE_EQ(k.get_energy_gain(0, 1, &high), 0.71875);
  EXPECT_DOUBLE_EQ(k.get_energy_gain(0, 1, &low), 1.5);
  // One level with no branch is the same low-pass filter as one low branch with no level, so the
  // gain must agree with the line above.
  EXPECT_DOUBLE_EQ(k.get_energy_gain(1, 0, nullptr), 1.5);
  double lg, hg;
  // The returned array holds one gain per lifting step. Step 0 makes the high samples, 0.5 + 1 +
  // 0.5 = 2, and step 1 the low ones, 0.125 + 0.25 + 0.75 + 0.25 + 0.125 = 1.5. With just these
  // two steps they equal hg and lg.
  const double* steps = k.get_bibo_gains(0, 0, nullptr, lg, hg);
  EXPECT_DOUBLE_EQ(steps[0], 2.0);
  EXPECT_DOUBLE_EQ(steps[1], 1.5);
  EXPECT_DOUBLE_EQ(lg, 1.5);
  EXPECT_DOUBLE_EQ(hg, 2.0);
}

// Energy gains of deeper levels and branch patterns against the synthesis
// basis computed by upsampling and filtering in double precision.
TEST(Kernels, EnergyGainsMatchSynthesisCascade) {
  for (int id : {Ckernels_W5X3, Ckernels_W9X7}) {
    for (bool rev : {false, true}) {
      // The constructor refuses a reversible 9/7 kernel, as ConstructionErrors shows.
      if (id == Ckernels_W9X7 && rev) continue;
      rvu_kernels k(id, rev);
      int h;
      const auto L = response_of(k, 2, h);
      const auto H = response_of(k, 3, h);
      const std::vector<std::vector<int>> patterns = {
          {}, {1}, {0}, {1, 1}, {0, 1}, {1, 0}, {1, 0, 1}, {0, 1, 1}};
      for (const auto& flags : patterns) {
        for (int n = 0; n <= 4; n++) {
          std::vector<std::vector<double>> filters;
          // The last flag is the coarsest split, so it goes in first and the plain levels last.
          // Flags {0, 1} with n = 2 give H, L, L, L, while {1, 0} give L, H, L, L.
          for (int j = int(flags.size()) - 1; j >= 0; j--)
            filters.push_back(flags[size_t(j)] ? H : L);
          for (int j = 0; j < n; j++) filters.push_back(L);
          const double want = sum_sq(synthesis_cascade(filters));
          // Twice: computed, then from the cache.
          for (int rep = 0; rep < 2; rep++) {
            const double got = k.get_energy_gain(n, int(flags.size()), flags.data());
            EXPECT_NEAR(got, want, 1e-6 * want) << id << rev << " n=" << n;
          }
        }
        const double g4 = k.get_energy_gain(4, int(flags.size()), flags.data());
        // Past four levels each further level must exactly double the gain: level 5 gives 2 times
        // the level 4 value and level 7 gives 2^3 = 8 times. The tight tolerance holds because
        // both sides come from the kernel itself.
        EXPECT_NEAR(k.get_energy_gain(5, int(flags.size()), flags.data()), 2 * g4, 1e-9 * g4);
        EXPECT_NEAR(k.get_energy_gain(7, int(flags.size()), flags.data()), 8 * g4, 1e-9 * g4);
      }
    }
  }
}

// BIBO gains of the bands against the absolute sum of the equivalent
// analysis filters, cascaded in double precision.
TEST(Kernels, BiboGainsMatchAnalysisCascade) {
  for (int id : {Ckernels_W5X3, Ckernels_W9X7}) {
    rvu_kernels k(id, id == Ckernels_W5X3);
    int h;
    const auto L = response_of(k, 0, h);
    const auto H = response_of(k, 1, h);
    for (int n = 1; n <= 4; n++) {
      std::vector<std::vector<double>> f(size_t(n), L);
      EXPECT_NEAR(k.get_bibo_gain(n, 0, nullptr), sum_abs(analysis_cascade(f)), 1e-6) << id << n;
    }
    for (int n = 0; n <= 4; n++) {
      for (int last : {0, 1}) {
        const int flags[2] = {1, last};
        // Analysis runs from the finest scale, so the order is the reverse of the energy test: n
        // low-pass levels, then the flags from first to last. For n = 1 and last = 0 that is L, H
        // at dilation 2 and L at dilation 4.
        std::vector<std::vector<double>> f(size_t(n), L);
        f.push_back(H);
        f.push_back(last ? H : L);
        const double want = sum_abs(analysis_cascade(f));
        EXPECT_NEAR(k.get_bibo_gain(n, 2, flags), want, 1e-6 * want) << id << n << last;
        double lg, hg;
        // Passing only the first flag asks for both children of that branch at once, so lg must
        // match the two-flag query ending in 0 and hg the one ending in 1.
        k.get_bibo_gains(n, 1, flags, lg, hg);
        EXPECT_NEAR(last ? hg : lg, want, 1e-6 * want);
      }
    }
    // Levels are capped at 4.
    EXPECT_DOUBLE_EQ(k.get_bibo_gain(6, 0, nullptr), k.get_bibo_gain(4, 0, nullptr));
  }
}

// ---------------------------------------------------------------------------
// Lifting routines

namespace {

// An asymmetric three-tap kernel (general path of the routines).
rvu_kernels* three_tap_kernel(bool reversible) {
  // The caller owns the kernel returned. Its taps lie step after step in c, three for step 0 and
  // one for step 1. In the reversible form they scale to whole numbers: -0.375, -0.5 and 0.125
  // times 8 are -3, -4 and 1, and 0.25 times 4 is 1.
  rvu_lifting_step_desc d[2];
  d[0].support_length = 3;
  d[0].support_min = -1;
  d[1].support_length = 1;
  d[1].support_min = 0;
  if (reversible) {
    d[0].downshift = 3;
    d[0].rounding_offset = 4;
    d[1].downshift = 2;
    // This offset is deliberately not half of 4, so a routine that worked out its own rounding
    // instead of using the one given would differ from the model.
    d[1].rounding_offset = 1;
  }
  const float c[4] = {-0.375f, -0.5f, 0.125f, 0.25f};
  return new rvu_kernels(2, d, c, false, false, reversible);
}

// Computes one output sample in 64 bits, where nothing overflows for the ranges used here. The in
// vector holds one sample per tap, all from the same column, and the caller narrows the result if
// its lines are narrower.
int64_t int_model(const rv_lifting_step& st, const std::vector<int64_t>& in,
                  int64_t src, bool synthesis, bool sixteen) {
  const int L = st.support_length;
  int64_t off = st.rounding_offset;
  int64_t acc;
  if (L == 2 && st.icoeffs[0] == st.icoeffs[1]) {
    // For two equal taps the 16-bit routine rounds by exactly half. At shift 16 that is 32768, not
    // the stored 0x7FFF, and the difference shows whenever the sum lands on the boundary. For the
    // 5/3 steps both values are the same.
    if (sixteen) off = (int64_t(1) << st.downshift) >> 1;
    acc = off + int64_t(st.icoeffs[0]) * (in[0] + in[1]);
  } else {
    acc = off;
    for (int i = 0; i < L; i++) acc += int64_t(st.icoeffs[i]) * in[size_t(i)];
  }
  // Shifting rounds towards minus infinity, so -3 >> 1 is -2 where -3 / 2 would be -1. Synthesis
  // subtracts the very value analysis added, which is what makes a reversible step undo itself.
  const int64_t v = acc >> st.downshift;  // floor division
  return synthesis ? src - v : src + v;
}

}  // namespace

TEST(Lifting, IntegerRoutinesMatchModel) {
  // The fixed seed makes a failure repeat with the same samples.
  std::mt19937 rng(1234);
  std::unique_ptr<rvu_kernels> kernels[3] = {
      std::unique_ptr<rvu_kernels>(new rvu_kernels(Ckernels_W5X3, true)),
      std::unique_ptr<rvu_kernels>(new rvu_kernels(Ckernels_W9X7, false)),
      std::unique_ptr<rvu_kernels>(three_tap_kernel(true))};
  for (auto& kp : kernels) {
    for (int s = 0; s < kp->get_num_steps(); s++) {
      rv_lifting_step st;
      float fb[8];
      int32_t ib[8];
      rv_init_lifting_step(st, *kp, s, fb, ib);
      const int L = st.support_length;
      // Short lengths, long runs and uneven tails are all covered, and first moves the start off
      // any alignment the buffers have.
      for (int len = 1; len <= 70; len++) {
        for (int first : {0, 1, 3, 4}) {
          for (bool syn : {true, false}) {
            // Two samples lie beyond the written range, and first samples lie before it. They keep
            // the 0x5A5A fill unless the routine writes out of bounds.
            const int n = first + len + 2;
            const size_t NN = size_t(n), LL = size_t(L);
            // 16-bit lines (first index up to 8).
            std::vector<std::vector<int16_t>> in16(LL, std::vector<int16_t>(NN));
            std::vector<int16_t> src16(NN), dst16(NN, 0x5A5A);
            // Half of the 16-bit range is used, so the sum of two samples, at least -32768 and at
            // most 32766, still fits in 16 bits.
            std::uniform_int_distribution<int> d16(-16384, 16383);
            for (auto& l : in16)
              for (auto& v : l) v = int16_t(d16(rng));
            for (auto& v : src16) v = int16_t(d16(rng));
            std::vector<const int16_t*> p16;
            for (auto& l : in16) p16.push_back(l.data());
            rv_lift_16(st, p16.data(), src16.data(), dst16.data(), len, first, syn);
            for (int k = 0; k < n; k++) {
              if (k < first || k >= first + len) {
                ASSERT_EQ(dst16[size_t(k)], 0x5A5A);
                continue;
              }
              std::vector<int64_t> x;
              for (auto& l : in16) x.push_back(l[size_t(k)]);
              // The model is cut to its low 16 bits, so the routine is expected to wrap and not
              // clip: a result of 40000 must come out as -25536.
              ASSERT_EQ(dst16[size_t(k)], int16_t(int_model(st, x, src16[size_t(k)], syn, true)))
                  << "kernel " << kp->get_kernel_id() << " step " << s << " k " << k;
            }
            // 32-bit lines hold integers only for reversible steps. For the others rv_lift_32
            // works on floats, which the next test covers.
            if (!st.reversible) continue;
            // Reversible 32-bit lines.
            std::vector<std::vector<int32_t>> in32(LL, std::vector<int32_t>(NN));
            std::vector<int32_t> src32(NN), dst32(NN, 0x5A5A5A5A);
            // With samples up to 2^24 in magnitude and taps whose magnitudes sum to at most 3 + 4
            // + 1 = 8, the products stay near 2^27. Nothing overflows 32 bits, so the model is
            // compared without narrowing.
            std::uniform_int_distribution<int32_t> d32(-(1 << 24), 1 << 24);
            for (auto& l : in32)
              for (auto& v : l) v = d32(rng);
            for (auto& v : src32) v = d32(rng);
            std::vector<const void*> p32;
            for (auto& l : in32) p32.push_back(l.data());
            rv_lift_32(st, p32.data(), src32.data(), dst32.data(), len, first, syn);
            for (int k = 0; k < n; k++) {
              if (k < first || k >= first + len) {
                ASSERT_EQ(dst32[size_t(k)], 0x5A5A5A5A);
                continue;
              }
              std::vector<int64_t> x;
              for (auto& l : in32) x.push_back(l[size_t(k)]);
              ASSERT_EQ(int64_t(dst32[size_t(k)]), int_model(st, x, src32[size_t(k)], syn, false));
            }
          }
        }
      }
    }
  }
}

// Float lines against a double model: the stated tolerance is 1e-5 for
// samples and coefficients of magnitude below 2.
TEST(Lifting, FloatRoutinesMatchDoubleModel) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::unique_ptr<rvu_kernels> kernels[3] = {
      std::unique_ptr<rvu_kernels>(new rvu_kernels(Ckernels_W9X7, false)),
      std::unique_ptr<rvu_kernels>(new rvu_kernels(Ckernels_W5X3, false)),
      std::unique_ptr<rvu_kernels>(three_tap_kernel(false))};
  for (auto& kp : kernels) {
    for (int s = 0; s < kp->get_num_steps(); s++) {
      rv_lifting_step st;
      float fb[8];
      int32_t ib[8];
      rv_init_lifting_step(st, *kp, s, fb, ib);
      const int L = st.support_length;
      for (int len = 1; len <= 70; len++) {
        for (int first : {0, 1, 2, 3}) {
          for (bool syn : {true, false}) {
            const int n = first + len + 1;
            const size_t NN = size_t(n), LL = size_t(L);
            std::vector<std::vector<float>> in(LL, std::vector<float>(NN));
            // The fill of 7 cannot be mistaken for a result: with inputs within 1 and the largest
            // tap pair at about 1.586 each, an output stays below 4.2 in magnitude.
            std::vector<float> src(NN), dst(NN, 7.0f);
            for (auto& l : in)
              for (auto& v : l) v = dist(rng);
            for (auto& v : src) v = dist(rng);
            std::vector<const void*> p;
            for (auto& l : in) p.push_back(l.data());
            rv_lift_32(st, p.data(), src.data(), dst.data(), len, first, syn);
            for (int k = 0; k < n; k++) {
              if (k < first || k >= first + len) {
                ASSERT_EQ(dst[size_t(k)], 7.0f);
                continue;
              }
              double acc = 0;
              // The taps come from the kernel, not from the prepared step, so an error in
              // rv_init_lifting_step would show as well.
              for (int i = 0; i < L; i++) acc += double(kp->get_coefficient(s, i)) * in[size_t(i)][size_t(k)];
              const double want = syn ? src[size_t(k)] - acc : src[size_t(k)] + acc;
              ASSERT_NEAR(dst[size_t(k)], want, 1e-5);
            }
          }
        }
      }
    }
  }
}

// In place (dst == src) gives the same results as a separate destination.
TEST(Lifting, InPlace) {
  rvu_kernels k(Ckernels_W5X3, true);
  rv_lifting_step st;
  float fb[2];
  int32_t ib[2];
  rv_init_lifting_step(st, k, 1, fb, ib);
  std::vector<int16_t> a(20), b(20), s(20), d(20);
  for (int i = 0; i < 20; i++) {
    a[size_t(i)] = int16_t(i * 37 - 300);
    b[size_t(i)] = int16_t(i * -11 + 90);
    s[size_t(i)] = int16_t(i * 5);
  }
  const int16_t* in[2] = {a.data(), b.data()};
  // The separate destination must be filled first, because the second call overwrites s, its own
  // source. At index 2 the inputs are -226 and 68, the update is (-158 + 2) >> 2 = -39, and 10
  // becomes 49 in both.
  rv_lift_16(st, in, s.data(), d.data(), 16, 2, true);
  rv_lift_16(st, in, s.data(), s.data(), 16, 2, true);
  for (int i = 2; i < 18; i++) EXPECT_EQ(s[size_t(i)], d[size_t(i)]);
}

// A kernel built from ATK data with the 5/3 steps derives what the built-in
// 5/3 kernel derives.
TEST(Kernels, AtkKernelWithStandardStepsMatchesBuiltIn) {
  for (bool rev : {true, false}) {
    rvu_lifting_step_desc d[2];
    d[0].support_length = d[1].support_length = 2;
    d[0].support_min = 0;
    d[1].support_min = -1;
    // Shift and offset are given for the reversible form only. The irreversible one supplies just
    // the taps, and the step comparison below checks what is derived from them.
    if (rev) {
      d[0].downshift = d[0].rounding_offset = 1;
      d[1].downshift = d[1].rounding_offset = 2;
    }
    const float c[4] = {-0.5f, -0.5f, 0.25f, 0.25f};
    rvu_kernels atk(2, d, c, true, true, rev);
    rvu_kernels std53(Ckernels_W5X3, rev);
    EXPECT_EQ(atk.get_kernel_id(), Ckernels_ATK);
    for (int type = 0; type < 4; type++) {
      int ha, hs;
      const float* a = atk.get_impulse_response(type, ha);
      const float* s = std53.get_impulse_response(type, hs);
      ASSERT_EQ(ha, hs);
      // Equality is exact because both kernels start from the same float taps and must go through
      // the same derivation.
      for (int i = -ha; i <= ha; i++) EXPECT_EQ(a[i], s[i]);
    }
    const int flags[2] = {1, 0};
    EXPECT_DOUBLE_EQ(atk.get_energy_gain(3, 2, flags), std53.get_energy_gain(3, 2, flags));
    EXPECT_DOUBLE_EQ(atk.get_bibo_gain(3, 2, flags), std53.get_bibo_gain(3, 2, flags));
    for (int s = 0; s < 2; s++) {
      rv_lifting_step x, y;
      float fx[2], fy[2];
      int32_t ix[2], iy[2];
      rv_init_lifting_step(x, atk, s, fx, ix);
      rv_init_lifting_step(y, std53, s, fy, iy);
      EXPECT_EQ(x.downshift, y.downshift);
      EXPECT_EQ(x.rounding_offset, y.rounding_offset);
      EXPECT_EQ(ix[0], iy[0]);
      // The identifier is the one step field expected to show that the kernel did not come from
      // the built-in set.
      EXPECT_EQ(x.kernel_id, -1);
    }
  }
}

// A kernel is kept for every tile a tile-component structure serves, so its
// cached gains answer many queries: for every kernel, number of branch
// flags (0 to 3, the cached ones, and 4), flag pattern and level count,
// each gain a kernel gives after all the others were asked for first (in
// an order that reaches each branch pattern's sibling before it) is the one
// a kernel made for that query alone works out.
TEST(Kernels, CachedGainsAreThoseWorkedOutAfresh) {
  // One gain request. Entries of flags beyond branches stay 0 and serve only the trace output.
  struct query {
    int levels, branches;
    int flags[4];
  };
  std::vector<query> queries;
  // Counting down from all ones asks for the high branch before its low sibling. For m = 0 there
  // is one empty pattern. In total 1 + 2 + 4 + 8 + 16 = 31 patterns times 7 level counts give 217
  // queries, and levels 5 and 6 go past the limit of 4.
  for (int m = 0; m <= 4; m++)
    for (int pattern = (1 << m) - 1; pattern >= 0; pattern--)
      for (int n = 0; n <= 6; n++) {
        query q{n, m, {0, 0, 0, 0}};
        // Bit k of the pattern becomes flag k, so with three branches pattern 6 gives flags 0, 1,
        // 1.
        for (int k = 0; k < m; k++) q.flags[k] = (pattern >> k) & 1;
        queries.push_back(q);
      }
  // The fourth kernel has two four-tap steps, wider than either built-in one. Its taps sum to -1
  // and 0.5, the same sums as the 5/3 steps.
  rvu_lifting_step_desc d[2];
  d[0].support_length = d[1].support_length = 4;
  d[0].support_min = -1;
  d[1].support_min = -2;
  const float taps[8] = {0.0625f, -0.5625f, -0.5625f, 0.0625f,
                         -0.03125f, 0.28125f, 0.28125f, -0.03125f};
  auto make = [&](int which) {
    switch (which) {
      case 0: return std::unique_ptr<rvu_kernels>(new rvu_kernels(Ckernels_W9X7, false));
      case 1: return std::unique_ptr<rvu_kernels>(new rvu_kernels(Ckernels_W5X3, true));
      case 2: return std::unique_ptr<rvu_kernels>(new rvu_kernels(Ckernels_W5X3, false));
      default: return std::unique_ptr<rvu_kernels>(new rvu_kernels(2, d, taps, true, true, false));
    }
  };
  for (int which = 0; which < 4; which++) {
    SCOPED_TRACE(testing::Message() << "kernel " << which);
    std::unique_ptr<rvu_kernels> kept = make(which);
    // The first pass fills the kept kernel's caches while it answers, and the second repeats every
    // query once all the others have been made.
    for (int pass = 0; pass < 2; pass++)
      for (const query& q : queries) {
        SCOPED_TRACE(testing::Message() << "levels " << q.levels << " branches " << q.branches
                                        << " flags " << q.flags[0] << q.flags[1] << q.flags[2]
                                        << q.flags[3] << " pass " << pass);
        std::unique_ptr<rvu_kernels> fresh = make(which);
        EXPECT_EQ(kept->get_bibo_gain(q.levels, q.branches, q.flags),
                  fresh->get_bibo_gain(q.levels, q.branches, q.flags));
        // A second new kernel is needed, since the first has already answered a BIBO query and
        // might hold state from it. Both comparisons are exact, because a cached gain must be the
        // very value a lone computation gives.
        fresh = make(which);
        EXPECT_EQ(kept->get_energy_gain(q.levels, q.branches, q.flags),
                  fresh->get_energy_gain(q.levels, q.branches, q.flags));
      }
  }
}
