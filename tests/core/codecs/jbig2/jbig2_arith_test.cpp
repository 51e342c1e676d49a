// The JBIG2 bit reader, MQ decoder and Huffman tables against the standard's
// own numbers: the MQ table and tables B.1 to B.15 of t88-tables.txt, the
// Annex H.2 test sequence, and tables segments built by hand.
#include <gtest/gtest.h>

#include <bitset>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/codecs/jbig2/jbig2_arith.h"
#include "core/codecs/jbig2/jbig2_huffman.h"
#include "core/codecs/jbig2/jbig2_text.h"
#include "zr_mq_test_encoder.h"
#include "zr_test_data.h"

namespace {

class TestModule : public CPDF_Jbig2Interface {};

struct FileLine {
  std::string kind;
  int prefLen, rangeLen, rangeLow;
  std::string code;
};
struct FileTable {
  int htoob = 0;
  std::vector<FileLine> lines;
};

// The tables file: MQ rows and B.1 to B.15.
struct TablesFile {
  std::vector<std::vector<unsigned>> mq;
  std::vector<FileTable> tables;
};

TablesFile ReadTablesFile() {
  TablesFile file;
  std::ifstream in(zr_test::DataPath("jbig2/t88-tables.txt"));
  std::string line;
  int mqRows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string word;
    ss >> word;
    if (word == "mq") {
      ss >> mqRows;
    } else if (word == "table") {
      std::string name, htoob, linesWord;
      FileTable t;
      ss >> name >> htoob >> t.htoob;
      file.tables.push_back(t);
    } else if (word == "line" || word == "lower" || word == "upper" || word == "oob") {
      FileLine l;
      std::string codeWord;
      l.kind = word;
      ss >> l.prefLen >> l.rangeLen >> l.rangeLow >> codeWord >> l.code;
      file.tables.back().lines.push_back(l);
    } else if (mqRows && int(file.mq.size()) < mqRows) {
      std::istringstream row(line);
      unsigned index, nmps, nlps, sw;
      std::string qe;
      row >> index >> qe >> nmps >> nlps >> sw;
      file.mq.push_back({unsigned(std::stoul(qe, nullptr, 16)), nmps, nlps, sw});
    }
  }
  return file;
}

std::vector<uint8_t> HexBytes(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream ss(text);
  std::string h;
  while (ss >> h) out.push_back(uint8_t(std::stoul(h, nullptr, 16)));
  return out;
}

TEST(Jbig2Mq, TableEqualsTheStandardsFile) {
  const TablesFile file = ReadTablesFile();
  ASSERT_EQ(file.mq.size(), 47u);
  for (int i = 0; i < 47; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kJbig2MqTable[i].Qe, file.mq[i][0]);
    EXPECT_EQ(kJbig2MqTable[i].NMPS, file.mq[i][1]);
    EXPECT_EQ(kJbig2MqTable[i].NLPS, file.mq[i][2]);
    EXPECT_EQ(kJbig2MqTable[i].SWITCH, file.mq[i][3]);
    // The decoder's table by context byte (I << 1) | MPS, as the fields lay
    // it out.
    for (int mps = 0; mps < 2; ++mps) {
      Jbig2MqState state = {};
      state.MPS = uint8_t(mps);
      state.I = uint8_t(i);
      uint8_t byte;
      memcpy(&byte, &state, 1);
      ASSERT_EQ(byte, i << 1 | mps);
      const Jbig2MqStateRow& row = kJbig2MqStates.rows[byte];
      EXPECT_EQ(row.Qe, file.mq[i][0]);
      EXPECT_EQ(row.nextMps, file.mq[i][1] << 1 | unsigned(mps));
      EXPECT_EQ(row.nextLps, file.mq[i][2] << 1 | (file.mq[i][3] ? 1u - mps : unsigned(mps)));
    }
  }
}

