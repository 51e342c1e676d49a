// The in-memory window layer: window tree and geometry, messages across
// threads, dialogs from the test's .rc templates, message boxes laid out for
// their text and answered by the test handler, and the unattended record.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "user/user_ids.h"
#include "zr_mirrored.h"

namespace {

std::u16string Text(HWND h) {
  std::u16string text((size_t)GetWindowTextLengthW(h) + 1, u'\0');
  text.resize((size_t)GetWindowTextW(h, &text[0], (int)text.size()));
  return text;
}

RECT Rect(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

class Dpi {
 public:
  explicit Dpi(int dpi) { ZRPlatform_SetScreenSettings(1024, 768, 32, dpi); }
  ~Dpi() { ZRPlatform_SetScreenSettings(1024, 768, 32, 96); }
};

// A window class whose procedure records the messages it sees.
std::vector<UINT>* g_seen = nullptr;
CREATESTRUCTW g_create{};
LPARAM g_button_down = -1;
LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (g_seen) g_seen->push_back(m);
  if (m == WM_NCCREATE) g_create = *(CREATESTRUCTW*)lp;
  if (m == WM_LBUTTONDOWN) g_button_down = lp;
  if (m == WM_USER + 1) return (LRESULT)(wp * 2);
  return DefWindowProcW(h, m, wp, lp);
}
void RegisterRecording() {
  static bool done = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"ZrRecording";
    return RegisterClassW(&wc) != 0;
  }();
  ASSERT_TRUE(done);
}

// The platform's order of top-level windows follows what shows: a window
// shown or activated comes on top, the windows it owns above it; a point
// finds the window on top there, none over a disabled one.
TEST(Windows, TopLevelOrderFollowsShowingActivationAndOwners) {
  auto popup = [](int x, int y, int cx, int cy, HWND owner, DWORD visible) {
    return CreateWindowExW(0, u"Static", u"", WS_POPUP | visible, x, y, cx, cy, owner, nullptr,
                           nullptr, nullptr);
  };
  const HWND owner = popup(100, 100, 400, 300, nullptr, WS_VISIBLE);
  const HWND other = popup(150, 150, 200, 200, nullptr, WS_VISIBLE);
  const HWND box = popup(250, 250, 100, 100, owner, 0);
  ASSERT_TRUE(owner && other && box);
  const POINT in_box{260, 260}, in_other{160, 160}, in_owner{110, 110};
  // Made later, on top; the box shows over both.
  EXPECT_EQ(WindowFromPoint(in_other), other);
  ShowWindow(box, SW_SHOW);
  EXPECT_EQ(WindowFromPoint(in_box), box);
  // The owner activated comes over the other window, its box still over it.
  SetActiveWindow(owner);
  EXPECT_EQ(WindowFromPoint(in_other), owner);
  EXPECT_EQ(WindowFromPoint(in_box), box);
  EXPECT_EQ(GetWindow(owner, GW_HWNDPREV), box);
  SetActiveWindow(other);
  EXPECT_EQ(WindowFromPoint(in_box), other);
  // Shown again, the box comes on top.
  ShowWindow(box, SW_HIDE);
  ShowWindow(box, SW_SHOW);
  EXPECT_EQ(WindowFromPoint(in_box), box);
  // A disabled window takes no point; a minimised one is not there.
  EnableWindow(owner, FALSE);
  EXPECT_EQ(WindowFromPoint(in_owner), nullptr);
  EXPECT_FALSE(ZRPlatform_MouseInput(WM_LBUTTONDOWN, in_owner.x, in_owner.y));
  EnableWindow(owner, TRUE);
  EXPECT_EQ(WindowFromPoint(in_owner), owner);
  ShowWindow(owner, SW_MINIMIZE);
  EXPECT_EQ(WindowFromPoint(in_owner), nullptr);
  // Restored, on top again with its box.
  ShowWindow(owner, SW_RESTORE);
  EXPECT_EQ(WindowFromPoint(in_other), owner);
  EXPECT_EQ(WindowFromPoint(in_box), box);
  DestroyWindow(box);
  DestroyWindow(other);
  DestroyWindow(owner);
}

