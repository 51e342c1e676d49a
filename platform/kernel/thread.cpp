// Threads: std::thread underneath, a kernel object for the handle, and the
// cancellation flag TerminateThread sets.
#include "zr_win/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_object.h"
#include "zr_win/error.h"

extern "C" DWORD GetCurrentThreadId();

namespace {

class ThreadObject : public ZrWaitableObject {
 public:
  ~ThreadObject() override {
    if (worker.joinable()) worker.detach();
  }
  // Signalled once the thread has gone: its start routine has returned and
  // its thread-local data (its own and the libraries') has been given back.
  bool WaitSignalled(DWORD ms) override {
    {
      std::unique_lock<std::mutex> g(m);
      if (ms == INFINITE) cv.wait(g, [&] { return ended; });
      else if (!cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return ended; })) return false;
    }
    // The start routine has returned; what is left of the thread is brief.
    std::lock_guard<std::mutex> g(join_m);
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    return true;
  }
  std::thread worker;  // set before CreateThread returns
  std::mutex join_m;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;  // resumed
  bool ended = false;
  DWORD exit_code = STILL_ACTIVE;
  DWORD id = 0;
  std::atomic<bool> cancelled{false};
};

thread_local ThreadObject* t_self = nullptr;

std::mutex& WakersMutex() {
  static std::mutex m;
  return m;
}
std::vector<ZRCancelWaker>& Wakers() {
  static auto* v = new std::vector<ZRCancelWaker>;
  return *v;
}

// Every thread not yet joined. A thread whose start routine has returned
// still gives back its thread-local data and its allocator's caches; the
// process must not run its own exit meanwhile, so such threads are joined
// here (when a thread is made, and at the program's end) rather than left
// detached when their handle is closed.
std::mutex& ThreadsMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::shared_ptr<ThreadObject>>& Threads() {
  static auto* v = new std::vector<std::shared_ptr<ThreadObject>>;
  return *v;
}

void JoinEnded(std::vector<std::shared_ptr<ThreadObject>>& threads) {
  threads.erase(std::remove_if(threads.begin(), threads.end(),
                               [](const std::shared_ptr<ThreadObject>& t) { return t->WaitSignalled(0); }),
                threads.end());
}

}  // namespace

HANDLE CreateThread(struct _SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  HANDLE handle = ZrKernel_Register(object);
  if (!handle) return nullptr;
  object->started = (flags & CREATE_SUSPENDED) == 0;
  auto id_promise = std::make_shared<std::promise<DWORD>>();
  std::future<DWORD> id_future = id_promise->get_future();
  object->worker = std::thread([object, start, parameter, id_promise] {
    object->id = GetCurrentThreadId();
    id_promise->set_value(object->id);
    {
      std::unique_lock<std::mutex> g(object->m);
      object->cv.wait(g, [&] { return object->started; });
    }
    t_self = object.get();
    const DWORD code = start(parameter);
    t_self = nullptr;
    std::lock_guard<std::mutex> g(object->m);
    object->exit_code = code;
    object->ended = true;
    object->cv.notify_all();
  });
  id_future.wait();
  {
    std::lock_guard<std::mutex> g(ThreadsMutex());
    JoinEnded(Threads());
    Threads().push_back(object);
  }
  if (thread_id) *thread_id = object->id;
  return handle;
}

DWORD ResumeThread(HANDLE thread) {
  auto object = ZrKernel_LookupAs<ThreadObject>(thread);
  if (!object) return (DWORD)-1;
  std::lock_guard<std::mutex> g(object->m);
  const DWORD previous = object->started ? 0 : 1;
  object->started = true;
  object->cv.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  auto object = ZrKernel_LookupAs<ThreadObject>(thread);
  if (!object || !exit_code) return FALSE;
  std::lock_guard<std::mutex> g(object->m);
  *exit_code = object->exit_code;
  return TRUE;
}

BOOL TerminateThread(HANDLE thread, DWORD exit_code) {
  auto object = ZrKernel_LookupAs<ThreadObject>(thread);
  if (!object) return FALSE;
  {
    std::lock_guard<std::mutex> g(object->m);
    if (object->ended) return TRUE;
    object->cancelled = true;
    object->started = true;
    object->cv.notify_all();
  }
  std::vector<ZRCancelWaker> wakers;
  {
    std::lock_guard<std::mutex> g(WakersMutex());
    wakers = Wakers();
  }
  for (ZRCancelWaker w : wakers) w(object->id);
  if (!object->WaitSignalled(10000)) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  // The code the caller gave stands for the thread's own.
  std::lock_guard<std::mutex> g(object->m);
  object->exit_code = exit_code;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int) { return ZrKernel_LookupAs<ThreadObject>(thread) ? TRUE : FALSE; }

DWORD GetThreadId(HANDLE thread) {
  auto object = ZrKernel_LookupAs<ThreadObject>(thread);
  return object ? object->id : 0;
}

bool ZRPlatform_IsThreadCancelled() { return t_self && t_self->cancelled.load(); }

void ZRPlatform_AddCancelWaker(ZRCancelWaker waker) {
  std::lock_guard<std::mutex> g(WakersMutex());
  Wakers().push_back(waker);
}

void ZRPlatform_JoinEndedThreads() {
  std::lock_guard<std::mutex> g(ThreadsMutex());
  JoinEnded(Threads());
}
