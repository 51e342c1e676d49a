// Tiles, tile-components, resolutions, subbands, precincts and code-block
// records of a code-stream being read, with the packet sequencer.
//
// A tile is built when its first tile-part header has been read: every
// tile-component is split into resolutions (0 the lowest), each resolution
// into subbands and precincts, each precinct band into code-blocks.  Packet
// headers are decoded into per-block chains of cells: for every layer the
// block contributes to, a 16-bit layer index, its codeword segments (16-bit
// length, bit 15 set when another follows, and a pass count byte), then the
// body bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/jpeg2000/codestream/rv_precinct_lengths.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/common/rvu_output.h"

namespace rvu_core {
class rvu_kernels;
}

namespace rv_core_local {

struct rv_tile;
struct rv_precinct;
struct rv_coded_block;
struct rv_codeblock_record;
class rv_header_writer;

// One code-block (leaf) or tag-tree node of a precinct band.
struct rv_block_node {
  rv_cell* first = nullptr;  // head of the block's chain
  rv_cell* cursor_cell = nullptr;
  uint8_t cursor_pos = 0;
  uint8_t zero_planes = 0;    // leaf: missing MSBs; node: tag-tree value
  uint8_t zero_bound = 0;     // zero bit-plane tree: lower bound reached
  uint8_t stored_passes = 0;  // 255: a discarding block
  uint8_t parsed_passes = 0;
  uint16_t incl_value = 0;    // inclusion tree: value (layer of inclusion)
  uint16_t incl_bound = 0;    // inclusion tree: lower bound reached
  uint8_t lblock = 0;         // 0 until first included
  uint8_t modes = 0;
  uint16_t pending = 0;       // body bytes of the packet being read
  uint32_t stored_bytes = 0;  // body bytes held in the chain
  rv_block_node* parent = nullptr;
  // Writing: passes of the layer being prepared, body bytes already
  // written, and the coding state kept between trial layers.
  uint8_t layer_passes = 0;
  uint8_t saved_lblock = 0;
  uint8_t saved_zero_bound = 0;
  uint16_t saved_incl_value = 0;
  uint16_t saved_incl_bound = 0;
  uint32_t sent_bytes = 0;

  // Decodes the block's part of one packet header for layer `layer`;
  // returns the body bytes signalled.  Throws int 21, 74 or 13 on corrupt
  // headers and whatever the header source throws when it runs dry.
  int parse_header(class rv_header_in& in, rv_cell_user* user, int layer);
  // Consumes the pending body bytes from the input into the chain; in
  // address mode (`in` is then the code-stream's input, reading the
  // source's memory in place) the chain keeps only where they lie.
  void read_body(rv_input* in, rv_cell_user* user, bool address_mode = false);
  void release_data(rv_cell_user* user);
  // Unpacks the layers below `layers` into the block decoder's record:
  // zero bit-planes, passes (no more than the stored passes less `drop`,
  // nor than `limit` less 3 per zero bit-plane, nor than those whose bytes
  // are all there), pass lengths (the first pass of each codeword segment
  // carries the segment's length, the others 0) and the bytes, followed by
  // two zero bytes.  `memory`: the source's memory when the bodies were
  // read in address mode (rv_tile::body_memory), else null.
  void fill_codeblock(rv_codeblock_record& rec, int layers, int drop, int limit,
                      const uint8_t* memory) const;

