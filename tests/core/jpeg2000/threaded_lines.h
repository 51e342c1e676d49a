// The lines a code-stream's tiles give through their multi-component
// synthesis, as one digest: every row of every output component, read a row
// of each component in turn as a renderer reads them, with or without a
// thread environment.  Threaded decoding must give the same bytes as
// decoding on the caller's thread alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/threads/zr_test_threads.h"

namespace rv_test {

struct line_digest {
  uint64_t h = 1469598103934665603ull;
  void add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  }
  void add_int(int64_t v) { add(&v, sizeof v); }
};

// The rows of every output component of `ms`, in turn, into `d`.
inline void digest_synthesis(rvu_core::rvu_multi_synthesis& ms, rvu_core::rvu_thread_env* env,
                             line_digest& d) {
  using namespace rvu_core;
  const int nc = ms.get_num_components();
  d.add_int(nc);
  std::vector<int> rows(size_t(nc > 0 ? nc : 0), 0);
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
}

// The digest of every tile of the code-stream `src` gives decoded with
// synthesis `flags` and `stripe_height`, with `env` (none when null) after
// `restrict` has set the code-stream's input restrictions; a failure that
// ends the decode is part of the digest.
template <typename Restrict>
uint64_t tile_lines_digest(rvu_core::rvu_compressed_source* src, rvu_core::rvu_thread_env* env,
                           int flags, int stripe_height, Restrict restrict) {
  using namespace rvu_core;
  line_digest d;
  rvu_codestream cs;
  try {
    cs.create(src, env);
    restrict(cs);
    rvu_dims tiles;
    cs.get_tile_range(tiles);
    for (int ty = 0; ty < tiles.size.y; ty++)
      for (int tx = 0; tx < tiles.size.x; tx++) {
        rvu_tile tile = cs.open_tile(rvu_coords(tiles.pos.y + ty, tiles.pos.x + tx), env);
        rvu_multi_synthesis ms;
        ms.create(cs, tile, env, nullptr, flags, stripe_height);
        digest_synthesis(ms, env, d);
        ms.destroy();
        tile.close();
      }
  } catch (int code) {
    d.add_int(-1000 - code);
  } catch (const std::bad_alloc&) {
    d.add_int(-1);
  }
  if (env != nullptr) env->cs_terminate(cs);
  cs.destroy();
  return d.h;
}

// The same for a raw code-stream in memory, without restrictions.
inline uint64_t tile_lines_digest(const std::vector<uint8_t>& data, rvu_core::rvu_thread_env* env,
                                  int flags, int stripe_height) {
  rvu_simple_mem_source src(data.data(), int(data.size()));
  return tile_lines_digest(&src, env, flags, stripe_height, [](rvu_core::rvu_codestream&) {});
}

// Thread counts of the environments the threaded decodes run with.
inline constexpr int kThreadCounts[] = {1, 2, 3, 8};
// More threads than 8: the subband decoder's top level then fills a ring of
// 3 stripes, and its lower levels rings of 4 when a stripe has few jobs.
inline constexpr int kWideThreadCounts[] = {12, 20};
inline constexpr int kAllThreadCounts[] = {1, 2, 3, 8, 12, 20};

// With environments of 1, 2, 3 and 8 threads, with and without
// double-buffered stripes (flag bit 8, with stripes of 1 row and of the
// automatic height), the stream's lines are those decoded without an
// environment (with `flags` in every case).
inline void expect_threaded_lines_equal(const std::vector<uint8_t>& data, int flags) {
  const uint64_t plain = tile_lines_digest(data, nullptr, flags, 1);
  for (int threads : kThreadCounts) {
    thread_group group(threads);
    for (int mode : {0, 0x100})
      for (int height : {1, -1}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, flags 0x" << std::hex
                                        << (flags | mode) << std::dec << ", stripe height "
                                        << height);
        EXPECT_EQ(tile_lines_digest(data, group.env(0), flags | mode, height), plain);
      }
  }
}

}  // namespace rv_test
