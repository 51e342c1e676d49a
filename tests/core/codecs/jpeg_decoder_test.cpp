// The JPEG module's scanline decoder and header reader against libjpeg-turbo's
// djpeg and ImageMagick: every sample at every scale, the ICC profiles and the
// Exif block, broken profile chunk sequences, hostile input, and the provider
// hook.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_jpeg_p.h"
#include "core/codecs/codec_scanline.h"
#include "core/graphics/zr_dib.h"
#include "jpeg_test_util.h"
#include "zr_temp_dir.h"

namespace {

using jpeg_test::Pnm;

// Appends bytes (resize and copy: GCC 12 misjudges the bounds of vector
// range inserts here).
void Append(std::vector<uint8_t>& v, const std::vector<uint8_t>& more) {
  const size_t at = v.size();
  v.resize(at + more.size());
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!more.empty()) std::memcpy(v.data() + at, more.data(), more.size());
}

// The field order matters to the brace lists in EverySampleHasItsSizeComponentsAndFlag: {1, 600,
// 400, 4, 8, 1} is a successful load of 600 x 400 with 4 components of 8 bits and the transform
// flag set.
struct Info {
  int ok = 0, width = 0, height = 0, components = 0, bpc = 0, transformed = 0;
};

// Runs the header reader once. The profile is asked for only when icc is given; otherwise the
// module gets null for both profile outputs.
Info LoadInfo(CCodec_JpegModule& module, const std::vector<uint8_t>& data,
              CCodec_ImageAttribute* attributes = nullptr, std::vector<uint8_t>* icc = nullptr) {
  Info info;
  uint8_t* profile = nullptr;
  uint32_t profileSize = 0;
  info.ok = module.LoadImageInfo(data.data(), static_cast<uint32_t>(data.size()), info.width,
                                 info.height, info.components, info.bpc, info.transformed,
                                 icc ? &profile : nullptr, icc ? &profileSize : nullptr,
                                 attributes);
  // Replaces whatever *icc held. When the module reports no profile, pointer and size are still
  // zero and the vector becomes empty. The copy must come before the buffer is freed.
  if (icc) icc->assign(profile, profile + profileSize);
  ZR_MemFree(profile, 0);
  return info;
}

// Our rows of a decode at 1/denominator, as djpeg writes them: CMYK through
// djpeg's own conversion to RGB.
Pnm DecodeRows(CCodec_JpegModule& module, const std::vector<uint8_t>& data, int denominator) {
  Pnm out;
  Info info = LoadInfo(module, data);
  // EXPECT does not stop here, so a refused header goes on to CreateDecoder with whatever size was
  // read and normally shows up as a second failure below.
  EXPECT_EQ(info.ok, 1);
  std::unique_ptr<ICodec_ScanlineDecoder> d(module.CreateDecoder(
      data.data(), static_cast<uint32_t>(data.size()), info.width, info.height, info.components,
      info.transformed));
  if (!d) {
    ADD_FAILURE() << "no decoder";
    return out;
  }
  d->ScaleTo(info.width / denominator, info.height / denominator);
  // The size is asked for after ScaleTo because it need not be the one requested:
  // ScaleFactorFollowsTheRequestedSize asks for 213 x 142 and gets 320 x 214.
  out.width = d->GetOutputWidth();
  out.height = d->GetOutputHeight();
  // Four components count as three channels, since the loop below turns CMYK into RGB.
  out.channels = info.components == 1 ? 1 : 3;
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* row = d->GetLine(y);
    if (!row) {
      ADD_FAILURE() << "row " << y << " missing";
      return out;
    }
    for (int x = 0; x < out.width; ++x) {
      // Each colour sample is scaled by the fourth one, so 255 there leaves it as it is and 0
      // makes it black. A sample of 200 with 128 gives 200 * 128 / 255 = 100.39, stored as 100.
      // lround rounds to the nearest value; a plain cast would cut and differ from djpeg by one in
      // places.
      if (info.components == 4) {
        const uint8_t* p = row + 4 * x;
        for (int c = 0; c < 3; ++c)
          out.pixels.push_back(static_cast<uint8_t>(std::lround(p[c] * p[3] / 255.0)));
      } else {
        out.pixels.insert(out.pixels.end(), row + x * info.components,
                          row + (x + 1) * info.components);
      }
    }
  }
  return out;
}

