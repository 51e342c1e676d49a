// The X display the top-level windows show on when one is there: opened on
// first need when DISPLAY is set and ZR_HEADLESS is not 1. Without it every
// window stays headless.
//
// A DISPLAY that cannot be opened is told once on standard error ("NAME:
// cannot open the X display ":N""), every thread whose windows need it gets
// WM_QUIT with exit code 1 once (its modal loops end by it), and the windows
// are headless.
//
// When the connection fails (the server gone, an I/O error) the program
// is told once on standard error ("NAME: lost the connection to the X
// display ":N""), every thread that showed a window on it gets WM_QUIT with
// exit code 1 (so its modal loops end, as they do for a quit), and the
// windows are headless from then on.
#pragma once

#include "zr_win/user.h"

// What the display shows of a top-level window.
struct ZRDisplayWindow {
  unsigned long xid;  // the X window
  unsigned puts;      // times the window's surface was put on it
  BOOL pending;       // painting or a put is still to come, or the server
                      // (a window manager) is still to show it
  HCURSOR cursor;     // the cursor defined on it (null: the parent's)
};
// FALSE when the window has no X window (headless, hidden or unknown).
BOOL ZRPlatform_GetDisplayWindow(HWND hwnd, ZRDisplayWindow* out);

// Opens the display now, as the first window shown would. FALSE when
// DISPLAY names a display that cannot be opened (told as above, no quit
// posted); TRUE when the windows show on it and when they stay headless.
BOOL ZRPlatform_OpenDisplay();

// Closes the display connection (its reader thread ends, its windows go);
// the next window shown opens it again, as the environment then says. Also
// run at exit.
void ZRPlatform_CloseDisplay();