TEST(Jbig2Mq, AnnexH2SequenceDecodesExactly) {
  std::ifstream in(zr_test::DataPath("mq/t88-annex-h2.txt"));
  std::string line, encoded, decoded;
  while (std::getline(in, line)) {
    if (line.rfind("encoded:", 0) == 0) encoded = line.substr(8);
    if (line.rfind("decoded:", 0) == 0) decoded = line.substr(8);
  }
  const std::vector<uint8_t> data = HexBytes(encoded), want = HexBytes(decoded);
  ASSERT_EQ(data.size(), 30u);
  ASSERT_EQ(want.size(), 32u);
  TestModule module;
  Jbig2BitReader reader(&module, data.data(), uint32_t(data.size()));
  Jbig2MqDecoder mq(&module);
  mq.Init(&reader);
  Jbig2MqState cx = {0, 0};
  std::vector<uint8_t> got(32);
  for (int i = 0; i < 256; ++i) got[i / 8] |= uint8_t(mq.DecodeBit(&cx) << (7 - i % 8));
  EXPECT_EQ(got, want);
  // The end marker FF AC is never consumed: the reader stays on its FF.
  for (int i = 0; i < 1000; ++i) mq.DecodeBit(&cx);
  EXPECT_EQ(reader.GetByteIndex(), 28u);
}

// The encoder over the standard's table as the tables file gives it, ending
// its data with the marker FF AC as T.88 Annex E.2 does. Checked against the
// Annex H.2 sequence below.
zr_test::MqTestEncoder MakeEncoder(const std::vector<std::vector<unsigned>>& table) {
  std::vector<zr_test::MqTableRow> rows;
  for (const auto& r : table) rows.push_back({r[0], r[1], r[2], r[3]});
  return zr_test::MqTestEncoder(rows);
}

std::vector<uint8_t> Finish(zr_test::MqTestEncoder& mq) {
  std::vector<uint8_t> out = mq.Flush();
  if (out.back() != 0xFF) out.push_back(0xFF);
  out.push_back(0xAC);
  return out;
}

// The IAx encoding procedure (the inverse of T.88 A.2): sign, range prefix
// and value bits, each through the context PREV as the decoder forms it.
struct IntEncoder {
  std::vector<zr_test::MqContext> contexts = std::vector<zr_test::MqContext>(512);
  void Raw(zr_test::MqTestEncoder& mq, int sign, int range, uint32_t value) {
    static const int kBits[6] = {2, 4, 6, 8, 12, 32};
    uint32_t prev = 1;
    auto bit = [&](int d) {
      mq.Encode(d, contexts[prev]);
      prev = prev < 256 ? (prev << 1) | unsigned(d) : (((prev << 1) | unsigned(d)) & 511) | 256;
    };
    bit(sign);
    for (int i = 0; i < range && i < 5; ++i) bit(1);
    if (range < 5) bit(0);
    for (int i = kBits[range] - 1; i >= 0; --i) bit(int((value >> i) & 1));
  }
  void Value(zr_test::MqTestEncoder& mq, int64_t v) {
    static const int64_t kOffsets[6] = {0, 4, 20, 84, 340, 4436};
    const int64_t m = v < 0 ? -v : v;
    int range = 5;
    while (range > 0 && m < kOffsets[range]) --range;
    Raw(mq, v < 0, range, uint32_t(m - kOffsets[range]));
  }
};

