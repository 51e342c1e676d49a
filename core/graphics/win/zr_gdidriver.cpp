/*
 * Draws paths, lines and bitmaps on a GDI device context and passes work to GDI+ when that is
 * loaded. Paths that reach far out are cut down to a guard box, emitted as GDI paths in device
 * coordinates, and then filled, stroked or made the clip. The display driver blends masks and
 * alpha bitmaps into pixels read back from the device, using a buffer kept between calls, and
 * writes the result out as a plain bitmap. A drawing call that returns 0 has not honoured the
 * request, and its caller has to deal with it.
 */
#include "core/graphics/win/zr_gdidriver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "core/graphics/win/zr_gdiplusbridge.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_guardclip.h"
#include "core/graphics/zr_path.h"

namespace {

constexpr DWORD kRopMaskBrush = 0x00B8074A;

// Null when there is no module, no platform or no loaded GDI+, so callers test one pointer. The
// state is looked up on each call rather than cached.
CZR_GdiPlusBridge* Bridge() {
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  CZR_WindowsPlatform* platform = module ? module->GetPlatform() : nullptr;
  return platform && platform->m_GdiPlus.IsLoaded() ? &platform->m_GdiPlus : nullptr;
}

// The alpha is split off and dropped here, so callers decide beforehand what a translucent or
// invisible colour means.
uint32_t Colorref(uint32_t argb) {
  int alpha;
  uint32_t colorref;
  ZR_ArgbToColorref(argb, alpha, colorref);
  return colorref;
}

// The result points into the string's own storage, so the string has to stay alive and unchanged
// until the GDI call is over.
const BITMAPINFO* InfoOf(const CZR_ByteString& info) {
  return reinterpret_cast<const BITMAPINFO*>(info.raw_str());
}

// The bits of a 32-bit DIB section selected into a memory DC: row 0 is the
// top row, stride signed.
struct SectionPixels {
  const uint8_t* top = nullptr;
  ptrdiff_t stride = 0;
  int width = 0, height = 0;
};

// GetObject fills a whole DIBSECTION only for a DIB section; for an ordinary bitmap it returns a
// smaller size, and the function gives up. On false, `out` is left untouched.
bool SectionOf(HDC hdc, SectionPixels* out) {
  if (GetObjectType(hdc) != OBJ_MEMDC) return false;
  HGDIOBJ bitmap = GetCurrentObject(hdc, OBJ_BITMAP);
  DIBSECTION ds{};
  if (!bitmap || GetObjectA(bitmap, (int)sizeof ds, &ds) != (int)sizeof ds || !ds.dsBm.bmBits ||
      ds.dsBm.bmBitsPixel != 32 || ds.dsBm.bmWidth <= 0 || ds.dsBm.bmHeight <= 0)
    return false;
  const uint8_t* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
  const ptrdiff_t pitch = ds.dsBm.bmWidthBytes;
  out->width = ds.dsBm.bmWidth;
  out->height = ds.dsBm.bmHeight;
  // A negative height means that the top row comes first in memory. Otherwise the top row is the
  // last one and the stride runs backwards: with 3 rows of 8 bytes, top is bits + 16 and the
  // stride is -8.
  if (ds.dsBmih.biHeight < 0) {
    out->top = bits;
    out->stride = pitch;
  } else {
    out->top = bits + (out->height - 1) * pitch;
    out->stride = -pitch;
  }
  return true;
}

#if defined(__x86_64__)
// The colour bytes of 32-bit pixels packed to 3 bytes, four pixels a step;
// each step stores 16 bytes, the last 4 of which the next step (or the
// caller, from the returned pixel on) overwrites.
__attribute__((target("ssse3"))) int PackRgbSsse3(const uint8_t* in, uint8_t* out, int n) {
  // Takes bytes 0 to 2 of each pixel and skips the fourth. An index with its high bit set makes
  // the shuffle write 0, which fills the last 4 bytes of the step.
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  int i = 0;
  // A step stores 16 bytes at 3 * i, which must stay within 3 * n, so at least 6 pixels have to
  // remain although only 4 are packed. With n = 6 one step writes bytes 0 to 15 of 18 and returns
  // 4, and the caller packs the last 2 pixels.
  for (; i + 6 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i), _mm_shuffle_epi8(v, pack));
  }
  return i;
}
#endif

// The device's pixels from (left, top) into a 24- or 32-bit bitmap read
// straight from the section, as a copy into a compatible bitmap would give
// them: pixels beyond the section are 0 and the fourth byte is 0.
void ReadSection(const SectionPixels& section, CZR_DIBitmap* bitmap, int left, int top) {
  const int w = bitmap->GetWidth(), h = bitmap->GetHeight();
  const int bytes = bitmap->GetBPP() / 8;
  // The columns x0 up to x1 of the bitmap are those the section covers. With left = -2, a bitmap 5
  // wide and a section 10 wide, x0 is 2 and x1 is 5: two zero pixels, then section columns 0 to 2.
  // The 64-bit arithmetic keeps the negation and the difference from overflowing for extreme
  // positions.
  const int64_t x0 = std::max<int64_t>(0, -(int64_t)left);
  const int64_t x1 = std::min<int64_t>(w, (int64_t)section.width - left);
  for (int y = 0; y < h; ++y) {
    uint8_t* out = bitmap->ScanlineAt(y);
    const int64_t sy = (int64_t)top + y;
    // This test must come before the partial clears below, whose sizes would be wrong for a row
    // without any overlap.
    if (sy < 0 || sy >= section.height || x0 >= x1) {
      memset(out, 0, (size_t)w * bytes);
      continue;
    }
    memset(out, 0, (size_t)x0 * bytes);
    memset(out + x1 * bytes, 0, (size_t)(w - x1) * bytes);
    const uint8_t* in = section.top + sy * section.stride + (left + x0) * 4;
    const int n = (int)(x1 - x0);
    if (bytes == 4) {
      uint32_t* o = reinterpret_cast<uint32_t*>(out) + x0;
      for (int i = 0; i < n; ++i) {
        uint32_t v;
        memcpy(&v, in + 4 * i, 4);
        // Clears the fourth byte; GetDIBits sets it to 255 afterwards when the bitmap has alpha.
        o[i] = v & 0xFFFFFF;
      }
    } else {
      uint8_t* o = out + x0 * 3;
      int i = 0;
#if defined(__x86_64__)
      // PackRgbSsse3 is compiled for SSSE3 whatever the rest of the build targets, so it may run
      // only after this check. The answer is asked for once and kept.
      static const bool ssse3 = __builtin_cpu_supports("ssse3");
      if (ssse3) i = PackRgbSsse3(in, o, n);
#endif
      for (; i < n; ++i) {
        o[3 * i] = in[4 * i];
        o[3 * i + 1] = in[4 * i + 1];
        o[3 * i + 2] = in[4 * i + 2];
      }
    }
  }
}

}  // namespace

