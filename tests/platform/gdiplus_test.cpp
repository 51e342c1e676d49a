// The platform's GDI+ module, loaded the way programs load it: every name
// the engine resolves is there, the ones it never calls report
// NotImplemented, malformed paths are refused; anti-aliased fills against the
// exact area each pixel square covers; drawing beyond the back end's reach
// refused; the image interpolation rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gdiplus_functions.h"
#include "platform/gdiplus/gdiplus_flat.h"
#include "zr_dib_surface.h"
#include "zr_mirrored.h"

namespace {

const char* const kNames[78] = {
    "GdipCreatePath2", "GdipSetPenDashStyle", "GdipSetPenDashArray",
    "GdipSetPenDashCap197819", "GdipSetPenLineJoin", "GdipSetPenWidth",
    "GdipCreateFromHDC", "GdipSetPageUnit", "GdipSetSmoothingMode",
    "GdipCreateSolidFill", "GdipFillPath", "GdipDeleteBrush",
    "GdipCreatePen1", "GdipSetPenMiterLimit", "GdipDrawPath",
    "GdipDeletePen", "GdipDeletePath", "GdipDeleteGraphics",
    "GdipCreateBitmapFromFileICM", "GdipCreateBitmapFromStreamICM", "GdipGetImageHeight",
    "GdipGetImageWidth", "GdipGetImagePixelFormat", "GdipBitmapLockBits",
    "GdipGetImagePaletteSize", "GdipGetImagePalette", "GdipBitmapUnlockBits",
    "GdipDisposeImage", "GdipFillRectangle", "GdipCreateBitmapFromScan0",
    "GdipSetImagePalette", "GdipSetInterpolationMode", "GdipDrawImagePointsI",
    "GdipCreateBitmapFromGdiDib", "GdiplusStartup", "GdipDrawLineI",
    "GdipResetClip", "GdipCreatePath", "GdipAddPathPath",
    "GdipSetPathFillMode", "GdipSetClipPath", "GdipGetClip",
    "GdipCreateRegion", "GdipGetClipBoundsI", "GdipSetClipRegion",
    "GdipWidenPath", "GdipAddPathLine", "GdipAddPathRectangle",
    "GdipDeleteRegion", "GdipGetDC", "GdipReleaseDC",
    "GdipSetPenLineCap197819", "GdipSetPenDashOffset", "GdipResetPath",
    "GdipCreateRegionPath", "GdipCreateFont", "GdipGetFontSize",
    "GdipCreateFontFamilyFromName", "GdipSetTextRenderingHint", "GdipDrawDriverString",
    "GdipCreateMatrix2", "GdipDeleteMatrix", "GdipSetWorldTransform",
    "GdipResetWorldTransform", "GdipDeleteFontFamily", "GdipDeleteFont",
    "GdipNewPrivateFontCollection", "GdipDeletePrivateFontCollection", "GdipPrivateAddMemoryFont",
    "GdipGetFontCollectionFamilyList", "GdipGetFontCollectionFamilyCount", "GdipSetTextContrast",
    "GdipSetPixelOffsetMode", "GdipGetImageGraphicsContext", "GdipDrawImageI",
    "GdipDrawImageRectI", "GdipDrawString", "GdipSetPenTransform",
};

struct Canvas32 : ZRTestDibSurface {
  using ZRTestDibSurface::ZRTestDibSurface;
  int Red(int x, int y) const { return (int)((px[y * w + x] >> 16) & 0xFF); }
};

// A graphics as the engine sets it up: pixel units, half-pixel offset.
GpGraphics* Graphics(const Gp& gp, HDC dc, int smoothing) {
  GpGraphics* g = nullptr;
  EXPECT_EQ(gp.CreateFromHDC(dc, &g), Ok);
  EXPECT_EQ(gp.SetPageUnit(g, UnitPixel), Ok);
  EXPECT_EQ(gp.SetPixelOffsetMode(g, PixelOffsetModeHalf), Ok);
  EXPECT_EQ(gp.SetSmoothingMode(g, smoothing), Ok);
  return g;
}

// Area of a polygon clipped to the square [x, x + 1) x [y, y + 1).
double CoveredArea(const std::vector<GpPointF>& poly, double x, double y) {
  std::vector<std::pair<double, double>> pts;
  for (const GpPointF& p : poly) pts.push_back({p.X, p.Y});
  auto clip = [&](auto inside, auto cut) {
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < pts.size(); ++i) {
      auto a = pts[i], b = pts[(i + 1) % pts.size()];
      bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cut(a, b));
    }
    pts = out;
  };
  auto cutX = [](double cx) {
    return [cx](std::pair<double, double> a, std::pair<double, double> b) {
      double t = (cx - a.first) / (b.first - a.first);
      return std::make_pair(cx, a.second + t * (b.second - a.second));
    };
  };
  auto cutY = [](double cy) {
    return [cy](std::pair<double, double> a, std::pair<double, double> b) {
      double t = (cy - a.second) / (b.second - a.second);
      return std::make_pair(a.first + t * (b.first - a.first), cy);
    };
  };
  clip([x](auto p) { return p.first >= x; }, cutX(x));
  clip([x](auto p) { return p.first <= x + 1; }, cutX(x + 1));
  clip([y](auto p) { return p.second >= y; }, cutY(y));
  clip([y](auto p) { return p.second <= y + 1; }, cutY(y + 1));
  double area = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    auto a = pts[i], b = pts[(i + 1) % pts.size()];
    area += a.first * b.second - b.first * a.second;
  }
  return std::fabs(area) / 2;
}

