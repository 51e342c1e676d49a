// A small thread group for the engine's tests: jobs handed to it run on its
// worker threads (std::thread), or, with no workers, are kept until the
// test runs them.  One environment object per thread of the group.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/jpeg2000/common/rv_threads.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace rv_test {

// The group holds the job list and the counts per queue under one mutex, and each environment is a
// thin handle on it with a thread index. run_job appends a job; a worker, or the test's thread
// through run_pending, takes it, counts it as running and calls it with the mutex free. An engine
// error thrown by a job is kept in the group, and join returns it. A queue is attached first,
// reported finished through queue_done, and then joined.
class test_group;

class test_env : public rvu_core::rvu_thread_env {
 public:
  test_env(test_group* g, int idx) : g(g), idx(idx) {}
  void* get_group() override;
  rvu_core::rvu_thread_failure* get_failure() override;
  int get_num_threads() override;
  int get_thread_idx() override { return idx; }
  bool attach_queue(rvu_core::rvu_thread_queue* q, rvu_core::rvu_thread_queue* super,
                    const char* domain) override;
  bool join(rvu_core::rvu_thread_queue* q, int* error_code) override;
  void run_job(rvu_core::rvu_thread_queue* q, rvu_core::rvu_thread_job* job) override;
  void queue_done(rvu_core::rvu_thread_queue* q) override;
  void wait_for_group() override;
  void wake_group() override;

 private:
  test_group* g;
  int idx;
};

class test_group {
 public:
  // `threads` threads take part (thread 0 is the test's own); threads 1 to
  // `workers` (at most threads - 1) run jobs; with none the test's thread
  // runs them (run_pending, or while joining and waiting).
  explicit test_group(int threads, int workers = 0) : threads(threads) {
    // All environments exist before the first worker starts, so the vector no longer grows while
    // workers read it.
    for (int i = 0; i < threads; i++) envs.emplace_back(new test_env(this, i));
    for (int i = 1; i <= workers && i < threads; i++)
      pool.emplace_back([this, i] { work(envs[size_t(i)].get()); });
  }
  // Workers finish the job they are in and then leave; jobs still listed are not run by them.
  ~test_group() {
    {
      std::lock_guard<std::mutex> l(m);
      stop = true;
    }
    cv.notify_all();
    for (std::thread& t : pool) t.join();
  }
  test_env* env(int i) { return envs[size_t(i)].get(); }

  // Runs the jobs handed over so far on `by`; returns how many ran.
  int run_pending(test_env* by) {
    int n = 0;
    for (;;) {
      std::pair<rvu_core::rvu_thread_queue*, rvu_core::rvu_thread_job*> j;
      {
        std::lock_guard<std::mutex> l(m);
        if (jobs.empty()) return n;
        j = jobs.front();
        jobs.pop_front();
        // Counted in the same locked step that takes the job off the list, so join cannot find it
        // neither listed nor running.
        running[j.first]++;
      }
      // The mutex is free here because a job may hand over further jobs, and run_job locks it.
      run(j, by);
      n++;
    }
  }

  rvu_core::rvu_thread_failure failure;
  int threads;
  // Guards the job list, the maps, both counters and stop.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<rvu_core::rvu_thread_queue*, rvu_core::rvu_thread_job*>> jobs;
  std::map<rvu_core::rvu_thread_queue*, int> running;
  std::map<rvu_core::rvu_thread_queue*, bool> done;
  std::map<rvu_core::rvu_thread_queue*, std::string> domains;
  int handed_over = 0;  // jobs handed to the group so far
  // A count, not a flag: a wake_group that comes before the wait is not lost, and two of them
  // release two waits.
  int wakeups = 0;

 private:
  void run(std::pair<rvu_core::rvu_thread_queue*, rvu_core::rvu_thread_job*> j, test_env* by) {
    // An exception leaving a worker's thread function would end the program, so the engine's codes
    // are stored for join.
    try {
      j.second->function(j.second, by);
    } catch (int code) {
      failure.code = code;
      failure.failed = true;
    } catch (std::bad_alloc&) {
      failure.code = rvu_core::RVU_MEMORY_EXCEPTION;
      failure.failed = true;
    }
    {
      std::lock_guard<std::mutex> l(m);
      running[j.first]--;
    }
    cv.notify_all();
  }
  void work(test_env* me) {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      // The condition is tested again after each wakeup, as another thread may have taken the job
      // already.
      cv.wait(l, [this] { return stop || !jobs.empty(); });
      if (stop) return;
      auto j = jobs.front();
      jobs.pop_front();
      running[j.first]++;
      l.unlock();
      run(j, me);
      l.lock();
    }
  }
  std::vector<std::unique_ptr<test_env>> envs;
  std::vector<std::thread> pool;
  bool stop = false;
};

inline void* test_env::get_group() { return g; }
inline rvu_core::rvu_thread_failure* test_env::get_failure() { return &g->failure; }
inline int test_env::get_num_threads() { return g->threads; }

inline bool test_env::attach_queue(rvu_core::rvu_thread_queue* q,
                                   rvu_core::rvu_thread_queue* super, const char* domain) {
  if (q->is_attached()) return false;
  std::lock_guard<std::mutex> l(g->m);
  g->domains[q] = domain != nullptr ? domain : "";
  // Starts afresh, so a queue that was joined can be attached again.
  g->done[q] = false;
  q->set_parent(super);
  q->note_attached(g, q->get_max_jobs());
  return true;
}

inline bool test_env::join(rvu_core::rvu_thread_queue* q, int* error_code) {
  // Called before the mutex is taken, so that calls it makes to run_job or queue_done can lock it.
  q->on_join(this);
  for (;;) {
    if (g->failure.failed) break;  // reported at once
    // Takes jobs of any queue, not just q, and looks again since those may have handed over more.
    if (g->run_pending(this) > 0) continue;  // jobs left to the test's thread
    std::unique_lock<std::mutex> l(g->m);
    // Being reported done is not enough: q's running jobs must have returned and the whole group's
    // list must be empty.
    if (g->done[q] && g->running[q] == 0 && g->jobs.empty()) break;
    g->cv.wait_for(l, std::chrono::milliseconds(5));
  }
  {
    std::lock_guard<std::mutex> l(g->m);
    // The maps are keyed by address, which another queue may have later.
    g->done.erase(q);
    g->domains.erase(q);
  }
  q->note_detached();
  if (g->failure.failed) {
    if (error_code != nullptr) *error_code = g->failure.code;
    return false;
  }
  return true;
}

inline void test_env::run_job(rvu_core::rvu_thread_queue* q, rvu_core::rvu_thread_job* job) {
  {
    std::lock_guard<std::mutex> l(g->m);
    g->jobs.push_back({q, job});
    g->handed_over++;
  }
  g->cv.notify_all();
}

inline void test_env::queue_done(rvu_core::rvu_thread_queue* q) {
  {
    std::lock_guard<std::mutex> l(g->m);
    g->done[q] = true;
  }
  g->cv.notify_all();
}

inline void test_env::wait_for_group() {
  for (;;) {
    // Without workers the job that leads to wake_group may still be listed, so it has to be run
    // here before waiting.
    g->run_pending(this);
    std::unique_lock<std::mutex> l(g->m);
    if (g->wakeups > 0) {
      g->wakeups--;
      return;
    }
    g->cv.wait_for(l, std::chrono::milliseconds(5));
  }
}

inline void test_env::wake_group() {
  {
    std::lock_guard<std::mutex> l(g->m);
    g->wakeups++;
  }
  g->cv.notify_all();
}

}  // namespace rv_test
