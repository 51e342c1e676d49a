// The render device and the GDI drivers on the platform's device contexts:
// bitmaps with and without alpha, masks, stretches, paths, rectangles and
// lines land where the gdi's rules put them; the drivers' refusals; driver
// choice and PostScript detection for scripted printers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/graphics/win/zr_gdidriver.h"
#include "core/graphics/win/zr_gdiplusbridge.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "zr_dib_surface.h"

namespace {

// A memory DC over a top-down 32-bpp DIB section filled with one colour.
struct MemSurface : ZRTestDibSurface {
  using ZRTestDibSurface::ZRTestDibSurface;
  // Indexing by y * w + x works because a 32-bpp row has no padding. The mask drops the fourth
  // byte, so comparisons see only 0xRRGGBB.
  uint32_t At(int x, int y) const { return px[y * w + x] & 0xFFFFFF; }
};

// The first call, with no buffer, yields the length. One more character leaves room for the
// terminator, which the last resize drops, so an empty log comes back as an empty string.
std::string Log(HDC dc) {
  std::string s(ZRPlatform_GetDCLog(dc, nullptr, 0) + 1, '\0');
  ZRPlatform_GetDCLog(dc, &s[0], s.size());
  s.resize(s.size() - 1);
  return s;
}

// The device driver's own operations, with the bitmap slots its
// subclasses fill left empty.
struct PlainDeviceDriver : CGdiDeviceDriver {
  using CGdiDeviceDriver::CGdiDeviceDriver;
  // These three overrides only make the class instantiable. They return 0, the drivers' refusal
  // value, so a test that reaches one sees a failure rather than a drawing.
  int SetDIBits(const CZR_DIBSource*, uint32_t, const ZR_IntRect*, int, int, int, int, int,
                CCodec_IccTransform*) override {
    return 0;
  }
  int StretchDIBits(const CZR_DIBSource*, uint32_t, int, int, int, int, const ZR_IntRect*, int,
                    int, CCodec_IccTransform*, int) override {
    return 0;
  }
  int StartDIBits(const CZR_DIBSource*, int, uint32_t, const CZR_AffineMatrix*, int, void**,
                  int, CCodec_IccTransform*, int) override {
    return 0;
  }
};

// Shift 0 picks blue, 8 green, 16 red and 24 alpha from a 0xAARRGGBB value.
int Channel(uint32_t v, int shift) { return (int)((v >> shift) & 0xFF); }

}  // namespace

TEST(GdiDriver, ArgbBannerBlendsOverTheMemoryBitmapWithoutGdiPlus) {
  CZR_DIBitmap banner;
  // The low byte of a format is its bits per pixel; 0x220 is the 32-bit format whose fourth byte
  // is alpha.
  ASSERT_TRUE(banner.Create(40, 10, 0x220));
  for (int y = 0; y < 10; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(banner.ScanlineAt(y));
    // Alpha rises from 0 in column 0 to 234 in column 39. Green is 0x20 to 0x29 by row, so a
    // shifted row or column changes the result.
    for (int x = 0; x < 40; ++x) row[x] = (uint32_t)(x * 6) << 24 | 0xFF2080u | (uint32_t)y << 8;
  }
  MemSurface s(50, 20, 0x00C0C0C0);
  CZR_WindowsDevice device(s.dc, 0, 0, 2);
  ASSERT_NE(device.GetDriver(), nullptr);
  EXPECT_EQ(device.GetWidth(), 50);
  EXPECT_EQ(device.GetBPP(), 32);
  EXPECT_EQ(device.GetRenderCaps(), 3);  // no GDI+
  ASSERT_EQ(device.StretchDIBits(&banner, 5, 4, 40, 10, 0, nullptr, 0), 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x) {
      uint32_t src = reinterpret_cast<uint32_t*>(banner.ScanlineAt(y))[x];
      int a = (int)(src >> 24);
      for (int shift : {0, 8, 16}) {
        // Source-over with straight alpha on the 0xC0 background. For x = 20, alpha is 120 and red
        // should be (255 * 120 + 192 * 135) / 255, about 221.6; the tolerance of 1 leaves the
        // rounding open.
        double want = (Channel(src, shift) * a + 0xC0 * (255 - a)) / 255.0;
        EXPECT_NEAR(Channel(s.At(x + 5, y + 4), shift), want, 1) << x << "," << y;
      }
    }
  // Columns 4 and 45 are the neighbours of the banner's span, 5 to 44, and must keep the
  // background.
  EXPECT_EQ(s.At(4, 4), 0xC0C0C0u);
  EXPECT_EQ(s.At(45, 4), 0xC0C0C0u);
}

