// Dialog localisation: texts and positions from the pack's "Dialogs" group,
// scaled to the screen's DPI; without a pack the whole dialog is enlarged
// off 96 DPI; dialog fonts under a Japanese or Korean user interface;
// right-to-left message boxes and dialogs.
#include <afxwin.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "desktop/ui/lang_module.h"

namespace {

int ScreenDpiX() {
  HDC dc = GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi;
}

void CopyFace(LOGFONTW* lf, const WCHAR* face) {
  // At most 32 units with the terminator.
  int n = 0;
  for (; n < LF_FACESIZE - 1 && face[n]; ++n) lf->lfFaceName[n] = face[n];
  lf->lfFaceName[n] = 0;
}

// Truncation toward zero of a product with 1.175, which binary doubles hold
// a little low: a product that is a whole number in decimals (400 x 1.175 =
// 470) stays whole.
int Trunc(double v) { return (int)(v + (v >= 0 ? 1e-9 : -1e-9)); }

UINT RtlStyle() { return Lang_IsRightToLeft() ? (UINT)(MB_RTLREADING | MB_RIGHT) : 0u; }

// A static showing text (left, centred, right, or left without wrapping)
// that the pack gives a text is fitted to it: made as tall as the text
// needs, downwards, as far as the free space below it goes, and never
// shorter than the pack or the template made it; its width and the rest of
// the dialog stay. A template sizes its statics for a line of its own
// font, and a line of a script the font lacks, drawn in the face that
// fills it in, stands taller, as a translation may run to more lines: the
// user sees the whole text where there is room for it. The free space ends
// at the first control below whose columns meet the static's (or at the
// bottom of one that holds it, a group box around it), else at the bottom
// of its parent's client area; what the text needs beyond that is left
// out by whole lines (SS_EDITCONTROL), never drawn over another control or
// cut through. The static is fitted again, within the same space, whenever
// its text changes (the program's own texts, set after the pack's).
//
// A fitted static keeps these properties: the window procedure it had,
// the bottom of its free space (its parent's client coordinates) and its
// own height.
const WCHAR kFitProc[] = u"Lang_FitProc";
const WCHAR kFitBottom[] = u"Lang_FitBottom";
const WCHAR kFitHeight[] = u"Lang_FitHeight";

bool IsTextStatic(HWND window) {
  WCHAR name[16] = {};
  GetClassNameW(window, name, 16);
  if (CZR_WideString(name).CompareNoCase(u"Static") != 0) return false;
  const DWORD type = (DWORD)GetWindowLongW(window, GWL_STYLE) & SS_TYPEMASK;
  return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_LEFTNOWORDWRAP;
}

// The height the static's text needs as the static lays it out: its font
// and width, wrapped unless it is a single line, tabs expanded, prefixes
// as its style says.
int TextHeight(HWND window, int width) {
  const DWORD style = (DWORD)GetWindowLongW(window, GWL_STYLE);
  UINT format = DT_CALCRECT | DT_EXPANDTABS;
  if (style & SS_CENTERIMAGE) format |= DT_SINGLELINE;
  else if ((style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP) format |= DT_WORDBREAK;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  if (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_RTLREADING) format |= DT_RTLREADING;
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return 0;
  std::u16string text((size_t)length + 1, u'\0');
  text.resize((size_t)std::max(0, GetWindowTextW(window, &text[0], length + 1)));
  HDC dc = GetDC(window);
  if (!dc) return 0;
  HFONT font = (HFONT)SendMessageW(window, WM_GETFONT, 0, 0);
  HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
  RECT needs{0, 0, width, 0};
  const int height = DrawTextW(dc, text.c_str(), (int)text.size(), &needs, format);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return height;
}

// The screen's y of the top of the parent's client area.
LONG ClientTop(HWND parent) {
  POINT origin{0, 0};
  ClientToScreen(parent, &origin);
  return origin.y;
}

// The bottom of the free space below the static, in its parent's client
// coordinates: never above its own bottom.
int FreeBottom(HWND window) {
  HWND parent = GetParent(window);
  RECT own{}, client{};
  GetWindowRect(window, &own);
  GetClientRect(parent, &client);
  const LONG origin = ClientTop(parent);
  LONG bottom = origin + client.bottom;
  for (HWND other = GetWindow(parent, GW_CHILD); other; other = GetWindow(other, GW_HWNDNEXT)) {
    RECT r{};
    if (other == window || !GetWindowRect(other, &r)) continue;
    if (r.left >= own.right || own.left >= r.right || r.bottom <= own.bottom) continue;
    bottom = std::min(bottom, r.top > own.top ? r.top : r.bottom);
  }
  return (int)(std::max(bottom, own.bottom) - origin);
}

// Makes a fitted static as tall as its text needs within its free space,
// and no shorter than its own height.
void FitToText(HWND window) {
  HWND parent = GetParent(window);
  if (!parent) return;
  const int least = (int)(INT_PTR)GetPropW(window, kFitHeight);
  const int bottom = (int)(INT_PTR)GetPropW(window, kFitBottom);
  RECT frame{}, client{};
  GetWindowRect(window, &frame);
  GetClientRect(window, &client);
  const int edges = (frame.bottom - frame.top) - client.bottom;
  const int room = bottom - (int)(frame.top - ClientTop(parent));
  const int height = std::max(least, std::min(TextHeight(window, client.right) + edges, room));
  if (height == frame.bottom - frame.top) return;
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
}

LRESULT CALLBACK FittedStaticProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  const WNDPROC previous = (WNDPROC)GetPropW(window, kFitProc);
  const LRESULT result = previous ? CallWindowProcW(previous, window, message, wp, lp)
                                  : DefWindowProcW(window, message, wp, lp);
  if (message == WM_SETTEXT && result) {
    FitToText(window);
  } else if (message == WM_NCDESTROY) {
    for (LPCWSTR name : {kFitProc, kFitBottom, kFitHeight}) RemovePropW(window, name);
  }
  return result;
}

// A text static the pack gave a text becomes a fitted one, its own height
// the one the pack or the template gave it.
void MarkForFitting(HWND window) {
  if (!IsTextStatic(window) || GetPropW(window, kFitProc)) return;
  RECT frame{};
  GetWindowRect(window, &frame);
  SetPropW(window, kFitHeight, (HANDLE)(INT_PTR)(frame.bottom - frame.top));
  SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) | SS_EDITCONTROL);
  SetPropW(window, kFitProc, (HANDLE)GetWindowLongPtrW(window, GWLP_WNDPROC));
  SetWindowLongPtrW(window, GWLP_WNDPROC, (LONG_PTR)FittedStaticProc);
}

