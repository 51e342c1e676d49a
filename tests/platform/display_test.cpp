// Windows on an X display (Xvfb started here): a worker thread's message
// box shows and takes its click, message boxes show their whole text and
// sit where they sit headless, MessageBeep rings the server's bell, the
// cursor a window sets shows its pixels, an X window destroyed by another
// client closes its window as the close request does, a failed connection
// quits the threads that showed windows, and a top-level window of another
// thread hidden, shown, minimised, moved or sized from this one changes on
// the X server at once, its thread waiting for messages meanwhile; a window
// that owns a modal dialog or a message box, taken off the display and
// brought back by another thread, comes back below what it owns, and the
// platform finds what the server shows on top. Message boxes over their
// owner take the mouse and the keyboard (Return, Space, Escape, Tab and
// Shift+Tab, the buttons' underlined letters, with Alt or without, Alt+F4),
// and lie in the work area of the screen the display has, whatever its
// size, as dialogs do; they show every character of their text, in another
// font where theirs lacks it. After a box without an owner the keyboard is
// the dialog's under it again. A window moved or sized by another client is
// where the server has it, and Alt+F4 closes it. The server does not reset
// when its last client leaves. A DISPLAY that cannot be opened is told once
// and quits the threads that need it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "user/user_ids.h"
#include "zr_dib_surface.h"
#include "zr_temp_dir.h"
#include "zr_xvfb_display_test.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

uint32_t Rgb(COLORREF c) { return (uint32_t)GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); }

class DisplayTest : public zr_test::XvfbDisplayTest {};

// openbox on the test's server, with its own defaults (frames, focus to a
// window that maps, Alt+F4 closes), no session manager; its output is
// dropped.
class Openbox {
 public:
  ~Openbox() { Stop(); }
  // True once it runs and manages windows. Naming itself on the root window
  // and setting the work area are not enough: a request to map a window
  // that reaches it while it starts up may wait, unseen, until something
  // else comes to it. So a window of the test's own is mapped, the root
  // window's property changed until openbox has framed and mapped it, and
  // let go again: from then on openbox takes what comes at once.
  bool Start(const std::string& display) {
    std::vector<std::string> env{"DISPLAY=" + display};
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "DISPLAY=", 8) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    const int spawned =
        posix_spawnp(&pid_, "openbox", &actions, nullptr, (char* const*)argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    ::Display* watcher = XOpenDisplay(display.c_str());
    if (!watcher) return false;
    const ::Window root = DefaultRootWindow(watcher);
    const auto has = [&](const char* name, Atom type) {
      const Atom property = XInternAtom(watcher, name, False);
      Atom got = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool set = XGetWindowProperty(watcher, root, property, 0, 4, False, type, &got,
                                          &format, &count, &after, &data) == Success &&
                       count > 0;
      if (data) XFree(data);
      return set;
    };
    bool running = zr_test::WaitFor([&] {
      return has("_NET_SUPPORTING_WM_CHECK", XA_WINDOW) && has("_NET_WORKAREA", XA_CARDINAL);
    });
    if (running) {
      XSetWindowAttributes a{};
      a.event_mask = StructureNotifyMask;
      const ::Window probe = XCreateWindow(watcher, root, 0, 0, 10, 10, 0, CopyFromParent,
                                           InputOutput, CopyFromParent, CWEventMask, &a);
      const Atom nudge = XInternAtom(watcher, "ZR_TEST_NUDGE", False);
      XMapWindow(watcher, probe);
      // Until openbox has mapped it (in its frame); then until it gave it
      // back to the root window once unmapped.
      const auto until = [&](int type) {
        return zr_test::WaitFor([&] {
          while (XPending(watcher)) {
            XEvent ev;
            XNextEvent(watcher, &ev);
            if (ev.type == type && ev.xany.window == probe &&
                (type != ReparentNotify || ev.xreparent.parent == root))
              return true;
          }
          const long value = 1;
          XChangeProperty(watcher, root, nudge, XA_CARDINAL, 32, PropModeReplace,
                          (const unsigned char*)&value, 1);
          XFlush(watcher);
          return false;
        });
      };
      running = until(MapNotify);
      XUnmapWindow(watcher, probe);
      running = running && until(ReparentNotify);
      XDestroyWindow(watcher, probe);
      XDeleteProperty(watcher, root, nudge);
    }
    XCloseDisplay(watcher);
    return running;
  }
  void Stop() { zr_test::StopChild(pid_); }

 private:
  pid_t pid_ = -1;
};

// The tests that also run under a window manager, which puts the windows
// in frames of its own, focuses them and takes Alt+F4 itself.
class ManagedOrNot : public DisplayTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (HasFatalFailure() || !GetParam()) return;
    ASSERT_TRUE(wm.Start(display)) << "openbox did not start (Debian package openbox)";
  }
  void TearDown() override {
    ZRPlatform_CloseDisplay();
    wm.Stop();
    DisplayTest::TearDown();
  }

  Openbox wm;
};

INSTANTIATE_TEST_SUITE_P(Display, ManagedOrNot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "UnderOpenbox" : "WithoutAWindowManager";
                         });

