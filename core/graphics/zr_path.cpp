/*
 * Keeps a path as a growable array of flagged points and measures it: whether it forms an
 * axis-aligned rectangle, the box of its points and the box of its stroke. Point memory is taken
 * and released through one pair of helpers, so a block returns to the allocator it came from, and
 * the point count stays within the allocated count. For stroke bounds, the points are walked in
 * order, figure ends go to the cap helper and inner vertices to the join helper, and both feed one
 * accumulating box. The stroke state at the end owns a private copy of its dash array.
 */
#include "core/graphics/zr_path.h"

#include <cmath>
#include <cstring>

ZR_PathPoint* CZR_Path::AllocPoints(int n) const {
  // The division keeps n * sizeof from wrapping where size_t is 32 bits wide; zero and negative
  // counts also yield null.
  if (n <= 0 || static_cast<size_t>(n) > SIZE_MAX / sizeof(ZR_PathPoint)) return nullptr;
  size_t bytes = static_cast<size_t>(n) * sizeof(ZR_PathPoint);
  if (m_pAllocator) return static_cast<ZR_PathPoint*>(m_pAllocator->Alloc(m_pAllocator, bytes));
  return static_cast<ZR_PathPoint*>(ZR_MemAlloc(n, sizeof(ZR_PathPoint), 0));
}

void CZR_Path::FreePoints(ZR_PathPoint* p) const {
  if (!p) return;
  if (m_pAllocator)
    m_pAllocator->Free(m_pAllocator, p);
  else
    ZR_MemFree(p, 0);
}

CZR_Path::CZR_Path(ZR_Allocator* allocator) : m_pAllocator(allocator) {}

// The copy shares the allocator pointer but owns its own points, so the allocator must outlive
// both paths. A constructor returns no status: if allocation fails, the points are simply not
// copied.
CZR_Path::CZR_Path(const CZR_Path& other) : m_pAllocator(other.m_pAllocator) {
  if (other.m_PointCount <= 0) return;
  m_pPoints = AllocPoints(other.m_PointCount);
  if (!m_pPoints) return;
  m_PointCount = m_AllocCount = other.m_PointCount;
  memcpy(m_pPoints, other.m_pPoints, sizeof(ZR_PathPoint) * m_PointCount);
}

CZR_Path::~CZR_Path() { FreePoints(m_pPoints); }

// Sets the count to n for a caller about to overwrite the points. When the buffer must grow, the
// old one is freed first and its contents are lost; failure then leaves an empty path.
bool CZR_Path::ResizeDiscard(int n) {
  if (n < 0) return false;
  if (m_AllocCount < n) {
    FreePoints(m_pPoints);
    // Cleared before the allocation, so a failure doesn't leave a freed pointer for the destructor
    // to free again.
    m_pPoints = nullptr;
    m_AllocCount = 0;
    m_PointCount = 0;
    m_pPoints = AllocPoints(n);
    if (!m_pPoints) return false;
    m_AllocCount = n;
  }
  m_PointCount = n;
  return true;
}

// Raises capacity and leaves the count alone. The new block is filled before the old one goes, so
// failure leaves the path intact. There is no slack: appending point by point reallocates each
// time, so reserve a known total first.
bool CZR_Path::GrowTo(int n) {
  if (n < 0) return false;
  if (m_AllocCount >= n) return true;
  ZR_PathPoint* points = AllocPoints(n);
  if (!points) return false;
  if (m_PointCount > 0) memcpy(points, m_pPoints, sizeof(ZR_PathPoint) * m_PointCount);
  FreePoints(m_pPoints);
  m_pPoints = points;
  m_AllocCount = n;
  return true;
}

// The added points are not initialised here; the caller must set each one.
bool CZR_Path::Extend(int n) {
  // Written as a subtraction because the sum could overflow: with 2147483640 points and n = 10 the
  // limit is 2147483637, so the call is refused.
  if (n < 0 || m_PointCount > INT32_MAX - n) return false;
  if (!GrowTo(m_PointCount + n)) return false;
  m_PointCount += n;
  return true;
}

bool CZR_Path::AddRectangle(float x1, float y1, float x2, float y2) {
  // Read before Extend moves the count; it is the index of the first new point.
  int old = m_PointCount;
  if (!Extend(5)) return false;
  SetPoint(old, x1, y1, ZR_PT_MOVETO);
  SetPoint(old + 1, x1, y2, ZR_PT_LINETO);
  SetPoint(old + 2, x2, y2, ZR_PT_LINETO);
  SetPoint(old + 3, x2, y1, ZR_PT_LINETO);
  SetPoint(old + 4, x1, y1, ZR_PT_LINETO | ZR_PT_CLOSEFIGURE);
  return true;
}