TEST(Windows, TreeGeometryAndCreation) {
  RegisterRecording();
  std::vector<UINT> seen;
  g_seen = &seen;
  HWND top = CreateWindowExW(WS_EX_APPWINDOW, u"zrrecording", u"Top", WS_POPUP, 100, 50, 400, 300,
                             nullptr, nullptr, nullptr, (LPVOID)0x1234);
  ASSERT_NE(top, nullptr);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], (UINT)WM_NCCREATE);
  EXPECT_EQ(seen[1], (UINT)WM_CREATE);
  EXPECT_EQ(g_create.lpCreateParams, (LPVOID)0x1234);
  EXPECT_EQ(g_create.cx, 400);
  EXPECT_EQ(g_create.dwExStyle, (DWORD)WS_EX_APPWINDOW);
  EXPECT_EQ(Text(top), u"Top");

  HWND a = CreateWindowExW(0, u"Static", u"a", WS_CHILD, 10, 20, 30, 40, top, (HMENU)7, nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"Button", u"b", WS_CHILD, 0, 0, 5, 5, top, (HMENU)8, nullptr, nullptr);
  HWND a1 = CreateWindowExW(0, u"Static", u"a1", WS_CHILD, 1, 2, 3, 4, a, (HMENU)9, nullptr, nullptr);
  ASSERT_TRUE(a && b && a1);
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  EXPECT_EQ(GetParent(a1), a);
  EXPECT_EQ((HWND)GetWindowLongPtrW(a1, GWLP_HWNDPARENT), a);
  EXPECT_EQ(GetDlgItem(top, 8), b);
  EXPECT_EQ(GetDlgCtrlID(a1), 9);
  EXPECT_EQ(GetDlgCtrlID(top), 0);

  // Depth first: a, its child, then b.
  std::vector<HWND> order;
  EnumChildWindows(top, [](HWND h, LPARAM lp) -> BOOL {
    ((std::vector<HWND>*)lp)->push_back(h);
    return TRUE;
  }, (LPARAM)&order);
  EXPECT_EQ(order, (std::vector<HWND>{a, a1, b}));

  RECT r = Rect(a1);
  EXPECT_EQ(r.left, 111);
  EXPECT_EQ(r.top, 72);
  EXPECT_EQ(r.right, 114);
  POINT p{0, 0};
  ClientToScreen(a, &p);
  EXPECT_EQ(p.x, 110);
  ScreenToClient(top, &p);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);

  SetWindowPos(a, nullptr, 0, 0, 60, 70, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  r = Rect(a);
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.right - r.left, 60);
  EXPECT_EQ(r.bottom - r.top, 70);

  // Right to left: the top's client x runs from its right edge, where its
  // children are placed; a child keeps its own layout, a child made now
  // takes the top's unless the top keeps it to itself.
  SetWindowLongPtrW(top, GWL_EXSTYLE, GetWindowLongPtrW(top, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  EXPECT_TRUE(GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
  r = Rect(a);
  EXPECT_EQ(r.left, 500 - 70);
  EXPECT_EQ(r.right, 500 - 10);
  EXPECT_EQ(r.top, 70);
  EXPECT_EQ(Rect(a1).left, 431);
  p = {10, 20};
  ClientToScreen(top, &p);
  EXPECT_EQ(p.x, 490);
  EXPECT_EQ(p.y, 70);
  ScreenToClient(top, &p);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  p = {0, 0};
  ClientToScreen(a, &p);
  EXPECT_EQ(p.x, 430);
  for (DWORD keep : {DWORD(0), DWORD(WS_EX_NOINHERITLAYOUT)}) {
    SetWindowLongPtrW(top, GWL_EXSTYLE, WS_EX_LAYOUTRTL | keep);
    HWND c = CreateWindowExW(0, u"Static", u"c", WS_CHILD, 0, 0, 5, 5, top, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ((GetWindowLongPtrW(c, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0, keep == 0) << keep;
    DestroyWindow(c);
  }

  HFONT f = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  SendMessageW(b, WM_SETFONT, (WPARAM)f, TRUE);
  EXPECT_EQ((HFONT)SendMessageW(b, WM_GETFONT, 0, 0), f);

  seen.clear();
  EXPECT_TRUE(DestroyWindow(top));
  g_seen = nullptr;
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(a1));
  EXPECT_FALSE(IsWindow(b));
  EXPECT_EQ(seen.front(), (UINT)WM_DESTROY);
  EXPECT_EQ(seen.back(), (UINT)WM_NCDESTROY);

  // No window made afterwards takes a destroyed window's handle, which
  // still finds nothing.
  std::vector<HWND> made;
  for (int i = 0; i < 8; ++i) {
    made.push_back(CreateWindowExW(0, u"ZrRecording", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   nullptr, nullptr));
    ASSERT_NE(made.back(), nullptr);
    for (HWND gone : {top, a, b, a1}) EXPECT_NE(made.back(), gone) << "window " << i;
  }
  for (HWND gone : {top, a, b, a1}) {
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_FALSE(ShowWindow(gone, SW_SHOW));
    EXPECT_FALSE(SetWindowPos(gone, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE));
  }
  for (HWND h : made) {
    EXPECT_FALSE(IsWindowVisible(h));
    DestroyWindow(h);
  }
}

// Properties: kept by name (letter case aside) with each window, replaced
// by a second SetPropW, given back once by RemovePropW, gone with the
// window; a name that is an atom is refused.
TEST(Windows, PropertiesByName) {
  HWND one = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
  HWND two = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(GetPropW(one, u"Height"), nullptr);
  EXPECT_TRUE(SetPropW(one, u"Height", (HANDLE)17));
  EXPECT_TRUE(SetPropW(one, u"Bottom", (HANDLE)90));
  EXPECT_TRUE(SetPropW(two, u"Height", (HANDLE)3));
  EXPECT_EQ(GetPropW(one, u"hEIGHT"), (HANDLE)17);
  EXPECT_EQ(GetPropW(one, u"Heigh"), nullptr);
  EXPECT_EQ(GetPropW(one, u"Heights"), nullptr);
  EXPECT_EQ(GetPropW(two, u"Height"), (HANDLE)3);
  EXPECT_TRUE(SetPropW(one, u"HEIGHT", (HANDLE)18));
  EXPECT_EQ(GetPropW(one, u"Height"), (HANDLE)18);
  EXPECT_EQ(RemovePropW(one, u"height"), (HANDLE)18);
  EXPECT_EQ(RemovePropW(one, u"height"), nullptr);
  EXPECT_EQ(GetPropW(one, u"Bottom"), (HANDLE)90);
  EXPECT_FALSE(SetPropW(one, MAKEINTRESOURCEW(5), (HANDLE)1));
  EXPECT_EQ(GetPropW(one, MAKEINTRESOURCEW(5)), nullptr);
  DestroyWindow(one);
  EXPECT_FALSE(SetPropW(one, u"Bottom", (HANDLE)1));
  EXPECT_EQ(GetPropW(one, u"Bottom"), nullptr);
  EXPECT_EQ(GetPropW(two, u"Height"), (HANDLE)3);
  DestroyWindow(two);
}

TEST(Windows, RefusesUnknownClassesAndOrphanChildren) {
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
}

// A click on a window 50 pixels wide at the screen's x 200: the pixel under
// the pointer in its client coordinates, which a right-to-left window
// counts from its right edge; a child there is found where it shows.
TEST(Windows, ClicksOnRightToLeftWindowsCountFromTheRight) {
  RegisterRecording();
  const struct {
    DWORD exstyle;
    int screen_x, client_x;
  } rows[] = {
      {0, 200, 0},
      {0, 249, 49},
      {WS_EX_LAYOUTRTL, 249, 0},
      {WS_EX_LAYOUTRTL, 200, 49},
      {WS_EX_LAYOUTRTL, 230, 19},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.exstyle) + " at " + std::to_string(row.screen_x));
    HWND w = CreateWindowExW(row.exstyle, u"ZrRecording", u"", WS_POPUP | WS_VISIBLE, 200, 100,
                             50, 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // A child at client x 5 to 15.
    HWND child = CreateWindowExW(0, u"ZrRecording", u"", WS_CHILD | WS_VISIBLE, 5, 20, 10, 10, w,
                                 nullptr, nullptr, nullptr);
    const int shown = row.exstyle ? 200 + 50 - 15 : 200 + 5;
    EXPECT_EQ(WindowFromPoint(POINT{shown, 125}), child);
    EXPECT_EQ(WindowFromPoint(POINT{shown + 9, 125}), child);
    EXPECT_EQ(WindowFromPoint(POINT{shown + 10, 125}), w);
    EXPECT_EQ(WindowFromPoint(POINT{shown - 1, 125}), w);
    g_button_down = -1;
    ASSERT_TRUE(ZRPlatform_MouseInput(WM_LBUTTONDOWN, row.screen_x, 110));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(GET_X_LPARAM(g_button_down), row.client_x);
    EXPECT_EQ(GET_Y_LPARAM(g_button_down), 10);
    DestroyWindow(w);
  }
}

TEST(Messages, PostedSentAndTimers) {
  RegisterRecording();
  HWND w = CreateWindowExW(0, u"ZrRecording", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SendMessageW(w, WM_USER + 1, 21, 0), 42);

  // From another thread: the post lands in this thread's queue, the send
  // waits until this thread takes messages.
  std::atomic<LRESULT> sent{0};
  std::thread t([&] {
    PostMessageW(w, WM_USER + 2, 5, 6);
    sent = SendMessageW(w, WM_USER + 1, 50, 0);
  });
  MSG msg{};
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(msg.message, (UINT)(WM_USER + 2));
  EXPECT_EQ(msg.wParam, 5u);
  while (sent.load() == 0) PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  t.join();
  EXPECT_EQ(sent.load(), 100);

  EXPECT_EQ(SetTimer(w, 3, 10, nullptr), 1u);
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, (UINT)WM_TIMER);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_TRUE(KillTimer(w, 3));

  PostQuitMessage(4);
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 4u);
  DestroyWindow(w);
}

TEST(MulDiv, RoundsHalfAwayFromZero) {
  EXPECT_EQ(MulDiv(175, 1, 2), 88);
  EXPECT_EQ(MulDiv(-175, 1, 2), -88);
  EXPECT_EQ(MulDiv(10, 120, 96), 13);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

INT_PTR CALLBACK KeepDlgProc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

TEST(Dialogs, TemplatesInDialogUnits) {
  struct Case {
    int dpi;
    LONG w, h, edit_x, edit_w;
  } cases[] = {{96, 150, 88, 60, 80}, {120, 188, 109, 75, 99}};
  for (const Case& c : cases) {
    Dpi dpi(c.dpi);
    HWND d = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, KeepDlgProc, 0);
    ASSERT_NE(d, nullptr) << c.dpi;
    RECT r = Rect(d);
    EXPECT_EQ(r.left, MulDiv(10, 6 * c.dpi, 384)) << c.dpi;
    EXPECT_EQ(r.right - r.left, c.w) << c.dpi;
    EXPECT_EQ(r.bottom - r.top, c.h) << c.dpi;
    EXPECT_EQ(Text(d), u"Plain");
    HWND edit = GetDlgItem(d, IDC_NAME);
    ASSERT_NE(edit, nullptr);
    RECT e = Rect(edit);
    EXPECT_EQ(e.left - r.left, c.edit_x) << c.dpi;
    EXPECT_EQ(e.right - e.left, c.edit_w) << c.dpi;
    WCHAR cls[32];
    GetClassNameW(edit, cls, 32);
    EXPECT_EQ(std::u16string(cls), u"Edit");
    GetClassNameW(d, cls, 32);
    EXPECT_EQ(std::u16string(cls), u"#32770");
    EXPECT_EQ(GetWindow(d, GW_CHILD), GetDlgItem(d, IDC_LABEL));
    EXPECT_EQ(Text(GetDlgItem(d, IDOK)), u"OK");
    EXPECT_EQ(LOWORD(SendMessageW(d, DM_GETDEFID, 0, 0)), IDOK);

    // The template's font, sized for the screen, on the dialog and every control.
    HFONT f = (HFONT)SendMessageW(d, WM_GETFONT, 0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ((HFONT)SendMessageW(edit, WM_GETFONT, 0, 0), f);
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(f, sizeof lf, &lf), (int)sizeof lf);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"MS Shell Dlg");
    EXPECT_EQ(lf.lfHeight, -MulDiv(8, c.dpi, 72));
    RECT du{0, 0, 100, 50};
    MapDialogRect(d, &du);
    EXPECT_EQ(du.right, c.w);
    EXPECT_EQ(du.bottom, c.h);
    DestroyWindow(d);
    EXPECT_EQ(GetObjectType(f), 0u);  // the dialog's font goes with it
  }
}