// Once it is no longer pending, the box shows painted, also where a window
// manager maps it later than the platform asked.
TEST_P(ManagedOrNot, WorkerThreadsMessageBoxShowsAndTakesTheClick) {
  g_activated = nullptr;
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

// ---- Message boxes over their owner take the mouse and the keyboard ----------------

// A box of a style over its owner, shown by a thread of its own; what the
// user does (xdotool: keys, or a click on a button), and the answer.
struct BoxInput {
  UINT style;
  const char* keys;  // xdotool's key names, pressed in turn; null: click `click`
  int click;
  int answer;
};

const BoxInput kBoxInputs[] = {
    {MB_OKCANCEL, nullptr, IDOK, IDOK},
    {MB_OKCANCEL, nullptr, IDCANCEL, IDCANCEL},
    {MB_OKCANCEL, "Return", 0, IDOK},
    {MB_OKCANCEL, "space", 0, IDOK},
    {MB_OKCANCEL, "Escape", 0, IDCANCEL},
    {MB_OKCANCEL, "Tab Return", 0, IDCANCEL},
    {MB_OKCANCEL | MB_DEFBUTTON2, "Return", 0, IDCANCEL},
    {MB_OK, "Escape", 0, IDOK},
    {MB_OK, "Return", 0, IDOK},
    {MB_YESNOCANCEL, "Tab space", 0, IDNO},
    {MB_YESNOCANCEL, "Tab Tab Return", 0, IDCANCEL},
    {MB_YESNOCANCEL, "shift+Tab Return", 0, IDCANCEL},
    {MB_YESNOCANCEL, "n", 0, IDNO},
    {MB_YESNOCANCEL, "alt+y", 0, IDYES},
    {MB_YESNOCANCEL | MB_DEFBUTTON2, "Return", 0, IDNO},
    {MB_ABORTRETRYIGNORE, "Escape r", 0, IDRETRY},  // Escape has no answer there
    {MB_ABORTRETRYIGNORE, "alt+i", 0, IDIGNORE},
    {MB_ABORTRETRYIGNORE, "Tab Return", 0, IDRETRY},
    {MB_YESNO, "Escape Return", 0, IDYES},
    {MB_OKCANCEL, "alt+F4", 0, IDCANCEL},
    {MB_OK, "alt+F4", 0, IDOK},
    {MB_YESNO, "alt+F4 Return", 0, IDYES},  // nor Alt+F4
    // Laid out right to left: the first button rightmost, the tab order kept.
    {MB_OKCANCEL | MB_RTLREADING | MB_RIGHT, nullptr, IDOK, IDOK},
    {MB_YESNOCANCEL | MB_RTLREADING | MB_RIGHT, nullptr, IDNO, IDNO},
    {MB_YESNOCANCEL | MB_RTLREADING | MB_RIGHT, "Tab Tab Return", 0, IDCANCEL},
};

TEST_P(ManagedOrNot, MessageBoxesOverTheirOwnerTakeTheMouseAndTheKeyboard) {
  HHOOK hook = SetWindowsHookExW(WH_CBT, RememberActivation, nullptr, 0);
  for (const BoxInput& c : kBoxInputs) {
    SCOPED_TRACE("style " + std::to_string(c.style) + ", " +
                 (c.keys ? std::string("keys ") + c.keys : "click " + std::to_string(c.click)));
    g_activated = nullptr;
    std::atomic<int> answer{-1};
    std::atomic<HWND> owner{nullptr};
    std::thread thread([&] {
      // The owner shows where the box comes, under it.
      const HWND w = CreateWindowExW(0, u"Static", u"Owner", WS_POPUP | WS_VISIBLE, 200, 150, 600,
                                     400, nullptr, nullptr, nullptr, nullptr);
      owner = w;
      answer = MessageBoxW(w, u"Go on?", u"Box", c.style);
      DestroyWindow(w);
    });
    ASSERT_TRUE(zr_test::WaitFor([] { return g_activated.load() != nullptr; }));
    const HWND box = g_activated;
    ZRDisplayWindow shown{};
    EXPECT_TRUE(zr_test::WaitFor([&] {
      return ZRPlatform_GetDisplayWindow(box, &shown) && shown.puts > 0 && !shown.pending;
    }));
    RECT b{}, o{};
    GetWindowRect(box, &b);
    GetWindowRect(owner, &o);
    EXPECT_TRUE(b.left > o.left && b.right < o.right && b.top > o.top && b.bottom < o.bottom);
    if (c.keys) {
      x.Run(std::string("xdotool key ") + c.keys);
    } else {
      RECT r{};
      GetWindowRect(GetDlgItem(box, c.click), &r);
      // The platform finds the button where the X server shows it.
      const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      EXPECT_EQ(WindowFromPoint(centre), GetDlgItem(box, c.click));
      x.Run("xdotool mousemove --sync " + At(centre.x, centre.y) + " click 1");
    }
    EXPECT_TRUE(zr_test::WaitFor([&] { return answer.load() != -1; }));
    if (answer == -1) EndDialog(box, -2);
    thread.join();
    EXPECT_EQ(answer, c.answer);
  }
  UnhookWindowsHookEx(hook);
}

// ---- The keyboard after a box without an owner --------------------------------------

// The X window that has the keyboard (none, or the pointer's root: 0 or 1).
unsigned long XFocus(::Display* watcher) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(watcher, &focus, &revert);
  return focus;
}

INT_PTR CALLBACK EndingDialog(HWND h, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    EndDialog(h, LOWORD(wp) == IDOK ? 77 : 78);
    return TRUE;
  }
  return m == WM_INITDIALOG;
}

