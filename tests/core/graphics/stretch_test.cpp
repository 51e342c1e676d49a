#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/graphics/zr_bitmapstorer.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_stretch.h"
#include "zr_test_data.h"
#include "bitmap_util.h"

namespace {

using zr_gfxtest::Bitmap;
using zr_gfxtest::Make;

// ---------------------------------------------------------------------------
// Bitmap storer.

TEST(BitmapStorerTest, RowsAndAlphaRows) {
  CZR_BitmapStorer storer;
  ASSERT_EQ(storer.SetInfo(3, 2, 0x218, nullptr), 1);
  const uint8_t colour[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
  const uint8_t alpha[4] = {10, 20, 30, 0};
  storer.ComposeScanline(1, colour, alpha);
  // A producer without an alpha row leaves the mask opaque.
  storer.ComposeScanline(0, colour, nullptr);
  Bitmap b(storer.Detach());
  ASSERT_TRUE(b);
  EXPECT_EQ(storer.Detach(), nullptr);
  EXPECT_EQ(memcmp(b->ScanlineAt(1), colour, 9), 0);
  EXPECT_EQ(memcmp(b->ScanlineAt(0), colour, 9), 0);
  EXPECT_EQ(b->AlphaMaskBitmap()->ScanlineAt(1)[2], 30);
  EXPECT_EQ(b->AlphaMaskBitmap()->ScanlineAt(0)[2], 0xFF);
}

TEST(BitmapStorerTest, FailedInfoAndPalette) {
  CZR_BitmapStorer failed;
  EXPECT_EQ(failed.SetInfo(0, 5, 0x018, nullptr), 0);
  EXPECT_EQ(failed.Detach(), nullptr);
  {
    CZR_BitmapStorer dropped;  // destroyed with its bitmap (leak-checked)
    uint32_t pal[256];
    for (int i = 0; i < 256; ++i) pal[i] = 0xFF000000u | i;
    ASSERT_EQ(dropped.SetInfo(4, 4, 0x008, pal), 1);
    EXPECT_EQ(dropped.GetBitmap()->GetPalette()[200], 0xFF0000C8u);
  }
}

// ---------------------------------------------------------------------------
// Small stretches with known answers.

TEST(StretchTest, OneBitSourceBecomesGreyWithInterpolatedPalette) {
  Bitmap src = Make(8, 2, 0x001);
  const uint32_t pal[2] = {0xFF000000, 0xFFFFFFFF};
  src->AssignPalette(pal, 2);
  src->ScanlineAt(0)[0] = 0xF0;
  Bitmap out(src->StretchCopy(4, 1, 0));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetFormat(), 0x008u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out->GetPalette()[i], 0xFF000000u | i * 0x010101u);
  // 8x2 to 4x1 averages 2x2 blocks: the top half set.
  EXPECT_EQ(out->ScanlineAt(0)[0], 127);
  EXPECT_EQ(out->ScanlineAt(0)[3], 0);
}

// A one-bit mask stretches into an 8-bit mask: one coverage byte a pixel
// (it used to stay 1 bpp while the rows were written a byte a pixel).
TEST(StretchTest, OneBitMaskBecomesAnEightBitMask) {
  Bitmap src = Make(40, 4, 0x101);
  for (int y = 0; y < 4; ++y) std::memset(src->ScanlineAt(y), 0xFF, 2);  // x 0..15 covered
  for (int flags : {0, int(ZR_STRETCH_QUICK)}) {
    Bitmap out(src->StretchCopy(120, 8, flags));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetFormat(), 0x108u);
    EXPECT_EQ(out->ScanlineAt(3)[0], 255);
    EXPECT_EQ(out->ScanlineAt(3)[119], 0);
  }
}

TEST(StretchTest, MirrorInBothModes) {
  Bitmap src = Make(5, 3, 0x018);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = src->ScanlineAt(y) + x * 3;
      p[0] = static_cast<uint8_t>(x * 40);
      p[1] = static_cast<uint8_t>(y * 70);
      p[2] = static_cast<uint8_t>(x * 10 + y);
    }
  for (int flags : {0, static_cast<int>(ZR_STRETCH_QUICK), static_cast<int>(ZR_STRETCH_NOSMOOTH)}) {
    SCOPED_TRACE(flags);
    Bitmap mx(src->StretchCopy(-5, 3, flags));
    Bitmap my(src->StretchCopy(5, -3, flags));
    ASSERT_TRUE(mx);
    ASSERT_TRUE(my);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(memcmp(mx->ScanlineAt(y) + x * 3, src->ScanlineAt(y) + (4 - x) * 3, 3), 0) << x << "," << y;
        EXPECT_EQ(memcmp(my->ScanlineAt(y) + x * 3, src->ScanlineAt(2 - y) + x * 3, 3), 0) << x << "," << y;
      }
  }
}

