// The image tool on a machine without libtiff (refused in a child process,
// see zr_refused_libraries.h): a good TIFF is reported as the library
// missing, not as an unreadable file.
#include <gtest/gtest.h>

#include <string>

#include "tools/imgconv/imgconv.h"
#include "zr_refused_libraries.h"
#include "zr_temp_dir.h"
#include "zr_test_data.h"

namespace {

TEST(ImgconvWithoutLibtiff, SaysTheLibraryIsMissing) {
  std::string input = zr_test::DataPath("tiff/coffee_cmyk.tif");
  ZR_RUN_REFUSING("libtiff.so.6", {{"libtiff.so.6 could not be loaded", 1},
                                   {"imgconv: " + input + ": TIFF library missing (libtiff.so.6)\n", 1},
                                   {"Not a readable TIFF file", 0}});
  zr_test::TempDir dir;
  std::string output = dir.Sub("out.pam");
  std::string tool = "imgconv";
  char* argv[] = {&tool[0], &input[0], &output[0], nullptr};
  EXPECT_EQ(ImgConv_Main(3, argv), 1);
}

}  // namespace
