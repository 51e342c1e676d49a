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
// also after a click on their owner, and lie in the work area of the screen
// the display has, whatever its size, as dialogs do, a window manager's
// frame and all; they show every character of their text, in another font
// where theirs lacks it. After a box without an owner the keyboard is the
// dialog's under it again; a box of another program in the background
// leaves it where the user types, and after a popup the user closed (a box
// or a dialog, closed by a key, a click or the window manager, also after
// its owner was minimised and restored) the keyboard is its owner's again,
// whatever a window manager does with it as the popup goes, not that other
// box's; the other program's windows name its process. A window moved or
// sized by another client is where the server has it, and Alt+F4 closes
// it. The server does not reset when its last client leaves. A DISPLAY
// that cannot be opened is told once and quits the threads that need it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "user/user_ids.h"
#include "zr_dib_surface.h"
#include "zr_openbox.h"
#include "zr_temp_dir.h"
#include "zr_xvfb_display_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

  zr_test::Openbox wm;
};

INSTANTIATE_TEST_SUITE_P(Display, ManagedOrNot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return zr_test::ManagedRunName(info.param);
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
// user does (xdotool: keys, or a click on a button; first a click on the
// disabled owner, beside the box, when `owner_first`), and the answer.
struct BoxInput {
  UINT style;
  const char* keys;  // xdotool's key names, pressed in turn; null: click `click`
  int click;
  int answer;
  bool owner_first = false;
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
    // The owner clicked: the keyboard is the box's still (again).
    {MB_OKCANCEL, "Return", 0, IDOK, true},
    {MB_OKCANCEL, "Escape", 0, IDCANCEL, true},
    {MB_YESNOCANCEL, "Tab space", 0, IDNO, true},
    {MB_OKCANCEL, nullptr, IDCANCEL, IDCANCEL, true},
};

// The X window that has the keyboard (none, or the pointer's root: 0 or 1).
unsigned long XFocus(::Display* watcher) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(watcher, &focus, &revert);
  return focus;
}

// A point of a window's client area on the screen, from its top left.
std::string InClient(HWND window, int dx, int dy) {
  POINT p{dx, dy};
  ClientToScreen(window, &p);
  return At(p.x, p.y);
}

