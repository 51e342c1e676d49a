#include "core/jpeg2000/common/rv_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/foundation/zr_memory.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "tests/core/jpeg2000/engine_test_support.h"
#include "tests/threads/zr_test_threads.h"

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

// A queue with up to `max` jobs of its own.
struct job_queue : rvu_thread_queue {
  explicit job_queue(int max) : max(max) {}
  int get_max_jobs() override { return max; }
  int max;
};

// A job that counts its runs in `counts[index]`.
struct counted_job : rvu_thread_job {
  counted_job() { function = &counted_job::run; }
  static void run(rvu_thread_job* job, rvu_thread_env* env) {
    counted_job* j = static_cast<counted_job*>(job);
    if (j->pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(j->pause_us));
    j->runs[j->index]++;
    j->thread = env->get_thread_idx();
    if (j->throw_code != 0) {
      if (j->throw_code == RVU_MEMORY_EXCEPTION) throw std::bad_alloc();
      throw j->throw_code;
    }
  }
  std::atomic<int>* runs = nullptr;
  int index = 0;
  int throw_code = 0;
  int pause_us = 0;  // how long the job takes
  std::atomic<int> thread{-1};
};

// Jobs counting into one array.
struct job_set {
  explicit job_set(int n) : jobs(size_t(n)), runs(new std::atomic<int>[size_t(n)]()) {
    for (int i = 0; i < n; i++) {
      jobs[size_t(i)].runs = runs.get();
      jobs[size_t(i)].index = i;
      ptrs.push_back(&jobs[size_t(i)]);
    }
  }
  std::vector<counted_job> jobs;
  std::unique_ptr<std::atomic<int>[]> runs;
  std::vector<rvu_thread_job*> ptrs;
};

// What an operation reported: the error (when it threw) and the warnings.
struct reported {
  std::string error, warnings;
};
template <typename F>
reported report_of(F&& f) {
  rv_test::scoped_collectors collect;
  reported r;
  try {
    f();
  } catch (int) {
    r.error = rv_test::scoped_collectors::errors().text;
  }
  r.warnings = rv_test::scoped_collectors::warnings().text;
  return r;
}

const std::string CORE_ERROR = "Ruvello Core Error:\n";
const std::string CORE_WARNING = "Ruvello Core Warning:\n";

TEST(ThreadQueueTest, DestructionWarnsOnlyForAQueueStillAttached) {
  const std::string attached_warning =
      CORE_WARNING +
      "Attempting to destroy a `rvu_thread_queue' object before waiting for its removal "
      "from the thread group to which it is attached -- see `rvu_thread_entity::join' or "
      "`rvu_thread_entity::terminate'.";
  struct destruction {
    const char* name;
    int max_jobs;
    bool attach, join, schedule;
    std::string warnings;
  } const cases[] = {
      {"never attached", 0, false, false, false, ""},
      {"never attached, with jobs", 4, false, false, false, ""},
      {"attached and joined", 4, true, true, true, ""},
      {"attached without jobs, not joined", 0, true, false, false, attached_warning},
      {"attached with jobs pending, not joined", 4, true, false, true, attached_warning},
  };
  for (const destruction& c : cases) {
    SCOPED_TRACE(c.name);
    rv_test::thread_group group(1);  // jobs run only when thread 0 waits
    rvu_thread_env* env = group.env(0);
    job_set set(2);
    std::unique_ptr<job_queue> q(new job_queue(c.max_jobs));
    if (c.attach) {
      ASSERT_TRUE(env->attach_queue(q.get(), nullptr, "Test-Domain"));
    }
    if (c.schedule) {
      q->schedule_jobs(set.ptrs.data(), 2, env);
    }
    if (c.join) {
      q->all_done(env);
      EXPECT_TRUE(env->join(q.get()));
    }
    const reported r = report_of([&] { q.reset(); });
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.warnings, c.warnings);
    // Jobs withdrawn with their queue never run afterwards.
    EXPECT_TRUE(env->join(nullptr));
    EXPECT_EQ(set.runs[0].load(), c.join ? 1 : 0);
  }
}

TEST(ThreadQueueTest, ClosingTwiceWarnsOnceAndLeavesTheQueueClosed) {
  const std::string jobs_warning =
      CORE_WARNING +
      "You appear to be calling `rvu_thread_queue::schedule_jobs' with the `all_scheduled' "
      "argument set to true when this has been done before, or else the (even worse) the "
      "`rvu_thread_queue::all_done' function has already been invoked!!  This suggests a "
      "serious flaw in the implementation, which may result in dangerous race conditions.";
  const std::string job_warning =
      CORE_WARNING +
      "You appear to be calling `rvu_thread_queue::schedule_job' with the `all_scheduled' "
      "argument set to true when this has been done before, or else the (even worse) the "
      "`rvu_thread_queue::all_done' function has already been invoked!!  This suggests a "
      "serious flaw in the implementation, which may result in dangerous race conditions.";
  struct closing {
    const char* name;
    bool close_by_all_done;
    bool second_single;
    std::string warnings;
  } const cases[] = {
      {"schedule_jobs twice", false, false, jobs_warning},
      {"all_done, then schedule_jobs", true, false, jobs_warning},
      {"schedule_jobs, then schedule_job", false, true, job_warning},
  };
  for (const closing& c : cases) {
    SCOPED_TRACE(c.name);
    rv_test::thread_group group(1);
    rvu_thread_env* env = group.env(0);
    job_set set(3);
    job_queue q(4);
    ASSERT_TRUE(env->attach_queue(&q, nullptr, "Test-Domain"));
    if (c.close_by_all_done) {
      q.schedule_jobs(set.ptrs.data(), 2, env);
      q.all_done(env);
    } else {
      q.schedule_jobs(set.ptrs.data(), 2, env, true);
    }
    EXPECT_EQ(q.get_queue_status() & rvu_thread_queue::RVU_QUEUE_OPEN, 0);
    reported r = report_of([&] {
      if (c.second_single)
        q.schedule_job(set.ptrs[2], env, true, RVU_THREAD_AUTO_BIND_ONCE);
      else
        q.schedule_jobs(nullptr, 0, env, true);
    });
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(q.get_queue_status() & rvu_thread_queue::RVU_QUEUE_OPEN, 0);
    EXPECT_TRUE(env->join(&q));
    EXPECT_FALSE(q.is_attached());
    EXPECT_EQ(set.runs[0].load() + set.runs[1].load(), 2);
    EXPECT_EQ(set.runs[2].load(), 0);
  }
}

