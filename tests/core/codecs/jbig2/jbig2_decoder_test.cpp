// The JBIG2 module on whole files and embedded streams: the generic-region
// files of the UBC set against their reference page, the T.88 sample's
// generic regions as embedded streams against jbig2dec, pauses, segment
// copies and hostile input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/codecs/codec_fax.h"
#include "core/codecs/codec_host.h"
#include "core/codecs/jbig2/jbig2_codec.h"
#include "core/codecs/jbig2/jbig2_decoder.h"
#include "jbig2_test_util.h"
#include "zr_temp_dir.h"
#include "zr_test_data.h"

namespace {

using jbig2_test::Be32;
using jbig2_test::Data;
using jbig2_test::BytesFile;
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


TEST(Jbig2Decoder, GenericRegionFilesGiveTheReferencePage) {
  CCodec_Jbig2Module module;
  ASSERT_EQ(ReferencePage().width, 1728);
  ASSERT_EQ(ReferencePage().height, 2339);
  for (const char* name : {"042_1", "042_3", "042_5", "042_7", "042_9"}) {
    SCOPED_TRACE(name);
    const FileResult whole = DecodeWholeFile(module, Data(std::string("jbig2/ubc/") + name + ".jb2"));
    ASSERT_EQ(whole.ok, 1);
    EXPECT_TRUE(whole.page == ReferencePage());
  }
}

TEST(Jbig2Decoder, PausingAtEveryCheckGivesTheSamePage) {
  CCodec_Jbig2Module module;
  for (const char* name : {"042_1", "042_9"}) {
    SCOPED_TRACE(name);
    int pauses = 0;
    const FileResult paused =
        DecodePaused(module, Data(std::string("jbig2/ubc/") + name + ".jb2"), &pauses);
    ASSERT_EQ(paused.ok, 1);
    EXPECT_GT(pauses, 1);
    EXPECT_TRUE(paused.page == ReferencePage());
  }
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes,
                           std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<uint8_t> out;
  for (const auto& r : ranges) out.insert(out.end(), bytes.begin() + r.first, bytes.begin() + r.second + 1);
  return out;
}

// The embedded streams of the T.88 sample's generic regions: page
// information, the region, end of page.
std::vector<uint8_t> Fixture(int page) {
  const auto file = Data("jbig2/t88/sampledata_page" + std::to_string(page) + ".jb2");
  if (page == 1) return Slice(file, {{48, 77}, {179, 233}, {389, 399}});
  return Slice(file, {{48, 77}, {160, 205}, {319, 329}});
}

TEST(Jbig2Decoder, EmbeddedGenericRegionsGiveJbig2decsPage) {
  CCodec_Jbig2Module module;
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> stream = Fixture(n);
    const Page expected = Jbig2decPage(stream);
    ASSERT_EQ(expected.width, 64);
    ASSERT_EQ(expected.height, 56);
    // A pitch that is not a multiple of 4 is inverted whole.
    for (uint32_t pitch : {8u, 9u}) {
      std::vector<uint8_t> buffer(56 * pitch, 0x55);
      ASSERT_EQ(module.Decode(64, 56, stream.data(), uint32_t(stream.size()), nullptr, 0,
                              buffer.data(), pitch, nullptr), 1);
      EXPECT_TRUE(jbig2_test::PageFromBits(buffer.data(), 64, 56, int(pitch), 0) == expected);
      EXPECT_EQ(buffer.back(), 0xFF);
    }
    // Progressively, stopping at every check.
    std::vector<uint8_t> buffer(56 * 8);
    EveryCheck pause;
    CCodec_Jbig2Job* job = module.CreateContext();
    int status = module.StartDecode(job, 64, 56, stream.data(), uint32_t(stream.size()), nullptr,
                                    0, buffer.data(), 8, &pause, nullptr);
    int pauses = 0;
    while (status == 3 && pauses < 1000) {
      ++pauses;
      status = module.ContinueDecode(job, &pause);
    }
    EXPECT_EQ(status, 4);
    EXPECT_GT(pauses, 0);
    EXPECT_TRUE(jbig2_test::PageFromBits(buffer.data(), 64, 56, 8, 0) == expected);
    module.DestroyContext(job);
    // As a file behind a sequential file header.
    const std::vector<uint8_t> file = WithFileHeader(stream);
    const FileResult whole = DecodeWholeFile(module, file);
    ASSERT_EQ(whole.ok, 1);
    EXPECT_TRUE(whole.page == expected);
    const FileResult paused = DecodePaused(module, file, &pauses);
    ASSERT_EQ(paused.ok, 1);
    EXPECT_GT(pauses, 0);
    EXPECT_TRUE(paused.page == expected);
  }
}

