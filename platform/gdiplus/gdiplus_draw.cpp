// Start-up, graphics over a device context, matrices, brushes, pens and
// paths, and the drawing of paths and lines: cairo computes the coverage
// (anti-aliased or sampled at pixel centres), the gdi paints it through the
// device context's clip.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "platform/gdi/cairo_api.h"
#include "platform/gdi/gdi_core.h"
#include "platform/gdiplus/gdiplus_objects.h"

namespace zrgp {
namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
// Freed with the module when it is unloaded.
std::unordered_map<const void*, int>& Registry() {
  static std::unordered_map<const void*, int> table;
  return table;
}

}  // namespace

void Register(const void* object, Kind kind) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  Registry()[object] = kind;
}

bool Unregister(const void* object, Kind kind) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto it = Registry().find(object);
  if (it == Registry().end() || it->second != kind) return false;
  Registry().erase(it);
  return true;
}

bool IsLive(const void* object, Kind kind) {
  if (!object) return false;
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto it = Registry().find(object);
  return it != Registry().end() && it->second == kind;
}

bool ValidPath(const GpPointF* points, const BYTE* types, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(points[i].X) || !std::isfinite(points[i].Y)) return false;
    int kind = types[i] & PathPointTypePathTypeMask;
    if (kind != PathPointTypeStart && kind != PathPointTypeLine && kind != PathPointTypeBezier)
      return false;
    if (kind == PathPointTypeBezier) {
      // Three Bezier points in a row, after a point of the figure.
      if (i == 0 || i + 2 >= count) return false;
      for (int k = 1; k <= 2; ++k)
        if ((types[i + k] & PathPointTypePathTypeMask) != PathPointTypeBezier) return false;
      if (!std::isfinite(points[i + 1].X) || !std::isfinite(points[i + 1].Y) ||
          !std::isfinite(points[i + 2].X) || !std::isfinite(points[i + 2].Y))
        return false;
      i += 2;
    }
  }
  return true;
}

}  // namespace zrgp

using namespace zrgp;

