// The standard controls' painting, input and state: statics (with the icon
// they hold and draw, and their text cut with an ellipsis where their style
// asks), push and owner-drawn buttons, edits, the progress bar (range and
// position, clamped; a sunken frame and the filled part) and the tooltip's
// table of tools.
#include <algorithm>
#include <map>
#include <string>

#include <commctrl.h>

#include "platform/user/user_p.h"
#include "zr_win/user_controls.h"
#include "zr_win/user_input.h"
#include "zr_win/user_paint.h"

namespace zruser {

SIZE TextExtent(HDC dc, const std::u16string& text, int width, UINT format) {
  RECT r{0, 0, width, 0};
  const UINT kept = DT_WORDBREAK | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS | DT_RTLREADING;
  DrawTextW(dc, text.c_str(), (int)text.size(), &r, (format & kept) | DT_CALCRECT);
  return SIZE{r.right, r.bottom};
}

namespace {

DWORD StyleOf(HWND h) { return (DWORD)GetWindowLongW(h, GWL_STYLE); }

// The reading order of a control's text: right to left with
// WS_EX_RTLREADING.
UINT ReadingOf(HWND h) {
  return (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_RTLREADING) ? DT_RTLREADING : 0;
}

std::u16string TextOf(HWND h) {
  std::u16string text((size_t)std::max(0, GetWindowTextLengthW(h)) + 1, u'\0');
  const int n = GetWindowTextW(h, &text[0], (int)text.size());
  text.resize((size_t)std::max(0, n));
  return text;
}

// Selects the window's font (WM_GETFONT) into the DC; returns the previous.
HGDIOBJ SelectWindowFont(HWND h, HDC dc) {
  HFONT font = (HFONT)SendMessageW(h, WM_GETFONT, 0, 0);
  return SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
}

void Notify(HWND h, WORD code) {
  if (HWND parent = GetParent(h))
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), (LPARAM)h);
}

// The brush the parent answers for a control's colours, or the default.
HBRUSH ControlBrush(HWND h, HDC dc, UINT message) {
  HWND parent = GetParent(h);
  HBRUSH brush = parent ? (HBRUSH)SendMessageW(parent, message, (WPARAM)dc, (LPARAM)h) : nullptr;
  return brush ? brush : (HBRUSH)DefWindowProcW(h, message, (WPARAM)dc, (LPARAM)h);
}

