// Quantization parameters for generation: default guard bits, reversible
// ranges from the kernel's BIBO gains, irreversible steps from its energy
// gains, and the steps replaced by what the marker segment can carry.
#include <cmath>
#include <memory>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/qcd_params.h"
#include "core/jpeg2000/params/qcd_subbands.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_kernels.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Largest lifting-step support accepted from kernel parameters; the ATK
// segment cannot express more.
constexpr int kMaxSupport = 510;
// A record with index 255, the 256th, is already refused, so a kernel has at most 255 steps.
constexpr int kMaxSteps = 255;

// The kernel of ATK instance `index` for `tile`.
std::unique_ptr<rvu_kernels> atk_kernel(rvu_params* any, int tile, int index) {
  // The object found must carry the requested instance number and a `Kreversible' value. Without
  // the first test, a lookup that settles for another instance would yield gains of the wrong
  // kernel.
  rvu_params* cl = any->find_cluster("ATK");
  rvu_params* atk = cl != nullptr ? cl->locate(tile, -1, index, true) : nullptr;
  bool rev = false;
  if (atk == nullptr || atk->get_instance() != index ||
      !atk->get_bool("Kreversible", 0, 0, rev))
    rv_param_error(
        "Unable to find the ATK (arbitrary transform kernel) information "
        "needed to finalize QCD/QCC quantization parameters.  The value of "
        "the `Catk' index is ",
        index, ".");
  bool sym = false;
  int ext = 0;
  atk->get_bool("Ksymmetric", 0, 0, sym);
  // Without a `Kextension' value the extension follows the symmetry: 1 for a symmetric kernel,
  // else 0.
  if (!atk->get_int("Kextension", 0, 0, ext)) ext = sym ? 1 : 0;
  std::vector<rvu_lifting_step_desc> steps;
  std::vector<float> coeffs;
  for (int s = 0;; s++) {
    rvu_lifting_step_desc d;
    // The first missing record ends the list. Extension is switched off, since a repeated last
    // record would leave the list without an end.
    if (!atk->get_int("Ksteps", s, 0, d.support_length, true, false)) break;
    if (s >= kMaxSteps || d.support_length < 0 ||
        d.support_length > kMaxSupport ||
        !atk->get_int("Ksteps", s, 1, d.support_min, true, false) ||
        d.support_min < -kMaxSupport || d.support_min > kMaxSupport)
      rv_param_error(
          "Invalid or incomplete `Ksteps' record found while finalizing "
          "QCD/QCC quantization parameters for the kernel of ATK instance ",
          index, ".");
    atk->get_int("Ksteps", s, 2, d.downshift, true, false);
    atk->get_int("Ksteps", s, 3, d.rounding_offset, true, false);
    // Coefficients of all steps lie in one flat list, and its current size is the next record to
    // read. If step 0 has support 2, step 1 starts at `Kcoeffs' record 2.
    for (int j = 0; j < d.support_length; j++) {
      float c;
      if (!atk->get_float("Kcoeffs", int(coeffs.size()), 0, c, true, false))
        rv_param_error(
            "Insufficient `Kcoeffs' records found while finalizing QCD/QCC "
            "quantization parameters for the kernel of ATK instance ",
            index, ".");
      coeffs.push_back(c);
    }
    steps.push_back(d);
  }
  if (steps.empty())
    rv_param_error(
        "No lifting steps found while finalizing QCD/QCC quantization "
        "parameters for the kernel of ATK instance ",
        index, ".");
  return std::unique_ptr<rvu_kernels>(
      new rvu_kernels(int(steps.size()), steps.data(), coeffs.data(), sym,
                      ext == 1, rev));
}

// Stops gains that finalize cannot work with: an infinite one would never drop below the limit in
// its halving loop, and a NaN or negative one has no usable square root.
double checked_gain(double g) {
  if (!std::isfinite(g) || g < 0.0)
    rv_param_error(
        "The transform kernel's gains are not finite; cannot derive "
        "quantization parameters from them.");
  return g;
}

// Gain of one direction; the caller multiplies the horizontal and vertical results, as the
// transform is separable.
double bibo_gain(rvu_kernels& k, const qcd_band_pattern& p, int dir) {
  return checked_gain(k.get_bibo_gain(p.levels[dir], p.branches[dir],
                                      p.flags[dir]));
}

double energy_gain(rvu_kernels& k, const qcd_band_pattern& p, int dir) {
  return checked_gain(k.get_energy_gain(p.levels[dir], p.branches[dir],
                                        p.flags[dir]));
}

