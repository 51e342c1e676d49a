// A code-stream bound to a thread environment: its context, locks,
// background jobs, deferred precinct releases and the end of the binding.
// The environment is the tests' thread group: real worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/jpeg2000/codestream/rv_cs_thread_context.h"
#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/codestream/rvu_codestream.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/core/jpeg2000/opj_photo_streams.h"
#include "tests/threads/zr_test_threads.h"
#include "tests/core/jpeg2000/tile_reading.h"

using namespace rvu_core;
using namespace rv_core_local;
using test_group = rv_test::thread_group;
using test_env = rvu_core::rvu_thread_env;

namespace {

class CsThreadContextTest : public rv_test::OpjPhotoStreams {
 protected:
  static void SetUpTestSuite() {
    rv_test::OpjPhotoStreams::SetUpTestSuite();
    stream = new std::vector<uint8_t>(make("-t 64,64 -r 10,2 -n 3"));
  }
  static void TearDownTestSuite() {
    delete stream;
    stream = nullptr;
    rv_test::OpjPhotoStreams::TearDownTestSuite();
  }
  static inline std::vector<uint8_t>* stream = nullptr;
};

// The engine error an operation ends with, or "" when it ends normally.
template <typename F>
std::string error_of(F&& f) {
  rv_test::scoped_collectors quiet;
  try {
    f();
  } catch (int) {
    return rv_test::scoped_collectors::errors().text;
  }
  return "";
}

TEST_F(CsThreadContextTest, BindingSetsUpTheContextAndTerminatingEndsIt) {
  test_group group(4);
  test_env* env = group.env(0);
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  cs.create(&src, env);
  rv_stream_state& st = *cs.get_state();
  rv_cs_thread_context* ctx = st.thread_context;
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->get_num_locks(), 3);
  EXPECT_EQ(ctx->get_thread_count(), 4);
  EXPECT_TRUE(st.pool->is_shared());
  for (int i = 0; i <= 4; i++) EXPECT_EQ(st.users[i].get_pool(), st.pool) << i;
  EXPECT_EQ(st.users[5].get_pool(), nullptr);
  EXPECT_EQ(st.pool->get_users(), 5);
  EXPECT_EQ(rv_user_for(&st, group.env(2)), st.users + 3);
  EXPECT_EQ(rv_user_for(&st, nullptr), st.users);
  // The queue part joined the group's background domain.
  EXPECT_TRUE(ctx->is_attached());
  EXPECT_EQ(ctx->get_max_jobs(), 2);
  // Entering again with the same group keeps the context; a larger group
  // widens it.
  cs.apply_input_restrictions(0, 0, 0, 0, nullptr, 1, group.env(1));
  EXPECT_EQ(st.thread_context, ctx);
  ctx->widen(40);
  EXPECT_EQ(ctx->get_thread_count(), 32);
  EXPECT_EQ(st.pool->get_users(), 33);

  // Tiles open and close under lock 0 and read the same as without.
  rvu_tile t = cs.open_tile(rvu_coords(0, 0), env);
  EXPECT_EQ(ctx->lock_holder(0), nullptr);  // released on the way out
  ASSERT_NE(t.get_state(), nullptr);
  rv_test::read_whole_tile(t.get_state());
  EXPECT_EQ(t.get_state()->packets_read, t.get_state()->total_packets());
  t.close();

  // Another thread group is refused.
  test_group other(2);
  EXPECT_NE(error_of([&] { cs.open_tile(rvu_coords(0, 1), other.env(0)); })
                .find("must all belong to a single thread group."),
            std::string::npos);

