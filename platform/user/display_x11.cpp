// The X display. When DISPLAY opens and ZR_HEADLESS is not 1, each visible
// top-level window also gets an X window of its size and place, titled with
// its caption; its surface is put there once painted and on Expose. A window
// mapped (again) or raised (shown, restored, activated) comes on top, below
// the windows it owns, which are transient for it: the X server stacks them
// as the platform's order of top-level windows has them. A thread's active
// window takes the keyboard once it shows (a box or dialog when it opens,
// its owner again when it ends). Pointer motion, button 1 and keys (with
// the modifiers held) come back as the window messages, the close request
// as SC_CLOSE, and the cursor set over a window shows on it. An X window
// that another client destroys closes its window as the close request
// does; a window that stays (a close refused, or a window disabled under a
// modal box) gets a new X window.
//
// One reader thread takes the connection's events and hands each to the
// thread that owns the window (RunOnThread): every thread's message wait
// thus also wakes for the display, so a worker's message box shows and
// answers too. Requests are made by the owning threads (Xlib in threaded
// mode), each under the display's mutex.
//
// A DISPLAY that does not open is told once on standard error, and each
// thread whose windows need it gets WM_QUIT (exit code 1) once; the windows
// are headless.
//
// A failed connection (the server gone, an I/O error) is met by whichever
// thread's call finds it: Xlib leaves the display locked to that thread,
// so the handler unlocks it (every later call on it returns at once), says
// so in one line on standard error and posts WM_QUIT (exit code 1) to every
// thread that showed a window on the display; from then on the windows are
// headless. The reader never blocks inside Xlib (it waits on the socket and
// takes only events already queued), so it ends too and can be joined. A
// write to a server that has gone raises no SIGPIPE on the threads making
// requests.
//
// Lock order: the window lock and the gdi's lock come before the display's
// mutex; the reader thread holds no lock of ours while it waits for events.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/gdi/gdi_core.h"
#include "platform/user/user_p.h"
#include "platform/user/x11_api.h"
#include "zr_win/module.h"
#include "zr_win/user_display.h"
#include "zr_win/user_input.h"
#include "zr_win/user_paint.h"