bool PointInClient(HWND h, LPARAM lp) {
  RECT r;
  GetClientRect(h, &r);
  const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Push-button state kept in the window record.
struct ButtonState {
  bool pressed = false;
};

ButtonState& ButtonOf(HWND h) {
  Lock lock(Mutex());
  Window* w = Find(h);
  static ButtonState none;
  if (!w) return none;
  if (!w->control) w->control = std::make_shared<ButtonState>();
  return *static_cast<ButtonState*>(w->control.get());
}

void PaintButton(HWND h, HDC dc) {
  RECT r;
  GetClientRect(h, &r);
  const DWORD style = StyleOf(h);
  const bool enabled = IsWindowEnabled(h);
  const bool pressed = ButtonOf(h).pressed;
  const bool focused = GetFocus() == h;
  if ((style & BS_TYPEMASK) == BS_OWNERDRAW) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = (UINT)GetDlgCtrlID(h);
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = (pressed ? ODS_SELECTED : 0) | (enabled ? 0 : ODS_DISABLED) |
                    (focused ? ODS_FOCUS : 0);
    dis.hwndItem = h;
    dis.hDC = dc;
    dis.rcItem = r;
    // The item is drawn with the control's font selected.
    HGDIOBJ old = SelectWindowFont(h, dc);
    if (HWND parent = GetParent(h)) SendMessageW(parent, WM_DRAWITEM, dis.CtlID, (LPARAM)&dis);
    SelectObject(dc, old);
    return;
  }
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  RECT edge = r;
  if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
    // The default button's dark frame, outside its edge.
    HBRUSH frame = GetSysColorBrush(COLOR_WINDOWFRAME);
    RECT sides[4] = {{r.left, r.top, r.right, r.top + 1},
                     {r.left, r.bottom - 1, r.right, r.bottom},
                     {r.left, r.top, r.left + 1, r.bottom},
                     {r.right - 1, r.top, r.right, r.bottom}};
    for (const RECT& s : sides) FillRect(dc, &s, frame);
    edge = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  DrawEdge(dc, &edge, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  const std::u16string text = TextOf(h);
  HGDIOBJ old = SelectWindowFont(h, dc);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  RECT t = edge;
  if (pressed) OffsetRect(&t, 1, 1);
  DrawTextW(dc, text.c_str(), (int)text.size(), &t,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | ReadingOf(h));
  SelectObject(dc, old);
  if (focused) {
    RECT f{edge.left + 3, edge.top + 3, edge.right - 3, edge.bottom - 3};
    DrawFocusRect(dc, &f);
  }
}

// The most of n (0 when none) for which `fits` holds, where it holds for
// every count below one it holds for.
template <typename Fits>
size_t MostThatFit(size_t n, Fits fits) {
  size_t lo = 0, hi = n;  // fits(lo) or lo is 0; not fits(hi)
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  return lo;
}

bool HighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool LowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

const char16_t kEllipsis[] = u"...";

// A piece (a word, or a line that does not break) wider than `width`, cut
// to the most characters that fit with "...": its end dropped, or with
// `middle` its middle. "..." alone when not even one character fits.
std::u16string CutPiece(HDC dc, const std::u16string& piece, int width, UINT format, bool middle) {
  const UINT single = (format & (DT_NOPREFIX | DT_EXPANDTABS | DT_RTLREADING)) | DT_SINGLELINE;
  const size_t n = piece.size();
  auto make = [&](size_t keep) {
    size_t head = middle ? keep - keep / 2 : keep, tail = middle ? keep / 2 : 0;
    // No surrogate pair is split.
    if (head > 0 && HighSurrogate(piece[head - 1])) --head;
    if (tail > 0 && LowSurrogate(piece[n - tail])) --tail;
    return piece.substr(0, head) + kEllipsis + piece.substr(n - tail);
  };
  return make(MostThatFit(n, [&](size_t keep) {
    return TextExtent(dc, make(keep), width, single).cx <= width;
  }));
}

// The text a static with an ellipsis style shows in width x height: each
// piece wider than the static cut (CutPiece), and when the lines still
// reach below its bottom, the text up to the last character that leaves
// room for a final "..." on the last line that fits (at least one line).
std::u16string FitText(HDC dc, const std::u16string& text, int width, int height, UINT format,
                       bool middle) {
  width = std::max(width, 1);
  const SIZE whole = TextExtent(dc, text, width, format);
  if (whole.cx <= width && whole.cy <= height) return text;
  const UINT single = (format & (DT_NOPREFIX | DT_EXPANDTABS | DT_RTLREADING)) | DT_SINGLELINE;
  if (format & DT_SINGLELINE)
    return whole.cx <= width ? text : CutPiece(dc, text, width, format, middle);
  const bool words = (format & DT_WORDBREAK) != 0;
  const bool tabs = (format & DT_EXPANDTABS) != 0;
  auto separator = [&](char16_t c) {
    return c == u'\r' || c == u'\n' || (words && (c == u' ' || (tabs && c == u'\t')));
  };
  // Only pieces wider than the static make the text wider than it.
  std::u16string fitted;
  if (whole.cx <= width) fitted = text;
  for (size_t i = 0; whole.cx > width && i < text.size();) {
    size_t end = i;
    const bool sep = separator(text[i]);
    while (end < text.size() && separator(text[end]) == sep) ++end;
    std::u16string piece = text.substr(i, end - i);
    if (!sep && TextExtent(dc, piece, width, single).cx > width)
      piece = CutPiece(dc, piece, width, format, middle);
    fitted += piece;
    i = end;
  }
  const int line = TextExtent(dc, u"X", width, single).cy;
  const int room = std::max(height, line);
  if (TextExtent(dc, fitted, width, format).cy <= room) return fitted;
  auto make = [&](size_t keep) {
    if (keep > 0 && keep < fitted.size() && LowSurrogate(fitted[keep])) --keep;
    std::u16string s = fitted.substr(0, keep);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r' ||
                          s.back() == u'\n'))
      s.pop_back();
    return s + kEllipsis;
  };
  return make(MostThatFit(fitted.size(), [&](size_t keep) {
    return TextExtent(dc, make(keep), width, format).cy <= room;
  }));
}

