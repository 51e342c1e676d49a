// Child windows shown, hidden and moved, and top-level windows sized, on an
// X display (Xvfb started here), the screen and PrintWindow read back after
// each change: where a child was, the parent's background; where it is, the
// child, as it paints in a window opened fresh; with repainting suppressed,
// the pixels of before the change; a top-level window, all of it as it
// paints at its new size. A window that a WM_SHOWWINDOW handler makes in
// place of the one being shown, which it destroys, stays hidden.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "zr_dib_surface.h"
#include "zr_xvfb_display_test.h"

namespace {

uint32_t Rgb(COLORREF c) { return (uint32_t)GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); }

// The parent's class brush, the plain child's and that of a window made in
// place of another, far from each other and from the system colours a
// progress bar paints with.
constexpr COLORREF kBackground = RGB(0x40, 0x80, 0xC0);
constexpr COLORREF kPlain = RGB(0xB0, 0x30, 0x50);
constexpr COLORREF kMadeInPlace = RGB(0x30, 0xA0, 0x40);

// The host: a top-level window at the screen's (kLeft, kTop); the child,
// kChildW x kChildH, starts at kFirst and is taken to kSecond.
constexpr int kLeft = 60, kTop = 50, kWidth = 240, kHeight = 110;
constexpr int kChildW = 70, kChildH = 24;
constexpr POINT kFirst{20, 15}, kSecond{130, 60};

RECT At(POINT p) { return {p.x, p.y, p.x + kChildW, p.y + kChildH}; }

// A client-area picture, 0x00RRGGBB row by row.
struct Picture {
  explicit Picture(int w = kWidth, int h = kHeight) : width(w), height(h) {}
  int width, height;
  std::vector<uint32_t> px = std::vector<uint32_t>((size_t)width * height);
  uint32_t& at(int x, int y) { return px[(size_t)y * width + x]; }
};

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The window is on the screen, painted, with nothing left to put.
bool Settled(HWND window) {
  ZRDisplayWindow shown;
  return ZRPlatform_GetDisplayWindow(window, &shown) && shown.puts > 0 && !shown.pending;
}

// The window's client area as PrintWindow draws it.
Picture Printed(HWND host) {
  RECT client{};
  GetClientRect(host, &client);
  ZRTestDibSurface s(client.right, client.bottom, 0x123456);
  EXPECT_TRUE(PrintWindow(host, s.dc, 0));
  Picture p(client.right, client.bottom);
  for (size_t i = 0; i < p.px.size(); ++i) p.px[i] = s.px[i] & 0xFFFFFF;
  return p;
}

// "n of N pixels differ, the first at x,y: got ... want ..." or "".
std::string Compare(const Picture& got, const Picture& want) {
  if (got.width != want.width || got.height != want.height)
    return "got " + std::to_string(got.width) + " x " + std::to_string(got.height) + ", want " +
           std::to_string(want.width) + " x " + std::to_string(want.height);
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < got.px.size(); ++i)
    if (got.px[i] != want.px[i] && differ++ == 0) first = i;
  if (!differ) return "";
  std::ostringstream out;
  out << differ << " of " << got.px.size() << " pixels differ, the first at "
      << first % got.width << "," << first / got.width << ": got " << std::hex << got.px[first]
      << ", want " << want.px[first];
  return out.str();
}

LRESULT CALLBACK Counting(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SHOWWINDOW) SetWindowLongPtrW(h, GWLP_USERDATA, GetWindowLongPtrW(h, GWLP_USERDATA) + 1);
  return DefWindowProcW(h, m, wp, lp);
}

// Told it is being shown, a window of this procedure destroys itself and
// makes in its place (of its parent, at its rectangle) a hidden window of
// class ZrRepaintMade, kept in g_made_in_place.
HWND g_made_in_place = nullptr;
LRESULT CALLBACK Replacing(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_SHOWWINDOW || !wp) return DefWindowProcW(h, m, wp, lp);
  const DWORD style = (DWORD)GetWindowLongW(h, GWL_STYLE) & (WS_CHILD | WS_POPUP);
  HWND parent = (style & WS_CHILD) ? GetParent(h) : nullptr;
  RECT r{};
  GetWindowRect(h, &r);
  POINT corner{r.left, r.top};
  if (parent) ScreenToClient(parent, &corner);
  DestroyWindow(h);
  g_made_in_place = CreateWindowExW(0, u"ZrRepaintMade", u"", style, corner.x, corner.y,
                                    r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr,
                                    nullptr);
  return 0;
}

