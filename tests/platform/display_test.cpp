// Windows on an X display (Xvfb started here): a worker thread's message
// box shows and takes its click, MessageBeep rings the server's bell, the
// cursor a window sets shows its pixels, an X window destroyed by another
// client closes its window as the close request does, and a failed
// connection quits the threads that showed windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "zr_temp_dir.h"
#include "zr_xvfb_display_test.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace {

std::atomic<HWND> g_activated{nullptr};

LRESULT CALLBACK RememberActivation(int code, WPARAM wp, LPARAM) {
  if (code == HCBT_ACTIVATE) g_activated = (HWND)wp;
  return 0;
}

// Runs the calling thread's messages until `done` answers true (or 10 s).
template <typename F>
bool PumpUntil(F done) {
  return zr_test::WaitFor([&] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return done();
  });
}

std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

class DisplayTest : public zr_test::XvfbDisplayTest {};

TEST_F(DisplayTest, WorkerThreadsMessageBoxShowsAndTakesTheClick) {
  HHOOK hook = SetWindowsHookExW(WH_CBT, RememberActivation, nullptr, 0);
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = MessageBoxW(nullptr, u"Go on?", u"Worker", MB_OKCANCEL); });
  ASSERT_TRUE(zr_test::WaitFor([] { return g_activated.load() != nullptr; }));
  const HWND box = g_activated;
  ZRDisplayWindow shown{};
  EXPECT_TRUE(zr_test::WaitFor([&] {
    return ZRPlatform_GetDisplayWindow(box, &shown) && shown.puts > 0 && !shown.pending;
  }));
  // The box is on the screen at its place: its "OK" button's face is there.
  RECT ok{};
  GetWindowRect(GetDlgItem(box, IDOK), &ok);
  zr_test::Xvfb::Screen screen;
  ASSERT_TRUE(x.Grab(&screen));
  EXPECT_EQ(screen.At(ok.left + 5, ok.top + 5), GetSysColor(COLOR_BTNFACE) & 0xFFFFFF);
  x.Run("xdotool mousemove --sync " + At((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2) +
        " click 1");
  EXPECT_TRUE(zr_test::WaitFor([&] { return answer.load() != -1; }));
  if (answer == -1) EndDialog(box, IDCANCEL);
  worker.join();
  EXPECT_EQ(answer, IDOK);
  UnhookWindowsHookEx(hook);
}

TEST_F(DisplayTest, MessageBeepRingsTheBell) {
  ::Display* watcher = XOpenDisplay(display.c_str());
  ASSERT_NE(watcher, nullptr);
  int opcode, event_base, error_base, major = XkbMajorVersion, minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(watcher, &opcode, &event_base, &error_base, &major, &minor));
  XkbSelectEvents(watcher, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
  XSync(watcher, False);
  EXPECT_TRUE(MessageBeep(MB_ICONEXCLAMATION));
  bool rang = zr_test::WaitFor([&] {
    while (XPending(watcher)) {
      XEvent ev;
      XNextEvent(watcher, &ev);
      if (ev.type == event_base && ((XkbAnyEvent*)&ev)->xkb_type == XkbBellNotify) return true;
    }
    return false;
  });
  EXPECT_TRUE(rang);
  XCloseDisplay(watcher);
}

LRESULT CALLBACK HandWindow(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETCURSOR) {
    SetCursor((HCURSOR)GetWindowLongPtrW(h, GWLP_USERDATA));
    return TRUE;
  }
  return DefWindowProcW(h, m, wp, lp);
}

TEST_F(DisplayTest, TheCursorSetOverAWindowShowsItsPixels) {
  WCHAR folder[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
  HMODULE module = LoadLibraryW((std::u16string(folder, n) + u"\\winhlp32.exe").c_str());
  ASSERT_NE(module, nullptr);
  HCURSOR hand = LoadCursorW(module, MAKEINTRESOURCEW(106));
  ZRCursorImage image{};
  ASSERT_TRUE(ZRPlatform_GetCursorImage(hand, &image));

  WNDCLASSW wc{};
  wc.lpfnWndProc = HandWindow;
  wc.lpszClassName = u"ZrHandWindow";
  wc.hbrBackground = (HBRUSH)(ULONG_PTR)(COLOR_WINDOW + 1);
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, u"ZrHandWindow", u"Hand", WS_POPUP | WS_VISIBLE, 100, 100, 200,
                                150, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)hand);
  ZRDisplayWindow shown{};
  ASSERT_TRUE(PumpUntil([&] { return ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0; }));

  x.Run("xdotool mousemove --sync 150 150");
  EXPECT_TRUE(PumpUntil([&] { return ZRPlatform_GetDisplayWindow(window, &shown) && shown.cursor == hand; }));
  // The server shows the hand's pixels (premultiplied) at its hot spot.
  ::Display* watcher = XOpenDisplay(display.c_str());
  ASSERT_NE(watcher, nullptr);
  XFixesCursorImage* current = XFixesGetCursorImage(watcher);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->width, image.width);
  EXPECT_EQ(current->height, image.height);
  EXPECT_EQ(current->xhot, image.hotspot_x);
  EXPECT_EQ(current->yhot, image.hotspot_y);
  int differ = 0;
  if (current->width == image.width && current->height == image.height) {
    for (int i = 0; i < image.width * image.height; ++i) {
      const uint32_t p = image.pixels[i], a = p >> 24;
      uint32_t want = a << 24;
      for (int s = 0; s < 24; s += 8) want |= ((((p >> s) & 0xFF) * a + 127) / 255) << s;
      differ += (uint32_t)current->pixels[i] != want;
    }
  }
  EXPECT_EQ(differ, 0);
  XFree(current);
  XCloseDisplay(watcher);
  DestroyWindow(window);
  UnregisterClassW(u"ZrHandWindow", nullptr);
}

