// The image tool on BMP, JBIG2, GIF and TIFF files: recognised by their content,
// written as PAM and compared with the shared references; frames out of
// range and files still wanting input end with status 1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/codecs/image_test_util.h"
#include "../../core/codecs/png_test_util.h"
#include "../../core/codecs/jbig2/jbig2_test_util.h"

namespace {

const std::string kTool = std::string(ZR_BUILD_DIR) + "/tools/imgconv/imgconv";

// The name of the running test is part of the path, so tests do not overwrite each other's files,
// while the same suffix within one test names the same file again. It can be called only while a
// test runs, since there is no current test info otherwise.
std::string OutPath(const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(ZR_BUILD_DIR) + "/imgconv_formats_" + info->name() + suffix;
}

// Runs the tool through the shell and returns its exit status. Callers must quote the paths in
// `args` themselves. The redirection empties the error file on each run, so `err` receives the
// messages of this run alone.
int RunTool(const std::string& args, std::string* err = nullptr) {
  const std::string errFile = OutPath(".err");
  const int rc = system((kTool + " " + args + " >/dev/null 2>'" + errFile + "'").c_str());
  if (err) {
    std::ifstream in(errFile);
    err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return WEXITSTATUS(rc);
}

// A PAM as 8-bit RGBA (alpha 255 when the file has none).
codec_test::Rgba ReadPam(const std::string& path) {
  codec_test::Rgba out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int depth = 0;
  // The header is read line by line and keys other than these three are skipped. Reading the
  // ENDHDR line also consumes its newline, which leaves the stream on the first sample byte.
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream ss(line);
    std::string key;
    ss >> key;
    if (key == "WIDTH") ss >> out.width;
    if (key == "HEIGHT") ss >> out.height;
    if (key == "DEPTH") ss >> depth;
  }
  const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  // The samples must fill the picture exactly. A missing file, a short one or one with bytes left
  // over returns with `ok` still false, which callers check before they look at pixels.
  if (depth < 1 || data.size() != size_t(out.width) * out.height * depth) return out;
  for (size_t i = 0; i < size_t(out.width) * out.height; ++i) {
    const uint8_t* p = data.data() + i * depth;
    // Depths 1 and 2 are grey, depths 2 and 4 end in alpha. With depth 2 the bytes 80, 10 become
    // 80, 80, 80, 10; with depth 1 a lone 80 becomes 80, 80, 80, 255.
    const bool grey = depth <= 2, alpha = depth == 2 || depth == 4;
    out.pixels.insert(out.pixels.end(), {p[0], grey ? p[0] : p[1], grey ? p[0] : p[2],
                                         alpha ? p[depth - 1] : uint8_t(255)});
  }
  out.ok = true;
  return out;
}

// The tool's PAM of `input` (frame `frame`) against a reference PNG, every
// channel within `tolerance`; alpha compared when `alpha`.
void ExpectToolLikeReference(const std::string& input, int frame, const std::string& reference,
                             int tolerance, bool alpha) {
  SCOPED_TRACE(input + " frame " + std::to_string(frame));
  const std::string pam = OutPath(".pam");
  std::string err;
  // A failed ASSERT returns from this helper only, so a caller's loop goes on with its next file
  // or frame. The trace above tells which one failed.
  ASSERT_EQ(RunTool("--frame " + std::to_string(frame) + " '" + zr_test::DataPath(input) + "' '" +
                        pam + "'",
                    &err),
            0)
      << err;
  const codec_test::Rgba got = ReadPam(pam);
  const codec_test::Rgba want = codec_test::ReadPngRgba(zr_test::DataPath(reference));
  ASSERT_TRUE(got.ok);
  ASSERT_TRUE(want.ok);
  // The sizes must agree before the loops, as the same x and y index both pictures.
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      for (int c = 0; c < (alpha ? 4 : 3); ++c) {
        // Where the reference is transparent only the alpha counts.
        if (alpha && want.At(x, y)[3] == 0 && c < 3) continue;
        ASSERT_LE(std::abs(got.At(x, y)[c] - want.At(x, y)[c]), tolerance)
            << "x " << x << " y " << y << " c " << c;
      }
}

TEST(ImgConvFormats, BmpFilesBecomeTheirReferences) {
  // Tolerance 0 asks for the exact colours; alpha is left out of the comparison.
  for (const char* name : {"pal1", "pal4rle", "pal8", "pal8os2", "pal8topdown", "rgb24",
                           "rgb32", "rgb32bf"})
    ExpectToolLikeReference(std::string("bmp/bmpsuite/g/") + name + ".bmp", 0,
                            std::string("bmp/bmpsuite/g/") + name + ".ref.png", 0, false);
  // The end of bitmap before the last row: the rest stays palette index 0.
  ExpectToolLikeReference("bmp/bmpsuite/q/pal8rlecut.bmp", 0, "bmp/bmpsuite/q/pal8rlecut.ref.png",
                          1, false);
}

TEST(ImgConvFormats, BmpFailures) {
  std::string err;
  const std::string pam = " '" + OutPath(".pam") + "'";
  // The exit status tells failures apart: 1 for a file that cannot be decoded or a frame it does
  // not have, 2 for an argument that cannot be parsed, such as the frame "x", and 3 for a picture
  // above the pixel limit.
  EXPECT_EQ(RunTool("'" + zr_test::DataPath("bmp/bmpsuite/g/pal8v5.bmp") + "'" + pam, &err), 1);
  EXPECT_NE(err.find("Unsupported Bmp File"), std::string::npos) << err;
  EXPECT_EQ(RunTool("'" + zr_test::DataPath("bmp/bmpsuite/b/shortfile.bmp") + "'" + pam, &err), 1);
  EXPECT_NE(err.find("truncated"), std::string::npos) << err;
  EXPECT_EQ(RunTool("--frame 1 '" + zr_test::DataPath("bmp/bmpsuite/g/pal8.bmp") + "'" + pam), 1);
  EXPECT_EQ(RunTool("--frame x '" + zr_test::DataPath("bmp/bmpsuite/g/pal8.bmp") + "'" + pam), 2);
  // 127 x 64 pixels, refused from the header above the limit.
  const std::string pal8 = " '" + zr_test::DataPath("bmp/bmpsuite/g/pal8.bmp") + "'";
  // The limit is inclusive: 127 * 64 = 8128 passes, and 8127 is refused.
  EXPECT_EQ(RunTool("--max-pixels 8128" + pal8 + pam), 0);
  EXPECT_EQ(RunTool("--max-pixels 8127 --frame 0" + pal8 + pam, &err), 3);
  EXPECT_NE(err.find("exceeds the limit"), std::string::npos) << err;
}

TEST(ImgConvFormats, GifFramesBecomeTheCoalescedReferences) {
  // The number is the count of frames to compare, and frame k has its own reference ending in
  // ".ref-k.png". Alpha is compared here because GIF pixels can be transparent.
  const std::pair<const char*, int> files[] = {
      {"coffee_256", 1}, {"coffee_interlaced", 1}, {"chelsea_2colors", 1},
      {"chelsea_transparent", 1}, {"animated_3frames", 3}, {"animated_offsets", 24}};
  for (const auto& file : files)
    for (int k = 0; k < file.second; ++k)
      ExpectToolLikeReference(std::string("gif/") + file.first + ".gif", k,
                              std::string("gif/") + file.first + ".ref-" + std::to_string(k) +
                                  ".png",
                              0, true);
}

TEST(ImgConvFormats, GifFailures) {
  std::string err;
  const std::string pam = " '" + OutPath(".pam") + "'";
  EXPECT_EQ(RunTool("'" + zr_test::DataPath("gif/coffee_truncated.gif") + "'" + pam, &err), 1);
  EXPECT_NE(err.find("truncated"), std::string::npos) << err;
  const std::string anim = " '" + zr_test::DataPath("gif/animated_3frames.gif") + "'";
  // Frames count from 0, so a file of three has frames 0 to 2 and 3 is the first one out of range.
  EXPECT_EQ(RunTool("--frame 3" + anim + pam), 1);
  // The logical screen is 128 x 128.
  EXPECT_EQ(RunTool("--max-pixels 16384 --frame 2" + anim + pam), 0);
  // One below 128 * 128 = 16384, which has just passed as the exact limit.
  EXPECT_EQ(RunTool("--max-pixels 16383" + anim + pam, &err), 3);
  EXPECT_NE(err.find("exceeds the limit"), std::string::npos) << err;
}

// Noise as a PNM of `channels` (1 grey, 3 RGB), `seed` picking it: it
// compresses to files about as large as its samples.
void WriteNoise(const std::string& path, int width, int height, int channels, uint32_t seed) {
  // The sums wrap modulo 2^32, so a given seed makes the same file on each run. The top byte is
  // taken because the low bits of such a generator repeat after short periods. Seed 1 steps to
  // 1015568748, whose top byte is 60.
  std::string pnm = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                    std::to_string(height) + "\n255\n";
  for (size_t i = 0; i < size_t(width) * height * channels; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pnm += char(seed >> 24);
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // another program opens it.
  std::ofstream(path, std::ios::binary) << pnm;
}

// BMP and GIF files of more than the megabyte the tool reads from them at
// a time, so that rows, RLE runs, LZW sub-blocks and a frame's position
// fall across its pieces (24-bit and RLE8 BMP, a GIF of three frames, the
// second one disposed back to what it covered): each frame, read from
// the file and through a pipe, gives ImageMagick's (coalesced) pixels.
TEST(ImgConvFormats, FilesOfManyPiecesGiveImageMagicksPixels) {
  const std::string grey = OutPath("_noise.pgm"), colour = OutPath("_noise.ppm");
  WriteNoise(grey, 1200, 1000, 1, 1);
  WriteNoise(colour, 1200, 1000, 3, 2);
  // Each `convert` string is followed directly by the quoted output path, so a trailing "BMP3:"
  // becomes the format prefix of that path. The brackets of the GIF entry are quoted to keep the
  // shell from reading them as its own syntax.
  const struct {
    const char* name;
    std::string convert;  // ImageMagick's arguments, the output last
    int frames;
  } files[] = {
      {"24.bmp", "'" + colour + "' -type TrueColor BMP3:", 1},
      {"8rle.bmp", "'" + grey + "' -type Palette -compress RLE BMP3:", 1},
      {"3.gif", "'" + grey + "' '(' '" + colour +
                    "' -crop 300x200+0+0 -colors 200 -set page +100+50 -set dispose previous ')' "
                    "'(' '" + grey + "' -crop 200x100+5+5 -set page +900+800 ')' ",
       3},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = OutPath(std::string("_") + file.name);
    const std::string pixels = OutPath(".rgba");
    // The first command makes the input file. The second decodes it again to raw RGBA with whole
    // frames one after another, which is the expected result. The test needs ImageMagick's convert
    // on the path and fails here without it.
    ASSERT_EQ(system(("convert " + file.convert + "'" + path + "' && convert '" + path +
                      "' -coalesce -depth 8 rgba:'" + pixels + "'")
                         .c_str()),
              0)
        << "convert (imagemagick)";
    const std::vector<unsigned char> want = zr_test::ReadFileBytes(pixels);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opening at the end makes the position the file's size. It must exceed 1 << 20 = 1048576
    // bytes, or the file would fit in one piece and the test would prove nothing about the joins.
    ASSERT_GT(in.tellg(), std::streamoff(1) << 20);
    // 1200 * 1000 * 4 = 4800000 bytes a frame, so frame 2 of the GIF starts at byte 9600000 of the
    // expected data.
    const size_t frameBytes = size_t(1200) * 1000 * 4;
    ASSERT_EQ(want.size(), frameBytes * size_t(file.frames));
    for (int k = 0; k < file.frames; ++k)
      for (const bool piped : {false, true}) {
        SCOPED_TRACE("frame " + std::to_string(k) + (piped ? ", through a pipe" : ""));
        const std::string pam = OutPath(".pam");
        // Both choices end with an opening quote, which the quote after `pam` closes. A pipe
        // cannot be rewound, so the piped run also shows that the tool manages by reading forward.
        const std::string args = "--frame " + std::to_string(k) + " " +
                                 (piped ? "/dev/stdin '" : "'" + path + "' '") + pam + "'";
        std::string err;
        // The status of a shell pipeline is that of its last command, so what is checked below is
        // the tool's status and not that of cat. The redirections appended at the end belong to
        // the tool as well.
        const int rc = system((piped ? "cat '" + path + "' | " + kTool + " " + args
                                     : kTool + " " + args)
                                  .append(" >/dev/null 2>'" + OutPath(".err") + "'")
                                  .c_str());
        ASSERT_EQ(WEXITSTATUS(rc), 0);
        const codec_test::Rgba got = ReadPam(pam);
        ASSERT_TRUE(got.ok);
        ASSERT_EQ(got.width, 1200);
        ASSERT_EQ(got.height, 1000);
        // ReadPam has already matched the sample count to the size, so exactly one frame of the
        // expected data is compared, alpha included.
        EXPECT_TRUE(std::equal(got.pixels.begin(), got.pixels.end(),
                               want.begin() + long(frameBytes * size_t(k))));
      }
  }
}

TEST(ImgConvFormats, Jbig2FilesGiveTheReferencePage) {
  // One uncompressed page serves as the reference for all the encodings listed below. A set pixel
  // in it is black, so it must come out as sample 0 and a clear one as 255.
  const jbig2_test::Page reference = jbig2_test::ReadBmp1(zr_test::DataPath("jbig2/ubc/042.bmp"));
  ASSERT_EQ(reference.width, 1728);
  for (const char* name : {"042_1", "042_3", "042_5", "042_7", "042_9", "042_11", "042_15",
                           "042_17", "042_19", "042_21", "042_23", "042_25"}) {
    SCOPED_TRACE(name);
    const std::string pam = OutPath(".pam");
    std::string err;
    ASSERT_EQ(RunTool("'" + zr_test::DataPath(std::string("jbig2/ubc/") + name + ".jb2") + "' '" +
                          pam + "'",
                      &err),
              0)
        << err;
    const codec_test::Rgba got = ReadPam(pam);
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.width, reference.width);
    ASSERT_EQ(got.height, reference.height);
    for (int y = 0; y < got.height; ++y)
      for (int x = 0; x < got.width; ++x)
        ASSERT_EQ(got.At(x, y)[0], reference.pixels[size_t(y) * got.width + x] ? 0 : 255)
            << "x " << x << " y " << y;
  }
  // As PNG a page is 8-bit grey, row for row its PAM's samples.
  for (const char* name : {"042_1", "042_11"}) {
    SCOPED_TRACE(name);
    const std::string input = "'" + zr_test::DataPath(std::string("jbig2/ubc/") + name + ".jb2") + "' '";
    const std::string pam = OutPath(".pam"), png = OutPath(".png");
    ASSERT_EQ(RunTool(input + pam + "'"), 0);
    ASSERT_EQ(RunTool(input + png + "'"), 0);
    // Neither starting value is an expected one, so the checks below also fail if the callback
    // never runs.
    int type = -1, depth = 0;
    // The callback gets at libpng's own structures while the file is being read, since the
    // returned image is used here only for its samples.
    const png_test::Image got = png_test::ReadWithLibpng(
        zr_test::ReadFileBytes(png), [&](png_structp p, png_infop i) {
          type = png_get_color_type(p, i);
          depth = png_get_bit_depth(p, i);
        });
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(type, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(depth, 8);
    const std::vector<uint8_t> bytes = zr_test::ReadFileBytes(pam);
    // The header is compared byte for byte, so the order of its lines and the single newlines
    // matter too. The size check that follows keeps the iterators within the file.
    const std::string header = "P7\nWIDTH 1728\nHEIGHT 2339\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    ASSERT_GT(bytes.size(), header.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(header.size())), header);
    // With both ends given, the comparison also fails when one side has more samples than the
    // other.
    EXPECT_TRUE(std::equal(bytes.begin() + long(header.size()), bytes.end(), got.pixels.begin(),
                           got.pixels.end()));
  }
  // The limit is checked on the finished page (1728 x 2339, striped or not).
  std::string err;
  const std::string pam = " '" + OutPath(".pam") + "'";
  for (const char* name : {"042_1", "042_9"}) {
    const std::string input = " '" + zr_test::DataPath(std::string("jbig2/ubc/") + name + ".jb2") + "'";
    // 1728 * 2339 = 4041792, so the exact pixel count passes and one less is refused with status
    // 3.
    EXPECT_EQ(RunTool("--max-pixels 4041792" + input + pam), 0);
    EXPECT_EQ(RunTool("--max-pixels 4041791" + input + pam, &err), 3);
    EXPECT_NE(err.find("exceeds the limit"), std::string::npos) << err;
  }
  // The T.88 sample (three pages in sequential organisation) gives its
  // first page, as jbig2dec does.
  const std::string first = OutPath(".pam");
  ASSERT_EQ(RunTool("'" + zr_test::DataPath("jbig2/t88/sampledata.jb2") + "' '" + first + "'", &err), 0)
      << err;
  const codec_test::Rgba got = ReadPam(first);
  const jbig2_test::Page page1 = jbig2_test::ReadPbm(
      zr_test::ReadFileBytes(zr_test::DataPath("jbig2/t88/sampledata_page1.ref.pbm")));
  ASSERT_TRUE(got.ok);
  // The page's own width and height are checked first because the loop computes its index into the
  // reference from the tool's width.
  ASSERT_EQ(got.width, page1.width);
  ASSERT_EQ(got.height, page1.height);
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      ASSERT_EQ(got.At(x, y)[0], page1.pixels[size_t(y) * got.width + x] ? 0 : 255)
          << "x " << x << " y " << y;
}

TEST(ImgConvFormats, TiffPagesBecomeTheirReferences) {
  for (const char* name : {"coffee_lzw", "coffee_tiled64", "camera_gray", "page_g4"})
    ExpectToolLikeReference(std::string("tiff/") + name + ".tif", 0,
                            std::string("tiff/") + name + ".ref.png", 0, false);
  // Frame 2 is the third page, so this reaches a page that is not the first in the file.
  ExpectToolLikeReference("tiff/multipage3.tif", 2, "photos/chelsea.png", 0, false);
}

TEST(ImgConvFormats, TiffFailures) {
  std::string err;
  const std::string pam = " '" + OutPath(".pam") + "'";
  const std::string pages = " '" + zr_test::DataPath("tiff/multipage3.tif") + "'";
  // Three pages are frames 0 to 2, so 3 is the first that does not exist.
  EXPECT_EQ(RunTool("--frame 3" + pages + pam, &err), 1);
  EXPECT_NE(err.find("No such frame"), std::string::npos) << err;
  // Page 0 is 512 x 512 pixels.
  EXPECT_EQ(RunTool("--max-pixels 262144" + pages + pam), 0);
  // Without a frame argument page 0 is taken: 512 * 512 = 262144 passes above, and one less is
  // refused.
  EXPECT_EQ(RunTool("--max-pixels 262143" + pages + pam, &err), 3);
  EXPECT_NE(err.find("exceeds the limit"), std::string::npos) << err;
  // The header of a file cut short names no directory that can be read.
  const std::string cut = OutPath(".tif");
  const auto bytes = zr_test::ReadDataFile("tiff/coffee_lzw.tif");
  // Keeps the first 4000 bytes, so the source file must be at least that long. The temporary
  // stream closes with the statement, before the tool reads the copy.
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 4000);
  EXPECT_EQ(RunTool("'" + cut + "'" + pam, &err), 1);
}

}  // namespace
