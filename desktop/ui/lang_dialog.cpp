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
// too short for the text the pack gave it is made as tall as the text
// needs, downwards: its width and the rest of the dialog stay. A template
// sizes its statics for a line of its own font, and a line of a script
// the font lacks, drawn in the face that fills it in, stands taller; the
// user sees the whole text rather than marks cut at its edges. The text is
// measured as the static lays it out (its font and width, wrapped unless
// it is a single line, tabs expanded, prefixes as its style says).
void FitStaticToText(HWND window) {
  WCHAR name[16] = {};
  GetClassNameW(window, name, 16);
  if (CZR_WideString(name).CompareNoCase(u"Static") != 0) return;
  const DWORD style = (DWORD)GetWindowLongW(window, GWL_STYLE);
  const DWORD type = style & SS_TYPEMASK;
  if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP)
    return;
  UINT format = DT_CALCRECT | DT_EXPANDTABS;
  if (style & SS_CENTERIMAGE) format |= DT_SINGLELINE;
  else if (type != SS_LEFTNOWORDWRAP) format |= DT_WORDBREAK;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  if (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_RTLREADING) format |= DT_RTLREADING;
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return;
  std::u16string text((size_t)length + 1, u'\0');
  text.resize((size_t)std::max(0, GetWindowTextW(window, &text[0], length + 1)));
  RECT client{};
  GetClientRect(window, &client);
  HDC dc = GetDC(window);
  if (!dc) return;
  HFONT font = (HFONT)SendMessageW(window, WM_GETFONT, 0, 0);
  HGDIOBJ old = SelectObject(dc, font ? (HGDIOBJ)font : GetStockObject(SYSTEM_FONT));
  RECT needs{0, 0, client.right - client.left, 0};
  const int height = DrawTextW(dc, text.c_str(), (int)text.size(), &needs, format);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  const int more = height - (client.bottom - client.top);
  if (more <= 0) return;
  RECT frame{};
  GetWindowRect(window, &frame);
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top + more,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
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
  if (!text.IsEmpty()) FitStaticToText(window);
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
