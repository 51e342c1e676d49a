/*
 * Turns float geometry into integer pixel rectangles and composes, inverts and applies 2x3 affine
 * matrices. Rectangle edges are floored or ceiled first and then pass through one saturating
 * conversion, so huge or NaN coordinates still give defined integers. Rectangle transforms hand
 * their edges to the matrix, which maps the corners and takes their bounds. Matrix changes work in
 * place, applying the new step after the existing mapping or, when prepended, before it.
 */
#include "core/foundation/zr_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

// NaN is tested first because it fails both range comparisons and casting it to int is undefined.
// The lower limit is one below INT_MIN since the cast truncates: -2147483648.5 still becomes
// INT_MIN.
int ZR_FloatToIntSat(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return INT_MAX;
  if (value <= -2147483649.0) return INT_MIN;
  return static_cast<int>(value);
}

int ZR_Round(float value) {
  if (std::isnan(value)) return 0;
  // In float, 0.49999997 + 0.5 would round up to 1; in double the sum stays below 1 and truncates
  // to 0.
  double v = value;
  return ZR_FloatToIntSat(v >= 0 ? v + 0.5 : v - 0.5);
}

float ZR_Ceil(float value) { return std::ceil(value); }

void ZR_IntRect::Normalize() {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
}

void ZR_IntRect::Intersect(const ZR_IntRect& other) {
  ZR_IntRect o = other;
  o.Normalize();
  Normalize();
  left = std::max(left, o.left);
  top = std::max(top, o.top);
  right = std::min(right, o.right);
  bottom = std::min(bottom, o.bottom);
  if (right < left || bottom < top) *this = ZR_IntRect();
}

void CZR_RectF::Normalize() {
  if (right < left) std::swap(left, right);
  if (top < bottom) std::swap(bottom, top);
}

// The integer rectangle of already rounded edges (bottom and top in the
// float rectangle's upward sense), saturated and normalized.
static ZR_IntRect SaturatedIntRect(double left, double right, double bottom, double top) {
  ZR_IntRect r;
  r.left = ZR_FloatToIntSat(left);
  r.right = ZR_FloatToIntSat(right);
  r.top = ZR_FloatToIntSat(bottom);
  r.bottom = ZR_FloatToIntSat(top);
  r.Normalize();
  return r;
}

ZR_IntRect CZR_RectF::OuterIntRect() const {
  return SaturatedIntRect(std::floor(left), std::ceil(right), std::floor(bottom), std::ceil(top));
}

ZR_IntRect CZR_RectF::InnerIntRect() const {
  return SaturatedIntRect(std::ceil(left), std::floor(right), std::ceil(bottom), std::floor(top));
}

void CZR_RectF::ExtendToPoint(float x, float y) {
  if (x < left) left = x;
  if (x > right) right = x;
  if (y < bottom) bottom = y;
  if (y > top) top = y;
}

void CZR_RectF::Transform(const CZR_AffineMatrix& matrix) {
  matrix.TransformRect(left, right, top, bottom);
}

void CZR_AffineMatrix::TransformPoint(float& x, float& y) const {
  float nx = a * x + c * y + e;
  float ny = b * x + d * y + f;
  x = nx;
  y = ny;
}

namespace {

// p applied first, then q.
CZR_AffineMatrix Product(const CZR_AffineMatrix& p, const CZR_AffineMatrix& q) {
  // Translating by 10 and then scaling by 2 gives e = 10 * 2 + 0 = 20; the other order gives 0 * 1
  // + 10 = 10.
  return CZR_AffineMatrix(p.a * q.a + p.b * q.c, p.a * q.b + p.b * q.d,
                          p.c * q.a + p.d * q.c, p.c * q.b + p.d * q.d,
                          p.e * q.a + p.f * q.c + q.e, p.e * q.b + p.f * q.d + q.f);
}

}  // namespace

void CZR_AffineMatrix::Concat(const CZR_AffineMatrix& m, bool prepended) {
  // Product takes copies' values before storing, so m may be *this.
  CZR_AffineMatrix self = *this, other = m;
  *this = prepended ? Product(other, self) : Product(self, other);
}