namespace zruser {
namespace {

// What the display shows of one top-level window.
struct XWin {
  ::Window xid = 0;
  RECT rect{};
  std::u16string title;
  bool mapped = false;
  bool dirty = true;  // the surface changed since it was last put
  bool gone = false;  // destroyed by another client; its close is under way
  bool follow = false;  // a move by another client is to be followed
  bool viewable = false;  // mapped on the server (a window manager maps it later)
  unsigned puts = 0;
  bool cursorSet = false;
  HCURSOR cursor = nullptr;
};

struct DisplayState {
  std::mutex m;
  std::atomic<bool> active{false};
  std::atomic<bool> tried{false};     // Open ran since the last close
  std::atomic<bool> refused{false};   // DISPLAY named one that did not open
  std::atomic<bool> lost{false};      // the connection failed
  std::atomic<bool> stopping{false};  // the reader is to end
  ::Display* dpy = nullptr;
  std::string name;  // as DISPLAY gave it
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  int wake = -1;  // an eventfd that wakes the reader
  Atom wmProtocols = 0, wmDelete = 0, netWmName = 0, utf8String = 0;
  std::thread* reader = nullptr;
  std::unordered_map<HWND, XWin> windows;
  std::unordered_map<HCURSOR, ::Cursor> cursors;
  // Top-level windows raised since their thread's last sync, and each
  // thread's window activated since then (the keyboard goes to it once it
  // shows).
  std::set<HWND> raised;
  std::unordered_map<DWORD, HWND> activated;
  // The threads that showed a window on this connection, or that were
  // told that it did not open (a leaf lock: the failure handler may run
  // under the mutex above).
  std::mutex threadsLock;
  std::set<DWORD> threads;
};

DisplayState& S() {
  static auto* s = new DisplayState;
  return *s;
}

int IgnoreError(::Display*, XErrorEvent*) { return 0; }

// Xlib's own report of a failed connection is left out for ours (the exit
// handler's); other connections of the process keep the handler they had.
XIOErrorHandler g_otherIOError = nullptr;
int QuietIOError(::Display* dpy) {
  if (dpy != S().dpy && g_otherIOError) return g_otherIOError(dpy);
  return 0;
}

void WakeReader() {
  const uint64_t one = 1;
  if (S().wake >= 0) (void)!write(S().wake, &one, sizeof one);
}

// The program's name as its messages give it: the module's file name.
std::string ProgramName() {
  WCHAR path[1024];
  const DWORD n = GetModuleFileNameW(nullptr, path, 1024);
  std::string name = n ? ToUtf8(std::u16string(path, n)) : std::string();
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name.empty() ? "zr-platform" : name;
}

// Xlib's exit handler for a failed connection, on the thread whose call
// found it (which may hold the display's mutex): it returns, so the
// program goes on and ends in its own order.
void ConnectionFailed(::Display* dpy, void*) {
  DisplayState& s = S();
  // The failing call keeps the display locked to this thread; other
  // threads' calls would wait for ever.
  Xlib().XUnlockDisplay(dpy);
  if (s.lost.exchange(true)) return;
  std::set<DWORD> threads;
  {
    std::lock_guard<std::mutex> g(s.threadsLock);
    threads = s.threads;
  }
  fprintf(stderr, "%s: lost the connection to the X display \"%s\"\n", ProgramName().c_str(),
          s.name.c_str());
  // The quit comes first: a dialog that finds no user present afterwards
  // ends by it, not by an unattended answer.
  for (DWORD thread : threads) PostThreadMessageW(thread, WM_QUIT, 1, 0);
  s.active = false;
  WakeReader();
}

// A request writes to the server's socket; when the server has gone the
// write raises SIGPIPE, which would end the program before the failure
// handler is reached. While requests are made the signal is blocked for
// the calling thread, and one they raised is taken back.
class QuietPipe {
 public:
  QuietPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~QuietPipe() {
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

// The display's mutex, held while requests are made.
class RequestLock {
 public:
  RequestLock() : hold_(S().m) {}

 private:
  QuietPipe quiet_;
  std::lock_guard<std::mutex> hold_;
};

HWND FindByXid(::Window xid) {
  for (auto& kv : S().windows)
    if (kv.second.xid == xid) return kv.first;
  return nullptr;
}

void HandleEvent(DWORD thread, ::Window xid, XEvent& ev);

void Dispatch(XEvent& ev) {
  const ::Window xid = ev.xany.window;
  HWND hwnd;
  {
    std::lock_guard<std::mutex> g(S().m);
    hwnd = FindByXid(xid);
  }
  if (!hwnd) return;
  DWORD thread = 0;
  {
    Lock lock(Mutex());
    if (Window* w = Find(hwnd)) thread = w->thread;
  }
  if (thread) HandleEvent(thread, xid, ev);
}

// The reader: waits on the connection's socket (and the wake-up), then
// takes the events queued. XNextEvent is called only with an event queued,
// as it cannot return on a failed connection.
void ReadEvents(::Display* dpy, int wake) {
  DisplayState& s = S();
  // Its XPending writes too: SIGPIPE stays off this thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  const int fd = ConnectionNumber(dpy);
  while (!s.stopping && !s.lost) {
    while (!s.stopping && !s.lost && Xlib().XPending(dpy) > 0) {
      XEvent ev;
      Xlib().XNextEvent(dpy, &ev);
      Dispatch(ev);
    }
    if (s.stopping || s.lost) break;
    // Events another thread's reply took in are queued without the socket
    // waking this wait: the timeout looks again.
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(p, 2, 100) > 0 && (p[1].revents & POLLIN)) {
      uint64_t count;
      (void)!read(wake, &count, sizeof count);
    }
  }
}

void Open() {
  DisplayState& s = S();
  if (s.tried) return;
  RequestLock g;
  if (s.tried) return;
  struct Tried {
    ~Tried() { S().tried = true; }
  } tried;
  const char* headless = getenv("ZR_HEADLESS");
  if (headless && strcmp(headless, "1") == 0) return;
  const char* name = getenv("DISPLAY");
  if (!name || !*name) return;
  if (!LoadXlib()) return;  // without Xlib the windows stay headless
  static std::once_flag threads;
  std::call_once(threads, [] { Xlib().XInitThreads(); });
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return;
  ::Display* dpy = Xlib().XOpenDisplay(nullptr);
  if (!dpy) {
    close(wake);
    s.name = name;
    s.refused = true;
    fprintf(stderr, "%s: cannot open the X display \"%s\"\n", ProgramName().c_str(), name);
    return;
  }
  Xlib().XSetErrorHandler(IgnoreError);
  static std::once_flag io_handler;
  std::call_once(io_handler, [] { g_otherIOError = Xlib().XSetIOErrorHandler(QuietIOError); });
  Xlib().XSetIOErrorExitHandler(dpy, ConnectionFailed, nullptr);
  const int screen = DefaultScreen(dpy);
  s.dpy = dpy;
  s.name = name;
  s.wake = wake;
  s.lost = false;
  s.stopping = false;
  // The screen's size stands for the set one while the display is open.
  zrgdi::SetDisplayScreenSize(DisplayWidth(dpy, screen), DisplayHeight(dpy, screen));
  s.visual = DefaultVisual(dpy, screen);
  s.depth = DefaultDepth(dpy, screen);
  s.gc = Xlib().XCreateGC(dpy, RootWindow(dpy, screen), 0, nullptr);
  s.wmProtocols = Xlib().XInternAtom(dpy, "WM_PROTOCOLS", False);
  s.wmDelete = Xlib().XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  s.netWmName = Xlib().XInternAtom(dpy, "_NET_WM_NAME", False);
  s.utf8String = Xlib().XInternAtom(dpy, "UTF8_STRING", False);
  Xlib().XFlush(dpy);
  s.reader = new std::thread(ReadEvents, dpy, wake);
  s.active = !s.lost;
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { atexit(ZRPlatform_CloseDisplay); });
}

// A display that did not open quits each thread whose windows need it, once,
// as a failed connection does: its modal loops end by the quit.
void QuitIfRefused() {
  DisplayState& s = S();
  if (!s.refused) return;
  const DWORD me = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(s.threadsLock);
    if (!s.threads.insert(me).second) return;
  }
  PostThreadMessageW(me, WM_QUIT, 1, 0);
}

// ---- Windows -------------------------------------------------------------------------

void SetTitle(::Window xid, const std::u16string& title) {
  DisplayState& s = S();
  const std::string utf8 = ToUtf8(title);
  Xlib().XChangeProperty(s.dpy, xid, s.netWmName, s.utf8String, 8, PropModeReplace,
                         (const unsigned char*)utf8.data(), (int)utf8.size());
  std::string latin1;
  for (char16_t c : title) latin1 += c < 0x100 ? (char)c : '?';
  Xlib().XChangeProperty(s.dpy, xid, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                         (const unsigned char*)latin1.data(), (int)latin1.size());
}

void SetPlace(::Window xid, const RECT& r) {
  XSizeHints hints{};
  // Static gravity: a window manager's frame goes around the window where
  // it is, which stays at the place given.
  hints.flags = USPosition | PPosition | USSize | PSize | PMinSize | PMaxSize | PWinGravity;
  hints.win_gravity = StaticGravity;
  hints.x = r.left;
  hints.y = r.top;
  hints.width = hints.min_width = hints.max_width = std::max<LONG>(1, r.right - r.left);
  hints.height = hints.min_height = hints.max_height = std::max<LONG>(1, r.bottom - r.top);
  Xlib().XSetWMNormalHints(S().dpy, xid, &hints);
}

::Window MakeWindow(const RECT& r) {
  DisplayState& s = S();
  const int screen = DefaultScreen(s.dpy);
  XSetWindowAttributes a{};
  a.background_pixmap = None;
  a.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask |
                 KeyPressMask | KeyReleaseMask | StructureNotifyMask;
  const ::Window xid = Xlib().XCreateWindow(
      s.dpy, RootWindow(s.dpy, screen), r.left, r.top,
      (unsigned)std::max<LONG>(1, r.right - r.left), (unsigned)std::max<LONG>(1, r.bottom - r.top),
      0, s.depth, InputOutput, s.visual, CWBackPixmap | CWEventMask, &a);
  Atom protocols[] = {s.wmDelete};
  Xlib().XSetWMProtocols(s.dpy, xid, protocols, 1);
  SetPlace(xid, r);
  return xid;
}

// Puts a copy of the surface's pixels (32 bpp: B, G, R, unused) on the
// window, from its top-left corner.
void Put(::Window xid, const std::vector<uint32_t>& pixels, int width, int height) {
  DisplayState& s = S();
  char* data = (char*)malloc((size_t)width * height * 4);
  if (!data) return;
  XImage* image = Xlib().XCreateImage(s.dpy, s.visual, (unsigned)s.depth, ZPixmap, 0, data,
                                      (unsigned)width, (unsigned)height, 32, 0);
  if (!image) {
    free(data);
    return;
  }
  const bool same = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                    s.visual->red_mask == 0xFF0000 && s.visual->green_mask == 0xFF00 &&
                    s.visual->blue_mask == 0xFF;
  if (same) {
    for (int y = 0; y < height; ++y)
      memcpy(data + (size_t)y * image->bytes_per_line, &pixels[(size_t)y * width], (size_t)width * 4);
  } else {
    // Any other true-colour layout, pixel by pixel.
    auto place = [](uint32_t value, unsigned long mask) -> unsigned long {
      if (!mask) return 0;
      int shift = 0;
      while (!((mask >> shift) & 1)) ++shift;
      int bits = 0;
      while ((mask >> (shift + bits)) & 1) ++bits;
      const unsigned long v = bits >= 8 ? (unsigned long)value << (bits - 8) : value >> (8 - bits);
      return (v << shift) & mask;
    };
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint32_t p = pixels[(size_t)y * width + x];
        XPutPixel(image, x, y,
                  place((p >> 16) & 0xFF, s.visual->red_mask) |
                      place((p >> 8) & 0xFF, s.visual->green_mask) |
                      place(p & 0xFF, s.visual->blue_mask));
      }
  }
  Xlib().XPutImage(s.dpy, xid, s.gc, image, 0, 0, 0, 0, (unsigned)width, (unsigned)height);
  XDestroyImage(image);  // frees data
}

