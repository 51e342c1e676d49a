// The transform blocks of the multi-component transform network: the null
// block (routing with offsets, which the network itself copies), the
// irreversible matrix, the reversible decorrelation (an integer lifting
// network), the dependency transform (triangular prediction, reversible or
// not) and the wavelet transform across components.  Each makes one row of
// all its outputs from one row of all its inputs; each also carries the
// analysis direction, which recomputes the inputs from the outputs.
//
// 32-bit irreversible blocks compute in sample units (the value times
// 2^B); 16-bit ones scale their coefficients by the lines' bit depths and
// compute in fixed point with 16-bit coefficient tables, made on first
// use.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rv_mct_network.h"
#include "core/jpeg2000/decode/rv_synthesis.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_kernels.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

const char* const kDwtDepthError =
    "Inconsistent bit-depths encountered amongst output image components produced by a "
    "DWT transform block embedded inside the multi-component transform network.  All "
    "output (i.e., synthesized) components produced by a single DWT block must be "
    "declared with the same bit-depth.  Anything else makes no sense, so Ruvello does "
    "not bother trying to accommodate this case.";

const char* const kUnderdetermined =
    "Encountered underdetermined system while trying to invert a multi-component transform "
    "block so as to convert MCT output components into codestream components during "
    "compression.";
const char* const kNearSingular =
    "Near singular irreversible decorrelation transform block encountered in "
    "multi-component transform description.  This can prevent the compression process from "
    "proceeding if there are no other paths back from the MCT output components to the "
    "codestream components.";
// The refusal of an irreversible block over reversible code-stream
// samples; `kind` is "decorrelation", "dependency" or "DWT".
std::string irreversible_over_reversible(const char* kind) {
  return std::string("Encountered an irreversible ") + kind +
         " transform block which operates on reversible codestream sample data.  While we "
         "allow such transforms to be processed during decompression, it is unreasonable to "
         "generate reversibly compressed component samples using an irreversible inverse "
         "multi-component transform during compression.  Ruvello will not invert this "
         "transform during compression.  This can prevent the compression process from "
         "proceeding if there are no other paths back from the MCT output components to the "
         "codestream components.";
}
// These strings stand at namespace scope because prepare_inverse hands out c_str() pointers into
// them, and matrix_block keeps such a pointer between calls. A string built inside the function
// would leave the pointer dangling.
const std::string kMatrixOverReversible = irreversible_over_reversible("decorrelation");
const std::string kDependencyOverReversible = irreversible_over_reversible("dependency");
const std::string kDwtOverReversible = irreversible_over_reversible("DWT");
const char* const kRxformOutputsMissing =
    "Reversible decorrelation transform block cannot be inverted unless all of its outputs "
    "can be computed by downstream transform blocks, or by the application supplying them.";
const char* const kDependencyPrefixMissing =
    "Dependency transform block cannot be inverted or partially inverted unless a "
    "contiguous prefix of the output components can be computed by downstream transform "
    "blocks, or by the application supplying them.";
const char* const kDwtOutputsMissing =
    "DWT transform block cannot be inverted unless all output components can be computed by "
    "downstream transform blocks in the multi-component transform network, or by the "
    "application supplying them.";

}  // namespace

// Returns the shift k shared by the whole table: the first of 1 .. 16 at which the largest
// magnitude times 2^k passes 16383, or 16 if none does. A largest coefficient of 3 reaches 12288
// at k = 12 and 24576 at k = 13, so k is 13; one of 0.1 stops at 16 and is stored as 6554. An
// empty or all-zero table also gives 16.
int rv_fixed16_coefficients(const double* c, int n, int16_t* q) {
  double m = 0.00001;
  for (int i = 0; i < n; i++)
    if (std::fabs(c[i]) > m) m = std::fabs(c[i]);
  int k = 0;
  double factor = 1.0;
  while (k < 16) {
    k++;
    factor *= 2.0;
    if (!(m * factor <= 16383.0)) break;
  }
  // Large values saturate instead of wrapping: 20000 already stops the search at k = 1, where it
  // would become 40000, and is stored as 32767.
  for (int i = 0; i < n; i++) {
    const double v = std::floor(factor * c[i] + 0.5);
    // A coefficient that is not a number (a damaged segment) counts as 0.
    q[i] = v != v ? int16_t(0) : int16_t(v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v));
  }
  return k;
}

namespace {

class null_block : public rv_multi_block {
 public:
  null_block() { is_null = true; }
  const char* kind() const override { return "null"; }
};

class matrix_block : public rv_multi_block {
 public:
  const char* kind() const override { return "matrix"; }
  std::vector<float> coeffs;  // outputs x inputs, row by row
  void setup(rvu_tile& tile, int s, int b) override {
    coeffs.assign(inputs.size() * outputs.size(), 0.0f);
    tile.get_mct_matrix_info(s, b, coeffs.data());
    const size_t N = inputs.size();
    for (size_t k = 0; k < outputs.size(); k++) {
      outputs[k]->must_irrev = true;
      outputs[k]->float_offset = desc_float_offsets[k];
    }
    // A constant input adds the same amount to every sample of an output, so it is folded into the
    // offset and dropped: a value of 0.5 under a coefficient of 2 adds 1.0. The loop above must
    // have set the offsets first, and clearing the pointer makes run16 leave the input's
    // coefficients out of its table.
    for (size_t i = 0; i < N; i++) {
      rv_mct_line* in = inputs[i];
      if (in != nullptr && in->constant) {
        for (size_t k = 0; k < outputs.size(); k++)
          outputs[k]->float_offset += coeffs[k * N + i] * in->float_offset;
        inputs[i] = nullptr;
      }
    }
  }
  bool uses_depths() const override { return true; }

