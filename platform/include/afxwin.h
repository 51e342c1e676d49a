// The MFC window classes the programs use, written over the platform's
// windows: CString, CGdiObject/CFont, CWnd with message maps, CDialog,
// CWinApp, AfxMessageBox and the program entry.
//
// Message maps: a class declares DECLARE_MESSAGE_MAP() and lists its
// handlers between BEGIN_MESSAGE_MAP(Class, Base) and END_MESSAGE_MAP().
// CWnd objects are attached to their window while it is created (the
// window's procedure becomes AfxWndProc), so the map sees WM_NCCREATE.
#pragma once

#include <afx.h>
#include <windows.h>

#include <cstdarg>
#include <string>
#include <utility>

// ---- CString ------------------------------------------------------------------

class CString {
 public:
  CString() = default;
  CString(LPCWSTR s) : m_s(s ? s : u"") {}
  CString(LPCWSTR s, int n) : m_s(s ? s : u"", s ? (size_t)n : 0) {}
  CString(const std::u16string& s) : m_s(s) {}
  CString& operator=(LPCWSTR s) {
    m_s = s ? s : u"";
    return *this;
  }
  CString& operator+=(LPCWSTR s) {
    if (s) m_s += s;
    return *this;
  }
  CString& operator+=(const CString& s) {
    m_s += s.m_s;
    return *this;
  }
  CString& operator+=(WCHAR c) {
    m_s += c;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
  bool operator==(const CString& o) const { return m_s == o.m_s; }
  bool operator!=(const CString& o) const { return m_s != o.m_s; }
  operator LPCWSTR() const { return m_s.c_str(); }
  LPCWSTR GetString() const { return m_s.c_str(); }
  int GetLength() const { return (int)m_s.size(); }
  bool IsEmpty() const { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  WCHAR GetAt(int i) const { return m_s[(size_t)i]; }
  // The string-table entry of the resource module; FALSE when missing.
  BOOL LoadString(UINT id);
  // swprintf of the platform's C runtime.
  void Format(LPCWSTR format, ...);
  void FormatV(LPCWSTR format, va_list args);
  LPWSTR GetBuffer(int min_length);
  void ReleaseBuffer(int length = -1);
  const std::u16string& str() const { return m_s; }

 private:
  std::u16string m_s;
};

// ---- GDI objects ----------------------------------------------------------------

class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject() { DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  BOOL Attach(HGDIOBJ h) {
    if (m_hObject || !h) return FALSE;
    m_hObject = h;
    return TRUE;
  }
  HGDIOBJ Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
  }
  BOOL DeleteObject();
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  int GetObject(int size, LPVOID out) const;

  HGDIOBJ m_hObject = nullptr;
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFontIndirect(const LOGFONTW* lf) { return Attach(CreateFontIndirectW(lf)); }
  operator HFONT() const { return (HFONT)m_hObject; }
  int GetLogFont(LOGFONTW* lf) const { return GetObject(sizeof(LOGFONTW), lf); }
  // A temporary CFont for the handle (owned by the thread, never deleting
  // the handle).
  static CFont* FromHandle(HFONT h);
};

// ---- Points ---------------------------------------------------------------------

struct CPoint : POINT {
  CPoint() : POINT{0, 0} {}
  CPoint(int x_, int y_) : POINT{x_, y_} {}
};

// ---- Message maps ----------------------------------------------------------------

class CWnd;
class CDC;
class CCmdTarget;

// An entry: the message (and for WM_COMMAND the notification code and the
// id range) and the handler, called with the window object.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  UINT nLastID;
  LRESULT (*pfn)(CWnd* wnd, WPARAM wParam, LPARAM lParam);
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                         \
 protected:                                           \
  static const AFX_MSGMAP* GetThisMessageMap();       \
  const AFX_MSGMAP* GetMessageMap() const override;   \
                                                      \
 public:                                              \
  static const AFX_MSGMAP* BaseMessageMapOf();

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
  const AFX_MSGMAP* theClass::BaseMessageMapOf() { return baseClass::GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                     \
    typedef theClass ThisClass;                                                         \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                   \
  { 0, 0, 0, 0, nullptr }                                                   \
  }                                                                         \
  ;                                                                         \
  static const AFX_MSGMAP map = {&ThisClass::BaseMessageMapOf, &entries[0]}; \
  return &map;                                                              \
  }