// Returns a header followed by its colour table in one string, ready to be used as a BITMAPINFO.
// The string is empty when the buffer cannot be had.
CZR_ByteString ZRGE_BuildBitmapInfo(const CZR_DIBSource* bitmap) {
  int bpp = bitmap->GetBPP();
  // Only 1-bit and 8-bit bitmaps get a colour table; with other depths the header stands alone.
  int entries = bpp == 1 ? 2 : bpp == 8 ? 256 : 0;
  int size = (int)sizeof(BITMAPINFOHEADER) + entries * 4;
  CZR_ByteString result;
  char* buf = result.GetBuffer(size);
  if (!buf) return result;
  memset(buf, 0, (size_t)size);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = bitmap->GetWidth();
  // A negative height tells GDI that the rows run from the top down. The printer path in
  // BlitBitmap turns the sign round again for its flipped copy.
  h.biHeight = -bitmap->GetHeight();
  h.biPlanes = 1;
  h.biBitCount = (WORD)bpp;
  memcpy(buf, &h, sizeof h);
  uint32_t* table = reinterpret_cast<uint32_t*>(buf + sizeof h);
  const uint32_t* palette = bitmap->GetPalette();
  // Without a palette, 8-bit pixels get a grey ramp, so that index 0x80 becomes 0x808080, and
  // 1-bit pixels get black for 0 and white for 1.
  for (int i = 0; i < entries; ++i) {
    uint32_t c;
    if (palette)
      c = palette[i];
    else if (bpp == 8)
      c = (uint32_t)i * 0x010101;
    else
      c = i ? 0xFFFFFF : 0;
    memcpy(&table[i], &c, 4);
  }
  result.ReleaseBuffer(size);
  return result;
}

namespace {

// The width of the GDI pen for a stroke: the line width through the
// matrix, at least 1, also for a width that is not a number; one beyond
// what a pen's width counts (an infinite one) gives the widest pen.
DWORD GdiPenWidth(const CZR_StrokeState* stroke, const CZR_AffineMatrix* matrix) {
  // The scale is the larger of |a| and |b|. A line width of 2 under a = 1.5 and b = 0 gives 3, and
  // a width of 2.1 without a matrix is rounded up to 3.
  float scale = matrix ? std::max(std::fabs(matrix->a), std::fabs(matrix->b)) : 1.0f;
  float width = stroke->m_LineWidth * scale;
  if (!(width >= 1)) width = 1;
  // The limit is applied in double because a float cannot hold 4294967295: it would round up to
  // 4294967296, which no longer fits a DWORD.
  return (DWORD)std::min(std::ceil((double)width), 4294967295.0);
}

// The GDI pen's dash lengths in device units: each a distance through the
// matrix, rounded, 0 taken as 1.
std::vector<DWORD> GdiDashes(const CZR_StrokeState* stroke, const CZR_AffineMatrix* matrix) {
  std::vector<DWORD> dashes;
  // An empty result means a solid pen; ZRGE_CreateGdiPen then passes no dash array.
  if (stroke->m_DashCount <= 0) return dashes;
  dashes.resize((size_t)stroke->m_DashCount);
  for (int i = 0; i < stroke->m_DashCount; ++i) {
    float d = stroke->m_pDashArray[i];
    if (matrix) {
      // The dash is taken as a vector along the x axis and its length measured after the
      // transform. With a = 3 and b = 4, a dash of 2 becomes (6, 8) and so 10 units.
      float dx = matrix->a * d, dy = matrix->b * d;
      d = std::sqrt(dx * dx + dy * dy);
    }
    int r = ZR_Round(d);
    dashes[i] = r ? (DWORD)r : 1;
  }
  return dashes;
}

// The GDI pen as the guard sees it: device units, bevels past the miter
// limit.
ZR_GuardPen GdiGuardPen(const CZR_StrokeState* stroke, const CZR_AffineMatrix* matrix) {
  ZR_GuardPen pen;
  // Width and dashes come from the same helpers as the real pen, so the guard reckons with the
  // stroke that GDI will draw and not with the exact line width.
  pen.halfWidth = GdiPenWidth(stroke, matrix) / 2.0;
  pen.deviceSpace = true;
  pen.lineCap = stroke->m_LineCap;
  pen.lineJoin = stroke->m_LineJoin;
  pen.miterLimit = stroke->m_MiterLimit;
  pen.miterClipped = false;
  const std::vector<DWORD> dashes = GdiDashes(stroke, matrix);
  double period = 0;
  // Lengths 3, 1 and 2 add up to 6. As their count is odd, the pattern repeats only after 12.
  for (DWORD d : dashes) period += d;
  // An odd count of lengths swaps on and off after one pass.
  pen.dashCycle = period * (dashes.size() % 2 ? 2 : 1);
  return pen;
}

// The part of the device the driver's drawing can show.
ZR_GuardBox GdiVisibleBox(HDC hdc, int width, int height) {
  RECT r;
  // When the clip box cannot be had, the whole device counts as visible, so that nothing is cut
  // away by mistake.
  if (GetClipBox(hdc, &r) == ERROR) return ZR_GuardBox{0, 0, (double)width, (double)height};
  return ZR_GuardBox{(double)r.left, (double)r.top, (double)r.right, (double)r.bottom};
}

// `path` under `matrix` as GDI is to be handed it: cut down to `guard` in
// device space (into `cut`, then drawn without a matrix) where it reaches
// beyond, a fill's area when `pen` is null; false when it is not to be
// drawn (a point that is not finite).
bool GdiGuardedPath(const CZR_Path* path, const CZR_AffineMatrix* matrix, const ZR_GuardBox& guard,
                    const ZR_GuardPen* pen, CZR_Path& cut, const CZR_Path*& source,
                    const CZR_AffineMatrix*& sourceMatrix) {
  // By default the path and matrix go through unchanged. After a cut, `source` points at `cut`, so
  // the caller has to keep that object alive until the path has been emitted.
  source = path;
  sourceMatrix = matrix;
  switch (ZRGE_ClipPathToGuard(path, matrix, guard, ZR_GUARD_CLOSE_ENDS_FIGURE, pen, false, &cut)) {
    case ZR_GUARD_FAILED: return false;
    case ZR_GUARD_CLIPPED:
      source = &cut;
      // The cut path is already in device space; applying the matrix to it again would move it.
      sourceMatrix = nullptr;
      return true;
    default: return true;
  }
}

}  // namespace

// Makes a geometric pen that the caller must deselect and delete. The colour's alpha is not used,
// and width and dashes are already in device units, because the paths drawn with the pen are
// transformed before GDI sees them.
HPEN ZRGE_CreateGdiPen(const CZR_StrokeState* stroke, const CZR_AffineMatrix* matrix,
                       uint32_t argb) {
  const DWORD penWidth = GdiPenWidth(stroke, matrix);
  DWORD style = stroke->m_DashCount ? PS_GEOMETRIC | PS_USERSTYLE : PS_GEOMETRIC;
  // Round caps and round joins need no flag: their style bits are 0, so any cap or join not named
  // here comes out round.
  if (stroke->m_LineCap == CZR_StrokeState::LineCapButt) style |= PS_ENDCAP_FLAT;
  if (stroke->m_LineCap == CZR_StrokeState::LineCapSquare) style |= PS_ENDCAP_SQUARE;
  if (stroke->m_LineJoin == CZR_StrokeState::LineJoinMiter) style |= PS_JOIN_MITER;
  if (stroke->m_LineJoin == CZR_StrokeState::LineJoinBevel) style |= PS_JOIN_BEVEL;
  LOGBRUSH brush{BS_SOLID, Colorref(argb), 0};
  const std::vector<DWORD> dashes = GdiDashes(stroke, matrix);
  return ExtCreatePen(style, penWidth, &brush, (DWORD)dashes.size(),
                      dashes.empty() ? nullptr : dashes.data());
}