void RegisterClasses() {
  static const bool done = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"ZrRepaintHost";
    wc.hbrBackground = CreateSolidBrush(kBackground);
    RegisterClassW(&wc);
    wc.lpfnWndProc = Counting;  // counts its WM_SHOWWINDOW in GWLP_USERDATA
    wc.lpszClassName = u"ZrRepaintPlain";
    wc.hbrBackground = CreateSolidBrush(kPlain);
    RegisterClassW(&wc);
    wc.lpfnWndProc = Replacing;
    wc.lpszClassName = u"ZrRepaintReplacing";
    RegisterClassW(&wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"ZrRepaintMade";
    wc.hbrBackground = CreateSolidBrush(kMadeInPlace);
    RegisterClassW(&wc);
    return true;
  }();
  (void)done;
}

// A kind of child: its class, set-up and what it looks like, kChildW x
// kChildH pixels row by row; whether it counts its WM_SHOWWINDOW.
struct Kind {
  const char* what;
  std::function<HWND(HWND host, POINT at)> make;
  std::vector<uint32_t> looks;
  bool counts_show = false;
};

HWND MakeHost() {
  RegisterClasses();
  return CreateWindowExW(0, u"ZrRepaintHost", u"host", WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth,
                         kHeight, nullptr, nullptr, nullptr, nullptr);
}

// A host for one case, destroyed after it.
struct Host {
  HWND hwnd = MakeHost();
  ~Host() {
    DestroyWindow(hwnd);
    Pump();
  }
};

Kind Plain() {
  return {"a child on its own class brush",
          [](HWND host, POINT at) {
            return CreateWindowExW(0, u"ZrRepaintPlain", u"", WS_CHILD | WS_VISIBLE, at.x, at.y,
                                   kChildW, kChildH, host, nullptr, nullptr, nullptr);
          },
          std::vector<uint32_t>((size_t)kChildW * kChildH, Rgb(kPlain)), true};
}

HWND MakeBar(HWND host, POINT at) {
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE, at.x, at.y, kChildW,
                             kChildH, host, nullptr, nullptr, nullptr);
  SendMessageW(bar, PBM_SETPOS, 60, 0);
  return bar;
}

// A progress bar, as it paints in a window opened fresh.
Kind Bar() {
  Kind k{"a progress bar", MakeBar, {}};
  HWND host = MakeHost();
  MakeBar(host, POINT{0, 0});
  Picture p = Printed(host);
  DestroyWindow(host);
  for (int y = 0; y < kChildH; ++y)
    for (int x = 0; x < kChildW; ++x) k.looks.push_back(p.at(x, y));
  return k;
}

// The host's picture, width x height, with the child at `where` (none:
// empty).
Picture Showing(const Kind& kind, const RECT& where, int width = kWidth, int height = kHeight) {
  Picture p(width, height);
  for (uint32_t& v : p.px) v = Rgb(kBackground);
  for (int y = where.top; y < where.bottom; ++y)
    for (int x = where.left; x < where.right; ++x)
      p.at(x, y) = kind.looks[(size_t)(y - where.top) * kChildW + (x - where.left)];
  return p;
}

// What a change leaves: the child at a place (or nowhere), or nothing
// repainted at all.
struct Case {
  const char* what;
  std::function<void(HWND child)> prepare;  // painted and put before the change
  std::function<void(HWND child)> change;
  bool repaints;
  const RECT* shows;  // where the child is to show after it (null: nowhere)
  int show_messages;  // WM_SHOWWINDOW the child got from the change
};