  // The least-squares inverse over the outputs that have readers:
  // (A^T A)^-1 A^T through a Cholesky factorisation, in double precision.
  const char* prepare_inverse() override {
    // The verdict is worked out once and then repeated. The state goes to -1 before any test, so
    // that each early return below leaves a refusal behind, and it becomes 1 only after the whole
    // inverse has been stored.
    if (inverse_state != 0) return inverse_state > 0 ? nullptr : inverse_refusal;
    inverse_state = -1;
    const size_t N = inputs.size(), M = outputs.size();
    // The unknowns are the inputs that can be written and the equations are the outputs with
    // readers. Fewer equations than unknowns cannot fix the inputs, so that case is refused before
    // any arithmetic.
    std::vector<size_t> present, avail;
    for (size_t i = 0; i < N; i++)
      if (writable_input(i) != nullptr) present.push_back(i);
    for (size_t k = 0; k < M; k++)
      if (outputs[k]->consumers > 0) avail.push_back(k);
    if (avail.size() < present.size()) return inverse_refusal = kUnderdetermined;
    if (any_reversible_input()) return inverse_refusal = kMatrixOverReversible.c_str();
    const size_t n = present.size();
    // G is A^T A over the rows in avail and the columns in present. Its largest diagonal entry
    // sets the scale for the pivot test, so that multiplying the whole matrix by a constant does
    // not change the verdict.
    std::vector<double> G(n * n, 0.0), L(n * n, 0.0);
    double largest = 0.0;
    for (size_t a = 0; a < n; a++)
      for (size_t b = 0; b < n; b++) {
        double g = 0.0;
        for (size_t k : avail)
          g += double(coeffs[k * N + present[a]]) * double(coeffs[k * N + present[b]]);
        G[a * n + b] = g;
        if (a == b) largest = std::max(largest, g);
      }
    for (size_t j = 0; j < n; j++) {
      double p = G[j * n + j];
      for (size_t k = 0; k < j; k++) p -= L[j * n + k] * L[j * n + k];
      // The negated comparison also refuses a pivot that is not a number. The second test is
      // needed when all coefficients are zero, for then largest is 0 and a pivot of 0 would pass
      // the first.
      if (!(p >= 1e-13 * largest) || p <= 0.0) return inverse_refusal = kNearSingular;
      L[j * n + j] = std::sqrt(p);
      for (size_t i = j + 1; i < n; i++) {
        double v = G[i * n + j];
        for (size_t k = 0; k < j; k++) v -= L[i * n + k] * L[j * n + k];
        L[i * n + j] = v / L[j * n + j];
      }
    }
    // Column k of the inverse solves L L^T z = (column k of A^T).
    inverse.assign(N * M, 0.0f);
    std::vector<double> z(n);
    // Forward substitution through L, then backward through its transpose. For one input feeding
    // two outputs with coefficient 1, G is 2 and L is sqrt(2); z becomes 1/sqrt(2) and then 0.5,
    // so the input is recovered as the mean of the two outputs. Rows of unwritable inputs and
    // columns of outputs without readers stay zero.
    for (size_t k : avail) {
      for (size_t i = 0; i < n; i++) {
        double v = double(coeffs[k * N + present[i]]);
        for (size_t j = 0; j < i; j++) v -= L[i * n + j] * z[j];
        z[i] = v / L[i * n + i];
      }
      for (size_t i = n; i-- > 0;) {
        double v = z[i];
        for (size_t j = i + 1; j < n; j++) v -= L[j * n + i] * z[j];
        z[i] = v / L[i * n + i];
      }
      for (size_t i = 0; i < n; i++) inverse[present[i] * M + k] = float(z[i]);
    }
    inverse_state = 1;
    return nullptr;
  }
  // Needs a prepare_inverse that returned null, since that is what sizes `inverse`. Skipping zero
  // entries also means that an output without readers is not read, because its whole column is
  // zero.
  void run_analysis(int w) override {
    const size_t N = inputs.size(), M = outputs.size();
    for (size_t i = 0; i < N; i++) {
      if (writable_input(i) == nullptr) continue;
      for (int x = 0; x < w; x++) {
        double v = 0.0;
        for (size_t k = 0; k < M; k++)
          if (inverse[i * M + k] != 0.0f) v += double(inverse[i * M + k]) * out_value(k, x);
        put_input(i, x, v);
      }
    }
  }
  // Only run16 uses acc, and it fills the first w entries without resizing, so the width given
  // here must be at least the width of the rows run later.
  void prepare(int w) override {
    if (shorts()) acc.assign(size_t(w > 0 ? w : 0), 0);
  }
  // An input without a row counts as zero. This loop does not add float_offset itself, whereas
  // run16 works it into the starting value of its sums.
  void run_synthesis(const std::vector<rv_row_view>& in, int w) override {
    const size_t N = inputs.size();
    if (shorts()) {
      run16(in, w);
      return;
    }
    for (size_t k = 0; k < outputs.size(); k++)
      for (int x = 0; x < w; x++) {
        double v = 0.0;
        for (size_t i = 0; i < N; i++)
          if (in[i].row != nullptr && coeffs[k * N + i] != 0.0f)
            v += double(coeffs[k * N + i]) * in[i].at(x);
        put(int(k), x, v);
      }
  }

 private:
  std::vector<int16_t> q16;  // outputs x inputs
  int k16 = -1;
  std::vector<int64_t> acc;
  std::vector<float> inverse;  // inputs x outputs
  int inverse_state = 0;       // 1 prepared, -1 refused
  const char* inverse_refusal = nullptr;

