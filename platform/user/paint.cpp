// Window painting: the surfaces of top-level windows, update areas, WM_PAINT,
// BeginPaint/EndPaint, window DCs, PrintWindow, the system colours and the
// edge and focus drawings of controls.
//
// Lock order: the gdi's lock may be held when the window lock is taken (the
// window-DC hook runs under it), never the reverse; no gdi call is made while
// the window lock is held.
#include <algorithm>
#include <climits>

#include "platform/gdi/gdi_core.h"
#include "platform/user/user_p.h"
#include "zr_win/error.h"

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#include "zr_win/user_paint.h"

namespace zruser {
namespace {

RECT ClientOf(const Window* w) { return {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top}; }

bool Intersect(RECT* out, const RECT& a, const RECT& b) {
  out->left = std::max(a.left, b.left);
  out->top = std::max(a.top, b.top);
  out->right = std::min(a.right, b.right);
  out->bottom = std::min(a.bottom, b.bottom);
  if (out->left >= out->right || out->top >= out->bottom) {
    *out = {0, 0, 0, 0};
    return false;
  }
  return true;
}

bool ShownChain(const Window* w) {
  for (; w; w = w->parent)
    if (!w->visible) return false;
  return true;
}

// Adds r (client coordinates of w) to w's update area and to its
// descendants' where they overlap.
void InvalidateTree(Window* w, const RECT& r, bool erase) {
  RECT part;
  if (!Intersect(&part, r, ClientOf(w))) return;
  if (w->invalid) {
    w->update.left = std::min(w->update.left, part.left);
    w->update.top = std::min(w->update.top, part.top);
    w->update.right = std::max(w->update.right, part.right);
    w->update.bottom = std::max(w->update.bottom, part.bottom);
  } else {
    w->update = part;
  }
  w->invalid = true;
  w->erase = w->erase || erase;
  for (Window* c : w->children) {
    // Where the child's layout runs the other way from its parent's, its x
    // counts from its other edge.
    const bool flip = LayoutRtl(w) != LayoutRtl(c);
    RECT inChild{flip ? c->rect.right - part.right : part.left - c->rect.left,
                 part.top - c->rect.top,
                 flip ? c->rect.right - part.left : part.right - c->rect.left,
                 part.bottom - c->rect.top};
    InvalidateTree(c, inChild, erase);
  }
}

Window* FirstInvalid(Window* w, DWORD thread) {
  if (!w->visible || w->thread != thread) return nullptr;
  if (w->invalid) {
    RECT r;
    if (Intersect(&r, w->update, ClientOf(w))) return w;
    w->invalid = false;  // nothing of it can show
    w->erase = false;
  }
  if (w->style & WS_MINIMIZE) return nullptr;  // a minimised window shows no children
  for (Window* c : w->children)
    if (Window* found = FirstInvalid(c, thread)) return found;
  return nullptr;
}

// The window DC: the top-level window's surface (made or remade at its
// client size), origin at the window's client corner, drawing limited to
// the window and its ancestors, mirrored for a right-to-left window.
HDC WindowDC(HWND hwnd) {
  std::shared_ptr<zrgdi::Surface> surface;
  POINT origin{0, 0};
  RECT visible{0, 0, 0, 0};
  bool rtl = false;
  int layout_width = 0;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    Window* top = TopOf(w);
    const RECT client = ClientOf(top);
    const int width = std::max<LONG>(1, client.right), height = std::max<LONG>(1, client.bottom);
    if (!top->surface || top->surface->width != width || top->surface->height != height) {
      top->surface = zrgdi::NewSurface(width, height, 32, true);
      if (!top->surface) return nullptr;
      InvalidateTree(top, client, true);
    }
    surface = top->surface;
    const POINT a = ScreenOrigin(w), b = ScreenOrigin(top);
    origin = {a.x - b.x, a.y - b.y};
    visible = {origin.x, origin.y, origin.x + (w->rect.right - w->rect.left),
               origin.y + (w->rect.bottom - w->rect.top)};
    rtl = LayoutRtl(w);
    layout_width = w->rect.right - w->rect.left;
    for (Window* p = w->parent; p; p = p->parent) {
      const POINT o = ScreenOrigin(p);
      const RECT pr{o.x - b.x, o.y - b.y, o.x - b.x + (p->rect.right - p->rect.left),
                    o.y - b.y + (p->rect.bottom - p->rect.top)};
      Intersect(&visible, visible, pr);
    }
  }
  return zrgdi::CreateSurfaceDC(surface, origin, visible, rtl, layout_width);
}

int ReleaseWindowDC(HWND hwnd, HDC hdc) {
  const int released = DeleteDC(hdc) ? 1 : 0;
  DisplayPainted(hwnd);  // the window's picture on the display is out of date
  return released;
}

struct HookInstaller {
  HookInstaller() {
    zrgdi::SetWindowDCHooks(WindowDC, ReleaseWindowDC);
    // The screen's size is the display's once it opens.
    zrgdi::SetScreenSizeHook([] { UserPresent(); });
  }
} g_installer;

// Paints w and its descendants now (every invalid visible window).
void PaintTree(HWND hwnd, bool even_hidden) {
  std::vector<HWND> order;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return;
    std::vector<Window*> stack{w};
    while (!stack.empty()) {
      Window* c = stack.back();
      stack.pop_back();
      if (!c->visible && !(even_hidden && c == w)) continue;
      order.push_back(Handle(c));
      if (c->style & WS_MINIMIZE) continue;
      stack.insert(stack.end(), c->children.rbegin(), c->children.rend());
    }
  }
  for (HWND h : order) {
    bool invalid;
    {
      Lock lock(Mutex());
      Window* c = Find(h);
      invalid = c && c->invalid;
    }
    if (invalid) SendMessageW(h, WM_PAINT, 0, 0);
  }
}