// An immediate MMR-coded generic region: region header, MMR flag, the
// rows (1 black) as Group 4 data.
std::vector<uint8_t> MmrRegion(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op,
                               std::mt19937& rng) {
  const int pitch = int(w + 7) / 8;
  std::vector<uint8_t> rows(size_t(pitch) * h);
  // Runs of random length, so that rows share changes with the row above.
  uint8_t colour = 0;
  for (uint32_t r = 0; r < h; ++r) {
    uint32_t xx = 0;
    while (xx < w) {
      const uint32_t run = 1 + rng() % 9;
      for (uint32_t i = xx; i < std::min(w, xx + run); ++i)
        if (colour) rows[size_t(r) * pitch + i / 8] |= uint8_t(0x80 >> (i % 8));
      xx += run;
      colour ^= 1;
    }
  }
  for (uint8_t& b : rows) b = uint8_t(~b);  // the encoder takes 1 as white
  CCodec_FaxModule fax;
  uint8_t* coded = nullptr;
  uint32_t codedSize = 0;
  EXPECT_EQ(fax.EncodeG4(rows.data(), int(w), int(h), pitch, coded, codedSize), 1);
  std::vector<uint8_t> data = Be32({w, h, x, y});
  data.push_back(op);
  data.push_back(0x01);  // MMR
  data.insert(data.end(), coded, coded + codedSize);
  ZR_MemFree(coded, 0);
  return data;
}

TEST(Jbig2Decoder, RegionsOnTheSameRowsGiveJbig2decsPage) {
  // Whole-width regions on rows nothing has touched yet, overlapping ones,
  // narrower ones, operators that keep white and those that do not, a
  // region past a fixed page's end; white and black pages; a striped page
  // of unknown height growing under its regions.
  struct Region {
    uint32_t x, y, w, h;
    uint8_t op;
  };
  const std::vector<Region> fixed = {{0, 0, 83, 20, 0},  {0, 10, 83, 20, 2}, {0, 30, 83, 10, 4},
                                     {5, 40, 60, 10, 0}, {0, 45, 83, 15, 1}, {0, 60, 83, 12, 0},
                                     {0, 72, 83, 20, 0}};
  // Stripes of rows 0-29, 30-59 and 60-74 (an end-of-stripe segment after
  // each region that ends one).
  const std::vector<Region> striped = {
      {0, 0, 83, 20, 0}, {0, 10, 83, 20, 2}, {0, 30, 83, 30, 0}, {0, 60, 83, 15, 3}};
  std::mt19937 rng(20);
  CCodec_Jbig2Module module;
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    std::vector<uint8_t> s;
    std::vector<uint8_t> info = variant == 2 ? PageInfo(83, 0xFFFFFFFFu, 0x8000 | 32)
                                             : PageInfo(83, 80);
    if (variant == 1) info[16] = 0x04;  // default pixel black
    Segment(s, 0, 48, 1, info);
    uint32_t n = 1;
    for (const Region& r : variant == 2 ? striped : fixed) {
      Segment(s, n++, 38, 1, MmrRegion(r.w, r.h, r.x, r.y, r.op, rng));
      if (variant == 2 && r.y + r.h >= 30) Segment(s, n++, 50, 1, Be32({r.y + r.h - 1}));
    }
    Segment(s, n, 49, 1, {});
    const Page expected = Jbig2decPage(s);
    ASSERT_EQ(expected.width, 83);
    ASSERT_EQ(expected.height, variant == 2 ? 75 : 80);
    const std::vector<uint8_t> file = WithFileHeader(s);
    const FileResult whole = DecodeWholeFile(module, file);
    ASSERT_EQ(whole.ok, 1);
    EXPECT_TRUE(whole.page == expected);
    int pauses = 0;
    const FileResult paused = DecodePaused(module, file, &pauses);
    ASSERT_EQ(paused.ok, 1);
    EXPECT_TRUE(paused.page == expected);
    if (variant == 2) continue;
    std::vector<uint8_t> buffer(80 * 12, 0x55);
    ASSERT_EQ(module.Decode(83, 80, s.data(), uint32_t(s.size()), nullptr, 0, buffer.data(), 12,
                            nullptr), 1);
    EXPECT_TRUE(jbig2_test::PageFromBits(buffer.data(), 83, 80, 12, 0) == expected);
  }
}

