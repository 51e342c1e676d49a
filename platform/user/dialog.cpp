// Dialogs from templates, modal loops, message boxes, the system classes,
// the test handlers and the unattended record.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "platform/kernel/posix_error.h"
#include "platform/user/user_p.h"
#include "zr_win/user_controls.h"
#include "zr_win/user_input.h"
#include "zr_win/user_paint.h"
#include "zr_win/error.h"
#include "zr_win/resource.h"
#include "zr_win/thread.h"

#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13L
#endif

namespace zruser {
namespace {

// ---- Templates --------------------------------------------------------------

struct SzOrd {
  std::u16string text;
  WORD ord = 0;
  bool is_ord = false;
};

struct ItemTemplate {
  DWORD style = 0, exstyle = 0, id = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  SzOrd klass, title;
  std::vector<BYTE> data;
};

struct DialogTemplate {
  DWORD style = 0, exstyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  SzOrd menu, klass;
  std::u16string caption;
  bool has_font = false;
  WORD point_size = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::u16string face;
  std::vector<ItemTemplate> items;
};

class Reader {
 public:
  Reader(const BYTE* p, size_t size) : m_p(p), m_size(size) {}
  bool ok() const { return m_ok; }
  template <typename T>
  T Get() {
    T v{};
    if (m_pos > m_size || m_size - m_pos < sizeof(T)) {
      m_ok = false;
      return v;
    }
    memcpy(&v, m_p + m_pos, sizeof(T));
    m_pos += sizeof(T);
    return v;
  }
  std::u16string Text() {
    std::u16string s;
    for (;;) {
      WORD c = Get<WORD>();
      if (!m_ok || c == 0) return s;
      s += (char16_t)c;
    }
  }
  SzOrd NameOrOrd() {
    SzOrd r;
    WORD first = Get<WORD>();
    if (!m_ok || first == 0) return r;
    if (first == 0xFFFF) {
      r.is_ord = true;
      r.ord = Get<WORD>();
      return r;
    }
    r.text += (char16_t)first;
    r.text += Text();
    return r;
  }
  void Align4() { m_pos = (m_pos + 3) & ~(size_t)3; }
  void Skip(size_t n) {
    if (m_pos > m_size || m_size - m_pos < n) m_ok = false;
    else m_pos += n;
  }
  size_t pos() const { return m_pos; }
  const BYTE* at() const { return m_p + m_pos; }

