// The basic module: run-length coding against the TIFF 6.0 example and
// libtiff's PackBits decoding, round trips, and ASCII85 against Python's
// base64.a85encode.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/codecs/codec_basic.h"
#include "core/foundation/zr_stream.h"
#include "tests/common/zr_temp_dir.h"
#include "tests/common/zr_test_data.h"
#include "tests/core/codecs/libtiff_strips.h"

namespace {

// Runs the run-length and ASCII85 coders of one shared module through thin helpers that turn its
// raw output buffers into vectors and strings. Encoder output is compared with literal byte lists,
// decoded rows with libtiff's result or the original input, and ASCII85 text with what a Python
// child process prints. Decoders made from memory or from a stream are read through DecodeAll, so
// a test sees both the bytes and the point where the rows stopped. The larger tests depend on the
// data folder, the GPL-3 text under /usr/share and python3.
CCodec_BasicModule g_Basic;

using Bytes = std::vector<uint8_t>;

Bytes RunLengthEncode(const Bytes& in) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return void and do not compile in a
  // function with a result. With out null and size 0 beforehand, a call that fails without setting
  // them yields an empty vector.
  EXPECT_EQ(g_Basic.RunLengthEncode(in.data(), in.size(), out, size), 1);
  Bytes result(out, out + size);
  // The module allocates the buffer and the caller owns it, so it is freed once its bytes are
  // copied.
  ZR_MemFree(out, 0);
  return result;
}

std::string Ascii85(const Bytes& in) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(g_Basic.Ascii85Encode(in.data(), in.size(), out, size), 1);
  std::string result(out, out + size);
  ZR_MemFree(out, 0);
  return result;
}

// Rows of width bytes decoded one after another; stops at a null row.
Bytes DecodeAll(ICodec_ScanlineDecoder* d, int rowBytes, int rows) {
  Bytes out;
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = d->GetLine(y);
    if (!row) break;
    // The row is copied before the next GetLine, so the result does not depend on how long the
    // returned pointer stays valid. rowBytes has to agree with the width, components and bits the
    // decoder was made with.
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

// The data goes in as a bare pointer and size, so callers keep the vector alive as long as the
// decoder. A refused creation shows as a null unique_ptr.
std::unique_ptr<ICodec_ScanlineDecoder> MemoryDecoder(const Bytes& data, int width, int height,
                                                      int comps = 1, int bpc = 8) {
  return std::unique_ptr<ICodec_ScanlineDecoder>(g_Basic.CreateRunLengthDecoder(
      data.data(), data.size(), width, height, comps, bpc));
}

// Gives a stream up through Release instead of delete. Tests declare the stream before the decoder
// that reads it, so the decoder is destroyed first.
struct StreamDeleter {
  void operator()(IZR_MemoryStream* s) { s->Release(); }
};

Bytes PngPixels(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // Must be set between the two libpng calls: PNG_IMAGE_SIZE is computed from the format, and the
  // second call converts to it, three bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

TEST(RunLength, EncoderCases) {
  // A control byte n below 128 announces n + 1 literal bytes, one above 128 repeats the next byte
  // 257 - n times, and 128 ends the data. Here 0xFE is 254, so 257 - 254 = 3 times 0x41.
  EXPECT_EQ(RunLengthEncode({0x41, 0x41, 0x41, 0x42}), (Bytes{0xFE, 0x41, 0x00, 0x42, 0x80}));
  Bytes distinct(130);
  for (int i = 0; i < 130; ++i) distinct[i] = static_cast<uint8_t>(i);
  Bytes expected(distinct.begin(), distinct.begin() + 128);
  expected.insert(expected.begin(), 127);
  // A literal run is full at 128 bytes, so the two left over form a second run with control byte
  // 1. The first 128 in this list is data, the last one the end marker.
  for (uint8_t b : {1, 128, 129, 128}) expected.push_back(b);
  EXPECT_EQ(RunLengthEncode(distinct), expected);
  EXPECT_EQ(RunLengthEncode({7, 7}), (Bytes{0xFF, 7, 0x80}));
  EXPECT_EQ(RunLengthEncode({9}), (Bytes{0, 9, 0x80}));
  // 300 equal bytes: repeats of 128, 128 and 44.
  EXPECT_EQ(RunLengthEncode(Bytes(300, 5)), (Bytes{129, 5, 129, 5, 213, 5, 128}));
  // A literal before a repeat keeps its bytes.
  EXPECT_EQ(RunLengthEncode({1, 2, 3, 3, 3, 4}), (Bytes{1, 1, 2, 0xFE, 3, 0, 4, 128}));
}

TEST(RunLength, DecodesTheTiffExample) {
  Bytes data = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03,
                0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA, 0x80};
  // The runs give 3 + 3 + 4 + 4 + 10 = 24 bytes; the last control byte, 0xF7, is 247 and repeats
  // 257 - 247 = 10 times.
  Bytes expected = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA,
                    0xAA, 0x80, 0x00, 0x2A, 0x22};
  expected.insert(expected.end(), 10, 0xAA);
  // One row; then rows of 5 bytes so that runs span rows and continue.
  auto d = MemoryDecoder(data, 24, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DecodeAll(d.get(), 24, 1), expected);
  // With 4 bytes to a row, the repeat of four covers bytes 6 to 9 and so crosses from row 1 into
  // row 2.
  d = MemoryDecoder(data, 4, 6);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DecodeAll(d.get(), 4, 6), expected);
  EXPECT_EQ(d->GetLine(6), nullptr);
  EXPECT_EQ(d->GetLine(2)[0], 0xAA);  // after a rewind
  // Runs that expand to less than the image fail the creation.
  EXPECT_EQ(MemoryDecoder(data, 25, 1), nullptr);
  // A row would take 255 * 16 / 8 = 510 bytes, and 2147483647 such rows exceed 32 bits, so a size
  // that wrapped could look small enough to accept.
  EXPECT_EQ(MemoryDecoder(data, 1, INT32_MAX, 255, 16), nullptr);
  EXPECT_EQ(MemoryDecoder(data, 0, 1), nullptr);
}

