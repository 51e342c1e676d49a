// The graphics engine on a machine lacking a library loaded on first use
// (each refused in a child process, see zr_refused_libraries.h): without
// FreeType no face, type face or glyph outline is made and the calls given
// a face made elsewhere do nothing; without cairo the GDI drivers' fills
// and fill clips are not honoured (0, nothing drawn), through GDI+ or not,
// and the printer driver reports an image it would draw inside such a clip
// as not drawn. Each missing library is told once on standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/win/zr_gdidriver.h"
#include "core/graphics/win/zr_gdiprinter.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "core/graphics/zr_typeface.h"
#include "font_files.h"
#include "zr_dib_surface.h"
#include "zr_refused_libraries.h"

namespace {

using namespace zr_test;

uint8_t* OwnedCopy(const std::vector<uint8_t>& bytes) {
  auto* data = static_cast<uint8_t*>(ZR_MemAlloc(bytes.size(), 1, 0));
  memcpy(data, bytes.data(), bytes.size());
  return data;
}

TEST(WithoutFreeType, NoFaceIsMadeAndFacesMadeElsewhereAreLeftAlone) {
  ZR_RUN_REFUSING("libfreetype.so.6", {{"libfreetype.so.6 could not be loaded", 1}});
  CZR_GraphicsModule::Create();
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  ASSERT_NE(module, nullptr);
  CZR_FontRegistry* registry = module->GetFontRegistry();
  ASSERT_NE(registry, nullptr);

  // The registry's faces.
  const std::vector<uint8_t> file = ReadFontFile(kDejaVuSans);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(registry->NewFaceFromMemory(file.data(), uint32_t(file.size()), 0), nullptr);
  EXPECT_EQ(registry->AddFace("DejaVu Sans", 400, false, OwnedCopy(file), uint32_t(file.size()), 0),
            nullptr);
  EXPECT_EQ(registry->GetEntryCount(), 0);
  const std::vector<uint8_t> ttc = ReadFontFile(kWqyZenHei);
  ASSERT_FALSE(ttc.empty());
  const uint32_t size = uint32_t(ttc.size());
  const uint32_t offset = CollectionFontOffset(ttc, 1);
  EXPECT_EQ(registry->AddCollectionFace(size, 5, OwnedCopy(ttc), size, offset), nullptr);
  EXPECT_EQ(registry->GetCachedCollectionFace(size, 5, offset, nullptr), nullptr);
  // Asked again as the font mapper asks after a miss: the entry held serves.
  EXPECT_EQ(registry->AddCollectionFace(size, 5, OwnedCopy(ttc), size, offset), nullptr);
  EXPECT_EQ(registry->GetEntryCount(), 1);

  // The font mapper finds no substitute, not even a compiled-in one.
  auto* subst = new ZR_SubstFont;
  EXPECT_EQ(registry->GetMapper()->FindSubstFont("Quorvane", false, ZR_FONT_WEIGHT_GIVEN, 700, 0,
                                                 0, subst),
            nullptr);
  delete subst;

  // A type face from a stream.
  IZR_MemoryStream* stream =
      ZR_CreateMemoryStream(const_cast<uint8_t*>(file.data()), file.size(), false);
  {
    CZR_TypeFace typeFace;
    EXPECT_FALSE(typeFace.LoadFromStream(stream, 0, nullptr));
  }
  stream->Release();

  // A face the caller made with its own FreeType (a compiled-in
  // multiple-master font): the engine's calls given it do nothing.
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  const uint8_t* mmData = nullptr;
  uint32_t mmSize = 0;
  ASSERT_TRUE(ZRGE_GetBuiltinFontData(15, mmData, mmSize));
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(library, mmData, FT_Long(mmSize), 0, &face), 0);
  FT_Fixed before[2] = {}, after[2] = {};
  ASSERT_EQ(FT_Get_Var_Design_Coordinates(face, 2, before), 0);
  const FT_UInt glyph = FT_Get_Char_Index(face, 'W');
  ASSERT_NE(glyph, 0u);
  ZRGE_AdjustMultipleMaster(face, glyph, 520, 700);
  ASSERT_EQ(FT_Get_Var_Design_Coordinates(face, 2, after), 0);
  EXPECT_EQ(memcmp(before, after, sizeof before), 0);
  EXPECT_EQ(ZRGE_GetFaceWeight(face), 0);
  {
    CZR_TypeFace typeFace;
    typeFace.SetMappedFace(face, false);
    auto* mm = new ZR_SubstFont;
    mm->m_Flags = ZR_SUBST_MM_FALLBACK;
    mm->m_Weight = 700;
    typeFace.SetSubstFont(mm);
    EXPECT_EQ(std::unique_ptr<CZR_Path>(typeFace.LoadGlyphPath(glyph, 520)), nullptr);
    CZR_FaceCacheStore* store = module->GetFontCache();
    ASSERT_NE(store, nullptr);
    CZR_FaceCache* cache = store->GetFaceCache(&typeFace);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->GetGlyphPath(&typeFace, glyph, 520), nullptr);
    store->ReleaseFaceCache(&typeFace);
  }
  // The engine's release of a face it did not make leaves the face to the
  // FreeType that made it.
  ZRGE_DoneFace(face);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  CZR_GraphicsModule::Destroy();
}

