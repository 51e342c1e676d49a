// Decoding with a thread environment gives the bytes of decoding without
// one: the conformance inputs, streams like the benchmark's (a photograph
// compressed losslessly and lossily by opj_compress, whole and tiled) and
// Part-2 streams (arbitrary transform kernels), rendered through the region
// decompressor by groups of 1, 2, 3 and 8 threads (and 12 and 20 for the
// photographs whose subband decoders then fill rings of 3 and 4 stripes);
// sub-regions of tiled streams with tiles left out, at other scales; and a
// small tiled stream decoded again and again by a group while other
// threads keep the machine busy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/params/rvu_atk_params.h"
#include "core/jpeg2000/params/siz_params.h"
#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/render/rvu_region_decompressor.h"
#include "tests/core/jpeg2000/conformance_inputs.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/jp2_test_files.h"
#include "tests/core/jpeg2000/odd_row_streams.h"
#include "tests/threads/zr_test_threads.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rvu_supp;
using bytes = std::vector<uint8_t>;

namespace {

struct rendering {
  bool ok = false;
  int code = 0;  // the failure `finish` reported
  rvu_dims region;
  bytes pixels;
};

// Renders the whole image of `data` (a raw code-stream, or a JP2 file's
// code-stream) with `discard` levels dropped, through the region
// decompressor with `env` (none when null), `increment` samples a call;
// expanded by num/den (down, across), and only `part` of it when given.
rendering render(const bytes& data, bool jp2, rvu_thread_env* env, int discard = 0,
                 int increment = 100000, rvu_coords num = rvu_coords(1, 1),
                 rvu_coords den = rvu_coords(1, 1), const rvu_dims* part = nullptr) {
  rendering r;
  rvu_simple_mem_source raw(data.data(), int(data.size()));
  std::unique_ptr<jp2_test::opened_jp2> file;
  rvu_codestream cs;
  try {
    if (jp2) {
      file.reset(new jp2_test::opened_jp2(data));
      if (!file->opened || !file->source.read_header()) return r;
      cs.create(&file->source, env);
    } else {
      cs.create(&raw, env);
    }
    rvu_channel_mapping mapping;
    mapping.configure_for_codestream(cs);
    rvu_region_decompressor rd;
    r.region = part != nullptr ? *part
                               : rd.get_rendered_image_dims(cs, &mapping, -1, discard, num, den);
    const int nch = mapping.num_channels;
    r.pixels.assign(size_t(r.region.area()) * size_t(nch), 0);
    if (rd.start(cs, &mapping, -1, discard, 0x7FFFFFFF, r.region, num, den, false, 0, false,
                 env)) {
      std::vector<uint8_t*> bufs(static_cast<size_t>(nch));
      for (int c = 0; c < nch; c++) bufs[size_t(c)] = r.pixels.data() + c;
      rvu_dims incomplete = r.region, fresh;
      while (rd.process(bufs.data(), false, nch, r.region.pos, r.region.size.x * nch,
                        increment, 0, incomplete, fresh, 8, false)) {
        if (incomplete.is_empty()) break;
      }
      r.ok = rd.finish(&r.code) && incomplete.is_empty();
      // The region's end left the code-stream single-threaded.
      if (r.ok) {
        EXPECT_EQ(cs.get_state()->thread_context, nullptr);
      }
    }
    cs.destroy();
  } catch (int) {
    if (cs.exists()) cs.destroy();
  }
  return r;
}

// Whether every group renders `data` as it is rendered without one: groups
// of 1, 2, 3 and 8 threads, and with `wide` of 12 and 20 too.
void expect_same_with_groups(const bytes& data, bool jp2, int discard = 0,
                             int increment = 100000, bool wide = false) {
  const rendering plain = render(data, jp2, nullptr, discard, increment);
  ASSERT_TRUE(plain.ok);
  ASSERT_FALSE(plain.pixels.empty());
  for (int threads : {1, 2, 3, 8, 12, 20}) {
    if (threads > 8 && !wide) break;
    SCOPED_TRACE(threads);
    rv_test::thread_group group(threads);
    ASSERT_EQ(group.main.get_num_threads(), threads);
    const rendering r = render(data, jp2, group.env(0), discard, increment);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.region, plain.region);
    EXPECT_TRUE(r.pixels == plain.pixels);
    int code = 0;
    EXPECT_TRUE(group.main.destroy(&code)) << code;
  }
}

