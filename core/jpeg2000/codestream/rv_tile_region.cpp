// The part of a tile that the code-stream's region of interest needs: for
// every resolution the samples needed, for every subband the samples its
// synthesis needs (the region grown by the reach of the tile-component's
// lifting steps), and from them the precincts and code-blocks of interest.
#include <algorithm>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"
#include "core/jpeg2000/params/rvu_kernels.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// Support of one lifting step: taps at source offsets `min` .. `min` +
// `length` - 1 (in samples of the other band).
struct step_support {
  int min = 0, length = 0;
};

// Interleaved positions [a, b) of one direction of a level, within the
// level's positions [lo, hi), grown to every position the synthesis reads
// while producing [a, b): backwards through the lifting steps (the step
// applied last first), each step s updating the positions of parity
// 1 - (s mod 2) from positions t + 2(min + k) + (1 for even t, else -1) of
// the other parity.  Positions beyond the level's ends are reflections or
// repeats of positions near them, so the range is clipped to the level
// after keeping room for those.
void widen(int64_t& a, int64_t& b, int64_t lo, int64_t hi, const std::vector<step_support>& steps) {
  if (a >= b) return;
  if (hi - lo < 2) {  // one sample: no lifting
    a = std::max(a, lo);
    b = std::min(b, hi);
    return;
  }
  for (size_t s = 0; s < steps.size(); s++) {
    const int parity = 1 - int(s & 1);
    // The first and last target of the step's parity in [a, b).
    const int64_t first = a + ((a & 1) != parity ? 1 : 0);
    const int64_t last = (b - 1) - (((b - 1) & 1) != parity ? 1 : 0);
    if (first > last) continue;
    const int64_t base = parity == 0 ? 1 : -1;
    const step_support& st = steps[s];
    if (st.length <= 0) continue;
    const int64_t src0 = first + 2 * int64_t(st.min) + base;
    const int64_t src1 = last + 2 * (int64_t(st.min) + st.length - 1) + base;
    int64_t na = std::min(a, src0), nb = std::max(b, src1 + 1);
    // Reflections about the first and last positions, and the repeated
    // samples next to them.
    if (na < lo) nb = std::max(nb, 2 * lo - na + 2);
    if (nb > hi) na = std::min(na, 2 * (hi - 1) - (nb - 1) - 1);
    a = std::max(na, lo);
    b = std::min(nb, hi);
  }
}

// The positions [a, b) of a band split off [a, b) (low or high half).
void half(int64_t a, int64_t b, bool high, int64_t& s, int64_t& e) {
  if (high) {
    s = a >> 1;
    e = b >> 1;
  } else {
    s = (a + 1) >> 1;
    e = (b + 1) >> 1;
  }
}

rvu_dims make_dims(int64_t y0, int64_t y1, int64_t x0, int64_t x1) {
  if (y1 < y0) y1 = y0;
  if (x1 < x0) x1 = x0;
  return rvu_dims(rvu_coords(int(y0), int(x0)), rvu_coords(int(y1 - y0), int(x1 - x0)));
}

const rvu_dims kEmpty(rvu_coords(0, 0), rvu_coords(0, 0));

// Grows `box` (when non-empty) to hold `d` (when non-empty).
void grow(rvu_dims& box, bool& have, const rvu_dims& d) {
  if (d.is_empty()) return;
  if (!have) {
    box = d;
    have = true;
    return;
  }
  const int64_t y0 = std::min<int64_t>(box.pos.y, d.pos.y);
  const int64_t x0 = std::min<int64_t>(box.pos.x, d.pos.x);
  const int64_t y1 = std::max(int64_t(box.pos.y) + box.size.y, int64_t(d.pos.y) + d.size.y);
  const int64_t x1 = std::max(int64_t(box.pos.x) + box.size.x, int64_t(d.pos.x) + d.size.x);
  box = make_dims(y0, y1, x0, x1);
}

// A band's region mapped up to its resolution's grid through the splits on
// the way from its node to the resolution's node: in a split direction with
// flag f, start s and size n map to start 2s + f and exclusive end
// 2(s + n) + f - 1.
rvu_dims map_up(const rv_resolution& res, const rv_subband& band) {
  const rvu_dims& d = band.region;
  int64_t y0 = d.pos.y, y1 = int64_t(d.pos.y) + d.size.y;
  int64_t x0 = d.pos.x, x1 = int64_t(d.pos.x) + d.size.x;
  for (int n = band.node; n > 0; n = res.nodes[size_t(n)].parent) {
    const rv_decomposition_node& node = res.nodes[size_t(n)];
    if (node.branch_y != 2) {
      y0 = 2 * y0 + node.branch_y;
      y1 = 2 * y1 + node.branch_y - 1;
    }
    if (node.branch_x != 2) {
      x0 = 2 * x0 + node.branch_x;
      x1 = 2 * x1 + node.branch_x - 1;
    }
  }
  return make_dims(y0, y1, x0, x1);
}

