// Code-streams of the shared conformance set opened through the engine: the
// component sizes at every reduction the stream allows are those that
// opj_decompress writes, and every tile-component's resolutions, subbands
// and code-block partitions are those of the test's own model of the
// canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

const char* const kFiles[] = {
    "a1_mono.j2c", "a2_colr.j2c", "b1_mono.j2c", "c1_mono.j2c", "file1.jp2",
    "file2.jp2",   "file3.jp2",   "file4.jp2",   "p0_01.j2k",   "p0_02.j2k",
    "p0_03.j2k",   "p0_04.j2k",   "p0_05.j2k",   "p0_06.j2k",   "p0_08.j2k",
    "p1_01.j2k",   "p1_02.j2k",   "p1_03.j2k",
};

// Heights and widths of the PGX components opj_decompress writes at
// reduction r; empty when it refuses.
// `extra` adds options (a component selection).
std::vector<std::pair<int, int>> opj_sizes(const std::string& file, int r,
                                           const std::string& extra = "") {
  char dir[] = "/tmp/j2k_geomXXXXXX";
  std::vector<std::pair<int, int>> out;
  if (mkdtemp(dir) == nullptr) return out;
  const std::string cmd = "opj_decompress " + extra + " -r " +
                          std::to_string(r) + " -i '" +
                          file + "' -o '" + dir + "/c.pgx' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == 0) {
    for (int c = 0;; c++) {
      std::ifstream in(std::string(dir) + "/c_" + std::to_string(c) + ".pgx");
      if (!in) break;
      std::string pg, ml, sign;
      int depth = 0, w = 0, h = 0;
      in >> pg >> ml >> sign >> depth >> w >> h;
      out.push_back({h, w});
    }
  }
  (void)std::system(("rm -rf '" + std::string(dir) + "'").c_str());
  return out;
}

// A JP2 file's contiguous code-stream box written to its own file, so that
// opj_decompress reports the code-stream's components (not colour-converted
// ones); other files as they are.
std::string codestream_file(const std::string& path,
                            const std::vector<uint8_t>& data) {
  if (path.compare(path.size() - 4, 4, ".jp2") != 0) return path;
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    size_t len = (size_t(data[pos]) << 24) | (size_t(data[pos + 1]) << 16) |
                 (size_t(data[pos + 2]) << 8) | data[pos + 3];
    if (len == 0) len = data.size() - pos;
    if (len < 8 || pos + len > data.size()) break;
    if (std::string(data.begin() + long(pos) + 4, data.begin() + long(pos) + 8) ==
        "jp2c") {
      const std::string out = "/tmp/j2k_geom_" + std::to_string(getpid()) + ".j2k";
      std::ofstream f(out, std::ios::binary);
      f.write(reinterpret_cast<const char*>(data.data() + pos + 8),
              std::streamsize(len - 8));
      return out;
    }
    pos += len;
  }
  ADD_FAILURE() << "no code-stream box in " << path;
  return path;
}

// The file opened as the codec module opens it: a raw code-stream over
// memory, a JP2 file through its code-stream box.
struct opened_file {
  explicit opened_file(const std::string& path)
      : data(zr_test::ReadFileBytes(path)), raw(data.data(), int(data.size())) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".jp2") == 0) {
      jp2.reset(new jp2_test::opened_jp2(data));
      EXPECT_TRUE(jp2->opened);
      EXPECT_TRUE(jp2->source.read_header());
      cs.create(&jp2->source);
    } else {
      cs.create(&raw);
    }
  }
  ~opened_file() { cs.destroy(); }
  std::vector<uint8_t> data;
  rvu_simple_mem_source raw;
  std::unique_ptr<jp2_test::opened_jp2> jp2;
  rvu_codestream cs;
};

