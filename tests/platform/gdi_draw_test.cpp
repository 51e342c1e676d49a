// The gdi's drawing rules, checked against the test's own geometry: fills by
// point-in-polygon, integer rectangles and cosmetic lines exactly, clip
// paths from fills and widened strokes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <random>
#include <vector>

#include "zr_dib_surface.h"

namespace {

// The tests paint in white on a black surface, so a pixel counts as set when a colour byte is
// nonzero. The mask leaves out the fourth byte, which carries no colour.
struct Canvas32 : ZRTestDibSurface {
  using ZRTestDibSurface::ZRTestDibSurface;
  bool Set(int x, int y) const { return (px[y * w + x] & 0xFFFFFF) != 0; }
};

// Even-odd and non-zero point-in-polygon.
int Winding(const std::vector<POINT>& poly, double x, double y, int* crossings) {
  int wn = 0, cn = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const POINT& a = poly[i];
    const POINT& b = poly[(i + 1) % poly.size()];
    // The test is half-open in y, so a vertex lying exactly on the scan line counts for one of its
    // two edges rather than both. It also passes over horizontal edges, so the division below
    // never has a zero divisor.
    if ((a.y <= y) != (b.y <= y)) {
      // The cast comes before the subtraction because vertices near 2^30 on opposite sides lie
      // about 2^31 apart, which a LONG cannot hold.
      double t = (y - a.y) / ((double)b.y - a.y);
      // Only crossings to the right of x count. For the square (0,0) (4,0) (4,4) (0,4) and the
      // point (2,2), the edge at x = 4 counts and the one at x = 0 does not, giving one crossing
      // and winding 1.
      if (a.x + t * ((double)b.x - a.x) > x) {
        ++cn;
        wn += b.y > a.y ? 1 : -1;
      }
    }
  }
  *crossings = cn;
  return wn;
}

double DistanceToEdges(const std::vector<POINT>& poly, double x, double y) {
  double best = 1e9;
  for (size_t i = 0; i < poly.size(); ++i) {
    double ax = poly[i].x, ay = poly[i].y;
    double bx = poly[(i + 1) % poly.size()].x, by = poly[(i + 1) % poly.size()].y;
    double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
    // The clamp keeps the nearest point on the segment instead of its endless line. Two equal
    // neighbouring vertices give length 0; t is then 0 and the distance is to that vertex.
    double t = len > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
  }
  return best;
}

// A path of the rectangle's outline, closed.
void RectanglePath(HDC dc, int left, int top, int right, int bottom) {
  BeginPath(dc);
  MoveToEx(dc, left, top, nullptr);
  LineTo(dc, right, top);
  LineTo(dc, right, bottom);
  LineTo(dc, left, bottom);
  // Closing supplies the fourth side, from the bottom left back to the start. It also makes that
  // corner a join rather than two end caps, which matters when the path is stroked.
  CloseFigure(dc);
  EndPath(dc);
}

}  // namespace

// Rounds from 20 on put some vertices far away, up to 2^30 (a fixed-point
// flattener holds 2^23 at most).
TEST(GdiDraw, RandomPolygonsFillByPointInPolygon) {
  // The fixed seed makes a failing round repeatable. Both fill modes draw from the one generator,
  // so the second mode gets other polygons than the first.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(0, 63);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int mode : {ALTERNATE, WINDING}) {
    for (int round = 0; round < 40; ++round) {
      Canvas32 c(64, 64);
      std::vector<POINT> poly(3 + round % 6);
      for (POINT& p : poly) p = POINT{coord(rng), coord(rng)};
      if (round >= 20) {
        for (size_t i = 0; i < poly.size(); ++i) {
          // The vertex at round % size is always moved, so each of these rounds has at least one
          // far vertex. Round 20 has 3 + 20 % 6 = 5 vertices and moves vertex 0; the others stay
          // put with probability 0.6.
          if (i != (size_t)round % poly.size() && unit(rng) < 0.6) continue;
          // The exponent runs from 13 to 30, which spreads the distances evenly over the powers of
          // two instead of crowding them near the top.
          const double reach = std::pow(2.0, 13 + 17 * unit(rng)), turn = 2 * M_PI * unit(rng);
          poly[i] = POINT{(LONG)std::lround(32 + reach * std::cos(turn)),
                          (LONG)std::lround(32 + reach * std::sin(turn))};
        }
      }
      SetPolyFillMode(c.dc, mode);
      HBRUSH white = (HBRUSH)GetStockObject(WHITE_BRUSH);
      SelectObject(c.dc, white);
      BeginPath(c.dc);
      MoveToEx(c.dc, poly[0].x, poly[0].y, nullptr);
      for (size_t i = 1; i < poly.size(); ++i) LineTo(c.dc, poly[i].x, poly[i].y);
      CloseFigure(c.dc);
      EndPath(c.dc);
      ASSERT_TRUE(FillPath(c.dc));
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          // A pixel is sampled at the integer point (x, y), not at x + 0.5, so integer vertices
          // can put samples exactly on an edge.
          if (DistanceToEdges(poly, x, y) < 0.01) continue;  // may go either way
          int cn;
          int wn = Winding(poly, x, y, &cn);
          bool inside = mode == ALTERNATE ? (cn & 1) : wn != 0;
          // Axis-aligned edges follow the top-left rule: points on the
          // bottom or right edge stay outside (skipped above).
          ASSERT_EQ(c.Set(x, y), inside) << [&] { std::string s; for (auto& p : poly) s += std::to_string(p.x) + "," + std::to_string(p.y) + " "; return s; }() << "mode " << mode << " round " << round << " at "
                                         << x << "," << y;
        }
    }
  }
}

