// ATK parameters: registration, marker reading and writing, finalisation and
// copying.
#include "core/jpeg2000/params/rvu_atk_params.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_output.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// These values must agree with the translation text "(CON=0,SYM=1)" given to the Kextension
// attribute in the constructor.
constexpr int kExtCon = 0;
constexpr int kExtSym = 1;

// Support minimum of step s of a whole-sample symmetric kernel.
int symmetric_min(int length, int s) {
  // The parity term is there because step s reads samples of parity s & 1 and changes the other
  // parity. Length 2 gives 0 for step 0 (v = 1) and -1 for step 1 (v = 2). An empty even step has
  // v = -1, where plain division would give 0 instead of the floor, -1.
  const int v = length + (s & 1) - 1;
  return -(v >= 0 ? v / 2 : -((-v + 1) / 2));  // floor division
}

// One Ksteps record. The zero defaults matter: read_marker never fills the empty first step it may
// insert, and stores it as four zeros.
struct step_record {
  int length = 0, min = 0, downshift = 0, offset = 0;
};

// Moves the field's sign bit up to bit 31, then shifts back arithmetically: the single byte 0xFF
// becomes 0xFF000000 and then -1. `bytes` must be 1 to 4, since 0 would shift by the full width of
// the type.
int32_t sign_extend(uint32_t v, int bytes) {
  const int shift = 32 - 8 * bytes;
  return int32_t(v << shift) >> shift;
}

// Copies the bytes because reading the float through an integer pointer would break the language's
// aliasing rules.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

}  // namespace

atk_params::atk_params() : rvu_params("ATK", true, false, true, false, true) {
  add_attribute("Kreversible",
                "Integer (reversible) lifting steps with downshifts and "
                "rounding offsets.",
                "B");
  add_attribute("Ksymmetric",
                "The kernel belongs to the whole-sample symmetric class.", "B");
  add_attribute("Kextension",
                "Boundary extension: replicate (CON) or symmetric (SYM).",
                "(CON=0,SYM=1)");
  add_attribute("Ksteps",
                "Per lifting step: length Ls, first tap position Ns, "
                "downshift Ds and rounding offset Bs (the last two for "
                "reversible kernels only).",
                "IIII", RV_ATTR_REPEATS);
  // The list is flat, so a step's first tap sits at the sum of the earlier lengths: with lengths
  // 2, 4 and 2, step 2 starts at record 6. Code that walks Ksteps has to keep that running sum.
  add_attribute("Kcoeffs",
                "Lifting-step coefficients, step 0 first, Ls per step.", "F",
                RV_ATTR_REPEATS);
}

// Follows a constant signal of 1 through the lifting steps. Each step adds its tap sum times the
// value of the other parity, so `cur` is the parity changed last and `prev` the other one. Sums -1
// and 0.5 give 0 and then 1, so the gain is 1. Low-pass samples are changed by odd-numbered steps,
// which is why an odd step count returns `prev`. No steps gives 1.
double atk_params::dc_gain(int num_steps, const double* sums) {
  double prev = 1.0, cur = 1.0;  // g(s - 1), g(s)
  for (int s = 0; s < num_steps; s++) {
    const double next = cur * sums[s] + prev;
    prev = cur;
    cur = next;
  }
  return (num_steps & 1) ? prev : cur;  // the second-to-last when odd
}

// ---------------------------------------------------------------------------
// Reading

bool atk_params::check_marker(int code, int num_bytes, const uint8_t* bytes,
                              int& c_idx) {
  // Stays -1 unless the code is ATK and both bytes of the first field are present.
  c_idx = -1;
  if (code != RVU_ATK || num_bytes < 2) return false;
  // The low byte of the big-endian Satk word holds the kernel's instance index. Values 0 and 1 are
  // still stored in c_idx, but the marker is then refused.
  c_idx = bytes[1];
  return c_idx > 1;
}

