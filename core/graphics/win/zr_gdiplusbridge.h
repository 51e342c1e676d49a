// Access to GDI+ for the display driver: the library is loaded at run time
// from the system folder and its flat functions resolved by name. When it
// cannot be loaded, or one function is missing, the bridge stays empty and
// the driver draws without it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/foundation/zr_geometry.h"

class CZR_DIBSource;
class CZR_Path;
class CZR_StrokeState;
class CZR_AffineMatrix;

// The flat GDI+ functions the bridge resolves, in table order.
enum : int { ZR_GDIPLUS_ENTRY_COUNT = 78 };
extern const char* const kZRGdiPlusEntryNames[ZR_GDIPLUS_ENTRY_COUNT];

// Table indices of the entries the bridge calls.
enum ZRGdipEntry : int {
  ZRGdip_CreatePath2 = 0,
  ZRGdip_SetPenDashStyle = 1,
  ZRGdip_SetPenDashArray = 2,
  ZRGdip_SetPenDashCap = 3,
  ZRGdip_SetPenLineJoin = 4,
  ZRGdip_SetPenWidth = 5,
  ZRGdip_CreateFromHDC = 6,
  ZRGdip_SetPageUnit = 7,
  ZRGdip_SetSmoothingMode = 8,
  ZRGdip_CreateSolidFill = 9,
  ZRGdip_FillPath = 10,
  ZRGdip_DeleteBrush = 11,
  ZRGdip_CreatePen1 = 12,
  ZRGdip_SetPenMiterLimit = 13,
  ZRGdip_DrawPath = 14,
  ZRGdip_DeletePen = 15,
  ZRGdip_DeletePath = 16,
  ZRGdip_DeleteGraphics = 17,
  ZRGdip_DisposeImage = 27,
  ZRGdip_CreateBitmapFromScan0 = 29,
  ZRGdip_SetImagePalette = 30,
  ZRGdip_SetInterpolationMode = 31,
  ZRGdip_DrawImagePointsI = 32,
  ZRGdip_Startup = 34,
  ZRGdip_DrawLineI = 35,
  ZRGdip_SetPathFillMode = 39,
  ZRGdip_SetPenLineCap = 51,
  ZRGdip_SetPenDashOffset = 52,
  ZRGdip_CreateMatrix2 = 60,
  ZRGdip_DeleteMatrix = 61,
  ZRGdip_SetWorldTransform = 62,
  ZRGdip_SetPixelOffsetMode = 72,
};

class CZR_GdiPlusBridge {
 public:
  CZR_GdiPlusBridge();
  ~CZR_GdiPlusBridge();
  CZR_GdiPlusBridge(const CZR_GdiPlusBridge&) = delete;
  CZR_GdiPlusBridge& operator=(const CZR_GdiPlusBridge&) = delete;

  // Loads "GDIPLUS.DLL" from the system folder and resolves every entry;
  // the first missing one frees the library (entries resolved so far stay).
  void LoadGdiPlus();
  // Frees the libraries; GDI+ is not shut down.
  void UnloadGdiPlus();
  bool IsLoaded() const { return m_hModule != nullptr; }

  void* MakeSolidBrush(uint32_t argb);
  void* MakePen(const CZR_StrokeState* stroke, const CZR_AffineMatrix* matrix, uint32_t argb,
                bool exactWidth);
  // 1 when drawn; 0 when nothing was drawn, for the caller to deal with the
  // whole path (the GDI drivers draw an opaque one with GDI and hand a
  // translucent one back): GDI+ refuses the matrix or the path, a brush, pen
  // or figure cannot be made (all are made before drawing), or the fill, or
  // the first stroke of a path not filled, reports an error. A stroke that
  // fails after something was drawn is finished with GDI here (the figures
  // not yet stroked), and the path counts as drawn. What reaches far beyond
  // the device context's clip box is cut down to a guard round it in device
  // space (the fill and the stroke each by its own reach); a path with a
  // point that is not finite is not drawn (0).
  int DrawPathGp(HDC hdc, const CZR_Path* path, const CZR_AffineMatrix* matrix,
                 const CZR_StrokeState* stroke, uint32_t fillArgb, uint32_t strokeArgb,
                 int fillFlags);
  int StretchBitmapGp(HDC hdc, const CZR_DIBSource* bitmap, int left, int top, int width,
                      int height, const ZR_IntRect* clip, int flags);
  void DrawBitmapGp(void* graphics, const CZR_DIBSource* bitmap, const ZR_IntRect* srcRect,
                    int left, int top, int width, int height);

  // The entry points (null until resolved). Tests may fill the table with
  // their own functions.
  void* m_Functions[ZR_GDIPLUS_ENTRY_COUNT];
  void* m_pAddFontMemResourceEx = nullptr;
  void* m_pRemoveFontMemResourceEx = nullptr;
  HMODULE m_hModule = nullptr;
  HMODULE m_hGdi32 = nullptr;
};
