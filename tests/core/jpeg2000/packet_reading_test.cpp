// Packet reading over the shared conformance code-streams and a matrix of
// code-streams made by opj_compress: every packet is read once, in the
// order of the test's own model of the progressions, and the bytes of every
// tile-part add up to its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "tests/core/jpeg2000/block_records.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "tests/core/jpeg2000/tile_reading.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

typedef std::tuple<int, int, int, int, int> packet_id;  // l, r, c, row, col

struct walk_result {
  bool ok = false;
  std::map<int, std::vector<packet_id>> packets;  // per tile, in order
  std::map<int, int64_t> tpart_bytes;             // per tile-part: what was read
  std::map<int, int64_t> packed_bytes;            // ... of its packed headers
  std::vector<rv_packet_record> records;          // every packet, as read
  std::vector<rv_stream_state::tpart_record> tparts;
  std::vector<std::pair<int, int>> layers_precincts;  // per tile (model)
  std::vector<std::string> blocks;                 // one line per block
  std::map<int, std::vector<packet_id>> expected;  // model order (no POC)
  std::map<int, std::vector<std::vector<packet_id>>> by_order;  // ... of each order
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
  // SOP segments are 6 bytes and EPH markers 2: with packed headers the
  // EPH follows the header in the packed data, the SOP stays in the stream.
  const int eph = rec.packed ? rec.marker_bytes % 6 : 0;
  w.tpart_bytes[rec.tpart] +=
      rec.marker_bytes - eph + rec.body_bytes + (rec.packed ? 0 : rec.header_bytes);
  if (rec.packed) w.packed_bytes[rec.tpart] += rec.header_bytes + eph;
  w.records.push_back(rec);
}

int be16(const std::vector<uint8_t>& d, size_t p) { return (d[p] << 8) | d[p + 1]; }
int64_t be32(const std::vector<uint8_t>& d, size_t p) {
  return (int64_t(d[p]) << 24) | (d[p + 1] << 16) | (d[p + 2] << 8) | d[p + 3];
}

// The packed packet-header bytes of every tile-part of a raw code-stream,
// keyed by the position of its SOT, as the test reads them itself: the
// Nppm values of the main header's PPM data in turn, or the body bytes of
// the tile-part's PPT segments (after their Zppt).  Empty when the stream
// uses neither.
std::map<int64_t, int64_t> packed_totals(const std::vector<uint8_t>& d) {
  std::map<int64_t, int64_t> out;
  std::map<int, std::vector<uint8_t>> ppm;  // by Zppm
  size_t p = 2;
  while (p + 4 <= d.size() && be16(d, p) != 0xFF90) {
    const int len = be16(d, p + 2);
    if (be16(d, p) == 0xFF60)
      ppm[d[p + 4]].assign(d.begin() + long(p) + 5, d.begin() + long(p) + 2 + len);
    p += 2 + size_t(len);
  }
  std::vector<uint8_t> packed;
  for (const auto& z : ppm) packed.insert(packed.end(), z.second.begin(), z.second.end());
  size_t nppm = 0;  // where the next Nppm is
  while (p + 12 <= d.size() && be16(d, p) == 0xFF90) {
    const int64_t psot = be32(d, p + 6);
    int64_t ppt = 0;
    bool has_ppt = false;
    for (size_t q = p + 12; q + 4 <= d.size() && be16(d, q) != 0xFF93;
         q += 2 + size_t(be16(d, q + 2)))
      if (be16(d, q) == 0xFF61) {
        has_ppt = true;
        ppt += be16(d, q + 2) - 3;
      }
    if (has_ppt) out[int64_t(p)] = ppt;
    if (!ppm.empty() && nppm + 4 <= packed.size()) {
      out[int64_t(p)] = be32(packed, nppm);
      nppm += 4 + size_t(be32(packed, nppm));
    }
    if (psot == 0) break;
    p += size_t(psot);
  }
  return out;
}

