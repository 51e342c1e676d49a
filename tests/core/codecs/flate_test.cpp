// The flate module against libtiff's LZW and deflate strips, libpng's rows
// and zlib itself: one-shot and row-by-row decoding with the TIFF and PNG
// predictors, the encoders and the deflate stream.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/codecs/codec_flate.h"
#include "tests/common/zr_temp_dir.h"
#include "tests/common/zr_test_data.h"
#include "tests/core/codecs/libtiff_strips.h"

namespace {

using Bytes = std::vector<uint8_t>;

// All tests share this one module; the decoders and the compress stream they get from it hold the
// per-stream state.
CCodec_FlateModule g_Flate;

// DecodeFlateOrLzw into a vector; consumed gets the result.
Bytes Decode(bool lzw, const Bytes& src, int predictor = 1, int colours = 1, int bpc = 8,
             int columns = 1, int earlyChange = 1, int32_t* consumed = nullptr,
             uint32_t estimate = 0) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  // The output pointer and size are filled by the call, and the return value is the count of
  // source bytes used, negative on failure.
  int32_t used = g_Flate.DecodeFlateOrLzw(lzw, src.data(), src.size(), earlyChange, predictor,
                                          colours, bpc, columns, estimate, out, size);
  if (consumed) *consumed = used;
  // A failed decode must leave the output pointer null, so nothing is freed here. Callers see an
  // empty vector, the same as for a stream that decodes to nothing; consumed tells the two apart.
  if (used < 0) {
    EXPECT_EQ(out, nullptr);
    return {};
  }
  // The buffer belongs to the caller, so it is copied and then released with ZR_MemFree, not with
  // free or delete.
  Bytes result(out, out + size);
  ZR_MemFree(out, 0);
  return result;
}

Bytes Encode(const Bytes& src, int predictor = 1, int colours = 1, int bpc = 8, int columns = 1) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value and so do not compile
  // in a function that returns Bytes.
  EXPECT_EQ(g_Flate.EncodeWithPredictor(src.data(), src.size(), predictor, colours, bpc, columns,
                                        out, size),
            1);
  Bytes result(out, out + size);
  ZR_MemFree(out, 0);
  return result;
}

Bytes Inflate(const Bytes& src, size_t expected) {
  // The spare byte lets a stream that is one byte too long show up as a longer result, and keeps
  // the buffer non-empty when expected is 0. uncompress takes len as the capacity and sets it to
  // the bytes written.
  Bytes out(expected + 1);
  uLongf len = out.size();
  EXPECT_EQ(uncompress(out.data(), &len, src.data(), src.size()), Z_OK);
  out.resize(len);
  return out;
}

// Codes of the given widths packed most significant bit first.
Bytes PackCodes(const std::vector<std::pair<unsigned, int>>& codes) {
  // Each code must fit its width, or its high bits would be ORed into the code before it. Bits
  // already written stay in acc above the low n; the cast to a byte drops them. For 'A' in 9 bits
  // (001000001) the loop writes 0x20 and leaves one bit, which the last step pads on the right to
  // 0x80.
  Bytes out;
  uint64_t acc = 0;
  int n = 0;
  for (auto [code, bits] : codes) {
    acc = acc << bits | code;
    n += bits;
    while (n >= 8) out.push_back(static_cast<uint8_t>(acc >> (n -= 8)));
  }
  if (n) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
  return out;
}

Bytes RandomBytes(size_t n, unsigned seed, int alphabet = 256) {
  // The fixed seed gives the same bytes on every run. A small alphabet makes data that compresses
  // well; 256 gives data that hardly compresses.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng() % alphabet);
  return b;
}

TEST(Lzw, DecodesTheClassicExample) {
  Bytes data = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
  Bytes expected = {'-', '-', '-', '-', '-', 'A', '-', '-', '-', 'B'};
  int32_t consumed = 0;
  EXPECT_EQ(Decode(true, data, 1, 1, 8, 1, 1, &consumed), expected);
  // The input is 72 bits, or eight codes of 9 bits, so the consumed count is the whole array.
  EXPECT_EQ(consumed, 9);
}

