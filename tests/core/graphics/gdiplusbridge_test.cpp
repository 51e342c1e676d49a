// The GDI+ bridge: loading the platform's module (whole, or a build lacking
// one function), and the calls and arguments its operations make, recorded
// by functions put into its entry-point table.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/graphics/win/zr_gdiplusbridge.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_path.h"

namespace {

// The calls the bridge makes, one line each.
std::string g_Log;
bool g_FailPaths = false;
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
  *m = NewObject();
  return Log("Matrix %g %g %g %g %g %g", a, b, c, d, e, f), 0;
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
int FillPath(void*, void*, void*) { return Log("FillPath"), 0; }
int DrawPath(void*, void*, void*) { return Log("DrawPath"), 0; }
int SolidFill(uint32_t argb, void** brush) {
  *brush = NewObject();
  return Log("Brush %08x", argb), 0;
}
int CreatePen1(uint32_t argb, float width, int unit, void** pen) {
  *pen = NewObject();
  return Log("Pen %08x %g %d", argb, width, unit), 0;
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
    g_FailPaths = false;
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
  };
  CZR_AffineMatrix twice(2, 0, 0, 2, 0, 0);
  const char* kPen = "Pen ff0000ff 1 0\nCaps 0 0 0\nJoin 3\nMiter 10\n";
  const Case cases[] = {
      {"dot",
       {{5, 5, M}, {5, 5, L}},
       nullptr, true, 0,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nPath 1: 5,5/0 5.01,5/1\n"},
      {"clamped",
       {{0, 0, M}, {30000, -10, L}, {-60000, 70000, L}},
       &twice, true, 0,
       "CreateFromHDC\nPageUnit 2\nPixelOffset 4\nMatrix 2 0 0 2 0 0\nWorldTransform\n"
       "Smoothing 4\nPath 1: 0,0/0 50000,-10/1 -50000,50000/1\n"},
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
    EXPECT_EQ(bridge.DrawPathGp(nullptr, &path, c.matrix, c.stroke ? &stroke : nullptr,
                                0xFF00FF00, 0xFF0000FF, c.flags),
              1);
    // The head of the log, up to the path.
    std::string head = g_Log.substr(0, g_Log.find('\n', g_Log.find("Path ")) + 1);
    EXPECT_EQ(head, c.want) << c.name;
    if (c.stroke) {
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
              "Brush 80ff0000\nPathFillMode 0\nFillPath\nDeleteBrush\n"
              "Pen ff0000ff 3 0\nCaps 0 0 0\nJoin 3\nMiter 10\n"
              "Path 0: 0,0/0 10,0/1 10,10/81\nDrawPath\nDeletePath\n"
              "Path 0: 20,20/0 30,25/1\nDrawPath\nDeletePath\n"
              "DeletePen\nDeletePath\nDeleteGraphics\n");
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
  };
  for (const Case& c : cases) {
    RecordingBridge bridge;
    CZR_Path path;
    ASSERT_TRUE(path.ResizeDiscard((int)c.points.size()));
    for (size_t i = 0; i < c.points.size(); ++i)
      path.SetPoint((int)i, c.points[i].x, c.points[i].y, c.points[i].flag);
    EXPECT_EQ(bridge.DrawPathGp(nullptr, &path, c.matrix, nullptr, 0xFF00FF00, 0, 2), 1);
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
