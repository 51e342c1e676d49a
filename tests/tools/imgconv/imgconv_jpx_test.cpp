// The image tool on JPEG 2000: JP2 files and raw code-streams recognised by
// their content, huge canvases refused from their header, and every file of
// the shared malformed collection ending with an image or a non-zero exit and
// an error text; code-streams whose TLM segments cannot be trusted read
// past them.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/jpeg2000/plt_edits.h"
#include "tests/core/jpeg2000/tlm_edits.h"
#include "zr_test_data.h"

namespace {

const std::string kTool = std::string(ZR_BUILD_DIR) + "/tools/imgconv/imgconv";

std::string OutPath(const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(ZR_BUILD_DIR) + "/imgconv_jpx_" + info->name() + suffix;
}

int RunTool(const std::string& args, std::string* err = nullptr) {
  const std::string errFile = OutPath(".err");
  const int rc = system((kTool + " " + args + " >/dev/null 2>'" + errFile + "'").c_str());
  if (err) {
    std::ifstream in(errFile);
    err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

// WIDTH, HEIGHT, DEPTH of a PAM, 0s when unreadable.
std::vector<int> PamShape(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int w = 0, h = 0, d = 0;
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream ss(line);
    std::string key;
    ss >> key;
    if (key == "WIDTH") ss >> w;
    if (key == "HEIGHT") ss >> h;
    if (key == "DEPTH") ss >> d;
  }
  return {w, h, d};
}

TEST(ImgconvJpx, DecodesJp2AndCodeStreams) {
  struct Case {
    const char* file;
    int w, h, depth;
  } cases[] = {{"file1.jp2", 768, 512, 3}, {"file4.jp2", 768, 512, 1},
               {"p0_01.j2k", 128, 128, 1}, {"p0_04.j2k", 640, 480, 3},
               {"p0_05.j2k", 1024, 1024, 3}, {"a1_mono.j2c", 303, 179, 1}};
  for (const Case& c : cases) {
    const std::string in = zr_test::DataPath(std::string("jpeg2000/conformance/input/") + c.file);
    const std::string out = OutPath(".pam");
    std::string err;
    ASSERT_EQ(RunTool("'" + in + "' '" + out + "'", &err), 0) << c.file << err;
    EXPECT_EQ(PamShape(out), (std::vector<int>{c.w, c.h, c.depth})) << c.file;
  }
}

TEST(ImgconvJpx, HugeCanvasesAreRefusedFromTheHeader) {
  for (const char* name : {"issue432.jp2", "broken.jpc"}) {
    const std::string in = zr_test::DataPath(std::string("jpeg2000/malformed/") + name);
    std::string err;
    EXPECT_NE(RunTool("'" + in + "' '" + OutPath(".pam") + "'", &err), 0) << name;
    EXPECT_FALSE(err.empty()) << name;
  }
  const std::string in = zr_test::DataPath("jpeg2000/conformance/input/p0_01.j2k");
  EXPECT_EQ(RunTool("--max-pixels 16384 '" + in + "' '" + OutPath(".pam") + "'"), 0);
  std::string err;
  EXPECT_EQ(RunTool("--max-pixels 16383 '" + in + "' '" + OutPath(".pam") + "'", &err), 3);
  EXPECT_NE(err.find("image of 128 x 128 pixels exceeds the limit of 16383 pixels"),
            std::string::npos)
      << err;
}

TEST(ImgconvJpx, MalformedFilesEndCleanly) {
  const std::string dir = zr_test::DataPath("jpeg2000/malformed");
  const std::vector<std::string> names = zr_test::ListDataDir("jpeg2000/malformed");
  ASSERT_GT(names.size(), 50u);
  for (const std::string& name : names) {
    std::string err;
    const int rc = RunTool("'" + dir + "/" + name + "' '" + OutPath(".pam") + "'", &err);
    // 3: a size claim above the pixel limit.
    EXPECT_TRUE(rc == 0 || rc == 1 || rc == 3) << name << " exit " << rc << "\n" << err;
    if (rc == 3) {
      EXPECT_NE(err.find("exceeds the limit"), std::string::npos) << name << "\n" << err;
    }
    if (rc != 0) {
      EXPECT_FALSE(err.empty()) << name;
    }
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << name << "\n" << err;
  }
}

// TLM segments that the engine refuses or that do not describe the stream
// (rv_test::TlmRows): the JPEG 2000 module reads the stream in sequence,
// and the image is the one of the stream with its own TLM segment.
TEST(ImgconvJpx, TlmSegmentsThatCannotBeTrustedAreReadPast) {
  const std::string whole = OutPath(".j2k"), in = OutPath("_edited.j2k");
  for (const rv_test::tlm_row& row : rv_test::TlmRows()) {
    SCOPED_TRACE(std::string("-TP ") + row.tile_parts + ": " + row.change.what);
    const std::vector<uint8_t> original = rv_test::TiledTlmPhoto(row.tile_parts);
    ASSERT_FALSE(original.empty()) << "convert (imagemagick) or opj_compress (libopenjp2-tools)";
    const std::vector<uint8_t> edited = rv_test::EditTlm(original, row.change);
    std::ofstream(whole, std::ios::binary).write(reinterpret_cast<const char*>(original.data()),
                                                 std::streamsize(original.size()));
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(edited.data()),
                                              std::streamsize(edited.size()));
    std::string err;
    ASSERT_EQ(RunTool("'" + whole + "' '" + OutPath("_w.pam") + "'", &err), 0) << err;
    ASSERT_EQ(RunTool("'" + in + "' '" + OutPath("_e.pam") + "'", &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(PamShape(OutPath("_e.pam")), (std::vector<int>{520, 400, 3}));
    EXPECT_EQ(zr_test::ReadFileBytes(OutPath("_e.pam")), zr_test::ReadFileBytes(OutPath("_w.pam")));
  }
}

// PLT segments that the engine refuses to place packets by
// (rv_test::PltRows: out of their Zplt order, an index that does not start
// at 0, a length cut by its segment's end, the last length left out; in a
// stream of one tile, of precincts, with SOP and EPH markers, and of
// tiles): the JPEG 2000 module reads the stream in sequence, and the image
// is the one of the stream with its own segments.
TEST(ImgconvJpx, PltSegmentsThatCannotBeUsedAreReadPast) {
  const std::string whole = OutPath("_plt.j2k"), in = OutPath("_plt_edited.j2k");
  for (const rv_test::plt_row& row : rv_test::PltRows()) {
    SCOPED_TRACE(std::string(row.kind) + ": " + row.change.what);
    std::vector<uint8_t> original, edited;
    ASSERT_TRUE(rv_test::PltRowStreams(row, original, edited))
        << "convert (imagemagick) or opj_compress (libopenjp2-tools)";
    std::ofstream(whole, std::ios::binary).write(reinterpret_cast<const char*>(original.data()),
                                                 std::streamsize(original.size()));
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(edited.data()),
                                              std::streamsize(edited.size()));
    std::string err;
    ASSERT_EQ(RunTool("'" + whole + "' '" + OutPath("_pw.pam") + "'", &err), 0) << err;
    ASSERT_EQ(RunTool("'" + in + "' '" + OutPath("_pe.pam") + "'", &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(PamShape(OutPath("_pe.pam")), (std::vector<int>{520, 400, 3}));
    EXPECT_EQ(zr_test::ReadFileBytes(OutPath("_pe.pam")),
              zr_test::ReadFileBytes(OutPath("_pw.pam")));
  }
}

}  // namespace
