// Code-block bodies kept as addresses into a source read in place, and
// byte-budget windows: with a byte limit on the input, packets outside the
// restrictions can be read without counting against it.  Streams made by
// opj_compress and the conformance streams; the oracle is ordinary reading
// of the same data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "tests/core/jpeg2000/block_records.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/tile_reading.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

// A source over a vector that may offer its memory for reading in place.
class vector_source : public rvu_compressed_source {
 public:
  vector_source(const std::vector<uint8_t>& d, bool in_memory) : data(d), in_memory(in_memory) {}
  int get_capability_flags() override {
    return RVU_SOURCE_CAP_SEQUENTIAL | RVU_SOURCE_CAP_SEEKABLE |
           (in_memory ? RVU_SOURCE_CAP_IN_MEMORY : 0);
  }
  int read(rvu_byte* buf, int n) override {
    const int size = int(data.size());
    if (n > size - pos) n = size - pos;
    if (n < 0) n = 0;
    std::copy(data.begin() + pos, data.begin() + pos + n, buf);
    pos += n;
    return n;
  }
  bool seek(int offset) override {
    pos = std::min(std::max(offset, 0), int(data.size()));
    return true;
  }
  int get_position() override { return pos; }
  rvu_byte* access_memory(int& p, rvu_byte*& lim) override {
    if (!in_memory) return nullptr;
    p = 0;
    lim = const_cast<rvu_byte*>(data.data()) + data.size();
    return const_cast<rvu_byte*>(data.data());
  }

 private:
  const std::vector<uint8_t>& data;
  bool in_memory;
  int pos = 0;
};

std::string describe(const rv_block_node& node, int layers, rv_codeblock_record& rec,
                     const uint8_t* memory) {
  const std::string s = rv_test::block_record(node, layers, rec, memory);
  // Zero bit-planes are known once a later layer includes the block: they
  // matter only with passes.
  return rec.num_passes == 0 ? "-" : s;
}

struct packet_span {
  int c, r, layer;
  int64_t length;
  int sop_bytes, body_bytes;
};

void record_packet(void* ctx, int, const rv_packet_record& rec) {
  static_cast<std::vector<packet_span>*>(ctx)->push_back(
      {rec.component, rec.resolution, rec.layer,
       int64_t(rec.marker_bytes) + rec.header_bytes + rec.body_bytes,
       rec.marker_bytes >= 6 ? 6 : 0, rec.body_bytes});
}

struct settings {
  bool in_memory = false;
  bool address_mode = false;
  bool resilient = false;
  int discard = 0;
  int layers = 0;      // 0: all
  int limit = -1;      // byte limit on the input, -1 none
  bool budget = false;  // byte-limit simulation
};

struct walk_result {
  bool ok = false;
  std::map<std::tuple<int, int, int>, std::string> blocks;  // tile, c, r -> records
  int tiles_in_address_mode = 0;
  int peak_cells = 0;
  std::vector<packet_span> spans;
  std::vector<rv_stream_state::tpart_record> tparts;
};

