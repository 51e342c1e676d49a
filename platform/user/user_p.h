// The window manager's records, shared by the files of platform/user.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zr_win/user.h"

namespace zruser {

// Every access to window records holds this lock; window procedures are
// called without it.
std::recursive_mutex& Mutex();
typedef std::lock_guard<std::recursive_mutex> Lock;

struct Window {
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
  Window* parent = nullptr;  // WS_CHILD windows
  Window* owner = nullptr;   // top-level windows
  std::vector<Window*> children;  // in z-order, the first on top
  HFONT font = nullptr;
  DWORD thread = 0;
  bool visible = false;
  bool destroying = false;
  int check = 0;  // buttons
  // Dialogs.
  bool dialog = false;
  bool ended = false;
  INT_PTR result = 0;
  HFONT owned_font = nullptr;  // the template's font, deleted with the dialog
  int def_id = 0;
};

// The live window behind a handle, or null (lock held by the caller).
Window* Find(HWND hwnd);
inline HWND Handle(const Window* w) { return (HWND)w; }

// Top-left corner of a window's client area on the screen (lock held).
POINT ScreenOrigin(const Window* w);

// Takes the calling thread's sent messages and timers due; waits up to
// `wait_ms` (0: no wait, -1: until something arrives) for a posted message.
// True when a message was taken into `msg` (PM_REMOVE).
bool NextMessage(MSG* msg, HWND filter, UINT min, UINT max, bool remove, int wait_ms);

// Makes the calling thread's message queue if it has none yet: a thread
// that owns a window can be posted to from then on.
void EnsureQueue();

// Calls the WH_CBT hooks of the calling thread; the first answer.
LRESULT CallCbtHooks(int code, WPARAM wParam, LPARAM lParam);

// Screen DPI (LOGPIXELSX, LOGPIXELSY).
int ScreenDpiX();
int ScreenDpiY();

// Registers the system classes once.
void EnsureSystemClasses();

// UTF-16 to UTF-8.
std::string ToUtf8(const std::u16string& text);

}  // namespace zruser