using rv_test::temp_dir;

// `image` compressed by opj_compress with `options` (empty when it fails).
bytes opj_compress(const std::string& image, const std::string& options) {
  temp_dir tmp;
  const std::string out = tmp.path + "/out.j2k";
  if (rv_test::run_status("opj_compress -i '" + image + "' -o '" + out + "' " + options +
                          " >/dev/null 2>&1") != 0)
    return {};
  return zr_test::ReadFileBytes(out);
}

class RegionThreadsConformance : public testing::TestWithParam<const char*> {};

TEST_P(RegionThreadsConformance, GroupsRenderTheBytesOfOneThread) {
  const std::string name = GetParam();
  const bytes data =
      zr_test::ReadFileBytes(zr_test::DataPath("jpeg2000/conformance/input/" + name));
  ASSERT_FALSE(data.empty());
  const bool jp2 = name.size() > 4 && name.compare(name.size() - 4, 4, ".jp2") == 0;
  expect_same_with_groups(data, jp2);
}

INSTANTIATE_TEST_SUITE_P(All, RegionThreadsConformance,
                         testing::ValuesIn(jp2_test::kConformanceInputs),
                         jp2_test::ConformanceInputName);

// A photograph from the shared data compressed like the benchmark's inputs
// (which are a mosaic of such photographs at 4096 x 4096).
struct photo_stream {
  const char* name;
  const char* options;
  int discard;
  bool wide;  // also with 12 and 20 threads
};

void PrintTo(const photo_stream& p, std::ostream* os) { *os << p.name; }

class RegionThreadsPhotos : public testing::TestWithParam<photo_stream> {};

TEST_P(RegionThreadsPhotos, GroupsRenderTheBytesOfOneThread) {
  const photo_stream p = GetParam();
  const bytes data =
      opj_compress(zr_test::DataPath("photos/astronaut.png"), p.options);
  ASSERT_FALSE(data.empty()) << "opj_compress failed (package libopenjp2-tools)";
  expect_same_with_groups(data, false, p.discard, 20000, p.wide);
}

INSTANTIATE_TEST_SUITE_P(
    All, RegionThreadsPhotos,
    testing::Values(photo_stream{"lossless", "", 0, false},
                    photo_stream{"lossy", "-I -r 20", 0, true},
                    photo_stream{"lossless_tiled", "-t 128,96", 0, false},
                    photo_stream{"lossy_tiled_reduced", "-I -r 20 -t 96,160 -n 5", 1, false},
                    photo_stream{"lossless_precincts", "-c [64,64],[32,32] -b 32,32", 0, true}),
    [](const testing::TestParamInfo<photo_stream>& i) { return std::string(i.param.name); });

// Part-2 streams: opj_compress streams (whole and tiled, 5/3 lossless and
// 9/7 lossy) whose coding style names an arbitrary transform kernel that an
// ATK segment, written by the parameter class, describes as lifting steps.
struct kernel_spec {
  bool reversible;
  std::vector<std::vector<int>> steps;  // length, first tap, downshift, offset
  std::vector<float> coeffs;
};