GpPath* Polygon(const Gp& gp, const std::vector<GpPointF>& poly, int fillMode) {
  std::vector<BYTE> types(poly.size(), PathPointTypeLine);
  types[0] = PathPointTypeStart;
  types.back() |= PathPointTypeCloseSubpath;
  GpPath* path = nullptr;
  EXPECT_EQ(gp.CreatePath2(poly.data(), types.data(), (INT)poly.size(), fillMode, &path), Ok);
  return path;
}

}  // namespace

TEST(GdiPlusModule, ExportsEveryNameAndStubsReportNotImplemented) {
  Gp gp;
  gp.Load();
  ULONG_PTR token = 0;
  GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
  EXPECT_EQ(gp.Startup(&token, &input, nullptr), Ok);
  input.GdiplusVersion = 2;
  EXPECT_EQ(gp.Startup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  for (const char* name : kNames)
    EXPECT_NE(GetProcAddress(gp.m, name), nullptr) << name;
  // Functions the engine resolves but never calls.
  for (const char* name : {"GdipCreateBitmapFromFileICM", "GdipGetImageWidth", "GdipWidenPath",
                           "GdipDrawString", "GdipCreateFont", "GdipSetPenTransform",
                           "GdipGetClipBoundsI", "GdipDrawImageRectI"}) {
    gp.Get(&gp.Stub, name);
    int dummy[4] = {};
    EXPECT_EQ(gp.Stub(nullptr, dummy, 3, 4), NotImplemented) << name;
  }
  // GDI32's in-memory fonts are there and fail.
  HMODULE gdi32 = LoadLibraryA("GDI32.DLL");
  ASSERT_NE(gdi32, nullptr);
  auto add = reinterpret_cast<HANDLE (*)(void*, DWORD, void*, DWORD*)>(
      reinterpret_cast<void*>(GetProcAddress(gdi32, "AddFontMemResourceEx")));
  ASSERT_NE(add, nullptr);
  ASSERT_NE(GetProcAddress(gdi32, "RemoveFontMemResourceEx"), nullptr);
  DWORD added = 7;
  char font[16] = {};
  EXPECT_EQ(add(font, sizeof font, nullptr, &added), nullptr);
  EXPECT_EQ(added, 0u);
  FreeLibrary(gdi32);
}

TEST(GdiPlusModule, MalformedPathsAndBadArgumentsAreInvalidParameter) {
  Gp gp;
  gp.Load();
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    std::vector<GpPointF> points;
    std::vector<BYTE> types;
    GpStatus want;
  } cases[] = {
      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 3, 3, 3}, Ok},
      {{{0, 0}, {1, 0}, {1, 1}}, {0, 3, 3}, InvalidParameter},            // cut short
      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 3, 3, 1}, InvalidParameter},  // broken group
      {{{0, 0}, {1, 0}}, {0, 2}, InvalidParameter},                       // unknown type
      {{{0, 0}, {1, 0}}, {0, 7}, InvalidParameter},
      {{{0, 0}, {nan, 0}}, {0, 1}, InvalidParameter},
      {{{0, inf}, {1, 0}}, {0, 1}, InvalidParameter},
      {{{0, 0}, {1, 0}, {1, 1}}, {0, 1, 1 | 0x80}, Ok},
      {{{0, 0}, {4, 4}}, {0, 1 | 0x20}, Ok},  // a marker bit is not a type
  };
  for (const Case& c : cases) {
    GpPath* path = nullptr;
    EXPECT_EQ(gp.CreatePath2(c.points.data(), c.types.data(), (INT)c.points.size(),
                             FillModeAlternate, &path),
              c.want)
        << (int)c.types.back();
    EXPECT_EQ(path != nullptr, c.want == Ok);
    if (path) {
      EXPECT_EQ(gp.DeletePath(path), Ok);
    }
  }
  GpPath* path = nullptr;
  GpPointF p[2] = {{0, 0}, {1, 1}};
  BYTE t[2] = {0, 1};
  EXPECT_EQ(gp.CreatePath2(p, t, -1, FillModeAlternate, &path), InvalidParameter);
  EXPECT_EQ(gp.CreatePath2(p, t, 2, 5, &path), InvalidParameter);
  // Objects the module did not make, or has freed.
  ASSERT_EQ(gp.CreatePath2(p, t, 2, FillModeWinding, &path), Ok);
  EXPECT_EQ(gp.DeletePath(path), Ok);
  EXPECT_EQ(gp.DeletePath(path), InvalidParameter);
  GpGraphics* g = nullptr;
  EXPECT_NE(gp.CreateFromHDC(nullptr, &g), Ok);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(gp.DeleteGraphics(reinterpret_cast<GpGraphics*>(p)), InvalidParameter);
  GpImage* img = nullptr;
  BYTE bits[16] = {};
  EXPECT_EQ(gp.CreateBitmapFromScan0(4, 1, 2, PixelFormat32bppRGB, bits, &img),
            InvalidParameter);  // stride shorter than a row
  EXPECT_EQ(gp.CreateBitmapFromScan0(4, 1, 16, 0x12345, bits, &img), InvalidParameter);
}

