// Symbol dictionaries, text regions, refinement regions, pattern
// dictionaries and halftone regions: whole files against their reference
// pages, global and page streams against jbig2dec, hand-coded Huffman
// segments whose pixels are known, and hostile segments under the fuzz
// target's budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/codecs/jbig2/jbig2_codec.h"
#include "core/codecs/jbig2/jbig2_decoder.h"
#include "core/codecs/jbig2/jbig2_halftone.h"
#include "core/codecs/jbig2/jbig2_huffman.h"
#include "core/codecs/jbig2/jbig2_symbols.h"
#include "jbig2_test_util.h"
#include "zr_mq_test_encoder.h"
#include "zr_test_data.h"

namespace {

using jbig2_test::Be32;
using jbig2_test::Data;
using jbig2_test::DecodePaused;
using jbig2_test::DecodeWholeFile;
using jbig2_test::EveryCheck;
using jbig2_test::FileResult;
using jbig2_test::Jbig2decPage;
using jbig2_test::Page;
using jbig2_test::PageInfo;
using jbig2_test::ReferencePage;
using jbig2_test::Segment;
using jbig2_test::WithFileHeader;


Page T88Reference(int n) {
  return jbig2_test::ReadPbm(
      zr_test::ReadFileBytes(zr_test::DataPath("jbig2/t88/sampledata_page" + std::to_string(n) + ".ref.pbm")));
}

// Keeps the decoder's error messages.
class CaptureModule : public CPDF_Jbig2Interface {
 public:
  void ReportError(const char* format, ...) override {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    messages.push_back(text);
  }
  bool Said(const std::string& part) const {
    for (const std::string& m : messages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> messages;
};

struct Outcome {
  int result = 0;
  bool budgetExceeded = false;
  Page page;
};

// An embedded stream through the stream decoder, by default under the
// fuzz target's limits (256 MiB, 2^23 units of work).
Outcome DecodeStream(CaptureModule* module, const std::vector<uint8_t>& stream,
                     uint64_t work = uint64_t(1) << 23) {
  Outcome outcome;
  Jbig2StreamDecoder* decoder = Jbig2StreamDecoder::Create(
      module, nullptr, 0, stream.data(), uint32_t(stream.size()), JBIG2_MODE_EMBEDDED, nullptr);
  if (!decoder) {
    outcome.result = -100;
    return outcome;
  }
  decoder->SetLimits(uint64_t(256) << 20, work);
  outcome.result = decoder->DecodeFirstPageToBitmap(nullptr, nullptr);
  outcome.budgetExceeded = decoder->BudgetExceeded();
  const Jbig2Bitmap* page = decoder->GetPage();
  if (outcome.result == 0 && page && page->HasPixels())
    outcome.page = jbig2_test::PageFromBits(page->m_pData, page->m_nWidth, page->m_nHeight,
                                            page->m_nStride);
  Jbig2StreamDecoder::Destroy(decoder);
  return outcome;
}

// Bits, most significant first, and values coded with the standard tables.
class Bits {
 public:
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (m_nBit == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> m_nBit);
      m_nBit = (m_nBit + 1) & 7;
    }
  }
  void Align() { m_nBit = 0; }
  void Bytes(std::initializer_list<uint8_t> raw) {
    Align();
    bytes.insert(bytes.end(), raw.begin(), raw.end());
  }
  // `value` with table B.n; the out-of-band code when `oob`.
  void Value(int n, int64_t value, bool oob = false) {
    static CaptureModule module;
    const Jbig2StandardTable& t = kJbig2StandardTables[n - 1];
    Jbig2CodeTable table(&module, t.lines, t.count, t.HTOOB);
    ASSERT_TRUE(table.IsBuilt());
    const uint32_t lines = t.count, lower = lines - (t.HTOOB ? 3 : 2);
    if (oob) {
      ASSERT_EQ(t.HTOOB, 1);
      Put(uint32_t(table.CODES[lines - 1]), table.PREFLEN[lines - 1]);
      return;
    }
    for (uint32_t i = 0; i < lines - (t.HTOOB ? 1 : 0); ++i) {
      if (table.PREFLEN[i] == 0) continue;
      const int64_t low = table.RANGELOW[i];
      bool fits;
      uint64_t offset;
      if (i == lower) {
        fits = value <= low, offset = uint64_t(low - value);
      } else if (i == lower + 1) {
        fits = value >= low, offset = uint64_t(value - low);
      } else {
        fits = value >= low && value < low + (int64_t(1) << table.RANGELEN[i]);
        offset = uint64_t(value - low);
      }
      if (fits) {
        Put(uint32_t(table.CODES[i]), table.PREFLEN[i]);
        Put(offset, table.RANGELEN[i]);
        return;
      }
    }
    FAIL() << "no line of B." << n << " holds " << value;
  }

  std::vector<uint8_t> bytes;

