// The GDI+ bridge: loading the platform's module (whole, or a build lacking
// one function), and the calls and arguments its operations make, recorded
// by functions put into its entry-point table.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/graphics/win/zr_gdidriver.h"
#include "core/graphics/win/zr_gdiplusbridge.h"
#include "core/graphics/win/zr_gdiprinter.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "zr_dib_surface.h"

namespace {

// The calls the bridge makes, one line each.
std::string g_Log;
bool g_FailPaths = false;
// Status 1 (GenericError) from the fills, from the strokes, or no pen.
bool g_FailFills = false;
bool g_FailStrokes = false;
bool g_FailPens = false;
// No matrix, as for one that is not finite (InvalidParameter).
bool g_FailMatrices = false;
// The drawn bitmap's own buffer.
const uint8_t* g_SourceBits = nullptr;
size_t g_SourceSize = 0;
void Source(const CZR_DIBitmap& b) {
  g_SourceBits = b.GetBuffer();
  g_SourceSize = (size_t)b.GetPitch() * b.GetHeight();
}
void* const kGraphics = reinterpret_cast<void*>(0x6701);

void Log(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_Log += line;
  g_Log += "\n";
}

void* NewObject() {
  static char objects[64];
  static int next = 0;
  return &objects[next++ % 64];
}

int CreateFromHDC(HDC, void** g) {
  *g = kGraphics;
  Log("CreateFromHDC");
  return 0;
}
int PageUnit(void*, int v) { return Log("PageUnit %d", v), 0; }
int PixelOffset(void*, int v) { return Log("PixelOffset %d", v), 0; }
int Smoothing(void*, int v) { return Log("Smoothing %d", v), 0; }
int Interpolation(void*, int v) { return Log("Interpolation %d", v), 0; }
int CreateMatrix2(float a, float b, float c, float d, float e, float f, void** m) {
  *m = g_FailMatrices ? nullptr : NewObject();
  return Log("Matrix %g %g %g %g %g %g", a, b, c, d, e, f), g_FailMatrices ? 2 : 0;
}
int WorldTransform(void*, void*) { return Log("WorldTransform"), 0; }
int DeleteMatrix(void*) { return Log("DeleteMatrix"), 0; }
int DeleteGraphics(void* g) { return Log(g == kGraphics ? "DeleteGraphics" : "DeleteGraphics?"), 0; }
int DeletePath(void*) { return Log("DeletePath"), 0; }
int DeletePen(void*) { return Log("DeletePen"), 0; }
int DeleteBrush(void*) { return Log("DeleteBrush"), 0; }
struct PointF {
  float x, y;
};
int CreatePath2(const PointF* pts, const BYTE* types, int n, int fill, void** path) {
  std::string s = "Path " + std::to_string(fill) + ":";
  for (int i = 0; i < n; ++i) {
    char item[64];
    snprintf(item, sizeof item, " %g,%g/%x", pts[i].x, pts[i].y, types[i]);
    s += item;
  }
  Log("%s", s.c_str());
  *path = g_FailPaths ? nullptr : NewObject();
  return g_FailPaths ? 2 : 0;
}
int PathFillMode(void*, int v) { return Log("PathFillMode %d", v), 0; }
int FillPath(void*, void*, void*) { return Log(g_FailFills ? "FillPath failed" : "FillPath"), g_FailFills ? 1 : 0; }
int DrawPath(void*, void*, void*) { return Log(g_FailStrokes ? "DrawPath failed" : "DrawPath"), g_FailStrokes ? 1 : 0; }
int SolidFill(uint32_t argb, void** brush) {
  *brush = NewObject();
  return Log("Brush %08x", argb), 0;
}
int CreatePen1(uint32_t argb, float width, int unit, void** pen) {
  *pen = g_FailPens ? nullptr : NewObject();
  return Log(g_FailPens ? "Pen %08x %g %d failed" : "Pen %08x %g %d", argb, width, unit),
         g_FailPens ? 1 : 0;
}
int LineCap(void*, int start, int end, int dash) { return Log("Caps %d %d %d", start, end, dash), 0; }
int LineJoin(void*, int v) { return Log("Join %d", v), 0; }
int DashArray(void*, const float* d, int n) {
  std::string s = "Dashes";
  for (int i = 0; i < n; ++i) {
    char item[32];
    snprintf(item, sizeof item, "%s%g", i ? "," : " ", d[i]);
    s += item;
  }
  return Log("%s", s.c_str()), 0;
}
int DashOffset(void*, float v) { return Log("DashOffset %g", v), 0; }
int MiterLimit(void*, float v) { return Log("Miter %g", v), 0; }
int DrawLineI(void*, void*, int x1, int y1, int x2, int y2) {
  return Log("Line %d %d %d %d", x1, y1, x2, y2), 0;
}
int Scan0(int w, int h, int stride, int format, const uint8_t* scan0, void** image) {
  *image = NewObject();
  if (scan0 >= g_SourceBits && scan0 < g_SourceBits + g_SourceSize)
    Log("Bitmap %d %d %d %x +%d", w, h, stride, format, (int)(scan0 - g_SourceBits));
  else
    Log("Bitmap %d %d %d %x copy", w, h, stride, format);
  return 0;
}
int ImagePalette(void*, const uint32_t* palette) {
  return Log("Palette %u %08x %08x", palette[1], palette[2], palette[1 + palette[1]]), 0;
}
int DrawImagePointsI(void*, void*, const POINT* p, int n) {
  return Log("DrawImage %d: %d,%d %d,%d %d,%d", n, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x,
             p[2].y),
         0;
}
int DisposeImage(void*) { return Log("DisposeImage"), 0; }

template <typename F>
void Put(CZR_GdiPlusBridge& b, int index, F f) {
  b.m_Functions[index] = reinterpret_cast<void*>(f);
}

// A bridge whose table records.
struct RecordingBridge : CZR_GdiPlusBridge {
  RecordingBridge() {
    Put(*this, ZRGdip_CreateFromHDC, CreateFromHDC);
    Put(*this, ZRGdip_SetPageUnit, PageUnit);
    Put(*this, ZRGdip_SetPixelOffsetMode, PixelOffset);
    Put(*this, ZRGdip_SetSmoothingMode, Smoothing);
    Put(*this, ZRGdip_SetInterpolationMode, Interpolation);
    Put(*this, ZRGdip_CreateMatrix2, CreateMatrix2);
    Put(*this, ZRGdip_SetWorldTransform, WorldTransform);
    Put(*this, ZRGdip_DeleteMatrix, DeleteMatrix);
    Put(*this, ZRGdip_DeleteGraphics, DeleteGraphics);
    Put(*this, ZRGdip_DeletePath, DeletePath);
    Put(*this, ZRGdip_DeletePen, DeletePen);
    Put(*this, ZRGdip_DeleteBrush, DeleteBrush);
    Put(*this, ZRGdip_CreatePath2, CreatePath2);
    Put(*this, ZRGdip_SetPathFillMode, PathFillMode);
    Put(*this, ZRGdip_FillPath, FillPath);
    Put(*this, ZRGdip_DrawPath, DrawPath);
    Put(*this, ZRGdip_CreateSolidFill, SolidFill);
    Put(*this, ZRGdip_CreatePen1, CreatePen1);
    Put(*this, ZRGdip_SetPenLineCap, LineCap);
    Put(*this, ZRGdip_SetPenLineJoin, LineJoin);
    Put(*this, ZRGdip_SetPenDashArray, DashArray);
    Put(*this, ZRGdip_SetPenDashOffset, DashOffset);
    Put(*this, ZRGdip_SetPenMiterLimit, MiterLimit);
    Put(*this, ZRGdip_DrawLineI, DrawLineI);
    Put(*this, ZRGdip_CreateBitmapFromScan0, Scan0);
    Put(*this, ZRGdip_SetImagePalette, ImagePalette);
    Put(*this, ZRGdip_DrawImagePointsI, DrawImagePointsI);
    Put(*this, ZRGdip_DisposeImage, DisposeImage);
    g_Log.clear();
    g_FailPaths = g_FailFills = g_FailStrokes = g_FailPens = g_FailMatrices = false;
  }
  ~RecordingBridge() { memset(m_Functions, 0, sizeof m_Functions); }
};

// A path from (x, y, flag) triples.
struct P {
  float x, y;
  int flag;
};
void Fill(CZR_Path* path, std::initializer_list<P> points) {
  ASSERT_TRUE(path->ResizeDiscard((int)points.size()));
  int i = 0;
  for (const P& p : points) path->SetPoint(i++, p.x, p.y, p.flag);
}

constexpr int M = ZR_PT_MOVETO, L = ZR_PT_LINETO, B = ZR_PT_BEZIERTO, C = ZR_PT_CLOSEFIGURE;

}  // namespace

TEST(GdiPlusBridge, LoadsTheWholeModuleOrStopsAtTheMissingName) {
  {
    CZR_GdiPlusBridge bridge;
    bridge.LoadGdiPlus();
    ASSERT_TRUE(bridge.IsLoaded());
    for (int i = 0; i < ZR_GDIPLUS_ENTRY_COUNT; ++i)
      EXPECT_NE(bridge.m_Functions[i], nullptr) << kZRGdiPlusEntryNames[i];
    EXPECT_NE(bridge.m_hGdi32, nullptr);
    EXPECT_NE(bridge.m_pAddFontMemResourceEx, nullptr);
    EXPECT_NE(bridge.m_pRemoveFontMemResourceEx, nullptr);
    bridge.UnloadGdiPlus();
    EXPECT_FALSE(bridge.IsLoaded());
    EXPECT_EQ(bridge.m_hGdi32, nullptr);
  }
  // A build lacking GdipDrawImagePointsI (entry 32): the load stops there,
  // the entries before it stay, the handle is null.
  const std::string lacking = std::string(ZR_BUILD_DIR) + "/platform/system_lacking_one";
  ZRPlatform_SetSystemDirectory(lacking.c_str());
  CZR_GdiPlusBridge bridge;
  bridge.LoadGdiPlus();
  ZRPlatform_SetSystemDirectory(nullptr);
  EXPECT_FALSE(bridge.IsLoaded());
  for (int i = 0; i < ZR_GDIPLUS_ENTRY_COUNT; ++i)
    EXPECT_EQ(bridge.m_Functions[i] != nullptr, i < ZRGdip_DrawImagePointsI)
        << kZRGdiPlusEntryNames[i];
  EXPECT_EQ(bridge.m_hGdi32, nullptr);
}

