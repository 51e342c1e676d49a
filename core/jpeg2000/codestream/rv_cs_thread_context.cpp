/*
 * Runs the background work of one code-stream on a thread group and guards the state it shares
 * with callers. Requests go on lock-free lists and schedule_work sets bits in the atomic status
 * word; two jobs take those bits and empty the lists, until a reset or termination stops them. A
 * request must be on its list before schedule_work is called. rv_bind_env makes the context when
 * an environment is first seen; rv_unbind_env waits, merges the per-thread statistics and deletes
 * it. Closed precincts wait on a separate stack until one thread takes them all.
 */
#include "core/jpeg2000/codestream/rv_cs_thread_context.h"

#include <new>
#include <thread>

#include "core/jpeg2000/codestream/rv_tiles.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace rv_core_local {

using rvu_core::rvu_thread_env;
using rvu_core::rvu_thread_job;

namespace {

// Link value of a record that pop has taken as the last of its list. It cannot be a record's
// address, since those are aligned; 0 means that no successor is linked yet.
constexpr uintptr_t DETACHED = 1;
constexpr int MAX_WORKERS = 32;  // users 1 to 32 of the code-stream's 33
constexpr const char* DOMAIN_NAME = "Codestream-Background-Thread-Domain";

[[noreturn]] void core_error(const char* text) {
  {
    rvu_core::rvu_error e(rvu_core::RVU_CORE_ERROR);
    e << text;
  }
  rv_error_ended();
}

// Holds a context lock for a scope (also when an error leaves it).
class lock_guard {
 public:
  lock_guard(rvu_core::rvu_thread_context* ctx, int idx, rvu_thread_env* env, bool check)
      : ctx(ctx), idx(idx) {
    ctx->acquire_lock(idx, env, check);
  }
  ~lock_guard() { ctx->release_lock(idx); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  rvu_core::rvu_thread_context* ctx;
  int idx;
};

// Gives back the code-block data a precinct holds.
void close_reference(rv_precinct* p, rv_cell_user* user) {
  for (rv_precinct_band& b : p->bands) {
    const size_t leaves = size_t(b.blocks.x) * size_t(b.blocks.y);
    for (size_t i = 0; i < leaves && i < b.nodes.size(); i++) b.nodes[i].release_data(user);
  }
}

}  // namespace

// Completes a close that was put off. A close still queued is carried out in full; otherwise the
// mark goes, and the tile is released if it is closed, finished and not to be kept.
void rv_finish_pending_closure(rv_stream_state* cs, int idx, rvu_thread_env* env) {
  rv_tile_slot& slot = cs->slots[idx];
  if (slot.status & RV_TILE_CLOSE_QUEUED) {
    rv_close_tile(cs, idx, env);
    return;
  }
  slot.status &= ~RV_TILE_CLOSE_PENDING;
  rv_tile* t = slot.tile;
  if (t == nullptr || t == RV_EMPTY_TILE) return;
  if (t->closed && t->finished && !cs->keep_tiles) rv_release_tile(cs, t);
}

// ---- Slope statistics ---------------------------------------------------------

rv_slope_stats* rv_slope_stats::clone() const {
  // Takes over the step but not the counts: merge adds the clone to its origin later, and copied
  // counts would then be added twice.
  rv_slope_stats* s = new rv_slope_stats;
  s->step = step;
  return s;
}

// Visits the bins between o's bounds, and widens the range to cover both: 5 to 9 merged into 7 to
// 12 gives 5 to 12.
void rv_slope_stats::merge(const rv_slope_stats& o) {
  for (int i = o.min_bin; i <= o.max_bin && i < BINS; i++)
    if (i >= 0) counts[i] += o.counts[i];
  if (o.min_bin < min_bin) min_bin = o.min_bin;
  if (o.max_bin > max_bin) max_bin = o.max_bin;
  bytes += o.bytes;
  header_bytes += o.header_bytes;
  if (o.step > step) step = o.step;
}

// ---- Background lists ---------------------------------------------------------

void rv_background_list::push(rv_background_record* r) {
  // Several threads may push at once, as the exchange of tail gives each a different predecessor.
  // The link is zeroed before that, because the next producer may write to it right after.
  r->link.store(0);
  rv_background_record* old = tail.exchange(r);
  if (old == nullptr) {
    head.store(r);
    return;
  }
  // If pop has already taken the predecessor, nobody will follow its link, so the new record
  // becomes the head itself.
  if (old->link.exchange(reinterpret_cast<uintptr_t>(r)) == DETACHED) head.store(r);
}

// For one consumer at a time. Null can also mean that a producer has swapped tail but not yet
// stored head, which is why work has to be scheduled after the push.
rv_background_record* rv_background_list::pop() {
  rv_background_record* r = head.load();
  if (r == nullptr) return nullptr;
  uintptr_t next = r->link.load();
  if (next == 0) {
    // The last record: leave the list before a producer links to it.
    head.store(nullptr);
    uintptr_t expected = 0;
    // Settles the race for the last record: either the mark goes in first and the next producer
    // sets head, or a link went in first and the record is taken like any other. The store to head
    // above must precede the mark, or it could wipe out that producer's head.
    if (r->link.compare_exchange_strong(expected, DETACHED)) {
      rv_background_record* want = r;
      if (!tail.compare_exchange_strong(want, nullptr)) {
        // A producer has taken `r` as its predecessor: it sees the mark
        // and makes its record the head.  Wait until it has written the
        // link, so `r` can be queued again.
        while (r->link.load() == DETACHED) std::this_thread::yield();
      }
      return r;
    }
    next = expected;  // a producer linked a record meanwhile
  }
  head.store(reinterpret_cast<rv_background_record*>(next));
  return r;
}

// ---- The context --------------------------------------------------------------

rv_cs_thread_context::rv_cs_thread_context(rv_stream_state* cs) : cs(cs) {
  mutex.create(1000);
  // Both jobs share one callback, which tells them apart by kind.
  job_a.function = job_b.function = cs_thread_context_callback;
  job_a.owner = job_b.owner = static_cast<void*>(this);
  job_a.kind = 0;
  job_b.kind = 1;
}

rv_cs_thread_context::~rv_cs_thread_context() {
  retire();  // no job of the queue runs once its members are gone
  detach_users();
  merge_statistics(nullptr);
  while (rv_background_record* r = tiles.pop()) delete r;
  // Unlike tile records, these are not deleted here but told through dropped.
  while (rv_background_record* r = resolutions.pop())
    static_cast<rv_resolution_work*>(r)->dropped();
  mutex.destroy();
}

void rv_cs_thread_context::join_env(rvu_thread_env* env) {
  rvu_thread_context::join_env(env);
  if (env != nullptr && !is_attached() && env->attach_queue(this, nullptr, DOMAIN_NAME)) {
    rvu_thread_job* jobs[2] = {&job_a, &job_b};
    bind_jobs(jobs, 2, 0);
  }
}

// Joins the queue before leaving the group, so that its jobs are done by then. Without an
// environment there is no such wait, and rv_unbind_env withdraws the jobs beforehand.
void rv_cs_thread_context::part_env(rvu_thread_env* env) {
  if (is_attached() && env != nullptr) env->join(this, false, nullptr);
  rvu_thread_context::part_env(env);
}

void rv_cs_thread_context::set_users(rv_cell_user* u) {
  users = u;
  for (int i = 1; i <= thread_count; i++) users[i].attach(cs->pool);
}

void rv_cs_thread_context::set_statistics(const rv_slope_stats* main) {
  if (main == nullptr || thread_count == 0) return;
  // Sized for the largest number of workers, so widen can add clones without moving the array.
  if (statistics == nullptr) statistics = new rv_slope_stats*[MAX_WORKERS + 1]();
  for (int i = 1; i <= thread_count; i++)
    if (statistics[i] == nullptr) statistics[i] = main->clone();
}

void rv_cs_thread_context::widen(int t) {
  if (t > MAX_WORKERS) t = MAX_WORKERS;
  mutex.lock();
  try {
    if (t > thread_count) {
      const rv_slope_stats* main = cs->slope_stats;
      if (main != nullptr && statistics == nullptr)
        statistics = new rv_slope_stats*[MAX_WORKERS + 1]();
      for (int i = thread_count + 1; i <= t; i++) {
        if (users != nullptr) users[i].attach(cs->pool);
        // Counted as soon as its user is attached, so that detach_users covers it even if the
        // clone below throws.
        thread_count = i;
        if (main != nullptr) statistics[i] = main->clone();
      }
    }
  } catch (...) {
    mutex.unlock();
    throw;
  }
  mutex.unlock();
}

// Adds the workers' counts to main, or discards them when main is null. It searches all slots
// instead of going by thread_count, which the destructor has already zeroed through detach_users.
void rv_cs_thread_context::merge_statistics(rv_slope_stats* main) {
  if (statistics == nullptr) return;
  for (int i = 1; i <= MAX_WORKERS; i++) {
    if (statistics[i] == nullptr) continue;
    if (main != nullptr) main->merge(*statistics[i]);
    delete statistics[i];
  }
  delete[] statistics;
  statistics = nullptr;
}

void rv_cs_thread_context::detach_users() {
  if (users != nullptr)
    for (int i = 1; i <= thread_count; i++) users[i].detach();
  thread_count = 0;
}

// Records the requested work and queues the job that serves it. Returns false, with the status
// unchanged, during a termination or a reset's wait. If the job's bit is already set no second job
// is queued: the present one finds the new work bits on its next round.
bool rv_cs_thread_context::schedule_work(uint32_t flags, rvu_thread_env* env) {
  uint32_t f = flags;
  if (f & (RV_WORK_FLUSH | RV_WORK_TRIM | RV_WORK_RESOLUTIONS | RV_WORK_TILES)) f |= RV_JOB_A;
  if (f & RV_WORK_PACKETS) f |= RV_JOB_B;
  uint32_t old = status.load(), now;
  do {
    if (old & RV_ALL_DONE)
      core_error(
          "Something is seriously wrong; a background codestream processing job is "
          "being scheduled, when the background processing queue for this codestream "
          "already identifies itself as `all_done'.  It looks like you must have issued "
          "a global (not queue specific) call to `rvu_thread_entity::join' or "
          "`rvu_thread_entity::terminate' and then gone back to do multi-threaded "
          "processing work with the codestream (perhaps following a "
          "`rvu_codestream::restart' call).  This is OK so long as you first call "
          "`rvu_thread_env::cs_terminate'.");
    now = (old & (RV_TERMINATING | RV_WAITING)) ? old : (old | f);
  } while (!status.compare_exchange_weak(old, now));
  // The jobs this call requested; should scheduling one fail, the requests
  // not scheduled go again (a later request schedules them), so that
  // neither a reset nor a termination waits for a job that never runs.
  uint32_t unscheduled = now & ~old & (RV_JOB_A | RV_JOB_B);
  try {
    // The bits left here were turned on by this very call, so no other thread queues the same job.
    // A bit goes once its job is queued, which leaves the catch with the rest.
    if (unscheduled & RV_JOB_A) {
      schedule_job(&job_a, env);
      unscheduled &= ~uint32_t(RV_JOB_A);
    }
    if (unscheduled & RV_JOB_B) {
      schedule_job(&job_b, env);
      unscheduled &= ~uint32_t(RV_JOB_B);
    }
  } catch (...) {
    end_after_failure(unscheduled, env);
    throw;
  }
  return !(old & (RV_TERMINATING | RV_WAITING));
}

// The record carries just the index; what to do is read from the slot's status, which the caller
// must set beforehand. Counting before the push keeps the consumer's decrement from coming first.
void rv_cs_thread_context::queue_tile(int tile) {
  rv_tile_work* w = new rv_tile_work;
  w->tile = tile;
  tiles_queued++;
  tiles.push(w);
}

// With no job outstanding the termination is complete here; otherwise the last job to leave sets
// RV_ALL_DONE. A second call does nothing.
void rv_cs_thread_context::on_terminate(rvu_thread_env* caller) {
  uint32_t old = status.load(), now;
  do {
    if (old & (RV_TERMINATING | RV_ALL_DONE)) return;
    now = old | RV_TERMINATING;
    if (!(old & (RV_JOB_A | RV_JOB_B))) now |= RV_ALL_DONE;
  } while (!status.compare_exchange_weak(old, now));
  if (now & RV_ALL_DONE) all_done(caller);
}

// Acts on the change of a bit, not on its value, so the one thread whose exchange made the change
// does the signalling.
void rv_cs_thread_context::report(uint32_t old, uint32_t now, rvu_thread_env* env) {
  if ((now & RV_ALL_DONE) && !(old & RV_ALL_DONE)) all_done(env);
  if ((old & RV_WAITING) && !(now & RV_WAITING) && waiting != nullptr) waiting->wake_group();
}

// Each round takes the requested work and marks the job as in progress in a single exchange, so
// requests that arrive during the work are seen in the next round. When none are left, the job's
// request is dropped in that same step, and a later schedule_work queues it anew.
void rv_cs_thread_context::run_job_a(rvu_thread_env* env) {
  for (;;) {
    uint32_t old = status.load(), now, work;
    do {
      now = old & ~0x10171u;
      work = 0;
      // A stop takes precedence over work. The job that leaves last completes a termination, and
      // RV_WAITING goes once neither job is in progress.
      if (old & (RV_TERMINATING | RV_WAITING)) {
        if ((old & RV_TERMINATING) && !(old & RV_JOB_B)) now |= RV_ALL_DONE;
        if (!(now & (RV_A_IN_PROGRESS | RV_B_IN_PROGRESS))) now &= ~uint32_t(RV_WAITING);
      } else if (old & 0x170u) {
        work = old & 0x170u;
        now += RV_A_IN_PROGRESS | RV_JOB_A;
      }
    } while (!status.compare_exchange_weak(old, now));
    report(old, now, env);
    if (work == 0) return;
    try {
      if (work & RV_WORK_RESOLUTIONS) drain_resolutions(env);
      if (work & RV_WORK_TILES) process_tiles(env);
    } catch (...) {
      end_after_failure(RV_JOB_A | RV_A_IN_PROGRESS, env);
      throw;
    }
    // Incremental flushing and trimming concern code-streams being
    // written, which are never written in the background here.
  }
}

// Follows the pattern of run_job_a for packet work. It drains the same list of resolutions, so
// both jobs may be busy with it at once.
void rv_cs_thread_context::run_job_b(rvu_thread_env* env) {
  for (;;) {
    uint32_t old = status.load(), now;
    bool more;
    do {
      now = old & ~0x20082u;
      more = false;
      if (old & (RV_TERMINATING | RV_WAITING)) {
        if ((old & RV_TERMINATING) && !(old & RV_JOB_A)) now |= RV_ALL_DONE;
        if (!(now & (RV_A_IN_PROGRESS | RV_B_IN_PROGRESS))) now &= ~uint32_t(RV_WAITING);
      } else if (old & RV_WORK_PACKETS) {
        now += RV_B_IN_PROGRESS | RV_JOB_B;
        more = true;
      }
    } while (!status.compare_exchange_weak(old, now));
    report(old, now, env);
    if (!more) return;
    try {
      drain_resolutions(env);
    } catch (...) {
      end_after_failure(RV_JOB_B | RV_B_IN_PROGRESS, env);
      throw;
    }
  }
}

// Also serves schedule_work for jobs it failed to queue. Dropping the bits may complete a reset or
// a termination, so this is checked just as when a job leaves.
void rv_cs_thread_context::end_after_failure(uint32_t bits, rvu_thread_env* env) {
  // The job will not run again: its request and its work in progress go,
  // so that neither a reset nor a termination waits for it.
  uint32_t old = status.load(), now;
  do {
    now = old & ~bits;
    if (!(now & (RV_A_IN_PROGRESS | RV_B_IN_PROGRESS))) now &= ~uint32_t(RV_WAITING);
    if ((now & RV_TERMINATING) && !(now & (RV_JOB_A | RV_JOB_B))) now |= RV_ALL_DONE;
  } while (!status.compare_exchange_weak(old, now));
  report(old, now, env);
}

void rv_cs_thread_context::drain_resolutions(rvu_thread_env* env) {
  // A reset or a termination stops the draining at the next record; what
  // is left is dropped by the reset.
  while (!(status.load() & (RV_TERMINATING | RV_WAITING))) {
    // Both jobs consume the list; one at a time takes a record.
    mutex.lock();
    rv_background_record* r = resolutions.pop();
    mutex.unlock();
    if (r == nullptr) return;
    resolutions_queued--;
    // Run outside the mutex, so the other job can take the next record meanwhile.
    static_cast<rv_resolution_work*>(r)->run(env);
  }
}

void rv_cs_thread_context::process_tiles(rvu_thread_env* env) {
  // Held for the whole drain, since callers with an environment open and close tiles under this
  // same lock.
  lock_guard hold(this, 0, env, true);
  while (rv_background_record* r = tiles.pop()) {
    tiles_queued--;
    int t;
    // The slot may have changed since the record was queued: open_tile, for instance, clears a
    // queued opening, and the record then opens nothing.
    const int bits = take_tile_request(r, t);
    if (bits & RV_TILE_CLOSE_QUEUED) {
      rv_close_tile(cs, t, env);
    } else if (bits & RV_TILE_CLOSE_PENDING) {
      rv_finish_pending_closure(cs, t, env);
    } else if ((bits & RV_TILE_OPEN_QUEUED) && cs->slots[t].tile == nullptr &&
               !(cs->slots[t].status & RV_TILE_CLOSED_FOR_GOOD)) {
      rv_load_tile(cs, t);  // opened in the background: its first tile-part header read
    }
  }
}

int rv_cs_thread_context::take_tile_request(rv_background_record* r, int& t) {
  // Frees the record and returns the slot's queued bits (0 for a tile
  // index outside the code-stream).  The opening bits are cleared; the
  // closing ones go with the close.
  t = static_cast<rv_tile_work*>(r)->tile;
  delete r;
  if (t < 0 || t >= cs->valid_tiles.size.y * cs->valid_tiles.size.x) return 0;
  rv_tile_slot& slot = cs->slots[t];
  const int bits = slot.status & 0xF0;
  slot.status &= ~RV_TILE_OPEN_QUEUED;
  return bits;
}

// Stops background work but keeps the context: withdraws requested work, waits for jobs in
// progress and empties both lists. Resolutions are dropped and queued openings forgotten, but
// pending closes are carried out, as callers have already given up those tiles.
void rv_cs_thread_context::reset(rvu_thread_env* env) {
  // Set before RV_WAITING can appear, because report uses it when that bit goes.
  waiting = env;
  uint32_t old = status.load(), now;
  do {
    now = old & ~0x1F0u;
    // Until the jobs in progress have left, schedule_work accepts nothing and the jobs take no new
    // work, so the wait can end.
    if (old & (RV_A_IN_PROGRESS | RV_B_IN_PROGRESS)) now |= RV_WAITING;
  } while (!status.compare_exchange_weak(old, now));
  if (now & RV_WAITING) {
    while (status.load() & RV_WAITING) {
      if (env != nullptr)
        env->wait_for_group();
      else
        std::this_thread::yield();
    }
  }
  // Taken after the wait, as process_tiles needs this lock to finish; the other order could wait
  // forever.
  lock_guard hold(this, 0, env, false);
  while (rv_background_record* r = resolutions.pop())
    static_cast<rv_resolution_work*>(r)->dropped();
  resolutions_queued = 0;
  while (rv_background_record* r = tiles.pop()) {
    int t;
    if (take_tile_request(r, t) & RV_TILE_CLOSE_PENDING) rv_finish_pending_closure(cs, t, env);
  }
  tiles_queued = 0;
}

void cs_thread_context_callback(rvu_thread_job* job, rvu_thread_env* env) {
  rv_cs_thread_context* ctx = static_cast<rv_cs_thread_context*>(job->owner);
  if (job->kind == 0)
    ctx->run_job_a(env);
  else
    ctx->run_job_b(env);
}

// ---- Binding ------------------------------------------------------------------

void rv_bind_env(rv_stream_state* cs, rvu_thread_env* env) {
  if (env == nullptr) return;
  rv_cs_thread_context* ctx = cs->thread_context;
  if (ctx != nullptr && ctx->get_bound_group() == nullptr) {
    // The group it was bound to has been destroyed: start afresh.
    rv_unbind_env(cs, nullptr);
    ctx = nullptr;
  }
  if (ctx != nullptr) {
    if (ctx->get_bound_group() != env->get_group())
      core_error(
          "Multi-threaded implementation error detected.  All `rvu_thread_env' "
          "references used in calls to a `rvu_codestream' object's interface functions "
          "(including those of its descendant objects such as `rvu_tile', `rvu_subband' "
          "and so forth) must all belong to a single thread group.");
    return;
  }
  cs->pool->go_shared();
  ctx = new rv_cs_thread_context(cs);
  cs->thread_context = ctx;
  try {
    // Given before join_env, since widen attaches users just when it already knows them.
    ctx->set_users(cs->users);
    ctx->set_statistics(cs->slope_stats);
    ctx->join_env(env);
  } catch (...) {
    // Forgotten first, so that a failed bind leaves the code-stream unbound and a later call can
    // try again.
    cs->thread_context = nullptr;
    ctx->part_env(env);
    delete ctx;
    throw;
  }
}

void rv_unbind_env(rv_stream_state* cs, rvu_thread_env* env) {
  rv_cs_thread_context* ctx = cs->thread_context;
  if (ctx == nullptr) return;
  // Without an environment to wait with (a code-stream destroyed while still
  // bound) the jobs nobody started are withdrawn and the running ones
  // waited for.
  if (env == nullptr && ctx->is_attached()) ctx->withdraw();
  // The order matters: the jobs end before the statistics they write are merged and their users
  // detached. The reset then empties the lists and finishes closes still queued.
  ctx->part_env(env);
  ctx->merge_statistics(cs->slope_stats);
  ctx->detach_users();
  ctx->reset(env);
  cs->thread_context = nullptr;
  delete ctx;
}

void rv_take_cs_lock(rv_stream_state* cs, int idx, rvu_thread_env* env) {
  if (cs->thread_context == nullptr)
    core_error(
        "Multi-threaded implementation error detected.  Before passing a "
        "`rvu_thread_env' reference into any of the `rvu_codestream' machinery's "
        "interface functions you need to pass a `rvu_thread_env' reference into one of "
        "the top-level interface functions that configures the codestream for "
        "multi-threaded processing.  The main functions of this form are "
        "`rvu_codestream::create' and `rvu_codestream::open_tile', although there are "
        "others which can see a `rvu_thread_env' environment for the first time.");
  cs->thread_context->acquire_lock(idx, env, true);
}

void rv_release_cs_lock(rv_stream_state* cs, int idx) {
  if (cs->thread_context != nullptr) cs->thread_context->release_lock(idx);
}

rv_cs_scope_lock::rv_cs_scope_lock(rv_stream_state* cs, rvu_thread_env* env, bool reset)
    : cs(cs) {
  // Without an environment nothing is bound, reset or locked.
  if (env == nullptr) return;
  rv_bind_env(cs, env);
  // Comes before the lock, because the reset takes and releases that lock itself.
  if (reset) cs->thread_context->reset(env);
  rv_take_cs_lock(cs, 0, env);
  locked = true;
}

rv_cs_scope_lock::~rv_cs_scope_lock() {
  if (locked) rv_release_cs_lock(cs, 0);
}

// Picks the cell user of the calling thread, so that workers do not share one: thread 0 gets user
// 1 and thread 3 user 4. Without an environment, or with an index out of range, it falls back to
// user 0.
rv_cell_user* rv_user_for(rv_stream_state* cs, rvu_thread_env* env) {
  rv_cs_thread_context* ctx = cs->thread_context;
  if (env == nullptr || ctx == nullptr) return cs->users;
  const int i = env->get_thread_idx();
  if (i < 0 || i >= ctx->get_thread_count()) return cs->users;
  return cs->users + (i + 1);
}

// ---- Deferred precinct releases -----------------------------------------------

void rv_defer_precinct_release(rv_stream_state* cs, rv_precinct* p) {
  rv_deferred_precinct* d = new rv_deferred_precinct{p, nullptr};
  rv_deferred_precinct* old = cs->deferred_precincts.load();
  do {
    // A failed exchange reloads old, so the link is set again on each try.
    d->next = old;
  } while (!cs->deferred_precincts.compare_exchange_weak(old, d));
}

int rv_process_deferred_releases(rv_stream_state* cs, rvu_thread_env* env) {
  // Taking the whole chain in one exchange gives each record to a single thread; later pushes
  // start a new chain.
  rv_deferred_precinct* d = cs->deferred_precincts.exchange(nullptr);
  rv_cell_user* user = rv_user_for(cs, env);
  int n = 0;
  while (d != nullptr) {
    rv_deferred_precinct* next = d->next;
    rv_precinct* p = d->precinct;
    p->flags = (p->flags & ~rv_precinct::LOADED) | RV_PRECINCT_RELEASED;
    // Block data goes when the precinct is addressable, or when it is complete and the code-stream
    // is not persistent. A complete one in a persistent code-stream that is not addressable keeps
    // its data.
    if ((p->flags & rv_precinct::ADDRESSABLE) ||
        ((p->flags & rv_precinct::COMPLETE) && !cs->persistent))
      close_reference(p, user);
    delete d;
    d = next;
    n++;
  }
  return n;
}

// Releases the block data whatever the flags say, and leaves the flags alone. It works with user
// 0, which suits cs_terminate, where the workers are already detached.
int rv_flush_deferred_releases(rv_stream_state* cs) {
  rv_deferred_precinct* d = cs->deferred_precincts.exchange(nullptr);
  int n = 0;
  while (d != nullptr) {
    rv_deferred_precinct* next = d->next;
    close_reference(d->precinct, cs->users);
    delete d;
    d = next;
    n++;
  }
  return n;
}

}  // namespace rv_core_local

namespace rvu_core {

// Finishes background work and unbinds the code-stream from the group; having nothing bound counts
// as success. If the join fails, its code is passed on and the context stays bound, with the
// deferred precincts still waiting.
bool rvu_thread_env::cs_terminate(rvu_codestream codestream, int* error_code) {
  rv_core_local::rv_stream_state* cs = codestream.get_state();
  if (error_code != nullptr) *error_code = 0;
  if (cs == nullptr || cs->thread_context == nullptr) return true;
  int code = 0;
  if (cs->thread_context->is_attached() && !join(cs->thread_context, false, &code)) {
    if (error_code != nullptr) *error_code = code;
    return false;
  }
  rv_core_local::rv_unbind_env(cs, this);
  rv_core_local::rv_flush_deferred_releases(cs);
  return true;
}

}  // namespace rvu_core