class ChildWindowRepaint : public zr_test::XvfbDisplayTest {
 protected:
  // The host's area of the screen, at its place, once everything is painted
  // and put; "" or what differs from `want` after waiting up to 5 s for it.
  std::string ScreenAgainst(HWND host, const Picture& want, Picture* got) {
    std::string differs = "not settled";
    zr_test::WaitFor(
        [&] {
          Pump();
          if (!Settled(host)) return false;
          RECT place{};
          GetWindowRect(host, &place);
          *got = Picture(place.right - place.left, place.bottom - place.top);
          zr_test::Xvfb::Screen screen;
          if (!x.Grab(&screen)) return false;
          for (int y = 0; y < got->height; ++y)
            for (int i = 0; i < got->width; ++i)
              got->at(i, y) = screen.At(place.left + i, place.top + y);
          differs = Compare(*got, want);
          return differs.empty();
        },
        5);
    return differs;
  }

  void RunCase(const Kind& kind, const Case& c);
  void RunCases(const Kind& kind);
};

const RECT kAtFirst = At(kFirst), kAtSecond = At(kSecond);
constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;

void Hide(HWND child) { ShowWindow(child, SW_HIDE); }
void ShowAtSecond(HWND child) {
  SetWindowPos(child, nullptr, kSecond.x, kSecond.y, 0, 0,
               SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

const Case kCases[] = {
    {"hidden by SetWindowPos, not moved", nullptr,
     [](HWND c) { SetWindowPos(c, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | kKeep); }, true, nullptr, 0},
    {"hidden by ShowWindow", nullptr, Hide, true, nullptr, 1},
    {"hidden, then shown elsewhere by SetWindowPos", Hide, ShowAtSecond, true, &kAtSecond, 0},
    {"hidden and shown elsewhere by SetWindowPos before anything paints", nullptr,
     [](HWND c) {
       Hide(c);
       ShowAtSecond(c);
     },
     true, &kAtSecond, 1},
    {"hidden, then shown by ShowWindow where it was", Hide,
     [](HWND c) { ShowWindow(c, SW_SHOW); }, true, &kAtFirst, 1},
    {"moved by MoveWindow without repainting", nullptr,
     [](HWND c) { MoveWindow(c, kSecond.x, kSecond.y, kChildW, kChildH, FALSE); }, false, nullptr,
     0},
    {"moved by MoveWindow, repainting", nullptr,
     [](HWND c) { MoveWindow(c, kSecond.x, kSecond.y, kChildW, kChildH, TRUE); }, true, &kAtSecond,
     0},
    {"hidden by SetWindowPos with SWP_NOREDRAW", nullptr,
     [](HWND c) { SetWindowPos(c, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOREDRAW | kKeep); },
     false, nullptr, 0},
    {"moved while hidden", Hide,
     [](HWND c) {
       SetWindowPos(c, nullptr, kSecond.x, kSecond.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
     },
     false, nullptr, 0},
    {"shown by ShowWindow while shown", nullptr, [](HWND c) { ShowWindow(c, SW_SHOW); }, false,
     nullptr, 0},
    {"destroyed", nullptr, [](HWND c) { DestroyWindow(c); }, true, nullptr, -1},
};

void ChildWindowRepaint::RunCase(const Kind& kind, const Case& c) {
  Host host;
  ASSERT_NE(host.hwnd, nullptr);
  HWND child = kind.make(host.hwnd, kFirst);
  ASSERT_NE(child, nullptr);
  Picture before;
  ASSERT_EQ(ScreenAgainst(host.hwnd, Showing(kind, kAtFirst), &before), "") << "the child as opened";
  if (c.prepare) {
    c.prepare(child);
    ASSERT_EQ(ScreenAgainst(host.hwnd, Showing(kind, {0, 0, 0, 0}), &before), "")
        << "the child hidden";
  }
  SetWindowLongPtrW(child, GWLP_USERDATA, 0);

  c.change(child);
  if (c.show_messages >= 0 && kind.counts_show) {
    EXPECT_EQ(GetWindowLongPtrW(child, GWLP_USERDATA), c.show_messages) << "WM_SHOWWINDOW";
  }
  if (!c.repaints) {
    // Nothing to paint; the screen and the picture stay as they were.
    RECT left;
    EXPECT_FALSE(GetUpdateRect(host.hwnd, &left, FALSE)) << "the host is to be painted";
    if (IsWindowVisible(child)) {
      EXPECT_FALSE(GetUpdateRect(child, &left, FALSE)) << "the child is to be painted";
    }
  }
  const Picture want = c.repaints ? Showing(kind, c.shows ? *c.shows : RECT{0, 0, 0, 0}) : before;
  Picture screen;
  EXPECT_EQ(ScreenAgainst(host.hwnd, want, &screen), "") << "on the screen";
  EXPECT_EQ(Compare(Printed(host.hwnd), want), "") << "by PrintWindow";
}

void ChildWindowRepaint::RunCases(const Kind& kind) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(kind.what) + " " + c.what);
    RunCase(kind, c);
  }
}