TEST(GdiPlusBridge, EntryIndicesNameTheirFunctions) {
  const struct {
    int index;
    const char* name;
  } entries[] = {
      {ZRGdip_CreatePath2, "GdipCreatePath2"},
      {ZRGdip_SetPenDashStyle, "GdipSetPenDashStyle"},
      {ZRGdip_SetPenDashArray, "GdipSetPenDashArray"},
      {ZRGdip_SetPenDashCap, "GdipSetPenDashCap197819"},
      {ZRGdip_SetPenLineJoin, "GdipSetPenLineJoin"},
      {ZRGdip_SetPenWidth, "GdipSetPenWidth"},
      {ZRGdip_CreateFromHDC, "GdipCreateFromHDC"},
      {ZRGdip_SetPageUnit, "GdipSetPageUnit"},
      {ZRGdip_SetSmoothingMode, "GdipSetSmoothingMode"},
      {ZRGdip_CreateSolidFill, "GdipCreateSolidFill"},
      {ZRGdip_FillPath, "GdipFillPath"},
      {ZRGdip_DeleteBrush, "GdipDeleteBrush"},
      {ZRGdip_CreatePen1, "GdipCreatePen1"},
      {ZRGdip_SetPenMiterLimit, "GdipSetPenMiterLimit"},
      {ZRGdip_DrawPath, "GdipDrawPath"},
      {ZRGdip_DeletePen, "GdipDeletePen"},
      {ZRGdip_DeletePath, "GdipDeletePath"},
      {ZRGdip_DeleteGraphics, "GdipDeleteGraphics"},
      {ZRGdip_DisposeImage, "GdipDisposeImage"},
      {ZRGdip_CreateBitmapFromScan0, "GdipCreateBitmapFromScan0"},
      {ZRGdip_SetImagePalette, "GdipSetImagePalette"},
      {ZRGdip_SetInterpolationMode, "GdipSetInterpolationMode"},
      {ZRGdip_DrawImagePointsI, "GdipDrawImagePointsI"},
      {ZRGdip_Startup, "GdiplusStartup"},
      {ZRGdip_DrawLineI, "GdipDrawLineI"},
      {ZRGdip_SetPathFillMode, "GdipSetPathFillMode"},
      {ZRGdip_SetPenLineCap, "GdipSetPenLineCap197819"},
      {ZRGdip_SetPenDashOffset, "GdipSetPenDashOffset"},
      {ZRGdip_CreateMatrix2, "GdipCreateMatrix2"},
      {ZRGdip_DeleteMatrix, "GdipDeleteMatrix"},
      {ZRGdip_SetWorldTransform, "GdipSetWorldTransform"},
      {ZRGdip_SetPixelOffsetMode, "GdipSetPixelOffsetMode"},
  };
  for (const auto& e : entries) EXPECT_STREQ(kZRGdiPlusEntryNames[e.index], e.name) << e.index;
}

TEST(GdiPlusBridge, PensFromStrokeStates) {
  struct Case {
    int cap, join;
    float width;
    std::vector<float> dashes;
    float phase;
    const CZR_AffineMatrix* matrix;
    bool exact;
    const char* want;
  };
  CZR_AffineMatrix twice(2, 0, 0, 2, 5, 5);
  const Case cases[] = {
      // One dash entry serves as both members; butt caps leave it alone.
      {0, 0, 1, {3}, 0, nullptr, false,
       "Pen ff102030 1 0\nCaps 0 0 0\nJoin 3\nDashes 3,3\nDashOffset 0\nMiter 7\n"},
      // A zero-length first dash folds into the next pair.
      {0, 1, 1, {0, 2, 4, 2}, 0, nullptr, false,
       "Pen ff102030 1 0\nCaps 0 0 0\nJoin 2\nDashes 4,4\nDashOffset 0\nMiter 7\n"},
      // Round caps: dashes grow by a width (in widths), gaps shrink, the
      // offset moves back half a width.
      {1, 2, 2, {2, 3}, 1, nullptr, false,
       "Pen ff102030 2 0\nCaps 2 2 2\nJoin 1\nDashes 2,0.5\nDashOffset 0.5\nMiter 7\n"},
      // Square caps: flat dash caps, same adjustment; a gap below a width
      // becomes 0 and its pair folds into the next; a phase below 0.5 is 0.
      {2, 0, 1, {1, 0.5f, 3, 2}, 0.3f, nullptr, false,
       "Pen ff102030 1 0\nCaps 1 1 0\nJoin 3\nDashes 6,1\nDashOffset 0\n"
       "Miter 7\n"},
      // A pair of nothing is a short dash.
      {0, 0, 1, {0, 0}, 0, nullptr, false,
       "Pen ff102030 1 0\nCaps 0 0 0\nJoin 3\nDashes 0.1,0.1\nDashOffset 0\nMiter 7\n"},
      // A zero pair after a full one is added to it.
      {0, 0, 1, {2, 1, 0, 3}, 2.5f, nullptr, false,
       "Pen ff102030 1 0\nCaps 0 0 0\nJoin 3\nDashes 2,4\nDashOffset 2.5\nMiter 7\n"},
      // Widths: at least one device pixel unless exact.
      {0, 0, 0.2f, {}, 0, &twice, false, "Pen ff102030 0.5 0\nCaps 0 0 0\nJoin 3\nMiter 7\n"},
      {0, 0, 0.2f, {}, 0, &twice, true, "Pen ff102030 0.2 0\nCaps 0 0 0\nJoin 3\nMiter 7\n"},
      {0, 0, 0.2f, {}, 0, nullptr, false, "Pen ff102030 1 0\nCaps 0 0 0\nJoin 3\nMiter 7\n"},
  };
  for (const Case& c : cases) {
    RecordingBridge bridge;
    CZR_StrokeState stroke;
    stroke.m_LineCap = c.cap;
    stroke.m_LineJoin = c.join;
    stroke.m_LineWidth = c.width;
    stroke.m_MiterLimit = 7;
    stroke.m_DashPhase = c.phase;
    ASSERT_TRUE(stroke.SetDashes(c.dashes.data(), (int)c.dashes.size()));
    EXPECT_NE(bridge.MakePen(&stroke, c.matrix, 0xFF102030, c.exact), nullptr);
    EXPECT_EQ(g_Log, c.want);
  }
}

