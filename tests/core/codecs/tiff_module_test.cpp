// The TIFF module: the shared TIFF files decoded into 32 bpp against
// ImageMagick's renderings, CMYK through the module's own conversion, the
// scanline paths, frame information, tags and raw strips against libtiff and
// tiffdump, written files read back by libtiff and described by tiffinfo,
// and hostile files ending cleanly.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/codecs/codec_startup.h"
#include "core/codecs/codec_tiff.h"
#include "core/foundation/zr_map.h"
#include "core/foundation/zr_stream.h"
#include "core/graphics/zr_dib.h"
#include "image_test_util.h"
#include "libtiff_strips.h"
#include "zr_temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Names are relative to the tiff directory of the shared test data; callers add the .tif extension
// themselves.
Bytes TiffFile(const std::string& name) { return zr_test::ReadDataFile("tiff/" + name); }

// A stream over bytes the test keeps alive.
struct Stream {
  // The vector is taken by non-const reference and its data pointer is handed to the stream, so it
  // must neither be resized nor destroyed while the stream is in use.
  explicit Stream(Bytes& bytes)
      : stream(ZR_CreateMemoryStream(bytes.data(), bytes.size(), false)) {}
  // Starts without content; the encoder tests write into a stream made this way and then take the
  // file out through Content().
  Stream() : stream(ZR_CreateMemoryStream(true)) {}
  // Releases the one reference the constructor obtained. Pass a Stream by reference, since a copy
  // would release the same pointer a second time. Decoder contexts made on the stream are
  // destroyed before it goes out of scope.
  ~Stream() { stream->Release(); }
  // Copies the written bytes out, so the result stays usable after the stream is released. A
  // stream without a buffer gives an empty vector.
  Bytes Content() {
    const uint8_t* p = stream->GetBuffer();
    return p ? Bytes(p, p + stream->GetSize()) : Bytes();
  }
  IZR_MemoryStream* stream;
};

// A bitmap created in one step, owned through the unique_ptr. A constructor cannot hold an ASSERT,
// so a failed Create is recorded as a test failure and the test carries on with the bitmap as it
// is.
struct Bitmap {
  std::unique_ptr<CZR_DIBitmap> dib{new CZR_DIBitmap};
  Bitmap(int w, int h, uint32_t format) { EXPECT_TRUE(dib->Create(w, h, format)); }
  CZR_DIBitmap* operator->() { return dib.get(); }
  CZR_DIBitmap* get() { return dib.get(); }
};

// Shares one imaging host among the tests of the suite. Tests that need a single decode go through
// Decode(); the others create and destroy their own contexts on Tiff().
class TiffModule : public ::testing::Test {
 protected:
  // The libtiff handlers are global to the process. Clearing them silences both the module's use
  // of libtiff and the tests' own direct calls, which matters because many files here are damaged
  // on purpose.
  static void SetUpTestSuite() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    s_host = ZR_StartImagingCore();
  }
  static void TearDownTestSuite() { ZR_StopImagingCore(s_host); }
  ICodec_TiffModule* Tiff() { return s_host->GetTiffModule(); }

  // Frame `frame` decoded into a bitmap of `format`; empty on failure.
  std::unique_ptr<CZR_DIBitmap> Decode(Bytes bytes, int frame, uint32_t format,
                                       int* result = nullptr) {
    // The bytes come in by value, which gives the stream a writable buffer of its own that lives
    // until this function returns. The context is destroyed below before the stream's destructor
    // runs.
    Stream s(bytes);
    CCodec_TiffContext* ctx = Tiff()->CreateDecoder(s.stream);
    if (!ctx) return nullptr;
    // Left uninitialised because they are read only after LoadFrameInfo has succeeded.
    uint32_t w, h, c, bpc;
    std::unique_ptr<CZR_DIBitmap> bmp;
    if (Tiff()->LoadFrameInfo(ctx, frame, w, h, c, bpc, nullptr)) {
      bmp.reset(new CZR_DIBitmap);
      // A bitmap that cannot be created counts as a decode result of 0. If the context or the
      // frame information fails earlier, *result is not written at all, so a caller that starts it
      // at -1 can tell a refused decode from a frame that was never reached.
      const int r = bmp->Create(int(w), int(h), format) ? Tiff()->Decode(ctx, bmp.get()) : 0;
      if (result) *result = r;
      if (!r) bmp.reset();
    }
    Tiff()->DestroyDecoder(ctx);
    return bmp;
  }

  static CCodec_ModuleHost* s_host;
};
CCodec_ModuleHost* TiffModule::s_host = nullptr;

// The largest channel difference between a bitmap's pixels (as colours) and
// a reference PNG; 1000 when the sizes differ.
int MaxDifference(const CZR_DIBitmap& bmp, const codec_test::Rgba& ref, bool alpha) {
  // Channels differ by 255 at most, so 1000 exceeds each tolerance used here. A reference PNG that
  // could not be read takes the same way out and fails the comparison instead of passing it with
  // no pixels compared.
  if (!ref.ok || ref.width != bmp.GetWidth() || ref.height != bmp.GetHeight()) return 1000;
  int worst = 0;
  for (int y = 0; y < ref.height; ++y) {
    const uint8_t* row = bmp.ScanlineAt(y);
    for (int x = 0; x < ref.width; ++x) {
      // Alpha starts opaque, so formats without an alpha byte compare as 255.
      uint8_t rgba[4] = {0, 0, 0, 255};
      if (bmp.GetBPP() == 32 || bmp.GetBPP() == 24) {
        const uint8_t* p = row + x * (bmp.GetBPP() / 8);
        // Bitmap pixels are stored B, G, R, while the reference is R, G, B, A.
        rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0];
        if (bmp.GetBPP() == 32) rgba[3] = p[3];
      } else {
        // One-bit rows hold the leftmost pixel in the highest bit: x = 10 is in byte 1, shifted
        // right by 7 - 2 = 5.
        const int index = bmp.GetBPP() == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
        // Palette entries carry red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
        // Comparing colours rather than indices means that a wrong palette shows up as a
        // difference.
        const uint32_t c = bmp.PaletteColourAt(index);
        rgba[0] = uint8_t(c >> 16), rgba[1] = uint8_t(c >> 8), rgba[2] = uint8_t(c);
      }
      for (int i = 0; i < (alpha ? 4 : 3); ++i)
        worst = std::max(worst, std::abs(int(rgba[i]) - int(ref.At(x, y)[i])));
    }
  }
  return worst;
}

