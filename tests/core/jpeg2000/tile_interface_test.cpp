// The tile handle: whether the colour transform applies and which
// tile-components can be reached under each component restriction, the
// samples a restricted view of the code-stream's own components decodes
// to (opj_decompress -c gives the same), and the error every operation
// raises on a handle whose tile has been closed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/precinct_tally.h"
#include "tests/core/jpeg2000/rows_in_turn.h"
#include "tests/core/jpeg2000/tile_reading.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

class TileInterfaceTest : public rv_test::OpjPhotoStreams {};

// A component restriction: a range (first, count; count 0 for all from
// first) or, when `list` is not empty, a list of indices.
struct restriction {
  const char* name;
  int mode;  // 0 output components, 1 the code-stream's own components
  int first, count;
  std::vector<int> list;
  bool ycc;             // get_ycc under a colour-transformed stream
  uint8_t reachable;    // bit a: access_component(a) gives a component
  std::vector<int> of;  // the code-stream component behind each reachable a
};

void restrict_to(rvu_codestream& cs, const restriction& r) {
  if (r.list.empty())
    cs.apply_input_restrictions(r.first, r.count, 0, 0, nullptr, r.mode);
  else
    cs.apply_input_restrictions(int(r.list.size()), r.list.data(), 0, 0, nullptr, r.mode);
}

const std::vector<restriction>& restrictions() {
  static const std::vector<restriction> table = {
      {"outputs, all", 0, 0, 0, {}, true, 7, {0, 1, 2}},
      {"outputs, component 1", 0, 1, 1, {}, true, 7, {0, 1, 2}},
      {"outputs, components 1-2", 0, 1, 2, {}, true, 7, {0, 1, 2}},
      {"own, all", 1, 0, 0, {}, true, 7, {0, 1, 2}},
      {"own, component 0", 1, 0, 1, {}, false, 1, {0}},
      {"own, component 1", 1, 1, 1, {}, false, 1, {1}},
      {"own, components 1-2", 1, 1, 2, {}, false, 3, {1, 2}},
      {"own, list 2 0", 1, 0, 0, {2, 0}, false, 3, {2, 0}},
      {"own, list 0 1 2", 1, 0, 0, {0, 1, 2}, true, 7, {0, 1, 2}},
  };
  return table;
}

// Reversible (RCT) and irreversible (ICT) colour transforms, and none.
struct stream_kind {
  const char* args;
  bool colour;
};
const stream_kind kStreams[] = {
    {"-mct 1 -n 3 -b 16,16", true},
    {"-I -mct 1 -n 3 -b 16,16 -c [32,32]", true},
    {"-mct 0 -n 3 -b 16,16", false},
};

TEST_F(TileInterfaceTest, ColourTransformAndComponentsOfInterest) {
  for (const stream_kind& k : kStreams) {
    SCOPED_TRACE(k.args);
    const std::vector<uint8_t> data = make(k.args);
    for (const restriction& r : restrictions()) {
      SCOPED_TRACE(r.name);
      rv_test::scoped_collectors quiet;
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      try {
        cs.create(&src);
        restrict_to(cs, r);
        rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
        EXPECT_EQ(tile.get_ycc(), k.colour && r.ycc);
        rv_tile* t = tile.get_state();
        rv_test::read_whole_tile(t);
        ASSERT_NE(t, nullptr);
        for (int a = -1; a <= 3; a++) {
          const rvu_tile_component tc = tile.access_component(a);
          const bool want = a >= 0 && ((r.reachable >> a) & 1);
          // Without the colour transform an output restriction keeps only
          // the components it names.
          bool expect = want;
          if (!k.colour && r.mode == 0 && want)
            expect = a >= r.first && (r.count == 0 || a < r.first + r.count);
          EXPECT_EQ(tc.exists(), expect) << "component " << a;
          if (!tc.exists() || !expect) continue;
          // The component behind apparent index a is of interest.
          const int c = r.mode == 1 ? r.of[size_t(a)] : a;
          EXPECT_TRUE(t->comps[size_t(c)].of_interest);
        }
        // Components no view reads are not of interest.
        for (size_t c = 0; c < t->comps.size(); c++) {
          bool read = false;
          if (r.mode == 1) {
            for (int v : r.of) read = read || v == int(c);
          } else if (k.colour) {
            read = true;
          } else {
            read = int(c) >= r.first && (r.count == 0 || int(c) < r.first + r.count);
          }
          EXPECT_EQ(t->comps[c].of_interest, read) << "component " << c;
        }
        tile.close();
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      }
      cs.destroy();
    }
  }
}