TEST_F(ChildWindowRepaint, APlainChild) { RunCases(Plain()); }

TEST_F(ChildWindowRepaint, AProgressBar) {
  const Kind bar = Bar();
  // The bar paints something of its own: its picture is not the background.
  int own = 0;
  for (uint32_t v : bar.looks) own += v != Rgb(kBackground);
  ASSERT_GT(own, kChildW * kChildH / 2);
  RunCases(bar);
}


// What a change of a top-level window leaves: the host, with a plain child
// at kFirst, at its new place and size, all of it as it paints.
struct TopLevelCase {
  const char* what;
  std::function<void(HWND host)> prepare;  // its display caught up before the change
  std::function<void(HWND host)> change;
  RECT place;  // on the screen afterwards
};

constexpr int kWider = kWidth + 130, kTaller = kHeight + 95;
constexpr RECT kStays{kLeft, kTop, kLeft + kWidth, kTop + kHeight};

void Size(HWND host, int cx, int cy, UINT more = 0) {
  SetWindowPos(host, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | more);
}
void HideHost(HWND host) { ShowWindow(host, SW_HIDE); }

const TopLevelCase kTopLevelCases[] = {
    {"grown by SetWindowPos without moving", nullptr, [](HWND h) { Size(h, kWider, kTaller); },
     {kLeft, kTop, kLeft + kWider, kTop + kTaller}},
    {"grown in width only", nullptr, [](HWND h) { Size(h, kWider, kHeight); },
     {kLeft, kTop, kLeft + kWider, kTop + kHeight}},
    {"grown in height only", nullptr, [](HWND h) { Size(h, kWidth, kTaller); },
     {kLeft, kTop, kLeft + kWidth, kTop + kTaller}},
    {"grown by MoveWindow", nullptr,
     [](HWND h) { MoveWindow(h, kLeft + 40, kTop + 30, kWider, kTaller, TRUE); },
     {kLeft + 40, kTop + 30, kLeft + 40 + kWider, kTop + 30 + kTaller}},
    {"grown while hidden, then shown", HideHost,
     [](HWND h) {
       Size(h, kWider, kTaller);
       ShowWindow(h, SW_SHOW);
     },
     {kLeft, kTop, kLeft + kWider, kTop + kTaller}},
    {"hidden, grown and shown before anything paints", nullptr,
     [](HWND h) {
       HideHost(h);
       Size(h, kWider, kTaller);
       ShowWindow(h, SW_SHOW);
     },
     {kLeft, kTop, kLeft + kWider, kTop + kTaller}},
    {"grown and shown by one SetWindowPos while hidden", HideHost,
     [](HWND h) { Size(h, kWider, kTaller, SWP_SHOWWINDOW); },
     {kLeft, kTop, kLeft + kWider, kTop + kTaller}},
    {"made smaller", nullptr, [](HWND h) { Size(h, kWidth - 90, kHeight - 40); },
     {kLeft, kTop, kLeft + kWidth - 90, kTop + kHeight - 40}},
    {"hidden, then shown", HideHost, [](HWND h) { ShowWindow(h, SW_SHOW); }, kStays},
    {"moved by MoveWindow", nullptr,
     [](HWND h) { MoveWindow(h, kLeft + 40, kTop + 30, kWidth, kHeight, TRUE); },
     {kLeft + 40, kTop + 30, kLeft + 40 + kWidth, kTop + 30 + kHeight}},
};