TEST(GdiDraw, IntegerRectanglesPaintTheirTopLeftPixels) {
  Canvas32 c(16, 16);
  RECT r{0, 0, 10, 10};
  FillRect(c.dc, &r, (HBRUSH)GetStockObject(WHITE_BRUSH));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(c.Set(x, y), x < 10 && y < 10) << x << "," << y;
  Canvas32 d(16, 16);
  SelectObject(d.dc, GetStockObject(WHITE_BRUSH));
  SelectObject(d.dc, GetStockObject(NULL_PEN));
  // The edges pass exactly through sample points, the case the random polygons skip: column 2 and
  // row 3 are painted, column 12 and row 9 are not.
  RectanglePath(d.dc, 2, 3, 12, 9);
  FillPath(d.dc);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(d.Set(x, y), x >= 2 && x < 12 && y >= 3 && y < 9) << x << "," << y;
}

TEST(GdiDraw, CosmeticLinesStepTheMajorAxisInEveryOctant) {
  // These are offsets from the start point (10, 10), not positions: {13, 5} draws to (23, 15).
  const POINT ends[] = {{13, 5}, {13, 9}, {9, 13}, {5, 13}, {-3, 13}, {-7, 9}, {-7, 5},
                        {-3, -3}, {5, -7}, {9, -7}, {13, -3}, {12, 8}, {8, 8}};
  for (const POINT& e : ends) {
    Canvas32 c(32, 32);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    SelectObject(c.dc, pen);
    const int x0 = 10, y0 = 10, x1 = x0 + e.x, y1 = y0 + e.y;
    MoveToEx(c.dc, x0, y0, nullptr);
    LineTo(c.dc, x1, y1);
    int dx = x1 - x0, dy = y1 - y0;
    bool xMajor = std::abs(dx) >= std::abs(dy);
    int n = xMajor ? std::abs(dx) : std::abs(dy);
    std::vector<bool> want(32 * 32, false);
    // The loop stops before n because LineTo leaves its end point unpainted. For {13, 5} it marks
    // 13 pixels, x from 10 to 22; at i = 2 the minor coordinate 10.77 gives pixel (12, 11).
    for (int i = 0; i < n; ++i) {
      double t = (double)i / n;
      double mx = x0 + t * dx, my = y0 + t * dy;
      // the minor coordinate rounded to nearest, halves downward
      int x = xMajor ? (int)std::lround(mx) : (int)std::ceil(mx - 0.5);
      int y = xMajor ? (int)std::ceil(my - 0.5) : (int)std::lround(my);
      want[y * 32 + x] = true;
    }
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        EXPECT_EQ(c.Set(x, y), want[y * 32 + x]) << "to " << e.x << "," << e.y << " at " << x
                                                 << "," << y;
    DeleteDC(c.dc);
    DeleteObject(pen);
  }
}

TEST(GdiDraw, ClipPathsFromFillsAndWidenedStrokes) {
  Canvas32 c(20, 20);
  // A widened horizontal stroke of width 4 with flat caps from (4, 10) to
  // (16, 10) covers x in [4, 16), y in [8, 12).
  LOGBRUSH lb{BS_SOLID, 0, 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT, 4, &lb, 0, nullptr);
  ASSERT_NE(pen, nullptr);
  SelectObject(c.dc, pen);
  // The state is saved with the pen already selected, so the later restore removes the clip but
  // leaves this pen in the DC.
  SaveDC(c.dc);
  BeginPath(c.dc);
  MoveToEx(c.dc, 4, 10, nullptr);
  LineTo(c.dc, 16, 10);
  EndPath(c.dc);
  // WidenPath needs a geometric pen. It replaces the line with the outline of its stroke, so the
  // clip gets an area; the bare line encloses none.
  ASSERT_TRUE(WidenPath(c.dc));
  ASSERT_TRUE(SelectClipPath(c.dc, RGN_AND));
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 4);
  EXPECT_EQ(box.top, 8);
  EXPECT_EQ(box.right, 16);
  EXPECT_EQ(box.bottom, 12);
  RECT all{0, 0, 20, 20};
  FillRect(c.dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(c.Set(x, y), x >= 4 && x < 16 && y >= 8 && y < 12) << x << "," << y;
  RestoreDC(c.dc, -1);
  HRGN rgn = CreateRectRgn(0, 0, 1, 1);
  // GetClipRgn returns 0 when the DC has no clip region, so this shows that the restore removed
  // the clip altogether.
  EXPECT_EQ(GetClipRgn(c.dc, rgn), 0);
  DeleteObject(rgn);
  // A pen cannot be deleted while a DC holds it, so a stock pen takes its place first.
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  DeleteObject(pen);
}

// Pens of any width GDI takes (up to 2^32 - 1): one far wider than the
// surface covers it all when it strokes a square inside, by every join.
TEST(GdiDraw, APenWiderThanTheSurfaceCoversIt) {
  // Both widths exceed 2^31 - 1 and would turn negative if they passed through a signed 32-bit
  // integer; the second would become -1.
  for (DWORD width : {3000000000u, 0xFFFFFFFFu})
    for (DWORD join : {PS_JOIN_ROUND, PS_JOIN_MITER, PS_JOIN_BEVEL}) {
      Canvas32 c(64, 64);
      LOGBRUSH lb{BS_SOLID, 0xFFFFFF, 0};
      HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | join, width, &lb, 0, nullptr);
      ASSERT_NE(pen, nullptr);
      HGDIOBJ old = SelectObject(c.dc, pen);
      RectanglePath(c.dc, 10, 10, 50, 50);
      EXPECT_TRUE(StrokePath(c.dc));
      EXPECT_EQ(c.CountNot(0xFFFFFF), 0) << "width " << width << ", join " << join;
      SelectObject(c.dc, old);
      DeleteObject(pen);
    }
}
