// Tile structure: tile-components, resolutions, subbands and precincts
// (T.800 B.5 to B.7) built from the coding parameters of a tile.
#include <cmath>
#include <memory>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/codestream/rv_background_loading.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// One direction of rv_band_dims.
void split_range(int a, int n, int flag, int lo, int lo2, int hi, int hi2, int& start,
                 int& size) {
  if (flag == 2) {
    start = a;
    size = n;
    return;
  }
  const int64_t end = int64_t(a) + n;
  int64_t s, e;
  if (flag == 1) {
    s = (int64_t(a) - hi) >> 1;
    e = (end - hi2) >> 1;
  } else {
    s = (int64_t(a) - lo + 1) >> 1;
    e = (end - lo2 + 1) >> 1;
  }
  if (e < s) e = s;
  start = int(s);
  size = int(e - s);
}

int log2_exact(int v, bool& ok) {
  ok = v >= 1 && (v & (v - 1)) == 0;
  int e = 0;
  while (e < 30 && (1 << e) < v) e++;
  return e;
}

[[noreturn]] void partition_error() {
  rv_param_error(
      "Coding partitions (namely, code-block and precinct partitions) must "
      "have exact power-of-2 dimensions!");
}

// Adds a child to node `parent` on side (by, bx) of its split; returns its
// index.
int add_node(rv_resolution& res, int parent, int by, int bx) {
  rv_decomposition_node n;
  const rv_decomposition_node& p = res.nodes[size_t(parent)];
  n.parent = parent;
  n.branch_y = uint8_t(p.split_y ? by : 2);
  n.branch_x = uint8_t(p.split_x ? bx : 2);
  const int idx = int(res.nodes.size());
  res.nodes[size_t(parent)].child[(by << 1) | bx] = idx;
  res.nodes.push_back(n);
  return idx;
}

// Makes node `n` a subband with the next descriptor.
void add_leaf(rv_resolution& res, int n, int primary, const uint16_t* desc) {
  rv_subband band;
  band.node = n;
  band.descriptor = desc[res.bands.size() + 1];
  band.orientation = primary;
  res.nodes[size_t(n)].band = int(res.bands.size());
  res.bands.push_back(band);
}

// The split tree and subbands of resolution r > 0 from its decomposition
// word: the primary split gives up to three detail bands (visited vertical
// index outermost), each of which its 10-bit field may split twice more.
// Returns the flip-blocked condition: a high band split again in the same
// direction cannot be flipped.
bool build_level(rv_resolution& res, int word) {
  uint16_t desc[64];
  cod_params::expand_decomp_bands(word, desc);
  res.nodes.assign(1, rv_decomposition_node());
  res.bands.clear();
  rv_decomposition_node& root = res.nodes[0];
  root.split_x = (word & 1) != 0;
  root.split_y = (word & 2) != 0;
  const int hs = word & 1, vs = (word >> 1) & 1;
  bool blocked = false;
  int field = 0;
  for (int j = 0; j <= vs; j++)
    for (int k = 0; k <= hs; k++) {
      if (j == 0 && k == 0) continue;  // the lower resolution
      const int primary = k | (j << 1);
      const int bits = (word >> (2 + 10 * field++)) & 0x3FF;
      const int n = add_node(res, 0, j, k);
      const int code0 = bits & 3;
      if (code0 == 0) {
        add_leaf(res, n, primary, desc);
        continue;
      }
      res.nodes[size_t(n)].split_x = (code0 & 1) != 0;
      res.nodes[size_t(n)].split_y = (code0 & 2) != 0;
      if ((k && (code0 & 1)) || (j && (code0 & 2))) blocked = true;
      int pos = 1;
      for (int m = 0; m <= (code0 >> 1); m++)
        for (int d = 0; d <= (code0 & 1); d++) {
          const int sub = (bits >> (2 * pos++)) & 3;
          const int c = add_node(res, n, m, d);
          if (sub == 0) {
            add_leaf(res, c, primary, desc);
            continue;
          }
          res.nodes[size_t(c)].split_x = (sub & 1) != 0;
          res.nodes[size_t(c)].split_y = (sub & 2) != 0;
          // High on either split above it in a direction it splits again.
          if (((k || d) && (sub & 1)) || ((j || m) && (sub & 2))) blocked = true;
          for (int mm = 0; mm <= (sub >> 1); mm++)
            for (int e = 0; e <= (sub & 1); e++) add_leaf(res, add_node(res, c, mm, e), primary, desc);
        }
    }
  return blocked;
}

