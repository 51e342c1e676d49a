// Subband decoding (code-blocks, region-of-interest shift, dequantisation),
// tile-component synthesis and the output components of a tile.
#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/decode/rv_colour.h"
#include "core/jpeg2000/decode/rv_dequant.h"
#include "core/jpeg2000/params/rv_param_util.h"
#include "core/jpeg2000/decode/rv_synthesis.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rv_transform_stages.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/params/siz_params.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

[[noreturn]] void precision_error() {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << "Insufficient implementation precision available for true "
         "reversible processing!";
  }
  rv_error_ended();
}

// Where a subband's samples go: row i of the band starts at
// base + rows[i] + col0.
template <typename T>
struct band_target {
  T* base = nullptr;
  const size_t* rows = nullptr;
  size_t col0 = 0;
  T* row(int i) const { return base + rows[i] + col0; }
};

// The code-blocks of band `b` the decoding opens, row by row: those of
// interest in precincts of interest.  For each row, `f` gets the first and
// last block column (both included; none when the row has no such block).
template <typename F>
void for_each_block_row(const rv_resolution& res, size_t b, F&& f) {
  const rv_subband& band = res.bands[b];
  rvu_dims blocks = band.block_range;
  blocks.intersect(band.blocks_of_interest);
  if (blocks.is_empty()) return;
  const rvu_coords shift = rv_block_precinct_shift(res, band);
  for (int by = blocks.pos.y; by < blocks.pos.y + blocks.size.y; by++) {
    const int prow = (by >> shift.y) - res.prec_range.pos.y;
    int first = -1, last = -1;
    for (int bx = blocks.pos.x; bx < blocks.pos.x + blocks.size.x; bx++) {
      if (!res.precinct_of_interest(prow, (bx >> shift.x) - res.prec_range.pos.x)) continue;
      if (first < 0) first = bx;
      last = bx;
    }
    if (first >= 0) f(by, first, last);
  }
}

template <typename T>
void decode_band(rv_tile_component& tc, rv_resolution& res, size_t b, float norm,
                 const band_target<T>& out, rv_block_decoder& dec, rv_codeblock_record& rec) {
  rv_subband& band = res.bands[b];
  const int W = band.dims.size.x > 0 ? band.dims.size.x : 0;
  const int H = band.dims.size.y > 0 ? band.dims.size.y : 0;
  if (W == 0 || H == 0) return;
  // Samples no code-block covers are zero.
  int64_t covered = 0;
  for_each_block_row(res, b, [&](int by, int first, int last) {
    for (int bx = first; bx <= last; bx++) covered += rv_block_cell(band, by, bx).area();
  });
  if (covered != int64_t(W) * H)
    for (int r = 0; r < H; r++) std::memset(out.row(r), 0, sizeof(T) * size_t(W));
  const int K = band.kmax;
  const int shift = band.magnitude_bitplanes - band.kmax;
  if (tc.reversible && K > 31) precision_error();
  const int s = 31 - K;
  float scale = 0.0f;
  int64_t scale16 = 0;
  if (!tc.reversible) {
    scale = rv_float_scale(double(band.step) * double(norm), K);
    if constexpr (std::is_same<T, int16_t>::value) scale16 = rv_fixed16_scale(band.step * norm, K);
  }
  // Each row's blocks are opened left to right as one horizontal scan, and
  // closed once decoded: a precinct is given back with its last block.
  auto decode_block = [&](int by, int bx) {
    const rvu_dims cell = rv_block_cell(band, by, bx);
    const int oy = cell.pos.y - band.dims.pos.y, ox = cell.pos.x - band.dims.pos.x;
    if (rec.num_passes <= 0) {
      for (int r = 0; r < cell.size.y; r++)
        std::memset(out.row(oy + r) + ox, 0, sizeof(T) * size_t(cell.size.x));
      return;
    }
    dec.decode_block(rec);
    const int cols = rec.cols;
    if (shift > 0) rv_roi_shift(rec.samples, 4 * ((rec.rows + 3) / 4) * cols, K, shift);
    for (int r = 0; r < rec.rows; r++) {
      const int32_t* src = rec.samples + size_t(r) * size_t(cols);
      T* dst = out.row(oy + r) + ox;
      if constexpr (std::is_same<T, int16_t>::value) {
        if (!tc.reversible) {
          rv_fixed16_values(src, cols, scale16, dst);
          continue;
        }
      }
      if constexpr (!std::is_same<T, float>::value)
        rv_reversible_values(src, cols, s, dst);
      else
        rv_float_values(src, cols, scale, dst);
    }
  };
  for_each_block_row(res, b, [&](int by, int first, int last) {
    for (int bx = first; bx <= last; bx++) {
      rv_open_block(res, int(b), rvu_coords(by, bx), rec, last - bx + 1, bx == first);
      decode_block(by, bx);
      rv_close_block(rec);
    }
  });
}