 private:
  const BYTE* m_p;
  size_t m_size;
  size_t m_pos = 0;
  bool m_ok = true;
};

// DLGTEMPLATEEX (signature 0xFFFF) or DLGTEMPLATE; false when the bytes end
// early.
bool ParseTemplate(const BYTE* p, size_t size, DialogTemplate* t) {
  Reader r(p, size);
  WORD ver = r.Get<WORD>(), sig = r.Get<WORD>();
  bool ex = ver == 1 && sig == 0xFFFF;
  WORD count;
  if (ex) {
    r.Get<DWORD>();  // help id
    t->exstyle = r.Get<DWORD>();
    t->style = r.Get<DWORD>();
  } else {
    r = Reader(p, size);
    t->style = r.Get<DWORD>();
    t->exstyle = r.Get<DWORD>();
  }
  count = r.Get<WORD>();
  t->x = r.Get<short>();
  t->y = r.Get<short>();
  t->cx = r.Get<short>();
  t->cy = r.Get<short>();
  t->menu = r.NameOrOrd();
  t->klass = r.NameOrOrd();
  t->caption = r.Text();
  if (t->style & DS_SETFONT) {
    t->has_font = true;
    t->point_size = r.Get<WORD>();
    if (ex) {
      t->weight = r.Get<WORD>();
      t->italic = r.Get<BYTE>();
      t->charset = r.Get<BYTE>();
    }
    t->face = r.Text();
  }
  if (!r.ok()) return false;
  for (WORD i = 0; i < count; ++i) {
    ItemTemplate it;
    r.Align4();
    if (ex) {
      r.Get<DWORD>();  // help id
      it.exstyle = r.Get<DWORD>();
      it.style = r.Get<DWORD>();
    } else {
      it.style = r.Get<DWORD>();
      it.exstyle = r.Get<DWORD>();
    }
    it.x = r.Get<short>();
    it.y = r.Get<short>();
    it.cx = r.Get<short>();
    it.cy = r.Get<short>();
    it.id = ex ? r.Get<DWORD>() : r.Get<WORD>();
    it.klass = r.NameOrOrd();
    it.title = r.NameOrOrd();
    WORD extra = r.Get<WORD>();
    if (!r.ok()) return false;
    const BYTE* d = r.at();
    r.Skip(extra);
    if (!r.ok()) return false;
    it.data.assign(d, d + extra);
    t->items.push_back(std::move(it));
  }
  return true;
}

// Dialog units to pixels: base units 6 x 14 at 96 DPI.
int DuX(int v) { return MulDiv(v, 6 * ScreenDpiX(), 4 * 96); }
int DuY(int v) { return MulDiv(v, 14 * ScreenDpiY(), 8 * 96); }

const char16_t* AtomClass(WORD atom) {
  switch (atom) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
  }
  return nullptr;
}

// ---- Handlers and the record ----------------------------------------------

std::atomic<ZRMessageBoxHandler> g_box_handler{nullptr};
std::atomic<void*> g_box_context{nullptr};
std::atomic<ZRDialogHandler> g_dialog_handler{nullptr};
std::atomic<void*> g_dialog_context{nullptr};

std::string RecordFile() {
  const char* f = getenv("ZR_UI_RECORD");
  return f ? f : "";
}

std::string Json(const std::u16string& s) {
  std::string u = ToUtf8(s), out = "\"";
  for (unsigned char c : u) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

void AppendRecord(const std::string& line) {
  std::string path = RecordFile();
  if (path.empty()) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string l = line + "\n";
  ssize_t n = write(fd, l.data(), l.size());
  (void)n;
  close(fd);
}

std::u16string TextOf(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::u16string s((size_t)n + 1, u'\0');
  int got = GetWindowTextW(h, &s[0], n + 1);
  s.resize((size_t)(got > 0 ? got : 0));
  return s;
}

bool IsPushButton(HWND h) {
  WCHAR name[16];
  if (!GetClassNameW(h, name, 16)) return false;
  std::u16string n = name;
  for (auto& c : n)
    if (c >= u'A' && c <= u'Z') c = (char16_t)(c + 32);
  if (n != u"button") return false;
  DWORD type = (DWORD)GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// The top-level window a window lies in (itself when it is one).
HWND TopLevelOf(HWND w) {
  while (w && (GetWindowLongW(w, GWL_STYLE) & WS_CHILD)) w = GetParent(w);
  return w;
}

// A control of the dialog (its own child, or deeper); not the dialog.
bool InDialog(HWND dialog, HWND w) {
  if (!dialog || w == dialog) return false;
  while (w && (GetWindowLongW(w, GWL_STYLE) & WS_CHILD)) {
    w = GetParent(w);
    if (w == dialog) return true;
  }
  return false;
}

bool IsDialog(HWND h) {
  Lock lock(Mutex());
  Window* w = Find(h);
  return w && w->dialog;
}

// The dialog's default push button's id (DM_GETDEFID), or 0.
int DefaultId(HWND dialog) {
  const LRESULT d = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  return HIWORD(d) == DC_HASDEFID ? (int)LOWORD(d) : 0;
}

// The default button's frame is on the push button that has the focus,
// else on the dialog's default button.
void MoveDefaultFrame(HWND dialog) {
  if (!IsDialog(dialog)) return;
  const HWND focus = GetFocus();
  const bool on_push = IsPushButton(focus) && GetParent(focus) == dialog;
  const int def_id = on_push ? 0 : DefaultId(dialog);
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsPushButton(c)) continue;
    const bool framed = on_push ? c == focus : GetDlgCtrlID(c) == def_id;
    const DWORD type = (DWORD)GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK;
    if (framed != (type == BS_DEFPUSHBUTTON))
      SendMessageW(c, BM_SETSTYLE, framed ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
}

// The dialog's controls that Tab stops at (WS_TABSTOP, showing, enabled),
// in their order.
std::vector<HWND> TabStops(HWND dialog) {
  std::vector<HWND> stops;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const DWORD style = (DWORD)GetWindowLongW(c, GWL_STYLE);
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) stops.push_back(c);
  }
  return stops;
}

// The tab stop after `from` (before it with `previous`), round; the first
// (the last) when `from` is none of them; null when there is none.
HWND NextTabStop(HWND dialog, HWND from, bool previous) {
  const std::vector<HWND> stops = TabStops(dialog);
  if (stops.empty()) return nullptr;
  while (from && GetParent(from) != dialog && InDialog(dialog, from)) from = GetParent(from);
  const auto at = std::find(stops.begin(), stops.end(), from);
  if (at == stops.end()) return previous ? stops.back() : stops.front();
  const size_t i = (size_t)(at - stops.begin()), n = stops.size();
  return stops[previous ? (i + n - 1) % n : (i + 1) % n];
}

// The character a control's text underlines ("&" before it; "&&" is an
// ampersand), folded to lower case; 0 for none.
char32_t Mnemonic(const std::u16string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    return (char32_t)towlower((wint_t)text[i + 1]);
  }
  return 0;
}

// The dialog's button (showing, enabled) whose underlined letter is `c`.
HWND MnemonicButton(HWND dialog, char16_t c) {
  const char32_t key = (char32_t)towlower((wint_t)c);
  if (!key) return nullptr;
  for (HWND b = GetWindow(dialog, GW_CHILD); b; b = GetWindow(b, GW_HWNDNEXT)) {
    if (!IsWindowVisible(b) || !IsWindowEnabled(b)) continue;
    const UINT code = (UINT)SendMessageW(b, WM_GETDLGCODE, 0, 0);
    if ((code & DLGC_BUTTON) && Mnemonic(TextOf(b)) == key) return b;
  }
  return nullptr;
}

