// Dequantisation of decoded code-block samples into line sample forms.
#include "core/jpeg2000/decode/rv_dequant.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace rv_core_local {

void rv_roi_shift(int32_t* s, int n, int kmax, int shift) {
  const uint32_t top = kmax >= 31 ? 0x7FFFFFFFu : (0x7FFFFFFFu >> (31 - kmax)) << (31 - kmax);
  for (int i = 0; i < n; i++) {
    const uint32_t v = uint32_t(s[i]);
    const uint32_t m = v & 0x7FFFFFFFu;
    if (m == 0 || (m & top)) continue;
    const uint32_t up = shift >= 31 ? 0u : ((m << shift) & 0x7FFFFFFFu);
    s[i] = int32_t((v & 0x80000000u) | up);
  }
}

namespace {

// Four sign-magnitude samples shifted down by `count` as signed integers.
inline __m128i signed_magnitudes(const int32_t* p, __m128i count) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i neg = _mm_srai_epi32(v, 31);
  const __m128i m = _mm_srl_epi32(_mm_and_si128(v, _mm_set1_epi32(0x7FFFFFFF)), count);
  return _mm_sub_epi32(_mm_xor_si128(m, neg), neg);
}

template <typename T>
inline void reversible_tail(const int32_t* src, int c, int n, int s, T* dst) {
  for (; c < n; c++) {
    const uint32_t v = uint32_t(src[c]);
    const int32_t m = int32_t((v & 0x7FFFFFFFu) >> s);
    dst[c] = T((v >> 31) ? -m : m);
  }
}

// Whether the 256-bit forms may run (the processor and the system's saving
// of its registers).
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Sixteen samples at a time of the 16-bit forms below, the same operations;
// 256-bit packing works within 128-bit halves, so a permutation puts the
// results back in order.  Each returns the samples done.
__attribute__((target("avx2"))) inline __m256i signed_magnitudes_8(const int32_t* p,
                                                                  __m128i count) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i neg = _mm256_srai_epi32(v, 31);
  const __m256i m = _mm256_srl_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0x7FFFFFFF)), count);
  return _mm256_sub_epi32(_mm256_xor_si256(m, neg), neg);
}
__attribute__((target("avx2"))) int reversible_values_avx2(const int32_t* src, int n, int s,
                                                            int16_t* dst) {
  const __m128i count = _mm_cvtsi32_si128(s);
  int c = 0;
  for (; c + 16 <= n; c += 16) {
    const __m256i lo = signed_magnitudes_8(src + c, count);
    const __m256i hi = signed_magnitudes_8(src + c + 8, count);
    const __m256i p = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(lo, 16), 16),
                                         _mm256_srai_epi32(_mm256_slli_epi32(hi, 16), 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c),
                        _mm256_permute4x64_epi64(p, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return c;
}
__attribute__((target("avx2"))) int fixed16_values_avx2(const int32_t* samples, int n,
                                                         int64_t scale, int16_t* out) {
  const __m256i mask = _mm256_set1_epi32(0x7FFFFFFF), half = _mm256_set1_epi32(0x8000);
  const __m256i s32 = _mm256_set1_epi32(int32_t(uint32_t(uint64_t(scale))));
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    __m256i r[2];
    for (int j = 0; j < 2; j++) {
      const __m256i u =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + k + 8 * j));
      const __m256i sign = _mm256_srai_epi32(u, 31);
      const __m256i m = _mm256_and_si256(u, mask);
      const __m256i x =
          _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(m, half), sign), 16);
      const __m256i a = _mm256_sub_epi32(_mm256_xor_si256(x, sign), sign);
      // (a s + 0x8000) >> 16 in 32 bits: 0 .. 65535, kept by the unsigned
      // saturating pack.
      r[j] = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, s32), half), 16);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(r[0], r[1]),
                                                 _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return k;
}

}  // namespace

void rv_reversible_values(const int32_t* src, int n, int s, int16_t* dst) {
  if (kHaveAvx2) {
    const int c = reversible_values_avx2(src, n, s, dst);
    src += c;
    dst += c;
    n -= c;
  }
  const __m128i count = _mm_cvtsi32_si128(s);
  // The low 16 bits of each value, sign-extended, so that the saturating
  // pack keeps them.
  auto low16 = [](__m128i x) { return _mm_srai_epi32(_mm_slli_epi32(x, 16), 16); };
  int c = 0;
  for (; c + 8 <= n; c += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c),
                     _mm_packs_epi32(low16(signed_magnitudes(src + c, count)),
                                     low16(signed_magnitudes(src + c + 4, count))));
  reversible_tail(src, c, n, s, dst);
}

