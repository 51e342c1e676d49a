// The JPEG encoder against libjpeg-turbo's cjpeg, its markers read back by
// the header reader and ImageMagick, and push decoding against djpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "core/codecs/codec_jpeg.h"
#include "core/codecs/codec_scanline.h"
#include "core/graphics/zr_dib.h"
#include "jpeg_test_util.h"
#include "zr_temp_dir.h"

namespace {

using jpeg_test::Pnm;

// Returns the encoded file, or an empty vector when Encode does not return success. The failure is
// recorded with EXPECT rather than ASSERT, so callers carry on with the empty result and must not
// take it for a valid JPEG.
std::vector<uint8_t> EncodeBitmap(CCodec_JpegModule& module, const CZR_DIBSource* bitmap,
                                  int quality, const std::vector<uint8_t>& icc = {},
                                  CCodec_ImageAttribute* attributes = nullptr) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  const int ok = module.Encode(bitmap, out, size, quality, icc.empty() ? nullptr : icc.data(),
                               static_cast<uint32_t>(icc.size()), attributes);
  std::vector<uint8_t> bytes;
  // The bytes are copied while the codec's buffer is still allocated; the release below applies
  // whether or not encoding succeeded.
  if (ok) bytes.assign(out, out + size);
  ZR_MemFree(out, 0);
  EXPECT_EQ(ok, 1);
  return bytes;
}

// A bitmap of a format filled from grey or R, G, B pixels.
std::unique_ptr<CZR_DIBitmap> MakeBitmap(int width, int height, uint32_t format,
                                         const std::vector<uint8_t>& pixels, int channels) {
  auto bitmap = std::make_unique<CZR_DIBitmap>();
  EXPECT_TRUE(bitmap->Create(width, height, format));
  const int step = bitmap->GetBPP() / 8;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap->ScanlineAt(y);
    for (int x = 0; x < width; ++x) {
      // The source pixels are packed with no gap between rows, whereas bitmap rows are reached
      // through ScanlineAt, so no row stride is assumed. With width 600 and 3 channels, pixel x=2,
      // y=1 starts at byte (600 + 2) * 3 = 1806.
      const uint8_t* p = pixels.data() + (size_t(y) * width + x) * channels;
      uint8_t* q = row + x * step;
      if (channels == 1) {
        q[0] = p[0];
      } else {
        // The bitmap stores colour as B, G, R, the reverse of the source order.
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        if (step == 4) q[3] = static_cast<uint8_t>(x * 7 + y);  // not colour: must be dropped
      }
    }
  }
  return bitmap;
}

// The segments before the first scan: (marker, data length).
std::vector<std::pair<int, size_t>> Segments(const std::vector<uint8_t>& jpeg) {
  std::vector<std::pair<int, size_t>> out;
  // Skips the two-byte start-of-image marker, which has no length field.
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const int marker = jpeg[pos + 1];
    const size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
    // A segment's big-endian length counts its own two bytes but not the marker. A length of 16
    // therefore means 14 data bytes, with the next marker 18 bytes after this one.
    out.emplace_back(marker, length - 2);
    // Entropy-coded data follows the scan header, and it can no longer be walked by segment
    // lengths.
    if (marker == 0xDA) break;
    pos += 2 + length;
  }
  return out;
}

