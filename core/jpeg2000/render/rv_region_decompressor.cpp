// Region decompressor: tile banks, channel lines, resampling and transfer.
#include "core/jpeg2000/render/rvu_region_decompressor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/jpeg2000/common/rv_sample_memory.h"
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

// A channel was asked for more lines than the region set aside for it, or
// for rows its component no longer holds, or rows of the region were left
// to no bank: rows that need them cannot be made, and the region fails
// rather than report them done.
[[noreturn]] void rows_cannot_be_made() {
  rd_error(
      "Rows of the region cannot be made: a channel needs lines that it has no room or no "
      "component rows left for.");
}

inline int form_bytes(int form) { return form == RVU_LINE_FIXED16 ? 2 : 4; }

// The form of a synthesis' lines.
int line_form(bool reversible, bool is32) {
  if (reversible) return is32 ? RVU_LINE_INT32 : RVU_LINE_INT16;
  return is32 ? RVU_LINE_FLOAT : RVU_LINE_FIXED16;
}

// Line buffers of a bank: each is reserved in the arena while the bank is
// set up, and placed once the arena is finalised.
class line_plan {
 public:
  explicit line_plan(rvu_sample_arena& arena) : arena(arena) {}
  // A line of `samples` samples of `bytes` bytes each (2, 4 or 8).
  template <typename T>
  void add(T*& target, int samples, int bytes) {
    if (samples < 0) samples = 0;
    const int64_t units = int64_t(samples) * (bytes == 2 ? 1 : bytes / 4);
    if (units > int64_t(INT32_MAX)) throw std::bad_alloc();
    const unsigned offset = arena.reserve_lines(bytes == 2, 0, int(units), 1);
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
  int slot = 0;  // its place among the region's component records
  int idx = 0;   // the component's own index (the synthesis' outputs)
  int view = 0;  // its position among the components the restrictions keep
  int bit_depth = 8;
  bool is_signed = false;
  rvu_coords sampling{1, 1};
  // Bank geometry (component grid): a bank is the row of tiles the region
  // needs, so its tile-components share their rows.
  int x0 = 0, width = 0, y0 = 0, height = 0;
  // The component's rows in the region (those the code-stream decodes for
  // it): rows the kernels need beyond them repeat the edge rows.  A bank
  // may hold none of them; the channels carry what they still need over
  // the banks' ends.
  int first_row = 0, end_row = 0;
  // Components made from the same lines in every tile of the bank that
  // has data, with the same rows and columns; `apart` when the channels of
  // some of them read them at another pace.
  std::vector<component_rec*> peers;
  bool apart = false;
  struct tile_part {
    int x0 = 0, width = 0, y0 = 0, height = 0;
    int form = RVU_LINE_INT32;
    rvu_multi_synthesis* synth = nullptr;  // null: zeros
    rvu_thread_env* env = nullptr;         // the region's environment
    // The synthesis delivers the rows of the whole tile-component: rows
    // above the part the region needs are passed over, and each row is
    // read from column `skip_cols` on.
    int skip_rows = 0, skip_cols = 0;
    // The synthesis gives a row of a component only once the components
    // made from the same lines (through the colour transform or a
    // multi-component transform block) have taken the previous one.
    // `peers` are the synthesis' other outputs, with their part of this
    // bank (null when no component reads it).  Peers read at the same pace
    // take their rows in the same round; a peer read at another pace is
    // brought up to the row first (see `step`), so that its rows
    // go straight into its channels' lines.
    std::vector<std::pair<tile_part*, int>> peers;
  };
  std::vector<tile_part> tiles;
  // The row the tile lines hold (y0 - 1 before the first, and then they
  // hold nothing: `in_hand` is false), and the tile lines themselves, which
  // the channels' gather routines read.
  int row = 0;
  bool in_hand = false;
  std::vector<rvu_tile_line> lines;
  // How the image's tiles give the component's lines, which decides the
  // form of its channels' lines for the whole region: 16-bit fixed point
  // or 16-bit integers of at most 13 bits (`shorts`: the channels work in
  // 16-bit fixed point), float.  The main header's coding decides, also
  // for tiles that code the component otherwise or have no data; when a
  // multi-component transform network makes the component, the tiles of
  // the region's first bank do (`from_tiles`).
  bool shorts = false, floats = false;
  bool from_tiles = false;
  void note_form(int form) {
    if (form == RVU_LINE_FLOAT) floats = true;
    if (form == RVU_LINE_FIXED16 || (form == RVU_LINE_INT16 && bit_depth <= 13)) shorts = true;
  }
  int32_t* zeros = nullptr;    // as wide as the widest tile
  int32_t* indices = nullptr;  // palette indices of the bank's width
  int indices_row = 0;         // the row they were made for
  bool indices_made = false;

  static int sample_bytes(int form) {
    return form == RVU_LINE_INT16 || form == RVU_LINE_FIXED16 ? 2 : 4;
  }

  // The next row of output `idx` of the tile's synthesis, or null at its
  // end.  Peers nobody reads, and rows of peers above the region, are
  // taken from the synthesis and dropped on the way.
  static rvu_sample_line* next_line(tile_part& tp, int idx) {
    for (;;) {
      if (rvu_sample_line* l = tp.synth->get_line(idx, tp.env)) return l;
      bool moved = false;
      for (const std::pair<tile_part*, int>& p : tp.peers) {
        tile_part* o = p.first;
        if (o != nullptr && o->skip_rows == 0) continue;  // its reader takes it
        if (tp.synth->get_line(p.second, tp.env) == nullptr) continue;
        moved = true;
        if (o != nullptr) o->skip_rows--;
      }
      if (!moved) return nullptr;
    }
  }

  // The part's next row (its first sample), or null at the end of the
  // synthesis.
  static const void* pull(tile_part& tp, int idx) {
    for (; tp.skip_rows > 0; tp.skip_rows--)
      if (next_line(tp, idx) == nullptr) return nullptr;
    rvu_sample_line* l = next_line(tp, idx);
    if (l == nullptr) return nullptr;
    return l->buf + size_t(tp.skip_cols) * size_t(sample_bytes(tp.form));
  }

  // Moves every tile line on to the next row (tiles without data give
  // zeros throughout).  A synthesis that gives no row here, within the
  // bank's rows, is held back by its other outputs (their rows not yet
  // taken, which the peers' pacing is there to prevent): the row cannot be
  // made, and is never made of the row before.
  void advance() {
    row++;
    in_hand = true;
    for (size_t t = 0; t < tiles.size(); t++) {
      tile_part& tp = tiles[t];
      if (tp.synth == nullptr || tp.height <= 0) continue;
      const void* l = pull(tp, idx);
      if (l == nullptr) rows_cannot_be_made();
      lines[t].buf = l;
    }
  }

  // Row Y clamped to the region's rows.
  int clamp_row(int64_t Y) const {
    if (Y >= end_row) Y = int64_t(end_row) - 1;
    return int(Y < first_row ? first_row : Y);
  }
  int bank_end() const { return y0 + height; }
  bool has_rows() const { return end_row > first_row; }
  int carried_end = 0;  // the end of the rows whose lines carry over

  // The palette indices of the row in hand.
  const int32_t* palette_indices(int bits) {
    if (indices_made && indices_row == row) return indices;
    std::fill(indices, indices + (width > 0 ? width : 0), 0);
    for (size_t t = 0; t < tiles.size(); t++)
      make_palette_indices(lines[t], indices, bit_depth, is_signed, bits, tiles[t].x0 - x0);
    indices_made = true;
    indices_row = row;
    return indices;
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
  int log2_block = 0;  // log2(bx by)
  rvu_coords offset{0, 0};
  rvu_kernel_set hk, vk;
  uint8_t hbins[65] = {}, vbins[65] = {};

  // Line state, kept from bank to bank for the whole region.  Each line
  // comes from `pool` (one buffer more than the queue holds); `spare` holds
  // those not in use.  The queue is a ring of `qcap` entries from `qhead`:
  // lines `qfirst` .. `qfirst + qlen - 1` of the channel (box-car lines when
  // the channel sums blocks; line j is made from component rows j by ..
  // j by + by - 1, clamped to the component's rows in the region).  With
  // vertical resampling an output line is interpolated from the first six;
  // without, the first is the output line.  The queue holds more than that
  // when the channel takes rows ahead of its output: the rows left in a
  // bank when it ends (and, for a component whose rows end there, every
  // line the region still reads), or rows a peer component read at another
  // pace needs taken.  No line past `line_end` (the end of the lines the
  // region's last row reads) is made.  `ready` is the output line of the
  // row being rendered.
  int W = 0;
  int x_start = 0, in_count = 0;  // component columns (box-car columns) read
  // Groups of horizontal outputs stand where they stand in the whole
  // image's rows (every fourth column from its left edge, the last whole
  // group of the image ending them), wherever the line starts and ends.
  int group_lead = 0, group_end = 0;
  int64_t hphase = 0;
  int64_t vphase = 0;
  int qfirst = 0;
  int qlen = 0;
  int qhead = 0;
  int qcap = 1;  // lines the queue may hold
  int64_t line_end = 0;
  std::vector<uint8_t*> ring;
  std::vector<uint8_t*> pool;
  std::vector<uint8_t*> spare;
  uint8_t* ready = nullptr;  // written over only by the colour conversion
  bool has_ready = false;
  bool direct = false;     // the component line is the output line
  // No lines are ever carried or taken ahead: the channel may read its
  // component's line directly.
  bool may_be_direct = true;
  // How lines are made from the component's rows, chosen for the bank.
  enum {
    GATHER_DIRECT,
    GATHER_PALETTE,
    GATHER_FIXED16,
    GATHER_FLOAT,
    GATHER_INT32,
    GATHER_PALETTE_BOXCAR,
    GATHER_BOXCAR_FIXED16,
    GATHER_BOXCAR_FLOAT
  };
  int gather = GATHER_FIXED16;
  uint8_t* hin = nullptr;  // horizontal resampling input
  int64_t* acc = nullptr;  // box-car sums (doubles for float lines)
  int block_row = 0;       // rows of the box-car block summed so far

  bool h_resampled() const { return nx != dx; }
  bool v_resampled() const { return ny != dy; }
  bool boxcar() const { return bx > 1 || by > 1; }

  uint8_t* take() {
    if (spare.empty()) rows_cannot_be_made();
    uint8_t* line = spare.back();
    spare.pop_back();
    return line;
  }
  void release(uint8_t* line) { spare.push_back(line); }
  // Line j of the queue (0 is its head).
  uint8_t* queued(int j) const { return ring[size_t((qhead + j) % qcap)]; }
  void push(uint8_t* line) {
    if (qlen >= qcap) rows_cannot_be_made();
    ring[size_t((qhead + qlen) % qcap)] = line;
    qlen++;
  }

  // The first queued line output row y reads (the queue's head when row y
  // is rendered).
  int64_t first_line_of(int64_t y) const {
    if (!v_resampled()) return y - offset.y;
    return floor_div(y * dy - offset.y, ny) - 2;
  }
  // The first output row that reads a line past line `last`.
  int64_t first_row_past(int64_t last) const {
    if (!v_resampled()) return last + 1 + offset.y;
    return ceil_div((last - 2) * ny + offset.y, dy);
  }

  // The component row this channel takes next.
  int needed_row() const {
    return comp->clamp_row((int64_t(qfirst) + qlen) * by + block_row);
  }
  // Whether the channel takes another row now: not once every line the
  // region reads is made, nor when the row would end a line with no room
  // left for it (a row that only adds to a box-car block needs none).
  bool takes_row() const {
    if (direct) return !has_ready;
    return !done() && (qlen < qcap || block_row + 1 < by);
  }
  // Every line the region reads is made.
  bool done() const { return int64_t(qfirst) + qlen >= line_end; }

  // Takes the component's row in hand (the one `needed_row` asks for):
  // part of a box-car block, or a line for the queue.
  void consume() {
    if (boxcar() && !add_to_block()) return;
    if (direct) {
      // No conversion runs on a channel that reads its line directly.
      ready = const_cast<uint8_t*>(static_cast<const uint8_t*>(comp->lines[0].buf));
      has_ready = true;
      qfirst++;
      return;
    }
    uint8_t* line = take();
    make_line(line);
    push(line);
  }

  void pop() {
    qhead = (qhead + 1) % qcap;
    qlen--;
    qfirst++;
  }

  // The output line of the row being rendered, once the queue holds what
  // it reads; the lines the phase passes leave the queue.  False while it
  // waits for lines.
  bool output_if_queued() {
    if (has_ready) return true;
    if (direct) return false;
    if (!v_resampled()) {
      if (qlen < 1) return false;
      ready = queued(0);  // released once written
      has_ready = true;
      pop();
      return true;
    }
    if (qlen < 6) return false;
    uint8_t* out = take();
    const int64_t half = (int64_t(1) << sy) >> 1;
    const int64_t bin = (vphase + half) >> sy;
    const int k = vbins[bin > 64 ? 64 : bin];
    if (form == RVU_LINE_FIXED16) {
      const int16_t* lines[6];
      for (int j = 0; j < 6; j++) lines[j] = reinterpret_cast<const int16_t*>(queued(j));
      interpolate_column_fixed16(vk.fixed[k], lines, W, reinterpret_cast<int16_t*>(out),
                                 vk.taps);
    } else {
      const float* lines[6];
      for (int j = 0; j < 6; j++) lines[j] = reinterpret_cast<const float*>(queued(j));
      interpolate_column_float(vk.kernels[k], lines, W, reinterpret_cast<float*>(out),
                               vk.taps);
    }
    ready = out;
    has_ready = true;
    vphase += dy;
    while (vphase >= ny) {
      vphase -= ny;
      release(queued(0));
      pop();
    }
    return true;
  }

  // Gives the output line back once it has been written.
  void drop_ready() {
    if (has_ready && !direct) release(ready);
    has_ready = false;
    ready = nullptr;
  }

  // One line of the channel's form from the component's row in hand
  // (ending a box-car block) into `dst`, resampled horizontally when the
  // channel is.
  void make_line(uint8_t* dst) {
    component_rec& c = *comp;
    uint8_t* g = h_resampled() ? hin : dst;
    const int count = h_resampled() ? in_count : W;
    const rvu_tile_line* tl = c.lines.data();
    const int n = int(c.tiles.size());
    const int start = x_start - c.x0;
    switch (gather) {
      case GATHER_PALETTE:
        lookup_palette(c.palette_indices(lut_bits), c.width, start, lut,
                       reinterpret_cast<int16_t*>(g), count);
        break;
      case GATHER_FIXED16:
        gather_fixed16(tl, n, c.bit_depth, start, reinterpret_cast<int16_t*>(g), count);
        break;
      case GATHER_FLOAT:
        gather_float(tl, n, c.bit_depth, start, reinterpret_cast<float*>(g), count);
        break;
      case GATHER_INT32:
        gather_int32(tl, n, c.bit_depth, start, reinterpret_cast<int32_t*>(g), count);
        break;
      case GATHER_BOXCAR_FLOAT:
        finish_boxcar_float(reinterpret_cast<const double*>(acc), log2_block,
                            reinterpret_cast<float*>(g), count);
        break;
      default:  // box-car sums of fixed-point samples or palette entries
        finish_boxcar_fixed16(acc, log2_block, reinterpret_cast<int16_t*>(g), count);
    }
    if (!h_resampled()) return;
    if (form == RVU_LINE_FIXED16)
      interpolate_row_fixed16(reinterpret_cast<int16_t*>(hin) + 2,
                              reinterpret_cast<int16_t*>(dst), W, hphase, dx, nx, sx, hk,
                              hbins, group_lead, group_end);
    else
      interpolate_row_float(reinterpret_cast<float*>(hin) + 2, reinterpret_cast<float*>(dst),
                            W, hphase, dx, nx, sx, hk, hbins, group_lead, group_end);
  }

  // Adds the component's row in hand to the box-car sums; true when it
  // ended the block.
  bool add_to_block() {
    component_rec& c = *comp;
    const int count = h_resampled() ? in_count : W;
    const int start = clamp_int(int64_t(x_start) * bx - c.x0);
    const bool first = block_row == 0;
    if (gather == GATHER_PALETTE_BOXCAR)
      lookup_palette_boxcar(c.palette_indices(lut_bits), c.width, start, lut, bx, acc, count,
                            first);
    else if (gather == GATHER_BOXCAR_FLOAT)
      gather_boxcar_float(c.lines.data(), int(c.tiles.size()), c.bit_depth, start, bx,
                          reinterpret_cast<double*>(acc), count, first);
    else
      gather_boxcar_fixed16(c.lines.data(), int(c.tiles.size()), c.bit_depth, start, bx, acc,
                            count, first);
    if (++block_row < by) return false;
    block_row = 0;
    return true;
  }

};

struct rvu_region_decompressor::bank {
  rvu_coords first;  // index of the first tile
  int count = 0;
  std::vector<rvu_tile> tiles;
  std::vector<rvu_multi_synthesis*> synth;
  std::vector<rvu_dims> dims;  // of each tile, on channel 0's component
  // Rendering grid: the rows are those the channels can make from this
  // bank and the lines carried into it; the rows whose kernels reach into
  // the next bank are made by that bank.
  rvu_dims region;
  int next_row = 0;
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
  const int64_t y0 = to_render(d.pos.y, num.y, den.y);
  const int64_t x0 = to_render(d.pos.x, num.x, den.x);
  const int64_t y1 = to_render(int64_t(d.pos.y) + d.size.y, num.y, den.y);
  const int64_t x1 = to_render(int64_t(d.pos.x) + d.size.x, num.x, den.x);
  // Rendering coordinates are 32-bit: an image expanded past them has no
  // place on the rendering canvas (clamping it would report rows and
  // columns that no bank can make).
  auto fits = [](int64_t lo, int64_t hi) {
    return lo >= INT32_MIN && hi <= INT32_MAX && hi - lo <= INT32_MAX;
  };
  if (!fits(y0, y1) || !fits(x0, x1))
    rd_error(
        "The image, expanded by the ratio given, lies beyond the coordinate range of the "
        "rendering canvas: the rows or columns it would occupy there cannot be expressed "
        "as 32-bit signed integers.");
  return rvu_dims(rvu_coords(int(y0), int(x0)), rvu_coords(int(y1 - y0), int(x1 - x0)));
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
  start_failure = 0;
  // The blocks the sample memory keeps for whole-image planes are of no
  // use here: they go back to the system before anything is allocated.
  rv_core_local::rv_sample_release_kept();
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
    lines_started = false;
    lines_carried = false;

    auto component_for = [&](int idx) {
      for (component_rec* c : components)
        if (c->idx == idx) return c;
      // Owned here until the list holds it: its growth can fail.
      std::unique_ptr<component_rec> c(new component_rec);
      c->idx = idx;
      c->slot = int(components.size());
      components.push_back(c.get());
      return c.release();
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
      std::unique_ptr<channel_rec> owned(new channel_rec);
      channels.push_back(owned.get());
      channel_rec* c = owned.release();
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
      bool reversible = false, is32 = false;
      c->from_tiles =
          !rvu_multi_synthesis::main_header_form(cs, c->view, synthesis_flags(), reversible, is32);
      if (!c->from_tiles) c->note_form(line_form(reversible, is32));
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
      c.log2_block = steps[0] + steps[1];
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
    started_region = region;
    // The code-stream loads and decodes only the precincts and code-blocks
    // whose samples the channels read.
    needed_region = needed_for(region);
    cs.apply_input_restrictions(num_used, used.data(), discard, layers, &needed_region,
                                access_mode);
    cs.get_tile_range(valid_tiles);
    next_tile = rvu_coords(0, 0);
    descriptors.reserve(channels.size() + 2);
    return true;
  } catch (int code) {
    fail(code);
  } catch (std::bad_alloc&) {
    fail(RVU_MEMORY_EXCEPTION);
  }
  start_failure = error_code;
  finish();
  return false;
}

bool rvu_region_decompressor::build_bank(const rvu_dims& incomplete) {
  bank* b = new bank;
  current = b;
  const rvu_dims needed = needed_for(incomplete);
  const int ref = channels[0]->comp->view;
  // The bank is every tile of the next row of tiles that the incomplete
  // region needs, so that the kernels read the neighbouring tiles' samples
  // across their vertical edges.
  if (next_tile.y < valid_tiles.size.y) {
    for (next_tile.x = 0; next_tile.x < valid_tiles.size.x; next_tile.x++) {
      const rvu_coords idx(valid_tiles.pos.y + next_tile.y, valid_tiles.pos.x + next_tile.x);
      rvu_dims on_canvas;
      codestream.get_tile_region(idx, -1, on_canvas);
      if (!on_canvas.intersects(needed)) {
        // Nothing of it is needed: opening and closing it lets the
        // code-stream discard it.
        codestream.open_tile(idx, env).close(env);
        continue;
      }
      rvu_dims d;
      codestream.get_tile_region(idx, ref, d);
      if (b->count == 0) b->first = idx;
      b->dims.push_back(d);
      b->count++;
    }
    next_tile.x = 0;
    next_tile.y++;
  }
  if (b->count == 0) return true;
  // Room first, so that every tile opened has its entry in both lists (the
  // bank's closing walks them together) and none is lost to a refused
  // allocation.
  b->tiles.reserve(size_t(b->count));
  b->synth.reserve(size_t(b->count));
  for (int t = 0; t < b->count; t++) {
    b->tiles.push_back(codestream.open_tile(rvu_coords(b->first.y, b->first.x + t), env));
    b->synth.push_back(nullptr);
  }
  if (codestream.get_fewest_levels() < discard_levels || !codestream.can_flip()) {
    close_bank();
    return false;
  }
  for (size_t t = 0; t < b->tiles.size(); t++) {
    b->synth[t] = new rvu_multi_synthesis;
    b->synth[t]->create(codestream, b->tiles[t], env, env_queue, synthesis_flags(), 1);
  }
  return true;
}

void rvu_region_decompressor::setup_bank(const rvu_dims& incomplete) {
  bank* b = current;
  // The bank's columns on the rendering grid: its row of tiles seen through
  // channel 0's component.  Its rows are those its lines can make (below).
  const int64_t x0 = to_render(b->dims.front().pos.x, exp_num.x, exp_den.x);
  const int64_t x1 =
      to_render(int64_t(b->dims.back().pos.x) + b->dims.back().size.x, exp_num.x, exp_den.x);
  b->region = rvu_dims(rvu_coords(full_region.pos.y, clamp_int(x0)),
                       rvu_coords(full_region.size.y, clamp_int(x1 - x0)));
  b->region.intersect(full_region);
  arena.restart();
  line_plan plan(arena);
  // Component set-up: each tile's part of the component and the form of
  // its lines.
  for (component_rec* c : components) {
    c->tiles.assign(b->tiles.size(), component_rec::tile_part());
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
        if (usable) tp.synth = s;
        // 16-bit rows are read as they are (the transfer takes them).  The
        // form is the tile-component's, also when the bank holds none of
        // its rows.
        tp.form = line_form(s->line_is_reversible(c->idx), s->line_is_32bit(c->idx));
        if (c->from_tiles && !lines_started) c->note_form(tp.form);
      }
      tp.x0 = d.pos.x;
      tp.width = d.size.x > 0 ? d.size.x : 0;
      tp.y0 = d.pos.y;
      tp.height = d.size.y > 0 ? d.size.y : 0;
    }
    c->x0 = c->tiles.front().x0;
    c->width = c->tiles.back().x0 + c->tiles.back().width - c->x0;
    c->y0 = c->tiles.front().y0;
    c->height = c->tiles.front().height;
    c->row = c->y0 - 1;
    c->in_hand = false;
    c->indices_made = false;
  }
  // Peers: the synthesis' other outputs in each tile.  Components of the
  // same rows and columns made from the same lines in every tile are
  // brought up to each other's rows before the synthesis is asked for the
  // next (which only matters when their channels read them at another
  // pace, or while a bank is drained).
  auto pace = [&](const component_rec* c) -> const channel_rec* {
    for (const channel_rec* ch : channels)
      if (ch->comp == c) return ch;
    return nullptr;
  };
  for (component_rec* c : components) {
    c->peers.clear();
    c->apart = false;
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
    const channel_rec* p = pace(c);
    for (component_rec* d : components) {
      if (d == c) continue;
      // Tiles without data make neither component (both read zeros there)
      // and hand out nothing: they leave the others to decide.
      bool same = true, shared = false;
      for (size_t t = 0; t < b->tiles.size() && same; t++) {
        const component_rec::tile_part &a = c->tiles[t], &o = d->tiles[t];
        if (a.synth == nullptr && o.synth == nullptr) continue;
        same = a.synth != nullptr && o.synth == a.synth && o.y0 == a.y0 &&
               o.height == a.height && o.x0 == a.x0 && o.width == a.width &&
               o.skip_rows == a.skip_rows;
        shared = true;
      }
      if (!same || !shared) continue;
      c->peers.push_back(d);
      const channel_rec* q = pace(d);
      if (p->ny != q->ny || p->dy != q->dy || p->by != q->by || p->offset.y != q->offset.y)
        c->apart = true;
    }
  }
  const int W = b->region.size.x;
  if (!lines_started) {
    // Channel forms, kept for the whole region: the channels' lines carry
    // over from bank to bank, and the gather routines take tile lines of
    // any form.  They follow from the image's forms (with those of the
    // first bank's tiles only where the main header cannot tell), the
    // mapping and the scale, so that a region renders as the same part of
    // the whole image wherever it starts.
    for (channel_rec* cp : channels) {
      channel_rec& c = *cp;
      const component_rec& comp = *c.comp;
      if (converter != nullptr || c.lut != nullptr || comp.shorts)
        c.form = RVU_LINE_FIXED16;
      else if (!c.h_resampled() && !c.v_resampled() && !comp.floats)
        c.form = RVU_LINE_INT32;
      else
        c.form = RVU_LINE_FLOAT;
    }
    // Nothing above the incomplete region is made.
    b->region.pos.y = incomplete.pos.y;
    start_lines();
  } else {
    // The lines of the banks before carry over: this bank's rows of every
    // component follow theirs, over the same columns.  Anything else would
    // leave rows that no bank can make.
    bool follows = lines_carried && b->region.pos.x == carried_columns.pos.x &&
                   W == carried_columns.size.x;
    for (const component_rec* c : components)
      if (c->y0 != c->carried_end) follows = false;
    if (!follows) rows_cannot_be_made();
    b->region.pos.y = carried_next_row;
  }
  lines_carried = false;
  b->next_row = b->region.pos.y;
  // The rows whose kernels its lines (and those carried in) cover: rows
  // reaching past them are left to the next bank, and the last bank makes
  // every row to the region's end.
  const int64_t stop = bank_stop(b->region.pos.y);
  b->region.size.y = clamp_int(stop - b->region.pos.y);
  // Per-bank line choices.
  for (channel_rec* cp : channels) {
    channel_rec& c = *cp;
    const component_rec& comp = *c.comp;
    const component_rec::tile_part& tp0 = comp.tiles.front();
    c.direct = c.may_be_direct && c.qlen == 0 && c.lut == nullptr && converter == nullptr &&
               comp.tiles.size() == 1 && !comp.apart && tp0.synth != nullptr &&
               !c.h_resampled() && !c.v_resampled() && !c.boxcar() &&
               c.x_start == comp.x0 && tp0.width >= W && tp0.form == c.form;
    if (c.direct)
      c.gather = channel_rec::GATHER_DIRECT;
    else if (c.lut != nullptr)
      c.gather = c.boxcar() ? channel_rec::GATHER_PALETTE_BOXCAR : channel_rec::GATHER_PALETTE;
    else if (c.boxcar())
      c.gather = c.form == RVU_LINE_FLOAT ? channel_rec::GATHER_BOXCAR_FLOAT
                                          : channel_rec::GATHER_BOXCAR_FIXED16;
    else
      c.gather = c.form == RVU_LINE_FIXED16 ? channel_rec::GATHER_FIXED16
                 : c.form == RVU_LINE_FLOAT ? channel_rec::GATHER_FLOAT
                                            : channel_rec::GATHER_INT32;
  }
  for (component_rec* c : components) {
    int widest = 0;
    for (const component_rec::tile_part& tp : c->tiles) widest = std::max(widest, tp.width);
    plan.add(c->zeros, widest, 4);
    c->indices = nullptr;
    for (const channel_rec* ch : channels)
      if (ch->comp == c && ch->lut != nullptr) {
        plan.add(c->indices, c->width > 0 ? c->width : 0, 4);
        break;
      }
  }
  rvu_core_sample_alignment_checker(128, 32, 8, 4, false, true);
  plan.place();
  for (component_rec* c : components) {
    int widest = 0;
    for (const component_rec::tile_part& tp : c->tiles) widest = std::max(widest, tp.width);
    std::memset(c->zeros, 0, size_t(widest) * 4);
    c->lines.resize(c->tiles.size());
    for (size_t t = 0; t < c->tiles.size(); t++) {
      rvu_tile_line& tl = c->lines[t];
      tl.buf = c->zeros;
      tl.width = c->tiles[t].width;
      tl.form = c->tiles[t].form;
    }
  }
}