// Return: the push button with the focus, else the default one, unless it
// is disabled; without a default button IDOK, whatever the dialog makes of
// it (it may have no such control).
void PressDefault(HWND dialog) {
  HWND button = GetFocus();
  int id = 0;
  if (InDialog(dialog, button) &&
      (SendMessageW(button, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
    id = GetDlgCtrlID(button);
  } else {
    id = DefaultId(dialog);
    if (!id) id = IDOK;
    button = GetDlgItem(dialog, id);
  }
  if (button && !IsWindowEnabled(button)) return;
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

// The dialog's part of a key message for one of its controls (or itself):
// true when it was taken.
bool DialogKey(HWND dialog, const MSG* msg) {
  if (msg->message != WM_KEYDOWN && msg->message != WM_CHAR && msg->message != WM_SYSCHAR)
    return false;
  const UINT code = (UINT)SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg);
  if (code & DLGC_WANTMESSAGE) return false;
  switch (msg->message) {
    case WM_KEYDOWN:
      switch (msg->wParam) {
        case VK_TAB:
          if (code & DLGC_WANTTAB) return false;
          SendMessageW(dialog, WM_NEXTDLGCTL, GetKeyState(VK_SHIFT) < 0, 0);
          return true;
        case VK_RETURN:
          PressDefault(dialog);
          return true;
        case VK_ESCAPE:
          SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                       (LPARAM)GetDlgItem(dialog, IDCANCEL));
          return true;
      }
      return false;
    case WM_CHAR:
      // The characters of the keys above are the dialog's too.
      if (msg->wParam == u'\t') return !(code & DLGC_WANTTAB);
      if (msg->wParam == u'\r' || msg->wParam == 0x1B) return true;
      if (code & DLGC_WANTCHARS) return false;
      break;
    default:  // WM_SYSCHAR
      break;
  }
  // A button's underlined letter presses it; other buttons than push
  // buttons take the focus first.
  HWND button = MnemonicButton(dialog, (char16_t)msg->wParam);
  if (!button) return msg->message == WM_SYSCHAR;
  if (!(SendMessageW(button, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
    SetFocus(button);
  SendMessageW(button, BM_CLICK, 0, 0);
  return true;
}

// ---- The dialog window class ----------------------------------------------

LRESULT CALLBACK DialogClassProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  return DefDlgProcW(h, m, wp, lp);
}

LRESULT CALLBACK ButtonProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case BM_CLICK: {
      if (!IsWindowEnabled(h)) return 0;
      HWND parent = GetParent(h);
      int id = GetDlgCtrlID(h);
      DWORD type = (DWORD)GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK;
      if (type == BS_AUTOCHECKBOX) {
        Lock lock(Mutex());
        if (Window* w = Find(h)) w->check = !w->check;
      }
      if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)h);
      return 0;
    }
    case BM_GETCHECK: {
      Lock lock(Mutex());
      Window* w = Find(h);
      return w ? w->check : 0;
    }
    case BM_SETCHECK: {
      Lock lock(Mutex());
      if (Window* w = Find(h)) w->check = (int)wp;
      return 0;
    }
    case BM_SETSTYLE: {
      {
        Lock lock(Mutex());
        Window* w = Find(h);
        if (!w) return 0;
        w->style = (w->style & ~(DWORD)BS_TYPEMASK) | ((DWORD)wp & BS_TYPEMASK);
      }
      if (lp) InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      const LRESULT r = ButtonControlProc(h, m, wp, lp);
      MoveDefaultFrame(GetParent(h));
      return r;
    }
  }
  return ButtonControlProc(h, m, wp, lp);
}

LRESULT CALLBACK MessageBoxDlgProc(HWND h, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_INITDIALOG) return TRUE;
  if (m == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    int id = LOWORD(wp);
    // Escape and the close request: a box without Cancel ends only when
    // OK is its one answer, with IDOK.
    if (id == IDCANCEL && !GetDlgItem(h, IDCANCEL)) {
      if (!GetDlgItem(h, IDOK)) return TRUE;
      id = IDOK;
    }
    EndDialog(h, id);
    return TRUE;
  }
  return FALSE;
}