// A modal dialog (IDD_PLAIN: the edit with the focus, OK as the default
// button, Cancel) and a box without an owner that another thread shows over
// it, as a program's worker does. Once the box is answered the X server's
// keyboard is the dialog's again, and the keys pressed then end it.
TEST_P(ManagedOrNot, TheKeyboardIsTheDialogsAgainAfterABoxWithoutAnOwner) {
  const struct {
    const char* keys;  // xdotool's key names
    INT_PTR result;    // 77: OK, 78: Cancel
  } rows[] = {{"Escape", 78}, {"Tab Return", 77}};
  ::Display* watcher = XOpenDisplay(display.c_str());
  ASSERT_NE(watcher, nullptr);
  HHOOK hook = SetWindowsHookExW(WH_CBT, RememberActivation, nullptr, 0);
  // The window shows, painted, with the X server's keyboard.
  const auto has_keyboard = [&](HWND window) {
    return zr_test::WaitFor([&] {
      ZRDisplayWindow shown{};
      return ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0 && !shown.pending &&
             XFocus(watcher) == shown.xid;
    });
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys);
    g_activated = nullptr;
    std::atomic<INT_PTR> result{-1};
    std::thread ui([&] {
      result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, EndingDialog, 0);
    });
    EXPECT_TRUE(zr_test::WaitFor([] { return g_activated.load() != nullptr; }));
    const HWND dialog = g_activated.exchange(nullptr);
    EXPECT_TRUE(has_keyboard(dialog)) << "the dialog";
    std::atomic<int> answer{-1};
    std::thread worker([&] {
      answer = MessageBoxW(nullptr, u"The network is not available.", u"Worker", MB_ICONWARNING);
    });
    EXPECT_TRUE(zr_test::WaitFor([] { return g_activated.load() != nullptr; }));
    const HWND box = g_activated;
    EXPECT_TRUE(has_keyboard(box)) << "the box";
    x.Run("xdotool key Return");
    EXPECT_TRUE(zr_test::WaitFor([&] { return answer.load() != -1; }));
    if (answer == -1) EndDialog(box, -2);
    worker.join();
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(has_keyboard(dialog)) << "the dialog after the box";
    x.Run(std::string("xdotool key ") + row.keys);
    EXPECT_TRUE(zr_test::WaitFor([&] { return result.load() != -1; }));
    if (result == -1) EndDialog(dialog, -2);
    ui.join();
    EXPECT_EQ(result, row.result);
  }
  UnhookWindowsHookEx(hook);
  XCloseDisplay(watcher);
}

// ---- Message boxes laid out as headless ---------------------------------------------

// A box's rectangle and its controls' (on the screen), and on a display
// where the X server has its window and whether the last line of its text
// shows there.
typedef std::array<long, 4> Place;  // left, top, right, bottom
Place PlaceOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

struct BoxSeenOn {
  const zr_test::Xvfb* x = nullptr;  // null: headless
  std::string display;
  std::vector<Place> rects;
  Place on_x{};
  bool last_line_shows = false;
};

