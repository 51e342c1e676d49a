// GIF decoding: the shared files composed frame by frame against
// ImageMagick's coalesced references, frame records, pieces against whole,
// cut files, and small files made here for interlacing, early ends, extra
// pixels, code sizes, a full code table and hostile codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif_test_util.h"

namespace {

using gif_test::Gif;

// These tests run the decoder through gif_test::Decode, which returns a Gif record with the status
// of each step, the raw index rows and the last error text. Whole-picture checks pass that record
// on to gif_test::Compose, while the others read the records directly. The input is either a data
// file under gif/ or bytes put together by Maker, whose calls append blocks in file order until
// Build adds the trailer. Decode stops at the first frame that fails, so later entries of `frames`
// keep status -1 and a file can show only one bad frame.
std::vector<uint8_t> GifFile(const std::string& name) {
  return zr_test::ReadDataFile("gif/" + name);
}

TEST(GifDecoder, FramesComposeToTheReferences) {
  const std::pair<const char*, int> files[] = {
      {"coffee_256", 1}, {"coffee_interlaced", 1}, {"chelsea_2colors", 1},
      {"chelsea_transparent", 1}, {"animated_3frames", 3}, {"animated_offsets", 24}};
  for (const auto& file : files) {
    const Gif gif = gif_test::Decode(GifFile(std::string(file.first) + ".gif"));
    SCOPED_TRACE(file.first);
    ASSERT_EQ(gif.count, 1) << gif.error;
    ASSERT_EQ(gif.frameCount, file.second);
    for (int k = 0; k < gif.frameCount; ++k) {
      ASSERT_EQ(gif.frames[k].status, 1) << gif.error;
      const codec_test::Rgba got = gif_test::Compose(gif, k);
      const codec_test::Rgba want = codec_test::ReadPngRgba(zr_test::DataPath(
          "gif/" + std::string(file.first) + ".ref-" + std::to_string(k) + ".png"));
      ASSERT_TRUE(want.ok);
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.height, want.height);
      for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
          const uint8_t* g = got.At(x, y);
          const uint8_t* w = want.At(x, y);
          // Where the reference is fully transparent only alpha is compared, since colour under
          // zero alpha is not visible and may differ.
          if (w[3] == 0) {
            ASSERT_EQ(g[3], 0) << "frame " << k << " x " << x << " y " << y;
            continue;
          }
          for (int c = 0; c < 4; ++c)
            ASSERT_EQ(g[c], w[c]) << "frame " << k << " x " << x << " y " << y << " c " << c;
        }
    }
  }
}

TEST(GifDecoder, FrameRecordsOfTheOffsetAnimation) {
  const Gif gif = gif_test::Decode(GifFile("animated_offsets.gif"));
  ASSERT_EQ(gif.frameCount, 24);
  const gif_test::Frame& first = gif.frames[0];
  EXPECT_EQ(first.rect, (ZR_IntRect{0, 0, 14, 25}));
  EXPECT_EQ(first.transparent, -1);
  EXPECT_EQ(gif.transparency[0], 0);
  for (int k = 0; k < 24; ++k) {
    const gif_test::Frame& f = gif.frames[k];
    EXPECT_EQ(f.disposal, 1) << k;
    EXPECT_EQ(f.delay, 7) << k;
    EXPECT_EQ(f.attributes.m_nGifLeft, f.rect.left) << k;
    // Frame 0 covers the whole 14 by 25 area and has no transparent index; the checks below hold
    // only for the later, smaller frames.
    if (k == 0) continue;
    EXPECT_TRUE(f.rect.left == 4 || f.rect.left == 5) << k;
    EXPECT_EQ(f.transparent, 255) << k;
    EXPECT_EQ(gif.transparency[k], 1) << k;
    // One order entry is recorded for each row callback, so this fails if a row is left out or
    // delivered twice.
    EXPECT_EQ(f.order.size(), size_t(f.rect.Height())) << k;
  }
  const std::vector<uint8_t> interlaced = GifFile("coffee_interlaced.gif");
  const Gif a = gif_test::Decode(interlaced), b = gif_test::Decode(GifFile("coffee_256.gif"));
  EXPECT_EQ(a.frames[0].interlaced, 1);
  EXPECT_EQ(b.frames[0].interlaced, 0);
  // The two files hold the same picture with rows stored in a different order, so they must
  // compose to equal pixels.
  EXPECT_EQ(gif_test::Compose(a, 0).pixels, gif_test::Compose(b, 0).pixels);
}

