// A test suite's code-streams made by opj_compress from one photograph
// (chelsea.png resized by imagemagick to `Geometry`, 200 x 150 keeping its
// shape unless a suite asks for another), in a folder of the suite's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zr_test_data.h"

namespace rv_test {

template <const char* Geometry>
class OpjPhotoStreamsOf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char d[] = "/tmp/j2k_photoXXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    dir = new std::string(d);
    const std::string photo = zr_test::DataPath("photos/chelsea.png");
    ASSERT_EQ(std::system(("convert '" + photo + "' -resize " + Geometry + " " + *dir +
                           "/in.ppm")
                              .c_str()),
              0)
        << "convert (imagemagick) is needed";
  }
  static void TearDownTestSuite() {
    (void)std::system(("rm -rf '" + *dir + "'").c_str());
    delete dir;
    dir = nullptr;
  }
  // The stream opj_compress writes with these arguments.
  static std::vector<uint8_t> make(const std::string& args) {
    static int n = 0;
    const std::string out = *dir + "/s" + std::to_string(n++) + ".j2k";
    EXPECT_EQ(std::system(("opj_compress -i " + *dir + "/in.ppm -o " + out + " " + args +
                           " >/dev/null 2>&1").c_str()),
              0)
        << "opj_compress (libopenjp2-tools) " << args;
    return zr_test::ReadFileBytes(out);
  }
  static inline std::string* dir = nullptr;
};

inline constexpr char kPhotoGeometry[] = "200x150";
using OpjPhotoStreams = OpjPhotoStreamsOf<kPhotoGeometry>;

}  // namespace rv_test
