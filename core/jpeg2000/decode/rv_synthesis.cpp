// Inverse wavelet transform of one level over sample planes.
#include "core/jpeg2000/decode/rv_synthesis.h"

#include <emmintrin.h>

#include <cstring>
#include <type_traits>
#include <vector>

namespace rv_core_local {

using rvu_core::rvu_kernels;

namespace {

struct step_set {
  std::vector<rv_lifting_step> steps;
  std::vector<float> fbuf;
  std::vector<int32_t> ibuf;
  bool reversible = false, symmetric_extension = true;
  explicit step_set(const rvu_kernels& k) {
    const int S = k.get_num_steps();
    int total = 0;
    for (int s = 0; s < S; s++) {
      int L = k.get_steps()[s].support_length;
      total += L < 0 ? 0 : (L > 255 ? 255 : L);
    }
    steps.resize(std::size_t(S));
    fbuf.assign(std::size_t(total) + 1, 0.0f);
    ibuf.assign(std::size_t(total) + 1, 0);
    int at = 0;
    for (int s = 0; s < S; s++) {
      rv_init_lifting_step(steps[std::size_t(s)], k, s, fbuf.data() + at, ibuf.data() + at);
      at += steps[std::size_t(s)].support_length;
    }
    reversible = k.is_reversible();
    symmetric_extension = k.is_symmetric_extension();
  }
};

inline int32_t apply_int(const rv_lifting_step& st, int32_t x, const int32_t* const* src, int k) {
  long long acc = st.rounding_offset;
  for (int t = 0; t < st.support_length; t++) acc += (long long)st.icoeffs[t] * src[t][k];
  const long long v = acc >> st.downshift;
  return int32_t(uint32_t(x) - uint32_t(int32_t(v)));
}

inline float apply_float(const rv_lifting_step& st, float x, const float* const* src, int k) {
  const int L = st.support_length;
  if (L == 2 && st.coeffs[0] == st.coeffs[1]) return x - st.coeffs[0] * (src[0][k] + src[1][k]);
  float sum = 0.0f;
  for (int t = 0; t < L; t++) sum += st.coeffs[t] * src[t][k];
  return x - sum;
}

// Synthesis over n positions i0.. whose samples are lines of `len`
// samples: position i at base + (i - i0) * pstride.
template <typename T>
void synthesise_positions(const step_set& ss, T* base, int i0, int n, long pstride, int len) {
  if (n <= 0 || len <= 0) return;
  if (n == 1) {
    if (ss.reversible && (i0 & 1)) {
      for (int k = 0; k < len; k++) {
        T& v = base[k];
        v = T(int32_t(v) >> 1);
      }
    }
    return;
  }
  const T* src[256];
  for (int s = int(ss.steps.size()) - 1; s >= 0; s--) {
    const rv_lifting_step& st = ss.steps[std::size_t(s)];
    const int parity = 1 - (s & 1);
    const int L = st.support_length;
    if (L == 0) continue;
    int first = i0 + ((i0 & 1) != parity ? 1 : 0);
    for (int t = first; t < i0 + n; t += 2) {
      const int off = (t & 1) ? -1 : 1;
      for (int k = 0; k < L; k++) {
        const int j =
            rv_extend_index(t + 2 * (st.support_min + k) + off, i0, n, ss.symmetric_extension);
        src[std::size_t(k)] = base + (j - i0) * pstride;
      }
      T* dst = base + (t - i0) * pstride;
      for (int k = 0; k < len; k++) {
        if constexpr (std::is_same<T, float>::value)
          dst[k] = apply_float(st, dst[k], src, k);
        else
          dst[k] = apply_int(st, dst[k], src, k);
      }
    }
  }
}

inline int ceil2(int v) { return v >= 0 ? (v + 1) >> 1 : -((-v) >> 1); }
inline int floor2(int v) { return v >= 0 ? v >> 1 : -((-v + 1) >> 1); }

}  // namespace

// Lifting records and the two padded lines (low and high samples) of one
// row; `pad` samples of extension on each side.
struct rv_synthesis_scratch::impl {
  step_set ss;
  int pad = 2;
  std::vector<float> flo, fhi;
  std::vector<int32_t> ilo, ihi;
  std::vector<int16_t> slo, shi;
  explicit impl(const rvu_kernels& k) : ss(k) {
    for (const rv_lifting_step& st : ss.steps) {
      const int reach = (st.support_min < 0 ? -st.support_min : st.support_min) +
                        st.support_length + 2;
      if (reach > pad) pad = reach;
    }
  }
  template <typename T>
  void lines(int n, T*& lo, T*& hi) {
    const size_t need = size_t(n) + 2 * size_t(pad) + 2;
    if constexpr (std::is_same<T, float>::value) {
      if (flo.size() < need) {
        flo.resize(need);
        fhi.resize(need);
      }
      lo = flo.data() + pad;
      hi = fhi.data() + pad;
    } else if constexpr (std::is_same<T, int16_t>::value) {
      if (slo.size() < need) {
        slo.resize(need);
        shi.resize(need);
      }
      lo = slo.data() + pad;
      hi = shi.data() + pad;
    } else {
      if (ilo.size() < need) {
        ilo.resize(need);
        ihi.resize(need);
      }
      lo = ilo.data() + pad;
      hi = ihi.data() + pad;
    }
  }
};

rv_synthesis_scratch::rv_synthesis_scratch(const rvu_kernels& kernel)
    : state(new impl(kernel)) {}
rv_synthesis_scratch::~rv_synthesis_scratch() { delete state; }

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

// dst[k] -= (off + c (a[k] + b[k])) >> ds for a tap c that fits 16 bits
// (the fixed-point irreversible steps): c a + c b as one pair of 16-bit
// products summed in 32 bits, which wraps as the scalar routine's 32-bit
// arithmetic does.
void lift_equal_taps(const int16_t* src, int16_t* dst, const int16_t* a, const int16_t* b, int n,
                     int32_t c, int32_t off, int ds) {
  const __m128i vc = _mm_set1_epi32(int32_t((uint32_t(c) & 0xFFFFu) * 0x10001u));
  const __m128i voff = _mm_set1_epi32(off), vds = _mm_cvtsi32_si128(ds);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    const __m128i plo = _mm_madd_epi16(_mm_unpacklo_epi16(x, y), vc);
    const __m128i phi = _mm_madd_epi16(_mm_unpackhi_epi16(x, y), vc);
    const __m128i lo = _mm_sub_epi32(widen_low(d), _mm_sra_epi32(_mm_add_epi32(voff, plo), vds));
    const __m128i hi =
        _mm_sub_epi32(widen_high(d), _mm_sra_epi32(_mm_add_epi32(voff, phi), vds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), narrow(lo, hi));
  }
  for (; k < n; k++) {
    const int32_t sum = int32_t(uint32_t(int32_t(a[k])) + uint32_t(int32_t(b[k])));
    const int32_t v = int32_t(uint32_t(off) + uint32_t(c) * uint32_t(sum)) >> ds;
    dst[k] = int16_t(int32_t(uint32_t(int32_t(src[k])) - uint32_t(v)));
  }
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
  if constexpr (std::is_same<T, int16_t>::value) {
    const int32_t c = st.icoeffs[0];
    if (st.support_length == 2 && st.icoeffs[1] == c && (c == 1 || c == -1)) {
      const int16_t* a = static_cast<const int16_t*>(in[0]);
      const int16_t* b = static_cast<const int16_t*>(in[1]);
      const int32_t off = int32_t((1u << st.downshift) >> 1);
      const int ds = st.downshift;
      if (c == 1)
        lift_two_taps<true>(src, dst, a, b, n, off, ds);
      else
        lift_two_taps<false>(src, dst, a, b, n, off, ds);
      return;
    }
    if (st.support_length == 2 && st.icoeffs[1] == c && c >= -32768 && c <= 32767) {
      lift_equal_taps(src, dst, static_cast<const int16_t*>(in[0]),
                      static_cast<const int16_t*>(in[1]), n, c,
                      int32_t((1u << st.downshift) >> 1), st.downshift);
      return;
    }
    rv_lift_16(st, reinterpret_cast<const int16_t* const*>(in), src, dst, n, 0, true);
    return;
  } else if constexpr (std::is_same<T, int32_t>::value) {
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

// out = lo[0], h[0], lo[1], h[1], ... for `pairs` pairs (separate lines).
template <typename T>
inline void interleave(T* out, const T* lo, const T* h, int pairs) {
  int i = 0;
  if constexpr (std::is_same<T, int16_t>::value) {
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

void rv_lift_line(const rv_lifting_step& st, const void* const* in, const int16_t* src,
                  int16_t* dst, int n) {
  if (n > 0) lift<int16_t>(st, in, src, dst, n);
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

void rv_upshift_line(int16_t* row, int n, int u) {
  int k = 0;
  const __m128i count = _mm_cvtsi32_si128(u);
  for (; k + 8 <= n; k += 8) {
    __m128i* p = reinterpret_cast<__m128i*>(row + k);
    _mm_storeu_si128(p, _mm_sll_epi16(_mm_loadu_si128(p), count));
  }
  for (; k < n; k++) row[k] = int16_t(int32_t(uint32_t(int32_t(row[k])) << u));
}

namespace {

// Position j of [i0, i0 + n) after extension: the sample of `lo` or `hi`
// (band indices from l0 and h0) that it reads.
template <typename T>
inline T* sample_at(int j, int i0, int n, bool sym, T* lo, T* hi, int l0, int h0) {
  const int jj = rv_extend_index(j, i0, n, sym);
  return (jj & 1) ? hi + (floor2(jj) - h0) : lo + (ceil2(jj) - l0);
}

// One row of positions i0 .. i0 + n - 1 held as n_low low samples then the
// high ones, synthesised in place into position order.
template <typename T>
void synthesise_row(rv_synthesis_scratch::impl& sc, T* row, int i0, int n) {
  if (n <= 0) return;
  if (n == 1) {
    if (sc.ss.reversible && (i0 & 1)) row[0] = T(int32_t(row[0]) >> 1);
    return;
  }
  const int l0 = ceil2(i0), h0 = floor2(i0);
  const int nl = ceil2(i0 + n) - l0, nh = n - nl;
  T *lo, *hi;
  sc.lines<T>(n, lo, hi);
  std::memcpy(lo, row, sizeof(T) * size_t(nl));
  std::memcpy(hi, row + nl, sizeof(T) * size_t(nh));
  const bool sym = sc.ss.symmetric_extension;
  const int P = sc.pad;
  const void* in[256];
  for (int s = int(sc.ss.steps.size()) - 1; s >= 0; s--) {
    const rv_lifting_step& st = sc.ss.steps[size_t(s)];
    const int L = st.support_length;
    if (L == 0) continue;
    const bool to_low = (s & 1) != 0;
    // Extension samples of the line read by this step.
    T* src = to_low ? hi : lo;
    const int cnt = to_low ? nh : nl, base = to_low ? h0 : l0, par = to_low ? 1 : 0;
    for (int e = -P; e < 0; e++)
      src[e] = *sample_at<T>(2 * (base + e) + par, i0, n, sym, lo, hi, l0, h0);
    for (int e = cnt; e < cnt + P; e++)
      src[e] = *sample_at<T>(2 * (base + e) + par, i0, n, sym, lo, hi, l0, h0);
    const int shift = to_low ? (l0 - h0) : (h0 - l0);
    for (int k = 0; k < L; k++) in[k] = src + shift + st.support_min + k;
    T* dst = to_low ? lo : hi;
    lift<T>(st, in, dst, dst, to_low ? nl : nh);
  }
  int u = i0;
  T* out = row;
  if (u & 1) {
    *out++ = hi[0];
    u++;
  }
  const int pairs = (i0 + n - u) >> 1;
  const T* h = hi + (floor2(u) - h0);
  interleave<T>(out, lo, h, pairs);
  if ((i0 + n - u) & 1) out[2 * pairs] = lo[pairs];
}

template <typename T>
void synthesise_in_place(rv_synthesis_scratch::impl& sc, int x0, int y0, int x1, int y1,
                         T* plane, const size_t* low_rows, const size_t* high_rows,
                         size_t* out_rows, bool split_x = true, bool split_y = true) {
  const int w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return;
  if (!split_y) {
    for (int i = 0; i < h; i++) {
      if (split_x) synthesise_row<T>(sc, plane + low_rows[i], x0, w);
      out_rows[i] = low_rows[i];
    }
    return;
  }
  const int l0 = ceil2(y0), h0 = floor2(y0);
  const int nl = ceil2(y1) - l0, nh = h - nl;
  if (split_x) {
    for (int i = 0; i < nl; i++) synthesise_row<T>(sc, plane + low_rows[i], x0, w);
    for (int i = 0; i < nh; i++) synthesise_row<T>(sc, plane + high_rows[i], x0, w);
  }
  for (int v = y0; v < y1; v++)
    out_rows[v - y0] = (v & 1) ? high_rows[floor2(v) - h0] : low_rows[ceil2(v) - l0];
  if (h == 1) {
    if (sc.ss.reversible && (y0 & 1)) {
      T* r = plane + out_rows[0];
      for (int k = 0; k < w; k++) r[k] = T(int32_t(r[k]) >> 1);
    }
    return;
  }
  const bool sym = sc.ss.symmetric_extension;
  const void* in[256];
  for (int s = int(sc.ss.steps.size()) - 1; s >= 0; s--) {
    const rv_lifting_step& st = sc.ss.steps[size_t(s)];
    const int L = st.support_length;
    if (L == 0) continue;
    const bool to_low = (s & 1) != 0;
    const int cnt = to_low ? nl : nh;
    for (int i = 0; i < cnt; i++) {
      // Target position t; sources t + 2 (support_min + k) -/+ 1.
      const int t = to_low ? 2 * (l0 + i) : 2 * (h0 + i) + 1;
      const int first = t + 2 * st.support_min + (to_low ? 1 : -1);
      for (int k = 0; k < L; k++) {
        const int jj = rv_extend_index(first + 2 * k, y0, h, sym);
        in[k] = plane + out_rows[jj - y0];
      }
      T* dst = plane + out_rows[t - y0];
      lift<T>(st, in, dst, dst, w);
    }
  }
}

template <typename T>
void synthesise(const rvu_kernels& kernel, int x0, int y0, int x1, int y1,
                rv_plane_ref<const T> ll, rv_plane_ref<const T> hl,
                rv_plane_ref<const T> lh, rv_plane_ref<const T> hh,
                rv_plane_ref<T> out) {
  const int w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return;
  const int nlx = ceil2(x1) - ceil2(x0), nly = ceil2(y1) - ceil2(y0);
  // Bands laid out as the in-place routine wants them, in a copy of the
  // region: low rows first.
  std::vector<T> work(size_t(w) * size_t(h));
  std::vector<size_t> low(static_cast<size_t>(nly)), high(static_cast<size_t>(h - nly)),
      rows(static_cast<size_t>(h));
  for (int i = 0; i < h; i++) {
    const bool hr = i >= nly;
    const int br = hr ? i - nly : i;
    T* dst = work.data() + size_t(i) * size_t(w);
    (hr ? high[size_t(br)] : low[size_t(br)]) = size_t(i) * size_t(w);
    const rv_plane_ref<const T>& a = hr ? lh : ll;
    const rv_plane_ref<const T>& b = hr ? hh : hl;
    for (int k = 0; k < nlx; k++) dst[k] = a.data[long(br) * a.stride + k];
    for (int k = nlx; k < w; k++) dst[k] = b.data[long(br) * b.stride + (k - nlx)];
  }
  rv_synthesis_scratch sc(kernel);
  synthesise_in_place<T>(*sc.state, x0, y0, x1, y1, work.data(), low.data(), high.data(),
                         rows.data());
  for (int v = 0; v < h; v++) {
    const T* src = work.data() + rows[size_t(v)];
    T* dst = out.data + long(v) * out.stride;
    for (int k = 0; k < w; k++) dst[k] = src[k];
  }
}

}  // namespace

void rv_synthesise(const rvu_kernels& kernel, int x0, int y0, int x1, int y1,
                   rv_plane_ref<const int32_t> ll, rv_plane_ref<const int32_t> hl,
                   rv_plane_ref<const int32_t> lh, rv_plane_ref<const int32_t> hh,
                   rv_plane_ref<int32_t> out) {
  synthesise<int32_t>(kernel, x0, y0, x1, y1, ll, hl, lh, hh, out);
}

void rv_synthesise(const rvu_kernels& kernel, int x0, int y0, int x1, int y1,
                   rv_plane_ref<const float> ll, rv_plane_ref<const float> hl,
                   rv_plane_ref<const float> lh, rv_plane_ref<const float> hh,
                   rv_plane_ref<float> out) {
  synthesise<float>(kernel, x0, y0, x1, y1, ll, hl, lh, hh, out);
}

namespace {

// Interleaved positions to band order, then the row routine.
template <typename T>
void synthesise_line(const rvu_kernels& kernel, T* x, int i0, int n) {
  if (n <= 0) return;
  std::vector<T> row;
  row.reserve(size_t(n));
  for (int i = 0; i < n; i++)
    if (!((i0 + i) & 1)) row.push_back(x[i]);
  for (int i = 0; i < n; i++)
    if ((i0 + i) & 1) row.push_back(x[i]);
  rv_synthesis_scratch sc(kernel);
  synthesise_row<T>(*sc.state, row.data(), i0, n);
  for (int i = 0; i < n; i++) x[i] = row[size_t(i)];
}

}  // namespace

void rv_synthesise_line(const rvu_kernels& kernel, int32_t* x, int i0, int n) {
  synthesise_line<int32_t>(kernel, x, i0, n);
}

void rv_synthesise_line(const rvu_kernels& kernel, float* x, int i0, int n) {
  synthesise_line<float>(kernel, x, i0, n);
}

void rv_synthesise_in_place(rv_synthesis_scratch& scratch, int x0, int y0, int x1, int y1,
                            int32_t* plane, const size_t* low_rows, const size_t* high_rows,
                            size_t* out_rows) {
  synthesise_in_place<int32_t>(*scratch.state, x0, y0, x1, y1, plane, low_rows, high_rows,
                               out_rows);
}

void rv_synthesise_in_place(rv_synthesis_scratch& scratch, int x0, int y0, int x1, int y1,
                            int16_t* plane, const size_t* low_rows, const size_t* high_rows,
                            size_t* out_rows) {
  synthesise_in_place<int16_t>(*scratch.state, x0, y0, x1, y1, plane, low_rows, high_rows,
                               out_rows);
}

void rv_synthesise_in_place(rv_synthesis_scratch& scratch, int x0, int y0, int x1, int y1,
                            float* plane, const size_t* low_rows, const size_t* high_rows,
                            size_t* out_rows) {
  synthesise_in_place<float>(*scratch.state, x0, y0, x1, y1, plane, low_rows, high_rows,
                             out_rows);
}

void rv_synthesise_in_place(rv_synthesis_scratch& scratch, bool split_x, bool split_y, int x0,
                            int y0, int x1, int y1, int32_t* plane, const size_t* low_rows,
                            const size_t* high_rows, size_t* out_rows) {
  synthesise_in_place<int32_t>(*scratch.state, x0, y0, x1, y1, plane, low_rows, high_rows,
                               out_rows, split_x, split_y);
}

void rv_synthesise_in_place(rv_synthesis_scratch& scratch, bool split_x, bool split_y, int x0,
                            int y0, int x1, int y1, int16_t* plane, const size_t* low_rows,
                            const size_t* high_rows, size_t* out_rows) {
  synthesise_in_place<int16_t>(*scratch.state, x0, y0, x1, y1, plane, low_rows, high_rows,
                               out_rows, split_x, split_y);
}

void rv_synthesise_in_place(rv_synthesis_scratch& scratch, bool split_x, bool split_y, int x0,
                            int y0, int x1, int y1, float* plane, const size_t* low_rows,
                            const size_t* high_rows, size_t* out_rows) {
  synthesise_in_place<float>(*scratch.state, x0, y0, x1, y1, plane, low_rows, high_rows,
                             out_rows, split_x, split_y);
}

void rv_synthesise_across(const rvu_kernels& kernel, int32_t* base, int i0, int n, long stride,
                          int len) {
  const step_set ss(kernel);
  synthesise_positions<int32_t>(ss, base, i0, n, stride, len);
}

void rv_synthesise_across(const rvu_kernels& kernel, float* base, int i0, int n, long stride,
                          int len) {
  const step_set ss(kernel);
  synthesise_positions<float>(ss, base, i0, n, stride, len);
}

}  // namespace rv_core_local