TEST(GdiDriver, EdgeCasesOfTheDisplayDriver) {
  // All steps share this surface and draw on separate areas. The last step reads back the green
  // square painted at (20, 0), so that area must stay untouched in between.
  MemSurface s(120, 40, 0);
  CGdiDisplayDriver driver(s.dc);
  ZR_IntRect rect{0, 0, 10, 10};
  // Translucent rectangles are refused, invisible ones accepted.
  EXPECT_EQ(driver.FillRect(&rect, 0x80FF0000, 0, nullptr, 0), 0);
  EXPECT_EQ(driver.FillRect(&rect, 0x00FF0000, 0, nullptr, 0), 1);
  EXPECT_EQ(s.At(0, 0), 0u);
  EXPECT_EQ(driver.FillRect(&rect, 0xFFFF0000, 0, nullptr, 0), 1);
  // Right and bottom are exclusive: a rectangle to 10 paints pixel 9 and leaves pixel 10.
  EXPECT_EQ(s.At(9, 9), 0xFF0000u);
  EXPECT_EQ(s.At(10, 9), 0u);

  CZR_Path square;
  square.AddRectangle(20, 0, 30, 10);
  // Blend types other than normal and translucent fills without GDI+ fail.
  EXPECT_EQ(driver.DrawPath(&square, nullptr, nullptr, 0xFF00FF00, 0, 1, 0, nullptr, 1), 0);
  // Here only the alpha of 0x80 stands in the way; the same call with an opaque colour succeeds
  // next.
  EXPECT_EQ(driver.DrawPath(&square, nullptr, nullptr, 0x8000FF00, 0, 1, 0, nullptr, 0), 0);
  ASSERT_EQ(driver.DrawPath(&square, nullptr, nullptr, 0xFF00FF00, 0, 1, 0, nullptr, 0), 1);
  EXPECT_EQ(s.At(20, 0), 0x00FF00u);
  EXPECT_EQ(s.At(29, 9), 0x00FF00u);
  EXPECT_EQ(s.At(30, 9), 0u);
  EXPECT_EQ(s.At(29, 10), 0u);

  // A fill less than a pixel wide becomes a vertical one-pixel line.
  CZR_Path thin;
  thin.AddRectangle(40.0f, 2, 40.9f, 8);
  ASSERT_EQ(driver.DrawPath(&thin, nullptr, nullptr, 0xFF0000FF, 0, 1, 0, nullptr, 0), 1);
  // The column the line falls on is left open, so any hit from 38 to 42 counts. Its rows are
  // fixed: 2 to 8 with both ends included, one more than an exclusive bottom edge would give.
  for (int y = 0; y < 12; ++y) {
    bool on = false;
    for (int x = 38; x < 43; ++x) on |= s.At(x, y) == 0x0000FFu;
    EXPECT_EQ(on, y >= 2 && y <= 8) << y;
  }

  // A 24-bpp bitmap at dest width -100 is drawn mirrored.
  CZR_DIBitmap ramp;
  // Pixels are stored blue, green, red, so offset 3 * x + 2 is the red byte. It holds 2 * x, at
  // most 198, and so names its source column.
  ASSERT_TRUE(ramp.Create(100, 2, 0x018));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 100; ++x) ramp.ScanlineAt(y)[3 * x + 2] = (uint8_t)(x * 2);
  ZR_IntRect all{0, 0, 120, 40};
  // With left 110 and width -100 the image runs leftwards: source column 0 lands on pixel 109 and
  // column 99 on pixel 10, which gives 109 - x below.
  ASSERT_EQ(driver.StretchDIBits(&ramp, 0, 110, 20, -100, 2, &all, 0, 0, nullptr, 0), 1);
  for (int x = 10; x < 110; x += 9) EXPECT_EQ((int)(s.At(x, 20) >> 16), (109 - x) * 2) << x;

  // A dest width of 10001 goes through the software stretch and SetDIBits.
  ZR_IntRect strip{0, 30, 120, 32};
  ASSERT_EQ(driver.StretchDIBits(&ramp, 0, 0, 30, 10001, 2, &strip, 0, 0, nullptr, 0), 1);
  EXPECT_EQ((int)(s.At(0, 30) >> 16), 0);
  // The strip shows only the first 120 of 10001 columns. Pixel 119 comes from source column 11900
  // / 10001 = 1 in integer division, so its red is 2.
  EXPECT_EQ((int)(s.At(119, 31) >> 16), 2 * (119 * 100 / 10001));

  // GetDIBits into an 8-bpp destination goes through a 24-bpp bitmap.
  CZR_DIBitmap grey;
  ASSERT_TRUE(grey.Create(4, 1, 0x008));
  ASSERT_EQ(driver.GetDIBits(&grey, 20, 0, nullptr, 0), 1);
  // Green carries about 0.587 of the luminance, and 0.587 * 255 is about 150.
  EXPECT_NEAR(grey.ScanlineAt(0)[0], 150, 2);  // green 255 in grey
}

