#include "core/graphics/win/zr_gdiplusbridge.h"

#include <cstring>
#include <string>

#include "core/graphics/zr_dib.h"

const char* const kZRGdiPlusEntryNames[ZR_GDIPLUS_ENTRY_COUNT] = {
    "GdipCreatePath2", "GdipSetPenDashStyle", "GdipSetPenDashArray",
    "GdipSetPenDashCap197819", "GdipSetPenLineJoin", "GdipSetPenWidth",
    "GdipCreateFromHDC", "GdipSetPageUnit", "GdipSetSmoothingMode",
    "GdipCreateSolidFill", "GdipFillPath", "GdipDeleteBrush",
    "GdipCreatePen1", "GdipSetPenMiterLimit", "GdipDrawPath",
    "GdipDeletePen", "GdipDeletePath", "GdipDeleteGraphics",
    "GdipCreateBitmapFromFileICM", "GdipCreateBitmapFromStreamICM", "GdipGetImageHeight",
    "GdipGetImageWidth", "GdipGetImagePixelFormat", "GdipBitmapLockBits",
    "GdipGetImagePaletteSize", "GdipGetImagePalette", "GdipBitmapUnlockBits",
    "GdipDisposeImage", "GdipFillRectangle", "GdipCreateBitmapFromScan0",
    "GdipSetImagePalette", "GdipSetInterpolationMode", "GdipDrawImagePointsI",
    "GdipCreateBitmapFromGdiDib", "GdiplusStartup", "GdipDrawLineI",
    "GdipResetClip", "GdipCreatePath", "GdipAddPathPath",
    "GdipSetPathFillMode", "GdipSetClipPath", "GdipGetClip",
    "GdipCreateRegion", "GdipGetClipBoundsI", "GdipSetClipRegion",
    "GdipWidenPath", "GdipAddPathLine", "GdipAddPathRectangle",
    "GdipDeleteRegion", "GdipGetDC", "GdipReleaseDC",
    "GdipSetPenLineCap197819", "GdipSetPenDashOffset", "GdipResetPath",
    "GdipCreateRegionPath", "GdipCreateFont", "GdipGetFontSize",
    "GdipCreateFontFamilyFromName", "GdipSetTextRenderingHint", "GdipDrawDriverString",
    "GdipCreateMatrix2", "GdipDeleteMatrix", "GdipSetWorldTransform",
    "GdipResetWorldTransform", "GdipDeleteFontFamily", "GdipDeleteFont",
    "GdipNewPrivateFontCollection", "GdipDeletePrivateFontCollection", "GdipPrivateAddMemoryFont",
    "GdipGetFontCollectionFamilyList", "GdipGetFontCollectionFamilyCount", "GdipSetTextContrast",
    "GdipSetPixelOffsetMode", "GdipGetImageGraphicsContext", "GdipDrawImageI",
    "GdipDrawImageRectI", "GdipDrawString", "GdipSetPenTransform",
};

namespace {

// The flat GDI+ signatures the bridge calls (status 0 is success).
typedef int(WINAPI* FnCreateFromHDC)(HDC, void**);
typedef int(WINAPI* FnSetInt)(void*, int);
typedef int(WINAPI* FnDelete)(void*);
typedef int(WINAPI* FnCreateSolidFill)(uint32_t, void**);
typedef int(WINAPI* FnCreateBitmapFromScan0)(int, int, int, int, const uint8_t*, void**);
typedef int(WINAPI* FnSetImagePalette)(void*, const void*);
typedef int(WINAPI* FnDrawImagePointsI)(void*, void*, const POINT*, int);

struct GdiplusStartupInput {
  uint32_t version;
  void* debugCallback;
  BOOL suppressBackgroundThread;
  BOOL suppressExternalCodecs;
};
typedef int(WINAPI* FnStartup)(ULONG_PTR*, const GdiplusStartupInput*, void*);

}  // namespace

CZR_GdiPlusBridge::CZR_GdiPlusBridge() { memset(m_Functions, 0, sizeof m_Functions); }

CZR_GdiPlusBridge::~CZR_GdiPlusBridge() { UnloadGdiPlus(); }

void CZR_GdiPlusBridge::LoadGdiPlus() {
  char dir[1024];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return;
  std::string path = std::string(dir) + "\\" + "GDIPLUS.DLL";
  m_hModule = LoadLibraryA(path.c_str());
  if (!m_hModule) return;
  for (int i = 0; i < ZR_GDIPLUS_ENTRY_COUNT; ++i) {
    m_Functions[i] = reinterpret_cast<void*>(GetProcAddress(m_hModule, kZRGdiPlusEntryNames[i]));
    if (!m_Functions[i]) {
      FreeLibrary(m_hModule);
      m_hModule = nullptr;
      return;
    }
  }
  GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
  ULONG_PTR token = 0;
  reinterpret_cast<FnStartup>(m_Functions[ZRGdip_Startup])(&token, &input, nullptr);
  m_hGdi32 = LoadLibraryA("GDI32.DLL");
  if (m_hGdi32) {
    m_pAddFontMemResourceEx =
        reinterpret_cast<void*>(GetProcAddress(m_hGdi32, "AddFontMemResourceEx"));
    m_pRemoveFontMemResourceEx =
        reinterpret_cast<void*>(GetProcAddress(m_hGdi32, "RemoveFontMemResourceEx"));
  }
}

