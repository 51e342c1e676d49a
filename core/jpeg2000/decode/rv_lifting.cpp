// Lifting-step records and the line routines that apply one lifting step.
#include <cmath>
#include <cstring>

#include "core/jpeg2000/params/rvu_kernels.h"

namespace rv_core_local {

using rvu_core::rvu_kernels;

// The record keeps fbuf and ibuf as pointers, so both buffers must hold L entries and outlive the
// step. L is limited to 255 because support_length is stored in eight bits.
void rv_init_lifting_step(rv_lifting_step& step, const rvu_kernels& kernel,
                          int s, float* fbuf, int32_t* ibuf) {
  const rvu_core::rvu_lifting_step_desc& d = kernel.get_steps()[s];
  const int L = d.support_length < 0 ? 0 : (d.support_length > 255 ? 255 : d.support_length);
  double m = 0.4;
  for (int j = 0; j < L; j++) {
    fbuf[j] = kernel.get_coefficient(s, j);
    const double a = std::fabs(double(fbuf[j]));
    if (a > m) m = a;
  }
  int downshift, offset;
  if (kernel.is_reversible()) {
    downshift = d.downshift;
    offset = d.rounding_offset;
  } else {
    // Each halving of m costs one bit of shift until the largest scaled magnitude fits a signed
    // 16-bit value. With a largest coefficient of 1.5, m goes 0.75, 0.375, leaving downshift 14,
    // offset 8192 and an integer coefficient of 24576. Because m starts at 0.4, small coefficients
    // keep the full shift of 16.
    downshift = 16;
    while (m >= 0.499 && downshift > 0) {
      m *= 0.5;
      downshift--;
    }
    // Half of 2^16 is 32768, one more than the int16_t rounding_offset can hold, hence 0x7FFF for
    // a shift of 16.
    offset = downshift == 16 ? 0x7FFF : (downshift > 0 ? 1 << (downshift - 1) : 0);
  }
  if (downshift < 0) downshift = 0;
  if (downshift > 31) downshift = 31;
  const double scale = std::ldexp(1.0, downshift);
  for (int j = 0; j < L; j++) {
    double v = std::floor(double(fbuf[j]) * scale + 0.5);
    // The limits come before the cast because converting an out-of-range double to int32_t is
    // undefined.
    if (v > 2147483647.0) v = 2147483647.0;
    if (v < -2147483648.0) v = -2147483648.0;
    ibuf[j] = int32_t(v);
  }
  step.step_idx = uint8_t(s);
  step.support_length = uint8_t(L);
  step.downshift = uint8_t(downshift);
  int ext = 0;
  if (L > 0) {
    // extend is the larger reach to either side of the target: support_min -1 with four taps
    // covers -1 .. 2 and gives 2.
    ext = -d.support_min;
    if (d.support_min + L - 1 > ext) ext = d.support_min + L - 1;
    if (ext < 0) ext = 0;
    if (ext > 255) ext = 255;
  }
  step.extend = uint8_t(ext);
  step.support_min = int16_t(d.support_min);
  step.rounding_offset = int16_t(offset);
  step.coeffs = fbuf;
  step.icoeffs = ibuf;
  step.reversible = kernel.is_reversible();
  step.kernel_id = int8_t(kernel.get_kernel_id());
  step.accel16 = step.accel32 = nullptr;
}

namespace {

// 32-bit integer arithmetic that wraps like the hardware does, so that
// extreme kernels give defined (if meaningless) results.
inline int32_t wadd(int32_t a, int32_t b) {
  return int32_t(uint32_t(a) + uint32_t(b));
}
inline int32_t wsub(int32_t a, int32_t b) {
  return int32_t(uint32_t(a) - uint32_t(b));
}
inline int32_t wmul(int32_t a, int32_t b) {
  return int32_t(uint32_t(a) * uint32_t(b));
}

// The integer routine for 16-bit and reversible 32-bit lines; `fast_offset`
// is the rounding offset of the two-equal-taps path.
template <typename T>
void lift_int(const rv_lifting_step& step, const T* const* in, const T* src,
              T* dst, int count, int first, bool synthesis,
              int32_t fast_offset) {
  const int ds = step.downshift;
  const int L = step.support_length;
  const int32_t* ic = step.icoeffs;
  const int end = first + count;
  // Two equal taps need one multiplication per sample. The right shift rounds downwards: with c =
  // 1, offset 2 and shift 2, a sum of 7 gives 9 >> 2 = 2 and a sum of -7 gives -5 >> 2 = -2.
  if (L == 2 && ic[0] == ic[1]) {
    const int32_t c = ic[0];
    const T* a = in[0];
    const T* b = in[1];
    // Wrapping arithmetic makes taps of 1 and -1 need no path of their own.
    for (int k = first; k < end; k++) {
      const int32_t sum = wadd(int32_t(a[k]), int32_t(b[k]));
      const int32_t v = wadd(fast_offset, wmul(c, sum)) >> ds;
      dst[k] = T(synthesis ? wsub(int32_t(src[k]), v) : wadd(int32_t(src[k]), v));
    }
    return;
  }
  const int32_t offset = step.rounding_offset;
  for (int k = first; k < end; k++) {
    int32_t acc = offset;
    for (int i = 0; i < L; i++) acc = wadd(acc, wmul(ic[i], int32_t(in[i][k])));
    const int32_t v = acc >> ds;
    dst[k] = T(synthesis ? wsub(int32_t(src[k]), v) : wadd(int32_t(src[k]), v));
  }
}

void lift_float(const rv_lifting_step& step, const float* const* in,
                const float* src, float* dst, int count, int first,
                bool synthesis) {
  const int L = step.support_length;
  const float* c = step.coeffs;
  const int end = first + count;
  if (L == 0) {
    if (dst != src)
      for (int k = first; k < end; k++) dst[k] = src[k];
    return;
  }
  if (L == 2 && c[0] == c[1]) {
    const float cc = c[0];
    const float* a = in[0];
    const float* b = in[1];
    if (synthesis)
      for (int k = first; k < end; k++) dst[k] = src[k] - cc * (a[k] + b[k]);
    else
      for (int k = first; k < end; k++) dst[k] = src[k] + cc * (a[k] + b[k]);
    return;
  }
  // With several taps dst holds a partial result between passes, so no line in `in` may be dst
  // itself. Using src as dst is fine, since src is read only in this first pass.
  if (synthesis)
    for (int k = first; k < end; k++) dst[k] = src[k] - c[0] * in[0][k];
  else
    for (int k = first; k < end; k++) dst[k] = src[k] + c[0] * in[0][k];
  for (int i = 1; i < L; i++) {
    const float ci = c[i];
    const float* x = in[i];
    if (synthesis)
      for (int k = first; k < end; k++) dst[k] -= ci * x[k];
    else
      for (int k = first; k < end; k++) dst[k] += ci * x[k];
  }
}

}  // namespace

// The two-equal-taps path gets exactly half of 2^downshift, which for a shift of 16 is 32768 and
// not the stored 0x7FFF; the general path uses the stored offset. A shift of 0 gives an offset of
// 0.
void rv_lift_16(const rv_lifting_step& step, const int16_t* const* in,
                const int16_t* src, int16_t* dst, int count, int first,
                bool synthesis) {
  if (count <= 0) return;
  lift_int<int16_t>(step, in, src, dst, count, first, synthesis,
                    int32_t((1u << step.downshift) >> 1));
}

// The untyped lines hold int32_t samples for a reversible step and float samples otherwise, so
// step.reversible must agree with what the caller stored in them.
void rv_lift_32(const rv_lifting_step& step, const void* const* in,
                const void* src, void* dst, int count, int first,
                bool synthesis) {
  if (count <= 0) return;
  if (step.reversible) {
    lift_int<int32_t>(step, reinterpret_cast<const int32_t* const*>(in),
                      static_cast<const int32_t*>(src),
                      static_cast<int32_t*>(dst), count, first, synthesis,
                      step.rounding_offset);
  } else {
    lift_float(step, reinterpret_cast<const float* const*>(in),
               static_cast<const float*>(src), static_cast<float*>(dst), count,
               first, synthesis);
  }
}

}  // namespace rv_core_local