  // 16-bit lines: coefficients scaled to the lines' nominal units
  // (x 2^(B_in - B_out)) in a 16-bit table with shift k; integer inputs of
  // depth B enter as sample x 2^(13 - B).
  void run16(const std::vector<rv_row_view>& in, int w) {
    const size_t N = inputs.size(), M = outputs.size();
    // The table is made with the first row and kept, so the bit depths of the lines must be final
    // by then. A coefficient of 0.5 from a 10-bit input to an 8-bit output is entered as 0.5 x 2^2
    // = 2.
    if (k16 < 0) {
      std::vector<double> c(M * N, 0.0);
      for (size_t k = 0; k < M; k++)
        for (size_t i = 0; i < N; i++)
          if (inputs[i] != nullptr)
            c[k * N + i] = double(coeffs[k * N + i]) *
                           pow2(inputs[i]->bit_depth - outputs[k]->bit_depth);
      q16.assign(M * N, 0);
      k16 = rv_fixed16_coefficients(c.data(), int(M * N), q16.data());
    }
    const int k = k16;
    for (size_t o = 0; o < M; o++) {
      rv_mct_line* l = outputs[o];
      // The sum starts with the offset brought up to the table's scale, plus half a unit so that
      // the final shift by k rounds to nearest. The offset is multiplied and not shifted because
      // it may be negative.
      const int64_t base = int64_t(fixed16_offset(double(l->float_offset))) * (int64_t(1) << k) +
                           ((int64_t(1) << k) >> 1);
      std::fill(acc.begin(), acc.begin() + w, base);
      for (size_t i = 0; i < N; i++) {
        const int16_t* s = static_cast<const int16_t*>(in[i].row);
        const int64_t q = q16[o * N + i];
        if (s == nullptr || q == 0) continue;
        const rv_mct_line* il = inputs[i];
        const int B = il->bit_depth;
        if (!il->reversible) {
          for (int x = 0; x < w; x++) acc[size_t(x)] += q * s[x];
        } else if (B <= 13) {
          const int u = 13 - B;
          for (int x = 0; x < w; x++) acc[size_t(x)] += q * (int64_t(s[x]) * (int64_t(1) << u));
        } else {
          // Beyond 13 bits the scale factor is below one, so the coefficient is reduced, with
          // rounding, and the samples are left alone. For B = 16 and q = 16384, d is 3 and qs is
          // 2048. The cap of 40 keeps the shift within 64 bits, and by then qs is already 0.
          const int d = B - 13 > 40 ? 40 : B - 13;
          const int64_t qs = (q + (int64_t(1) << (d - 1))) >> d;
          for (int x = 0; x < w; x++) acc[size_t(x)] += qs * s[x];
        }
      }
      int16_t* out = reinterpret_cast<int16_t*>(l->line.buf);
      for (int x = 0; x < w; x++) out[x] = narrow16(acc[size_t(x)] >> k);
    }
  }
};

// The N components are changed in place by N + 1 steps. Step s updates row t = N - (s % N) - 1
// from all the other rows, so for N = 3 the targets are 2, 1, 0 and then 2 again. Column s of
// coeffs holds the step's weights, and the entry in the target's own row is its divisor.
class rxform_block : public rv_multi_block {
 public:
  const char* kind() const override { return "rxform"; }
  std::vector<int> coeffs;  // N rows of N + 1
  std::vector<int> positions;  // of the outputs in use
  int N = 0;
  void setup(rvu_tile& tile, int s, int b) override {
    N = int(inputs.size());
    coeffs.assign(size_t(N) * size_t(N + 1), 0);
    positions.assign(outputs.size(), 0);
    tile.get_mct_rxform_info(s, b, coeffs.data(), positions.data());
    // A single entry beyond 16-bit range asks for 32-bit lines on both sides of the block. The
    // flag is only ever raised here, so a line that is already 32 bits wide stays so.
    bool wide = false;
    for (int c : coeffs) wide = wide || c > 32767 || c < -32767;
    for (rv_mct_line* l : inputs)
      if (l != nullptr) {
        l->reversible = true;
        l->is32 = l->is32 || wide;
      }
    for (rv_mct_line* l : outputs) l->is32 = l->is32 || wide;
    for (size_t k = 0; k < outputs.size(); k++) {
      outputs[k]->reversible = true;
      outputs[k]->int_offset = desc_int_offsets[k];
    }
  }
  void prepare(int) override {
    v.assign(size_t(N), 0);
    e.assign(size_t(N) + 1, 0);
    d.assign(size_t(N) + 1, 0);
    neg.assign(size_t(N) + 1, 0);
  }
  // Divisors of the N + 1 steps: d = 2^e, negative ones (made positive)
  // flagged, except at the last step.
  void divisors() {
    for (int s = 0; s <= N; s++) {
      const int t = N - (s % N) - 1;
      int dv = coeffs[size_t(t) * size_t(N + 1) + size_t(s)];
      // A divisor of -4 gives neg = 1, d = 4 and e = 2. At the last step a negative divisor is
      // used by its magnitude alone, without the flag.
      neg[size_t(s)] = dv < 0 && s != N ? 1 : 0;
      if (dv < 0) dv = -dv;
      e[size_t(s)] = power_of_two(dv);
      d[size_t(s)] = dv;
      // The inner braces end the life of err, so its destructor has run before rv_error_ended is
      // called.
      if (e[size_t(s)] < 0) {
        {
          rvu_error err(RVU_CORE_ERROR);
          err << "Multi-component reversible decorrelation transforms must have exact "
                 "positive powers of 2 for the divisors which are used to scale and round "
                 "the update terms.  The offending divisor is "
              << coeffs[size_t(t) * size_t(N + 1) + size_t(s)] << ".";
        }
        rv_error_ended();
      }
    }
  }
  void run_synthesis(const std::vector<rv_row_view>& in, int w) override {
    divisors();
    for (int x = 0; x < w; x++) {
      // A component without an input row enters as zero, which also clears what the previous
      // sample left in v.
      for (int i = 0; i < N; i++)
        v[size_t(i)] = in[size_t(i)].row ? in[size_t(i)].rev_at(x) : 0;
      // The sum starts at half the divisor to round to nearest. With divisor 4, weights 1 and 2 on
      // values 3 and 5, and a target of 10, acc is 2 + 3 + 10 = 15, q is 3 and the target becomes
      // 7. With a negative divisor it would become 3 - 10 = -7.
      for (int s = 0; s <= N; s++) {
        const int t = N - (s % N) - 1;
        int64_t acc = d[size_t(s)] >> 1;
        for (int j = 0; j < N; j++)
          if (j != t) acc += int64_t(coeffs[size_t(j) * size_t(N + 1) + size_t(s)]) * v[size_t(j)];
        const int64_t q = acc >> e[size_t(s)];
        v[size_t(t)] = neg[size_t(s)] ? q - v[size_t(t)] : v[size_t(t)] - q;
        v[size_t(t)] = clamp32(v[size_t(t)]);
      }
      for (size_t k = 0; k < outputs.size(); k++)
        if (positions[k] >= 0 && positions[k] < N) put(int(k), x, double(v[size_t(positions[k])]));
    }
  }
  // Every step draws on all the other components, so no part of the block can be undone alone. All
  // outputs need readers, and together their positions must cover all N components; the second
  // test also means that run_analysis finds no stale entry in v.
  const char* prepare_inverse() override {
    std::vector<bool> have(size_t(N), false);
    for (size_t k = 0; k < outputs.size(); k++) {
      if (outputs[k]->consumers <= 0) return kRxformOutputsMissing;
      if (positions[k] >= 0 && positions[k] < N) have[size_t(positions[k])] = true;
    }
    for (bool h : have)
      if (!h) return kRxformOutputsMissing;
    return nullptr;
  }
  // The steps in reverse order, each adding back what the synthesis took
  // away (or, for a negative divisor, the same reflection).
  void run_analysis(int w) override {
    divisors();
    for (int x = 0; x < w; x++) {
      for (size_t k = 0; k < outputs.size(); k++)
        if (positions[k] >= 0 && positions[k] < N)
          v[size_t(positions[k])] = int64_t(out_value(k, x));
      // When step s is undone, the rows other than t hold what they held when synthesis ran it, so
      // the same q comes out: in the example above 7 + 3 gives back 10. A flagged step uses q - v
      // in both directions because that is its own inverse. The match is exact as long as clamp32
      // has not altered a value.
      for (int s = N; s >= 0; s--) {
        const int t = N - (s % N) - 1;
        int64_t acc = d[size_t(s)] >> 1;
        for (int j = 0; j < N; j++)
          if (j != t) acc += int64_t(coeffs[size_t(j) * size_t(N + 1) + size_t(s)]) * v[size_t(j)];
        const int64_t q = acc >> e[size_t(s)];
        v[size_t(t)] = clamp32(neg[size_t(s)] ? q - v[size_t(t)] : v[size_t(t)] + q);
      }
      for (int i = 0; i < N; i++) put_input(size_t(i), x, double(v[size_t(i)]));
    }
  }