// Encodes the same pixels with the module and with cjpeg and demands identical files, so a change
// to tables, marker order or rounding in the encoder fails here even if the picture looks the
// same.
TEST(JpegEncoder, EqualsCjpegForGreyRgbAndArgbBitmaps) {
  CCodec_JpegModule module;
  zr_test::TempDir dir;
  const std::string camera = zr_test::DataPath("photos/camera.png");
  const std::string coffee = zr_test::DataPath("photos/coffee.png");
  const std::vector<uint8_t> grey = jpeg_test::MagickPixels(camera, "gray");
  const std::vector<uint8_t> rgb = jpeg_test::MagickPixels(coffee, "rgb");
  // MakeBitmap indexes these vectors without checking their size, so a failed or differently sized
  // conversion has to stop the test here.
  ASSERT_EQ(grey.size(), 512u * 512);
  ASSERT_EQ(rgb.size(), 600u * 400 * 3);
  jpeg_test::WritePnm(dir.Sub("camera.pgm"), 512, 512, 1, grey);
  jpeg_test::WritePnm(dir.Sub("coffee.ppm"), 600, 400, 3, rgb);
  struct Case {
    const char* what;
    std::unique_ptr<CZR_DIBitmap> bitmap;
    std::string pnm, options;
  };
  // All three colour cases compare against the same PPM, so the fourth byte of the 32-bit formats
  // must leave no trace in the output. cjpeg halves chroma by default, and "-sample 1x1" turns
  // that off to match the encoder; grey has no chroma and needs no option.
  Case cases[] = {
      {"grey", MakeBitmap(512, 512, 0x008, grey, 1), dir.Sub("camera.pgm"), ""},
      {"24 bpp", MakeBitmap(600, 400, 0x018, rgb, 3), dir.Sub("coffee.ppm"), "-sample 1x1"},
      {"32 bpp", MakeBitmap(600, 400, 0x020, rgb, 3), dir.Sub("coffee.ppm"), "-sample 1x1"},
      {"ARGB", MakeBitmap(600, 400, 0x220, rgb, 3), dir.Sub("coffee.ppm"), "-sample 1x1"},
  };
  for (const Case& c : cases) {
    for (int quality : {50, 75, 90}) {
      SCOPED_TRACE(std::string(c.what) + " at quality " + std::to_string(quality));
      const std::vector<uint8_t> want = jpeg_test::Capture(
          "cjpeg -quality " + std::to_string(quality) + " " + c.options + " " +
              jpeg_test::Quote(c.pnm),
          "libjpeg-turbo-progs");
      const std::vector<uint8_t> got = EncodeBitmap(module, c.bitmap.get(), quality);
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(got == want) << got.size() << " vs " << want.size() << " bytes";
    }
  }
}

TEST(JpegEncoder, PaletteBitmapEncodesAsItsRgbCopy) {
  CCodec_JpegModule module;
  CZR_DIBitmap palette;
  ASSERT_TRUE(palette.Create(37, 23, 0x008));
  std::mt19937 rng(3);
  for (int i = 0; i < 256; ++i) palette.SetPaletteColour(i, 0xFF000000u | (rng() & 0xFFFFFF));
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) palette.ScanlineAt(y)[x] = static_cast<uint8_t>(rng());
  std::unique_ptr<CZR_DIBitmap> copy(palette.CopyAsFormat(0x018));
  ASSERT_NE(copy, nullptr);
  // Two failed encodes would compare equal as empty vectors, but EncodeBitmap has already recorded
  // a failure for each.
  EXPECT_TRUE(EncodeBitmap(module, &palette, 80) == EncodeBitmap(module, copy.get(), 80));

  // Below 8 bits per pixel, and palettes other than plain 8 bpp, are refused.
  CZR_DIBitmap mono;
  ASSERT_TRUE(mono.Create(8, 8, 0x001));
  uint8_t* out = nullptr;
  uint32_t size = 0;
  // Encode is called directly because EncodeBitmap expects success. A refusal must also leave the
  // output pointer null, which is checked after both calls.
  EXPECT_EQ(module.Encode(&mono, out, size, 75, nullptr, 0, nullptr), 0);
  EXPECT_EQ(module.Encode(nullptr, out, size, 75, nullptr, 0, nullptr), 0);
  EXPECT_EQ(out, nullptr);
}