TEST(Jbig2Decoder, SegmentDataOfAFinishedDecode) {
  CCodec_Jbig2Module module;
  const std::vector<uint8_t> stream = Fixture(1);
  std::vector<uint8_t> buffer(56 * 8);
  CCodec_Jbig2Job* job = module.CreateContext();
  ASSERT_EQ(module.StartDecode(job, 64, 56, stream.data(), uint32_t(stream.size()), nullptr, 0,
                               buffer.data(), 8, nullptr, nullptr), 4);
  uint8_t *pageless, *all;
  uint32_t pagelessSize, allSize;
  ASSERT_EQ(module.GetSegmentData(job, &pageless, &pagelessSize, &all, &allSize), 1);
  EXPECT_EQ(pageless, nullptr);  // every segment belongs to page 1
  ASSERT_EQ(allSize, stream.size() - 11);
  EXPECT_EQ(memcmp(all, stream.data(), allSize), 0);
  ZR_MemFree(all, 0);
  module.DestroyContext(job);
  // Jobs that are missing or not finished.
  EXPECT_EQ(module.StartDecode(nullptr, 64, 56, stream.data(), 1, nullptr, 0, buffer.data(), 8,
                               nullptr, nullptr), 10);
  EXPECT_EQ(module.StartDecodeFile(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr), 10);
  EXPECT_EQ(module.ContinueDecode(nullptr, nullptr), 10);
  EXPECT_EQ(module.GetSegmentData(nullptr, &pageless, &pagelessSize, &all, &allSize), 0);
  module.DestroyContext(nullptr);
}

// A template-0 generic region with nominal AT pixels over a few coded bytes.
std::vector<uint8_t> GenericRegion(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op = 0) {
  std::vector<uint8_t> d = Be32({w, h, x, y});
  d.push_back(op);
  d.push_back(0);  // arithmetic, template 0
  for (int v : {3, -1, -3, -1, 2, -2, -2, -2}) d.push_back(uint8_t(v));
  for (int i = 0; i < 8; ++i) d.push_back(uint8_t(0x35 * i));
  d.push_back(0xFF);
  d.push_back(0xAC);
  return d;
}

int DecodeEmbedded(CCodec_Jbig2Module& module, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> buffer(64 * 8);
  return module.Decode(64, 64, stream.data(), uint32_t(stream.size()), nullptr, 0, buffer.data(),
                       8, nullptr);
}

int DecodeAsFile(CCodec_Jbig2Module& module, const std::vector<uint8_t>& stream) {
  return DecodeWholeFile(module, WithFileHeader(stream)).ok;
}