// The display driver reads a DIB section's pixels as it reads any memory
// DC's through a compatible bitmap: the same bytes for each destination
// format, zero beyond the surface, the fourth byte zero (or opaque alpha).
TEST(GdiDriver, ReadBackFromADibSectionEqualsTheCompatibleBitmapCopy) {
  MemSurface section(23, 11, 0);
  // The unsigned product wraps modulo 2^32, and the odd factor keeps all 253 values distinct, so a
  // misplaced read shows up.
  for (int i = 0; i < 23 * 11; ++i) section.px[i] = (uint32_t)i * 2654435761u;  // fourth byte set
  HDC compatibleDC = CreateCompatibleDC(section.dc);
  HBITMAP compatible = CreateCompatibleBitmap(section.dc, 23, 11);
  HGDIOBJ old = SelectObject(compatibleDC, compatible);
  ASSERT_TRUE(BitBlt(compatibleDC, 0, 0, 23, 11, section.dc, 0, 0, SRCCOPY));
  CGdiDisplayDriver fromSection(section.dc), fromCompatible(compatibleDC);
  // The areas are the whole surface, one inside it, ones hanging over its edges (one over left and
  // right at once) and two that miss it entirely.
  const struct {
    int left, top, w, h;
  } areas[] = {{0, 0, 23, 11}, {3, 2, 9, 5}, {-4, -3, 10, 6}, {18, 8, 9, 7}, {-2, 4, 30, 3},
               {25, 0, 4, 4}, {0, -9, 5, 4}};
  for (uint32_t format : {0x018u, 0x020u, 0x220u, 0x008u}) {
    for (const auto& a : areas) {
      CZR_DIBitmap one, two;
      ASSERT_TRUE(one.Create(a.w, a.h, format));
      ASSERT_TRUE(two.Create(a.w, a.h, format));
      // The two buffers start with different filler, so a byte that either driver fails to write
      // makes the memcmp below fail.
      memset(one.GetBuffer(), 0x5A, (size_t)one.GetPitch() * a.h);
      memset(two.GetBuffer(), 0xA5, (size_t)two.GetPitch() * a.h);
      ASSERT_EQ(fromSection.GetDIBits(&one, a.left, a.top, nullptr, 0), 1);
      ASSERT_EQ(fromCompatible.GetDIBits(&two, a.left, a.top, nullptr, 0), 1);
      // Only pixel bytes are compared; padding at the end of a row may still hold the differing
      // filler. Nine pixels at 24 bpp make 27 bytes.
      const int rowBytes = a.w * (int)(format & 0xFF) / 8;
      for (int y = 0; y < a.h; ++y) {
        ASSERT_EQ(memcmp(one.ScanlineAt(y), two.ScanlineAt(y), (size_t)rowBytes), 0)
            << std::hex << format << std::dec << " " << a.left << "," << a.top << " row " << y;
        for (int x = 0; x < a.w; ++x) {
          const int sx = a.left + x, sy = a.top + y;
          const bool inside = sx >= 0 && sx < 23 && sy >= 0 && sy < 11;
          // The 8-bpp copies hold no separate channels, so for them the row comparison above is
          // the whole check.
          if (format == 0x008) continue;
          const uint8_t* p = one.ScanlineAt(y) + x * (int)(format & 0xFF) / 8;
          const uint32_t rgb = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
          EXPECT_EQ(rgb, inside ? section.At(sx, sy) : 0u) << x << "," << y;
          if (format != 0x018) {
            // The section's own fourth byte must not leak through: the alpha format reads 255 even
            // outside the surface, plain 32 bpp reads 0.
            EXPECT_EQ(p[3], format == 0x220 ? 255 : 0);
          }
        }
      }
    }
  }
  // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back first.
  SelectObject(compatibleDC, old);
  DeleteObject(compatible);
  DeleteDC(compatibleDC);
}