// 8-bit PGX of opj_decompress: width, height and samples.
bool read_pgx(const std::string& path, int& w, int& h, std::vector<int>& v) {
  const std::vector<unsigned char> d = zr_test::ReadFileBytes(path);
  size_t nl = 0;
  while (nl < d.size() && d[nl] != '\n') nl++;
  if (nl >= d.size()) return false;
  std::string head(d.begin(), d.begin() + long(nl));
  for (char& ch : head)
    if (ch == '+' || ch == '-') ch = ' ';
  int depth = 0;
  char e1 = 0, e2 = 0;
  std::istringstream in(head.substr(head.find("PG") + 2));
  in >> e1 >> e2 >> depth >> w >> h;
  if (!in || depth != 8 || d.size() < nl + 1 + size_t(w) * size_t(h)) return false;
  v.assign(d.begin() + long(nl) + 1, d.begin() + long(nl) + 1 + long(w) * h);
  return true;
}

// Decoding a restricted view of the code-stream's own components gives
// the components as coded: without all three colour components the
// colour transform is not applied (opj_decompress -c gives the same);
// with all three it is.  Only the components shown hold code-block data.
TEST_F(TileInterfaceTest, OwnComponentsDecodeAsCoded) {
  struct view {
    std::vector<int> comps;  // consecutive code-stream components
  };
  const view views[] = {{{1}}, {{2}}, {{1, 2}}, {{0, 1, 2}}};
  for (const char* args : {"-mct 1 -n 3 -b 16,16", "-mct 1 -n 4 -t 96,64 -b 8,8 -c [32,32]"}) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> data = make(args);
    const std::string j2k = *dir + "/own.j2k";
    {
      FILE* f = std::fopen(j2k.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
    for (const view& v : views) {
      std::string list;
      for (int c : v.comps) list += (list.empty() ? "" : ",") + std::to_string(c);
      SCOPED_TRACE("components " + list);
      const std::string out = *dir + "/own_" + std::to_string(v.comps.size()) + ".pgx";
      // opj_decompress -c never applies the colour transform: all three
      // components are compared with its decoding of the whole image.
      const std::string only = v.comps.size() < 3 ? " -c " + list : "";
      ASSERT_EQ(std::system(("opj_decompress -i " + j2k + " -o " + out + only +
                             " >/dev/null 2>&1")
                                .c_str()),
                0);
      std::vector<std::vector<int>> want(v.comps.size());
      int w = 0, h = 0;
      for (size_t i = 0; i < v.comps.size(); i++)
        ASSERT_TRUE(read_pgx(*dir + "/own_" + std::to_string(v.comps.size()) + "_" +
                                 std::to_string(i) + ".pgx",
                             w, h, want[i]));
      rv_test::scoped_collectors quiet;
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      int64_t compared = 0, wrong = 0;
      try {
        cs.create(&src);
        cs.apply_input_restrictions(v.comps[0], int(v.comps.size()), 0, 0, nullptr, 1);
        rvu_dims range;
        cs.get_tile_range(range);
        std::vector<int32_t> row;
        for (int ty = 0; ty < range.size.y; ty++)
          for (int tx = 0; tx < range.size.x; tx++) {
            rvu_tile tile = cs.open_tile(rvu_coords(range.pos.y + ty, range.pos.x + tx));
            EXPECT_EQ(tile.get_ycc(), v.comps.size() == 3);
            rv_tile* t = tile.get_state();
            rv_test::read_whole_tile(t);
            for (rv_tile_component& tc : t->comps) {
              bool shown = false;
              for (int c : v.comps) shown = shown || c == tc.c;
              EXPECT_EQ(rv_test::kept_blocks(tc) > 0, shown) << "component " << tc.c;
            }
            rvu_multi_synthesis ms;
            ms.create(cs, tile, nullptr, nullptr, 0, 1);
            // The synthesis' outputs keep their indices.
            const bool all = rv_test::for_each_row_in_turn(ms, [&](int c, int y, rvu_sample_line* l) {
              size_t i = 0;
              while (i < v.comps.size() && v.comps[i] != c) i++;
              if (i == v.comps.size()) return;
              const rvu_dims place = ms.plane_dims(c);
              row.resize(size_t(l->width));
              rv_convert_line(l->buf, ms.line_is_reversible(c), l->width, 8, false, row.data(),
                              !ms.line_is_32bit(c));
              for (int x = 0; x < l->width; x++) {
                compared++;
                const size_t at = size_t(place.pos.y + y) * size_t(w) + size_t(place.pos.x + x);
                if (row[size_t(x)] != want[i][at]) wrong++;
              }
            });
            EXPECT_TRUE(all);
            ms.destroy();
            tile.close();
          }
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
      }
      cs.destroy();
      EXPECT_EQ(compared, int64_t(w) * h * int64_t(v.comps.size()));
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Every operation of a handle whose tile is closed raises the
// invalid-interface error naming the operation, and clears the handle.
TEST_F(TileInterfaceTest, ClosedHandleErrors) {
  const std::vector<uint8_t> data = make("-mct 1 -n 3 -t 100,75");
  struct op {
    const char* name;
    std::function<void(rvu_tile&)> call;
  };
  const op ops[] = {
      {"rvu_tile::get_ycc", [](rvu_tile& t) { t.get_ycc(); }},
      {"rvu_tile::get_tile_idx", [](rvu_tile& t) { t.get_tile_idx(); }},
      {"rvu_tile::access_component", [](rvu_tile& t) { t.access_component(0); }},
      {"rvu_tile::get_mct_block_info",
       [](rvu_tile& t) {
         int a, b, c, d;
         t.get_mct_block_info(0, 0, a, b, c, d);
       }},
      {"rvu_tile::get_mct_matrix_info", [](rvu_tile& t) { t.get_mct_matrix_info(0, 0); }},
      {"rvu_tile::get_mct_rxform_info", [](rvu_tile& t) { t.get_mct_rxform_info(0, 0); }},
      {"rvu_tile::get_dependency_info",
       [](rvu_tile& t) {
         bool r;
         t.get_dependency_info(0, 0, r);
       }},
      {"rvu_tile::get_mct_dwt_info",
       [](rvu_tile& t) {
         bool r, s, e;
         int l, f, c, n;
         const float* co = nullptr;
         t.get_mct_dwt_info(0, 0, r, l, f, c, n, s, e, co);
       }},
  };
  rv_test::scoped_collectors quiet;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_dims range;
  cs.get_tile_range(range);
  ASSERT_EQ(range.size, rvu_coords(2, 2));
  for (int ty = 0; ty < 2; ty++)
    for (int tx = 0; tx < 2; tx++) {
      rvu_tile tile = cs.open_tile(rvu_coords(ty, tx));
      EXPECT_EQ(tile.get_tile_idx(), rvu_coords(ty, tx));
      const rvu_tile kept = tile;
      tile.close();
      EXPECT_FALSE(tile.exists());
      for (const op& o : ops) {
        SCOPED_TRACE(o.name);
        rvu_tile stale = kept;
        const std::string text = rv_test::engine_error_of([&] { o.call(stale); });
        EXPECT_NE(text.find(std::string("`") + o.name +
                            "' invoked on an invalid `rvu_tile' interface.  It looks like the "
                            "underlying tile has already been closed."),
                  std::string::npos)
            << text;
        EXPECT_FALSE(stale.exists());
      }
    }
  cs.destroy();
}

}  // namespace
