// Reading by seeking: tiles reached through the tile-part starts of TLM
// segments (in any order) and precincts through the lengths of PLT
// segments give the same code-block records as reading a source that
// cannot seek from end to end, while reading fewer bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "tests/core/jpeg2000/block_records.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/plt_edits.h"
#include "tests/core/jpeg2000/tile_reading.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

// A memory source that counts what it delivers and may refuse seeking.
class counting_source : public rvu_compressed_source {
 public:
  counting_source(const std::vector<uint8_t>& d, bool seekable) : data(d), seekable(seekable) {}
  int get_capability_flags() override {
    return RVU_SOURCE_CAP_SEQUENTIAL | (seekable ? RVU_SOURCE_CAP_SEEKABLE : 0);
  }
  int read(rvu_byte* buf, int n) override {
    const int size = int(data.size());
    if (n > size - pos) n = size - pos;
    if (n < 0) n = 0;
    std::copy(data.begin() + pos, data.begin() + pos + n, buf);
    pos += n;
    bytes_read += n;
    return n;
  }
  bool seek(int offset) override {
    if (!seekable) return false;
    pos = std::min(std::max(offset, 0), int(data.size()));
    seeks++;
    return true;
  }
  int get_position() override { return pos; }

  const std::vector<uint8_t>& data;
  bool seekable;
  int pos = 0;
  int64_t bytes_read = 0;
  int seeks = 0;
};

struct walk_result {
  bool ok = false;
  std::map<int, std::vector<std::string>> blocks;  // per tile
  std::map<int, int> packets;                      // per tile
  int addressed = 0;  // precincts read by seeking to PLT addresses
  int64_t bytes_read = 0;
  int seeks = 0;
  int refused = 0;  // after a failure: the length indices refused
};

// Opens the listed tiles (all, in order, when empty) and records every
// code-block of the resolutions kept after discarding `discard` levels.
struct packet_span {
  int tile, c, r, row, col, layer;
  int64_t start, length;
};

void record_packet(void* ctx, int tile, const rv_packet_record& rec) {
  static_cast<std::vector<packet_span>*>(ctx)->push_back(
      {tile, rec.component, rec.resolution, rec.precinct.y, rec.precinct.x, rec.layer,
       rec.start, int64_t(rec.marker_bytes) + rec.header_bytes + rec.body_bytes});
}

walk_result walk_source(rvu_compressed_source& src, std::vector<int> tiles, int discard = 0,
                        std::vector<packet_span>* spans = nullptr,
                        std::vector<rv_stream_state::tpart_record>* tparts = nullptr,
                        std::map<std::tuple<int, int, int>, std::pair<int, int>>* grids = nullptr,
                        int persistent_cache_threshold = -1) {
  walk_result w;
  rvu_codestream cs;
  rv_stream_state* state = nullptr;
  try {
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    state = &st;
    if (persistent_cache_threshold >= 0) {
      st.persistent = true;
      st.pool->cache_threshold = persistent_cache_threshold;
    }
    if (spans != nullptr) {
      st.packet_hook = record_packet;
      st.packet_hook_ctx = spans;
    }
    if (discard > 0) cs.apply_input_restrictions(0, 0, discard, 0, nullptr);
    if (tiles.empty())
      for (int t = 0; t < st.tile_rows * st.tile_cols; t++) tiles.push_back(t);
    for (int t : tiles) {
      rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
      rv_tile* tl = tile.get_state();
      rv_test::read_whole_tile(tl);
      rv_codeblock_record rec;
      std::vector<std::string>& out = w.blocks[t];
      if (tl != nullptr && grids != nullptr)
        for (rv_tile_component& tc : tl->comps)
          for (rv_resolution& res : tc.res)
            (*grids)[std::make_tuple(t, tc.c, res.r)] = {res.prec_range.size.y,
                                                         res.prec_range.size.x};
      if (tl != nullptr) {
        w.packets[t] = int(tl->packets.size());
        for (rv_tile_component& tc : tl->comps)
          for (rv_resolution& res : tc.res) {
            if (res.r > tc.levels - discard) continue;
            for (int py = 0; py < res.prec_range.size.y; py++)
              for (int px = 0; px < res.prec_range.size.x; px++) {
                rv_precinct* pr = res.precinct(py, px);
                if (pr->flags & rv_precinct::ADDRESSABLE) w.addressed++;
                for (rv_precinct_band& pb : pr->bands)
                  for (int i = 0; i < pb.blocks.y * pb.blocks.x; i++) {
                    out.push_back(rv_test::block_record(pb.nodes[size_t(i)], tl->num_layers, rec));
                  }
              }
          }
      }
      tile.close();
    }
    w.ok = true;
  } catch (int) {
    w.refused = cs.refused_length_indices();
  }
  // The tile-parts read, also when an error ended the walk.
  if (tparts != nullptr && state != nullptr) *tparts = state->tparts;
  cs.destroy();
  return w;
}