// A file that cannot be read is reported through the result's ok flag, which MaxDifference checks.
codec_test::Rgba Reference(const std::string& relative) {
  return codec_test::ReadPngRgba(zr_test::DataPath(relative));
}

TEST_F(TiffModule, EveryFileDecodesInto32BppAsImageMagickRendersIt) {
  // The number is the largest channel difference accepted. Only the palette file is allowed to be
  // off by one; the rest must match exactly.
  const std::map<std::string, int> files = {
      {"camera_gray", 0},     {"coffee_16bit", 0},   {"coffee_jpeg", 0},
      {"coffee_lzw", 0},      {"coffee_lzw_2", 0},   {"coffee_none", 0},
      {"coffee_packbits", 0}, {"coffee_palette", 1}, {"coffee_strips7", 0},
      {"coffee_tiled64", 0},  {"coffee_zip", 0},     {"multipage3", 0},
      {"page_bilevel_none", 0}, {"page_g3_1d", 0},   {"page_g3_1d_fill", 0},
      {"page_g3_2d", 0},      {"page_g4", 0},        {"text_g4", 0}};
  for (const auto& [name, tolerance] : files) {
    for (uint32_t format : {ZR_DIB_RGB32, ZR_DIB_ARGB}) {
      // Both 32 bpp formats are compared with alpha included, so the fourth byte of an RGB32
      // bitmap is tested too: it must equal the reference's alpha.
      auto bmp = Decode(TiffFile(name + ".tif"), 0, format);
      ASSERT_NE(bmp, nullptr) << name;
      EXPECT_LE(MaxDifference(*bmp, Reference("tiff/" + name + ".ref.png"), true), tolerance)
          << name;
    }
  }
}

// libtiff's own RGBA reading of a file (rows as stored), as B, G, R, A bytes.
Bytes LibtiffRgba(const std::string& path, uint32_t& w, uint32_t& h) {
  // An empty result means that libtiff could not open the file or refused to read it as RGBA. In
  // the second case w and h are already set, so comparing the size with w * h * 4 exposes the
  // refusal.
  Bytes out;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return out;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // The file's own orientation is passed back as the one wanted, so libtiff has nothing to flip
  // and the rows come out in stored order.
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  std::vector<uint32_t> raster(size_t(w) * h);
  // The last argument makes libtiff stop at the first error, so a damaged file gives a failure
  // instead of a partly filled raster.
  if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), orientation, 1)) {
    // The raster packs each pixel into one integer; the macros take it apart and the bytes are
    // laid down in the order of a 32 bpp bitmap row.
    for (uint32_t p : raster)
      out.insert(out.end(), {uint8_t(TIFFGetB(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetR(p)),
                             uint8_t(TIFFGetA(p))});
  }
  TIFFClose(tif);
  return out;
}