 private:
  std::vector<int64_t> v;
  std::vector<int> e, d;
  std::vector<uint8_t> neg;
};

// Component c is its input plus an offset plus a prediction from the finished components 0 .. c -
// 1. Since the prediction uses finished values, their offsets take part in it. Reversible blocks
// use the integers in M and ioffs, irreversible ones the floats in a and foffs.
class dependency_block : public rv_multi_block {
 public:
  const char* kind() const override { return "dependency"; }
  bool reversible = false;
  int N = 0;
  std::vector<int> M;  // N x N, divisors on the diagonal
  std::vector<int> ioffs;
  std::vector<float> a;  // N x N strictly lower
  std::vector<float> foffs;
  std::vector<int> positions;  // of the outputs in use
  void setup(rvu_tile& tile, int s, int b) override {
    N = int(inputs.size());
    const size_t n = size_t(N);
    // The extra element keeps both packed lists non-empty when there are no components, and the
    // test on n keeps the unsigned n - 1 from wrapping.
    std::vector<float> fc(n * (n > 0 ? n - 1 : 0) / 2 + 1, 0.0f);
    std::vector<int> ic(n * (n + 1) / 2 + 1, 0);
    foffs.assign(n, 0.0f);
    ioffs.assign(n, 0);
    positions.assign(outputs.size(), 0);
    tile.get_dependency_info(s, b, reversible, fc.data(), foffs.data(), ic.data(), ioffs.data(),
                             positions.data());
    M.assign(n * n, 0);
    a.assign(n * n, 0.0f);
    size_t ri = 0, fi = 0;
    // Component 0 has no prediction and so no entry in the packed lists. Row c supplies c
    // coefficients, followed in the reversible case by its divisor: for N = 3 the integer list
    // reads M[1][0], M[1][1], M[2][0], M[2][1], M[2][2].
    if (N > 0) M[0] = 1;
    for (int c = 1; c < N; c++) {
      for (int j = 0; j < c; j++) {
        if (reversible)
          M[size_t(c) * n + size_t(j)] = ic[ri++];
        else
          a[size_t(c) * n + size_t(j)] = fc[fi++];
      }
      if (reversible) M[size_t(c) * n + size_t(c)] = ic[ri++];
    }
    // The outputs are marked for whichever arithmetic the block uses, but the inputs are marked
    // only by a reversible block. An irreversible one can take integer inputs, as run16 shows with
    // its test of il->reversible.
    for (rv_mct_line* l : outputs) (reversible ? l->reversible : l->must_irrev) = true;
    if (reversible)
      for (rv_mct_line* l : inputs)
        if (l != nullptr) l->reversible = true;
    bool wide = false;
    if (reversible)
      for (int v : M) wide = wide || v > 32767 || v < -32767;
    for (rv_mct_line* l : inputs)
      if (l != nullptr) l->is32 = l->is32 || wide;
    for (rv_mct_line* l : outputs) l->is32 = l->is32 || wide;
    // Checking the divisors here lets the row routines use power_of_two(dv) as a shift count
    // without testing it again. Row 0 is left out because it has no prediction.
    if (reversible)
      for (int c = 1; c < N; c++) {
        const int dv = M[size_t(c) * n + size_t(c)];
        if (power_of_two(dv) < 0) {
          {
            rvu_error err(RVU_CORE_ERROR);
            err << "Multi-component reversible dependency transforms must have exact "
                   "positive powers of 2 on the diagonal of their triangular coefficient "
                   "matrix; these are the divisors used to scale and round the prediction "
                   "terms.  The offending divisor is "
                << dv << ".";
          }
          rv_error_ended();
        }
      }
  }
  bool uses_depths() const override { return !reversible; }
  // To undo component c, all earlier outputs are needed to rebuild its prediction. Readers on
  // components 0 and 1 alone are enough to recover inputs 0 and 1, but readers on 0, 1 and 3 are
  // refused because 2 is missing.
  const char* prepare_inverse() override {
    std::vector<int> have(size_t(N), 0);
    for (size_t k = 0; k < outputs.size(); k++)
      if (positions[k] >= 0 && positions[k] < N && outputs[k]->consumers > 0)
        have[size_t(positions[k])] = 1;
    for (int c = 1; c < N; c++)
      if (have[size_t(c)] && !have[size_t(c) - 1]) return kDependencyPrefixMissing;
    if (!reversible && any_reversible_input()) return kDependencyOverReversible.c_str();
    return nullptr;
  }
  // The prediction taken away instead of added, last component first,
  // over the prefix of components whose outputs have readers.
  void run_analysis(int w) override {
    const size_t n = size_t(N);
    // m is the length of the prefix that can be undone: with readers on components 0 and 1 out of
    // 4 it becomes 2, and inputs 2 and 3 are not written. If two outputs name the same component,
    // the later one supplies its value.
    int m = 0;
    std::vector<int>& at = out_of;
    at.assign(n, -1);
    for (size_t k = 0; k < outputs.size(); k++)
      if (positions[k] >= 0 && positions[k] < N && outputs[k]->consumers > 0)
        at[size_t(positions[k])] = int(k);
    while (m < N && at[size_t(m)] >= 0) m++;
    for (int x = 0; x < w; x++) {
      for (int c = 0; c < m; c++) vf[size_t(c)] = out_value(size_t(at[size_t(c)]), x);
      // vf keeps the outputs throughout, and each recovered input goes into v instead. The
      // predictions must be formed from outputs, as in synthesis; writing an input back into vf
      // would spoil any prediction made from it afterwards.
      for (int c = m - 1; c >= 0; c--) {
        double v;
        if (reversible) {
          int64_t o = int64_t(vf[size_t(c)]) - ioffs[size_t(c)];
          if (c > 0) {
            const int dv = M[size_t(c) * n + size_t(c)];
            int64_t acc = dv >> 1;
            for (int j = 0; j < c; j++)
              acc += int64_t(M[size_t(c) * n + size_t(j)]) * int64_t(vf[size_t(j)]);
            o -= acc >> power_of_two(dv);
          }
          v = double(clamp32(o));
        } else {
          v = vf[size_t(c)] - double(foffs[size_t(c)]);
          for (int j = 0; j < c; j++) v -= vf[size_t(j)] * double(a[size_t(c) * n + size_t(j)]);
        }
        put_input(size_t(c), x, v);
      }
    }
  }
  // The row routines index these vectors without sizing them, apart from out_of, so this must run
  // before the first row in either direction.
  void prepare(int) override {
    out_of.assign(size_t(N), -1);
    vi.assign(size_t(N), 0);
    vf.assign(size_t(N), 0.0);
    v16.assign(size_t(N), 0);
  }
  void run_synthesis(const std::vector<rv_row_view>& in, int w) override {
    const size_t n = size_t(N);
    if (!reversible && shorts()) {
      run16(in, w);
      return;
    }
    if (reversible) {
      std::vector<int64_t>& v = vi;
      for (int x = 0; x < w; x++) {
        for (int c = 0; c < N; c++) {
          // With input 5, offset 0, coefficient 3, divisor 4 and an earlier component of 7, acc is
          // 2 + 21 = 23, the prediction is 23 >> 2 = 5 and the component becomes 10. Analysis
          // forms the same 5 from the outputs and takes it away again.
          int64_t o = ioffs[size_t(c)];
          if (in[size_t(c)].row) o += in[size_t(c)].rev_at(x);
          if (c > 0) {
            const int dv = M[size_t(c) * n + size_t(c)];
            int64_t acc = dv >> 1;
            for (int j = 0; j < c; j++) acc += int64_t(M[size_t(c) * n + size_t(j)]) * v[size_t(j)];
            o += acc >> power_of_two(dv);
          }
          v[size_t(c)] = clamp32(o);
        }
        for (size_t k = 0; k < outputs.size(); k++)
          if (positions[k] >= 0 && positions[k] < N)
            put(int(k), x, double(v[size_t(positions[k])]));
      }
    } else {
      // The same recursion in double precision, with neither divisor nor rounding. Component c
      // must be stored before c + 1 is begun, since the next prediction reads it.
      std::vector<double>& v = vf;
      for (int x = 0; x < w; x++) {
        for (int c = 0; c < N; c++) {
          double o = double(foffs[size_t(c)]);
          if (in[size_t(c)].row) o += in[size_t(c)].at(x);
          for (int j = 0; j < c; j++) o += v[size_t(j)] * double(a[size_t(c) * n + size_t(j)]);
          v[size_t(c)] = o;
        }
        for (size_t k = 0; k < outputs.size(); k++)
          if (positions[k] >= 0 && positions[k] < N) put(int(k), x, v[size_t(positions[k])]);
      }
    }
  }

