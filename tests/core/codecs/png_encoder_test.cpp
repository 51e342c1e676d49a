// PNG encoder: bitmaps of every format it takes, encoded with text chunks
// and a resolution, read back through plain libpng without transformations.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <random>

#include "core/codecs/codec_png.h"
#include "core/codecs/codec_png_p.h"
#include "core/graphics/zr_dib.h"
#include "png_test_util.h"

namespace {

// What plain libpng finds in an encoded file, copied out so that it outlives the libpng
// structures. Rows stay packed as stored: at depth 1 a byte holds eight pixels.
struct ReadBack {
  bool ok = false;
  int width = 0, height = 0, depth = 0, type = 0, interlace = 0;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_color> palette;
  std::vector<std::pair<std::string, std::string>> texts;
  png_uint_32 resX = 0, resY = 0;
  // Starts at -1 because libpng's own values are 0 for unknown and 1 for metre, so a missing pHYs
  // chunk can be told from both.
  int unit = -1;
  bool hasBkgd = false;
};

// Fills the result only if the whole file reads. On a libpng error, control jumps back to the
// setjmp branch, which frees the structures and returns with ok still false.
void ReadPlain(const std::vector<uint8_t>& bytes, ReadBack* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_test::MemReader reader{&bytes, 0};
  // Must come before the first call that reads, since libpng reports errors by jumping here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, &reader, png_test::MemRead);
  // Reads through to the end of the file, so text chunks behind the image data are found too. The
  // identity setting keeps samples, channel order and bit packing as the encoder wrote them;
  // interlaced passes are still put together.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_uint_32 w, h;
  png_get_IHDR(png, info, &w, &h, &out->depth, &out->type, &out->interlace, nullptr, nullptr);
  out->width = int(w);
  out->height = int(h);
  png_bytepp rows = png_get_rows(png, info);
  const size_t rb = png_get_rowbytes(png, info);
  // The row pointers belong to the info structure and die with it below, so the bytes are copied.
  for (png_uint_32 y = 0; y < h; ++y) out->rows.emplace_back(rows[y], rows[y] + rb);
  png_colorp pal;
  int n;
  if (png_get_PLTE(png, info, &pal, &n)) out->palette.assign(pal, pal + n);
  png_textp texts;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) out->texts.emplace_back(texts[i].key, texts[i].text);
  png_get_pHYs(png, info, &out->resX, &out->resY, &out->unit);
  png_color_16p bkgd;
  out->hasBkgd = png_get_bKGD(png, info, &bkgd) != 0;
  png_destroy_read_struct(&png, &info, nullptr);
  out->ok = true;
}

struct BitmapDeleter {
  void operator()(CZR_DIBitmap* b) const { delete b; }
};
using BitmapPtr = std::unique_ptr<CZR_DIBitmap, BitmapDeleter>;

// The same seed gives the same bitmap, so a failure can be repeated. Returns null if the bitmap
// cannot be created in that format.
BitmapPtr MakeBitmap(int w, int h, uint32_t format, bool palette, uint32_t seed) {
  BitmapPtr bmp(new CZR_DIBitmap);
  if (!bmp->Create(w, h, format)) return nullptr;
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp->ScanlineAt(y);
    // Fills the full pitch, including any bytes after the last pixel. In the 32-bit format without
    // alpha the fourth byte is random as well, so an encoder that took it for alpha would be
    // noticed.
    for (int i = 0; i < bmp->GetPitch(); ++i) row[i] = uint8_t(rng());
  }
  if (palette) {
    const int n = bmp->GetBPP() == 1 ? 2 : 256;
    // Entries are opaque colours in 0xAARRGGBB form, drawn from the same generator after the
    // pixels.
    for (int i = 0; i < n; ++i) bmp->SetPaletteColour(i, 0xFF000000u | (rng() & 0xFFFFFF));
  }
  return bmp;
}

