// Decoding with a thread environment: the subband decoders' block rows are
// decoded ahead by jobs on the group's threads (that the lines are those of
// the single-threaded decode, decoded_lines_test.cpp checks for every thread
// count).  An error inside a job reaches the caller and leaves no thread
// waiting; a decode given up half way ends cleanly with jobs still in
// flight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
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