 private:
  std::vector<int16_t> q16;  // N x N, below the diagonal
  int k16 = -1;
  std::vector<int> depth;    // of each component
  std::vector<int32_t> off16;
  std::vector<int16_t> v16;
  std::vector<int64_t> vi;
  std::vector<double> vf;
  std::vector<int> out_of;  // output of each component with readers, or -1

  // Irreversible, 16-bit lines: component c's depth is that of its output
  // (else its input); coefficients scaled to nominal units
  // (x 2^(B_j - B_c)) in a 16-bit table with shift k.
  void run16(const std::vector<rv_row_view>& in, int w) {
    const size_t n = size_t(N);
    if (k16 < 0) {
      // The input's depth is entered first so that the depth of an output in use can replace it. A
      // component with neither keeps depth 0.
      depth.assign(n, 0);
      for (size_t c = 0; c < n; c++)
        if (inputs[c] != nullptr) depth[c] = inputs[c]->bit_depth;
      for (size_t k = 0; k < outputs.size(); k++)
        if (positions[k] >= 0 && positions[k] < N)
          depth[size_t(positions[k])] = outputs[k]->bit_depth;
      std::vector<double> c(n * n, 0.0);
      // Rescaling follows the change of depth: an 8-bit component predicting a 10-bit one has its
      // coefficient multiplied by 2^-2. The offset is divided by 2^depth so that it is in the same
      // units.
      for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < i; j++)
          c[i * n + j] = double(a[i * n + j]) * pow2(depth[j] - depth[i]);
      q16.assign(n * n, 0);
      k16 = rv_fixed16_coefficients(c.data(), int(n * n), q16.data());
      off16.assign(n, 0);
      for (size_t i = 0; i < n; i++)
        off16[i] = fixed16_offset(double(foffs[i]) / pow2(depth[i]));
    }
    const int k = k16;
    const int64_t half = (int64_t(1) << k) >> 1;
    for (int x = 0; x < w; x++) {
      for (size_t c = 0; c < n; c++) {
        // The offset alone is the starting value when there is no input row. An integer line is
        // passed as if its depth were 13, because a plain integer equals a fixed-point sample with
        // 13 fraction bits at that depth.
        const rv_mct_line* il = inputs[c];
        int32_t v = off16[c];
        if (il != nullptr && in[c].row != nullptr)
          v = to_fixed16(static_cast<const int16_t*>(in[c].row)[x],
                         il->reversible ? 13 : il->bit_depth, depth[c], off16[c]);
        v16[c] = narrow16(v);
        // The sum is held in 64 bits and narrowed only after the shift. The earlier entries of v16
        // are already final, offsets included, just as in the 32-bit recursion.
        if (c > 0) {
          int64_t acc = half;
          for (size_t j = 0; j < c; j++) acc += int64_t(q16[c * n + j]) * v16[j];
          v16[c] = narrow16(int64_t(v16[c]) + (acc >> k));
        }
      }
      for (size_t o = 0; o < outputs.size(); o++) {
        const int p = positions[o];
        if (p < 0 || p >= N) continue;
        rv_mct_line* l = outputs[o];
        reinterpret_cast<int16_t*>(l->line.buf)[x] =
            narrow16(int64_t(v16[size_t(p)]) + fixed16_offset(double(l->float_offset)));
      }
    }
  }
};

// The inputs are subband lines and the outputs are the positions of a one-dimensional signal
// running across components. Between levels the working buffer holds the low lines at the front
// and the high lines behind them, so each coarser level needs only a shorter front part. in_pos
// and out_pos place the lines in that buffer, and lines outside 0 .. N - 1 are ignored.
class dwt_block : public rv_multi_block {
 public:
  const char* kind() const override { return "dwt"; }
  bool reversible = false;
  int levels = 0, first = 0;
  std::unique_ptr<rvu_kernels> kernel;
  std::vector<int> start, count;
  std::vector<double> lowf, highf;
  std::vector<int32_t> ibuf, icur;
  std::vector<float> fbuf, fcur;
  int N = 0;  // components of the whole block
  std::vector<int> in_pos, out_pos;

  void setup(rvu_tile& tile, int s, int b) override {
    int limit = 0, steps = 0;
    bool sym = false, symext = false;
    const float* co = nullptr;
    in_pos.assign(inputs.size(), 0);
    out_pos.assign(outputs.size(), 0);
    const rvu_lifting_step_desc* d =
        tile.get_mct_dwt_info(s, b, reversible, levels, first, limit, steps, sym, symext, co,
                              in_pos.data(), out_pos.data());
    kernel.reset(new rvu_kernels(steps, d, co, sym, symext, reversible));
    // N covers the whole range of the block, which may be more than the outputs in use. The level
    // loops read count[l + 1], so count needs an entry beyond the last level.
    N = limit - first;
    rv_dwt_level_ranges(first, N, levels, start, count);
    // Normalisation of irreversible levels: with n the incoming factor,
    // low = n / low scale and high = n / high scale; the next coarser
    // level's factor is this level's low.
    float ls = 1.0f, hs = 1.0f;
    kernel->get_scale_factors(ls, hs);
    lowf.assign(size_t(levels), 1.0);
    highf.assign(size_t(levels), 1.0);
    double n = 1.0;
    for (int l = 0; l < levels; l++) {
      // A level with a single position is not split, so it hands the incoming factor on unchanged.
      // The tests on ls and hs also keep the divisions below from dividing by zero.
      if (reversible || count[size_t(l)] <= 1 || ls == 0.0f || hs == 0.0f) {
        lowf[size_t(l)] = highf[size_t(l)] = n;
        if (reversible) lowf[size_t(l)] = highf[size_t(l)] = 1.0;
        continue;
      }
      lowf[size_t(l)] = n / double(ls);
      highf[size_t(l)] = n / double(hs);
      n = lowf[size_t(l)];
    }
    // 16-bit lines: while the bound L on a level's samples (its incoming
    // factor times the largest BIBO gain of the analysis stage splitting
    // it, at least 1) passes 6, its factors are halved and its output
    // shifted up one more bit.
    low16 = lowf;
    high16 = highf;
    upshift.assign(size_t(levels), 0);
    if (!reversible) {
      double in_norm = 1.0;
      for (int l = 0; l < levels; l++) {
        if (count[size_t(l)] <= 1 || ls == 0.0f || hs == 0.0f) continue;
        double lg = 0.0, hg = 0.0;
        const double* g = kernel->get_bibo_gains(l, 0, nullptr, lg, hg);
        double m = 1.0;
        for (int k = 0; k < kernel->get_num_steps(); k++)
          if (g != nullptr && g[k] > m) m = g[k];
        double L = m * in_norm;
        // A bound of 20 is halved to 10 and then to 5, which quarters both factors and sets the
        // level's upshift to 2. run16 multiplies the finished level by 2^2 to make up for it.
        for (int u = 0; L > 6.0 && u < 30; u++) {
          L *= 0.5;
          low16[size_t(l)] *= 0.5;
          high16[size_t(l)] *= 0.5;
          upshift[size_t(l)]++;
        }
        in_norm = lowf[size_t(l)];
      }
    }
    // This is a plain pointer to records obtained from kernel, so replacing kernel would require
    // fetching it again.
    lift = kernel->get_step_records();
    for (rv_mct_line* l : outputs) (reversible ? l->reversible : l->must_irrev) = true;
    if (reversible)
      for (rv_mct_line* l : inputs)
        if (l != nullptr) l->reversible = true;
    for (size_t k = 0; k < outputs.size(); k++) {
      outputs[k]->int_offset = desc_int_offsets[k];
      outputs[k]->float_offset = desc_float_offsets[k];
    }
  }

