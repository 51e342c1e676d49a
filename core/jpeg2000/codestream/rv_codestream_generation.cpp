// Code-stream generation: main header, comments, TLM, tile-parts with SOP,
// EPH and PLT, packets of the layers, EOC; layer sizing by slope
// thresholds; incremental flushing with tile-part interruptions.
#include "core/jpeg2000/codestream/rv_codestream_generation.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/params/rvu_params.h"
#include "core/jpeg2000/params/siz_params.h"

namespace rv_core_local {

using namespace rvu_core;

namespace {

// Comparisons use sizeof, so the terminating zero counts: a stored comment matches at length 13,
// the 12 characters plus the zero. In the code-stream main_header_length() counts just the 12
// characters.
const char kVersionComment[] = "Ruvello-v1.0";
// The searches for this prefix compare a literal 16 bytes, its length without the terminating
// zero, and need a comment longer than that. Change the text and those numbers must change too.
const char kLayerInfoPrefix[] = "Rvu-Layer-Info: ";
// This head is 71 characters. With the 6 bytes of a comment segment's marker, length and type it
// makes the 77 that main_header_length() and write_main_header() add to 17 bytes per layer.
const char kLayerInfoHead[] =
    "Rvu-Layer-Info: log_2{Delta-D(squared-error)/Delta-L(bytes)}, L(bytes)\n";
constexpr double kLayerInfoScale = 1.0;

// The message object leaves its inner scope before rv_error_ended() is called, so the text is
// complete by then. The [[noreturn]] promise rests on that last call not coming back.
[[noreturn]] void generation_error(const char* text) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << text;
  }
  rv_error_ended();
}

void generation_warning(const char* text) {
  rvu_warning w(RVU_CORE_WARNING);
  w << text;
}

// Collects bytes in memory.
class memory_output : public rvu_output {
 public:
  ~memory_output() override {}
  // Moves what is still in the staging buffer into `data` first, so the vector holds everything
  // written so far. The reference points into this object and must not outlive it.
  std::vector<uint8_t>& take() {
    empty_buffer();
    return data;
  }
  // Counts the bytes already moved to `data` and those still waiting between `buffer` and `next`,
  // so no flush is needed to ask.
  int64_t size() const { return int64_t(data.size()) + (next - buffer); }

 protected:
  int empty_buffer() override {
    const int n = int(next - buffer);
    data.insert(data.end(), buffer, next);
    next = buffer;
    return n;
  }

 private:
  std::vector<uint8_t> data;
};

rvu_params* org_params(rv_stream_state* cs, int tile) {
  rvu_params* org = cs->siz->find_cluster("ORG");
  return org == nullptr ? nullptr : org->locate(tile, -1, 0);
}

// The value goes back to the default when the lookup fails, so nothing depends on what get_int
// leaves in `v` in that case.
int org_int(rv_stream_state* cs, int tile, const char* name, int field, int dflt) {
  rvu_params* p = org_params(cs, tile);
  int v = dflt;
  if (p == nullptr || !p->get_int(name, 0, field, v)) v = dflt;
  return v;
}

// Bands without blocks are skipped, so the callbacks can take b.nodes.data() and divide the leaves
// into rows and columns without testing for an empty band.
template <typename F>
void for_each_band(rv_precinct* p, F&& f) {
  for (rv_precinct_band& b : p->bands)
    if (!b.nodes.empty()) f(b);
}

// The order is component, resolution, then precincts row by row. write_precincts() sends precincts
// in this order, not in the tile's progression order.
template <typename F>
void for_each_precinct(rv_tile* t, F&& f) {
  for (rv_tile_component& tc : t->comps)
    for (rv_resolution& res : tc.res)
      for (int py = 0; py < res.prec_range.size.y; py++)
        for (int px = 0; px < res.prec_range.size.x; px++) f(res.precinct(py, px));
}

// Samples of leaf `i` of band `b` of precinct p.
int64_t block_area(rv_precinct* p, size_t b, int i) {
  rv_resolution& res = *p->res;
  const rv_subband& band = res.bands[b];
  const rv_precinct_band& pb = p->bands[b];
  // Above resolution 0 a band has half the resolution's sample density in each direction, so a
  // precinct covers half as much there. A precinct exponent of 8 gives a 256 x 256 cell at
  // resolution 0 and 128 x 128 in the bands above it.
  const int ey = (res.r == 0) ? res.prec_exp.y : res.prec_exp.y - 1;
  const int ex = (res.r == 0) ? res.prec_exp.x : res.prec_exp.x - 1;
  const int py = res.prec_range.pos.y + p->idx.y, px = res.prec_range.pos.x + p->idx.x;
  // Positions are widened to 64 bits before the shift, so the shift itself cannot overflow an int.
  // The cell is then cut to the band, since precincts at the edges reach past it.
  rvu_dims cell(rvu_coords(int(int64_t(py) << ey), int(int64_t(px) << ex)),
                rvu_coords(1 << ey, 1 << ex));
  cell.intersect(band.dims);
  // Leaves run row by row: with 4 blocks across, leaf 6 is row 1, column 2 of the precinct's
  // blocks. Adding first_block turns that into a position on the band's block grid.
  const int by = pb.first_block.y + i / pb.blocks.x, bx = pb.first_block.x + i % pb.blocks.x;
  rvu_dims blk(rvu_coords(int(int64_t(by) << band.block_exp.y),
                          int(int64_t(bx) << band.block_exp.x)),
               rvu_coords(1 << band.block_exp.y, 1 << band.block_exp.x));
  blk.intersect(cell);
  return blk.is_empty() ? 0 : int64_t(blk.size.y) * blk.size.x;
}

// Writes (out non-null) or measures one packet of precinct p at `layer`:
// SOP, header, EPH and bodies.  Returns its bytes.
int write_packet(rv_tile* t, rv_precinct* p, int layer, int threshold, rvu_output* out,
                 int number) {
  // Layer 0 clears what an earlier run left in the trees, which lets the same precinct be measured
  // many times and then written. Callers must therefore go through the layers in order from 0, and
  // must not measure a precinct again once its real packets have begun.
  if (layer == 0)
    for_each_band(p, [](rv_precinct_band& b) {
      rv_reset_tree_for_layers(b.nodes.data(), b.blocks.y, b.blocks.x);
    });
  // Every block is prepared before the header starts, because the header's first bit says whether
  // any block contributes to this layer. The body size falls out of the same pass.
  int body = 0;
  bool any = false;
  for_each_band(p, [&](rv_precinct_band& b) {
    const int leaves = b.blocks.y * b.blocks.x;
    for (int i = 0; i < leaves; i++) {
      rv_block_node& n = b.nodes[size_t(i)];
      body += n.prepare_layer(layer, threshold);
      any = any || n.layer_passes > 0;
    }
  });
  int bytes = 0;
  if (t->use_sop) {
    if (out != nullptr) {
      // SOP segment: marker, a length of 4, and the packet number modulo 65536, so packet 65536 is
      // numbered 0 again. That makes the 6 bytes counted below, which are added when measuring as
      // well.
      out->put_word16(0xFF91);
      out->put_word16(4);
      out->put_word16(number & 0xFFFF);
    }
    bytes += 6;
  }
  rv_header_writer hw(out);
  // An empty packet is a single 0 bit, and the block headers are left out. The flush then pads the
  // bits to whole bytes.
  hw.write_bit(any ? 1 : 0);
  if (any)
    for_each_band(p, [&](rv_precinct_band& b) {
      const int leaves = b.blocks.y * b.blocks.x;
      for (int i = 0; i < leaves; i++) b.nodes[size_t(i)].write_header(hw, layer);
    });
  bytes += hw.flush_header();
  if (t->use_eph) {
    if (out != nullptr) out->put_word16(0xFF92);
    bytes += 2;
  }
  for_each_band(p, [&](rv_precinct_band& b) {
    const int leaves = b.blocks.y * b.blocks.x;
    for (int i = 0; i < leaves; i++) b.nodes[size_t(i)].write_body(out);
    // The tree state is committed when measuring too, since the next layer's header builds on what
    // this one has signalled. Without it a simulated size would differ from the written one.
    rv_commit_tree_state(b.nodes.data(), b.blocks.y, b.blocks.x);
  });
  return bytes + body;
}