TEST(StretchTest, SameSizeClipsAndRefusals) {
  Bitmap src = Make(6, 4, 0x020);
  src->ScanlineAt(2)[4 * 3] = 77;
  ZR_IntRect clip{2, 1, 5, 3};
  Bitmap same(src->StretchCopy(6, 4, 0, &clip));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->GetWidth(), 3);
  EXPECT_EQ(same->GetHeight(), 2);
  EXPECT_EQ(same->ScanlineAt(1)[4], 77);
  ZR_IntRect outside{10, 10, 20, 20};
  EXPECT_EQ(src->StretchCopy(12, 8, 0, &outside), nullptr);
  EXPECT_EQ(src->StretchCopy(0, 8, 0), nullptr);
  EXPECT_EQ(src->StretchCopy(INT32_MIN, 8, 0), nullptr);
  // A result too large to create is refused cleanly.
  EXPECT_EQ(src->StretchCopy(0x40000000, 0x40000000, 0), nullptr);
  EXPECT_EQ(src->StretchCopy(-0x40000000, 3, ZR_STRETCH_QUICK), nullptr);
  // A clip of an enlargement equals the same part of the whole.
  Bitmap whole(src->StretchCopy(12, 8, ZR_STRETCH_BILINEAR));
  ZR_IntRect part{4, 2, 10, 6};
  Bitmap piece(src->StretchCopy(12, 8, ZR_STRETCH_NOSMOOTH, &part));
  Bitmap wholeNearest(src->StretchCopy(12, 8, ZR_STRETCH_NOSMOOTH));
  ASSERT_TRUE(whole && piece && wholeNearest);
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(memcmp(piece->ScanlineAt(y), wholeNearest->ScanlineAt(y + 2) + 16, 24), 0);
}

TEST(StretchTest, TransparentPixelsKeepThePreviousColour) {
  // Column 0 opaque red over rows 0-1, then fully transparent rows whose
  // colour bytes are green: the vertical pass keeps red there.
  Bitmap src = Make(1, 4, 0x220);
  for (int y = 0; y < 4; ++y) {
    uint32_t v = y < 2 ? 0xFFFF0000u : 0x0000FF00u;
    memcpy(src->ScanlineAt(y), &v, 4);
  }
  Bitmap out(src->StretchCopy(1, 8, ZR_STRETCH_BILINEAR));
  ASSERT_TRUE(out);
  for (int y = 0; y < 8; ++y) {
    uint32_t v;
    memcpy(&v, out->ScanlineAt(y), 4);
    EXPECT_EQ(v & 0xFFFFFF, 0xFF0000u) << y;
  }
  uint32_t last;
  memcpy(&last, out->ScanlineAt(7), 4);
  EXPECT_EQ(last >> 24, 0u);
}

TEST(StretchTest, ModestEnlargementIsBilinear) {
  Bitmap src = Make(10, 10, 0x018);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 30; ++x) src->ScanlineAt(y)[x] = static_cast<uint8_t>((x * 37 + y * 91) & 0xFF);
  Bitmap plain(src->StretchCopy(25, 25, 0));
  Bitmap bilinear(src->StretchCopy(25, 25, ZR_STRETCH_BILINEAR));
  ASSERT_TRUE(plain && bilinear);
  for (int y = 0; y < 25; ++y) EXPECT_EQ(memcmp(plain->ScanlineAt(y), bilinear->ScanlineAt(y), 75), 0);
  // Far beyond 8 times the area: nearest pixels.
  CZR_BitmapStorer storer;
  CZR_BitmapScaler big(&storer, src.get(), 0x018, 100, 100, ZR_IntRect{0, 0, 100, 100}, 0);
  EXPECT_EQ(big.GetEffectiveFlags(), 0);
  CZR_BitmapScaler modest(&storer, src.get(), 0x018, 25, 25, ZR_IntRect{0, 0, 25, 25}, 0);
  EXPECT_EQ(modest.GetEffectiveFlags(), ZR_STRETCH_BILINEAR);
  CZR_BitmapScaler quick(&storer, src.get(), 0x018, 25, 25, ZR_IntRect{0, 0, 25, 25},
                         ZR_STRETCH_NOSMOOTH | ZR_STRETCH_QUICK);
  EXPECT_EQ(quick.GetEffectiveFlags(), ZR_STRETCH_NOSMOOTH | ZR_STRETCH_QUICK);
}