TEST(Lzw, EarlyChangeOneWidensOneCodeBeforeZero) {
  // n literal codes of 9 bits add n - 1 entries; then 'A' and the end code
  // in 10 bits. Early change 1 widens after 254 literals, 0 after 255.
  for (int early : {0, 1}) {
    // The table starts at 258, after the clear code 256 and the end code 257, and the first
    // literal adds no entry. So 254 literals add 253 entries, the last being 510, and 255 literals
    // add one more, 511, the highest value 9 bits can hold.
    int literals = early ? 254 : 255;
    std::vector<std::pair<unsigned, int>> codes;
    Bytes expected;
    for (int i = 0; i < literals; ++i) {
      // The modulus keeps each code below 256, so it is a literal; a repeated literal still adds a
      // table entry.
      codes.push_back({static_cast<unsigned>(i % 200), 9});
      expected.push_back(static_cast<uint8_t>(i % 200));
    }
    codes.push_back({'A', 10});
    codes.push_back({257, 10});
    expected.push_back('A');
    Bytes data = PackCodes(codes);
    EXPECT_EQ(Decode(true, data, 1, 1, 8, 1, early), expected) << early;
    // With the other setting the width changes one code too early or too late. For 254 literals
    // and early change 0, the 10-bit 'A' (0001000001) is read as the 9 bits 000100000, which is 32
    // and not 65.
    EXPECT_NE(Decode(true, data, 1, 1, 8, 1, !early), expected) << early;
  }
}

TEST(Lzw, HostileCodesEndCleanly) {
  // A code past the dictionary before any string, after one, and deep in
  // the table; and a full table without a clear code.
  EXPECT_TRUE(Decode(true, PackCodes({{300, 9}, {257, 9}})).empty());
  // The 'x' comes out before the first bad code, so something must be returned; what follows it is
  // left open.
  Bytes past = Decode(true, PackCodes({{'x', 9}, {400, 9}, {401, 9}, {'y', 9}, {500, 9}, {257, 9}}));
  EXPECT_FALSE(past.empty());
  std::vector<std::pair<unsigned, int>> full;
  int width = 9;
  for (int i = 0; i < 6000; ++i) {
    // The first 4000 codes are literals, more than the 3838 entries that fit between 258 and 4095.
    // The rest, from 1258 to 3257, refer to entries well inside the full table.
    full.push_back({static_cast<unsigned>(i < 4000 ? i % 256 : 258 + i % 3000), width});
    int entries = i;  // entries after this code
    // The thresholds are 512, 1024 and 2048 less the 258 reserved codes, as early change 1 counts
    // them. The code is pushed before the test, so a new width applies from the next code on; it
    // stays at 12 once the table is full.
    if (entries + 1 >= 254) width = 10;
    if (entries + 1 >= 766) width = 11;
    if (entries + 1 >= 1790) width = 12;
  }
  Decode(true, PackCodes(full));
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) Decode(true, RandomBytes(1 + rng() % 3000, trial));
}

struct TiffCase {
  std::string file;
  bool bigEndianCopy;
};

class FlateLzwStrips : public ::testing::TestWithParam<TiffCase> {};

