// The MFC window classes: message maps that see WM_NCCREATE, CDialog's
// DoModal with OnInitDialog and button handlers, CString, CFont, the
// temporary window objects, the application object, AfxMessageBox, the
// program entry's arguments, exit code and display.
#include <gtest/gtest.h>

#include <afxwin.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "user/user_ids.h"
#include "zr_xvfb.h"
#include "zr_xvfb_display_test.h"

namespace {

class PlainDialog : public CDialog {
 public:
  PlainDialog() : CDialog(IDD_PLAIN) {}
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    GetDlgItem(IDC_NAME)->SetWindowText(u"initial");
    return TRUE;
  }
  void OnOK() override {
    GetDlgItem(IDC_NAME)->GetWindowText(name);
    CDialog::OnOK();
  }
  afx_msg BOOL OnNcCreate(LPCREATESTRUCTW cs) {
    nc_create_style = cs->style;
    return CWnd::OnNcCreate(cs);
  }
  afx_msg void OnCheck() { ++checks; }
  afx_msg LRESULT OnPing(WPARAM wp, LPARAM) { return (LRESULT)wp + 1; }

  CString name;
  LONG nc_create_style = 0;
  int checks = 0;
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PlainDialog, CDialog)
  ON_WM_NCCREATE()
  ON_BN_CLICKED(IDC_NAME, OnCheck)
  ON_MESSAGE(WM_USER + 5, OnPing)
END_MESSAGE_MAP()

TEST(CDialog, DoModalRunsTheMapAndTheVirtuals) {
  PlainDialog dlg;
  ZRPlatform_SetDialogHandler(
      [](HWND d, int, void*) {
        CWnd* w = CWnd::FromHandlePermanent(d);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->SendMessage(WM_USER + 5, 41), 42);
        w->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_NAME, BN_CLICKED), 0);
        ::SetDlgItemTextW(d, IDC_NAME, u"typed");
        ::SendMessageW(::GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
      },
      nullptr);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  ZRPlatform_SetDialogHandler(nullptr, nullptr);
  EXPECT_EQ(dlg.name, CString(u"typed"));
  EXPECT_NE(dlg.nc_create_style & WS_POPUP, 0);
  EXPECT_EQ(dlg.checks, 1);
  EXPECT_EQ(dlg.m_hWnd, nullptr);  // detached when the window went
}

TEST(CDialog, ModelessCreateAndDestroy) {
  PlainDialog dlg;
  ASSERT_TRUE(dlg.Create(IDD_PLAIN));
  HWND h = dlg.m_hWnd;
  EXPECT_EQ(CWnd::FromHandle(h), &dlg);
  CString text;
  dlg.GetDlgItem(IDC_NAME)->GetWindowText(text);
  EXPECT_EQ(text, CString(u"initial"));
  EXPECT_TRUE(dlg.ModifyStyleEx(0, WS_EX_LAYOUTRTL));
  EXPECT_TRUE(dlg.GetExStyle() & WS_EX_LAYOUTRTL);
  dlg.DestroyWindow();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(CString, FormatLoadAndBuffers) {
  CString s;
  s.Format(u"%u-%s", 49016u, u"d");
  EXPECT_EQ(s, CString(u"49016-d"));
  EXPECT_EQ(s.GetLength(), 7);
  EXPECT_FALSE(s.LoadString(4321));
  EXPECT_TRUE(s.IsEmpty());
  LPWSTR b = s.GetBuffer(8);
  b[0] = u'a';
  b[1] = u'b';
  b[2] = 0;
  s.ReleaseBuffer();
  EXPECT_EQ(s, CString(u"ab"));
  s += u"c";
  EXPECT_EQ(s + CString(u"d"), CString(u"abcd"));
}

TEST(CFont, OwnsItsHandle) {
  LOGFONTW lf{};
  lf.lfHeight = -12;
  std::u16string face = u"Tahoma";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT h;
  {
    CFont f;
    ASSERT_TRUE(f.CreateFontIndirect(&lf));
    h = f;
    LOGFONTW back{};
    EXPECT_EQ(f.GetLogFont(&back), (int)sizeof back);
    EXPECT_EQ(std::u16string(back.lfFaceName), face);
    EXPECT_EQ(CFont::FromHandle(h)->m_hObject, (HGDIOBJ)h);
  }
  EXPECT_EQ(GetObjectType(h), 0u);
}

// ---- Temporary window objects ---------------------------------------------------------

// Runs `body` on a thread of its own, whose temporaries start from none.
template <typename F>
void OnNewThread(F body) {
  std::thread(body).join();
}

// The thread's message loop goes idle once: GetMessageW finds nothing and is
// about to wait. The idle handler (the class library's, then this one)
// posts what ends the wait, so the loop returns only once it went idle. (A
// timer set to end it would be due already on a thread held off longer
// than its time, and taken without a wait.)
constexpr UINT kIdled = WM_APP + 1;
void (*g_library_idle)() = nullptr;
void Idled() {
  if (g_library_idle) g_library_idle();
  PostThreadMessageW(GetCurrentThreadId(), kIdled, 0, 0);
}
void GoIdle() {
  void (*const was)() = ZRPlatform_SetIdleHandler(Idled);
  if (was != Idled) g_library_idle = was;  // else a loop nested in another GoIdle
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) && msg.message != kIdled) DispatchMessageW(&msg);
  ZRPlatform_SetIdleHandler(was);
}

