// Window records, classes, the window tree and its geometry.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <unordered_map>

#include "platform/user/user_p.h"
#include "zr_win/error.h"
#include "zr_win/user_input.h"
#include "zr_win/user_paint.h"

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_CLASS_ALREADY_EXISTS
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#endif
#ifndef ERROR_TLW_WITH_WSCHILD
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif

// The id comes from a system call on the thread's first use and is then kept in thread-local
// storage, so later calls cost no kernel entry.
extern "C" DWORD GetCurrentThreadId() {
  static thread_local DWORD id = (DWORD)syscall(SYS_gettid);
  return id;
}

// The product is taken in 64 bits, so two full-range ints cannot overflow it. Rounding works on
// absolute values and the sign is put back last: 5*1/2 gives (5+1)/2 = 3, and -5*1/2 gives -3. A
// zero denominator or a quotient above INT_MAX returns -1, which a caller cannot tell from a true
// result of -1.
extern "C" int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  long long p = (long long)nNumber * nNumerator;
  long long d = nDenominator;
  bool negative = (p < 0) != (d < 0);
  long long ap = p < 0 ? -p : p, ad = d < 0 ? -d : d;
  long long q = (ap + ad / 2) / ad;  // half away from zero
  if (q > INT_MAX) return -1;
  return negative ? (int)-q : (int)q;
}

