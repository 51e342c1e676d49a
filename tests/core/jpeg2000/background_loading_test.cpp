// Threaded decoding with the precincts loaded in the background: each
// resolution loads its precinct rows as its subband decoders announce
// demand, and a decoder's jobs decode a block row only once it is loaded.
// Streams with precincts made by opj_compress from a photograph.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/jpeg2000/codestream/rv_background_loading.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/core/jpeg2000/threaded_lines.h"
#include "tests/threads/zr_test_threads.h"
#include "zr_test_data.h"

using namespace rvu_core;
using namespace rv_core_local;

namespace {

constexpr char kGeometry[] = "320x240!";
class BackgroundLoading : public rv_test::OpjPhotoStreamsOf<kGeometry> {};

// Streams with precincts of several shapes and progressions, tiled and
// not, lossless and lossy, with tile-parts found through TLM segments and
// packets stepped over by their PLT lengths; the last has no precinct
// partition (one precinct row per resolution).
const char* const kStreams[] = {
    "-c [64,64] -b 32,32 -p RPCL",
    "-c [64,64],[32,32] -b 16,16 -p LRCP -r 20",
    "-c [128,128] -b 32,32 -p PCRL -t 160,128 -I",
    "-c [32,32] -b 64,64 -p CPRL -SOP -EPH",
    "-c [64,64] -b 32,32 -p RPCL -t 128,96 -TLM -PLT",
    "-b 32,32 -p RLCP",
};

// Views: transposed, flipped, both.
struct view {
  bool t, v, h;
};
const view kViews[] = {{false, false, false}, {true, false, false}, {false, true, false},
                       {false, false, true},  {true, true, true}};

// The line digest of a whole decode in a view, at a resolution reduction
// and optionally for a region in the middle.
uint64_t view_digest(const std::vector<uint8_t>& data, rvu_thread_env* env, const view& w,
                     int discard, bool region, int flags) {
  rvu_simple_mem_source src(data.data(), int(data.size()));
  return rv_test::tile_lines_digest(&src, env, flags, -1, [&](rvu_codestream& cs) {
    rv_stream_state* st = cs.get_state();
    st->transpose = w.t;
    st->vflip = w.v;
    st->hflip = w.h;
    rvu_dims r;
    const rvu_dims* roi = nullptr;
    if (region) {
      cs.apply_input_restrictions(0, 0, discard, 0, nullptr);
      rvu_dims full;
      cs.get_dims(-1, full);
      r.pos = rvu_coords(full.pos.y + full.size.y / 3, full.pos.x + full.size.x / 4);
      r.size = rvu_coords(full.size.y / 3 + 1, full.size.x / 2 + 1);
      roi = &r;
    }
    cs.apply_input_restrictions(0, 0, discard, 0, roi);
  });
}

// Where precinct (row, col) of a resolution stands in its loader's order
// of precinct rows.
int line_position(const rv_resolution_loader& l, int row, int col) {
  const int line = l.across_columns ? col : row;
  return l.descending ? l.first_line + l.total_lines - 1 - line : line - l.first_line;
}

// Under lock 0 of the code-stream: what the background loading has done
// agrees with what it published and with what was asked of it, and no
// precinct was loaded outside the precinct rows it loaded (the decoders'
// jobs read no packets).  Returns the resolutions with a loader.
int check_loading(rvu_codestream& cs, rv_tile* t, rvu_thread_env* env) {
  rv_stream_state* st = cs.get_state();
  rv_take_cs_lock(st, 0, env);
  int loaders = 0;
  for (rv_tile_component& tc : t->comps)
    for (rv_resolution& res : tc.res) {
      const rv_resolution_loader* l = res.loader;
      if (l == nullptr) continue;
      loaders++;
      SCOPED_TRACE("component " + std::to_string(tc.c) + " resolution " + std::to_string(res.r));
      const int loaded = l->lines_loaded.load();
      EXPECT_LE(loaded, l->total_lines);
      EXPECT_LE(loaded, l->lines_wanted());
      for (int b = 0; b < l->num_bands; b++) {
        const rv_band_loading& bl = l->bands[b];
        if (!bl.attached) continue;
        EXPECT_EQ(bl.ready.load(), l->rows_ready(bl, loaded)) << "band " << b;
        EXPECT_LE(bl.told.load(), bl.ready.load()) << "band " << b;
        // More than announced only once every row is ready (no limit).
        if (bl.ready.load() < bl.rows) {
          EXPECT_LE(bl.told.load(), bl.announced.load()) << "band " << b;
        }
      }
      for (int row = 0; row < res.prec_range.size.y; row++)
        for (int col = 0; col < res.prec_range.size.x; col++) {
          const rv_precinct* p = res.slots[size_t(row) * size_t(res.prec_range.size.x) + size_t(col)];
          if (p != nullptr && (p->flags & rv_precinct::LOADED)) {
            EXPECT_LT(line_position(*l, row, col), loaded) << "precinct " << row << "," << col;
          }
        }
    }
  rv_release_cs_lock(st, 0);
  return loaders;
}

// Pulls a row of every component in turn until each has given `limit` rows
// (all of them when it has fewer); after every round, `round(r, more)` with
// the round's number and whether rows remain.
template <typename Round>
void pull_rows(rvu_multi_synthesis& ms, rvu_thread_env* env, int limit, Round round) {
  const int nc = ms.get_num_components();
  std::vector<int> done(size_t(nc), 0);
  for (int r = 0;; r++) {
    bool more = false;
    for (int c = 0; c < nc; c++) {
      if (done[size_t(c)] >= std::min(limit, ms.line_size(c).y)) continue;
      more = true;
      if (ms.get_line(c, env) != nullptr) done[size_t(c)]++;
    }
    round(r, more);
    if (!more) return;
  }
}
void pull_rows(rvu_multi_synthesis& ms, rvu_thread_env* env, int limit = INT_MAX) {
  pull_rows(ms, env, limit, [](int, bool) {});
}

// Reads the rows of every component in turn; after every `every` rounds
// (and at the end) checks the loading.
void read_checking(rvu_codestream& cs, rv_tile* t, rvu_multi_synthesis& ms, rvu_thread_env* env,
                   int every, int& loaders) {
  pull_rows(ms, env, INT_MAX, [&](int round, bool more) {
    if (round % every == 0 || !more) loaders = std::max(loaders, check_loading(cs, t, env));
  });
}

// A code-stream over `src` for threaded decoding in view `w`, with the
// whole image wanted.
void open_in_view(rvu_codestream& cs, rvu_compressed_source* src, rvu_thread_env* env,
                  const view& w = kViews[0]) {
  cs.create(src, env);
  rv_stream_state* st = cs.get_state();
  st->transpose = w.t;
  st->vflip = w.v;
  st->hflip = w.h;
  cs.apply_input_restrictions(0, 0, 0, 0, nullptr);
}

// Ends the code-stream's threaded work, the code-stream and the group, all
// without error.
void end_cleanly(rvu_codestream& cs, rv_test::thread_group& group) {
  EXPECT_TRUE(group.env(0)->cs_terminate(cs));
  cs.destroy();
  int code = 0;
  EXPECT_TRUE(group.main.destroy(&code)) << code;
}

// A code-stream source that reads sequentially and runs out of memory once
// the decoding reads past a given offset.
class failing_source : public rvu_compressed_source {
 public:
  failing_source(const std::vector<uint8_t>& d, size_t fail_at) : data(d), fail_at(fail_at) {}
  int read(rvu_byte* buf, int n) override {
    if (pos >= fail_at) throw std::bad_alloc();
    const size_t k = std::min(size_t(n), data.size() - pos);
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return int(k);
  }

