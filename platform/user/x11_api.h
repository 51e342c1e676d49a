// Xlib and Xcursor, loaded when the display is first opened: a program that
// shows no window on an X display does not load them (nor xcb and the
// libraries under it).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xcursor/Xcursor.h>

#include "platform/kernel/lazy_library.h"

namespace zruser {

#define ZR_XLIB_FUNCTIONS(F)                                                                    \
  F(XInitThreads) F(XOpenDisplay) F(XCloseDisplay) F(XSetErrorHandler) F(XSetIOErrorHandler)    \
  F(XSetIOErrorExitHandler) F(XUnlockDisplay) F(XFlush) F(XPending) F(XNextEvent)               \
  F(XInternAtom) F(XCreateGC) F(XFreeGC) F(XCreateWindow) F(XDestroyWindow) F(XMapRaised)       \
  F(XRaiseWindow) F(XUnmapWindow) F(XMoveResizeWindow) F(XChangeProperty) F(XSetWMProtocols)    \
  F(XSetTransientForHint)                                                                       \
  F(XSetWMNormalHints) F(XSetInputFocus) F(XCreateImage) F(XPutImage) F(XLookupKeysym)          \
  F(XLookupString) F(XDefineCursor) F(XUndefineCursor) F(XFreeCursor) F(XBell)              \
  F(XGetWindowProperty) F(XFree) F(XGetGeometry) F(XTranslateCoordinates) F(XSendEvent)       \
  F(XGetInputFocus) F(XDeleteProperty)
#define ZR_XCURSOR_FUNCTIONS(F) F(XcursorImageCreate) F(XcursorImageDestroy) F(XcursorImageLoadCursor)

struct XlibApi {
  ZR_XLIB_FUNCTIONS(ZR_API_SLOT)
  ZR_XCURSOR_FUNCTIONS(ZR_API_SLOT)
};

// Loads libX11 and libXcursor once; null when either (or a function) is
// missing, and the display then stays closed.
const XlibApi* LoadXlib();
// The functions, once LoadXlib has succeeded.
inline const XlibApi& Xlib() { return *LoadXlib(); }

}  // namespace zruser