TEST(GifDecoder, OneByteAtATimeEqualsWhole) {
  for (const char* name : {"coffee_interlaced.gif", "animated_3frames.gif",
                           "chelsea_transparent.gif", "animated_offsets.gif"}) {
    const std::vector<uint8_t> file = GifFile(name);
    // With pieces of one byte the decoder runs out of input inside nearly every structure and has
    // to resume there, so lost state shows up as different rows or a different row order.
    const Gif whole = gif_test::Decode(file), bytes = gif_test::Decode(file, 1);
    ASSERT_EQ(bytes.frameCount, whole.frameCount) << name;
    for (size_t k = 0; k < whole.frames.size(); ++k) {
      EXPECT_EQ(bytes.frames[k].status, 1) << name;
      EXPECT_EQ(bytes.frames[k].rows, whole.frames[k].rows) << name << " frame " << k;
      EXPECT_EQ(bytes.frames[k].order, whole.frames[k].order) << name << " frame " << k;
    }
  }
}

TEST(GifDecoder, TruncatedAndCutFilesEndCleanly) {
  const Gif truncated = gif_test::Decode(GifFile("coffee_truncated.gif"));
  EXPECT_EQ(truncated.header, 1);
  // 2 is the "needs more input" result: the count loop in Decode gives up when the feeder has
  // nothing left, and that last result stays.
  EXPECT_EQ(truncated.count, 2);
  for (const char* name : {"coffee_256.gif", "coffee_interlaced.gif", "chelsea_2colors.gif",
                           "chelsea_transparent.gif", "animated_3frames.gif",
                           "animated_offsets.gif", "coffee_truncated.gif"}) {
    const std::vector<uint8_t> file = GifFile(name);
    // The step is larger than a 37th of the file, so there are at most 37 cuts for a file of any
    // size. The first cut is 0 bytes, where the header is never read and count stays -1.
    for (size_t cut = 0; cut < file.size(); cut += 1 + file.size() / 37) {
      const Gif gif = gif_test::Decode(std::vector<uint8_t>(file.begin(), file.begin() + cut));
      EXPECT_NE(gif.count, 1) << name << " cut at " << cut;
    }
  }
}