// PLT segments of a tile-part's packet lengths; a new segment starts where
// `breaks` is set (and wherever a segment would exceed 65535 bytes).  With
// `out` null only their size.
int write_plt(const std::vector<int>& lengths, const std::vector<bool>& breaks,
              rvu_output* out) {
  // `z` is the segment's one-byte index, counted from 0 in each tile-part, which is why no more
  // than 256 segments are possible.
  int total = 0, z = 0;
  size_t i = 0;
  while (i < lengths.size()) {
    // Gather the lengths that fit in one segment.
    std::vector<uint8_t> body;
    while (i < lengths.size()) {
      // The test for a non-empty body keeps the loop moving: a break set on a segment's first
      // packet would otherwise end each segment before it took anything.
      if (!body.empty() && breaks[i]) break;
      uint8_t groups[5];
      int n = 0;
      uint32_t v = uint32_t(lengths[i]);
      // Splits the length into 7-bit groups, lowest first; five groups hold any 32-bit value. The
      // do-while gives a length of 0 its one byte.
      do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
      } while (v != 0);
      // The 3 stands for the segment's length field and index byte. Leaving before `i` advances
      // puts the same packet first in the next segment, so a length is not split over two
      // segments.
      if (3 + body.size() + size_t(n) > 0xFFFF) break;
      // Groups go out highest first, with the top bit set on all but the last. A length of 300 has
      // the groups 0x2C and 0x02 and is written as 0x82 0x2C.
      for (int k = n - 1; k >= 0; k--) body.push_back(uint8_t(groups[k] | (k > 0 ? 0x80 : 0)));
      i++;
    }
    if (z > 255)
      generation_error(
          "Cannot satisfy the request to generate PLT marker segments!  There are so many "
          "packets in one tile-part that it is beyond the capacity of the maximum 256 marker "
          "segments to represent length information for all tile-parts!!");
    if (out != nullptr) {
      out->put_word16(0xFF58);
      out->put_word16(int(body.size()) + 3);
      out->put_byte(uint8_t(z));
      out->put_bytes(body.data(), int(body.size()));
    }
    // The length field covers itself, the index and the body (body + 3); the marker adds 2 more,
    // hence 5. emit_part() relies on the measured and the written size being equal, as this total
    // is part of the tile-part length.
    total += int(body.size()) + 5;
    z++;
  }
  return total;
}

[[noreturn]] void too_many_tile_parts(int tile, int tlm_limit) {
  {
    rvu_error e(RVU_CORE_ERROR);
    if (tlm_limit <= 0)
      e << "Too many tile-parts for tile " << tile
        << ".  No tile may have more than 255 parts.  This problem can usually be managed via "
           "the `ORGtparts' and/or `ORGtpart_interrupts' parameter attributes.";
    else
      e << "Too many tile-parts for tile " << tile
        << ".  The maximum number of tile-parts per tile has been fixed by the `ORGgen_tlm' "
           "parameter attribute to "
        << tlm_limit
        << ".  It may be that extra tile-parts are being generated by incremental flushing "
           "procedures, which can be hard to predict; however, you can bound the impact of "
           "incremental flushing via the `ORGtpart_interrupts' parameter attribute.";
  }
  rv_error_ended();
}

// Sixteen neighbouring slopes share a bin: 32768 to 32783 give bin 0 and 65520 to 65535 give bin
// 2047. Every slope below 32768 also falls in bin 0.
int slope_bin(int slope) { return slope >= 32768 ? slope / 16 - 2048 : 0; }

// Adds a packed block's passes to the statistics.  A pass with slope 0
// cannot end a layer: its bytes go with the next pass that can.
void add_to_stats(rv_slope_stats& s, const rv_coded_block& rec) {
  // With lengths 10, 20, 30 and slopes 40000, 0, 36000, bin 452 gets 10 bytes and bin 202 gets 50.
  // Passes after the last non-zero slope stay in `run` and are not counted.
  int64_t run = 0;
  for (int i = 0; i < rec.passes(); i++) {
    run += rec.lengths[size_t(i)];
    const int slope = rec.slopes[size_t(i)];
    if (slope == 0) continue;
    const int b = slope_bin(slope);
    s.counts[b] += run;
    s.bytes += run;
    if (b < s.min_bin) s.min_bin = b;
    if (b > s.max_bin) s.max_bin = b;
    run = 0;
  }
}

// Body bytes of the passes a layer at `threshold` would keep, from the
// bins wholly above it (bin b holds slopes 32768 + 16 b to 32768 + 16 b +
// 15; bin 0 also those below).
int64_t bytes_above(const rv_slope_stats& s, int threshold) {
  int64_t sum = 0;
  for (int b = s.max_bin; b >= 0 && b >= s.min_bin; b--) {
    // The walk goes from the steepest bin down and stops at the first one that reaches the
    // threshold. For 33000, bin 14 starts at 32992 and is left out, so bins 15 and up are summed.
    // A threshold of 0 takes in every bin.
    const int lowest = (b == 0) ? 1 : 32768 + 16 * b;
    if (lowest <= threshold) break;
    sum += s.counts[b];
  }
  return sum;
}

}  // namespace

// ---- Tile writing state -----------------------------------------------------

struct rv_output_state::tile_part {
  memory_output data;
  // One entry per packet, in step with plt_breaks; write_plt() indexes both with the same counter.
  std::vector<int> lengths;
  std::vector<bool> plt_breaks;  // a new PLT segment starts at this packet
};

// Carries one tile from create_tile() until its last packet is written, and owns the rv_tile.
// Tile-parts are built in memory because the tile-part header, which comes first, states the
// length of everything after it.
struct rv_output_state::tile_writer {
  rv_tile* t = nullptr;
  // Bit masks: 1 starts a new tile-part (or PLT segment) when the resolution changes, 2 when the
  // layer changes, 4 when the component changes. Bits combine, so 5 splits on resolution and
  // component.
  int tparts_split = 0, plt_split = 0;
  bool gen_plt = false;
  int interrupts_left = 200;
  std::vector<std::unique_ptr<tile_part>> parts;  // assembled, not yet written
  int parts_written = 0;
  // A packet taken from the sequence that could not be written yet.
  rv_precinct* held = nullptr;
  // The resolution that came with the held packet. The sequence has already moved past it, so both
  // values must be kept for the next call of write_tile().
  int held_r = 0;
  // Makes the next packet open a tile-part whatever the split bits say; set after an interruption
  // and when a new progression takes over.
  bool new_part = false;
  int last_r = -1, last_c = -1, last_l = -1;
  bool started = false;
  bool ended = false;  // every packet written
  // Precinct targets: the tile's header is out; precincts still to write.
  bool header_out = false;
  int precincts_left = 0;
  // Creslengths: per layer group, cumulative byte limits of the image at 0,
  // 1, 2 ... discarded levels; for each component (comp_limits) and for the
  // tile's components together (tile_limits).
  typedef std::vector<std::vector<int64_t>> limit_groups;
  std::vector<limit_groups> comp_limits;
  limit_groups tile_limits;
  // Per component and entry (c * 33 + d): the component whose tally counts
  // its bytes (Cagglengths; itself by default).  A component's limits bound
  // the bytes of every component sharing its tally.
  std::vector<int> tally;
  bool has_limits = false;
  // Per component, resolution and layer: the threshold floor the limits
  // set, and the packet bytes written.
  std::vector<uint16_t> floors;
  std::vector<int64_t> written;
  // Up to 32 decomposition levels give 33 resolutions per component. With 3 layers, component 1,
  // resolution 2, layer 1 is entry (33 + 2) * 3 + 1 = 106.
  size_t at(int c, int r, int l) const { return (size_t(c) * 33 + size_t(r)) * size_t(t->num_layers) + size_t(l); }
  // The limit of group `l` (the last group for later layers) at `d`
  // discarded levels, or -1.
  static int64_t limit(const limit_groups& g, int l, int d) {
    // With groups {5000, 2000} and {9000}, layer 7 at 0 discarded levels uses the last group and
    // gets 9000, while layer 1 at 1 discarded level has no entry and is unlimited.
    if (g.empty()) return -1;
    const std::vector<int64_t>& e = g[size_t(l) < g.size() ? size_t(l) : g.size() - 1];
    return size_t(d) < e.size() ? e[size_t(d)] : -1;
  }
  ~tile_writer() { delete t; }
  int part_count() const { return parts_written + int(parts.size()); }
};

