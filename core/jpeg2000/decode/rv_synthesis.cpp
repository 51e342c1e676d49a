// Line routines of the inverse wavelet transform.
#include "core/jpeg2000/decode/rv_synthesis.h"

#include <immintrin.h>

#include <type_traits>

namespace rv_core_local {

namespace {

// dst[k] -= step(in[..][k]) for k < n.  Integer steps with two taps of 1
// or -1 (the 5/3 kernel) take a loop without products; wrapping arithmetic
// as in the general routine.
// The 5/3 steps: dst[k] -= (off + a[k] + b[k]) >> ds (plus) or
// (off - (a[k] + b[k])) >> ds, over separate lines (dst never overlaps a or
// b; a and b may be the same line), 32-bit arithmetic wrapping as the
// scalar forms do.  Eight or four samples per vector, the rest one by one.
template <bool plus>
inline int16_t two_taps(int16_t d, int16_t a, int16_t b, int32_t off, int ds) {
  const int32_t sum = int32_t(a) + int32_t(b);
  return int16_t(int32_t(d) - ((plus ? off + sum : off - sum) >> ds));
}
template <bool plus>
inline int32_t two_taps(int32_t d, int32_t a, int32_t b, int32_t off, int ds) {
  const uint32_t sum = uint32_t(a) + uint32_t(b);
  const int32_t v = int32_t(plus ? uint32_t(off) + sum : uint32_t(off) - sum) >> ds;
  return int32_t(uint32_t(d) - uint32_t(v));
}
template <bool plus>
inline __m128i two_taps_32(__m128i d, __m128i a, __m128i b, __m128i off, __m128i ds) {
  const __m128i sum = _mm_add_epi32(a, b);
  const __m128i v = _mm_sra_epi32(plus ? _mm_add_epi32(off, sum) : _mm_sub_epi32(off, sum), ds);
  return _mm_sub_epi32(d, v);
}
inline __m128i widen_low(__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); }
inline __m128i widen_high(__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); }
// The low 16 bits of each 32-bit lane (a wrapping narrowing).
inline __m128i narrow(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}
template <bool plus>
void lift_two_taps(const int16_t* src, int16_t* dst, const int16_t* a, const int16_t* b, int n,
                   int32_t off, int ds) {
  const __m128i voff = _mm_set1_epi32(off), vds = _mm_cvtsi32_si128(ds);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i lo = two_taps_32<plus>(widen_low(d), widen_low(x), widen_low(y), voff, vds);
    const __m128i hi =
        two_taps_32<plus>(widen_high(d), widen_high(x), widen_high(y), voff, vds);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), narrow(lo, hi));
  }
  for (; k < n; k++) dst[k] = two_taps<plus>(src[k], a[k], b[k], off, ds);
}
template <bool plus>
void lift_two_taps(const int32_t* src, int32_t* dst, const int32_t* a, const int32_t* b, int n,
                   int32_t off, int ds) {
  const __m128i voff = _mm_set1_epi32(off), vds = _mm_cvtsi32_si128(ds);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), two_taps_32<plus>(d, x, y, voff, vds));
  }
  for (; k < n; k++) dst[k] = two_taps<plus>(src[k], a[k], b[k], off, ds);
}

// The 5/3 steps on 16-bit lines without widening, where off is
// 2^(ds - 1) and ds is 1 or 2: with u = floor((a + b + 1) / 2), the
// unsigned average of the samples offset by 2^15, and h = floor((a + b) / 2)
// (u less the parity of a + b), the update (off + a + b) >> ds is u for a
// downshift of 1 and floor((h + 1) / 2) for 2; (off - (a + b)) >> ds is -h
// and -(u >> 1).  Each fits 16 bits, and the 16-bit difference wraps as
// the 32-bit one taken to 16 bits does.
template <bool plus, int ds>
inline __m128i five_three_16(__m128i d, __m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi16(int16_t(-32768));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i u =
      _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias)), bias);
  if (plus && ds == 1) return _mm_sub_epi16(d, u);
  if (!plus && ds == 2) return _mm_add_epi16(d, _mm_srai_epi16(u, 1));
  const __m128i h = _mm_sub_epi16(u, _mm_and_si128(_mm_xor_si128(a, b), one));
  if (!plus) return _mm_add_epi16(d, h);
  return _mm_sub_epi16(d, _mm_add_epi16(_mm_srai_epi16(h, 1), _mm_and_si128(h, one)));
}
template <bool plus, int ds>
__attribute__((target("avx2"))) inline __m256i five_three_16(__m256i d, __m256i a, __m256i b) {
  const __m256i bias = _mm256_set1_epi16(int16_t(-32768));
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i u = _mm256_xor_si256(
      _mm256_avg_epu16(_mm256_xor_si256(a, bias), _mm256_xor_si256(b, bias)), bias);
  if (plus && ds == 1) return _mm256_sub_epi16(d, u);
  if (!plus && ds == 2) return _mm256_add_epi16(d, _mm256_srai_epi16(u, 1));
  const __m256i h = _mm256_sub_epi16(u, _mm256_and_si256(_mm256_xor_si256(a, b), one));
  if (!plus) return _mm256_add_epi16(d, h);
  return _mm256_sub_epi16(d,
                          _mm256_add_epi16(_mm256_srai_epi16(h, 1), _mm256_and_si256(h, one)));
}