  int code = -1;
  EXPECT_TRUE(env->cs_terminate(cs, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(st.thread_context, nullptr);
  EXPECT_EQ(st.users[1].get_pool(), nullptr);
  EXPECT_EQ(st.users[0].get_pool(), st.pool);
  EXPECT_EQ(st.pool->get_users(), 1);
  // Nothing bound any more: true at once.
  EXPECT_TRUE(env->cs_terminate(cs, &code));
  // The code-stream goes on single-threaded.
  t = cs.open_tile(rvu_coords(0, 1));
  t.close();
  cs.destroy();
}

TEST_F(CsThreadContextTest, LockWithoutBindingIsTheCallersError) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  cs.create(&src);
  test_group group(2);
  const std::string err =
      error_of([&] { rv_take_cs_lock(cs.get_state(), 0, group.env(0)); });
  EXPECT_EQ(err,
            "Ruvello Core Error:\nMulti-threaded implementation error detected.  Before "
            "passing a `rvu_thread_env' reference into any of the `rvu_codestream' "
            "machinery's interface functions you need to pass a `rvu_thread_env' reference "
            "into one of the top-level interface functions that configures the codestream "
            "for multi-threaded processing.  The main functions of this form are "
            "`rvu_codestream::create' and `rvu_codestream::open_tile', although there are "
            "others which can see a `rvu_thread_env' environment for the first time.");
  // A code-stream first bound by open_tile.
  rvu_tile t = cs.open_tile(rvu_coords(1, 1), group.env(1));
  ASSERT_NE(cs.get_state()->thread_context, nullptr);
  EXPECT_EQ(cs.get_state()->thread_context->get_thread_count(), 2);
  t.close();
  // Destroying a bound code-stream ends the binding too.
  cs.destroy();
}

TEST_F(CsThreadContextTest, LocksKeepASharedCounterExactUnderContention) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(4);
  cs.create(&src, group.env(0));
  rv_stream_state* st = cs.get_state();
  for (int threads : {2, 4}) {
    SCOPED_TRACE(threads);
    long counter[3] = {0, 0, 0};
    std::atomic<int> wrong_holder{0};
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; k++)
      pool.emplace_back([&, k] {
        test_env* me = group.env(k);
        for (int i = 0; i < 6000; i++) {
          const int idx = i % 3;
          rv_take_cs_lock(st, idx, me);
          if (st->thread_context->lock_holder(idx) != me) wrong_holder++;
          const long v = counter[idx];
          std::this_thread::yield();
          counter[idx] = v + 1;
          rv_release_cs_lock(st, idx);
        }
      });
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(counter[0] + counter[1] + counter[2], 6000L * threads);
    EXPECT_EQ(counter[0], 2000L * threads);
    EXPECT_EQ(wrong_holder.load(), 0);
  }
  EXPECT_TRUE(group.env(0)->cs_terminate(cs));
  cs.destroy();
}

TEST_F(CsThreadContextTest, AGroupFailureIsRethrownToLockTakersAndSchedulers) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(2);
  cs.create(&src, group.env(0));
  rv_stream_state* st = cs.get_state();
  rv_cs_thread_context* ctx = st->thread_context;
  rvu_thread_failure& failure = *group.env(0)->get_failure();
  failure.code = RVU_MEMORY_EXCEPTION;
  failure.failed = true;
  EXPECT_THROW(rv_take_cs_lock(st, 1, group.env(1)), std::bad_alloc);
  EXPECT_THROW(ctx->schedule_work(RV_WORK_PACKETS, group.env(0)), std::bad_alloc);
  failure.code = 21;
  try {
    rv_take_cs_lock(st, 2, group.env(1));
    ADD_FAILURE() << "no failure rethrown";
  } catch (int code) {
    EXPECT_EQ(code, 21);
  }
  // Without the check the lock is taken.
  ctx->acquire_lock(2, group.env(1), false);
  EXPECT_EQ(ctx->lock_holder(2), group.env(1));
  ctx->release_lock(2);
  // Terminating reports the failure and keeps the binding.
  int code = 0;
  EXPECT_FALSE(group.env(0)->cs_terminate(cs, &code));
  EXPECT_EQ(code, 21);
  EXPECT_NE(st->thread_context, nullptr);
  failure.failed = false;
  cs.destroy();
}