TEST(RunLength, PackBitsStripDecodesLikeLibtiffFromMemoryAndStream) {
  zr_test::TiffStrips s = zr_test::ReadTiffStrips(zr_test::DataPath("tiff/coffee_packbits.tif"));
  ASSERT_EQ(s.raw.size(), 1u);
  ASSERT_EQ(s.width, 600u);
  // Ensures the strip spans several blocks, so the stream decoder has to refill its buffer in
  // mid-image.
  ASSERT_GT(s.raw[0].size(), 3u * CCodec_RLScanlineDecoder::kBlockSize);
  int rowBytes = 600 * 3;
  auto d = MemoryDecoder(s.raw[0], 600, s.rows[0], 3, 8);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DecodeAll(d.get(), rowBytes, s.rows[0]), s.decoded[0]);
  std::unique_ptr<IZR_MemoryStream, StreamDeleter> stream(
      ZR_CreateMemoryStream(s.raw[0].data(), s.raw[0].size()));
  std::unique_ptr<ICodec_ScanlineDecoder> sd(
      g_Basic.CreateRunLengthStreamDecoder(stream.get(), 600, s.rows[0], 3, 8));
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(DecodeAll(sd.get(), rowBytes, s.rows[0]), s.decoded[0]);
  EXPECT_EQ(sd->GetSourceOffset(), static_cast<int>(s.raw[0].size()));
  // Backward: rewinds and re-reads the blocks.
  ASSERT_NE(sd->GetLine(1), nullptr);
  EXPECT_TRUE(std::equal(s.decoded[0].begin() + rowBytes, s.decoded[0].begin() + 2 * rowBytes,
                         sd->GetLine(1)));
  EXPECT_EQ(g_Basic.CreateRunLengthStreamDecoder(nullptr, 600, 1, 3, 8), nullptr);
  // Cut data: rows end early, then null; no read past the data.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{1000}, s.raw[0].size() / 2}) {
    Bytes part(s.raw[0].begin(), s.raw[0].begin() + cut);
    std::unique_ptr<IZR_MemoryStream, StreamDeleter> ps(ZR_CreateMemoryStream(part.data(), part.size()));
    std::unique_ptr<ICodec_ScanlineDecoder> pd(
        g_Basic.CreateRunLengthStreamDecoder(ps.get(), 600, s.rows[0], 3, 8));
    // Unlike the memory decoder, the stream decoder is created even for cut or empty data; the
    // shortage shows later, as a null row.
    ASSERT_NE(pd, nullptr);
    EXPECT_LT(DecodeAll(pd.get(), rowBytes, s.rows[0]).size(), s.decoded[0].size());
  }
}

