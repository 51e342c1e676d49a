// The image tool: pngsuite files through the tool into PAM, compared with
// plain libpng's reading under the same transformations; PNG output; the
// corrupt files end with the module's error text and a non-zero status;
// every bitmap format through both writers; the tool's own bitmaps over
// blocks; a decode under strace opens no font file and loads none of the
// libraries kept for other paths.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_startup.h"
#include "core/graphics/zr_dib.h"
#include "tools/imgconv/imgconv.h"
#include "tools/imgconv/imgconv_rows.h"
#include "../../core/codecs/png_test_util.h"
#include "zr_temp_dir.h"
#include "zr_tool_output.h"

namespace {

const std::string kTool = std::string(ZR_BUILD_DIR) + "/tools/imgconv/imgconv";
// Each test writes its own files: ctest runs the tests in parallel.
std::string OutPath() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(ZR_BUILD_DIR) + "/imgconv_test_" + info->name();
}

struct Pam {
  int width = 0, height = 0, depth = 0;
  std::string tuple;
  std::vector<uint8_t> data;
};

Pam ReadPam(const std::string& path) {
  Pam pam;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "P7");
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream ss(line);
    std::string key;
    ss >> key;
    if (key == "WIDTH") ss >> pam.width;
    if (key == "HEIGHT") ss >> pam.height;
    if (key == "DEPTH") ss >> pam.depth;
    if (key == "TUPLTYPE") ss >> pam.tuple;
  }
  pam.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return pam;
}

