#include "core/jpeg2000/common/rv_threads.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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
}  // namespace

// A link word and up to seven jobs; unused slots are null.
struct alignas(64) rv_job_cell {
  rv_job_cell* link;
  rvu_thread_job* jobs[CELL_JOBS];
};
static_assert(sizeof(rv_job_cell) == 64, "job cells fill one cache line");

// Something an entity waits for.
struct rv_wait_condition {
  std::atomic<bool> signalled{false};
  rvu_thread_entity* entity = nullptr;
  rv_wait_condition* next = nullptr;
  const char* text = nullptr;
};

// Jobs of the queues attached at one sequence index of a domain, in the
// order they were scheduled.
struct rv_work_sequence {
  rv_work_domain* domain = nullptr;
  int index = 0;
  std::atomic<int> refs{0};         // queues that have not finished
  bool pending = false;
  std::atomic<int> state{0};        // 1 + 2 per queue still scheduling; 0 closed
  rv_work_sequence* next = nullptr;
  rv_job_cell* head = nullptr;
  rv_job_cell* tail = nullptr;
  int head_pos = 0;                 // next job of the head cell
};

struct rv_work_domain {
  rv_thread_group* group = nullptr;
  rv_work_domain* next = nullptr;
  bool named = false;
  std::string name;
  bool background = false;
  bool safe_context = false;
  int num_sequences = 0;
  rv_work_sequence* head = nullptr;
  rv_work_sequence* tail = nullptr;
  rv_work_sequence* free_list = nullptr;
  std::atomic<uint32_t> thread_mask{0};  // threads that last took jobs here
};

struct rv_thread_group {
  explicit rv_thread_group(int max) : max_threads(max) { mutex.create(1000); }
  ~rv_thread_group();

  int max_threads;
  std::atomic<int> num_threads{0};
  rvu_thread_entity* entities[MAX_THREADS] = {};
  rv_semaphore semaphores[MAX_THREADS];
  std::atomic<uint32_t> idle_mask{0};
  std::atomic<uint32_t> first_choice_mask{0};
  rv_work_domain* domains = nullptr;
  int num_domains = 0;
  int sequence_heads = 0;  // domains holding a sequence
  rvu_thread_queue* top_queues = nullptr;
  rvu_thread_context* contexts = nullptr;
  rv_job_cell* free_cells = nullptr;
  std::vector<void*> pages;
  rvu_core::rvu_thread_failure failure;
  std::atomic<bool> failure_claimed{false};
  rv_mutex mutex;
  std::atomic<uint32_t> sync_word{0};
  // Guards the domain list, the sequences and their job lists and the cell
  // pool.  Taken after the group mutex, never before it.
  std::mutex job_lock;
  std::atomic<int> jobs_waiting{0};      // scheduled, not yet taken
  std::atomic<int> open_jobs_waiting{0};  // of those, jobs thread 0 may take
  std::atomic<bool> shutting_down{false};

  void release_semaphore(int idx);
  void signal(rv_wait_condition* cond);
  void wake_threads(int n, rv_work_domain* domain);
  rv_job_cell* get_cell();
  void recycle_sequences(rv_work_domain* d);
  rv_work_domain* find_domain(const char* name);
  rv_work_sequence* acquire_sequence(rv_work_domain* d, int idx);
  void complete(rvu_thread_queue* q, rvu_thread_entity* caller);
  void link(rvu_thread_queue* q);
  void detach(rvu_thread_queue* q);
  void purge_jobs(rvu_thread_queue* q);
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
rvu_thread_job skip_job;  // stands for a job removed from its cell

[[noreturn]] void core_error(const char* text) {
  {
    rvu_core::rvu_error e(rvu_core::RVU_CORE_ERROR);
    e << text;
  }
  rv_error_ended();
}
}  // namespace