 private:
  const std::vector<uint8_t>& data;
  size_t fail_at;
  size_t pos = 0;
};

}  // namespace

// Whatever the view, reduction or region, decoding with the precincts loaded
// in the background gives the lines of decoding without threads.
TEST_F(BackgroundLoading, ThreadedViewsGiveThePlainLines) {
  rv_test::scoped_collectors quiet;
  for (const char* args : kStreams) {
    const std::vector<uint8_t> data = make(args);
    ASSERT_FALSE(data.empty()) << args;
    for (const view& w : kViews)
      for (int discard : {0, 1})
        for (bool region : {false, true}) {
          const uint64_t plain = view_digest(data, nullptr, w, discard, region, 0);
          for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << args << " view " << w.t << w.v << w.h << " discard "
                                            << discard << " region " << region << " threads "
                                            << threads);
            rv_test::thread_group group(threads);
            for (int flags : {0, 0x100})
              EXPECT_EQ(view_digest(data, group.env(0), w, discard, region, flags), plain);
            int code = 0;
            EXPECT_TRUE(group.main.destroy(&code)) << code;
          }
        }
  }
}

// While the rows are read (a row of each component in turn, with a
// decoder's stripes filled ahead on the group's threads), every precinct
// loaded lies in a precinct row the background loading loaded, the loading
// is never ahead of the demand announced, and each decoder has been told
// no more block rows than were ready.  At the end every row was loaded.
TEST_F(BackgroundLoading, DecodersOnlyGetLoadedRows) {
  rv_test::scoped_collectors quiet;
  for (const char* args : kStreams) {
    const std::vector<uint8_t> data = make(args);
    ASSERT_FALSE(data.empty()) << args;
    for (const view& w : {kViews[0], kViews[4]})
      for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(testing::Message() << args << " view " << w.t << w.v << w.h << " threads "
                                        << threads);
        rv_test::thread_group group(threads);
        rvu_thread_env* env = group.env(0);
        rvu_simple_mem_source src(data.data(), int(data.size()));
        rvu_codestream cs;
        open_in_view(cs, &src, env, w);
        rvu_dims tiles;
        cs.get_tile_range(tiles);
        for (int ty = 0; ty < tiles.size.y; ty++)
          for (int tx = 0; tx < tiles.size.x; tx++) {
            rvu_tile tile = cs.open_tile(rvu_coords(tiles.pos.y + ty, tiles.pos.x + tx), env);
            rv_tile* t = tile.get_state();
            rvu_multi_synthesis ms;
            ms.create(cs, tile, env, nullptr, 0, 1);
            int loaders = 0;
            read_checking(cs, t, ms, env, 3, loaders);
            EXPECT_GT(loaders, 0);
            for (rv_tile_component& tc : t->comps)
              for (rv_resolution& res : tc.res) {
                const rv_resolution_loader* l = res.loader;
                if (l == nullptr) continue;
                EXPECT_EQ(l->lines_loaded.load(), l->total_lines) << "resolution " << res.r;
                for (int b = 0; b < l->num_bands; b++)
                  if (l->bands[b].attached) {
                    EXPECT_EQ(l->bands[b].ready.load(), l->bands[b].rows);
                    EXPECT_EQ(l->bands[b].told.load(), l->bands[b].rows);
                  }
              }
            ms.destroy();
            tile.close();
          }
        end_cleanly(cs, group);
      }
  }
}