TEST(GdiPlusModule, AntiAliasedFillsCoverTheExactAreaOfEachPixel) {
  Gp gp;
  gp.Load();
  std::mt19937 rng(27);
  std::uniform_real_distribution<float> unit(0, 1);
  const int size = 48;
  double worst = 0;
  // Mean errors over the edge pixels of all polygons: slanted, axis-aligned.
  double errorSum[2] = {0, 0};
  int edges[2] = {0, 0};
  for (int round = 0; round < 24; ++round) {
    // A star-shaped polygon (simple, so each pixel's area is a clip away)
    // or, every fourth round, an axis-aligned L shape.
    std::vector<GpPointF> poly;
    const bool axis = round % 4 == 3;
    if (axis) {
      float x0 = 2 + unit(rng) * 20, y0 = 2 + unit(rng) * 20;
      float x1 = x0 + 1 + unit(rng) * 20, y1 = y0 + 1 + unit(rng) * 20;
      float xm = (x0 + x1) / 2, ym = (y0 + y1) / 2;
      // An L shape: six axis-aligned edges.
      poly = {{x0, y0}, {x1, y0}, {x1, ym}, {xm, ym}, {xm, y1}, {x0, y1}};
    } else {
      int n = 3 + (int)(unit(rng) * 10);
      std::vector<float> angles;
      for (int i = 0; i < n; ++i) angles.push_back(unit(rng) * 6.2831853f);
      std::sort(angles.begin(), angles.end());
      for (float a : angles) {
        float r = 4 + unit(rng) * 18;
        poly.push_back({24.3f + r * std::cos(a), 23.7f + r * std::sin(a)});
      }
    }
    const int fillMode = round % 2 ? FillModeWinding : FillModeAlternate;
    Canvas32 c(size, size, 0);
    GpGraphics* g = Graphics(gp, c.dc, SmoothingModeAntiAlias);
    GpBrush* brush = nullptr;
    ASSERT_EQ(gp.CreateSolidFill(0xFFFFFFFF, &brush), Ok);
    GpPath* path = Polygon(gp, poly, fillMode);
    ASSERT_EQ(gp.FillPath(g, brush, path), Ok);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        double want = 255 * CoveredArea(poly, x, y);
        double error = std::fabs(c.Red(x, y) - want);
        ASSERT_LE(error, axis ? 2 : 18) << round << ": " << x << "," << y;
        worst = std::max(worst, error);
        if (want > 0.5 && want < 254.5) {
          errorSum[axis] += error;
          ++edges[axis];
        }
      }
    gp.DeletePath(path);
    gp.DeleteBrush(brush);
    gp.DeleteGraphics(g);
  }
  ASSERT_GT(edges[0], 500);
  ASSERT_GT(edges[1], 50);
  EXPECT_LT(errorSum[0] / edges[0], 4);
  EXPECT_LT(errorSum[1] / edges[1], 2);
  RecordProperty("worst_level_error", (int)worst);
  RecordProperty("mean_edge_error_x100", (int)(100 * errorSum[0] / edges[0]));
}

TEST(GdiPlusModule, WithoutSmoothingPixelCentresDecideAndTheClipHolds) {
  Gp gp;
  gp.Load();
  Canvas32 c(20, 20, 0);
  HRGN clip = CreateRectRgn(0, 0, 20, 10);
  SelectClipRgn(c.dc, clip);
  DeleteObject(clip);
  GpGraphics* g = Graphics(gp, c.dc, SmoothingModeNone);
  GpBrush* brush = nullptr;
  ASSERT_EQ(gp.CreateSolidFill(0xFFFF0000, &brush), Ok);
  // Centres 2.5 .. 7.5 lie in [2.4, 8.4); rows 3 .. 14 by the same rule,
  // cut at row 10 by the clip.
  GpPath* path = Polygon(gp, {{2.4f, 2.6f}, {8.4f, 2.6f}, {8.4f, 14.6f}, {2.4f, 14.6f}},
                         FillModeAlternate);
  ASSERT_EQ(gp.FillPath(g, brush, path), Ok);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(c.Red(x, y), x >= 2 && x <= 7 && y >= 3 && y <= 9 ? 255 : 0) << x << "," << y;
  // A pen along a horizontal line, 2 wide, flat caps: rows 14 and 15 of
  // x 4 .. 11 (the clip is gone).
  SelectClipRgn(c.dc, nullptr);
  GpGraphics* g2 = Graphics(gp, c.dc, SmoothingModeNone);
  GpPen* pen = nullptr;
  ASSERT_EQ(gp.CreatePen1(0xFF00FF00, 2, UnitWorld, &pen), Ok);
  GpPointF line[2] = {{4, 15}, {12, 15}};
  BYTE types[2] = {0, 1};
  GpPath* lp = nullptr;
  ASSERT_EQ(gp.CreatePath2(line, types, 2, FillModeAlternate, &lp), Ok);
  ASSERT_EQ(gp.DrawPath(g2, pen, lp), Ok);
  for (int y = 12; y < 18; ++y)
    for (int x = 0; x < 20; ++x) {
      bool on = ((c.px[y * 20 + x] >> 8) & 0xFF) == 255;
      EXPECT_EQ(on, x >= 4 && x < 12 && (y == 14 || y == 15)) << x << "," << y;
    }
  gp.DeletePath(lp);
  gp.DeletePen(pen);
  gp.DeletePath(path);
  gp.DeleteBrush(brush);
  gp.DeleteGraphics(g);
  gp.DeleteGraphics(g2);
}