TEST_P(ManagedOrNot, MessageBoxesOverTheirOwnerTakeTheMouseAndTheKeyboard) {
  ::Display* watcher = XOpenDisplay(display.c_str());
  ASSERT_NE(watcher, nullptr);
  HHOOK hook = SetWindowsHookExW(WH_CBT, RememberActivation, nullptr, 0);
  for (const BoxInput& c : kBoxInputs) {
    SCOPED_TRACE("style " + std::to_string(c.style) + ", " + (c.owner_first ? "owner, " : "") +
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
    if (c.owner_first) {
      // Beside the box, in the owner: the box keeps the keyboard, or takes
      // it back from its owner (a window manager gives it there).
      x.Run("xdotool mousemove --sync " + InClient(owner, 10, 10) + " click 1");
      EXPECT_TRUE(zr_test::WaitFor([&] { return XFocus(watcher) == shown.xid; }));
      EXPECT_EQ(answer, -1);
    }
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
  XCloseDisplay(watcher);
}

// ---- The keyboard after a box without an owner --------------------------------------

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

// ---- The keyboard stays where the user is -------------------------------------------

// The other program (display_other_program), its standard input and output
// piped to the test.
class OtherProgram {
 public:
  // Started on `display` with its window at `place`; false when it does
  // not say within 30 s that its window shows.
  bool Start(const std::string& display, const RECT& place) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    zr_test::Environment env({"DISPLAY=" + display, "ZR_HEADLESS=0"});
    const std::string args[] = {ZR_OTHER_PROGRAM, std::to_string(place.left),
                                std::to_string(place.top), std::to_string(place.right - place.left),
                                std::to_string(place.bottom - place.top)};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned =
        posix_spawn(&pid_, ZR_OTHER_PROGRAM, &actions, nullptr, argv.data(), env.get());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = out[0];
    if (spawned != 0) pid_ = -1;
    return pid_ > 0 && to_ && Says("window ", &window);
  }
  ~OtherProgram() {
    if (to_) fclose(to_);  // the end of its input ends it
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      if (!zr_test::WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }
  void Tell(const char* line) {
    fprintf(to_, "%s\n", line);
    fflush(to_);
  }
  // Reads lines until one starting with `start` comes (its number after it
  // in `value`); false when none comes within `seconds` (0: none has come).
  bool Says(const std::string& start, unsigned long* value, int seconds = 30) {
    for (;;) {
      const size_t end = said_.find('\n');
      if (end != std::string::npos) {
        const std::string line = said_.substr(0, end);
        said_.erase(0, end + 1);
        if (line.compare(0, start.size(), start) == 0) {
          *value = strtoul(line.c_str() + start.size(), nullptr, 10);
          return true;
        }
        continue;
      }
      pollfd p{from_, POLLIN, 0};
      char buffer[256];
      ssize_t n;
      if (poll(&p, 1, seconds * 1000) <= 0 || (n = read(from_, buffer, sizeof buffer)) <= 0)
        return false;
      said_.append(buffer, (size_t)n);
    }
  }

  unsigned long window = 0;  // its X window
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  int from_ = -1;
  std::string said_;
};

// The user types in a dialog of this program while the other program, in
// the background, shows a box from its worker: the box appears without the
// keyboard (the keys typed still reach the dialog), and takes it when the
// user clicks it (Return then answers it). Both programs had the keyboard
// first: each one's first window took it. The other program's windows name
// its process (xdotool getwindowpid).
TEST_P(ManagedOrNot, ABoxOfAProgramInTheBackgroundLeavesTheKeyboardWhereItIs) {
  ::Display* watcher = XOpenDisplay(display.c_str());
  ASSERT_NE(watcher, nullptr);
  OtherProgram other;
  ASSERT_TRUE(other.Start(display, RECT{700, 500, 960, 660}));
  EXPECT_TRUE(zr_test::WaitFor([&] { return XFocus(watcher) == other.window; }));
  g_activated = nullptr;
  HHOOK hook = SetWindowsHookExW(WH_CBT, RememberActivation, nullptr, 0);
  std::atomic<INT_PTR> result{-1};
  std::thread ui([&] {
    result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, EndingDialog, 0);
  });
  ASSERT_TRUE(zr_test::WaitFor([] { return g_activated.load() != nullptr; }));
  const HWND dialog = g_activated;
  ZRDisplayWindow shown{};
  EXPECT_TRUE(zr_test::WaitFor([&] {
    return ZRPlatform_GetDisplayWindow(dialog, &shown) && shown.puts > 0 && !shown.pending &&
           XFocus(watcher) == shown.xid;
  })) << "the dialog";
  // The user types in the dialog's field.
  const HWND field = GetDlgItem(dialog, IDC_NAME);
  x.Run("xdotool mousemove --sync " + InClient(field, 5, 5) + " click 1 type 1");
  const auto field_says = [&](const char16_t* text) {
    return zr_test::WaitFor([&] {
      WCHAR now[32] = {};
      GetWindowTextW(field, now, 32);
      return std::u16string(now) == text;
    });
  };
  EXPECT_TRUE(field_says(u"1"));
  // The other program's box.
  unsigned long box = 0, answer = 0;
  other.Tell("box");
  ASSERT_TRUE(other.Says("box ", &box));
  EXPECT_NE(box, 0u);
  EXPECT_EQ(XFocus(watcher), shown.xid);
  // Its window and its worker's box name its process.
  for (unsigned long xid : {other.window, box})
    EXPECT_EQ(x.Output("xdotool getwindowpid " + std::to_string(xid) + " 2>&1"),
              std::to_string(other.pid()) + "\n");
  x.Run("xdotool type 23");
  EXPECT_TRUE(field_says(u"123")) << "the keys went elsewhere";
  EXPECT_EQ(XFocus(watcher), shown.xid);
  // A click on the box (not on a button) gives it the keyboard.
  zr_test::OnServer on{};
  ASSERT_TRUE(zr_test::ReadOnServer(x, box, &on));
  x.Run("xdotool mousemove --sync " + At(on.client[0] + 4, on.client[1] + 4) + " click 1");
  EXPECT_TRUE(zr_test::WaitFor([&] { return XFocus(watcher) == box; })) << "the box";
  x.Run("xdotool key Return");
  EXPECT_TRUE(other.Says("answer ", &answer));
  EXPECT_EQ(answer, (unsigned long)IDOK);
  EXPECT_TRUE(field_says(u"123"));
  EndDialog(dialog, IDCANCEL);
  ui.join();
  UnhookWindowsHookEx(hook);
  XCloseDisplay(watcher);
}

// ---- The keyboard back to the owner of a popup -----------------------------------------

// The X windows a window manager manages (_NET_CLIENT_LIST); none without
// one.
std::vector<unsigned long> ManagedWindows(::Display* watcher) {
  std::vector<unsigned long> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(watcher, DefaultRootWindow(watcher),
                         XInternAtom(watcher, "_NET_CLIENT_LIST", False), 0, 1024, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && data)
    out.assign((const unsigned long*)data, (const unsigned long*)data + count);
  if (data) XFree(data);
  return out;
}

// The owner's answer to its popup, and the popup it opens on WM_APP: a
// message box (wParam 0), a modal dialog (1) or a modeless one that hides
// when it is answered (2), all owned by it.
std::atomic<INT_PTR> g_popup_answer{-1};
HWND g_modeless = nullptr;  // the owner's thread's

INT_PTR CALLBACK HidingDialog(HWND h, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    ShowWindow(h, SW_HIDE);
    g_popup_answer = LOWORD(wp) == IDOK ? 77 : 78;
    return TRUE;
  }
  return m == WM_INITDIALOG;
}