// Source height * width * 8 is 2^32 here: computed in 64 bits it still
// allows the bilinear choice (in 32 bits it would wrap to 0).
TEST(StretchTest, AreaLimitIsComputedIn64Bits) {
  std::vector<uint8_t> tiny(64, 0);
  CZR_DIBitmap huge;
  ASSERT_TRUE(huge.Create(65536, 8192, 0x001, tiny.data(), 8192));
  CZR_BitmapStorer storer;
  CZR_BitmapScaler scaler(&storer, &huge, 0x008, 70000, 9000, ZR_IntRect{0, 0, 10, 10}, 0);
  EXPECT_EQ(scaler.GetEffectiveFlags(), ZR_STRETCH_BILINEAR);
}

TEST(StretchTest, PalettedAndMaskedSources) {
  // 8-bpp with a palette becomes RGB; with alpha, RGB with a mask.
  Bitmap src = Make(4, 4, 0x208);
  const uint32_t pal[2] = {0xFF0000FF, 0xFFFF0000};
  src->AssignPalette(pal, 2);
  for (int y = 0; y < 4; ++y) memset(src->ScanlineAt(y), 1, 4);
  memset(src->AlphaMaskBitmap()->ScanlineAt(0), 0x80, 4);
  Bitmap out(src->StretchCopy(2, 2, 0));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetFormat(), 0x218u);
  EXPECT_EQ(out->ScanlineAt(0)[2], 255);  // red un-premultiplied
  EXPECT_EQ(out->ScanlineAt(0)[0], 0);
  EXPECT_NEAR(out->AlphaMaskBitmap()->ScanlineAt(0)[0], (0x80 + 0xFF) / 2, 1);
  EXPECT_EQ(out->AlphaMaskBitmap()->ScanlineAt(1)[1], 0xFF);
  // Quick mode samples the mask too.
  Bitmap quick(src->StretchCopy(8, 8, ZR_STRETCH_QUICK));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->AlphaMaskBitmap()->ScanlineAt(1)[7], 0x80);
  EXPECT_EQ(quick->AlphaMaskBitmap()->ScanlineAt(2)[0], 0xFF);
}

// A 32-bit ARGB source and the same pixels as RGB with an alpha mask take
// different row paths through the engine; both give the same bytes, for
// shrinking, growing, bicubic, mirrored and clipped stretches, with
// transparent runs (whose colours the vertical pass keeps from above).
TEST(StretchTest, ArgbRowsEqualRgbRowsWithAMask) {
  const int w = 37, h = 23;
  Bitmap argb = Make(w, h, 0x220), masked = Make(w, h, 0x218);
  ASSERT_TRUE(masked->AlphaMaskBitmap());
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = argb->ScanlineAt(y) + 4 * x;
      for (int c = 0; c < 3; ++c) p[c] = next();
      const uint8_t r = next();
      p[3] = (y % 7 == 3 || x % 11 == 5) ? 0 : (r < 64 ? 255 : r);
      memcpy(masked->ScanlineAt(y) + 3 * x, p, 3);
      masked->AlphaMaskBitmap()->ScanlineAt(y)[x] = p[3];
    }
  struct Case {
    int dw, dh, flags;
    ZR_IntRect clip;
  };
  const Case cases[] = {
      {80, 50, 0, {0, 0, 80, 50}},
      {80, 50, ZR_STRETCH_BILINEAR, {3, 5, 71, 44}},
      {80, 50, ZR_STRETCH_BICUBIC, {0, 0, 80, 50}},
      {13, 9, 0, {0, 0, 13, 9}},
      {-60, 31, ZR_STRETCH_BILINEAR, {0, 0, 60, 31}},
      {41, -70, ZR_STRETCH_BICUBIC, {2, 1, 39, 68}},
      {5, 3, ZR_STRETCH_BILINEAR, {0, 0, 5, 3}},
      {37, 46, 0, {0, 0, 37, 46}},
  };
  for (const Case& c : cases) {
    Bitmap a(argb->StretchCopy(c.dw, c.dh, c.flags, &c.clip));
    Bitmap m(masked->StretchCopy(c.dw, c.dh, c.flags, &c.clip));
    ASSERT_TRUE(a && m) << c.dw << "x" << c.dh;
    ASSERT_EQ(a->GetFormat(), 0x220u);
    ASSERT_EQ(m->GetFormat(), 0x218u);
    ASSERT_EQ(a->GetWidth(), m->GetWidth());
    ASSERT_EQ(a->GetHeight(), m->GetHeight());
    for (int y = 0; y < a->GetHeight(); ++y)
      for (int x = 0; x < a->GetWidth(); ++x) {
        const uint8_t* p = a->ScanlineAt(y) + 4 * x;
        const uint8_t* q = m->ScanlineAt(y) + 3 * x;
        ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2] &&
                    p[3] == m->AlphaMaskBitmap()->ScanlineAt(y)[x])
            << c.dw << "x" << c.dh << " flags " << c.flags << " at " << x << "," << y;
      }
  }
}

