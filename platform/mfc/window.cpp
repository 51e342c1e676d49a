// CString, CGdiObject/CFont, CWnd with message maps, CDialog, CWinApp,
// AfxMessageBox and the program entry.
#include <afxwin.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/kernel/output_file.h"

// ---- CString ------------------------------------------------------------------

BOOL CString::LoadString(UINT id) {
  const WCHAR* p = nullptr;
  // Given a buffer size of 0, LoadStringW copies nothing: it points p at the text inside the
  // resource and returns its length. That text need not end in a null, so the copy below goes by
  // the count.
  int n = LoadStringW(AfxGetResourceHandle(), id, (LPWSTR)&p, 0);
  if (n <= 0 || !p) {
    m_s.clear();
    return FALSE;
  }
  m_s.assign(p, (size_t)n);
  return TRUE;
}

// vswprintf does not say how much room it lacked, so the buffer doubles until the text fits: 300
// characters fail at 256 and fit at 512.
void CString::FormatV(LPCWSTR format, va_list args) {
  std::vector<WCHAR> buf(256);
  for (;;) {
    va_list copy;
    // Each try uses up the argument list it is given, so every round works on a fresh copy.
    va_copy(copy, args);
    int n = vswprintf(buf.data(), buf.size(), format, copy);
    va_end(copy);
    if (n >= 0 && (size_t)n < buf.size() - 1) {
      m_s.assign(buf.data(), (size_t)n);
      return;
    }
    // A format that fails for a reason other than room would fail at every size. The last try is
    // made with 2^25 characters; after it the string is left empty.
    if (buf.size() > (1u << 24)) {
      m_s.clear();
      return;
    }
    buf.resize(buf.size() * 2);
  }
}

void CString::Format(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

// Only ever lengthens the string: "abc" with a minimum of 10 has length 10, padded with nulls,
// until ReleaseBuffer cuts it back. The pointer holds until the string next changes its storage.
LPWSTR CString::GetBuffer(int min_length) {
  if (min_length > 0 && (size_t)min_length > m_s.size()) m_s.resize((size_t)min_length);
  return &m_s[0];
}

void CString::ReleaseBuffer(int length) {
  // A negative length means the caller wrote null-terminated text, so the string ends at its first
  // null. A length beyond the present size changes nothing.
  if (length < 0) {
    size_t n = 0;
    while (n < m_s.size() && m_s[n]) ++n;
    m_s.resize(n);
  } else if ((size_t)length <= m_s.size()) {
    m_s.resize((size_t)length);
  }
}

// ---- GDI objects ----------------------------------------------------------------

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  BOOL ok = ::DeleteObject(m_hObject);
  // The handle is forgotten even if the deletion failed, so a second call returns FALSE without
  // touching GDI.
  m_hObject = nullptr;
  return ok;
}

int CGdiObject::GetObject(int size, LPVOID out) const {
  return m_hObject ? ::GetObjectW(m_hObject, size, out) : 0;
}

namespace {

struct TempFont : CFont {
  // The font belongs to whoever created it, so the wrapper lets go of the handle before the base
  // destructors run.
  ~TempFont() override { Detach(); }
};

}  // namespace

CFont* CFont::FromHandle(HFONT h) {
  if (!h) return nullptr;
  // One wrapper per handle and thread: asking again for the same font gives the same pointer,
  // which the map owns and keeps until the thread ends. Callers must not delete it.
  static thread_local std::map<HFONT, std::unique_ptr<TempFont>> temps;
  auto& slot = temps[h];
  if (!slot) {
    slot.reset(new TempFont);
    slot->Attach(h);
  }
  return slot.get();
}

// ---- Windows ----------------------------------------------------------------------

namespace {

// ---- Temporary window objects

// The class library's window procedures running on the thread.
thread_local int t_depth = 0;

struct TempWnd : CWnd {
  // With the handle cleared, ~CWnd returns at once and the window, which this object never owned,
  // is left alone.
  ~TempWnd() override { m_hWnd = nullptr; }
};

// The thread's temporary objects of windows without one of their own. Each
// remembers the shallowest depth of window procedures at which it was handed
// out within a procedure; being handed out outside any procedure (depth 0)
// changes nothing of that, since a procedure that got it holds it until it
// returns. When the thread goes idle, those no running procedure can hold
// go: all of them outside any procedure, else those handed out within no
// procedure at all or only deeper than the one whose nested loop went idle.
// A window destroyed on the thread leaves the map at once (HCBT_DESTROYWND),
// its object staying valid until it goes the same way.
class Temporaries {
 public:
  ~Temporaries() {
    if (hook_) UnhookWindowsHookEx(hook_);
  }