void rv_reversible_values(const int32_t* src, int n, int s, int32_t* dst) {
  const __m128i count = _mm_cvtsi32_si128(s);
  int c = 0;
  for (; c + 4 <= n; c += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), signed_magnitudes(src + c, count));
  reversible_tail(src, c, n, s, dst);
}

float rv_float_scale(double step_factor, int kmax) {
  return float(kmax >= 32 ? std::ldexp(step_factor, kmax - 31)
                          : std::ldexp(step_factor, -(31 - kmax)));
}

void rv_float_values(const int32_t* src, int n, float scale, float* dst) {
  for (int c = 0; c < n; c++) {
    const uint32_t v = uint32_t(src[c]);
    const float m = float(double(v & 0x7FFFFFFFu) * double(scale));
    dst[c] = (v >> 31) ? -m : m;
  }
}

int64_t rv_fixed16_scale(float step_factor, int kmax) {
  float f = step_factor * 8192.0f;
  f = kmax >= 32 ? std::ldexp(f, kmax - 31) : std::ldexp(f, -(31 - kmax));
  const double v = double(std::ldexp(f, 32)) + 0.5;
  const double cap = std::ldexp(1.0, 47);
  if (!(v > 0.0)) return 0;  // also NaN
  return v >= cap ? int64_t(1) << 47 : int64_t(v);
}

void rv_fixed16_values(const int32_t* samples, int n, int64_t scale, int16_t* out) {
  // Only bits 16-31 of the product plus 0x8000 are kept, and they depend
  // only on its low 32 bits: a 32-bit product of the rounded magnitude and
  // the scale's low 32 bits gives them.  The rounded magnitude
  // ((v + 0x8000) >> 16, v the signed sample) is x ^ sign - sign with
  // x = (m + 0x8000 + sign) >> 16, sign 0 or -1 and m the magnitude.
  const __m128i mask = _mm_set1_epi32(0x7FFFFFFF), half = _mm_set1_epi32(0x8000);
  const __m128i s_even = _mm_set1_epi32(int32_t(uint32_t(uint64_t(scale))));
  int k = kHaveAvx2 ? fixed16_values_avx2(samples, n, scale, out) : 0;
  for (; k + 8 <= n; k += 8) {
    __m128i r[2];
    for (int j = 0; j < 2; j++) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + k + 4 * j));
      const __m128i sign = _mm_srai_epi32(u, 31);
      const __m128i m = _mm_and_si128(u, mask);
      const __m128i x = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(m, half), sign), 16);
      const __m128i a = _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
      // 32-bit products: lanes 0 and 2, then 1 and 3.
      const __m128i p02 = _mm_mul_epu32(a, s_even);
      const __m128i p13 = _mm_mul_epu32(_mm_srli_epi64(a, 32), s_even);
      const __m128i q = _mm_unpacklo_epi32(_mm_shuffle_epi32(p02, _MM_SHUFFLE(0, 0, 2, 0)),
                                           _mm_shuffle_epi32(p13, _MM_SHUFFLE(0, 0, 2, 0)));
      // (q + 0x8000) >> 16, its low 16 bits as a signed value.
      r[j] = _mm_srai_epi32(_mm_slli_epi32(_mm_srli_epi32(_mm_add_epi32(q, half), 16), 16), 16);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(r[0], r[1]));
  }
  for (; k < n; k++) out[k] = rv_fixed16_value(samples[k], scale);
}

int rv_fixed16_upshift(const double* gains, int num_steps, float norm, bool vertical_lifting,
                       bool horizontal_lifting) {
  const int n = (num_steps < 0 ? 0 : num_steps) + 1;
  return rv_fixed16_upshift(gains, n, gains, n, norm, vertical_lifting, horizontal_lifting);
}

int rv_fixed16_upshift(const double* horizontal, int nh, const double* vertical, int nv,
                       float norm, bool vertical_lifting, bool horizontal_lifting) {
  const double n = norm;
  double d = n;
  if (vertical_lifting && nh >= 1)
    for (int k = 0; k < nv; k++) d = std::max(d, n * horizontal[0] * vertical[k]);
  if (horizontal_lifting && nv >= 1) {
    const double w = nv >= 2 ? std::max(vertical[nv - 2], vertical[nv - 1]) : vertical[0];
    for (int k = 0; k < nh; k++) d = std::max(d, n * w * horizontal[k]);
  }
  int up = 0;
  while (d > 7.6 && up < 30) {
    d *= 0.5;
    up++;
  }
  return up;
}

}  // namespace rv_core_local
