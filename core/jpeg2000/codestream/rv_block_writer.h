// Writing side of the code-block packet headers: the header bit writer,
// the coded-pass record a block is packed from, and the tag-tree state
// kept, reset and rolled back between trial layers.
//
// A block packed for writing keeps in its chain one (slope, length) pair of
// 16-bit values per coding pass, then all its body bytes.  A layer takes,
// from the passes not yet sent, those up to the last pass whose slope is
// non-zero and above the layer's threshold.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/common/rvu_output.h"

namespace rv_core_local {

// Packet-header bit writer with bit stuffing; with no output it only
// counts.
class rv_header_writer {
 public:
  explicit rv_header_writer(rvu_core::rvu_output* out) : out(out) {}
  void write_bit(int bit) {
    if (free_bits == 0) {
      emit(byte);
      free_bits = capacity = (byte == 0xFF) ? 7 : 8;
      byte = 0;
    }
    byte = uint8_t((byte << 1) | (bit & 1));
    free_bits--;
  }
  // Writes the n low bits of value, most significant first.
  void write_bits(int value, int n) {
    while (n-- > 0) write_bit((value >> n) & 1);
  }
  // Emits the last byte (and the stuffed zero after a final 0xFF); returns
  // the header bytes.
  int flush_header() {
    if (free_bits < capacity) {
      byte = uint8_t(byte << free_bits);
      emit(byte);
      if (byte == 0xFF) emit(0);
    }
    byte = 0;
    free_bits = capacity = 8;
    return produced;
  }
  int get_bytes() const { return produced; }

 private:
  void emit(uint8_t b) {
    if (out != nullptr) out->put_byte(b);
    produced++;
  }
  rvu_core::rvu_output* out;
  uint8_t byte = 0;
  int free_bits = 8;
  int capacity = 8;
  int produced = 0;
};

// What the block coder produced for one code-block: missing bit-planes,
// per coding pass a length and a distortion-length slope, and the bytes.
// A codeword segment's length sits on its first pass (0 on the others);
// slope 0 marks a pass that cannot end a layer.
struct rv_coded_block {
  int zero_planes = 0;
  std::vector<int> lengths;
  std::vector<uint16_t> slopes;
  std::vector<uint8_t> bytes;
  int passes() const { return int(lengths.size()); }
};

// The record of a block read from a code-stream, over its first `layers`
// layers: the first pass of every codeword segment carries the segment's
// length, and the last pass of each layer l the slope 0xFFFF - l.  Passes
// whose bytes did not all arrive are left out.
void rv_coded_block_from_node(const rv_block_node& node, int layers, rv_coded_block& out);

// Nodes of a band's array (leaves and tag-tree levels).
size_t rv_block_tree_size(int rows, int cols);
// Starts a band for writing from layer 0: no block included, trees at
// their initial state, the state committed.
void rv_reset_tree_for_layers(rv_block_node* first, int rows, int cols);
// Keeps the trees' coding state (after a packet was really written).
void rv_commit_tree_state(rv_block_node* first, int rows, int cols);
// Rolls the trees back to the last committed state (after a trial).
void rv_restore_tree_state(rv_block_node* first, int rows, int cols);

}  // namespace rv_core_local
