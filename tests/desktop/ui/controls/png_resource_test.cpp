// LoadPngResource over pngsuite files registered as "PNG" resources: the
// bitmap's format by colour type, its pixels against plain libpng with the
// same transforms, and null for corrupt files, a missing resource and an
// application without a codec host.
#include <gtest/gtest.h>
#include <afxwin.h>
#include <windows.h>

#include <memory>

#include "core/codecs/codec_host.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "desktop/ui/controls/png_resource.h"
#include "tests/core/codecs/png_test_util.h"

namespace {

// LoadPngResource gets its codec host from the application object, so the fixture needs an
// application that offers one.
class HostApp : public CWinApp, public IZR_CodecHostOwner {
 public:
  CCodec_ModuleHost* GetCodecModuleHost() const override { return host; }
  // Not owned here: the fixture creates and destroys it, and a test may set it to null for a
  // while.
  CCodec_ModuleHost* host = nullptr;
};

// Plain libpng with the transforms the control asks of the module.
void DesktopTransforms(png_structp png, png_infop info) {
  png_uint_32 w, h;
  int depth, type;
  png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  png_set_strip_16(png);
  // Grey of 1, 2 or 4 bits becomes one byte a pixel, which is why those files end as 8-bpp
  // bitmaps.
  if (type == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (type == 3) png_set_palette_to_rgb(png);
  if (type == 4) png_set_gray_to_rgb(png);
  // Plain grey has a single channel and nothing to swap; the others are stored blue first, as in a
  // DIB.
  if (type != 0) png_set_bgr(png);
  int intent;
  double fileGamma = 0;
  // An sRGB chunk wins over gAMA, and a file with neither counts as 0.45455. With the screen gamma
  // of 2.2 the product is about 1, so such pixels stay practically unchanged.
  if (png_get_sRGB(png, info, &intent) || !png_get_gAMA(png, info, &fileGamma)) fileGamma = 0.45455;
  png_set_gamma(png, 2.2, fileGamma);
  png_color_16p bkgd;
  if (png_get_bKGD(png, info, &bkgd)) png_set_background(png, bkgd, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
}

class PngResourceTest : public ::testing::Test {
 protected:
  // The codec host is made after the graphics module and destroyed before it.
  void SetUp() override {
    CZR_GraphicsModule::Create();
    app.host = CCodec_ModuleHost::Create();
    ASSERT_NE(app.host, nullptr);
  }
  void TearDown() override {
    CCodec_ModuleHost::Destroy(app.host);
    CZR_GraphicsModule::Destroy();
  }
  static void Register(int id, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(ZRPlatform_AddResource(nullptr, u"PNG", MAKEINTRESOURCEW(id), bytes.data(),
                                       DWORD(bytes.size())));
  }
  HostApp app;
};

TEST_F(PngResourceTest, FormatsAndPixelsMatchLibpng) {
  // The colour type alone decides the format: grey gives 8 bpp, RGB and palette give RGB, and an
  // alpha channel gives ARGB, whatever the bit depth or interlacing.
  const struct {
    const char* file;
    uint32_t format;
  } cases[] = {
      {"basn3p08.png", ZR_DIB_RGB},       {"basn2c16.png", ZR_DIB_RGB},
      {"basn2c08.png", ZR_DIB_RGB},       {"basn4a08.png", ZR_DIB_ARGB},
      {"basn6a08.png", ZR_DIB_ARGB},      {"basn6a16.png", ZR_DIB_ARGB},
      {"basn0g01.png", ZR_DIB_8BPP_RGB},  {"basn0g16.png", ZR_DIB_8BPP_RGB},
      {"basi0g08.png", ZR_DIB_8BPP_RGB},  {"basi3p02.png", ZR_DIB_RGB},
      {"basi6a08.png", ZR_DIB_ARGB},      {"g10n2c08.png", ZR_DIB_RGB},
  };
  int id = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = png_test::SuiteFile(c.file);
    Register(++id, bytes);
    // The caller owns the returned bitmap.
    std::unique_ptr<CZR_DIBitmap> bitmap(LoadPngResource(id));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetFormat(), c.format);
    const png_test::Image want = png_test::ReadWithLibpng(bytes, DesktopTransforms);
    ASSERT_TRUE(want.ok);
    ASSERT_EQ(bitmap->GetWidth(), want.width);
    ASSERT_EQ(bitmap->GetHeight(), want.height);
    const int rowBytes = bitmap->GetWidth() * bitmap->GetBPP() / 8;
    // Also catches a wrong channel count: 32 pixels at 24 bpp are 96 bytes, at 32 bpp 128.
    ASSERT_EQ(rowBytes, want.rowBytes);
    // Compared row by row over the pixel bytes only, as the bitmap's pitch may include padding
    // that libpng's rows lack.
    for (int y = 0; y < want.height; ++y)
      ASSERT_EQ(0, memcmp(bitmap->GetBuffer() + size_t(y) * bitmap->GetPitch(),
                          want.pixels.data() + size_t(y) * want.rowBytes, size_t(rowBytes)))
          << "row " << y;
  }
}

TEST_F(PngResourceTest, CorruptMissingOrNoHostGiveNull) {
  // Two ways to be corrupt: xc1 has an invalid colour type in its header, xs1 a damaged signature.
  // The truncated file below starts well and breaks off in the middle.
  Register(6001, png_test::SuiteFile("xc1n0g08.png"));
  Register(6002, png_test::SuiteFile("xs1n0g01.png"));
  const std::vector<uint8_t> truncated = [] {
    std::vector<uint8_t> b = png_test::SuiteFile("basn2c08.png");
    b.resize(b.size() / 2);
    return b;
  }();
  Register(6003, truncated);
  EXPECT_EQ(LoadPngResource(6001), nullptr);
  EXPECT_EQ(LoadPngResource(6002), nullptr);
  EXPECT_EQ(LoadPngResource(6003), nullptr);
  EXPECT_EQ(LoadPngResource(6999), nullptr);
  // The resource exists, but the application keeps no codec host.
  Register(6004, png_test::SuiteFile("basn2c08.png"));
  CCodec_ModuleHost* host = app.host;
  // Taken away only for this call and put back before the test ends, because TearDown destroys the
  // host through this pointer. The check between is an EXPECT, so a failure doesn't skip the
  // restoring.
  app.host = nullptr;
  EXPECT_EQ(LoadPngResource(6004), nullptr);
  app.host = host;
  // The same resource loads once the host is back, so the null above came from the missing host
  // and not from the data.
  std::unique_ptr<CZR_DIBitmap> ok(LoadPngResource(6004));
  EXPECT_NE(ok, nullptr);
}

}  // namespace