// What the drawing cannot paint soundly is refused (ValueOverflow) with
// the device untouched, so that the caller draws it another way: a pen so
// wide, by itself or by the world transform, that its stroke reaches too
// far, a miter that reaches too far, and fills, strokes and lines whose
// points lie too far apart. Pens and areas within reach draw: a miter
// limit counts only where a miter join reaches it (however high the limit),
// and a long miter only along its own line.
TEST(GdiPlusModule, DrawingBeyondReachIsRefusedUntouched) {
  Gp gp;
  gp.Load();
  // kPolyline strokes the points as an open figure, kCurve as a move and
  // Bezier triples.
  enum Call { kFill, kStroke, kLine, kPolyline, kCurve };
  // kAsAtLimit10: what the same call draws with a miter limit of 10 (the
  // path's miters are shorter, or its joins curves' own).
  enum Picture { kUntouched, kEverywhere, kExactArea, kDrawn, kAsAtLimit10 };
  const std::vector<GpPointF> square = {{10, 10}, {50, 10}, {50, 50}, {10, 50}};
  const std::vector<GpPointF> across = {{0, 32}, {64, 32}};
  const std::vector<GpPointF> kPage = {{30, -100}, {5130, -100}, {5130, 6500}, {30, 6500}};
  const std::vector<GpPointF> kPageLeftSide = {{20, 0}, {40, 0}, {40, 64}, {20, 64}};
  // Spikes turning back (their points whole 256ths, as the back end holds
  // them) by 2.9e-4 radians (a miter 6827 half widths long), 0.5 degree
  // (229 half widths) and 9.8e-5 radians (20480 half widths).
  const std::vector<GpPointF> kSpike = {{10, 30}, {50, 30}, {10, 30.01171875f}};
  const std::vector<GpPointF> kSharpSpike = {{-600, 30}, {50, 30}, {-600, 35.671875f}};
  const std::vector<GpPointF> kNeedle = {{10, 30}, {50, 30}, {10, 30.00390625f}};
  // A polyline turning by 1 degree off the surface into a line along y = 32.
  const std::vector<GpPointF> kBend = {{-2000, 14.545f}, {-1000, 32}, {3000, 32}};
  // A square turned 45 degrees round the surface, its sides 51 from the
  // centre.
  const std::vector<GpPointF> kDiamond = {{32, -40}, {104, 32}, {32, 104}, {-40, 32}};
  const std::vector<GpPointF> kCurveAcross = {{4, 60}, {20, -40}, {44, 100}, {60, 4}};
  const struct {
    const char* name;
    Call call;
    std::vector<GpPointF> points;  // a closed polygon, or a line's ends
    REAL width;                    // the pen's
    REAL scale;                    // the world transform's
    GpStatus want;
    Picture picture;
    int join = LineJoinMiter;
    REAL miterLimit = 10;
    std::vector<GpPointF> area = {};  // kExactArea: the area drawn, when not the points'
  } cases[] = {
      {"pen 1e4 wide", kStroke, square, 1e4f, 1, Ok, kEverywhere},
      {"pen 3e7 wide", kStroke, square, 3e7f, 1, ValueOverflow, kUntouched},
      {"pen 2.2e9 wide", kStroke, square, 2.2e9f, 1, ValueOverflow, kUntouched},
      {"pen 1e34 wide", kStroke, square, 1e34f, 1, ValueOverflow, kUntouched},
      // 10 and 20 wide, 1000 times enlarged.
      {"pen 1e4 wide on the device",
       kStroke, {{0.01f, 0.01f}, {0.05f, 0.01f}, {0.05f, 0.05f}, {0.01f, 0.05f}}, 10, 1000, Ok,
       kEverywhere},
      {"pen 2e4 wide on the device",
       kStroke, {{0.01f, 0.01f}, {0.05f, 0.01f}, {0.05f, 0.05f}, {0.01f, 0.05f}}, 20, 1000, Ok,
       kEverywhere},
      {"pen 6e6 wide on the device",
       kStroke, {{0.01f, 0.01f}, {0.05f, 0.01f}, {0.05f, 0.05f}, {0.01f, 0.05f}}, 6000, 1000,
       ValueOverflow, kUntouched},
      // A page-sized rectangle, its left side on the surface, stroked 20
      // wide with a miter limit of 1e4: its right angles' miters are short,
      // whatever the join.
      {"page stroked 20 wide, miter join, limit 1e4", kStroke, kPage, 20, 1, Ok, kExactArea,
       LineJoinMiter, 1e4f, kPageLeftSide},
      {"page stroked 20 wide, clipped miter join, limit 1e4", kStroke, kPage, 20, 1, Ok,
       kExactArea, LineJoinMiterClipped, 1e4f, kPageLeftSide},
      {"page stroked 20 wide, round join, limit 1e4", kStroke, kPage, 20, 1, Ok, kExactArea,
       LineJoinRound, 1e4f, kPageLeftSide},
      {"page stroked 20 wide, bevel join, limit 1e4", kStroke, kPage, 20, 1, Ok, kExactArea,
       LineJoinBevel, 1e4f, kPageLeftSide},
      // A line has no join.
      {"line 2 wide, miter limit 1e5", kLine, across, 2, 1, Ok, kExactArea, LineJoinMiter, 1e5f,
       {{0, 31}, {64, 31}, {64, 33}, {0, 33}}},
      // A spike whose miter (about 9000 half widths) lies within the limit
      // reaches 9e4 pixels; past the limit it is a bevel.
      // A spike whose miter lies within the limit reaches 7e4 pixels along
      // its own line: drawn, the reach judged by where the miter goes (not
      // by the miter all round the figure); past the limit it is a bevel.
      {"spike mitred 7e4 far", kStroke, kSpike, 20, 1, Ok, kExactArea, LineJoinMiter, 1e4f,
       {{0, 20}, {64, 20}, {64, 40.0117f}, {0, 40.0117f}}},
      {"spike mitred 7e4 far, clipped miter join", kStroke, kSpike, 20, 1, Ok, kExactArea,
       LineJoinMiterClipped, 1e4f, {{0, 20}, {64, 20}, {64, 40.0117f}, {0, 40.0117f}}},
      {"spike past the miter limit", kStroke, kSpike, 20, 1, Ok, kExactArea, LineJoinMiter, 5000,
       {{0, 20}, {50, 20}, {50, 40.0117f}, {0, 40.0117f}}},
      {"spike mitred 7e4 far, miter limit 4e5", kStroke, kSpike, 20, 1, Ok, kExactArea,
       LineJoinMiter, 4e5f, {{0, 20}, {64, 20}, {64, 40.0117f}, {0, 40.0117f}}},
      {"spike 1000 wide turning back by 0.5 degree, miter limit 1e4", kPolyline, kSharpSpike,
       1000, 1, Ok, kEverywhere, LineJoinMiter, 1e4f},
      // A miter 1e6 pixels long, beyond what the back end can make.
      {"needle 100 wide mitred 1e6 far", kPolyline, kNeedle, 100, 1, ValueOverflow, kUntouched,
       LineJoinMiter, 1e6f},
      {"needle 100 wide past the miter limit", kPolyline, kNeedle, 100, 1, Ok, kExactArea,
       LineJoinMiter, 1e4f, {{10, 0}, {50, 0}, {50, 64}, {10, 64}}},
      // Miter limits far beyond what the joins reach, with pens whose
      // half width times the limit passes 4e6.
      {"polyline turning by 1 degree, 20 wide, miter limit 1e6", kPolyline, kBend, 20, 1, Ok,
       kExactArea, LineJoinMiter, 1e6f, {{0, 22}, {64, 22}, {64, 42}, {0, 42}}},
      {"turned square, pen 200 wide, miter limit 1e5", kStroke, kDiamond, 200, 1, Ok,
       kEverywhere, LineJoinMiter, 1e5f},
      {"turned square, pen 200 wide, miter limit 1e34", kStroke, kDiamond, 200, 1, Ok,
       kEverywhere, LineJoinMiter, 1e34f},
      {"curve 20 wide, miter limit 4e5", kCurve, kCurveAcross, 20, 1, Ok, kAsAtLimit10,
       LineJoinMiter, 4e5f},
      {"curve 2 wide, miter limit 1e7", kCurve, kCurveAcross, 2, 1, Ok, kAsAtLimit10,
       LineJoinMiter, 1e7f},
      {"curve 2 wide scaled 10 times, miter limit 1e6", kCurve,
       {{0.4f, 6}, {2, -4}, {4.4f, 10}, {6, 0.4f}}, 2, 10, Ok, kAsAtLimit10, LineJoinMiter, 1e6f},
      {"line, pen 1000 wide", kLine, across, 1000, 1, Ok, kEverywhere},
      {"line, pen 3e7 wide", kLine, across, 3e7f, 1, ValueOverflow, kUntouched},
      // Slanted edges from a corner on the surface, reaching 6e4 or 2e5.
      {"fill reaching 6e4", kFill, {{20, 5}, {6e4f, 5e4f}, {-5e4f, 6e4f}}, 1, 1, Ok, kExactArea},
      {"fill reaching 2e5", kFill, {{20, 5}, {2e5f, 1.5e5f}, {-1.5e5f, 2e5f}}, 1, 1,
       ValueOverflow, kUntouched},
      {"column 4e6 long", kFill, {{20, -2e6f}, {40, -2e6f}, {40, 2e6f}, {20, 2e6f}}, 1, 1, Ok,
       kExactArea},
      {"column 1e7 long", kFill, {{20, -5e6f}, {40, -5e6f}, {40, 5e6f}, {20, 5e6f}}, 1, 1,
       ValueOverflow, kUntouched},
      {"fill reaching 1e30", kFill, {{20, 5}, {1e30f, 1e30f}, {-1e30f, 1e30f}}, 1, 1,
       ValueOverflow, kUntouched},
  };
  // Draws a case on `canvas` with `miterLimit`; the status.
  auto draw = [&](const auto& c, Canvas32& canvas, REAL miterLimit) {
    GpGraphics* g = Graphics(gp, canvas.dc, SmoothingModeAntiAlias);
    GpMatrix* m = nullptr;
    EXPECT_EQ(gp.CreateMatrix2(c.scale, 0, 0, c.scale, 0, 0, &m), Ok);
    EXPECT_EQ(gp.SetWorldTransform(g, m), Ok);
    GpPen* pen = nullptr;
    EXPECT_EQ(gp.CreatePen1(0xFFFFFFFF, c.width, UnitWorld, &pen), Ok);
    EXPECT_EQ(gp.SetPenLineJoin(pen, c.join), Ok);
    EXPECT_EQ(gp.SetPenMiterLimit(pen, miterLimit), Ok);
    GpBrush* brush = nullptr;
    EXPECT_EQ(gp.CreateSolidFill(0xFFFFFFFF, &brush), Ok);
    GpPath* path = nullptr;
    if (c.call == kFill || c.call == kStroke) {
      path = Polygon(gp, c.points, FillModeAlternate);
    } else if (c.call != kLine) {
      std::vector<BYTE> types(c.points.size(),
                              c.call == kCurve ? PathPointTypeBezier : PathPointTypeLine);
      types[0] = PathPointTypeStart;
      EXPECT_EQ(gp.CreatePath2(c.points.data(), types.data(), (INT)c.points.size(),
                               FillModeAlternate, &path),
                Ok);
    }
    GpStatus status;
    switch (c.call) {
      case kFill: status = gp.FillPath(g, brush, path); break;
      case kLine:
        status = gp.DrawLineI(g, pen, (INT)c.points[0].X, (INT)c.points[0].Y, (INT)c.points[1].X,
                              (INT)c.points[1].Y);
        break;
      default: status = gp.DrawPath(g, pen, path); break;
    }
    if (path) gp.DeletePath(path);
    gp.DeleteBrush(brush);
    gp.DeletePen(pen);
    gp.DeleteMatrix(m);
    gp.DeleteGraphics(g);
    return status;
  };
  for (const auto& c : cases) {
    Canvas32 canvas(64, 64, 0), reference(64, 64, 0);
    EXPECT_EQ(draw(c, canvas, c.miterLimit), c.want) << c.name;
    if (c.picture == kAsAtLimit10) {
      EXPECT_EQ(draw(c, reference, 10), Ok) << c.name;
    }
    int wrong = 0, drawn = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        drawn += canvas.Red(x, y) != 0;
        if (c.picture == kDrawn) continue;
        const double want =
            c.picture == kUntouched    ? 0
            : c.picture == kEverywhere ? 255
            : c.picture == kAsAtLimit10
                ? reference.Red(x, y)
                : 255 * CoveredArea(c.area.empty() ? c.points : c.area, x, y);
        wrong += std::fabs(canvas.Red(x, y) - want) > (c.picture == kAsAtLimit10 ? 0 : 18);
      }
    EXPECT_EQ(wrong, 0) << c.name;
    if (c.picture == kDrawn || c.picture == kAsAtLimit10) {
      EXPECT_GT(drawn, 100) << c.name;
    }
  }
}

