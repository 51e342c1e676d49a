// Regions of interest limit the precincts and code-blocks a tile keeps:
// only those whose samples the synthesis of the region reads.  Streams made
// by opj_compress (precincts, several levels, both kernels); the oracle is
// decoding the whole image, whose samples inside the region must come out
// the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/precinct_tally.h"
#include "tests/core/jpeg2000/rows_in_turn.h"
#include "tests/core/jpeg2000/tile_reading.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

struct decoded {
  bool ok = false;
  std::vector<rvu_dims> dims;                 // each component's region
  std::vector<std::vector<int32_t>> samples;  // over `dims`, row by row
  int packets = 0;                            // packets read
  int64_t kept_blocks = 0;                    // code-blocks holding data
  int64_t precincts_of_interest = 0, precincts = 0;
};

// Decodes the tiles of the code-stream's region after its restrictions;
// keeps the samples inside each component's region.
void decode_tiles(rvu_codestream& cs, decoded& out) {
  const int n = cs.get_component_count(true);
  out.dims.resize(size_t(n));
  out.samples.resize(size_t(n));
  for (int c = 0; c < n; c++) {
    cs.get_dims(c, out.dims[size_t(c)]);
    out.samples[size_t(c)].assign(size_t(out.dims[size_t(c)].area()), 0);
  }
  rvu_dims range;
  cs.get_tile_range(range);
  std::vector<int32_t> row;
  for (int ty = 0; ty < range.size.y; ty++)
    for (int tx = 0; tx < range.size.x; tx++) {
      rvu_tile tile = cs.open_tile(rvu_coords(range.pos.y + ty, range.pos.x + tx));
      rv_tile* tl = tile.get_state();
      rv_test::read_whole_tile(tl);
      if (tl != nullptr)
        for (rv_tile_component& tc : tl->comps)
          rv_test::tally_precincts(tc, out.precincts, out.precincts_of_interest, out.kept_blocks);
      rvu_multi_synthesis ms;
      ms.create(cs, tile, nullptr, nullptr, 0, 1);
      rv_test::for_each_row_in_turn(ms, [&](int c, int y, rvu_sample_line* l) {
        if (c >= n) return;
        const rvu_dims place = ms.plane_dims(c);
        const rvu_dims& d = out.dims[size_t(c)];
        row.resize(size_t(l->width));
        rv_convert_line(l->buf, ms.line_is_reversible(c), l->width, cs.get_precision(c),
                        cs.is_signed_component(c), row.data(), !ms.line_is_32bit(c));
        const int yy = place.pos.y + y - d.pos.y;
        if (yy < 0 || yy >= d.size.y) return;
        for (int x = 0; x < l->width; x++) {
          const int xx = place.pos.x + x - d.pos.x;
          if (xx >= 0 && xx < d.size.x)
            out.samples[size_t(c)][size_t(yy) * size_t(d.size.x) + size_t(xx)] = row[size_t(x)];
        }
      });
      ms.destroy();
      tile.close();
    }
  out.ok = true;
}

void count_packets(void* ctx, int, const rv_packet_record&) { ++*static_cast<int*>(ctx); }

// Decodes the tiles the region meets (the whole image with `region` null)
// after discarding `discard` levels.
decoded decode(const std::vector<uint8_t>& data, int discard, const rvu_dims* region) {
  rv_test::scoped_collectors quiet;
  decoded out;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  try {
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    st.packet_hook = count_packets;
    st.packet_hook_ctx = &out.packets;
    cs.apply_input_restrictions(0, 0, discard, 0, region);
    decode_tiles(cs, out);
  } catch (int) {
    ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
  }
  cs.destroy();
  return out;
}

// The canvas of a code-stream.
rvu_dims canvas_of(const std::vector<uint8_t>& data) {
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  rvu_dims canvas;
  cs.create(&src);
  cs.get_dims(-1, canvas);
  cs.destroy();
  return canvas;
}

// A region of the canvas relative to its first sample.
rvu_dims on_canvas(const rvu_dims& canvas, const rvu_dims& r) {
  return rvu_dims(rvu_coords(canvas.pos.y + r.pos.y, canvas.pos.x + r.pos.x), r.size);
}

// The samples of `whole` inside `part`'s regions equal `part`'s.
void expect_same_inside(const decoded& whole, const decoded& part) {
  ASSERT_TRUE(whole.ok);
  ASSERT_TRUE(part.ok);
  ASSERT_EQ(whole.dims.size(), part.dims.size());
  for (size_t c = 0; c < part.dims.size(); c++) {
    const rvu_dims& w = whole.dims[c];
    const rvu_dims& p = part.dims[c];
    int wrong = 0;
    for (int y = 0; y < p.size.y; y++)
      for (int x = 0; x < p.size.x; x++) {
        const size_t wi = size_t(p.pos.y + y - w.pos.y) * size_t(w.size.x) +
                          size_t(p.pos.x + x - w.pos.x);
        if (whole.samples[c][wi] != part.samples[c][size_t(y) * size_t(p.size.x) + size_t(x)])
          wrong++;
      }
    EXPECT_EQ(wrong, 0) << "component " << c << " region " << p.pos.y << "," << p.pos.x << " "
                        << p.size.y << "x" << p.size.x;
  }
}

