// Code-block packet headers and tag trees on hand-made header bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rv_core_local;

namespace {

// Header bits with T.800 bit stuffing (7 bits after a 0xFF byte).
class bit_writer {
 public:
  bit_writer& bits(int v, int n) {
    while (n-- > 0) bit((v >> n) & 1);
    return *this;
  }
  bit_writer& bit(int b) {
    cur = uint8_t((cur << 1) | b);
    if (++used == room) flush();
    return *this;
  }
  std::vector<uint8_t> take() {
    if (used > 0) {
      cur = uint8_t(cur << (room - used));
      flush();
    }
    return out;
  }

 private:
  void flush() {
    out.push_back(cur);
    room = (cur == 0xFF) ? 7 : 8;
    cur = 0;
    used = 0;
  }
  std::vector<uint8_t> out;
  uint8_t cur = 0;
  int used = 0, room = 8;
};

struct header_fixture {
  rv_cell_pool* pool = new rv_cell_pool;
  rv_cell_user user;
  std::vector<rv_block_node> nodes;
  header_fixture(int rows = 1, int cols = 1) {
    user.attach(pool);
    rv_build_block_tree(nodes, rows, cols);
  }
  ~header_fixture() {
    for (rv_block_node& n : nodes) user.give_back_chain(n.first);
    user.detach();
    pool->release();
  }
  // Parses one header for leaf `leaf` at `layer`; returns the body bytes,
  // or -code for an int thrown, or -1000 when the bits ran out.
  int parse(const std::vector<uint8_t>& bytes, int layer, size_t leaf = 0) {
    rv_pph_input in(&user);
    in.append_bytes(bytes.data(), int(bytes.size()));
    rv_header_in h(&in);
    try {
      return nodes[leaf].parse_header(h, &user, layer);
    } catch (int code) {
      return -code;
    } catch (rv_header_in*) {
      return -1000;
    }
  }
};

TEST(BlockHeaderTest, TreeShape) {
  std::vector<rv_block_node> nodes;
  rv_build_block_tree(nodes, 3, 5);
  ASSERT_EQ(nodes.size(), 15u + 6u + 2u + 1u);
  EXPECT_EQ(nodes[0].parent, &nodes[15]);
  EXPECT_EQ(nodes[14].parent, &nodes[15 + 5]);  // (2,4) -> (1,2)
  EXPECT_EQ(nodes[15].parent, &nodes[21]);
  EXPECT_EQ(nodes[23].parent, nullptr);
  rv_build_block_tree(nodes, 0, 4);
  EXPECT_TRUE(nodes.empty());
}

TEST(BlockHeaderTest, Cases) {
  struct header_case {
    const char* name;
    std::vector<uint8_t> first;  // header of layer 0 (empty: none)
    std::vector<uint8_t> bytes;  // header of `layer`
    int layer;
    int result;
    int zero_planes, passes;
  };
  const header_case cases[] = {
      // Inclusion 1, zero bit-planes 3 (0001), one pass (0), no Lblock
      // increment (0), a 3-bit length of 5.
      {"first inclusion", {}, bit_writer().bits(0b1, 1).bits(0b0001, 4).bits(0, 1).bits(0, 1).bits(5, 3).take(), 0, 5, 3, 1},
      {"not yet included", {}, bit_writer().bits(0, 1).take(), 0, 0, 0, 0},
      {"included late", bit_writer().bits(0, 1).take(),
       bit_writer().bits(1, 1).take(), 2, -21, 0, 0},
      // Inclusion, zero bit-planes 0, passes 1 1 11 11111 0000000, Lblock
      // 3 + 5 bits of length.
      {"37 passes", {}, bit_writer().bits(1, 1).bits(1, 1).bits(0xF, 4).bits(0x1F, 5).bits(0, 7).bits(0, 1).bits(7, 8).take(), 0, 7, 0, 37},
      {"zero bit-planes above 74", {}, bit_writer().bits(1, 1).bits(0, 32).bits(0, 32).bits(0, 16).take(), 0, -74, 0, 0},
      {"length of 0x7FFF", {}, bit_writer().bits(1, 1).bits(1, 1).bits(0, 1).bits(0xFFF, 12).bits(0, 1).bits(0x7FFF, 15).take(), 0, 0x7FFF, 0, 1},
      {"length of 0x8000", {}, bit_writer().bits(1, 1).bits(1, 1).bits(0, 1).bits(0x1FFF, 13).bits(0, 1).bits(0x8000, 16).take(), 0, -13, 0, 0},
      // Lblock 3 + 37 = 40: a 40-bit length field of ones.
      {"40-bit length", {}, bit_writer().bits(1, 1).bits(1, 1).bits(0, 1).bits(0xFFFFF, 20).bits(0x1FFFF, 17).bits(0, 1).bits(0xFFFFF, 20).bits(0xFFFFF, 20).take(), 0, -13, 0, 0},
      {"cut header", {}, {0x80}, 0, -1000, 0, 0},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.name);
    header_fixture f;
    if (!c.first.empty()) {
      EXPECT_EQ(f.parse(c.first, 0), 0);
    }
    EXPECT_EQ(f.parse(c.bytes, c.layer), c.result);
    if (c.result >= 0) {
      EXPECT_EQ(f.nodes[0].zero_planes, c.zero_planes);
      EXPECT_EQ(f.nodes[0].parsed_passes, c.passes);
    }
  }
}

