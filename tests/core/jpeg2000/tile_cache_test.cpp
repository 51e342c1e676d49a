// Tiles once closed: a typical tile's structures serve the next tile made
// (recycling), other tiles are destroyed, and a persistent code-stream keeps
// closed tiles with their data so they can be opened again under other
// restrictions.  Streams made by opj_compress; the oracle is reading with
// every tile kept to the end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/core/jpeg2000/block_records.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/rows_in_turn.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/tile_reading.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

// Every code-block of the resolutions kept after discarding `discard`
// levels, with passes.
std::string tile_records(rv_tile* tl, int discard) {
  std::string out;
  rv_codeblock_record rec;
  for (rv_tile_component& tc : tl->comps)
    for (rv_resolution& res : tc.res) {
      if (res.r > tc.levels - discard) continue;
      for (int py = 0; py < res.prec_range.size.y; py++)
        for (int px = 0; px < res.prec_range.size.x; px++)
          for (rv_precinct_band& pb : res.precinct(py, px)->bands)
            for (int i = 0; i < pb.blocks.y * pb.blocks.x; i++) {
              const std::string s = rv_test::block_record(pb.nodes[size_t(i)],
                                                          tl->layers_in_force(), rec,
                                                          tl->body_memory());
              out += (rec.num_passes == 0 ? std::string("-") : s) + ";";
            }
    }
  return out;
}

struct tile_visit {
  rv_tile* tile;        // the tile object while open
  const void* slots;    // storage of its first precinct table
  bool typical;
  rv_tile* recycled_after_close;
  std::string records;
  std::set<const void*> precincts;  // the storage of its precincts
};

// Opens the tiles in `order` (all, in order, when empty) one at a time.
std::vector<tile_visit> visit(const std::vector<uint8_t>& data, bool keep_tiles,
                              std::vector<int> order = {}) {
  rv_test::scoped_collectors quiet;
  std::vector<tile_visit> out;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    st.keep_tiles = keep_tiles;
    if (order.empty())
      for (int t = 0; t < st.tile_rows * st.tile_cols; t++) order.push_back(t);
    for (int t : order) {
      rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
      rv_tile* tl = tile.get_state();
      rv_test::read_whole_tile(tl);
      EXPECT_NE(tl, nullptr);
      if (tl == nullptr) break;
      tile_visit v{tl, tl->comps[0].res[0].slots.data(), tl->typical, nullptr,
                   tile_records(tl, 0), {}};
      for (const rv_tile_component& tc : tl->comps)
        for (const rv_resolution& res : tc.res)
          for (const rv_precinct* p : res.slots) v.precincts.insert(p);
      tile.close();
      v.recycled_after_close = st.recycled;
      out.push_back(v);
    }
  } catch (int) {
    ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
  }
  cs.destroy();
  return out;
}

class TileCacheTest : public rv_test::OpjPhotoStreams {};

TEST_F(TileCacheTest, TypicalTilesAreRecycledForTheNextTile) {
  for (const char* args : {"-t 64,64 -r 10,2 -n 3", "-t 64,64 -TP R -SOP -EPH -r 10,2,1 -n 3",
                           "-t 64,64 -TLM -PLT -p RPCL -c [32,32] -r 10,2 -n 3"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    std::vector<int> reverse;
    for (int t = 11; t >= 0; t--) reverse.push_back(t);
    for (const std::vector<int>& order : {std::vector<int>(), reverse}) {
      const std::vector<tile_visit> kept = visit(data, true, order);
      const std::vector<tile_visit> got = visit(data, false, order);
      ASSERT_EQ(got.size(), 12u);
      ASSERT_EQ(kept.size(), 12u);
      for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].typical);
        EXPECT_EQ(got[i].records, kept[i].records);
        // Closed, the tile waits to serve the next one, which takes it.
        EXPECT_EQ(got[i].recycled_after_close, got[i].tile);
        EXPECT_EQ(kept[i].recycled_after_close, nullptr);
        // In order, each tile is made after the one before was closed (in
        // reverse, reading in sequence makes every tile before the last
        // is reached).
        if (i > 0 && order.empty()) {
          EXPECT_EQ(got[i].tile, got[i - 1].tile);
          // Its precincts are made in the storage of the last tile's (all
          // of it, or as much as it needs).
          size_t kept_storage = 0;
          for (const void* p : got[i].precincts) kept_storage += got[i - 1].precincts.count(p);
          EXPECT_EQ(kept_storage, std::min(got[i].precincts.size(), got[i - 1].precincts.size()));
        }
      }
      // Tiles of the same size keep even their precinct tables.
      if (order.empty()) {
        EXPECT_EQ(got[1].slots, got[0].slots);
      }
    }
  }
}

