// A code-stream's side of a thread environment.
//
// Once a code-stream is bound to an environment its shared structures are
// guarded by three locks, its cell pool is shared, every worker thread takes
// cells through its own cell user, and two background jobs (job A: queued
// resolutions, tiles to open or close, output flushing; job B: queued
// resolutions) run on the group's threads.  Nothing in this system creates
// an environment, so no code-stream is ever bound; a lock asked for without
// one is reported as the caller's error.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/jpeg2000/common/rv_threads.h"

namespace rv_core_local {

struct rv_stream_state;
struct rv_precinct;
class rv_cell_user;

// Per-thread statistics of distortion-length slopes of an output
// code-stream: a histogram, its lowest and highest bins in use, byte
// counters and a growth step that doubles up to 16.  A worker's copy is
// merged into the code-stream's when the binding ends.
struct rv_slope_stats {
  static constexpr int BINS = 2048;
  int64_t counts[BINS] = {};
  int min_bin = BINS;
  int max_bin = -1;
  int64_t bytes = 0;
  int64_t header_bytes = 0;
  int step = 1;
  // An empty record with the same growth step.
  rv_slope_stats* clone() const;
  void merge(const rv_slope_stats& other);
};

// Record of a lock-free list of background work.  The value 1 in `link`
// marks a record whose consumer has detached from the list.
struct rv_background_record {
  std::atomic<uintptr_t> link{0};
  virtual ~rv_background_record() {}
};

// A resolution queued for background packet work.
struct rv_resolution_work : rv_background_record {
  std::atomic<int> counter{0};  // work items outstanding
  virtual void run(rvu_core::rvu_thread_env* env) = 0;
  // Taken off the list by a reset (or the context's end) without running.
  virtual void dropped() { counter = 0; }
};

// A tile slot queued for background opening or closing.
struct rv_tile_work : rv_background_record {
  int tile = -1;
};

// Multi-producer, single-consumer list of background records.
class rv_background_list {
 public:
  void push(rv_background_record* r);
  // The head record, taken off the list, or null.
  rv_background_record* pop();

