// The image tool on JPEG files: grey and colour samples become the PAM of
// djpeg's rows, CMYK becomes RGB through the CMYK conversion of the inks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "core/codecs/codec_icc.h"
#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_scanline.h"
#include "../../core/codecs/jpeg_test_util.h"
#include "zr_temp_dir.h"

namespace {

const std::string kTool = std::string(ZR_BUILD_DIR) + "/tools/imgconv/imgconv";

struct Pam {
  int width = 0, height = 0, depth = 0;
  std::vector<uint8_t> data;
};

Pam ReadPam(const std::string& path) {
  Pam pam;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream ss(line);
    std::string key;
    ss >> key;
    if (key == "WIDTH") ss >> pam.width;
    if (key == "HEIGHT") ss >> pam.height;
    if (key == "DEPTH") ss >> pam.depth;
  }
  pam.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return pam;
}

int RunTool(const std::string& input, const std::string& output, const std::string& options = "",
            std::string* err = nullptr) {
  const std::string errFile = output + ".err";
  const int rc = system((kTool + " " + options + " '" + input + "' '" + output + "' >/dev/null 2>'" +
                         errFile + "'")
                            .c_str());
  if (err) *err = zr_test::Slurp(errFile);
  return WEXITSTATUS(rc);
}

TEST(ImgConvJpeg, GreyAndColourFilesGiveDjpegsRows) {
  zr_test::TempDir dir;
  for (const char* name : {"camera_gray.jpg", "chelsea_arithmetic.jpg", "astronaut_truncated.jpg",
                           "coffee_progressive.jpg"}) {
    SCOPED_TRACE(name);
    const std::string input = zr_test::DataPath(std::string("jpeg/") + name);
    ASSERT_EQ(RunTool(input, dir.Sub("out.pam")), 0);
    const Pam pam = ReadPam(dir.Sub("out.pam"));
    const jpeg_test::Pnm want = jpeg_test::Djpeg(input, 1);
    EXPECT_EQ(pam.width, want.width);
    EXPECT_EQ(pam.height, want.height);
    EXPECT_EQ(pam.depth, want.channels);
    EXPECT_TRUE(pam.data == want.pixels);
  }
}

TEST(ImgConvJpeg, CmykBecomesRgbThroughTheInkConversion) {
  zr_test::TempDir dir;
  const std::string input = zr_test::DataPath("jpeg/coffee_cmyk.jpg");
  ASSERT_EQ(RunTool(input, dir.Sub("out.pam")), 0);
  const Pam pam = ReadPam(dir.Sub("out.pam"));
  ASSERT_EQ(pam.width, 600);
  ASSERT_EQ(pam.height, 400);
  ASSERT_EQ(pam.depth, 3);
  // The stored samples (255 minus each ink, checked against djpeg by the
  // codec tests) through the CMYK conversion.
  CCodec_JpegModule module;
  const std::vector<uint8_t> data = zr_test::ReadFileBytes(input);
  std::unique_ptr<ICodec_ScanlineDecoder> d(
      module.CreateDecoder(data.data(), static_cast<uint32_t>(data.size()), 600, 400, 4, 1));
  ASSERT_NE(d, nullptr);
  for (int y = 0; y < 400; y += 3) {
    const uint8_t* row = d->GetLine(y);
    ASSERT_NE(row, nullptr);
    for (int x = 0; x < 600; ++x) {
      const uint8_t* p = row + 4 * x;
      uint8_t r, g, b;
      Codec_CmykToSrgb(255 - p[0], 255 - p[1], 255 - p[2], 255 - p[3], r, g, b);
      const uint8_t* q = &pam.data[(size_t(y) * 600 + x) * 3];
      ASSERT_EQ(q[0], r) << x << "," << y;
      ASSERT_EQ(q[1], g) << x << "," << y;
      ASSERT_EQ(q[2], b) << x << "," << y;
    }
  }
}

TEST(ImgConvJpeg, BrokenFilesExitWithAnError) {
  zr_test::TempDir dir;
  zr_test::Spit(dir.Sub("bad.jpg"), std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
  EXPECT_EQ(RunTool(dir.Sub("bad.jpg"), dir.Sub("out.pam")), 1);
}

TEST(ImgConvJpeg, ImagesOverThePixelLimitAreRefusedBeforeDecoding) {
  zr_test::TempDir dir;
  const std::string rocket = zr_test::DataPath("jpeg/rocket.jpg");  // 640 x 427
  std::string err;
  EXPECT_EQ(RunTool(rocket, dir.Sub("out.pam"), "--max-pixels 273280"), 0);
  EXPECT_EQ(RunTool(rocket, dir.Sub("out.pam"), "--max-pixels 273279", &err), 3);
  EXPECT_NE(err.find("640"), std::string::npos) << err;
  // A small file whose frame header claims 60000 x 60000 pixels.
  std::string bytes = zr_test::Slurp(zr_test::DataPath("jpeg/camera_gray.jpg"));
  const size_t sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (size_t at : {sof + 5, sof + 7}) {
    bytes[at] = static_cast<char>(60000 >> 8);
    bytes[at + 1] = static_cast<char>(60000 & 0xFF);
  }
  zr_test::Spit(dir.Sub("huge.jpg"), bytes);
  EXPECT_EQ(RunTool(dir.Sub("huge.jpg"), dir.Sub("out.pam"), "", &err), 3);
  EXPECT_NE(err.find("60000"), std::string::npos) << err;
}

}  // namespace
