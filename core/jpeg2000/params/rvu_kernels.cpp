// Wavelet kernels: standard kernels, impulse responses, scale factors and
// the energy and BIBO gains of subbands.
#include "core/jpeg2000/params/rvu_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/rv_param_util.h"

namespace rvu_core {

using rv_core_local::rv_param_error;

namespace {

float float_from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

// Lifting-step taps of the standard kernels, as single-precision bits.
constexpr uint32_t kW5x3Bits[2] = {0xBF000000u, 0x3E800000u};
// One entry per step: init_standard uses it for both taps of that step.
constexpr uint32_t kW9x7Bits[4] = {0xBFCB0673u, 0xBD5901AEu, 0x3F620676u,
                                   0x3EE31355u};

// A finite sequence: v[k] is the value at index off + k.
template <typename T>
struct sequence {
  int off = 0;
  std::vector<T> v;
  bool empty() const { return v.empty(); }
  int lo() const { return off; }
  // Gives off - 1 for an empty sequence, so a loop from lo() to hi() does not run.
  int hi() const { return off + int(v.size()) - 1; }
  T at(int i) const {
    return (i < off || i > hi()) ? T(0) : v[size_t(i - off)];
  }
  // Grows the range to cover [a, b], new entries 0.
  void cover(int a, int b) {
    // An empty sequence takes exactly [a, b], ignoring its old offset; b must not be below a - 1.
    if (v.empty()) {
      off = a;
      v.assign(size_t(b - a + 1), T(0));
      return;
    }
    // `off` has to move together with the insertion, because hi() is computed from it in the next
    // test.
    if (a < off) {
      v.insert(v.begin(), size_t(off - a), T(0));
      off = a;
    }
    if (b > hi()) v.resize(size_t(b - off + 1), T(0));
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

rvu_kernels::rvu_kernels(int kernel_id, bool reversible) {
  // The order matters: derive() reads the steps and coefficients, and make_step_records() comes
  // last, once the kernel is complete.
  clear();
  init_standard(kernel_id, reversible);
  derive();
  make_step_records();
}

rvu_kernels::rvu_kernels(int n, const rvu_lifting_step_desc* descs,
                         const float* coefficients, bool sym, bool sym_ext,
                         bool rev) {
  clear();
  if (n < 0) n = 0;
  kernel_id = Ckernels_ATK;
  reversible = rev;
  symmetric = sym;
  symmetric_extension = sym_ext;
  num_steps = n;
  steps.assign(descs, descs + n);
  max_support = 0;
  for (const auto& d : steps)
    if (d.support_length > max_support) max_support = d.support_length;
  coeffs.assign(size_t(n) * size_t(max_support), 0.0f);
  // The input is packed step by step, with support_length values for each. Storage is by tap
  // first: tap j of step s sits at j * n + s, so with two steps, tap 1 of step 0 is at index 2.
  // Shorter steps keep zeros in their unused places.
  const float* cp = coefficients;
  for (int s = 0; s < n; s++)
    for (int j = 0; j < steps[size_t(s)].support_length; j++)
      coeffs[size_t(j) * size_t(n) + size_t(s)] = *cp++;
  step_bibo.assign(size_t(n), 0.0);
  derive();
  make_step_records();
}

namespace {

// The next stamp of a kernel's records (0 names none).
uint64_t next_records_stamp() {
  // One counter serves all kernels, so two objects do not share a stamp. Relaxed order is enough
  // because only the number's uniqueness matters. Adding 1 keeps 0 free.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

void rvu_kernels::make_step_records() {
  records_stamp = next_records_stamp();
  size_t total = 0;
  // Lengths are clamped to 0 to 255 when the tap storage is sized.
  for (const rvu_lifting_step_desc& d : steps)
    total += size_t(d.support_length < 0 ? 0 : (d.support_length > 255 ? 255 : d.support_length));
  records.assign(size_t(num_steps), rv_core_local::rv_lifting_step());
  // Both arrays get their full size before pointers into them are handed to rv_init_lifting_step.
  // The extra entry keeps them from being empty when the kernel has no taps.
  record_taps.assign(total + 1, 0.0f);
  record_itaps.assign(total + 1, 0);
  size_t at = 0;
  for (int s = 0; s < num_steps; s++) {
    rv_core_local::rv_init_lifting_step(records[size_t(s)], *this, s, record_taps.data() + at,
                                        record_itaps.data() + at);
    // Each step's taps begin where those of the step before end.
    at += records[size_t(s)].support_length;
  }
}

void rvu_kernels::clear() {
  kernel_id = -1;
  reversible = symmetric = symmetric_extension = false;
  num_steps = max_support = 0;
  // Swapping with a temporary gives the storage back, which clear() on the vector would not do.
  std::vector<rvu_lifting_step_desc>().swap(steps);
  std::vector<float>().swap(coeffs);
  std::vector<double>().swap(step_bibo);
  std::vector<rv_core_local::rv_lifting_step>().swap(records);
  records_stamp = next_records_stamp();
  std::vector<float>().swap(record_taps);
  std::vector<int32_t>().swap(record_itaps);
  low_scale = high_scale = 1.0f;
  for (auto& r : responses) r = response();
  // Cached gains belong to the old kernel's responses and must go with them.
  for (auto& e : energy_cache) e = gain_cache_entry();
  for (auto& e : bibo_cache) e = gain_cache_entry();
}

void rvu_kernels::init_standard(int id, bool rev) {
  const uint32_t* bits = nullptr;
  if (id == Ckernels_W5X3) {
    num_steps = 2;
    bits = kW5x3Bits;
  } else if (id == Ckernels_W9X7) {
    if (rev) rv_param_error("The W9X7 kernel may not be used for reversible compression!");
    num_steps = 4;
    bits = kW9x7Bits;
  } else {
    rv_param_error(
        "Illegal DWT kernel ID used to construct a `rvu_kernels' object.");
  }
  kernel_id = id;
  reversible = rev;
  symmetric = symmetric_extension = true;
  max_support = 2;
  steps.resize(size_t(num_steps));
  coeffs.assign(size_t(num_steps) * 2, 0.0f);
  for (int s = 0; s < num_steps; s++) {
    rvu_lifting_step_desc& d = steps[size_t(s)];
    d.support_length = 2;
    // Gives 0 for even steps and -1 for odd ones, the positions that centre two taps on the sample
    // being changed.
    d.support_min = (s & 1) ? -(2 >> 1) : -((2 - 1) >> 1);
    if (rev) {  // 5/3 only
      // Step 0 gets downshift 1 and offset 1, step 1 gets 2 and 2. In both cases the offset is
      // half of 2^downshift, which makes the shift round to nearest.
      d.downshift = s + 1;
      d.rounding_offset = s + 1;
    }
    const float c = float_from_bits(bits[s]);
    // Tap 0 fills the first row of num_steps values and tap 1 the second, both with the same
    // coefficient.
    coeffs[size_t(s)] = c;
    coeffs[size_t(num_steps) + size_t(s)] = c;
  }
  step_bibo.assign(size_t(num_steps), 0.0);
}

// ---------------------------------------------------------------------------
// Impulse responses and scale factors

void rvu_kernels::derive() {
  // Puts a unit impulse into subband b and undoes the lifting steps, last first and with
  // subtraction, to get that band's synthesis response. seq[0] holds the even samples and seq[1]
  // the odd ones. With taps -0.5, -0.5 at step 0 and 0.25, 0.25 at step 1, b = 0 skips step 1, as
  // its source is empty, and step 0 yields 0.5, 1, 0.5.
  for (int b = 0; b < 2; b++) {
    sequence<float> seq[2];
    seq[b].off = 0;
    seq[b].v.assign(1, 1.0f);
    for (int s = num_steps - 1; s >= 0; s--) {
      const rvu_lifting_step_desc& d = steps[size_t(s)];
      const int L = d.support_length, N = d.support_min;
      sequence<float>& src = seq[s & 1];
      sequence<float>& tgt = seq[1 - (s & 1)];
      if (L <= 0 || src.empty()) continue;
      // The range of target samples that any source sample can reach. A source holding only index
      // 0, with N = 0 and L = 2, reaches targets -1 and 0.
      const int a = src.lo() - N - (L - 1), z = src.hi() - N;
      tgt.cover(tgt.empty() ? a : (a < tgt.lo() ? a : tgt.lo()),
                tgt.empty() ? z : (z > tgt.hi() ? z : tgt.hi()));
      for (int i = a; i <= z; i++) {
        float sum = 0.0f;
        for (int j = 0; j < L; j++) sum += get_coefficient(s, j) * src.at(i + N + j);
        tgt.v[size_t(i - tgt.off)] -= sum;
      }
    }
    // Interleave: sample i of parity p goes to 2i + p - b.
    int first = 0, last = 0;
    bool any = false;
    for (int p = 0; p < 2; p++)
      for (int i = seq[p].lo(); !seq[p].empty() && i <= seq[p].hi(); i++) {
        // Zeros are skipped so that `first` and `last` mark the outermost nonzero taps.
        if (seq[p].at(i) == 0.0f) continue;
        const int pos = 2 * i + p - b;
        if (!any || pos < first) first = pos;
        if (!any || pos > last) last = pos;
        any = true;
      }
    response& syn = responses[2 + b];
    // The synthesis response of one band also gives the analysis response of the other, with the
    // sign changed at odd positions. Slots 0 and 1 are low and high analysis, 2 and 3 low and high
    // synthesis.
    response& ana = responses[1 - b];
    // The larger reach of the two sides, so the array is centred on position 0 even when the
    // response is lopsided; the shorter side is padded with zeros.
    const int h = last > -first ? last : -first;
    for (response* r : {&syn, &ana}) {
      r->half_length = h;
      r->first = first;
      r->last = last;
      r->taps.assign(size_t(2 * h + 1), 0.0f);
    }
    for (int p = 0; p < 2; p++)
      for (int i = seq[p].lo(); !seq[p].empty() && i <= seq[p].hi(); i++) {
        const int pos = 2 * i + p - b;
        // Positions beyond h hold only zeros, and storing them would index outside `taps`.
        if (pos < -h || pos > h) continue;
        const float v = seq[p].at(i);
        syn.taps[size_t(pos + h)] = v;
        ana.taps[size_t(pos + h)] = (pos & 1) ? -v : v;
      }
  }
  low_scale = high_scale = 1.0f;
  // Reversible kernels keep both scales at 1 and their responses as they are.
  if (reversible) return;
  // `gl` is the low-pass analysis gain for a constant signal and `gh` the high-pass gain for one
  // that alternates in sign. Both are brought to 1.
  double gl = 0.0, gh = 0.0;
  {
    const response& r = responses[0];
    for (int k = -r.half_length; k <= r.half_length; k++) gl += r.centre()[k];
  }
  {
    const response& r = responses[1];
    for (int k = -r.half_length; k <= r.half_length; k++)
      gh += (k & 1) ? -r.centre()[k] : r.centre()[k];
  }
  // The synthesis taps get the inverse factor, so analysis followed by synthesis keeps its overall
  // gain. A zero sum leaves the scale at 1, since it cannot be inverted.
  if (gl != 0.0) {
    low_scale = float(1.0 / gl);
    for (float& t : responses[0].taps) t *= low_scale;
    for (float& t : responses[2].taps) t *= float(gl);
  }
  if (gh != 0.0) {
    high_scale = float(1.0 / gh);
    for (float& t : responses[1].taps) t *= high_scale;
    for (float& t : responses[3].taps) t *= float(gh);
  }
}

const float* rvu_kernels::get_impulse_response(int type, int& half_length,
                                               int* first_nonzero,
                                               int* last_nonzero) const {
  // On a bad type or an empty response the optional outputs are left untouched.
  if (type < 0 || type > 3 || responses[type].taps.empty()) {
    half_length = 0;
    return nullptr;
  }
  const response& r = responses[type];
  half_length = r.half_length;
  if (first_nonzero != nullptr) *first_nonzero = r.first;
  if (last_nonzero != nullptr) *last_nonzero = r.last;
  // Points at the middle tap, so valid indices run from -half_length to half_length. The storage
  // belongs to this object.
  return r.centre();
}

// ---------------------------------------------------------------------------
// Gains

void rvu_kernels::upsampled_convolve(const std::vector<double>& r, int rh,
                                     const response& f,
                                     std::vector<double>& out,
                                     int& out_h) const {
  const int a = f.half_length;
  // Sample i of `r` lands at 2i, so half lengths 1 for `r` and 2 for `f` give 4, that is 9
  // entries. `out` must not be the same vector as `r`, because it is zeroed before `r` is read.
  out_h = a + 2 * rh;
  out.assign(size_t(2 * out_h + 1), 0.0);
  const float* fc = f.centre();
  for (int i = -rh; i <= rh; i++) {
    const double ri = r[size_t(i + rh)];
    if (ri == 0.0) continue;
    double* o = out.data() + out_h + 2 * i;
    for (int k = -a; k <= a; k++) o[k] += ri * double(fc[k]);
  }
}

namespace {

// Cache slot of a branch pattern, -1 when it is not cached.
int cache_slot(int num_branches, const int* flags) {
  if (num_branches < 0 || num_branches > 3) return -1;
  // Patterns of n branches start at 2^n - 1 and the flags add a binary number: none uses slot 0,
  // one uses 1 and 2, two use 3 to 6, three use 7 to 14. Flags {1, 0} give 3 + 1 = 4.
  int slot = (1 << num_branches) - 1;
  for (int k = 0; k < num_branches; k++)
    if (flags[k]) slot += 1 << k;
  return slot;
}

int capped_levels(int n) { return n < 0 ? 0 : (n > 4 ? 4 : n); }

}  // namespace

double rvu_kernels::get_energy_gain(int num_levels, int num_branches,
                                    const int* flags) {
  if (num_branches < 0) num_branches = 0;
  const int slot = cache_slot(num_branches, flags);
  const int c = capped_levels(num_levels);
  // Each level beyond kLevelCap doubles the gain instead of being computed. The cache holds the
  // value without this factor.
  const double d = num_levels > kLevelCap ? std::ldexp(1.0, num_levels - kLevelCap) : 1.0;
  if (slot >= 0 && energy_cache[slot].levels == c)
    return energy_cache[slot].gain * d;
  std::vector<double> r(1, 1.0), t;
  int h = 0;
  // Works from the deepest filter outwards: the last branch first, back to flags[0], then the
  // low-pass levels. `h` may be passed as both input and output because the input half length is
  // taken by value.
  for (int k = num_branches - 1; k >= 0; k--) {
    upsampled_convolve(r, h, responses[flags[k] ? 3 : 2], t, h);
    r.swap(t);
  }
  for (int k = 0; k < c; k++) {
    upsampled_convolve(r, h, responses[2], t, h);
    r.swap(t);
  }
  // The energy gain is the sum of squared taps of the combined response. For a reversible kernel
  // with low synthesis taps 0.5, 1, 0.5, one level without branches gives 0.25 + 1 + 0.25 = 1.5.
  double gain = 0.0;
  for (double v : r) gain += v * v;
  // An entry is replaced only by one with more levels, while a hit needs the exact level count.
  // Requests for fewer levels are therefore computed again.
  if (slot >= 0 && energy_cache[slot].levels < c) {
    energy_cache[slot].levels = c;
    energy_cache[slot].gain = gain;
  }
  return gain * d;
}

const double* rvu_kernels::get_bibo_gains(int num_levels, int num_branches,
                                          const int* flags, double& low_gain,
                                          double& high_gain) {
  if (num_branches < 0) num_branches = 0;
  const int c = capped_levels(num_levels);
  // One analysis stage runs beyond the given levels and branches, and the returned gains describe
  // that last stage.
  const int stages = c + num_branches + 1;
  sequence<double> in;
  in.v.assign(1, 1.0);
  sequence<double> low, high;
  low_gain = high_gain = 1.0;
  int dilation = 1;
  for (int i = 0; i < stages; i++, dilation *= 2) {
    if (i > 0) {
      // The first c stages after stage 0 continue from the low band; later ones follow the flags,
      // with flags[0] used at stage c + 1.
      const bool hi = i > c && flags[i - c - 1] != 0;
      in = hi ? high : low;
    }
    sequence<double> part[2];  // responses of even and odd sample 0
    // Each part is a response expressed in input samples. At this stage neighbouring samples lie
    // `dilation` apart, and samples of equal parity twice that.
    part[0] = in;
    part[1] = in;
    part[1].off += dilation;
    for (int s = 0; s < num_steps; s++) {
      const rvu_lifting_step_desc& d = steps[size_t(s)];
      const sequence<double>& src = part[s & 1];
      sequence<double>& tgt = part[1 - (s & 1)];
      for (int j = 0; j < d.support_length; j++) {
        const double cj = get_coefficient(s, j);
        if (cj == 0.0 || src.empty()) continue;
        const int shift = 2 * dilation * (d.support_min + j);
        tgt.cover(tgt.empty() ? src.lo() + shift
                              : std::min(tgt.lo(), src.lo() + shift),
                  tgt.empty() ? src.hi() + shift
                              : std::max(tgt.hi(), src.hi() + shift));
        for (size_t k = 0; k < src.v.size(); k++)
          tgt.v[size_t(src.off + int(k) + shift - tgt.off)] += cj * src.v[k];
      }
      // The sum of magnitudes bounds the step's output for inputs within -1 to 1. With unit input
      // and taps -0.5, -0.5 the odd sample becomes -0.5, 1, -0.5, a bound of 2. Each stage
      // overwrites these entries, so the last stage's values remain.
      double sum = 0.0;
      for (double v : tgt.v) sum += std::fabs(v);
      step_bibo[size_t(s)] = sum;
    }
    low = part[0];
    high = part[1];
    low_gain = high_gain = 0.0;
    // Scales the taps in place while summing, so the next stage starts from the scaled band. The
    // step gains above are taken before scaling.
    for (double& v : low.v) low_gain += std::fabs(v *= double(low_scale));
    for (double& v : high.v) high_gain += std::fabs(v *= double(high_scale));
  }
  // The array belongs to this object and the next call overwrites it.
  return step_bibo.data();
}

double rvu_kernels::get_bibo_gain(int num_levels, int num_branches,
                                  const int* flags) {
  if (num_branches < 0) num_branches = 0;
  const int slot = cache_slot(num_branches, flags);
  const int c = capped_levels(num_levels);
  // With no decomposition at all the samples are the input itself.
  if (num_branches == 0 && num_levels < 1) return 1.0;
  if (slot >= 0 && bibo_cache[slot].levels == c) return bibo_cache[slot].gain;
  double lo, hi, gain;
  if (num_branches == 0) {
    // The call runs one stage more than the levels it is given, hence c - 1. c is at least 1 here
    // because of the early return.
    get_bibo_gains(c - 1, 0, flags, lo, hi);
    gain = lo;
  } else {
    get_bibo_gains(c, num_branches - 1, flags, lo, hi);
    const bool last = flags[num_branches - 1] != 0;
    gain = last ? hi : lo;
    if (slot >= 0) {
      // The last stage yields both bands, so the pattern that differs only in its last flag is
      // cached too. Flags {1, 0} have slot 4 and sibling 4 + 2 = 6.
      const int sibling = slot + (last ? -1 : 1) * (1 << (num_branches - 1));
      bibo_cache[sibling].levels = c;
      bibo_cache[sibling].gain = last ? lo : hi;
    }
  }
  if (slot >= 0) {
    bibo_cache[slot].levels = c;
    bibo_cache[slot].gain = gain;
  }
  return gain;
}

}  // namespace rvu_core