class TopLevelWindowRepaint : public ChildWindowRepaint {
 protected:
  void RunCase(const TopLevelCase& c) {
    const Kind plain = Plain();
    Host host;
    ASSERT_NE(host.hwnd, nullptr);
    ASSERT_NE(plain.make(host.hwnd, kFirst), nullptr);
    Picture got;
    ASSERT_EQ(ScreenAgainst(host.hwnd, Showing(plain, kAtFirst), &got), "") << "as opened";
    if (c.prepare) {
      c.prepare(host.hwnd);
      ZRDisplayWindow shown;
      ASSERT_TRUE(zr_test::WaitFor([&] {
        Pump();
        return !ZRPlatform_GetDisplayWindow(host.hwnd, &shown);
      }, 5)) << "hidden";
    }
    c.change(host.hwnd);
    RECT place{};
    GetWindowRect(host.hwnd, &place);
    ASSERT_TRUE(place.left == c.place.left && place.top == c.place.top &&
                place.right == c.place.right && place.bottom == c.place.bottom)
        << place.left << "," << place.top << " " << place.right << "," << place.bottom;
    const Picture want =
        Showing(plain, kAtFirst, place.right - place.left, place.bottom - place.top);
    EXPECT_EQ(ScreenAgainst(host.hwnd, want, &got), "") << "on the screen";
    EXPECT_EQ(Compare(Printed(host.hwnd), want), "") << "by PrintWindow";
  }
};

TEST_F(TopLevelWindowRepaint, ShowsAllOfItselfAtItsNewPlaceAndSize) {
  for (const TopLevelCase& c : kTopLevelCases) {
    SCOPED_TRACE(c.what);
    RunCase(c);
  }
}

// A window being shown whose WM_SHOWWINDOW destroys it and makes another,
// hidden, in its place: ShowWindow leaves that one alone, the destroyed
// window's handle finds nothing, and nothing of the new window shows.
TEST_F(TopLevelWindowRepaint, AWindowMadeInPlaceOfTheOneBeingShownStaysHidden) {
  const Kind plain = Plain();
  for (const bool child : {true, false}) {
    SCOPED_TRACE(child ? "a child" : "a top-level window");
    Host host;
    ASSERT_NE(host.hwnd, nullptr);
    Picture got;
    const Picture empty = Showing(plain, {0, 0, 0, 0});
    ASSERT_EQ(ScreenAgainst(host.hwnd, empty, &got), "") << "as opened";
    // The top-level one below the host.
    const RECT at = child ? kAtFirst : RECT{kLeft, kTop + kHeight + 30, kLeft + 2 * kChildW,
                                            kTop + kHeight + 30 + 2 * kChildH};
    HWND shown = CreateWindowExW(0, u"ZrRepaintReplacing", u"", child ? WS_CHILD : WS_POPUP,
                                 at.left, at.top, at.right - at.left, at.bottom - at.top,
                                 child ? host.hwnd : nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(shown, nullptr);
    g_made_in_place = nullptr;

    EXPECT_FALSE(ShowWindow(shown, SW_SHOW));
    HWND made = g_made_in_place;
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, shown);
    EXPECT_FALSE(IsWindow(shown));
    EXPECT_FALSE(IsWindowVisible(made));
    // The host shows as it did; the new window's place on the screen (while
    // everything is painted and put for a second) has none of its colour.
    EXPECT_EQ(ScreenAgainst(host.hwnd, empty, &got), "") << "the host on the screen";
    EXPECT_EQ(Compare(Printed(host.hwnd), empty), "") << "the host by PrintWindow";
    RECT place{};
    GetWindowRect(made, &place);
    int seen = 0;
    zr_test::WaitFor([&] {
      Pump();
      zr_test::Xvfb::Screen screen;
      if (!x.Grab(&screen)) return false;
      for (int y = place.top; y < place.bottom; ++y)
        for (int i = place.left; i < place.right; ++i) seen += screen.At(i, y) == Rgb(kMadeInPlace);
      return seen > 0;
    }, 1);
    EXPECT_EQ(seen, 0) << "pixels of the new window on the screen";
    ZRDisplayWindow on_display;
    EXPECT_FALSE(ZRPlatform_GetDisplayWindow(made, &on_display));
    DestroyWindow(made);
  }
}

}  // namespace