TEST(CodestreamConformanceTest, ComponentSizesAtEveryReduction) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::string path =
        zr_test::DataPath(std::string("jpeg2000/conformance/input/") + name);
    opened_file f(path);
    const std::string cs_path = codestream_file(path, f.data);
    const int levels = f.cs.get_fewest_levels();
    for (int r = 0; r <= levels; r++) {
      SCOPED_TRACE(r);
      std::vector<std::pair<int, int>> want = opj_sizes(cs_path, r);
      if (r == 0) {
        ASSERT_FALSE(want.empty());
      }
      if (want.empty()) continue;  // a tile with fewer levels
      f.cs.apply_input_restrictions(0, 0, r, 0, nullptr);
      const int n = f.cs.get_component_count();
      ASSERT_EQ(size_t(n), want.size());
      rvu_coords s0;
      f.cs.get_sampling(0, s0);
      for (int c = 0; c < n; c++) {
        rvu_dims d;
        f.cs.get_dims(c, d);
        rvu_coords s;
        f.cs.get_sampling(c, s);
        if (s != s0) {  // opj_decompress would upsample it with the others
          std::vector<std::pair<int, int>> one =
              opj_sizes(cs_path, r, "-c " + std::to_string(c));
          ASSERT_EQ(one.size(), 1u);
          want[size_t(c)] = one[0];
        }
        EXPECT_EQ(d.size.y, want[size_t(c)].first) << "component " << c;
        EXPECT_EQ(d.size.x, want[size_t(c)].second) << "component " << c;
      }
    }
    if (cs_path != path) std::remove(cs_path.c_str());
  }
}

