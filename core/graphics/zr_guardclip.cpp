#include "core/graphics/zr_guardclip.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Room left between what the device shows (and the pen's reach) and the
// guard's sides: nothing drawn along the sides can show, and points cut
// there lie so far out that rounding them moves nothing visible by more
// than the rounding of the points kept.
constexpr double kGuardMargin = 4096;
// A curve piece whose control points lie this close (device pixels) to its
// chord is taken as its chord.
constexpr double kFlatness = 1.0 / 64;
constexpr int kMaxDepth = 60;

struct Pt {
  double x, y;
};

// How the way from the previous node to a node runs.
enum Kind { kMove, kLine, kCurve, kRun };

struct Node {
  double x = 0, y = 0;  // device
  // The length along the figure, in the pen's space, from its start to
  // here: leaving the node (s) and arriving at it (sIn; they differ only at
  // the start of a closed figure, reached again by the closing line).
  double s = 0, sIn = 0;
  int src = -1;  // the path's point, or -1 for a point made here
  Kind kind = kLine;
  // kRun: the guard side it runs along; a figure's first node made by a
  // cut: the side it lies on. 0 left, 1 right, 2 top, 3 bottom.
  int side = -1;
  bool start = false;  // the figure's first point
  Pt c1{0, 0}, c2{0, 0};  // kCurve: the control points (device)
  int c1src = -1, c2src = -1;
};

struct Figure {
  std::vector<Node> nodes;
  bool closed = false;
  int first = 0, last = -1;  // the path's points it was made of
  bool implicitStart = false;  // starts without a move of its own
};

// The path's matrix, in double precision, and the pen's space.
struct Space {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool invertible = true;
  double ia = 1, ib = 0, ic = 0, id = 1;  // the inverse's linear part
  bool penInDevice = false;