TEST(RunLength, RoundTrips) {
  std::vector<Bytes> inputs;
  for (const char* photo : {"photos/coffee.png", "photos/camera.png", "photos/page.png"})
    inputs.push_back(PngPixels(zr_test::DataPath(photo)));
  std::string gpl = zr_test::Slurp("/usr/share/common-licenses/GPL-3");
  ASSERT_FALSE(gpl.empty()) << "needs /usr/share/common-licenses/GPL-3 (base-files)";
  inputs.emplace_back(gpl.begin(), gpl.end());
  for (const Bytes& in : inputs) {
    ASSERT_FALSE(in.empty());
    Bytes coded = RunLengthEncode(in);
    // As rows of 1000 bytes (the last one zero-padded).
    int rows = static_cast<int>((in.size() + 999) / 1000);
    // For example, 2345 bytes make 3 rows and are padded to 3000, leaving 655 zeros to code: five
    // runs of 128 and one of 15.
    Bytes padded = in;
    padded.resize(rows * 1000u, 0);
    // Zero runs in place of the end byte pad the data to the whole image.
    size_t missing = padded.size() - in.size();
    // The end byte has to go, or decoding would stop before the padding, and the memory decoder
    // refuses data that expand to less than the image.
    coded.pop_back();
    while (missing) {
      size_t n = std::min<size_t>(missing, 128);
      // For n = 1 the value 256 wraps to 0, a literal run of one byte, which still decodes to the
      // single zero that follows.
      coded.push_back(static_cast<uint8_t>(257 - n));
      coded.push_back(0);
      missing -= n;
    }
    coded.push_back(128);
    auto d = MemoryDecoder(coded, 1000, rows);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DecodeAll(d.get(), 1000, rows), padded);
  }
}

TEST(Ascii85, PartCases) {
  EXPECT_EQ(Ascii85({0, 0, 0, 0}), "z~>");
  // A cut group of n bytes gives n + 1 digits, and z stands for four whole zero bytes, so one zero
  // byte becomes two "!" digits.
  EXPECT_EQ(Ascii85({0}), "!!~>");
  EXPECT_EQ(Ascii85({}), "~>");
  EXPECT_EQ(Ascii85({0, 0, 0, 0, 0}), "z!!~>");
}

TEST(Ascii85, MatchesPython) {
  std::mt19937 rng(85);
  std::vector<Bytes> inputs;
  // Takes each length from 0 to 8 and then growing steps, so every remainder modulo 4 occurs.
  for (int n = 0; n <= 600; n += 1 + n / 8) {
    Bytes b(n);
    // Extra zero bytes make all-zero groups, written as z, far likelier than in uniform data. The
    // fixed seed keeps the inputs the same in each run.
    for (auto& v : b) v = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    inputs.push_back(b);
  }
  std::string gpl = zr_test::Slurp("/usr/share/common-licenses/GPL-3");
  inputs.emplace_back(gpl.begin(), gpl.end());
  // A hundred z digits, enough to need a line break among them.
  inputs.push_back(Bytes(400, 0));
  zr_test::TempDir dir;
  for (size_t i = 0; i < inputs.size(); ++i)
    zr_test::Spit(dir.Sub(std::to_string(i) + ".bin"),
                  std::string(inputs[i].begin(), inputs[i].end()));
  // Prints one line per file, an empty one for an empty file. The default a85encode output has
  // neither line breaks nor the "~>" end mark, so a newline separates the results.
  std::string cmd = "python3 -c 'import base64,sys\nfor p in sys.argv[1:]:\n"
                    "  sys.stdout.write(base64.a85encode(open(p,\"rb\").read()).decode()+\"\\n\")' ";
  for (size_t i = 0; i < inputs.size(); ++i) cmd += dir.Sub(std::to_string(i) + ".bin") + " ";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string python;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) python.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0) << "needs python3 (its base64 module)";
  size_t at = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    size_t end = python.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string expected = python.substr(at, end - at);
    at = end + 1;
    std::string ours = Ascii85(inputs[i]);
    // Guards the size() - 2 below, which would wrap for a shorter string.
    ASSERT_GE(ours.size(), 2u);
    EXPECT_EQ(ours.substr(ours.size() - 2), "~>");
    ours.resize(ours.size() - 2);
    std::string joined;
    size_t lineStart = 0;
    // Runs one step past the last character so that the final line, which has no line end, is
    // measured too.
    for (size_t k = 0; k <= ours.size(); ++k) {
      if (k == ours.size() || ours[k] == '\r') {
        EXPECT_LE(k - lineStart, 79u) << "input " << i;
        if (k < ours.size()) {
          // If the carriage return were the last character, ours[k + 1] would be the string's
          // terminating null and the check would fail without reading out of range.
          ASSERT_EQ(ours[k + 1], '\n');
          ++k;
        }
        lineStart = k + 1;
      } else {
        joined += ours[k];
      }
    }
    EXPECT_EQ(joined, expected) << "input " << i << " of " << inputs[i].size() << " bytes";
  }
}

}  // namespace
