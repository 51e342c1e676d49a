// Line-by-line wavelet synthesis: the vertical pipeline holds as many line
// pairs as a model of it finds live at once; the rows pulled through the
// synthesis trees of the conformance streams and of streams opj_compress
// makes are what the decoder has always given (stored digests), and a
// transposed or flipped view gives the plain view's samples moved; short
// nodes invert opj_compress's forward transform exactly; 16-bit levels
// beyond the bound are shifted back up; an empty node delivers nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "conformance_inputs.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "engine_test_support.h"
#include "core/jpeg2000/decode/rv_dwt_synthesis.h"
#include "core/jpeg2000/decode/rv_synthesis.h"
#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "line_pipeline_model.h"
#include "line_pull_check.h"
#include "pulled_digests.h"
#include "opj_photo_streams.h"
#include "zr_test_data.h"

using namespace rv_core_local;
using namespace rvu_core;

namespace {

using rv_test::model_peak;
using rv_test::stages_of;
using shape = rv_vertical_pipeline::stage_shape;

struct kernel_case {
  const char* name;
  std::vector<shape> stages;
  bool sym;
};

std::vector<kernel_case> kernel_cases() {
  std::vector<kernel_case> out;
  rvu_kernels k53(Ckernels_W5X3, true), k97(Ckernels_W9X7, false);
  out.push_back({"5/3", stages_of(k53), true});
  out.push_back({"9/7", stages_of(k97), true});
  // Four-tap steps (a 13/7 kernel's shape).
  {
    rvu_lifting_step_desc d[2];
    d[0].support_length = 4;
    d[0].support_min = -1;
    d[1].support_length = 4;
    d[1].support_min = -2;
    const float c[8] = {0.0625f, -0.03125f, -0.5625f, 0.28125f,
                        -0.5625f, 0.28125f, 0.0625f, -0.03125f};
    rvu_kernels k(2, d, c, true, true, false);
    out.push_back({"ATK 13/7", stages_of(k), true});
  }
  // Steps of unequal reach without symmetric extension, one without taps.
  {
    rvu_lifting_step_desc d[3];
    d[0].support_length = 3;
    d[0].support_min = 0;
    d[1].support_length = 0;
    d[1].support_min = 0;
    d[2].support_length = 1;
    d[2].support_min = -2;
    const float c[9] = {-0.5f, 0.0f, 0.25f, 0.125f, 0.0f, 0.0f, 0.0625f, 0.0f, 0.0f};
    rvu_kernels k(3, d, c, false, false, false);
    out.push_back({"ATK asymmetric", stages_of(k), false});
  }
  return out;
}

// Every call a pipeline's work makes, in order, with the pair of each
// output row after its work.
struct call_log : rv_vertical_pipeline::worker {
  explicit call_log(const std::vector<shape>& stages) : stages(stages) {}
  void load(int pair, int row) override { calls.push_back({0, pair, row}); }
  void lift(int stage, int row, int dst, int src, const int* sources) override {
    std::vector<int> c{1, stage, row, dst, src};
    c.insert(c.end(), sources, sources + stages[size_t(stage)].support_length);
    calls.push_back(c);
  }
  void copy(int dst, int src) override { calls.push_back({2, dst, src}); }
  const std::vector<shape>& stages;
  std::vector<std::vector<int>> calls;
};

// The schedule recorded for a shape of node does, for a node of that shape
// anywhere, the work the bookkeeping does on that node, row by row (also
// through the repeated middle of tall nodes), with as many line pairs as a
// model of the pipeline finds live at once.
TEST(LineSynthesis, ScheduleDoesThePipelinesWorkWithTheModelsPeak) {
  for (const kernel_case& kc : kernel_cases()) {
    SCOPED_TRACE(kc.name);
    for (const bool scratch : {false, true})
      for (int y0 = -3; y0 <= 4; y0++)
        for (const int h : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 22, 23, 64, 65, 200,
                            1001}) {
          SCOPED_TRACE(testing::Message() << "y0 " << y0 << " height " << h
                                          << (scratch ? " output copy" : ""));
          rv_vertical_schedule::shape form;
          form.parity = y0 & 1;
          form.height = h;
          form.symmetric_extension = kc.sym;
          form.output_scratch = scratch;
          form.stages = kc.stages;
          const rv_vertical_schedule schedule(form);
          rv_vertical_pipeline live;
          live.configure(y0, h, kc.sym, kc.stages.data(), int(kc.stages.size()), scratch);
          call_log done(kc.stages), followed(kc.stages);
          rv_vertical_schedule::cursor at;
          for (int i = 0; i < h; i++) {
            done.calls.push_back({3, live.make_row(&done)});
            live.release_row();
            followed.calls.push_back({3, schedule.run_row(at, y0, &followed)});
          }
          ASSERT_EQ(followed.calls, done.calls);
          EXPECT_EQ(schedule.pairs(), live.pairs_used());
          if (h <= 23) {
            EXPECT_EQ(schedule.pairs(), model_peak(y0, y0 + h, kc.sym, kc.stages, scratch));
          }
        }
  }
  // The standard kernels' pipelines stay a few rows deep on tall nodes.
  rvu_kernels k53(Ckernels_W5X3, true), k97(Ckernels_W9X7, false);
  rv_vertical_schedule::shape f53, f97;
  f53.height = 4096;
  f53.stages = stages_of(k53);
  f97.parity = 1;
  f97.height = 4095;
  f97.stages = stages_of(k97);
  EXPECT_LE(rv_vertical_schedule(f53).pairs(), 6);
  EXPECT_LE(rv_vertical_schedule(f97).pairs(), 10);
}

