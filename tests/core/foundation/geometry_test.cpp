/*
 * Checks the rounding helpers, the integer and float rectangles and the affine matrix on small
 * inputs with hand-computed results. The matrix cases fix the convention x' = a*x + c*y + e and y'
 * = b*x + d*y + f, with combining calls applying the new step last unless their flag puts it
 * first. Tolerances appear only in the inverse and area checks; elsewhere results must match
 * exactly. Every test builds its own objects, so order does not matter.
 */
#include "core/foundation/zr_geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

TEST(Geometry, Round) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 0.49999997f is the float just below 0.5; adding 0.5f gives exactly 1.0f after float rounding,
  // so adding a half and truncating would fail here. 8388609 is 2^23 + 1, where floats are 1 apart
  // and an added half is lost in the same way. 2147483520 is the largest float below 2^31 and must
  // pass unclamped.
  struct Case {
    float value;
    int expect;
  } cases[] = {
      {2.5f, 3},          {-2.5f, -3},         {0.49999997f, 0},     {-0.5f, -1},
      {0.5f, 1},          {-0.49999997f, 0},   {1.4f, 1},            {-1.6f, -2},
      {0.0f, 0},          {-0.0f, 0},          {8388609.0f, 8388609},
      // Beyond the int range: saturated; NaN: 0.
      {3e9f, INT_MAX},    {-3e9f, INT_MIN},    {inf, INT_MAX},       {-inf, INT_MIN},
      {nan, 0},           {2147483520.0f, 2147483520}, {-2147483648.0f, INT_MIN},
      {2147483648.0f, INT_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ZR_Round(c.value), c.expect) << c.value;
  EXPECT_EQ(ZR_Ceil(1.2f), 2.0f);
  EXPECT_EQ(ZR_Ceil(-1.2f), -1.0f);
}

TEST(Geometry, IntRectIntersect) {
  // Sharing an edge still counts as meeting: x ranges 0..10 and 10..20 give the zero-width 10..10.
  // With a gap, as for 11..20, the result is all zeros and the overlap on the other axis is
  // dropped too.
  struct Case {
    ZR_IntRect a, b, expect;
  } cases[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}},
      {{0, 0, 10, 10}, {11, 0, 20, 10}, {0, 0, 0, 0}},
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}},
      {{10, 10, 0, 0}, {20, 20, 5, 5}, {5, 5, 10, 10}},  // both normalised first
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{0, 0, 10, 10}, {0, 11, 10, 20}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ZR_IntRect r = c.a;
    r.Intersect(c.b);
    EXPECT_EQ(r, c.expect) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // Each axis is swapped separately: 5 and 1 become 1..5, 8 and 2 become 2..8, hence 4 by 6.
  ZR_IntRect n{5, 8, 1, 2};
  n.Normalize();
  EXPECT_EQ(n, (ZR_IntRect{1, 2, 5, 8}));
  EXPECT_EQ(n.Width(), 4);
  EXPECT_EQ(n.Height(), 6);
  EXPECT_TRUE(ZR_IntRect().IsEmpty());
}

TEST(Geometry, FloatRectToIntRect) {
  // The lower float edge is bottom, the lower integer edge is top, so bottom becomes the integer
  // top. Outer floors the low edges and ceils the high ones: 0.5..2.5 gives 0..3 and 1.2..3.7
  // gives 1..4. Inner does the opposite: 1..2 and 2..3.
  CZR_RectF r;
  r.left = 0.5f;
  r.right = 2.5f;
  r.bottom = 1.2f;
  r.top = 3.7f;
  EXPECT_EQ(r.OuterIntRect(), (ZR_IntRect{0, 1, 3, 4}));
  EXPECT_EQ(r.InnerIntRect(), (ZR_IntRect{1, 2, 2, 3}));
  // Reversed rectangles come out normalised.
  CZR_RectF rev;
  // The order shows in the numbers: floor(2.5) = 2 and ceil(-1.5) = -1 swap to -1..2, whereas
  // normalising first would give -2..3.
  rev.left = 2.5f;
  rev.right = -1.5f;
  rev.bottom = 3.0f;
  rev.top = 0.0f;
  // Floor and ceiling follow the fields, then the result is normalised.
  EXPECT_EQ(rev.OuterIntRect(), (ZR_IntRect{-1, 0, 2, 3}));
  // Out of range and NaN values saturate instead of overflowing.
  CZR_RectF huge;
  huge.left = -1e20f;
  huge.right = 1e20f;
  huge.bottom = std::numeric_limits<float>::quiet_NaN();
  huge.top = 5e9f;
  EXPECT_EQ(huge.OuterIntRect(), (ZR_IntRect{INT_MIN, 0, INT_MAX, INT_MAX}));
  EXPECT_EQ(huge.InnerIntRect(), (ZR_IntRect{INT_MIN, 0, INT_MAX, INT_MAX}));
}