TEST(GdiDriver, MonoMaskPaintsSetBitsAndSendsHeight6552For6553Rows) {
  ZRPRINTERDESC desc{};
  desc.technology = DT_RASPRINTER;
  desc.pageWidth = 64;
  desc.pageHeight = 64;
  HDC printer = ZRPlatform_CreatePrinterDC(&desc);
  ASSERT_NE(printer, nullptr);
  PlainDeviceDriver driver(printer, ZR_DEVICE_CLASS_PRINTER);
  CZR_DIBitmap tall;
  ASSERT_TRUE(tall.Create(8, 6553, 0x101));
  // Emptying the log first ties the height found below to this one call.
  ZRPlatform_ClearDCLog(printer);
  ASSERT_EQ(driver.StretchMonoMask(&tall, 0, 0, 8, 16, 0xFF000000, 0, 0, nullptr), 1);
  EXPECT_NE(Log(printer).find("height=-6552"), std::string::npos) << Log(printer);

  CZR_DIBitmap mask;
  ASSERT_TRUE(mask.Create(4, 1, 0x101));
  // Bits run from the most significant down. Stretched from 4 to 8 pixels, each covers two: blue,
  // four pixels of untouched white page, then blue. Row 20 lies below the 16 rows painted by the
  // tall mask.
  mask.ScanlineAt(0)[0] = 0x90;  // 1 0 0 1
  ASSERT_EQ(driver.StretchMonoMask(&mask, 0, 20, 8, 1, 0xFF0000FF, 0, 0, nullptr), 1);
  BYTE* top;
  int stride;
  ASSERT_TRUE(ZRPlatform_GetDCSurface(printer, &top, &stride, nullptr, nullptr, nullptr));
  // The stride counts bytes, so the row is found on the BYTE pointer before the cast. The pixels
  // belong to the DC and must be read before DeleteDC.
  const uint32_t* row = reinterpret_cast<const uint32_t*>(top + 20 * stride);
  const uint32_t want[8] = {0xFF, 0xFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFF, 0xFF};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x] & 0xFFFFFF, want[x]) << x;
  DeleteDC(printer);
}

TEST(GdiDriver, DeviceClipAndDriverlessDevice) {
  MemSurface s(10, 10, 0);
  CZR_DIBitmap b;
  ASSERT_TRUE(b.Create(2, 2, 0x018));
  CZR_WindowsDevice device(s.dc);
  ZRPlatform_KeepDCLog(s.dc, TRUE);
  // Entirely outside the clip box: 1, no driver call.
  EXPECT_EQ(device.StretchDIBits(&b, 20, 20, 5, 5, 0, nullptr, 0), 1);
  // The empty log proves that the 1 above came without any drawing on the DC.
  EXPECT_EQ(Log(s.dc), "");
  // A device without a driver: drawing reports 0 instead of "nothing
  // visible".
  CZR_RenderDevice bare;
  bare.AttachDriver(nullptr);
  EXPECT_EQ(bare.StretchDIBits(&b, 0, 0, 2, 2, 0, nullptr, 0), 0);
}