// A child's rectangle in its parent's client area (whose x a right-to-left
// parent mirrors: the corners' x then change places).
RECT ChildRect(HWND child) {
  RECT r = Rect(child);
  POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
  for (POINT& p : corners) ScreenToClient(GetParent(child), &p);
  if (GetWindowLongW(GetParent(child), GWL_EXSTYLE) & WS_EX_LAYOUTRTL)
    std::swap(corners[0].x, corners[1].x);
  return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// A rectangle as numbers, and the same mirrored in a width.
std::vector<LONG> Numbers(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
std::vector<LONG> Mirrored(const RECT& r, int width) {
  return {width - r.right, r.top, width - r.left, r.bottom};
}

// Lays out the top-level windows made while it is set right to left, as the
// programs' dialogs are as they are made.
HHOOK g_rtl_hook = nullptr;
LRESULT CALLBACK RightToLeftHook(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_CREATEWND && !(((CBT_CREATEWNDW*)lp)->lpcs->style & WS_CHILD))
    SetWindowLongPtrW((HWND)wp, GWL_EXSTYLE,
                      GetWindowLongPtrW((HWND)wp, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  return CallNextHookEx(g_rtl_hook, code, wp, lp);
}

// A dialog laid out right to left against the same dialog left to right:
// its controls take its layout and show where the others show mirrored,
// each mirrored but for its text; the label's text reads right to left
// (its colon at its left), against its right edge.
TEST(Dialogs, RightToLeftDialogsShowMirrored) {
  HWND d[2];
  zr_test::Picture shots[2];
  for (int k = 0; k < 2; ++k) {
    if (k) g_rtl_hook = SetWindowsHookExW(WH_CBT, RightToLeftHook, nullptr, GetCurrentThreadId());
    d[k] = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, KeepDlgProc, 0);
    if (k) UnhookWindowsHookEx(g_rtl_hook);
    ASSERT_NE(d[k], nullptr);
    ShowWindow(d[k], SW_SHOW);
  }
  SetFocus(nullptr);  // no control of either shows the focus
  for (int k = 0; k < 2; ++k) shots[k] = zr_test::Shot(d[k]);
  const int w = shots[0].w;
  ASSERT_EQ(shots[1].w, w);
  auto rgb = [](COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); };
  const struct {
    int id;
    int inset;  // the frame left out of the ink; -1: a static's text
    uint32_t background;
    bool inked;
  } controls[] = {
      {IDC_LABEL, -1, rgb(GetSysColor(COLOR_BTNFACE)), true},
      {IDC_NAME, 3, rgb(GetSysColor(COLOR_WINDOW)), false},
      {IDOK, 4, rgb(GetSysColor(COLOR_BTNFACE)), true},
      {IDCANCEL, 4, rgb(GetSysColor(COLOR_BTNFACE)), true},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.id);
    const HWND l = GetDlgItem(d[0], c.id), r = GetDlgItem(d[1], c.id);
    EXPECT_FALSE(GetWindowLongW(l, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    EXPECT_TRUE(GetWindowLongW(r, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    EXPECT_EQ(Numbers(ChildRect(r)), Numbers(ChildRect(l)));
    const RECT shown_l = zr_test::ShownIn(d[0], l), shown_r = zr_test::ShownIn(d[1], r);
    EXPECT_EQ(Numbers(shown_r), Mirrored(shown_l, w));
    if (c.inset < 0) {
      const zr_test::Picture text =
          zr_test::TextAtTheRightEdge(r, DT_WORDBREAK | DT_EXPANDTABS | DT_RTLREADING);
      EXPECT_EQ(zr_test::Differs(shots[1], shown_r, text), 0);
      EXPECT_NE(std::count(text.px.begin(), text.px.end(), c.background), (long)text.px.size());
      continue;
    }
    EXPECT_TRUE(zr_test::MirroredButItsInk(shots[0], shown_l, shots[1], shown_r, c.inset,
                                           c.background, c.inked));
  }
  for (HWND h : d) DestroyWindow(h);
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The size DrawTextW gives `text` at `width` in the window's font.
SIZE Needs(HWND h, const std::u16string& text, int width, UINT format) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessageW(h, WM_GETFONT, 0, 0));
  RECT r{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), (int)text.size(), &r, format | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return SIZE{r.right, r.bottom};
}

// What a box looks like: on the screen, centred on its owner while that
// shows (else on the screen) unless that would leave the screen; its text
// static holds the whole text as the static lays it out (DrawTextW,
// DT_WORDBREAK, tabs expanded, in its font at its width), unless `whole` is false (a text
// the screen cannot hold: the static is then cut); the icon beside the
// text; the buttons side by side under both, inside the box, each wide
// enough for its label.
void ExpectLaidOut(const ZRMessageBoxInfo* info, bool whole) {
  const HWND box = info->box;
  HDC screen = GetDC(nullptr);
  const RECT on_screen{0, 0, GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, VERTRES)};
  ReleaseDC(nullptr, screen);
  const RECT b = Rect(box);
  EXPECT_TRUE(Inside(b, on_screen));
  RECT around = on_screen;
  if (info->owner && IsWindowVisible(info->owner) && !IsIconic(info->owner))
    around = Rect(info->owner);
  if (b.left > on_screen.left && b.right < on_screen.right) {
    EXPECT_LE(std::abs((b.left + b.right) - (around.left + around.right)), 1);
  }
  if (b.top > on_screen.top && b.bottom < on_screen.bottom) {
    EXPECT_LE(std::abs((b.top + b.bottom) - (around.top + around.bottom)), 1);
  }

  RECT client;
  GetClientRect(box, &client);
  const HWND text = GetDlgItem(box, 0xFFFF);
  const RECT t = ChildRect(text);
  EXPECT_TRUE(Inside(t, client));
  const SIZE needs =
      Needs(text, Text(text), t.right - t.left, DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  if (whole) {
    EXPECT_LE(needs.cx, t.right - t.left);
    EXPECT_LE(needs.cy, t.bottom - t.top);
  } else {
    EXPECT_TRUE(needs.cx > t.right - t.left || needs.cy > t.bottom - t.top);
  }
  // The exclamation mark is the one stock icon; a box without an icon has
  // no place for one.
  const bool exclamation = (info->style & MB_ICONMASK) == MB_ICONEXCLAMATION;
  EXPECT_EQ(GetDlgItem(box, 20) != nullptr, exclamation);
  if (const HWND icon = GetDlgItem(box, 20)) {
    EXPECT_NE(SendMessageW(icon, STM_GETICON, 0, 0), 0);
    const RECT i = ChildRect(icon);
    EXPECT_TRUE(Inside(i, client));
    EXPECT_FALSE(Overlap(i, t));
    EXPECT_LE(i.right, t.left);  // at the text's left
  }
  std::vector<RECT> buttons;
  for (int k = 0; k < info->button_count; ++k) {
    const HWND button = GetDlgItem(box, info->button_ids[k]);
    const RECT r = ChildRect(button);
    EXPECT_TRUE(Inside(r, client)) << k;
    EXPECT_GE(r.top, t.bottom) << k;
    if (const HWND icon = GetDlgItem(box, 20)) {
      EXPECT_GE(r.top, ChildRect(icon).bottom) << k;
    }
    EXPECT_LE(Needs(button, Text(button), 0, DT_SINGLELINE).cx, r.right - r.left - 4) << k;
    for (const RECT& other : buttons) {
      EXPECT_FALSE(Overlap(r, other)) << k;
      EXPECT_EQ(r.top, other.top) << k;  // in a row
      EXPECT_GE(r.left, other.right) << k;  // in order
    }
    buttons.push_back(r);
  }
}

// Records what a message box shows, checks how it is laid out and answers
// with the id in `answer`. With `shoot` it also keeps its picture, where its
// icon, text and buttons show in it, and its text as the static holds it,
// drawn right to left against the static's right edge in its font on the
// face colour.
struct BoxSeen {
  int calls = 0;
  ZRMessageBoxInfo info{};
  std::u16string caption, text;
  std::vector<std::u16string> labels;
  int answer = 0;
  bool whole = true;  // the text fits on the screen
  bool shoot = false;
  zr_test::Picture shot, right_text;
  RECT icon{}, body{};
  std::vector<RECT> buttons;
};
int RecordBox(const ZRMessageBoxInfo* info, void* ctx) {
  auto* s = (BoxSeen*)ctx;
  ++s->calls;
  s->info = *info;
  s->caption = info->caption;
  s->text = info->text;
  s->labels.clear();
  for (int i = 0; i < info->button_count; ++i) s->labels.push_back(info->labels[i]);
  EXPECT_TRUE(IsWindowVisible(info->box));
  const HWND text = GetDlgItem(info->box, 0xFFFF);
  EXPECT_EQ(Text(text), s->text);
  ExpectLaidOut(info, s->whole);
  if (s->shoot) {
    s->shot = zr_test::Shot(info->box);
    if (const HWND icon = GetDlgItem(info->box, 20)) s->icon = zr_test::ShownIn(info->box, icon);
    s->body = zr_test::ShownIn(info->box, text);
    s->buttons.clear();
    for (int k = 0; k < info->button_count; ++k)
      s->buttons.push_back(zr_test::ShownIn(info->box, GetDlgItem(info->box, info->button_ids[k])));
    s->right_text = zr_test::TextAtTheRightEdge(
        text, DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | DT_RTLREADING);
  }
  return s->answer;
}

// A box laid out right to left against its left-to-right twin: of one
// size, its icon and buttons where the twin's show mirrored (the first
// button rightmost), each mirrored but for its picture and label, and its
// text against its right edge as the static draws it there.
void ExpectMirroredTwin(const BoxSeen& ltr, const BoxSeen& rtl) {
  ASSERT_EQ(rtl.shot.w, ltr.shot.w);
  ASSERT_EQ(rtl.shot.h, ltr.shot.h);
  const int w = ltr.shot.w;
  const uint32_t face = GetSysColor(COLOR_BTNFACE);
  const uint32_t face_rgb = (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF);
  EXPECT_EQ(rtl.icon.right - rtl.icon.left, ltr.icon.right - ltr.icon.left);
  if (ltr.icon.right > ltr.icon.left) {
    EXPECT_EQ(Numbers(rtl.icon), Mirrored(ltr.icon, w));
    EXPECT_GT(rtl.icon.left, rtl.body.right);  // the icon at the right of the text
    EXPECT_TRUE(zr_test::MirroredButItsInk(ltr.shot, ltr.icon, rtl.shot, rtl.icon, 0, face_rgb));
  }
  ASSERT_EQ(rtl.buttons.size(), ltr.buttons.size());
  for (size_t k = 0; k < ltr.buttons.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Numbers(rtl.buttons[k]), Mirrored(ltr.buttons[k], w));
    if (k > 0) {
      EXPECT_LE(rtl.buttons[k].right, rtl.buttons[k - 1].left);
    }
    // Within the frame, the edges and the default button's focus rectangle.
    EXPECT_TRUE(zr_test::MirroredButItsInk(ltr.shot, ltr.buttons[k], rtl.shot, rtl.buttons[k], 5,
                                           face_rgb));
  }
  EXPECT_EQ(Numbers(rtl.body), Mirrored(ltr.body, w));
  EXPECT_EQ(zr_test::Differs(rtl.shot, rtl.body, rtl.right_text), 0);
  const auto& ref = rtl.right_text.px;
  EXPECT_NE(std::count(ref.begin(), ref.end(), face_rgb), (long)ref.size());
}

class HandlerScope {
 public:
  explicit HandlerScope(BoxSeen* s) { ZRPlatform_SetMessageBoxHandler(RecordBox, s); }
  ~HandlerScope() { ZRPlatform_SetMessageBoxHandler(nullptr, nullptr); }
};

// Texts of the programs' boxes and texts no screen holds.
const std::u16string kOstrandText =
    u"Unable to open the image:\n\n/home/user/Documents/scans/2026/invoice-000123-page-0001.tiff\n"
    u"The file holds no image that the codec modules can decode.";
const std::u16string kParagraph =  // 320 characters
    u"The report could not be sent because the server did not answer in time. Your crash "
    u"report has been kept on this computer and will be sent again the next time the program "
    u"starts. If this keeps happening, please check that the computer is connected to the "
    u"network and that no firewall blocks the program, then retry later.";
const std::u16string kLinkText =
    u"Unable to open hyperlink:\n\nThe DDE transaction could not be completed,\nbecause other DDE "
    u"transactions were being processed.";
const std::u16string kArabic =
    u"\u0641\u0634\u0644 \u0625\u0631\u0633\u0627\u0644 "
    u"\u0627\u0644\u062a\u0642\u0631\u064a\u0631. \u0631\u0645\u0632 "
    u"\u0627\u0644\u062e\u0637\u0623 \u0647\u0648 404.";
const std::u16string kLongWord =
    std::u16string(u"/home/user/") + std::u16string(600, u'x') + u".tiff";
std::u16string Many(const std::u16string& sentence, int times) {
  std::u16string out;
  for (int i = 0; i < times; ++i) out += sentence;
  return out;
}

TEST(MessageBoxes, TheHandlerSeesTheBoxAndAnswers) {
  ASSERT_EQ(kParagraph.size(), 320u);
  struct Case {
    UINT style;
    int answer, expect;
    std::vector<std::u16string> labels;
    std::u16string text = u"Body text";
    RECT owner{};  // shown there when not empty
    bool whole = true;
    int dpi = 96;
  } cases[] = {
      {MB_OK, IDOK, IDOK, {u"OK"}},
      {MB_YESNOCANCEL | MB_ICONQUESTION, IDNO, IDNO, {u"&Yes", u"&No", u"Cancel"}},
      {MB_RETRYCANCEL | MB_DEFBUTTON2, IDYES, IDCANCEL, {u"&Retry", u"Cancel"}},  // not a button: default
      {MB_ABORTRETRYIGNORE | MB_RTLREADING | MB_RIGHT, IDIGNORE, IDIGNORE,
       {u"&Abort", u"&Retry", u"&Ignore"}},
      // The programs' messages, a one-word text, three buttons under a
      // short text, a right-to-left box, boxes on owners.
      {MB_OK | MB_ICONEXCLAMATION, IDOK, IDOK, {u"OK"}, kOstrandText},
      {MB_OKCANCEL, IDOK, IDOK, {u"OK", u"Cancel"}, kParagraph},
      {MB_ICONWARNING, IDOK, IDOK, {u"OK"},
       u"Data is being sent. Please don't close this dialog box ."},
      {MB_ICONEXCLAMATION, IDOK, IDOK, {u"OK"}, kLinkText},
      {MB_OK, IDOK, IDOK, {u"OK"}, u"Saved."},
      // Tabs take the box to their stops.
      {MB_OK, IDOK, IDOK, {u"OK"}, u"Name:\t\t\t\tscan.tiff\nSize:\t\t\t\t12 KB"},
      {MB_OK, IDOK, IDOK, {u"OK"}, u""},
      {MB_YESNOCANCEL | MB_ICONQUESTION, IDYES, IDYES, {u"&Yes", u"&No", u"Cancel"}, u"Replace?"},
      {MB_ICONWARNING | MB_RTLREADING | MB_RIGHT, IDOK, IDOK, {u"OK"}, kArabic},
      {MB_OK | MB_ICONEXCLAMATION, IDOK, IDOK, {u"OK"}, kOstrandText, {100, 80, 500, 380}},
      {MB_OKCANCEL, IDOK, IDOK, {u"OK", u"Cancel"}, kParagraph, {700, 600, 1000, 760}},
      // Texts no screen holds: a word wider than the screen, and more
      // lines than it has.
      {MB_OK | MB_ICONEXCLAMATION, IDOK, IDOK, {u"OK"}, kLongWord, {}, false},
      {MB_OK, IDOK, IDOK, {u"OK"}, Many(kParagraph + u" ", 60), {}, false},
      // A screen of 144 DPI: a larger font and margins.
      {MB_OK | MB_ICONEXCLAMATION, IDOK, IDOK, {u"OK"}, kOstrandText, {}, true, 144},
      {MB_YESNOCANCEL, IDNO, IDNO, {u"&Yes", u"&No", u"Cancel"}, kParagraph, {}, true, 144},
      {MB_OK, IDOK, IDOK, {u"OK"}, Many(kParagraph + u" ", 30), {}, false, 144},
  };
  for (const Case& c : cases) {
    std::string start;  // for the trace, other than ASCII as "?"
    for (size_t i = 0; i < c.text.size() && i < 40; ++i)
      start += c.text[i] < 0x80 ? (char)c.text[i] : '?';
    SCOPED_TRACE(start);
    HWND owner = nullptr;
    if (c.owner.right > c.owner.left)
      owner = CreateWindowExW(0, u"Static", u"owner", WS_POPUP | WS_VISIBLE, c.owner.left,
                              c.owner.top, c.owner.right - c.owner.left,
                              c.owner.bottom - c.owner.top, nullptr, nullptr, nullptr, nullptr);
    BoxSeen seen;
    seen.answer = c.answer;
    seen.whole = c.whole;
    seen.shoot = (c.style & MB_RTLREADING) != 0;
    HandlerScope scope(&seen);
    Dpi dpi(c.dpi);
    EXPECT_EQ(MessageBoxW(owner, c.text.c_str(), u"Title", c.style), c.expect);
    if (seen.shoot) {
      BoxSeen twin;
      twin.answer = c.answer;
      twin.shoot = true;
      ZRPlatform_SetMessageBoxHandler(RecordBox, &twin);
      MessageBoxW(owner, c.text.c_str(), u"Title", c.style & ~(MB_RTLREADING | MB_RIGHT));
      ZRPlatform_SetMessageBoxHandler(RecordBox, &seen);
      ExpectMirroredTwin(twin, seen);
    }
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.caption, u"Title");
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.info.style, c.style);
    EXPECT_EQ(seen.labels, c.labels);
    if (owner) DestroyWindow(owner);
  }
}