int64_t rvu_region_decompressor::stop_after(const std::vector<int64_t>& ends,
                                            int64_t top) const {
  int64_t stop = int64_t(started_region.pos.y) + started_region.size.y;
  for (const channel_rec* c : channels) {
    const component_rec& comp = *c->comp;
    const int64_t end = ends[size_t(comp.slot)];
    if (!comp.has_rows() || end >= comp.end_row) continue;
    // Without the component's first row no line is complete (those above
    // its rows repeat it); with it, the first row reading past the last
    // line complete.
    stop = end <= comp.first_row ? top
                                 : std::min(stop, c->first_row_past(floor_div(end, c->by) - 1));
  }
  return std::max(stop, top);
}

int64_t rvu_region_decompressor::bank_stop(int64_t top) const {
  std::vector<int64_t> ends(components.size());
  for (const component_rec* c : components) ends[size_t(c->slot)] = c->bank_end();
  return stop_after(ends, top);
}

// The channels' lines for the region, set up with its first bank: phases
// and queue positions from the first row of the incomplete region, each
// component's rows in the region as its edge rows, and line buffers (they
// outlive the banks) from the lines' own arena.  A queue holds the lines
// its kernels read plus what the channel has to take ahead: the rows left
// in a bank when another channel's kernels have reached past it (and, for
// a component whose rows end in a bank before the last, every line the
// region still reads), and rows that a peer read at another pace takes out
// of the synthesis.  The banks that follow are walked here as `setup_bank`
// will cut them, so the queues are as deep as they need to be.
void rvu_region_decompressor::start_lines() {
  bank& b = *current;
  lines_started = true;
  for (component_rec* c : components) {
    rvu_dims d;
    codestream.get_dims(c->view, d);
    c->first_row = d.pos.y;
    c->end_row = int(int64_t(d.pos.y) + std::max(d.size.y, 0));
  }
  const int W = b.region.size.x;
  const int Wn = W > 0 ? W : 0;
  const int64_t top = b.region.pos.y;
  const int64_t last_row = int64_t(started_region.pos.y) + started_region.size.y - 1;
  for (channel_rec* cp : channels) {
    channel_rec& c = *cp;
    c.W = W;
    const int64_t num = int64_t(b.region.pos.x) * c.dx - c.offset.x;
    const int64_t X0 = floor_div(num, c.nx);
    c.hphase = num - X0 * c.nx;
    const int64_t X1 = floor_div((int64_t(b.region.pos.x) + W - 1) * c.dx - c.offset.x, c.nx);
    c.x_start = clamp_int(X0);
    c.in_count = clamp_int(X1 - X0 + 1);
    const int64_t from_left = int64_t(b.region.pos.x) - full_region.pos.x;
    const int64_t to_right = int64_t(full_region.pos.x) + full_region.size.x - b.region.pos.x;
    c.group_lead = int((4 - from_left % 4) % 4);
    c.group_end = clamp_int(c.group_lead + std::max<int64_t>(to_right - c.group_lead, 0) / 4 * 4);
    if (c.h_resampled()) {
      // The kernels read two samples before the first output's and three
      // after the last's; grouped 2-tap kernels read one more.
      c.x_start = clamp_int(X0 - 2);
      c.in_count = clamp_int(int64_t(c.in_count) + 6);
    }
    const int64_t vnum = top * c.dy - c.offset.y;
    const int64_t Y0 = floor_div(vnum, c.ny);
    c.vphase = vnum - Y0 * c.ny;
    c.qfirst = clamp_int(c.first_line_of(top));
    c.line_end = c.first_line_of(last_row) + (c.v_resampled() ? 6 : 1);
    c.qlen = 0;
    c.qhead = 0;
    c.block_row = 0;
    c.has_ready = false;
    c.ready = nullptr;
    c.qcap = c.v_resampled() ? 6 : 1;
    c.may_be_direct = true;
  }
  // The lines each queue holds at the ends of the banks below, their rows
  // followed as `setup_bank` will cut them.
  const int last_tile_row = valid_tiles.pos.y + valid_tiles.size.y - 1;
  std::vector<int64_t> ends(components.size(), 0);
  int64_t from = top;
  for (int row = b.first.y; row < last_tile_row; row++) {
    for (const component_rec* c : components) {
      rvu_dims d;
      codestream.get_tile_region(rvu_coords(row, valid_tiles.pos.x), c->view, d);
      ends[size_t(c->slot)] = int64_t(d.pos.y) + std::max(d.size.y, 0);
    }
    const int64_t stop = stop_after(ends, from);
    for (channel_rec* cp : channels) {
      channel_rec& c = *cp;
      if (!c.comp->has_rows()) continue;
      const int64_t end = ends[size_t(c.comp->slot)];
      // A component whose rows end here gives its channels every line the
      // region reads before its tiles close.
      const int64_t head = c.first_line_of(stop);
      const int64_t made =
          end <= c.comp->first_row ? head
          : end >= c.comp->end_row ? c.line_end
                                   : std::min(floor_div(end, c.by), c.line_end);
      const int64_t held = made - head;
      if (held > 0) c.may_be_direct = false;
      if (held > c.qcap) c.qcap = clamp_int(held);
    }
    from = stop;
  }
  // A peer read at another pace may make a channel take, ahead, the lines
  // between their offsets and two more.
  for (channel_rec* cp : channels) {
    channel_rec& c = *cp;
    int64_t ahead = 0;
    if (c.comp->apart)
      for (const channel_rec* q : channels)
        if (std::find(c.comp->peers.begin(), c.comp->peers.end(), q->comp) !=
            c.comp->peers.end())
          ahead = std::max<int64_t>(
              ahead, ceil_div(std::abs(int64_t(q->offset.y) - c.offset.y),
                              std::max<int64_t>(c.ny, 1)) + 2);
    if (ahead > 0) c.may_be_direct = false;
    const int64_t cap = int64_t(c.qcap) + ahead;
    // Past this no region could have its lines in memory.
    if (cap >= int64_t(1) << 24) throw std::bad_alloc();
    c.qcap = int(cap);
  }
  lines_arena.restart();
  line_plan plan(lines_arena);
  for (channel_rec* cp : channels) {
    channel_rec& c = *cp;
    const int bytes = form_bytes(c.form);
    const int in_count = c.in_count > 0 ? c.in_count : 0;
    c.ring.assign(size_t(c.qcap), nullptr);
    c.pool.assign(size_t(c.qcap) + 1, nullptr);
    c.spare.clear();
    c.spare.reserve(c.pool.size());
    for (uint8_t*& l : c.pool) plan.add(l, Wn, bytes);
    c.hin = nullptr;
    if (c.h_resampled()) plan.add(c.hin, in_count, bytes);
    c.acc = nullptr;
    if (c.boxcar()) plan.add(c.acc, c.h_resampled() ? in_count : Wn, 8);
  }
  rvu_core_sample_alignment_checker(128, 32, 8, 4, false, true);
  plan.place();
  for (channel_rec* cp : channels)
    for (auto it = cp->pool.rbegin(); it != cp->pool.rend(); ++it) cp->spare.push_back(*it);
}