// Handlers: afx_msg members of the class.
#define afx_msg
#define ON_MESSAGE(message, memberFxn)                                                      \
  {(UINT)(message), 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                \
     return static_cast<ThisClass*>(w)->memberFxn(wp, lp);                                  \
   }},
#define ON_COMMAND(id, memberFxn)                                                            \
  {WM_COMMAND, 0, (UINT)(id), (UINT)(id), [](CWnd* w, WPARAM, LPARAM) -> LRESULT {          \
     static_cast<ThisClass*>(w)->memberFxn();                                               \
     return 0;                                                                              \
   }},
#define ON_BN_CLICKED(id, memberFxn)                                                         \
  {WM_COMMAND, BN_CLICKED, (UINT)(id), (UINT)(id), [](CWnd* w, WPARAM, LPARAM) -> LRESULT { \
     static_cast<ThisClass*>(w)->memberFxn();                                               \
     return 0;                                                                              \
   }},
#define ON_WM_NCCREATE()                                                                     \
  {WM_NCCREATE, 0, 0, 0, [](CWnd* w, WPARAM, LPARAM lp) -> LRESULT {                        \
     return static_cast<ThisClass*>(w)->OnNcCreate((LPCREATESTRUCTW)lp);                    \
   }},
#define ON_WM_CREATE()                                                                       \
  {WM_CREATE, 0, 0, 0, [](CWnd* w, WPARAM, LPARAM lp) -> LRESULT {                          \
     return static_cast<ThisClass*>(w)->OnCreate((LPCREATESTRUCTW)lp);                      \
   }},
#define ON_WM_DESTROY()                                                                      \
  {WM_DESTROY, 0, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                            \
     static_cast<ThisClass*>(w)->OnDestroy();                                               \
     return 0;                                                                              \
   }},
#define ON_WM_TIMER()                                                                        \
  {WM_TIMER, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM) -> LRESULT {                           \
     static_cast<ThisClass*>(w)->OnTimer((UINT_PTR)wp);                                     \
     return 0;                                                                              \
   }},
#define ON_WM_CLOSE()                                                                        \
  {WM_CLOSE, 0, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                              \
     static_cast<ThisClass*>(w)->OnClose();                                                 \
     return 0;                                                                              \
   }},
#define ON_WM_PAINT()                                                                        \
  {WM_PAINT, 0, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                              \
     static_cast<ThisClass*>(w)->OnPaint();                                                 \
     return 0;                                                                              \
   }},
#define ON_WM_ERASEBKGND()                                                                   \
  {WM_ERASEBKGND, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM) -> LRESULT {                      \
     return static_cast<ThisClass*>(w)->OnEraseBkgnd(CDC::FromHandle((HDC)wp));             \
   }},
#define ON_WM_MOUSEMOVE()                                                                    \
  {WM_MOUSEMOVE, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                    \
     static_cast<ThisClass*>(w)->OnMouseMove((UINT)wp, CPoint(GET_X_LPARAM(lp), GET_Y_LPARAM(lp))); \
     return 0;                                                                              \
   }},
#define ON_WM_LBUTTONDOWN()                                                                  \
  {WM_LBUTTONDOWN, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                  \
     static_cast<ThisClass*>(w)->OnLButtonDown((UINT)wp, CPoint(GET_X_LPARAM(lp), GET_Y_LPARAM(lp))); \
     return 0;                                                                              \
   }},
#define ON_WM_LBUTTONUP()                                                                    \
  {WM_LBUTTONUP, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                    \
     static_cast<ThisClass*>(w)->OnLButtonUp((UINT)wp, CPoint(GET_X_LPARAM(lp), GET_Y_LPARAM(lp))); \
     return 0;                                                                              \
   }},