[[noreturn]] void geometry_error() {
  rv_param_error("Subband dimensions do not agree with those of their resolution level.");
}

// row[k] <<= u for k < w, wrapping to the sample type as a 32-bit shift
// does.
template <typename T>
void upshift_row(T* row, int w, int u) {
  if constexpr (sizeof(T) == 2) {
    rv_upshift_line(row, w, u);
  } else {
    for (int k = 0; k < w; k++) row[k] = T(int32_t(uint32_t(int32_t(row[k])) << u));
  }
}

// Every level of a tile-component into one plane of the top resolution's
// size: each resolution's bands are decoded next to the plane's rebuilt
// lower resolution (its low rows and columns) and synthesised in place.

template <typename T>
void decode_levels(rv_tile_component& tc, int top, const rvu_kernels& kernel,
                   const std::vector<float>& norm, const std::vector<int>& upshift, float lo,
                   float hi, T* plane, size_t W, std::vector<size_t>& rows) {
  rv_block_decoder dec;
  rv_codeblock_record rec;
  rv_synthesis_scratch scratch(kernel);
  rv_resolution& r0 = tc.res[0];
  const int h0 = r0.dims.size.y > 0 ? r0.dims.size.y : 0;
  rows.resize(size_t(h0));
  for (int i = 0; i < h0; i++) rows[size_t(i)] = size_t(i) * W;
  if (!r0.bands.empty() && h0 > 0 && r0.dims.size.x > 0) {
    if (!(r0.bands[0].dims.size == r0.dims.size)) geometry_error();
    decode_band<T>(tc, r0, 0, norm[0], {plane, rows.data(), 0}, dec, rec);
  }
  std::vector<size_t> high, next;
  int prev_w = r0.dims.size.x > 0 ? r0.dims.size.x : 0;
  for (int r = 1; r <= top; r++) {
    rv_resolution& res = tc.res[size_t(r)];
    const int x0 = res.dims.pos.x, y0 = res.dims.pos.y;
    const int w = res.dims.size.x > 0 ? res.dims.size.x : 0;
    const int h = res.dims.size.y > 0 ? res.dims.size.y : 0;
    if (w == 0 || h == 0) {
      rows.resize(size_t(h));
      for (int i = 0; i < h; i++) rows[size_t(i)] = size_t(i) * W;
      prev_w = w;
      continue;
    }
    const int nlx = rv_low_count(x0, x0 + w), nly = rv_low_count(y0, y0 + h);
    if (res.bands.size() != 3 || nlx != prev_w || nly != int(rows.size())) geometry_error();
    const rvu_coords want[3] = {rvu_coords(nly, w - nlx), rvu_coords(h - nly, nlx),
                                rvu_coords(h - nly, w - nlx)};
    for (int b = 0; b < 3; b++) {
      const rvu_coords sz = res.bands[size_t(b)].dims.size;
      const bool empty = sz.x <= 0 || sz.y <= 0;
      const bool want_empty = want[b].x <= 0 || want[b].y <= 0;
      if (empty != want_empty || (!empty && !(sz == want[b]))) geometry_error();
    }
    high.resize(size_t(h - nly));
    for (int j = 0; j < h - nly; j++) high[size_t(j)] = size_t(nly + j) * W;
    for (size_t b = 0; b < 3; b++) {
      float f = std::ldexp(norm[size_t(r)], -upshift[size_t(r)]);
      if (!tc.reversible) {
        const bool hy = b != 0, hx = b != 1;
        if (h > 1) f /= hy ? hi : lo;
        if (w > 1) f /= hx ? hi : lo;
      }
      band_target<T> t;
      t.base = plane;
      t.rows = b == 0 ? rows.data() : high.data();
      t.col0 = b == 1 ? 0 : size_t(nlx);
      decode_band<T>(tc, res, b, f, t, dec, rec);
    }
    next.resize(size_t(h));
    rv_synthesise_in_place(scratch, x0, y0, x0 + w, y0 + h, plane, rows.data(), high.data(),
                           next.data());
    if (const int u = upshift[size_t(r)]) {
      // A level synthesised at a reduced scale: its output back to full scale.
      for (int i = 0; i < h; i++) upshift_row(plane + next[size_t(i)], w, u);
    }
    rows.swap(next);
    prev_w = w;
  }
}