TEST(ThreadQueueTest, AutoBindingTakesSuccessiveCellsUpToTheMaximum) {
  rv_test::thread_group group(1);
  rvu_thread_env* env = group.env(0);
  job_set set(4);
  job_queue q(3);
  ASSERT_TRUE(env->attach_queue(&q, nullptr, "Test-Domain"));
  for (int i = 0; i < 3; i++) {
    q.schedule_job(set.ptrs[size_t(i)], env, false, RVU_THREAD_AUTO_BIND_ONCE);
    EXPECT_EQ(set.jobs[size_t(i)].slot, i);
    EXPECT_EQ(set.jobs[size_t(i)].queue, &q);
  }
  // A job bound before keeps its cell.
  q.schedule_job(set.ptrs[1], env, false, RVU_THREAD_AUTO_BIND_ONCE);
  EXPECT_EQ(set.jobs[1].slot, 1);
  const reported r = report_of(
      [&] { q.schedule_job(set.ptrs[3], env, false, RVU_THREAD_AUTO_BIND_ONCE); });
  EXPECT_EQ(r.error,
            CORE_ERROR +
                "The `rvu_thread_queue::schedule_job' function is being called with the "
                "`RVU_THREAD_AUTO_BIND_ONCE' option; however, either another binding "
                "operation has previously been performed, or else the number of auto-bind "
                "operations requested exceeds the value returned by "
                "`rvu_thread_queue::get_max_jobs'.");
  EXPECT_EQ(set.jobs[3].slot, -1);
  q.all_done(env);
  EXPECT_TRUE(env->join(&q));
  EXPECT_EQ(set.runs[0].load() + set.runs[1].load() + set.runs[2].load(), 4);
}

