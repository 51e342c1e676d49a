// Locks, timers, thread queues, thread domains and thread contexts of the
// engine.
//
// The engine is written for thread groups, but nothing in this system creates
// a thread environment: queues are constructed and destroyed without ever
// being attached, no context lock is taken and everything runs on the
// caller's thread.  With a group, queues hang in a tree per group, their jobs
// run in named thread domains, ordered by sequence, on whichever thread of
// the group takes them, and an error thrown inside a job is kept by the group
// and rethrown on its next entry, until the operation that reports it to its
// caller clears it (`clear_failure`).  The engine creates no thread: whoever
// builds a group (`rvu_thread_env::create` and `add_thread`, defined outside
// the engine library) starts the worker threads and has each run
// `rvu_thread_entity::run_worker`.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace rvu_core {
class rvu_thread_env;
class rvu_thread_entity;
class rvu_thread_queue;
class rvu_thread_context;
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

// Counting semaphore on which a thread of a group sleeps.
class rv_semaphore {
 public:
  // Adds one to the count; false when the count cannot grow.
  bool release();
  // Waits without time limit until the count is positive and takes one.
  void wait();

 private:
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
};

// Clears bit `idx` of `word`; tells whether it was set.
bool rv_clear_bit(std::atomic<uint32_t>& word, int idx);

// Takes up to n of the bits of `mask` that are set in `word`, lowest first,
// writes their indices to `out` and clears them together; returns how many
// were taken.
int rv_claim_bits(std::atomic<uint32_t>& word, uint32_t mask, int n, int* out);

struct rv_thread_group;
struct rv_work_domain;
struct rv_work_sequence;
struct rv_job_cell;
struct rv_wait_condition;

}  // namespace rv_core_local

namespace rvu_core {

// A job handed to a thread group: the thread that takes it calls `function`
// with the job and its own environment.  `queue` and `slot` record the
// binding of the job to a queue's job cell.
struct rvu_thread_job {
  void (*function)(rvu_thread_job* job, rvu_thread_env* caller) = nullptr;
  rvu_thread_job* link = nullptr;  // free for the owner's lists
  void* owner = nullptr;
  int kind = 0;
  rvu_thread_queue* queue = nullptr;
  int slot = -1;
};

// Binding options of `rvu_thread_queue::schedule_job`.
enum : int { RVU_THREAD_AUTO_BIND_ONCE = 1, RVU_THREAD_JOB_REBIND_0 = 2 };
// Attach flags of `rvu_thread_entity::attach_queue`.
enum : int { RVU_THREAD_QUEUE_APPEND = 1, RVU_THREAD_QUEUE_SAFE_CONTEXT = 2 };

// Told when the dependency count of a top-level queue crosses zero
// (`delta` +1 or -1, 0 for none) or its limit does (`limit_signal`).
class rvu_thread_dependency_monitor {
 public:
  virtual ~rvu_thread_dependency_monitor() {}
  virtual void update_dependencies(int delta, int limit_signal,
                                   rvu_thread_env* caller) = 0;
};

// A queue of jobs in a thread group.  Without a group it is an ordinary
// object: constructed, used and destroyed with nothing to detach.
class rvu_thread_queue {
 public:
  rvu_thread_queue() = default;
  rvu_thread_queue(const rvu_thread_queue&) = delete;
  rvu_thread_queue& operator=(const rvu_thread_queue&) = delete;
  virtual ~rvu_thread_queue();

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

  bool is_attached() const { return attached_group.load() != nullptr; }
  void set_parent(rvu_thread_queue* parent) { super_queue = parent; }
  bool is_terminated() const { return terminated; }

  // Binds `count` jobs to the job cells from `first_idx` on.
  void bind_jobs(rvu_thread_job* const* jobs, int count, int first_idx);
  // Runs `count` jobs on the group's threads.  A failure recorded for the
  // group is rethrown first.  With `all_scheduled` no further job may be
  // scheduled.
  void schedule_jobs(rvu_thread_job* const* jobs, int count, rvu_thread_env* caller,
                     bool all_scheduled = false);
  // As `schedule_jobs` for one job, bound first as `bind_option` says.
  void schedule_job(rvu_thread_job* job, rvu_thread_env* caller,
                    bool all_scheduled = false, int bind_option = 0);
  // No further job will be scheduled.
  void all_done(rvu_thread_env* caller);

