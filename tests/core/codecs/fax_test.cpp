// The fax module against libtiff: its CCITT strips decode to libtiff's rows,
// rows libtiff codes decode through ours, and our Group 4 data decodes back
// through libtiff.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/codecs/codec_fax.h"
#include "core/codecs/codec_fax_p.h"
#include "tests/common/zr_temp_dir.h"
#include "tests/common/zr_test_data.h"
#include "tests/core/codecs/codec_test_util.h"
#include "tests/core/codecs/libtiff_strips.h"

namespace {

using zr_test::Inverted;

CCodec_FaxModule g_Fax;

std::unique_ptr<ICodec_ScanlineDecoder> MakeDecoder(const std::vector<uint8_t>& data, int width,
                                                    int rows, int K, int eol, int align,
                                                    int blackIs1 = 1) {
  return std::unique_ptr<ICodec_ScanlineDecoder>(g_Fax.CreateDecoder(
      data.data(), static_cast<uint32_t>(data.size()), 0, 0, K, eol, align, blackIs1, width,
      rows, 1));
}

// All rows of a decoder, (width + 7) / 8 bytes each; stops at a null row.
std::vector<uint8_t> DecodeRows(ICodec_ScanlineDecoder* d, int width, int rows) {
  std::vector<uint8_t> out;
  size_t rowBytes = (width + 7) / 8;
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = d->GetLine(y);
    if (!row) break;
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

std::string Bits(const FaxCode& c) {
  std::string s;
  for (int i = c.bits - 1; i >= 0; --i) s += ((c.code >> i) & 1) ? '1' : '0';
  return s;
}

TEST(FaxTables, MatchTheCodeTableFile) {
  std::ifstream in(zr_test::DataPath("fax/t4-codes.txt"));
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      name = line.substr(1, line.size() - 2);
      continue;
    }
    std::istringstream fields(line);
    std::string key, bits;
    fields >> key >> bits;
    sections[name].push_back({key, bits});
  }
  auto check = [&](const char* section, const FaxCode* codes, size_t count) {
    const auto& entries = sections[section];
    ASSERT_EQ(entries.size(), count) << section;
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(Bits(codes[i]), entries[i].second) << section << " " << entries[i].first;
      if (std::isdigit(static_cast<unsigned char>(entries[i].first[0]))) {
        EXPECT_EQ(codes[i].run, std::stoi(entries[i].first)) << section;
      }
    }
  };
  check("white-terminating", fax::kWhiteTerminating, 64);
  check("black-terminating", fax::kBlackTerminating, 64);
  check("white-makeup", fax::kWhiteMakeup, 27);
  check("black-makeup", fax::kBlackMakeup, 27);
  check("extended-makeup", fax::kExtendedMakeup, 13);
  check("2d-modes", fax::kModeCodes, 10);
  check("eol", &fax::kEndOfLine, 1);
}

struct PageCase {
  const char* file;
};

class FaxPage : public ::testing::TestWithParam<const char*> {};

// Every strip decodes to libtiff's rows, row by row; Group 4 strips also
// through FaxG4Decode (which gives 1 = white).
TEST_P(FaxPage, StripsDecodeLikeLibtiff) {
  zr_test::TiffStrips s = zr_test::ReadTiffStrips(zr_test::DataPath(std::string("tiff/") + GetParam()));
  ASSERT_FALSE(s.raw.empty());
  ASSERT_EQ(s.fillOrder, 1);
  bool g4 = s.compression == COMPRESSION_CCITTFAX4;
  int K = g4 ? -1 : (s.t4Options & 1);
  int align = (s.t4Options >> 2) & 1;
  int width = s.width;
  for (size_t i = 0; i < s.raw.size(); ++i) {
    SCOPED_TRACE("strip " + std::to_string(i));
    int rows = s.rows[i];
    auto d = MakeDecoder(s.raw[i], width, rows, K, g4 ? 0 : 1, align);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DecodeRows(d.get(), width, rows), s.decoded[i]);
    EXPECT_EQ(d->GetLine(rows), nullptr);
    if (g4) {
      std::vector<uint8_t> out(s.decoded[i].size() + 1, 0x5A);
      int pos = 0;
      int end = FaxG4Decode(nullptr, s.raw[i].data(), s.raw[i].size(), &pos, out.data(), width,
                            rows, 0);
      EXPECT_EQ(end, pos);
      EXPECT_LE((end + 7) / 8, static_cast<int>(s.raw[i].size()));
      EXPECT_EQ(out.back(), 0x5A);
      out.pop_back();
      EXPECT_EQ(Inverted(out), s.decoded[i]);
    }
  }
  if (std::string(GetParam()).rfind("page_", 0) == 0) {
    EXPECT_EQ(s.rows.front(), 37u);
    EXPECT_EQ(s.rows.back(), 9u);
  }
}

