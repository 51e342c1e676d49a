// PNG banners as the desktop controls paint them: decoded by the PNG module
// with the controls' transforms, drawn at their own size by the render
// device on a memory DC over a solid colour and over a photo, with and
// without GDI+, against ImageMagick's Over composite of the same decoded
// pixels.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/graphics/win/zr_renderdevice.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "tools/imgconv/imgconv.h"
#include "zr_temp_dir.h"
#include "zr_dib_surface.h"

namespace {

const std::string kData = ZR_TEST_DATA_DIR;

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The RGB samples of a PAM (P7, 8-bit) file: width, height, 3 bytes a pixel.
bool ReadPam(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  std::string data = zr_test::Slurp(path);
  size_t end = data.find("ENDHDR\n");
  if (data.compare(0, 3, "P7\n") != 0 || end == std::string::npos) return false;
  int depth = 0, maxval = 0;
  auto field = [&](const char* name) {
    size_t at = data.find(name);
    return at < end ? atoi(data.c_str() + at + strlen(name)) : 0;
  };
  *w = field("WIDTH ");
  *h = field("HEIGHT ");
  depth = field("DEPTH ");
  maxval = field("MAXVAL ");
  if (*w <= 0 || *h <= 0 || depth < 3 || maxval != 255) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + end + 7;
  if (data.size() - (end + 7) < (size_t)*w * *h * depth) return false;
  rgb->resize((size_t)*w * *h * 3);
  for (size_t i = 0; i < (size_t)*w * *h; ++i)
    for (int c = 0; c < 3; ++c) (*rgb)[3 * i + c] = p[depth * i + c];
  return true;
}

using Surface = ZRTestDibSurface;

class Banner : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // GDI+ comes from the system folder; an empty folder has none.
    if (!GetParam()) ZRPlatform_SetSystemDirectory(m_Empty.path().c_str());
    CZR_GraphicsModule::Create();
    ZRPlatform_SetSystemDirectory(nullptr);
    m_pHost = CCodec_ModuleHost::Create();
    ASSERT_NE(m_pHost, nullptr);
  }
  void TearDown() override {
    CCodec_ModuleHost::Destroy(m_pHost);
    CZR_GraphicsModule::Destroy();
  }

  // Draws image over background (both PNG files) and compares with
  // ImageMagick's Over of the decoded pixels.
  void Check(const std::string& image, const std::string& background, int tolerance) {
    std::string error;
    std::unique_ptr<CZR_DIBitmap> fg(ImgConv_Decode(m_pHost, image, error));
    ASSERT_NE(fg, nullptr) << error;
    std::unique_ptr<CZR_DIBitmap> bg(ImgConv_Decode(m_pHost, background, error));
    ASSERT_NE(bg, nullptr) << error;
    ASSERT_EQ(fg->GetFormat(), 0x220u) << image;
    ASSERT_EQ(bg->GetBPP(), 24) << background;
    const std::string fgPam = m_Dir.path() + "/fg.pam", bgPam = m_Dir.path() + "/bg.pam",
                      want = m_Dir.path() + "/want.pam";
    ASSERT_TRUE(ImgConv_WritePam(*fg, fgPam, error)) << error;
    ASSERT_TRUE(ImgConv_WritePam(*bg, bgPam, error)) << error;
    ASSERT_TRUE(Shell("convert " + bgPam + " " + fgPam + " -compose Over -composite -depth 8 " +
                    want));
    int ww, wh;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(ReadPam(want, &ww, &wh, &rgb));
    ASSERT_EQ(ww, bg->GetWidth());
    ASSERT_EQ(wh, bg->GetHeight());

    Surface s(bg->GetWidth(), bg->GetHeight());
    for (int y = 0; y < s.h; ++y) {
      const uint8_t* row = bg->ScanlineAt(y);
      for (int x = 0; x < s.w; ++x)
        s.px[y * s.w + x] = (uint32_t)row[3 * x + 2] << 16 | (uint32_t)row[3 * x + 1] << 8 | row[3 * x];
    }
    CZR_WindowsDevice device(s.dc, 0, 0, 2);
    ASSERT_NE(device.GetDriver(), nullptr);
    EXPECT_EQ((device.GetRenderCaps() & 0x30) != 0, GetParam());
    ASSERT_EQ(device.StretchDIBits(fg.get(), 0, 0, fg->GetWidth(), fg->GetHeight(), 0, nullptr,
                                   0),
              1);
    int worst = 0, bad = 0;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        for (int c = 0; c < 3; ++c) {
          int got = (int)((s.px[y * s.w + x] >> (16 - 8 * c)) & 0xFF);
          int diff = std::abs(got - rgb[3 * ((size_t)y * s.w + x) + c]);
          worst = std::max(worst, diff);
          if (diff > tolerance && bad++ < 5)
            ADD_FAILURE() << image << " at " << x << "," << y << " channel " << c << ": " << got
                          << " vs " << (int)rgb[3 * ((size_t)y * s.w + x) + c];
        }
    EXPECT_LE(worst, tolerance) << image << " over " << background;
  }

  zr_test::TempDir m_Dir;
  zr_test::TempDir m_Empty;
  CCodec_ModuleHost* m_pHost = nullptr;
};

TEST_P(Banner, PaintsOverASolidColourAndOverAPhoto) {
  const std::string dir = m_Dir.path();
  const std::string banner = dir + "/banner.png", solid = dir + "/solid.png",
                    photo = dir + "/photo.png";
  // A 600 x 120 banner from a photo with an alpha ramp across it (without a
  // background colour chunk, which the decoder would composite on); the
  // backgrounds: a solid colour and another photo.
  ASSERT_TRUE(Shell("convert " + kData + "/photos/coffee.png -resize 600x120\\^ -gravity center "
                  "-extent 600x120 \\( -size 120x600 gradient:white-black -rotate 90 \\) "
                  "-alpha off -compose CopyOpacity -composite -define png:exclude-chunks=bKGD PNG32:" + banner));
  ASSERT_TRUE(Shell("convert -size 600x120 xc:\\#3A6EA5 PNG24:" + solid));
  ASSERT_TRUE(Shell("convert " + kData + "/photos/chelsea.png -resize 600x120\\^ -gravity center "
                  "-extent 600x120 PNG24:" + photo));
  const int tolerance = GetParam() ? 2 : 1;
  const std::string small = kData + "/png/pngsuite/basn6a08.png";
  for (const std::string& image : {banner, small})
    for (const std::string& background : {solid, photo}) Check(image, background, tolerance);
}

INSTANTIATE_TEST_SUITE_P(GdiPlus, Banner, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithGdiPlus")
                                             : std::string("WithoutGdiPlus");
                         });

}  // namespace