void PaintStatic(HWND h, HDC dc) {
  RECT r;
  GetClientRect(h, &r);
  const DWORD style = StyleOf(h);
  const DWORD type = style & SS_TYPEMASK;
  if (type == SS_ETCHEDHORZ) {
    RECT line = r;
    DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    return;
  }
  HBRUSH brush = ControlBrush(h, dc, WM_CTLCOLORSTATIC);
  if (brush && brush != GetStockObject(NULL_BRUSH)) FillRect(dc, &r, brush);
  if (style & SS_SUNKEN) {
    RECT frame = r;
    DrawEdge(dc, &frame, BDR_SUNKENOUTER, BF_RECT);
  }
  if (type == SS_ICON) {
    // The icon at the top left, or centred with SS_CENTERIMAGE; its clear
    // pixels show the background.
    HICON icon = (HICON)SendMessageW(h, STM_GETICON, 0, 0);
    int cx = 0, cy = 0;
    if (icon && IconSize(icon, &cx, &cy)) {
      const bool centre = (style & SS_CENTERIMAGE) != 0;
      DrawIcon(dc, centre ? (r.right - cx) / 2 : 0, centre ? (r.bottom - cy) / 2 : 0, icon);
    }
    return;
  }
  if (type == SS_BITMAP || type == SS_OWNERDRAW || type == SS_BLACKRECT) return;
  UINT format = DT_WORDBREAK;
  // WS_EX_RIGHT is SS_RIGHT to a text the style would put at the left.
  const bool right = (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_RIGHT) != 0;
  if (type == SS_CENTER) format |= DT_CENTER;
  else if (type == SS_RIGHT) format |= DT_RIGHT;
  else if (type == SS_LEFTNOWORDWRAP) format = right ? DT_RIGHT : 0;
  else if (right) format |= DT_RIGHT;
  if (style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_VCENTER | DT_SINGLELINE;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  if (style & SS_EDITCONTROL) format |= DT_EDITCONTROL;
  format |= DT_EXPANDTABS | ReadingOf(h);
  std::u16string text = TextOf(h);
  HGDIOBJ old = SelectWindowFont(h, dc);
  if (style & SS_ELLIPSISMASK)
    text = FitText(dc, text, r.right - r.left, r.bottom - r.top, format,
                   (style & SS_ELLIPSISMASK) == SS_PATHELLIPSIS);
  SetBkMode(dc, TRANSPARENT);
  if (!IsWindowEnabled(h)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, text.c_str(), (int)text.size(), &r, format);
  SelectObject(dc, old);
}

void PaintEdit(HWND h, HDC dc) {
  RECT r;
  GetClientRect(h, &r);
  HBRUSH brush = ControlBrush(h, dc, WM_CTLCOLOREDIT);
  if (brush && brush != GetStockObject(NULL_BRUSH)) FillRect(dc, &r, brush);
  RECT inner = r;
  if (GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE || StyleOf(h) & WS_BORDER)
    DrawEdge(dc, &inner, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  inner.left += 2;
  inner.right -= 2;
  const std::u16string text = TextOf(h);
  HGDIOBJ old = SelectWindowFont(h, dc);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), (int)text.size(), &inner,
            DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | ReadingOf(h));
  SelectObject(dc, old);
}

// A sunken frame on the face colour, filled from the left in the
// highlight colour as far as the position has gone through the range.
void PaintProgress(HWND h, HDC dc) {
  RECT r;
  GetClientRect(h, &r);
  int low = 0, high = 0, position = 0;
  {
    Lock lock(Mutex());
    Window* w = Find(h);
    if (!w) return;
    low = w->range_min;
    high = w->range_max;
    position = w->position;
  }
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  RECT inner = r;
  DrawEdge(dc, &inner, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  if (high <= low || position <= low || inner.right <= inner.left) return;
  RECT bar = inner;
  bar.right = inner.left + (int)((int64_t)(inner.right - inner.left) * ((int64_t)position - low) /
                                 ((int64_t)high - low));
  FillRect(dc, &bar, GetSysColorBrush(COLOR_HIGHLIGHT));
}

template <typename Paint>
LRESULT PaintWith(HWND h, Paint paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (dc) {
    paint(h, dc);
    EndPaint(h, &ps);
  }
  return 0;
}

// Tooltips: the tools by (window, id) with their texts.
struct Tool {
  TOOLINFOW info;
  std::u16string text;
};
struct TooltipState {
  std::map<std::pair<HWND, UINT_PTR>, Tool> tools;
  int relayed = 0;
};

TooltipState* TooltipOf(HWND h) {
  Lock lock(Mutex());
  Window* w = Find(h);
  if (!w) return nullptr;
  if (!w->control) w->control = std::make_shared<TooltipState>();
  return static_cast<TooltipState*>(w->control.get());
}

std::u16string ToolText(const TOOLINFOW* ti) {
  if (!ti->lpszText || ti->lpszText == LPSTR_TEXTCALLBACKW) return std::u16string();
  if (IS_INTRESOURCE(ti->lpszText)) {
    WCHAR buffer[512];
    const int n = LoadStringW(ti->hinst, (UINT)(ULONG_PTR)ti->lpszText, buffer, 512);
    return std::u16string(buffer, (size_t)std::max(0, n));
  }
  return std::u16string(ti->lpszText);
}

}  // namespace