 private:
  int m_nBit = 0;
};

std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// A Huffman symbol dictionary (B.4, B.2, B.1) of `count` symbols 3 x 2 in
// one height class, stored uncompressed, all exported. Symbol i has row 0
// '111' or '010' and row 1 '100' or '111' by the parity of i.
std::vector<uint8_t> HuffmanDictionary(int count) {
  Bits bits;
  bits.Put(0x0001, 16);  // SDHUFF
  for (uint8_t b : Be32({uint32_t(count), uint32_t(count)})) bits.Put(b, 8);
  bits.Value(4, 2);  // HCDH
  bits.Value(2, 3);  // the first width
  for (int i = 1; i < count; ++i) bits.Value(2, 0);
  bits.Value(2, 0, true);
  bits.Value(1, 0);  // BMSIZE 0: uncompressed
  bits.Align();
  for (int row = 0; row < 2; ++row) {
    Bits r;
    for (int i = 0; i < count; ++i) r.Put(row == 0 ? (i % 2 ? 2 : 7) : (i % 2 ? 7 : 4), 3);
    bits.bytes.insert(bits.bytes.end(), r.bytes.begin(), r.bytes.end());
  }
  bits.Value(1, 0);      // none of the input symbols
  bits.Value(1, count);  // every new one
  return bits.bytes;
}

std::vector<uint8_t> RegionHeader(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op) {
  std::vector<uint8_t> d = Be32({w, h, x, y});
  d.push_back(op);
  return d;
}

// An arithmetic text region over the given coded bytes (no refinement).
std::vector<uint8_t> ArithTextRegion(uint32_t instances, const std::vector<uint8_t>& coded) {
  std::vector<uint8_t> d = RegionHeader(64, 64, 0, 0, 0);
  d.push_back(0x00);
  d.push_back(0x10);  // TOPLEFT, one strip
  const auto n = Be32({instances});
  d.insert(d.end(), n.begin(), n.end());
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

// A template-0 generic region (nominal AT) over the given coded bytes.
std::vector<uint8_t> GenericRegion(uint32_t w, uint32_t h, const std::vector<uint8_t>& coded) {
  std::vector<uint8_t> d = RegionHeader(w, h, 0, 0, 0);
  d.push_back(0);
  for (int v : {3, -1, -3, -1, 2, -2, -2, -2}) d.push_back(uint8_t(v));
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

std::vector<uint8_t> PatternDictionary(uint8_t width, uint8_t height, uint32_t grayMax,
                                       const std::vector<uint8_t>& coded) {
  std::vector<uint8_t> d = {0x00, width, height};  // arithmetic, template 0
  const auto g = Be32({grayMax});
  d.insert(d.end(), g.begin(), g.end());
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

std::vector<uint8_t> Halftone(uint8_t flags, uint32_t gw, uint32_t gh, uint16_t rx,
                              const std::vector<uint8_t>& coded) {
  std::vector<uint8_t> d = RegionHeader(64, 64, 0, 0, 0);
  d.push_back(flags);
  const auto grid = Be32({gw, gh, 0, 0});
  d.insert(d.end(), grid.begin(), grid.end());
  d.push_back(uint8_t(rx >> 8));
  d.push_back(uint8_t(rx));
  d.push_back(0);
  d.push_back(0);
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

// An MMR pattern dictionary of one white 4 x 4 pattern (GRAYMAX 0).
Bits WhiteMmrPattern() {
  Bits patterns;
  patterns.Put(0x01, 8);  // MMR
  patterns.Put(4, 8);
  patterns.Put(4, 8);
  patterns.Put(0, 32);                                   // GRAYMAX 0: one pattern
  for (int row = 0; row < 4; ++row) patterns.Put(1, 1);  // V0: white rows
  patterns.Align();
  return patterns;
}

// A 16 x 16 page of the pattern dictionary and a halftone region over it.
std::vector<uint8_t> HalftonePage(const Bits& patterns, const Bits& halftone) {
  std::vector<uint8_t> s;
  Segment(s, 0, 48, 1, PageInfo(16, 16));
  Segment(s, 1, 16, 1, patterns.bytes);
  Segment(s, 2, 22, 1, halftone.bytes, 0xFFFFFFFEu, {1});
  Segment(s, 3, 49, 1, {});
  return s;
}

// ---------------------------------------------------------------------------

TEST(Jbig2Regions, UbcFilesGiveTheReferencePage) {
  CCodec_Jbig2Module module;
  for (const char* name : {"042_11", "042_15", "042_17", "042_19", "042_21", "042_23", "042_25"}) {
    SCOPED_TRACE(name);
    const FileResult whole = DecodeWholeFile(module, Data(std::string("jbig2/ubc/") + name + ".jb2"));
    ASSERT_EQ(whole.ok, 1);
    EXPECT_TRUE(whole.page == ReferencePage());
  }
  // An intermediate text region refined by a refinement region, and the
  // Huffman file, stopping at every check.
  for (const char* name : {"042_11", "042_21"}) {
    SCOPED_TRACE(name);
    int pauses = 0;
    const FileResult paused = DecodePaused(module, Data(std::string("jbig2/ubc/") + name + ".jb2"), &pauses);
    ASSERT_EQ(paused.ok, 1);
    EXPECT_GT(pauses, 1);
    EXPECT_TRUE(paused.page == ReferencePage());
  }
  // Refused or decoded; never compared.
  const FileResult odd = DecodeWholeFile(module, Data("jbig2/ubc/042_13.jb2"));
  if (odd.ok) {
    EXPECT_EQ(odd.page.width, 1728);
  }
}

TEST(Jbig2Regions, T88PagesGiveTheReferencePages) {
  CCodec_Jbig2Module module;
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    const auto file = Data("jbig2/t88/sampledata_page" + std::to_string(n) + ".jb2");
    const FileResult whole = DecodeWholeFile(module, file);
    ASSERT_EQ(whole.ok, 1);
    EXPECT_TRUE(whole.page == T88Reference(n));
    int pauses = 0;
    const FileResult paused = DecodePaused(module, file, &pauses);
    ASSERT_EQ(paused.ok, 1);
    EXPECT_GT(pauses, 1);
    EXPECT_TRUE(paused.page == T88Reference(n));
  }
  // The three-page sample gives its first page.
  const FileResult first = DecodeWholeFile(module, Data("jbig2/t88/sampledata.jb2"));
  ASSERT_EQ(first.ok, 1);
  EXPECT_TRUE(first.page == T88Reference(1));
}

TEST(Jbig2Regions, GlobalAndPageStreamsGiveJbig2decsPage) {
  CCodec_Jbig2Module module;
  for (int n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    const auto file = Data("jbig2/t88/sampledata_page" + std::to_string(n) + ".jb2");
    // Segment 0, the page-0 dictionary, then the page's segments.
    const std::vector<uint8_t> globals(file.begin() + 13, file.begin() + 48);
    const std::vector<uint8_t> stream(file.begin() + 48, file.end());
    const Page expected = Jbig2decPage(stream, globals);
    ASSERT_TRUE(expected == T88Reference(n));
    const uint32_t w = uint32_t(expected.width), h = uint32_t(expected.height), pitch = (w + 7) / 8;
    std::vector<uint8_t> buffer(h * pitch, 0x55);
    ASSERT_EQ(module.Decode(w, h, stream.data(), uint32_t(stream.size()), globals.data(),
                            uint32_t(globals.size()), buffer.data(), pitch, nullptr),
              1);
    EXPECT_TRUE(jbig2_test::PageFromBits(buffer.data(), int(w), int(h), int(pitch), 0) == expected);
    // Progressively, stopping at every check.
    std::vector<uint8_t> paused(h * pitch, 0x55);
    EveryCheck pause;
    CCodec_Jbig2Job* job = module.CreateContext();
    int status = module.StartDecode(job, w, h, stream.data(), uint32_t(stream.size()), globals.data(),
                                    uint32_t(globals.size()), paused.data(), pitch, &pause, nullptr);
    int pauses = 0;
    while (status == 3 && pauses < 10000) {
      ++pauses;
      status = module.ContinueDecode(job, &pause);
    }
    module.DestroyContext(job);
    EXPECT_EQ(status, 4);
    EXPECT_GT(pauses, 1);
    EXPECT_TRUE(jbig2_test::PageFromBits(paused.data(), int(w), int(h), int(pitch), 0) == expected);
  }
}

// Two instances of a Huffman text region over four strips with SBDSOFFSET
// -1: the pixels follow from the placement rules alone.
TEST(Jbig2Regions, HuffmanTextRegionPlacesInstances) {
  Bits text;
  for (uint8_t b : RegionHeader(16, 16, 0, 0, 0)) text.Put(b, 8);
  // SBHUFF, 4 strips, TOPLEFT, SBDSOFFSET 0x1F; B.6, B.8, B.11 tables.
  text.Put(0x7C19, 16);
  text.Put(0x0000, 16);
  text.Put(2, 32);  // SBNUMINSTANCES
  for (int i = 0; i < 35; ++i) text.Put(i == 1 ? 1 : 0, 4);  // RUNCODE1 alone: '0'
  text.Put(0, 1);  // symbol 0: length 1
  text.Put(0, 1);  // symbol 1: length 1
  text.Align();
  text.Value(11, 1);  // STRIPT = -4
  text.Value(11, 2);  // STRIPT = 4
  text.Value(6, 5);   // FIRSTS = CURS = 5
  text.Put(3, 2);     // CURT 3
  text.Put(0, 1);     // symbol 0
  text.Value(8, 2);   // CURS = 5 + 2 (width - 1) + 2 - 1 = 8
  text.Put(0, 2);     // CURT 0
  text.Put(1, 1);     // symbol 1
  text.Value(8, 0, true);
  Page expected;
  expected.width = expected.height = 16;
  expected.pixels.assign(256, 0);
  for (auto [x, y] : {std::pair{5, 7}, {6, 7}, {7, 7}, {5, 8}, {9, 4}, {8, 5}, {9, 5}, {10, 5}})
    expected.pixels[size_t(y) * 16 + x] = 1;
  // The symbols straight from their dictionary, or re-exported by a second
  // one without new symbols (export runs 0 and 2).
  for (bool reexported : {false, true}) {
    SCOPED_TRACE(reexported);
    Bits second;
    second.Put(0x0001, 16);
    second.Put(2, 32);
    second.Put(0, 32);
    second.Value(1, 0);
    second.Value(1, 2);
    std::vector<uint8_t> s;
    Segment(s, 0, 0, 1, HuffmanDictionary(2));
    Segment(s, 1, 0, 1, second.bytes, 0xFFFFFFFEu, {0});
    Segment(s, 2, 48, 1, PageInfo(16, 16));
    Segment(s, 3, 6, 1, text.bytes, 0xFFFFFFFEu, {uint8_t(reexported ? 1 : 0)});
    Segment(s, 4, 49, 1, {});
    CaptureModule module;
    const Outcome outcome = DecodeStream(&module, s);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.page == expected);
    EXPECT_TRUE(Jbig2decPage(s) == expected);
  }
}

// MMR-coded white patterns and one white grey plane (HNUMPATS 1, so one
// bit plane) drawn with XNOR: every cell turns black where it lands, the
// first column at x = -2 (HGX -512) only partly inside.
TEST(Jbig2Regions, HalftoneGridPlacesCells) {
  for (uint16_t hry : {0, 256}) {
    SCOPED_TRACE(hry);
    const Bits patterns = WhiteMmrPattern();
    Bits halftone;
    for (uint8_t b : RegionHeader(16, 16, 0, 0, 0)) halftone.Put(b, 8);
    halftone.Put(0x31, 8);  // MMR, HCOMBOP XNOR, HDEFPIXEL 0
    halftone.Put(3, 32);
    halftone.Put(2, 32);
    halftone.Put(uint32_t(-512), 32);
    halftone.Put(0, 32);
    halftone.Put(4 << 8, 16);
    halftone.Put(hry, 16);
    for (int row = 0; row < 2; ++row) halftone.Put(1, 1);
    halftone.Bytes({0x00, 0x10, 0x01});  // end of block
    const std::vector<uint8_t> s = HalftonePage(patterns, halftone);
    CaptureModule module;
    const Outcome outcome = DecodeStream(&module, s);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.page == Jbig2decPage(s));
    if (hry == 0) {
      Page expected;
      expected.width = expected.height = 16;
      expected.pixels.assign(256, 0);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) expected.pixels[size_t(y) * 16 + x] = 1;
      EXPECT_TRUE(outcome.page == expected);
    }
  }
}

TEST(Jbig2Regions, RefinementReferences) {
  const std::vector<uint8_t> coded = Random(64, 136);
  // Refinement of 8 x 8 at (0, 0), template 1, over the given references.
  auto stream = [&](std::initializer_list<uint8_t> referred) {
    std::vector<uint8_t> s;
    Segment(s, 0, 48, 1, PageInfo(64, 64));
    Segment(s, 1, 0, 1, HuffmanDictionary(2));
    Segment(s, 2, 36, 1, GenericRegion(8, 8, coded));
    std::vector<uint8_t> refinement = RegionHeader(8, 8, 0, 0, 4);
    refinement.push_back(0x01);
    refinement.insert(refinement.end(), coded.begin(), coded.end());
    Segment(s, 3, 42, 1, refinement, 0xFFFFFFFEu, referred);
    Segment(s, 4, 49, 1, {});
    return s;
  };
  for (bool good : {true, false}) {
    CaptureModule module;
    const Outcome outcome = DecodeStream(&module, stream(good ? std::initializer_list<uint8_t>{2}
                                                              : std::initializer_list<uint8_t>{1, 2}));
    // Only the first referred-to segment counts.
    EXPECT_EQ(outcome.result, good ? 0 : JBIG2_ERROR_FAILED) << good;
    EXPECT_EQ(module.Said("can't find refered to intermediate region"), !good);
  }
  // Against the page area under the region, a cut-out whose outside reads
  // as 0: an immediate generic region of the same size and place drew it,
  // so the page around it is white and jbig2dec (which refines against
  // the whole page, from its top-left corner) agrees at (0, 0). The same
  // two regions moved to (8, 3) give the same pixels, moved. Template 1
  // with typical prediction is not compared: jbig2dec codes its SLTP bit
  // in another context than the one whose only 1 is R(X, Y).
  for (uint8_t flags : {0x00, 0x01, 0x02, 0x03}) {
    SCOPED_TRACE(int(flags));
    auto page = [&](uint32_t x, uint32_t y) {
      std::vector<uint8_t> generic = GenericRegion(8, 8, Random(96, 137));
      const auto at = Be32({x, y});
      std::copy(at.begin(), at.end(), generic.begin() + 8);
      std::vector<uint8_t> refinement = RegionHeader(8, 8, x, y, 4);
      refinement.push_back(flags);
      if (!(flags & 1))
        for (int v : {-1, -1, -1, -1}) refinement.push_back(uint8_t(v));
      refinement.insert(refinement.end(), coded.begin(), coded.end());
      std::vector<uint8_t> s;
      Segment(s, 0, 48, 1, PageInfo(24, 16));
      Segment(s, 1, 38, 1, generic);
      Segment(s, 2, 42, 1, refinement);
      Segment(s, 3, 49, 1, {});
      CaptureModule module;
      const Outcome outcome = DecodeStream(&module, s);
      EXPECT_EQ(outcome.result, 0);
      if (x == 0 && flags != 0x03) {
        EXPECT_TRUE(outcome.page == Jbig2decPage(s));
      }
      return outcome.page;
    };
    const Page corner = page(0, 0), moved = page(8, 3);
    ASSERT_EQ(moved.pixels.size(), 24u * 16);
    ASSERT_EQ(corner.pixels.size(), 24u * 16);
    EXPECT_GT(std::count(corner.pixels.begin(), corner.pixels.end(), 1), 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(moved.pixels[size_t(y + 3) * 24 + x + 8], corner.pixels[size_t(y) * 24 + x]);
  }
}

TEST(Jbig2Regions, HostileSegmentsFailCleanly) {
  // A text region of 2^32 - 1 instances runs into the work budget.
  {
    std::vector<uint8_t> s;
    Segment(s, 0, 0, 1, HuffmanDictionary(2));
    Segment(s, 1, 48, 1, PageInfo(64, 64));
    Segment(s, 2, 6, 1, ArithTextRegion(0xFFFFFFFFu, Random(4096, 1)), 0xFFFFFFFEu, {0});
    CaptureModule module;
    const Outcome outcome = DecodeStream(&module, s);
    EXPECT_EQ(outcome.result, JBIG2_ERROR_LIMIT);
    EXPECT_TRUE(outcome.budgetExceeded);
  }
  // Symbol IDs at SBNUMSYMS (3 symbols, 2-bit IDs) from coded noise.
  {
    bool seen = false;
    for (uint32_t seed = 0; seed < 40 && !seen; ++seed) {
      std::vector<uint8_t> s;
      Segment(s, 0, 0, 1, HuffmanDictionary(3));
      Segment(s, 1, 48, 1, PageInfo(64, 64));
      Segment(s, 2, 6, 1, ArithTextRegion(1000, Random(256, seed)), 0xFFFFFFFEu, {0});
      CaptureModule module;
      const Outcome outcome = DecodeStream(&module, s);
      seen = module.Said("symbol id out of range.(3/3)");
      if (seen) {
        EXPECT_EQ(outcome.result, JBIG2_ERROR_FAILED);
      }
    }
    EXPECT_TRUE(seen);
  }
  // 65,535 new symbols 65,535 wide: one height class (whose collective
  // bitmap is beyond the limits), or one class each, MMR-coded white,
  // until the work budget ends them.
  for (bool oneClass : {true, false}) {
    Bits d;
    d.Put(0x0001, 16);
    for (uint8_t b : Be32({65535, 65535})) d.Put(b, 8);
    for (int c = 0; c < (oneClass ? 1 : 400); ++c) {
      d.Value(4, 1);
      d.Value(2, 65535);
      for (int i = 1; oneClass && i < 65535; ++i) d.Value(2, 0);
      d.Value(2, 0, true);
      d.Value(1, oneClass ? 0 : 1);
      d.Align();
      for (int row = 0; !oneClass && row <= c; ++row) d.Put(1, 1);  // V0: a white row
      d.Align();
    }
    std::vector<uint8_t> s;
    Segment(s, 0, 0, 1, d.bytes);
    CaptureModule module;
    const Outcome outcome = DecodeStream(&module, s);
    EXPECT_NE(outcome.result, 0);
    EXPECT_EQ(outcome.budgetExceeded, !oneClass);
  }
  // Halftone grids of 65,536 x 65,536 cells, with and without skipping.
  for (uint8_t flags : {0x00, 0x08}) {
    std::vector<uint8_t> s;
    Segment(s, 0, 48, 1, PageInfo(64, 64));
    Segment(s, 1, 16, 1, PatternDictionary(4, 4, 15, Random(64, 2)));
    Segment(s, 2, 22, 1, Halftone(flags, 65536, 65536, 4 << 8, Random(256, 3)), 0xFFFFFFFEu, {1});
    CaptureModule module;
    EXPECT_NE(DecodeStream(&module, s).result, 0) << int(flags);
  }
  // GRAYMAX 65535 with patterns 255 wide: one row of them (16.7 million
  // pixels on the per-pixel path) passes the fuzz target's work budget and
  // decodes under a larger one; 255 rows of them are beyond the limits.
  // HCOMBOP 5 fails where 4 works.
  for (int c = 0; c < 3; ++c) {
    std::vector<uint8_t> s;
    Segment(s, 0, 48, 1, PageInfo(64, 64));
    Segment(s, 1, 16, 1, PatternDictionary(255, c == 1 ? 255 : 1, 65535, Random(256, 4)));
    Segment(s, 2, 22, 1, Halftone(c == 2 ? 0x50 : 0x40, 8, 8, 255 << 8, Random(256, 5)),
            0xFFFFFFFEu, {1});
    Segment(s, 3, 49, 1, {});
    CaptureModule module;
    if (c == 0) {
      const Outcome limited = DecodeStream(&module, s);
      EXPECT_EQ(limited.result, JBIG2_ERROR_LIMIT);
      EXPECT_TRUE(limited.budgetExceeded);
    }
    EXPECT_EQ(DecodeStream(&module, s, uint64_t(1) << 28).result, c == 0 ? 0 : JBIG2_ERROR_FAILED) << c;
  }
  // A Huffman text region whose symbol ID code runs past SBNUMSYMS.
  {
    Bits text;
    for (uint8_t b : RegionHeader(16, 16, 0, 0, 0)) text.Put(b, 8);
    text.Put(0x0011, 16);
    text.Put(0x0000, 16);
    text.Put(1, 32);
    // RUNCODE1 '0' and RUNCODE33 '1' (3 to 10 zero lengths).
    for (int i = 0; i < 35; ++i) text.Put(i == 1 || i == 33 ? 1 : 0, 4);
    text.Put(1, 1);
    text.Put(0, 3);  // three zero lengths for two symbols
    text.Put(0, 32);
    std::vector<uint8_t> s;
    Segment(s, 0, 0, 1, HuffmanDictionary(2));
    Segment(s, 1, 48, 1, PageInfo(16, 16));
    Segment(s, 2, 6, 1, text.bytes, 0xFFFFFFFEu, {0});
    CaptureModule module;
    EXPECT_EQ(DecodeStream(&module, s).result, JBIG2_ERROR_FAILED);
    EXPECT_TRUE(module.Said("symbol ID huffman table decode failure!"));
  }
}

// A generic region whose rows cannot be composed (it lies beyond the
// composition range) fails at its first pause instead of being read again
// from where it stopped.
TEST(Jbig2Regions, FailedPausedRegionEndsTheDecode) {
  std::vector<uint8_t> region = RegionHeader(8, 8, 0x7FFFFFF0u, 0, 0);
  region.push_back(0);
  for (int v : {3, -1, -3, -1, 2, -2, -2, -2}) region.push_back(uint8_t(v));
  const std::vector<uint8_t> coded = Random(40, 7);
  region.insert(region.end(), coded.begin(), coded.end());
  std::vector<uint8_t> s;
  Segment(s, 0, 48, 1, PageInfo(64, 64));
  Segment(s, 1, 38, 1, region);
  s.push_back(0);  // a stray byte: a header cannot be read from it
  CCodec_Jbig2Module module;
  int pauses = 0;
  EXPECT_EQ(DecodePaused(module, WithFileHeader(s), &pauses).ok, 0);
}

TEST(Jbig2Regions, CutFilesEndCleanly) {
  CCodec_Jbig2Module module;
  module.SetDecodeLimits(uint64_t(256) << 20, uint64_t(1) << 26);
  std::vector<std::vector<uint8_t>> inputs = {Data("jbig2/ubc/042_11.jb2"), Data("jbig2/ubc/042_21.jb2"),
                                              Data("jbig2/ubc/042_13.jb2")};
  for (int n : {1, 2, 3}) inputs.push_back(Data("jbig2/t88/sampledata_page" + std::to_string(n) + ".jb2"));
  for (const auto& input : inputs) {
    for (size_t cut = 0; cut < input.size(); cut += 1 + cut / 3) {
      const std::vector<uint8_t> part(input.begin(), input.begin() + cut);
      DecodeWholeFile(module, part);
    }
  }
}

// Values coded for the integer decoding procedure (the IAx encoder) over
// the decoder's own MQ table, ending with the marker FF AC.
class IntCoder {
 public:
  IntCoder() : m_Mq(Rows()) {}
  void Value(int64_t v) {
    static const int kBits[6] = {2, 4, 6, 8, 12, 32};
    static const int64_t kOffsets[6] = {0, 4, 20, 84, 340, 4436};
    const int64_t m = v < 0 ? -v : v;
    int range = 5;
    while (range > 0 && m < kOffsets[range]) --range;
    const uint32_t rest = uint32_t(m - kOffsets[range]);
    uint32_t prev = 1;
    auto bit = [&](int d) {
      m_Mq.Encode(d, m_Contexts[prev]);
      prev = prev < 256 ? (prev << 1) | unsigned(d) : (((prev << 1) | unsigned(d)) & 511) | 256;
    };
    bit(v < 0);
    for (int i = 0; i < range && i < 5; ++i) bit(1);
    if (range < 5) bit(0);
    for (int i = kBits[range] - 1; i >= 0; --i) bit(int((rest >> i) & 1));
  }
  std::vector<uint8_t> Finish() {
    std::vector<uint8_t> out = m_Mq.Flush();
    if (out.back() != 0xFF) out.push_back(0xFF);
    out.push_back(0xAC);
    return out;
  }

 private:
  static std::vector<zr_test::MqTableRow> Rows() {
    std::vector<zr_test::MqTableRow> rows;
    for (const Jbig2MqTableRow& r : kJbig2MqTable) rows.push_back({r.Qe, r.NMPS, r.NLPS, r.SWITCH});
    return rows;
  }
  zr_test::MqTestEncoder m_Mq;
  std::vector<zr_test::MqContext> m_Contexts = std::vector<zr_test::MqContext>(512);
};

// A dictionary that asks for the last input dictionary's contexts starts
// from them when that dictionary kept an array of the size its own
// template needs (templates 2 and 3 both have 1,024 contexts), and from
// zeros otherwise. The source is the arithmetic dictionary of the T.88
// sample's second page (template 2) keeping its contexts; the dictionary
// under test decodes no symbol and keeps its array, so what it keeps is
// what it started from.
TEST(Jbig2Regions, DictionaryContextsContinueOnlyFromAnArrayOfTheSameSize) {
  const auto file = Data("jbig2/t88/sampledata_page2.jb2");
  std::vector<uint8_t> source(file.begin() + 89, file.begin() + 116);
  ASSERT_EQ(source[0], 0x08);  // template 2, contexts neither used nor kept
  source[0] |= 0x02;           // kept
  for (int tmpl = 0; tmpl < 4; ++tmpl) {
    SCOPED_TRACE(tmpl);
    std::vector<uint8_t> d = {uint8_t(0x03 | tmpl << 2), 0x00};  // used and kept
    if (tmpl == 0) {
      for (int v : {3, -1, -3, -1, 2, -2, -2, -2}) d.push_back(uint8_t(v));
    } else {
      d.push_back(tmpl == 1 ? 3 : 2);
      d.push_back(uint8_t(-1));
    }
    const auto counts = Be32({2, 0});  // both input symbols exported, none new
    d.insert(d.end(), counts.begin(), counts.end());
    IntCoder coder;
    coder.Value(0);
    coder.Value(2);
    const std::vector<uint8_t> coded = coder.Finish();
    d.insert(d.end(), coded.begin(), coded.end());
    std::vector<uint8_t> s;
    Segment(s, 0, 48, 1, PageInfo(16, 16));
    Segment(s, 1, 0, 1, source);
    Segment(s, 2, 0, 1, d, 0xFFFFFFFEu, {1});
    Segment(s, 3, 49, 1, {});
    CaptureModule module;
    Jbig2StreamDecoder* decoder = Jbig2StreamDecoder::Create(
        &module, nullptr, 0, s.data(), uint32_t(s.size()), JBIG2_MODE_EMBEDDED, nullptr);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->DecodeFirstPageToBitmap(nullptr, nullptr), 0);
    const auto* from = static_cast<const Jbig2SymbolSet*>(decoder->FindSegment(1)->m_pResult);
    const auto* kept = static_cast<const Jbig2SymbolSet*>(decoder->FindSegment(2)->m_pResult);
    ASSERT_TRUE(from && kept);
    ASSERT_EQ(from->m_nGenericContexts, 1024u);
    ASSERT_EQ(kept->m_nCount, 2u);
    for (int i = 0; i < 2; ++i) {
      const Jbig2Bitmap* a = kept->m_ppSymbols[i];
      const Jbig2Bitmap* b = from->m_ppSymbols[i];
      ASSERT_TRUE(a && b && a->m_nWidth == b->m_nWidth && a->m_nHeight == b->m_nHeight);
      for (int y = 0; y < a->m_nHeight; ++y)
        for (int x = 0; x < a->m_nWidth; ++x) ASSERT_EQ(a->GetPixel(x, y), b->GetPixel(x, y));
    }
    ASSERT_EQ(kept->m_nGenericContexts, tmpl == 0 ? 65536u : tmpl == 1 ? 8192u : 1024u);
    const std::vector<uint8_t> sourceBytes(
        reinterpret_cast<const uint8_t*>(from->m_pGenericContexts),
        reinterpret_cast<const uint8_t*>(from->m_pGenericContexts + 1024));
    const std::vector<uint8_t> keptBytes(
        reinterpret_cast<const uint8_t*>(kept->m_pGenericContexts),
        reinterpret_cast<const uint8_t*>(kept->m_pGenericContexts + kept->m_nGenericContexts));
    ASSERT_LT(std::count(sourceBytes.begin(), sourceBytes.end(), 0), 1024);
    if (tmpl >= 2) {
      EXPECT_TRUE(keptBytes == sourceBytes);
    } else {
      EXPECT_EQ(std::count(keptBytes.begin(), keptBytes.end(), 0), int(keptBytes.size()));
    }
    Jbig2StreamDecoder::Destroy(decoder);
  }
}

// A pattern dictionary's first AT pixel lies one whole pattern to the
// left, for widths beyond a signed byte too.
TEST(Jbig2Regions, PatternDictionaryReachesOnePatternLeft) {
  CaptureModule module;
  const std::vector<uint8_t> coded = Random(512, 139);
  for (int width : {5, 127, 200, 255}) {
    SCOPED_TRACE(width);
    auto decode = [&](bool patterns, int a1) {
      Jbig2BitReader reader(&module, coded.data(), uint32_t(coded.size()));
      Jbig2MqDecoder mq(&module);
      mq.Init(&reader);
      std::vector<Jbig2MqState> contexts(65536);
      memset(contexts.data(), 0, contexts.size() * sizeof(Jbig2MqState));
      Page page;
      page.width = width * 4;
      page.height = 3;
      if (patterns) {
        Jbig2PatternSetDecoder pd(&module);
        pd.HDPW = uint8_t(width);
        pd.HDPH = 3;
        pd.GRAYMAX = 3;
        Jbig2PatternSet* set = pd.DecodeArith(&mq, contexts.data(), nullptr);
        EXPECT_TRUE(set && set->m_nCount == 4);
        if (!set) return page;
        page.pixels.assign(size_t(page.width) * 3, 0);
        for (int i = 0; i < 4; ++i)
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
              page.pixels[size_t(y) * page.width + i * width + x] =
                  uint8_t(set->m_ppPatterns[i]->GetPixel(x, y));
        Jbig2Delete(set);
        return page;
      }
      Jbig2GenericDecoder gen(&module);
      gen.GBW = uint32_t(page.width);
      gen.GBH = 3;
      const int at[8] = {a1, 0, -3, -1, 2, -2, -2, -2};
      for (int i = 0; i < 8; ++i) gen.GBAT[i] = at[i];
      Jbig2Bitmap* bitmap = gen.DecodeWhole(&mq, contexts.data());
      EXPECT_NE(bitmap, nullptr);
      if (!bitmap) return page;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < page.width; ++x) page.pixels.push_back(uint8_t(bitmap->GetPixel(x, y)));
      Jbig2Delete(bitmap);
      return page;
    };
    const Page patterns = decode(true, 0);
    EXPECT_TRUE(patterns == decode(false, -width));
    if (width > 127) {
      EXPECT_FALSE(patterns == decode(false, int8_t(-width)));
    }
  }
}