float float_of(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The ATK segment (instance 2) of a kernel.
bytes atk_segment(const kernel_spec& k) {
  siz_params siz;
  (new atk_params)->link(&siz, -1, -1, 1, 0);
  rvu_params* atk = siz.find_cluster("ATK")->locate(-1, -1, 2, false);
  atk->set_bool("Kreversible", 0, 0, k.reversible);
  atk->set_bool("Ksymmetric", 0, 0, true);
  atk->set_int("Kextension", 0, 0, 1);
  for (size_t st = 0; st < k.steps.size(); st++)
    for (int f = 0; f < 4; f++) atk->set_int("Ksteps", int(st), f, k.steps[st][size_t(f)]);
  for (size_t i = 0; i < k.coeffs.size(); i++) atk->set_float("Kcoeffs", int(i), 0, k.coeffs[i]);
  atk->finalize(false);
  rv_test::vector_output out;
  atk->write_marker(&out, nullptr, 0);
  return out.take();
}

// The stream with the ATK segment after SIZ, its main COD naming it and
// Rsiz marking Part 2.
bytes with_atk(const bytes& in, const bytes& atk) {
  const size_t siz_end = 4 + size_t((in[4] << 8) | in[5]);
  bytes out(in.begin(), in.begin() + long(siz_end));
  out[6] |= 0x80;
  out.insert(out.end(), atk.begin(), atk.end());
  size_t p = siz_end;
  while (p + 4 <= in.size()) {
    const int code = (in[p] << 8) | in[p + 1];
    if (code == RVU_SOT) break;
    const size_t len = size_t((in[p + 2] << 8) | in[p + 3]);
    bytes seg(in.begin() + long(p), in.begin() + long(p + 2 + len));
    if (code == RVU_COD) seg[13] = 2;
    out.insert(out.end(), seg.begin(), seg.end());
    p += 2 + len;
  }
  out.insert(out.end(), in.begin() + long(p), in.end());
  return out;
}

TEST(RegionThreadsPart2, KernelStreamsRenderTheBytesOfOneThread) {
  const kernel_spec k53 = {true, {{2, 0, 1, 1}, {2, -1, 2, 2}}, {-0.5f, -0.5f, 0.25f, 0.25f}};
  const float a = float_of(0xBFCB0673u), b = float_of(0xBD5901AEu);
  const float g = float_of(0x3F620676u), d = float_of(0x3EE31355u);
  const kernel_spec k97 = {
      false, {{2, 0, 0, 0}, {2, -1, 0, 0}, {2, 0, 0, 0}, {2, -1, 0, 0}}, {a, a, b, b, g, g, d, d}};
  const std::string photo = zr_test::DataPath("photos/coffee.png");
  struct variant {
    const char* options;
    const kernel_spec* kernel;
  };
  for (const variant& v : {variant{"-n 4", &k53}, variant{"-n 4 -t 96,128", &k53},
                           variant{"-n 4 -I -r 10", &k97},
                           variant{"-n 3 -I -r 10 -t 80,100", &k97}}) {
    SCOPED_TRACE(v.options);
    const bytes plain = opj_compress(photo, v.options);
    ASSERT_FALSE(plain.empty()) << "opj_compress failed (package libopenjp2-tools)";
    const bytes data = with_atk(plain, atk_segment(*v.kernel));
    expect_same_with_groups(data, false, 0, 9000);
  }
}

// RGB streams (the colour transform on, 5/3 and 9/7) with a column of tiles
// or a checkerboard of tiles left out, rendered at 1/2, 3/2 and 1/3 by
// groups of 1, 2 and 3 threads: the whole image, and sub-regions beside the
// empty tiles and on the edges between rows of tiles, are the bytes of the
// whole image rendered without a group.
TEST(RegionThreadsMissingTiles, SubRegionsRenderTheBytesOfTheWholeImage) {
  const rv_test::sampling rgb = {"RGB", 1, 1, 1, 1};
  struct left_out {
    const char* what;
    const char* options;
    std::function<bool(int, int)> missing;  // (tile row, column)
  };
  const left_out streams[] = {
      {"tile column 4", "-n 5", [](int, int x) { return x == 4; }},
      {"9/7, tile column 4", "-n 5 -I", [](int, int x) { return x == 4; }},
      {"a checkerboard", "-n 5", [](int y, int x) { return (y + x) % 2 == 1; }},
      {"9/7, a checkerboard", "-n 5 -I", [](int y, int x) { return (y + x) % 2 == 1; }},
  };
  for (const left_out& l : streams) {
    SCOPED_TRACE(l.what);
    const bytes data =
        rv_test::TilesLeftOutStreams(rgb, l.options, 257, 193, 32, 32, l.missing).stream;
    ASSERT_FALSE(data.empty()) << "convert (imagemagick), opj_compress or opj_decompress "
                                  "(libopenjp2-tools) failed";
    struct scale {
      int num, den;
    };
    for (const scale sc : {scale{1, 2}, scale{3, 2}, scale{1, 3}}) {
      SCOPED_TRACE(std::to_string(sc.num) + "/" + std::to_string(sc.den));
      const rvu_coords num(sc.num, sc.num), den(sc.den, sc.den);
      const rendering whole = render(data, false, nullptr, 0, 100000, num, den);
      ASSERT_TRUE(whole.ok);
      const rvu_dims& W = whole.region;
      // Row or column c of the image on the rendering canvas.
      auto at = [&](int c) {
        return int((int64_t(c) * sc.num - (sc.num - 1) / 2 + sc.den - 1) / sc.den);
      };
      const rvu_dims parts[] = {
          W,
          rvu_dims(rvu_coords(at(160), W.pos.x), rvu_coords(1, W.size.x)),
          rvu_dims(rvu_coords(at(96) - 1, W.pos.x), rvu_coords(2, W.size.x)),
          rvu_dims(rvu_coords(at(40), at(100)), rvu_coords(at(150) - at(40), at(180) - at(100))),
          rvu_dims(rvu_coords(at(64), at(130)), rvu_coords(W.size.y - at(64), W.size.x - at(130))),
          rvu_dims(rvu_coords(at(70), W.pos.x), rvu_coords(at(30), at(128))),
      };
      for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        rv_test::thread_group group(threads);
        for (const rvu_dims& part : parts) {
          SCOPED_TRACE(testing::Message() << "sub-region " << part.pos.x << "," << part.pos.y
                                          << " " << part.size.x << " x " << part.size.y);
          const rendering r = render(data, false, group.env(0), 0, 100000, num, den, &part);
          ASSERT_TRUE(r.ok);
          bytes cut;
          for (int y = 0; y < part.size.y; y++) {
            const auto from = whole.pixels.begin() +
                              long((size_t(part.pos.y - W.pos.y + y) * size_t(W.size.x) +
                                    size_t(part.pos.x - W.pos.x)) * 3);
            cut.insert(cut.end(), from, from + long(part.size.x) * 3);
          }
          EXPECT_TRUE(r.pixels == cut);
        }
        int code = 0;
        EXPECT_TRUE(group.main.destroy(&code)) << code;
      }
    }
  }
}