TEST(Jbig2Mq, IntegerDecoderReadsWhatTheEncoderWrote) {
  const TablesFile tables = ReadTablesFile();
  ASSERT_EQ(tables.mq.size(), 47u);
  // The encoder first reproduces Annex H.2's bytes from its decisions.
  {
    std::ifstream in(zr_test::DataPath("mq/t88-annex-h2.txt"));
    std::string line, encoded, decoded;
    while (std::getline(in, line)) {
      if (line.rfind("encoded:", 0) == 0) encoded = line.substr(8);
      if (line.rfind("decoded:", 0) == 0) decoded = line.substr(8);
    }
    zr_test::MqTestEncoder mq = MakeEncoder(tables.mq);
    zr_test::MqContext cx;
    const std::vector<uint8_t> bits = HexBytes(decoded);
    for (int i = 0; i < 256; ++i) mq.Encode((bits[i / 8] >> (7 - i % 8)) & 1, cx);
    ASSERT_EQ(Finish(mq), HexBytes(encoded));
  }
  // Every range's ends, both signs, out-of-band, and 32-bit values whose
  // sum with the offset leaves the signed range (held at its ends).
  const int64_t values[] = {0,    1,     3,     4,      19,     20,         83,
                            84,   339,   340,   4435,   4436,   100000,     -1,
                            -3,   -4,    -5,    -20,    -4436,  -100000,    INT32_MAX,
                            -int64_t(INT32_MAX), int64_t(INT32_MIN)};
  zr_test::MqTestEncoder mq = MakeEncoder(tables.mq);
  IntEncoder enc;
  for (int64_t v : values) enc.Value(mq, v);
  enc.Raw(mq, 1, 0, 0);            // sign 1, value 0: out-of-band
  enc.Raw(mq, 0, 5, 0xFFFFFFFFu);  // 0xFFFFFFFF + 4436
  enc.Raw(mq, 1, 5, 0xFFFFFFFFu);
  enc.Raw(mq, 1, 1, 1);            // -(1 + 4) = -5 once more, after the others
  const std::vector<uint8_t> data = Finish(mq);

  TestModule module;
  Jbig2BitReader reader(&module, data.data(), uint32_t(data.size()));
  Jbig2MqDecoder decoder(&module);
  decoder.Init(&reader);
  Jbig2IntDecoder ia(&module);
  ASSERT_TRUE(ia.IsValid());
  int32_t got = 0;
  for (int64_t v : values) {
    EXPECT_EQ(ia.Decode(&decoder, &got), 0) << v;
    EXPECT_EQ(got, v);
  }
  EXPECT_EQ(ia.Decode(&decoder, &got), 1);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(ia.Decode(&decoder, &got), 0);
  EXPECT_EQ(got, INT32_MAX);
  EXPECT_EQ(ia.Decode(&decoder, &got), 0);
  EXPECT_EQ(got, INT32_MIN);
  EXPECT_EQ(ia.Decode(&decoder, &got), 0);
  EXPECT_EQ(got, -5);
}

TEST(Jbig2BitReader, ReadsAtTheEndOfTheData) {
  TestModule module;
  const uint8_t data[] = {0xA5, 0x3C, 0x0F, 0xF0};
  Jbig2BitReader reader(&module, data, 4);
  uint32_t v;
  ASSERT_EQ(reader.ReadBits(29, &v), 0);
  EXPECT_EQ(v, 0xA53C0FF0u >> 3);
  EXPECT_EQ(reader.ReadBits(5, &v), 0);  // 3 bits left: those 3
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(reader.ReadBits(1, &v), 0);  // at the exact end: no bits, no error
  EXPECT_EQ(reader.ReadBit(&v), -1);
  uint8_t b;
  EXPECT_EQ(reader.ReadByte(&b), -1);

  Jbig2BitReader whole(&module, data, 4);
  EXPECT_EQ(whole.ReadUint32(&v), 0);
  EXPECT_EQ(v, 0xA53C0FF0u);
  Jbig2BitReader three(&module, data, 3);
  EXPECT_EQ(three.ReadUint32(&v), -1);
  EXPECT_EQ(three.GetByteIndex(), 0u);
  uint16_t s;
  EXPECT_EQ(three.ReadUint16(&s), 0);
  EXPECT_EQ(s, 0xA53C);
  EXPECT_EQ(three.ReadUint16(&s), -1);
  EXPECT_EQ(three.PeekNextByte(), 0xFF);  // beyond the data

  // Above 256 MB the stream reads as empty (the data is never touched).
  Jbig2BitReader huge(&module, data, 0x10000001u);
  EXPECT_EQ(huge.GetSize(), 0u);
  EXPECT_EQ(huge.ReadByte(&b), -1);
}

