// Compositing with a colour transform: the result equals compositing, with
// no transform, a source whose colours were translated beforehand. The
// stand-in ICC module maps each B, G, R triple through a fixed function, so
// a row that hands it alpha bytes, or 4-byte pixels as 3-byte ones, shows.
#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/graphics/zr_clipregion.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "icc_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The stand-in transform: in-bytes colour components to out-bytes ones.
struct Direction {
  // The two counts are also the byte steps between pixels in ConvertRow, so a row handed to it
  // must be packed, with no alpha or filler byte between colours. The four-byte buffer in
  // MapColour limits out to 4.
  int in, out;
};

// Output k is taken from input k + 1, wrapping round, and output 0 is inverted as well, so swapped
// or shifted components change the result. With in = out = 3, the bytes 10, 20, 30 give 20*3+1 =
// 61, inverted to 194, then 30*5+30 = 180, then 10*7+59 = 129.
void MapColour(const Direction& d, const uint8_t* in, uint8_t* out) {
  uint8_t tmp[4];
  for (int k = 0; k < d.out; ++k)
    tmp[k] = (uint8_t)(in[(k + 1) % d.in] * (2 * k + 3) + 29 * k + 1) ^ (k == 0 ? 0xFF : 0);
  // The result is gathered in tmp because out may be the same memory as in, and later outputs
  // still read earlier inputs.
  memcpy(out, tmp, d.out);
}

class MappingIcc : public zr_test::StubIccModule {
 public:
  // The transform handle is a Direction; the source may be the destination.
  void ConvertRow(CCodec_IccTransform* transform, uint8_t* dest, const uint8_t* src,
                  int pixels) override {
    const Direction& d = *reinterpret_cast<const Direction*>(transform);
    // In place, this forward walk needs out to be no larger than in: going from 3 to 4 bytes,
    // pixel 0 would overwrite byte 3, where pixel 1 begins.
    for (int i = 0; i < pixels; ++i) MapColour(d, src + i * d.in, dest + i * d.out);
  }
};

class CompositeWithTransform : public zr_test::IccModuleFixture {
 protected:
  // The base is constructed before icc_, so during its constructor the pointer may be stored but
  // not called through.
  CompositeWithTransform() : IccModuleFixture(&icc_) {}
  CCodec_IccTransform* Transform(Direction* d) { return reinterpret_cast<CCodec_IccTransform*>(d); }

  MappingIcc icc_;
};

std::unique_ptr<CZR_DIBitmap> RandomBitmap(int w, int h, uint32_t format, std::mt19937& rng) {
  auto bmp = std::make_unique<CZR_DIBitmap>();
  EXPECT_TRUE(bmp->Create(w, h, format));
  // The whole pitch is filled, so row padding and the fourth byte of 32-bit RGB hold noise that a
  // wrong pixel step would pick up.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < bmp->GetPitch(); ++x) bmp->ScanlineAt(y)[x] = (uint8_t)rng();
  if (CZR_DIBitmap* a = bmp->AlphaMaskBitmap())
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->ScanlineAt(y)[x] = (uint8_t)rng();
  return bmp;
}

std::unique_ptr<CZR_DIBitmap> Copy(const CZR_DIBitmap& src) {
  auto copy = std::make_unique<CZR_DIBitmap>();
  EXPECT_TRUE(copy->Create(src.GetWidth(), src.GetHeight(), src.GetFormat()));
  for (int y = 0; y < src.GetHeight(); ++y) {
    memcpy(copy->ScanlineAt(y), src.ScanlineAt(y), src.GetPitch());
    if (src.AlphaMaskBitmap())
      memcpy(copy->AlphaMaskBitmap()->ScanlineAt(y), src.AlphaMaskBitmap()->ScanlineAt(y),
             src.AlphaMaskBitmap()->GetPitch());
  }
  return copy;
}

bool IsCmyk(uint32_t format) { return (format & 0x400) != 0; }

// The source with every pixel's colour translated into a bitmap of format
// `to`; alpha (the fourth byte of ARGB or the mask) carried over untouched.
std::unique_ptr<CZR_DIBitmap> Translated(const CZR_DIBitmap& src, uint32_t to,
                                         const Direction& d) {
  auto out = std::make_unique<CZR_DIBitmap>();
  EXPECT_TRUE(out->Create(src.GetWidth(), src.GetHeight(), to));
  const int inStep = src.GetBPP() / 8, outStep = out->GetBPP() / 8;
  for (int y = 0; y < src.GetHeight(); ++y)
    for (int x = 0; x < src.GetWidth(); ++x) {
      const uint8_t* p = src.ScanlineAt(y) + x * inStep;
      uint8_t* q = out->ScanlineAt(y) + x * outStep;
      // Three components written into a 4-byte pixel leave byte 3 untouched, so the pixel is
      // cleared first.
      memset(q, 0, outStep);
      MapColour(d, p, q);
      // A value of -1 marks a source without alpha. A source with alpha needs a target that can
      // hold it, in byte 3 or in a mask; the pair list in the test keeps to that.
      int alpha = src.GetFormat() == 0x220 ? p[3]
                  : src.AlphaMaskBitmap()  ? src.AlphaMaskBitmap()->ScanlineAt(y)[x]
                                           : -1;
      if (alpha < 0) continue;
      if (to == 0x220)
        q[3] = (uint8_t)alpha;
      else
        out->AlphaMaskBitmap()->ScanlineAt(y)[x] = (uint8_t)alpha;
    }
  return out;
}