// ---- Owned windows ---------------------------------------------------------------------

// A top-level window and its owner (null for none), as the window lock saw
// them.
struct Owned {
  HWND hwnd;
  HWND owner;
};

// Every top-level window with its owner, bottom first (lock held).
std::vector<Owned> Ownership() {
  std::vector<Owned> out;
  const std::vector<Window*>& tops = TopLevelList();
  for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    if (!(*it)->destroying) out.push_back({Handle(*it), Handle((*it)->owner)});
  return out;
}

// The X window of a window while it is there (the display's mutex held).
::Window XidOf(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() || it->second.gone ? 0 : it->second.xid;
}

// A window manager keeps a transient window above the one it is transient
// for: a window just given an X window is made transient for its owner, and
// the windows it owns for it (the display's mutex held).
void MarkTransient(HWND hwnd, ::Window xid, const std::vector<Owned>& ownership) {
  for (const Owned& o : ownership) {
    if (o.hwnd == hwnd && o.owner) {
      if (const ::Window owner = XidOf(o.owner)) Xlib().XSetTransientForHint(S().dpy, xid, owner);
    } else if (o.owner == hwnd) {
      if (const ::Window owned = XidOf(o.hwnd)) Xlib().XSetTransientForHint(S().dpy, owned, xid);
    }
  }
}