TEST(Jbig2Mq, SymbolIdDecoderOfLengthZeroDecodesNothing) {
  TestModule module;
  const uint8_t data[] = {0x12, 0x34, 0x56};
  Jbig2BitReader reader(&module, data, 3);
  Jbig2MqDecoder mq(&module);
  mq.Init(&reader);
  Jbig2SymbolIdDecoder iaid(&module, 0);
  ASSERT_TRUE(iaid.IsValid());
  const uint32_t before = reader.GetByteIndex();
  uint32_t id = 99;
  EXPECT_EQ(iaid.Decode(&mq, &id), 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(reader.GetByteIndex(), before);
  Jbig2IntDecoder ia(&module);
  ASSERT_TRUE(ia.IsValid());
  int32_t value;
  for (int i = 0; i < 50; ++i) {
    const int r = ia.Decode(&mq, &value);
    EXPECT_TRUE(r == 0 || (r == 1 && value == 0));
  }
}

// The symbol ID decoder takes 2^SBSYMCODELEN contexts; beyond 2^30 the
// text region's decoders are refused.
TEST(Jbig2Mq, SymbolIdCodeLengthsBeyond30AreRefused) {
  TestModule module;
  for (uint8_t length : {31, 32, 64, 255}) {
    Jbig2TextIntDecoders decoders;
    EXPECT_FALSE(decoders.Create(&module, length, nullptr)) << int(length);
    decoders.Destroy();
  }
  Jbig2TextIntDecoders decoders;
  EXPECT_TRUE(decoders.Create(&module, 12, nullptr));
  decoders.Destroy();
}

// Bits of a code string, then `bits` range bits all 0 or all 1.
std::vector<uint8_t> Pack(const std::string& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8 + 1, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
  out.resize((bits.size() + 7) / 8);
  return out;
}

TEST(Jbig2Huffman, StandardTablesEqualTheFileAndDecodeEveryLine) {
  const TablesFile file = ReadTablesFile();
  ASSERT_EQ(file.tables.size(), 15u);
  TestModule module;
  for (int t = 0; t < 15; ++t) {
    SCOPED_TRACE("B." + std::to_string(t + 1));
    const FileTable& want = file.tables[t];
    const Jbig2StandardTable& std_ = kJbig2StandardTables[t];
    ASSERT_EQ(std_.count, want.lines.size());
    EXPECT_EQ(std_.HTOOB, want.htoob);
    Jbig2CodeTable table(&module, std_.lines, std_.count, std_.HTOOB);
    ASSERT_TRUE(table.IsBuilt());
    for (uint32_t i = 0; i < std_.count; ++i) {
      const FileLine& l = want.lines[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(std_.lines[i].PREFLEN, l.prefLen);
      if (l.kind == "oob") continue;
      EXPECT_EQ(std_.lines[i].RANGELEN, l.rangeLen);
      EXPECT_EQ(std_.lines[i].RANGELOW, l.rangeLow);
    }
    for (uint32_t i = 0; i < std_.count; ++i) {
      const FileLine& l = want.lines[i];
      if (l.prefLen == 0) continue;
      for (int ones = 0; ones < 2; ++ones) {
        SCOPED_TRACE(l.code + (ones ? " ones" : " zeros"));
        const int rangeBits = l.kind == "oob" ? 0 : l.rangeLen;
        const std::vector<uint8_t> bytes = Pack(l.code + std::string(rangeBits, ones ? '1' : '0'));
        Jbig2BitReader reader(&module, bytes.data(), uint32_t(bytes.size()));
        Jbig2CodeReader codes(&module, &reader);
        int32_t value = 12345;
        const int r = codes.DecodeValue(&table, &value);
        if (l.kind == "oob") {
          EXPECT_EQ(r, 1);
          continue;
        }
        ASSERT_EQ(r, 0);
        const int64_t range = ones ? (rangeBits == 32 ? 0xFFFFFFFFll : (1ll << rangeBits) - 1) : 0;
        int64_t expect = l.kind == "lower" ? int64_t(l.rangeLow) - range : int64_t(l.rangeLow) + range;
        expect = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, expect));
        EXPECT_EQ(value, expect);
      }
    }
  }
}