// ---- Output state -----------------------------------------------------------

rv_output_state::rv_output_state(rv_stream_state* cs, rvu_compressed_target* target)
    : cs(cs), target(target), out(target),
      structure(target != nullptr ? target->get_structure() : 0) {
  // The statistics belong to the stream state and are made once. The destructor leaves them in
  // place and clears just the link back to this object.
  cs->output_state = this;
  if (cs->slope_stats == nullptr) cs->slope_stats = new rv_slope_stats;
}

rv_output_state::~rv_output_state() {
  if (cs->output_state == this) cs->output_state = nullptr;
}

rv_tile* rv_output_state::create_tile(int idx) {
  const int row = idx / cs->tile_cols, col = idx % cs->tile_cols;
  // The tile's nominal rectangle on the tile grid, worked out in 64 bits; the intersection below
  // then trims tiles that reach over the edge of the canvas.
  rvu_dims r(rvu_coords(int(int64_t(cs->tile_origin.y) + int64_t(row) * cs->tile_size.y),
                        int(int64_t(cs->tile_origin.x) + int64_t(col) * cs->tile_size.x)),
             cs->tile_size);
  r.intersect(cs->canvas);
  std::unique_ptr<tile_writer> w(new tile_writer);
  // `w` owns the tile from here on, so it is released if a later step throws. The tile's place and
  // region must be set before initialise() is called.
  rv_tile* t = w->t = new rv_tile;
  t->cs = cs;
  t->idx = idx;
  t->pos = rvu_coords(row, col);
  t->region = r;
  t->initialise();
  // Tile-part organisation.
  w->tparts_split = org_int(cs, idx, "ORGtparts", 0, 0);
  w->plt_split = org_int(cs, idx, "ORGplt_parts", 0, 0);
  {
    rvu_params* org = org_params(cs, idx);
    bool b = false;
    w->gen_plt = org != nullptr && org->get_bool("ORGgen_plt", 0, 0, b) && b;
  }
  w->interrupts_left = org_int(cs, idx, "ORGtpart_interrupts", 0, 200);
  if (w->interrupts_left < 0 || w->interrupts_left > 254)
    generation_error(
        "The `ORGtpart_interrupts' attribute expects tile-part interruption bounds in the "
        "range 0 to 254 -- other values are not meaningful, given that no J2K tile may have "
        "more than 255 parts.");
  // Resolution length limits.
  if (rvu_params* cod = cs->siz->find_cluster("COD")) {
    // A value of 0 or less closes a layer group. The list 50000, 20000, 0, 90000 gives layer 0 the
    // limits 50000 (full size) and 20000 (one level discarded), and every later layer the single
    // limit 90000.
    auto read = [&](rvu_params* obj, tile_writer::limit_groups& g) {
      if (obj == nullptr) return;
      int v;
      for (int k = 0; obj->get_int("Creslengths", k, 0, v, true, false); k++) {
        if (g.empty()) g.emplace_back();
        if (v <= 0)
          g.emplace_back();
        else
          g.back().push_back(v);
      }
      if (!g.empty()) w->has_limits = true;
    };
    read(cod->locate(idx, -1, 0), w->tile_limits);
    const int nc = int(t->comps.size());
    w->comp_limits.resize(size_t(nc));
    w->tally.assign(size_t(nc) * 33, 0);
    for (int c = 0; c < nc; c++) {
      rvu_params* obj = cod->locate(idx, c, 0);
      read(obj, w->comp_limits[size_t(c)]);
      // Cagglengths: per entry (highest level first, the last repeated),
      // the component whose tally this one's bytes join; anything else
      // keeps them in the component's own.
      for (int d = 0; d < 33; d++) {
        int v = c;
        if (obj == nullptr || !obj->get_int("Cagglengths", d, 0, v) || v < 0 || v >= nc) v = c;
        w->tally[size_t(c) * 33 + size_t(d)] = v;
      }
    }
  }
  // Sized even when the tile has no limits, because the packet writers add to `written` for every
  // packet.
  w->floors.assign(t->comps.size() * 33 * size_t(t->num_layers), 0);
  w->written.assign(w->floors.size(), 0);
  // Open every precinct; its blocks are all to pack.
  for_each_precinct(t, [&](rv_precinct* p) {
    w->precincts_left++;
    int leaves = 0;
    for (size_t b = 0; b < p->bands.size(); b++) {
      const rv_precinct_band& pb = p->bands[b];
      for (int i = 0; i < pb.blocks.y * pb.blocks.x; i++) total_area += block_area(p, b, i);
      leaves += pb.blocks.y * pb.blocks.x;
    }
    // A precinct without blocks has nothing to wait for, so it gets no entry in open_blocks. It
    // still counts in precincts_left, since its empty packets have to be written.
    if (leaves > 0) {
      open_blocks[p] = leaves;
      // res_state is shared by all tiles: 0 means no blocks seen, 1 blocks but no finished
      // precinct yet, 2 at least one finished. Raising just 0 to 1 keeps a later tile from undoing
      // a 2.
      const size_t i = size_t(p->res->tc->c) * 33 + size_t(p->res->r);
      if (res_state.size() <= i) res_state.resize(i + 1, 0);
      if (res_state[i] == 0) res_state[i] = 1;
    }
  });
  tiles.push_back(std::move(w));
  return t;
}

void rv_output_state::pack_block(rv_precinct* p, int band, int block, const rv_coded_block& rec) {
  rv_block_node& n = p->bands[size_t(band)].nodes[size_t(block)];
  // A node that already has data was packed before. Packing it twice would also count its bytes,
  // its area and its place in open_blocks twice.
  if (n.first != nullptr)
    generation_error("Attempting to open the same code-block more than once for writing!");
  n.pack_from_codeblock(rec, cs->users);
  // Statistics and packed area grow together, since estimate_layers() scales the one by the other.
  add_to_stats(*cs->slope_stats, rec);
  packed_area += block_area(p, size_t(band), block);
  auto it = open_blocks.find(p);
  // The count reaches 0 with the precinct's last block. Dropping the entry and setting the state
  // to 2 is what allows a flush before the whole image is packed.
  if (it != open_blocks.end() && --it->second <= 0) {
    open_blocks.erase(it);
    res_state[size_t(p->res->tc->c) * 33 + size_t(p->res->r)] = 2;
  }
}

void rv_output_state::request_layer_info(int layers) { layer_info_layers = layers; }

