// Inverse wavelet transform of one level: 5/3 reversible synthesis inverts
// an independent forward transform exactly (all short lengths, odd
// origins, 2-D regions); 9/7 synthesis agrees with a double-precision model
// of the standard's lifting.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/decode/rv_synthesis.h"
#include "core/jpeg2000/params/rvu_kernels.h"

using namespace rv_core_local;
using namespace rvu_core;

namespace {

// Random samples go through a forward transform written here, and the engine's synthesis must give
// them back; for 9/7 a double-precision inverse runs beside the engine instead. Both models find
// neighbours beyond the ends of a line through pse. Lines are interleaved and addressed by
// absolute position, even for low-band and odd for high-band samples, so the origin matters as
// well as the length.
int floordiv(int a, int b) { return int(std::floor(double(a) / double(b))); }

// Whole-sample symmetric extension index.
int pse(int j, int i0, int i1) {
  // A lone sample is its own neighbour; the period below would be 0 and the modulo undefined.
  if (i1 - i0 == 1) return i0;
  // Mirroring does not repeat the end samples. For positions 0 to 3 the period is 6: j = -1 gives
  // k = -1, then 5, then 1, and j = 4 gives 2.
  const int per = 2 * (i1 - i0 - 1);
  int k = (j - i0) % per;
  if (k < 0) k += per;
  if (k >= i1 - i0) k = per - k;
  return i0 + k;
}

// Forward reversible 5/3 of positions i0..i1-1, in place (interleaved).
void forward53(std::vector<int>& x, int i0, int i1) {
  const int n = i1 - i0;
  if (n == 1) {
    if (i0 & 1) x[0] *= 2;
    return;
  }
  auto at = [&](int i) { return x[size_t(pse(i, i0, i1) - i0)]; };
  std::vector<int> y = x;
  // floordiv rounds down for negative sums too: -3 halved gives -2, where integer division gives
  // -1.
  for (int i = i0; i < i1; i++)
    if (i & 1) y[size_t(i - i0)] = at(i) - floordiv(at(i - 1) + at(i + 1), 2);
  auto yat = [&](int i) { return y[size_t(pse(i, i0, i1) - i0)]; };
  for (int i = i0; i < i1; i++)
    if (!(i & 1)) y[size_t(i - i0)] = at(i) + floordiv(yat(i - 1) + yat(i + 1) + 2, 4);
  x = y;
}

TEST(Synthesis, Reversible53LinesInvertExactly) {
  rvu_kernels k(Ckernels_W5X3, true);
  std::mt19937 rng(3);
  for (int n = 1; n <= 12; n++)
    for (int i0 = -3; i0 <= 4; i0++) {
      std::vector<int> x(static_cast<size_t>(n));
      for (int& v : x) v = int(rng() % 1024) - 512;
      std::vector<int> y = x;
      forward53(y, i0, i0 + n);
      std::vector<int32_t> z(y.begin(), y.end());
      rv_synthesise_line(k, z.data(), i0, n);
      EXPECT_EQ(std::vector<int>(z.begin(), z.end()), x) << "n " << n << " i0 " << i0;
    }
  // One sample at an odd position: the high-band sample is halved.
  int32_t one = 14;
  rv_synthesise_line(k, &one, 5, 1);
  EXPECT_EQ(one, 7);
  one = -7;
  rv_synthesise_line(k, &one, 4, 1);
  EXPECT_EQ(one, -7);
}

TEST(Synthesis, Reversible53RegionsInvertExactly) {
  rvu_kernels k(Ckernels_W5X3, true);
  std::mt19937 rng(11);
  // Ends are exclusive; the third region is one column at odd x, the fourth one row at even y.
  struct region {
    int x0, y0, x1, y1;
  } regions[] = {{0, 0, 16, 16}, {3, 5, 20, 13}, {1, 1, 2, 9}, {7, 2, 15, 3}, {-3, -2, 4, 5}};
  for (const region& r : regions) {
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    std::vector<int> img(static_cast<size_t>(w * h));
    for (int& v : img) v = int(rng() % 256) - 128;
    // Forward: columns, then rows.
    std::vector<int> t = img;
    // Rounding keeps the two passes from being interchangeable, so the synthesis has to undo the
    // rows first.
    for (int c = 0; c < w; c++) {
      std::vector<int> col(static_cast<size_t>(h));
      for (int y = 0; y < h; y++) col[size_t(y)] = t[size_t(y * w + c)];
      forward53(col, r.y0, r.y1);
      for (int y = 0; y < h; y++) t[size_t(y * w + c)] = col[size_t(y)];
    }
    for (int y = 0; y < h; y++) {
      std::vector<int> row(t.begin() + y * w, t.begin() + (y + 1) * w);
      forward53(row, r.x0, r.x1);
      std::copy(row.begin(), row.end(), t.begin() + y * w);
    }
    // Deinterleave into bands.
    const int lw = rv_low_count(r.x0, r.x1), hw = rv_high_count(r.x0, r.x1);
    const int lh = rv_low_count(r.y0, r.y1), hh = rv_high_count(r.y0, r.y1);
    std::vector<int32_t> b[4];
    // The extra element gives even an empty band a real address: the region one column wide at x =
    // 1 has no low columns.
    b[0].resize(size_t(lw * lh) + 1);
    b[1].resize(size_t(hw * lh) + 1);
    b[2].resize(size_t(lw * hh) + 1);
    b[3].resize(size_t(hw * hh) + 1);
    int cnt[4] = {0, 0, 0, 0};
    for (int y = r.y0; y < r.y1; y++)
      for (int x = r.x0; x < r.x1; x++) {
        // Bit 1 is set on odd rows, bit 0 in odd columns: x = 5, y = 2 goes to band 1.
        const int band = ((y & 1) << 1) | (x & 1);
        b[band][size_t(cnt[band]++)] = t[size_t((y - r.y0) * w + (x - r.x0))];
      }
    std::vector<int32_t> out(static_cast<size_t>(w * h));
    rv_synthesise(k, r.x0, r.y0, r.x1, r.y1, {b[0].data(), lw}, {b[1].data(), hw},
                  {b[2].data(), lw}, {b[3].data(), hw}, {out.data(), w});
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), img)
        << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;
  }
}