// Layouts the shared files lack, made by libtiff's and ImageMagick's tools:
// each decodes into 32 bpp exactly as libtiff's RGBA reading gives it.
TEST_F(TiffModule, OtherLayoutsDecodeAsLibtiffReadsThem) {
  // The commands need tiffcp, tiffset and ImageMagick's convert on the path. The bottom_left case
  // changes only tag 274, Orientation, to 4 and leaves the rows alone, so a decoder that turned
  // the picture over would fail. The alpha case ramps alpha from left to right, which makes a lost
  // or constant alpha channel visible.
  zr_test::TempDir dir;
  const std::string lzw = zr_test::DataPath("tiff/coffee_lzw.tif");
  const std::string photo = zr_test::DataPath("photos/coffee.png");
  const struct {
    const char* name;
    std::string command;
  } cases[] = {
      {"planes.tif", "tiffcp -p separate '" + lzw + "' " + dir.Sub("planes.tif")},
      {"tiled_planes.tif",
       "tiffcp -p separate -t -w 48 -l 32 '" + lzw + "' " + dir.Sub("tiled_planes.tif")},
      {"bottom_left.tif", "tiffcp '" + lzw + "' " + dir.Sub("bottom_left.tif") +
                              " && tiffset -s 274 4 " + dir.Sub("bottom_left.tif")},
      {"alpha.tif", "convert '" + photo + "' -resize 97x61 -alpha set -channel A -fx 'i/w' " +
                        "+channel -compress lzw " + dir.Sub("alpha.tif")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A tool that is absent or fails ends the test here, with the command in the message.
    ASSERT_EQ(std::system((c.command + " 2>/dev/null").c_str()), 0) << c.command;
    uint32_t w = 0, h = 0;
    const Bytes expected = LibtiffRgba(dir.Sub(c.name), w, h);
    // Also fails when libtiff refused the file, because the result is then empty while w and h are
    // set.
    ASSERT_EQ(expected.size(), size_t(w) * h * 4);
    for (uint32_t format : {ZR_DIB_RGB32, ZR_DIB_ARGB}) {
      auto bmp = Decode(zr_test::ReadFileBytes(dir.Sub(c.name)), 0, format);
      ASSERT_NE(bmp, nullptr);
      ASSERT_EQ(bmp->GetWidth(), int(w));
      // Counts differing rows, so a broken decode reports one number instead of a failure for each
      // row. Only w * 4 bytes of a row are compared, which leaves out any padding in the bitmap's
      // pitch.
      int mismatches = 0;
      for (uint32_t y = 0; y < h; ++y)
        mismatches += memcmp(bmp->ScanlineAt(int(y)), &expected[size_t(y) * w * 4], w * 4) != 0;
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// Frames libtiff's RGBA reading refuses once their SampleFormat says IEEE
// floating point (a tag the scanline reading does not look at): decoding
// into 32 bpp falls back to the scanline path the frame's bits per pixel
// choose and gives the pixels libtiff's RGBA reading gives the file before
// the change. Frames no scanline path takes still fail.
TEST_F(TiffModule, FramesTheRgbaReadingRefusesDecodeInto32BppThroughTheirScanlines) {
  zr_test::TempDir dir;
  const std::string photo = zr_test::DataPath("photos/coffee.png");
  const struct {
    const char* name;
    std::string command;  // makes dir/name
    // False for the 48 bits per pixel frame, which no scanline path takes.
    bool decodes;
  } cases[] = {
      {"palette8.tif", "cp '" + zr_test::DataPath("tiff/coffee_palette.tif") + "'", true},
      {"palette4.tif",
       "convert '" + photo + "' -resize '61x37!' -colors 16 -depth 4 -type Palette", true},
      {"grey8.tif", "cp '" + zr_test::DataPath("tiff/camera_gray.tif") + "'", true},
      {"rgb24.tif", "cp '" + zr_test::DataPath("tiff/coffee_lzw.tif") + "'", true},
      {"bilevel.tif", "cp '" + zr_test::DataPath("tiff/page_bilevel_none.tif") + "'", true},
      {"rgb48.tif", "cp '" + zr_test::DataPath("tiff/coffee_16bit.tif") + "'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Sub(c.name);
    ASSERT_EQ(std::system((c.command + " " + path + " 2>/dev/null").c_str()), 0) << c.command;
    uint32_t w = 0, h = 0;
    // Has to be read before the tag is changed, since afterwards libtiff no longer gives RGBA
    // pixels for this file.
    const Bytes expected = LibtiffRgba(path, w, h);
    ASSERT_EQ(expected.size(), size_t(w) * h * 4);
    // Opened for update: the pixel data stays as it is and only the directory is written anew.
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP));
    ASSERT_TRUE(TIFFRewriteDirectory(tif));
    // Closing finishes the writing; the file is opened again and read whole below.
    TIFFClose(tif);
    uint32_t w2 = 0, h2 = 0;
    // Proves that the fallback is really under test. If libtiff still accepted the file, the
    // decode could succeed without touching a scanline path.
    ASSERT_TRUE(LibtiffRgba(path, w2, h2).empty()) << "libtiff still reads it as RGBA";

    // Stays at -1 if the frame information already fails, which satisfies neither expected value,
    // so the refusal of rgb48 has to come from the decode step.
    int result = -1;
    auto bmp = Decode(zr_test::ReadFileBytes(path), 0, ZR_DIB_RGB32, &result);
    EXPECT_EQ(result, c.decodes ? 1 : 0);
    if (!c.decodes) continue;
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(bmp->GetWidth(), int(w));
    ASSERT_EQ(bmp->GetHeight(), int(h));
    int mismatches = 0;
    for (uint32_t y = 0; y < h; ++y)
      mismatches += memcmp(bmp->ScanlineAt(int(y)), &expected[size_t(y) * w * 4], w * 4) != 0;
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(TiffModule, MultipagePagesAreTheirPhotos) {
  Bytes bytes = TiffFile("multipage3.tif");
  Stream s(bytes);
  CCodec_TiffContext* ctx = Tiff()->CreateDecoder(s.stream);
  ASSERT_NE(ctx, nullptr);
  int count = -1;
  EXPECT_EQ(Tiff()->GetFrameCount(ctx, count), 3);
  EXPECT_EQ(count, 3);
  // Set to 7 so that the zero sum below shows the failed call cleared its outputs rather than
  // leaving them alone.
  uint32_t w = 7, h = 7, c = 7, bpc = 7;
  // Frames count from 0, so 3 is the first index past the end of a three-page file.
  EXPECT_EQ(Tiff()->LoadFrameInfo(ctx, 3, w, h, c, bpc, nullptr), 0);
  EXPECT_EQ(w + h + c + bpc, 0u);
  EXPECT_EQ(Tiff()->LoadFrameInfo(ctx, -1, w, h, c, bpc, nullptr), 0);
  Tiff()->DestroyDecoder(ctx);

  // One reference per page, in page order. Pages 1 and 2 are compared with the photos themselves.
  const char* refs[] = {"tiff/multipage3.ref.png", "photos/coffee.png", "photos/chelsea.png"};
  for (int frame = 0; frame < 3; ++frame) {
    auto bmp = Decode(bytes, frame, ZR_DIB_RGB32);
    ASSERT_NE(bmp, nullptr) << frame;
    EXPECT_EQ(MaxDifference(*bmp, Reference(refs[frame]), false), 0) << frame;
  }
}

TEST_F(TiffModule, CmykGoesThroughTheModulesOwnConversion) {
  const std::string path = zr_test::DataPath("tiff/coffee_cmyk.tif");
  uint32_t w = 0, h = 0;
  // Raw C, M, Y, K samples, four bytes per pixel with no row padding, as the index arithmetic
  // below relies on.
  const Bytes samples = zr_test::CmykSamples(path, w, h);
  ASSERT_FALSE(samples.empty());
  auto bmp = Decode(TiffFile("coffee_cmyk.tif"), 0, ZR_DIB_RGB32);
  ASSERT_NE(bmp, nullptr);
  int mismatches = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* s = &samples[(size_t(y) * w + x) * 4];
      uint8_t r, g, b;
      // Runs the same conversion function the module is expected to use, so the comparison can be
      // exact instead of allowing a tolerance.
      Codec_CmykToSrgb(s[0], s[1], s[2], s[3], r, g, b);
      const uint8_t* p = bmp->ScanlineAt(int(y)) + x * 4;
      mismatches += p[0] != b || p[1] != g || p[2] != r || p[3] != 255;
    }
  EXPECT_EQ(mismatches, 0);

  // With an embedded profile: that profile's transform of the samples.
  zr_test::TempDir dir;
  // Taken from the system's Ghostscript installation; without that package the assertion below
  // fails the test.
  const Bytes profile = zr_test::ReadFileBytes("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  ASSERT_FALSE(profile.empty());
  // The copy differs from the first file by its profile, so a change in colours comes from the
  // profile.
  ASSERT_TRUE(zr_test::CopyWithProfile(path, dir.Sub("icc.tif"), profile));
  auto withIcc = Decode(zr_test::ReadFileBytes(dir.Sub("icc.tif")), 0, ZR_DIB_ARGB);
  ASSERT_NE(withIcc, nullptr);
  ICodec_IccModule* icc = s_host->GetIccModule();
  // The 4 is the number of input components, matching the CMYK samples.
  CCodec_IccTransform* t = icc->CreateTransformToSrgb(profile.data(), uint32_t(profile.size()), 4, 0, 0);
  ASSERT_NE(t, nullptr);
  Bytes bgr(size_t(w) * 3);
  mismatches = 0;
  int differs = 0;
  for (uint32_t y = 0; y < h; ++y) {
    // The transform writes B, G, R, three bytes per pixel, which lets the result be compared with
    // the first three bytes of each bitmap pixel directly.
    icc->ConvertRow(t, bgr.data(), &samples[size_t(y) * w * 4], int(w));
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = withIcc->ScanlineAt(int(y)) + x * 4;
      mismatches += memcmp(p, &bgr[x * 3], 3) != 0 || p[3] != 255;
      // Compares with the bitmap decoded without a profile. Without this count, a profile whose
      // transform matched the plain conversion would let the test pass even if the module ignored
      // it.
      differs += memcmp(p, bmp->ScanlineAt(int(y)) + x * 4, 3) != 0;
    }
  }
  icc->ReleaseTransform(t);
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(differs, 0);  // the profile's transform, not the plain conversion
}

TEST_F(TiffModule, ScanlinePathsTakeTheFramesThatFitThem) {
  // Accepted pairs have a bitmap format with the frame's own depth. The refused ones differ in
  // depth, as with 16-bit samples or grey into 24 bpp, or fail for their layout or colour model:
  // tiles, and CMYK into RGB.
  struct Case {
    const char* name;
    uint32_t format;
    int tolerance;  // -1: refused
  } cases[] = {
      {"camera_gray", ZR_DIB_8BPP_RGB, 0},     {"coffee_palette", ZR_DIB_8BPP_RGB, 1},
      {"coffee_lzw", ZR_DIB_RGB, 0},           {"coffee_strips7", ZR_DIB_RGB, 0},
      {"page_bilevel_none", ZR_DIB_1BPP_RGB, 0}, {"text_g4", ZR_DIB_1BPP_RGB, 0},
      {"coffee_16bit", ZR_DIB_RGB, -1},        {"coffee_lzw", ZR_DIB_8BPP_RGB, -1},
      {"camera_gray", ZR_DIB_RGB, -1},         {"text_g4", ZR_DIB_8BPP_RGB, -1},
      {"coffee_tiled64", ZR_DIB_RGB, -1},      {"coffee_cmyk", ZR_DIB_RGB, -1},
  };
  for (const Case& c : cases) {
    // A refusal must arrive as 0 from the decode step; a frame whose information could not be
    // loaded would leave -1 and fail the check.
    int result = -1;
    auto bmp = Decode(TiffFile(std::string(c.name) + ".tif"), 0, c.format, &result);
    if (c.tolerance < 0) {
      EXPECT_EQ(result, 0) << c.name << " " << c.format;
      continue;
    }
    ASSERT_NE(bmp, nullptr) << c.name;
    // Indexed bitmaps are compared through their palette, so coffee_palette passes only if the
    // file's colour map has reached the bitmap.
    EXPECT_LE(MaxDifference(*bmp, Reference(std::string("tiff/") + c.name + ".ref.png"), false),
              c.tolerance)
        << c.name;
  }
}

// A test-owned tag store.
class TagStore : public CCodec_ExifTagStore {
 public:
  // Answers false for each tag; the tests look into the map through Value() instead.
  bool GetTagValue(uint16_t, float&) override { return false; }
  // The map is keyed by the tag number cast to a pointer. The result points at the stored value
  // itself, whose type depends on the tag, so the caller must cast to the right one: float for a
  // resolution, uint16_t for the orientation.
  void* Value(uint16_t tag) {
    void* v = nullptr;
    m_pTagValues->Lookup(reinterpret_cast<void*>(uintptr_t(tag)), v);
    return v;
  }
};

TEST_F(TiffModule, FrameInformationAgreesWithLibtiff) {
  for (const char* name : {"camera_gray", "coffee_lzw", "coffee_tiled64", "coffee_16bit",
                           "coffee_cmyk", "page_g3_1d_fill", "page_g3_2d", "page_g4"}) {
    const std::string path = zr_test::DataPath(std::string("tiff/") + name + ".tif");
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t ew = 0, eh = 0;
    // Start values for tags the file may leave out; the Defaulted getters replace them with the
    // standard's defaults.
    uint16_t es = 1, eb = 1, ec = 1, fill = 1;
    uint32_t g3 = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &ew);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &eh);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &es);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &eb);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &ec);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    // Group3Options belongs to the Group 3 codec, so it is asked for only there. For other
    // compressions g3 stays 0, and the module is expected to report 0 as well.
    if (ec == COMPRESSION_CCITTFAX3) TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &g3);
    TIFFClose(tif);

    Bytes bytes = zr_test::ReadFileBytes(path);
    Stream s(bytes);
    CCodec_TiffContext* ctx = Tiff()->CreateDecoder(s.stream);
    ASSERT_NE(ctx, nullptr);
    uint32_t w, h, c, bpc;
    CCodec_ImageAttribute attr;
    TagStore store;
    attr.m_pExifStore = &store;
    ASSERT_EQ(Tiff()->LoadFrameInfo(ctx, 0, w, h, c, bpc, &attr), 1) << name;
    EXPECT_EQ(w, ew);
    EXPECT_EQ(h, eh);
    EXPECT_EQ(c, es);
    EXPECT_EQ(bpc, eb);
    EXPECT_EQ(attr.m_wTiffCompression, ec) << name;
    EXPECT_EQ(attr.m_nTiffFillOrder, fill == 1 ? 1 : 2);
    EXPECT_EQ(uint32_t(attr.m_nTiffT4T6Options), g3) << name;
    if (std::string(name) == "page_g3_1d_fill") {
      // Bit 4 of Group3Options says that fill bits were added before the end-of-line codes; bit 1,
      // checked below for page_g3_2d, says that two-dimensional coding is used.
      EXPECT_EQ(g3, 4u);
    }
    if (std::string(name) == "page_g3_2d") {
      EXPECT_EQ(g3, 1u);
    }
    // True when the name begins with "coffee", because rfind starting at position 0 can match only
    // there.
    if (std::string(name).rfind("coffee", 0) == 0) {
      // The attribute holds whole numbers, so the file's 37.8 is rounded to 38, while the tag
      // store keeps the float.
      EXPECT_EQ(attr.m_nXResolution, 38) << name;
      EXPECT_EQ(attr.m_nYResolution, 38);
      // The attribute numbers its units differently from TIFF: 2 is per centimetre here, where the
      // TIFF tag would hold 3.
      EXPECT_EQ(attr.m_wResolutionUnit, 2);
      ASSERT_NE(store.Value(TIFFTAG_XRESOLUTION), nullptr);
      EXPECT_FLOAT_EQ(*static_cast<float*>(store.Value(TIFFTAG_XRESOLUTION)), 37.8f);
      ASSERT_NE(store.Value(TIFFTAG_ORIENTATION), nullptr);
      EXPECT_EQ(*static_cast<uint16_t*>(store.Value(TIFFTAG_ORIENTATION)), 1);
    }

    // Tags through one argument; others refused.
    uint32_t width = 0;
    uint16_t compression = 0;
    EXPECT_EQ(Tiff()->GetTagValue(ctx, 0, TIFFTAG_IMAGEWIDTH, &width), 1);
    EXPECT_EQ(width, ew);
    EXPECT_EQ(Tiff()->GetTagValue(ctx, 0, TIFFTAG_COMPRESSION, &compression), 1);
    EXPECT_EQ(compression, ec);
    // PageNumber has two values and libtiff returns them through two pointers, which a call with
    // one destination cannot supply. It has to be refused, not half filled.
    uint16_t pages[2] = {};
    EXPECT_EQ(Tiff()->GetTagValue(ctx, 0, TIFFTAG_PAGENUMBER, pages), 0);
    EXPECT_EQ(Tiff()->GetTagValue(ctx, 1, TIFFTAG_IMAGEWIDTH, &width), 0);
    EXPECT_EQ(Tiff()->GetTagValue(nullptr, 0, TIFFTAG_IMAGEWIDTH, &width), 0);
    Tiff()->DestroyDecoder(ctx);
  }
}

