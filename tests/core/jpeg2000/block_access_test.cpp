// Opening and closing code-blocks through the subband handle: a precinct is
// given back as soon as its last code-block of interest is closed (the
// decoding of a tile-component frees its precincts band by band), a
// persistent code-stream keeps them for the tile to be decoded again, a
// precinct given back cannot have its blocks opened again, and a
// horizontal scan must step through its run one block at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_block_decoder.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/line_pull_check.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/tile_reading.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

class BlockAccessTest : public rv_test::OpjPhotoStreams {};

// Precincts of a resolution still held by the tile.
int live_precincts(const rv_resolution& res) {
  int n = 0;
  for (const rv_precinct* p : res.slots) n += p != nullptr;
  return n;
}

// Opens and closes every block of subband b of `res`, row by row, as
// horizontal scans (or one block at a time).
void visit_band(rvu_resolution_level res, int b, bool scans) {
  rvu_subband band = res.subband(b);
  ASSERT_TRUE(band.exists());
  rvu_dims blocks;
  band.get_valid_blocks(blocks);
  for (int y = 0; y < blocks.size.y; y++)
    for (int x = 0; x < blocks.size.x; x++) {
      const int left = scans ? blocks.size.x - x : 0;
      rv_codeblock_record* rec =
          band.open_block(rvu_coords(blocks.pos.y + y, blocks.pos.x + x), nullptr, nullptr, left,
                          x == 0);
      ASSERT_NE(rec, nullptr);
      EXPECT_GT(rec->rows, 0);
      EXPECT_GT(rec->cols, 0);
      band.close_block(rec);
    }
}

// Four blocks of 4 x 4 per precinct row in the bands of the highest
// resolution, one in the lowest.
const char* kStream = "-n 3 -b 4,4 -c [32,32],[16,16],[8,8] -p RPCL";

// Opening the blocks of each band in turn gives a resolution's precincts
// back once the blocks of all its bands are closed; the other
// resolutions and components keep theirs.
TEST_F(BlockAccessTest, PrecinctsGoWithTheirLastBlock) {
  const std::vector<uint8_t> data = make(kStream);
  for (const bool scans : {false, true}) {
    SCOPED_TRACE(scans ? "horizontal scans" : "single blocks");
    rv_test::scoped_collectors quiet;
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    try {
      cs.create(&src);
      rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
      rv_tile* t = tile.get_state();
      rv_test::read_whole_tile(t);
      rvu_tile_component tc = tile.access_component(0);
      std::vector<int> before;
      for (const rv_resolution& r : t->comps[0].res) before.push_back(live_precincts(r));
      const int other = live_precincts(t->comps[1].res[2]);
      ASSERT_GT(before[2], 4);
      // The lowest resolution's one band.
      visit_band(tc.resolution_at(0), 0, scans);
      EXPECT_EQ(live_precincts(t->comps[0].res[0]), 0);
      EXPECT_EQ(live_precincts(t->comps[0].res[1]), before[1]);
      // Two of the top resolution's three bands: every precinct still has
      // blocks of the third open.
      visit_band(tc.resolution_at(2), 1, scans);
      visit_band(tc.resolution_at(2), 2, scans);
      EXPECT_EQ(live_precincts(t->comps[0].res[2]), before[2]);
      visit_band(tc.resolution_at(2), 3, scans);
      EXPECT_EQ(live_precincts(t->comps[0].res[2]), 0);
      EXPECT_EQ(live_precincts(t->comps[0].res[1]), before[1]);
      EXPECT_EQ(live_precincts(t->comps[1].res[2]), other);
      // A block of a precinct given back cannot be opened again.
      const std::string text = rv_test::engine_error_of(
          [&] { tc.resolution_at(0).subband(0).open_block(rvu_coords(0, 0)); });
      EXPECT_NE(text.find("You are permitted to open each code-block only once from an open tile "
                          "before closing that tile.  If the codestream object is marked as "
                          "persistent, you may re-open code-blocks only after re-opening their "
                          "containing tiles."),
                std::string::npos)
          << text;
      tile.close();
    } catch (int) {
      ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
    }
    cs.destroy();
  }
}

// In a transposed or flipped view the scans run along the apparent rows:
// down the band's columns, or against its order; every precinct is given
// back after its blocks' scans.
TEST_F(BlockAccessTest, ScansInTheApparentView) {
  const std::vector<uint8_t> data = make(kStream);
  struct view {
    bool transpose, vflip, hflip;
  };
  for (const view v : {view{true, false, false}, view{false, false, true},
                       view{false, true, false}, view{true, true, true}}) {
    SCOPED_TRACE(std::to_string(v.transpose) + std::to_string(v.vflip) + std::to_string(v.hflip));
    rv_test::scoped_collectors quiet;
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    try {
      cs.create(&src);
      rv_stream_state* st = cs.get_state();
      st->transpose = v.transpose;
      st->vflip = v.vflip;
      st->hflip = v.hflip;
      rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
      rv_tile* t = tile.get_state();
      rv_test::read_whole_tile(t);
      ASSERT_GT(live_precincts(t->comps[0].res[2]), 4);
      for (int b = 1; b <= 3; b++) visit_band(tile.access_component(0).resolution_at(2), b, true);
      EXPECT_EQ(live_precincts(t->comps[0].res[2]), 0);
      tile.close();
    } catch (int) {
      ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
    }
    cs.destroy();
  }
}