#define ON_WM_SETFOCUS()                                                                     \
  {WM_SETFOCUS, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM) -> LRESULT {                        \
     static_cast<ThisClass*>(w)->OnSetFocus(CWnd::FromHandle((HWND)wp));                    \
     return 0;                                                                              \
   }},
#define ON_WM_KILLFOCUS()                                                                    \
  {WM_KILLFOCUS, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM) -> LRESULT {                       \
     static_cast<ThisClass*>(w)->OnKillFocus(CWnd::FromHandle((HWND)wp));                   \
     return 0;                                                                              \
   }},
#define ON_WM_CHAR()                                                                         \
  {WM_CHAR, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                         \
     static_cast<ThisClass*>(w)->OnChar((UINT)wp, (UINT)(lp & 0xFFFF), (UINT)((lp >> 16) & 0xFFFF)); \
     return 0;                                                                              \
   }},
#define ON_WM_KEYDOWN()                                                                      \
  {WM_KEYDOWN, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                      \
     static_cast<ThisClass*>(w)->OnKeyDown((UINT)wp, (UINT)(lp & 0xFFFF), (UINT)((lp >> 16) & 0xFFFF)); \
     return 0;                                                                              \
   }},
#define ON_WM_KEYUP()                                                                        \
  {WM_KEYUP, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                        \
     static_cast<ThisClass*>(w)->OnKeyUp((UINT)wp, (UINT)(lp & 0xFFFF), (UINT)((lp >> 16) & 0xFFFF)); \
     return 0;                                                                              \
   }},
#define ON_WM_SETCURSOR()                                                                    \
  {WM_SETCURSOR, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                    \
     return static_cast<ThisClass*>(w)->OnSetCursor(CWnd::FromHandle((HWND)wp), LOWORD(lp), HIWORD(lp)); \
   }},
// Notifications a control handles itself, reflected from its parent.
#define WM_REFLECT_BASE 0xBC00
#define ON_CONTROL_REFLECT(code, memberFxn)                                                  \
  {WM_REFLECT_BASE + WM_COMMAND, (UINT)(code), 0, 0xFFFF, [](CWnd* w, WPARAM, LPARAM) -> LRESULT { \
     static_cast<ThisClass*>(w)->memberFxn();                                               \
     return 1;                                                                              \
   }},
#define ON_WM_CTLCOLOR_REFLECT()                                                             \
  {WM_REFLECT_BASE + WM_CTLCOLORSTATIC, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT { \
     return (LRESULT) static_cast<ThisClass*>(w)->CtlColor(CDC::FromHandle((HDC)wp), (UINT)lp); \
   }},
#define ON_STN_CLICKED(id, memberFxn)                                                        \
  {WM_COMMAND, STN_CLICKED, (UINT)(id), (UINT)(id), [](CWnd* w, WPARAM, LPARAM) -> LRESULT { \
     static_cast<ThisClass*>(w)->memberFxn();                                               \
     return 0;                                                                              \
   }},
#define ON_EN_CHANGE(id, memberFxn)                                                          \
  {WM_COMMAND, EN_CHANGE, (UINT)(id), (UINT)(id), [](CWnd* w, WPARAM, LPARAM) -> LRESULT {  \
     static_cast<ThisClass*>(w)->memberFxn();                                               \
     return 0;                                                                              \
   }},

#define ON_WM_SYSCOMMAND()                                                                   \
  {WM_SYSCOMMAND, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                   \
     static_cast<ThisClass*>(w)->OnSysCommand((UINT)wp, lp);                                \
     return 0;                                                                              \
   }},
#define ON_WM_QUERYDRAGICON()                                                                \
  {WM_QUERYDRAGICON, 0, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                      \
     return (LRESULT) static_cast<ThisClass*>(w)->OnQueryDragIcon();                        \
   }},

