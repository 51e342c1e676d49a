// BMP decoding: the BMP Suite's good files against ImageMagick's readings,
// the questionable files the decoder accepts within their precision, bad
// and cut files ending cleanly, pieces against whole, and small files made
// here for the row order, bit fields, RLE deltas and hostile sizes.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image_test_util.h"
#include "core/codecs/codec_bmp.h"

namespace {

// Drives the BMP decoder through its progressive interface and records what it delivers: result
// codes, error text, dimensions, palette and rows. Decode reads the header first and the image
// after it, repeating each step while the module answers 2 for more input and the feeder can
// supply some. The row size has to be set between the two steps, since the row callback copies
// that many bytes. Tests then compare the record with the BMP Suite's PNG references, with records
// of the same file fed in other pieces, or with values expected from small files built by Maker.
struct Decoded {
  // The module's codes are 1 for done, 0 for an error and 2 for more input wanted. An image still
  // at -1 means that the header was not accepted and LoadImage was not called.
  int header = -1, image = -1;
  std::string error;
  int width = 0, height = 0, topDown = 0, components = 0;
  std::vector<uint32_t> palette;
  std::map<int, std::vector<uint8_t>> rows;  // by row number
  // Keeps the sequence of deliveries, repeats included, while the map above holds just the latest
  // data of a row.
  std::vector<int> order;
  int64_t compression = -1;
};

// The state both callbacks receive as their void pointer. It lives on Decode's stack, so the
// context is finished before Decode returns.
struct Client {
  codec_test::Feeder* feeder;
  Decoded* out;
  size_t rowBytes = 0;
  bool refuseReposition = false;
};

int OnReposition(void* c, uint32_t offset) {
  Client* client = static_cast<Client*>(c);
  // A refusal is decided before Seek is called, so the feeder keeps its position and the decoder
  // sees a plain failure.
  return !client->refuseReposition && client->feeder->Seek(offset);
}

void OnRow(void* c, int row, const uint8_t* data) {
  Client* client = static_cast<Client*>(c);
  client->out->order.push_back(row);
  // Relies on rowBytes having been set from the header; while it is 0, a row would be recorded as
  // empty.
  client->out->rows[row].assign(data, data + client->rowBytes);
}

Decoded Decode(const std::vector<uint8_t>& file, size_t chunk = 0, bool refuseReposition = false) {
  // Shared by all calls, so the callbacks are set again each time, and what belongs to one decode
  // is kept in ctx and client.
  static CCodec_BmpModule module;
  Decoded out;
  codec_test::Feeder feeder(file, chunk);
  Client client{&feeder, &out, 0, refuseReposition};
  module.SetProgressiveCallbacks(OnReposition, OnRow);
  CCodec_BmpContext* ctx = module.StartProgressive(&client);
  EXPECT_NE(ctx, nullptr);
  auto remaining = [&](const uint8_t** p) { return module.GetRemainingInput(ctx, p); };
  auto feed = [&](const uint8_t* d, uint32_t n) { module.FeedInput(ctx, d, n); };
  int entries = 0;
  uint32_t* palette = nullptr;
  CCodec_ImageAttribute attr;
  // Ends on any code but 2, or when the feeder has nothing more to give. In the second case the 2
  // stays in out.header, which is how a file that is too short is told from a corrupt one.
  while ((out.header = module.ReadHeader(ctx, &out.width, &out.height, &out.topDown,
                                         &out.components, &entries, &palette, &attr)) == 2)
    if (!feeder.More(remaining, feed)) break;
  if (out.header == 1) {
    // The palette is copied while the context still exists, since the pointer comes from the
    // module; with entries 0 nothing is copied.
    out.palette.assign(palette, palette + entries);
    out.compression = attr.m_nBmpCompressType;
    const int bytesPerPixel = out.components;
    // Delivered rows are counted without the file's padding to 4 bytes: 3 pixels of one component
    // give 3 bytes, though the file stores 4. The cast comes first so that the product is computed
    // in size_t.
    client.rowBytes = size_t(out.width) * bytesPerPixel;
    while ((out.image = module.LoadImage(ctx)) == 2)
      if (!feeder.More(remaining, feed)) break;
  }
  // Copied into a string before the context is finished, because the text belongs to the module.
  out.error = module.GetLastErrorText();
  module.FinishProgressive(ctx);
  return out;
}

std::vector<std::string> BmpFiles(const std::string& folder) {
  std::vector<std::string> names;
  const std::string dir = zr_test::DataPath("bmp/bmpsuite/" + folder);
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // The length test keeps size() - 4 from wrapping on short names such as ".".
      if (n.size() > 4 && n.substr(n.size() - 4) == ".bmp") names.push_back(n);
    }
    closedir(d);
  }
  // readdir gives no particular order; sorting makes the runs repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> SuiteFile(const std::string& folder, const std::string& name) {
  return zr_test::ReadDataFile("bmp/bmpsuite/" + folder + "/" + name);
}

uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
  // The top byte is widened first because shifting an int by 24 overflows for values of 128 and
  // more. The caller makes sure that four bytes exist at the offset.
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}

// Bits of each channel (R, G, B) as the file stores it.
std::vector<int> ChannelBits(const std::vector<uint8_t>& file) {
  const int bitCount = file[28];
  // Compression 3 means bit fields, whose three masks follow the 40-byte header at 14 + 40 = 54.
  // Counting their set bits gives the widths: 0xF800, 0x7E0 and 0x1F yield 5, 6 and 5. The size
  // test comes first because the 12-byte core header has no compression field.
  if (Le32(file, 14) >= 40 && Le32(file, 30) == 3) {
    std::vector<int> bits;
    for (int i = 0; i < 3; ++i) bits.push_back(__builtin_popcount(Le32(file, 54 + 4 * i)));
    return bits;
  }
  if (bitCount == 16) return {5, 5, 5};
  return {8, 8, 8};
}

// R, G, B of pixel x in a delivered row.
void PixelOf(const Decoded& d, const std::vector<uint8_t>& row, int x, uint8_t rgb[3]) {
  if (d.components == 1) {
    // Palette entries read as 0x00RRGGBB, and an index past the palette counts as black instead of
    // reading outside it.
    const uint32_t c = row[x] < d.palette.size() ? d.palette[row[x]] : 0;
    rgb[0] = uint8_t(c >> 16), rgb[1] = uint8_t(c >> 8), rgb[2] = uint8_t(c);
  } else {
    const uint8_t* p = row.data() + size_t(x) * d.components;
    // Rows with several components hold blue first, so the order is turned round here.
    rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
  }
}

// Every channel within `tolerance` of the reference after clearing its
// low 8 - bits bits (bits 8: exact), rows never delivered being index 0.
void ExpectLikeReference(const std::string& folder, const std::string& name,
                         const std::vector<int>& bits, const std::vector<int>& tolerance,
                         bool clearReference) {
  SCOPED_TRACE(folder + "/" + name);
  const std::vector<uint8_t> file = SuiteFile(folder, name);
  const Decoded d = Decode(file);
  // An ASSERT leaves just this helper, so the calling test goes on with its next file.
  ASSERT_EQ(d.header, 1) << d.error;
  ASSERT_EQ(d.image, 1) << d.error;
  const codec_test::Rgba ref = codec_test::ReadPngRgba(zr_test::DataPath(
      "bmp/bmpsuite/" + folder + "/" + name.substr(0, name.size() - 4) + ".ref.png"));
  ASSERT_TRUE(ref.ok);
  // Both sizes must agree before the loops, which index the reference with the decoded image's
  // coordinates.
  ASSERT_EQ(d.width, ref.width);
  ASSERT_EQ(d.height, ref.height);
  const std::vector<uint8_t> blank(size_t(d.width) * d.components, 0);
  for (int y = 0; y < d.height; ++y) {
    auto it = d.rows.find(y);
    const std::vector<uint8_t>& row = it == d.rows.end() ? blank : it->second;
    for (int x = 0; x < d.width; ++x) {
      uint8_t rgb[3];
      PixelOf(d, row, x, rgb);
      for (int c = 0; c < 3; ++c) {
        int want = ref.At(x, y)[c];
        // Fits decoders that leave the missing low bits at zero: for a 5-bit channel the mask
        // keeps the top five bits, and a reference value of 255 becomes 248.
        if (clearReference && bits[c] < 8) want &= 0xFF << (8 - bits[c]);
        ASSERT_LE(std::abs(rgb[c] - want), tolerance[c]) << "x " << x << " y " << y << " c " << c;
      }
    }
  }
}