TEST(GdiPlusBridge, PathsBecomePointAndTypeArrays) {
  struct Case {
    const char* name;
    std::vector<P> points;
    const CZR_AffineMatrix* matrix;
    bool stroke;
    int flags;
    const char* want;
    bool onDevice = false;  // on a 64 x 64 surface, else on no device context
    int result = 1;
  };
  // Far points, on a 64 x 64 device: what lies beyond a guard 4096
  // pixels round it (for a stroke, also beyond the pen's reach) is cut
  // away, the cuts joined along the guard's sides; points that stay are
  // handed over as given, those made at the guard in the path's own space.
  CZR_AffineMatrix flip(64, 0, 0, -50, 0, 1000), flat(1, 1, 1, 1, 0, 0);
  const char* kPen = "Pen ff0000ff 1 0\nCaps 0 0 0\nJoin 3\nMiter 10\n";
  const Case cases[] = {
      {"dot",
       {{5, 5, M}, {5, 5, L}},
       nullptr, true, 0,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nPath 1: 5,5/0 5.01,5/1\n"},
      // Device y 1000 .. -99000: cut at -4096, y 101.92.
      {"far fill under a flip, cut at the guard",
       {{0, 0, M}, {1, 0, L}, {1, 2000, L}, {0, 2000, L | C}},
       &flip, false, 2,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nMatrix 64 0 0 -50 0 1000\nWorldTransform\n"
       "Smoothing 4\nPath 1: 0,101.92/0 0,0/1 1,0/1 1,101.92/81\n",
       true},
      // The line's far end is cut 4096 + 2.5 pixels (the pen's reach) past
      // the surface; its start stays.
      {"far stroke, cut beyond the pen's reach",
       {{10, 10, M}, {60000, 10, L}},
       nullptr, true, 0,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nPath 1: 10,10/0 4162.5,10/1\n", true},
      // A point that is not finite: nothing drawn, nothing made.
      {"infinity",
       {{0, 0, M}, {60000, -10, L}, {-INFINITY, 70000, L}},
       nullptr, true, 0, "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nSmoothing 4\nDeleteGraphics\n",
       true, 0},
      // Nothing to cut back through a matrix that cannot be inverted: the
      // points as given (GDI+ draws nothing of a path it flattens).
      {"a matrix that cannot be inverted",
       {{0, 0, M}, {60000, 0, L}},
       &flat, true, 0,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nMatrix 1 1 1 1 0 0\nWorldTransform\n"
       "Path 1: 0,0/0 60000,0/1\n",
       true},
      {"last close mark",
       {{0, 0, M}, {10, 0, L | C}, {10, 10, L | C}, {20, 20, M}, {30, 20, L}, {30, 30, L | C}},
       nullptr, false, 2,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nSmoothing 4\n"
       "Path 1: 0,0/0 10,0/1 10,10/81 20,20/0 30,20/1 30,30/81\n"},
      {"axis-aligned stroke: no smoothing set",
       {{0, 0, M}, {10, 0, L}, {10, 10, L}, {0, 10, L}, {0, 0, L | C}},
       nullptr, true, 0,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nPath 1: 0,0/0 10,0/1 10,10/1 0,10/1 0,0/81\n"},
      {"a figure closing off both axes",
       {{0, 0, M}, {10, 0, L}, {10, 10, L | C}},
       nullptr, true, 0,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nSmoothing 4\nPath 1: 0,0/0 10,0/1 10,10/81\n"},
      {"curve",
       {{0, 0, M}, {1, 0, B}, {2, 0, B}, {3, 0, B}},
       nullptr, true, 0,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nSmoothing 4\nPath 1: 0,0/0 1,0/3 2,0/3 3,0/3\n"},
      {"flag 0x200: none",
       {{0, 0, M}, {10, 5, L}},
       nullptr, true, 0x200,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nSmoothing 3\nPath 1: 0,0/0 10,5/1\n"},
      {"flag 4: left alone",
       {{0, 0, M}, {10, 5, L}},
       nullptr, true, 4,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nPath 1: 0,0/0 10,5/1\n"},
  };
  for (const Case& c : cases) {
    RecordingBridge bridge;
    CZR_Path path;
    ASSERT_TRUE(path.ResizeDiscard((int)c.points.size()));
    for (size_t i = 0; i < c.points.size(); ++i)
      path.SetPoint((int)i, c.points[i].x, c.points[i].y, c.points[i].flag);
    CZR_StrokeState stroke;
    ZRTestDibSurface device(64, 64);
    EXPECT_EQ(bridge.DrawPathGp(c.onDevice ? device.dc : nullptr, &path, c.matrix,
                                c.stroke ? &stroke : nullptr, 0xFF00FF00, 0xFF0000FF, c.flags),
              c.result)
        << c.name;
    // The head of the log, up to the path.
    std::string head = g_Log.find("Path ") == std::string::npos
                           ? g_Log
                           : g_Log.substr(0, g_Log.find('\n', g_Log.find("Path ")) + 1);
    EXPECT_EQ(head, c.want) << c.name;
    if (c.stroke && c.result) {
      EXPECT_NE(g_Log.find(kPen), std::string::npos) << c.name << "\n" << g_Log;
    }
  }
}

TEST(GdiPlusBridge, FillStrokeFiguresAndRelease) {
  {
    // Fill (alternate) and stroke of two figures: each drawn as its own path.
    RecordingBridge bridge;
    CZR_Path path;
    Fill(&path, {{0, 0, M}, {10, 0, L}, {10, 10, L | C}, {20, 20, M}, {30, 25, L}});
    CZR_StrokeState stroke;
    stroke.m_LineWidth = 3;
    EXPECT_EQ(bridge.DrawPathGp(nullptr, &path, nullptr, &stroke, 0x80FF0000, 0xFF0000FF, 1), 1);
    EXPECT_EQ(g_Log,
              "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nSmoothing 4\n"
              "Path 0: 0,0/0 10,0/1 10,10/81 20,20/0 30,25/1\n"
              // Everything is made before anything is drawn.
              "Brush 80ff0000\nPen ff0000ff 3 0\nCaps 0 0 0\nJoin 3\nMiter 10\n"
              "Path 0: 0,0/0 10,0/1 10,10/81\nPath 0: 20,20/0 30,25/1\n"
              "PathFillMode 0\nFillPath\nDrawPath\nDrawPath\n"
              "DeleteBrush\nDeletePath\nDeletePath\nDeletePen\nDeletePath\nDeleteGraphics\n");
  }
  {
    // Winding fill only, with a matrix; exact width from flag 0x40 is not
    // used without a stroke.
    RecordingBridge bridge;
    CZR_Path path;
    Fill(&path, {{0, 0, M}, {10, 0, L}, {10, 10, L}, {0, 10, L}, {0, 0, L | C}});
    CZR_AffineMatrix m(1, 0, 0, 1, 3, 4);
    EXPECT_EQ(bridge.DrawPathGp(nullptr, &path, &m, nullptr, 0xFF00FF00, 0, 2), 1);
    EXPECT_EQ(g_Log,
              "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nMatrix 1 0 0 1 3 4\nWorldTransform\n"
              "Smoothing 4\nPath 1: 0,0/0 10,0/1 10,10/1 0,10/1 0,0/81\n"
              "Brush ff00ff00\nPathFillMode 1\nFillPath\nDeleteBrush\n"
              "DeletePath\nDeleteMatrix\nDeleteGraphics\n");
  }
  {
    // A refused path: 0, everything released.
    RecordingBridge bridge;
    g_FailPaths = true;
    CZR_Path path;
    Fill(&path, {{0, 0, M}, {10, 0, L}, {10, 10, L}});
    CZR_AffineMatrix m(1, 0, 0, 1, 0, 0);
    EXPECT_EQ(bridge.DrawPathGp(nullptr, &path, &m, nullptr, 0xFF00FF00, 0, 1), 0);
    EXPECT_EQ(g_Log.substr(g_Log.find("Path ")),
              "Path 0: 0,0/0 10,0/1 10,10/1\nDeleteMatrix\nDeleteGraphics\n");
  }
  {
    // Exact width (flag 0x40) for a thin stroke under a scaling matrix.
    RecordingBridge bridge;
    CZR_Path path;
    Fill(&path, {{0, 0, M}, {10, 0, L}});
    CZR_StrokeState stroke;
    stroke.m_LineWidth = 0.25f;
    CZR_AffineMatrix m(2, 0, 0, 2, 0, 0);
    bridge.DrawPathGp(nullptr, &path, &m, &stroke, 0, 0xFF000000, 0x40);
    EXPECT_NE(g_Log.find("Pen ff000000 0.25 0\n"), std::string::npos) << g_Log;
    g_Log.clear();
    bridge.DrawPathGp(nullptr, &path, &m, &stroke, 0, 0xFF000000, 0);
    EXPECT_NE(g_Log.find("Pen ff000000 0.5 0\n"), std::string::npos) << g_Log;
    // No stroke colour: nothing stroked.
    g_Log.clear();
    bridge.DrawPathGp(nullptr, &path, &m, &stroke, 0, 0, 0);
    EXPECT_EQ(g_Log.find("Pen "), std::string::npos) << g_Log;
  }
}

TEST(GdiPlusBridge, NothingIsDrawnUntilEveryPartCanBe) {
  CZR_Path path;
  Fill(&path, {{0, 0, M}, {10, 0, L}, {10, 10, L | C}, {20, 20, M}, {30, 25, L}});
  CZR_StrokeState stroke;
  stroke.m_LineWidth = 3;
  const CZR_AffineMatrix unit;
  struct Case {
    const char* name;
    bool* failure;
    int flags;  // fill flags
    int result;
    const char* drawing;  // the drawing calls, in order
  } cases[] = {
      // No pen: nothing is drawn, the brush, pen and path are let go.
      {"no pen", &g_FailPens, 1, 0, ""},
      // No matrix: nothing is drawn (GDI+ would draw the path untransformed).
      {"no matrix", &g_FailMatrices, 1, 0, ""},
      // A fill that fails drew nothing: the strokes are not tried.
      {"failed fill", &g_FailFills, 1, 0, "FillPath failed\n"},
      // A first stroke that fails without a fill drew nothing.
      {"failed stroke, no fill", &g_FailStrokes, 0, 0, "DrawPath failed\n"},
      // After the fill, the first failing stroke ends GDI+'s part: the
      // figures from it on go to GDI, the path is drawn.
      {"failed stroke after the fill", &g_FailStrokes, 1, 1, "FillPath\nDrawPath failed\n"},
  };
  for (const Case& c : cases) {
    RecordingBridge bridge;
    *c.failure = true;
    EXPECT_EQ(bridge.DrawPathGp(nullptr, &path, &unit, &stroke, 0x80FF0000, 0xFF0000FF, c.flags),
              c.result)
        << c.name;
    std::string drawing;
    for (size_t at = 0; at < g_Log.size();) {
      const size_t end = g_Log.find('\n', at) + 1;
      const std::string line = g_Log.substr(at, end - at);
      if (line.rfind("FillPath", 0) == 0 || line.rfind("DrawPath", 0) == 0) drawing += line;
      at = end;
    }
    EXPECT_EQ(drawing, c.drawing) << c.name << "\n" << g_Log;
    // Every object made is deleted.
    auto count = [](const std::string& text) {
      int n = 0;
      for (size_t at = g_Log.find(text); at != std::string::npos; at = g_Log.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("\nPath "), count("DeletePath\n")) << c.name << "\n" << g_Log;
    EXPECT_EQ(count("Brush "), count("DeleteBrush\n")) << c.name;
    EXPECT_EQ(count("Pen ff0000ff 3 0\n"), count("DeletePen\n")) << c.name;
    EXPECT_EQ(g_Log.substr(g_Log.size() - 15), "DeleteGraphics\n") << c.name;
  }
}

namespace {

// GdipFillPath or GdipDrawPath failing as for a fill or stroke GDI+ cannot
// draw (GenericError), drawing nothing.
int FailingPaint(void*, void*, void*) { return 1; }

// The colour of `src` (ARGB) blended once over the opaque `dst` (RGB):
// each channel src * a + dst * (1 - a), a = alpha / 255.
uint32_t BlendOnce(uint32_t src, uint32_t dst) {
  const double a = (src >> 24) / 255.0;
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const double c = ((src >> shift) & 0xFF) * a + ((dst >> shift) & 0xFF) * (1 - a);
    out |= uint32_t(std::lround(c)) << shift;
  }
  return out;
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

constexpr uint32_t kWhite = 0xFFFFFF, kBlue = 0x0000FF;
constexpr uint32_t kTranslucentRed = 0x80FF0000, kOpaqueBlue = 0xFF0000FF;
constexpr uint32_t kOpaqueRed = 0xFFFF0000, kTranslucentBlue = 0x800000FF;

// A square (10, 10)-(50, 50) filled in `fill` (translucent red unless
// given) and stroked in opaque blue on white: the pixels inside, clear of
// the stroke, must hold the fill blended once (an opaque fill: its colour);
// the stroke must show all round.
void ExpectFilledOnceAndStroked(const ZRTestDibSurface& s, const char* name,
                                uint32_t fill = kTranslucentRed) {
  const uint32_t once = BlendOnce(fill, kWhite);
  int inside = 0, wrong = 0;
  for (int y = 13; y < 47; ++y)
    for (int x = 13; x < 47; ++x, ++inside)
      if (!Near(s.px[y * s.w + x] & 0xFFFFFF, once, 1)) ++wrong;
  EXPECT_EQ(wrong, 0) << name << ": " << inside << " pixels inside, want " << std::hex << once
                      << ", at the centre " << (s.px[30 * s.w + 30] & 0xFFFFFF);
  // Each side has stroke pixels along its middle 30 pixels.
  int sides = 0;
  for (int side = 0; side < 4; ++side) {
    int blue = 0;
    for (int t = 15; t < 45; ++t)
      for (int d = -2; d <= 1; ++d) {
        const int along = t, across = (side < 2 ? 10 : 50) + d;
        const int x = side % 2 ? across : along, y = side % 2 ? along : across;
        blue += (s.px[y * s.w + x] & 0xFFFFFF) == kBlue;
      }
    sides += blue >= 30;
  }
  EXPECT_EQ(sides, 4) << name << ": stroke missing on a side";
  // Nothing outside the stroke's reach.
  int outside = 0;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      outside += (x < 7 || y < 7 || x > 53 || y > 53) && (s.px[y * s.w + x] & 0xFFFFFF) != kWhite;
  EXPECT_EQ(outside, 0) << name;
}

// The pixels of a 64 x 64 surface that GDI fills of `path` under `matrix`
// (winding), as the GDI drivers fill it.
std::vector<bool> GdiFill(const CZR_Path& path, const CZR_AffineMatrix* matrix) {
  ZRTestDibSurface s(64, 64, kWhite);
  HBRUSH brush = CreateSolidBrush(0);
  HGDIOBJ old = SelectObject(s.dc, brush);
  SetPolyFillMode(s.dc, WINDING);
  ZRGE_EmitGdiPath(&path, s.dc, matrix);
  EXPECT_TRUE(FillPath(s.dc));
  SelectObject(s.dc, old);
  DeleteObject(brush);
  std::vector<bool> filled(s.w * s.h);
  for (int i = 0; i < s.w * s.h; ++i) filled[i] = (s.px[i] & 0xFFFFFF) != kWhite;
  return filled;
}

// Every pixel GDI fills of the path holds `fill` blended once over white,
// every other one is white.
void ExpectFilledAsGdi(const ZRTestDibSurface& s, const char* name, const CZR_Path& path,
                       const CZR_AffineMatrix* matrix, uint32_t fill) {
  const std::vector<bool> gdi = GdiFill(path, matrix);
  const uint32_t once = BlendOnce(fill, kWhite);
  int filled = 0, wrong = 0;
  for (int i = 0; i < s.w * s.h; ++i) {
    filled += gdi[i];
    wrong += !Near(s.px[i] & 0xFFFFFF, gdi[i] ? once : kWhite, 1);
  }
  EXPECT_GT(filled, 0) << name;
  EXPECT_EQ(wrong, 0) << name << ": " << filled << " pixels filled by GDI";
}

}  // namespace

// The platform's GDI+ drawing on a real surface. A stroke that fails after
// the fill was drawn must not send the whole path back to GDI (the fill
// would be drawn again); a pen that cannot be made must stop the bridge
// before it draws anything; a translucent path it drew nothing of must not
// be painted opaque by GDI instead; a stroke GDI+ cannot draw is not taken
// as drawn; paths reaching far beyond the surface paint what GDI does; and a
// matrix GDI+ refuses leaves the path undrawn.
TEST(GdiPlusBridge, AFailingStrokeLeavesTheFillBlendedOnce) {
  CZR_Path square;
  ASSERT_TRUE(square.AddRectangle(10, 10, 50, 50));
  CZR_StrokeState stroke;
  stroke.m_LineWidth = 2;
  {
    // The bridge alone: the fill from GDI+, the stroke finished with GDI.
    CZR_GdiPlusBridge bridge;
    bridge.LoadGdiPlus();
    ASSERT_TRUE(bridge.IsLoaded());
    Put(bridge, ZRGdip_DrawPath, FailingPaint);
    ZRTestDibSurface s(64, 64, kWhite);
    EXPECT_EQ(bridge.DrawPathGp(s.dc, &square, nullptr, &stroke, kTranslucentRed, kOpaqueBlue, 1),
              1);
    ExpectFilledOnceAndStroked(s, "bridge");
  }
  {
    // A pen GDI+ refuses (a width that is not a number): nothing drawn, 0.
    CZR_GdiPlusBridge bridge;
    bridge.LoadGdiPlus();
    ASSERT_TRUE(bridge.IsLoaded());
    ZRTestDibSurface s(64, 64, kWhite);
    CZR_StrokeState bad;
    bad.m_LineWidth = std::nanf("");
    EXPECT_EQ(bridge.DrawPathGp(s.dc, &square, nullptr, &bad, kTranslucentRed, kOpaqueBlue, 1), 0);
    EXPECT_EQ(s.CountNot(kWhite), 0);
  }
  {
    // Through the display driver, whose GDI drawing takes over an opaque
    // path the bridge did not draw. GDI cannot blend: a translucent path
    // the bridge drew nothing of is handed back (0) with the surface
    // untouched, for the caller to blend it, as without GDI+. The printer
    // driver shares the display driver's paths; on a printer only
    // translucent or dashed paths go to GDI+.
    CZR_GraphicsModule::Create();
    CZR_GdiPlusBridge& bridge = CZR_GraphicsModule::Get()->GetPlatform()->m_GdiPlus;
    ASSERT_TRUE(bridge.IsLoaded());
    void* const fillPath = bridge.m_Functions[ZRGdip_FillPath];
    void* const drawPath = bridge.m_Functions[ZRGdip_DrawPath];
    void* const failing = reinterpret_cast<void*>(FailingPaint);
    // Widths GDI+ makes no pen of; GDI draws them as 1 and as its widest pen.
    const float nan = std::nanf(""), inf = HUGE_VALF;
    // Columns reaching far beyond a 64 x 64 surface: under a page's flip
    // (x 0 .. 1 to device 0 .. 64, y 0 .. 2000 to 1000 .. -99000) all of
    // it or, half as wide, its left half; scaled down with the surface far
    // down the page (device y -68000 .. 64, x 0 .. 32); turned a quarter
    // (device x 1000 .. -99000, y 0 .. 32).
    // A page-sized rectangle whose left side runs down the surface, a line
    // across it and a spike whose miter at (50, 30) is about 6800 half
    // widths long.
    CZR_Path page, across, spike;
    ASSERT_TRUE(page.AddRectangle(30, -100, 5130, 6500));
    ASSERT_TRUE(across.ResizeDiscard(2));
    across.SetPoint(0, 0, 32, ZR_PT_MOVETO);
    across.SetPoint(1, 64, 32, ZR_PT_LINETO);
    ASSERT_TRUE(spike.ResizeDiscard(3));
    spike.SetPoint(0, 10, 30, ZR_PT_MOVETO);
    spike.SetPoint(1, 50, 30, ZR_PT_LINETO);
    spike.SetPoint(2, 10, 30.01171875f, ZR_PT_LINETO | ZR_PT_CLOSEFIGURE);
    // A curve across the surface; a polyline turning by 1 degree off the
    // surface into a line along y = 32; a square turned 45 degrees round
    // the surface; an open spike turning back by 0.5 degree, and one whose
    // miter is 20480 half widths long.
    CZR_Path curve, bend, diamond, sharpSpike, needle;
    ASSERT_TRUE(curve.ResizeDiscard(4));
    curve.SetPoint(0, 4, 60, ZR_PT_MOVETO);
    curve.SetPoint(1, 20, -40, ZR_PT_BEZIERTO);
    curve.SetPoint(2, 44, 100, ZR_PT_BEZIERTO);
    curve.SetPoint(3, 60, 4, ZR_PT_BEZIERTO);
    ASSERT_TRUE(bend.ResizeDiscard(3));
    bend.SetPoint(0, -2000, 14.545f, ZR_PT_MOVETO);
    bend.SetPoint(1, -1000, 32, ZR_PT_LINETO);
    bend.SetPoint(2, 3000, 32, ZR_PT_LINETO);
    ASSERT_TRUE(diamond.ResizeDiscard(4));
    diamond.SetPoint(0, 32, -40, ZR_PT_MOVETO);
    diamond.SetPoint(1, 104, 32, ZR_PT_LINETO);
    diamond.SetPoint(2, 32, 104, ZR_PT_LINETO);
    diamond.SetPoint(3, -40, 32, ZR_PT_LINETO | ZR_PT_CLOSEFIGURE);
    ASSERT_TRUE(sharpSpike.ResizeDiscard(3));
    sharpSpike.SetPoint(0, -600, 30, ZR_PT_MOVETO);
    sharpSpike.SetPoint(1, 50, 30, ZR_PT_LINETO);
    sharpSpike.SetPoint(2, -600, 35.671875f, ZR_PT_LINETO);
    ASSERT_TRUE(needle.ResizeDiscard(3));
    needle.SetPoint(0, 10, 30, ZR_PT_MOVETO);
    needle.SetPoint(1, 50, 30, ZR_PT_LINETO);
    needle.SetPoint(2, 10, 30.00390625f, ZR_PT_LINETO);
    const int miter = CZR_StrokeState::LineJoinMiter, round = CZR_StrokeState::LineJoinRound,
              bevel = CZR_StrokeState::LineJoinBevel;
    CZR_Path column, halfColumn, lowColumn;
    ASSERT_TRUE(column.AddRectangle(0, 0, 1, 2000));
    ASSERT_TRUE(halfColumn.AddRectangle(0, 0, 0.5f, 2000));
    ASSERT_TRUE(lowColumn.AddRectangle(0, -200000, 64, -63872));
    const CZR_AffineMatrix flip(64, 0, 0, -50, 0, 1000), down(0.5f, 0, 0, 0.5f, 0, 32000),
        turned(0, 64, -50, 0, 1000, 0), notANumber(nan, 0, 0, 1, 0, 0);
    enum Picture {
      kUntouched,         // all white
      kFilledOnce,        // the fill blended once, stroked in opaque blue
      kStrokeEverywhere,  // a stroke too wide for the surface: its colour blended once
      kFilledAsGdi,       // the fill blended once where GDI fills the path
      kBand,              // the stroke blended once over the band, white elsewhere
      kAsAtLimit10        // what the same call draws with a miter limit of 10
    };
    const struct {
      const char* name;
      bool printer;
      float width;
      uint32_t fill, strokeColour;
      int fillMode;
      void *fillPath, *drawPath;  // GDI+'s own or failing
      int result;
      Picture picture;
      const CZR_Path* path = nullptr;  // the square
      const CZR_AffineMatrix* matrix = nullptr;
      int join = CZR_StrokeState::LineJoinMiter;
      float miterLimit = 10;
      ZR_IntRect band = {};
    } rows[] = {
        // A stroke failing after the fill, or GDI+'s own: the same fill.
        {"failing stroke", false, 2, kTranslucentRed, kOpaqueBlue, 1, fillPath, failing, 1,
         kFilledOnce},
        {"GDI+ stroke", false, 2, kTranslucentRed, kOpaqueBlue, 1, fillPath, drawPath, 1,
         kFilledOnce},
        // No pen, or a failing fill: the bridge drew nothing.
        {"no pen (NaN), translucent fill", false, nan, kTranslucentRed, kOpaqueBlue, 1, fillPath,
         drawPath, 0, kUntouched},
        {"no pen (+inf), translucent fill", false, inf, kTranslucentRed, kOpaqueBlue, 1, fillPath,
         drawPath, 0, kUntouched},
        {"no pen (NaN), translucent stroke only", false, nan, 0, kTranslucentBlue, 0, fillPath,
         drawPath, 0, kUntouched},
        {"no pen (+inf), opaque fill, translucent stroke", false, inf, kOpaqueRed,
         kTranslucentBlue, 1, fillPath, drawPath, 0, kUntouched},
        {"failing fill, translucent", false, 2, kTranslucentRed, kOpaqueBlue, 1, failing,
         drawPath, 0, kUntouched},
        {"failing fill, opaque fill, translucent stroke", false, 2, kOpaqueRed, kTranslucentBlue,
         1, failing, drawPath, 0, kUntouched},
        // A rectangle stroked exactly 1 wide goes past GDI+ to GDI: not when
        // it is translucent.
        {"1-wide rectangle, translucent fill", false, 1, kTranslucentRed, kOpaqueBlue, 1,
         fillPath, drawPath, 0, kUntouched},
        {"1-wide rectangle, translucent stroke", false, 1, kOpaqueRed, kTranslucentBlue, 1,
         fillPath, drawPath, 0, kUntouched},
        // Opaque paths the bridge did not draw are GDI's.
        {"no pen (NaN), opaque", false, nan, kOpaqueRed, kOpaqueBlue, 1, fillPath, drawPath, 1,
         kFilledOnce},
        {"no pen (+inf), opaque", false, inf, kOpaqueRed, kOpaqueBlue, 1, fillPath, drawPath, 1,
         kStrokeEverywhere},
        {"failing fill, opaque", false, 2, kOpaqueRed, kOpaqueBlue, 1, failing, drawPath, 1,
         kFilledOnce},
        {"1-wide rectangle, opaque", false, 1, kOpaqueRed, kOpaqueBlue, 1, fillPath, drawPath, 1,
         kFilledOnce},
        // The printer driver.
        {"printer: no pen (NaN), translucent fill", true, nan, kTranslucentRed, kOpaqueBlue, 1,
         fillPath, drawPath, 0, kUntouched},
        {"printer: failing fill, translucent", true, 2, kTranslucentRed, kOpaqueBlue, 1, failing,
         drawPath, 0, kUntouched},
        {"printer: GDI+ stroke, translucent fill", true, 2, kTranslucentRed, kOpaqueBlue, 1,
         fillPath, drawPath, 1, kFilledOnce},
        {"printer: no pen (NaN), opaque", true, nan, kOpaqueRed, kOpaqueBlue, 1, fillPath,
         drawPath, 1, kFilledOnce},
        // Pens so wide that GDI+ cannot stroke with them (the stroke fails,
        // drawing nothing); GDI takes them, up to its widest pen. GDI+ strokes
        // a wide pen that it can draw.
        {"wide pen (3e7), opaque stroke", false, 3e7f, 0, kOpaqueBlue, 0, fillPath, drawPath, 1,
         kStrokeEverywhere},
        {"wide pen (2.2e9), opaque stroke", false, 2.2e9f, 0, kOpaqueBlue, 0, fillPath, drawPath,
         1, kStrokeEverywhere},
        {"wide pen (1e34), opaque stroke", false, 1e34f, 0, kOpaqueBlue, 0, fillPath, drawPath, 1,
         kStrokeEverywhere},
        {"wide pen (3e7), translucent stroke", false, 3e7f, 0, kTranslucentBlue, 0, fillPath,
         drawPath, 0, kUntouched},
        {"wide pen (1e34), translucent stroke", false, 1e34f, 0, kTranslucentBlue, 0, fillPath,
         drawPath, 0, kUntouched},
        {"wide pen (3e7), translucent fill, opaque stroke", false, 3e7f, kTranslucentRed,
         kOpaqueBlue, 1, fillPath, drawPath, 1, kStrokeEverywhere},
        {"wide pen GDI+ draws (1e4), translucent stroke", false, 1e4f, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 1, kStrokeEverywhere},
        {"printer: wide pen (3e7), translucent stroke", true, 3e7f, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 0, kUntouched},
        {"printer: wide pen (2.2e9), translucent stroke", true, 2.2e9f, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 0, kUntouched},
        // Fills reaching far beyond the surface are held there on the side
        // they lie on, and paint what GDI paints.
        {"far flipped column, opaque", false, 2, kOpaqueRed, 0, 2, fillPath, drawPath, 1,
         kFilledAsGdi, &column, &flip},
        {"far flipped column, translucent", false, 2, kTranslucentRed, 0, 2, fillPath, drawPath,
         1, kFilledAsGdi, &column, &flip},
        {"far flipped half column, translucent", false, 2, kTranslucentRed, 0, 2, fillPath,
         drawPath, 1, kFilledAsGdi, &halfColumn, &flip},
        {"far column scaled down, opaque", false, 2, kOpaqueRed, 0, 2, fillPath, drawPath, 1,
         kFilledAsGdi, &lowColumn, &down},
        {"far column scaled down, translucent", false, 2, kTranslucentRed, 0, 2, fillPath,
         drawPath, 1, kFilledAsGdi, &lowColumn, &down},
        {"far turned column, translucent", false, 2, kTranslucentRed, 0, 2, fillPath, drawPath,
         1, kFilledAsGdi, &halfColumn, &turned},
        {"printer: far flipped column, translucent", true, 2, kTranslucentRed, 0, 2, fillPath,
         drawPath, 1, kFilledAsGdi, &column, &flip},
        {"printer: far column scaled down, translucent", true, 2, kTranslucentRed, 0, 2,
         fillPath, drawPath, 1, kFilledAsGdi, &lowColumn, &down},
        // A matrix GDI+ does not take: nothing drawn (not the path
        // untransformed).
        {"matrix not a number, translucent", false, 2, kTranslucentRed, 0, 2, fillPath, drawPath,
         0, kUntouched, &halfColumn, &notANumber},
        {"printer: matrix not a number, translucent", true, 2, kTranslucentRed, 0, 2, fillPath,
         drawPath, 0, kUntouched, &halfColumn, &notANumber},
        {"printer: far flipped column, opaque", true, 2, kOpaqueRed, 0, 2, fillPath, drawPath, 1,
         kFilledAsGdi, &column, &flip},
        // Wide pens with a high miter limit whose joins do not reach it draw
        // (a translucent one was handed back undrawn, an opaque one went to
        // aliased GDI); a true far miter is still handed back.
        {"page stroked 20 wide, miter limit 1e4, translucent", false, 20, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 1, kBand, &page, nullptr, miter, 1e4f, {20, 0, 40, 64}},
        {"page stroked 20 wide, round joins, miter limit 1e4, translucent", false, 20, 0,
         kTranslucentBlue, 0, fillPath, drawPath, 1, kBand, &page, nullptr, round, 1e4f,
         {20, 0, 40, 64}},
        {"page stroked 20 wide, bevel joins, miter limit 1e4, translucent", false, 20, 0,
         kTranslucentBlue, 0, fillPath, drawPath, 1, kBand, &page, nullptr, bevel, 1e4f,
         {20, 0, 40, 64}},
        {"page stroked 20 wide, miter limit 1e4, opaque", false, 20, 0, kOpaqueBlue, 0, fillPath,
         drawPath, 1, kBand, &page, nullptr, miter, 1e4f, {20, 0, 40, 64}},
        {"printer: page stroked 20 wide, miter limit 1e4, translucent", true, 20, 0,
         kTranslucentBlue, 0, fillPath, drawPath, 1, kBand, &page, nullptr, miter, 1e4f,
         {20, 0, 40, 64}},
        {"line 2 wide, miter limit 1e5, translucent", false, 2, 0, kTranslucentBlue, 0, fillPath,
         drawPath, 1, kBand, &across, nullptr, miter, 1e5f, {0, 31, 64, 33}},
        {"printer: line 2 wide, miter limit 1e5, translucent", true, 2, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 1, kBand, &across, nullptr, miter, 1e5f, {0, 31, 64, 33}},
        // A miter reaching 7e5 pixels along its own line is drawn; one
        // reaching 1e6 is handed back.
        {"spike 200 wide mitred 7e5 far, translucent", false, 200, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 1, kStrokeEverywhere, &spike, nullptr, miter, 1e4f},
        {"needle 100 wide mitred 1e6 far, translucent", false, 100, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 0, kUntouched, &needle, nullptr, miter, 1e6f},
        {"needle 100 wide past the miter limit, translucent", false, 100, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 1, kBand, &needle, nullptr, miter, 1e4f, {10, 0, 50, 64}},
        {"spike 1000 wide turning back by 0.5 degree, miter limit 1e4, translucent", false, 1000,
         0, kTranslucentBlue, 0, fillPath, drawPath, 1, kStrokeEverywhere, &sharpSpike, nullptr,
         miter, 1e4f},
        {"printer: spike 1000 wide turning back by 0.5 degree, miter limit 1e4, translucent",
         true, 1000, 0, kTranslucentBlue, 0, fillPath, drawPath, 1, kStrokeEverywhere,
         &sharpSpike, nullptr, miter, 1e4f},
        // Miter limits far beyond what the joins reach, with pens whose half
        // width times the limit passes 4e6: drawn as at a low limit.
        {"curve 20 wide, miter limit 4e5, translucent", false, 20, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 1, kAsAtLimit10, &curve, nullptr, miter, 4e5f},
        {"curve 20 wide, miter limit 4e5, opaque", false, 20, 0, kOpaqueBlue, 0, fillPath,
         drawPath, 1, kAsAtLimit10, &curve, nullptr, miter, 4e5f},
        {"printer: curve 2 wide, miter limit 1e7, translucent", true, 2, 0, kTranslucentBlue, 0,
         fillPath, drawPath, 1, kAsAtLimit10, &curve, nullptr, miter, 1e7f},
        {"curve 2 wide, miter limit 1e7, opaque", false, 2, 0, kOpaqueBlue, 0, fillPath,
         drawPath, 1, kAsAtLimit10, &curve, nullptr, miter, 1e7f},
        {"polyline turning by 1 degree, 20 wide, miter limit 1e6, translucent", false, 20, 0,
         kTranslucentBlue, 0, fillPath, drawPath, 1, kBand, &bend, nullptr, miter, 1e6f,
         {0, 22, 64, 42}},
        {"polyline turning by 1 degree, 20 wide, miter limit 1e6, opaque", false, 20, 0,
         kOpaqueBlue, 0, fillPath, drawPath, 1, kBand, &bend, nullptr, miter, 1e6f,
         {0, 22, 64, 42}},
        {"printer: polyline turning by 1 degree, 20 wide, miter limit 1e6, translucent", true, 20,
         0, kTranslucentBlue, 0, fillPath, drawPath, 1, kBand, &bend, nullptr, miter, 1e6f,
         {0, 22, 64, 42}},
        {"turned square, pen 200 wide, miter limit 1e5, translucent", false, 200, 0,
         kTranslucentBlue, 0, fillPath, drawPath, 1, kStrokeEverywhere, &diamond, nullptr, miter,
         1e5f},
    };
    for (const auto& c : rows) {
      bridge.m_Functions[ZRGdip_FillPath] = c.fillPath;
      bridge.m_Functions[ZRGdip_DrawPath] = c.drawPath;
      CZR_StrokeState pen;
      pen.m_LineWidth = c.width;
      pen.m_LineJoin = c.join;
      pen.m_MiterLimit = c.miterLimit;
      ZRTestDibSurface s(64, 64, kWhite);
      std::unique_ptr<CGdiDeviceDriver> driver;
      if (c.printer)
        driver.reset(new CGdiPrinterDriver(s.dc));
      else
        driver.reset(new CGdiDisplayDriver(s.dc));
      const CZR_Path& path = c.path ? *c.path : square;
      EXPECT_EQ(driver->DrawPath(&path, c.matrix, &pen, c.fill, c.strokeColour, c.fillMode, 0,
                                 nullptr, 0),
                c.result)
          << c.name;
      switch (c.picture) {
        case kUntouched: EXPECT_EQ(s.CountNot(kWhite), 0) << c.name; break;
        case kStrokeEverywhere: {
          const uint32_t once = BlendOnce(c.strokeColour, kWhite);
          int wrong = 0;
          for (int i = 0; i < s.w * s.h; ++i) wrong += !Near(s.px[i] & 0xFFFFFF, once, 1);
          EXPECT_EQ(wrong, 0) << c.name;
          break;
        }
        case kFilledOnce: ExpectFilledOnceAndStroked(s, c.name, c.fill); break;
        case kFilledAsGdi: ExpectFilledAsGdi(s, c.name, path, c.matrix, c.fill); break;
        case kAsAtLimit10: {
          ZRTestDibSurface r(64, 64, kWhite);
          std::unique_ptr<CGdiDeviceDriver> reference;
          if (c.printer)
            reference.reset(new CGdiPrinterDriver(r.dc));
          else
            reference.reset(new CGdiDisplayDriver(r.dc));
          pen.m_MiterLimit = 10;
          EXPECT_EQ(reference->DrawPath(&path, c.matrix, &pen, c.fill, c.strokeColour, c.fillMode,
                                        0, nullptr, 0),
                    1)
              << c.name;
          int wrong = 0;
          for (int i = 0; i < s.w * s.h; ++i)
            wrong += !Near(s.px[i] & 0xFFFFFF, r.px[i] & 0xFFFFFF, 1);
          EXPECT_GT(r.CountNot(kWhite), 100) << c.name;
          EXPECT_EQ(wrong, 0) << c.name;
          break;
        }
        case kBand: {
          const uint32_t once = BlendOnce(c.strokeColour, kWhite);
          int wrong = 0;
          for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
              const bool in = x >= c.band.left && x < c.band.right && y >= c.band.top &&
                              y < c.band.bottom;
              wrong += !Near(s.px[y * s.w + x] & 0xFFFFFF, in ? once : kWhite, 1);
            }
          EXPECT_EQ(wrong, 0) << c.name;
          break;
        }
      }
    }
    // The module's table as it was.
    bridge.m_Functions[ZRGdip_FillPath] = fillPath;
    bridge.m_Functions[ZRGdip_DrawPath] = drawPath;
    CZR_GraphicsModule::Destroy();
  }
}

TEST(GdiPlusBridge, FourPointFillsThinnerThanAPixelBecomeLines) {
  struct Case {
    std::vector<P> points;
    const CZR_AffineMatrix* matrix;
    const char* line;  // null: drawn as a path
  };
  CZR_AffineMatrix half(0.5f, 0, 0, 0.5f, 0, 0);
  CZR_AffineMatrix big(4, 0, 0, 4, 0, 0);
  const Case cases[] = {
      // Points 1 and 2 close: the line joins point 0 and point 1.
      {{{0, 0, M}, {10.4f, 0, L}, {10.4f, 1, L}, {0, 1, L | C}}, nullptr, "Line 0 0 10 0\n"},
      // Points 0 and 1 close: point 2 to point 0.
      {{{0, 0, M}, {0, 1.2f, L}, {20, 1.2f, L}, {20, 0, L | C}}, nullptr, "Line 20 1 0 0\n"},
      // Close only in device pixels (the matrix halves).
      {{{0, 0, M}, {2, 0, L}, {2, 30, L}, {0, 30, L | C}}, &half, "Line 2 30 0 0\n"},
      // Wide enough once scaled up: a path.
      {{{0, 0, M}, {0, 1, L}, {20, 1, L}, {20, 0, L | C}}, &big, nullptr},
      {{{0, 0, M}, {5, 0, L}, {5, 5, L}, {0, 5, L | C}}, nullptr, nullptr},
      // Reaching far beyond the 64 x 64 surface: the line from the pair
      // to where its line crosses the guard round the surface (4096
      // beyond it), wherever the far point lies.
      {{{8, 8, M}, {9, 8, L}, {1e6f, 5e5f, L}, {1e6f, 5e5f, L | C}}, nullptr, "Line 4160 2084 8 8\n"},
      {{{8, 8, M}, {9, 8, L}, {1e19f, 5e18f, L}, {1e19f, 5e18f, L | C}}, nullptr,
       "Line 4160 2084 8 8\n"},
      {{{8, 8, M}, {9, 8, L}, {1e20f, 5e19f, L}, {1e20f, 5e19f, L | C}}, nullptr,
       "Line 4160 2084 8 8\n"},
      {{{-1e20f, -5e19f, M}, {8, 8, L}, {9, 8, L}, {-1e20f, -5e19f, L | C}}, nullptr,
       "Line -4096 -2044 8 8\n"},
      {{{16, 16, M}, {18, 16, L}, {2e20f, 1e20f, L}, {2e20f, 1e20f, L | C}}, &half,
       "Line 8320 4168 16 16\n"},
  };
  for (const Case& c : cases) {
    RecordingBridge bridge;
    CZR_Path path;
    ASSERT_TRUE(path.ResizeDiscard((int)c.points.size()));
    for (size_t i = 0; i < c.points.size(); ++i)
      path.SetPoint((int)i, c.points[i].x, c.points[i].y, c.points[i].flag);
    // The surface the guard is put round (GDI+'s own calls are recorded).
    ZRTestDibSurface s(64, 64, 0xFFFFFF);
    EXPECT_EQ(bridge.DrawPathGp(s.dc, &path, c.matrix, nullptr, 0xFF00FF00, 0, 2), 1);
    if (c.line) {
      EXPECT_NE(g_Log.find(std::string("Pen ff00ff00 1 2\n") + c.line + "DeletePen\n"),
                std::string::npos)
          << g_Log;
      EXPECT_EQ(g_Log.find("Path "), std::string::npos);
      EXPECT_EQ(g_Log.substr(g_Log.size() - 15), "DeleteGraphics\n");
    } else {
      EXPECT_EQ(g_Log.find("Line "), std::string::npos) << g_Log;
      EXPECT_NE(g_Log.find("FillPath"), std::string::npos);
    }
  }
}

TEST(GdiPlusBridge, BitmapsByFormatInterpolationAndUnalignedMasks) {
  struct Case {
    uint32_t format;
    const char* want;  // after CreateFromHDC / PageUnit / Interpolation
  } cases[] = {
      {0x001, "Bitmap 16 4 4 30101 +0\nPalette 2 ff000000 ffffffff\n"},
      {0x008, "Bitmap 16 4 16 30803 +0\nPalette 256 ff000000 ffffffff\n"},
      {0x018, "Bitmap 16 4 48 21808 +0\n"},
      {0x020, "Bitmap 16 4 64 22009 +0\n"},
      {0x220, "Bitmap 16 4 64 26200a +0\n"},
  };
  for (const Case& c : cases) {
    RecordingBridge bridge;
    CZR_DIBitmap b;
    ASSERT_TRUE(b.Create(16, 4, c.format));
    if (c.format == 0x008)
      for (int i = 0; i < 256; ++i) b.SetPaletteColour(i, 0xFF000000u | (uint32_t)i * 0x010101u);
    Source(b);
    EXPECT_EQ(bridge.StretchBitmapGp(nullptr, &b, 3, 4, 32, 8, nullptr, 0), 1);
    EXPECT_EQ(g_Log, std::string("CreateFromHDC\nPageUnit 2\nInterpolation 3\n") + c.want +
                         "DrawImage 3: 3,4 35,4 3,12\nDisposeImage\nDeleteGraphics\n");
  }
  // Interpolation: 0x100 nearest; 2x bilinear; 1.5x and shrinking high
  // quality (either axis).
  struct Mode {
    int w, h, flags, mode;
  } modes[] = {{32, 8, 0x100, 5}, {32, 8, 0, 3}, {24, 8, 0, 2}, {32, 6, 0, 2},
               {8, 2, 0, 2}, {-32, -8, 0, 2}, {100, 100, 0, 3}};
  for (const Mode& m : modes) {
    RecordingBridge bridge;
    CZR_DIBitmap b;
    ASSERT_TRUE(b.Create(16, 4, 0x020));
    Source(b);
    bridge.StretchBitmapGp(nullptr, &b, 0, 0, m.w, m.h, nullptr, m.flags);
    EXPECT_NE(g_Log.find("Interpolation " + std::to_string(m.mode) + "\n"), std::string::npos)
        << m.w << "x" << m.h << "\n" << g_Log;
  }
  {
    // Negative sizes: the far points one less.
    RecordingBridge bridge;
    CZR_DIBitmap b;
    ASSERT_TRUE(b.Create(16, 4, 0x020));
    Source(b);
    bridge.StretchBitmapGp(nullptr, &b, 40, 20, -16, -4, nullptr, 0);
    EXPECT_NE(g_Log.find("DrawImage 3: 40,20 23,20 40,15\n"), std::string::npos) << g_Log;
  }
  {
    // A one-bit source rectangle off a byte boundary is copied first; on
    // one, the scan origin moves into the rows.
    RecordingBridge bridge;
    CZR_DIBitmap mask;
    ASSERT_TRUE(mask.Create(40, 6, 0x001));
    for (int y = 0; y < 6; ++y) mask.ScanlineAt(y)[0] = 0x1F;  // pixels 3..7 set
    Source(mask);
    ZR_IntRect unaligned{3, 1, 21, 5}, aligned{8, 2, 24, 6};
    bridge.DrawBitmapGp(kGraphics, &mask, &unaligned, 0, 0, 18, 4);
    EXPECT_EQ(g_Log.substr(0, g_Log.find('\n') + 1), "Bitmap 18 4 4 30101 copy\n");
    g_Log.clear();
    bridge.DrawBitmapGp(kGraphics, &mask, &aligned, 0, 0, 16, 4);
    EXPECT_EQ(g_Log.substr(0, g_Log.find('\n') + 1),
              "Bitmap 16 4 8 30101 +" + std::to_string(1 + 2 * mask.GetPitch()) + "\n");
    // Formats GDI+ is not given draw nothing.
    g_Log.clear();
    CZR_DIBitmap alphaMask;
    ASSERT_TRUE(alphaMask.Create(4, 4, 0x108));
    bridge.DrawBitmapGp(kGraphics, &alphaMask, &aligned, 0, 0, 4, 4);
    EXPECT_EQ(g_Log, "");
  }
}

namespace {

struct DPoint {
  double x, y;
};

// A figure: its points (in the path's own space, as floats), its matrix,
// its fill mode (1 alternate, 2 winding), and which points are curves'.
struct FarFigure {
  std::string name;
  std::vector<P> points;
  CZR_AffineMatrix matrix;
  int fillMode = 2;
};

DPoint ToDevice(const CZR_AffineMatrix& m, float x, float y) {
  return {(double)m.a * x + (double)m.c * y + m.e, (double)m.b * x + (double)m.d * y + m.f};
}

// A cubic's points after its start, flattened to within 1/1000 pixel.
void Flatten(DPoint p0, DPoint p1, DPoint p2, DPoint p3, std::vector<DPoint>& out, int depth = 0) {
  const double dx = p3.x - p0.x, dy = p3.y - p0.y, len = std::hypot(dx, dy);
  auto off = [&](DPoint q) {
    return len > 0 ? std::fabs((q.x - p0.x) * dy - (q.y - p0.y) * dx) / len
                   : std::hypot(q.x - p0.x, q.y - p0.y);
  };
  if (depth >= 48 || (off(p1) < 1e-3 && off(p2) < 1e-3)) {
    out.push_back(p3);
    return;
  }
  auto mid = [](DPoint a, DPoint b) { return DPoint{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  const DPoint a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3), ab = mid(a, b), bc = mid(b, c),
               m = mid(ab, bc);
  Flatten(p0, a, ab, m, out, depth + 1);
  Flatten(m, bc, c, p3, out, depth + 1);
}

// Whether a + b is exactly the double it rounds to.
bool ExactSum(double a, double b) {
  const double s = a + b, bb = s - a;
  return (a - (s - bb)) + (b - bb) == 0;
}

// The edge from a to the polygon's next point, split at its midpoint where
// both ends lie far, the midpoint much nearer and exact (the same line, a
// point of it given where it can be measured from).
void SplitFarEdge(std::vector<DPoint>& poly, DPoint a, DPoint b) {
  auto size = [](DPoint p) { return std::max(std::fabs(p.x), std::fabs(p.y)); };
  const DPoint m{a.x / 2 + b.x / 2, a.y / 2 + b.y / 2};
  if (std::min(size(a), size(b)) > 1e12 && size(m) < std::min(size(a), size(b)) / 4 &&
      ExactSum(a.x / 2, b.x / 2) && ExactSum(a.y / 2, b.y / 2))
    poly.push_back(m);
}

// The figure's closed polygons in device space (one figure per move).
std::vector<std::vector<DPoint>> DevicePolygons(const FarFigure& f) {
  std::vector<std::vector<DPoint>> polys;
  for (size_t i = 0; i < f.points.size(); ++i) {
    const P& p = f.points[i];
    const DPoint d = ToDevice(f.matrix, p.x, p.y);
    if ((p.flag & ZR_PT_TYPEMASK) == ZR_PT_MOVETO || polys.empty()) {
      polys.push_back({d});
    } else if ((p.flag & ZR_PT_TYPEMASK) == ZR_PT_BEZIERTO) {
      const P& q = f.points[i + 1];
      const P& r = f.points[i + 2];
      Flatten(polys.back().back(), d, ToDevice(f.matrix, q.x, q.y), ToDevice(f.matrix, r.x, r.y),
              polys.back());
      i += 2;
    } else {
      polys.back().push_back(d);
    }
  }
  for (auto& poly : polys) {
    std::vector<DPoint> split;
    for (size_t i = 0; i < poly.size(); ++i) {
      split.push_back(poly[i]);
      SplitFarEdge(split, poly[i], poly[(i + 1) % poly.size()]);
    }
    poly.swap(split);
  }
  return polys;
}

// The end of edge (a, b) nearer (px, py) as `o`, the other as `e`: what is
// measured from `o` keeps its precision however far `e` lies.
void FromNearerEnd(DPoint a, DPoint b, double px, double py, DPoint& o, DPoint& e) {
  const bool aNearer = std::max(std::fabs(a.x - px), std::fabs(a.y - py)) <=
                       std::max(std::fabs(b.x - px), std::fabs(b.y - py));
  o = aNearer ? a : b;
  e = aNearer ? b : a;
}

// Whether (px, py) lies inside the polygons by the fill mode.
bool InsideExactly(const std::vector<std::vector<DPoint>>& polys, int fillMode, double px,
                   double py) {
  int winding = 0, crossings = 0;
  for (const auto& poly : polys)
    for (size_t i = 0; i < poly.size(); ++i) {
      const DPoint a = poly[i], b = poly[(i + 1) % poly.size()];
      const bool up = a.y <= py && b.y > py, down = b.y <= py && a.y > py;
      if (!up && !down) continue;
      // Where the edge crosses the row, against px (the cross product of
      // the edge and the way to the point, from the edge's nearer end).
      DPoint o, e;
      FromNearerEnd(a, b, px, py, o, e);
      const double side = (b.x - a.x) * (py - o.y) - (px - o.x) * (b.y - a.y);
      if ((up && side > 0) || (down && side < 0)) {
        winding += up ? 1 : -1;
        ++crossings;
      }
    }
  return fillMode == 1 ? (crossings & 1) != 0 : winding != 0;
}

// Whether an edge of the polygons touches the closed square [x0, x0 + 1] x
// [y0, y0 + 1].
bool EdgeCrosses(const std::vector<std::vector<DPoint>>& polys, double x0, double y0) {
  for (const auto& poly : polys)
    for (size_t i = 0; i < poly.size(); ++i) {
      DPoint a, b;
      FromNearerEnd(poly[i], poly[(i + 1) % poly.size()], x0 + 0.5, y0 + 0.5, a, b);
      const double dx = b.x - a.x, dy = b.y - a.y;
      double t0 = 0, t1 = 1;
      const double p[4] = {-dx, dx, -dy, dy};
      const double q[4] = {a.x - x0, x0 + 1 - a.x, a.y - y0, y0 + 1 - a.y};
      bool none = false;
      for (int k = 0; k < 4 && !none; ++k) {
        if (p[k] == 0) {
          none = q[k] < 0;
          continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0)
          t0 = std::max(t0, r);
        else
          t1 = std::min(t1, r);
      }
      if (!none && t0 <= t1) return true;
    }
  return false;
}

CZR_Path PathOf(const std::vector<P>& points) {
  CZR_Path path;
  EXPECT_TRUE(path.ResizeDiscard((int)points.size()));
  for (size_t i = 0; i < points.size(); ++i)
    path.SetPoint((int)i, points[i].x, points[i].y, points[i].flag);
  return path;
}

// The ways a fill reaches the device: GDI+ through the display driver
// (anti-aliased, opaque or translucent) and the printer driver
// (translucent), and GDI through the printer driver (opaque).
// A fill's area also reaches GDI as a clip (SetClipByFill, then the whole
// surface filled through it).
enum Route { kDisplayOpaque, kDisplayTranslucent, kPrinterTranslucent, kPrinterGdi, kGdiClip };
const char* const kRouteNames[] = {"display, opaque", "display, translucent",
                                   "printer, translucent", "printer, GDI", "GDI clip"};

// The driver a route draws through on `dc`.
std::unique_ptr<CGdiDeviceDriver> DriverFor(Route route, HDC dc) {
  if (route == kPrinterTranslucent || route == kPrinterGdi)
    return std::unique_ptr<CGdiDeviceDriver>(new CGdiPrinterDriver(dc));
  return std::unique_ptr<CGdiDeviceDriver>(new CGdiDisplayDriver(dc));
}
bool Translucent(Route route) {
  return route == kDisplayTranslucent || route == kPrinterTranslucent;
}

// The pixels of a 64 x 64 surface that a far figure's fill paints wrongly
// along `route`: every pixel that no edge of the exact figure crosses must
// hold the fill (blended once) when its centre lies inside the figure, and
// stay white otherwise. GDI+ pixel (x, y) is the square from (x, y) to
// (x + 1, y + 1); GDI's is centred on (x, y).
int WrongPixels(const FarFigure& f, Route route, std::string* where) {
  const CZR_Path path = PathOf(f.points);
  ZRTestDibSurface s(64, 64, kWhite);
  const std::unique_ptr<CGdiDeviceDriver> driver = DriverFor(route, s.dc);
  const uint32_t colour = Translucent(route) ? kTranslucentRed : kOpaqueRed;
  if (route == kGdiClip) {
    EXPECT_EQ(driver->SetClipByFill(&path, &f.matrix, f.fillMode), 1) << f.name;
    const ZR_IntRect all{0, 0, 64, 64};
    EXPECT_EQ(driver->FillRect(&all, colour, 0, nullptr, 0), 1) << f.name;
  } else {
    EXPECT_EQ(driver->DrawPath(&path, &f.matrix, nullptr, colour, 0, f.fillMode, 0, nullptr, 0),
              1)
        << f.name << ", " << kRouteNames[route];
  }
  const auto polys = DevicePolygons(f);
  // From the pixel's square to its corner.
  const double offset = route == kPrinterGdi || route == kGdiClip ? 0.5 : 0;
  const uint32_t painted = BlendOnce(colour, kWhite);
  int wrong = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      if (EdgeCrosses(polys, x - offset, y - offset)) continue;
      const bool inside = InsideExactly(polys, f.fillMode, x + 0.5 - offset, y + 0.5 - offset);
      if (Near(s.px[y * 64 + x] & 0xFFFFFF, inside ? painted : kWhite, 2)) continue;
      if (!wrong && where) *where = "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      ++wrong;
    }
  return wrong;
}

// Random figures with far points: some vertices on or near the surface,
// at least one 1e4 to 3e9 pixels away, under a matrix scaling by 1e-3 to
// 1e3, turned, sheared and perhaps flipped; the points in the path's own
// space.
std::vector<FarFigure> RandomFarFigures(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<FarFigure> figures;
  for (int k = 0; k < count; ++k) {
    const double scale = std::pow(10.0, -3 + 6 * unit(random));
    const double angle = 2 * M_PI * unit(random), shear = -1 + 2 * unit(random);
    const double flip = unit(random) < 0.5 ? -1 : 1;
    // scale * turn * shear * flip, then a translation.
    const double ca = std::cos(angle) * scale, sa = std::sin(angle) * scale;
    const double a = ca * flip, b = sa * flip, c = ca * shear - sa, d = sa * shear + ca;
    const CZR_AffineMatrix m((float)a, (float)b, (float)c, (float)d, (float)(64 * unit(random)),
                             (float)(64 * unit(random)));
    CZR_AffineMatrix inverse;
    inverse.SetInverseOf(m);
    FarFigure f;
    f.name = "random figure " + std::to_string(k);
    f.matrix = m;
    f.fillMode = unit(random) < 0.5 ? 1 : 2;
    const int n = 3 + (int)(4 * unit(random));
    const int far = (int)(n * unit(random));
    for (int i = 0; i < n; ++i) {
      double x, y;
      if (i == far || unit(random) < 0.3) {
        const double reach = std::pow(10.0, 4 + 5.5 * unit(random)), turn = 2 * M_PI * unit(random);
        x = 32 + reach * std::cos(turn);
        y = 32 + reach * std::sin(turn);
      } else {
        x = -16 + 96 * unit(random);
        y = -16 + 96 * unit(random);
      }
      // Back to the path's space, in double precision.
      const double det = (double)m.a * m.d - (double)m.b * m.c;
      const double rx = x - m.e, ry = y - m.f;
      const float wx = (float)((m.d * rx - m.c * ry) / det), wy = (float)((m.a * ry - m.b * rx) / det);
      f.points.push_back({wx, wy, i == 0 ? M : (i + 1 == n ? L | C : L)});
    }
    figures.push_back(f);
  }
  return figures;
}

}  // namespace

// Fills reaching far beyond the surface paint the exact figure, within the
// pixels its edges cross, through GDI+ (display and printer drivers,
// opaque, anti-aliased and translucent) and GDI: the far parts are cut at a
// guard round the device, not held coordinate by coordinate (which bends
// every slanted edge), and GDI's fills and clips take coordinates past a
// fixed-point converter's reach.
TEST(GdiPlusBridge, FarFillsPaintTheExactFigure) {
  CZR_GraphicsModule::Create();
  ASSERT_TRUE(CZR_GraphicsModule::Get()->GetPlatform()->m_GdiPlus.IsLoaded());
  // A band from (cx, cy) along (ux, uy) both ways `reach` far, `width`
  // across in x.
  auto band = [](double reach, double ux, double uy, double cx, double cy, double width) {
    const double l = std::hypot(ux, uy), dx = ux / l * reach, dy = uy / l * reach;
    return std::vector<P>{{(float)(cx - dx), (float)(cy - dy), M},
                          {(float)(cx + dx), (float)(cy + dy), L},
                          {(float)(cx + dx + width), (float)(cy + dy), L},
                          {(float)(cx - dx + width), (float)(cy - dy), L | C}};
  };
  const double turn = M_PI / 6;
  std::vector<FarFigure> figures = {
      {"band of slope 2, ends 1e6 away", band(1e6, 1, 2, 32, 32, 6), CZR_AffineMatrix()},
      {"band of slope 2, ends 6e4 away", band(6e4, 1, 2, 32, 32, 6), CZR_AffineMatrix()},
      {"flipped page at 0.5, slope 0.3, ends 1e6 away",
       {{-1e6f, -3e5f + 40, M}, {1e6f, 3e5f + 40, L}, {1e6f, 3e5f + 70, L}, {-1e6f, -3e5f + 70, L | C}},
       CZR_AffineMatrix(0.5f, 0, 0, -0.5f, 0, 64)},
      {"turned 30 degrees at scale 2, slope -3, ends 2e5 away", band(2e5, 1, -3, 0, 16, 8),
       CZR_AffineMatrix((float)(2 * std::cos(turn)), (float)(2 * std::sin(turn)),
                        (float)(-2 * std::sin(turn)), (float)(2 * std::cos(turn)), 20, 10)},
      {"triangle with a vertex at (1e6, 3e6)", {{10, 10, M}, {50, 20, L}, {1e6f, 3e6f, L | C}},
       CZR_AffineMatrix()},
      {"triangle with a vertex at (1e7, 3e7)", {{10, 10, M}, {50, 20, L}, {1e7f, 3e7f, L | C}},
       CZR_AffineMatrix()},
      {"triangle scaled 1e3, a vertex 3e9 away",
       {{0.01f, 0.01f, M}, {0.05f, 0.02f, L}, {1e6f, 3e6f, L | C}},
       CZR_AffineMatrix(1000, 0, 0, 1000, 0, 0)},
      // Curves whose control points lie far away, both fill modes.
      {"curve swinging 1e6 away, winding",
       {{10, 10, M}, {1e6f, -1e6f, B}, {-1e6f, 1e6f, B}, {50, 50, B}, {10, 50, L | C}},
       CZR_AffineMatrix()},
      {"curve swinging 1e6 away, alternate",
       {{10, 10, M}, {1e6f, -1e6f, B}, {-1e6f, 1e6f, B}, {50, 50, B}, {10, 50, L | C}},
       CZR_AffineMatrix(), 1},
      {"curve with a control point 1e7 away, turned",
       {{5, 30, M}, {20, 1e7f, B}, {40, 5, B}, {60, 30, B}, {30, 60, L | C}},
       CZR_AffineMatrix(0.8f, 0.6f, -0.6f, 0.8f, 20, -10)},
      // Two figures round each other, far: the winding numbers where they
      // overlap on the surface.
      {"nested far squares, winding",
       {{-1e6f, -1e6f, M}, {1e6f, -1e6f, L}, {1e6f, 1e6f, L}, {-1e6f, 1e6f, L | C},
        {20, 20, M}, {40, 20, L}, {40, 1e6f, L}, {20, 1e6f, L | C}},
       CZR_AffineMatrix()},
      // Edges from points beyond 1e18 pixels: cut from their near ends.
      {"triangle with a vertex at (1e20, 5e19)", {{56, 8, M}, {1e20f, 5e19f, L}, {8, 56, L | C}},
       CZR_AffineMatrix()},
      {"triangle with a vertex at (1e19, 5e18), winding backwards",
       {{8, 56, M}, {1e19f, 5e18f, L}, {56, 8, L | C}}, CZR_AffineMatrix()},
      {"triangle scaled 1e3, a vertex 1e20 away",
       {{0.056f, 0.008f, M}, {1e17f, 5e16f, L}, {0.008f, 0.056f, L | C}},
       CZR_AffineMatrix(1000, 0, 0, 1000, 0, 0)},
      {"half plane below the diagonal, its vertices 1e20 away",
       {{-1e20f, -1e20f, M}, {1e20f, 1e20f, L}, {-1e20f, 1e20f, L | C}}, CZR_AffineMatrix()},
      {"half plane right of a line of slope 2, its vertices 1e30 away",
       {{-5e29f, -1e30f, M}, {1e30f, -1e30f, L}, {1e30f, 1e30f, L}, {5e29f, 1e30f, L | C}},
       CZR_AffineMatrix()},
      {"nested far squares, alternate",
       {{-1e6f, -1e6f, M}, {1e6f, -1e6f, L}, {1e6f, 1e6f, L}, {-1e6f, 1e6f, L | C},
        {20, 20, M}, {40, 20, L}, {40, 1e6f, L}, {20, 1e6f, L | C}},
       CZR_AffineMatrix(), 1},
  };
  const std::vector<FarFigure> random = RandomFarFigures(150, 0x5eed70);
  figures.insert(figures.end(), random.begin(), random.end());
  for (const FarFigure& f : figures)
    for (Route route :
         {kDisplayOpaque, kDisplayTranslucent, kPrinterTranslucent, kPrinterGdi, kGdiClip}) {
      std::string where;
      EXPECT_EQ(WrongPixels(f, route, &where), 0) << f.name << ", " << kRouteNames[route] << ": " << where;
    }
  CZR_GraphicsModule::Destroy();
}

namespace {

// A stroke drawn along a route onto a 64 x 64 white surface (or onto `s`).
void StrokeOnto(ZRTestDibSurface& s, Route route, const std::vector<P>& points,
                const CZR_AffineMatrix& matrix, const CZR_StrokeState& pen, const char* name) {
  const CZR_Path path = PathOf(points);
  const std::unique_ptr<CGdiDeviceDriver> driver = DriverFor(route, s.dc);
  const uint32_t colour = Translucent(route) ? kTranslucentBlue : kOpaqueBlue;
  EXPECT_EQ(driver->DrawPath(&path, &matrix, &pen, 0, colour, 0, 0, nullptr, 0), 1)
      << name << ", " << kRouteNames[route];
}

// The point `distance` from a towards b, in the path's space.
P Toward(P a, P b, double distance, int flag) {
  const double dx = (double)b.x - a.x, dy = (double)b.y - a.y, l = std::hypot(dx, dy);
  return {(float)(a.x + dx / l * distance), (float)(a.y + dy / l * distance), flag};
}

double Distance(P a, P b) { return std::hypot((double)b.x - a.x, (double)b.y - a.y); }

}  // namespace

// A stroke reaching far beyond the surface draws what the same stroke
// drawn with near points draws where both show: it is cut only beyond the
// pen's reach, gains no joins or caps where it shows, and its dashes stay
// where they were, continuing past a far vertex and starting from a far
// start as on the whole path (the near stroke starts that much further into
// the pattern).
TEST(GdiPlusBridge, FarStrokesDrawAsTheirNearParts) {
  CZR_GraphicsModule::Create();
  ASSERT_TRUE(CZR_GraphicsModule::Get()->GetPlatform()->m_GdiPlus.IsLoaded());
  const double kNear = 300;  // path units: beyond the pens' reach, within the guard
  struct Part {
    std::vector<P> points;
    double into = 0;  // how far along the whole stroke the part starts (path units)
  };
  struct Case {
    std::string name;
    std::vector<P> points;
    CZR_AffineMatrix matrix;
    float width;
    int cap, join;
    std::vector<float> dashes;
    float phase;
    std::vector<Part> near;
    // Parts that meet (drawn apart, they would overlap): opaque only, and
    // where they overlap their edges' coverage adds up otherwise.
    bool opaqueOnly = false;
  };
  std::vector<Case> cases;
  const CZR_AffineMatrix unit;
  {
    const P p{10, 20, M}, f{1e6f, 3e5f, L};
    cases.push_back({"line to a far point, round caps", {p, f}, unit, 3, 1, 0, {}, 0,
                     {{{p, Toward(p, f, kNear, L)}}}});
  }
  {
    const P f{-2e6f, 7e5f, M}, p{50, 30, L};
    const P a = Toward(p, f, kNear, M);
    cases.push_back({"dashed line from a far point", {f, p}, unit, 2, 0, 0, {6, 4}, 1,
                     {{{a, p}, Distance(f, a)}}});
  }
  {
    const P p1{8, 8, M}, f{3e5f, -2e6f, L}, p2{56, 40, L};
    const P a = Toward(p1, f, kNear, L), b = Toward(p2, f, kNear, M);
    cases.push_back({"dashed line out to a far vertex and back", {p1, f, p2}, unit, 2, 0, 0,
                     {5, 3}, 0.5f,
                     {{{p1, a}}, {{b, {p2.x, p2.y, L}}, Distance(p1, f) + Distance(f, b)}}});
  }
  {
    const P p0{10, 50, M}, f{2e5f, -1e6f, L}, p2{54, 50, L | C};
    const P a1 = Toward(p0, f, kNear, L), a2 = Toward(p2, f, kNear, M);
    cases.push_back({"closed triangle through a far vertex, mitred", {p0, f, p2}, unit, 4, 0, 0,
                     {}, 0, {{{a2, {p2.x, p2.y, L}, {p0.x, p0.y, L}, a1}}}});
  }
  {
    const P f{-1e6f, -4e6f, M}, p1{12, 40, L}, p2{52, 44, L | C};
    const P a1 = Toward(f, p1, Distance(f, p1) - kNear, M), a2 = Toward(p2, f, kNear, L);
    cases.push_back({"dashed closed figure starting far", {f, p1, p2}, unit, 2, 0, 0, {7, 5}, 0,
                     {{{a1, {p1.x, p1.y, L}, {p2.x, p2.y, L}, a2}, Distance(f, a1)}}});
  }
  {
    // Points beyond 1e18 pixels: the line is cut from its near end, drawn
    // from either end.
    const P p{8, 8, M}, f{1e20f, 5e19f, L};
    cases.push_back({"4-wide line to a point 1e20 away", {p, f}, unit, 4, 0, 0, {}, 0,
                     {{{p, Toward(p, f, kNear, L)}}}});
    const P fm{f.x, f.y, M}, pl{p.x, p.y, L};
    cases.push_back({"4-wide line from a point 1e20 away", {fm, pl}, unit, 4, 0, 0, {}, 0,
                     {{{Toward(p, f, kNear, M), pl}}}});
    const P g{-1e20f, -5e19f, M};
    cases.push_back({"4-wide line between points 1e20 away either side", {g, f}, unit, 4, 2, 0,
                     {}, 0, {{{{-268.3282f, -134.1641f, M}, {268.3282f, 134.1641f, L}}}}});
  }
  {
    // Turned and halved: 1e7 in the path's space.
    const double t = 0.5;
    const CZR_AffineMatrix m((float)(0.5 * std::cos(t)), (float)(0.5 * std::sin(t)),
                             (float)(-0.5 * std::sin(t)), (float)(0.5 * std::cos(t)), 30, 10);
    const P f{1e7f, -3e6f, M}, p{20, 60, L};
    const P a = Toward(p, f, 2 * kNear, M);
    cases.push_back({"dashed line from a far point, turned and halved", {f, p}, m, 3, 0, 2,
                     {9, 5, 2, 5}, 3, {{{a, p}, Distance(f, a)}}});
  }
  {
    // Flipped and scaled up: the far vertex 2e6 pixels away.
    const CZR_AffineMatrix m(40, 0, 0, -40, 0, 64);
    const P p1{0.2f, 1.4f, M}, f{5e4f, 2e4f, L}, p2{1.4f, 0.2f, L};
    const P a = Toward(p1, f, kNear / 40, L), b = Toward(p2, f, kNear / 40, M);
    cases.push_back({"dashed polyline through a far vertex, flipped and enlarged", {p1, f, p2}, m,
                     0.1f, 0, 2, {0.3f, 0.2f}, 0.25f,
                     {{{p1, a}}, {{b, {p2.x, p2.y, L}}, Distance(p1, f) + Distance(f, b)}}});
  }
  {
    // Round joins and caps: where the closing dash meets the first one at
    // the start, their caps make the round join. Round caps lengthen each
    // dash by a width and move the pattern back by half of one.
    const P p0{10, 50, M}, p1{40, 8, L}, f{-3e5f, -9e5f, L | C};
    const P a = Toward(f, p0, Distance(f, p0) - kNear, M), b = Toward(p1, f, kNear, L);
    cases.push_back({"dashed closed figure closing through a far vertex", {p0, p1, f}, unit, 3, 1,
                     1, {6, 9}, 2,
                     {{{p0, {p1.x, p1.y, L}, b}}, {{a, {p0.x, p0.y, L}}, Distance(p0, p1) + Distance(p1, f) + Distance(f, a)}},
                     true});
  }
  for (const Case& c : cases) {
    for (Route route : {kDisplayOpaque, kDisplayTranslucent, kPrinterTranslucent, kPrinterGdi}) {
      // Dashed strokes go to GDI+ on a printer too.
      if (route == kPrinterGdi && !c.dashes.empty()) continue;
      if (c.opaqueOnly && route != kDisplayOpaque) continue;
      CZR_StrokeState pen;
      pen.m_LineWidth = c.width;
      pen.m_LineCap = c.cap;
      pen.m_LineJoin = c.join;
      pen.m_DashPhase = c.phase;
      ASSERT_TRUE(pen.SetDashes(c.dashes.data(), (int)c.dashes.size()));
      ZRTestDibSurface far(64, 64, kWhite), near(64, 64, kWhite);
      StrokeOnto(far, route, c.points, c.matrix, pen, c.name.c_str());
      // The pattern's cycle in pen widths as the pen holds it (each length
      // a float in widths: over a million cycles the difference from the
      // lengths' own sum shows), and where each part starts in it.
      double cycle = 0;
      for (float d : c.dashes) cycle += d / c.width;
      for (const Part& part : c.near) {
        CZR_StrokeState partPen;
        ASSERT_TRUE(partPen.Assign(pen));
        if (cycle > 0)
          partPen.m_DashPhase = (float)std::fmod(c.phase + part.into / c.width, cycle);
        StrokeOnto(near, route, part.points, c.matrix, partPen, c.name.c_str());
      }
      int drawn = 0, wrong = 0;
      std::string first;
      for (int i = 0; i < 64 * 64; ++i) {
        drawn += (near.px[i] & 0xFFFFFF) != kWhite;
        if (Near(far.px[i] & 0xFFFFFF, near.px[i] & 0xFFFFFF, c.opaqueOnly ? 48 : 2)) continue;
        if (!wrong++)
          first = " first at (" + std::to_string(i % 64) + ", " + std::to_string(i / 64) + ")";


      }
      EXPECT_GT(drawn, 40) << c.name << ", " << kRouteNames[route];
      EXPECT_EQ(wrong, 0) << c.name << ", " << kRouteNames[route] << first;
    }
  }
  CZR_GraphicsModule::Destroy();
}