rvu_dims clipped_range(rvu_dims r, const rvu_dims& within) {
  r.intersect(within);
  if (r.is_empty()) return kEmpty;
  return r;
}

// Lifting steps of the tile-component's kernel (the one its synthesis
// uses) with, for a kernel that is not symmetric, the reach of the mirrored
// steps a flipped view synthesises with as well.
std::vector<step_support> kernel_support(rv_tile_component& tc) {
  const rvu_kernels& k = rv_tile_kernel(tc);
  const int S = k.get_num_steps();
  std::vector<step_support> out(size_t(S > 0 ? S : 0));
  for (int s = 0; s < S; s++) {
    const int len = k.get_steps()[s].support_length;
    const int min = k.get_steps()[s].support_min;
    // Mirrored for synthesis: start 2 - min - len - 2 (s mod 2).
    const int mirror = 2 - min - len - 2 * (s & 1);
    const int lo = std::min(min, mirror);
    const int hi = std::max(min, mirror) + len;  // exclusive
    out[size_t(s)].min = lo;
    out[size_t(s)].length = len > 0 ? hi - lo : 0;
  }
  return out;
}

// The samples node `n` of `res` must deliver, `want` (in the node's
// coordinates, within its dims), handed down its split tree: in every
// direction the node is split in, the range grows by the reach of the
// synthesis (`widen`) and is then halved into the low and high sides; a
// direction it is not split in passes the range on as it is.  A leaf's
// range is its subband's region; the low-pass child of the resolution's
// own node is the next lower resolution, whose range goes to `lower`.
void map_node(rv_tile_component& tc, rv_resolution& res, int n, const rvu_dims& want,
              const std::vector<step_support>& steps, rvu_dims& lower) {
  rv_decomposition_node& node = res.nodes[size_t(n)];
  if (node.band >= 0) {
    rv_subband& band = res.bands[size_t(node.band)];
    band.region = node.region = clipped_range(want, band.dims);
    return;
  }
  node.region = want;
  int64_t ya = 0, yb = 0, xa = 0, xb = 0;
  if (!want.is_empty()) {
    ya = want.pos.y;
    yb = int64_t(want.pos.y) + want.size.y;
    xa = want.pos.x;
    xb = int64_t(want.pos.x) + want.size.x;
    const rvu_dims& d = node.dims;
    if (node.split_y) widen(ya, yb, d.pos.y, int64_t(d.pos.y) + d.size.y, steps);
    if (node.split_x) widen(xa, xb, d.pos.x, int64_t(d.pos.x) + d.size.x, steps);
  }
  for (int i = 0; i < 4; i++) {
    const int bx = i & 1, by = i >> 1;
    if ((bx && !node.split_x) || (by && !node.split_y)) continue;
    int64_t cy0 = ya, cy1 = yb, cx0 = xa, cx1 = xb;
    if (node.split_y) half(ya, yb, by != 0, cy0, cy1);
    if (node.split_x) half(xa, xb, bx != 0, cx0, cx1);
    const rvu_dims part = make_dims(cy0, cy1, cx0, cx1);
    if (n == 0 && i == 0) {
      lower = res.r > 0 ? clipped_range(part, tc.res[size_t(res.r) - 1].dims) : kEmpty;
      continue;
    }
    const int c = node.child[i];
    if (c < 0) continue;
    map_node(tc, res, c, clipped_range(part, res.nodes[size_t(c)].dims), steps, lower);
  }
}

}  // namespace