HBRUSH ZRGE_CreateGdiBrush(uint32_t argb) { return CreateSolidBrush(Colorref(argb)); }

// Leaves the finished path in the device context for the next call that uses it. StrokePath,
// FillPath and SelectClipPath use the path up, so a caller that needs it twice has to emit it
// twice.
void ZRGE_EmitGdiPath(const CZR_Path* path, HDC hdc, const CZR_AffineMatrix* matrix) {
  BeginPath(hdc);
  const int n = path->GetPointCount();
  const ZR_PathPoint* pts = path->GetPoints();
  auto device = [&](int i) {
    float x = pts[i].m_PointX, y = pts[i].m_PointY;
    if (matrix) matrix->TransformPoint(x, y);
    return POINT{ZR_Round(x), ZR_Round(y)};
  };
  for (int i = 0; i < n; ++i) {
    POINT p = device(i);
    int type = pts[i].Type();
    if (type == ZR_PT_MOVETO) {
      MoveToEx(hdc, p.x, p.y, nullptr);
    } else if (type == ZR_PT_LINETO) {
      // A line back onto the previous point draws a dot.
      if (i > 0 && pts[i].m_PointX == pts[i - 1].m_PointX &&
          pts[i].m_PointY == pts[i - 1].m_PointY)
        p.x += 1;
      LineTo(hdc, p.x, p.y);
    } else if (type == ZR_PT_BEZIERTO) {
      // A curve takes its two following points only when they exist; a
      // truncated curve ends the figure.
      if (i + 2 >= n) break;
      POINT curve[3] = {p, device(i + 1), device(i + 2)};
      PolyBezierTo(hdc, curve, 3);
      // Steps over the two points just used, so the close flag below is read from the curve's end
      // point.
      i += 2;
    }
    if (pts[i].m_Flag & ZR_PT_CLOSEFIGURE) CloseFigure(hdc);
  }
  EndPath(hdc);
}

// Cuts the line down to the rectangle and returns false when no part lies inside. The coordinates
// are changed in place, and after a false result they may already have been moved to the guard, so
// they should not be used then.
bool ZRGE_ClipLineToRect(float& x1, float& y1, float& x2, float& y2, const ZR_IntRect& rect) {
  // An end far beyond the rectangle is first brought near along the line, so
  // that the parametric clip below works on coordinates whose rounding does
  // not grow with the far end's distance (from 1e20 away, a float step is
  // some 1e13 pixels).
  const ZR_GuardBox guard = ZRGE_FillGuard(ZR_GuardBox{(double)rect.left, (double)rect.top,
                                                       (double)rect.right, (double)rect.bottom});
  auto beyond = [&guard](float x, float y) {
    // Written as a negated inside test so that a coordinate that is not a number also counts as
    // beyond.
    return !(x >= guard.left && x <= guard.right && y >= guard.top && y <= guard.bottom);
  };
  if (beyond(x1, y1) || beyond(x2, y2)) {
    double gx1 = x1, gy1 = y1, gx2 = x2, gy2 = y2;
    if (!ZRGE_ClipSegmentToGuard(gx1, gy1, gx2, gy2, guard)) return false;
    x1 = (float)gx1;
    y1 = (float)gy1;
    x2 = (float)gx2;
    y2 = (float)gy2;
  }
  float dx = x2 - x1, dy = y2 - y1;
  // A tiny step replaces 0 so that the divisions below are defined. Its sign makes a vertical line
  // left of the rectangle fail the second test: dx is negative, p[0] is positive and q[0]
  // negative, so t falls below t0. The same goes for a horizontal line above the rectangle.
  if (dx == 0) dx = x1 < rect.left ? -1e-30f : 1e-30f;
  if (dy == 0) dy = y1 < rect.top ? -1e-30f : 1e-30f;
  float t0 = 0, t1 = 1;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {x1 - rect.left, rect.right - x1, y1 - rect.top, rect.bottom - y1};
  // Each side narrows the visible stretch from t0 to t1, where a negative p means that the line
  // enters across that side and a positive one that it leaves. For a line from (-50, 50) to (150,
  // 50) and a rectangle from 0 to 100, the left side gives t0 = 50 / 200 = 0.25 and the right side
  // t1 = 150 / 200 = 0.75, so x runs from 0 to 100.
  for (int i = 0; i < 4; ++i) {
    float t = q[i] / p[i];
    if (p[i] < 0) {
      if (t > t1) return false;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return false;
      if (t < t1) t1 = t;
    }
  }
  // Both ends are computed from the old start point, which would be lost once x1 and y1 are
  // overwritten.
  float ox = x1, oy = y1;
  x1 = ox + t0 * dx;
  y1 = oy + t0 * dy;
  x2 = ox + t1 * dx;
  y2 = oy + t1 * dy;
  return true;
}

CGdiDeviceDriver::CGdiDeviceDriver(HDC hdc, int deviceClass)
    : m_hDC(hdc), m_DeviceClass(deviceClass) {
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  SetStretchBltMode(hdc, module && module->IsNTClassSystem() ? HALFTONE : COLORONCOLOR);
  if (GetObjectType(hdc) == OBJ_MEMDC) {
    // Selecting a small bitmap makes GDI return the one that was selected before, from which size
    // and depth are read. That bitmap has to go back before the probe is deleted, because GDI does
    // not delete a bitmap that is still selected.
    HBITMAP probe = CreateBitmap(1, 1, 1, 1, nullptr);
    HGDIOBJ current = SelectObject(hdc, probe);
    BITMAP bm{};
    GetObjectA(current, sizeof bm, &bm);
    m_Bpp = bm.bmBitsPixel;
    m_Width = bm.bmWidth;
    // The height is made positive, as the drivers use it as a row count.
    m_Height = std::abs(bm.bmHeight);
    SelectObject(hdc, current);
    DeleteObject(probe);
  } else {
    // For other device contexts, size and depth come from the device itself.
    m_Bpp = ::GetDeviceCaps(hdc, BITSPIXEL);
    m_Width = ::GetDeviceCaps(hdc, HORZRES);
    m_Height = ::GetDeviceCaps(hdc, VERTRES);
  }
  m_RenderCaps = deviceClass == ZR_DEVICE_CLASS_DISPLAY ? 3 : 2;
}

bool CGdiDeviceDriver::GdiPlusLoaded() const { return Bridge() != nullptr; }