walk_result walk(const std::vector<uint8_t>& data, bool seekable, std::vector<int> tiles,
                 int discard = 0) {
  counting_source src(data, seekable);
  walk_result w = walk_source(src, tiles, discard);
  w.bytes_read = src.bytes_read;
  w.seeks = src.seeks;
  return w;
}

// A caching source built from a code-stream read in sequence: the main
// header, each tile's header (the marker segments of its tile-part headers
// but PLT) and each precinct (its packets, layer by layer) as data-bins.
class test_cache_source : public rvu_compressed_source {
 public:
  test_cache_source(const std::vector<uint8_t>& d, const std::vector<packet_span>& spans,
                    const std::vector<rv_stream_state::tpart_record>& tparts,
                    const std::map<std::tuple<int, int, int>, std::pair<int, int>>& grids,
                    int num_components, int num_tiles)
      : grids(grids) {
    int64_t first_sot = int64_t(d.size());
    for (const auto& tp : tparts) first_sot = std::min(first_sot, tp.pos);
    main.assign(d.begin(), d.begin() + first_sot);
    for (const auto& tp : tparts) {
      std::vector<uint8_t>& h = headers[tp.tile];
      for (int64_t i = tp.pos + 12; i + 4 <= tp.pos + tp.header_bytes - 2;) {
        const int code = (d[size_t(i)] << 8) | d[size_t(i) + 1];
        const int64_t len = 2 + ((d[size_t(i) + 2] << 8) | d[size_t(i) + 3]);
        if (code != 0xFF58) h.insert(h.end(), d.begin() + i, d.begin() + i + len);
        i += len;
      }
    }
    std::vector<packet_span> sorted = spans;
    std::stable_sort(sorted.begin(), sorted.end(), [](const packet_span& a, const packet_span& b) {
      return a.layer < b.layer;
    });
    for (const packet_span& p : sorted) {
      // Precinct number within the tile-component, lower resolutions first.
      int64_t seq = 0;
      for (int r = 0; r < p.r; r++) seq += level_count(p.tile, p.c, r);
      seq += int64_t(p.row) * level_cols(p.tile, p.c, p.r) + p.col;
      const int64_t id = p.tile + (p.c + int64_t(num_components) * seq) * num_tiles;
      std::vector<uint8_t>& bin = precincts[id];
      bin.insert(bin.end(), d.begin() + p.start, d.begin() + p.start + p.length);
    }
    current = &main;
  }

  int get_capability_flags() override { return RVU_SOURCE_CAP_CACHED; }
  int read(rvu_byte* buf, int n) override {
    const int size = int(current->size());
    if (n > size - pos) n = size - pos;
    if (n < 0) n = 0;
    std::copy(current->begin() + pos, current->begin() + pos + n, buf);
    pos += n;
    return n;
  }
  bool load_cached_tile_header(int t, int) override {
    auto it = headers.find(t);
    if (it == headers.end() || dropped_header == t) return false;
    current = &it->second;
    pos = 0;
    return true;
  }
  bool load_cached_precinct(int64_t id) override {
    auto it = precincts.find(id);
    current = (it == precincts.end()) ? &empty : &it->second;
    pos = 0;
    precincts_loaded++;
    return true;
  }