// Whether the 256-bit forms may run (the processor and the system's saving
// of its registers).
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// The rest of a 5/3 line from sample k: eight at a time, then one by one.
template <bool plus, int ds>
__attribute__((always_inline)) inline void five_three_rest(const int16_t* src, int16_t* dst,
                                                           const int16_t* a, const int16_t* b,
                                                           int n, int k) {
  for (; k + 8 <= n; k += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), five_three_16<plus, ds>(d, x, y));
  }
  for (; k < n; k++) dst[k] = two_taps<plus>(src[k], a[k], b[k], 1 << (ds - 1), ds);
}

template <bool plus, int ds>
void five_three_line(const rv_lifting_step&, const void* const* in, const int16_t* src,
                     int16_t* dst, int n) {
  five_three_rest<plus, ds>(src, dst, static_cast<const int16_t*>(in[0]),
                            static_cast<const int16_t*>(in[1]), n, 0);
}

// The same, sixteen at a time first.
template <bool plus, int ds>
__attribute__((target("avx2"))) void five_three_line_avx2(const rv_lifting_step&,
                                                          const void* const* in,
                                                          const int16_t* src, int16_t* dst,
                                                          int n) {
  const int16_t* a = static_cast<const int16_t*>(in[0]);
  const int16_t* b = static_cast<const int16_t*>(in[1]);
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), five_three_16<plus, ds>(d, x, y));
  }
  five_three_rest<plus, ds>(src, dst, a, b, n, k);
}

// dst[k] -= (off + c (a[k] + b[k])) >> ds for a tap c that fits 16 bits
// (the fixed-point irreversible steps): c a + c b as one pair of 16-bit
// products summed in 32 bits, which wraps as the scalar routine's 32-bit
// arithmetic does.
// Only the low 16 bits of the difference are kept, so the update is taken
// to 16 bits and subtracted there; from a downshift of 16 on (`saturate`)
// the update already fits, and the saturating pack keeps it.
template <bool saturate>
__attribute__((always_inline)) inline void equal_taps_rest(const int16_t* src, int16_t* dst,
                                                           const int16_t* a, const int16_t* b,
                                                           int n, int k, int32_t c,
                                                           int32_t off, int ds) {
  const __m128i vc = _mm_set1_epi32(int32_t((uint32_t(c) & 0xFFFFu) * 0x10001u));
  const __m128i voff = _mm_set1_epi32(off), vds = _mm_cvtsi32_si128(ds);
  for (; k + 8 <= n; k += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i lo =
        _mm_sra_epi32(_mm_add_epi32(voff, _mm_madd_epi16(_mm_unpacklo_epi16(x, y), vc)), vds);
    const __m128i hi =
        _mm_sra_epi32(_mm_add_epi32(voff, _mm_madd_epi16(_mm_unpackhi_epi16(x, y), vc)), vds);
    const __m128i v = saturate ? _mm_packs_epi32(lo, hi) : narrow(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_sub_epi16(d, v));
  }
  for (; k < n; k++) {
    const int32_t sum = int32_t(uint32_t(int32_t(a[k])) + uint32_t(int32_t(b[k])));
    const int32_t v = int32_t(uint32_t(off) + uint32_t(c) * uint32_t(sum)) >> ds;
    dst[k] = int16_t(int32_t(uint32_t(int32_t(src[k])) - uint32_t(v)));
  }
}