TEST(ThreadQueueTest, BindingMisuseIsRefused) {
  const std::string not_working =
      CORE_ERROR +
      "The `rvu_thread_queue::bind_jobs' function may be used only on working queues -- "
      "i.e., those that have been passed to `rvu_thread_entity::attach_queue' and whose "
      "`get_max_jobs' function returned a value at least as large as the number of jobs you "
      "are trying to bind when the queue was attached to the thread group.  Perhaps you "
      "forgot to override `rvu_thread_queue::get_max_jobs' in a derived class??";
  const std::string bind_after_final =
      CORE_ERROR +
      "Attempting to invoke `rvu_thread_queue::bind_jobs' after the final job for a thread "
      "queue has already been scheduled -- as identified by the `all_scheduled' argument in "
      "calls to `rvu_thread_queue::schedule_jobs' or `rvu_thread_queue::schedule_job' -- or "
      "after the `rvu_thread_queue::all_done' function has been called!";
  const std::string rebind =
      CORE_ERROR +
      "The `rvu_thread_queue::schedule_job' function may not be called with the "
      "`RVU_THREAD_JOB_REBIND_0' option if any other job binding operation has previously "
      "been performed on the same thread queue.";
  const std::string auto_after_bind =
      CORE_ERROR +
      "The `rvu_thread_queue::schedule_job' function is being called with the "
      "`RVU_THREAD_AUTO_BIND_ONCE' option; however, either another binding operation has "
      "previously been performed, or else the number of auto-bind operations requested "
      "exceeds the value returned by `rvu_thread_queue::get_max_jobs'.";
  const std::string unbound =
      CORE_ERROR +
      "The `rvu_thread_queue::schedule_job' function is being called with a job that has "
      "not yet been bound, yet none of the automatic binding options were specified in "
      "the call.";
  const std::string job_group =
      CORE_ERROR +
      "The `rvu_thread_queue::schedule_job' function may be called only from a thread that "
      "is participating in the same group to which the queue has been attached, and whose "
      "`get_max_jobs' function returned a non-zero value when the queue was attached to "
      "the group.  Perhaps you forgot to override `rvu_thread_queue::get_max_jobs' in a "
      "derived class??";
  const std::string jobs_group =
      CORE_ERROR +
      "The `rvu_thread_queue::schedule_jobs' function may be called only from a thread "
      "that is participating in the same group to which the queue has been attached.";
  const std::string job_after_final =
      CORE_ERROR +
      "Attempting to invoke `rvu_thread_queue::schedule_job' after the queue's final job "
      "has already been scheduled!";
  const std::string jobs_after_final =
      CORE_ERROR +
      "You appear to be invoking `rvu_thread_queue::schedule_jobs' after the queue's final "
      "job has already been scheduled!";
  // Each case: what is done first (may be nothing), then the refused call.
  struct misuse {
    const char* name;
    std::function<void(job_queue&, job_set&, rvu_thread_env*, rvu_thread_env*)> before, call;
    std::string error;
  };
  auto none = [](job_queue&, job_set&, rvu_thread_env*, rvu_thread_env*) {};
  const misuse cases[] = {
      {"bind_jobs past the maximum", none,
       [](job_queue& q, job_set& s, rvu_thread_env*, rvu_thread_env*) {
         q.bind_jobs(s.ptrs.data(), 3, 2);
       },
       not_working},
      {"bind_jobs after all_done",
       [](job_queue& q, job_set& s, rvu_thread_env* e, rvu_thread_env*) {
         q.schedule_job(s.ptrs[0], e, false, RVU_THREAD_AUTO_BIND_ONCE);  // still pending
         q.all_done(e);
       },
       [](job_queue& q, job_set& s, rvu_thread_env*, rvu_thread_env*) {
         q.bind_jobs(s.ptrs.data(), 1, 0);
       },
       bind_after_final},
      {"REBIND_0 after bind_jobs",
       [](job_queue& q, job_set& s, rvu_thread_env*, rvu_thread_env*) {
         q.bind_jobs(s.ptrs.data(), 2, 0);
       },
       [](job_queue& q, job_set& s, rvu_thread_env* e, rvu_thread_env*) {
         q.schedule_job(s.ptrs[3], e, false, RVU_THREAD_JOB_REBIND_0);
       },
       rebind},
      {"AUTO_BIND_ONCE after REBIND_0",
       [](job_queue& q, job_set& s, rvu_thread_env* e, rvu_thread_env*) {
         q.schedule_job(s.ptrs[0], e, false, RVU_THREAD_JOB_REBIND_0);
       },
       [](job_queue& q, job_set& s, rvu_thread_env* e, rvu_thread_env*) {
         q.schedule_job(s.ptrs[3], e, false, RVU_THREAD_AUTO_BIND_ONCE);
       },
       auto_after_bind},
      {"unbound job without an option", none,
       [](job_queue& q, job_set& s, rvu_thread_env* e, rvu_thread_env*) {
         q.schedule_job(s.ptrs[0], e);
       },
       unbound},
      {"schedule_job from another group", none,
       [](job_queue& q, job_set& s, rvu_thread_env*, rvu_thread_env* other) {
         q.schedule_job(s.ptrs[0], other, false, RVU_THREAD_AUTO_BIND_ONCE);
       },
       job_group},
      {"schedule_jobs from another group", none,
       [](job_queue& q, job_set& s, rvu_thread_env*, rvu_thread_env* other) {
         q.schedule_jobs(s.ptrs.data(), 1, other);
       },
       jobs_group},
      {"schedule_job after the last job",
       [](job_queue& q, job_set& s, rvu_thread_env* e, rvu_thread_env*) {
         q.schedule_job(s.ptrs[0], e, true, RVU_THREAD_AUTO_BIND_ONCE);
       },
       [](job_queue& q, job_set& s, rvu_thread_env* e, rvu_thread_env*) {
         q.schedule_job(s.ptrs[1], e, false, RVU_THREAD_AUTO_BIND_ONCE);
       },
       job_after_final},
      {"schedule_jobs after all_done",
       [](job_queue& q, job_set&, rvu_thread_env* e, rvu_thread_env*) { q.all_done(e); },
       [](job_queue& q, job_set& s, rvu_thread_env* e, rvu_thread_env*) {
         q.schedule_jobs(s.ptrs.data(), 1, e);
       },
       jobs_after_final},
  };
  for (const misuse& c : cases) {
    SCOPED_TRACE(c.name);
    rv_test::thread_group group(1), other(1);
    rvu_thread_env* env = group.env(0);
    job_set set(4);
    job_queue q(4);
    ASSERT_TRUE(env->attach_queue(&q, nullptr, "Test-Domain"));
    c.before(q, set, env, other.env(0));
    EXPECT_EQ(report_of([&] { c.call(q, set, env, other.env(0)); }).error, c.error);
    q.all_done(env);
    EXPECT_TRUE(env->join(&q));
  }
  // A queue without a group is refused too.
  job_queue lone(2);
  job_set set(1);
  rv_test::thread_group group(1);
  EXPECT_EQ(report_of([&] {
              lone.schedule_job(set.ptrs[0], group.env(0), false, RVU_THREAD_AUTO_BIND_ONCE);
            }).error,
            job_group);
}