  // Status bits: jobs may still be scheduled, the queue has jobs of its own,
  // termination requested, an entity waits; 16 per unfinished job set or
  // sub-queue above.
  enum : int {
    RVU_QUEUE_OPEN = 1,
    RVU_QUEUE_HAS_JOBS = 2,
    RVU_QUEUE_TERMINATING = 4,
    RVU_QUEUE_WAITED_FOR = 8,
    RVU_QUEUE_UNIT = 16
  };
  int get_queue_status() const { return queue_status.load(); }
  int get_sequence_idx() const { return sequence_idx; }
  rvu_thread_queue* get_super_queue() const { return super_queue; }
  rvu_thread_queue* get_first_sub_queue() const { return first_sub_queue; }
  rvu_thread_queue* get_next_sibling() const { return next_sibling; }
  rv_core_local::rv_thread_group* get_group() const { return attached_group.load(); }
  // Name of the thread domain the queue's jobs run in ("" for the unnamed
  // domain), or null for a queue without jobs of its own.
  const char* get_domain_name() const;

 protected:
  // What the destructor does to a queue still attached: warns, closes the
  // queue and its sub-queues, withdraws the jobs no thread has started,
  // waits for the started ones and detaches.  A derived queue whose jobs
  // use its own members calls it first in its destructor.
  void retire();

 private:
  friend class rvu_thread_entity;
  friend struct rv_core_local::rv_thread_group;
  struct scheduling_hold;
  // Counts the caller as scheduling, so that the queue cannot finish (and
  // be detached) under it; false when the queue has finished already, or
  // was never attached.
  bool take_hold();
  // Checks and closing shared by the two scheduling functions; false when
  // the call has nothing left to do.
  bool check_schedule(rvu_thread_env* caller, bool held, bool all_scheduled, bool single);
  // Links `count` jobs into the queue's sequence; the caller holds the
  // queue.  Job cells are taken first: when that fails nothing is linked
  // or counted, the failure is recorded for the group and rethrown.
  void enqueue(rvu_thread_job* const* jobs, int count, rvu_thread_entity* caller);
  // Clears the open bit and, when it was set, lets go of the queue's hold
  // on its domain sequence and on its own job set.
  bool close(rvu_thread_entity* caller);
  void job_finished(rvu_thread_entity* caller);

  std::atomic<rv_core_local::rv_thread_group*> attached_group{nullptr};
  bool owned_by_group = false;
  int attach_flags = 0;
  rvu_thread_queue* next_sibling = nullptr;
  rvu_thread_queue* prev_sibling = nullptr;
  rvu_thread_queue* super_queue = nullptr;
  rvu_thread_queue* first_sub_queue = nullptr;
  rvu_thread_dependency_monitor* monitor = nullptr;
  bool terminated = false;
  int sequence_idx = 0;
  rv_core_local::rv_work_sequence* sequence = nullptr;
  rv_core_local::rv_work_domain* domain = nullptr;
  std::atomic<int> max_jobs{0};
  std::atomic<int> queue_status{0};
  // The entities waiting for the queue: the first one's condition, which
  // chains the others' (under the group mutex).
  rv_core_local::rv_wait_condition* waiter = nullptr;
  std::atomic<int> bind_count{0};
  std::atomic<int> bind_mode{0};  // 0 none, else the option used, 3 for bind_jobs
  // Jobs scheduled and not finished, plus one while scheduling is open and
  // one for every call that is scheduling jobs; the queue finishes when it
  // drops to 0.
  std::atomic<int> jobs_in_flight{0};
  std::atomic<int> dependency_count{0};
  std::atomic<int> dependency_limit{0};
};

// A failure caught on a thread of a group: the thrown int, or 'rvuM' for an
// allocation failure.
struct rvu_thread_failure {
  std::atomic<bool> failed{false};
  int code = 0;
};

// One thread's membership of a thread group.  The entity that creates the
// group is thread 0; worker threads each have their own entity.
class rvu_thread_entity {
 public:
  rvu_thread_entity();
  rvu_thread_entity(const rvu_thread_entity&) = delete;
  rvu_thread_entity& operator=(const rvu_thread_entity&) = delete;
  virtual ~rvu_thread_entity();

  // Identity of the caller's thread group (null without one).
  rv_core_local::rv_thread_group* get_group() const { return group; }
  // The group's record of a failure caught on any of its threads.
  rvu_thread_failure* get_failure();
  int get_num_threads() const;
  // Index of the caller's thread in its group (0 for the group's owner).
  int get_thread_idx() const { return thread_idx; }
  // The first of the group's top-level queues (the others follow as its
  // siblings), or null.
  rvu_thread_queue* get_first_queue() const;