// Takes each sample file through both decoders at each denominator. The file is read once and the
// same buffer serves all four decodes, so that the check after the inner loop covers them
// together.
TEST(JpegDecoder, EverySampleAtEveryScaleEqualsDjpeg) {
  CCodec_JpegModule module;
  for (const std::string& name : jpeg_test::SampleFiles()) {
    const std::string path = zr_test::DataPath("jpeg/" + name);
    const std::vector<uint8_t> data = zr_test::ReadFileBytes(path);
    for (int denominator : {1, 2, 4, 8}) {
      SCOPED_TRACE(name + " at 1/" + std::to_string(denominator));
      const Pnm want = jpeg_test::Djpeg(path, denominator);
      const Pnm got = DecodeRows(module, data, denominator);
      // Sizes and channels are asserted first, so a wrong shape is reported as such and not as a
      // pixel difference.
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.height, want.height);
      ASSERT_EQ(got.channels, want.channels);
      // Comparing inside EXPECT_TRUE reports only that the pixels differ, without printing
      // samples.
      EXPECT_TRUE(got.pixels == want.pixels);
    }
    // The caller's buffer is never written, cut streams included.
    EXPECT_TRUE(data == zr_test::ReadFileBytes(path)) << name;
  }
}

TEST(JpegDecoder, LeadingBytesBeforeTheStartAreSkipped) {
  CCodec_JpegModule module;
  std::vector<uint8_t> data = zr_test::ReadDataFile("jpeg/chelsea_restart.jpg");
  const Pnm plain = DecodeRows(module, data, 1);
  // The padding has 0xFF bytes that begin no start marker, and its last one stands right before
  // the image's own 0xFF 0xD8. A search that settles for the first 0xFF, or that steps over bytes
  // in pairs, would miss the real start.
  std::vector<uint8_t> padded = {0x00, 0xFF, 0x12, 0xFF, 0xFF};
  Append(padded, data);
  const Pnm got = DecodeRows(module, padded, 1);
  EXPECT_EQ(got.width, plain.width);
  EXPECT_TRUE(got.pixels == plain.pixels);
}

TEST(JpegDecoder, ScaleFactorFollowsTheRequestedSize) {
  CCodec_JpegModule module;
  const std::vector<uint8_t> data = zr_test::ReadDataFile("jpeg/rocket.jpg");  // 640 x 427
  // The requested size, then the size that must come out. Output sides round up: at factor 2 the
  // height 427 gives 213.5 and so 214, at factor 4 it gives 107, at factor 8 it gives 54. A ratio
  // between two factors takes the smaller one, so that the output is never smaller than the
  // request.
  struct Case {
    int width, height, outWidth, outHeight;
  } cases[] = {
      {640, 427, 640, 427}, {213, 142, 320, 214},  // a third: factor 2
      {64, 42, 80, 54},                              // a tenth: factor 8
      {160, 106, 160, 107}, {0, 0, 640, 427},       // zero keeps factor 1
      {-320, -213, 320, 214},                        // negative sizes by magnitude
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // A new decoder for each case, so no factor carries over from the case before.
    std::unique_ptr<ICodec_ScanlineDecoder> d(
        module.CreateDecoder(data.data(), static_cast<uint32_t>(data.size()), 640, 427, 3, 1));
    ASSERT_NE(d, nullptr);
    d->ScaleTo(c.width, c.height);
    EXPECT_EQ(d->GetOutputWidth(), c.outWidth);
    EXPECT_EQ(d->GetOutputHeight(), c.outHeight);
    // The valid rows are those of the scaled output, not of the image: at factor 8 row 53 exists
    // and row 54 gives null, though the image has 427 rows.
    EXPECT_NE(d->GetLine(c.outHeight - 1), nullptr);
    EXPECT_EQ(d->GetLine(c.outHeight), nullptr);
  }
}

TEST(JpegDecoder, ColourTransformFlagAndRefusals) {
  CCodec_JpegModule module;
  const std::vector<uint8_t> data = zr_test::ReadDataFile("jpeg/astronaut_q95_444.jpg");
  const uint32_t size = static_cast<uint32_t>(data.size());
  // Without the transform the stored YCbCr comes out: grey pixels have
  // chroma 128.
  std::unique_ptr<ICodec_ScanlineDecoder> raw(module.CreateDecoder(data.data(), size, 512, 512, 3, 0));
  std::unique_ptr<ICodec_ScanlineDecoder> rgb(module.CreateDecoder(data.data(), size, 512, 512, 3, 1));
  // Both are needed before any row is read, and a null one would crash the comparisons below.
  ASSERT_TRUE(raw && rgb);
  const Pnm want = jpeg_test::Djpeg(zr_test::DataPath("jpeg/astronaut_q95_444.jpg"), 1);
  EXPECT_EQ(std::memcmp(rgb->GetLine(0), want.Row(0), 512 * 3), 0);
  // Proves that the flag reaches libjpeg. If it were ignored, both decoders would give the same
  // RGB row and only this check would notice.
  EXPECT_NE(std::memcmp(raw->GetLine(0), want.Row(0), 512 * 3), 0);
  EXPECT_EQ(rgb->GetComponentCount(), 3);
  EXPECT_EQ(rgb->GetBitsPerComponent(), 8);
  // Zero is expected even though this decoder was created with the transform on, so the method
  // does not echo the argument of CreateDecoder.
  EXPECT_EQ(rgb->IsColourTransformed(), 0);
  // Asking for more components or a wider image than there is fails.
  EXPECT_EQ(module.CreateDecoder(data.data(), size, 512, 512, 4, 1), nullptr);
  EXPECT_EQ(module.CreateDecoder(data.data(), size, 513, 512, 3, 1), nullptr);
  EXPECT_EQ(module.CreateDecoder(nullptr, size, 512, 512, 3, 1), nullptr);
  EXPECT_EQ(module.CreateDecoder(data.data(), 0, 512, 512, 3, 1), nullptr);
  // Holds no 0xFF at all, so there is no start marker to find.
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(module.CreateDecoder(junk, sizeof(junk), 1, 1, 1, 1), nullptr);
}