bool atk_params::read_marker(int code, int num_bytes, const uint8_t* bytes,
                             int tpart_idx) {
  // Bytes 0 and 1 must exist before the index can be compared, and a segment meant for another
  // instance is declined without an error.
  if (tpart_idx != 0 || code != RVU_ATK || num_bytes <= 1 ||
      bytes[1] != get_instance())
    return false;
  // `bp` lives outside the try block because the left-over check after it needs the final read
  // position.
  const uint8_t* bp = bytes;
  const uint8_t* end = bytes + num_bytes;
  try {
    const int satk = int(rv_read_big(2, end, bp));
    // Satk holds the index in bits 0 to 7, the coefficient type in bits 8 and 9, and flags in bits
    // 11 to 14. write_marker builds the same layout.
    const int size_code = (satk >> 8) & 3;
    const int csize = 1 << size_code;  // 1, 2, 4 or 8 bytes
    const bool sym = (satk & 0x0800) != 0;
    const bool rev = (satk & 0x1000) != 0;
    const int first_parity = (satk >> 13) & 1;
    const bool sym_ext = (satk & 0x4000) != 0;
    if (sym && !sym_ext)
      rv_param_error(
          "Malformed ATK marker segment encountered.  Transform kernels "
          "identified as whole-sample symmetric must also use the symmetric "
          "boundary extension method.");
    if (rev && csize >= 4)
      rv_param_error(
          "Cannot process ATK marker segment describing a reversible "
          "transform kernel with floating-point coefficient values.");
    set_bool("Ksymmetric", 0, 0, sym);
    set_bool("Kreversible", 0, 0, rev);
    set_int("Kextension", 0, 0, sym_ext ? kExtSym : kExtCon);
    // Integer coefficients of 1 or 2 bytes are sign-extended; the wider types are read as float or
    // double. Reversible kernels get only the integer forms, as the check above ends the call for
    // the others.
    auto read_coeff = [&]() -> double {
      switch (size_code) {
        case 0:
        case 1:
          return double(sign_extend(rv_read_big(csize, end, bp), csize));
        case 2:
          return double(rv_read_float(bp, end));
        default:
          return rv_read_double(bp, end);
      }
    };
    // The value is dropped, but the read must stay: it moves `bp` on to the step count that
    // follows. write_marker computes the factor afresh with dc_gain.
    if (!rev) read_coeff();  // Katk: the scaling factor, derived instead
    const int natk = int(rv_read_big(1, end, bp));
    // A step's number fixes which parity it changes, so a parity bit that disagrees with the step
    // count is settled by an empty step 0. For example, 3 coded steps with the bit clear become 4
    // steps, and the coded ones take numbers 1 to 3.
    const int empty_first = (first_parity != (natk & 1)) ? 1 : 0;
    const int total = natk + empty_first;
    std::vector<std::vector<double>> coeffs(static_cast<size_t>(total));
    std::vector<step_record> recs(static_cast<size_t>(total));
    // The segment holds the last step first, so the records are filled from the top down and
    // stored in ascending order afterwards.
    for (int s = total - 1; s >= empty_first; s--) {
      step_record& r = recs[size_t(s)];
      if (!sym) r.min = sign_extend(rv_read_big(1, end, bp), 1);
      if (rev) {
        r.downshift = int(rv_read_big(1, end, bp));
        r.offset = sign_extend(rv_read_big(csize, end, bp), csize);
      }
      const int latk = int(rv_read_big(1, end, bp));
      // A symmetric kernel codes only the first half of each step's taps and no first tap
      // position. The length is doubled here and the position follows from symmetric_min: a coded
      // count of 1 at step 1 gives length 2 and position -1.
      r.length = sym ? 2 * latk : latk;
      if (sym) r.min = symmetric_min(r.length, s);
      std::vector<double>& c = coeffs[size_t(s)];
      c.assign(size_t(r.length), 0.0);
      // Reversible coefficients are integers scaled up by 2^downshift. A coded 3 with downshift 2
      // is stored as 0.75.
      const double scale = rev ? std::ldexp(1.0, -r.downshift) : 1.0;
      for (int k = 0; k < latk; k++) {
        const double v = read_coeff() * scale;
        c[size_t(k)] = v;
        // Mirrors the coded half: with length 4, tap 0 also fills tap 3 and tap 1 fills tap 2.
        if (sym) c[size_t(r.length - 1 - k)] = v;
      }
    }
    // `n` runs on across the steps, which gives Kcoeffs its flat order with step 0 first.
    int n = 0;
    for (int s = 0; s < total; s++) {
      const step_record& r = recs[size_t(s)];
      set_int("Ksteps", s, 0, r.length);
      set_int("Ksteps", s, 1, r.min);
      set_int("Ksteps", s, 2, r.downshift);
      set_int("Ksteps", s, 3, r.offset);
      for (double v : coeffs[size_t(s)]) set_float("Kcoeffs", n++, 0, v);
    }
  } catch (const unsigned char*) {
    rv_segment_too_small(
        "Malformed ATK marker segment encountered.  Marker segment is too "
        "small.");
  }
  if (bp != end) rv_segment_left_over("ATK", end - bp);
  return true;
}