LRESULT CALLBACK ButtonControlProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT:
      return PaintWith(h, PaintButton);
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
      if (!IsWindowEnabled(h)) return 0;
      ButtonOf(h).pressed = true;
      SetCapture(h);
      SetFocus(h);
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      const bool was = ButtonOf(h).pressed;
      ButtonOf(h).pressed = false;
      if (GetCapture() == h) ReleaseCapture();
      InvalidateRect(h, nullptr, FALSE);
      if (was && PointInClient(h, lp)) SendMessageW(h, BM_CLICK, 0, 0);
      return 0;
    }
    case WM_KEYDOWN:
      // Space presses the button, its release clicks it.
      if (wp != VK_SPACE || !IsWindowEnabled(h)) return 0;
      ButtonOf(h).pressed = true;
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_KEYUP:
      if (wp != VK_SPACE || !ButtonOf(h).pressed) return 0;
      ButtonOf(h).pressed = false;
      InvalidateRect(h, nullptr, FALSE);
      SendMessageW(h, BM_CLICK, 0, 0);
      return 0;
    case WM_GETDLGCODE:
      switch (StyleOf(h) & BS_TYPEMASK) {
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_PUSHBUTTON:
        case BS_OWNERDRAW: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
      }
      return DLGC_BUTTON;
    case WM_KILLFOCUS:
      if (GetCapture() != h) ButtonOf(h).pressed = false;  // a Space held
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    case WM_SETFOCUS:
    case WM_ENABLE:
      InvalidateRect(h, nullptr, FALSE);
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

