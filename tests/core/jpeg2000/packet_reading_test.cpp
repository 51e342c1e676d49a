// Packet reading over the shared conformance code-streams and a matrix of
// code-streams made by opj_compress: every packet is read once, in the
// order of the test's own model of the progressions, and the bytes of every
// tile-part add up to its length.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/jpeg2000/rv_tiles.h"
#include "core/jpeg2000/rvu_codestream.h"
#include "tests/core/jpeg2000/block_records.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

typedef std::tuple<int, int, int, int, int> packet_id;  // l, r, c, row, col

struct walk_result {
  bool ok = false;
  std::map<int, std::vector<packet_id>> packets;  // per tile, in order
  std::map<int, int64_t> tpart_bytes;             // per tile-part: what was read
  std::vector<rv_stream_state::tpart_record> tparts;
  std::vector<std::pair<int, int>> layers_precincts;  // per tile (model)
  std::vector<std::string> blocks;                 // one line per block
  std::map<int, std::vector<packet_id>> expected;  // model order (no POC)
  bool has_poc = false;
  int plt_addressed = 0;   // precincts given an address by the PLT index
  int plt_mismatches = 0;  // ... that differs from where reading found them
};

int ceil_div(int64_t a, int64_t b) { return rv_ceil_div(a, b); }
int floor_div(int64_t a, int64_t b) { return rv_floor_div(a, b); }

// T.800 B.6 and B.12 for one tile: the precinct grids of every
// tile-component and resolution, and the packet order of the progression.
struct tile_model {
  struct res_model {
    int x0, y0, x1, y1, ppx, ppy, nx, ny;
  };
  std::vector<std::vector<res_model>> comps;  // [c][r]
  std::vector<std::pair<int, int>> sampling;  // (y, x)
  int layers = 1, order = 0;
  int tx0, ty0, tx1, ty1;

  tile_model(rv_stream_state& cs, int t) {
    rvu_params* cod = cs.siz->find_cluster("COD");
    const int row = t / cs.tile_cols, col = t % cs.tile_cols;
    ty0 = std::max<int64_t>(cs.tile_origin.y + int64_t(row) * cs.tile_size.y, cs.canvas.pos.y);
    tx0 = std::max<int64_t>(cs.tile_origin.x + int64_t(col) * cs.tile_size.x, cs.canvas.pos.x);
    ty1 = std::min<int64_t>(cs.tile_origin.y + int64_t(row + 1) * cs.tile_size.y,
                            int64_t(cs.canvas.pos.y) + cs.canvas.size.y);
    tx1 = std::min<int64_t>(cs.tile_origin.x + int64_t(col + 1) * cs.tile_size.x,
                            int64_t(cs.canvas.pos.x) + cs.canvas.size.x);
    rvu_params* tcod = cod->locate(t, -1, 0);
    tcod->get_int("Clayers", 0, 0, layers);
    tcod->get_int("Corder", 0, 0, order);
    for (int c = 0; c < cs.num_components; c++) {
      const int sy = cs.comps[c].sampling.y, sx = cs.comps[c].sampling.x;
      sampling.push_back({sy, sx});
      rvu_params* ccod = cod->locate(t, c, 0);
      int levels = 0;
      bool use_prec = false;
      ccod->get_int("Clevels", 0, 0, levels);
      ccod->get_bool("Cuse_precincts", 0, 0, use_prec);
      const int tcx0 = ceil_div(tx0, sx), tcx1 = ceil_div(tx1, sx);
      const int tcy0 = ceil_div(ty0, sy), tcy1 = ceil_div(ty1, sy);
      std::vector<res_model> rs;
      for (int r = 0; r <= levels; r++) {
        res_model m;
        const int64_t d = int64_t(1) << (levels - r);
        m.x0 = ceil_div(tcx0, d);
        m.x1 = ceil_div(tcx1, d);
        m.y0 = ceil_div(tcy0, d);
        m.y1 = ceil_div(tcy1, d);
        int h = 1 << 15, w = 1 << 15;
        if (use_prec) {
          ccod->get_int("Cprecincts", levels - r, 0, h);
          ccod->get_int("Cprecincts", levels - r, 1, w);
        }
        m.ppy = 0;
        while ((1 << m.ppy) < h) m.ppy++;
        m.ppx = 0;
        while ((1 << m.ppx) < w) m.ppx++;
        m.nx = m.x1 > m.x0 ? ceil_div(m.x1, int64_t(1) << m.ppx) - floor_div(m.x0, int64_t(1) << m.ppx) : 0;
        m.ny = m.y1 > m.y0 ? ceil_div(m.y1, int64_t(1) << m.ppy) - floor_div(m.y0, int64_t(1) << m.ppy) : 0;
        if (m.nx == 0 || m.ny == 0) m.nx = m.ny = 0;
        rs.push_back(m);
      }
      comps.push_back(rs);
    }
  }