void CZR_AffineMatrix::Concat(float a_, float b_, float c_, float d_, float e_, float f_,
                              bool prepended) {
  Concat(CZR_AffineMatrix(a_, b_, c_, d_, e_, f_), prepended);
}

void CZR_AffineMatrix::Translate(float x, float y, bool prepended) {
  // A prepended offset is in source units and so passes through the linear part: with a = 2 and y
  // = 0, x = 5 moves e by 10, not 5.
  if (prepended) {
    e += x * a + y * c;
    f += x * b + y * d;
  } else {
    e += x;
    f += y;
  }
}

void CZR_AffineMatrix::Scale(float sx, float sy, bool prepended) {
  // a and d take the same factor in either order. Prepending scales the inputs, so a and b get sx;
  // appending scales the outputs, so a, c and e, which feed x, get sx.
  a *= sx;
  d *= sy;
  if (prepended) {
    b *= sx;
    c *= sy;
  } else {
    b *= sy;
    c *= sx;
    e *= sx;
    f *= sy;
  }
}

void CZR_AffineMatrix::SetInverseOf(const CZR_AffineMatrix& src) {
  // The copy lets src be this matrix.
  CZR_AffineMatrix m = src;
  float det = m.a * m.d - m.b * m.c;
  if (std::fabs(det) == 0) return;
  a = m.d / det;
  b = m.b / (-det);
  c = m.c / (-det);
  d = m.a / det;
  // Carries the offset back through the inverted linear part: a = d = 2 and e = 10 give det 4 and
  // e = -20 / 4 = -5.
  e = (m.c * m.f - m.d * m.e) / det;
  f = (m.a * m.f - m.b * m.e) / (-det);
}

namespace {

float VectorLength(float x, float y) {
  if (y == 0) return std::fabs(x);
  if (x == 0) return std::fabs(y);
  return std::sqrt(x * x + y * y);
}

}  // namespace

float CZR_AffineMatrix::XUnitLength() const { return VectorLength(a, b); }

float CZR_AffineMatrix::YUnitLength() const { return VectorLength(d, c); }

float CZR_AffineMatrix::ScaleDistance(float distance) const {
  return (XUnitLength() + YUnitLength()) * distance * 0.5f;
}

// The vectors (a, b), (c, d) and their sum form a triangle that is half the image. With a = 3, d =
// 4 and the rest 0, the sides are 3, 4, 5, s is 6, the radicand 36 and the area 12.
float CZR_AffineMatrix::UnitSquareArea() const {
  float p = std::sqrt(a * a + b * b);
  float q = std::sqrt(c * c + d * d);
  float r = std::sqrt((a + c) * (a + c) + (b + d) * (b + d));
  float s = (p + q + r) / 2;
  // Rounding can push the radicand of a near-degenerate triangle below 0.
  float radicand = s * (s - p) * (s - q) * (s - r);
  if (!(radicand > 0)) return 0;
  return 2 * std::sqrt(radicand);
}

void CZR_AffineMatrix::TransformRect(float& left, float& right, float& top,
                                     float& bottom) const {
  // The corners are copied before the references are overwritten; rotation or skew can put any of
  // the four at an extreme.
  float xs[4] = {left, left, right, right};
  float ys[4] = {top, bottom, top, bottom};
  for (int i = 0; i < 4; ++i) TransformPoint(xs[i], ys[i]);
  left = right = xs[0];
  top = bottom = ys[0];
  for (int i = 1; i < 4; ++i) {
    left = std::min(left, xs[i]);
    right = std::max(right, xs[i]);
    bottom = std::min(bottom, ys[i]);
    top = std::max(top, ys[i]);
  }
}

CZR_RectF CZR_AffineMatrix::UnitSquareBounds() const {
  CZR_RectF r;
  r.left = 0;
  r.right = 1;
  r.bottom = 0;
  r.top = 1;
  r.Transform(*this);
  return r;
}