// Opens every tile and records the code-blocks of the resolutions kept,
// over the layers in force.
walk_result walk(const std::vector<uint8_t>& data, const settings& s) {
  rv_test::scoped_collectors quiet;
  walk_result w;
  vector_source src(data, s.in_memory);
  rvu_codestream cs;
  try {
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    st.address_mode = s.address_mode;
    st.resilient = s.resilient;
    st.byte_limit_sim = s.budget;
    st.packet_hook = record_packet;
    st.packet_hook_ctx = &w.spans;
    if (s.discard > 0 || s.layers > 0)
      cs.apply_input_restrictions(0, 0, s.discard, s.layers, nullptr);
    if (s.limit >= 0) st.in->set_limit(s.limit);
    for (int t = 0; t < st.tile_rows * st.tile_cols; t++) {
      rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
      rv_tile* tl = tile.get_state();
      rv_test::read_whole_tile(tl);
      if (tl != nullptr) {
        if (tl->address_mode) w.tiles_in_address_mode++;
        rv_codeblock_record rec;
        for (rv_tile_component& tc : tl->comps)
          for (rv_resolution& res : tc.res) {
            if (res.r > tc.levels - s.discard) continue;
            std::string& out = w.blocks[std::make_tuple(t, tc.c, res.r)];
            for (int py = 0; py < res.prec_range.size.y; py++)
              for (int px = 0; px < res.prec_range.size.x; px++)
                for (rv_precinct_band& pb : res.precinct(py, px)->bands)
                  for (int i = 0; i < pb.blocks.y * pb.blocks.x; i++) {
                    out += describe(pb.nodes[size_t(i)], tl->layers_in_force(), rec,
                                    tl->body_memory()) +
                           ";";
                  }
          }
      }
      tile.close();
    }
    w.peak_cells = st.pool->get_peak_in_use();
    w.tparts = st.tparts;
    w.ok = true;
  } catch (int) {
  }
  cs.destroy();
  return w;
}

class ByteBudgetTest : public rv_test::OpjPhotoStreams {};

TEST_F(ByteBudgetTest, AddressModeGivesTheSameRecordsWithFewerCells) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
  for (const char* f : {"p0_03.j2k", "p0_06.j2k", "p1_02.j2k", "p1_03.j2k", "a1_mono.j2c", "p0_02.j2k"})
    streams.push_back({f, zr_test::ReadFileBytes(
                              zr_test::DataPath(std::string("jpeg2000/conformance/input/") + f))});
  for (const char* args : {"-r 20,5,1 -n 4 -p RLCP", "-SOP -EPH -t 64,64 -TP L -r 10,2",
                           "-PLT -TLM -p RPCL -c [32,32] -n 4 -r 20,5 -t 100,75",
                           "-M 63 -r 8,2 -n 3"})  // every block coder mode
    streams.push_back({args, make(args)});
  int cells_copied = 0, cells_addressed = 0;  // peaks of the pool, summed
  for (const auto& st : streams) {
    SCOPED_TRACE(st.first);
    const std::vector<uint8_t>& data = st.second;
    settings copy;
    const walk_result want = walk(data, copy);
    ASSERT_TRUE(want.ok);
    settings addr;
    addr.in_memory = addr.address_mode = true;
    const walk_result got = walk(data, addr);
    ASSERT_TRUE(got.ok);
    EXPECT_GT(got.tiles_in_address_mode, 0);
    EXPECT_TRUE(got.blocks == want.blocks);
    EXPECT_LE(got.peak_cells, want.peak_cells);
    cells_copied += want.peak_cells;
    cells_addressed += got.peak_cells;
    // Only a source read in place serves addresses.
    settings no_memory = addr;
    no_memory.in_memory = false;
    const walk_result plain = walk(data, no_memory);
    EXPECT_EQ(plain.tiles_in_address_mode, 0);
    EXPECT_TRUE(plain.blocks == want.blocks);
    // Cut streams: blocks keep the bytes that are there, either way.
    for (int k = 1; k < 8; k++) {
      const std::vector<uint8_t> cut(data.begin(), data.begin() + long(data.size() * k / 8));
      const walk_result a = walk(cut, copy), b = walk(cut, addr);
      EXPECT_EQ(a.ok, b.ok) << k;
      EXPECT_TRUE(a.blocks == b.blocks) << k;
    }
  }
  EXPECT_LT(cells_addressed * 2, cells_copied);
}

