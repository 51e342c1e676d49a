// Locks, timers, thread queues and thread contexts of the engine.
//
// The engine is written for thread groups, but nothing in this system creates
// a thread environment: queues are constructed and destroyed without ever
// being attached, no context lock is taken and everything runs on the
// caller's thread.  What is here is the part of the machinery that exists on
// that road: the objects, their virtual slots, the counter arithmetic, and
// the errors a caller meets when it hands the engine an environment it never
// configured.  `rvu_thread_env` is the interface an environment offers to
// the engine; no implementation of it exists in the system.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace rvu_core {
class rvu_thread_env;
class rvu_thread_queue;
class rvu_codestream;
}

namespace rv_core_local {

// Engine lock: a critical section with a spin count, or a mutex object.
class rv_mutex {
 public:
  rv_mutex() = default;
  rv_mutex(const rv_mutex&) = delete;
  rv_mutex& operator=(const rv_mutex&) = delete;

  bool create(int spin_count);
  bool destroy();
  bool lock();
  bool unlock();
  bool exists() const { return handle != nullptr || section_in_use; }

 private:
  HANDLE handle = nullptr;
  CRITICAL_SECTION section;
  bool section_in_use = false;
};

// Elapsed-time meter on a monotonic millisecond clock.
class rv_timer {
 public:
  rv_timer();
  // Seconds since the last reading (or construction); starts a new lap.
  long double elapsed();

 private:
  int64_t last_ms;
};

// Takes up to n of the bits of `mask` that are set in `word`, lowest first,
// writes their indices to `out` and clears them together; returns how many
// were taken.
int rv_claim_bits(std::atomic<uint32_t>& word, uint32_t mask, int n, int* out);

}  // namespace rv_core_local

namespace rvu_core {

// A job handed to a thread environment: the environment calls `function`
// with the job and the environment of the thread that runs it.
struct rvu_thread_job {
  void (*function)(rvu_thread_job* job, rvu_thread_env* caller) = nullptr;
  rvu_thread_job* link = nullptr;  // free for the environment's lists
  void* owner = nullptr;
  int kind = 0;
};

// Told when the dependency count of a top-level queue crosses zero
// (`delta` +1 or -1, 0 for none) or its limit does (`limit_signal`).
class rvu_thread_dependency_monitor {
 public:
  virtual ~rvu_thread_dependency_monitor() {}
  virtual void update_dependencies(int delta, int limit_signal,
                                   rvu_thread_env* caller) = 0;
};

// A queue of jobs in a thread group.  Without a group (always here) it is an
// ordinary object: constructed, used and destroyed with nothing to detach.
class rvu_thread_queue {
 public:
  rvu_thread_queue() = default;
  rvu_thread_queue(const rvu_thread_queue&) = delete;
  rvu_thread_queue& operator=(const rvu_thread_queue&) = delete;
  virtual ~rvu_thread_queue() {}

  virtual int get_max_jobs() { return 0; }
  // Stores the object told about dependency changes of a top-level queue.
  virtual void attach_monitor(rvu_thread_dependency_monitor* monitor) {
    this->monitor = monitor;
  }
  // Adds `new_dependencies` to the dependency count and `delta_max` to the
  // dependency limit; crossings of zero pass up to the parent, else to the
  // monitor.  False once the queue counts as terminated.
  virtual bool note_dependencies(int new_dependencies, int delta_max,
                                 rvu_thread_env* caller);
  virtual void on_join(rvu_thread_env* caller) { (void)caller; }
  virtual void on_terminate(rvu_thread_env* caller) { (void)caller; }

  bool is_attached() const { return group != nullptr; }
  void set_parent(rvu_thread_queue* parent) { super_queue = parent; }
  bool is_terminated() const { return terminated; }

  // Hands `job` to the caller's environment, which runs it on one of the
  // group's threads.  A failure recorded for the group is rethrown first.
  // With `all_scheduled` no further job may be scheduled.
  void schedule_job(rvu_thread_job* job, rvu_thread_env* caller,
                    bool all_scheduled = false);
  // No further job will be scheduled: the job bits are cleared and the
  // environment is told, once.
  void all_done(rvu_thread_env* caller);
  // Status bits: jobs may still be scheduled, the queue has jobs of its own.
  enum : int { RVU_QUEUE_OPEN = 1, RVU_QUEUE_HAS_JOBS = 2 };
  int get_queue_status() const { return queue_status.load(); }

  // Called by an environment when it attaches the queue to its group (with
  // the queue's maximum jobs) and when it detaches it.
  void note_attached(void* group, int max_jobs);
  void note_detached();
  void* get_group() const { return group; }

