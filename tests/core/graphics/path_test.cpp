#include "core/graphics/zr_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct P {
  float x, y;
  int flag;
};

void Fill(CZR_Path& path, const std::vector<P>& pts) {
  ASSERT_TRUE(path.ResizeDiscard(static_cast<int>(pts.size())));
  for (size_t i = 0; i < pts.size(); ++i) path.SetPoint(static_cast<int>(i), pts[i].x, pts[i].y, pts[i].flag);
}

void ExpectRect(const CZR_RectF& r, float l, float rt, float b, float t, float tol = 1e-4f) {
  EXPECT_NEAR(r.left, l, tol);
  EXPECT_NEAR(r.right, rt, tol);
  EXPECT_NEAR(r.bottom, b, tol);
  EXPECT_NEAR(r.top, t, tol);
}

TEST(PathTest, RectangleIsFiveFlaggedPointsAndAnAxisRect) {
  CZR_Path path;
  ASSERT_TRUE(path.AddRectangle(0, 0, 10, 5));
  ASSERT_EQ(path.GetPointCount(), 5);
  const int flags[] = {6, 2, 2, 2, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(path.GetFlag(i), flags[i]);
  EXPECT_EQ(path.GetPointX(1), 0);
  EXPECT_EQ(path.GetPointY(1), 5);
  EXPECT_TRUE(path.IsAxisRect());
  CZR_RectF r;
  ASSERT_TRUE(path.TransformedAxisRect(nullptr, &r));
  ExpectRect(r, 0, 10, 0, 5);
  ExpectRect(path.PointBounds(), 0, 10, 0, 5);
}

TEST(PathTest, AxisRectRules) {
  // Four points: needs the close bit without a matrix, not with one.
  CZR_Path open;
  Fill(open, {{0, 0, 6}, {0, 4, 2}, {8, 4, 2}, {8, 0, 2}});
  EXPECT_FALSE(open.IsAxisRect());
  EXPECT_FALSE(open.TransformedAxisRect(nullptr, nullptr));
  CZR_AffineMatrix scale(2, 0, 0, -1, 10, 20);
  CZR_RectF r;
  ASSERT_TRUE(open.TransformedAxisRect(&scale, &r));
  ExpectRect(r, 10, 26, 16, 20);

  CZR_Path closed;
  Fill(closed, {{0, 0, 6}, {0, 4, 2}, {8, 4, 2}, {8, 0, 3}});
  EXPECT_TRUE(closed.IsAxisRect());

  // A rotation makes every edge slanted.
  CZR_AffineMatrix rot(0.8f, 0.6f, -0.6f, 0.8f, 0, 0);
  EXPECT_FALSE(closed.TransformedAxisRect(&rot, &r));
  // A quarter turn keeps the edges on the axes.
  CZR_AffineMatrix quarter(0, 1, -1, 0, 0, 0);
  ASSERT_TRUE(closed.TransformedAxisRect(&quarter, &r));
  ExpectRect(r, -4, 0, 0, 8);

  // Degenerate: points 0 and 2 equal; a Bezier point; a diagonal edge; a
  // fifth point away from the first.
  CZR_Path flat, curve, diag, five;
  Fill(flat, {{0, 0, 6}, {0, 4, 2}, {0, 0, 2}, {0, 4, 3}});
  Fill(curve, {{0, 0, 6}, {0, 4, 4}, {8, 4, 2}, {8, 0, 3}});
  Fill(diag, {{0, 0, 6}, {1, 4, 2}, {8, 4, 2}, {8, 0, 3}});
  Fill(five, {{0, 0, 6}, {0, 4, 2}, {8, 4, 2}, {8, 0, 2}, {1, 0, 2}});
  for (CZR_Path* p : {&flat, &curve, &diag, &five}) EXPECT_FALSE(p->IsAxisRect());
}

TEST(PathTest, BoundsOfEmptyPathAndMatrix) {
  CZR_Path path;
  ExpectRect(path.PointBounds(), 0, 0, 0, 0);
  Fill(path, {{1, 2, 6}, {3, -4, 4}, {5, 6, 4}, {-7, 0, 4}});
  ExpectRect(path.PointBounds(), -7, 5, -4, 6);
  CZR_AffineMatrix m(2, 0, 0, 3, 1, 1);
  path.ApplyMatrix(&m);
  ExpectRect(path.PointBounds(), -13, 11, -11, 19);
  path.ApplyMatrix(nullptr);
  ExpectRect(path.PointBounds(), -13, 11, -11, 19);
}

TEST(PathTest, StorageOperations) {
  CZR_Path path;
  ASSERT_TRUE(path.AddRectangle(1, 2, 3, 4));
  CZR_Path copy(path);
  EXPECT_EQ(copy.GetPointCount(), 5);
  EXPECT_EQ(copy.GetCapacity(), 5);
  EXPECT_EQ(copy.GetPointX(2), 3);
  ASSERT_TRUE(path.Extend(3));
  EXPECT_EQ(path.GetPointCount(), 8);
  EXPECT_EQ(path.GetPointY(2), 4);  // kept by growing
  path.Truncate(6);
  EXPECT_EQ(path.GetPointCount(), 6);
  path.Truncate(9);
  EXPECT_EQ(path.GetPointCount(), 6);
  // Discarding resize to a larger count: a fresh array.
  path.SetPoint(0, 42, 42, 6);
  ASSERT_TRUE(path.ResizeDiscard(1000));
  EXPECT_EQ(path.GetPointCount(), 1000);
  EXPECT_EQ(path.GetCapacity(), 1000);
  ASSERT_TRUE(path.ResizeDiscard(2));
  EXPECT_EQ(path.GetCapacity(), 1000);
  EXPECT_FALSE(path.ResizeDiscard(-1));
}

// Stroke bounds worked out by hand.
TEST(PathTest, StrokeBoundsOfLinesAndJoins) {
  // Horizontal line: square caps at both ends.
  CZR_Path line;
  Fill(line, {{0, 0, 6}, {10, 0, 2}});
  ExpectRect(line.StrokeBounds(1, 10), -1, 11, -1, 1);
  ExpectRect(line.StrokeBounds(2.5f, 10), -2.5f, 12.5f, -2.5f, 2.5f);

  // Diagonal line (3-4-5): the caps lie along and across the direction.
  CZR_Path diag;
  Fill(diag, {{0, 0, 6}, {3, 4, 2}});
  // At (3,4): d = (0.6, 0.8) * 5 = (3, 4), n = (-4, 3): points (2, 11), (10, 5).
  // At (0,0) from (3,4): d = (-3, -4), n = (4, -3): (1, -7), (-7, -1).
  ExpectRect(diag.StrokeBounds(5, 10), -7, 10, -7, 11);

  // Right angle: (0,0) -> (10,0) -> (10,10); the miter corner is (11, -1).
  CZR_Path corner;
  Fill(corner, {{0, 0, 6}, {10, 0, 2}, {10, 10, 2}});
  ExpectRect(corner.StrokeBounds(1, 10), -1, 11, -1, 11);

  // Vertical then vertical (a spike back): both-vertical join.
  CZR_Path spike;
  Fill(spike, {{0, 0, 6}, {0, 10, 2}, {0, 5, 2}});
  // Join at (0,10), P below: points (+-1, 11). Caps: (+-1, -1) and (+-1, 4).
  ExpectRect(spike.StrokeBounds(1, 10), -1, 1, -1, 11);

  // Sharp wedge (0,0) -> (10,1) -> (0,2): the mitre reaches x = 20.05,
  // a ratio of 10.05 to the width; limit 10 cuts it back to (10.5, 1.5).
  CZR_Path wedge;
  Fill(wedge, {{0, 0, 6}, {10, 1, 2}, {0, 2, 2}});
  EXPECT_NEAR(wedge.StrokeBounds(1, 10).right, 10.5f, 1e-4f);
  EXPECT_NEAR(wedge.StrokeBounds(1, 20).right, 20.05f, 1e-3f);
  // Cap at (0,2) from (10,1): E + d - n = (-0.8955, 3.0945).
  EXPECT_NEAR(wedge.StrokeBounds(1, 20).top, 3.0945f, 1e-3f);

  // Two figures: the move-to of the second ends the first.
  CZR_Path two;
  Fill(two, {{0, 0, 6}, {4, 0, 2}, {20, 20, 6}, {20, 24, 2}});
  ExpectRect(two.StrokeBounds(1, 10), -1, 21, -1, 25);
}

TEST(PathTest, StrokeBoundsOfCurves) {
  CZR_Path curve;
  Fill(curve, {{0, 0, 6}, {0, 10, 4}, {10, 10, 4}, {10, 0, 4}});
  ExpectRect(curve.StrokeBounds(0, 10), 0, 10, 0, 10);
  // Controls as they are; caps downward at both ends.
  ExpectRect(curve.StrokeBounds(1, 10), -1, 11, -1, 10);

  // A curve cut short after its first control point ends the path cleanly.
  CZR_Path cut;
  // The start cap from (5,5) back to (0,0) gives (0, -1.4142) and (-1.4142, 0).
  Fill(cut, {{0, 0, 6}, {5, 5, 4}});
  ExpectRect(cut.StrokeBounds(1, 10), -1.41421f, 5, -1.41421f, 5);
  Fill(cut, {{0, 0, 6}, {5, 5, 4}, {7, 1, 4}});
  ExpectRect(cut.StrokeBounds(1, 10), -1.41421f, 7, -1.41421f, 5);

  CZR_Path empty;
  ExpectRect(empty.StrokeBounds(1, 10), 100000, -100000, 100000, -100000);
}

TEST(StrokeStateTest, DefaultsAndAssign) {
  CZR_StrokeState a;
  EXPECT_EQ(a.m_LineCap, 0);
  EXPECT_EQ(a.m_DashCount, 0);
  EXPECT_EQ(a.m_pDashArray, nullptr);
  EXPECT_EQ(a.m_LineJoin, 0);
  EXPECT_EQ(a.m_MiterLimit, 10.0f);
  EXPECT_EQ(a.m_LineWidth, 1.0f);
  const float dashes[] = {3, 1, 2};
  ASSERT_TRUE(a.SetDashes(dashes, 3));
  a.m_LineCap = 2;
  a.m_LineJoin = 1;
  a.m_DashPhase = 0.5f;
  a.m_LineWidth = 4;
  CZR_StrokeState b;
  ASSERT_TRUE(b.SetDashes(dashes, 1));
  ASSERT_TRUE(b.Assign(a));
  EXPECT_EQ(b.m_DashCount, 3);
  ASSERT_NE(b.m_pDashArray, a.m_pDashArray);
  EXPECT_EQ(b.m_pDashArray[2], 2);
  EXPECT_EQ(b.m_LineCap, 2);
  EXPECT_EQ(b.m_LineJoin, 1);
  EXPECT_EQ(b.m_DashPhase, 0.5f);
  EXPECT_EQ(b.m_LineWidth, 4);
  CZR_StrokeState none;
  ASSERT_TRUE(b.Assign(none));
  EXPECT_EQ(b.m_pDashArray, nullptr);
  EXPECT_EQ(b.m_DashCount, 0);
}

}  // namespace