TEST(Jbig2Decoder, HostileStreamsEndCleanly) {
  CCodec_Jbig2Module module;
  // 0 bytes fail; 1 to 10 hold no segment and give a white page.
  std::vector<uint8_t> buffer(64 * 8, 0);
  EXPECT_EQ(module.Decode(64, 64, buffer.data(), 0, nullptr, 0, buffer.data(), 8, nullptr), 0);
  const std::vector<uint8_t> ten(10, 0x30);
  EXPECT_EQ(module.Decode(64, 64, ten.data(), 10, nullptr, 0, buffer.data(), 8, nullptr), 1);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xFF), 64 * 8);
  // 65 referred-to segments (long form).
  {
    std::vector<uint8_t> s = Be32({100});
    s.push_back(62);
    const auto count = Be32({0xE0000000u | 65});
    s.insert(s.end(), count.begin(), count.end());
    s.resize(s.size() + 40, 0);
    EXPECT_EQ(DecodeEmbedded(module, s), 0);
  }
  // A data length near 2^32 on a skipped segment runs to the end.
  {
    std::vector<uint8_t> s;
    Segment(s, 0, 48, 1, PageInfo(64, 64));
    Segment(s, 1, 62, 1, {1, 2, 3}, 0xFFFFFFF0u);
    Segment(s, 2, 49, 1, {});
    EXPECT_EQ(DecodeEmbedded(module, s), 1);
    EXPECT_EQ(DecodeAsFile(module, s), 1);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> pageInfo;
    std::vector<uint8_t> region;
  };
  const Case cases[] = {
      {"page 0x7FFFFFFF wide", PageInfo(0x7FFFFFFF, 64), GenericRegion(8, 8, 0, 0)},
      {"65535 x 65535 region", PageInfo(64, 64), GenericRegion(65535, 65535, 0, 0)},
      {"striped region far below", PageInfo(64, 0xFFFFFFFF, 0x8000 | 16),
       GenericRegion(8, 8, 0, 0x7FFFFF00)},
      {"region at x = -2^31", PageInfo(64, 64), GenericRegion(8, 8, 0x80000000u, 0)},
      {"operator 5", PageInfo(64, 64), GenericRegion(8, 8, 0, 0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s;
    Segment(s, 0, 48, 1, c.pageInfo);
    Segment(s, 1, 38, 1, c.region);
    Segment(s, 2, 49, 1, {});
    EXPECT_EQ(DecodeAsFile(module, s), 0);
  }
  // The good form of the same stream decodes, striped or not.
  for (uint32_t height : {64u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> s;
    Segment(s, 0, 48, 1, PageInfo(64, height, height == 64 ? 0 : (0x8000 | 16)));
    Segment(s, 1, 38, 1, GenericRegion(8, 8, 3, 40));
    Segment(s, 2, 49, 1, {});
    BytesFile file(WithFileHeader(s));
    uint32_t w, h, pitch;
    uint8_t* pixels;
    ASSERT_EQ(module.DecodeFile(&file, &w, &h, &pitch, &pixels, nullptr), 1);
    EXPECT_EQ(h, height == 64 ? 64u : 48u);  // a striped page grows to its regions
    ZR_MemFree(pixels, 0);
  }
  // Regions of every kind before any page.
  for (int type : {38, 6, 22, 42}) {
    std::vector<uint8_t> s;
    Segment(s, 1, type, 1, GenericRegion(8, 8, 0, 0));
    Segment(s, 2, 49, 1, {});
    EXPECT_EQ(DecodeEmbedded(module, s), 0) << type;
  }
}

TEST(Jbig2Decoder, CutFilesEndCleanly) {
  CCodec_Jbig2Module module;
  module.SetDecodeLimits(uint64_t(256) << 20, uint64_t(1) << 26);
  std::vector<std::vector<uint8_t>> inputs = {Data("jbig2/ubc/042_1.jb2"), Data("jbig2/ubc/042_9.jb2"),
                                              Data("jbig2/ubc/042_3.jb2")};
  for (int n : {1, 2}) inputs.push_back(WithFileHeader(Fixture(n)));
  for (const auto& input : inputs) {
    for (size_t cut = 0; cut < input.size(); cut += 1 + cut / 4) {
      const std::vector<uint8_t> part(input.begin(), input.begin() + cut);
      DecodeWholeFile(module, part);
      int pauses;
      DecodePaused(module, part, &pauses);
      if (part.size() > 9) {
        std::vector<uint8_t> buffer(256 * 32);
        module.Decode(256, 256, part.data() + 9, uint32_t(part.size() - 9), nullptr, 0,
                      buffer.data(), 32, nullptr);
      }
    }
  }
  // The whole first file still decodes under those limits.
  EXPECT_EQ(DecodeWholeFile(module, inputs[0]).ok, 1);
}

TEST(Jbig2Decoder, WorkBudgetStopsTheDecode) {
  CCodec_Jbig2Module module;
  module.SetDecodeLimits(uint64_t(1) << 30, 100000);  // far below a 1728 x 2339 page
  EXPECT_EQ(DecodeWholeFile(module, Data("jbig2/ubc/042_1.jb2")).ok, 0);
  module.SetDecodeLimits(uint64_t(1) << 18, uint64_t(1) << 32);  // below the page's 505 KB
  EXPECT_EQ(DecodeWholeFile(module, Data("jbig2/ubc/042_1.jb2")).ok, 0);
}

TEST(Jbig2Decoder, SymbolIdCodeStartingWithARepeat) {
  // Run codes: RUNCODE32 of length 1 (code 0), RUNCODE1 of length 2 (10).
  std::string bits;
  for (int i = 0; i < 35; ++i) {
    const int len = i == 32 ? 1 : i == 1 ? 2 : 0;
    for (int b = 3; b >= 0; --b) bits += char('0' + ((len >> b) & 1));
  }
  bits += "0" "01";  // repeat the previous length (none: 0) 3 + 1 times
  bits += "10";      // then one symbol of length 1
  std::vector<uint8_t> bytes((bits.size() + 7) / 8);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
  CCodec_Jbig2Module module;
  Jbig2BitReader reader(&module, bytes.data(), uint32_t(bytes.size()));
  Jbig2SymbolCode* codes = Jbig2StreamDecoder::ReadSymbolIdTable(&module, &reader, 5);
  ASSERT_NE(codes, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(codes[i].codeLength, 0);
  EXPECT_EQ(codes[4].codeLength, 1);
  EXPECT_EQ(codes[4].code, 0);
  module.Free(codes);
  // A run passing the symbol count, and a cut table, fail.
  Jbig2BitReader again(&module, bytes.data(), uint32_t(bytes.size()));
  EXPECT_EQ(Jbig2StreamDecoder::ReadSymbolIdTable(&module, &again, 3), nullptr);
  Jbig2BitReader cut(&module, bytes.data(), 10);
  EXPECT_EQ(Jbig2StreamDecoder::ReadSymbolIdTable(&module, &cut, 5), nullptr);
}

TEST(Jbig2Decoder, HostCreatesTheModule) {
  CCodec_ModuleHost* host = CCodec_ModuleHost::Create();
  ASSERT_NE(host, nullptr);
  ICodec_Jbig2Module* module = host->GetJbig2Module();
  ASSERT_NE(module, nullptr);
  BytesFile file(Data("jbig2/ubc/042_3.jb2"));
  uint32_t w, h, pitch;
  uint8_t* pixels;
  ASSERT_EQ(module->DecodeFile(&file, &w, &h, &pitch, &pixels, nullptr), 1);
  EXPECT_TRUE(jbig2_test::PageFromBits(pixels, int(w), int(h), int(pitch)) == ReferencePage());
  ZR_MemFree(pixels, 0);
  CCodec_ModuleHost::Destroy(host);
}

}  // namespace

namespace {

// Every byte of the caller's buffer is inverted, however many there are.
TEST(Jbig2Decoder, EmbeddedPagesInvertEveryByte) {
  std::vector<uint8_t> s;
  Segment(s, 0, 48, 1, PageInfo(16, 3));
  Segment(s, 1, 49, 1, {});
  CCodec_Jbig2Module module;
  for (uint32_t pitch : {2u, 3u, 5u}) {
    SCOPED_TRACE(pitch);
    std::vector<uint8_t> buffer(3 * pitch, 0x55);
    ASSERT_EQ(module.Decode(16, 3, s.data(), uint32_t(s.size()), nullptr, 0, buffer.data(), pitch,
                            nullptr), 1);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xFF), int(buffer.size()));
    // Progressively: the page is finished in ContinueDecode.
    std::fill(buffer.begin(), buffer.end(), 0x55);
    EveryCheck pause;
    CCodec_Jbig2Job* job = module.CreateContext();
    int status = module.StartDecode(job, 16, 3, s.data(), uint32_t(s.size()), nullptr, 0,
                                    buffer.data(), pitch, &pause, nullptr);
    EXPECT_EQ(status, 3);
    while (status == 3) status = module.ContinueDecode(job, &pause);
    module.DestroyContext(job);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xFF), int(buffer.size()));
  }
}