  // Writing (rv_block_writer.h).  Packs a coded block into the chain.
  void pack_from_codeblock(const rv_coded_block& rec, rv_cell_user* user);
  // Chooses the passes of layer `layer` at slope threshold `threshold`;
  // returns their body bytes.
  int prepare_layer(int layer, int threshold);
  // Writes the block's part of the packet header of `layer`.
  void write_header(rv_header_writer& w, int layer);
  // Writes the prepared body bytes (only counts them with `out` null) and
  // counts the layer's passes as sent.
  void write_body(rvu_core::rvu_output* out);
  // Drops the passes after the last one whose slope is above `threshold`;
  // true when anything was dropped.
  bool drop_passes_below(int threshold, rv_cell_user* user);
};

// Packet-header bit reader with T.800 bit stuffing.
class rv_header_in {
 public:
  explicit rv_header_in(rv_input* src) : src(src) {}
  int read_bit() {
    if (bits_left == 0) {
      bits_left = (byte == 0xFF) ? 7 : 8;
      if (!src->get_byte(byte)) {
        bits_left = 0;
        throw this;
      }
      consumed++;
    }
    bits_left--;
    return (byte >> bits_left) & 1;
  }
  // Reads n bits; a value above 2^30 (a length field widened by a huge
  // Lblock) saturates at 2^31 - 1.
  int read_bits(int n) {
    int v = 0;
    while (n-- > 0) {
      const int b = read_bit();
      v = (v > 0x3FFFFFFF) ? 0x7FFFFFFF : (v << 1) | b;
    }
    return v;
  }
  // Consumes the stuffed byte after a header ending in 0xFF; returns the
  // header bytes.
  int finish_header() {
    if (bits_left == 0 && byte == 0xFF) {
      if (!src->get_byte(byte)) throw this;
      consumed++;
      byte = 0;
    }
    return consumed;
  }