// ---------------------------------------------------------------------------
// Against a direct double-precision convolution and against ImageMagick.

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // R, G, B
};

Image RunConvert(const std::string& args, int w, int h) {
  Image img;
  std::string cmd = "convert " + args + " -depth 8 rgb:-";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return img;
  img.rgb.resize(static_cast<size_t>(w) * h * 3);
  size_t got = fread(img.rgb.data(), 1, img.rgb.size(), f);
  pclose(f);
  if (got != img.rgb.size()) return Image();
  img.w = w;
  img.h = h;
  return img;
}

Bitmap ToBitmap(const Image& img) {
  Bitmap b = Make(img.w, img.h, 0x018);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const uint8_t* s = &img.rgb[(static_cast<size_t>(y) * img.w + x) * 3];
      uint8_t* d = b->ScanlineAt(y) + x * 3;
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  return b;
}


// Separable weights of destination pixel x along one axis (double).
std::vector<std::pair<int, double>> RefWeights(int mode, int srcLen, int destLen, int x) {
  std::vector<std::pair<int, double>> w;
  double scale = static_cast<double>(srcLen) / destLen;
  auto clampAdd = [&](int j, double v) {
    j = j < 0 ? 0 : (j >= srcLen ? srcLen - 1 : j);
    for (auto& p : w)
      if (p.first == j) {
        p.second += v;
        return;
      }
    w.push_back({j, v});
  };
  if (mode == 0) {  // area
    double lo = x * scale, hi = lo + scale;
    for (int j = static_cast<int>(std::floor(lo)); j < hi; ++j) {
      double a = std::max(lo, static_cast<double>(j)), b = std::min(hi, j + 1.0);
      if (b > a) clampAdd(j, (b - a) / scale);
    }
    return w;
  }
  double c = (x + 0.5) * scale - 0.5;
  int base = static_cast<int>(std::floor(c));
  double t = c - base;
  if (mode == 1) {
    clampAdd(base, 1 - t);
    clampAdd(base + 1, t);
  } else {
    auto k = [](double s) {
      s = std::fabs(s);
      if (s <= 1) return s * s * s - 2 * s * s + 1;
      if (s < 2) return -s * s * s + 5 * s * s - 8 * s + 4;
      return 0.0;
    };
    for (int d = -1; d <= 2; ++d) clampAdd(base + d, k(d - t));
  }
  return w;
}

// Horizontal then vertical, intermediate values rounded and clamped to
// 0..255 like the engine's intermediate rows.
Image RefResample(const Image& src, int dw, int dh, int mode) {
  Image mid{dw, src.h, std::vector<uint8_t>(static_cast<size_t>(dw) * src.h * 3)};
  for (int x = 0; x < dw; ++x) {
    auto w = RefWeights(mode, src.w, dw, x);
    for (int y = 0; y < src.h; ++y)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (auto& p : w) s += p.second * src.rgb[(static_cast<size_t>(y) * src.w + p.first) * 3 + c];
        mid.rgb[(static_cast<size_t>(y) * dw + x) * 3 + c] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(s + 0.5))));
      }
  }
  Image out{dw, dh, std::vector<uint8_t>(static_cast<size_t>(dw) * dh * 3)};
  for (int y = 0; y < dh; ++y) {
    auto w = RefWeights(mode, src.h, dh, y);
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (auto& p : w) s += p.second * mid.rgb[(static_cast<size_t>(p.first) * dw + x) * 3 + c];
        out.rgb[(static_cast<size_t>(y) * dw + x) * 3 + c] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(s + 0.5))));
      }
  }
  return out;
}

struct Diff {
  int peak = 0;
  double mean = 0;
};

