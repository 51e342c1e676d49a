// Inverse wavelet transform of one level over sample planes.
#include "core/jpeg2000/rv_synthesis.h"

#include <type_traits>
#include <vector>

namespace rv_core_local {

using rvu_core::rvu_kernels;

namespace {

// Rebuilds one resolution level from its four subbands by undoing the lifting steps in place. The
// samples are first interleaved, low-pass at even absolute coordinates and high-pass at odd ones,
// then every row is synthesised, then all columns together. The line and across entry points skip
// the interleaving and expect data already in that order. All of them build a step_set from the
// kernel and run synthesise_positions. No subband gain is applied here, so irreversible input must
// arrive already scaled.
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
    // Both buffers reach full size before slices of them are handed to the steps, since a later
    // resize would move the storage. The extra element keeps data() usable when the total support
    // is zero.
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

// Position j mapped into [i0, i0 + n).
inline int extend(int j, int i0, int n, bool sym) {
  const int last = i0 + n - 1;
  if (j >= i0 && j <= last) return j;
  // With one position the mirror period would be zero and the modulo below would divide by it.
  if (n == 1) return i0;
  if (sym) {
    const int per = 2 * (n - 1);
    int k = (j - i0) % per;
    if (k < 0) k += per;
    if (k >= n) k = per - k;
    return i0 + k;
  }
  if (j < i0) return ((i0 - j) & 1) ? i0 + 1 : i0;
  return ((j - last) & 1) ? last - 1 : last;
}

inline int32_t apply_int(const rv_lifting_step& st, int32_t x, const int32_t* const* src, int k) {
  // The sum is held in 64 bits and shifted with its rounding offset. With coefficients 1 and 1,
  // offset 2 and shift 2, neighbours 3 and 4 give (2 + 7) >> 2 = 2, which is subtracted.
  long long acc = st.rounding_offset;
  for (int t = 0; t < st.support_length; t++) acc += (long long)st.icoeffs[t] * src[t][k];
  const long long v = acc >> st.downshift;
  // Unsigned subtraction wraps on extreme data, where signed subtraction would be undefined.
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
  // A single sample has no neighbours to lift from. In reversible mode one at an odd position is
  // halved; otherwise it passes unchanged.
  if (n == 1) {
    if (ss.reversible && (i0 & 1)) {
      for (int k = 0; k < len; k++) {
        T& v = base[k];
        v = T(int32_t(v) >> 1);
      }
    }
    return;
  }
  // A step's support_length must not exceed these 256 entries.
  const T* src[256];
  // Steps are undone last to first. Even-numbered steps change odd positions and odd-numbered
  // steps change even ones, and each reads just the opposite parity, so updating in place never
  // disturbs a source of the same step.
  for (int s = int(ss.steps.size()) - 1; s >= 0; s--) {
    const rv_lifting_step& st = ss.steps[std::size_t(s)];
    const int parity = 1 - (s & 1);
    const int L = st.support_length;
    if (L == 0) continue;
    int first = i0 + ((i0 & 1) != parity ? 1 : 0);
    for (int t = first; t < i0 + n; t += 2) {
      // Support indices count samples of the opposite parity, and this offset turns them into
      // positions. With support_min 0 and length 2, t = 5 reads 4 and 6; with support_min -1, t =
      // 4 reads 3 and 5.
      const int off = (t & 1) ? -1 : 1;
      for (int k = 0; k < L; k++) {
        const int j = extend(t + 2 * (st.support_min + k) + off, i0, n, ss.symmetric_extension);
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

// Negative values are negated before shifting, so the rounding direction holds on both sides of
// zero: -3 gives -1 here and -2 in floor2.
inline int ceil2(int v) { return v >= 0 ? (v + 1) >> 1 : -((-v) >> 1); }
inline int floor2(int v) { return v >= 0 ? v >> 1 : -((-v + 1) >> 1); }

// The output plane must not overlap the bands, because interleaving writes it while they are still
// being read.
template <typename T>
void synthesise(const rvu_kernels& kernel, int x0, int y0, int x1, int y1,
                rv_plane_ref<const T> ll, rv_plane_ref<const T> hl,
                rv_plane_ref<const T> lh, rv_plane_ref<const T> hh,
                rv_plane_ref<T> out) {
  const int w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return;
  // These are the band coordinates of each band's first sample. With x0 = 3, lx0 is 2 and hx0 is
  // 1, so column 3 reads high-pass sample 0 and column 4 reads low-pass sample 0.
  const int lx0 = ceil2(x0), hx0 = floor2(x0), ly0 = ceil2(y0), hy0 = floor2(y0);
  for (int v = y0; v < y1; v++) {
    T* row = out.data + long(v - y0) * out.stride;
    const bool vh = (v & 1) != 0;
    const int br = vh ? floor2(v) - hy0 : ceil2(v) - ly0;
    const rv_plane_ref<const T>& lo = vh ? lh : ll;
    const rv_plane_ref<const T>& hi = vh ? hh : hl;
    for (int u = x0; u < x1; u++) {
      if (u & 1)
        row[u - x0] = hi.data[long(br) * hi.stride + (floor2(u) - hx0)];
      else
        row[u - x0] = lo.data[long(br) * lo.stride + (ceil2(u) - lx0)];
    }
  }
  const step_set ss(kernel);
  // Rows go before columns; integer rounding makes the two orders differ, so swapping them would
  // break reversible reconstruction.
  for (int v = 0; v < h; v++) synthesise_positions<T>(ss, out.data + long(v) * out.stride, x0, w, 1, 1);
  synthesise_positions<T>(ss, out.data, y0, h, out.stride, w);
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

// Works in place: x[0] is position i0, whose parity decides whether it is low-pass or high-pass.
void rv_synthesise_line(const rvu_kernels& kernel, int32_t* x, int i0, int n) {
  const step_set ss(kernel);
  synthesise_positions<int32_t>(ss, x, i0, n, 1, 1);
}

void rv_synthesise_line(const rvu_kernels& kernel, float* x, int i0, int n) {
  const step_set ss(kernel);
  synthesise_positions<float>(ss, x, i0, n, 1, 1);
}

// Positions are `stride` samples apart and each is a line of `len` samples, so many columns are
// transformed in one pass.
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