// The bitmap's pixel (x, y) as the PNG stores it, by format.
std::vector<uint8_t> ExpectedSample(const CZR_DIBitmap& bmp, int x, int y) {
  // Bitmaps keep colour as blue, green, red in memory while PNG stores red first, so the colour
  // cases pick the bytes in reverse.
  const uint8_t* row = bmp.ScanlineAt(y);
  switch (bmp.GetBPP()) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
    case 1: return {uint8_t((row[x / 8] >> (7 - x % 8)) & 1)};
    case 8: return {row[x]};
    case 24: return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    default:
      // Of the two 32-bit formats tested only 0x220 has alpha; for the other the fourth byte is
      // left out and three samples are expected.
      if (bmp.GetFormat() == 0x220) return {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]};
      return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
  }
}

// Gives one pixel in the same form as ExpectedSample, so the two compare directly. For palette
// images that is the index, not the colour; the colours are checked separately.
std::vector<uint8_t> PngSample(const ReadBack& rb, int x, int y) {
  const std::vector<uint8_t>& row = rb.rows[y];
  if (rb.depth == 1) return {uint8_t((row[x / 8] >> (7 - x % 8)) & 1)};
  const int channels = rb.type == PNG_COLOR_TYPE_RGB ? 3 : rb.type == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  return std::vector<uint8_t>(row.begin() + x * channels, row.begin() + (x + 1) * channels);
}

class PngEncoderTest : public ::testing::Test {
 protected:
  CCodec_PngModule module;
};

TEST_F(PngEncoderTest, EveryFormatRoundTripsThroughPlainLibpng) {
  // The type and depth each format must come out as. For formats 0x001 and 0x008 the palette
  // decides: with one the PNG is a palette image, without one it is grey.
  struct Case {
    uint32_t format;
    bool palette;
    int type, depth;
  } cases[] = {{0x001, true, PNG_COLOR_TYPE_PALETTE, 1}, {0x001, false, PNG_COLOR_TYPE_GRAY, 1},
               {0x008, true, PNG_COLOR_TYPE_PALETTE, 8}, {0x008, false, PNG_COLOR_TYPE_GRAY, 8},
               {0x101, false, PNG_COLOR_TYPE_GRAY, 1},   {0x108, false, PNG_COLOR_TYPE_GRAY, 8},
               {0x018, false, PNG_COLOR_TYPE_RGB, 8},    {0x020, false, PNG_COLOR_TYPE_RGB, 8},
               {0x220, false, PNG_COLOR_TYPE_RGBA, 8}};
  for (const Case& c : cases) {
    for (int interlace : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.format << " palette " << c.palette
                                        << " interlace " << interlace);
      // 37 pixels at 1 bit take four bytes and five bits, so rows end inside a byte, and neither
      // side is a multiple of 8, so interlacing meets incomplete blocks at the edges.
      BitmapPtr bmp = MakeBitmap(37, 13, c.format, c.palette, c.format + interlace);
      ASSERT_NE(bmp, nullptr);
      CCodec_ImageAttribute attr;
      attr.m_nXResolution = 300;
      attr.m_nYResolution = 150;
      attr.m_wResolutionUnit = 1;
      attr.m_sAuthor = CZR_ByteString("Round Trip");
      // 19 characters and the terminating zero.
      std::memcpy(attr.m_szTime, "2026:12:12 20:30:00", 20);
      uint8_t* data = nullptr;
      uint32_t size = 0;
      ASSERT_EQ(module.EncodeToMemory(bmp.get(), data, size, interlace, &attr), 1)
          << module.GetLastErrorText();
      std::vector<uint8_t> bytes(data, data + size);
      // The encoder allocates the buffer and the caller frees it with ZR_MemFree; the bytes are
      // copied first so that later checks may return early.
      ZR_MemFree(data, 0);
      ReadBack rb;
      ReadPlain(bytes, &rb);
      ASSERT_TRUE(rb.ok);
      EXPECT_EQ(rb.width, 37);
      EXPECT_EQ(rb.height, 13);
      EXPECT_EQ(rb.type, c.type);
      EXPECT_EQ(rb.depth, c.depth);
      EXPECT_EQ(rb.interlace, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
      EXPECT_TRUE(rb.hasBkgd);
      // Compared pixel by pixel and not as whole rows, because the unused bits at the end of a
      // 1-bit row carry no meaning.
      for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 37; ++x)
          ASSERT_EQ(PngSample(rb, x, y), ExpectedSample(*bmp, x, y)) << x << "," << y;
      if (c.palette) {
        ASSERT_EQ(rb.palette.size(), c.format == 0x001 ? 2u : 256u);
        for (size_t i = 0; i < rb.palette.size(); ++i) {
          const uint32_t e = bmp->GetPalette()[i];
          EXPECT_EQ(rb.palette[i].red, uint8_t(e >> 16));
          EXPECT_EQ(rb.palette[i].green, uint8_t(e >> 8));
          EXPECT_EQ(rb.palette[i].blue, uint8_t(e));
        }
      }
      // Exactly two and in this order: the attributes left unset must not produce empty chunks.
      ASSERT_EQ(rb.texts.size(), 2u);
      EXPECT_EQ(rb.texts[0].first, "Time");
      EXPECT_EQ(rb.texts[0].second, "2026:12:12 20:30:00");
      EXPECT_EQ(rb.texts[1].first, "Author");
      EXPECT_EQ(rb.texts[1].second, "Round Trip");
      EXPECT_EQ(rb.resX, 11811u);  // 300 per inch
      // 150 times 39.37 is 5905.5, which rounds up.
      EXPECT_EQ(rb.resY, 5906u);
      EXPECT_EQ(rb.unit, PNG_RESOLUTION_METER);
    }
  }
}