// Tile-components whose levels are not all the plain split (horizontal- or
// vertical-only levels, detail bands split again): each node of the split
// trees is rebuilt into a plane of its own from its children's planes, laid
// out low rows and columns first, then synthesised in the directions it is
// split in.

template <typename T>
struct node_plane {
  std::vector<T> data;  // h rows of w samples, in position order
  int w = 0, h = 0;
};

template <typename T>
struct tree_context {
  rv_tile_component& tc;
  rv_synthesis_scratch& scratch;
  rv_block_decoder& dec;
  rv_codeblock_record& rec;
  float lo, hi;
  // 16-bit fixed point: a node whose samples could leave the 16-bit range
  // is rebuilt at a power-of-two smaller scale (its children's
  // normalisations halved) and its output shifted back up.
  bool fixed16;
};

template <typename T>
void decode_node(tree_context<T>& cx, rv_resolution& res, int n, float norm,
                 node_plane<T>& out) {
  const rv_decomposition_node& node = res.nodes[size_t(n)];
  const int w = node.dims.size.x > 0 ? node.dims.size.x : 0;
  const int h = node.dims.size.y > 0 ? node.dims.size.y : 0;
  out.w = w;
  out.h = h;
  out.data.assign(size_t(w) * size_t(h), T(0));
  if (w == 0 || h == 0) return;
  std::vector<size_t> rows(static_cast<size_t>(h));
  for (int i = 0; i < h; i++) rows[size_t(i)] = size_t(i) * size_t(w);
  if (node.band >= 0) {
    decode_band<T>(cx.tc, res, size_t(node.band), norm, {out.data.data(), rows.data(), 0},
                   cx.dec, cx.rec);
    return;
  }
  const int x0 = node.dims.pos.x, y0 = node.dims.pos.y;
  const int nlx = node.split_x ? rv_low_count(x0, x0 + w) : w;
  const int nly = node.split_y ? rv_low_count(y0, y0 + h) : h;
  int up = 0;
  if (cx.fixed16) {
    const std::vector<double>& gh = rv_node_gains(res, n, 0);
    const std::vector<double>& gv = rv_node_gains(res, n, 1);
    up = rv_fixed16_upshift(gh.data(), int(gh.size()), gv.data(), int(gv.size()), norm,
                            node.split_y && h > 1, node.split_x && w > 1);
  }
  node_plane<T> part;
  for (int i = 0; i < 4; i++) {
    const int bx = i & 1, by = i >> 1;
    if ((bx && !node.split_x) || (by && !node.split_y)) continue;
    // Child 0 of a resolution's node is the next lower resolution.
    const bool lower = n == 0 && i == 0;
    if (lower && res.r == 0) geometry_error();
    rv_resolution& cres = lower ? cx.tc.res[size_t(res.r) - 1] : res;
    const int cn = lower ? 0 : node.child[i];
    if (cn < 0) geometry_error();
    const int want_w = bx ? w - nlx : nlx, want_h = by ? h - nly : nly;
    const rvu_coords sz = cres.nodes[size_t(cn)].dims.size;
    const bool empty = sz.x <= 0 || sz.y <= 0, want_empty = want_w <= 0 || want_h <= 0;
    if (empty != want_empty || (!empty && !(sz == rvu_coords(want_h, want_w))))
      geometry_error();
    if (empty) continue;
    float f = std::ldexp(norm, -up);
    if (!cx.tc.reversible) {
      if (node.split_y && h > 1) f /= by ? cx.hi : cx.lo;
      if (node.split_x && w > 1) f /= bx ? cx.hi : cx.lo;
    }
    decode_node<T>(cx, cres, cn, f, part);
    const size_t c0 = bx ? size_t(nlx) : 0, r0 = by ? size_t(nly) : 0;
    for (int rr = 0; rr < part.h; rr++)
      std::memcpy(out.data.data() + (r0 + size_t(rr)) * size_t(w) + c0,
                  part.data.data() + size_t(rr) * size_t(part.w), sizeof(T) * size_t(part.w));
  }
  std::vector<size_t> order(static_cast<size_t>(h));
  rv_synthesise_in_place(cx.scratch, node.split_x, node.split_y, x0, y0, x0 + w, y0 + h,
                         out.data.data(), rows.data(), rows.data() + nly, order.data());
  bool moved = false;
  for (int i = 0; i < h; i++) moved = moved || order[size_t(i)] != rows[size_t(i)];
  if (moved) {
    std::vector<T> sorted(out.data.size());
    for (int i = 0; i < h; i++)
      std::memcpy(sorted.data() + size_t(i) * size_t(w), out.data.data() + order[size_t(i)],
                  sizeof(T) * size_t(w));
    out.data.swap(sorted);
  }
  if (up > 0)  // a node rebuilt at a reduced scale: its output back to full scale
    for (int i = 0; i < h; i++) upshift_row(out.data.data() + size_t(i) * size_t(w), w, up);
}