// A request whose job cannot be scheduled (here the scheduling finds a
// failure the group recorded, which it rethrows) is taken back: the work
// stays asked for, for the next request to schedule, and a termination
// once the failure is gone waits for no job that never runs.
TEST_F(CsThreadContextTest, ARequestWhoseJobCannotBeScheduledIsTakenBack) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(2);
  cs.create(&src, group.env(0));
  rv_cs_thread_context* ctx = cs.get_state()->thread_context;
  rvu_thread_failure& failure = *group.env(0)->get_failure();
  failure.code = RVU_MEMORY_EXCEPTION;
  failure.failed = true;
  EXPECT_THROW(ctx->schedule_work(RV_WORK_PACKETS, group.env(0)), std::bad_alloc);
  EXPECT_THROW(ctx->schedule_work(RV_WORK_RESOLUTIONS, group.env(0)), std::bad_alloc);
  EXPECT_EQ(ctx->get_status(), uint32_t(RV_WORK_PACKETS | RV_WORK_RESOLUTIONS));
  failure.failed = false;
  EXPECT_TRUE(group.env(0)->cs_terminate(cs));
  EXPECT_EQ(cs.get_state()->thread_context, nullptr);
  cs.destroy();
}

// Runs the jobs handed to a group without workers on its own thread.
void run_pending(test_env* env) {
  env->wake_group();
  env->wait_for_group();
}

// Waits until no background job is requested or running.
void wait_idle(rv_cs_thread_context* ctx) {
  while (ctx->get_status() & (RV_JOB_A | RV_JOB_B | RV_A_IN_PROGRESS | RV_B_IN_PROGRESS))
    std::this_thread::yield();
}

// A resolution's background work: counts its runs.
struct counting_work : rv_resolution_work {
  std::atomic<int> runs{0};
  std::atomic<bool>* gate = nullptr;  // run waits while it is closed
  std::atomic<int>* started = nullptr;
  void run(rvu_thread_env*) override {
    if (started != nullptr) (*started)++;
    while (gate != nullptr && !gate->load()) std::this_thread::yield();
    runs++;
  }
};

TEST_F(CsThreadContextTest, RequestBitsAndJobsFollowTheStatusWord) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(1);  // no workers: the test's thread runs the jobs
  test_env* env = group.env(0);
  cs.create(&src, env);
  rv_cs_thread_context* ctx = cs.get_state()->thread_context;
  counting_work w[3];
  for (counting_work& x : w) ctx->queue_resolution(&x);

  ctx->schedule_work(RV_WORK_RESOLUTIONS, env);
  EXPECT_EQ(ctx->get_status(), 0x41u);
  ctx->schedule_work(RV_WORK_PACKETS, env);
  EXPECT_EQ(ctx->get_status(), 0xC3u);
  ctx->schedule_work(RV_WORK_RESOLUTIONS | RV_WORK_PACKETS, env);  // both requested already
  // Job A (first handed over) takes its work and drains the list; job B
  // finds it empty.
  run_pending(env);
  EXPECT_EQ(ctx->get_status(), 0u);
  for (counting_work& x : w) EXPECT_EQ(x.runs.load(), 1);

  // Terminating while job A is requested: all done only when it runs.
  ctx->schedule_work(RV_WORK_TILES, env);
  ctx->on_terminate(env);
  EXPECT_EQ(ctx->get_status(), 0x1101u);
  EXPECT_NE(ctx->get_queue_status() & rvu_thread_queue::RVU_QUEUE_OPEN, 0);
  ctx->schedule_work(RV_WORK_PACKETS, env);  // terminating: nothing added
  EXPECT_EQ(ctx->get_status(), 0x1101u);
  run_pending(env);
  EXPECT_EQ(ctx->get_status(), 0x3000u);
  // All done: scheduling closed and the queue finished.
  EXPECT_EQ(ctx->get_queue_status() & rvu_thread_queue::RVU_QUEUE_OPEN, 0);
  EXPECT_LT(ctx->get_queue_status(), int(rvu_thread_queue::RVU_QUEUE_UNIT));
  EXPECT_NE(error_of([&] { ctx->schedule_work(RV_WORK_RESOLUTIONS, env); })
                .find("already identifies itself as `all_done'.  It looks like"),
            std::string::npos);
  EXPECT_TRUE(env->cs_terminate(cs));
  cs.destroy();
}

