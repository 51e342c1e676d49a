// Wavelet kernels as lifting steps.
//
// An rvu_kernels object holds one kernel (the standard 9/7 or 5/3, or one
// built from ATK data) and derives its impulse responses, band scale
// factors, subband energy gains and the BIBO gains of its lifting stages.
// The line routines rv_lift_16 / rv_lift_32 apply one lifting step to lines
// of samples, driven by an rv_lifting_step record built from a kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rv_core_local {

// Record driving the line routines for one lifting step of one kernel.
struct rv_lifting_step {
  uint8_t step_idx = 0;
  uint8_t support_length = 0;
  uint8_t downshift = 0;
  uint8_t extend = 0;  // samples beyond a line's ends this step reads
  int16_t support_min = 0;
  int16_t rounding_offset = 0;
  const float* coeffs = nullptr;      // support_length float taps
  const int32_t* icoeffs = nullptr;   // support_length integer taps
  bool reversible = false;
  int8_t kernel_id = 0;
  // Accelerated routines; not used by this system.
  void* accel16 = nullptr;
  void* accel32 = nullptr;
};

}  // namespace rv_core_local

namespace rvu_core {

// One lifting step: L taps starting at offset N; downshift and rounding
// offset apply to reversible kernels only.
struct rvu_lifting_step_desc {
  int support_length = 0;
  int support_min = 0;
  int downshift = 0;
  int rounding_offset = 0;
};

class rvu_kernels {
 public:
  rvu_kernels() { clear(); }
  // A standard kernel: Ckernels_W9X7 (0, irreversible only) or
  // Ckernels_W5X3 (1).  Kernels from ATK data have the id Ckernels_ATK (-1).
  rvu_kernels(int kernel_id, bool reversible);
  // A kernel from ATK data: `coefficients` in step order, step 0's taps
  // first, support_length taps per step.
  rvu_kernels(int num_steps, const rvu_lifting_step_desc* steps,
              const float* coefficients, bool symmetric,
              bool symmetric_extension, bool reversible);
  rvu_kernels(const rvu_kernels&) = delete;
  rvu_kernels& operator=(const rvu_kernels&) = delete;

  // Back to the initial state: id -1, no steps, scales 1.0, caches empty.
  void clear();

  int get_kernel_id() const { return kernel_id; }
  bool is_reversible() const { return reversible; }
  bool is_symmetric() const { return symmetric; }
  bool is_symmetric_extension() const { return symmetric_extension; }
  int get_num_steps() const { return num_steps; }
  int get_max_support() const { return max_support; }
  const rvu_lifting_step_desc* get_steps() const { return steps.data(); }
  // All taps: tap j of step s at j * num_steps + s.
  const float* get_coefficients() const { return coeffs.data(); }
  // Tap j of step s.  Taps beyond a step's length are 0.
  float get_coefficient(int s, int j) const {
    return coeffs[std::size_t(j) * std::size_t(num_steps) + std::size_t(s)];
  }
  void get_scale_factors(float& low, float& high) const {
    low = low_scale;
    high = high_scale;
  }

  // Impulse response of type 0 (low-pass analysis), 1 (high-pass analysis),
  // 2 (low-pass synthesis) or 3 (high-pass synthesis): a pointer to tap 0 of
  // a centred array running from -half_length to +half_length.  Null for any
  // other type.
  const float* get_impulse_response(int type, int& half_length,
                                    int* first_nonzero = nullptr,
                                    int* last_nonzero = nullptr) const;

  // Energy gain of the synthesis basis of a subband reached by
  // `num_levels` low-pass levels followed by the branches of `branch_flags`
  // (non-zero: high-pass), flag num_branches - 1 being the coarsest.
  double get_energy_gain(int num_levels, int num_branches,
                         const int* branch_flags);
  // BIBO gains of the lifting steps of the analysis stage that splits the
  // subband (num_levels, branches) further; low_gain and high_gain receive
  // the gains of the two bands it produces.  The array holds one gain per
  // step and stays valid until the next call.
  const double* get_bibo_gains(int num_levels, int num_branches,
                               const int* branch_flags, double& low_gain,
                               double& high_gain);
  // BIBO gain of the subband itself, cached per branch pattern.
  double get_bibo_gain(int num_levels, int num_branches,
                       const int* branch_flags);
  // The lifting steps as the records that drive the line routines
  // (rv_init_lifting_step), one per step in step order, made with the
  // kernel: the syntheses of a tile-component, tile after tile, lift with
  // them instead of each making its own.  Valid as long as the kernel.
  const rv_core_local::rv_lifting_step* get_step_records() const { return records.data(); }
  // Names the records as they are now, never given to other records (nor
  // to these once the kernel is cleared), wherever they lie: what was
  // planned with records of the same stamp holds for these.
  uint64_t get_records_stamp() const { return records_stamp; }

 private:
  struct response {
    int half_length = 0, first = 0, last = 0;
    std::vector<float> taps;  // 2 * half_length + 1
    const float* centre() const { return taps.data() + half_length; }
  };
  struct gain_cache_entry {
    int levels = -1;
    double gain = 0.0;
  };

  void init_standard(int id, bool rev);
  void derive();
  void make_step_records();
  // out = r upsampled by 2, convolved with the taps of f.
  void upsampled_convolve(const std::vector<double>& r, int rh,
                          const response& f, std::vector<double>& out,
                          int& out_h) const;

  int kernel_id = -1;
  bool reversible = false, symmetric = false, symmetric_extension = false;
  int num_steps = 0, max_support = 0;
  std::vector<rvu_lifting_step_desc> steps;
  std::vector<float> coeffs;  // tap j of step s at j * num_steps + s
  float low_scale = 1.0f, high_scale = 1.0f;
  response responses[4];
  std::vector<double> step_bibo;
  std::vector<rv_core_local::rv_lifting_step> records;
  uint64_t records_stamp = 0;
  std::vector<float> record_taps;  // the records' taps, step after step
  std::vector<int32_t> record_itaps;
  static constexpr int kLevelCap = 4;
  static constexpr int kCacheSlots = 15;
  gain_cache_entry energy_cache[kCacheSlots];
  gain_cache_entry bibo_cache[kCacheSlots];
};

}  // namespace rvu_core

namespace rv_core_local {

// Fills `step` for step s of `kernel` (0 <= s < num steps).  The caller
// supplies storage for the step's taps: `fbuf` and `ibuf`, support length
// entries each.  The support length must not exceed 255.
void rv_init_lifting_step(rv_lifting_step& step,
                          const rvu_core::rvu_kernels& kernel, int s,
                          float* fbuf, int32_t* ibuf);

// Applies a lifting step to samples first .. first + count - 1:
//   synthesis  dst = src - ((offset + sum c_i * in_i) >> downshift)
//   analysis   dst = src + ((offset + sum c_i * in_i) >> downshift)
// `in` holds support_length line pointers.  src and dst may be the same.
void rv_lift_16(const rv_lifting_step& step, const int16_t* const* in,
                const int16_t* src, int16_t* dst, int count, int first,
                bool synthesis);
// 32-bit lines: integers for reversible steps, floats (dst = src -/+
// sum c_i * in_i) for irreversible ones.
void rv_lift_32(const rv_lifting_step& step, const void* const* in,
                const void* src, void* dst, int count, int first,
                bool synthesis);

}  // namespace rv_core_local