// Every conformance stream, whole and reduced by a level, in both sample
// forms: each tile-component's rows pulled through the line synthesis are
// what the decoder has always given.
class LineSynthesisConformance : public testing::TestWithParam<const char*> {};

TEST_P(LineSynthesisConformance, RowsAreTheStoredOnes) {
  const std::vector<uint8_t> j2k = rv_test::codestream_bytes(zr_test::ReadFileBytes(
      zr_test::DataPath(std::string("jpeg2000/conformance/input/") + GetParam())));
  ASSERT_FALSE(j2k.empty());
  for (const int discard : {0, 1})
    for (const bool shorts : {false, true}) {
      SCOPED_TRACE(testing::Message() << "discard " << discard << (shorts ? " 16-bit" : " 32-bit"));
      rv_test::line_pull_view v;
      v.discard = discard;
      const rv_test::pulled_samples r = rv_test::pull_line_synthesis(j2k, shorts, v);
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(rv_test::check_digest(std::string("LineSynthesis/") + GetParam() + "/r" +
                                          std::to_string(discard) + (shorts ? "/16" : "/32"),
                                      j2k, r),
                "");
      if (discard == 0) {
        EXPECT_GT(r.syntheses, 0);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, LineSynthesisConformance,
                         testing::ValuesIn(jp2_test::kConformanceInputs),
                         jp2_test::ConformanceInputName);

class LineSynthesisStreams : public rv_test::OpjPhotoStreams {};

// Streams opj_compress makes from a photograph: both kernels, several
// levels, odd image and tile origins, tiles, small code-blocks and
// precincts; each in both sample forms, whole and under a region, and in
// transposed and flipped views.
TEST_F(LineSynthesisStreams, RowsAreTheStoredOnesInEveryView) {
  const char* const args[] = {
      "-n 3",
      "-I -n 4 -r 20",
      "-n 6 -d 3,5",
      "-I -n 5 -d 1,2 -r 30",
      "-t 64,48 -n 3 -b 16,16",
      "-I -t 61,43 -T 5,3 -d 5,3 -n 3 -r 15",
      "-n 2 -c [32,32],[16,16] -b 8,8",
      "-n 2",
      "-I -n 2 -d 1,1",
      "-I -n 7 -r 50",
  };
  const rvu_core::rvu_dims region(rvu_core::rvu_coords(13, 21), rvu_core::rvu_coords(57, 70));
  for (const char* a : args) {
    SCOPED_TRACE(a);
    const std::vector<uint8_t> j2k = make(a);
    ASSERT_FALSE(j2k.empty());
    for (const bool shorts : {false, true}) {
      const std::string key = std::string("LineSynthesisStreams/") + a + (shorts ? "/16" : "/32");
      rv_test::pulled_samples plain;
      for (int view = 0; view < 9; view++) {
        rv_test::line_pull_view v;
        v.transpose = (view & 1) != 0;
        v.vflip = (view & 2) != 0;
        v.hflip = (view & 4) != 0;
        if (view == 8) v.region = &region;
        SCOPED_TRACE(testing::Message() << (shorts ? "16-bit" : "32-bit") << " view " << view);
        const rv_test::pulled_samples r = rv_test::pull_line_synthesis(j2k, shorts, v);
        EXPECT_EQ(r.error, "");
        EXPECT_GT(r.syntheses, 0);
        if (view == 0) {
          EXPECT_EQ(rv_test::check_digest(key, j2k, r), "");
          plain = r;
        } else if (view == 8) {
          // Lines of the region only, which are the whole tile's cut to it
          // (the stored digests of the region were taken after that check).
          EXPECT_EQ(rv_test::compare_with_cut(plain, r), "");
          EXPECT_EQ(rv_test::check_digest(key + "/region", j2k, r), "");
        } else {
          EXPECT_EQ(rv_test::compare_samples(plain, r), "");
        }
      }
    }
  }
}

// A grey image of w x h random pixels at image offset (x0, y0), coded
// losslessly by opj_compress with `levels` levels; empty when opj_compress
// refuses the geometry.
std::vector<uint8_t> tiny_stream(int w, int h, int x0, int y0, int levels,
                                 std::vector<int>& pixels, const std::string& extra = "") {
  char d[] = "/tmp/line_synthesisXXXXXX";
  if (mkdtemp(d) == nullptr) return {};
  const std::string dir = d, pgm = dir + "/in.pgm", out = dir + "/out.j2k";
  FILE* f = std::fopen(pgm.c_str(), "wb");
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  unsigned seed = unsigned(w * 131 + h * 17 + x0 * 7 + y0 * 3 + levels);
  pixels.clear();
  for (int i = 0; i < w * h; i++) {
    seed = seed * 1103515245u + 12345u;
    pixels.push_back(int((seed >> 16) & 255));
    std::fputc(pixels.back(), f);
  }
  std::fclose(f);
  std::vector<uint8_t> j2k;
  if (rv_test::run_status("opj_compress -i " + pgm + " -o " + out + " -n " +
                          std::to_string(levels + 1) + " -d " + std::to_string(x0) + "," +
                          std::to_string(y0) + " " + extra + " >/dev/null 2>&1") == 0)
    j2k = zr_test::ReadFileBytes(out);
  rv_test::run_status("rm -rf " + dir);
  return j2k;
}

// The rows of tile-component 0's top resolution pulled through the line
// synthesis (as 32-bit values); `pairs` gets the pairs it reserved.
std::vector<std::vector<int32_t>> pull_rows(const std::vector<uint8_t>& j2k, bool shorts,
                                            int* pairs = nullptr,
                                            rvu_coords tile_idx = rvu_coords(0, 0)) {
  std::vector<std::vector<int32_t>> rows;
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  const std::string error = rv_test::engine_error_of([&] {
    cs.create(&src);
    rvu_tile tile = cs.open_tile(tile_idx);
    rvu_tile_component tc = tile.access_component(0);
    rvu_resolution_level res = tc.top_resolution();
    rvu_dims d;
    res.get_dims(d);
    rvu_sample_arena arena;
    rvu_dwt_synthesis syn(res, &arena, shorts, 1.0f);
    if (pairs != nullptr) *pairs = rv_synthesis_line_pairs(syn);
    rvu_sample_line line;
    line.reserve(&arena, d.size.x, tc.is_reversible(), shorts, 0, 0);
    arena.finalize();
    line.create(&arena);
    EXPECT_TRUE(syn.start(nullptr));
    for (int r = 0; r < d.size.y; r++) {
      syn.pull(line, nullptr);
      std::vector<int32_t> row;
      for (int x = 0; x < d.size.x; x++) {
        if (shorts)
          row.push_back(reinterpret_cast<const int16_t*>(line.buf)[x]);
        else
          row.push_back(reinterpret_cast<const int32_t*>(line.buf)[x]);
      }
      rows.push_back(row);
    }
    syn.release();
    tile.close();
  });
  EXPECT_EQ(error, "<none>");
  cs.destroy();
  return rows;
}

// Reversible 5/3 synthesis inverts opj_compress's forward transform exactly
// on nodes of 1 to 3 rows and columns at even and odd origins: a single row
// at an odd row and a single column at an odd column are the halved high
// band samples, the others the lifting at the ends of short lines.  Each
// node is the last tile of an image of 4 x 4 tiles (opj_compress sizes the
// levels by the nominal tile).
TEST(LineSynthesis, ShortNodesInvertTheForwardTransformExactly) {
  int checked = 0;
  for (int w = 1; w <= 3; w++)
    for (int h = 1; h <= 3; h++)
      for (int x0 = 4; x0 <= 5; x0++)
        for (int y0 = 4; y0 <= 5; y0++)
          for (int levels = 1; levels <= 2; levels++) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << " at (" << x0 << ", " << y0
                                            << "), " << levels << " levels");
            std::vector<int> pixels;
            const std::string tiles = "-t 4,4 -T " + std::to_string(x0 - 4) + "," +
                                      std::to_string(y0 - 4);
            const std::vector<uint8_t> j2k =
                tiny_stream(w + 4, h + 4, x0 - 4, y0 - 4, levels, pixels, tiles);
            ASSERT_FALSE(j2k.empty());
            if (w == 1 && (x0 & 1) && levels == 2) {
              // A column above an empty resolution: opj_compress's stream
              // does not give the image back (opj_decompress neither);
              // what the decoder has always given is the reference.
              for (const bool shorts : {false, true}) {
                const rv_test::pulled_samples r = rv_test::pull_line_synthesis(j2k, shorts);
                EXPECT_EQ(r.error, "");
                EXPECT_EQ(rv_test::check_digest("LineSynthesisShortNodes/" + std::to_string(h) +
                                                    " rows at (" + std::to_string(x0) + ", " +
                                                    std::to_string(y0) + (shorts ? ")/16" : ")/32"),
                                                j2k, r),
                          "");
              }
              continue;
            }
            for (const bool shorts : {false, true}) {
              const std::vector<std::vector<int32_t>> rows =
                  pull_rows(j2k, shorts, nullptr, rvu_coords(1, 1));
              ASSERT_EQ(rows.size(), size_t(h));
              for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                  EXPECT_EQ(rows[size_t(y)][size_t(x)],
                            pixels[size_t((y + 4) * (w + 4) + x + 4)] - 128)
                      << "row " << y << " column " << x << (shorts ? " 16-bit" : " 32-bit");
            }
            checked++;
          }
  EXPECT_EQ(checked, 66);
}