 private:
  rv_input* src;
  uint8_t byte = 0;
  int bits_left = 0;
  int consumed = 0;
};

struct rv_precinct_band {
  rvu_coords first_block;  // block indices in the subband
  rvu_coords blocks;       // rows and columns of blocks
  std::vector<rv_block_node> nodes;  // leaves in row order, then the trees
};

struct rv_precinct {
  enum : int {
    CORRUPT = 0x2, COMPLETE = 0x4, ADDRESSABLE = 0x8, OF_INTEREST = 0x40,
    LOADED = 0x200, EXHAUSTED = 0x400
  };
  struct rv_resolution* res = nullptr;
  rvu_coords idx;  // row and column within the resolution's grid
  int flags = 0;
  int packets_sequenced = 0;
  int next_layer = 0;
  // From the tile's PLT index (0: none): where the precinct's first packet
  // starts (an addressable precinct is stepped over in sequence and read
  // later by seeking there); and where reading found it (-1: not yet read).
  int64_t seek_address = 0;
  // With a seek address: the bytes of its packets, as the PLT index gives
  // them, and the sequence number in the tile of its first packet (what an
  // SOP marker in front of it holds), which reading there checks.
  int64_t seek_bytes = 0;
  int first_packet = 0;
  int64_t data_start = -1;
  int tpart = -1;  // tile-part (among those met) that holds its packets
  int charged = 0;  // bytes of its structure charged to the pool's units
  // Code-blocks of interest not yet closed after decoding (rv_open_block);
  // counted again when the block of interest may have changed.
  int outstanding = 0;
  bool recount = true;
  std::vector<rv_precinct_band> bands;
};

struct rv_subband {
  // Block-coder context selection: 0 LL, 1 HL, 2 LH, 3 HH (a band split
  // out of a detail band takes the orientation of that primary band).
  int orientation = 0;
  // Band descriptor: bits 0-1 horizontal splits, 2-7 horizontal branch
  // flags (bit k: high-pass at split k), bits 8-9 and 10-15 the same
  // vertically.  Splits are counted within the band's level (0 for LL).
  uint16_t descriptor = 0;
  int node = 0;       // its leaf among the resolution's nodes
  int qindex = 0;     // its quantization record
  // Doubled log2 of its step over the LL step (derived quantization).
  int derived_exp2 = 0;
  rvu_dims dims;
  rvu_coords block_exp;     // log2 of the block partition size
  rvu_dims block_range;     // first block index and counts
  // Quantisation (rv_set_up_quantisation): magnitude bits K_max, the bits
  // the block coder sees (K_max plus the region-of-interest shift), and the
  // step as a fraction of the nominal range (0 for reversible data).
  int kmax = 0;
  int magnitude_bitplanes = 0;
  float step = 0.0f;
  // Samples the synthesis of the code-stream's region of interest reads,
  // and the code-blocks holding them (rv_tile::apply_region).
  rvu_dims region;
  rvu_dims blocks_of_interest;
  bool block_of_interest(int by, int bx) const;
  int splits_y() const { return (descriptor >> 8) & 3; }
  int splits_x() const { return descriptor & 3; }
};

// One node of a resolution's split tree.  Node 0 is the resolution itself:
// its low-pass child (child 0) is the next lower resolution (not held
// here), its other children the primary detail bands.  A detail node split
// again has up to four children; a node that is not split is a subband.
struct rv_decomposition_node {
  // Child i (bit 0: the horizontal high-pass side, bit 1: the vertical)
  // exists when every bit of i is a direction the node is split in.
  static constexpr int kNone = -1;
  bool split_x = false, split_y = false;
  // Side of the parent's split it lies on, per direction: 0 low, 1 high,
  // 2 the parent is not split that way (node 0: 2).
  uint8_t branch_x = 2, branch_y = 2;
  int parent = kNone;
  int child[4] = {kNone, kNone, kNone, kNone};
  rvu_dims dims;
  // The samples of the node the synthesis of the region of interest
  // delivers (its whole dims without a region; rv_tile::apply_region).
  rvu_dims region;
  int band = kNone;  // a leaf's subband
  // BIBO gains per direction (0 horizontal, 1 vertical), worked out on
  // first use (rv_node_gains).
  std::vector<double> gains[2];
  int child_mask() const { return (split_x ? 1 : 0) | (split_y ? 2 : 0); }
};

struct rv_tile_component;

struct rv_resolution {
  rv_tile_component* tc = nullptr;
  int r = 0;
  // Low-pass splits of the finer levels above this resolution, per
  // direction.
  rvu_coords decimation;
  rvu_dims dims;
  rvu_coords prec_exp;     // log2 of the precinct size
  rvu_dims prec_range;     // first precinct index and counts
  // Samples of the resolution the region of interest needs, and the
  // precincts whose bands hold samples it reads (rv_tile::apply_region).
  rvu_dims region;
  rvu_dims prec_interest;
  std::vector<rv_precinct*> slots;  // rows x columns, null until opened
  // Per slot, 1 once its precinct was closed and given back after its
  // blocks were decoded: its blocks cannot be opened again while the tile
  // lives (empty until a precinct is closed).
  std::vector<uint8_t> closed;
  // Subbands: LL at resolution 0; elsewhere the detail bands of the level's
  // decomposition word in its enumeration order (HL, LH, HH when dyadic).
  std::vector<rv_subband> bands;
  std::vector<rv_decomposition_node> nodes;
  int decomp_word = 3;        // the level's decomposition word (r > 0)
  bool flip_blocked = false;  // its tree cannot be shown flipped
  rvu_coords cursor;       // next precinct of the spatial orders
  // Background loading for threaded decoding (rv_background_loading.h).
  struct rv_resolution_loader* loader = nullptr;
  ~rv_resolution();
  rv_precinct* precinct(int row, int col);  // opened on demand
  // Whether precinct (row, col) was closed and given back.
  bool is_closed(int row, int col) const {
    return !closed.empty() && closed[size_t(row) * size_t(prec_range.size.x) + size_t(col)] != 0;
  }
  // Whether precinct (row, col) of the slots meets the precincts of
  // interest.
  bool precinct_of_interest(int row, int col) const;
  // Whether the level is the plain split into HL, LH and HH.
  bool is_dyadic() const {
    return bands.size() == 3 && nodes[0].split_x && nodes[0].split_y && nodes.size() == 4;
  }
};

struct rv_tile_component {
  rv_tile* tile = nullptr;
  int c = 0;
  rvu_coords sampling;
  rvu_dims dims;
  int levels = 0;
  int modes = 0;
  bool reversible = false;
  // Whether decoding under the restrictions in force reads the component
  // (rv_tile::apply_region).
  bool of_interest = true;
  std::vector<rv_resolution> res;  // levels + 1, 0 the lowest
  rvu_coords grid_start, grid_step;
  // The transform kernel, and its mirror image for flipped views of a
  // kernel that is not symmetric; made on first use (rv_tile_kernel).
  std::shared_ptr<rvu_core::rvu_kernels> kernel, mirrored_kernel;
};

// The tile-component's kernel ("Ckernels", or the ATK segment "Catk"
// names), made on first use; `mirrored`: the form a flipped view of a
// non-symmetric kernel synthesises with (each step's taps reversed and its
// support start moved to 2 - start - length - 2 (step mod 2)), the kernel
// itself when symmetric.
rvu_core::rvu_kernels& rv_tile_kernel(rv_tile_component& tc, bool mirrored = false);

// BIBO gains of node `n` of `res` in direction `dir` (0 horizontal, 1
// vertical): entry 0 the gain of the node itself; when the node is split
// in that direction, then one per lifting step of the analysis stage that
// splits it.  The node is reached by the resolution's low-pass splits in
// that direction and then the branches taken on the way down its level's
// tree.
const std::vector<double>& rv_node_gains(rv_resolution& res, int n, int dir);

// Magnitude bits, block-coder bit-planes and steps of every subband of the
// tile-component, from its quantization and region-of-interest parameters.
void rv_set_up_quantisation(rv_tile_component& tc);

// Packet sequence of a tile in its progression order (with POC records).
class rv_packet_order {
 public:
  explicit rv_packet_order(rv_tile* tile) : tile(tile) {}
  bool start();
  // The precinct whose packet is next, or null when the sequence ends.
  rv_precinct* next_packet(int& res, rvu_coords& idx);
  // Copies the sequencer, the tile's count of packets read, every
  // tile-component's grid, every resolution's precinct cursor and every
  // loaded precinct's count of packets sequenced, so that restore_state
  // can put them back.
  void save_state();
  void restore_state();

