// Resilient and fussy packet reading over SOP-numbered code-streams made by
// opj_compress and then damaged: a lost packet, an out-of-sequence SOP, a
// packet overwritten with marker-like bytes, a marker code inside a packet
// body and a body ending on 0xFF.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "tests/core/jpeg2000/block_records.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/tile_reading.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

typedef std::tuple<int, int, int, int> precinct_id;  // c, r, row, col

enum mode { NORMAL, RESILIENT, RESILIENT_EXPECT_SOP, FUSSY };

struct walk_result {
  bool ok = false;
  std::string errors;
  int packets_read = 0;
  int total_packets = 0;
  std::map<precinct_id, std::string> blocks;  // every block's records
  std::set<precinct_id> corrupt;
};

walk_result walk(const std::vector<uint8_t>& data, mode m) {
  rv_test::scoped_collectors quiet;
  walk_result w;
  rvu_simple_mem_source mem(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&mem);
    rv_stream_state& st = *cs.get_state();
    st.resilient = (m == RESILIENT || m == RESILIENT_EXPECT_SOP);
    st.expect_sop = (m == RESILIENT_EXPECT_SOP);
    st.fussy = (m == FUSSY);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    rv_tile* t = tile.get_state();
    rv_test::read_whole_tile(t);
    w.packets_read = t->packets_read;
    w.total_packets = t->total_packets();
    rv_codeblock_record rec;
    for (rv_tile_component& tc : t->comps)
      for (rv_resolution& res : tc.res)
        for (int py = 0; py < res.prec_range.size.y; py++)
          for (int px = 0; px < res.prec_range.size.x; px++) {
            rv_precinct* p = res.precinct(py, px);
            const precinct_id id(tc.c, res.r, py, px);
            if (p->flags & rv_precinct::CORRUPT) w.corrupt.insert(id);
            std::string& text = w.blocks[id];
            for (rv_precinct_band& pb : p->bands)
              for (int i = 0; i < pb.blocks.y * pb.blocks.x; i++) {
                text += rv_test::block_record(pb.nodes[size_t(i)], t->num_layers, rec) + ";";
              }
          }
    tile.close();
    w.ok = true;
  } catch (int) {
  } catch (const std::bad_alloc&) {
  }
  cs.destroy();
  w.errors = rv_test::scoped_collectors::errors().text;
  return w;
}

// Offsets of the SOP segments, by sequence number (one tile, fewer than
// 65536 packets).
std::vector<size_t> sop_offsets(const std::vector<uint8_t>& d) {
  std::vector<size_t> out;
  for (size_t i = 0; i + 6 <= d.size(); i++)
    if (d[i] == 0xFF && d[i + 1] == 0x91 && d[i + 2] == 0 && d[i + 3] == 4 &&
        size_t((d[i + 4] << 8) | d[i + 5]) == out.size())
      out.push_back(i);
  return out;
}

class ResilientReadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/j2k_resilientXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const std::string photo = zr_test::DataPath("photos/chelsea.png");
    ASSERT_EQ(std::system(("convert '" + photo + "' -resize 160x120 " + d + "/in.ppm").c_str()),
              0);
    const char* args[2] = {"-SOP -r 20,10,5 -n 3", "-SOP -EPH -r 20,10,5 -n 3 -c [32,32]"};
    for (int i = 0; i < 2; i++) {
      const std::string out = d + "/s" + std::to_string(i) + ".j2k";
      ASSERT_EQ(std::system(("opj_compress -i " + d + "/in.ppm -o " + out + " " + args[i] +
                             " >/dev/null 2>&1").c_str()),
                0);
      std::ifstream f(out, std::ios::binary);
      streams[i].assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    (void)std::system(("rm -rf '" + d + "'").c_str());
  }
  static std::vector<uint8_t> streams[2];
};
std::vector<uint8_t> ResilientReadingTest::streams[2];

// Every mode reads an intact stream the same way.
TEST_F(ResilientReadingTest, IntactStreamsReadAlikeInEveryMode) {
  for (const auto& s : streams) {
    ASSERT_GT(s.size(), 100u);
    const walk_result normal = walk(s, NORMAL);
    ASSERT_TRUE(normal.ok) << normal.errors;
    EXPECT_EQ(normal.packets_read, normal.total_packets);
    EXPECT_EQ(sop_offsets(s).size(), size_t(normal.total_packets));
    for (mode m : {RESILIENT, RESILIENT_EXPECT_SOP, FUSSY}) {
      const walk_result w = walk(s, m);
      ASSERT_TRUE(w.ok) << m << ": " << w.errors;
      EXPECT_EQ(w.packets_read, w.total_packets) << m;
      EXPECT_TRUE(w.blocks == normal.blocks) << m;
      EXPECT_TRUE(w.corrupt.empty()) << m;
    }
  }
}

