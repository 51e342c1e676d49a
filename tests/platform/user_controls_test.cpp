// What the progress bar and icon statics paint, read back with PrintWindow:
// the bar's frame and filled part as its position goes through the range,
// the icon a static holds, at its top left or centred, text that does not
// fit a static with an ellipsis style cut with "...", lines a static with
// SS_EDITCONTROL cannot show whole left out, tabs in a static's
// text taken to their stops, text read right to left with
// WS_EX_RTLREADING, and the parent's background where a child was before it
// moved or shrank.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "zr_dib_surface.h"
#include "zr_mirrored.h"

namespace {

uint32_t Rgb(COLORREF c) { return (uint32_t)GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); }

// A top-level window on the face colour, its client pixels read back.
class Host {
 public:
  Host(int w, int h, DWORD exstyle = 0) {
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = u"ZrControlsPaintHost";
      wc.hbrBackground = (HBRUSH)(ULONG_PTR)(COLOR_BTNFACE + 1);
      return RegisterClassW(&wc);
    }();
    (void)atom;
    hwnd = CreateWindowExW(exstyle, u"ZrControlsPaintHost", u"host", WS_POPUP | WS_VISIBLE, 0, 0,
                           w, h, nullptr, nullptr, nullptr, nullptr);
  }
  ~Host() { DestroyWindow(hwnd); }
  HWND Child(const char16_t* klass, DWORD style, int x, int y, int w, int h) {
    return CreateWindowExW(0, klass, u"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, hwnd, nullptr,
                           nullptr, nullptr);
  }
  // The client area's pixels (0x00RRGGBB).
  std::vector<uint32_t> Shot(int* width) {
    RECT r;
    GetClientRect(hwnd, &r);
    ZRTestDibSurface s(r.right, r.bottom, 0x123456);
    EXPECT_TRUE(PrintWindow(hwnd, s.dc, 0));
    std::vector<uint32_t> px(s.px, s.px + (size_t)s.w * s.h);
    for (uint32_t& p : px) p &= 0xFFFFFF;
    *width = s.w;
    return px;
  }
  HWND hwnd;
};

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, (uint16_t)v);
  Put16(b, (uint16_t)(v >> 16));
}

constexpr uint32_t kIconColour = 0xC03020;
constexpr int kIconSize = 16;

// Icon group `group` with one 16 x 16 32-bit image (id `image`): its left
// half opaque kIconColour, its right half clear.
void AddIcon(int group, int image) {
  std::vector<uint8_t> dib;
  Put32(dib, 40);
  Put32(dib, kIconSize);
  Put32(dib, kIconSize * 2);
  Put16(dib, 1);
  Put16(dib, 32);
  for (int i = 0; i < 6; ++i) Put32(dib, 0);
  for (int y = 0; y < kIconSize; ++y)
    for (int x = 0; x < kIconSize; ++x) Put32(dib, x < kIconSize / 2 ? 0xFF000000 | kIconColour : 0);
  dib.resize(dib.size() + kIconSize * 4, 0);  // the mask rows
  std::vector<uint8_t> dir;
  Put16(dir, 0);
  Put16(dir, 1);
  Put16(dir, 1);
  dir.push_back(kIconSize);
  dir.push_back(kIconSize);
  dir.push_back(0);
  dir.push_back(0);
  Put16(dir, 1);
  Put16(dir, 32);
  Put32(dir, (uint32_t)dib.size());
  Put16(dir, (uint16_t)image);
  ASSERT_TRUE(ZRPlatform_AddResource(nullptr, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(image),
                                     dib.data(), (DWORD)dib.size()));
  ASSERT_TRUE(ZRPlatform_AddResource(nullptr, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(group),
                                     dir.data(), (DWORD)dir.size()));
}