// A GIF made here: screen, optional global palette, then blocks.
class Maker {
 public:
  // The signature must have at least six characters, as exactly six are copied. It may be a wrong
  // one on purpose, to test that the header is refused.
  Maker(int width, int height, const char* signature = "GIF89a") {
    bytes_.assign(signature, signature + 6);
    Put16(width), Put16(height);
    bytes_.insert(bytes_.end(), {0x80, 0, 0});  // a global table of 2 entries
    bytes_.insert(bytes_.end(), {0, 0, 0, 255, 255, 255});
  }
  // Bit 0 of `flags` turns the transparent index on and bits 2 to 4 hold the disposal: 0x09 is
  // binary 1001, so disposal 2 with transparency.
  void Control(uint8_t flags, uint16_t delay, uint8_t transparent) {
    bytes_.insert(bytes_.end(), {'!', 0xF9, 4, flags});
    Put16(delay);
    bytes_.insert(bytes_.end(), {transparent, 0});
  }
  void Comment(const std::vector<uint8_t>& text) {
    bytes_.insert(bytes_.end(), {'!', 0xFE});
    SubBlocks(text);
  }
  // An image of literal codes only (a clear code first when `clear`).
  void Image(int left, int top, int width, int height, uint8_t flags,
             const std::vector<uint8_t>& pixels, int codeSize = 2, bool clear = true,
             std::vector<int> codes = {}) {
    bytes_.push_back(',');
    Put16(left), Put16(top), Put16(width), Put16(height);
    bytes_.push_back(flags);
    bytes_.push_back(uint8_t(codeSize));
    SubBlocks(Encode(pixels, codeSize, clear, codes));
  }
  // Bytes go in with no length or terminator added, so the caller has to supply complete blocks.
  void Raw(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  std::vector<uint8_t> Build() const {
    // The trailer goes onto a copy, so blocks can still be added to the maker after a Build.
    std::vector<uint8_t> out = bytes_;
    out.push_back(';');
    return out;
  }

  // Literal codes, widths following the decoder's table growth; `extra`
  // codes go out as they are before the end code.
  static std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels, int codeSize, bool clear,
                                     const std::vector<int>& extra, bool end = true) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    // The two codes above the literals are clear and end, so the first free entry is two higher.
    // For code size 2 the literals are 0 to 3, clear is 4, end is 5, `next` starts at 6 and codes
    // start 3 bits wide.
    int count = 0, width = codeSize + 1, next = (1 << codeSize) + 2;
    bool first = true;
    auto put = [&](int code) {
      // Codes are packed from the lowest bit up. At most 7 bits wait from the call before, so with
      // a 12-bit code 19 bits are in use and the 32-bit store cannot overflow.
      bits |= uint32_t(code) << count;
      count += width;
      while (count >= 8) out.push_back(uint8_t(bits)), bits >>= 8, count -= 8;
    };
    auto data = [&](int code) {
      put(code);
      // The first data code has no code before it to pair with, so the decoder adds no entry and
      // `next` must not move.
      if (first) {
        first = false;
        return;
      }
      // The width grows as soon as `next` reaches the limit of the present width. With code size 2
      // the second code makes `next` 7 and the third makes it 8, so the fourth is written with 4
      // bits. At 4096 the count stops and the width stays at 12.
      if (next < 4096 && ++next == (1 << width) && width < 12) ++width;
    };
    if (clear) put(1 << codeSize);
    for (uint8_t p : pixels) data(p);
    for (int c : extra) data(c);
    if (end) put((1 << codeSize) + 1);
    // Bits left over go out as a last byte whose upper bits are zero.
    if (count) out.push_back(uint8_t(bits));
    return out;
  }

 private:
  void Put16(int v) { bytes_.push_back(uint8_t(v)), bytes_.push_back(uint8_t(v >> 8)); }
  void SubBlocks(const std::vector<uint8_t>& data) {
    // A length byte holds at most 255, so 600 bytes become blocks of 255, 255 and 90 before the
    // zero that ends the chain. Empty data gives just that zero.
    for (size_t i = 0; i < data.size(); i += 255) {
      const size_t n = std::min<size_t>(255, data.size() - i);
      bytes_.push_back(uint8_t(n));
      bytes_.insert(bytes_.end(), data.begin() + i, data.begin() + i + n);
    }
    bytes_.push_back(0);
  }
  std::vector<uint8_t> bytes_;
};

// Row k of a frame made of rows whose pixels are all k (mod 4).
std::vector<uint8_t> RowsOf(int width, int height) {
  std::vector<uint8_t> p;
  // The values stay within 0 to 3 because code size 2 has literals for no others; a 4 would be
  // written as the clear code.
  for (int y = 0; y < height; ++y) p.insert(p.end(), size_t(width), uint8_t(y % 4));
  return p;
}