int CGdiDeviceDriver::GetDeviceCaps(int capsId) {
  switch (capsId) {
    case ZR_CAPS_DEVICE_CLASS: return m_DeviceClass;
    case ZR_CAPS_WIDTH: return m_Width;
    case ZR_CAPS_HEIGHT: return m_Height;
    case ZR_CAPS_BITS_PER_PIXEL: return m_Bpp;
    case ZR_CAPS_RENDER_CAPS: return m_RenderCaps;
    default: return 0;
  }
}

void CGdiDeviceDriver::SaveState() { SaveDC(m_hDC); }

// RestoreDC with -1 takes back the latest saved state and removes it from the stack. With
// `keepSaved` the state is saved again at once, so a later restore finds it there.
void CGdiDeviceDriver::RestoreState(int keepSaved) {
  RestoreDC(m_hDC, -1);
  if (keepSaved) SaveDC(m_hDC);
}

int CGdiDeviceDriver::SetClipByFill(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                    int fillMode) {
  int n = path->GetPointCount();
  CZR_RectF rect;
  // A path that is still an upright rectangle after the matrix is clipped as whole pixels, rounded
  // outwards, which needs no GDI path. Four points or five, with the start repeated, can form such
  // a rectangle.
  if ((n == 4 || n == 5) && path->TransformedAxisRect(matrix, &rect)) {
    ZR_IntRect r = rect.OuterIntRect();
    IntersectClipRect(m_hDC, r.left, r.top, r.right, r.bottom);
    return 1;
  }
  // What reaches far beyond the device is cut down to a guard around what
  // it shows: GDI takes 32-bit device coordinates.
  CZR_Path cut;
  const CZR_Path* source;
  const CZR_AffineMatrix* sourceMatrix;
  if (!GdiGuardedPath(path, matrix, ZRGE_FillGuard(GdiVisibleBox(m_hDC, m_Width, m_Height)),
                      nullptr, cut, source, sourceMatrix))
    return 0;
  ZRGE_EmitGdiPath(source, m_hDC, sourceMatrix);
  // SelectClipPath turns the path into an area by the current fill mode, so the mode has to be set
  // before it.
  SetPolyFillMode(m_hDC, fillMode & 3);
  // GDI cannot always make the area (its fills need a library it may lack);
  // the clip then stays as it was and the request is not honoured.
  return SelectClipPath(m_hDC, RGN_AND) ? 1 : 0;
}

// Clips to the area a stroke would cover: the path is emitted, widened to the pen's outline and
// intersected with the clip. Returns 0 when the path cannot be drawn or GDI makes no area.
int CGdiDeviceDriver::SetClipByStroke(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                      const CZR_StrokeState* stroke) {
  CZR_Path cut;
  const CZR_Path* source;
  const CZR_AffineMatrix* sourceMatrix;
  const ZR_GuardPen guardPen = GdiGuardPen(stroke, matrix);
  if (!GdiGuardedPath(
          path, matrix,
          ZRGE_StrokeGuard(path, matrix, GdiVisibleBox(m_hDC, m_Width, m_Height), guardPen),
          &guardPen, cut, source, sourceMatrix))
    return 0;
  // Only the pen's shape matters here, not its colour. WidenPath works with the pen selected in
  // the device context, so the pen stays selected until the outline is made.
  HPEN pen = ZRGE_CreateGdiPen(stroke, matrix, 0xFF000000);
  HGDIOBJ old = SelectObject(m_hDC, pen);
  ZRGE_EmitGdiPath(source, m_hDC, sourceMatrix);
  WidenPath(m_hDC);
  // The outline of a stroke can overlap itself, and under the winding rule the overlaps stay
  // inside instead of becoming holes.
  SetPolyFillMode(m_hDC, WINDING);
  int result = SelectClipPath(m_hDC, RGN_AND);
  SelectObject(m_hDC, old);
  DeleteObject(pen);
  return result;
}