  CWnd* Get(HWND h) {
    if (!hook_) hook_ = SetWindowsHookExW(WH_CBT, Destroying, nullptr, GetCurrentThreadId());
    Entry& e = live_[h];
    if (!e.object) e.object.reset(new TempWnd);
    // Handed out at depth 3 and later at depth 1, an entry has held = 1; handed out once more at
    // depth 2, it keeps 1, since the outer procedure may still use it.
    if (t_depth > 0 && (e.held == 0 || t_depth < e.held)) e.held = t_depth;
    e.object->m_hWnd = h;
    return e.object.get();
  }

  void Prune() {
    // If a loop nested in a procedure at depth 2 goes idle, entries with held 1 or 2 stay while
    // those with 0 or 3 go. At depth 0 every entry passes the test.
    const auto unheld = [](const Entry& e) { return e.held == 0 || e.held > t_depth; };
    for (auto it = live_.begin(); it != live_.end();) it = unheld(it->second) ? live_.erase(it) : std::next(it);
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(), unheld), retired_.end());
  }

  ZRTemporaryWindows Count() const { return {live_.size(), live_.size() + retired_.size()}; }

 private:
  struct Entry {
    std::unique_ptr<TempWnd> object;
    int held = 0;  // the shallowest procedure's depth (1 up), 0 for none
  };

  static LRESULT CALLBACK Destroying(int code, WPARAM wp, LPARAM lp);

  std::unordered_map<HWND, Entry> live_;
  std::vector<Entry> retired_;  // of destroyed windows
  HHOOK hook_ = nullptr;
};

thread_local Temporaries t_temporaries;

LRESULT CALLBACK Temporaries::Destroying(int code, WPARAM wp, LPARAM lp) {
  Temporaries& t = t_temporaries;
  if (code == HCBT_DESTROYWND) {
    auto it = t.live_.find((HWND)wp);
    if (it != t.live_.end()) {
      // Moving the entry moves only the owning pointer, so callers' CWnd pointers stay good.
      // Taking the handle out of live_ matters because the system may give the same value to a
      // later window, which must get an object of its own.
      t.retired_.push_back(std::move(it->second));
      t.live_.erase(it);
    }
  }
  return CallNextHookEx(t.hook_, code, wp, lp);
}

// Constructing the global registers the handler during static initialisation. The handler prunes
// only the temporaries of the thread that calls it, as t_temporaries is thread-local.
struct IdleInstaller {
  IdleInstaller() {
    ZRPlatform_SetIdleHandler([] { t_temporaries.Prune(); });
  }
} g_idle;

// ---- Attaching objects to windows

std::mutex& MapMutex() {
  static std::mutex m;
  return m;
}
std::map<HWND, CWnd*>& Permanent() {
  // The map is never freed, so CWnd objects destroyed while the program exits can still look
  // themselves up.
  static auto* m = new std::map<HWND, CWnd*>;
  return *m;
}

// Objects waiting for the next window the thread creates, innermost last.
thread_local std::vector<CWnd*> t_creating;
// One hook per thread, however deep the creations nest (a dialog's
// initialisation creating windows of its own).
thread_local HHOOK t_hook = nullptr;

LRESULT CALLBACK AttachHook(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_CREATEWND && !t_creating.empty() && t_creating.back()) {
    CWnd* w = t_creating.back();
    // The slot is emptied but stays on the stack until EndCreating. Only the first window created
    // is claimed; a dialog's controls, created under the same entry, find a null here and are not
    // attached to the dialog's object.
    t_creating.back() = nullptr;
    w->Attach((HWND)wp);
    // This hook runs before the window gets its first message, so the object sees WM_NCCREATE and
    // WM_CREATE too. The replaced procedure is kept for DefWindowProc to call.
    w->m_pfnSuper = (WNDPROC)SetWindowLongPtrW((HWND)wp, GWLP_WNDPROC, (LONG_PTR)AfxWndProc);
  }
  return CallNextHookEx(t_hook, code, wp, lp);
}

