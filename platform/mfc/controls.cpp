// The class library's device contexts, bitmaps, controls, subclassing,
// message reflection, the PreTranslateMessage walk and dynamic creation.
#include <afxwin.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// ---- Dynamic creation -------------------------------------------------------------

namespace {

// Built at first use and never freed, so classes can register from static constructors in whatever
// order those run, and lookups still work while the program exits.
std::map<std::string, const CRuntimeClass*>& RuntimeClasses() {
  static auto* m = new std::map<std::string, const CRuntimeClass*>;
  return *m;
}

}  // namespace

bool CRuntimeClass::Register(const CRuntimeClass* klass) {
  if (!klass || !klass->m_lpszClassName) return false;
  // A second class registered under the same name takes the place of the first.
  RuntimeClasses()[klass->m_lpszClassName] = klass;
  return true;
}

const CRuntimeClass* CRuntimeClass::FromName(const char* name) {
  if (!name) return nullptr;
  auto it = RuntimeClasses().find(name);
  return it == RuntimeClasses().end() ? nullptr : it->second;
}

// Null when the name is null or not registered; otherwise the class's own CreateObject makes the
// instance.
CCmdTarget* CRuntimeClass::CreateObject(const char* name) {
  const CRuntimeClass* klass = FromName(name);
  return klass ? klass->CreateObject() : nullptr;
}

// ---- Device contexts ----------------------------------------------------------------

CDC::~CDC() {
  // A CDC made with CreateCompatibleDC owns its DC.
  if (m_hDC) ::DeleteDC(m_hDC);
}

namespace {
// Wraps a DC that belongs to someone else: the handle is cleared before ~CDC runs, which would
// otherwise delete it.
struct TempDC : CDC {
  ~TempDC() override { m_hDC = nullptr; }
};
}  // namespace

// Each thread keeps one wrapper per handle value and hands out the same pointer again for the same
// handle. The map owns the wrapper until the thread ends, so callers must not delete it.
CDC* CDC::FromHandle(HDC h) {
  if (!h) return nullptr;
  static thread_local std::map<HDC, std::unique_ptr<TempDC>> temps;
  auto& slot = temps[h];
  if (!slot) slot.reset(new TempDC);
  slot->m_hDC = h;
  return slot.get();
}

void CDC::FillSolidRect(const RECT* r, COLORREF colour) {
  HBRUSH brush = ::CreateSolidBrush(colour);
  ::FillRect(m_hDC, r, brush);
  ::DeleteObject(brush);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
  m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

// The handle goes back through EndPaint and is then cleared, or ~CDC would call DeleteDC on it as
// well. CClientDC does the same with ReleaseDC.
CPaintDC::~CPaintDC() {
  if (m_hDC) ::EndPaint(m_hWnd, &m_ps);
  m_hDC = nullptr;
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { m_hDC = ::GetDC(m_hWnd); }

CClientDC::~CClientDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, m_hDC);
  m_hDC = nullptr;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

// The CDC is allocated here and has to come back through ReleaseDC below, which detaches the
// handle before deleting the object so that ~CDC does not delete a window's DC.
CDC* CWnd::GetDC() {
  HDC h = ::GetDC(m_hWnd);
  if (!h) return nullptr;
  CDC* dc = new CDC;
  dc->Attach(h);
  return dc;
}

int CWnd::ReleaseDC(CDC* dc) {
  if (!dc) return 0;
  int r = ::ReleaseDC(m_hWnd, dc->Detach());
  delete dc;
  return r;
}

// ---- Subclassing and reflection ------------------------------------------------------

BOOL CWnd::SubclassWindow(HWND h) {
  if (!::IsWindow(h) || !Attach(h)) return FALSE;
  // Runs with the object attached but the window's former procedure still in place.
  PreSubclassWindow();
  WNDPROC old = (WNDPROC)::SetWindowLongPtrW(h, GWLP_WNDPROC, (LONG_PTR)AfxWndProc);
  // A window already running AfxWndProc has no foreign procedure to remember; m_pfnSuper is what
  // UnsubclassWindow puts back.
  if (old != AfxWndProc) m_pfnSuper = old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  HWND h = ::GetDlgItem(parent->m_hWnd, (int)id);
  return h ? SubclassWindow(h) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  if (!m_hWnd) return nullptr;
  if (m_pfnSuper) ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, (LONG_PTR)m_pfnSuper);
  m_pfnSuper = nullptr;
  return Detach();
}