  explicit Space(const CZR_AffineMatrix* m, bool deviceSpacePen) : penInDevice(deviceSpacePen) {
    if (m) {
      a = m->a, b = m->b, c = m->c, d = m->d, e = m->e, f = m->f;
    }
    const double det = a * d - b * c;
    invertible = det != 0 && std::isfinite(det);
    if (invertible) {
      ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
      invertible = std::isfinite(ia) && std::isfinite(ib) && std::isfinite(ic) && std::isfinite(id);
    }
  }
  Pt Device(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  Pt World(double x, double y) const {
    x -= e, y -= f;
    return {ia * x + ic * y, ib * x + id * y};
  }
  // A device point in the pen's space.
  Pt Pen(Pt p) const { return penInDevice ? p : World(p.x, p.y); }
  // The length of the device vector (dx, dy) in the pen's space.
  double PenLength(double dx, double dy) const {
    if (penInDevice) return std::hypot(dx, dy);
    return std::hypot(ia * dx + ic * dy, ib * dx + id * dy);
  }
};

bool Finite(double v) { return std::isfinite(v); }

bool InsideBox(const ZR_GuardBox& g, double x, double y) {
  return x >= g.left && x <= g.right && y >= g.top && y <= g.bottom;
}

// Whether every point of the path lies, finite, within the guard in device
// space (the common case, decided without building anything).
bool AllWithin(const CZR_Path* path, const Space& space, const ZR_GuardBox& g) {
  const int n = path->GetPointCount();
  const ZR_PathPoint* pts = path->GetPoints();
  for (int i = 0; i < n; ++i) {
    const Pt p = space.Device(pts[i].m_PointX, pts[i].m_PointY);
    if (!InsideBox(g, p.x, p.y)) return false;  // also for a coordinate that is not finite
  }
  return true;
}

// The figures of a path, their nodes the path's own points (curves whole).
// False when a point is not finite in device space.
bool BuildFigures(const CZR_Path* path, const Space& space, ZR_GuardFigures rule,
                  std::vector<Figure>& figures) {
  const int n = path->GetPointCount();
  const ZR_PathPoint* pts = path->GetPoints();
  auto node = [&](int i, Kind kind) {
    Node v;
    const Pt p = space.Device(pts[i].m_PointX, pts[i].m_PointY);
    v.x = p.x, v.y = p.y;
    v.src = i;
    v.kind = kind;
    return v;
  };
  Figure cur;
  int closedStart = -1;  // after a close mark ending a figure: its first point
  auto flush = [&]() {
    if (!cur.nodes.empty()) figures.push_back(std::move(cur));
    cur = Figure();
  };
  for (int i = 0; i < n; ++i) {
    const int type = pts[i].Type();
    if (type == ZR_PT_MOVETO || cur.nodes.empty()) {
      flush();
      cur.first = i;
      if (type != ZR_PT_MOVETO && closedStart >= 0) {
        // Starts where the closed figure did; the point is drawn to from
        // there.
        Node s = node(closedStart, kMove);
        s.start = true;
        cur.nodes.push_back(s);
        cur.implicitStart = true;
      } else {
        // A move, or a first point of another kind, starts the figure.
        Node s = node(i, kMove);
        s.start = true;
        cur.nodes.push_back(s);
        cur.last = i;
        closedStart = -1;
        if (pts[i].m_Flag & ZR_PT_CLOSEFIGURE) cur.closed = true;
        continue;
      }
    }
    if (type == ZR_PT_BEZIERTO) {
      // A curve cut short ends the path.
      if (i + 2 >= n) break;
      Node v = node(i + 2, kCurve);
      const Pt p1 = space.Device(pts[i].m_PointX, pts[i].m_PointY);
      const Pt p2 = space.Device(pts[i + 1].m_PointX, pts[i + 1].m_PointY);
      v.c1 = p1, v.c2 = p2;
      v.c1src = i, v.c2src = i + 1;
      cur.nodes.push_back(v);
      i += 2;
    } else {
      cur.nodes.push_back(node(i, kLine));
    }
    cur.last = i;
    if (pts[i].m_Flag & ZR_PT_CLOSEFIGURE) {
      cur.closed = true;
      if (rule == ZR_GUARD_CLOSE_ENDS_FIGURE) {
        closedStart = cur.nodes[0].src;
        flush();
      }
    }
  }
  flush();
  for (const Figure& fig : figures)
    for (const Node& v : fig.nodes)
      if (!Finite(v.x) || !Finite(v.y) ||
          (v.kind == kCurve && (!Finite(v.c1.x) || !Finite(v.c1.y) || !Finite(v.c2.x) ||
                                !Finite(v.c2.y))))
        return false;
  return true;
}

// Halved before they are added, so that far points do not overflow.
Pt Middle(Pt p, Pt q) { return {p.x / 2 + q.x / 2, p.y / 2 + q.y / 2}; }

// The halves of the cubic p[0..3], split at its middle.
void Halve(const Pt p[4], Pt left[4], Pt right[4]) {
  const Pt a = Middle(p[0], p[1]), b = Middle(p[1], p[2]), c = Middle(p[2], p[3]);
  const Pt ab = Middle(a, b), bc = Middle(b, c), m = Middle(ab, bc);
  left[0] = p[0], left[1] = a, left[2] = ab, left[3] = m;
  right[0] = m, right[1] = bc, right[2] = c, right[3] = p[3];
}

// The length of a cubic's arc (points in the pen's space).
double ArcLength(Pt p0, Pt p1, Pt p2, Pt p3, int depth = 0) {
  const double chord = std::hypot(p3.x - p0.x, p3.y - p0.y);
  const double poly = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p1.x, p2.y - p1.y) +
                      std::hypot(p3.x - p2.x, p3.y - p2.y);
  if (poly - chord <= 1e-9 * poly || depth >= 30) return (chord + poly) / 2;
  const Pt p[4] = {p0, p1, p2, p3};
  Pt l[4], r[4];
  Halve(p, l, r);
  return ArcLength(l[0], l[1], l[2], l[3], depth + 1) + ArcLength(r[0], r[1], r[2], r[3], depth + 1);
}

double CurveLength(const Space& space, Pt p0, Pt p1, Pt p2, Pt p3) {
  return ArcLength(space.Pen(p0), space.Pen(p1), space.Pen(p2), space.Pen(p3));
}

// A node's point (or control point: `src` its path point, `device` where it
// lies) in the pen's space: the path's own point where the pen is in the
// path's space, so that lengths along the path are measured on the points
// as given.
Pt PenPos(const Space& space, const CZR_Path* path, int src, Pt device) {
  if (space.penInDevice || src < 0) return space.Pen(device);
  return {path->GetPointX(src), path->GetPointY(src)};
}

