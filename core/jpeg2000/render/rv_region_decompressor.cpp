// Region decompressor: tile banks, channel lines, resampling and transfer.
#include "core/jpeg2000/render/rvu_region_decompressor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include "core/jpeg2000/common/rv_threads.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/render/rvu_sample_transfer.h"

namespace rvu_supp {

using namespace rvu_core;

namespace {

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

int clamp_int(int64_t v) {
  return int(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// Component coordinate c (of channel 0's component) on the rendering grid.
int64_t to_render(int64_t c, int64_t N, int64_t D) {
  return ceil_div(N * c - (N - 1) / 2, D);
}

[[noreturn]] void rd_error(const char* text) {
  {
    rvu_error e(RVU_RD_ERROR);
    e << text;
  }
  rv_core_local::rv_error_ended();
}

inline int form_bytes(int form) { return form == RVU_LINE_FIXED16 ? 2 : 4; }

// Line buffers of a bank: each is reserved in the arena while the bank is
// set up, and placed once the arena is finalised.
class line_plan {
 public:
  explicit line_plan(rvu_sample_arena& arena) : arena(arena) {}
  template <typename T>
  void add(T*& target, size_t bytes) {
    const size_t words = (bytes + 3) / 4;
    if (words > size_t(INT32_MAX)) throw std::bad_alloc();
    const unsigned offset = arena.reserve_lines(false, 0, int(words), 1);
    pieces.push_back({reinterpret_cast<void**>(&target), offset});
  }
  void place() {
    arena.finalize();
    for (const piece& p : pieces) *p.target = arena.base + p.offset;
  }

 private:
  struct piece {
    void** target;
    unsigned offset;
  };
  rvu_sample_arena& arena;
  std::vector<piece> pieces;
};

}  // namespace

struct rvu_region_decompressor::component_rec {
  int idx = 0;   // the component's own index (the synthesis' outputs)
  int view = 0;  // its position among the components the restrictions keep
  int bit_depth = 8;
  bool is_signed = false;
  rvu_coords sampling{1, 1};
  // Bank geometry (component grid).
  int x0 = 0, width = 0, y0 = 0, height = 0;
  struct tile_part {
    int x0 = 0, width = 0, y0 = 0, height = 0;
    int form = RVU_LINE_INT32;
    rvu_multi_synthesis* synth = nullptr;  // null: zeros
    rvu_thread_env* env = nullptr;         // the region's environment
    // The synthesis delivers the rows of the whole tile-component: rows
    // above the part the region needs are passed over, and each row is
    // read from column `skip_cols` on.
    int skip_rows = 0, skip_cols = 0;
    // Rows pulled from the synthesis so far.  A delivered line stays valid
    // only until the next one is asked for, so rows that may be read again
    // (history > 1) are copied into a ring of `history` rows.
    int fetched = 0;
    int history = 1;
    const void* latest = nullptr;
    std::vector<uint8_t*> ring;
    // The synthesis gives a row of a component only once the components
    // made from the same lines (through the colour transform or a
    // multi-component transform block) have taken the previous one.  A
    // component asking ahead of the others first takes their next rows for
    // them: `peers` are the synthesis' other outputs (with their part of
    // this bank, null when no component reads it), `pending` the rows
    // taken for this part ahead of its reading, `held` the last one read.
    std::vector<std::pair<tile_part*, int>> peers;
    std::deque<std::vector<uint8_t>> pending;
    std::vector<uint8_t> held;
  };
  std::vector<tile_part> tiles;
  bool any_float = false;
  // Some tile delivers 16-bit fixed point, or 16-bit integers of at most
  // 13 bits: the channels reading it work in 16-bit fixed point.
  bool any_short = false;
  // Rows a channel may read again after later rows were pulled (box-car
  // blocks, resampling windows, channels sharing the component).
  int history = 1;
  int32_t* zeros = nullptr;  // as wide as the widest tile
  std::vector<rvu_tile_line> scratch;
  int32_t* indices = nullptr;  // palette indices of the bank's width

  static size_t sample_bytes(const tile_part& tp) {
    return size_t(tp.form == RVU_LINE_INT16 || tp.form == RVU_LINE_FIXED16 ? 2 : 4);
  }

  // The next row of output `idx` of the tile's synthesis and its width:
  // one taken for it ahead, or one from the synthesis; null at its end.
  static const uint8_t* next_line(tile_part& tp, int idx, int& width) {
    if (!tp.pending.empty()) {
      tp.held.swap(tp.pending.front());
      tp.pending.pop_front();
      width = int(tp.held.size() / sample_bytes(tp));
      return tp.held.data();
    }
    for (;;) {
      if (rvu_sample_line* l = tp.synth->get_line(idx, tp.env)) {
        width = l->width;
        return l->buf;
      }
      bool moved = false;
      for (const std::pair<tile_part*, int>& p : tp.peers) {
        rvu_sample_line* o = tp.synth->get_line(p.second, tp.env);
        if (o == nullptr) continue;
        moved = true;
        if (p.first != nullptr)
          p.first->pending.emplace_back(o->buf,
                                        o->buf + size_t(o->width) * sample_bytes(*p.first));
      }
      if (!moved) return nullptr;
    }
  }

  // Pulls the next row of a tile into `tp.latest` (false at its end).
  static bool pull(tile_part& tp, int idx) {
    int width = 0;
    for (; tp.skip_rows > 0; tp.skip_rows--)
      if (next_line(tp, idx, width) == nullptr) return false;
    const uint8_t* line = next_line(tp, idx, width);
    if (line == nullptr) return false;
    const size_t bytes = sample_bytes(tp);
    const uint8_t* src = line + size_t(tp.skip_cols) * bytes;
    if (tp.ring.empty()) {
      tp.latest = src;
    } else {
      uint8_t* dst = tp.ring[size_t(tp.fetched) % tp.ring.size()];
      const size_t row_bytes = size_t(tp.width) * bytes;
      const int avail = width - tp.skip_cols;
      const size_t n = size_t(avail < 0 ? 0 : (avail < tp.width ? avail : tp.width));
      std::memcpy(dst, src, n * bytes);
      std::memset(dst + n * bytes, 0, row_bytes - n * bytes);
      tp.latest = dst;
    }
    tp.fetched++;
    return true;
  }

  // The tile lines of component row Y (clamped to the bank's rows).
  const rvu_tile_line* row(int Y) {
    scratch.resize(tiles.size());
    for (size_t t = 0; t < tiles.size(); t++) {
      tile_part& tp = tiles[t];
      rvu_tile_line& tl = scratch[t];
      tl.width = tp.width;
      tl.form = tp.form;
      tl.buf = zeros;
      if (tp.synth == nullptr || tp.height <= 0) continue;
      int r = Y - tp.y0;
      if (r < 0) r = 0;
      if (r >= tp.height) r = tp.height - 1;
      while (tp.fetched <= r && pull(tp, idx)) {
      }
      if (tp.fetched == 0) continue;
      if (r >= tp.fetched - 1) {
        tl.buf = tp.latest;
      } else {
        // Rows older than the ring (never asked for by the channels) come
        // out as the oldest row held.
        const int oldest = tp.ring.empty() ? tp.fetched - 1 : tp.fetched - int(tp.ring.size());
        const int k = r < oldest ? oldest : r;
        tl.buf = tp.ring.empty() ? tp.latest : tp.ring[size_t(k) % tp.ring.size()];
      }
    }
    return scratch.data();
  }
};

struct rvu_region_decompressor::channel_rec {
  component_rec* comp = nullptr;
  const int16_t* lut = nullptr;
  int lut_bits = 0;
  int precision = 8;
  bool is_signed = false;
  int form = RVU_LINE_FIXED16;
  int64_t nx = 1, dx = 1, ny = 1, dy = 1;
  int sx = 0, sy = 0;  // kernel index shifts
  // Box-car sizes: strong reductions first average blocks of by x bx
  // component samples (powers of 2), so that the resampling that follows
  // reduces by at most 3.
  int bx = 1, by = 1;
  rvu_coords offset{0, 0};
  rvu_kernel_set hk, vk;
  uint8_t hbins[65] = {}, vbins[65] = {};
  // Bank state.
  int W = 0;
  int x_start = 0, in_count = 0;
  int64_t hphase = 0;
  int64_t vphase = 0;
  int qfirst = 0;
  bool queue_ready = false;
  uint8_t* queue[6] = {};  // vertical resampling only
  uint8_t* tmp = nullptr;  // horizontal resampling input
  uint8_t* out = nullptr;
  uint8_t* block_line = nullptr;  // one component row of a box-car block
  int64_t* block_acc = nullptr;
  double* block_facc = nullptr;

  bool h_resampled() const { return nx != dx; }
  bool v_resampled() const { return ny != dy; }

  // `count` samples of component row Y from component column `start`
  // (relative to the bank) into `g`, in the channel's form.
  void fetch(int Y, int start, int count, uint8_t* g) {
    component_rec& c = *comp;
    const rvu_tile_line* tl = c.row(Y);
    const int n = int(c.tiles.size());
    if (lut != nullptr) {
      std::fill(c.indices, c.indices + (c.width > 0 ? c.width : 0), 0);
      for (int t = 0; t < n; t++)
        make_palette_indices(tl[t], c.indices, c.bit_depth, c.is_signed, lut_bits,
                             c.tiles[size_t(t)].x0 - c.x0);
      lookup_palette(c.indices, c.width, start, lut, reinterpret_cast<int16_t*>(g), count);
    } else if (form == RVU_LINE_FIXED16) {
      gather_fixed16(tl, n, c.bit_depth, start, reinterpret_cast<int16_t*>(g), count);
    } else if (form == RVU_LINE_FLOAT) {
      gather_float(tl, n, c.bit_depth, start, reinterpret_cast<float*>(g), count);
    } else {
      gather_int32(tl, n, c.bit_depth, start, reinterpret_cast<int32_t*>(g), count);
    }
  }

  // Box-car row Yb: each output the average of a by x bx block (13-bit
  // fixed point rounded as (sum + 2^(h-14)) >> (h-13), h = 13 + log2 of the
  // block's samples; floats by division).
  void fetch_boxcar(int Yb, int start_b, int count, uint8_t* g) {
    const int64_t wide = int64_t(count) * bx;
    const int start = clamp_int(int64_t(start_b) * bx - comp->x0);
    const size_t n = size_t(count > 0 ? count : 0);
    if (form == RVU_LINE_FLOAT)
      std::fill(block_facc, block_facc + n, 0.0);
    else
      std::fill(block_acc, block_acc + n, int64_t(0));
    for (int r = 0; r < by; r++) {
      fetch(clamp_int(int64_t(Yb) * by + r), start, int(wide), block_line);
      if (form == RVU_LINE_FLOAT) {
        const float* v = reinterpret_cast<const float*>(block_line);
        for (int k = 0; k < count; k++)
          for (int j = 0; j < bx; j++) block_facc[size_t(k)] += v[size_t(k) * size_t(bx) + size_t(j)];
      } else if (form == RVU_LINE_FIXED16) {
        const int16_t* v = reinterpret_cast<const int16_t*>(block_line);
        for (int k = 0; k < count; k++)
          for (int j = 0; j < bx; j++) block_acc[size_t(k)] += v[size_t(k) * size_t(bx) + size_t(j)];
      } else {
        const int32_t* v = reinterpret_cast<const int32_t*>(block_line);
        for (int k = 0; k < count; k++)
          for (int j = 0; j < bx; j++) block_acc[size_t(k)] += v[size_t(k) * size_t(bx) + size_t(j)];
      }
    }
    int shift = 0;
    while ((int64_t(1) << shift) < int64_t(bx) * by) shift++;
    if (form == RVU_LINE_FLOAT) {
      const double scale = 1.0 / double(int64_t(bx) * by);
      float* o = reinterpret_cast<float*>(g);
      for (int k = 0; k < count; k++) o[k] = float(block_facc[size_t(k)] * scale);
    } else if (form == RVU_LINE_FIXED16) {
      int16_t* o = reinterpret_cast<int16_t*>(g);
      const int64_t half = shift > 0 ? int64_t(1) << (shift - 1) : 0;
      for (int k = 0; k < count; k++) o[k] = int16_t((block_acc[size_t(k)] + half) >> shift);
    } else {
      int32_t* o = reinterpret_cast<int32_t*>(g);
      const int64_t half = shift > 0 ? int64_t(1) << (shift - 1) : 0;
      for (int k = 0; k < count; k++) o[k] = int32_t((block_acc[size_t(k)] + half) >> shift);
    }
  }

  // The horizontally processed line of component row Y (box-car row when
  // box-car averaging is on) into `dst`.
  void make_line(int Y, uint8_t* dst) {
    uint8_t* g = h_resampled() ? tmp : dst;
    const int count = h_resampled() ? in_count : W;
    if (bx > 1 || by > 1)
      fetch_boxcar(Y, x_start, count, g);
    else
      fetch(Y, x_start - comp->x0, count, g);
    if (!h_resampled()) return;
    if (form == RVU_LINE_FIXED16)
      interpolate_row_fixed16(reinterpret_cast<int16_t*>(tmp) + 2,
                              reinterpret_cast<int16_t*>(dst), W, hphase, dx, nx, sx, hk,
                              hbins);
    else
      interpolate_row_float(reinterpret_cast<float*>(tmp) + 2,
                            reinterpret_cast<float*>(dst), W, hphase, dx, nx, sx, hk,
                            hbins);
  }

  // Produces the channel's output line for rendering row y into `out`.
  void produce(int y) {
    if (!v_resampled()) {
      const int Y = clamp_int(int64_t(y) - offset.y);
      make_line(Y, out);
      return;
    }
    if (!queue_ready) {
      const int64_t num = int64_t(y) * dy - offset.y;
      const int64_t Y0 = floor_div(num, ny);
      vphase = num - Y0 * ny;
      qfirst = clamp_int(Y0 - 2);
      for (int j = 0; j < 6; j++) make_line(qfirst + j, queue[j]);
      queue_ready = true;
    }
    const int b = int(((vphase + ((int64_t(1) << sy) >> 1)) >> sy) > 64
                          ? 64
                          : ((vphase + ((int64_t(1) << sy) >> 1)) >> sy));
    const int k = vbins[b];
    if (form == RVU_LINE_FIXED16) {
      const int16_t* lines[6];
      for (int j = 0; j < 6; j++) lines[j] = reinterpret_cast<const int16_t*>(queue[j]);
      interpolate_column_fixed16(vk.fixed[k], lines, W, reinterpret_cast<int16_t*>(out),
                                 vk.taps);
    } else {
      const float* lines[6];
      for (int j = 0; j < 6; j++) lines[j] = reinterpret_cast<const float*>(queue[j]);
      interpolate_column_float(vk.kernels[k], lines, W, reinterpret_cast<float*>(out),
                               vk.taps);
    }
    vphase += dy;
    while (vphase >= ny) {
      vphase -= ny;
      qfirst++;
      uint8_t* first = queue[0];
      for (int j = 0; j < 5; j++) queue[j] = queue[j + 1];
      queue[5] = first;
      make_line(qfirst + 5, queue[5]);
    }
  }
};

struct rvu_region_decompressor::bank {
  rvu_coords first;  // index of the first tile
  int count = 0;
  std::vector<rvu_tile> tiles;
  std::vector<rvu_multi_synthesis*> synth;
  std::vector<rvu_dims> dims;  // of each tile, on channel 0's component
  int min_height = 100;        // smallest tile height met, from 100
  rvu_dims region;             // rendering grid
  int next_row = 0;
  bool needs_first_line = true;
};

rvu_region_decompressor::rvu_region_decompressor() = default;

rvu_region_decompressor::~rvu_region_decompressor() {
  finish();
  for (component_rec* c : components) delete c;
  for (channel_rec* c : channels) delete c;
}

void rvu_region_decompressor::fail(int code) {
  failed = true;
  error_code = code;
  // The group's other threads stop working on the region.
  if (env != nullptr) env->handle_exception(code);
}

rvu_dims rvu_region_decompressor::get_rendered_image_dims(
    rvu_codestream cs, rvu_channel_mapping* mapping, int single_component,
    int discard, rvu_coords num, rvu_coords den, int access_mode) {
  cs.apply_input_restrictions(0, 0, discard, 0, nullptr, access_mode);
  const int ref = mapping != nullptr && mapping->num_channels > 0
                      ? mapping->source_components[0]
                      : single_component;
  rvu_dims d;
  cs.get_dims(ref < 0 ? 0 : ref, d);
  rvu_dims r;
  const int64_t y0 = to_render(d.pos.y, num.y, den.y);
  const int64_t x0 = to_render(d.pos.x, num.x, den.x);
  const int64_t y1 = to_render(int64_t(d.pos.y) + d.size.y, num.y, den.y);
  const int64_t x1 = to_render(int64_t(d.pos.x) + d.size.x, num.x, den.x);
  r.pos = rvu_coords(clamp_int(y0), clamp_int(x0));
  r.size = rvu_coords(clamp_int(y1 - y0), clamp_int(x1 - x0));
  return r;
}

rvu_dims rvu_region_decompressor::needed_for(const rvu_dims& region) {
  rvu_dims needed;
  bool have = false;
  for (channel_rec* cp : channels) {
    channel_rec& c = *cp;
    int64_t lo[2], hi[2];
    const int64_t r0[2] = {region.pos.y, region.pos.x};
    const int64_t r1[2] = {int64_t(region.pos.y) + region.size.y - 1,
                           int64_t(region.pos.x) + region.size.x - 1};
    const int64_t nn[2] = {c.ny, c.nx}, dd[2] = {c.dy, c.dx};
    const int64_t off[2] = {c.offset.y, c.offset.x};
    for (int dir = 0; dir < 2; dir++) {
      lo[dir] = floor_div(r0[dir] * dd[dir] - off[dir], nn[dir]);
      hi[dir] = floor_div(r1[dir] * dd[dir] - off[dir], nn[dir]) + 1;
      if (nn[dir] != dd[dir]) {
        lo[dir] -= 2;
        hi[dir] += 3;
      }
    }
    // Box-car blocks to component samples.
    const int64_t y0 = lo[0] * c.by, x0 = lo[1] * c.bx;
    const int64_t y1 = hi[0] * c.by, x1 = hi[1] * c.bx;
    const rvu_dims samples(rvu_coords(clamp_int(y0), clamp_int(x0)),
                           rvu_coords(clamp_int(y1 - y0), clamp_int(x1 - x0)));
    rvu_dims on_canvas;
    codestream.map_region(c.comp->view, samples, on_canvas);
    if (on_canvas.is_empty()) continue;
    if (!have) {
      needed = on_canvas;
      have = true;
    } else {
      const int64_t ny0 = std::min(needed.pos.y, on_canvas.pos.y);
      const int64_t nx0 = std::min(needed.pos.x, on_canvas.pos.x);
      const int64_t ny1 = std::max(int64_t(needed.pos.y) + needed.size.y,
                                   int64_t(on_canvas.pos.y) + on_canvas.size.y);
      const int64_t nx1 = std::max(int64_t(needed.pos.x) + needed.size.x,
                                   int64_t(on_canvas.pos.x) + on_canvas.size.x);
      needed.pos = rvu_coords(clamp_int(ny0), clamp_int(nx0));
      needed.size = rvu_coords(clamp_int(ny1 - ny0), clamp_int(nx1 - nx0));
    }
  }
  if (!have) needed = rvu_dims(rvu_coords(0, 0), rvu_coords(0, 0));
  return needed;
}

bool rvu_region_decompressor::start(rvu_codestream cs, rvu_channel_mapping* mapping,
                                    int single_component, int discard, int layers,
                                    rvu_dims region, rvu_coords num, rvu_coords den,
                                    bool precise_flag, int access_mode, bool fastest_flag,
                                    rvu_thread_env* env_ref, void* env_queue_ref) {
  if (installed)
    rd_error(
        "Attempting to call `rvu_region_decompressor::start' without first invoking the "
        "`rvu_region_decompressor::finish' to finish a previously installed region.");
  installed = true;
  try {
    precise = precise_flag;
    fastest = fastest_flag;
    env = env_ref;
    env_queue = env_queue_ref;
    codestream = cs;
    discard_levels = discard;
    max_layers = layers;
    failed = false;
    error_code = 0;
    converter = nullptr;
    for (component_rec* c : components) delete c;
    components.clear();
    for (channel_rec* c : channels) delete c;
    channels.clear();
    exp_num = num;
    exp_den = den;

    auto component_for = [&](int idx) {
      for (component_rec* c : components)
        if (c->idx == idx) return c;
      component_rec* c = new component_rec;
      c->idx = idx;
      components.push_back(c);
      return c;
    };
    int channel_count = 1;
    colour_channels = 1;
    if (mapping != nullptr) {
      if (mapping->num_channels < 1)
        rd_error(
            "The `rvu_channel_mapping' object supplied to `rvu_region_decompressor::start' "
            "does not define any channels at all.");
      channel_count = mapping->num_channels;
      colour_channels = mapping->num_colour_channels;
      if (mapping->num_colour_channels > channel_count)
        rd_error(
            "The `rvu_channel_mapping' object supplied to `rvu_region_decompressor::start' "
            "specifies more colour channels than the total number of channels.");
      if (mapping->colour_converter != nullptr && mapping->colour_converter->is_effective())
        converter = mapping->colour_converter;
    }
    const int total_comps = cs.get_component_count();
    for (int ch = 0; ch < channel_count; ch++) {
      channel_rec* c = new channel_rec;
      channels.push_back(c);
      int comp = mapping != nullptr ? mapping->source_components[ch] : single_component;
      if (comp < 0 || comp >= total_comps)
        rd_error("Channel mapping refers to a code-stream component that does not exist.");
      c->comp = component_for(comp);
      if (mapping != nullptr) {
        if (mapping->palette_bits > 0 && mapping->palette[ch] != nullptr) {
          c->lut = mapping->palette[ch];
          c->lut_bits = mapping->palette_bits;
        }
        c->precision = mapping->default_rendering_precision[ch];
        c->is_signed = mapping->default_rendering_signed[ch];
      }
    }
    if (num.x < 1 || num.y < 1 || den.x < 1 || den.y < 1)
      rd_error(
          "Invalid expansion ratio supplied to `rvu_region_decompressor::start'.  The "
          "numerator and denominator terms expressed by the `expand_numerator' and "
          "`expand_denominator' arguments must be strictly positive.");
    // The components the channels read, in index order: the restrictions
    // keep only these, so tiles load and decode nothing of the others.
    used.clear();
    for (const component_rec* c : components) used.push_back(c->idx);
    std::sort(used.begin(), used.end());
    for (component_rec* c : components)
      c->view = int(std::lower_bound(used.begin(), used.end(), c->idx) - used.begin());
    const int num_used = int(used.size());
    cs.apply_input_restrictions(num_used, used.data(), discard, layers, nullptr, access_mode);
    for (component_rec* c : components) {
      c->bit_depth = cs.get_precision(c->view);
      c->is_signed = cs.is_signed_component(c->view);
      cs.get_sampling(c->view, c->sampling);
    }
    const rvu_coords ref = channels[0]->comp->sampling;
    for (size_t ch = 0; ch < channels.size(); ch++) {
      channel_rec& c = *channels[ch];
      if (mapping == nullptr || c.precision <= 0) {
        c.precision = c.comp->bit_depth;
        c.is_signed = c.comp->is_signed;
      }
      int64_t n[2] = {int64_t(num.y) * c.comp->sampling.y, int64_t(num.x) * c.comp->sampling.x};
      int64_t d[2] = {int64_t(den.y) * ref.y, int64_t(den.x) * ref.x};
      int steps[2] = {0, 0};
      for (int dir = 0; dir < 2; dir++) {
        if (n[dir] != d[dir])
          while (n[dir] < 32 && d[dir] < (int64_t(1) << 30)) {
            n[dir] *= 2;
            d[dir] *= 2;
          }
        // Strong reductions: box-car averaging first.
        while (3 * n[dir] < d[dir] && steps[dir] < 40) {
          n[dir] *= 2;
          steps[dir]++;
        }
        if (n[dir] == d[dir]) {
          n[dir] = d[dir] = 1;
        } else if (n[dir] % d[dir] == 0) {
          n[dir] /= d[dir];
          d[dir] = 1;
        }
        if (n[dir] <= 0 || d[dir] <= 0 || n[dir] > INT32_MAX || d[dir] > INT32_MAX)
          rd_error(
              "Unable to represent all component expansion factors as rational numbers "
              "whose numerator and denominator can both be expressed as 32-bit signed "
              "integers.  This is a very unusual condition.");
      }
      if (steps[0] + steps[1] > 22)
        rd_error(
            "The `expand_numerator' and `expand_denominator' parameters supplied to "
            "`rvu_region_decompressor::start' represent a truly massive reduction in "
            "resolution through subsampling (on the order of many millions).  Apart from "
            "being quite impractical, such large subsampling factors violate internal "
            "implementation requirements.");
      c.ny = n[0];
      c.nx = n[1];
      c.dy = d[0];
      c.dx = d[1];
      c.sy = rvu_kernel_shift(c.ny);
      c.sx = rvu_kernel_shift(c.nx);
      c.by = 1 << steps[0];
      c.bx = 1 << steps[1];
      cs.get_relative_offset(c.comp->view, channels[0]->comp->view, double(c.ny),
                             double(c.nx), c.offset);
      // The origin on the box-car grid, whose samples sit at the centres of
      // their blocks.
      c.offset.y = clamp_int(floor_div(int64_t(c.offset.y) + c.by / 2, c.by) +
                             (c.ny / c.by) * (c.by - 1) / 2);
      c.offset.x = clamp_int(floor_div(int64_t(c.offset.x) + c.bx / 2, c.bx) +
                             (c.nx / c.bx) * (c.bx - 1) / 2);
      channel_rec* prev = ch > 0 ? channels[ch - 1] : nullptr;
      if (c.h_resampled()) {
        const float a = float(c.nx) / float(c.dx);
        if (prev == nullptr ||
            !share_kernels(c.hk, prev->hk, a, max_overshoot, zero_overshoot_threshold))
          build_kernels(c.hk, a, max_overshoot, zero_overshoot_threshold);
        rvu_phase_bins(c.nx, c.sx, c.hbins);
      }
      if (c.v_resampled()) {
        const float a = float(c.ny) / float(c.dy);
        bool shared = prev != nullptr &&
                      share_kernels(c.vk, prev->vk, a, max_overshoot, zero_overshoot_threshold);
        if (!shared) shared = share_kernels(c.vk, c.hk, a, max_overshoot, zero_overshoot_threshold);
        if (!shared) build_kernels(c.vk, a, max_overshoot, zero_overshoot_threshold);
        rvu_phase_bins(c.ny, c.sy, c.vbins);
      }
    }
    full_region = get_rendered_image_dims(cs, nullptr, channels[0]->comp->idx, discard, num,
                                          den, access_mode);
    cs.apply_input_restrictions(num_used, used.data(), discard, layers, nullptr, access_mode);
    rvu_dims inside = region;
    inside.intersect(full_region);
    if (region.is_empty() || inside != region)
      rd_error(
          "The `region' passed into `rvu_region_decompressor::start' does not lie fully "
          "within the region occupied by the full image on the rendering canvas.  The "
          "error is probably connected with a misunderstanding of the way in which "
          "codestream dimensions are mapped to rendering coordinates through the rational "
          "upsampling process offered by the `rvu_region_decompressor' object.  It is "
          "best to use `rvu_region_decompressor::get_rendered_image_dims' to find the "
          "full image dimensions on the rendering canvas.");
    // The code-stream loads and decodes only the precincts and code-blocks
    // whose samples the channels read.
    needed_region = needed_for(region);
    cs.apply_input_restrictions(num_used, used.data(), discard, layers, &needed_region,
                                access_mode);
    cs.get_tile_range(valid_tiles);
    next_tile = rvu_coords(0, 0);
    return true;
  } catch (int code) {
    fail(code);
  } catch (std::bad_alloc&) {
    fail(RVU_MEMORY_EXCEPTION);
  }
  finish();
  return false;
}

bool rvu_region_decompressor::build_bank(int increment, const rvu_dims& incomplete) {
  bank* b = new bank;
  current = b;
  if (increment < 1) increment = 1;
  const rvu_dims needed = needed_for(incomplete);
  const int ref = channels[0]->comp->view;
  const int across = valid_tiles.size.x;
  int64_t budget = increment;
  while (next_tile.y < valid_tiles.size.y) {
    const rvu_coords idx(valid_tiles.pos.y + next_tile.y, valid_tiles.pos.x + next_tile.x);
    rvu_dims on_canvas;
    codestream.get_tile_region(idx, -1, on_canvas);
    bool ended = false;
    if (!on_canvas.intersects(needed)) {
      // Nothing of it is needed: opening and closing it lets the
      // code-stream discard it.
      codestream.open_tile(idx, env).close(env);
    } else {
      if (budget <= 0) break;  // it starts the next bank
      rvu_dims d;
      codestream.get_tile_region(idx, ref, d);
      if (b->count == 0) b->first = idx;
      b->dims.push_back(d);
      b->count++;
      if (d.size.y < b->min_height) b->min_height = d.size.y;
      budget -= int64_t(d.size.x > 0 ? d.size.x : 0) * b->min_height;
    }
    next_tile.x++;
    const int left = across - next_tile.x;
    if (b->count > 0 && left < b->count) {
      // Few tiles are left in the row: a nearly spent budget ends the bank
      // here, and the last two tiles are not left for a bank of their own.
      if (left > 2 && budget < increment / 2)
        ended = true;
      else if (left <= 2)
        budget = 1;
    }
    if (left <= 0) {
      next_tile.x = 0;
      next_tile.y++;
      break;
    }
    if (ended) break;
  }
  if (b->count == 0) return true;
  for (int t = 0; t < b->count; t++) {
    b->tiles.push_back(codestream.open_tile(rvu_coords(b->first.y, b->first.x + t), env));
    b->synth.push_back(nullptr);
  }
  if (codestream.get_fewest_levels() < discard_levels || !codestream.can_flip()) {
    close_bank();
    return false;
  }
  const int flags = (precise ? 1 : 0) | (fastest ? 2 : 0);
  for (size_t t = 0; t < b->tiles.size(); t++) {
    b->synth[t] = new rvu_multi_synthesis;
    b->synth[t]->create(codestream, b->tiles[t], env, env_queue, flags, 1);
  }
  return true;
}

void rvu_region_decompressor::setup_bank() {
  bank* b = current;
  // Rendering region of the bank: its tiles seen through channel 0's
  // component.
  const rvu_dims& first = b->dims.front();
  const rvu_dims& last = b->dims.back();
  const int64_t y0 = to_render(first.pos.y, exp_num.y, exp_den.y);
  const int64_t y1 = to_render(int64_t(first.pos.y) + first.size.y, exp_num.y, exp_den.y);
  const int64_t x0 = to_render(first.pos.x, exp_num.x, exp_den.x);
  const int64_t x1 = to_render(int64_t(last.pos.x) + last.size.x, exp_num.x, exp_den.x);
  b->region.pos = rvu_coords(clamp_int(y0), clamp_int(x0));
  b->region.size = rvu_coords(clamp_int(y1 - y0), clamp_int(x1 - x0));
  b->region.intersect(full_region);
  b->next_row = b->region.pos.y;
  arena.restart();
  line_plan plan(arena);
  // Component set-up.
  for (component_rec* c : components) {
    int readers = 0, reach = 1;
    for (const channel_rec* ch : channels) {
      if (ch->comp != c) continue;
      readers++;
      const int window = ch->by * (ch->v_resampled() ? 6 : 1);
      if (window > 1 || ch->bx > 1) reach = std::max(reach, window + ch->by);
    }
    c->history = (readers > 1 || reach > 1) ? reach + 2 : 1;
    c->tiles.assign(b->tiles.size(), component_rec::tile_part());
    c->any_float = false;
    c->any_short = false;
    for (size_t t = 0; t < b->tiles.size(); t++) {
      component_rec::tile_part& tp = c->tiles[t];
      tp.env = env;
      rvu_dims d;
      codestream.get_tile_region(rvu_coords(b->first.y, b->first.x + int(t)), c->view, d);
      rvu_multi_synthesis* s = b->synth[t];
      if (s->get_num_components() > c->idx) {
        const rvu_coords lines = s->line_size(c->idx);
        bool usable = lines.y == d.size.y && lines.x == d.size.x;
        if (!usable) {
          // The synthesis covers the whole tile-component; the part the
          // region needs lies inside it.
          const rvu_dims& pd = s->plane_dims(c->idx);
          rvu_dims inside = d;
          inside.intersect(pd);
          if (!d.is_empty() && inside == d && pd.size == lines) {
            usable = true;
            tp.skip_rows = d.pos.y - pd.pos.y;
            tp.skip_cols = d.pos.x - pd.pos.x;
          }
        }
        if (usable) {
          tp.synth = s;
          // 16-bit rows are read as they are (the transfer takes them).
          const bool wide = s->line_is_32bit(c->idx);
          if (s->line_is_reversible(c->idx))
            tp.form = wide ? RVU_LINE_INT32 : RVU_LINE_INT16;
          else
            tp.form = wide ? RVU_LINE_FLOAT : RVU_LINE_FIXED16;
        }
      }
      tp.history = c->history;
      tp.x0 = d.pos.x;
      tp.width = d.size.x > 0 ? d.size.x : 0;
      tp.y0 = d.pos.y;
      tp.height = d.size.y > 0 ? d.size.y : 0;
      if (tp.synth != nullptr && tp.history > 1) {
        tp.ring.assign(size_t(tp.history), nullptr);
        for (uint8_t*& row : tp.ring) plan.add(row, size_t(tp.width) * 4);
      }
      if (tp.form == RVU_LINE_FLOAT) c->any_float = true;
      if (tp.form == RVU_LINE_FIXED16 || (tp.form == RVU_LINE_INT16 && c->bit_depth <= 13))
        c->any_short = true;
    }
    c->x0 = c->tiles.front().x0;
  }
  // Each part's peers: the other outputs of its tile's synthesis.
  for (component_rec* c : components)
    for (size_t t = 0; t < b->tiles.size(); t++) {
      component_rec::tile_part& tp = c->tiles[t];
      if (tp.synth == nullptr) continue;
      for (int k = 0; k < tp.synth->get_num_components(); k++) {
        if (k == c->idx) continue;
        component_rec::tile_part* other = nullptr;
        for (component_rec* d : components)
          if (d->idx == k && d->tiles[t].synth == tp.synth) other = &d->tiles[t];
        tp.peers.emplace_back(other, k);
      }
    }
  for (component_rec* c : components) {
    c->width = c->tiles.back().x0 + c->tiles.back().width - c->x0;
    c->y0 = c->tiles.front().y0;
    c->height = c->tiles.front().height;
    int widest = 0;
    for (const component_rec::tile_part& tp : c->tiles) widest = std::max(widest, tp.width);
    plan.add(c->zeros, size_t(widest) * 4);
    plan.add(c->indices, size_t(c->width > 0 ? c->width : 0) * 4);
  }
  // Channel set-up.
  const int W = b->region.size.x;
  for (channel_rec* cp : channels) {
    channel_rec& c = *cp;
    if (converter != nullptr || c.lut != nullptr || c.comp->any_short)
      c.form = RVU_LINE_FIXED16;
    else if (!c.h_resampled() && !c.v_resampled() && !c.comp->any_float)
      c.form = RVU_LINE_INT32;
    else
      c.form = RVU_LINE_FLOAT;
    c.W = W;
    const int64_t num = int64_t(b->region.pos.x) * c.dx - c.offset.x;
    const int64_t X0 = floor_div(num, c.nx);
    c.hphase = num - X0 * c.nx;
    const int64_t X1 = floor_div((int64_t(b->region.pos.x) + W - 1) * c.dx - c.offset.x, c.nx);
    c.x_start = clamp_int(X0);
    c.in_count = clamp_int(X1 - X0 + 1);
    if (c.h_resampled()) {
      c.x_start = clamp_int(X0 - 2);
      c.in_count += 5;
    }
    const size_t bytes = size_t(form_bytes(c.form));
    const size_t in_count = size_t(c.in_count > 0 ? c.in_count : 0);
    plan.add(c.tmp, in_count * bytes + 16);
    plan.add(c.out, size_t(W > 0 ? W : 0) * bytes + 16);
    for (uint8_t*& q : c.queue) q = nullptr;
    if (c.v_resampled())
      for (uint8_t*& q : c.queue) plan.add(q, size_t(W > 0 ? W : 0) * bytes + 16);
    if (c.bx > 1 || c.by > 1) {
      const size_t count = c.h_resampled() ? in_count : size_t(W > 0 ? W : 0);
      plan.add(c.block_line, count * size_t(c.bx) * bytes + 16);
      plan.add(c.block_acc, count * 8);
      plan.add(c.block_facc, count * 8);
    }
    c.queue_ready = false;
  }
  rvu_core_sample_alignment_checker(128, 32, 8, 4, false, true);
  plan.place();
  for (component_rec* c : components) {
    int widest = 0;
    for (const component_rec::tile_part& tp : c->tiles) widest = std::max(widest, tp.width);
    std::memset(c->zeros, 0, size_t(widest) * 4);
  }
  for (channel_rec* c : channels) {
    const size_t bytes = size_t(form_bytes(c->form));
    std::memset(c->tmp, 0, size_t(c->in_count > 0 ? c->in_count : 0) * bytes + 16);
    std::memset(c->out, 0, size_t(W > 0 ? W : 0) * bytes + 16);
  }
}

void rvu_region_decompressor::close_bank() {
  bank* b = current;
  current = nullptr;
  if (b == nullptr) return;
  for (component_rec* c : components) c->tiles.clear();
  // Every tile is closed even when one of them fails; the first failure is
  // passed on.
  std::unique_ptr<bank> hold(b);
  int code = 0;
  for (size_t t = 0; t < b->tiles.size(); t++) {
    try {
      rv_core_local::rv_release_synthesis(b->synth[t], env);
      // With other threads in the group the tile is closed by the
      // code-stream's background job.
      b->tiles[t].close(env, env != nullptr && env->get_num_threads() > 1);
    } catch (int c) {
      if (code == 0) code = c;
    } catch (std::bad_alloc&) {
      if (code == 0) code = RVU_MEMORY_EXCEPTION;
    }
  }
  if (code != 0) throw code;
}

bool rvu_region_decompressor::process(uint8_t** bufs, bool expand_monochrome, int pixel_gap,
                                      rvu_coords origin, int row_gap, int increment,
                                      int max_region_pixels, rvu_dims& incomplete,
                                      rvu_dims& new_region, int precision,
                                      bool row_gap_in_pixels) {
  descriptors.clear();
  const int nch = int(channels.size());
  if (expand_monochrome && nch >= 1 && colour_channels == 1) {
    for (int i = 0; i < 3; i++) descriptors.push_back({bufs[i], 0});
    for (int i = 1; i < nch; i++) descriptors.push_back({bufs[i + 2], i});
  } else {
    for (int i = 0; i < nch; i++) descriptors.push_back({bufs[i], i});
  }
  std::vector<descriptor> kept;
  for (const descriptor& d : descriptors)
    if (d.buf != nullptr) kept.push_back(d);
  descriptors.swap(kept);
  if (row_gap_in_pixels) row_gap *= pixel_gap;
  return general_process(pixel_gap, origin, row_gap, increment, max_region_pixels, incomplete,
                         new_region, precision);
}

bool rvu_region_decompressor::general_process(int pixel_gap, rvu_coords origin, int row_gap,
                                              int increment, int max_region_pixels,
                                              rvu_dims& incomplete, rvu_dims& new_region,
                                              int precision) {
  new_region = rvu_dims();
  if (failed || !installed || incomplete.is_empty()) return false;
  if (increment < 1 && row_gap == 0 && !channels.empty()) {
    // As many samples as the buffers hold, seen at channel 0's component.
    const channel_rec& c = *channels[0];
    const double scale = double(c.dx) * double(c.dy) / (double(c.nx) * double(c.ny));
    const double v = scale * double(max_region_pixels) + 1.0;
    increment = v >= double(INT32_MAX) ? INT32_MAX : int(v);
  }
  if (precision < 1 || precision > 8) precision = 8;
  try {
    if (current == nullptr) {
      if (!build_bank(increment, incomplete)) return false;
      if (current->count == 0) {
        delete current;
        current = nullptr;
        if (next_tile.y < valid_tiles.size.y) return true;
        // No tiles left for the incomplete region.
        incomplete.pos.y += incomplete.size.y;
        incomplete.size.y = 0;
        return false;
      }
      setup_bank();
    }
    bank& b = *current;
    const bool at_right_edge = int64_t(b.region.pos.x) + b.region.size.x >=
                               int64_t(incomplete.pos.x) + incomplete.size.x;
    // Rows of the incomplete region above the bank are done.
    if ((at_right_edge || (b.needs_first_line && incomplete.pos.x >= b.region.pos.x)) &&
        incomplete.pos.y < b.region.pos.y) {
      const int drop = b.region.pos.y - incomplete.pos.y;
      incomplete.pos.y += drop;
      incomplete.size.y -= drop;
      if (incomplete.size.y < 0) incomplete.size.y = 0;
    }
    // The bank's rows already delivered stay in the incomplete region until
    // the bank that reaches its right edge has delivered them too.
    rvu_dims nr = b.region;
    if (b.next_row > nr.pos.y) {
      nr.size.y -= b.next_row - nr.pos.y;
      nr.pos.y = b.next_row;
    }
    nr.intersect(incomplete);
    if (nr.is_empty() || b.next_row >= b.region.pos.y + b.region.size.y) {
      close_bank();
      return true;
    }
    const channel_rec& c0 = *channels[0];
    int64_t lines = int64_t(increment > 0 ? increment : 0) /
                        (b.region.size.x > 0 ? b.region.size.x : 1) + 1;
    if (c0.ny > c0.dy) lines = lines * c0.ny / c0.dy;
    if (lines > nr.size.y) lines = nr.size.y;
    if (row_gap == 0 && lines > int64_t(max_region_pixels) / nr.size.x)
      lines = int64_t(max_region_pixels) / nr.size.x;
    if (lines < 1)
      rd_error(
          "Channel buffers supplied to `rvr_region_decompressor::process' are too small to "
          "accommodate even a single line of the new region to be decompressed.  You should "
          "be careful to ensure that the buffers are at least as large as the width "
          "indicated by the `incomplete_region' argument passed to the `process' function.  "
          "Also, be sure to identify the buffer sizes correctly through the "
          "`max_region_pixels' argument supplied to that function.");
    // With a row gap the buffers hold the whole region from the origin on;
    // without one they receive each new region from their start.
    std::vector<uint8_t*> ptrs(descriptors.size());
    for (size_t i = 0; i < descriptors.size(); i++)
      ptrs[i] = row_gap == 0 ? descriptors[i].buf
                             : descriptors[i].buf + (int64_t(nr.pos.x) - origin.x) * pixel_gap +
                                   (int64_t(nr.pos.y) - origin.y) * row_gap;
    if (row_gap == 0) row_gap = pixel_gap * nr.size.x;
    new_region.pos = nr.pos;
    new_region.size = rvu_coords(0, nr.size.x);
    const int xoff = nr.pos.x - b.region.pos.x;
    const int end_row = nr.pos.y + int(lines);
    b.needs_first_line = false;
    while (b.next_row < end_row) {
      const int y = b.next_row;
      for (channel_rec* c : channels) c->produce(y);
      b.next_row++;
      if (y < nr.pos.y) continue;  // above the region: decoded and dropped
      if (converter != nullptr) {
        const int nc = converter->get_num_channels();
        const int W = b.region.size.x;
        auto line = [&](int i) { return reinterpret_cast<int16_t*>(channels[size_t(i)]->out); };
        if (nc == 1 || colour_channels < 3)
          converter->convert_grey(line(0), W);
        else if (colour_channels == 3)
          converter->convert_three(line(0), line(1), line(2), W);
        else
          converter->convert_four(line(0), line(1), line(2), line(3), W);
      }
      for (size_t i = 0; i < descriptors.size(); i++) {
        channel_rec& c = *channels[size_t(descriptors[i].channel)];
        if (c.form == RVU_LINE_FIXED16)
          transfer_fixed16_to_bytes(reinterpret_cast<const int16_t*>(c.out),
                                    c.comp->bit_depth, xoff, nr.size.x, ptrs[i], precision,
                                    pixel_gap);
        else if (c.form == RVU_LINE_FLOAT)
          transfer_float_to_bytes(reinterpret_cast<const float*>(c.out),
                                  c.comp->bit_depth, xoff, nr.size.x, ptrs[i], precision,
                                  pixel_gap);
        else
          transfer_int32_to_bytes(reinterpret_cast<const int32_t*>(c.out),
                                  c.comp->bit_depth, xoff, nr.size.x, ptrs[i], precision,
                                  pixel_gap);
        ptrs[i] += row_gap;
      }
      new_region.size.y++;
      if (at_right_edge) {
        incomplete.pos.y++;
        incomplete.size.y--;
      }
    }
    if (b.next_row >= b.region.pos.y + b.region.size.y || incomplete.is_empty()) close_bank();
    return true;
  } catch (int code) {
    fail(code);
  } catch (std::bad_alloc&) {
    fail(RVU_MEMORY_EXCEPTION);
  }
  return false;
}

bool rvu_region_decompressor::finish(int* failure_code, bool) {
  try {
    close_bank();
  } catch (int code) {
    fail(code);
  } catch (std::bad_alloc&) {
    fail(RVU_MEMORY_EXCEPTION);
  }
  if (env != nullptr && codestream.exists()) {
    // The tiles queued for closing are closed, then the code-stream goes
    // back to single-threaded use.
    int code = 0;
    if (!env->cs_terminate(codestream, &code) && !failed) {
      failed = true;
      error_code = code;
    }
  }
  env = nullptr;
  env_queue = nullptr;
  const bool ok = !failed;
  if (!ok && failure_code != nullptr) *failure_code = error_code;
  failed = false;
  error_code = 0;
  installed = false;
  for (component_rec* c : components) delete c;
  components.clear();
  for (channel_rec* c : channels) delete c;
  channels.clear();
  converter = nullptr;
  codestream = rvu_codestream();
  full_region = rvu_dims();
  return ok;
}

}  // namespace rvu_supp