// The components read: the components shown (code-stream components, or
// output components when no transform network maps them), with the three
// colour components when an output component of a declared colour
// transform needs one of them (the code-stream's own components are shown
// as coded unless all three are).  With a transform network every
// component counts.
std::vector<uint8_t> rv_components_read(rv_stream_state* cs, bool ycc_declared) {
  const int n = cs->num_components;
  const int mode = cs->component_access_mode;
  if ((mode == 0 && cs->transform_present) || (mode != 0 && mode != 1))
    return std::vector<uint8_t>(size_t(n), 1);
  std::vector<uint8_t> read(size_t(n), 0);
  if (mode == 0) {
    for (int a = 0; a < cs->num_apparent_output_components; a++) {
      const int o = cs->apparent_outputs[a];
      if (o < 0 || o >= cs->num_output_components) continue;
      const rv_component_record* r = cs->out_comps[o].source;
      const int c = r != nullptr ? int(r - cs->comps) : o;
      if (c >= 0 && c < n) read[size_t(c)] = 1;
    }
  } else {
    for (int a = 0; a < cs->num_apparent_components && a < n; a++) {
      const rv_component_record* r = cs->comps[a].apparent;
      if (r != nullptr) read[size_t(r - cs->comps)] = 1;
    }
  }
  if (mode == 0 && n >= 3 && (read[0] || read[1] || read[2]) && ycc_declared)
    read[0] = read[1] = read[2] = 1;
  return read;
}

bool rv_resolution::precinct_of_interest(int row, int col) const {
  const int py = prec_range.pos.y + row, px = prec_range.pos.x + col;
  return py >= prec_interest.pos.y && py < prec_interest.pos.y + prec_interest.size.y &&
         px >= prec_interest.pos.x && px < prec_interest.pos.x + prec_interest.size.x;
}

bool rv_subband::block_of_interest(int by, int bx) const {
  return by >= blocks_of_interest.pos.y &&
         by < blocks_of_interest.pos.y + blocks_of_interest.size.y &&
         bx >= blocks_of_interest.pos.x &&
         bx < blocks_of_interest.pos.x + blocks_of_interest.size.x;
}

void rv_tile::apply_region() {
  const int d = cs->discard_levels < 0 ? 0 : cs->discard_levels;
  const std::vector<uint8_t> read = rv_components_read(cs, rv_tile_uses_ycc(this));
  for (rv_tile_component& tc : comps) {
    int top = tc.levels - d;
    if (top < 0) top = 0;
    // Nothing of a component the decoding does not read is of interest.
    const bool wanted = tc.c < int(read.size()) && read[size_t(tc.c)];
    tc.of_interest = wanted;
    if (!wanted) top = -1;
    // Regions of the resolutions above the ones in force are empty.
    for (int r = tc.levels; r > top; r--) {
      rv_resolution& res = tc.res[size_t(r)];
      res.region = res.prec_interest = kEmpty;
      for (rv_decomposition_node& node : res.nodes) node.region = kEmpty;
      for (rv_subband& band : res.bands) band.region = band.blocks_of_interest = kEmpty;
    }
    if (!wanted) continue;
    // The code-stream's region on the grid of the top resolution in force:
    // the component's sampling doubled by every split of the levels above.
    const rvu_coords splits = tc.res[size_t(top)].decimation;
    const int64_t sy = int64_t(tc.sampling.y) << splits.y, sx = int64_t(tc.sampling.x) << splits.x;
    rvu_dims want = clipped_range(rv_box_on_grid(cs->region, sy, sx), tc.res[size_t(top)].dims);
    // The whole tile-component (or an empty one): everything is of
    // interest.
    if (want == tc.res[size_t(top)].dims || tc.res[size_t(top)].dims.is_empty()) {
      for (int r = 0; r <= top; r++) {
        rv_resolution& res = tc.res[size_t(r)];
        res.region = res.dims;
        for (rv_decomposition_node& node : res.nodes) node.region = node.dims;
        res.prec_interest = res.prec_range;
        for (rv_subband& band : res.bands) {
          band.region = band.dims;
          band.blocks_of_interest = band.block_range;
        }
      }
      continue;
    }
    const std::vector<step_support> steps = kernel_support(tc);
    for (int r = top; r >= 0; r--) {
      rv_resolution& res = tc.res[size_t(r)];
      res.region = want;
      rvu_dims lower = kEmpty;
      map_node(tc, res, 0, want, steps, lower);
      // The precincts of interest: those meeting the resolution's region
      // or any band's region mapped up to the resolution.
      rvu_dims prec_region = want;
      bool have = !prec_region.is_empty();
      for (const rv_subband& band : res.bands)
        if (!band.region.is_empty()) grow(prec_region, have, map_up(res, band));
      res.prec_interest =
          !have ? kEmpty
                : clipped_range(rv_partition_range(rvu_coords(0, 0), res.prec_exp, prec_region),
                                res.prec_range);
      for (rv_subband& band : res.bands)
        band.blocks_of_interest =
            band.region.is_empty()
                ? kEmpty
                : clipped_range(rv_partition_range(rvu_coords(0, 0), band.block_exp, band.region),
                                band.block_range);
      want = lower;
    }
  }
}

}  // namespace rv_core_local