// Long Chinese and Thai messages wrap as long English ones do, between
// ideographs and between Thai words: the box keeps far narrower than the
// screen, and its text shows whole (the handler checks it, as for every
// box).
TEST(MessageBoxes, LongChineseAndThaiTextsWrap) {
  HDC screen = GetDC(nullptr);
  const int screen_w = GetDeviceCaps(screen, HORZRES);
  ReleaseDC(nullptr, screen);
  for (const std::u16string& text :
       {kParagraph, Many(u"报告无法发送，因为服务器没有及时响应。", 6),
        Many(u"ไม่สามารถส่งรายงานได้เนื่องจากเซิร์ฟเวอร์ไม่ตอบสนองทันเวลา", 5)}) {
    SCOPED_TRACE(text.size());
    BoxSeen seen;
    seen.answer = IDOK;
    seen.shoot = true;
    HandlerScope scope(&seen);
    EXPECT_EQ(MessageBoxW(nullptr, text.c_str(), u"Title", MB_OK), IDOK);
    // One line would take several screens' width.
    EXPECT_LT(seen.shot.w, screen_w / 2);
  }
}

TEST(MessageBoxes, IndirectKeepsTheUserIconAndOwnerIsDisabledMeanwhile) {
  HWND owner = CreateWindowExW(0, u"Static", u"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  BoxSeen seen;
  seen.answer = IDOK;
  HandlerScope scope(&seen);
  ZRPlatform_SetMessageBoxHandler(
      [](const ZRMessageBoxInfo* info, void* ctx) {
        EXPECT_FALSE(IsWindowEnabled(info->owner));
        return RecordBox(info, ctx);
      },
      &seen);
  MSGBOXPARAMSW p{};
  p.cbSize = sizeof p;
  p.hwndOwner = owner;
  p.hInstance = GetModuleHandleW(nullptr);
  p.lpszText = u"t";
  p.lpszCaption = u"c";
  p.dwStyle = MB_OK | MB_USERICON;
  p.lpszIcon = MAKEINTRESOURCEW(321);
  EXPECT_EQ(MessageBoxIndirectW(&p), IDOK);
  EXPECT_EQ(seen.info.icon, MAKEINTRESOURCEW(321));
  EXPECT_EQ(seen.info.icon_instance, GetModuleHandleW(nullptr));
  EXPECT_EQ(seen.info.owner, owner);
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// A WH_CBT hook relabels the box's buttons when it is activated; the handler
// sees the new labels.
HHOOK g_hook = nullptr;
LRESULT CALLBACK RelabelHook(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE) {
    SetDlgItemTextW((HWND)wp, IDYES, u"Ja");
    SetDlgItemTextW((HWND)wp, IDNO, u"Nein, nicht speichern");  // wider than the button was
    UnhookWindowsHookEx(g_hook);
    g_hook = nullptr;
    return 0;
  }
  return CallNextHookEx(g_hook, code, wp, lp);
}

TEST(MessageBoxes, ACbtHookRelabelsTheButtons) {
  BoxSeen seen;
  seen.answer = IDYES;
  HandlerScope scope(&seen);
  g_hook = SetWindowsHookExW(WH_CBT, RelabelHook, nullptr, GetCurrentThreadId());
  ASSERT_NE(g_hook, nullptr);
  EXPECT_EQ(MessageBoxW(nullptr, u"?", u"Frage", MB_YESNO), IDYES);
  EXPECT_EQ(seen.labels, (std::vector<std::u16string>{u"Ja", u"Nein, nicht speichern"}));
  EXPECT_EQ(g_hook, nullptr);
}

TEST(MessageBoxes, ShownOnAWorkerThread) {
  BoxSeen seen;
  seen.answer = IDCANCEL;
  HandlerScope scope(&seen);
  int got = 0;
  std::thread t([&] { got = MessageBoxW(nullptr, u"worker", u"w", MB_OKCANCEL); });
  t.join();
  EXPECT_EQ(got, IDCANCEL);
  EXPECT_EQ(seen.text, u"worker");
}

INT_PTR CALLBACK EndingDlgProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    SetWindowLongPtrW(h, DWLP_USER, lp);
    return TRUE;
  }
  if (m == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    *(int*)GetWindowLongPtrW(h, DWLP_USER) += 1;
    EndDialog(h, LOWORD(wp) == IDOK ? 77 : 78);
    return TRUE;
  }
  return FALSE;
}

