// The image tool on JPEG files: grey and colour samples become the PAM of
// djpeg's rows, CMYK becomes RGB through the CMYK conversion of the inks;
// what libjpeg warns of a file it decodes all the same is said, as djpeg
// says it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/codecs/codec_icc.h"
#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_scanline.h"
#include "../../core/codecs/jpeg_test_util.h"
#include "zr_temp_dir.h"

namespace {

// Runs the built image tool as a separate process on JPEG files and checks its exit status, its
// standard error and the PAM it writes. Each test works in its own temporary directory: it picks
// or builds an input, passes it to RunTool, then reads the picture back with ReadPam. The expected
// pixels come from djpeg, or, for CMYK, from the codec's own decoder followed by the ink
// conversion. The statuses told apart are 0 for a picture, 1 for an unreadable file and 3 for one
// over the pixel limit.
const std::string kTool = std::string(ZR_BUILD_DIR) + "/tools/imgconv/imgconv";

struct Pam {
  int width = 0, height = 0, depth = 0;
  std::vector<uint8_t> data;
};

// Reads the header line by line as a key and a value, skipping keys it does not know. Taking the
// ENDHDR line also takes its line end, so the stream then stands on the first sample byte. A file
// that cannot be opened gives zeros and no data.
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

// The command goes through the shell: options stand unquoted, so "--max-pixels 273280" splits into
// two arguments, while the paths are in single quotes and must not contain one. Standard error
// goes to a file named after the output, which the next run with that output overwrites.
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
    // Vector equality compares lengths too, so missing or extra bytes after the header fail here.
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
  // Every third row from 0 to 399, which is 134 rows with both the first and the last among them,
  // asked for in rising order.
  for (int y = 0; y < 400; y += 3) {
    const uint8_t* row = d->GetLine(y);
    ASSERT_NE(row, nullptr);
    for (int x = 0; x < 600; ++x) {
      const uint8_t* p = row + 4 * x;
      uint8_t r, g, b;
      Codec_CmykToSrgb(255 - p[0], 255 - p[1], 255 - p[2], 255 - p[3], r, g, b);
      // The PAM has 3 bytes a pixel and no row padding: x = 2, y = 3 is pixel 1802, at byte 5406.
      const uint8_t* q = &pam.data[(size_t(y) * 600 + x) * 3];
      ASSERT_EQ(q[0], r) << x << "," << y;
      ASSERT_EQ(q[1], g) << x << "," << y;
      ASSERT_EQ(q[2], b) << x << "," << y;
    }
  }
}

// Files libjpeg decodes all the same but warns of (data that end before the
// image does, baseline and progressive; bytes that are no marker before
// one): status 0, djpeg's rows, and libjpeg's warnings on standard error,
// each once, the first the one djpeg says (djpeg says only its first, and
// exits 2). A whole file gives no word.
TEST(ImgConvJpeg, WarningsOfDataDecodedAllTheSameAreSaid) {
  zr_test::TempDir dir;
  const std::string rocket = zr_test::Slurp(zr_test::DataPath("jpeg/rocket.jpg"));
  const std::string progressive = zr_test::Slurp(zr_test::DataPath("jpeg/coffee_progressive.jpg"));
  // The last case below splices its three stray bytes in right before this marker, leaving the
  // marker itself whole.
  const size_t dqt = rocket.find("\xFF\xDB");
  ASSERT_NE(dqt, std::string::npos);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"whole", rocket},
      {"cut at 20000 bytes", rocket.substr(0, 20000)},
      {"progressive, cut at half", progressive.substr(0, progressive.size() / 2)},
      {"the shared truncated file", zr_test::Slurp(zr_test::DataPath("jpeg/astronaut_truncated.jpg"))},
      {"3 bytes before a marker", rocket.substr(0, dqt) + "\x01\x02\x03" + rocket.substr(dqt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = dir.Sub("in.jpg");
    zr_test::Spit(input, c.bytes);
    const int djpeg = system(("djpeg -pnm -outfile '" + dir.Sub("djpeg.pnm") + "' '" + input +
                              "' 2>'" + dir.Sub("djpeg.err") + "'")
                                 .c_str());
    ASSERT_TRUE(WIFEXITED(djpeg)) << "djpeg is missing (package libjpeg-turbo-progs)";
    const std::string said = zr_test::Slurp(dir.Sub("djpeg.err"));
    std::string err;
    ASSERT_EQ(RunTool(input, dir.Sub("out.pam"), "", &err), 0) << err;
    if (WEXITSTATUS(djpeg) == 0) {
      EXPECT_EQ(err, "");
    } else {
      ASSERT_EQ(WEXITSTATUS(djpeg), 2) << said;
      const std::string prefix = "imgconv: " + input + ": warning: ";
      // Only the start is compared, since the tool may go on to further warnings that djpeg does
      // not print.
      EXPECT_EQ(err.substr(0, prefix.size() + said.size()), prefix + said);
      std::istringstream lines(err);
      std::vector<std::string> seen;
      for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), line), 0) << line;
        seen.push_back(line);
      }
    }
    const Pam pam = ReadPam(dir.Sub("out.pam"));
    const jpeg_test::Pnm want = jpeg_test::Djpeg(input, 1);
    EXPECT_EQ(pam.width, want.width);
    EXPECT_EQ(pam.height, want.height);
    EXPECT_TRUE(pam.data == want.pixels);
  }
}

TEST(ImgConvJpeg, BrokenFilesExitWithAnError) {
  zr_test::TempDir dir;
  // The length is given because the bytes hold a zero, at which a plain C string would end after
  // 4. The segment claims 16 bytes, its length field included, but the file stops after "JFIF".
  zr_test::Spit(dir.Sub("bad.jpg"), std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
  EXPECT_EQ(RunTool(dir.Sub("bad.jpg"), dir.Sub("out.pam")), 1);
}

TEST(ImgConvJpeg, ImagesOverThePixelLimitAreRefusedBeforeDecoding) {
  zr_test::TempDir dir;
  const std::string rocket = zr_test::DataPath("jpeg/rocket.jpg");  // 640 x 427
  std::string err;
  // 640 x 427 is 273280, so a picture exactly at the limit passes and one pixel less of allowance
  // refuses it.
  EXPECT_EQ(RunTool(rocket, dir.Sub("out.pam"), "--max-pixels 273280"), 0);
  EXPECT_EQ(RunTool(rocket, dir.Sub("out.pam"), "--max-pixels 273279", &err), 3);
  EXPECT_NE(err.find("640"), std::string::npos) << err;
  // A small file whose frame header claims 60000 x 60000 pixels.
  std::string bytes = zr_test::Slurp(zr_test::DataPath("jpeg/camera_gray.jpg"));
  const size_t sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // After the marker (2 bytes), the length (2) and the precision (1) come height at 5 and width at
  // 7, each high byte first: 60000 is written as 234, 96.
  for (size_t at : {sof + 5, sof + 7}) {
    bytes[at] = static_cast<char>(60000 >> 8);
    bytes[at + 1] = static_cast<char>(60000 & 0xFF);
  }
  zr_test::Spit(dir.Sub("huge.jpg"), bytes);
  EXPECT_EQ(RunTool(dir.Sub("huge.jpg"), dir.Sub("out.pam"), "", &err), 3);
  EXPECT_NE(err.find("60000"), std::string::npos) << err;
}

}  // namespace
