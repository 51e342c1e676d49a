// Message queues (one per thread), sent and posted messages, timers and
// WH_CBT hooks.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>

#include "platform/kernel/posix_error.h"
#include "platform/user/user_p.h"
#include "zr_win/error.h"
#include "zr_win/thread.h"
#include "zr_win/user_input.h"

namespace zruser {
namespace {

typedef std::chrono::steady_clock Clock;

// Holds the place of device input among the posted messages (above every
// message number).
const UINT kInputMark = 0x7FFF0001u;

struct Sent {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  LRESULT result = 0;
  bool done = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  Clock::time_point due;
};

struct Queue {
  DWORD thread = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<Sent*> sent;
  std::deque<std::function<void()>> tasks;
  std::deque<std::function<bool(MSG*)>> inputs;  // one per kInputMark in posted
  std::vector<Timer> timers;
  // Woken (WakeThread) since the loop last looked: what it looks at before
  // it takes this queue's lock (the display) is to be looked at again.
  bool woken = false;
  bool quit = false;
  int quit_code = 0;
};

std::atomic<void (*)()> g_idle{nullptr};

std::mutex& QueuesMutex() {
  static std::mutex m;
  return m;
}
std::map<DWORD, std::shared_ptr<Queue>>& Queues() {
  static auto* q = new std::map<DWORD, std::shared_ptr<Queue>>;
  return *q;
}

// The calling thread's queue, made on first use and dropped at thread exit
// (a message sent to it afterwards answers 0).
void DropQueue(void* queue) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> g(QueuesMutex());
    auto it = Queues().find(static_cast<Queue*>(queue)->thread);
    if (it == Queues().end()) return;
    q = std::move(it->second);
    Queues().erase(it);
  }
  std::lock_guard<std::mutex> g(q->m);
  for (Sent* s : q->sent) s->done = true;
  q->sent.clear();
  q->tasks.clear();
  q->inputs.clear();
  q->cv.notify_all();
}

// The queue is dropped at thread exit by a key's destructor: a thread_local
// object with a destructor would have the C library note it at the
// thread's first use, which ends the process when memory has run out then.
pthread_key_t QueueKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    pthread_key_create(&made, DropQueue);
    return made;
  }();
  return key;
}
thread_local Queue* t_queue = nullptr;  // owned by Queues()

// Throws std::bad_alloc when the queue cannot be had (the API calls that
// need it fail then with ERROR_NOT_ENOUGH_MEMORY).
Queue& Mine() {
  if (!t_queue) {
    auto q = std::make_shared<Queue>();
    q->thread = GetCurrentThreadId();
    {
      std::lock_guard<std::mutex> g(QueuesMutex());
      Queues()[q->thread] = q;
    }
    if (pthread_setspecific(QueueKey(), q.get()) != 0) {
      std::lock_guard<std::mutex> g(QueuesMutex());
      Queues().erase(q->thread);
      throw std::bad_alloc();
    }
    t_queue = q.get();
  }
  return *t_queue;
}

std::shared_ptr<Queue> QueueOf(DWORD thread) {
  if (thread == GetCurrentThreadId()) Mine();
  std::lock_guard<std::mutex> g(QueuesMutex());
  auto it = Queues().find(thread);
  return it == Queues().end() ? nullptr : it->second;
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wp, lp) : 0;
}

// Runs the messages other threads sent to this one.
void ProcessSent(Queue& q) {
  for (;;) {
    Sent* s;
    {
      std::lock_guard<std::mutex> g(q.m);
      if (q.sent.empty()) return;
      s = q.sent.front();
      q.sent.pop_front();
    }
    LRESULT r = CallProc(s->hwnd, s->msg, s->wp, s->lp);
    std::lock_guard<std::mutex> g(q.m);
    s->result = r;
    s->done = true;
    q.cv.notify_all();
  }
}

// Runs the tasks other threads gave this one (display input and exposure).
void ProcessTasks(Queue& q) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> g(q.m);
      if (q.tasks.empty()) return;
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
  }
}

// Routes the device input at the head of the posted messages, each into the
// message it becomes, in its place.
void RouteInputs(Queue& q) {
  for (;;) {
    std::function<bool(MSG*)> route;
    {
      std::lock_guard<std::mutex> g(q.m);
      if (q.posted.empty() || q.posted.front().message != kInputMark) return;
      q.posted.pop_front();
      route = std::move(q.inputs.front());
      q.inputs.pop_front();
    }
    MSG m;
    if (!route(&m)) continue;
    std::lock_guard<std::mutex> g(q.m);
    q.posted.push_front(m);
  }
}