  int precincts() const {
    int n = 0;
    for (const auto& rs : comps)
      for (const res_model& m : rs) n += m.nx * m.ny;
    return n;
  }

  // The precinct of resolution r of component c at canvas (y, x) in the
  // position-driven orders, or false when none starts there.
  bool precinct_at(int c, int r, int64_t y, int64_t x, int& row, int& col) const {
    const res_model& m = comps[size_t(c)][size_t(r)];
    if (m.nx == 0) return false;
    const int levels = int(comps[size_t(c)].size()) - 1;
    const int64_t sy = sampling[size_t(c)].first, sx = sampling[size_t(c)].second;
    const int64_t ystep = sy << (m.ppy + levels - r), xstep = sx << (m.ppx + levels - r);
    const bool yok = y % ystep == 0 ||
                     (y == ty0 && ((int64_t(m.y0) << (levels - r)) % (int64_t(1) << (m.ppy + levels - r))) != 0);
    const bool xok = x % xstep == 0 ||
                     (x == tx0 && ((int64_t(m.x0) << (levels - r)) % (int64_t(1) << (m.ppx + levels - r))) != 0);
    if (!yok || !xok) return false;
    const int64_t d = int64_t(1) << (levels - r);
    col = floor_div(ceil_div(x, sx * d), int64_t(1) << m.ppx) - floor_div(m.x0, int64_t(1) << m.ppx);
    row = floor_div(ceil_div(y, sy * d), int64_t(1) << m.ppy) - floor_div(m.y0, int64_t(1) << m.ppy);
    return true;
  }

  std::vector<packet_id> sequence() const {
    std::vector<packet_id> out;
    const int nc = int(comps.size());
    int maxr = 0;
    for (const auto& rs : comps) maxr = std::max(maxr, int(rs.size()));
    auto all_precincts = [&](int l, int r, int c) {
      if (r >= int(comps[size_t(c)].size())) return;
      const res_model& m = comps[size_t(c)][size_t(r)];
      for (int py = 0; py < m.ny; py++)
        for (int px = 0; px < m.nx; px++) out.emplace_back(l, r, c, py, px);
    };
    // Grid steps of the position-driven orders.
    int64_t ystep = INT64_MAX, xstep = INT64_MAX;
    for (int c = 0; c < nc; c++)
      for (int r = 0; r < int(comps[size_t(c)].size()); r++) {
        const int levels = int(comps[size_t(c)].size()) - 1;
        ystep = std::min<int64_t>(ystep, int64_t(sampling[size_t(c)].first) << (comps[size_t(c)][size_t(r)].ppy + levels - r));
        xstep = std::min<int64_t>(xstep, int64_t(sampling[size_t(c)].second) << (comps[size_t(c)][size_t(r)].ppx + levels - r));
      }
    auto positions = [&](auto&& body) {
      for (int64_t y = ty0; y < ty1; y += (y % ystep == 0) ? ystep : ystep - ((y % ystep + ystep) % ystep))
        for (int64_t x = tx0; x < tx1; x += (x % xstep == 0) ? xstep : xstep - ((x % xstep + xstep) % xstep))
          body(y, x);
    };
    int row, col;
    switch (order) {
      case 0:
        for (int l = 0; l < layers; l++)
          for (int r = 0; r < maxr; r++)
            for (int c = 0; c < nc; c++) all_precincts(l, r, c);
        break;
      case 1:
        for (int r = 0; r < maxr; r++)
          for (int l = 0; l < layers; l++)
            for (int c = 0; c < nc; c++) all_precincts(l, r, c);
        break;
      case 2:
        for (int r = 0; r < maxr; r++)
          positions([&](int64_t y, int64_t x) {
            for (int c = 0; c < nc; c++)
              if (r < int(comps[size_t(c)].size()) && precinct_at(c, r, y, x, row, col))
                for (int l = 0; l < layers; l++) out.emplace_back(l, r, c, row, col);
          });
        break;
      case 3:
        positions([&](int64_t y, int64_t x) {
          for (int c = 0; c < nc; c++)
            for (int r = 0; r < int(comps[size_t(c)].size()); r++)
              if (precinct_at(c, r, y, x, row, col))
                for (int l = 0; l < layers; l++) out.emplace_back(l, r, c, row, col);
        });
        break;
      case 4:
        for (int c = 0; c < nc; c++)
          positions([&](int64_t y, int64_t x) {
            for (int r = 0; r < int(comps[size_t(c)].size()); r++)
              if (precinct_at(c, r, y, x, row, col))
                for (int l = 0; l < layers; l++) out.emplace_back(l, r, c, row, col);
          });
        break;
    }
    return out;
  }
};