// An owned window stays above its owner: those of `owner` that show are
// raised over it again, each before the windows it owns in turn (the
// display's mutex held).
void RaiseOwned(HWND owner, const std::vector<Owned>& ownership) {
  for (const Owned& o : ownership) {
    if (o.owner != owner) continue;
    auto it = S().windows.find(o.hwnd);
    if (it != S().windows.end() && it->second.mapped && !it->second.gone)
      Xlib().XRaiseWindow(S().dpy, it->second.xid);
    RaiseOwned(o.hwnd, ownership);
  }
}

// ---- Input ---------------------------------------------------------------------------

// The virtual key of an unshifted keysym; 0 for none.
WPARAM VirtualKey(KeySym k) {
  if (k >= XK_a && k <= XK_z) return 'A' + (k - XK_a);
  if (k >= XK_A && k <= XK_Z) return 'A' + (k - XK_A);
  if (k >= XK_0 && k <= XK_9) return '0' + (k - XK_0);
  if (k >= XK_KP_0 && k <= XK_KP_9) return 0x60 + (k - XK_KP_0);
  if (k >= XK_F1 && k <= XK_F12) return 0x70 + (k - XK_F1);
  switch (k) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Delete: return VK_DELETE;
    case XK_Home: return 0x24;
    case XK_End: return 0x23;
    case XK_Prior: return 0x21;
    case XK_Next: return 0x22;
    case XK_Insert: return 0x2D;
    case XK_Shift_L: case XK_Shift_R: return 0x10;
    case XK_Control_L: case XK_Control_R: return 0x11;
    case XK_Alt_L: case XK_Alt_R: return 0x12;
  }
  return 0;
}

// The character a key press types (a code point), or 0.
uint32_t TypedChar(XKeyEvent* key) {
  char buffer[8];
  KeySym k = NoSymbol;
  const int n = Xlib().XLookupString(key, buffer, sizeof buffer, &k, nullptr);
  switch (k) {
    case XK_BackSpace: return 8;
    case XK_Tab: case XK_ISO_Left_Tab: return 9;
    case XK_Return: case XK_KP_Enter: return 13;
    case XK_Escape: return 27;
  }
  if ((k >= 0x20 && k <= 0x7E) || (k >= 0xA0 && k <= 0xFF)) {
    // Control with a letter types its control character.
    if (n == 1 && (unsigned char)buffer[0] < 0x20) return (unsigned char)buffer[0];
    return (uint32_t)k;
  }
  if (k >= 0x1000000 && k <= 0x110FFFF) return (uint32_t)(k - 0x1000000);
  if (k >= XK_KP_0 && k <= XK_KP_9) return '0' + (uint32_t)(k - XK_KP_0);
  return 0;
}

// Shows the current cursor on the window when it changed.
void ShowCursorOn(HWND top) {
  const HCURSOR cursor = GetCursor();
  ZRCursorImage image{};
  const bool has_image = cursor && ZRPlatform_GetCursorImage(cursor, &image);
  std::vector<uint32_t> pixels;
  if (has_image) pixels.assign(image.pixels, image.pixels + (size_t)image.width * image.height);
  DisplayState& s = S();
  RequestLock g;
  if (!s.active) return;
  auto it = s.windows.find(top);
  if (it == s.windows.end() || it->second.gone ||
      (it->second.cursorSet && it->second.cursor == cursor))
    return;
  it->second.cursorSet = true;
  it->second.cursor = cursor;
  if (!has_image) {
    Xlib().XUndefineCursor(s.dpy, it->second.xid);
    Xlib().XFlush(s.dpy);
    return;
  }
  auto known = s.cursors.find(cursor);
  ::Cursor xc = known == s.cursors.end() ? 0 : known->second;
  if (!xc) {
    XcursorImage* xi = Xlib().XcursorImageCreate(image.width, image.height);
    if (!xi) return;
    xi->xhot = (XcursorDim)std::min(image.hotspot_x, image.width - 1);
    xi->yhot = (XcursorDim)std::min(image.hotspot_y, image.height - 1);
    // Xcursor's pixels are premultiplied.
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint32_t p = pixels[i], a = p >> 24;
      auto ch = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255 << shift; };
      xi->pixels[i] = a << 24 | ch(16) | ch(8) | ch(0);
    }
    xc = Xlib().XcursorImageLoadCursor(s.dpy, xi);
    Xlib().XcursorImageDestroy(xi);
    s.cursors[cursor] = xc;
  }
  Xlib().XDefineCursor(s.dpy, it->second.xid, xc);
  Xlib().XFlush(s.dpy);
}

