// The module's GDI+ objects and the checks every flat call makes on the
// pointers it is given.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdiplus/gdiplus_flat.h"

#define ZR_GDIPLUS_EXPORT extern "C" __attribute__((visibility("default")))

struct GpMatrix {
  // x' = m[0] x + m[2] y + m[4], y' = m[1] x + m[3] y + m[5]
  double m[6] = {1, 0, 0, 1, 0, 0};
};

struct GpGraphics {
  HDC hdc = nullptr;
  int pageUnit = UnitDisplay;
  int smoothing = 0;
  int pixelOffset = 0;
  int interpolation = 0;
  GpMatrix world;
};

struct GpBrush {
  ARGB colour = 0;
};

struct GpPen {
  ARGB colour = 0;
  REAL width = 1;
  int startCap = LineCapFlat;
  int endCap = LineCapFlat;
  int dashCap = DashCapFlat;
  int join = LineJoinMiter;
  REAL miterLimit = 10;
  int dashStyle = DashStyleSolid;
  std::vector<REAL> dashes;  // in pen widths
  REAL dashOffset = 0;       // in pen widths
};

struct GpPath {
  std::vector<GpPointF> points;
  std::vector<BYTE> types;
  int fillMode = FillModeAlternate;
};

struct GpImage {
  int width = 0;
  int height = 0;
  int stride = 0;
  int format = 0;
  const BYTE* scan0 = nullptr;  // the caller's pixels, or own
  std::vector<BYTE> own;
  std::vector<ARGB> palette;
};

namespace zrgp {

enum Kind { KindGraphics = 1, KindBrush, KindPen, KindPath, KindMatrix, KindImage };
// Objects made by this module are registered until deleted; a pointer the
// module did not make (or already freed) is refused.
void Register(const void* object, Kind kind);
bool Unregister(const void* object, Kind kind);
bool IsLive(const void* object, Kind kind);

// Checks a path's points and types: known point types, whole Bezier
// groups, finite coordinates.
bool ValidPath(const GpPointF* points, const BYTE* types, int count);

}  // namespace zrgp