// The segments of a stream whose headers are short and refer to nothing.
struct StreamSegment {
  uint32_t number;
  int type;
  std::vector<uint8_t> data;
  uint32_t length = 0xFFFFFFFEu;  // the data's size
};

std::vector<StreamSegment> SplitStream(const std::vector<uint8_t>& s) {
  std::vector<StreamSegment> out;
  for (size_t p = 0; p + 11 <= s.size();) {
    auto u32 = [&](size_t o) {
      return uint32_t(s[o]) << 24 | uint32_t(s[o + 1]) << 16 | uint32_t(s[o + 2]) << 8 | s[o + 3];
    };
    EXPECT_EQ(s[p + 5], 0);  // nothing referred to
    const uint32_t length = u32(p + 7);
    out.push_back({u32(p), s[p + 4] & 63, std::vector<uint8_t>(s.begin() + p + 11,
                                                                s.begin() + p + 11 + length)});
    p += 11 + length;
  }
  return out;
}

// A random-access file of one page: every header (ending with an
// end-of-file segment), then every segment's data in the same order.
std::vector<uint8_t> RandomAccessFile(const std::vector<StreamSegment>& segments) {
  std::vector<uint8_t> file = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0, 0, 0, 1};
  std::vector<uint8_t> bodies;
  for (const StreamSegment& seg : segments) {
    Segment(file, seg.number, seg.type, 1, {},
            seg.length == 0xFFFFFFFEu ? uint32_t(seg.data.size()) : seg.length);
    bodies.insert(bodies.end(), seg.data.begin(), seg.data.end());
  }
  Segment(file, 100, 51, 0, {});
  file.insert(file.end(), bodies.begin(), bodies.end());
  return file;
}