template <bool saturate>
void equal_taps_line(const rv_lifting_step& st, const void* const* in, const int16_t* src,
                     int16_t* dst, int n) {
  equal_taps_rest<saturate>(src, dst, static_cast<const int16_t*>(in[0]),
                            static_cast<const int16_t*>(in[1]), n, 0, st.icoeffs[0],
                            int32_t((1u << st.downshift) >> 1), st.downshift);
}

// The same, sixteen at a time first (the 256-bit unpacking and packing
// both work within 128-bit halves, so the order is kept).
template <bool saturate>
__attribute__((target("avx2"))) void equal_taps_line_avx2(const rv_lifting_step& st,
                                                          const void* const* in,
                                                          const int16_t* src, int16_t* dst,
                                                          int n) {
  const int16_t* a = static_cast<const int16_t*>(in[0]);
  const int16_t* b = static_cast<const int16_t*>(in[1]);
  const int32_t c = st.icoeffs[0];
  const int32_t off = int32_t((1u << st.downshift) >> 1);
  const int ds = st.downshift;
  const __m256i vc = _mm256_set1_epi32(int32_t((uint32_t(c) & 0xFFFFu) * 0x10001u));
  const __m256i voff = _mm256_set1_epi32(off);
  const __m128i vds = _mm_cvtsi32_si128(ds);
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    __m256i lo = _mm256_sra_epi32(
        _mm256_add_epi32(voff, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), vc)), vds);
    __m256i hi = _mm256_sra_epi32(
        _mm256_add_epi32(voff, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), vc)), vds);
    if (!saturate) {
      lo = _mm256_srai_epi32(_mm256_slli_epi32(lo, 16), 16);
      hi = _mm256_srai_epi32(_mm256_slli_epi32(hi, 16), 16);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k),
                        _mm256_sub_epi16(d, _mm256_packs_epi32(lo, hi)));
  }
  equal_taps_rest<saturate>(src, dst, a, b, n, k, c, off, ds);
}

// Steps of two taps of 1 or -1 with another downshift, and any other step.
template <bool plus>
void two_taps_line(const rv_lifting_step& st, const void* const* in, const int16_t* src,
                   int16_t* dst, int n) {
  lift_two_taps<plus>(src, dst, static_cast<const int16_t*>(in[0]),
                      static_cast<const int16_t*>(in[1]), n,
                      int32_t((1u << st.downshift) >> 1), st.downshift);
}

void general_line(const rv_lifting_step& st, const void* const* in, const int16_t* src,
                  int16_t* dst, int n) {
  rv_lift_16(st, reinterpret_cast<const int16_t* const*>(in), src, dst, n, 0, true);
}

// dst[k] -= c (a[k] + b[k]) in single precision, four at a time (the same
// operations, in the same order, as the scalar routine).
void lift_equal_taps(const float* src, float* dst, const float* a, const float* b, int n,
                     float c) {
  const __m128 vc = _mm_set1_ps(c);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 d = _mm_loadu_ps(src + k);
    const __m128 sum = _mm_add_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k));
    _mm_storeu_ps(dst + k, _mm_sub_ps(d, _mm_mul_ps(vc, sum)));
  }
  for (; k < n; k++) dst[k] = src[k] - c * (a[k] + b[k]);
}

template <typename T>
inline void lift(const rv_lifting_step& st, const void* const* in, const T* src, T* dst, int n) {
  if constexpr (std::is_same<T, int32_t>::value) {
    const int32_t c = st.icoeffs[0];
    if (st.support_length == 2 && st.icoeffs[1] == c && (c == 1 || c == -1)) {
      const int32_t* a = static_cast<const int32_t*>(in[0]);
      const int32_t* b = static_cast<const int32_t*>(in[1]);
      const int32_t off = int32_t(st.rounding_offset);
      const int ds = st.downshift;
      if (c == 1)
        lift_two_taps<true>(src, dst, a, b, n, off, ds);
      else
        lift_two_taps<false>(src, dst, a, b, n, off, ds);
      return;
    }
  } else if constexpr (std::is_same<T, float>::value) {
    if (st.support_length == 2 && st.coeffs[0] == st.coeffs[1]) {
      lift_equal_taps(src, dst, static_cast<const float*>(in[0]),
                      static_cast<const float*>(in[1]), n, st.coeffs[0]);
      return;
    }
  }
  rv_lift_32(st, in, src, dst, n, 0, true);
}