TEST_F(CsThreadContextTest, ConcurrentSchedulersHandOverEachJobOnce) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(4);  // three worker threads run the jobs
  cs.create(&src, group.env(0));
  rv_cs_thread_context* ctx = cs.get_state()->thread_context;
  constexpr int PER_THREAD = 300;
  std::vector<counting_work> work(3 * PER_THREAD);
  std::vector<std::thread> producers;
  for (int k = 0; k < 3; k++)
    producers.emplace_back([&, k] {
      for (int i = 0; i < PER_THREAD; i++) {
        ctx->queue_resolution(&work[size_t(k * PER_THREAD + i)]);
        ctx->schedule_work(i % 2 ? RV_WORK_PACKETS : RV_WORK_RESOLUTIONS, group.env(k));
      }
    });
  for (std::thread& t : producers) t.join();
  wait_idle(ctx);
  for (counting_work& w : work) EXPECT_EQ(w.runs.load(), 1);
  EXPECT_TRUE(group.env(0)->cs_terminate(cs));
  cs.destroy();
}

TEST_F(CsThreadContextTest, ResetWaitsForRunningJobsAndEmptiesTheLists) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(2);
  test_env* env = group.env(0);
  cs.create(&src, env);
  rv_cs_thread_context* ctx = cs.get_state()->thread_context;
  std::atomic<bool> gate{false};
  std::atomic<int> started{0};
  counting_work first, queued;
  first.gate = &gate;
  first.started = &started;
  queued.counter = 5;
  ctx->queue_resolution(&first);
  ctx->queue_resolution(&queued);
  ctx->schedule_work(RV_WORK_PACKETS, env);
  while (started.load() == 0) std::this_thread::yield();
  // Job B is inside `first`: reset must wait for it.
  std::atomic<bool> reset_done{false};
  std::thread resetter([&] {
    ctx->reset(env);
    reset_done = true;
  });
  while (!(ctx->get_status() & RV_WAITING)) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(reset_done.load());
  gate = true;
  resetter.join();
  EXPECT_EQ(first.runs.load(), 1);
  // The job stopped at the waiting request; the record still queued was
  // dropped with its work counter reset.
  EXPECT_EQ(queued.runs.load(), 0);
  EXPECT_EQ(queued.counter.load(), 0);
  EXPECT_EQ(ctx->get_status() & (RV_WAITING | RV_JOB_B | RV_B_IN_PROGRESS), 0u);
  // Work can be scheduled again after a reset.
  ctx->queue_resolution(&queued);
  ctx->schedule_work(RV_WORK_PACKETS, env);
  wait_idle(ctx);
  EXPECT_EQ(queued.runs.load(), 1);
  EXPECT_TRUE(env->cs_terminate(cs));
  cs.destroy();
}

// Precincts of the tile's lowest resolutions.
std::vector<rv_precinct*> precincts_of(rv_tile* t) {
  std::vector<rv_precinct*> out;
  for (rv_tile_component& tc : t->comps)
    for (rv_resolution& res : tc.res)
      for (int py = 0; py < res.prec_range.size.y; py++)
        for (int px = 0; px < res.prec_range.size.x; px++) out.push_back(res.precinct(py, px));
  return out;
}

bool holds_data(rv_precinct* p) {
  for (rv_precinct_band& b : p->bands)
    for (int i = 0; i < b.blocks.y * b.blocks.x; i++)
      if (b.nodes[size_t(i)].first != nullptr) return true;
  return false;
}

TEST_F(CsThreadContextTest, DeferredPrecinctReleasesFromSeveralThreadsAreReleasedOnce) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(4);
  cs.create(&src, group.env(0));
  rv_stream_state* st = cs.get_state();
  st->keep_tiles = true;
  rvu_tile t0 = cs.open_tile(rvu_coords(0, 0), group.env(0));
  rv_test::read_whole_tile(t0.get_state());
  std::vector<rv_precinct*> ps = precincts_of(t0.get_state());
  ASSERT_GT(ps.size(), 8u);
  int with_data = 0;
  for (rv_precinct* p : ps) {
    ASSERT_TRUE(p->flags & rv_precinct::COMPLETE);
    p->flags |= rv_precinct::LOADED;
    with_data += holds_data(p) ? 1 : 0;
  }
  ASSERT_GT(with_data, 0);
  std::vector<std::thread> pool;
  for (int k = 0; k < 4; k++)
    pool.emplace_back([&, k] {
      for (size_t i = size_t(k); i < ps.size(); i += 4) rv_defer_precinct_release(st, ps[i]);
    });
  for (std::thread& t : pool) t.join();
  // The next tile opened with an environment releases them all.
  rvu_tile t1 = cs.open_tile(rvu_coords(0, 1), group.env(2));
  for (rv_precinct* p : ps) {
    EXPECT_EQ(p->flags & (rv_precinct::LOADED | RV_PRECINCT_RELEASED), RV_PRECINCT_RELEASED);
    EXPECT_FALSE(holds_data(p));
  }
  EXPECT_EQ(rv_process_deferred_releases(st, group.env(0)), 0);  // nothing left
  // Releases still queued when the binding ends are flushed.
  rv_test::read_whole_tile(t1.get_state());
  std::vector<rv_precinct*> ps1 = precincts_of(t1.get_state());
  for (rv_precinct* p : ps1) rv_defer_precinct_release(st, p);
  EXPECT_TRUE(group.env(0)->cs_terminate(cs));
  EXPECT_EQ(st->deferred_precincts.load(), nullptr);
  for (rv_precinct* p : ps1) EXPECT_FALSE(holds_data(p));
  t0.close();
  t1.close();
  cs.destroy();
}