int RunTool(const std::string& args, std::string* err = nullptr) {
  const std::string errFile = OutPath() + ".err";
  const int rc = system((kTool + " " + args + " >/dev/null 2>'" + errFile + "'").c_str());
  if (err) {
    std::ifstream in(errFile);
    err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return WEXITSTATUS(rc);
}

TEST(ImgConv, SuiteFilesBecomePamLikeLibpngReadsThem) {
  int checked = 0;
  for (const std::string& name : png_test::SuiteFiles(false)) {
    SCOPED_TRACE(name);
    const std::string input = zr_test::DataPath("png/pngsuite/" + name);
    ASSERT_EQ(RunTool("'" + input + "' '" + OutPath() + ".pam'"), 0);
    Pam pam = ReadPam(OutPath() + ".pam");
    // The banner control's transformations, in RGB order for the PAM.
    auto bytes = png_test::SuiteFile(name);
    png_test::Image want = png_test::ReadWithLibpng(bytes, [](png_structp p, png_infop i) {
      png_uint_32 w, h;
      int depth, type, intent;
      png_get_IHDR(p, i, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
      png_set_strip_16(p);
      if (type == 0) png_set_expand_gray_1_2_4_to_8(p);
      if (type == 3) png_set_palette_to_rgb(p);
      if (type == 4 || type == 6) {
        if (type == 4 && depth < 8) png_set_expand_gray_1_2_4_to_8(p);
        if (depth < 8) png_set_expand(p);
        if (type == 4) png_set_gray_to_rgb(p);
      }
      double gamma = 0;
      if (png_get_sRGB(p, i, &intent) || !png_get_gAMA(p, i, &gamma)) gamma = 0.45455;
      png_set_gamma(p, 2.2, gamma);
      png_color_16p bkgd;
      if (png_get_bKGD(p, i, &bkgd)) png_set_background(p, bkgd, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
    });
    ASSERT_TRUE(want.ok);
    const int channels = want.colourType == 0 ? 1 : want.colourType == 2 ? 3 : 4;
    EXPECT_EQ(pam.depth, channels);
    EXPECT_EQ(pam.tuple, channels == 1 ? "GRAYSCALE" : channels == 3 ? "RGB" : "RGB_ALPHA");
    ASSERT_EQ(pam.width, want.width);
    ASSERT_EQ(pam.height, want.height);
    ASSERT_EQ(pam.data.size(), size_t(want.width) * want.height * channels);
    for (int y = 0; y < want.height; ++y)
      ASSERT_EQ(0, std::memcmp(pam.data.data() + size_t(y) * want.width * channels,
                               want.pixels.data() + size_t(y) * want.rowBytes,
                               size_t(want.width) * channels))
          << "row " << y;
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

TEST(ImgConv, PngOutputRoundTrips) {
  // RGB comes back as it was.
  const std::string rgb = zr_test::DataPath("png/pngsuite/basn2c08.png");
  ASSERT_EQ(RunTool("'" + rgb + "' '" + OutPath() + ".png'"), 0);
  ASSERT_EQ(RunTool("'" + OutPath() + ".png' '" + OutPath() + "2.pam'"), 0);
  ASSERT_EQ(RunTool("'" + rgb + "' '" + OutPath() + ".pam'"), 0);
  Pam a = ReadPam(OutPath() + ".pam"), b = ReadPam(OutPath() + "2.pam");
  EXPECT_EQ(a.tuple, "RGB");
  EXPECT_EQ(a.data, b.data);
  // ARGB is written with the encoder's white background chunk, so reading
  // it back flattens it onto white: opaque pixels keep their colour.
  const std::string argb = zr_test::DataPath("png/pngsuite/basn6a08.png");
  ASSERT_EQ(RunTool("'" + argb + "' '" + OutPath() + ".png'"), 0);
  ASSERT_EQ(RunTool("'" + OutPath() + ".png' '" + OutPath() + "2.pam'"), 0);
  ASSERT_EQ(RunTool("'" + argb + "' '" + OutPath() + ".pam'"), 0);
  a = ReadPam(OutPath() + ".pam");
  b = ReadPam(OutPath() + "2.pam");
  EXPECT_EQ(a.tuple, "RGB_ALPHA");
  EXPECT_EQ(b.tuple, "RGB");
  ASSERT_EQ(a.data.size() / 4, b.data.size() / 3);
  int opaque = 0;
  for (size_t i = 0; i < a.data.size() / 4; ++i) {
    if (a.data[4 * i + 3] != 255) continue;
    ++opaque;
    for (int c = 0; c < 3; ++c) ASSERT_EQ(a.data[4 * i + c], b.data[3 * i + c]) << i;
  }
  EXPECT_GT(opaque, 0);
}

TEST(ImgConv, FailuresExitWithTheModuleText) {
  std::string err;
  for (const std::string& name : png_test::SuiteFiles(true)) {
    const std::string input = zr_test::DataPath("png/pngsuite/" + name);
    EXPECT_EQ(RunTool("'" + input + "' '" + OutPath() + ".pam'", &err), 1) << name;
    EXPECT_NE(err.find("imgconv: "), std::string::npos) << name;
    EXPECT_GT(err.size(), input.size() + 12) << name << ": " << err;
  }
  // A folder is said to be one, whatever its name promises.
  const std::string folder = OutPath() + "-folder.png";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(RunTool("'" + folder + "' '" + OutPath() + ".pam'", &err), 1);
  EXPECT_EQ(err, "imgconv: " + folder + ": Is a directory\n");
  EXPECT_EQ(RunTool("'" + zr_test::DataPath("png/pngsuite/PngSuite.README") + "' '" + OutPath() + ".pam'", &err), 1);
  EXPECT_EQ(RunTool("a b.txt"), 2);
  EXPECT_EQ(RunTool("onlyone"), 2);
}

// The files the tool opens and writes. A file that cannot be opened gives
// the system's reason: a missing input and an output in a missing folder.
// An output is replaced only by a finished file: what stood there (a
// regular file of old bytes with a second name, or a symbolic link to one)
// stays as it was when the input is refused or the write fails (here cut
// short by a file-size limit), and no unfinished file is left in the
// folder; a success puts the new file in its place (the link stays a link,
// its target takes the bytes; the other name keeps the old bytes; the mode
// stays; a file with an ACL entry and an extended attribute, owned by
// nobody when the test runs as root, keeps them, its owner, group and mode
// exactly). A symbolic link to /dev/full and a FIFO whose reader goes away
// are written in place and stay. The file-size limit (SIGXFSZ at its
// default) is a failed write, "File too large". In place, in a folder
// that takes no new file and gives none up (closed/), a write that fails
// once the old file was cut (a file-size limit, a full file system) and a
// signal leave it there empty, under both its names. SIGINT, SIGTERM and
// SIGHUP that come while the tool writes (stopped at its second write)
// leave the old file and nothing else, and end the tool by that signal; a
// SIGHUP ignored from the start (nohup) stays ignored. With any one of the
// allocations of the conversion refused (counted from the opening of the
// input, and once from the start, the imaging core's start-up among them),
// the tool fails with status 1 and "out of memory" (a library's warning
// may come first), leaving the old file and nothing else, or writes the
// right bytes; so on every other format (BMP, GIF, TIFF, JBIG2, JPEG 2000),
// leaving out in TIFF the allocations that libtiff 4.5 mishandles (it
// dereferences null when they are refused while it reads a directory:
// those of merging its field tables and of setting a field), and in JPEG
// 2000 all but every 7th (the module's every allocation is refused in
// ImgconvJpxMemory). An OUTPUT that is the tool's own standard output (a
// link to /dev/stdout) gets the image's bytes alone: the summary line stays
// out of it. An input that cannot be read twice, a pipe or a FIFO, is read
// whole: a PNG and a JPEG decode as from a file. A file whose reading fails
// (at every read of the run in turn), or that is cut short, written over at
// its length or grown at the tool's Kth read (the preloaded faults do it,
// as a failing disk or another program would), fails with its reason and
// writes nothing, whether a decoder reads the file as it goes (PNG) or has
// it read whole (TIFF, JPEG 2000); so does one with a byte written over in
// place, its length kept. One renamed, given another hard link, its mode
// (its own or another), an extended attribute or its access time set at
// such a read, its bytes left as they were, is converted as one left
// alone. A file over 2 GiB (a sparse one) is refused at once. The photo (512 x 512 grey) is more than a page as PAM
// and as PNG, so that a write into the FIFO waits.
TEST(ImgConv, InputsAndOutputs) {
  const std::string dir = OutPath() + "-dir";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string input = zr_test::DataPath("photos/camera.png");
  const std::string jpeg = zr_test::DataPath("photos/rocket.jpg");
  const std::string text = zr_test::DataPath("png/pngsuite/PngSuite.README");
  std::filesystem::create_symlink("/dev/full", dir + "/full.pam");
  std::filesystem::create_symlink("/dev/full", dir + "/full.png");
  // The outputs of plain runs, which a success puts in place.
  for (const char* ref : {"/ref.pam", "/ref.png"})
    ASSERT_EQ(RunTool("'" + input + "' '" + dir + ref + "'"), 0) << ref;
  ASSERT_EQ(RunTool("'" + jpeg + "' '" + dir + "/ref-jpeg.pam'"), 0);
  const std::string refPam = zr_test::FileBytes(dir + "/ref.pam");
  const std::string refPng = zr_test::FileBytes(dir + "/ref.png");
  const std::string refJpeg = zr_test::FileBytes(dir + "/ref-jpeg.pam");
  // Files the faults cut or write over: copies of `sources`, made anew for
  // each run, their modification dated back so that a change shows.
  const std::string inPng = dir + "/in.png", inTiff = dir + "/in.tif", inJp2 = dir + "/in.jp2";
  const std::map<std::string, std::string> sources = {
      {inPng, input},
      {inTiff, zr_test::DataPath("tiff/camera_gray.tif")},
      {inJp2, zr_test::DataPath("jpeg2000/conformance/input/file1.jp2")}};
  auto copy = [&](const std::string& path) {
    std::filesystem::copy_file(sources.at(path), path,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return zr_test::DateBack(path);
  };
  // Its size, or a part of it.
  auto size = [&](const std::string& path, int part = 1) {
    return std::to_string(std::filesystem::file_size(sources.at(path)) / part);
  };
  // What each is written over with: as long, every byte inverted; or
  // itself and 1000 bytes more.
  for (const auto& source : sources) {
    std::string bytes = zr_test::FileBytes(source.second);
    zr_test::Spit(source.first + ".grown", bytes + std::string(1000, '\0'));
    for (char& b : bytes) b = char(~b);
    zr_test::Spit(source.first + ".other", bytes);
  }
  // A sparse file of 3 GiB that starts as the photo does.
  const std::string large = dir + "/large.png";
  zr_test::Spit(large, zr_test::FileBytes(input));
  std::filesystem::resize_file(large, uintmax_t(3) << 30);
  auto rewrite = [](const std::string& at, const std::string& with) {
    return "ZR_REWRITE_AT_READ=" + at + " ZR_REWRITE_WITH='" + with + "'";
  };
  const std::string report = dir + "/report.txt";
  auto alter = [&](const std::string& at, const std::string& what) {
    return "ZR_ALTER_AT_READ=" + at + " ZR_ALTER=" + what + " ZR_TOOL_FAULTS_REPORT='" + report +
           "'";
  };
  // The outputs of plain runs of the other formats, for the memory rows.
  std::map<std::string, std::string> refs;
  auto reference = [&](const std::string& in, const std::string& out) -> const std::string& {
    const std::string key = in + out.substr(out.size() - 4);
    if (!refs.count(key)) {
      const std::string made = dir + "/ref-other" + out.substr(out.size() - 4);
      EXPECT_EQ(RunTool("'" + in + "' '" + made + "'"), 0) << in;
      refs[key] = zr_test::FileBytes(made);
    }
    return refs[key];
  };
  ASSERT_TRUE(copy(inTiff) && copy(inJp2));
  const std::string& refTiff = reference(inTiff, dir + "/o.pam");
  const std::string& refJp2 = reference(inJp2, dir + "/o.png");
  const std::string bmp = zr_test::DataPath("bmp/bmpsuite/g/pal8.bmp");
  const std::string gif = zr_test::DataPath("gif/chelsea_transparent.gif");
  const std::string tiff = zr_test::DataPath("tiff/coffee_lzw_2.tif");
  const std::string jbig2 = zr_test::DataPath("jbig2/t88/sampledata.jb2");
  const std::string jpx = zr_test::DataPath("jpeg2000/conformance/input/p0_01.j2k");
  const std::string libtiffMishandles =
      "ZR_SPARE_UNDER='_TIFFCheckRealloc,TIFFReadDirectory;TIFFSetField,TIFFReadDirectory'";
  using zr_test::Before;
  enum How {
    kPlain,
    kIntoFifo,
    kSizeLimit,
    kFromPipe,
    kFromFifo,
    kSignalled,      // `signal` in the middle of the writing
    kSignalIgnored,  // the same, `signal` ignored from the start
    kMemory,         // every allocation refused in turn, from the input's opening
    kMemoryAtStart,  // the same from the start, the imaging core's start-up among them
    kNoSpace,        // the file system fills up after 4 KiB
    kToStdout,       // OUTPUT a link to /dev/stdout, the tool's standard output a file
    kReadFault,      // the input a copy, with the faults of `faults`
    kReadFails,      // the input a copy whose every read in turn fails
  };
  const struct {
    std::string in, out;
    How how;
    Before before;          // what stands at `out` before the run
    std::string named;      // the file the message names, "" for a success
    std::string reason;     // after "imgconv: NAMED: "
    char kind;              // what `out` is afterwards (zr_test::PathKind)
    const std::string* written;  // what a success writes
    int signal = 0;
    bool closed = false;  // `out` is in closed/, which takes no new file and gives none up
    std::string faults = "";  // kReadFault's faults, kMemory's settings
    int every = 1;            // kMemory: the allocations refused, every Nth
  } cases[] = {
      {dir + "/missing.png", dir + "/o.pam", kPlain, Before::kNothing, dir + "/missing.png",
       "No such file or directory", 0, nullptr},
      {input, dir + "/no/such/o.pam", kPlain, Before::kNothing, dir + "/no/such/o.pam",
       "No such file or directory", 0, nullptr},
      {input, dir + "/no/such/o.png", kPlain, Before::kNothing, dir + "/no/such/o.png",
       "No such file or directory", 0, nullptr},
      {input, dir + "/full.pam", kPlain, Before::kNothing, dir + "/full.pam",
       "No space left on device", 'l', nullptr},
      {input, dir + "/full.png", kPlain, Before::kNothing, dir + "/full.png",
       "No space left on device", 'l', nullptr},
      {input, dir + "/fifo.pam", kIntoFifo, Before::kNothing, dir + "/fifo.pam", "Broken pipe",
       'p', nullptr},
      {input, dir + "/cut.pam", kSizeLimit, Before::kNothing, dir + "/cut.pam", "File too large",
       0, nullptr},
      {input, dir + "/cut.png", kSizeLimit, Before::kNothing, dir + "/cut.png", "File too large",
       0, nullptr},
      {input, dir + "/cut-old.pam", kSizeLimit, Before::kFile, dir + "/cut-old.pam",
       "File too large", 'f', nullptr},
      {input, dir + "/cut-link.png", kSizeLimit, Before::kLink, dir + "/cut-link.png",
       "File too large", 'l', nullptr},
      {text, dir + "/bad-old.pam", kPlain, Before::kFile, text, "Unsupported image format", 'f',
       nullptr},
      {text, dir + "/bad-link.png", kPlain, Before::kLink, text, "Unsupported image format", 'l',
       nullptr},
      {input, dir + "/old.pam", kPlain, Before::kFile, "", "", 'f', &refPam},
      {input, dir + "/old.png", kPlain, Before::kFile, "", "", 'f', &refPng},
      {input, dir + "/link.png", kPlain, Before::kLink, "", "", 'l', &refPng},
      {input, dir + "/piped.png", kFromPipe, Before::kNothing, "", "", 'f', &refPng},
      {jpeg, dir + "/piped-jpeg.pam", kFromPipe, Before::kNothing, "", "", 'f', &refJpeg},
      {input, dir + "/from-fifo.pam", kFromFifo, Before::kNothing, "", "", 'f', &refPam},
      {text, dir + "/piped-text.pam", kFromPipe, Before::kNothing, "/dev/stdin",
       "Unsupported image format", 0, nullptr},
      {text, dir + "/bad-rights.png", kPlain, Before::kRights, text, "Unsupported image format",
       'f', nullptr},
      {input, dir + "/rights.pam", kPlain, Before::kRights, "", "", 'f', &refPam},
      {input, dir + "/rights.png", kPlain, Before::kRights, "", "", 'f', &refPng},
      {input, dir + "/int.png", kSignalled, Before::kFile, "", "", 'f', nullptr, SIGINT},
      {input, dir + "/term.pam", kSignalled, Before::kLink, "", "", 'l', nullptr, SIGTERM},
      {input, dir + "/hup.png", kSignalled, Before::kFile, "", "", 'f', nullptr, SIGHUP},
      {input, dir + "/nohup.pam", kSignalIgnored, Before::kFile, "", "", 'f', &refPam,
       SIGHUP},
      {input, dir + "/memory.pam", kMemory, Before::kFile, "", "", 'f', nullptr},
      {input, dir + "/memory.png", kMemory, Before::kFile, "", "", 'f', nullptr},
      {input, dir + "/start.pam", kMemoryAtStart, Before::kFile, "", "", 'f', nullptr},
      {jpeg, dir + "/memory-jpeg.pam", kMemory, Before::kFile, "", "", 'f', nullptr},
      {input, dir + "/closed/cut.pam", kSizeLimit, Before::kFile, dir + "/closed/cut.pam",
       "File too large", 'f', nullptr, 0, true},
      {input, dir + "/closed/full.png", kNoSpace, Before::kFile, dir + "/closed/full.png",
       "No space left on device", 'f', nullptr, 0, true},
      {input, dir + "/closed/term.pam", kSignalled, Before::kFile, "", "", 'f', nullptr,
       SIGTERM, true},
      {input, dir + "/so.pam", kToStdout, Before::kNothing, "", "", 'l', &refPam},
      {input, dir + "/so.png", kToStdout, Before::kNothing, "", "", 'l', &refPng},
      {bmp, dir + "/memory-bmp.pam", kMemory, Before::kFile, "", "", 'f', nullptr},
      {gif, dir + "/memory-gif.png", kMemory, Before::kFile, "", "", 'f', nullptr},
      {tiff, dir + "/memory-tiff.pam", kMemory, Before::kFile, "", "", 'f', nullptr, 0, false,
       libtiffMishandles},
      {jbig2, dir + "/memory-jbig2.pam", kMemory, Before::kFile, "", "", 'f', nullptr},
      {jpx, dir + "/memory-jpx.pam", kMemory, Before::kFile, "", "", 'f', nullptr, 0, false, "",
       7},
      {inPng, dir + "/eio.pam", kReadFails, Before::kFile, inPng, "Input/output error", 'f',
       nullptr},
      {inTiff, dir + "/eio-tiff.png", kReadFails, Before::kLink, inTiff, "Input/output error",
       'l', nullptr},
      {inJp2, dir + "/eio-jp2.pam", kReadFails, Before::kNothing, inJp2, "Input/output error", 0,
       nullptr},
      {inPng, dir + "/cut.pam", kReadFault, Before::kFile, inPng,
       "cut short while it was read (" + size(inPng, 2) + " bytes, " + size(inPng) +
           " when it was opened)",
       'f', nullptr, 0, false, "ZR_CUT_AT_READ=2 ZR_CUT_TO=" + size(inPng, 2)},
      {inJp2, dir + "/cut-jp2.pam", kReadFault, Before::kNothing, inJp2,
       "cut short while it was read (" + size(inJp2, 2) + " bytes, " + size(inJp2) +
           " when it was opened)",
       0, nullptr, 0, false, "ZR_CUT_AT_READ=2 ZR_CUT_TO=" + size(inJp2, 2)},
      {inJp2, dir + "/emptied-jp2.pam", kReadFault, Before::kNothing, inJp2,
       "cut short while it was read (0 bytes, " + size(inJp2) + " when it was opened)", 0,
       nullptr, 0, false, "ZR_CUT_AT_READ=1 ZR_CUT_TO=0"},
      {inPng, dir + "/changed.pam", kReadFault, Before::kFile, inPng,
       "changed while it was read", 'f', nullptr, 0, false,
       rewrite("2", inPng + ".other")},
      {inTiff, dir + "/changed-tiff.pam", kReadFault, Before::kFile, inTiff,
       "changed while it was read", 'f', nullptr, 0, false,
       rewrite("2", inTiff + ".other") + " ZR_REWRITE_MIDWAY=1"},
      {inJp2, dir + "/changed-jp2.png", kReadFault, Before::kNothing, inJp2,
       "changed while it was read", 0, nullptr, 0, false, rewrite("1", inJp2 + ".other")},
      {inPng, dir + "/grown.png", kReadFault, Before::kLink, inPng, "changed while it was read",
       'l', nullptr, 0, false, rewrite("3", inPng + ".grown")},
      {inJp2, dir + "/grown-jp2.pam", kReadFault, Before::kFile, inJp2,
       "changed while it was read", 'f', nullptr, 0, false, rewrite("2", inJp2 + ".grown")},
      {inPng, dir + "/byte.pam", kReadFault, Before::kFile, inPng, "changed while it was read",
       'f', nullptr, 0, false, alter("2", "byte")},
      {inJp2, dir + "/byte-jp2.png", kReadFault, Before::kNothing, inJp2,
       "changed while it was read", 0, nullptr, 0, false, alter("1", "byte")},
      {inPng, dir + "/renamed.pam", kReadFault, Before::kFile, "", "", 'f', &refPam, 0, false,
       alter("2", "rename")},
      {inPng, dir + "/linked.png", kReadFault, Before::kLink, "", "", 'l', &refPng, 0, false,
       alter("3", "link")},
      {inPng, dir + "/own-mode.png", kReadFault, Before::kNothing, "", "", 'f', &refPng, 0, false,
       alter("2", "own-mode")},
      {inTiff, dir + "/mode-tiff.pam", kReadFault, Before::kFile, "", "", 'f', &refTiff, 0,
       false, alter("1", "mode")},
      {inTiff, dir + "/xattr-tiff.pam", kReadFault, Before::kNothing, "", "", 'f', &refTiff, 0,
       false, alter("1", "xattr")},
      {inJp2, dir + "/atime-jp2.png", kReadFault, Before::kFile, "", "", 'f', &refJp2, 0, false,
       alter("1", "atime")},
      {large, dir + "/large.pam", kPlain, Before::kFile, large, "larger than 2147483647 bytes",
       'f', nullptr},
  };
  zr_test::ClosedFolder closed(dir + "/closed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    ASSERT_EQ(zr_test::MakeBefore(c.out, c.before), "");
    if (c.closed && !closed.Close()) {
      // Nothing here can refuse this user a new file.
      std::cout << "[ SKIPPED  ] the row of " << c.out << ": " << closed.why() << std::endl;
      continue;
    }
    const std::string fifo = dir + "/in.fifo";
    std::string command =
        kTool + " '" + c.in + "' '" + c.out + "' >/dev/null 2>'" + dir + "/err.txt'";
    if (c.how == kFromPipe) {
      command = "cat '" + c.in + "' | " + kTool + " /dev/stdin '" + c.out + "' >/dev/null 2>'" +
                dir + "/err.txt'";
    } else if (c.how == kFromFifo) {
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      command = "cat '" + c.in + "' >'" + fifo + "' & " + kTool + " '" + fifo + "' '" + c.out +
                "' >/dev/null 2>'" + dir + "/err.txt'; status=$?; wait; exit $status";
    } else if (c.how == kToStdout) {
      std::filesystem::create_symlink("/dev/stdout", c.out);
      command = kTool + " '" + c.in + "' '" + c.out + "' >'" + dir + "/stdout.bin' 2>'" + dir +
                "/err.txt'";
    } else if (c.how == kNoSpace) {
      command = zr_test::UnderFaults("ZR_NO_SPACE_AFTER=4096") + command;
    } else if (c.how == kReadFault) {
      command = zr_test::UnderFaults(c.faults) + command;
    }
    std::string why;
    int status = -1;
    if (c.how == kIntoFifo) {
      status = zr_test::RunIntoFifo(command, c.out);
    } else if (c.how == kSizeLimit) {
      status = zr_test::RunWithFileSizeLimit(command, 1024);
    } else if (c.how == kSignalled || c.how == kSignalIgnored) {
      status = zr_test::SignalInTheMiddle(
          command, 2, c.signal, c.how == kSignalIgnored,
          [&] {
            if (c.closed) {
              const std::string part = zr_test::FileBytes(c.out);
              return !part.empty() && refPam.compare(0, part.size(), part) == 0
                         ? std::string()
                         : "the file in place does not hold the first part of the image";
            }
            return zr_test::HiddenFiles(dir).size() == 1 ? std::string()
                                                         : "not one new file while it writes";
          },
          &why);
    } else if (c.how == kReadFails) {
      // Every read in turn, of those of a run without faults.
      ASSERT_TRUE(copy(c.in));
      ASSERT_EQ(zr_test::ExitStatus(system(
                    (zr_test::UnderFaults("ZR_TOOL_FAULTS_REPORT='" + report + "'") + kTool +
                     " '" + c.in + "' '" + dir + "/count.pam' >/dev/null 2>&1")
                        .c_str())),
                0);
      const long reads = zr_test::ReadsMade(report);
      EXPECT_GE(reads, 2);
      const std::string expected = "imgconv: " + c.named + ": " + c.reason + "\n";
      for (long at = 1; at <= reads && why.empty(); at++) {
        ASSERT_TRUE(copy(c.in));
        status = zr_test::ExitStatus(system(
            (zr_test::UnderFaults("ZR_FAIL_AT_READ=" + std::to_string(at)) + command).c_str()));
        const std::string said = zr_test::FileBytes(dir + "/err.txt");
        why = status != 1 || said != expected
                  ? "read " + std::to_string(at) + ": status " + std::to_string(status) +
                        ", said " + said
                  : zr_test::CheckAfter(c.out, c.before, nullptr);
        if (why.empty() && !zr_test::HiddenFiles(dir).empty())
          why = "read " + std::to_string(at) + ": " + zr_test::HiddenFiles(dir)[0] + " is left";
      }
      std::filesystem::remove(dir + "/count.pam");
    } else if (c.how == kMemory || c.how == kMemoryAtStart) {
      long runs = 0;
      const std::string& ref = c.in == jpeg                 ? refJpeg
                               : c.in != input              ? reference(c.in, c.out)
                               : c.out.back() == 'm' ? refPam
                                                            : refPng;
      why = zr_test::RefuseEachAllocation(
          command, dir + "/report.txt",
          [&](int st, long) {
            std::string wrong =
                zr_test::AfterRefusal(st, c.out, c.before, ref, dir + "/err.txt", nullptr);
            // The tool's line, last: of the input or of the output.
            const std::string said = zr_test::FileBytes(dir + "/err.txt");
            const size_t line = said.rfind('\n', said.size() >= 2 ? said.size() - 2 : 0);
            const std::string last = said.substr(line == std::string::npos ? 0 : line + 1);
            if (wrong.empty() && st == 1 &&
                last != "imgconv: " + c.in + ": out of memory\n" &&
                last != "imgconv: " + c.out + ": out of memory\n")
              wrong = "said " + said;
            return wrong;
          },
          &runs, c.how == kMemory ? c.in : "", c.faults, c.every);
      status = why.empty() ? 1 : -1;
      EXPECT_GT(runs, 10) << "allocations of a conversion";
    } else {
      if (c.how == kReadFault) {
        ASSERT_TRUE(copy(c.in));
        std::filesystem::remove(report);
      }
      status = zr_test::ExitStatus(system(command.c_str()));
      if (c.faults.find("ZR_ALTER=") != std::string::npos) {
        EXPECT_TRUE(zr_test::Altered(report)) << "not done";
      }
    }
    std::filesystem::remove(fifo);
    EXPECT_EQ(why, "");
    if (c.how == kSignalled) {
      EXPECT_EQ(status, 128 + c.signal);
      EXPECT_EQ(zr_test::FileBytes(dir + "/err.txt"), "");
    } else if (c.how != kMemory && c.how != kMemoryAtStart) {
      EXPECT_EQ(status, c.written ? 0 : 1);
      EXPECT_EQ(zr_test::FileBytes(dir + "/err.txt"),
                c.written ? "" : "imgconv: " + c.named + ": " + c.reason + "\n");
    }
    EXPECT_EQ(zr_test::PathKind(c.out), c.kind);
    if (c.closed) {
      EXPECT_TRUE(closed.Open()) << closed.why();
      EXPECT_EQ(zr_test::CheckEmptied(c.out), "");
      EXPECT_EQ(zr_test::CheckEmptied(c.out + ".also"), "");
      EXPECT_EQ(zr_test::HiddenFiles(dir + "/closed"), std::vector<std::string>());
    } else if (c.how == kToStdout) {
      EXPECT_EQ(zr_test::FileBytes(dir + "/stdout.bin"), *c.written);
    } else if (c.kind != 'p' && c.out.find("/full.") == std::string::npos) {
      EXPECT_EQ(zr_test::CheckAfter(c.out, c.before, c.written), "");
    }
    EXPECT_EQ(zr_test::HiddenFiles(dir), std::vector<std::string>());
  }
  EXPECT_EQ(zr_test::PathKind("/dev/full"), 'c');
  std::filesystem::remove_all(dir);
}

// What needs another user than root: an input the user may not read (a
// file of mode 600 read as user nobody when the test runs as root) gives
// the system's reason; an output in a folder the user may not write into
// is written in place when the file itself may be written (no file can be
// made beside it), and is refused when it may not; as nobody, a file of
// root's (mode 0666) in nobody's own folder, whose owner a new file could
// not have, is written in place too. Each file keeps its owner, group and
// mode.
TEST(ImgConv, FilesOfAnotherUser) {
  const std::string dir = OutPath() + "-dir";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/closed");
  const std::string input = zr_test::DataPath("photos/camera.png");
  const std::string unreadable = dir + "/unreadable.png";
  std::filesystem::copy_file(input, unreadable);
  ASSERT_EQ(RunTool("'" + input + "' '" + dir + "/ref.pam'"), 0);
  zr_test::Spit(dir + "/closed/open.pam", zr_test::OldOutput());
  zr_test::Spit(dir + "/closed/shut.pam", zr_test::OldOutput());
  // Root reads and writes any file: the tool then runs as nobody, in a
  // folder it may pass through.
  const bool root = geteuid() == 0;
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  if (root) {
    ASSERT_EQ(system("command -v setpriv >/dev/null"), 0) << "setpriv (util-linux) is missing";
    if (system((asNobody + "test -x " + kTool).c_str()) != 0)
      GTEST_SKIP() << "user nobody cannot run " << kTool << " (a folder above it is closed)";
  }
  namespace fs = std::filesystem;
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(unreadable, fs::perms(root ? 0600 : 0));
  fs::permissions(dir + "/closed/open.pam", fs::perms(0666));
  fs::permissions(dir + "/closed/shut.pam", fs::perms(root ? 0644 : 0444));
  fs::create_directories(dir + "/own");
  zr_test::Spit(dir + "/own/root.pam", zr_test::OldOutput());
  fs::permissions(dir + "/own/root.pam", fs::perms(0666));
  if (root) {
    ASSERT_EQ(system(("chown nobody:nogroup '" + dir + "/own'").c_str()), 0);
  }
  fs::permissions(dir + "/closed", fs::perms(0555));
  const std::string run = root ? asNobody + kTool : kTool;
  const struct {
    std::string in, out;
    int status;
    std::string message;  // standard error
    std::string after;    // what `out` holds afterwards
  } cases[] = {
      {unreadable, dir + "/o.pam", 1, "imgconv: " + unreadable + ": Permission denied\n", ""},
      {input, dir + "/closed/open.pam", 0, "", zr_test::FileBytes(dir + "/ref.pam")},
      {input, dir + "/closed/shut.pam", 1,
       "imgconv: " + dir + "/closed/shut.pam: Permission denied\n", zr_test::OldOutput()},
      {input, dir + "/own/root.pam", 0, "", zr_test::FileBytes(dir + "/ref.pam")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string rights = fs::exists(c.out) ? zr_test::Rights(c.out) : "";
    const std::string command =
        run + " '" + c.in + "' '" + c.out + "' >/dev/null 2>'" + dir + "/err.txt'";
    EXPECT_EQ(zr_test::ExitStatus(system(command.c_str())), c.status);
    EXPECT_EQ(zr_test::FileBytes(dir + "/err.txt"), c.message);
    EXPECT_EQ(zr_test::FileBytes(c.out), c.after);
    if (!rights.empty()) {
      EXPECT_EQ(zr_test::Rights(c.out), rights);
    }
  }
  EXPECT_EQ(zr_test::HiddenFiles(dir + "/closed"), std::vector<std::string>());
  EXPECT_EQ(zr_test::HiddenFiles(dir + "/own"), std::vector<std::string>());
  fs::permissions(dir + "/closed", fs::perms(0755));
  fs::remove_all(dir);
}

// On a file system that fills up while the output is written, the old
// output stays whole and nothing else is left there.
TEST(ImgConv, AFullFileSystemLeavesTheOldOutput) {
  const std::string dir = OutPath() + "-dir";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    zr_test::SmallTmpfs fs(dir + "/fs", 8);
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    for (const char* name : {"/fs/o.pam", "/fs/o.png"}) {
      SCOPED_TRACE(name);
      const std::string out = dir + name;
      zr_test::Spit(out, zr_test::OldOutput());
      std::string err;
      EXPECT_EQ(RunTool("'" + zr_test::DataPath("photos/camera.png") + "' '" + out + "'", &err), 1);
      EXPECT_EQ(err, "imgconv: " + out + ": No space left on device\n");
      EXPECT_EQ(zr_test::FileBytes(out), zr_test::OldOutput());
      EXPECT_EQ(zr_test::HiddenFiles(dir + "/fs"), std::vector<std::string>());
      std::filesystem::remove(out);
    }
  }
  std::filesystem::remove_all(dir);
}

// A PNG of a few dozen bytes that claims width x height RGB pixels.
void WritePngClaim(const std::string& path, uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&png](const char* type, const std::string& body) {
    std::string c(type, 4);
    c += body;
    const uint32_t n = uint32_t(body.size());
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.data()), uInt(c.size())));
    png += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    png += c;
    png += {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
  };
  std::string ihdr;
  for (uint32_t v : {width, height}) ihdr += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk("IHDR", ihdr);
  // One zero byte compressed: far from enough data for the first row.
  uint8_t zero = 0, packed[64];
  uLongf packedSize = sizeof(packed);
  ASSERT_EQ(compress(packed, &packedSize, &zero, 1), Z_OK);
  chunk("IDAT", std::string(reinterpret_cast<char*>(packed), packedSize));
  chunk("IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

TEST(ImgConv, PixelLimitRefusesHugeClaimsBeforeAllocating) {
  std::string err;
  for (uint32_t side : {23000u, 60000u}) {
    SCOPED_TRACE(side);
    const std::string input = OutPath() + std::to_string(side) + ".png";
    WritePngClaim(input, side, side);
    EXPECT_EQ(RunTool("'" + input + "' '" + OutPath() + ".pam'", &err), 3);
    EXPECT_NE(err.find("exceeds the limit of 268435456 pixels"), std::string::npos) << err;
  }
  // Neither refusal came near the 1.6 GB the smaller claim's bitmap takes.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "kB";

  // The limit is width times height: equal passes, one less is refused.
  const std::string rgb = zr_test::DataPath("png/pngsuite/basn2c08.png");  // 32 x 32
  EXPECT_EQ(RunTool("--max-pixels 1024 '" + rgb + "' '" + OutPath() + ".pam'"), 0);
  EXPECT_EQ(RunTool("--max-pixels 1023 '" + rgb + "' '" + OutPath() + ".pam'", &err), 3);
  EXPECT_NE(err.find("image of 32 x 32 pixels exceeds the limit of 1023 pixels"), std::string::npos) << err;
  EXPECT_EQ(RunTool("--max-pixels 0 '" + rgb + "' '" + OutPath() + ".pam'"), 0);
  for (const char* bad : {"--max-pixels", "--max-pixels -1 a.png b.pam", "--max-pixels 1e9 a.png b.pam"})
    EXPECT_EQ(RunTool(bad), 2) << bad;
}

// An input that can be read only once is held whole, and no more than once:
// a pipe of 256 MiB (a small JPEG, then zeros past its end) takes little
// more than its bytes, where a buffer grown by doubling took twice them.
TEST(ImgConv, APipeIsHeldOnce) {
  const std::string jpeg = zr_test::DataPath("jpeg/camera_gray.jpg");  // 512 x 512 grey
  const uint64_t bytes = uint64_t(256) << 20;
  const std::string command = "{ cat '" + jpeg + "'; head -c $((" + std::to_string(bytes) +
                              " - $(stat -c %s '" + jpeg + "'))) /dev/zero; } | " + kTool +
                              " /dev/stdin '" + OutPath() + ".pam' >/dev/null";
  ASSERT_EQ(WEXITSTATUS(system(command.c_str())), 0);
  EXPECT_EQ(ReadPam(OutPath() + ".pam").data.size(), size_t(512 * 512));
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // Half as much again leaves room for the program, its image and a
  // sanitizer's shadow of what it allocates, not for a second copy.
  EXPECT_LT(uint64_t(usage.ru_maxrss), (bytes + bytes / 2) >> 10) << "kB";
  std::filesystem::remove(OutPath() + ".pam");
}

// A GIF's frames are read one after another from what was read of the file
// to count them, not read again from the file for each frame: 300 frames of
// a pixel, each after a comment of 255 bytes (some 80 KB, more than a block
// the input reads ahead), the last one's pixel the fourth colour.
TEST(ImgConv, AGifsFramesAreNotReadAgainEach) {
  std::string gif = std::string("GIF89a\x01\0\x01\0\x81\0\0", 13) +
                    std::string("\0\0\0\xFF\0\0\0\xFF\0\0\0\xFF", 12);
  for (int i = 0; i < 300; ++i) {
    const int codes = 4 | (i % 4) << 3 | 5 << 6;  // clear, the index, end: 3 bits each
    gif += std::string("\x21\xFE\xFF", 3) + std::string(255, 'c') + '\0';
    gif += std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02", 12) + char(codes & 0xFF) +
           char(codes >> 8) + '\0';
  }
  gif += ';';
  const std::string in = OutPath() + ".gif", out = OutPath() + ".pam";
  const std::string report = OutPath() + ".report";
  zr_test::Spit(in, gif);
  std::filesystem::remove(report);
  ASSERT_EQ(zr_test::ExitStatus(system((zr_test::UnderFaults("ZR_TOOL_FAULTS_REPORT='" + report +
                                                              "'") +
                                        kTool + " --frame 299 '" + in + "' '" + out +
                                        "' >/dev/null")
                                           .c_str())),
            0);
  EXPECT_EQ(ReadPam(out).data, (std::vector<uint8_t>{0, 0, 255}));
  const long reads = zr_test::ReadsMade(report);
  EXPECT_GT(reads, 0);
  EXPECT_LE(reads, 4);
  for (const std::string& path : {in, out, report}) std::filesystem::remove(path);
}

TEST(ImgConv, WritesPamOfMaskAndPaletteBitmaps) {
  CCodec_ModuleHost* host = ZR_StartImagingCore();
  CZR_DIBitmap grey;
  ASSERT_TRUE(grey.Create(3, 2, 0x208));  // grey with a separate alpha mask
  grey.ScanlineAt(0)[0] = 10;
  grey.AlphaMaskBitmap()->ScanlineAt(0)[0] = 77;
  std::string err;
  ASSERT_TRUE(ImgConv_WritePam(grey, OutPath() + "3.pam", err)) << err;
  Pam pam = ReadPam(OutPath() + "3.pam");
  EXPECT_EQ(pam.tuple, "GRAYSCALE_ALPHA");
  ASSERT_EQ(pam.data.size(), 12u);
  EXPECT_EQ(pam.data[0], 10);
  EXPECT_EQ(pam.data[1], 77);
  EXPECT_EQ(pam.data[3], 255);
  ZR_StopImagingCore(host);
}

// Every bitmap format the writers take, 13 x 3 pixels (a 1-bpp row ends in a
// partial byte), filled through the format's own memory layout: 1 bit
// (most significant first), an index byte, B G R, B G R A, and a separate
// 8-bit mask for alpha. The PAM gives each pixel's colour as grey or R G B
// (palette colours, the default palettes, the levels of a mask), then alpha;
// the PNG module gets each bitmap as it is, but for a two-colour bitmap with
// a grey palette (a JBIG2 page), which it gets as 8-bit grey, as before.
TEST(ImgConv, WritesEveryBitmapFormatAsPamAndPng) {
  enum PaletteKind { kNone, kGrey, kColour };
  struct Case {
    uint32_t format;
    PaletteKind palette;
    const char* tuple;
    int pngType, pngDepth;  // -1: the PNG module refuses the format
  };
  const Case cases[] = {
      {0x001, kNone, "GRAYSCALE", PNG_COLOR_TYPE_GRAY, 1},
      {0x001, kGrey, "GRAYSCALE", PNG_COLOR_TYPE_GRAY, 8},
      {0x001, kColour, "RGB", PNG_COLOR_TYPE_PALETTE, 1},
      {0x008, kNone, "GRAYSCALE", PNG_COLOR_TYPE_GRAY, 8},
      {0x008, kGrey, "GRAYSCALE", PNG_COLOR_TYPE_PALETTE, 8},
      {0x008, kColour, "RGB", PNG_COLOR_TYPE_PALETTE, 8},
      {0x101, kNone, "GRAYSCALE", PNG_COLOR_TYPE_GRAY, 1},
      {0x108, kNone, "GRAYSCALE", PNG_COLOR_TYPE_GRAY, 8},
      {0x208, kNone, "GRAYSCALE_ALPHA", -1, 0},
      {0x208, kColour, "RGB_ALPHA", -1, 0},
      {0x018, kNone, "RGB", PNG_COLOR_TYPE_RGB, 8},
      {0x218, kNone, "RGB_ALPHA", -1, 0},
      {0x020, kNone, "RGB", PNG_COLOR_TYPE_RGB, 8},
      {0x220, kNone, "RGB_ALPHA", PNG_COLOR_TYPE_RGB_ALPHA, 8},
  };
  const int w = 13, h = 3;
  auto bit = [](int x, int y) { return (x * 7 + y * 3) % 5 < 2 ? 1 : 0; };
  auto index = [](int x, int y) { return (x * 37 + y * 101 + 5) & 0xFF; };
  auto rgb = [](int x, int y) { return uint32_t(x * 0x1F3D5B + y * 0x70A1C3) & 0xFFFFFF; };
  auto alphaAt = [](int x, int y) { return uint8_t(x * 53 + y * 29 + 1); };
  CCodec_ModuleHost* host = ZR_StartImagingCore();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << " palette "
                                    << c.palette);
    const int bpp = int(c.format & 0xFF);
    const bool mask = (c.format >> 8) == 1;
    CZR_DIBitmap bmp;
    ASSERT_TRUE(bmp.Create(w, h, c.format));
    std::vector<uint32_t> palette;
    for (int i = 0; i < (bpp == 1 ? 2 : 256) && c.palette != kNone; ++i) {
      if (c.palette == kGrey)  // white, black for 1 bpp; a falling ramp for 8
        palette.push_back(0xFF000000u | (bpp == 1 ? (i ? 0u : 0xFFFFFFu) : uint32_t(255 - i) * 0x010101u));
      else
        palette.push_back(0xFF000000u | uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i * 7 & 0xFF));
    }
    if (!palette.empty()) bmp.AssignPalette(palette.data(), int(palette.size()));
    // Each pixel's colour 0xRRGGBB and alpha, as the writers must give them.
    std::vector<uint32_t> colours;
    std::vector<uint8_t> alphas;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = bmp.ScanlineAt(y);
      for (int x = 0; x < w; ++x) {
        uint32_t colour;
        uint8_t alpha = 255;
        if (bpp == 1) {
          const int b = bit(x, y);
          if (b) row[x / 8] |= uint8_t(0x80 >> (x % 8));
          colour = !palette.empty() ? palette[b] & 0xFFFFFF : b ? 0xFFFFFF : 0;
        } else if (bpp == 8) {
          const int i = index(x, y);
          row[x] = uint8_t(i);
          colour = !palette.empty() && !mask ? palette[i] & 0xFFFFFF : uint32_t(i) * 0x010101u;
        } else {
          colour = rgb(x, y);
          uint8_t* p = row + x * (bpp / 8);
          p[0] = uint8_t(colour), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour >> 16);
          if (bpp == 32) p[3] = c.format == 0x220 ? alphaAt(x, y) : 0x5A;  // 0x020: not used
          if (c.format == 0x220) alpha = alphaAt(x, y);
        }
        if (bmp.AlphaMaskBitmap()) {
          bmp.AlphaMaskBitmap()->ScanlineAt(y)[x] = alphaAt(x, y);
          alpha = alphaAt(x, y);
        }
        colours.push_back(colour);
        alphas.push_back(alpha);
      }
    }
    const bool grey = std::string(c.tuple).find("GRAY") == 0;
    const bool withAlpha = std::string(c.tuple).find("ALPHA") != std::string::npos;
    // The samples of a pixel: grey or R G B, then alpha when asked for.
    auto samples = [&](bool asGrey, bool alpha) {
      std::vector<uint8_t> out;
      for (size_t i = 0; i < colours.size(); ++i) {
        if (asGrey) {
          out.push_back(uint8_t(colours[i]));
        } else {
          out.insert(out.end(), {uint8_t(colours[i] >> 16), uint8_t(colours[i] >> 8), uint8_t(colours[i])});
        }
        if (alpha) out.push_back(alphas[i]);
      }
      return out;
    };

    std::string err;
    ASSERT_TRUE(ImgConv_WritePam(bmp, OutPath() + ".pam", err)) << err;
    const Pam pam = ReadPam(OutPath() + ".pam");
    EXPECT_EQ(pam.tuple, c.tuple);
    EXPECT_EQ(pam.width, w);
    EXPECT_EQ(pam.height, h);
    EXPECT_EQ(pam.depth, (grey ? 1 : 3) + (withAlpha ? 1 : 0));
    EXPECT_EQ(pam.data, samples(grey, withAlpha));

    const bool written = ImgConv_WritePng(host, bmp, OutPath() + ".png", err);
    ASSERT_EQ(written, c.pngType >= 0) << err;
    if (!written) continue;
    int type = -1, depth = 0;
    const png_test::Image png = png_test::ReadWithLibpng(
        zr_test::ReadFileBytes(OutPath() + ".png"), [&](png_structp p, png_infop i) {
          type = png_get_color_type(p, i);
          depth = png_get_bit_depth(p, i);
          png_set_expand(p);  // palette to R G B, 1-bit grey to 8 bits
        });
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(type, c.pngType);
    EXPECT_EQ(depth, c.pngDepth);
    ASSERT_EQ(png.width, w);
    ASSERT_EQ(png.height, h);
    const bool pngGrey = type == PNG_COLOR_TYPE_GRAY;
    const std::vector<uint8_t> want = samples(pngGrey, type == PNG_COLOR_TYPE_RGB_ALPHA);
    const size_t lineBytes = want.size() / h;
    ASSERT_EQ(size_t(png.rowBytes), lineBytes);
    EXPECT_EQ(png.pixels, want);
  }
  ZR_StopImagingCore(host);
}

