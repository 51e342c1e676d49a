// Handles onto an open tile's structure.
#include "core/jpeg2000/codestream/rvu_tile_structure.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_background_loading.h"
#include "core/jpeg2000/codestream/rv_cs_thread_context.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "core/jpeg2000/params/siz_params.h"

namespace rv_core_local {

using namespace rvu_core;

// Gives callers a view of an open tile as small handles (component, resolution, node, subband)
// that point into the stream's own structures, and opens and closes its code-blocks. Internally
// everything is kept in one untransposed, unflipped geometry; the handles convert indices on the
// way in and dimensions on the way out. Kernels and gains are worked out on first use and cached
// on the tile-component or node. An opened block ties its record to a precinct, whose count of
// outstanding blocks falls as records are closed, until the precinct itself is closed. With a
// thread environment, opening and closing run under lock 0 of the code-stream.
rvu_kernels& rv_tile_kernel(rv_tile_component& tc, bool mirrored) {
  if (!tc.kernel) {
    rv_stream_state* cs = tc.tile->cs;
    rvu_params* croot = cs->siz->find_cluster("COD");
    rvu_params* cod = croot != nullptr ? croot->locate(tc.tile->idx, tc.c, 0) : nullptr;
    int id = tc.reversible ? Ckernels_W5X3 : Ckernels_W9X7;
    // The identifier is preset from the reversible flag, so a tile-component without a COD entry
    // still gets a kernel: W5X3 if reversible, W9X7 if not.
    if (cod != nullptr) cod->get_int("Ckernels", 0, 0, id);
    if (id == Ckernels_ATK) {
      // A kernel of the ATK segment the tile-component's coding style names.
      int atk = 0;
      if (cod != nullptr) cod->get_int("Catk", 0, 0, atk);
      rv_kernel_desc kd;
      rv_read_kernel(-1, atk, cs->siz, tc.tile->idx, kd);
      // Reversibility is held both by the tile-component and by the kernel, so a mismatch is
      // refused before a kernel is built and cached.
      if (kd.reversible != tc.reversible)
        rv_param_error(
            "The ATK segment a tile-component uses disagrees with its coding style about "
            "reversibility.");
      std::vector<rvu_lifting_step_desc> d(size_t(kd.num_steps));
      for (int st = 0; st < kd.num_steps; st++) {
        // The steps are packed as four integers each, so step 2 occupies entries 8 to 11 in the
        // order read here.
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
      // Mirroring a symmetric kernel changes nothing, so both pointers share one object.
      tc.mirrored_kernel = tc.kernel;
    } else {
      const int S = k.get_num_steps();
      std::vector<rvu_lifting_step_desc> d(k.get_steps(), k.get_steps() + S);
      std::vector<float> taps;
      for (int st = 0; st < S; st++) {
        rvu_lifting_step_desc& sd = d[size_t(st)];
        // Mirroring sends tap position p to 1 - p in even steps and to -1 - p in odd ones; this is
        // the new lowest position. An even step with support_min 0 and length 3 covers 0..2 and
        // becomes 2 - 0 - 3 = -1, covering -1..1. In an odd step the same support gives -3,
        // covering -3..-1.
        sd.support_min = 2 - sd.support_min - sd.support_length - 2 * (st & 1);
        // The taps go in last to first, to match the reversed positions. They are packed step
        // after step, so the order of the outer loop matters too.
        for (int j = sd.support_length - 1; j >= 0; j--) taps.push_back(k.get_coefficient(st, j));
      }
      tc.mirrored_kernel =
          std::make_shared<rvu_kernels>(S, d.data(), taps.data(), false,
                                        k.is_symmetric_extension(), k.is_reversible());
    }
  }
  return *tc.mirrored_kernel;
}

// Returns the gains of node `n` in one direction (`dir` nonzero for vertical), cached in the node.
// Entry 0 is the gain at the node itself; if the node is split in that direction, one entry per
// lifting step follows. The unmirrored kernel is used, so the values do not depend on flipping.
const std::vector<double>& rv_node_gains(rv_resolution& res, int n, int dir) {
  rv_decomposition_node& node = res.nodes[size_t(n)];
  std::vector<double>& g = node.gains[dir];
  // Entry 0 is pushed whatever the node, so an empty vector can only mean that the gains have not
  // been computed yet.
  if (!g.empty()) return g;
  rvu_kernels& k = rv_tile_kernel(*res.tc);
  // Branches taken in this direction from the resolution's node down to
  // this one, coarsest first.
  int flags[8];
  int m = 0;
  // Node 0 is the resolution's own node and has no branch to record. The bound on m keeps the walk
  // inside flags.
  for (int i = n; i > 0 && m < 8; i = res.nodes[size_t(i)].parent) {
    const int b = dir ? res.nodes[size_t(i)].branch_y : res.nodes[size_t(i)].branch_x;
    // A branch value of 2 adds no step in this direction, so it is left out of the path.
    if (b != 2) flags[m++] = b;
  }
  // The walk climbed from the node to the root, which collects the finest branch first, while the
  // kernel is given the coarsest first.
  std::reverse(flags, flags + m);
  const int levels = dir ? res.decimation.y : res.decimation.x;
  g.push_back(k.get_bibo_gain(levels, m, flags));
  if (dir ? node.split_y : node.split_x) {
    double lo = 0.0, hi = 0.0;
    const double* steps = k.get_bibo_gains(levels, m, flags, lo, hi);
    // The step gains are copied into the node, so the cache does not rely on the kernel's own
    // array staying unchanged.
    g.insert(g.end(), steps, steps + k.get_num_steps());
  }
  return g;
}

namespace {

// Blocks of interest of `p` under the restrictions in force: those the
// decoding opens.
int count_outstanding(const rv_precinct& p) {
  const rv_resolution& res = *p.res;
  const rv_tile_component& tc = *res.tc;
  // With 5 levels and 2 discarded, top is 3, so a precinct of resolution 4 counts no blocks.
  // Discarding more levels than exist leaves resolution 0 in force.
  const int top = tc.levels - tc.tile->cs->discard_levels;
  if (!tc.of_interest || res.r > (top < 0 ? 0 : top) ||
      !res.precinct_of_interest(p.idx.y, p.idx.x))
    return 0;
  int n = 0;
  for (size_t b = 0; b < p.bands.size() && b < res.bands.size(); b++) {
    const rv_precinct_band& pb = p.bands[b];
    for (int y = 0; y < pb.blocks.y; y++)
      for (int x = 0; x < pb.blocks.x; x++)
        if (res.bands[b].block_of_interest(pb.first_block.y + y, pb.first_block.x + x)) n++;
  }
  return n;
}

[[noreturn]] void hscan_error() {
  rv_param_error(
      "Incorrect use of the `hscan_length' and/or `hscan_start' arguments to "
      "`rvu_subband::open_block'.  After supplying a positive value for `hscan_length' each "
      "subsequent call must increment the `block_idx.x' argument and decrement the "
      "`hscan_length'.");
}

}  // namespace

// Opens block `idx` (internal view) of band `b` into `rec`. The steps depend on each other: find
// the precinct, load its packets, settle its outstanding count, then fill the record. A throw can
// leave `rec` attached to the precinct, so the caller must abandon the record on failure, as
// rvu_subband::open_block does.
void rv_open_block(rv_resolution& res, int b, rvu_coords idx, rv_codeblock_record& rec,
                   int hscan_length, bool hscan_start, bool along_rows, bool backwards) {
  const rv_subband& band = res.bands[size_t(b)];
  rv_tile* tile = res.tc->tile;
  rv_stream_state* cs = tile->cs;
  const rvu_dims& valid = band.block_range;
  // The ends are summed in 64 bits because position plus size may not fit in an int.
  if (idx.y < valid.pos.y || idx.x < valid.pos.x ||
      int64_t(idx.y) >= int64_t(valid.pos.y) + valid.size.y ||
      int64_t(idx.x) >= int64_t(valid.pos.x) + valid.size.x)
    rv_param_error("Attempting to open a code-block outside the valid block range of its "
                   "subband.");
  const rvu_coords shift = rv_block_precinct_shift(res, band);
  // The shift turns a block index into a precinct index, and the subtraction makes it relative to
  // the tile's range. With shift.x = 2, idx.x = 13 lies in precinct 3; if the range starts at 1,
  // col is 2.
  const int row = (idx.y >> shift.y) - res.prec_range.pos.y;
  const int col = (idx.x >> shift.x) - res.prec_range.pos.x;
  if (row < 0 || col < 0 || row >= res.prec_range.size.y || col >= res.prec_range.size.x)
    rv_param_error("Attempting to open a code-block outside the valid block range of its "
                   "subband.");
  const size_t slot = size_t(row) * size_t(res.prec_range.size.x) + size_t(col);
  if (!res.closed.empty() && res.closed[slot] == 2 && res.slots[slot] == nullptr) {
    // Given back unopened once its packets were all passed: its blocks
    // hold nothing.
    rv_precinct* q = res.precinct(row, col);
    // LOADED keeps the test further down from calling load_packets for packets already passed, and
    // the counters below present every layer as dealt with.
    q->flags |= rv_precinct::COMPLETE | rv_precinct::LOADED;
    q->packets_sequenced = q->next_layer = tile->num_layers;
  } else if (!res.closed.empty() && res.closed[slot] == 1)
    rv_param_error(
        "You are permitted to open each code-block only once from an open tile before closing "
        "that tile.  If the codestream object is marked as persistent, you may re-open "
        "code-blocks only after re-opening their containing tiles.");
  rv_precinct* p = res.precinct(row, col);
  // Packets must be in before the block is filled, since fill_codeblock draws on what they
  // delivered.
  if (!(p->flags & rv_precinct::LOADED)) tile->load_packets(p);
  // The count is redone on demand when the precinct is flagged. It has to be right before a block
  // is closed, because rv_close_block subtracts from it to decide when the precinct is finished.
  if (p->recount) {
    p->outstanding = count_outstanding(*p);
    p->recount = false;
  }
  rv_precinct_band& pb = p->bands[size_t(b)];
  const int y = idx.y - pb.first_block.y, x = idx.x - pb.first_block.x;
  if (y < 0 || x < 0 || y >= pb.blocks.y || x >= pb.blocks.x)
    rv_param_error("Attempting to open a code-block outside the valid block range of its "
                   "subband.");
  rv_block_node& node = pb.nodes[size_t(y) * size_t(pb.blocks.x) + size_t(x)];
  // The record holds the block from here on: should opening it fail, the
  // block is closed as any other.
  rec.precinct = p;
  rec.block = &node;

  // Horizontal scan: the blocks of the precinct's row (or column) from this
  // one on, in the direction of the scan.
  if (hscan_length > 0) {
    // Counts the blocks left to the precinct's edge, this one included. In a row of 4 with x = 1,
    // a forward scan has 3 left and a backward one 2. The run stops at the edge because the
    // outstanding count belongs to a single precinct.
    int n = along_rows ? (backwards ? y + 1 : pb.blocks.y - y)
                       : (backwards ? x + 1 : pb.blocks.x - x);
    if (n > hscan_length) n = hscan_length;
    // A run that reached the precinct's edge left hscan_remaining at 0, so the scan starts a new
    // run in the next precinct without hscan_start being set again.
    if (hscan_start || rec.hscan_remaining <= 0) {
      rec.hscan_run = rec.hscan_remaining = n;
    } else if (rec.hscan_remaining != n) {
      hscan_error();
    }
  } else {
    rec.hscan_run = rec.hscan_remaining = 0;
  }

  const rvu_dims cell = rv_block_cell(band, idx.y, idx.x);
  rvu_dims wanted = cell;
  wanted.intersect(band.region);
  // A block that misses the region gets an empty area at the cell's own origin, so the region
  // offsets below come out as 0.
  if (wanted.is_empty()) wanted = rvu_dims(cell.pos, rvu_coords(0, 0));
  node.fill_codeblock(rec, tile->layers_in_force(), rv_passes_to_drop(cs, res), 255,
                      tile->body_memory());
  rec.rows = cell.size.y;
  rec.cols = cell.size.x;
  // The offsets are relative to the block's first sample. For a cell covering columns 64 to 127
  // and a region starting at 70, region_x is 6 and region_cols at most 58.
  rec.region_y = wanted.pos.y - cell.pos.y;
  rec.region_x = wanted.pos.x - cell.pos.x;
  rec.region_rows = wanted.size.y;
  rec.region_cols = wanted.size.x;
  // Sizes and offsets above are in the internal view; the view flags travel with the record so
  // that its user can apply the geometry to the samples.
  rec.transpose = cs->transpose;
  rec.vflip = cs->vflip;
  rec.hflip = cs->hflip;
  rec.modes = res.tc->modes;
  rec.orientation = band.orientation;
  rec.resilient = cs->resilient;
  rec.fussy = cs->fussy;
  rec.magnitude_bitplanes = band.magnitude_bitplanes;
}

// Detaches the record and charges its block, or its whole run, to the precinct. A record with no
// precinct is ignored, so closing twice does not count twice.
void rv_close_block(rv_codeblock_record& rec) {
  rv_precinct* p = rec.precinct;
  if (p == nullptr) return;
  // Cleared before any work that could throw, so a later abandon of the same record finds nothing
  // left to close.
  rec.precinct = nullptr;
  // Inside a run only its last block counts, for the whole run.
  int n = 1;
  if (rec.hscan_run > 0) {
    // For a run of 3, the successive closes give n = 0, 0 and 3, so the precinct's count is
    // touched once for the run.
    n = (--rec.hscan_remaining > 0) ? 0 : rec.hscan_run;
    if (n > 0) rec.hscan_run = 0;
  }
  rv_tile* tile = p->res->tc->tile;
  rv_stream_state* cs = tile->cs;
  // A persistent stream keeps the block's data, so that it can be opened again after the tile is
  // re-opened.
  if (!cs->persistent && rec.block != nullptr) rec.block->release_data(cs->users);
  rec.block = nullptr;
  if (n == 0) return;
  p->outstanding -= n;
  // The test accepts values below zero because a block outside the blocks of interest can be
  // opened too, and it was never part of the count.
  if (p->outstanding <= 0) tile->close_precinct(p);
}

void rv_abandon_block(rv_codeblock_record& rec) {
  if (rec.precinct == nullptr) return;
  // The run's blocks not yet opened never will be: this one counts the
  // whole run.
  if (rec.hscan_run > 0) rec.hscan_remaining = 1;
  rv_close_block(rec);
}

// Variant for callers that do not hold lock 0. The precinct test comes first because the stream is
// reached through the precinct.
void rv_abandon_block(rv_codeblock_record& rec, rvu_thread_env* env) {
  if (rec.precinct == nullptr) return;
  rv_stream_state* cs = rec.precinct->res->tc->tile->cs;
  if (env == nullptr || cs->thread_context == nullptr) {
    rv_abandon_block(rec);
    return;
  }
  // The error going on may be the failure the group recorded: taking the
  // lock does not raise it again.
  cs->thread_context->acquire_lock(0, env, false);
  // Closing may throw, and the lock must be given up on that path as well, or the other threads
  // would wait for it.
  try {
    rv_abandon_block(rec);
  } catch (...) {
    rv_release_cs_lock(cs, 0);
    throw;
  }
  rv_release_cs_lock(cs, 0);
}

}  // namespace rv_core_local

namespace rvu_core {

using namespace rv_core_local;

namespace {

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

// `dims` of node `n` of `res` in the apparent view: under a flip the
// position in that direction is 1 lower when a split on the way from the
// node up to its resolution's node took the high-pass side in that
// direction, so that a high-pass sample at band position p stays at
// position 2p + 1 of its parent.
void apparent_node_dims(const rv_resolution& res, int n, rvu_dims& dims) {
  const rv_stream_state* cs = res.tc->tile->cs;
  if (!cs->vflip && !cs->hflip) {
    // No flip: the high-pass sides taken change nothing (the usual case).
    dims.to_view(cs->transpose, false, false);
    return;
  }
  bool high_x = false, high_y = false;
  for (; n > 0; n = res.nodes[size_t(n)].parent) {
    high_x = high_x || res.nodes[size_t(n)].branch_x == 1;
    high_y = high_y || res.nodes[size_t(n)].branch_y == 1;
  }
  dims.to_view(cs->transpose, cs->vflip, cs->hflip);
  // The branches were gathered in internal directions, whereas vflip and hflip refer to the
  // apparent ones, so the two flags change places under transposition.
  if (cs->transpose) std::swap(high_x, high_y);
  // High-pass sample 3 sits at 2*3 + 1 = 7 of its parent. Mirrored to -7, that is 2*(-4) + 1, so
  // the sample belongs at -4, one below the plain mirror image -3.
  if (cs->vflip && high_y) dims.pos.y -= 1;
  if (cs->hflip && high_x) dims.pos.x -= 1;
}

}  // namespace

// ---------------------------------------------------------------------------

rvu_tile_component rvu_tile::access_component(int c) {
  rv_tile* t = checked("rvu_tile::access_component");
  rv_component_record* rec = cs->lookup(c, false);
  if (rec == nullptr) return rvu_tile_component();
  // The record found may differ in number from `c`, so the internal index is taken from its place
  // in the component array.
  const long idx = rec - cs->comps;
  if (idx < 0 || idx >= long(t->comps.size()) || !t->comps[size_t(idx)].of_interest)
    return rvu_tile_component();
  return rvu_tile_component(&t->comps[size_t(idx)]);
}

bool rvu_tile_component::is_reversible() const { return state->reversible; }

// Without `internal`, this is the component's own precision. The internal depth adds 7 bits for
// irreversible data and 4 for reversible data, or 5 for the first three components when the colour
// transform is on. An 8-bit component thus gives 15, 12 or 13.
int rvu_tile_component::bit_depth(bool internal) const {
  rv_stream_state* cs = state->tile->cs;
  int depth = cs->comps[state->c].precision;
  if (!internal) return depth;
  if (!state->reversible) return depth + 7;
  bool ycc = false;
  rvu_params* root = cs->siz->find_cluster("COD");
  // The colour transform is a setting of the tile as a whole, hence component -1 here.
  rvu_params* cod = root != nullptr ? root->locate(state->tile->idx, -1, 0) : nullptr;
  if (cod != nullptr) cod->get_bool("Cycc", 0, 0, ycc);
  return depth + ((ycc && state->c < 3 && cs->num_components >= 3) ? 5 : 4);
}

void rvu_tile_component::get_dims(rvu_dims& dims) const {
  // The tile-component's extent is that of the highest resolution still in force, so discarding
  // levels shrinks it.
  dims = state->res[size_t(levels_in_force(*state))].region;
  const rv_stream_state* cs = state->tile->cs;
  dims.to_view(cs->transpose, cs->vflip, cs->hflip);
}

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

// Resolution 0 has a single band with index 0; at higher resolutions indices start at 1, so index
// b stands for bands[b - 1]. An index out of range gives an empty handle instead of an error.
rvu_subband rvu_resolution_level::subband(int b) const {
  const int n = int(state->bands.size());
  if (state->r == 0) return b == 0 && n == 1 ? rvu_subband(state, 0) : rvu_subband();
  if (b < 1 || b > n) return rvu_subband();
  if (!state->tc->tile->cs->transpose) return rvu_subband(state, b - 1);
  // The apparent structure is the transposed word; its band b has the
  // splits of one of ours with directions exchanged.
  uint16_t desc[64];
  const int count = cod_params::expand_decomp_bands(
      cod_params::transpose_decomp(state->decomp_word), desc);
  if (b >= count) return rvu_subband();
  // Position alone cannot pair the bands, because transposing the decomposition may reorder them.
  // The apparent band's descriptor is swapped back and searched for among the internal ones.
  const int want = swap_descriptor(desc[b]);
  for (int i = 0; i < n; i++)
    if (state->bands[size_t(i)].descriptor == want) return rvu_subband(state, i);
  return rvu_subband();
}

bool rvu_resolution_level::is_reversible() const { return state->tc->reversible; }
int rvu_resolution_level::index() const { return state->r; }

void rvu_resolution_level::get_dims(rvu_dims& dims) const {
  dims = state->region;
  const rv_stream_state* cs = state->tc->tile->cs;
  dims.to_view(cs->transpose, cs->vflip, cs->hflip);
}

// ---------------------------------------------------------------------------

rvu_decomposition_node rvu_decomposition_node::child(int i) const {
  if (i < 0 || i > 3) return rvu_decomposition_node();
  if (res->tc->tile->cs->transpose) i = swap_bits(i);
  const rv_decomposition_node& n = res->nodes[size_t(idx)];
  if (n.band >= 0) return rvu_decomposition_node();
  // Child 0 of a resolution's own node is the node of the next lower resolution, which links the
  // resolutions into one tree. Resolution 0 ends the chain.
  if (idx == 0 && i == 0)
    return res->r > 0 ? rvu_decomposition_node(&res->tc->res[size_t(res->r) - 1], 0)
                      : rvu_decomposition_node();
  const int c = n.child[i];
  return c >= 0 ? rvu_decomposition_node(res, c) : rvu_decomposition_node();
}

int rvu_decomposition_node::child_mask() const {
  const rv_decomposition_node& n = res->nodes[size_t(idx)];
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
  dims = res->nodes[size_t(idx)].region;
  apparent_node_dims(*res, idx, dims);
}

// Reports the identifier from the coding style without building the kernel, with the same fallback
// as rv_tile_kernel.
int rvu_decomposition_node::kernel_id() const {
  int id = res->tc->reversible ? Ckernels_W5X3 : Ckernels_W9X7;
  if (rvu_params* cod = component_cod(*res->tc)) cod->get_int("Ckernels", 0, 0, id);
  return id;
}

namespace {

// The kernel's direction in the internal view, and whether it is flipped.
int internal_direction(const rv_stream_state* cs, bool vertical, bool& flipped) {
  flipped = vertical ? cs->vflip : cs->hflip;
  // Transposition exchanges the axes, so an apparent vertical request then means internal
  // direction 0. The flip flag needs no exchange, as it already refers to the apparent direction.
  return (vertical != cs->transpose) ? 1 : 0;
}

}  // namespace

const rvu_kernels& rvu_decomposition_node::kernel_description(bool vertical) const {
  bool flipped = false;
  internal_direction(res->tc->tile->cs, vertical, flipped);
  // One kernel serves both directions, so the direction is dropped and only the flip decides
  // between the plain and the mirrored form.
  return rv_tile_kernel(*res->tc, flipped);
}

const float* rvu_decomposition_node::kernel_coefficients(bool vertical) const {
  return kernel_description(vertical).get_coefficients();
}

// Points `values` at the node's cached vector and returns its length: 1 if the node is not split
// in that direction, else 1 plus the number of lifting steps. The caller does not own the array.
int rvu_decomposition_node::gains(bool vertical, const double*& values) const {
  bool flipped = false;
  const int dir = internal_direction(res->tc->tile->cs, vertical, flipped);
  const std::vector<double>& g = rv_node_gains(*res, idx, dir);
  values = g.data();
  return int(g.size());
}

rv_schedule_store& rvu_decomposition_node::schedules() const {
  return res->tc->tile->cs->schedules;
}

// ---------------------------------------------------------------------------

void rvu_subband::get_dims(rvu_dims& dims) const {
  const rv_subband& b = res->bands[size_t(band)];
  dims = b.region;
  apparent_node_dims(*res, b.node, dims);
}

namespace {

// The blocks of interest of band `b` of `res` (internal view): those
// holding samples of its region, within the precincts of interest.
rvu_dims blocks_of_interest(const rv_resolution& res, const rv_subband& b) {
  rvu_dims blocks = b.blocks_of_interest;
  const rvu_coords shift = rv_block_precinct_shift(res, b);
  const rvu_dims& p = res.prec_interest;
  auto clamp = [](int64_t v) {
    return int(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
  };
  // Precinct indices become block indices by shifting. Precincts 2 to 4 with a shift of 1 give y0
  // = 4 and y1 = 10, that is blocks 4 to 9. The work is done in 64 bits and clamped, since the
  // shifted values may not fit in an int.
  const int64_t y0 = int64_t(p.pos.y) << shift.y, x0 = int64_t(p.pos.x) << shift.x;
  const int64_t y1 = (int64_t(p.pos.y) + (p.size.y > 0 ? p.size.y : 0)) << shift.y;
  const int64_t x1 = (int64_t(p.pos.x) + (p.size.x > 0 ? p.size.x : 0)) << shift.x;
  blocks.intersect(rvu_dims(rvu_coords(clamp(y0), clamp(x0)),
                            rvu_coords(clamp(y1 - y0), clamp(x1 - x0))));
  if (blocks.is_empty()) blocks.size = rvu_coords(0, 0);
  return blocks;
}

// The nominal block size and the size of the part of the first block of
// the apparent view in the region (the last one in a flipped direction),
// apparent view, from the band's region blocks `range`.
void block_size(const rv_stream_state* cs, const rv_subband& b, const rvu_dims& range,
                rvu_coords& nominal, rvu_coords& first) {
  nominal = rvu_coords(1 << b.block_exp.y, 1 << b.block_exp.x);
  rvu_coords idx = range.pos;
  // Picks the internal block that appears first. Under transposition the internal rows run along
  // the apparent horizontal, so hflip decides for them. With rows 2 to 6 in range and that flip
  // on, row 6 comes first.
  if (cs->transpose ? cs->hflip : cs->vflip) idx.y += range.size.y - 1;
  if (cs->transpose ? cs->vflip : cs->hflip) idx.x += range.size.x - 1;
  rvu_dims cell = rv_block_cell(b, idx.y, idx.x);
  // Blocks at the region's border are cut by it, so the first size can be smaller than the nominal
  // one.
  cell.intersect(b.region);
  first = cell.is_empty() ? rvu_coords(0, 0) : cell.size;
  if (cs->transpose) {
    nominal.transpose();
    first.transpose();
  }
}

}  // namespace

void rvu_subband::get_valid_blocks(rvu_dims& blocks) const {
  blocks = rv_region_blocks(res->bands[size_t(band)]);
  const rv_stream_state* cs = res->tc->tile->cs;
  blocks.to_view(cs->transpose, cs->vflip, cs->hflip);
}

void rvu_subband::get_blocks_of_interest(rvu_dims& blocks) const {
  blocks = blocks_of_interest(*res, res->bands[size_t(band)]);
  const rv_stream_state* cs = res->tc->tile->cs;
  blocks.to_view(cs->transpose, cs->vflip, cs->hflip);
}

void rvu_subband::get_block_size(rvu_coords& nominal, rvu_coords& first) const {
  const rv_subband& b = res->bands[size_t(band)];
  block_size(res->tc->tile->cs, b, rv_region_blocks(b), nominal, first);
}

// Gives in one call what the separate getters return, working out the region's block range once.
// That range stays in internal form until block_size has used it; a converted copy goes to the
// caller.
void rvu_subband::get_layout(rvu_dims& dims, rvu_dims& valid_blocks,
                             rvu_dims& blocks_of_interest_, rvu_coords& nominal,
                             rvu_coords& first) const {
  const rv_subband& b = res->bands[size_t(band)];
  const rv_stream_state* cs = res->tc->tile->cs;
  dims = b.region;
  apparent_node_dims(*res, b.node, dims);
  const rvu_dims range = rv_region_blocks(b);
  block_size(cs, b, range, nominal, first);
  valid_blocks = range;
  valid_blocks.to_view(cs->transpose, cs->vflip, cs->hflip);
  blocks_of_interest_ = blocks_of_interest(*res, b);
  blocks_of_interest_.to_view(cs->transpose, cs->vflip, cs->hflip);
}

int rvu_subband::kmax() const { return res->bands[size_t(band)].kmax; }
int rvu_subband::magnitude_bitplanes() const {
  return res->bands[size_t(band)].magnitude_bitplanes;
}
float rvu_subband::step() const { return res->bands[size_t(band)].step; }

int rvu_subband::descriptor() const { return res->bands[size_t(band)].descriptor; }
int rvu_subband::orientation() const { return res->bands[size_t(band)].orientation; }

// Opens a block given in the apparent view and returns a record that belongs to the stream. The
// same record serves the next open on that slot, so a block must be closed before another is
// opened there.
rv_codeblock_record* rvu_subband::open_block(rvu_coords idx, int* tpart, rvu_thread_env* env,
                                             int hscan_length, bool hscan_start) const {
  rv_tile* tile = res->tc->tile;
  rv_stream_state* cs = tile->cs;
  idx.from_view(cs->transpose, cs->vflip, cs->hflip);
  // With an environment the tile's structures are shared by the group's
  // threads: each has its own record, and lock 0 of the code-stream is
  // held while the block is looked up and its bytes are copied out.
  rv_codeblock_record** slot = &cs->block_record;
  if (env != nullptr) {
    rv_take_cs_lock(cs, 0, env);
    const int t = env->get_thread_idx();
    if (t >= 0 && t < 32) slot = &cs->thread_block_records[t];
  }
  // Gives the lock back on every way out, including a throw from the allocation or from
  // rv_open_block.
  struct unlock_on_exit {
    rv_stream_state* cs;
    bool locked;
    ~unlock_on_exit() {
      if (locked) rv_release_cs_lock(cs, 0);
    }
  } hold{cs, env != nullptr};
  if (*slot == nullptr) *slot = new rv_codeblock_record;
  rv_codeblock_record& rec = **slot;
  // The apparent scan runs down the band's columns under transposition,
  // and against the internal order under the flip in its direction.
  try {
    // Under transposition the scan moves along idx.y of the band, and hflip makes it run towards
    // lower indices.
    rv_open_block(*res, band, idx, rec, hscan_length, hscan_start, cs->transpose, cs->hflip);
  } catch (...) {
    // The variant without an environment is used because the lock is already held; the other one
    // would try to take it again.
    rv_abandon_block(rec);  // lock 0 is held when the code-stream is bound
    throw;
  }
  if (tpart != nullptr) *tpart = tile->tparts_read - 1;
  return &rec;
}

// Counterpart of open_block; a null record is ignored. The lock covers the change to the
// precinct's count and the possible closing of the precinct, which other threads' blocks may
// share.
void rvu_subband::close_block(rv_codeblock_record* rec, rvu_thread_env* env) const {
  if (rec == nullptr) return;
  if (env == nullptr) {
    rv_close_block(*rec);
    return;
  }
  rv_stream_state* cs = res->tc->tile->cs;
  rv_take_cs_lock(cs, 0, env);
  try {
    rv_close_block(*rec);
  } catch (...) {
    rv_release_cs_lock(cs, 0);
    throw;
  }
  rv_release_cs_lock(cs, 0);
}

rv_band_loading* rvu_subband::attach_loading(int rows, rvu_thread_env* env) const {
  return rv_attach_band_loading(*res, band, rows, env);
}

bool rvu_subband::is_top() const { return res->r == levels_in_force(*res->tc); }
bool rvu_subband::is_reversible() const { return res->tc->reversible; }

}  // namespace rvu_core