// The block rows each subband of the top resolution has ready after each
// precinct row loaded (a row of 32 x 32 blocks, or of the 16 x 16 or 32 x 32
// blocks a precinct allows, in 120-row subbands): precinct rows of 64 hold
// one block row of each subband, of 128 two; a flipped view counts them from
// the bottom, where the last block row is the short one, and a transposed
// view counts columns (160 per subband: 5 block columns of 32, in 3
// precinct columns, counted from the right when the view is flipped
// vertically).
TEST_F(BackgroundLoading, PublishedRowsPerSubband) {
  rv_test::scoped_collectors quiet;
  const struct {
    const char* args;
    view w;
    std::vector<int> ready;  // after 0, 1, 2 ... precinct rows
  } kCases[] = {
      {"-c [64,64] -b 32,32", {false, false, false}, {0, 1, 2, 3, 4}},
      {"-c [64,64] -b 64,64", {false, false, false}, {0, 1, 2, 3, 4}},
      {"-c [128,128] -b 32,32", {false, false, false}, {0, 2, 4}},
      {"-c [128,128] -b 32,32", {false, true, false}, {0, 2, 4}},
      {"-c [128,128] -b 16,16", {false, true, false}, {0, 4, 8}},
      {"-c [128,128] -b 32,32", {true, false, false}, {0, 2, 4, 5}},
      {"-c [128,128] -b 32,32", {true, false, true}, {0, 2, 4, 5}},
      {"-c [128,128] -b 32,32", {true, true, false}, {0, 1, 3, 5}},
      {"-b 32,32", {false, false, false}, {0, 4}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(testing::Message() << k.args << " view " << k.w.t << k.w.v << k.w.h);
    const std::vector<uint8_t> data = make(k.args);
    ASSERT_FALSE(data.empty());
    rv_test::thread_group group(2);
    rvu_thread_env* env = group.env(0);
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    open_in_view(cs, &src, env, k.w);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0), env);
    rvu_multi_synthesis ms;
    ms.create(cs, tile, env, nullptr, 0, 1);
    rv_tile* t = tile.get_state();
    for (rv_tile_component& tc : t->comps) {
      rv_resolution& top = tc.res.back();
      ASSERT_NE(top.loader, nullptr);
      const rv_resolution_loader& l = *top.loader;
      rv_take_cs_lock(cs.get_state(), 0, env);
      EXPECT_EQ(l.total_lines, int(k.ready.size()) - 1);
      for (int b = 0; b < l.num_bands; b++) {
        ASSERT_TRUE(l.bands[b].attached);
        std::vector<int> got;
        for (int lines = 0; lines <= l.total_lines; lines++)
          got.push_back(l.rows_ready(l.bands[b], lines));
        EXPECT_EQ(got, k.ready) << "component " << tc.c << " band " << b;
      }
      rv_release_cs_lock(cs.get_state(), 0);
    }
    ms.destroy();
    tile.close();
    EXPECT_TRUE(env->cs_terminate(cs));
    cs.destroy();
  }
}