TEST(BmpDecoder, GoodFilesEqualTheirReferences) {
  int checked = 0;
  for (const std::string& name : BmpFiles("g")) {
    if (name == "pal8v4.bmp" || name == "pal8v5.bmp") {
      // These two are expected to be turned away at the header, so they are checked for the
      // refusal and left out of the count.
      const Decoded d = Decode(SuiteFile("g", name));
      EXPECT_EQ(d.header, 0) << name;
      EXPECT_EQ(d.error, "Unsupported Bmp File") << name;
      continue;
    }
    const std::vector<int> bits = ChannelBits(SuiteFile("g", name));
    // References are reduced just for the rgb16 files, and with a tolerance of 0 the remaining
    // bits must then match exactly.
    ExpectLikeReference("g", name, bits, {0, 0, 0}, name.rfind("rgb16", 0) == 0);
    ++checked;
  }
  // Without the count, a missing or unreadable folder would give an empty list and the test would
  // pass having compared nothing.
  EXPECT_EQ(checked, 25);
}

TEST(BmpDecoder, AcceptedQuestionableFilesMatchWithinTheirPrecision) {
  for (const char* name :
       {"pal1p1", "pal4rlecut", "pal4rletrns", "pal8offs", "pal8os2-hs", "pal8os2-sz",
        "pal8os2v2-40sz", "pal8rlecut", "pal8rletrns", "rgb16-231", "rgb16-3103",
        "rgb16faketrns", "rgb24largepal", "rgb24lprof", "rgb24prof", "rgb24prof2",
        "rgb32-111110", "rgb32-7187", "rgb32fakealpha"}) {
    const std::string file = std::string(name) + ".bmp";
    const std::vector<int> bits = ChannelBits(SuiteFile("q", file));
    std::vector<int> tolerance;
    // The tolerance is the largest value the dropped low bits can hold: 5 bits allow (1 << 3) - 1
    // = 7. Channels of 8 bits or more would get 0 and are raised to 1 for rounding, and the inner
    // min keeps a 10-bit channel from causing a negative shift.
    for (int n : bits) tolerance.push_back(std::max(1, (1 << (8 - std::min(n, 8))) - 1));
    ExpectLikeReference("q", file, bits, tolerance, false);
  }
}

// Refused with one of the decoder's texts, short of input, or decoded; the
// sanitizers watch the rest. Every file is also cut at many lengths.
TEST(BmpDecoder, EveryFileWholeOrCutEndsCleanly) {
  const std::vector<std::string> texts = {
      "Not A Bmp Image", "Unsupported Bmp File", "The Bmp File Is Corrupt",
      "The Bitfield Bmp File Is Corrupt", "Out Of Memory",
      "The Bmp File Is Corrupt, Unexpected Stream Offset",
      "The Bmp File Is Corrupt Or Not Supported", "Any Uncontrol Error"};
  for (const char* folder : {"g", "q", "b"}) {
    for (const std::string& name : BmpFiles(folder)) {
      SCOPED_TRACE(std::string(folder) + "/" + name);
      const std::vector<uint8_t> file = SuiteFile(folder, name);
      // The step exceeds a 23rd of the size, so each file gives at most 23 prefixes, beginning
      // with the empty one.
      for (size_t cut = 0; cut <= file.size(); cut += 1 + file.size() / 23) {
        const std::vector<uint8_t> part(file.begin(), file.begin() + cut);
        const Decoded d = Decode(part);
        // Judges the last step that ran. A 2 is accepted as it is, since a cut file may simply
        // want more input; a 0 has to come with one of the listed texts.
        const int last = d.header == 1 ? d.image : d.header;
        if (last == 0) {
          EXPECT_NE(std::find(texts.begin(), texts.end(), d.error), texts.end()) << d.error;
        }
        // Holds for failed decodes too: rows delivered before the error must still lie inside the
        // image.
        for (const auto& row : d.rows) {
          EXPECT_GE(row.first, 0);
          EXPECT_LT(row.first, d.height);
        }
      }
    }
  }
}

