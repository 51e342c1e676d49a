// Lines, paths, fills and strokes. A pixel is painted when its point lies
// inside the area: fills are scan-converted here at the pixel points (cairo
// flattens their curves: its own aliased converter misplaces pixels where
// edges cross within a row); cairo computes the aliased coverage of
// geometric pens; cosmetic pens step one pixel per step of the major axis;
// pixman writes the pixels through the clip.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gdi/gdi_core.h"
#include "zr_win/error.h"

namespace zrgdi {
int CombineClip(DC* dc, const pixman_region32_t* rgn, int mode);
}

using namespace zrgdi;

namespace {

// GDI's point (x, y) is the centre of pixel (x, y); cairo samples its own
// pixel centres at half-integers. Shifting by just under half a pixel puts
// GDI's centres on cairo's while no integer edge falls on a sample, which
// gives the top-left rule.
constexpr double kShift = 0.5 - 1.0 / 256;

struct Stroke {
  double width = 1;
  DWORD style = PS_GEOMETRIC;
  std::vector<DWORD> dashes;
  double miterLimit = 10;
};

Stroke StrokeOf(const Pen* pen, float miterLimit) {
  Stroke s;
  s.width = pen->width < 1 ? 1 : pen->width;
  s.style = pen->style;
  if ((pen->style & PS_STYLE_MASK) == PS_USERSTYLE) s.dashes = pen->dashes;
  s.miterLimit = miterLimit;
  return s;
}

void AddPath(cairo_t* cr, const std::vector<PathPoint>& pts, double ox, double oy) {
  for (size_t i = 0; i < pts.size(); ++i) {
    const PathPoint& p = pts[i];
    switch (p.type & ~1) {
      case 6: cairo_move_to(cr, p.x + ox, p.y + oy); break;
      case 4:
        if (i + 2 < pts.size()) {
          cairo_curve_to(cr, p.x + ox, p.y + oy, pts[i + 1].x + ox, pts[i + 1].y + oy,
                         pts[i + 2].x + ox, pts[i + 2].y + oy);
          i += 2;
        }
        break;
      default: cairo_line_to(cr, p.x + ox, p.y + oy); break;
    }
    if (pts[i].type & 1) cairo_close_path(cr);
  }
}

void SetStroke(cairo_t* cr, const Stroke& s) {
  cairo_set_line_width(cr, s.width);
  switch (s.style & PS_ENDCAP_MASK) {
    case PS_ENDCAP_SQUARE: cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE); break;
    case PS_ENDCAP_FLAT: cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT); break;
    default: cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND); break;
  }
  switch (s.style & PS_JOIN_MASK) {
    case PS_JOIN_BEVEL: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
    case PS_JOIN_MITER: cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER); break;
    default: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
  }
  cairo_set_miter_limit(cr, s.miterLimit);
  if (!s.dashes.empty()) {
    std::vector<double> d(s.dashes.begin(), s.dashes.end());
    cairo_set_dash(cr, d.data(), (int)d.size(), 0);
  }
}

// The exact aliased coverage of a fill: each pixel sampled at its point
// nudged by kNudge right and down, so that integer edges follow the
// top-left rule.
constexpr double kNudge = 1.0 / 256;