// With and without the graphics module, whose GDI+ bridge then draws paths
// first (its fills fail without cairo too, and GDI is asked next).
class WithoutCairo : public ::testing::TestWithParam<bool> {};

TEST_P(WithoutCairo, FillsAndFillClipsAreNotHonoured) {
  ZR_RUN_REFUSING("libcairo.so.2", {{"libcairo.so.2 could not be loaded", 1}});
  const bool withModule = GetParam();
  if (withModule) CZR_GraphicsModule::Create();
  {
    ZRTestDibSurface s(60, 60, 0xFFFFFF);
    CGdiDisplayDriver driver(s.dc);
    EXPECT_EQ((driver.GetDeviceCaps(7) & 0x30) != 0, withModule);  // GDI+ loaded
    CZR_Path triangle;
    ASSERT_TRUE(triangle.ResizeDiscard(3));
    triangle.SetPoint(0, 5, 5, ZR_PT_MOVETO);
    triangle.SetPoint(1, 50, 10, ZR_PT_LINETO);
    triangle.SetPoint(2, 20, 50, ZR_PT_LINETO | ZR_PT_CLOSEFIGURE);
    CZR_StrokeState stroke;
    stroke.m_LineWidth = 3;

    // A fill, a fill with its outline, and the two in one GDI call.
    EXPECT_EQ(driver.DrawPath(&triangle, nullptr, nullptr, 0xFFFF0000, 0, 1, 0, nullptr, 0), 0);
    EXPECT_EQ(driver.DrawPath(&triangle, nullptr, &stroke, 0xFFFF0000, 0xFF0000FF, 1, 0, nullptr,
                              0),
              0);
    EXPECT_EQ(driver.DrawPath(&triangle, nullptr, &stroke, 0xFFFF0000, 0xFF0000FF, 0x81, 0,
                              nullptr, 0),
              0);
    EXPECT_EQ(s.CountNot(0xFFFFFF), 0);
    // An outline alone needs no cairo (on GDI; GDI+ strokes with it too).
    EXPECT_EQ(driver.DrawPath(&triangle, nullptr, &stroke, 0, 0xFF0000FF, 0, 0, nullptr, 0), 1);
    EXPECT_GT(s.CountNot(0xFFFFFF), 0);

    // A clip to the triangle is refused and the clip stays whole; one to a
    // rectangle needs no area.
    ZR_IntRect box;
    EXPECT_EQ(driver.SetClipByFill(&triangle, nullptr, 1), 0);
    ASSERT_NE(driver.GetClipBox(&box), 0);
    EXPECT_EQ(box.right - box.left, 60);
    EXPECT_EQ(box.bottom - box.top, 60);
    CZR_Path square;
    square.AddRectangle(10, 10, 30, 30);
    EXPECT_EQ(driver.SetClipByFill(&square, nullptr, 1), 1);
    ASSERT_NE(driver.GetClipBox(&box), 0);
    EXPECT_EQ(box.right - box.left, 20);
  }
  if (withModule) CZR_GraphicsModule::Destroy();
}