 private:
  struct saved_state;
  bool load_progression();
  bool spatial_setup();
  rv_precinct* run();
  rv_precinct* spatial_candidate(rv_tile_component& tc, int r);

  rv_tile* tile;
  int order = 0;
  int res_start = 0, comp_start = 0;
  int layer_end = 0, res_end = 0, comp_end = 0;
  int layer = 0, res = 0, comp = 0;
  int prow = 0, pcol = 0;
  rvu_coords grid_start, grid_step, grid_pos;
  rvu_core::rvu_params* poc = nullptr;
  int poc_instance = 0;
  int record = 0;
  int most_levels = 0;
  bool powers_of_2 = true;
  bool active = false;
  std::shared_ptr<saved_state> saved;  // null until save_state
};

// Byte counts of one packet read (for statistics and the tools).
struct rv_packet_record {
  int layer, resolution, component;
  rvu_coords precinct;
  int header_bytes;   // in the stream or in packed headers
  int marker_bytes;   // SOP segment (6) and EPH marker (2)
  int body_bytes;
  bool packed;        // the header came from PPM/PPT data
  int tpart;          // index of the tile-part among those met
  int64_t start;      // where it starts in the source (its SOP, if any)
};

// Where reading in sequence stood, to the byte: the input's offset, the
// start of the next tile-part, and whether an SOT segment had been read
// ahead (it is read again).
struct rv_sequence_mark {
  int64_t offset = 0;
  int64_t next_sot = 0;
  bool sot_read = false;
};

struct rv_tile {
  rv_stream_state* cs = nullptr;
  int idx = 0;
  rvu_coords pos;  // row and column in the tile grid
  rvu_dims region;
  int num_layers = 1;
  bool use_sop = false, use_eph = false;
  std::vector<rv_tile_component> comps;
  int total_precincts = 0;
  int packets_read = 0;
  int tparts_read = 0;
  int tparts_announced = 0;
  bool finished = false;
  bool address_mode = false;  // bodies kept as addresses into the source
  // Its parameters are those of the main header: once read and closed its
  // structures can serve another such tile.
  bool typical = false;
  bool no_data = false;  // a caching source had no header for it
  rv_tile* next_recycled = nullptr;
  // Cache of a persistent code-stream read by random access (rv_tile_cache).
  bool inactive = false;
  rv_tile* inactive_prev = nullptr;
  rv_tile* inactive_next = nullptr;
  bool is_open = false;
  bool closed = false;
  rv_pph_input* pph = nullptr;
  rv_packed_header_store* ppt = nullptr;
  rv_packet_order* order = nullptr;
  rv_precinct_length_index* plt = nullptr;  // seekable sources only
  int sop_pending = -1;  // sequence number of a pending SOP, or -1
  int tpart_at = -1;     // its tile-part being read (among those met), or -1
  // Another tile was made current in the middle of one of its tile-parts
  // (tiles reached through TLM segments): reading resumes there.
  bool parked = false;
  rv_sequence_mark parked_at;
  std::vector<rv_packet_record> packets;
  // The tile's multi-component transform stages, built on first use.
  struct rv_transform_stage* mct_stages = nullptr;
  bool mct_built = false;