pixman_image_t* FillCoverage(const DC* dc, const std::vector<PathPoint>& pts, int fillMode,
                             const pixman_box32_t& bounds) {
  int w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
  if (w <= 0 || h <= 0) return nullptr;
  // Flatten through cairo (surface coordinates relative to bounds).
  cairo_surface_t* tiny = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(tiny);
  cairo_set_tolerance(cr, 0.05);
  AddPath(cr, pts, dc->origin.x - bounds.x1, dc->origin.y - bounds.y1);
  cairo_path_t* flat = cairo_copy_path_flat(cr);
  struct Edge {
    double x0, y0, x1, y1;
    int dir;
  };
  std::vector<Edge> edges;
  double sx = 0, sy = 0, cx = 0, cy = 0;
  bool open = false;
  auto edge = [&](double ax, double ay, double bx, double by) {
    if (ay == by) return;
    if (ay < by)
      edges.push_back(Edge{ax, ay, bx, by, 1});
    else
      edges.push_back(Edge{bx, by, ax, ay, -1});
  };
  for (int i = 0; flat && i < flat->num_data; i += flat->data[i].header.length) {
    const cairo_path_data_t& d = flat->data[i];
    switch (d.header.type) {
      case CAIRO_PATH_MOVE_TO:
        if (open) edge(cx, cy, sx, sy);
        sx = cx = d.header.length > 1 ? flat->data[i + 1].point.x : 0;
        sy = cy = d.header.length > 1 ? flat->data[i + 1].point.y : 0;
        open = true;
        break;
      case CAIRO_PATH_LINE_TO:
        edge(cx, cy, flat->data[i + 1].point.x, flat->data[i + 1].point.y);
        cx = flat->data[i + 1].point.x;
        cy = flat->data[i + 1].point.y;
        break;
      case CAIRO_PATH_CLOSE_PATH:
        edge(cx, cy, sx, sy);
        cx = sx;
        cy = sy;
        open = false;
        break;
      default: break;
    }
  }
  if (open) edge(cx, cy, sx, sy);
  if (flat) cairo_path_destroy(flat);
  cairo_destroy(cr);
  cairo_surface_destroy(tiny);

  pixman_image_t* a8 = pixman_image_create_bits(PIXMAN_a8, w, h, nullptr, 0);
  if (!a8) return nullptr;
  uint8_t* data = (uint8_t*)pixman_image_get_data(a8);
  int stride = pixman_image_get_stride(a8);
  std::vector<std::pair<double, int>> xs;
  for (int y = 0; y < h; ++y) {
    double py = y + kNudge;
    xs.clear();
    for (const Edge& e : edges)
      if (e.y0 <= py && py < e.y1)
        xs.push_back({e.x0 + (py - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir});
    if (xs.size() < 2) continue;
    std::sort(xs.begin(), xs.end());
    int winding = 0;
    uint8_t* row = data + (size_t)y * stride;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
      winding += xs[k].second;
      bool inside = fillMode == WINDING ? winding != 0 : (k & 1) == 0;
      if (!inside) continue;
      double a = std::ceil(xs[k].first - kNudge), b = std::ceil(xs[k + 1].first - kNudge);
      int from = (int)std::max(0.0, a), to = (int)std::min((double)w, b);
      for (int x = from; x < to; ++x) row[x] = 255;
    }
  }
  return a8;
}

// The aliased coverage of a path's fill or stroke within bounds (surface
// coordinates; the path in logical ones): an A8 image, row 0 at bounds.y1.
pixman_image_t* Coverage(const DC* dc, const std::vector<PathPoint>& pts, bool stroke,
                         const Stroke& s, int fillMode, const pixman_box32_t& bounds,
                         bool antialias) {
  int w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
  if (w <= 0 || h <= 0) return nullptr;
  pixman_image_t* a8 = pixman_image_create_bits(PIXMAN_a8, w, h, nullptr, 0);
  if (!a8) return nullptr;
  cairo_surface_t* cs = cairo_image_surface_create_for_data(
      (unsigned char*)pixman_image_get_data(a8), CAIRO_FORMAT_A8, w, h,
      pixman_image_get_stride(a8));
  cairo_t* cr = cairo_create(cs);
  cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  double ox = dc->origin.x - bounds.x1 + (antialias ? 0 : kShift);
  double oy = dc->origin.y - bounds.y1 + (antialias ? 0 : kShift);
  AddPath(cr, pts, ox, oy);
  if (stroke) {
    SetStroke(cr, s);
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, fillMode == WINDING ? CAIRO_FILL_RULE_WINDING
                                                : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(cs);
  cairo_surface_destroy(cs);
  return a8;
}

// Surface-coordinate bounds of a path (with room for a pen), within the
// DC's drawable area.
bool PathBounds(const DC* dc, const std::vector<PathPoint>& pts, double pad,
                pixman_box32_t* out) {
  if (pts.empty()) return false;
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const PathPoint& p : pts) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  OwnedRegion clip;
  EffectiveClip(dc, &clip.r);
  const pixman_box32_t* e = pixman_region32_extents(&clip.r);
  double bx0 = std::max<double>(e->x1, std::floor(x0 - pad) + dc->origin.x - 1);
  double by0 = std::max<double>(e->y1, std::floor(y0 - pad) + dc->origin.y - 1);
  double bx1 = std::min<double>(e->x2, std::ceil(x1 + pad) + dc->origin.x + 2);
  double by1 = std::min<double>(e->y2, std::ceil(y1 + pad) + dc->origin.y + 2);
  if (bx0 >= bx1 || by0 >= by1) return false;
  *out = pixman_box32_t{(int)bx0, (int)by0, (int)bx1, (int)by1};
  return true;
}