// A run of a horizontal scan must go on with the next block and a length
// one less; a new run may start anywhere.
TEST_F(BlockAccessTest, HorizontalScanFaults) {
  const std::vector<uint8_t> data = make(kStream);
  struct step {
    int x, length;
    bool start;
  };
  struct scan_case {
    const char* name;
    std::vector<step> steps;
    bool fault;  // at the last step
  };
  const scan_case cases[] = {
      {"whole run", {{0, 4, true}, {1, 3, false}, {2, 2, false}, {3, 1, false}}, false},
      {"run capped by the precinct", {{2, 6, true}, {3, 5, false}, {4, 4, false}}, false},
      {"block skipped", {{0, 4, true}, {2, 3, false}}, true},
      {"length cut short", {{0, 3, true}, {1, 1, false}}, true},
      {"restarted", {{0, 3, true}, {2, 2, true}}, false},
      {"after a whole run", {{0, 2, true}, {1, 1, false}, {2, 5, false}}, false},
  };
  const std::string fault =
      "Incorrect use of the `hscan_length' and/or `hscan_start' arguments to "
      "`rvu_subband::open_block'.  After supplying a positive value for `hscan_length' each "
      "subsequent call must increment the `block_idx.x' argument and decrement the "
      "`hscan_length'.";
  for (const scan_case& k : cases) {
    SCOPED_TRACE(k.name);
    rv_test::scoped_collectors quiet;
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    cs.create(&src);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    rvu_subband band = tile.access_component(0).resolution_at(2).subband(1);
    rvu_dims blocks;
    band.get_valid_blocks(blocks);
    ASSERT_GE(blocks.size.x, 8);
    for (size_t i = 0; i < k.steps.size(); i++) {
      const step& s = k.steps[i];
      const std::string text = rv_test::engine_error_of([&] {
        band.close_block(band.open_block(rvu_coords(blocks.pos.y, blocks.pos.x + s.x), nullptr,
                                         nullptr, s.length, s.start));
      });
      if (i + 1 < k.steps.size() || !k.fault)
        EXPECT_EQ(text, "<none>") << "step " << i;
      else
        EXPECT_NE(text.find(fault), std::string::npos) << text;
    }
    tile.close();
    cs.destroy();
  }
}

// Decodes every component of an open tile into `out` (one vector per
// component: its sample bytes, row by row), pulling its lines.
void decode_tile(rv_tile* t, std::vector<std::vector<uint8_t>>& out) {
  out.clear();
  for (rv_tile_component& tc : t->comps)
    out.push_back(rv_test::pull_tile_component(tc, false).samples);
}

// Decoding gives every precinct back once its blocks of interest are
// decoded, including precincts only partly inside a region of interest;
// a persistent code-stream keeps them all and decodes the tile again to
// the same samples.
TEST_F(BlockAccessTest, DecodingGivesPrecinctsBack) {
  for (const char* args : {kStream, "-I -n 3 -b 4,4 -c [32,32] -t 100,75"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    const rvu_dims region(rvu_coords(21, 37), rvu_coords(30, 45));
    for (const bool persistent : {false, true})
      for (const bool restricted : {false, true}) {
        SCOPED_TRACE(std::string(persistent ? "persistent" : "not persistent") +
                     (restricted ? ", region" : ""));
        rv_test::scoped_collectors quiet;
        rvu_simple_mem_source src(data.data(), int(data.size()));
        rvu_codestream cs;
        try {
          cs.create(&src);
          cs.get_state()->persistent = persistent;
          if (restricted) cs.apply_input_restrictions(0, 0, 0, 0, &region);
          rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
          rv_tile* t = tile.get_state();
          rv_test::read_whole_tile(t);
          std::vector<int> held;
          for (rv_tile_component& tc : t->comps)
            for (rv_resolution& r : tc.res) held.push_back(live_precincts(r));
          std::vector<std::vector<uint8_t>> first;
          decode_tile(t, first);
          size_t i = 0;
          for (rv_tile_component& tc : t->comps)
            for (rv_resolution& r : tc.res) {
              const int live = live_precincts(r);
              if (persistent) {
                EXPECT_EQ(live, held[i]);
              } else if (!restricted) {
                EXPECT_EQ(live, 0) << "component " << tc.c << " resolution " << r.r;
              } else {
                // Only precincts without a block of interest are left.
                for (const rv_precinct* p : r.slots) {
                  if (p == nullptr) continue;
                  bool needed = r.precinct_of_interest(p->idx.y, p->idx.x);
                  bool any = false;
                  for (size_t b = 0; b < p->bands.size(); b++)
                    for (int y = 0; y < p->bands[b].blocks.y; y++)
                      for (int x = 0; x < p->bands[b].blocks.x; x++)
                        any = any || r.bands[b].block_of_interest(p->bands[b].first_block.y + y,
                                                                  p->bands[b].first_block.x + x);
                  EXPECT_FALSE(needed && any) << "component " << tc.c << " resolution " << r.r;
                }
                EXPECT_LT(live, held[i]);
              }
              i++;
            }
          tile.close();
          if (persistent) {
            // Opened again, the tile decodes to the same samples.
            tile = cs.open_tile(rvu_coords(0, 0));
            std::vector<std::vector<uint8_t>> again;
            decode_tile(tile.get_state(), again);
            EXPECT_EQ(again, first);
            tile.close();
          }
        } catch (int) {
          ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
        }
        cs.destroy();
      }
  }
}

}  // namespace