void CZR_GdiPlusBridge::UnloadGdiPlus() {
  if (m_hGdi32) FreeLibrary(m_hGdi32);
  if (m_hModule) FreeLibrary(m_hModule);
  m_hGdi32 = nullptr;
  m_hModule = nullptr;
}

void* CZR_GdiPlusBridge::MakeSolidBrush(uint32_t argb) {
  void* brush = nullptr;
  reinterpret_cast<FnCreateSolidFill>(m_Functions[ZRGdip_CreateSolidFill])(argb, &brush);
  return brush;
}

void* CZR_GdiPlusBridge::MakePen(const CZR_StrokeState*, const CZR_AffineMatrix*, uint32_t,
                                 bool) {
  // Paths are not drawn through GDI+ yet (DrawPathGp falls back to GDI).
  return nullptr;
}

int CZR_GdiPlusBridge::DrawPathGp(HDC, const CZR_Path*, const CZR_AffineMatrix*,
                                  const CZR_StrokeState*, uint32_t, uint32_t, int) {
  // Not drawn: the caller falls through to GDI.
  return 0;
}

int CZR_GdiPlusBridge::StretchBitmapGp(HDC hdc, const CZR_DIBSource* bitmap, int left,
                                       int top, int width, int height, const ZR_IntRect* clip,
                                       int flags) {
  (void)clip;  // only the device context's own clip limits the drawing
  void* graphics = nullptr;
  reinterpret_cast<FnCreateFromHDC>(m_Functions[ZRGdip_CreateFromHDC])(hdc, &graphics);
  reinterpret_cast<FnSetInt>(m_Functions[ZRGdip_SetPageUnit])(graphics, 2);
  int mode;
  if (flags & 0x100)
    mode = 5;  // nearest neighbour
  else if (width / 2 < bitmap->GetWidth() || height / 2 < bitmap->GetHeight())
    mode = 2;  // high quality
  else
    mode = 3;  // bilinear
  reinterpret_cast<FnSetInt>(m_Functions[ZRGdip_SetInterpolationMode])(graphics, mode);
  ZR_IntRect whole{0, 0, bitmap->GetWidth(), bitmap->GetHeight()};
  DrawBitmapGp(graphics, bitmap, &whole, left, top, width, height);
  reinterpret_cast<FnDelete>(m_Functions[ZRGdip_DeleteGraphics])(graphics);
  return 1;
}

void CZR_GdiPlusBridge::DrawBitmapGp(void* graphics, const CZR_DIBSource* bitmap,
                                     const ZR_IntRect* srcRect, int left, int top, int width,
                                     int height) {
  const CZR_DIBSource* source = bitmap;
  ZR_IntRect rect = *srcRect;
  CZR_DIBitmap* copy = nullptr;
  // A 1-bpp rectangle that does not start on a byte boundary is copied first.
  if (bitmap->GetBPP() == 1 && rect.left % 8 != 0) {
    copy = bitmap->Clone(&rect);
    if (!copy) return;
    source = copy;
    rect = ZR_IntRect{0, 0, copy->GetWidth(), copy->GetHeight()};
  }
  int format;
  switch (source->GetFormat()) {
    case 0x001: format = 0x30101; break;
    case 0x008: format = 0x30803; break;
    case 0x018: format = 0x21808; break;
    case 0x020: format = 0x22009; break;
    case 0x220: format = 0x26200A; break;
    default: delete copy; return;
  }
  uint8_t* buffer = source->GetBuffer();
  if (!buffer) {
    delete copy;
    return;
  }
  const uint8_t* scan0 =
      buffer + rect.left * source->GetBPP() / 8 + (size_t)rect.top * source->GetPitch();
  void* image = nullptr;
  reinterpret_cast<FnCreateBitmapFromScan0>(m_Functions[ZRGdip_CreateBitmapFromScan0])(
      rect.Width(), rect.Height(), source->GetPitch(), format, scan0, &image);
  if (image && (format == 0x30803 || format == 0x30101)) {
    // ColorPalette: flags, count, entries.
    int count = format == 0x30803 ? 256 : 2;
    uint32_t palette[2 + 256];
    palette[0] = 0;
    palette[1] = (uint32_t)count;
    for (int i = 0; i < count; ++i) palette[2 + i] = 0xFF000000 | source->PaletteColourAt(i);
    reinterpret_cast<FnSetImagePalette>(m_Functions[ZRGdip_SetImagePalette])(image, palette);
  }
  int w = width < 0 ? width - 1 : width, h = height < 0 ? height - 1 : height;
  POINT pts[3] = {{left, top}, {left + w, top}, {left, top + h}};
  reinterpret_cast<FnDrawImagePointsI>(m_Functions[ZRGdip_DrawImagePointsI])(graphics, image,
                                                                             pts, 3);
  reinterpret_cast<FnDelete>(m_Functions[ZRGdip_DisposeImage])(image);
  delete copy;
}
