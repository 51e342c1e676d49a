// The hyperlink static: set-up, sizing, colours, cursor, tooltip and opening
// its target.
#include "desktop/ui/controls/hyperlink.h"

#include <string>

#include "desktop/ui/lang_module.h"

namespace {

// Turns a static control into a link whose look follows its state fields. Subclassing prepares it
// in a fixed order: target and text, underlined font, window size, cursor, then tooltip. Mouse
// moves flip the hover flag and force a repaint, during which the reflected colour handler picks
// the text colour. A click hands the target to the shell, with the ".htm" browser command as
// fallback, and the numeric result either marks the link visited or selects an error text. Setters
// called before a window exists just store their values, and subclassing applies them.
const CZR_ByteString kSection("Ostrand");

std::u16string Fetch(uint32_t id) {
  CZR_WideString text;
  Lang_GetString(text, kSection, id);
  return std::u16string(text.c_str(), (size_t)text.GetLength());
}

// The string id of a ShellExecute result's text; 0 for the unknown-error
// string.
uint32_t ErrorStringId(int32_t code) {
  // The cases are ShellExecute's error values, such as 2 for a file not found and 31 for no
  // associated program. An unlisted code, say 10, falls through to 0, and ReportError then shows
  // the generic text with the number.
  switch (code) {
    case 0: return 1231;
    case 2: return 1233;
    case 3: return 1232;
    case 5: return 1235;
    case 8: return 1242;
    case 11: return 1234;
    case 26: return 1243;
    case 27: return 1236;
    case 28: return 1239;
    case 29: return 1238;
    case 30: return 1237;
    case 31: return 1241;
    case 32: return 1240;
  }
  return 0;
}

}  // namespace

BEGIN_MESSAGE_MAP(CZRHyperLink, CStatic)
ON_CONTROL_REFLECT(STN_CLICKED, OnClicked)
ON_WM_CTLCOLOR_REFLECT()
ON_WM_SETCURSOR()
ON_WM_MOUSEMOVE()
END_MESSAGE_MAP()

CZRHyperLink::CZRHyperLink() : m_HoverColour(GetSysColor(COLOR_HIGHLIGHT)) {}

// The cursor is destroyed however it was set, so a handle still held from SetLinkCursor belongs to
// the control.
CZRHyperLink::~CZRHyperLink() {
  m_LinkFont.DeleteObject();
  if (m_LinkCursor) DestroyCursor(m_LinkCursor);
}

BOOL CZRHyperLink::PreTranslateMessage(MSG* msg) {
  // The tooltip sees the mouse through these relayed messages; until PreSubclassWindow creates it
  // there is no handle to relay to.
  if (m_ToolTip.GetSafeHwnd()) m_ToolTip.RelayEvent(msg);
  return CStatic::PreTranslateMessage(msg);
}

void CZRHyperLink::MakeLinkFont() {
  LOGFONTW lf{};
  CFont* current = GetFont();
  if (current) current->GetLogFont(&lf);
  else GetObjectW(GetStockObject(SYSTEM_FONT), sizeof lf, &lf);
  lf.lfUnderline = (BYTE)(m_Underline ? 1 : 0);
  Lang_ChooseFontFace(&lf);
  // On a repeated call the control's current font is m_LinkFont itself, so its LOGFONT must be
  // read before this deletion. The CFont must also be empty before a new font is created in it.
  m_LinkFont.DeleteObject();
  m_LinkFont.CreateFontIndirect(&lf);
  SetFont(&m_LinkFont, TRUE);
}

void CZRHyperLink::PreSubclassWindow() {
  // Without SS_NOTIFY a static sends no STN_CLICKED and lets mouse messages pass to the window
  // beneath.
  SetWindowLongW(m_hWnd, GWL_STYLE, GetWindowLongW(m_hWnd, GWL_STYLE) | SS_NOTIFY);
  CString text;
  GetWindowText(text);
  // A target given through SetURL before subclassing wins; otherwise the caption serves as the
  // target.
  if (m_URL.IsEmpty()) m_URL = CZR_WideString(text.GetString(), text.GetLength());
  if (text.IsEmpty()) SetWindowText(m_URL.c_str());
  // The font comes first because PositionWindow measures with m_LinkFont, and the tooltip's
  // rectangle is read after the resize.
  MakeLinkFont();
  PositionWindow();
  SetDefaultCursor();
  m_ToolTip.Create(this);
  RECT client;
  GetClientRect(&client);
  m_ToolTip.AddTool(this, m_URL.c_str(), &client, 1);
  CStatic::PreSubclassWindow();
}

