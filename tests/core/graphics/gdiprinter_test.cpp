// The GDI printer driver on a raster printer DC: refusals of anything with
// alpha, opaque and mirrored bitmaps, masks, StartDIBits under axis-aligned,
// quarter-turn and rotated matrices, and device text with GDI fonts; the
// drivers the Windows device picks for printers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/foundation/zr_stream.h"
#include "core/graphics/win/zr_gdiprinter.h"
#include "core/graphics/win/zr_psdriver.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_glyphpos.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_typeface.h"
#include "font_files.h"

namespace {

// Drives the GDI printer driver against an in-memory printer DC and judges it by two things: the
// pixels left on the page and the text log of calls the DC keeps. Each test makes a DC first and
// the driver on top of it, calls the drawing methods directly, then compares the pages with source
// pixels it computes itself. A return of 1 means drawn and 0 means refused, and refusals are
// checked for leaving no trace. The text tests add a fixture that loads a real font and lays out
// one short run of glyphs.
constexpr int PW = 200, PH = 150;

// A raster printer without PostScript escapes; its page starts white.
struct Printer {
  HDC dc;
  Printer() {
    ZRPRINTERDESC desc{};
    desc.technology = DT_RASPRINTER;
    desc.pageWidth = PW;
    desc.pageHeight = PH;
    desc.dpiX = desc.dpiY = 72;
    // The millimetres agree with the pixels at 72 dpi: 200 / 72 x 25.4 is 70.6, rounded to 71, and
    // 150 / 72 x 25.4 is 52.9, rounded to 53. The caps test expects these values back.
    desc.widthMM = 71;
    desc.heightMM = 53;
    desc.bitsPerPixel = 24;
    dc = ZRPlatform_CreatePrinterDC(&desc);
  }
  ~Printer() { DeleteDC(dc); }
  // Reads one page pixel as 0xRRGGBB. The surface is addressed in bytes from its top row, so the
  // row offset is added before the cast to 32-bit pixels, and the unused high byte is masked off
  // so that white is 0xFFFFFF.
  uint32_t At(int x, int y) const {
    BYTE* top = nullptr;
    int stride = 0, w = 0, h = 0, bpp = 0;
    ZRPlatform_GetDCSurface(dc, &top, &stride, &w, &h, &bpp);
    return reinterpret_cast<const uint32_t*>(top + (ptrdiff_t)y * stride)[x] & 0xFFFFFF;
  }
  std::string Log() const {
    // The first call, with no buffer, only asks for the length. One more character leaves room for
    // the terminator, which the resize below cuts off again.
    std::string s(ZRPlatform_GetDCLog(dc, nullptr, 0) + 1, '\0');
    ZRPlatform_GetDCLog(dc, &s[0], s.size());
    s.resize(s.size() - 1);
    return s;
  }
  // Counts the pixels that are not white, so painting white on the page would go unnoticed here.
  int Painted() const {
    int n = 0;
    for (int y = 0; y < PH; ++y)
      for (int x = 0; x < PW; ++x) n += At(x, y) != 0xFFFFFF;
    return n;
  }
};

// A 4 x 3 24-bit image of distinct colours.
uint32_t Colour(int x, int y) { return 0x102030u * (uint32_t)(1 + x + 4 * y) & 0xFFFFFF; }
// Returns void because ASSERT_TRUE leaves the function with a plain return; the bitmap is
// therefore filled through a reference.
void FillImage(CZR_DIBitmap& b) {
  ASSERT_TRUE(b.Create(4, 3, ZR_DIB_RGB));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = b.ScanlineAt(y) + 3 * x;
      // The multiplier runs from 1 to 12 and the largest product, 0xC18240, still fits in 24 bits,
      // so the twelve colours differ from one another and none is the page's white.
      uint32_t c = Colour(x, y);
      // Pixels are stored blue first, the low byte of the colour at the lowest address.
      p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
    }
}

}  // namespace