// A small tiled stream decoded 200 times by a group of 3 threads while as
// many threads as the machine has spin beside it: every decode gives the
// bytes of the first.
TEST(RegionThreadsRepeat, RepeatedDecodesUnderLoadGiveTheSameBytes) {
  temp_dir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string pgm = tmp.path + "/in.pgm";
  FILE* f = std::fopen(pgm.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const int W = 72, H = 56;
  std::fprintf(f, "P5\n%d %d\n255\n", W, H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) std::fputc((x * 11 + y * 5 + (x * y) % 13) & 255, f);
  std::fclose(f);
  const bytes data = opj_compress(pgm, "-t 24,16 -n 3");
  ASSERT_FALSE(data.empty()) << "opj_compress failed (package libopenjp2-tools)";
  const rendering plain = render(data, false, nullptr, 0, 600);
  ASSERT_TRUE(plain.ok);

  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  const unsigned n = std::thread::hardware_concurrency();
  for (unsigned i = 0; i < (n > 0 ? n : 2); i++)
    load.emplace_back([&] {
      volatile unsigned x = 1;
      while (!stop.load(std::memory_order_relaxed)) x = x * 1664525u + 1013904223u;
    });
  rv_test::thread_group group(3);
  int differing = 0, failed = 0;
  for (int i = 0; i < 200; i++) {
    const rendering r = render(data, false, group.env(0), 0, 600);
    if (!r.ok) failed++;
    if (r.pixels != plain.pixels) differing++;
  }
  stop = true;
  for (std::thread& t : load) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(differing, 0);
  int code = 0;
  EXPECT_TRUE(group.main.destroy(&code)) << code;
}

// A damaged stream fails the same way with a group: the failure is the
// region's, and the group's threads are left free.
TEST(RegionThreadsRepeat, DamagedStreamFailsCleanlyWithAGroup) {
  const bytes whole = zr_test::ReadFileBytes(
      zr_test::DataPath("jpeg2000/conformance/input/p0_03.j2k"));
  ASSERT_GT(whole.size(), 400u);
  bytes cut(whole.begin(), whole.begin() + long(whole.size() / 3));
  const rendering plain = render(cut, false, nullptr);
  rv_test::thread_group group(4);
  const rendering r = render(cut, false, group.env(0));
  EXPECT_EQ(r.ok, plain.ok);
  if (plain.ok) {
    EXPECT_TRUE(r.pixels == plain.pixels);
  }
  group.main.destroy();
}

// Damaged and fuzzed inputs end the same way with a group as without one:
// the same success, and the same bytes when they render; a failure is the
// region's, with its reason, and leaves no thread of the group waiting.
// One group takes them all in turn, each followed by a good stream, which
// it renders as it is rendered without one: a failure ends with the region
// that met it.
TEST(RegionThreadsDamaged, MalformedInputsEndAsWithoutAGroup) {
  const std::string dir = zr_test::DataPath("jpeg2000/malformed/");
  const bytes grey = rv_test::grey_stream(97, 65, "-t 16,16 -n 5 -EPH");
  ASSERT_FALSE(grey.empty()) << "opj_compress failed (package libopenjp2-tools)";
  const rendering grey_plain = render(grey, false, nullptr);
  ASSERT_TRUE(grey_plain.ok);
  struct input {
    const char* name;
    bytes data;
    const char* reason;  // in the engine's message, when it fails
  };
  const char* no_eph = "Expected to find EPH marker following packet header.";
  std::vector<input> inputs = {
      {"grey tile 17 zeroed", rv_test::tile_body_zeroed(grey, 17), no_eph},
      {"grey tile 0 zeroed", rv_test::tile_body_zeroed(grey, 0), no_eph},
      {"grey tile 34 zeroed", rv_test::tile_body_zeroed(grey, 34), no_eph},
      {"issue226.j2k", {}, "Expected SOT marker"},
      {"htj2k_Bretagne1_ht.j2k", {}, "Unrecognized code-block style byte"}};
  for (const char* name :
       {"CT_Phillips_JPEG2K_Decompr_Problem.j2k", "buxI.j2k", "cthead1.j2k", "broken3.jp2",
        "edf_c2_1000234.jp2", "edf_c2_1013627.jp2", "edf_c2_225881.jp2",
        "0290cb77c5df21828fa74cf2ab2c84d8.SIGFPE.d25.31.jp2"})
    inputs.push_back({name, {}, nullptr});
  int files = 0, failures = 0;
  rv_test::thread_group group(4);
  for (input& in : inputs) {
    SCOPED_TRACE(in.name);
    if (in.data.empty()) in.data = zr_test::ReadFileBytes(dir + in.name);
    if (in.data.empty()) continue;
    files++;
    const std::string n = in.name;
    const bool jp2 = n.compare(n.size() - 4, 4, ".jp2") == 0;
    rv_test::scoped_collectors collect;
    const rendering plain = render(in.data, jp2, nullptr);
    if (in.reason != nullptr) {
      EXPECT_FALSE(plain.ok);
      EXPECT_NE(rv_test::scoped_collectors::errors().copy().find(in.reason), std::string::npos);
      rv_test::scoped_collectors::errors().text.clear();
    }
    const rendering r = render(in.data, jp2, group.env(0));
    EXPECT_EQ(r.ok, plain.ok);
    if (plain.ok && r.ok) {
      EXPECT_TRUE(r.pixels == plain.pixels);
    }
    if (!r.ok) failures++;
    if (!r.ok && r.code != 0) {
      EXPECT_EQ(r.code, 1);
    }
    if (in.reason != nullptr) {
      EXPECT_NE(rv_test::scoped_collectors::errors().copy().find(in.reason), std::string::npos)
          << rv_test::scoped_collectors::errors().copy();
    }
    for (int again = 0; again < 2; again++) {
      const rendering next = render(grey, false, group.env(0));
      EXPECT_TRUE(next.ok);
      EXPECT_TRUE(next.pixels == grey_plain.pixels);
    }
  }
  EXPECT_GT(files, 8);
  EXPECT_GE(failures, 5);
  int code = 0;
  EXPECT_TRUE(group.main.destroy(&code)) << code;
}

}  // namespace
