// One level of the inverse wavelet transform over whole sample planes.
//
// A resolution's region [x0, x1) x [y0, y1) is rebuilt from its four bands:
// LL at even columns and rows, HL at odd columns, LH at odd rows, HH at
// both.  Band b covers, in each direction, the band positions
// ceil(a / 2) .. ceil(e / 2) - 1 (low) or floor(a / 2) .. floor(e / 2) - 1
// (high) of a region [a, e).  Rows are synthesised horizontally first, then
// columns vertically, with whole-sample symmetric extension at the region's
// edges (or the nearest sample of the same parity for kernels without
// it).  Reversible data are 32-bit integers under the kernel's integer
// lifting steps; irreversible data are floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/jpeg2000/params/rvu_kernels.h"

namespace rv_core_local {

template <typename T>
struct rv_plane_ref {
  T* data = nullptr;
  int stride = 0;  // samples between rows
};

// Band sizes of a region [a, e) in one direction.
// Position j of a line [i0, i0 + n) extended beyond its ends: mirrored
// about the end samples (symmetric extension) or, for other kernels, the
// end sample or its neighbour by parity.
inline int rv_extend_index(int j, int i0, int n, bool sym) {
  const int last = i0 + n - 1;
  if (j >= i0 && j <= last) return j;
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

inline int rv_low_count(int a, int e) {
  auto ceil2 = [](int v) { return v >= 0 ? (v + 1) >> 1 : -((-v) >> 1); };
  return ceil2(e) - ceil2(a);
}
inline int rv_high_count(int a, int e) {
  auto floor2 = [](int v) { return v >= 0 ? v >> 1 : -((-v + 1) >> 1); };
  return floor2(e) - floor2(a);
}

// Line routines shared by the plane synthesis and the line synthesis.
//
// One synthesis lifting step over n samples: dst[k] = src[k] minus the
// step's update from in[0][k] .. in[L - 1][k] (integer steps with their
// downshift and rounding for 16-bit and reversible 32-bit samples, float
// taps otherwise); two equal taps take the vectorised forms.  src may be
// dst; dst overlaps no input line.
void rv_lift_line(const rv_lifting_step& st, const void* const* in, const int16_t* src,
                  int16_t* dst, int n);
void rv_lift_line(const rv_lifting_step& st, const void* const* in, const int32_t* src,
                  int32_t* dst, int n);
void rv_lift_line(const rv_lifting_step& st, const void* const* in, const float* src,
                  float* dst, int n);
// out = lo[0], hi[0], lo[1], hi[1], ... for `pairs` pairs (32-bit samples
// of either kind through the int32_t form).
void rv_interleave_line(int16_t* out, const int16_t* lo, const int16_t* hi, int pairs);
void rv_interleave_line(int32_t* out, const int32_t* lo, const int32_t* hi, int pairs);
// row[k] <<= u for k < n, each sample wrapping to 16 bits.
void rv_upshift_line(int16_t* row, int n, int u);

// Rebuilds `out` (x1 - x0 columns by y1 - y0 rows) from the bands.  Bands
// that are empty for the region are not read.  `kernel` gives the lifting
// steps (integers for int32_t planes, floats for float planes).
void rv_synthesise(const rvu_core::rvu_kernels& kernel, int x0, int y0, int x1,
                   int y1, rv_plane_ref<const int32_t> ll,
                   rv_plane_ref<const int32_t> hl, rv_plane_ref<const int32_t> lh,
                   rv_plane_ref<const int32_t> hh, rv_plane_ref<int32_t> out);
void rv_synthesise(const rvu_core::rvu_kernels& kernel, int x0, int y0, int x1,
                   int y1, rv_plane_ref<const float> ll, rv_plane_ref<const float> hl,
                   rv_plane_ref<const float> lh, rv_plane_ref<const float> hh,
                   rv_plane_ref<float> out);

// Scratch lines and lifting records of in-place synthesis, kept between
// levels.
class rv_synthesis_scratch {
 public:
  explicit rv_synthesis_scratch(const rvu_core::rvu_kernels& kernel);
  ~rv_synthesis_scratch();
  rv_synthesis_scratch(const rv_synthesis_scratch&) = delete;
  rv_synthesis_scratch& operator=(const rv_synthesis_scratch&) = delete;
  struct impl;
  impl* state;
};

// One level of synthesis in place over a plane whose rows are reached by
// offsets.  The region is [x0, x1) x [y0, y1); `low_rows` holds the offsets
// of its rv_low_count(y0, y1) low rows (LL then HL samples: the
// rv_low_count(x0, x1) low columns first), `high_rows` those of its high
// rows (LH then HH).  Each row is rebuilt in place; `out_rows` receives the
// offsets of the region's rows in position order (y1 - y0 entries).
void rv_synthesise_in_place(rv_synthesis_scratch& scratch, int x0, int y0, int x1, int y1,
                            int32_t* plane, const size_t* low_rows, const size_t* high_rows,
                            size_t* out_rows);
void rv_synthesise_in_place(rv_synthesis_scratch& scratch, int x0, int y0, int x1, int y1,
                            float* plane, const size_t* low_rows, const size_t* high_rows,
                            size_t* out_rows);
// 16-bit reversible samples (integer steps in 32-bit arithmetic, results
// kept to 16 bits).
void rv_synthesise_in_place(rv_synthesis_scratch& scratch, int x0, int y0, int x1, int y1,
                            int16_t* plane, const size_t* low_rows, const size_t* high_rows,
                            size_t* out_rows);

// The same for a node split only in some directions: without `split_y`
// every row is in `low_rows` (y1 - y0 entries) and `out_rows` repeats
// them; without `split_x` rows are not synthesised horizontally.
void rv_synthesise_in_place(rv_synthesis_scratch& scratch, bool split_x, bool split_y, int x0,
                            int y0, int x1, int y1, int32_t* plane, const size_t* low_rows,
                            const size_t* high_rows, size_t* out_rows);
void rv_synthesise_in_place(rv_synthesis_scratch& scratch, bool split_x, bool split_y, int x0,
                            int y0, int x1, int y1, float* plane, const size_t* low_rows,
                            const size_t* high_rows, size_t* out_rows);
void rv_synthesise_in_place(rv_synthesis_scratch& scratch, bool split_x, bool split_y, int x0,
                            int y0, int x1, int y1, int16_t* plane, const size_t* low_rows,
                            const size_t* high_rows, size_t* out_rows);

// One-dimensional synthesis in place of `n` samples at positions i0 ..
// i0 + n - 1 (interleaved: even positions low band, odd positions high).
void rv_synthesise_line(const rvu_core::rvu_kernels& kernel, int32_t* x, int i0, int n);
void rv_synthesise_line(const rvu_core::rvu_kernels& kernel, float* x, int i0, int n);

// The same across `n` lines of `len` samples: position i0 + p is the line
// at base + p * stride.
void rv_synthesise_across(const rvu_core::rvu_kernels& kernel, int32_t* base, int i0, int n,
                          long stride, int len);
void rv_synthesise_across(const rvu_core::rvu_kernels& kernel, float* base, int i0, int n,
                          long stride, int len);

}  // namespace rv_core_local