// FALSE leaves each message to the dialog's default handling. The object has had its turn by then,
// because AfxWndProc sits in front of the dialog's own procedure.
INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace

CWnd::~CWnd() {
  HWND h = m_hWnd;
  if (!h) return;
  bool mine;
  {
    // The lock is held for the lookup only. Destroying the window sends messages, and AfxWndProc
    // takes the same non-recursive mutex to find the object, so holding it any longer would
    // deadlock.
    std::lock_guard<std::mutex> g(MapMutex());
    auto it = Permanent().find(h);
    mine = it != Permanent().end() && it->second == this;
  }
  if (mine) {
    // The derived parts of the object are already gone here, so messages sent by the destruction
    // reach CWnd's own virtual functions, not a subclass's overrides.
    if (IsWindow(h)) ::DestroyWindow(h);
    Detach();
  }
}

CWnd* CWnd::FromHandlePermanent(HWND h) {
  std::lock_guard<std::mutex> g(MapMutex());
  auto it = Permanent().find(h);
  return it == Permanent().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND h) {
  if (!h) return nullptr;
  if (CWnd* w = FromHandlePermanent(h)) return w;
  // A temporary object may go when the thread is next idle, so callers should keep the HWND rather
  // than this pointer.
  return t_temporaries.Get(h);
}

ZRTemporaryWindows ZRPlatform_GetTemporaryWindows() { return t_temporaries.Count(); }

BOOL CWnd::Attach(HWND h) {
  // An object holds one window at a time and must be detached before it takes another. Attaching
  // only records the pair; it does not route the window's messages to the object, which AttachHook
  // does separately.
  if (!h || m_hWnd) return FALSE;
  std::lock_guard<std::mutex> g(MapMutex());
  m_hWnd = h;
  Permanent()[h] = this;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) {
    std::lock_guard<std::mutex> g(MapMutex());
    auto it = Permanent().find(h);
    // The entry is erased only if it still names this object, so one attached to the same handle
    // later keeps its place. The window itself lives on, and the caller gets its handle.
    if (it != Permanent().end() && it->second == this) Permanent().erase(it);
  }
  m_hWnd = nullptr;
  return h;
}

void CWnd::BeginCreating() {
  // The hook must be in place before the window is created. Nested creations share it, and each
  // call needs its EndCreating, or the hook stays and the stack no longer matches the creations
  // under way.
  if (t_creating.empty()) t_hook = SetWindowsHookExW(WH_CBT, AttachHook, nullptr, GetCurrentThreadId());
  t_creating.push_back(this);
}

void CWnd::EndCreating() {
  if (!t_creating.empty()) t_creating.pop_back();
  if (t_creating.empty() && t_hook) {
    UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
  }
}

BOOL CWnd::CreateEx(DWORD exstyle, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                    const RECT& r, CWnd* parent, UINT id, LPVOID param) {
  HWND h = CreatingWith([&] {
    // The rectangle's corners become a position and a size: left 10, top 20, right 110, bottom 70
    // gives a window of 100 by 50 at (10, 20). For a child window the menu argument carries the
    // control's id.
    return CreateWindowExW(exstyle, class_name, window_name, style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent ? parent->m_hWnd : nullptr,
                           (HMENU)(UINT_PTR)id, AfxGetInstanceHandle(), param);
  });
  return h != nullptr;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

void CWnd::GetWindowText(CString& out) const {
  int n = GetWindowTextLengthW(m_hWnd);
  // One extra character makes room for the terminating null. The length asked for beforehand may
  // exceed the text, so the string is cut to what was really copied.
  std::u16string s((size_t)n + 1, u'\0');
  int got = GetWindowTextW(m_hWnd, &s[0], n + 1);
  s.resize((size_t)(got > 0 ? got : 0));
  out = CString(s);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  // Bits are removed before others are added, so a bit named in both ends up set: 5 with 1 removed
  // and 2 added gives 6. FALSE means that nothing had to change, not that the call failed.
  DWORD old = GetStyle(), now = (old & ~remove) | add;
  if (old == now) return FALSE;
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, (LONG)now);
  // The zero position and size are ignored because of the added flags; the call serves to apply
  // the caller's flags, such as SWP_FRAMECHANGED, which makes a new frame style take effect.
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  DWORD old = GetExStyle(), now = (old & ~remove) | add;
  if (old == now) return FALSE;
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, (LONG)now);
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
  return TRUE;
}

