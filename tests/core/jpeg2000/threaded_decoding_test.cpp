// Decoding with a thread environment: the subband decoders' block rows are
// decoded ahead by jobs on the group's threads (that the lines are those of
// the single-threaded decode, decoded_lines_test.cpp checks for every thread
// count).  An error inside a job reaches the caller and leaves no thread
// waiting; a decode given up half way ends cleanly with jobs still in
// flight.  A stream that fails on a group fails with its own reason, and
// the group then decodes the next streams as if nothing had failed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rv_decode_all.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/threads/zr_test_threads.h"
#include "zr_test_data.h"

using namespace rvu_core;

namespace {

std::vector<uint8_t> conformance(const char* file) {
  return zr_test::ReadFileBytes(
      zr_test::DataPath(std::string("jpeg2000/conformance/input/") + file));
}

// Reads up to `rows` rows of every component (all when negative), a row of
// each in turn; returns how many were read in all.
int read_rows(rvu_multi_synthesis& ms, rvu_thread_env* env, int rows) {
  const int nc = ms.get_num_components();
  std::vector<int> done(size_t(nc), 0);
  int total = 0;
  for (bool more = true; more;) {
    more = false;
    for (int c = 0; c < nc; c++) {
      const int want = rows < 0 ? ms.line_size(c).y : std::min(rows, ms.line_size(c).y);
      if (done[size_t(c)] >= want) continue;
      more = true;
      if (ms.get_line(c, env) == nullptr) continue;
      done[size_t(c)]++;
      total++;
    }
  }
  return total;
}

}  // namespace

// An error raised inside the decoding jobs (here the precision error of a
// reversible subband with 32 magnitude bits decoded to 32-bit lines) is
// thrown to the thread making or pulling the lines; the synthesis, the tile and the
// code-stream then go as usual, and the group ends reporting the error,
// with no thread left waiting.
TEST(ThreadedDecoding, AnErrorInsideAJobReachesTheCaller) {
  const std::vector<uint8_t> data = conformance("p0_01.j2k");
  ASSERT_FALSE(data.empty());
  // Messages of several threads at once would meet in one collector: none
  // is installed, only the codes are checked.
  rvu_message* old_errors = rvu_customize_errors(nullptr);
  rvu_message* old_warnings = rvu_customize_warnings(nullptr);
  for (int threads : {1, 2, 8, 20}) {
    SCOPED_TRACE(threads);
    rv_test::thread_group group(threads);
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    cs.create(&src, group.env(0));
    cs.apply_input_restrictions(0, 0, 0, 0, nullptr);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0), group.env(0));
    rv_core_local::rv_tile* t = tile.get_state();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->comps[0].reversible);
    for (rv_core_local::rv_subband& b : t->comps[0].res.back().bands) b.kmax = 32;
    rvu_multi_synthesis ms;
    int thrown = 0;
    try {
      // The jobs start as the synthesis is made: the error may come
      // already then.
      ms.create(cs, tile, group.env(0), nullptr, 1, 1);
      read_rows(ms, group.env(0), -1);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, 1);
    ms.destroy();
    tile.close();
    cs.destroy();
    int code = 0;
    EXPECT_FALSE(group.main.destroy(&code));
    EXPECT_EQ(code, 1);
  }
  rvu_customize_errors(old_errors);
  rvu_customize_warnings(old_warnings);
}

// A synthesis destroyed before its rows are all read (at once, after a few
// rows, half way) stops its decoders' queues with their jobs in flight; the
// other tiles still decode in full and the group then ends without error.
TEST(ThreadedDecoding, ADecodeGivenUpHalfWayEndsCleanly) {
  const std::vector<uint8_t> data = conformance("p0_03.j2k");
  ASSERT_FALSE(data.empty());
  for (int threads : {1, 3, 8, 12}) {
    for (int rows : {0, 3, 40}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(rows) + " rows");
      rv_test::thread_group group(threads);
      rvu_simple_mem_source src(data.data(), int(data.size()));
      rvu_codestream cs;
      cs.create(&src, group.env(0));
      cs.apply_input_restrictions(0, 0, 0, 0, nullptr);
      rvu_dims tiles;
      cs.get_tile_range(tiles);
      for (int ty = 0; ty < tiles.size.y; ty++)
        for (int tx = 0; tx < tiles.size.x; tx++) {
          rvu_tile tile = cs.open_tile(rvu_coords(tiles.pos.y + ty, tiles.pos.x + tx), group.env(0));
          rvu_multi_synthesis ms;
          ms.create(cs, tile, group.env(0), nullptr, (tx + ty) & 1, 1);
          // The decoders' queues hang below the sources' in the block
          // coder's domain.
          int decoders = 0;
          for (rvu_thread_queue* q = group.main.get_first_queue(); q; q = q->get_next_sibling())
            for (rvu_thread_queue* d = q->get_first_sub_queue(); d; d = d->get_next_sibling()) {
              EXPECT_STREQ(d->get_domain_name(), "Block-Coder-Thread-Domain");
              decoders++;
            }
          EXPECT_GT(decoders, 0);
          const bool given_up = ((tx + ty) & 1) == 0;
          const int read = read_rows(ms, group.env(0), given_up ? rows : -1);
          int all = 0;
          for (int c = 0; c < ms.get_num_components(); c++)
            all += given_up ? std::min(rows, ms.line_size(c).y) : ms.line_size(c).y;
          EXPECT_EQ(read, all);
          ms.destroy();
          tile.close();
        }
      cs.destroy();
      int code = 0;
      EXPECT_TRUE(group.main.destroy(&code)) << code;
    }
  }
}