rv_thread_group::~rv_thread_group() {
  while (rv_work_domain* d = domains) {
    domains = d->next;
    rv_work_sequence* lists[2] = {d->head, d->free_list};
    for (rv_work_sequence* s : lists)
      while (s != nullptr) {
        rv_work_sequence* n = s->next;
        delete s;
        s = n;
      }
    delete d;
  }
  for (void* p : pages) std::free(p);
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
  if (domain != nullptr && domain->safe_context) allowed &= ~uint32_t(1);
  const uint32_t first = first_choice_mask.load() & allowed;
  const uint32_t dom = (domain != nullptr) ? domain->thread_mask.load() & allowed : 0;
  const uint32_t order[4] = {first & dom, first, dom, allowed};
  int idx[MAX_THREADS];
  int taken = 0;
  for (uint32_t mask : order) {
    if (taken >= n) break;
    if (mask != 0) taken += rv_claim_bits(idle_mask, mask, n - taken, idx + taken);
  }
  for (int i = 0; i < taken; i++) release_semaphore(idx[i]);
}

rv_job_cell* rv_thread_group::get_cell() {
  if (free_cells == nullptr) {
    void* raw = std::malloc(CELL_PAGE_BYTES);
    if (raw == nullptr) throw std::bad_alloc();
    pages.push_back(raw);
    uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t(63);
    rv_job_cell* cells = reinterpret_cast<rv_job_cell*>(a);
    for (int i = 0; i < CELLS_PER_PAGE; i++) {
      cells[i].link = free_cells;
      free_cells = cells + i;
    }
  }
  rv_job_cell* c = free_cells;
  free_cells = c->link;
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  return c;
}

void rv_thread_group::recycle_sequences(rv_work_domain* d) {
  while (rv_work_sequence* s = d->head) {
    if (s->state.load() != 0 || s->refs.load() != 0 || s->head != nullptr) break;
    d->head = s->next;
    if (d->head == nullptr) {
      d->tail = nullptr;
      sequence_heads--;
    }
    d->num_sequences--;
    s->next = d->free_list;
    d->free_list = s;
  }
}

rv_work_domain* rv_thread_group::find_domain(const char* name) {
  const bool named = name != nullptr && *name != '\0';
  rv_work_domain** tail = &domains;
  for (rv_work_domain* d = domains; d != nullptr; d = d->next) {
    if (d->named == named && (!named || d->name == name)) return d;
    tail = &d->next;
  }
  rv_work_domain* d = new rv_work_domain;
  d->group = this;
  d->named = named;
  if (named) d->name = name;
  *tail = d;
  num_domains++;
  return d;
}

rv_work_sequence* rv_thread_group::acquire_sequence(rv_work_domain* d, int idx) {
  rv_work_sequence* last = nullptr;
  rv_work_sequence* before = nullptr;  // insertion point
  for (rv_work_sequence* s = d->head; s != nullptr; s = s->next) {
    if (s->index == idx) last = s;
    if (s->index <= idx) before = s;
  }
  if (last != nullptr && last->state.load() > 0) {
    last->state.fetch_add(2);
    last->refs.fetch_add(1);
    return last;
  }
  if (d->head == nullptr && sequence_heads >= MAX_SEQUENCE_HEADS) return nullptr;
  rv_work_sequence* s = d->free_list;
  if (s != nullptr)
    d->free_list = s->next;
  else
    s = new rv_work_sequence;
  s->domain = d;
  s->index = idx;
  s->refs.store(1);
  s->pending = true;
  s->state.store(3);
  s->head = s->tail = nullptr;
  s->head_pos = 0;
  if (d->head == nullptr) sequence_heads++;
  if (before == nullptr) {
    s->next = d->head;
    d->head = s;
  } else {
    s->next = before->next;
    before->next = s;
  }
  if (s->next == nullptr) d->tail = s;
  d->num_sequences++;
  return s;
}