namespace {

// An icon static made with the name of an icon group of its module as its
// text ("#" and a number in a template: the ordinal form 0xFFFF, number)
// holds that icon at the system's icon size, and takes its size unless it
// centres it. The icon goes with the control.
void LoadNamedIcon(HWND h, const CREATESTRUCTW* cs) {
  if (!cs || !cs->lpszName || IS_INTRESOURCE(cs->lpszName) || !cs->lpszName[0]) return;
  const LPCWSTR name =
      cs->lpszName[0] == 0xFFFF ? MAKEINTRESOURCEW(cs->lpszName[1]) : cs->lpszName;
  const int size = MulDiv(32, ScreenDpiX(), 96);
  const HICON icon = (HICON)LoadIconImage(cs->hInstance, name, size, size);
  if (!icon) return;
  {
    Lock lock(Mutex());
    Window* w = Find(h);
    if (!w) {
      DestroyIcon(icon);
      return;
    }
    w->image = icon;
    w->control = std::shared_ptr<void>(icon, [](void* i) { DestroyIcon((HICON)i); });
  }
  if (!(StyleOf(h) & SS_CENTERIMAGE))
    SetWindowPos(h, nullptr, 0, 0, size, size, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

LRESULT CALLBACK StaticControlProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE:
      if ((StyleOf(h) & SS_TYPEMASK) == SS_ICON) LoadNamedIcon(h, (const CREATESTRUCTW*)lp);
      return 0;
    case WM_PAINT:
      return PaintWith(h, PaintStatic);
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONUP:
      if (StyleOf(h) & SS_NOTIFY) Notify(h, STN_CLICKED);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case STM_SETICON:
    case STM_SETIMAGE:
    case STM_GETICON:
    case STM_GETIMAGE: {
      HANDLE old = nullptr;
      {
        Lock lock(Mutex());
        Window* w = Find(h);
        if (!w) return 0;
        old = w->image;
        if (m == STM_SETICON) w->image = (HANDLE)wp;
        if (m == STM_SETIMAGE) w->image = (HANDLE)lp;
      }
      if (m == STM_SETICON || m == STM_SETIMAGE) InvalidateRect(h, nullptr, TRUE);
      return (LRESULT)old;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

LRESULT CALLBACK EditControlProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT:
      return PaintWith(h, PaintEdit);
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
      SetFocus(h);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_CHAR: {
      if (StyleOf(h) & ES_READONLY) return 0;
      std::u16string text = TextOf(h);
      if (wp == VK_BACK) {
        if (text.empty()) return 0;
        size_t cut = text.size() - 1;
        if (cut > 0 && text[cut] >= 0xDC00 && text[cut] < 0xE000 && text[cut - 1] >= 0xD800 &&
            text[cut - 1] < 0xDC00)
          --cut;
        text.resize(cut);
      } else if (wp >= 0x20 && wp != 0x7F) {
        text += (char16_t)wp;
      } else {
        return 0;
      }
      DefWindowProcW(h, WM_SETTEXT, 0, (LPARAM)text.c_str());
      Notify(h, EN_CHANGE);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

LRESULT CALLBACK TooltipControlProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case TTM_ADDTOOLW:
    case TTM_UPDATETIPTEXTW: {
      auto* ti = (const TOOLINFOW*)lp;
      TooltipState* state = TooltipOf(h);
      if (!ti || !state) return FALSE;
      Lock lock(Mutex());
      auto key = std::make_pair(ti->hwnd, ti->uId);
      auto it = state->tools.find(key);
      if (m == TTM_UPDATETIPTEXTW) {
        if (it == state->tools.end()) return 0;
        it->second.text = ToolText(ti);
        return 0;
      }
      Tool tool{*ti, ToolText(ti)};
      tool.info.lpszText = nullptr;
      state->tools[key] = tool;
      return TRUE;
    }
    case TTM_DELTOOLW: {
      auto* ti = (const TOOLINFOW*)lp;
      TooltipState* state = TooltipOf(h);
      if (ti && state) {
        Lock lock(Mutex());
        state->tools.erase(std::make_pair(ti->hwnd, ti->uId));
      }
      return 0;
    }
    case TTM_GETTEXTW: {
      auto* ti = (TOOLINFOW*)lp;
      TooltipState* state = TooltipOf(h);
      if (!ti || !state || !ti->lpszText) return 0;
      Lock lock(Mutex());
      auto it = state->tools.find(std::make_pair(ti->hwnd, ti->uId));
      const std::u16string text = it == state->tools.end() ? std::u16string() : it->second.text;
      // wParam is the buffer's size in units; 0 means an 80-unit buffer.
      const size_t room = wp ? (size_t)wp : 80;
      const size_t n = std::min(text.size(), room - 1);
      std::copy(text.begin(), text.begin() + (long)n, ti->lpszText);
      ti->lpszText[n] = 0;
      return (LRESULT)n;
    }
    case TTM_GETTOOLCOUNT: {
      TooltipState* state = TooltipOf(h);
      Lock lock(Mutex());
      return state ? (LRESULT)state->tools.size() : 0;
    }
    case TTM_RELAYEVENT: {
      TooltipState* state = TooltipOf(h);
      if (state && lp) {
        Lock lock(Mutex());
        ++state->relayed;
      }
      return 0;
    }
    case TTM_ACTIVATE:
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (BeginPaint(h, &ps)) EndPaint(h, &ps);
      return 0;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32:
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_GETPOS:
    case PBM_GETRANGE: {
      LRESULT result = 0;
      bool changed = false;
      {
        Lock lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) return 0;
        auto clamp = [w](int p) { return p < w->range_min ? w->range_min : p > w->range_max ? w->range_max : p; };
        const int old_min = w->range_min, old_max = w->range_max, old_pos = w->position;
        switch (msg) {
          case PBM_SETRANGE:
          case PBM_SETRANGE32:
            result = MAKELONG(w->range_min, w->range_max);
            w->range_min = msg == PBM_SETRANGE ? (int)(short)LOWORD(lp) : (int)wp;
            w->range_max = msg == PBM_SETRANGE ? (int)(short)HIWORD(lp) : (int)lp;
            if (w->range_max < w->range_min) w->range_max = w->range_min;
            w->position = clamp(w->position);
            break;
          case PBM_SETPOS: result = old_pos; w->position = clamp((int)wp); break;
          case PBM_DELTAPOS: result = old_pos; w->position = clamp(w->position + (int)wp); break;
          case PBM_GETPOS: result = w->position; break;
          case PBM_GETRANGE: result = wp ? w->range_min : w->range_max; break;
        }
        changed = w->range_min != old_min || w->range_max != old_max || w->position != old_pos;
      }
      // The bar is drawn again when it changed.
      if (changed) InvalidateRect(hwnd, nullptr, FALSE);
      return result;
    }
    case WM_PAINT:
      return PaintWith(hwnd, PaintProgress);
    case WM_ERASEBKGND:
      return 1;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace zruser

int ZRPlatform_TooltipRelayCount(HWND tooltip) {
  zruser::TooltipState* state = zruser::TooltipOf(tooltip);
  zruser::Lock lock(zruser::Mutex());
  return state ? state->relayed : 0;
}

extern "C" BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  return picce && picce->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
