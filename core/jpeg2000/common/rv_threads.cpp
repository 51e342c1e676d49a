#include "core/jpeg2000/common/rv_threads.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/foundation/zr_memory.h"
#include "core/jpeg2000/common/rvu_messaging.h"
#include "core/jpeg2000/decode/rvu_multi_synthesis.h"

namespace rv_core_local {

bool rv_mutex::create(int spin_count) {
  if (spin_count <= 0) {
    if (handle == nullptr) handle = CreateMutexA(nullptr, FALSE, nullptr);
  } else if (!section_in_use) {
    section_in_use = InitializeCriticalSectionAndSpinCount(
                         &section, static_cast<DWORD>(spin_count)) != FALSE;
  }
  return exists();
}

bool rv_mutex::destroy() {
  bool ok = false;
  if (section_in_use) {
    DeleteCriticalSection(&section);
    ok = true;
  } else if (handle != nullptr) {
    ok = CloseHandle(handle) == TRUE;
  }
  handle = nullptr;
  section_in_use = false;
  return ok;
}

bool rv_mutex::lock() {
  if (section_in_use) {
    EnterCriticalSection(&section);
    return true;
  }
  if (handle == nullptr) return false;
  return WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0;
}

bool rv_mutex::unlock() {
  if (section_in_use) {
    LeaveCriticalSection(&section);
    return true;
  }
  if (handle == nullptr) return false;
  return ReleaseMutex(handle) == TRUE;
}

namespace {
int64_t clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

rv_timer::rv_timer() : last_ms(clock_ms()) {}

long double rv_timer::elapsed() {
  const int64_t now = clock_ms();
  const long double seconds = static_cast<long double>(now - last_ms) * 0.001L;
  last_ms = now;
  return seconds;
}

bool rv_semaphore::release() {
  {
    std::lock_guard<std::mutex> l(m);
    if (count == 0x7FFFFFFF) return false;
    count++;
  }
  cv.notify_one();
  return true;
}

void rv_semaphore::wait() {
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [this] { return count > 0; });
  count--;
}

bool rv_clear_bit(std::atomic<uint32_t>& word, int idx) {
  const uint32_t bit = uint32_t(1) << idx;
  uint32_t old_word = word.load();
  while (!word.compare_exchange_weak(old_word, old_word & ~bit)) {
  }
  return (old_word & bit) != 0;
}

int rv_claim_bits(std::atomic<uint32_t>& word, uint32_t mask, int n,
                  int* out) {
  for (;;) {
    uint32_t old_word = word.load();
    uint32_t avail = old_word & mask;
    uint32_t taken = 0;
    int count = 0;
    for (int base = 0; base < 32 && count < n && avail != 0; base += 8) {
      uint32_t byte = (avail >> base) & 0xFF;
      for (int b = 0; byte != 0 && count < n; b++, byte >>= 1) {
        if (byte & 1) {
          out[count++] = base + b;
          taken |= uint32_t(1) << (base + b);
        }
      }
    }
    if (count == 0) return 0;
    if (word.compare_exchange_weak(old_word, old_word & ~taken)) return count;
  }
}

}  // namespace rv_core_local

namespace rvu_core {

bool rvu_thread_queue::note_dependencies(int new_dependencies, int delta_max,
                                         rvu_thread_env* caller) {
  if (terminated) return false;
  int limit_signal = 0;
  if (delta_max != 0) {
    const int old_limit = dependency_limit.fetch_add(delta_max);
    const int new_limit = old_limit + delta_max;
    if (old_limit <= 0 && new_limit > 0)
      limit_signal = 1;
    else if (old_limit > 0 && new_limit <= 0)
      limit_signal = -1;
  }
  const int old_count = dependency_count.fetch_add(new_dependencies);
  const int new_count = old_count + new_dependencies;
  int delta = 0;
  if (old_count <= 0 && new_count > 0)
    delta = 1;
  else if (old_count > 0 && new_count <= 0)
    delta = -1;
  if (delta != 0 || limit_signal != 0) {
    if (super_queue != nullptr)
      super_queue->note_dependencies(delta, limit_signal, caller);
    else if (monitor != nullptr)
      monitor->update_dependencies(delta, limit_signal, caller);
    else
      terminated = true;
  }
  return !terminated;
}


}  // namespace rvu_core

namespace rv_core_local {

using rvu_core::rvu_thread_context;
using rvu_core::rvu_thread_entity;
using rvu_core::rvu_thread_env;
using rvu_core::rvu_thread_job;
using rvu_core::rvu_thread_queue;

namespace {
constexpr int MAX_THREADS = 32;
constexpr int CELL_JOBS = 7;
constexpr size_t CELL_PAGE_BYTES = 18504;
constexpr int CELLS_PER_PAGE = 256;
constexpr int MAX_SEQUENCE_HEADS = 32;
static_assert(sizeof(void*) + 63 + CELLS_PER_PAGE * 64 <= CELL_PAGE_BYTES,
              "a page holds its link word and 256 aligned cells");
// A link word with this bit set belongs to a cell that is leaving the head
// of its sequence's job list: only the thread that set it moves the head on.
constexpr uintptr_t CELL_LEAVING = 1;
// The group's synchronisation word: threads waiting with no job of their
// own under way in the low half, threads waiting for the whole group to be
// at rest in the high half.
constexpr uint32_t SYNC_RESTING_MASK = 0xFFFF;
constexpr uint32_t SYNC_GROUP_WAITER = 0x10000;
// Sequences looked at in one domain per pass: the list may change under a
// reader, which then only sees part of it until its next pass.
constexpr int MAX_SEQUENCE_STEPS = 4096;
}  // namespace

// A link word and up to seven jobs; the slots after the jobs scheduled with
// the cell are null.  A job a thread took (or that was withdrawn) leaves
// `taken_job` in its slot.
struct alignas(64) rv_job_cell {
  std::atomic<uintptr_t> link;
  std::atomic<rvu_thread_job*> jobs[CELL_JOBS];
};
static_assert(sizeof(rv_job_cell) == 64, "job cells fill one cache line");

namespace {
rvu_thread_job taken_job;

rv_job_cell* next_cell(const rv_job_cell* c) {
  return reinterpret_cast<rv_job_cell*>(c->link.load(std::memory_order_relaxed) & ~CELL_LEAVING);
}
}  // namespace

// Something an entity waits for.  `next` chains the entity's records; a
// join's record (on the joining frame) instead chains the entities waiting
// for the same queue, and learns there that the queue was detached (and
// may be gone) meanwhile.  The queue's chain and those two fields change
// only under the group mutex.
struct rv_wait_condition {
  std::atomic<bool> signalled{false};
  rvu_thread_entity* entity = nullptr;
  rv_wait_condition* next = nullptr;
  const char* text = nullptr;
  bool queue_detached = false;
};

// Jobs of the queues attached at one sequence index of a domain, in the
// order they were scheduled.
struct rv_work_sequence {
  rv_work_domain* domain = nullptr;
  int index = 0;
  std::atomic<int> refs{0};          // queues that have not finished
  std::atomic<bool> pending{false};  // no job scheduled yet
  std::atomic<int> state{0};         // 1 + 2 per queue still scheduling; 0 closed
  std::atomic<rv_work_sequence*> next{nullptr};
  // The job list: schedulers append chains of cells at the tail by
  // exchange, threads take jobs from the head cell by compare-and-swap.
  // It is never empty: a cell whose jobs are all taken stays at the head
  // until another is linked after it.
  alignas(64) std::atomic<rv_job_cell*> head{nullptr};
  std::atomic<rv_job_cell*> tail{nullptr};
};

struct rv_work_domain {
  rv_thread_group* group = nullptr;
  std::atomic<rv_work_domain*> next{nullptr};
  bool named = false;
  std::string name;
  std::atomic<bool> background{false};
  std::atomic<bool> safe_context{false};
  int num_sequences = 0;
  std::atomic<rv_work_sequence*> head{nullptr};
  rv_work_sequence* tail = nullptr;
  rv_work_sequence* free_list = nullptr;
  std::atomic<uint32_t> thread_mask{0};  // threads that last took jobs here
  std::atomic<int> waiting{0};           // jobs scheduled, not yet taken
};

struct rv_thread_group {
  explicit rv_thread_group(int max) : max_threads(max) { mutex.create(1000); }
  ~rv_thread_group();