TEST(JpegDecoder, RowsAfterRewindAndCacheStayTheSame) {
  CCodec_JpegModule module;
  const std::vector<uint8_t> data = zr_test::ReadDataFile("jpeg/camera_gray.jpg");
  std::unique_ptr<ICodec_ScanlineDecoder> d(
      module.CreateDecoder(data.data(), static_cast<uint32_t>(data.size()), 512, 512, 1, 0));
  ASSERT_NE(d, nullptr);
  const Pnm want = jpeg_test::Djpeg(zr_test::DataPath("jpeg/camera_gray.jpg"), 1);
  // Row 5 after 100 and row 0 after 511 go backwards, which a decoder that reads row by row can
  // serve only by starting over. Row 300 after 0 then skips forward again. Each must equal the
  // same row of one straight decode by djpeg.
  for (int row : {100, 5, 511, 0, 300}) {
    const uint8_t* got = d->GetLine(row);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, want.Row(row), 512), 0) << row;
  }
  // After decoding, the offset must have moved from the start but not beyond the buffer.
  EXPECT_GT(d->GetSourceOffset(), 0);
  EXPECT_LE(d->GetSourceOffset(), static_cast<int32_t>(data.size()));
}

TEST(JpegInfo, EverySampleHasItsSizeComponentsAndFlag) {
  CCodec_JpegModule module;
  // Sizes and colour spaces as ImageMagick's identify reports them.
  const std::map<std::string, Info> want = {
      {"astronaut_q90_420.jpg", {1, 512, 512, 3, 8, 1}},
      {"astronaut_q95_444.jpg", {1, 512, 512, 3, 8, 1}},
      {"astronaut_truncated.jpg", {1, 512, 512, 3, 8, 1}},
      {"camera_gray.jpg", {1, 512, 512, 1, 8, 0}},
      {"chelsea_arithmetic.jpg", {1, 451, 300, 3, 8, 1}},
      {"chelsea_restart.jpg", {1, 451, 300, 3, 8, 1}},
      {"coffee_cmyk.jpg", {1, 600, 400, 4, 8, 1}},
      {"coffee_icc.jpg", {1, 600, 400, 3, 8, 1}},
      {"coffee_progressive.jpg", {1, 600, 400, 3, 8, 1}},
      {"hubble_deep_field.jpg", {1, 1000, 872, 3, 8, 1}},
      {"retina.jpg", {1, 1411, 1411, 3, 8, 1}},
      {"rocket.jpg", {1, 640, 427, 3, 8, 1}},
  };
  const std::vector<std::string> files = jpeg_test::SampleFiles();
  // Together with the lookup in the loop this ties the table to the folder: a sample added without
  // an entry fails, and so does an entry whose sample is gone.
  EXPECT_EQ(files.size(), want.size());
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(want.count(name));
    const Info got = LoadInfo(module, zr_test::ReadDataFile("jpeg/" + name));
    const Info& w = want.at(name);
    EXPECT_EQ(got.ok, w.ok);
    EXPECT_EQ(got.width, w.width);
    EXPECT_EQ(got.height, w.height);
    EXPECT_EQ(got.components, w.components);
    EXPECT_EQ(got.bpc, w.bpc);
    EXPECT_EQ(got.transformed, w.transformed);
  }
  // A start marker and an APP0 marker whose two-byte length is cut after its first byte, so the
  // header never gets as far as an image size.
  const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
  Info bad;
  EXPECT_EQ(module.LoadImageInfo(junk, sizeof(junk), bad.width, bad.height, bad.components,
                                 bad.bpc, bad.transformed, nullptr, nullptr, nullptr),
            0);
}