TEST_F(TileCacheTest, TilesWithTheirOwnParametersAreDestroyed) {
  const std::vector<uint8_t> data =
      make("-r 10,2,1 -n 3 -t 100,100 -POC T1=0,0,3,2,3,RLCP/T1=2,0,3,3,3,LRCP");
  const std::vector<tile_visit> kept = visit(data, true);
  const std::vector<tile_visit> got = visit(data, false);
  ASSERT_EQ(got.size(), 4u);
  int typical = 0;
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].records, kept[i].records);
    if (got[i].typical) {
      typical++;
      EXPECT_EQ(got[i].recycled_after_close, got[i].tile);
    } else {
      EXPECT_NE(got[i].recycled_after_close, got[i].tile);
    }
  }
  EXPECT_GT(typical, 0);
  EXPECT_LT(typical, 4);
}

TEST_F(TileCacheTest, PersistentTilesReopenUnderOtherRestrictions) {
  for (const char* args : {"-p RPCL -c [32,32] -r 20,5 -n 4 -PLT",
                           "-t 64,64 -TLM -r 10,2 -n 3", "-p LRCP -r 20,5,1 -n 4"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    const std::vector<tile_visit> full = visit(data, false);
    ASSERT_FALSE(full.empty());
    rv_test::scoped_collectors quiet;
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    st.persistent = true;
    const int tiles = st.tile_rows * st.tile_cols;
    for (int discard : {2, 0, 1, 0}) {
      SCOPED_TRACE(discard);
      cs.apply_input_restrictions(0, 0, discard, 0, nullptr);
      for (int t = tiles - 1; t >= 0; t--) {
        rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
        rv_tile* tl = tile.get_state();
        rv_test::read_whole_tile(tl);
        ASSERT_NE(tl, nullptr);
        // Every precinct is read and kept, also those of levels discarded
        // now: opened again without discarding, the tile holds them all.
        EXPECT_EQ(tile_records(tl, 0), full[size_t(t)].records);
        tile.close();
        EXPECT_EQ(st.recycled, nullptr);
      }
    }
    cs.destroy();
    // Without persistence a closed tile is closed for good.
    rvu_simple_mem_source src2(data.data(), int(data.size()));
    rvu_codestream once;
    once.create(&src2);
    once.open_tile(rvu_coords(0, 0)).close();
    EXPECT_NE(rv_test::engine_error_of([&] { once.open_tile(rvu_coords(0, 0)); })
                  .find("already been discarded or permanently closed"),
              std::string::npos);
    once.destroy();
  }
}

// Tile-parts read and memory held while every tile of a persistent TLM
// stream is opened twice (in order, then in reverse) with the pool's cache
// threshold at `threshold`.
struct cache_run {
  int tparts_read_first = 0;  // in the first round
  int tparts_read = 0;        // in both
  int most_held = 0;          // pool units plus groups in use after an open
  int kept = 0;               // tiles opened in the second round without reading
  int released_when_next_opened = 0;  // closed tiles gone when the next was open
};

int held(const rv_stream_state& st) { return st.pool->get_units() + st.pool->get_in_use(); }

cache_run run_cached(const std::vector<uint8_t>& data, int threshold,
                     const std::vector<tile_visit>& full) {
  rv_test::scoped_collectors quiet;
  cache_run out;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    st.persistent = true;
    st.pool->cache_threshold = threshold;
    const int tiles = st.tile_rows * st.tile_cols;
    std::vector<int> order;
    for (int t = 0; t < tiles; t++) order.push_back(t);
    for (int t = tiles - 1; t >= 0; t--) order.push_back(t);
    int previous = -1;
    for (size_t i = 0; i < order.size(); i++) {
      const int t = order[i];
      const size_t tparts = st.tparts.size();
      rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
      rv_tile* tl = tile.get_state();
      rv_test::read_whole_tile(tl);
      EXPECT_NE(tl, nullptr);
      if (tl == nullptr) break;
      out.most_held = std::max(out.most_held, held(st));
      if (previous >= 0 && previous != t && st.slots[previous].tile == nullptr)
        out.released_when_next_opened++;
      if (i >= size_t(tiles) && st.tparts.size() == tparts) out.kept++;
      EXPECT_EQ(tile_records(tl, 0), full[size_t(t)].records) << "tile " << t << " visit " << i;
      EXPECT_FALSE(tl->inactive);
      tile.close();
      // Closed, the tile waits in the cache (the newest last).
      EXPECT_EQ(st.inactive_tail, tl);
      if (i + 1 == size_t(tiles)) out.tparts_read_first = int(st.tparts.size());
      previous = t;
    }
    out.tparts_read = int(st.tparts.size());
  } catch (int) {
    ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
  }
  cs.destroy();
  return out;
}