// The length of the line from node a to node b in the pen's space.
double PenDistance(const Space& space, const CZR_Path* path, const Node& a, const Node& b) {
  const Pt p = PenPos(space, path, a.src, {a.x, a.y}), q = PenPos(space, path, b.src, {b.x, b.y});
  return std::hypot(q.x - p.x, q.y - p.y);
}

// Lengths along each figure, from the path's own points where the pen is in
// the path's space.
void MeasureFigure(Figure& fig, const Space& space, const CZR_Path* path) {
  auto penPos = [&](int src, Pt device) { return PenPos(space, path, src, device); };
  double s = 0;
  for (size_t i = 0; i < fig.nodes.size(); ++i) {
    Node& v = fig.nodes[i];
    if (i > 0) {
      const Node& p = fig.nodes[i - 1];
      if (v.kind == kCurve)
        s += ArcLength(penPos(p.src, {p.x, p.y}), penPos(v.c1src, v.c1), penPos(v.c2src, v.c2),
                       penPos(v.src, {v.x, v.y}));
      else
        s += PenDistance(space, path, p, v);
    }
    v.s = v.sIn = s;
  }
}

struct Box {
  double x0, y0, x1, y1;
};

Box CurveBox(Pt p0, Pt p1, Pt p2, Pt p3) {
  return {std::min({p0.x, p1.x, p2.x, p3.x}), std::min({p0.y, p1.y, p2.y, p3.y}),
          std::max({p0.x, p1.x, p2.x, p3.x}), std::max({p0.y, p1.y, p2.y, p3.y})};
}

bool Flat(Pt p0, Pt p1, Pt p2, Pt p3) {
  const double dx = p3.x - p0.x, dy = p3.y - p0.y, len = std::hypot(dx, dy);
  auto off = [&](Pt q) {
    if (len == 0) return std::hypot(q.x - p0.x, q.y - p0.y);
    return std::fabs((q.x - p0.x) * dy - (q.y - p0.y) * dx) / len;
  };
  return off(p1) <= kFlatness && off(p2) <= kFlatness;
}

// The curve from `from` through p1, p2 to p3 as nodes within reach of the
// guard: pieces inside it stay curves, pieces wholly outside become their
// chords (a chord and its piece enclose nothing of the guard, and neither
// is drawn where it shows), pieces crossing a side are split until flat.
void SplitCurve(const Space& space, const ZR_GuardBox& g, Pt p0, Pt p1, Pt p2, Pt p3, double& s,
                std::vector<Node>& out, int depth) {
  const Box b = CurveBox(p0, p1, p2, p3);
  const bool inside = b.x0 >= g.left && b.x1 <= g.right && b.y0 >= g.top && b.y1 <= g.bottom;
  const bool outside = b.x1 < g.left || b.x0 > g.right || b.y1 < g.top || b.y0 > g.bottom;
  if (inside || outside || depth >= kMaxDepth || Flat(p0, p1, p2, p3)) {
    Node v;
    v.x = p3.x, v.y = p3.y;
    s += CurveLength(space, p0, p1, p2, p3);
    v.s = v.sIn = s;
    if (inside) {
      v.kind = kCurve;
      v.c1 = p1, v.c2 = p2;
    }
    out.push_back(v);
    return;
  }
  const Pt p[4] = {p0, p1, p2, p3};
  Pt l[4], r[4];
  Halve(p, l, r);
  SplitCurve(space, g, l[0], l[1], l[2], l[3], s, out, depth + 1);
  SplitCurve(space, g, r[0], r[1], r[2], r[3], s, out, depth + 1);
}