// Colour bytes and alpha equal; the fourth byte of 32-bit RGB carries nothing.
bool SameBitmap(const CZR_DIBitmap& a, const CZR_DIBitmap& b) {
  const int step = a.GetBPP() / 8;
  // In CMYK formats the fourth byte is the black component, so it counts as much as alpha does.
  const bool fourthIsAlpha = a.GetFormat() == 0x220 || IsCmyk(a.GetFormat());
  for (int y = 0; y < a.GetHeight(); ++y) {
    for (int x = 0; x < a.GetWidth(); ++x) {
      const uint8_t* p = a.ScanlineAt(y) + x * step;
      const uint8_t* q = b.ScanlineAt(y) + x * step;
      for (int k = 0; k < (fourthIsAlpha ? 4 : 3); ++k)
        if (p[k] != q[k]) {
          ADD_FAILURE() << "pixel " << x << "," << y << " byte " << k << ": " << (int)p[k]
                        << " vs " << (int)q[k];
          return false;
        }
    }
    if (a.AlphaMaskBitmap() &&
        memcmp(a.AlphaMaskBitmap()->ScanlineAt(y), b.AlphaMaskBitmap()->ScanlineAt(y),
               a.GetWidth()) != 0)
      return false;
  }
  return true;
}

}  // namespace

struct Pair {
  // translatedSrc has the colour family of dest and the alpha of src: 0x218 onto 0x420 is modelled
  // by a 0x620 source.
  uint32_t src, dest, translatedSrc;
};

TEST_F(CompositeWithTransform, EqualsCompositingPreTranslatedSources) {
  std::vector<Pair> pairs;
  for (uint32_t sf : {0x018u, 0x020u, 0x218u, 0x220u}) {
    for (uint32_t df : {0x018u, 0x020u, 0x218u, 0x220u}) pairs.push_back({sf, df, sf});
    for (uint32_t df : {0x420u, 0x620u}) pairs.push_back({sf, df, (sf & 0x200) ? 0x620u : 0x420u});
  }
  for (uint32_t sf : {0x420u, 0x620u}) {
    for (uint32_t df : {0x420u, 0x620u}) pairs.push_back({sf, df, sf});
    for (uint32_t df : {0x018u, 0x020u, 0x218u, 0x220u})
      pairs.push_back({sf, df, (sf & 0x200) ? 0x218u : 0x018u});
  }
  const int blends[] = {0, 1, 3, 9, 21, 24};
  std::mt19937 rng(125);
  for (const Pair& pair : pairs)
    for (int blend : blends)
      for (int clipped = 0; clipped < 2; ++clipped) {
        // These are colour components, not bytes per pixel: a 0x220 source onto 0x620 has in 3 and
        // out 4, although its pixels are 4 bytes apart.
        Direction dir{IsCmyk(pair.src) ? 4 : 3, IsCmyk(pair.translatedSrc) ? 4 : 3};
        auto src = RandomBitmap(23, 9, pair.src, rng);
        auto dest = RandomBitmap(21, 11, pair.dest, rng);
        auto expected = Copy(*dest);
        std::unique_ptr<CZR_ClipRegion> clip;
        if (clipped) {
          clip = std::make_unique<CZR_ClipRegion>();
          auto* mask = new CZR_CountedMask;
          ASSERT_TRUE(mask->Create(17, 9, 0x108));
          for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 17; ++x) mask->ScanlineAt(y)[x] = (uint8_t)rng();
          // The mask is 17 by 9, exactly the box (19 - 2 by 10 - 1), and the region takes over its
          // ownership.
          clip->SetBoxAndMask(ZR_IntRect{2, 1, 19, 10}, mask);
        }
        auto translated = Translated(*src, pair.translatedSrc, dir);
        // The rectangle ends at the destination's right and bottom edges (1 + 20 = 21, 1 + 10 =
        // 11), but the source has 9 rows, so rows 0 and 10 and column 0 of the destination must
        // stay as they were.
        int a = dest->BlendBitmap(1, 1, 20, 10, src.get(), 2, 0, blend, clip.get(), 0,
                                  Transform(&dir));
        int b = expected->BlendBitmap(1, 1, 20, 10, translated.get(), 2, 0, blend, clip.get(), 0,
                                      nullptr);
        ASSERT_EQ(a, b);
        // Equality alone would also hold if both calls were refused with 0, so success is demanded
        // separately.
        ASSERT_EQ(a, 1);
        EXPECT_TRUE(SameBitmap(*dest, *expected))
            << "src " << std::hex << pair.src << " dest " << pair.dest << std::dec << " blend "
            << blend << " clip " << clipped;
      }
}