// ---- Windows ----------------------------------------------------------------------

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // The object attached to the window, or a temporary one owned by the
  // thread for a window without one. A temporary stays valid until the
  // thread next goes idle in a message loop (see ZRPlatform_SetIdleHandler)
  // while none of the class library's window procedures runs on it; one
  // handed out within a window procedure stays valid while that procedure
  // runs, also across message loops nested in it. A window destroyed on the
  // thread leaves no entry behind: a later lookup of its handle makes a new
  // temporary.
  static CWnd* FromHandle(HWND h);
  // The attached object or null.
  static CWnd* FromHandlePermanent(HWND h);
  BOOL Attach(HWND h);
  HWND Detach();
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return GetSafeHwnd(); }

  // Creates a window of a registered class with this object attached.
  BOOL CreateEx(DWORD exstyle, LPCWSTR class_name, LPCWSTR window_name, DWORD style, const RECT& rect,
                CWnd* parent, UINT id, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();

  LRESULT SendMessage(UINT m, WPARAM wp = 0, LPARAM lp = 0) { return ::SendMessageW(m_hWnd, m, wp, lp); }
  BOOL PostMessage(UINT m, WPARAM wp = 0, LPARAM lp = 0) { return ::PostMessageW(m_hWnd, m, wp, lp); }
  void SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
  void GetWindowText(CString& out) const;
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  CWnd* GetWindow(UINT cmd) const { return FromHandle(::GetWindow(m_hWnd, cmd)); }
  DWORD GetStyle() const { return (DWORD)::GetWindowLongPtrW(m_hWnd, GWL_STYLE); }
  DWORD GetExStyle() const { return (DWORD)::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  void SetFont(CFont* font, BOOL redraw = TRUE) {
    SendMessage(WM_SETFONT, (WPARAM)(font ? (HFONT)*font : nullptr), redraw);
  }
  CFont* GetFont() const;
  void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
  void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
  }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK) {
    return ::MessageBoxW(m_hWnd, text, caption, type);
  }

  // The message being handled, passed on to the window's previous
  // procedure (DefWindowProc, or the dialog manager for dialogs).
  LRESULT Default();
  virtual LRESULT DefWindowProc(UINT m, WPARAM wp, LPARAM lp);
  virtual LRESULT WindowProc(UINT m, WPARAM wp, LPARAM lp);
  // Looks the message up in the maps; TRUE with the result when handled.
  virtual BOOL OnWndMsg(UINT m, WPARAM wp, LPARAM lp, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wp, LPARAM lp);
  virtual void PostNcDestroy() {}
  // Messages taken by modal loops (and the application's loop) pass through
  // the PreTranslateMessage of their window and of its parents first.
  virtual BOOL PreTranslateMessage(MSG* msg) { (void)msg; return FALSE; }
  // A parent's notification or drawing request reflected to the control
  // (WM_COMMAND from it, WM_CTLCOLOR*, WM_DRAWITEM); TRUE when handled.
  virtual BOOL OnChildNotify(UINT m, WPARAM wp, LPARAM lp, LRESULT* result);
  // Attaches this object to an existing window and routes its messages
  // through the maps (the window's procedure becomes the previous one).
  BOOL SubclassWindow(HWND h);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();
  virtual void PreSubclassWindow() {}
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  BOOL RedrawWindow(const RECT* r = nullptr, HRGN rgn = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, r, rgn, flags);
  }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
  void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
  void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
  // A right-to-left window's corners come back mirrored: left and right
  // are swapped to keep the rectangle ordered.
  void ScreenToClient(LPRECT r) const {
    ::ScreenToClient(m_hWnd, (LPPOINT)r);
    ::ScreenToClient(m_hWnd, ((LPPOINT)r) + 1);
    if (GetExStyle() & WS_EX_LAYOUTRTL) std::swap(r->left, r->right);
  }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  CDC* GetDC();
  int ReleaseDC(CDC* dc);

  // Default handlers a map may route to.
  afx_msg BOOL OnNcCreate(LPCREATESTRUCTW) { return (BOOL)Default(); }
  afx_msg int OnCreate(LPCREATESTRUCTW) { return (int)Default(); }
  afx_msg void OnDestroy() { Default(); }
  afx_msg void OnTimer(UINT_PTR) { Default(); }
  afx_msg void OnClose() { Default(); }
  afx_msg void OnPaint() { Default(); }
  afx_msg BOOL OnEraseBkgnd(CDC*) { return (BOOL)Default(); }
  afx_msg void OnMouseMove(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonDown(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonUp(UINT, CPoint) { Default(); }
  afx_msg void OnSetFocus(CWnd*) { Default(); }
  afx_msg void OnKillFocus(CWnd*) { Default(); }
  afx_msg void OnChar(UINT, UINT, UINT) { Default(); }
  afx_msg void OnKeyDown(UINT, UINT, UINT) { Default(); }
  afx_msg void OnKeyUp(UINT, UINT, UINT) { Default(); }
  afx_msg BOOL OnSetCursor(CWnd*, UINT, UINT) { return (BOOL)Default(); }
  afx_msg void OnSysCommand(UINT, LPARAM) { Default(); }
  afx_msg HCURSOR OnQueryDragIcon() { return (HCURSOR)Default(); }

  // Dialog data exchange: DoDataExchange with save (TRUE: controls to
  // members) or not; TRUE.
  BOOL UpdateData(BOOL save = TRUE);
  virtual void DoDataExchange(class CDataExchange*) {}

  HWND m_hWnd = nullptr;
  WNDPROC m_pfnSuper = nullptr;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }

 public:
  static const AFX_MSGMAP* BaseMessageMapOf() { return nullptr; }
  // Runs `create` with this object waiting for the next window the thread
  // creates (the attachment that makes WM_NCCREATE reach the map).
  template <typename F>
  auto CreatingWith(F create) -> decltype(create()) {
    BeginCreating();
    auto r = create();
    EndCreating();
    return r;
  }

 private:
  void BeginCreating();
  void EndCreating();
  friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  struct Current {
    UINT m;
    WPARAM wp;
    LPARAM lp;
  } m_current{};
};