TEST_F(TileCacheTest, InactiveTilesAreReleasedAboveTheCacheThresholdAndReadAgain) {
  for (const char* args : {"-t 64,64 -TLM -r 10,2 -n 3",
                           "-t 64,64 -TLM -PLT -TP R -SOP -p RPCL -c [32,32] -r 10,2,1 -n 3"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    const std::vector<tile_visit> full = visit(data, true);
    ASSERT_EQ(full.size(), 12u);
    // Unlimited: every tile is read once and kept.
    const cache_run all = run_cached(data, INT_MAX, full);
    EXPECT_GE(all.tparts_read_first, 12);
    EXPECT_EQ(all.tparts_read, all.tparts_read_first);
    EXPECT_EQ(all.kept, 12);
    EXPECT_EQ(all.released_when_next_opened, 0);
    // Threshold 0 (the engine's own): a closed tile goes at the next
    // tile-part read, and every tile is read again in the second round but
    // the last one of the first (opened twice in a row; all tiles have the
    // same number of tile-parts).
    const cache_run none = run_cached(data, 0, full);
    EXPECT_EQ(none.tparts_read_first, all.tparts_read_first);
    EXPECT_EQ(none.tparts_read, 2 * all.tparts_read_first - all.tparts_read_first / 12);
    EXPECT_EQ(none.kept, 1);
    EXPECT_EQ(none.released_when_next_opened, 22);
    EXPECT_LT(none.most_held, all.most_held);
    // In between: some tiles are read again, the oldest first, and less is
    // held than without a limit.
    const cache_run some = run_cached(data, all.most_held / 3, full);
    EXPECT_GT(some.tparts_read, all.tparts_read_first);
    EXPECT_LT(some.tparts_read, 2 * all.tparts_read_first);
    EXPECT_GT(some.kept, 0);
    EXPECT_LT(some.most_held, all.most_held);
  }
}

TEST_F(TileCacheTest, InactiveTilesOutsideTheRegionGoFirst) {
  const std::vector<uint8_t> data = make("-t 64,64 -TLM -r 10,2 -n 3");
  rv_test::scoped_collectors quiet;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  cs.create(&src);
  rv_stream_state& st = *cs.get_state();
  st.persistent = true;
  st.pool->cache_threshold = INT_MAX;
  const rvu_dims first_tile(rvu_coords(0, 0), rvu_coords(64, 64));
  cs.apply_input_restrictions(0, 0, 0, 0, &first_tile);
  // Tile 1 (outside the region) closed after tile 0 (inside), both holding
  // their data.
  for (int t : {0, 1}) {
    rvu_tile tile = cs.open_tile(rvu_coords(0, t));
    rv_test::read_whole_tile(tile.get_state());
    tile.close();
  }
  ASSERT_EQ(st.inactive_head, st.slots[0].tile);
  ASSERT_EQ(st.inactive_tail, st.slots[1].tile);
  // Room for all but a little: one tile goes, the one outside the region.
  st.pool->cache_threshold = held(st) - st.users[0].get_batch_count() - 1;
  rvu_tile two = cs.open_tile(rvu_coords(0, 2));
  EXPECT_NE(st.slots[0].tile, nullptr);
  EXPECT_EQ(st.slots[1].tile, nullptr);
  two.close();
  // Opened again, the released tile is read again.
  const size_t tparts = st.tparts.size();
  rvu_tile one = cs.open_tile(rvu_coords(0, 1));
  EXPECT_NE(one.get_state(), nullptr);
  EXPECT_GT(st.tparts.size(), tparts);
  one.close();
  cs.destroy();
}

}  // namespace

