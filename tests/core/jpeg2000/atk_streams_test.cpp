// Arbitrary transform kernels on tile-components: opj_compress streams
// (5/3 lossless, 9/7 lossy) get an ATK segment, written by the parameter
// class, that describes the same kernel as lifting steps, and their coding
// style names it.  Decoding must give what the stream's own kernel gives:
// exactly the source pixels for the reversible one, the plain decoding
// within 1 for the irreversible one.  An irreversible kernel in a stream
// quantised for reversible coding, and a missing ATK segment, are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/params/rvu_atk_params.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/codestream/rvu_tile_structure.h"
#include "core/jpeg2000/params/siz_params.h"
#include "engine_test_support.h"
#include "line_pipeline_model.h"
#include "line_pull_check.h"
#include "pulled_digests.h"
#include "threaded_lines.h"
#include "zr_test_data.h"

using namespace rvu_core;
using bytes = std::vector<uint8_t>;

namespace {

using rv_test::run_status;

const int W = 67, H = 45;

struct source_image {
  std::vector<int> pixels;
  bytes lossless, lossy;  // opj_compress -n 4, and the same with -I -r 10
  bool ok = false;
};

const source_image& source() {
  static source_image* s = nullptr;
  if (s != nullptr) return *s;
  s = new source_image;
  char t[] = "/tmp/atk_streams_XXXXXX";
  if (mkdtemp(t) == nullptr) return *s;
  const std::string dir = t, pgm = dir + "/in.pgm";
  FILE* f = std::fopen(pgm.c_str(), "wb");
  std::fprintf(f, "P5\n%d %d\n255\n", W, H);
  unsigned seed = 11;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      seed = seed * 1103515245u + 12345u;
      int v = (x * 5 + y * 3) % 256 + int((seed >> 16) % 41) - 20;
      v = v < 0 ? 0 : (v > 255 ? 255 : v);
      s->pixels.push_back(v);
      std::fputc(v, f);
    }
  std::fclose(f);
  const bool made =
      run_status("opj_compress -i '" + pgm + "' -o '" + dir + "/a.j2k' -n 4 >/dev/null 2>&1") ==
          0 &&
      run_status("opj_compress -i '" + pgm + "' -o '" + dir +
                 "/b.j2k' -n 4 -I -r 10 >/dev/null 2>&1") == 0;
  if (made) {
    s->lossless = zr_test::ReadFileBytes(dir + "/a.j2k");
    s->lossy = zr_test::ReadFileBytes(dir + "/b.j2k");
    s->ok = !s->lossless.empty() && !s->lossy.empty();
  }
  run_status("rm -rf '" + dir + "'");
  return *s;
}

