// Paths reaching far beyond what a device shows, cut down in device space to
// a guard rectangle around the visible part, so that back ends which cannot
// take far coordinates soundly (fixed-point scan converters, 32-bit device
// coordinates) are handed only points near the device. Every edge keeps its
// slope: a fill keeps its winding number at every point inside the guard
// (the parts beyond it are replaced by runs along the guard's sides), and a
// stroke keeps each figure whole, with no joins or caps gained where it was
// cut (the cuts lie beyond the pen's reach) and its dash pattern where it
// was (a spur beyond the guard makes up the length cut away).
#pragma once

#include "core/graphics/zr_path.h"

// A rectangle in device space; x grows to the right, y downwards.
struct ZR_GuardBox {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The pen a stroke is drawn with, as the back end forms it.
struct ZR_GuardPen {
  // Half the line width, in the pen's space: the path's own space for a
  // pen the world transform carries (GDI+), device space for a pen made
  // in device units (GDI).
  double halfWidth = 0.5;
  bool deviceSpace = false;
  int lineCap = 0;   // CZR_StrokeState::LineCap*
  int lineJoin = 0;  // CZR_StrokeState::LineJoin*
  double miterLimit = 10;
  // Past the limit a miter is cut at the limit's length (GDI+'s clipped
  // miter) rather than replaced by a bevel (GDI).
  bool miterClipped = false;
  // The length in the pen's space after which the dash pattern repeats; 0
  // for a solid pen.
  double dashCycle = 0;
};

enum ZR_GuardFigures {
  // A close mark ends its figure; points that follow without a move start
  // where the figure did (GDI's paths).
  ZR_GUARD_CLOSE_ENDS_FIGURE,
  // A figure runs from one move to the next and is closed when any of its
  // points carries a close mark (GDI+'s paths).
  ZR_GUARD_CLOSE_MARKS_FIGURE,
};

enum ZR_GuardResult {
  ZR_GUARD_FAILED = -1,   // a point is not finite (or no memory): draw nothing
  // Every point lies within the guard, or the path is to stay in its own
  // space under a matrix that flattens it: draw the path as it is.
  ZR_GUARD_AS_GIVEN = 0,
  ZR_GUARD_CLIPPED = 1,   // the output path holds the cut path
};

// The guard for a fill of what `visible` shows.
ZR_GuardBox ZRGE_FillGuard(const ZR_GuardBox& visible);

// The guard for a stroke of `path` under `matrix` (null: identity) with
// `pen`: `visible` grown past the pen's reach, and so far that no join of
// a vertex left outside it reaches `visible`.
ZR_GuardBox ZRGE_StrokeGuard(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                             const ZR_GuardBox& visible, const ZR_GuardPen& pen);

// The largest factor by which `matrix` (null: identity) stretches a length.
double ZRGE_MatrixStretch(const CZR_AffineMatrix* matrix);

// Cuts `path` under `matrix` (null: identity) down to `guard`: as an area
// to fill (pen null; open figures are closed, as fills close them) or as a
// stroke of `pen`. The output path, written only when the result is
// ZR_GUARD_CLIPPED, holds the cut path in the path's own space (`world`)
// or in device space; points of `path` that stay are carried over exactly.
ZR_GuardResult ZRGE_ClipPathToGuard(const CZR_Path* path, const CZR_AffineMatrix* matrix,
                                    const ZR_GuardBox& guard, ZR_GuardFigures figures,
                                    const ZR_GuardPen* pen, bool world, CZR_Path* out);

// The part of the device segment (x1, y1)-(x2, y2) within `guard`; false
// when none of it is (or a coordinate is not finite).
bool ZRGE_ClipSegmentToGuard(double& x1, double& y1, double& x2, double& y2,
                             const ZR_GuardBox& guard);
