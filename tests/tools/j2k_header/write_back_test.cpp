// Main-header segments written back from the parameters read, as they were
// read, after finalising them for generation, or copied into a new
// parameter set as a transcoder does (possibly discarding resolution levels
// or transposing): every segment the writers keep equals one of the
// stream's own, or of the stream opj_compress writes for the reduced or
// transposed image.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "header_test_support.h"
#include "tools/j2k_header/j2k_header_reader.h"
#include "zr_test_data.h"
#include "../../core/jpeg2000/engine_test_support.h"

using namespace rvu_core;
using namespace j2k_test;
using rv_test::vector_output;

namespace {

std::vector<std::string> conformance_files() {
  const std::string dir = zr_test::DataPath("jpeg2000/conformance/input");
  std::vector<std::string> files = list_dir(dir);
  for (auto& f : files) f = dir + "/" + f;
  return files;
}

// Main-header segments of a code-stream, in order, without those the
// parameter set does not hold (COM, TLM, PLM, PPM).
std::vector<bytes> main_header_segments(const bytes& b, size_t pos) {
  std::vector<bytes> out;
  for (auto& s : split_segments(b, pos, true))
    if (s[1] != 0x64 && s[1] != 0x55 && s[1] != 0x57 && s[1] != 0x60)
      out.push_back(std::move(s));
  return out;
}

// The segments of a code-stream file (JP2 or raw) and its parameters.
struct stream {
  std::vector<bytes> segments;
  j2k_header::param_set set;
};

stream read_stream(const std::string& path) {
  stream s;
  bytes cs;
  const bool found = j2k_header::codestream_of(zr_test::ReadFileBytes(path), cs);
  EXPECT_TRUE(found);
  if (!found) return s;
  s.segments = main_header_segments(cs, 2);
  const std::string error = rv_test::engine_error_of(
      [&] { s.set = j2k_header::read_main_header(cs.data(), cs.size()); });
  EXPECT_EQ(error, "<none>");
  return s;
}

// Writes a set's main-header segments, first finalising it for generation
// when asked.
std::vector<bytes> write_main_header(siz_params* set, bool generate,
                                     std::string& error) {
  vector_output out;
  int measured = -1, written = -2;
  error = rv_test::engine_error_of([&] {
    if (generate) set->finalize_all(-1, false);
    measured = set->write_marker_segments(nullptr, -1, 0);
    written = set->write_marker_segments(&out, -1, 0);
  });
  const bytes& b = out.take();
  if (error == "<none>") {
    EXPECT_EQ(measured, written);
    EXPECT_EQ(size_t(written), b.size());
  }
  return split_segments(b, 0, false);
}

// A QCC the writer adds for a component with fewer levels than the main
// COD: it carries the first entries of the main QCD.
bool is_main_qcd_prefix(const bytes& s, const std::vector<bytes>& theirs) {
  if (s[1] != 0x5D || s.size() < 6) return false;
  for (const auto& q : theirs)
    if (q[1] == 0x5C && s[5] == q[4] && s.size() - 6 <= q.size() - 5 &&
        std::equal(s.begin() + 6, s.end(), q.begin() + 5))
      return true;
  return false;
}

// Every segment written is one of the stream's (a segment equal to one of
// broader scope is not written again), and SIZ, COD and QCD are written.
void expect_same_segments(const std::vector<bytes>& ours,
                          const std::vector<bytes>& theirs) {
  for (uint8_t code : {0x51, 0x52, 0x5C})
    EXPECT_TRUE(std::any_of(ours.begin(), ours.end(),
                            [code](const bytes& s) { return s[1] == code; }))
        << "no segment 0xFF" << std::hex << int(code);
  for (const auto& s : ours) {
    if (std::find(theirs.begin(), theirs.end(), s) != theirs.end() ||
        is_main_qcd_prefix(s, theirs))
      continue;
    std::string alternatives;
    for (const auto& t : theirs)
      if (t[1] == s[1]) alternatives += " " + hex(t);
    ADD_FAILURE() << "segment " << hex(s) << " is not among the stream's:"
                  << alternatives;
  }
}

// Streams whose main QCD is of the other kind than the main COD's path
// cannot be written in the main COD's terms.
bool main_qcd_matches_cod(siz_params* set) {
  bool rev = false;
  int range0 = 0;
  set->find_cluster("COD")->get_bool("Creversible", 0, 0, rev);
  return rev == set->find_cluster("QCD")->get_int("Qabs_ranges", 0, 0, range0);
}

// As read, and after finalising for generation (which must keep every
// value the stream gave).
TEST(J2kHeaderWriteBack, SegmentsEqualTheOriginals) {
  const auto files = conformance_files();
  ASSERT_GE(files.size(), 18u);
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    stream s = read_stream(path);
    ASSERT_TRUE(s.set);
    for (bool generate : {false, true}) {
      SCOPED_TRACE(generate ? "finalised for generation" : "as read");
      std::string error;
      const auto ours = write_main_header(s.set.get(), generate, error);
      // Some streams carry a main QCD whose kind (ranges or steps) does not
      // match the main COD's path (their components get their own COC and
      // QCC): such a main QCD cannot be written in the main COD's terms.
      if (!main_qcd_matches_cod(s.set.get())) {
        EXPECT_NE(error.find("QCD/QCC marker segment"), std::string::npos)
            << error;
        break;
      }
      ASSERT_EQ(error, "<none>");
      expect_same_segments(ours, s.segments);
    }
  }
}