// The numbers tiffdump lists for a tag, all of them.
std::vector<uint64_t> TiffdumpValues(const std::string& path, const std::string& tag) {
  std::vector<uint64_t> values;
  // Without a high -m, tiffdump cuts long value lists short, and the counts would then not agree
  // with the module's.
  FILE* p = popen(("tiffdump -m 100000 '" + path + "'").c_str(), "r");
  if (!p) return values;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  // An entry looks like "StripOffsets (273) LONG (4) 3<8 100 200>", which gives 8, 100 and 200.
  // The search takes the first match, so in a file of several pages it describes the first
  // directory.
  const size_t at = out.find(tag + " (");
  if (at == std::string::npos) return values;
  const size_t open = out.find('<', at), close = out.find('>', at);
  std::istringstream list(out.substr(open + 1, close - open - 1));
  uint64_t v;
  while (list >> v) values.push_back(v);
  return values;
}

TEST_F(TiffModule, RawStripsAndTilesAgreeWithTiffdump) {
  for (const char* name : {"coffee_strips7", "coffee_tiled64", "coffee_lzw", "page_g4"}) {
    const std::string path = zr_test::DataPath(std::string("tiff/") + name + ".tif");
    // A tiled file lists its data under the tile tags, while the module serves strips and tiles
    // through the same calls.
    const bool tiled = std::string(name) == "coffee_tiled64";
    const auto offsets = TiffdumpValues(path, tiled ? "TileOffsets" : "StripOffsets");
    const auto counts = TiffdumpValues(path, tiled ? "TileByteCounts" : "StripByteCounts");
    ASSERT_FALSE(offsets.empty()) << name;
    ASSERT_EQ(offsets.size(), counts.size());

    Bytes bytes = zr_test::ReadFileBytes(path);
    Stream s(bytes);
    CCodec_TiffContext* ctx = Tiff()->CreateDecoder(s.stream);
    ASSERT_NE(ctx, nullptr);
    int count = 0;
    // The pointer must come from ZR_MemAlloc, since the callee disposes of an array it is given
    // before storing its own. The null one next to it covers the other way of calling.
    uint32_t* offs = static_cast<uint32_t*>(ZR_MemAlloc(4, 4, 0));  // held arrays are replaced
    uint32_t* sizes = nullptr;
    ASSERT_EQ(Tiff()->GetRawDataSizes(ctx, 0, count, offs, sizes), 1);
    ASSERT_EQ(size_t(count), offsets.size()) << name;
    Bytes expected;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(offs[i], offsets[i]);
      EXPECT_EQ(sizes[i], counts[i]);
      // The raw data of a frame is its strips or tiles joined in index order, still compressed and
      // without whatever lies between them in the file.
      expected.insert(expected.end(), bytes.begin() + offsets[i],
                      bytes.begin() + offsets[i] + counts[i]);
    }
    // Both arrays, and the raw buffer below, belong to the caller after a successful call.
    ZR_MemFree(offs, 0);
    ZR_MemFree(sizes, 0);
    uint8_t* raw = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(Tiff()->ReadRawFrameData(ctx, 0, raw, size), 1);
    EXPECT_EQ(Bytes(raw, raw + size), expected) << name;
    ZR_MemFree(raw, 0);
    // These files have one frame, so index 1 is past the end.
    EXPECT_EQ(Tiff()->ReadRawFrameData(ctx, 1, raw, size), 0);
    Tiff()->DestroyDecoder(ctx);
  }
}