  // Attaches `queue` to the group, under `super_queue` when not null, with
  // its jobs run in the domain named `domain` at sequence `sequence_idx`;
  // false when refused.
  bool attach_queue(rvu_thread_queue* queue, rvu_thread_queue* super_queue,
                    const char* domain, int sequence_idx = 0, int flags = 0);
  // Waits until `queue` (every top-level queue when null; its sub-queues
  // only with `descendants_only`) has finished, then detaches it.  False,
  // with the group's failure code, when a failure was recorded.
  bool join(rvu_thread_queue* queue, bool descendants_only = false,
            int* error_code = nullptr);
  // The same for the queue and all of its sub-queues.
  bool join(rvu_thread_queue* queue, int* error_code) {
    return join(queue, false, error_code);
  }
  // Asks the queue and its sub-queues to stop, then joins.
  bool terminate(rvu_thread_queue* queue, bool descendants_only = false,
                 int* error_code = nullptr);
  // Runs the group's jobs this thread can take, then blocks until
  // `wake_group` is called on this entity (a wake-up that came first is not
  // lost), running jobs meanwhile.
  void wait_for_group();
  void wake_group();

  // Waiting for something another thread signals.  `begin_wait` takes a
  // condition naming what is waited for, to be handed to whoever signals
  // it (`signal_condition`, from any thread of the group);
  // `wait_condition` returns true once it is signalled, running the
  // group's jobs meanwhile, or false when, with `stop_on_failure`, the
  // group records a failure first; `end_wait` gives back the condition
  // taken last.  A condition must not be signalled after it is given back.
  rv_core_local::rv_wait_condition* begin_wait(const char* text) { return take_condition(text); }
  bool wait_condition(rv_core_local::rv_wait_condition* cond, bool stop_on_failure = true);
  void end_wait() { release_condition(); }
  static void signal_condition(rv_core_local::rv_wait_condition* cond);

  // Group mutex, counted per entity so that it is locked only once.
  void enter_group_mutex();
  void leave_group_mutex();
  // Rethrows a failure recorded for the group (after taking and releasing
  // the group mutex).
  void rethrow_group_failure();
  // Records the failure being handled (inside a catch block) for the group;
  // only the first is kept.
  void handle_exception(int code);
  // Ends the group's failed state once the failed work has left the group
  // (no queue attached, and the caller in no job): the group then serves
  // the next piece of work.  The operation that reports a failure to its
  // own caller (a whole-image decode, a region's `finish`) calls it as it
  // ends.  True, with the failure's code, when a failure was recorded;
  // while a queue is still attached it stays recorded, for the queue's
  // owner to meet and clear in turn.
  bool clear_failure(int* error_code = nullptr);

  // Worker threads: runs the group's jobs, sleeping on the thread's
  // semaphore while there are none, until the group shuts down.
  void run_worker();

 protected:
  // Makes a group of at most `max_threads` threads with this entity as
  // thread 0.
  void create_group(int max_threads);
  // Makes this entity the next thread of `owner`'s group; false when the
  // group is full.
  bool join_as_worker(rvu_thread_entity* owner);
  // Wakes every worker and tells them to leave `run_worker`.
  void shut_down_group();
  // Releases the group (thread 0 only, after every worker has left).
  void destroy_group();

 private:
  friend class rvu_thread_queue;
  friend class rvu_thread_context;
  friend struct rv_core_local::rv_thread_group;
  // Takes a wait condition naming `text` from the entity's records.
  rv_core_local::rv_wait_condition* take_condition(const char* text);
  void release_condition();
  // Waits until `cond` is signalled, running jobs meanwhile.  With
  // `stop_on_failure` it also returns when the group records a failure.
  void wait_for(rv_core_local::rv_wait_condition* cond, bool stop_on_failure);
  // Marks the thread idle (and, with `rest`, as waiting with no job of its
  // own under way) and sleeps on its semaphore unless `ready` says there is
  // something to do already.
  template <typename F>
  void park(bool rest, F&& ready);
  void begin_rest();
  void end_rest();
  // Jobs waiting that this thread may take.
  int jobs_for_me() const;
  // Waits until every thread of the group waits with no job under way and
  // no job is left, running jobs meanwhile.
  void synchronise_group();
  // Runs one job of the group if any is available to this thread.
  bool run_one_job();
  // Takes the first job of a sequence that no thread has taken, or null.
  rvu_thread_job* take_job(rv_core_local::rv_work_sequence* s);
  // Waits for a queue's count to drop below one unit; false when another
  // thread detached the queue meanwhile (it may be gone then).
  bool wait_until_finished(rvu_thread_queue* queue);
  void detach(rvu_thread_queue* queue);
  // A job cell from the thread's spare cells, refilled from the group's
  // free list or from a new page; throws std::bad_alloc.
  rv_core_local::rv_job_cell* take_cell();
  // Gives back a chain of cells taken and not used.
  void keep_spare(rv_core_local::rv_job_cell* first, rv_core_local::rv_job_cell* last);
  // A cell taken out of its sequence's list: kept in the ring until no
  // thread can still be reading it.
  void hand_back_cell(rv_core_local::rv_job_cell* cell);
  void flush_ring();
  // Forgets the cells of a group this entity no longer belongs to.
  void forget_cells();