int SeeBoxOn(const ZRMessageBoxInfo* info, void* context) {
  auto* seen = (BoxSeenOn*)context;
  const HWND box = info->box;
  RECT r;
  GetWindowRect(box, &r);
  seen->rects = {PlaceOf(r)};
  EnumChildWindows(
      box,
      [](HWND child, LPARAM lp) -> BOOL {
        RECT c;
        GetWindowRect(child, &c);
        ((std::vector<Place>*)lp)->push_back(PlaceOf(c));
        return TRUE;
      },
      (LPARAM)&seen->rects);
  if (!seen->x) return info->default_id;
  ZRDisplayWindow shown{};
  if (!PumpUntil([&] {
        return ZRPlatform_GetDisplayWindow(box, &shown) && shown.puts > 0 && !shown.pending;
      }))
    return info->default_id;
  ::Display* watcher = XOpenDisplay(seen->display.c_str());
  if (!watcher) return info->default_id;
  XWindowAttributes a{};
  int x = 0, y = 0;
  ::Window child;
  if (XGetWindowAttributes(watcher, shown.xid, &a) &&
      XTranslateCoordinates(watcher, shown.xid, DefaultRootWindow(watcher), 0, 0, &x, &y, &child))
    seen->on_x = Place{x, y, x + a.width, y + a.height};
  XCloseDisplay(watcher);
  // The text's last line, where DrawTextW puts it in the static's font at
  // its width, is inside the static and has dark (text) pixels on the
  // screen.
  const HWND text = GetDlgItem(box, 0xFFFF);
  RECT t;
  GetWindowRect(text, &t);
  HDC dc = GetDC(text);
  HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessageW(text, WM_GETFONT, 0, 0));
  RECT needs{0, 0, t.right - t.left, 0}, line{0, 0, 0, 0};
  DrawTextW(dc, info->text, -1, &needs, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  DrawTextW(dc, u"X", 1, &line, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(text, dc);
  zr_test::Xvfb::Screen screen;
  if (needs.right > t.right - t.left || needs.bottom > t.bottom - t.top || !seen->x->Grab(&screen))
    return info->default_id;
  for (int py = t.top + needs.bottom - line.bottom; py < t.top + needs.bottom; ++py)
    for (int px = t.left; px < t.right; ++px) {
      const uint32_t p = screen.At(px, py);
      const uint32_t sum = (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF);
      if (sum < 3 * 0x60) seen->last_line_shows = true;
    }
  return info->default_id;
}

// The start of a text for a trace, other than ASCII as "?".
std::string Start(const char16_t* text) {
  std::string out;
  for (size_t i = 0; text[i] && i < 24; ++i) out += text[i] < 0x80 ? (char)text[i] : '?';
  return out;
}

// The programs' longer messages, a one-word text, three buttons and a
// right-to-left box: the same places headless and on the display, where
// the X window is at the box's place and the text's last line shows.
TEST_F(DisplayTest, MessageBoxesShowTheirWholeTextWhereTheyAreHeadless) {
  const struct {
    const char16_t* text;
    UINT style;
  } cases[] = {
      {u"Unable to open the image:\n\n"
       u"/home/user/Documents/scans/2026/invoice-000123-page-0001.tiff\n"
       u"The file holds no image that the codec modules can decode.",
       MB_OK | MB_ICONEXCLAMATION},
      {u"The report could not be sent because the server did not answer in time. Your crash "
       u"report has been kept on this computer and will be sent again the next time the program "
       u"starts. If this keeps happening, please check that the computer is connected to the "
       u"network and that no firewall blocks the program, then retry later.",
       MB_OKCANCEL},
      {u"Data is being sent. Please don't close this dialog box .", MB_ICONWARNING},
      {u"Saved.", MB_OK},
      {u"Replace?", MB_YESNOCANCEL | MB_ICONQUESTION},
      {u"\u0641\u0634\u0644 \u0625\u0631\u0633\u0627\u0644 "
       u"\u0627\u0644\u062a\u0642\u0631\u064a\u0631.",
       MB_ICONWARNING | MB_RTLREADING | MB_RIGHT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Start(c.text));
    BoxSeenOn headless, shown;
    shown.x = &x;
    shown.display = display;
    for (BoxSeenOn* seen : {&headless, &shown}) {
      setenv("ZR_HEADLESS", seen->x ? "0" : "1", 1);
      ZRPlatform_CloseDisplay();
      ZRPlatform_SetMessageBoxHandler(SeeBoxOn, seen);
      MessageBoxW(nullptr, c.text, u"Box", c.style);
      ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
    }
    ASSERT_FALSE(headless.rects.empty());
    EXPECT_EQ(headless.rects, shown.rects);
    EXPECT_EQ(shown.on_x, shown.rects[0]);
    EXPECT_TRUE(shown.last_line_shows);
  }
}

// ---- Message boxes and dialogs on the display's screen --------------------------------

// The screen's size is the X screen's once the display is open (asked
// before any window shows), and the set size again headless. Boxes are
// placed in the work area (the window manager's _NET_WORKAREA, here set by
// the test, else the screen): a tall one lies inside it with its buttons,
// a short one is centred on it, each where the X server shows it. A dialog
// placed near the screen's corner (not centred) lies in the work area too.
TEST_F(DisplayTest, BoxesAndDialogsLieOnTheScreenTheDisplayHas) {
  std::u16string tall;
  for (int i = 0; i < 90; ++i)
    tall += u"Line " + std::u16string(1, char16_t(u'A' + i % 26)) + u" of the box\n";
  const struct {
    int width, height;
    Place area;  // _NET_WORKAREA set on the root window, or all zero
  } screens[] = {
      {640, 480, {}},
      {1600, 1200, {}},
      {1600, 1200, {120, 0, 1600, 1140}},  // a panel on the left, another at the bottom
      {1024, 768, {0, 40, 1024, 768}},      // a panel at the top
  };
  for (const auto& c : screens) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 (c.area[2] ? " with a work area" : ""));
    ZRPlatform_CloseDisplay();
    x.Stop();
    display = x.Start(c.width, c.height);
    ASSERT_FALSE(display.empty());
    setenv("DISPLAY", display.c_str(), 1);
    Place area{0, 0, c.width, c.height};
    if (c.area[2]) {
      area = c.area;
      ::Display* wm = XOpenDisplay(display.c_str());
      ASSERT_NE(wm, nullptr);
      const long value[4] = {area[0], area[1], area[2] - area[0], area[3] - area[1]};
      XChangeProperty(wm, DefaultRootWindow(wm), XInternAtom(wm, "_NET_WORKAREA", False),
                      XA_CARDINAL, 32, PropModeReplace, (const unsigned char*)value, 4);
      XCloseDisplay(wm);  // the property stays on the root window
    }
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), c.width);
    EXPECT_EQ(GetDeviceCaps(screen, VERTRES), c.height);
    ReleaseDC(nullptr, screen);
    for (const char16_t* text : {tall.c_str(), u"Saved."}) {
      BoxSeenOn seen;
      seen.x = &x;
      seen.display = display;
      ZRPlatform_SetMessageBoxHandler(SeeBoxOn, &seen);
      MessageBoxW(nullptr, text, u"Box", MB_OKCANCEL | MB_ICONQUESTION);
      ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
      ASSERT_FALSE(seen.rects.empty());
      EXPECT_EQ(seen.on_x, seen.rects[0]);
      for (const Place& r : seen.rects)  // the box, its icon, text and buttons
        EXPECT_TRUE(r[0] >= area[0] && r[1] >= area[1] && r[2] <= area[2] && r[3] <= area[3])
            << r[0] << "," << r[1] << " - " << r[2] << "," << r[3];
      if (text == tall) {
        EXPECT_GT(seen.rects[0][3] - seen.rects[0][1], (area[3] - area[1]) * 3 / 4);
      } else {
        EXPECT_LE(std::abs(seen.rects[0][0] + seen.rects[0][2] - area[0] - area[2]), 1);
        EXPECT_LE(std::abs(seen.rects[0][1] + seen.rects[0][3] - area[1] - area[3]), 1);
      }
    }
    // IDD_PLAIN: at 10, 20 dialog units from the screen's corner.
    const HWND dialog = CreateDialogParamW(
        nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr,
        [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
    ASSERT_NE(dialog, nullptr);
    RECT d{};
    GetWindowRect(dialog, &d);
    EXPECT_TRUE(d.left >= area[0] && d.top >= area[1] && d.right <= area[2] && d.bottom <= area[3])
        << "the dialog at " << d.left << "," << d.top << " - " << d.right << "," << d.bottom;
    DestroyWindow(dialog);
  }
  // Headless, the set size again.
  setenv("ZR_HEADLESS", "1", 1);
  ZRPlatform_CloseDisplay();
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1024);
  EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 768);
  ReleaseDC(nullptr, screen);
}

// ---- Every character of a box's text shows --------------------------------------------

// What a box's text looks like on the screen against the same characters
// drawn in a font that holds them (WenQuanYi Zen Hei, at the em of the
// box's font, on its baseline): CJK characters the box's font lacks, a tab
// expanded to the stop 8 average characters on, and blanks kept at the
// start of a line.
struct TextSeen {
  const zr_test::Xvfb* x = nullptr;
  std::string display;
  long differ = -1;  // pixels of the text's static unlike the reference
  long inked = 0;    // dark pixels of the reference
};