// The dimensions of every node of the resolution's split tree and of its
// subbands, from the resolution's own (parents come before their children).
void place_nodes(rv_resolution& res) {
  for (size_t i = 0; i < res.nodes.size(); i++) {
    rv_decomposition_node& n = res.nodes[i];
    n.dims = i == 0 ? res.dims
                    : rv_band_dims(res.nodes[size_t(n.parent)].dims, n.branch_y, n.branch_x);
    if (n.band != rv_decomposition_node::kNone) res.bands[size_t(n.band)].dims = n.dims;
  }
}

[[noreturn]] void too_many_precincts_error() {
  rv_param_error(
      "Tile-component-resolution encountered in the codestream contains "
      "way too many precincts!!!  The value calculated from codestream "
      "parameters exceeds (2^30) which means that even the storage "
      "required to keep a status pointer for each precinct will exceed "
      "the memory on most machines.");
}

[[noreturn]] void downsampling_error() {
  rv_param_error(
      "Invalid downsampling factor structure; codestream appears to be seriously "
      "corrupted.");
}

}  // namespace

rvu_dims rv_band_dims(const rvu_dims& d, int flag_y, int flag_x, int lo, int lo2, int hi,
                      int hi2) {
  rvu_dims out;
  split_range(d.pos.y, d.size.y, flag_y, lo, lo2, hi, hi2, out.pos.y, out.size.y);
  split_range(d.pos.x, d.size.x, flag_x, lo, lo2, hi, hi2, out.pos.x, out.size.x);
  return out;
}

rv_resolution::~rv_resolution() {
  rv_retire_loader(loader);
  for (rv_precinct* p : slots) delete p;
}

rv_precinct* rv_resolution::precinct(int row, int col) {
  rv_precinct*& slot = slots[size_t(row) * size_t(prec_range.size.x) + size_t(col)];
  if (slot != nullptr) return slot;
  // Made in full before the slot takes it: a precinct whose making failed
  // part way is never met again.  One given back earlier is made anew in
  // the storage it kept.
  std::vector<rv_precinct*>& spare = tc->tile->cs->spare_precincts;
  std::unique_ptr<rv_precinct> made;
  if (spare.empty()) {
    made.reset(new rv_precinct);
  } else {
    // One made for as many bands, where the store has one, keeps their
    // block nodes (another would free them, or have to make them): the
    // store holds the last tile's precincts in the order they went, not
    // the order the next one asks for them.
    size_t pick = spare.size() - 1;
    for (size_t i = spare.size(); i-- > 0;)
      if (spare[i]->bands.size() == bands.size()) {
        pick = i;
        break;
      }
    made.reset(spare[pick]);
    spare[pick] = spare.back();
    spare.pop_back();
    std::vector<rv_precinct_band> kept = std::move(made->bands);
    *made = rv_precinct();
    made->bands = std::move(kept);
  }
  rv_precinct* p = made.get();
  p->res = this;
  p->idx = rvu_coords(row, col);
  const int py = prec_range.pos.y + row, px = prec_range.pos.x + col;
  // A persistent code-stream keeps every precinct: the restrictions may
  // change before the tile is opened again.
  const bool persistent = tc->tile->cs->persistent;
  const bool of_interest =
      persistent || (r <= tc->levels - tc->tile->cs->discard_levels &&
                     precinct_of_interest(row, col));
  p->flags = of_interest ? rv_precinct::OF_INTEREST : 0;
  p->bands.resize(bands.size());
  size_t bytes = sizeof(rv_precinct);
  for (size_t b = 0; b < bands.size(); b++) {
    const rv_subband& band = bands[b];
    const int ey = prec_exp.y - band.splits_y();
    const int ex = prec_exp.x - band.splits_x();
    rvu_dims cell(rvu_coords(int(int64_t(py) << ey), int(int64_t(px) << ex)),
                  rvu_coords(1 << ey, 1 << ex));
    cell.intersect(band.dims);
    rv_precinct_band& pb = p->bands[b];
    const rvu_dims blocks = rv_partition_range(rvu_coords(0, 0), band.block_exp, cell);
    pb.first_block = blocks.pos;
    pb.blocks = blocks.size;
    rv_build_block_tree(pb.nodes, blocks.size.y, blocks.size.x);
    const size_t leaves = size_t(blocks.size.y) * size_t(blocks.size.x);
    for (size_t i = 0; i < leaves; i++) {
      pb.nodes[i].modes = uint8_t(tc->modes);
      // Blocks outside the region of interest are parsed, not kept.
      const int by = blocks.pos.y + int(i / size_t(blocks.size.x));
      const int bx = blocks.pos.x + int(i % size_t(blocks.size.x));
      if (!persistent && !(of_interest && band.block_of_interest(by, bx)))
        pb.nodes[i].stored_passes = 255;
    }
    bytes += sizeof(rv_precinct_band) + pb.nodes.size() * sizeof(rv_block_node);
  }
  // Precinct structures count with the cells against the pool's cache
  // threshold.
  p->charged = int(bytes < 0x3FFFFFFF ? bytes : 0x3FFFFFFF);
  slot = made.release();
  tc->tile->cs->users->account_bytes(p->charged);
  return p;
}