std::vector<int64_t> rv_output_state::simulate(const std::vector<uint16_t>& thr) {
  // The result has an entry for every layer of every open tile, even where fewer thresholds are
  // given; threshold_of() handles the layers beyond them.
  int most = int(thr.size());
  for (auto& w : tiles)
    if (w->t->num_layers > most) most = w->t->num_layers;
  std::vector<int64_t> bytes(size_t(most), 0);
  for (auto& w : tiles) {
    rv_tile* t = w->t;
    for_each_precinct(t, [&](rv_precinct* p) {
      // Unready and fully written precincts add nothing. Bytes already written are kept in
      // written_layer_bytes, and size_up_to() puts the two together.
      if (!is_ready(p) || p->packets_sequenced >= t->num_layers) return;
      if (p->packets_sequenced > 0)
        generation_error(
            "Attempting to run rate-control simulation on a precinct for which one or "
            "more packets have already been written to the code-stream.  Problem is "
            "most likely caused by trying to use the incremental code-stream flushing "
            "feature with one of the progression orders, LRCP or RLCP.");
      const int c = p->res->tc->c, r = p->res->r;
      for (int l = 0; l < t->num_layers; l++)
        bytes[size_t(l)] += write_packet(t, p, l, threshold_of(*w, c, r, l, thr), nullptr, 0);
    });
  }
  return bytes;
}

int64_t rv_output_state::main_header_length() {
  int64_t n = 0;
  // Once the header is out its real length is used. Before that the same pieces that
  // write_main_header() will produce are added up, so the two functions must change together.
  if (header_written) {
    n = header_length;
  } else {
    n = 2 + cs->siz->write_marker_segments(nullptr, -1, 0);
    bool have_version = false;
    for (rv_comment* c = cs->first_comment; c != nullptr; c = c->next) {
      if (c->is_text && c->bytes != nullptr && c->length == int(sizeof(kVersionComment)) &&
          std::memcmp(c->bytes, kVersionComment, sizeof(kVersionComment)) == 0)
        have_version = true;
      // Layer information already in the comment list is skipped, because writing the header
      // replaces it; its fixed size is added further down.
      if (c == layer_info) continue;
      if (c->is_text && c->bytes != nullptr && c->length > 16 &&
          std::memcmp(c->bytes, kLayerInfoPrefix, 16) == 0 && layer_info_layers > 0)
        continue;
      // The size of a comment segment, without freezing it.
      const bool frozen = c->frozen;
      // Measuring goes through the function that writes comments, so the flag is put back
      // afterwards and the comment stays as editable as it was.
      n += rv_write_comment(c, nullptr);
      c->frozen = frozen;
    }
    // The version comment still to be appended: 6 bytes of marker, length and type plus 12
    // characters, 18 in all.
    if (!have_version) n += 6 + int(sizeof(kVersionComment)) - 1;
    if (layer_info_layers > 0) n += layer_info_layers * 17 + 77;
    n += tlm.get_reserved_bytes();
  }
  // Tile-part headers already sent, followed by one more for each unfinished tile. The 14 is the
  // 12-byte SOT segment plus the 2-byte SOD marker.
  n += written_overhead;
  for (auto& w : tiles) {
    if (by_precincts()) {
      if (!w->header_out) n += cs->siz->write_marker_segments(nullptr, w->t->idx, 0);
    } else {
      n += 14 + cs->siz->write_marker_segments(nullptr, w->t->idx, 0);
    }
  }
  return n;
}

int64_t rv_output_state::size_up_to(std::vector<uint16_t>& thr, int l, int64_t header) {
  // Each call measures every ready precinct again in all its layers, so a probe costs a full pass
  // over the tiles' packet headers. The searches below are built to need few probes.
  const std::vector<int64_t> b = simulate(thr);
  int64_t total = header;
  for (int k = 0; k <= l; k++) {
    if (size_t(k) < b.size()) total += b[size_t(k)];
    if (size_t(k) < written_layer_bytes.size()) total += written_layer_bytes[size_t(k)];
  }
  return total;
}

// A layer's byte target, 0 or less for a layer left empty; a target the
// headers alone exceed is an error.
static int64_t layer_target(const int64_t* targets, int l, int64_t header) {
  const int64_t target = (targets == nullptr) ? 0 : targets[l];
  if (target > 0 && target < header)
    generation_error(
        "You have set the byte limit too low.  All compressed data would have to be "
        "discarded in the call to `rvu_codestream::trans_out'!");
  return target;
}

void rv_output_state::size_layers(const int64_t* targets, int num_layers) {
  // Bisection on each layer's threshold, the earlier layers fixed: the
  // code-stream up to the end of layer l shrinks as its threshold rises.
  const int64_t header = main_header_length();
  uint16_t upper = 0xFFFF;
  for (int l = 0; l < num_layers; l++) {
    const int64_t target = layer_target(targets, l, header);
    // A target of 0 or less takes the lowest threshold, the one with the largest size. `upper`
    // drops to 0 with it, so all later layers get 0 as well, whatever their targets.
    if (target <= 0) {
      thresholds[size_t(l)] = 0;
      upper = 0;
      continue;
    }
    auto size_at = [&](int t) {
      thresholds[size_t(l)] = uint16_t(t);
      return size_up_to(thresholds, l, header);
    };
    // The previous layer's threshold is the upper end, which keeps thresholds from rising from one
    // layer to the next. The upper end is not probed itself: if nothing below it fits, the search
    // ends there. From 65535 it takes about 16 probes.
    int lo = 0, hi = upper;  // size_at(hi) is the smallest
    if (size_at(lo) <= target) {
      hi = lo;
    } else {
      while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (size_at(mid) <= target)
          hi = mid;
        else
          lo = mid;
      }
    }
    // The last probe may have left a value that did not fit in the array, so the result is stored
    // again.
    thresholds[size_t(l)] = uint16_t(hi);
    upper = uint16_t(hi);
  }
}

void rv_output_state::estimate_layers(const int64_t* targets, int num_layers) {
  // Blocks are still to come: the bytes each threshold keeps are estimated
  // from the passes packed so far, scaled up to the area of every block.
  if (packed_area <= 0)
    generation_error(
        "You may not currently flush compressed code-stream data without completing the "
        "compression of all code-blocks in all precincts of all tiles.");
  // If a quarter of the image's block area is packed, the statistics are multiplied by 4. The
  // check above also rules out a division by zero.
  const double scale = double(total_area) / double(packed_area);
  const int64_t header = main_header_length();
  uint16_t upper = 0xFFFF;
  for (int l = 0; l < num_layers; l++) {
    const int64_t target = layer_target(targets, l, header);
    if (target <= 0) {
      thresholds[size_t(l)] = 0;
      upper = 0;
      continue;
    }
    const double budget = double(target - header);
    // The lowest bin edge whose bins above fit the budget.
    int chosen = 0xFFFF;
    // Candidates lie just below a bin's lowest slope: b = 1 gives 32783 and keeps bins 1 and up.
    // At b = 2048 the value is 65535, which keeps no bin, so the loop finds a fit for any budget
    // of 0 or more.
    for (int b = 0; b <= 2048; b++) {
      const int t = (b == 0) ? 0 : 32768 + 16 * b - 1;
      if (double(bytes_above(*cs->slope_stats, t)) * scale <= budget) {
        chosen = t;
        break;
      }
    }
    if (chosen > upper) chosen = upper;
    thresholds[size_t(l)] = uint16_t(chosen);
    upper = uint16_t(chosen);
  }
}