int64_t ceil_div(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Expects `d` to span rows [y0, y1) and columns [x0, x1).
void expect_span(const rvu_dims& d, int64_t y0, int64_t y1, int64_t x0, int64_t x1) {
  EXPECT_EQ(d.pos.y, y0);
  EXPECT_EQ(d.pos.x, x0);
  EXPECT_EQ(d.size.y, y1 - y0);
  EXPECT_EQ(d.size.x, x1 - x0);
}

// The exponent of the least power of 2 at or above n.
int exponent_above(int n) {
  int e = 0;
  while ((1 << e) < n) e++;
  return e;
}

// The first index and count of the cells of size 2^e that meet [a, b).
std::pair<int64_t, int64_t> cells(int64_t a, int64_t b, int e) {
  if (b <= a) return {floor_div(a, int64_t(1) << e), 0};
  return {floor_div(a, int64_t(1) << e), ceil_div(b, int64_t(1) << e) - floor_div(a, int64_t(1) << e)};
}

// Expects `range` to be the partition cells (first, count) of each
// direction, or empty when either direction has none.
void expect_cells(const rvu_dims& range, std::pair<int64_t, int64_t> y,
                  std::pair<int64_t, int64_t> x) {
  if (y.second > 0 && x.second > 0) {
    EXPECT_EQ(range.pos.y, y.first);
    EXPECT_EQ(range.pos.x, x.first);
    EXPECT_EQ(range.size.y, y.second);
    EXPECT_EQ(range.size.x, x.second);
  } else {
    EXPECT_EQ(int64_t(range.size.y) * range.size.x, 0);
  }
}

TEST(CodestreamConformanceTest, SubbandsAndBlocksOfEveryTileComponent) {
  // The model: a tile-component spans ceil(tile edge / sampling); resolution
  // r of L levels spans ceil(edge / 2^(L-r)); a detail band of resolution r
  // spans ceil((edge - 2^(n-1) o) / 2^n) with n = L - r + 1 and o = 1 on the
  // high-pass side; precincts of 2^P and code-blocks of 2^min(B, P - 1)
  // (2^min(B, P) at resolution 0) are anchored at 0.
  int checked = 0;
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    opened_file f(zr_test::DataPath(std::string("jpeg2000/conformance/input/") + name));
    rv_stream_state& st = *f.cs.get_state();
    rvu_params* cod = st.siz->find_cluster("COD");
    for (int t = 0; t < st.tile_rows * st.tile_cols; t++) {
      SCOPED_TRACE(t);
      const int row = t / st.tile_cols, col = t % st.tile_cols;
      const int64_t ty0 = std::max<int64_t>(st.tile_origin.y + int64_t(row) * st.tile_size.y, st.canvas.pos.y);
      const int64_t tx0 = std::max<int64_t>(st.tile_origin.x + int64_t(col) * st.tile_size.x, st.canvas.pos.x);
      const int64_t ty1 = std::min<int64_t>(st.tile_origin.y + int64_t(row + 1) * st.tile_size.y,
                                            int64_t(st.canvas.pos.y) + st.canvas.size.y);
      const int64_t tx1 = std::min<int64_t>(st.tile_origin.x + int64_t(col + 1) * st.tile_size.x,
                                            int64_t(st.canvas.pos.x) + st.canvas.size.x);
      rvu_tile tile = f.cs.open_tile(rvu_coords(row, col));
      rv_tile* tl = tile.get_state();
      ASSERT_NE(tl, nullptr);
      ASSERT_EQ(int(tl->comps.size()), st.num_components);
      for (int c = 0; c < st.num_components; c++) {
        SCOPED_TRACE(c);
        rv_tile_component& tc = tl->comps[size_t(c)];
        rvu_params* ccod = cod->locate(t, c, 0);
        int levels = 0, bh = 0, bw = 0;
        bool use_prec = false;
        ASSERT_TRUE(ccod->get_int("Clevels", 0, 0, levels));
        ASSERT_TRUE(ccod->get_int("Cblk", 0, 0, bh));
        ASSERT_TRUE(ccod->get_int("Cblk", 0, 1, bw));
        ccod->get_bool("Cuse_precincts", 0, 0, use_prec);
        const int beh = exponent_above(bh), bew = exponent_above(bw);
        const int64_t sy = st.comps[c].sampling.y, sx = st.comps[c].sampling.x;
        const int64_t cy0 = ceil_div(ty0, sy), cy1 = ceil_div(ty1, sy);
        const int64_t cx0 = ceil_div(tx0, sx), cx1 = ceil_div(tx1, sx);
        expect_span(tc.dims, cy0, cy1, cx0, cx1);
        ASSERT_EQ(int(tc.res.size()), levels + 1);
        for (int r = 0; r <= levels; r++) {
          SCOPED_TRACE(r);
          const rv_resolution& res = tc.res[size_t(r)];
          int ph = 1 << 15, pw = 1 << 15;
          if (use_prec) {
            ccod->get_int("Cprecincts", levels - r, 0, ph);
            ccod->get_int("Cprecincts", levels - r, 1, pw);
          }
          const int peh = exponent_above(ph), pew = exponent_above(pw);
          const int64_t d = int64_t(1) << (levels - r);
          const int64_t ry0 = ceil_div(cy0, d), ry1 = ceil_div(cy1, d);
          const int64_t rx0 = ceil_div(cx0, d), rx1 = ceil_div(cx1, d);
          expect_span(res.dims, ry0, ry1, rx0, rx1);
          EXPECT_EQ(res.prec_exp, rvu_coords(peh, pew));
          expect_cells(res.prec_range, cells(ry0, ry1, peh), cells(rx0, rx1, pew));
          // (y offset, x offset) of each band: LL at resolution 0, else the
          // three detail bands.
          std::vector<std::pair<int, int>> want;
          if (r == 0)
            want = {{0, 0}};
          else
            want = {{0, 1}, {1, 0}, {1, 1}};
          ASSERT_EQ(res.bands.size(), want.size());
          const int n = (r == 0) ? levels : levels - r + 1;
          const int ey = std::min(beh, r == 0 ? peh : peh - 1);
          const int ex = std::min(bew, r == 0 ? pew : pew - 1);
          for (size_t b = 0; b < want.size(); b++) {
            SCOPED_TRACE(b);
            const rv_subband& band = res.bands[b];
            const rv_decomposition_node& node = res.nodes[size_t(band.node)];
            const int oy = (r == 0) ? 0 : int(node.branch_y == 1);
            const int ox = (r == 0) ? 0 : int(node.branch_x == 1);
            EXPECT_EQ(std::make_pair(oy, ox), want[b]);
            const int64_t half = (n == 0) ? 0 : (int64_t(1) << (n - 1));
            const int64_t by0 = ceil_div(cy0 - half * oy, int64_t(1) << n);
            const int64_t by1 = ceil_div(cy1 - half * oy, int64_t(1) << n);
            const int64_t bx0 = ceil_div(cx0 - half * ox, int64_t(1) << n);
            const int64_t bx1 = ceil_div(cx1 - half * ox, int64_t(1) << n);
            expect_span(band.dims, by0, by1, bx0, bx1);
            EXPECT_EQ(band.block_exp, rvu_coords(ey, ex));
            expect_cells(band.block_range, cells(by0, by1, ey), cells(bx0, bx1, ex));
            checked++;
          }
        }
      }
      tile.close();
    }
  }
  EXPECT_GT(checked, 900);
}

}  // namespace