TEST(Dialogs, ModalDialogsAnsweredByTheDialogHandler) {
  int commands = 0;
  struct Ctx {
    int calls = 0;
  } ctx;
  ZRPlatform_SetDialogHandler(
      [](HWND d, int idle, void* c) {
        auto* x = (Ctx*)c;
        ++x->calls;
        EXPECT_TRUE(IsWindowVisible(d));
        if (idle == 0) {
          SetDlgItemTextW(d, IDC_NAME, u"typed");
          PostMessageW(d, WM_USER, 0, 0);  // the loop goes on, then idles again
        } else {
          SendMessageW(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
        }
      },
      &ctx);
  INT_PTR r = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, EndingDlgProc,
                              (LPARAM)&commands);
  ZRPlatform_SetDialogHandler(nullptr, nullptr);
  EXPECT_EQ(r, 77);
  EXPECT_EQ(commands, 1);
  EXPECT_EQ(ctx.calls, 2);
}

// Keys taken by a modal dialog (the edit, OK as the default button, and
// Cancel; or the edit and a Cancel button that is not the default): each
// row's keys, pressed and released in turn, then the result. A row may
// first show a box without an owner from the dialog's thread: the keys
// that follow are the dialog's again.
struct DialogKeys {
  const char* what;
  std::vector<WPARAM> keys;  // VK_SHIFT, VK_MENU: held for the next key
  INT_PTR result;            // 77: OK, 78: Cancel
  int dialog = IDD_PLAIN;
  bool box_first = false;
};