TEST(ThreadQueueTest, AttachingNeedsAGroupADomainAndWorkersForSafeContext) {
  rv_test::thread_group one(1), two(2);
  job_queue q(2), sub(2), quiet(0);
  rvu_thread_env lone;  // no group
  EXPECT_FALSE(lone.attach_queue(&q, nullptr, "D"));
  EXPECT_FALSE(one.env(0)->attach_queue(&q, nullptr, nullptr));  // jobs, no domain
  EXPECT_TRUE(one.env(0)->attach_queue(&quiet, nullptr, nullptr));  // no jobs: fine
  EXPECT_EQ(quiet.get_queue_status(), 0);
  EXPECT_EQ(report_of([&] {
              one.env(0)->attach_queue(&q, nullptr, "D", 0, RVU_THREAD_QUEUE_SAFE_CONTEXT);
            }).error,
            CORE_ERROR +
                "Trying to attach a queue with the `RVU_THREAD_QUEUE_SAFE_CONTEXT' attribute "
                "to a thread group that does not have any worker threads.  Safe-context jobs "
                "can only be executed by worker threads, so this is not a meaningful thing "
                "to do.");
  ASSERT_TRUE(one.env(0)->attach_queue(&q, nullptr, "D", 5));
  EXPECT_FALSE(one.env(0)->attach_queue(&q, nullptr, "D"));     // attached already
  EXPECT_FALSE(two.env(0)->attach_queue(&sub, &q, "D"));        // parent of another group
  ASSERT_TRUE(one.env(0)->attach_queue(&sub, &q, "D", 2));
  // Attached with jobs: open, with jobs, one unit; the parent gained one.
  EXPECT_EQ(q.get_queue_status(), 1 | 2 | 2 * 16);
  EXPECT_EQ(sub.get_queue_status(), 19);
  EXPECT_EQ(sub.get_sequence_idx(), 5);  // no earlier than its parent's
  EXPECT_EQ(sub.get_super_queue(), &q);
  q.all_done(one.env(0));
  sub.all_done(one.env(0));
  EXPECT_TRUE(one.env(0)->join(&q, true));  // the sub-queue only
  EXPECT_FALSE(sub.is_attached());
  EXPECT_TRUE(q.is_attached());
  EXPECT_TRUE(one.env(0)->join(nullptr));
  EXPECT_FALSE(q.is_attached());
  EXPECT_FALSE(quiet.is_attached());
}

// Jobs that throw: the first failure is kept, rethrown on the next entry and
// reported by join; every thread goes on and nobody is left waiting.  The
// failure is cleared only once no queue is attached any more; the group
// then runs new jobs and ends without a failure.
TEST(ThreadGroupTest, AFailedJobIsRethrownAndReportedByJoin) {
  struct failing {
    const char* name;
    int threads;
    int code;
  } const cases[] = {
      {"integer code, 8 threads", 8, 37},
      {"allocation failure, 8 threads", 8, RVU_MEMORY_EXCEPTION},
      {"integer code, caller only", 1, 5},
  };
  for (const failing& c : cases) {
    SCOPED_TRACE(c.name);
    rv_test::thread_group group(c.threads);
    rvu_thread_env* env = group.env(0);
    ASSERT_EQ(env->get_num_threads(), c.threads);
    constexpr int N = 400;
    job_set set(N);
    set.jobs[123].throw_code = c.code;
    job_queue q(N);
    ASSERT_TRUE(env->attach_queue(&q, nullptr, "Block-Coder-Thread-Domain"));
    rvu_thread_queue bystander;  // another piece of work, without jobs
    ASSERT_TRUE(env->attach_queue(&bystander, nullptr, nullptr));
    EXPECT_FALSE(env->clear_failure());  // nothing failed yet
    q.bind_jobs(set.ptrs.data(), N, 0);
    q.schedule_jobs(set.ptrs.data(), N, env);
    if (c.threads > 1) {
      while (!env->get_failure()->failed.load()) std::this_thread::yield();
    } else {  // the caller's thread runs them
      env->wake_group();
      env->wait_for_group();
    }
    rv_test::scoped_collectors quiet;
    bool thrown = false;
    try {
      q.schedule_jobs(set.ptrs.data(), 1, env);
    } catch (std::bad_alloc&) {
      thrown = c.code == RVU_MEMORY_EXCEPTION;
    } catch (int code) {
      thrown = code == c.code;
    }
    EXPECT_TRUE(thrown);
    int code = 0;
    // Kept while a queue is attached: its owner meets the failure too.
    EXPECT_TRUE(env->clear_failure(&code));
    EXPECT_EQ(code, c.code);
    code = 0;
    EXPECT_FALSE(env->join(&q, false, &code));
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(q.is_attached());
    // Every job ran exactly once, the failing one included.
    for (int i = 0; i < N; i++) ASSERT_EQ(set.runs[i].load(), 1) << i;
    code = 0;
    EXPECT_TRUE(env->clear_failure(&code));
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(env->get_failure()->failed.load());
    code = 0;
    EXPECT_FALSE(env->join(&bystander, false, &code));
    EXPECT_EQ(code, c.code);
    // Nothing is left attached: cleared.
    code = 0;
    EXPECT_TRUE(env->clear_failure(&code));
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(env->get_failure()->failed.load());
    EXPECT_FALSE(env->clear_failure());
    // The group runs new work, and a new failure is kept as the first was.
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      job_set again(N);
      if (round == 1) again.jobs[7].throw_code = c.code;
      job_queue q2(N);
      ASSERT_TRUE(env->attach_queue(&q2, nullptr, "Block-Coder-Thread-Domain"));
      q2.bind_jobs(again.ptrs.data(), N, 0);
      q2.schedule_jobs(again.ptrs.data(), N, env, true);
      code = 0;
      EXPECT_EQ(env->join(&q2, false, &code), round == 0);
      EXPECT_EQ(code, round == 0 ? 0 : c.code);
      for (int i = 0; i < N; i++) ASSERT_EQ(again.runs[i].load(), 1) << i;
      EXPECT_EQ(env->clear_failure(), round == 1);
    }
    code = 0;
    EXPECT_TRUE(group.main.destroy(&code)) << code;  // workers stop: none is waiting
  }
}

