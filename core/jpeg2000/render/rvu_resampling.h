// Resampling kernels and separable interpolation for the region
// decompressor: 2-tap linear kernels for large enlargements, 6-tap windowed
// sinc kernels otherwise, their overshoot limited by blending with the
// linear kernel.
//
// Phases: an output sample lies at phase p (0 <= p < n) between input
// samples i and i + 1, in units of 1/n of an input sample; each output
// advances the phase by d.  Kernels exist for 33 phases (0/32 .. 32/32); a
// 65-entry table maps phase bins (p + 2^(s-1)) >> s to the nearest kernel.
#pragma once

#include <cstdint>

namespace rvu_supp {

struct rvu_kernel_set {
  float factor = 0.0f;      // expansion a = n / d the set was built for
  float overshoot = -1.0f;  // allowed overshoot it was built for
  int taps = 0;             // 2 or 6 (0 before the first build)
  int stride = 0;           // 14 for 2 taps, 6 for 6 taps
  float kernels[33][14] = {};
  // Fixed-point kernels: -floor(c 32768 + 0.5) for each coefficient c, so
  // that (16384 - sum of stored x sample) >> 15 is the rounded sum.
  int16_t fixed[33][14] = {};
};

// Taps and overshoot for an expansion factor a (shared by build and share).
void rvu_choose_taps(float a, float max_overshoot, float zero_overshoot_factor,
                     int& taps, float& overshoot);

// Builds the kernels; nothing happens when the set already holds kernels
// for the same factor, overshoot and tap count.
void build_kernels(rvu_kernel_set& set, float a, float max_overshoot,
                   float zero_overshoot_factor);

// Copies `other` instead of building when it holds 6-tap kernels within 5%
// of this set's factor and overshoot; true when `set` holds usable kernels.
bool share_kernels(rvu_kernel_set& set, const rvu_kernel_set& other, float a,
                   float max_overshoot, float zero_overshoot_factor);

// The smallest s with 2^(s + 6) >= n.
int rvu_kernel_shift(int64_t n);

// Fills the 65 phase-bin entries with kernel indices (0..32).
void rvu_phase_bins(int64_t n, int s, uint8_t bins[65]);

// Horizontal resampling of `count` outputs.  `in` points at the input
// sample i of the first output (6 taps read in[i - 2 .. i + 3], 2 taps
// in[i], in[i + 1]); phase in [0, n).  2-tap kernels work out four outputs
// at a time from the first one's phase, each reading in[i .. i + 1 + k]
// from the group's first input i (so up to in[i + 4]).  Groups start at
// output `lead` and lie below `group_end` (by default: from the first
// output, as many whole groups as fit); a group cut by the end of the line
// gives its first outputs all the same, so a line that is part of a wider
// line gives that line's values when both align their groups alike.
void interpolate_row_float(const float* in, float* out, int count, int64_t phase,
                           int64_t d, int64_t n, int s, const rvu_kernel_set& k,
                           const uint8_t bins[65], int lead = 0, int group_end = -1);
void interpolate_row_fixed16(const int16_t* in, int16_t* out, int count,
                             int64_t phase, int64_t d, int64_t n, int s,
                             const rvu_kernel_set& k, const uint8_t bins[65], int lead = 0,
                             int group_end = -1);

// Vertical resampling: one output line from six queued lines with the
// coefficients of one kernel (2 taps use lines 2 and 3).
void interpolate_column_float(const float* coeffs, const float* const lines[6],
                              int count, float* out, int taps);
void interpolate_column_fixed16(const int16_t* coeffs, const int16_t* const lines[6],
                                int count, int16_t* out, int taps);

}  // namespace rvu_supp