INT_PTR CALLBACK OwnerOfPopups(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP) {
    if (g_modeless) DestroyWindow(g_modeless);  // the last one, hidden
    g_modeless = nullptr;
    if (wp == 2) {
      g_modeless = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), h, HidingDialog, 0);
      ShowWindow(g_modeless, SW_SHOW);
      SetActiveWindow(g_modeless);
      g_activated = g_modeless;
    } else {
      g_popup_answer = wp == 0 ? MessageBoxW(h, u"Unable to open hyperlink:", u"Owner",
                                             MB_OK | MB_ICONEXCLAMATION)
                               : DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), h,
                                                 EndingDialog, 0);
    }
    return TRUE;
  }
  return EndingDialog(h, m, wp, lp);
}

// A window manager's hand-off of the keyboard, as openbox made it in the
// runs that found the fault: when the X window with the keyboard goes, the
// keyboard goes to a window of the manager's choosing, here the other
// program's box. It watches the popup and its owner on a connection of its
// own, their events in the order the server made them: the popup has the
// keyboard from its FocusIn until its owner's, and when it goes (unmapped
// or destroyed) with it, the box is given the keyboard.
class HandOff {
 public:
  HandOff(const std::string& display, unsigned long popup, unsigned long owner, unsigned long to)
      : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    XSelectInput(dpy_, popup, StructureNotifyMask | FocusChangeMask);
    XSelectInput(dpy_, owner, FocusChangeMask);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    XSync(dpy_, False);
    thread_ = std::thread([this, popup, owner, to, focus] {
      bool has = focus == popup;
      while (!stop_) {
        if (!XPending(dpy_)) {
          pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
          poll(&p, 1, 50);
          continue;
        }
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == FocusIn && ev.xfocus.detail != NotifyInferior &&
            ev.xfocus.detail != NotifyPointer)
          has = ev.xfocus.window == popup ? true : ev.xfocus.window == owner ? false : has;
        if ((ev.type == UnmapNotify || ev.type == DestroyNotify) && ev.xany.window == popup) {
          if (has) {
            XSetInputFocus(dpy_, to, RevertToPointerRoot, CurrentTime);
            XFlush(dpy_);
          }
          break;
        }
      }
    });
  }
  ~HandOff() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
 private:
  ::Display* dpy_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How the user closes the popup, and its answer.
struct PopupClose {
  const char* what;
  int kind;          // as OwnerOfPopups opens it: 0 a box, 1 a dialog, 2 a modeless one
  const char* keys;  // xdotool's key names; null: a click on its OK
  INT_PTR answer;
  bool hand_off = true;   // a window manager hands the keyboard on (HandOff)
  bool minimise = false;  // the owner minimised and restored first
  // The user goes to the other program's window first, and the program
  // closes the popup itself: the keyboard stays with the other program.
  bool away = false;
};

