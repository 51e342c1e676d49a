// Icons from the program's icon groups: loaded (LoadImageW's IMAGE_ICON),
// drawn and destroyed.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/user/user_p.h"

namespace {

struct Icon {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;  // top-down rows, premultiplied no
};

std::mutex& IconsMutex() {
  static std::mutex m;
  return m;
}
std::set<Icon*>& Icons() {
  static auto* s = new std::set<Icon*>;
  return *s;
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// A 32-bit DIB icon image (BITMAPINFOHEADER, height doubled, rows bottom
// up): false for other forms.
bool DecodeImage(const uint8_t* data, size_t size, Icon* icon) {
  if (size < 40 || Get32(data) < 40) return false;
  const int32_t w = (int32_t)Get32(data + 4), h2 = (int32_t)Get32(data + 8);
  const uint16_t bits = Get16(data + 14);
  const uint32_t header = Get32(data);
  if (w <= 0 || w > 1024 || h2 <= 0 || h2 % 2 || h2 / 2 > 1024 || bits != 32) return false;
  const int h = h2 / 2;
  if (size < header + (size_t)w * h * 4) return false;
  icon->width = w;
  icon->height = h;
  icon->argb.assign((size_t)w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      icon->argb[(size_t)y * w + x] = Get32(data + header + ((size_t)(h - 1 - y) * w + x) * 4);
  return true;
}

const uint8_t* Resource(HINSTANCE inst, LPCWSTR name, LPCWSTR type, DWORD* size) {
  HRSRC r = FindResourceW(inst, name, type);
  if (!r) return nullptr;
  *size = SizeofResource(inst, r);
  return (const uint8_t*)LockResource(LoadResource(inst, r));
}

}  // namespace

HANDLE zruser::LoadIconImage(HINSTANCE inst, LPCWSTR name, int cx, int cy) {
  DWORD size = 0;
  const uint8_t* group = Resource(inst, name, MAKEINTRESOURCEW(14), &size);
  if (!group || size < 6) return nullptr;
  const int count = Get16(group + 4);
  if (size < 6 + 14u * count || count == 0) return nullptr;
  if (cx <= 0) cx = 32;
  if (cy <= 0) cy = cx;
  // The image of the size asked, else the smallest larger, else the largest.
  int exact = -1, larger = -1, largest = -1;
  auto width = [&](int i) { return group[6 + 14 * i] ? (int)group[6 + 14 * i] : 256; };
  for (int i = 0; i < count; ++i) {
    const int w = width(i);
    if (w == cx && exact < 0) exact = i;
    if (w > cx && (larger < 0 || w < width(larger))) larger = i;
    if (largest < 0 || w > width(largest)) largest = i;
  }
  const int best = exact >= 0 ? exact : larger >= 0 ? larger : largest;
  const WORD id = Get16(group + 6 + 14 * best + 12);
  DWORD image_size = 0;
  const uint8_t* image = Resource(inst, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3), &image_size);
  Icon source;
  if (!image || !DecodeImage(image, image_size, &source)) return nullptr;
  auto* icon = new Icon;
  icon->width = cx;
  icon->height = cy;
  icon->argb.resize((size_t)cx * cy);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      icon->argb[(size_t)y * cx + x] =
          source.argb[(size_t)(y * source.height / cy) * source.width + x * source.width / cx];
  std::lock_guard<std::mutex> g(IconsMutex());
  Icons().insert(icon);
  return (HANDLE)icon;
}

bool zruser::IconSize(HICON handle, int* cx, int* cy) {
  std::lock_guard<std::mutex> g(IconsMutex());
  if (!Icons().count((Icon*)handle)) return false;
  *cx = ((Icon*)handle)->width;
  *cy = ((Icon*)handle)->height;
  return true;
}

extern "C" {

BOOL DestroyIcon(HICON handle) {
  std::lock_guard<std::mutex> g(IconsMutex());
  auto it = Icons().find((Icon*)handle);
  if (it == Icons().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete *it;
  Icons().erase(it);
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x0, int y0, HICON handle) {
  std::lock_guard<std::mutex> g(IconsMutex());
  if (!Icons().count((Icon*)handle)) return FALSE;
  const Icon& icon = *(Icon*)handle;
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      const uint32_t p = icon.argb[(size_t)y * icon.width + x];
      const uint32_t a = p >> 24;
      if (a == 0) continue;
      uint32_t r = (p >> 16) & 0xFF, gr = (p >> 8) & 0xFF, b = p & 0xFF;
      if (a < 255) {
        const COLORREF under = GetPixel(dc, x0 + x, y0 + y);
        r = (r * a + GetRValue(under) * (255 - a) + 127) / 255;
        gr = (gr * a + GetGValue(under) * (255 - a) + 127) / 255;
        b = (b * a + GetBValue(under) * (255 - a) + 127) / 255;
      }
      SetPixel(dc, x0 + x, y0 + y, RGB(r, gr, b));
    }
  }
  return TRUE;
}

}  // extern "C"