// Resolutions per inch or per centimetre are scaled to pixels per metre;
// values out of range come out as 0 or the largest PNG integer.
TEST_F(PngEncoderTest, ResolutionsAreScaledAndHeldInRange) {
  // Unit 2 is per centimetre, a factor of 100: 118 becomes 11800. Unit 1 is per inch, a factor of
  // 39.37: 54546000 becomes 2147476020, just under the PNG limit of 0x7FFFFFFF, and 1 becomes 39.
  // The largest int32_t goes over the limit with either factor and is held there, while negative
  // values become 0.
  struct Case {
    uint16_t unit;
    int32_t x, y;
    png_uint_32 wantX, wantY;
  } cases[] = {{2, 118, 3, 11800, 300},
               {2, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x7FFFFFFF, 0},
               {1, 0x7FFFFFFF, -5, 0x7FFFFFFF, 0},
               {1, 54546000, 1, 2147476020u, 39}};
  // One small bitmap serves all cases, as only the resolution varies.
  BitmapPtr bmp = MakeBitmap(3, 2, 0x018, false, 4);
  ASSERT_NE(bmp, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.unit << " " << c.x << " " << c.y);
    CCodec_ImageAttribute attr;
    attr.m_wResolutionUnit = c.unit;
    attr.m_nXResolution = c.x;
    attr.m_nYResolution = c.y;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(module.EncodeToMemory(bmp.get(), data, size, 0, &attr), 1);
    std::vector<uint8_t> bytes(data, data + size);
    ZR_MemFree(data, 0);
    ReadBack rb;
    ReadPlain(bytes, &rb);
    ASSERT_TRUE(rb.ok);
    EXPECT_EQ(rb.resX, c.wantX);
    EXPECT_EQ(rb.resY, c.wantY);
    EXPECT_EQ(rb.unit, PNG_RESOLUTION_METER);
  }
}

TEST_F(PngEncoderTest, RefusedFormatsAndOutputs) {
  for (uint32_t format : {0x218u, 0x208u, 0x420u, 0x408u}) {
    BitmapPtr bmp = MakeBitmap(4, 4, format, false, 1);
    // The bitmap itself can be created in these formats, so the refusal below comes from the
    // encoder.
    ASSERT_NE(bmp, nullptr);
    uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(module.EncodeToMemory(bmp.get(), data, size, 0, nullptr), 0) << std::hex << format;
    EXPECT_STREQ(module.GetLastErrorText(), "Source DIB Format Error");
    ZR_MemFree(data, 0);
  }
  // A format the encoder accepts, so that the path is the only reason to fail.
  BitmapPtr ok = MakeBitmap(4, 4, 0x018, false, 2);
  EXPECT_EQ(module.EncodeToFile(ok.get(), "/nonexistent/dir/out.png", 0, nullptr), 0);
  EXPECT_STREQ(module.GetLastErrorText(), "File Open Failed!");
  uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(module.EncodeToMemory(nullptr, data, size, 0, nullptr), 0);
  ZR_MemFree(data, 0);
}