void rv_output_state::trim_blocks() {
  // A pass below the lowest threshold of all layers cannot enter any layer. The resolution limits
  // can just raise thresholds, so the bound holds for limited tiles too.
  int lowest = 0xFFFF;
  for (uint16_t t : thresholds)
    if (t < lowest) lowest = t;
  if (lowest == 0) return;
  for (auto& w : tiles)
    for_each_precinct(w->t, [&](rv_precinct* p) {
      // Once a precinct's first packet is out, its blocks carry state that later packets need, so
      // it is left alone. For the others the state left by simulation is reset before passes are
      // dropped.
      if (p->packets_sequenced > 0) return;
      for_each_band(p, [&](rv_precinct_band& b) {
        rv_reset_tree_for_layers(b.nodes.data(), b.blocks.y, b.blocks.x);
        const int leaves = b.blocks.y * b.blocks.x;
        for (int i = 0; i < leaves; i++) b.nodes[size_t(i)].drop_passes_below(lowest, cs->users);
      });
    });
}

int rv_output_state::threshold_of(const tile_writer& w, int c, int r, int l,
                                  const std::vector<uint16_t>& thr) const {
  // Layers beyond the given thresholds get 0xFFFF, the highest value, so they are written with as
  // little as possible.
  int t = (size_t(l) < thr.size()) ? thr[size_t(l)] : 0xFFFF;
  if (w.has_limits && l < w.t->num_layers && w.floors[w.at(c, r, l)] > t) t = w.floors[w.at(c, r, l)];
  return t;
}

int64_t rv_output_state::resolution_bytes(tile_writer& w, const std::vector<int>& upto, int l) {
  rv_tile* t = w.t;
  int64_t total = 0;
  for (rv_tile_component& tc : t->comps) {
    const int c = tc.c;
    // A component set to -1 in `upto` is left out, as its loop does not start. Written bytes come
    // from the tally and the rest is measured, so a precinct that has begun is not counted twice.
    for (int r = 0; r <= upto[size_t(c)] && r < int(tc.res.size()); r++) {
      for (int k = 0; k <= l; k++) total += w.written[w.at(c, r, k)];
      rv_resolution& res = tc.res[size_t(r)];
      for (int py = 0; py < res.prec_range.size.y; py++)
        for (int px = 0; px < res.prec_range.size.x; px++) {
          rv_precinct* p = res.precinct(py, px);
          if (!is_ready(p) || p->packets_sequenced > 0) continue;
          for (int k = 0; k <= l; k++)
            total += write_packet(t, p, k, threshold_of(w, c, r, k, thresholds), nullptr, 0);
        }
    }
  }
  return total;
}

void rv_output_state::limit_tile(tile_writer& w) {
  rv_tile* t = w.t;
  // Floors are worked out afresh at each flush, because they depend on the thresholds just chosen
  // and on what has been written since.
  std::fill(w.floors.begin(), w.floors.end(), uint16_t(0));
  const int layers = int(thresholds.size()) < t->num_layers ? int(thresholds.size()) : t->num_layers;
  int most_levels = 0;
  for (rv_tile_component& tc : t->comps)
    if (tc.levels > most_levels) most_levels = tc.levels;
  const size_t nc = t->comps.size();
  auto unmet = [&]() {
    if (limits_warned) return;
    limits_warned = true;
    generation_warning(
        "Unable to find modified distortion-length slope thresholds which can satisfy the "
        "compressed length constraints imposed by the supplied `Creslength' parameter "
        "attribute(s).");
  };
  // The smallest common floor of the resolutions up to res_of[c] of each
  // component c for which their bytes up to layer l keep within `limit`.
  auto search = [&](const std::vector<int>& res_of, int l, int64_t limit) {
    // Each probe takes the higher of the floor found earlier and the one on trial. A later search
    // can therefore tighten a limit already met but not loosen it.
    const std::vector<uint16_t> before = w.floors;
    auto set_floor = [&](int f) {
      for (size_t c = 0; c < nc; c++)
        for (int r = 0; r <= res_of[c]; r++) {
          const size_t i = w.at(int(c), r, l);
          w.floors[i] = uint16_t(before[i] > f ? before[i] : f);
        }
    };
    std::vector<int> upto(nc, -1);
    for (size_t c = 0; c < nc; c++) upto[c] = res_of[c];
    auto fits = [&](int f) {
      set_floor(f);
      return resolution_bytes(w, upto, l) <= limit;
    };
    if (fits(0)) return;
    // If even the highest floor is too large, the limit cannot be met. The floors then stay at
    // 0xFFFF for this layer, as set by the failed probe, and the warning is given once per output
    // state.
    if (!fits(0xFFFF)) {
      unmet();
      return;
    }
    int lo = 0, hi = 0xFFFF;
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      if (fits(mid))
        hi = mid;
      else
        lo = mid;
    }
    // The last probe may have been the one that failed, so the floor that fits is set again.
    set_floor(hi);
  };
  // Layers go first to last and, within each, from the smallest image to the full one. Each search
  // then sees the floors of the smaller resolutions it contains.
  for (int l = 0; l < layers; l++)
    for (int d = most_levels; d >= 0; d--) {
      // Each component's limit over the components of its tally, then the
      // tile's.
      for (size_t c = 0; c < nc; c++) {
        const int64_t lim = tile_writer::limit(w.comp_limits[c], l, d);
        if (lim < 0) continue;
        const int own = w.tally[c * 33 + size_t(d)];
        std::vector<int> res_of(nc, -1);
        bool any = false;
        for (size_t k = 0; k < nc; k++)
          if (w.tally[k * 33 + size_t(d)] == own) {
            // A component with 5 levels reaches resolution 3 when 2 levels are discarded. A
            // negative result means it has no resolution that small, and it takes no part in the
            // sum.
            res_of[k] = t->comps[k].levels - d;
            any = any || res_of[k] >= 0;
          }
        if (any) search(res_of, l, lim);
      }
      const int64_t lim = tile_writer::limit(w.tile_limits, l, d);
      if (lim < 0) continue;
      std::vector<int> res_of(nc, -1);
      bool any = false;
      for (size_t c = 0; c < nc; c++) {
        res_of[c] = t->comps[c].levels - d;
        any = any || res_of[c] >= 0;
      }
      if (any) search(res_of, l, lim);
    }
}

void rv_output_state::apply_resolution_limits() {
  for (auto& w : tiles)
    if (w->has_limits) limit_tile(*w);
}

bool rv_output_state::statistics_cover_image() const {
  for (uint8_t v : res_state)
    if (v == 1) return false;
  return true;
}

bool rv_output_state::flush(const int64_t* targets, int num_layers, const uint16_t* given,
                            bool trim) {
  if (num_layers < 1) num_layers = 1;
  // Given thresholds need no statistics, so they skip this wait. A flush that waits leaves
  // thresholds and layer_bytes as the previous one set them.
  if (given == nullptr && !all_blocks_packed() && !statistics_cover_image()) {
    // Statistics stand for the whole image only once every component and
    // resolution has a ready precinct: until then nothing is written.
    out.flush();
    return false;
  }
  thresholds.assign(size_t(num_layers), 0);
  if (given != nullptr) {
    for (int l = 0; l < num_layers; l++) thresholds[size_t(l)] = given[l];
  } else if (all_blocks_packed()) {
    size_layers(targets, num_layers);
  } else {
    estimate_layers(targets, num_layers);
  }
  // The floors depend on the thresholds, and the sizes, the trimming and the packets depend on
  // both, so this order must stay.
  apply_resolution_limits();
  {
    // The code-stream's size up to each layer, as far as it is known.
    const int64_t header = main_header_length();
    // Sizes are recorded before anything is written: the main header may list them, and writing
    // moves precincts out of what simulate() measures. The totals are cumulative, headers
    // included.
    const std::vector<int64_t> b = simulate(thresholds);
    layer_bytes.assign(size_t(num_layers), 0);
    int64_t total = header;
    for (int l = 0; l < num_layers; l++) {
      if (size_t(l) < b.size()) total += b[size_t(l)];
      if (size_t(l) < written_layer_bytes.size()) total += written_layer_bytes[size_t(l)];
      layer_bytes[size_t(l)] = total;
    }
  }
  if (trim) trim_blocks();
  return generate_codestream(num_layers);
}