TEST_F(ByteBudgetTest, AddressModeUnderResilientReading) {
  // A packet body overwritten with bytes that look like SOP markers:
  // resilient reading passes over it the same way in both modes.
  const std::vector<uint8_t> intact = make("-SOP -r 20,5,1 -n 4 -p LRCP");
  std::vector<uint8_t> data = intact;
  size_t sops = 0, at = 0;
  for (size_t i = 0; i + 6 <= data.size(); i++)
    if (data[i] == 0xFF && data[i + 1] == 0x91 && data[i + 2] == 0 && data[i + 3] == 4 &&
        ++sops == 7)
      at = i;
  ASSERT_GT(at, 0u);
  for (size_t i = at + 8; i < at + 20 && i + 1 < data.size(); i += 2) {
    data[i] = 0xFF;
    data[i + 1] = 0x91;
  }
  settings copy;
  copy.resilient = true;
  settings addr = copy;
  addr.in_memory = addr.address_mode = true;
  const walk_result a = walk(data, copy), b = walk(data, addr);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_TRUE(a.blocks == b.blocks);
  EXPECT_FALSE(a.blocks == walk(intact, copy).blocks);
}

// Bytes up to the end of the last packet wanted when only the packets
// within `discard` and `layers` count: the main header, the tile-part
// headers (one tile-part per tile), the packets wanted and the SOP segments
// of the others before the last one wanted (an SOP comes before the packet
// is known to lie outside).  `last_body` gets the last wanted packet's body.
int wanted_bytes(const walk_result& full, int levels, int discard, int layers, int& last_body) {
  int64_t n = full.tparts.front().pos;
  for (const auto& tp : full.tparts) n += tp.header_bytes;
  size_t last = 0;
  for (size_t i = 0; i < full.spans.size(); i++)
    if (full.spans[i].r <= levels - discard && full.spans[i].layer < layers) last = i;
  for (size_t i = 0; i <= last; i++) {
    const packet_span& p = full.spans[i];
    n += (p.r <= levels - discard && p.layer < layers) ? p.length : p.sop_bytes;
  }
  last_body = full.spans[last].body_bytes;
  return int(n);
}

TEST_F(ByteBudgetTest, PacketsOutsideTheRestrictionsDoNotCountAgainstTheLimit) {
  struct row {
    const char* args;
    int levels, discard, layers;
  };
  // Orders in which wanted and other packets alternate.
  const row rows[] = {
      {"-p LRCP -r 40,10,4 -n 4", 3, 1, 2},
      {"-p CPRL -r 40,10,4 -n 4", 3, 2, 3},
      {"-p RPCL -c [32,32] -r 20,5 -n 4 -t 100,75", 3, 1, 1},
      {"-p RLCP -r 40,10,4 -n 4 -SOP -EPH", 3, 0, 1},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.args);
    const std::vector<uint8_t> data = make(rw.args);
    settings all;
    const walk_result full = walk(data, all);
    ASSERT_TRUE(full.ok);
    settings restricted;
    restricted.discard = rw.discard;
    restricted.layers = rw.layers;
    const walk_result want = walk(data, restricted);
    ASSERT_TRUE(want.ok);
    int last_body = 0;
    const int limit = wanted_bytes(full, rw.levels, rw.discard, rw.layers, last_body);
    ASSERT_LT(limit, int(data.size()) - 2);
    settings budget = restricted;
    budget.budget = true;
    budget.limit = limit;
    const walk_result got = walk(data, budget);
    ASSERT_TRUE(got.ok);
    EXPECT_TRUE(got.blocks == want.blocks);
    // One byte less: the last packet wanted is cut.
    budget.limit = limit - 1;
    const walk_result short_by_one = walk(data, budget);
    ASSERT_TRUE(short_by_one.ok);
    if (last_body > 0) {
      EXPECT_FALSE(short_by_one.blocks == want.blocks);
    }
    // Without the windows every packet counts: the limit is reached early.
    settings counted = restricted;
    counted.limit = limit;
    const walk_result c = walk(data, counted);
    ASSERT_TRUE(c.ok);
    EXPECT_FALSE(c.blocks == want.blocks);
    EXPECT_LT(c.spans.size(), got.spans.size());
  }
}

}  // namespace