TEST(BlockHeaderTest, PassesNeverWrapAndRecordsReadBack) {
  header_fixture f;
  // 164 passes in the first packet (1 1 11 11111 1111111), 10 length bits.
  std::vector<uint8_t> h = bit_writer().bits(1, 1).bits(1, 1).bits(0xF, 4)
                               .bits(0x1F, 5).bits(127, 7).bits(0, 1).bits(9, 10).take();
  EXPECT_EQ(f.parse(h, 0), 9);
  EXPECT_EQ(f.nodes[0].parsed_passes, 164);
  // 91 more would pass 254: refused, the count stays.
  std::vector<uint8_t> more = bit_writer().bits(1, 1).bits(1, 1).bits(1, 1).bits(0x3, 2)
                                  .bits(0x1F, 5).bits(54, 7).bits(0, 1).bits(1, 10).take();
  EXPECT_EQ(f.parse(more, 1), -13);
  EXPECT_EQ(f.nodes[0].parsed_passes, 164);

  // Two layers of a fresh block read back through the chain.
  header_fixture g;
  EXPECT_EQ(g.parse(bit_writer().bits(1, 1).bits(1, 1).bits(0, 1).bits(0, 1).bits(2, 3).take(), 0), 2);
  const uint8_t body0[2] = {0xAA, 0xBB};
  {
    rv_pph_input in(&g.user);
    in.append_bytes(body0, 2);
    g.nodes[0].read_body(&in, &g.user);
  }
  EXPECT_EQ(g.parse(bit_writer().bits(1, 1).bits(0, 1).bits(0, 1).bits(3, 3).take(), 1), 3);
  const uint8_t body1[2] = {0xCC, 0xDD};  // one byte short
  {
    rv_pph_input in(&g.user);
    in.append_bytes(body1, 2);
    g.nodes[0].read_body(&in, &g.user);
  }
  rv_block_contents c;
  rv_read_block(g.nodes[0], 2, c);
  EXPECT_EQ(c.passes, 1);  // the second pass's bytes are not all there
  EXPECT_EQ(c.segment_lengths, std::vector<int>{2});
  EXPECT_EQ(c.bytes, (std::vector<uint8_t>{0xAA, 0xBB}));
  rv_read_block(g.nodes[0], 1, c);
  EXPECT_EQ(c.passes, 1);
}

TEST(BlockHeaderTest, ParentLinksStayWhenAHeaderFails) {
  // Header walks of a 5 x 7 tree (4 levels) that end in an exception, one
  // after the other on the same tree: bits that run out inside the
  // inclusion tree or the zero bit-plane tree, a block whose first
  // inclusion is an earlier layer than the packet's, zero bit-planes above
  // 74.  Every node keeps its parent.
  header_fixture f(5, 7);
  std::vector<rv_block_node*> parents;
  for (const rv_block_node& n : f.nodes) parents.push_back(n.parent);
  bit_writer zeros;
  zeros.bits(0b11, 2);
  for (int i = 0; i < 10; i++) zeros.bits(0, 30);
  struct failure {
    size_t leaf;
    std::vector<uint8_t> bytes;
    int layer, result;
  };
  const failure failures[] = {
      // The root's inclusion bit is missing.
      {34, {}, 0, -1000},
      // Included (its other three nodes), then the zero bit-plane walk
      // reads the byte's padding until the bits run out.
      {17, bit_writer().bits(0b11111, 5).take(), 0, -1000},
      // Two undecided nodes left on its path, both included in layer 0:
      // too late for a packet of layer 1.
      {8, bit_writer().bits(0b11, 2).take(), 1, -21},
      // Included in layer 0, then zero bits until a bound passes 74.
      {3, zeros.take(), 0, -74},
  };
  for (const failure& c : failures) {
    SCOPED_TRACE(c.leaf);
    EXPECT_EQ(f.parse(c.bytes, c.layer, c.leaf), c.result);
    for (size_t i = 0; i < f.nodes.size(); i++) EXPECT_EQ(f.nodes[i].parent, parents[i]) << i;
  }
}

TEST(BlockHeaderTest, BypassSegments) {
  // BYPASS: 10 passes in the first segment, then 2 (raw) and 1 (cleanup).
  header_fixture f;
  f.nodes[0].modes = 1;
  // 13 passes: 1111 + 5 bits (13 - 6 = 7), three segments of 10, 2, 1 passes
  // with Lblock + floor(log2 n) bits: 3 + 3, 3 + 1, 3 + 0.
  std::vector<uint8_t> h = bit_writer().bits(1, 1).bits(1, 1).bits(0xF, 4)
                               .bits(7, 5).bits(0, 1).bits(20, 6).bits(4, 4).bits(1, 3).take();
  EXPECT_EQ(f.parse(h, 0), 25);
  std::vector<uint8_t> body(25, 1);
  rv_pph_input in(&f.user);
  in.append_bytes(body.data(), 25);
  f.nodes[0].read_body(&in, &f.user);
  rv_block_contents c;
  rv_read_block(f.nodes[0], 1, c);
  EXPECT_EQ(c.segment_lengths, (std::vector<int>{20, 4, 1}));
  EXPECT_EQ(c.segment_passes, (std::vector<int>{10, 2, 1}));
  EXPECT_EQ(c.passes, 13);
}