class RegionPrecinctsTest : public rv_test::OpjPhotoStreams {};

// Regions on the 200 x 150 canvas (y, x, height, width): corners, edges,
// single samples, the middle, odd positions.
const rvu_dims kRegions[] = {
    rvu_dims(rvu_coords(0, 0), rvu_coords(1, 1)),       rvu_dims(rvu_coords(149, 199), rvu_coords(1, 1)),
    rvu_dims(rvu_coords(0, 199), rvu_coords(1, 1)),     rvu_dims(rvu_coords(149, 0), rvu_coords(1, 1)),
    rvu_dims(rvu_coords(77, 101), rvu_coords(1, 1)),    rvu_dims(rvu_coords(64, 63), rvu_coords(2, 3)),
    rvu_dims(rvu_coords(0, 40), rvu_coords(13, 70)),    rvu_dims(rvu_coords(120, 150), rvu_coords(30, 50)),
    rvu_dims(rvu_coords(31, 0), rvu_coords(90, 7)),     rvu_dims(rvu_coords(33, 35), rvu_coords(61, 97)),
    rvu_dims(rvu_coords(0, 0), rvu_coords(150, 200)),
};

TEST_F(RegionPrecinctsTest, RegionSamplesEqualTheWholeDecode) {
  for (const char* args : {"-n 4 -c [16,16] -b 8,8", "-I -n 4 -c [16,16] -b 8,8",
                           "-n 3 -c [32,16],[16,16],[8,8] -b 16,8 -d 7,3",
                           "-I -t 96,64 -n 3 -c [16,16] -b 16,16 -p RPCL -PLT",
                           "-t 80,70 -d 5,11 -n 3 -c [16,32] -b 8,16 -r 20,5,1 -p PCRL -SOP -EPH"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    const rvu_dims canvas = canvas_of(data);
    for (int discard : {0, 1, 2}) {
      SCOPED_TRACE(discard);
      const decoded whole = decode(data, discard, nullptr);
      for (const rvu_dims& r : kRegions) {
        SCOPED_TRACE(std::to_string(r.pos.y) + "," + std::to_string(r.pos.x) + " " +
                     std::to_string(r.size.y) + "x" + std::to_string(r.size.x));
        // The canvas may start beyond the origin: regions are taken from
        // its first sample.
        const rvu_dims shifted = on_canvas(canvas, r);
        const decoded part = decode(data, discard, &shifted);
        expect_same_inside(whole, part);
        if (r.area() < 100) {
          // A small region keeps a small part of the data.
          EXPECT_LT(part.kept_blocks * 2, whole.kept_blocks);
          EXPECT_LT(part.precincts_of_interest * 2, whole.precincts_of_interest);
        }
      }
    }
  }
}

TEST_F(RegionPrecinctsTest, PrecinctsOutsideTheRegionAreNotRead) {
  // With packet lengths the precincts outside are stepped over and never
  // read; in sequence their packets are read but their blocks keep nothing.
  for (const char* args : {"-n 4 -c [16,16] -b 8,8 -p RPCL -PLT",
                           "-I -t 96,64 -n 3 -c [16,16] -b 16,16 -p PCRL -PLT",
                           "-n 4 -c [16,16] -b 8,8 -p LRCP -r 10,2"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    const bool plt = std::string(args).find("PLT") != std::string::npos;
    const rvu_dims canvas = canvas_of(data);
    const decoded whole = decode(data, 0, nullptr);
    EXPECT_EQ(whole.precincts_of_interest, whole.precincts);
    for (const rvu_dims& r : {rvu_dims(rvu_coords(70, 90), rvu_coords(1, 1)),
                              rvu_dims(rvu_coords(0, 0), rvu_coords(20, 30))}) {
      const rvu_dims region = on_canvas(canvas, r);
      const decoded part = decode(data, 0, &region);
      expect_same_inside(whole, part);
      if (plt)
        EXPECT_LT(part.packets * 3, whole.packets);
      else
        EXPECT_EQ(part.packets, whole.packets);
      EXPECT_LT(part.kept_blocks * 3, whole.kept_blocks);
    }
  }
}

TEST_F(RegionPrecinctsTest, PersistentTilesReopenedUnderAnotherRegion) {
  // A persistent code-stream keeps every precinct; each opening decodes the
  // region in force then.  Without TLM segments closed tiles stay with their
  // data; with them (random access) they may be released and read again.
  for (const char* args : {"-t 96,64 -n 3 -c [16,16] -b 8,8 -PLT",
                           "-t 96,64 -n 3 -c [16,16] -b 8,8 -TLM -PLT"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    const rvu_dims canvas = canvas_of(data);
    const decoded whole = decode(data, 0, nullptr);
    rv_test::scoped_collectors quiet;
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    try {
      cs.create(&src);
      cs.get_state()->persistent = true;
      for (const rvu_dims& r : {rvu_dims(rvu_coords(10, 10), rvu_coords(5, 5)),
                                rvu_dims(rvu_coords(90, 60), rvu_coords(40, 9)),
                                rvu_dims(rvu_coords(0, 0), rvu_coords(150, 200)),
                                rvu_dims(rvu_coords(149, 3), rvu_coords(1, 1))}) {
        const rvu_dims region = on_canvas(canvas, r);
        cs.apply_input_restrictions(0, 0, 0, 0, &region);
        decoded part;
        decode_tiles(cs, part);
        expect_same_inside(whole, part);
        // Every precinct is kept.
        EXPECT_EQ(part.precincts_of_interest, part.precincts);
      }
    } catch (int) {
      ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
    }
    cs.destroy();
  }
}

// Restricted to some components, a tile keeps nothing of the others: their
// precincts are not of interest and their blocks hold no data; with packet
// lengths their packets are not even read.  An output component of the
// colour transform needs its three components together (a view of the
// code-stream's own components shows them as coded: tile_interface_test).
TEST_F(RegionPrecinctsTest, ComponentsNotOfInterestAreNotLoaded) {
  struct restriction {
    int mode;          // 0 output components, 1 code-stream components
    int component;     // the one component asked for
    uint8_t expected;  // bit c: component c is read
  };
  struct stream_case {
    const char* args;
    std::vector<restriction> restrictions;
  };
  const stream_case cases[] = {
      {"-mct 0 -n 3 -c [16,16] -b 8,8 -p RPCL -PLT",
       {{1, 1, 2}, {0, 2, 4}, {1, 0, 1}}},
      {"-I -mct 0 -t 96,64 -n 3 -b 16,16 -p CPRL -PLT", {{0, 1, 2}}},
      {"-mct 1 -n 3 -c [16,16] -b 8,8 -p RPCL -PLT", {{0, 1, 7}, {0, 2, 7}}},
  };
  for (const stream_case& k : cases) {
    SCOPED_TRACE(k.args);
    const std::vector<uint8_t> data = make(k.args);
    const decoded whole = decode(data, 0, nullptr);
    ASSERT_TRUE(whole.ok);
    for (const restriction& r : k.restrictions) {
      SCOPED_TRACE(std::to_string(r.mode) + ":" + std::to_string(r.component));
      rv_test::scoped_collectors quiet;
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      int packets = 0;
      int64_t kept[3] = {0, 0, 0};
      int wrong = 0, compared = 0;
      try {
        cs.create(&src);
        cs.get_state()->packet_hook = count_packets;
        cs.get_state()->packet_hook_ctx = &packets;
        cs.apply_input_restrictions(1, &r.component, 0, 0, nullptr, r.mode);
        rvu_dims range;
        cs.get_tile_range(range);
        const rvu_dims& w = whole.dims[size_t(r.component)];
        std::vector<int32_t> row;
        for (int ty = 0; ty < range.size.y; ty++)
          for (int tx = 0; tx < range.size.x; tx++) {
            rvu_tile tile = cs.open_tile(rvu_coords(range.pos.y + ty, range.pos.x + tx));
            rv_test::read_whole_tile(tile.get_state());
            for (rv_tile_component& tc : tile.get_state()->comps)
              kept[tc.c] += rv_test::kept_blocks(tc);
            rvu_multi_synthesis ms;
            ms.create(cs, tile, nullptr, nullptr, 0, 1);
            const int c = r.component;  // the synthesis' outputs keep their indices
            const rvu_dims place = ms.plane_dims(c);
            const bool all = rv_test::for_each_row_in_turn(ms, [&](int k, int y, rvu_sample_line* l) {
              if (k != c) return;
              row.resize(size_t(l->width));
              rv_convert_line(l->buf, ms.line_is_reversible(c), l->width, cs.get_precision(0),
                              cs.is_signed_component(0), row.data(), !ms.line_is_32bit(c));
              for (int x = 0; x < l->width; x++) {
                const size_t wi = size_t(place.pos.y + y - w.pos.y) * size_t(w.size.x) +
                                  size_t(place.pos.x + x - w.pos.x);
                compared++;
                if (row[size_t(x)] != whole.samples[size_t(c)][wi]) wrong++;
              }
            });
            if (!all) ADD_FAILURE() << "rows missing";
            ms.destroy();
            tile.close();
          }
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      }
      cs.destroy();
      EXPECT_EQ(compared, int(whole.dims[size_t(r.component)].area()));
      EXPECT_EQ(wrong, 0);
      int read = 0;
      for (int c = 0; c < 3; c++) {
        if (r.expected & (1 << c)) {
          read++;
          EXPECT_GT(kept[c], 0) << c;
        } else {
          EXPECT_EQ(kept[c], 0) << c;
        }
      }
      // Packets of the other components are stepped over.
      EXPECT_LE(packets * 3, whole.packets * read) << packets << " of " << whole.packets;
      if (read < 3) {
        EXPECT_LT(packets, whole.packets);
      }
    }
  }
}

}  // namespace