// ---------------------------------------------------------------------------
// Finalisation

void atk_params::finalize(bool) {
  // Checks the Ksteps and Kcoeffs records against each other, then fills in Kextension and
  // Ksymmetric where they are absent. Without Kreversible there is no kernel to complete, and
  // loose step or coefficient data is an error.
  bool rev = false;
  if (!get_bool("Kreversible", 0, 0, rev)) {
    int v;
    float f;
    if (get_int("Ksteps", 0, 0, v) || get_float("Kcoeffs", 0, 0, f))
      rv_param_error(
          "You cannot provide custom transform kernel data via `Ksteps' or "
          "`Kcoeffs' without also providing a value for the `Kreversible' "
          "attribute.");
    return;
  }
  std::vector<step_record> steps;
  int total = 0;
  for (int s = 0;; s++) {
    step_record r;
    const bool any = get_int("Ksteps", s, 0, r.length, true, false);
    if (!any) {
      // A record lacking its first field marks the end of the list only if its other three fields
      // are absent too.
      if (get_int("Ksteps", s, 1, r.min, true, false) ||
          get_int("Ksteps", s, 2, r.downshift, true, false) ||
          get_int("Ksteps", s, 3, r.offset, true, false))
        rv_param_error(
            "Incomplete `Ksteps' record (need 4 fields in each record) found "
            "while in `atk_params::finalize'.");
      break;
    }
    if (!get_int("Ksteps", s, 1, r.min, true, false) ||
        !get_int("Ksteps", s, 2, r.downshift, true, false) ||
        !get_int("Ksteps", s, 3, r.offset, true, false) || r.length < 0)
      rv_param_error(
          "Incomplete `Ksteps' record (need 4 fields in each record) found "
          "while in `atk_params::finalize'.");
    if (r.downshift < 0 || r.downshift > 24)
      rv_param_error(
          "Invalid downshifting value (3'rd field) found while checking "
          "supplied `Ksteps' attributes.  Values must be in the range 0 to "
          "24.");
    if (!rev && (r.downshift != 0 || r.offset != 0))
      rv_param_error(
          "For irreversible transforms (`Kreversible' = false), the third and "
          "fourth fields in each record of the `Ksteps' attribute must both "
          "be 0.");
    // Tested before the addition because `total` is an int and signed overflow would be undefined.
    if (total > 0x7FFFFFFF - r.length)
      rv_param_error(
          "Insufficient `Kcoeffs' records found while in "
          "`atk_params::finalize'.  The number of coefficients must be equal "
          "to the sum of the lifting step lengths recorded in the `Ksteps' "
          "attribute.");
    total += r.length;
    steps.push_back(r);
  }
  float f;
  // Probing two positions settles the count: the record at total - 1 must exist and the one at
  // `total` must not. Lengths 2 and 2 need record 3 and forbid record 4.
  if (total > 0 && !get_float("Kcoeffs", total - 1, 0, f, true, false))
    rv_param_error(
        "Insufficient `Kcoeffs' records found while in "
        "`atk_params::finalize'.  The number of coefficients must be equal "
        "to the sum of the lifting step lengths recorded in the `Ksteps' "
        "attribute.");
  if (get_float("Kcoeffs", total, 0, f, true, false))
    rv_param_error(
        "Too many `Kcoeffs' records found while in `atk_params::finalize'.  "
        "The number of coefficients must be equal to the sum of the lifting "
        "step lengths recorded in the `Ksteps' attribute.");

  // Holds until a step breaks the symmetric form, which needs an even length, the position given
  // by symmetric_min and taps that read the same both ways. A kernel with no steps therefore
  // counts as symmetric.
  bool sym = true;
  int c = 0;
  std::vector<double> sums;
  for (int s = 0; s < int(steps.size()); s++) {
    const step_record& r = steps[size_t(s)];
    // A step without taps (the empty first step of a segment) has no
    // alignment to check.
    if (r.length != 0 &&
        ((r.length & 1) != 0 || r.min != symmetric_min(r.length, s)))
      sym = false;
    double sum = 0.0;
    for (int j = 0; j < r.length; j++) {
      float a = 0.0f, b = 0.0f;
      get_float("Kcoeffs", c + j, 0, a, true, false);
      get_float("Kcoeffs", c + r.length - 1 - j, 0, b, true, false);
      // The comparison is exact, so taps that differ only in the last bit make the kernel
      // non-symmetric.
      if (a != b) sym = false;
      sum += a;
    }
    sums.push_back(sum);
    c += r.length;
  }
  if (rev) {
    const double g = dc_gain(int(sums.size()), sums.data());
    // Written as a negated range test so that a NaN gain is refused as well.
    if (!(g >= 0.999 && g <= 1.001))
      rv_param_error(
          "Reversible lifting steps defined by `Ksteps' and `Kcoeffs' "
          "produce a low-pass analysis filter whose DC gain is not equal to "
          "1.");
  }
  int ext;
  // A given extension is kept. Otherwise symmetric kernels get SYM and others get CON.
  if (!get_int("Kextension", 0, 0, ext)) {
    ext = sym ? kExtSym : kExtCon;
    set_int("Kextension", 0, 0, ext);
  }
  // The symmetric class also requires symmetric extension, the same rule read_marker enforces on
  // Satk.
  if (ext != kExtSym) sym = false;
  bool given;
  if (get_bool("Ksymmetric", 0, 0, given, false)) {
    // Only a claim of symmetry that the taps do not support is an error. An explicit false on a
    // symmetric kernel is left as given, and write_marker then codes the taps in full.
    if (given && !sym)
      rv_param_error(
          "Invalid `Ksymmetric' value found while in `atk_params::finalize'.  "
          "The lifting step alignment and coefficients are not compatible "
          "with the whole-sample symmetric class of wavelet kernels defined "
          "by Part-2 of the JPEG2000 standard.");
  } else {
    set_bool("Ksymmetric", 0, 0, sym);
  }
}