TEST(GdiDriver, DriverChoiceAndPostScriptLevelsOfScriptedPrinters) {
  struct Case {
    // The feature query decides the level when it succeeds: the two rows with equal escapes differ
    // only in featureResult, and 1 gives level 3 while 0 falls back to 2. A PostScript escape
    // without a level counts as 2, even if identifying returns 0; no such escape gives 0.
    std::vector<int> escapes;
    int featureResult;
    DWORD featureOutput;
    int identifyResult;
    int level;
  } cases[] = {
      {{GET_PS_FEATURESETTING}, 1, 3, 0, 3},
      {{POSTSCRIPT_DATA}, 0, 0, 0, 2},
      {{}, 0, 0, 0, 0},
      {{POSTSCRIPT_IDENTIFY}, 0, 0, 1, 2},
      {{POSTSCRIPT_IDENTIFY, GET_PS_FEATURESETTING}, 0, 3, 1, 2},
      {{POSTSCRIPT_IDENTIFY, GET_PS_FEATURESETTING}, 1, 3, 1, 3},
      {{POSTSCRIPT_IDENTIFY}, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    ZRPRINTERDESC desc{};
    desc.technology = DT_RASPRINTER;
    // The descriptor borrows the vector's storage, which outlives the DC made and deleted in this
    // pass.
    desc.escapes = c.escapes.data();
    desc.escapeCount = (int)c.escapes.size();
    desc.featureResult = c.featureResult;
    desc.featureOutput = c.featureOutput;
    desc.identifyResult = c.identifyResult;
    HDC dc = ZRPlatform_CreatePrinterDC(&desc);
    EXPECT_EQ(CZR_WindowsDevice::DetectPostScriptLevel(dc), c.level);
    DeleteDC(dc);
  }
  ZRPRINTERDESC meta{};
  meta.enhancedMetafile = TRUE;
  HDC emf = ZRPlatform_CreatePrinterDC(&meta);
  EXPECT_EQ(GetObjectType(emf), (DWORD)OBJ_ENHMETADC);
  EXPECT_EQ(CZR_WindowsDevice::DetectPostScriptLevel(emf), 0);
  DeleteDC(emf);
  HDC screen = GetDC(nullptr);
  std::unique_ptr<IZR_RenderDeviceDriver> d(CZR_WindowsDevice::CreateDriver(screen, 0));
  EXPECT_NE(d, nullptr);
  // The driver is destroyed while its screen DC is still held; releasing the DC first would leave
  // it with a dead handle.
  d.reset();
  ReleaseDC(nullptr, screen);
}

// A two-point dashed line is cut to the device before GDI draws it; an end
// far away must not move the cut off its line, whichever end it is.
TEST(GdiDriver, LinesCutToTheDeviceKeepTheirLineFromAnyDistance) {
  const ZR_IntRect device{0, 0, 64, 64};
  // Neighbouring floats near 1e20 lie about 9e12 apart, so a device coordinate added to such a
  // value vanishes. The cut has to be worked out from the nearer end.
  const float kFar = 1e20f;
  const struct {
    const char* name;
    float x1, y1, x2, y2;
    bool kept;
    float wx1 = 0, wy1 = 0, wx2 = 0, wy2 = 0;
  } rows[] = {
      {"within", 8, 8, 56, 40, true, 8, 8, 56, 40},
      {"out at the bottom", 8, 56, 40, 72, true, 8, 56, 24, 64},
      {"in from the left", -32, 16, 32, 48, true, 0, 32, 32, 48},
      {"to a point 1e20 away", 8, 56, kFar, kFar / 2, true, 8, 56, 24, 64},
      {"from a point 1e20 away", kFar, kFar / 2, 8, 56, true, 24, 64, 8, 56},
      {"from a point 1e30 away", -1e30f, 56, 8, 56, true, 0, 56, 8, 56},
      {"across, both ends 1e20 away", -kFar, -kFar, kFar, kFar, true, 0, 0, 64, 64},
      {"across at slope 1/2, both ends 1e20 away", -kFar, -kFar / 2, kFar, kFar / 2, true, 0, 0,
       64, 32},
      {"level, both ends 1e38 away", -1e38f, 32, 1e38f, 32, true, 0, 32, 64, 32},
      {"missing the device, both ends 1e20 away", -kFar, 0, 0, -kFar, false},
      {"passing above the device, both ends 1e6 away", -1e6f, 5e5f - 8, 1e6f, -5e5f - 8, false},
      {"beside the device", 70, 0, 80, 60, false},
  };
  for (const auto& r : rows) {
    // The clip rewrites its arguments in place, so the row's values are copied first. For the line
    // from (8, 56) to (40, 72), slope 1/2, the bottom at 64 is reached 16 pixels across, at x =
    // 24.
    float x1 = r.x1, y1 = r.y1, x2 = r.x2, y2 = r.y2;
    ASSERT_EQ(ZRGE_ClipLineToRect(x1, y1, x2, y2, device), r.kept) << r.name;
    if (!r.kept) continue;
    EXPECT_NEAR(x1, r.wx1, 1e-3) << r.name;
    EXPECT_NEAR(y1, r.wy1, 1e-3) << r.name;
    EXPECT_NEAR(x2, r.wx2, 1e-3) << r.name;
    EXPECT_NEAR(y2, r.wy2, 1e-3) << r.name;
  }
}

TEST(GdiDriver, EmittedPathsEndAtATruncatedCurveAndDrawDots) {
  MemSurface s(20, 20, 0);
  ZRPlatform_KeepDCLog(s.dc, TRUE);
  CZR_Path path;
  // A curve segment takes three points, and only two follow the line here.
  ASSERT_TRUE(path.ResizeDiscard(4));
  path.SetPoint(0, 2, 2, ZR_PT_MOVETO);
  path.SetPoint(1, 12, 2, ZR_PT_LINETO);
  path.SetPoint(2, 12, 12, ZR_PT_BEZIERTO);
  path.SetPoint(3, 2, 12, ZR_PT_BEZIERTO);  // one point short
  ZRGE_EmitGdiPath(&path, s.dc, nullptr);
  EXPECT_EQ(Log(s.dc), "BeginPath\nEndPath\n");
  // StrokePath needs a finished path in the DC, so its success shows that the bracket was closed
  // despite the broken curve.
  EXPECT_TRUE(StrokePath(s.dc));
  EXPECT_EQ(s.At(5, 2), 0u);  // the default pen is black; nothing else drawn

  // Through the driver: a line onto its own start becomes a dot.
  CGdiDisplayDriver driver(s.dc);
  CZR_Path dot;
  ASSERT_TRUE(dot.ResizeDiscard(2));
  dot.SetPoint(0, 5, 5, ZR_PT_MOVETO);
  dot.SetPoint(1, 5, 5, ZR_PT_LINETO);
  CZR_StrokeState stroke;
  stroke.m_LineWidth = 1;
  ASSERT_EQ(driver.DrawPath(&dot, nullptr, &stroke, 0, 0xFFFFFFFF, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(s.At(5, 5), 0xFFFFFFu);
}

TEST(GdiDriver, ColourResolution) {
  uint32_t argb = 0;
  // Without flag 0x100 the colour is already ARGB and passes through unchanged, alpha included.
  ZRGE_ColourToArgb(argb, 0x12345678, 0x1000000, nullptr);
  EXPECT_EQ(argb, 0x12345678u);
  // CMYK white (all zero): alpha from bits 0-7 for fills, 16-23 for strokes.
  ZRGE_ColourToArgb(argb, 0x00000000, 0x10000 * 0x44 | 0x100 | 0x33 | 0x1000000, nullptr);
  EXPECT_EQ(argb >> 24, 0x33u);
  EXPECT_EQ(argb & 0xFFFFFF, 0xFFFFFFu);
  // The same packed word, 0x440133, but without 0x1000000: the alpha now comes from the stroke
  // byte, 0x44.
  ZRGE_ColourToArgb(argb, 0x00000000, 0x10000 * 0x44 | 0x100 | 0x33, nullptr);
  EXPECT_EQ(argb >> 24, 0x44u);
}

TEST(GdiPlusBridge, BitmapInfoPerDepthAndLoadingWithoutTheLibrary) {
  struct Case {
    uint32_t format;
    // A 40-byte header plus 4 bytes for each palette entry: 2 entries at 1 bpp, 256 at 8 bpp, none
    // for the deeper formats.
    int size;
  } cases[] = {{0x001, 48}, {0x008, 40 + 1024}, {0x018, 40}, {0x020, 40}, {0x220, 40}};
  for (const Case& c : cases) {
    CZR_DIBitmap b;
    ASSERT_TRUE(b.Create(3, 5, c.format));
    CZR_ByteString info = ZRGE_BuildBitmapInfo(&b);
    ASSERT_EQ(info.GetLength(), c.size) << c.format;
    BITMAPINFOHEADER h;
    memcpy(&h, info.raw_str(), sizeof h);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 3);
    // A negative height marks the rows as top-down, matching the bitmap's own row order.
    EXPECT_EQ(h.biHeight, -5);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, c.format & 0xFF);
    EXPECT_EQ(h.biCompression, 0u);
    uint32_t entry;
    if (c.format == 0x008) {
      // Entry 200 of the default grey ramp must be 0xC8C8C8.
      memcpy(&entry, info.raw_str() + 40 + 4 * 200, 4);
      EXPECT_EQ(entry, 200u * 0x010101);
    }
    if (c.format == 0x001) {
      // Offset 44 is the second palette entry, the colour of set bits: white.
      memcpy(&entry, info.raw_str() + 44, 4);
      EXPECT_EQ(entry, 0xFFFFFFu);
    }
  }
  // An empty system folder: no GDI+, nothing resolved.
  char tmpl[] = "/tmp/zr_nogdiplus_XXXXXX";
  // mkdtemp writes the final name into its argument, which is why the template is an array and not
  // a literal.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  ZRPlatform_SetSystemDirectory(tmpl);
  CZR_GdiPlusBridge bridge;
  bridge.LoadGdiPlus();
  EXPECT_FALSE(bridge.IsLoaded());
  EXPECT_EQ(bridge.m_Functions[0], nullptr);
  // The directory setting outlives this test, so it is put back for whatever loads GDI+ next in
  // the process.
  ZRPlatform_SetSystemDirectory(nullptr);
  rmdir(tmpl);
}
