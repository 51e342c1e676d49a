// Input: focus and capture, routing of mouse and key messages, and cursors
// (standard ones, and those of a module's RT_GROUP_CURSOR resources).
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/user/user_p.h"
#include "zr_win/error.h"

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#include "zr_win/user_input.h"
#include "zr_win/user_paint.h"

namespace zruser {
namespace {

thread_local HWND t_focus = nullptr;
// The keys held down, as the key messages the thread took left them.
thread_local bool t_down[256] = {};
// The capture belongs to the process here (one user, one pointer).
HWND g_capture = nullptr;
POINT g_cursor_pos{0, 0};

// Cursors: images by handle.
struct Cursor {
  int width = 0, height = 0;
  int hot_x = 0, hot_y = 0;
  std::vector<unsigned> pixels;  // 0xAARRGGBB, top row first
  bool shared = false;  // standard and module cursors are never destroyed
};

std::mutex& CursorMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<HCURSOR, Cursor>& Cursors() {
  static auto* m = new std::unordered_map<HCURSOR, Cursor>;
  return *m;
}
HCURSOR g_current = nullptr;

HCURSOR AddCursor(Cursor c) {
  static uintptr_t next = 0x10000;
  std::lock_guard<std::mutex> g(CursorMutex());
  HCURSOR h = (HCURSOR)(next += 4);
  Cursors()[h] = std::move(c);
  return h;
}

// A standard cursor: an arrow-like block with its hot spot at the top left
// (hand and others look alike; only their handles matter here).
HCURSOR StandardCursor(WORD id) {
  static std::unordered_map<WORD, HCURSOR>* made = new std::unordered_map<WORD, HCURSOR>;
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  auto it = made->find(id);
  if (it != made->end()) return it->second;
  if (id != 32512 && id != 32513 && id != 32514 && id != 32649) return nullptr;
  Cursor c;
  c.width = c.height = 16;
  c.pixels.assign(256, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x <= y / 2 + 1 && x < 16; ++x) c.pixels[y * 16 + x] = 0xFF000000;
  c.shared = true;
  HCURSOR h = AddCursor(std::move(c));
  (*made)[id] = h;
  return h;
}

uint32_t Le32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Le16(const BYTE* p) { return (uint16_t)(p[0] | p[1] << 8); }

// An RT_CURSOR image: hot spot, then a DIB of 24 or 32 bits with its AND
// mask below the colour rows (the height counts both).
bool ParseCursorImage(const BYTE* data, DWORD size, Cursor* out) {
  if (size < 4 + 40) return false;
  out->hot_x = Le16(data);
  out->hot_y = Le16(data + 2);
  const BYTE* dib = data + 4;
  const DWORD dib_size = size - 4;
  const uint32_t header = Le32(dib);
  const int32_t width = (int32_t)Le32(dib + 4), height2 = (int32_t)Le32(dib + 8);
  const int bpp = Le16(dib + 14);
  const uint32_t compression = Le32(dib + 16);
  if (header < 40 || header > dib_size || width <= 0 || width > 256 || height2 <= 0 ||
      height2 > 512 || compression != 0 || (bpp != 32 && bpp != 24))
    return false;
  const int height = height2 / 2;
  const size_t colour_pitch = ((size_t)width * bpp / 8 + 3) & ~(size_t)3;
  const size_t mask_pitch = (((size_t)width + 31) / 32) * 4;
  const size_t need = header + colour_pitch * height + mask_pitch * height;
  if (need > dib_size) return false;
  out->width = width;
  out->height = height;
  out->pixels.assign((size_t)width * height, 0);
  const BYTE* colours = dib + header;
  const BYTE* mask = colours + colour_pitch * height;
  bool any_alpha = false;
  if (bpp == 32)
    for (int y = 0; y < height && !any_alpha; ++y)
      for (int x = 0; x < width; ++x)
        if (colours[y * colour_pitch + 4 * x + 3]) any_alpha = true;
  for (int y = 0; y < height; ++y) {
    const BYTE* row = colours + (size_t)(height - 1 - y) * colour_pitch;
    const BYTE* mrow = mask + (size_t)(height - 1 - y) * mask_pitch;
    for (int x = 0; x < width; ++x) {
      const BYTE* p = row + (size_t)x * (bpp / 8);
      unsigned alpha;
      if (any_alpha) alpha = p[3];
      else alpha = (mrow[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
      out->pixels[(size_t)y * width + x] = alpha << 24 | (unsigned)p[2] << 16 | p[1] << 8 | p[0];
    }
  }
  return true;
}

// The deepest visible, enabled window at a screen point: in the top-most
// top-level window there that shows (not minimised); none when that one is
// disabled (the owner of a modal dialog or box takes no input).
Window* WindowAt(POINT p) {
  for (Window* top : TopLevelList()) {
    if (!top->visible || (top->style & WS_MINIMIZE)) continue;
    POINT o = ScreenOrigin(top);
    if (p.x < o.x || p.y < o.y || p.x >= o.x + (top->rect.right - top->rect.left) ||
        p.y >= o.y + (top->rect.bottom - top->rect.top))
      continue;
    if (top->style & WS_DISABLED) return nullptr;
    Window* w = top;
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (Window* c : w->children) {
        if (!c->visible || (c->style & WS_DISABLED)) continue;
        POINT co = ScreenOrigin(c);
        if (p.x >= co.x && p.y >= co.y && p.x < co.x + (c->rect.right - c->rect.left) &&
            p.y < co.y + (c->rect.bottom - c->rect.top)) {
          w = c;
          deeper = true;
          break;
        }
      }
    }
    return w;
  }
  return nullptr;
}

}  // namespace

namespace {
BOOL (*g_filter)(MSG*) = nullptr;
}

bool PreTranslate(MSG* msg) { return g_filter && g_filter(msg); }

}  // namespace zruser

void ZRPlatform_SetMessageFilter(BOOL (*filter)(MSG* msg)) { zruser::g_filter = filter; }

using namespace zruser;

extern "C" {

HWND SetFocus(HWND hwnd) {
  HWND old = IsWindow(t_focus) ? t_focus : nullptr;
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (old == hwnd) return old;
  t_focus = hwnd;
  if (hwnd) {
    Lock lock(Mutex());
    if (Window* top = TopOf(Find(hwnd))) top->last_focus = hwnd;
  }
  if (old) SendMessageW(old, WM_KILLFOCUS, (WPARAM)hwnd, 0);
  if (hwnd && t_focus == hwnd) SendMessageW(hwnd, WM_SETFOCUS, (WPARAM)old, 0);
  return old;
}

HWND GetFocus() { return IsWindow(t_focus) ? t_focus : nullptr; }

SHORT GetKeyState(int key) {
  return key >= 0 && key < 256 && t_down[key] ? (SHORT)0x8000 : (SHORT)0;
}

HWND SetCapture(HWND hwnd) {
  Lock lock(Mutex());
  HWND old = Find(g_capture) ? g_capture : nullptr;
  g_capture = Find(hwnd) ? hwnd : nullptr;
  return old;
}

BOOL ReleaseCapture() {
  Lock lock(Mutex());
  g_capture = nullptr;
  return TRUE;
}

HWND GetCapture() {
  Lock lock(Mutex());
  return Find(g_capture) ? g_capture : nullptr;
}

HWND WindowFromPoint(POINT p) {
  Lock lock(Mutex());
  return Handle(WindowAt(p));
}

BOOL GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  Lock lock(Mutex());
  *p = g_cursor_pos;
  return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (!instance) {
    if (IS_INTRESOURCE(name))
      if (HCURSOR c = StandardCursor((WORD)(ULONG_PTR)name)) return c;
  }
  // One cursor per module and name, shared by every caller: DestroyCursor
  // leaves it (modules stay mapped, so the key stays meaningful).
  std::u16string key;
  if (IS_INTRESOURCE(name)) {
    key = u"#" + std::u16string(1, (char16_t)(ULONG_PTR)name);
  } else {
    for (LPCWSTR p = name; *p; ++p) key += *p >= u'a' && *p <= u'z' ? (char16_t)(*p - 32) : *p;
  }
  static auto* loaded = new std::map<std::pair<HINSTANCE, std::u16string>, HCURSOR>;
  static std::mutex loaded_mutex;
  std::lock_guard<std::mutex> once(loaded_mutex);
  auto known = loaded->find({instance, key});
  if (known != loaded->end()) return known->second;
  HRSRC group = FindResourceW(instance, name, RT_GROUP_CURSOR);
  if (!group) return nullptr;
  const BYTE* g = (const BYTE*)LockResource(LoadResource(instance, group));
  const DWORD gsize = SizeofResource(instance, group);
  if (!g || gsize < 6 + 14 || Le16(g + 2) != 2 || Le16(g + 4) == 0) return nullptr;
  // The group's first image.
  const WORD image_id = Le16(g + 6 + 12);
  HRSRC image = FindResourceW(instance, MAKEINTRESOURCEW(image_id), RT_CURSOR);
  if (!image) return nullptr;
  const BYTE* data = (const BYTE*)LockResource(LoadResource(instance, image));
  Cursor c;
  if (!data || !ParseCursorImage(data, SizeofResource(instance, image), &c)) return nullptr;
  c.shared = true;
  HCURSOR cursor = AddCursor(std::move(c));
  (*loaded)[{instance, key}] = cursor;
  return cursor;
}

HICON CopyIcon(HICON icon) {
  Cursor copy;
  {
    std::lock_guard<std::mutex> g(CursorMutex());
    auto it = Cursors().find(icon);
    if (it == Cursors().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    copy = it->second;
  }
  copy.shared = false;
  return AddCursor(std::move(copy));
}

BOOL DestroyCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> g(CursorMutex());
  auto it = Cursors().find(cursor);
  if (it == Cursors().end()) return FALSE;
  if (it->second.shared) return TRUE;
  if (g_current == cursor) g_current = nullptr;
  Cursors().erase(it);
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> g(CursorMutex());
  HCURSOR old = g_current;
  g_current = cursor && Cursors().count(cursor) ? cursor : nullptr;
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> g(CursorMutex());
  return g_current;
}

}  // extern "C"