TEST(JpegInfo, ProfilesEqualImageMagicksExtraction) {
  CCodec_JpegModule module;
  zr_test::TempDir dir;
  for (const char* name : {"coffee_icc.jpg", "rocket.jpg", "hubble_deep_field.jpg"}) {
    SCOPED_TRACE(name);
    const std::string path = zr_test::DataPath(std::string("jpeg/") + name);
    // ImageMagick picks the output format from the extension, so .icc makes it write the bare
    // profile.
    jpeg_test::Capture("convert " + jpeg_test::Quote(path) + " " + dir.Sub("out.icc"), "imagemagick");
    const std::string want = zr_test::Slurp(dir.Sub("out.icc"));
    // An empty reference would let a reader that finds no profile pass.
    ASSERT_FALSE(want.empty());
    std::vector<uint8_t> icc;
    ASSERT_EQ(LoadInfo(module, zr_test::ReadFileBytes(path), nullptr, &icc).ok, 1);
    EXPECT_EQ(std::string(icc.begin(), icc.end()), want);
  }
  // Starts with a byte in it to show that a file without a profile clears the vector and does not
  // merely leave it alone.
  std::vector<uint8_t> icc = {1};
  ASSERT_EQ(LoadInfo(module, zr_test::ReadDataFile("jpeg/camera_gray.jpg"), nullptr, &icc).ok, 1);
  EXPECT_TRUE(icc.empty());
}

// Tag values for the attribute reader, as the owner of a store gives them.
class FixedTagStore : public CCodec_ExifTagStore {
 public:
  // Leaves value untouched and returns false for a tag it does not hold. The three it holds come
  // back in ExifBlockEqualsImageMagicksLessItsHeader: 296 as unit 2, 282 as 300, cut and not
  // rounded from 300.7, and 283 as INT32_MAX, because 1e20 does not fit an integer.
  bool GetTagValue(uint16_t tag, float& value) override {
    if (tag == 296) value = 2;
    else if (tag == 282) value = 300.7f;
    else if (tag == 283) value = 1e20f;  // held to the integer range
    else return false;
    return true;
  }
};

TEST(JpegInfo, ExifBlockEqualsImageMagicksLessItsHeader) {
  CCodec_JpegModule module;
  zr_test::TempDir dir;
  const std::string path = zr_test::DataPath("jpeg/hubble_deep_field.jpg");
  jpeg_test::Capture("convert " + jpeg_test::Quote(path) + " " + dir.Sub("out.exif"), "imagemagick");
  const std::string want = zr_test::Slurp(dir.Sub("out.exif"));
  // The first 6 bytes are the header dropped below; there must be something after it to compare.
  ASSERT_GT(want.size(), 6u);
  FixedTagStore store;
  CCodec_ImageAttribute attributes;
  attributes.m_pExifStore = &store;
  // Must be gone after the load: the file gives no author, and a value from an earlier use may not
  // survive.
  attributes.m_sAuthor = "stale";
  ASSERT_EQ(LoadInfo(module, zr_test::ReadFileBytes(path), &attributes).ok, 1);
  ASSERT_NE(store.m_pRawData, nullptr);
  // Built with an explicit length because the block contains zero bytes, at which a plain C string
  // would end.
  const std::string got(reinterpret_cast<char*>(store.m_pRawData), store.m_nRawSize);
  const std::string magick = want.substr(6);
  ASSERT_EQ(got.size(), magick.size());
  // ImageMagick writes the X and Y resolution rationals (at 0x62 and 0x6A in
  // this little-endian block) back in lowest terms: 3000000/10000 becomes
  // 300/1. Those two must be equal as numbers, every other byte as it is.
  auto rational = [](const std::string& s, size_t at) {
    auto u32 = [&](size_t i) {
      return uint32_t(uint8_t(s[i])) | uint32_t(uint8_t(s[i + 1])) << 8 |
             uint32_t(uint8_t(s[i + 2])) << 16 | uint32_t(uint8_t(s[i + 3])) << 24;
    };
    return double(u32(at)) / u32(at + 4);
  };
  for (size_t at : {size_t(0x62), size_t(0x6A)}) EXPECT_EQ(rational(got, at), rational(magick, at));
  EXPECT_EQ(rational(got, 0x62), 300.0);
  EXPECT_EQ(got.substr(0, 0x62), magick.substr(0, 0x62));
  // 0x72 is 0x6A + 8, the first byte after the second rational. With the comparison before it,
  // this covers all bytes but the 16 of the two rationals.
  EXPECT_EQ(got.substr(0x72), magick.substr(0x72));
  EXPECT_EQ(attributes.m_wResolutionUnit, 2);
  EXPECT_EQ(attributes.m_nXResolution, 300);
  EXPECT_EQ(attributes.m_nYResolution, INT32_MAX);
  EXPECT_TRUE(attributes.m_sAuthor.IsEmpty());
}