// Curves reaching beyond the guard are split (see SplitCurve); the lengths
// along the figure stay those of the whole curves.
void SplitFarCurves(Figure& fig, const Space& space, const ZR_GuardBox& g) {
  std::vector<Node> nodes;
  nodes.reserve(fig.nodes.size());
  for (size_t i = 0; i < fig.nodes.size(); ++i) {
    const Node& v = fig.nodes[i];
    if (v.kind != kCurve || i == 0 ||
        (InsideBox(g, v.c1.x, v.c1.y) && InsideBox(g, v.c2.x, v.c2.y) && InsideBox(g, v.x, v.y) &&
         InsideBox(g, nodes.back().x, nodes.back().y))) {
      nodes.push_back(v);
      continue;
    }
    const Node& p = nodes.back();
    double s = p.s;
    const size_t from = nodes.size();
    SplitCurve(space, g, {p.x, p.y}, v.c1, v.c2, {v.x, v.y}, s, nodes, 0);
    // The last piece ends at the curve's own end point.
    Node& end = nodes.back();
    const Kind kind = end.kind;
    const Pt c1 = end.c1, c2 = end.c2;
    end = v;
    end.kind = kind;
    end.c1 = c1, end.c2 = c2;
    end.c1src = end.c2src = -1;
    if (kind == kCurve && nodes.size() - from == 1) {
      end.c1src = v.c1src;
      end.c2src = v.c2src;
    }
  }
  fig.nodes.swap(nodes);
}

double SideLine(const ZR_GuardBox& g, int k) {
  switch (k) {
    case 0: return g.left;
    case 1: return g.right;
    case 2: return g.top;
    default: return g.bottom;
  }
}

// Whether the point (x, y) lies on the guard's side of side k.
bool Within(double x, double y, int k, const ZR_GuardBox& g) {
  switch (k) {
    case 0: return x >= g.left;
    case 1: return x <= g.right;
    case 2: return y >= g.top;
    default: return y <= g.bottom;
  }
}

// A point of a straight way and the length along the figure there.
struct WayPoint {
  double x, y, s;
};

// Ends of a way within this distance of the origin (device pixels) are
// near enough to cut from: a crossing worked out from one is off by no more
// than a rounding of the coordinates near it.
constexpr double kNearEnough = 16777216;  // 2^24

// Where the straight way from a to b crosses the line x = `line` (`across`
// x) or y = `line`; a and b lie on either side of it, or one on it. The
// crossing is worked out from the end nearer it, so that its error does not
// grow with how far the other end lies. A way whose ends both lie far away
// and far apart is halved first until an end lies near the crossing: a
// midpoint is as exact as a point where it lies.
WayPoint Crossing(WayPoint a, WayPoint b, bool across, double line) {
  auto at = [across](const WayPoint& w) { return across ? w.x : w.y; };
  auto size = [](const WayPoint& w) { return std::max(std::fabs(w.x), std::fabs(w.y)); };
  // Each halving halves the way's span; after a few thousand nothing is
  // left to halve.
  for (int i = 0; i < 4096; ++i) {
    const double nearer = std::min(size(a), size(b));
    const double span = std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y));
    if (nearer <= kNearEnough || !(span > nearer / 2)) break;
    const WayPoint m{a.x / 2 + b.x / 2, a.y / 2 + b.y / 2, a.s / 2 + b.s / 2};
    if (at(m) == line) return m;
    if ((at(m) < line) == (at(a) < line))
      a = m;
    else
      b = m;
  }
  // From the end nearer the crossing: the fraction of the way from it is at
  // most one half.
  double u = (line - at(a)) / (at(b) - at(a));
  const bool fromA = u <= 0.5;
  const WayPoint& from = fromA ? a : b;
  const WayPoint& to = fromA ? b : a;
  if (!fromA) u = (line - at(b)) / (at(a) - at(b));
  if (!(u >= 0)) u = 0;
  if (u > 1) u = 1;
  WayPoint m;
  m.x = across ? line : from.x + u * (to.x - from.x);
  m.y = across ? from.y + u * (to.y - from.y) : line;
  m.s = from.s + u * (to.s - from.s);
  return m;
}

// Where the way from a to b (a line or a run) crosses side k.
Node Cut(const Node& a, const Node& b, int k, const ZR_GuardBox& g) {
  const WayPoint c = Crossing({a.x, a.y, a.s}, {b.x, b.y, b.sIn}, k < 2, SideLine(g, k));
  Node m;
  m.x = c.x;
  m.y = c.y;
  m.s = m.sIn = c.s;
  m.kind = b.kind == kCurve ? kLine : b.kind;
  m.side = b.side;
  return m;
}