namespace zruser {

// Guards the window map, the class list, the z-order and the activation order. It is recursive, so
// a thread that holds it may call functions that take it again. Code here lets go of it before
// sending messages, since a window procedure may run on another thread that needs the lock.
std::recursive_mutex& Mutex() {
  static std::recursive_mutex m;
  return m;
}

namespace {

// The live windows by handle.
std::unordered_map<HWND, Window*>& Windows() {
  // Allocated and never deleted, so the map is still usable while static destructors run at exit.
  // The other lists in this namespace are held the same way.
  static auto* m = new std::unordered_map<HWND, Window*>;
  return *m;
}

// A new window's handle (lock held): the numbers from 0x10000 on, in turn,
// clear of the special values (HWND_TOP, HWND_BOTTOM, HWND_TOPMOST,
// HWND_BROADCAST ...) and positive in 32 bits. A number comes again only
// after all the others were given, some two billion windows later, and
// never while its window lives.
HWND NewHandle() {
  static ULONG_PTR next = 0x10000;
  for (;;) {
    const HWND h = (HWND)next;
    // The wrap happens at the top of the positive 32-bit range, and the count() test below then
    // skips numbers whose windows still live.
    next = next >= 0x7FFFFFFF ? 0x10000 : next + 1;
    if (!Windows().count(h)) return h;
  }
}
// Windows without a parent, front first in z-order: index 0 is the topmost. Lock held.
std::vector<Window*>& TopLevel() {
  static auto* v = new std::vector<Window*>;
  return *v;
}

// A registered class. The name is a copy of its own, because the strings that wc pointed to belong
// to the caller.
struct Class {
  std::u16string name;
  WNDCLASSW wc{};
  ATOM atom = 0;
};
// Lock held. The elements lie in a vector, so a Class pointer from FindClass is good only until
// the next registration or removal.
std::vector<Class>& Classes() {
  static auto* v = new std::vector<Class>;
  return *v;
}

// Folds ASCII letters only; class names that differ in the case of other letters count as
// different.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? (char16_t)(c + 32) : c; }
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Looks a class up by name or by atom (lock held). IS_INTRESOURCE tells the two apart: a pointer
// value that fits in 16 bits is an atom and must not be read as a string.
Class* FindClass(LPCWSTR name) {
  if (!name) return nullptr;
  for (Class& c : Classes()) {
    if (IS_INTRESOURCE(name) ? c.atom == (ATOM)(ULONG_PTR)name : SameName(c.name, name)) return &c;
  }
  return nullptr;
}

// The list that holds w, which is its z-order: the parent's children, or the top-level list where
// there is no parent. It is returned by reference, so Unlink and SetWindowPos reorder the real
// list.
std::vector<Window*>& Siblings(Window* w) { return w->parent ? w->parent->children : TopLevel(); }

void Unlink(Window* w) {
  auto& s = Siblings(w);
  s.erase(std::remove(s.begin(), s.end(), w), s.end());
}

// Length in UTF-16 units, with a null string counted as 0.
int Len(LPCWSTR s) {
  int n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

// The process's top-level windows in the order they were activated, the
// latest (the one that has the keyboard) first (lock held).
std::vector<HWND>& ActivationOrder() {
  static auto* v = new std::vector<HWND>;
  return *v;
}

}  // namespace

// Picks the window to activate when `gone` leaves, from the activation order, latest first (lock
// held). It returns null unless `gone` is at the front: closing a window that was not the active
// one must not move the activation. Hidden, disabled, minimised and dying windows are passed over.
HWND ActiveAfter(HWND gone) {
  const auto& order = ActivationOrder();
  if (order.empty() || order.front() != gone) return nullptr;
  for (HWND h : order) {
    const Window* w = Find(h);
    if (h != gone && w && w->visible && !w->destroying &&
        !(w->style & (WS_DISABLED | WS_MINIMIZE)))
      return h;
  }
  return nullptr;
}

namespace {

// A top-level window closes or hides (lock not held). When it was the
// process's active window, the one active before it that still shows and
// takes input is activated again (ActiveAfter), on its own thread, with
// the focus where it was: the keyboard (the display's too) does not stay
// with a window that is gone. A window destroyed leaves the order.
void ActivateAfter(HWND gone, bool destroyed) {
  HWND next = nullptr;
  DWORD thread = 0;
  {
    Lock lock(Mutex());
    // Asked before `gone` is taken out of the order below, because ActiveAfter needs to see it at
    // the front.
    next = ActiveAfter(gone);
    if (const Window* w = Find(next)) thread = w->thread;
    auto& order = ActivationOrder();
    // A window that was only hidden is dropped when it was at the front, even if no successor was
    // found; a hidden one further back keeps its place. A destroyed one is dropped wherever it
    // stands.
    if ((!order.empty() && order.front() == gone) || destroyed)
      order.erase(std::remove(order.begin(), order.end(), gone), order.end());
  }
  if (!next) return;
  const auto activate = [next] {
    // The window may have been hidden, disabled or destroyed between the choice under the lock and
    // this call, which may run later on another thread.
    if (!IsWindowVisible(next) || !IsWindowEnabled(next)) return;
    SetActiveWindow(next);
    // The focus is moved only if it does not already lie inside the activated window, so a focus
    // set there in the meantime is kept.
    const HWND focus = GetFocus();
    bool inside;
    {
      Lock lock(Mutex());
      inside = focus && TopOf(Find(focus)) == Find(next);
    }
    if (!inside)
      if (const HWND last = LastFocus(next)) SetFocus(last);
  };
  // The active window is kept per thread (t_active), so SetActiveWindow has to run on the thread
  // that owns the window.
  if (thread == GetCurrentThreadId()) activate();
  else RunOnThread(thread, activate);
}

}  // namespace

// The pointer is good only while the lock is held; another thread may delete the window as soon as
// it is released. Code that must let go of the lock keeps the HWND and calls Find again.
Window* Find(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto it = Windows().find(hwnd);
  return it == Windows().end() ? nullptr : it->second;
}

// Screen position of the client area's top left corner, summed up the parent chain (lock held).
// Each rect is relative to the parent's client area. In a mirrored parent 200 wide, a child with
// left 10 and right 60 starts at 200 - 60 = 140.
POINT ScreenOrigin(const Window* w) {
  POINT p{0, 0};
  for (; w; w = w->parent) {
    // A right-to-left parent places its child mirrored.
    const Window* parent = w->parent;
    p.x += LayoutRtl(parent) ? (parent->rect.right - parent->rect.left) - w->rect.right
                             : w->rect.left;
    p.y += w->rect.top;
  }
  return p;
}

// Finds a visible, enabled window that `owner` owns directly or through other owned windows, such
// as a dialog opened by a dialog. Call it with the lock held, and use the result only under that
// lock.
Window* EnabledPopup(const Window* owner) {
  if (!owner) return nullptr;
  const auto takes = [owner](const Window* w) {
    if (!w || w == owner || !w->visible || w->destroying ||
        (w->style & (WS_DISABLED | WS_MINIMIZE)))
      return false;
    // Walks the whole owner chain, so an owned window of an owned window counts too.
    for (const Window* o = w->owner; o; o = o->owner)
      if (o == owner) return true;
    return false;
  };
  // The one last active, else the top one.
  for (HWND h : ActivationOrder())
    if (Window* w = Find(h); takes(w)) return w;
  for (Window* w : TopLevelList())
    if (takes(w)) return w;
  return nullptr;
}

// Horizontal dots per inch from the screen's device context, or 96 when the device gives nothing
// usable.
int ScreenDpiX() {
  HDC dc = GetDC(nullptr);
  int v = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return v > 0 ? v : 96;
}
int ScreenDpiY() {
  HDC dc = GetDC(nullptr);
  int v = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return v > 0 ? v : 96;
}

// Converts UTF-16 to UTF-8 without failing: a surrogate that has no partner becomes U+FFFD. The
// pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
std::string ToUtf8(const std::u16string& t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    uint32_t c = t[i];
    // The bounds test comes before t[i + 1] is read; a high surrogate at the very end falls
    // through to the replacement character.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      // Steps over the low half, which has been used up with the high one.
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | (c >> 18));
      out += (char)(0x80 | ((c >> 12) & 0x3F));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A reference to the live list, not a copy: hold the lock for as long as it is walked.
const std::vector<Window*>& TopLevelList() { return TopLevel(); }

// Moves a top-level window to the front of the z-order and then lifts the windows it owns above
// it, recursively (lock held). Child windows and null are ignored.
void RaiseTopLevel(Window* w) {
  if (!w || w->parent) return;
  auto& tops = TopLevel();
  tops.erase(std::remove(tops.begin(), tops.end(), w), tops.end());
  tops.insert(tops.begin(), w);
  DisplayRaised(Handle(w));
  // The windows it owns, bottom first, each raised above it in turn.
  std::vector<Window*> owned;
  // Collected into a separate list first, because each raise reorders `tops` and would break the
  // iteration. Going bottom to top keeps their relative order: with B above C, both owned by W,
  // raising W, then C, then B ends as B, C, W.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    if ((*it)->owner == w) owned.push_back(*it);
  for (Window* o : owned) RaiseTopLevel(o);
}

// The brush the class was registered with, exactly as given: it may be null or a small colour
// number, which WM_ERASEBKGND sorts out. Lock held.
HBRUSH ClassBrush(const Window* w) {
  Class* c = FindClass(w->class_name.c_str());
  return c ? c->wc.hbrBackground : nullptr;
}

}  // namespace zruser

using namespace zruser;

extern "C" {

// Adds a class and returns its atom, or 0 with the last error set. The name must be a real string
// and the window procedure must not be null, since CreateWindowExW copies it straight into the
// window.
ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Lock lock(Mutex());
  if (FindClass(wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  static ATOM next = 0xC000;
  Class c;
  c.name = wc->lpszClassName;
  c.wc = *wc;
  // Both pointers are the caller's and may not outlive this call. The class name lives on in
  // c.name; the menu name is not kept, so GetClassInfoW reports null for it.
  c.wc.lpszClassName = nullptr;
  c.wc.lpszMenuName = nullptr;
  c.atom = next++;
  Classes().push_back(c);
  return c.atom;
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  Lock lock(Mutex());
  Class* c = FindClass(name);
  if (!c) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  // Windows refer to their class by name and ClassBrush looks it up again at each erase, so a
  // class with living windows has to stay. This refusal sets no last error.
  for (auto& kv : Windows())
    if (SameName(kv.second->class_name, c->name)) return FALSE;  // still in use
  // Turns the pointer into an index for erase; pointers to this class and those after it are
  // invalid from here on.
  Classes().erase(Classes().begin() + (c - Classes().data()));
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR name, WNDCLASSW* out) {
  EnsureSystemClasses();
  Lock lock(Mutex());
  Class* c = FindClass(name);
  if (!c || !out) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  *out = c->wc;
  // The stored name pointer was cleared at registration, so the caller's own string is handed
  // back; a lookup by atom gives null.
  out->lpszClassName = IS_INTRESOURCE(name) ? nullptr : name;
  return TRUE;
}

// Copies at most max - 1 units and always ends them with a zero: "Button" with max 4 gives "But"
// and returns 3.
int GetClassNameW(HWND hwnd, LPWSTR out, int max) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !out || max <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  int n = std::min<int>((int)w->class_name.size(), max - 1);
  std::copy(w->class_name.begin(), w->class_name.begin() + n, out);
  out[n] = 0;
  return n;
}

// Builds the record and links it into the tree under the lock, then runs the creation calls
// without it: the CBT hook, WM_NCCREATE, WM_CREATE and last ShowWindow. The window can already be
// found by its handle during these calls. A refusal at any stage destroys it and returns null.
HWND CreateWindowExW(DWORD exstyle, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int cx, int cy, HWND parent_hwnd, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  // System classes must be registered before the lookup below, or their names would not be found.
  EnsureSystemClasses();
  EnsureQueue();
  // A top-level window's place and size are its frame's where a window
  // manager frames it; its client area lies inside.
  RECT frame{};
  // Asked before the lock is taken. Only windows without WS_CHILD have a frame.
  const bool framed = !(style & WS_CHILD) && DisplayFrame(&frame);
  Window* w = new Window;
  {
    Lock lock(Mutex());
    Class* c = FindClass(class_name);
    if (!c) {
      delete w;
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    Window* parent = parent_hwnd ? Find(parent_hwnd) : nullptr;
    if (parent_hwnd && !parent) {
      delete w;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
      delete w;
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    // A child takes its parent's right-to-left layout unless the parent
    // keeps it to itself.
    if ((style & WS_CHILD) && LayoutRtl(parent) && !(parent->exstyle & WS_EX_NOINHERITLAYOUT))
      exstyle |= WS_EX_LAYOUTRTL;
    // Taken from the class and not from the argument, which may be an atom.
    w->class_name = c->name;
    w->proc = c->wc.lpfnWndProc;
    w->instance = instance;
    // Visibility is held in w->visible alone, and GetWindowLongPtrW puts the bit back into the
    // style. The window stays hidden until ShowWindow at the end, after WM_CREATE has succeeded.
    w->style = style & ~WS_VISIBLE;
    w->exstyle = exstyle;
    w->thread = GetCurrentThreadId();
    // The default value in x also replaces y, and in cx also cy. This has to come before the sums
    // below, which would otherwise work with the marker value.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cx == CW_USEDEFAULT) cx = cy = 0;
    w->rect = {x, y, x + cx, y + cy};
    if (framed) {
      w->frame = frame;
      w->framed = true;
      // Cuts the frame's edges off the requested outer size and never lets the client area go
      // negative: x 8, cx 104 and edges of 2 on each side give left 10 and right 110, a client
      // width of 100.
      w->rect = {x + frame.left, y + frame.top, std::max(x + frame.left, x + cx - frame.right),
                 std::max(y + frame.top, y + cy - frame.bottom)};
    }
    // The menu argument has two meanings: for a child window it carries the control id.
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = (LONG_PTR)menu;
    } else if (parent) {
      // An owner is always a top-level window, so a child passed as parent stands for the
      // top-level window it lies in.
      w->owner = TopOf(parent);
    }
    w->handle = NewHandle();
    Windows()[w->handle] = w;
    // A child goes below its siblings (their order is the tab order), a
    // top-level window on top of the others.
    if (w->parent) w->parent->children.push_back(w);
    else TopLevel().insert(TopLevel().begin(), w);
  }
  HWND hwnd = Handle(w);
  // What the hook and the creation messages see. The style still has WS_VISIBLE as requested, and
  // dwExStyle includes a right-to-left layout taken over from the parent.
  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent_hwnd;
  cs.x = x == CW_USEDEFAULT ? 0 : x;
  cs.y = x == CW_USEDEFAULT ? 0 : y;
  cs.cx = cx == CW_USEDEFAULT ? 0 : cx;
  cs.cy = cx == CW_USEDEFAULT ? 0 : cy;
  cs.style = (LONG)style;
  cs.lpszName = window_name;
  cs.lpszClass = class_name;
  cs.dwExStyle = exstyle;
  CBT_CREATEWNDW cbt{&cs, HWND_TOP};
  if (CallCbtHooks(HCBT_CREATEWND, (WPARAM)hwnd, (LPARAM)&cbt) != 0) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // IsWindow is asked as well, because the handler may have destroyed the window itself;
  // DestroyWindow on such a handle finds nothing to do.
  if (!SendMessageW(hwnd, WM_NCCREATE, 0, (LPARAM)&cs) || !IsWindow(hwnd)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (SendMessageW(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1 || !IsWindow(hwnd)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// Tears a window down in a fixed order: owned windows, hiding, WM_DESTROY, children, WM_NCDESTROY,
// then the record. Handlers run between the steps without the lock, so each locked block looks the
// window up again.
BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned, children;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A handler that calls DestroyWindow on the same window again gets TRUE at once, and the outer
    // call finishes the work.
    if (w->destroying) return TRUE;
    w->destroying = true;
    // Handles are collected rather than pointers, since destroying one owned window may take
    // others with it.
    for (auto& kv : Windows())
      if (kv.second->owner == w) owned.push_back(kv.first);
  }
  for (HWND o : owned) DestroyWindow(o);
  CallCbtHooks(HCBT_DESTROYWND, (WPARAM)hwnd, 0);
  // Hidden first: what it covered is painted again.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
  SendMessageW(hwnd, WM_DESTROY, 0, 0);
  {
    Lock lock(Mutex());
    // Listed only after WM_DESTROY, so the parent's handler can still reach its children, and
    // children it creates there are included.
    if (Window* w = Find(hwnd))
      for (Window* c : w->children) children.push_back(Handle(c));
  }
  for (HWND c : children) DestroyWindow(c);
  SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
  KillTimer(hwnd, 0);  // id 0 with a window: every timer of the window
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (w) {
      // Everything that refers to the record has to let go of it before the delete: ForgetWindow
      // first, then the sibling list, the map and the owner pointers.
      ForgetWindow(w);
      Unlink(w);
      Windows().erase(w->handle);
      // Catches windows that came to be owned by this one while it was being destroyed; without
      // this their owner pointer would dangle.
      for (auto& kv : Windows())
        if (kv.second->owner == w) kv.second->owner = nullptr;
      delete w;
    }
  }
  // Comes after the record is gone and outside the lock, because activation may send messages or
  // run on another thread. Hiding the window may already have moved the activation; this call then
  // only clears what is left in the order.
  ActivateAfter(hwnd, true);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  Lock lock(Mutex());
  return Find(hwnd) != nullptr;
}

// The parent of a WS_CHILD window, the owner of a WS_POPUP one. An overlapped window gets null
// even if it has an owner; GetWindow with GW_OWNER reports that one.
HWND GetParent(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (w->style & WS_CHILD) return Handle(w->parent);
  if (w->style & WS_POPUP) return Handle(w->owner);
  return nullptr;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : Handle(w->children.front());
  if (cmd == GW_OWNER) return Handle(w->owner);
  // The list holds at least w itself, so front() and back() are valid. Next means further down in
  // the z-order, previous further up.
  auto& s = Siblings(w);
  auto it = std::find(s.begin(), s.end(), w);
  switch (cmd) {
    case GW_HWNDFIRST: return Handle(s.front());
    case GW_HWNDLAST: return Handle(s.back());
    case GW_HWNDNEXT: return it + 1 < s.end() ? Handle(*(it + 1)) : nullptr;
    case GW_HWNDPREV: return it > s.begin() ? Handle(*(it - 1)) : nullptr;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HWND GetDlgItem(HWND hdlg, int id) {
  Lock lock(Mutex());
  Window* w = Find(hdlg);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Looks at direct children only. When several share an id, the one highest in the sibling order
  // is returned.
  for (Window* c : w->children)
    if ((int)c->id == id) return Handle(c);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return (w->style & WS_CHILD) ? (int)w->id : 0;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lparam) {
  // Every descendant, depth first (a child, then its children, then the next
  // child), from a list taken before the first call.
  std::vector<HWND> list;
  {
    Lock lock(Mutex());
    Window* w = Find(parent);
    if (!w || !fn) return FALSE;
    // Filled in reverse so that the first child is popped first. With children A and B, and A1
    // inside A, the list comes out as A, A1, B.
    std::vector<Window*> stack(w->children.rbegin(), w->children.rend());
    while (!stack.empty()) {
      Window* c = stack.back();
      stack.pop_back();
      list.push_back(Handle(c));
      stack.insert(stack.end(), c->children.rbegin(), c->children.rend());
    }
  }
  // The callback may destroy windows, so each handle is checked again before its turn. Stopping
  // early still returns TRUE; FALSE means the parent or the callback was not valid.
  for (HWND h : list) {
    if (!IsWindow(h)) continue;
    if (!fn(h, lparam)) break;
  }
  return TRUE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Goes through the window procedure rather than to w->text, so a control that handles WM_SETTEXT
  // itself gets its say; DefWindowProcW stores the text for the rest.
  return (BOOL)SendMessageW(hwnd, WM_SETTEXT, 0, (LPARAM)text);
}

int GetWindowTextW(HWND hwnd, LPWSTR out, int max) {
  if (!out || max <= 0) return 0;
  // The buffer holds an empty string even when the handle is bad or the window procedure does not
  // answer.
  out[0] = 0;
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return (int)SendMessageW(hwnd, WM_GETTEXT, (WPARAM)max, (LPARAM)out);
}

int GetWindowTextLengthW(HWND hwnd) { return (int)SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0); }

BOOL SetDlgItemTextW(HWND hdlg, int id, LPCWSTR text) {
  HWND c = GetDlgItem(hdlg, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND hdlg, int id, LPWSTR out, int max) {
  HWND c = GetDlgItem(hdlg, id);
  if (!c) {
    if (out && max > 0) out[0] = 0;
    return 0;
  }
  return (UINT)GetWindowTextW(c, out, max);
}

// Reads one field of the record by index. A return of 0 can be a real value; only an unknown
// window or index sets the last error.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_STYLE: return (LONG)w->style | (w->visible ? WS_VISIBLE : 0);
    case GWL_EXSTYLE: return (LONG)w->exstyle;
    case GWLP_WNDPROC: return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE: return (LONG_PTR)w->instance;
    case GWLP_HWNDPARENT: return (LONG_PTR)Handle(w->parent ? w->parent : w->owner);
    case GWLP_ID: return w->id;
    case GWLP_USERDATA: return w->user_data;
  }
  // The dialog slots exist only for windows marked as dialogs; for others these indices are an
  // invalid parameter.
  if (w->dialog) {
    if (index == DWLP_MSGRESULT) return w->dlg_result;
    if (index == DWLP_DLGPROC) return (LONG_PTR)w->dlgproc;
    if (index == DWLP_USER) return w->dlg_user;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// Stores the field and returns its old value. Nothing else happens: no message, no repaint and no
// change of z-order.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
      old = (LONG)w->style | (w->visible ? WS_VISIBLE : 0);
      // Splits the value the way GetWindowLongPtrW joins it: the visible bit goes to w->visible
      // and the rest to w->style.
      w->style = (DWORD)value & ~WS_VISIBLE;
      w->visible = (value & WS_VISIBLE) != 0;
      return old;
    case GWL_EXSTYLE: old = (LONG)w->exstyle; w->exstyle = (DWORD)value; return old;
    case GWLP_WNDPROC: old = (LONG_PTR)w->proc; w->proc = (WNDPROC)value; return old;
    case GWLP_HINSTANCE: old = (LONG_PTR)w->instance; w->instance = (HINSTANCE)value; return old;
    case GWLP_ID: old = w->id; w->id = value; return old;
    case GWLP_USERDATA: old = w->user_data; w->user_data = value; return old;
  }
  if (w->dialog) {
    if (index == DWLP_MSGRESULT) { old = w->dlg_result; w->dlg_result = value; return old; }
    if (index == DWLP_DLGPROC) { old = (LONG_PTR)w->dlgproc; w->dlgproc = (DLGPROC)value; return old; }
    if (index == DWLP_USER) { old = w->dlg_user; w->dlg_user = value; return old; }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

namespace {

// The property of that name, or the end.
std::vector<std::pair<std::u16string, HANDLE>>::iterator FindProp(Window* w, LPCWSTR name) {
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  return std::find_if(w->props.begin(), w->props.end(), [&](const auto& p) {
    size_t i = 0;
    for (; i < p.first.size() && name[i]; ++i)
      if (fold(p.first[i]) != fold(name[i])) return false;
    // Both strings must end together, so that "ab" does not match a property named "abc".
    return i == p.first.size() && !name[i];
  });
}

// The handle of the window's property of that name, removed with
// `remove`; null where there is none.
HANDLE PropOf(HWND hwnd, LPCWSTR name, bool remove) {
  // Names in atom form are not supported as property names, and reading one as a string would
  // follow a bad pointer.
  if (!name || IS_INTRESOURCE(name)) return nullptr;
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  auto it = FindProp(w, name);
  if (it == w->props.end()) return nullptr;
  HANDLE data = it->second;
  if (remove) w->props.erase(it);
  return data;
}

}  // namespace

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  if (!name || IS_INTRESOURCE(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto it = FindProp(w, name);
  // A name appears once per window: setting it again replaces the handle. The old handle is not
  // freed; it stays the caller's concern.
  if (it != w->props.end()) it->second = data;
  else w->props.emplace_back(name, data);
  return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) { return PropOf(hwnd, name, false); }
HANDLE RemovePropW(HWND hwnd, LPCWSTR name) { return PropOf(hwnd, name, true); }

LONG GetWindowLongW(HWND hwnd, int index) { return (LONG)GetWindowLongPtrW(hwnd, index); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return (LONG)SetWindowLongPtrW(hwnd, index, value);
}

// The rectangle in screen coordinates. A client area of 100 by 80 at (10, 30) with frame edges of
// 2, 22, 2 and 2 gives (8, 8) to (112, 112).
BOOL GetWindowRect(HWND hwnd, LPRECT out) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !out) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A top-level window's rectangle has its frame around its client area.
  const POINT o = ScreenOrigin(w);
  const RECT f = w->parent ? RECT{} : w->frame;
  *out = {o.x - f.left, o.y - f.top, o.x + (w->rect.right - w->rect.left) + f.right,
          o.y + (w->rect.bottom - w->rect.top) + f.bottom};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT out) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !out) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *out = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

// The one place where a living window is moved, sized, restacked, shown or hidden through its
// flags. State changes under the lock; the wake-ups, WM_MOVE, WM_SIZE and the change of activation
// follow once it is released, in that order.
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  bool moved = false, sized = false, hidden_top = false;
  RECT r{};
  DWORD wake[2] = {0, 0};
  // A top-level window shown before the display was open learns its frame
  // now: the frame goes where the window was placed, around its client
  // area as it is.
  RECT frame{};
  bool framing = false;
  if (flags & SWP_SHOWWINDOW) {
    {
      Lock lock(Mutex());
      const Window* w = Find(hwnd);
      framing = w && !w->parent && !w->framed && !w->visible;
    }
    // Called without the lock. Another thread may frame the window meanwhile, which is why
    // w->framed is tested again below.
    framing = framing && UserPresent() && DisplayFrame(&frame);
  }
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    const RECT was = w->rect;
    const bool was_visible = w->visible;
    if (framing && !w->framed) {
      w->frame = frame;
      w->framed = true;
      // The rect held the outer position until now; the client area moves inside the frame and
      // keeps its size. As `was` was taken before this, the shift counts as a move and WM_MOVE is
      // sent.
      OffsetRect(&w->rect, frame.left, frame.top);
    }
    // Sizes and places are the frame's for a top-level window.
    const RECT f = w->parent ? RECT{} : w->frame;
    // Starts from the present rect, so SWP_NOMOVE keeps the origin and SWP_NOSIZE keeps the
    // extent.
    r = w->rect;
    if (!(flags & SWP_NOMOVE)) r = {x + f.left, y + f.top, x + f.left + (r.right - r.left),
                                    y + f.top + (r.bottom - r.top)};
    if (!(flags & SWP_NOSIZE)) {
      // The reverse of GetWindowRect: an outer width of 104 with edges of 2 and 2 leaves a client
      // width of 100. A size smaller than the frame gives 0, not a negative one.
      r.right = r.left + std::max(cx - f.left - f.right, 0);
      r.bottom = r.top + std::max(cy - f.top - f.bottom, 0);
    }
    // Compared with the rect from before the call, so a call that changes nothing sends no
    // messages.
    moved = r.left != was.left || r.top != was.top;
    sized = r.right - r.left != was.right - was.left || r.bottom - r.top != was.bottom - was.top;
    w->rect = r;
    if (!(flags & SWP_NOZORDER) && after == HWND_TOP && !w->parent) {
      RaiseTopLevel(w);
      wake[0] = w->thread;  // which raises it on the display
    } else if (!(flags & SWP_NOZORDER)) {
      auto& s = Siblings(w);
      Window* a = after == HWND_TOP || after == HWND_BOTTOM ? nullptr : Find(after);
      // `after` must be a sibling in the same list; any other window leaves the order as it is.
      if (after == HWND_TOP || after == HWND_BOTTOM || (a && a != w && &Siblings(a) == &s)) {
        Unlink(w);
        if (after == HWND_TOP) s.insert(s.begin(), w);
        else if (after == HWND_BOTTOM) s.push_back(w);
        else s.insert(std::find(s.begin(), s.end(), a) + 1, w);
      }
    }
    // Shown or hidden first: what is to be painted again depends on it.
    if (flags & SWP_SHOWWINDOW) w->visible = true;
    if (flags & SWP_HIDEWINDOW) w->visible = false;
    // A top-level window shown comes on top, as the display maps it.
    if (!w->parent && w->visible && !was_visible) RaiseTopLevel(w);
    if (!(flags & SWP_NOREDRAW) && RepaintPlaced(w, was, was_visible)) {
      wake[0] = w->thread;
      // A child on another thread than its parent needs both threads awake, as the parent may have
      // uncovered parts to paint.
      if (w->parent && w->parent->thread != w->thread) wake[1] = w->parent->thread;
    }
    // A top-level window's own thread brings it to the display, also when
    // another thread hides, shows, moves or sizes it.
    if (!w->parent && (w->visible != was_visible || moved || sized)) wake[0] = w->thread;
    hidden_top = !w->parent && was_visible && !w->visible;
  }
  // Zero marks an unused slot.
  for (DWORD t : wake)
    if (t) WakeThread(t);
  // The position sent is that of the client area relative to its parent, without the frame.
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
  if (sized) SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(r.right - r.left, r.bottom - r.top));
  if (hidden_top) ActivateAfter(hwnd, false);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, cx, cy,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// A right-to-left window's client x is mirrored over its width (the points
// taken as lying between pixels, as a rectangle's corners do; a caller
// converting a rectangle swaps its left and right).
BOOL ClientToScreen(HWND hwnd, LPPOINT p) {
  // Mirrored example: origin 50, width 200 and client x 30 give 50 + (200 - 30) = 220.
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !p) return FALSE;
  POINT o = ScreenOrigin(w);
  p->x = o.x + (LayoutRtl(w) ? (w->rect.right - w->rect.left) - p->x : p->x);
  p->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT p) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w || !p) return FALSE;
  POINT o = ScreenOrigin(w);
  // Undoes ClientToScreen: 200 - (220 - 50) = 30.
  p->x = LayoutRtl(w) ? (w->rect.right - w->rect.left) - (p->x - o.x) : p->x - o.x;
  p->y -= o.y;
  return TRUE;
}