// In random-access organisation each segment's data starts where the
// previous segment's data ends: after an extension segment and a segment
// of an unknown type (whose handler reads nothing), and
// after a region whose decoder stops short of its data's end (the same
// region follows, composed again with OR).
TEST(Jbig2Decoder, RandomAccessDataFollowsThePreviousData) {
  CCodec_Jbig2Module module;
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> stream = Fixture(n);
    const Page expected = Jbig2decPage(stream);
    const std::vector<StreamSegment> parts = SplitStream(stream);
    ASSERT_EQ(parts.size(), 3u);
    ASSERT_EQ(parts[1].data[16], 0);  // OR
    StreamSegment padded = parts[1];
    padded.data.insert(padded.data.end(), {0x00, 0x80, 0xFF, 0xAC, 0x12, 0x34, 0x56});
    StreamSegment again = parts[1];
    again.number = 90;
    const std::vector<uint8_t> file = RandomAccessFile(
        {{80, 62, {0x20, 0x00, 0x00, 0x00, 0x05}}, {81, 61, {0x01, 0x02, 0x03}}, parts[0], padded,
         again, parts[2]});
    const FileResult whole = DecodeWholeFile(module, file);
    ASSERT_EQ(whole.ok, 1);
    EXPECT_TRUE(whole.page == expected);
    int pauses = 0;
    const FileResult paused = DecodePaused(module, file, &pauses);
    ASSERT_EQ(paused.ok, 1);
    EXPECT_GT(pauses, 1);
    EXPECT_TRUE(paused.page == expected);
    if (n != 2) continue;
    // A data length of 0xFFFFFFFF on the arithmetic region, whose data ends
    // with the marker FF AC and the row count: the next segment's data
    // starts 4 bytes after where the region's decoder stopped, in either
    // organisation (jbig2dec finds the end by the marker).
    StreamSegment unknown = parts[1];
    ASSERT_EQ(unknown.data.end()[-2], 0xFF);
    ASSERT_EQ(unknown.data.end()[-1], 0xAC);
    const auto rows = Be32({56 - 11});
    unknown.data.insert(unknown.data.end(), rows.begin(), rows.end());
    unknown.length = 0xFFFFFFFFu;
    std::vector<uint8_t> sequential;
    for (const StreamSegment& seg : {parts[0], unknown, again, parts[2]})
      Segment(sequential, seg.number, seg.type, 1, seg.data,
              seg.length == 0xFFFFFFFEu ? uint32_t(seg.data.size()) : seg.length);
    EXPECT_TRUE(Jbig2decPage(sequential) == expected);
    for (const std::vector<uint8_t>& f :
         {WithFileHeader(sequential), RandomAccessFile({parts[0], unknown, again, parts[2]})}) {
      const FileResult result = DecodeWholeFile(module, f);
      ASSERT_EQ(result.ok, 1);
      EXPECT_TRUE(result.page == expected);
    }
  }
}

