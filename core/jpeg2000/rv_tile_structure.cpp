// Handles onto an open tile's structure.
#include "core/jpeg2000/rvu_tile_structure.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/jpeg2000/cod_params.h"
#include "core/jpeg2000/rv_param_util.h"
#include "core/jpeg2000/rv_tiles.h"
#include "core/jpeg2000/rv_transform_stages.h"
#include "core/jpeg2000/rvu_kernels.h"
#include "core/jpeg2000/siz_params.h"

namespace rv_core_local {

using namespace rvu_core;

// Answers queries about an open tile's components, resolutions, decomposition nodes and subbands
// through light handles that pair a pointer into the tile's state with, where needed, an index.
// Access runs downwards: a tile gives a component, that gives a resolution, and that gives nodes
// or subbands. Geometry is stored in one internal orientation, and queries convert it with the
// codestream's transpose and flip settings, so results follow the current view. Wavelet kernels
// and gain tables are built on first use and then kept in the tile-component and the node.
rvu_kernels& rv_tile_kernel(rv_tile_component& tc, bool mirrored) {
  if (!tc.kernel) {
    rv_stream_state* cs = tc.tile->cs;
    rvu_params* croot = cs->siz->find_cluster("COD");
    rvu_params* cod = croot != nullptr ? croot->locate(tc.tile->idx, tc.c, 0) : nullptr;
    // The reversibility of the component picks the starting id, which stands when no COD object is
    // found.
    int id = tc.reversible ? Ckernels_W5X3 : Ckernels_W9X7;
    if (cod != nullptr) cod->get_int("Ckernels", 0, 0, id);
    if (id == Ckernels_ATK) {
      // A kernel of the ATK segment the tile-component's coding style names.
      int atk = 0;
      if (cod != nullptr) cod->get_int("Catk", 0, 0, atk);
      rv_kernel_desc kd;
      rv_read_kernel(-1, atk, cs->siz, tc.tile->idx, kd);
      if (kd.reversible != tc.reversible)
        rv_param_error(
            "The ATK segment a tile-component uses disagrees with its coding style about "
            "reversibility.");
      // The descriptor keeps its steps as one flat array with four integers per step, so step 2
      // takes entries 8 to 11.
      std::vector<rvu_lifting_step_desc> d(size_t(kd.num_steps));
      for (int st = 0; st < kd.num_steps; st++) {
        d[size_t(st)].support_length = kd.steps[size_t(4 * st)];
        d[size_t(st)].support_min = kd.steps[size_t(4 * st + 1)];
        d[size_t(st)].downshift = kd.steps[size_t(4 * st + 2)];
        d[size_t(st)].rounding_offset = kd.steps[size_t(4 * st + 3)];
      }
      tc.kernel = std::make_shared<rvu_kernels>(kd.num_steps, d.data(), kd.coeffs.data(),
                                                kd.symmetric, kd.symmetric_extension,
                                                kd.reversible);
    } else if (id == Ckernels_W5X3 || id == Ckernels_W9X7) {
      tc.kernel = std::make_shared<rvu_kernels>(id, tc.reversible);
    } else {
      rv_param_error("Unknown transform kernel identifier for a tile-component.");
    }
  }
  if (!mirrored) return *tc.kernel;
  if (!tc.mirrored_kernel) {
    const rvu_kernels& k = *tc.kernel;
    if (k.is_symmetric()) {
      // A symmetric kernel is its own mirror image, so both pointers share one object and nothing
      // is rebuilt.
      tc.mirrored_kernel = tc.kernel;
    } else {
      const int S = k.get_num_steps();
      std::vector<rvu_lifting_step_desc> d(k.get_steps(), k.get_steps() + S);
      std::vector<float> taps;
      for (int st = 0; st < S; st++) {
        rvu_lifting_step_desc& sd = d[size_t(st)];
        // Reflects the support about the step's centre, which lies one place lower for odd steps.
        // An even step with length 2 and minimum 0 gives 2 - 0 - 2 = 0 and is unchanged, while
        // minimum 1 becomes -1. For an odd step the centred minimum is -1, and 2 + 1 - 2 - 2 gives
        // -1 again.
        sd.support_min = 2 - sd.support_min - sd.support_length - 2 * (st & 1);
        // The taps within a step are reversed to match its reflected support, but the steps keep
        // their order, because the constructor takes one array with the taps of step 0 first.
        for (int j = sd.support_length - 1; j >= 0; j--) taps.push_back(k.get_coefficient(st, j));
      }
      tc.mirrored_kernel =
          std::make_shared<rvu_kernels>(S, d.data(), taps.data(), false,
                                        k.is_symmetric_extension(), k.is_reversible());
    }
  }
  return *tc.mirrored_kernel;
}

// Returns the gains of node n for one direction, 1 being vertical and 0 horizontal. Entry 0 is the
// node's own gain, and one entry per lifting step follows if the node is split in that direction.
// An empty vector means "not computed yet", which works because a computed one holds at least
// entry 0. The unmirrored kernel is used whatever the view.
const std::vector<double>& rv_node_gains(rv_resolution& res, int n, int dir) {
  rv_decomposition_node& node = res.nodes[size_t(n)];
  std::vector<double>& g = node.gains[dir];
  if (!g.empty()) return g;
  rvu_kernels& k = rv_tile_kernel(*res.tc);
  // Branches taken in this direction from the resolution's node down to
  // this one, coarsest first.
  int flags[8];
  int m = 0;
  // Node 0 is the resolution's own node and has no branch of its own, so the walk stops there. The
  // limit on m keeps the writes inside flags.
  for (int i = n; i > 0 && m < 8; i = res.nodes[size_t(i)].parent) {
    const int b = dir ? res.nodes[size_t(i)].branch_y : res.nodes[size_t(i)].branch_x;
    // A branch value of 2 adds no flag, as that step did not split in this direction.
    if (b != 2) flags[m++] = b;
  }
  // The walk met the finest branch first. Branches 1 then 0 on the way up become 0, 1 here, the
  // coarsest-first order.
  std::reverse(flags, flags + m);
  const int levels = dir ? res.decimation.y : res.decimation.x;
  g.push_back(k.get_bibo_gain(levels, m, flags));
  if (dir ? node.split_y : node.split_x) {
    double lo = 0.0, hi = 0.0;
    const double* steps = k.get_bibo_gains(levels, m, flags, lo, hi);
    g.insert(g.end(), steps, steps + k.get_num_steps());
  }
  return g;
}

}  // namespace rv_core_local

