// The MFC window classes: message maps that see WM_NCCREATE, CDialog's
// DoModal with OnInitDialog and button handlers, CString, CFont, the
// temporary window objects, the application object, AfxMessageBox, the
// program entry's arguments, exit code and display.
#include <gtest/gtest.h>

#include <afxwin.h>

#include <string>
#include <thread>
#include <vector>

#include "user/user_ids.h"
#include "zr_xvfb.h"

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

// The thread's message loop goes idle once: GetMessageW finds nothing and
// waits for a timer.
void GoIdle() {
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) && !(msg.message == WM_TIMER && msg.wParam == timer))
    DispatchMessageW(&msg);
  KillTimer(nullptr, timer);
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