// A queue that keeps scheduling its own jobs until told to stop.
struct endless_queue : rvu_thread_queue {
  int get_max_jobs() override { return 4; }
  void on_terminate(rvu_thread_env* caller) override {
    std::lock_guard<std::mutex> l(m);
    stop = true;
    all_done(caller);
  }
  struct job : rvu_thread_job {
    endless_queue* q;
  } jobs[4];
  void start(rvu_thread_env* env) {
    for (job& j : jobs) {
      j.q = this;
      j.function = &endless_queue::run;
      schedule_job(&j, env, false, RVU_THREAD_AUTO_BIND_ONCE);
    }
  }
  static void run(rvu_thread_job* job, rvu_thread_env* env) {
    endless_queue* q = static_cast<struct job*>(job)->q;
    q->running++;
    q->runs++;
    std::this_thread::yield();
    q->running--;
    std::lock_guard<std::mutex> l(q->m);
    if (!q->stop) q->schedule_job(job, env);
  }
  std::mutex m;
  bool stop = false;
  std::atomic<int> running{0}, runs{0};
};

TEST(ThreadGroupTest, TerminatingQueuesWithJobsInFlightEndsCleanly) {
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    rv_test::thread_group group(threads);
    rvu_thread_env* env = group.env(0);
    endless_queue top, sub1, sub2;
    job_queue quiet(0);
    ASSERT_TRUE(env->attach_queue(&quiet, nullptr, nullptr));
    // Sequences in one domain run in order: each queue in its own domain
    // here, so that all of them keep jobs in flight.
    ASSERT_TRUE(env->attach_queue(&top, &quiet, "Codestream-Background-Thread-Domain"));
    ASSERT_TRUE(env->attach_queue(&sub1, &top, "Transform-Thread-Domain", 1));
    ASSERT_TRUE(env->attach_queue(&sub2, &top, "Block-Coder-Thread-Domain", 0,
                                  RVU_THREAD_QUEUE_SAFE_CONTEXT));
    for (endless_queue* q : {&top, &sub1, &sub2}) q->start(env);
    while (top.runs.load() < 50 || sub1.runs.load() < 50 || sub2.runs.load() < 50)
      std::this_thread::yield();
    int code = -1;
    EXPECT_TRUE(env->terminate(&quiet, false, &code));
    for (endless_queue* q : {&top, &sub1, &sub2}) {
      EXPECT_EQ(q->running.load(), 0);
      EXPECT_FALSE(q->is_attached());
      EXPECT_NE(q->get_queue_status() & rvu_thread_queue::RVU_QUEUE_TERMINATING, 0);
    }
    EXPECT_FALSE(quiet.is_attached());
  }
}

TEST(ThreadGroupTest, ManyJobsOverDomainsAndSequencesRunExactlyOnce) {
  const char* const domains[] = {"Codestream-Background-Thread-Domain",
                                 "Transform-Thread-Domain", "Block-Coder-Thread-Domain", ""};
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    rv_test::thread_group group(threads);
    rvu_thread_env* env = group.env(0);
    constexpr int QUEUES = 24, PER_QUEUE = 250;
    job_set set(QUEUES * PER_QUEUE);
    std::vector<std::unique_ptr<job_queue>> queues;
    for (int k = 0; k < QUEUES; k++) {
      queues.emplace_back(new job_queue(PER_QUEUE));
      job_queue* super = (k % 3 == 2) ? queues[size_t(k - 1)].get() : nullptr;
      ASSERT_TRUE(env->attach_queue(queues.back().get(), super, domains[k % 4], k % 5,
                                    (k % 2) ? RVU_THREAD_QUEUE_APPEND : 0));
    }
    // Some queues scheduled in batches with bound jobs, others one by one.
    for (int k = 0; k < QUEUES; k++) {
      job_queue& q = *queues[size_t(k)];
      rvu_thread_job** jobs = set.ptrs.data() + k * PER_QUEUE;
      if (k % 2) {
        q.bind_jobs(jobs, PER_QUEUE, 0);
        for (int i = 0; i < PER_QUEUE; i += 50) q.schedule_jobs(jobs + i, 50, env);
        q.all_done(env);
      } else {
        for (int i = 0; i < PER_QUEUE; i++)
          q.schedule_job(jobs[i], env, i == PER_QUEUE - 1, RVU_THREAD_AUTO_BIND_ONCE);
      }
    }
    EXPECT_TRUE(env->join(nullptr));
    for (int i = 0; i < QUEUES * PER_QUEUE; i++) ASSERT_EQ(set.runs[i].load(), 1) << i;
    for (auto& q : queues) EXPECT_FALSE(q->is_attached());
    // Each ran on a thread of the group.
    for (counted_job& j : set.jobs) {
      ASSERT_GE(j.thread.load(), 0);
      ASSERT_LT(j.thread.load(), threads);
    }
  }
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderTsan = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderTsan = true;
#else
constexpr bool kUnderTsan = false;
#endif
#else
constexpr bool kUnderTsan = false;
#endif

// While alive, the memory manager grants `allowed` more allocations and
// refuses every one after.  Job cells come from pages of the memory
// manager, and nothing else of a thread group allocates through it.
class refuse_after {
 public:
  explicit refuse_after(int allowed) {
    left.store(allowed);
    mgr = ZR_GetMemoryManager();
    saved = *mgr;
    real = saved.m_pSystemAllocator;
    refusing = *real;
    refusing.Alloc = [](ZR_SystemAllocator*, size_t size, int flags) -> void* {
      if (left.fetch_sub(1) <= 0) return nullptr;
      return real->Alloc(real, size, flags);
    };
    refusing.Free = [](ZR_SystemAllocator*, void* p, int flags) { real->Free(real, p, flags); };
    mgr->m_pSystemAllocator = &refusing;
  }
  ~refuse_after() { *mgr = saved; }
  refuse_after(const refuse_after&) = delete;
  refuse_after& operator=(const refuse_after&) = delete;