// The live top-level window of an X window, on its own thread; null when
// it is gone or takes no input (the owner of a modal dialog or box).
HWND InputWindow(::Window xid) {
  HWND top;
  {
    std::lock_guard<std::mutex> g(S().m);
    if (!S().active) return nullptr;
    top = FindByXid(xid);
  }
  return top && IsWindowEnabled(top) ? top : nullptr;
}

// A pointer event at (x, y) of the X window, routed as `message`.
void PostMouse(DWORD thread, ::Window xid, UINT message, int x, int y) {
  PostInput(thread, [=](MSG* out) {
    HWND top = InputWindow(xid);
    RECT r;
    if (!top || !GetWindowRect(top, &r)) return false;
    if (message == WM_LBUTTONDOWN) {
      RequestLock g;
      if (S().active) Xlib().XSetInputFocus(S().dpy, xid, RevertToParent, CurrentTime);
    }
    const bool routed = RouteMouse(message, r.left + x, r.top + y, out);
    ShowCursorOn(top);
    return routed;
  });
}

// A key event of the X window with the modifiers held (the event's state).
void PostKey(DWORD thread, ::Window xid, UINT message, WPARAM key, unsigned state) {
  PostInput(thread, [=](MSG* out) {
    NoteModifiers(state & ShiftMask, state & ControlMask, state & Mod1Mask);
    HWND top = InputWindow(xid);
    if (!top) {
      NoteKey(message, key);
      return false;
    }
    // Without a focus window the keys go to the top-level window.
    return RouteKey(message, key, out, top);
  });
}