// ---------------------------------------------------------------------------
// Writing

int atk_params::write_marker(rvu_output* out, rvu_params* ref, int tpart_idx) {
  const int idx = get_instance();
  // ATK is written only in tile-part 0, for instances 2 to 255 and not for a single component.
  // Returning 0 means that no segment is needed.
  if (idx < 2 || idx > 255 || tpart_idx != 0 || get_comp() >= 0) return 0;
  bool rev, sym;
  int ext;
  if (!get_bool("Kreversible", 0, 0, rev) || !get_bool("Ksymmetric", 0, 0, sym) ||
      !get_int("Kextension", 0, 0, ext))
    rv_param_error("Unable to write ATK marker segment yet! Some info missing.");
  std::vector<step_record> steps;
  std::vector<float> coeffs;
  for (int s = 0;; s++) {
    step_record r;
    if (!get_int("Ksteps", s, 0, r.length, true, false)) break;
    get_int("Ksteps", s, 1, r.min, true, false);
    get_int("Ksteps", s, 2, r.downshift, true, false);
    get_int("Ksteps", s, 3, r.offset, true, false);
    if (r.length < 0) r.length = 0;
    steps.push_back(r);
    for (int j = 0; j < r.length; j++) {
      float v = 0.0f;
      // The number of coefficients gathered so far is also the index of the next one in the flat
      // list.
      get_float("Kcoeffs", int(coeffs.size()), 0, v, true, false);
      coeffs.push_back(v);
    }
  }
  const int nsteps = int(steps.size());
  // Nothing is written when `ref` already holds the same kernel. The flags are compared first,
  // then each step with its taps.
  if (ref != nullptr && compare_bool(ref, "Kreversible", 0, 0, rev) &&
      compare_bool(ref, "Ksymmetric", 0, 0, sym) &&
      compare_int(ref, "Kextension", 0, 0, ext)) {
    bool same = true;
    int c = 0;
    for (int s = 0; same && s < nsteps; s++) {
      const step_record& r = steps[size_t(s)];
      same = compare_int(ref, "Ksteps", s, 0, r.length) &&
             compare_int(ref, "Ksteps", s, 1, r.min) &&
             compare_int(ref, "Ksteps", s, 2, r.downshift) &&
             compare_int(ref, "Ksteps", s, 3, r.offset);
      for (int j = 0; same && j < r.length; j++, c++)
        same = compare_float(ref, "Kcoeffs", c, 0, coeffs[size_t(c)]);
    }
    // Equal leading steps are not enough: `ref` must also have no step after the last one here, or
    // a longer kernel would pass as the same.
    int extra;
    if (same && !ref->get_int("Ksteps", nsteps, 0, extra, true, false))
      return 0;
  }
  if (nsteps > 255) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Cannot write ATK (arbitrary transform kernel) marker segment with"
        << " " << nsteps << " "
        << "lifting steps.  Maximum number of lifting steps is 255.";
    }
    rv_error_ended();
  }
  // The fixed part is marker 2, length 2, Satk 2 and step count 1, plus 4 for the scaling factor
  // when irreversible. A step adds position 1 and tap count 1, and when reversible downshift 1 and
  // offset 2; symmetric kernels omit the position. A reversible symmetric kernel with two steps of
  // length 2 takes 7 + 2 * (4 + 2) = 19 bytes.
  int64_t size = rev ? 7 : 11;
  for (const step_record& r : steps) {
    const int written = sym ? r.length / 2 : r.length;
    size += (rev ? 5 : 2) - (sym ? 1 : 0);
    size += int64_t(written) * (rev ? 2 : 4);
  }
  // The length field is 16 bits wide and counts itself but not the marker code, hence size - 2.
  if (size - 2 > 0xFFFF)
    rv_param_error(
        "Cannot write ATK (arbitrary transform kernel) marker segment: the "
        "lifting steps hold too many coefficients to fit within a single "
        "marker segment.");
  // A null `out` asks for the size alone.
  if (out == nullptr) return int(size);

  // Check every step before the first byte goes out.
  for (const step_record& r : steps) {
    // The position goes out as one signed byte and the tap count as one unsigned byte.
    if (!sym && (r.min < -128 || r.min > 127 || r.length > 255))
      rv_param_error(
          "Cannot write ATK (arbitrary transform kernel) marker segment with "
          "a non-symmetric wavelet kernel whose Ns or Ls value (see `Ksteps') "
          "is greater than 255.");
    // Only half the taps are coded, so the one-byte count reaches lengths up to 2 * 255 = 510.
    if (sym && r.length > 510)
      rv_param_error(
          "Cannot write ATK (arbitrary transform kernel) marker segment with "
          "a symmetric wavelet kernel whose Ls value (see `Ksteps') is "
          "greater than 510.");
  }
  // `idx` fits the low byte thanks to the range test at the top. The last term sets the
  // coefficient type: 256 gives code 1, 2-byte integers, and 512 gives code 2, 4-byte floats. The
  // parity flag equals the step count's parity, so read_marker inserts no empty step when it reads
  // this back.
  int satk = idx + (sym ? 2048 : 0) + (rev ? 4096 : 0) +
             ((nsteps & 1) ? 8192 : 0) + (ext == kExtSym ? 0x4000 : 0) +
             (rev ? 256 : 512);
  out->put_word16(RVU_ATK);
  out->put_word16(int(size - 2));
  out->put_word16(satk);
  if (!rev) {
    std::vector<double> sums;
    size_t c = 0;
    for (const step_record& r : steps) {
      double sum = 0.0;
      for (int j = 0; j < r.length; j++) sum += coeffs[c++];
      sums.push_back(sum);
    }
    out->put_word32(bits_of(float(dc_gain(nsteps, sums.data()))));
  }
  out->put_byte(uint8_t(nsteps));
  // Start of each step's taps in the flat list. It is needed because the steps go out last first:
  // lengths 2, 2 and 4 give 0, 2, 4 and 8.
  std::vector<size_t> first(size_t(nsteps) + 1, 0);
  for (int s = 0; s < nsteps; s++)
    first[size_t(s) + 1] = first[size_t(s)] + size_t(steps[size_t(s)].length);
  for (int s = nsteps - 1; s >= 0; s--) {
    const step_record& r = steps[size_t(s)];
    if (!sym) out->put_byte(uint8_t(r.min));
    if (rev) {
      out->put_byte(uint8_t(r.downshift));
      out->put_word16(r.offset);
    }
    const int written = sym ? r.length / 2 : r.length;
    out->put_byte(uint8_t(written));
    for (int j = 0; j < written; j++) {
      const float v = coeffs[first[size_t(s)] + size_t(j)];
      if (rev) {
        // Turns the tap back into its coded integer, rounding to nearest: 0.25 with downshift 2
        // gives floor(1.5) = 1, and -0.5 with downshift 1 gives floor(-0.5) = -1.
        const double iv = std::floor(double(v) * std::ldexp(1.0, r.downshift) + 0.5);
        out->put_word16(int(int64_t(iv)));
      } else {
        out->put_word32(bits_of(v));
      }
    }
  }
  return int(size);
}