TEST(GdiPlusModule, ImageInterpolationRules) {
  Gp gp;
  gp.Load();
  // A 5 x 1 8-bpp ramp with its own palette (index i -> red 40 i + 20).
  BYTE row[8] = {0, 1, 2, 3, 4};
  std::vector<uint32_t> palette(2 + 256, 0);
  palette[1] = 256;
  for (int i = 0; i < 256; ++i) palette[2 + i] = 0xFF000000u | (uint32_t)((40 * i + 20) & 0xFF) << 16;
  auto red = [](double i) { return 40 * i + 20; };
  struct Case {
    int mode;
    int dw;  // destination width (negative mirrors)
  } cases[] = {{5, 5}, {5, 10}, {5, 15}, {5, 2}, {5, 7}, {5, -5},
               {3, 5}, {3, 10}, {3, 15}, {2, 5}, {2, 10}, {2, 2}, {2, 3}, {3, 2}};
  for (const Case& cs : cases) {
    Canvas32 c(40, 3, 0);
    GpGraphics* g = Graphics(gp, c.dc, SmoothingModeNone);
    ASSERT_EQ(gp.SetInterpolationMode(g, cs.mode), Ok);
    GpImage* img = nullptr;
    ASSERT_EQ(gp.CreateBitmapFromScan0(5, 1, 8, PixelFormat8bppIndexed, row, &img), Ok);
    ASSERT_EQ(gp.SetImagePalette(img, reinterpret_cast<ColorPalette*>(palette.data())), Ok);
    const int left = cs.dw < 0 ? 20 : 10;
    GpPoint pts[3] = {{left, 1}, {left + cs.dw, 1}, {left, 2}};
    ASSERT_EQ(gp.DrawImagePointsI(g, img, pts, 3), Ok);
    const int n = std::abs(cs.dw), x0 = std::min(left, left + cs.dw);
    EXPECT_EQ(c.px[40 + x0 - 1], 0u);
    EXPECT_EQ(c.px[40 + x0 + n], 0u);
    EXPECT_EQ(c.px[x0], 0u);
    for (int k = 0; k < n; ++k) {
      // Destination pixel k from the image's left edge.
      const int t = cs.dw < 0 ? n - 1 - k : k;
      double want;
      const double u = (t + 0.5) * 5 / n;  // the mapped pixel centre
      if (cs.mode == 5) {
        want = red(std::ceil(u) - 1);
      } else if (cs.mode == 2 && n < 5) {
        // Area average of the source span [t, t + 1) * 5 / n.
        double a = t * 5.0 / n, b = (t + 1) * 5.0 / n, sum = 0;
        for (int i = 0; i < 5; ++i) sum += std::max(0.0, std::min(b, i + 1.0) - std::max(a, (double)i)) * red(i);
        want = sum / (b - a);
      } else {
        double s = std::min(4.0, std::max(0.0, u - 0.5));
        want = red(s);
      }
      EXPECT_NEAR(c.Red(x0 + k, 1), want, 1) << cs.mode << " " << cs.dw << " at " << k;
    }
    gp.DisposeImage(img);
    gp.DeleteGraphics(g);
  }
}

