#include "core/graphics/win/zr_gdiplusbridge.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/graphics/win/zr_gdidriver.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_guardclip.h"
#include "core/graphics/zr_path.h"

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

struct GpPointF {
  float X, Y;
};

// The flat GDI+ signatures the bridge calls (status 0 is success).
typedef int(WINAPI* FnCreateFromHDC)(HDC, void**);
typedef int(WINAPI* FnSetInt)(void*, int);
typedef int(WINAPI* FnDelete)(void*);
typedef int(WINAPI* FnCreateSolidFill)(uint32_t, void**);
typedef int(WINAPI* FnCreateBitmapFromScan0)(int, int, int, int, const uint8_t*, void**);
typedef int(WINAPI* FnSetImagePalette)(void*, const void*);
typedef int(WINAPI* FnDrawImagePointsI)(void*, void*, const POINT*, int);
typedef int(WINAPI* FnSetFloat)(void*, float);
typedef int(WINAPI* FnCreatePen1)(uint32_t, float, int, void**);
typedef int(WINAPI* FnSetPenLineCap)(void*, int, int, int);
typedef int(WINAPI* FnSetPenDashArray)(void*, const float*, int);
typedef int(WINAPI* FnCreateMatrix2)(float, float, float, float, float, float, void**);
typedef int(WINAPI* FnSetWorldTransform)(void*, void*);
typedef int(WINAPI* FnCreatePath2)(const GpPointF*, const BYTE*, int, int, void**);
typedef int(WINAPI* FnDraw)(void*, void*, void*);  // FillPath, DrawPath
typedef int(WINAPI* FnDrawLineI)(void*, void*, int, int, int, int);

struct GdiplusStartupInput {
  uint32_t version;
  void* debugCallback;
  BOOL suppressBackgroundThread;
  BOOL suppressExternalCodecs;
};
typedef int(WINAPI* FnStartup)(ULONG_PTR*, const GdiplusStartupInput*, void*);

// Strokes the figures of `path` from point `from` on with a GDI pen, as
// the display driver's GDI drawing does (the colour's alpha is not blended:
// GDI cannot). The device context's pen, path and miter limit are left as
// they were.
void StrokeWithGdi(HDC hdc, const CZR_Path* path, int from, const CZR_AffineMatrix* matrix,
                   const CZR_StrokeState* stroke, uint32_t argb) {
  const int n = path->GetPointCount();
  CZR_Path rest;
  if (from < 0 || from >= n || !rest.ResizeDiscard(n - from)) return;
  for (int i = from; i < n; ++i)
    rest.SetPoint(i - from, path->GetPointX(i), path->GetPointY(i), path->GetFlag(i));
  HPEN pen = ZRGE_CreateGdiPen(stroke, matrix, argb);
  if (!pen) return;
  FLOAT oldLimit = 0;
  const BOOL limitSet = SetMiterLimit(hdc, stroke->m_MiterLimit, &oldLimit);
  HGDIOBJ oldPen = SelectObject(hdc, pen);
  ZRGE_EmitGdiPath(&rest, hdc, matrix);
  StrokePath(hdc);
  SelectObject(hdc, oldPen);
  if (limitSet) SetMiterLimit(hdc, oldLimit, nullptr);
  DeleteObject(pen);
}

// The pen's width in the path's space: the stroke's, raised to at least
// one device pixel unless it is to be exact.
float PenWidth(const CZR_StrokeState* stroke, const CZR_AffineMatrix* matrix, bool exactWidth) {
  float width = stroke->m_LineWidth;
  if (!exactWidth) {
    float unit = 1;
    if (matrix) {
      float scale = 0.5f * (matrix->XUnitLength() + matrix->YUnitLength());
      if (scale > 0) unit = 1 / scale;
    }
    if (width < unit) width = unit;
  }
  return width;
}

bool CapAdjusts(const CZR_StrokeState* stroke) {
  return stroke->m_LineCap == CZR_StrokeState::LineCapRound ||
         stroke->m_LineCap == CZR_StrokeState::LineCapSquare;
}