// One side of the guard: the parts of the figure beyond it are dropped and
// the points where it leaves and comes back are joined along the side. A
// closed figure is taken round; an open one drops what lies beyond the side
// before its first point within and after its last.
std::vector<Node> ClipSide(const std::vector<Node>& in, bool closed, int k, const ZR_GuardBox& g) {
  std::vector<Node> out;
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const Node& cur = in[i];
    if (!closed && i == 0) {
      if (Within(cur.x, cur.y, k, g)) out.push_back(cur);
      continue;
    }
    const Node& prev = in[(i + n - 1) % n];
    const bool ic = Within(cur.x, cur.y, k, g), ip = Within(prev.x, prev.y, k, g);
    if (ic) {
      if (!ip) {
        Node m = Cut(prev, cur, k, g);
        m.kind = !closed && out.empty() ? kMove : kRun;
        m.side = k;
        out.push_back(m);
      }
      out.push_back(cur);
    } else if (ip) {
      out.push_back(Cut(prev, cur, k, g));
    }
  }
  if (!closed && !out.empty()) out[0].kind = kMove;
  return out;
}

std::vector<Node> ClipToGuard(std::vector<Node> nodes, bool closed, const ZR_GuardBox& g) {
  for (int k = 0; k < 4 && !nodes.empty(); ++k) nodes = ClipSide(nodes, closed, k, g);
  return nodes;
}

class Emitter {
 public:
  Emitter(const CZR_Path* path, const CZR_AffineMatrix* matrix, const Space& space, bool world)
      : path_(path), matrix_(matrix), space_(space), world_(world) {}

  void Point(double x, double y, int src, int32_t flag) {
    ZR_PathPoint p;
    if (src >= 0) {
      p.m_PointX = path_->GetPointX(src);
      p.m_PointY = path_->GetPointY(src);
      if (!world_ && matrix_) matrix_->TransformPoint(p.m_PointX, p.m_PointY);
    } else if (world_) {
      const Pt w = space_.World(x, y);
      p.m_PointX = (float)w.x;
      p.m_PointY = (float)w.y;
    } else {
      p.m_PointX = (float)x;
      p.m_PointY = (float)y;
    }
    p.m_Flag = flag;
    points_.push_back(p);
  }
  void To(const Node& v) {
    if (v.kind == kCurve) {
      Point(v.c1.x, v.c1.y, v.c1src, ZR_PT_BEZIERTO);
      Point(v.c2.x, v.c2.y, v.c2src, ZR_PT_BEZIERTO);
      Point(v.x, v.y, v.src, ZR_PT_BEZIERTO);
    } else {
      Point(v.x, v.y, v.src, ZR_PT_LINETO);
    }
  }
  void Move(const Node& v) { Point(v.x, v.y, v.src, ZR_PT_MOVETO); }
  // Out from the guard's side k at v and back, adding `length` in the
  // pen's space to the figure.
  void Spur(const Node& v, int k, double length) {
    const double nx = k == 0 ? -1 : k == 1 ? 1 : 0, ny = k == 2 ? -1 : k == 3 ? 1 : 0;
    const double unit = space_.PenLength(nx, ny);
    if (!(unit > 0) || !(length > 0)) return;
    const double reach = length / 2 / unit;
    Point(v.x + reach * nx, v.y + reach * ny, -1, ZR_PT_LINETO);
    Point(v.x, v.y, v.src, ZR_PT_LINETO);
  }
  void Close() {
    if (!points_.empty()) points_.back().m_Flag |= ZR_PT_CLOSEFIGURE;
  }
  void Copy(int from, int to) {
    for (int i = from; i <= to; ++i) {
      ZR_PathPoint p = path_->GetPoints()[i];
      if (!world_ && matrix_) matrix_->TransformPoint(p.m_PointX, p.m_PointY);
      points_.push_back(p);
    }
  }
  bool Finish(CZR_Path* out) {
    if (!out->ResizeDiscard((int)points_.size())) return false;
    for (size_t i = 0; i < points_.size(); ++i)
      out->SetPoint((int)i, points_[i].m_PointX, points_[i].m_PointY, points_[i].m_Flag);
    return true;
  }

 private:
  const CZR_Path* path_;
  const CZR_AffineMatrix* matrix_;
  const Space& space_;
  bool world_;
  std::vector<ZR_PathPoint> points_;
};

