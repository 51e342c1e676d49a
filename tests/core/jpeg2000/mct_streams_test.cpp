// Part-2 multi-component transforms: a lossless three-component stream made
// by opj_compress (no colour transform) gets CBD, MCT, MCC and MCO
// segments written by the parameter classes spliced into its main header.
// Every output must equal a double-precision model of the transform applied
// to the components opj_decompress gives for the stream without them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/jpeg2000/params/cod_params.h"
#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/params/rvu_kernels.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "core/jpeg2000/params/rvu_mct_params.h"
#include "core/jpeg2000/params/siz_params.h"
#include "engine_test_support.h"
#include "threaded_lines.h"
#include "tests/threads/zr_test_threads.h"
#include "zr_test_data.h"

using namespace rvu_core;
using bytes = std::vector<uint8_t>;

namespace {

using rv_test::run_status;

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters, so the template has to be a writable array and not
    // a string literal.
    char t[] = "/tmp/mct_streams_XXXXXX";
    if (mkdtemp(t) != nullptr) path = t;
  }
  ~TempDir() {
    // The path stays empty when mkdtemp failed; the check keeps the removal from running without a
    // directory.
    if (!path.empty()) run_status("rm -rf '" + path + "'");
  }
  std::string path;
};

// The picture size is shared by the picture writer in base(), the header check in read_pgx and
// every loop over samples: 61 * 37 = 2257 samples per component.
const int W = 61, H = 37;

// 8-bit PGX of opj_decompress (one component).
bool read_pgx(const std::string& path, std::vector<int>& v) {
  const std::vector<unsigned char> d = zr_test::ReadFileBytes(path);
  size_t nl = 0;
  while (nl < d.size() && d[nl] != '\n') nl++;
  if (nl >= d.size()) return false;
  std::string h(d.begin(), d.begin() + long(nl));
  // The sign may stand alone or touch the depth, as in "+8". As a blank it no longer matters, and
  // the depth reads as a plain number.
  for (char& ch : h)
    if (ch == '+') ch = ' ';
  int depth = 0, w = 0, hh = 0;
  char e1, e2;
  // Skips the letters PG, then takes the two byte-order letters, depth, width and height. A
  // missing field sets the stream's fail state, which the next check catches.
  std::istringstream in(h.substr(h.find("PG") + 2));
  in >> e1 >> e2 >> depth >> w >> hh;
  if (!in || depth != 8 || w != W || hh != H || d.size() < nl + 1 + size_t(w * hh)) return false;
  // The sample bytes start right after the newline. They are read as unsigned char, so values run
  // from 0 to 255 with no sign extension.
  v.assign(d.begin() + long(nl) + 1, d.begin() + long(nl) + 1 + w * hh);
  return true;
}

// The stream without transform segments and its components as opj_decompress
// gives them (0 .. 255): reversible 5/3 or, when `irreversible`, 9/7.
struct base_stream {
  // The complete code-stream; transform_params::splice cuts its headers apart and reuses its tile
  // data unchanged.
  bytes j2k;
  // One vector per component, row by row, so the sample at x, y has index y * W + x. These are the
  // reference inputs of every model.
  std::vector<std::vector<int>> comps;
  // Set only after both tools ran and all three components were read, so a partly filled object is
  // never taken for a good one.
  bool ok = false;
};