// Where dialogs and boxes are placed: the display's work area, else the
// screen.
RECT WorkArea() {
  RECT area;
  if (DisplayWorkArea(&area)) return area;
  HDC dc = GetDC(nullptr);
  area = RECT{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
  ReleaseDC(nullptr, dc);
  return area;
}

// The frame a window manager puts around a top-level window (none
// headless): a dialog's or box's window is its client area grown by it.
RECT FrameOf(HWND h) {
  Lock lock(Mutex());
  const Window* w = Find(h);
  return w && !w->parent ? w->frame : RECT{};
}

// The top left of a window cx x cy within the work area: the whole of it
// where it fits, else its top left (with a window manager's caption) at the
// area's top left.
POINT WithinWorkArea(const RECT& area, int x, int y, int cx, int cy) {
  return POINT{std::max<int>(area.left, std::min<int>(x, area.right - cx)),
               std::max<int>(area.top, std::min<int>(y, area.bottom - cy))};
}

// ---- Creating a dialog ------------------------------------------------------

HWND CreateFromTemplate(HINSTANCE inst, const BYTE* bytes, size_t size, HWND owner, DLGPROC proc,
                        LPARAM param, bool* visible) {
  DialogTemplate t;
  if (!bytes || !ParseTemplate(bytes, size, &t)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  EnsureSystemClasses();
  HFONT font = nullptr;
  if (t.has_font) {
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(t.point_size, ScreenDpiY(), 72);
    lf.lfWeight = t.weight;
    lf.lfItalic = t.italic;
    lf.lfCharSet = t.charset;
    size_t n = std::min<size_t>(t.face.size(), LF_FACESIZE - 1);
    std::copy(t.face.begin(), t.face.begin() + n, lf.lfFaceName);
    font = CreateFontIndirectW(&lf);
  }
  int x = DuX(t.x), y = DuY(t.y), cx = DuX(t.cx), cy = DuY(t.cy);
  bool child = (t.style & WS_CHILD) != 0;
  if (!child) {
    POINT o{0, 0};
    if (owner && !(t.style & DS_ABSALIGN)) ClientToScreen(owner, &o);
    x += o.x;
    y += o.y;
    const RECT area = WorkArea();
    // The template gives the client area; a window manager's frame goes
    // around it, its top left where the template places the dialog.
    RECT frame{};
    DisplayFrame(&frame);
    cx += frame.left + frame.right;
    cy += frame.top + frame.bottom;
    if (t.style & DS_CENTER) {
      x = area.left + (area.right - area.left - cx) / 2;
      y = area.top + (area.bottom - area.top - cy) / 2;
    }
    // Within the work area (centred or not, as boxes are), frame and all.
    const POINT p = WithinWorkArea(area, x, y, cx, cy);
    x = p.x;
    y = p.y;
  }
  *visible = (t.style & WS_VISIBLE) != 0;
  LPCWSTR klass = u"#32770";
  if (t.klass.is_ord) klass = MAKEINTRESOURCEW(t.klass.ord);
  else if (!t.klass.text.empty()) klass = t.klass.text.c_str();
  // The dialog procedure sees messages from WM_SETFONT on.
  HWND h = CreateWindowExW(t.exstyle, klass, t.caption.c_str(), t.style & ~WS_VISIBLE, x, y, cx,
                           cy, owner, nullptr, inst, (LPVOID)param);
  if (!h) {
    if (font) DeleteObject(font);
    return nullptr;
  }
  {
    Lock lock(Mutex());
    Window* w = Find(h);
    w->dialog = true;
    w->dlgproc = proc;
    w->owned_font = font;
  }
  if (font) SendMessageW(h, WM_SETFONT, (WPARAM)font, FALSE);
  for (const ItemTemplate& it : t.items) {
    LPCWSTR ck = nullptr;
    if (it.klass.is_ord) ck = AtomClass(it.klass.ord);
    else ck = it.klass.text.c_str();
    // A title given as a number goes in its ordinal form (an icon static
    // loads the icon of that number).
    const char16_t ordinal[] = {0xFFFF, (char16_t)it.title.ord, 0};
    LPCWSTR title = it.title.is_ord ? ordinal : it.title.text.c_str();
    HWND c = ck ? CreateWindowExW(it.exstyle, ck, title, it.style | WS_CHILD, DuX(it.x), DuY(it.y),
                                  DuX(it.cx), DuY(it.cy), h, (HMENU)(UINT_PTR)(WORD)it.id, inst,
                                  it.data.empty() ? nullptr : (LPVOID)it.data.data())
                : nullptr;
    if (!c) {
      if (t.style & DS_NOFAILCREATE) continue;
      DestroyWindow(h);
      return nullptr;
    }
    if (font) SendMessageW(c, WM_SETFONT, (WPARAM)font, FALSE);
    if ((it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && IsPushButton(c)) {
      Lock lock(Mutex());
      if (Window* w = Find(h)) w->def_id = (int)(WORD)it.id;
    }
  }
  // The focus goes to the first tab stop unless the dialog procedure set
  // it (and answered FALSE).
  const HWND first_tab = NextTabStop(h, nullptr, false);
  if (SendMessageW(h, WM_INITDIALOG, (WPARAM)first_tab, param) && IsWindow(first_tab) &&
      InDialog(h, first_tab))
    SetFocus(first_tab);
  return h;
}

void Activate(HWND h) {
  ShowWindow(h, SW_SHOW);
  SetActiveWindow(h);
  CallCbtHooks(HCBT_ACTIVATE, (WPARAM)h, 0);
}

bool Ended(HWND h, INT_PTR* result) {
  Lock lock(Mutex());
  Window* w = Find(h);
  if (!w) return true;
  if (w->ended) *result = w->result;
  return w->ended;
}

void Note(const std::string& what) { fprintf(stderr, "zr-platform (no user present): %s\n", what.c_str()); }

// Runs messages until the dialog ends; `on_shown` runs once it is shown and
// active, `at_idle` decides at each idle moment.
template <typename S, typename F>
INT_PTR RunModal(HWND h, HWND owner, S on_shown, F at_idle) {
  bool owner_enabled = owner && IsWindowEnabled(owner);
  if (owner_enabled) EnableWindow(owner, FALSE);
  INT_PTR result = -1;
  bool shown = false;
  int idle_count = 0;
  bool quit = false;
  int quit_code = 0;
  for (;;) {
    if (Ended(h, &result)) break;
    // A cancelled thread's dialogs and boxes end at once.
    if (ZRPlatform_IsThreadCancelled()) {
      EndDialog(h, GetDlgItem(h, IDCANCEL) ? IDCANCEL : IDOK);
      continue;
    }
    MSG msg;
    if (NextMessage(&msg, nullptr, 0, 0, true, 0)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quit_code = (int)msg.wParam;
        EndDialog(h, IDCANCEL);
        continue;
      }
      if (PreTranslate(&msg)) continue;
      if (!IsDialogMessageW(h, &msg)) DispatchMessageW(&msg);
      continue;
    }
    if (!shown) {
      shown = true;
      Activate(h);
      on_shown();
      continue;
    }
    if (at_idle(idle_count++)) continue;
    // Nothing decided: wait for the next message.
    if (Ended(h, &result)) break;
    if (NextMessage(&msg, nullptr, 0, 0, false, -1)) continue;
  }
  if (owner_enabled) EnableWindow(owner, TRUE);
  // The owner is active again, its focus where it was (an owner of this
  // thread: the focus and the active window are the thread's).
  const HWND top = TopLevelOf(owner);
  if (top && IsWindowVisible(top) &&
      GetWindowThreadProcessId(top, nullptr) == GetCurrentThreadId()) {
    SetActiveWindow(top);
    if (HWND focus = LastFocus(top)) SetFocus(focus);
  }
  if (quit) PostQuitMessage(quit_code);
  return result;
}

}  // namespace

void EnsureSystemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A thread being cancelled is woken from its message waits.
    ZRPlatform_AddCancelWaker([](DWORD thread) { PostThreadMessageW(thread, WM_NULL, 0, 0); });
    struct {
      const char16_t* name;
      WNDPROC proc;
    } classes[] = {{u"#32770", DialogClassProc}, {u"Button", ButtonProc},
                   {u"Static", StaticControlProc},  {u"Edit", EditControlProc},
                   {u"tooltips_class32", TooltipControlProc},
                   {u"ListBox", DefWindowProcW}, {u"ComboBox", DefWindowProcW},
                   {u"ScrollBar", DefWindowProcW}, {u"msctls_progress32", ProgressProc}};
    for (auto& c : classes) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = c.proc;
      wc.lpszClassName = c.name;
      // Dialogs erase with the face colour (a system colour index plus one).
      if (c.proc == DialogClassProc) wc.hbrBackground = (HBRUSH)(ULONG_PTR)(15 + 1);
      RegisterClassW(&wc);
    }
  });
}

}  // namespace zruser