rv_tile::~rv_tile() {
  rv_cell_user* user = cs->users;
  for (rv_tile_component& tc : comps)
    for (rv_resolution& res : tc.res)
      for (rv_precinct* p : res.slots)
        if (p != nullptr) {
          for (rv_precinct_band& b : p->bands)
            for (rv_block_node& n : b.nodes) user->give_back_chain(n.first);
          user->account_bytes(-p->charged);
        }
  delete pph;
  delete ppt;
  delete order;
  delete plt;
  rv_free_stages(mct_stages);
}

void rv_tile::initialise(bool keep) {
  siz_params* siz = cs->siz;
  rvu_params* cod_root = siz->find_cluster("COD");
  rvu_params* tcod = cod_root->locate(idx, -1, 0);
  if (!tcod->get_int("Clayers", 0, 0, num_layers) || num_layers < 1) num_layers = 1;
  tcod->get_bool("Cuse_sop", 0, 0, use_sop);
  tcod->get_bool("Cuse_eph", 0, 0, use_eph);
  address_mode = cs->address_mode && cs->in->memory() != nullptr;
  if (cs->in->can_seek()) {
    if (plt == nullptr) plt = new rv_precinct_length_index;
    plt->restart(cs->users);
  }
  typical = cs->siz->check_typical_tile(idx);
  comps.resize(size_t(cs->num_components));
  total_precincts = 0;
  for (int c = 0; c < cs->num_components; c++) {
    rv_tile_component& tc = comps[size_t(c)];
    tc.tile = this;
    tc.c = c;
    // A kept tile-component keeps what its parameters, the same for both
    // tiles, gave it: levels, modes, partitions, split trees and subbands
    // with their quantisation, and its kernels, with the gains they and
    // the trees worked out.  Only the dimensions and what follows from them
    // are set again.
    if (!keep) {
      tc.kernel.reset();
      tc.mirrored_kernel.reset();
    }
    tc.sampling = cs->comps[c].sampling;
    tc.dims = rv_box_on_grid(region, tc.sampling.y, tc.sampling.x);
    rvu_params* ccod = keep ? nullptr : cod_root->locate(idx, c, 0);
    bool use_precincts = false;
    rvu_coords blk_exp;
    if (!keep) {
      int blk_h = 0, blk_w = 0;
      if (!ccod->get_int("Clevels", 0, 0, tc.levels) ||
          !ccod->get_bool("Creversible", 0, 0, tc.reversible) ||
          !ccod->get_bool("Cuse_precincts", 0, 0, use_precincts) ||
          !ccod->get_int("Cblk", 0, 0, blk_h) || !ccod->get_int("Cblk", 0, 1, blk_w) ||
          !ccod->get_int("Cmodes", 0, 0, tc.modes))
        rv_param_error(
            "Failed to find all relevant coding parameter attributes: Clevels, "
            "Creversible, Ckernels, Cuse_precincts, Cblk, Cmodes and Catk.  "
            "Perhaps there are no COD marker segments??");
      if (tc.levels < 0 || tc.levels > 32)
        rv_param_error(
            "Invalid number of DWT levels for tile-component!  The JPEG2000 "
            "standard permits no more than 32 DWT levels, which is already "
            "enormous!  Codestream is likely corrupt.");
      bool ok_h, ok_w;
      blk_exp = rvu_coords(log2_exact(blk_h, ok_h), log2_exact(blk_w, ok_w));
      if (!ok_h || !ok_w) partition_error();
      tc.res.resize(size_t(tc.levels) + 1);
    }
    if (tc.levels < cs->fewest_levels) cs->fewest_levels = tc.levels;
    // The component's primary splits (those of the main header, which
    // place its resolutions on the canvas) bind every tile.
    rvu_params* mcod = keep ? nullptr : cod_root->locate(-1, c, 0);
    rvu_dims dims = tc.dims;
    rvu_coords decimation(0, 0);
    for (int r = tc.levels; r >= 0; r--) {
      rv_resolution& res = tc.res[size_t(r)];
      res.tc = &tc;
      res.r = r;
      res.decimation = decimation;
      res.dims = dims;
      if (!keep) {
        rvu_coords pexp(15, 15);
        if (use_precincts) {
          int ph = 0, pw = 0;
          if (ccod->get_int("Cprecincts", tc.levels - r, 0, ph) &&
              ccod->get_int("Cprecincts", tc.levels - r, 1, pw) && ph >= 1 && pw >= 1) {
            bool a, b;
            pexp = rvu_coords(log2_exact(ph, a), log2_exact(pw, b));
            if (!a || !b) partition_error();
          }
        }
        res.prec_exp = pexp;
      }
      res.prec_range = rv_partition_range(rvu_coords(0, 0), res.prec_exp, dims);
      const int64_t count = int64_t(res.prec_range.size.y) * res.prec_range.size.x;
      if (count > (int64_t(1) << 30))
        too_many_precincts_error();
      res.slots.assign(size_t(count), nullptr);
      total_precincts += int(count);
      if (!keep) {
        if (r == 0) {
          res.decomp_word = 3;
          res.flip_blocked = false;
          res.nodes.assign(1, rv_decomposition_node());
          res.nodes[0].band = 0;
          res.bands.assign(1, rv_subband());
        } else {
          int word = 3, main_word = 3;
          if (!ccod->get_int("Cdecomp", tc.levels - r, 0, word)) word = 3;
          if (mcod == nullptr || !mcod->get_int("Cdecomp", tc.levels - r, 0, main_word))
            main_word = 3;
          if ((word & 3) != (main_word & 3)) downsampling_error();
          res.decomp_word = word;
          res.flip_blocked = build_level(res, word);
        }
      }
      if (res.flip_blocked) cs->flip_blocked = true;
      if (r > 0) {
        // The next lower resolution is the low band of the primary split.
        const int sx = res.decomp_word & 1, sy = (res.decomp_word >> 1) & 1;
        dims = rv_band_dims(dims, sy ? 0 : 2, sx ? 0 : 2);
        decimation = rvu_coords(decimation.y + sy, decimation.x + sx);
      }
      place_nodes(res);
      for (rv_subband& band : res.bands) {
        if (!keep) {
          const int py = res.prec_exp.y - band.splits_y();
          const int px = res.prec_exp.x - band.splits_x();
          if (py < 0 || px < 0)
            rv_param_error(
                "Precinct partition dimensions too small!  Must not be so small "
                "that the induced code-block partition becomes smaller than 1 "
                "sample wide or 1 sample high within any subband.");
          band.block_exp = rvu_coords(blk_exp.y < py ? blk_exp.y : py,
                                      blk_exp.x < px ? blk_exp.x : px);
        }
        band.block_range = rv_partition_range(rvu_coords(0, 0), band.block_exp, band.dims);
      }
    }
    if (keep) continue;
    // Quantization records: LL, then each level's detail bands from the
    // lowest resolution up.  Derived steps scale by 2^(1/2) per split less
    // than the LL band has.
    const rvu_coords ll_dec = tc.res[0].decimation;
    int qindex = 1;
    for (int r = 1; r <= tc.levels; r++) {
      rv_resolution& res = tc.res[size_t(r)];
      for (rv_subband& band : res.bands) {
        band.qindex = qindex++;
        band.derived_exp2 = (ll_dec.y + ll_dec.x) -
                            (res.decimation.y + res.decimation.x + band.splits_y() +
                             band.splits_x());
      }
    }
    rv_set_up_quantisation(tc);
  }
  bool ycc = false;
  tcod->get_bool("Cycc", 0, 0, ycc);
  if (ycc) {
    bool fits = cs->num_components >= 3;
    for (int c = 1; fits && c < 3; c++)
      fits = comps[size_t(c)].reversible == comps[0].reversible &&
             comps[size_t(c)].sampling == comps[0].sampling;
    if (!fits)
      rv_param_error(
          "Illegal colour transform specified when image has insufficient or incompatible "
          "colour components.");
  }
  if (total_precincts > 0 && int64_t(num_layers) * total_precincts > 0x7FFFFFFF)
    too_many_precincts_error();
  apply_region();
  if (order == nullptr)
    order = new rv_packet_order(this);
  else
    *order = rv_packet_order(this);
}