 protected:
  void* group = nullptr;
  int max_jobs = 0;
  std::atomic<int> queue_status{0};
  rvu_thread_queue* super_queue = nullptr;
  rvu_thread_dependency_monitor* monitor = nullptr;
  bool terminated = false;
  std::atomic<int> dependency_count{0};
  std::atomic<int> dependency_limit{0};
};

// A failure caught on a thread of a group: the thrown int, or 'rvuM' for an
// allocation failure.
struct rvu_thread_failure {
  std::atomic<bool> failed{false};
  int code = 0;
};

// The engine's side of a thread environment: one object per thread of a
// group.  Implemented by whatever creates thread groups (nothing in this
// system does); the engine only calls these operations.
class rvu_thread_env {
 public:
  virtual ~rvu_thread_env() {}
  // Identity of the caller's thread group.
  virtual void* get_group() = 0;
  // The group's record of a failure caught on any of its threads.
  virtual rvu_thread_failure* get_failure() = 0;
  virtual int get_num_threads() = 0;
  // Index of the caller's thread in its group (0 for the group's owner).
  virtual int get_thread_idx() = 0;
  // Attaches `queue` (under `super_queue` when not null) with its jobs run
  // in the thread domain named `domain`; false when refused.
  virtual bool attach_queue(rvu_thread_queue* queue, rvu_thread_queue* super_queue,
                            const char* domain) = 0;
  // Waits until every job of `queue` has run and the queue reported all
  // done, then detaches it; false, with the group's failure code, when a
  // failure was recorded.
  virtual bool join(rvu_thread_queue* queue, int* error_code) = 0;
  // Runs `job` of `queue` on one of the group's threads.
  virtual void run_job(rvu_thread_queue* queue, rvu_thread_job* job) = 0;
  // `queue` will schedule no more jobs.
  virtual void queue_done(rvu_thread_queue* queue) = 0;
  // Blocks until the group is woken (a wake-up that came first is not
  // lost), running pending work meanwhile.
  virtual void wait_for_group() = 0;
  virtual void wake_group() = 0;

  // Lets the group finish the code-stream's background work, then leaves
  // the code-stream single-threaded again; true at once for a code-stream
  // never bound to an environment.  False, with the failure code, when the
  // group recorded a failure.
  bool cs_terminate(rvu_codestream codestream, int* error_code = nullptr);
};

// Per-group state hung on a thread group, such as a set of locks.  Without a
// group no lock exists and none is taken.
class rvu_thread_context {
 public:
  rvu_thread_context() = default;
  rvu_thread_context(const rvu_thread_context&) = delete;
  rvu_thread_context& operator=(const rvu_thread_context&) = delete;
  virtual ~rvu_thread_context();

  // Creates the locks (lock_total of them) and joins the caller's group.
  virtual void join_env(rvu_thread_env* env);
  // Leaves the group and destroys the locks.
  virtual void part_env(rvu_thread_env* env);
  virtual int lock_total() { return 0; }
  virtual void widen(int num_threads) { (void)num_threads; }
  // Unlocks every lock held under `key`.
  virtual void release_locks(rvu_thread_env* key);

  // Rethrows a failure recorded for the group when asked to ('rvuM' as
  // std::bad_alloc, any other code as an int), then takes the lock.
  void acquire_lock(int idx, rvu_thread_env* env, bool check_failure);
  void release_lock(int idx);

  // The group's failure record (a record of the context's own without an
  // environment).
  using failure_record = rvu_thread_failure;
  failure_record* failure = nullptr;
  int get_num_locks() const { return num_locks; }
  // The thread group of the environment the context joined, or null.
  void* get_bound_group() const { return group; }
  rvu_thread_env* lock_holder(int idx) const { return locks[idx].holder; }

 protected:
  struct lock_record {
    rv_core_local::rv_mutex mutex;
    rvu_thread_env* holder = nullptr;
  };
  void* group = nullptr;
  int num_locks = 0;
  lock_record* locks = nullptr;
  bool owns_failure = false;
};

}  // namespace rvu_core

namespace rvu_core {
class rvu_multi_synthesis;
}

namespace rv_core_local {

// Ends the work of a tile's multi-component synthesis (with the
// environment it was used with, none in this system), deletes it and
// leaves the pointer null.  Nothing happens for a null pointer.
void rv_release_synthesis(rvu_core::rvu_multi_synthesis*& synthesis,
                          rvu_core::rvu_thread_env* env);

}  // namespace rv_core_local