// `length` past its whole dash cycles; 0 where that is all but nothing or
// all but a whole cycle.
double PastCycles(double length, double cycle) {
  double pad = std::fmod(length, cycle);
  if (pad < 0) pad += cycle;
  return pad > 1e-9 * cycle && pad < cycle * (1 - 1e-9) ? pad : 0;
}

// The length a run along the guard must gain, at most one cycle, so that
// the dash pattern after it is where it was after what it replaces.
double Shortfall(const Space& space, const Node& from, const Node& to, double cycle) {
  const double have = space.PenLength(to.x - from.x, to.y - from.y);
  return PastCycles(to.sIn - from.s - have, cycle);
}

void EmitStroke(Emitter& em, const std::vector<Node>& nodes, bool closed, const Space& space,
                double cycle) {
  if (nodes.size() < 2) return;
  em.Move(nodes[0]);
  if (cycle > 0 && !closed && nodes[0].side >= 0)
    em.Spur(nodes[0], nodes[0].side, PastCycles(nodes[0].s, cycle));
  for (size_t i = 1; i < nodes.size(); ++i) {
    const Node& v = nodes[i];
    if (v.kind == kRun && cycle > 0)
      em.Spur(nodes[i - 1], v.side, Shortfall(space, nodes[i - 1], v, cycle));
    em.To(v);
  }
  if (closed) {
    const Node& first = nodes[0];
    if (first.kind == kRun && cycle > 0)
      em.Spur(nodes.back(), first.side, Shortfall(space, nodes.back(), first, cycle));
    em.Close();
  }
}

void EmitFill(Emitter& em, std::vector<Node> nodes) {
  if (nodes.size() < 2) return;
  // The closing line runs into the first node: not a curve's end.
  size_t at = 0;
  while (at < nodes.size() && nodes[at].kind == kCurve) ++at;
  if (at == nodes.size()) return;
  std::rotate(nodes.begin(), nodes.begin() + at, nodes.end());
  em.Move(nodes[0]);
  for (size_t i = 1; i < nodes.size(); ++i) em.To(nodes[i]);
  em.Close();
}

double CapFactor(int cap) { return cap == CZR_StrokeState::LineCapSquare ? M_SQRT2 : 1.0; }

// The miter factor of the join turning from direction u1 to u2 (pen space;
// not normalised): how many half widths the join reaches from its vertex.
double JoinFactor(const ZR_GuardPen& pen, Pt u1, Pt u2) {
  if (pen.lineJoin != CZR_StrokeState::LineJoinMiter) return 1;
  const double l1 = std::hypot(u1.x, u1.y), l2 = std::hypot(u2.x, u2.y);
  if (!(l1 > 0) || !(l2 > 0)) return 1;
  const double dot = (u1.x * u2.x + u1.y * u2.y) / (l1 * l2);
  const double limit = std::max(1.0, pen.miterLimit);
  const double half = (1 + dot) / 2;  // sin^2 of half the angle between the segments
  if (limit * limit * half >= 1) return half > 0 ? std::max(1.0, 1 / std::sqrt(half)) : 1;
  return pen.miterClipped ? limit : 1;
}

}  // namespace

double ZRGE_MatrixStretch(const CZR_AffineMatrix* m) {
  if (!m) return 1;
  const double a = m->a, b = m->b, c = m->c, d = m->d;
  const double t = a * a + b * b + c * c + d * d, det = a * d - b * c;
  const double disc = std::sqrt(std::max(0.0, t * t - 4 * det * det));
  return std::sqrt((t + disc) / 2);
}

ZR_GuardBox ZRGE_FillGuard(const ZR_GuardBox& v) {
  return {v.left - kGuardMargin, v.top - kGuardMargin, v.right + kGuardMargin,
          v.bottom + kGuardMargin};
}