template <typename T>
void decode_tree(rv_tile_component& tc, int top, const rvu_kernels& kernel, float lo, float hi,
                 T* plane, size_t W, std::vector<size_t>& rows) {
  rv_block_decoder dec;
  rv_codeblock_record rec;
  rv_synthesis_scratch scratch(kernel);
  tree_context<T> cx{tc, scratch, dec, rec, lo, hi,
                     std::is_same<T, int16_t>::value && !tc.reversible};
  node_plane<T> all;
  decode_node<T>(cx, tc.res[size_t(top)], 0, 1.0f, all);
  if (size_t(all.w) != W) geometry_error();
  rows.resize(size_t(all.h));
  for (int i = 0; i < all.h; i++) {
    rows[size_t(i)] = size_t(i) * W;
    std::memcpy(plane + size_t(i) * W, all.data.data() + size_t(i) * W, sizeof(T) * W);
  }
}

}  // namespace

namespace {

constexpr size_t kHugeBlock = size_t(2) << 20;

// Large blocks freed recently, kept for the next planes of the same size:
// first touches of fresh pages cost more than decoding them on some
// machines.  Kept blocks are advised as free, so the kernel may take their
// pages back under memory pressure (a later write then faults in a fresh
// page, as a new block would).
struct kept_blocks {
  static constexpr int kSlots = 8;
  static constexpr size_t kLimit = size_t(512) << 20;
  std::mutex lock;
  void* ptr[kSlots] = {};
  size_t size[kSlots] = {};
  size_t total = 0;

  // A kept block of exactly `bytes` (rounded), or null.
  void* take(size_t bytes) {
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i < kSlots; i++)
      if (ptr[i] != nullptr && size[i] == bytes) {
        void* p = ptr[i];
        ptr[i] = nullptr;
        total -= bytes;
        return p;
      }
    return nullptr;
  }
  // Keeps the block if there is room; false when the caller must free it.
  bool keep(void* p, size_t bytes) {
    std::lock_guard<std::mutex> g(lock);
    if (bytes > kLimit) return false;
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; i++)
      if (ptr[i] == nullptr) slot = i;
    // Make room by dropping the older blocks first.
    for (int i = 0; i < kSlots && (slot < 0 || total + bytes > kLimit); i++)
      if (ptr[i] != nullptr) {
        std::free(ptr[i]);
        total -= size[i];
        ptr[i] = nullptr;
        if (slot < 0) slot = i;
      }
    madvise(p, bytes, MADV_FREE);  // advice only
    ptr[slot] = p;
    size[slot] = bytes;
    total += bytes;
    return true;
  }
};

// Never destroyed: planes of static objects may be freed at exit after it.
kept_blocks& kept() {
  static kept_blocks* k = new kept_blocks;
  return *k;
}

size_t rounded_block(size_t bytes) { return (bytes + kHugeBlock - 1) & ~(kHugeBlock - 1); }

}  // namespace