// Sixteen pairs of 16-bit samples at a time: the 256-bit unpacking works
// within 128-bit halves, whose results are put back in order.  Returns the
// pairs done.
__attribute__((target("avx2"))) int interleave_16_avx2(int16_t* out, const int16_t* lo,
                                                        const int16_t* h, int pairs) {
  int i = 0;
  for (; i + 16 <= pairs; i += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
    const __m256i a = _mm256_unpacklo_epi16(x, y), b = _mm256_unpackhi_epi16(x, y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i),
                        _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 16),
                        _mm256_permute2x128_si256(a, b, 0x31));
  }
  return i;
}

// out = lo[0], h[0], lo[1], h[1], ... for `pairs` pairs (separate lines).
template <typename T>
inline void interleave(T* out, const T* lo, const T* h, int pairs) {
  int i = 0;
  if constexpr (std::is_same<T, int16_t>::value) {
    if (kHaveAvx2) i = interleave_16_avx2(out, lo, h, pairs);
    for (; i + 8 <= pairs; i += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(x, y));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(x, y));
    }
  } else if constexpr (std::is_same<T, int32_t>::value) {
    for (; i + 4 <= pairs; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi32(x, y));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 4), _mm_unpackhi_epi32(x, y));
    }
  }
  for (; i < pairs; i++) {
    out[2 * i] = lo[i];
    out[2 * i + 1] = h[i];
  }
}

}  // namespace

rv_lift16_fn rv_choose_lift16(const rv_lifting_step& st) {
  const int32_t c = st.icoeffs[0];
  if (st.support_length == 2 && st.icoeffs[1] == c && (c == 1 || c == -1)) {
    const bool plus = c == 1;
    if (st.downshift == 1)
      return plus ? (kHaveAvx2 ? five_three_line_avx2<true, 1> : five_three_line<true, 1>)
                  : (kHaveAvx2 ? five_three_line_avx2<false, 1> : five_three_line<false, 1>);
    if (st.downshift == 2)
      return plus ? (kHaveAvx2 ? five_three_line_avx2<true, 2> : five_three_line<true, 2>)
                  : (kHaveAvx2 ? five_three_line_avx2<false, 2> : five_three_line<false, 2>);
    return plus ? two_taps_line<true> : two_taps_line<false>;
  }
  if (st.support_length == 2 && st.icoeffs[1] == c && c >= -32768 && c <= 32767) {
    if (st.downshift >= 16)
      return kHaveAvx2 ? equal_taps_line_avx2<true> : equal_taps_line<true>;
    return kHaveAvx2 ? equal_taps_line_avx2<false> : equal_taps_line<false>;
  }
  return general_line;
}

void rv_lift_line(const rv_lifting_step& st, const void* const* in, const int16_t* src,
                  int16_t* dst, int n) {
  if (n > 0) rv_choose_lift16(st)(st, in, src, dst, n);
}
void rv_lift_line(const rv_lifting_step& st, const void* const* in, const int32_t* src,
                  int32_t* dst, int n) {
  if (n > 0) lift<int32_t>(st, in, src, dst, n);
}
void rv_lift_line(const rv_lifting_step& st, const void* const* in, const float* src,
                  float* dst, int n) {
  if (n > 0) lift<float>(st, in, src, dst, n);
}

void rv_interleave_line(int16_t* out, const int16_t* lo, const int16_t* hi, int pairs) {
  interleave<int16_t>(out, lo, hi, pairs);
}
void rv_interleave_line(int32_t* out, const int32_t* lo, const int32_t* hi, int pairs) {
  interleave<int32_t>(out, lo, hi, pairs);
}

namespace {

__attribute__((target("avx2"))) int upshift_avx2(int16_t* row, int n, __m128i count) {
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    __m256i* p = reinterpret_cast<__m256i*>(row + k);
    _mm256_storeu_si256(p, _mm256_sll_epi16(_mm256_loadu_si256(p), count));
  }
  return k;
}

}  // namespace

void rv_upshift_line(int16_t* row, int n, int u) {
  const __m128i count = _mm_cvtsi32_si128(u);
  int k = kHaveAvx2 ? upshift_avx2(row, n, count) : 0;
  for (; k + 8 <= n; k += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(row + k);
    _mm_storeu_si128(p, _mm_sll_epi16(_mm_loadu_si128(p), count));
  }
  for (; k < n; k++) row[k] = int16_t(int32_t(uint32_t(int32_t(row[k])) << u));
}

}  // namespace rv_core_local
