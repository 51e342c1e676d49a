// The guard clipper on its own: areas keep their winding number at every
// point within the guard, strokes keep the pieces of their own lines that
// lie within it, and the length along a dashed stroke to each point kept is
// what it was, less whole cycles of the pattern.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "core/graphics/zr_guardclip.h"
#include "core/graphics/zr_path.h"

namespace {

struct D {
  double x, y;
};

// Device-space polygons of a path of lines (one per figure).
std::vector<std::vector<D>> Polygons(const CZR_Path& path, const CZR_AffineMatrix* m) {
  std::vector<std::vector<D>> out;
  for (int i = 0; i < path.GetPointCount(); ++i) {
    float x = path.GetPointX(i), y = path.GetPointY(i);
    D d{x, y};
    if (m) d = D{(double)m->a * x + (double)m->c * y + m->e, (double)m->b * x + (double)m->d * y + m->f};
    if ((path.GetFlag(i) & ZR_PT_TYPEMASK) == ZR_PT_MOVETO || out.empty()) out.emplace_back();
    out.back().push_back(d);
  }
  return out;
}

int Winding(const std::vector<std::vector<D>>& polys, double px, double py) {
  int w = 0;
  for (const auto& poly : polys)
    for (size_t i = 0; i < poly.size(); ++i) {
      const D a = poly[i], b = poly[(i + 1) % poly.size()];
      // The cross product of the edge and the way to the point, from the
      // edge's end nearer the point (exact however far the other lies).
      const bool fromA = std::max(std::fabs(a.x - px), std::fabs(a.y - py)) <=
                         std::max(std::fabs(b.x - px), std::fabs(b.y - py));
      const D o = fromA ? a : b;
      const double side = (b.x - a.x) * (py - o.y) - (px - o.x) * (b.y - a.y);
      if (a.y <= py && b.y > py && side > 0) ++w;
      if (b.y <= py && a.y > py && side < 0) --w;
    }
  return w;
}

// A far polygon under a random matrix: vertices near a 64 x 64 device or
// up to 1e9 pixels away.
CZR_Path RandomPolygon(std::mt19937& random, CZR_AffineMatrix* m) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double scale = std::pow(10.0, -3 + 6 * unit(random)), turn = 2 * M_PI * unit(random);
  *m = CZR_AffineMatrix((float)(scale * std::cos(turn)), (float)(scale * std::sin(turn)),
                        (float)(-scale * std::sin(turn) * 0.7), (float)(scale * std::cos(turn) * 1.3),
                        (float)(64 * unit(random)), (float)(64 * unit(random)));
  CZR_AffineMatrix inverse;
  inverse.SetInverseOf(*m);
  const int n = 3 + (int)(6 * unit(random));
  CZR_Path path;
  EXPECT_TRUE(path.ResizeDiscard(n));
  for (int i = 0; i < n; ++i) {
    double x = -100 + 264 * unit(random), y = -100 + 264 * unit(random);
    if (i == 0 || unit(random) < 0.4) {
      const double reach = std::pow(10.0, 3 + 6 * unit(random)), a = 2 * M_PI * unit(random);
      x = 32 + reach * std::cos(a);
      y = 32 + reach * std::sin(a);
    }
    const double det = (double)m->a * m->d - (double)m->b * m->c, rx = x - m->e, ry = y - m->f;
    path.SetPoint(i, (float)((m->d * rx - m->c * ry) / det), (float)((m->a * ry - m->b * rx) / det),
                  i == 0 ? ZR_PT_MOVETO : ZR_PT_LINETO);
  }
  return path;
}

}  // namespace