  int max_threads;
  std::atomic<int> num_threads{0};
  rvu_thread_entity* entities[MAX_THREADS] = {};
  // What other threads read of a thread, kept by the group so that it
  // outlives the entity: the cell it reads in a sequence's list (not reused
  // meanwhile) and whether it counts as waiting in the synchronisation word.
  struct alignas(64) thread_slot {
    std::atomic<rv_job_cell*> reading{nullptr};
    std::atomic<bool> resting{false};
  } slots[MAX_THREADS];
  rv_semaphore semaphores[MAX_THREADS];
  std::atomic<uint32_t> idle_mask{0};
  std::atomic<uint32_t> first_choice_mask{0};
  // Domains are appended under the group mutex and stay until the group
  // goes; threads looking for jobs walk the list without it.
  std::atomic<rv_work_domain*> domains{nullptr};
  std::atomic<int> num_domains{0};
  int sequence_heads = 0;  // domains holding a sequence
  rvu_thread_queue* top_queues = nullptr;
  rvu_thread_context* contexts = nullptr;
  // Job cells ready for reuse: chains pushed by compare-and-swap, taken
  // whole by exchange.
  std::atomic<rv_job_cell*> free_cells{nullptr};
  std::atomic<void*> pages{nullptr};  // every page, chained through its first word
  rvu_core::rvu_thread_failure failure;
  std::atomic<bool> failure_claimed{false};
  rv_mutex mutex;
  std::atomic<uint32_t> sync_word{0};
  std::atomic<uint32_t> sync_waiters{0};  // threads waiting for the group to be at rest
  std::atomic<int> jobs_waiting{0};       // scheduled, not yet taken
  std::atomic<bool> shutting_down{false};
  // Cells a withdrawal of jobs reads (one withdrawal at a time, under the
  // group mutex): not reused meanwhile.
  std::atomic<rv_job_cell*> withdrawing[2] = {};