TEST(ControlsPaint, ProgressBarFrameAndFilledPart) {
  Host host(140, 40);
  ASSERT_NE(host.hwnd, nullptr);
  // 102 pixels wide: a one-pixel frame around 100 pixels of bar.
  HWND bar = host.Child(PROGRESS_CLASSW, 0, 10, 10, 102, 12);
  ASSERT_NE(bar, nullptr);
  const uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE));
  const uint32_t fill = Rgb(GetSysColor(COLOR_HIGHLIGHT));
  ASSERT_NE(face, fill);
  const struct {
    int low, high, position;
    int filled;  // pixels of the 100
  } cases[] = {
      {0, 100, 0, 0},    {0, 100, 50, 50},   {0, 100, 100, 100}, {0, 100, 250, 100},
      {20, 150, 85, 50}, {20, 150, 10, 0},   {20, 150, 150, 100}, {5, 5, 5, 0},
      {0, 400, 3, 0},    {-100, 100, 0, 50},
  };
  for (const auto& c : cases) {
    SendMessageW(bar, PBM_SETRANGE32, (WPARAM)c.low, (LPARAM)c.high);
    SendMessageW(bar, PBM_SETPOS, (WPARAM)c.position, 0);
    int w = 0;
    const std::vector<uint32_t> px = host.Shot(&w);
    auto at = [&](int x, int y) { return px[(size_t)(10 + y) * w + 10 + x]; };
    for (int x = 1; x <= 100; ++x)
      for (int y : {1, 6, 10})
        ASSERT_EQ(at(x, y), x <= c.filled ? fill : face)
            << c.low << ".." << c.high << " at " << c.position << ": " << x << "," << y;
    // The frame: neither the face nor the bar, on all four sides.
    for (auto [x, y] : {std::pair<int, int>{0, 6}, {50, 0}, {101, 6}, {50, 11}}) {
      EXPECT_NE(at(x, y), face) << x << "," << y;
      EXPECT_NE(at(x, y), fill) << x << "," << y;
    }
    // Outside the control: the host's background.
    EXPECT_EQ(px[(size_t)5 * w + 5], face);
  }
}

TEST(ControlsPaint, ProgressBarRepaintsWhenItChanges) {
  Host host(140, 40);
  HWND bar = host.Child(PROGRESS_CLASSW, 0, 10, 10, 102, 12);
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(20, 150));
  SendMessageW(bar, PBM_SETPOS, 30, 0);
  RECT r;
  ValidateRect(bar, nullptr);
  EXPECT_FALSE(GetUpdateRect(bar, &r, FALSE));
  // The same position, a query or a clamped position that stays: nothing.
  SendMessageW(bar, PBM_SETPOS, 30, 0);
  SendMessageW(bar, PBM_GETPOS, 0, 0);
  EXPECT_FALSE(GetUpdateRect(bar, &r, FALSE));
  SendMessageW(bar, PBM_SETPOS, 31, 0);
  EXPECT_TRUE(GetUpdateRect(bar, &r, FALSE));
  ValidateRect(bar, nullptr);
  SendMessageW(bar, PBM_SETPOS, 500, 0);
  ValidateRect(bar, nullptr);
  SendMessageW(bar, PBM_SETPOS, 600, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 150);
  EXPECT_FALSE(GetUpdateRect(bar, &r, FALSE));
  SendMessageW(bar, PBM_DELTAPOS, (WPARAM)-10, 0);
  EXPECT_TRUE(GetUpdateRect(bar, &r, FALSE));
}