TEST_F(CsThreadContextTest, UnbindingMergesTheWorkersStatistics) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  cs.create(&src);
  rv_stream_state* st = cs.get_state();
  st->slope_stats = new rv_slope_stats;
  st->slope_stats->step = 4;
  st->slope_stats->counts[100] = 7;
  st->slope_stats->min_bin = st->slope_stats->max_bin = 100;
  test_group group(3);
  rvu_tile t = cs.open_tile(rvu_coords(0, 0), group.env(0));  // binds
  rv_cs_thread_context* ctx = st->thread_context;
  ASSERT_NE(ctx, nullptr);
  for (int i = 1; i <= 3; i++) {
    rv_slope_stats* w = ctx->worker_statistics(i);
    ASSERT_NE(w, nullptr) << i;
    EXPECT_EQ(w->step, 4);
    EXPECT_EQ(w->counts[100], 0);  // a worker starts empty
    w->counts[10 * i] += i;
    w->min_bin = w->max_bin = 10 * i;
    w->bytes = 1000 * i;
  }
  ctx->widen(4);  // a new worker gets its statistics too
  ASSERT_NE(ctx->worker_statistics(4), nullptr);
  ctx->worker_statistics(4)->counts[2000] = 1;
  ctx->worker_statistics(4)->min_bin = ctx->worker_statistics(4)->max_bin = 2000;
  t.close();
  EXPECT_TRUE(group.env(0)->cs_terminate(cs));
  const rv_slope_stats& m = *st->slope_stats;
  EXPECT_EQ(m.counts[10], 1);
  EXPECT_EQ(m.counts[20], 2);
  EXPECT_EQ(m.counts[30], 3);
  EXPECT_EQ(m.counts[100], 7);
  EXPECT_EQ(m.counts[2000], 1);
  EXPECT_EQ(m.min_bin, 10);
  EXPECT_EQ(m.max_bin, 2000);
  EXPECT_EQ(m.bytes, 6000);
  for (int i = 1; i <= 4; i++) EXPECT_EQ(st->users[i].get_pool(), nullptr);
  cs.destroy();
}

TEST_F(CsThreadContextTest, QueuedTilesAreOpenedInTheBackground) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(2);
  test_env* env = group.env(0);
  cs.create(&src, env);
  rv_stream_state* st = cs.get_state();
  rv_cs_thread_context* ctx = st->thread_context;
  st->keep_tiles = true;
  for (int t : {5, 2}) {
    st->slots[t].status |= 0x10;
    ctx->queue_tile(t);
  }
  ctx->schedule_work(RV_WORK_TILES, env);
  wait_idle(ctx);
  for (int t : {5, 2}) {
    SCOPED_TRACE(t);
    rv_tile* tl = st->slots[t].tile;
    ASSERT_NE(tl, nullptr);
    // Its first tile-part header is in; its packets come as its blocks
    // are opened.
    EXPECT_GE(tl->tparts_read, 1);
    EXPECT_EQ(st->slots[t].status & 0x70, 0);
  }
  // Opening takes the tile read in the background.
  rv_tile* bg = st->slots[5].tile;
  rvu_tile t = cs.open_tile(rvu_coords(5 / st->tile_cols, 5 % st->tile_cols), env);
  EXPECT_EQ(t.get_state(), bg);
  t.close();
  // A queued tile still waiting when the context is reset has its queued
  // bits cleared and is not read.
  st->slots[7].status |= 0x10;
  ctx->queue_tile(7);
  ctx->reset(env);
  EXPECT_EQ(st->slots[7].status & 0x70, 0);
  EXPECT_EQ(st->slots[7].tile, nullptr);
  EXPECT_TRUE(env->cs_terminate(cs));
  cs.destroy();
}

