// The render device's and the GDI drivers' edge cases as one table, each
// run with the graphics module loading GDI+ and with an empty system folder
// (no GDI+): the result, and what lands in the pixels or the DC's log.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/graphics/win/zr_gdidriver.h"
#include "core/graphics/win/zr_gdiprinter.h"
#include "core/graphics/win/zr_psdriver.h"
#include "core/graphics/win/zr_renderdevice.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "core/graphics/zr_path.h"
#include "zr_dib_surface.h"
#include "zr_temp_dir.h"

namespace {

// Draws small shapes and bitmaps through a render device or its GDI driver and compares the
// returned code, the pixels and the DC's call log with expected values. Each table row pairs a
// function that draws and returns a number with a second one that inspects what the drawing left
// behind. The test builds a new scene for each row, confirms that GDI+ is present or absent as the
// parameter asks, then calls the two functions in that order on the same scene. Rows about
// printers make and delete their own DCs and leave the scene alone.
constexpr uint32_t kBackground = 0x406080;

std::string Log(HDC dc) {
  // The first call, given no buffer, yields the text length without the terminating null. One more
  // byte is reserved so that the second call can write the terminator, and the resize below cuts
  // it off again; otherwise comparing the log with an empty string would fail.
  std::string s(ZRPlatform_GetDCLog(dc, nullptr, 0) + 1, '\0');
  ZRPlatform_GetDCLog(dc, &s[0], s.size());
  s.resize(s.size() - 1);
  return s;
}

bool Has(const std::string& log, const std::string& what) {
  return log.find(what) != std::string::npos;
}

// Shift 16 picks red, 8 green and 0 blue, so kBackground splits into 64, 96 and 128.
int Channel(uint32_t v, int shift) { return (int)((v >> shift) & 0xFF); }

// A memory DC over a 120 x 40 DIB section, a device over it (display
// driver) and the DC's log from the first drawing on.
struct Scene {
  // The surface must be declared before the device: members are built in this order and destroyed
  // in reverse, so the device is made over a live DC and is gone before that DC.
  ZRTestDibSurface s{120, 40, kBackground};
  CZR_WindowsDevice device{s.dc, 0, 0, 2};
  CGdiDisplayDriver* driver = nullptr;
  ZR_IntRect all{0, 0, 120, 40};
  Scene() {
    // Borrowed from the device, which must outlive it. The cast gives null if the device chose
    // another kind of driver, and the test asserts on that before running a row.
    driver = dynamic_cast<CGdiDisplayDriver*>(device.GetDriver());
    // Logging starts after the device is built, so calls made while setting it up do not count.
    // Rows that expect an empty log depend on this.
    ZRPlatform_KeepDCLog(s.dc, TRUE);
    ZRPlatform_ClearDCLog(s.dc);
  }
  // Rows are 120 pixels long with the top one first: At(20, 10) reads px[1220]. There is no range
  // check, so x must stay within 0 to 119 and y within 0 to 39. The top byte is masked off because
  // drawing may leave anything there.
  uint32_t At(int x, int y) const { return s.px[y * 120 + x] & 0xFFFFFF; }
  std::string log() const { return Log(s.dc); }
  bool Untouched() const {
    for (int i = 0; i < 120 * 40; ++i)
      if ((s.px[i] & 0xFFFFFF) != kBackground) return false;
    return true;
  }
};

// A red ramp 100 x 2 (red = 2 x).
std::unique_ptr<CZR_DIBitmap> Ramp() {
  std::unique_ptr<CZR_DIBitmap> ramp(new CZR_DIBitmap);
  if (!ramp->Create(100, 2, 0x018)) return nullptr;
  // Pixels are three bytes in the order blue, green, red, hence the + 2. The last column holds
  // 198, so the doubled value still fits a byte. Blue and green are not set here, which is why
  // users of the ramp compare red alone.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 100; ++x) ramp->ScanlineAt(y)[3 * x + 2] = (uint8_t)(x * 2);
  return ramp;
}

// The device's own operations with the bitmap slots left empty, and a clip
// box that can fail.
struct BareDriver : CGdiDeviceDriver {
  using CGdiDeviceDriver::CGdiDeviceDriver;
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
  // The rectangle is filled in although the call reports failure. A device that used it without
  // looking at the result would end up with the box 1, 2, 3, 4, and the clip box row would show
  // that.
  int GetClipBox(ZR_IntRect* rect) override {
    *rect = ZR_IntRect{1, 2, 3, 4};
    return 0;
  }
};

// The driver CreateDriver picks for a scripted printer: 1 display, 2 GDI
// printer, 10 + level for PostScript.
int DriverKindForPrinter(const std::vector<int>& escapes, int featureResult, DWORD level) {
  ZRPRINTERDESC desc{};
  desc.technology = DT_RASPRINTER;
  // The description points into the caller's vector, which stays alive for the whole call and so
  // outlasts the DC.
  desc.escapes = escapes.data();
  desc.escapeCount = (int)escapes.size();
  desc.featureResult = featureResult;
  desc.featureOutput = level;
  HDC dc = ZRPlatform_CreatePrinterDC(&desc);
  std::unique_ptr<IZR_RenderDeviceDriver> driver(CZR_WindowsDevice::CreateDriver(dc, 0));
  int kind = 0;
  // A kind of 0 means no driver was made or none of these three matched. For PostScript the level
  // is asked of the DC again, so 13 stands for a PostScript driver on a printer detected as level
  // 3.
  if (dynamic_cast<CGdiDisplayDriver*>(driver.get()))
    kind = 1;
  else if (dynamic_cast<CGdiPrinterDriver*>(driver.get()))
    kind = 2;
  else if (driver && driver->IsPostScriptDriver())
    kind = 10 + CZR_WindowsDevice::DetectPostScriptLevel(dc);
  // The driver works on the DC, so it has to go before the DC is deleted.
  driver.reset();
  DeleteDC(dc);
  return kind;
}

// A run function returns -1 when it cannot create its bitmap. No row expects -1, so a failed setup
// shows up as a wrong result.
struct Case {
  const char* name;
  std::function<int(Scene&)> run;
  int without, with;  // the result without and with GDI+
  // Checks the pixels or the log; gdiplus says which run it is.
  std::function<void(Scene&, bool gdiplus)> check;
};

// The functions in the rows capture nothing and work on the scene passed to them, so no row can
// depend on what an earlier one drew.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back(
      {"an ARGB bitmap stretched onto a memory DC goes to GDI+, else it is read back, blended "
       "and written with SetDIBitsToDevice",
       [](Scene& sc) {
         CZR_DIBitmap b;
         if (!b.Create(20, 6, 0x220)) return -1;
         for (int y = 0; y < 6; ++y)
           for (int x = 0; x < 20; ++x)
             reinterpret_cast<uint32_t*>(b.ScanlineAt(y))[x] = 0x80FF0000u;
         return sc.device.StretchDIBits(&b, 5, 5, 40, 12, 0, nullptr, 0);
       },
       1, 1,
       [](Scene& sc, bool gdiplus) {
         // The log tells the two routes apart, since the blended pixels must come out the same
         // either way.
         EXPECT_EQ(Has(sc.log(), "SetDIBitsToDevice"), !gdiplus) << sc.log();
         EXPECT_FALSE(Has(sc.log(), "StretchDIBits")) << sc.log();
         for (int shift : {0, 8, 16}) {
           // Source-over with alpha 128: red is (255 * 128 + 64 * 127) / 255, about 160, green
           // about 48 and blue about 64. The tolerance of 2 allows for different rounding in the
           // two routes.
           const double want = ((0xFF0000 >> shift & 0xFF) * 128 +
                                (int)(kBackground >> shift & 0xFF) * 127) / 255.0;
           EXPECT_NEAR(Channel(sc.At(20, 10), shift), want, 2) << shift;
         }
         // The image covers columns 5 to 44 and rows 5 to 16. These three points lie just left of
         // it, just right of it and just below it.
         EXPECT_EQ(sc.At(4, 10), kBackground);
         EXPECT_EQ(sc.At(45, 10), kBackground);
         EXPECT_EQ(sc.At(20, 17), kBackground);
       }});
  cases.push_back(
      {"a 24-bpp bitmap at dest width -100 is drawn mirrored by GDI's StretchDIBits",
       [](Scene& sc) {
         auto ramp = Ramp();
         // A negative width extends left from 110, so columns 10 to 109 are painted. Column 10
         // shows the ramp's last pixel, red 198, and column 109 its first, red 0; the loop below
         // steps by 9 and so reaches both ends.
         return sc.driver->StretchDIBits(ramp.get(), 0, 110, 20, -100, 2, &sc.all, 0, 0, nullptr,
                                         0);
       },
       1, 1,
       [](Scene& sc, bool) {
         EXPECT_TRUE(Has(sc.log(), "StretchDIBits dst=110,20,-100,2")) << sc.log();
         for (int x = 10; x < 110; x += 9) EXPECT_EQ((int)(sc.At(x, 20) >> 16), (109 - x) * 2);
         EXPECT_EQ(sc.At(9, 20), kBackground);
         EXPECT_EQ(sc.At(110, 20), kBackground);
       }});
  cases.push_back(
      {"a dest width of 10001 sends an opaque bitmap through the software stretch and SetDIBits",
       [](Scene& sc) {
         auto ramp = Ramp();
         ZR_IntRect strip{0, 30, 120, 32};
         // The strip limits the output to the 120 visible columns of a very wide image. Column 119
         // maps to source column 119 * 100 / 10001, which is 1 in integer division, so its red is
         // 2.
         return sc.driver->StretchDIBits(ramp.get(), 0, 0, 30, 10001, 2, &strip, 0, 0, nullptr,
                                         0);
       },
       1, 1,
       [](Scene& sc, bool) {
         EXPECT_TRUE(Has(sc.log(), "SetDIBitsToDevice")) << sc.log();
         EXPECT_FALSE(Has(sc.log(), "StretchDIBits")) << sc.log();
         EXPECT_EQ((int)(sc.At(0, 30) >> 16), 0);
         EXPECT_EQ((int)(sc.At(119, 31) >> 16), 2 * (119 * 100 / 10001));
         EXPECT_EQ(sc.At(0, 29), kBackground);
         EXPECT_EQ(sc.At(0, 32), kBackground);
       }});
  cases.push_back({"FillRect with alpha 128 is refused",
                   [](Scene& sc) {
                     ZR_IntRect r{0, 0, 10, 10};
                     return sc.driver->FillRect(&r, 0x80FF0000, 0, nullptr, 0);
                   },
                   0, 0,
                   [](Scene& sc, bool) {
                     EXPECT_TRUE(sc.Untouched());
                     EXPECT_EQ(sc.log(), "");
                   }});
  cases.push_back({"FillRect with alpha 0 reports done and draws nothing",
                   [](Scene& sc) {
                     ZR_IntRect r{0, 0, 10, 10};
                     // Pixels and log stay as they were, just as for alpha 128 above; the result
                     // alone separates a fill with nothing to paint (1) from a refused one (0).
                     return sc.driver->FillRect(&r, 0x00FF0000, 0, nullptr, 0);
                   },
                   1, 1,
                   [](Scene& sc, bool) {
                     EXPECT_TRUE(sc.Untouched());
                     EXPECT_EQ(sc.log(), "");
                   }});
  cases.push_back({"DrawPath with blend type 1 is refused",
                   [](Scene& sc) {
                     CZR_Path square;
                     square.AddRectangle(20, 0, 30, 10);
                     // The last argument is the blend type. The colour is opaque, so the refusal
                     // cannot be put down to translucency.
                     return sc.driver->DrawPath(&square, nullptr, nullptr, 0xFF00FF00, 0, 1, 0,
                                                nullptr, 1);
                   },
                   0, 0, [](Scene& sc, bool) { EXPECT_TRUE(sc.Untouched()); }});
  cases.push_back(
      {"a translucent fill is refused without GDI+; GDI+ blends it",
       [](Scene& sc) {
         CZR_Path square;
         square.AddRectangle(20, 0, 30, 10);
         return sc.driver->DrawPath(&square, nullptr, nullptr, 0x80FF0000, 0, 1, 0, nullptr, 0);
       },
       0, 1,
       [](Scene& sc, bool gdiplus) {
         if (!gdiplus) {
           EXPECT_TRUE(sc.Untouched());
           return;
         }
         for (int shift : {0, 8, 16}) {
           const double want = ((0xFF0000 >> shift & 0xFF) * 128 +
                                (int)(kBackground >> shift & 0xFF) * 127) / 255.0;
           EXPECT_NEAR(Channel(sc.At(25, 5), shift), want, 2) << shift;
         }
         // The square ends at x = 30 and y = 10. The samples sit one pixel further out, leaving
         // the pixels on the border itself unchecked.
         EXPECT_EQ(sc.At(31, 5), kBackground);
         EXPECT_EQ(sc.At(25, 11), kBackground);
       }});
  cases.push_back(
      {"a fill less than a pixel wide is a vertical line to its bottom without GDI+; with "
       "GDI+ it covers 0.9 of the pixels it lies in",
       [](Scene& sc) {
         CZR_Path thin;
         thin.AddRectangle(40.0f, 2, 40.9f, 8);
         return sc.driver->DrawPath(&thin, nullptr, nullptr, 0xFF0000FF, 0, 1, 0, nullptr, 0);
       },
       1, 1,
       [](Scene& sc, bool gdiplus) {
         // Collects the painted columns near the shape. Without GDI+ the line may fall in any of
         // columns 36 to 45, as long as each row has exactly one.
         auto painted = [&](int y) {
           std::vector<int> xs;
           for (int x = 36; x < 46; ++x)
             if (sc.At(x, y) != kBackground) xs.push_back(x);
           return xs;
         };
         EXPECT_TRUE(painted(1).empty());
         EXPECT_TRUE(painted(9).empty());
         for (int y = 2; y < 9; ++y) {
           const std::vector<int> xs = painted(y);
           if (!gdiplus) {
             // One pure pixel per row, rows 2 to 8 (the line ends past the
             // bottom).
             ASSERT_EQ(xs.size(), 1u) << y;
             EXPECT_EQ(sc.At(xs[0], y), 0x0000FFu) << y;
             continue;
           }
           // Pixel (x, y) is the square from (x, y) to (x + 1, y + 1): rows
           // 2 to 7 of column 40, each 0.9 blue over the background.
           if (y == 8) {
             EXPECT_TRUE(xs.empty()) << y;
             continue;
           }
           ASSERT_EQ(xs, std::vector<int>{40}) << y;
           // Blue should be 0.9 * 255 + 0.1 * 128, about 242.
           EXPECT_NEAR(Channel(sc.At(40, y), 0), 0.9 * 0xFF + 0.1 * 0x80, 2) << y;
         }
       }});
  cases.push_back({"GetDIBits into an 8-bpp destination goes through a 24-bpp bitmap",
                   [](Scene& sc) {
                     ZR_IntRect r{20, 0, 30, 10};
                     sc.driver->FillRect(&r, 0xFF00FF00, 0, nullptr, 0);
                     CZR_DIBitmap grey;
                     if (!grey.Create(4, 1, 0x008)) return -1;
                     int result = sc.driver->GetDIBits(&grey, 20, 0, nullptr, 0);
                     // Green 255 in grey: about 150.
                     const int v = grey.ScanlineAt(0)[0];
                     // Packs result and pixel into one number: success with a grey near 150 gives
                     // 1150. A wrong grey is kept as it is, so 90 would give 1090 and the failure
                     // message shows the value read.
                     return result * 1000 + (std::abs(v - 150) <= 2 ? 150 : v);
                   },
                   1150, 1150, [](Scene&, bool) {}});
  cases.push_back(
      {"a one-bit mask is composited in memory in its colour: set bits painted, clear bits kept",
       [](Scene& sc) {
         CZR_DIBitmap mask;
         if (!mask.Create(8, 1, 0x101)) return -1;
         // The highest bit is the leftmost pixel, so columns 50 and 53 are painted. The check also
         // looks at columns 49 and 58, one beyond each end of the mask.
         mask.ScanlineAt(0)[0] = 0x90;  // 1 0 0 1 0 0 0 0
         return sc.driver->StretchDIBits(&mask, 0xFF00FF00, 50, 35, 8, 1, &sc.all, 0, 0,
                                         nullptr, 0);
       },
       1, 1,
       [](Scene& sc, bool) {
         EXPECT_TRUE(Has(sc.log(), "SetDIBitsToDevice")) << sc.log();
         for (int x = -1; x < 9; ++x) {
           const bool set = x == 0 || x == 3;
           EXPECT_EQ(sc.At(50 + x, 35), set ? 0x00FF00u : kBackground) << x;
         }
       }});
  cases.push_back({"a device drawing entirely outside its clip box reports done and calls no "
                   "driver",
                   [](Scene& sc) {
                     CZR_DIBitmap b;
                     if (!b.Create(2, 2, 0x220)) return -1;
                     // The target starts at x = 200 on a surface 120 wide. The call goes to the
                     // device and not to the driver, because the device does the clip test; the
                     // bitmap's contents do not matter.
                     return sc.device.StretchDIBits(&b, 200, 20, 5, 5, 0, nullptr, 0);
                   },
                   1, 1,
                   [](Scene& sc, bool) {
                     EXPECT_EQ(sc.log(), "");
                     EXPECT_TRUE(sc.Untouched());
                   }});
  // 0x33 is 3 with the bits 0x30 added. The test reads the same two bits before each row to learn
  // whether GDI+ is loaded.
  cases.push_back({"the display driver's render caps gain 0x30 with GDI+",
                   [](Scene& sc) { return sc.device.GetRenderCaps(); }, 3, 0x33,
                   [](Scene& sc, bool) {
                     EXPECT_EQ(sc.device.GetDeviceClass(), ZR_DEVICE_CLASS_DISPLAY);
                   }});
  cases.push_back({"a device whose driver's GetClipBox fails clips to its size",
                   [](Scene& sc) {
                     CZR_RenderDevice device;
                     device.AttachDriver(new BareDriver(sc.s.dc, ZR_DEVICE_CLASS_DISPLAY));
                     const ZR_IntRect& box = device.GetClipBox();
                     return box.left == 0 && box.top == 0 && box.right == 120 &&
                            box.bottom == 40;
                   },
                   1, 1, [](Scene&, bool) {}});
  cases.push_back(
      {"memory and window DCs get the display driver, a metafile DC the GDI printer driver",
       [](Scene& sc) {
         // Each DC adds its own decimal digit: 1 for memory, 10 for the window, 100 for the
         // metafile. A result of 101 would mean that the window DC got the wrong driver.
         int kinds = 0;
         std::unique_ptr<IZR_RenderDeviceDriver> d(CZR_WindowsDevice::CreateDriver(sc.s.dc, 0));
         kinds += dynamic_cast<CGdiDisplayDriver*>(d.get()) ? 1 : 0;
         HDC screen = GetDC(nullptr);
         d.reset(CZR_WindowsDevice::CreateDriver(screen, 0));
         kinds += dynamic_cast<CGdiDisplayDriver*>(d.get()) ? 10 : 0;
         // The driver is dropped before its DC is released; the metafile part below keeps the same
         // order.
         d.reset();
         ReleaseDC(nullptr, screen);
         ZRPRINTERDESC meta{};
         meta.enhancedMetafile = TRUE;
         HDC emf = ZRPlatform_CreatePrinterDC(&meta);
         d.reset(CZR_WindowsDevice::CreateDriver(emf, 0));
         kinds += dynamic_cast<CGdiPrinterDriver*>(d.get()) ? 100 : 0;
         d.reset();
         DeleteDC(emf);
         return kinds;
       },
       111, 111, [](Scene&, bool) {}});
  cases.push_back({"a raster printer answering 4121 with level 3 gets a PostScript driver at "
                   "level 3",
                   [](Scene&) { return DriverKindForPrinter({GET_PS_FEATURESETTING}, 1, 3); },
                   13, 13, [](Scene&, bool) {}});
  cases.push_back({"a raster printer supporting only escape 37 gets level 2",
                   [](Scene&) { return DriverKindForPrinter({POSTSCRIPT_DATA}, 0, 0); }, 12, 12,
                   [](Scene&, bool) {}});
  cases.push_back({"a raster printer supporting none of 4121, 4117 and 37 gets the GDI printer "
                   "driver",
                   [](Scene&) { return DriverKindForPrinter({}, 0, 0); }, 2, 2,
                   [](Scene&, bool) {}});
  cases.push_back(
      {"StretchMonoMask of 6553 rows sends 6552; set bits take the colour, clear bits keep the "
       "device",
       [](Scene&) {
         ZRPRINTERDESC desc{};
         desc.technology = DT_RASPRINTER;
         desc.pageWidth = 64;
         desc.pageHeight = 64;
         HDC printer = ZRPlatform_CreatePrinterDC(&desc);
         BareDriver driver(printer, ZR_DEVICE_CLASS_PRINTER);
         CZR_DIBitmap tall, mask;
         if (!tall.Create(8, 6553, 0x101) || !mask.Create(4, 1, 0x101)) return -1;
         ZRPlatform_KeepDCLog(printer, TRUE);
         int result = driver.StretchMonoMask(&tall, 0, 0, 8, 16, 0xFF000000, 0, 0, nullptr);
         // A negative height in a bitmap header marks rows stored top down, so -6552 means 6552
         // rows were sent. The log is read before the second mask is drawn, so this text can come
         // from the tall one only.
         const bool sent6552 = Has(Log(printer), "height=-6552");
         mask.ScanlineAt(0)[0] = 0x90;  // 1 0 0 1
         // Four mask pixels stretched to eight columns make each bit two pixels wide: two blue,
         // four left white, two blue. Row 20 lies below the tall mask, which fills rows 0 to 15.
         result += driver.StretchMonoMask(&mask, 0, 20, 8, 1, 0xFF0000FF, 0, 0, nullptr);
         BYTE* top = nullptr;
         int stride = 0;
         ZRPlatform_GetDCSurface(printer, &top, &stride, nullptr, nullptr, nullptr);
         // The stride is in bytes, so the row offset is added before the cast to 32-bit pixels.
         // The surface belongs to the DC and must be read before DeleteDC.
         const uint32_t* row = reinterpret_cast<const uint32_t*>(top + 20 * stride);
         const uint32_t want[8] = {0xFF, 0xFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFF, 0xFF};
         bool pixels = true;
         for (int x = 0; x < 8; ++x) pixels &= (row[x] & 0xFFFFFF) == want[x];
         DeleteDC(printer);
         // Two successes give 200, the shortened height adds 10 and the right pixels add 1, so 211
         // means that everything held.
         return result * 100 + (sent6552 ? 10 : 0) + (pixels ? 1 : 0);
       },
       211, 211, [](Scene&, bool) {}});
  return cases;
}