TEST(GuardClip, AreasKeepTheirWindingNumbersWithinTheGuard) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0, 1);
  const ZR_GuardBox guard = ZRGE_FillGuard(ZR_GuardBox{0, 0, 64, 64});
  int clipped = 0;
  for (int k = 0; k < 200; ++k) {
    CZR_AffineMatrix m;
    const CZR_Path path = RandomPolygon(random, &m);
    CZR_Path world, device;
    const ZR_GuardResult r = ZRGE_ClipPathToGuard(&path, &m, guard, ZR_GUARD_CLOSE_MARKS_FIGURE,
                                                  nullptr, true, &world);
    ASSERT_EQ(ZRGE_ClipPathToGuard(&path, &m, guard, ZR_GUARD_CLOSE_ENDS_FIGURE, nullptr, false,
                                   &device),
              r);
    if (r != ZR_GUARD_CLIPPED) continue;
    ++clipped;
    const auto original = Polygons(path, &m), inWorld = Polygons(world, &m),
               inDevice = Polygons(device, nullptr);
    // Every point handed on lies within the guard.
    for (const auto& poly : inDevice)
      for (const D& d : poly)
        ASSERT_TRUE(d.x >= guard.left - 1e-3 && d.x <= guard.right + 1e-3 &&
                    d.y >= guard.top - 1e-3 && d.y <= guard.bottom + 1e-3)
            << k << ": " << d.x << ", " << d.y;
    // Points all over the guard, most on the device and round it.
    for (int i = 0; i < 400; ++i) {
      const bool wide = i % 4 == 0;
      const double x = wide ? guard.left + (guard.right - guard.left) * unit(random)
                            : -50 + 164 * unit(random);
      const double y = wide ? guard.top + (guard.bottom - guard.top) * unit(random)
                            : -50 + 164 * unit(random);
      const int want = Winding(original, x, y);
      EXPECT_EQ(Winding(inDevice, x, y), want) << k << " at " << x << ", " << y;
      if (std::fabs(x) < 1e3 && std::fabs(y) < 1e3) {
        EXPECT_EQ(Winding(inWorld, x, y), want) << k << " at " << x << ", " << y;
      }
    }
  }
  EXPECT_GT(clipped, 150);
}

// Polygons whose every other vertex lies up to 1e30 pixels away: each edge
// is cut from its near end, and every point round the device keeps its
// winding number.
TEST(GuardClip, AreasReachingAnyDistanceKeepTheirWindingNumbers) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0, 1);
  const ZR_GuardBox guard = ZRGE_FillGuard(ZR_GuardBox{0, 0, 64, 64});
  int clipped = 0;
  for (int k = 0; k < 500; ++k) {
    const int n = 2 * (2 + (int)(3 * unit(random)));
    CZR_Path path;
    ASSERT_TRUE(path.ResizeDiscard(n));
    for (int i = 0; i < n; ++i) {
      double x = -30 + 124 * unit(random), y = -30 + 124 * unit(random);
      if (i % 2) {
        const double reach = std::pow(10.0, 3 + 27 * unit(random)), a = 2 * M_PI * unit(random);
        x = reach * std::cos(a);
        y = reach * std::sin(a);
      }
      path.SetPoint(i, (float)x, (float)y, i == 0 ? ZR_PT_MOVETO : ZR_PT_LINETO);
    }
    CZR_Path out;
    if (ZRGE_ClipPathToGuard(&path, nullptr, guard, ZR_GUARD_CLOSE_MARKS_FIGURE, nullptr, false,
                             &out) != ZR_GUARD_CLIPPED)
      continue;
    ++clipped;
    const auto original = Polygons(path, nullptr), cut = Polygons(out, nullptr);
    for (int i = 0; i < 200; ++i) {
      const double x = -10 + 84 * unit(random), y = -10 + 84 * unit(random);
      ASSERT_EQ(Winding(cut, x, y), Winding(original, x, y)) << k << " at " << x << ", " << y;
    }
  }
  EXPECT_GT(clipped, 400);
}

TEST(GuardClip, DashedStrokesKeepTheirLengthsModuloTheCycle) {
  std::mt19937 random(5);
  const ZR_GuardBox visible{0, 0, 64, 64};
  int checked = 0;
  for (int k = 0; k < 200; ++k) {
    CZR_AffineMatrix m;
    const CZR_Path path = RandomPolygon(random, &m);
    ZR_GuardPen pen;
    pen.halfWidth = 1.5;
    pen.deviceSpace = k % 2 == 0;
    pen.dashCycle = 7.25;
    const ZR_GuardBox guard = ZRGE_StrokeGuard(&path, &m, visible, pen);
    CZR_Path out;
    if (ZRGE_ClipPathToGuard(&path, &m, guard, ZR_GUARD_CLOSE_MARKS_FIGURE, &pen, !pen.deviceSpace,
                             &out) != ZR_GUARD_CLIPPED)
      continue;
    // One figure, open; every original point that stays is reached at its
    // own length along the path, less whole cycles (lengths in the pen's
    // space: device or the path's own).
    auto length = [&](const CZR_Path& p, int to) {
      double s = 0;
      for (int i = 1; i <= to; ++i) {
        double x0 = p.GetPointX(i - 1), y0 = p.GetPointY(i - 1), x1 = p.GetPointX(i),
               y1 = p.GetPointY(i);
        if (pen.deviceSpace && &p == &path) {
          const double a = m.a * x0 + m.c * y0, b = m.b * x0 + m.d * y0;
          const double c = m.a * x1 + m.c * y1, d = m.b * x1 + m.d * y1;
          x0 = a, y0 = b, x1 = c, y1 = d;
        }
        s += std::hypot(x1 - x0, y1 - y0);
      }
      return s;
    };
    int moves = 0;
    for (int i = 0; i < out.GetPointCount(); ++i) moves += (out.GetFlag(i) & ZR_PT_TYPEMASK) == ZR_PT_MOVETO;
    EXPECT_LE(moves, 1) << k;
    for (int j = 0; j < path.GetPointCount(); ++j)
      for (int i = 0; i < out.GetPointCount(); ++i) {
        float x = path.GetPointX(j), y = path.GetPointY(j);
        if (pen.deviceSpace) m.TransformPoint(x, y);
        if (out.GetPointX(i) != x || out.GetPointY(i) != y) continue;
        const double want = length(path, j), have = length(out, i);
        double off = std::fmod(want - have, pen.dashCycle);
        if (off < 0) off += pen.dashCycle;
        off = std::min(off, pen.dashCycle - off);
        // Within a hundredth of a device pixel (points made in the path's
        // own space are floats).
        const double pixel = pen.deviceSpace ? 1 : 1 / ZRGE_MatrixStretch(&m);
        EXPECT_LT(off, 0.01 * pixel + 1e-12 * want) << k << ", point " << j;
        checked += want > 0;
        break;
      }
  }
  EXPECT_GT(checked, 100);
}

