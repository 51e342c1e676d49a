// Icons from the program's icon groups: loaded (LoadImageW's IMAGE_ICON),
// drawn and destroyed.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/gdi/gdi_core.h"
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

// The system's exclamation icon at cx x cy: a yellow triangle, dark edged,
// holding a dark "!" (message boxes with MB_ICONEXCLAMATION). Drawn as
// shapes at 4 x 4 samples a pixel, so its edges are smooth at any size.
HICON zruser::ExclamationIcon(int cx, int cy) {
  if (cx <= 0) cx = 32;
  if (cy <= 0) cy = cx;
  // In a unit square: the triangle's corners, its edge's width, the bar
  // and the dot of the mark.
  const double top_x = 0.5, top_y = 0.04, base_y = 0.94, half_base = 0.48, edge = 0.06;
  const auto in_triangle = [&](double x, double y, double inset) {
    if (y < top_y + inset * 2 || y > base_y - inset) return false;
    const double half = half_base * (y - top_y) / (base_y - top_y) - inset * 1.1;
    return std::fabs(x - top_x) <= half;
  };
  const auto in_mark = [&](double x, double y) {
    const double dx = std::fabs(x - top_x);
    if (y >= 0.32 && y <= 0.66) return dx <= 0.06 - (y - 0.32) * 0.05;
    const double dy = y - 0.78;
    return dx * dx + dy * dy <= 0.065 * 0.065;
  };
  auto* icon = new Icon;
  icon->width = cx;
  icon->height = cy;
  icon->argb.resize((size_t)cx * cy);
  const uint32_t fill[3] = {0xFF, 0xC8, 0x10}, dark[3] = {0x30, 0x28, 0x10};
  for (int y = 0; y < cy; ++y) {
    for (int x = 0; x < cx; ++x) {
      int cover = 0, inner = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double u = (x + (sx + 0.5) / 4) / cx, v = (y + (sy + 0.5) / 4) / cy;
          if (!in_triangle(u, v, 0)) continue;
          ++cover;
          if (in_triangle(u, v, edge) && !in_mark(u, v)) ++inner;
        }
      }
      if (!cover) continue;
      uint32_t c[3];
      for (int k = 0; k < 3; ++k) c[k] = (fill[k] * inner + dark[k] * (cover - inner)) / cover;
      icon->argb[(size_t)y * cx + x] = (uint32_t)(cover * 255 / 16) << 24 | c[0] << 16 |
                                       c[1] << 8 | c[2];
    }
  }
  std::lock_guard<std::mutex> g(IconsMutex());
  Icons().insert(icon);
  return (HICON)icon;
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
  // A right-to-left DC mirrors each pixel's place: the columns are taken
  // from the right, so that the icon shows as it is.
  const bool rtl = zrgdi::LayoutRtl(dc);
  for (int y = 0; y < icon.height; ++y) {
    for (int i = 0; i < icon.width; ++i) {
      const int x = rtl ? icon.width - 1 - i : i;
      const uint32_t p = icon.argb[(size_t)y * icon.width + x];
      const uint32_t a = p >> 24;
      if (a == 0) continue;
      uint32_t r = (p >> 16) & 0xFF, gr = (p >> 8) & 0xFF, b = p & 0xFF;
      if (a < 255) {
        const COLORREF under = GetPixel(dc, x0 + i, y0 + y);
        r = (r * a + GetRValue(under) * (255 - a) + 127) / 255;
        gr = (gr * a + GetGValue(under) * (255 - a) + 127) / 255;
        b = (b * a + GetBValue(under) * (255 - a) + 127) / 255;
      }
      SetPixel(dc, x0 + i, y0 + y, RGB(r, gr, b));
    }
  }
  return TRUE;
}

}  // extern "C"
