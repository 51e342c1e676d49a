// Windows on an X display (Xvfb started here): a worker thread's message
// box shows and takes its click, MessageBeep rings the server's bell, and
// the cursor a window sets shows its pixels.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "zr_temp_dir.h"
#include "zr_xvfb.h"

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

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = x.Start(1024, 768);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("ZR_HEADLESS", "0", 1);
  }
  void TearDown() override {
    ZRPlatform_CloseDisplay();
    x.Stop();
  }
  zr_test::Xvfb x;
  std::string display;
};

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

}  // namespace