  static inline std::atomic<int> left{0};
  static inline ZR_SystemAllocator* real = nullptr;

 private:
  ZR_MemoryManager* mgr;
  ZR_MemoryManager saved{};
  ZR_SystemAllocator refusing{};
};

// A job that schedules jobs of another queue from a worker thread.
struct scheduling_job : rvu_thread_job {
  scheduling_job() { function = &scheduling_job::run; }
  static void run(rvu_thread_job* job, rvu_thread_env* env) {
    scheduling_job* j = static_cast<scheduling_job*>(job);
    j->started = true;
    j->body(env);
  }
  std::function<void(rvu_thread_env*)> body;
  std::atomic<bool> started{false};
};

// A page of job cells refused part-way through a schedule: nothing of that
// call is linked or counted, the allocation failure reaches the caller and
// join returns it; the jobs scheduled before still run, once.
TEST(ThreadGroupTest, ACellPageRefusedPartWayReachesTheCallerAndJoin) {
  struct refused {
    const char* name;
    int threads;
    int before;        // jobs scheduled (and run) before the failing call
    bool from_worker;  // the failing call made inside a job on a worker
  } const cases[] = {
      {"caller only, nothing before", 1, 0, false},
      {"3 threads, 100 jobs before", 3, 100, false},
      {"from a job on a worker", 3, 100, true},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.name);
    rv_test::thread_group group(c.threads);
    rvu_thread_env* env = group.env(0);
    constexpr int N = 5000;  // 715 cells: more than one page of 256 holds
    job_set set(c.before + N);
    job_queue q(c.before + N);
    ASSERT_TRUE(env->attach_queue(&q, nullptr, "Block-Coder-Thread-Domain"));
    job_queue outer(1);
    scheduling_job sched;
    if (c.from_worker) {
      ASSERT_TRUE(env->attach_queue(&outer, nullptr, "Codestream-Background-Thread-Domain", 0,
                                    RVU_THREAD_QUEUE_SAFE_CONTEXT));
    }
    q.bind_jobs(set.ptrs.data(), c.before + N, 0);
    bool caught = false;
    {
      // One more page is granted, the next is refused.
      refuse_after pages(1);
      if (c.before > 0) q.schedule_jobs(set.ptrs.data(), c.before, env);
      auto failing_call = [&](rvu_thread_env* e) {
        try {
          q.schedule_jobs(set.ptrs.data() + c.before, N, e);
        } catch (std::bad_alloc&) {
          caught = true;
          throw;
        }
      };
      if (c.from_worker) {
        sched.body = failing_call;
        outer.schedule_job(&sched, env, true, RVU_THREAD_AUTO_BIND_ONCE);
        int code = 0;
        EXPECT_FALSE(env->join(&outer, false, &code));
        EXPECT_EQ(code, RVU_MEMORY_EXCEPTION);
      } else {
        EXPECT_THROW(failing_call(env), std::bad_alloc);
      }
    }
    EXPECT_TRUE(caught);
    EXPECT_TRUE(env->get_failure()->failed.load());
    int code = 0;
    EXPECT_FALSE(env->join(&q, false, &code));  // returns: nothing waits for ever
    EXPECT_EQ(code, RVU_MEMORY_EXCEPTION);
    EXPECT_FALSE(q.is_attached());
    for (int i = 0; i < c.before; i++) ASSERT_EQ(set.runs[i].load(), 1) << i;
    for (int i = c.before; i < c.before + N; i++) ASSERT_EQ(set.runs[i].load(), 0) << i;
    EXPECT_FALSE(group.main.destroy(&code));
    EXPECT_EQ(code, RVU_MEMORY_EXCEPTION);
  }
}

