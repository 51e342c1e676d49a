// A window laid out right to left against the same window laid out left to
// right: pictures of them read back with PrintWindow and where their parts
// show; the checks that a part shows mirrored while its text and pictures
// (its ink) read as they are, that a whole picture is mirrored but for the
// places of its pictures, and what a right-to-left static's text looks
// like.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zr_dib_surface.h"

namespace zr_test {

// A client area's pixels, 0x00RRGGBB, top row first.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t At(int x, int y) const { return px[(size_t)y * w + x]; }
};

// A surface's pixels.
inline Picture PictureOf(const ZRTestDibSurface& s) {
  Picture p;
  p.w = s.w;
  p.h = s.h;
  p.px.assign(s.px, s.px + (size_t)s.w * s.h);
  for (uint32_t& c : p.px) c &= 0xFFFFFF;
  return p;
}

// A window's client area as PrintWindow draws it.
inline Picture Shot(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  ZRTestDibSurface s(r.right, r.bottom, 0x123456);
  EXPECT_TRUE(PrintWindow(hwnd, s.dc, 0));
  return PictureOf(s);
}

// What a static laid out right to left shows: its text against its right
// edge (DT_RIGHT and `format`), in its font and the window text colour, on
// the face colour, at its size.
inline Picture TextAtTheRightEdge(HWND control, UINT format) {
  RECT client{};
  GetClientRect(control, &client);
  const int n = GetWindowTextLengthW(control);
  std::u16string text((size_t)n + 1, u'\0');
  text.resize((size_t)std::max(0, GetWindowTextW(control, &text[0], n + 1)));
  ZRTestDibSurface ref(client.right, client.bottom, 0);
  FillRect(ref.dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  SelectObject(ref.dc, (HGDIOBJ)SendMessageW(control, WM_GETFONT, 0, 0));
  SetBkMode(ref.dc, TRANSPARENT);
  SetTextColor(ref.dc, GetSysColor(COLOR_WINDOWTEXT));
  DrawTextW(ref.dc, text.c_str(), (int)text.size(), &client, format | DT_RIGHT);
  return PictureOf(ref);
}

// The pixels of the part `at` of a picture unlike a picture of its size
// (-1 for another size).
template <typename P>
long Differs(const P& picture, RECT at, const Picture& part) {
  if (at.right - at.left != part.w || at.bottom - at.top != part.h) return -1;
  long differ = 0;
  for (int y = 0; y < part.h; ++y)
    for (int x = 0; x < part.w; ++x) differ += picture.At(at.left + x, at.top + y) != part.At(x, y);
  return differ;
}

// Where a window shows in the client area of the top-level window it lies
// in (neither of them has a frame).
inline RECT ShownIn(HWND top, HWND window) {
  RECT t{}, r{};
  GetWindowRect(top, &t);
  GetWindowRect(window, &r);
  OffsetRect(&r, -t.left, -t.top);
  return r;
}

// Pixels of the right-to-left picture `rtl` unlike the left-to-right one
// (of the same size) mirrored, where the rectangles `kept` (places in the
// left-to-right one) show at their mirrored places as they are.
inline long DiffersFromMirrored(const Picture& ltr, const Picture& rtl,
                                const std::vector<RECT>& kept) {
  if (ltr.w != rtl.w || ltr.h != rtl.h) return -1;
  long differ = 0;
  for (int y = 0; y < ltr.h; ++y)
    for (int x = 0; x < ltr.w; ++x) {
      int from = ltr.w - 1 - x;
      for (const RECT& k : kept)
        if (y >= k.top && y < k.bottom && x >= ltr.w - k.right && x < ltr.w - k.left)
          from = k.left + (x - (ltr.w - k.right));
      differ += rtl.At(x, y) != ltr.At(from, y);
    }
  return differ;
}

// The part `r` of the right-to-left picture `rtl` against the part `l` of
// the left-to-right one (parts of one size): the ink, the pixels unlike
// `background` at least `inset` pixels inside the part, is the same, not
// mirrored, at the same height, and anywhere else the part is the other
// mirrored. With `inked` there is ink.
template <typename P>
::testing::AssertionResult MirroredButItsInk(const P& ltr, RECT l, const P& rtl, RECT r,
                                             int inset, uint32_t background, bool inked = true) {
  const int w = l.right - l.left, h = l.bottom - l.top;
  if (w <= 0 || h <= 0 || r.right - r.left != w || r.bottom - r.top != h)
    return ::testing::AssertionFailure() << "parts of " << w << " x " << h << " and "
                                         << r.right - r.left << " x " << r.bottom - r.top;
  struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    bool Empty() const { return x1 < 0; }
    bool Has(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  };
  auto ink = [&](const P& p, const RECT& part) {
    Box b;
    for (int y = inset; y < h - inset; ++y)
      for (int x = inset; x < w - inset; ++x)
        if (p.At(part.left + x, part.top + y) != background) {
          b.x0 = std::min(b.x0, x);
          b.y0 = std::min(b.y0, y);
          b.x1 = std::max(b.x1, x);
          b.y1 = std::max(b.y1, y);
        }
    return b;
  };
  const Box a = ink(ltr, l), b = ink(rtl, r);
  if (a.Empty() != b.Empty() || a.Empty() != !inked)
    return ::testing::AssertionFailure()
           << "ink " << (a.Empty() ? "none" : "some") << " left to right, "
           << (b.Empty() ? "none" : "some") << " right to left";
  if (!a.Empty()) {
    if (a.x1 - a.x0 != b.x1 - b.x0 || a.y0 != b.y0 || a.y1 != b.y1)
      return ::testing::AssertionFailure()
             << "ink at " << a.x0 << "," << a.y0 << " - " << a.x1 << "," << a.y1 << " and at "
             << b.x0 << "," << b.y0 << " - " << b.x1 << "," << b.y1;
    for (int y = a.y0; y <= a.y1; ++y)
      for (int x = 0; x <= a.x1 - a.x0; ++x)
        if (ltr.At(l.left + a.x0 + x, l.top + y) != rtl.At(r.left + b.x0 + x, r.top + y))
          return ::testing::AssertionFailure() << "the ink differs at " << x << "," << y;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (b.Has(x, y) || a.Has(w - 1 - x, y)) continue;
      if (rtl.At(r.left + x, r.top + y) != ltr.At(l.left + w - 1 - x, l.top + y))
        return ::testing::AssertionFailure() << "not mirrored at " << x << "," << y;
    }
  return ::testing::AssertionSuccess();
}

}  // namespace zr_test