int SeeTextOn(const ZRMessageBoxInfo* info, void* context) {
  auto* seen = (TextSeen*)context;
  ZRDisplayWindow shown{};
  if (!PumpUntil([&] {
        return ZRPlatform_GetDisplayWindow(info->box, &shown) && shown.puts > 0 && !shown.pending;
      }))
    return info->default_id;
  const HWND text = GetDlgItem(info->box, 0xFFFF);
  RECT t{};
  GetWindowRect(text, &t);
  const int w = t.right - t.left, h = t.bottom - t.top;
  zr_test::Xvfb::Screen screen;
  if (w <= 0 || h <= 0 || !seen->x->Grab(&screen)) return info->default_id;
  // The box's font: its em, ascent, line, average width and blank.
  const HFONT font = (HFONT)SendMessageW(text, WM_GETFONT, 0, 0);
  LOGFONTW lf{};
  GetObjectW(font, sizeof lf, &lf);
  ZRTestDibSurface ref(w, h, screen.At(t.right - 1, t.bottom - 1));
  HGDIOBJ old = SelectObject(ref.dc, font);
  TEXTMETRICA box{};
  GetTextMetricsA(ref.dc, &box);
  SIZE blank{};
  GetTextExtentPoint32W(ref.dc, u" ", 1, &blank);
  LOGFONTW holder = lf;
  memcpy(holder.lfFaceName, u"WenQuanYi Zen Hei", sizeof(u"WenQuanYi Zen Hei"));
  const HFONT cjk = CreateFontIndirectW(&holder);
  SelectObject(ref.dc, cjk);
  TEXTMETRICA held{};
  GetTextMetricsA(ref.dc, &held);
  SetBkMode(ref.dc, TRANSPARENT);
  SetTextColor(ref.dc, GetSysColor(COLOR_WINDOWTEXT));
  auto draw = [&](const char16_t* s, int left, int line) {
    RECT r{left, line * box.tmHeight + box.tmAscent - held.tmAscent, w, h};
    DrawTextW(ref.dc, s, -1, &r, DT_NOPREFIX | DT_NOCLIP);
    SIZE e{};
    GetTextExtentPoint32W(ref.dc, s, (int)std::char_traits<char16_t>::length(s), &e);
    return left + (int)e.cx;
  };
  const int tab = 8 * box.tmAveCharWidth;
  const int end = draw(u"\u65E5\u672C\u8A9E", 0, 0);
  draw(u"\u8A9E", (end / tab + 1) * tab, 0);
  draw(u"\u8A9E", 2 * blank.cx, 1);
  SelectObject(ref.dc, old);
  DeleteObject(cjk);
  seen->differ = 0;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) {
      const uint32_t want = ref.px[(size_t)y * w + i] & 0xFFFFFF;
      seen->differ += screen.At(t.left + i, t.top + y) != want;
      seen->inked += ((want >> 16 & 0xFF) + (want >> 8 & 0xFF) + (want & 0xFF)) < 3 * 0x60;
    }
  return info->default_id;
}

TEST_F(DisplayTest, MessageBoxesShowEveryCharacterOfTheirText) {
  TextSeen seen;
  seen.x = &x;
  seen.display = display;
  ZRPlatform_SetMessageBoxHandler(SeeTextOn, &seen);
  MessageBoxW(nullptr, u"\u65E5\u672C\u8A9E\t\u8A9E\n  \u8A9E", u"Box", MB_OK);
  ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
  EXPECT_GT(seen.inked, 40);
  EXPECT_EQ(seen.differ, 0);
}

// The last client leaving does not reset the server: a property that a
// client left on the root window is still there for each client after it.
TEST_F(DisplayTest, TheServerDoesNotResetWhenItsLastClientLeaves) {
  ::Display* first = XOpenDisplay(display.c_str());
  ASSERT_NE(first, nullptr);
  const Atom mark = XInternAtom(first, "ZR_TEST_MARK", False);
  const unsigned char value[] = "kept";
  XChangeProperty(first, DefaultRootWindow(first), mark, XA_STRING, 8, PropModeReplace, value, 4);
  XCloseDisplay(first);
  for (int round = 0; round < 20; ++round) {
    ::Display* next = XOpenDisplay(display.c_str());
    ASSERT_NE(next, nullptr);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* got = nullptr;
    const Atom same = XInternAtom(next, "ZR_TEST_MARK", True);
    const bool kept = same != None &&
                      XGetWindowProperty(next, DefaultRootWindow(next), same, 0, 4, False, XA_STRING,
                                         &type, &format, &count, &after, &got) == Success &&
                      count == 4 && got && memcmp(got, value, 4) == 0;
    if (got) XFree(got);
    XCloseDisplay(next);
    ASSERT_TRUE(kept) << "reset before client " << round;
  }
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

// A window that keeps what its last WM_MOVE and WM_SIZE said.
std::atomic<LPARAM> g_moved{0}, g_sized{0};
LRESULT CALLBACK PlacedWindow(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_MOVE) g_moved = lp;
  if (m == WM_SIZE) g_sized = lp;
  return DefWindowProcW(h, m, wp, lp);
}