const COLORREF kSysColours[31] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x544E43, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0xB5B5B5, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};

}  // namespace

HWND PaintPending(HWND filter) {
  Lock lock(Mutex());
  const DWORD me = GetCurrentThreadId();
  if (filter) {
    Window* w = Find(filter);
    if (!w || !ShownChain(w->parent)) return nullptr;
    Window* found = FirstInvalid(w, me);
    return found ? Handle(found) : nullptr;
  }
  for (Window* top : TopLevelList())
    if (Window* found = FirstInvalid(top, me)) return Handle(found);
  return nullptr;
}

bool RepaintPlaced(Window* w, const RECT& was, bool was_visible) {
  const bool parent_shown = ShownChain(w->parent);
  const bool before = was_visible && parent_shown, after = w->visible && parent_shown;
  const RECT& now = w->rect;
  const bool placed = was.left != now.left || was.top != now.top || was.right != now.right ||
                      was.bottom != now.bottom;
  if (before == after && (!after || !placed)) return false;  // nothing shows differently
  if (!w->parent) {
    // A top-level window keeps its surface while the display hides or moves
    // it; shown again, it paints. A new size makes a new surface, nothing
    // of the old one kept: it paints all over, at once while it shows.
    const bool sized = was.right - was.left != now.right - now.left ||
                       was.bottom - was.top != now.bottom - now.top;
    if (!after || (before && !sized)) return false;
  } else if (before && after) {
    // The parent paints again, erased, where the child no longer is: the
    // strips of the old place outside the new one.
    const RECT strips[4] = {
        {was.left, was.top, std::min(now.left, was.right), was.bottom},
        {std::max(now.right, was.left), was.top, was.right, was.bottom},
        {was.left, was.top, was.right, std::min(now.top, was.bottom)},
        {was.left, std::max(now.bottom, was.top), was.right, was.bottom},
    };
    for (const RECT& strip : strips)
      if (strip.left < strip.right && strip.top < strip.bottom)
        InvalidateTree(w->parent, strip, true);
  } else if (!after || placed) {
    // Hidden: the parent and the siblings under it show through its old
    // place. Shown elsewhere: its old place is the parent's again.
    InvalidateTree(w->parent, was, true);
  }
  // Nothing carries the window's pixels along or keeps them while hidden:
  // it paints itself anew.
  if (after) InvalidateTree(w, ClientOf(w), true);
  return true;
}

void ForgetWindow(Window* w) {
  if (!w->parent) DisplayForget(Handle(w));
}

}  // namespace zruser

using namespace zruser;

extern "C" {

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  std::vector<DWORD> wake;
  {
    Lock lock(Mutex());
    if (!hwnd) {
      for (Window* top : TopLevelList()) {
        InvalidateTree(top, ClientOf(top), erase);
        wake.push_back(top->thread);
      }
    } else {
      Window* w = Find(hwnd);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      InvalidateTree(w, rect ? *rect : ClientOf(w), erase);
      wake.push_back(w->thread);
    }
  }
  for (DWORD t : wake) WakeThread(t);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  w->invalid = false;
  w->erase = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT out, BOOL) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  RECT r{0, 0, 0, 0};
  const bool any = w && w->invalid && Intersect(&r, w->update, ClientOf(w));
  if (out) *out = r;
  return any;
}