  rv_core_local::rv_thread_group* group = nullptr;
  int thread_idx = 0;
  int mutex_nesting = 0;
  int job_depth = 0;  // jobs this thread is running (nested in its waits)
  enum { RING_SLOTS = 128 };
  rv_core_local::rv_job_cell* ring[RING_SLOTS] = {};
  int ring_pos = 0;
  rv_core_local::rv_job_cell* spare_cells = nullptr;
  rv_core_local::rv_wait_condition* wait_stack = nullptr;
  rv_core_local::rv_wait_condition* free_conditions = nullptr;
  rv_core_local::rv_work_domain* current_domain = nullptr;
  std::atomic<int> wakeups{0};
};

// A thread environment: the entity of one thread of a group.  The engine
// only uses what `rvu_thread_entity` offers; creating the group and its
// threads belongs to whoever links the environment's implementation (the
// engine library has none and starts no thread).
class rvu_thread_env : public rvu_thread_entity {
 public:
  rvu_thread_env() = default;
  // Ends the group it still owns through rvu_thread_env_teardown.
  ~rvu_thread_env() override;

  // Makes a group with this environment as thread 0; false when it already
  // has one.
  bool create();
  // Adds worker threads until the group has `num_threads` threads (at most
  // 32); returns the number it has.
  int add_thread(int num_threads);
  // Waits for every queue, stops the workers and releases the group; false
  // with the failure code when the group recorded one.
  bool destroy(int* error_code = nullptr);

  // Lets the group finish the code-stream's background work, then leaves
  // the code-stream single-threaded again; true at once for a code-stream
  // never bound to an environment.  False, with the failure code, when the
  // group recorded a failure.
  bool cs_terminate(rvu_codestream codestream, int* error_code = nullptr);
};

// Ends the group of an environment destroyed while it still owns one (stops
// its threads and releases the group).  The engine starts no thread: this
// is set by whatever creates the environment's threads, before the first
// group is made; null, an environment is destroyed without ending a group.
extern void (*rvu_thread_env_teardown)(rvu_thread_env* env);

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

  // The group's failure record (`own_failure` without an environment, or
  // once the group has gone).
  using failure_record = rvu_thread_failure;
  failure_record* failure = nullptr;
  int get_num_locks() const { return num_locks; }
  // The thread group of the environment the context joined, or null.
  void* get_bound_group() const { return group; }
  rvu_thread_env* lock_holder(int idx) const { return locks[idx].holder; }

 protected:
  struct alignas(64) lock_record {
    rv_core_local::rv_mutex mutex;
    rvu_thread_env* holder = nullptr;
  };
  void* group = nullptr;
  int num_locks = 0;
  lock_record* locks = nullptr;
  // Kept in the context, so that neither entering without a group nor the
  // end of the group (run from destructors) has anything to allocate.
  failure_record own_failure;

 private:
  friend struct rv_core_local::rv_thread_group;
  friend class rvu_thread_entity;
  rvu_thread_context* next_context = nullptr;
  rvu_thread_context* prev_context = nullptr;
};

}  // namespace rvu_core

namespace rvu_core {
class rvu_multi_synthesis;
}

namespace rv_core_local {

// Ends the work of a tile's multi-component synthesis in the group of
// `env` (when given: its queues are told to stop and detached once their
// jobs have ended), deletes it and leaves the pointer null.  Nothing
// happens for a null pointer.
void rv_release_synthesis(rvu_core::rvu_multi_synthesis*& synthesis,
                          rvu_core::rvu_thread_env* env);

}  // namespace rv_core_local
