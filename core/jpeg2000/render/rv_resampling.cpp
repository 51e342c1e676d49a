// Resampling kernels and interpolation.
#include "core/jpeg2000/render/rvu_resampling.h"

#include <cmath>
#include <cstring>

namespace rvu_supp {

// Picks the two-tap or six-tap kernel and the overshoot a six-tap kernel may have. Two taps come
// only with a above 1, which build_two_tap relies on. A negative limit counts as zero.
void rvu_choose_taps(float a, float max_overshoot, float zero_overshoot_factor,
                     int& taps, float& overshoot) {
  float u = max_overshoot < 0.0f ? 0.0f : max_overshoot;
  if (a > 1.0f) {
    if (u == 0.0f || a >= zero_overshoot_factor) {
      taps = 2;
      overshoot = 0.0f;
    } else {
      taps = 6;
      overshoot = u * (a - 1.0f) / (zero_overshoot_factor - 1.0f);
    }
  } else {
    taps = 6;
    overshoot = u;
  }
}

namespace {

// Stores each coefficient with its sign flipped, so 1.0 becomes -32768, which fits int16_t where
// +32768 would not. Users must subtract the products, as fixed_sum does.
void make_fixed(rvu_kernel_set& set) {
  for (int p = 0; p < 33; p++)
    for (int j = 0; j < 14; j++)
      set.fixed[p][j] =
          int16_t(-std::floor(double(set.kernels[p][j]) * 32768.0 + 0.5));
}

// Packs four kernels of 2, 3, 4 and 5 taps into each row, at offsets 0, 2, 5 and 9. They give four
// successive outputs, all addressed from the same input sample.
void build_two_tap(rvu_kernel_set& set, float a) {
  double g = (a <= 0.0f || 1.0 / a >= 3.0) ? 2.99 : 1.0 / a;
  for (int j = 0; j <= 32; j++) {
    float* k = set.kernels[j];
    std::memset(k, 0, sizeof(set.kernels[j]));
    const double p = j / 32.0;
    int base = 0;
    for (int kk = 0; kk < 4; kk++) {
      const int len = 2 + kk;
      double q = p + kk * g;
      int pos = 0;
      // Moves whole samples from q into pos and leaves the fraction for the linear weights. With p
      // = 0.5, g = 0.5 and kk = 3, q = 2.0 becomes 1.0 at pos 1, so all weight falls on tap 2.
      // Since a > 1 makes g < 1, q always ends within 0..1.
      while (q > 1.0 && pos < len - 2) {
        q -= 1.0;
        pos++;
      }
      k[base + pos] = float(1.0 - q);
      k[base + pos + 1] = float(q);
      base += len;
    }
  }
  set.taps = 2;
  set.stride = 14;
}

// Builds a windowed sinc for phases 0 to 16 of 32, with tap 2 on the input sample at or before the
// output position. An a below 1 narrows the passband through w.
void build_six_tap(rvu_kernel_set& set, float a, float u) {
  const float w = a < 1.0f ? a : 1.0f;
  for (int i = 0; i <= 16; i++) {
    float* k = set.kernels[i];
    std::memset(k, 0, sizeof(set.kernels[i]));
    float sum = 0.0f;
    for (int j = 0; j < 6; j++) {
      const float x = float((j - 2 - i / 32.0) * 3.1415926535);
      // sin(x * w) / x tends to w as x nears 0, so the centre tap avoids 0 / 0.
      float t = std::fabs(x) < 0.0001f ? w : std::sin(x * w) / x;
      t *= 1.0f + std::cos(x / 3.0f);
      k[j] = t;
      sum += t;
    }
    for (int j = 0; j < 6; j++) k[j] /= sum;
    float m = 0.0f, run = 0.0f;
    for (int j = 0; j < 6; j++) {
      // The running sum is the kernel's response to a step edge; m records how far it goes below 0
      // or above 1.
      run += k[j];
      if (-run > m) m = -run;
      if (run - 1.0f > m) m = run - 1.0f;
    }
    if (u < m) {
      // Blends with linear interpolation between taps 2 and 3, which has no overshoot. The share r
      // = u / m brings the excess down to u, and the weights still sum to 1.
      const float r = u / m;
      for (int j = 0; j < 6; j++) k[j] *= r;
      k[2] += (1.0f - r) * (1.0f - i / 32.0f);
      k[3] += (1.0f - r) * (i / 32.0f);
    }
  }
  // Phase 32 - i is phase i seen from the other side, so its taps are the same in reverse order.
  for (int i = 17; i <= 32; i++)
    for (int j = 0; j < 6; j++) set.kernels[i][j] = set.kernels[32 - i][5 - j];
  set.taps = 6;
  set.stride = 6;
}

}  // namespace

void build_kernels(rvu_kernel_set& set, float a, float max_overshoot,
                   float zero_overshoot_factor) {
  int taps;
  float u;
  rvu_choose_taps(a, max_overshoot, zero_overshoot_factor, taps, u);
  // Keeps the tables when the derived settings match exactly. A set filled by share_kernels
  // carries the other set's factor, so it is rebuilt here unless that happens to be equal.
  if (set.taps == taps && set.factor == a && set.overshoot == u) return;
  if (taps == 2)
    build_two_tap(set, a);
  else
    build_six_tap(set, a, u);
  set.factor = a;
  set.overshoot = u;
  make_fixed(set);
}

bool share_kernels(rvu_kernel_set& set, const rvu_kernel_set& other, float a,
                   float max_overshoot, float zero_overshoot_factor) {
  int taps;
  float u;
  rvu_choose_taps(a, max_overshoot, zero_overshoot_factor, taps, u);
  if (set.taps == 6 && taps == 6 && set.factor == a && set.overshoot == u)
    return true;
  const float lo = 0.95f, hi = 1.05f;
  if (taps != 6 || other.taps != 6) return false;
  if (other.overshoot < lo * u || other.overshoot > hi * u) return false;
  if (other.factor < lo * a || other.factor > hi * a) return false;
  set = other;
  return true;
}

// Finds the smallest s with 64 << s at least n, so phases below n fall into at most 65 rounded
// bins. For n = 1000 it gives 4, as 64 * 16 = 1024.
int rvu_kernel_shift(int64_t n) {
  int s = 0;
  while ((int64_t(1) << (s + 6)) < n) s++;
  return s;
}

// Maps each bin to the kernel row nearest the middle of the phases that bin_of sends there, so
// both need the same s. With n = 1000 and s = 4, bin 2 holds phases 24 to 39, centre 1.008, hence
// row 1.
void rvu_phase_bins(int64_t n, int s, uint8_t bins[65]) {
  const int64_t half = (int64_t(1) << s) >> 1;
  for (int k = 0; k < 65; k++) {
    int64_t lo = (int64_t(k) << s) - half;
    if (lo < 0) lo = 0;
    int64_t hi = (int64_t(k + 1) << s) - half - 1;
    if (hi > n - 1) hi = n - 1;
    const double centre = 32.0 * double(lo + hi) / (2.0 * double(n));
    long long idx = (long long)std::floor(centre + 0.5);
    if (idx > 32) idx = 32;
    if (idx < 0) idx = 0;
    bins[k] = uint8_t(idx);
  }
}

namespace {

inline int bin_of(int64_t p, int s) {
  const int64_t half = (int64_t(1) << s) >> 1;
  int64_t b = (p + half) >> s;
  return int(b > 64 ? 64 : b);
}

template <typename T>
inline T fixed_sum(const int16_t* k, const T* x, int taps) {
  // 16384 is one half at 15 fractional bits, so the shift rounds to nearest.
  int32_t acc = 16384;
  for (int j = 0; j < taps; j++) acc -= int32_t(k[j]) * int32_t(x[j]);
  return T(acc >> 15);
}

}  // namespace

// Steps through the input with i as the whole position and phase / n as the fraction, adding d / n
// per output. The phase must start in 0..n-1, since it is reduced only after an output is made.
// Six taps read in[i - 2] to in[i + 3], so the caller must provide samples on both sides.
void interpolate_row_float(const float* in, float* out, int count, int64_t phase,
                           int64_t d, int64_t n, int s, const rvu_kernel_set& k,
                           const uint8_t bins[65], int lead, int group_end) {
  int64_t i = 0;
  if (k.taps == 6) {
    for (int o = 0; o < count; o++) {
      const float* c = k.kernels[bins[bin_of(phase, s)]];
      const float* x = in + i - 2;
      long double acc = 0;
      for (int j = 0; j < 6; j++) acc += (long double)c[j] * x[j];
      out[o] = float(acc);
      phase += d;
      while (phase >= n) {
        phase -= n;
        i++;
      }
    }
    return;
  }
  int o = 0;
  const bool grouped = n < (int64_t(1) << 29) - 1;
  if (group_end < 0) group_end = count - count % 4;
  while (o < count) {
    const float* c = k.kernels[bins[bin_of(phase, s)]];
    // A group looks up one row, at its first output's phase, and relies on the spacing 1 / a built
    // into the kernels, so d / n must agree with it. Outputs before lead or beyond group_end are
    // made singly, each with its own phase.
    if (grouped && o >= lead && o + 4 <= group_end) {
      // A group of four; the last may be cut by the line's end.
      const int m = count - o < 4 ? count - o : 4;
      int base = 0;
      for (int kk = 0; kk < m; kk++) {
        long double acc = 0;
        for (int j = 0; j < 2 + kk; j++) acc += (long double)c[base + j] * in[i + j];
        out[o + kk] = float(acc);
        base += 2 + kk;
      }
      o += 4;
      phase += 4 * d;
      while (phase >= n) {
        phase -= n;
        i++;
      }
      continue;
    }
    out[o++] = float((long double)c[0] * in[i] + (long double)c[1] * in[i + 1]);
    phase += d;
    while (phase >= n) {
      phase -= n;
      i++;
    }
  }
}

// Same walk and grouping as interpolate_row_float, on the negated coefficients in k.fixed.
void interpolate_row_fixed16(const int16_t* in, int16_t* out, int count,
                             int64_t phase, int64_t d, int64_t n, int s,
                             const rvu_kernel_set& k, const uint8_t bins[65], int lead,
                             int group_end) {
  int64_t i = 0;
  if (k.taps == 6) {
    for (int o = 0; o < count; o++) {
      out[o] = fixed_sum(k.fixed[bins[bin_of(phase, s)]], in + i - 2, 6);
      phase += d;
      while (phase >= n) {
        phase -= n;
        i++;
      }
    }
    return;
  }
  int o = 0;
  const bool grouped = n < (int64_t(1) << 29) - 1;
  if (group_end < 0) group_end = count - count % 4;
  while (o < count) {
    const int16_t* c = k.fixed[bins[bin_of(phase, s)]];
    if (grouped && o >= lead && o + 4 <= group_end) {
      const int m = count - o < 4 ? count - o : 4;
      int base = 0;
      for (int kk = 0; kk < m; kk++) {
        out[o + kk] = fixed_sum(c + base, in + i, 2 + kk);
        base += 2 + kk;
      }
      o += 4;
      phase += 4 * d;
      while (phase >= n) {
        phase -= n;
        i++;
      }
      continue;
    }
    out[o++] = fixed_sum(c, in + i, 2);
    phase += d;
    while (phase >= n) {
      phase -= n;
      i++;
    }
  }
}

void interpolate_column_float(const float* coeffs, const float* const lines[6],
                              int count, float* out, int taps) {
  if (taps == 2) {
    const float c0 = coeffs[0], c1 = coeffs[1];
    const float* a = lines[2];
    const float* b = lines[3];
    for (int x = 0; x < count; x++) out[x] = c0 * a[x] + c1 * b[x];
    return;
  }
  for (int x = 0; x < count; x++) {
    long double acc = 0;
    for (int j = 0; j < 6; j++) acc += (long double)coeffs[j] * lines[j][x];
    out[x] = float(acc);
  }
}

void interpolate_column_fixed16(const int16_t* coeffs, const int16_t* const lines[6],
                                int count, int16_t* out, int taps) {
  if (taps == 2) {
    const int16_t* a = lines[2];
    const int16_t* b = lines[3];
    // Equal weights are -16384 each, and the general formula then reduces to this rounded average.
    // A zero weight means the other is exactly one, so the line is copied; out must not overlap
    // it.
    if (coeffs[0] == coeffs[1]) {
      for (int x = 0; x < count; x++) out[x] = int16_t((a[x] + b[x] + 1) >> 1);
    } else if (coeffs[1] == 0) {
      std::memcpy(out, a, sizeof(int16_t) * size_t(count));
    } else if (coeffs[0] == 0) {
      std::memcpy(out, b, sizeof(int16_t) * size_t(count));
    } else {
      for (int x = 0; x < count; x++)
        out[x] = int16_t((16384 - int32_t(coeffs[0]) * a[x] - int32_t(coeffs[1]) * b[x]) >> 15);
    }
    return;
  }
  for (int x = 0; x < count; x++) {
    int32_t acc = 16384;
    for (int j = 0; j < 6; j++) acc -= int32_t(coeffs[j]) * lines[j][x];
    out[x] = int16_t(acc >> 15);
  }
}

}  // namespace rvu_supp