// Another client moves and sizes the window's X window (xdotool, as a
// window manager does): the window is where the server has it, told by
// WM_MOVE and WM_SIZE, and shows painted all over there; a box it owns is
// centred on that place. Alt+F4 then closes it, under a window manager or
// without one.
TEST_P(ManagedOrNot, AWindowIsWhereAnotherClientPutsIt) {
  constexpr COLORREF kColour = RGB(0x30, 0x60, 0xA0);
  WNDCLASSW wc{};
  wc.lpfnWndProc = PlacedWindow;
  wc.lpszClassName = u"ZrPlacedWindow";
  wc.hbrBackground = CreateSolidBrush(kColour);
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, u"ZrPlacedWindow", u"Placed", WS_POPUP | WS_VISIBLE, 100, 100,
                                200, 150, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  g_moved = MAKELPARAM(100, 100);
  g_sized = MAKELPARAM(200, 150);
  ZRDisplayWindow shown{};
  ASSERT_TRUE(
      PumpUntil([&] { return ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0; }));
  const std::string xid = std::to_string(shown.xid);
  // A window manager keeps the size the window asks for (its size hints).
  const struct {
    std::string command;
    RECT place, managed;
  } moves[] = {
      {"windowmove " + xid + " 300 200", {300, 200, 500, 350}, {300, 200, 500, 350}},
      {"windowsize " + xid + " 260 190", {300, 200, 560, 390}, {300, 200, 500, 350}},
      {"windowmove " + xid + " 20 40", {20, 40, 280, 230}, {20, 40, 220, 190}},
  };
  RECT p{};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.command);
    p = GetParam() ? move.managed : move.place;
    x.Run("xdotool " + move.command);
    RECT r{};
    EXPECT_TRUE(PumpUntil([&] {
      GetWindowRect(window, &r);
      return r.left == p.left && r.top == p.top && r.right == p.right && r.bottom == p.bottom &&
             g_moved == MAKELPARAM(p.left, p.top) &&
             g_sized == MAKELPARAM(p.right - p.left, p.bottom - p.top);
    })) << "at " << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
    // All of it painted where it is.
    long own = 0;
    EXPECT_TRUE(PumpUntil([&] {
      zr_test::Xvfb::Screen screen;
      if (!ZRPlatform_GetDisplayWindow(window, &shown) || shown.pending || !x.Grab(&screen))
        return false;
      own = 0;
      for (int y = p.top; y < p.bottom; ++y)
        for (int i = p.left; i < p.right; ++i) own += screen.At(i, y) == Rgb(kColour);
      return own == (long)(p.right - p.left) * (p.bottom - p.top);
    })) << own << " pixels of its colour";
  }
  RECT box{};
  ZRPlatform_SetMessageBoxHandler(
      [](const ZRMessageBoxInfo* info, void* context) {
        GetWindowRect(info->box, (RECT*)context);
        return info->default_id;
      },
      &box);
  MessageBoxW(window, u"Saved.", u"Box", MB_OK);
  ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
  EXPECT_LE(std::abs(box.left + box.right - (p.left + p.right)), 1);
  EXPECT_LE(std::abs(box.top + box.bottom - (p.top + p.bottom)), 1);
  // Alt+F4 with the keyboard on it.
  SetActiveWindow(window);
  ::Display* watcher = XOpenDisplay(display.c_str());
  ASSERT_NE(watcher, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return XFocus(watcher) == shown.xid; }));
  XCloseDisplay(watcher);
  x.Run("xdotool key alt+F4");
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }));
  if (IsWindow(window)) DestroyWindow(window);
  UnregisterClassW(u"ZrPlacedWindow", nullptr);
  DeleteObject(wc.hbrBackground);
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


// A window of another thread, as its thread paints it: its class brush.
constexpr COLORREF kOwnColour = RGB(0x20, 0x90, 0x60);
constexpr RECT kOwnPlace{100, 80, 300, 200};

// A thread with one visible top-level window, waiting in GetMessage until
// it is told to quit; then it destroys the window.
class WindowThread {
 public:
  WindowThread() {
    thread_ = std::thread([this] {
      HWND w = CreateWindowExW(0, u"ZrOtherThread", u"Other", WS_POPUP | WS_VISIBLE,
                               kOwnPlace.left, kOwnPlace.top, kOwnPlace.right - kOwnPlace.left,
                               kOwnPlace.bottom - kOwnPlace.top, nullptr, nullptr, nullptr,
                               nullptr);
      id_ = GetCurrentThreadId();
      window_ = w;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
      DestroyWindow(w);
    });
    zr_test::WaitFor([this] { return id_.load() != 0; });
  }
  ~WindowThread() {
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window() const { return window_; }

 private:
  std::atomic<HWND> window_{nullptr};
  std::atomic<DWORD> id_{0};
  std::thread thread_;
};

// A change made from this thread to the other thread's window, and the
// change back; where the window shows after the change (nowhere: empty).
struct OtherThreadCase {
  const char* what;
  std::function<void(HWND)> change, back;
  RECT shows;
};

constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;

const OtherThreadCase kOtherThreadCases[] = {
    {"hidden by ShowWindow", [](HWND w) { ShowWindow(w, SW_HIDE); },
     [](HWND w) { ShowWindow(w, SW_SHOW); }, {0, 0, 0, 0}},
    {"hidden by SetWindowPos",
     [](HWND w) { SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | kKeep); },
     [](HWND w) { SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | kKeep); }, {0, 0, 0, 0}},
    {"hidden by SetWindowPos without repainting",
     [](HWND w) { SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOREDRAW | kKeep); },
     [](HWND w) { SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | kKeep); }, {0, 0, 0, 0}},
    {"minimised by ShowWindow", [](HWND w) { ShowWindow(w, SW_MINIMIZE); },
     [](HWND w) { ShowWindow(w, SW_RESTORE); }, {0, 0, 0, 0}},
    {"moved by SetWindowPos",
     [](HWND w) { SetWindowPos(w, nullptr, 420, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
     [](HWND w) {
       SetWindowPos(w, nullptr, kOwnPlace.left, kOwnPlace.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
     },
     {420, 300, 620, 420}},
    {"grown by SetWindowPos",
     [](HWND w) { SetWindowPos(w, nullptr, 0, 0, 330, 250, SWP_NOMOVE | SWP_NOZORDER); },
     [](HWND w) { SetWindowPos(w, nullptr, 0, 0, 200, 120, SWP_NOMOVE | SWP_NOZORDER); },
     {100, 80, 430, 330}},
};

class OtherThreadsWindow : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (HasFatalFailure()) return;
    watcher = XOpenDisplay(display.c_str());
    ASSERT_NE(watcher, nullptr);
  }
  void TearDown() override {
    if (watcher) XCloseDisplay(watcher);
    DisplayTest::TearDown();
  }

  // "" once the X server shows the window (its X window `xid`) at `place`,
  // or none of it when `place` is empty (its X window unmapped, and no pixel
  // of its colour where it was); else what it shows after `seconds`.
  std::string ServerShows(unsigned long xid, const RECT& place, const RECT& was, double seconds) {
    const bool shown = place.right > place.left;
    std::string state = "nothing read";
    // Mapped or unmapped, at its place: the server's own record.
    if (!zr_test::WaitFor([&] {
          XWindowAttributes a{};
          if (!XGetWindowAttributes(watcher, xid, &a)) return false;
          state = std::string(a.map_state == IsViewable ? "mapped" : "unmapped") + " at " +
                  At(a.x, a.y) + " " + At(a.width, a.height);
          if (!shown) return a.map_state == IsUnmapped;
          return a.map_state == IsViewable && a.x == place.left && a.y == place.top &&
                 a.width == place.right - place.left && a.height == place.bottom - place.top;
        }, seconds))
      return "the X window is " + state;
    // Its pixels.
    const RECT& look = shown ? place : was;
    int own = 0, area = (look.right - look.left) * (look.bottom - look.top);
    if (!zr_test::WaitFor([&] {
          zr_test::Xvfb::Screen screen;
          if (!x.Grab(&screen)) return false;
          own = 0;
          for (int y = look.top; y < look.bottom; ++y)
            for (int i = look.left; i < look.right; ++i) own += screen.At(i, y) == Rgb(kOwnColour);
          return shown ? own == area : own == 0;
        }, 5))
      return std::to_string(own) + " of " + std::to_string(area) + " pixels of its colour";
    return "";
  }

  ::Display* watcher = nullptr;
};