void PaintArea(DC* dc, const std::vector<PathPoint>& pts, bool stroke, const Stroke& s,
                  int fillMode, COLORREF colour) {
  pixman_box32_t b;
  if (!PathBounds(dc, pts, stroke ? s.width * std::max(1.0, s.miterLimit) : 0, &b)) return;
  pixman_image_t* a8 =
      stroke ? Coverage(dc, pts, true, s, fillMode, b, false) : FillCoverage(dc, pts, fillMode, b);
  if (!a8) return;
  PaintCoverage(dc, b.x1, b.y1, a8, 0xFF000000 | RgbOfColorref(colour));
  pixman_image_unref(a8);
}

int64_t CeilDiv(int64_t a, int64_t b) {
  // b > 0
  return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// The pixels of a cosmetic segment: one per step of the major axis from the
// start, the end excluded; the minor coordinate rounded with halves down.
// Only steps whose major coordinate lies within [lo, hi) are produced.
void CosmeticSegment(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const pixman_box32_t& area,
                     std::vector<pixman_box32_t>& out) {
  int64_t dx = x1 - x0, dy = y1 - y0;
  bool xMajor = std::llabs(dx) >= std::llabs(dy);
  int64_t n = xMajor ? std::llabs(dx) : std::llabs(dy);
  int64_t sign = (xMajor ? dx : dy) < 0 ? -1 : 1;
  int64_t minorDelta = xMajor ? dy : dx;
  int64_t start = xMajor ? x0 : y0;
  int64_t lo = xMajor ? area.x1 : area.y1, hi = xMajor ? area.x2 : area.y2;
  // Steps i with lo <= start + sign * i < hi.
  int64_t first = sign > 0 ? lo - start : start - (hi - 1);
  int64_t last = sign > 0 ? hi - 1 - start : start - lo;
  first = std::max<int64_t>(first, 0);
  last = std::min<int64_t>(last, n - 1);
  for (int64_t i = first; i <= last; ++i) {
    int64_t major = (xMajor ? x0 : y0) + sign * i;
    int64_t minor = (xMajor ? y0 : x0) + CeilDiv(2 * i * minorDelta - n, 2 * n);
    int64_t x = xMajor ? major : minor, y = xMajor ? minor : major;
    if (x < -0x3FFFFFFF || x > 0x3FFFFFFF || y < -0x3FFFFFFF || y > 0x3FFFFFFF) continue;
    out.push_back(pixman_box32_t{(int)x, (int)y, (int)x + 1, (int)y + 1});
  }
}

// Flattens a path into polylines (curves by subdivision) for cosmetic pens.
void Flatten(const std::vector<PathPoint>& pts, std::vector<std::vector<POINT>>& lines) {
  POINT start{0, 0};
  auto cur = [&]() -> std::vector<POINT>& { return lines.back(); };
  for (size_t i = 0; i < pts.size(); ++i) {
    const PathPoint& p = pts[i];
    POINT q{(LONG)std::lround(p.x), (LONG)std::lround(p.y)};
    int t = p.type & ~1;
    if (t == 6 || lines.empty()) {
      lines.push_back({q});
      start = q;
    } else if (t == 4 && i + 2 < pts.size()) {
      const PathPoint& a = cur().empty() ? p : p;
      double x0 = cur().back().x, y0 = cur().back().y;
      for (int k = 1; k <= 16; ++k) {
        double u = k / 16.0, v = 1 - u;
        double x = v * v * v * x0 + 3 * v * v * u * a.x + 3 * v * u * u * pts[i + 1].x +
                   u * u * u * pts[i + 2].x;
        double y = v * v * v * y0 + 3 * v * v * u * a.y + 3 * v * u * u * pts[i + 1].y +
                   u * u * u * pts[i + 2].y;
        cur().push_back(POINT{(LONG)std::lround(x), (LONG)std::lround(y)});
      }
      i += 2;
    } else {
      cur().push_back(q);
    }
    if (pts[i].type & 1) cur().push_back(start);
  }
}

void CosmeticStroke(DC* dc, const std::vector<PathPoint>& pts, COLORREF colour) {
  std::vector<std::vector<POINT>> lines;
  Flatten(pts, lines);
  OwnedRegion clip;
  EffectiveClip(dc, &clip.r);
  const pixman_box32_t extents = *pixman_region32_extents(&clip.r);
  if (extents.x1 >= extents.x2 || extents.y1 >= extents.y2) return;
  std::vector<pixman_box32_t> boxes;
  for (const auto& line : lines)
    for (size_t i = 1; i < line.size(); ++i)
      CosmeticSegment((int64_t)line[i - 1].x + dc->origin.x, (int64_t)line[i - 1].y + dc->origin.y,
                      (int64_t)line[i].x + dc->origin.x, (int64_t)line[i].y + dc->origin.y,
                      extents, boxes);
  if (boxes.empty()) return;
  OwnedRegion area;
  pixman_region32_fini(&area.r);
  pixman_region32_init_rects(&area.r, boxes.data(), (int)boxes.size());
  FillRegion(dc, &area.r, RgbOfColorref(colour));
}

void StrokeWithPen(DC* dc, const std::vector<PathPoint>& pts) {
  const Pen* pen = dc->st.pen;
  if (!pen || pen->IsNull() || pts.empty()) return;
  if (pen->IsCosmetic())
    CosmeticStroke(dc, pts, pen->colour);
  else
    PaintArea(dc, pts, true, StrokeOf(pen, dc->st.miterLimit), 0, pen->colour);
}

void FillWithBrush(DC* dc, const std::vector<PathPoint>& pts) {
  const Brush* b = dc->st.brush;
  if (!b || b->style != BS_SOLID || pts.empty()) return;
  PaintArea(dc, pts, false, Stroke(), dc->st.fillMode, b->colour);
}

// The path a path call works on: an ended path, handed over.
bool TakeClosedPath(DC* dc, Path* out) {
  if (dc->st.path.state != Path::Closed) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return false;
  }
  *out = dc->st.path;
  dc->st.path = Path();
  return true;
}