TEST(J2kRewrite, PlainAndTwiceTransposedCopiesWriteTheSameHeader) {
  for (const auto& path : conformance_files()) {
    SCOPED_TRACE(path);
    stream s = read_stream(path);
    ASSERT_TRUE(s.set);
    if (!main_qcd_matches_cod(s.set.get())) continue;
    for (bool transposed : {false, true}) {
      SCOPED_TRACE(transposed ? "transposed twice" : "plain copy");
      j2k_header::param_set copy;
      std::string error = rv_test::engine_error_of([&] {
        copy = j2k_header::copy_main_header(s.set.get(), 0, 0, transposed, false, false);
        if (transposed)
          copy = j2k_header::copy_main_header(copy.get(), 0, 0, true, false, false);
      });
      ASSERT_EQ(error, "<none>");
      const auto ours = write_main_header(copy.get(), true, error);
      ASSERT_EQ(error, "<none>");
      expect_same_segments(ours, s.segments);
    }
  }
}

// Discarding the finest level of a reversible stream gives the header
// opj_compress writes for the half-size image with one level fewer;
// transposing one gives the header it writes for the transposed image with
// transposed code-block and precinct sizes.
TEST(J2kRewrite, ReducedAndTransposedCopiesMatchOpjCompress) {
  char tmpl[] = "/tmp/j2k_rewrite_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct rewrite_case {
    int w, h;
    const char* options;  // of the source
    int discard;
    bool transpose;
    int ow, oh;
    const char* oracle_options;
  } cases[] = {
      // opj_compress halves the last precinct size given for each coarser
      // resolution; the copy keeps each resolution's own size.
      {128, 96, "-n 5", 1, false, 64, 48, "-n 4"},
      {128, 96, "-n 3 -b 32,16", 2, false, 32, 24, "-n 1 -b 32,16"},
      {256, 128, "-n 5 -c [128,128],[64,64],[32,32]", 1, false, 128, 64,
       "-n 4 -c [64,64],[32,32]"},
      {128, 96, "-n 4 -p RPCL -SOP -EPH", 1, false, 64, 48,
       "-n 3 -p RPCL -SOP -EPH"},
      {67, 45, "-n 4 -b 64,16 -c [64,32],[32,16]", 0, true, 45, 67,
       "-n 4 -b 16,64 -c [32,64],[16,32]"},
      {67, 45, "-I -n 3 -b 64,16", 0, true, 45, 67, "-I -n 3 -b 16,64"},
      {96, 64, "-n 2 -b 32,16 -c [128,64]", 1, true, 32, 48,
       "-n 1 -b 16,32 -c [32,64]"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    const std::string in = dir + "/in.ppm", src = dir + "/src.j2k",
                      small = dir + "/small.ppm", oracle = dir + "/oracle.j2k";
    ASSERT_TRUE(write_ppm(in, k.w, k.h) && write_ppm(small, k.ow, k.oh));
    run("opj_compress -i '" + in + "' -o '" + src + "' " + k.options + " >/dev/null 2>&1");
    run("opj_compress -i '" + small + "' -o '" + oracle + "' " + k.oracle_options +
        " >/dev/null 2>&1");
    stream s = read_stream(src);
    stream o = read_stream(oracle);
    ASSERT_TRUE(s.set && o.set);
    j2k_header::param_set copy;
    std::string error = rv_test::engine_error_of(
        [&] { copy = j2k_header::copy_main_header(s.set.get(), 0, k.discard,
                                                   k.transpose, false, false);
        });
    ASSERT_EQ(error, "<none>");
    const auto ours = write_main_header(copy.get(), true, error);
    ASSERT_EQ(error, "<none>");
    expect_same_segments(ours, o.segments);
    for (const auto& f : {in, src, small, oracle}) std::remove(f.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