const base_stream& base(bool irreversible = false) {
  // One result per wavelet kind, built on first use and kept until the process ends, so returned
  // references stay valid. The pointer is stored before the work starts: after a failure later
  // calls get the same object with ok false and do not run the tools again.
  static base_stream* made[2] = {nullptr, nullptr};
  base_stream*& b = made[irreversible ? 1 : 0];
  if (b != nullptr) return *b;
  b = new base_stream;
  TempDir tmp;
  const std::string ppm = tmp.path + "/in.ppm", j2k = tmp.path + "/base.j2k";
  // The fixed seed gives the same picture on every run, which keeps the error bounds in the tests
  // repeatable.
  std::mt19937 rng(7);
  FILE* f = std::fopen(ppm.c_str(), "wb");
  std::fprintf(f, "P6\n%d %d\n255\n", W, H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      for (int c = 0; c < 3; c++) {
        // The sum of sine and cosine lies in -2 .. 2, so t lies in 0 .. 1. The phase depends on c,
        // which makes the three components differ and lets a mixed-up component order show. The
        // noise of -15 .. 15 can push v past either end, hence the clamp when it is written.
        double t = (std::sin(x * 0.11 + c) + std::cos(y * 0.09 - 2 * c)) * 0.25 + 0.5;
        int v = int(t * 255) + int(rng() % 31) - 15;
        std::fputc(v < 0 ? 0 : (v > 255 ? 255 : v), f);
      }
  std::fclose(f);
  // Without the colour transform the components are coded independently, so the only mixing
  // between them in a spliced stream is the one described by the added segments.
  if (run_status("opj_compress -i '" + ppm + "' -o '" + j2k + "' -mct 0 -n 3" +
                 (irreversible ? " -I" : "") + " >/dev/null 2>&1") != 0 ||
      run_status("opj_decompress -i '" + j2k + "' -o '" + tmp.path + "/out.pgx' >/dev/null 2>&1") != 0)
    return *b;
  b->j2k = zr_test::ReadFileBytes(j2k);
  b->comps.resize(3);
  for (int c = 0; c < 3; c++)
    if (!read_pgx(tmp.path + "/out_" + std::to_string(c) + ".pgx", b->comps[size_t(c)])) return *b;
  b->ok = true;
  return *b;
}

// Parameters of one transform: a SIZ copied from the base stream, marked
// Part 2 with three 8-bit unsigned output components, and the MCT, MCC and
// MCO clusters.
struct transform_params {
  // Root of the parameter objects. The MCT, MCC and MCO objects are linked to it in the
  // constructor and are later reached only through it, by cluster name.
  std::unique_ptr<siz_params> siz;
  // Selects the base stream. It has to be the same in the constructor and in splice(), because SIZ
  // is taken from one stream and the tile data from the other.
  bool irreversible;
  explicit transform_params(bool irreversible = false) : irreversible(irreversible) {
    const bytes& s = base(irreversible).j2k;
    // Bytes 0-1 are SOC, 2-3 the SIZ code, 4-5 its length and the body starts at 6. The length
    // counts its own two bytes: for three components it is 38 + 3 * 3 = 47, leaving a body of 45.
    const int len = (s[4] << 8) | s[5];
    siz.reset(new siz_params);
    EXPECT_TRUE(siz->take_marker_segment(RVU_SIZ, len - 2, s.data() + 6, -1, 0));
    (new mct_params)->link(siz.get(), -1, -1, 1, 0);
    (new mcc_params)->link(siz.get(), -1, -1, 1, 0);
    (new mco_params)->link(siz.get(), -1, -1, 1, 0);
    siz->set_int("Sprofile", 0, 0, 3);
    siz->set_int("Sextensions", 0, 0, 0x100);
    // These describe the outputs of the transform, not the coded components. The model helpers
    // depend on them: clip8 assumes 8-bit unsigned outputs and the loops assume three.
    siz->set_int("Mcomponents", 0, 0, 3);
    for (int c = 0; c < 3; c++) {
      siz->set_int("Mprecision", c, 0, 8);
      siz->set_bool("Msigned", c, 0, false);
    }
  }
  rvu_params* obj(const char* cluster, int inst) {
    // The first two arguments are tile and component; -1 for both selects the main header, which
    // is where splice() writes the segments.
    return siz->find_cluster(cluster)->locate(-1, -1, inst, false);
  }
  // Stores v as array number `inst`. The attribute names choose its role (matrix, triangular or
  // vector), and stage() refers to it by the same number. The size is set from v, so it always
  // agrees with the number of coefficients.
  void array(int inst, const char* size_name, const char* coeff_name,
             const std::vector<double>& v) {
    rvu_params* m = obj("MCT", inst);
    m->set_int(size_name, 0, 0, int(v.size()));
    for (size_t i = 0; i < v.size(); i++) m->set_float(coeff_name, int(i), 0, v[i]);
  }
  // One stage of one block over components 0..n-1.
  void stage(int n_in, int n_out, int kind, int t, int v, int r, int o,
             std::vector<std::pair<int, int>> in_ranges = {},
             std::vector<std::pair<int, int>> out_ranges = {}) {
    // The block is always MCC number 1, the number that the MCO entry below lists as its single
    // stage.
    rvu_params* c = obj("MCC", 1);
    // Ranges are pairs of first and last index, both included. Three inputs without explicit
    // ranges become the one range 0 .. 2. Explicit ranges must add up to n_in and n_out by the
    // caller's care; nothing here checks it.
    if (in_ranges.empty()) in_ranges = {{0, n_in - 1}};
    if (out_ranges.empty()) out_ranges = {{0, n_out - 1}};
    for (size_t i = 0; i < in_ranges.size(); i++) {
      c->set_int("Mstage_inputs", int(i), 0, in_ranges[i].first);
      c->set_int("Mstage_inputs", int(i), 1, in_ranges[i].second);
    }
    for (size_t i = 0; i < out_ranges.size(); i++) {
      c->set_int("Mstage_outputs", int(i), 0, out_ranges[i].first);
      c->set_int("Mstage_outputs", int(i), 1, out_ranges[i].second);
    }
    c->set_int("Mstage_collections", 0, 0, n_in);
    c->set_int("Mstage_collections", 0, 1, n_out);
    // The meaning of the fields depends on the kind. For a matrix or dependency block t is the
    // coefficient array, v the offset array and r is 1 when reversible. For a DWT t is the kernel,
    // r the number of levels and o the origin. The tests pass 0 for v when there is no offset
    // array.
    const int f[5] = {kind, t, v, r, o};
    for (int k = 0; k < 5; k++) c->set_int("Mstage_xforms", 0, k, f[k]);
    rvu_params* m = obj("MCO", 0);
    m->set_int("Mnum_stages", 0, 0, 1);
    m->set_int("Mstages", 0, 0, 1);
  }
  // The base stream with SIZ + CBD replaced, `cmct` in COD's transform
  // byte and the transform segments before the first SOT.
  bytes splice(int cmct) {
    // Has to run before anything is written, so that the segments are made from completed
    // attributes.
    siz->finalize_all(-1, false);
    rv_test::vector_output head;
    siz->write_marker(&head, nullptr, 0);
    rv_test::vector_output tail;
    // Each cluster can hold several instances, such as a matrix and its offset vector, and each
    // instance is written as its own segment.
    for (const char* n : {"MCT", "MCC", "MCO"})
      for (rvu_params* p = siz->find_cluster(n); p != nullptr; p = p->next_instance())
        p->write_marker(&tail, nullptr, 0);
    const bytes& s = base(irreversible).j2k;
    bytes out(s.begin(), s.begin() + 2);
    const bytes& h = head.take();
    out.insert(out.end(), h.begin(), h.end());
    // Skips SOC (2 bytes), the SIZ code (2) and the SIZ segment with its length: with length 47
    // the next marker is at 51.
    size_t p = 4 + size_t((s[4] << 8) | s[5]);
    while (p + 4 <= s.size()) {
      const int code = (s[p] << 8) | s[p + 1];
      // The main header ends at the first SOT. From here the bytes are copied as they are;
      // tile-part lengths are counted from their own SOT, so the longer main header does not
      // disturb them.
      if (code == RVU_SOT) break;
      const size_t len = size_t((s[p + 2] << 8) | s[p + 3]);
      bytes seg(s.begin() + long(p), s.begin() + long(p + 2 + len));
      // Offset 8 within COD: code (2), length (2), style (1), progression order (1) and layer
      // count (2) come before the transform byte. The tests use 2 for matrix and dependency
      // blocks, 4 for wavelet blocks and 0 for the legacy reading.
      if (code == RVU_COD) seg[8] = uint8_t(cmct);
      out.insert(out.end(), seg.begin(), seg.end());
      p += 2 + len;
    }
    const bytes& t = tail.take();
    // Placed last in the main header, after the copied segments and before the first SOT.
    out.insert(out.end(), t.begin(), t.end());
    out.insert(out.end(), s.begin() + long(p), s.end());
    return out;
  }
};

std::vector<rv_decoded_component> decode(const bytes& j2k, int flags, int* status = nullptr) {
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rv_decode_options opt;
  opt.flags = flags;
  std::vector<rv_decoded_component> out;
  // Callers look at errors().text after this function has returned, so the collected text must
  // outlive this object and stay until the next collector starts.
  rv_test::scoped_collectors quiet;
  const int st = rv_decode_all(&src, opt, out, nullptr);
  if (status != nullptr) *status = st;
  return out;
}

int clip8(double v) {
  // Halves round upwards: 2.5 gives 3 and -2.5 gives -2, unlike std::round, which would give -3.
  // Clipping comes after rounding, so 255.4 and 300 both give 255.
  const double f = std::floor(v + 0.5);
  return f < 0 ? 0 : (f > 255 ? 255 : int(f));
}

// Decodes with flags 0 and 1 and compares every output sample with
// model(centred inputs), rounded and clipped to 8 bits.  The outputs are
// not level shifted: an unsigned output's offset comes from the transform
// (here its offset vector).
void expect_model(const bytes& j2k, int tol_fast, int tol_precise,
                  const std::function<std::vector<double>(const std::vector<double>&)>& model) {
  // Always the reversible base, so j2k has to come from a transform_params made with its default
  // argument. A stream spliced from the 9/7 base would be compared with the wrong components.
  const base_stream& b = base();
  for (int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    int st = -1;
    auto out = decode(j2k, flags, &st);
    ASSERT_EQ(st, 0) << rv_test::scoped_collectors::errors().text;
    ASSERT_EQ(out.size(), 3u);
    // Only the largest difference is kept and checked once, which gives one failure per flag value
    // instead of thousands.
    int worst = 0;
    for (int i = 0; i < W * H; i++) {
      std::vector<double> x(3);
      // The model works on centred values: a stored sample of 0 becomes -128 and 255 becomes 127,
      // the range the transform sees inside the decoder.
      for (int c = 0; c < 3; c++) x[size_t(c)] = b.comps[size_t(c)][size_t(i)] - 128.0;
      const std::vector<double> y = model(x);
      for (int c = 0; c < 3; c++) {
        ASSERT_EQ(out[size_t(c)].width, W);
        const int d = std::abs(out[size_t(c)].samples[size_t(i)] - clip8(y[size_t(c)]));
        if (d > worst) worst = d;
      }
    }
    EXPECT_LE(worst, flags ? tol_precise : tol_fast);
    // Repeats the comparison for lines made with threads, so each transform tested through this
    // helper also covers the threaded path.
    rv_test::expect_threaded_lines_equal(j2k, flags);
  }
}

// Sample forms of the outputs: 16-bit with flags 0 (`wide` lists the
// outputs that stay 32-bit), 32-bit with flag bit 0.
void expect_forms(const bytes& j2k, std::vector<int> wide = {}) {
  for (int flags : {0, 1}) {
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    cs.create(&src);
    rvu_tile t = cs.open_tile(rvu_coords(0, 0));
    rvu_multi_synthesis ms;
    ms.create(cs, t, nullptr, nullptr, flags, 1);
    for (int o = 0; o < ms.get_num_components(); o++) {
      // Flag bit 0 makes every output 32-bit; without it only the outputs named in `wide` are
      // expected to be.
      bool w = flags != 0;
      for (int k : wide) w = w || k == o;
      EXPECT_EQ(ms.line_is_32bit(o), w) << "flags " << flags << " output " << o;
    }
    // Torn down in reverse order of creation: the synthesis works on the open tile, and the tile
    // belongs to the code-stream.
    ms.destroy();
    t.close();
    cs.destroy();
  }
}

// With only output `o` wanted, its rows from the multi-component
// synthesis equal the model's output o.
void expect_single_output(
    const bytes& j2k, int o,
    const std::function<std::vector<double>(const std::vector<double>&)>& model) {
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  cs.create(&src);
  // Restrictions are set before the tile is opened, because they decide what the opened tile
  // offers. The output keeps its original number afterwards: get_line below is asked for o, not
  // for 0.
  cs.apply_input_restrictions(1, &o, 0, 0, nullptr);
  rvu_tile t = cs.open_tile(rvu_coords(0, 0));
  rvu_multi_synthesis ms;
  ms.create(cs, t, nullptr, nullptr, 0, 1);
  int worst = 0;
  for (int y = 0; y < H; y++) {
    rvu_sample_line* l = ms.get_line(o);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->width, W);
    std::vector<int32_t> row(W);
    // Turns the line, whichever form it has, into 8-bit unsigned values, so that it can be
    // compared with clip8 of the model. The last argument is true for 16-bit lines.
    rv_convert_line(l->buf, ms.line_is_reversible(o), W, 8, false, row.data(),
                    !ms.line_is_32bit(o));
    for (int x = 0; x < W; x++) {
      std::vector<double> in(3);
      for (int c = 0; c < 3; c++) in[size_t(c)] = base().comps[size_t(c)][size_t(y * W + x)] - 128.0;
      const int d = std::abs(row[size_t(x)] - clip8(model(in)[size_t(o)]));
      if (d > worst) worst = d;
    }
  }
  // After H rows the synthesis has to report the end with a null line.
  EXPECT_EQ(ms.get_line(o), nullptr);
  // No tolerance at all, so this helper suits only reversible transforms.
  EXPECT_EQ(worst, 0) << "output " << o;
  ms.destroy();
  t.close();
  cs.destroy();
}