float float_of(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

struct kernel_spec {
  bool reversible;
  std::vector<std::vector<int>> steps;  // length, first tap, downshift, offset
  std::vector<float> coeffs;
  bool symmetric = true;
};

const kernel_spec k53 = {true, {{2, 0, 1, 1}, {2, -1, 2, 2}}, {-0.5f, -0.5f, 0.25f, 0.25f}};

kernel_spec k97() {
  const float a = float_of(0xBFCB0673u), b = float_of(0xBD5901AEu);
  const float g = float_of(0x3F620676u), d = float_of(0x3EE31355u);
  return {false, {{2, 0, 0, 0}, {2, -1, 0, 0}, {2, 0, 0, 0}, {2, -1, 0, 0}},
          {a, a, b, b, g, g, d, d}};
}

// The ATK segment (instance 2) of a kernel.
bytes atk_segment(const kernel_spec& k) {
  siz_params siz;
  (new atk_params)->link(&siz, -1, -1, 1, 0);
  rvu_params* atk = siz.find_cluster("ATK")->locate(-1, -1, 2, false);
  atk->set_bool("Kreversible", 0, 0, k.reversible);
  atk->set_bool("Ksymmetric", 0, 0, k.symmetric);
  atk->set_int("Kextension", 0, 0, 1);
  for (size_t s = 0; s < k.steps.size(); s++)
    for (int f = 0; f < 4; f++) atk->set_int("Ksteps", int(s), f, k.steps[s][size_t(f)]);
  for (size_t i = 0; i < k.coeffs.size(); i++) atk->set_float("Kcoeffs", int(i), 0, k.coeffs[i]);
  atk->finalize(false);
  rv_test::vector_output out;
  atk->write_marker(&out, nullptr, 0);
  return out.take();
}

// The stream with the ATK segment after SIZ and COD's kernel byte set to
// `kernel_byte` (2 names the ATK segment).
bytes with_atk(const bytes& s, const bytes& atk, int kernel_byte) {
  const size_t siz_end = 4 + size_t((s[4] << 8) | s[5]);
  bytes out(s.begin(), s.begin() + long(siz_end));
  out.insert(out.end(), atk.begin(), atk.end());
  size_t p = siz_end;
  while (p + 4 <= s.size()) {
    const int code = (s[p] << 8) | s[p + 1];
    if (code == RVU_SOT) break;
    const size_t len = size_t((s[p + 2] << 8) | s[p + 3]);
    bytes seg(s.begin() + long(p), s.begin() + long(p + 2 + len));
    if (code == RVU_COD) seg[13] = uint8_t(kernel_byte);
    out.insert(out.end(), seg.begin(), seg.end());
    p += 2 + len;
  }
  out.insert(out.end(), s.begin() + long(p), s.end());
  return out;
}

std::vector<int> decode(const bytes& j2k, int flags, int& status, std::string& error) {
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rv_decode_options opt;
  opt.flags = flags;
  std::vector<rv_decoded_component> out;
  rv_test::scoped_collectors quiet;
  status = rv_decode_all(&src, opt, out, nullptr);
  error = rv_test::scoped_collectors::errors().text;
  if (status != 0 || out.size() != 1 || out[0].width != W || out[0].height != H) return {};
  return std::vector<int>(out[0].samples.begin(), out[0].samples.end());
}

TEST(AtkStreams, ReversibleKernelFromAtkDecodesExactly) {
  const source_image& s = source();
  ASSERT_TRUE(s.ok) << "opj_compress failed";
  const bytes j2k = with_atk(s.lossless, atk_segment(k53), 2);
  for (int flags : {0, 1}) {
    int st = -1;
    std::string err;
    EXPECT_EQ(decode(j2k, flags, st, err), s.pixels) << "flags " << flags << ": " << err;
    EXPECT_EQ(st, 0);
    rv_test::expect_threaded_lines_equal(j2k, flags);
  }
}

TEST(AtkStreams, IrreversibleKernelFromAtkMatchesTheBuiltInOne) {
  const source_image& s = source();
  ASSERT_TRUE(s.ok) << "opj_compress failed";
  int st = -1;
  std::string err;
  const std::vector<int> plain = decode(s.lossy, 0, st, err);
  ASSERT_EQ(st, 0) << err;
  const bytes j2k = with_atk(s.lossy, atk_segment(k97()), 2);
  for (int flags : {0, 1}) {
    const std::vector<int> got = decode(j2k, flags, st, err);
    ASSERT_EQ(st, 0) << "flags " << flags << ": " << err;
    ASSERT_EQ(got.size(), plain.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::abs(got[i] - plain[i]));
    EXPECT_LE(worst, 1) << "flags " << flags;
    rv_test::expect_threaded_lines_equal(j2k, flags);
  }
}

TEST(AtkStreams, MismatchedOrMissingKernelsAreRefused) {
  const source_image& s = source();
  ASSERT_TRUE(s.ok) << "opj_compress failed";
  int st = -1;
  std::string err;
  // An irreversible kernel named by a stream quantised for reversible
  // coding makes the tile-components irreversible, with no steps.
  decode(with_atk(s.lossless, atk_segment(k97()), 2), 0, st, err);
  EXPECT_EQ(st, 1);
  EXPECT_NE(err.find("irreversible processing path must have quantization parameters"),
            std::string::npos)
      << err;
  // COD names ATK instance 3, which the stream lacks.
  decode(with_atk(s.lossless, atk_segment(k53), 3), 0, st, err);
  EXPECT_EQ(st, 1);
  EXPECT_NE(err.find("Catk"), std::string::npos) << err;
}

// Lifting analysis of `x` in place with a kernel's steps (tap j of step s
// at j * S + s): step s adds to the samples of parity 1 - (s mod 2) its
// taps times the samples 2(N + j) +- 1 away; samples whose sources lie
// beyond `x` are left alone.
void analyse(std::vector<double>& x, const rvu_kernels& k, const float* taps) {
  const int S = k.get_num_steps(), n = int(x.size());
  for (int s = 0; s < S; s++) {
    const rvu_lifting_step_desc& d = k.get_steps()[s];
    for (int t = 1 - (s & 1); t < n; t += 2) {
      const int base = t + ((t & 1) ? -1 : 1) + 2 * d.support_min;
      if (base < 0 || base + 2 * (d.support_length - 1) >= n) continue;
      for (int j = 0; j < d.support_length; j++)
        x[size_t(t)] += taps[j * S + s] * x[size_t(base + 2 * j)];
    }
  }
}

TEST(AtkStreams, FlippedViewsOfAnAsymmetricKernelUseItsMirrorImage) {
  const source_image& s = source();
  ASSERT_TRUE(s.ok) << "opj_compress failed";
  // Steps whose taps are not symmetric about their centre.
  kernel_spec k = {false, {{3, -1, 0, 0}, {2, 0, 0, 0}}, {-0.5f, -0.375f, -0.125f, 0.25f, 0.125f}};
  k.symmetric = false;
  const bytes j2k = with_atk(s.lossy, atk_segment(k), 2);
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  rv_test::scoped_collectors quiet;
  const std::string error = rv_test::engine_error_of([&] {
    cs.create(&src);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
    const rvu_decomposition_node n = tile.access_component(0).top_resolution().node();
    const rvu_kernels& plain = n.kernel_description(false);
    ASSERT_EQ(plain.get_num_steps(), 2);
    EXPECT_FALSE(plain.is_symmetric());
    EXPECT_EQ(plain.get_steps()[0].support_min, -1);
    EXPECT_EQ(plain.get_steps()[0].support_length, 3);
    EXPECT_EQ(n.kernel_coefficients(false)[2 * 2 + 0], -0.125f);
    EXPECT_EQ(n.kernel_coefficients(false)[1 * 2 + 1], 0.125f);
    // Under a horizontal flip the horizontal kernel is mirrored, the
    // vertical one not.
    cs.get_state()->hflip = true;
    const rvu_kernels& mirrored = n.kernel_description(false);
    const float* mtaps = n.kernel_coefficients(false);
    EXPECT_EQ(&n.kernel_description(true), &plain);
    EXPECT_NE(&mirrored, &plain);
    EXPECT_EQ(mirrored.get_steps()[0].support_min, 2 - (-1) - 3);
    EXPECT_EQ(mirrored.get_steps()[1].support_min, 2 - 0 - 2 - 2);
    // Analysing a signal reversed about an even position with the mirror
    // image gives the reversed analysis of the signal.
    std::vector<double> x(65), y(65);
    unsigned seed = 3;
    for (double& v : x) {
      seed = seed * 1103515245u + 12345u;
      v = double((seed >> 16) % 256);
    }
    for (size_t i = 0; i < x.size(); i++) y[i] = x[x.size() - 1 - i];
    analyse(x, plain, n.kernel_coefficients(true));
    analyse(y, mirrored, mtaps);
    for (size_t i = 16; i <= 48; i++) EXPECT_NEAR(y[64 - i], x[i], 1e-9) << i;
    cs.get_state()->hflip = false;
    tile.close();
  });
  EXPECT_EQ(error, "<none>");
  cs.destroy();
}

// ATK kernels pulled line by line through the synthesis: the rows are
// what the decoder has always given in both sample forms, transposed and
// flipped views give the plain view's samples moved (an asymmetric
// kernel's flipped float rows within rounding), a region gives the plain
// view's samples cut to it, and the synthesis reserves
// the pipeline's peak of line pairs.
TEST(AtkStreams, LineSynthesisGivesTheStoredRowsWithThePipelinesPairs) {
  const source_image& s = source();
  ASSERT_TRUE(s.ok) << "opj_compress failed";
  kernel_spec asym = {false, {{3, -1, 0, 0}, {2, 0, 0, 0}}, {-0.5f, -0.375f, -0.125f, 0.25f, 0.125f}};
  asym.symmetric = false;
  // A reversible kernel with four-tap steps.
  const kernel_spec k4 = {true,
                          {{4, -1, 4, 8}, {2, -1, 2, 2}},
                          {0.0625f, -0.5625f, -0.5625f, 0.0625f, 0.25f, 0.25f}};
  const struct {
    const char* name;
    kernel_spec k;
    const bytes* plain;
  } cases[] = {{"5/3", k53, &s.lossless}, {"9/7", k97(), &s.lossy},
               {"asymmetric", asym, &s.lossy}, {"four taps", k4, &s.lossless}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes j2k = with_atk(*c.plain, atk_segment(c.k), 2);
    for (const bool shorts : {false, true}) {
      rv_test::pulled_samples plain;
      for (int view = 0; view < 6; view++) {
        rv_test::line_pull_view v;
        // View 5: a region of the plain view, whose lines are the plain
        // view's cut to it (the kernel's reach sizes the bands it reads).
        const rvu_dims region(rvu_coords(13, 21), rvu_coords(37, 45));
        if (view == 5) v.region = &region;
        v.transpose = view == 1 || view == 4;
        v.vflip = view == 2 || view == 4;
        v.hflip = view == 3 || view == 4;
        // A flipped view lifts with the mirror image of an asymmetric
        // kernel, its float taps summed in the mirrored order.
        const float tolerance = !c.k.symmetric && (v.vflip || v.hflip) ? 1e-6f : 0.0f;
        SCOPED_TRACE(testing::Message() << (shorts ? "16-bit" : "32-bit") << " view " << view);
        const rv_test::pulled_samples r = rv_test::pull_line_synthesis(j2k, shorts, v);
        EXPECT_EQ(r.error, "");
        EXPECT_GT(r.syntheses, 0);
        if (view == 0) {
          EXPECT_EQ(rv_test::check_digest(std::string("AtkStreams/") + c.name +
                                              (shorts ? "/16" : "/32"),
                                          j2k, r),
                    "");
          plain = r;
        } else if (view == 5) {
          EXPECT_EQ(rv_test::compare_with_cut(plain, r), "");
        } else {
          EXPECT_EQ(rv_test::compare_samples(plain, r, tolerance), "");
        }
      }
    }
    // The top level's reservation against the model of its pipeline.
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    rv_test::scoped_collectors quiet;
    EXPECT_EQ(rv_test::engine_error_of([&] {
                cs.create(&src);
                rvu_tile tile = cs.open_tile(rvu_coords(0, 0));
                rvu_resolution_level res = tile.access_component(0).top_resolution();
                rvu_dims d;
                res.get_dims(d);
                rvu_sample_arena arena;
                rvu_dwt_synthesis syn(res, &arena, false, 1.0f);
                const rvu_kernels& k = res.node().kernel_description(true);
                EXPECT_EQ(rv_core_local::rv_synthesis_line_pairs(syn),
                          rv_test::model_peak(d.pos.y, d.pos.y + d.size.y,
                                              k.is_symmetric_extension(), rv_test::stages_of(k),
                                              false));
                syn.release();
                tile.close();
              }),
              "<none>");
    cs.destroy();
  }
}

}  // namespace