  ~rv_tile();
  // Builds the structure from the parameters of the tile.  With `keep`
  // (a recycled tile whose parameters and the tile's are the main
  // header's) the tile-components' kernels and split trees stay as they
  // are, with what they have worked out; only their dimensions, precinct
  // tables and quantisation are set again.
  void initialise(bool keep = false);
  // Gives back the tile's data and reading state, keeping its structures
  // (tile-components, resolutions, subbands, precinct tables) for reuse.
  void recycle();
  // Makes a recycled tile tile `isot` of the code-stream: a typical tile
  // keeps its structures where the sizes allow, any other is set up afresh.
  void reinitialise(int isot, rvu_coords pos, const rvu_dims& region);
  // From the code-stream's region of interest and discard levels: the
  // regions of interest of every resolution and subband, grown by the
  // reach of the synthesis, and the precincts and code-blocks of interest.
  // Without persistence a precinct outside them is not of interest (its
  // packets are parsed, not kept) and a block outside them keeps no data.
  void apply_region();
  // The last code-block of interest of `p` has been closed: its count is
  // cleared for a recount; without persistence, once the tile's data are
  // all read, the precinct and its code-block data are given back at once
  // rather than with the tile, and its blocks cannot be opened again.
  void close_precinct(rv_precinct* p);
  // Deletes the precincts of `res`, giving back their code-block data and
  // the memory units charged for them.
  void release_precincts(rv_resolution& res);
  int total_packets() const { return num_layers * total_precincts; }
  // Layers kept by the code-stream's restrictions.
  int layers_in_force() const { return num_layers < cs->max_layers ? num_layers : cs->max_layers; }
  // Where the code-block bodies lie when they were read in address mode
  // (their chains hold offsets into the source's memory), else null.
  const uint8_t* body_memory() const { return address_mode ? cs->in->memory() : nullptr; }
  // Reads packets of the current tile-part until it ends.
  void read_packets();
  // Makes the tile the one being read: the tile-part it was left in, else
  // its next tile-part (sought through the TLM segments' tile-part starts,
  // or met reading on in sequence); false when its data have ended (it is
  // finished then).
  bool make_current();
  // Reads the next packet of the current tile-part in progression order
  // (or steps over a precinct the PLT index addresses); false when none
  // was read: the tile-part or the tile's data have ended, or the tile is
  // not current.
  bool read_next_packet();
  // Reads one packet of the precinct; false when none could be read.
  bool read_packet(rv_precinct* p);
  // Reads the packets of an addressable precinct where the PLT index puts
  // them, and checks them against it (rv_plt_disagrees).
  void read_at_address(rv_precinct* p);
  // Its packets have all been placed: the PLT index must be used up.
  void check_plt_used_up();
  // Before the PLT index places a packet of the tile: its PLT segments,
  // those of its later tile-parts counted ahead, must give the lengths of
  // as many packets as its structure holds (rv_plt_disagrees).  Lengths
  // merged or split would place the packets after them beside where they
  // lie.  Unchecked when later tile-parts cannot all be found (the data
  // end first).
  void check_plt_count();
  // Makes precinct `p` hold its layers in force: reads the tile's packets
  // in progression order (those of other precincts too, and other tiles'
  // tile-parts met on the way when read in sequence) until it has them or
  // the data end, then reads an addressable precinct by seeking to its
  // packets.  Marks it loaded.
  void load_packets(rv_precinct* p);
  // Closes `p` at once when no block of it can be wanted: outside the
  // restrictions, never opened, not the one being loaded.
  void drop_if_unwanted(rv_precinct* p);
  rv_precinct* loading = nullptr;  // the precinct load_packets works for
  // An addressable precinct found no (more) data; otherwise the tile's data
  // have ended.
  void stop_reading(rv_precinct* p);
  // Resilient reading: passes over a damaged packet by resynchronising on
  // SOP markers; true when the current packet is taken as read and empty.
  bool recover_packet(rv_precinct* p);
  // Its data are all read, or no more can be: it is read no further.
  void finish() {
    finished = true;
    if (packets_read >= total_packets()) cs->slots[idx].complete = true;
    if (cs->current_tile == this) cs->current_tile = nullptr;
    update_cache_state();
  }
  // A tile neither open, nor being read, nor loaded for opening joins the
  // tail of the code-stream's inactive tiles; any other leaves them.  Only
  // persistent code-streams read by random access keep such tiles.
  void update_cache_state();
  void leave_inactive();
};

// Distance from packet count `expected` to SOP number `found`, modulo
// 65536: 0 when they agree, positive when the SOP lies ahead (up to 32768
// packets), negative when it lies behind.
int rv_sop_distance(int found, int expected);

// Dimensions of a child of a node split (or not) in each direction: flag 0
// the low band, 1 the high band, 2 no split.  `lo`, `lo2`, `hi`, `hi2`
// shift the band boundaries (all 0 in the structures read here).
rvu_dims rv_band_dims(const rvu_dims& parent, int flag_y, int flag_x, int lo = 0, int lo2 = 0,
                      int hi = 0, int hi2 = 0);

// Partition range of a region: first index and count in each direction
// (inline: block opening asks for it a few times a block).
inline rvu_dims rv_partition_range(rvu_coords origin, rvu_coords exp,
                                   const rvu_dims& region) {
  rvu_dims out;
  if (region.is_empty()) {
    out.pos = rvu_coords(0, 0);
    out.size = rvu_coords(0, 0);
    return out;
  }
  // Partitions are powers of 2: floor division is an arithmetic shift,
  // ceiling division the same on the negated value (every tile opens a
  // few hundred of these).
  auto floor_shift = [](int64_t a, int e) { return int(a >> e); };
  auto ceil_shift = [](int64_t a, int e) { return int(-((-a) >> e)); };
  const int y0 = floor_shift(int64_t(region.pos.y) - origin.y, exp.y);
  const int x0 = floor_shift(int64_t(region.pos.x) - origin.x, exp.x);
  const int y1 = ceil_shift(int64_t(region.pos.y) + region.size.y - origin.y, exp.y);
  const int x1 = ceil_shift(int64_t(region.pos.x) + region.size.x - origin.x, exp.x);
  out.pos = rvu_coords(y0, x0);
  out.size = rvu_coords(y1 - y0, x1 - x0);
  return out;
}

// Builds a band's nodes (leaves, then the tag-tree levels).
void rv_build_block_tree(std::vector<rv_block_node>& nodes, int rows, int cols);

// What a code-block holds for the first `layers` layers: zero bit-planes,
// passes whose bytes are all present, the length of each codeword segment
// and the body bytes.
struct rv_block_contents {
  int zero_planes = 0;
  int passes = 0;
  std::vector<int> segment_lengths;
  std::vector<int> segment_passes;
  std::vector<uint8_t> bytes;
};
// `memory`: the source's memory when the tile's bodies were read in
// address mode (rv_tile::body_memory), else null.
void rv_read_block(const rv_block_node& node, int layers, rv_block_contents& out,
                   const uint8_t* memory = nullptr);

// Coding passes dropped from every code-block of resolution `res` under the
// code-stream's block-truncation factor.
int rv_passes_to_drop(const rv_stream_state* cs, const rv_resolution& res);

// Block (by, bx)'s cell of the band's code-block partition, inside the band
// (inline, as the two below: they run for every block opened).
inline rvu_dims rv_block_cell(const rv_subband& band, int by, int bx) {
  rvu_dims cell(rvu_coords(int(int64_t(by) << band.block_exp.y),
                           int(int64_t(bx) << band.block_exp.x)),
                rvu_coords(1 << band.block_exp.y, 1 << band.block_exp.x));
  cell.intersect(band.dims);
  return cell;
}
// The shifts from a block index of `band` to the index of the precinct
// holding it (the band's blocks-per-precinct exponents; blocks never cross
// precinct boundaries).
inline rvu_coords rv_block_precinct_shift(const rv_resolution& res, const rv_subband& band) {
  return rvu_coords(std::max(0, res.prec_exp.y - band.splits_y() - band.block_exp.y),
                    std::max(0, res.prec_exp.x - band.splits_x() - band.block_exp.x));
}
// The band's code-blocks that hold samples of its region of interest
// (internal view; empty when the region is).
inline rvu_dims rv_region_blocks(const rv_subband& b) {
  if (b.region.is_empty()) return rvu_dims(b.block_range.pos, rvu_coords(0, 0));
  rvu_dims r = rv_partition_range(rvu_coords(0, 0), b.block_exp, b.region);
  r.intersect(b.block_range);
  return r;
}

// Opens code-block `idx` (block indices of the subband, internal view) of
// band `b` of `res` for decoding: finds the precinct holding it (made and
// counted on first use) and fills `rec` with the block's size, the part of
// it in the region of interest, the band's coding settings and the block's
// passes and bytes (rv_block_node::fill_codeblock, with the passes the
// block-truncation factor drops).  A block whose precinct was already
// closed and given back is an engine error.  With `hscan_length` > 0 the
// block belongs to a run of blocks opened left to right along a row of its
// precinct (`along_rows`: down a column instead; `backwards`: right to
// left or bottom to top): a run starts at `hscan_start` (or when none is
// open) and holds the blocks from this one to the end of the precinct's
// row, at most `hscan_length`; each later block of the run must come with
// `hscan_length` one less and the next index, else an engine error.
void rv_open_block(rv_resolution& res, int b, rvu_coords idx, rv_codeblock_record& rec,
                   int hscan_length = 0, bool hscan_start = false, bool along_rows = false,
                   bool backwards = false);
// Closes the block `rec` holds: without persistence its data are given
// back; the precinct's outstanding count drops by 1 (inside a run: by 0
// until the run's last block, which counts the whole run) and the
// precinct is closed (rv_tile::close_precinct) when it reaches 0.
void rv_close_block(rv_codeblock_record& rec);
// Closes the block `rec` holds (if any) when an error ends its opening or
// decoding: as rv_close_block, except that a run the block belongs to ends
// with it, its blocks not yet opened counted as closed, so that the
// precinct is given back as usual.  The second form takes the code-stream's
// lock 0 when `env` is given and the code-stream bound, without raising a
// failure the thread group recorded.
void rv_abandon_block(rv_codeblock_record& rec);
void rv_abandon_block(rv_codeblock_record& rec, rvu_core::rvu_thread_env* env);

// One step of sequential reading: the current tile-part's packets, or the
// next tile-part header; false once the data have ended.
bool rv_read_step(rv_stream_state* cs);
// Reads on until tile `tile_idx` has its structure, from its first
// tile-part header (sought when TLM segments give its start); its packets
// are read as its precincts ask for them (rv_tile::load_packets).  Its
// slot's tile stays null when the code-stream holds no data for it.
void rv_load_tile(rv_stream_state* cs, int tile_idx);
// Tiles reached through TLM segments: the tile being read, if any, stops
// being current, parked where it stands to resume there when next read.
void rv_park_current_tile(rv_stream_state* cs);
void rv_destroy_tiles(rv_stream_state* cs);
// A tile (its data all read) is done with: a typical tile with data goes to
// the code-stream's recycled tiles, any other is destroyed; its slot then
// says done, or, for an inactive tile, is emptied for the tile to be read
// again.
void rv_release_tile(rv_stream_state* cs, rv_tile* t);
// Releases inactive tiles while the pool's units and groups in use exceed
// its cache threshold plus the groups the caller's user holds in reserve.
void rv_trim_tile_cache(rv_stream_state* cs);
// The tile object for tile `isot`: a recycled one reinitialised, or a new
// one; the slot then holds it.
rv_tile* rv_make_tile(rv_stream_state* cs, int isot);

}  // namespace rv_core_local
