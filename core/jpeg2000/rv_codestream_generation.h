// Code-stream generation: the main header (with the engine's version
// comment, an optional layer-information comment and TLM space), then every
// tile as tile-parts of packets built from packed code-blocks, and EOC.
// Quality layers take the passes whose distortion-length slopes lie above
// the layer's 16-bit threshold; thresholds are given or searched to meet
// cumulative byte targets.
//
// Nothing in the system opens a code-stream for output: an output state is
// built over a code-stream state whose parameters describe the stream to
// write, and its tiles are created and filled by the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpeg2000/rv_block_writer.h"
#include "core/jpeg2000/rv_codestream_output.h"
#include "core/jpeg2000/rv_tiles.h"

namespace rv_core_local {

class rv_output_state {
 public:
  rv_output_state(rv_stream_state* cs, rvu_core::rvu_compressed_target* target);
  ~rv_output_state();
  rv_output_state(const rv_output_state&) = delete;
  rv_output_state& operator=(const rv_output_state&) = delete;

  // A tile of the grid set up for writing; the caller packs its blocks
  // (rv_block_node::pack_from_codeblock through its precincts).  Tiles are
  // written in the order they were created.
  rv_tile* create_tile(int idx);

  // Layer sizing.  With thresholds, layer l takes the passes whose slope
  // is above thresholds[l]; otherwise thresholds are searched so that the
  // code-stream up to the end of layer l holds at most layer_bytes[l]
  // bytes (0: no limit, the layer keeps every pass).  Then generates.
  bool flush(const int64_t* layer_bytes, int num_layers, const uint16_t* thresholds);
  // Writes what can be written of the layers up to `max_layers`; true when
  // everything has been written.
  bool generate_codestream(int max_layers);

  // Asks for the layer-information comment of `layers` layers.
  void request_layer_info(int layers);
  // Bytes of the code-stream up to the end of each layer, as sized.
  const std::vector<int64_t>& get_layer_bytes() const { return layer_bytes; }
  const std::vector<uint16_t>& get_thresholds() const { return thresholds; }
  int64_t get_header_length() const { return header_length; }
  bool write_eoc = true;

 private:
  int64_t main_header_length();
  // Per-layer packet bytes of every tile still to write at `thr`.
  std::vector<int64_t> simulate(const std::vector<uint16_t>& thr);
  void write_main_header();
  void write_tile(rv_tile* tile, int max_layers);

  rv_stream_state* cs;
  rvu_core::rvu_compressed_target* target;
  rv_compressed_output out;
  rv_tlm_generator tlm;
  int tlm_limit = 0;
  int64_t tlm_start = 0;
  std::vector<uint16_t> thresholds;
  std::vector<int64_t> layer_bytes;
  int layer_info_layers = 0;
  rv_comment* layer_info = nullptr;
  bool header_written = false;
  int64_t header_length = 0;
  std::vector<rv_tile*> tiles;  // still to write, in order
};

}  // namespace rv_core_local