// Placements whose sums leave 32 bits: a text region's instances (CURS
// past 2^32 through three steps of DS, STRIPT past 2^32 through DT) and a
// halftone grid's cells (HGX + ng * HRX past 2^32) are left out; in 32
// bits each would wrap back onto the page.
TEST(Jbig2Regions, PositionsBeyond32BitsAreLeftOut) {
  {
    Bits text;
    for (uint8_t b : RegionHeader(16, 16, 0, 0, 0)) text.Put(b, 8);
    text.Put(0x7C19, 16);  // as in HuffmanTextRegionPlacesInstances
    text.Put(0x0000, 16);
    text.Put(5, 32);
    for (int i = 0; i < 35; ++i) text.Put(i == 1 ? 1 : 0, 4);
    text.Put(0, 1);
    text.Put(0, 1);
    text.Align();
    text.Value(11, 1);  // STRIPT = -4
    text.Value(11, 2);  // STRIPT = 4
    text.Value(6, 5);   // FIRSTS = 5: drawn
    text.Put(0, 2);
    text.Put(0, 1);
    // SBDSOFFSET is -1: CURS = 7 + 3 (DS - 1) + 2 (3 - 1) = 2^32 + 10.
    for (int i = 0; i < 3; ++i) {
      text.Value(8, 0x55555556);
      text.Put(0, 2);
      text.Put(0, 1);
    }
    text.Value(8, 0, true);
    text.Value(11, 0x40000000);  // STRIPT = 4 + 2^32
    text.Value(6, 2);            // FIRSTS = 7
    text.Put(0, 2);
    text.Put(1, 1);
    text.Value(8, 0, true);
    std::vector<uint8_t> s;
    Segment(s, 0, 0, 1, HuffmanDictionary(2));
    Segment(s, 1, 48, 1, PageInfo(16, 16));
    Segment(s, 2, 6, 1, text.bytes, 0xFFFFFFFEu, {0});
    Segment(s, 3, 49, 1, {});
    Page expected;
    expected.width = expected.height = 16;
    expected.pixels.assign(256, 0);
    for (auto [x, y] : {std::pair{5, 4}, {6, 4}, {7, 4}, {5, 5}})
      expected.pixels[size_t(y) * 16 + x] = 1;
    CaptureModule module;
    const Outcome outcome = DecodeStream(&module, s);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.page == expected);
  }
  {
    // One white 4 x 4 pattern drawn with XNOR: a cell that lands turns
    // black. 32,771 cells in one row, HRX 0xFFFF: cell 32,770 would wrap
    // to x = 2.
    const Bits patterns = WhiteMmrPattern();
    Bits halftone;
    for (uint8_t b : RegionHeader(16, 16, 0, 0, 0)) halftone.Put(b, 8);
    halftone.Put(0x31, 8);
    halftone.Put(32771, 32);
    halftone.Put(1, 32);
    halftone.Put(0x7FFE8202, 32);
    halftone.Put(0, 32);
    halftone.Put(0xFFFF, 16);
    halftone.Put(0, 16);
    halftone.Put(1, 1);
    halftone.Bytes({0x00, 0x10, 0x01});
    const std::vector<uint8_t> s = HalftonePage(patterns, halftone);
    CaptureModule module;
    const Outcome outcome = DecodeStream(&module, s);
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(std::count(outcome.page.pixels.begin(), outcome.page.pixels.end(), 1), 0);
  }
}

}  // namespace