// A segment cut to the guard keeps its own line, however far its ends lie:
// the ends cut away land on the guard where the line crosses it (worked
// out here from the line's exact equation), not where rounding the far
// coordinates puts them.
TEST(GuardClip, SegmentsKeepTheirLineAtAnyDistance) {
  const ZR_GuardBox guard = ZRGE_FillGuard(ZR_GuardBox{0, 0, 64, 64});  // -4096 .. 4160
  const double kFar = 1e20;
  const struct {
    const char* name;
    double x1, y1, x2, y2;
    bool kept;
    double wx1 = 0, wy1 = 0, wx2 = 0, wy2 = 0;
  } rows[] = {
      {"within", 8, 8, 56, 40, true, 8, 8, 56, 40},
      {"to a point 1e20 away", 8, 8, kFar, kFar / 2, true, 8, 8, 4160, 2084},
      {"from a point 1e20 away", kFar, kFar / 2, 8, 8, true, 4160, 2084, 8, 8},
      {"from a point 1e19 away", 1e19, 5e18, 8, 8, true, 4160, 2084, 8, 8},
      {"to a point 1e300 away", 8, 8, 1e300, 5e299, true, 8, 8, 4160, 2084},
      {"across, both ends 1e77 away", -1e77, -1e77, 1e77, 1e77, true, -4096, -4096, 4160, 4160},
      {"down, both ends 1e77 away", 0, -1e77, 0, 1e77, true, 0, -4096, 0, 4160},
      {"across at slope 1/2, both ends 1e20 away", -kFar, -kFar / 2, kFar, kFar / 2, true, -4096,
       -2048, 4160, 2080},
      {"across, both ends 1e300 away", -1e300, -1e300, 1e300, 1e300, true, -4096, -4096, 4160,
       4160},
      {"across, from the lowest double to the highest", -DBL_MAX, -DBL_MAX, DBL_MAX, DBL_MAX,
       true, -4096, -4096, 4160, 4160},
      {"missing the guard, both ends 1e77 away", -1e77, 1e77 + 1e70, 1e77, -1e77 + 1e70, false},
      {"beyond the guard", 5000, 0, 6000, 10, false},
  };
  for (const auto& r : rows) {
    double x1 = r.x1, y1 = r.y1, x2 = r.x2, y2 = r.y2;
    ASSERT_EQ(ZRGE_ClipSegmentToGuard(x1, y1, x2, y2, guard), r.kept) << r.name;
    if (!r.kept) continue;
    EXPECT_NEAR(x1, r.wx1, 1e-6) << r.name;
    EXPECT_NEAR(y1, r.wy1, 1e-6) << r.name;
    EXPECT_NEAR(x2, r.wx2, 1e-6) << r.name;
    EXPECT_NEAR(y2, r.wy2, 1e-6) << r.name;
  }
  double nan = std::nan(""), inf = HUGE_VAL, x1 = 0, y1 = 0, x2 = 10, y2 = 10;
  EXPECT_FALSE(ZRGE_ClipSegmentToGuard(x1, y1, nan, y2, guard));
  EXPECT_FALSE(ZRGE_ClipSegmentToGuard(x1, y1, x2, inf, guard));
}