void rv_set_up_quantisation(rv_tile_component& tc) {
  rv_stream_state* cs = tc.tile->cs;
  rvu_params* qroot = cs->siz->find_cluster("QCD");
  rvu_params* q = qroot != nullptr ? qroot->locate(tc.tile->idx, tc.c, 0) : nullptr;
  rvu_params* rroot = cs->siz->find_cluster("RGN");
  rvu_params* rg = rroot != nullptr ? rroot->locate(tc.tile->idx, tc.c, 0) : nullptr;
  int guard = 1;
  if (q != nullptr) q->get_int("Qguard", 0, 0, guard);
  int shift = 0;
  if (rg == nullptr || !rg->get_int("Rshift", 0, 0, shift) || shift < 0) shift = 0;
  if (shift > 255) shift = 255;
  bool derived = false;
  float ll_step = 1.0f;
  if (!tc.reversible &&
      (q == nullptr || !q->get_bool("Qderived", 0, 0, derived) ||
       (derived && !q->get_float("Qabs_steps", 0, 0, ll_step))))
    rv_param_error(
        "Tile-components which are compressed using the irreversible processing path must "
        "have quantization parameters specified in the QCD/QCC marker segments, either "
        "explicitly, or through implicit derivation from the quantization parameters for the "
        "LL subband, as explained in the JPEG2000 standard, ISO/IEC 15444-1.  The present set "
        "of code-stream parameters is not legal.");
  for (rv_resolution& res : tc.res)
    for (rv_subband& band : res.bands) {
      const int idx = res.r == 0 ? 0 : band.qindex;
      int eps = 0;
      band.step = 0.0f;
      if (tc.reversible) {
        // A missing range counts as 0.
        if (q == nullptr || !q->get_int("Qabs_ranges", idx, 0, eps)) eps = 0;
      } else {
        float step = 1.0f;
        if (derived) {
          // The LL step times 2^(1/2) for every split the band has less than
          // the LL band (2^(r-1) at resolution r when dyadic).
          const int e2 = band.derived_exp2;
          double v = std::ldexp(double(ll_step), e2 >> 1);
          if (e2 & 1) v *= 1.4142135623730951;
          step = float(v);
        } else if (!q->get_float("Qabs_steps", idx, 0, step)) {
          step = 1.0f;
        }
        if (!(step > 0.0f) || !std::isfinite(step)) step = 1.0f;
        // Doublings that bring the step into [1, 2); a derived step of 2
        // or more counts its halvings negatively, as the band's exponent
        // in the code-stream does.
        int e;
        std::frexp(double(step), &e);
        eps = 1 - e;
        band.step = step;
      }
      band.kmax = guard + eps - 1;
      if (band.kmax < 0) band.kmax = 0;
      band.magnitude_bitplanes = band.kmax + shift;
    }
}

}  // namespace rv_core_local