// Every raw strip or tile decodes whole to libtiff's decoding, and flate
// strips also row by row.
TEST_P(FlateLzwStrips, DecodeLikeLibtiff) {
  std::string path = zr_test::DataPath("tiff/" + GetParam().file);
  zr_test::TempDir dir;
  if (GetParam().bigEndianCopy) {
    std::string copy = dir.Sub("be.tif");
    // tiffcp writes a big-endian copy (-B) with deflate and the horizontal predictor (zip:2), so
    // the raw strips hold 16-bit samples high byte first.
    std::string cmd = "tiffcp -B -c zip:2 " + path + " " + copy;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "needs tiffcp (libtiff-tools)";
    path = copy;
  }
  zr_test::TiffStrips s = zr_test::ReadTiffStrips(path);
  ASSERT_FALSE(s.raw.empty());
  bool lzw = s.compression == COMPRESSION_LZW;
  ASSERT_TRUE(lzw || s.compression == COMPRESSION_ADOBE_DEFLATE || s.compression == COMPRESSION_DEFLATE);
  // In a tiled file the predictor starts afresh on each row of a tile, so the row length is the
  // tile's width and not the image's.
  int columns = s.tiled ? s.tileWidth : s.width;
  for (size_t i = 0; i < s.raw.size(); ++i) {
    SCOPED_TRACE("strip " + std::to_string(i));
    Bytes expected = s.decoded[i];
    // The swap turns host order into the strip's high-byte-first order, which presumes a
    // little-endian host.
    if (s.bits == 16) {  // libtiff gives host order
      for (size_t k = 0; k + 1 < expected.size(); k += 2) std::swap(expected[k], expected[k + 1]);
    }
    int32_t consumed = 0;
    Bytes out = Decode(lzw, s.raw[i], s.predictor, s.samples, s.bits, columns, 1, &consumed);
    // The decoded data may run past the rows libtiff returns. The size is checked before the
    // resize, because resize would pad a short result with zeros.
    ASSERT_GE(out.size(), expected.size());
    out.resize(expected.size());
    EXPECT_TRUE(out == expected);
    EXPECT_GT(consumed, 0);
    EXPECT_LE(consumed, static_cast<int32_t>(s.raw[i].size()));
    // CreateDecoder has no LZW switch, so only flate strips can be read by row.
    if (!lzw) {
      // The last three arguments are the predictor's colours, bits and columns. They are 0 here,
      // yet the rows must still match, so the predictor has to work with the image's own values.
      std::unique_ptr<ICodec_ScanlineDecoder> d(g_Flate.CreateDecoder(
          s.raw[i].data(), s.raw[i].size(), columns, s.rows[i], s.samples, s.bits, s.predictor,
          0, 0, 0));
      ASSERT_NE(d, nullptr);
      size_t rowBytes = expected.size() / s.rows[i];
      for (uint32_t y = 0; y < s.rows[i]; ++y) {
        uint8_t* row = d->GetLine(y);
        ASSERT_NE(row, nullptr) << y;
        ASSERT_TRUE(std::equal(row, row + rowBytes, expected.begin() + y * rowBytes)) << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FlateLzwStrips,
                         ::testing::Values(TiffCase{"camera_gray.tif", false},
                                           TiffCase{"coffee_lzw.tif", false},
                                           TiffCase{"coffee_tiled64.tif", false},
                                           TiffCase{"coffee_zip.tif", false},
                                           TiffCase{"coffee_16bit.tif", true}),
                         [](const ::testing::TestParamInfo<TiffCase>& info) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // the extension is cut: coffee_lzw.tif gives coffee_lzw.
                           std::string n = info.param.file;
                           return n.substr(0, n.find('.'));
                         });

// The IDAT data of every basn PNG decodes with predictor 15 to libpng's
// rows read without transforms.
TEST(FlatePng, PngSuiteRowsMatchLibpng) {
  int files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(zr_test::DataPath("png/pngsuite"))) {
    std::string name = entry.path().filename().string();
    // The basn images of PngSuite are not interlaced. An interlaced image stores its pixels in
    // separate passes, so its data would not line up with whole rows.
    if (name.rfind("basn", 0) != 0 || entry.path().extension() != ".png") continue;
    SCOPED_TRACE(name);
    ++files;
    std::string file = zr_test::Slurp(entry.path().string());
    Bytes idat;
    int width = 0, bits = 0, colourType = 0;
    // Chunks follow the 8-byte signature. Each has a 4-byte length, a 4-byte type, the data and a
    // 4-byte CRC, hence the data at + 8 and the step of 12 + len.
    for (size_t at = 8; at + 12 <= file.size();) {
      // Big-endian read. The casts to uint8_t matter where char is signed: a byte such as 0x80
      // would otherwise sign-extend over the higher bytes.
      auto u32 = [&](size_t p) {
        return uint32_t(uint8_t(file[p])) << 24 | uint32_t(uint8_t(file[p + 1])) << 16 |
               uint32_t(uint8_t(file[p + 2])) << 8 | uint8_t(file[p + 3]);
      };
      uint32_t len = u32(at);
      std::string type = file.substr(at + 4, 4);
      if (type == "IHDR") {
        width = u32(at + 8);
        bits = uint8_t(file[at + 16]);
        colourType = uint8_t(file[at + 17]);
      } else if (type == "IDAT") {
        // The IDAT chunks together form one zlib stream that may be split at any byte, so they are
        // joined before decoding.
        idat.insert(idat.end(), file.begin() + at + 8, file.begin() + at + 8 + len);
      }
      at += 12 + len;
    }
    // Components by PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2, RGBA 4. Types 1
    // and 5 do not exist and hold 0.
    static const int kColours[7] = {1, 0, 3, 1, 2, 0, 4};
    int colours = kColours[colourType];
    // libpng's rows, no transforms.
    FILE* fp = fopen(entry.path().c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_read_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    int height = png_get_image_height(png, info);
    Bytes expected(rowBytes * height);
    for (int y = 0; y < height; ++y) png_read_row(png, expected.data() + y * rowBytes, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(fp);
    // With predictor 15 each coded row starts with a byte naming its filter. That byte must not
    // reach the output, which is rowBytes times height long.
    EXPECT_EQ(Decode(false, idat, 15, colours, bits, width), expected);
    // Row by row: components and bits of the image.
    std::unique_ptr<ICodec_ScanlineDecoder> d(g_Flate.CreateDecoder(
        idat.data(), idat.size(), width, height, colours, bits, 15, colours, bits, width));
    ASSERT_NE(d, nullptr);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = d->GetLine(y);
      ASSERT_NE(row, nullptr);
      ASSERT_TRUE(std::equal(row, row + rowBytes, expected.begin() + y * rowBytes)) << y;
    }
  }
  // Guards against a missing or renamed data set, with which the loop would compare nothing and
  // still pass.
  EXPECT_GE(files, 10);
}

TEST(FlateEncode, RoundTripsWithEveryPredictor) {
  // Two bytes of header, two for an empty final block and four of checksum.
  EXPECT_EQ(Encode({}).size(), 8u);  // the zlib stream of nothing
  EXPECT_TRUE(Inflate(Encode({}), 0).empty());
  Bytes data = RandomBytes(6000, 1, 7);
  for (size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<uint8_t>(i);
  // The row sizes cover padding and short ends. 77 one-bit columns take 10 bytes, whose 3 spare
  // bits hold data that must survive too; 3 colours by 41 columns take 123 bytes, so 48 rows leave
  // 96 of the 6000 bytes for a short last row.
  struct Case {
    int predictor, colours, bits, columns;
  } cases[] = {{2, 1, 1, 77},  {2, 3, 1, 50}, {2, 2, 2, 31}, {2, 1, 4, 99}, {2, 3, 8, 41},
               {2, 4, 16, 13}, {10, 3, 8, 40}, {11, 3, 8, 40}, {12, 1, 8, 100},
               {13, 2, 16, 25}, {14, 3, 8, 33}, {14, 1, 1, 200}, {1, 1, 8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "predictor " << c.predictor << " bits " << c.bits);
    Bytes coded = Encode(data, c.predictor, c.colours, c.bits, c.columns);
    EXPECT_EQ(Decode(false, coded, c.predictor, c.colours, c.bits, c.columns), data);
  }
  // A PNG last row that is short stays short.
  Bytes shortRow = Encode(Bytes(250, 9), 11, 1, 8, 100);
  EXPECT_EQ(Decode(false, shortRow, 11, 1, 8, 100), Bytes(250, 9));
}

TEST(FlateDecode, SmallAndLargeInputsGrowAndJoin) {
  // Large input (over 10240 bytes) inflating to several chunks.
  Bytes big = RandomBytes(3000000, 5, 3);
  Bytes coded = Encode(big);
  // These two checks test the data, not the codec: the input has to be over 10240 bytes and
  // inflate to more than twice its size for this case to mean anything.
  ASSERT_GT(coded.size(), 10240u);
  ASSERT_LT(coded.size() * 2, big.size());
  int32_t consumed = 0;
  EXPECT_TRUE(Decode(false, coded, 1, 1, 8, 1, 1, &consumed) == big);
  EXPECT_EQ(consumed, static_cast<int32_t>(coded.size()));
  // Small input inflating far past twice its size; and with an estimate.
  Bytes zeros(2000000, 0);
  coded = Encode(zeros);
  ASSERT_LT(coded.size(), 10240u);
  EXPECT_TRUE(Decode(false, coded) == zeros);
  // An estimate of 100 is far too low for 2000000 bytes, so it may act as a hint but not as a
  // limit.
  EXPECT_TRUE(Decode(false, coded, 1, 1, 8, 1, 1, nullptr, 100) == zeros);
  // Corrupt data gives what came out before the fault.
  Bytes text(40000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = "flate"[i % 5];
  coded = Encode(text);
  coded.resize(coded.size() / 2);
  Bytes part = Decode(false, coded);
  // Only a matching prefix is required; how much of the text is recovered is left open.
  EXPECT_TRUE(std::equal(part.begin(), part.end(), text.begin()));
}

TEST(FlateDecode, ScanlineDecoderRewindsAndAssemblesRows) {
  Bytes image = RandomBytes(64 * 30, 9, 5);
  Bytes coded = Encode(image, 12, 1, 8, 64);
  std::unique_ptr<ICodec_ScanlineDecoder> d(
      g_Flate.CreateDecoder(coded.data(), coded.size(), 64, 30, 1, 8, 12, 1, 8, 64));
  ASSERT_NE(d, nullptr);
  // The two pointers form one range, so a repeated request for the same row must return the same
  // buffer. The copy keeps row 0 whatever later calls do to that buffer.
  Bytes first(d->GetLine(0), d->GetLine(0) + 64);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), image.begin()));
  // Jumping to row 20 makes the decoder pass over the rows between. Inflating only runs forward,
  // so the request for row 0 that follows has to start the stream again.
  ASSERT_NE(d->GetLine(20), nullptr);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), d->GetLine(0)));  // after a rewind
  EXPECT_EQ(d->GetLine(30), nullptr);
  // Output rows of 48 bytes from predictor rows of 64: the leftover is kept.
  d.reset(g_Flate.CreateDecoder(coded.data(), coded.size(), 48, 40, 1, 8, 12, 1, 8, 64));
  ASSERT_NE(d, nullptr);
  for (int y = 0; y < 40; ++y) {
    uint8_t* row = d->GetLine(y);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(std::equal(row, row + 48, image.begin() + y * 48)) << y;
  }
  // Rows past the data are null; the decoder reports what it consumed.
  std::unique_ptr<ICodec_ScanlineDecoder> plain(
      g_Flate.CreateDecoder(coded.data(), coded.size(), 65, 100, 1, 8, 1, 0, 0, 0));
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(plain->GetLine(29), nullptr);
  EXPECT_EQ(plain->GetLine(31), nullptr);
  EXPECT_EQ(plain->GetSourceOffset(), static_cast<int32_t>(coded.size()));
}