// Before any row is read the loading goes only as far as the decoders'
// first announcements ask (the rows their stripes take at once), which in
// the top resolution is less than all of it.
TEST_F(BackgroundLoading, LoadsOnlyWhatIsAnnounced) {
  rv_test::scoped_collectors quiet;
  const std::vector<uint8_t> data = make("-c [32,32] -b 32,32 -p RPCL");
  ASSERT_FALSE(data.empty());
  for (int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    rv_test::thread_group group(threads);
    rvu_thread_env* env = group.env(0);
    rvu_simple_mem_source src(data.data(), int(data.size()));
    rvu_codestream cs;
    open_in_view(cs, &src, env);
    rvu_tile tile = cs.open_tile(rvu_coords(0, 0), env);
    rvu_multi_synthesis ms;
    ms.create(cs, tile, env, nullptr, 0, 1);
    rv_tile* t = tile.get_state();
    rv_cs_thread_context* ctx = cs.get_state()->thread_context;
    // The workers finish the background work asked for so far.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto busy = [&] {
      if (ctx->get_status() & (RV_JOB_B | RV_B_IN_PROGRESS)) return true;
      for (rv_tile_component& tc : t->comps)
        for (rv_resolution& res : tc.res)
          if (res.loader != nullptr && res.loader->counter.load() != 0) return true;
      return false;
    };
    while (busy() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_FALSE(busy());
    rv_take_cs_lock(cs.get_state(), 0, env);
    for (rv_tile_component& tc : t->comps) {
      rv_resolution& top = tc.res.back();
      ASSERT_NE(top.loader, nullptr);
      // Two stripes of 32 rows: two precinct rows of the 240 / 32.
      EXPECT_EQ(top.loader->lines_loaded.load(), 2);
      EXPECT_EQ(top.loader->total_lines, 8);
      for (rv_resolution& res : tc.res)
        if (res.loader != nullptr) {
          EXPECT_EQ(res.loader->lines_loaded.load(), res.loader->lines_wanted());
        }
    }
    rv_release_cs_lock(cs.get_state(), 0);
    int loaders = 0;
    read_checking(cs, t, ms, env, 1, loaders);
    ms.destroy();
    tile.close();
    end_cleanly(cs, group);
  }
}