TEST_F(CsThreadContextTest, OpeningFinishesAPendingClosure) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  cs.create(&src);
  rv_stream_state* st = cs.get_state();
  st->keep_tiles = true;
  rvu_tile t = cs.open_tile(rvu_coords(0, 2));
  rv_tile* tl = t.get_state();
  rv_test::read_whole_tile(tl);
  t.close();
  ASSERT_EQ(st->slots[2].tile, tl);  // kept, closed for good
  // The closure was left to finish: opening the slot finishes it (the
  // tile is released) before finding the tile closed for good.
  st->keep_tiles = false;
  st->slots[2].status |= RV_TILE_CLOSE_PENDING;
  EXPECT_NE(error_of([&] { cs.open_tile(rvu_coords(0, 2)); }).find("permanently closed!"),
            std::string::npos);
  EXPECT_EQ(st->slots[2].status & RV_TILE_CLOSE_PENDING, 0);
  EXPECT_NE(st->slots[2].tile, tl);
  EXPECT_EQ(st->recycled, tl);  // a typical tile waits to serve the next
  cs.destroy();
}

TEST_F(CsThreadContextTest, TilesClosedInTheBackgroundAreClosedByTheJob) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(1);  // no workers: the job runs when the test's thread waits
  test_env* env = group.env(0);
  cs.create(&src, env);
  rv_stream_state* st = cs.get_state();
  rv_cs_thread_context* ctx = st->thread_context;
  rvu_tile a = cs.open_tile(rvu_coords(0, 0), env);
  rvu_tile b = cs.open_tile(rvu_coords(0, 1), env);
  rvu_tile copy = a;
  rv_tile* ta = a.get_state();
  rv_test::read_whole_tile(ta);
  ASSERT_NE(ta, nullptr);
  a.close(env, true);
  EXPECT_FALSE(a.exists());
  // Queued: still open until the job closes it.
  EXPECT_EQ(st->slots[0].status & 0x63, 0x61);
  EXPECT_EQ(st->num_open_tiles, 2);
  EXPECT_EQ(ctx->get_status() & (RV_JOB_A | RV_WORK_TILES), RV_JOB_A | RV_WORK_TILES);
  {
    // Another handle of the tile: closing it again only warns.
    rv_test::scoped_collectors quiet;
    copy.close(env, true);
    EXPECT_NE(rv_test::scoped_collectors::warnings().text.find(
                  "has at least been scheduled for background closure"),
              std::string::npos);
    EXPECT_TRUE(rv_test::scoped_collectors::errors().text.empty());
  }
  // Closing in the foreground takes the lock and closes at once.
  b.close(env);
  EXPECT_EQ(st->slots[1].status & 0x63, 0x2);
  EXPECT_EQ(ctx->lock_holder(0), nullptr);
  run_pending(env);
  EXPECT_EQ(st->slots[0].status & 0x63, 0x2);
  EXPECT_EQ(st->num_open_tiles, 0);
  EXPECT_NE(st->slots[0].tile, ta);  // read to the end: released
  EXPECT_EQ(ctx->get_status() & (RV_JOB_A | RV_A_IN_PROGRESS | 0x1F0), 0u);
  EXPECT_TRUE(env->cs_terminate(cs));
  cs.destroy();
}