// The pen's (on, off) dash pairs in pen widths; a round or square cap grows
// each dash by one width at the expense of the gap.
std::vector<float> DashPairs(const CZR_StrokeState* stroke, float width) {
  std::vector<float> pairs;
  const int n = stroke->m_DashCount;
  if (n <= 0 || !stroke->m_pDashArray) return pairs;
  const bool capAdjust = CapAdjusts(stroke);
  float accOn = 0, accOff = 0;
  for (int i = 0; i < n; i += 2) {
    float on = stroke->m_pDashArray[i] / width;
    float off = (i + 1 < n ? stroke->m_pDashArray[i + 1] : stroke->m_pDashArray[i]) / width;
    if (on + off <= 0.00002f) {
      on = 0.1f;
      off = 0.1f;
    }
    if (capAdjust) {
      on += 1;
      off = off < 1 ? 0 : off - 1;
    }
    if (on == 0 || off == 0) {
      // Folded into the previous pair, or into the first full one.
      if (pairs.empty()) {
        accOn += on;
        accOff += off;
      } else {
        pairs[pairs.size() - 2] += on;
        pairs[pairs.size() - 1] += off;
      }
      continue;
    }
    if (pairs.empty()) {
      on += accOn;
      off += accOff;
    }
    pairs.push_back(on);
    pairs.push_back(off);
  }
  return pairs;
}

// The pen MakePen makes, as the guard sees it: its half width and dash
// cycle in the path's space, its joins (GDI+ cuts a miter past the limit at
// the limit).
ZR_GuardPen GuardPen(const CZR_StrokeState* stroke, const CZR_AffineMatrix* matrix,
                     bool exactWidth) {
  ZR_GuardPen pen;
  const float width = PenWidth(stroke, matrix, exactWidth);
  pen.halfWidth = width / 2.0;
  pen.lineCap = stroke->m_LineCap;
  pen.lineJoin = stroke->m_LineJoin;
  pen.miterLimit = stroke->m_MiterLimit;
  pen.miterClipped = true;
  double cycle = 0;
  for (float v : DashPairs(stroke, width)) cycle += v;
  pen.dashCycle = cycle * width;
  return pen;
}

// The box the device context shows, in its coordinates; false when it
// cannot be had.
bool VisibleBox(HDC hdc, ZR_GuardBox& box) {
  RECT r;
  if (!hdc || GetClipBox(hdc, &r) == ERROR) return false;
  box = ZR_GuardBox{(double)r.left, (double)r.top, (double)r.right, (double)r.bottom};
  return true;
}

// An int near v (v finite), held within the range of an int.
int RoundToInt(double v) {
  return (int)std::lround(std::clamp(v, (double)INT_MIN, (double)INT_MAX));
}

// GDI+'s point and type arrays for a path: move-to gives type 0, line-to
// 1, Bezier-to 3; a line-to that follows a move-to, ends its figure and
// lands on the move-to point is moved 0.01 to the right, so that a dot is
// drawn; only the last close mark within a figure stays.
void PathArrays(const CZR_Path* path, std::vector<GpPointF>& points, std::vector<BYTE>& types) {
  const int n = path->GetPointCount();
  points.resize(n);
  types.resize(n);
  int figureStart = 0;
  for (int i = 0; i < n; ++i) {
    const float x = path->GetPointX(i), y = path->GetPointY(i);
    GpPointF& p = points[i];
    p = GpPointF{x, y};
    const int flag = path->GetFlag(i);
    switch (flag & ZR_PT_TYPEMASK) {
      case ZR_PT_MOVETO:
        types[i] = 0;
        figureStart = i;
        break;
      case ZR_PT_LINETO: {
        types[i] = 1;
        if (i == 0) break;
        const bool ends =
            i == n - 1 || (path->GetFlag(i + 1) & ZR_PT_TYPEMASK) == ZR_PT_MOVETO;
        if ((path->GetFlag(i - 1) & ZR_PT_TYPEMASK) == ZR_PT_MOVETO && ends &&
            x == path->GetPointX(i - 1) && y == path->GetPointY(i - 1))
          p.X += 0.01f;
        break;
      }
      case ZR_PT_BEZIERTO: types[i] = 3; break;
      default: types[i] = 1; break;
    }
    if (flag & ZR_PT_CLOSEFIGURE) {
      for (int k = figureStart; k < i; ++k) types[k] &= 0x7F;
      types[i] |= 0x80;
    }
  }
}

// Whether the path's shape is axis-aligned: no line changes both
// coordinates, no Bezier, no figure closes at a point that differs from
// its start in both.
bool AxisAligned(const CZR_Path* path) {
  const int n = path->GetPointCount();
  int figureStart = 0;
  for (int i = 0; i < n; ++i) {
    const float x = path->GetPointX(i), y = path->GetPointY(i);
    const int flag = path->GetFlag(i);
    switch (flag & ZR_PT_TYPEMASK) {
      case ZR_PT_MOVETO: figureStart = i; break;
      case ZR_PT_LINETO:
        if (i > 0 && x != path->GetPointX(i - 1) && y != path->GetPointY(i - 1)) return false;
        break;
      case ZR_PT_BEZIERTO: return false;
      default: break;
    }
    if ((flag & ZR_PT_CLOSEFIGURE) && x != path->GetPointX(figureStart) &&
        y != path->GetPointY(figureStart))
      return false;
  }
  return true;
}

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