// Once every control stands where the pack puts it: the free space of each
// fitted static, then each is fitted to its text.
BOOL CALLBACK FindFreeSpace(HWND window, LPARAM) {
  if (GetPropW(window, kFitProc))
    SetPropW(window, kFitBottom, (HANDLE)(INT_PTR)FreeBottom(window));
  return TRUE;
}
BOOL CALLBACK FitFittedStatic(HWND window, LPARAM) {
  if (GetPropW(window, kFitProc)) FitToText(window);
  return TRUE;
}

}  // namespace

int Lang_MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  return MessageBoxW(owner, text, caption, style | RtlStyle());
}

int Lang_MessageBoxWithIcon(LPCWSTR text, LPCWSTR caption, UINT style, uint16_t icon_id) {
  MSGBOXPARAMSW params{};
  params.cbSize = sizeof params;
  params.hwndOwner = nullptr;
  params.hInstance = AfxGetInstanceHandle();
  params.lpszText = text;
  params.lpszCaption = caption;
  params.dwStyle = style | MB_USERICON | RtlStyle();
  params.lpszIcon = MAKEINTRESOURCEW(icon_id);
  return MessageBoxIndirectW(&params);
}

BOOL Lang_OnNcCreateRtl(CWnd* wnd, LPCREATESTRUCTW cs) {
  if (!wnd->DefWindowProc(WM_NCCREATE, 0, (LPARAM)cs)) return FALSE;
  if (Lang_IsRightToLeft() && cs && !(cs->dwExStyle & WS_EX_LAYOUTRTL))
    wnd->ModifyStyleEx(0, WS_EX_LAYOUTRTL);
  return TRUE;
}