// Tries GDI+ first where it suits the path and falls back to GDI for opaque colours. Returns 1
// when the request was carried out, and 0 when the caller has to draw it, as for any blend type
// other than 0.
int CGdiDeviceDriver::DrawPath(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                               const CZR_StrokeState* stroke, uint32_t fillColour,
                               uint32_t strokeColour, int fillMode, int alphaFlag,
                               CCodec_IccTransform* transform, int blendType) {
  if (blendType != 0) return 0;
  uint32_t fill = 0, strokeArgb = 0;
  ZRGE_ColourToArgb(fill, fillColour, alphaFlag | 0x1000000, transform);
  ZRGE_ColourToArgb(strokeArgb, strokeColour, alphaFlag, transform);
  CZR_GdiPlusBridge* bridge = Bridge();
  // Without GDI+ and without a visible stroke, a path whose bounds hold no whole pixel column or
  // row is drawn as a thin line, since a fill could leave nothing to see. The far end is one
  // further on because LineTo does not draw its last pixel.
  if ((!stroke || strokeArgb == 0) && !bridge) {
    CZR_RectF bounds = path->PointBounds();
    if (matrix) bounds.Transform(*matrix);
    ZR_IntRect r = bounds.InnerIntRect();
    if (r.right - r.left <= 0)
      return DrawThinLine((float)r.left, (float)r.top, (float)r.left, (float)(r.bottom + 1), fill,
                          alphaFlag, transform, 0);
    if (r.bottom - r.top <= 0)
      return DrawThinLine((float)r.left, (float)r.top, (float)(r.right + 1), (float)r.top, fill,
                          alphaFlag, transform, 0);
  }
  int fillAlpha = (int)(fill >> 24), strokeAlpha = (int)(strokeArgb >> 24);
  bool translucent = (fillAlpha > 0 && fillAlpha < 255) ||
                     (stroke && strokeAlpha > 0 && strokeAlpha < 255);
  if (bridge) {
    // GDI+ gets translucent paths, dashed strokes and, except on printers, each path whose fill
    // mode lacks bit 4. When it returns 0, the code goes on to GDI below.
    bool toBridge = translucent || (m_DeviceClass != ZR_DEVICE_CLASS_PRINTER && !(fillMode & 4)) ||
                    (stroke && stroke->m_DashCount);
    int n = path->GetPointCount();
    // An upright rectangle with a stroke of width 1 stays with GDI as long as the matrix does not
    // scale or turn it. If it is also translucent, the test further down returns it to the caller.
    if ((n == 4 || n == 5) && path->IsAxisRect() && (!matrix || matrix->IsUnitLinear()) &&
        stroke && stroke->m_LineWidth == 1.0f)
      toBridge = false;
    if (toBridge &&
        bridge->DrawPathGp(m_hDC, path, matrix, stroke, fill, strokeArgb, fillMode))
      return 1;
  }
  // GDI cannot blend: a translucent path that GDI+ has not drawn (it is not
  // loaded, it drew nothing, or the path went past it) is left to the
  // caller, which blends it, rather than painted opaque.
  if (translucent) return 0;
  int mode = fillMode & 3;
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HGDIOBJ oldPen = nullptr, oldBrush = nullptr;
  bool stroking = stroke && strokeAlpha != 0;
  // A mode of 0 in the low two bits means that nothing is filled, whatever the fill colour.
  bool filling = mode != 0 && fillAlpha != 0;
  // A dashed path of two points is drawn as a single line by DrawClippedLine, which does its own
  // clipping, so it needs no guard.
  const bool dashedLine = path->GetPointCount() == 2 && stroke && stroke->m_DashCount;
  // What reaches far beyond the device is cut down to a guard around what
  // it shows, the area to fill and the stroke each by its own reach: GDI
  // takes 32-bit device coordinates. A path whose points are not finite is
  // not drawn.
  const CZR_Path* fillSource = path;
  const CZR_Path* strokeSource = path;
  const CZR_AffineMatrix* fillMatrix = matrix;
  const CZR_AffineMatrix* strokeMatrix = matrix;
  CZR_Path fillCut, strokeCut;
  if (!dashedLine && (filling || stroking)) {
    const ZR_GuardBox visible = GdiVisibleBox(m_hDC, m_Width, m_Height);
    if (filling && !GdiGuardedPath(path, matrix, ZRGE_FillGuard(visible), nullptr, fillCut,
                                   fillSource, fillMatrix))
      return 0;
    if (stroking) {
      // The stroke gets a guard of its own because its width, joins and dashes matter beyond the
      // path itself.
      const ZR_GuardPen guardPen = GdiGuardPen(stroke, matrix);
      if (!GdiGuardedPath(path, matrix, ZRGE_StrokeGuard(path, matrix, visible, guardPen),
                          &guardPen, strokeCut, strokeSource, strokeMatrix))
        return 0;
    }
  }
  if (stroking) {
    SetMiterLimit(m_hDC, stroke->m_MiterLimit, nullptr);
    pen = ZRGE_CreateGdiPen(stroke, matrix, strokeArgb);
    oldPen = SelectObject(m_hDC, pen);
  }
  if (filling) {
    SetPolyFillMode(m_hDC, mode);
    brush = ZRGE_CreateGdiBrush(fill);
    oldBrush = SelectObject(m_hDC, brush);
  }
  // A fill GDI cannot make (its fills need a library it may lack) draws
  // nothing, and the request is not honoured.
  BOOL done = TRUE;
  if (dashedLine) {
    float x1 = path->GetPointX(0), y1 = path->GetPointY(0);
    float x2 = path->GetPointX(1), y2 = path->GetPointY(1);
    if (matrix) {
      matrix->TransformPoint(x1, y1);
      matrix->TransformPoint(x2, y2);
    }
    DrawClippedLine(x1, y1, x2, y2);
  } else if (stroking && !filling) {
    ZRGE_EmitGdiPath(strokeSource, m_hDC, strokeMatrix);
    StrokePath(m_hDC);
  } else if (stroking && (fillMode & 0x80) && fillSource == strokeSource) {
    // Fill and stroke can share one call only if both still use the caller's path. Once either was
    // cut, the two sources differ and the branch below draws them one after the other.
    ZRGE_EmitGdiPath(path, m_hDC, matrix);
    done = StrokeAndFillPath(m_hDC);
  } else if (filling) {
    ZRGE_EmitGdiPath(fillSource, m_hDC, fillMatrix);
    done = FillPath(m_hDC);
    if (done && stroking) {
      // FillPath has used up the path, so it is emitted again for the stroke, which goes on top of
      // the fill.
      ZRGE_EmitGdiPath(strokeSource, m_hDC, strokeMatrix);
      StrokePath(m_hDC);
    }
  }
  // The old objects are selected again before the new ones are deleted, because GDI does not
  // delete a pen or brush that is still selected.
  if (oldPen) SelectObject(m_hDC, oldPen);
  if (oldBrush) SelectObject(m_hDC, oldBrush);
  if (pen) DeleteObject(pen);
  if (brush) DeleteObject(brush);
  return done ? 1 : 0;
}

int CGdiDeviceDriver::FillRect(const ZR_IntRect* rect, uint32_t colour, int alphaFlag,
                               CCodec_IccTransform* transform, int blendType) {
  if (blendType != 0) return 0;
  uint32_t argb = 0;
  ZRGE_ColourToArgb(argb, colour, alphaFlag | 0x1000000, transform);
  int alpha = (int)(argb >> 24);
  // An invisible colour counts as done without drawing. A translucent one is refused, since this
  // fill cannot blend.
  if (alpha == 0) return 1;
  if (alpha < 255) return 0;
  HBRUSH brush = CreateSolidBrush(Colorref(argb));
  RECT r{rect->left, rect->top, rect->right, rect->bottom};
  ::FillRect(m_hDC, &r, brush);
  DeleteObject(brush);
  return 1;
}

int CGdiDeviceDriver::DrawThinLine(float x1, float y1, float x2, float y2, uint32_t colour,
                                   int alphaFlag, CCodec_IccTransform* transform,
                                   int blendType) {
  if (blendType != 0) return 0;
  uint32_t argb = 0;
  ZRGE_ColourToArgb(argb, colour, alphaFlag | 0x1000000, transform);
  if ((argb >> 24) == 0) return 1;
  HPEN pen = CreatePen(PS_SOLID, 1, Colorref(argb));
  HGDIOBJ old = SelectObject(m_hDC, pen);
  MoveToEx(m_hDC, ZR_Round(x1), ZR_Round(y1), nullptr);
  // LineTo stops before its end point, so a caller that wants the last pixel passes an end one
  // further on, as DrawPath does.
  LineTo(m_hDC, ZR_Round(x2), ZR_Round(y2));
  SelectObject(m_hDC, old);
  DeleteObject(pen);
  return 1;
}

int CGdiDeviceDriver::GetClipBox(ZR_IntRect* rect) {
  // Starting from zeros gives the caller an empty rectangle when GDI reports an error.
  RECT r{};
  int result = ::GetClipBox(m_hDC, &r);
  *rect = ZR_IntRect{r.left, r.top, r.right, r.bottom};
  return result;
}

HRGN CGdiDeviceDriver::GetClipRgn() {
  // GDI copies the clip into a region that must already exist, so the size given here does not
  // matter. The caller owns the returned region and frees it with DeleteRgn; null means that no
  // clip region is set.
  HRGN rgn = CreateRectRgn(0, 0, 1, 1);
  if (::GetClipRgn(m_hDC, rgn) == 0) {
    DeleteObject(rgn);
    return nullptr;
  }
  return rgn;
}

// GDI works with a copy of the region, so the caller still owns `rgn` afterwards. A null region
// removes the clip.
int CGdiDeviceDriver::SelectClipRgn(HRGN rgn) {
  ::SelectClipRgn(m_hDC, rgn);
  return 1;
}

int CGdiDeviceDriver::DeleteRgn(HRGN rgn) {
  DeleteObject(rgn);
  return 1;
}

void CGdiDeviceDriver::DrawClippedLine(float x1, float y1, float x2, float y2) {
  // Each bit stands for one side of the device that the point lies beyond. On a device 100 wide,
  // ends at x = -5 and x = -1 share bit 1, so the line cannot be seen and is dropped. Ends at -5
  // and 120 give 1 and 2, share nothing, and are left to ZRGE_ClipLineToRect.
  auto code = [this](float x, float y) {
    return (x < 0 ? 1 : 0) | (x > m_Width ? 2 : 0) | (y < 0 ? 4 : 0) | (y > m_Height ? 8 : 0);
  };
  int c1 = code(x1, y1), c2 = code(x2, y2);
  if (c1 & c2) return;
  if (c1 || c2) {
    if (!ZRGE_ClipLineToRect(x1, y1, x2, y2, ZR_IntRect{0, 0, m_Width, m_Height})) return;
  }
  MoveToEx(m_hDC, ZR_Round(x1), ZR_Round(y1), nullptr);
  LineTo(m_hDC, ZR_Round(x2), ZR_Round(y2));
}