// Changes the target but not the caption. With mail nonzero, pass the bare address, since
// OnClicked adds the "mailto:" prefix.
void CZRHyperLink::SetURL(const CZR_WideString& url, int32_t mail) {
  m_URL = url;
  m_Mail = mail;
  if (::IsWindow(m_hWnd)) {
    PositionWindow();
    m_ToolTip.UpdateTipText(m_URL.c_str(), this, 1);
  }
}

CString CZRHyperLink::GetURL() const { return CString(m_URL.c_str(), m_URL.GetLength()); }

void CZRHyperLink::SetColours(COLORREF link, COLORREF visited, COLORREF hover) {
  m_LinkColour = link;
  m_VisitedColour = visited;
  m_HoverColour = hover == (COLORREF)-1 ? GetSysColor(COLOR_HIGHLIGHT) : hover;
  if (::IsWindow(m_hWnd)) Invalidate();
}

void CZRHyperLink::SetVisited(int32_t visited) {
  m_Visited = visited;
  if (::IsWindow(m_hWnd)) Invalidate();
}

void CZRHyperLink::SetLinkCursor(HCURSOR cursor) {
  // Null must be stored first: SetDefaultCursor returns at once while a cursor is set.
  m_LinkCursor = cursor;
  if (!cursor) SetDefaultCursor();
}

int CZRHyperLink::SetUnderline(int32_t underline) {
  m_Underline = underline;
  // Returns 0 with no window; the flag is kept and takes effect when PreSubclassWindow builds the
  // font.
  if (!::IsWindow(m_hWnd)) return 0;
  MakeLinkFont();
  Invalidate();
  return 1;
}

void CZRHyperLink::SetAutoSize(int32_t autoSize) {
  m_AutoSize = autoSize;
  if (::IsWindow(m_hWnd)) PositionWindow();
}

void CZRHyperLink::ReportError(int32_t code) {
  std::u16string text;
  if (const uint32_t id = code >= 0 && code <= 32 ? ErrorStringId(code) : 0) {
    text = Fetch(id);
  } else {
    // Only the first "%d" takes the code; nothing else of a pack's text is
    // read as a format.
    text = Fetch(1244);
    const size_t at = text.find(u"%d");
    if (at != std::u16string::npos) {
      const std::string number = std::to_string(code);
      text.replace(at, 2, std::u16string(number.begin(), number.end()));
    }
  }
  const std::u16string message = Fetch(1245) + text;
  AfxMessageBox(message.c_str(), MB_ICONEXCLAMATION);
}

void CZRHyperLink::PositionWindow() {
  if (!::IsWindow(m_hWnd) || !m_AutoSize) return;
  RECT r;
  GetWindowRect(&r);
  // SetWindowPos expects a child's position in its parent's client coordinates, not the screen's.
  if (CWnd* parent = GetParent()) parent->ScreenToClient(&r);
  CString text;
  GetWindowText(text);
  SIZE extent{0, 0};
  {
    CClientDC dc(this);
    CFont* old = dc.SelectObject(&m_LinkFont);
    const std::u16string all(text.GetString(), (size_t)text.GetLength());
    const size_t feed = all.find(u'\n');
    if (feed != std::u16string::npos) {
      const SIZE first = dc.GetTextExtent(CString(all.substr(0, feed)));
      const SIZE second = dc.GetTextExtent(CString(all.substr(feed + 1)));
      extent.cx = first.cx > second.cx ? first.cx : second.cx;
      extent.cy = 2 * first.cy;
    } else {
      extent = dc.GetTextExtent(text);
    }
    dc.SelectObject(old);
  }
  const DWORD style = GetStyle();
  // Centring shrinks both sides equally: a height of 40 around text 16 high loses 12 at the top
  // and 12 at the bottom. Otherwise the top edge stays fixed.
  if (style & SS_CENTERIMAGE)
    InflateRect(&r, 0, -((r.bottom - r.top) - extent.cy) / 2);
  else
    r.bottom = r.top + extent.cy;
  // The edge the text is aligned to stays put, so resizing does not shift the visible text.
  if (style & SS_CENTER)
    InflateRect(&r, -((r.right - r.left) - extent.cx) / 2, 0);
  else if (style & SS_RIGHT)
    r.left = r.right - extent.cx;
  else
    r.right = r.left + extent.cx;
  SetWindowPos(nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
}

void CZRHyperLink::SetDefaultCursor() {
  if (m_LinkCursor) return;
  char16_t folder[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a length written, so the buffer cannot be
  // used.
  if (n == 0 || n >= MAX_PATH) return;
  const std::u16string path = std::u16string(folder, n) + u"\\winhlp32.exe";
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) return;
  // A cursor loaded from a module is tied to it; the copy outlives FreeLibrary and is the
  // control's to destroy.
  if (HCURSOR hand = LoadCursorW(module, MAKEINTRESOURCEW(106))) m_LinkCursor = CopyIcon(hand);
  FreeLibrary(module);
}

LONG CZRHyperLink::GetRegKeyDefault(HKEY root, const char16_t* subKey, char16_t* out) {
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key);
  if (opened != ERROR_SUCCESS) return opened;
  // Zeroed first, so a value stored without a terminator still ends inside.
  for (int i = 0; i < MAX_PATH; ++i) out[i] = 0;
  DWORD size = MAX_PATH;  // bytes
  // The size is in bytes, so at most 130 of the 260 units are filled. A missing or longer value
  // yields an empty string, yet the function still returns ERROR_SUCCESS, as opening the key
  // decides the result.
  if (RegQueryValueExW(key, nullptr, nullptr, nullptr, (LPBYTE)out, &size) != ERROR_SUCCESS)
    out[0] = 0;
  RegCloseKey(key);
  return ERROR_SUCCESS;
}