class DriverEdgeCases : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // GDI+ comes from the system folder; an empty folder has none.
    if (!GetParam()) ZRPlatform_SetSystemDirectory(m_Empty.path().c_str());
    CZR_GraphicsModule::Create();
    // The redirection ends right after Create, so the empty folder affects the module's start and
    // nothing that runs later.
    ZRPlatform_SetSystemDirectory(nullptr);
  }
  void TearDown() override { CZR_GraphicsModule::Destroy(); }
  zr_test::TempDir m_Empty;
};

TEST_P(DriverEdgeCases, OneTable) {
  const bool gdiplus = GetParam();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Scene scene;
    ASSERT_NE(scene.driver, nullptr);
    // Without this check a machine where GDI+ failed to load would be measured against the wrong
    // column. It is an assertion, so it ends the whole table and not just this row.
    ASSERT_EQ((scene.device.GetRenderCaps() & 0x30) != 0, gdiplus) << "GDI+ is not as asked";
    // A wrong result does not stop the row; the check still runs and reports the pixels or the log
    // as well.
    EXPECT_EQ(c.run(scene), gdiplus ? c.with : c.without);
    c.check(scene, gdiplus);
  }
}

// The parameter is true for the run with GDI+. The function below turns it into the test's suffix,
// so a failure names the configuration instead of an index.
INSTANTIATE_TEST_SUITE_P(GdiPlus, DriverEdgeCases, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithGdiPlus" : "WithoutGdiPlus");
                         });

}  // namespace