// Handles the minimised bit itself and leaves showing and hiding to SetWindowPos. It returns
// whether the window was visible before, not whether the call succeeded.
BOOL ShowWindow(HWND hwnd, int cmd) {
  bool was = false;
  // Every command but SW_HIDE counts as showing, the minimising ones included.
  const bool now = cmd != SW_HIDE;
  DWORD wake = 0;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    was = w->visible;
    const DWORD style = w->style;
    // Minimised windows keep their client size.
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE)
      w->style |= WS_MINIMIZE;
    else if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL)
      w->style &= ~WS_MINIMIZE;
    // A minimised top-level window leaves the display, a restored one comes
    // back: its own thread does that.
    if (!w->parent && ((style ^ w->style) & WS_MINIMIZE)) {
      wake = w->thread;
      // Restored, it is mapped again on top.
      if (style & WS_MINIMIZE) RaiseTopLevel(w);
    }
  }
  if (wake) WakeThread(wake);
  // Minimising or restoring a window that is already visible ends here, without WM_SHOWWINDOW.
  if (was == now) return was;
  // Told first, then shown or hidden, and painted, as SetWindowPos does.
  // Should the handler destroy the window, its handle finds no window
  // afterwards (not even one made in its place), and nothing more is done.
  SendMessageW(hwnd, WM_SHOWWINDOW, now, 0);
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                   (now ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  return was;
}

