// Code-streams generated from the code-blocks of opj_compress streams: each
// stream's blocks are read by the packet reader, packed into an output
// state over the same parameters and written again with the layer
// thresholds 0xFFFE - l (which rebuild the layers from the slopes the
// records carry).  opj_decompress decodes the result to the samples of the
// original, and the packet reader reads back the same block records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_codestream_generation.h"
#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/params/rvu_params.h"
#include "core/jpeg2000/params/siz_params.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/memory_target.h"
#include "tests/core/jpeg2000/tile_reading.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

using rv_test::memory_target;

// A block of a stream read back, with where it goes in the output tiles.
struct staged_block {
  int tile, c, r;
  rv_precinct* out;  // null when no output state is built
  int band, block;
  rv_coded_block rec;
};

// Opens every tile of the code-stream `cs` reads and, when `os` is given,
// creates the same tile in it; `f` gets the record of every block, in tile,
// component, resolution, precinct, band and block order, with the output
// precinct it belongs to.  Returns the layers of the last tile.
int walk_blocks(rvu_codestream& cs, rv_output_state* os,
                const std::function<void(staged_block&)>& f) {
  rv_stream_state& st = *cs.get_state();
  int layers = 0;
  for (int t = 0; t < st.tile_rows * st.tile_cols; t++) {
    rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
    rv_tile* in = tile.get_state();
    rv_test::read_whole_tile(in);
    rv_tile* out = os != nullptr ? os->create_tile(t) : nullptr;
    layers = in->num_layers;
    for (size_t c = 0; c < in->comps.size(); c++)
      for (size_t r = 0; r < in->comps[c].res.size(); r++) {
        rv_resolution& ri = in->comps[c].res[r];
        for (int py = 0; py < ri.prec_range.size.y; py++)
          for (int px = 0; px < ri.prec_range.size.x; px++) {
            rv_precinct* pi = ri.precinct(py, px);
            rv_precinct* po = out != nullptr ? out->comps[c].res[r].precinct(py, px) : nullptr;
            for (size_t b = 0; b < pi->bands.size(); b++)
              for (int i = 0; i < pi->bands[b].blocks.y * pi->bands[b].blocks.x; i++) {
                staged_block sb{t, int(c), int(r), po, int(b), i, {}};
                rv_coded_block_from_node(pi->bands[b].nodes[size_t(i)], in->num_layers, sb.rec);
                f(sb);
              }
          }
      }
    tile.close();
  }
  return layers;
}

// Every block record of a code-stream, in tile, component, resolution,
// precinct, band and block order.
std::vector<rv_coded_block> read_records(const std::vector<uint8_t>& data) {
  std::vector<rv_coded_block> out;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  const std::string error = rv_test::engine_error_of([&] {
    cs.create(&src);
    walk_blocks(cs, nullptr, [&](staged_block& b) { out.push_back(std::move(b.rec)); });
  });
  EXPECT_EQ(error, "<none>");
  cs.destroy();
  return out;
}

struct output_settings {
  int tparts = 0;     // ORGtparts
  bool plt = false;   // ORGgen_plt
  int tlm = 0;        // ORGgen_tlm
  bool layer_info = false;
  const int64_t* targets = nullptr;  // byte targets instead of thresholds
};

struct generated {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> layer_bytes;
  int layers = 0;
  std::string error = "<none>";
};

// Reads `data` and writes its blocks again through an output state.
generated regenerate(const std::vector<uint8_t>& data, const output_settings& set) {
  generated g;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  memory_target target(true);
  g.error = rv_test::engine_error_of([&] {
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    rvu_params* org = st.siz->find_cluster("ORG");
    if (set.tparts) org->set_int("ORGtparts", 0, 0, set.tparts);
    if (set.plt) org->set_bool("ORGgen_plt", 0, 0, true);
    if (set.tlm) org->set_int("ORGgen_tlm", 0, 0, set.tlm);
    rv_output_state os(&st, &target);
    g.layers = walk_blocks(cs, &os, [&](staged_block& b) {
      os.pack_block(b.out, b.band, b.block, b.rec);
    });
    if (set.layer_info) os.request_layer_info(g.layers);
    std::vector<uint16_t> thr;
    for (int l = 0; l < g.layers; l++) thr.push_back(uint16_t(0xFFFE - l));
    os.flush(set.targets, g.layers, set.targets != nullptr ? nullptr : thr.data());
    g.layer_bytes = os.get_layer_bytes();
  });
  cs.destroy();
  g.bytes = target.bytes;
  return g;
}

struct temp_dir {
  std::string path;
  temp_dir() {
    char d[] = "/tmp/j2k_generateXXXXXX";
    if (mkdtemp(d) != nullptr) path = d;
  }
  ~temp_dir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
};

