// Code-stream generation: the main header (with the engine's version
// comment, an optional layer-information comment and TLM space), then every
// tile as tile-parts of packets built from packed code-blocks, and EOC.
// Quality layers take the passes whose distortion-length slopes lie above
// the layer's 16-bit threshold; thresholds are given, searched to meet
// cumulative byte targets, or estimated from the slope statistics while
// blocks are still to come.
//
// Flushing may be incremental: a precinct is ready once all its blocks are
// packed, and each tile writes its packets in sequence up to the first one
// that is not ready; the tile-part then ends early (an interruption,
// bounded by ORGtpart_interrupts) and the next flush starts a new one.
//
// A target organised by tiles is told where each tile-part and its header
// start and end.  One organised by precincts gets no tile-parts: each
// tile's header, then each ready precinct's packets of every layer
// together (so any progression order flushes incrementally), with where
// the precinct ends and its packets' lengths.
//
// Nothing in the system opens a code-stream for output: an output state is
// built over a code-stream state whose parameters describe the stream to
// write (the code-stream handle's generate_codestream, flush and trans_out
// then reach it), and its tiles are created and filled by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/jpeg2000/codestream/rv_block_writer.h"
#include "core/jpeg2000/codestream/rv_codestream_output.h"
#include "core/jpeg2000/codestream/rv_cs_thread_context.h"
#include "core/jpeg2000/codestream/rv_tiles.h"

namespace rv_core_local {

class rv_output_state {
 public:
  rv_output_state(rv_stream_state* cs, rvu_core::rvu_compressed_target* target);
  ~rv_output_state();
  rv_output_state(const rv_output_state&) = delete;
  rv_output_state& operator=(const rv_output_state&) = delete;

  // A tile of the grid set up for writing, every precinct opened with all
  // its blocks still to pack.  Tiles are written in the order they were
  // created.
  rv_tile* create_tile(int idx);
  // Packs block `block` (leaf index) of band `band` of precinct p; the
  // precinct is ready for writing when its last block is packed.
  void pack_block(rv_precinct* p, int band, int block, const rv_coded_block& rec);
  bool is_ready(const rv_precinct* p) const { return open_blocks.find(p) == open_blocks.end(); }
  bool all_blocks_packed() const { return open_blocks.empty(); }

  // Layer sizing, then generation of what can be written.  With
  // thresholds, layer l takes the passes whose slope is above
  // thresholds[l]; otherwise thresholds are found so that the code-stream
  // up to the end of layer l holds at most layer_bytes[l] bytes (0: no
  // limit, the layer keeps every pass): searched by simulating packets when
  // every block is packed, estimated from the slope statistics while some
  // are still to come.  `trim`: blocks still to write drop the passes no
  // layer takes.  True when everything has been written.
  bool flush(const int64_t* layer_bytes, int num_layers, const uint16_t* thresholds,
             bool trim = false);
  // Transcoding: the layers of blocks packed from a code-stream's records
  // (whose layer l ends on slope 0xFFFF - l) are kept, the last ones
  // emptied as far as needed for the whole code-stream to hold at most
  // `max_bytes` bytes (0: no limit).  Every block must be packed.  Returns
  // the number of non-empty layers; `layer_lengths` (num_layers entries,
  // may be null) receives the code-stream's bytes up to each layer.
  int trans_out(int64_t max_bytes, int64_t* layer_lengths, int num_layers);
  // Writes what can be written of the layers up to `max_layers`; true when
  // everything has been written.
  bool generate_codestream(int max_layers);

  // Asks for the layer-information comment of `layers` layers.
  void request_layer_info(int layers);
  // Bytes of the code-stream up to the end of each layer, as sized.
  const std::vector<int64_t>& get_layer_bytes() const { return layer_bytes; }
  const std::vector<uint16_t>& get_thresholds() const { return thresholds; }
  // The code-stream's slope statistics: the packed passes' bytes by
  // slope (bin slope / 16 - 2048 for slopes of 32768 and more, bin 0
  // below).
  const rv_slope_stats& get_slope_stats() const { return *cs->slope_stats; }
  int64_t get_header_length() const { return header_length; }
  int64_t get_bytes_written() const { return out.get_bytes_written(); }
  bool write_eoc = true;

 private:
  struct tile_part;
  struct tile_writer;
  int64_t main_header_length();
  // Per-layer packet bytes of every ready precinct not yet written of the
  // tiles still to write, at `thr`.
  std::vector<int64_t> simulate(const std::vector<uint16_t>& thr);
  // Code-stream bytes up to the end of layer `l` at `thr`: the header,
  // the packets written so far and those simulated.
  int64_t size_up_to(std::vector<uint16_t>& thr, int l, int64_t header);
  void size_layers(const int64_t* targets, int num_layers);
  void estimate_layers(const int64_t* targets, int num_layers);
  // Every component and resolution seen in the tiles still to write has a
  // ready precinct with blocks.
  bool statistics_cover_image() const;
  void trim_blocks();
  // Raises the thresholds of resolutions whose Creslengths limits the
  // global thresholds would exceed.
  void apply_resolution_limits();
  void limit_tile(tile_writer& w);
  // Bytes of the packets of layers 0 to l of component c's resolutions up
  // to upto[c] (-1: none): written, and simulated at the thresholds in
  // force.
  int64_t resolution_bytes(tile_writer& w, const std::vector<int>& upto, int l);
  int threshold_of(const tile_writer& w, int c, int r, int l,
                   const std::vector<uint16_t>& thr) const;
  void write_main_header();
  // Writes what the tile can; true when it made progress.
  bool write_tile(tile_writer& w, int max_layers);
  void emit_part(tile_writer& w, tile_part& tp, int tnsot);
  // Precinct targets: the tile's header once, then every ready precinct not
  // yet written, all its layers together; true when it made progress.
  bool write_precincts(tile_writer& w, int max_layers);
  bool by_precincts() const { return (structure & rvu_core::RVU_TARGET_BY_PRECINCTS) != 0; }
  // Structured targets: a tile-part starts; its header ends.
  void start_part(int tile, int index);
  void end_header(int tile, int64_t bytes);
  // Counts a tile-part about to be written; the profile-0 order warning.
  void note_tile_part(int tile, int index);

  rv_stream_state* cs;
  rvu_core::rvu_compressed_target* target;
  rv_compressed_output out;
  int structure;  // the target's organisation (RVU_TARGET_BY_...)
  rv_tlm_generator tlm;
  int tlm_limit = 0;
  int64_t tlm_start = 0;
  std::vector<uint16_t> thresholds;
  std::vector<int64_t> layer_bytes;
  std::vector<int64_t> written_layer_bytes;  // packets written, per layer
  int layer_info_layers = 0;
  rv_comment* layer_info = nullptr;
  bool header_written = false;
  bool interrupt_warned = false;
  bool limits_warned = false;
  bool finished = false;  // EOC written
  int64_t written_overhead = 0;  // tile-part headers written
  int first_parts_written = 0, later_parts_written = 0;
  int64_t header_length = 0;
  int64_t total_area = 0;  // of every block of the tiles created
  int64_t packed_area = 0;  // samples of the blocks packed
  std::unordered_map<const rv_precinct*, int> open_blocks;  // blocks to pack
  // By component and resolution (c * 33 + r): 1 when it has blocks, 2
  // once one of its precincts is ready.
  std::vector<uint8_t> res_state;
  std::vector<std::unique_ptr<tile_writer>> tiles;         // still to write, in order
};

}  // namespace rv_core_local