// A small JPEG with extra APP2 markers right after its start marker.
std::vector<uint8_t> WithApp2(const std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<uint8_t> base = zr_test::ReadDataFile("jpeg/camera_gray.jpg");
  // The first two bytes are the start marker, which has to stay in front; the rest of the file
  // follows the new markers unchanged.
  std::vector<uint8_t> out(base.begin(), base.begin() + 2);
  for (const auto& p : payloads) {
    // A JPEG marker length counts its own two bytes but not the marker code. Chunk(1, 2, "abc") is
    // 17 bytes, so 19 is written, as 0x00 0x13. A payload must stay within 65533 bytes to fit.
    const size_t length = p.size() + 2;
    Append(out, {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length)});
    Append(out, p);
  }
  Append(out, std::vector<uint8_t>(base.begin() + 2, base.end()));
  return out;
}

// One ICC chunk as it stands in an APP2 marker: the 12-byte signature with its closing zero, the
// chunk's number counted from 1, the number of chunks, then the piece of the profile. Nothing is
// checked here, so the tests can build numbers that contradict each other.
std::vector<uint8_t> Chunk(int sequence, int count, const std::string& body) {
  std::vector<uint8_t> p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                            uint8_t(sequence), uint8_t(count)};
  Append(p, std::vector<uint8_t>(body.begin(), body.end()));
  return p;
}

TEST(JpegInfo, ProfileChunksAssembleInOrderOrNotAtAll) {
  CCodec_JpegModule module;
  // An empty profile means that the whole of it is refused, never cut down to the good part:
  // "missing" has chunks 1 and 2 of 3 and must not give "abcde". Chunks may come in any order, but
  // each number from 1 to the count has to appear exactly once and the count must agree in all of
  // them.
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> chunks;
    std::string profile;
  } cases[] = {
      {"in order", {Chunk(1, 2, "abc"), Chunk(2, 2, "de")}, "abcde"},
      {"out of order", {Chunk(2, 2, "de"), Chunk(1, 2, "abc")}, "abcde"},
      {"count changes", {Chunk(1, 2, "abc"), Chunk(2, 3, "de")}, ""},
      {"number 0", {Chunk(0, 1, "abc")}, ""},
      {"beyond the count", {Chunk(1, 2, "abc"), Chunk(3, 2, "de")}, ""},
      {"repeated", {Chunk(1, 2, "abc"), Chunk(1, 2, "abc")}, ""},
      {"missing", {Chunk(1, 3, "abc"), Chunk(2, 3, "de")}, ""},
      {"count 0", {Chunk(1, 0, "abc")}, ""},
      {"short marker", {{'I', 'C', 'C'}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stale byte shows whether a refused profile really comes back empty.
    std::vector<uint8_t> icc = {9};
    // The load itself succeeds in each case: a broken profile costs the profile, not the image.
    EXPECT_EQ(LoadInfo(module, WithApp2(c.chunks), nullptr, &icc).ok, 1);
    EXPECT_EQ(std::string(icc.begin(), icc.end()), c.profile);
  }
}

TEST(JpegInfo, AuthorAndTimeOnlyFromAMarkerThatHoldsThem) {
  CCodec_JpegModule module;
  std::vector<uint8_t> base = zr_test::ReadDataFile("jpeg/camera_gray.jpg");
  // Builds the file as WithApp2 does, with one APP3 marker (0xE3) right after the start marker.
  auto withApp3 = [&](const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(base.begin(), base.begin() + 2);
    const size_t length = data.size() + 2;
    Append(out, {0xFF, 0xE3, uint8_t(length >> 8), uint8_t(length)});
    Append(out, data);
    Append(out, std::vector<uint8_t>(base.begin() + 2, base.end()));
    return out;
  };
  // The payload is two fields, each after a length byte: 3 and the author, then 20 and the time.
  std::vector<uint8_t> good = {3, 'Z', 'o', 'e', 20};
  // 19 characters and the closing zero fill the array exactly, and all 20 bytes go into the
  // marker, so the length byte 20 above covers the terminator too.
  const char time[20] = "2026:12:13 02:30:00";
  Append(good, std::vector<uint8_t>(time, time + 20));
  CCodec_ImageAttribute attributes;
  ASSERT_EQ(LoadInfo(module, withApp3(good), &attributes).ok, 1);
  EXPECT_STREQ(attributes.m_sAuthor.c_str(), "Zoe");
  EXPECT_STREQ(attributes.m_szTime, time);
  // A length byte that points past the marker's end reads nothing.
  std::vector<uint8_t> bad(30, 'x');
  bad[0] = 200;
  // A second attribute object, so that the author and time of the good marker cannot be taken for
  // results of the bad one.
  CCodec_ImageAttribute other;
  ASSERT_EQ(LoadInfo(module, withApp3(bad), &other).ok, 1);
  EXPECT_TRUE(other.m_sAuthor.IsEmpty());
  EXPECT_EQ(other.m_szTime[0], 0);
}

// Cut and damaged copies of every sample through the header reader and the
// decoder: each ends cleanly (the sanitizer builds check the memory).
TEST(JpegDecoder, HostileInputEndsCleanly) {
  CCodec_JpegModule module;
  // The fixed seed gives the same damage in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const std::string& name : jpeg_test::SampleFiles()) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data = zr_test::ReadDataFile("jpeg/" + name);
    std::vector<std::vector<uint8_t>> inputs;
    // The cuts run from inside the start marker (1 byte) through the headers to just before the
    // end of the file. The min keeps a fixed cut within a file shorter than it.
    for (size_t cut : {size_t(1), size_t(2), size_t(3), size_t(20), size_t(200), size_t(700),
                       data.size() / 3, data.size() / 2, data.size() - 3})
      inputs.emplace_back(data.begin(), data.begin() + std::min(cut, data.size()));
    for (int i = 0; i < 6; ++i) {
      std::vector<uint8_t> damaged = data;
      // Overwrites up to four bytes among the first 4000, at the front of the file where the
      // headers are parsed. Two hits may fall on one place, and a new byte may equal the old one.
      for (int j = 0; j < 4; ++j)
        damaged[rng() % std::min<size_t>(damaged.size(), 4000)] = static_cast<uint8_t>(rng());
      inputs.push_back(damaged);
    }
    for (const auto& input : inputs) {
      Info info = LoadInfo(module, input);
      // A refusal is a valid outcome here, as is a null decoder or a null row further down. The
      // test asserts no result, only that the calls return.
      if (!info.ok) continue;
      std::unique_ptr<ICodec_ScanlineDecoder> d(
          module.CreateDecoder(input.data(), static_cast<uint32_t>(input.size()), info.width,
                               info.height, info.components, info.transformed));
      if (!d) continue;
      // Two calls in a row before any row is read, so a scale is also replaced by another on
      // damaged data.
      d->ScaleTo(0, 0);
      d->ScaleTo(info.width / 4, info.height / 4);
      // Stepping by 7 makes the decoder pass over the rows between the ones asked for.
      for (int y = 0; y < d->GetOutputHeight(); y += 7) d->GetLine(y);
    }
  }
}

