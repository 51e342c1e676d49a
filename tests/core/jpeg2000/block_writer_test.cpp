// Code-block packet headers written layer by layer and read back by the
// packet-header reader: random blocks (passes, lengths, zero bit-planes,
// layers of first inclusion, every combination of the segment modes), with
// trial layers rolled back between the real ones.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/jpeg2000/codestream/rv_block_writer.h"
#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rv_core_local;

namespace {

// The passes of a codeword segment that starts at pass p: with RESTART
// one; with BYPASS 10 (7 with E1, 4 with E2, 1 with both) before the raw
// passes start, then 2 raw and 1 cleanup alternately (T.800 D.6).
int seg_passes(int modes, int p) {
  if (modes & 4) return 1;
  if (!(modes & 1)) return 1000;
  const int d = ((modes & 64) && (modes & 128)) ? 1 : (modes & 64) ? 7 : (modes & 128) ? 4 : 10;
  if (p < d) return d - p;
  return ((p - d) % 3 == 0) ? 2 : 1;
}

// A block's record as the reader gives it back: per layer, new passes cut
// into codeword segments, the segment's length on its first pass and the
// slope 0xFFFF - layer on the layer's last pass.
rv_coded_block random_block(std::mt19937& rng, int modes, int layers) {
  rv_coded_block b;
  b.zero_planes = int(rng() % 20);
  int first = int(rng() % (layers + 1));  // == layers: never included
  int p = 0;
  for (int l = first; l < layers; l++) {
    int n = int(rng() % 9);
    if (rng() % 11 == 0) n = 30 + int(rng() % 10);  // long pass-count codewords
    if (l == first && n == 0) n = 1;
    int done = 0, total = 0;  // a packet carries under 64 KB a block
    while (done < n) {
      int k = seg_passes(modes, p);
      if (k > n - done) k = n - done;
      int length = (rng() % 7 == 0) ? 0 : int(rng() % ((rng() % 5 == 0) ? 3000 : 200));
      if (total + length > 60000) length = 0;
      total += length;
      for (int i = 0; i < k; i++) {
        b.lengths.push_back(i == 0 ? length : 0);
        b.slopes.push_back(0);
      }
      for (int i = 0; i < length; i++) b.bytes.push_back(uint8_t(rng()));
      done += k;
      p += k;
    }
    if (n > 0) b.slopes.back() = uint16_t(0xFFFF - l);
  }
  return b;
}

struct band_fixture {
  rv_cell_pool* pool = new rv_cell_pool;
  rv_cell_user user;
  std::vector<rv_block_node> nodes;
  int rows, cols;
  band_fixture(int rows, int cols, int modes) : rows(rows), cols(cols) {
    user.attach(pool);
    rv_build_block_tree(nodes, rows, cols);
    for (int i = 0; i < rows * cols; i++) nodes[size_t(i)].modes = uint8_t(modes);
  }
  ~band_fixture() {
    for (rv_block_node& n : nodes) user.give_back_chain(n.first);
    user.detach();
    pool->release();
  }
  int leaves() const { return rows * cols; }
};

// Writes one packet of the band (header then bodies) at `threshold`.
std::vector<uint8_t> write_packet(band_fixture& w, int layer, int threshold, bool trial_before) {
  rv_block_node* first = w.nodes.data();
  if (trial_before) {
    // Trials at other thresholds, then at the real one: measured, rolled back.
    for (int t : {threshold - 3, threshold + 1, 0, threshold}) {
      int bytes = 0;
      for (int i = 0; i < w.leaves(); i++) bytes += w.nodes[size_t(i)].prepare_layer(layer, t);
      rv_header_writer hw(nullptr);
      hw.write_bit(1);
      for (int i = 0; i < w.leaves(); i++) w.nodes[size_t(i)].write_header(hw, layer);
      EXPECT_GT(hw.flush_header() + bytes, 0);
      rv_restore_tree_state(first, w.rows, w.cols);
    }
  }
  int bytes = 0;
  bool any = false;
  for (int i = 0; i < w.leaves(); i++) {
    bytes += w.nodes[size_t(i)].prepare_layer(layer, threshold);
    any = any || w.nodes[size_t(i)].layer_passes > 0;
  }
  rv_test::vector_output out;
  rv_header_writer hw(&out);
  hw.write_bit(any ? 1 : 0);
  if (any)
    for (int i = 0; i < w.leaves(); i++) w.nodes[size_t(i)].write_header(hw, layer);
  const int header = hw.flush_header();
  for (int i = 0; i < w.leaves(); i++) w.nodes[size_t(i)].write_body(&out);
  rv_commit_tree_state(first, w.rows, w.cols);
  std::vector<uint8_t> packet = out.take();
  EXPECT_EQ(int(packet.size()), header + bytes);
  return packet;
}

TEST(BlockWriterTest, RandomBlocksRoundTrip) {
  std::mt19937 rng(24);
  const int mode_sets[] = {0, 1, 4, 1 | 64, 1 | 128, 1 | 64 | 128, 4 | 1, 2 | 8 | 16 | 32,
                           1 | 2 | 4 | 8 | 16 | 32 | 64 | 128};
  int packets = 0;
  for (int modes : mode_sets)
    for (int trial = 0; trial < 12; trial++) {
      SCOPED_TRACE(modes);
      SCOPED_TRACE(trial);
      const int rows = 1 + int(rng() % 5), cols = 1 + int(rng() % 6);
      const int layers = 1 + int(rng() % 5);
      band_fixture w(rows, cols, modes), r(rows, cols, modes);
      std::vector<rv_coded_block> blocks;
      for (int i = 0; i < rows * cols; i++) {
        blocks.push_back(random_block(rng, modes, layers));
        w.nodes[size_t(i)].pack_from_codeblock(blocks.back(), &w.user);
      }
      rv_reset_tree_for_layers(w.nodes.data(), rows, cols);
      for (int l = 0; l < layers; l++) {
        const std::vector<uint8_t> packet = write_packet(w, l, 0xFFFE - l, trial % 2 == 0);
        packets++;
        // Read the packet back.
        rv_pph_input in(&r.user);
        in.append_bytes(packet.data(), int(packet.size()));
        rv_header_in h(&in);
        try {
          if (h.read_bit() != 0)
            for (int i = 0; i < rows * cols; i++) r.nodes[size_t(i)].parse_header(h, &r.user, l);
          const int header = h.finish_header();
          (void)header;
        } catch (...) {
          ADD_FAILURE() << "header of layer " << l << " not read";
          return;
        }
        for (int i = 0; i < rows * cols; i++) r.nodes[size_t(i)].read_body(&in, &r.user);
        uint8_t extra;
        EXPECT_FALSE(in.get_byte(extra)) << "layer " << l;
      }
      for (int i = 0; i < rows * cols; i++) {
        rv_coded_block got;
        rv_coded_block_from_node(r.nodes[size_t(i)], layers, got);
        const rv_coded_block& want = blocks[size_t(i)];
        if (want.passes() > 0) {
          EXPECT_EQ(got.zero_planes, want.zero_planes) << i;
        }
        EXPECT_EQ(got.lengths, want.lengths) << i;
        EXPECT_EQ(got.slopes, want.slopes) << i;
        EXPECT_EQ(got.bytes, want.bytes) << i;
      }
    }
  EXPECT_GT(packets, 100);
}

TEST(BlockWriterTest, HeaderBitsAndStuffing) {
  // A final 0xFF byte is followed by a stuffed zero; after 0xFF a byte
  // holds 7 bits.
  rv_test::vector_output out;
  rv_header_writer w(&out);
  w.write_bits(0xFF, 8);
  EXPECT_EQ(w.flush_header(), 2);
  rv_header_writer w2(&out);
  w2.write_bits(0xFF, 8);
  w2.write_bits(0x7F, 7);
  w2.write_bit(1);
  EXPECT_EQ(w2.flush_header(), 3);
  const std::vector<uint8_t> want = {0xFF, 0x00, 0xFF, 0x7F, 0x80};
  EXPECT_EQ(out.take(), want);
}

TEST(BlockWriterTest, DroppedPassesAreNotSent) {
  band_fixture w(1, 1, 0);
  rv_coded_block b;
  b.zero_planes = 3;
  b.lengths = {100, 50, 60, 70};
  b.slopes = {0, 0xF000, 0, 0xE000};
  b.bytes.assign(280, 7);
  rv_block_node& n = w.nodes[0];
  n.pack_from_codeblock(b, &w.user);
  EXPECT_FALSE(n.drop_passes_below(0xD000, &w.user));
  EXPECT_TRUE(n.drop_passes_below(0xE000, &w.user));
  EXPECT_EQ(n.stored_bytes, 150u);
  rv_reset_tree_for_layers(w.nodes.data(), 1, 1);
  EXPECT_EQ(n.prepare_layer(0, 0), 150);
  EXPECT_EQ(n.layer_passes, 2);
  // A non-zero slope at or below the threshold ends the contribution.
  EXPECT_EQ(n.prepare_layer(0, 0xF000), 0);
  EXPECT_EQ(n.layer_passes, 0);
}

TEST(BlockWriterTest, ContributionsStayWithinOnePacketsLimits) {
  // Under 64 KB of a block per packet: the layer ends at the last pass that
  // fits, the rest goes into the next layer.
  band_fixture w(1, 1, 4);
  rv_coded_block b;
  b.lengths = {30000, 30000, 30000};
  b.slopes = {0xF000, 0xF000, 0xF000};
  b.bytes.assign(90000, 1);
  rv_block_node& n = w.nodes[0];
  n.pack_from_codeblock(b, &w.user);
  rv_reset_tree_for_layers(w.nodes.data(), 1, 1);
  EXPECT_EQ(n.prepare_layer(0, 0), 60000);
  EXPECT_EQ(n.layer_passes, 2);
  n.write_body(nullptr);
  EXPECT_EQ(n.prepare_layer(1, 0), 30000);
  // At most 164 passes in one packet.
  band_fixture w2(1, 1, 0);
  rv_coded_block many;
  many.lengths.assign(200, 1);
  many.slopes.assign(200, 0xF000);
  many.bytes.assign(200, 2);
  w2.nodes[0].pack_from_codeblock(many, &w2.user);
  rv_reset_tree_for_layers(w2.nodes.data(), 1, 1);
  EXPECT_EQ(w2.nodes[0].prepare_layer(0, 0), 164);
  EXPECT_EQ(w2.nodes[0].layer_passes, 164);
}

}  // namespace
