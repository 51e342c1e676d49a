// Copying quantization and region-of-interest parameters into a
// transformed code-stream (levels discarded, geometry transposed).
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/qcd_params.h"
#include "core/jpeg2000/params/qcd_subbands.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Carries quantization and region-of-interest settings from a source object into a target with
// fewer resolution levels or swapped axes. Guard bits and the derived flag are taken over as they
// are, while the per-subband records go through a table of source positions, because a transposed
// level may list its bands in another order. That table needs the source's COD attributes; without
// them the records stay uncopied.
uint16_t swap_directions(uint16_t d) { return uint16_t((d >> 8) | (d << 8)); }

}  // namespace

void qcd_params::copy_transformed(rvu_params* source, int, int discard_levels,
                                  bool transpose, bool, bool) {
  int guard;
  bool derived;
  if (source->get_int("Qguard", 0, 0, guard, false)) set_int("Qguard", 0, 0, guard);
  if (source->get_bool("Qderived", 0, 0, derived, false))
    set_bool("Qderived", 0, 0, derived);
  rvu_params* cod_cl = source->find_cluster("COD");
  rvu_params* cod = cod_cl != nullptr ? cod_cl->locate(source->get_tile(),
                                                       source->get_comp(), 0, true)
                                      : nullptr;
  int levels;
  bool rev;
  if (cod == nullptr || !cod->get_int("Clevels", 0, 0, levels) ||
      !cod->get_bool("Creversible", 0, 0, rev))
    return;
  const int kept = levels - discard_levels;
  if (discard_levels < 0 || kept < 0 || levels > 32) return;
  const char* name = rev ? "Qabs_ranges" : "Qabs_steps";

  // Source positions of the target entries, in target order.
  std::vector<int> from(1, 0);
  int pos = 1;
  for (int s = 1; s <= kept; s++) {
    // Records run from the deepest level to the finest, so discarded levels fall off the end: with
    // 5 levels and 2 discarded, words 4, 3 and 2 are visited and from[] stops before the records
    // of levels 1 and 0.
    const int word = qcd_decomp_word(cod, levels - s);
    uint16_t src[64], dst[64];
    const int count = cod_params::expand_decomp_bands(word, src);
    if (!transpose) {
      for (int b = 1; b < count; b++) from.push_back(pos + b - 1);
    } else {
      const int tcount = cod_params::expand_decomp_bands(
          cod_params::transpose_decomp(word), dst);
      for (int b = 1; b < tcount; b++) {
        // Falls back to the same position when no source band has the swapped descriptor.
        int match = b;
        for (int k = 1; k < count; k++)
          if (src[k] == swap_directions(dst[b])) match = k;
        from.push_back(pos + match - 1);
      }
    }
    pos += count - 1;
  }
  for (size_t t = 0; t < from.size(); t++) {
    // Inheritance and extension are both off, so a record the source lacks is skipped instead of
    // being filled from its last one.
    if (rev) {
      int r;
      if (source->get_int(name, from[t], 0, r, false, false))
        set_int(name, int(t), 0, r);
    } else {
      float f;
      if (source->get_float(name, from[t], 0, f, false, false))
        set_float(name, int(t), 0, f);
    }
  }
}

void rgn_params::copy_transformed(rvu_params* source, int, int, bool, bool,
                                  bool) {
  int shift;
  if (source->get_int("Rshift", 0, 0, shift, false)) set_int("Rshift", 0, 0, shift);
}

}  // namespace rvu_core