const PopupClose kPopupCloses[] = {
    {"a box, Return", 0, "Return", IDOK},
    {"a box, a click on OK", 0, nullptr, IDOK},
    // Taken by the window manager (its close) where one runs.
    {"a box, Alt+F4", 0, "alt+F4", IDOK},
    {"a dialog, Escape", 1, "Escape", 78},
    {"a dialog, a click on OK", 1, nullptr, 77},
    {"a dialog, Alt+F4", 1, "alt+F4", 78},
    {"a box over its owner minimised and restored, Return", 0, "Return", IDOK, true, true},
    // Hidden, not destroyed.
    {"a modeless dialog, a click on OK", 2, nullptr, 77},
    // As the display or the window manager has it, without a hand-off.
    {"a box, Return, no hand-off", 0, "Return", IDOK, false},
    {"a dialog, Alt+F4, no hand-off", 1, "alt+F4", 78, false},
    {"a box closed by the program, the user elsewhere", 0, nullptr, IDOK, true, false, true},
};

// The user works in a dialog of this program while the other program, in
// the background, shows a box of its worker's without the keyboard. The
// dialog's own popup, a box, a modal dialog or a modeless one it hides,
// takes the keyboard, and once the user closed it the keyboard is the
// dialog's again: whatever a window manager does with the keyboard when
// the popup goes, the keys typed next go to the dialog, never to the other
// program's box, which the user does not see. A popup that closes while
// the user is in the other program leaves the keyboard there.
TEST_P(ManagedOrNot, APopupClosedGivesTheKeyboardBackToItsOwnerNotToAnotherProgram) {
  ::Display* watcher = XOpenDisplay(display.c_str());
  ASSERT_NE(watcher, nullptr);
  OtherProgram other;
  ASSERT_TRUE(other.Start(display, RECT{700, 500, 960, 660}));
  g_activated = nullptr;
  HHOOK hook = SetWindowsHookExW(WH_CBT, RememberActivation, nullptr, 0);
  std::atomic<INT_PTR> result{-1};
  std::thread ui([&] {
    result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, OwnerOfPopups, 0);
  });
  ASSERT_TRUE(zr_test::WaitFor([] { return g_activated.load() != nullptr; }));
  const HWND dialog = g_activated;
  ZRDisplayWindow shown{};
  const auto has_keyboard = [&](HWND window, ZRDisplayWindow* out) {
    return zr_test::WaitFor([&] {
      return ZRPlatform_GetDisplayWindow(window, out) && out->puts > 0 && !out->pending &&
             XFocus(watcher) == out->xid;
    });
  };
  EXPECT_TRUE(has_keyboard(dialog, &shown)) << "the dialog";
  unsigned long box = 0, answer = 0;
  other.Tell("box");
  ASSERT_TRUE(other.Says("box ", &box));
  EXPECT_EQ(XFocus(watcher), shown.xid);
  zr_test::OnServer others{};
  ASSERT_TRUE(zr_test::ReadOnServer(x, other.window, &others));
  const HWND field = GetDlgItem(dialog, IDC_NAME);
  std::u16string typed;
  for (const PopupClose& c : kPopupCloses) {
    SCOPED_TRACE(c.what);
    g_activated = nullptr;
    g_popup_answer = -1;
    PostMessageW(dialog, WM_APP, c.kind, 0);
    ASSERT_TRUE(zr_test::WaitFor([&] { return g_activated.load() != nullptr; }));
    const HWND popup = g_activated;
    ZRDisplayWindow popup_shown{};
    EXPECT_TRUE(has_keyboard(popup, &popup_shown)) << "the popup";
    if (c.minimise) {
      const std::string owner = std::to_string(shown.xid);
      if (GetParam()) {
        // The window manager's: the owner and its popup go, and come back.
        const auto map_state = [&](unsigned long xid) {
          XWindowAttributes a{};
          return XGetWindowAttributes(watcher, xid, &a) ? a.map_state : -1;
        };
        x.Run("xdotool windowminimize --sync " + owner);
        EXPECT_TRUE(zr_test::WaitFor([&] { return map_state(popup_shown.xid) == IsUnmapped; }));
        x.Run("xdotool windowactivate " + owner);
        EXPECT_TRUE(zr_test::WaitFor([&] {
          return map_state(shown.xid) == IsViewable && map_state(popup_shown.xid) == IsViewable;
        }));
      } else {
        ShowWindow(dialog, SW_MINIMIZE);
        ShowWindow(dialog, SW_RESTORE);
      }
      EXPECT_TRUE(has_keyboard(popup, &popup_shown)) << "the popup, restored";
    }
    if (c.away) {
      x.Run("xdotool mousemove --sync " + At(others.client[0] + 4, others.client[1] + 4) +
            " click 1");
      EXPECT_TRUE(zr_test::WaitFor([&] { return XFocus(watcher) == other.window; }));
    }
    std::unique_ptr<HandOff> hand_off;
    if (c.hand_off) hand_off.reset(new HandOff(display, popup_shown.xid, shown.xid, box));
    if (c.away)
      EndDialog(popup, IDOK);
    else if (c.keys)
      x.Run(std::string("xdotool key ") + c.keys);
    else {
      // From beside it: a move to where the pointer is (the OK of the
      // last dialog) would wait.
      RECT ok{};
      GetWindowRect(GetDlgItem(popup, IDOK), &ok);
      const POINT centre{(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2};
      x.Run("xdotool mousemove --sync " + At(centre.x + 1, centre.y) + " mousemove --sync " +
            At(centre.x, centre.y) + " click 1");
    }
    EXPECT_TRUE(zr_test::WaitFor([&] { return g_popup_answer.load() != -1; }));
    if (g_popup_answer == -1) EndDialog(popup, -2);
    EXPECT_EQ(g_popup_answer, c.answer);
    // Once a window manager let the popup go, whatever it did then, and
    // the dialog is on the server as it is now.
    EXPECT_TRUE(zr_test::WaitFor([&] {
      const std::vector<unsigned long> managed = ManagedWindows(watcher);
      return std::find(managed.begin(), managed.end(), popup_shown.xid) == managed.end() &&
             ZRPlatform_GetDisplayWindow(dialog, &shown) && !shown.pending;
    }));
    hand_off.reset();
    if (c.away) {
      EXPECT_EQ(XFocus(watcher), other.window) << "the keyboard was taken from the other program";
      // Back to the dialog's field.
      x.Run("xdotool mousemove --sync " + InClient(field, 5, 5) + " click 1");
    }
    EXPECT_TRUE(has_keyboard(dialog, &shown)) << "the dialog after the popup";
    x.Run("xdotool type x");
    typed += u"x";
    EXPECT_TRUE(zr_test::WaitFor([&] {
      WCHAR now[64] = {};
      GetWindowTextW(field, now, 64);
      return std::u16string(now) == typed;
    })) << "the key went elsewhere";
    EXPECT_FALSE(other.Says("answer ", &answer, 0)) << "the other program's box was answered";
  }
  x.Run("xdotool key Escape");
  EXPECT_TRUE(zr_test::WaitFor([&] { return result.load() != -1; }));
  if (result == -1) EndDialog(dialog, -2);
  ui.join();
  EXPECT_EQ(result, 78);
  EXPECT_FALSE(other.Says("answer ", &answer, 0)) << "the other program's box was answered";
  UnhookWindowsHookEx(hook);
  XCloseDisplay(watcher);
}

