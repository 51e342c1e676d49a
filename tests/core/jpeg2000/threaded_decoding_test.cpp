// Decoding with a thread environment: the subband decoders' block rows are
// decoded ahead by jobs on the group's threads.  The lines must be the very
// bytes the decoder gives without an environment (the digests of
// decoded_lines_test.cpp), whatever the number of threads; an error inside
// a job reaches the caller and leaves no thread waiting; a decode given up
// half way ends cleanly with jobs still in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/core/jpeg2000/conformance_inputs.h"
#include "tests/threads/zr_test_threads.h"
#include "tools/common/j2k_tool_io.h"
#include "zr_test_data.h"

using namespace rvu_core;

namespace {

struct variant {
  const char* name;
  int flags;    // bit 0: 32-bit lines
  int discard;  // resolution levels discarded
  bool region;  // the middle of the image only
};

// The variants of decoded_lines_test.cpp, in its order (the digests are
// its table).
const variant kVariants[] = {
    {"16", 0, 0, false},   {"32", 1, 0, false},    {"16r1", 0, 1, false},
    {"32r1", 1, 1, false}, {"16roi", 0, 0, true}, {"32roi", 1, 1, true},
};
constexpr size_t kNumVariants = sizeof(kVariants) / sizeof(kVariants[0]);

struct expected {
  const char* file;
  uint64_t digests[kNumVariants];
};
const expected kExpected[] = {
#include "tests/core/jpeg2000/decoded_lines_digests.inc"
};

struct fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  }
  void add_int(int64_t v) { add(&v, sizeof v); }
};

// Called with each tile's open synthesis before its rows are read; returns
// the number of rows of each component to read (all when negative).
using tile_hook = std::function<int(rvu_codestream&, rvu_tile&)>;

// The digest of every line of every tile, read a row of each component in
// turn, as decoded_lines_test.cpp makes it, decoding with `env` (none when
// null).
uint64_t digest(rvu_compressed_source* src, const variant& v, rvu_thread_env* env) {
  fnv d;
  rvu_codestream cs;
  try {
    cs.create(src, env);
    rvu_dims region;
    const rvu_dims* roi = nullptr;
    if (v.region) {
      cs.apply_input_restrictions(0, 0, v.discard, 0, nullptr);
      rvu_dims full;
      cs.get_dims(-1, full);
      region.pos = rvu_coords(full.pos.y + full.size.y / 3, full.pos.x + full.size.x / 4);
      region.size = rvu_coords(full.size.y / 3 + 1, full.size.x / 2 + 1);
      roi = &region;
    }
    cs.apply_input_restrictions(0, 0, v.discard, 0, roi);
    rvu_dims tiles;
    cs.get_tile_range(tiles);
    for (int ty = 0; ty < tiles.size.y; ty++)
      for (int tx = 0; tx < tiles.size.x; tx++) {
        rvu_tile tile = cs.open_tile(rvu_coords(tiles.pos.y + ty, tiles.pos.x + tx), env);
        rvu_multi_synthesis ms;
        ms.create(cs, tile, env, nullptr, v.flags, 1);
        const int nc = ms.get_num_components();
        d.add_int(nc);
        std::vector<int> rows(size_t(nc), 0);
        for (bool more = true; more;) {
          more = false;
          for (int c = 0; c < nc; c++) {
            const rvu_coords size = ms.line_size(c);
            if (rows[size_t(c)] >= size.y) continue;
            rvu_sample_line* line = ms.get_line(c, env);
            if (line == nullptr) {
              more = true;
              continue;
            }
            rows[size_t(c)]++;
            more = true;
            const bool wide = ms.line_is_32bit(c);
            d.add_int(c * 4 + (wide ? 2 : 0) + (ms.line_is_reversible(c) ? 1 : 0));
            d.add(line->buf, size_t(size.x) * (wide ? 4 : 2));
          }
        }
        ms.destroy();
        tile.close();
      }
  } catch (int code) {
    d.add_int(-1000 - code);
  } catch (const std::bad_alloc&) {
    d.add_int(-1);
  }
  cs.destroy();
  return d.h;
}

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

// Every conformance input, in every variant (both sample forms, a lower
// resolution, a region), decodes to the same bytes with 1, 2, 3 and 8
// threads as without an environment.
TEST(ThreadedDecoding, AnyThreadCountGivesTheLinesOfTheSingleThreadedDecode) {
  for (const char* file : jp2_test::kConformanceInputs) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> data = conformance(file);
    ASSERT_FALSE(data.empty());
    const expected* want = nullptr;
    for (const expected& e : kExpected)
      if (std::strcmp(e.file, file) == 0) want = &e;
    ASSERT_NE(want, nullptr);
    for (int threads : {1, 2, 3, 8}) {
      rv_test::thread_group group(threads);
      for (size_t i = 0; i < kNumVariants; i++) {
        uint64_t got = 0;
        zr_tools::WithCodestreamSource(data, [&](rvu_compressed_source* src) {
          got = digest(src, kVariants[i], group.env(0));
          return 0;
        });
        EXPECT_EQ(got, want->digests[i]) << kVariants[i].name << " with " << threads
                                         << " threads";
      }
      int code = 0;
      EXPECT_TRUE(group.main.destroy(&code)) << code;
    }
  }
}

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
  for (int threads : {1, 2, 8}) {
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
  for (int threads : {1, 3, 8}) {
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