TEST(GdiPrinterDriver, RefusesAlphaAndHonoursTheMaskFlag) {
  Printer p;
  CGdiPrinterDriver driver(p.dc);
  EXPECT_EQ(driver.GetDeviceCaps(5), 71);
  EXPECT_EQ(driver.GetDeviceCaps(6), 53);
  EXPECT_EQ(driver.GetDeviceCaps(1), 2);
  CZR_DIBitmap argb;
  ASSERT_TRUE(argb.Create(4, 4, ZR_DIB_ARGB));
  ZR_IntRect whole{0, 0, 4, 4};
  // Maps the unit square onto x 10 to 14 and y 10 to 14, well inside the page, so a refused
  // StartDIBits cannot pass merely by drawing off the page.
  CZR_AffineMatrix m(4, 0, 0, -4, 10, 14);
  void* handle = nullptr;
  EXPECT_EQ(driver.SetDIBits(&argb, 0, &whole, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(driver.StretchDIBits(&argb, 0, 0, 0, 8, 8, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(driver.StartDIBits(&argb, 255, 0, &m, 0, &handle, 0, nullptr, 0), 0);
  CZR_DIBitmap mask;
  ASSERT_TRUE(mask.Create(4, 4, ZR_DIB_1BPP_MASK));
  // Sets whole rows up to the pitch, including the bits past the fourth pixel. The count of 16
  // further down shows that those padding bits are not painted.
  memset(mask.GetBuffer(), 0xFF, mask.GetPitch() * 4);
  // Alpha reaches the driver in two ways, both refused: here in the top byte of the mask colour,
  // and in the next call as the separate bitmap alpha of 128 with an opaque colour.
  EXPECT_EQ(driver.StretchDIBits(&mask, 0x80FF0000, 0, 0, 4, 4, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(driver.StartDIBits(&mask, 128, 0xFFFF0000, &m, 0, &handle, 0, nullptr, 0), 0);
  EXPECT_EQ(p.Painted(), 0);
  // An opaque mask is painted in its colour; none once mask output is off.
  EXPECT_EQ(driver.StretchDIBits(&mask, 0xFFFF0000, 2, 3, 4, 4, nullptr, 0, 0, nullptr, 0), 1);
  // A 4 x 4 mask at (2, 3) covers x 2 to 5 and y 3 to 6, so these two are its opposite corners and
  // (6, 7) is the first pixel beyond.
  EXPECT_EQ(p.At(2, 3), 0xFF0000u);
  EXPECT_EQ(p.At(5, 6), 0xFF0000u);
  EXPECT_EQ(p.At(6, 7), 0xFFFFFFu);
  EXPECT_EQ(p.Painted(), 16);
  // With mask output off, the three entry points must refuse even an opaque mask, and the count
  // stays at the 16 pixels painted before.
  driver.SetMaskOutput(0);
  EXPECT_EQ(driver.StretchDIBits(&mask, 0xFFFF0000, 20, 20, 4, 4, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(driver.SetDIBits(&mask, 0xFFFF0000, &whole, 20, 20, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(driver.StartDIBits(&mask, 255, 0xFFFF0000, &m, 0, &handle, 0, nullptr, 0), 0);
  EXPECT_EQ(p.Painted(), 16);
}

TEST(GdiPrinterDriver, OpaqueAndMirroredBitmapsLandWhereTheySay) {
  Printer p;
  CGdiPrinterDriver driver(p.dc);
  CZR_DIBitmap img;
  FillImage(img);
  // SetDIBits: the source rectangle's pixels at (left, top).
  ZR_IntRect part{1, 1, 4, 3};
  // The rectangle is left, top, right, bottom with the far edges excluded, so 3 x 2 pixels are
  // copied starting from source pixel (1, 1). The pixel at x = 13 is the first one to the right
  // and must stay white.
  ASSERT_EQ(driver.SetDIBits(&img, 0, &part, 10, 20, 0, 0, 0, nullptr), 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(p.At(10 + x, 20 + y), Colour(1 + x, 1 + y)) << x << y;
  EXPECT_EQ(p.At(13, 20), 0xFFFFFFu);
  // A negative width mirrors along x, placed at left + width.
  ASSERT_EQ(driver.StretchDIBits(&img, 0, 60, 20, -8, 6, nullptr, 0, 0, nullptr, 0), 1);
  // The box spans x 52 to 59 at twice the size. Page column 52 shows source column 3 and column 59
  // shows column 0, while rows keep their order.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(p.At(52 + x, 20 + y), Colour(3 - x / 2, y / 2)) << x << "," << y;
  // A negative height works the same way along y: top 30 and height -3 cover rows 27 to 29, with
  // source row 2 uppermost.
  ASSERT_EQ(driver.StretchDIBits(&img, 0, 80, 30, 4, -3, nullptr, 0, 0, nullptr, 0), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(p.At(80 + x, 27 + y), Colour(x, 2 - y));
}

TEST(GdiPrinterDriver, StartDIBitsAxisAlignedAndQuarterTurns) {
  // Each matrix maps the unit square onto 8 x 6 (or 6 x 8) pixels; every
  // page pixel inside shows the source pixel its centre maps back to.
  const CZR_AffineMatrix cases[] = {
      {8, 0, 0, -6, 20, 26},  {-8, 0, 0, -6, 28, 26}, {8, 0, 0, 6, 20, 20},
      {-8, 0, 0, 6, 28, 20},  {0, 8, 6, 0, 20, 20},   {0, -8, -6, 0, 26, 28},
      {0, 8, -6, 0, 26, 20},  {0, -8, 6, 0, 20, 28},
  };
  for (const CZR_AffineMatrix& m : cases) {
    Printer p;
    CGdiPrinterDriver driver(p.dc);
    CZR_DIBitmap img;
    FillImage(img);
    // Starts as a non-null pointer so that the check after the call proves the driver cleared it.
    void* handle = &driver;
    ASSERT_EQ(driver.StartDIBits(&img, 255, 0, &m, 0, &handle, 0, nullptr, 0), 1);
    EXPECT_EQ(handle, nullptr);
    CZR_AffineMatrix inverse;
    inverse.SetInverseOf(m);
    int inside = 0;
    for (int y = 15; y < 35; ++y)
      for (int x = 15; x < 35; ++x) {
        // Samples at the pixel centre; TransformPoint then overwrites u and v with the position in
        // the unit square.
        float u = x + 0.5f, v = y + 0.5f;
        inverse.TransformPoint(u, v);
        // The bounds are half-open in opposite senses because the image's top row lies at v = 1: u
        // below 1 keeps sx within 0 to 3, and v above 0 keeps sy within 0 to 2.
        if (u < 0 || u >= 1 || v <= 0 || v > 1) {
          EXPECT_EQ(p.At(x, y), 0xFFFFFFu) << x << "," << y;
          continue;
        }
        ++inside;
        // For the first matrix, page pixel (20, 20) has its centre at u = 0.5 / 8 = 0.0625 and v =
        // 5.5 / 6 = 0.917, giving sx = 0 and sy = int(0.25) = 0, the top left source pixel.
        int sx = int(u * 4), sy = int((1 - v) * 3);
        EXPECT_EQ(p.At(x, y), Colour(sx, sy))
            << "matrix " << m.a << " " << m.b << " " << m.c << " " << m.d << " at " << x << ","
            << y;
      }
    // 8 x 6 pixels whichever way the square is turned; without this count a wrong inverse that put
    // everything outside could pass on white pixels alone.
    EXPECT_EQ(inside, 48);
  }
}

TEST(GdiPrinterDriver, RotatedMaskIsResampledInsideItsSquare) {
  Printer p;
  CGdiPrinterDriver driver(p.dc);
  // 30 degrees: an 8-bpp image is refused.
  const double t = M_PI / 6;
  const float s = 60;
  // Columns of a rotation scaled by 60, roughly (52, 30, -30, 52). The square's corners fall
  // within x 70 to 152 and y 40 to 122, so the page cuts nothing off and the painted area can be
  // compared in full.
  CZR_AffineMatrix m(float(s * std::cos(t)), float(s * std::sin(t)), float(-s * std::sin(t)),
                     float(s * std::cos(t)), 100, 40);
  CZR_DIBitmap grey;
  ASSERT_TRUE(grey.Create(8, 8, ZR_DIB_8BPP_RGB));
  void* handle = nullptr;
  EXPECT_EQ(driver.StartDIBits(&grey, 255, 0, &m, 0, &handle, 0, nullptr, 0), 0);
  EXPECT_EQ(p.Painted(), 0);
  // A one-bit mask: a disc in 40 x 40.
  CZR_DIBitmap mask;
  ASSERT_TRUE(mask.Create(40, 40, ZR_DIB_1BPP_MASK));
  int set = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if ((x - 14) * (x - 14) + (y - 20) * (y - 20) < 150 || (x > 30 && y < 10)) {
        // One bit per pixel, the leftmost pixel in the high bit: x = 10 is bit 0x20 of byte 1.
        mask.ScanlineAt(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
        ++set;
      }
  ASSERT_EQ(driver.StartDIBits(&mask, 255, 0xFF0000FF, &m, 0, &handle, 0, nullptr, 0), 1);
  CZR_AffineMatrix inverse;
  inverse.SetInverseOf(m);
  int painted = 0;
  for (int y = 0; y < PH; ++y)
    for (int x = 0; x < PW; ++x) {
      if (p.At(x, y) == 0xFFFFFF) continue;
      EXPECT_EQ(p.At(x, y), 0x0000FFu);
      ++painted;
      // Inside the rotated unit square, give or take a one-pixel band.
      float u = x + 0.5f, v = y + 0.5f;
      inverse.TransformPoint(u, v);
      // 1.5 page pixels expressed in unit-square terms, 1.5 / 60 = 0.025, to allow for rounding at
      // the slanted edges.
      const float band = 1.5f / s;
      EXPECT_TRUE(u > -band && u < 1 + band && v > -band && v < 1 + band) << x << "," << y;
    }
  // Rotation keeps area, so each of the 1600 mask cells covers 3600 / 1600 = 2.25 page pixels.
  // Resampling makes the count inexact, hence the 5 percent tolerance.
  const double expected = set * (s * s) / (40.0 * 40.0);
  EXPECT_NEAR(painted, expected, expected * 0.05);
  // The state came back: no clip is left on the DC.
  EXPECT_EQ(GetClipRgn(p.dc, CreateRectRgn(0, 0, 0, 0)), 0);
  // A copy that cannot be made: nothing saved, nothing drawn.
  CZR_AffineMatrix flat(0, 0, 0, 0, 5, 5);
  // Comparing the whole log is stricter than counting pixels: a refused call may not even leave a
  // state save behind. The flat matrix has no inverse, and the huge one has coefficients of 3e9,
  // beyond the range of a 32-bit integer.
  const std::string before = p.Log();
  EXPECT_EQ(driver.StartDIBits(&mask, 255, 0xFF0000FF, &flat, 0, &handle, 0, nullptr, 0), 0);
  CZR_AffineMatrix huge(3e9f, 1e9f, -1e9f, 3e9f, 0, 0);
  EXPECT_EQ(driver.StartDIBits(&mask, 255, 0xFF0000FF, &huge, 0, &handle, 0, nullptr, 0), 0);
  EXPECT_EQ(p.Log(), before);
}

namespace {

// Loads a font through the graphics module and lays out "HELLO" at font size 3, the size the tests
// pass to DrawDeviceText. The module must exist before the face is loaded.
class DeviceTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CZR_GraphicsModule::Create();
    file_ = ZR_CreateFileRead(zr_test::kDejaVuSans);
    ASSERT_NE(file_, nullptr);
    face_.reset(new CZR_TypeFace);
    ASSERT_TRUE(face_->LoadFromStream(file_, 0, nullptr));
    FT_Face ft = face_->GetFace();
    float x = 0;
    for (const char* c = "HELLO"; *c; ++c) {
      ZR_GlyphPos g;
      g.m_GlyphIndex = FT_Get_Char_Index(ft, (FT_ULong)*c);
      FT_Load_Glyph(ft, g.m_GlyphIndex, FT_LOAD_NO_SCALE);
      g.m_OriginX = x;
      // FT_LOAD_NO_SCALE leaves the advance in font units; this turns it into thousandths of an
      // em. An advance of 1024 at 2048 units per em becomes 500, and the next origin then moves by
      // 500 x 3 / 1000 = 1.5.
      g.m_AdvanceWidth = int(ft->glyph->advance.x * 1000 / ft->units_per_EM);
      x += g.m_AdvanceWidth * 3 / 1000.0f;
      glyphs_.push_back(g);
    }
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the face before the file it was loaded from, and the module last.
    // This also runs when an assertion in SetUp fails, so the file may be null.
    face_.reset();
    if (file_) file_->Release();
    CZR_GraphicsModule::Destroy();
  }
  IZR_FileRead* file_ = nullptr;
  std::unique_ptr<CZR_TypeFace> face_;
  std::vector<ZR_GlyphPos> glyphs_;
};

}  // namespace

TEST_F(DeviceTextTest, RefusalsOfTextGdiCannotDraw) {
  Printer p;
  CGdiPrinterDriver driver(p.dc);
  // Font size 3 under a = 10: text height 30.
  struct Case {
    CZR_AffineMatrix matrix;
    float adjust[4];
    int drawn;
  } cases[] = {
      {{10, 0, 0, -10, 10, 60}, {0, 0, 0, 0}, 1},
      {{10, 0, 0, -10.4f, 10, 60}, {1, 0, 0, 1}, 1},
      {{10, 0, 0, -11, 10, 60}, {0, 0, 0, 0}, 0},
      {{10, 0, 0, 10, 10, 60}, {0, 0, 0, 0}, 0},
      {{-10, 0, 0, -10, 10, 60}, {0, 0, 0, 0}, 0},
      {{10, 0.5f, 0, -10, 10, 60}, {0, 0, 0, 0}, 0},
      {{10, 0, 0.5f, -10, 10, 60}, {0, 0, 0, 0}, 0},
      {{10, 0, 0, -10, 10, 60}, {0.5f, 0, 0, 1}, 0},
      {{10, 0, 0, -10, 10, 60}, {1, 0.2f, 0, 1}, 0},
      {{10, 0, 0, -10, 10, 60}, {1, 0, 0.2f, 1}, 0},
  };
  for (const Case& c : cases) {
    // Works on a copy, since each case changes the first glyph. One adjusted glyph is enough to
    // have the whole run refused.
    std::vector<ZR_GlyphPos> g = glyphs_;
    memcpy(g[0].m_AdjustMatrix, c.adjust, sizeof c.adjust);
    g[0].m_bAdjust = 1;
    EXPECT_EQ(driver.DrawDeviceText((int)g.size(), g.data(), face_.get(), nullptr, &c.matrix, 3,
                                    0xFF000000, 0, nullptr),
              c.drawn)
        << c.matrix.d << " " << c.matrix.b << " " << c.adjust[0];
  }
  // Vertical faces and the compiled-in fonts are refused.
  CZR_AffineMatrix m(10, 0, 0, -10, 10, 60);
  face_->SetVertical(true);
  EXPECT_EQ(driver.DrawDeviceText((int)glyphs_.size(), glyphs_.data(), face_.get(), nullptr, &m,
                                  3, 0xFF000000, 0, nullptr),
            0);
  // Back to horizontal, so the refusal below cannot come from the vertical flag.
  face_->SetVertical(false);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(ZRGE_GetBuiltinFontData(1, data, size));
  IZR_MemoryStream* stream = ZR_CreateMemoryStream(const_cast<uint8_t*>(data), size, false);
  {
    // The inner scope destroys the face before the stream it reads from is released.
    CZR_TypeFace builtin;
    ASSERT_TRUE(builtin.LoadFromStream(stream, 0, nullptr));
    ASSERT_NE(strstr(builtin.GetFaceName().c_str(), "Ondrel"), nullptr);
    EXPECT_EQ(driver.DrawDeviceText((int)glyphs_.size(), glyphs_.data(), &builtin, nullptr, &m,
                                    3, 0xFF000000, 0, nullptr),
              0);
  }
  stream->Release();
}

TEST_F(DeviceTextTest, DrawnRunLogsItsFontAndInksInsideItsBox) {
  Printer p;
  CGdiPrinterDriver driver(p.dc);
  // A recognisable colour set beforehand, and the current font noted, so the end of the test can
  // tell whether the driver restored both. The log is cleared afterwards to hold little but the
  // run itself.
  SetTextColor(p.dc, 0x123456);
  HGDIOBJ oldFont = GetCurrentObject(p.dc, OBJ_FONT);
  ZRPlatform_ClearDCLog(p.dc);
  CZR_AffineMatrix m(10, 0, 0, -10.4f, 20, 80);
  ASSERT_EQ(driver.DrawDeviceText((int)glyphs_.size(), glyphs_.data(), face_.get(), nullptr, &m, 3,
                                  0xFF0000C0, 0, nullptr),
            1);
  const std::string log = p.Log();
  // Height 30 from a = 10 and size 3; advances between transformed origins
  // and the last from its advance width.
  std::string want = "ExtTextOutW 20,80 options=16 count=5 glyphs=";
  for (size_t i = 0; i < glyphs_.size(); ++i)
    want += (i ? "," : "") + std::to_string(glyphs_[i].m_GlyphIndex);
  want += " dx=";
  int total = 0;
  for (size_t i = 0; i < glyphs_.size(); ++i) {
    // Steps between origins are rounded, but the last advance is cut by integer division. For an
    // advance of 787, an origin step of 2.361 gives 24, while 787 x 30 / 1000 as the last one
    // gives 23.
    int dx = i + 1 < glyphs_.size()
                 ? (int)std::lround((glyphs_[i + 1].m_OriginX - glyphs_[i].m_OriginX) * 10)
                 : glyphs_[i].m_AdvanceWidth * 30 / 1000;
    total += dx;
    want += (i ? "," : "") + std::to_string(dx);
  }
  // The colour looks reversed because a GDI COLORREF keeps blue in the high byte: 0xFF0000C0 is
  // logged as C00000 yet appears on the page as 0x0000C0. The negative height asks GDI for an em
  // height rather than a cell height.
  want += " font=-30,0,500,1,\"DejaVu Sans Book\" colour=C00000 align=24 bkmode=1";
  EXPECT_NE(log.find(want), std::string::npos) << log << "\n" << want;
  // The old font and colour are back.
  EXPECT_EQ(GetCurrentObject(p.dc, OBJ_FONT), oldFont);
  // SetTextColor returns the colour it replaces, which is the value under test.
  EXPECT_EQ(SetTextColor(p.dc, 0), 0x123456u);
  // Ink, all inside the text box (capitals: nothing below the baseline).
  int ink = 0;
  for (int y = 0; y < PH; ++y)
    for (int x = 0; x < PW; ++x)
      if (p.At(x, y) != 0xFFFFFF) {
        ++ink;
        // Exact equality means no blended edge pixels are accepted.
        EXPECT_EQ(p.At(x, y), 0x0000C0u);
        EXPECT_TRUE(x >= 20 && x < 20 + total && y >= 80 - 30 && y < 80) << x << "," << y;
      }
  EXPECT_GT(ink, 200);
}

TEST_F(DeviceTextTest, LongFaceNamesAreCutTo31Units) {
  // A type face without a font-library face answers its record's family.
  CZR_TypeFace named;
  auto* subst = new ZR_SubstFont;
  subst->m_Family = "An Exceedingly Long Face Name Beyond The Field";
  named.SetSubstFont(subst);
  Printer p;
  CGdiPrinterDriver driver(p.dc);
  CZR_AffineMatrix m(10, 0, 0, -10, 20, 80);
  ZRPlatform_ClearDCLog(p.dc);
  ASSERT_EQ(driver.DrawDeviceText((int)glyphs_.size(), glyphs_.data(), &named, nullptr, &m, 3,
                                  0xFF000000, 0, nullptr),
            1);
  // The face name field of a LOGFONTW holds 32 units including the terminator, so the name stops
  // after the B of "Beyond", its 31st character.
  EXPECT_NE(p.Log().find(",\"An Exceedingly Long Face Name B\" colour"), std::string::npos)
      << p.Log();
  WCHAR wide[128];
  // In the wide function %S takes a narrow string and %s a wide one; the result counts 9
  // characters without the terminator.
  EXPECT_EQ(wsprintfW(wide, u"<%S|%s|%%>", "ab", u"cd"), 9);
  EXPECT_EQ(std::u16string(wide), u"<ab|cd|%>");
}

TEST(GdiPrinterDriver, WindowsDeviceChoosesPrinterDrivers) {
  ZRPRINTERDESC meta{};
  meta.enhancedMetafile = TRUE;
  HDC emf = ZRPlatform_CreatePrinterDC(&meta);
  std::unique_ptr<IZR_RenderDeviceDriver> d(CZR_WindowsDevice::CreateDriver(emf, 0));
  EXPECT_NE(dynamic_cast<CGdiPrinterDriver*>(d.get()), nullptr);
  // The driver is destroyed before the DC it was made on; the same order is kept for the plain
  // printer.
  d.reset();
  DeleteDC(emf);
  Printer plain;
  d.reset(CZR_WindowsDevice::CreateDriver(plain.dc, 0));
  EXPECT_NE(dynamic_cast<CGdiPrinterDriver*>(d.get()), nullptr);
  EXPECT_EQ(d->GetDeviceCaps(1), 2);
  d.reset();
  // The force flag gives the PostScript driver even on a plain printer.
  CZR_WindowsDevice forced(plain.dc, 0, 1, 2);
  // A cast to the wrong driver class yields null, so this checks the kind of driver as well as its
  // presence.
  EXPECT_NE(dynamic_cast<CPSPrinterDriver*>(forced.GetDriver()), nullptr);
}