LRESULT CALLBACK AfxWndProc(HWND h, UINT m, WPARAM wp, LPARAM lp);

// What the calling thread keeps of CWnd::FromHandle's temporary objects
// (tests): the handles it has one for, and all its objects, also those of
// windows destroyed since it last went idle.
struct ZRTemporaryWindows {
  size_t handles;
  size_t objects;
};
ZRTemporaryWindows ZRPlatform_GetTemporaryWindows();

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};
// Binds a control object to the dialog's control `id` (subclassing it the
// first time).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// The control's text to the member (save) or the member to the control.
void DDX_Text(CDataExchange* dx, int id, CString& value);

class CDialog : public CWnd {
 public:
  CDialog() = default;
  explicit CDialog(UINT template_id, CWnd* parent = nullptr)
      : m_lpszTemplateName(MAKEINTRESOURCEW(template_id)), m_pParentWnd(parent) {}
  explicit CDialog(LPCWSTR template_name, CWnd* parent = nullptr)
      : m_lpszTemplateName(template_name), m_pParentWnd(parent) {}

  // Runs the dialog from its template (resource module) modally: IDOK,
  // IDCANCEL or the EndDialog value; -1 when it cannot be created.
  virtual INT_PTR DoModal();
  // Modeless.
  BOOL Create(UINT template_id, CWnd* parent = nullptr);
  void EndDialog(int result) { ::EndDialog(m_hWnd, result); }

  // Binds the controls (UpdateData(FALSE)); TRUE.
  virtual BOOL OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
  }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

  BOOL OnWndMsg(UINT m, WPARAM wp, LPARAM lp, LRESULT* result) override;

  LPCWSTR m_lpszTemplateName = nullptr;
  CWnd* m_pParentWnd = nullptr;
};

// ---- Dynamic creation -------------------------------------------------------------

// A class that can be created by name: DECLARE_DYNCREATE(Class) in the class,
// IMPLEMENT_DYNCREATE(Class, Base) in one source file.
struct CRuntimeClass {
  const char* m_lpszClassName;
  CCmdTarget* (*m_pfnCreateObject)();
  const CRuntimeClass* m_pBaseClass;
  CCmdTarget* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  // A new object of the registered class of that name, or null.
  static CCmdTarget* CreateObject(const char* class_name);
  static const CRuntimeClass* FromName(const char* class_name);
  // Registers a class (done by IMPLEMENT_DYNCREATE at start-up).
  static bool Register(const CRuntimeClass* klass);
};
#define RUNTIME_CLASS(theClass) (&theClass::class##theClass)
#define DECLARE_DYNCREATE(theClass)            \
 public:                                       \
  static const CRuntimeClass class##theClass;  \
  static CCmdTarget* CreateObject();