void rvu_region_decompressor::feed(component_rec* c) {
  if (!c->in_hand) return;
  for (channel_rec* ch : channels) {
    if (ch->comp != c) continue;
    while (ch->takes_row() && ch->needed_row() == c->row) ch->consume();
    if (!ch->done() && ch->needed_row() < c->row) rows_cannot_be_made();
  }
}

void rvu_region_decompressor::step(component_rec* c) {
  for (const channel_rec* ch : channels)
    if (ch->comp == c && c->in_hand && !ch->done() && ch->needed_row() <= c->row)
      rows_cannot_be_made();
  if (c->row + 1 >= c->bank_end()) rows_cannot_be_made();
  // Peers read at another pace take the rows the synthesis must hand out
  // before this component's next.
  for (component_rec* p : c->peers)
    while (p->row < c->row) {
      feed(p);
      step(p);
    }
  c->advance();
}

void rvu_region_decompressor::render_row() {
  for (;;) {
    bool waiting = false;
    for (channel_rec* ch : channels)
      if (!ch->output_if_queued()) waiting = true;
    if (!waiting) return;
    // Each component that a waiting channel reads gives its row in hand to
    // its channels, or moves on to the next row once they have taken it.
    for (component_rec* c : components) {
      bool wanted = false, takes = false;
      for (const channel_rec* ch : channels)
        if (ch->comp == c && !ch->has_ready) {
          wanted = true;
          if (ch->takes_row() &&
              (!c->has_rows() || (c->in_hand && ch->needed_row() == c->row)))
            takes = true;
        }
      if (!wanted) continue;
      if (!c->has_rows()) {
        // No rows at all: the channels read zeros.
        for (channel_rec* ch : channels)
          if (ch->comp == c && !ch->has_ready && ch->takes_row()) ch->consume();
      } else if (takes) {
        feed(c);
      } else {
        step(c);
      }
    }
  }
}