TEST(GdiPlusModule, ArgbImagesBlendOverTheDeviceAndUnscaledPixelsLandInPlace) {
  Gp gp;
  gp.Load();
  Canvas32 c(8, 8, 0x00204060);
  GpGraphics* g = nullptr;
  ASSERT_EQ(gp.CreateFromHDC(c.dc, &g), Ok);
  ASSERT_EQ(gp.SetPageUnit(g, UnitPixel), Ok);
  ASSERT_EQ(gp.SetInterpolationMode(g, InterpolationModeHighQuality), Ok);
  uint32_t pixels[6] = {0xFFFF0000, 0x80FFFFFF, 0x00000000, 0x4000FF00, 0xC0000080, 0xFF123456};
  GpImage* img = nullptr;
  ASSERT_EQ(gp.CreateBitmapFromScan0(3, 2, 12, PixelFormat32bppARGB,
                                     reinterpret_cast<BYTE*>(pixels), &img),
            Ok);
  GpPoint pts[3] = {{2, 3}, {5, 3}, {2, 5}};
  ASSERT_EQ(gp.DrawImagePointsI(g, img, pts, 3), Ok);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      uint32_t s = pixels[j * 3 + i], d = c.px[(3 + j) * 8 + 2 + i];
      int a = (int)(s >> 24);
      for (int shift : {0, 8, 16}) {
        double want = (((s >> shift) & 0xFF) * a + ((0x204060u >> shift) & 0xFF) * (255 - a)) / 255.0;
        EXPECT_NEAR((double)((d >> shift) & 0xFF), want, 2) << i << "," << j;
      }
    }
  EXPECT_EQ(c.px[3 * 8 + 1] & 0xFFFFFF, 0x204060u);
  EXPECT_EQ(c.px[3 * 8 + 5] & 0xFFFFFF, 0x204060u);
  gp.DisposeImage(img);
  gp.DeleteGraphics(g);
}