// Our Group 4 coding of the page (1 = white), wrapped as a TIFF, decodes
// back through libtiff unchanged.
TEST_P(FaxPage, EncodeG4RoundTripsThroughLibtiff) {
  zr_test::TiffStrips s = zr_test::ReadTiffStrips(zr_test::DataPath(std::string("tiff/") + GetParam()));
  ASSERT_FALSE(s.raw.empty());
  std::vector<uint8_t> page;
  for (auto& strip : s.decoded) page.insert(page.end(), strip.begin(), strip.end());
  std::vector<uint8_t> white = Inverted(page);
  int pitch = (s.width + 7) / 8;
  uint8_t* coded = nullptr;
  uint32_t codedSize = 0;
  ASSERT_EQ(g_Fax.EncodeG4(white.data(), s.width, s.length, pitch, coded, codedSize), 1);
  std::vector<uint8_t> g4(coded, coded + codedSize);
  ZR_MemFree(coded, 0);
  zr_test::TempDir dir;
  ASSERT_TRUE(zr_test::WriteBilevelTiff(dir.Sub("g4.tif"), s.width, s.length,
                                        COMPRESSION_CCITTFAX4, g4, 0, -1, true));
  zr_test::TiffStrips back = zr_test::ReadTiffStrips(dir.Sub("g4.tif"));
  ASSERT_EQ(back.decoded.size(), 1u);
  EXPECT_EQ(back.decoded[0], page);
  // And through our own decoder.
  auto d = MakeDecoder(g4, s.width, s.length, -1, 0, 0, 0);
  EXPECT_EQ(DecodeRows(d.get(), s.width, s.length), white);
}