// ---- Message boxes laid out as headless ---------------------------------------------

// A box's rectangle and its controls' (on the screen), and on a display
// its client area, where the X server has its window and the frame around
// it (xwininfo, xprop), and whether the last line of its text shows there.
typedef std::array<long, 4> Place;  // left, top, right, bottom
Place PlaceOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
Place PlaceOf(const long (&r)[4]) { return {r[0], r[1], r[2], r[3]}; }

// A window's client area on the screen.
Place ClientPlace(HWND window) {
  RECT c{};
  GetClientRect(window, &c);
  POINT o{0, 0};
  ClientToScreen(window, &o);
  return {o.x, o.y, o.x + c.right, o.y + c.bottom};
}

struct BoxSeenOn {
  const zr_test::Xvfb* x = nullptr;  // null: headless
  std::vector<Place> rects;
  Place client{}, on_x{}, frame_on_x{};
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
  seen->client = ClientPlace(box);
  zr_test::OnServer on{};
  if (zr_test::ReadOnServer(*seen->x, shown.xid, &on)) {
    seen->on_x = PlaceOf(on.client);
    seen->frame_on_x = PlaceOf(on.frame);
  }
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
    EXPECT_EQ(shown.frame_on_x, shown.rects[0]);
    EXPECT_TRUE(shown.last_line_shows);
  }
}

