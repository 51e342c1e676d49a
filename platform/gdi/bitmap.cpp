// Bitmaps: device-dependent bitmaps, compatible bitmaps and DIB sections,
// all zeroed when created.
#include <cstring>
#include <memory>
#include <new>

#include "platform/gdi/gdi_core.h"
#include "zr_win/error.h"

namespace zrgdi {

Bitmap* DefaultBitmap() {
  GdiLock lock;
  static Bitmap* b = nullptr;
  if (!b) {
    // Kept only once it is whole: a failed allocation leaves nothing half made.
    std::unique_ptr<Bitmap> made(new Bitmap);
    made->surface = NewSurface(1, 1, 1, true);
    if (!made->surface) throw std::bad_alloc();
    made->surface->palette = {0x000000, 0xFFFFFF};
    made->stock = true;
    Register(made.get());
    b = made.release();
  }
  return b;
}

static HBITMAP NewBitmap(std::shared_ptr<Surface> surface, bool dib) {
  if (!surface) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Bitmap* b = new Bitmap;
  b->surface = std::move(surface);
  b->dibSection = dib;
  return (HBITMAP)Register(b);
}

// The colour table of a new bitmap of 1, 4 or 8 bpp without one given:
// black and white, or a grey ramp.
static std::vector<uint32_t> DefaultPalette(int bpp) {
  std::vector<uint32_t> p;
  if (bpp > 8) return p;
  int n = 1 << bpp;
  for (int i = 0; i < n; ++i) {
    uint32_t g = (uint32_t)(i * 255 / (n - 1));
    p.push_back(g << 16 | g << 8 | g);
  }
  return p;
}

}  // namespace zrgdi

using namespace zrgdi;

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount,
                     const void* lpBits) {
  if (nWidth < 0 || nHeight < 0 || nPlanes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiLock lock;
  if (nWidth == 0 || nHeight == 0) return (HBITMAP)HandleOf(DefaultBitmap());
  auto s = NewSurface(nWidth, nHeight, (int)nBitCount, true);
  if (!s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  s->palette = DefaultPalette((int)nBitCount);
  if (lpBits) {
    // Device-dependent rows are padded to 2 bytes.
    int rowBytes = ((nWidth * (int)nBitCount + 15) / 16) * 2;
    for (int y = 0; y < nHeight; ++y)
      memcpy(s->Row(y), static_cast<const uint8_t*>(lpBits) + (size_t)y * rowBytes,
             (size_t)rowBytes);
  }
  return NewBitmap(s, false);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || cx < 0 || cy < 0) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (cx == 0 || cy == 0) return (HBITMAP)HandleOf(DefaultBitmap());
  // A memory DC makes bitmaps of its selected bitmap's format; other DCs of
  // the screen's depth.
  int bpp = GetScreenSettings().bpp;
  std::vector<uint32_t> palette;
  if (dc->kind == DC::Memory && dc->st.bitmap) {
    bpp = dc->st.bitmap->surface->bpp;
    palette = dc->st.bitmap->surface->palette;
  } else if (dc->kind == DC::Printer || dc->kind == DC::Metafile) {
    bpp = 32;
  }
  auto s = NewSurface(cx, cy, bpp, true);
  if (s) s->palette = palette.empty() ? DefaultPalette(bpp) : palette;
  return NewBitmap(s, false);
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits,
                         HANDLE hSection, DWORD offset) {
  (void)hdc;
  (void)offset;
  if (ppvBits) *ppvBits = nullptr;
  PixelSource probe;
  std::vector<uint32_t> palette;
  // Only memory of the layer's own (no file mappings); the header is checked
  // as for drawing, over a dummy pointer.
  static const uint8_t dummy = 0;
  if (hSection || !SourceOfDib(pbmi, usage, &dummy, &probe, &palette)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiLock lock;
  auto s = NewSurface(probe.width, probe.height, probe.bpp, pbmi->bmiHeader.biHeight < 0);
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (probe.bpp <= 8) s->palette = palette;
  HBITMAP h = NewBitmap(s, true);
  if (h && ppvBits) *ppvBits = s->bits;
  return h;
}