 private:
  std::atomic<rv_background_record*> head{nullptr};
  std::atomic<rv_background_record*> tail{nullptr};
};

// Status bits of the context.
enum : uint32_t {
  RV_JOB_A = 0x1,
  RV_JOB_B = 0x2,
  RV_WORK_FLUSH = 0x10,
  RV_WORK_TRIM = 0x20,
  RV_WORK_RESOLUTIONS = 0x40,
  RV_WORK_PACKETS = 0x80,
  RV_WORK_TILES = 0x100,
  RV_TERMINATING = 0x1000,
  RV_ALL_DONE = 0x2000,
  RV_A_IN_PROGRESS = 0x10000,
  RV_B_IN_PROGRESS = 0x20000,
  RV_WAITING = 0x40000
};

void cs_thread_context_callback(rvu_core::rvu_thread_job* job, rvu_core::rvu_thread_env* env);

class rv_cs_thread_context : public rvu_core::rvu_thread_context,
                             public rvu_core::rvu_thread_queue {
 public:
  explicit rv_cs_thread_context(rv_stream_state* cs);
  ~rv_cs_thread_context() override;

  // As a thread context.
  void join_env(rvu_core::rvu_thread_env* env) override;
  void part_env(rvu_core::rvu_thread_env* env) override;
  int lock_total() override { return 3; }
  void widen(int num_threads) override;

  // As a thread queue.
  int get_max_jobs() override { return 2; }
  void on_join(rvu_core::rvu_thread_env* caller) override { on_terminate(caller); }
  // Asks the background jobs to stop: terminating, and all done at once when
  // neither job is requested.
  void on_terminate(rvu_core::rvu_thread_env* caller) override;

  // Hands the user array over; users 1 to the thread count join the pool.
  void set_users(rv_cell_user* users);
  // Gives each worker a copy of `main` (when not null).
  void set_statistics(const rv_slope_stats* main);
  // Merges every worker's statistics into `main` (when not null) and
  // deletes them.
  void merge_statistics(rv_slope_stats* main);
  // Gives users 1 to the thread count back to the pool.
  void detach_users();

  // Schedules background work of the kinds in `flags`, requesting job A or
  // job B as the kinds need; false when the context is terminating or
  // waiting for a reset and took nothing.
  bool schedule_work(uint32_t flags, rvu_core::rvu_thread_env* env);
  void queue_resolution(rv_resolution_work* r) { resolutions.push(r); }
  void queue_tile(int tile);
  // Leaves the group without an environment: warns, withdraws the jobs no
  // thread has started and waits for the running ones.
  void withdraw() { retire(); }
  // Waits for the running jobs, drops queued work and empties both lists.
  void reset(rvu_core::rvu_thread_env* env);

  uint32_t get_status() const { return status.load(); }
  int get_thread_count() const { return thread_count; }
  rv_slope_stats* worker_statistics(int i) const {
    return (statistics != nullptr && i >= 1 && i <= thread_count) ? statistics[i] : nullptr;
  }

 private:
  friend void cs_thread_context_callback(rvu_core::rvu_thread_job*, rvu_core::rvu_thread_env*);
  void run_job_a(rvu_core::rvu_thread_env* env);
  void run_job_b(rvu_core::rvu_thread_env* env);
  // Tells the queue or the waiting group what a status change finished.
  void report(uint32_t old_status, uint32_t new_status, rvu_core::rvu_thread_env* env);
  // Ends a job whose work threw, or a request whose job could not be
  // scheduled: clears `bits` (its request and its work in progress) and
  // tells the queue or a waiting group.
  void end_after_failure(uint32_t bits, rvu_core::rvu_thread_env* env);
  void drain_resolutions(rvu_core::rvu_thread_env* env);
  void process_tiles(rvu_core::rvu_thread_env* env);
  int take_tile_request(rv_background_record* r, int& t);

  rv_stream_state* cs;
  int thread_count = 0;
  rv_cell_user* users = nullptr;
  rv_slope_stats** statistics = nullptr;  // [0..32], entry 0 unused
  rv_mutex mutex;
  rvu_core::rvu_thread_job job_a, job_b;
  std::atomic<uint32_t> status{0};
  rvu_core::rvu_thread_env* waiting = nullptr;
  rv_background_list resolutions;
  rv_background_list tiles;
  std::atomic<int> resolutions_queued{0};
  std::atomic<int> tiles_queued{0};
};

// Binds the code-stream to `env`: the first binding makes the pool shared,
// creates the context and enters it into the environment.  An environment
// of another thread group than the one bound is the caller's error.
void rv_bind_env(rv_stream_state* cs, rvu_core::rvu_thread_env* env);
// Leaves the environment, merges and frees the workers' statistics, gives
// their users back and deletes the context.
void rv_unbind_env(rv_stream_state* cs, rvu_core::rvu_thread_env* env);
// Takes lock `idx` of the bound code-stream (rethrowing a failure the group
// recorded); without a binding the caller has made an error.
void rv_take_cs_lock(rv_stream_state* cs, int idx, rvu_core::rvu_thread_env* env);
void rv_release_cs_lock(rv_stream_state* cs, int idx);
// With an environment: binds it and holds lock 0 of the code-stream for the
// scope (also when an error leaves it); without one does nothing.
class rv_cs_scope_lock {
 public:
  rv_cs_scope_lock(rv_stream_state* cs, rvu_core::rvu_thread_env* env, bool reset = false);
  ~rv_cs_scope_lock();
  rv_cs_scope_lock(const rv_cs_scope_lock&) = delete;
  rv_cs_scope_lock& operator=(const rv_cs_scope_lock&) = delete;

 private:
  rv_stream_state* cs;
  bool locked = false;
};
// Finishes a closure left pending on tile slot `idx`: a tile closed while
// its data were still being read is released once they are all in.
// A tile still queued for background closure is closed now.
void rv_finish_pending_closure(rv_stream_state* cs, int idx,
                               rvu_core::rvu_thread_env* env = nullptr);
// Closes the open tile of slot `idx` (the caller holds lock 0 when the
// code-stream is bound): a persistent code-stream keeps it for opening
// again, any other releases it once its data are all read.  Deferred
// precinct releases are taken first.
void rv_close_tile(rv_stream_state* cs, int idx, rvu_core::rvu_thread_env* env);
// The cell user of the caller's thread.
rv_cell_user* rv_user_for(rv_stream_state* cs, rvu_core::rvu_thread_env* env);

// Precincts whose blocks were all closed on other threads wait in a
// lock-free list of the code-stream until a thread holding lock 0 (or the
// last owner) releases them.
constexpr int RV_PRECINCT_RELEASED = 0x10;
struct rv_deferred_precinct {
  rv_precinct* precinct;
  rv_deferred_precinct* next;
};
void rv_defer_precinct_release(rv_stream_state* cs, rv_precinct* p);
// Closes every queued precinct: in use cleared, released set, and the data
// of an addressable precinct, or of a complete one in a code-stream that is
// not persistent, given back.  Returns how many were queued.
int rv_process_deferred_releases(rv_stream_state* cs, rvu_core::rvu_thread_env* env);
// Gives back the data of every queued precinct.
int rv_flush_deferred_releases(rv_stream_state* cs);

}  // namespace rv_core_local