bool Matches(const MSG& m, HWND filter, UINT min, UINT max) {
  if (filter && m.hwnd != filter) {
    Lock lock(Mutex());
    Window* w = Find(m.hwnd);
    while (w && Handle(w) != filter) w = w->parent;
    if (!w) return false;
  }
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

struct Hook {
  HOOKPROC proc;
  DWORD thread;  // 0: every thread
};
std::mutex& HooksMutex() {
  static std::mutex m;
  return m;
}
std::vector<Hook*>& Hooks() {  // newest first
  static auto* v = new std::vector<Hook*>;
  return *v;
}

LRESULT CallHookFrom(size_t start, int code, WPARAM wp, LPARAM lp) {
  DWORD me = GetCurrentThreadId();
  HOOKPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> g(HooksMutex());
    for (size_t i = start; i < Hooks().size(); ++i) {
      if (Hooks()[i]->thread == 0 || Hooks()[i]->thread == me) {
        proc = Hooks()[i]->proc;
        break;
      }
    }
  }
  return proc ? proc(code, wp, lp) : 0;
}

}  // namespace

bool NextMessage(MSG* msg, HWND filter, UINT min, UINT max, bool remove, int wait_ms) {
  Queue& q = Mine();
  auto until = Clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
  bool idled = false;
  for (;;) {
    ProcessSent(q);
    ProcessTasks(q);
    RouteInputs(q);
    DisplaySync();
    std::unique_lock<std::mutex> g(q.m);
    if (!q.tasks.empty()) continue;
    if (!q.posted.empty() && q.posted.front().message == kInputMark) continue;
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      if (it->message != kInputMark && Matches(*it, filter, min, max)) {
        *msg = *it;
        if (remove) q.posted.erase(it);
        return true;
      }
    }
    if (min == 0 || (WM_PAINT >= min && WM_PAINT <= max)) {
      if (HWND painted = PaintPending(filter)) {
        *msg = MSG{painted, WM_PAINT, 0, 0, 0, {0, 0}};
        return true;
      }
    }
    if (q.quit && (min == 0 || (WM_QUIT >= min && WM_QUIT <= max))) {
      *msg = MSG{nullptr, WM_QUIT, (WPARAM)q.quit_code, 0, 0, {0, 0}};
      if (remove) q.quit = false;
      return true;
    }
    auto now = Clock::now();
    Clock::time_point next_due = Clock::time_point::max();
    for (Timer& t : q.timers) {
      if (t.due <= now) {
        MSG m{t.hwnd, WM_TIMER, t.id, (LPARAM)t.proc, 0, {0, 0}};
        if (!Matches(m, filter, min, max)) continue;
        *msg = m;
        if (remove) t.due = now + std::chrono::milliseconds(t.elapse);
        return true;
      }
      next_due = std::min(next_due, t.due);
    }
    if (wait_ms == 0) return false;
    Clock::time_point limit = wait_ms < 0 ? next_due : std::min(next_due, until);
    if (wait_ms > 0 && now >= until) return false;
    if (!q.sent.empty() || !q.tasks.empty()) continue;
    if (q.woken) {
      q.woken = false;
      continue;
    }
    if (!idled) {
      idled = true;
      if (void (*idle)() = g_idle.load()) {
        g.unlock();
        idle();
        continue;
      }
    }
    if (limit == Clock::time_point::max()) q.cv.wait(g);
    else q.cv.wait_until(g, limit);
  }
}

LRESULT CallCbtHooks(int code, WPARAM wp, LPARAM lp) { return CallHookFrom(0, code, wp, lp); }

void EnsureQueue() { Mine(); }

bool PostInput(DWORD thread, std::function<bool(MSG*)> route) {
  std::shared_ptr<Queue> q = QueueOf(thread);
  if (!q) return false;
  std::lock_guard<std::mutex> g(q->m);
  q->posted.push_back(MSG{nullptr, kInputMark, 0, 0, 0, {0, 0}});
  q->inputs.push_back(std::move(route));
  q->cv.notify_all();
  return true;
}

bool RunOnThread(DWORD thread, std::function<void()> task) {
  std::shared_ptr<Queue> q = QueueOf(thread);
  if (!q) return false;
  std::lock_guard<std::mutex> g(q->m);
  q->tasks.push_back(std::move(task));
  q->cv.notify_all();
  return true;
}

void WakeThread(DWORD thread) {
  std::shared_ptr<Queue> q = QueueOf(thread);
  if (!q) return;
  std::lock_guard<std::mutex> g(q->m);
  q->woken = true;
  q->cv.notify_all();
}

}  // namespace zruser

using namespace zruser;

