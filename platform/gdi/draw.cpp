// Lines, paths, fills and strokes. A pixel is painted when its point lies
// inside the area: fills and geometric pens' strokes are scan-converted here
// at the pixel points in double precision, curves flattened here too (a
// fixed-point converter loses coordinates beyond 2^23 and misplaces pixels
// where edges cross within a row, as a stroke outline does in the inner
// notch of every join); cosmetic pens step one
// pixel per step of the major axis; pixman writes the pixels through the
// clip.
#include <algorithm>
#include <cmath>

#include "platform/gdi/cairo_api.h"
#include "platform/gdi/gdi_core.h"
#include "zr_win/error.h"

namespace zrgdi {
int CombineClip(DC* dc, const pixman_region32_t* rgn, int mode);
}

using namespace zrgdi;

namespace {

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

// The exact aliased coverage of an area: each pixel sampled at its point
// nudged by kNudge right and down, so that integer edges follow the
// top-left rule.
constexpr double kNudge = 1.0 / 256;

struct Edge {
  double x0, y0, x1, y1;  // y0 < y1
  int dir;
};

struct EdgeList {
  // An area of more edges than this is not drawn whole (only input far
  // beyond any real drawing comes near it).
  static constexpr size_t kMaxEdges = 4000000;
  std::vector<Edge> edges;
  void Add(double ax, double ay, double bx, double by, int dir = 1) {
    if (edges.size() >= kMaxEdges) return;
    if (ay == by || !std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) ||
        !std::isfinite(by))
      return;
    if (ay < by)
      edges.push_back(Edge{ax, ay, bx, by, dir});
    else
      edges.push_back(Edge{bx, by, ax, ay, -dir});
  }
};