// Runs tiffinfo on a file; its output.
std::string TiffInfo(const std::string& path) {
  std::string out;
  // Error output is merged in, so that a failing expectation prints tiffinfo's complaints too.
  FILE* p = popen(("tiffinfo '" + path + "' 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Every row of every directory as libtiff's scanlines give it.
std::vector<std::vector<Bytes>> ReadBack(const std::string& path) {
  std::vector<std::vector<Bytes>> pages;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return pages;
  // Opening the file has already loaded the first directory, hence the test at the end of the
  // loop.
  do {
    uint32_t h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<Bytes> rows;
    for (uint32_t y = 0; y < h; ++y) {
      Bytes row(size_t(TIFFScanlineSize(tif)));
      // An unreadable row ends its page early; the caller notices because the page then has fewer
      // rows than the bitmap.
      if (TIFFReadScanline(tif, row.data(), y, 0) < 0) break;
      rows.push_back(row);
    }
    pages.push_back(rows);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

// Bytes of a bitmap row as a TIFF scanline holds them (R, G, B order).
Bytes TiffRow(CZR_DIBitmap* bmp, int y) {
  const int bpp = bmp->GetBPP();
  const uint8_t* p = bmp->ScanlineAt(y);
  // Rounds up to whole bytes and drops the pitch padding: 37 pixels at 1 bpp take (37 + 7) / 8 = 5
  // bytes.
  Bytes row(p, p + (bmp->GetWidth() * bpp + 7) / 8);
  // Swaps blue and red in each pixel. With 32 bpp the step is 4, so alpha keeps its place.
  if (bpp >= 24)
    for (size_t x = 0; x + 2 < row.size(); x += bpp / 8) std::swap(row[x], row[x + 2]);
  return row;
}

// Fills the whole pitch with values that depend on both x and y, so swapped rows or shifted bytes
// show up. The spare bits at the end of a 1 bpp row are filled as well, and TiffRow compares them.
void FillPattern(CZR_DIBitmap* bmp) {
  for (int y = 0; y < bmp->GetHeight(); ++y)
    for (int x = 0; x < bmp->GetPitch(); ++x)
      bmp->ScanlineAt(y)[x] = uint8_t(x * 7 + y * 13 + (x * y) % 5);
}

TEST_F(TiffModule, WrittenPagesReadBackThroughLibtiff) {
  Bitmap mono(37, 11, ZR_DIB_1BPP_RGB), grey(40, 9, ZR_DIB_8BPP_RGB), rgb(23, 17, ZR_DIB_RGB);
  FillPattern(mono.get());
  FillPattern(grey.get());
  FillPattern(rgb.get());
  // Entries are 0xAARRGGBB: opaque red, then opaque blue.
  const uint32_t twoColours[2] = {0xFFFF0000, 0xFF0000FF};
  mono->AssignPalette(twoColours, 2);
  CCodec_ImageAttribute a1, a2, a3;
  a1.m_wResolutionUnit = 1;
  a1.m_nXResolution = a1.m_nYResolution = 300;
  a1.m_sAuthor = "Tester";
  // Twenty bytes: nineteen characters and the terminating zero.
  memcpy(a1.m_szTime, "2026:12:13 05:00:00", 20);
  a2.m_wResolutionUnit = 2;
  a2.m_nXResolution = 38;
  a2.m_nYResolution = 40;
  // Unit 3 is per metre. TIFF has no such unit, so 3780 is expected in the file as 37.8 per
  // centimetre.
  a3.m_wResolutionUnit = 3;
  a3.m_nXResolution = a3.m_nYResolution = 3780;
  CZR_DIBSource* bitmaps[] = {mono.get(), grey.get(), rgb.get()};
  CCodec_ImageAttribute* attrs[] = {&a1, &a2, &a3};
  Stream out;
  ASSERT_EQ(Tiff()->EncodeFrames(out.stream, bitmaps, 3, attrs), 1);

  zr_test::TempDir dir;
  const std::string path = dir.Sub("pages.tif");
  const Bytes content = out.Content();
  zr_test::Spit(path, std::string(content.begin(), content.end()));
  const auto pages = ReadBack(path);
  ASSERT_EQ(pages.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The downcast is valid because each entry of the array was filled from a CZR_DIBitmap.
    CZR_DIBitmap* bmp = static_cast<CZR_DIBitmap*>(bitmaps[i]);
    ASSERT_EQ(pages[i].size(), size_t(bmp->GetHeight())) << i;
    for (int y = 0; y < bmp->GetHeight(); ++y) EXPECT_EQ(pages[i][y], TiffRow(bmp, y)) << i;
  }

  std::string info = TiffInfo(path);
  std::vector<std::string> dirs;
  // Cuts the output into one piece per directory, so a text expected for one page cannot be
  // satisfied by another. The last piece runs to the end of the output, and the npos then stored
  // in the position ends the loop.
  for (size_t at = info.find("=== TIFF directory"); at != std::string::npos;) {
    const size_t next = info.find("=== TIFF directory", at + 1);
    dirs.push_back(info.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  ASSERT_EQ(dirs.size(), 3u) << info;
  const char* expect[3][6] = {
      {"Page Number: 1-3", "Compression Scheme: PackBits", "Resolution: 300, 300 pixels/inch",
       "Software: Tester", "DateTime: 2026:12:13 05:00:00", "Color Map: (present)"},
      {"Page Number: 2-3", "Compression Scheme: LZW", "Resolution: 38, 40 pixels/cm",
       "Predictor: horizontal differencing 2", "Photometric Interpretation: min-is-black", ""},
      {"Page Number: 3-3", "Compression Scheme: LZW", "Resolution: 37.8, 37.8 pixels/cm",
       "Predictor: horizontal differencing 2", "Photometric Interpretation: RGB color", ""}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(dirs[i].find("Subfile Type: multi-page document (2 = 0x2)"), std::string::npos);
    for (const char* text : expect[i])
      EXPECT_NE(dirs[i].find(text), std::string::npos) << text << "\n" << dirs[i];
  }

  // The palette went out as 16-bit entries.
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // libtiff hands out pointers to its own arrays, so they must be read before TIFFClose.
  uint16_t *r, *g, *b;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b));
  // An 8-bit 0xFF is written as 0xFF00, shifted up by eight bits, not spread to 0xFFFF.
  EXPECT_EQ(r[0], 0xFF00);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 0xFF00);
  TIFFClose(tif);

  // Our decoder reads the pages back too.
  EXPECT_EQ(Decode(content, 2, ZR_DIB_RGB)->ScanlineAt(5)[4], rgb->ScanlineAt(5)[4]);
}

TEST_F(TiffModule, OneArgbImageIsAPlainFileWithAlpha) {
  Bitmap argb(19, 5, ZR_DIB_ARGB);
  FillPattern(argb.get());
  CCodec_ImageAttribute unitless, fromStore;
  // No unit is set here, and the file is expected to state its resolution without one.
  unitless.m_nXResolution = unitless.m_nYResolution = 72;
  TagStore store;
  const int16_t unit = 2;  // stored as the attribute's unit: per centimetre
  const float x = 50, y = 60;
  // Tags 296, 282 and 283 are ResolutionUnit, XResolution and YResolution. The loop copies each
  // value as raw bytes, so the size in the tuple must be that of the type the tag is read with.
  for (auto [tag, value, size] : {std::make_tuple(296, (const void*)&unit, sizeof unit),
                                  std::make_tuple(282, (const void*)&x, sizeof x),
                                  std::make_tuple(283, (const void*)&y, sizeof y)}) {
    // The store keeps a pointer, not the value, so each tag gets its own block from the library's
    // allocator instead of the address of a local.
    void* copy = ZR_MemAlloc(size, 1, 0);
    memcpy(copy, value, size);
    store.m_pTagValues->SetAt(reinterpret_cast<void*>(uintptr_t(tag)), copy);
  }
  // With -1 in the attribute, the expected 50 and 60 can come only from the tag store.
  fromStore.m_nXResolution = -1;
  fromStore.m_pExifStore = &store;

  zr_test::TempDir dir;
  struct {
    CCodec_ImageAttribute* attr;
    const char* resolution;
  } cases[] = {{&unitless, "Resolution: 72, 72 (unitless)"},
               {&fromStore, "Resolution: 50, 60 pixels/cm"}};
  for (auto& c : cases) {
    Stream out;
    // EncodeFrames takes arrays; the address of a single pointer serves as an array of one, for
    // the image and the attribute alike.
    CZR_DIBSource* one = argb.get();
    ASSERT_EQ(Tiff()->EncodeFrames(out.stream, &one, 1, &c.attr), 1);
    const Bytes content = out.Content();
    zr_test::Spit(dir.Sub("argb.tif"), std::string(content.begin(), content.end()));
    const auto pages = ReadBack(dir.Sub("argb.tif"));
    ASSERT_EQ(pages.size(), 1u);
    // Apart from the swap of red and blue the bytes are unchanged: colours are not multiplied by
    // alpha, although the file marks it as associated.
    for (int row = 0; row < 5; ++row) EXPECT_EQ(pages[0][row], TiffRow(argb.get(), row));
    const std::string info = TiffInfo(dir.Sub("argb.tif"));
    EXPECT_NE(info.find("Extra Samples: 1<assoc-alpha>"), std::string::npos) << info;
    EXPECT_NE(info.find(c.resolution), std::string::npos) << info;
    // A single image carries no page number and is not marked as a page of a larger document,
    // unlike the pages of the three-frame file.
    EXPECT_EQ(info.find("Page Number"), std::string::npos);
    EXPECT_NE(info.find("Subfile Type: (0 = 0x0)"), std::string::npos) << info;
  }
}

TEST_F(TiffModule, MasksAreRefusedAndEndTheEncoder) {
  Bitmap mask(8, 8, ZR_DIB_8BPP_MASK);
  Stream out;
  CCodec_TiffContext* ctx = Tiff()->CreateEncoder(out.stream, 2);
  ASSERT_NE(ctx, nullptr);
  // The failed call destroys the context itself, even though a second page was still announced.
  // Finishing or destroying it here would touch freed memory.
  EXPECT_EQ(Tiff()->EncodeFrame(ctx, mask.get(), nullptr), 0);  // ctx is gone
  CZR_DIBSource* one = mask.get();
  EXPECT_EQ(Tiff()->EncodeFrames(out.stream, &one, 1, nullptr), 0);
}

// A little-endian TIFF: header, data, one directory, then out-of-line values.
struct Entry {
  // The type is the TIFF field type: 3 for 16-bit SHORT, 4 for 32-bit LONG. MakeTiff writes types
  // other than 3 with four bytes per value.
  uint16_t tag, type;
  std::vector<uint32_t> values;
};
// Entries are written in the order given, so the caller must list the tags in ascending order, as
// TIFF requires. The data always starts at offset 8, which is what strip offsets have to refer to.
Bytes MakeTiff(const std::vector<Entry>& entries, const Bytes& data) {
  Bytes out(8 + data.size());
  out[0] = out[1] = 'I';
  out[2] = 42;
  std::copy(data.begin(), data.end(), out.begin() + 8);
  auto put16 = [](Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](Bytes& b, size_t at, uint32_t v) { put16(b, at, v), put16(b, at + 2, v >> 16); };
  // A directory must begin on an even offset.
  if (out.size() % 2) out.push_back(0);
  const size_t ifd = out.size();
  put32(out, 4, uint32_t(ifd));
  // Room for the entry count, twelve bytes per entry and the four-byte offset of the next
  // directory, which stays 0 and so ends the chain. With 64 data bytes and nine entries the
  // directory starts at 72 and the file grows to 186 bytes.
  out.resize(ifd + 2 + entries.size() * 12 + 4);
  put16(out, ifd, uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const size_t at = ifd + 2 + i * 12, unit = e.type == 3 ? 2 : 4;
    put16(out, at, e.tag);
    put16(out, at + 2, e.type);
    put32(out, at + 4, uint32_t(e.values.size()));
    size_t where = at + 8;
    // Up to four bytes of values sit in the entry itself. Two LONGs need eight, so the entry holds
    // an offset instead and the values go to the end of the file, at 186 in the example above.
    if (e.values.size() * unit > 4) {
      put32(out, at + 8, uint32_t(out.size()));
      where = out.size();
      // Growing the vector may move its storage, which is why positions are kept as indices and
      // not as pointers.
      out.resize(out.size() + e.values.size() * unit);
    }
    for (uint32_t v : e.values) {
      if (unit == 2) put16(out, where, v); else put32(out, where, v);
      where += unit;
    }
  }
  return out;
}

TEST_F(TiffModule, HostileFilesEndCleanly) {
  const Bytes pixels(64, 0x5A);
  auto grey = [&](uint32_t w, uint32_t h, std::vector<uint32_t> offsets,
                  std::vector<uint32_t> counts) {
    // An uncompressed 8-bit grey image with one sample per pixel. Several byte counts mean one row
    // per strip, otherwise a single strip holds all h rows, so the 8 by 2 case really has two
    // strips.
    return MakeTiff({{256, 4, {w}}, {257, 4, {h}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}},
                     {273, 4, offsets}, {277, 3, {1}},
                     {278, 4, {counts.size() > 1 ? 1u : h}}, {279, 4, counts}},
                    pixels);
  };
  // The two oversized counts add up to 0x100000001, which is 1 in 32 bits: a total kept in 32 bits
  // would look small enough to allocate and read.
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"well formed", grey(8, 8, {8}, {64})},
      {"width 0", grey(0, 8, {8}, {64})},
      {"width 2^31", grey(0x80000000u, 1, {8}, {64})},
      {"strip past the end", grey(8, 8, {4000}, {64})},
      {"counts summing past 2^32", grey(8, 2, {8, 8}, {0x80000000u, 0x80000001u})},
  };
  for (const Case& c : cases) {
    Bytes bytes = c.file;
    Stream s(bytes);
    CCodec_TiffContext* ctx = Tiff()->CreateDecoder(s.stream);
    // Refusing to open a file is an accepted ending too.
    if (!ctx) continue;
    uint32_t w = 0, h = 0, comps, bpc;
    const int info = Tiff()->LoadFrameInfo(ctx, 0, w, h, comps, bpc, nullptr);
    uint8_t* raw = nullptr;
    uint32_t size = 0;
    const int rawOk = Tiff()->ReadRawFrameData(ctx, 0, raw, size);
    ZR_MemFree(raw, 0);
    // None of the frames is 3 by 3, so this decode must be refused for each file, the well-formed
    // one included.
    Bitmap wrong(3, 3, ZR_DIB_RGB32);
    EXPECT_EQ(Tiff()->Decode(ctx, wrong.get()), 0) << c.what;
    int decoded = 0;
    // Reached by the file whose strip lies past the end as well: its directory is sound, and the
    // failure has to come from reading the pixels. The 32 bpp and 8 bpp paths must agree on the
    // outcome.
    if (info && w == 8 && h == 8) {
      Bitmap right(8, 8, ZR_DIB_RGB32);
      decoded = Tiff()->Decode(ctx, right.get());
      Bitmap eight(8, 8, ZR_DIB_8BPP_RGB);
      EXPECT_EQ(Tiff()->Decode(ctx, eight.get()), decoded) << c.what;
    }
    const bool good = std::string(c.what) == "well formed";
    EXPECT_EQ(rawOk, good ? 1 : 0) << c.what;
    EXPECT_EQ(decoded, good ? 1 : 0) << c.what;
    Tiff()->DestroyDecoder(ctx);
  }
}

TEST_F(TiffModule, CutFilesEndCleanly) {
  for (const char* name : {"camera_gray", "coffee_lzw", "coffee_tiled64", "coffee_cmyk",
                           "coffee_palette", "multipage3", "page_g3_2d", "text_g4"}) {
    const Bytes whole = TiffFile(std::string(name) + ".tif");
    // 0 and 7 end before the eight-byte header is complete, 8 leaves the header alone, and the
    // later cuts fall in pixel data or directories, depending on the file's layout.
    for (size_t cut : {size_t(0), size_t(7), size_t(8), size_t(100), whole.size() / 5,
                       whole.size() / 2, whole.size() - 300, whole.size() - 1}) {
      // In a file shorter than 300 bytes the unsigned subtraction would wrap to a huge number; the
      // minimum turns that into the whole file.
      Bytes bytes(whole.begin(), whole.begin() + std::min(cut, whole.size()));
      Stream s(bytes);
      CCodec_TiffContext* ctx = Tiff()->CreateDecoder(s.stream);
      if (!ctx) continue;
      int frames = 0;
      Tiff()->GetFrameCount(ctx, frames);
      for (int f = 0; f < std::min(frames, 3); ++f) {
        uint32_t w, h, c, bpc;
        // A damaged directory can claim a huge frame, so frames above four million pixels are
        // skipped to keep the bitmaps small. The product is formed in 64 bits because w * h could
        // wrap in 32, and the sizes are read only once the call has succeeded.
        if (!Tiff()->LoadFrameInfo(ctx, f, w, h, c, bpc, nullptr) || w * uint64_t(h) > 4000000)
          continue;
        for (uint32_t format : {ZR_DIB_RGB32, ZR_DIB_RGB, ZR_DIB_8BPP_RGB, ZR_DIB_1BPP_RGB}) {
          Bitmap bmp(int(w), int(h), format);
          // The result is ignored on purpose: a cut file may still decode in part or not at all,
          // and the test asks only that the call returns.
          Tiff()->Decode(ctx, bmp.get());
        }
        uint8_t* raw = nullptr;
        uint32_t size = 0;
        // Raw data is copied out of the file, so a total larger than the cut file would mean that
        // bytes were reported which it does not hold.
        if (Tiff()->ReadRawFrameData(ctx, f, raw, size)) {
          EXPECT_LE(size, bytes.size());
        }
        ZR_MemFree(raw, 0);
      }
      Tiff()->DestroyDecoder(ctx);
    }
  }
}

}  // namespace