// Every 1- and 8-bpp bitmap that holds a palette holds 2 or 256 entries, so
// the encoder never meets a palette without entries; the palette builder
// it calls is tried directly: such a palette is refused with "Source DIB
// Palette Error", raised through the module's error function, and a real
// one becomes PLTE entries.
std::string PaletteError(const uint32_t* entries, int count, std::vector<png_color>* out) {
  // Handed to libpng as the error pointer, through which the module's error function delivers its
  // message; it is returned once control has jumped back.
  char text[256] = "";
  png_structp png = png_create_write_struct(ZR_PNG_VERSION, nullptr, nullptr, nullptr);
  png_set_error_fn(png, text, ZR_PngError, ZR_PngWarning);
  // Set before the palette builder runs, because a refusal leaves that call by a jump and does not
  // return here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, nullptr);
    return text;
  }
  png_color* palette = ZR_PngPaletteOf(png, entries, count);
  out->assign(palette, palette + count);
  // The builder's array is the caller's to free, once its entries have been copied.
  ZR_MemFree(palette, 0);
  png_destroy_write_struct(&png, nullptr);
  // An empty string means success, and only then has the output vector been assigned.
  return "";
}

TEST_F(PngEncoderTest, APaletteWithoutEntriesIsAPaletteError) {
  // The second colour is half transparent: its red, green and blue must come through unchanged, as
  // PLTE has no place for alpha.
  const uint32_t colours[2] = {0xFF102030u, 0x80A0B0C0u};
  std::vector<png_color> plte;
  // Two ways to have no entries: a count of zero with a valid pointer, and a null pointer with a
  // count of 2.
  EXPECT_EQ(PaletteError(colours, 0, &plte), "Source DIB Palette Error");
  EXPECT_EQ(PaletteError(nullptr, 2, &plte), "Source DIB Palette Error");
  EXPECT_TRUE(plte.empty());
  EXPECT_EQ(PaletteError(colours, 2, &plte), "");
  ASSERT_EQ(plte.size(), 2u);
  EXPECT_EQ(plte[0].red, 0x10);
  EXPECT_EQ(plte[0].green, 0x20);
  EXPECT_EQ(plte[0].blue, 0x30);
  EXPECT_EQ(plte[1].red, 0xA0);
  EXPECT_EQ(plte[1].green, 0xB0);
  EXPECT_EQ(plte[1].blue, 0xC0);
}

TEST_F(PngEncoderTest, FileOutputDecodesThroughTheModule) {
  // RGB: the white bKGD the encoder writes would flatten an alpha image
  // when the module reads it back.
  BitmapPtr bmp = MakeBitmap(50, 20, 0x018, false, 9);
  std::string path = std::string(ZR_BUILD_DIR) + "/png_encoder_test_out.png";
  ASSERT_EQ(module.EncodeToFile(bmp.get(), path.c_str(), 0, nullptr), 1);
  CCodec_ImageAttribute attr;
  ICodec_PngDecoder* d = module.CreateDecoderFromFile(path.c_str(), &attr);
  ASSERT_NE(d, nullptr);
  // Asks for blue first, the bitmap's own byte order, so that rows can be compared directly.
  d->SetBgrOrder();
  d->SetGamma(2.2);  // against the assumed file gamma 0.45455: no correction
  ASSERT_EQ(d->ApplyTransforms(), 1);
  // 50 pixels of 3 bytes. The comparison below uses the same 150 bytes and so leaves out any
  // padding in the bitmap's rows.
  ASSERT_EQ(d->GetRowBytes(), 150);
  std::vector<uint8_t> row(d->GetRowBytes());
  for (int y = 0; y < 20; ++y) {
    ASSERT_EQ(d->ReadScanline(0, y, row.data()), 1);
    EXPECT_EQ(0, std::memcmp(row.data(), bmp->ScanlineAt(y), 150)) << y;
  }
  // The decoder goes first, so that the file is no longer in use when it is removed.
  delete d;
  std::remove(path.c_str());
}

}  // namespace