TEST(ControlsPaint, IconStaticsDrawTheirIcon) {
  AddIcon(7001, 7002);
  HICON icon = (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(7001), IMAGE_ICON,
                                 kIconSize, kIconSize, 0);
  ASSERT_NE(icon, nullptr);
  Host host(120, 60);
  HWND plain = host.Child(u"Static", SS_ICON, 0, 0, 40, 40);
  HWND centred = host.Child(u"Static", SS_ICON | SS_CENTERIMAGE, 50, 0, 40, 40);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(centred, nullptr);
  const uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE));
  ASSERT_NE(face, kIconColour);

  // No icon yet: only the background.
  int w = 0;
  std::vector<uint32_t> px = host.Shot(&w);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 90; ++x) ASSERT_EQ(px[(size_t)y * w + x], face) << x << "," << y;

  EXPECT_EQ((HICON)SendMessageW(plain, STM_SETICON, (WPARAM)icon, 0), nullptr);
  EXPECT_EQ((HICON)SendMessageW(centred, STM_SETICON, (WPARAM)icon, 0), nullptr);
  EXPECT_EQ((HICON)SendMessageW(plain, STM_GETICON, 0, 0), icon);
  px = host.Shot(&w);
  // The icon's opaque half where it was drawn, the background elsewhere
  // (its clear half included).
  const struct {
    int left, top;  // the icon's place in the host
    int x0, x1;     // the statics' columns
  } places[] = {{0, 0, 0, 40}, {50 + 12, 12, 50, 90}};
  for (const auto& p : places) {
    for (int y = 0; y < 40; ++y) {
      for (int x = p.x0; x < p.x1; ++x) {
        const bool opaque = x >= p.left && x < p.left + kIconSize / 2 && y >= p.top &&
                            y < p.top + kIconSize;
        ASSERT_EQ(px[(size_t)y * w + x], opaque ? kIconColour : face) << x << "," << y;
      }
    }
  }
  // Taken away again: the previous icon comes back, the static is blank.
  EXPECT_EQ((HICON)SendMessageW(centred, STM_SETICON, 0, 0), icon);
  px = host.Shot(&w);
  for (int y = 0; y < 40; ++y)
    for (int x = 50; x < 90; ++x) ASSERT_EQ(px[(size_t)y * w + x], face) << x << "," << y;
  // A handle that is no icon draws nothing.
  SendMessageW(centred, STM_SETICON, (WPARAM)0x1234, 0);
  px = host.Shot(&w);
  for (int y = 0; y < 40; ++y)
    for (int x = 50; x < 90; ++x) ASSERT_EQ(px[(size_t)y * w + x], face) << x << "," << y;
  SendMessageW(centred, STM_SETICON, 0, 0);
  SendMessageW(plain, STM_SETICON, 0, 0);
  DestroyIcon(icon);
}