int rv_output_state::trans_out(int64_t max_bytes, int64_t* lengths, int num_layers) {
  if (num_layers <= 0) {
    num_layers = 1;
    for (auto& w : tiles)
      if (w->t->num_layers > num_layers) num_layers = w->t->num_layers;
  }
  if (!all_blocks_packed())
    generation_error(
        "You may not currently flush compressed code-stream data without completing the "
        "compression of all code-blocks in all precincts of all tiles.");
  thresholds.assign(size_t(num_layers), 0);
  // Layer l of a transcoded block ends on slope 0xFFFF - l; a common floor
  // empties the last layers as far as the byte limit needs.
  auto set_floor = [&](int floor) {
    for (int l = 0; l < num_layers; l++) {
      // Layer 0 gets 65534 and layer 1 gets 65533, each just under the slope its layer ends on. A
      // floor of 65534 leaves layer 0 as it is but lifts layer 1 to its own slope, which empties
      // it.
      const int t = 0xFFFE - l;
      thresholds[size_t(l)] = uint16_t(t > floor ? t : floor);
    }
  };
  int floor = 0;
  const int64_t header = main_header_length();
  if (max_bytes > 0) {
    if (max_bytes < header)
      generation_error(
          "You have set the byte limit too low.  All compressed data would have to be "
          "discarded in the call to `rvu_codestream::trans_out'!");
    auto fits = [&](int f) {
      set_floor(f);
      // The sizes do not include the end marker, so its 2 bytes are added when it is going to be
      // written.
      return size_up_to(thresholds, num_layers - 1, header) + (write_eoc ? 2 : 0) <= max_bytes;
    };
    // The highest floor gives the smallest code-stream possible, all packets empty. It has to fit,
    // or the search below would have no valid upper end.
    if (!fits(0xFFFF))
      generation_error(
          "You have set the byte limit too low.  All compressed data would have to be "
          "discarded in the call to `rvu_codestream::trans_out'!");
    if (!fits(0)) {
      int lo = 0, hi = 0xFFFF;
      while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (fits(mid))
          hi = mid;
        else
          lo = mid;
      }
      floor = hi;
    }
  }
  set_floor(floor);
  int non_empty = 0;
  // A layer holds data while its threshold is below its slope of 0xFFFF - l. The count becomes the
  // return value.
  for (int l = 0; l < num_layers; l++)
    if (thresholds[size_t(l)] < 0xFFFF - l) non_empty++;
  // A copy is needed because flush() clears `thresholds` before it reads the given values; passing
  // the member itself would hand it zeros.
  const std::vector<uint16_t> chosen = thresholds;
  flush(nullptr, num_layers, chosen.data());
  if (lengths != nullptr)
    for (int l = 0; l < num_layers; l++) lengths[l] = layer_bytes[size_t(l)];
  return non_empty;
}

void rv_output_state::write_main_header() {
  // TLM set-up.
  // (A precinct target holds no tile-parts for TLM segments to describe.)
  const int gen_tlm = by_precincts() ? 0 : org_int(cs, -1, "ORGgen_tlm", 0, 0);
  if (gen_tlm > 0) {
    const int parts = gen_tlm > 255 ? 255 : gen_tlm;
    const int nbytes = org_int(cs, -1, "ORGtlm_style", 0, 2);
    const int sbytes = org_int(cs, -1, "ORGtlm_style", 1, 4);
    const int num_tiles = cs->tile_rows * cs->tile_cols;
    if (nbytes == 0 && parts > 1)
      generation_error(
          "The \"implied\" style for signalling tile numbers in TLM marker segments, as "
          "requested via the \"ORGtlm_style\" parameter attribute, cannot be used unless there "
          "is only one tile-part per tile, so the \"ORGgen_tlm\" parameter attribute should "
          "specify a value of 1 for the maximum number of tile-parts per tile in this case.");
    if (nbytes == 1 && num_tiles > 256)
      generation_error(
          "You have used the \"ORGtlm_style\" parameter attribute to specify a TLM marker "
          "segment style in which tile numbers are represented using only one byte.  However, "
          "the number of tiles in the image is greater than 256, so this is clearly going to "
          "be a problem.");
    // The rewrite is opened and closed at once, just to learn whether the target can go back to
    // overwrite the TLM space later.
    bool rewritable = target != nullptr && target->start_rewrite(0);
    if (rewritable) target->end_rewrite();
    if (!rewritable) {
      generation_warning(
          "Unable to generate the TLM marker segments requested via the `ORGgen_tlm' parameter "
          "attribute.  The reason for this is that the logical compressed data target supplied "
          "by the application does not appear to support rewriting (i.e., seeking).  We need "
          "this to reserve space for the TLM marker segments up front and later overwrite the "
          "reserved space with valid tile-part lengths.");
    } else if (!tlm.init(num_tiles, parts, nbytes, sbytes)) {
      generation_warning(
          "Unable to generate the TLM marker segments requested via the `ORGgen_tlm' parameter "
          "attribute.  The reason for this is that the total number of tile-parts whose "
          "lengths would need to be represented exceeds the amount of data which can legally "
          "be stored in the maximum allowable 256 TLM marker segments, allowing for 6 bytes "
          "per tile-part length value.");
    } else {
      // From here on this is an exact number as well as a limit: write_tile() stops with an error
      // above it and pads with empty tile-parts below it.
      tlm_limit = parts;
    }
  }
  // Comments: the version comment, and the layer information in place of
  // any earlier one.
  bool have_version = false;
  for (rv_comment* c = cs->first_comment; c != nullptr; c = c->next)
    if (c->is_text && c->bytes != nullptr && c->length == int(sizeof(kVersionComment)) &&
        std::memcmp(c->bytes, kVersionComment, sizeof(kVersionComment)) == 0)
      have_version = true;
  if (!have_version) rvu_codestream_comment(cs->append_comment()).put_text(kVersionComment);
  if (layer_info_layers > 0) {
    // `link` points at the pointer to the current comment, so removing the first needs no special
    // case. `last` follows the comments kept, since the old tail may be among those deleted.
    rv_comment** link = &cs->first_comment;
    rv_comment* last = nullptr;
    while (*link != nullptr) {
      rv_comment* c = *link;
      if (c->is_text && c->bytes != nullptr && c->length > 16 &&
          std::memcmp(c->bytes, kLayerInfoPrefix, 16) == 0) {
        *link = c->next;
        delete[] c->bytes;
        delete c;
      } else {
        last = c;
        link = &c->next;
      }
    }
    cs->last_comment = last;
    std::string text = kLayerInfoHead;
    for (int l = 0; l < layer_info_layers; l++) {
      // Turns the 16-bit slope into a base-2 logarithm: 49152 gives 0.0, 0 gives -192.0 and 65535
      // gives 64.0 after rounding.
      const double slope = (size_t(l) < thresholds.size() ? thresholds[size_t(l)] : 0) / 256.0 - 192.0;
      const double bytes =
          (size_t(l) < layer_bytes.size() ? double(layer_bytes[size_t(l)]) : 0.0) /
          kLayerInfoScale;
      char line[64];
      // Each line is 17 characters: 6 for the slope, 2 for the separator, 8 for the bytes and the
      // line end. The space counted for the header depends on that width.
      std::snprintf(line, sizeof(line), "%6.1f, %8.1e\n", slope, bytes);
      text += line;
    }
    layer_info = cs->append_comment();
    rvu_codestream_comment(layer_info).put_text(text.c_str());
  }
  out.put_word16(0xFF4F);
  cs->siz->write_marker_segments(&out, -1, 0);
  for (rv_comment* c = cs->first_comment; c != nullptr; c = c->next)
    rv_write_comment(c, &out, c == layer_info ? layer_info_layers * 17 + 77 : 0);
  if (tlm.exists()) {
    // Remembered so that the end of generate_codestream() can tell how far back the reserved space
    // lies.
    tlm_start = out.get_bytes_written();
    tlm.write_placeholders(&out);
  }
  header_length = out.get_bytes_written();
}