// Unscaled images cut by the clip on the left: every pixel is the exact
// 8-bit OVER of the premultiplied source (products rounded to nearest), for
// every alpha value and for a 24-bit image.
TEST(GdiPlusModule, UnscaledImagesThroughTheClipAreExactOver) {
  Gp gp;
  gp.Load();
  const int w = 37, h = 9;
  std::vector<uint32_t> argb((size_t)w * h);
  std::vector<BYTE> rgb((size_t)((w * 3 + 3) & ~3) * h);
  uint32_t seed = 12345;
  for (size_t i = 0; i < argb.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Alpha runs through every value; colours are random.
    argb[i] = (uint32_t)(i * 7 % 256) << 24 | (seed >> 8 & 0xFFFFFF);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        rgb[(size_t)y * ((w * 3 + 3) & ~3) + 3 * x + k] = (BYTE)(argb[(size_t)y * w + x] >> (8 * k));
  auto div255 = [](uint32_t t) { return (t + 128 + ((t + 128) >> 8)) >> 8; };
  for (bool alpha : {true, false}) {
    Canvas32 c(60, 16, 0x00A05020);
    for (int i = 0; i < 60 * 16; ++i) c.px[i] = (uint32_t)(i * 2654435761u) & 0xFFFFFF;
    const std::vector<uint32_t> before(c.px, c.px + 60 * 16);
    IntersectClipRect(c.dc, 13, 0, 60, 14);
    GpGraphics* g = Graphics(gp, c.dc, SmoothingModeNone);
    GpImage* img = nullptr;
    if (alpha)
      ASSERT_EQ(gp.CreateBitmapFromScan0(w, h, w * 4, PixelFormat32bppARGB,
                                         reinterpret_cast<BYTE*>(argb.data()), &img),
                Ok);
    else
      ASSERT_EQ(gp.CreateBitmapFromScan0(w, h, (w * 3 + 3) & ~3, PixelFormat24bppRGB,
                                         rgb.data(), &img),
                Ok);
    GpPoint pts[3] = {{5, 6}, {5 + w, 6}, {5, 6 + h}};
    ASSERT_EQ(gp.DrawImagePointsI(g, img, pts, 3), Ok);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 60; ++x) {
        const uint32_t d = before[y * 60 + x], got = c.px[y * 60 + x] & 0xFFFFFF;
        const bool inside = x >= 13 && x >= 5 && x < 5 + w && y >= 6 && y < 14 && y < 6 + h;
        if (!inside) {
          EXPECT_EQ(got, d) << x << "," << y;
          continue;
        }
        const uint32_t s = argb[(size_t)(y - 6) * w + (x - 5)];
        const uint32_t a = alpha ? s >> 24 : 255;
        uint32_t want = 0;
        for (int shift : {0, 8, 16}) {
          const uint32_t pre = (((s >> shift) & 0xFF) * a + 127) / 255;
          const uint32_t v = std::min(255u, pre + div255(((d >> shift) & 0xFF) * (255 - a)));
          want |= v << shift;
        }
        ASSERT_EQ(got, want) << alpha << " at " << x << "," << y;
      }
    gp.DisposeImage(img);
    gp.DeleteGraphics(g);
  }
}