// Statics with an ellipsis style cut what does not fit with "...": a word
// wider than the static loses its end (SS_ENDELLIPSIS) or its middle
// (SS_PATHELLIPSIS), lines below the static are left out and the last one
// shown ends with "...", and a text that fits is painted as without the
// style. Each cut static is compared with statics showing the pieces it
// must start and end with, drawn in the same font one band lower.
TEST(ControlsPaint, EllipsisStaticsCutWhatDoesNotFit) {
  const uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE));
  constexpr int kWidth = 200, kEndX = 220;  // the statics' width, the end pieces' place
  Host host(450, 400);
  const HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  HDC dc = GetDC(host.hwnd);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE line{};
  GetTextExtentPoint32W(dc, u"X", 1, &line);
  SelectObject(dc, old);
  ReleaseDC(host.hwnd, dc);
  const int band = 3 * line.cy;  // a static and its pieces one band apart
  std::vector<HWND> made;
  auto make = [&](DWORD style, int x, int row, int height, const std::u16string& text) {
    const DWORD all = WS_CHILD | WS_VISIBLE | SS_NOPREFIX | style;
    HWND c = CreateWindowExW(0, u"Static", text.c_str(), all, x, row * band, kWidth, height,
                             host.hwnd, nullptr, nullptr, nullptr);
    SendMessageW(c, WM_SETFONT, (WPARAM)font, FALSE);
    made.push_back(c);
  };
  const std::u16string word = u"/home/user/" + std::u16string(80, u'x') + u"/scan.tiff";
  const std::u16string words = u"one two three four five six seven eight nine ten eleven twelve "
                               u"thirteen fourteen fifteen sixteen";
  const struct {
    DWORD style;
    std::u16string text;
    int lines;
    const char16_t *starts, *ends;  // null: painted as without the style
  } cases[] = {
      {SS_ENDELLIPSIS, word, 1, u"/home/user/x", u"x..."},
      {SS_PATHELLIPSIS, word, 1, u"/home/user/x", u"x/scan.tiff"},
      {SS_WORDELLIPSIS, words, 2, u"one two", u"..."},
      {SS_ENDELLIPSIS, u"fits", 1, nullptr, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const int row = 2 * (int)i;
    make(c.style, 0, row, c.lines * line.cy, c.text);
    make(0, 0, row + 1, line.cy, c.starts ? c.starts : c.text);
    if (c.ends) make(0, kEndX, row + 1, line.cy, c.ends);
  }
  const int dots = 2 * (int)std::size(cases) * band;  // "..." alone
  make(0, 0, 2 * (int)std::size(cases), line.cy, u"...");
  int w = 0;
  const std::vector<uint32_t> px = host.Shot(&w);
  auto at = [&](int x, int y) { return px[(size_t)y * w + x]; };
  // The first (or last) column of [x0, x1) with ink in rows [top, bottom);
  // -1 when none.
  auto ink = [&](int x0, int x1, int top, int bottom, bool last) {
    for (int k = 0; k < x1 - x0; ++k) {
      const int x = last ? x1 - 1 - k : x0 + k;
      for (int y = top; y < bottom; ++y)
        if (at(x, y) != face) return x;
    }
    return -1;
  };
  // Columns [a, a + n) of rows [top, top + line) equal columns [b, b + n)
  // of rows [other, other + line).
  auto same = [&](int a, int b, int n, int top, int other) {
    for (int y = 0; y < line.cy; ++y)
      for (int k = 0; k < n; ++k)
        if (at(a + k, top + y) != at(b + k, other + y)) return false;
    return true;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    const int top = 2 * (int)i * band, pieces = top + band;
    if (!c.ends) {
      EXPECT_TRUE(same(0, 0, kWidth, top, pieces));
      continue;
    }
    // The first line starts as the start piece; the last line shown, the
    // static's last, ends as the end piece.
    const int start_last = ink(0, kWidth, pieces, pieces + line.cy, true);
    ASSERT_GT(start_last, 0);
    EXPECT_TRUE(same(0, 0, start_last + 1, top, pieces));
    const int last_line = top + (c.lines - 1) * line.cy;
    const int end_first = ink(kEndX, kEndX + kWidth, pieces, pieces + line.cy, false);
    const int end_last = ink(kEndX, kEndX + kWidth, pieces, pieces + line.cy, true);
    const int cut_last = ink(0, kWidth, last_line, last_line + line.cy, true);
    ASSERT_GT(end_first, 0);
    ASSERT_GT(cut_last, 0);
    const int n = end_last - end_first + 1;
    EXPECT_TRUE(same(cut_last - n + 1, end_first, n, last_line, pieces));
    // "..." is on the last line.
    const int dots_first = ink(0, kWidth, dots, dots + line.cy, false);
    const int dots_n = ink(0, kWidth, dots, dots + line.cy, true) - dots_first + 1;
    bool has_dots = false;
    for (int x = 0; x + dots_n <= kWidth && !has_dots; ++x)
      has_dots = same(x, dots_first, dots_n, last_line, dots);
    EXPECT_TRUE(has_dots);
  }
  for (HWND h : made) DestroyWindow(h);
}

// The text metrics of a font on a window's DC.
TEXTMETRICA MetricsOf(HWND window, HFONT font) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm{};
  EXPECT_TRUE(GetTextMetricsA(dc, &tm));
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return tm;
}