TEST(BmpDecoder, OneByteAtATimeEqualsWhole) {
  for (const char* name : {"pal1.bmp", "pal4rle.bmp", "pal8rle.bmp", "pal8os2.bmp",
                           "rgb16-565.bmp", "rgb24.bmp", "rgb32bf.bmp", "pal8topdown.bmp"}) {
    const std::vector<uint8_t> file = SuiteFile("g", name);
    // Pieces of 1 and 7 bytes split header fields, run-length pairs and pixels, so the decoder has
    // to resume in the middle of each without losing its place.
    const Decoded whole = Decode(file), bytes = Decode(file, 1), sevens = Decode(file, 7);
    EXPECT_EQ(whole.image, 1) << name;
    EXPECT_EQ(bytes.image, 1) << name;
    EXPECT_EQ(bytes.rows, whole.rows) << name;
    EXPECT_EQ(bytes.order, whole.order) << name;
    EXPECT_EQ(sevens.rows, whole.rows) << name;
  }
}

// A BMP made here: info header of `infoSize` bytes (40 or more; 12 for the
// core header), then the palette or masks and the pixel data.
struct Maker {
  uint32_t infoSize = 40;
  int32_t width = 4, height = 2;
  uint16_t bitCount = 8;
  uint32_t compression = 0, coloursUsed = 0;
  std::vector<uint8_t> extra;  // palette or masks
  std::vector<uint8_t> pixels;

  std::vector<uint8_t> Build() const {
    // Room for at least 40 bytes, because the fields below are written up to offset 49 even when a
    // smaller size such as 16 is declared. The resize further down cuts the header to that size.
    std::vector<uint8_t> f(14 + std::max(infoSize, 40u), 0);
    auto put16 = [&](size_t at, uint32_t v) { f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v), put16(at + 2, v >> 16); };
    f[0] = 'B', f[1] = 'M';
    // The pixel data begin right after the headers and the palette or masks, so the offset follows
    // from their sizes.
    put32(10, uint32_t(14 + infoSize + extra.size()));
    put32(14, infoSize);
    if (infoSize == 12) {
      // The core header stores width and height in 16 bits, and has no fields for compression or
      // colours used.
      put16(18, uint32_t(width)), put16(20, uint32_t(height)), put16(22, 1), put16(24, bitCount);
    } else {
      put32(18, uint32_t(width)), put32(22, uint32_t(height)), put16(26, 1), put16(28, bitCount);
      put32(30, compression), put32(46, coloursUsed);
      put32(38, 2835), put32(42, 3780);
    }
    f.resize(14 + infoSize);
    f.insert(f.end(), extra.begin(), extra.end());
    f.insert(f.end(), pixels.begin(), pixels.end());
    // Written last, when the total size is known.
    put32(2, uint32_t(f.size()));
    return f;
  }
};

std::vector<uint8_t> Masks(uint32_t r, uint32_t g, uint32_t b) {
  std::vector<uint8_t> m;
  for (uint32_t v : {r, g, b})
    for (int i = 0; i < 4; ++i) m.push_back(uint8_t(v >> (8 * i)));
  return m;
}