// A source that cannot seek.
class sequential_source : public rvu_compressed_source {
 public:
  sequential_source(const uint8_t* d, int n) : data(d), size(n) {}
  int get_capability_flags() override { return RVU_SOURCE_CAP_SEQUENTIAL; }
  int read(rvu_byte* buf, int n) override {
    if (n > size - pos) n = size - pos;
    if (n < 0) n = 0;
    std::copy(data + pos, data + pos + n, buf);
    pos += n;
    return n;
  }

 private:
  const uint8_t* data;
  int size;
  int pos = 0;
};

void hook(void* ctx, int tile, const rv_packet_record& rec) {
  walk_result& w = *static_cast<walk_result*>(ctx);
  w.packets[tile].emplace_back(rec.layer, rec.resolution, rec.component,
                               rec.precinct.y, rec.precinct.x);
  w.tpart_bytes[rec.tpart] +=
      rec.marker_bytes + rec.body_bytes + (rec.packed ? 0 : rec.header_bytes);
}

// Opens every tile in order and reads every block's record.
walk_result walk(rvu_compressed_source* src) {
  walk_result w;
  rvu_codestream cs;
  try {
    cs.create(src);
    rv_stream_state& st = *cs.get_state();
    st.packet_hook = hook;
    st.packet_hook_ctx = &w;

    const int n = st.tile_rows * st.tile_cols;
    for (int t = 0; t < n; t++) {
      rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
      tile_model model(st, t);
      w.layers_precincts.push_back({model.layers, model.precincts()});
      w.expected[t] = model.sequence();
      int pv = 0;
      if (st.siz->find_cluster("POC")->locate(t, -1, 0)->get_int("Porder", 0, 0, pv))
        w.has_poc = true;
      rv_tile* tl = tile.get_state();
      rv_codeblock_record rec;
      if (tl != nullptr)
        for (rv_tile_component& tc : tl->comps)
          for (rv_resolution& res : tc.res)
            for (int py = 0; py < res.prec_range.size.y; py++)
              for (int px = 0; px < res.prec_range.size.x; px++) {
                rv_precinct* pr = res.precinct(py, px);
                if (pr->seek_address != 0) {
                  w.plt_addressed++;
                  if (pr->seek_address != pr->data_start) w.plt_mismatches++;
                }
                for (rv_precinct_band& pb : pr->bands)
                  for (int i = 0; i < pb.blocks.y * pb.blocks.x; i++) {
                    w.blocks.push_back(
                        rv_test::block_record(pb.nodes[size_t(i)], tl->num_layers, rec));
                  }
              }
      tile.close();
    }
    w.tparts = st.tparts;
    w.ok = true;
  } catch (int) {
  }
  cs.destroy();
  return w;
}

int order_checks = 0;  // tiles whose order was compared with the model

// Runs the checks on one file (a .jp2 through its code-stream box).
int plt_addressed = 0;

void check_file(const std::string& path) {
  SCOPED_TRACE(path);
  std::vector<uint8_t> data = zr_test::ReadFileBytes(path);
  const bool is_jp2 = path.size() > 4 && path.compare(path.size() - 4, 4, ".jp2") == 0;
  walk_result w;
  if (is_jp2) {
    jp2_test::opened_jp2 j(data);
    ASSERT_TRUE(j.opened);
    ASSERT_TRUE(j.source.read_header());
    w = walk(&j.source);
  } else {
    rvu_simple_mem_source src(data.data(), int(data.size()));
    w = walk(&src);
  }
  ASSERT_TRUE(w.ok);
  for (size_t t = 0; t < w.layers_precincts.size(); t++) {
    SCOPED_TRACE(t);
    const std::vector<packet_id>& got = w.packets[int(t)];
    EXPECT_EQ(int(got.size()), w.layers_precincts[t].first * w.layers_precincts[t].second);
    std::map<packet_id, int> seen;
    for (const packet_id& p : got) seen[p]++;
    for (const auto& s : seen) EXPECT_EQ(s.second, 1);
    if (!w.has_poc) {
      order_checks++;
      EXPECT_TRUE(got == w.expected[int(t)]);
    }
  }
  // Precinct addresses from PLT segments: where each precinct's data is.
  EXPECT_EQ(w.plt_mismatches, 0);
  plt_addressed += w.plt_addressed;
  // Tile-part lengths: header plus packets (packed headers excepted).
  for (size_t i = 0; i < w.tparts.size(); i++) {
    const auto& tp = w.tparts[i];
    if (tp.psot == 0) continue;
    const int64_t read = tp.header_bytes + w.tpart_bytes[int(i)];
    EXPECT_EQ(read, tp.psot) << "tile-part " << i;
  }
  // Without seeking: the same records.
  if (!is_jp2) {
    sequential_source seq(data.data(), int(data.size()));
    walk_result s = walk(&seq);
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(s.blocks == w.blocks);
    EXPECT_TRUE(s.packets == w.packets);
  }
}