int64_t floor_div(int64_t a, int64_t d) {
  // C++ division cuts towards zero, while the lifting steps need rounding down. For -7 / 2 the
  // quotient is -3 with remainder -1; the signs differ, so it becomes -4. An exact -8 / 2 stays
  // -4.
  int64_t q = a / d;
  if ((a % d != 0) && ((a < 0) != (d < 0))) q--;
  return q;
}

// A macro and not a function, because a failed ASSERT returns from the function it stands in and
// the test body itself has to stop. It must come before transform_params, whose constructor
// indexes the base stream's bytes.
#define NEED_PEER() ASSERT_TRUE(base().ok) << "opj_compress or opj_decompress failed"

}  // namespace

TEST(MctStreams, BaseStreamWithoutTransformIsItsComponents) {
  NEED_PEER();
  // Adding 128 undoes the centring in expect_model, so the expected output is the component
  // itself, with no error allowed. This proves the comparison before any transform is involved.
  expect_model(base().j2k, 0, 0, [](const std::vector<double>& x) {
    return std::vector<double>{x[0] + 128, x[1] + 128, x[2] + 128};
  });
}

TEST(MctStreams, IrreversibleMatrixWithOffsets) {
  NEED_PEER();
  transform_params p;
  // Stored row by row, one row per output. For centred inputs 10, 20, -40 the second output is
  // 120.75 - 2 + 22 - 10 = 130.75, which rounds to 131.
  const std::vector<double> m = {0.9, 0.05, 0.35, -0.2, 1.1, 0.25, 0.4, -0.6, 0.8};
  const std::vector<double> off = {130.5, 120.75, 140.0};
  p.array(1, "Mmatrix_size", "Mmatrix_coeffs", m);
  p.array(2, "Mvector_size", "Mvector_coeffs", off);
  p.stage(3, 3, Mxform_MATRIX, 1, 2, 0, 0);
  const bytes j2k = p.splice(2);
  expect_forms(j2k);
  // The 16-bit path may be off by 2 and the 32-bit path by 1, since both round at other places
  // than the double-precision model.
  expect_model(j2k, 2, 1, [&](const std::vector<double>& x) {
    std::vector<double> y(3);
    for (int o = 0; o < 3; o++)
      y[size_t(o)] = off[size_t(o)] + m[size_t(3 * o)] * x[0] + m[size_t(3 * o + 1)] * x[1] +
                     m[size_t(3 * o + 2)] * x[2];
    return y;
  });

  // The tile's queries report the segments' values.
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_tile t = cs.open_tile(rvu_coords(0, 0));
  int si, so, bi, bo;
  int in_idx[3], out_idx[3], ioff[3], stage_in[3];
  float foff[3], coeffs[9];
  ASSERT_TRUE(t.get_mct_block_info(0, 0, si, so, bi, bo, in_idx, out_idx, foff, ioff, stage_in));
  EXPECT_EQ(si, 3);
  EXPECT_EQ(so, 3);
  EXPECT_EQ(bi, 3);
  EXPECT_EQ(bo, 3);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(in_idx[k], k);
    EXPECT_EQ(out_idx[k], k);
    EXPECT_EQ(stage_in[k], k);
    EXPECT_FLOAT_EQ(foff[k], float(off[size_t(k)]));
    // The integer form of an offset is rounded with halves upwards: 130.5 gives 131 and 120.75
    // gives 121.
    EXPECT_EQ(ioff[k], int(std::floor(off[size_t(k)] + 0.5)));
  }
  // The arguments are stage, then block. One stage with one block was written, so index 1 fails in
  // either place.
  EXPECT_FALSE(t.get_mct_block_info(0, 1, si, so, bi, bo));
  EXPECT_FALSE(t.get_mct_block_info(1, 0, si, so, bi, bo));
  ASSERT_TRUE(t.get_mct_matrix_info(0, 0, coeffs));
  for (int i = 0; i < 9; i++) EXPECT_FLOAT_EQ(coeffs[i], float(m[size_t(i)]));
  // A block answers only the query for its own kind; the two other queries return false on an
  // irreversible matrix.
  EXPECT_FALSE(t.get_mct_rxform_info(0, 0));
  bool rev = true;
  EXPECT_FALSE(t.get_dependency_info(0, 0, rev));
  t.close();
  cs.destroy();
}