ZR_GuardBox ZRGE_StrokeGuard(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                             const ZR_GuardBox& visible, const ZR_GuardPen& pen) {
  const Space space(matrix, pen.deviceSpace);
  const double half =
      std::fabs(pen.halfWidth) * (pen.deviceSpace ? 1.0 : ZRGE_MatrixStretch(matrix));
  const double reach = half * CapFactor(pen.lineCap) + 2;
  const double grow = reach + kGuardMargin;
  ZR_GuardBox g{visible.left - grow, visible.top - grow, visible.right + grow,
                visible.bottom + grow};
  if (pen.lineJoin != CZR_StrokeState::LineJoinMiter || !std::isfinite(grow) ||
      AllWithin(path, space, g))
    return g;
  // Miters reach farther: a vertex whose join could reach what shows stays
  // within the guard, so that its join is drawn whole.
  std::vector<Figure> figures;
  if (!BuildFigures(path, space, ZR_GUARD_CLOSE_MARKS_FIGURE, figures)) return g;
  auto penPos = [&](int src, Pt device) { return PenPos(space, path, src, device); };
  for (const Figure& fig : figures) {
    const size_t n = fig.nodes.size();
    if (n < 2) continue;
    // Directions leaving and reaching each node (pen space).
    std::vector<Pt> leave(n, Pt{0, 0}), reachDir(n, Pt{0, 0});
    for (size_t i = 1; i < n; ++i) {
      const Node& p = fig.nodes[i - 1];
      const Node& v = fig.nodes[i];
      const Pt a = penPos(p.src, {p.x, p.y}), b = penPos(v.src, {v.x, v.y});
      if (v.kind == kCurve) {
        const Pt c1 = penPos(v.c1src, v.c1), c2 = penPos(v.c2src, v.c2);
        const Pt pts4[4] = {a, c1, c2, b};
        Pt out{0, 0}, in{0, 0};
        for (int k = 1; k < 4 && out.x == 0 && out.y == 0; ++k)
          out = {pts4[k].x - a.x, pts4[k].y - a.y};
        for (int k = 2; k >= 0 && in.x == 0 && in.y == 0; --k)
          in = {b.x - pts4[k].x, b.y - pts4[k].y};
        leave[i - 1] = out;
        reachDir[i] = in;
      } else {
        leave[i - 1] = reachDir[i] = Pt{b.x - a.x, b.y - a.y};
      }
    }
    auto consider = [&](size_t at, Pt in, Pt out) {
      const double factor = JoinFactor(pen, in, out);
      if (factor <= CapFactor(pen.lineCap)) return;
      const Node& v = fig.nodes[at];
      const double r = half * factor + 2 + kGuardMargin;
      const double dx = std::max({visible.left - v.x, v.x - visible.right, 0.0});
      const double dy = std::max({visible.top - v.y, v.y - visible.bottom, 0.0});
      if (!(dx < r && dy < r)) return;
      g.left = std::min(g.left, v.x - 1);
      g.right = std::max(g.right, v.x + 1);
      g.top = std::min(g.top, v.y - 1);
      g.bottom = std::max(g.bottom, v.y + 1);
    };
    // Zero-length pieces take the direction before them.
    Pt last{0, 0};
    size_t firstLeave = n;
    for (size_t i = 0; i + 1 < n; ++i) {
      if (i > 0 && (reachDir[i].x != 0 || reachDir[i].y != 0)) last = reachDir[i];
      if (leave[i].x == 0 && leave[i].y == 0) continue;
      if (firstLeave == n) firstLeave = i;
      if (i > 0 && (last.x != 0 || last.y != 0)) consider(i, last, leave[i]);
    }
    if (reachDir[n - 1].x != 0 || reachDir[n - 1].y != 0) last = reachDir[n - 1];
    if (fig.closed && firstLeave < n) {
      // The closing line, and the joins where it meets the figure.
      const Node& e = fig.nodes[n - 1];
      const Node& s = fig.nodes[0];
      const Pt a = penPos(e.src, {e.x, e.y}), b = penPos(s.src, {s.x, s.y});
      const Pt closing{b.x - a.x, b.y - a.y};
      if (closing.x != 0 || closing.y != 0) {
        if (last.x != 0 || last.y != 0) consider(n - 1, last, closing);
        last = closing;
      }
      if (last.x != 0 || last.y != 0) consider(0, last, leave[firstLeave]);
    }
  }
  return g;
}