INT_PTR CZRHyperLink::GoToURL(HWND owner, const CZR_WideString& url, int show, int32_t force) {
  INT_PTR result = 0;
  if (!force) {
    result = (INT_PTR)ShellExecuteW(owner, u"open", url.c_str(), nullptr, nullptr, show);
    // ShellExecute reports success by a value above 32.
    if (result > 32) return result;
  }
  char16_t klass[MAX_PATH];
  if (GetRegKeyDefault(HKEY_CLASSES_ROOT, u".htm", klass) != ERROR_SUCCESS) return result;
  const std::u16string commandKey = std::u16string(klass) + u"\\shell\\open\\command";
  char16_t command[MAX_PATH];
  if (GetRegKeyDefault(HKEY_CLASSES_ROOT, commandKey.c_str(), command) != ERROR_SUCCESS)
    return result;
  std::u16string line(command);
  // The quoted placeholder is sought first so that its opening quote goes too: app.exe -u "%1"
  // becomes app.exe -u, then the URL. Whatever followed the placeholder is dropped.
  size_t cut = line.find(u"\"%1\"");
  if (cut == std::u16string::npos) cut = line.find(u"%1");
  if (cut != std::u16string::npos) line.resize(cut);
  line += u' ';
  line.append(url.c_str(), (size_t)url.GetLength());
  STARTUPINFOW startup{};
  startup.cb = 68;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the modifiable buffer rather than
  // c_str().
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return 0;
  // Nobody waits for the browser: its handles are closed, and the result
  // says that it started.
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  // Any value above 32 counts as success for OnClicked, matching ShellExecute's convention.
  return 33;
}

void CZRHyperLink::OnClicked() {
  // The mail branch ignores the shell's result: no error box appears and the visited state stays
  // as it was.
  if (m_Mail) {
    const std::u16string target = u"mailto:" + std::u16string(m_URL.c_str(), (size_t)m_URL.GetLength());
    ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOW);
    return;
  }
  const INT_PTR r = GoToURL(nullptr, m_URL, SW_SHOW, 0);
  if (r > 32) {
    SetVisited(1);
  } else {
    m_Visited = 0;
    MessageBeep(MB_ICONEXCLAMATION);
    ReportError((int32_t)r);
  }
}

HBRUSH CZRHyperLink::CtlColor(CDC* dc, UINT) {
  if (m_Over) dc->SetTextColor(m_HoverColour);
  else if (m_Visited) dc->SetTextColor(m_VisitedColour);
  else dc->SetTextColor(m_LinkColour);
  // Transparent text and a hollow brush let the background already there show through.
  dc->SetBkMode(TRANSPARENT);
  return (HBRUSH)GetStockObject(NULL_BRUSH);
}

BOOL CZRHyperLink::OnSetCursor(CWnd*, UINT, UINT) {
  if (!m_LinkCursor) return FALSE;
  ::SetCursor(m_LinkCursor);
  return TRUE;
}

void CZRHyperLink::OnMouseMove(UINT, CPoint point) {
  Default();
  if (!m_Over) {
    // Set before the redraw, because RDW_UPDATENOW paints immediately and CtlColor reads the flag.
    m_Over = 1;
    RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
    // Capture keeps moves coming once the pointer has left the client area; without it the test
    // below would miss the exit and the hover colour would stick.
    SetCapture();
    return;
  }
  RECT client;
  GetClientRect(&client);
  if (!PtInRect(&client, point)) {
    m_Over = 0;
    ReleaseCapture();
    RedrawWindow(nullptr, nullptr, RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
  }
}