// The reserved line pairs are the model's peak for the tile-component's
// top node: 5/3 and 9/7 kernels, even and odd first rows.
TEST(LineSynthesis, ReservedPairsAreThePipelinePeak) {
  for (const bool lossy : {false, true})
    for (const int y0 : {0, 1}) {
      SCOPED_TRACE(testing::Message() << (lossy ? "9/7" : "5/3") << " y0 " << y0);
      std::vector<int> pixels;
      const std::vector<uint8_t> j2k = tiny_stream(37, 29, 0, y0, 3, pixels, lossy ? "-I" : "");
      ASSERT_FALSE(j2k.empty());
      int pairs = 0;
      pull_rows(j2k, false, &pairs);
      rvu_kernels k(lossy ? Ckernels_W9X7 : Ckernels_W5X3, !lossy);
      EXPECT_EQ(pairs, model_peak(y0, y0 + 29, true, stages_of(k), false));
    }
}

// 16-bit irreversible samples of a deep decomposition: the lower levels'
// bound D exceeds 7.6, so they work at halved scales and shift their
// outputs back up; the result agrees with the 32-bit float synthesis.
TEST(LineSynthesis, SixteenBitLevelsBeyondTheBoundAreShiftedBackUp) {
  std::vector<int> pixels;
  const std::vector<uint8_t> j2k = tiny_stream(150, 140, 0, 0, 7, pixels, "-I");
  ASSERT_FALSE(j2k.empty());
  // Some level of the chain of normalisations needs halving.
  {
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    cs.create(&src);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    rvu_tile_component tc = tile.access_component(0);
    float norm = 1.0f;
    int halvings = 0;
    for (int r = 7; r > 0; r--) {
      const rvu_decomposition_node n = tc.resolution_at(r).node();
      const double *gh = nullptr, *gv = nullptr;
      const int nh = n.gains(false, gh), nv = n.gains(true, gv);
      const int up = rv_fixed16_upshift(gh, nh, gv, nv, norm, true, true);
      halvings += up;
      float lo = 1, hi = 1;
      n.kernel_description(true).get_scale_factors(lo, hi);
      norm = std::ldexp(norm, -up) / lo / lo;
    }
    EXPECT_GT(halvings, 0);
    tile.close();
    cs.destroy();
  }
  const std::vector<std::vector<int32_t>> fixed = pull_rows(j2k, true);
  std::vector<std::vector<int32_t>> floats = pull_rows(j2k, false);
  ASSERT_EQ(fixed.size(), floats.size());
  double worst = 0;
  for (size_t y = 0; y < fixed.size(); y++)
    for (size_t x = 0; x < fixed[y].size(); x++) {
      float f;
      std::memcpy(&f, &floats[y][x], 4);
      worst = std::max(worst, std::fabs(double(fixed[y][x]) / 8192.0 - double(f)));
    }
  EXPECT_LT(worst, 0.01);
}