namespace {

using bytes = std::vector<uint8_t>;

// A grey image on 35 tiles of 16 x 16 over five levels, each packet header
// followed by EPH.
const bytes& grey_tiles() {
  static const bytes* b = new bytes(rv_test::grey_stream(97, 65, "-t 16,16 -n 5 -EPH"));
  return *b;
}

bytes grey_tile_zeroed(int tile) { return rv_test::tile_body_zeroed(grey_tiles(), tile); }

// What a whole-image decode gave: its status and the planes one after
// another.
struct whole_decode {
  int status = -1;
  std::vector<int32_t> samples;
};

whole_decode decode_whole(const bytes& data, rvu_thread_env* env) {
  whole_decode r;
  rvu_simple_mem_source src(data.data(), int(data.size()));
  rv_decode_options opt;
  opt.env = env;
  std::vector<rv_decoded_component> planes;
  r.status = rv_decode_all(&src, opt, planes, nullptr);
  for (const rv_decoded_component& p : planes) {
    r.samples.push_back(p.width);
    r.samples.push_back(p.height);
    r.samples.insert(r.samples.end(), p.samples.begin(), p.samples.end());
  }
  return r;
}

struct failing_stream {
  const char* name;
  bytes (*make)();
  const char* reason;  // in the engine's message
};

void PrintTo(const failing_stream& f, std::ostream* os) { *os << f.name; }

bytes malformed(const char* name) {
  return zr_test::ReadFileBytes(zr_test::DataPath(std::string("jpeg2000/malformed/") + name));
}

class FailedStreamOnAGroup : public testing::TestWithParam<failing_stream> {};

// The damaged stream fails on one group (2, 3 and 8 threads) as it fails
// without one, with its reason; then good streams decode on the same group
// to the samples they give without one, and the group ends without a
// failure kept: the failure was reported by the decode that met it, and
// cleared.
TEST_P(FailedStreamOnAGroup, TheNextStreamsDecode) {
  const failing_stream f = GetParam();
  const bytes bad = f.make();
  ASSERT_FALSE(bad.empty()) << "opj_compress failed (package libopenjp2-tools)";
  const bytes& good = grey_tiles();
  const bytes other = conformance("p0_03.j2k");
  ASSERT_FALSE(other.empty());
  rv_test::scoped_collectors collect;
  ASSERT_EQ(decode_whole(bad, nullptr).status, 1);
  EXPECT_NE(rv_test::scoped_collectors::errors().copy().find(f.reason), std::string::npos)
      << rv_test::scoped_collectors::errors().copy();
  const whole_decode good_plain = decode_whole(good, nullptr);
  const whole_decode other_plain = decode_whole(other, nullptr);
  ASSERT_EQ(good_plain.status, 0);
  ASSERT_EQ(other_plain.status, 0);
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    rv_test::thread_group group(threads);
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      rv_test::scoped_collectors::errors().text.clear();
      EXPECT_EQ(decode_whole(bad, group.env(0)).status, 1);
      EXPECT_NE(rv_test::scoped_collectors::errors().copy().find(f.reason), std::string::npos)
          << rv_test::scoped_collectors::errors().copy();
      for (int again = 0; again < 2; again++) {
        const whole_decode r = decode_whole(good, group.env(0));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.samples == good_plain.samples);
      }
      const whole_decode r = decode_whole(other, group.env(0));
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.samples == other_plain.samples);
    }
    int code = 0;
    EXPECT_TRUE(group.main.destroy(&code)) << code;
  }
}

constexpr char kNoEph[] = "Expected to find EPH marker following packet header.";

INSTANTIATE_TEST_SUITE_P(
    Damaged, FailedStreamOnAGroup,
    testing::Values(
        // The body of a tile in the middle, of the first and of the last.
        failing_stream{"tile_17_zeroed", [] { return grey_tile_zeroed(17); }, kNoEph},
        failing_stream{"tile_0_zeroed", [] { return grey_tile_zeroed(0); }, kNoEph},
        failing_stream{"tile_34_zeroed", [] { return grey_tile_zeroed(34); }, kNoEph},
        // Failures met by the caller's thread: a tile-part header and a
        // coding style.
        failing_stream{"issue226", [] { return malformed("issue226.j2k"); },
                       "Expected SOT marker"},
        failing_stream{"htj2k", [] { return malformed("htj2k_Bretagne1_ht.j2k"); },
                       "Unrecognized code-block style byte"}),
    [](const testing::TestParamInfo<failing_stream>& i) { return std::string(i.param.name); });

}  // namespace
