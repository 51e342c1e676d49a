// COD/COC finalisation while a code-stream is being generated: defaults,
// DFS and ADS index allocation, the transform flags and the code-block and
// precinct sizes.  The profile rules are in cod_params_profile.cpp.
#include <cstdint>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/rv_param_util.h"

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Records of `name` in `p`, not extrapolated; looked up through inheritance
// when `inherit` is set, else the object's own only.
std::vector<int> records_of(rvu_params* p, const char* name, bool inherit) {
  std::vector<int> out;
  int v;
  for (int r = 0; p->get_int(name, r, 0, v, inherit, false); r++)
    out.push_back(v);
  return out;
}

// Compares two record lists as the infinite sequences they describe: a list
// that has run out keeps its last record (3 for an empty list).  `mask`
// selects the bits compared.
bool same_structure(const std::vector<int>& a, const std::vector<int>& b,
                    uint32_t mask) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  for (size_t r = 0; r < n; r++) {
    const int x = a.empty() ? 3 : a[r < a.size() ? r : a.size() - 1];
    const int y = b.empty() ? 3 : b[r < b.size() ? r : b.size() - 1];
    if ((uint32_t(x) & mask) != (uint32_t(y) & mask)) return false;
  }
  return true;
}

const char kTileDownsampling[] =
    "You are attempting to define a decomposition structure within a tile, "
    "which involves a different downsampling structure (different primary "
    "subband decomposition -- first character code of each record in "
    "`Cdecomp' attribute) to that defined (implicitly or explicitly) for the "
    "main codestream header.  This is illegal.";

// The DFS index of the main-header object a tile object inherits from.
int main_header_dfs(rvu_params* tile_obj) {
  rvu_params* main = tile_obj->locate(-1, tile_obj->get_comp(), 0, true);
  int idx = 0;
  if (main != nullptr) main->get_int("Cdfs", 0, 0, idx);
  return idx;
}

bool is_cinema(int profile) { return profile == 4 || profile == 5; }
bool is_scalable_cinema(int profile) { return profile == 7 || profile == 8; }

}  // namespace

// ---------------------------------------------------------------------------
// Step 1: defaults and the DFS/ADS indices

void cod_params::set_generation_defaults(int profile) {
  const bool neutral = get_comp() < 0;  // component-neutral attributes
  int v;
  bool b;
  if (!get_int("Clayers", 0, 0, v)) {
    v = 1;
    if (neutral) set_int("Clayers", 0, 0, 1);
  }
  if (v > 16384)
    rv_param_error(
        "Illegal number of quality layers, ", v,
        ", detected by coding parameter sub-system; legal code-streams may "
        "have no more than 16384 quality layers.");
  if (neutral) {
    if (!get_bool("Cuse_sop", 0, 0, b)) set_bool("Cuse_sop", 0, 0, profile == 9);
    if (!get_bool("Cuse_eph", 0, 0, b)) set_bool("Cuse_eph", 0, 0, profile == 9);
    for (int f = 0; f < 2; f++)
      if (!get_bool("Calign_blk_last", 0, f, b))
        set_bool("Calign_blk_last", 0, f, false);
  }
  if (!get_int("Clevels", 0, 0, v)) {
    v = 5;
    set_int("Clevels", 0, 0, 5);
  }
  // Checked here already: the DFS and ADS records below are written per
  // level.
  if (v > 32)
    rv_param_error(
        "Illegal number of DWT levels, ", v,
        ", detected by coding parameter sub-system; legal code-streams may "
        "have no more than 32 DWT levels in any given tile-component.");

  const std::vector<int> decomp = records_of(this, "Cdecomp", false);
  if (decomp.empty()) return;
  bool non_mallat = false, arbitrary = false;
  for (int w : decomp) {
    if ((w & 3) != 3) non_mallat = true;
    if (uint32_t(w) > 3) arbitrary = true;
  }
  if (!non_mallat) {
    // Mallat splits alone in a tile cannot undo the main header's
    // downsampling styles, which a reader applies to every tile.
    if (get_tile() >= 0 && main_header_dfs(this) != 0)
      rv_param_error(kTileDownsampling);
    set_int("Cdfs", 0, 0, 0);
  } else if (!get_int("Cdfs", 0, 0, v, false))
    set_int("Cdfs", 0, 0, find_dfs_index(decomp));
  if (!arbitrary)
    set_int("Cads", 0, 0, 0);
  else if (!get_int("Cads", 0, 0, v, false))
    set_int("Cads", 0, 0, find_ads_index(decomp));
}

