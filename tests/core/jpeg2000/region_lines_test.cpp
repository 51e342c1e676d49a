// Lines of a region of interest.  With a region in force the multi-component
// synthesis, the syntheses and the subband decoders below it make only the
// samples of interest: every output line covers exactly the tile-component's
// part of the region, and those samples are the ones the whole tile gives at
// the same places.  A decode of the whole tile cut to the region is the
// oracle: the synthesis of the region reads the same neighbours as that of
// the whole tile, so reversible and irreversible streams alike must agree
// sample for sample, in both sample forms, at full and reduced resolution
// and in transposed and flipped views.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/core/jpeg2000/conformance_inputs.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tools/common/j2k_tool_io.h"
#include "zr_test_data.h"

using namespace rvu_core;

namespace {

// One output component of one tile: where its lines lie, and its rows.
struct plane {
  rvu_dims dims;
  rvu_dims tile_region;  // the code-stream's region of the tile, on the component's grid
  rvu_coords line_size;
  int sample_bytes = 2;
  std::vector<uint8_t> rows;
};

struct decoded {
  std::map<std::pair<int, int>, std::vector<plane>> tiles;
  int64_t largest_pool = 0;  // bytes of the largest tile's sample pool
  bool failed = false;
};

struct view {
  bool transpose = false, vflip = false, hflip = false;
};

// Every line of every tile the restrictions leave, with synthesis flags
// `flags`.  `region` (on the canvas) is a fraction of the canvas:
// fy0, fx0, fy1, fx1 in 1/16ths (a negative fy0: the decoded-lines test's
// region); null for the whole image.
decoded decode(const std::vector<uint8_t>& data, int flags, int discard, const int* region,
               const view& v) {
  decoded out;
  zr_tools::WithCodestreamSource(data, [&](rvu_compressed_source* src) {
    rvu_codestream cs;
    try {
      cs.create(src);
      rv_core_local::rv_stream_state* st = cs.get_state();
      rvu_dims canvas;
      cs.get_dims(-1, canvas);
      rvu_dims r;
      if (region != nullptr && region[0] < 0) {
        // The decoded-lines test's region: a third of the height from a third
        // down, half the width from a quarter across.
        r.pos = rvu_coords(canvas.pos.y + canvas.size.y / 3, canvas.pos.x + canvas.size.x / 4);
        r.size = rvu_coords(canvas.size.y / 3 + 1, canvas.size.x / 2 + 1);
      } else if (region != nullptr) {
        const int64_t y0 = canvas.pos.y + int64_t(canvas.size.y) * region[0] / 16;
        const int64_t x0 = canvas.pos.x + int64_t(canvas.size.x) * region[1] / 16;
        const int64_t y1 = canvas.pos.y + int64_t(canvas.size.y) * region[2] / 16 + 1;
        const int64_t x1 = canvas.pos.x + int64_t(canvas.size.x) * region[3] / 16 + 1;
        r = rvu_dims(rvu_coords(int(y0), int(x0)), rvu_coords(int(y1 - y0), int(x1 - x0)));
      }
      st->transpose = v.transpose;
      st->vflip = v.vflip;
      st->hflip = v.hflip;
      cs.apply_input_restrictions(0, 0, discard, 0, region != nullptr ? &r : nullptr);
      rvu_dims tiles;
      cs.get_tile_range(tiles);
      for (int ty = 0; ty < tiles.size.y; ty++)
        for (int tx = 0; tx < tiles.size.x; tx++) {
          const rvu_coords idx(tiles.pos.y + ty, tiles.pos.x + tx);
          rvu_tile tile = cs.open_tile(idx);
          rvu_multi_synthesis ms;
          const int64_t pool = ms.create(cs, tile, nullptr, nullptr, flags, 1);
          if (pool > out.largest_pool) out.largest_pool = pool;
          const int nc = ms.get_num_components();
          std::vector<plane>& planes = out.tiles[std::make_pair(idx.y, idx.x)];
          planes.assign(size_t(nc > 0 ? nc : 0), plane());
          for (int c = 0; c < nc; c++) {
            planes[size_t(c)].dims = ms.plane_dims(c);
            cs.get_tile_region(idx, c, planes[size_t(c)].tile_region);
            planes[size_t(c)].line_size = ms.line_size(c);
            planes[size_t(c)].sample_bytes = ms.line_is_32bit(c) ? 4 : 2;
          }
          std::vector<int> rows(planes.size(), 0);
          for (bool more = true; more;) {
            more = false;
            for (int c = 0; c < nc; c++) {
              plane& p = planes[size_t(c)];
              if (rows[size_t(c)] >= p.line_size.y) continue;
              rvu_sample_line* line = ms.get_line(c);
              more = true;
              if (line == nullptr) continue;
              rows[size_t(c)]++;
              p.rows.insert(p.rows.end(), line->buf,
                            line->buf + size_t(p.line_size.x) * size_t(p.sample_bytes));
            }
          }
          ms.destroy();
          tile.close();
        }
    } catch (int) {
      out.failed = true;
    }
    cs.destroy();
    return 0;
  });
  return out;
}

const struct {
  const char* name;
  int frac[4];
} kRegions[] = {
    {"middle", {5, 4, 10, 12}},
    {"the decoded-lines test's", {-1, 0, 0, 0}},
    {"top left corner", {0, 0, 3, 2}},
    {"bottom right corner", {13, 11, 15, 15}},
    {"narrow column", {2, 7, 14, 7}},
    {"one row", {8, 1, 8, 14}},
};

class RegionLines : public testing::TestWithParam<const char*> {};

TEST_P(RegionLines, AreTheWholeTileCutToTheRegion) {
  const char* file = GetParam();
  rv_test::scoped_collectors quiet;
  const std::vector<uint8_t> data =
      zr_test::ReadFileBytes(zr_test::DataPath(std::string("jpeg2000/conformance/input/") + file));
  ASSERT_FALSE(data.empty());
  const struct {
    const char* name;
    view v;
  } kViews[] = {{"plain", {}}, {"transposed, flipped horizontally", {true, false, true}},
                {"flipped vertically", {false, true, false}}};
  for (const auto& vw : kViews)
    for (int flags : {0, 1})
      for (int discard : {0, 1}) {
        // The views' geometry does not depend on the sample form or the
        // resolution: they run in one of each.
        if (&vw != &kViews[0] && (flags != 0 || discard != 1)) continue;
        const decoded whole = decode(data, flags, discard, nullptr, vw.v);
        ASSERT_FALSE(whole.failed);
        for (const auto& reg : kRegions) {
          SCOPED_TRACE(testing::Message() << vw.name << ", flags " << flags << ", discard "
                                          << discard << ", region " << reg.name);
          const decoded part = decode(data, flags, discard, reg.frac, vw.v);
          ASSERT_FALSE(part.failed);
          ASSERT_FALSE(part.tiles.empty());
          for (const auto& t : part.tiles) {
            const auto w = whole.tiles.find(t.first);
            ASSERT_NE(w, whole.tiles.end());
            ASSERT_EQ(t.second.size(), w->second.size());
            for (size_t c = 0; c < t.second.size(); c++) {
              const plane& p = t.second[c];
              const plane& q = w->second[c];
              SCOPED_TRACE(testing::Message() << "tile " << t.first.first << ","
                                              << t.first.second << " component " << c);
              // Lines span the part of interest and nothing more: the
              // tile's part of the region as a renderer maps it, so that it
              // asks for exactly the rows and columns it shows.
              ASSERT_EQ(p.line_size, p.dims.size);
              if (!p.tile_region.is_empty()) {
                EXPECT_EQ(p.dims, p.tile_region);
              }
              // A region narrower than the component's sampling may hold
              // none of its samples.
              if (p.dims.is_empty()) continue;
              ASSERT_EQ(p.sample_bytes, q.sample_bytes);
              rvu_dims inside = p.dims;
              inside.intersect(q.dims);
              ASSERT_EQ(inside, p.dims);
              const size_t sb = size_t(p.sample_bytes);
              const size_t n = size_t(p.dims.size.x) * sb;
              int differing = 0;
              for (int y = 0; y < p.dims.size.y; y++) {
                const uint8_t* got = p.rows.data() + size_t(y) * n;
                const uint8_t* want =
                    q.rows.data() +
                    (size_t(p.dims.pos.y - q.dims.pos.y + y) * size_t(q.dims.size.x) +
                     size_t(p.dims.pos.x - q.dims.pos.x)) *
                        sb;
                differing += std::memcmp(got, want, n) != 0;
              }
              EXPECT_EQ(differing, 0) << "of " << p.dims.size.y << " rows";
            }
          }
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Conformance, RegionLines,
                         testing::ValuesIn(jp2_test::kConformanceInputs),
                         jp2_test::ConformanceInputName);

// A small region of a large single tile: the lines are the region's, and
// the sample pool the tile's synthesis reserves shrinks with them.
TEST(RegionLines, NarrowTheLinesAndThePoolOfALargeTile) {
  rv_test::scoped_collectors quiet;
  // 513 x 3072 samples in one tile, reversible, 6 levels.
  const std::vector<uint8_t> data =
      zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/conformance/input/p0_08.j2k"));
  ASSERT_FALSE(data.empty());
  const decoded whole = decode(data, 0, 0, nullptr, view());
  // Rows 1344 to 1537 and columns 192 to 289 of the canvas.
  const int frac[4] = {7, 6, 8, 9};
  const decoded part = decode(data, 0, 0, frac, view());
  ASSERT_FALSE(whole.failed);
  ASSERT_FALSE(part.failed);
  ASSERT_EQ(part.tiles.size(), 1u);
  const plane& p = part.tiles.begin()->second.at(0);
  const plane& q = whole.tiles.begin()->second.at(0);
  EXPECT_EQ(q.line_size, rvu_coords(3072, 513));
  EXPECT_EQ(p.dims, rvu_dims(rvu_coords(1344, 192), rvu_coords(193, 97)));
  EXPECT_EQ(p.line_size, rvu_coords(193, 97));
  // Line memory goes with the width: the region's pool is a fraction of
  // the whole tile's (513 / 97 columns, and the levels below narrow too).
  RecordProperty("region_pool_bytes", std::to_string(part.largest_pool));
  RecordProperty("whole_pool_bytes", std::to_string(whole.largest_pool));
  EXPECT_LT(part.largest_pool * 3, whole.largest_pool)
      << part.largest_pool << " bytes against " << whole.largest_pool;
}

}  // namespace