int CGdiDeviceDriver::BlitBitmap(const CZR_DIBitmap* bitmap, const ZR_IntRect* srcRect,
                                 int left, int top, int flags, CCodec_IccTransform* transform) {
  (void)flags;
  if (m_DeviceClass == ZR_DEVICE_CLASS_PRINTER) {
    // The printer gets a copy with its rows turned upside down, together with a positive height
    // that declares them bottom-up, so the image still comes out upright. The caller's bitmap
    // stays unchanged.
    std::unique_ptr<CZR_DIBitmap> copy(bitmap->Mirror(false, true));
    if (!copy) return 0;
    if ((copy->IsCmyk() || transform) && !copy->ConvertInPlace(0x018, transform)) return 0;
    CZR_ByteString info = ZRGE_BuildBitmapInfo(copy.get());
    BITMAPINFO* bmi = reinterpret_cast<BITMAPINFO*>(const_cast<uint8_t*>(info.raw_str()));
    bmi->bmiHeader.biHeight = -bmi->bmiHeader.biHeight;
    int w = std::min(srcRect->Width(), copy->GetWidth());
    int h = std::min(srcRect->Height(), copy->GetHeight());
    ::StretchDIBits(m_hDC, left, top, w, h, 0, 0, w, h, copy->GetBuffer(), bmi, DIB_RGB_COLORS,
                    SRCCOPY);
    return 1;
  }
  std::unique_ptr<CZR_DIBitmap> converted;
  const CZR_DIBitmap* source = bitmap;
  if (bitmap->IsCmyk() || transform) {
    // CMYK pixels and those with a colour transform are first converted to a 24-bit copy, which
    // `converted` keeps alive until the drawing call is over.
    converted.reset(bitmap->CopyAsFormat(0x018, nullptr, transform));
    if (!converted) return 0;
    source = converted.get();
  }
  CZR_ByteString info = ZRGE_BuildBitmapInfo(source);
  // The source row is given as a distance from the bitmap's bottom edge: for 100 rows and a
  // rectangle of rows 10 to 30 it is 100 - 30 = 70.
  SetDIBitsToDevice(m_hDC, left, top, (DWORD)srcRect->Width(), (DWORD)srcRect->Height(),
                    srcRect->left, source->GetHeight() - srcRect->bottom, 0,
                    (UINT)source->GetHeight(), source->GetBuffer(), InfoOf(info),
                    DIB_RGB_COLORS);
  return 1;
}

int CGdiDeviceDriver::StretchBitmap(const CZR_DIBitmap* bitmap, int left, int top,
                                    int destWidth, int destHeight, int flags,
                                    CCodec_IccTransform* transform) {
  if (!bitmap || destWidth == 0 || destHeight == 0) return 0;
  // Conversions work on a copy, never on the caller's pixels.
  std::unique_ptr<CZR_DIBitmap> own;
  const CZR_DIBitmap* source = bitmap;
  if (bitmap->IsCmyk() || transform) {
    own.reset(bitmap->CopyAsFormat(0x018, nullptr, transform));
    if (!own) return 0;
    source = own.get();
  }
  bool printer = m_DeviceClass == ZR_DEVICE_CLASS_PRINTER;
  // Shrinking in either direction uses halftone, which averages pixels where the other mode drops
  // them. Windows asks for the brush origin to be set again after switching to halftone.
  if (!printer && (std::abs(destWidth) < source->GetWidth() ||
                   std::abs(destHeight) < source->GetHeight() || (flags & 0xA0))) {
    SetStretchBltMode(m_hDC, HALFTONE);
    SetBrushOrgEx(m_hDC, 0, 0, nullptr);
  } else {
    SetStretchBltMode(m_hDC, COLORONCOLOR);
  }
  // A printer gets no more pixels than it is to show: a larger source is shrunk in memory first.
  // The products are taken in 64 bits because two large sides would overflow an int.
  if (printer && (int64_t)source->GetWidth() * source->GetHeight() >
                     (int64_t)std::abs(destWidth) * std::abs(destHeight)) {
    CZR_DIBitmap* small = source->StretchCopy(destWidth, destHeight, 0, nullptr);
    if (!small) return 0;
    // This frees an earlier converted copy, which `source` may still have pointed to; the smaller
    // copy must already be made by then.
    own.reset(small);
    source = small;
  }
  CZR_ByteString info = ZRGE_BuildBitmapInfo(source);
  ::StretchDIBits(m_hDC, left, top, destWidth, destHeight, 0, 0, source->GetWidth(),
                  source->GetHeight(), source->GetBuffer(), InfoOf(info), DIB_RGB_COLORS,
                  SRCCOPY);
  return 1;
}

int CGdiDeviceDriver::StretchMonoMask(const CZR_DIBitmap* bitmap, int left, int top,
                                      int destWidth, int destHeight, uint32_t colour,
                                      int unused, int alphaFlag,
                                      CCodec_IccTransform* transform) {
  (void)unused;
  if (!bitmap || destWidth == 0 || destHeight == 0) return 0;
  uint32_t argb = 0;
  ZRGE_ColourToArgb(argb, colour, alphaFlag | 0x1000000, transform);
  // A header directly followed by two colours has the layout of a BITMAPINFO for a 1-bit bitmap.
  struct {
    BITMAPINFOHEADER h;
    uint32_t colours[2];
  } info{};
  info.h.biSize = sizeof(BITMAPINFOHEADER);
  info.h.biWidth = bitmap->GetWidth();
  int height = bitmap->GetHeight();
  info.h.biHeight = -(height == 6553 ? 6552 : height);
  info.h.biPlanes = 1;
  info.h.biBitCount = 1;
  // Clear bits go in as white and set bits as black. The paint colour comes from the brush
  // instead, which the raster operation combines with them, so the brush has to be selected before
  // the call.
  info.colours[0] = 0xFFFFFF;
  info.colours[1] = 0;
  if (m_Bpp != 1) SetStretchBltMode(m_hDC, HALFTONE);
  HBRUSH brush = CreateSolidBrush(Colorref(argb));
  HGDIOBJ old = SelectObject(m_hDC, brush);
  ::StretchDIBits(m_hDC, left, top, destWidth, destHeight, 0, 0, bitmap->GetWidth(),
                  bitmap->GetHeight(), bitmap->GetBuffer(),
                  reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, kRopMaskBrush);
  SelectObject(m_hDC, old);
  DeleteObject(brush);
  return 1;
}

// The extra capability bits are decided once, here: GDI+ has to be loaded before the driver is
// made for them to appear.
CGdiDisplayDriver::CGdiDisplayDriver(HDC hdc) : CGdiDeviceDriver(hdc, ZR_DEVICE_CLASS_DISPLAY) {
  if (GdiPlusLoaded()) m_RenderCaps |= 0x30;
}