TEST(Jbig2Huffman, TablesSegmentBuildsUserLines) {
  TestModule module;
  // HTOOB 0, HTPS 2, HTRS 2 (flags 0b0001'0010), HTLOW 10, HTHIGH 18; lines
  // (PREFLEN 1, RANGELEN 2) and (2, 2) cover 10..17; lower (3), upper (3).
  // Bits: 01 10 | 10 10 | 11 | 11 then padding.
  const uint8_t segment[] = {0x12, 0, 0, 0, 10, 0, 0, 0, 18, 0x6A, 0xF0};
  Jbig2BitReader reader(&module, segment, sizeof(segment));
  Jbig2CodeTable table(&module, &reader);
  ASSERT_TRUE(table.IsBuilt());
  ASSERT_EQ(table.m_nLines, 4u);
  EXPECT_EQ(table.RANGELOW[0], 10);
  EXPECT_EQ(table.RANGELOW[1], 14);
  EXPECT_EQ(table.RANGELOW[2], 9);   // HTLOW - 1
  EXPECT_EQ(table.RANGELOW[3], 18);  // HTHIGH
  // Codes: 0 (len 1), 10 (len 2), 110 (len 3), 111 (len 3). The lower line
  // with 32 range bits of value 5 gives HTLOW - 1 - 5.
  const std::vector<uint8_t> bits = Pack("110" + std::string(29, '0') + "101");
  Jbig2BitReader values(&module, bits.data(), uint32_t(bits.size()));
  Jbig2CodeReader codes(&module, &values);
  int32_t v;
  ASSERT_EQ(codes.DecodeValue(&table, &v), 0);
  EXPECT_EQ(v, 4);
  // Lines whose range reaches past 32 bits end the line loop: HTLOW
  // -2^31, HTHIGH 2^31 - 1, HTPS 2, HTRS 8; one line of PREFLEN 1 and
  // RANGELEN 32 or 255, then the lower and upper lines of PREFLEN 2.
  for (uint8_t rangeLen : {32, 255}) {
    SCOPED_TRACE(int(rangeLen));
    std::vector<uint8_t> wide = {0x72, 0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF};
    const std::vector<uint8_t> lines = Pack("01" + std::bitset<8>(rangeLen).to_string() + "1010");
    wide.insert(wide.end(), lines.begin(), lines.end());
    Jbig2BitReader wideReader(&module, wide.data(), uint32_t(wide.size()));
    Jbig2CodeTable wideTable(&module, &wideReader);
    ASSERT_TRUE(wideTable.IsBuilt());
    ASSERT_EQ(wideTable.m_nLines, 3u);
    EXPECT_EQ(wideTable.RANGELOW[0], INT32_MIN);
    EXPECT_EQ(wideTable.RANGELOW[1], INT32_MIN);  // HTLOW - 1, held
    EXPECT_EQ(wideTable.RANGELOW[2], INT32_MAX);
  }
  // A segment cut inside its lines fails the table.
  for (size_t cut = 0; cut < sizeof(segment) - 1; ++cut) {
    Jbig2BitReader shortReader(&module, segment, uint32_t(cut));
    Jbig2CodeTable broken(&module, &shortReader);
    EXPECT_FALSE(broken.IsBuilt()) << cut;
  }
}

}  // namespace