  bool uses_depths() const override { return !reversible; }
  // A depth of 0 means not yet known. Depths of 0, 10 and 0 all become 10 and the result is true;
  // a second call finds nothing to fill and returns false. Two different known depths are an
  // error, and with none known the lines are left as they are.
  bool settle_bit_depths(bool, bool) override {
    int depth = 0;
    for (rv_mct_line* l : outputs)
      if (l->bit_depth != 0) {
        if (depth != 0 && depth != l->bit_depth) rv_param_error(kDwtDepthError);
        depth = l->bit_depth;
      }
    bool changed = false;
    if (depth != 0)
      for (rv_mct_line* l : outputs)
        if (l->bit_depth == 0) {
          l->bit_depth = depth;
          changed = true;
        }
    return changed;
  }

  // Each output depends on low and high lines together, so all outputs must have readers and cover
  // every position of the range. A gap would leave zeros in the buffer and spoil the lines lifted
  // from it.
  const char* prepare_inverse() override {
    if (!reversible && any_reversible_input()) return kDwtOverReversible.c_str();
    std::vector<bool> have(size_t(N > 0 ? N : 0), false);
    for (size_t k = 0; k < outputs.size(); k++) {
      if (outputs[k]->consumers <= 0) return kDwtOutputsMissing;
      if (out_pos[k] >= 0 && out_pos[k] < N) have[size_t(out_pos[k])] = true;
    }
    for (bool h : have)
      if (!h) return kDwtOutputsMissing;
    return nullptr;
  }
  // Finest level first: the level's positions are lifted forward, the
  // irreversible ones divided by the level's normalisation, and split into
  // the low positions (the next coarser level) and the high ones.
  void run_analysis(int w) override {
    const size_t W = size_t(w > 0 ? w : 0), n = size_t(N > 0 ? N : 0);
    if (reversible) {
      icur.assign(n * W, 0);
      ibuf.assign(n * W, 0);
    } else {
      dcur.assign(n * W, 0.0);
      dbuf.assign(n * W, 0.0);
    }
    // Reversible values are rounded to integers on entry, and irreversible ones are carried in
    // double, although the 32-bit synthesis works in float.
    for (size_t k = 0; k < outputs.size(); k++) {
      const int p = out_pos[k];
      if (p < 0 || p >= N) continue;
      for (int x = 0; x < w; x++) {
        const double v = out_value(k, x);
        if (reversible)
          icur[size_t(p) * W + size_t(x)] = clamp32(int64_t(std::floor(v + 0.5)));
        else
          dcur[size_t(p) * W + size_t(x)] = v;
      }
    }
    for (int l = 0; l < levels; l++) {
      const int a = start[size_t(l)], cnt = count[size_t(l)];
      if (cnt <= 0) continue;
      if (reversible) {
        lift_across(icur.data(), a, cnt, W, w, true);
        std::memcpy(ibuf.data(), icur.data(), size_t(cnt) * W * 4);
      } else {
        lift_across(dcur.data(), a, cnt, W, w, true);
        std::memcpy(dbuf.data(), dcur.data(), size_t(cnt) * W * sizeof(double));
      }
      int li = 0, hi = count[size_t(l) + 1];
      for (int p = 0; p < cnt; p++) {
        const bool odd = ((a + p) & 1) != 0;
        const int dst = odd ? hi++ : li++;
        if (reversible) {
          std::memcpy(icur.data() + size_t(dst) * W, ibuf.data() + size_t(p) * W, W * 4);
        } else {
          // These are the multipliers of run_synthesis, here used as divisors. The extra half on
          // odd positions must stay the same in both routines, or the two directions would no
          // longer undo each other.
          const double f = odd ? highf[size_t(l)] * 0.5 : lowf[size_t(l)];
          for (size_t x = 0; x < W; x++)
            dcur[size_t(dst) * W + x] = f != 0.0 ? dbuf[size_t(p) * W + x] / f : 0.0;
        }
      }
    }
    // After the last level the buffer holds the coarsest low lines first and then the high lines
    // from coarsest to finest, which is the order in_pos refers to.
    for (size_t k = 0; k < inputs.size(); k++) {
      const int p = in_pos[k];
      if (p < 0 || p >= N) continue;
      for (int x = 0; x < w; x++)
        put_input(k, x, reversible ? double(icur[size_t(p) * W + size_t(x)])
                                   : dcur[size_t(p) * W + size_t(x)]);
    }
  }

  // Room for every level's lines, so that `assign` never reallocates.
  void prepare(int w) override {
    const size_t n = size_t(N > 0 ? N : 0) * size_t(w > 0 ? w : 0);
    if (reversible) {
      icur.reserve(n);
      ibuf.reserve(n);
    } else if (shorts()) {
      cur16.reserve(n);
      buf16.reserve(n);
    } else {
      fcur.reserve(n);
      fbuf.reserve(n);
    }
    from_input.reserve(size_t(N > 0 ? N : 0));
    held_depth.reserve(size_t(N > 0 ? N : 0));
  }