TEST(Geometry, FloatRectNormalizeAndExtend) {
  CZR_RectF r;
  r.left = 3;
  r.right = 1;
  r.bottom = 5;
  r.top = 2;
  r.Normalize();
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.right, 3);
  EXPECT_EQ(r.bottom, 2);
  EXPECT_EQ(r.top, 5);
  r.ExtendToPoint(0, 6);
  r.ExtendToPoint(4, 1);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 4);
  EXPECT_EQ(r.bottom, 1);
  EXPECT_EQ(r.top, 6);
}

TEST(Geometry, MatrixConcatOrder) {
  // Translate then scale, in both orders, checked on a point.
  CZR_AffineMatrix scale(2, 0, 0, 3, 0, 0), move(1, 0, 0, 1, 5, 7);
  CZR_AffineMatrix m = scale;
  m.Concat(move);  // scale first, then move
  // (1, 1) is scaled to (2, 3), then moved to (7, 10).
  float x = 1, y = 1;
  m.TransformPoint(x, y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 10);
  m = scale;
  m.Concat(move, true);  // move first, then scale
  // (1, 1) is moved to (6, 8), then scaled to (12, 24).
  x = 1, y = 1;
  m.TransformPoint(x, y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 24);
  // With itself: works on a copy.
  CZR_AffineMatrix r(1, 2, 3, 4, 5, 6);
  // e = 5*1 + 6*3 + 5 = 28 needs the old a and c, so overwriting them while they are still being
  // read would spoil the later fields.
  r.Concat(r);
  EXPECT_EQ(r.a, 7);
  EXPECT_EQ(r.b, 10);
  EXPECT_EQ(r.c, 15);
  EXPECT_EQ(r.d, 22);
  EXPECT_EQ(r.e, 28);
  EXPECT_EQ(r.f, 40);
  CZR_AffineMatrix six;
  six.Concat(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(six.e, 5);
}

TEST(Geometry, MatrixTranslateScale) {
  CZR_AffineMatrix m(2, 0, 0, 2, 0, 0);
  m.Translate(5, 0, true);
  EXPECT_EQ(m.e, 10);
  m.Set(2, 0, 0, 2, 0, 0);
  m.Translate(5, 0);
  EXPECT_EQ(m.e, 5);

  CZR_AffineMatrix p(1, 2, 3, 4, 5, 6);
  // Applied first, the scale multiplies the inputs: a and b by 10, c and d by 100, with the offset
  // untouched. Applied last, as for q, it multiplies the outputs: a, c, e by 10 and b, d, f by
  // 100.
  p.Scale(10, 100, true);
  EXPECT_EQ(p.a, 10);
  EXPECT_EQ(p.b, 20);
  EXPECT_EQ(p.c, 300);
  EXPECT_EQ(p.d, 400);
  EXPECT_EQ(p.e, 5);
  EXPECT_EQ(p.f, 6);
  CZR_AffineMatrix q(1, 2, 3, 4, 5, 6);
  q.Scale(10, 100);
  EXPECT_EQ(q.a, 10);
  EXPECT_EQ(q.b, 200);
  EXPECT_EQ(q.c, 30);
  EXPECT_EQ(q.d, 400);
  EXPECT_EQ(q.e, 50);
  EXPECT_EQ(q.f, 600);
}

TEST(Geometry, MatrixInverse) {
  CZR_AffineMatrix m(2, 1, 1, 3, 4, -2), inv;
  inv.SetInverseOf(m);
  // The determinant is 2*3 - 1*1 = 5, so the inverse holds fifths that float cannot represent
  // exactly, hence the tolerances.
  CZR_AffineMatrix round_trip = m;
  round_trip.Concat(inv);
  EXPECT_NEAR(round_trip.a, 1, 1e-6);
  EXPECT_NEAR(round_trip.b, 0, 1e-6);
  EXPECT_NEAR(round_trip.c, 0, 1e-6);
  EXPECT_NEAR(round_trip.d, 1, 1e-6);
  EXPECT_NEAR(round_trip.e, 0, 1e-5);
  EXPECT_NEAR(round_trip.f, 0, 1e-5);
  // Singular: target left unchanged.
  CZR_AffineMatrix target(9, 8, 7, 6, 5, 4);
  target.SetInverseOf(CZR_AffineMatrix(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(target.a, 9);
  EXPECT_EQ(target.f, 4);
  // Singular without being zero: 1*4 - 2*2 = 0.
  target.SetInverseOf(CZR_AffineMatrix(1, 2, 2, 4, 1, 1));
  EXPECT_EQ(target.a, 9);
  // Into itself.
  CZR_AffineMatrix self(4, 0, 0, 2, 8, 6);
  self.SetInverseOf(self);
  EXPECT_EQ(self.a, 0.25f);
  EXPECT_EQ(self.d, 0.5f);
  EXPECT_EQ(self.e, -2);
  EXPECT_EQ(self.f, -3);
}

TEST(Geometry, MatrixLengthsAndArea) {
  CZR_AffineMatrix m(3, 4, 0, -2, 0, 0);
  EXPECT_EQ(m.XUnitLength(), 5);
  EXPECT_EQ(m.YUnitLength(), 2);
  // The distance is scaled by the mean of both unit lengths: 2 * (5 + 2) / 2 = 7.
  EXPECT_EQ(m.ScaleDistance(2), 7);
  CZR_AffineMatrix s(2, 0, 0, 3, 0, 0);
  EXPECT_NEAR(s.UnitSquareArea(), 6.0f, 1e-5f);
  CZR_AffineMatrix rot(0.6f, 0.8f, -0.8f, 0.6f, 0, 0);
  EXPECT_NEAR(rot.UnitSquareArea(), 1.0f, 1e-5f);
  // Degenerate and nearly degenerate: 0, never NaN.
  for (const CZR_AffineMatrix& d :
       {CZR_AffineMatrix(1, 1, 1, 1, 0, 0), CZR_AffineMatrix(0, 0, 0, 0, 0, 0),
        CZR_AffineMatrix(1e-3f, 1.0f, 1e-3f, 1.0000001f, 0, 0),
        CZR_AffineMatrix(3.3f, 7.1f, 6.6f, 14.2f, 0, 0)}) {
    float area = d.UnitSquareArea();
    EXPECT_FALSE(std::isnan(area));
    EXPECT_GE(area, 0.0f);
    EXPECT_LT(area, 1e-2f);
  }
}

TEST(Geometry, TransformRectAndBounds) {
  CZR_AffineMatrix rot(0, 1, -1, 0, 10, 0);  // 90 degrees, then moved
  // The corners land on (10, 0), (10, 1), (9, 0) and (9, 1).
  CZR_RectF b = rot.UnitSquareBounds();
  EXPECT_EQ(b.left, 9);
  EXPECT_EQ(b.right, 10);
  EXPECT_EQ(b.bottom, 0);
  EXPECT_EQ(b.top, 1);
  float left = 0, right = 2, top = 3, bottom = 1;
  // The edges are updated in place and come back ordered: y 1..3 flips to -1..-3 and is returned
  // as -3..-1.
  CZR_AffineMatrix(2, 0, 0, -1, 0, 0).TransformRect(left, right, top, bottom);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 4);
  EXPECT_EQ(bottom, -3);
  EXPECT_EQ(top, -1);
  CZR_RectF r;
  r.left = 0;
  r.right = 2;
  r.bottom = 1;
  r.top = 3;
  r.Transform(CZR_AffineMatrix(1, 0, 0, 1, 5, 5));
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 8);
  EXPECT_TRUE(CZR_AffineMatrix().IsIdentity());
  EXPECT_TRUE(CZR_AffineMatrix(1, 0, 0, 1, 7, 8).IsUnitLinear());
  EXPECT_FALSE(CZR_AffineMatrix(1, 0, 0, 1, 7, 8).IsIdentity());
  EXPECT_FALSE(CZR_AffineMatrix(1, 0, 0.5f, 1, 0, 0).IsUnitLinear());
}

}  // namespace