void rv_thread_group::complete(rvu_thread_queue* q, rvu_thread_entity* caller) {
  lock(caller);
  if (q->sequence != nullptr) {
    std::lock_guard<std::mutex> l(job_lock);
    q->sequence->refs.fetch_sub(1);
    recycle_sequences(q->sequence->domain);
    q->sequence = nullptr;
  }
  q->max_jobs = 0;
  for (rvu_thread_queue* x = q; x != nullptr; x = x->super_queue) {
    const int now = x->queue_status.fetch_sub(rvu_thread_queue::RVU_QUEUE_UNIT) -
                    rvu_thread_queue::RVU_QUEUE_UNIT;
    if (now >= rvu_thread_queue::RVU_QUEUE_UNIT) break;
    if ((now & rvu_thread_queue::RVU_QUEUE_WAITED_FOR) && x->waiter != nullptr) {
      x->queue_status.fetch_and(~rvu_thread_queue::RVU_QUEUE_WAITED_FOR);
      rv_wait_condition* w = x->waiter;
      x->waiter = nullptr;
      signal(w);
    }
  }
  unlock(caller);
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

// Under the group mutex.
void rv_thread_group::detach(rvu_thread_queue* q) {
  while (q->first_sub_queue != nullptr) detach(q->first_sub_queue);
  if (q->waiter != nullptr) {
    rv_wait_condition* w = q->waiter;
    q->waiter = nullptr;
    signal(w);
  }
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
  q->attached_group = nullptr;
  if (q->owned_by_group) delete q;
}

// Takes the queue's jobs that no thread has started out of its sequence.
void rv_thread_group::purge_jobs(rvu_thread_queue* q) {
  int removed = 0;
  {
    std::lock_guard<std::mutex> l(job_lock);
    rv_work_sequence* s = q->sequence;
    if (s == nullptr) return;
    int pos = s->head_pos;
    for (rv_job_cell* c = s->head; c != nullptr; c = c->link, pos = 0)
      for (int i = pos; i < CELL_JOBS && c->jobs[i] != nullptr; i++)
        if (c->jobs[i] != &skip_job && c->jobs[i]->queue == q) {
          c->jobs[i] = &skip_job;
          removed++;
        }
  }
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
  rv_thread_group* g = attached_group;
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
  // ones finish before detaching.
  std::vector<rvu_thread_queue*> tree;
  g->mutex.lock();
  tree.push_back(this);
  for (size_t i = 0; i < tree.size(); i++)
    for (rvu_thread_queue* s = tree[i]->first_sub_queue; s != nullptr; s = s->next_sibling)
      tree.push_back(s);
  g->mutex.unlock();
  for (rvu_thread_queue* q : tree) {
    q->close(nullptr);
    g->purge_jobs(q);
  }
  while (queue_status.load() >= RVU_QUEUE_UNIT) std::this_thread::yield();
  g->mutex.lock();
  g->detach(this);
  g->mutex.unlock();
}

void rvu_thread_queue::bind_jobs(rvu_thread_job* const* jobs, int count, int first_idx) {
  if (attached_group == nullptr || first_idx < 0 || count < 0 || count + first_idx > max_jobs)
    core_error(BIND_NOT_WORKING);
  if (!(queue_status.load() & RVU_QUEUE_OPEN)) core_error(BIND_AFTER_FINAL);
  for (int i = 0; i < count; i++) {
    jobs[i]->queue = this;
    jobs[i]->slot = first_idx + i;
  }
  bind_count.store(max_jobs);
  bind_mode.store(3);
}

bool rvu_thread_queue::check_schedule(rvu_thread_env* caller, bool all_scheduled,
                                      bool single) {
  if (caller != nullptr) caller->rethrow_group_failure();
  if (attached_group == nullptr || caller == nullptr || caller->get_group() != attached_group ||
      (single && max_jobs == 0))
    core_error(single ? JOB_WRONG_GROUP : JOBS_WRONG_GROUP);
  if (!(queue_status.load() & RVU_QUEUE_OPEN) || max_jobs <= 0) {
    if (all_scheduled && !(queue_status.load() & RVU_QUEUE_OPEN)) {
      core_warning(single ? JOB_CLOSED_TWICE : JOBS_CLOSED_TWICE);
      return false;
    }
    core_error(single ? JOB_AFTER_FINAL : JOBS_AFTER_FINAL);
  }
  return true;
}

void rvu_thread_queue::enqueue(rvu_thread_job* const* jobs, int count,
                               rvu_thread_entity* caller) {
  (void)caller;
  rv_thread_group* g = attached_group;
  jobs_in_flight.fetch_add(count);
  {
    std::unique_lock<std::mutex> l(g->job_lock);
    rv_work_sequence* s = sequence;
    for (int i = 0; i < count;) {
      rv_job_cell* c = g->get_cell();
      for (int k = 0; k < rv_core_local::CELL_JOBS && i < count; k++, i++) {
        if (jobs[i]->queue != this) jobs[i]->queue = this;
        c->jobs[k] = jobs[i];
      }
      if (s->tail != nullptr && s->head != nullptr)
        s->tail->link = c;
      else
        s->head = c;
      s->tail = c;
    }
    s->pending = false;
    g->jobs_waiting.fetch_add(count);
    if (!domain->safe_context) g->open_jobs_waiting.fetch_add(count);
  }
  g->wake_threads(count, domain);
}

void rvu_thread_queue::schedule_jobs(rvu_thread_job* const* jobs, int count,
                                     rvu_thread_env* caller, bool all_scheduled) {
  if (!check_schedule(caller, all_scheduled, false)) {
    if (count > 0) core_error(JOBS_AFTER_FINAL);
    return;
  }
  if (count > 0) enqueue(jobs, count, caller);
  if (all_scheduled && !close(caller)) core_warning(JOBS_CLOSED_TWICE);
}

void rvu_thread_queue::schedule_job(rvu_thread_job* job, rvu_thread_env* caller,
                                    bool all_scheduled, int bind_option) {
  if (!check_schedule(caller, all_scheduled, true)) core_error(JOB_AFTER_FINAL);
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
      if (slot < 0 || slot >= max_jobs)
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
  rv_thread_group* g = attached_group;
  if (g != nullptr && sequence != nullptr) {
    std::lock_guard<std::mutex> l(g->job_lock);
    if (sequence->state.fetch_sub(2) - 2 == 1) sequence->state.store(0);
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
  attached_group->complete(this, caller);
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

void rvu_thread_entity::hand_back_cell(rv_job_cell* cell) {
  // Under the group's job lock.
  if (ring_pos == RING_SLOTS) {
    for (int i = 0; i < RING_SLOTS; i++) {
      ring[i]->link = group->free_cells;
      group->free_cells = ring[i];
      ring[i] = nullptr;
    }
    ring_pos = 0;
  }
  ring[ring_pos++] = cell;
}

bool rvu_thread_entity::run_one_job() {
  rv_thread_group* g = group;
  const bool worker = thread_idx != 0;
  if ((worker ? g->jobs_waiting.load() : g->open_jobs_waiting.load()) <= 0) return false;
  rvu_thread_job* job = nullptr;
  {
    std::lock_guard<std::mutex> l(g->job_lock);
    // Domains in turn, starting after the one this thread worked in last,
    // so that no domain starves; within a domain the earliest sequence
    // that has jobs goes first.
    rv_work_domain* start = (current_domain != nullptr && current_domain->next != nullptr)
                                ? current_domain->next
                                : g->domains;
    rv_work_domain* d = start;
    for (int n = 0; n < g->num_domains && job == nullptr; n++) {
      if (!(d->safe_context && !worker)) {
        for (rv_work_sequence* s = d->head; s != nullptr && job == nullptr; s = s->next) {
          while (s->head != nullptr && job == nullptr) {
            rv_job_cell* c = s->head;
            rvu_thread_job* j = c->jobs[s->head_pos++];
            if (s->head_pos == rv_core_local::CELL_JOBS || c->jobs[s->head_pos] == nullptr) {
              s->head = c->link;
              if (s->head == nullptr) s->tail = nullptr;
              s->head_pos = 0;
              hand_back_cell(c);
            }
            g->jobs_waiting.fetch_sub(1);
            if (!d->safe_context) g->open_jobs_waiting.fetch_sub(1);
            if (j != &rv_core_local::skip_job) job = j;
          }
        }
        if (job != nullptr) {
          if (current_domain != d) {
            if (current_domain != nullptr)
              rv_core_local::rv_clear_bit(current_domain->thread_mask, thread_idx);
            d->thread_mask.fetch_or(uint32_t(1) << thread_idx);
          }
          current_domain = d;
          g->recycle_sequences(d);
          break;
        }
      }
      d = (d->next != nullptr) ? d->next : g->domains;
    }
  }
  if (job == nullptr) return false;
  rvu_thread_queue* q = job->queue;
  try {
    job->function(job, static_cast<rvu_thread_env*>(this));
  } catch (int code) {
    handle_exception(code);
  } catch (std::bad_alloc&) {
    handle_exception(RVU_MEMORY_EXCEPTION);
  } catch (...) {
    handle_exception(1);
  }
  q->job_finished(this);
  return true;
}

void rvu_thread_entity::wait_for(rv_wait_condition* cond, bool stop_on_failure) {
  rv_thread_group* g = group;
  const uint32_t bit = uint32_t(1) << thread_idx;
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
    g->idle_mask.fetch_or(bit);
    if (done() || (thread_idx ? g->jobs_waiting.load() : g->open_jobs_waiting.load()) > 0) {
      rv_core_local::rv_clear_bit(g->idle_mask, thread_idx);
      continue;
    }
    g->semaphores[thread_idx].wait();
    rv_core_local::rv_clear_bit(g->idle_mask, thread_idx);
  }
  // A wake-up meant for a job may have reached this thread as it left: pass
  // it on.
  if (g->jobs_waiting.load() > 0) g->wake_threads(1, nullptr);
}

void rvu_thread_entity::run_worker() {
  rv_thread_group* g = group;
  const uint32_t bit = uint32_t(1) << thread_idx;
  while (!g->shutting_down.load()) {
    if (run_one_job()) continue;
    g->idle_mask.fetch_or(bit);
    if (g->shutting_down.load() || g->jobs_waiting.load() > 0) {
      rv_core_local::rv_clear_bit(g->idle_mask, thread_idx);
      continue;
    }
    g->semaphores[thread_idx].wait();
    rv_core_local::rv_clear_bit(g->idle_mask, thread_idx);
  }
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
  if (g == nullptr || queue->attached_group != nullptr) return false;
  if (super_queue != nullptr && super_queue->attached_group != g) return false;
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
  queue->max_jobs = max_jobs;
  queue->queue_status.store(0);
  queue->waiter = nullptr;
  queue->bind_count.store(0);
  queue->bind_mode.store(0);
  queue->jobs_in_flight.store(0);
  queue->attach_flags = flags;
  if (max_jobs > 0) {
    try {
      std::lock_guard<std::mutex> l(g->job_lock);
      rv_work_domain* d = g->find_domain(domain_name);
      if (flags & RVU_THREAD_QUEUE_SAFE_CONTEXT)
        d->safe_context = true;
      else
        d->background = true;
      queue->domain = d;
      queue->sequence = g->acquire_sequence(d, queue->sequence_idx);
    } catch (...) {
      leave_group_mutex();
      throw;
    }
    if (queue->sequence == nullptr) {
      queue->domain = nullptr;
      queue->max_jobs = 0;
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
  queue->attached_group = g;
  g->link(queue);
  leave_group_mutex();
  return true;
}

// Under the group mutex.
void rvu_thread_entity::wait_until_finished(rvu_thread_queue* q) {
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
    if (st < rvu_thread_queue::RVU_QUEUE_UNIT) return;
    if (g->failure.failed.load() && !forced) {
      // Nobody may be left to close the queues of a failed group: close the
      // tree and wait only for the jobs already scheduled.
      forced = true;
      std::vector<rvu_thread_queue*> tree{q};
      for (size_t i = 0; i < tree.size(); i++)
        for (rvu_thread_queue* s = tree[i]->first_sub_queue; s; s = s->next_sibling)
          tree.push_back(s);
      for (rvu_thread_queue* x : tree) x->close(this);
      continue;
    }
    rv_wait_condition* cond = take_condition("join/terminate");
    q->waiter = cond;
    q->queue_status.fetch_or(rvu_thread_queue::RVU_QUEUE_WAITED_FOR);
    const int saved = mutex_nesting;
    mutex_nesting = 0;
    g->mutex.unlock();
    wait_for(cond, !forced);
    g->mutex.lock();
    mutex_nesting = saved;
    if (q->waiter == cond) {
      q->waiter = nullptr;
      q->queue_status.fetch_and(~rvu_thread_queue::RVU_QUEUE_WAITED_FOR);
    }
    release_condition();
  }
}

bool rvu_thread_entity::join(rvu_thread_queue* queue, bool descendants_only, int* error_code) {
  rv_thread_group* g = group;
  if (g == nullptr) return true;
  enter_group_mutex();
  if (queue == nullptr) {
    while (rvu_thread_queue* t = g->top_queues) {
      wait_until_finished(t);
      if (t->attached_group == g && g->top_queues == t) g->detach(t);
    }
  } else if (queue->attached_group == g) {
    if (descendants_only) {
      while (rvu_thread_queue* t = queue->first_sub_queue) {
        wait_until_finished(t);
        if (queue->first_sub_queue == t) g->detach(t);
      }
    } else {
      wait_until_finished(queue);
      if (queue->attached_group == g) g->detach(queue);
    }
  }
  leave_group_mutex();
  if (g->failure.failed.load()) {
    // The jobs scheduled before the failure have all ended by now.
    if (error_code != nullptr) *error_code = g->failure.code;
    return false;
  }
  return true;
}

bool rvu_thread_entity::terminate(rvu_thread_queue* queue, bool descendants_only,
                                  int* error_code) {
  rv_thread_group* g = group;
  if (g == nullptr) return true;
  enter_group_mutex();
  std::vector<rvu_thread_queue*> tree;
  if (queue == nullptr) {
    for (rvu_thread_queue* t = g->top_queues; t != nullptr; t = t->next_sibling)
      tree.push_back(t);
  } else if (queue->attached_group == g) {
    if (descendants_only) {
      for (rvu_thread_queue* s = queue->first_sub_queue; s; s = s->next_sibling)
        tree.push_back(s);
    } else {
      tree.push_back(queue);
    }
  }
  for (size_t i = 0; i < tree.size(); i++)
    for (rvu_thread_queue* s = tree[i]->first_sub_queue; s; s = s->next_sibling)
      tree.push_back(s);
  for (rvu_thread_queue* x : tree) {
    if (!(x->queue_status.load() & rvu_thread_queue::RVU_QUEUE_HAS_JOBS)) continue;
    const int old = x->queue_status.fetch_or(rvu_thread_queue::RVU_QUEUE_TERMINATING);
    if (!(old & rvu_thread_queue::RVU_QUEUE_TERMINATING))
      x->on_terminate(static_cast<rvu_thread_env*>(this));
  }
  leave_group_mutex();
  return join(queue, descendants_only, error_code);
}

void rvu_thread_entity::create_group(int max_threads) {
  if (max_threads > rv_core_local::MAX_THREADS) max_threads = rv_core_local::MAX_THREADS;
  if (max_threads < 1) max_threads = 1;
  group = new rv_thread_group(max_threads);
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
  g->entities[idx] = this;
  group = g;
  thread_idx = idx;
  g->num_threads.store(idx + 1);
  g->first_choice_mask.fetch_or(uint32_t(1) << idx);
  try {
    for (rvu_thread_context* c = g->contexts; c != nullptr; c = c->next_context)
      c->widen(idx + 1);
  } catch (...) {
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
    if (!c->owns_failure && c->failure != nullptr) {
      rvu_thread_failure* f = new rvu_thread_failure;
      f->code = c->failure->code;
      f->failed.store(c->failure->failed.load());
      c->failure = f;
      c->owns_failure = true;
    }
    c->group = nullptr;
    c->next_context = c->prev_context = nullptr;
    c = next;
  }
  group->contexts = nullptr;
  delete group;
  group = nullptr;
}

// ---- contexts

rvu_thread_context::~rvu_thread_context() { part_env(nullptr); }

void rvu_thread_context::join_env(rvu_thread_env* env) {
  if (failure != nullptr) return;  // already entered
  const int n = lock_total();
  rvu_thread_failure* f = (env != nullptr) ? env->get_failure() : nullptr;
  if (f == nullptr) {
    f = new rvu_thread_failure;
    owns_failure = true;
  }
  if (n > 0) {
    locks = new (std::nothrow) lock_record[n];
    if (locks == nullptr) {
      if (owns_failure) delete f;
      owns_failure = false;
      throw std::bad_alloc();
    }
    // Lock 0 of a code-stream is taken for every code-block opened and
    // closed: a critical section that spins a little before it sleeps,
    // not a mutex object, which costs a system call whenever it is
    // contended.
    for (int i = 0; i < n; i++) locks[i].mutex.create(1000);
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
  if (owns_failure) delete failure;
  owns_failure = false;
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