ZR_GuardResult ZRGE_ClipPathToGuard(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                    const ZR_GuardBox& guard, ZR_GuardFigures rule,
                                    const ZR_GuardPen* pen, bool world, CZR_Path* out) {
  const Space space(matrix, pen ? pen->deviceSpace : false);
  const bool sound = guard.left <= guard.right && guard.top <= guard.bottom &&
                     Finite(guard.left) && Finite(guard.right) && Finite(guard.top) &&
                     Finite(guard.bottom);
  if (sound && AllWithin(path, space, guard)) return ZR_GUARD_AS_GIVEN;
  std::vector<Figure> figures;
  if (!BuildFigures(path, space, rule, figures)) return ZR_GUARD_FAILED;
  if (!sound) return ZR_GUARD_AS_GIVEN;
  auto within = [&](const Figure& fig) {
    for (const Node& v : fig.nodes) {
      if (!InsideBox(guard, v.x, v.y)) return false;
      if (v.kind == kCurve && (!InsideBox(guard, v.c1.x, v.c1.y) || !InsideBox(guard, v.c2.x, v.c2.y)))
        return false;
    }
    return true;
  };
  bool any = false;
  for (const Figure& fig : figures) any = any || !within(fig);
  if (!any) return ZR_GUARD_AS_GIVEN;
  // A matrix that cannot be inverted flattens the path onto a line, which
  // a back end drawing in the path's own space draws nothing of: there is
  // nothing to cut back there.
  if ((world || (pen && !pen->deviceSpace)) && !space.invertible) return ZR_GUARD_AS_GIVEN;

  const double cycle = pen && pen->dashCycle > 0 && std::isfinite(pen->dashCycle) ? pen->dashCycle : 0;
  Emitter em(path, matrix, space, world);
  for (Figure& fig : figures) {
    if (within(fig)) {
      // Carried over as it is; one that started where a closed figure did
      // gets that start as a move of its own.
      if (fig.implicitStart) em.Move(fig.nodes[0]);
      if (fig.last >= fig.first) em.Copy(fig.first, fig.last);
      continue;
    }
    MeasureFigure(fig, space, path);
    SplitFarCurves(fig, space, guard);
    std::vector<Node>& nodes = fig.nodes;
    if (!pen) {
      // An area: every figure closed, taken round.
      if (nodes.size() < 2) continue;
      nodes[0].kind = kLine;
      EmitFill(em, ClipToGuard(nodes, true, guard));
      continue;
    }
    if (fig.closed && InsideBox(guard, nodes[0].x, nodes[0].y)) {
      // Taken round from its first point, which stays; the closing line
      // arrives there at the figure's full length.
      const Node& e = nodes.back();
      nodes[0].kind = kLine;
      nodes[0].sIn = e.s + PenDistance(space, path, e, nodes[0]);
      std::vector<Node> cut = ClipToGuard(nodes, true, guard);
      auto first = std::find_if(cut.begin(), cut.end(), [](const Node& v) { return v.start; });
      if (first == cut.end()) continue;
      std::rotate(cut.begin(), first, cut.end());
      EmitStroke(em, cut, true, space, cycle);
      continue;
    }
    if (fig.closed) {
      // A closed figure whose first point lies beyond the guard: its join
      // there does not show, and it is drawn as the open line round it.
      Node back = nodes[0];
      back.kind = kLine;
      back.start = false;
      const Node& e = nodes.back();
      back.s = back.sIn = e.s + PenDistance(space, path, e, back);
      nodes.push_back(back);
    }
    EmitStroke(em, ClipToGuard(nodes, false, guard), false, space, cycle);
  }
  if (!em.Finish(out)) return ZR_GUARD_FAILED;
  return ZR_GUARD_CLIPPED;
}

bool ZRGE_ClipSegmentToGuard(double& x1, double& y1, double& x2, double& y2,
                             const ZR_GuardBox& g) {
  if (!Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2)) return false;
  // Cut side by side, each cut worked out as a figure's edges are.
  WayPoint a{x1, y1, 0}, b{x2, y2, 0};
  for (int k = 0; k < 4; ++k) {
    const bool ia = Within(a.x, a.y, k, g), ib = Within(b.x, b.y, k, g);
    if (!ia && !ib) return false;
    if (!ia)
      a = Crossing(a, b, k < 2, SideLine(g, k));
    else if (!ib)
      b = Crossing(a, b, k < 2, SideLine(g, k));
  }
  x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y;
  return true;
}
