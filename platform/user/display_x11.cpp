// The X display. When DISPLAY opens and ZR_HEADLESS is not 1, each visible
// top-level window also gets an X window of its client area's size and
// place, titled with its caption; its surface is put there once painted and
// on Expose. A window manager draws a frame around it (_NET_FRAME_EXTENTS):
// the window's rectangle is that frame, placed where the program places the
// window (north-west gravity), and the frame the manager will draw is asked
// for (_NET_REQUEST_FRAME_EXTENTS) when the display opens, so that windows
// are sized and placed with it from the start. A window mapped (again) or
// raised (shown, restored, activated) comes on top, below the windows it
// owns, which are transient for it (and modal, while they keep their owner
// disabled): the X server stacks them as the platform's order of top-level
// windows has them. A thread's active window takes the keyboard once it
// shows (a box or dialog when it opens, its owner again when it ends), as
// long as the program holds the keyboard, nobody does, or the program shows
// its first window (the user just started it): a window of a program in
// the background appears without the keyboard (telling a window manager so
// with a _NET_WM_USER_TIME of 0), and takes it when the user clicks it. A
// window that goes while it has the keyboard (the user worked in it: a box
// or a dialog closed) gives it to the window active after it (its owner)
// before its X window goes, and that one takes it back when it is
// activated, whoever has it then: a window manager that hands on the
// keyboard of a window that goes gives it to no other program's window,
// which the user may not even see. A disabled window that is given the
// keyboard, or clicked, passes it to the enabled window it owns (the modal
// dialog or box over it). Pointer motion, button 1 and keys (with the
// modifiers held) come back as the window messages, the close request as
// SC_CLOSE, and the cursor set over a window shows on it. Each X window
// names the process and the machine it belongs to (_NET_WM_PID,
// WM_CLIENT_MACHINE). An X window that another client destroys closes its
// window as the close request does; a window that stays (a close refused,
// or a window disabled under a modal box) gets a new X window.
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
#include <chrono>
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
  RECT rect{};   // its client area on the screen, as last put or seen
  RECT frame{};  // the frame around it, as last put or seen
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
  Atom netFrameExtents = 0, netWmUserTime = 0, netWmState = 0, netWmStateModal = 0;
  Atom netWmPid = 0;
  // The window manager's own window (_NET_SUPPORTING_WM_CHECK), 0 without
  // one; the frame it puts around the platform's windows, once known.
  ::Window wmCheck = 0;
  bool frameKnown = false;
  RECT frame{};
  // A window of the program's has had the keyboard since the display
  // opened: from then on a window takes it only from the program itself or
  // from nobody.
  bool hadKeyboard = false;
  std::thread* reader = nullptr;
  std::unordered_map<HWND, XWin> windows;
  std::unordered_map<HCURSOR, ::Cursor> cursors;
  // Top-level windows raised since their thread's last sync, and each
  // thread's window activated since then (the keyboard goes to it once it
  // shows).
  std::set<HWND> raised;
  std::unordered_map<DWORD, HWND> activated;
  // The window that takes the keyboard back when it is activated, whoever
  // has it then: the one active after a window of the program's that went
  // while it had the keyboard (the user worked in it).
  HWND reclaim = nullptr;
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
void LearnFrame();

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
  s.netFrameExtents = Xlib().XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  s.netWmUserTime = Xlib().XInternAtom(dpy, "_NET_WM_USER_TIME", False);
  s.netWmState = Xlib().XInternAtom(dpy, "_NET_WM_STATE", False);
  s.netWmStateModal = Xlib().XInternAtom(dpy, "_NET_WM_STATE_MODAL", False);
  s.netWmPid = Xlib().XInternAtom(dpy, "_NET_WM_PID", False);
  LearnFrame();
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

// Up to `count` 32-bit items of a window's property of type `type` (the
// display's mutex held); false when it has none.
bool Property32(::Window xid, Atom property, Atom type, long count, std::vector<long>* values) {
  values->clear();
  Atom got = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (property != None &&
      Xlib().XGetWindowProperty(S().dpy, xid, property, 0, count, False, type, &got, &format, &n,
                                &after, &data) == Success &&
      got == type && format == 32 && data)
    values->assign((const long*)data, (const long*)data + n);  // Xlib's 32-bit items are longs
  if (data) Xlib().XFree(data);
  return !values->empty();
}