TEST(PacketReadingTest, ConformanceStreams) {
  const char* files[] = {"a1_mono.j2c", "a2_colr.j2c", "b1_mono.j2c", "c1_mono.j2c",
                         "file1.jp2",   "file2.jp2",   "file3.jp2",   "file4.jp2",
                         "p0_01.j2k",   "p0_02.j2k",   "p0_03.j2k",   "p0_04.j2k",
                         "p0_05.j2k",   "p0_06.j2k",   "p0_08.j2k",   "p1_01.j2k",
                         "p1_02.j2k",   "p1_03.j2k"};
  for (const char* f : files)
    check_file(zr_test::DataPath(std::string("jpeg2000/conformance/input/") + f));
  EXPECT_GT(order_checks, 30);  // every tile of the streams without POC
}

TEST(PacketReadingTest, OpjCompressMatrix) {
  char dir[] = "/tmp/j2k_matrixXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  const std::string photo = zr_test::DataPath("photos/chelsea.png");
  ASSERT_EQ(std::system(("convert '" + photo + "' -resize 200x150 " + d + "/in.ppm").c_str()), 0);
  const char* matrix[] = {
      "-p LRCP -r 20,10,5 -n 4",
      "-p RLCP -r 20,10,5 -n 4",
      "-p RPCL -r 20,10,5 -n 4 -c [32,32],[16,16]",
      "-p PCRL -r 20,10,5 -n 4 -c [64,64],[32,32],[16,16]",
      "-p CPRL -r 20,10,5 -n 4 -c [32,32]",
      "-n 2",
      "-b 16,16 -n 3",
      "-c [32,32] -b 8,8",
      "-t 64,64 -T 10,10 -d 20,20 -n 3",
      "-d 3,5 -n 3",
      "-s 2,2 -n 3",
      "-SOP -EPH -r 30,10 -n 3",
      "-PLT -p LRCP -r 20,5 -n 3",
      "-PLT -p RLCP -r 20,5 -n 3",
      "-PLT -p RPCL -r 20,5 -n 3 -c [32,32]",
      "-PLT -p PCRL -r 20,5 -c [32,32] -n 3",
      "-PLT -p CPRL -r 20,5 -c [32,32] -n 3",
      "-TLM -t 64,64 -TP R -r 10,2 -n 3",
      "-TLM -t 64,64 -TP L -r 10,2 -n 3",
      "-TLM -t 64,64 -TP C -r 10,2 -n 3",
      "-r 10,2,1 -n 3 -t 100,100 -POC T1=0,0,3,2,3,RLCP/T1=2,0,3,3,3,LRCP",
      "-r 10,2,1 -n 3 -t 100,100 -TP R -POC T1=0,0,3,3,2,LRCP/T1=0,2,3,3,3,RLCP",
      "-r 10,2,1 -n 3 -t 100,100 -TP L -POC T1=0,0,3,3,3,LRCP",
      "-SOP -EPH -p PCRL -c [32,32] -r 10,3 -n 3 -t 100,75",
  };
  int i = 0;
  for (const char* args : matrix) {
    const std::string out = d + "/m" + std::to_string(i++) + ".j2k";
    ASSERT_EQ(std::system(("opj_compress -i " + d + "/in.ppm -o " + out + " " + args +
                           " >/dev/null 2>&1").c_str()),
              0)
        << args;
    SCOPED_TRACE(args);
    check_file(out);
  }
  (void)std::system(("rm -rf '" + d + "'").c_str());
  // The PLT streams in orders that keep precincts together gave addresses.
  EXPECT_GT(plt_addressed, 100);
}

}  // namespace
