// Locks, timers, thread queues and thread contexts of the engine.
//
// The engine is written for thread groups, but nothing in this system creates
// a thread environment: queues are constructed and destroyed without ever
// being attached, no context lock is taken and everything runs on the
// caller's thread.  What is here is the part of the machinery that exists on
// that road: the objects, their virtual slots, the counter arithmetic, and
// the errors a caller meets when it hands the engine an environment it never
// configured.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace rvu_core {
class rvu_thread_env;  // never defined: no environment exists here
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

 protected:
  void* group = nullptr;
  rvu_thread_queue* super_queue = nullptr;
  rvu_thread_dependency_monitor* monitor = nullptr;
  bool terminated = false;
  std::atomic<int> dependency_count{0};
  std::atomic<int> dependency_limit{0};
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

  // The group's failure record.
  struct failure_record {
    bool failed = false;
    int code = 0;
  };
  failure_record* failure = nullptr;

 protected:
  struct lock_record {
    rv_core_local::rv_mutex mutex;
    rvu_thread_env* holder = nullptr;
  };
  void* group = nullptr;
  int num_locks = 0;
  lock_record* locks = nullptr;
};

}  // namespace rvu_core
