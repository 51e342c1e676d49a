// Traces one of our paths into a cairo context: point (x, y) goes to
// (x0 + x scale, y0 - y scale), so a y-up path lands y-down on the surface.
#pragma once

#include <cairo.h>

#include "core/graphics/zr_path.h"

namespace zr_test {

inline void TracePath(cairo_t* cr, const CZR_Path* path, double scale, double x0, double y0) {
  auto px = [&](int i) { return x0 + path->GetPointX(i) * scale; };
  auto py = [&](int i) { return y0 - path->GetPointY(i) * scale; };
  const int n = path ? path->GetPointCount() : 0;
  for (int i = 0; i < n; ++i) {
    const int type = path->GetFlag(i) & ZR_PT_TYPEMASK;
    if (type == ZR_PT_MOVETO) {
      cairo_move_to(cr, px(i), py(i));
    } else if (type == ZR_PT_LINETO) {
      cairo_line_to(cr, px(i), py(i));
    } else {
      cairo_curve_to(cr, px(i), py(i), px(i + 1), py(i + 1), px(i + 2), py(i + 2));
      i += 2;
    }
    if (path->GetFlag(i) & ZR_PT_CLOSEFIGURE) cairo_close_path(cr);
  }
}

}  // namespace zr_test
