// Dequantisation of decoded code-block samples.
//
// Block samples are sign-magnitude 32-bit words: bit 31 the sign, the
// magnitude in bits 30 down, the subband's most significant magnitude bit
// at bit 30.  A subband with K_max magnitude bits keeps them in bits 30 down
// to 31 - K_max.  The routines below turn runs of such samples into the four
// sample forms of the engine's lines: 16-bit or 32-bit integers (reversible
// data), 16-bit fixed point with 13 fraction bits or 32-bit floats
// (irreversible data).
#pragma once

#include <cstdint>

namespace rv_core_local {

// Region-of-interest up-shift of a block's sign-magnitude samples: every
// non-zero sample with no magnitude bit among the top `kmax` (bits 30 down
// to 31 - kmax) is shifted up by `shift`, keeping bits 30 down (a shift of
// 31 or more leaves it 0).
void rv_roi_shift(int32_t* samples, int n, int kmax, int shift);

// Reversible integers: each magnitude shifted down by `s` (0 to 31),
// negated when the sign is set; 16-bit values keep the low 16 bits, as a
// conversion does.
void rv_reversible_values(const int32_t* samples, int n, int s, int16_t* out);
void rv_reversible_values(const int32_t* samples, int n, int s, int32_t* out);

// 32-bit irreversible values: the magnitude converted exactly and
// multiplied by `scale`, rounded once to a float, negated when the sign is
// set.
void rv_float_values(const int32_t* samples, int n, float scale, float* out);
// The float scale of a subband whose step times normalisation is
// `step_factor` (a double product of the two floats) with `kmax` magnitude
// bits: step_factor / 2^(31 - kmax), or times 2^(kmax - 31) from 32 on.
float rv_float_scale(double step_factor, int kmax);

// 16-bit fixed-point dequantisation of irreversible sign-magnitude samples.
// The integer scale of a subband whose step times normalisation is
// `step_factor` and whose samples carry `kmax` magnitude bits: f =
// step_factor x 8192 divided by 2^(31 - kmax) (in single precision), scale
// = f x 2^32 rounded; it is kept in 64 bits (at most 2^47), so that large
// steps do not overflow.  A sample's value is
// ((((v + 0x8000) >> 16) x scale) + 0x8000) >> 16 with v the signed
// magnitude, computed in 64 bits and kept to its low 16 bits.
int64_t rv_fixed16_scale(float step_factor, int kmax);
inline int16_t rv_fixed16_value(int32_t sample, int64_t scale) {
  const uint32_t u = uint32_t(sample);
  const int64_t m = int64_t(u & 0x7FFFFFFFu);
  const int64_t v = (u >> 31) ? -m : m;
  const int64_t p = ((v + 0x8000) >> 16) * scale;
  return int16_t(uint16_t(uint64_t((p + 0x8000) >> 16)));
}
// rv_fixed16_value of n samples (the same values, several at a time).
void rv_fixed16_values(const int32_t* samples, int n, int64_t scale, int16_t* out);

// The output up-shift of one 16-bit irreversible synthesis level with
// normalisation `norm`: the bound D on its samples is norm times the
// largest product of BIBO gains its lifting passes through (`gains`: the
// node's own gain, then one per analysis lifting step; the same in both
// directions); while D > 7.6 it is halved and the shift grows by one.
int rv_fixed16_upshift(const double* gains, int num_steps, float norm, bool vertical_lifting,
                       bool horizontal_lifting);
// The same with gains of their own per direction (`horizontal`: nh
// entries, `vertical`: nv entries, each the node's own gain, then the
// step gains when the node is split that way): the vertical passes bound
// by the first horizontal gain times each vertical one, the horizontal
// passes by the larger of the last two vertical gains (the only one when
// there is one) times each horizontal one.
int rv_fixed16_upshift(const double* horizontal, int nh, const double* vertical, int nv,
                       float norm, bool vertical_lifting, bool horizontal_lifting);

}  // namespace rv_core_local