  int dropped_header = -1;
  int precincts_loaded = 0;

 private:
  int64_t level_count(int t, int c, int r) const {
    const auto& g = grids.at(std::make_tuple(t, c, r));
    return int64_t(g.first) * g.second;
  }
  int level_cols(int t, int c, int r) const { return grids.at(std::make_tuple(t, c, r)).second; }

  // Precinct grids (rows, columns) of every tile, component and resolution.
  const std::map<std::tuple<int, int, int>, std::pair<int, int>>& grids;
  std::vector<uint8_t> main, empty;
  std::map<int, std::vector<uint8_t>> headers;
  std::map<int64_t, std::vector<uint8_t>> precincts;
  const std::vector<uint8_t>* current;
  int pos = 0;
};

class SeekingTest : public rv_test::OpjPhotoStreams {};

// Position of the first TLM segment of the main header, or 0.
size_t find_tlm(const std::vector<uint8_t>& d) {
  size_t i = 2;
  while (i + 4 <= d.size()) {
    const int code = (d[i] << 8) | d[i + 1];
    if (code == 0xFF55) return i;
    if (code == 0xFF90) break;
    i += 2 + size_t((d[i + 2] << 8) | d[i + 3]);
  }
  return 0;
}

TEST_F(SeekingTest, TilesInAnyOrderMatchSequentialReading) {
  const char* matrix[] = {
      "-TLM -t 64,64 -n 3 -r 10,2",
      "-TLM -t 64,64 -TP R -r 10,2 -n 3",
      "-TLM -t 64,64 -TP L -r 10,2,1 -n 2",
      "-TLM -PLT -t 64,64 -p RPCL -c [32,32] -r 10,2 -n 3",
      "-TLM -PLT -SOP -EPH -t 100,75 -p CPRL -c [32,32] -r 10,3 -n 3 -TP C",
  };
  for (const char* args : matrix) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    const walk_result seq = walk(data, false, {});
    ASSERT_TRUE(seq.ok);
    ASSERT_GE(seq.blocks.size(), 4u);
    std::vector<int> reverse;
    for (int t = int(seq.blocks.size()) - 1; t >= 0; t--) reverse.push_back(t);
    const walk_result back = walk(data, true, reverse);
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(back.blocks == seq.blocks);
    EXPECT_TRUE(back.packets == seq.packets);
    // One tile alone: its tile-parts are sought, the others never read.
    const int last = int(seq.blocks.size()) - 1;
    walk_result one = walk(data, true, {last});
    ASSERT_TRUE(one.ok);
    EXPECT_TRUE(one.blocks[last] == seq.blocks.at(last));
    EXPECT_LT(one.bytes_read, int64_t(data.size()) / 2);
  }
}

TEST_F(SeekingTest, PrecinctsAreReadAtTheirPltAddresses) {
  const char* matrix[] = {
      "-PLT -p RPCL -c [32,32] -n 4 -r 20,5,1",
      "-PLT -p PCRL -c [32,32],[16,16] -n 4 -r 20,5",
      "-PLT -p CPRL -c [64,64],[32,32] -n 4 -r 8",
      "-PLT -p LRCP -c [32,32] -n 4",  // one layer: any order keeps precincts whole
      "-PLT -SOP -EPH -p RPCL -c [32,32] -n 3 -r 10,3",
      "-PLT -t 100,100 -TP R -p RPCL -c [32,32] -n 3 -r 10,3",
  };
  for (const char* args : matrix) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    const walk_result seq = walk(data, false, {});
    const walk_result seek = walk(data, true, {});
    ASSERT_TRUE(seq.ok);
    ASSERT_TRUE(seek.ok);
    EXPECT_EQ(seq.addressed, 0);
    EXPECT_GT(seek.addressed, 4);
    EXPECT_TRUE(seek.blocks == seq.blocks);
    EXPECT_TRUE(seek.packets == seq.packets);
    // Precincts of discarded resolutions are never read: only the packets
    // of those kept are.
    walk_result low_seq = walk(data, false, {}, 2);
    walk_result low = walk(data, true, {}, 2);
    ASSERT_TRUE(low.ok);
    ASSERT_TRUE(low_seq.ok);
    EXPECT_TRUE(low.blocks == low_seq.blocks);
    EXPECT_EQ(low_seq.packets, seq.packets);
    for (const auto& tp : low.packets) EXPECT_LT(tp.second, low_seq.packets[tp.first]);
  }
}