namespace {

using rv_test::held_by;

// Precincts and their code-block data are given back as the rows that need
// them are decoded: none when the synthesis is made, some by the time half
// the rows have been read, all once every row has (the pool's units fall back to
// what they were before the tile was opened), not when the tile is closed;
// a persistent code-stream keeps them for the tile's next opening.  The
// samples are the same either way.
TEST_F(TileCacheTest, PrecinctsAreReleasedOnceTheirBlocksAreDecoded) {
  for (const char* args : {"-t 64,64 -r 10,2 -n 3", "-n 4 -c [32,32] -b 16,16 -p RPCL -PLT",
                           "-I -t 100,80 -n 3 -b 16,16"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    std::vector<std::vector<uint8_t>> rows[2];
    for (int persistent = 0; persistent < 2; persistent++) {
      SCOPED_TRACE(persistent);
      rv_test::scoped_collectors quiet;
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      try {
        cs.create(&src);
        rv_stream_state& st = *cs.get_state();
        st.persistent = persistent != 0;
        for (int t = 0; t < st.tile_rows * st.tile_cols; t++) {
          const int units_before = st.pool->get_units();
          rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
          rv_tile* tl = tile.get_state();
          rv_test::read_whole_tile(tl);
          ASSERT_NE(tl, nullptr);
          int64_t cells_open = 0, cells_after = 0;
          int precincts_open = 0, precincts_after = 0;
          held_by(tl, cells_open, precincts_open);
          const int units_open = st.pool->get_units();
          EXPECT_GT(cells_open, 0);
          EXPECT_GT(units_open, units_before);
          rvu_multi_synthesis ms;
          ms.create(cs, tile, nullptr, nullptr, 0, 1);
          held_by(tl, cells_after, precincts_after);
          EXPECT_EQ(cells_after, cells_open);
          EXPECT_EQ(precincts_after, precincts_open);
          const int half = ms.line_size(0).y / 2;
          int64_t cells_half = -1;
          int precincts_half = -1;
          EXPECT_TRUE(rv_test::for_each_row_in_turn(ms, [&](int c, int row, rvu_sample_line* l) {
            const int bytes = ms.line_is_32bit(c) ? 4 : 2;
            rows[persistent].emplace_back(l->buf, l->buf + size_t(l->width) * size_t(bytes));
            if (c == 0 && row == half) held_by(tl, cells_half, precincts_half);
          }));
          held_by(tl, cells_after, precincts_after);
          if (persistent) {
            EXPECT_EQ(cells_half, cells_open);
            EXPECT_EQ(cells_after, cells_open);
            EXPECT_EQ(precincts_after, precincts_open);
            EXPECT_EQ(st.pool->get_units(), units_open);
          } else {
            EXPECT_LT(cells_half, cells_open);
            EXPECT_EQ(cells_after, 0);
            EXPECT_EQ(precincts_after, 0);
            EXPECT_LE(st.pool->get_units(), units_before + 1);
          }
          ms.destroy();
          tile.close();
        }
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      }
      cs.destroy();
    }
    EXPECT_FALSE(rows[0].empty());
    EXPECT_TRUE(rows[0] == rows[1]);
  }
}

// Opening a tile reads no packets: each precinct reads the tile's packets
// in progression order when a block of it is first decoded, and goes once
// its blocks are.  Where the progression puts positions before layers the
// code-block data held at any time stays well below the tile's whole: in
// PCRL a few precinct rows (and so few precincts live), in RPCL the lower
// resolutions whole (read before any precinct of the top one) and a row of
// the top one; with packet lengths each precinct is read by seeking just
// before its blocks are decoded.  In LRCP with one precinct a resolution
// the first precinct needs nearly every packet.  The samples equal those
// decoded after reading the whole tile first.  One component is decoded:
// the others' packets are parsed and kept by no block.
TEST_F(TileCacheTest, PrecinctsReadTheirPacketsWhenTheirBlocksAreDecoded) {
  struct stream_case {
    const char* args;
    int bound;  // the most data held, times this, stays below the whole (0: most is held)
    bool few_precincts;  // and the precincts live at once too
  };
  for (const stream_case& k :
       {stream_case{"-n 4 -b 16,16 -c [16,16] -p PCRL -r 40,10,2", 4, true},
        stream_case{"-n 3 -b 32,32 -c [32,32] -p RPCL -r 40,10,2", 2, false},
        stream_case{"-n 4 -b 16,16 -c [16,16] -p RPCL -r 40,10,2 -PLT -SOP -EPH", 4, false},
        stream_case{"-n 4 -r 40,10,2", 0, false}}) {
    SCOPED_TRACE(k.args);
    const std::vector<uint8_t> data = make(k.args);
    std::vector<std::vector<uint8_t>> rows[2];
    int64_t whole_cells = 0, most_cells = 0;
    int whole_precincts = 0, most_precincts = 0;
    for (int pulled = 0; pulled < 2; pulled++) {
      rv_test::scoped_collectors quiet;
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      try {
        cs.create(&src);
        cs.apply_input_restrictions(0, 1, 0, 0, nullptr, 1);
        rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
        rv_tile* tl = tile.get_state();
        ASSERT_NE(tl, nullptr);
        int64_t cells = 0;
        int precincts = 0;
        held_by(tl, cells, precincts);
        EXPECT_EQ(cells, 0);
        EXPECT_EQ(tl->packets_read, 0);
        if (!pulled) {
          rv_test::read_whole_tile(tl);
          held_by(tl, whole_cells, whole_precincts);
        }
        // What the tile holds after each packet read and each row.
        struct holdings {
          rv_tile* tl;
          int64_t& most_cells;
          int& most_precincts;
          void note() {
            int64_t cells = 0;
            int precincts = 0;
            held_by(tl, cells, precincts);
            most_cells = std::max(most_cells, cells);
            most_precincts = std::max(most_precincts, precincts);
          }
        } watch{tl, most_cells, most_precincts};
        if (pulled) {
          rv_stream_state& st = *cs.get_state();
          st.packet_hook_ctx = &watch;
          st.packet_hook = [](void* ctx, int, const rv_packet_record&) {
            static_cast<holdings*>(ctx)->note();
          };
        }
        rvu_multi_synthesis ms;
        ms.create(cs, tile, nullptr, nullptr, 0, 1);
        EXPECT_TRUE(rv_test::for_each_row_in_turn(ms, [&](int c, int, rvu_sample_line* l) {
          const int bytes = ms.line_is_32bit(c) ? 4 : 2;
          rows[pulled].emplace_back(l->buf, l->buf + size_t(l->width) * size_t(bytes));
          if (!pulled) return;
          watch.note();
        }));
        ms.destroy();
        tile.close();
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      }
      cs.destroy();
    }
    ASSERT_FALSE(rows[0].empty());
    EXPECT_TRUE(rows[0] == rows[1]);
    EXPECT_GT(whole_cells, 0);
    if (k.bound > 0) {
      EXPECT_LT(most_cells * k.bound, whole_cells);
      if (k.few_precincts) {
        EXPECT_LT(most_precincts * k.bound, whole_precincts);
      }
    } else {
      EXPECT_GT(most_cells * 2, whole_cells);
    }
  }
}


// Planes of whole-image decoding: large blocks freed are kept for the next
// blocks of their size (at most four, 256 MiB in all, the oldest giving
// way), so that the pages of a document are not mapped and cleared afresh.
inline constexpr char kPlaneGeometry[] = "900x700!";  // 2.4 MiB a plane
class PlaneBlocksTest : public rv_test::OpjPhotoStreamsOf<kPlaneGeometry> {};

TEST_F(PlaneBlocksTest, FreedBlocksAreTakenAgainByTheirSizeOnly) {
  // Sizes no other test here asks for, each rounded up to 2 MiB.
  const size_t a_size = (size_t(37) << 20) + 5, b_size = size_t(41) << 20;
  void* a = rv_sample_alloc(a_size);
  rv_sample_free(a, a_size);
  void* b = rv_sample_alloc(b_size);
  EXPECT_NE(b, a) << "a block of another size";
  void* again = rv_sample_alloc(a_size - 7);
  EXPECT_EQ(again, a) << "the kept block of the same rounded size";
  rv_sample_free(again, a_size - 7);
  rv_sample_free(b, b_size);

  // Five freed: the last four are kept, the newest taken first.
  const size_t c_size = size_t(9) << 20;
  std::vector<void*> c;
  for (int i = 0; i < 5; i++) c.push_back(rv_sample_alloc(c_size));
  for (void* p : c) rv_sample_free(p, c_size);
  for (int i = 4; i >= 1; i--) EXPECT_EQ(rv_sample_alloc(c_size), c[size_t(i)]) << i;
  for (int i = 1; i <= 4; i++) rv_sample_free(c[size_t(i)], c_size);

  // Three of 100 MiB pass the bound: the oldest goes.
  const size_t d_size = size_t(100) << 20;
  std::vector<void*> d;
  for (int i = 0; i < 3; i++) d.push_back(rv_sample_alloc(d_size));
  for (void* p : d) rv_sample_free(p, d_size);
  EXPECT_EQ(rv_sample_alloc(d_size), d[2]);
  EXPECT_EQ(rv_sample_alloc(d_size), d[1]);
  rv_sample_free(d[1], d_size);
  rv_sample_free(d[2], d_size);
}

// A plane made in a kept block holding another image's samples is the
// plane made in fresh memory.
TEST_F(PlaneBlocksTest, PlanesInKeptBlocksEqualPlanesInFreshMemory) {
  for (const char* args : {"-t 64,64", "-I -r 20 -t 64,64", "-n 3"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    ASSERT_FALSE(data.empty());
    auto decode = [&](std::vector<rv_decoded_component>& out) {
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rv_decode_options opt;
      return rv_decode_all(&src, opt, out, nullptr);
    };
    std::vector<rv_decoded_component> fresh, again;
    ASSERT_EQ(decode(fresh), 0);
    ASSERT_EQ(fresh.size(), 3u);
    const size_t bytes = fresh[0].samples.size() * sizeof(int32_t);
    ASSERT_GE(bytes, size_t(2) << 20);
    // Blocks of the planes' size, scribbled on and freed: the next decode
    // takes them.
    std::vector<void*> scribbled;
    for (int i = 0; i < 3; i++) {
      scribbled.push_back(rv_sample_alloc(bytes));
      std::memset(scribbled.back(), 0x5A, bytes);
    }
    for (void* p : scribbled) rv_sample_free(p, bytes);
    ASSERT_EQ(decode(again), 0);
    ASSERT_EQ(again.size(), fresh.size());
    for (size_t c = 0; c < fresh.size(); c++) {
      EXPECT_NE(std::find(scribbled.begin(), scribbled.end(),
                          static_cast<void*>(again[c].samples.data())),
                scribbled.end())
          << "component " << c << " in a kept block";
      EXPECT_TRUE(again[c].samples == fresh[c].samples) << "component " << c;
    }
  }
}


// Resident kilobytes of the calling process now.
long resident_kb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The resident sizes a measurement reports (to the standard error, the
// test's process reads them there) in a process of its own, started afresh:
// the test's program run again for the test alone (a death test run the
// thread-safe way), so that no other test's memory is in its heap.  The
// process ends with 0 when `f` finds what it measured good.
#if defined(__SANITIZE_ADDRESS__)
#define RV_ADDRESS_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RV_ADDRESS_CHECKER 1
#endif
#endif

void expect_in_own_process(const std::function<bool()>& f) {
#ifdef RV_ADDRESS_CHECKER
  // The address checker holds freed memory back from the system (and
  // keeps shadow memory of its own): resident sizes say nothing here.
  (void)f;
  GTEST_SKIP() << "resident sizes are measured without the address checker";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(f() ? 0 : 1), testing::ExitedWithCode(0), "resident KiB");
#endif
}

// Blocks given back leave the process at once: large blocks of four sizes
// written in full, each followed by a small allocation that stays (what
// the rest of a program allocates meanwhile), then freed and the kept ones
// released.  A heap could give back none of them: each would lie below
// memory still in use.  A first block is taken, freed and released
// beforehand (after which a heap serves blocks of that size from itself).
TEST_F(PlaneBlocksTest, ReleasedBlocksLeaveTheResidentSize) {
  expect_in_own_process([] {
    const size_t first = size_t(12) << 20;
    void* p = rv_sample_alloc(first);
    std::memset(p, 1, first);
    rv_sample_free(p, first);
    rv_sample_release_kept();
    const long before = resident_kb();
    std::vector<void*> blocks, others;
    std::vector<size_t> sizes;
    for (int mib : {3, 5, 7, 9}) {
      const size_t bytes = (size_t(mib) << 20) + 4096;
      blocks.push_back(rv_sample_alloc(bytes));
      sizes.push_back(bytes);
      std::memset(blocks.back(), 2, bytes);
      others.push_back(std::malloc(64));
      std::memset(others.back(), 3, 64);
    }
    const long in_use = resident_kb();
    for (size_t i = 0; i < blocks.size(); i++) rv_sample_free(blocks[i], sizes[i]);
    rv_sample_release_kept();
    const long after = resident_kb();
    for (void* o : others) std::free(o);
    std::fprintf(stderr, "resident KiB: before %ld, blocks in use %ld, given back %ld\n", before,
                 in_use, after);
    // 24 MiB written, and no more than 2 MiB of it left.
    return in_use - before > 24 * 1024 && after - before < 2 * 1024;
  });
}

// Large decodes in turn (planes of 11.4 MiB and of 2.9 MiB, untiled, on
// small tiles and lossy), each image held by the caller until the next is
// decoded, and then `rv_sample_release_kept`: the process's resident size
// falls back near what it was before the first decode.  What stays is the
// heap's (the decoder's own records, freed), less than one plane; the
// planes and kept blocks are the system's again.
inline constexpr char kLargeGeometry[] = "2000x1500!";
class LargePlanesTest : public rv_test::OpjPhotoStreamsOf<kLargeGeometry> {};

TEST_F(LargePlanesTest, ReleasingKeptBlocksGivesTheMemoryBack) {
  expect_in_own_process([] {
    const std::vector<uint8_t> streams[] = {make("-n 6"), make("-t 48,48 -n 3"),
                                            make("-I -r 20 -t 64,64")};
    for (const std::vector<uint8_t>& s : streams)
      if (s.empty()) return false;
    const long before = resident_kb();
    long largest = 0, failed = 0;
    {
      std::vector<rv_decoded_component> held;
      for (int discard : {0, 1, 0})
        for (const std::vector<uint8_t>& s : streams) {
          rvu_simple_mem_source src(s.data(), int(s.size()));
          rv_decode_options opt;
          opt.discard_levels = discard;
          std::vector<rv_decoded_component> out;
          if (rv_decode_all(&src, opt, out, nullptr) != 0 || out.size() != 3) failed++;
          largest = std::max(largest, resident_kb());
          held.swap(out);
        }
    }
    const long kept = resident_kb();
    rv_sample_release_kept();
    const long after = resident_kb();
    std::fprintf(stderr,
                 "resident KiB: before %ld, largest %ld, with blocks kept %ld, given back %ld; "
                 "%ld decodes failed\n",
                 before, largest, kept, after, failed);
    const long plane_kb = 2000L * 1500L * 4L / 1024L;
    // Two images' planes were resident at once; less than a plane stays.
    return failed == 0 && largest - before > 5 * plane_kb && after - before < plane_kb;
  });
}

}  // namespace
