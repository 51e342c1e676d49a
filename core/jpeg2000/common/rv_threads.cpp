#include "core/jpeg2000/common/rv_threads.h"

#include <chrono>
#include <new>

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

void rvu_thread_queue::note_attached(void* g, int max) {
  group = g;
  max_jobs = max;
  queue_status = RVU_QUEUE_OPEN | RVU_QUEUE_HAS_JOBS;
}

void rvu_thread_queue::note_detached() {
  group = nullptr;
  max_jobs = 0;
  queue_status = 0;
}

namespace {
void rethrow_group_failure(rvu_thread_env* env) {
  rvu_thread_failure* f = (env != nullptr) ? env->get_failure() : nullptr;
  if (f != nullptr && f->failed.load()) rv_core_local::rv_raise_code(f->code);
}
}  // namespace

void rvu_thread_queue::schedule_job(rvu_thread_job* job, rvu_thread_env* caller,
                                    bool all_scheduled) {
  rethrow_group_failure(caller);
  if (group == nullptr || caller == nullptr || caller->get_group() != group || max_jobs == 0) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "The `rvu_thread_queue::schedule_job' function may be called only from a "
         "thread that is participating in the same group to which the queue has been "
         "attached, and whose `get_max_jobs' function returned a non-zero value when "
         "the queue was attached to the group.  Perhaps you forgot to override "
         "`rvu_thread_queue::get_max_jobs' in a derived class??";
    }
    rv_core_local::rv_error_ended();
  }
  if (!(queue_status.load() & RVU_QUEUE_OPEN)) {
    {
      rvu_error e(RVU_CORE_ERROR);
      e << "Attempting to invoke `rvu_thread_queue::schedule_job' after the queue's "
           "final job has already been scheduled!";
    }
    rv_core_local::rv_error_ended();
  }
  if (all_scheduled) queue_status.fetch_and(~RVU_QUEUE_OPEN);
  caller->run_job(this, job);
  if (all_scheduled) caller->queue_done(this);
}

void rvu_thread_queue::all_done(rvu_thread_env* caller) {
  const int old = queue_status.fetch_and(~RVU_QUEUE_OPEN);
  if ((old & RVU_QUEUE_OPEN) && caller != nullptr) caller->queue_done(this);
}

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
    for (int i = 0; i < n; i++) locks[i].mutex.create(0);
  }
  failure = f;
  num_locks = n;
  group = (env != nullptr) ? env->get_group() : nullptr;
  if (env != nullptr) widen(env->get_num_threads());
}

void rvu_thread_context::part_env(rvu_thread_env* env) {
  (void)env;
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
                          rvu_core::rvu_thread_env*) {
  if (synthesis == nullptr) return;
  synthesis->destroy();
  delete synthesis;
  synthesis = nullptr;
}

}  // namespace rv_core_local
