// Input: the focus and capture windows of a thread, mouse and keyboard
// messages, and cursors.
//
// Mouse input (from the display, or injected by tests) goes to the capture
// window, else to the deepest visible, enabled window under the point, in
// the top-most top-level window there (none when that one is disabled);
// without capture WM_SETCURSOR is sent to that window first. Keys go to the
// focus window; with Alt held as system keys (WM_SYSKEYDOWN, WM_SYSCHAR).
// Input messages are posted, so they pass the modal loops' filters, and
// dialogs and message boxes take their keys (IsDialogMessageW).
#pragma once

#include "zr_win/user.h"

#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_SETCURSOR 0x0020
#define WM_MOUSEACTIVATE 0x0021
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_MOUSEHOVER 0x02A1
#define WM_MOUSELEAVE 0x02A3
#define WM_CAPTURECHANGED 0x0215
#define WM_PASTE 0x0302

// The high word of a key message's lParam: Alt was held (the context code).
#define KF_ALTDOWN 0x2000

#define MK_LBUTTON 0x0001
#define HTCLIENT 1

#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_SPACE 0x20
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E
#define VK_F4 0x73

#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

// Standard cursors (LoadCursorW with a null module).
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_HAND MAKEINTRESOURCEW(32649)

extern "C" {

HWND SetFocus(HWND hWnd);
HWND GetFocus();
// A key's state as the key messages the thread took left it: the high bit
// (negative) while it is held down.
SHORT GetKeyState(int nVirtKey);
HWND SetCapture(HWND hWnd);
BOOL ReleaseCapture();
HWND GetCapture();
HWND WindowFromPoint(POINT Point);
BOOL GetCursorPos(LPPOINT lpPoint);

// A cursor from the module's RT_GROUP_CURSOR (its first image) or, with a
// null module, a standard cursor; null when missing.
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
// A copy the caller destroys.
HICON CopyIcon(HICON hIcon);
BOOL DestroyCursor(HCURSOR hCursor);
// The cursor shown; returns the previous one.
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor();

}  // extern "C"

// ---- Settings and test helpers ---------------------------------------------

// Mouse input at a screen point: WM_MOUSEMOVE, WM_LBUTTONDOWN or
// WM_LBUTTONUP, routed as described above and posted with the point in the
// target's client coordinates. FALSE when no window takes it.
BOOL ZRPlatform_MouseInput(UINT message, int screenX, int screenY);
// Keyboard input to the focus window: WM_KEYDOWN / WM_KEYUP with a virtual
// key, or WM_CHAR with a UTF-16 unit. FALSE without a focus window.
BOOL ZRPlatform_KeyInput(UINT message, WPARAM key);

// The filter modal loops (dialogs, message boxes) run on every message they
// take before dispatching it; TRUE means handled. The class library
// installs its PreTranslateMessage walk here. Null removes it.
void ZRPlatform_SetMessageFilter(BOOL (*filter)(MSG* msg));

// Called on a thread whose message loop goes idle: GetMessageW, a modal
// dialog's or message box's loop, or any other wait for messages found none
// and is about to wait (once for each such wait). The class library frees
// its temporary objects here. Null removes it. Returns the handler it
// replaces, for a handler that calls it in turn.
void (*ZRPlatform_SetIdleHandler(void (*handler)()))();

// A cursor's image: size, hot spot and 0xAARRGGBB pixels, top row first.
// FALSE for an unknown handle.
struct ZRCursorImage {
  int width, height;
  int hotspot_x, hotspot_y;
  const unsigned* pixels;
};
BOOL ZRPlatform_GetCursorImage(HCURSOR cursor, ZRCursorImage* image);
