// The image tool on JPEG 2000: JP2 files and raw code-streams recognised by
// their content, huge canvases refused from their header, and every file of
// the shared malformed collection ending with an image or a non-zero exit and
// an error text; code-streams whose TLM or PLT segments cannot be trusted
// read past them, with a line that says so; files cut short decoded as far
// as they go with the engine's warning, or refused with the engine's
// reason.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/jpeg2000/cut_streams.h"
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

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What the tool says of `input` whose code-stream was read again in
// sequence without its TLM or PLT segments.
std::string ReadAgainNotice(const std::string& input, const char* segments) {
  return "imgconv: " + input + ": " +
         (std::string(segments) == "TLM"
              ? "the TLM segments do not agree with the code-stream: they were ignored, and "
                "the code-stream read in sequence\n"
              : "the PLT segments cannot place the code-stream's packets: they were ignored, "
                "and the code-stream read in sequence\n");
}

// The tool's line for an engine warning (its lead-in, a line of its own,
// left out; blanks and line ends one blank), "" for none.
std::string WarningLine(const std::string& input, const std::string& engine) {
  if (engine.empty()) return "";
  std::string text;
  for (char c : engine.substr(engine.find('\n') + 1)) {
    const bool blank = c == '\n' || c == ' ';
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return "imgconv: " + input + ": warning: " + text + "\n";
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
    EXPECT_EQ(err, "");
    ASSERT_EQ(RunTool("'" + in + "' '" + OutPath("_e.pam") + "'", &err), 0) << err;
    EXPECT_EQ(err, row.change.edit == rv_test::tlm_edit::none ? "" : ReadAgainNotice(in, "TLM"));
    EXPECT_EQ(PamShape(OutPath("_e.pam")), (std::vector<int>{520, 400, 3}));
    EXPECT_EQ(zr_test::ReadFileBytes(OutPath("_e.pam")), zr_test::ReadFileBytes(OutPath("_w.pam")));
  }
}

// PLT segments that the engine refuses to place packets by
// (rv_test::PltRows: out of their Zplt order, an index that does not start
// at 0, a length cut by its segment's end, the last length left out; in a
// stream of one tile, of precincts, with SOP and EPH markers, and of
// tiles): the JPEG 2000 module reads the stream in sequence, and the image
// is the one of the stream with its own segments; the tool says so.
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
    EXPECT_EQ(err, "");
    ASSERT_EQ(RunTool("'" + in + "' '" + OutPath("_pe.pam") + "'", &err), 0) << err;
    EXPECT_EQ(err, row.change.edit == rv_test::plt_edit::none ? "" : ReadAgainNotice(in, "PLT"));
    EXPECT_EQ(PamShape(OutPath("_pe.pam")), (std::vector<int>{520, 400, 3}));
    EXPECT_EQ(zr_test::ReadFileBytes(OutPath("_pe.pam")),
              zr_test::ReadFileBytes(OutPath("_pw.pam")));
  }
}

// Files cut short (rv_test::CutRows, in a raw code-stream with a TLM
// segment, one without, and a JP2 file): a main header cut before its COD
// and QCD marker segments are whole is refused, the failure line carrying
// the engine's reason ("the main header is cut short"); anything else
// decodes, status 0, every tile whose tile-parts lie before the cut as the
// whole file gives it, every tile without data mid-grey, and the tool
// says the engine's warning that the code-stream is cut short.  When both readings of
// a code-stream whose PLT segments are refused fail (an EPH marker
// overwritten), the line carries the reason of the second.
TEST(ImgconvJpx, FilesCutShortAreDecodedAsFarAsTheyGo) {
  const std::string whole = OutPath(".whole"), in = OutPath(".cut");
  for (const char* kind : {"tlm", "raw", "jp2"}) {
    const std::vector<uint8_t> file = rv_test::CutPhoto(kind);
    ASSERT_FALSE(file.empty()) << "convert (imagemagick) or opj_compress (libopenjp2-tools)";
    WriteBytes(whole, file);
    std::string err;
    ASSERT_EQ(RunTool("'" + whole + "' '" + OutPath("_w.pam") + "'", &err), 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<unsigned char> ref = zr_test::ReadFileBytes(OutPath("_w.pam"));
    for (const rv_test::cut_row& row : rv_test::CutRows()) {
      SCOPED_TRACE(std::string(kind) + ", cut " + row.what);
      size_t end = 0;
      const std::vector<uint8_t> cut = rv_test::CutFile(file, row.at, end);
      if (cut.empty()) continue;
      WriteBytes(in, cut);
      if (row.header) {
        EXPECT_EQ(RunTool("'" + in + "' '" + OutPath("_c.pam") + "'", &err), 1);
        EXPECT_EQ(err, "imgconv: " + in +
                           ": Not a readable JPEG 2000 file: The code-stream's data end before "
                           "its SIZ, COD and QCD marker segments are whole: the main header is "
                           "cut short.\n");
        continue;
      }
      ASSERT_EQ(RunTool("'" + in + "' '" + OutPath("_c.pam") + "'", &err), 0) << err;
      EXPECT_EQ(err, WarningLine(in, rv_test::CutNotice(file, end, {})));
      const std::vector<unsigned char> got = zr_test::ReadFileBytes(OutPath("_c.pam"));
      ASSERT_EQ(got.size(), ref.size());
      const size_t pixels = ref.size() - size_t(520 * 400 * 3);
      auto at = [pixels](int x, int y, int c) {
        return pixels + (size_t(y) * 520 + size_t(x)) * 3 + size_t(c);
      };
      const std::pair<int, int> faults = rv_test::CutTileFaults(
          file, end, 0, 400,
          [&](int x, int y) {
            bool differs = false;
            for (int c = 0; c < 3; c++) differs = differs || got[at(x, y, c)] != ref[at(x, y, c)];
            return differs;
          },
          [&](int x, int y) {
            bool grey = true;
            for (int c = 0; c < 3; c++) grey = grey && got[at(x, y, c)] == 128;
            return !grey;
          });
      EXPECT_EQ(faults, std::make_pair(0, 0));
    }
  }
  const std::vector<uint8_t> damaged = rv_test::PltStreamWithoutItsFirstEph();
  ASSERT_FALSE(damaged.empty());
  WriteBytes(in, damaged);
  std::string err;
  EXPECT_EQ(RunTool("'" + in + "' '" + OutPath("_d.pam") + "'", &err), 1);
  EXPECT_EQ(err, "imgconv: " + in +
                     ": JPEG 2000 decoding failed: Expected to find EPH marker following packet "
                     "header. Found 0x0 instead.\n");
}

}  // namespace