// On a right-to-left window's DC fills and strokes are mirrored and images
// placed mirrored as they are, against a left-to-right window of the same
// size: a fill without smoothing, a wide pen along a slanting line, and an
// image unlike itself mirrored, also scaled up.
TEST(GdiPlusModule, ARightToLeftWindowsDCMirrorsAllButImages) {
  Gp gp;
  gp.Load();
  constexpr int kW = 90, kH = 40;
  uint32_t pixels[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080, 0xFF102030, 0xFFFFFF00};
  GpImage* img = nullptr;
  ASSERT_EQ(gp.CreateBitmapFromScan0(3, 2, 12, PixelFormat32bppARGB,
                                     reinterpret_cast<BYTE*>(pixels), &img),
            Ok);
  zr_test::Picture shots[2];
  for (int k = 0; k < 2; ++k) {
    HWND w = CreateWindowExW(k ? WS_EX_LAYOUTRTL : 0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0,
                             kW, kH, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    zr_test::Shot(w);  // painted: nothing waits to be painted over what is drawn
    HDC dc = GetDC(w);
    RECT all{0, 0, kW, kH};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    GpGraphics* g = Graphics(gp, dc, SmoothingModeNone);
    GpBrush* brush = nullptr;
    ASSERT_EQ(gp.CreateSolidFill(0xFFFF0000, &brush), Ok);
    GpPath* path = Polygon(gp, {{2.3f, 2.6f}, {30.2f, 5.1f}, {12.7f, 31.4f}}, FillModeAlternate);
    EXPECT_EQ(gp.FillPath(g, brush, path), Ok);
    GpPen* pen = nullptr;
    ASSERT_EQ(gp.CreatePen1(0xFF0000FF, 3, UnitWorld, &pen), Ok);
    EXPECT_EQ(gp.DrawLineI(g, pen, 35, 4, 60, 30), Ok);
    GpPoint at[3] = {{65, 5}, {68, 5}, {65, 7}}, scaled[3] = {{70, 20}, {82, 20}, {70, 28}};
    EXPECT_EQ(gp.DrawImagePointsI(g, img, at, 3), Ok);
    EXPECT_EQ(gp.DrawImagePointsI(g, img, scaled, 3), Ok);
    gp.DeletePen(pen);
    gp.DeletePath(path);
    gp.DeleteBrush(brush);
    gp.DeleteGraphics(g);
    ReleaseDC(w, dc);
    shots[k] = zr_test::Shot(w);
    DestroyWindow(w);
  }
  EXPECT_NE(std::count(shots[0].px.begin(), shots[0].px.end(), 0xFF0000u), 0);
  EXPECT_NE(std::count(shots[0].px.begin(), shots[0].px.end(), 0x0000FFu), 0);
  EXPECT_EQ(zr_test::DiffersFromMirrored(shots[0], shots[1], {{65, 5, 68, 7}, {70, 20, 82, 28}}),
            0);
  gp.DisposeImage(img);
}