// The standard's irreversible 9/7 synthesis in double precision, with the
// band samples given already scaled (low by K, high by 1/K).
void inverse97(std::vector<double>& x, int i0, int i1) {
  const double a = -1.586134342059924, b = -0.052980118572961,
               g = 0.882911075530934, d = 0.443506852043971;
  if (i1 - i0 == 1) return;
  auto at = [&](int i) -> double& { return x[size_t(pse(i, i0, i1) - i0)]; };
  const double coeffs[4] = {d, g, b, a};
  // Each step changes one parity from neighbours of the other, and mirroring keeps parity, so the
  // order of the steps matters but not that of positions within one.
  for (int s = 0; s < 4; s++) {
    const int parity = s & 1;  // delta on even, gamma on odd, ...
    std::vector<double> y = x;
    for (int i = i0; i < i1; i++)
      if ((i & 1) == parity) y[size_t(i - i0)] = at(i) - coeffs[s] * (at(i - 1) + at(i + 1));
    x = y;
  }
}

TEST(Synthesis, Irreversible97AgreesWithDoubleModel) {
  rvu_kernels k(Ckernels_W9X7, false);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> dist(-0.5, 0.5);
  double worst = 0;
  for (int n = 1; n <= 40; n += 3)
    for (int i0 : {0, 1, 6, 9}) {
      std::vector<double> ref(static_cast<size_t>(n));
      for (double& v : ref) v = dist(rng);
      std::vector<float> f(ref.begin(), ref.end());
      // The model starts from the rounded floats, so worst leaves out the conversion error.
      for (size_t i = 0; i < ref.size(); i++) ref[i] = f[i];
      inverse97(ref, i0, i0 + n);
      rv_synthesise_line(k, f.data(), i0, n);
      for (size_t i = 0; i < ref.size(); i++) worst = std::max(worst, std::fabs(ref[i] - f[i]));
    }
  EXPECT_LT(worst, 2e-6);
  // The scale factors turn unit band samples into the standard's K and 2/K.
  float lo, hi;
  k.get_scale_factors(lo, hi);
  // lo is thus about 0.8129, which is 1/K, and hi about 0.6151, which is K/2.
  EXPECT_NEAR(1.0 / lo, 1.230174105, 1e-6);
  EXPECT_NEAR(1.0 / hi, 2.0 / 1.230174105, 1e-6);
}

}  // namespace