// Bezier control points count too, so the box encloses a curve but may be larger than it.
CZR_RectF CZR_Path::PointBounds() const {
  CZR_RectF rect;
  if (m_PointCount <= 0) return rect;
  rect.left = rect.right = m_pPoints[0].m_PointX;
  rect.bottom = rect.top = m_pPoints[0].m_PointY;
  for (int i = 1; i < m_PointCount; ++i) rect.ExtendToPoint(m_pPoints[i].m_PointX, m_pPoints[i].m_PointY);
  return rect;
}

void CZR_Path::ApplyMatrix(const CZR_AffineMatrix* matrix) {
  if (!matrix) return;
  for (int i = 0; i < m_PointCount; ++i) matrix->TransformPoint(m_pPoints[i].m_PointX, m_pPoints[i].m_PointY);
}

namespace {

bool SamePoint(const ZR_PathPoint& a, const ZR_PathPoint& b) {
  return a.m_PointX == b.m_PointX && a.m_PointY == b.m_PointY;
}

// The comparison is exact, and coincident points pass.
bool SharesAxis(const ZR_PathPoint& a, const ZR_PathPoint& b) {
  return a.m_PointX == b.m_PointX || a.m_PointY == b.m_PointY;
}

void SetRectFromCorners(CZR_RectF* rect, const ZR_PathPoint& p0, const ZR_PathPoint& p2) {
  // A null rect is allowed for callers that want just the yes or no.
  if (!rect) return;
  rect->left = p0.m_PointX;
  rect->right = p2.m_PointX;
  rect->bottom = p0.m_PointY;
  rect->top = p2.m_PointY;
  rect->Normalize();
}

}  // namespace

bool CZR_Path::IsAxisRect() const {
  if (m_PointCount != 4 && m_PointCount != 5) return false;
  const ZR_PathPoint* p = m_pPoints;
  if (m_PointCount == 5 && !SamePoint(p[4], p[0])) return false;
  // Equal diagonal corners mean the outline folds back on itself and encloses no area.
  if (SamePoint(p[0], p[2]) || SamePoint(p[3], p[1])) return false;
  if (!SharesAxis(p[3], p[0])) return false;
  for (int i = 1; i < 4; ++i) {
    if (p[i].Type() != ZR_PT_LINETO) return false;
    if (!SharesAxis(p[i], p[i - 1])) return false;
  }
  // Five points close by repeating the first; four need the close mark.
  if (m_PointCount == 4 && !(p[3].m_Flag & ZR_PT_CLOSEFIGURE)) return false;
  return true;
}

// Edges are tested after the transform, so a quarter turn can still give a rectangle while a 45
// degree turn does not. The path itself is unchanged, and rect is written only on success.
bool CZR_Path::TransformedAxisRect(const CZR_AffineMatrix* matrix, CZR_RectF* rect) const {
  if (!matrix) {
    if (!IsAxisRect()) return false;
    SetRectFromCorners(rect, m_pPoints[0], m_pPoints[2]);
    return true;
  }
  if (m_PointCount != 4 && m_PointCount != 5) return false;
  const ZR_PathPoint* p = m_pPoints;
  if (m_PointCount == 5 && !SamePoint(p[4], p[0])) return false;
  if (SamePoint(p[3], p[1])) return false;
  if (m_PointCount == 4 && !SharesAxis(p[3], p[0])) return false;
  ZR_PathPoint t[5];
  for (int i = 0; i < m_PointCount; ++i) {
    t[i] = p[i];
    matrix->TransformPoint(t[i].m_PointX, t[i].m_PointY);
    if (i == 0) continue;
    if (p[i].Type() != ZR_PT_LINETO) return false;
    if (!SharesAxis(t[i], t[i - 1])) return false;
  }
  SetRectFromCorners(rect, t[0], t[2]);
  return true;
}

// ---------------------------------------------------------------------------
// Stroke bounds.

