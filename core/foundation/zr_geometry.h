// Integer device rectangles, float rectangles and the 2x3 affine matrix, with
// the rounding rules by which float geometry becomes pixel rectangles.
#pragma once

#include <cstdint>

// Nearest integer, halves away from zero; the half is added in double
// precision. Values beyond the int range saturate; NaN gives 0.
int ZR_Round(float value);
// Ceiling, as float.
float ZR_Ceil(float value);
// Truncation toward zero with the same saturation (NaN gives 0).
int ZR_FloatToIntSat(double value);

// Device rectangle in pixels, y growing downwards. All zeros is empty.
struct ZR_IntRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool operator==(const ZR_IntRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const ZR_IntRect& o) const { return !(*this == o); }

  // Swaps left/right and top/bottom where they are reversed.
  void Normalize();
  // Intersection with another (both normalised first); all zeros when they
  // do not meet. A result of zero width or height is kept.
  void Intersect(const ZR_IntRect& other);
};

class CZR_AffineMatrix;

// Float rectangle, y growing upwards; field order left, right, bottom, top.
struct CZR_RectF {
  float left = 0;
  float right = 0;
  float bottom = 0;
  float top = 0;

  void Normalize();
  // Smallest integer rectangle holding this one (floor/ceil), normalised.
  ZR_IntRect OuterIntRect() const;
  // Largest integer rectangle inside this one (ceil/floor), normalised.
  ZR_IntRect InnerIntRect() const;
  void ExtendToPoint(float x, float y);
  // Bounding box of the four transformed corners.
  void Transform(const CZR_AffineMatrix& matrix);
};

// Maps (x, y) to (a*x + c*y + e, b*x + d*y + f). Default: identity.
class CZR_AffineMatrix {
 public:
  CZR_AffineMatrix() = default;
  CZR_AffineMatrix(float a_, float b_, float c_, float d_, float e_, float f_)
      : a(a_), b(b_), c(c_), d(d_), e(e_), f(f_) {}

  void Set(float a_, float b_, float c_, float d_, float e_, float f_) {
    a = a_; b = b_; c = c_; d = d_; e = e_; f = f_;
  }
  bool IsIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
  // The linear part is the identity (the translation is not looked at).
  bool IsUnitLinear() const { return a == 1 && b == 0 && c == 0 && d == 1; }

  void TransformPoint(float& x, float& y) const;
  // Combines with m: prepended, the result applies m first and then this
  // matrix; otherwise this matrix first and then m.
  void Concat(const CZR_AffineMatrix& m, bool prepended = false);
  void Concat(float a_, float b_, float c_, float d_, float e_, float f_,
              bool prepended = false);
  void Translate(float x, float y, bool prepended = false);
  void Scale(float sx, float sy, bool prepended = false);
  // Inverse of m; left unchanged when m is singular.
  void SetInverseOf(const CZR_AffineMatrix& m);

  float XUnitLength() const;
  float YUnitLength() const;
  float ScaleDistance(float distance) const;
  // Area of the transformed unit square (|det|, computed by Heron's rule).
  float UnitSquareArea() const;
  // Bounding box of the transformed corners; in/out.
  void TransformRect(float& left, float& right, float& top, float& bottom) const;
  CZR_RectF UnitSquareBounds() const;

  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