// A window that uses the system font answers 0, and the result is then null.
CFont* CWnd::GetFont() const { return CFont::FromHandle((HFONT)::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)); }

// Repeats the message AfxWndProc recorded, with its original parameters, whatever the handler did
// to its own copies.
LRESULT CWnd::Default() { return DefWindowProc(m_current.m, m_current.wp, m_current.lp); }

LRESULT CWnd::DefWindowProc(UINT m, WPARAM wp, LPARAM lp) {
  // m_pfnSuper is the procedure the window had before it was subclassed. Calling it keeps a
  // standard control or dialog working; without one, the system default applies.
  return m_pfnSuper ? CallWindowProcW(m_pfnSuper, m_hWnd, m, wp, lp) : DefWindowProcW(m_hWnd, m, wp, lp);
}

LRESULT CWnd::WindowProc(UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r = 0;
  if (!OnWndMsg(m, wp, lp, &r)) r = DefWindowProc(m, wp, lp);
  return r;
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  // The null function ends the entry list, and the null base getter ends the walk through the maps
  // of the base classes.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

BOOL CWnd::OnCommand(WPARAM wp, LPARAM) {
  UINT id = LOWORD(wp), code = HIWORD(wp);
  // Maps are searched from the most derived class to the base and the first match wins, so a
  // subclass's entry hides its base's. For wp 0x0001012C the code is 1 and the id 300, which
  // matches an entry covering ids 300 to 310.
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
      if (e->nMessage == WM_COMMAND && e->nCode == code && id >= e->nID && id <= e->nLastID) {
        e->pfn(this, wp, 0);
        return TRUE;
      }
    }
  }
  return FALSE;
}

namespace {

// Notifications and drawing requests of a control go to the control's own
// object first (message reflection).
BOOL ReflectToChild(HWND self, UINT m, WPARAM wp, LPARAM lp, LRESULT* result) {
  HWND child = nullptr;
  if (m == WM_COMMAND) child = (HWND)lp;
  else if (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) child = (HWND)lp;
  else if (m == WM_DRAWITEM && lp) child = ((LPDRAWITEMSTRUCT)lp)->hwndItem;
  if (!child || child == self) return FALSE;
  // Only a control with an attached object can take its own message. For others, and for menu
  // commands, whose lParam is 0, the parent handles it.
  CWnd* control = CWnd::FromHandlePermanent(child);
  return control && control->OnChildNotify(m, wp, lp, result);
}

}  // namespace

BOOL CWnd::OnWndMsg(UINT m, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (ReflectToChild(m_hWnd, m, wp, lp, result)) return TRUE;
  if (m == WM_COMMAND) {
    // OnCommand has already searched the maps by id and code, so an unclaimed command goes
    // straight to the default procedure and skips the loop below.
    if (!OnCommand(wp, lp)) return FALSE;
    *result = 0;
    return TRUE;
  }
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
      if (e->nMessage == m) {
        *result = e->pfn(this, wp, lp);
        return TRUE;
      }
    }
  }
  return FALSE;
}

LRESULT CALLBACK AfxWndProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  CWnd* w = CWnd::FromHandlePermanent(h);
  if (!w) return DefWindowProcW(h, m, wp, lp);
  // A handler may send its window another message, which re-enters this function. Restoring the
  // outer message lets that handler still call Default() afterwards.
  CWnd::Current saved = w->m_current;
  w->m_current = {m, wp, lp};
  ++t_depth;
  LRESULT r = w->WindowProc(m, wp, lp);
  --t_depth;
  w->m_current = saved;
  // This is the last message a window gets. PostNcDestroy comes last because an override may
  // delete the object, so w must not be used after it.
  if (m == WM_NCDESTROY) {
    w->Detach();
    w->m_pfnSuper = nullptr;
    w->PostNcDestroy();
  }
  return r;
}

// ---- Dialogs ---------------------------------------------------------------------

BOOL CDialog::OnWndMsg(UINT m, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (ReflectToChild(m_hWnd, m, wp, lp, result)) return TRUE;
  if (m == WM_INITDIALOG) {
    *result = OnInitDialog();
    return TRUE;
  }
  if (m == WM_COMMAND) {
    if (OnCommand(wp, lp)) {
      *result = 0;
      return TRUE;
    }
    // The message maps come first, so an entry for IDOK or IDCANCEL replaces OnOK or OnCancel.
    // These two are called only for clicks no map has claimed.
    if (HIWORD(wp) == BN_CLICKED && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
      if (LOWORD(wp) == IDOK) OnOK();
      else OnCancel();
      *result = 0;
      return TRUE;
    }
    return FALSE;
  }
  return CWnd::OnWndMsg(m, wp, lp, result);
}