// A tab in a static's text draws nothing and takes what follows to the next
// stop, 8 average character widths from the line's left, whatever the
// static's text style: it paints as a static holding the text before the
// tab with one holding the rest at the stop.
TEST(ControlsPaint, TextStaticsExpandTabs) {
  const uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE));
  constexpr int kWidth = 300;
  Host host(2 * kWidth + 20, 200);
  const HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  const TEXTMETRICA tm = MetricsOf(host.hwnd, font);
  const int stop = 8 * (int)tm.tmAveCharWidth, line = (int)tm.tmHeight;
  ASSERT_GT(stop, 0);
  std::vector<HWND> made;
  auto make = [&](DWORD style, int x, int y, int w, const char16_t* text) {
    HWND c = CreateWindowExW(0, u"Static", text, WS_CHILD | WS_VISIBLE | SS_NOPREFIX | style, x, y,
                             w, line, host.hwnd, nullptr, nullptr, nullptr);
    SendMessageW(c, WM_SETFONT, (WPARAM)font, FALSE);
    made.push_back(c);
  };
  const DWORD styles[] = {SS_LEFT, SS_LEFTNOWORDWRAP, SS_LEFT | SS_CENTERIMAGE};
  for (size_t i = 0; i < std::size(styles); ++i) {
    const int y = (int)i * 2 * line;
    make(styles[i], 0, y, kWidth, u"ab\tcd");
    make(SS_LEFT, kWidth + 20, y, stop, u"ab");
    make(SS_LEFT, kWidth + 20 + stop, y, kWidth - stop, u"cd");
  }
  int w = 0;
  const std::vector<uint32_t> px = host.Shot(&w);
  for (size_t i = 0; i < std::size(styles); ++i) {
    SCOPED_TRACE(i);
    const int y0 = (int)i * 2 * line;
    int differ = 0, ink = 0;
    for (int y = y0; y < y0 + line; ++y)
      for (int x = 0; x < kWidth; ++x) {
        differ += px[(size_t)y * w + x] != px[(size_t)y * w + kWidth + 20 + x];
        ink += px[(size_t)y * w + x] != face;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(ink, 0);
  }
  for (HWND h : made) DestroyWindow(h);
}

// A static with SS_EDITCONTROL, a line and a half tall, shows the lines
// that fit whole: it paints as a static holding its first line alone, where
// the same static without the style shows the top of its second line.
TEST(ControlsPaint, EditControlStaticsShowNoLineCut) {
  constexpr int kWidth = 150;
  Host host(3 * kWidth + 40, 100);
  const HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  const TEXTMETRICA tm = MetricsOf(host.hwnd, font);
  const int height = (int)tm.tmHeight * 3 / 2;
  const struct {
    const char16_t* text;
    const char16_t* first;
  } cases[] = {{u"Eins\nZwei", u"Eins"}, {u"Eins zwei drei vier f\u00fcnf sechs sieben acht "
                                          u"neun zehn elf zw\u00f6lf", nullptr}};
  for (const auto& c : cases) {
    std::u16string first = c.first ? c.first : u"";
    if (!c.first) {
      // The words that fill the first line.
      HDC measure = GetDC(host.hwnd);
      SelectObject(measure, font);
      const std::u16string text = c.text;
      for (size_t end = text.find(u' '); end != std::u16string::npos;
           end = text.find(u' ', end + 1)) {
        SIZE size{};
        GetTextExtentPoint32W(measure, text.c_str(), (int)end, &size);
        if (size.cx > kWidth) break;
        first = text.substr(0, end);
      }
      ReleaseDC(host.hwnd, measure);
    }
    SCOPED_TRACE(std::string(first.begin(), first.end()));
    std::vector<HWND> made;
    const struct {
      DWORD style;
      const char16_t* text;
    } statics[] = {{SS_EDITCONTROL, c.text}, {0, first.c_str()}, {0, c.text}};
    for (size_t i = 0; i < std::size(statics); ++i) {
      HWND h = CreateWindowExW(0, u"Static", statics[i].text,
                               WS_CHILD | WS_VISIBLE | SS_NOPREFIX | statics[i].style,
                               (int)i * (kWidth + 20), 0, kWidth, height, host.hwnd, nullptr,
                               nullptr, nullptr);
      SendMessageW(h, WM_SETFONT, (WPARAM)font, FALSE);
      made.push_back(h);
    }
    int w = 0;
    const std::vector<uint32_t> px = host.Shot(&w);
    int differ = 0, cut = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t fitted = px[(size_t)y * w + x];
        differ += fitted != px[(size_t)y * w + kWidth + 20 + x];
        cut += fitted != px[(size_t)y * w + 2 * (kWidth + 20) + x];
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(cut, 0) << "the second line does not reach into the static";
    for (HWND h : made) DestroyWindow(h);
  }
}