TEST(FlateDecode, BadParametersFailCleanly) {
  Bytes coded = Encode(Bytes(100, 1));
  // Besides zero and negative values, two sets overflow 32 bits when multiplied: 2^20 * 2^10 *
  // 2^10 is 2^40, and 65536 * 16 * 65536 is 2^36.
  for (auto [colours, bits, columns] : std::vector<std::tuple<int, int, int>>{
           {0, 8, 1}, {1, 0, 1}, {-1, 8, 1}, {1 << 20, 1 << 10, 1 << 10}, {65536, 16, 65536}}) {
    EXPECT_TRUE(Decode(false, coded, 15, colours, bits, columns).empty());
    EXPECT_TRUE(Decode(false, coded, 2, colours, bits, columns).empty());
    std::unique_ptr<ICodec_ScanlineDecoder> d(g_Flate.CreateDecoder(
        coded.data(), coded.size(), 10, 10, 1, 8, 15, colours, bits, columns));
    // Creation may be refused or not; if a decoder is returned, reading a row has to come back,
    // with or without data.
    if (d) d->GetLine(3);
  }
  // Here the output row itself is impossible, so creation has to fail, while the predictor is off
  // and its values are 0.
  for (auto [width, comps, bits] : std::vector<std::tuple<int, int, int>>{
           {0, 1, 8}, {-5, 1, 8}, {INT32_MAX, 4, 16}, {1 << 30, 1 << 30, 8}}) {
    EXPECT_EQ(g_Flate.CreateDecoder(coded.data(), coded.size(), width, 5, comps, bits, 1, 0, 0, 0),
              nullptr);
  }
  // Strips cut at many lengths and with flipped bits.
  zr_test::TiffStrips s = zr_test::ReadTiffStrips(zr_test::DataPath("tiff/coffee_zip.tif"));
  zr_test::TiffStrips l = zr_test::ReadTiffStrips(zr_test::DataPath("tiff/camera_gray.tif"));
  std::mt19937 rng(11);
  for (auto* strips : {&s, &l}) {
    bool lzw = strips == &l;
    const Bytes& src = strips->raw[0];
    // The step grows with the cut: each length up to 8 is tried, then 10, 12, 14, 16, 19 and so
    // on. Cut 0 passes an empty vector, whose data pointer may be null.
    for (size_t cut = 0; cut < src.size(); cut += 1 + cut / 8) {
      Bytes part(src.begin(), src.begin() + cut);
      Decode(lzw, part, 2, strips->samples, 8, strips->width);
      // Predictor 15 takes the first byte of each row as a filter number, so these strips feed it
      // arbitrary values there.
      Decode(lzw, part, 15, strips->samples, 8, strips->width);
    }
    for (int trial = 0; trial < 20; ++trial) {
      Bytes bad = src;
      // Flips up to four bits; a bit picked twice goes back to its old value.
      for (int f = 0; f < 4; ++f) bad[rng() % bad.size()] ^= 1 << (rng() % 8);
      Decode(lzw, bad, 2, strips->samples, 8, strips->width);
      // The LZW strip comes here too and is read as flate data, which makes it one more kind of
      // damaged input.
      std::unique_ptr<ICodec_ScanlineDecoder> d(g_Flate.CreateDecoder(
          bad.data(), bad.size(), strips->width, 50, strips->samples, 8, 15, 0, 0, 0));
      for (int y = 0; d && y < 50; ++y) d->GetLine(y);
    }
  }
}