INT_PTR CDialog::DoModal() {
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!owner && AfxGetMainWnd()) owner = AfxGetMainWnd()->m_hWnd;
  HWND dialog = nullptr;
  const INT_PTR result = CreatingWith([&] {
    return ZRPlatform_RunModalDialog(AfxGetResourceHandle(), m_lpszTemplateName, owner, AfxDlgProc,
                                     0, &dialog);
  });
  // The dialog ends through the virtual DestroyWindow.
  if (dialog && ::IsWindow(dialog)) {
    // If the object is attached to this dialog, overrides of DestroyWindow get to run; otherwise
    // the window is destroyed directly.
    if (m_hWnd == dialog) DestroyWindow();
    else ::DestroyWindow(dialog);
  }
  return result;
}

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
  // The numeric id travels in the pointer itself, so m_lpszTemplateName must not be read as text
  // after this.
  m_lpszTemplateName = MAKEINTRESOURCEW(template_id);
  m_pParentWnd = parent;
  HWND h = CreatingWith([&] {
    return CreateDialogParamW(AfxGetResourceHandle(), m_lpszTemplateName,
                              parent ? parent->m_hWnd : nullptr, AfxDlgProc, 0);
  });
  return h != nullptr;
}

// ---- The application ---------------------------------------------------------------

namespace {
// Set by the CWinApp constructor, so the program's application object has to exist before
// AfxWinMain looks for it, as a global one does.
CWinApp* g_app = nullptr;
std::vector<std::u16string> g_args;
// Points into the strings of g_args, which must not be changed or reallocated while __wargv is in
// use.
std::vector<WCHAR*> g_argv;
std::u16string g_command_line;
}  // namespace

int __argc = 0;
WCHAR** __wargv = nullptr;

CWinApp::CWinApp(LPCWSTR app_name) : m_pszAppName(app_name) { g_app = this; }
CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