const DialogKeys kDialogKeys[] = {
    {"Return in the edit presses the default button", {VK_RETURN}, 77},
    {"Escape cancels", {VK_ESCAPE}, 78},
    {"Tab to OK, Return", {VK_TAB, VK_RETURN}, 77},
    {"Tab to Cancel, Return presses it", {VK_TAB, VK_TAB, VK_RETURN}, 78},
    {"Tab to Cancel, Space presses it", {VK_TAB, VK_TAB, VK_SPACE}, 78},
    {"Shift+Tab goes round to Cancel", {VK_SHIFT, VK_TAB, VK_RETURN}, 78},
    {"Tab round to the edit, Return presses the default again",
     {VK_TAB, VK_TAB, VK_TAB, VK_RETURN},
     77},
    {"Alt+F4 closes it as Cancel", {VK_MENU, VK_F4}, 78},
    {"Return without a default button sends IDOK", {VK_RETURN}, 77, IDD_NODEFAULT},
    {"Tab to its button, Return presses it", {VK_TAB, VK_RETURN}, 78, IDD_NODEFAULT},
    {"Escape after an unowned box", {VK_ESCAPE}, 78, IDD_PLAIN, true},
    {"Tab, Return after an unowned box", {VK_TAB, VK_RETURN}, 77, IDD_PLAIN, true},
};