// One thread keeps scheduling jobs (as the background loading does) while
// thread 0 marks the group failed and joins the queue: the join waits for
// the scheduling call under way and detaches the queue after it, every
// later call gets the failure, and nothing crashes.
TEST(ThreadGroupTest, SchedulingWhileTheGroupFailsAndJoins) {
  const int rounds = kUnderTsan ? 300 : 1000;
  rv_test::scoped_collectors collect;
  for (int round = 0; round < rounds; round++) {
    rv_test::thread_group group(3);
    rvu_thread_env* env = group.env(0);
    constexpr int BATCH = 7;
    job_queue target(BATCH), outer(1);
    ASSERT_TRUE(env->attach_queue(&target, nullptr, "Block-Coder-Thread-Domain"));
    ASSERT_TRUE(env->attach_queue(&outer, nullptr, "Codestream-Background-Thread-Domain", 0,
                                  RVU_THREAD_QUEUE_SAFE_CONTEXT));
    std::vector<counted_job> jobs(BATCH);
    std::atomic<int> runs[1] = {};
    std::vector<rvu_thread_job*> ptrs;
    for (counted_job& j : jobs) {
      j.runs = runs;
      ptrs.push_back(&j);
    }
    std::atomic<int> batches{0};
    std::atomic<int> failure_seen{0};
    scheduling_job sched;
    // Scheduling goes on until the group's failure stops it, never more
    // than 20 batches ahead of the jobs run.
    sched.body = [&](rvu_thread_env* e) {
      try {
        for (;;) {
          while (batches.load() * BATCH - runs[0].load() > 20 * BATCH) std::this_thread::yield();
          target.schedule_jobs(ptrs.data(), BATCH, e);
          batches++;
        }
      } catch (int code) {
        failure_seen = code;
      }
    };
    outer.schedule_job(&sched, env, true, RVU_THREAD_AUTO_BIND_ONCE);
    // Fail after a varying number of batches, sometimes before any.
    const int wait_for = round % 4;
    while (!sched.started.load() || batches.load() < wait_for) std::this_thread::yield();
    env->handle_exception(9);
    int code = 0;
    ASSERT_FALSE(env->join(&target, false, &code));
    ASSERT_EQ(code, 9);
    ASSERT_FALSE(target.is_attached());
    ASSERT_FALSE(env->join(nullptr, false, &code));
    // Whatever was scheduled ran, once per scheduling of it.
    ASSERT_EQ(runs[0].load(), batches.load() * BATCH);
    ASSERT_EQ(failure_seen.load(), 9) << "round " << round << ", " << batches.load() << " batches "
                                        << rv_test::scoped_collectors::errors().copy();
    ASSERT_FALSE(outer.is_attached());
  }
}