TEST_F(SeekingTest, RefusedPltIndexFallsBackToSequentialReading) {
  // Several layers in LRCP: a precinct's packets are spread over the
  // tile-part, so its lengths cannot place it.
  const std::vector<uint8_t> data = make("-PLT -p LRCP -c [32,32] -r 20,5 -n 3");
  const walk_result seq = walk(data, false, {});
  const walk_result seek = walk(data, true, {});
  ASSERT_TRUE(seek.ok);
  EXPECT_EQ(seek.addressed, 0);
  EXPECT_TRUE(seek.blocks == seq.blocks);
}

// PLT segments that the engine refuses to place packets by
// (rv_test::PltRows): reading through a source that seeks fails, the
// refusal marking the code-stream to be read without seeking (its PLT
// segments, and nothing else), and the reading in sequence gives the
// code-block records of the stream with its own segments.
TEST_F(SeekingTest, RefusedPltSegmentsAskForReadingInSequence) {
  for (const rv_test::plt_row& row : rv_test::PltRows()) {
    SCOPED_TRACE(std::string(row.kind) + ": " + row.change.what);
    std::vector<uint8_t> original, edited;
    ASSERT_TRUE(rv_test::PltRowStreams(row, original, edited))
        << "convert (imagemagick) or opj_compress (libopenjp2-tools)";
    const walk_result good = walk(original, false, {});
    ASSERT_TRUE(good.ok);
    const walk_result seek = walk(edited, true, {});
    if (row.change.edit == rv_test::plt_edit::none) {
      EXPECT_TRUE(seek.ok);
      EXPECT_GT(seek.addressed, 0);
      EXPECT_TRUE(seek.blocks == good.blocks);
      continue;
    }
    EXPECT_FALSE(seek.ok);
    EXPECT_EQ(seek.refused, RVU_PLT_INDEX);
    const walk_result seq = walk(edited, false, {});
    ASSERT_TRUE(seq.ok);
    EXPECT_TRUE(seq.blocks == good.blocks);
  }
}

TEST_F(SeekingTest, IncompleteTlmReadsTheRestInSequence) {
  std::vector<uint8_t> data = make("-TLM -t 64,64 -TP R -r 10,2 -n 3");
  const walk_result seq = walk(data, false, {});
  ASSERT_TRUE(seq.ok);
  const size_t tlm = find_tlm(data);
  ASSERT_GT(tlm, 0u);
  const int stlm = data[tlm + 5];
  const size_t entry = size_t(((stlm >> 4) & 3) + ((stlm & 0x40) ? 4 : 2));
  const size_t tsize = size_t((stlm >> 4) & 3);
  const int len_bytes = (stlm & 0x40) ? 4 : 2;
  // The fifth tile-part length becomes 13: the index stops there (with a
  // warning) and later tile-parts are found by reading on.
  uint8_t* len = &data[tlm + 6 + 4 * entry + tsize];
  for (int k = 0; k < len_bytes; k++) len[k] = (k == len_bytes - 1) ? 13 : 0;
  rv_test::scoped_collectors msgs;
  std::vector<int> reverse;
  for (int t = int(seq.blocks.size()) - 1; t >= 0; t--) reverse.push_back(t);
  for (const std::vector<int>& order : {std::vector<int>(), reverse}) {
    const walk_result w = walk(data, true, order);
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(w.blocks == seq.blocks);
  }
  EXPECT_NE(msgs.warnings().text.find("illegal lengths (< 14"), std::string::npos);
}