TEST(MctStreams, ReversibleDecorrelation) {
  NEED_PEER();
  transform_params p;
  // Steps s = 0..3 update components 2, 1, 0, 2; column s lists the
  // step's coefficient of every component, the updated one's being the
  // divisor (negative at step 1: the update is negated).
  const int col[4][3] = {{1, 1, 2}, {-1, -4, 1}, {1, 2, -1}, {0, 1, -2}};
  // Written step by step, so coefficient r of step s is at 3 * s + r. The query at the end of the
  // test returns the same values component by component, at r * 4 + s.
  std::vector<double> rec;
  for (int s = 0; s < 4; s++)
    for (int r = 0; r < 3; r++) rec.push_back(col[s][r]);
  // The offsets of a reversible block act as integers: 128.4 becomes the 128 used in the model.
  const std::vector<double> off = {131.0, 126.0, 128.4};
  p.array(3, "Mmatrix_size", "Mmatrix_coeffs", rec);
  p.array(4, "Mvector_size", "Mvector_coeffs", off);
  p.stage(3, 3, Mxform_MATRIX, 3, 4, 1, 0);
  const bytes j2k = p.splice(2);
  expect_forms(j2k);
  auto rx_model = [&](const std::vector<double>& xd) {
    int64_t x[3] = {int64_t(xd[0]), int64_t(xd[1]), int64_t(xd[2])};
    for (int s = 0; s <= 3; s++) {
      // Gives 2, 1, 0 and again 2 for s = 0 .. 3. Each step changes x[t] in place, so later steps
      // see the updated values.
      const int t = 3 - (s % 3) - 1;
      int64_t d = col[s][t];
      // The last step ignores the sign of its divisor: -2 at step 3 divides by 2 and still
      // subtracts.
      const bool neg = d < 0 && s != 3;
      if (d < 0) d = -d;
      // Half the divisor rounds the quotient to nearest. Inputs 10, 20, -30 run as follows: step 0
      // has acc 31, q 15, x[2] = -45; step 1 has acc -53, q -14, x[1] = -14 - 20 = -34; step 2 has
      // q -23, x[0] = 33; step 3 has acc -33, q -17, x[2] = -28. With the offsets the outputs are
      // 164, 92 and 100.
      int64_t acc = d / 2;
      for (int j = 0; j < 3; j++)
        if (j != t) acc += col[s][j] * x[j];
      const int64_t q = floor_div(acc, d);
      x[t] = neg ? q - x[t] : x[t] - q;
    }
    return std::vector<double>{double(x[0] + 131), double(x[1] + 126), double(x[2] + 128)};
  };
  expect_model(j2k, 0, 0, rx_model);
  for (int o = 0; o < 3; o++) expect_single_output(j2k, o, rx_model);
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_tile t = cs.open_tile(rvu_coords(0, 0));
  int c[12], pos[3];
  ASSERT_TRUE(t.get_mct_rxform_info(0, 0, c, pos));
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(pos[r], r);
    for (int s = 0; s < 4; s++) EXPECT_EQ(c[r * 4 + s], col[s][r]) << r << " " << s;
  }
  // The counterpart of the check on the irreversible matrix: a reversible block has no float
  // matrix to report.
  EXPECT_FALSE(t.get_mct_matrix_info(0, 0));
  t.close();
  cs.destroy();
}

TEST(MctStreams, ReversibleDependency) {
  NEED_PEER();
  transform_params p;
  // Rows below the diagonal with the divisors: a10 d1 | a20 a21 d2.
  p.array(5, "Mtriang_size", "Mtriang_coeffs", {1, 2, -1, 3, 4});
  p.array(6, "Mvector_size", "Mvector_coeffs", {128, 64, 40});
  p.stage(3, 3, Mxform_DEP, 5, 6, 1, 0);
  const bytes j2k = p.splice(2);
  expect_forms(j2k);
  auto model = [&](const std::vector<double>& xd) {
    // Each output is built from finished outputs, offsets included, not from inputs. The leading 1
    // and 2 are half of the divisors 2 and 4. Inputs 10, -20, 5 give y0 = 138, y1 = 44 + floor(139
    // / 2) = 113 and y2 = 45 + floor(203 / 4) = 95.
    const int64_t y0 = int64_t(xd[0]) + 128;
    const int64_t y1 = int64_t(xd[1]) + 64 + floor_div(1 + 1 * y0, 2);
    const int64_t y2 = int64_t(xd[2]) + 40 + floor_div(2 - 1 * y0 + 3 * y1, 4);
    return std::vector<double>{double(y0), double(y1), double(y2)};
  };
  expect_model(j2k, 0, 0, model);
  for (int o = 0; o < 3; o++) expect_single_output(j2k, o, model);
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_tile t = cs.open_tile(rvu_coords(0, 0));
  bool rev = false;
  int rc[5], ro[3];
  // The float arrays are null because a reversible block fills the integer ones: five
  // coefficients, three below the diagonal and the two divisors.
  ASSERT_TRUE(t.get_dependency_info(0, 0, rev, nullptr, nullptr, rc, ro));
  EXPECT_TRUE(rev);
  const int want[5] = {1, 2, -1, 3, 4};
  for (int i = 0; i < 5; i++) EXPECT_EQ(rc[i], want[i]);
  EXPECT_EQ(ro[0], 128);
  EXPECT_EQ(ro[1], 64);
  EXPECT_EQ(ro[2], 40);
  t.close();
  cs.destroy();
}

TEST(MctStreams, IrreversibleDependency) {
  NEED_PEER();
  transform_params p;
  // Only the three values below the diagonal, a10, a20 and a21; an irreversible block has no
  // divisors.
  p.array(7, "Mtriang_size", "Mtriang_coeffs", {0.5, -0.25, 0.75});
  p.array(8, "Mvector_size", "Mvector_coeffs", {130.5, 60.0, 59.5});
  p.stage(3, 3, Mxform_DEP, 7, 8, 0, 0);
  const bytes j2k = p.splice(2);
  expect_forms(j2k);
  expect_model(j2k, 2, 1, [&](const std::vector<double>& x) {
    // The same chain without rounding in between. Inputs 10, -20, 30 give 140.5, then 40 + 70.25 =
    // 110.25, then 89.5 - 35.125 + 82.6875 = 137.0625.
    const double y0 = x[0] + 130.5;
    const double y1 = x[1] + 60.0 + 0.5 * y0;
    const double y2 = x[2] + 59.5 - 0.25 * y0 + 0.75 * y1;
    return std::vector<double>{y0, y1, y2};
  });
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_tile t = cs.open_tile(rvu_coords(0, 0));
  bool rev = true;
  float fc[3], fo[3];
  ASSERT_TRUE(t.get_dependency_info(0, 0, rev, fc, fo));
  EXPECT_FALSE(rev);
  EXPECT_FLOAT_EQ(fc[0], 0.5f);
  EXPECT_FLOAT_EQ(fc[1], -0.25f);
  EXPECT_FLOAT_EQ(fc[2], 0.75f);
  EXPECT_FLOAT_EQ(fo[0], 130.5f);
  EXPECT_FLOAT_EQ(fo[2], 59.5f);
  t.close();
  cs.destroy();
}