void AddPoint(DC* dc, double x, double y, BYTE type) {
  dc->st.path.points.push_back(PathPoint{x, y, type});
}

}  // namespace

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  if (lppt) *lppt = dc->st.position;
  dc->st.position = POINT{x, y};
  if (dc->st.path.state == Path::Open) AddPoint(dc, x, y, 6);
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  POINT from = dc->st.position;
  dc->st.position = POINT{x, y};
  if (dc->st.path.state == Path::Open) {
    if (dc->st.path.points.empty()) AddPoint(dc, from.x, from.y, 6);
    AddPoint(dc, x, y, 2);
    return TRUE;
  }
  std::vector<PathPoint> pts{{(double)from.x, (double)from.y, 6}, {(double)x, (double)y, 2}};
  StrokeWithPen(dc, pts);
  return TRUE;
}

BOOL PolyBezierTo(HDC hdc, const POINT* apt, DWORD cpt) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || !apt || cpt % 3 != 0) return FALSE;
  std::vector<PathPoint> pts{{(double)dc->st.position.x, (double)dc->st.position.y, 6}};
  for (DWORD i = 0; i < cpt; ++i) pts.push_back(PathPoint{(double)apt[i].x, (double)apt[i].y, 4});
  if (cpt) dc->st.position = apt[cpt - 1];
  if (dc->st.path.state == Path::Open) {
    if (dc->st.path.points.empty()) dc->st.path.points.push_back(pts[0]);
    dc->st.path.points.insert(dc->st.path.points.end(), pts.begin() + 1, pts.end());
    return TRUE;
  }
  StrokeWithPen(dc, pts);
  return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* apt, int cpt) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || !apt || cpt < 2) return FALSE;
  std::vector<PathPoint> pts;
  for (int i = 0; i < cpt; ++i)
    pts.push_back(PathPoint{(double)apt[i].x, (double)apt[i].y, (BYTE)(i ? 2 : 6)});
  if (dc->st.path.state == Path::Open) {
    dc->st.path.points.insert(dc->st.path.points.end(), pts.begin(), pts.end());
    return TRUE;
  }
  StrokeWithPen(dc, pts);
  return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* apt, int cpt) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || !apt || cpt < 2) return FALSE;
  std::vector<PathPoint> pts;
  for (int i = 0; i < cpt; ++i)
    pts.push_back(PathPoint{(double)apt[i].x, (double)apt[i].y, (BYTE)(i ? 2 : 6)});
  pts.back().type |= 1;
  if (dc->st.path.state == Path::Open) {
    dc->st.path.points.insert(dc->st.path.points.end(), pts.begin(), pts.end());
    return TRUE;
  }
  FillWithBrush(dc, pts);
  StrokeWithPen(dc, pts);
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  // The outline runs through the corners; the fill covers the inside.
  POINT pts[4] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}};
  return Polygon(hdc, pts, 4);
}