int CWinApp::Run() {
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT, whose wParam is the exit code. Messages claimed by
  // AfxPreTranslateMessage are not dispatched.
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    if (AfxPreTranslateMessage(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  m_nExitCode = (int)msg.wParam;
  return ExitInstance();
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

LPCWSTR AfxGetAppName() {
  if (g_app && g_app->m_pszAppName) return g_app->m_pszAppName;
  // The program file's name without its folder and extension, made once,
  // without allocating (any thread may ask, memory having run out).
  static WCHAR name[260];
  static std::once_flag once;
  std::call_once(once, [] {
    WCHAR path[260];
    DWORD n = GetModuleFileNameW(nullptr, path, 260);
    if (n >= 260) n = 259;
    DWORD start = n;
    while (start > 0 && path[start - 1] != u'\\' && path[start - 1] != u'/') --start;
    DWORD end = n;
    // The search stops before the first character, so a leading dot is no extension: ".tool" stays
    // whole, "edit.exe" gives "edit" and "a.b.exe" gives "a.b".
    for (DWORD k = n; k > start + 1; --k)
      if (path[k - 1] == u'.') {
        end = k - 1;
        break;
      }
    for (DWORD k = start; k < end; ++k) name[k - start] = path[k];
    name[end - start] = 0;
  });
  return name;
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
  CWnd* main = AfxGetMainWnd();
  const std::u16string caption = AfxGetAppName();
  return MessageBoxW(main ? main->m_hWnd : nullptr, text, caption.c_str(), type);
}

int AfxMessageBox(UINT string_id, UINT type, UINT help_id) {
  CString s;
  // An id that cannot be loaded leaves the string empty, and the box is still shown.
  s.LoadString(string_id);
  return AfxMessageBox(s, type, help_id);
}

LPWSTR GetCommandLineW() { return &g_command_line[0]; }

int AfxWinMain(int argc, char** argv) {
  // A write past the file-size limit the program was started with fails as
  // a write past a quota does, rather than ending the program.
  zrfile::FailWritesPastFileSizeLimit();
  g_args.clear();
  for (int i = 0; i < argc; ++i) {
    int n = MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, nullptr, 0);
    // The count includes the terminating null, which the resize below drops: "ab" gives 3, then 2.
    // An argument that cannot be converted becomes an empty string, so later ones keep their
    // index.
    std::u16string a(n > 0 ? (size_t)n : 1, u'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, &a[0], n);
    a.resize(a.size() - 1);
    g_args.push_back(a);
  }
  g_argv.clear();
  // Pointers are taken only once all the strings are stored, since a growing vector moves them,
  // and short strings keep their text inside the object.
  for (auto& a : g_args) g_argv.push_back(&a[0]);
  g_argv.push_back(nullptr);
  __argc = argc;
  __wargv = g_argv.data();
  // The text after the program's name, arguments with blanks quoted.
  g_command_line.clear();
  for (size_t i = 1; i < g_args.size(); ++i) {
    if (i > 1) g_command_line += u' ';
    bool quote = g_args[i].empty() || g_args[i].find_first_of(u" \t") != std::u16string::npos;
    if (quote) g_command_line += u'"';
    g_command_line += g_args[i];
    if (quote) g_command_line += u'"';
  }
  g_command_line.push_back(u'\0');
  g_command_line.pop_back();
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  // Like any X program, one whose display cannot be opened ends before it
  // starts (the platform says so).
  if (!ZRPlatform_OpenDisplay()) return 1;
  app->m_hInstance = AfxGetInstanceHandle();
  app->m_lpCmdLine = GetCommandLineW();
  // FALSE need not mean failure: a program that only shows a dialog ends this way. ExitInstance is
  // called here because Run, which otherwise calls it, is skipped.
  if (!app->InitInstance()) {
    // The dialogs it ran ended by a quit (the display's connection failed):
    // the quit's code is the program's.
    MSG quit;
    if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) app->m_nExitCode = (int)quit.wParam;
    const int code = app->ExitInstance();
    ZRPlatform_JoinEndedThreads();
    return code;
  }
  const int code = app->Run();
  ZRPlatform_JoinEndedThreads();
  return code;
}

// ---- Data exchange -------------------------------------------------------

BOOL CWnd::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // Only the first exchange attaches the control. Later calls of UpdateData find the handle set
  // and leave it alone.
  if (control.m_hWnd || !dx || !dx->m_pDlgWnd) return;
  control.SubclassWindow(::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id));
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  if (!dx || !dx->m_pDlgWnd) return;
  HWND control = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!control) return;
  // TRUE copies from the control into the variable, FALSE the other way. If the control does not
  // exist, the variable keeps its value.
  if (dx->m_bSaveAndValidate) {
    const int n = GetWindowTextLengthW(control);
    std::u16string s((size_t)n + 1, u'\0');
    const int got = GetWindowTextW(control, &s[0], n + 1);
    s.resize((size_t)(got > 0 ? got : 0));
    value = CString(s);
  } else {
    ::SetWindowTextW(control, value);
  }
}

// ---- Threads -------------------------------------------------------------------------------

namespace {

DWORD CALLBACK AfxThreadEntry(LPVOID p) {
  auto* thread = static_cast<CWinThread*>(p);
  const AFX_THREADPROC proc = thread->m_pfnThreadProc;
  LPVOID param = thread->m_pThreadParams;
  const UINT code = proc(param);
  // The result is already in a local, as the object may not be touched once it is deleted.
  if (thread->m_bAutoDelete) delete thread;
  return code;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stack_size,
                           DWORD flags, void*) {
  if (!proc) return nullptr;
  auto* thread = new CWinThread;
  thread->m_pfnThreadProc = proc;
  thread->m_pThreadParams = param;
  // Started held, so the object is complete before the thread can end.
  thread->m_hThread = CreateThread(nullptr, stack_size, AfxThreadEntry, thread,
                                   CREATE_SUSPENDED, &thread->m_nThreadID);
  if (!thread->m_hThread) {
    delete thread;
    return nullptr;
  }
  SetThreadPriority(thread->m_hThread, priority);
  // A caller who needs the object after the thread ends should pass CREATE_SUSPENDED, clear
  // m_bAutoDelete and then resume the thread; otherwise the pointer may be gone as soon as proc
  // returns.
  if (!(flags & CREATE_SUSPENDED)) ResumeThread(thread->m_hThread);
  return thread;
}
