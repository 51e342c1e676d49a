// Writing the QCD/QCC and RGN marker segments.
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/qcd_params.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/common/rvu_output.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Subbands of a tile-component: 1 plus the detail bands of every level.
int count_subbands(rvu_params* cod, int levels) {
  // Entry 0 of each expansion is the level's own low band, which the next level splits further,
  // hence the minus 1. Five levels with four entries each give 1 + 5 * 3 = 16. A missing `Cdecomp'
  // record leaves the word at 3.
  uint16_t d[64];
  int n = 1;
  for (int l = 0; l < levels; l++) {
    int w = 3;
    cod->get_int("Cdecomp", l, 0, w);
    n += cod_params::expand_decomp_bands(w, d) - 1;
  }
  return n;
}

}  // namespace

// Returns the segment's full length, marker code included, or 0 when there is nothing to write:
// past the first tile-part, or when `last_marked' already conveys the same values. A null `out'
// asks for the length alone and goes through the same comparison, so the measuring call and the
// writing call agree.
int qcd_params::write_marker(rvu_output* out, rvu_params* last_marked,
                             int tpart_idx) {
  if (tpart_idx != 0) return 0;
  const int tile = get_tile(), comp = get_comp();
  rvu_params* cod_cl = find_cluster("COD");
  rvu_params* cod = cod_cl ? cod_cl->locate(tile, comp, 0, true) : nullptr;
  int levels;
  bool rev;
  if (cod == nullptr || !cod->get_int("Clevels", 0, 0, levels) ||
      !cod->get_bool("Creversible", 0, 0, rev))
    rv_param_error(
        "Cannot write QCD/QCC marker segment without first completing "
        "relevant COD/COC information!");
  int guard;
  if (!get_int("Qguard", 0, 0, guard))
    rv_param_error(
        "Cannot write QCD/QCC marker segment yet! No info on guard bits.");
  // Stays false for reversible coding without a lookup, so the entry count below covers all
  // subbands.
  bool derived = false;
  if (!rev && !get_bool("Qderived", 0, 0, derived))
    rv_param_error(
        "Cannot write QCD/QCC marker segment yet!  Not clear whether quant "
        "steps are derived from the LL band step size.");
  const int entries = derived ? 1 : count_subbands(cod, levels);

  if (last_marked != nullptr) {
    // `cod_cl' cannot be null here, because `cod' was found through it.
    rvu_params* ref_cod =
        cod_cl->locate(last_marked->get_tile(), last_marked->get_comp(), 0, true);
    int ref_levels;
    bool ref_rev, ref_derived = false;
    if (ref_cod == nullptr || !ref_cod->get_int("Clevels", 0, 0, ref_levels) ||
        !ref_cod->get_bool("Creversible", 0, 0, ref_rev))
      rv_param_error(
          "Cannot write QCD/QCC marker segment without first completing all "
          "relevant COD/COC information!");
    if (!ref_rev) last_marked->get_bool("Qderived", 0, 0, ref_derived);
    // Subbands are compared only when level count, reversibility, guard bits and style agree; the
    // loop then stops at the first difference.
    bool same = ref_rev == rev && ref_levels == levels &&
                compare_int(last_marked, "Qguard", 0, 0, guard) &&
                (rev || ref_derived == derived);
    for (int i = 0; i < entries && same; i++) {
      if (rev) {
        int r;
        if (!get_int("Qabs_ranges", i, 0, r))
          rv_param_error(
              "Cannot write QCD/QCC marker segment yet!  Absolute reversible "
              "ranging information not available.");
        same = compare_int(last_marked, "Qabs_ranges", i, 0, r);
      } else {
        float s;
        if (!get_float("Qabs_steps", i, 0, s))
          rv_param_error(
              "Cannot write QCD/QCC marker segment yet!  Absolute step size "
              "information not available.");
        // Exact float comparison is workable because finalize stores steps in the form the segment
        // represents, so equal codes give equal floats.
        same = compare_float(last_marked, "Qabs_steps", i, 0, s);
      }
    }
    if (same) return 0;
  }
  if (guard < 0 || guard > 7)
    rv_param_error("Illegal number of guard bits, ", guard,
                     ". Legal range is from 0 to 7.");
  const int comp_bytes = comp < 0 ? 0 : rv_comp_field_bytes(this);
  // The 5 bytes are marker code, length and style byte. Sixteen reversible entries make a QCD of
  // 21 bytes, sixteen irreversible ones 37; a one-byte component field adds 1.
  const int size = 5 + comp_bytes + (rev ? entries : 2 * entries);
  if (out == nullptr) return size;
  const int profile = rv_siz_profile(this, 2);
  if (tile >= 0 && profile == 0) {
    rvu_warning w(RVU_CORE_WARNING);
    w << "Profile violation detected (code-stream is technically illegal).  "
         "QCD/QCC marker segments may only appear in the main header of a "
         "Profile-0 code-stream.  You should set \"Sprofile\" to 1 or 2.  "
         "Problem detected in tile "
      << tile << ".";
  }
  // Unlike the Profile-0 case above, which warns and goes on, this one ends the write.
  if (tile >= 0 && profile >= 4 && profile <= 9)
    rv_param_error(
        "Profile violation detected.  QCD/QCC marker segments may only "
        "appear in the main header of a code-stream marked with one of the "
        "Digital Cinema or BROADCAST profiles.");
  // Every entry is checked before anything is written.
  std::vector<int> values(size_t(entries), 0);
  for (int i = 0; i < entries; i++) {
    if (rev) {
      int r;
      if (!get_int("Qabs_ranges", i, 0, r))
        rv_param_error(
            "Insufficient absolute ranging parameters available for writing "
            "QCD/QCC marker segment");
      if (r < 0 || r > 31)
        rv_param_error(
            "Absolute ranging parameters for reversibly compressed subbands "
            "must be non-negative, no larger than 31!");
      // The range fills the upper five bits of its byte: 9 becomes 72. The limit of 31 keeps it
      // inside them.
      values[size_t(i)] = r << 3;
    } else {
      float s;
      if (!get_float("Qabs_steps", i, 0, s))
        rv_param_error(
            "Insufficient absolute quantization step size parameters "
            "available for writing QCD/QCC marker segment.");
      int e, m;
      quantize_step(s, e, m);
      // Five bits of exponent above eleven of mantissa: e = 8 and m = 1024 give 16384 + 1024 =
      // 17408.
      values[size_t(i)] = (e << 11) | m;
    }
  }
  out->put_word16(comp < 0 ? RVU_QCD : RVU_QCC);
  // The length field counts itself but not the two bytes of the marker code.
  out->put_word16(size - 2);
  if (comp >= 0) {
    if (comp_bytes == 2) out->put_byte(uint8_t(comp >> 8));
    out->put_byte(uint8_t(comp));
  }
  // The style sits in the low bits and the guard bits in the top three, so separate steps with one
  // guard bit give 2 + 32 = 34. A guard above 7 would overflow the byte.
  out->put_byte(uint8_t((rev ? 0 : derived ? 1 : 2) + guard * 32));
  for (int x : values) {
    if (rev)
      out->put_byte(uint8_t(x));
    else
      out->put_word16(x);
  }
  return size;
}