namespace {

template <typename T>
T* New(Kind kind) {
  T* object = new (std::nothrow) T;
  if (object) Register(object, kind);
  return object;
}

// Pixel (x, y) is the square [x, x + 1) x [y, y + 1) in the half-pixel
// offset modes; otherwise pixel centres sit at integer coordinates.
double PixelShift(const GpGraphics* g) {
  return g->pixelOffset == 2 || g->pixelOffset == 4 ? 0.0 : 0.5;
}

bool AntiAliased(const GpGraphics* g) { return g->smoothing == 2 || g->smoothing >= 4; }

void AddFigures(cairo_t* cr, const GpPath* path) {
  const size_t n = path->points.size();
  for (size_t i = 0; i < n; ++i) {
    const GpPointF& p = path->points[i];
    int kind = path->types[i] & PathPointTypePathTypeMask;
    if (i == 0 || kind == PathPointTypeStart) {
      zrgdi::Cairo()->cairo_move_to(cr, p.X, p.Y);
    } else if (kind == PathPointTypeBezier && i + 2 < n) {
      const GpPointF& q = path->points[i + 1];
      const GpPointF& r = path->points[i + 2];
      zrgdi::Cairo()->cairo_curve_to(cr, p.X, p.Y, q.X, q.Y, r.X, r.Y);
      i += 2;
    } else {
      zrgdi::Cairo()->cairo_line_to(cr, p.X, p.Y);
    }
    if (path->types[i] & PathPointTypeCloseSubpath) zrgdi::Cairo()->cairo_close_path(cr);
  }
}

cairo_line_cap_t CairoCap(int cap) {
  switch (cap) {
    case LineCapSquare: return CAIRO_LINE_CAP_SQUARE;
    case LineCapRound: return CAIRO_LINE_CAP_ROUND;
    default: return CAIRO_LINE_CAP_BUTT;
  }
}

// The pen on a cairo context whose matrix is the world-to-device one, its
// miters turning to bevels past `miterLimit`.
void SetPen(cairo_t* cr, const GpPen* pen, double det, double miterLimit) {
  double w = pen->width;
  // A pen thinner than nothing draws one device pixel wide.
  if (w <= 0) w = det > 0 ? 1 / std::sqrt(det) : 1;
  zrgdi::Cairo()->cairo_set_line_width(cr, w);
  switch (pen->join) {
    case LineJoinBevel:
      zrgdi::Cairo()->cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
      break;
    case LineJoinRound:
      zrgdi::Cairo()->cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      break;
    // Miters turn to bevels past the limit.
    default:
      zrgdi::Cairo()->cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      break;
  }
  zrgdi::Cairo()->cairo_set_miter_limit(cr, miterLimit);
  if (pen->dashes.empty()) {
    zrgdi::Cairo()->cairo_set_line_cap(cr, CairoCap(pen->startCap));
    return;
  }
  // Dashes: every dash end takes the dash cap, drawn within the dash (a
  // round cap shortens the straight part by one width; a dash shorter than
  // the width becomes a dot at its middle).
  std::vector<double> on, off;
  std::vector<REAL> d = pen->dashes;
  if (d.size() % 2) d.insert(d.end(), pen->dashes.begin(), pen->dashes.end());
  double period = 0;
  for (REAL v : d) period += v * w;
  const bool round = pen->dashCap == DashCapRound;
  zrgdi::Cairo()->cairo_set_line_cap(cr, round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  // Starts and lengths of the drawn parts within one period.
  std::vector<double> start, length;
  double pos = 0;
  for (size_t i = 0; i < d.size(); i += 2) {
    double dash = d[i] * w;
    double inset = round ? std::min(dash, w) / 2 : 0;
    start.push_back(pos + inset);
    length.push_back(round ? std::max(0.0, dash - w) : dash);
    pos += dash + d[i + 1] * w;
  }
  std::vector<double> pattern;
  for (size_t k = 0; k < start.size(); ++k) {
    double next = k + 1 < start.size() ? start[k + 1] : period + start[0];
    pattern.push_back(length[k]);
    pattern.push_back(std::max(0.0, next - start[k] - length[k]));
  }
  double offset = std::fmod(pen->dashOffset * w - start[0], period);
  if (offset < 0) offset += period;
  zrgdi::Cairo()->cairo_set_dash(cr, pattern.data(), (int)pattern.size(), offset);
}

// Calls join(vertex, ux, uy, vx, vy) for each join of the path's figures:
// where it lies and the directions the figure arrives in and leaves in (in
// the path's space; pieces of no length take no part).
template <typename F>
void ForEachJoin(const GpPath* path, F join) {
  const std::vector<GpPointF>& p = path->points;
  const size_t n = p.size();
  size_t start = 0;
  // The direction the figure last went in, and the one it first left in.
  double lx = 0, ly = 0, fx = 0, fy = 0;
  bool firstSet = false;
  auto go = [&](const GpPointF& from, double dx, double dy, double ex, double ey) {
    // A piece leaving `from` along (dx, dy) and arriving along (ex, ey).
    if (dx == 0 && dy == 0) return;
    if (!firstSet) {
      fx = dx, fy = dy;
      firstSet = true;
    } else {
      join(from, lx, ly, dx, dy);
    }
    lx = ex, ly = ey;
  };
  for (size_t i = 0; i < n; ++i) {
    const int kind = path->types[i] & PathPointTypePathTypeMask;
    if (i == 0 || kind == PathPointTypeStart) {
      start = i;
      lx = ly = 0;
      firstSet = false;
    } else if (kind == PathPointTypeBezier && i + 2 < n) {
      const GpPointF q[4] = {p[i - 1], p[i], p[i + 1], p[i + 2]};
      double dx = 0, dy = 0, ex = 0, ey = 0;
      for (int k = 1; k < 4 && dx == 0 && dy == 0; ++k) dx = q[k].X - q[0].X, dy = q[k].Y - q[0].Y;
      for (int k = 2; k >= 0 && ex == 0 && ey == 0; --k) ex = q[3].X - q[k].X, ey = q[3].Y - q[k].Y;
      go(p[i - 1], dx, dy, ex, ey);
      i += 2;
    } else {
      const double dx = p[i].X - p[i - 1].X, dy = p[i].Y - p[i - 1].Y;
      go(p[i - 1], dx, dy, dx, dy);
    }
    if ((path->types[i] & PathPointTypeCloseSubpath) && firstSet) {
      const double dx = p[start].X - p[i].X, dy = p[start].Y - p[i].Y;
      go(p[i], dx, dy, dx, dy);
      join(p[start], lx, ly, fx, fy);
      firstSet = false;
    }
  }
}

// The largest factor by which the world transform stretches a length.
double Stretch(const double* m) {
  const double t = m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3];
  const double det = m[0] * m[3] - m[1] * m[2];
  return std::sqrt((t + std::sqrt(std::max(0.0, t * t - 4 * det * det))) / 2);
}

// cairo scan-converts in fixed point: an area spanning more than about
// 2^35 square pixels, or 2^23 pixels in one direction, comes out wrong with
// no error (edges misplaced or lost). Half of either is drawn; an area
// spanning more cannot be, and is refused.
bool WithinReach(double x0, double y0, double x1, double y1) {
  constexpr double kSpan = 4194304, kArea = 17179869184.0;  // 2^22, 2^34
  const double w = x1 - x0, h = y1 - y0;
  return w <= kSpan && h <= kSpan && w * h <= kArea;
}

// How far (device pixels) cairo may be told a stroke's miters reach: it
// pads the bounds it strokes within by 1.414 times the miter limit times
// the pen's width, in its 24.8 fixed point, and a padding past about 2^23
// pixels wraps round, so that nothing is drawn (and success reported). The
// bounds themselves take up to 2^22 pixels besides.
constexpr double kMiterSpan = 2097152;  // 2^21

// Fills (pen null) or strokes a path on the graphics' device context.
// Nothing is painted unless all of it can be: an area beyond reach is a
// ValueOverflow, a failure of cairo its status.
GpStatus Paint(GpGraphics* g, const GpPath* path, ARGB colour, const GpPen* pen,
               int fillMode) {
  zrgdi::GdiLock lock;
  zrgdi::DC* dc = zrgdi::LookupDC(g->hdc);
  if (!dc) return InvalidParameter;
  if (path->points.empty() || (colour >> 24) == 0) return Ok;
  const double* m = g->world.m;
  const double det = std::fabs(m[0] * m[3] - m[1] * m[2]);
  if (!(det > 0) || !std::isfinite(det)) return Ok;  // everything collapses
  const double shift = PixelShift(g);
  // Device x is sx times the world's plus ox: mirrored under a
  // right-to-left layout, the pixel offset taken before the mirroring.
  const double sx = dc->rtl ? -1 : 1;
  const double ox = dc->rtl ? (double)dc->EdgeX(0) - shift : dc->origin.x + shift,
               oy = dc->origin.y + shift;
  // Device bounds of the points, with room for the pen.
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const GpPointF& p : path->points) {
    double x = sx * (m[0] * p.X + m[2] * p.Y + m[4]) + ox, y = m[1] * p.X + m[3] * p.Y + m[5] + oy;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  // The miter limit cairo is given; whether a miter is too long for it.
  double miterLimit = pen ? std::max<double>(1.0, pen->miterLimit) : 1;
  bool miterBeyond = false;
  if (pen) {
    // The width SetPen gives cairo (one device pixel for a pen thinner than
    // nothing); the reach at least one unit's.
    const double given = pen->width > 0 ? (double)pen->width : 1 / std::sqrt(det);
    const double width = std::max(1.0, given), half = width / 2;
    // Every point grown by the pen (a square cap's corner reaches farthest)...
    const bool square = pen->startCap == LineCapSquare || pen->endCap == LineCapSquare;
    const double pad = half * Stretch(m) * (square ? M_SQRT2 : 1) + 2;
    x0 -= pad;
    y0 -= pad;
    x1 += pad;
    y1 += pad;
    // ... and every miter drawn to its tip, along the line halving its
    // join (past the limit a miter turns to a bevel, within the pen's
    // reach): the reach judged by where the stroke goes, not by its longest
    // miter all round the figure.
    double longest = 1;  // the longest miter drawn, in half widths
    if (pen->join == LineJoinMiter || pen->join == LineJoinMiterClipped) {
      ForEachJoin(path, [&](const GpPointF& at, double ux, double uy, double vx, double vy) {
        const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
        if (!(lu > 0) || !(lv > 0)) return;
        ux /= lu, uy /= lu, vx /= lv, vy /= lv;
        // sin^2 of half the angle between the pieces.
        const double sin2 = (1 + ux * vx + uy * vy) / 2;
        if (!(sin2 > 0) || miterLimit * miterLimit * sin2 < 1) return;
        const double factor = 1 / std::sqrt(sin2);
        longest = std::max(longest, factor);
        const double bx = ux - vx, by = uy - vy, lb = std::hypot(bx, by);
        if (!(lb > 0)) return;
        const double tx = at.X + bx / lb * half * factor, ty = at.Y + by / lb * half * factor;
        const double x = sx * (m[0] * tx + m[2] * ty + m[4]) + ox,
                     y = m[1] * tx + m[3] * ty + m[5] + oy;
        x0 = std::min(x0, x - 2);
        y0 = std::min(y0, y - 2);
        x1 = std::max(x1, x + 2);
        y1 = std::max(y1, y + 2);
      });
      // A limit beyond what cairo can pad by is brought down to it: the
      // same joins are mitred, as none lies between the longest miter and
      // the limit. A miter longer than that cannot be drawn.
      const double most = kMiterSpan / (M_SQRT2 * given * Stretch(m));
      if (miterLimit > most) {
        miterBeyond = !(longest * 1.001 <= most);
        miterLimit = most;
      }
    }
  }
  zrgdi::OwnedRegion clip;
  zrgdi::EffectiveClip(dc, &clip.r);
  const pixman_box32_t* e = pixman_region32_extents(&clip.r);
  double bx0 = std::max<double>(e->x1, std::floor(x0) - 1);
  double by0 = std::max<double>(e->y1, std::floor(y0) - 1);
  double bx1 = std::min<double>(e->x2, std::ceil(x1) + 1);
  double by1 = std::min<double>(e->y2, std::ceil(y1) + 1);
  if (!(bx0 < bx1) || !(by0 < by1)) return Ok;
  if (miterBeyond || !WithinReach(x0, y0, x1, y1)) return ValueOverflow;
  const int left = (int)bx0, top = (int)by0, w = (int)(bx1 - bx0), h = (int)(by1 - by0);
  const zrgdi::CairoApi* c = zrgdi::Cairo();
  if (!c) return GenericError;
  pixman_image_t* a8 = pixman_image_create_bits(PIXMAN_a8, w, h, nullptr, 0);
  if (!a8) return OutOfMemory;
  cairo_surface_t* cs =
      c->cairo_image_surface_create_for_data((unsigned char*)pixman_image_get_data(a8),
                                             CAIRO_FORMAT_A8, w, h, pixman_image_get_stride(a8));
  cairo_t* cr = c->cairo_create(cs);
  c->cairo_set_antialias(cr, AntiAliased(g) ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_matrix_t cm;
  c->cairo_matrix_init(&cm, sx * m[0], m[1], sx * m[2], m[3], sx * m[4] + ox - left,
                       m[5] + oy - top);
  c->cairo_set_matrix(cr, &cm);
  AddFigures(cr, path);
  if (pen) {
    SetPen(cr, pen, det, miterLimit);
    c->cairo_stroke(cr);
  } else {
    c->cairo_set_fill_rule(
        cr, fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    c->cairo_fill(cr);
  }
  const cairo_status_t status = c->cairo_status(cr);
  c->cairo_destroy(cr);
  c->cairo_surface_flush(cs);
  c->cairo_surface_destroy(cs);
  if (status == CAIRO_STATUS_SUCCESS) zrgdi::PaintCoverage(dc, left, top, a8, colour);
  pixman_image_unref(a8);
  if (status == CAIRO_STATUS_NO_MEMORY) return OutOfMemory;
  return status == CAIRO_STATUS_SUCCESS ? Ok : GenericError;
}

}  // namespace

ZR_GDIPLUS_EXPORT GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                                          void* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  // Without a background thread of its own GDI+ hands back hooks; this
  // module needs none and starts only with the thread kept.
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  if (input->SuppressBackgroundThread) return NotImplemented;
  *token = 1;
  return Ok;
}

// ---- graphics ----

ZR_GDIPLUS_EXPORT GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  {
    zrgdi::GdiLock lock;
    if (!zrgdi::LookupDC(hdc)) return OutOfMemory;
  }
  GpGraphics* g = New<GpGraphics>(KindGraphics);
  if (!g) return OutOfMemory;
  g->hdc = hdc;
  *graphics = g;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
  if (!Unregister(graphics, KindGraphics)) return InvalidParameter;
  delete graphics;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPageUnit(GpGraphics* graphics, int unit) {
  if (!IsLive(graphics, KindGraphics) || unit < UnitDisplay || unit > 6) return InvalidParameter;
  // Points, inches, documents and millimetres are not drawn in.
  if (unit > UnitPixel) return NotImplemented;
  graphics->pageUnit = unit;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetSmoothingMode(GpGraphics* graphics, int mode) {
  if (!IsLive(graphics, KindGraphics) || mode < 0 || mode > 6) return InvalidParameter;
  graphics->smoothing = mode;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPixelOffsetMode(GpGraphics* graphics, int mode) {
  if (!IsLive(graphics, KindGraphics) || mode < 0 || mode > 4) return InvalidParameter;
  graphics->pixelOffset = mode;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetInterpolationMode(GpGraphics* graphics, int mode) {
  if (!IsLive(graphics, KindGraphics) || mode < 0 || mode > 7) return InvalidParameter;
  graphics->interpolation = mode;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
  if (!IsLive(graphics, KindGraphics) || !IsLive(matrix, KindMatrix)) return InvalidParameter;
  graphics->world = *matrix;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipResetWorldTransform(GpGraphics* graphics) {
  if (!IsLive(graphics, KindGraphics)) return InvalidParameter;
  graphics->world = GpMatrix();
  return Ok;
}

// ---- matrices ----

ZR_GDIPLUS_EXPORT GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx,
                                             REAL dy, GpMatrix** matrix) {
  if (!matrix) return InvalidParameter;
  *matrix = nullptr;
  const REAL v[6] = {m11, m12, m21, m22, dx, dy};
  for (REAL x : v)
    if (!std::isfinite(x)) return InvalidParameter;
  GpMatrix* created = New<GpMatrix>(KindMatrix);
  if (!created) return OutOfMemory;
  for (int i = 0; i < 6; ++i) created->m[i] = v[i];
  *matrix = created;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipDeleteMatrix(GpMatrix* matrix) {
  if (!Unregister(matrix, KindMatrix)) return InvalidParameter;
  delete matrix;
  return Ok;
}

// ---- brushes ----

ZR_GDIPLUS_EXPORT GpStatus GdipCreateSolidFill(ARGB colour, GpBrush** brush) {
  if (!brush) return InvalidParameter;
  *brush = New<GpBrush>(KindBrush);
  if (!*brush) return OutOfMemory;
  (*brush)->colour = colour;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipDeleteBrush(GpBrush* brush) {
  if (!Unregister(brush, KindBrush)) return InvalidParameter;
  delete brush;
  return Ok;
}

// ---- pens ----

ZR_GDIPLUS_EXPORT GpStatus GdipCreatePen1(ARGB colour, REAL width, int unit, GpPen** pen) {
  if (!pen) return InvalidParameter;
  *pen = nullptr;
  if (!std::isfinite(width) || width < 0) return InvalidParameter;
  if (unit != UnitWorld && unit != UnitPixel && unit != UnitDisplay) return NotImplemented;
  GpPen* created = New<GpPen>(KindPen);
  if (!created) return OutOfMemory;
  created->colour = colour;
  created->width = width;
  *pen = created;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipDeletePen(GpPen* pen) {
  if (!Unregister(pen, KindPen)) return InvalidParameter;
  delete pen;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPenWidth(GpPen* pen, REAL width) {
  if (!IsLive(pen, KindPen) || !std::isfinite(width) || width < 0) return InvalidParameter;
  pen->width = width;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPenLineCap197819(GpPen* pen, int startCap, int endCap,
                                                   int dashCap) {
  if (!IsLive(pen, KindPen)) return InvalidParameter;
  pen->startCap = startCap;
  pen->endCap = endCap;
  pen->dashCap = dashCap == DashCapRound || dashCap == DashCapTriangle ? dashCap : DashCapFlat;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPenDashCap197819(GpPen* pen, int dashCap) {
  if (!IsLive(pen, KindPen)) return InvalidParameter;
  pen->dashCap = dashCap == DashCapRound || dashCap == DashCapTriangle ? dashCap : DashCapFlat;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPenLineJoin(GpPen* pen, int join) {
  if (!IsLive(pen, KindPen) || join < LineJoinMiter || join > LineJoinMiterClipped)
    return InvalidParameter;
  pen->join = join;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPenMiterLimit(GpPen* pen, REAL limit) {
  if (!IsLive(pen, KindPen) || !std::isfinite(limit)) return InvalidParameter;
  pen->miterLimit = std::max<REAL>(1, limit);
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPenDashArray(GpPen* pen, const REAL* dashes, INT count) {
  if (!IsLive(pen, KindPen) || !dashes || count <= 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i)
    if (!std::isfinite(dashes[i]) || dashes[i] <= 0) return InvalidParameter;
  pen->dashes.assign(dashes, dashes + count);
  pen->dashStyle = DashStyleCustom;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPenDashOffset(GpPen* pen, REAL offset) {
  if (!IsLive(pen, KindPen) || !std::isfinite(offset)) return InvalidParameter;
  pen->dashOffset = offset;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPenDashStyle(GpPen* pen, int style) {
  if (!IsLive(pen, KindPen) || style < DashStyleSolid || style > DashStyleCustom)
    return InvalidParameter;
  // Dash, dot, dash-dot, dash-dot-dot, in pen widths.
  static const std::vector<REAL> kStyles[] = {
      {}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  if (style != DashStyleCustom) pen->dashes = kStyles[style];
  pen->dashStyle = style;
  return Ok;
}

// ---- paths ----

ZR_GDIPLUS_EXPORT GpStatus GdipCreatePath2(const GpPointF* points, const BYTE* types,
                                           INT count, int fillMode, GpPath** path) {
  if (!path) return InvalidParameter;
  *path = nullptr;
  if (count < 0 || (count > 0 && (!points || !types))) return InvalidParameter;
  if (fillMode != FillModeAlternate && fillMode != FillModeWinding) return InvalidParameter;
  if (!ValidPath(points, types, count)) return InvalidParameter;
  GpPath* created = New<GpPath>(KindPath);
  if (!created) return OutOfMemory;
  created->points.assign(points, points + count);
  created->types.assign(types, types + count);
  created->fillMode = fillMode;
  *path = created;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipDeletePath(GpPath* path) {
  if (!Unregister(path, KindPath)) return InvalidParameter;
  delete path;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetPathFillMode(GpPath* path, int fillMode) {
  if (!IsLive(path, KindPath) ||
      (fillMode != FillModeAlternate && fillMode != FillModeWinding))
    return InvalidParameter;
  path->fillMode = fillMode;
  return Ok;
}

// ---- drawing ----

ZR_GDIPLUS_EXPORT GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  if (!IsLive(graphics, KindGraphics) || !IsLive(brush, KindBrush) || !IsLive(path, KindPath))
    return InvalidParameter;
  return Paint(graphics, path, brush->colour, nullptr, path->fillMode);
}

ZR_GDIPLUS_EXPORT GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  if (!IsLive(graphics, KindGraphics) || !IsLive(pen, KindPen) || !IsLive(path, KindPath))
    return InvalidParameter;
  return Paint(graphics, path, pen->colour, pen, FillModeAlternate);
}

ZR_GDIPLUS_EXPORT GpStatus GdipDrawLineI(GpGraphics* graphics, GpPen* pen, INT x1, INT y1,
                                         INT x2, INT y2) {
  if (!IsLive(graphics, KindGraphics) || !IsLive(pen, KindPen)) return InvalidParameter;
  GpPath line;
  line.points = {{(REAL)x1, (REAL)y1}, {(REAL)x2, (REAL)y2}};
  line.types = {PathPointTypeStart, PathPointTypeLine};
  return Paint(graphics, &line, pen->colour, pen, FillModeAlternate);
}