// Bitmaps over blocks of their own: a new block is not cleared but for the
// bytes after each row's pixels and the slack after the last row; sizes a
// bitmap cannot have, and blocks the memory manager refuses, give null; an
// adopted block is the bitmap's buffer, freed with it (or at once when the
// bitmap cannot be made: LeakSanitizer watches the sanitizer build).
TEST(ImgConv, BlockBitmapsHoldTheirBlocks) {
  std::unique_ptr<CZR_DIBitmap> rgb(ImgConvBlockBitmap::ForOverwrite(13, 3, 0x018));
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->GetFormat(), 0x018u);
  EXPECT_EQ(rgb->GetPitch(), 40);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(rgb->ScanlineAt(y)[39], 0) << y;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rgb->GetBuffer()[120 + i], 0) << i;
  std::unique_ptr<CZR_DIBitmap> argb(ImgConvBlockBitmap::ForOverwrite(5, 2, 0x220));
  ASSERT_NE(argb, nullptr);
  EXPECT_EQ(argb->GetPitch(), 20);
  EXPECT_EQ(argb->AlphaMaskBitmap(), nullptr);

  EXPECT_EQ(ImgConvBlockBitmap::ForOverwrite(0, 3, 0x018), nullptr);
  EXPECT_EQ(ImgConvBlockBitmap::ForOverwrite(3, -1, 0x008), nullptr);
  EXPECT_EQ(ImgConvBlockBitmap::ForOverwrite(0x7FFFFFFF, 1, 0x020), nullptr);  // a row beyond 31 bits
  EXPECT_EQ(ImgConvBlockBitmap::ForOverwrite(1, 0x20000000, 0x020), nullptr);  // rows beyond 31 bits
  // 0x7FFFFFFC bytes of rows pass, but not with the slack: the memory
  // manager refuses the block.
  EXPECT_EQ(ImgConvBlockBitmap::ForOverwrite(1, 0x1FFFFFFF, 0x020), nullptr);

  uint8_t* block = static_cast<uint8_t*>(ZR_MemAlloc(8 * 3, 1, 0));
  ASSERT_NE(block, nullptr);
  std::unique_ptr<CZR_DIBitmap> page(ImgConvBlockBitmap::Adopt(block, 60, 3, 8, 0x001));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetBuffer(), block);
  EXPECT_EQ(page->ScanlineAt(2), block + 16);
  for (int pitch : {7, -8}) {  // too short for 60 pixels; negative
    uint8_t* refused = static_cast<uint8_t*>(ZR_MemAlloc(8 * 3, 1, 0));
    EXPECT_EQ(ImgConvBlockBitmap::Adopt(refused, 60, 3, pitch, 0x001), nullptr) << pitch;
  }
  EXPECT_EQ(ImgConvBlockBitmap::Adopt(nullptr, 60, 3, 8, 0x001), nullptr);
}