extern "C" {

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD thread;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    thread = w->thread;
  }
  if (thread == GetCurrentThreadId()) return CallProc(hwnd, msg, wp, lp);
  // A cancelled thread waits for nobody.
  if (ZRPlatform_IsThreadCancelled()) return 0;
  std::shared_ptr<Queue> target = QueueOf(thread);
  if (!target) return 0;
  // This thread's queue is had before the message goes: while waiting it
  // answers what is sent to this thread, so two threads that send to each
  // other do not stop. Memory that runs out sends nothing (0).
  Queue* mine = nullptr;
  Sent s{hwnd, msg, wp, lp};
  try {
    mine = &Mine();
    std::lock_guard<std::mutex> g(target->m);
    target->sent.push_back(&s);
    target->cv.notify_all();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> g(target->m);
      if (target->cv.wait_for(g, std::chrono::milliseconds(5), [&] { return s.done; })) break;
      // Cancelled while the message still waits to be taken: withdraw it.
      if (ZRPlatform_IsThreadCancelled()) {
        auto it = std::find(target->sent.begin(), target->sent.end(), &s);
        if (it != target->sent.end()) {
          target->sent.erase(it);
          return 0;
        }
      }
    }
    ProcessSent(*mine);
  }
  return s.result;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD thread = GetCurrentThreadId();
  if (hwnd) {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    thread = w->thread;
  }
  // Memory that runs out posts nothing (FALSE, ERROR_NOT_ENOUGH_MEMORY).
  return ZrWin_OrOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<Queue> q = QueueOf(thread);
    if (!q) return FALSE;
    std::lock_guard<std::mutex> g(q->m);
    q->posted.push_back(MSG{hwnd, msg, wp, lp, 0, {0, 0}});
    q->cv.notify_all();
    return TRUE;
  });
}

BOOL PostThreadMessageW(DWORD thread, UINT msg, WPARAM wp, LPARAM lp) {
  return ZrWin_OrOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<Queue> q = QueueOf(thread);
    if (!q) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::lock_guard<std::mutex> g(q->m);
    q->posted.push_back(MSG{nullptr, msg, wp, lp, 0, {0, 0}});
    q->cv.notify_all();
    return TRUE;
  });
}

void PostQuitMessage(int code) {
  Queue& q = Mine();
  std::lock_guard<std::mutex> g(q.m);
  q.quit = true;
  q.quit_code = code;
  q.cv.notify_all();
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) return -1;
  NextMessage(msg, hwnd, min, max, true, -1);
  return msg->message != WM_QUIT;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  if (!msg) return FALSE;
  return NextMessage(msg, hwnd, min, max, (remove & PM_REMOVE) != 0, 0);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, 0);
    return 0;
  }
  if (!msg->hwnd) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  DWORD thread = GetCurrentThreadId();
  if (hwnd) {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    thread = w->thread;
  }
  std::shared_ptr<Queue> q = QueueOf(thread);
  if (!q) return 0;
  elapse = std::max<UINT>(elapse, 10);
  std::lock_guard<std::mutex> g(q->m);
  if (!hwnd) {
    static UINT_PTR next = 0x7000;
    id = ++next;
  }
  auto due = Clock::now() + std::chrono::milliseconds(elapse);
  for (Timer& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t = Timer{hwnd, id, elapse, proc, due};
      return hwnd ? 1 : id;
    }
  }
  q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
  q->cv.notify_all();
  return hwnd ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  // Called with id 0 by DestroyWindow to drop every timer of the window.
  BOOL found = FALSE;
  std::vector<std::shared_ptr<Queue>> all;
  {
    std::lock_guard<std::mutex> g(QueuesMutex());
    for (auto& kv : Queues()) all.push_back(kv.second);
  }
  for (auto& q : all) {
    std::lock_guard<std::mutex> g(q->m);
    auto& v = q->timers;
    auto end = std::remove_if(v.begin(), v.end(), [&](const Timer& t) {
      return t.hwnd == hwnd && (t.id == id || (hwnd && id == 0));
    });
    if (end != v.end()) found = TRUE;
    v.erase(end, v.end());
  }
  return found;
}

HHOOK SetWindowsHookExW(int id, HOOKPROC proc, HINSTANCE, DWORD thread) {
  if (id != WH_CBT || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Memory that runs out sets no hook (null, ERROR_NOT_ENOUGH_MEMORY).
  return ZrWin_OrOutOfMemory<HHOOK>(nullptr, [&] {
    std::unique_ptr<Hook> h(new Hook{proc, thread});
    std::lock_guard<std::mutex> g(HooksMutex());
    Hooks().insert(Hooks().begin(), h.get());
    return (HHOOK)h.release();
  });
}

BOOL UnhookWindowsHookEx(HHOOK hhk) {
  std::lock_guard<std::mutex> g(HooksMutex());
  auto& v = Hooks();
  auto it = std::find(v.begin(), v.end(), (Hook*)hhk);
  if (it == v.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete *it;
  v.erase(it);
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK hhk, int code, WPARAM wp, LPARAM lp) {
  size_t start;
  {
    std::lock_guard<std::mutex> g(HooksMutex());
    auto& v = Hooks();
    auto it = std::find(v.begin(), v.end(), (Hook*)hhk);
    if (it == v.end()) return 0;
    start = (size_t)(it - v.begin()) + 1;
  }
  return CallHookFrom(start, code, wp, lp);
}

}  // extern "C"

void (*ZRPlatform_SetIdleHandler(void (*handler)()))() { return g_idle.exchange(handler); }