// The block decoder's record filled from a BYPASS block of two layers:
// 13 passes in segments of 10, 2 and 1 (20, 4 and 1 bytes), then 2 passes
// in one raw segment of 5 bytes.
TEST(BlockHeaderTest, FillCodeblockDeliversTheKeptPasses) {
  struct fill_case {
    const char* what;
    int layers, drop, limit, second_body;  // bytes of the second body there
    int passes, bytes;
    std::vector<int> lengths;  // of the passes from 9 on
  };
  const fill_case cases[] = {
      {"both layers", 2, 0, 255, 5, 15, 30, {0, 4, 0, 1, 5, 0}},
      {"first layer", 1, 0, 255, 5, 13, 25, {0, 4, 0, 1}},
      {"two passes dropped", 2, 2, 255, 5, 13, 25, {0, 4, 0, 1}},
      {"three dropped: the raw pair is the last", 2, 3, 255, 5, 12, 24, {0, 4, 0}},
      {"a segment cut by the count keeps its bytes", 2, 4, 255, 5, 11, 24, {0, 4}},
      {"pass limit", 2, 0, 12, 5, 12, 24, {0, 4, 0}},
      {"second body one byte short", 2, 0, 255, 4, 13, 25, {0, 4, 0, 1}},
      {"everything dropped", 2, 15, 255, 5, 0, 0, {}},
  };
  for (const fill_case& c : cases) {
    SCOPED_TRACE(c.what);
    header_fixture f;
    f.nodes[0].modes = 1;
    std::vector<uint8_t> h = bit_writer().bits(1, 1).bits(1, 1).bits(0xF, 4)
                                 .bits(7, 5).bits(0, 1).bits(20, 6).bits(4, 4).bits(1, 3).take();
    ASSERT_EQ(f.parse(h, 0), 25);
    std::vector<uint8_t> body;
    for (int i = 0; i < 30; i++) body.push_back(uint8_t(0x40 + i));
    {
      rv_pph_input in(&f.user);
      in.append_bytes(body.data(), 25);
      f.nodes[0].read_body(&in, &f.user);
    }
    // Included again (1), two passes (10), no Lblock increment (0), 4 bits of length.
    ASSERT_EQ(f.parse(bit_writer().bits(1, 1).bits(2, 2).bits(0, 1).bits(5, 4).take(), 1), 5);
    {
      rv_pph_input in(&f.user);
      in.append_bytes(body.data() + 25, c.second_body);
      f.nodes[0].read_body(&in, &f.user);
    }
    rv_codeblock_record rec;
    rec.pass_lengths.assign(40, -1);
    f.nodes[0].fill_codeblock(rec, c.layers, c.drop, c.limit, nullptr);
    EXPECT_EQ(rec.zero_bitplanes, 0);
    ASSERT_EQ(rec.num_passes, c.passes);
    EXPECT_EQ(rec.num_bytes, c.bytes);
    if (c.passes == 0) continue;
    // The first pass of each segment carries its length.
    EXPECT_EQ(rec.pass_lengths[0], 20);
    for (int i = 1; i < 9; i++) EXPECT_EQ(rec.pass_lengths[size_t(i)], 0) << i;
    EXPECT_EQ(std::vector<int>(rec.pass_lengths.begin() + 9, rec.pass_lengths.begin() + c.passes),
              c.lengths);
    ASSERT_GE(rec.bytes.size(), size_t(c.bytes) + 2);
    EXPECT_TRUE(std::equal(body.begin(), body.begin() + c.bytes, rec.bytes.begin()));
    EXPECT_EQ(rec.bytes[size_t(c.bytes)], 0);
    EXPECT_EQ(rec.bytes[size_t(c.bytes) + 1], 0);
  }
  // Missing most significant bit-planes take three passes each off the
  // limit: 5 of them leave 255 - 15.
  header_fixture z;
  // Inclusion 1, zero planes 0000 01 (5), one pass (0), no increment, 3 bits.
  ASSERT_EQ(z.parse(bit_writer().bits(1, 1).bits(1, 6).bits(0, 1).bits(0, 1).bits(3, 3).take(), 0), 3);
  const uint8_t three[3] = {1, 2, 3};
  rv_pph_input in(&z.user);
  in.append_bytes(three, 3);
  z.nodes[0].read_body(&in, &z.user);
  rv_codeblock_record rec;
  z.nodes[0].fill_codeblock(rec, 1, 0, 16, nullptr);
  EXPECT_EQ(rec.zero_bitplanes, 5);
  EXPECT_EQ(rec.num_passes, 1);
  z.nodes[0].fill_codeblock(rec, 1, 0, 15, nullptr);
  EXPECT_EQ(rec.num_passes, 0);
}

}  // namespace