BOOL ZRPlatform_GetCursorImage(HCURSOR cursor, ZRCursorImage* image) {
  std::lock_guard<std::mutex> g(CursorMutex());
  auto it = Cursors().find(cursor);
  if (it == Cursors().end() || !image) return FALSE;
  image->width = it->second.width;
  image->height = it->second.height;
  image->hotspot_x = it->second.hot_x;
  image->hotspot_y = it->second.hot_y;
  image->pixels = it->second.pixels.data();
  return TRUE;
}

namespace zruser {

bool RouteMouse(UINT message, int x, int y, MSG* out) {
  HWND target;
  bool captured;
  {
    Lock lock(Mutex());
    g_cursor_pos = {x, y};
    captured = Find(g_capture) != nullptr;
    target = captured ? g_capture : Handle(WindowAt(POINT{x, y}));
  }
  if (!target) return false;
  if (!captured) {
    // The window, then its parents, may set the cursor; else the class's.
    if (!SendMessageW(target, WM_SETCURSOR, (WPARAM)target, MAKELPARAM(HTCLIENT, message))) {
      WNDCLASSW wc{};
      WCHAR name[256];
      if (GetClassNameW(target, name, 256) && GetClassInfoW(nullptr, name, &wc) && wc.hCursor)
        SetCursor(wc.hCursor);
      else
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    }
    if (!IsWindow(target)) return false;
  }
  POINT p{x, y};
  ScreenToClient(target, &p);
  // The pointer is on a pixel, whose left edge a right-to-left window's
  // client x puts at the pixel's logical right: the pixel is one less.
  if (GetWindowLongW(target, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) --p.x;
  const WPARAM keys = message == WM_LBUTTONDOWN ? MK_LBUTTON : 0;
  *out = MSG{target, message, keys, MAKELPARAM(p.x, p.y), 0, {x, y}};
  return true;
}

HWND LastFocus(HWND top) {
  Lock lock(Mutex());
  Window* t = Find(top);
  if (!t) return nullptr;
  Window* w = Find(t->last_focus);
  return TopOf(w) == t ? Handle(w) : nullptr;
}

void NoteModifiers(bool shift, bool control, bool alt) {
  t_down[VK_SHIFT] = shift;
  t_down[VK_CONTROL] = control;
  t_down[VK_MENU] = alt;
}

void NoteKey(UINT message, WPARAM key) {
  if (key < 256 && (message == WM_KEYDOWN || message == WM_KEYUP))
    t_down[key] = message == WM_KEYDOWN;
}

bool RouteKey(UINT message, WPARAM key, MSG* out, HWND fallback) {
  NoteKey(message, key);
  HWND target = GetFocus();
  if (!target) target = fallback;
  if (!target) return false;
  // With Alt held (and not Control) keys and characters are the system's
  // (Alt with a letter presses a dialog's button); so is Alt's own release.
  const bool alt = t_down[VK_MENU] && !t_down[VK_CONTROL];
  if (alt && message == WM_KEYDOWN)
    message = WM_SYSKEYDOWN;
  else if ((alt || key == VK_MENU) && message == WM_KEYUP)
    message = WM_SYSKEYUP;
  else if (alt && message == WM_CHAR)
    message = WM_SYSCHAR;
  // A repeat count of one; the context code says Alt is held.
  const LPARAM info = 1 | (alt ? (LPARAM)KF_ALTDOWN << 16 : 0);
  *out = MSG{target, message, key, info, 0, {0, 0}};
  return true;
}

}  // namespace zruser

BOOL ZRPlatform_MouseInput(UINT message, int x, int y) {
  MSG m;
  if (!RouteMouse(message, x, y, &m)) return FALSE;
  return PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
}

BOOL ZRPlatform_KeyInput(UINT message, WPARAM key) {
  // Routed when the thread's loop takes it, as the display's keys are: the
  // keys held then are those of the messages before it.
  if (!GetFocus()) return FALSE;
  return PostInput(GetCurrentThreadId(),
                   [=](MSG* out) { return RouteKey(message, key, out, nullptr); });
}