// ---------------------------------------------------------------------------
// Copying

void atk_params::copy_transformed(rvu_params* source, int, int, bool,
                                  bool vflip, bool hflip) {
  bool rev, sym;
  if (!source->get_bool("Kreversible", 0, 0, rev)) return;
  // The symmetry flag decides whether a flip is possible, so a source that lacks it is finalised
  // first. This changes the source object.
  if (!source->get_bool("Ksymmetric", 0, 0, sym)) {
    source->finalize(false);
    if (!source->get_bool("Ksymmetric", 0, 0, sym)) return;
  }
  int ext = kExtCon;
  source->get_int("Kextension", 0, 0, ext);
  set_bool("Kreversible", 0, 0, rev);
  set_bool("Ksymmetric", 0, 0, sym);
  set_int("Kextension", 0, 0, ext);
  const bool flip = vflip || hflip;
  if (flip && !sym && !(vflip && hflip))
    rv_param_error(
        "Cannot transpose ATK marker segment information to a new codestream "
        "which has flippped geometry unless the transform filters are "
        "whole-sample symmetric, or flipping is to be applied in both the "
        "vertical and horizontal directions.  The reason for this is that the "
        "same transform kernels must be used in both directions, only one of "
        "which requires reversal of the lifting coefficients.");
  // `c` is the index of the current step's first tap, the same in source and target because
  // lengths do not change.
  int c = 0;
  for (int s = 0;; s++) {
    step_record r;
    if (!source->get_int("Ksteps", s, 0, r.length, true, false)) break;
    source->get_int("Ksteps", s, 1, r.min, true, false);
    source->get_int("Ksteps", s, 2, r.downshift, true, false);
    source->get_int("Ksteps", s, 3, r.offset, true, false);
    if (r.length < 0) r.length = 0;
    // Mirrors the tap positions about sample 0. Even steps change odd samples, whose index i
    // becomes -i - 1, and that accounts for the 2. For step 0 with length 3, position 0 becomes 2
    // - 0 - 3 = -1, so taps at 0 to 2 move to -1 to 1. Symmetric steps come out unchanged: length
    // 2 at step 1 gives 0 + 1 - 2 = -1.
    if (flip) r.min = ((s & 1) ? 0 : 2) - r.min - r.length;
    set_int("Ksteps", s, 0, r.length);
    set_int("Ksteps", s, 1, r.min);
    set_int("Ksteps", s, 2, r.downshift);
    set_int("Ksteps", s, 3, r.offset);
    for (int j = 0; j < r.length; j++) {
      // Reverses the tap order within the step: with c = 2 and length 2, the tap for index 2 comes
      // from index 3.
      const int from = flip ? c + r.length - 1 - j : c + j;
      float v;
      if (source->get_float("Kcoeffs", from, 0, v, true, false))
        set_float("Kcoeffs", c + j, 0, v);
    }
    c += r.length;
  }
}

}  // namespace rvu_core