void rv_output_state::note_tile_part(int tile, int index) {
  // Profile 0 wants the first tile-parts of all tiles first, in tile order.
  const bool in_order = index == 0 ? (later_parts_written == 0 && tile == first_parts_written)
                                   : first_parts_written >= cs->tile_rows * cs->tile_cols;
  if (index == 0)
    first_parts_written++;
  else
    later_parts_written++;
  if (in_order || cs->profile != 0) return;
  generation_warning(
      "Profile violation detected (code-stream is technically illegal).  In a Profile-0 "
      "code-stream, all first tile-parts of all tiles must appear first, in exactly the same "
      "order as their respective tile numbers.");
  // Leaving profile 0 also stops the warning from being repeated, since the check above looks at
  // nothing else.
  cs->profile = 2;
}

void rv_output_state::emit_part(tile_writer& w, tile_part& tp, int tnsot) {
  rv_tile* t = w.t;
  note_tile_part(t->idx, w.parts_written);
  std::vector<uint8_t>& body = tp.data.take();
  const int i = w.parts_written;
  const int header = cs->siz->write_marker_segments(nullptr, t->idx, i);
  const int plt = w.gen_plt ? write_plt(tp.lengths, tp.plt_breaks, nullptr) : 0;
  // The tile-part length covers the 12-byte SOT segment, the tile's marker segments, the PLT
  // segments, the 2-byte SOD marker and the packets. The first three are measured ahead because
  // the field comes before them.
  const int64_t psot = 12 + int64_t(header) + plt + 2 + int64_t(body.size());
  start_part(t->idx, i);
  out.put_word16(0xFF90);
  out.put_word16(10);
  out.put_word16(t->idx);
  // A length that does not fit in 32 bits is written as 0, which in JPEG 2000 means that the
  // tile-part runs to the end of the code-stream.
  out.put_word32(uint32_t(psot > 0xFFFFFFFFLL ? 0 : psot));
  out.put_byte(uint8_t(i));
  out.put_byte(uint8_t(tnsot));
  cs->siz->write_marker_segments(&out, t->idx, i);
  if (w.gen_plt) write_plt(tp.lengths, tp.plt_breaks, &out);
  out.put_word16(0xFF93);
  end_header(t->idx, psot - int64_t(body.size()));
  out.put_bytes(body.data(), int(body.size()));
  if (tlm.exists()) tlm.add(t->idx, psot);
  written_overhead += psot - int64_t(body.size());
  // Raised last, since the number is this tile-part's index in all the steps above.
  w.parts_written++;
}

void rv_output_state::start_part(int tile, int index) {
  if (structure == 0) return;
  // Bytes still buffered belong to what came before, so they must reach the target before it is
  // told that a tile-part starts.
  out.flush();
  target->start_tile_part(tile, index);
}

void rv_output_state::end_header(int tile, int64_t bytes) {
  if (structure == 0) return;
  out.flush();
  target->end_tile_header(tile, bytes);
}

bool rv_output_state::write_precincts(tile_writer& w, int max_layers) {
  rv_tile* t = w.t;
  // A precinct goes out with all its layers at once.
  if (max_layers < int(thresholds.size())) return false;
  if (!w.header_out) {
    w.header_out = true;
    t->packets_read = 0;
    start_part(t->idx, 0);
    const int64_t start = out.get_bytes_written();
    cs->siz->write_marker_segments(&out, t->idx, 0);
    const int64_t bytes = out.get_bytes_written() - start;
    written_overhead += bytes;
    end_header(t->idx, bytes);
  }
  bool progress = false;
  std::vector<int64_t> lengths(size_t(t->num_layers), 0);
  for_each_precinct(t, [&](rv_precinct* p) {
    // Completed precincts are passed over on later calls and unready ones wait for a later flush.
    // Order does not matter here, as the target is told each precinct's place.
    if (!is_ready(p) || p->packets_sequenced >= t->num_layers) return;
    const int c = p->res->tc->c, r = p->res->r;
    int64_t total = 0;
    for (int l = 0; l < t->num_layers; l++) {
      const int n = write_packet(t, p, l, threshold_of(w, c, r, l, thresholds), &out,
                                 t->packets_read++);
      lengths[size_t(l)] = n;
      total += n;
      w.written[w.at(c, r, l)] += n;
      if (written_layer_bytes.size() <= size_t(l)) written_layer_bytes.resize(size_t(l) + 1, 0);
      written_layer_bytes[size_t(l)] += n;
    }
    p->packets_sequenced = t->num_layers;
    p->flags |= rv_precinct::COMPLETE;
    // The packets must have reached the target before end_precinct() describes them.
    out.flush();
    const rvu_precinct_place place = {t->idx, c, r, p->idx.y, p->idx.x};
    target->end_precinct(place, total, lengths.data(), t->num_layers);
    w.precincts_left--;
    progress = true;
  });
  if (w.precincts_left <= 0) w.ended = true;
  return progress;
}

