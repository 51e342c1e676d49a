#include "core/jpeg2000/common/rv_threads.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "core/jpeg2000/common/rvu_messaging.h"

using namespace rv_core_local;
using namespace rvu_core;

namespace {

TEST(EngineMutexTest, MutexOrCriticalSection) {
  rv_mutex never;
  EXPECT_FALSE(never.lock());
  EXPECT_FALSE(never.unlock());
  for (int spin : {0, 4000}) {
    rv_mutex m;
    ASSERT_TRUE(m.create(spin));
    EXPECT_TRUE(m.lock());
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.destroy());
    EXPECT_FALSE(m.lock());
  }
}

TEST(EngineTimerTest, SecondReadingIsAboutZero) {
  rv_timer t;
  t.elapsed();
  EXPECT_LT(t.elapsed(), 0.05L);
}

struct recorder : rvu_thread_dependency_monitor {
  std::vector<std::pair<int, int>> seen;
  void update_dependencies(int d, int s, rvu_thread_env*) override {
    seen.push_back({d, s});
  }
};

TEST(ThreadQueueTest, DependencyCrossingsPropagate) {
  recorder mon;
  rvu_thread_queue parent, child;
  parent.attach_monitor(&mon);
  child.set_parent(&parent);
  EXPECT_TRUE(child.note_dependencies(1, 0, nullptr));
  EXPECT_TRUE(child.note_dependencies(1, 0, nullptr));  // no crossing
  EXPECT_TRUE(child.note_dependencies(-2, 0, nullptr));
  EXPECT_TRUE(parent.note_dependencies(0, 1, nullptr));   // limit 0 -> 1
  EXPECT_TRUE(parent.note_dependencies(0, -1, nullptr));  // limit 1 -> 0
  const std::vector<std::pair<int, int>> want = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  EXPECT_EQ(mon.seen, want);
  rvu_thread_queue lone;  // neither parent nor monitor: terminated
  EXPECT_FALSE(lone.note_dependencies(1, 0, nullptr));
  EXPECT_TRUE(lone.is_terminated());
  EXPECT_FALSE(lone.note_dependencies(-1, 0, nullptr));
  EXPECT_EQ(lone.get_max_jobs(), 0);
  EXPECT_FALSE(lone.is_attached());
}

TEST(ThreadQueueTest, BitClaimTakesLowestBitsFirst) {
  std::atomic<uint32_t> word{0x16};  // 0b10110
  int idx[4] = {};
  EXPECT_EQ(rv_claim_bits(word, 0xFFFFFFFFu, 2, idx), 2);
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[1], 2);
  EXPECT_EQ(word.load(), 0x10u);
  word = 0x80000101u;
  EXPECT_EQ(rv_claim_bits(word, 0x80000100u, 4, idx), 2);
  EXPECT_EQ(idx[0], 8);
  EXPECT_EQ(idx[1], 31);
  EXPECT_EQ(word.load(), 1u);
}

struct two_locks : rvu_thread_context {
  int lock_total() override { return 2; }
};

TEST(ThreadContextTest, LocksAndRecordedFailures) {
  two_locks ctx;
  ctx.acquire_lock(0, nullptr, true);  // no locks yet: nothing happens
  ctx.join_env(nullptr);
  ctx.acquire_lock(1, nullptr, true);
  ctx.release_lock(1);
  ctx.failure->failed = true;
  ctx.failure->code = RVU_MEMORY_EXCEPTION;
  EXPECT_THROW(ctx.acquire_lock(0, nullptr, true), std::bad_alloc);
  ctx.failure->code = 7;
  try {
    ctx.acquire_lock(0, nullptr, true);
    ADD_FAILURE();
  } catch (int code) {
    EXPECT_EQ(code, 7);
  }
  ctx.acquire_lock(0, nullptr, false);  // no check: locks
  ctx.release_lock(0);
  ctx.part_env(nullptr);
}

}  // namespace