// The frame a window manager put (or would put) around an X window: false
// when it set none.
bool FrameExtents(::Window xid, RECT* out) {
  std::vector<long> e;
  if (!Property32(xid, S().netFrameExtents, XA_CARDINAL, 4, &e) || e.size() < 4) return false;
  for (long v : e)
    if (v < 0 || v > 4096) return false;
  *out = RECT{(LONG)e[0], (LONG)e[2], (LONG)e[1], (LONG)e[3]};  // left, right, top, bottom
  return true;
}

// The client area `r` framed by `frame`: the X window's place is the
// frame's top left (north-west gravity: a window manager puts its frame
// there), its size the client area's.
void SetPlace(::Window xid, const RECT& r, const RECT& frame) {
  XSizeHints hints{};
  hints.flags = USPosition | PPosition | USSize | PSize | PMinSize | PMaxSize | PWinGravity;
  hints.win_gravity = NorthWestGravity;
  hints.x = r.left - frame.left;
  hints.y = r.top - frame.top;
  hints.width = hints.min_width = hints.max_width = std::max<LONG>(1, r.right - r.left);
  hints.height = hints.min_height = hints.max_height = std::max<LONG>(1, r.bottom - r.top);
  Xlib().XSetWMNormalHints(S().dpy, xid, &hints);
}

::Window MakeWindow(const RECT& r, const RECT& frame) {
  DisplayState& s = S();
  const int screen = DefaultScreen(s.dpy);
  XSetWindowAttributes a{};
  a.background_pixmap = None;
  a.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask |
                 KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask |
                 PropertyChangeMask;
  const ::Window xid = Xlib().XCreateWindow(
      s.dpy, RootWindow(s.dpy, screen), r.left - frame.left, r.top - frame.top,
      (unsigned)std::max<LONG>(1, r.right - r.left), (unsigned)std::max<LONG>(1, r.bottom - r.top),
      0, s.depth, InputOutput, s.visual, CWBackPixmap | CWEventMask, &a);
  Atom protocols[] = {s.wmDelete};
  Xlib().XSetWMProtocols(s.dpy, xid, protocols, 1);
  // Whose window it is: the process and the machine it runs on, by which a
  // window manager ends a program that hangs and tools find its program.
  const long pid = (long)getpid();
  Xlib().XChangeProperty(s.dpy, xid, s.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                         (const unsigned char*)&pid, 1);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0])
    Xlib().XChangeProperty(s.dpy, xid, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                           (const unsigned char*)host, (int)strlen(host));
  SetPlace(xid, r, frame);
  return xid;
}