// Before a bank closes, its channels take every row of it they will read
// (the next bank starts below them); a component whose rows end in this
// bank gives its channels every line the region reads.
void rvu_region_decompressor::drain_bank() {
  for (component_rec* c : components) {
    if (!c->has_rows()) continue;
    for (;;) {
      feed(c);
      if (c->row + 1 >= c->bank_end()) break;
      step(c);
    }
    const bool ends_here = c->bank_end() >= c->end_row;
    for (const channel_rec* ch : channels)
      if (ch->comp == c && !ch->done() && (ends_here || ch->needed_row() <= c->row))
        rows_cannot_be_made();
  }
  for (component_rec* c : components) c->carried_end = c->bank_end();
  carried_next_row = current->next_row;
  carried_columns = current->region;
  lines_carried = true;
}

void rvu_region_decompressor::end_bank(const rvu_dims& incomplete) {
  if (!incomplete.is_empty() && next_tile.y < valid_tiles.size.y) {
    // Rows of the bank outside the incomplete region are made and dropped,
    // so that the queues stand where the next bank expects them.
    bank& b = *current;
    for (; b.next_row < b.region.pos.y + b.region.size.y; b.next_row++) {
      render_row();
      for (channel_rec* c : channels) c->drop_ready();
    }
    drain_bank();
  }
  close_bank();
}

