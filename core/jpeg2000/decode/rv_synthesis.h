// Line routines of the inverse wavelet transform: one lifting step over a
// line, the interleaving of a row's low and high samples, the up-shift of a
// 16-bit row, and the index rule of the extension beyond a line's ends.
// The line synthesis applies them along rows and across rows alike.
//
// Reversible data are integers under the kernel's integer lifting steps
// (16 or 32 bits); irreversible data are floats, or 16-bit fixed point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/jpeg2000/params/rvu_kernels.h"

namespace rv_core_local {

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
// The routine rv_lift_line takes for a step on 16-bit lines, chosen once
// for the step's taps and downshift and the processor; a caller lifting
// many lines with one step calls it directly (also for n of 0 or less,
// which changes nothing).
using rv_lift16_fn = void (*)(const rv_lifting_step& st, const void* const* in,
                              const int16_t* src, int16_t* dst, int n);
rv_lift16_fn rv_choose_lift16(const rv_lifting_step& st);
// out = lo[0], hi[0], lo[1], hi[1], ... for `pairs` pairs (32-bit samples
// of either kind through the int32_t form).
void rv_interleave_line(int16_t* out, const int16_t* lo, const int16_t* hi, int pairs);
void rv_interleave_line(int32_t* out, const int32_t* lo, const int32_t* hi, int pairs);
// row[k] <<= u for k < n, each sample wrapping to 16 bits.
void rv_upshift_line(int16_t* row, int n, int u);

}  // namespace rv_core_local