// On the window's thread: its X window was destroyed by another client.
// The window is closed as the close request closes it (not when disabled,
// as under a modal box); whatever stays shown gets a new X window.
void DestroyedByOther(::Window xid) {
  DisplayState& s = S();
  HWND top;
  {
    std::lock_guard<std::mutex> g(s.m);
    if (!s.active) return;
    top = FindByXid(xid);
    if (!top) return;
    XWin& x = s.windows[top];
    x.gone = true;  // no requests on it, and none made again while it closes
    x.mapped = false;
  }
  if (IsWindowEnabled(top)) SendMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.windows.find(top);
  if (it != s.windows.end() && it->second.xid == xid) s.windows.erase(it);
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// On the window's thread: another client (a window manager, a tool) moved,
// sized or reparented its X window. The window takes the place the server
// now gives it, on the screen (inside a window manager's frame too), with
// WM_MOVE and WM_SIZE; unless the platform placed it anew since its last
// sync, which brings that place to the server instead. What the server
// answers comes after every request made before, so the platform's own
// moves coming back change nothing.
void FollowServer(::Window xid) {
  DisplayState& s = S();
  HWND top;
  RECT known, now;
  {
    RequestLock g;
    if (!s.active) return;
    top = FindByXid(xid);
    if (!top) return;
    XWin& x = s.windows[top];
    x.follow = false;
    // While a window manager takes a window in or lets it go, its frame is
    // not yet (no longer) where it shows.
    if (x.gone || !x.viewable) return;
    known = x.rect;
    ::Window root = 0, child = 0;
    int gx, gy, rx, ry;
    unsigned width, height, border, depth;
    if (!Xlib().XGetGeometry(s.dpy, xid, &root, &gx, &gy, &width, &height, &border, &depth) ||
        !Xlib().XTranslateCoordinates(s.dpy, xid, root, 0, 0, &rx, &ry, &child))
      return;
    now = RECT{rx, ry, rx + (LONG)width, ry + (LONG)height};
  }
  if (SameRect(now, known)) return;
  bool moved, sized;
  {
    Lock lock(Mutex());
    Window* w = Find(top);
    if (!w || w->parent || !SameRect(w->rect, known)) return;
    {
      std::lock_guard<std::mutex> g(s.m);
      auto it = s.windows.find(top);
      if (it == s.windows.end() || !SameRect(it->second.rect, known)) return;
      it->second.rect = now;
    }
    const RECT was = w->rect;
    w->rect = now;
    moved = was.left != now.left || was.top != now.top;
    sized = was.right - was.left != now.right - now.left ||
            was.bottom - was.top != now.bottom - now.top;
    RepaintPlaced(w, was, w->visible);
  }
  if (moved) SendMessageW(top, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (sized) SendMessageW(top, WM_SIZE, 0, MAKELPARAM(now.right - now.left, now.bottom - now.top));
}

// On the window's thread: its X window was mapped (by the window manager,
// when there is one, after it framed and placed it) or unmapped. Mapped,
// it is where the server shows it, and it takes the keyboard while it is
// its thread's active window (the request fails before). What was put
// before may not show (the server keeps nothing of a window it does not
// show): it is put again, and the window stays pending until then, after
// its keyboard.
void Mapped(::Window xid, bool viewable) {
  DisplayState& s = S();
  HWND top;
  {
    std::lock_guard<std::mutex> g(s.m);
    top = FindByXid(xid);
    if (!top) return;
    XWin& x = s.windows[top];
    x.viewable = viewable;
    if (viewable) x.dirty = true;
  }
  if (!viewable) return;
  FollowServer(xid);
  if (GetActiveWindow() != top) return;
  RequestLock g;
  if (s.active && XidOf(top) == xid) {
    Xlib().XSetInputFocus(s.dpy, xid, RevertToParent, CurrentTime);
    Xlib().XFlush(s.dpy);
  }
}

// On the reader thread: exposure and destruction are tasks of the window's
// thread, input is posted to it in order.
void HandleEvent(DWORD thread, ::Window xid, XEvent& ev) {
  DisplayState& s = S();
  switch (ev.type) {
    case Expose:
      RunOnThread(thread, [xid] {
        std::lock_guard<std::mutex> g(S().m);
        HWND top = FindByXid(xid);
        if (top) S().windows[top].dirty = true;
      });
      break;
    case DestroyNotify:
      if (ev.xdestroywindow.window == xid) RunOnThread(thread, [xid] { DestroyedByOther(xid); });
      break;
    case MapNotify:
    case UnmapNotify: {
      const bool mapped = ev.type == MapNotify;
      if ((mapped ? ev.xmap.window : ev.xunmap.window) == xid)
        RunOnThread(thread, [xid, mapped] { Mapped(xid, mapped); });
      break;
    }
    case ConfigureNotify:
    case ReparentNotify: {
      if ((ev.type == ConfigureNotify ? ev.xconfigure.window : ev.xreparent.window) != xid) break;
      // One look at the server for the events taken so far.
      {
        std::lock_guard<std::mutex> g(s.m);
        const HWND top = FindByXid(xid);
        if (!top || s.windows[top].follow) break;
        s.windows[top].follow = true;
      }
      RunOnThread(thread, [xid] { FollowServer(xid); });
      break;
    }
    case ClientMessage:
      if (ev.xclient.message_type == s.wmProtocols && (Atom)ev.xclient.data.l[0] == s.wmDelete)
        PostInput(thread, [xid](MSG* out) {
          HWND top = InputWindow(xid);
          if (!top) return false;
          *out = MSG{top, WM_SYSCOMMAND, SC_CLOSE, 0, 0, {0, 0}};
          return true;
        });
      break;
    case MotionNotify:
      PostMouse(thread, xid, WM_MOUSEMOVE, ev.xmotion.x, ev.xmotion.y);
      break;
    case ButtonPress:
    case ButtonRelease:
      if (ev.xbutton.button == Button1)
        PostMouse(thread, xid, ev.type == ButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP, ev.xbutton.x,
                  ev.xbutton.y);
      break;
    case KeyPress: {
      const unsigned state = ev.xkey.state;
      const WPARAM vk = VirtualKey(Xlib().XLookupKeysym(&ev.xkey, 0));
      if (vk) PostKey(thread, xid, WM_KEYDOWN, vk, state);
      const uint32_t c = TypedChar(&ev.xkey);
      if (c >= 0x10000) {
        PostKey(thread, xid, WM_CHAR, 0xD800 + ((c - 0x10000) >> 10), state);
        PostKey(thread, xid, WM_CHAR, 0xDC00 + ((c - 0x10000) & 0x3FF), state);
      } else if (c) {
        PostKey(thread, xid, WM_CHAR, c, state);
      }
      break;
    }
    case KeyRelease: {
      const WPARAM vk = VirtualKey(Xlib().XLookupKeysym(&ev.xkey, 0));
      if (vk) PostKey(thread, xid, WM_KEYUP, vk, ev.xkey.state);
      break;
    }
  }
}

}  // namespace

bool UserPresent() {
  Open();
  return S().active;
}

void DisplaySync() {
  struct Top {
    HWND hwnd;
    RECT rect;
    std::u16string title;
    bool shown;
    std::shared_ptr<zrgdi::Surface> surface;
  };
  if (S().tried && !S().active && !S().refused) return;  // headless
  std::vector<Top> tops;
  std::vector<Owned> ownership;
  bool any_shown = false;
  const DWORD me = GetCurrentThreadId();
  {
    // Bottom first: windows raised since the last sync are raised again on
    // the display in the order they now have.
    Lock lock(Mutex());
    const std::vector<Window*>& list = TopLevelList();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      Window* t = *it;
      if (t->thread != me || t->destroying) continue;
      const bool shown = t->visible && !(t->style & WS_MINIMIZE);
      any_shown = any_shown || shown;
      tops.push_back({Handle(t), t->rect, t->text, shown, t->surface});
    }
    if (!tops.empty()) ownership = Ownership();
  }
  if (tops.empty()) return;
  if (any_shown) {
    Open();
    QuitIfRefused();
  }
  DisplayState& s = S();
  if (!s.active) return;
  bool flush = false;
  for (Top& t : tops) {
    const bool pending = t.shown && PaintPending(t.hwnd) != nullptr;
    ::Window xid = 0;
    {
      RequestLock g;
      if (!s.active) return;
      auto it = s.windows.find(t.hwnd);
      if (it != s.windows.end() && it->second.gone) continue;
      if (!t.shown) {
        s.raised.erase(t.hwnd);
        if (it != s.windows.end() && it->second.mapped) {
          Xlib().XUnmapWindow(s.dpy, it->second.xid);
          it->second.mapped = false;
          flush = true;
        }
        continue;
      }
      if (it == s.windows.end()) {
        {
          std::lock_guard<std::mutex> t_g(s.threadsLock);
          s.threads.insert(me);
        }
        XWin x;
        x.xid = MakeWindow(t.rect);
        x.rect = t.rect;
        SetTitle(x.xid, t.title);
        x.title = t.title;
        it = s.windows.emplace(t.hwnd, x).first;
        MarkTransient(t.hwnd, x.xid, ownership);
      }
      XWin& x = it->second;
      if (memcmp(&x.rect, &t.rect, sizeof(RECT)) != 0) {
        SetPlace(x.xid, t.rect);
        Xlib().XMoveResizeWindow(s.dpy, x.xid, t.rect.left, t.rect.top,
                                 (unsigned)std::max<LONG>(1, t.rect.right - t.rect.left),
                                 (unsigned)std::max<LONG>(1, t.rect.bottom - t.rect.top));
        x.rect = t.rect;
        x.dirty = true;
      }
      if (x.title != t.title) {
        SetTitle(x.xid, t.title);
        x.title = t.title;
      }
      // Mapped on top, or raised again, the windows it owns above it.
      const bool raise = !x.mapped || s.raised.count(t.hwnd);
      s.raised.erase(t.hwnd);
      if (!x.mapped) {
        Xlib().XMapRaised(s.dpy, x.xid);
        x.mapped = true;
        x.dirty = true;
      } else if (raise) {
        Xlib().XRaiseWindow(s.dpy, x.xid);
      }
      if (raise) RaiseOwned(t.hwnd, ownership);
      // The thread's active window takes the keyboard once it shows; one
      // the server does not show yet takes it when it is mapped.
      auto active = s.activated.find(me);
      if (active != s.activated.end() && active->second == t.hwnd) {
        if (x.viewable) {
          Xlib().XSetInputFocus(s.dpy, x.xid, RevertToParent, CurrentTime);
          Xlib().XFlush(s.dpy);  // before the window shows painted
        }
        s.activated.erase(active);
      }
      flush = true;
      if (x.dirty && !pending && t.surface) {
        x.dirty = false;  // a paint from now on marks it again
        xid = x.xid;
      }
    }
    if (!xid) continue;
    // The pixels under the gdi's lock, then the request under ours.
    int width, height;
    std::vector<uint32_t> pixels;
    {
      zrgdi::GdiLock gdi;
      const zrgdi::Surface& surface = *t.surface;
      width = std::min<int>(surface.width, std::max<LONG>(1, t.rect.right - t.rect.left));
      height = std::min<int>(surface.height, std::max<LONG>(1, t.rect.bottom - t.rect.top));
      if (surface.bpp != 32) continue;
      pixels.resize((size_t)width * height);
      for (int y = 0; y < height; ++y)
        memcpy(&pixels[(size_t)y * width], surface.Row(y), (size_t)width * 4);
    }
    RequestLock g;
    if (!s.active) return;
    auto it = s.windows.find(t.hwnd);
    if (it == s.windows.end() || it->second.xid != xid) continue;
    Put(xid, pixels, width, height);
    ++it->second.puts;
  }
  if (flush) {
    RequestLock g;
    if (s.active) Xlib().XFlush(s.dpy);
  }
}