INSTANTIATE_TEST_SUITE_P(GdiPlus, WithoutCairo, ::testing::Bool());

// A raster printer's page (white, 32 bpp) and its pixels.
struct PrinterPage {
  HDC dc = nullptr;
  uint32_t* px = nullptr;
  int w = 0, h = 0, stride = 0;
  PrinterPage(int width, int height) {
    ZRPRINTERDESC desc{};
    desc.technology = DT_RASPRINTER;
    desc.pageWidth = width;
    desc.pageHeight = height;
    desc.dpiX = desc.dpiY = 72;
    desc.widthMM = 71;
    desc.heightMM = 53;
    desc.bitsPerPixel = 24;
    dc = ZRPlatform_CreatePrinterDC(&desc);
    BYTE* top = nullptr;
    int bpp = 0;
    if (dc) ZRPlatform_GetDCSurface(dc, &top, &stride, &w, &h, &bpp);
    px = reinterpret_cast<uint32_t*>(top);
  }
  ~PrinterPage() {
    if (dc) DeleteDC(dc);
  }
  uint32_t At(int x, int y) const { return px[(ptrdiff_t)y * (stride / 4) + x] & 0xFFFFFF; }
  int CountNot(uint32_t rgb) const {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += At(x, y) != rgb;
    return n;
  }
  PrinterPage(const PrinterPage&) = delete;
  PrinterPage& operator=(const PrinterPage&) = delete;
};

// The printer driver draws an image under a rotation or a skew from a
// resampled copy inside a clip to the image's square; without cairo that
// clip cannot be made, and a copy drawn without it would cover its whole
// bounding box. The draw is reported failed (for the caller to render the
// image itself), no pixel of the page changes and no clip is left. Images
// that need no clip (upright, quarter turns) still print.
TEST(PrinterWithoutCairo, RotatedImageIsNotDrawn) {
  ZR_RUN_REFUSING("libcairo.so.2", {{"libcairo.so.2 could not be loaded", 1}});
  PrinterPage page(200, 150);
  ASSERT_NE(page.dc, nullptr);
  ASSERT_NE(page.px, nullptr);
  CGdiPrinterDriver driver(page.dc);
  // A one-bit mask, every pixel set.
  CZR_DIBitmap mask;
  ASSERT_TRUE(mask.Create(40, 40, ZR_DIB_1BPP_MASK));
  for (int y = 0; y < 40; ++y) memset(mask.ScanlineAt(y), 0xFF, size_t(mask.GetPitch()));

  const float s = 60;
  struct Case {
    const char* name;
    CZR_AffineMatrix matrix;
  } cases[] = {
      {"30 degrees",
       CZR_AffineMatrix(float(s * std::cos(M_PI / 6)), float(s * std::sin(M_PI / 6)),
                        float(-s * std::sin(M_PI / 6)), float(s * std::cos(M_PI / 6)), 100, 40)},
      {"skewed", CZR_AffineMatrix(s, 0, 20, s, 60, 40)},
  };
  for (const Case& c : cases) {
    void* handle = &page;
    EXPECT_EQ(driver.StartDIBits(&mask, 255, 0xFF0000FF, &c.matrix, 0, &handle, 0, nullptr, 0), 0)
        << c.name;
    EXPECT_EQ(handle, nullptr) << c.name;
    EXPECT_EQ(page.CountNot(0xFFFFFF), 0) << c.name;
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetClipRgn(page.dc, clip), 0) << c.name << ": a clip was left";
    DeleteObject(clip);
  }

  // A quarter turn is drawn from a transposed copy, no clip needed: the
  // 60 x 60 square at (100, 40) fills blue.
  const CZR_AffineMatrix quarter(0, -s, s, 0, 100, 100);
  void* handle = nullptr;
  EXPECT_EQ(driver.StartDIBits(&mask, 255, 0xFF0000FF, &quarter, 0, &handle, 0, nullptr, 0), 1);
  EXPECT_EQ(page.CountNot(0xFFFFFF), 60 * 60);
  EXPECT_EQ(page.At(100, 40), 0x0000FFu);
  EXPECT_EQ(page.At(159, 99), 0x0000FFu);
}

}  // namespace