INSTANTIATE_TEST_SUITE_P(Pages, FaxPage,
                         ::testing::Values("page_g3_1d.tif", "page_g3_1d_fill.tif",
                                           "page_g3_2d.tif", "page_g4.tif", "text_g4.tif"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// Rows (libtiff's sense, 1 = black) whose runs use every code of both
// colours: row i starts with a white run and a black run of the i-th length
// (0-63, then 64 to 2560 by 64, then a few longer ones), then alternates
// short runs to the end.
constexpr int kRunWidth = 5400;
std::vector<uint8_t> EveryCodeRows(int* rowCount) {
  std::vector<int> lengths;
  for (int r = 0; r < 64; ++r) lengths.push_back(r);
  for (int r = 64; r <= 2560; r += 64) lengths.push_back(r + lengths.size() % 64);
  for (int r : {2560, 2600, 2624, 5119}) lengths.push_back(r);
  int pitch = (kRunWidth + 7) / 8;
  std::vector<uint8_t> rows(lengths.size() * pitch, 0);
  for (size_t i = 0; i < lengths.size(); ++i) {
    uint8_t* row = rows.data() + i * pitch;
    int x = lengths[i];  // white
    int black = lengths[lengths.size() - 1 - i];
    int run = 0;
    bool isBlack = true;
    while (x < kRunWidth) {
      int n = isBlack ? (run++ == 0 ? black : 1 + (run * 7) % 40) : 1 + (run * 5) % 30;
      for (int k = 0; k < n && x < kRunWidth; ++k, ++x)
        if (isBlack) row[x >> 3] |= 0x80 >> (x & 7);
      isBlack = !isBlack;
    }
  }
  *rowCount = static_cast<int>(lengths.size());
  return rows;
}

TEST(FaxDecoder, RowsCodedByLibtiffDecode) {
  int count = 0;
  std::vector<uint8_t> rows = EveryCodeRows(&count);
  zr_test::TempDir dir;
  struct Case {
    const char* name;
    uint16_t compression;
    uint32_t t4Options;
    int faxMode;
    int K, eol, align;
  } cases[] = {
      {"g3 1-D with EOLs", COMPRESSION_CCITTFAX3, 0, -1, 0, 1, 0},
      {"g3 1-D padded EOLs", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, -1, 0, 1, 1},
      {"g3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1, 1, 1, 0},
      {"g3 no EOL", COMPRESSION_CCITTFAX3, 0, FAXMODE_NOEOL, 0, 0, 0},
      {"modified Huffman", COMPRESSION_CCITTRLE, 0, -1, 0, 0, 1},
      {"g4", COMPRESSION_CCITTFAX4, 0, -1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Sub("rows.tif");
    ASSERT_TRUE(zr_test::WriteBilevelTiff(path, kRunWidth, count, c.compression, rows,
                                          c.t4Options, c.faxMode));
    zr_test::TiffStrips s = zr_test::ReadTiffStrips(path);
    ASSERT_EQ(s.raw.size(), 1u);
    // libtiff agrees with itself (it cannot tell data without EOLs).
    if (c.faxMode != FAXMODE_NOEOL) {
      ASSERT_EQ(s.decoded[0], rows);
    }
    auto d = MakeDecoder(s.raw[0], kRunWidth, count, c.K, c.eol, c.align);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DecodeRows(d.get(), kRunWidth, count), rows);
  }
  // Our Group 4 coding of the same rows decodes through libtiff.
  std::vector<uint8_t> white = Inverted(rows);
  uint8_t* coded = nullptr;
  uint32_t codedSize = 0;
  ASSERT_EQ(g_Fax.EncodeG4(white.data(), kRunWidth, count, (kRunWidth + 7) / 8, coded, codedSize), 1);
  std::vector<uint8_t> g4(coded, coded + codedSize);
  ZR_MemFree(coded, 0);
  ASSERT_TRUE(zr_test::WriteBilevelTiff(dir.Sub("g4.tif"), kRunWidth, count,
                                        COMPRESSION_CCITTFAX4, g4, 0, -1, true));
  zr_test::TiffStrips back = zr_test::ReadTiffStrips(dir.Sub("g4.tif"));
  ASSERT_EQ(back.decoded.size(), 1u);
  EXPECT_EQ(back.decoded[0], rows);
}

TEST(FaxEncoder, CodesOfTheSimplestRows) {
  // An all-white row against the all-white reference is V0: one 1 bit.
  std::vector<uint8_t> whiteRow(4, 0xFF);
  uint8_t* out = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(g_Fax.EncodeG4(whiteRow.data(), 32, 1, 4, out, size), 1);
  ASSERT_EQ(size, 1u);
  EXPECT_EQ(out[0], 0x80);
  ZR_MemFree(out, 0);
  // White 2600 then black 100: horizontal, extended make-up 2560 + white 40,
  // black make-up 64 + black 36; a2 is the end of the row.
  std::vector<uint8_t> row((2700 + 7) / 8, 0xFF);
  for (int x = 2600; x < 2700; ++x) row[x >> 3] &= ~(0x80 >> (x & 7));
  ASSERT_EQ(g_Fax.EncodeG4(row.data(), 2700, 1, static_cast<int>(row.size()), out, size), 1);
  std::string bits;
  for (uint32_t i = 0; i < size; ++i)
    for (int b = 7; b >= 0; --b) bits += ((out[i] >> b) & 1) ? '1' : '0';
  ZR_MemFree(out, 0);
  EXPECT_EQ(bits.substr(0, 3 + 12 + 8 + 10 + 12),
            "001" "000000011111" "00101001" "0000001111" "000011010100");
  // Bad parameters and an output that cannot grow.
  EXPECT_EQ(g_Fax.EncodeG4(row.data(), 0, 1, 4, out, size), 0);
  EXPECT_EQ(g_Fax.EncodeG4(row.data(), 2700, 1, 10, out, size), 0);
  EXPECT_EQ(out, nullptr);
  std::vector<uint8_t> noise(1000 * 125);
  std::mt19937 rng(7);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  zr_test::RefuseLargeBlocks refuse(20000);
  EXPECT_EQ(g_Fax.EncodeG4(noise.data(), 1000, 1000, 125, out, size), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(FaxDecoder, ByteAlignOnUnpaddedDataSwitchesOff) {
  // Two white rows coded as Group 4: the bits 1 1, unpadded. The 1 after the
  // first row switches alignment off and the second row still decodes.
  std::vector<uint8_t> data = {0xC0};
  auto d = MakeDecoder(data, 16, 2, -1, 0, 1, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DecodeRows(d.get(), 16, 2), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(static_cast<CCodec_FaxDecoder*>(d.get())->m_bByteAlign, 0);
  EXPECT_EQ(d->GetSourceOffset(), 1);
  // Padded: the zeros up to the boundary are skipped and alignment stays.
  std::vector<uint8_t> padded = {0x80, 0x80};
  d = MakeDecoder(padded, 16, 2, -1, 0, 1, 0);
  EXPECT_EQ(DecodeRows(d.get(), 16, 2), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(static_cast<CCodec_FaxDecoder*>(d.get())->m_bByteAlign, 1);
}

TEST(FaxDecoder, FaxG4DecodeWithPitchZeroAndBadParameters) {
  // Two rows of width 12: a black pixel at 3 (horizontal: white 3, black
  // 1, then V0 to the end... coded by our encoder), then the same row (V0s).
  std::vector<uint8_t> rows = {0xEF, 0xFF, 0xEF, 0xFF};
  uint8_t* coded = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(g_Fax.EncodeG4(rows.data(), 12, 2, 2, coded, size), 1);
  std::vector<uint8_t> out(4, 0);
  int pos = 0;
  int end = FaxG4Decode(nullptr, coded, size, &pos, out.data(), 12, 2, 0);
  EXPECT_GT(end, 0);
  EXPECT_EQ(out[0] & 0xF0, 0xE0);
  EXPECT_EQ(out[2] & 0xF0, 0xE0);
  EXPECT_EQ(out[1] & 0xF0, 0xF0);
  // Nothing happens for a pitch below the width, no rows, or no width.
  pos = 0;
  std::fill(out.begin(), out.end(), 0);
  EXPECT_EQ(FaxG4Decode(nullptr, coded, size, &pos, out.data(), 12, 2, 1), 0);
  EXPECT_EQ(FaxG4Decode(nullptr, coded, size, &pos, out.data(), 0, 2, 0), 0);
  EXPECT_EQ(FaxG4Decode(nullptr, coded, size, &pos, out.data(), 12, 0, 0), 0);
  EXPECT_EQ(FaxG4Decode(nullptr, coded, size, &pos, out.data(), INT32_MAX, 1, 0), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(4, 0));
  ZR_MemFree(coded, 0);
}

TEST(FaxDecoder, HostileInputEndsCleanly) {
  // No decoder for widths that give no row or no memory.
  std::vector<uint8_t> data(16, 0);
  EXPECT_EQ(MakeDecoder(data, 0, 4, 0, 0, 0), nullptr);
  EXPECT_EQ(MakeDecoder(data, -5, 4, 0, 0, 0), nullptr);
  EXPECT_EQ(MakeDecoder(data, INT32_MAX, 4, 0, 0, 0), nullptr);
  EXPECT_EQ(MakeDecoder(data, 8, -4, 0, 0, 0), nullptr);
  // A white run made of 100000 make-up codes of 2560 (12 bits each) stops
  // growing at the width.
  std::vector<uint8_t> chain;
  uint64_t acc = 0;
  int n = 0;
  auto put = [&](uint32_t code, int bits) {
    acc = (acc << bits) | code;
    n += bits;
    while (n >= 8) chain.push_back(static_cast<uint8_t>(acc >> (n -= 8)));
  };
  for (int i = 0; i < 100000; ++i) put(0x01F, 12);
  put(0x35, 8);  // white 0
  put(0x37, 10);  // black 0? any code: the row is already full
  put(0, 8 - n % 8 + 8);
  auto d = MakeDecoder(chain, 100, 1, 0, 0, 0, 0);
  ASSERT_NE(d, nullptr);
  uint8_t* row = d->GetLine(0);
  ASSERT_NE(row, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(row[i], 0xFF);
  // Real strips cut at every length and with flipped bits.
  zr_test::TiffStrips s = zr_test::ReadTiffStrips(zr_test::DataPath("tiff/page_g3_2d.tif"));
  zr_test::TiffStrips g4 = zr_test::ReadTiffStrips(zr_test::DataPath("tiff/text_g4.tif"));
  ASSERT_FALSE(s.raw.empty());
  ASSERT_FALSE(g4.raw.empty());
  std::mt19937 rng(17);
  for (auto* strips : {&s, &g4}) {
    std::vector<uint8_t> src = strips->raw[0];
    int K = strips == &g4 ? -1 : 1;
    for (size_t cut = 0; cut <= src.size(); cut += 1 + cut / 64) {
      std::vector<uint8_t> part(src.begin(), src.begin() + cut);
      auto dec = MakeDecoder(part, strips->width, strips->rows[0], K, 1, 1);
      ASSERT_NE(dec, nullptr);
      DecodeRows(dec.get(), strips->width, strips->rows[0]);
      std::vector<uint8_t> out(strips->decoded[0].size());
      int pos = 0;
      FaxG4Decode(nullptr, part.data(), part.size(), &pos, out.data(), strips->width,
                  strips->rows[0], 0);
      EXPECT_LE(pos, static_cast<int>(cut * 8 + 12 + 10));
    }
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<uint8_t> bad = src;
      for (int f = 0; f < 8; ++f) bad[rng() % bad.size()] ^= 1 << (rng() % 8);
      for (int K2 : {-1, 0, 1}) {
        auto dec = MakeDecoder(bad, strips->width, strips->rows[0], K2, trial & 1, trial & 2);
        DecodeRows(dec.get(), strips->width, strips->rows[0]);
      }
    }
  }
}

}  // namespace