// Opens every tile in order and reads every block's record.
// (`resilient`: the reading mode that recovers from damaged packets.)
walk_result walk(rvu_compressed_source* src, bool resilient = false) {
  walk_result w;
  rvu_codestream cs;
  rv_stream_state* state = nullptr;
  try {
    cs.create(src);
    rv_stream_state& st = *cs.get_state();
    state = &st;
    st.resilient = resilient;
    st.packet_hook = hook;
    st.packet_hook_ctx = &w;

    const int n = st.tile_rows * st.tile_cols;
    for (int t = 0; t < n; t++) {
      rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
      tile_model model(st, t);
      w.layers_precincts.push_back({model.layers, model.precincts()});
      w.expected[t] = model.sequence();
      for (int o = 0; o < 5; o++) {
        tile_model m = model;
        m.order = o;
        w.by_order[t].push_back(m.sequence());
      }
      int pv = 0;
      if (st.siz->find_cluster("POC")->locate(t, -1, 0)->get_int("Porder", 0, 0, pv))
        w.has_poc = true;
      rv_tile* tl = tile.get_state();
      rv_test::read_whole_tile(tl);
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
    w.ok = true;
  } catch (int) {
  }
  if (state != nullptr) w.tparts = state->tparts;  // also after an error
  cs.destroy();
  return w;
}

int order_checks = 0;  // tiles whose order was compared with the model

// Runs the checks on one file (a .jp2 through its code-stream box).
int plt_addressed = 0;
int packed_checks = 0;  // tile-parts whose packed headers were counted

void check_data(const std::vector<uint8_t>& data, bool is_jp2);

void check_file(const std::string& path) {
  SCOPED_TRACE(path);
  const bool is_jp2 = path.size() > 4 && path.compare(path.size() - 4, 4, ".jp2") == 0;
  check_data(zr_test::ReadFileBytes(path), is_jp2);
}

// A raw code-stream through the walk, as memory and without seeking.
walk_result walk_bytes(const std::vector<uint8_t>& data, bool seekable = true,
                       bool resilient = false) {
  if (seekable) {
    rvu_simple_mem_source src(data.data(), int(data.size()));
    return walk(&src, resilient);
  }
  sequential_source seq(data.data(), int(data.size()));
  return walk(&seq, resilient);
}

void check_data(const std::vector<uint8_t>& data, bool is_jp2) {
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
  // Packed headers, with their EPH markers, add up to the packed data of
  // their tile-part.
  if (!is_jp2) {
    const std::map<int64_t, int64_t> packed = packed_totals(data);
    for (size_t i = 0; i < w.tparts.size(); i++) {
      const auto it = packed.find(w.tparts[i].pos);
      if (it == packed.end()) {
        EXPECT_EQ(w.packed_bytes.count(int(i)), 0u) << "tile-part " << i;
        continue;
      }
      packed_checks++;
      EXPECT_EQ(w.packed_bytes[int(i)], it->second) << "tile-part " << i;
    }
  } else {
    EXPECT_TRUE(w.packed_bytes.empty());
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
  EXPECT_GE(packed_checks, 2);  // p1_02 (PPT) and p1_03 (PPM)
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

// Code-streams made by opj_compress from the test photo, in a folder of
// their own.
class opj_streams {
 public:
  opj_streams() {
    char dir[] = "/tmp/j2k_packedXXXXXX";
    if (mkdtemp(dir) != nullptr) folder = dir;
    const std::string photo = zr_test::DataPath("photos/chelsea.png");
    made = !folder.empty() &&
           std::system(("convert '" + photo + "' -resize 200x150 " + folder + "/in.ppm").c_str()) == 0;
  }
  ~opj_streams() {
    if (!folder.empty()) (void)std::system(("rm -rf '" + folder + "'").c_str());
  }
  // The stream opj_compress makes with `args`; empty when it fails.
  std::vector<uint8_t> make(const std::string& args) {
    const std::string out = folder + "/s.j2k";
    std::remove(out.c_str());
    if (!made || std::system(("opj_compress -i " + folder + "/in.ppm -o " + out + " " + args +
                              " >/dev/null 2>&1").c_str()) != 0)
      return {};
    return zr_test::ReadFileBytes(out);
  }

 private:
  std::string folder;
  bool made = false;
};

void put16(std::vector<uint8_t>& o, int64_t v) {
  o.push_back(uint8_t(v >> 8));
  o.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& o, int64_t v) {
  put16(o, v >> 16);
  put16(o, v & 0xFFFF);
}

// `data` as PPM (0xFF60) or PPT (0xFF61) segments of at most `most` body
// bytes after their Z index, never cut inside a 4-byte field starting at
// one of `whole`; in Z order, or in reverse when `reverse`.
std::vector<uint8_t> packed_segments(int code, const std::vector<uint8_t>& data,
                                     const std::vector<size_t>& whole, size_t most,
                                     bool reverse) {
  std::vector<std::vector<uint8_t>> segs;
  for (size_t at = 0; at < data.size();) {
    size_t end = std::min(data.size(), at + most);
    for (size_t w : whole)
      if (w < end && end < w + 4) end = w;
    std::vector<uint8_t> seg;
    put16(seg, code);
    put16(seg, int64_t(end - at) + 3);
    seg.push_back(uint8_t(segs.size()));
    seg.insert(seg.end(), data.begin() + long(at), data.begin() + long(end));
    segs.push_back(seg);
    at = end;
  }
  EXPECT_LE(segs.size(), 256u);
  if (reverse) std::reverse(segs.begin(), segs.end());
  std::vector<uint8_t> out;
  for (const auto& s : segs) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// A raw code-stream with its packet headers, and their EPH markers, moved
// to packed headers: PPM segments of the main header (`ppm`) or PPT
// segments of every tile-part header, of at most `most` bytes each (in
// reverse Z order when `reverse`).  SOP segments and bodies stay where they
// were.  `w` is the stream's own walk, without seeking.
std::vector<uint8_t> packed_copy(const std::vector<uint8_t>& d, const walk_result& w, bool ppm,
                                 size_t most, bool reverse) {
  const size_t n = w.tparts.size();
  std::vector<std::vector<uint8_t>> heads(n), bodies(n);
  std::vector<rv_packet_record> recs = w.records;
  std::sort(recs.begin(), recs.end(),
            [](const rv_packet_record& a, const rv_packet_record& b) { return a.start < b.start; });
  for (const rv_packet_record& r : recs) {
    EXPECT_FALSE(r.packed);
    const long at = long(r.start), sop = r.marker_bytes >= 6 ? 6 : 0;
    const long head = r.header_bytes + r.marker_bytes - sop;
    std::vector<uint8_t>& b = bodies[size_t(r.tpart)];
    b.insert(b.end(), d.begin() + at, d.begin() + at + sop);
    b.insert(b.end(), d.begin() + at + sop + head, d.begin() + at + sop + head + r.body_bytes);
    heads[size_t(r.tpart)].insert(heads[size_t(r.tpart)].end(), d.begin() + at + sop,
                                  d.begin() + at + sop + head);
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return w.tparts[a].pos < w.tparts[b].pos; });
  std::vector<uint8_t> out(d.begin(), d.begin() + long(w.tparts[order[0]].pos));
  if (ppm) {
    std::vector<uint8_t> all;
    std::vector<size_t> nppm;
    for (size_t i : order) {
      nppm.push_back(all.size());
      put32(all, int64_t(heads[i].size()));
      all.insert(all.end(), heads[i].begin(), heads[i].end());
    }
    const std::vector<uint8_t> segs = packed_segments(0xFF60, all, nppm, most, reverse);
    out.insert(out.end(), segs.begin(), segs.end());
  }
  for (size_t i : order) {
    const rv_stream_state::tpart_record& tp = w.tparts[i];
    const long at = long(tp.pos);
    std::vector<uint8_t> head(d.begin() + at + 12, d.begin() + at + tp.header_bytes - 2);
    if (!ppm) {
      const std::vector<uint8_t> segs = packed_segments(0xFF61, heads[i], {}, most, reverse);
      head.insert(head.end(), segs.begin(), segs.end());
    }
    out.insert(out.end(), d.begin() + at, d.begin() + at + 6);  // SOT, Lsot, Isot
    put32(out, 12 + int64_t(head.size()) + 2 + int64_t(bodies[i].size()));
    out.insert(out.end(), d.begin() + at + 10, d.begin() + at + 12);
    out.insert(out.end(), head.begin(), head.end());
    put16(out, 0xFF93);
    out.insert(out.end(), bodies[i].begin(), bodies[i].end());
  }
  put16(out, 0xFFD9);
  return out;
}

// The walk of `d` with its engine error's text ("" when it walked).
std::string walk_error(const std::vector<uint8_t>& d, walk_result* out = nullptr) {
  rv_test::scoped_collectors quiet;
  walk_result w = walk_bytes(d);
  const std::string text = w.ok ? "" : rv_test::scoped_collectors::errors().text;
  EXPECT_EQ(w.ok, text.empty());
  if (out != nullptr) *out = w;
  return text;
}

// `d` with `n` bytes at `at` replaced by `with`; the tile-part whose SOT is
// at `sot` (when not negative) keeps its length right.
std::vector<uint8_t> spliced(std::vector<uint8_t> d, size_t at, size_t n,
                             const std::vector<uint8_t>& with, long sot = -1) {
  d.erase(d.begin() + long(at), d.begin() + long(at + n));
  d.insert(d.begin() + long(at), with.begin(), with.end());
  if (sot >= 0) {
    const int64_t psot = be32(d, size_t(sot) + 6) + int64_t(with.size()) - int64_t(n);
    std::vector<uint8_t> b;
    put32(b, psot);
    std::copy(b.begin(), b.end(), d.begin() + sot + 6);
  }
  return d;
}

TEST(PacketReadingTest, CutAndCorruptedPackedData) {
  // p1_03 carries every packet header in one PPM segment of the main header
  // (Zppm at 217, Nppm at 218, data up to 43927); p1_02 in one PPT segment
  // of its only tile-part (SOT at 250, Zppt at 266, data up to 3445).
  const std::vector<uint8_t> ppm = zr_test::ReadDataFile("jpeg2000/conformance/input/p1_03.j2k");
  const std::vector<uint8_t> ppt = zr_test::ReadDataFile("jpeg2000/conformance/input/p1_02.j2k");
  ASSERT_EQ(be16(ppm, 213), 0xFF60);
  ASSERT_EQ(be16(ppm, 215), 43712);
  ASSERT_EQ(be32(ppm, 218), 43712 - 7);
  ASSERT_EQ(be16(ppt, 262), 0xFF61);
  ASSERT_EQ(be16(ppt, 264), 3181);
  walk_result ppm_whole, ppt_whole;
  ASSERT_EQ(walk_error(ppm, &ppm_whole), "");
  ASSERT_EQ(walk_error(ppt, &ppt_whole), "");

  // The segment at `seg` split in two at `at` within its body: Z index
  // `z1` for the bytes before, `z2` for those after; the second part first
  // in the stream when `swap`.
  auto split = [](const std::vector<uint8_t>& d, size_t seg, size_t at, int z1, int z2,
                  long sot, bool swap = false) {
    const size_t end = seg + 2 + size_t(be16(d, seg + 2));
    std::vector<uint8_t> one, two;
    put16(one, be16(d, seg));
    put16(one, int64_t(at - seg) - 2);
    one.push_back(uint8_t(z1));
    one.insert(one.end(), d.begin() + long(seg) + 5, d.begin() + long(at));
    put16(two, be16(d, seg));
    put16(two, int64_t(end - at) + 3);
    two.push_back(uint8_t(z2));
    two.insert(two.end(), d.begin() + long(at), d.begin() + long(end));
    if (swap) std::swap(one, two);
    one.insert(one.end(), two.begin(), two.end());
    return spliced(d, seg, end - seg, one, sot);
  };
  auto with_word = [](std::vector<uint8_t> d, size_t at, int64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--, v >>= 8) d[at + size_t(i)] = uint8_t(v);
    return d;
  };
  struct damage {
    const char* name;
    std::vector<uint8_t> data;
    const char* error;  // nullptr: the same blocks as the whole stream
  };
  const damage cases[] = {
      {"PPM data split in two", split(ppm, 213, 20000, 0, 1, -1), nullptr},
      {"PPM data split in two, stored in reverse", split(ppm, 213, 20000, 0, 1, -1, true), nullptr},
      {"PPT data split in two, stored in reverse", split(ppt, 262, 2000, 0, 1, 250, true), nullptr},
      {"Nppm straddling two PPM segments", split(ppm, 213, 220, 0, 1, -1),
       "4-byte Nppm values may not straddle multiple PPM marker segments"},
      {"Nppm beyond the PPM data", with_word(ppm, 218, 43712 - 6, 4),
       "Insufficient packet header data in PPM marker segments, or else Nppm values must be "
       "incorrect!"},
      {"PPM data cut short", spliced(with_word(ppm, 215, 43712 - 9000, 2), 213 + 2 + 43712 - 9000,
                                     9000, {}),
       "Insufficient packet header data in PPM marker segments, or else Nppm values"},
      {"Nppm short of the headers", with_word(ppm, 218, 43712 - 7 - 9000, 4),
       "Exhausted PPM/PPT marker segment data while attempting to parse a packet header!"},
      {"PPT data cut short",
       spliced(with_word(ppt, 264, 3181 - 500, 2), 262 + 2 + 3181 - 500, 500, {}, 250),
       "Exhausted PPM/PPT marker segment data while attempting to parse a packet header!"},
      {"two PPM segments of one Z index", split(ppm, 213, 20000, 0, 0, -1),
       "Found multiple PPM/PPT marker segments with identical Zppt/Zppm indices"},
      {"two PPT segments of one Z index", split(ppt, 262, 2000, 3, 3, 250),
       "Found multiple PPM/PPT marker segments with identical Zppt/Zppm indices"},
      {"PPT segment of 2 bytes", spliced(ppt, 262, 0, {0xFF, 0x61, 0x00, 0x02}, 250),
       "PPM/PPT marker segments must be at least 3 bytes long!"},
      {"PPM segment of 2 bytes", spliced(ppm, 213, 0, {0xFF, 0x60, 0x00, 0x02}),
       "PPM/PPT marker segments must be at least 3 bytes long!"},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.name);
    walk_result w;
    const std::string text = walk_error(c.data, &w);
    if (c.error == nullptr) {
      ASSERT_EQ(text, "");
      const walk_result& whole = (c.data.size() > 1000000) ? ppm_whole : ppt_whole;
      EXPECT_TRUE(w.blocks == whole.blocks);
      check_data(c.data, false);
    } else {
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
  }
  // Packed bytes overwritten at 40 evenly spread places, in runs of 3:
  // a walk or an engine error.
  for (const std::vector<uint8_t>* d : {&ppm, &ppt}) {
    const size_t from = (d == &ppm) ? 222 : 267, to = (d == &ppm) ? 43927 : 3445;
    for (int k = 0; k < 40; k++) {
      std::vector<uint8_t> bad = *d;
      const size_t at = from + (to - from - 3) * size_t(k) / 39;
      for (size_t i = at; i < at + 3; i++) bad[i] ^= uint8_t(0xA5 + k);
      (void)walk_error(bad);
    }
  }
}

TEST(PacketReadingTest, ProgressionRecordsClippedToTheTile) {
  // Tile 0 of a 2 x 2 tile stream of 3 layers, 3 components and 6
  // resolutions carries one POC record in its header (at 128): resolution
  // start 0 (132), component start 0 (133), layer end 10 (134-135),
  // resolution end 33 (136), component end 3 (137), order LRCP (138).
  opj_streams opj;
  const std::vector<uint8_t> d =
      opj.make("-r 10,2,1 -n 3 -t 100,100 -POC T1=0,0,10,33,3,LRCP");
  ASSERT_FALSE(d.empty());
  ASSERT_EQ(be16(d, 116), 0xFF90);
  ASSERT_EQ(be16(d, 128), 0xFF5F);
  ASSERT_EQ(be16(d, 134), 10);
  ASSERT_EQ(d[136], 33);
  struct poc_case {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    // Which of the model's LRCP packets the tile reads, in that order
    // (their data no longer match their places when the record is
    // narrowed: only the sequence is checked).
    std::function<bool(const packet_id&)> read;
  };
  const poc_case cases[] = {
      {"layers and resolutions beyond the tile's", {}, [](const packet_id&) { return true; }},
      {"components beyond the tile's", {{137, 255}}, [](const packet_id&) { return true; }},
      {"resolution 0 only", {{136, 1}},
       [](const packet_id& p) { return std::get<1>(p) == 0; }},
      {"layer 0 of components 1 and 2", {{133, 1}, {134, 0}, {135, 1}},
       [](const packet_id& p) { return std::get<0>(p) == 0 && std::get<2>(p) >= 1; }},
      {"resolutions 2 to 5 of component 0", {{132, 2}, {137, 1}},
       [](const packet_id& p) { return std::get<1>(p) >= 2 && std::get<2>(p) == 0; }},
      {"an empty resolution range", {{132, 4}, {136, 4}}, [](const packet_id&) { return false; }},
  };
  for (const poc_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> p = d;
    for (const auto& b : c.bytes) p[b.first] = b.second;
    rv_test::scoped_collectors quiet;
    const walk_result w = walk_bytes(p);
    ASSERT_TRUE(w.ok);
    std::vector<packet_id> want;
    for (const packet_id& id : w.expected.at(0))
      if (c.read(id)) want.push_back(id);
    EXPECT_TRUE(w.packets.count(0) ? w.packets.at(0) == want : want.empty())
        << (w.packets.count(0) ? w.packets.at(0).size() : 0) << " packets, " << want.size()
        << " wanted";
    for (int t = 1; t < 4; t++) EXPECT_TRUE(w.packets.at(t) == w.expected.at(t)) << "tile " << t;
  }
  // Records of each other order asking for 10 layers, 33 resolutions and
  // (patched) 255 components, written so by opj_compress: every packet once
  // in the model's order.
  for (int o = 1; o < 5; o++) {
    const char* names[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
    SCOPED_TRACE(names[o]);
    std::vector<uint8_t> p =
        opj.make(std::string("-r 10,2,1 -n 3 -t 100,100 -POC T1=0,0,10,33,3,") + names[o]);
    ASSERT_FALSE(p.empty());
    ASSERT_EQ(be16(p, 128), 0xFF5F);
    ASSERT_EQ(be16(p, 134), 10);
    ASSERT_EQ(p[136], 33);
    ASSERT_EQ(p[138], o);
    p[137] = 255;
    const walk_result w = walk_bytes(p);
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(w.packets.at(0) == w.by_order.at(0).at(size_t(o)));
    for (int t = 1; t < 4; t++) EXPECT_TRUE(w.packets.at(t) == w.expected.at(t)) << "tile " << t;
  }
  // An order that is none of the five is refused with the segment.
  {
    std::vector<uint8_t> p = d;
    p[138] = 7;
    EXPECT_NE(walk_error(p).find("does not match any of the defined translation values for the "
                                 "field!\nThe attribute name is \"Porder\"."),
              std::string::npos);
  }
  // Position-first orders need every sampling factor to be a power of 2.
  for (const char* order : {"RPCL", "PCRL"}) {
    const std::vector<uint8_t> s3 = opj.make(std::string("-s 3,3 -p ") + order);
    ASSERT_FALSE(s3.empty());
    EXPECT_NE(walk_error(s3).find("Attempting to use a spatially progressive packet sequence "
                                  "where position order dominates component order. This is "
                                  "illegal when the component sub-sampling factors are not "
                                  "exact powers of 2!"),
              std::string::npos)
        << order;
  }
  const std::vector<uint8_t> cprl = opj.make("-s 3,3 -p CPRL");
  ASSERT_FALSE(cprl.empty());
  EXPECT_EQ(walk_error(cprl), "");
}

TEST(PacketReadingTest, TilePartsBeyondThirtyTwoBitsRunToTheEnd) {
  // Tile-part lengths that would end past 0x7FFFFFFF count as 0: the
  // tile-part runs to the end of the data.  On the last tile-part that
  // changes nothing, also where TLM segments give the tile-part's length;
  // on every tile-part, reading in sequence reaches the first tile's
  // tile-parts only (the others lie inside a tile-part that runs to the
  // end), and TLM segments, which no longer agree with the lengths, are
  // refused when the code-stream is created.
  opj_streams opj;
  for (const bool tlm : {false, true}) {
    const std::vector<uint8_t> d =
        opj.make(std::string(tlm ? "-TLM " : "") + "-t 100,75 -TP R -r 10,3 -n 3");
    ASSERT_FALSE(d.empty());
    const walk_result whole = walk_bytes(d, false);
    ASSERT_TRUE(whole.ok);
    ASSERT_GT(whole.tparts.size(), 8u);
    size_t first_tile = 0;  // tile-parts of tile 0, which come first
    while (first_tile < whole.tparts.size() && whole.tparts[first_tile].tile == 0) first_tile++;
    for (const uint32_t psot : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu - 12}) {
      for (bool every : {false, true}) {
        std::vector<uint8_t> p = d;
        for (size_t i = every ? 0 : whole.tparts.size() - 1; i < whole.tparts.size(); i++) {
          const size_t at = size_t(whole.tparts[i].pos) + 6;
          for (int k = 0; k < 4; k++) p[at + size_t(k)] = uint8_t(psot >> (24 - 8 * k));
        }
        for (bool seekable : {false, true}) {
          SCOPED_TRACE(std::to_string(psot) + (every ? ", every tile-part" : ", the last") +
                       (seekable ? ", seeking" : "") + (tlm ? ", TLM" : ""));
          const walk_result w = walk_bytes(p, seekable);
          if (every && tlm && seekable) {
            EXPECT_FALSE(w.ok);
            continue;
          }
          ASSERT_TRUE(w.ok);
          const bool all = !every;
          ASSERT_EQ(w.tparts.size(), all ? whole.tparts.size() : first_tile);
          for (size_t i = 0; i < w.tparts.size(); i++)
            EXPECT_EQ(w.tparts[i].psot,
                      (every || i + 1 == whole.tparts.size()) ? 0 : whole.tparts[i].psot);
          if (all) {
            EXPECT_TRUE(w.blocks == whole.blocks);
          } else {
            EXPECT_TRUE(w.packets.at(0) == whole.packets.at(0));
            EXPECT_EQ(w.packets.count(1), 0u);
          }
        }
      }
    }
  }
}

TEST(PacketReadingTest, MisleadingTilePartLengthsNeverReadATilePartTwice) {
  // Tile-part lengths that end inside a packet, inside the next tile-part
  // or past it, read in sequence or seeking, normally or resiliently: each
  // walk ends, and no tile-part is read twice.
  opj_streams opj;
  const std::vector<uint8_t> d = opj.make("-t 64,64 -TP R -r 10,2 -n 3");
  ASSERT_FALSE(d.empty());
  const walk_result whole = walk_bytes(d, false);
  ASSERT_TRUE(whole.ok);
  const size_t n = whole.tparts.size();
  ASSERT_GT(n, 20u);
  rv_test::scoped_collectors quiet;
  int walked = 0;
  for (size_t i = 0; i < n; i += 5)
    for (const int64_t psot : {int64_t(14), int64_t(100), int64_t(whole.tparts[i].psot) - 1,
                               int64_t(whole.tparts[i].psot) + 1,
                               2 * int64_t(whole.tparts[i].psot)}) {
      SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(psot));
      std::vector<uint8_t> p = d;
      const size_t at = size_t(whole.tparts[i].pos) + 6;
      for (int k = 0; k < 4; k++) p[at + size_t(k)] = uint8_t(psot >> (24 - 8 * k));
      for (int mode = 0; mode < 4; mode++) {
        const walk_result w = walk_bytes(p, mode & 1, mode >= 2);
        if (w.ok) walked++;
        std::map<int64_t, int> reads;
        for (const auto& tp : w.tparts) EXPECT_EQ(++reads[tp.pos], 1) << tp.pos;
      }
    }
  EXPECT_GT(walked, 0);
}

TEST(PacketReadingTest, SequencerStateSavedAndRestored) {
  // The first tile of streams in each order (and with POC records) sequenced
  // afresh over its loaded precincts: the packets after a saved state come
  // again, alike, once it is restored, and the whole sequence is the
  // model's.
  opj_streams opj;
  const char* streams[] = {
      "-p LRCP -r 20,10,5 -n 4 -t 100,75",
      "-p RLCP -r 20,10,5 -n 4",
      "-p RPCL -r 20,10 -n 4 -c [32,32],[16,16]",
      "-p PCRL -r 20,10 -n 4 -c [32,32] -t 100,75",
      "-p CPRL -r 20,10 -n 4 -c [32,32]",
      "-r 10,2,1 -n 3 -t 100,100 -POC T1=0,0,3,2,3,RLCP/T1=2,0,3,3,3,LRCP",
  };
  for (const char* args : streams) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> d = opj.make(args);
    ASSERT_FALSE(d.empty());
    rvu_simple_mem_source src(d.data(), int(d.size()));
    rvu_codestream cs;
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    rv_tile* tl = tile.get_state();
    rv_test::read_whole_tile(tl);
    ASSERT_NE(tl, nullptr);
    const tile_model model(st, 0);
    const bool poc = std::string(args).find("-POC") != std::string::npos;
    // Nothing sequenced yet.
    tl->packets_read = 0;
    for (rv_tile_component& tc : tl->comps)
      for (rv_resolution& res : tc.res)
        for (int i = 0; i < res.prec_range.size.y * res.prec_range.size.x; i++) {
          rv_precinct* p = res.precinct(i / res.prec_range.size.x, i % res.prec_range.size.x);
          p->packets_sequenced = 0;
          p->flags &= ~rv_precinct::COMPLETE;
        }
    rv_packet_order seq(tl);
    auto run = [&](size_t most) {
      std::vector<packet_id> out;
      while (out.size() < most) {
        int r = -1;
        rvu_coords idx;
        rv_precinct* p = seq.next_packet(r, idx);
        if (p == nullptr) break;
        out.emplace_back(p->packets_sequenced, r, p->res->tc->c, idx.y, idx.x);
        p->packets_sequenced++;
        tl->packets_read++;
      }
      return out;
    };
    const size_t total = size_t(model.layers) * size_t(model.precincts());
    std::vector<packet_id> all = run(total / 3);
    seq.save_state();
    const std::vector<packet_id> rest = run(total);
    EXPECT_EQ(tl->packets_read, int(total));
    seq.restore_state();
    EXPECT_EQ(tl->packets_read, int(total / 3));
    EXPECT_TRUE(run(total) == rest);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all.size(), total);
    if (!poc) {
      EXPECT_TRUE(all == model.sequence());
    }
    std::map<packet_id, int> seen;
    for (const packet_id& p : all) EXPECT_EQ(++seen[p], 1);
    tile.close();
    cs.destroy();
  }
}