// An empty node reserves nothing, makes no children, starts at once and
// leaves the caller's line alone.
TEST(LineSynthesis, EmptyNodeDeliversNothing) {
  std::vector<int> pixels;
  // Tile (0, 1) is one column at an odd column: its resolution 1 of 2
  // levels has no columns.
  const std::vector<uint8_t> j2k = tiny_stream(5, 8, 1, 0, 2, pixels, "-t 4,8 -T 1,0");
  ASSERT_FALSE(j2k.empty());
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  const std::string error = rv_test::engine_error_of([&] {
    cs.create(&src);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 1));
    rvu_resolution_level res = tile.access_component(0).resolution_at(1);
    rvu_dims d;
    res.get_dims(d);
    EXPECT_EQ(d.size.x, 0);
    for (const bool shorts : {false, true}) {
      rvu_sample_arena arena;
      rvu_dwt_synthesis syn(res, &arena, shorts, 1.0f);
      EXPECT_EQ(arena.requested_bytes, 0u);
      EXPECT_EQ(rv_synthesis_line_pairs(syn), 0);
      rvu_sample_line line;
      line.reserve(&arena, 8, true, shorts, 0, 0);
      arena.finalize();
      line.create(&arena);
      std::memset(line.buf, 0x5A, 32);
      EXPECT_TRUE(syn.start(nullptr));
      syn.pull(line, nullptr);
      for (int i = 0; i < 32; i++) EXPECT_EQ(line.buf[i], 0x5A);
      syn.release();
    }
    tile.close();
  });
  EXPECT_EQ(error, "<none>");
  cs.destroy();
}

}  // namespace