// A control with WS_EX_RTLREADING reads its text right to left: it paints
// as the same control without the style whose text is a right-to-left
// isolate (U+2067 ... U+2069), which orders it as a right-to-left paragraph
// (a right-to-left mark first would not: without the style a paragraph
// reads left to right).
TEST(ControlsPaint, RightToLeftReadingControls) {
  constexpr int kWidth = 220;
  Host host(2 * kWidth + 20, 200);
  const HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  const std::u16string text = u"abc \u05E2\u05D1\u05E8\u05D9\u05EA 12";
  const struct {
    const char16_t* klass;
    DWORD style;
  } cases[] = {{u"Static", SS_LEFT}, {u"Static", SS_RIGHT}, {u"Button", BS_PUSHBUTTON}};
  std::vector<HWND> made;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const int y = (int)i * 40;
    for (int side = 0; side < 2; ++side) {
      const std::u16string shown = side ? u"\u2067" + text + u"\u2069" : text;
      HWND c = CreateWindowExW(side ? 0 : WS_EX_RTLREADING, cases[i].klass, shown.c_str(),
                               WS_CHILD | WS_VISIBLE | cases[i].style, side * (kWidth + 20), y,
                               kWidth, 30, host.hwnd, nullptr, nullptr, nullptr);
      SendMessageW(c, WM_SETFONT, (WPARAM)font, FALSE);
      made.push_back(c);
    }
  }
  // Left to right, the same text reads otherwise.
  HWND plain = CreateWindowExW(0, u"Static", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 0,
                               (int)std::size(cases) * 40, kWidth, 30, host.hwnd, nullptr, nullptr,
                               nullptr);
  SendMessageW(plain, WM_SETFONT, (WPARAM)font, FALSE);
  made.push_back(plain);
  int w = 0;
  const std::vector<uint32_t> px = host.Shot(&w);
  auto differ = [&](int y0, int y1, int x1) {
    int n = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < kWidth; ++x)
        n += px[(size_t)(y0 + y) * w + x] != px[(size_t)(y1 + y) * w + x1 + x];
    return n;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(differ((int)i * 40, (int)i * 40, kWidth + 20), 0);
  }
  EXPECT_GT(differ(0, (int)std::size(cases) * 40, 0), 0);
  for (HWND h : made) DestroyWindow(h);
}

// A shown child moved or sized: its parent's background where it no longer
// is, the child painted where it now is; SWP_NOREDRAW leaves the screen as
// it was.
TEST(ControlsPaint, AMovedOrSizedChildLeavesTheParentsBackground) {
  const uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE));
  const struct {
    const char* what;
    int x, y, w, h;
    UINT flags;
  } cases[] = {
      {"shrunk", 0, 0, 40, 12, SWP_NOMOVE},
      {"grown taller", 0, 0, 102, 20, SWP_NOMOVE},
      {"moved", 60, 20, 0, 0, SWP_NOSIZE},
      {"moved and sized", 70, 25, 60, 10, 0},
      {"shrunk without redrawing", 0, 0, 40, 12, SWP_NOMOVE | SWP_NOREDRAW},
  };
  for (const auto& c : cases) {
    Host host(180, 40);
    HWND bar = host.Child(PROGRESS_CLASSW, 0, 10, 10, 102, 12);
    ASSERT_NE(bar, nullptr);
    SendMessageW(bar, PBM_SETPOS, 100, 0);  // filled: no pixel of it is the face colour
    int w = 0;
    const std::vector<uint32_t> before = host.Shot(&w);
    // Painted: nothing is left to paint, not even by the host's first paint
    // that made its surface.
    RECT left;
    ASSERT_FALSE(GetUpdateRect(host.hwnd, &left, FALSE)) << c.what;
    ASSERT_FALSE(GetUpdateRect(bar, &left, FALSE)) << c.what;
    ASSERT_TRUE(SetWindowPos(bar, nullptr, c.x, c.y, c.w, c.h, SWP_NOZORDER | c.flags));
    RECT now;  // the host is at the screen's corner: its client coordinates
    GetWindowRect(bar, &now);
    const std::vector<uint32_t> after = host.Shot(&w);
    const bool redrawn = !(c.flags & SWP_NOREDRAW);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t)y * w + x;
        const uint32_t want = !redrawn ? before[i] : face;
        if (redrawn && PtInRect(&now, POINT{x, y}))
          ASSERT_NE(after[i], face) << c.what << " " << x << "," << y;
        else
          ASSERT_EQ(after[i], want) << c.what << " " << x << "," << y;
      }
    }
  }
}