// Scan-converts the edges into a w x h A8 image: a pixel is set when its
// sample point is inside by the fill mode.
pixman_image_t* ScanEdges(std::vector<Edge>& edges, int fillMode, int w, int h) {
  pixman_image_t* a8 = pixman_image_create_bits(PIXMAN_a8, w, h, nullptr, 0);
  if (!a8) return nullptr;
  uint8_t* data = (uint8_t*)pixman_image_get_data(a8);
  int stride = pixman_image_get_stride(a8);
  std::sort(edges.begin(), edges.end(),
            [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> xs;
  size_t next = 0;
  for (int y = 0; y < h; ++y) {
    double py = y + kNudge;
    while (next < edges.size() && edges[next].y0 <= py) active.push_back(&edges[next++]);
    active.erase(std::remove_if(active.begin(), active.end(),
                                [py](const Edge* e) { return e->y1 <= py; }),
                 active.end());
    xs.clear();
    for (const Edge* e : active)
      xs.push_back({e->x0 + (py - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0), e->dir});
    if (xs.size() < 2) continue;
    std::sort(xs.begin(), xs.end());
    int winding = 0;
    uint8_t* row = data + (size_t)y * stride;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
      winding += xs[k].second;
      bool inside = fillMode == WINDING ? winding != 0 : (k & 1) == 0;
      if (!inside) continue;
      // Crossings far outside the row (a pen wider than any surface) are
      // held to it before they become pixel numbers.
      double a = std::ceil(xs[k].first - kNudge), b = std::ceil(xs[k + 1].first - kNudge);
      int from = (int)std::min((double)w, std::max(0.0, a));
      int to = (int)std::max(0.0, std::min((double)w, b));
      for (int x = from; x < to; ++x) row[x] = 255;
    }
  }
  return a8;
}

// cairo for an area's fill or clip, or null with the last error set: the
// calls that fill an area fail without it, drawing nothing.
const CairoApi* CairoForFill() {
  const CairoApi* c = Cairo();
  if (!c) SetLastError(ERROR_MOD_NOT_FOUND);
  return c;
}

// The edges of a cubic from (x0, y0) within tolerance of the curve, where
// it can touch the w x h box: a piece whose control points all lie beyond
// one side of the box grown by a pixel becomes its chord (the piece and its
// chord enclose nothing of the box), so that curves reaching far away are
// not cut into pieces nobody sees. In double precision throughout: the
// coordinates a path takes reach far beyond what a fixed-point flattener
// holds.
void CurveEdges(EdgeList& list, double x0, double y0, double x1, double y1, double x2, double y2,
                double x3, double y3, int w, int h, int depth = 0) {
  const double lo = -1, hix = w + 1.0, hiy = h + 1.0;
  const bool beyond = std::max({x0, x1, x2, x3}) < lo || std::min({x0, x1, x2, x3}) > hix ||
                      std::max({y0, y1, y2, y3}) < lo || std::min({y0, y1, y2, y3}) > hiy;
  const double dx = x3 - x0, dy = y3 - y0, len = std::hypot(dx, dy);
  auto off = [&](double x, double y) {
    return len > 0 ? std::fabs((x - x0) * dy - (y - y0) * dx) / len : std::hypot(x - x0, y - y0);
  };
  const double tolerance = 0.05;
  if (beyond || depth >= 40 || (off(x1, y1) <= tolerance && off(x2, y2) <= tolerance)) {
    list.Add(x0, y0, x3, y3);
    return;
  }
  const double ax = (x0 + x1) / 2, ay = (y0 + y1) / 2, bx = (x1 + x2) / 2, by = (y1 + y2) / 2,
               cx = (x2 + x3) / 2, cy = (y2 + y3) / 2;
  const double abx = (ax + bx) / 2, aby = (ay + by) / 2, bcx = (bx + cx) / 2, bcy = (by + cy) / 2;
  const double mx = (abx + bcx) / 2, my = (aby + bcy) / 2;
  CurveEdges(list, x0, y0, ax, ay, abx, aby, mx, my, w, h, depth + 1);
  CurveEdges(list, mx, my, bcx, bcy, cx, cy, x3, y3, w, h, depth + 1);
}

pixman_image_t* FillCoverage(const DC* dc, const std::vector<PathPoint>& pts, int fillMode,
                             const pixman_box32_t& bounds) {
  int w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
  if (w <= 0 || h <= 0) return nullptr;
  // Surface coordinates relative to bounds; every figure closed.
  const double ox = (double)dc->origin.x - bounds.x1, oy = (double)dc->origin.y - bounds.y1;
  EdgeList list;
  double sx = 0, sy = 0, cx = 0, cy = 0;
  // A figure is open; there is a current point (after a close, the closed
  // figure's start, from which a line or curve starts the next figure).
  bool open = false, current = false;
  auto begin = [&](double x, double y) {
    if (!current) cx = x, cy = y;
    sx = cx, sy = cy;
    open = current = true;
  };
  for (size_t i = 0; i < pts.size(); ++i) {
    const PathPoint& p = pts[i];
    const double x = p.x + ox, y = p.y + oy;
    switch (p.type & ~1) {
      case 6:
        if (open) list.Add(cx, cy, sx, sy);
        sx = cx = x;
        sy = cy = y;
        open = current = true;
        break;
      case 4:
        if (i + 2 < pts.size()) {
          if (!open) begin(x, y);
          const double x3 = pts[i + 2].x + ox, y3 = pts[i + 2].y + oy;
          CurveEdges(list, cx, cy, x, y, pts[i + 1].x + ox, pts[i + 1].y + oy, x3, y3, w, h);
          cx = x3, cy = y3;
          i += 2;
        }
        break;
      default:
        if (!open) begin(x, y);
        list.Add(cx, cy, x, y);
        cx = x, cy = y;
        break;
    }
    if (pts[i].type & 1) {
      if (open) list.Add(cx, cy, sx, sy);
      cx = sx, cy = sy;
      open = false;
    }
  }
  if (open) list.Add(cx, cy, sx, sy);
  return ScanEdges(list.edges, fillMode, w, h);
}

// Geometric pens. The stroke is the union of convex pieces: a rectangle per
// segment, the joins (a disk, a bevel triangle or a miter quadrilateral on
// the outer side), and the caps; each piece is added counter-clockwise and
// the union scan-converted by the winding rule. (A single stroke outline
// crosses itself in the inner notch of every join, where an outline
// rasteriser easily paints pixels outside the pen's area.)
struct V2 {
  double x, y;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(double k, V2 a) { return {k * a.x, k * a.y}; }
inline double Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline double Cross(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }
inline double Len(V2 a) { return std::sqrt(Dot(a, a)); }

// A vertex of a flattened subpath; smooth vertices lie inside a curve and
// are joined round.
struct StrokePt {
  V2 p;
  bool smooth;
};

class Stroker {
 public:
  Stroker(const Stroke& s, int w, int h) : hw_(s.width / 2), style_(s.style), miter_(s.miterLimit) {
    const double reach = hw_ * std::max(1.0, miter_) + 2;
    box_ = {-reach, -reach, w + reach, h + reach};
    dashes_.assign(s.dashes.begin(), s.dashes.end());
    double period = 0;
    for (double d : dashes_) period += d;
    period_ = period;
  }

  // One subpath: its vertices (consecutive duplicates removed) and whether
  // it is closed.
  void Subpath(std::vector<StrokePt> pts, bool closed) {
    std::vector<StrokePt> v;
    for (const StrokePt& q : pts)
      if (v.empty() || q.p.x != v.back().p.x || q.p.y != v.back().p.y) v.push_back(q);
    if (closed && v.size() > 1 && v.back().p.x == v[0].p.x && v.back().p.y == v[0].p.y)
      v.pop_back();
    if (pts.size() < 2 && !closed) return;  // a lone move draws nothing
    if (v.size() < 2) {
      if (!pts.empty()) Dot0(v[0].p, V2{1, 0});
      return;
    }
    if (!dashes_.empty()) {
      if (period_ <= 0) return;  // all-zero dashes draw nothing
      Dashed(v, closed);
      return;
    }
    if (closed) v.push_back(v[0]);
    Piece(v, closed);
  }

  std::vector<Edge>& Edges() { return list_.edges; }

 private:
  DWORD CapStyle() const { return style_ & PS_ENDCAP_MASK; }
  DWORD JoinStyle() const { return style_ & PS_JOIN_MASK; }

  bool Near(double x0, double y0, double x1, double y1) const {
    return x1 >= box_.x0 && x0 <= box_.x1 && y1 >= box_.y0 && y0 <= box_.y1;
  }

  // A convex polygon, turned counter-clockwise (in y-down coordinates the
  // sign of the area is what counts: all pieces alike).
  void Polygon(const V2* p, int n) {
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y, area = 0;
    for (int i = 0; i < n; ++i) {
      x0 = std::min(x0, p[i].x), x1 = std::max(x1, p[i].x);
      y0 = std::min(y0, p[i].y), y1 = std::max(y1, p[i].y);
      area += Cross(p[i], p[(i + 1) % n]);
    }
    if (area == 0 || !Near(x0, y0, x1, y1)) return;
    const int dir = area > 0 ? 1 : -1;
    for (int i = 0; i < n; ++i) list_.Add(p[i].x, p[i].y, p[(i + 1) % n].x, p[(i + 1) % n].y, dir);
  }

  // Vertices a full circle of the pen's half width needs for its chords to
  // stay within 1/200 pixel of the circle (at most 1024: a pen that wide
  // covers any surface anyway).
  int CircleSteps() const {
    const double tol = 0.005;
    int n = hw_ <= tol ? 8 : (int)std::ceil(M_PI / std::acos(std::max(-1.0, 1 - 2 * tol / hw_)));
    return std::min(std::max(n, 8), 1024);
  }

  // The part of the disk around c from angle a0 turning by sweep (|sweep|
  // at most pi), with the centre as a corner unless the sweep is a half turn.
  void Fan(V2 c, double a0, double sweep) {
    if (!Near(c.x - hw_, c.y - hw_, c.x + hw_, c.y + hw_)) return;
    const double r = hw_ + 0.005;
    const int steps = std::max(1, (int)std::ceil(std::fabs(sweep) / (2 * M_PI) * CircleSteps()));
    std::vector<V2> p;
    p.reserve(steps + 2);
    if (std::fabs(sweep) < M_PI) p.push_back(c);
    for (int i = 0; i <= steps; ++i) {
      double a = a0 + sweep * i / steps;
      p.push_back(V2{c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    Polygon(p.data(), (int)p.size());
  }

  void Disk(V2 c) {
    if (!Near(c.x - hw_, c.y - hw_, c.x + hw_, c.y + hw_)) return;
    const int n = CircleSteps();
    const double r = hw_ + 0.005;
    std::vector<V2> p(n);
    for (int i = 0; i < n; ++i)
      p[i] = V2{c.x + r * std::cos(2 * M_PI * i / n), c.y + r * std::sin(2 * M_PI * i / n)};
    Polygon(p.data(), n);
  }

  // A round cap: the half disk beyond the end c of a line running along u.
  void RoundCap(V2 c, V2 u) {
    double a = std::atan2(u.y, u.x);
    Fan(c, a - M_PI / 2, M_PI);
  }

  // A zero-length piece: round and square caps leave a dot (the square
  // along the direction u).
  void Dot0(V2 c, V2 u) {
    if (CapStyle() == PS_ENDCAP_ROUND) {
      Disk(c);
    } else if (CapStyle() == PS_ENDCAP_SQUARE) {
      V2 n{-u.y, u.x};
      V2 q[4] = {c - hw_ * u - hw_ * n, c + hw_ * u - hw_ * n, c + hw_ * u + hw_ * n,
                 c - hw_ * u + hw_ * n};
      Polygon(q, 4);
    }
  }

  // A segment's rectangle, lengthened by half the width at a square cap.
  void Segment(V2 a, V2 b, bool capA, bool capB) {
    V2 d = b - a;
    double len = Len(d);
    if (len == 0) return;
    V2 u = (1 / len) * d, n{-u.y, u.x};
    if (capA && CapStyle() == PS_ENDCAP_SQUARE) a = a - hw_ * u;
    if (capB && CapStyle() == PS_ENDCAP_SQUARE) b = b + hw_ * u;
    V2 q[4] = {a - hw_ * n, b - hw_ * n, b + hw_ * n, a + hw_ * n};
    Polygon(q, 4);
    if (CapStyle() == PS_ENDCAP_ROUND) {
      if (capA) RoundCap(a, -1.0 * u);
      if (capB) RoundCap(b, u);
    }
  }

  void Join(V2 v, V2 u1, V2 u2, bool smooth) {
    double cross = Cross(u1, u2), dot = Dot(u1, u2);
    if (smooth || JoinStyle() == PS_JOIN_ROUND) {
      // The wedge of the disk between the two segments' outer corners (the
      // whole disk where the line turns straight back).
      if (cross == 0) {
        if (dot < 0) Disk(v);
        return;
      }
      const double s = cross > 0 ? -1 : 1;
      double a1 = std::atan2(s * u1.x, -s * u1.y), a2 = std::atan2(s * u2.x, -s * u2.y);
      double sweep = a2 - a1;
      while (sweep > M_PI) sweep -= 2 * M_PI;
      while (sweep < -M_PI) sweep += 2 * M_PI;
      Fan(v, a1, sweep);
      return;
    }
    if (cross == 0) return;  // straight on (or straight back: nothing outside the segments)
    if (!Near(v.x - hw_ * miter_, v.y - hw_ * miter_, v.x + hw_ * miter_, v.y + hw_ * miter_))
      return;
    const double s = cross > 0 ? -1 : 1;  // the outer side
    V2 n1{-u1.y, u1.x}, n2{-u2.y, u2.x};
    V2 c1 = v + (s * hw_) * n1, c2 = v + (s * hw_) * n2;
    if (JoinStyle() == PS_JOIN_MITER && miter_ * miter_ * (1 + dot) >= 2) {
      double k = Cross(c2 - c1, u2) / cross;
      V2 q[4] = {v, c1, c1 + k * u1, c2};
      Polygon(q, 4);
    } else {
      V2 q[3] = {v, c1, c2};
      Polygon(q, 3);
    }
  }

  // A run of vertices drawn as one line: joins inside, caps at the ends
  // unless the run is a closed ring (last vertex = first).
  void Piece(const std::vector<StrokePt>& v, bool ring) {
    const size_t n = v.size();
    if (n < 2) return;
    for (size_t i = 0; i + 1 < n; ++i)
      Segment(v[i].p, v[i + 1].p, !ring && i == 0, !ring && i + 2 == n);
    for (size_t i = 1; i + 1 < n; ++i) {
      V2 u1 = v[i].p - v[i - 1].p, u2 = v[i + 1].p - v[i].p;
      Join(v[i].p, (1 / Len(u1)) * u1, (1 / Len(u2)) * u2, v[i].smooth);
    }
    if (ring) {
      V2 u1 = v[n - 1].p - v[n - 2].p, u2 = v[1].p - v[0].p;
      Join(v[0].p, (1 / Len(u1)) * u1, (1 / Len(u2)) * u2, v[0].smooth);
    }
  }

  // The dash pattern walked along the subpath from its start; on a closed
  // subpath a dash running through the start continues into the first one.
  // Far from the surface whole cycles of the pattern are stepped over.
  void Dashed(std::vector<StrokePt> v, bool closed) {
    if (closed) v.push_back(v[0]);
    // After a cycle the pattern is where it started (an odd count of
    // lengths swaps on and off after one pass).
    const double cycle = period_ * (dashes_.size() % 2 ? 2 : 1);
    size_t index = 0;
    double left = dashes_[0];
    bool on = true;
    struct Run {
      std::vector<StrokePt> pts;
      V2 dir;
    };
    std::vector<Run> runs;
    Run cur;
    bool firstFromStart = true;
    auto flush = [&](V2 u) {
      if (cur.pts.empty()) return;
      cur.dir = u;
      runs.push_back(cur);
      cur.pts.clear();
    };
    for (size_t i = 0; i + 1 < v.size(); ++i) {
      const V2 a = v[i].p, d = v[i + 1].p - a;
      const double len = Len(d);
      const V2 u = (1 / len) * d;
      double t0, t1;
      ClipSegment(a, u, len, t0, t1);
      double pos = 0;
      if (on && cur.pts.empty()) cur.pts.push_back(StrokePt{a, false});
      while (pos < len) {
        const bool before = pos < t0 - 2 * cycle, after = pos > t1 + cycle;
        if (before || after) {
          double target = before ? t0 - cycle : len;
          double skip = std::floor((target - pos) / cycle) * cycle;
          if (skip >= cycle) {
            if (runs.empty()) firstFromStart = false;
            if (on) {
              cur.pts.push_back(StrokePt{a + pos * u, false});
              flush(u);
            }
            pos += skip;
            if (on) cur.pts.push_back(StrokePt{a + pos * u, false});
            if (pos >= len) break;
          }
        }
        const double step = std::min(left, len - pos);
        pos += step;
        left -= step;
        if (left > 0) break;  // the segment ends inside this dash or gap
        const V2 at = a + pos * u;
        if (on) {
          if (cur.pts.empty()) cur.pts.push_back(StrokePt{at, false});
          cur.pts.push_back(StrokePt{at, false});
          flush(u);
        }
        index = (index + 1) % dashes_.size();
        left = dashes_[index];
        on = !on;
        if (on) cur.pts.push_back(StrokePt{at, false});
      }
      if (on && !cur.pts.empty()) cur.pts.push_back(StrokePt{v[i + 1].p, v[i + 1].smooth});
      lastDir_ = u;
    }
    if (closed && on && runs.empty() && firstFromStart && !cur.pts.empty()) {
      // One dash all the way round: the figure stays closed.
      Piece(v, true);
      return;
    }
    if (closed && on && !cur.pts.empty() && !runs.empty() && firstFromStart) {
      // The last dash runs through the start into the first.
      cur.pts.back().smooth = v[0].smooth;
      cur.pts.insert(cur.pts.end(), runs[0].pts.begin() + 1, runs[0].pts.end());
      runs[0].pts = cur.pts;
      cur.pts.clear();
    }
    flush(lastDir_);
    for (Run& run : runs) Emit(run.pts, run.dir);
  }

  void Emit(const std::vector<StrokePt>& run, V2 dir) {
    std::vector<StrokePt> v;
    for (const StrokePt& q : run) {
      if (v.empty() || q.p.x != v.back().p.x || q.p.y != v.back().p.y)
        v.push_back(q);
      else
        v.back().smooth = v.back().smooth || q.smooth;
    }
    if (v.size() == 1)
      Dot0(v[0].p, dir);
    else
      Piece(v, false);
  }

  // The part [t0, t1] of the segment a + t u (0 <= t <= len) within the box.
  void ClipSegment(V2 a, V2 u, double len, double& t0, double& t1) const {
    t0 = 0, t1 = len;
    const double p[4] = {-u.x, u.x, -u.y, u.y};
    const double q[4] = {a.x - box_.x0, box_.x1 - a.x, a.y - box_.y0, box_.y1 - a.y};
    for (int k = 0; k < 4; ++k) {
      if (p[k] == 0) {
        if (q[k] < 0) t0 = len, t1 = 0;
        continue;
      }
      double r = q[k] / p[k];
      if (p[k] < 0)
        t0 = std::max(t0, r);
      else
        t1 = std::min(t1, r);
    }
    if (t0 > t1) t0 = len, t1 = 0;
  }

  double hw_;
  DWORD style_;
  double miter_;
  std::vector<double> dashes_;
  double period_ = 0;
  struct {
    double x0, y0, x1, y1;
  } box_;
  EdgeList list_;
  V2 lastDir_{1, 0};
};
// A cubic's points after its start, within 1/50 pixel of the curve.
void FlattenCurve(V2 p0, V2 p1, V2 p2, V2 p3, std::vector<StrokePt>& out) {
  V2 dd1 = p0 - 2.0 * p1 + p2, dd2 = p1 - 2.0 * p2 + p3;
  double m = std::max(Len(dd1), Len(dd2));
  double n = std::ceil(std::sqrt(0.75 * m / 0.02));
  int count = std::isfinite(n) ? (int)std::min(std::max(n, 1.0), 10000.0) : 1;
  for (int k = 1; k <= count; ++k) {
    double t = (double)k / count, u = 1 - t;
    V2 q = (u * u * u) * p0 + (3 * u * u * t) * p1 + (3 * u * t * t) * p2 + (t * t * t) * p3;
    out.push_back(StrokePt{k == count ? p3 : q, k != count});
  }
}

// The aliased coverage of a geometric pen's stroke within bounds (surface
// coordinates; the path in logical ones): an A8 image, row 0 at bounds.y1.
pixman_image_t* StrokeCoverage(const DC* dc, const std::vector<PathPoint>& pts, const Stroke& s,
                               const pixman_box32_t& bounds) {
  int w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
  if (w <= 0 || h <= 0) return nullptr;
  const double ox = dc->origin.x - bounds.x1, oy = dc->origin.y - bounds.y1;
  Stroker stroker(s, w, h);
  std::vector<StrokePt> sub;
  bool closed = false;
  V2 start{0, 0};
  auto finish = [&]() {
    if (!sub.empty()) stroker.Subpath(sub, closed);
    sub.clear();
    closed = false;
  };
  for (size_t i = 0; i < pts.size(); ++i) {
    const PathPoint& p = pts[i];
    V2 q{p.x + ox, p.y + oy};
    const int type = p.type & ~1;
    if (type == 6 || (sub.empty() && !closed)) {
      // A move, or a line or curve with no current point: a new subpath.
      finish();
      start = q;
      sub.push_back(StrokePt{q, false});
      if (type == 4) {
        // A curve from nowhere starts at its first control point.
        if (i + 2 < pts.size()) {
          FlattenCurve(q, q, V2{pts[i + 1].x + ox, pts[i + 1].y + oy},
                       V2{pts[i + 2].x + ox, pts[i + 2].y + oy}, sub);
          i += 2;
        }
      }
    } else if (type == 4) {
      if (i + 2 < pts.size()) {
        FlattenCurve(sub.back().p, q, V2{pts[i + 1].x + ox, pts[i + 1].y + oy},
                     V2{pts[i + 2].x + ox, pts[i + 2].y + oy}, sub);
        i += 2;
      }
    } else {
      sub.push_back(StrokePt{q, false});
    }
    if (pts[i].type & 1) {
      closed = true;
      finish();
      // What follows without a move starts where the figure did.
      sub.push_back(StrokePt{start, false});
      closed = false;
    }
  }
  finish();
  return ScanEdges(stroker.Edges(), WINDING, w, h);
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

// An area's points as the coverage routines take them, at their surface
// place less the origin. Under a right-to-left layout x is mirrored so that
// the pixels are exactly those of the area drawn left to right, mirrored:
// logical pixel i, sampled at i + kNudge, is surface pixel width - 1 - i,
// sampled at width - 1 - i + kNudge.
std::vector<PathPoint> AreaPoints(const DC* dc, const std::vector<PathPoint>& pts) {
  std::vector<PathPoint> out = pts;
  if (dc->rtl)
    for (PathPoint& p : out) p.x = dc->layoutWidth - 1 + 2 * kNudge - p.x;
  return out;
}

void PaintArea(DC* dc, const std::vector<PathPoint>& logical, bool stroke, const Stroke& s,
                  int fillMode, COLORREF colour) {
  const std::vector<PathPoint> pts = AreaPoints(dc, logical);
  pixman_box32_t b;
  if (!PathBounds(dc, pts, stroke ? s.width * std::max(1.0, s.miterLimit) : 0, &b)) return;
  pixman_image_t* a8 =
      stroke ? StrokeCoverage(dc, pts, s, b) : FillCoverage(dc, pts, fillMode, b);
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
  // Pixels are stepped on: under a right-to-left layout pixel x is
  // width - 1 - x.
  if (dc->rtl)
    for (auto& line : lines)
      for (POINT& p : line) p.x = ClampInt((int64_t)dc->layoutWidth - 1 - p.x);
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

// False, with nothing drawn, when the area cannot be filled (no cairo).
bool FillWithBrush(DC* dc, const std::vector<PathPoint>& pts) {
  const Brush* b = dc->st.brush;
  if (!b || b->style != BS_SOLID || pts.empty()) return true;
  if (!CairoForFill()) return false;
  PaintArea(dc, pts, false, Stroke(), dc->st.fillMode, b->colour);
  return true;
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
  if (!FillWithBrush(dc, pts)) return FALSE;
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
  return FillWithBrush(dc, p.points) ? TRUE : FALSE;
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
  if (!FillWithBrush(dc, p.points)) return FALSE;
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
  // Without cairo no filled area is had, and the clip stays as it was.
  if (!p.widened && !p.points.empty() && !CairoForFill()) return FALSE;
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
    const std::vector<PathPoint> pts = AreaPoints(dc, p.points);
    pixman_image_t* a8 = p.widened ? StrokeCoverage(dc, pts, s, b)
                                   : FillCoverage(dc, pts, dc->st.fillMode, b);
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
          boxes.push_back(pixman_box32_t{start, y, x, y + 1});
        }
      }
      pixman_image_unref(a8);
      pixman_region32_fini(&area.r);
      pixman_region32_init_rects(&area.r, boxes.data(), (int)boxes.size());
      RegionToLogical(dc, &area.r);
    }
  }
  return CombineClip(dc, &area.r, mode) != ERROR ? TRUE : FALSE;
}