void* rv_sample_alloc(size_t bytes) {
  if (bytes < kHugeBlock) {
    void* p = std::malloc(bytes > 0 ? bytes : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  if (bytes > size_t(-1) - kHugeBlock) throw std::bad_alloc();
  const size_t rounded = rounded_block(bytes);
  if (void* p = kept().take(rounded)) return p;
  void* p = std::aligned_alloc(kHugeBlock, rounded);
  if (p == nullptr) throw std::bad_alloc();
  madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
  return p;
}

void rv_sample_free(void* p, size_t bytes) {
  if (p != nullptr && bytes >= kHugeBlock && kept().keep(p, rounded_block(bytes))) return;
  std::free(p);
}

int rv_fixed16_upshift(const double* gains, int num_steps, float norm, bool vertical_lifting,
                       bool horizontal_lifting) {
  const int n = (num_steps < 0 ? 0 : num_steps) + 1;
  return rv_fixed16_upshift(gains, n, gains, n, norm, vertical_lifting, horizontal_lifting);
}

int rv_fixed16_upshift(const double* horizontal, int nh, const double* vertical, int nv,
                       float norm, bool vertical_lifting, bool horizontal_lifting) {
  const double n = norm;
  double d = n;
  if (vertical_lifting && nh >= 1)
    for (int k = 0; k < nv; k++) d = std::max(d, n * horizontal[0] * vertical[k]);
  if (horizontal_lifting && nv >= 1) {
    const double w = nv >= 2 ? std::max(vertical[nv - 2], vertical[nv - 1]) : vertical[0];
    for (int k = 0; k < nh; k++) d = std::max(d, n * w * horizontal[k]);
  }
  int up = 0;
  while (d > 7.6 && up < 30) {
    d *= 0.5;
    up++;
  }
  return up;
}

void rv_decode_tile_component(rv_tile_component& tc, rv_component_plane& out, bool shorts) {
  rv_stream_state* cs = tc.tile->cs;
  int top = tc.levels - cs->discard_levels;
  if (top < 0) top = 0;
  out.reversible = tc.reversible;
  out.shorts = shorts;
  out.dims = tc.res[size_t(top)].dims;
  rvu_kernels& kernel = rv_tile_kernel(tc);
  float lo = 1.0f, hi = 1.0f;
  kernel.get_scale_factors(lo, hi);

  // Normalisation of each resolution's LL input, from the top down.  In
  // 16-bit fixed point a level whose samples could leave the 16-bit range
  // works at a power-of-two smaller scale (its children's normalisations
  // halved) and shifts its output back up.
  const bool fixed16 = shorts && !tc.reversible;
  std::vector<float> norm(size_t(top) + 1, 1.0f);
  std::vector<int> upshift(size_t(top) + 1, 0);
  for (int r = top; r > 0; r--) {
    const rvu_dims& d = tc.res[size_t(r)].dims;
    float f = norm[size_t(r)];
    if (fixed16) {
      const std::vector<double>& gh = rv_node_gains(tc.res[size_t(r)], 0, 0);
      const std::vector<double>& gv = rv_node_gains(tc.res[size_t(r)], 0, 1);
      upshift[size_t(r)] = rv_fixed16_upshift(gh.data(), int(gh.size()), gv.data(),
                                              int(gv.size()), f, d.size.y > 1, d.size.x > 1);
      f = std::ldexp(f, -upshift[size_t(r)]);
    }
    if (!tc.reversible) {
      if (d.size.y > 1) f /= lo;
      if (d.size.x > 1) f /= lo;
    }
    norm[size_t(r) - 1] = f;
  }

  const size_t W = size_t(out.dims.size.x > 0 ? out.dims.size.x : 0);
  const size_t H = size_t(out.dims.size.y > 0 ? out.dims.size.y : 0);
  if (W == 0 || H == 0) {
    out.rows.assign(H, 0);
    return;
  }
  // Plain levels are rebuilt in place in the output plane; any other split
  // tree node by node.
  bool dyadic = true;
  for (int r = 1; r <= top; r++) dyadic = dyadic && tc.res[size_t(r)].is_dyadic();
  if (out.shorts) {
    out.shorts16.resize(W * H);
    if (dyadic)
      decode_levels<int16_t>(tc, top, kernel, norm, upshift, lo, hi, out.shorts16.data(), W,
                             out.rows);
    else
      decode_tree<int16_t>(tc, top, kernel, lo, hi, out.shorts16.data(), W, out.rows);
  } else if (tc.reversible) {
    out.ints.resize(W * H);
    if (dyadic)
      decode_levels<int32_t>(tc, top, kernel, norm, upshift, lo, hi, out.ints.data(), W,
                             out.rows);
    else
      decode_tree<int32_t>(tc, top, kernel, lo, hi, out.ints.data(), W, out.rows);
  } else {
    out.floats.resize(W * H);
    if (dyadic)
      decode_levels<float>(tc, top, kernel, norm, upshift, lo, hi, out.floats.data(), W,
                           out.rows);
    else
      decode_tree<float>(tc, top, kernel, lo, hi, out.floats.data(), W, out.rows);
  }
  if (out.rows.size() != H) geometry_error();
}

}  // namespace rv_core_local

