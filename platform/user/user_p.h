// The window manager's records, shared by the files of platform/user.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zr_win/user.h"

namespace zrgdi {
struct Surface;
}

namespace zruser {

// Every access to window records holds this lock; window procedures are
// called without it.
std::recursive_mutex& Mutex();
typedef std::lock_guard<std::recursive_mutex> Lock;

struct Window {
  HWND handle = nullptr;  // never the handle of another window, live or gone
  std::u16string class_name;
  WNDPROC proc = nullptr;
  DLGPROC dlgproc = nullptr;
  HINSTANCE instance = nullptr;
  std::u16string text;
  DWORD style = 0;
  DWORD exstyle = 0;
  LONG_PTR id = 0;
  LONG_PTR user_data = 0;
  LONG_PTR dlg_result = 0;  // DWLP_MSGRESULT
  LONG_PTR dlg_user = 0;    // DWLP_USER
  RECT rect{};              // parent's client coordinates, or the screen's
  // A top-level window's frame, drawn by a window manager around its client
  // area (`rect`): the frame's width on each side (left, top, right,
  // bottom). Its window rectangle is `rect` grown by it. `framed` once the
  // display said what frame the window has (none without a window manager).
  RECT frame{};
  bool framed = false;
  Window* parent = nullptr;  // WS_CHILD windows
  Window* owner = nullptr;   // top-level windows
  std::vector<Window*> children;  // in z-order, the first on top
  HFONT font = nullptr;
  DWORD thread = 0;
  bool visible = false;
  bool destroying = false;
  HWND last_focus = nullptr;  // top-level windows: the focus last in them
  int check = 0;  // buttons
  int range_min = 0, range_max = 100, position = 0;  // progress bars
  HANDLE image = nullptr;                             // SS_ICON statics
  HICON icon_big = nullptr, icon_small = nullptr;     // WM_SETICON
  // Dialogs.
  bool dialog = false;
  bool ended = false;
  INT_PTR result = 0;
  HFONT owned_font = nullptr;  // the template's font, deleted with the dialog
  int def_id = 0;
  // Painting: the update area (client coordinates) and the surface of a
  // top-level window, which its children share.
  bool invalid = true;
  bool erase = true;
  RECT update{0, 0, 0x3FFFFFFF, 0x3FFFFFFF};
  std::shared_ptr<zrgdi::Surface> surface;
  // Controls of the platform keep their state here.
  std::shared_ptr<void> control;
  // SetPropW's properties, by name.
  std::vector<std::pair<std::u16string, HANDLE>> props;
};

// The live window behind a handle, or null (lock held by the caller). A
// handle is a number given once: the handle of a destroyed window finds no
// window, also when a new one was made since.
Window* Find(HWND hwnd);
inline HWND Handle(const Window* w) { return w ? w->handle : nullptr; }
// The top-level window a window lies in (itself for one); null for null.
inline Window* TopOf(Window* w) {
  while (w && w->parent) w = w->parent;
  return w;
}

// A window with a right-to-left layout: its client x runs leftwards from
// the right edge of its client area, where its children are placed and its
// DCs draw mirrored.
inline bool LayoutRtl(const Window* w) { return w && (w->exstyle & WS_EX_LAYOUTRTL); }

// Top-left corner of a window's client area on the screen (lock held).
POINT ScreenOrigin(const Window* w);
// The window nearest the user among the enabled, showing top-level windows
// that `owner` owns (directly or through others): where the keyboard goes
// when `owner` is disabled under them (a modal dialog or a box). Null when
// there is none (lock held).
Window* EnabledPopup(const Window* owner);

// Takes the calling thread's sent messages and timers due; waits up to
// `wait_ms` (0: no wait, -1: until something arrives) for a posted message.
// True when a message was taken into `msg` (PM_REMOVE).
bool NextMessage(MSG* msg, HWND filter, UINT min, UINT max, bool remove, int wait_ms);

// The procedures of the standard controls that keep state.
LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// An icon of the module's icon group `name` at cx x cy (32 when 0): the
// group's image of that width, else the nearest larger one scaled (the
// largest when none is larger). Null when missing or not a 32-bit image.
HANDLE LoadIconImage(HINSTANCE inst, LPCWSTR name, int cx, int cy);
// An icon's size in pixels; false for a handle that is no icon.
bool IconSize(HICON icon, int* cx, int* cy);
// The system's exclamation icon, made at cx x cy; freed with DestroyIcon.
HICON ExclamationIcon(int cx, int cy);

// The size DrawTextW gives `text` in the DC's font at `width`, with the
// format's breaking and prefix rules (DT_WORDBREAK, DT_SINGLELINE,
// DT_NOPREFIX): how a static lays its text out.
SIZE TextExtent(HDC dc, const std::u16string& text, int width, UINT format);

// The window of a top-level window's tree that last had the focus, while
// it is there; null when none.
HWND LastFocus(HWND top);

// The top-level window that is activated again when `gone`, the process's
// active window, closes or hides: the one active before it that still
// shows and takes input. Null when `gone` is not the active window or no
// other one qualifies (lock held).
HWND ActiveAfter(HWND gone);

// Makes the calling thread's message queue if it has none yet: a thread
// that owns a window can be posted to from then on.
void EnsureQueue();

// Calls the WH_CBT hooks of the calling thread; the first answer.
LRESULT CallCbtHooks(int code, WPARAM wParam, LPARAM lParam);

// Screen DPI (LOGPIXELSX, LOGPIXELSY).
int ScreenDpiX();
int ScreenDpiY();

// The window of the calling thread that waits to be painted first (parents
// before children), within `filter` when given; null when none.
HWND PaintPending(HWND filter);
// Wakes a thread waiting in its message loop (something became due); one
// on its way to waiting looks at everything again first.
void WakeThread(DWORD thread);
// The top-level windows, the first on top (lock held).
const std::vector<Window*>& TopLevelList();
// Brings a top-level window to the top, then each window it owns (bottom
// first) above it, each followed by the windows that one owns: the order
// in which the display raises them (lock held).
void RaiseTopLevel(Window* w);
// The class background brush of a window (lock held), or null.
HBRUSH ClassBrush(const Window* w);
// Window painting's part of DestroyWindow (lock held).
void ForgetWindow(Window* w);
// Window painting's part of moving, sizing, showing or hiding a window (lock
// held), its record already at its new place and visibility; `was` and
// `was_visible` are its place and own visibility before. What shows
// differently is to be painted again, erased: a child's parent where the
// child no longer is (all of its old place when it is hidden now or was
// hidden before), and the window itself when it shows and was hidden, or
// (a child) moved, or sized. Nothing while its parent does not show. True
// when something was invalidated: the threads of the window and its parent
// are to be woken.
bool RepaintPlaced(Window* w, const RECT& was, bool was_visible);

// The standard controls' painting and input (the button's own messages stay
// with the dialog manager, which passes the rest here).
LRESULT CALLBACK ButtonControlProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticControlProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditControlProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK TooltipControlProc(HWND, UINT, WPARAM, LPARAM);
// The class library's filter of messages taken by modal loops: true when
// the message was handled and is not to be dispatched.
bool PreTranslate(MSG* msg);

// Registers the system classes once.
void EnsureSystemClasses();

// UTF-16 to UTF-8.
std::string ToUtf8(const std::u16string& text);

// Runs `task` on `thread` at its next message wait (from any thread); false
// when the thread has no queue.
bool RunOnThread(DWORD thread, std::function<void()> task);

// Input from a device, routed when the thread's loop reaches it (in order
// with the messages posted before it, so capture and focus are as those
// left them): `route` fills the message to take, or answers false for none.
bool PostInput(DWORD thread, std::function<bool(MSG*)> route);
// The routing of ZRPlatform_MouseInput (WM_SETCURSOR first) and
// ZRPlatform_KeyInput (to the focus window, else to `fallback`), without
// posting. A key routed is held down or released for GetKeyState; with Alt
// held the key messages are the system's (WM_SYSKEYDOWN, WM_SYSCHAR ...).
bool RouteMouse(UINT message, int x, int y, MSG* out);
bool RouteKey(UINT message, WPARAM key, MSG* out, HWND fallback);
// The calling thread's keys held, as a device reports them: a key not
// routed (no window takes it) is still pressed or released, and the
// modifiers are as the device says at each key.
void NoteKey(UINT message, WPARAM key);
void NoteModifiers(bool shift, bool control, bool alt);

// The X display (platform/user/display_x11.cpp). Each is a no-op without one.
// True when the windows show on a display: a user is there to answer
// dialogs and boxes.
bool UserPresent();
// Brings the calling thread's top-level windows to the display: made,
// moved, titled, mapped or unmapped, their surfaces put once painted.
void DisplaySync();
// A window DC of `hwnd` was released: its top-level window's surface
// changed.
void DisplayPainted(HWND hwnd);
// A top-level window is being destroyed (lock held).
void DisplayForget(HWND hwnd);
// Rings the display's bell.
void DisplayBell();
// The display's work area: the window manager's for the current desktop
// (_NET_WORKAREA) within the screen, else the whole screen; false without a
// display (the display opens for it).
bool DisplayWorkArea(RECT* out);
// The frame a window manager puts around a top-level window of the
// platform's, its width on each side, as it said when asked (or as it put
// it around a window since): false while the display is closed or
// headless, and while no frame is known (out unchanged); a display without
// a window manager frames nothing (true, all 0). Does not open the display.
bool DisplayFrame(RECT* out);
// A top-level window was raised: its thread raises its X window (then
// those of the windows it owns) at its next sync, as it maps a window
// shown (lock held or not).
void DisplayRaised(HWND hwnd);
// A top-level window became its thread's active window: its X window takes
// the keyboard once it shows (lock held or not).
void DisplayActivated(HWND hwnd);

}  // namespace zruser