// Jobs already queued in a domain that a safe-context queue then joins are
// left to the workers: thread 0, joining while the only worker is busy for
// a second, sleeps instead of looking for them.
TEST(ThreadGroupTest, ADomainTurnedSafeContextLeavesThreadZeroAsleep) {
  rv_test::thread_group group(2);
  rvu_thread_env* env = group.env(0);
  job_queue plain(6), safe(1);
  ASSERT_TRUE(env->attach_queue(&plain, nullptr, "Transform-Thread-Domain"));
  job_set set(5);
  scheduling_job busy;  // holds the worker for a second
  busy.body = [](rvu_thread_env*) { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  plain.schedule_job(&busy, env, false, RVU_THREAD_AUTO_BIND_ONCE);
  while (!busy.started.load()) std::this_thread::yield();
  for (rvu_thread_job* j : set.ptrs) plain.schedule_job(j, env, false, RVU_THREAD_AUTO_BIND_ONCE);
  ASSERT_TRUE(env->attach_queue(&safe, nullptr, "Transform-Thread-Domain", 0,
                                RVU_THREAD_QUEUE_SAFE_CONTEXT));
  plain.all_done(env);
  safe.all_done(env);
  clockid_t clock;
  ASSERT_EQ(pthread_getcpuclockid(pthread_self(), &clock), 0);
  auto seconds = [](clockid_t id) {
    timespec t;
    clock_gettime(id, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
  };
  const double cpu0 = seconds(clock), wall0 = seconds(CLOCK_MONOTONIC);
  EXPECT_TRUE(env->join(nullptr));
  const double cpu = seconds(clock) - cpu0, wall = seconds(CLOCK_MONOTONIC) - wall0;
  EXPECT_GT(wall, 0.5);
  EXPECT_LT(cpu, 0.05 * wall) << "thread 0 used " << cpu << " s of a " << wall << " s join";
  for (counted_job& j : set.jobs) {
    EXPECT_EQ(j.runs[j.index].load(), 1);
    EXPECT_EQ(j.thread.load(), 1);  // the worker's
  }
}

// Ends the process when a round runs for longer than `limit`: a thread
// left waiting in a join blocks for good, and the test's time-out would
// come only after many minutes.
class round_watchdog {
 public:
  explicit round_watchdog(std::chrono::seconds limit) : limit(limit), thread([this] { watch(); }) {}
  ~round_watchdog() {
    {
      std::lock_guard<std::mutex> hold(m);
      stop = true;
    }
    cv.notify_all();
    thread.join();
  }
  void next_round(std::string what) {
    std::lock_guard<std::mutex> hold(m);
    current = std::move(what);
    started = std::chrono::steady_clock::now();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> hold(m);
    while (!stop) {
      cv.wait_for(hold, std::chrono::milliseconds(100));
      if (!stop && std::chrono::steady_clock::now() - started > limit) {
        std::fprintf(stderr, "no end after %d s: %s\n", int(limit.count()), current.c_str());
        std::fflush(stderr);
        std::abort();
      }
    }
  }
  std::chrono::seconds limit;
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::string current = "setting up";
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::thread thread;
};

// A queue with jobs that counts the joins told about it: each join tells
// it under the group mutex and, without letting go of the mutex, goes on
// to wait for it.
struct counted_join_queue : job_queue {
  explicit counted_join_queue(int max) : job_queue(max) {}
  void on_join(rvu_thread_env*) override { joins++; }
  std::atomic<int> joins{0};
};

// Several threads of a group join one queue at the same time: thread 0 and
// workers running jobs of another queue.  The queue finishes only once all
// of them wait for it (it closes under the group mutex, after every join
// was told), and its jobs take a while, which the waiting threads run too.
// Every join returns, after every job of the queue ran once.  Thread 0
// joins every queue (the other one after it) in half of the rounds; in a
// quarter of them it joins the queue and deletes it as soon as its join
// returns: the other joins may not have seen the queue finish yet, and
// must not look at it again.
TEST(ThreadGroupTest, SeveralThreadsJoiningOneQueueAllReturnOnceItIsDone) {
  const int rounds = kUnderTsan ? 150 : 400;
  round_watchdog dog(std::chrono::seconds(30));
  for (int joiners : {2, 3}) {
    for (int round = 0; round < rounds; round++) {
      const std::string what =
          std::to_string(joiners) + " joiners, round " + std::to_string(round);
      dog.next_round(what);
      SCOPED_TRACE(what);
      // A worker for each joining job, one for the closing job, one spare.
      rv_test::thread_group group(joiners + 2);
      rvu_thread_env* env = group.env(0);
      constexpr int WORK = 12;
      job_set work(WORK);
      for (counted_job& j : work.jobs) j.pause_us = 100 + 25 * (j.index % 4);
      const bool join_all = round % 2 == 1, delete_at_once = round % 4 == 2;
      std::unique_ptr<counted_join_queue> owned(new counted_join_queue(WORK + 1));
      counted_join_queue& target = *owned;
      job_queue joining(joiners - 1);
      // The target goes in front of the other top-level queue, so that a
      // join of every queue comes to it first.
      ASSERT_TRUE(env->attach_queue(&joining, nullptr, "Transform-Thread-Domain"));
      ASSERT_TRUE(env->attach_queue(&target, nullptr, "Block-Coder-Thread-Domain"));
      ASSERT_EQ(env->get_first_queue(), &target);

      std::atomic<int> entered{0}, returned{0}, unfinished_seen{0}, refused{0};
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      auto wait_until = [&](const std::function<bool()>& ready) {
        while (!ready()) {
          if (std::chrono::steady_clock::now() > deadline) return false;
          std::this_thread::yield();
        }
        return true;
      };
      // After its join a thread finds every job of the queue run, once,
      // and the queue detached.
      auto check_done = [&](bool queue_kept) {
        returned++;
        for (int i = 0; i < WORK; i++)
          if (work.runs[i].load() != 1) unfinished_seen++;
        if (queue_kept && target.is_attached()) unfinished_seen++;
      };
      // Every thread joins only once all have come this far: two joining
      // jobs never run on one thread, one nested in the other's join.
      auto join_target = [&](rvu_thread_env* e, bool all_queues) {
        entered++;
        if (!wait_until([&] { return entered.load() == joiners; })) return;
        if (!(all_queues ? e->join(nullptr) : e->join(&target))) refused++;
        check_done(!delete_at_once);
      };

      for (rvu_thread_job* j : work.ptrs)
        target.schedule_job(j, env, false, RVU_THREAD_AUTO_BIND_ONCE);
      // The queue closes only when every join was told about it (or the
      // wait for that gave up: the count then tells).
      std::atomic<int> joins_told{0};
      scheduling_job closer;
      closer.body = [&](rvu_thread_env* e) {
        wait_until([&] { return target.joins.load() == joiners; });
        joins_told = target.joins.load();
        target.all_done(e);
      };
      target.schedule_job(&closer, env, false, RVU_THREAD_AUTO_BIND_ONCE);
      std::vector<scheduling_job> joining_jobs(size_t(joiners - 1));
      for (size_t k = 0; k < joining_jobs.size(); k++) {
        joining_jobs[k].body = [&](rvu_thread_env* e) { join_target(e, false); };
        joining.schedule_job(&joining_jobs[k], env, k + 1 == joining_jobs.size(),
                             RVU_THREAD_AUTO_BIND_ONCE);
      }
      if (delete_at_once) {
        entered++;
        EXPECT_TRUE(wait_until([&] { return entered.load() == joiners; }));
        EXPECT_TRUE(env->join(&target));
        EXPECT_FALSE(target.is_attached());
        owned.reset();
        check_done(false);
      } else {
        join_target(env, join_all);
      }
      ASSERT_TRUE(env->join(nullptr));  // the joining jobs have ended
      ASSERT_EQ(returned.load(), joiners);
      EXPECT_EQ(joins_told.load(), joiners);
      EXPECT_EQ(unfinished_seen.load(), 0);
      EXPECT_EQ(refused.load(), 0);
      if (owned) {
        EXPECT_FALSE(target.is_attached());
      }
      EXPECT_FALSE(joining.is_attached());
      for (scheduling_job& j : joining_jobs) EXPECT_TRUE(j.started.load());
      if (HasFailure()) break;
    }
  }
}

struct widening_context : rvu_thread_context {
  int lock_total() override { return 2; }
  void widen(int n) override { seen.push_back(n); }
  std::vector<int> seen;
};

TEST(ThreadContextTest, ContextsHearOfNewThreads) {
  rvu_thread_env env;
  ASSERT_TRUE(env.create());
  EXPECT_EQ(env.add_thread(2), 2);
  widening_context ctx;
  ctx.join_env(&env);
  EXPECT_EQ(ctx.get_bound_group(), env.get_group());
  EXPECT_EQ(ctx.failure, env.get_failure());
  EXPECT_EQ(env.add_thread(4), 4);
  EXPECT_EQ(env.add_thread(40), 32);  // a group holds at most 32 threads
  ctx.part_env(&env);
  EXPECT_EQ(env.add_thread(33), 32);
  const std::vector<int> want = {2, 3, 4};
  ASSERT_GE(ctx.seen.size(), 3u);
  EXPECT_EQ(std::vector<int>(ctx.seen.begin(), ctx.seen.begin() + 3), want);
  EXPECT_EQ(ctx.seen.back(), 32);
  EXPECT_TRUE(env.destroy());
}

}  // namespace