using namespace zruser;

namespace {

const BYTE* FindTemplate(HINSTANCE inst, LPCWSTR name, size_t* size) {
  HRSRC r = FindResourceW(inst, name, RT_DIALOG);
  if (!r) return nullptr;
  HGLOBAL g = LoadResource(inst, r);
  *size = SizeofResource(inst, r);
  return (const BYTE*)LockResource(g);
}

// What a dialog's unattended end looks like: IDOK, else IDCANCEL, when such a
// push button exists and is enabled.
bool AutoEnd(HWND h) {
  for (int id : {IDOK, IDCANCEL}) {
    HWND b = GetDlgItem(h, id);
    if (b && IsPushButton(b) && IsWindowEnabled(b)) {
      Note("dialog \"" + ToUtf8(TextOf(h)) + "\" ends with " + (id == IDOK ? "IDOK" : "IDCANCEL"));
      // The program's own handler of the button runs first.
      SendMessageW(b, BM_CLICK, 0, 0);
      INT_PTR ignored;
      if (!Ended(h, &ignored)) EndDialog(h, id);
      return true;
    }
  }
  return false;
}

void RecordDialog(HWND h, INT_PTR result) {
  if (RecordFile().empty()) return;
  std::string line = "{\"kind\":\"dialog\",\"caption\":" + Json(TextOf(h)) + ",\"controls\":[";
  struct Ctx {
    std::string* line;
    bool first;
  } ctx{&line, true};
  EnumChildWindows(
      h,
      [](HWND c, LPARAM lp) -> BOOL {
        auto* x = (Ctx*)lp;
        if (!x->first) *x->line += ",";
        x->first = false;
        *x->line += "{\"id\":" + std::to_string(GetDlgCtrlID(c)) + ",\"text\":" + Json(TextOf(c)) + "}";
        return TRUE;
      },
      (LPARAM)&ctx);
  line += "],\"result\":" + std::to_string((long long)result) + "}";
  AppendRecord(line);
}

INT_PTR RunDialog(HWND h, HWND owner, bool destroy = true) {
  INT_PTR r = RunModal(h, owner, [] {}, [h](int idle_count) {
    ZRDialogHandler handler = g_dialog_handler.load();
    if (handler) {
      handler(h, idle_count, g_dialog_context.load());
      return false;
    }
    // On a display the user ends it.
    if (UserPresent()) return false;
    // The first idle moment at which IDOK or IDCANCEL is there and enabled.
    return AutoEnd(h);
  });
  RecordDialog(h, r);
  if (destroy) DestroyWindow(h);
  return r;
}

}  // namespace

extern "C" {

HWND CreateDialogIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tmpl, HWND owner, DLGPROC proc,
                                LPARAM param) {
  bool visible = false;
  HWND h = CreateFromTemplate(inst, (const BYTE*)tmpl, SIZE_MAX / 2, owner, proc, param, &visible);
  if (h && visible) Activate(h);
  return h;
}

HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  size_t size = 0;
  const BYTE* t = FindTemplate(inst, name, &size);
  if (!t) return nullptr;
  bool visible = false;
  HWND h = CreateFromTemplate(inst, t, size, owner, proc, param, &visible);
  if (h && visible) Activate(h);
  return h;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE inst, LPCDLGTEMPLATEW tmpl, HWND owner, DLGPROC proc,
                                LPARAM param) {
  bool visible = false;
  HWND h = CreateFromTemplate(inst, (const BYTE*)tmpl, SIZE_MAX / 2, owner, proc, param, &visible);
  if (!h) return -1;
  return RunDialog(h, owner);
}

INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  size_t size = 0;
  const BYTE* t = FindTemplate(inst, name, &size);
  if (!t) return -1;
  bool visible = false;
  HWND h = CreateFromTemplate(inst, t, size, owner, proc, param, &visible);
  if (!h) return -1;
  return RunDialog(h, owner);
}

}  // extern "C"

INT_PTR ZRPlatform_RunModalDialog(HINSTANCE inst, LPCWSTR name, HWND owner, DLGPROC proc,
                                  LPARAM param, HWND* dialog) {
  if (dialog) *dialog = nullptr;
  size_t size = 0;
  const BYTE* t = FindTemplate(inst, name, &size);
  if (!t) return -1;
  bool visible = false;
  HWND h = CreateFromTemplate(inst, t, size, owner, proc, param, &visible);
  if (!h) return -1;
  if (dialog) *dialog = h;
  return RunDialog(h, owner, false);
}