void Lang_DeleteFonts() {
  for (int i = 0; i < Lang_FontList.GetSize(); ++i) {
    CFont* font = static_cast<CFont*>(Lang_FontList.GetAt(i));
    if (!font) continue;
    font->DeleteObject();
    delete font;
  }
  Lang_FontList.RemoveAll();
}

void Lang_SplitControlAttributes(const CZR_WideString& joined, CZR_WideString& text, int32_t& left,
                                 int32_t& top, int32_t& width, int32_t& height) {
  if (joined.IsEmpty()) return;
  if (joined.Find(u"|||") < 0) {
    text = joined;
    return;
  }
  CZR_WideString pieces[5];
  int count = 0, start = 0;
  while (count < 5) {
    int32_t at = joined.Find(u"|||", start);
    if (at < 0) break;
    pieces[count++] = joined.Mid(start, at - start);
    start = at + 3;
  }
  text = pieces[0];
  int32_t* numbers[4] = {&left, &top, &width, &height};
  for (int i = 1; i < count; ++i) {
    if (pieces[i].IsEmpty()) continue;
    LONG value = _wtol(pieces[i].c_str());
    if (i <= 2 ? value >= 0 : value > 0) *numbers[i - 1] = value;
  }
}

BOOL CALLBACK Lang_LocaliseWindowProc(HWND window, LPARAM key_param) {
  const LangDialogKey* key = reinterpret_cast<const LangDialogKey*>(key_param);
  CZR_WideString control_id;
  control_id.Format(u"%u", (unsigned)GetDlgCtrlID(window));
  CZR_WideString joined;
  Lang_LookupAttribute(joined, Lang_PackRoot, key->section, "Dialogs", key->dialog_id, control_id,
                       "All Attrib");
  CZR_WideString text;
  int32_t left = -1, top = -1, width = -1, height = -1;
  Lang_SplitControlAttributes(joined, text, left, top, width, height);
  if (!text.IsEmpty()) SetWindowTextW(window, text.c_str());
  if (left != -1 && top != -1 && width != -1 && height != -1) {
    double r = Lang_Settings().scale_dialogs ? ScreenDpiX() / 96.0 : 1.0;
    int x = (int)(r * left), y = (int)(r * top), cx = (int)(r * width), cy = (int)(r * height);
    if (x == 0 && y == 0)
      SetWindowPos(window, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    else
      SetWindowPos(window, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (!text.IsEmpty()) MarkForFitting(window);
  return TRUE;
}

void Lang_LocaliseDialog(const CZR_ByteString& section, HWND dialog, LPCWSTR dialog_id) {
  Lang_ApplyDialogFont(dialog);
  if (!Lang_PackRoot) {
    if (Lang_Settings().scale_dialogs) Lang_ScaleWindowTree(dialog, 1.175, 1, 0, 0);
    return;
  }
  LangDialogKey key;
  key.section = section;
  if (IS_INTRESOURCE(dialog_id)) {
    key.dialog_id.Format(u"%u", (unsigned)(ULONG_PTR)dialog_id);
  } else {
    int n = 0;
    while (n < 31 && dialog_id[n]) ++n;
    key.dialog_id = CZR_WideString(dialog_id, n);
  }
  Lang_LocaliseWindowProc(dialog, (LPARAM)&key);
  EnumChildWindows(dialog, Lang_LocaliseWindowProc, (LPARAM)&key);
  EnumChildWindows(dialog, FindFreeSpace, 0);
  EnumChildWindows(dialog, FitFittedStatic, 0);
}

void Lang_ScaleWindowTree(HWND window, double factor, int top_level, int dx, int dy) {
  if (!IsWindow(window)) return;
  double r = ScreenDpiX() / 96.0;
  if (std::fabs(r - 1.0) < 0.0001) return;
  RECT rc;
  GetWindowRect(window, &rc);
  int new_left = Trunc(rc.left * factor), new_top = Trunc(rc.top * factor);
  int new_width = Trunc((rc.right - rc.left) * factor);
  int new_height = Trunc((rc.bottom - rc.top) * factor);
  if (top_level) {
    POINT p{0, 0};
    ClientToScreen(window, &p);
    dx = (int)((float)(p.x * factor) - p.x);
    dy = (int)((float)(p.y * factor) - p.y);
  }
  if (HWND child = GetWindow(window, GW_CHILD)) Lang_ScaleWindowTree(child, factor, 0, dx, dy);
  if (top_level) {
    SetWindowPos(window, nullptr, 0, 0, new_width, new_height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    return;
  }
  POINT p{new_left, new_top};
  ScreenToClient(GetParent(window), &p);
  SetWindowPos(window, nullptr, p.x - dx, p.y - dy, new_width, new_height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (HWND next = GetWindow(window, GW_HWNDNEXT)) Lang_ScaleWindowTree(next, factor, 0, dx, dy);
}

bool Lang_IsCjkUserLanguage() {
  bool found = false;
  uint16_t id = Lang_CjkMapLookup(GetUserDefaultUILanguage(), &found);
  return found && id == Lang_CurrentId;
}

bool Lang_IsWindows7() {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExW(&v)) return false;
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 6 && v.dwMinorVersion == 1;
}

void Lang_ChooseFontFace(LOGFONTW* lf) {
  if (!Lang_IsCjkUserLanguage()) {
    CopyFace(lf, u"Tahoma");
    lf->lfCharSet = ANSI_CHARSET;
    return;
  }
  LOGFONTW icon{};
  SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof icon, &icon, 0);
  if (Lang_CurrentId == kLangJapanese &&
      std::u16string(icon.lfFaceName) == u"\u30e1\u30a4\u30ea\u30aa") {
    if (Lang_IsWindows7()) {
      CopyFace(lf, u"Meiryo UI");
      lf->lfCharSet = DEFAULT_CHARSET;
      return;
    }
    LOGFONTW gui{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
    CopyFace(lf, gui.lfFaceName);
    lf->lfCharSet = gui.lfCharSet;
    return;
  }
  CopyFace(lf, icon.lfFaceName);
  lf->lfCharSet = icon.lfCharSet;
}

void Lang_SetFontRecursive(CWnd* wnd, CFont* font) {
  if (!wnd) return;
  HWND window = wnd->GetSafeHwnd();
  if (!window) return;
  SendMessageW(window, WM_SETFONT, (WPARAM)(font ? (HFONT)*font : nullptr), TRUE);
  SendMessageW(window, WM_FONTCHANGE, 0, 0);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    Lang_SetFontRecursive(CWnd::FromHandle(child), font);
}

void Lang_ApplyDialogFont(HWND window) {
  if (!Lang_IsCjkUserLanguage()) return;
  LOGFONTW lf{};
  HFONT current = (HFONT)SendMessageW(window, WM_GETFONT, 0, 0);
  GetObjectW(current ? (HGDIOBJ)current : GetStockObject(SYSTEM_FONT), sizeof lf, &lf);
  Lang_ChooseFontFace(&lf);
  CFont* font = new CFont;
  font->CreateFontIndirect(&lf);
  Lang_FontList.Add(font);
  Lang_SetFontRecursive(CWnd::FromHandle(window), font);
}