void* CZR_GdiPlusBridge::MakePen(const CZR_StrokeState* stroke, const CZR_AffineMatrix* matrix,
                                 uint32_t argb, bool exactWidth) {
  const float width = PenWidth(stroke, matrix, exactWidth);
  void* pen = nullptr;
  reinterpret_cast<FnCreatePen1>(m_Functions[ZRGdip_CreatePen1])(argb, width, 0, &pen);
  if (!pen) return nullptr;
  int cap = 0, dashCap = 0;  // flat
  switch (stroke->m_LineCap) {
    case CZR_StrokeState::LineCapRound:
      cap = 2;
      dashCap = 2;
      break;
    case CZR_StrokeState::LineCapSquare: cap = 1; break;
    default: break;
  }
  reinterpret_cast<FnSetPenLineCap>(m_Functions[ZRGdip_SetPenLineCap])(pen, cap, cap, dashCap);
  int join;
  switch (stroke->m_LineJoin) {
    case CZR_StrokeState::LineJoinRound: join = 2; break;
    case CZR_StrokeState::LineJoinBevel: join = 1; break;
    default: join = 3; break;  // miter, clipped at the limit
  }
  reinterpret_cast<FnSetInt>(m_Functions[ZRGdip_SetPenLineJoin])(pen, join);
  if (stroke->m_DashCount > 0 && stroke->m_pDashArray) {
    const std::vector<float> pairs = DashPairs(stroke, width);
    if (!pairs.empty())
      reinterpret_cast<FnSetPenDashArray>(m_Functions[ZRGdip_SetPenDashArray])(
          pen, pairs.data(), (int)pairs.size());
    float offset = stroke->m_DashPhase;
    if (CapAdjusts(stroke)) offset = offset < 0.5f ? 0 : offset - 0.5f;
    reinterpret_cast<FnSetFloat>(m_Functions[ZRGdip_SetPenDashOffset])(pen, offset);
  }
  reinterpret_cast<FnSetFloat>(m_Functions[ZRGdip_SetPenMiterLimit])(pen, stroke->m_MiterLimit);
  return pen;
}

