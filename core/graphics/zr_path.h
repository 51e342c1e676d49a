// Path geometry handed to the drivers (points with a type each, in user
// space) and the parameters of a stroke.
#pragma once

#include <cstdint>

#include "core/foundation/zr_geometry.h"
#include "core/foundation/zr_memory.h"

// Point types: bits 1-2 of the flag; bit 0 closes the figure after the point.
enum : int32_t {
  ZR_PT_CLOSEFIGURE = 0x01,
  ZR_PT_LINETO = 0x02,
  ZR_PT_BEZIERTO = 0x04,
  ZR_PT_MOVETO = 0x06,
  ZR_PT_TYPEMASK = 0x06,
};

struct ZR_PathPoint {
  float m_PointX;
  float m_PointY;
  int32_t m_Flag;

  int32_t Type() const { return m_Flag & ZR_PT_TYPEMASK; }
};

class CZR_Path : public CZR_Object {
 public:
  explicit CZR_Path(ZR_Allocator* allocator = nullptr);
  // Same allocator, capacity = count; an allocation failure leaves an empty
  // path.
  CZR_Path(const CZR_Path& other);
  CZR_Path& operator=(const CZR_Path&) = delete;
  ~CZR_Path();

  int GetPointCount() const { return m_PointCount; }
  int GetCapacity() const { return m_AllocCount; }
  ZR_PathPoint* GetPoints() const { return m_pPoints; }
  ZR_Allocator* GetAllocator() const { return m_pAllocator; }
  float GetPointX(int i) const { return m_pPoints[i].m_PointX; }
  float GetPointY(int i) const { return m_pPoints[i].m_PointY; }
  int32_t GetFlag(int i) const { return m_pPoints[i].m_Flag; }
  void SetPoint(int i, float x, float y, int32_t flag) {
    m_pPoints[i].m_PointX = x;
    m_pPoints[i].m_PointY = y;
    m_pPoints[i].m_Flag = flag;
  }

  // count = n; a smaller capacity is replaced by a fresh array of n points
  // (the old points are not kept).
  bool ResizeDiscard(int n);
  // Capacity of at least n points, keeping the existing ones.
  bool GrowTo(int n);
  void Truncate(int n) {
    if (n >= 0 && n < m_PointCount) m_PointCount = n;
  }
  // n more points (uninitialised) at the end.
  bool Extend(int n);
  // Closed figure of five points: move, three lines, closing line back.
  bool AddRectangle(float x1, float y1, float x2, float y2);

  // Smallest rectangle holding every point (control points too); all zeros
  // for an empty path.
  CZR_RectF PointBounds() const;
  // Bounds of the stroke with half-extent w around the path, joins mitred
  // up to the miter limit.
  CZR_RectF StrokeBounds(float w, float miterLimit) const;
  void ApplyMatrix(const CZR_AffineMatrix* matrix);

  bool IsAxisRect() const;
  bool TransformedAxisRect(const CZR_AffineMatrix* matrix, CZR_RectF* rect) const;

 private:
  ZR_PathPoint* AllocPoints(int n) const;
  void FreePoints(ZR_PathPoint* p) const;

  int32_t m_PointCount = 0;
  ZR_PathPoint* m_pPoints = nullptr;
  int32_t m_AllocCount = 0;
  ZR_Allocator* m_pAllocator = nullptr;
};

class CZR_StrokeState : public CZR_Object {
 public:
  enum LineCap { LineCapButt = 0, LineCapRound = 1, LineCapSquare = 2 };
  enum LineJoin { LineJoinMiter = 0, LineJoinRound = 1, LineJoinBevel = 2 };

  CZR_StrokeState() = default;
  CZR_StrokeState(const CZR_StrokeState&) = delete;
  CZR_StrokeState& operator=(const CZR_StrokeState&) = delete;
  ~CZR_StrokeState();

  // Copies every field and the dash array; false (dashes dropped) when the
  // copy of the dashes cannot be allocated.
  bool Assign(const CZR_StrokeState& other);
  // Replaces the dash array with count entries (none for 0); false on
  // allocation failure or a negative count.
  bool SetDashes(const float* dashes, int count);

  int32_t m_LineCap = LineCapButt;
  int32_t m_DashCount = 0;
  float* m_pDashArray = nullptr;
  float m_DashPhase = 0;
  int32_t m_LineJoin = LineJoinMiter;
  float m_MiterLimit = 10.0f;
  float m_LineWidth = 1.0f;
};