  void release_semaphore(int idx);
  void signal(rv_wait_condition* cond);
  void wake_threads(int n, rv_work_domain* domain);
  // Jobs waiting in domains whose jobs thread 0 may take.
  int open_jobs_waiting() const;
  rv_job_cell* new_page();
  void push_cells(rv_job_cell* first, rv_job_cell* last);
  bool cell_in_use(const rv_job_cell* c) const;
  void recycle_sequences(rv_work_domain* d);
  rv_work_domain* find_domain(const char* name);
  rv_work_sequence* acquire_sequence(rv_work_domain* d, int idx, rvu_thread_entity* e);
  void complete(rvu_thread_queue* q, rvu_thread_entity* caller);
  // Under the group mutex: wakes every entity waiting for the queue that
  // is not woken yet.  Each takes its own record off the queue's chain.
  void wake_waiters(rvu_thread_queue* q);
  void link(rvu_thread_queue* q);
  void detach(rvu_thread_queue* q);
  void purge_jobs(rvu_thread_queue* q);
  // Calls `f` for `root` and every queue below it, parents first.  The walk
  // follows the tree's own links and allocates nothing, so that it can run
  // on paths that must not fail (destructors, the end of a failed group);
  // it runs under the group mutex, and `f` must leave the tree as it is.
  template <typename F>
  static void for_tree(rvu_thread_queue* root, F&& f) {
    rvu_thread_queue* q = root;
    for (;;) {
      f(q);
      if (q->first_sub_queue != nullptr) {
        q = q->first_sub_queue;
        continue;
      }
      while (q != root && q->next_sibling == nullptr) q = q->super_queue;
      if (q == root) return;
      q = q->next_sibling;
    }
  }
  void lock(rvu_thread_entity* e) {
    if (e != nullptr && e->get_group() == this)
      e->enter_group_mutex();
    else
      mutex.lock();
  }
  void unlock(rvu_thread_entity* e) {
    if (e != nullptr && e->get_group() == this)
      e->leave_group_mutex();
    else
      mutex.unlock();
  }
};

namespace {
[[noreturn]] void core_error(const char* text) {
  {
    rvu_core::rvu_error e(rvu_core::RVU_CORE_ERROR);
    e << text;
  }
  rv_error_ended();
}
}  // namespace

rv_thread_group::~rv_thread_group() {
  while (rv_work_domain* d = domains.load()) {
    domains.store(d->next.load());
    rv_work_sequence* lists[2] = {d->head.load(), d->free_list};
    for (rv_work_sequence* s : lists)
      while (s != nullptr) {
        rv_work_sequence* n = s->next.load();
        delete s;
        s = n;
      }
    delete d;
  }
  for (void* p = pages.load(); p != nullptr;) {
    void* next;
    std::memcpy(&next, p, sizeof(next));
    ZR_MemFree(p, 0);
    p = next;
  }
  mutex.destroy();
}

void rv_thread_group::release_semaphore(int idx) {
  if (idx < 0 || idx >= num_threads.load()) std::abort();
  if (!semaphores[idx].release() && (idle_mask.load() & (uint32_t(1) << idx)))
    core_error(
        "Internal error encountered while trying to access consistent multi-threaded "
        "support services from the operating system.  Attempt to signal semaphore "
        "failed while other state information suggests that a thread might be blocked "
        "on the semaphore!!  Deadlock may ensue.");
}

void rv_thread_group::signal(rv_wait_condition* cond) {
  // Once signalled the record may be taken again by its entity at once:
  // nothing of it is read after.
  const int idx = cond->entity->get_thread_idx();
  cond->signalled.store(true);
  release_semaphore(idx);
}

void rv_thread_group::wake_threads(int n, rv_work_domain* domain) {
  const uint32_t all = (num_threads.load() >= 32) ? ~uint32_t(0)
                                                   : (uint32_t(1) << num_threads.load()) - 1;
  uint32_t allowed = all;
  if (domain != nullptr && domain->safe_context.load()) allowed &= ~uint32_t(1);
  const uint32_t first = first_choice_mask.load() & allowed;
  const uint32_t dom = (domain != nullptr) ? domain->thread_mask.load() & allowed : 0;
  const uint32_t order[4] = {first & dom, first, dom, allowed};
  int idx[MAX_THREADS];
  int taken = 0;
  for (uint32_t mask : order) {
    if (taken >= n) break;
    if (mask != 0) taken += rv_claim_bits(idle_mask, mask, n - taken, idx + taken);
  }
  for (int i = 0; i < taken; i++) {
    // A thread woken for work no longer counts as waiting, from now on.
    if (slots[idx[i]].resting.exchange(false)) sync_word.fetch_sub(1);
    release_semaphore(idx[i]);
  }
}

int rv_thread_group::open_jobs_waiting() const {
  int n = 0;
  for (const rv_work_domain* d = domains.load(); d != nullptr; d = d->next.load())
    if (!d->safe_context.load()) n += d->waiting.load();
  return n;
}

rv_job_cell* rv_thread_group::new_page() {
  void* raw = ZR_MemAlloc(CELL_PAGE_BYTES, 1, 0);
  if (raw == nullptr) throw std::bad_alloc();
  void* old = pages.load();
  do {
    std::memcpy(raw, &old, sizeof(old));
  } while (!pages.compare_exchange_weak(old, raw));
  const uintptr_t a =
      (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 63) & ~uintptr_t(63);
  rv_job_cell* cells = reinterpret_cast<rv_job_cell*>(a);
  for (int i = 0; i < CELLS_PER_PAGE; i++) {
    rv_job_cell* c = new (cells + i) rv_job_cell;
    c->link.store(i + 1 < CELLS_PER_PAGE ? reinterpret_cast<uintptr_t>(cells + i + 1) : 0,
                  std::memory_order_relaxed);
  }
  return cells;
}

void rv_thread_group::push_cells(rv_job_cell* first, rv_job_cell* last) {
  rv_job_cell* old = free_cells.load(std::memory_order_relaxed);
  do {
    last->link.store(reinterpret_cast<uintptr_t>(old), std::memory_order_relaxed);
  } while (!free_cells.compare_exchange_weak(old, first, std::memory_order_release,
                                             std::memory_order_relaxed));
}

bool rv_thread_group::cell_in_use(const rv_job_cell* c) const {
  const int n = num_threads.load();
  for (int i = 0; i < n; i++) {
    if (slots[i].reading.load() == c) return true;
  }
  return withdrawing[0].load() == c || withdrawing[1].load() == c;
}

// Under the group mutex.
void rv_thread_group::recycle_sequences(rv_work_domain* d) {
  while (rv_work_sequence* s = d->head.load()) {
    if (s->state.load() != 0 || s->refs.load() != 0) break;
    rv_work_sequence* n = s->next.load();
    d->head.store(n);
    if (n == nullptr) {
      d->tail = nullptr;
      sequence_heads--;
    }
    d->num_sequences--;
    s->next.store(d->free_list);
    d->free_list = s;
  }
}

// Under the group mutex.
rv_work_domain* rv_thread_group::find_domain(const char* name) {
  const bool named = name != nullptr && *name != '\0';
  rv_work_domain* last = nullptr;
  for (rv_work_domain* d = domains.load(); d != nullptr; d = d->next.load()) {
    if (d->named == named && (!named || d->name == name)) return d;
    last = d;
  }
  // Held until linked: copying the name can fail.
  std::unique_ptr<rv_work_domain> fresh(new rv_work_domain);
  fresh->group = this;
  fresh->named = named;
  if (named) fresh->name = name;
  rv_work_domain* d = fresh.release();
  if (last != nullptr)
    last->next.store(d);
  else
    domains.store(d);
  num_domains.fetch_add(1);
  return d;
}

// Under the group mutex.
rv_work_sequence* rv_thread_group::acquire_sequence(rv_work_domain* d, int idx,
                                                    rvu_thread_entity* e) {
  rv_work_sequence* last = nullptr;
  rv_work_sequence* before = nullptr;  // insertion point
  for (rv_work_sequence* s = d->head.load(); s != nullptr; s = s->next.load()) {
    if (s->index == idx) last = s;
    if (s->index <= idx) before = s;
  }
  if (last != nullptr) {
    int st = last->state.load();
    while (st > 0 && !last->state.compare_exchange_weak(st, st + 2)) {
    }
    if (st > 0) {
      last->refs.fetch_add(1);
      return last;
    }
  }
  if (d->head.load() == nullptr && sequence_heads >= MAX_SEQUENCE_HEADS) return nullptr;
  rv_work_sequence* s = d->free_list;
  if (s != nullptr) {
    d->free_list = s->next.load();
  } else {
    std::unique_ptr<rv_work_sequence> fresh(new rv_work_sequence);
    rv_job_cell* first = e->take_cell();
    fresh->head.store(first);
    fresh->tail.store(first);
    s = fresh.release();
  }
  s->domain = d;
  s->index = idx;
  s->refs.store(1);
  s->pending.store(true);
  s->state.store(3);
  if (d->head.load() == nullptr) sequence_heads++;
  if (before == nullptr) {
    s->next.store(d->head.load());
    d->head.store(s);
  } else {
    s->next.store(before->next.load());
    before->next.store(s);
  }
  if (s->next.load() == nullptr) d->tail = s;
  d->num_sequences++;
  return s;
}

void rv_thread_group::complete(rvu_thread_queue* q, rvu_thread_entity* caller) {
  lock(caller);
  if (rv_work_sequence* s = q->sequence) {
    s->refs.fetch_sub(1);
    recycle_sequences(s->domain);
    q->sequence = nullptr;
  }
  q->max_jobs.store(0);
  for (rvu_thread_queue* x = q; x != nullptr; x = x->super_queue) {
    const int now = x->queue_status.fetch_sub(rvu_thread_queue::RVU_QUEUE_UNIT) -
                    rvu_thread_queue::RVU_QUEUE_UNIT;
    if (now >= rvu_thread_queue::RVU_QUEUE_UNIT) break;
    if (now & rvu_thread_queue::RVU_QUEUE_WAITED_FOR) wake_waiters(x);
  }
  unlock(caller);
}

void rv_thread_group::wake_waiters(rvu_thread_queue* q) {
  // A record woken stays valid: its entity takes it off the chain, and
  // leaves its frame, only once it holds the group mutex again.
  for (rv_wait_condition* w = q->waiter; w != nullptr; w = w->next)
    if (!w->signalled.load()) signal(w);
}

void rv_thread_group::link(rvu_thread_queue* q) {
  rvu_thread_queue** first = (q->super_queue != nullptr) ? &q->super_queue->first_sub_queue
                                                         : &top_queues;
  if (q->attach_flags & (rvu_core::RVU_THREAD_QUEUE_APPEND |
                         rvu_core::RVU_THREAD_QUEUE_SAFE_CONTEXT)) {
    rvu_thread_queue* last = *first;
    while (last != nullptr && last->next_sibling != nullptr) last = last->next_sibling;
    q->prev_sibling = last;
    if (last != nullptr)
      last->next_sibling = q;
    else
      *first = q;
  } else {
    q->next_sibling = *first;
    if (*first != nullptr) (*first)->prev_sibling = q;
    *first = q;
  }
}

// Under the group mutex, for a finished queue: nobody schedules into it.
void rv_thread_group::detach(rvu_thread_queue* q) {
  while (q->first_sub_queue != nullptr) detach(q->first_sub_queue);
  // Whoever still waits for the queue is told it is detached and takes no
  // further look at it: the queue may be deleted as soon as the mutex goes.
  for (rv_wait_condition* w = q->waiter; w != nullptr; w = w->next) w->queue_detached = true;
  wake_waiters(q);
  q->waiter = nullptr;
  q->queue_status.fetch_and(~rvu_thread_queue::RVU_QUEUE_WAITED_FOR);
  rvu_thread_queue** first = (q->super_queue != nullptr) ? &q->super_queue->first_sub_queue
                                                         : &top_queues;
  if (q->prev_sibling != nullptr)
    q->prev_sibling->next_sibling = q->next_sibling;
  else if (*first == q)
    *first = q->next_sibling;
  if (q->next_sibling != nullptr) q->next_sibling->prev_sibling = q->prev_sibling;
  q->next_sibling = q->prev_sibling = q->super_queue = nullptr;
  q->domain = nullptr;
  q->terminated = false;
  q->attached_group.store(nullptr);
  if (q->owned_by_group) delete q;
}

// Takes the queue's jobs that no thread has started out of its sequence.
// The walk goes from cell to cell, each marked as read before it is
// trusted: a cell still linked from the one before it has not left the
// list, so it is not reused while marked.
void rv_thread_group::purge_jobs(rvu_thread_queue* q) {
  int removed = 0;
  rv_work_sequence* s = nullptr;
  mutex.lock();
  s = q->sequence;
  if (s != nullptr) {
    bool again = true;
    while (again) {
      again = false;
      rv_job_cell* c;
      do {
        c = s->head.load();
        withdrawing[0].store(c);
      } while (s->head.load() != c);
      for (;;) {
        for (int k = 0; k < CELL_JOBS; k++) {
          rvu_thread_job* j = c->jobs[k].load();
          if (j == nullptr) break;
          if (j != &taken_job && j->queue == q &&
              c->jobs[k].compare_exchange_strong(j, &taken_job))
            removed++;
        }
        const uintptr_t n = c->link.load();
        if (n & CELL_LEAVING) {  // the head moved past it: from the head again
          again = true;
          break;
        }
        if (n == 0) break;
        rv_job_cell* next = reinterpret_cast<rv_job_cell*>(n);
        withdrawing[1].store(next);
        if (c->link.load() != n) {
          again = true;
          break;
        }
        withdrawing[0].store(next);
        c = next;
      }
    }
    withdrawing[0].store(nullptr);
    withdrawing[1].store(nullptr);
    if (removed > 0) {
      s->domain->waiting.fetch_sub(removed);
      jobs_waiting.fetch_sub(removed);
    }
  }
  mutex.unlock();
  for (int i = 0; i < removed; i++) q->job_finished(nullptr);
}

}  // namespace rv_core_local

