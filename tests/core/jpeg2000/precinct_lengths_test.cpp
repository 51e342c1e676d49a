// The precinct length index: PLT packet lengths summed per precinct into
// addresses, the orders and parameter changes that switch it off, and the
// malformed and inconsistent segments it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/codestream/rv_precinct_lengths.h"
#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

struct index_fixture {
  rv_cell_pool* pool = new rv_cell_pool;
  rv_cell_user user;
  cod_params cod;
  rv_precinct_length_index index;
  index_fixture(int layers, int order) {
    user.attach(pool);
    index.init(&user);
    cod.set_int("Clayers", 0, 0, layers);
    cod.set_int("Corder", 0, 0, order);
  }
  ~index_fixture() {
    index.release();
    user.detach();
    pool->release();
  }
  void plt(const std::vector<uint8_t>& seg) {
    index.add_plt_segment(seg.data(), int(seg.size()), &cod, nullptr);
  }
};

// Runs `body`; returns the engine error's text, or "" when none came.
std::string error_of(const std::function<void()>& body) {
  rv_test::scoped_collectors quiet;
  try {
    body();
  } catch (int) {
    return rv_test::scoped_collectors::errors().text;
  }
  return "";
}

TEST(PrecinctLengthIndexTest, LengthsSumPerPrecinct) {
  // 128 (0x81 0x00) and 5 for a 2-layer tile: one precinct of 133 bytes.
  index_fixture f(2, 2);
  f.plt({0, 0x81, 0x00, 0x05});
  EXPECT_EQ(f.index.stored_precincts(), 1);
  f.index.start_tile_part(500, 133, &f.cod, nullptr, false, false);
  EXPECT_EQ(f.index.next_precinct_address(), 500);
  EXPECT_EQ(f.index.next_precinct_address(), -1);  // the tile-part is used up
}

TEST(PrecinctLengthIndexTest, ManyPrecinctsAcrossCells) {
  // 200 one-layer precincts of 300 + i bytes (two-byte numbers), in two
  // segments: far more than one cell holds.
  index_fixture f(1, 0);
  int64_t total = 0;
  for (int z = 0; z < 2; z++) {
    std::vector<uint8_t> seg = {uint8_t(z)};
    for (int i = 0; i < 100; i++) {
      const int v = 300 + z * 100 + i;
      seg.push_back(uint8_t(0x80 | (v >> 7)));
      seg.push_back(uint8_t(v & 0x7F));
      total += v;
    }
    f.plt(seg);
  }
  EXPECT_EQ(f.index.stored_precincts(), 200);
  f.index.start_tile_part(1000, total, &f.cod, nullptr, false, false);
  int64_t expect = 1000;
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(f.index.next_precinct_address(), expect) << i;
    expect += 300 + i;
  }
  EXPECT_EQ(f.index.next_precinct_address(), -1);
}

TEST(PrecinctLengthIndexTest, OrdersThatSplitPrecinctsSwitchItOff) {
  for (int order : {0, 1}) {
    index_fixture f(2, order);
    f.plt({0, 10, 20});
    EXPECT_FALSE(f.index.is_on());
    EXPECT_EQ(f.index.next_precinct_address(), 0);
  }
  // One layer: any order keeps a precinct's packet alone.
  index_fixture one(1, 0);
  one.plt({0, 10, 20});
  EXPECT_TRUE(one.index.is_on());
  // A tile-part whose header had no PLT segment in the tile's first
  // tile-part: no index.
  index_fixture none(1, 2);
  none.index.start_tile_part(100, 50, &none.cod, nullptr, false, false);
  EXPECT_FALSE(none.index.is_on());
  // Packed headers switch it off.
  index_fixture packed(1, 2);
  packed.plt({0, 10});
  packed.index.start_tile_part(100, 10, &packed.cod, nullptr, true, false);
  EXPECT_FALSE(packed.index.is_on());
}

TEST(PrecinctLengthIndexTest, RefusedSegmentsAndInconsistencies) {
  struct refusal {
    const char* name;
    std::function<void(index_fixture&)> body;
    const char* text;
  };
  const refusal cases[] = {
      {"Zplt 0 then 2",
       [](index_fixture& f) {
         f.plt({0, 10});
         f.plt({2, 10});
       },
       "PLT marker segments appear out of order"},
      {"an empty segment (Lplt 2)", [](index_fixture& f) { f.plt({}); },
       "Malformed PLT marker segment encountered in tile-part header.  PLT marker segments "
       "must be at least 3 bytes long!"},
      {"number cut by the segment end", [](index_fixture& f) { f.plt({0, 10, 0x81}); },
       "Segment terminates part of the way through a multi-byte packet length"},
      {"number beyond 2^31",
       [](index_fixture& f) { f.plt({0, 0x88, 0x80, 0x80, 0x80, 0x00}); },
       "Malformed PLT marker segment"},
      {"precinct split by a tile-part end",
       [](index_fixture& f) {
         f.plt({0, 100});
         f.index.start_tile_part(0, 60, &f.cod, nullptr, false, false);
         f.index.next_precinct_address();
       },
       "Tile-part holds some but not all the packets of a precinct"},
      {"lengths run out",
       [](index_fixture& f) {
         f.plt({0, 100});
         f.index.start_tile_part(0, 160, &f.cod, nullptr, false, false);
         f.index.next_precinct_address();
         f.index.next_precinct_address();
       },
       "Unexpectedly ran out of packet length information"},
      {"lengths short of the previous tile-part",
       [](index_fixture& f) {
         f.plt({0, 100});
         f.index.start_tile_part(0, 160, &f.cod, nullptr, false, false);
         f.index.next_precinct_address();
         f.plt({0, 10});
       },
       "do not have sufficient length information"},
      {"layer count changed after addresses",
       [](index_fixture& f) {
         f.plt({0, 100});
         f.index.start_tile_part(0, 100, &f.cod, nullptr, false, false);
         f.index.next_precinct_address();
         f.cod.set_int("Clayers", 0, 0, 3);
         f.index.start_tile_part(100, 100, &f.cod, nullptr, false, false);
       },
       "Unexpected change in coding parameters or packet sequencing detected after"},
  };
  for (const refusal& r : cases) {
    index_fixture f(1, 2);
    const std::string text = error_of([&] { r.body(f); });
    EXPECT_NE(text.find(r.text), std::string::npos) << r.name << ": " << text;
  }
  // Two packet lengths each below 2^31 whose precinct total is beyond it.
  index_fixture two(2, 2);
  const std::string text =
      error_of([&] { two.plt({0, 0x87, 0xFF, 0xFF, 0xFF, 0x70, 0x20}); });
  EXPECT_NE(text.find("Malformed PLT marker segment"), std::string::npos) << text;
  index_fixture edge(2, 2);  // a total of exactly 0x7FFFFFFF is kept
  EXPECT_EQ(error_of([&] { edge.plt({0, 0x87, 0xFF, 0xFF, 0xFF, 0x70, 0x0F}); }), "");
  EXPECT_EQ(edge.index.stored_precincts(), 1);
}

}  // namespace