TEST(Dialogs, ModalDialogsTakeTheKeyboard) {
  for (const DialogKeys& row : kDialogKeys) {
    SCOPED_TRACE(row.what);
    ZRPlatform_SetDialogHandler(
        [](HWND d, int idle, void* c) {
          // The dialog opens with the focus on its first tab stop.
          if (idle > 0) return (void)EndDialog(d, -2);  // the keys did not end it
          const DialogKeys& row = *(const DialogKeys*)c;
          EXPECT_EQ(GetFocus(), GetDlgItem(d, IDC_NAME));
          if (row.box_first) {
            ZRPlatform_SetMessageBoxHandler(
                [](const ZRMessageBoxInfo* box, void*) { return box->default_id; }, nullptr);
            MessageBoxW(nullptr, u"Sent.", u"Box", MB_OK);
            ZRPlatform_SetMessageBoxHandler(nullptr, nullptr);
            EXPECT_EQ(GetActiveWindow(), d);
            EXPECT_EQ(GetFocus(), GetDlgItem(d, IDC_NAME));
          }
          WPARAM held = 0;
          for (WPARAM key : row.keys) {
            if (key == VK_SHIFT || key == VK_MENU) {
              held = key;
              ZRPlatform_KeyInput(WM_KEYDOWN, key);
              continue;
            }
            ZRPlatform_KeyInput(WM_KEYDOWN, key);
            if (key == VK_SPACE) ZRPlatform_KeyInput(WM_CHAR, u' ');
            ZRPlatform_KeyInput(WM_KEYUP, key);
            if (held) ZRPlatform_KeyInput(WM_KEYUP, held);
            held = 0;
          }
          PostMessageW(d, WM_NULL, 0, 0);  // an idle moment again after the keys
        },
        (void*)&row);
    int commands = 0;
    const INT_PTR r = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(row.dialog), nullptr,
                                      EndingDlgProc, (LPARAM)&commands);
    ZRPlatform_SetDialogHandler(nullptr, nullptr);
    EXPECT_EQ(r, row.result);
    EXPECT_EQ(commands, 1);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    EXPECT_GE(GetKeyState(VK_MENU), 0);
  }
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(Unattended, BoxesAndDialogsAreRecordedAndEndByThemselves) {
  std::string path = ::testing::TempDir() + "zr_ui_record_" + std::to_string(getpid()) + ".jsonl";
  std::remove(path.c_str());
  ZRPlatform_SetUiRecordFile(path.c_str());
  EXPECT_EQ(std::string(getenv("ZR_UI_RECORD")), path);

  EXPECT_EQ(MessageBoxW(nullptr, u"Line \"1\"\nend", u"Caption", MB_YESNO | MB_DEFBUTTON2), IDNO);
  int commands = 0;
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, EndingDlgProc,
                            (LPARAM)&commands),
            77);
  // Without an IDOK or IDCANCEL button the dialog waits: a posted EndDialog
  // from a timer procedure ends it.
  static HWND s_bare = nullptr;
  INT_PTR bare = DialogBoxParamW(
      nullptr, MAKEINTRESOURCEW(IDD_NOBUTTONS), nullptr,
      [](HWND h, UINT m, WPARAM, LPARAM) -> INT_PTR {
        if (m == WM_INITDIALOG) {
          s_bare = h;
          SetTimer(h, 1, 10, [](HWND, UINT, UINT_PTR, DWORD) { EndDialog(s_bare, 5); });
        }
        return m == WM_INITDIALOG;
      },
      0);
  EXPECT_EQ(bare, 5);
  ZRPlatform_SetUiRecordFile(nullptr);
  EXPECT_EQ(getenv("ZR_UI_RECORD"), nullptr);

  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "{\"kind\":\"messagebox\",\"caption\":\"Caption\",\"text\":\"Line \\\"1\\\"\\u000aend\","
            "\"style\":260,\"labels\":[\"&Yes\",\"&No\"],\"answer\":7}");
  EXPECT_EQ(lines[1],
            "{\"kind\":\"dialog\",\"caption\":\"Plain\",\"controls\":[{\"id\":1001,\"text\":\"&Name:\"},"
            "{\"id\":1002,\"text\":\"\"},{\"id\":1,\"text\":\"OK\"},{\"id\":2,\"text\":\"Cancel\"}],"
            "\"result\":77}");
  EXPECT_EQ(lines[2],
            "{\"kind\":\"dialog\",\"caption\":\"Bare\",\"controls\":[{\"id\":1003,\"text\":\"Group\"},"
            "{\"id\":1004,\"text\":\"Check\"}],\"result\":5}");
  std::remove(path.c_str());
}