void DisplayPainted(HWND hwnd) {
  DisplayState& s = S();
  if (!s.active || !hwnd) return;
  HWND top = nullptr;
  {
    Lock lock(Mutex());
    top = Handle(TopOf(Find(hwnd)));
  }
  if (!top) return;
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.windows.find(top);
  if (it != s.windows.end()) it->second.dirty = true;
}

void DisplayRaised(HWND hwnd) {
  DisplayState& s = S();
  if (!s.active || !hwnd) return;
  std::lock_guard<std::mutex> g(s.m);
  s.raised.insert(hwnd);
}

void DisplayActivated(HWND hwnd) {
  DisplayState& s = S();
  if (!hwnd || (s.tried && !s.active && !s.refused)) return;  // headless
  std::lock_guard<std::mutex> g(s.m);
  s.activated[GetCurrentThreadId()] = hwnd;
}

void DisplayForget(HWND hwnd) {
  DisplayState& s = S();
  {
    std::lock_guard<std::mutex> g(s.m);
    s.raised.erase(hwnd);
    for (auto it = s.activated.begin(); it != s.activated.end();)
      it = it->second == hwnd ? s.activated.erase(it) : std::next(it);
  }
  if (!s.active) return;
  RequestLock g;
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end() || !s.active) return;
  if (!it->second.gone) {
    Xlib().XDestroyWindow(s.dpy, it->second.xid);
    Xlib().XFlush(s.dpy);
  }
  s.windows.erase(it);
}

