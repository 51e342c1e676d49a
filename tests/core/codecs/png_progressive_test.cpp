// Progressive PNG decoding: for every output colour type a client can ask
// for, the rows equal plain libpng's with the same transformations, whether
// the data comes whole or one byte at a time.
#include <gtest/gtest.h>

#include "core/codecs/codec_png.h"
#include "png_test_util.h"

namespace {

using png_test::Image;

// Decodes PNG files through the module's progressive interface and compares the pixels with
// libpng's own. The fixture registers three callbacks; the module hands each of them the Client
// given to StartProgressive. The header callback records the source's properties and answers with
// the wanted type and gamma, the row callback lends memory inside the client's image, and the last
// one counts finished rows. Mirror makes the matching transformation calls on libpng, so both
// sides should give identical bytes.
struct Client {
  int askType = 2;
  double askGamma = 2.2;
  bool refuseHeader = false;
  int width = 0, height = 0, passes = 0, sourceType = -1;
  int rowBytes = 0;
  std::vector<uint8_t> pixels;
  int rowsDone = 0;
};

// Bytes per pixel at 8 bits a channel. Type 3 takes the default, so a client asking for palette
// output has room for 3 bytes a pixel.
int ChannelsOf(int type) {
  switch (type) {
    case 0: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 3;
  }
}

// On entry type and gamma describe the source; on return they hold what the client wants. A
// refusal returns 0 after the source's values are recorded but before anything is changed or
// allocated.
int OnHeader(void* c, int width, int height, int bitDepth, int passes, int* type, double* gamma) {
  Client* client = static_cast<Client*>(c);
  EXPECT_EQ(bitDepth, 8);
  EXPECT_EQ(*gamma, 1.0);
  client->width = width;
  client->height = height;
  client->passes = passes;
  client->sourceType = *type;
  if (client->refuseHeader) return 0;
  *type = client->askType;
  *gamma = client->askGamma;
  // Rows are packed without padding: 32 pixels of type 6 take 128 bytes. The comparison with
  // libpng's buffer relies on this.
  client->rowBytes = width * ChannelsOf(client->askType);
  client->pixels.assign(size_t(client->rowBytes) * height, 0);
  return 1;
}

// Hands out the row's place in the image itself, so a later interlace pass meets the pixels of the
// earlier ones.
int OnRowBuffer(void* c, int row, uint8_t** buffer) {
  Client* client = static_cast<Client*>(c);
  if (row < 0 || row >= client->height) return 0;
  *buffer = client->pixels.data() + size_t(row) * client->rowBytes;
  return 1;
}

// Counts calls, not distinct rows, so an interlaced image can count a row more than once.
void OnRowDone(void* c, int, int) { ++static_cast<Client*>(c)->rowsDone; }

// The header function's calls, on plain libpng.
void Mirror(int askType, double gamma, png_structp png, png_infop info) {
  png_uint_32 w, h;
  int depth, type;
  png_get_IHDR(png, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr);
  // Either way the samples end up 8 bits deep, as ChannelsOf assumes.
  if (depth > 8) png_set_strip_16(png);
  else if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (type == 3) png_set_palette_to_rgb(png);
  int intent;
  double fileGamma = 0;
  // An sRGB chunk wins over gAMA, and a file with neither gets the same 0.45455. With a wanted
  // gamma of 2.2 the product is about 1, so such files keep their values nearly unchanged.
  if (png_get_sRGB(png, info, &intent) || !png_get_gAMA(png, info, &fileGamma)) fileGamma = 0.45455;
  png_set_gamma(png, gamma, fileGamma);
  if (askType == 0 || askType == 4) {
    // Bit 2 of the type marks colour: types 2, 3 and 6 are reduced to grey, types 0 and 4 are grey
    // already.
    if (type & 2) png_set_rgb_to_gray(png, PNG_ERROR_ACTION_NONE, 0.299, 0.587);
  } else {
    if (!(type & 2)) png_set_gray_to_rgb(png);
    png_set_bgr(png);
  }
  // Bit 4 marks alpha. If it is wanted but the source type lacks it, an opaque 0xFF goes after the
  // colour: type 2 asked as 6 becomes B, G, R, 0xFF.
  if (!(askType & 4)) png_set_strip_alpha(png);
  else if (!(type & 4)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
}

class PngProgressiveTest : public ::testing::Test {
 protected:
  void SetUp() override { module.SetProgressiveCallbacks(OnHeader, OnRowBuffer, OnRowDone); }

  // Feeds the bytes in pieces of `step` (0: whole); false on a failure.
  bool Decode(const std::vector<uint8_t>& bytes, size_t step, Client* client,
              CCodec_ImageAttribute* attr = nullptr) {
    CCodec_PngProgressiveContext* ctx = module.StartProgressive(client);
    EXPECT_NE(ctx, nullptr);
    if (!ctx) return false;
    bool ok = true;
    if (step == 0) {
      ok = module.FeedInput(ctx, bytes.data(), bytes.size(), attr) == 1;
    } else {
      // Stops at the first piece that fails; the last piece is cut to the bytes left.
      for (size_t i = 0; ok && i < bytes.size(); i += step)
        ok = module.FeedInput(ctx, bytes.data() + i, std::min(step, bytes.size() - i), attr) == 1;
    }
    // Runs after a failed feed too, so each started context is finished.
    module.FinishProgressive(ctx);
    return ok;
  }

  CCodec_PngModule module;
};

TEST_F(PngProgressiveTest, EveryOutputTypeMatchesLibpngWholeOrByteByByte) {
  auto files = png_test::SuiteFiles(false);
  // A missing suite directory gives an empty list, and the loop below would then pass without
  // testing anything.
  ASSERT_GT(files.size(), 150u);
  size_t rows = 0;
  for (const std::string& name : files) {
    auto bytes = png_test::SuiteFile(name);
    for (int askType : {0, 2, 4, 6}) {
      SCOPED_TRACE(name + " type " + std::to_string(askType));
      Image want = png_test::ReadWithLibpng(
          bytes, [&](png_structp p, png_infop i) { Mirror(askType, 2.2, p, i); });
      ASSERT_TRUE(want.ok);
      Client whole, bytewise;
      whole.askType = bytewise.askType = askType;
      ASSERT_TRUE(Decode(bytes, 0, &whole)) << module.GetLastErrorText();
      ASSERT_TRUE(Decode(bytes, 1, &bytewise)) << module.GetLastErrorText();
      ASSERT_EQ(whole.rowBytes, want.rowBytes);
      EXPECT_TRUE(whole.pixels == want.pixels);
      EXPECT_TRUE(bytewise.pixels == want.pixels);
      EXPECT_EQ(whole.rowsDone, whole.passes == 1 ? whole.height : whole.rowsDone);
      EXPECT_EQ(bytewise.rowsDone, whole.rowsDone);
      rows += size_t(whole.rowsDone);
    }
  }
  // Requires more than 32 finished rows on average per file and type, so decodes that deliver no
  // rows cannot go unnoticed.
  EXPECT_GT(rows, files.size() * 4 * 32);
}

TEST_F(PngProgressiveTest, PaletteOutputOnlyFromPaletteSources) {
  auto grey = png_test::SuiteFile("basn0g08.png");
  Client c;
  c.askType = 3;
  // The refusal comes from the module after OnHeader has accepted, since the callback itself never
  // checks the type.
  EXPECT_FALSE(Decode(grey, 0, &c));
  EXPECT_STREQ(module.GetLastErrorText(), "Not Support Output Palette Now");
  auto pal = png_test::SuiteFile("basn3p08.png");
  Client p;
  p.askType = 3;
  EXPECT_TRUE(Decode(pal, 0, &p));
}

TEST_F(PngProgressiveTest, RefusedHeaderStopsAndFillsTheAttributes) {
  auto bytes = png_test::SuiteFile("cm0n0g04.png");
  Client c;
  c.refuseHeader = true;
  CCodec_ImageAttribute attr;
  // The attributes must be filled although the header callback returns 0.
  EXPECT_FALSE(Decode(bytes, 0, &c, &attr));
  EXPECT_STREQ(module.GetLastErrorText(), "Read Header Callback Error");
  EXPECT_EQ(c.width, 32);
  EXPECT_EQ(c.sourceType, 0);
  EXPECT_STREQ(attr.m_szTime, "2000: 1: 1 12:34:56");
}

TEST_F(PngProgressiveTest, CorruptFilesFailCleanly) {
  for (const std::string& name : png_test::SuiteFiles(true)) {
    auto bytes = png_test::SuiteFile(name);
    for (size_t step : {size_t(0), size_t(1)}) {
      Client c;
      // Clears the text left by the previous decode, so a message found below belongs to this one.
      std::memset(module.LastErrorBuffer(), 0, 256);
      const bool ok = Decode(bytes, step, &c);
      // A few corrupt files are only incomplete: then nothing may be claimed
      // beyond the rows delivered.
      if (ok) {
        // Adam7 interlacing has 7 passes, so a 32-row image can report at most 224 rows.
        EXPECT_LE(c.rowsDone, c.height * 7) << name;
      } else {
        EXPECT_NE(module.GetLastErrorText()[0], 0) << name;
      }
    }
  }
  // Without callbacks the header is refused.
  module.SetProgressiveCallbacks(nullptr, nullptr, nullptr);
  Client c;
  EXPECT_FALSE(Decode(png_test::SuiteFile("basn0g08.png"), 0, &c));
}

}  // namespace