// Decoding an image asks for no font: the whole process, imaging-core
// start-up and shut-down included, opens no font file and never reads
// fontconfig's configuration or cache (font folders, /etc/fonts and
// fontconfig's folders all show as paths holding one of the words below).
TEST(ImgConv, DecodingAPngOpensNoFontFile) {
  ASSERT_EQ(system("strace -V >/dev/null 2>&1"), 0) << "strace is missing (package strace)";
  const std::string trace = OutPath() + ".trace";
  const std::string input = zr_test::DataPath("png/pngsuite/basn2c08.png");
  // LeakSanitizer cannot work under a tracer: a sanitizer build traces the
  // tool without it.
  const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                              "strace -f -qq -e trace=%file -o '" + trace + "' " + kTool + " '" +
                              input + "' '" + OutPath() + ".pam' >/dev/null 2>&1";
  const int rc = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "failed (is strace usable here?): " << command;
  std::ifstream in(trace);
  std::string line, fontCalls;
  bool sawInput = false;
  while (std::getline(in, line)) {
    sawInput = sawInput || line.find(input) != std::string::npos;
    for (const char* word : {"/fonts", "/.fonts", "/fontconfig"}) {
      if (line.find(word) != std::string::npos) {
        fontCalls += line + "\n";
        break;
      }
    }
  }
  EXPECT_TRUE(sawInput) << "the trace misses the tool's own file calls";
  EXPECT_EQ(fontCalls, "");
}