extern "C" {

BOOL EndDialog(HWND h, INT_PTR result) {
  {
    Lock lock(Mutex());
    Window* w = Find(h);
    if (!w || !w->dialog) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    w->ended = true;
    w->result = result;
    w->visible = false;
  }
  PostMessageW(h, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

LRESULT DefDlgProcW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  DLGPROC proc = nullptr;
  {
    Lock lock(Mutex());
    Window* w = Find(h);
    if (w && w->dialog) {
      proc = w->dlgproc;
      w->dlg_result = 0;
    }
  }
  if (proc) {
    INT_PTR r = proc(h, m, wp, lp);
    if (r) {
      // These answer their value itself, not through DWLP_MSGRESULT.
      if (m == WM_INITDIALOG || m == WM_QUERYDRAGICON ||
          (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC))
        return r;
      return GetWindowLongPtrW(h, DWLP_MSGRESULT);
    }
  }
  switch (m) {
    case WM_CLOSE: {
      // IDCANCEL even while that button is disabled: closing from the
      // title bar ends the dialog.
      HWND cancel = GetDlgItem(h, IDCANCEL);
      PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case DM_GETDEFID: {
      Lock lock(Mutex());
      Window* w = Find(h);
      return w && w->def_id ? MAKELONG(w->def_id, DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
      {
        Lock lock(Mutex());
        if (Window* w = Find(h)) w->def_id = (int)wp;
      }
      MoveDefaultFrame(h);
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      // To the control given (lParam TRUE), else to the next tab stop, or
      // the previous one (wParam nonzero).
      const HWND to = LOWORD(lp) ? (HWND)wp : NextTabStop(h, GetFocus(), wp != 0);
      if (InDialog(h, to)) SetFocus(to);
      return 0;
    }
    case WM_NCDESTROY: {
      HFONT f = nullptr;
      {
        Lock lock(Mutex());
        if (Window* w = Find(h)) {
          f = w->owned_font;
          w->owned_font = nullptr;
        }
      }
      if (f) DeleteObject(f);
      return 0;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

BOOL MapDialogRect(HWND h, LPRECT r) {
  if (!IsWindow(h) || !r) return FALSE;
  r->left = DuX(r->left);
  r->right = DuX(r->right);
  r->top = DuY(r->top);
  r->bottom = DuY(r->bottom);
  return TRUE;
}

BOOL IsDialogMessageW(HWND h, LPMSG msg) {
  if (!msg || !IsWindow(h)) return FALSE;
  if (msg->hwnd != h && !InDialog(h, msg->hwnd)) return FALSE;
  if (!DialogKey(h, msg)) DispatchMessageW(msg);
  return TRUE;
}

// ---- Message boxes -------------------------------------------------------------

}  // extern "C"

namespace {

constexpr int kBoxIconId = 20, kBoxTextId = 0xFFFF;

struct BoxButton {
  int id;
  const char16_t* label;
};

std::vector<BoxButton> BoxButtons(UINT style) {
  static const BoxButton kOk[] = {{IDOK, u"OK"}};
  static const BoxButton kOkCancel[] = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
  static const BoxButton kAbortRetryIgnore[] = {
      {IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
  static const BoxButton kYesNoCancel[] = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
  static const BoxButton kYesNo[] = {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
  static const BoxButton kRetryCancel[] = {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
  static const BoxButton kCancelTryContinue[] = {
      {IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}};
  const BoxButton* first = kOk;
  size_t count = 1;
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: first = kOkCancel; count = 2; break;
    case MB_ABORTRETRYIGNORE: first = kAbortRetryIgnore; count = 3; break;
    case MB_YESNOCANCEL: first = kYesNoCancel; count = 3; break;
    case MB_YESNO: first = kYesNo; count = 2; break;
    case MB_RETRYCANCEL: first = kRetryCancel; count = 2; break;
    case MB_CANCELTRYCONTINUE: first = kCancelTryContinue; count = 3; break;
  }
  std::vector<BoxButton> b;
  for (size_t i = 0; i < count; ++i) b.push_back(first[i]);
  if (style & MB_HELP) b.push_back({IDHELP, u"Help"});
  return b;
}

// Places the box and its controls for their texts as they are now (a CBT
// hook may relabel the buttons when the box becomes active). The text is
// laid out as its static paints it (DrawTextW, DT_WORDBREAK, in the box's
// font): wrapped at 64 average characters, wider when that would make it
// taller than the screen allows, and never narrower than its longest word
// unless that is wider than the screen (the static then cuts it with an
// ellipsis). The icon is at its left, the buttons, all as wide as the
// widest label needs, are in a row centred under both; the box is at
// least as wide as that row, and centred on its owner's top-level window
// when that shows, else on the screen, and kept on the screen. Margins and
// gaps are in dialog units. (A right-to-left box mirrors all of it: the
// icon shows at the right, the first button rightmost.)
void LayoutBox(HWND box, HWND owner, const std::vector<BoxButton>& buttons) {
  const HWND text_wnd = GetDlgItem(box, kBoxTextId), icon_wnd = GetDlgItem(box, kBoxIconId);
  const RECT area = WorkArea();
  // The room for the box's client area: the work area less a window
  // manager's frame around it.
  const RECT frame = FrameOf(box);
  const int screen_w = area.right - area.left - frame.left - frame.right;
  const int screen_h = area.bottom - area.top - frame.top - frame.bottom;
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, (HGDIOBJ)SendMessageW(box, WM_GETFONT, 0, 0));
  const int margin_x = DuX(7), margin_y = DuY(7), icon_gap = DuX(7), row_gap = DuY(7);
  const int button_gap = DuX(4), button_h = DuY(14);
  const int icon = icon_wnd ? MulDiv(32, ScreenDpiX(), 96) : 0;
  const int icon_part = icon_wnd ? icon + icon_gap : 0;

  // The buttons' row: each as wide as the widest label needs, at least 50
  // dialog units.
  const int n = (int)buttons.size();
  int button_w = DuX(50);
  for (const BoxButton& b : buttons) {
    const SIZE label = TextExtent(dc, TextOf(GetDlgItem(box, b.id)), 0, DT_SINGLELINE);
    button_w = std::max(button_w, (int)label.cx + 2 * DuX(5));
  }
  button_w = std::max(1, std::min(button_w, (screen_w - 2 * margin_x - (n - 1) * button_gap) / n));
  const int row_w = n * button_w + (n - 1) * button_gap;

  // The text's width: at least its longest word, at most the screen's.
  const std::u16string text = TextOf(text_wnd);
  const UINT format = DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS;
  const int max_w = std::max(1, screen_w - 2 * margin_x - icon_part);
  const int max_h = std::max(TextExtent(dc, u"X", 0, DT_SINGLELINE).cy,
                             screen_h - 2 * margin_y - row_gap - button_h);
  const SIZE letters =
      TextExtent(dc, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 0, DT_SINGLELINE);
  const int average = ((int)letters.cx / 26 + 1) / 2;
  int wrap = std::min(max_w, std::max(1, 64 * average));
  if (TextExtent(dc, text, wrap, format).cy > max_h) {
    // Too tall: the narrowest width up to the screen's at which it fits.
    int lo = wrap, hi = max_w;
    if (TextExtent(dc, text, hi, format).cy > max_h) {
      wrap = hi;
    } else {
      while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (TextExtent(dc, text, mid, format).cy > max_h) lo = mid;
        else hi = mid;
      }
      wrap = hi;
    }
  }
  const int text_fit = std::min(max_w, std::max(1, (int)TextExtent(dc, text, wrap, format).cx));
  const int content_w = std::max(icon_part + text_fit, row_w);
  // The text takes the width beside the icon; laid out there again.
  const int text_w = content_w - icon_part;
  const int text_h = std::min(max_h, (int)TextExtent(dc, text, text_w, format).cy);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);

  const int top_h = std::max(text_h, icon);
  const int client_w = content_w + 2 * margin_x;
  const int client_h = margin_y + top_h + row_gap + button_h + margin_y;
  const int box_w = client_w + frame.left + frame.right;
  const int box_h = client_h + frame.top + frame.bottom;
  const UINT place = SWP_NOZORDER | SWP_NOACTIVATE;
  if (icon_wnd) SetWindowPos(icon_wnd, nullptr, margin_x, margin_y, icon, icon, place);
  if (text_wnd)
    SetWindowPos(text_wnd, nullptr, margin_x + icon_part, margin_y + (top_h - text_h) / 2, text_w,
                 text_h, place);
  const int row_x = margin_x + (content_w - row_w) / 2, row_y = margin_y + top_h + row_gap;
  for (int i = 0; i < n; ++i)
    if (HWND b = GetDlgItem(box, buttons[(size_t)i].id))
      SetWindowPos(b, nullptr, row_x + i * (button_w + button_gap), row_y, button_w, button_h,
                   place);

  // Centred on the owner's top-level window while it shows, else on the
  // work area; within the work area, frame and all.
  RECT around = area;
  const HWND top = TopLevelOf(owner);
  if (top && IsWindowVisible(top) && !IsIconic(top)) GetWindowRect(top, &around);
  int x = around.left + (around.right - around.left - box_w) / 2;
  int y = around.top + (around.bottom - around.top - box_h) / 2;
  const POINT p = WithinWorkArea(area, x, y, box_w, box_h);
  SetWindowPos(box, nullptr, p.x, p.y, box_w, box_h, place);
}

int ShowBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style, HINSTANCE icon_inst,
            LPCWSTR icon) {
  EnsureSystemClasses();
  // The display opens first: the box is made with the frame it gets there.
  UserPresent();
  std::u16string caption_text = caption ? caption : u"Error";
  std::u16string body = text ? text : u"";
  std::vector<BoxButton> buttons = BoxButtons(style);
  size_t def_index = (style & MB_DEFMASK) >> 8;
  if (def_index >= buttons.size()) def_index = 0;
  int def_id = buttons[def_index].id;

  // A box read right to left is laid out right to left, as the desktop
  // shows it: its icon on the right, its buttons from the right, its text
  // against its right edge.
  const bool rtl = (style & MB_RTLREADING) != 0;
  DWORD exstyle = WS_EX_DLGMODALFRAME | ((style & MB_RIGHT) ? WS_EX_RIGHT : 0) |
                  (rtl ? WS_EX_RTLREADING | WS_EX_LAYOUTRTL : 0);
  HWND h = CreateWindowExW(exstyle, u"#32770", caption_text.c_str(),
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 1, 1, owner,
                           nullptr, icon_inst, nullptr);
  if (!h) return 0;
  // Memory that runs out on the way takes the box down with it.
  HICON icon_image = nullptr;
  struct Unmade {
    HWND& box;
    HICON& icon;
    ~Unmade() {
      try {
        if (box && IsWindow(box)) DestroyWindow(box);
        if (icon) DestroyIcon(icon);
      } catch (const std::bad_alloc&) {
      }
    }
  } unmade{h, icon_image};
  // The box's font: the GUI font's face at 8 points for the screen.
  LOGFONTW lf{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
  lf.lfHeight = -MulDiv(8, ScreenDpiY(), 72);
  HFONT own = CreateFontIndirectW(&lf);
  HFONT font = own ? own : (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  {
    Lock lock(Mutex());
    Window* w = Find(h);
    w->dialog = true;
    w->dlgproc = MessageBoxDlgProc;
    w->def_id = def_id;
    w->owned_font = own;  // goes with the box
  }
  SendMessageW(h, WM_SETFONT, (WPARAM)font, FALSE);
  // The icon: the caller's (MB_USERICON) or the system's exclamation mark;
  // a box without one gives its text the icon's place.
  const int icon_size = MulDiv(32, ScreenDpiX(), 96);
  if (icon)
    icon_image = (HICON)LoadIconImage(icon_inst, icon, icon_size, icon_size);
  else if ((style & MB_ICONMASK) == MB_ICONEXCLAMATION)
    icon_image = ExclamationIcon(icon_size, icon_size);
  if (icon_image) {
    HWND icon_wnd = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0,
                                    icon_size, icon_size, h, (HMENU)(UINT_PTR)kBoxIconId,
                                    icon_inst, nullptr);
    if (icon_wnd) SendMessageW(icon_wnd, STM_SETICON, (WPARAM)icon_image, 0);
  }
  // MB_RIGHT: the text against the right edge, where a right-to-left box
  // has it anyway (its left in the box's mirrored layout).
  HWND text_wnd = CreateWindowExW(
      rtl ? WS_EX_RTLREADING : (style & MB_RIGHT) ? WS_EX_RIGHT : 0, u"Static", body.c_str(),
      WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_PATHELLIPSIS, 0, 0, 1, 1, h,
      (HMENU)(UINT_PTR)kBoxTextId, icon_inst, nullptr);
  SendMessageW(text_wnd, WM_SETFONT, (WPARAM)font, FALSE);
  for (size_t i = 0; i < buttons.size(); ++i) {
    DWORD bs = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
               (i == def_index ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    HWND b = CreateWindowExW(0, u"Button", buttons[i].label, bs, 0, 0, 1, 1, h,
                             (HMENU)(UINT_PTR)buttons[i].id, icon_inst, nullptr);
    SendMessageW(b, WM_SETFONT, (WPARAM)font, FALSE);
  }
  // The keyboard starts on the default button.
  SetFocus(GetDlgItem(h, def_id));
  LayoutBox(h, owner, buttons);
  bool by_user = false;
  // A CBT hook may have relabelled the buttons as the box became active.
  const auto relayout = [&] { LayoutBox(h, owner, buttons); };
  INT_PTR answer = RunModal(h, owner, relayout, [&](int idle_count) {
    if (idle_count > 0) return false;
    // On a display the user answers, unless a test's handler does.
    if (!g_box_handler.load() && UserPresent()) {
      by_user = true;
      return false;
    }
    std::vector<std::u16string> labels;
    for (auto& b : buttons) labels.push_back(TextOf(GetDlgItem(h, b.id)));
    ZRMessageBoxInfo info{};
    info.box = h;
    info.owner = owner;
    info.caption = caption_text.c_str();
    info.text = body.c_str();
    info.style = style;
    info.icon_instance = icon_inst;
    info.icon = icon;
    info.button_count = (int)buttons.size();
    for (size_t i = 0; i < buttons.size() && i < 4; ++i) {
      info.button_ids[i] = buttons[i].id;
      info.labels[i] = labels[i].c_str();
    }
    info.default_id = def_id;
    int pressed = def_id;
    ZRMessageBoxHandler handler = g_box_handler.load();
    if (handler) {
      int r = handler(&info, g_box_context.load());
      for (auto& b : buttons)
        if (b.id == r) pressed = r;
    } else {
      Note("message box \"" + ToUtf8(caption_text) + "\": \"" + ToUtf8(body) + "\" answered " +
           std::to_string(pressed));
    }
    if (!RecordFile().empty()) {
      std::string line = "{\"kind\":\"messagebox\",\"caption\":" + Json(caption_text) +
                         ",\"text\":" + Json(body) + ",\"style\":" + std::to_string(style) +
                         ",\"labels\":[";
      for (size_t i = 0; i < labels.size(); ++i) line += (i ? "," : "") + Json(labels[i]);
      line += "],\"answer\":" + std::to_string(pressed) + "}";
      AppendRecord(line);
    }
    if (IsWindow(h)) EndDialog(h, pressed);
    return true;
  });
  if (by_user && !RecordFile().empty())
    AppendRecord("{\"kind\":\"messagebox\",\"caption\":" + Json(caption_text) +
                 ",\"text\":" + Json(body) + ",\"style\":" + std::to_string(style) +
                 ",\"answer\":" + std::to_string((int)answer) + "}");
  return (int)answer;  // the box and its icon go with `unmade`
}

std::mutex& IconFontMutex() {
  static std::mutex m;
  return m;
}
std::u16string g_icon_face = u"Tahoma";
BYTE g_icon_charset = 1;

}  // namespace

extern "C" {

// Memory that runs out shows no box, or takes it down: 0, with
// ERROR_NOT_ENOUGH_MEMORY.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return ZrWin_OrOutOfMemory<int>(0, [&] { return ShowBox(owner, text, caption, type, nullptr, nullptr); });
}

int MessageBoxIndirectW(const MSGBOXPARAMSW* p) {
  if (!p || p->cbSize != sizeof(MSGBOXPARAMSW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return ZrWin_OrOutOfMemory<int>(0, [&] {
    return ShowBox(p->hwndOwner, p->lpszText, p->lpszCaption, p->dwStyle, p->hInstance,
                   (p->dwStyle & MB_USERICON) ? p->lpszIcon : nullptr);
  });
}

BOOL MessageBeep(UINT) {
  DisplayBell();
  return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT ui, LPVOID pv, UINT) {
  if (action == SPI_GETICONTITLELOGFONT) {
    if (!pv || (ui != 0 && ui != sizeof(LOGFONTW))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(9, ScreenDpiY(), 72);
    lf.lfWeight = FW_NORMAL;
    std::lock_guard<std::mutex> g(IconFontMutex());
    lf.lfCharSet = g_icon_charset;
    size_t n = std::min<size_t>(g_icon_face.size(), LF_FACESIZE - 1);
    std::copy(g_icon_face.begin(), g_icon_face.begin() + n, lf.lfFaceName);
    memcpy(pv, &lf, sizeof lf);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"

void ZRPlatform_SetMessageBoxHandler(ZRMessageBoxHandler handler, void* context) {
  g_box_context = context;
  g_box_handler = handler;
}

void ZRPlatform_SetDialogHandler(ZRDialogHandler handler, void* context) {
  g_dialog_context = context;
  g_dialog_handler = handler;
}

void ZRPlatform_SetUiRecordFile(const char* path) {
  if (path) setenv("ZR_UI_RECORD", path, 1);
  else unsetenv("ZR_UI_RECORD");
}

void ZRPlatform_SetIconTitleFont(const WCHAR* face, BYTE charset) {
  std::lock_guard<std::mutex> g(IconFontMutex());
  g_icon_face = face ? face : u"Tahoma";
  g_icon_charset = face ? charset : 1;
}