namespace rvu_core {

using namespace rv_core_local;

namespace {

// Highest resolution index still reachable after discarding: 5 levels with 2 discarded give 3.
// Discarding more levels than exist gives 0, so the result can index the resolution array.
int levels_in_force(const rv_tile_component& tc) {
  const int top = tc.levels - tc.tile->cs->discard_levels;
  return top < 0 ? 0 : top;
}

rvu_params* component_cod(const rv_tile_component& tc) {
  rvu_params* root = tc.tile->cs->siz->find_cluster("COD");
  return root != nullptr ? root->locate(tc.tile->idx, tc.c, 0) : nullptr;
}

// Exchanges the horizontal and vertical halves of a band descriptor.
int swap_descriptor(int d) { return ((d & 0xFF) << 8) | ((d >> 8) & 0xFF); }

// Exchanges bits 0 and 1 of a child index or mask.
int swap_bits(int i) { return ((i & 1) << 1) | ((i >> 1) & 1); }

}  // namespace

// ---------------------------------------------------------------------------

rvu_tile_component rvu_tile::access_component(int c) {
  rv_tile* t = checked("rvu_tile::access_component");
  rv_component_record* rec = cs->lookup(c, false);
  if (rec == nullptr) return rvu_tile_component();
  // The record's place in the component array, not the caller's c, selects the tile-component. A
  // component outside the tile's array or not of interest yields an empty handle rather than an
  // error.
  const long idx = rec - cs->comps;
  if (idx < 0 || idx >= long(t->comps.size()) || !t->comps[size_t(idx)].of_interest)
    return rvu_tile_component();
  return rvu_tile_component(&t->comps[size_t(idx)]);
}

bool rvu_tile_component::is_reversible() const { return state->reversible; }

// With internal set, adds headroom to the component's precision: 8 bits become 15 on the
// irreversible path, 12 on the reversible path, or 13 there when the colour transform applies.
int rvu_tile_component::bit_depth(bool internal) const {
  rv_stream_state* cs = state->tile->cs;
  int depth = cs->comps[state->c].precision;
  if (!internal) return depth;
  if (!state->reversible) return depth + 7;
  bool ycc = false;
  rvu_params* root = cs->siz->find_cluster("COD");
  // The colour transform is a property of the whole tile, hence component -1 in the lookup.
  rvu_params* cod = root != nullptr ? root->locate(state->tile->idx, -1, 0) : nullptr;
  if (cod != nullptr) cod->get_bool("Cycc", 0, 0, ycc);
  // Only the first three components take part in the colour transform, and only when the
  // codestream has at least three.
  return depth + ((ycc && state->c < 3 && cs->num_components >= 3) ? 5 : 4);
}

void rvu_tile_component::get_dims(rvu_dims& dims) const {
  dims = state->res[size_t(levels_in_force(*state))].dims;
  const rv_stream_state* cs = state->tile->cs;
  dims.to_view(cs->transpose, cs->vflip, cs->hflip);
}

// The upper limit moves with the number of discarded levels, so an index that was valid before a
// change of that setting can be refused after it.
rvu_resolution_level rvu_tile_component::resolution_at(int r) const {
  if (r < 0 || r > levels_in_force(*state))
    rv_param_error(
        "Attempting to access a non-existent resolution level within some tile-component.  "
        "Problem almost certainly caused by trying to discard more resolution levels than the "
        "number of DWT levels used to compress a tile-component.");
  rv_resolution& res = state->res[size_t(r)];
  const rv_stream_state* cs = state->tile->cs;
  if (res.flip_blocked && (cs->hflip || cs->vflip))
    rv_param_error(
        "Attempting to access a resolution level within some tile-component, while the "
        "codestream is in a geometrically flipped viewing condition, where a packet wavelet "
        "transform has been found to be incompatible with flipping.  This condition can be "
        "identified by calling `rvu_codestream::can_flip' first.");
  return rvu_resolution_level(&res);
}

rvu_resolution_level rvu_tile_component::top_resolution() const {
  return resolution_at(levels_in_force(*state));
}

// ---------------------------------------------------------------------------

rvu_decomposition_node rvu_resolution_level::node() const {
  return rvu_decomposition_node(state, 0);
}

int rvu_resolution_level::num_subbands() const { return int(state->bands.size()); }

rvu_subband rvu_resolution_level::subband(int b) const {
  const int n = int(state->bands.size());
  // Resolution 0 has the single band 0. Higher resolutions number their bands from 1, so band b is
  // stored at index b - 1, and other numbers give an empty handle.
  if (state->r == 0) return b == 0 && n == 1 ? rvu_subband(state, 0) : rvu_subband();
  if (b < 1 || b > n) return rvu_subband();
  if (!state->tc->tile->cs->transpose) return rvu_subband(state, b - 1);
  // The apparent structure is the transposed word; its band b has the
  // splits of one of ours with directions exchanged.
  uint16_t desc[64];
  const int count = cod_params::expand_decomp_bands(
      cod_params::transpose_decomp(state->decomp_word), desc);
  // Entry 0 of the expanded list is not a band of this resolution, so b indexes the list directly,
  // without the - 1 used above.
  if (b >= count) return rvu_subband();
  // Swapping the halves turns the apparent descriptor back into the stored form: 0x0102 is looked
  // up as 0x0201.
  const int want = swap_descriptor(desc[b]);
  for (int i = 0; i < n; i++)
    if (state->bands[size_t(i)].descriptor == want) return rvu_subband(state, i);
  return rvu_subband();
}

bool rvu_resolution_level::is_reversible() const { return state->tc->reversible; }
int rvu_resolution_level::index() const { return state->r; }

void rvu_resolution_level::get_dims(rvu_dims& dims) const {
  dims = state->dims;
  const rv_stream_state* cs = state->tc->tile->cs;
  dims.to_view(cs->transpose, cs->vflip, cs->hflip);
}

// ---------------------------------------------------------------------------

rvu_decomposition_node rvu_decomposition_node::child(int i) const {
  if (i < 0 || i > 3) return rvu_decomposition_node();
  // The caller's index is in the apparent view. Under transposition children 1 and 2 change
  // places, while 0 and 3 stay.
  if (res->tc->tile->cs->transpose) i = swap_bits(i);
  const rv_decomposition_node& n = res->nodes[size_t(idx)];
  if (n.band >= 0) return rvu_decomposition_node();
  // The low-pass child of a resolution's own node is the top node of the next lower resolution,
  // which lives in another rv_resolution. This is what lets a caller walk through the whole tree;
  // at resolution 0 it ends.
  if (idx == 0 && i == 0)
    return res->r > 0 ? rvu_decomposition_node(&res->tc->res[size_t(res->r) - 1], 0)
                      : rvu_decomposition_node();
  const int c = n.child[i];
  return c >= 0 ? rvu_decomposition_node(res, c) : rvu_decomposition_node();
}

int rvu_decomposition_node::child_mask() const {
  const rv_decomposition_node& n = res->nodes[size_t(idx)];
  // A node that carries a band is a leaf, in agreement with child(), which returns an empty handle
  // for it.
  if (n.band >= 0) return 0;
  int m = n.child_mask();
  if (res->tc->tile->cs->transpose) m = swap_bits(m) | 4;
  return m;
}

rvu_subband rvu_decomposition_node::as_subband() const {
  const int b = res->nodes[size_t(idx)].band;
  return b >= 0 ? rvu_subband(res, b) : rvu_subband();
}

rvu_resolution_level rvu_decomposition_node::resolution() const {
  return rvu_resolution_level(res);
}

void rvu_decomposition_node::get_dims(rvu_dims& dims) const {
  dims = res->nodes[size_t(idx)].dims;
  const rv_stream_state* cs = res->tc->tile->cs;
  dims.to_view(cs->transpose, cs->vflip, cs->hflip);
}

int rvu_decomposition_node::kernel_id() const {
  int id = res->tc->reversible ? Ckernels_W5X3 : Ckernels_W9X7;
  if (rvu_params* cod = component_cod(*res->tc)) cod->get_int("Ckernels", 0, 0, id);
  return id;
}

namespace {

// The kernel's direction in the internal view, and whether it is flipped.
int internal_direction(const rv_stream_state* cs, bool vertical, bool& flipped) {
  // The flip flags belong to the apparent directions, so they are chosen before transposition is
  // considered. The returned direction is internal: asking for vertical in a transposed view gives
  // 0, horizontal.
  flipped = vertical ? cs->vflip : cs->hflip;
  return (vertical != cs->transpose) ? 1 : 0;
}

}  // namespace

// One kernel serves both directions, so the internal direction is not needed here; only the flip
// decides between the plain and the mirrored form.
const rvu_kernels& rvu_decomposition_node::kernel_description(bool vertical) const {
  bool flipped = false;
  internal_direction(res->tc->tile->cs, vertical, flipped);
  return rv_tile_kernel(*res->tc, flipped);
}

const float* rvu_decomposition_node::kernel_coefficients(bool vertical) const {
  return kernel_description(vertical).get_coefficients();
}

// Sets values to the node's cached table and returns its length, 1 for a direction without a
// split. The caller does not own the array.
int rvu_decomposition_node::gains(bool vertical, const double*& values) const {
  bool flipped = false;
  const int dir = internal_direction(res->tc->tile->cs, vertical, flipped);
  const std::vector<double>& g = rv_node_gains(*res, idx, dir);
  values = g.data();
  return int(g.size());
}

// ---------------------------------------------------------------------------

void rvu_subband::get_dims(rvu_dims& dims) const {
  const rv_subband& b = res->bands[size_t(band)];
  dims = b.dims;
  // High-pass sides taken on the way up to the resolution's node.
  bool high_x = false, high_y = false;
  // One high-pass branch anywhere on the path is enough to mark a direction.
  for (int n = b.node; n > 0; n = res->nodes[size_t(n)].parent) {
    high_x = high_x || res->nodes[size_t(n)].branch_x == 1;
    high_y = high_y || res->nodes[size_t(n)].branch_y == 1;
  }
  const rv_stream_state* cs = res->tc->tile->cs;
  dims.to_view(cs->transpose, cs->vflip, cs->hflip);
  // The branch flags were gathered in internal directions and must follow the transposition before
  // they are compared with the flips.
  if (cs->transpose) std::swap(high_x, high_y);
  // High-pass sample n sits at odd position 2n + 1. Mirrored, that is -(2n + 1) = 2(-n - 1) + 1,
  // so its index is -n - 1, one less than plain negation gives: sample 3 goes to -4, not -3.
  if (cs->vflip && high_y) dims.pos.y -= 1;
  if (cs->hflip && high_x) dims.pos.x -= 1;
}

void rvu_subband::get_valid_blocks(rvu_dims& blocks) const {
  blocks = res->bands[size_t(band)].block_range;
  const rv_stream_state* cs = res->tc->tile->cs;
  blocks.to_view(cs->transpose, cs->vflip, cs->hflip);
}

void rvu_subband::get_block_size(rvu_coords& nominal, rvu_coords& first) const {
  const rv_subband& b = res->bands[size_t(band)];
  nominal = rvu_coords(1 << b.block_exp.y, 1 << b.block_exp.x);
  // Builds the full cell of the first block in the range. The shift is done in 64 bits because a
  // negative or large block index could not be shifted safely as an int.
  rvu_dims cell(rvu_coords(int(int64_t(b.block_range.pos.y) << b.block_exp.y),
                           int(int64_t(b.block_range.pos.x) << b.block_exp.x)),
                nominal);
  // Clipping to the band gives the real size of that block: with 64-wide blocks and a band
  // starting at 100, the cell 64 to 127 leaves a width of 28.
  cell.intersect(b.dims);
  first = cell.size;
  if (res->tc->tile->cs->transpose) {
    nominal.transpose();
    first.transpose();
  }
}

int rvu_subband::kmax() const { return res->bands[size_t(band)].kmax; }
int rvu_subband::magnitude_bitplanes() const {
  return res->bands[size_t(band)].magnitude_bitplanes;
}
float rvu_subband::step() const { return res->bands[size_t(band)].step; }

int rvu_subband::descriptor() const { return res->bands[size_t(band)].descriptor; }
int rvu_subband::orientation() const { return res->bands[size_t(band)].orientation; }

// Top is relative to the levels in force, so the answer depends on the discard setting.
bool rvu_subband::is_top() const { return res->r == levels_in_force(*res->tc); }
bool rvu_subband::is_reversible() const { return res->tc->reversible; }

}  // namespace rvu_core