TEST_F(SeekingTest, IncompleteTlmAndWrongTilePartLengthsNeverReadATilePartTwice) {
  // TLM segments that stop part-way (a length of 13) leave the reader to
  // find later tile-parts itself; a tile-part length that then points
  // beside the next SOT makes it scan again from the start of the last
  // tile-part it read.  Whatever it meets, no tile-part is read twice.
  const std::vector<uint8_t> good = make("-TLM -t 64,64 -TP R -r 10,2 -n 3");
  std::vector<rv_stream_state::tpart_record> order;
  {
    counting_source seq(good, false);
    ASSERT_TRUE(walk_source(seq, {}, 0, nullptr, &order).ok);
  }
  std::sort(order.begin(), order.end(),
            [](const rv_stream_state::tpart_record& a, const rv_stream_state::tpart_record& b) {
              return a.pos < b.pos;
            });
  const size_t tlm = find_tlm(good);
  ASSERT_GT(tlm, 0u);
  const int stlm = good[tlm + 5];
  const size_t entry = size_t(((stlm >> 4) & 3) + ((stlm & 0x40) ? 4 : 2));
  const size_t tsize = size_t((stlm >> 4) & 3);
  const int len_bytes = (stlm & 0x40) ? 4 : 2;
  ASSERT_GT(order.size(), 30u);
  rv_test::scoped_collectors quiet;
  int reads = 0;
  for (const size_t stop : {size_t(4), size_t(13), size_t(26)})
    for (const size_t changed : {stop - 1, stop, stop + 2})
      for (const int delta : {-1, 1, 9}) {
        SCOPED_TRACE(std::to_string(stop) + " " + std::to_string(changed) + " " +
                     std::to_string(delta));
        std::vector<uint8_t> data = good;
        uint8_t* len = &data[tlm + 6 + stop * entry + tsize];
        for (int k = 0; k < len_bytes; k++) len[k] = (k == len_bytes - 1) ? 13 : 0;
        const size_t at = size_t(order[changed].pos) + 6;
        const uint32_t psot = uint32_t(order[changed].psot + delta);
        for (int k = 0; k < 4; k++) data[at + size_t(k)] = uint8_t(psot >> (24 - 8 * k));
        std::vector<int> reverse;
        for (int t = 11; t >= 0; t--) reverse.push_back(t);
        for (const std::vector<int>& tiles : {std::vector<int>(), reverse}) {
          std::vector<rv_stream_state::tpart_record> tparts;
          counting_source src(data, true);
          walk_source(src, tiles, 0, nullptr, &tparts);
          std::set<int64_t> starts;
          for (const auto& tp : tparts) EXPECT_TRUE(starts.insert(tp.pos).second) << tp.pos;
          reads += int(tparts.size());
        }
      }
  EXPECT_GT(reads, 100);
}

TEST_F(SeekingTest, WrongTlmLengthsEndCleanly) {
  const std::vector<uint8_t> good = make("-TLM -PLT -t 64,64 -TP R -p RPCL -r 10,2 -n 3");
  const size_t tlm = find_tlm(good);
  ASSERT_GT(tlm, 0u);
  const int stlm = good[tlm + 5];
  const size_t entry = size_t(((stlm >> 4) & 3) + ((stlm & 0x40) ? 4 : 2));
  const size_t seg_len = size_t((good[tlm + 2] << 8) | good[tlm + 3]);
  const size_t entries = (seg_len - 4) / entry;
  rv_test::scoped_collectors msgs;
  // Every entry's last length byte changed: tile-parts sought at wrong
  // places are refused or read as whatever tile-part lies there.
  for (size_t e = 0; e < entries; e += 3)
    for (int delta : {1, -1, 40}) {
      std::vector<uint8_t> data = good;
      data[tlm + 6 + (e + 1) * entry - 1] = uint8_t(data[tlm + 6 + (e + 1) * entry - 1] + delta);
      std::vector<int> reverse;
      for (int t = 11; t >= 0; t--) reverse.push_back(t);
      for (const std::vector<int>& order : {std::vector<int>(), reverse}) {
        // No tile-part is read twice, wherever the index sends the reader.
        std::vector<rv_stream_state::tpart_record> tparts;
        counting_source src(data, true);
        walk_source(src, order, 0, nullptr, &tparts);
        std::set<int64_t> starts;
        for (const auto& tp : tparts) EXPECT_TRUE(starts.insert(tp.pos).second) << tp.pos;
      }
    }
}

}  // namespace