  void run_synthesis(const std::vector<rv_row_view>& in, int w) override {
    const size_t W = size_t(w);
    if (!reversible && shorts()) {
      run16(in, w);
      return;
    }
    if (reversible) {
      // Positions that no input supplies stay zero and still take part in the lifting as
      // neighbours.
      icur.assign(size_t(N) * W, 0);
      for (size_t k = 0; k < in.size(); k++)
        if (in[k].row && in_pos[k] >= 0 && in_pos[k] < N)
          for (int x = 0; x < w; x++) icur[size_t(in_pos[k]) * W + size_t(x)] = in[k].rev_at(x);
    } else {
      fcur.assign(size_t(N) * W, 0.0f);
      for (size_t k = 0; k < in.size(); k++)
        if (in[k].row && in_pos[k] >= 0 && in_pos[k] < N)
          for (int x = 0; x < w; x++)
            fcur[size_t(in_pos[k]) * W + size_t(x)] = float(in[k].at(x));
    }
    // Coarsest level first. Each level leaves its cnt finished lines at the front of the buffer,
    // where the next finer level finds them as its low lines. That level's high lines start right
    // behind them and have not been touched yet.
    for (int l = levels - 1; l >= 0; l--) {
      const int a = start[size_t(l)], cnt = count[size_t(l)];
      if (cnt <= 0) continue;
      int li = 0, hi = count[size_t(l) + 1];
      if (reversible) {
        ibuf.assign(size_t(cnt) * W, 0);
        for (int p = 0; p < cnt; p++) {
          const int src = ((a + p) & 1) ? hi++ : li++;
          std::memcpy(ibuf.data() + size_t(p) * W, icur.data() + size_t(src) * W, W * 4);
        }
        lift_across(ibuf.data(), a, cnt, W, w, false);
        std::memcpy(icur.data(), ibuf.data(), size_t(cnt) * W * 4);
      } else {
        fbuf.assign(size_t(cnt) * W, 0.0f);
        for (int p = 0; p < cnt; p++) {
          const bool odd = ((a + p) & 1) != 0;
          const int src = odd ? hi++ : li++;
          // The factors are applied before the lifting, mirroring the analysis, which divides by
          // them after its lifting.
          const float s = float(odd ? highf[size_t(l)] * 0.5 : lowf[size_t(l)]);
          for (int x = 0; x < w; x++)
            fbuf[size_t(p) * W + size_t(x)] = fcur[size_t(src) * W + size_t(x)] * s;
        }
        lift_across(fbuf.data(), a, cnt, W, w, false);
        std::memcpy(fcur.data(), fbuf.data(), size_t(cnt) * W * 4);
      }
    }
    for (size_t k = 0; k < outputs.size(); k++) {
      const int p = out_pos[k];
      if (p < 0 || p >= N) continue;
      for (int x = 0; x < w; x++)
        put(int(k), x,
            reversible ? double(icur[size_t(p) * W + size_t(x)])
                       : double(fcur[size_t(p) * W + size_t(x)]));
    }
  }

 private:
  std::vector<double> low16, high16;
  std::vector<int> upshift;
  const rv_lifting_step* lift = nullptr;  // the kernel's steps
  std::vector<int16_t> cur16, buf16;
  std::vector<double> dcur, dbuf;  // the analysis of irreversible blocks
  std::vector<int> from_input, held_depth;

  // The lifting steps over positions a .. a + cnt - 1 of `buf` (lines of
  // W samples, w used): synthesis runs the steps last to first, each
  // taking its update away; analysis runs them first to last, adding it.
  // A reversible position alone at an odd index is halved (doubled).
  template <typename T>
  void lift_across(T* buf, int a, int cnt, size_t W, int w, bool analysis) const {
    if (cnt <= 0 || w <= 0) return;
    // A position alone has no neighbours to lift from, so apart from the odd reversible case it
    // passes through unchanged. The doubling goes through uint32_t so that an overflow wraps
    // instead of being undefined.
    if (cnt == 1) {
      if (reversible && (a & 1))
        for (int x = 0; x < w; x++)
          buf[x] = analysis ? T(int32_t(uint32_t(int32_t(buf[x])) << 1)) : T(int32_t(buf[x]) >> 1);
      return;
    }
    const bool sym = kernel->is_symmetric_extension();
    const T* src[256];
    const int S = kernel->get_num_steps();
    for (int i = 0; i < S; i++) {
      const int s = analysis ? i : S - 1 - i;
      const rv_lifting_step& st = lift[s];
      // Step 0 updates odd positions, step 1 even ones, and so on. The sources have the other
      // parity, so updating targets in place cannot disturb another target of the same step.
      const int parity = 1 - (s & 1);
      const int L = st.support_length;
      if (L <= 0) continue;
      const int first = a + ((a & 1) != parity ? 1 : 0);
      for (int t = first; t < a + cnt; t += 2) {
        // With support_min 0 and two taps, target 3 reads positions 2 and 4; with support_min -1,
        // target 4 reads 3 and 5. Positions outside a .. a + cnt - 1 are brought back inside by
        // rv_extend_index before the line's address is formed.
        const int off = (t & 1) ? -1 : 1;
        for (int j = 0; j < L; j++)
          src[j] = buf + size_t(rv_extend_index(t + 2 * (st.support_min + j) + off, a, cnt, sym) - a) * W;
        T* d = buf + size_t(t - a) * W;
        for (int x = 0; x < w; x++) d[x] = update(st, d[x], src, x, analysis);
      }
    }
  }
  // The overload is chosen by the buffer's type: this one serves reversible blocks in both
  // directions. Adding and taking away the same 32-bit u in wrapping arithmetic cancels exactly,
  // even when the result overflows.
  static int32_t update(const rv_lifting_step& st, int32_t v, const int32_t* const* src, int x,
                        bool analysis) {
    long long acc = st.rounding_offset;
    for (int j = 0; j < st.support_length; j++) acc += (long long)st.icoeffs[j] * src[j][x];
    const uint32_t u = uint32_t(int32_t(acc >> st.downshift));
    return int32_t(analysis ? uint32_t(v) + u : uint32_t(v) - u);
  }
  // Used by the irreversible 32-bit synthesis. Two equal taps are added before the single
  // multiplication, as lift_float does, so the rounding may differ slightly from the general sum.
  static float update(const rv_lifting_step& st, float v, const float* const* src, int x,
                      bool analysis) {
    const int L = st.support_length;
    float sum;
    if (L == 2 && st.coeffs[0] == st.coeffs[1]) {
      sum = st.coeffs[0] * (src[0][x] + src[1][x]);
    } else {
      sum = 0.0f;
      for (int j = 0; j < L; j++) sum += st.coeffs[j] * src[j][x];
    }
    return analysis ? v + sum : v - sum;
  }
  // Used by the analysis of irreversible blocks, whose lines are held in double.
  static double update(const rv_lifting_step& st, double v, const double* const* src, int x,
                       bool analysis) {
    double sum = 0.0;
    for (int j = 0; j < st.support_length; j++) sum += double(st.coeffs[j]) * src[j][x];
    return analysis ? v + sum : v - sum;
  }

  // dst = src x f in 16 bits: f is brought into 16383 .. 32767 by shifts
  // n, rounded to h, and each sample becomes (2^(n-1) + h x v) >> n (or
  // (h x v) << -n).
  static void scale_row(const int16_t* src, double f, int16_t* dst, int w) {
    // A missing source, or a factor that is zero, negative, infinite or not a number, gives a line
    // of zeros; past this point the loops can rely on f being positive and finite.
    if (src == nullptr || !(f > 0.0) || !std::isfinite(f)) {
      std::fill(dst, dst + w, int16_t(0));
      return;
    }
    int n = 0;
    // A factor of 0.5 is doubled 15 times to 16384, so a sample of 100 becomes (16384 + 1638400)
    // >> 15 = 50. The limit of 30 ends the loop for tiny factors, whose h is then smaller or even
    // 0.
    while (f < 16383.0 && n < 30) {
      f *= 2.0;
      n++;
    }
    while (f > 32767.0 && n > -30) {
      f *= 0.5;
      n--;
    }
    const int64_t h = int64_t(std::floor(f + 0.5));
    // n = 0 must take the other branch, because the rounding term would shift by -1. That branch
    // multiplies by a power of two so that negative products are not shifted left.
    if (n > 0) {
      const int64_t half = int64_t(1) << (n - 1);
      for (int x = 0; x < w; x++) dst[x] = narrow16((half + h * src[x]) >> n);
    } else {
      for (int x = 0; x < w; x++) dst[x] = narrow16((h * src[x]) * (int64_t(1) << -n));
    }
  }