TEST(FlateCompressStream, InflatesBack) {
  Bytes data = RandomBytes(100000, 4, 16);
  CCodec_FlateCompressStream* stream = g_Flate.CreateCompressStream();
  ASSERT_NE(stream, nullptr);
  Bytes out;
  uint8_t buf[1000];
  for (size_t at = 0; at < data.size(); at += 7000) {
    // The last piece is shorter: 14 pieces of 7000 leave 2000. The stream reads from data itself,
    // which outlives the loop.
    g_Flate.SetCompressInput(stream, data.data() + at, std::min<size_t>(7000, data.size() - at));
    int ret;
    do {
      // size goes in as the room in buf and comes back as the bytes written, so it must be reset
      // before each step.
      uint32_t size = sizeof buf;
      ret = g_Flate.CompressStep(stream, buf, size, 0);
      ASSERT_EQ(ret, Z_OK);
      out.insert(out.end(), buf, buf + size);
    } while (g_Flate.GetCompressOutputLeft(stream) == 0);
  }
  int ret;
  do {
    uint32_t size = sizeof buf;
    // The final 1 asks the stream to finish. Z_OK then means buf was too small for the rest, and
    // Z_STREAM_END that the checksum is out as well.
    ret = g_Flate.CompressStep(stream, buf, size, 1);
    out.insert(out.end(), buf, buf + size);
  } while (ret == Z_OK);
  EXPECT_EQ(ret, Z_STREAM_END);
  g_Flate.DestroyCompressStream(stream);
  EXPECT_EQ(Inflate(out, data.size()), data);
}

}  // namespace