#define IMPLEMENT_DYNCREATE(theClass, baseClass)                                          \
  CCmdTarget* theClass::CreateObject() { return new theClass; }                           \
  const CRuntimeClass theClass::class##theClass = {#theClass, &theClass::CreateObject,   \
                                                   nullptr};                              \
  static const bool theClass##_registered = CRuntimeClass::Register(&theClass::class##theClass);

// ---- Device contexts and GDI objects ---------------------------------------------------

class CBitmap : public CGdiObject {
 public:
  // The program's bitmap resource.
  BOOL LoadBitmap(UINT id) { return Attach(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id))); }
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  operator HBITMAP() const { return (HBITMAP)m_hObject; }
  int GetBitmap(BITMAP* out) const { return GetObject(sizeof(BITMAP), out); }
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF colour) { Attach(::CreateSolidBrush(colour)); }
  BOOL CreateSolidBrush(COLORREF colour) { return Attach(::CreateSolidBrush(colour)); }
  operator HBRUSH() const { return (HBRUSH)m_hObject; }
};

class CDC {
 public:
  CDC() = default;
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  // A temporary object for the handle (owned by the thread; never deletes it).
  static CDC* FromHandle(HDC h);
  BOOL Attach(HDC h) {
    if (m_hDC || !h) return FALSE;
    m_hDC = h;
    return TRUE;
  }
  HDC Detach() {
    HDC h = m_hDC;
    m_hDC = nullptr;
    return h;
  }
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }
  BOOL CreateCompatibleDC(CDC* dc) { return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr)); }
  BOOL DeleteDC() {
    if (!m_hDC) return FALSE;
    BOOL ok = ::DeleteDC(m_hDC);
    m_hDC = nullptr;
    return ok;
  }
  CFont* SelectObject(CFont* font) {
    return CFont::FromHandle((HFONT)::SelectObject(m_hDC, font ? font->m_hObject : nullptr));
  }
  // The previous bitmap as a handle (a CBitmap of the caller's may hold it).
  HGDIOBJ SelectObject(CBitmap* bitmap) { return ::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr); }
  HGDIOBJ SelectObject(HGDIOBJ h) { return ::SelectObject(m_hDC, h); }
  HGDIOBJ SelectStockObject(int index) { return ::SelectObject(m_hDC, ::GetStockObject(index)); }
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
  BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
  }
  BOOL StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, sw, sh, rop);
  }
  void FillRect(const RECT* r, CBrush* brush) { ::FillRect(m_hDC, r, brush ? (HBRUSH)*brush : nullptr); }
  void FillSolidRect(const RECT* r, COLORREF colour);
  int DrawText(const CString& text, LPRECT r, UINT format) {
    return ::DrawTextW(m_hDC, text, text.GetLength(), r, format);
  }
  BOOL DrawEdge(LPRECT r, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, r, edge, flags); }
  void DrawFocusRect(const RECT* r) { ::DrawFocusRect(m_hDC, r); }
  SIZE GetTextExtent(const CString& text) const {
    SIZE size{0, 0};
    ::GetTextExtentPoint32W(m_hDC, text, text.GetLength(), &size);
    return size;
  }
  CFont* GetCurrentFont() const { return CFont::FromHandle((HFONT)::GetCurrentObject(m_hDC, OBJ_FONT)); }

  HDC m_hDC = nullptr;
};

// The paint DC of a window's WM_PAINT (BeginPaint / EndPaint).
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};
  HWND m_hWnd;
};

// A window's DC (GetDC / ReleaseDC); windows have no frame here, so the
// window DC and the client DC are alike.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;
  HWND m_hWnd;
};
class CWindowDC : public CClientDC {
 public:
  explicit CWindowDC(CWnd* wnd) : CClientDC(wnd) {}
};