TEST(GifDecoder, InterlacedRowsComeInPassOrder) {
  Maker m(3, 10);
  // Flag 0x40 marks the image as interlaced.
  m.Image(0, 0, 3, 10, 0x40, RowsOf(3, 10));
  const Gif gif = gif_test::Decode(m.Build());
  ASSERT_EQ(gif.frames.at(0).status, 1) << gif.error;
  const gif_test::Frame& f = gif.frames[0];
  // The passes take every 8th row from 0 (0, 8), every 8th from 4 (4), every 4th from 2 (2, 6) and
  // every 2nd from 1 (1, 3, 5, 7, 9).
  EXPECT_EQ(f.order, (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
  // The k-th row decoded goes to the k-th row of the pass order.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(f.rows.at(f.order[k])[0], k % 4);
  // Tiny frames skip the passes that start below them.
  Maker small(1, 3);
  small.Image(0, 0, 1, 3, 0x40, {1, 2, 3});
  // With 3 rows the pass that starts at row 4 has nothing to give, so row 2 follows row 0 at once.
  EXPECT_EQ(gif_test::Decode(small.Build()).frames.at(0).order, (std::vector<int>{0, 2, 1}));
}

TEST(GifDecoder, RowsPastTheFrameAreDropped) {
  for (uint8_t flags : {0x00, 0x40}) {
    Maker m(2, 3);
    // Seven rows of pixels, 14 in all, are sent for a frame that holds 6.
    m.Image(0, 0, 2, 3, flags, RowsOf(2, 7));
    const Gif gif = gif_test::Decode(m.Build());
    ASSERT_EQ(gif.frames.at(0).status, 1) << gif.error;
    EXPECT_EQ(gif.frames[0].order.size(), 3u) << int(flags);
  }
}

TEST(GifDecoder, EarlyTerminatorZeroesTheRowsNotDelivered) {
  // Two and a half rows of a 10-row interlaced frame, no end code.
  Maker m(4, 10);
  std::vector<uint8_t> data = Maker::Encode({1, 1, 1, 1, 2, 2, 2, 2, 3, 3}, 2, true, {}, false);
  // The image block is written by hand because Image always ends its data with an end code. The
  // 3-bit clear code, three 3-bit codes and seven 4-bit codes make 40 bits, so the data fill 5
  // bytes with no padding that could be read as a code.
  m.Raw({',', 0, 0, 0, 0, 4, 0, 10, 0, 0x40, 2, uint8_t(data.size())});
  m.Raw(data);
  m.Raw({0});
  const Gif gif = gif_test::Decode(m.Build());
  ASSERT_EQ(gif.frames.at(0).status, 1) << gif.error;
  const gif_test::Frame& f = gif.frames[0];
  EXPECT_EQ(f.order, (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
  EXPECT_EQ(f.rows.at(0), (std::vector<uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(f.rows.at(8), (std::vector<uint8_t>{2, 2, 2, 2}));
  // The half row keeps its two decoded pixels and is filled up with zeros.
  EXPECT_EQ(f.rows.at(4), (std::vector<uint8_t>{3, 3, 0, 0}));
  for (int y : {2, 6, 1, 3, 5, 7, 9}) EXPECT_EQ(f.rows.at(y), std::vector<uint8_t>(4, 0)) << y;
}

TEST(GifDecoder, FramesRecordedAndRefused) {
  Maker m(4, 4);
  // Columns and rows 1 to 4 do not fit a screen of 4, so only three of the four images are counted
  // and frame 0 is the next one.
  m.Image(1, 1, 4, 4, 0, RowsOf(4, 4));  // past the screen: not counted
  m.Control(0x09, 12, 1);                 // disposal 2, transparent index 1
  m.Image(0, 0, 2, 2, 0, RowsOf(2, 2));
  m.Image(0, 0, 2, 2, 0, RowsOf(2, 2), 1);   // code size 1
  m.Image(0, 0, 2, 2, 0, RowsOf(2, 2), 9);   // code size 9
  const Gif gif = gif_test::Decode(m.Build());
  ASSERT_EQ(gif.count, 1) << gif.error;
  ASSERT_EQ(gif.frameCount, 3);
  EXPECT_EQ(gif.frames[0].status, 1);
  EXPECT_EQ(gif.frames[0].transparent, 1);
  EXPECT_EQ(gif.frames[0].disposal, 2);
  EXPECT_EQ(gif.frames[0].delay, 12);
  // Decode stores this value before it checks the status, so the failed frame 1 has an entry and
  // frame 2, never tried, has none.
  EXPECT_EQ(gif.transparency, (std::vector<int>{1, 0}));  // no control block: 0
  EXPECT_EQ(gif.frames[1].status, 0);
  // Any other code size fails its frame.
  Maker n(2, 2);
  // Code size 9 needs a file of its own, since the failure of frame 1 above ends the decoding
  // before that image is reached.
  n.Image(0, 0, 2, 2, 0, RowsOf(2, 2), 9);
  const Gif nine = gif_test::Decode(n.Build());
  EXPECT_EQ(nine.frames.at(0).status, 0);
}

TEST(GifDecoder, FullTableWithoutClearGoesOnWithPlainCodes) {
  // 5000 literal codes and no clear code: the table fills at 4096 entries
  // and the rest are 12-bit plain codes.
  std::vector<uint8_t> pixels;
  // Values run up to 250 though the palette has two entries; this works because the test compares
  // index rows and never composes colours.
  for (int i = 0; i < 5000; ++i) pixels.push_back(uint8_t((i * 7) % 251));
  Maker m(100, 50);
  m.Image(0, 0, 100, 50, 0, pixels, 8, false);
  const Gif gif = gif_test::Decode(m.Build());
  ASSERT_EQ(gif.frames.at(0).status, 1) << gif.error;
  std::vector<uint8_t> got;
  // `rows` is a map ordered by row number, so joining its values gives the picture from top to
  // bottom.
  for (const auto& row : gif.frames[0].rows) got.insert(got.end(), row.second.begin(), row.second.end());
  EXPECT_EQ(got, pixels);
}

TEST(GifDecoder, HostileCodesAndSignatures) {
  // A code past the next one.
  Maker m(8, 1);
  // After the four literals the table has entries 6 to 8, so 9 is the highest code that could be
  // valid. 15 is beyond it and still fits the 4-bit width reached by then.
  m.Image(0, 0, 8, 1, 0, {1, 2, 3, 1}, 2, true, {15});
  const Gif gif = gif_test::Decode(m.Build());
  EXPECT_EQ(gif.frames.at(0).status, 0);
  EXPECT_EQ(gif.error, "Decode Image Data Error");
  // A table code as the first code after a clear.
  Maker first(4, 1);
  // 6 is the first code above clear and end, and right after a clear it has neither an entry nor a
  // previous code to build on.
  first.Image(0, 0, 4, 1, 0, {}, 2, true, {6});
  EXPECT_EQ(gif_test::Decode(first.Build()).frames.at(0).status, 0);
  // The fifth character may be anything here, as "GIF8xa" shows, while the list below has
  // signatures refused for other characters.
  for (const char* sig : {"GIF87a", "GIF89a", "GIF8xa"}) {
    Maker s(1, 1, sig);
    s.Image(0, 0, 1, 1, 0, {1});
    EXPECT_EQ(gif_test::Decode(s.Build()).frames.at(0).status, 1) << sig;
  }
  for (const char* sig : {"GIF90a", "GIF89b", "PNG89a"}) {
    const Gif bad = gif_test::Decode(Maker(1, 1, sig).Build());
    EXPECT_EQ(bad.header, 0) << sig;
    EXPECT_EQ(bad.error, "Not A Gif Image");
  }
}

TEST(GifDecoder, CommentGivesAuthorAndTime) {
  Maker m(1, 1);
  std::vector<uint8_t> comment = {5, 'A', 'l', 'i', 'c', 'e', 20};
  const char time[] = "2024:01:02 03:04:05";
  // The text has 19 characters, and its terminating zero makes up the 20 announced by the length
  // byte before it.
  comment.insert(comment.end(), time, time + 20);
  m.Comment(comment);
  m.Image(0, 0, 1, 1, 0, {1});
  const Gif gif = gif_test::Decode(m.Build());
  ASSERT_EQ(gif.frames.at(0).status, 1) << gif.error;
  EXPECT_EQ(gif.frames[0].attributes.m_sAuthor, CZR_ByteString("Alice"));
  EXPECT_EQ(std::string(gif.frames[0].attributes.m_szTime), time);
}

}  // namespace