// Written per component only; an object for all components returns 0. A missing `Rshift' counts as
// 0 on both sides, so a zero shift with no earlier segment writes nothing, while a return to 0
// after a nonzero one is written.
int rgn_params::write_marker(rvu_output* out, rvu_params* last_marked,
                             int tpart_idx) {
  const int comp = get_comp();
  if (tpart_idx != 0 || comp < 0) return 0;
  int shift = 0, ref_shift = 0;
  get_int("Rshift", 0, 0, shift);
  if (last_marked != nullptr) last_marked->get_int("Rshift", 0, 0, ref_shift);
  if (shift == ref_shift) return 0;
  if (shift < 0 || shift > 255)
    rv_param_error("Illegal ROI up-shift, ", shift,
                     ". Legal range is from 0 to 255!");
  const int profile = rv_siz_profile(this, 2);
  if (profile >= 4 && profile <= 9)
    rv_param_error(
        "Profile violation detected.  RGN marker segments are disallowed in "
        "code-streams marked with any of the Digital Cinema or BROADCAST "
        "profiles.");
  const int comp_bytes = rv_comp_field_bytes(this);
  // Marker code, length, style and shift take 6 bytes, the component index 1 or 2 more.
  const int size = 6 + comp_bytes;
  if (out == nullptr) return size;
  out->put_word16(RVU_RGN);
  out->put_word16(size - 2);
  if (comp_bytes == 2) out->put_byte(uint8_t(comp >> 8));
  out->put_byte(uint8_t(comp));
  out->put_byte(uint8_t(0));
  out->put_byte(uint8_t(shift));
  return size;
}

}  // namespace rvu_core

namespace rvu_core {

// Fills in `Rlevels' as 4 when none is found. A shift above 37 draws a warning but is kept;
// write_marker enforces the hard limit of 255.
void rgn_params::finalize(bool after_reading) {
  if (after_reading) return;
  int v;
  if (!get_int("Rlevels", 0, 0, v)) set_int("Rlevels", 0, 0, 4);
  if (get_int("Rshift", 0, 0, v) && v > 37) {
    rvu_warning w(RVU_CORE_WARNING);
    w << "Up-shift values in the RGN marker segment should not need to "
         "exceed 37 under any circumstances.  The use of a larger value, "
      << v << " in this case, may cause problems.";
  }
}

}  // namespace rvu_core