void write_file(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// opj_decompress's samples of a code-stream file (PGM/PPM bytes), empty on
// failure.
std::vector<uint8_t> opj_samples(const std::string& j2k, const std::string& dir, int n) {
  const std::string out = dir + "/d" + std::to_string(n) + ".ppm";
  if (std::system(("opj_decompress -i " + j2k + " -o " + out + " >/dev/null 2>&1").c_str()) != 0)
    return {};
  return zr_test::ReadFileBytes(out);
}

// Marker codes of the main header and of every tile-part header, walking
// the tile-parts by their Psot lengths; `ended` when the walk lands on EOC
// at the end of the stream.
struct tile_part_info {
  int tile, tpsot, tnsot;
  std::vector<int> plt_z;  // Zplt of its PLT segments
  int64_t plt_total = 0;   // the packet lengths they give, summed
  int64_t body = 0;        // bytes after SOD
  size_t sot = 0;          // where its SOT is
  int64_t header = 0;      // SOT to SOD, both included
};
struct layout {
  std::vector<int> main, tparts;
  int tile_parts = 0;
  bool ended = false;
  std::vector<tile_part_info> parts;
};
layout walk_layout(const std::vector<uint8_t>& b) {
  layout out;
  size_t pos = 2;
  auto word = [&](size_t p) { return p + 1 < b.size() ? (b[p] << 8) | b[p + 1] : -1; };
  while (pos + 4 <= b.size() && word(pos) != 0xFF90) {
    out.main.push_back(word(pos));
    pos += 2 + size_t(word(pos + 2));
  }
  while (pos + 12 <= b.size() && word(pos) == 0xFF90) {
    const size_t sot = pos;
    const uint32_t psot = (uint32_t(b[pos + 6]) << 24) | (uint32_t(b[pos + 7]) << 16) |
                          (uint32_t(b[pos + 8]) << 8) | b[pos + 9];
    out.tile_parts++;
    tile_part_info info{word(pos + 4), b[pos + 10], b[pos + 11], {}, 0, 0};
    pos += 12;
    while (pos + 2 <= b.size() && word(pos) != 0xFF93) {
      out.tparts.push_back(word(pos));
      const size_t len = size_t(word(pos + 2));
      if (word(pos) == 0xFF58 && pos + 2 + len <= b.size()) {
        info.plt_z.push_back(b[pos + 4]);
        int64_t v = 0;
        for (size_t k = pos + 5; k < pos + 2 + len; k++) {
          v = (v << 7) | (b[k] & 0x7F);
          if (!(b[k] & 0x80)) {
            info.plt_total += v;
            v = 0;
          }
        }
      }
      pos += 2 + len;
    }
    info.body = int64_t(sot + psot) - int64_t(pos) - 2;
    info.sot = sot;
    info.header = int64_t(pos + 2 - sot);
    out.parts.push_back(info);
    pos = sot + psot;
  }
  out.ended = pos + 2 == b.size() && word(pos) == 0xFFD9;
  return out;
}

bool has(const std::vector<int>& v, int code) {
  for (int c : v)
    if (c == code) return true;
  return false;
}

// Our decoder's samples of every component, as one vector (empty on
// failure).
std::vector<int32_t> our_samples(const std::vector<uint8_t>& data) {
  rvu_simple_mem_source src(data.data(), int(data.size()));
  std::vector<rv_decoded_component> comps;
  rv_test::scoped_collectors quiet;
  if (rv_decode_all(&src, rv_decode_options(), comps, nullptr) != 0) return {};
  std::vector<int32_t> all;
  for (const rv_decoded_component& c : comps) all.insert(all.end(), c.samples.begin(), c.samples.end());
  return all;
}

struct opj_case {
  const char* args;
  output_settings set;
};

TEST(CodestreamGenerationTest, OpjStreamsWrittenAgain) {
  temp_dir d;
  ASSERT_FALSE(d.path.empty());
  const std::string photo = zr_test::DataPath("photos/chelsea.png");
  ASSERT_EQ(std::system(("convert '" + photo + "' -resize 200x150 " + d.path + "/in.ppm").c_str()),
            0);
  const opj_case cases[] = {
      {"-r 20,10,5,1 -n 4", {}},
      {"-p RLCP -r 20,10,1 -n 4 -SOP -EPH", {}},
      {"-p RPCL -r 20,5,1 -n 3 -c [32,32],[16,16]", {0, true, 0, false, nullptr}},
      {"-p PCRL -r 20,5,1 -n 3 -c [64,64],[32,32] -PLT", {0, true, 0, false, nullptr}},
      {"-p CPRL -r 20,5,1 -n 3 -b 16,16", {4, false, 0, false, nullptr}},
      {"-p RLCP -t 64,64 -r 10,2,1 -n 3 -TP R -TLM", {1, false, 6, false, nullptr}},
      {"-t 100,64 -r 10,3,1 -n 3 -SOP -EPH", {2, true, 0, false, nullptr}},
      {"-M 1 -r 10,4,1 -n 3", {}},
      {"-M 63 -r 10,4,1 -n 3", {}},
      {"-M 5 -b 32,32 -r 8,2,1", {}},
      {"-I -r 30,10 -n 3", {0, false, 0, true, nullptr}},
      {"-s 2,2 -r 10,1 -n 3", {}},
      {"-r 10,2,1 -n 3 -t 100,100 -POC T1=0,0,3,2,3,RLCP/T1=2,0,3,3,3,LRCP", {}},
      {"-r 10,2,1 -n 3 -t 100,100 -TP R -POC T1=0,0,3,3,2,LRCP/T1=0,2,3,3,3,RLCP", {1, false, 0, false, nullptr}},
  };
  int n = 0;
  for (const opj_case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string src = d.path + "/s" + std::to_string(n) + ".j2k";
    ASSERT_EQ(std::system(("opj_compress -i " + d.path + "/in.ppm -o " + src + " " + c.args +
                           " >/dev/null 2>&1").c_str()),
              0);
    const std::vector<uint8_t> original = zr_test::ReadFileBytes(src);
    const generated g = regenerate(original, c.set);
    ASSERT_EQ(g.error, "<none>");
    ASSERT_GT(g.bytes.size(), 100u);
    const std::string ours = d.path + "/g" + std::to_string(n) + ".j2k";
    write_file(ours, g.bytes);
    const std::vector<uint8_t> want = opj_samples(src, d.path, 2 * n);
    const std::vector<uint8_t> got = opj_samples(ours, d.path, 2 * n + 1);
    ASSERT_FALSE(want.empty());
    EXPECT_FALSE(got.empty());
    EXPECT_TRUE(got == want);
    // And in our decoder.
    const std::vector<int32_t> ours_of_original = our_samples(original);
    ASSERT_FALSE(ours_of_original.empty());
    EXPECT_TRUE(our_samples(g.bytes) == ours_of_original);
    // Tile-parts as asked, their lengths right.
    const layout lay = walk_layout(g.bytes);
    EXPECT_TRUE(lay.ended);
    EXPECT_EQ(has(lay.main, 0xFF55), c.set.tlm > 0);
    EXPECT_EQ(has(lay.tparts, 0xFF58), c.set.plt);
    if (c.set.tlm > 0) {
      EXPECT_EQ(lay.tile_parts % c.set.tlm, 0);
    }
    // The same records when read back.
    const std::vector<rv_coded_block> a = read_records(original), b = read_records(g.bytes);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (size_t i = 0; i < a.size(); i++)
      if (a[i].lengths != b[i].lengths || a[i].slopes != b[i].slopes || a[i].bytes != b[i].bytes ||
          (a[i].passes() > 0 && a[i].zero_planes != b[i].zero_planes))
        differing++;
    EXPECT_EQ(differing, 0);
    if (c.set.layer_info) {
      // The layer information: one line a layer, in its reserved room; the
      // last layer ends where EOC starts.
      ASSERT_EQ(int(g.layer_bytes.size()), g.layers);
      EXPECT_EQ(g.layer_bytes.back() + 2, int64_t(g.bytes.size()));
    }
    n++;
  }
}

TEST(CodestreamGenerationTest, HeaderCommentsAndLayerInfo) {
  temp_dir d;
  ASSERT_FALSE(d.path.empty());
  const std::string photo = zr_test::DataPath("photos/chelsea.png");
  ASSERT_EQ(std::system(("convert '" + photo + "' -resize 64x48 " + d.path + "/in.ppm").c_str()), 0);
  const std::string src = d.path + "/s.j2k";
  ASSERT_EQ(std::system(("opj_compress -i " + d.path + "/in.ppm -o " + src +
                         " -r 20,5,1 -n 3 >/dev/null 2>&1").c_str()),
            0);
  const std::vector<uint8_t> original = zr_test::ReadFileBytes(src);
  output_settings set;
  set.layer_info = true;
  const generated g = regenerate(original, set);
  ASSERT_EQ(g.error, "<none>");
  // Comments of the written stream.
  std::vector<std::string> texts;
  rvu_simple_mem_source s(g.bytes.data(), int(g.bytes.size()));
  rvu_codestream cs;
  ASSERT_EQ(rv_test::engine_error_of([&] {
              cs.create(&s);
              for (rvu_codestream_comment c = cs.get_comment(rvu_codestream_comment());
                   c.exists(); c = cs.get_comment(c))
                texts.push_back(c.get_text());
            }),
            "<none>");
  cs.destroy();
  ASSERT_GE(texts.size(), 2u);
  int version = 0;
  std::string info;
  for (const std::string& t : texts) {
    if (t == "Ruvello-v1.0") version++;
    if (t.compare(0, 16, "Rvu-Layer-Info: ") == 0) info = t;
  }
  EXPECT_EQ(version, 1);
  ASSERT_EQ(info.size(), size_t(3 * 17 + 71));
  std::string want = "Rvu-Layer-Info: log_2{Delta-D(squared-error)/Delta-L(bytes)}, L(bytes)\n";
  ASSERT_EQ(g.layer_bytes.size(), 3u);
  for (int l = 0; l < 3; l++) {
    char line[32];
    std::snprintf(line, sizeof(line), "%6.1f, %8.1e\n", (0xFFFE - l) / 256.0 - 192,
                  double(g.layer_bytes[size_t(l)]));
    want += line;
  }
  EXPECT_EQ(info, want);
  EXPECT_EQ(info.substr(71, 8), "  64.0, ");  // 0xFFFE / 256 - 192
  // The segments themselves: the version comment with no padding, the
  // layer information in its reserved 3 x 17 + 77 bytes.
  auto find = [&](const std::vector<uint8_t>& seq) {
    return std::search(g.bytes.begin(), g.bytes.end(), seq.begin(), seq.end()) != g.bytes.end();
  };
  std::vector<uint8_t> version_segment = {0xFF, 0x64, 0x00, 0x10, 0x00, 0x01};
  for (char ch : std::string("Ruvello-v1.0")) version_segment.push_back(uint8_t(ch));
  EXPECT_TRUE(find(version_segment));
  std::vector<uint8_t> layers = {0xFF, 0x64, 0x00, 3 * 17 + 77 - 2, 0x00, 0x01};
  for (char ch : info) layers.push_back(uint8_t(ch));
  EXPECT_TRUE(find(layers));
  // Written again (its own comments read back): still one of each.
  const generated again = regenerate(g.bytes, set);
  ASSERT_EQ(again.error, "<none>");
  EXPECT_EQ(again.bytes, g.bytes);
}

TEST(CodestreamGenerationTest, ByteTargets) {
  temp_dir d;
  ASSERT_FALSE(d.path.empty());
  const std::string photo = zr_test::DataPath("photos/chelsea.png");
  ASSERT_EQ(std::system(("convert '" + photo + "' -resize 96x64 " + d.path + "/in.ppm").c_str()), 0);
  const std::string src = d.path + "/s.j2k";
  ASSERT_EQ(std::system(("opj_compress -i " + d.path + "/in.ppm -o " + src +
                         " -r 40,10,1 -n 3 >/dev/null 2>&1").c_str()),
            0);
  const std::vector<uint8_t> original = zr_test::ReadFileBytes(src);
  output_settings set;
  set.layer_info = true;
  const generated g = regenerate(original, set);
  ASSERT_EQ(g.error, "<none>");
  ASSERT_EQ(g.layer_bytes.size(), 3u);
  // Targets at the sizes the thresholds gave: the search finds the same
  // layers, and the same code-stream.
  output_settings by_size = set;
  by_size.targets = g.layer_bytes.data();
  const generated t = regenerate(original, by_size);
  ASSERT_EQ(t.error, "<none>");
  EXPECT_EQ(t.layer_bytes, g.layer_bytes);
  // One byte less for the first layer: it loses its passes.
  std::vector<int64_t> smaller = g.layer_bytes;
  smaller[0] -= 1;
  by_size.targets = smaller.data();
  const generated s = regenerate(original, by_size);
  ASSERT_EQ(s.error, "<none>");
  for (int l = 0; l < 3; l++) EXPECT_LE(s.layer_bytes[size_t(l)], smaller[size_t(l)]) << l;
  EXPECT_LT(s.layer_bytes[0], g.layer_bytes[0] - 20);
  // A target below the header.
  std::vector<int64_t> tiny = {10, 0, 0};
  by_size.targets = tiny.data();
  EXPECT_NE(regenerate(original, by_size).error.find("You have set the byte limit too low."),
            std::string::npos);
}

// ---- The handle's output operations, incremental flushing, PLT parts -------

struct output_run {
  std::vector<uint8_t> bytes;
  std::string error = "<none>";
  std::string warnings;
  int layers = 0;
};

// Reads `data`, sets ORG attributes with `configure`, builds an output
// state over the same parameters with every tile created, and lets `drive`
// pack the blocks and flush through the code-stream handle.
output_run drive_output(
    const std::vector<uint8_t>& data, const std::function<void(rvu_params*)>& configure,
    const std::function<void(rvu_codestream&, rv_output_state&, std::vector<staged_block>&)>&
        drive,
    memory_target* given_target = nullptr) {
  output_run run;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  memory_target own_target(true);
  memory_target& target = given_target != nullptr ? *given_target : own_target;
  run.error = rv_test::engine_error_of([&] {
    cs.create(&src);
    rv_stream_state& st = *cs.get_state();
    configure(st.siz->find_cluster("ORG"));
    rv_output_state os(&st, &target);
    std::vector<staged_block> blocks;
    run.layers = walk_blocks(cs, &os, [&](staged_block& b) { blocks.push_back(std::move(b)); });
    drive(cs, os, blocks);
    run.warnings = rv_test::scoped_collectors::warnings().text;
  });
  cs.destroy();
  run.bytes = target.bytes;
  return run;
}

void pack(rv_output_state& os, const staged_block& b) { os.pack_block(b.out, b.band, b.block, b.rec); }

// The fixture's streams, made by opj_compress from a small photo.
struct opj_fixture {
  temp_dir d;
  int n = 0;
  opj_fixture(const char* size) {
    const std::string photo = zr_test::DataPath("photos/chelsea.png");
    EXPECT_EQ(std::system(("convert '" + photo + "' -resize " + size + " " + d.path + "/in.ppm")
                              .c_str()),
              0);
  }
  std::vector<uint8_t> make(const std::string& args) {
    const std::string f = d.path + "/m" + std::to_string(n++) + ".j2k";
    EXPECT_EQ(std::system(("opj_compress -i " + d.path + "/in.ppm -o " + f + " " + args +
                           " >/dev/null 2>&1").c_str()),
              0);
    return zr_test::ReadFileBytes(f);
  }
  // opj_decompress's samples of a code-stream (empty on failure), with
  // extra options such as "-l 2".
  std::vector<uint8_t> samples(const std::vector<uint8_t>& j2k, const std::string& opts = "") {
    const std::string f = d.path + "/x" + std::to_string(n) + ".j2k";
    const std::string o = d.path + "/x" + std::to_string(n++) + ".ppm";
    write_file(f, j2k);
    if (std::system(("opj_decompress -i " + f + " -o " + o + " " + opts + " >/dev/null 2>&1")
                        .c_str()) != 0)
      return {};
    return zr_test::ReadFileBytes(o);
  }
};

void no_org(rvu_params*) {}

TEST(CodestreamGenerationTest, HandleFlushAndTransOut) {
  opj_fixture fx("96x64");
  const std::vector<uint8_t> original = fx.make("-r 40,10,1 -n 3");
  const std::vector<uint8_t> full = fx.samples(original);
  const std::vector<uint8_t> two_layers = fx.samples(original, "-l 2");
  ASSERT_FALSE(full.empty());
  ASSERT_NE(full, two_layers);

  // A code-stream read, not written: the output operations do nothing.
  {
    rvu_simple_mem_source src(original.data(), int(original.size()));
    rvu_codestream cs;
    int64_t bytes[1] = {1000};
    EXPECT_EQ(rv_test::engine_error_of([&] {
                cs.create(&src);
                EXPECT_FALSE(cs.generate_codestream(1));
                EXPECT_FALSE(cs.flush(bytes, 1));
                EXPECT_EQ(cs.trans_out(), 0);
              }),
              "<none>");
    cs.destroy();
  }

  // trans_out without a limit keeps every layer.
  std::vector<int64_t> lengths(3, 0);
  int kept = -1;
  output_run all = drive_output(original, no_org, [&](rvu_codestream& cs, rv_output_state& os,
                                                      std::vector<staged_block>& blocks) {
    for (const staged_block& b : blocks) pack(os, b);
    kept = cs.trans_out(0, lengths.data(), 3);
  });
  ASSERT_EQ(all.error, "<none>");
  EXPECT_EQ(kept, 3);
  EXPECT_EQ(fx.samples(all.bytes), full);
  EXPECT_LT(lengths[0], lengths[1]);
  EXPECT_LT(lengths[1], lengths[2]);
  EXPECT_EQ(lengths[2] + 2, int64_t(all.bytes.size()));

  // A limit between the second and the third layer's ends empties the
  // third layer: what remains decodes as the original's first two layers.
  const int64_t limit = (lengths[1] + lengths[2]) / 2;
  std::vector<int64_t> cut(3, 0);
  output_run two = drive_output(original, no_org, [&](rvu_codestream& cs, rv_output_state& os,
                                                      std::vector<staged_block>& blocks) {
    for (const staged_block& b : blocks) pack(os, b);
    kept = cs.trans_out(limit, cut.data(), 3);
  });
  ASSERT_EQ(two.error, "<none>");
  EXPECT_EQ(kept, 2);
  EXPECT_LE(int64_t(two.bytes.size()), limit);
  EXPECT_EQ(fx.samples(two.bytes), two_layers);
  EXPECT_EQ(cut[0], lengths[0]);
  EXPECT_EQ(cut[1], lengths[1]);

  // flush through the handle with byte targets: the sizes and thresholds
  // come back; every layer within its target, layers growing.
  int64_t targets[3] = {lengths[0] - 100, lengths[1] - 100, 0};
  uint16_t thr[3] = {0, 0, 0};
  bool done = false;
  output_run sized = drive_output(original, no_org, [&](rvu_codestream& cs, rv_output_state& os,
                                                        std::vector<staged_block>& blocks) {
    for (const staged_block& b : blocks) pack(os, b);
    done = cs.flush(targets, 3, thr);
  });
  ASSERT_EQ(sized.error, "<none>");
  EXPECT_TRUE(done);
  EXPECT_LE(targets[0], lengths[0] - 100);
  EXPECT_LE(targets[1], lengths[1] - 100);
  EXPECT_LT(targets[0], targets[1]);
  EXPECT_LT(targets[1], targets[2]);
  EXPECT_EQ(targets[2] + 2, int64_t(sized.bytes.size()));
  EXPECT_GT(thr[0], thr[1]);
  EXPECT_EQ(thr[2], 0);
  EXPECT_FALSE(fx.samples(sized.bytes).empty());

  // Misuse and limits: the messages.
  const struct {
    std::function<void(rvu_codestream&)> call;
    const char* text;
  } misuse[] = {
      {[](rvu_codestream& cs) { cs.generate_codestream(1); },
       "Using the `rvu_codestream::generate_codestream' function in an illegal manner.  The "
       "`max_layers' argument may not exceed the maximum number of layers which are being "
       "sized.  The problem may have arisen from an incorrect use of the incremental "
       "code-stream flushing capability."},
      {[](rvu_codestream& cs) { cs.trans_out(50); },
       "You have set the byte limit too low.  All compressed data would have to be discarded "
       "in the call to `rvu_codestream::trans_out'!"},
  };
  for (const auto& m : misuse) {
    output_run r = drive_output(original, no_org, [&](rvu_codestream& cs, rv_output_state& os,
                                                      std::vector<staged_block>& blocks) {
      for (const staged_block& b : blocks) pack(os, b);
      m.call(cs);
    });
    EXPECT_EQ(r.error, std::string("Ruvello Core Error:\n") + m.text);
  }
  // trans_out needs every block.
  output_run open = drive_output(original, no_org, [&](rvu_codestream& cs, rv_output_state& os,
                                                       std::vector<staged_block>& blocks) {
    for (size_t i = 1; i < blocks.size(); i++) pack(os, blocks[i]);
    cs.trans_out();
  });
  EXPECT_EQ(open.error,
            "Ruvello Core Error:\n"
            "You may not currently flush compressed code-stream data without completing the "
            "compression of all code-blocks in all precincts of all tiles.");
}

// Blocks packed one resolution at a time with a flush after each: the
// packets of a resolution-major order go out as they become ready, each
// early stop ending a tile-part while the tile's interruptions last.
TEST(CodestreamGenerationTest, IncrementalFlushing) {
  opj_fixture fx("96x64");
  const std::vector<uint8_t> rpcl = fx.make("-p RPCL -r 20,5,1 -n 3 -c [32,32],[16,16]");
  const std::vector<uint8_t> full = fx.samples(rpcl);
  ASSERT_FALSE(full.empty());
  const char* kWarning =
      "Unable to introduce sufficient tile-part interruptions to flush codestream data in the "
      "optimal manner.  You are receiving this warning to inform you that you may be able to "
      "improve performance by increasing the tile-part interruption limit supplied via the "
      "`ORGtpart_interrupts' parameter attribute.";
  const struct {
    int interrupts;  // -1: the default
    int tparts;      // ORGtparts
    int tile_parts;
    bool warned;
  } cases[] = {{-1, 0, 3, false}, {1, 0, 2, true}, {0, 0, 1, true}, {-1, 1, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interrupts << " " << c.tparts);
    std::vector<bool> results;
    output_run run = drive_output(
        rpcl,
        [&](rvu_params* org) {
          if (c.interrupts >= 0) org->set_int("ORGtpart_interrupts", 0, 0, c.interrupts);
          if (c.tparts) org->set_int("ORGtparts", 0, 0, c.tparts);
        },
        [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
          uint16_t thr[3] = {0xFFFE, 0xFFFD, 0xFFFC};
          for (int r = 0; r < 3; r++) {
            for (const staged_block& b : blocks)
              if (b.r == r) pack(os, b);
            results.push_back(cs.flush(nullptr, 3, thr));
          }
        });
    ASSERT_EQ(run.error, "<none>");
    EXPECT_EQ(results, std::vector<bool>({false, false, true}));
    EXPECT_EQ(run.warnings, c.warned ? std::string("Ruvello Core Warning:\n") + kWarning : "");
    const layout lay = walk_layout(run.bytes);
    EXPECT_TRUE(lay.ended);
    ASSERT_EQ(lay.tile_parts, c.tile_parts);
    for (int i = 0; i < c.tile_parts; i++) {
      EXPECT_EQ(lay.parts[size_t(i)].tpsot, i);
      // The count is known only once the tile is complete.
      EXPECT_EQ(lay.parts[size_t(i)].tnsot, i + 1 == c.tile_parts ? c.tile_parts : 0);
    }
    EXPECT_EQ(fx.samples(run.bytes), full);
    EXPECT_TRUE(our_samples(run.bytes) == our_samples(rpcl));
  }

  // Tiles completed one after the other: each goes out whole.
  const std::vector<uint8_t> tiled = fx.make("-p RPCL -t 48,32 -r 10,2,1 -n 3");
  output_run run = drive_output(
      tiled, [](rvu_params* org) { org->set_int("ORGgen_tlm", 0, 0, 1); },
      [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
        uint16_t thr[3] = {0xFFFE, 0xFFFD, 0xFFFC};
        for (int t = 0; t < 4; t++) {
          for (const staged_block& b : blocks)
            if (b.tile == t) pack(os, b);
          EXPECT_EQ(cs.flush(nullptr, 3, thr), t == 3);
        }
      });
  ASSERT_EQ(run.error, "<none>");
  const layout lay = walk_layout(run.bytes);
  EXPECT_TRUE(lay.ended);
  ASSERT_EQ(lay.tile_parts, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(lay.parts[size_t(i)].tile, i);
    EXPECT_EQ(lay.parts[size_t(i)].tnsot, 1);
  }
  EXPECT_EQ(fx.samples(run.bytes), fx.samples(tiled));

  // A layer-major order cannot be flushed incrementally: the second flush
  // would simulate precincts whose first packets are written.
  const std::vector<uint8_t> lrcp = fx.make("-r 20,5,1 -n 3 -c [32,32],[16,16]");
  run = drive_output(lrcp, no_org,
                     [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
                       uint16_t thr[3] = {0xFFFE, 0xFFFD, 0xFFFC};
                       for (int r = 0; r < 3; r++) {
                         for (const staged_block& b : blocks)
                           if (b.r == r) pack(os, b);
                         cs.flush(nullptr, 3, thr);
                       }
                     });
  EXPECT_EQ(run.error,
            "Ruvello Core Error:\n"
            "Attempting to run rate-control simulation on a precinct for which one or more "
            "packets have already been written to the code-stream.  Problem is most likely "
            "caused by trying to use the incremental code-stream flushing feature with one of "
            "the progression orders, LRCP or RLCP.");
  // The interruption bound's range.
  run = drive_output(
      rpcl, [](rvu_params* org) { org->set_int("ORGtpart_interrupts", 0, 0, 255); },
      [](rvu_codestream&, rv_output_state&, std::vector<staged_block>&) {});
  EXPECT_EQ(run.error,
            "Ruvello Core Error:\n"
            "The `ORGtpart_interrupts' attribute expects tile-part interruption bounds in the "
            "range 0 to 254 -- other values are not meaningful, given that no J2K tile may have "
            "more than 255 parts.");
}

// PLT segments restarted at resolution, layer or component boundaries.
TEST(CodestreamGenerationTest, PltParts) {
  opj_fixture fx("96x64");
  const std::vector<uint8_t> rpcl = fx.make("-p RPCL -r 20,5,1 -n 3 -c [32,32],[16,16]");
  const std::vector<uint8_t> full = fx.samples(rpcl);
  ASSERT_FALSE(full.empty());
  // Packets of the stream in sequence (resolution, component, layer).
  std::vector<rv_packet_record> packets;
  {
    rvu_simple_mem_source src(rpcl.data(), int(rpcl.size()));
    rvu_codestream cs;
    ASSERT_EQ(rv_test::engine_error_of([&] {
                cs.create(&src);
                rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
                rv_test::read_whole_tile(tile.get_state());
                packets = tile.get_state()->packets;
                tile.close();
              }),
              "<none>");
    cs.destroy();
  }
  ASSERT_GT(packets.size(), size_t(3 * 3 * 3));
  for (int split : {0, 1, 2, 4, 5}) {
    SCOPED_TRACE(split);
    int expected = 1;
    for (size_t i = 1; i < packets.size(); i++) {
      const rv_packet_record &a = packets[i - 1], &b = packets[i];
      if (((split & 1) && a.resolution != b.resolution) || ((split & 2) && a.layer != b.layer) ||
          ((split & 4) && a.component != b.component))
        expected++;
    }
    output_run run = drive_output(
        rpcl,
        [&](rvu_params* org) {
          org->set_bool("ORGgen_plt", 0, 0, true);
          if (split) org->set_int("ORGplt_parts", 0, 0, split);
        },
        [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
          for (const staged_block& b : blocks) pack(os, b);
          cs.trans_out();
        });
    ASSERT_EQ(run.error, "<none>");
    const layout lay = walk_layout(run.bytes);
    ASSERT_EQ(lay.tile_parts, 1);
    const tile_part_info& tp = lay.parts[0];
    ASSERT_EQ(int(tp.plt_z.size()), expected);
    for (int z = 0; z < expected; z++) EXPECT_EQ(tp.plt_z[size_t(z)], z);
    EXPECT_EQ(tp.plt_total, tp.body);
    EXPECT_EQ(fx.samples(run.bytes), full);
    EXPECT_TRUE(our_samples(run.bytes) == our_samples(rpcl));
  }
}

// Profile 0 wants every tile's first tile-part first, in tile order: a
// stream whose tiles are split into tile-parts (or padded to a TLM count)
// one tile after the other breaks that, once, and the profile becomes 2.
TEST(CodestreamGenerationTest, ProfileZeroTilePartOrder) {
  opj_fixture fx("96x64");
  const std::vector<uint8_t> tiled = fx.make("-p RPCL -t 48,32 -r 10,2,1 -n 3");
  const std::vector<uint8_t> full = fx.samples(tiled);
  ASSERT_FALSE(full.empty());
  const std::string kWarning =
      "Ruvello Core Warning:\nProfile violation detected (code-stream is technically illegal).  "
      "In a Profile-0 code-stream, all first tile-parts of all tiles must appear first, in "
      "exactly the same order as their respective tile numbers.";
  const struct {
    int profile, tparts, tlm;
    bool warned;
  } cases[] = {
      {0, 0, 0, false}, {0, 1, 0, true}, {2, 1, 0, false}, {0, 0, 2, true}, {0, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " " << c.tparts << " " << c.tlm);
    int profile_after = -1;
    output_run run = drive_output(
        tiled,
        [&](rvu_params* org) {
          if (c.tparts) org->set_int("ORGtparts", 0, 0, c.tparts);
          if (c.tlm) org->set_int("ORGgen_tlm", 0, 0, c.tlm);
        },
        [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
          cs.get_state()->profile = c.profile;
          for (const staged_block& b : blocks) pack(os, b);
          uint16_t thr[3] = {0xFFFE, 0xFFFD, 0xFFFC};
          EXPECT_TRUE(cs.flush(nullptr, 3, thr));
          profile_after = cs.get_state()->profile;
        });
    ASSERT_EQ(run.error, "<none>");
    EXPECT_EQ(run.warnings, c.warned ? kWarning : "");
    EXPECT_EQ(profile_after, c.warned ? 2 : c.profile);
    const layout lay = walk_layout(run.bytes);
    EXPECT_TRUE(lay.ended);
    EXPECT_GT(lay.tile_parts, 4 * (c.tparts || c.tlm > 1 ? 1 : 0));
    EXPECT_EQ(fx.samples(run.bytes), full);
  }
}

// A target organised by tiles or by precincts that records the structure
// calls, each with the bytes it held when the call came.
struct structure_call {
  char kind;  // 's' tile-part started, 'h' its header ended, 'p' precinct ended
  size_t at;
  int tile, part;
  rvu_precinct_place place;
  int64_t bytes;
  std::vector<int64_t> packets;
};
class recording_target : public memory_target {
 public:
  explicit recording_target(int structure) : memory_target(true), structure(structure) {}
  int get_structure() override { return structure; }
  void start_tile_part(int tile, int part) override {
    calls.push_back({'s', bytes.size(), tile, part, {}, 0, {}});
  }
  void end_tile_header(int tile, int64_t n) override {
    calls.push_back({'h', bytes.size(), tile, -1, {}, n, {}});
  }
  void end_precinct(const rvu_precinct_place& place, int64_t n, const int64_t* packets,
                    int layers) override {
    calls.push_back({'p', bytes.size(), place.tile, -1, place, n,
                     std::vector<int64_t>(packets, packets + layers)});
  }
  int structure;
  std::vector<structure_call> calls;
};

// Every tile's packets as our packet reader meets them.
std::vector<std::vector<rv_packet_record>> tile_packets(const std::vector<uint8_t>& data) {
  std::vector<std::vector<rv_packet_record>> out;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  EXPECT_EQ(rv_test::engine_error_of([&] {
              cs.create(&src);
              rv_stream_state& st = *cs.get_state();
              for (int t = 0; t < st.tile_rows * st.tile_cols; t++) {
                rvu_tile tile = cs.open_tile(rvu_coords(t / st.tile_cols, t % st.tile_cols));
                rv_test::read_whole_tile(tile.get_state());
                out.push_back(tile.get_state()->packets);
                tile.close();
              }
            }),
            "<none>");
  cs.destroy();
  return out;
}

void put16(std::vector<uint8_t>& b, int v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// Structured targets: one organised by tiles is told where each tile-part
// and its header start and end; one organised by precincts takes each
// tile's header and then whole precincts as they become ready (so even a
// layer-major order flushes incrementally), with their packets' lengths.
TEST(CodestreamGenerationTest, StructuredTargets) {
  opj_fixture fx("96x64");
  uint16_t thr[3] = {0xFFFE, 0xFFFD, 0xFFFC};

  // By tiles: tile-parts split by resolution and padded to a TLM count.
  const std::vector<uint8_t> rpcl = fx.make("-p RPCL -t 48,32 -r 10,2,1 -n 3");
  recording_target by_tiles(RVU_TARGET_BY_TILES);
  output_run run = drive_output(
      rpcl,
      [](rvu_params* org) {
        org->set_int("ORGtparts", 0, 0, 1);
        org->set_int("ORGgen_tlm", 0, 0, 4);
      },
      [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
        for (const staged_block& b : blocks) pack(os, b);
        EXPECT_TRUE(cs.flush(nullptr, 3, thr));
      },
      &by_tiles);
  ASSERT_EQ(run.error, "<none>");
  const layout lay = walk_layout(run.bytes);
  EXPECT_TRUE(lay.ended);
  ASSERT_EQ(lay.tile_parts, 16);
  ASSERT_EQ(by_tiles.calls.size(), size_t(2 * lay.tile_parts));
  for (size_t i = 0; i < lay.parts.size(); i++) {
    SCOPED_TRACE(i);
    const tile_part_info& tp = lay.parts[i];
    const structure_call &s = by_tiles.calls[2 * i], &h = by_tiles.calls[2 * i + 1];
    EXPECT_EQ(s.kind, 's');
    EXPECT_EQ(s.at, tp.sot);
    EXPECT_EQ(s.tile, tp.tile);
    EXPECT_EQ(s.part, tp.tpsot);
    EXPECT_EQ(h.kind, 'h');
    EXPECT_EQ(h.tile, tp.tile);
    EXPECT_EQ(h.bytes, tp.header);
    EXPECT_EQ(h.at, tp.sot + size_t(tp.header));
  }
  EXPECT_EQ(fx.samples(run.bytes), fx.samples(rpcl));

  // By precincts: a layer-major tiled stream with several precincts per
  // resolution, blocks packed one resolution at a time with a flush after
  // each.
  const std::vector<uint8_t> lrcp = fx.make("-t 48,32 -r 10,2,1 -n 3 -c [32,32],[16,16] -EPH");
  const std::vector<uint8_t> full = fx.samples(lrcp);
  ASSERT_FALSE(full.empty());
  recording_target by_precincts(RVU_TARGET_BY_PRECINCTS);
  std::vector<bool> results;
  std::vector<size_t> calls_after;
  run = drive_output(
      lrcp, no_org,
      [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
        for (int r = 0; r < 3; r++) {
          for (const staged_block& b : blocks)
            if (b.r == r) pack(os, b);
          results.push_back(cs.flush(nullptr, 3, thr));
          calls_after.push_back(by_precincts.calls.size());
        }
      },
      &by_precincts);
  ASSERT_EQ(run.error, "<none>");
  EXPECT_EQ(results, std::vector<bool>({false, false, true}));
  // Each flush wrote the precincts that had become ready.
  ASSERT_EQ(calls_after.size(), 3u);
  EXPECT_GT(calls_after[0], 4u * 2);
  EXPECT_GT(calls_after[1], calls_after[0]);
  EXPECT_GT(calls_after[2], calls_after[1]);
  const std::vector<std::vector<rv_packet_record>> original = tile_packets(lrcp);
  ASSERT_EQ(original.size(), 4u);
  const std::vector<structure_call>& calls = by_precincts.calls;
  ASSERT_FALSE(calls.empty());
  // Each call's bytes end where it comes; every precinct once, with all
  // its layers; the tile header before the tile's precincts.
  std::vector<size_t> header_at(4, 0);
  std::vector<int64_t> header_bytes(4, -1);
  std::map<std::vector<int>, const structure_call*> precincts;
  for (size_t i = 0; i < calls.size(); i++) {
    const structure_call& c = calls[i];
    SCOPED_TRACE(i);
    if (c.kind == 's') {
      EXPECT_EQ(c.part, 0);
      EXPECT_EQ(header_bytes[size_t(c.tile)], -1);
      continue;
    }
    ASSERT_GT(i, 0u);
    EXPECT_EQ(int64_t(c.at - calls[i - 1].at), c.bytes);
    if (c.kind == 'h') {
      EXPECT_EQ(calls[i - 1].kind, 's');
      EXPECT_EQ(calls[i - 1].tile, c.tile);
      header_at[size_t(c.tile)] = c.at;
      header_bytes[size_t(c.tile)] = c.bytes;
      continue;
    }
    ASSERT_EQ(c.kind, 'p');
    EXPECT_GE(header_bytes[size_t(c.place.tile)], 0);
    ASSERT_EQ(c.packets.size(), 3u);
    int64_t sum = 0;
    for (int64_t n : c.packets) sum += n;
    EXPECT_EQ(sum, c.bytes);
    const std::vector<int> key = {c.place.tile, c.place.comp, c.place.res, c.place.row,
                                  c.place.col};
    EXPECT_EQ(precincts.count(key), 0u);
    precincts[key] = &c;
  }
  size_t expected_precincts = 0;
  for (const auto& t : original) expected_precincts += t.size() / 3;
  EXPECT_EQ(precincts.size(), expected_precincts);
  EXPECT_GT(expected_precincts, 4u * 3 * 3);
  // Framed again as tile-parts with the packets in the original's order,
  // the pieces make the original image.
  ASSERT_EQ(calls[0].kind, 's');
  std::vector<uint8_t> framed(run.bytes.begin(), run.bytes.begin() + long(calls[0].at));
  for (int t = 0; t < 4; t++) {
    std::vector<uint8_t> body;
    for (const rv_packet_record& p : original[size_t(t)]) {
      auto it = precincts.find({t, p.component, p.resolution, p.precinct.y, p.precinct.x});
      ASSERT_TRUE(it != precincts.end());
      const structure_call& c = *it->second;
      size_t start = c.at - size_t(c.bytes);
      for (int l = 0; l < p.layer; l++) start += size_t(c.packets[size_t(l)]);
      body.insert(body.end(), run.bytes.begin() + long(start),
                  run.bytes.begin() + long(start + size_t(c.packets[size_t(p.layer)])));
    }
    const size_t hb = size_t(header_bytes[size_t(t)]);
    put16(framed, 0xFF90);
    put16(framed, 10);
    put16(framed, t);
    const uint32_t psot = uint32_t(12 + hb + 2 + body.size());
    put16(framed, int(psot >> 16));
    put16(framed, int(psot & 0xFFFF));
    framed.push_back(0);
    framed.push_back(1);
    framed.insert(framed.end(), run.bytes.begin() + long(header_at[size_t(t)] - hb),
                  run.bytes.begin() + long(header_at[size_t(t)]));
    put16(framed, 0xFF93);
    framed.insert(framed.end(), body.begin(), body.end());
  }
  put16(framed, 0xFFD9);
  EXPECT_EQ(fx.samples(framed), full);
  EXPECT_TRUE(our_samples(framed) == our_samples(lrcp));
}

// Packet bytes of a code-stream by component, resolution and layer, as our
// packet reader meets them (single-tile streams).
std::vector<rv_packet_record> packets_of(const std::vector<uint8_t>& data) {
  std::vector<rv_packet_record> packets;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rvu_codestream cs;
  EXPECT_EQ(rv_test::engine_error_of([&] {
              cs.create(&src);
              rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
              rv_test::read_whole_tile(tile.get_state());
              packets = tile.get_state()->packets;
              tile.close();
            }),
            "<none>");
  cs.destroy();
  return packets;
}

// Bytes of the packets of layers up to `layer` of component `comp` (-1:
// all) at resolutions up to `res`.
int64_t bytes_of(const std::vector<rv_packet_record>& packets, int comp, int res, int layer) {
  int64_t n = 0;
  for (const rv_packet_record& p : packets)
    if ((comp < 0 || p.component == comp) && p.resolution <= res && p.layer <= layer)
      n += p.header_bytes + p.marker_bytes + p.body_bytes;
  return n;
}

// Creslengths: cumulative byte limits per resolution (entry d for the image
// without its d highest levels), per layer group, for each component or the
// tile's components together.
TEST(CodestreamGenerationTest, ResolutionLengthLimits) {
  opj_fixture fx("96x64");
  const std::vector<uint8_t> original = fx.make("-r 20,5,1 -n 3");
  // Without limits (written again, so that the packet headers are ours).
  output_run free_run = drive_output(
      original, no_org,
      [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
        for (const staged_block& b : blocks) pack(os, b);
        uint16_t thr[3] = {0xFFFE, 0xFFFD, 0xFFFC};
        cs.flush(nullptr, 3, thr);
      });
  ASSERT_EQ(free_run.error, "<none>");
  const std::vector<rv_packet_record> free_packets = packets_of(free_run.bytes);
  const int64_t all = bytes_of(free_packets, -1, 2, 2);
  const int64_t comp0_low = bytes_of(free_packets, 0, 1, 2);
  const int64_t low = bytes_of(free_packets, -1, 1, 2);
  const int64_t first_layer = bytes_of(free_packets, -1, 2, 0);
  ASSERT_GT(all, 2000);
  const char* kUnmet =
      "Ruvello Core Warning:\nUnable to find modified distortion-length slope thresholds which "
      "can satisfy the compressed length constraints imposed by the supplied `Creslength' "
      "parameter attribute(s).";
  const struct {
    int comp;                     // -1: the tile's record
    std::vector<int64_t> values;  // the records
    bool unmet;
    int agg = -1;  // the other components' Cagglengths
  } cases[] = {
      {-1, {all / 2}, false},
      {0, {1 << 30, comp0_low / 2}, false},
      {-1, {first_layer / 2, 0, all * 3 / 4}, false},
      {-1, {1 << 30, 1 << 30, 2}, true},
      {0, {1 << 30, low / 2}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.size());
    output_run run = drive_output(
        original,
        [&](rvu_params* org) {
          rvu_params* cod = org->find_cluster("COD");
          if (c.comp >= 0) cod = cod->locate(-1, c.comp, 0, false);
          for (size_t k = 0; k < c.values.size(); k++)
            cod->set_int("Creslengths", int(k), 0, int(c.values[k]));
          for (int k = 0; k < 3 && c.agg >= 0; k++)
            if (k != c.agg)
              org->find_cluster("COD")->locate(-1, k, 0, false)->set_int("Cagglengths", 0, 0, c.agg);
        },
        [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
          for (const staged_block& b : blocks) pack(os, b);
          uint16_t thr[3] = {0xFFFE, 0xFFFD, 0xFFFC};
          cs.flush(nullptr, 3, thr);
        });
    ASSERT_EQ(run.error, "<none>");
    EXPECT_EQ(run.warnings, c.unmet ? kUnmet : "");
    const std::vector<rv_packet_record> got = packets_of(run.bytes);
    ASSERT_FALSE(got.empty());
    EXPECT_FALSE(fx.samples(run.bytes).empty());
    if (c.unmet) continue;
    if (c.comp < 0 && c.values.size() == 1) {
      EXPECT_LE(bytes_of(got, -1, 2, 2), all / 2);
      EXPECT_GT(bytes_of(got, -1, 2, 2), all / 4);
    } else if (c.agg >= 0) {
      // Components 1 and 2 join component 0's tally: its limit bounds the
      // three together, and each of them gives up bytes (alone, component
      // 0's limit leaves the others whole, as above).
      EXPECT_LE(bytes_of(got, -1, 1, 2), low / 2);
      EXPECT_GT(bytes_of(got, -1, 1, 2), 0);
      for (int k = 0; k < 3; k++)
        EXPECT_LT(bytes_of(got, k, 1, 2), bytes_of(free_packets, k, 1, 2)) << k;
    } else if (c.comp == 0) {
      EXPECT_LE(bytes_of(got, 0, 1, 2), comp0_low / 2);
      // The other components keep everything.
      EXPECT_EQ(bytes_of(got, 1, 2, 2), bytes_of(free_packets, 1, 2, 2));
      EXPECT_EQ(bytes_of(got, 2, 2, 2), bytes_of(free_packets, 2, 2, 2));
    } else {
      EXPECT_LE(bytes_of(got, -1, 2, 0), first_layer / 2);
      EXPECT_LE(bytes_of(got, -1, 2, 1), all * 3 / 4);
      EXPECT_LE(bytes_of(got, -1, 2, 2), all * 3 / 4);
      // (A transcoded block's layer is all or nothing: the third layer
      // does not fit and stays empty; the second takes more.)
      EXPECT_GT(bytes_of(got, -1, 2, 1), bytes_of(got, -1, 2, 0) + 100);
    }
  }
}

// Trimming drops the passes no layer takes from blocks still waiting,
// without changing what is written.
TEST(CodestreamGenerationTest, TrimmingWaitingBlocks) {
  opj_fixture fx("96x64");
  const std::vector<uint8_t> rpcl = fx.make("-p RPCL -r 20,5,1 -n 3 -c [32,32],[16,16]");
  const std::vector<uint8_t> two_layers = fx.samples(rpcl, "-l 2");
  ASSERT_FALSE(two_layers.empty());
  std::vector<uint8_t> streams[2];
  for (int trim = 0; trim < 2; trim++) {
    int trimmed = 0, kept = 0;
    output_run run = drive_output(
        rpcl, no_org,
        [&](rvu_codestream& cs, rv_output_state& os, std::vector<staged_block>& blocks) {
          // Every block but the last: the last precinct waits with its
          // other blocks packed.
          for (size_t i = 0; i + 1 < blocks.size(); i++) pack(os, blocks[i]);
          uint16_t thr[2] = {0xFFFE, 0xFFFD};
          EXPECT_FALSE(cs.flush(nullptr, 2, thr, trim == 1));
          rv_precinct* last = blocks.back().out;
          for (const staged_block& b : blocks) {
            if (b.out != last || &b == &blocks.back()) continue;
            const rv_block_node& n = last->bands[size_t(b.band)].nodes[size_t(b.block)];
            // The bytes of its first two layers.
            int64_t bytes = 0, run_bytes = 0;
            for (size_t p = 0; p < b.rec.slopes.size(); p++) {
              run_bytes += b.rec.lengths[p];
              if (b.rec.slopes[p] > 0xFFFD) bytes = run_bytes;
            }
            if (int64_t(n.stored_bytes) < int64_t(b.rec.bytes.size())) trimmed++;
            EXPECT_EQ(int64_t(n.stored_bytes), trim ? bytes : int64_t(b.rec.bytes.size()));
            kept++;
          }
          pack(os, blocks.back());
          EXPECT_TRUE(cs.flush(nullptr, 2, thr, trim == 1));
        });
    ASSERT_EQ(run.error, "<none>");
    EXPECT_GT(kept, 0);
    if (trim) {
      EXPECT_GT(trimmed, 0);
    }
    EXPECT_EQ(fx.samples(run.bytes), two_layers);
    streams[trim] = run.bytes;
  }
  EXPECT_EQ(streams[0], streams[1]);
}

// While blocks are still to come, byte targets are met by thresholds
// estimated from the slope statistics of the blocks packed so far.
TEST(CodestreamGenerationTest, EstimatedThresholds) {
  opj_fixture fx("128x96");
  const std::vector<uint8_t> rpcl = fx.make("-t 64,48 -r 20,6,2 -n 3");
  // Spread the layer-end slopes of the blocks over many bins.
  auto spread = [](std::vector<staged_block>& blocks) {
    int k = 0;
    for (staged_block& b : blocks) {
      for (uint16_t& s : b.rec.slopes)
        if (s != 0) s = uint16_t(0xFFFF - (0xFFFF - s) * 4096 - (k % 32) * 40);
      k++;
    }
  };
  // The exact search over every block, and the sizes it reaches.
  std::vector<int64_t> exact(3, 0);
  output_run whole = drive_output(rpcl, no_org, [&](rvu_codestream& cs, rv_output_state& os,
                                                    std::vector<staged_block>& blocks) {
    spread(blocks);
    for (const staged_block& b : blocks) pack(os, b);
    // Each layer whole.
    uint16_t thr[3] = {0xFFFF - 2048, 0xFFFF - 4096 - 2048, 0xFFFF - 8192 - 2048};
    cs.flush(exact.data(), 3, thr);
  });
  ASSERT_EQ(whole.error, "<none>");
  const int64_t targets[3] = {exact[0] * 3 / 4, exact[1] * 3 / 4, exact[2] * 3 / 4};
  std::vector<uint16_t> estimated(3, 0), searched(3, 0);
  output_run est = drive_output(rpcl, no_org, [&](rvu_codestream& cs, rv_output_state& os,
                                                  std::vector<staged_block>& blocks) {
    spread(blocks);
    // Tile by tile, a flush after each: the first estimates from tile 0.
    for (int t = 0; t < 4; t++) {
      for (const staged_block& b : blocks)
        if (b.tile == t) pack(os, b);
      std::vector<int64_t> sz(targets, targets + 3);
      EXPECT_EQ(cs.flush(sz.data(), 3, nullptr), t == 3);
      if (t == 0) estimated = os.get_thresholds();
    }
  });
  ASSERT_EQ(est.error, "<none>");
  // With no ready precinct in some resolution the statistics do not stand
  // for the image: the flush waits and writes nothing.
  output_run waiting = drive_output(rpcl, no_org, [&](rvu_codestream& cs, rv_output_state& os,
                                                      std::vector<staged_block>& blocks) {
    spread(blocks);
    for (const staged_block& b : blocks)
      if (b.r < 2) pack(os, b);
    std::vector<int64_t> sz(targets, targets + 3);
    EXPECT_FALSE(cs.flush(sz.data(), 3, nullptr));
    EXPECT_EQ(os.get_bytes_written(), 0);
    for (const staged_block& b : blocks)
      if (b.r == 2) pack(os, b);
    EXPECT_TRUE(cs.flush(sz.data(), 3, nullptr));
  });
  ASSERT_EQ(waiting.error, "<none>");
  EXPECT_FALSE(fx.samples(waiting.bytes).empty());
  output_run exact_run = drive_output(rpcl, no_org, [&](rvu_codestream& cs, rv_output_state& os,
                                                        std::vector<staged_block>& blocks) {
    spread(blocks);
    for (const staged_block& b : blocks) pack(os, b);
    std::vector<int64_t> t(targets, targets + 3);
    cs.flush(t.data(), 3, nullptr);
    searched = os.get_thresholds();
  });
  ASSERT_EQ(exact_run.error, "<none>");
  EXPECT_FALSE(fx.samples(est.bytes).empty());
  // Layers grow, the estimate lands near the searched thresholds and the
  // code-stream near its target.
  EXPECT_GT(estimated[0], estimated[1]);
  EXPECT_GT(estimated[1], estimated[2]);
  for (int l = 0; l < 3; l++)
    EXPECT_NEAR(double(estimated[size_t(l)]), double(searched[size_t(l)]), 1024.0) << l;
  // The last flush searches over what is left, the written bytes counted.
  EXPECT_LE(int64_t(est.bytes.size()), targets[2]);
  EXPECT_GT(double(est.bytes.size()), 0.8 * double(targets[2]));
}

// Writing misuse: a code-block packed twice, and progression records
// (changed after reading) that leave the top resolution's packets out.
TEST(CodestreamGenerationTest, BlocksPackedTwiceAndProgressionsShortOfPackets) {
  opj_fixture fx("96x64");
  const auto no_org = [](rvu_params*) {};
  const std::vector<uint8_t> plain = fx.make("-r 10,2,1 -n 3");
  output_run twice = drive_output(plain, no_org, [&](rvu_codestream&, rv_output_state& os,
                                                     std::vector<staged_block>& blocks) {
    ASSERT_FALSE(blocks.empty());
    pack(os, blocks[0]);
    pack(os, blocks[0]);
  });
  EXPECT_EQ(twice.error,
            "Ruvello Core Error:\nAttempting to open the same code-block more than once for "
            "writing!");

  const std::vector<uint8_t> poc_stream =
      fx.make("-r 10,2,1 -n 3 -t 48,32 -POC T1=0,0,3,2,3,RLCP/T1=2,0,3,3,3,LRCP");
  ASSERT_FALSE(poc_stream.empty());
  for (bool cut : {false, true}) {
    int changed = 0;
    output_run run = drive_output(poc_stream, no_org, [&](rvu_codestream& cs,
                                                          rv_output_state& os,
                                                          std::vector<staged_block>& blocks) {
      for (const staged_block& b : blocks) pack(os, b);
      rvu_params* poc = cs.get_state()->siz->find_cluster("POC");
      for (int t = -1; cut && poc != nullptr && t < 4; t++) {
        rvu_params* p = poc->locate_exact(t, -1, 0);
        int v = 0;
        if (p != nullptr && p->get_int("Porder", 1, 3, v, false)) {
          p->set_int("Porder", 1, 3, 2);
          changed++;
        }
      }
      cs.trans_out();
    });
    if (!cut) {
      EXPECT_EQ(run.error, "<none>");
      continue;
    }
    ASSERT_GT(changed, 0);
    EXPECT_EQ(run.error.rfind("Ruvello Core Error:\nSupplied progression order attributes for "
                              "tile ",
                              0),
              0u)
        << run.error;
    EXPECT_NE(run.error.find(" are insuffient to cover all packets for the tile!"),
              std::string::npos)
        << run.error;
  }
}

}  // namespace