namespace {

TEST_F(SeekingTest, CachingSourceServesTheSameRecords) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
  for (const char* f : {"a1_mono.j2c", "a2_colr.j2c", "b1_mono.j2c", "c1_mono.j2c", "p0_01.j2k",
                        "p0_03.j2k", "p0_04.j2k", "p0_05.j2k", "p0_06.j2k", "p0_08.j2k",
                        "p1_01.j2k"})
    streams.push_back({f, zr_test::ReadFileBytes(
                              zr_test::DataPath(std::string("jpeg2000/conformance/input/") + f))});
  for (const char* args : {"-SOP -EPH -p RLCP -r 20,10,5 -n 3 -t 64,64 -TP L",
                           "-p LRCP -c [32,32] -r 20,5 -n 4",
                           "-r 10,2,1 -n 3 -t 100,100 -POC T1=0,0,3,2,3,RLCP/T1=2,0,3,3,3,LRCP"})
    streams.push_back({args, make(args)});
  for (const auto& st : streams) {
    SCOPED_TRACE(st.first);
    const std::vector<uint8_t>& data = st.second;
    counting_source seq_src(data, false);
    std::vector<packet_span> spans;
    std::vector<rv_stream_state::tpart_record> tparts;
    std::map<std::tuple<int, int, int>, std::pair<int, int>> grids;
    const walk_result seq = walk_source(seq_src, {}, 0, &spans, &tparts, &grids);
    ASSERT_TRUE(seq.ok);
    int components = 0;
    for (const auto& g : grids) components = std::max(components, std::get<1>(g.first) + 1);
    const int tiles = int(seq.blocks.size());
    test_cache_source cache(data, spans, tparts, grids, components, tiles);
    std::vector<int> reverse;
    for (int t = tiles - 1; t >= 0; t--) reverse.push_back(t);
    walk_result got = walk_source(cache, reverse);
    ASSERT_TRUE(got.ok);
    EXPECT_TRUE(got.blocks == seq.blocks);
    EXPECT_TRUE(got.packets == seq.packets);
    EXPECT_GT(cache.precincts_loaded, 0);
    // Persistent, every tile opened twice: without room in the cache the
    // closed tiles are released and their precincts loaded again (all but
    // those of the tile opened twice in a row).
    for (const int threshold : {0, INT_MAX}) {
      SCOPED_TRACE(threshold);
      std::vector<int> twice = reverse;
      for (int t = 0; t < tiles; t++) twice.push_back(t);
      test_cache_source again(data, spans, tparts, grids, components, tiles);
      const walk_result both = walk_source(again, twice, 0, nullptr, nullptr, nullptr, threshold);
      ASSERT_TRUE(both.ok);
      for (int t = 0; t < tiles; t++) {
        const std::vector<std::string>& once = seq.blocks.at(t);
        std::vector<std::string> expected = once;
        expected.insert(expected.end(), once.begin(), once.end());
        EXPECT_TRUE(both.blocks.at(t) == expected) << t;
      }
      if (threshold == 0 && tiles > 1)
        EXPECT_GT(again.precincts_loaded, cache.precincts_loaded);
      else
        EXPECT_EQ(again.precincts_loaded, cache.precincts_loaded);
    }
    // A tile whose header the cache lacks opens without data.
    test_cache_source partial(data, spans, tparts, grids, components, tiles);
    partial.dropped_header = tiles - 1;
    got = walk_source(partial, {});
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.packets[tiles - 1], 0);
    for (const std::string& b : got.blocks[tiles - 1]) {
      EXPECT_EQ(b.substr(0, 4), "0/0:") << b;
    }
    if (tiles > 1) {
      EXPECT_TRUE(got.blocks[0] == seq.blocks.at(0));
    }
  }
}

}  // namespace