TEST(JpegEncoder, CmykComesBackThroughTheDecoder) {
  CCodec_JpegModule module;
  const std::vector<uint8_t> rgb =
      jpeg_test::MagickPixels(zr_test::DataPath("photos/coffee.png"), "rgb");
  ASSERT_EQ(rgb.size(), 600u * 400 * 3);
  CZR_DIBitmap cmyk;
  ASSERT_TRUE(cmyk.Create(600, 400, 0x420));
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 600; ++x) {
      const uint8_t* p = &rgb[(size_t(y) * 600 + x) * 3];
      // The grey part common to all three inks moves into K. RGB (200, 150, 100) gives k = 55 and
      // then C, M, Y = 0, 50, 100. As k is taken from the largest component, none of the
      // subtractions below can go negative.
      const int k = 255 - std::max({p[0], p[1], p[2]});
      uint8_t* q = cmyk.ScanlineAt(y) + 4 * x;
      q[0] = static_cast<uint8_t>(255 - p[0] - k);
      q[1] = static_cast<uint8_t>(255 - p[1] - k);
      q[2] = static_cast<uint8_t>(255 - p[2] - k);
      q[3] = static_cast<uint8_t>(k);
    }
  }
  const std::vector<uint8_t> jpeg = EncodeBitmap(module, &cmyk, 90);
  int w, h, c, bpc, transformed;
  // The header has to be read first, since CreateDecoder is given the size, component count and
  // transform flag found here.
  ASSERT_EQ(module.LoadImageInfo(jpeg.data(), static_cast<uint32_t>(jpeg.size()), w, h, c, bpc,
                                 transformed, nullptr, nullptr, nullptr),
            1);
  ASSERT_EQ(c, 4);
  std::unique_ptr<ICodec_ScanlineDecoder> d(module.CreateDecoder(
      jpeg.data(), static_cast<uint32_t>(jpeg.size()), w, h, c, transformed));
  ASSERT_NE(d, nullptr);
  int peak = 0;
  double total = 0;
  for (int y = 0; y < 400; ++y) {
    const uint8_t* row = d->GetLine(y);
    ASSERT_NE(row, nullptr);
    for (int i = 0; i < 600 * 4; ++i) {
      // The decoder delivers CMYK inverted, so an ink value of 55 is expected as about 200 in the
      // row and is flipped back before comparing.
      const int error = std::abs((255 - row[i]) - cmyk.ScanlineAt(y)[i]);
      peak = std::max(peak, error);
      total += error;
    }
  }
  // Quality 90 without subsampling: small on average, bounded at edges.
  EXPECT_LE(peak, 48);
  EXPECT_LT(total / (600.0 * 400 * 4), 1.5);
}

// A store whose tags the test does not parse.
class NoTagStore : public CCodec_ExifTagStore {
 public:
  // Reports every tag as absent and leaves the output value untouched.
  bool GetTagValue(uint16_t, float&) override { return false; }
};