// Copies device pixels from (left, top) into the bitmap, directly from a DIB section where
// possible and otherwise through a compatible bitmap. Returns 1 on success.
int CGdiDisplayDriver::GetDIBits(CZR_DIBitmap* bitmap, int left, int top,
                                 CCodec_IccTransform* transform, int unused) {
  (void)unused;
  int w = bitmap->GetWidth(), h = bitmap->GetHeight();
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  CCodec_ModuleHost* host = module ? module->GetCodecModuleManager() : nullptr;
  // Without a codec manager the transform is dropped and the pixels are read without it, which
  // also allows the direct path below.
  if (!host) transform = nullptr;
  SectionPixels section;
  if ((bitmap->GetBPP() == 24 || bitmap->GetBPP() == 32) && !bitmap->IsCmyk() && !transform &&
      bitmap->GetBuffer() && SectionOf(m_hDC, &section)) {
    // A memory DC over a DIB section: its bits are read in place.
    ReadSection(section, bitmap, left, top);
    // The pixels read carry no usable alpha, so they are marked opaque.
    if (bitmap->HasAlpha()) bitmap->FillChannel(ZR_DIB_CHANNEL_ALPHA, 255);
    return 1;
  }
  // The bitmap is made from the device's own context because a new memory DC holds a 1-bit bitmap,
  // and one compatible with that would lose the colours.
  HBITMAP hbmp = CreateCompatibleBitmap(m_hDC, w, h);
  HDC mem = CreateCompatibleDC(m_hDC);
  HGDIOBJ old = SelectObject(mem, hbmp);
  BitBlt(mem, 0, 0, w, h, m_hDC, left, top, SRCCOPY);
  int result = 0;
  // Bitmaps of up to 8 bits, CMYK ones and those with a transform are read as 24-bit pixels first
  // and then converted by CopyPixelsFrom.
  if (bitmap->GetBPP() <= 8 || bitmap->IsCmyk() || transform) {
    CZR_DIBitmap rgb;
    if (rgb.Create(w, h, 0x018)) {
      CZR_ByteString info = ZRGE_BuildBitmapInfo(&rgb);
      result = ::GetDIBits(mem, hbmp, 0, (UINT)h, rgb.GetBuffer(),
                           const_cast<BITMAPINFO*>(InfoOf(info)), DIB_RGB_COLORS);
      if (result) bitmap->CopyPixelsFrom(0, 0, w, h, &rgb, 0, 0, transform);
    }
  } else {
    CZR_ByteString info = ZRGE_BuildBitmapInfo(bitmap);
    // Counts as success only when GDI delivered all h rows.
    result = ::GetDIBits(mem, hbmp, 0, (UINT)h, bitmap->GetBuffer(),
                         const_cast<BITMAPINFO*>(InfoOf(info)), DIB_RGB_COLORS) == h;
  }
  if (bitmap->HasAlpha()) bitmap->FillChannel(ZR_DIB_CHANNEL_ALPHA, 255);
  SelectObject(mem, old);
  DeleteObject(hbmp);
  DeleteDC(mem);
  return result ? 1 : 0;
}

// A bitmap over memory borrowed from the driver for one blend. On destruction the memory goes back
// as the driver's spare if it is larger than the one held, so repeated blends need not allocate.
// The driver has to outlive it.
class CGdiDisplayDriver::BackBuffer {
 public:
  explicit BackBuffer(CGdiDisplayDriver* owner) : m_pOwner(owner) {}
  ~BackBuffer() {
    if (m_Size > m_pOwner->m_SpareSize) {
      m_pOwner->m_pSpare = std::move(m_pBytes);
      m_pOwner->m_SpareSize = m_Size;
    }
  }
  CZR_DIBitmap* operator->() { return &m_Bitmap; }
  CZR_DIBitmap* get() { return &m_Bitmap; }

 private:
  friend class CGdiDisplayDriver;
  CGdiDisplayDriver* m_pOwner;
  // Declared before the bitmap, so that it is destroyed after it and the bitmap never outlives its
  // pixels.
  std::unique_ptr<uint8_t[]> m_pBytes;
  size_t m_Size = 0;
  CZR_DIBitmap m_Bitmap;  // over m_pBytes
};

bool CGdiDisplayDriver::ReadBack(BackBuffer* back, int width, int height, uint32_t format,
                                 int left, int top) {
  if (width <= 0 || height <= 0) return false;
  // Rows are rounded up to 4 bytes. The low byte of the format is the bits per pixel: a width of 5
  // at 24 bits gives (120 + 31) / 32 * 4 = 16 bytes for 15 bytes of pixels.
  const int64_t pitch = ((int64_t)width * (format & 0xFF) + 31) / 32 * 4;
  // Keeps the total within a signed 32-bit size; the sum is done in 64 bits so that the test
  // itself cannot overflow.
  if (pitch * height > 0x7FFFFFFF) return false;
  const size_t size = (size_t)(pitch * height);
  if (m_pSpare && m_SpareSize >= size) {
    back->m_pBytes = std::move(m_pSpare);
    // The real size of the spare is kept, not the smaller one needed now, so that its full
    // capacity is known when it goes back.
    back->m_Size = m_SpareSize;
    // The spare is now lent out. With its size at 0, the destructor's comparison lets the buffer
    // come back; with the old size left in place it would be freed instead.
    m_SpareSize = 0;
  } else {
    back->m_pBytes.reset(new (std::nothrow) uint8_t[size]);
    if (!back->m_pBytes) return false;
    back->m_Size = size;
  }
  if (!back->m_Bitmap.Create(width, height, format, back->m_pBytes.get(), (int)pitch))
    return false;
  // The read-back writes every row; a failed one leaves the bitmap zeroed.
  if (!GetDIBits(&back->m_Bitmap, left, top, nullptr, 0)) memset(back->m_pBytes.get(), 0, size);
  return true;
}