void rvu_region_decompressor::close_bank() {
  bank* b = current;
  current = nullptr;
  const bool carried = lines_carried;
  lines_carried = false;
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
  lines_carried = carried;
}

bool rvu_region_decompressor::process(uint8_t** bufs, bool expand_monochrome, int pixel_gap,
                                      rvu_coords origin, int row_gap, int increment,
                                      int max_region_pixels, rvu_dims& incomplete,
                                      rvu_dims& new_region, int precision,
                                      bool row_gap_in_pixels) {
  // Descriptors of null buffers are left out (room for them was made by
  // `start`).
  descriptors.clear();
  auto add = [&](uint8_t* buf, int channel) {
    if (buf != nullptr) descriptors.push_back({buf, channel, nullptr});
  };
  const int nch = int(channels.size());
  if (expand_monochrome && nch >= 1 && colour_channels == 1) {
    for (int i = 0; i < 3; i++) add(bufs[i], 0);
    for (int i = 1; i < nch; i++) add(bufs[i + 2], i);
  } else {
    for (int i = 0; i < nch; i++) add(bufs[i], i);
  }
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
    // Rows outside the region given to `start` could never be made.
    rvu_dims inside = incomplete;
    inside.intersect(started_region);
    if (inside != incomplete)
      rd_error(
          "The `incomplete_region' passed to `rvu_region_decompressor::process' reaches "
          "outside the region given to `rvu_region_decompressor::start'.");
    if (current == nullptr) {
      if (!build_bank(incomplete)) return false;
      if (current->count == 0) {
        delete current;
        current = nullptr;
        if (next_tile.y < valid_tiles.size.y) return true;
        // No tiles are left, yet rows of the region were never made.
        rows_cannot_be_made();
      }
      setup_bank(incomplete);
    }
    bank& b = *current;
    const bool at_right_edge = int64_t(b.region.pos.x) + b.region.size.x >=
                               int64_t(incomplete.pos.x) + incomplete.size.x;
    // The banks before made every row above this bank's: a row of the
    // incomplete region above it could never be made.
    if (incomplete.pos.y < b.region.pos.y) rows_cannot_be_made();
    // The bank's rows already delivered stay in the incomplete region until
    // the bank that reaches its right edge has delivered them too.
    rvu_dims nr = b.region;
    if (b.next_row > nr.pos.y) {
      nr.size.y -= b.next_row - nr.pos.y;
      nr.pos.y = b.next_row;
    }
    nr.intersect(incomplete);
    if (nr.is_empty() || b.next_row >= b.region.pos.y + b.region.size.y) {
      end_bank(incomplete);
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
    for (descriptor& d : descriptors)
      d.at = row_gap == 0 ? d.buf
                          : d.buf + (int64_t(nr.pos.x) - origin.x) * pixel_gap +
                                (int64_t(nr.pos.y) - origin.y) * row_gap;
    if (row_gap == 0) row_gap = pixel_gap * nr.size.x;
    new_region.pos = nr.pos;
    new_region.size = rvu_coords(0, nr.size.x);
    const int xoff = nr.pos.x - b.region.pos.x;
    const int end_row = nr.pos.y + int(lines);
    while (b.next_row < end_row) {
      const int y = b.next_row;
      render_row();
      b.next_row++;
      if (y >= nr.pos.y) {  // rows above the region are decoded and dropped
        if (converter != nullptr) {
          const int nc = converter->get_num_channels();
          const int W = b.region.size.x;
          auto line = [&](int i) {
            return reinterpret_cast<int16_t*>(channels[size_t(i)]->ready);
          };
          if (nc == 1 || colour_channels < 3)
            converter->convert_grey(line(0), W);
          else if (colour_channels == 3)
            converter->convert_three(line(0), line(1), line(2), W);
          else
            converter->convert_four(line(0), line(1), line(2), line(3), W);
        }
        for (descriptor& d : descriptors) {
          const channel_rec& c = *channels[size_t(d.channel)];
          if (c.form == RVU_LINE_FIXED16)
            transfer_fixed16_to_bytes(reinterpret_cast<const int16_t*>(c.ready),
                                      c.comp->bit_depth, xoff, nr.size.x, d.at, precision,
                                      pixel_gap);
          else if (c.form == RVU_LINE_FLOAT)
            transfer_float_to_bytes(reinterpret_cast<const float*>(c.ready), c.comp->bit_depth,
                                    xoff, nr.size.x, d.at, precision, pixel_gap);
          else
            transfer_int32_to_bytes(reinterpret_cast<const int32_t*>(c.ready),
                                    c.comp->bit_depth, xoff, nr.size.x, d.at, precision,
                                    pixel_gap);
          d.at += row_gap;
        }
        new_region.size.y++;
        if (at_right_edge) {
          incomplete.pos.y++;
          incomplete.size.y--;
        }
      }
      for (channel_rec* c : channels) c->drop_ready();
    }
    if (incomplete.is_empty())
      close_bank();
    else if (b.next_row >= b.region.pos.y + b.region.size.y)
      end_bank(incomplete);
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
  // The group's failure (the region's own, passed on by `fail`, or a
  // job's) ends with the region: reported here, and cleared.
  int group_code = 0;
  if (env != nullptr && env->clear_failure(&group_code) && !failed) {
    failed = true;
    error_code = group_code;
  }
  env = nullptr;
  env_queue = nullptr;
  const bool ok = !failed;
  if (!ok && failure_code != nullptr) *failure_code = error_code;
  // Memory ran out: what the sample memory keeps for later goes back to
  // the system for the decodes that follow.
  if (!ok && error_code == RVU_MEMORY_EXCEPTION) rv_core_local::rv_sample_release_kept();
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
  started_region = rvu_dims();
  return ok;
}

}  // namespace rvu_supp