std::vector<uint8_t> GreyPalette(int n) {
  std::vector<uint8_t> p;
  // Entry i is the grey of value i in four bytes, so a pixel's index and its colour are the same
  // number.
  for (int i = 0; i < n; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  return p;
}

TEST(BmpDecoder, NegativeHeightDeliversRowsTopDown) {
  Maker m;
  m.width = 3, m.height = -100, m.extra = GreyPalette(256);
  // Each row is 3 pixels and one byte of padding, and its first pixel carries the row number so
  // that a swapped row shows.
  for (int y = 0; y < 100; ++y) m.pixels.insert(m.pixels.end(), {uint8_t(y), 1, 2, 0});
  const Decoded d = Decode(m.Build());
  ASSERT_EQ(d.image, 1) << d.error;
  // The sign of the height is reported apart from its value: -100 gives topDown 1 and height 100.
  EXPECT_EQ(d.topDown, 1);
  EXPECT_EQ(d.height, 100);
  ASSERT_EQ(d.order.size(), 100u);
  for (int y = 0; y < 100; ++y) {
    EXPECT_EQ(d.order[y], y);
    EXPECT_EQ(d.rows.at(y)[0], y);
  }
}

TEST(BmpDecoder, SixteenAndThirtyTwoBitChannels) {
  struct Case {
    uint16_t bitCount;
    uint32_t compression, r, g, b, pixel;
    uint8_t wantB, wantG, wantR;
  };
  // Each channel's bits move to the top of a byte and the rest stays zero. In 0x8421 with 5-6-5
  // masks, blue is 1 and becomes 1 << 3 = 8, green is 33 and becomes 33 << 2 = 132, and red is 16
  // and becomes 16 << 3 = 128. Channels wider than 8 bits lose their low bits: 1023 >> 2 = 255.
  const Case cases[] = {
      {16, 0, 0, 0, 0, 0x7FFF, 248, 248, 248},                        // 5-5-5, no replication
      {16, 3, 0xF800, 0x7E0, 0x1F, 0xFFFF, 248, 252, 248},            // 5-6-5
      {16, 3, 0xF800, 0x7E0, 0x1F, 0x8421, 8, 132, 128},
      {16, 3, 0x30, 0x0E, 0x01, 0x3F, 128, 224, 192},                 // masks below 8 bits
      {16, 3, 0, 0x0E, 0x01, 0x0F, 128, 224, 0},                      // an empty mask gives 0
      {32, 3, 0xFF0000, 0xFF00, 0xFF, 0x00123456, 0x56, 0x34, 0x12},  // 32-bit bit fields
      {32, 3, 0x3FF00000, 0xFFC00, 0x3FF, 0x3FF003FF, 255, 0, 255},   // 10-bit channels
  };
  for (const Case& c : cases) {
    Maker m;
    m.width = 1, m.height = 1, m.bitCount = c.bitCount, m.compression = c.compression;
    if (c.compression == 3) m.extra = Masks(c.r, c.g, c.b);
    // Four bytes suit both depths: one 32-bit pixel, or one 16-bit pixel and the two bytes that
    // pad its row.
    for (int i = 0; i < 4; ++i) m.pixels.push_back(uint8_t(c.pixel >> (8 * i)));
    const Decoded d = Decode(m.Build());
    SCOPED_TRACE(c.pixel);
    ASSERT_EQ(d.image, 1) << d.error;
    const std::vector<uint8_t>& row = d.rows.at(0);
    EXPECT_EQ(row[0], c.wantB);
    EXPECT_EQ(row[1], c.wantG);
    EXPECT_EQ(row[2], c.wantR);
    if (c.bitCount == 32) {
      EXPECT_EQ(row[3], 0);
    }
  }
}

TEST(BmpDecoder, HeadersRefusedWithTheirTexts) {
  struct Case {
    const char* what;
    Maker maker;
    const char* error;
  };
  std::vector<Case> cases;
  Maker m;
  // Eight bits can index 256 colours, so a count of 300 cannot be right.
  m.coloursUsed = 300, m.extra = GreyPalette(256);
  cases.push_back({"300 colours in 8 bits", m, "The Bmp File Is Corrupt"});
  // Starts each case from the defaults, so that the fields set after it are the sole reason for
  // the refusal.
  m = Maker();
  m.infoSize = 124, m.compression = 3, m.bitCount = 16;
  cases.push_back({"V5 header with bit fields", m, "Unsupported Bmp File"});
  m = Maker();
  m.infoSize = 16;
  cases.push_back({"16-byte header", m, "Unsupported Bmp File"});
  m = Maker();
  // 2147483647 pixels of 4 bytes make 8589934588 bytes a row, which a 32-bit product would wrap.
  m.width = 0x7FFFFFFF, m.bitCount = 32;
  cases.push_back({"row size past 32 bits", m, "The Bmp File Is Corrupt"});
  m = Maker();
  // The one negative height without a positive counterpart in 32 bits, so it cannot be negated
  // into a row count.
  m.height = INT32_MIN;
  cases.push_back({"height -2^31", m, "The Bmp File Is Corrupt"});
  m = Maker();
  m.bitCount = 2;
  cases.push_back({"2 bits", m, "The Bmp File Is Corrupt"});
  m = Maker();
  m.width = 0;
  cases.push_back({"width 0", m, "The Bmp File Is Corrupt"});
  m = Maker();
  m.bitCount = 24, m.compression = 3, m.extra = Masks(0xFF0000, 0xFF00, 0xFF);
  cases.push_back({"24-bit bit fields", m, "The Bmp File Is Corrupt"});
  m = Maker();
  // 0xF800 and 0x0FE0 share the bit 0x0800.
  m.bitCount = 16, m.compression = 3, m.extra = Masks(0xF800, 0x0FE0, 0x1F);
  cases.push_back({"overlapping masks", m, "The Bitfield Bmp File Is Corrupt"});
  for (const Case& c : cases) {
    const Decoded d = Decode(c.maker.Build());
    EXPECT_EQ(d.header, 0) << c.what;
    EXPECT_EQ(d.error, c.error) << c.what;
  }
  std::vector<uint8_t> notBmp = Maker().Build();
  notBmp[1] = 'N';
  EXPECT_EQ(Decode(notBmp).error, "Not A Bmp Image");
  const Decoded refused = Decode(SuiteFile("g", "pal8.bmp"), 0, true);
  // An image code of 0, not -1, shows that the header was read and that the refused move failed in
  // LoadImage.
  EXPECT_EQ(refused.image, 0);
  EXPECT_EQ(refused.error, "The Bmp File Is Corrupt, Unexpected Stream Offset");
}

TEST(BmpDecoder, Rle8RunsDeltasAndEnds) {
  Maker m;
  m.width = 8, m.height = 4, m.compression = 1, m.extra = GreyPalette(256);
  // Bottom-up: row 3 first. A run of 3 fives, a delta of dx 2, dy 2: row 3
  // goes out as it stands, row 2 cleared, and row 1 goes on at column 5.
  m.pixels = {3, 5, 0, 2, 2, 2, 2, 7, 0, 0,
              // row 0: an absolute run of 3 (padded to 4), then end of bitmap.
              0, 3, 1, 2, 3, 0, 0, 1};
  const Decoded d = Decode(m.Build());
  ASSERT_EQ(d.image, 1) << d.error;
  ASSERT_EQ(d.order, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(d.rows.at(3), (std::vector<uint8_t>{5, 5, 5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(d.rows.at(2), (std::vector<uint8_t>(8, 0)));
  // The run of three left the column at 3 and the delta added 2, so the two sevens land in columns
  // 5 and 6.
  EXPECT_EQ(d.rows.at(1), (std::vector<uint8_t>{0, 0, 0, 0, 0, 7, 7, 0}));
  EXPECT_EQ(d.rows.at(0), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
  // A run past the row, a delta past the height and a line end past the
  // last row are refused.
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{9, 1}, {0, 2, 0, 4}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
    // The first asks for 9 pixels in a row of 8, the second moves 4 rows on from the first of 4,
    // and the third ends five lines where there are four.
    m.pixels = bad;
    const Decoded e = Decode(m.Build());
    EXPECT_EQ(e.image, 0);
    // Several of the decoder's texts begin this way, so just the common part is checked.
    EXPECT_NE(e.error.find("The Bmp File Is Corrupt"), std::string::npos) << e.error;
  }
  // The end of bitmap before the last row leaves the rest undelivered.
  m.pixels = {2, 9, 0, 1};
  // The decode still counts as complete, and the rows without data are absent from the record,
  // which is why ExpectLikeReference puts blank ones in their place.
  const Decoded cut = Decode(m.Build());
  EXPECT_EQ(cut.image, 1);
  EXPECT_EQ(cut.order, std::vector<int>{3});
  // Missing data wants more input.
  m.pixels = {2, 9, 0, 0};
  EXPECT_EQ(Decode(m.Build()).image, 2);
}

TEST(BmpDecoder, Rle4Nibbles) {
  Maker m;
  m.width = 6, m.height = 1, m.bitCount = 4, m.compression = 2, m.extra = GreyPalette(16);
  // An encoded run alternates the two nibbles of its byte, so 3 pixels of 0x12 are 1, 2, 1. The
  // absolute run takes A, B and C from two bytes; the last nibble is filler, and two bytes need no
  // further padding to an even length.
  m.pixels = {3, 0x12, 0, 3, 0xAB, 0xC0, 0, 1};
  const Decoded d = Decode(m.Build());
  ASSERT_EQ(d.image, 1) << d.error;
  EXPECT_EQ(d.rows.at(0), (std::vector<uint8_t>{1, 2, 1, 0xA, 0xB, 0xC}));
}

}  // namespace