bool DisplayWorkArea(RECT* out) {
  if (!UserPresent()) return false;
  DisplayState& s = S();
  RequestLock g;
  if (!s.active) return false;
  const int screen = DefaultScreen(s.dpy);
  const RECT whole{0, 0, DisplayWidth(s.dpy, screen), DisplayHeight(s.dpy, screen)};
  *out = whole;
  // The window manager's work area of the current desktop, if it sets one.
  auto cardinals = [&](const char* name, long count, std::vector<long>* values) {
    const Atom property = Xlib().XInternAtom(s.dpy, name, True);
    if (property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = Xlib().XGetWindowProperty(s.dpy, RootWindow(s.dpy, screen), property, 0,
                                              count, False, XA_CARDINAL, &type, &format, &n,
                                              &after, &data);
    if (got == Success && type == XA_CARDINAL && format == 32 && data)
      values->assign((const long*)data, (const long*)data + n);  // Xlib's 32-bit items are longs
    if (data) Xlib().XFree(data);
    return !values->empty();
  };
  std::vector<long> desktop, areas;
  const long current = cardinals("_NET_CURRENT_DESKTOP", 1, &desktop) ? desktop[0] : 0;
  if (current < 0 || current > 1024 || !cardinals("_NET_WORKAREA", 4 * (current + 1), &areas) ||
      (long)areas.size() < 4 * (current + 1))
    return true;
  const long* a = &areas[4 * current];
  const long left = std::max<long>(a[0], 0), top = std::max<long>(a[1], 0);
  const long right = std::min<long>(a[0] + a[2], whole.right);
  const long bottom = std::min<long>(a[1] + a[3], whole.bottom);
  if (a[2] > 0 && a[3] > 0 && right > left && bottom > top)
    *out = RECT{(LONG)left, (LONG)top, (LONG)right, (LONG)bottom};
  return true;
}

void DisplayBell() {
  if (!UserPresent()) return;
  DisplayState& s = S();
  RequestLock g;
  if (!s.active) return;
  Xlib().XBell(s.dpy, 0);
  Xlib().XFlush(s.dpy);
}

}  // namespace zruser

using namespace zruser;

BOOL ZRPlatform_GetDisplayWindow(HWND hwnd, ZRDisplayWindow* out) {
  if (!out) return FALSE;
  *out = ZRDisplayWindow{};
  DisplayState& s = S();
  if (!s.active) return FALSE;
  // Anything of the window's tree still to paint, whichever thread asks.
  bool invalid = false;
  {
    Lock lock(Mutex());
    zruser::Window* w = Find(hwnd);
    if (!w) return FALSE;
    std::vector<zruser::Window*> stack{w};
    while (!stack.empty() && !invalid) {
      zruser::Window* c = stack.back();
      stack.pop_back();
      if (!c->visible) continue;
      invalid = c->invalid;
      stack.insert(stack.end(), c->children.begin(), c->children.end());
    }
  }
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end() || !it->second.mapped) return FALSE;
  out->xid = it->second.xid;
  out->puts = it->second.puts;
  // Until the server shows it, its keyboard is still to come too.
  out->pending = invalid || it->second.dirty || !it->second.viewable;
  out->cursor = it->second.cursorSet ? it->second.cursor : nullptr;
  return TRUE;
}

BOOL ZRPlatform_OpenDisplay() {
  Open();
  return !S().refused;
}

void ZRPlatform_CloseDisplay() {
  DisplayState& s = S();
  std::thread* reader = nullptr;
  {
    std::lock_guard<std::mutex> g(s.m);
    if (!s.dpy) {
      // The next need opens it (again).
      s.tried = false;
      s.refused = false;
      std::lock_guard<std::mutex> t_g(s.threadsLock);
      s.threads.clear();
      return;
    }
    s.active = false;
    s.stopping = true;
    reader = s.reader;
    s.reader = nullptr;
  }
  WakeReader();
  if (reader) {
    // At exit on the reader itself (nothing of ours does that), it cannot
    // wait for its own end.
    if (reader->get_id() == std::this_thread::get_id()) reader->detach();
    else reader->join();
    delete reader;
  }
  RequestLock g;
  // On a failed connection every call returns at once; closing it frees
  // what Xlib holds.
  for (auto& kv : s.cursors) Xlib().XFreeCursor(s.dpy, kv.second);
  s.cursors.clear();
  s.windows.clear();
  s.raised.clear();
  Xlib().XFreeGC(s.dpy, s.gc);
  Xlib().XCloseDisplay(s.dpy);
  s.dpy = nullptr;
  close(s.wake);
  s.wake = -1;
  {
    std::lock_guard<std::mutex> t_g(s.threadsLock);
    s.threads.clear();
  }
  s.tried = false;
  zrgdi::SetDisplayScreenSize(0, 0);
}