// A box and a dialog answered with nobody there are noted on standard
// error, whether or not they are also recorded.
TEST(Unattended, AnswersAreNotedOnStandardErrorWithOrWithoutTheRecord) {
  const std::string path = ::testing::TempDir() + "zr_ui_notes_" + std::to_string(getpid()) + ".jsonl";
  for (bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "recorded" : "not recorded");
    std::remove(path.c_str());
    ZRPlatform_SetUiRecordFile(recorded ? path.c_str() : nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxW(nullptr, u"Saved.", u"Report", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    int commands = 0;
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, EndingDlgProc,
                              (LPARAM)&commands),
              77);
    const std::string notes = ::testing::internal::GetCapturedStderr();
    ZRPlatform_SetUiRecordFile(nullptr);
    EXPECT_EQ(notes,
              "zr-platform (no user present): message box \"Report\": \"Saved.\" answered 2\n"
              "zr-platform (no user present): dialog \"Plain\" ends with IDOK\n");
    EXPECT_EQ(ReadLines(path).size(), recorded ? 2u : 0u);
  }
  std::remove(path.c_str());
}

TEST(SystemFonts, IconTitleAndDefaultGuiFont) {
  LOGFONTW lf{};
  ASSERT_EQ(sizeof lf, 92u);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0));
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Tahoma");
  EXPECT_EQ(lf.lfCharSet, 1);
  ZRPlatform_SetIconTitleFont(u"\u30e1\u30a4\u30ea\u30aa", 128);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0));
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"\u30e1\u30a4\u30ea\u30aa");
  EXPECT_EQ(lf.lfCharSet, 128);
  ZRPlatform_SetIconTitleFont(nullptr, 0);
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, 10, &lf, 0));

  HGDIOBJ gui = GetStockObject(DEFAULT_GUI_FONT);
  ASSERT_EQ(GetObjectW(gui, sizeof lf, &lf), (int)sizeof lf);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Tahoma");
  EXPECT_EQ(lf.lfCharSet, 0);
  ZRPlatform_SetDefaultGuiFont(u"Meiryo UI", 128);
  EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT), gui);
  ASSERT_EQ(GetObjectW(gui, sizeof lf, &lf), (int)sizeof lf);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Meiryo UI");
  EXPECT_EQ(lf.lfCharSet, 128);
  LOGFONTA la{};
  ASSERT_EQ(GetObjectA(gui, sizeof la, &la), (int)sizeof la);
  EXPECT_STREQ(la.lfFaceName, "Meiryo UI");
  ZRPlatform_SetDefaultGuiFont(nullptr, 0);
  GetObjectW(gui, sizeof lf, &lf);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Tahoma");
}

}  // namespace