TEST_F(CsThreadContextTest, QueuedClosuresEndWithTheBindingOrWhenTheTileIsOpened) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(1);
  test_env* env = group.env(0);
  cs.create(&src, env);
  cs.get_state()->persistent = true;
  rv_stream_state* st = cs.get_state();
  rvu_tile a = cs.open_tile(rvu_coords(0, 0), env);
  rv_tile* ta = a.get_state();
  rv_test::read_whole_tile(ta);
  a.close(env, true);
  ASSERT_EQ(st->slots[0].status & 0x61, 0x61);
  // Opening it again first finishes the queued close: the persistent
  // code-stream kept it.
  a = cs.open_tile(rvu_coords(0, 0), env);
  EXPECT_EQ(a.get_state(), ta);
  EXPECT_EQ(st->slots[0].status & 0x61, 0x1);
  EXPECT_EQ(st->num_open_tiles, 1);
  // The job finds nothing left to do for it.
  run_pending(env);
  EXPECT_EQ(st->slots[0].status & 0x61, 0x1);
  EXPECT_TRUE(ta->is_open);
  // Closures still queued when the binding ends are carried out.
  a.close(env, true);
  rvu_tile b = cs.open_tile(rvu_coords(1, 1), env);
  b.close(env, true);
  EXPECT_TRUE(env->cs_terminate(cs));
  EXPECT_EQ(st->num_open_tiles, 0);
  EXPECT_EQ(st->slots[0].status & 0x61, 0);
  EXPECT_FALSE(ta->is_open);
  cs.destroy();
}

TEST_F(CsThreadContextTest, TilesQueuedForBackgroundOpeningNeedAnEnvironmentToOpen) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(1);
  test_env* env = group.env(0);
  cs.create(&src, env);
  rv_stream_state* st = cs.get_state();
  for (int bit : {0x10, 0x80}) {
    SCOPED_TRACE(bit);
    st->slots[2].status |= bit;
    EXPECT_NE(error_of([&] { cs.open_tile(rvu_coords(0, 2)); })
                  .find("scheduled for multi-threaded background opening wihtout providing a "
                        "`rvu_thread_env' reference"),
              std::string::npos);
  }
  // With one the tile is opened here and taken from the job.
  rvu_tile t = cs.open_tile(rvu_coords(0, 2), env);
  EXPECT_EQ(st->slots[2].status & 0x90, 0);
  ASSERT_NE(t.get_state(), nullptr);
  rv_test::read_whole_tile(t.get_state());
  EXPECT_EQ(t.get_state()->packets_read, t.get_state()->total_packets());
  t.close(env);
  EXPECT_TRUE(env->cs_terminate(cs));
  cs.destroy();
}

// A resolution's background work that fails.
struct failing_work : rv_resolution_work {
  void run(rvu_thread_env*) override { throw 77; }
};

TEST_F(CsThreadContextTest, AFailureInABackgroundJobReachesTheCaller) {
  rvu_simple_mem_source src(stream->data(), int(stream->size()));
  rvu_codestream cs;
  test_group group(8);
  test_env* env = group.env(0);
  cs.create(&src, env);
  rv_stream_state* st = cs.get_state();
  rv_cs_thread_context* ctx = st->thread_context;
  failing_work bad;
  std::vector<counting_work> good(40);
  for (counting_work& w : good) ctx->queue_resolution(&w);
  ctx->queue_resolution(&bad);
  ctx->schedule_work(RV_WORK_RESOLUTIONS, env);  // job A only
  while (!env->get_failure()->failed.load()) std::this_thread::yield();
  // Scheduling again rethrows it.
  try {
    ctx->schedule_work(RV_WORK_PACKETS, env);
    ADD_FAILURE() << "no failure rethrown";
  } catch (int code) {
    EXPECT_EQ(code, 77);
  }
  // The next lock taken by the caller rethrows it.
  try {
    rv_take_cs_lock(st, 0, env);
    ADD_FAILURE() << "no failure rethrown";
    rv_release_cs_lock(st, 0);
  } catch (int code) {
    EXPECT_EQ(code, 77);
  }
  // Terminating waits for the jobs that were running and reports the code;
  // no thread is left waiting.
  int code = 0;
  EXPECT_FALSE(env->cs_terminate(cs, &code));
  EXPECT_EQ(code, 77);
  EXPECT_FALSE(ctx->is_attached());
  EXPECT_EQ(ctx->get_status() & (RV_A_IN_PROGRESS | RV_B_IN_PROGRESS), 0u);
  cs.destroy();
  code = 0;
  EXPECT_FALSE(group.main.destroy(&code));
  EXPECT_EQ(code, 77);
}