// ---- Message boxes and dialogs on the display's screen --------------------------------

// Panels along the screen's edges that a window manager keeps clear of
// windows: docks with struts (_NET_WM_STRUT_PARTIAL) for the parts of the
// screen outside `area`. They stay while the panels live.
class Panels {
 public:
  Panels(const std::string& display, int width, int height, const std::array<long, 4>& area) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    const long left = area[0], top = area[1], right = width - area[2], bottom = height - area[3];
    // left, right, top, bottom; then the start and end of each along its edge.
    if (left > 0) Dock(0, 0, left, height, {left, 0, 0, 0, 0, height - 1, 0, 0, 0, 0, 0, 0});
    if (right > 0)
      Dock(width - right, 0, right, height, {0, right, 0, 0, 0, 0, 0, height - 1, 0, 0, 0, 0});
    if (top > 0) Dock(0, 0, width, top, {0, 0, top, 0, 0, 0, 0, 0, 0, width - 1, 0, 0});
    if (bottom > 0)
      Dock(0, height - bottom, width, bottom, {0, 0, 0, bottom, 0, 0, 0, 0, 0, 0, 0, width - 1});
    XSync(dpy_, False);
  }
  ~Panels() {
    if (dpy_) XCloseDisplay(dpy_);
  }

 private:
  void Dock(int x, int y, int w, int h, const std::array<long, 12>& strut) {
    XSetWindowAttributes a{};
    const ::Window dock = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0,
                                        CopyFromParent, InputOutput, CopyFromParent, 0, &a);
    const Atom type = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(dpy_, dock, XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, (const unsigned char*)&type, 1);
    XChangeProperty(dpy_, dock, XInternAtom(dpy_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL,
                    32, PropModeReplace, (const unsigned char*)strut.data(), 12);
    XMapWindow(dpy_, dock);
  }
  ::Display* dpy_ = nullptr;
};

// The root window's _NET_WORKAREA (the first desktop's), or all zero.
Place WorkAreaOn(const std::string& display) {
  Place area{};
  ::Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return area;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WORKAREA", False), 0,
                         4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      count == 4 && format == 32) {
    const long* v = (const long*)data;
    area = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
  }
  if (data) XFree(data);
  XCloseDisplay(dpy);
  return area;
}