// The libraries the platform and the codecs load on first use stay unloaded
// when a PNG or a JPEG is decoded: the process opens none of their files.
TEST(ImgConv, DecodingLoadsNoLibraryOfOtherPaths) {
  ASSERT_EQ(system("strace -V >/dev/null 2>&1"), 0) << "strace is missing (package strace)";
  for (const char* name : {"png/pngsuite/basn2c08.png", "jpeg/astronaut_q90_420.jpg"}) {
    SCOPED_TRACE(name);
    const std::string trace = OutPath() + ".trace";
    const std::string input = zr_test::DataPath(name);
    const std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                "strace -f -qq -e trace=openat,open -o '" + trace + "' " + kTool +
                                " '" + input + "' '" + OutPath() + ".pam' >/dev/null 2>&1";
    const int rc = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "failed: " << command;
    std::ifstream in(trace);
    std::string line, loaded;
    bool sawJpeg = false;
    while (std::getline(in, line)) {
      if (line.find("= -1") != std::string::npos) continue;  // a path searched, not opened
      sawJpeg = sawJpeg || line.find("libjpeg.so") != std::string::npos;
      for (const char* lib : {"libX11.so", "libxcb.so", "libXcursor.so", "libcairo.so",
                              "libfontconfig.so", "libfreetype.so", "libharfbuzz.so",
                              "libfribidi.so", "libtiff.so", "liblcms2.so", "libcurl.so"}) {
        if (line.find(lib) != std::string::npos) loaded += line + "\n";
      }
    }
    EXPECT_TRUE(sawJpeg) << "the trace misses the tool's own libraries";
    EXPECT_EQ(loaded, "");
  }
}

}  // namespace