int CZR_GdiPlusBridge::DrawPathGp(HDC hdc, const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                  const CZR_StrokeState* stroke, uint32_t fillArgb,
                                  uint32_t strokeArgb, int fillFlags) {
  void* graphics = nullptr;
  reinterpret_cast<FnCreateFromHDC>(m_Functions[ZRGdip_CreateFromHDC])(hdc, &graphics);
  reinterpret_cast<FnSetInt>(m_Functions[ZRGdip_SetPageUnit])(graphics, 2);
  reinterpret_cast<FnSetInt>(m_Functions[ZRGdip_SetPixelOffsetMode])(graphics, 4);
  void* gpMatrix = nullptr;
  auto release = [&]() {
    if (gpMatrix) reinterpret_cast<FnDelete>(m_Functions[ZRGdip_DeleteMatrix])(gpMatrix);
    reinterpret_cast<FnDelete>(m_Functions[ZRGdip_DeleteGraphics])(graphics);
  };
  if (matrix) {
    reinterpret_cast<FnCreateMatrix2>(m_Functions[ZRGdip_CreateMatrix2])(
        matrix->a, matrix->b, matrix->c, matrix->d, matrix->e, matrix->f, &gpMatrix);
    // A matrix GDI+ does not take (one that is not finite) would leave the
    // path untransformed: nothing is drawn.
    if (!gpMatrix || reinterpret_cast<FnSetWorldTransform>(
                         m_Functions[ZRGdip_SetWorldTransform])(graphics, gpMatrix) != 0) {
      release();
      return 0;
    }
  }

  const int fillType = fillFlags & 3;
  const bool stroking = stroke && strokeArgb;
  if (fillFlags & 0x200) {
    reinterpret_cast<FnSetInt>(m_Functions[ZRGdip_SetSmoothingMode])(graphics, 3);
  } else if (!(fillFlags & 4)) {
    if (!AxisAligned(path) || fillType || (stroke && stroke->m_LineWidth > 2.0f))
      reinterpret_cast<FnSetInt>(m_Functions[ZRGdip_SetSmoothingMode])(graphics, 4);
  }

  // What reaches far beyond the device is cut down to a guard around what
  // it shows (GDI+ does not draw far coordinates soundly): the area to
  // fill, and the stroke, each by its own reach.
  ZR_GuardBox visible;
  const bool known = VisibleBox(hdc, visible);
  const CZR_Path* fillSource = path;
  const CZR_Path* strokeSource = path;
  CZR_Path fillCut, strokeCut;
  // The path cut down to `guard` into `cut` where it reaches beyond (in
  // the path's own space: GDI+ applies the matrix); false when it is not
  // to be drawn (a point that is not finite).
  auto guarded = [&](const ZR_GuardBox& guard, const ZR_GuardPen* pen, CZR_Path& cut,
                     const CZR_Path*& source) {
    const ZR_GuardResult r =
        ZRGE_ClipPathToGuard(path, matrix, guard, ZR_GUARD_CLOSE_MARKS_FIGURE, pen, true, &cut);
    if (r == ZR_GUARD_CLIPPED) source = &cut;
    return r != ZR_GUARD_FAILED;
  };
  if (known && fillType && !guarded(ZRGE_FillGuard(visible), nullptr, fillCut, fillSource)) {
    release();
    return 0;
  }
  if (known && stroking) {
    const ZR_GuardPen pen = GuardPen(stroke, matrix, (fillFlags & 0x40) != 0);
    if (!guarded(ZRGE_StrokeGuard(path, matrix, visible, pen), &pen, strokeCut, strokeSource)) {
      release();
      return 0;
    }
  }

  // A fill of four points, two of the first three within 1.5 device
  // pixels of each other: a one-pixel line.
  const int n = path->GetPointCount();
  if (n == 4 && !stroke) {
    const CZR_AffineMatrix unit;
    const CZR_AffineMatrix& m = matrix ? *matrix : unit;
    double dx[3], dy[3];
    for (int i = 0; i < 3; ++i) {
      const double x = path->GetPointX(i), y = path->GetPointY(i);
      dx[i] = m.a * x + m.c * y + m.e;
      dy[i] = m.b * x + m.d * y + m.f;
    }
    static const int kPairs[3][3] = {{0, 1, 2}, {1, 2, 0}, {0, 2, 1}};  // close pair, third
    for (const auto& pair : kPairs) {
      const double ddx = dx[pair[0]] - dx[pair[1]], ddy = dy[pair[0]] - dy[pair[1]];
      if (!(ddx * ddx + ddy * ddy < 2.25)) continue;
      double ax = path->GetPointX(pair[2]), ay = path->GetPointY(pair[2]);
      double bx = path->GetPointX(pair[0]), by = path->GetPointY(pair[0]);
      if (known) {
        // Only the part within the guard, where the line reaches beyond it.
        double x1 = dx[pair[2]], y1 = dy[pair[2]], x2 = dx[pair[0]], y2 = dy[pair[0]];
        const ZR_GuardBox guard = ZRGE_FillGuard(visible);
        const bool inside = x1 >= guard.left && x1 <= guard.right && y1 >= guard.top &&
                            y1 <= guard.bottom && x2 >= guard.left && x2 <= guard.right &&
                            y2 >= guard.top && y2 <= guard.bottom;
        const double det = (double)m.a * m.d - (double)m.b * m.c;
        if (!inside) {
          if (!ZRGE_ClipSegmentToGuard(x1, y1, x2, y2, guard) || det == 0) {
            release();
            return std::isfinite(dx[pair[0]] + dy[pair[0]] + dx[pair[2]] + dy[pair[2]]) ? 1 : 0;
          }
          auto back = [&](double x, double y, double& wx, double& wy) {
            x -= m.e, y -= m.f;
            wx = (m.d * x - m.c * y) / det;
            wy = (m.a * y - m.b * x) / det;
          };
          back(x1, y1, ax, ay);
          back(x2, y2, bx, by);
        }
      }
      if (!std::isfinite(ax + ay + bx + by)) {
        release();
        return 0;
      }
      void* pen = nullptr;
      reinterpret_cast<FnCreatePen1>(m_Functions[ZRGdip_CreatePen1])(fillArgb, 1, 2, &pen);
      const int drawn = reinterpret_cast<FnDrawLineI>(m_Functions[ZRGdip_DrawLineI])(
          graphics, pen, RoundToInt(ax), RoundToInt(ay), RoundToInt(bx), RoundToInt(by));
      reinterpret_cast<FnDelete>(m_Functions[ZRGdip_DeletePen])(pen);
      release();
      return drawn == 0 ? 1 : 0;
    }
  }

  // The path GDI+ fills (the stroke's too unless it was cut apart).
  std::vector<GpPointF> points, strokePoints;
  std::vector<BYTE> types, strokeTypes;
  const CZR_Path* primary = fillType ? fillSource : strokeSource;
  PathArrays(primary, points, types);
  const bool ownStroke = stroking && strokeSource != primary;
  if (ownStroke) PathArrays(strokeSource, strokePoints, strokeTypes);
  const std::vector<GpPointF>& sp = ownStroke ? strokePoints : points;
  const std::vector<BYTE>& st = ownStroke ? strokeTypes : types;
  // Cut down to nothing: nothing of it shows.
  if (points.empty() && (!stroking || sp.empty())) {
    release();
    return 1;
  }

  const int fillMode = fillType == 1 ? 0 : 1;  // alternate, winding
  void* gpPath = nullptr;
  if (!points.empty()) {
    reinterpret_cast<FnCreatePath2>(m_Functions[ZRGdip_CreatePath2])(
        points.data(), types.data(), (int)points.size(), fillMode, &gpPath);
    if (!gpPath) {
      release();
      return 0;
    }
  }
  // Everything the drawing needs is made before anything is drawn: a
  // brush, a pen or a figure's path that cannot be made leaves the device
  // as it was, and the caller draws the whole path with GDI.
  void* brush = nullptr;
  void* pen = nullptr;
  std::vector<void*> figures;  // the paths stroked in turn
  std::vector<int> figureStarts;  // the first point of each
  bool made = true;
  if (fillType && gpPath) {
    brush = MakeSolidBrush(fillArgb);
    made = brush != nullptr;
  }
  if (made && stroking && !sp.empty()) {
    pen = MakePen(stroke, matrix, strokeArgb, (fillFlags & 0x40) != 0);
    made = pen != nullptr;
    for (size_t i = 0; i < sp.size(); ++i)
      if ((st[i] & 7) == 0) figureStarts.push_back((int)i);
    if (figureStarts.size() <= 1 && !ownStroke) {
      figures.push_back(gpPath);
      figureStarts.assign(1, 0);
    } else {
      // Several figures: each is stroked as a path of its own.
      if (figureStarts.empty()) figureStarts.push_back(0);
      for (size_t f = 0; made && f < figureStarts.size(); ++f) {
        const int from = figureStarts[f];
        const int to = f + 1 < figureStarts.size() ? figureStarts[f + 1] : (int)sp.size();
        void* figure = nullptr;
        reinterpret_cast<FnCreatePath2>(m_Functions[ZRGdip_CreatePath2])(
            sp.data() + from, st.data() + from, to - from, fillMode, &figure);
        if (figure)
          figures.push_back(figure);
        else
          made = false;
      }
    }
  }

  // A GDI+ drawing call that fails draws nothing. A failed fill, or a
  // failed stroke before anything was drawn, leaves the whole path to the
  // caller, which draws it once with GDI. A stroke that fails after the
  // fill or an earlier figure was drawn cannot go back to the caller, which
  // would draw the drawn part again (a translucent fill painted twice): the
  // figures not yet stroked are stroked with GDI once GDI+ has let go of the
  // device, and the path counts as drawn.
  int result = 0;
  int gdiFrom = -1;  // the first point stroked with GDI
  if (made) {
    bool drawn = false;
    bool failed = false;
    if (fillType && gpPath) {
      reinterpret_cast<FnSetInt>(m_Functions[ZRGdip_SetPathFillMode])(gpPath, fillMode);
      failed = reinterpret_cast<FnDraw>(m_Functions[ZRGdip_FillPath])(graphics, brush, gpPath) != 0;
      drawn = !failed;
    }
    for (size_t f = 0; !failed && f < figures.size(); ++f) {
      if (reinterpret_cast<FnDraw>(m_Functions[ZRGdip_DrawPath])(graphics, pen, figures[f]) == 0) {
        drawn = true;
        continue;
      }
      failed = true;
      if (drawn) gdiFrom = figureStarts[f];
    }
    result = failed && !drawn ? 0 : 1;
  }
  if (brush) reinterpret_cast<FnDelete>(m_Functions[ZRGdip_DeleteBrush])(brush);
  for (void* figure : figures)
    if (figure != gpPath) reinterpret_cast<FnDelete>(m_Functions[ZRGdip_DeletePath])(figure);
  if (pen) reinterpret_cast<FnDelete>(m_Functions[ZRGdip_DeletePen])(pen);
  if (gpPath) reinterpret_cast<FnDelete>(m_Functions[ZRGdip_DeletePath])(gpPath);
  release();
  if (gdiFrom >= 0) StrokeWithGdi(hdc, strokeSource, gdiFrom, matrix, stroke, strokeArgb);
  return result;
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