HWND MakeWindow(HWND parent = nullptr) {
  return CreateWindowExW(0, u"Static", u"", parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent,
                         nullptr, nullptr, nullptr);
}

size_t Handles() { return ZRPlatform_GetTemporaryWindows().handles; }
size_t Objects() { return ZRPlatform_GetTemporaryWindows().objects; }

TEST(CWndTemporaries, DestroyedWindowsLeaveNoEntryAndIdleFreesTheRest) {
  OnNewThread([] {
    // Dialogs opened again and again: windows with children, each looked
    // up, then destroyed with its children.
    for (int round = 0; round < 100; ++round) {
      std::vector<HWND> windows;
      for (int i = 0; i < 50; ++i) {
        windows.push_back(MakeWindow());
        windows.push_back(MakeWindow(windows.back()));
      }
      for (HWND h : windows) {
        CWnd* temporary = CWnd::FromHandle(h);
        ASSERT_EQ(temporary->m_hWnd, h);
        ASSERT_EQ(CWnd::FromHandle(h), temporary);
      }
      ASSERT_EQ(Handles(), 100u);
      for (size_t i = 0; i < windows.size(); i += 2) DestroyWindow(windows[i]);
      ASSERT_EQ(Handles(), 0u) << "round " << round;
    }
    // Their objects stay valid until the thread goes idle; so does the
    // object of a window that lives on.
    const HWND lives = MakeWindow();
    CWnd::FromHandle(lives);
    EXPECT_EQ(Handles(), 1u);
    EXPECT_EQ(Objects(), 10001u);
    GoIdle();
    EXPECT_EQ(Handles(), 0u);
    EXPECT_EQ(Objects(), 0u);
    EXPECT_EQ(CWnd::FromHandle(lives)->m_hWnd, lives);
    DestroyWindow(lives);
  });
}