// Records 0, 1, ... of `name` available through inheritance, derived
// values left out.
int count_given(rvu_params* p, const char* name, bool is_float) {
  // Stops at the first gap. Extension must stay off, or an extending attribute would answer for
  // every index and the loop would not end.
  int n = 0;
  for (;; n++) {
    float f;
    int v;
    const bool got =
        is_float ? p->get_float(name, n, 0, f, true, false, false)
                 : p->get_int(name, n, 0, v, true, false, false);
    if (!got) return n;
  }
}

}  // namespace

// Needs the COD attributes of the same tile-component in final form, since reversibility, level
// count and kernel decide which records are made and how many. The reversible branch yields
// `Qabs_ranges' and returns; the rest yields `Qabs_steps'. After reading, nothing is filled in.
void qcd_params::finalize(bool after_reading) {
  if (after_reading) return;
  const int tile = get_tile(), comp = get_comp();
  int guard;
  if (!get_int("Qguard", 0, 0, guard)) {
    guard = 1;
    set_int("Qguard", 0, 0, guard);
  }
  if (guard < 0 || guard > 7)
    rv_param_error("Illegal number of guard bits, ", guard,
                     ". Legal range is from 0 to 7.");

  rvu_params* cod_cl = find_cluster("COD");
  rvu_params* cod = cod_cl != nullptr ? cod_cl->locate(tile, comp, 0, true)
                                      : nullptr;
  bool rev = false;
  int levels = 0, kernel_id = 0;
  if (cod == nullptr || !cod->get_bool("Creversible", 0, 0, rev) ||
      !cod->get_int("Clevels", 0, 0, levels) ||
      !cod->get_int("Ckernels", 0, 0, kernel_id))
    rv_param_error(
        "Cannot finalize QCD/QCC quantization parameters without first "
        "completing the relevant COD/COC information (\"Creversible\", "
        "\"Clevels\" and \"Ckernels\").  The COD/COC parameters must be "
        "finalized first.");
  if (levels < 0 || levels > 32)
    rv_param_error("Cannot finalize QCD/QCC quantization parameters for ",
                     levels,
                     " DWT levels.  Legal range is from 0 to 32.");
  const std::vector<qcd_band_pattern> bands = qcd_band_patterns(cod, levels);
  int n = int(bands.size());
  const int given_steps = count_given(this, "Qabs_steps", true);
  const int given_ranges = count_given(this, "Qabs_ranges", false);

  // The kernel lives only for this call; an error while it is in use
  // releases it on the way out.
  std::unique_ptr<rvu_kernels> kernel;
  // Built on first use, so a complete set of given ranges or steps needs no kernel, and missing
  // ATK information is then no error.
  auto get_kernel = [&]() -> rvu_kernels& {
    if (!kernel) {
      if (kernel_id == Ckernels_ATK) {
        int catk = 0;
        cod->get_int("Catk", 0, 0, catk);
        kernel = atk_kernel(this, tile, catk);
      } else {
        kernel.reset(new rvu_kernels(kernel_id, rev));
      }
    }
    return *kernel;
  };

  bool derived = false;
  const bool has_derived = get_bool("Qderived", 0, 0, derived);
  if (rev) {
    // One derived step has no meaning for reversible ranges, so an inherited or given true is
    // overridden here.
    if (!has_derived || derived) set_bool("Qderived", 0, 0, false);
    // A set with exactly one range per subband is kept; with any other count all ranges are
    // computed anew.
    if (given_ranges == n) return;
    rvu_params* siz = find_cluster("SIZ");
    int p = 0;
    // An object for all components works from the depth of component 0.
    if (siz == nullptr || !siz->get_int("Sprecision", comp < 0 ? 0 : comp, 0, p))
      rv_param_error(
          "Trying to finalize quantization parameter attributes without "
          "first providing any information about the image component "
          "bit-depths (i.e. \"Sprecision\").");
    if (p < 1 || p > 38)
      rv_param_error("Illegal component bit-depth (\"Sprecision\"), ", p,
                       ", found while finalizing quantization parameters.  "
                       "Legal range is from 1 to 38.");
    if (comp < 0) {
      // Components of another depth need ranges of their own.
      for (int c = 1; c < get_num_comps(); c++) {
        int pc;
        if (siz->get_int("Sprecision", c, 0, pc) && pc != p)
          locate(tile, c, 0, false);
      }
    }
    // The reversible colour transform widens difference channels by one bit, and with three or
    // more components that bit is added whether or not the transform is in use.
    if (rv_siz_components(this) >= 3) p++;
    // Tests the value after the step above: 4 bits in three components have become 5 and gain
    // nothing more, while 3 bits become 4 and then 5.
    if (p < 5) p++;
    rvu_kernels& k = get_kernel();
    const double limit = double(0.9f);
    std::vector<int> ranges(bands.size());
    for (size_t b = 0; b < bands.size(); b++) {
      double g = bibo_gain(k, bands[b], 0) * bibo_gain(k, bands[b], 1);
      // Every halving needed to bring the gain down to 0.9 costs one bit. With p = 8, guard = 1
      // and gain 2, r starts at 7, the gain goes 2, 1, 0.5, and r ends at 9.
      int r = p - guard;
      for (; g > limit; g *= 0.5) r++;
      ranges[b] = r;
    }
    // Stored after all gains have passed their check, so a refused gain leaves the earlier records
    // untouched.
    for (size_t b = 0; b < ranges.size(); b++)
      set_int("Qabs_ranges", int(b), 0, ranges[b]);
    // Lets count_given pass over these values, so a later call does not mistake them for ranges
    // supplied from outside.
    set_derived("Qabs_ranges");
    return;
  }

  float qstep = 0.0f;
  bool have_qstep = get_float("Qstep", 0, 0, qstep);
  if (!have_qstep) {
    // Without `Qstep' the number of given steps decides. For 16 subbands, 16 or more are taken as
    // a full set, a single one as the LL step of the derived style, and any other count falls
    // through to the default. With zero levels n is 1, so one step counts as a full set.
    if (given_steps >= n) {
      if (!has_derived || derived) set_bool("Qderived", 0, 0, false);
      derived = false;
    } else if (given_steps == 1) {
      if (!has_derived || !derived) set_bool("Qderived", 0, 0, true);
      derived = true;
      n = 1;
    } else {
      qstep = 1.0f / 256.0f;
      set_float("Qstep", 0, 0, qstep);
      have_qstep = true;
    }
  }

  std::vector<float> steps(size_t(n), 0.0f);
  bool own_values = false;  // the steps are this object's own given ones
  if (have_qstep) {
    float own;
    if (get_float("Qabs_steps", 0, 0, own, false, false, false)) {
      rvu_warning w(RVU_CORE_WARNING);
      w << "Some absolute step sizes which you have supplied will be "
           "ignored, since `Qstep' has been used or a default value for "
           "`Qstep' has been forced.  If you want to specify explicit "
           "absolute step sizes, you must not use `Qstep' anywhere in the "
           "inheritance path of the relevant tile-component.  In practice, "
           "this means that you must prevent a default `Qstep' attribute "
           "from being synthesized at a higher level in the inheritance path "
           "(e.g., at the global level) by using one of the available methods "
           "to explicitly specify quantization step sizes -- you can specify "
           "a full set, or you can specify a single value and use the "
           "efficient `Qderived' option.";
    }
    if (!get_bool("Qderived", 0, 0, derived)) {
      derived = false;
      set_bool("Qderived", 0, 0, false);
    }
    if (derived) {
      n = 1;
      steps.resize(1);
    }
    rvu_kernels& k = get_kernel();
    // Dividing by the root of the energy gain makes an error of one step weigh alike in every
    // subband: a gain product of 4 turns a `Qstep' of 1/256 into 1/512.
    for (int b = 0; b < n; b++) {
      const double g = energy_gain(k, bands[size_t(b)], 0) *
                       energy_gain(k, bands[size_t(b)], 1);
      // A zero gain leaves a step the quantizer refuses below.
      steps[size_t(b)] =
          g > 0.0 ? float(double(qstep) / std::sqrt(g)) : 0.0f;
    }
  } else {
    // Given steps: this object's own, else inherited ones.
    float f;
    // Decides about the derived mark at the end: steps given on this object stay marked as given,
    // while copies of inherited ones become derived.
    own_values = get_float("Qabs_steps", 0, 0, f, false, false, false);
    for (int b = 0; b < n; b++)
      get_float("Qabs_steps", b, 0, steps[size_t(b)], true, false, false);
  }

  // Store what the marker segment will carry.
  for (int b = 0; b < n; b++) {
    int e, m;
    quantize_step(steps[size_t(b)], e, m);
    // Rebuilds the step from its coded form: e = 8 and m = 1024 give 1.5 / 256. Later comparisons
    // and the written segment thus work from the same value.
    steps[size_t(b)] = float(std::ldexp(1.0 + m / 2048.0, -e));
  }
  // Must follow the loop that reads given steps. Once this object holds a record of its own,
  // get_field stops inheriting, and the steps still unread would not be found.
  for (int b = 0; b < n; b++) set_float("Qabs_steps", b, 0, steps[size_t(b)]);
  if (!own_values) set_derived("Qabs_steps");
}

}  // namespace rvu_core