// ---- Controls ----------------------------------------------------------------------

class CStatic : public CWnd {
 public:
  BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF) {
    return CreateEx(0, u"Static", text, style, rect, parent, id);
  }
  HICON SetIcon(HICON icon) { return (HICON)SendMessage(STM_SETICON, (WPARAM)icon, 0); }
  HICON GetIcon() const { return (HICON)::SendMessageW(m_hWnd, STM_GETICON, 0, 0); }
};

class CButton : public CWnd {
 public:
  BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, u"Button", text, style, rect, parent, id);
  }
  // Owner-drawn buttons draw here (WM_DRAWITEM reflected from the parent).
  virtual void DrawItem(LPDRAWITEMSTRUCT dis) { (void)dis; }
  BOOL OnChildNotify(UINT m, WPARAM wp, LPARAM lp, LRESULT* result) override;
};

class CEdit : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, u"Edit", u"", style, rect, parent, id);
  }
};

class CToolTipCtrl : public CWnd {
 public:
  BOOL Create(CWnd* parent, DWORD style = 0);
  BOOL AddTool(CWnd* wnd, LPCWSTR text, const RECT* rect = nullptr, UINT_PTR id = 0);
  void UpdateTipText(LPCWSTR text, CWnd* wnd, UINT_PTR id = 0);
  void GetText(CString& out, CWnd* wnd, UINT_PTR id = 0) const;
  void RelayEvent(LPMSG msg) { SendMessage(TTM_RELAYEVENT, 0, (LPARAM)msg); }
  void Activate(BOOL active) { SendMessage(TTM_ACTIVATE, active, 0); }
};

// ---- The application ---------------------------------------------------------------

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCWSTR app_name = nullptr);
  ~CWinApp() override;
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return m_nExitCode; }
  // The message loop until WM_QUIT; then ExitInstance.
  virtual int Run();

  CWnd* m_pMainWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;
  LPCWSTR m_pszAppName = nullptr;
  LPWSTR m_lpCmdLine = nullptr;
  int m_nExitCode = 0;
  // The registry key MFC keeps the application's settings under.
  void SetRegistryKey(LPCWSTR key) { m_strRegistryKey = key ? key : u""; }
  std::u16string m_strRegistryKey;
};

// ---- Threads -------------------------------------------------------------------------

typedef UINT (*AFX_THREADPROC)(LPVOID);
class CWinThread {
 public:
  virtual ~CWinThread() = default;
  // The thread's handle; it stays open (also after an auto-deleted object
  // is gone) until CloseHandle.
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  BOOL m_bAutoDelete = TRUE;
  AFX_THREADPROC m_pfnThreadProc = nullptr;
  LPVOID m_pThreadParams = nullptr;
};
// Starts `proc(param)` on a new thread; with m_bAutoDelete (the default)
// the object is deleted when the thread ends. Null when it cannot start.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stack_size = 0, DWORD flags = 0, void* security = nullptr);

CWinApp* AfxGetApp();
// The PreTranslateMessage walk from the message's window up its parents.
BOOL AfxPreTranslateMessage(MSG* msg);
// The application's name: the application object's, else the executable's
// file name without its extension.
LPCWSTR AfxGetAppName();
CWnd* AfxGetMainWnd();

// A message box owned by the main window, captioned with the application's
// name.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT help_id = 0);
int AfxMessageBox(UINT string_id, UINT type = MB_OK, UINT help_id = 0);

// The program entry: the arguments in UTF-16, as __argc/__wargv and the
// command-line text after the program's name.
extern int __argc;
extern WCHAR** __wargv;
LPWSTR GetCommandLineW();
// Sets them from main's UTF-8 arguments, then runs the application object:
// InitInstance, then Run when it returned TRUE (ExitInstance otherwise, the
// exit code that of a quit left in the thread's queue, if any). A display
// that cannot be opened ends it before InitInstance with 1.
int AfxWinMain(int argc, char** argv);