int cod_params::find_dfs_index(const std::vector<int>& decomp) {
  if (get_tile() >= 0) {
    // Downsampling styles are a property of the main header.
    const int idx = main_header_dfs(this);
    if (idx == 0)
      rv_param_error(kTileDownsampling);
    return idx;
  }
  int highest = 0;
  for (int c = -1; c < get_comp(); c++) {
    rvu_params* other = locate_exact(-1, c, 0);
    int idx = 0;
    if (other == nullptr || other == this ||
        !other->get_int("Cdfs", 0, 0, idx) || idx <= 0)
      continue;
    if (same_structure(decomp, records_of(other, "Cdecomp", true), 3))
      return idx;
    if (idx > highest) highest = idx;
  }
  const int idx = highest + 1;
  rvu_params* dfs = find_cluster("DFS");
  if (dfs == nullptr || dfs->locate(-1, -1, idx, false) == nullptr)
    rv_param_error(
        "Unable to allocate DFS (Downsampling Factor Styles) information for "
        "a `Cdecomp' attribute with primary splits other than `B': the "
        "parameter set has no DFS cluster.");
  return idx;
}

int cod_params::find_ads_index(const std::vector<int>& decomp) {
  rvu_params* ads = find_cluster("ADS");
  if (ads == nullptr)
    rv_param_error(
        "Unable to allocate ADS (Arbitrary Decomposition Styles) information "
        "for a `Cdecomp' attribute with splits beyond the primary ones: the "
        "parameter set has no ADS cluster.");
  const int tile = get_tile();
  // Every existing instance counts as taken, even one that holds nothing yet
  // (allocated for another object), so distinct structures never share one.
  int highest = 0;
  auto walk = [&](rvu_params* head) {
    for (rvu_params* p = head; p != nullptr; p = p->next_instance()) {
      const int idx = p->get_instance();
      if (idx <= highest) continue;  // hidden by the tile's own instance
      highest = idx;
      if (p->num_records("Ddecomp") == 0 && p->num_records("DOads") == 0 &&
          p->num_records("DSads") == 0)
        continue;
      if (p->num_records("Ddecomp") > 0 &&
          same_structure(decomp, records_of(p, "Ddecomp", false), 0xFFFFFFFFu))
        return idx;
    }
    return 0;
  };
  int idx = 0;
  if (tile >= 0) idx = walk(ads->locate_exact(tile, -1, 0));
  if (idx == 0) idx = walk(ads->locate_exact(-1, -1, 0));
  if (idx != 0) return idx;
  idx = highest + 1;
  if (ads->locate(tile, -1, idx, false) == nullptr)
    rv_param_error(
        "Unable to allocate ADS (Arbitrary Decomposition Styles) information "
        "for a `Cdecomp' attribute: the ADS cluster has no room for it.");
  return idx;
}

// ---------------------------------------------------------------------------
// Step 5: objects that carry the indices

void cod_params::make_index_carriers(int cads, int cdfs) {
  if (get_tile() >= 0) return;
  // A DFS index is recorded only in main-header COC segments.
  if (get_comp() < 0 && cdfs > 0)
    for (int c = 0; c < get_num_comps(); c++) locate(-1, c, 0, false);
  // An ADS index is recorded only in tile-header segments.
  if (cads > 0)
    for (int t = 0; t < get_num_tiles(); t++) locate(t, get_comp(), 0, false);
}

// ---------------------------------------------------------------------------
// Steps 8 to 12

int cod_params::recompute_mct() {
  rvu_params* siz = find_cluster("SIZ");
  int mcomps = 0, stages = 0;
  if (siz == nullptr || !siz->get_int("Mcomponents", 0, 0, mcomps) ||
      mcomps <= 0)
    return 0;
  rvu_params* mco_cl = find_cluster("MCO");
  rvu_params* mco = mco_cl ? mco_cl->locate(get_tile(), -1, 0, true) : nullptr;
  if (mco == nullptr || !mco->get_int("Mnum_stages", 0, 0, stages)) return 0;
  rvu_params* mcc_cl = find_cluster("MCC");
  int mct = 0;
  for (int s = 0; s < stages; s++) {
    int idx = 0;
    if (!mco->get_int("Mstages", s, 0, idx, true, false)) break;
    rvu_params* mcc =
        mcc_cl ? mcc_cl->locate(get_tile(), -1, idx, true) : nullptr;
    if (mcc == nullptr) continue;
    int kind;
    for (int r = 0; mcc->get_int("Mstage_xforms", r, 0, kind, true, false);
         r++) {
      if (kind == 0 || kind == 9) mct |= 2;  // DEP or MATRIX: ARRAY
      if (kind == 3) mct |= 4;               // DWT
    }
  }
  return mct;
}

