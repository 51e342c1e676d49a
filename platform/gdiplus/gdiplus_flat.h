// The flat GDI+ calls of the platform's GDI+ module (GDIPLUS.so): the types
// and status codes they take and give. Programs reach the functions through
// LoadLibraryA / GetProcAddress; the module and its tests include this.
#pragma once

#include <windows.h>

#include <cstdint>

typedef float REAL;
typedef uint32_t ARGB;
typedef int PixelFormat;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  ValueOverflow = 11,
  UnsupportedGdiplusVersion = 17,
};
typedef Status GpStatus;

// Units (page unit): world, display, pixel, point, inch, document, mm.
enum GpUnit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2 };
enum GpFillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum GpLineCap { LineCapFlat = 0, LineCapSquare = 1, LineCapRound = 2, LineCapTriangle = 3 };
enum GpDashCap { DashCapFlat = 0, DashCapRound = 2, DashCapTriangle = 3 };
enum GpLineJoin {
  LineJoinMiter = 0,
  LineJoinBevel = 1,
  LineJoinRound = 2,
  LineJoinMiterClipped = 3
};
enum GpDashStyle { DashStyleSolid = 0, DashStyleCustom = 5 };
enum GpSmoothingMode { SmoothingModeNone = 3, SmoothingModeAntiAlias = 4 };
enum GpPixelOffsetMode { PixelOffsetModeHighQuality = 2, PixelOffsetModeHalf = 4 };
enum GpInterpolationMode {
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeNearestNeighbor = 5
};
// Point types of a path: the kind in the low three bits, the close mark.
enum GpPathPointType {
  PathPointTypeStart = 0,
  PathPointTypeLine = 1,
  PathPointTypeBezier = 3,
  PathPointTypePathTypeMask = 7,
  PathPointTypeCloseSubpath = 0x80
};
// The pixel formats the module reads.
enum : int {
  PixelFormat1bppIndexed = 0x30101,
  PixelFormat8bppIndexed = 0x30803,
  PixelFormat24bppRGB = 0x21808,
  PixelFormat32bppRGB = 0x22009,
  PixelFormat32bppARGB = 0x26200A,
};

struct GpPointF {
  REAL X, Y;
};
struct GpPoint {
  INT X, Y;
};
struct GdiplusStartupInput {
  uint32_t GdiplusVersion;
  void* DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
};
struct ColorPalette {
  UINT Flags;
  UINT Count;
  ARGB Entries[1];
};

struct GpGraphics;
struct GpPen;
struct GpBrush;
struct GpPath;
struct GpMatrix;
struct GpImage;
