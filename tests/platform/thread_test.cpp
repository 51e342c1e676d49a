// Threads as kernel objects, the cooperative TerminateThread and what it
// does to a cancelled thread's message box and cross-thread send.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

DWORD CALLBACK ReturnParameter(LPVOID p) { return (DWORD)(UINT_PTR)p; }

std::atomic<bool> g_release{false};
DWORD CALLBACK WaitForRelease(LPVOID) {
  while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 7;
}

DWORD CALLBACK SpinUntilCancelled(LPVOID) {
  while (!ZRPlatform_IsThreadCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

std::atomic<int> g_box_answer{-1};
std::atomic<LRESULT> g_sent{-1};
HWND g_target = nullptr;
// Waits for the cancellation, then shows a box and sends to another
// thread's window: both give up at once.
DWORD CALLBACK BoxAfterCancel(LPVOID style) {
  while (!ZRPlatform_IsThreadCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_box_answer = MessageBoxW(nullptr, u"text", u"caption", (UINT)(UINT_PTR)style);
  g_sent = SendMessageW(g_target, WM_USER, 0, 0);
  return 0;
}

std::atomic<int> g_handler_calls{0};
int CountBox(const ZRMessageBoxInfo*, void*) {
  ++g_handler_calls;
  return IDNO;
}

LRESULT CALLBACK Answer9(HWND h, UINT m, WPARAM w, LPARAM l) {
  return m == WM_USER ? 9 : DefWindowProcW(h, m, w, l);
}

TEST(Threads, ExitCodesAndWaits) {
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnParameter, (LPVOID)(UINT_PTR)42, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_FALSE(GetExitCodeThread(t, &code));

  g_release = false;
  t = CreateThread(nullptr, 0, WaitForRelease, nullptr, 0, nullptr);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 10), (DWORD)WAIT_TIMEOUT);
  g_release = true;
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 7u);
  CloseHandle(t);

  // Suspended until resumed.
  t = CreateThread(nullptr, 0, ReturnParameter, (LPVOID)5, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 20), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  CloseHandle(t);
}

// Thread-local data whose release takes a while, as a library's per-thread
// state can: a wait on the thread ends only after it is given back. A test
// may hold the release back until it opens the gate, to look at the thread
// between its routine's return and the release whatever the machine's
// speed.
std::atomic<bool> g_local_released{false};
std::atomic<bool> g_release_gate_open{true};
struct SlowLocal {
  ~SlowLocal() {
    while (!g_release_gate_open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_local_released = true;
  }
};
DWORD CALLBACK UseSlowLocal(LPVOID) {
  static thread_local SlowLocal local;
  (void)&local;
  return 3;
}

TEST(Threads, AWaitEndsWhenTheThreadsLocalDataIsGone) {
  g_local_released = false;
  HANDLE t = CreateThread(nullptr, 0, UseSlowLocal, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(g_local_released);
  CloseHandle(t);

  // A handle closed while its thread still runs leaves the thread to end
  // on its own.
  g_local_released = false;
  t = CreateThread(nullptr, 0, UseSlowLocal, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(CloseHandle(t));
  for (int i = 0; i < 500 && !g_local_released; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(g_local_released);
}

// A program about to end waits for the threads whose routine has returned,
// whether or not their handle is still open, so that no thread gives back
// its data while the process runs its exit.
TEST(Threads, TheProgramsEndWaitsForEndedThreads) {
  for (const bool close_first : {false, true}) {
    SCOPED_TRACE(close_first ? "handle closed" : "handle open");
    g_local_released = false;
    g_release_gate_open = false;
    HANDLE t = CreateThread(nullptr, 0, UseSlowLocal, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeThread(t, &code) && code == STILL_ACTIVE)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(code, 3u);
    if (close_first) CloseHandle(t);
    // The routine has returned; its thread-local data waits for the gate.
    EXPECT_FALSE(g_local_released);
    // Its release takes 200 ms from here: the join waits for it.
    g_release_gate_open = true;
    ZRPlatform_JoinEndedThreads();
    EXPECT_TRUE(g_local_released);
    if (!close_first) CloseHandle(t);
  }
}

TEST(Threads, TerminateCancelsCooperatively) {
  EXPECT_FALSE(ZRPlatform_IsThreadCancelled());
  HANDLE t = CreateThread(nullptr, 0, SpinUntilCancelled, nullptr, 0, nullptr);
  EXPECT_TRUE(TerminateThread(t, 99));
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 99u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(TerminateThread(t, 5));  // already ended
  CloseHandle(t);
}

TEST(Threads, ACancelledThreadsBoxesAndSendsEndAtOnce) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Answer9;
  wc.lpszClassName = u"ZrThreadTarget";
  RegisterClassW(&wc);
  // A window of this thread, which never takes messages during the test.
  g_target = CreateWindowExW(0, u"ZrThreadTarget", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(g_target, nullptr);
  ZRPlatform_SetMessageBoxHandler(CountBox, nullptr);
  // A first box here: the process's first one loads the dialog font, which
  // a slow machine under sanitizers does not finish within the 10 s that
  // TerminateThread waits.
  MessageBoxW(nullptr, u"text", u"caption", MB_OK);
  const struct {
    UINT style;
    int answer;
  } cases[] = {{MB_OKCANCEL, IDCANCEL}, {MB_YESNOCANCEL, IDCANCEL}, {MB_OK, IDOK}, {MB_YESNO, IDOK}};
  for (const auto& c : cases) {
    g_handler_calls = 0;
    g_box_answer = -1;
    g_sent = -1;
    HANDLE t = CreateThread(nullptr, 0, BoxAfterCancel, (LPVOID)(UINT_PTR)c.style, 0, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(TerminateThread(t, STILL_ACTIVE));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(g_box_answer.load(), c.answer) << c.style;
    EXPECT_EQ(g_handler_calls.load(), 0);
    EXPECT_EQ(g_sent.load(), 0);
    CloseHandle(t);
  }
  ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
  DestroyWindow(g_target);
}

}  // namespace