BOOL IsIconic(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  Lock lock(Mutex());
  // A window counts as visible only if all its ancestors are, whatever its own flag says.
  for (Window* w = Find(hwnd); w; w = w->parent)
    if (!w->visible) return FALSE;
  // The loop also falls through for an unknown handle, which must not be reported as visible.
  return Find(hwnd) != nullptr;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool was_disabled;
  {
    Lock lock(Mutex());
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    was_disabled = (w->style & WS_DISABLED) != 0;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  // True only on a change: a disabled window being enabled, or an enabled one being disabled. It
  // returns the former disabled state.
  if (was_disabled == !!enable) SendMessageW(hwnd, WM_ENABLE, enable, 0);
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  return w && !(w->style & WS_DISABLED);
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return 0;
  // The map holds only windows of this process, so its own id is the answer for each of them.
  if (pid) *pid = (DWORD)getpid();
  return w->thread;
}

namespace {
// One active window per thread. It may outlast its window, so GetActiveWindow checks the handle
// before giving it out.
thread_local HWND t_active = nullptr;
}

HWND GetActiveWindow() { return IsWindow(t_active) ? t_active : nullptr; }
HWND SetActiveWindow(HWND hwnd) {
  HWND old = GetActiveWindow();
  Lock lock(Mutex());
  Window* w = Find(hwnd);
  if (!w) return old;
  t_active = hwnd;
  // The active window comes on top (with what it owns) and takes the
  // display's keyboard.
  w = TopOf(w);
  RaiseTopLevel(w);
  DisplayActivated(Handle(w));
  // Puts the top-level window at the front exactly once; ActiveAfter relies on the front being the
  // active one.
  auto& order = ActivationOrder();
  order.erase(std::remove(order.begin(), order.end(), Handle(w)), order.end());
  order.insert(order.begin(), Handle(w));
  return old;
}


// The default handling, which is also where text, font and icons are kept in the record. Messages
// not listed return 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCREATE: {
      // A name in its ordinal form (0xFFFF, number) names a resource, not a
      // text.
      auto* cs = (const CREATESTRUCTW*)lp;
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName) && cs->lpszName[0] != 0xFFFF) {
        Lock lock(Mutex());
        if (Window* w = Find(hwnd)) w->text = cs->lpszName;
      }
      // Must not be 0, or CreateWindowExW gives the window up.
      return TRUE;
    }
    case WM_SETTEXT: {
      {
        Lock lock(Mutex());
        Window* w = Find(hwnd);
        if (!w) return FALSE;
        LPCWSTR s = (LPCWSTR)lp;
        w->text.assign(s ? s : u"", s ? (size_t)Len(s) : 0);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The pair runs even though nothing is drawn, because it marks the area as painted;
      // otherwise WM_PAINT would keep coming.
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        Lock lock(Mutex());
        Window* w = Find(hwnd);
        brush = w ? ClassBrush(w) : nullptr;
      }
      // Returning 0 says that the background was not erased.
      if (!brush) return 0;
      // A class brush may be a system colour index plus one.
      if ((ULONG_PTR)brush <= 31) brush = GetSysColorBrush((int)(ULONG_PTR)brush - 1);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect((HDC)wp, &r, brush);
      return 1;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      // Edit and list boxes get the window colours, the other controls the button face. The brush
      // returned matches the background colour set for text, so text does not stand out in boxes.
      const bool field = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
      SetTextColor((HDC)wp, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor((HDC)wp, GetSysColor(field ? COLOR_WINDOW : COLOR_BTNFACE));
      return (LRESULT)GetSysColorBrush(field ? COLOR_WINDOW : COLOR_BTNFACE);
    }
    case WM_GETTEXT: {
      Lock lock(Mutex());
      Window* w = Find(hwnd);
      LPWSTR out = (LPWSTR)lp;
      int max = (int)wp;
      if (!w || !out || max <= 0) return 0;
      int n = std::min<int>((int)w->text.size(), max - 1);
      std::copy(w->text.begin(), w->text.begin() + n, out);
      out[n] = 0;
      return n;
    }
    case WM_GETTEXTLENGTH: {
      Lock lock(Mutex());
      Window* w = Find(hwnd);
      return w ? (LRESULT)w->text.size() : 0;
    }
    case WM_SETFONT: {
      Lock lock(Mutex());
      if (Window* w = Find(hwnd)) w->font = (HFONT)wp;
      return 0;
    }
    case WM_GETFONT: {
      Lock lock(Mutex());
      Window* w = Find(hwnd);
      return w ? (LRESULT)w->font : 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are used by the system and have to be masked off: 0xF063
      // still means SC_CLOSE.
      if ((wp & 0xFFF0) == SC_CLOSE) SendMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level window the key came to, as its close
      // button does.
      if (wp == VK_F4 && (HIWORD(lp) & KF_ALTDOWN)) {
        HWND top;
        {
          Lock lock(Mutex());
          top = Handle(TopOf(Find(hwnd)));
        }
        // Posted, so the key handler finishes before the window goes away, and sent as a system
        // command so that the window can still refuse in its own WM_SYSCOMMAND or WM_CLOSE.
        if (top) PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SETICON:
    case WM_GETICON: {
      Lock lock(Mutex());
      Window* w = Find(hwnd);
      if (!w) return 0;
      // Any value other than ICON_BIG picks the small icon. Both messages return what was there
      // before; the replaced icon is not destroyed.
      HICON& slot = wp == ICON_BIG ? w->icon_big : w->icon_small;
      HICON old = slot;
      if (msg == WM_SETICON) slot = (HICON)lp;
      return (LRESULT)old;
    }
  }
  return 0;
}

// Calls the procedure directly on the current thread, which lets a subclass pass messages on to
// the one it replaced.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return proc ? proc(hwnd, msg, wp, lp) : 0;
}

}  // extern "C"