bool rv_output_state::write_tile(tile_writer& w, int max_layers) {
  rv_tile* t = w.t;
  if (by_precincts()) return write_precincts(w, max_layers);
  // Runs on the first call for a tile; later calls go on from the stored counters and the held
  // packet.
  if (!w.started) {
    w.started = true;
    t->packets_read = 0;
    // POC instance k is written in tile-part k, and its progression applies
    // once that tile-part has started (as a reader meets it).
    t->tparts_read = 1;
  }
  rvu_params* poc = cs->siz->find_cluster("POC");
  const int sized = int(thresholds.size());
  bool progress = false, ended = false;
  for (;;) {
    int r;
    rvu_coords idx;
    rv_precinct* p;
    // A held packet comes before anything new, because next_packet() would not give it a second
    // time.
    if (w.held != nullptr) {
      p = w.held;
      r = w.held_r;
      w.held = nullptr;
    } else {
      p = t->order->next_packet(r, idx);
      if (p == nullptr) {
        int v;
        rvu_params* next =
            poc == nullptr ? nullptr : poc->locate_exact(t->idx, -1, t->tparts_read);
        // The progression has run out while packets remain. If the next POC instance exists, its
        // tile-part is started and the sequence asked again; otherwise the tile is finished.
        if (t->packets_read < t->total_packets() && next != nullptr &&
            next->get_int("Porder", 0, 0, v, false) && t->tparts_read < 255) {
          w.new_part = true;  // the next progression needs its tile-part
          t->tparts_read = w.part_count() + 1;
          continue;
        }
        ended = true;
        break;
      }
    }
    const int layer = p->packets_sequenced;
    // Not ready, or a layer not being generated yet: the sequence waits.
    if (!is_ready(p) || (layer >= max_layers && max_layers < sized)) {
      w.held = p;
      w.held_r = r;
      break;
    }
    const int c = p->res->tc->c;
    const bool split = w.parts.empty() || w.new_part ||
                       ((w.tparts_split & 1) && r != w.last_r) ||
                       ((w.tparts_split & 2) && layer != w.last_l) ||
                       ((w.tparts_split & 4) && c != w.last_c);
    if (split) {
      // Checked before the part is added, counting both written and waiting ones, so part indices
      // stay within 0 to 254.
      if (w.part_count() >= 255) too_many_tile_parts(t->idx, 0);
      if (tlm.exists() && w.part_count() >= tlm_limit) too_many_tile_parts(t->idx, tlm_limit);
      w.parts.push_back(std::unique_ptr<tile_part>(new tile_part));
    }
    w.new_part = false;
    if (w.part_count() > t->tparts_read) t->tparts_read = w.part_count();
    tile_part& tp = *w.parts.back();
    const bool plt_break = !tp.lengths.empty() &&
                           (((w.plt_split & 1) && r != w.last_r) ||
                            ((w.plt_split & 2) && layer != w.last_l) ||
                            ((w.plt_split & 4) && c != w.last_c));
    w.last_r = r;
    w.last_c = c;
    w.last_l = layer;
    const int threshold = threshold_of(w, c, r, layer, thresholds);
    const int n = write_packet(t, p, layer, threshold, &tp.data, t->packets_read);
    // These tallies take over from simulation: a precinct that has begun is no longer measured,
    // and later limits and layer sizes read its bytes from here.
    w.written[w.at(c, r, layer)] += n;
    tp.lengths.push_back(n);
    tp.plt_breaks.push_back(plt_break);
    if (written_layer_bytes.size() <= size_t(layer)) written_layer_bytes.resize(size_t(layer) + 1, 0);
    written_layer_bytes[size_t(layer)] += n;
    p->packets_sequenced++;
    t->packets_read++;
    if (p->packets_sequenced >= t->num_layers) p->flags |= rv_precinct::COMPLETE;
    progress = true;
  }
  if (ended) {
    w.ended = true;
    // A tile without packets still gets one tile-part, so that its headers appear in the
    // code-stream.
    if (w.parts.empty() && w.parts_written == 0)
      w.parts.push_back(std::unique_ptr<tile_part>(new tile_part));
    const int count = w.part_count();
    // The number of parts is known now that the tile has ended. With TLM it is the limit, since
    // the padding below brings every tile up to it.
    const int tnsot = tlm.exists() ? tlm_limit : count;
    for (auto& tp : w.parts) emit_part(w, *tp, tnsot);
    w.parts.clear();
    // Empty tile-parts fill up to the TLM limit.
    for (int i = count; tlm.exists() && i < tlm_limit; i++) {
      note_tile_part(t->idx, i);
      start_part(t->idx, i);
      out.put_word16(0xFF90);
      out.put_word16(10);
      out.put_word16(t->idx);
      out.put_word32(14);
      out.put_byte(uint8_t(i));
      out.put_byte(uint8_t(tnsot));
      out.put_word16(0xFF93);
      end_header(t->idx, 14);
      tlm.add(t->idx, 14);
      written_overhead += 14;
    }
    w.parts_written = tlm.exists() && count < tlm_limit ? tlm_limit : count;
    return true;
  }
  // The sequence stopped: the tile-parts closed so far go out; the open one
  // is ended early while the tile's interruptions last, else it waits.
  if (!w.parts.empty()) {
    // A part count of 0 says that the total is not known yet; the parts written when the tile ends
    // carry it.
    const int tnsot = tlm.exists() ? tlm_limit : 0;
    while (w.parts.size() > 1) {
      emit_part(w, *w.parts.front(), tnsot);
      w.parts.erase(w.parts.begin());
    }
    // Closing the open part early lets its packets out now, at the cost of another header and one
    // of the tile's limited parts. With no interruptions left, the part stays in memory and grows
    // on the next call.
    if (w.interrupts_left > 0) {
      emit_part(w, *w.parts.front(), tnsot);
      w.parts.clear();
      w.interrupts_left--;
      w.new_part = true;
    } else if (!interrupt_warned) {
      interrupt_warned = true;
      generation_warning(
          "Unable to introduce sufficient tile-part interruptions to flush codestream data in "
          "the optimal manner.  You are receiving this warning to inform you that you may be "
          "able to improve performance by increasing the tile-part interruption limit "
          "supplied via the `ORGtpart_interrupts' parameter attribute.");
    }
  }
  return progress;
}

bool rv_output_state::generate_codestream(int max_layers) {
  if (max_layers > int(thresholds.size()))
    generation_error(
        "Using the `rvu_codestream::generate_codestream' function in an illegal manner.  The "
        "`max_layers' argument may not exceed the maximum number of layers which are being "
        "sized.  The problem may have arisen from an incorrect use of the incremental "
        "code-stream flushing capability.");
  if (!header_written) {
    write_main_header();
    header_written = true;
  }
  // A call after the end returns here, so the end marker is not written twice.
  if (tiles.empty() && finished) return true;
  for (bool progress = true; progress && !tiles.empty();) {
    progress = false;
    for (size_t i = 0; i < tiles.size();) {
      // This reference is dead once the tile is erased, and erasing also deletes the rv_tile. The
      // index stays put then, because the next tile has moved into its place.
      tile_writer& w = *tiles[i];
      const bool moved = write_tile(w, max_layers);
      progress = progress || moved;
      if (w.ended)
        tiles.erase(tiles.begin() + long(i));
      else
        i++;
    }
  }
  if (!tiles.empty()) {
    out.flush();
    return false;
  }
  // The reserved TLM space is filled when every tile-part length is known. The distance back is
  // taken before the end marker goes out, so this must come first.
  if (tlm.exists()) tlm.write_final_tlms(&out, out.get_bytes_written() - tlm_start);
  if (write_eoc) out.put_word16(0xFFD9);
  out.flush();
  finished = true;
  return true;
}

}  // namespace rv_core_local

// ---- The code-stream handle's output operations --------------------------------

namespace rvu_core {

using rv_core_local::rv_output_state;

bool rvu_codestream::generate_codestream(int max_layers) {
  rv_output_state* os = state == nullptr ? nullptr : state->output_state;
  return os != nullptr && os->generate_codestream(max_layers);
}

bool rvu_codestream::flush(int64_t* layer_bytes, int num_layer_specs, uint16_t* layer_thresholds,
                           bool trim_to_rate, bool record_in_comseg) {
  rv_output_state* os = state == nullptr ? nullptr : state->output_state;
  if (os == nullptr) return false;
  if (num_layer_specs < 1) num_layer_specs = 1;
  // When both arrays are given, the first threshold decides: non-zero means the thresholds are
  // used, 0 means the byte targets are. In either case both arrays receive the results below.
  const bool by_threshold =
      layer_thresholds != nullptr && (layer_bytes == nullptr || layer_thresholds[0] != 0);
  // Has to come before the flush, since the main header with its layer information is written
  // during the first one that goes ahead.
  if (record_in_comseg) os->request_layer_info(num_layer_specs);
  const bool done = os->flush(layer_bytes, num_layer_specs,
                              by_threshold ? layer_thresholds : nullptr, trim_to_rate);
  // (A flush that waits for more blocks leaves the arrays as they were.)
  const std::vector<int64_t>& sizes = os->get_layer_bytes();
  const std::vector<uint16_t>& used = os->get_thresholds();
  for (int l = 0; l < num_layer_specs; l++) {
    if (layer_bytes != nullptr && size_t(l) < sizes.size()) layer_bytes[l] = sizes[size_t(l)];
    if (layer_thresholds != nullptr && size_t(l) < used.size())
      layer_thresholds[l] = used[size_t(l)];
  }
  return done;
}

int rvu_codestream::trans_out(int64_t max_bytes, int64_t* layer_lengths, int num_layer_specs,
                              bool record_in_comseg) {
  rv_output_state* os = state == nullptr ? nullptr : state->output_state;
  if (os == nullptr) return 0;
  // As in flush(), asked for first, because both the size search and the main header take the
  // layer information into account.
  if (record_in_comseg) os->request_layer_info(num_layer_specs);
  return os->trans_out(max_bytes, layer_lengths, num_layer_specs);
}

}  // namespace rvu_core
