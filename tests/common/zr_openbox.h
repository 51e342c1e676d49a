// openbox, the window manager some display tests run under, on the test's
// own X server; and where the server shows a top-level X window with the
// frame a window manager drew around it, as xwininfo and xprop read them.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zr_xvfb.h"

namespace zr_test {

// openbox on the test's server, with its own defaults (frames, focus to a
// window that maps, Alt+F4 closes), no session manager; its output is
// dropped.
class Openbox {
 public:
  ~Openbox() { Stop(); }
  // True once it runs and manages windows. Naming itself on the root window
  // and setting the work area are not enough: a request to map a window
  // that reaches it while it starts up may wait, unseen, until something
  // else comes to it. So a window of the test's own is mapped, the root
  // window's property changed until openbox has framed and mapped it, and
  // let go again: from then on openbox takes what comes at once.
  bool Start(const std::string& display) {
    Environment env({"DISPLAY=" + display});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    const int spawned =
        posix_spawnp(&pid_, "openbox", &actions, nullptr, (char* const*)argv, env.get());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    ::Display* watcher = XOpenDisplay(display.c_str());
    if (!watcher) return false;
    const ::Window root = DefaultRootWindow(watcher);
    const auto has = [&](const char* name, Atom type) {
      const Atom property = XInternAtom(watcher, name, False);
      Atom got = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool set = XGetWindowProperty(watcher, root, property, 0, 4, False, type, &got,
                                          &format, &count, &after, &data) == Success &&
                       count > 0;
      if (data) XFree(data);
      return set;
    };
    bool running = WaitFor([&] {
      return has("_NET_SUPPORTING_WM_CHECK", XA_WINDOW) && has("_NET_WORKAREA", XA_CARDINAL);
    });
    if (running) {
      XSetWindowAttributes a{};
      a.event_mask = StructureNotifyMask;
      const ::Window probe = XCreateWindow(watcher, root, 0, 0, 10, 10, 0, CopyFromParent,
                                           InputOutput, CopyFromParent, CWEventMask, &a);
      const Atom nudge = XInternAtom(watcher, "ZR_TEST_NUDGE", False);
      XMapWindow(watcher, probe);
      // Until openbox has mapped it (in its frame); then until it gave it
      // back to the root window once unmapped.
      const auto until = [&](int type) {
        return WaitFor([&] {
          while (XPending(watcher)) {
            XEvent ev;
            XNextEvent(watcher, &ev);
            if (ev.type == type && ev.xany.window == probe &&
                (type != ReparentNotify || ev.xreparent.parent == root))
              return true;
          }
          const long value = 1;
          XChangeProperty(watcher, root, nudge, XA_CARDINAL, 32, PropModeReplace,
                          (const unsigned char*)&value, 1);
          XFlush(watcher);
          return false;
        });
      };
      running = until(MapNotify);
      XUnmapWindow(watcher, probe);
      running = running && until(ReparentNotify);
      XDestroyWindow(watcher, probe);
      XDeleteProperty(watcher, root, nudge);
    }
    XCloseDisplay(watcher);
    return running;
  }
  void Stop() { StopChild(pid_); }

 private:
  pid_t pid_ = -1;
};

// The name of a run of a test that runs both without a window manager and
// under openbox (its parameter true).
inline const char* ManagedRunName(bool under_openbox) {
  return under_openbox ? "UnderOpenbox" : "WithoutAWindowManager";
}

// A top-level X window as the server shows it: its own area on the screen
// (xwininfo's absolute upper left, width and height) and that area with the
// frame a window manager says it drew around it (xprop's
// _NET_FRAME_EXTENTS: left, right, top, bottom; none without one), as
// left, top, right, bottom. False, and a failure naming the tool, when the
// tools cannot read it.
struct OnServer {
  long client[4] = {0, 0, 0, 0};
  long frame[4] = {0, 0, 0, 0};
};
inline bool ReadOnServer(const Xvfb& x, unsigned long xid, OnServer* out) {
  const std::string id = std::to_string(xid);
  const std::string info = x.Output("xwininfo -id " + id);
  const auto field = [&](const char* name, long* value) {
    const size_t at = info.find(name);
    return at != std::string::npos && sscanf(info.c_str() + at + strlen(name), "%ld", value) == 1;
  };
  long left = 0, top = 0, width = 0, height = 0;
  if (!field("Absolute upper-left X:", &left) || !field("Absolute upper-left Y:", &top) ||
      !field("Width:", &width) || !field("Height:", &height)) {
    ADD_FAILURE() << "xwininfo (Debian package x11-utils) did not read X window " << id;
    return false;
  }
  long e[4] = {0, 0, 0, 0};  // left, right, top, bottom
  const std::string extents = x.Output("xprop -id " + id + " _NET_FRAME_EXTENTS");
  const size_t equals = extents.find(" = ");
  if (extents.find("_NET_FRAME_EXTENTS") == std::string::npos ||
      (equals != std::string::npos && sscanf(extents.c_str() + equals + 3, "%ld, %ld, %ld, %ld",
                                             &e[0], &e[1], &e[2], &e[3]) != 4)) {
    ADD_FAILURE() << "xprop (Debian package x11-utils) did not read X window " << id;
    return false;
  }
  *out = OnServer{{left, top, left + width, top + height},
                  {left - e[0], top - e[2], left + width + e[1], top + height + e[3]}};
  return true;
}

}  // namespace zr_test