TEST_F(OtherThreadsWindow, ChangesOnTheServerAtOnce) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"ZrOtherThread";
  wc.hbrBackground = CreateSolidBrush(kOwnColour);
  ASSERT_NE(RegisterClassW(&wc), 0);
  for (const OtherThreadCase& c : kOtherThreadCases) {
    SCOPED_TRACE(c.what);
    WindowThread other;
    const HWND window = other.window();
    ASSERT_NE(window, nullptr);
    ZRDisplayWindow shown{};
    ASSERT_TRUE(zr_test::WaitFor([&] {
      return ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0 && !shown.pending;
    }));
    ASSERT_EQ(ServerShows(shown.xid, kOwnPlace, kOwnPlace, 5), "") << "as opened";
    // The other thread sleeps in GetMessage all along: nothing is posted
    // to it. Within 2 s of each change the server has it.
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      c.change(window);
      EXPECT_EQ(ServerShows(shown.xid, c.shows, kOwnPlace, 2), "") << "changed";
      c.back(window);
      EXPECT_EQ(ServerShows(shown.xid, kOwnPlace, c.shows, 2), "") << "changed back";
    }
  }
  UnregisterClassW(u"ZrOtherThread", nullptr);
}

// ---- A display named that cannot be opened --------------------------------------------

// DISPLAY and ZR_HEADLESS as a case gives them (null: unset), the display
// closed before and after.
class DisplayEnvironment {
 public:
  DisplayEnvironment(const char* display, const char* headless) {
    Set("DISPLAY", display);
    Set("ZR_HEADLESS", headless);
    ZRPlatform_CloseDisplay();
  }
  ~DisplayEnvironment() {
    ZRPlatform_CloseDisplay();
    Set("DISPLAY", saved_display_.empty() ? nullptr : saved_display_.c_str());
    Set("ZR_HEADLESS", saved_headless_.empty() ? nullptr : saved_headless_.c_str());
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  static std::string Get(const char* name) { return getenv(name) ? getenv(name) : ""; }
  std::string saved_display_ = Get("DISPLAY"), saved_headless_ = Get("ZR_HEADLESS");
};

// The code of the quit waiting in the calling thread's queue, or -1.
int QuitCode() {
  MSG msg;
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) ? (int)msg.wParam : -1;
}

const char kUnattended[] =
    "zr-platform (no user present): message box \"Report\": \"Saved.\" answered 1\n";

// Without DISPLAY, or with ZR_HEADLESS=1, the windows are headless and a
// box is answered unattended.
TEST(DisplayNamed, HeadlessWithoutOneOrWhenAsked) {
  for (const char* display : {(const char*)nullptr, zr_test::kNoDisplay}) {
    SCOPED_TRACE(display ? display : "no DISPLAY");
    DisplayEnvironment environment(display, display ? "1" : "0");
    EXPECT_TRUE(ZRPlatform_OpenDisplay());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, u"Saved.", u"Report", MB_OKCANCEL), IDOK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kUnattended);
    EXPECT_EQ(QuitCode(), -1);
  }
}

// One that cannot be opened is told once on standard error, and each
// thread whose windows need it is told to quit (exit code 1): its boxes end
// by the quit, not unattended. Once it took the quit, its windows are
// headless.
TEST(DisplayNamed, ThatCannotBeOpenedQuitsTheThreadsThatNeedIt) {
  DisplayEnvironment environment(zr_test::kNoDisplay, "0");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxW(nullptr, u"Saved.", u"Report", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(QuitCode(), 1);
  int worker_answer = -1, worker_quit = -1;
  std::thread([&] {
    worker_answer = MessageBoxW(nullptr, u"Saved.", u"Report", MB_OKCANCEL);
    worker_quit = QuitCode();
  }).join();
  EXPECT_EQ(worker_answer, IDCANCEL);
  EXPECT_EQ(worker_quit, 1);
  EXPECT_FALSE(ZRPlatform_OpenDisplay());
  EXPECT_EQ(MessageBoxW(nullptr, u"Saved.", u"Report", MB_OKCANCEL), IDOK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("platform_display_test: cannot open the X display \"") + zr_test::kNoDisplay +
                "\"\n" + kUnattended);
  EXPECT_EQ(QuitCode(), -1);
}

// ---- Owned windows stay above their owner ---------------------------------------------

// What a thread's owner window owns while its thread waits in the owned
// window's modal loop.
struct OwnedKind {
  const char* what;
  void (*run)(HWND owner);
};

INT_PTR CALLBACK PlainDialogProc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

const OwnedKind kOwnedKinds[] = {
    {"modal dialog",
     [](HWND owner) {
       DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), owner, PlainDialogProc, 0);
     }},
    {"message box", [](HWND owner) { MessageBoxW(owner, u"Owned", u"Box", MB_OKCANCEL); }},
};