// Sorts bitmaps by kind: masks and bitmaps with alpha are blended over pixels read back from the
// device, and the result comes through here a second time as a plain bitmap for BlitBitmap. The
// read-back format must therefore be neither a mask nor have alpha, or the call would recurse
// without end.
int CGdiDisplayDriver::SetDIBits(const CZR_DIBSource* bitmap, uint32_t argb,
                                 const ZR_IntRect* srcRect, int left, int top, int blendType,
                                 int flags, int alphaFlag, CCodec_IccTransform* transform) {
  (void)blendType;
  if (bitmap->IsMaskFormat()) {
    // If bits 8 to 15 of the flag are set, its low byte is the alpha; otherwise the alpha is the
    // top byte of the colour.
    int alpha = (alphaFlag & 0xFF00) ? alphaFlag & 0xFF : (int)(argb >> 24);
    if (bitmap->GetBPP() == 1 && alpha == 255) {
      ZR_IntRect clip{left, top, left + srcRect->Width(), top + srcRect->Height()};
      // The whole mask is placed so that the corner of the source rectangle lands on (left, top),
      // and the clip cuts off the rest. With srcRect->left = 10 and left = 50 the mask starts at
      // 40 and is shown from 50 on.
      return StretchDIBits(bitmap, argb, left - srcRect->left, top - srcRect->top,
                           bitmap->GetWidth(), bitmap->GetHeight(), &clip, 0, alphaFlag,
                           transform, 0);
    }
    BackBuffer back(this);
    if (!ReadBack(&back, bitmap->GetWidth(), bitmap->GetHeight(), 0x020, left, top)) return 0;
    back->BlendMask(0, 0, bitmap->GetWidth(), bitmap->GetHeight(), bitmap, argb, 0, 0, 0,
                   nullptr, 0, alphaFlag, transform);
    ZR_IntRect whole{0, 0, back->GetWidth(), back->GetHeight()};
    return SetDIBits(back.get(), 0, &whole, left, top, 0, flags, 0, nullptr);
  }
  if (bitmap->HasAlpha()) {
    int w = srcRect->Width(), h = srcRect->Height();
    BackBuffer back(this);
    if (!ReadBack(&back, w, h, 0x018, left, top)) return 0;
    back->BlendBitmap(0, 0, w, h, bitmap, srcRect->left, srcRect->top, 0, nullptr, 0, transform);
    ZR_IntRect whole{0, 0, w, h};
    return SetDIBits(back.get(), 0, &whole, left, top, 0, flags, 0, nullptr);
  }
  // The source may not lie in memory as a bitmap, and BlitBitmap needs one; a failure here refuses
  // the request.
  CZR_MemoryBitmapRef pixels(bitmap);
  if (!pixels) return 0;
  return BlitBitmap(pixels.GetBitmap(), srcRect, left, top, flags, transform);
}

int CGdiDisplayDriver::StretchDIBits(const CZR_DIBSource* bitmap, uint32_t argb, int left,
                                     int top, int destWidth, int destHeight,
                                     const ZR_IntRect* clip, int flags, int alphaFlag,
                                     CCodec_IccTransform* transform, int blendType) {
  // Only requests without flags and with sides of up to 10000 take the paths below; the others are
  // stretched in software. The sizes may be negative, hence the absolute values.
  if (flags == 0 && std::abs(destWidth) <= 10000 && std::abs(destHeight) <= 10000) {
    if (bitmap->IsMaskFormat()) {
      ZR_IntRect dest{left, top, left + destWidth, top + destHeight};
      // A negative size extends to the left or upwards: left = 100 and a width of -20 cover 80 to
      // 100. Normalizing puts the edges in order before the intersection.
      dest.Normalize();
      ZR_IntRect visible = dest;
      visible.Intersect(*clip);
      // The stretched mask, restricted to the visible part (in its own
      // coordinates).
      ZR_IntRect part{visible.left - dest.left, visible.top - dest.top,
                      visible.right - dest.left, visible.bottom - dest.top};
      std::unique_ptr<CZR_DIBitmap> stretched(
          bitmap->StretchCopy(destWidth, destHeight, 0, &part));
      // No stretched mask counts as nothing to draw, not as a refusal.
      if (!stretched) return 1;
      BackBuffer back(this);
      if (!ReadBack(&back, visible.Width(), visible.Height(), 0x020, visible.left, visible.top))
        return 0;
      back->BlendMask(0, 0, visible.Width(), visible.Height(), stretched.get(), argb, 0, 0,
                     blendType, nullptr, 0, alphaFlag, transform);
      ZR_IntRect whole{0, 0, back->GetWidth(), back->GetHeight()};
      return SetDIBits(back.get(), 0, &whole, visible.left, visible.top, 0, 0, 0, nullptr);
    }
    if (!bitmap->HasAlpha()) {
      CZR_MemoryBitmapRef pixels(bitmap);
      if (!pixels) return 0;
      return StretchBitmap(pixels.GetBitmap(), left, top, destWidth, destHeight, 0, transform);
    }
    // Alpha pixels can be scaled and blended by GDI+ in one step, but only without a colour
    // transform and not from CMYK. Other cases fall through to the software path.
    CZR_GdiPlusBridge* bridge = Bridge();
    if (bridge && !transform && !bitmap->IsCmyk()) {
      CZR_MemoryBitmapRef pixels(bitmap);
      if (!pixels) return 0;
      return bridge->StretchBitmapGp(m_hDC, pixels.GetBitmap(), left, top, destWidth,
                                     destHeight, clip, flags);
    }
    flags = 0;
  }
  return StretchInSoftware(bitmap, argb, left, top, destWidth, destHeight, clip, flags,
                           alphaFlag, transform, blendType);
}

// Scales the bitmap in memory and hands the result to SetDIBits, which blends it if it is a mask
// or has alpha.
int CGdiDisplayDriver::StretchInSoftware(const CZR_DIBSource* bitmap, uint32_t argb, int left,
                                         int top, int destWidth, int destHeight,
                                         const ZR_IntRect* clip, int flags, int alphaFlag,
                                         CCodec_IccTransform* transform, int blendType) {
  (void)blendType;
  // The true top left corner of the target, also for negative sizes: left = 100 with a width of
  // -20 starts at 80. A clip that begins at 90 then becomes 10 in the target's own coordinates.
  int x0 = destWidth < 0 ? left + destWidth : left;
  int y0 = destHeight < 0 ? top + destHeight : top;
  ZR_IntRect moved{clip->left - x0, clip->top - y0, clip->right - x0, clip->bottom - y0};
  // Equal sizes also rule out mirroring, since a negative target size never matches the bitmap's.
  if (destWidth == bitmap->GetWidth() && destHeight == bitmap->GetHeight() &&
      !bitmap->IsMaskFormat()) {
    // At its own size the stretched copy would be a copy of the visible
    // part: draw that part of the bitmap itself.
    ZR_IntRect part{0, 0, destWidth, destHeight};
    part.Intersect(moved);
    if (part.IsEmpty()) return 1;
    return SetDIBits(bitmap, argb, &part, clip->left, clip->top, 0, flags, alphaFlag, transform);
  }
  // Only the part inside the clip is computed, so the copy's first pixel belongs at the clip's
  // corner and not at the target's.
  std::unique_ptr<CZR_DIBitmap> stretched(
      bitmap->StretchCopy(destWidth, destHeight, flags, &moved));
  if (!stretched) return 1;
  ZR_IntRect whole{0, 0, stretched->GetWidth(), stretched->GetHeight()};
  return SetDIBits(stretched.get(), argb, &whole, clip->left, clip->top, 0, flags, alphaFlag,
                   transform);
}

// Not offered by this driver: the 0 tells the caller to draw the bitmap in another way.
int CGdiDisplayDriver::StartDIBits(const CZR_DIBSource*, int, uint32_t, const CZR_AffineMatrix*,
                                   int, void**, int, CCodec_IccTransform*, int) {
  return 0;
}

// Text is refused as well, and nothing is drawn.
int CGdiDisplayDriver::DrawDeviceText(int, const void*, void*, void*, const CZR_AffineMatrix*,
                                      float, uint32_t, int, CCodec_IccTransform*) {
  return 0;
}
