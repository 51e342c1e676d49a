/*
 * Provides two kinds of lock. Critical sections are recursive pthread mutexes, tried for a bounded
 * number of spins before the thread blocks. Mutex objects live behind kernel handles and keep an
 * owner and a count under a short-held guard, so that a wait can time out and a release by a
 * thread that is not the owner can be refused. WaitForSingleObject serves these mutexes and other
 * waitable objects alike.
 */
#include "zr_win/sync.h"

#include <immintrin.h>

#include <thread>

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spin_count) {
  // One processor gains nothing by spinning: the owner cannot run meanwhile.
  section->spin_count = (std::thread::hardware_concurrency() > 1) ? spin_count : 0;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return FALSE;
  // The owner may enter again without deadlocking; each entry then needs its own
  // LeaveCriticalSection.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&section->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? TRUE : FALSE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  InitializeCriticalSectionAndSpinCount(section, 0);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_destroy(&section->mutex);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  // A section held briefly by another thread is usually free again within
  // its spin count: taking it then costs no system call.
  for (DWORD i = 0; i < section->spin_count; i++) {
    if (pthread_mutex_trylock(&section->mutex) == 0) return;
    _mm_pause();
  }
  // Reached at once when the spin count is 0, otherwise after that many failed tries; from here
  // the thread sleeps until the section is free.
  pthread_mutex_lock(&section->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  // Succeeds for the owning thread too: the mutex is recursive.
  return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_unlock(&section->mutex);
}

// ---- Mutex objects -----------------------------------------------------------

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kernel_object.h"
#include "zr_win/error.h"

namespace {

// A count of 0 means free, and `owner_` has a meaning only while the count is above 0. Both are
// read and written only under `guard_`, which is released while a thread waits.
class MutexObject : public ZrKernelObject {
 public:
  // Blocks until the calling thread owns the mutex or the time-out runs out.
  bool Acquire(DWORD milliseconds) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(guard_);
    auto free_or_mine = [&] { return count_ == 0 || owner_ == self; };
    // INFINITE is the largest DWORD, so it needs its own branch: taken as milliseconds it would
    // run out after about 49.7 days. A time-out of 0 just tests the condition once.
    if (milliseconds == INFINITE) {
      released_.wait(lock, free_or_mine);
    } else if (!released_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   free_or_mine)) {
      return false;
    }
    owner_ = self;
    count_++;
    return true;
  }
  bool Release() {
    std::lock_guard<std::mutex> lock(guard_);
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
    // Two acquisitions by one thread need two releases: the count goes 2, 1, 0, and only the last
    // wakes a waiter. One is enough, since only one thread can take the mutex.
    if (--count_ == 0) released_.notify_one();
    return true;
  }

 private:
  std::mutex guard_;
  std::condition_variable released_;
  std::thread::id owner_;
  unsigned count_ = 0;
};

}  // namespace

HANDLE CreateMutexA(struct _SECURITY_ATTRIBUTES*, BOOL initial_owner, LPCSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<MutexObject> mutex;
  try {
    mutex = std::make_shared<MutexObject>();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // No other thread can reach the mutex before it is registered, so this returns without waiting.
  if (initial_owner) mutex->Acquire(INFINITE);
  return ZrKernel_Register(mutex);
}

BOOL ReleaseMutex(HANDLE handle) {
  std::shared_ptr<MutexObject> mutex = ZrKernel_LookupAs<MutexObject>(handle);
  if (!mutex) return FALSE;
  if (!mutex->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The shared pointer keeps the object alive for the whole wait, even if its handle goes away
  // meanwhile.
  std::shared_ptr<ZrKernelObject> object = ZrKernel_Lookup(handle);
  // A failed lookup casts to null as well, so a handle that is neither kind falls through to
  // WAIT_FAILED below.
  if (auto waitable = std::dynamic_pointer_cast<ZrWaitableObject>(object))
    return waitable->WaitSignalled(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  std::shared_ptr<MutexObject> mutex = ZrKernel_LookupAs<MutexObject>(handle);
  if (!mutex) return WAIT_FAILED;
  return mutex->Acquire(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