TEST_F(CsThreadContextTest, EndingWithJobsInFlightWaitsForThem) {
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    rvu_simple_mem_source src(stream->data(), int(stream->size()));
    rvu_codestream cs;
    test_group group(3);
    test_env* env = group.env(0);
    cs.create(&src, env);
    rv_cs_thread_context* ctx = cs.get_state()->thread_context;
    std::vector<counting_work> work(30);
    for (counting_work& w : work) ctx->queue_resolution(&w);
    ctx->schedule_work(RV_WORK_PACKETS, env);
    // Tiles closed in the background beside the packet work.
    for (int t = 0; t < 3; t++) cs.open_tile(rvu_coords(1, t), env).close(env, true);
    if (round % 2 == 0) {
      EXPECT_TRUE(env->cs_terminate(cs));
      EXPECT_EQ(cs.get_state()->num_open_tiles, 0);
      cs.destroy();
    } else {
      // The group goes first: it waits for the code-stream's queue, whose
      // closures left queued are carried out when the code-stream leaves
      // the binding, here to go on with another group.
      EXPECT_TRUE(group.main.destroy());
      EXPECT_FALSE(ctx->is_attached());
      test_group next(2);
      rvu_tile t = cs.open_tile(rvu_coords(0, 0), next.env(0));
      EXPECT_EQ(cs.get_state()->num_open_tiles, 1);
      t.close(next.env(0), true);
      EXPECT_TRUE(next.env(0)->cs_terminate(cs));
      EXPECT_EQ(cs.get_state()->num_open_tiles, 0);
      cs.destroy();
    }
    for (counting_work& w : work) EXPECT_LE(w.runs.load(), 1);
  }
}

TEST_F(CsThreadContextTest, DestroyingABoundCodeStreamWithdrawsItsJobs) {
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    test_group group(threads);
    test_env* env = group.env(0);
    rvu_simple_mem_source src(stream->data(), int(stream->size()));
    rvu_codestream cs;
    cs.create(&src, env);
    rv_cs_thread_context* ctx = cs.get_state()->thread_context;
    std::vector<counting_work> work(20);
    for (counting_work& w : work) ctx->queue_resolution(&w);
    ctx->schedule_work(RV_WORK_PACKETS, env);
    for (int t = 0; t < 3; t++) cs.open_tile(rvu_coords(0, t), env).close(env, true);
    {
      // Without `cs_terminate` the code-stream still ends cleanly: the
      // queued closures are carried out, no job runs after it has gone.
      rv_test::scoped_collectors quiet;
      cs.destroy();
      EXPECT_NE(rv_test::scoped_collectors::warnings().text.find(
                    "before waiting for its removal from the thread group"),
                std::string::npos);
    }
    for (counting_work& w : work) EXPECT_LE(w.runs.load(), 1);
    EXPECT_TRUE(group.main.destroy());
  }
}

TEST(BackgroundListTest, RecordsPushedFromManyThreadsComeOutOnce) {
  constexpr int N = 4000;
  std::vector<rv_tile_work> recs(N);
  for (int i = 0; i < N; i++) recs[size_t(i)].tile = i;
  rv_background_list list;
  std::vector<int> seen(N, 0);
  std::atomic<int> pushed{0};
  std::vector<std::thread> producers;
  for (int k = 0; k < 3; k++)
    producers.emplace_back([&, k] {
      for (int i = k; i < N; i += 3) {
        list.push(&recs[size_t(i)]);
        pushed++;
      }
    });
  int taken = 0;
  while (taken < N) {
    rv_background_record* r = list.pop();
    if (r == nullptr) {
      std::this_thread::yield();
      continue;
    }
    seen[size_t(static_cast<rv_tile_work*>(r)->tile)]++;
    taken++;
  }
  for (std::thread& t : producers) t.join();
  EXPECT_EQ(list.pop(), nullptr);
  for (int i = 0; i < N; i++) EXPECT_EQ(seen[size_t(i)], 1) << i;
  // Taken records can be queued again.
  list.push(&recs[0]);
  list.push(&recs[1]);
  EXPECT_EQ(list.pop(), &recs[0]);
  EXPECT_EQ(list.pop(), &recs[1]);
  EXPECT_EQ(list.pop(), nullptr);
}

}  // namespace