namespace {

struct Pt {
  float x;
  float y;
};

Pt PointOf(const ZR_PathPoint& p) { return {p.m_PointX, p.m_PointY}; }

// Starts inside out so that the first point added can set both sides on each axis. With nothing
// added it stays inverted, which is what an empty path's stroke bounds return. Here bottom holds
// the smallest y and top the largest.
class StrokeBox {
 public:
  StrokeBox() {
    rect_.left = 100000.0f;
    rect_.right = -100000.0f;
    rect_.bottom = 100000.0f;
    rect_.top = -100000.0f;
  }
  void Add(float x, float y) {
    if (x < rect_.left) rect_.left = x;
    if (x > rect_.right) rect_.right = x;
    if (y < rect_.bottom) rect_.bottom = y;
    if (y > rect_.top) rect_.top = y;
  }
  const CZR_RectF& Rect() const { return rect_; }

 private:
  CZR_RectF rect_;
};

// Square cap at e of the segment s -> e, half-extent w.
void AddSquareCap(StrokeBox& box, Pt s, Pt e, float w) {
  // A segment without direction gets the full square, and len below cannot then be zero for this
  // reason.
  if (s.x == e.x && s.y == e.y) {
    box.Add(e.x - w, e.y - w);
    box.Add(e.x + w, e.y + w);
    return;
  }
  if (s.x == e.x) {
    float dy = e.y > s.y ? w : -w;
    box.Add(e.x + w, e.y + dy);
    box.Add(e.x - w, e.y + dy);
    return;
  }
  if (s.y == e.y) {
    float dx = e.x > s.x ? w : -w;
    box.Add(e.x + dx, e.y + w);
    box.Add(e.x + dx, e.y - w);
    return;
  }
  float ux = e.x - s.x;
  float uy = e.y - s.y;
  float len = std::sqrt(ux * ux + uy * uy);
  // For (0,0) to (3,4) with w = 5, d is (3,4) and n is (-4,3), giving the corners (2,11) and
  // (10,5).
  float dx = ux * w / len;
  float dy = uy * w / len;
  // n is d turned by 90 degrees.
  float nx = -dy;
  float ny = dx;
  box.Add(e.x + dx + nx, e.y + dy + ny);
  box.Add(e.x + dx - nx, e.y + dy - ny);
}

// Vertical offset that moves the line through a and b (dx != 0) by the
// perpendicular distance w to the side away from far.
float SlopedEdgeOffset(Pt v, Pt other, Pt far, float w) {
  float dx = other.x - v.x;
  float dy = other.y - v.y;
  float slope = dy / dx;
  float len = std::sqrt(dx * dx + dy * dy);
  // With dx = 4, dy = 3 and w = 2 the shift is 2 * 5 / 4 = 2.5.
  float shift = w * len / std::fabs(dx);
  float side = far.y - (v.y + slope * (far.x - v.x));
  return side > 0 ? -shift : shift;
}

// Offsets both edges at v by w to the outer side of the turn and adds the point where they cross,
// the miter tip.
void AddJoin(StrokeBox& box, Pt p, Pt v, Pt n, float w, float miterLimit) {
  const float kVertical = 0.05f;
  bool pvVertical = std::fabs(v.x - p.x) < kVertical;
  bool vnVertical = std::fabs(n.x - v.x) < kVertical;
  float syP = p.y < v.y ? 1.0f : -1.0f;
  if (pvVertical && vnVertical) {
    box.Add(v.x + w, v.y + syP * w);
    box.Add(v.x - w, v.y + syP * w);
    return;
  }
  Pt cand;
  if (pvVertical) {
    float ex = n.x > v.x ? v.x - w : v.x + w;
    float slope = (n.y - v.y) / (n.x - v.x);
    float off = SlopedEdgeOffset(v, n, p, w);
    cand = {ex, v.y + slope * (ex - v.x) + off};
  } else if (vnVertical) {
    float ex = p.x > v.x ? v.x - w : v.x + w;
    float slope = (p.y - v.y) / (p.x - v.x);
    float off = SlopedEdgeOffset(v, p, n, w);
    cand = {ex, v.y + slope * (ex - v.x) + off};
  } else {
    float m1 = (v.y - p.y) / (v.x - p.x);
    float m2 = (n.y - v.y) / (n.x - v.x);
    // Nearly parallel edges have no usable crossing, and the division by m1 - m2 would blow up; a
    // square cap stands in for the join.
    if (std::fabs(m1 - m2) < kVertical) {
      bool sameWay = (v.x > p.x) == (n.x > v.x);
      if (sameWay)
        AddSquareCap(box, v, n, w);
      else
        AddSquareCap(box, p, v, w);
      return;
    }
    float o1 = SlopedEdgeOffset(v, p, n, w);
    float o2 = SlopedEdgeOffset(v, n, p, w);
    // Solves m1 * dx + o1 = m2 * dx + o2. For (0,0), (10,10), (20,0) and w = 1 the slopes are 1
    // and -1, both offsets about 1.414, so dx = 0 and the tip is (10, 11.414).
    float dx = (o2 - o1) / (m1 - m2);
    cand = {v.x + dx, v.y + m1 * dx + o1};
  }
  if (w > 0) {
    float ddx = cand.x - v.x;
    float ddy = cand.y - v.y;
    // Tip distance over w is the miter ratio, about 1.414 for a right angle.
    if (std::sqrt(ddx * ddx + ddy * ddy) / w > miterLimit) {
      float half = w / 2;
      if (!pvVertical && !vnVertical) {
        float sx = p.x < v.x ? 1.0f : -1.0f;
        cand = {v.x + half * sx, v.y + half * syP};
      } else if (pvVertical) {
        cand = {cand.x, v.y + (v.y > n.y ? half : -half)};
      } else {
        cand = {cand.x, v.y + half * syP};
      }
    }
  }
  box.Add(cand.x, cand.y);
}

}  // namespace