// File mode: at a pause the outputs show the page as it stands; a striped
// page grows under them. Destroying the job at a pause frees the pixels.
TEST(Jbig2Decoder, FileOutputsShowThePageAtEveryPause) {
  CCodec_Jbig2Module module;
  BytesFile file(Data("jbig2/ubc/042_9.jb2"));
  EveryCheck pause;
  uint32_t width = 0, height = 0, pitch = 0;
  uint8_t* pixels = nullptr;
  CCodec_Jbig2Job* job = module.CreateContext();
  int status = module.StartDecodeFile(job, &file, &width, &height, &pitch, &pixels, &pause, nullptr);
  int withPage = 0;
  uint32_t lastHeight = 0;
  std::vector<uint32_t> heights;
  while (status == 3) {
    if (pixels) {
      ++withPage;
      EXPECT_EQ(width, 1728u);
      EXPECT_EQ(pitch, 216u);
      EXPECT_GE(height, lastHeight);
      EXPECT_LE(height, 2339u);
      volatile uint8_t last = pixels[size_t(height) * pitch - 1];  // readable to the end
      (void)last;
      if (heights.empty() || heights.back() != height) heights.push_back(height);
      lastHeight = height;
    }
    status = module.ContinueDecode(job, &pause);
  }
  ASSERT_EQ(status, 4);
  EXPECT_GT(withPage, 10);
  EXPECT_GT(heights.size(), 2u);  // the page grew stripe by stripe
  EXPECT_TRUE(jbig2_test::PageFromBits(pixels, int(width), int(height), int(pitch)) ==
              ReferencePage());
  ZR_MemFree(pixels, 0);
  module.DestroyContext(job);

  BytesFile again(Data("jbig2/ubc/042_9.jb2"));
  job = module.CreateContext();
  status = module.StartDecodeFile(job, &again, &width, &height, &pitch, &pixels, &pause, nullptr);
  for (int i = 0; i < 5 && status == 3; ++i) status = module.ContinueDecode(job, &pause);
  EXPECT_EQ(status, 3);
  module.DestroyContext(job);
}

}  // namespace