// libjpeg's warnings while installed.
class WarningLog final : public ICodec_JpegWarnings {
 public:
  // Installing returns the handler that was there, and the destructor puts it back, so nested logs
  // must end in the reverse order of their creation. `texts` is declared before m_pPrevious and so
  // already exists when the first warning can arrive.
  WarningLog() : m_pPrevious(Codec_JpegSetWarnings(this)) {}
  ~WarningLog() { Codec_JpegSetWarnings(m_pPrevious); }
  // Stores a copy, so the text need not outlive the call.
  void Warn(const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;

 private:
  ICodec_JpegWarnings* m_pPrevious;
};

// Every row of a decode at full size, and what libjpeg warned of it to a
// handler installed for it (none when `log` is false).
std::vector<uint8_t> DecodeRows(CCodec_JpegModule& module, const std::vector<uint8_t>& data,
                                bool log, std::vector<std::string>* warnings) {
  // Installed before LoadInfo so that warnings of the header reader are caught too. Declared
  // before the decoder, it is destroyed after it and stays in place for the decoder's whole life.
  std::unique_ptr<WarningLog> handler(log ? new WarningLog : nullptr);
  const Info info = LoadInfo(module, data);
  std::vector<uint8_t> rows;
  std::unique_ptr<ICodec_ScanlineDecoder> d(
      module.CreateDecoder(data.data(), static_cast<uint32_t>(data.size()), info.width,
                           info.height, info.components, info.transformed));
  for (int y = 0; d && y < info.height; ++y) {
    const uint8_t* row = d->GetLine(y);
    // A row that cannot be decoded is left out, which makes the result shorter than width * height
    // * components.
    if (row) rows.insert(rows.end(), row, row + size_t(info.width) * size_t(info.components));
  }
  // `warnings` is used only with a handler, so a caller that passes false for `log` may pass null.
  if (handler) *warnings = handler->texts;
  return rows;
}

// libjpeg's warnings of a file it decodes all the same reach the installed
// handler as libjpeg words them, the first the one djpeg says (data that
// end before the image does, from the decoder's source handing out the
// end of the image; bytes that are no marker before one, from the header
// reader and the decoder alike); a whole file gives none. Without a
// handler the rows are the same.
TEST(JpegModule, WarningsGoToTheInstalledHandler) {
  CCodec_JpegModule module;
  zr_test::TempDir dir;
  const std::vector<uint8_t> rocket = zr_test::ReadDataFile("jpeg/rocket.jpg");
  // Splits the file after its 2-byte start marker and puts three bytes there that are no marker,
  // which libjpeg skips with a warning.
  std::vector<uint8_t> junk(rocket.begin(), rocket.begin() + 2);
  Append(junk, {0x01, 0x02, 0x03});
  Append(junk, std::vector<uint8_t>(rocket.begin() + 2, rocket.end()));
  const struct {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {{"whole", rocket},
               {"cut at 20000 bytes", std::vector<uint8_t>(rocket.begin(), rocket.begin() + 20000)},
               {"3 bytes before its first marker after the start", junk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> warnings;
    const std::vector<uint8_t> rows = DecodeRows(module, c.data, true, &warnings);
    // Decodes the same bytes again without a handler: listening to the warnings must not change a
    // sample.
    EXPECT_EQ(DecodeRows(module, c.data, false, nullptr), rows);
    const std::string path = dir.Sub("in.jpg");
    zr_test::Spit(path, std::string(c.data.begin(), c.data.end()));
    // djpeg serves as the judge of whether a warning is due. It exits with 0 after a clean decode
    // and with another status after a warning, which it prints to stderr, caught here in a file.
    const int status = system(("djpeg -outfile /dev/null '" + path + "' 2>'" + dir.Sub("err") + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "djpeg (package libjpeg-turbo-progs)";
    const std::string said = zr_test::Slurp(dir.Sub("err"));
    if (WEXITSTATUS(status) == 0) {
      // warnings[0] is evaluated only when the check fails, and then the vector is not empty.
      EXPECT_TRUE(warnings.empty()) << warnings[0];
    } else {
      ASSERT_FALSE(warnings.empty()) << said;
      // djpeg ends its message with a newline, which the text given to the handler does not have.
      EXPECT_EQ(warnings[0] + "\n", said);
    }
  }
}

// Records what reaches the provider.
class RecordingProvider : public ICodec_JpegProvider {
 public:
  std::vector<std::string> calls;
  uint8_t row[16] = {1, 2, 3, 4};
  // Only its address matters: it stands in for the decoder's context and for the progressive one,
  // and is never read.
  int context = 0;
  void* CreateDecoderContext(const uint8_t*, uint32_t size, int width, int height, int components,
                             int transform) override {
    calls.push_back("create " + std::to_string(size) + " " + std::to_string(width) + " " +
                    std::to_string(height) + " " + std::to_string(components) + " " +
                    std::to_string(transform));
    return &context;
  }
  // A pointer other than the one handed out is recorded as "?", which makes the comparison of the
  // calls fail.
  void DestroyDecoderContext(void* c) override { calls.push_back(c == &context ? "destroy" : "?"); }
  int ApplyScale(void*, int w, int h) override {
    calls.push_back("scale " + std::to_string(w) + " " + std::to_string(h));
    return 8;
  }
  int Rewind(void*) override {
    calls.push_back("rewind");
    return 1;
  }
  uint8_t* DecodeNextLine(void*) override {
    calls.push_back("line");
    return row;
  }
  // Leaves no entry in `calls`; the test knows by the value 77 that the call arrived. The other
  // returned numbers likewise differ from one another where the test checks them, as 2 for the
  // header and 3 for the remaining input.
  uint32_t GetSourceOffset(void*) override { return 77; }
  // Sets the width alone, enough to show that the reference arguments pass through to the caller.
  int LoadImageInfo(const uint8_t*, uint32_t size, int& width, int&, int&, int&, int&,
                    uint8_t**, uint32_t*, CCodec_ImageAttribute*) override {
    calls.push_back("info " + std::to_string(size));
    width = 5;
    return 1;
  }
  int Encode(const CZR_DIBSource*, uint8_t*&, uint32_t&, int quality, const uint8_t*, uint32_t,
             CCodec_ImageAttribute*) override {
    calls.push_back("encode " + std::to_string(quality));
    return 1;
  }
  CCodec_JpegProgressiveContext* StartProgressive() override {
    calls.push_back("start");
    return reinterpret_cast<CCodec_JpegProgressiveContext*>(&context);
  }
  void FinishProgressive(CCodec_JpegProgressiveContext*) override { calls.push_back("finish"); }
  void FeedInput(CCodec_JpegProgressiveContext*, const uint8_t*, uint32_t size) override {
    calls.push_back("feed " + std::to_string(size));
  }
  int ReadProgressiveHeader(CCodec_JpegProgressiveContext*, int&, int&, int&,
                            CCodec_ImageAttribute*) override {
    calls.push_back("header");
    return 2;
  }
  int StartProgressiveScanlines(CCodec_JpegProgressiveContext*, int denominator) override {
    calls.push_back("scanlines " + std::to_string(denominator));
    return 1;
  }
  int ReadProgressiveScanline(CCodec_JpegProgressiveContext*, uint8_t*) override {
    calls.push_back("read");
    return 1;
  }
  uint32_t GetRemainingInput(CCodec_JpegProgressiveContext*, const uint8_t**) override {
    calls.push_back("remaining");
    return 3;
  }
};

TEST(JpegModule, EveryOperationGoesToTheProviderWhileOneIsSet) {
  CCodec_JpegModule module;
  RecordingProvider provider;
  module.SetProvider(&provider);
  const uint8_t data[10] = {};
  {
    // The inner scope deletes the decoder before the next operation, which is why "destroy" comes
    // ahead of "info 10" in the expected list.
    std::unique_ptr<ICodec_ScanlineDecoder> d(module.CreateDecoder(data, 10, 2, 3, 1, 1));
    ASSERT_NE(d, nullptr);
    d->ScaleTo(2, 3);
    // Compares addresses, not contents: the provider's row has to come through without a copy.
    EXPECT_EQ(d->GetLine(0), provider.row);
    EXPECT_EQ(d->GetSourceOffset(), 77);
  }
  int w = 0, h, c, b, t;
  EXPECT_EQ(module.LoadImageInfo(data, 10, w, h, c, b, t, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(w, 5);
  uint8_t* out = nullptr;
  uint32_t outSize = 0;
  // The null source is never looked at, since the provider records just the quality.
  EXPECT_EQ(module.Encode(nullptr, out, outSize, 42, nullptr, 0, nullptr), 1);
  CCodec_JpegProgressiveContext* ctx = module.StartProgressive();
  module.FeedInput(ctx, data, 10);
  EXPECT_EQ(module.ReadProgressiveHeader(ctx, w, h, c, nullptr), 2);
  EXPECT_EQ(module.StartProgressiveScanlines(ctx, 4), 1);
  EXPECT_EQ(module.ReadProgressiveScanline(ctx, nullptr), 1);
  EXPECT_EQ(module.GetRemainingInput(ctx, nullptr), 3u);
  module.FinishProgressive(ctx);
  // The order is part of the check. "rewind" stands between "scale" and "line" though the test
  // never asks for it: the decoder rewinds by itself before its first row, and not already in
  // ScaleTo.
  const std::vector<std::string> want = {
      "create 10 2 3 1 1", "scale 2 3", "rewind", "line", "destroy", "info 10", "encode 42",
      "start", "feed 10", "header", "scanlines 4", "read", "remaining", "finish"};
  EXPECT_EQ(provider.calls, want);
  // Without the provider the library path is back: an empty buffer fails.
  module.SetProvider(nullptr);
  EXPECT_EQ(module.CreateDecoder(data, 10, 2, 3, 1, 1), nullptr);
}

// Release is a slot of the module's decoder class, not of the scanline
// interface, so the test reaches it through that class. It deletes the
// decoder: a provider's context is destroyed once; a decoder of the library
// path that has started decompressing frees its structure and buffers (a
// leak would show under the sanitizers).
TEST(JpegModule, ReleaseDeletesTheDecoder) {
  CCodec_JpegModule module;
  RecordingProvider provider;
  module.SetProvider(&provider);
  const uint8_t data[10] = {};
  // Held as a plain pointer because Release deletes the object; a unique_ptr would delete it a
  // second time.
  auto* forwarded = dynamic_cast<CCodec_JpegDecoder*>(module.CreateDecoder(data, 10, 2, 3, 1, 1));
  ASSERT_NE(forwarded, nullptr);
  forwarded->Release();
  // No row was asked for, so neither "rewind" nor "line" appears, and the context is destroyed
  // exactly once.
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"create 10 2 3 1 1", "destroy"}));
  // Needed before the second half: with the provider still set, the next decoder would be a
  // forwarding one too.
  module.SetProvider(nullptr);

  const std::vector<uint8_t> jpeg = zr_test::ReadDataFile("jpeg/camera_gray.jpg");
  auto* own = dynamic_cast<CCodec_JpegDecoder*>(
      module.CreateDecoder(jpeg.data(), static_cast<uint32_t>(jpeg.size()), 512, 512, 1, 0));
  ASSERT_NE(own, nullptr);
  own->ScaleTo(512, 512);
  // Reading row 10 of 512 starts the decompression and leaves it unfinished, so Release meets a
  // decoder in the middle of its work.
  ASSERT_NE(own->GetLine(10), nullptr);
  own->Release();
}

}  // namespace