// A decode given up with rows still announced and loading under way (at
// once, after a few rows, half way), its synthesis destroyed with or
// without the environment: nothing waits, the other tiles decode, and the
// group ends without error.
TEST_F(BackgroundLoading, GivingUpWithDemandPendingEndsCleanly) {
  rv_test::scoped_collectors quiet;
  const std::vector<uint8_t> data = make("-c [32,32] -b 16,16 -p LRCP -t 160,128");
  ASSERT_FALSE(data.empty());
  for (int threads : {1, 3, 8})
    for (int rows : {0, 5, 60})
      for (bool with_env : {false, true}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << rows << " rows, "
                                        << (with_env ? "released with" : "destroyed without")
                                        << " the environment");
        rv_test::thread_group group(threads);
        rvu_thread_env* env = group.env(0);
        rvu_simple_mem_source src(data.data(), int(data.size()));
        rvu_codestream cs;
        open_in_view(cs, &src, env);
        rvu_dims tiles;
        cs.get_tile_range(tiles);
        for (int ty = 0; ty < tiles.size.y; ty++)
          for (int tx = 0; tx < tiles.size.x; tx++) {
            rvu_tile tile = cs.open_tile(rvu_coords(tiles.pos.y + ty, tiles.pos.x + tx), env);
            rvu_multi_synthesis* ms = new rvu_multi_synthesis;
            ms->create(cs, tile, env, nullptr, (tx + ty) & 1 ? 0x100 : 0, -1);
            const bool given_up = ((tx + ty) & 1) == 0;
            pull_rows(*ms, env, given_up ? rows : INT_MAX);
            if (with_env) {
              rv_release_synthesis(ms, env);
              EXPECT_EQ(ms, nullptr);
            } else {
              delete ms;
            }
            tile.close();
          }
        end_cleanly(cs, group);
      }
}

// An error raised while the background loading reads packets (the source
// fails, part of the way in, to allocate) reaches the thread pulling the
// lines; the
// synthesis, tile and code-stream then go as usual and the group ends
// reporting the error, with no thread left waiting.
TEST_F(BackgroundLoading, AnErrorInTheLoadingReachesThePuller) {
  rv_test::scoped_collectors quiet;
  const std::vector<uint8_t> data = make("-c [32,32] -b 32,32 -p RPCL");
  ASSERT_GT(data.size(), 20000u);
  for (int threads : {8, 2, 1})
    for (size_t fail_at : {data.size() / 3, data.size() * 3 / 4}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, failing at " << fail_at);
      rv_test::thread_group group(threads);
      rvu_thread_env* env = group.env(0);
      failing_source src(data, fail_at);
      rvu_codestream cs;
      int thrown = 0;
      rvu_multi_synthesis ms;
      rvu_tile tile;
      try {
        cs.create(&src, env);
        cs.apply_input_restrictions(0, 0, 0, 0, nullptr);
        tile = cs.open_tile(rvu_coords(0, 0), env);
        ms.create(cs, tile, env, nullptr, 0x100, -1);
        pull_rows(ms, env);
      } catch (const std::bad_alloc&) {
        thrown = -1;
      }
      EXPECT_EQ(thrown, -1);
      ms.destroy();
      if (tile.exists()) tile.close();
      cs.destroy();
      int code = 0;
      EXPECT_FALSE(group.main.destroy(&code));
      EXPECT_EQ(code, RVU_MEMORY_EXCEPTION);
    }
}