// A damaged packet: normal reading stops with an engine error (the text
// given); resilient reading counts every packet, marks the damaged
// packet's precinct corrupt (it keeps only its earlier layers) and reads
// every other precinct exactly as from the intact stream.
TEST_F(ResilientReadingTest, ResilientReadingPassesOverDamagedPackets) {
  struct damage_case {
    const char* name;
    int stream;
    int packet;  // SOP number of the damaged packet
    int kind;    // 0 lost, 1 wrong SOP number, 2 overwritten with 0xFF bytes
    const char* normal_error;  // empty: normal reading may go either way
  };
  const damage_case cases[] = {
      {"lost packet", 0, 2, 0, "Out-of-sequence SOP marker"},
      {"lost packet (EPH)", 1, 7, 0, "Out-of-sequence SOP marker"},
      {"wrong SOP number", 0, 5, 1, "Found sequence number 60000, but expected 5"},
      {"wrong SOP number (EPH)", 1, 11, 1, "Out-of-sequence SOP marker"},
      {"overwritten packet", 0, 4, 2, ""},
      {"overwritten packet (EPH)", 1, 9, 2, ""},
  };
  for (const damage_case& dc : cases) {
    SCOPED_TRACE(dc.name);
    const std::vector<uint8_t>& intact = streams[dc.stream];
    const std::vector<size_t> sops = sop_offsets(intact);
    ASSERT_GT(sops.size(), size_t(dc.packet + 1));
    const size_t at = sops[size_t(dc.packet)], next = sops[size_t(dc.packet) + 1];
    std::vector<uint8_t> d = intact;
    if (dc.kind == 0) {
      d.erase(d.begin() + long(at), d.begin() + long(next));
    } else if (dc.kind == 1) {
      d[at + 4] = 60000 >> 8;
      d[at + 5] = 60000 & 0xFF;
    } else {
      for (size_t i = at + 6; i < next; i++) d[i] = 0xFF;
    }
    const walk_result normal = walk(d, NORMAL);
    if (dc.normal_error[0] != 0) {
      EXPECT_FALSE(normal.ok);
      EXPECT_NE(normal.errors.find(dc.normal_error), std::string::npos) << normal.errors;
    }
    const walk_result base = walk(intact, NORMAL);
    for (mode m : {RESILIENT, RESILIENT_EXPECT_SOP}) {
      const walk_result w = walk(d, m);
      ASSERT_TRUE(w.ok) << m << ": " << w.errors;
      EXPECT_EQ(w.packets_read, w.total_packets) << m;
      ASSERT_EQ(w.corrupt.size(), 1u) << m;
      EXPECT_NE(w.blocks.at(*w.corrupt.begin()), base.blocks.at(*w.corrupt.begin())) << m;
      ASSERT_EQ(w.blocks.size(), base.blocks.size());
      for (const auto& e : w.blocks) {
        if (w.corrupt.count(e.first) == 0) {
          EXPECT_EQ(e.second, base.blocks.at(e.first)) << m;
        }
      }
    }
  }
}

// Fussy reading stops at a marker code inside a packet body and at a body
// ending on 0xFF, which normal reading takes as body bytes.
TEST_F(ResilientReadingTest, FussyReadingStopsAtMarkerCodesInBodies) {
  const std::vector<uint8_t>& intact = streams[1];  // with EPH: bodies are found
  const std::vector<size_t> sops = sop_offsets(intact);
  ASSERT_GT(sops.size(), 2u);
  size_t body = 0, end = 0;
  for (size_t k = 0; k + 1 < sops.size() && body == 0; k++)
    for (size_t i = sops[k] + 6; i + 1 < sops[k + 1]; i++)
      if (intact[i] == 0xFF && intact[i + 1] == 0x92) {
        if (sops[k + 1] - (i + 2) >= 8) body = i + 2, end = sops[k + 1];
        break;
      }
  ASSERT_NE(body, 0u);
  struct fussy_case {
    size_t offset;
    uint8_t b0, b1;
    const char* error;
  } cases[] = {
      {body + 2, 0xFF, 0x95, "Illegal marker code, 0xff95, found while reading packet body."},
      {end - 2, 0x00, 0xFF, "Packet body terminated with an FF!"},
  };
  for (const fussy_case& fc : cases) {
    std::vector<uint8_t> d = intact;
    d[fc.offset] = fc.b0;
    d[fc.offset + 1] = fc.b1;
    EXPECT_TRUE(walk(d, NORMAL).ok);
    const walk_result f = walk(d, FUSSY);
    EXPECT_FALSE(f.ok);
    EXPECT_NE(f.errors.find(fc.error), std::string::npos) << f.errors;
    // Resilient reading passes over the packet (the SOP after an 0xFF 0x95
    // pair is found again) and keeps every packet count.
    const walk_result r = walk(d, RESILIENT);
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(r.packets_read, r.total_packets);
  }
}

TEST(SopDistanceTest, SignedModularDistance) {
  const struct {
    int found, expected, d;
  } cases[] = {{5, 5, 0},          {7, 5, 2},           {3, 5, -2},
               {0, 65536, 0},      {1, 65535, 2},       {65535, 1, -2},
               {5, 65536 + 3, 2},  {32768, 0, 32768},   {32769, 0, -32767}};
  for (const auto& c : cases) EXPECT_EQ(rv_sop_distance(c.found, c.expected), c.d);
}

}  // namespace