// The screen's size is the X screen's once the display is open (asked
// before any window shows), and the set size again headless. Boxes are
// placed in the work area (the window manager's _NET_WORKAREA, left clear
// of panels; without one, set by the test, else the screen): a tall one
// lies inside it with its buttons, a short one is centred on it, each where
// the X server shows it, frame and all. Dialogs placed near the area's
// corner or at it (not centred, as Tarvek's is) lie in it too, the caption
// of a window manager's frame at its top; each rectangle is the frame the
// server shows, around the window's client area.
TEST_P(ManagedOrNot, BoxesAndDialogsLieOnTheScreenTheDisplayHas) {
  std::u16string tall;
  for (int i = 0; i < 90; ++i)
    tall += u"Line " + std::u16string(1, char16_t(u'A' + i % 26)) + u" of the box\n";
  const struct {
    int width, height;
    Place area;  // left clear of panels, or all zero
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
    wm.Stop();
    x.Stop();
    display = x.Start(c.width, c.height);
    ASSERT_FALSE(display.empty());
    setenv("DISPLAY", display.c_str(), 1);
    if (GetParam()) {
      ASSERT_TRUE(wm.Start(display));
    }
    Place area{0, 0, c.width, c.height};
    std::unique_ptr<Panels> panels;
    if (c.area[2]) {
      area = c.area;
      if (GetParam()) {
        // The window manager's work area, clear of the panels.
        panels.reset(new Panels(display, c.width, c.height, area));
        ASSERT_TRUE(zr_test::WaitFor([&] { return WorkAreaOn(display) == area; }))
            << "openbox's work area stays " << WorkAreaOn(display)[1];
      } else {
        ::Display* wm = XOpenDisplay(display.c_str());
        ASSERT_NE(wm, nullptr);
        const long value[4] = {area[0], area[1], area[2] - area[0], area[3] - area[1]};
        XChangeProperty(wm, DefaultRootWindow(wm), XInternAtom(wm, "_NET_WORKAREA", False),
                        XA_CARDINAL, 32, PropModeReplace, (const unsigned char*)value, 4);
        XCloseDisplay(wm);  // the property stays on the root window
      }
    }
    const auto inside = [&](const Place& r) {
      return r[0] >= area[0] && r[1] >= area[1] && r[2] <= area[2] && r[3] <= area[3];
    };
    // Its caption on the screen: a window manager's frame shows a caption
    // above the client area.
    const auto captioned = [&](const Place& frame, const Place& client) {
      return frame[1] >= area[1] && (GetParam() ? client[1] - frame[1] > 10 : client == frame);
    };
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), c.width);
    EXPECT_EQ(GetDeviceCaps(screen, VERTRES), c.height);
    ReleaseDC(nullptr, screen);
    for (const char16_t* text : {tall.c_str(), u"Saved."}) {
      BoxSeenOn seen;
      seen.x = &x;
      ZRPlatform_SetMessageBoxHandler(SeeBoxOn, &seen);
      MessageBoxW(nullptr, text, u"Box", MB_OKCANCEL | MB_ICONQUESTION);
      ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
      ASSERT_FALSE(seen.rects.empty());
      EXPECT_EQ(seen.on_x, seen.client);
      EXPECT_EQ(seen.frame_on_x, seen.rects[0]);
      EXPECT_TRUE(captioned(seen.rects[0], seen.client));
      for (const Place& r : seen.rects)  // the box, its icon, text and buttons
        EXPECT_TRUE(inside(r)) << r[0] << "," << r[1] << " - " << r[2] << "," << r[3];
      if (text == tall) {
        EXPECT_GT(seen.rects[0][3] - seen.rects[0][1], (area[3] - area[1]) * 3 / 4);
      } else {
        EXPECT_LE(std::abs(seen.rects[0][0] + seen.rects[0][2] - area[0] - area[2]), 1);
        EXPECT_LE(std::abs(seen.rects[0][1] + seen.rects[0][3] - area[1] - area[3]), 1);
      }
    }
    // IDD_PLAIN at 10, 20 dialog units from the corner, IDD_NOBUTTONS at 0, 0.
    for (const int id : {IDD_PLAIN, IDD_NOBUTTONS}) {
      SCOPED_TRACE(id == IDD_PLAIN ? "IDD_PLAIN" : "IDD_NOBUTTONS");
      const HWND dialog = CreateDialogParamW(
          nullptr, MAKEINTRESOURCEW(id), nullptr,
          [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; }, 0);
      ASSERT_NE(dialog, nullptr);
      ShowWindow(dialog, SW_SHOW);
      ZRDisplayWindow shown{};
      EXPECT_TRUE(PumpUntil([&] {
        return ZRPlatform_GetDisplayWindow(dialog, &shown) && shown.puts > 0 && !shown.pending;
      }));
      RECT d{};
      GetWindowRect(dialog, &d);
      const Place frame = PlaceOf(d), client = ClientPlace(dialog);
      EXPECT_TRUE(inside(frame)) << "the dialog at " << d.left << "," << d.top << " - " << d.right
                                 << "," << d.bottom;
      EXPECT_TRUE(captioned(frame, client));
      if (id == IDD_NOBUTTONS) {
        EXPECT_EQ(frame[0], area[0]);
        EXPECT_EQ(frame[1], area[1]);
      }
      zr_test::OnServer on{};
      EXPECT_TRUE(zr_test::ReadOnServer(x, shown.xid, &on));
      EXPECT_EQ(PlaceOf(on.client), client);
      EXPECT_EQ(PlaceOf(on.frame), frame);
      DestroyWindow(dialog);
    }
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
// box's font, on the line's baseline: each line as tall as the greater
// ascent and descent of the two fonts): CJK characters the box's font
// lacks, a tab expanded to the stop 8 average characters on, and blanks
// kept at the start of a line.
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
  const int ascent = std::max(box.tmAscent, held.tmAscent);
  const int height = ascent + std::max(box.tmHeight - box.tmAscent, held.tmHeight - held.tmAscent);
  auto draw = [&](const char16_t* s, int left, int line) {
    RECT r{left, line * height + ascent - held.tmAscent, w, h};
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
// WM_MOVE and WM_SIZE (its client area), its rectangle the frame the
// server shows around it (a window manager's, that keeps the size the
// window asks for, and puts the frame's top left where the X window is
// moved), and it shows painted all over there; a box it owns is centred on
// that place. Alt+F4 then closes it, under a window manager or without one.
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
  ZRDisplayWindow shown{};
  ASSERT_TRUE(PumpUntil(
      [&] { return ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0 && !shown.pending; }));
  const std::string xid = std::to_string(shown.xid);
  // The frame's width on each side (none without a window manager).
  RECT f{};
  GetWindowRect(window, &f);
  const Place c0 = ClientPlace(window);
  g_sized = MAKELPARAM(c0[2] - c0[0], c0[3] - c0[1]);  // none came while it kept its size
  const RECT e{(LONG)c0[0] - f.left, (LONG)c0[1] - f.top, f.right - (LONG)c0[2],
               f.bottom - (LONG)c0[3]};
  if (GetParam()) {
    EXPECT_TRUE(e.left >= 0 && e.top > 10 && e.right >= 0 && e.bottom >= 0);
  } else {
    EXPECT_TRUE(e.left == 0 && e.top == 0 && e.right == 0 && e.bottom == 0);
  }
  // Where the window's client area is without a window manager, and its
  // frame's top left under openbox (its size kept).
  const struct {
    std::string command;
    RECT place;
    POINT managed;
  } moves[] = {
      {"windowmove " + xid + " 300 200", {300, 200, 500, 350}, {300, 200}},
      {"windowsize " + xid + " 260 190", {300, 200, 560, 390}, {300, 200}},
      {"windowmove " + xid + " 20 40", {20, 40, 280, 230}, {20, 40}},
  };
  RECT p{};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.command);
    p = move.place;
    if (GetParam())
      p = RECT{move.managed.x, move.managed.y, move.managed.x + f.right - f.left,
               move.managed.y + f.bottom - f.top};
    const RECT client{p.left + e.left, p.top + e.top, p.right - e.right, p.bottom - e.bottom};
    x.Run("xdotool " + move.command);
    RECT r{};
    EXPECT_TRUE(PumpUntil([&] {
      GetWindowRect(window, &r);
      return r.left == p.left && r.top == p.top && r.right == p.right && r.bottom == p.bottom &&
             g_moved == MAKELPARAM(client.left, client.top) &&
             g_sized == MAKELPARAM(client.right - client.left, client.bottom - client.top);
    })) << "at " << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
    zr_test::OnServer on{};
    EXPECT_TRUE(zr_test::ReadOnServer(x, shown.xid, &on));
    EXPECT_EQ(PlaceOf(on.frame), PlaceOf(p));
    EXPECT_EQ(PlaceOf(on.client), PlaceOf(client));
    // All of it painted where it is.
    long own = 0;
    EXPECT_TRUE(PumpUntil([&] {
      zr_test::Xvfb::Screen screen;
      if (!ZRPlatform_GetDisplayWindow(window, &shown) || shown.pending || !x.Grab(&screen))
        return false;
      own = 0;
      for (int y = client.top; y < client.bottom; ++y)
        for (int i = client.left; i < client.right; ++i) own += screen.At(i, y) == Rgb(kColour);
      return own == (long)(client.right - client.left) * (client.bottom - client.top);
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

  // Whether an X window says it is modal (_NET_WM_STATE_MODAL in its
  // _NET_WM_STATE).
  bool Modal(unsigned long xid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom modal = XInternAtom(watcher, "_NET_WM_STATE_MODAL", False);
    bool found = false;
    if (XGetWindowProperty(watcher, xid, XInternAtom(watcher, "_NET_WM_STATE", False), 0, 32,
                           False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        format == 32)
      for (unsigned long i = 0; i < count; ++i) found = found || ((Atom*)data)[i] == modal;
    if (data) XFree(data);
    return found;
  }

  // "" once the server shows `owned` above `owner`, transient for it and
  // modal, and the platform finds it there too; else what it shows after
  // 5 s.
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
      else if (!Modal(top.xid))
        state = "not modal";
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