TEST(PacketReadingTest, PackedHeadersGiveTheSameBlocks) {
  // Streams with SOP and EPH markers, several tiles and tile-parts, moved
  // to PPM or PPT segments: large ones, and small ones whose packed data
  // (and, for PPM, the next tile-part's data) runs across segments, stored
  // in reverse Z order.
  opj_streams opj;
  const char* streams[] = {
      "-SOP -EPH -t 100,75 -TP R -r 10,3 -n 3",
      "-EPH -p RPCL -c [32,32] -r 20,5 -n 3",
      "-r 10,2 -n 3 -t 64,64",
      "-SOP -r 10,2,1 -n 3 -t 100,100 -TP L -POC T1=0,0,3,3,3,LRCP",
  };
  packed_checks = 0;
  for (const char* args : streams) {
    SCOPED_TRACE(args);
    const std::vector<uint8_t> d = opj.make(args);
    ASSERT_FALSE(d.empty());
    const walk_result w = walk_bytes(d, false);
    ASSERT_TRUE(w.ok);
    size_t packed = 0;
    for (const rv_packet_record& r : w.records) packed += size_t(r.header_bytes);
    for (bool ppm : {false, true})
      for (bool small : {false, true}) {
        SCOPED_TRACE(std::string(ppm ? "PPM" : "PPT") + (small ? ", small segments" : ""));
        const std::vector<uint8_t> p =
            packed_copy(d, w, ppm, small ? packed / 100 + 9 : 65000, small);
        const walk_result pw = walk_bytes(p, false);
        ASSERT_TRUE(pw.ok);
        EXPECT_TRUE(pw.blocks == w.blocks);
        EXPECT_TRUE(pw.packets == w.packets);
        for (const rv_packet_record& r : pw.records) EXPECT_TRUE(r.packed);
        check_data(p, false);
      }
  }
  EXPECT_GT(packed_checks, 4 * 4 * 4);
}

}  // namespace