// The reversibility a component of this tile will have once finalised; the
// component objects are finalised after this one.
bool cod_params::component_reversible(int comp, bool& reversible) {
  rvu_params* o = locate(get_tile(), comp, 0, true);
  if (o == nullptr) return false;
  if (o == this) return get_bool("Creversible", 0, 0, reversible);
  int atk = 0, kernels = 0;
  if (o->get_int("Catk", 0, 0, atk, false) && atk != 0) {
    rvu_params* cl = find_cluster("ATK");
    rvu_params* k = cl ? cl->locate(get_tile(), -1, atk, true) : nullptr;
    return k != nullptr && k->get_bool("Kreversible", 0, 0, reversible);
  }
  if (o->get_int("Ckernels", 0, 0, kernels, false) && kernels != Ckernels_ATK) {
    reversible = kernels == Ckernels_W5X3;
    return true;
  }
  return o->get_bool("Creversible", 0, 0, reversible);
}

bool cod_params::default_ycc() {
  rvu_params* siz = find_cluster("SIZ");
  if (siz == nullptr || rv_siz_components(this) < 3) return false;
  int mcomps = 0;
  if (siz->get_int("Mcomponents", 0, 0, mcomps) && mcomps > 0) return false;
  int first[4] = {0, 0, 0, 0};
  for (int c = 0; c < 3; c++) {
    bool rev = false;
    int v[4];
    if (!component_reversible(c, rev) ||
        !siz->get_int("Sprecision", c, 0, v[1]) ||
        !siz->get_int("Ssampling", c, 0, v[2]) ||
        !siz->get_int("Ssampling", c, 1, v[3]))
      return false;  // unknown: no colour transform
    v[0] = rev ? 1 : 0;
    for (int k = 0; k < 4; k++) {
      if (c == 0) first[k] = v[k];
      if (v[k] != first[k]) return false;
    }
  }
  return true;
}

void cod_params::finish_generation(int profile) {
  const bool neutral = get_comp() < 0;
  int v;
  bool b;
  if (neutral) {
    set_int("Cmct", 0, 0, recompute_mct());
    int mcomps = 0;
    rvu_params* siz = find_cluster("SIZ");
    if (siz != nullptr) siz->get_int("Mcomponents", 0, 0, mcomps);
    if (!get_bool("Cycc", 0, 0, b))
      set_bool("Cycc", 0, 0, default_ycc());
    else if (b && (rv_siz_components(this) < 3 || mcomps > 0))
      set_bool("Cycc", 0, 0, false);
  }

  // The IMF profiles demand 32 x 32 blocks as the cinema ones do, so they
  // share the cinema default.
  const bool small_blocks =
      is_cinema(profile) || is_scalable_cinema(profile) || profile == 10;
  if (!get_int("Cblk", 0, 0, v)) {
    set_int("Cblk", 0, 0, small_blocks ? 32 : 64);
    set_int("Cblk", 0, 1, small_blocks ? 32 : 64);
  }
  if (!get_int("Cmodes", 0, 0, v)) set_int("Cmodes", 0, 0, 0);
  if (neutral && !get_int("Corder", 0, 0, v))
    set_int("Corder", 0, 0, (profile >= 4 && profile <= 10) ? 4 : 0);
  int levels = 0;
  get_int("Clevels", 0, 0, levels);
  if (levels > 32)
    rv_param_error(
        "Illegal number of DWT levels, ", levels,
        ", detected by coding parameter sub-system; legal code-streams may "
        "have no more than 32 DWT levels in any given tile-component.");

  // Precincts.
  const bool profile_precincts = is_cinema(profile) ||
                                 is_scalable_cinema(profile) ||
                                 profile == 6 || profile == 10;
  if (num_records("Cprecincts") > 0) {
    set_bool("Cuse_precincts", 0, 0, true);
  } else if (profile_precincts ||
             (profile == 9 && !get_bool("Cuse_precincts", 0, 0, b))) {
    for (int r = 0; r <= levels; r++) {
      const int size = r == levels ? 128 : 256;
      set_int("Cprecincts", r, 0, size);
      set_int("Cprecincts", r, 1, size);
    }
    set_bool("Cuse_precincts", 0, 0, true);
  } else if (!get_bool("Cuse_precincts", 0, 0, b)) {
    set_bool("Cuse_precincts", 0, 0, false);
  }

  int blk_h = 0, blk_w = 0;
  get_int("Cblk", 0, 0, blk_h);
  get_int("Cblk", 0, 1, blk_w);
  const int eh = rv_exact_log2(blk_h), ew = rv_exact_log2(blk_w);
  if (eh < 2 || ew < 2 || eh + ew > 12)
    rv_param_error(
        "Illegal code-block dimensions supplied for `Cblk' parameter "
        "attribute -- code-block width and height values must be powers of 2 "
        "in the range 4 to 1024, whose product does not exceed 4096.");

  if (profile >= 4 && profile <= 10) check_profile(profile);
}

}  // namespace rvu_core