BOOL BeginPath(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  dc->Log("BeginPath");
  dc->st.path = Path();
  dc->st.path.state = Path::Open;
  return TRUE;
}

BOOL EndPath(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || dc->st.path.state != Path::Open) return FALSE;
  dc->Log("EndPath");
  dc->st.path.state = Path::Closed;
  return TRUE;
}

BOOL AbortPath(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return FALSE;
  dc->st.path = Path();
  return TRUE;
}

BOOL CloseFigure(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || dc->st.path.state != Path::Open || dc->st.path.points.empty()) return FALSE;
  dc->st.path.points.back().type |= 1;
  return TRUE;
}

BOOL FillPath(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  Path p;
  if (!dc || !TakeClosedPath(dc, &p)) return FALSE;
  dc->Log("FillPath");
  FillWithBrush(dc, p.points);
  return TRUE;
}

BOOL StrokePath(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  Path p;
  if (!dc || !TakeClosedPath(dc, &p)) return FALSE;
  dc->Log("StrokePath");
  StrokeWithPen(dc, p.points);
  return TRUE;
}

BOOL StrokeAndFillPath(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  Path p;
  if (!dc || !TakeClosedPath(dc, &p)) return FALSE;
  dc->Log("StrokeAndFillPath");
  FillWithBrush(dc, p.points);
  StrokeWithPen(dc, p.points);
  return TRUE;
}

BOOL WidenPath(HDC hdc) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || dc->st.path.state != Path::Closed || !dc->st.pen) return FALSE;
  dc->Log("WidenPath");
  // cairo has no stroke-to-path: keep the path and the pen, and rasterise the
  // stroke when the area is used.
  Path& p = dc->st.path;
  p.widened = true;
  p.penStyle = dc->st.pen->style;
  p.penWidth = dc->st.pen->IsCosmetic() ? 1 : dc->st.pen->width;
  p.penDashes = dc->st.pen->dashes;
  p.miterLimit = dc->st.miterLimit;
  return TRUE;
}

BOOL SelectClipPath(HDC hdc, int mode) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  Path p;
  if (!dc || mode < RGN_AND || mode > RGN_COPY || !TakeClosedPath(dc, &p)) return FALSE;
  dc->Log("SelectClipPath " + std::to_string(mode));
  Stroke s;
  s.width = p.penWidth;
  s.style = p.penStyle | PS_GEOMETRIC;
  if ((p.penStyle & PS_STYLE_MASK) == PS_USERSTYLE) s.dashes = p.penDashes;
  s.miterLimit = p.miterLimit;
  // The area as a region (logical coordinates), over the DC's whole surface.
  OwnedRegion area;
  const Surface* surf = dc->Target();
  if (surf && !p.points.empty()) {
    pixman_box32_t b{0, 0, surf->width, surf->height};
    pixman_image_t* a8 = p.widened ? Coverage(dc, p.points, true, s, 0, b, false)
                                   : FillCoverage(dc, p.points, dc->st.fillMode, b);
    if (a8) {
      const uint8_t* data = (const uint8_t*)pixman_image_get_data(a8);
      int stride = pixman_image_get_stride(a8);
      std::vector<pixman_box32_t> boxes;
      for (int y = 0; y < surf->height; ++y) {
        const uint8_t* row = data + (size_t)y * stride;
        int x = 0;
        while (x < surf->width) {
          if (row[x] < 128) {
            ++x;
            continue;
          }
          int start = x;
          while (x < surf->width && row[x] >= 128) ++x;
          boxes.push_back(pixman_box32_t{start - dc->origin.x, y - dc->origin.y,
                                         x - dc->origin.x, y + 1 - dc->origin.y});
        }
      }
      pixman_image_unref(a8);
      pixman_region32_fini(&area.r);
      pixman_region32_init_rects(&area.r, boxes.data(), (int)boxes.size());
    }
  }
  return CombineClip(dc, &area.r, mode) != ERROR ? TRUE : FALSE;
}