// When the display opens (its mutex held): whether a window manager runs,
// and the frame it puts around the platform's windows, asked of it on a
// window made as theirs are (never mapped) when it answers such requests.
// Without a window manager nothing is framed. One that does not answer
// within a few seconds (or cannot be asked) is learnt from the first
// window it frames.
void LearnFrame() {
  DisplayState& s = S();
  const ::Window root = DefaultRootWindow(s.dpy);
  const Atom check = Xlib().XInternAtom(s.dpy, "_NET_SUPPORTING_WM_CHECK", False);
  std::vector<long> v, own;
  // The check window names itself too, unless it is left from a window
  // manager that has gone.
  s.wmCheck = Property32(root, check, XA_WINDOW, 1, &v) &&
                      Property32((::Window)v[0], check, XA_WINDOW, 1, &own) && own[0] == v[0]
                  ? (::Window)v[0]
                  : 0;
  if (!s.wmCheck) {
    s.frame = RECT{};
    s.frameKnown = true;
    return;
  }
  const Atom request = Xlib().XInternAtom(s.dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
  std::vector<long> supported;
  if (!Property32(root, Xlib().XInternAtom(s.dpy, "_NET_SUPPORTED", False), XA_ATOM, 4096,
                  &supported) ||
      std::find(supported.begin(), supported.end(), (long)request) == supported.end())
    return;
  const ::Window probe = MakeWindow(RECT{0, 0, 200, 100}, RECT{});
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = probe;
  ev.xclient.message_type = request;
  ev.xclient.format = 32;
  Xlib().XSendEvent(s.dpy, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
  Xlib().XFlush(s.dpy);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  RECT frame{};
  while (!s.lost && !FrameExtents(probe, &frame) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (FrameExtents(probe, &frame)) {
    s.frame = frame;
    s.frameKnown = true;
  }
  Xlib().XDestroyWindow(s.dpy, probe);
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

// ---- The keyboard ------------------------------------------------------------------

// Whether a window of the program's may take the keyboard without the user
// giving it (the display's mutex held): while the program holds it, while
// nobody does (the root, none, or the window manager's own window), and for
// the program's first window (the user just started it). A program in the
// background does not take it from the one the user works in.
bool MayTakeKeyboard() {
  DisplayState& s = S();
  if (!s.hadKeyboard) return true;
  ::Window focus = None;
  int revert = 0;
  Xlib().XGetInputFocus(s.dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(s.dpy) ||
      focus == s.wmCheck)
    return true;
  for (const auto& kv : s.windows)
    if (kv.second.xid == focus && !kv.second.gone) return true;
  return false;
}

// Gives an X window of the program's the keyboard (the display's mutex
// held).
void TakeKeyboard(::Window xid) {
  DisplayState& s = S();
  Xlib().XSetInputFocus(s.dpy, xid, RevertToParent, CurrentTime);
  Xlib().XFlush(s.dpy);
  s.hadKeyboard = true;
}

// Before the X window of a top-level window goes (the display's mutex
// held): when it has the keyboard, the window of the program's active
// after it (`after`) takes it first, if the server shows that one, and
// takes it back at its activation whoever has it then. A window manager
// that sees the keyboard leave a window as the window goes hands it to a
// window of its choosing, maybe another program's the user does not see;
// here it goes before, from window to window of the program the user
// works in. A window that goes without the keyboard leaves it where it is.
void HandOnKeyboard(::Window going, HWND after) {
  DisplayState& s = S();
  ::Window focus = None;
  int revert = 0;
  Xlib().XGetInputFocus(s.dpy, &focus, &revert);
  if (focus != going || !after) return;
  auto it = s.windows.find(after);
  if (it == s.windows.end() || it->second.gone || !it->second.mapped || !it->second.viewable)
    return;
  TakeKeyboard(it->second.xid);
  s.reclaim = after;
}

// Before an X window is mapped (the display's mutex held): whether a window
// manager may give it the keyboard (a _NET_WM_USER_TIME of 0 says no), and
// whether it is modal, keeping the window it is transient for disabled.
void SetMapState(::Window xid, bool may_take_keyboard, bool modal) {
  DisplayState& s = S();
  if (may_take_keyboard) {
    Xlib().XDeleteProperty(s.dpy, xid, s.netWmUserTime);
  } else {
    const long never = 0;
    Xlib().XChangeProperty(s.dpy, xid, s.netWmUserTime, XA_CARDINAL, 32, PropModeReplace,
                           (const unsigned char*)&never, 1);
  }
  if (modal) {
    const long state = (long)s.netWmStateModal;
    Xlib().XChangeProperty(s.dpy, xid, s.netWmState, XA_ATOM, 32, PropModeReplace,
                           (const unsigned char*)&state, 1);
  } else {
    Xlib().XDeleteProperty(s.dpy, xid, s.netWmState);
  }
}

// The enabled window that a disabled top-level window owns (the modal
// dialog or box over it), and its thread; null when `top` is not disabled
// or owns none.
HWND PopupOver(HWND top, DWORD* thread) {
  Lock lock(Mutex());
  Window* w = Find(top);
  Window* p = w && (w->style & WS_DISABLED) ? EnabledPopup(w) : nullptr;
  if (!p) return nullptr;
  *thread = p->thread;
  return Handle(p);
}

// On the thread of a disabled top-level window that was given the keyboard
// or clicked: the enabled window it owns (PopupOver) becomes active on its
// thread, on top, and takes the keyboard, as the desktop activates a
// disabled window's last active popup.
void PassToPopup(HWND top) {
  DWORD thread = 0;
  const HWND popup = PopupOver(top, &thread);
  if (!popup) return;
  const auto activate = [popup] {
    if (IsWindow(popup) && IsWindowEnabled(popup)) SetActiveWindow(popup);
  };
  if (thread == GetCurrentThreadId()) activate();
  else RunOnThread(thread, activate);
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

// The top-level window of an X window (null when it has none), whatever
// its state.
HWND WindowOf(::Window xid) {
  std::lock_guard<std::mutex> g(S().m);
  return S().active ? FindByXid(xid) : nullptr;
}

// A pointer event at (x, y) of the X window (its client area), routed as
// `message`. A click gives the window the keyboard; on a disabled window,
// to the window over it that it owns.
void PostMouse(DWORD thread, ::Window xid, UINT message, int x, int y) {
  PostInput(thread, [=](MSG* out) {
    HWND top = InputWindow(xid);
    if (!top) {
      if (message == WM_LBUTTONDOWN) PassToPopup(WindowOf(xid));
      return false;
    }
    POINT origin;
    {
      Lock lock(Mutex());
      const Window* w = Find(top);
      if (!w) return false;
      origin = ScreenOrigin(w);
    }
    if (message == WM_LBUTTONDOWN) {
      RequestLock g;
      if (S().active && XidOf(top) == xid) TakeKeyboard(xid);
    }
    const bool routed = RouteMouse(message, origin.x + x, origin.y + y, out);
    ShowCursorOn(top);
    return routed;
  });
}

// A key event of the X window with the modifiers held (the event's state).
// Keys that reach a disabled window before it passed its keyboard on go to
// the window over it that it owns.
void PostKey(DWORD thread, ::Window xid, UINT message, WPARAM key, unsigned state) {
  PostInput(thread, [=](MSG* out) {
    NoteModifiers(state & ShiftMask, state & ControlMask, state & Mod1Mask);
    HWND top = InputWindow(xid);
    if (!top) {
      DWORD popup_thread = 0;
      const HWND popup = PopupOver(WindowOf(xid), &popup_thread);
      if (popup && popup_thread == GetCurrentThreadId()) return RouteKey(message, key, out, popup);
      NoteKey(message, key);
      if (popup)
        PostInput(popup_thread, [=](MSG* there) {
          NoteModifiers(state & ShiftMask, state & ControlMask, state & Mod1Mask);
          return IsWindowEnabled(popup) && RouteKey(message, key, there, popup);
        });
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
// sized, reparented or framed its X window. The window takes the place the
// server now gives it, on the screen (inside a window manager's frame too),
// with WM_MOVE and WM_SIZE, and the frame the manager drew around it (which
// later windows are given too); unless the platform placed it anew since
// its last sync, which brings that place to the server instead. What the
// server answers comes after every request made before, so the platform's
// own moves coming back change nothing.
void FollowServer(::Window xid) {
  DisplayState& s = S();
  HWND top;
  RECT known, known_frame, now, frame{};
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
    known_frame = x.frame;
    ::Window root = 0, child = 0;
    int gx, gy, rx, ry;
    unsigned width, height, border, depth;
    if (!Xlib().XGetGeometry(s.dpy, xid, &root, &gx, &gy, &width, &height, &border, &depth) ||
        !Xlib().XTranslateCoordinates(s.dpy, xid, root, 0, 0, &rx, &ry, &child))
      return;
    now = RECT{rx, ry, rx + (LONG)width, ry + (LONG)height};
    // No frame unless a window manager says so; one it drew is the one
    // it will draw around the next window.
    if (FrameExtents(xid, &frame) && s.wmCheck) {
      s.frame = frame;
      s.frameKnown = true;
    }
  }
  if (SameRect(now, known) && SameRect(frame, known_frame)) return;
  bool moved, sized;
  {
    Lock lock(Mutex());
    Window* w = Find(top);
    if (!w || w->parent || !SameRect(w->rect, known) || !SameRect(w->frame, known_frame)) return;
    {
      std::lock_guard<std::mutex> g(s.m);
      auto it = s.windows.find(top);
      if (it == s.windows.end() || !SameRect(it->second.rect, known) ||
          !SameRect(it->second.frame, known_frame))
        return;
      it->second.rect = now;
      it->second.frame = frame;
    }
    const RECT was = w->rect;
    w->rect = now;
    w->frame = frame;
    w->framed = true;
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
// its thread's active window (the request fails before), if the program
// may take it. What was put before may not show (the server keeps nothing
// of a window it does not show): it is put again, and the window stays
// pending until then, after its keyboard.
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
  if (s.active && XidOf(top) == xid && MayTakeKeyboard()) TakeKeyboard(xid);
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
    case PropertyNotify:
      if (ev.xproperty.atom != s.netFrameExtents) break;
      [[fallthrough]];  // the frame changed
    case ConfigureNotify:
    case ReparentNotify: {
      if (ev.type == ConfigureNotify && ev.xconfigure.window != xid) break;
      if (ev.type == ReparentNotify && ev.xreparent.window != xid) break;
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
    case FocusIn: {
      // The keyboard came to it (from the window manager, a click, a tool):
      // a disabled window passes it on.
      if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab ||
          ev.xfocus.detail == NotifyInferior || ev.xfocus.detail == NotifyPointer)
        break;
      {
        std::lock_guard<std::mutex> g(s.m);
        s.hadKeyboard = true;
      }
      RunOnThread(thread, [xid] {
        const HWND top = WindowOf(xid);
        if (top && !IsWindowEnabled(top)) PassToPopup(top);
      });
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
    RECT rect, frame;
    std::u16string title;
    bool shown;
    bool modal;  // its owner is disabled under it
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
      const bool modal = t->owner && (t->owner->style & WS_DISABLED);
      tops.push_back({Handle(t), t->rect, t->frame, t->text, shown, modal, t->surface});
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
        x.xid = MakeWindow(t.rect, t.frame);
        x.rect = t.rect;
        x.frame = t.frame;
        SetTitle(x.xid, t.title);
        x.title = t.title;
        it = s.windows.emplace(t.hwnd, x).first;
        MarkTransient(t.hwnd, x.xid, ownership);
      }
      XWin& x = it->second;
      if (!SameRect(x.rect, t.rect) || !SameRect(x.frame, t.frame)) {
        SetPlace(x.xid, t.rect, t.frame);
        Xlib().XMoveResizeWindow(s.dpy, x.xid, t.rect.left - t.frame.left,
                                 t.rect.top - t.frame.top,
                                 (unsigned)std::max<LONG>(1, t.rect.right - t.rect.left),
                                 (unsigned)std::max<LONG>(1, t.rect.bottom - t.rect.top));
        x.rect = t.rect;
        x.frame = t.frame;
        x.dirty = true;
      }
      if (x.title != t.title) {
        SetTitle(x.xid, t.title);
        x.title = t.title;
      }
      // Mapped on top, or raised again, the windows it owns above it.
      const bool raise = !x.mapped || s.raised.count(t.hwnd);
      s.raised.erase(t.hwnd);
      auto active = s.activated.find(me);
      const bool activated = active != s.activated.end() && active->second == t.hwnd;
      if (!x.mapped) {
        SetMapState(x.xid, MayTakeKeyboard(), t.modal);
        Xlib().XMapRaised(s.dpy, x.xid);
        x.mapped = true;
        x.dirty = true;
      } else if (raise) {
        Xlib().XRaiseWindow(s.dpy, x.xid);
      }
      if (raise) RaiseOwned(t.hwnd, ownership);
      // The thread's active window takes the keyboard once it shows, if it
      // may (or takes it back); one the server does not show yet takes it
      // when it is mapped.
      if (activated) {
        const bool reclaim = s.reclaim == t.hwnd;
        if (reclaim) s.reclaim = nullptr;
        // Before it shows painted.
        if (x.viewable && (reclaim || MayTakeKeyboard())) TakeKeyboard(x.xid);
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
  // Another window activated since: the program went on from there.
  if (s.reclaim != hwnd) s.reclaim = nullptr;
}

void DisplayForget(HWND hwnd) {
  DisplayState& s = S();
  // The window active after it: the one its thread activated meanwhile (an
  // owner after its modal dialog or box), else the one activated again
  // when it goes.
  HWND after = nullptr;
  {
    Lock lock(Mutex());
    const Window* w = Find(hwnd);
    std::lock_guard<std::mutex> g(s.m);
    auto pending = w ? s.activated.find(w->thread) : s.activated.end();
    after = pending != s.activated.end() && pending->second != hwnd ? pending->second
                                                                    : ActiveAfter(hwnd);
    s.raised.erase(hwnd);
    for (auto it = s.activated.begin(); it != s.activated.end();)
      it = it->second == hwnd ? s.activated.erase(it) : std::next(it);
    if (s.reclaim == hwnd) s.reclaim = nullptr;
  }
  if (!s.active) return;
  RequestLock g;
  auto it = s.windows.find(hwnd);
  if (it == s.windows.end() || !s.active) return;
  if (!it->second.gone) {
    HandOnKeyboard(it->second.xid, after);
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
    return Property32(RootWindow(s.dpy, screen), Xlib().XInternAtom(s.dpy, name, True),
                      XA_CARDINAL, count, values);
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

bool DisplayFrame(RECT* out) {
  DisplayState& s = S();
  std::lock_guard<std::mutex> g(s.m);
  if (!s.active || !s.frameKnown) return false;
  *out = s.frame;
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
  s.reclaim = nullptr;
  s.wmCheck = 0;
  s.frameKnown = false;
  s.hadKeyboard = false;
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