  // Irreversible, 16-bit lines: fixed point with the kernel's integer
  // lifting steps; a level's lines sit at the outputs' depth, one bit more
  // beyond the first level.
  void run16(const std::vector<rv_row_view>& in, int w) {
    const size_t W = size_t(w);
    int out_depth = 0;
    // The last output's depth stands for all of them, which relies on settle_bit_depths having
    // made the depths equal.
    for (rv_mct_line* l : outputs) out_depth = l->bit_depth;
    cur16.assign(size_t(N) * W, 0);
    // Each position takes its samples either straight from an input row, when from_input holds
    // that input's index, or from cur16 at the depth in held_depth. A position without an input
    // keeps -1 and so reads the zeros of cur16.
    from_input.assign(size_t(N), -1);
    held_depth.assign(size_t(N), out_depth);
    for (size_t k = 0; k < in.size(); k++)
      if (in[k].row && in_pos[k] >= 0 && in_pos[k] < N) from_input[size_t(in_pos[k])] = int(k);
    const bool sym = kernel->is_symmetric_extension();
    for (int l = levels - 1; l >= 0; l--) {
      const int a = start[size_t(l)], cnt = count[size_t(l)];
      if (cnt <= 0) continue;
      const int bt = out_depth + (l > 0 ? 1 : 0);
      int li = 0, hi = count[size_t(l) + 1];
      buf16.assign(size_t(cnt) * W, 0);
      for (int p = 0; p < cnt; p++) {
        const bool odd = ((a + p) & 1) != 0;
        const int src = odd ? hi++ : li++;
        const double sc = odd ? high16[size_t(l)] * 0.5 : low16[size_t(l)];
        const int k = from_input[size_t(src)];
        int16_t* dst = buf16.data() + size_t(p) * W;
        if (k >= 0) {
          const rv_mct_line* il = in[size_t(k)].line;
          // Besides the level's own factor, this converts between depths: an 8-bit fixed-point
          // line going to bt = 9 is multiplied by 2^-1. An integer line counts as depth 13, hence
          // 8192; for bt = 8 it is multiplied by 32.
          const double f = sc / pow2(bt) * (il->reversible ? 8192.0 : pow2(il->bit_depth));
          scale_row(static_cast<const int16_t*>(in[size_t(k)].row), f, dst, w);
        } else {
          // A line left by a coarser level sits at held_depth, so going from the extra bit of
          // level 1 to the output depth of level 0 doubles it along with the level's factor.
          const double f = sc * pow2(held_depth[size_t(src)] - bt);
          scale_row(cur16.data() + size_t(src) * W, f, dst, w);
        }
      }
      if (cnt > 1) {
        // The same steps and positions as lift_across, but with the integer coefficients, a 64-bit
        // sum and a narrowing to 16 bits after each update.
        for (int s = kernel->get_num_steps() - 1; s >= 0; s--) {
          const rv_lifting_step& st = lift[s];
          const int parity = 1 - (s & 1);
          const int L = st.support_length;
          if (L == 0) continue;
          const int16_t* taps[256];
          const int first = a + ((a & 1) != parity ? 1 : 0);
          for (int t = first; t < a + cnt; t += 2) {
            const int off = (t & 1) ? -1 : 1;
            for (int j = 0; j < L; j++) {
              const int at = rv_extend_index(t + 2 * (st.support_min + j) + off, a, cnt, sym);
              taps[j] = buf16.data() + size_t(at - a) * W;
            }
            int16_t* d = buf16.data() + size_t(t - a) * W;
            for (int x = 0; x < w; x++) {
              int64_t acc = st.rounding_offset;
              for (int j = 0; j < L; j++) acc += int64_t(st.icoeffs[j]) * taps[j][x];
              d[x] = narrow16(int64_t(d[x]) - (acc >> st.downshift));
            }
          }
        }
      }
      // This undoes the halvings that setup applied to the level's factors, and it must come
      // before the lines are handed on as the next level's low lines.
      const int u = upshift[size_t(l)];
      if (u > 0)
        for (int16_t& v : buf16) v = narrow16(int64_t(v) * (int64_t(1) << u));
      std::memcpy(cur16.data(), buf16.data(), size_t(cnt) * W * 2);
      // The first cnt positions now live in cur16, so later reads must not go back to the input
      // rows. Positions behind them keep their inputs, which a finer level will pick up as its
      // high lines.
      for (int p = 0; p < cnt; p++) {
        from_input[size_t(p)] = -1;
        held_depth[size_t(p)] = bt;
      }
    }
    for (size_t k = 0; k < outputs.size(); k++) {
      const int p = out_pos[k];
      if (p < 0 || p >= N) continue;
      rv_mct_line* l = outputs[k];
      int16_t* out = reinterpret_cast<int16_t*>(l->line.buf);
      const int32_t o = fixed16_offset(double(l->float_offset));
      const int ki = from_input[size_t(p)];
      if (ki >= 0) {  // no level touched it
        const rv_mct_line* il = in[size_t(ki)].line;
        const int16_t* s16 = static_cast<const int16_t*>(in[size_t(ki)].row);
        for (int x = 0; x < w; x++)
          out[x] = narrow16(to_fixed16(s16[x], il->reversible ? 13 : il->bit_depth,
                                       l->bit_depth, o));
      } else {
        // Finished lines are brought from the depth they were left at to the output's depth, with
        // the offset added in the same call.
        const int16_t* s16 = cur16.data() + size_t(p) * W;
        for (int x = 0; x < w; x++)
          out[x] = narrow16(to_fixed16(s16[x], held_depth[size_t(p)], l->bit_depth, o));
      }
    }
  }
};

}  // namespace

// Only picks the class and leaves the block empty: its inputs, outputs and offsets must be filled
// in before setup is called. A block that answers none of the four queries becomes a null block,
// so a new kind of block needs its test ahead of that last branch.
std::unique_ptr<rv_multi_block> rv_new_mct_block(rvu_tile& tile, int stage, int b) {
  std::unique_ptr<rv_multi_block> blk;
  bool rev = false;
  // These receive values that the queries return by reference; only the kind of block matters
  // here, and dwt_block asks for the details again in its own setup.
  int lv = 0, fc = 0, lim = 0, ns = 0;
  bool sy = false, se = false;
  const float* co = nullptr;
  if (tile.get_mct_matrix_info(stage, b))
    blk.reset(new matrix_block);
  else if (tile.get_mct_rxform_info(stage, b))
    blk.reset(new rxform_block);
  else if (tile.get_dependency_info(stage, b, rev))
    blk.reset(new dependency_block);
  else if (tile.get_mct_dwt_info(stage, b, rev, lv, fc, lim, ns, sy, se, co) != nullptr)
    blk.reset(new dwt_block);
  else
    blk.reset(new null_block);
  return blk;
}

}  // namespace rv_core_local