namespace rvu_core {

using rv_core_local::rv_job_cell;
using rv_core_local::rv_thread_group;
using rv_core_local::rv_wait_condition;
using rv_core_local::rv_work_domain;
using rv_core_local::rv_work_sequence;

namespace {
[[noreturn]] void core_error(const char* text) {
  {
    rvu_error e(RVU_CORE_ERROR);
    e << text;
  }
  rv_core_local::rv_error_ended();
}

void core_warning(const char* text) {
  rvu_warning w(RVU_CORE_WARNING);
  w << text;
}

const char* const BIND_NOT_WORKING =
    "The `rvu_thread_queue::bind_jobs' function may be used only on working queues -- "
    "i.e., those that have been passed to `rvu_thread_entity::attach_queue' and whose "
    "`get_max_jobs' function returned a value at least as large as the number of jobs "
    "you are trying to bind when the queue was attached to the thread group.  Perhaps "
    "you forgot to override `rvu_thread_queue::get_max_jobs' in a derived class??";
const char* const BIND_AFTER_FINAL =
    "Attempting to invoke `rvu_thread_queue::bind_jobs' after the final job for a "
    "thread queue has already been scheduled -- as identified by the `all_scheduled' "
    "argument in calls to `rvu_thread_queue::schedule_jobs' or "
    "`rvu_thread_queue::schedule_job' -- or after the `rvu_thread_queue::all_done' "
    "function has been called!";
const char* const JOBS_WRONG_GROUP =
    "The `rvu_thread_queue::schedule_jobs' function may be called only from a thread "
    "that is participating in the same group to which the queue has been attached.";
const char* const JOBS_AFTER_FINAL =
    "You appear to be invoking `rvu_thread_queue::schedule_jobs' after the queue's "
    "final job has already been scheduled!";
const char* const JOBS_CLOSED_TWICE =
    "You appear to be calling `rvu_thread_queue::schedule_jobs' with the "
    "`all_scheduled' argument set to true when this has been done before, or else the "
    "(even worse) the `rvu_thread_queue::all_done' function has already been "
    "invoked!!  This suggests a serious flaw in the implementation, which may result in "
    "dangerous race conditions.";
const char* const JOB_WRONG_GROUP =
    "The `rvu_thread_queue::schedule_job' function may be called only from a thread "
    "that is participating in the same group to which the queue has been attached, and "
    "whose `get_max_jobs' function returned a non-zero value when the queue was "
    "attached to the group.  Perhaps you forgot to override "
    "`rvu_thread_queue::get_max_jobs' in a derived class??";
const char* const JOB_AFTER_FINAL =
    "Attempting to invoke `rvu_thread_queue::schedule_job' after the queue's final job "
    "has already been scheduled!";
const char* const JOB_CLOSED_TWICE =
    "You appear to be calling `rvu_thread_queue::schedule_job' with the "
    "`all_scheduled' argument set to true when this has been done before, or else the "
    "(even worse) the `rvu_thread_queue::all_done' function has already been "
    "invoked!!  This suggests a serious flaw in the implementation, which may result in "
    "dangerous race conditions.";
}  // namespace

// ---- queues

rvu_thread_queue::~rvu_thread_queue() { retire(); }

void rvu_thread_queue::retire() {
  rv_thread_group* g = attached_group.load();
  if (g == nullptr) return;
  if (owned_by_group) {
    try {
      core_error(
          "You should not explicitly delete a thread queue that was created using "
          "`rvu_thread_entity::add_queue'.");
    } catch (...) {
    }
    owned_by_group = false;
  }
  try {
    core_warning(
        "Attempting to destroy a `rvu_thread_queue' object before waiting for its "
        "removal from the thread group to which it is attached -- see "
        "`rvu_thread_entity::join' or `rvu_thread_entity::terminate'.");
  } catch (...) {
  }
  // No thread may run a job of the queue (or of its sub-queues) once it is
  // gone: close them, withdraw the jobs nobody started and let the started
  // ones finish before detaching.  A thread still scheduling into one of
  // them holds it unfinished until it is out.  The group mutex (which the
  // closing and the withdrawal take again) is held over the walk, so that
  // no queue of the tree is detached under it.
  g->mutex.lock();
  rv_thread_group::for_tree(this, [g](rvu_thread_queue* q) {
    q->close(nullptr);
    g->purge_jobs(q);
  });
  g->mutex.unlock();
  while (queue_status.load() >= RVU_QUEUE_UNIT) std::this_thread::yield();
  g->mutex.lock();
  g->detach(this);
  g->mutex.unlock();
}

void rvu_thread_queue::bind_jobs(rvu_thread_job* const* jobs, int count, int first_idx) {
  const int max = max_jobs.load();
  if (attached_group.load() == nullptr || first_idx < 0 || count < 0 || count + first_idx > max)
    core_error(BIND_NOT_WORKING);
  if (!(queue_status.load() & RVU_QUEUE_OPEN)) core_error(BIND_AFTER_FINAL);
  for (int i = 0; i < count; i++) {
    jobs[i]->queue = this;
    jobs[i]->slot = first_idx + i;
  }
  bind_count.store(max);
  bind_mode.store(3);
}

bool rvu_thread_queue::take_hold() {
  int n = jobs_in_flight.load();
  while (n > 0 && !jobs_in_flight.compare_exchange_weak(n, n + 1)) {
  }
  return n > 0;
}

// A scheduling call's hold on its queue, let go when the call ends however
// it ends (the queue may finish then).
struct rvu_thread_queue::scheduling_hold {
  rvu_thread_queue* q;
  rvu_thread_entity* caller;
  bool held;
  ~scheduling_hold() {
    if (held) q->job_finished(caller);
  }
};

bool rvu_thread_queue::check_schedule(rvu_thread_env* caller, bool held, bool all_scheduled,
                                      bool single) {
  // Without a hold the queue has finished: its scheduling is closed.
  const bool open = held && (queue_status.load() & RVU_QUEUE_OPEN);
  // A join on a failed group closes its queues and detaches them once
  // finished: a call that raced with it gets the failure, not a complaint
  // about the queue.
  if (!open && caller != nullptr) caller->rethrow_group_failure();
  rv_thread_group* g = attached_group.load();
  if (g == nullptr || caller == nullptr || caller->get_group() != g ||
      (single && max_jobs.load() == 0))
    core_error(single ? JOB_WRONG_GROUP : JOBS_WRONG_GROUP);
  if (!open || max_jobs.load() <= 0) {
    if (all_scheduled && !open) {
      core_warning(single ? JOB_CLOSED_TWICE : JOBS_CLOSED_TWICE);
      return false;
    }
    core_error(single ? JOB_AFTER_FINAL : JOBS_AFTER_FINAL);
  }
  return true;
}

void rvu_thread_queue::enqueue(rvu_thread_job* const* jobs, int count,
                               rvu_thread_entity* caller) {
  rv_thread_group* g = attached_group.load();
  rv_work_sequence* s = sequence;
  rv_work_domain* d = domain;
  // Every cell is taken before anything is linked or counted.
  rv_job_cell* first = nullptr;
  rv_job_cell* last = nullptr;
  try {
    for (int i = 0; i < count; i += rv_core_local::CELL_JOBS) {
      rv_job_cell* c = caller->take_cell();
      if (last != nullptr)
        last->link.store(reinterpret_cast<uintptr_t>(c), std::memory_order_relaxed);
      else
        first = c;
      last = c;
    }
  } catch (const std::bad_alloc&) {
    if (first != nullptr) caller->keep_spare(first, last);
    caller->handle_exception(RVU_MEMORY_EXCEPTION);
    throw;
  }
  rv_job_cell* c = first;
  for (int i = 0; i < count; c = rv_core_local::next_cell(c)) {
    for (int k = 0; k < rv_core_local::CELL_JOBS && i < count; k++, i++) {
      if (jobs[i]->queue != this) jobs[i]->queue = this;
      c->jobs[k].store(jobs[i], std::memory_order_relaxed);
    }
  }
  jobs_in_flight.fetch_add(count);
  s->pending.store(false, std::memory_order_relaxed);
  // The chain goes after the tail; the old tail's link is null until it is
  // set here, so no thread takes that cell out of the list meanwhile.
  rv_job_cell* prev = s->tail.exchange(last);
  prev->link.store(reinterpret_cast<uintptr_t>(first), std::memory_order_release);
  d->waiting.fetch_add(count);
  g->jobs_waiting.fetch_add(count);
  g->wake_threads(count, d);
}

void rvu_thread_queue::schedule_jobs(rvu_thread_job* const* jobs, int count,
                                     rvu_thread_env* caller, bool all_scheduled) {
  if (caller != nullptr) caller->rethrow_group_failure();
  scheduling_hold hold{this, caller, take_hold()};
  if (!check_schedule(caller, hold.held, all_scheduled, false)) {
    if (count > 0) core_error(JOBS_AFTER_FINAL);
    return;
  }
  if (count > 0) enqueue(jobs, count, caller);
  if (all_scheduled && !close(caller)) core_warning(JOBS_CLOSED_TWICE);
}

void rvu_thread_queue::schedule_job(rvu_thread_job* job, rvu_thread_env* caller,
                                    bool all_scheduled, int bind_option) {
  if (caller != nullptr) caller->rethrow_group_failure();
  scheduling_hold hold{this, caller, take_hold()};
  if (!check_schedule(caller, hold.held, all_scheduled, true)) core_error(JOB_AFTER_FINAL);
  if (bind_option == RVU_THREAD_JOB_REBIND_0) {
    int mode = 0;
    if (!bind_mode.compare_exchange_strong(mode, RVU_THREAD_JOB_REBIND_0) &&
        mode != RVU_THREAD_JOB_REBIND_0)
      core_error(
          "The `rvu_thread_queue::schedule_job' function may not be called with the "
          "`RVU_THREAD_JOB_REBIND_0' option if any other job binding operation has "
          "previously been performed on the same thread queue.");
    job->queue = this;
    job->slot = 0;
  } else if (bind_option == RVU_THREAD_AUTO_BIND_ONCE) {
    if (job->queue != this || job->slot < 0) {
      int slot = -1;
      int mode = 0;
      if (bind_mode.compare_exchange_strong(mode, RVU_THREAD_AUTO_BIND_ONCE) ||
          mode == RVU_THREAD_AUTO_BIND_ONCE)
        slot = bind_count.fetch_add(1);
      if (slot < 0 || slot >= max_jobs.load())
        core_error(
            "The `rvu_thread_queue::schedule_job' function is being called with the "
            "`RVU_THREAD_AUTO_BIND_ONCE' option; however, either another binding "
            "operation has previously been performed, or else the number of auto-bind "
            "operations requested exceeds the value returned by "
            "`rvu_thread_queue::get_max_jobs'.");
      job->queue = this;
      job->slot = slot;
    }
  } else if (job->queue != this || job->slot < 0) {
    core_error(
        "The `rvu_thread_queue::schedule_job' function is being called with a job that "
        "has not yet been bound, yet none of the automatic binding options were "
        "specified in the call.");
  }
  enqueue(&job, 1, caller);
  if (all_scheduled && !close(caller)) core_warning(JOB_CLOSED_TWICE);
}

bool rvu_thread_queue::close(rvu_thread_entity* caller) {
  int old = queue_status.load();
  while ((old & RVU_QUEUE_OPEN) &&
         !queue_status.compare_exchange_weak(old, old & ~RVU_QUEUE_OPEN)) {
  }
  if (!(old & RVU_QUEUE_OPEN)) return false;
  // Still open, so not finished: the sequence is the queue's.
  if (rv_work_sequence* s = sequence) {
    int st = s->state.load();
    while (!s->state.compare_exchange_weak(st, (st - 2 == 1) ? 0 : st - 2)) {
    }
  }
  job_finished(caller);
  return true;
}

void rvu_thread_queue::all_done(rvu_thread_env* caller) { close(caller); }

const char* rvu_thread_queue::get_domain_name() const {
  return (domain != nullptr) ? domain->name.c_str() : nullptr;
}

void rvu_thread_queue::job_finished(rvu_thread_entity* caller) {
  if (jobs_in_flight.fetch_sub(1) != 1) return;
  attached_group.load()->complete(this, caller);
}

// ---- entities

rvu_thread_entity::rvu_thread_entity() {}

void (*rvu_thread_env_teardown)(rvu_thread_env* env) = nullptr;

rvu_thread_env::~rvu_thread_env() {
  if (get_group() != nullptr && get_thread_idx() == 0 && rvu_thread_env_teardown != nullptr)
    rvu_thread_env_teardown(this);
}

rvu_thread_entity::~rvu_thread_entity() {
  while (rv_wait_condition* c = free_conditions) {
    free_conditions = c->next;
    delete c;
  }
  while (rv_wait_condition* c = wait_stack) {
    wait_stack = c->next;
    delete c;
  }
}

rvu_thread_failure* rvu_thread_entity::get_failure() {
  return (group != nullptr) ? &group->failure : nullptr;
}

rvu_thread_queue* rvu_thread_entity::get_first_queue() const {
  return (group != nullptr) ? group->top_queues : nullptr;
}

int rvu_thread_entity::get_num_threads() const {
  return (group != nullptr) ? group->num_threads.load() : 0;
}

void rvu_thread_entity::enter_group_mutex() {
  if (mutex_nesting++ == 0) group->mutex.lock();
}

void rvu_thread_entity::leave_group_mutex() {
  if (--mutex_nesting == 0) group->mutex.unlock();
}

void rvu_thread_entity::rethrow_group_failure() {
  if (group == nullptr || !group->failure.failed.load()) return;
  enter_group_mutex();
  leave_group_mutex();
  rv_core_local::rv_raise_code(group->failure.code);
}

void rvu_thread_entity::handle_exception(int code) {
  if (group == nullptr) return;
  bool expected = false;
  if (!group->failure_claimed.compare_exchange_strong(expected, true)) return;
  group->failure.code = code;
  group->failure.failed.store(true);
  // Every thread that waits notices the failure.
  for (int i = 0; i < group->num_threads.load(); i++) group->release_semaphore(i);
}

bool rvu_thread_entity::clear_failure(int* error_code) {
  rv_thread_group* g = group;
  if (g == nullptr || !g->failure.failed.load()) return false;
  enter_group_mutex();
  // Jobs run only for attached queues, and a queue is detached once its
  // jobs have ended: with none attached no thread can be recording a
  // failure or acting on this one.
  const int code = g->failure.code;
  if (g->top_queues == nullptr && job_depth == 0) {
    g->failure.failed.store(false);
    g->failure.code = 0;
    g->failure_claimed.store(false);
  }
  leave_group_mutex();
  if (error_code != nullptr) *error_code = code;
  return true;
}

rv_wait_condition* rvu_thread_entity::take_condition(const char* text) {
  rv_wait_condition* c = free_conditions;
  if (c != nullptr)
    free_conditions = c->next;
  else
    c = new rv_wait_condition;
  c->signalled.store(false);
  c->entity = this;
  c->text = text;
  c->next = wait_stack;
  wait_stack = c;
  return c;
}

void rvu_thread_entity::release_condition() {
  rv_wait_condition* c = wait_stack;
  if (c == nullptr) return;
  wait_stack = c->next;
  c->text = nullptr;
  c->next = free_conditions;
  free_conditions = c;
}

rv_job_cell* rvu_thread_entity::take_cell() {
  rv_thread_group* g = group;
  while (spare_cells == nullptr) {
    spare_cells = g->free_cells.exchange(nullptr, std::memory_order_acquire);
    if (spare_cells != nullptr) break;
    // Cells given back since the exchange go before a new page.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (g->free_cells.load(std::memory_order_relaxed) != nullptr) continue;
    spare_cells = g->new_page();
  }
  rv_job_cell* c = spare_cells;
  spare_cells = rv_core_local::next_cell(c);
  c->link.store(0, std::memory_order_relaxed);
  for (std::atomic<rvu_thread_job*>& j : c->jobs) j.store(nullptr, std::memory_order_relaxed);
  return c;
}

void rvu_thread_entity::keep_spare(rv_job_cell* first, rv_job_cell* last) {
  last->link.store(reinterpret_cast<uintptr_t>(spare_cells), std::memory_order_relaxed);
  spare_cells = first;
}

void rvu_thread_entity::hand_back_cell(rv_job_cell* cell) {
  if (ring_pos == RING_SLOTS) flush_ring();
  ring[ring_pos++] = cell;
}

void rvu_thread_entity::flush_ring() {
  // Cells some thread still reads stay in the ring, the others go back to
  // the group's free list as one chain.
  rv_job_cell* first = nullptr;
  rv_job_cell* last = nullptr;
  int kept = 0;
  for (int i = 0; i < ring_pos; i++) {
    rv_job_cell* c = ring[i];
    if (group->cell_in_use(c)) {
      ring[kept++] = c;
      continue;
    }
    c->link.store(reinterpret_cast<uintptr_t>(first), std::memory_order_relaxed);
    if (last == nullptr) last = c;
    first = c;
  }
  ring_pos = kept;
  for (int i = kept; i < RING_SLOTS; i++) ring[i] = nullptr;
  if (first != nullptr) group->push_cells(first, last);
}

void rvu_thread_entity::forget_cells() {
  for (rv_job_cell*& c : ring) c = nullptr;
  ring_pos = 0;
  spare_cells = nullptr;
  current_domain = nullptr;
  job_depth = 0;
}

rvu_thread_job* rvu_thread_entity::take_job(rv_work_sequence* s) {
  std::atomic<rv_job_cell*>& reading = group->slots[thread_idx].reading;
  for (;;) {
    // The head cell is read only once it is marked as this thread's and
    // found still at the head after the mark: whoever moves it off the
    // head then keeps it from reuse.
    rv_job_cell* c = s->head.load();
    reading.store(c);
    if (s->head.load() != c) continue;
    for (int k = 0; k < rv_core_local::CELL_JOBS; k++) {
      rvu_thread_job* j = c->jobs[k].load(std::memory_order_acquire);
      if (j == nullptr) break;
      if (j == &rv_core_local::taken_job) continue;
      if (c->jobs[k].compare_exchange_strong(j, &rv_core_local::taken_job)) {
        reading.store(nullptr, std::memory_order_release);
        return j;
      }
    }
    // Every job of the cell is taken: the cell leaves the head when
    // another follows it.
    uintptr_t n = c->link.load(std::memory_order_acquire);
    if (n == 0 || (n & rv_core_local::CELL_LEAVING) ||
        !c->link.compare_exchange_strong(n, n | rv_core_local::CELL_LEAVING)) {
      reading.store(nullptr, std::memory_order_release);
      return nullptr;
    }
    s->head.store(reinterpret_cast<rv_job_cell*>(n));
    reading.store(nullptr, std::memory_order_release);
    hand_back_cell(c);
  }
}

bool rvu_thread_entity::run_one_job() {
  rv_thread_group* g = group;
  const bool worker = thread_idx != 0;
  if (jobs_for_me() <= 0) return false;
  rvu_thread_job* job = nullptr;
  // Domains in turn, starting after the one this thread worked in last,
  // so that no domain starves; within a domain the earliest sequence that
  // has jobs goes first.
  rv_work_domain* const first = g->domains.load();
  rv_work_domain* d = (current_domain != nullptr) ? current_domain->next.load() : nullptr;
  if (d == nullptr) d = first;
  const int num_domains = g->num_domains.load();
  for (int n = 0; n < num_domains && d != nullptr; n++) {
    if ((worker || !d->safe_context.load()) && d->waiting.load() > 0) {
      int steps = 0;
      for (rv_work_sequence* s = d->head.load(); s != nullptr && job == nullptr &&
                                                 steps < rv_core_local::MAX_SEQUENCE_STEPS;
           s = s->next.load(), steps++)
        job = take_job(s);
      if (job != nullptr) {
        d->waiting.fetch_sub(1);
        g->jobs_waiting.fetch_sub(1);
        if (current_domain != d) {
          if (current_domain != nullptr)
            rv_core_local::rv_clear_bit(current_domain->thread_mask, thread_idx);
          d->thread_mask.fetch_or(uint32_t(1) << thread_idx);
        }
        current_domain = d;
        break;
      }
    }
    d = d->next.load();
    if (d == nullptr) d = first;
  }
  if (job == nullptr) return false;
  rvu_thread_queue* q = job->queue;
  job_depth++;
  try {
    job->function(job, static_cast<rvu_thread_env*>(this));
  } catch (int code) {
    handle_exception(code);
  } catch (std::bad_alloc&) {
    handle_exception(RVU_MEMORY_EXCEPTION);
  } catch (...) {
    handle_exception(1);
  }
  job_depth--;
  q->job_finished(this);
  return true;
}

int rvu_thread_entity::jobs_for_me() const {
  return thread_idx != 0 ? group->jobs_waiting.load() : group->open_jobs_waiting();
}

void rvu_thread_entity::begin_rest() {
  rv_thread_group* g = group;
  const uint32_t now = g->sync_word.fetch_add(1) + 1;
  g->slots[thread_idx].resting.store(true);
  // The last thread to come to rest wakes those waiting for the group.
  if ((now & ~rv_core_local::SYNC_RESTING_MASK) != 0 &&
      (now & rv_core_local::SYNC_RESTING_MASK) >= uint32_t(g->num_threads.load())) {
    uint32_t waiters = g->sync_waiters.load() & ~(uint32_t(1) << thread_idx);
    for (int i = 0; waiters != 0; i++, waiters >>= 1)
      if (waiters & 1) g->release_semaphore(i);
  }
}

void rvu_thread_entity::end_rest() {
  // Whoever wakes the thread for a job may have ended its rest already.
  if (group->slots[thread_idx].resting.exchange(false)) group->sync_word.fetch_sub(1);
}

template <typename F>
void rvu_thread_entity::park(bool rest, F&& ready) {
  rv_thread_group* g = group;
  g->idle_mask.fetch_or(uint32_t(1) << thread_idx);
  if (rest) begin_rest();
  if (!ready()) g->semaphores[thread_idx].wait();
  rv_core_local::rv_clear_bit(g->idle_mask, thread_idx);
  end_rest();
}

void rvu_thread_entity::wait_for(rv_wait_condition* cond, bool stop_on_failure) {
  rv_thread_group* g = group;
  auto done = [&] {
    if (cond != nullptr) {
      if (cond->signalled.load()) return true;
    } else if (wakeups.load() > 0) {
      return true;
    }
    return stop_on_failure && g->failure.failed.load();
  };
  for (;;) {
    if (done()) break;
    if (run_one_job()) continue;
    // Waiting outside any job, the thread is at rest for the group.
    park(job_depth == 0, [&] { return done() || jobs_for_me() > 0; });
  }
  // A wake-up meant for a job may have reached this thread as it left: pass
  // it on.
  if (g->jobs_waiting.load() > 0) g->wake_threads(1, nullptr);
}

void rvu_thread_entity::run_worker() {
  rv_thread_group* g = group;
  while (!g->shutting_down.load()) {
    if (run_one_job()) continue;
    park(true, [&] { return g->shutting_down.load() || g->jobs_waiting.load() > 0; });
  }
}

void rvu_thread_entity::synchronise_group() {
  rv_thread_group* g = group;
  const uint32_t bit = uint32_t(1) << thread_idx;
  g->sync_waiters.fetch_or(bit);
  g->sync_word.fetch_add(rv_core_local::SYNC_GROUP_WAITER);
  // At rest: no job left, and every thread waiting with no job of its own
  // under way (this one included).  The jobs are read first: a thread
  // takes a job only once it no longer counts as waiting.
  auto at_rest = [&] {
    return g->jobs_waiting.load() <= 0 &&
           (g->sync_word.load() & rv_core_local::SYNC_RESTING_MASK) >=
               uint32_t(g->num_threads.load());
  };
  for (;;) {
    if (run_one_job()) continue;
    bool quiet = false;
    park(true, [&] {
      quiet = at_rest();
      return quiet || jobs_for_me() > 0;
    });
    if (quiet) break;
  }
  g->sync_word.fetch_sub(rv_core_local::SYNC_GROUP_WAITER);
  rv_core_local::rv_clear_bit(g->sync_waiters, thread_idx);
}

void rvu_thread_entity::wait_for_group() {
  if (group == nullptr) return;
  while (run_one_job()) {
  }
  for (;;) {
    wait_for(nullptr, false);
    int w = wakeups.load();
    while (w > 0 && !wakeups.compare_exchange_weak(w, w - 1)) {
    }
    if (w > 0) return;
  }
}

bool rvu_thread_entity::wait_condition(rv_wait_condition* cond, bool stop_on_failure) {
  if (!cond->signalled.load()) wait_for(cond, stop_on_failure);
  return cond->signalled.load();
}

void rvu_thread_entity::signal_condition(rv_wait_condition* cond) {
  cond->entity->group->signal(cond);
}

void rvu_thread_entity::wake_group() {
  if (group == nullptr) return;
  wakeups.fetch_add(1);
  group->release_semaphore(thread_idx);
}

bool rvu_thread_entity::attach_queue(rvu_thread_queue* queue, rvu_thread_queue* super_queue,
                                     const char* domain_name, int sequence_idx, int flags) {
  rv_thread_group* g = group;
  if (g == nullptr || queue->attached_group.load() != nullptr) return false;
  if (super_queue != nullptr && super_queue->attached_group.load() != g) return false;
  const int max_jobs = queue->get_max_jobs();
  if (max_jobs > 0 && domain_name == nullptr) return false;
  if ((flags & RVU_THREAD_QUEUE_SAFE_CONTEXT) && g->num_threads.load() <= 1)
    core_error(
        "Trying to attach a queue with the `RVU_THREAD_QUEUE_SAFE_CONTEXT' attribute to "
        "a thread group that does not have any worker threads.  Safe-context jobs can "
        "only be executed by worker threads, so this is not a meaningful thing to do.");
  rethrow_group_failure();
  enter_group_mutex();
  queue->next_sibling = queue->prev_sibling = queue->first_sub_queue = nullptr;
  queue->super_queue = super_queue;
  queue->sequence_idx = sequence_idx;
  if (super_queue != nullptr && queue->sequence_idx < super_queue->sequence_idx)
    queue->sequence_idx = super_queue->sequence_idx;
  queue->domain = nullptr;
  queue->sequence = nullptr;
  queue->max_jobs.store(max_jobs);
  queue->queue_status.store(0);
  queue->waiter = nullptr;
  queue->bind_count.store(0);
  queue->bind_mode.store(0);
  queue->jobs_in_flight.store(0);
  queue->attach_flags = flags;
  if (max_jobs > 0) {
    try {
      rv_work_domain* d = g->find_domain(domain_name);
      // A domain turned safe-context stops counting its waiting jobs among
      // those thread 0 may take, the ones queued already included.
      if (flags & RVU_THREAD_QUEUE_SAFE_CONTEXT)
        d->safe_context.store(true);
      else
        d->background.store(true);
      queue->domain = d;
      queue->sequence = g->acquire_sequence(d, queue->sequence_idx, this);
    } catch (...) {
      queue->domain = nullptr;
      queue->max_jobs.store(0);
      leave_group_mutex();
      throw;
    }
    if (queue->sequence == nullptr) {
      queue->domain = nullptr;
      queue->max_jobs.store(0);
      leave_group_mutex();
      return false;
    }
    queue->queue_status.store(rvu_thread_queue::RVU_QUEUE_OPEN | rvu_thread_queue::RVU_QUEUE_HAS_JOBS |
                              rvu_thread_queue::RVU_QUEUE_UNIT);
    queue->jobs_in_flight.store(1);
    for (rvu_thread_queue* p = super_queue; p != nullptr; p = p->super_queue)
      if (p->queue_status.fetch_add(rvu_thread_queue::RVU_QUEUE_UNIT) >=
          rvu_thread_queue::RVU_QUEUE_UNIT)
        break;
  }
  queue->attached_group.store(g);
  g->link(queue);
  leave_group_mutex();
  return true;
}

// Under the group mutex.
bool rvu_thread_entity::wait_until_finished(rvu_thread_queue* q) {
  rv_thread_group* g = group;
  bool told = false;
  bool forced = false;
  for (;;) {
    const int st = q->queue_status.load();
    if (!told && q->super_queue == nullptr && (st & rvu_thread_queue::RVU_QUEUE_HAS_JOBS) &&
        !(st & rvu_thread_queue::RVU_QUEUE_TERMINATING)) {
      told = true;
      q->on_join(static_cast<rvu_thread_env*>(this));
      continue;
    }
    if (st < rvu_thread_queue::RVU_QUEUE_UNIT) return true;
    if (g->failure.failed.load() && !forced) {
      // Nobody may be left to close the queues of a failed group: close the
      // tree and wait only for the jobs already scheduled.  A thread still
      // scheduling into one of them holds it unfinished until it is out.
      forced = true;
      rv_thread_group::for_tree(q, [this](rvu_thread_queue* x) { x->close(this); });
      continue;
    }
    // The condition lives on this frame, not in the entity's records: a
    // join allocates nothing (queues are joined from destructors).  Other
    // threads may wait for the same queue: the record joins the queue's
    // chain of waiters, all of which are woken when the queue finishes or
    // is detached.  The chain is read and changed only under the group
    // mutex, and the record leaves it (or learns that the queue was
    // detached) once the wait below has retaken the mutex, before the
    // frame goes.
    rv_wait_condition record;
    record.entity = this;
    record.text = "join/terminate";
    record.next = q->waiter;
    q->waiter = &record;
    q->queue_status.fetch_or(rvu_thread_queue::RVU_QUEUE_WAITED_FOR);
    const int saved = mutex_nesting;
    mutex_nesting = 0;
    g->mutex.unlock();
    wait_for(&record, !forced);
    g->mutex.lock();
    mutex_nesting = saved;
    if (record.queue_detached) return false;
    rv_wait_condition** at = &q->waiter;
    while (*at != &record) at = &(*at)->next;
    *at = record.next;
    if (q->waiter == nullptr)
      q->queue_status.fetch_and(~rvu_thread_queue::RVU_QUEUE_WAITED_FOR);
  }
}

bool rvu_thread_entity::join(rvu_thread_queue* queue, bool descendants_only, int* error_code) {
  rv_thread_group* g = group;
  if (g == nullptr) return true;
  enter_group_mutex();
  if (queue == nullptr) {
    while (rvu_thread_queue* t = g->top_queues) {
      if (wait_until_finished(t) && t->attached_group.load() == g && g->top_queues == t)
        g->detach(t);
    }
  } else if (queue->attached_group.load() == g) {
    if (descendants_only) {
      while (rvu_thread_queue* t = queue->first_sub_queue) {
        if (wait_until_finished(t) && queue->first_sub_queue == t) g->detach(t);
      }
    } else if (wait_until_finished(queue) && queue->attached_group.load() == g) {
      g->detach(queue);
    }
  }
  leave_group_mutex();
  if (!g->failure.failed.load()) return true;
  // The jobs of the queues joined have ended.  Before the failure is
  // reported every other thread of the group comes to rest too, so that
  // none is still inside a job (scheduling, say) when the caller tears
  // down what the jobs use.  A join inside a job cannot wait for that: the
  // join of the thread that waits for the job does.
  if (job_depth == 0) {
    const int saved = mutex_nesting;
    if (saved > 0) {
      mutex_nesting = 0;
      g->mutex.unlock();
    }
    synchronise_group();
    if (saved > 0) {
      g->mutex.lock();
      mutex_nesting = saved;
    }
  }
  if (error_code != nullptr) *error_code = g->failure.code;
  return false;
}

bool rvu_thread_entity::terminate(rvu_thread_queue* queue, bool descendants_only,
                                  int* error_code) {
  rv_thread_group* g = group;
  if (g == nullptr) return true;
  // Nothing here allocates: queues are terminated from destructors.
  enter_group_mutex();
  auto tell = [this](rvu_thread_queue* x) {
    if (!(x->queue_status.load() & rvu_thread_queue::RVU_QUEUE_HAS_JOBS)) return;
    const int old = x->queue_status.fetch_or(rvu_thread_queue::RVU_QUEUE_TERMINATING);
    if (!(old & rvu_thread_queue::RVU_QUEUE_TERMINATING))
      x->on_terminate(static_cast<rvu_thread_env*>(this));
  };
  if (queue == nullptr) {
    for (rvu_thread_queue* t = g->top_queues; t != nullptr; t = t->next_sibling)
      rv_thread_group::for_tree(t, tell);
  } else if (queue->attached_group.load() == g) {
    if (descendants_only) {
      for (rvu_thread_queue* s = queue->first_sub_queue; s; s = s->next_sibling)
        rv_thread_group::for_tree(s, tell);
    } else {
      rv_thread_group::for_tree(queue, tell);
    }
  }
  leave_group_mutex();
  return join(queue, descendants_only, error_code);
}

void rvu_thread_entity::create_group(int max_threads) {
  if (max_threads > rv_core_local::MAX_THREADS) max_threads = rv_core_local::MAX_THREADS;
  if (max_threads < 1) max_threads = 1;
  group = new rv_thread_group(max_threads);
  forget_cells();
  group->entities[0] = this;
  group->num_threads.store(1);
  thread_idx = 0;
}

bool rvu_thread_entity::join_as_worker(rvu_thread_entity* owner) {
  rv_thread_group* g = owner->group;
  if (g == nullptr) return false;
  owner->enter_group_mutex();
  const int idx = g->num_threads.load();
  if (idx >= g->max_threads) {
    owner->leave_group_mutex();
    return false;
  }
  forget_cells();
  g->entities[idx] = this;
  group = g;
  thread_idx = idx;
  g->num_threads.store(idx + 1);
  g->first_choice_mask.fetch_or(uint32_t(1) << idx);
  try {
    for (rvu_thread_context* c = g->contexts; c != nullptr; c = c->next_context)
      c->widen(idx + 1);
  } catch (...) {
    // The thread is not a member after all (contexts already widened for
    // it stay so: a slot nobody uses).
    rv_core_local::rv_clear_bit(g->first_choice_mask, idx);
    g->num_threads.store(idx);
    g->entities[idx] = nullptr;
    group = nullptr;
    thread_idx = 0;
    owner->leave_group_mutex();
    throw;
  }
  owner->leave_group_mutex();
  return true;
}

void rvu_thread_entity::shut_down_group() {
  if (group == nullptr) return;
  group->shutting_down.store(true);
  for (int i = 1; i < group->num_threads.load(); i++) group->release_semaphore(i);
}

void rvu_thread_entity::destroy_group() {
  if (group == nullptr) return;
  // Contexts still entered (a code-stream outliving the group) keep their
  // locks and a copy of the group's failure record, and leave no group.
  for (rvu_thread_context* c = group->contexts; c != nullptr;) {
    rvu_thread_context* next = c->next_context;
    if (c->failure != nullptr && c->failure != &c->own_failure) {
      c->own_failure.code = c->failure->code;
      c->own_failure.failed.store(c->failure->failed.load());
      c->failure = &c->own_failure;
    }
    c->group = nullptr;
    c->next_context = c->prev_context = nullptr;
    c = next;
  }
  group->contexts = nullptr;
  delete group;
  group = nullptr;
  forget_cells();
}

// ---- contexts

rvu_thread_context::~rvu_thread_context() { part_env(nullptr); }

void rvu_thread_context::join_env(rvu_thread_env* env) {
  if (failure != nullptr) return;  // already entered
  const int n = lock_total();
  rvu_thread_failure* f = (env != nullptr) ? env->get_failure() : nullptr;
  if (n > 0) {
    locks = new (std::nothrow) lock_record[n];
    if (locks == nullptr) throw std::bad_alloc();
    // Lock 0 of a code-stream is taken for every code-block opened and
    // closed: a critical section that spins a little before it sleeps,
    // not a mutex object, which costs a system call whenever it is
    // contended.
    for (int i = 0; i < n; i++) locks[i].mutex.create(1000);
  }
  if (f == nullptr) {
    own_failure.code = 0;
    own_failure.failed.store(false);
    f = &own_failure;
  }
  failure = f;
  num_locks = n;
  rv_thread_group* g = (env != nullptr) ? env->get_group() : nullptr;
  group = g;
  if (g != nullptr) {
    env->enter_group_mutex();
    next_context = g->contexts;
    prev_context = nullptr;
    if (g->contexts != nullptr) g->contexts->prev_context = this;
    g->contexts = this;
    env->leave_group_mutex();
    widen(env->get_num_threads());
  }
}

void rvu_thread_context::part_env(rvu_thread_env* env) {
  rv_thread_group* g = static_cast<rv_thread_group*>(group);
  if (g != nullptr) {
    g->lock(env);
    if (prev_context != nullptr)
      prev_context->next_context = next_context;
    else if (g->contexts == this)
      g->contexts = next_context;
    if (next_context != nullptr) next_context->prev_context = prev_context;
    next_context = prev_context = nullptr;
    g->unlock(env);
  }
  for (int i = 0; i < num_locks; i++) locks[i].mutex.destroy();
  delete[] locks;
  locks = nullptr;
  num_locks = 0;
  failure = nullptr;
  group = nullptr;
}

void rvu_thread_context::release_locks(rvu_thread_env* key) {
  for (int i = 0; i < num_locks; i++)
    if (locks[i].holder == key && key != nullptr) release_lock(i);
}

void rvu_thread_context::acquire_lock(int idx, rvu_thread_env* env,
                                      bool check_failure) {
  if (check_failure && failure != nullptr && failure->failed.load())
    rv_core_local::rv_raise_code(failure->code);
  if (idx < 0 || idx >= num_locks) return;
  locks[idx].mutex.lock();
  locks[idx].holder = env;
}

void rvu_thread_context::release_lock(int idx) {
  if (idx < 0 || idx >= num_locks) return;
  locks[idx].holder = nullptr;
  locks[idx].mutex.unlock();
}

}  // namespace rvu_core

namespace rv_core_local {

void rv_release_synthesis(rvu_core::rvu_multi_synthesis*& synthesis,
                          rvu_core::rvu_thread_env* env) {
  if (synthesis == nullptr) return;
  // Its work in the group ends first, on the caller's thread: filling
  // still under way is told to stop and its queues are detached once
  // their jobs have finished.
  if (env != nullptr) synthesis->stop_queues(env);
  synthesis->destroy();
  delete synthesis;
  synthesis = nullptr;
}

}  // namespace rv_core_local