// Reversible 5/3 synthesis across components at positions origin..: the
// inputs hold the coarsest low band first, then each level's high band
// from the coarsest to the finest.
std::vector<int64_t> model_53(const std::vector<int64_t>& in, int origin, int levels) {
  const int n = int(in.size());
  // Half of v rounded up, which is the number of even positions below v for v >= 0. Differences of
  // it give the low-band size of a range.
  auto ceil2 = [](int v) { return int(floor_div(v + 1, 2)); };
  // Entry l describes the range before split l, and the last entry the coarsest low band. Three
  // components from origin 1 have counts 3, 1, 0: the single sample left after one split sits at
  // an odd position and is a high-band sample, so the second low band is empty.
  std::vector<int> start{origin}, count{n};
  for (int l = 0; l < levels; l++) {
    const int a = start.back(), e = a + count.back();
    start.push_back(ceil2(a));
    count.push_back(ceil2(e) - ceil2(a));
  }
  std::vector<int64_t> cur = in;
  for (int l = levels - 1; l >= 0; l--) {
    const int a = start[size_t(l)], cnt = count[size_t(l)];
    std::vector<int64_t> x(static_cast<size_t>(cnt));
    int li = 0, hi = count[size_t(l) + 1];
    // Interleaves the bands: even positions take low samples from the front of cur, odd ones take
    // high samples that start behind them. With three samples from origin 0 the order is cur[0],
    // cur[2], cur[1]; from origin 1 it is cur[1], cur[0], cur[2].
    for (int p = 0; p < cnt; p++) x[size_t(p)] = cur[size_t(((a + p) & 1) ? hi++ : li++)];
    // A lone sample has no neighbours, and the mirroring below would bounce between both sides
    // without end. It passes unchanged at an even position and is halved at an odd one.
    if (cnt == 1) {
      if (a & 1) x[0] = floor_div(x[0], 2);
    } else {
      auto at = [&](int pos) {  // whole-sample symmetric extension
        const int last = a + cnt - 1;
        while (pos < a || pos > last) pos = pos < a ? 2 * a - pos : 2 * last - pos;
        return x[size_t(pos - a)];
      };
      // Even positions are restored first from the odd ones, then odd positions from the restored
      // even ones. Swapping the steps would give other values. For 10, 4, 20 from position 0 the
      // even samples become 10 - 2 = 8 and 20 - 2 = 18, and the middle one 4 + floor(26 / 2) = 17.
      std::vector<int64_t> y = x;
      for (int p = 0; p < cnt; p++)
        if (((a + p) & 1) == 0) y[size_t(p)] -= floor_div(at(a + p - 1) + at(a + p + 1) + 2, 4);
      x = y;
      for (int p = 0; p < cnt; p++)
        if ((a + p) & 1) y[size_t(p)] += floor_div(at(a + p - 1) + at(a + p + 1), 2);
      x = y;
    }
    // Only the first cnt entries are replaced. The finer high bands behind them stay in place for
    // the next pass.
    for (int p = 0; p < cnt; p++) cur[size_t(p)] = x[size_t(p)];
  }
  return cur;
}

TEST(MctStreams, ReversibleWaveletAcrossComponents) {
  NEED_PEER();
  for (int levels : {1, 2})
    for (int origin : {0, 1}) {
      SCOPED_TRACE(std::to_string(levels) + " levels, origin " + std::to_string(origin));
      transform_params p;
      p.array(9, "Mvector_size", "Mvector_coeffs", {128, 133, 125});
      // Here 1 is the kernel number of the reversible 5/3 and not an array number; array 9 holds
      // the offsets.
      p.stage(3, 3, Mxform_DWT, 1, 9, levels, origin);
      const bytes j2k = p.splice(4);
      expect_forms(j2k);
      auto model = [&](const std::vector<double>& x) {
        const auto y = model_53({int64_t(x[0]), int64_t(x[1]), int64_t(x[2])}, origin, levels);
        return std::vector<double>{double(y[0] + 128), double(y[1] + 133), double(y[2] + 125)};
      };
      expect_model(j2k, 0, 0, model);
      for (int o = 0; o < 3; o++) expect_single_output(j2k, o, model);
      rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
      rvu_codestream cs;
      cs.create(&src);
      rvu_tile t = cs.open_tile(rvu_coords(0, 0));
      bool rev = false, sym = false, ext = false;
      int lv = 0, first = -1, limit = -1, steps = 0;
      const float* co = nullptr;
      const rvu_lifting_step_desc* d =
          t.get_mct_dwt_info(0, 0, rev, lv, first, limit, steps, sym, ext, co);
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(rev);
      EXPECT_EQ(lv, levels);
      EXPECT_EQ(first, origin);
      // The limit is exclusive: origin 1 with three components covers positions 1 .. 3 and reports
      // 4.
      EXPECT_EQ(limit, origin + 3);
      EXPECT_EQ(steps, 2);
      EXPECT_TRUE(sym);
      EXPECT_TRUE(ext);
      EXPECT_EQ(d[0].support_min, 0);
      EXPECT_EQ(d[1].support_min, -1);
      // The steps are listed in analysis order, -1/2 first and then 1/4, while model_53 undoes
      // them from the last to the first. Each step takes two coefficients, so the second step
      // starts at co[2].
      EXPECT_FLOAT_EQ(co[0], -0.5f);
      EXPECT_FLOAT_EQ(co[2], 0.25f);
      t.close();
      cs.destroy();
    }
}

// An irreversible 9/7 transform across the components: its 16-bit form
// (fixed point, integer lifting steps, levels shifted up where their
// bound passes 6) agrees with the float form.
TEST(MctStreams, IrreversibleWaveletOnSixteenBitLinesAgreesWithFloats) {
  NEED_PEER();
  for (int levels : {1, 2})
    for (int origin : {0, 1}) {
      SCOPED_TRACE(std::to_string(levels) + " levels, origin " + std::to_string(origin));
      transform_params p;
      p.array(9, "Mvector_size", "Mvector_coeffs", {128, 133, 125});
      p.stage(3, 3, Mxform_DWT, Ckernels_W9X7, 9, levels, origin);
      const bytes j2k = p.splice(4);
      expect_forms(j2k);
      int st0 = -1, st1 = -1;
      // There is no outside model here: the 32-bit result is the reference for the 16-bit one.
      const auto fast = decode(j2k, 0, &st0), precise = decode(j2k, 1, &st1);
      ASSERT_EQ(st0, 0);
      ASSERT_EQ(st1, 0);
      ASSERT_EQ(fast.size(), 3u);
      ASSERT_EQ(precise.size(), 3u);
      // Samples clipped to 0 or 255 would agree whatever the transform did. Of the 3 * 2257 = 6771
      // samples more than 4514 must lie strictly between the limits for the comparison to count.
      int worst = 0, inside = 0;
      for (int c = 0; c < 3; c++)
        for (size_t i = 0; i < size_t(W * H); i++) {
          const int v = precise[size_t(c)].samples[i];
          worst = std::max(worst, std::abs(fast[size_t(c)].samples[i] - v));
          inside += (v > 0 && v < 255) ? 1 : 0;
        }
      EXPECT_LE(worst, 2);
      EXPECT_GT(inside, 3 * W * H * 2 / 3);  // not clipped away
    }
}