// A window whose handler holds temporaries while loops nested in it go
// idle, and while it destroys a window it looked up.
class Holder : public CWnd {
 public:
  afx_msg LRESULT OnHold(WPARAM, LPARAM lp) {
    const HWND window = (HWND)lp;
    CWnd* held = CWnd::FromHandle(window);
    // A handler it sends to looks up a window of its own and returns.
    const HWND other = MakeWindow();
    SendMessage(WM_USER + 2, 0, (LPARAM)other);
    EXPECT_EQ(Objects(), 2u);
    GoIdle();
    // The nested loop's idle freed the returned handler's temporary only.
    EXPECT_EQ(Objects(), 1u);
    EXPECT_EQ(CWnd::FromHandle(window), held);
    held->DestroyWindow();
    GoIdle();
    EXPECT_EQ(Handles(), 0u);
    EXPECT_EQ(Objects(), 1u);
    EXPECT_EQ(held->m_hWnd, window);
    EXPECT_FALSE(IsWindow(*held));
    ::DestroyWindow(other);
    return 0;
  }
  afx_msg LRESULT OnLookUp(WPARAM, LPARAM lp) {
    EXPECT_EQ(CWnd::FromHandle((HWND)lp)->m_hWnd, (HWND)lp);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Holder, CWnd)
  ON_MESSAGE(WM_USER + 1, OnHold)
  ON_MESSAGE(WM_USER + 2, OnLookUp)
END_MESSAGE_MAP()

TEST(CWndTemporaries, StayValidWithinTheHandlerThatGotThem) {
  OnNewThread([] {
    Holder holder;
    ASSERT_TRUE(holder.CreateEx(0, u"Static", u"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    holder.SendMessage(WM_USER + 1, 0, (LPARAM)MakeWindow());
    // Kept until the thread goes idle outside any handler.
    EXPECT_EQ(Objects(), 1u);
    GoIdle();
    EXPECT_EQ(Objects(), 0u);
    holder.DestroyWindow();
  });
}

// Loops a handler runs while it holds a temporary, each going idle at least
// once: the thread's GetMessage loop, a modal dialog's loop (waiting for
// its timer), a message box answered from a loop nested in its own and
// followed by a GetMessage loop, and (on a display) a box the user answers,
// followed by a GetMessage loop.
enum class Nested { kGetMessage, kModalDialog, kMessageBox, kUserMessageBox };

const char* NameOf(Nested n) {
  switch (n) {
    case Nested::kGetMessage: return "GetMessage loop";
    case Nested::kModalDialog: return "modal dialog";
    case Nested::kMessageBox: return "message box";
    case Nested::kUserMessageBox: return "message box the user answers";
  }
  return "?";
}

void RunNested(HWND owner, Nested loop) {
  switch (loop) {
    case Nested::kGetMessage:
      GoIdle();
      break;
    case Nested::kModalDialog: {
      ZRPlatform_SetDialogHandler(
          [](HWND d, int idle, void*) {
            if (idle == 0) {
              SetTimer(d, 1, 10, nullptr);  // the loop waits for it
            } else {
              KillTimer(d, 1);
              EndDialog(d, IDOK);
            }
          },
          nullptr);
      const DLGPROC proc = [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR { return m == WM_INITDIALOG; };
      EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), owner, proc, 0), IDOK);
      ZRPlatform_SetDialogHandler(nullptr, nullptr);
      break;
    }
    case Nested::kMessageBox:
      ZRPlatform_SetMessageBoxHandler(
          [](const ZRMessageBoxInfo*, void*) {
            GoIdle();
            return IDOK;
          },
          nullptr);
      EXPECT_EQ(MessageBoxW(owner, u"Go on?", u"Keeper", MB_OKCANCEL), IDOK);
      ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
      GoIdle();
      break;
    case Nested::kUserMessageBox:
      EXPECT_EQ(MessageBoxW(owner, u"Go on?", u"Keeper", MB_OKCANCEL), IDOK);
      GoIdle();
      break;
  }
}

// A window whose handler looks up a window again that was looked up before,
// outside any handler, and holds it across a nested loop; directly (depth
// 1) or from a handler of its own (depth 2).
class Keeper : public CWnd {
 public:
  static constexpr UINT kKeep = WM_USER + 3, kOuter = WM_USER + 4;
  afx_msg LRESULT OnKeep(WPARAM wp, LPARAM lp) {
    const HWND window = (HWND)lp;
    CWnd* held = CWnd::FromHandle(window);
    RunNested(m_hWnd, (Nested)wp);
    EXPECT_EQ(held->m_hWnd, window);
    CString text;
    held->GetWindowText(text);
    EXPECT_EQ(text, CString(u"kept"));
    EXPECT_EQ(CWnd::FromHandle(window), held);
    ++kept;
    return 0;
  }
  afx_msg LRESULT OnOuter(WPARAM wp, LPARAM lp) { return SendMessage(kKeep, wp, lp); }
  int kept = 0;
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Keeper, CWnd)
  ON_MESSAGE(Keeper::kKeep, OnKeep)
  ON_MESSAGE(Keeper::kOuter, OnOuter)
END_MESSAGE_MAP()

// Runs the keeper with the loop at each depth on a thread of its own; the
// temporary goes when the thread goes idle outside any handler.
void KeepAcross(Nested loop) {
  for (UINT depth : {1u, 2u}) {
    SCOPED_TRACE(std::string(NameOf(loop)) + " at depth " + std::to_string(depth));
    OnNewThread([loop, depth] {
      Keeper keeper;
      ASSERT_TRUE(keeper.CreateEx(0, u"Static", u"", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
      const HWND window = CreateWindowExW(0, u"Static", u"kept", WS_POPUP, 0, 0, 10, 10, nullptr,
                                          nullptr, nullptr, nullptr);
      CWnd* before = CWnd::FromHandle(window);
      ASSERT_EQ(before->m_hWnd, window);
      keeper.SendMessage(depth == 1 ? Keeper::kKeep : Keeper::kOuter, (WPARAM)loop, (LPARAM)window);
      EXPECT_EQ(keeper.kept, 1);
      EXPECT_EQ(CWnd::FromHandle(window), before);
      EXPECT_EQ(Objects(), 1u);
      GoIdle();
      EXPECT_EQ(Objects(), 0u);
      DestroyWindow(window);
      keeper.DestroyWindow();
    });
  }
}

TEST(CWndTemporaries, LookedUpAgainWithinAHandlerStayValidAcrossItsNestedLoops) {
  for (Nested loop : {Nested::kGetMessage, Nested::kModalDialog, Nested::kMessageBox})
    KeepAcross(loop);
}

// The same with a message box shown on a display (Xvfb) and answered with
// a click: its own loop goes idle while it waits for the user.
class CWndTemporariesOnADisplay : public zr_test::XvfbDisplayTest {
 protected:
  void SetUp() override {
    XvfbDisplayTest::SetUp();
    ZRPlatform_CloseDisplay();  // opened again on the server just started
  }
  void TearDown() override {
    XvfbDisplayTest::TearDown();
    setenv("ZR_HEADLESS", "1", 1);
  }
};

std::atomic<HWND> g_box{nullptr};
LRESULT CALLBACK RememberBox(int code, WPARAM wp, LPARAM) {
  if (code == HCBT_ACTIVATE) g_box = (HWND)wp;
  return 0;
}

TEST_F(CWndTemporariesOnADisplay, LookedUpAgainWithinAHandlerStayValidAcrossAUsersMessageBox) {
  const HHOOK hook = SetWindowsHookExW(WH_CBT, RememberBox, nullptr, 0);
  std::thread user([&] {
    // Two boxes, one for each depth, each clicked on its OK button once the
    // display shows it (ended with IDCANCEL when the click does not end it).
    for (int box = 0; box < 2; ++box) {
      HWND shown = nullptr;
      ASSERT_TRUE(zr_test::WaitFor([&] { return (shown = g_box.exchange(nullptr)) != nullptr; }));
      ZRDisplayWindow on_x{};
      EXPECT_TRUE(zr_test::WaitFor([&] {
        return ZRPlatform_GetDisplayWindow(shown, &on_x) && on_x.puts > 0 && !on_x.pending;
      }));
      RECT ok{};
      GetWindowRect(GetDlgItem(shown, IDOK), &ok);
      // Each box a pixel further right: xdotool's --sync waits for a move.
      x.Run("xdotool mousemove --sync " + std::to_string((ok.left + ok.right) / 2 + box) + " " +
            std::to_string((ok.top + ok.bottom) / 2) + " click 1");
      if (!zr_test::WaitFor([&] { return !IsWindow(shown); })) EndDialog(shown, IDCANCEL);
    }
  });
  KeepAcross(Nested::kUserMessageBox);
  user.join();
  UnhookWindowsHookEx(hook);
}

class TestApp : public CWinApp {
 public:
  TestApp() : CWinApp(u"Test App") {}
  BOOL InitInstance() override {
    args.assign(__wargv, __wargv + __argc);
    line = GetCommandLineW();
    PostQuitMessage(3);
    return TRUE;
  }
  int ExitInstance() override { return m_nExitCode + 10; }
  std::vector<std::u16string> args;
  std::u16string line;
};

TEST(CWinApp, EntryArgumentsRunAndMessageBoxes) {
  TestApp app;
  char a0[] = "prog", a1[] = "--x", a2[] = "two words", a3[] = "\xc3\xa9";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  EXPECT_EQ(AfxWinMain(4, argv), 13);
  EXPECT_EQ(app.args, (std::vector<std::u16string>{u"prog", u"--x", u"two words", u"\u00e9"}));
  EXPECT_EQ(app.line, u"--x \"two words\" \u00e9");
  EXPECT_EQ(AfxGetApp(), &app);

  struct Seen {
    std::u16string caption;
    UINT style = 0;
  } seen;
  ZRPlatform_SetMessageBoxHandler(
      [](const ZRMessageBoxInfo* info, void* ctx) {
        ((Seen*)ctx)->caption = info->caption;
        ((Seen*)ctx)->style = info->style;
        return IDNO;
      },
      &seen);
  EXPECT_EQ(AfxMessageBox(u"Sure?", MB_YESNO | MB_ICONQUESTION), IDNO);
  ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
  EXPECT_EQ(seen.caption, u"Test App");
  EXPECT_EQ(seen.style, (UINT)(MB_YESNO | MB_ICONQUESTION));
}

// A dialog program: InitInstance runs what it shows and returns FALSE.
class DialogApp : public CWinApp {
 public:
  explicit DialogApp(int quit) : m_quit(quit) {}
  BOOL InitInstance() override {
    ran = true;
    if (m_quit >= 0) PostQuitMessage(m_quit);
    return FALSE;
  }
  bool ran = false;

 private:
  int m_quit;
};

// A quit left in the queue when InitInstance returns FALSE (its dialogs
// ended by it) gives the exit code.
TEST(CWinApp, ADialogProgramEndsWithTheCodeOfAQuitThatEndedIt) {
  char a0[] = "prog";
  char* argv[] = {a0, nullptr};
  for (int quit : {-1, 0, 4}) {
    DialogApp app(quit);
    EXPECT_EQ(AfxWinMain(1, argv), quit < 0 ? 0 : quit);
    EXPECT_TRUE(app.ran);
  }
}

// Like any X program, a program given a display that cannot be opened says
// so and ends before it starts (exit status 1).
TEST(CWinApp, ADisplayThatCannotBeOpenedEndsTheProgramAtOnce) {
  setenv("DISPLAY", zr_test::kNoDisplay, 1);
  setenv("ZR_HEADLESS", "0", 1);
  ZRPlatform_CloseDisplay();
  DialogApp app(-1);
  char a0[] = "prog";
  char* argv[] = {a0, nullptr};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(AfxWinMain(1, argv), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("platform_mfc_window_test: cannot open the X display \"") + zr_test::kNoDisplay +
                "\"\n");
  EXPECT_FALSE(app.ran);
  setenv("ZR_HEADLESS", "1", 1);
  ZRPlatform_CloseDisplay();
  EXPECT_EQ(AfxWinMain(1, argv), 0);
  EXPECT_TRUE(app.ran);
}

}  // namespace