BOOL UpdateWindow(HWND hwnd) {
  bool invalid;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    invalid = w->invalid && ShownChain(w);
  }
  if (invalid) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  if (!ps) return nullptr;
  // The DC first: a surface made for it leaves the whole tree to be painted,
  // this window's part included.
  HDC dc = GetDC(hwnd);
  if (!dc) return nullptr;
  RECT area{0, 0, 0, 0};
  bool erase = false, live = false;
  {
    Lock lock(Mutex());
    if (Window* w = Find(hwnd)) {
      live = true;
      if (w->invalid) Intersect(&area, w->update, ClientOf(w));
      erase = w->erase;
      w->invalid = false;
      w->erase = false;
    }
  }
  if (!live) {
    ReleaseDC(hwnd, dc);
    return nullptr;
  }
  IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
  *ps = PAINTSTRUCT{};
  ps->hdc = dc;
  ps->rcPaint = area;
  ps->fErase = erase ? !SendMessageW(hwnd, WM_ERASEBKGND, (WPARAM)dc, 0) : FALSE;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
  if (!hwnd || !IsWindow(hwnd)) return FALSE;
  if (flags & RDW_INVALIDATE) InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
  if (flags & RDW_VALIDATE) ValidateRect(hwnd, rect);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) PaintTree(hwnd, false);
  return TRUE;
}

BOOL PrintWindow(HWND hwnd, HDC target, UINT) {
  if (!IsWindow(hwnd) || !target) return FALSE;
  PaintTree(hwnd, true);
  RECT client;
  GetClientRect(hwnd, &client);
  HDC dc = GetDC(hwnd);
  if (!dc) return FALSE;
  // The DC reaches the window's own area; its ancestors may hide part of it.
  const BOOL ok = BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  ReleaseDC(hwnd, dc);
  return ok;
}

DWORD GetSysColor(int index) {
  return index >= 0 && index < 31 ? kSysColours[index] : 0;
}

HBRUSH GetSysColorBrush(int index) {
  static HBRUSH brushes[31] = {};
  static std::mutex m;
  if (index < 0 || index >= 31) return nullptr;
  std::lock_guard<std::mutex> g(m);
  if (!brushes[index]) brushes[index] = CreateSolidBrush(kSysColours[index]);
  return brushes[index];
}

BOOL SetRect(LPRECT r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = {l, t, rr, b};
  return TRUE;
}

BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}

BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  return Intersect(out, *a, *b);
}

BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL IsRectEmpty(const RECT* r) { return !r || r->left >= r->right || r->top >= r->bottom; }

BOOL DrawEdge(HDC hdc, LPRECT rc, UINT edge, UINT flags) {
  if (!hdc || !rc) return FALSE;
  RECT r = *rc;
  auto line = [&](int l, int t, int rr, int b, int colour) {
    RECT x{l, t, rr, b};
    if (x.left < x.right && x.top < x.bottom) FillRect(hdc, &x, GetSysColorBrush(colour));
  };
  // Outer border, then inner: top-left and bottom-right colours of each.
  const struct {
    UINT raised, sunken;
    int raisedTL, raisedBR, sunkenTL, sunkenBR;
  } rings[2] = {
      {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_3DSHADOW,
       COLOR_3DHILIGHT},
      {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_3DHILIGHT, COLOR_3DSHADOW, COLOR_3DDKSHADOW,
       COLOR_3DLIGHT},
  };
  for (const auto& ring : rings) {
    int tl = -1, br = -1;
    if (edge & ring.raised) tl = ring.raisedTL, br = ring.raisedBR;
    else if (edge & ring.sunken) tl = ring.sunkenTL, br = ring.sunkenBR;
    if (tl < 0) continue;
    if (flags & BF_TOP) line(r.left, r.top, r.right, r.top + 1, tl);
    if (flags & BF_LEFT) line(r.left, r.top, r.left + 1, r.bottom, tl);
    if (flags & BF_BOTTOM) line(r.left, r.bottom - 1, r.right, r.bottom, br);
    if (flags & BF_RIGHT) line(r.right - 1, r.top, r.right, r.bottom, br);
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  }
  if (flags & BF_ADJUST) *rc = r;
  return TRUE;
}

BOOL DrawFocusRect(HDC hdc, const RECT* rc) {
  if (!hdc || !rc) return FALSE;
  const RECT r = *rc;
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  auto invert = [&](int x, int y) {
    const COLORREF c = GetPixel(hdc, x, y);
    if (c != CLR_INVALID) SetPixel(hdc, x, y, c ^ 0xFFFFFF);
  };
  // Dots on every other pixel, counted along the border from the corner.
  const long long w = (long long)r.right - r.left, h = (long long)r.bottom - r.top;
  if (w > 100000 || h > 100000) return TRUE;
  for (long long i = 0; i < w; i += 2) {
    invert(int(r.left + i), r.top);
    if (h > 1) invert(int(r.left + i), r.bottom - 1);
  }
  for (long long j = 2; j < h - 1; j += 2) {
    invert(r.left, int(r.top + j));
    if (w > 1) invert(r.right - 1, int(r.top + j));
  }
  return TRUE;
}

}  // extern "C"