// w is the reach to each side of the line, not the full width.
CZR_RectF CZR_Path::StrokeBounds(float w, float miterLimit) const {
  StrokeBox box;
  const ZR_PathPoint* pts = m_pPoints;
  int count = m_PointCount;
  // A line-to end at index i whose previous point is prev.
  auto lineEnd = [&](int i, Pt prev) {
    Pt v = PointOf(pts[i]);
    bool endsFigure = i + 1 >= count || pts[i + 1].Type() == ZR_PT_MOVETO;
    if (endsFigure)
      AddSquareCap(box, prev, v, w);
    else
      AddJoin(box, prev, v, PointOf(pts[i + 1]), w, miterLimit);
  };
  for (int i = 0; i < count; ++i) {
    int type = pts[i].Type();
    if (type == ZR_PT_MOVETO) {
      Pt e = PointOf(pts[i]);
      // The segment is taken backwards, from the next point to the start, so the cap points out of
      // the figure. A lone move gets a square.
      Pt s = i + 1 < count ? PointOf(pts[i + 1]) : e;
      AddSquareCap(box, s, e, w);
    } else if (type == ZR_PT_BEZIERTO) {
      // Two control points, then the end point; a curve cut short ends the
      // path with the points it has.
      if (i + 2 >= count) {
        for (int k = i; k < count; ++k) box.Add(pts[k].m_PointX, pts[k].m_PointY);
        break;
      }
      box.Add(pts[i].m_PointX, pts[i].m_PointY);
      box.Add(pts[i + 1].m_PointX, pts[i + 1].m_PointY);
      // A curve arrives at its end along the line from its second control point, which therefore
      // serves as the previous point.
      lineEnd(i + 2, PointOf(pts[i + 1]));
      i += 2;
    } else if (i > 0) {
      lineEnd(i, PointOf(pts[i - 1]));
    } else {
      // A path that does not start with a move still has this point.
      box.Add(pts[i].m_PointX, pts[i].m_PointY);
    }
  }
  return box.Rect();
}

// ---------------------------------------------------------------------------

CZR_StrokeState::~CZR_StrokeState() { ZR_MemFree(m_pDashArray, 0); }

// The old array is freed before dashes is read, so dashes must not point into it. A failed call
// leaves no dashes set.
bool CZR_StrokeState::SetDashes(const float* dashes, int count) {
  ZR_MemFree(m_pDashArray, 0);
  m_pDashArray = nullptr;
  m_DashCount = 0;
  if (count < 0) return false;
  // Null with a count of zero is a successful clear; null with a positive count fails.
  if (count == 0 || !dashes) return count == 0;
  m_pDashArray = static_cast<float*>(ZR_MemAlloc(count, sizeof(float), 0));
  if (!m_pDashArray) return false;
  memcpy(m_pDashArray, dashes, sizeof(float) * count);
  m_DashCount = count;
  return true;
}

bool CZR_StrokeState::Assign(const CZR_StrokeState& other) {
  // Without this test, self-assignment would make SetDashes free the array it is about to copy.
  if (&other == this) return true;
  m_LineCap = other.m_LineCap;
  m_DashPhase = other.m_DashPhase;
  m_LineJoin = other.m_LineJoin;
  m_MiterLimit = other.m_MiterLimit;
  m_LineWidth = other.m_LineWidth;
  // The other fields are already copied by now, so a false result means that just the dashes are
  // missing.
  return SetDashes(other.m_pDashArray, other.m_pDashArray ? other.m_DashCount : 0);
}