// A right-to-left window's DC draws mirrored: each row drawn on it and on a
// left-to-right window of the same size, whose picture mirrored is the
// right-to-left one's, but where pictures lie (blits, an icon, text): they
// are placed mirrored and read as they are.
TEST(ControlsPaint, ARightToLeftWindowDrawsMirroredButNotItsPictures) {
  AddIcon(7003, 7004);
  HICON icon = (HICON)LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(7003), IMAGE_ICON,
                                 kIconSize, kIconSize, 0);
  ASSERT_NE(icon, nullptr);
  constexpr int kW = 160, kH = 60;
  // A 20 x 10 picture unlike itself mirrored, in a memory DC and as DIB bits.
  ZRTestDibSurface picture(20, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      picture.px[y * 20 + x] =
          (uint32_t)(x * 12) << 16 | (uint32_t)(y * 25) << 8 | (x < 5 ? 0xFF : 0);
  const BITMAPINFO bmi = picture.Info();
  const HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  // A line of text and where it lies, with room for ink beyond its advances.
  SIZE text{};
  {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    GetTextExtentPoint32W(dc, u"Fog 12", 6, &text);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }
  ASSERT_GT(text.cx, 0);
  const struct {
    const char* what;
    void (*draw)(HDC dc, const ZRTestDibSurface& picture, const BITMAPINFO* bmi, HICON icon);
    std::vector<RECT> pictures;  // logical
  } rows[] = {
      {"a filled rectangle",
       [](HDC dc, const ZRTestDibSurface&, const BITMAPINFO*, HICON) {
         RECT r{5, 7, 40, 30};
         HBRUSH b = CreateSolidBrush(RGB(200, 30, 40));
         FillRect(dc, &r, b);
         DeleteObject(b);
       },
       {}},
      {"a rectangle's outline and fill, a line",
       [](HDC dc, const ZRTestDibSurface&, const BITMAPINFO*, HICON) {
         Rectangle(dc, 3, 4, 50, 25);
         MoveToEx(dc, 2, 30, nullptr);
         LineTo(dc, 90, 47);
       },
       {}},
      {"a polygon with a wide pen",
       [](HDC dc, const ZRTestDibSurface&, const BITMAPINFO*, HICON) {
         HPEN pen = CreatePen(PS_SOLID, 5, RGB(0, 90, 200));
         HBRUSH brush = CreateSolidBrush(RGB(250, 200, 0));
         HGDIOBJ op = SelectObject(dc, pen), ob = SelectObject(dc, brush);
         const POINT pts[] = {{10, 5}, {70, 30}, {15, 52}};
         Polygon(dc, pts, 3);
         SelectObject(dc, op);
         SelectObject(dc, ob);
         DeleteObject(pen);
         DeleteObject(brush);
       },
       {}},
      {"clipped by a rectangle, a region and a path",
       [](HDC dc, const ZRTestDibSurface&, const BITMAPINFO*, HICON) {
         HRGN rgn = CreateRectRgn(20, 10, 120, 50);
         SelectClipRgn(dc, rgn);
         DeleteObject(rgn);
         ExcludeClipRect(dc, 30, 15, 40, 20);
         IntersectClipRect(dc, 0, 0, 100, 45);
         RECT box{};
         EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
         EXPECT_EQ(box.left, 20);
         EXPECT_EQ(box.right, 100);
         RECT all{0, 0, kW, kH};
         HBRUSH b = CreateSolidBrush(RGB(0, 160, 90));
         FillRect(dc, &all, b);
         SelectClipRgn(dc, nullptr);
         BeginPath(dc);
         const POINT pts[] = {{110, 2}, {150, 20}, {125, 40}};
         Polygon(dc, pts, 3);
         EndPath(dc);
         SelectClipPath(dc, RGN_COPY);
         FillRect(dc, &all, b);
         DeleteObject(b);
       },
       {}},
      {"pixels",
       [](HDC dc, const ZRTestDibSurface&, const BITMAPINFO*, HICON) {
         for (int i = 0; i < 12; ++i) SetPixel(dc, i * 7, i * 3, RGB(i * 20, 0, 255 - i * 20));
         EXPECT_EQ(GetPixel(dc, 14, 6), RGB(40, 0, 215));
       },
       {}},
      {"blits",
       [](HDC dc, const ZRTestDibSurface& picture, const BITMAPINFO* bmi, HICON) {
         BitBlt(dc, 12, 8, 20, 10, picture.dc, 0, 0, SRCCOPY);
         StretchBlt(dc, 40, 8, 40, 20, picture.dc, 0, 0, 20, 10, SRCCOPY);
         StretchDIBits(dc, 90, 4, 20, 10, 0, 0, 20, 10, picture.px, bmi, DIB_RGB_COLORS, SRCCOPY);
         // A negative width mirrors the bits wherever they are placed.
         StretchDIBits(dc, 150, 30, -20, 10, 0, 0, 20, 10, picture.px, bmi, DIB_RGB_COLORS,
                       SRCCOPY);
       },
       {{12, 8, 32, 18}, {40, 8, 80, 28}, {90, 4, 110, 14}, {130, 30, 150, 40}}},
      {"an icon",
       [](HDC dc, const ZRTestDibSurface&, const BITMAPINFO*, HICON icon) {
         DrawIcon(dc, 30, 20, icon);
       },
       {{30, 20, 30 + kIconSize, 20 + kIconSize}}},
      {"text, underlined where prefixed",
       [](HDC dc, const ZRTestDibSurface&, const BITMAPINFO*, HICON) {
         RECT r{8, 30, 150, 55};
         SetTextColor(dc, RGB(0, 0, 128));
         DrawTextW(dc, u"F&og 12", -1, &r, DT_SINGLELINE);
       },
       {{8 - 4, 30, 8 + text.cx + 4, 55}}},
  };
  const uint32_t white = 0xFFFFFF;
  Host ltr(kW, kH), rtl(kW, kH, WS_EX_LAYOUTRTL);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    zr_test::Picture shots[2];
    for (int k = 0; k < 2; ++k) {
      Host& host = k ? rtl : ltr;
      zr_test::Shot(host.hwnd);  // painted: nothing waits to be painted over what is drawn
      HDC dc = GetDC(host.hwnd);
      RECT all{0, 0, kW, kH};
      FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
      const int saved = SaveDC(dc);
      SelectObject(dc, font);
      row.draw(dc, picture, &bmi, icon);
      RestoreDC(dc, saved);
      ReleaseDC(host.hwnd, dc);
      shots[k] = zr_test::Shot(host.hwnd);
    }
    const std::vector<uint32_t>& drawn = shots[0].px;
    EXPECT_NE(std::count(drawn.begin(), drawn.end(), white), (long)drawn.size());
    EXPECT_EQ(zr_test::DiffersFromMirrored(shots[0], shots[1], row.pictures), 0);
  }
  DestroyIcon(icon);
}

}  // namespace
