// PNG decoder: every pngsuite file through the module against plain libpng
// with the same transformations, interlaced files against their twins, the
// corrupt files, row-request rules, restarts and attributes.
#include <gtest/gtest.h>

#include <memory>

#include "core/codecs/codec_png.h"
#include "png_test_util.h"

namespace {

using png_test::Image;

// A set of transformation requests, given to the module and mirrored as
// libpng calls for the peer.
struct Requests {
  // The first member, so that Requests{"plain"} sets the name alone and every request keeps its
  // default. The tests use it to label failures.
  const char* name;
  bool strip16 = false, stripAlpha = false, expandGray = false, expandToRgb = false,
       paletteToRgb = false, bgr = false, swapAlpha = false, swapBytes = false, trns = false;
  bool filler = false;
  // Goes to png_set_filler unchanged, where 0 puts the filler byte before the colour and 1 puts it
  // after.
  int fillerLocation = 0;
  uint32_t fillerValue = 0;
  bool background = false;
  // MirrorRequests takes grey from the lowest byte, then red, green and blue going up: 0x40302010
  // is grey 0x10, red 0x20, green 0x30, blue 0x40.
  uint32_t backgroundColour = 0;
  // The screen gamma. It is handed over for every set, so even the "plain" set makes a gamma call
  // with 1.0.
  double gamma = 1.0;
};

// The requests of the desktop's banner control for a file's colour type.
Requests DesktopRequests(int colourType) {
  // Some flags are set for types they do not change: paletteToRgb is also requested for type 2,
  // while MirrorRequests acts on it for type 3 alone. The comparison thus covers requests that
  // must have no effect.
  Requests r{"desktop"};
  r.strip16 = true;
  if (colourType == 0) r.expandGray = true;
  if (colourType == 2 || colourType == 3) r.paletteToRgb = r.bgr = true;
  if (colourType == 4 || colourType == 6) r.expandGray = r.expandToRgb = r.bgr = true;
  r.gamma = 2.2;
  return r;
}

// Four sets for each file: the desktop's own, one with nothing but gamma 1.0, and two mixtures.
// Between them the two mixtures turn on every flag except bgr, which the desktop set covers for
// colour types 2, 3, 4 and 6.
std::vector<Requests> RequestSets(int colourType) {
  std::vector<Requests> sets;
  sets.push_back(DesktopRequests(colourType));
  sets.push_back(Requests{"plain"});
  // Keeps 16-bit samples, since strip16 stays off, so that the byte swap has something to act on.
  // Transparency is turned into alpha and alpha is moved to the front.
  Requests wide{"wide"};
  wide.expandToRgb = wide.trns = wide.swapAlpha = wide.swapBytes = true;
  wide.gamma = 1.8;
  sets.push_back(wide);
  // The opposite mixture: samples cut to 8 bits, alpha dropped, a filler byte added and a fixed
  // background given in place of the file's own.
  Requests flat{"flat"};
  flat.strip16 = flat.expandGray = flat.paletteToRgb = flat.stripAlpha = true;
  flat.filler = true;
  flat.fillerLocation = 1;
  flat.fillerValue = 0xAB;
  flat.background = true;
  flat.backgroundColour = 0x40302010;
  flat.gamma = 2.2;
  sets.push_back(flat);
  return sets;
}

// The same calls in the same order, on plain libpng.
void MirrorRequests(const Requests& r, png_structp png, png_infop info) {
  // The type and depth come from the file header before any transformation is set, so each
  // condition below tests the stored format and not the result of an earlier call.
  png_uint_32 w, h;
  int depth, type;
  png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  if (r.strip16) png_set_strip_16(png);
  if (r.stripAlpha) png_set_strip_alpha(png);
  if (r.expandGray && (type == 0 || (type == 4 && depth < 8))) png_set_expand_gray_1_2_4_to_8(png);
  if (r.expandToRgb) {
    // At less than 8 bits png_set_expand widens grey, turns palette indices into RGB and makes
    // alpha of a tRNS chunk. A palette file of 8 bits is not expanded here, only by the tRNS
    // request if it has such a chunk.
    if (depth < 8) png_set_expand(png);
    if (type == 0 || type == 4) png_set_gray_to_rgb(png);
  }
  if (r.paletteToRgb && type == 3) png_set_palette_to_rgb(png);
  if (r.bgr) png_set_bgr(png);
  if (r.swapAlpha) png_set_swap_alpha(png);
  if (r.swapBytes) png_set_swap(png);
  if (r.trns && png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (r.filler) png_set_filler(png, r.fillerValue, r.fillerLocation);
  int intent;
  double fileGamma = 0;
  // An sRGB chunk wins over gAMA: the test stops before gAMA is read and the usual 0.45455 is
  // taken. With the desktop's screen gamma of 2.2 the product is about 1, which means no visible
  // correction.
  if (png_get_sRGB(png, info, &intent) || !png_get_gAMA(png, info, &fileGamma)) fileGamma = 0.45455;
  png_set_gamma(png, r.gamma, fileGamma);
  if (r.background) {
    // The fields are index, red, green, blue, grey in that order. Both colour and grey are filled
    // in, because libpng picks the ones that suit the image.
    png_color_16 c{0, png_uint_16((r.backgroundColour >> 8) & 0xFF),
                   png_uint_16((r.backgroundColour >> 16) & 0xFF),
                   png_uint_16(r.backgroundColour >> 24), png_uint_16(r.backgroundColour & 0xFF)};
    png_set_background(png, &c, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
  } else {
    png_color_16p bkgd;
    // Without a requested colour the file's own bKGD is used. It is stored in the file's original
    // sample format, hence the file gamma and the 1 that asks libpng to expand it along with the
    // pixels.
    if (png_get_bKGD(png, info, &bkgd)) png_set_background(png, bkgd, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
  }
}

// Passes the flags on without looking at colour type or depth. MirrorRequests makes those tests
// itself, so the two agree only if the module applies the same conditions. Keep both functions in
// step when a request is added.
void ApplyRequests(const Requests& r, ICodec_PngDecoder* d) {
  if (r.strip16) d->SetStrip16();
  if (r.stripAlpha) d->SetStripAlpha();
  if (r.expandGray) d->SetExpandGray();
  if (r.expandToRgb) d->SetExpandToRgb();
  if (r.paletteToRgb) d->SetPaletteToRgb();
  if (r.bgr) d->SetBgrOrder();
  if (r.swapAlpha) d->SetSwapAlpha();
  if (r.swapBytes) d->SetSwapBytes();
  if (r.trns) d->SetTrnsToAlpha();
  if (r.filler) d->SetFiller(r.fillerLocation, r.fillerValue);
  if (r.background) d->SetBackgroundColour(r.backgroundColour);
  d->SetGamma(r.gamma);
}

// The create calls give a raw pointer that the caller deletes. unique_ptr does not call the
// deleter for null, so a failed create needs no special handling.
struct DecoderDeleter {
  void operator()(ICodec_PngDecoder* d) const { delete d; }
};
using DecoderPtr = std::unique_ptr<ICodec_PngDecoder, DecoderDeleter>;

// Reads every row of every pass into one buffer per row (earlier passes
// accumulate), as the desktop control does.
Image DecodeByRows(ICodec_PngDecoder* d) {
  // The row size, type and depth are taken at the time of the call, so transformations must
  // already be applied, or the buffer would be laid out for the wrong format.
  Image img;
  img.width = d->GetWidth();
  img.height = d->GetHeight();
  img.rowBytes = d->GetRowBytes();
  img.colourType = d->GetColourType();
  img.bitDepth = d->GetBitDepth();
  // Cleared to zero because an early interlace pass fills only some of the pixels. The cast keeps
  // the product from being computed in int.
  img.pixels.assign(size_t(img.rowBytes) * img.height, 0);
  const int passes = d->GetPassCount();
  // Passes form the outer loop because an interlaced file stores one whole pass after another. The
  // first failing row ends the decode.
  for (int pass = 0; pass < passes; ++pass)
    for (int y = 0; y < img.height; ++y)
      if (!d->ReadScanline(pass, y, img.pixels.data() + size_t(y) * img.rowBytes)) return img;
  // Set only once the last row of the last pass has been read, so callers can tell a partial image
  // from a full one.
  img.ok = true;
  return img;
}

class PngDecoderTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no error text carries over between tests.
  // The decoders are locals of the test bodies and go before the module does.
  CCodec_PngModule module;
};

TEST_F(PngDecoderTest, SuiteMatchesLibpngWithTheSameTransforms) {
  auto files = png_test::SuiteFiles(false);
  // Guards against a missing or half-empty data directory, with which the loop would pass without
  // testing anything.
  ASSERT_GT(files.size(), 150u);
  for (const std::string& name : files) {
    auto bytes = png_test::SuiteFile(name);
    // Opened only to learn the colour type, which the request sets depend on. Each set then gets a
    // decoder of its own, so that requests do not add up from one set to the next.
    DecoderPtr probe(module.CreateDecoderFromMemory(bytes.data(), bytes.size(), nullptr));
    ASSERT_NE(probe, nullptr) << name << ": " << module.GetLastErrorText();
    const int type = probe->GetColourType();
    for (const Requests& r : RequestSets(type)) {
      SCOPED_TRACE(name + " " + r.name);
      DecoderPtr d(module.CreateDecoderFromMemory(bytes.data(), bytes.size(), nullptr));
      ASSERT_NE(d, nullptr);
      ApplyRequests(r, d.get());
      ASSERT_EQ(d->ApplyTransforms(), 1) << module.GetLastErrorText();
      Image got = DecodeByRows(d.get());
      ASSERT_TRUE(got.ok) << module.GetLastErrorText();
      Image want = png_test::ReadWithLibpng(
          bytes, [&](png_structp p, png_infop i) { MirrorRequests(r, p, i); });
      ASSERT_TRUE(want.ok);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      EXPECT_EQ(got.colourType, want.colourType);
      EXPECT_EQ(got.bitDepth, want.bitDepth);
      // Fatal, unlike the checks above it: the memcmp below reads as many bytes as the reference
      // has, and a smaller row size would send it past the end of the module's buffer.
      ASSERT_EQ(got.rowBytes, want.rowBytes);
      EXPECT_TRUE(got.pixels == want.pixels);
      // The whole-image form gives the same bytes.
      const uint8_t* whole = d->DecodeWholeImage();
      // Called on a decoder that has already delivered its last row, so this also shows that a
      // whole decode can start over.
      ASSERT_NE(whole, nullptr) << module.GetLastErrorText();
      EXPECT_EQ(0, std::memcmp(whole, want.pixels.data(), want.pixels.size()));
    }
  }
}

TEST_F(PngDecoderTest, InterlacedFilesEqualTheirTwins) {
  int pairs = 0;
  for (const std::string& name : png_test::SuiteFiles(false)) {
    if (name.compare(0, 4, "basi") != 0) continue;
    // Only the prefix differs between twins: basi2c08.png pairs with basn2c08.png.
    std::string twin = "basn" + name.substr(4);
    auto a = png_test::SuiteFile(name), b = png_test::SuiteFile(twin);
    DecoderPtr da(module.CreateDecoderFromMemory(a.data(), a.size(), nullptr));
    DecoderPtr db(module.CreateDecoderFromMemory(b.data(), b.size(), nullptr));
    ASSERT_NE(da, nullptr);
    ASSERT_NE(db, nullptr);
    // Adam7 interlacing has seven passes; a file without interlacing reads in one.
    EXPECT_EQ(da->GetPassCount(), 7) << name;
    EXPECT_EQ(db->GetPassCount(), 1) << twin;
    Requests r = DesktopRequests(da->GetColourType());
    ApplyRequests(r, da.get());
    ApplyRequests(r, db.get());
    ASSERT_EQ(da->ApplyTransforms(), 1);
    ASSERT_EQ(db->ApplyTransforms(), 1);
    Image ia = DecodeByRows(da.get()), ib = DecodeByRows(db.get());
    ASSERT_TRUE(ia.ok && ib.ok) << name;
    EXPECT_TRUE(ia.pixels == ib.pixels) << name;
    ++pairs;
  }
  // Keeps the test from passing when no interlaced file was found.
  EXPECT_GE(pairs, 15);
}

// A corrupt file fails somewhere between opening and the last row, always
// with a message.
TEST_F(PngDecoderTest, CorruptFilesFailWithAMessage) {
  auto files = png_test::SuiteFiles(true);
  ASSERT_GE(files.size(), 14u);
  for (const std::string& name : files) {
    auto bytes = png_test::SuiteFile(name);
    // The message buffer belongs to the module and outlives each decoder. Without clearing it, the
    // text left by the previous file would satisfy the check for a message.
    std::memset(module.LastErrorBuffer(), 0, 256);
    bool failed = false;
    DecoderPtr d(module.CreateDecoderFromMemory(bytes.data(), bytes.size(), nullptr));
    if (!d) {
      failed = true;
    } else {
      ApplyRequests(DesktopRequests(d->GetColourType()), d.get());
      if (!d->ApplyTransforms()) {
        failed = true;
      } else {
        Image img = DecodeByRows(d.get());
        failed = !img.ok;
        // Rows may all read while the damage goes unnoticed, so the whole-image form gets the last
        // chance to report it.
        if (!failed) failed = d->DecodeWholeImage() == nullptr;
      }
    }
    EXPECT_TRUE(failed) << name;
    EXPECT_NE(module.GetLastErrorText()[0], 0) << name;
  }
}

TEST_F(PngDecoderTest, ShortOrForeignInput) {
  auto bytes = png_test::SuiteFile("basn0g08.png");
  // One byte short of the 8-byte PNG signature.
  EXPECT_EQ(module.CreateDecoderFromMemory(bytes.data(), 7, nullptr), nullptr);
  EXPECT_STREQ(module.GetLastErrorText(), "Read Error");
  // Long enough to pass the length check, so that the signature itself is what gets refused.
  const uint8_t notPng[16] = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_EQ(module.CreateDecoderFromMemory(notPng, sizeof(notPng), nullptr), nullptr);
  EXPECT_STREQ(module.GetLastErrorText(), "Not A PNG File");
  // Header cut inside IHDR.
  EXPECT_EQ(module.CreateDecoderFromMemory(bytes.data(), 20, nullptr), nullptr);
  // Twenty bytes are the 8 of the signature, 8 for the chunk's length and type, and only the first
  // 4 of IHDR's 13 data bytes.
  EXPECT_STREQ(module.GetLastErrorText(), "Read Error, Not Enough Buffer");
  EXPECT_EQ(module.CreateDecoderFromFile("/nonexistent/x.png", nullptr), nullptr);
  EXPECT_STREQ(module.GetLastErrorText(), "File Open Failed!");
  EXPECT_EQ(module.CreateDecoderFromStream(nullptr, 0, nullptr), nullptr);
  // Cut in the middle of the image data: rows fail, never crash.
  DecoderPtr d(module.CreateDecoderFromMemory(bytes.data(), bytes.size() / 2, nullptr));
  // Half the file still contains the whole header, so opening and transformations succeed and only
  // the pixel data runs out.
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->ApplyTransforms(), 1);
  EXPECT_FALSE(DecodeByRows(d.get()).ok);
  EXPECT_EQ(d->DecodeWholeImage(), nullptr);
}

TEST_F(PngDecoderTest, RowRequestsAndRestarts) {
  auto bytes = png_test::SuiteFile("basn0g08.png");
  Image want = png_test::ReadWithLibpng(bytes, nullptr);
  ASSERT_TRUE(want.ok);
  const int rb = want.rowBytes;
  DecoderPtr d(module.CreateDecoderFromMemory(bytes.data(), bytes.size(), nullptr));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->ApplyTransforms(), 1);
  std::vector<uint8_t> row(rb);
  // Copies row y out of the reference image: with 32 bytes to a row, row 5 is bytes 160 to 191.
  auto rowOf = [&](int y) { return std::vector<uint8_t>(want.pixels.begin() + y * rb, want.pixels.begin() + (y + 1) * rb); };
  // The first request already skips rows 0 to 4, so the decoder has to read past them itself.
  ASSERT_EQ(d->ReadScanline(0, 5, row.data()), 1);
  EXPECT_EQ(row, rowOf(5));
  EXPECT_EQ(d->ReadScanline(0, 5, row.data()), 0);
  EXPECT_STREQ(module.GetLastErrorText(), "The Same Scanline You Read Last Time");
  // The failed request left the decoder to restart.
  ASSERT_EQ(d->ReadScanline(0, 5, row.data()), 1);
  EXPECT_EQ(row, rowOf(5));
  // Going back from row 5 to row 3 needs a restart, as PNG rows can only be decoded in order; the
  // step to row 31 after it goes forward again.
  ASSERT_EQ(d->ReadScanline(0, 3, row.data()), 1);
  EXPECT_EQ(row, rowOf(3));
  ASSERT_EQ(d->ReadScanline(0, 31, row.data()), 1);
  EXPECT_EQ(row, rowOf(31));
  // The image has rows 0 to 31, so 32 is the first number out of range. In the same way pass 1 is
  // out of range for a file with a single pass.
  EXPECT_EQ(d->ReadScanline(0, 32, row.data()), 0);
  EXPECT_STREQ(module.GetLastErrorText(), "Error Input Line Number");
  EXPECT_EQ(d->ReadScanline(1, 0, row.data()), 0);
  EXPECT_STREQ(module.GetLastErrorText(), "Error Input Pass Number");
  EXPECT_EQ(d->ReadScanline(0, 0, nullptr), 0);
  EXPECT_STREQ(module.GetLastErrorText(), "Input Buffer Should Not Null");
  // A valid request after three refused ones must still give the right row.
  ASSERT_EQ(d->ReadScanline(0, 0, row.data()), 1);
  EXPECT_EQ(row, rowOf(0));
}

// A truncated image of one-byte data chunks: errors after restarts (new
// libpng structures) come back as failures every time, and earlier rows
// still read.
TEST_F(PngDecoderTest, ErrorsAfterRestartsFailCleanly) {
  auto bytes = png_test::SuiteFile("oi9n2c16.png");
  // Two thirds leaves enough data for row 2 but not for row 31, which the loop relies on.
  bytes.resize(bytes.size() * 2 / 3);
  DecoderPtr d(module.CreateDecoderFromMemory(bytes.data(), bytes.size(), nullptr));
  ASSERT_NE(d, nullptr);
  d->SetStrip16();
  d->SetBgrOrder();
  ASSERT_EQ(d->ApplyTransforms(), 1);
  std::vector<uint8_t> row(d->GetRowBytes());
  // From the second round on, reading row 2 has to recover from the failed row and the failed
  // whole decode of the round before.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(d->ReadScanline(0, 2, row.data()), 1);
    EXPECT_EQ(d->ReadScanline(0, 31, row.data()), 0);
    EXPECT_NE(module.GetLastErrorText()[0], 0);
    EXPECT_EQ(d->DecodeWholeImage(), nullptr);
  }
}