// Difference over the pixels at least `border` away from every edge.
Diff Compare(const CZR_DIBitmap* b, const Image& ref, int border) {
  Diff d;
  double sum = 0;
  long n = 0;
  for (int y = border; y < ref.h - border; ++y)
    for (int x = border; x < ref.w - border; ++x)
      for (int c = 0; c < 3; ++c) {
        int got = b->ScanlineAt(y)[x * 3 + 2 - c];
        int want = ref.rgb[(static_cast<size_t>(y) * ref.w + x) * 3 + c];
        int e = std::abs(got - want);
        d.peak = std::max(d.peak, e);
        sum += e;
        ++n;
      }
  d.mean = n ? sum / n : 0;
  return d;
}

class PhotoStretchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = zr_test::DataPath("photos/coffee.png");
    photo_ = RunConvert(path_, 600, 400);
    ASSERT_EQ(photo_.w, 600) << "convert (ImageMagick) could not read the photo";
    // A smaller crop keeps the enlargements quick.
    crop_ = RunConvert(path_ + " -crop 150x100+200+150 +repage", 150, 100);
    ASSERT_EQ(crop_.w, 150);
  }
  std::string path_;
  Image photo_, crop_;
};

TEST_F(PhotoStretchTest, AgreesWithDirectConvolution) {
  struct Case {
    const Image* src;
    int dw, dh, flags, mode, peak;
    double mean;
  };
  const Case cases[] = {
      // The engine truncates each pass's 16.16 sums where the reference
      // rounds, so the mean difference sits near one level (measured
      // 0.99, 0.97, 0.94, 0.82, 1.19, 1.09).
      {&photo_, 150, 100, 0, 0, 2, 1.05},                    // area, 1/4
      {&photo_, 257, 171, 0, 0, 2, 1.05},                    // area, non-integer
      {&crop_, 300, 200, ZR_STRETCH_BILINEAR, 1, 2, 1.0},    // bilinear, 2x
      {&crop_, 391, 237, ZR_STRETCH_BILINEAR, 1, 2, 1.0},    // bilinear, non-integer
      {&crop_, 300, 200, ZR_STRETCH_BICUBIC, 2, 5, 1.3},     // bicubic, 2x
      {&crop_, 391, 237, ZR_STRETCH_BICUBIC, 2, 5, 1.3},     // bicubic, non-integer
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.dw << "x" << cs.dh << " flags " << cs.flags);
    Bitmap src = ToBitmap(*cs.src);
    Bitmap out(src->StretchCopy(cs.dw, cs.dh, cs.flags));
    ASSERT_TRUE(out);
    Image ref = RefResample(*cs.src, cs.dw, cs.dh, cs.mode);
    // Bicubic taps at the edges are placed differently; compare inside.
    Diff d = Compare(out.get(), ref, cs.mode == 2 ? 3 : 0);
    EXPECT_LE(d.peak, cs.peak);
    EXPECT_LE(d.mean, cs.mean);
    RecordProperty("mean", std::to_string(d.mean));
  }
}

TEST_F(PhotoStretchTest, AgreesWithImageMagickAwayFromBorders) {
  struct Case {
    const Image* src;
    const char* args;
    int dw, dh, flags, peak;
    double mean;
  };
  const Case cases[] = {
      {&photo_, "-filter Box -resize 150x100!", 150, 100, 0, 2, 0.6},
      {&crop_, "-filter Triangle -resize 300x200!", 300, 200, ZR_STRETCH_BILINEAR, 2, 0.6},
      // ImageMagick keeps the overshoot of the horizontal pass where the
      // engine clamps its intermediate rows to 0..255; at a few strong edges
      // that moves the result by up to 16 levels (the double-precision
      // reference with clamped rows differs from ImageMagick by the same
      // 16). Measured: peak 15, mean 1.38.
      {&crop_, "-filter Cubic -define filter:b=0 -define filter:c=1 -resize 300x200!", 300, 200,
       ZR_STRETCH_BICUBIC, 16, 1.5},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.args);
    std::string input = cs.src == &photo_ ? path_ : path_ + " -crop 150x100+200+150 +repage";
    Image magick = RunConvert(input + " " + cs.args, cs.dw, cs.dh);
    ASSERT_EQ(magick.w, cs.dw);
    Bitmap src = ToBitmap(*cs.src);
    Bitmap out(src->StretchCopy(cs.dw, cs.dh, cs.flags));
    ASSERT_TRUE(out);
    Diff d = Compare(out.get(), magick, 4);
    EXPECT_LE(d.peak, cs.peak);
    EXPECT_LE(d.mean, cs.mean);
  }
}

}  // namespace