// How another thread (this one) takes the owner off the display and brings
// it back; a window that stays gets a new X window when another client
// destroys its X window.
struct OwnerChange {
  const char* what;
  std::function<void(HWND owner, const zr_test::Xvfb& x)> away, back;
};

const OwnerChange kOwnerChanges[] = {
    {"hidden and shown by ShowWindow", [](HWND w, const zr_test::Xvfb&) { ShowWindow(w, SW_HIDE); },
     [](HWND w, const zr_test::Xvfb&) { ShowWindow(w, SW_SHOW); }},
    {"hidden and shown by SetWindowPos",
     [](HWND w, const zr_test::Xvfb&) {
       SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | kKeep);
     },
     [](HWND w, const zr_test::Xvfb&) {
       SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | kKeep);
     }},
    {"minimised and restored", [](HWND w, const zr_test::Xvfb&) { ShowWindow(w, SW_MINIMIZE); },
     [](HWND w, const zr_test::Xvfb&) { ShowWindow(w, SW_RESTORE); }},
    {"its X window destroyed by another client",
     [](HWND w, const zr_test::Xvfb& x) {
       ZRDisplayWindow shown{};
       if (ZRPlatform_GetDisplayWindow(w, &shown))
         x.Run("xdotool windowclose " + std::to_string(shown.xid));
     },
     [](HWND, const zr_test::Xvfb&) {}},
};

int IgnoreXError(::Display*, XErrorEvent*) { return 0; }

class OwnedWindows : public OtherThreadsWindow {
 protected:
  void SetUp() override {
    OtherThreadsWindow::SetUp();
    // Windows go while the server is asked about them.
    XSetErrorHandler(IgnoreXError);
  }

  // The X windows of the root that show, bottom first.
  std::vector<unsigned long> Showing() {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> out;
    if (!XQueryTree(watcher, DefaultRootWindow(watcher), &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(watcher, children[i], &a) && a.map_state == IsViewable)
        out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
  }

  // The platform's hit test finds the window (or one of its controls) at
  // its centre, as the server shows it on top there.
  static bool Finds(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    HWND found = WindowFromPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    while (found && found != window && (GetWindowLongW(found, GWL_STYLE) & WS_CHILD))
      found = GetParent(found);
    return found == window;
  }

  // "" once the server shows `owned` above `owner`, transient for it, and
  // the platform finds it there too; else what it shows after 5 s.
  std::string ShowsAbove(HWND owned, HWND owner) {
    std::string state = "nothing read";
    zr_test::WaitFor([&] {
      ZRDisplayWindow top{}, below{};
      if (!ZRPlatform_GetDisplayWindow(owned, &top) || !ZRPlatform_GetDisplayWindow(owner, &below)) {
        state = "not both on the display";
        return false;
      }
      const std::vector<unsigned long> showing = Showing();
      const auto at = [&](unsigned long xid) { return std::find(showing.begin(), showing.end(), xid); };
      ::Window transient = 0;
      XGetTransientForHint(watcher, top.xid, &transient);
      if (at(top.xid) == showing.end() || at(below.xid) == showing.end())
        state = "not both showing";
      else if (at(top.xid) < at(below.xid))
        state = "the owner above";
      else if (transient != below.xid)
        state = "not transient for the owner";
      else if (!Finds(owned))
        state = "the platform finds another window at its centre";
      else
        state = "";
      return state.empty();
    }, 5);
    return state;
  }
};

TEST_F(OwnedWindows, StayAboveTheirOwnerShownAgainFromAnotherThread) {
  for (const OwnedKind& kind : kOwnedKinds) {
    for (const OwnerChange& change : kOwnerChanges) {
      SCOPED_TRACE(std::string(kind.what) + ", owner " + change.what);
      g_activated = nullptr;
      HHOOK hook = SetWindowsHookExW(WH_CBT, RememberActivation, nullptr, 0);
      std::atomic<HWND> owner{nullptr};
      std::thread thread([&] {
        const HWND w = CreateWindowExW(0, u"Static", u"Owner", WS_POPUP | WS_VISIBLE, kOwnPlace.left,
                                       kOwnPlace.top, kOwnPlace.right - kOwnPlace.left,
                                       kOwnPlace.bottom - kOwnPlace.top, nullptr, nullptr, nullptr,
                                       nullptr);
        owner = w;
        kind.run(w);
        DestroyWindow(w);
      });
      ASSERT_TRUE(zr_test::WaitFor([] { return g_activated.load() != nullptr; }));
      const HWND owned = g_activated;
      EXPECT_EQ(ShowsAbove(owned, owner), "") << "as opened";
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ZRDisplayWindow was{};
        ZRPlatform_GetDisplayWindow(owner, &was);
        change.away(owner, x);
        // Off the server (or on it again in a new X window), then back.
        EXPECT_TRUE(zr_test::WaitFor([&] {
          const std::vector<unsigned long> showing = Showing();
          return std::find(showing.begin(), showing.end(), was.xid) == showing.end();
        }));
        change.back(owner, x);
        EXPECT_EQ(ShowsAbove(owned, owner), "");
      }
      EndDialog(owned, IDCANCEL);
      thread.join();
      UnhookWindowsHookEx(hook);
    }
  }
}

}  // namespace