TEST_F(PngDecoderTest, InterlacedPassesAccumulateInTheRowBuffer) {
  auto bytes = png_test::SuiteFile("basi2c08.png");
  Image want = png_test::ReadWithLibpng(bytes, nullptr);
  DecoderPtr d(module.CreateDecoderFromMemory(bytes.data(), bytes.size(), nullptr));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->ApplyTransforms(), 1);
  ASSERT_EQ(d->GetPassCount(), 7);
  // Cleared once and then handed to every pass, since a pass writes only its own pixels and leaves
  // the others as they were.
  std::vector<uint8_t> row(want.rowBytes, 0);
  int changedPasses = 0;
  std::vector<uint8_t> before = row;
  for (int pass = 0; pass < 7; ++pass) {
    ASSERT_EQ(d->ReadScanline(pass, 0, row.data()), 1);
    // A pass whose pixels happen to equal what the buffer already holds is not counted, which is
    // why the bound below is 3 although four passes touch the row.
    if (row != before) ++changedPasses;
    before = row;
  }
  EXPECT_GE(changedPasses, 3);  // passes 0, 1, 3, 5 touch row 0
  EXPECT_TRUE(std::equal(row.begin(), row.end(), want.pixels.begin()));
}

TEST_F(PngDecoderTest, StreamAndFileSourcesAndAttributes) {
  CCodec_ImageAttribute attr;
  std::string path = zr_test::DataPath("png/pngsuite/cm0n0g04.png");
  DecoderPtr d(module.CreateDecoderFromFile(path.c_str(), &attr));
  ASSERT_NE(d, nullptr);
  // The attributes are filled in while the decoder is created, before any transformation or row is
  // requested.
  EXPECT_STREQ(attr.m_szTime, "2000: 1: 1 12:34:56");
  ASSERT_EQ(d->ApplyTransforms(), 1);
  EXPECT_TRUE(DecodeByRows(d.get()).ok);

  CCodec_ImageAttribute text;
  IZR_FileRead* stream = ZR_CreateFileRead(zr_test::DataPath("png/pngsuite/ct1n0g04.png").c_str());
  ASSERT_NE(stream, nullptr);
  DecoderPtr s(module.CreateDecoderFromStream(stream, 1, &text));
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(text.m_sAuthor.c_str(), "Willem A.J. van Schaik\n(willem@schaik.com)");
  // This file gives no time, and the field stays an empty string.
  EXPECT_EQ(text.m_szTime[0], 0);

  CCodec_ImageAttribute phys;
  auto bytes = png_test::SuiteFile("cdfn2c08.png");
  DecoderPtr p(module.CreateDecoderFromMemory(bytes.data(), bytes.size(), &phys));
  ASSERT_NE(p, nullptr);
  // pHYs of 1:4 without a unit: libpng reports no pixels per metre.
  EXPECT_EQ(phys.m_nXResolution, 0);
  EXPECT_EQ(phys.m_nYResolution, 0);
  EXPECT_EQ(phys.m_wResolutionUnit, 0);

  CCodec_ImageAttribute itxt;
  auto it = png_test::SuiteFile("cten0g04.png");
  DecoderPtr q(module.CreateDecoderFromMemory(it.data(), it.size(), &itxt));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(itxt.m_sAuthor.c_str(), "Willem van Schaik (willem@schaik.com)");
}

}  // namespace