TEST(JpegEncoder, MarkersComeBackThroughTheHeaderReader) {
  CCodec_JpegModule module;
  zr_test::TempDir dir;
  CZR_DIBitmap bitmap;
  ASSERT_TRUE(bitmap.Create(16, 16, 0x018));
  bitmap.Clear(0xFF336699);
  std::mt19937 rng(11);
  // All random data comes from one seeded generator, so runs repeat exactly, but adding or
  // reordering calls changes the bytes of every later one.
  auto randomBytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  const std::vector<uint8_t> realIcc =
      zr_test::ReadFileBytes("/usr/share/color/icc/ghostscript/default_rgb.icc");
  ASSERT_FALSE(realIcc.empty()) << "default_rgb.icc missing (is libgs-common installed?)";
  // A segment holds at most 65533 data bytes, and the 14-byte ICC header leaves 65519 for the
  // profile. The expected count is size / 65519 + 1: 200,000 bytes fill three chunks and put 3,443
  // in a fourth, and an exact multiple adds an empty one. The last case would need 256 chunks,
  // more than the one-byte chunk count can hold, so the image is expected without any profile.
  struct Case {
    const char* what;
    std::vector<uint8_t> icc;
    size_t app2Markers;
    bool readBack;
  } cases[] = {
      {"Ghostscript's sRGB profile", realIcc, 1, true},
      {"one full chunk and an empty one", randomBytes(65519), 2, true},
      {"200,000 bytes", randomBytes(200000), 4, true},
      {"more than 254 full chunks", randomBytes(255 * 65519), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> jpeg = EncodeBitmap(module, &bitmap, 75, c.icc);
    size_t app2 = 0;
    for (auto& s : Segments(jpeg)) app2 += s.first == 0xE2;
    EXPECT_EQ(app2, c.app2Markers);
    uint8_t* icc = nullptr;
    uint32_t iccSize = 0;
    int w, h, comps, bpc, transformed;
    ASSERT_EQ(module.LoadImageInfo(jpeg.data(), static_cast<uint32_t>(jpeg.size()), w, h, comps,
                                   bpc, transformed, &icc, &iccSize, nullptr),
              1);
    // The reader hands over a buffer that the test must release, so the profile is copied out
    // first.
    const std::vector<uint8_t> back(icc, icc + iccSize);
    ZR_MemFree(icc, 0);
    EXPECT_TRUE(back == (c.readBack ? c.icc : std::vector<uint8_t>()));
    // Compares pointers, not text, which works because the loop refers to the array's own
    // elements. Only the first case holds a real profile that ImageMagick can extract; the others
    // are random bytes.
    if (c.what == cases[0].what) {
      zr_test::Spit(dir.Sub("icc.jpg"), std::string(jpeg.begin(), jpeg.end()));
      jpeg_test::Capture("convert " + dir.Sub("icc.jpg") + " " + dir.Sub("out.icc"), "imagemagick");
      const std::string magick = zr_test::Slurp(dir.Sub("out.icc"));
      EXPECT_EQ(magick, std::string(realIcc.begin(), realIcc.end()));
    }
  }

  // Exif of 70,000 bytes in two APP1 markers; author, time and resolution.
  NoTagStore store;
  const std::vector<uint8_t> exif = randomBytes(70000);
  store.m_pRawData = static_cast<uint8_t*>(ZR_MemAlloc(exif.size(), 1, 0));
  std::memcpy(store.m_pRawData, exif.data(), exif.size());
  store.m_nRawSize = static_cast<int32_t>(exif.size());
  CCodec_ImageAttribute attributes;
  attributes.m_pExifStore = &store;
  attributes.m_sAuthor = "Ada Lovelace";
  std::strcpy(attributes.m_szTime, "2026:12:13 02:40:00");
  // The two resolutions differ so that swapping the axes would show.
  attributes.m_nXResolution = 300;
  attributes.m_nYResolution = 150;
  attributes.m_wResolutionUnit = 1;
  const std::vector<uint8_t> jpeg = EncodeBitmap(module, &bitmap, 75, {}, &attributes);
  std::vector<size_t> app1;
  for (auto& s : Segments(jpeg))
    if (s.first == 0xE1) app1.push_back(s.second);
  // Each APP1 segment repeats the 6-byte Exif prefix, leaving 65533 - 6 = 65527 bytes for data;
  // the remaining 70,000 - 65,527 = 4,473 go into the second.
  EXPECT_EQ(app1, (std::vector<size_t>{65527 + 6, 4473 + 6}));

  // Reading into a fresh store and attribute object means matching values can only have come from
  // the file.
  NoTagStore readStore;
  CCodec_ImageAttribute read;
  read.m_pExifStore = &readStore;
  int w, h, comps, bpc, transformed;
  ASSERT_EQ(module.LoadImageInfo(jpeg.data(), static_cast<uint32_t>(jpeg.size()), w, h, comps,
                                 bpc, transformed, nullptr, nullptr, &read),
            1);
  // Must be fatal, as the memcmp below reads the full 70,000 bytes from the store.
  ASSERT_EQ(readStore.m_nRawSize, 70000);
  EXPECT_EQ(std::memcmp(readStore.m_pRawData, exif.data(), exif.size()), 0);
  EXPECT_STREQ(read.m_sAuthor.c_str(), "Ada Lovelace");
  EXPECT_STREQ(read.m_szTime, "2026:12:13 02:40:00");
  EXPECT_EQ(read.m_nXResolution, 300);
  EXPECT_EQ(read.m_nYResolution, 150);
  EXPECT_EQ(read.m_wResolutionUnit, 1);
}

// Push decoding: `piece` new bytes a feed, each after the unread rest.
Pnm PushDecode(CCodec_JpegModule& module, const std::vector<uint8_t>& data, size_t piece) {
  Pnm out;
  CCodec_JpegProgressiveContext* ctx = module.StartProgressive();
  if (!ctx) {
    ADD_FAILURE() << "no context";
    return out;
  }
  size_t pos = 0;
  std::vector<uint8_t> buffer;
  // Supplies the next piece and returns false once all data has been handed over. With 3 bytes
  // unread and a piece of 1, the codec is given a new 4-byte buffer.
  auto feed = [&]() {
    if (pos >= data.size()) return false;
    const uint8_t* rest = nullptr;
    const uint32_t left = module.GetRemainingInput(ctx, &rest);
    // The unread tail is copied before the buffer is replaced, since it may lie inside that
    // buffer.
    std::vector<uint8_t> next(rest, rest + left);
    const size_t n = std::min(piece, data.size() - pos);
    next.insert(next.end(), data.begin() + pos, data.begin() + pos + n);
    pos += n;
    // The buffer lives outside the lambda so the fed bytes stay valid until the next feed. After
    // the swap, the old storage is released only when the lambda returns, by which time the codec
    // has been given the new one.
    buffer.swap(next);
    module.FeedInput(ctx, buffer.data(), static_cast<uint32_t>(buffer.size()));
    return true;
  };
  feed();
  int result, components = 0;
  // Result 2 asks for more input and 0 means the header is complete. If the data runs out first,
  // the result stays 2, the check below fails and both later stages are skipped.
  while ((result = module.ReadProgressiveHeader(ctx, out.width, out.height, components,
                                                nullptr)) == 2 &&
         feed()) {
  }
  EXPECT_EQ(result, 0);
  while (result == 0 && !module.StartProgressiveScanlines(ctx, 1))
    if (!feed()) result = 1;
  out.channels = components;
  std::vector<uint8_t> row(size_t(out.width) * components);
  for (int y = 0; result == 0 && y < out.height; ++y) {
    // A false return means the row is not ready, so the same row is requested again after each
    // feed.
    while (!module.ReadProgressiveScanline(ctx, row.data())) {
      if (!feed()) {
        ADD_FAILURE() << "input ended at row " << y;
        result = 1;
        break;
      }
    }
    out.pixels.insert(out.pixels.end(), row.begin(), row.end());
  }
  module.FinishProgressive(ctx);
  return out;
}

TEST(JpegProgressive, FedWholeOrByteByByteEqualsDjpeg) {
  CCodec_JpegModule module;
  for (const char* name : {"coffee_progressive.jpg", "chelsea_restart.jpg",
                           "hubble_deep_field.jpg"}) {
    const std::string path = zr_test::DataPath(std::string("jpeg/") + name);
    const std::vector<uint8_t> data = zr_test::ReadFileBytes(path);
    const Pnm want = jpeg_test::Djpeg(path, 1);
    // The first size delivers everything in one feed; the second makes the decoder stop and resume
    // at every byte boundary, yet both must give the same pixels.
    for (size_t piece : {data.size(), size_t(1)}) {
      SCOPED_TRACE(std::string(name) + " in pieces of " + std::to_string(piece));
      const Pnm got = PushDecode(module, data, piece);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      EXPECT_TRUE(got.pixels == want.pixels);
    }
  }
}

// Checks no decoded pixels: damaged files may be rejected or partly decoded, as long as every call
// returns.
TEST(JpegProgressive, HostileInputEndsCleanly) {
  CCodec_JpegModule module;
  std::mt19937 rng(5);
  for (const std::string& name : jpeg_test::SampleFiles()) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data = zr_test::ReadDataFile("jpeg/" + name);
    for (int i = 0; i < 4; ++i) {
      // Keeps one to four fifths of the file: 200, 400, 600 and 800 bytes of a 1000-byte one. A
      // sample needs at least 5 bytes, or the modulo below would divide by zero.
      std::vector<uint8_t> damaged(data.begin(), data.begin() + data.size() * (i + 1) / 5);
      // Overwrites three bytes within the first 3000, the region where the headers sit.
      for (int j = 0; j < 3; ++j)
        damaged[rng() % std::min<size_t>(damaged.size(), 3000)] = static_cast<uint8_t>(rng());
      CCodec_JpegProgressiveContext* ctx = module.StartProgressive();
      ASSERT_NE(ctx, nullptr);
      module.FeedInput(ctx, damaged.data(), static_cast<uint32_t>(damaged.size()));
      int w = 0, h = 0, c = 0;
      // The shift runs through 1, 2, 4 and 8 over the four rounds, while the row buffer is
      // allocated for the full width each time.
      if (module.ReadProgressiveHeader(ctx, w, h, c, nullptr) == 0 &&
          module.StartProgressiveScanlines(ctx, 1 << (i % 4))) {
        std::vector<uint8_t> row(size_t(w) * c);
        // Nothing more is fed, so the loop relies on the reader returning false both when input
        // runs out and after the last row.
        while (module.ReadProgressiveScanline(ctx, row.data())) {
        }
      }
      module.FinishProgressive(ctx);
    }
    // A skip that runs past what has arrived is taken from the next feeds.
    CCodec_JpegProgressiveContext* ctx = module.StartProgressive();
    // Four bytes cover the start-of-image marker and the next marker but not that segment's
    // length, so the reader must ask for more input instead of reporting an error.
    std::vector<uint8_t> head(data.begin(), data.begin() + 4);
    module.FeedInput(ctx, head.data(), 4);
    int w, h, c;
    EXPECT_EQ(module.ReadProgressiveHeader(ctx, w, h, c, nullptr), 2);
    module.FinishProgressive(ctx);
  }
}

}  // namespace