TEST(MctStreams, RefusedNetworks) {
  NEED_PEER();
  const std::string L = "Ruvello Core Error:\n";
  {
    // A divisor of 3 in a reversible decorrelation.
    transform_params p;
    // Columns of three as in ReversibleDecorrelation. The updated components are 2, 1, 0, 2, so
    // the divisors are 3, 4, 1 and 2, and only the first is not a power of 2.
    std::vector<double> rec = {1, 1, 3, -1, 4, 1, 1, 2, -1, 0, 1, 2};
    p.array(3, "Mmatrix_size", "Mmatrix_coeffs", rec);
    p.stage(3, 3, Mxform_MATRIX, 3, 0, 1, 0);
    const bytes j2k = p.splice(2);
    int st = -1;
    decode(j2k, 0, &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(rv_test::scoped_collectors::errors().text,
              L + "Multi-component reversible decorrelation transforms must have exact "
                  "positive powers of 2 for the divisors which are used to scale and round "
                  "the update terms.  The offending divisor is 3.");
  }
  {
    // A dependency divisor of 3.
    transform_params p;
    // The order is a10, d1, a20, a21, d2. The 3 at index 1 is the divisor that is refused; the 3
    // at index 3 is an ordinary coefficient.
    p.array(5, "Mtriang_size", "Mtriang_coeffs", {1, 3, -1, 3, 4});
    p.stage(3, 3, Mxform_DEP, 5, 0, 1, 0);
    int st = -1;
    decode(p.splice(2), 0, &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(rv_test::scoped_collectors::errors().text.find(
                  "Multi-component reversible dependency transforms must have exact positive "
                  "powers of 2 on the diagonal of their triangular coefficient matrix; these are "
                  "the divisors used to scale and round the prediction terms.  The offending "
                  "divisor is 3."),
              std::string::npos);
  }
  {
    // A stage reading inputs 0 and 2 of three components.
    transform_params p;
    // Component 1 is left out by the two ranges, which breaks the rule that the first stage takes
    // in every component. The block has no arrays, so nothing else about it needs to be set up.
    p.stage(2, 2, Mxform_DEP, 0, 0, 0, 0, {{0, 0}, {2, 2}}, {{0, 1}});
    int st = -1;
    decode(p.splice(2), 0, &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(rv_test::scoped_collectors::errors().text,
              L + "Multi-component transform does not satisfy the constraints imposed by Part "
                  "2 of the JPEG2000 standard.  The first transform stage must touch every "
                  "codestream image component (no more and no less), while subsequent stages "
                  "must touch every component produced by the previous stage.");
  }
}

TEST(MctStreams, QueriesUnderRestrictions) {
  NEED_PEER();
  transform_params p;
  const std::vector<double> m = {0.9, 0.05, 0.35, -0.2, 1.1, 0.25, 0.4, -0.6, 0.8};
  p.array(1, "Mmatrix_size", "Mmatrix_coeffs", m);
  p.array(2, "Mvector_size", "Mvector_coeffs", {2.5, -2.5, 0.0});
  p.stage(3, 3, Mxform_MATRIX, 1, 2, 0, 0);
  const bytes j2k = p.splice(2);
  int si, so, bi, bo;
  {
    // Outputs 0 and 2 only: the matrix rows of outputs 0 and 2.
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    cs.create(&src);
    // Results are packed: rows 0 and 2 of the matrix are returned as rows 0 and 1, while out_idx
    // keeps the original numbers. All three inputs stay, since each wanted output needs them.
    const int list[2] = {0, 2};
    cs.apply_input_restrictions(2, list, 0, 0, nullptr);
    rvu_tile t = cs.open_tile(rvu_coords(0, 0));
    int out_idx[3], ioff[3];
    float foff[3], c[9];
    ASSERT_TRUE(t.get_mct_block_info(0, 0, si, so, bi, bo, nullptr, out_idx, foff, ioff));
    EXPECT_EQ(bi, 3);
    EXPECT_EQ(bo, 2);
    EXPECT_EQ(out_idx[0], 0);
    EXPECT_EQ(out_idx[1], 2);
    EXPECT_FLOAT_EQ(foff[0], 2.5f);
    EXPECT_EQ(ioff[0], 3);
    ASSERT_TRUE(t.get_mct_matrix_info(0, 0, c));
    const int rows[2] = {0, 2};
    for (int r = 0; r < 2; r++)
      for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(c[r * 3 + k], float(m[size_t(rows[r] * 3 + k)]));
    t.close();
    cs.destroy();
  }
  {
    // Output 1 alone: offset -2.5 gives -2 as an integer.
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    cs.create(&src);
    // The offset of output 1 moves to entry 0, because entries count the outputs still wanted.
    const int list[1] = {1};
    cs.apply_input_restrictions(1, list, 0, 0, nullptr);
    rvu_tile t = cs.open_tile(rvu_coords(0, 0));
    int ioff[3];
    float foff[3];
    ASSERT_TRUE(t.get_mct_block_info(0, 0, si, so, bi, bo, nullptr, nullptr, foff, ioff));
    EXPECT_EQ(bo, 1);
    EXPECT_FLOAT_EQ(foff[0], -2.5f);
    EXPECT_EQ(ioff[0], -2);
    t.close();
    cs.destroy();
  }
  {
    // Restricted to the code-stream's own components: one null block whose
    // offsets are the level shifts; no stage 1.
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    cs.create(&src);
    // The final argument switches from transform outputs to the coded components. The null block
    // then only adds 128, the level shift of 8-bit unsigned samples.
    cs.apply_input_restrictions(0, 0, 0, 0, nullptr, 1);
    rvu_tile t = cs.open_tile(rvu_coords(0, 0));
    int in_idx[3], ioff[3];
    float foff[3];
    ASSERT_TRUE(t.get_mct_block_info(0, 0, si, so, bi, bo, in_idx, nullptr, foff, ioff));
    EXPECT_EQ(bi, 3);
    EXPECT_EQ(bo, 3);
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(in_idx[k], k);
      EXPECT_EQ(ioff[k], 128);
      EXPECT_FLOAT_EQ(foff[k], 128.0f);
    }
    EXPECT_FALSE(t.get_mct_block_info(1, 0, si, so, bi, bo));
    EXPECT_FALSE(t.get_mct_block_info(0, 1, si, so, bi, bo));
    EXPECT_FALSE(t.get_mct_matrix_info(0, 0));
    t.close();
    cs.destroy();
  }
}

TEST(MctStreams, LegacyReversibleMatrixIsReadRowByRow) {
  NEED_PEER();
  transform_params p;
  std::vector<double> rec;
  for (int i = 0; i < 12; i++) rec.push_back(i + 1);
  p.array(3, "Mmatrix_size", "Mmatrix_coeffs", rec);
  p.stage(3, 3, Mxform_MATRIX, 3, 0, 1, 0);
  // The same kind of array as in ReversibleDecorrelation, but with this byte at 0 the values are
  // taken in the order of the query. The second entry is 2 here; read step by step it would be 4.
  // The test stops at the query and makes no synthesis: the first divisor would be 9, which is no
  // power of 2.
  const bytes j2k = p.splice(0);  // `Cmct' 0
  rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_tile t = cs.open_tile(rvu_coords(0, 0));
  int c[12];
  ASSERT_TRUE(t.get_mct_rxform_info(0, 0, c));
  for (int i = 0; i < 12; i++) EXPECT_EQ(c[i], i + 1);
  t.close();
  cs.destroy();
}

TEST(MctStreams, InvalidTileHandleNamesTheOperation) {
  NEED_PEER();
  rvu_simple_mem_source src(base().j2k.data(), int(base().j2k.size()));
  rvu_codestream cs;
  cs.create(&src);
  rvu_tile t = cs.open_tile(rvu_coords(0, 0));
  // A copied handle refers to the same tile, so closing one makes the other invalid too. The call
  // through it must raise an error that names the operation.
  rvu_tile stale = t;
  t.close();
  int si, so, bi, bo;
  EXPECT_EQ(rv_test::engine_error_of([&] { stale.get_mct_block_info(0, 0, si, so, bi, bo); }),
            "Ruvello Core Error:\n`rvu_tile::get_mct_block_info' invoked on an invalid "
            "`rvu_tile' interface.  It looks like the underlying tile has already been closed.");
  EXPECT_FALSE(stale.exists());
  cs.destroy();
}

// Double-buffered stripes exist only with a thread environment: without one
// the flag changes nothing; with one, rows asked for without it are refused.
TEST(MctStreams, DoubleBufferedStripesWantTheEnvironmentForRows) {
  NEED_PEER();
  const bytes& j2k = base().j2k;
  // Made outside the loop so that the environment outlives the code-stream, tile and synthesis
  // that use it.
  rv_test::thread_group group(1);
  for (rvu_thread_env* env : {static_cast<rvu_thread_env*>(nullptr),
                              static_cast<rvu_thread_env*>(group.env(0))}) {
    SCOPED_TRACE(env ? "environment" : "none");
    rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
    rvu_codestream cs;
    cs.create(&src, env);
    rvu_tile t = cs.open_tile(rvu_coords(0, 0), env);
    rvu_multi_synthesis ms;
    ms.create(cs, t, env, nullptr, 0x100, 1);
    // The refused call does not use up a row: the loop after it still gets all H rows, starting
    // with the first.
    if (env != nullptr) {
      EXPECT_EQ(rv_test::engine_error_of([&] { ms.get_line(0); }),
                "Ruvello Core Error:\nAttempting to invoke `rvu_multi_synthesis::get_line' on an "
                "object that was configured for asynchronous multi-threaded DWT processing, but "
                "without supplying a `rvu_thread_env' reference!");
    }
    for (int y = 0; y < H; y++) {
      rvu_sample_line* l = ms.get_line(0, env);
      ASSERT_NE(l, nullptr);
      std::vector<int32_t> row(W);
      rv_convert_line(l->buf, ms.line_is_reversible(0), W, 8, false, row.data(),
                      !ms.line_is_32bit(0));
      for (int x = 0; x < W; x++) ASSERT_EQ(row[size_t(x)], base().comps[0][size_t(y * W + x)]);
    }
    EXPECT_EQ(ms.get_line(0, env), nullptr);
    ms.destroy();
    t.close();
    if (env != nullptr) {
      // With an environment the work on this code-stream is ended after the tile is closed and
      // before the code-stream is destroyed.
      EXPECT_TRUE(env->cs_terminate(cs));
    }
    cs.destroy();
  }
}

// The analysis direction of the transform blocks, checked on every row
// the blocks make: the inputs recomputed from the outputs equal the inputs
// (exactly for reversible blocks, within a sample for irreversible ones)
// and make the same outputs again; blocks that cannot be inverted say why.
TEST(MctStreams, BlocksInvertTheirSynthesis) {
  NEED_PEER();
  // NEED_PEER looks at the reversible base only, and the rows with irreversible_base read the 9/7
  // stream.
  ASSERT_TRUE(base(true).ok) << "opj_compress or opj_decompress failed (9/7)";
  // Common tail of the three refusals of an irreversible block over reversible samples; each row
  // puts its own beginning in front.
  const std::string over_reversible =
      " transform block which operates on reversible codestream sample data.  While we allow "
      "such transforms to be processed during decompression, it is unreasonable to generate "
      "reversibly compressed component samples using an irreversible inverse multi-component "
      "transform during compression.  Ruvello will not invert this transform during "
      "compression.  This can prevent the compression process from proceeding if there are "
      "no other paths back from the MCT output components to the codestream components.";
  const std::vector<double> m = {0.9, 0.05, 0.35, -0.2, 1.1, 0.25, 0.4, -0.6, 0.8};
  const std::vector<double> moff = {130.5, 120.75, 140.0};
  std::vector<double> rec;
  const int col[4][3] = {{1, 1, 2}, {-1, -4, 1}, {1, 2, -1}, {0, 1, -2}};
  for (int s = 0; s < 4; s++)
    for (int r = 0; r < 3; r++) rec.push_back(col[s][r]);
  // The offset vector is cut to the number of outputs, so the two-output case gets six
  // coefficients and two offsets.
  auto matrix = [&](transform_params& p, const std::vector<double>& c, int outputs) {
    p.array(1, "Mmatrix_size", "Mmatrix_coeffs", c);
    p.array(2, "Mvector_size", "Mvector_coeffs",
            std::vector<double>(moff.begin(), moff.begin() + outputs));
    p.stage(3, outputs, Mxform_MATRIX, 1, 2, 0, 0);
  };
  auto rxform = [&](transform_params& p) {
    p.array(3, "Mmatrix_size", "Mmatrix_coeffs", rec);
    p.array(4, "Mvector_size", "Mvector_coeffs", {131.0, 126.0, 128.4});
    p.stage(3, 3, Mxform_MATRIX, 3, 4, 1, 0);
  };
  auto rev_dependency = [](transform_params& p) {
    p.array(5, "Mtriang_size", "Mtriang_coeffs", {1, 2, -1, 3, 4});
    p.array(6, "Mvector_size", "Mvector_coeffs", {128, 64, 40});
    p.stage(3, 3, Mxform_DEP, 5, 6, 1, 0);
  };
  auto irr_dependency = [](transform_params& p) {
    p.array(7, "Mtriang_size", "Mtriang_coeffs", {0.5, -0.25, 0.75});
    p.array(8, "Mvector_size", "Mvector_coeffs", {130.5, 60.0, 59.5});
    p.stage(3, 3, Mxform_DEP, 7, 8, 0, 0);
  };
  auto dwt = [](int kernel, int levels, int origin) {
    // Captures by value, because kernel, levels and origin are gone once dwt has returned and the
    // function is called later from the table.
    return [=](transform_params& p) {
      p.array(9, "Mvector_size", "Mvector_coeffs", {128, 133, 125});
      p.stage(3, 3, Mxform_DWT, kernel, 9, levels, origin);
    };
  };
  struct row {
    const char* name;
    bool irreversible_base;
    int cmct;
    std::function<void(transform_params&)> make;
    const char* kind;
    std::string refusal;  // empty: the block inverts
    // Largest allowed errors of the recomputed inputs and outputs. The 5/3 case with 2 levels from
    // 1 allows 1 on the inputs: its lone odd-position sample is halved with rounding down, so its
    // lowest bit cannot be recovered, yet the outputs made from it again are the same. Rows with a
    // refusal do not use the bounds.
    double input_bound, output_bound;
  };
  // The first two rows are equal, so the matrix has no inverse although it is square.
  const std::vector<double> singular = {0.9, 0.05, 0.35, 0.9, 0.05, 0.35, 0.4, -0.6, 0.8};
  const row rows[] = {
      {"matrix", true, 2, [&](transform_params& p) { matrix(p, m, 3); }, "matrix", "", 1, 1},
      {"matrix over reversible samples", false, 2, [&](transform_params& p) { matrix(p, m, 3); },
       "matrix", "Encountered an irreversible decorrelation" + over_reversible, 0, 0},
      {"matrix with two outputs", true, 2,
       [&](transform_params& p) {
         matrix(p, std::vector<double>(m.begin(), m.begin() + 6), 2);
       },
       "matrix",
       "Encountered underdetermined system while trying to invert a multi-component transform "
       "block so as to convert MCT output components into codestream components during "
       "compression.",
       0, 0},
      {"singular matrix", true, 2, [&](transform_params& p) { matrix(p, singular, 3); }, "matrix",
       "Near singular irreversible decorrelation transform block encountered in "
       "multi-component transform description.  This can prevent the compression process from "
       "proceeding if there are no other paths back from the MCT output components to the "
       "codestream components.",
       0, 0},
      {"reversible decorrelation", false, 2, rxform, "rxform", "", 0, 0},
      {"reversible dependency", false, 2, rev_dependency, "dependency", "", 0, 0},
      {"irreversible dependency", true, 2, irr_dependency, "dependency", "", 1, 1},
      {"irreversible dependency over reversible samples", false, 2, irr_dependency, "dependency",
       "Encountered an irreversible dependency" + over_reversible, 0, 0},
      {"5/3 across components, 1 level", false, 4, dwt(1, 1, 0), "dwt", "", 0, 0},
      {"5/3 across components, 2 levels from 1", false, 4, dwt(1, 2, 1), "dwt", "", 1, 0},
      {"9/7 across components, 2 levels", true, 4, dwt(Ckernels_W9X7, 2, 0), "dwt", "", 1, 1},
      {"9/7 across components over reversible samples", false, 4, dwt(Ckernels_W9X7, 1, 0),
       "dwt", "Encountered an irreversible DWT" + over_reversible, 0, 0},
  };
  for (const row& r : rows)
    for (int flags : {0, 1}) {
      SCOPED_TRACE(std::string(r.name) + (flags ? ", 32-bit" : ", 16-bit"));
      transform_params p(r.irreversible_base);
      r.make(p);
      const bytes j2k = p.splice(r.cmct);
      rv_test::scoped_collectors collect;
      rvu_simple_mem_source src(j2k.data(), int(j2k.size()));
      rvu_codestream cs;
      rvu_tile t;
      rvu_multi_synthesis ms;
      std::vector<rv_core_local::rv_block_inversion> got;
      try {
        cs.create(&src);
        t = cs.open_tile(rvu_coords(0, 0));
        ms.create(cs, t, nullptr, nullptr, flags, 1);
        got = rv_core_local::rv_check_block_inversion(ms);
      } catch (int) {
        ADD_FAILURE() << rv_test::scoped_collectors::errors().text;
        cs.destroy();
        continue;
      }
      // Each network is one stage with one block, so there is one result to look at.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_STREQ(got[0].kind, r.kind);
      if (!r.refusal.empty()) {
        ASSERT_NE(got[0].refusal, nullptr);
        EXPECT_EQ(std::string(got[0].refusal), r.refusal);
      } else {
        EXPECT_EQ(got[0].refusal, nullptr) << got[0].refusal;
        // All rows must have been compared; small errors over fewer rows would prove less than
        // they seem to.
        EXPECT_EQ(got[0].rows, H);
        EXPECT_LE(got[0].input_error, r.input_bound);
        EXPECT_LE(got[0].output_error, r.output_bound);
      }
      ms.destroy();
      t.close();
      cs.destroy();
    }
}

// Offsets beyond the range of an int (a damaged or hostile segment) are
// held at its limits.  The level shift of the unsigned outputs then adds to
// them modulo 2^32, as the lines do, instead of overflowing: on the
// reversible path an offset of -2^31 and the shift of -128 give +2^31 - 128,
// which clips to 255.  The irreversible path clips by the float offsets on
// 32-bit lines; its 16-bit lines add offsets modulo 2^16.
TEST(MctStreams, OffsetsAtTheLimitsOfAnInt) {
  NEED_PEER();
  for (bool reversible : {true, false}) {
    SCOPED_TRACE(reversible);
    transform_params p;
    p.array(1, "Mmatrix_size", "Mmatrix_coeffs",
            // Reversible: four steps that change nothing (divisor 1, no
            // other term), so the outputs are the components plus offsets.
            reversible ? std::vector<double>{0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1}
                       : std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1});
    // The first two values lie outside the int range, which ends near 2.147e9, one on each side.
    // The third is an ordinary offset that shows the remaining component is left undisturbed.
    p.array(2, "Mvector_size", "Mvector_coeffs", {-3e9, 3e9, 128});
    p.stage(3, 3, Mxform_MATRIX, 1, 2, reversible ? 1 : 0, 0);
    const bytes j2k = p.splice(2);
    for (int flags : {0, 1}) {
      SCOPED_TRACE(flags);
      int st = -1;
      auto out = decode(j2k, flags, &st);
      ASSERT_EQ(st, 0) << rv_test::scoped_collectors::errors().text;
      ASSERT_EQ(out.size(), 3u);
      // With 16-bit lines only a successful decode and the number of outputs are checked, since
      // the sample values depend on the wrapped offsets.
      if (flags == 0) continue;  // 16-bit lines
      // Output 0 ends at opposite limits: the wrapped integer sum is large and positive and clips
      // to 255, while the float offset stays at about -3e9 and clips to 0. Output 1 clips to 255
      // on both paths.
      const int first = reversible ? 255 : 0;
      int clipped = 0, same = 0;
      for (int i = 0; i < W * H; i++) {
        // The comparison adds 1 only when both outputs have their expected limit, so the total
        // equals W * H only if no sample differs.
        clipped += out[0].samples[size_t(i)] == first && out[1].samples[size_t(i)] == 255;
        same += out[2].samples[size_t(i)] == base().comps[2][size_t(i)];
      }
      EXPECT_EQ(clipped, W * H);
      EXPECT_EQ(same, W * H);
    }
  }
}