// Offers a parent's message to the control it concerns, renumbered into the reflected range. TRUE
// means the control handled it and *result is set; FALSE leaves it to the parent.
BOOL CWnd::OnChildNotify(UINT m, WPARAM wp, LPARAM lp, LRESULT* result) {
  UINT reflected = 0, code = 0;
  if (m == WM_COMMAND) {
    reflected = WM_REFLECT_BASE + WM_COMMAND;
    code = HIWORD(wp);
  } else if (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) {
    reflected = WM_REFLECT_BASE + WM_CTLCOLORSTATIC;
    // The seven colour messages share one reflected number, so the kind travels in lp in place of
    // the window handle: WM_CTLCOLORSTATIC (0x138) less WM_CTLCOLORMSGBOX (0x132) gives 6.
    lp = (LPARAM)(m - WM_CTLCOLORMSGBOX);  // CTLCOLOR_MSGBOX ... CTLCOLOR_STATIC
  } else {
    return FALSE;
  }
  // The most derived class's map comes first, then its bases, and the first matching entry
  // decides. A null pfn ends each table.
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
      if (e->nMessage != reflected || (m == WM_COMMAND && e->nCode != code)) continue;
      LRESULT r = e->pfn(this, wp, lp);
      if (m == WM_COMMAND) {
        *result = 0;
        return TRUE;
      }
      // A null brush from CtlColor leaves the parent's colours.
      if (!r) return FALSE;
      *result = r;
      return TRUE;
    }
  }
  return FALSE;
}

// Owner drawing goes straight to DrawItem; everything else takes the ordinary reflection.
BOOL CButton::OnChildNotify(UINT m, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (m == WM_DRAWITEM) {
    DrawItem((LPDRAWITEMSTRUCT)lp);
    *result = TRUE;
    return TRUE;
  }
  return CWnd::OnChildNotify(m, wp, lp, result);
}

// ---- Tooltips ------------------------------------------------------------------------

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style) {
  RECT r{0, 0, 0, 0};
  return CreateEx(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, r, parent, 0);
}

BOOL CToolTipCtrl::AddTool(CWnd* wnd, LPCWSTR text, const RECT* rect, UINT_PTR id) {
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = wnd ? wnd->m_hWnd : nullptr;
  ti.uId = id;
  // Without a rectangle the tool keeps the all-zero one from the initialiser.
  if (rect) ti.rect = *rect;
  ti.lpszText = const_cast<LPWSTR>(text);
  return (BOOL)SendMessage(TTM_ADDTOOLW, 0, (LPARAM)&ti);
}

// The window and id together name the tool, so both must be the ones given to AddTool.
void CToolTipCtrl::UpdateTipText(LPCWSTR text, CWnd* wnd, UINT_PTR id) {
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = wnd ? wnd->m_hWnd : nullptr;
  ti.uId = id;
  ti.lpszText = const_cast<LPWSTR>(text);
  ::SendMessageW(m_hWnd, TTM_UPDATETIPTEXTW, 0, (LPARAM)&ti);
}

void CToolTipCtrl::GetText(CString& out, CWnd* wnd, UINT_PTR id) const {
  WCHAR buffer[1024];
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = wnd ? wnd->m_hWnd : nullptr;
  ti.uId = id;
  ti.lpszText = buffer;
  // If the control writes nothing, the result is an empty string rather than stack contents.
  buffer[0] = 0;
  ::SendMessageW(m_hWnd, TTM_GETTEXTW, 1024, (LPARAM)&ti);
  out = buffer;
}

// ---- PreTranslateMessage --------------------------------------------------------------

namespace {

// The window of the message, then its parents, until one handles it.
BOOL WalkPreTranslate(MSG* msg) {
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    // Windows with no permanent object are passed over, but the walk goes on to their parents.
    CWnd* w = CWnd::FromHandlePermanent(h);
    if (w && w->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

// Installs the walk while the program's static objects are being built, so no call is needed from
// the application.
struct FilterInstaller {
  FilterInstaller() { ZRPlatform_SetMessageFilter(WalkPreTranslate); }
} g_filter;

}  // namespace

BOOL AfxPreTranslateMessage(MSG* msg) { return WalkPreTranslate(msg); }