// A window that counts its WM_CLOSE and refuses it while `refuse` is set.
std::atomic<int> g_closes{0};
std::atomic<bool> g_refuse{false};
LRESULT CALLBACK ClosingWindow(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE) {
    ++g_closes;
    if (g_refuse) return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

TEST_F(DisplayTest, AnXWindowDestroyedByAnotherClientClosesItsWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ClosingWindow;
  wc.lpszClassName = u"ZrClosingWindow";
  wc.hbrBackground = (HBRUSH)(ULONG_PTR)(COLOR_WINDOW + 1);
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, u"ZrClosingWindow", u"Closing", WS_POPUP | WS_VISIBLE, 100, 100,
                                200, 150, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ZRDisplayWindow shown{};
  ASSERT_TRUE(PumpUntil([&] { return ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0; }));
  // Destroys the window's X window from another client; true once the
  // window has a new one (another X window, painted).
  auto destroyed_and_back = [&] {
    const unsigned long before = shown.xid;
    x.Run("xdotool windowclose " + std::to_string(before));
    return PumpUntil([&] {
      return ZRPlatform_GetDisplayWindow(window, &shown) && shown.xid != before && shown.puts > 0;
    });
  };

  // Disabled (as under a modal box) it takes no close, and shows again.
  EnableWindow(window, FALSE);
  EXPECT_TRUE(destroyed_and_back());
  EXPECT_EQ(g_closes, 0);
  EnableWindow(window, TRUE);
  // A close refused leaves it shown.
  g_refuse = true;
  EXPECT_TRUE(destroyed_and_back());
  EXPECT_EQ(g_closes, 1);
  EXPECT_TRUE(IsWindow(window));
  // A close taken destroys it.
  g_refuse = false;
  x.Run("xdotool windowclose " + std::to_string(shown.xid));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }));
  EXPECT_EQ(g_closes, 2);
  if (IsWindow(window)) DestroyWindow(window);
  UnregisterClassW(u"ZrClosingWindow", nullptr);
}

TEST_F(DisplayTest, AFailedConnectionQuitsTheThreadsThatShowedWindows) {
  g_activated = nullptr;
  HHOOK hook = SetWindowsHookExW(WH_CBT, RememberActivation, nullptr, 0);
  // A worker's box on the display; the quit that ends it stays for the
  // worker's own loop.
  std::atomic<int> answer{-1};
  std::atomic<int> worker_quit{-1};
  std::thread worker([&] {
    answer = MessageBoxW(nullptr, u"Go on?", u"Worker", MB_OKCANCEL);
    MSG msg;
    if (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) worker_quit = (int)msg.wParam;
  });
  ASSERT_TRUE(zr_test::WaitFor([] { return g_activated.load() != nullptr; }));
  const HWND box = g_activated;
  ZRDisplayWindow shown{};
  EXPECT_TRUE(zr_test::WaitFor([&] { return ZRPlatform_GetDisplayWindow(box, &shown) && shown.puts > 0; }));
  // A window of this thread on the display too.
  HWND window = CreateWindowExW(0, u"Static", u"Main", WS_POPUP | WS_VISIBLE, 400, 100, 200, 150,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0; }));

  x.Stop();
  int quit = -1;
  EXPECT_TRUE(zr_test::WaitFor([&] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) quit = (int)msg.wParam;
      else DispatchMessageW(&msg);
    }
    return quit != -1;
  }));
  EXPECT_EQ(quit, 1);
  EXPECT_TRUE(zr_test::WaitFor([&] { return answer.load() != -1; }));
  if (answer == -1) EndDialog(box, IDCANCEL);
  worker.join();
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_EQ(worker_quit, 1);
  // From then on the windows are headless: a box is answered unattended.
  EXPECT_FALSE(ZRPlatform_GetDisplayWindow(window, &shown));
  EXPECT_EQ(MessageBoxW(nullptr, u"Still there?", u"Main", MB_OK), IDOK);
  DestroyWindow(window);
  UnhookWindowsHookEx(hook);
}

}  // namespace
