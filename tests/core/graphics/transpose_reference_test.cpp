// Transpose against its earlier form (transpose_reference.h) on random
// bitmaps: every depth, with and without an alpha mask, all four flips,
// random sizes and clips. Every byte of the result, padding included, must
// be the same.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "bitmap_util.h"
#include "core/graphics/zr_dib.h"
#include "core/simd/zr_simd_cpu.h"
#include "transpose_reference.h"

namespace {

using zr_gfxtest::Bitmap;
using zr_gfxtest::Make;

void Randomise(CZR_DIBitmap* b, std::mt19937& rng) {
  for (int y = 0; y < b->GetHeight(); ++y)
    for (int i = 0; i < b->GetPitch(); ++i) b->ScanlineAt(y)[i] = static_cast<uint8_t>(rng());
}

// The processor's own level, a level below AVX (SSE4.1: byte shuffles, no
// 512-bit permutes), then a level without byte shuffles or GFNI (SSE3), so
// that the three 24-bpp paths and both 32-row 1-bpp paths run.
const int kLevelCaps[] = {-1, 6, 4};

struct LevelCap {
  explicit LevelCap(int cap) { ZRHAL_SetCpuLevelCap(cap); }
  ~LevelCap() { ZRHAL_SetCpuLevelCap(-1); }
};

void ExpectSameBytes(const CZR_DIBitmap* got, const CZR_DIBitmap* want) {
  ASSERT_EQ(got->GetWidth(), want->GetWidth());
  ASSERT_EQ(got->GetHeight(), want->GetHeight());
  ASSERT_EQ(got->GetPitch(), want->GetPitch());
  for (int y = 0; y < got->GetHeight(); ++y)
    ASSERT_EQ(0, memcmp(got->ScanlineAt(y), want->ScanlineAt(y), got->GetPitch())) << "row " << y;
}

TEST(TransposeReference, TiledTranspositionGivesTheEarlierBytes) {
  const uint32_t kFormats[] = {0x001, 0x101, 0x008, 0x108, 0x018, 0x020, 0x220, 0x218, 0x208};
  std::mt19937 rng(32);
  for (uint32_t format : kFormats) {
    for (int iter = 0; iter < 60; ++iter) {
      const int w = 1 + static_cast<int>(rng() % (iter < 40 ? 40 : 300));
      const int h = 1 + static_cast<int>(rng() % (iter < 40 ? 40 : 300));
      Bitmap src = Make(w, h, format);
      Randomise(src.get(), rng);
      if (src->AlphaMaskBitmap()) Randomise(src->AlphaMaskBitmap(), rng);
      ZR_IntRect clip;
      clip.left = static_cast<int>(rng() % h);
      clip.top = static_cast<int>(rng() % w);
      clip.right = clip.left + 1 + static_cast<int>(rng() % (h - clip.left));
      clip.bottom = clip.top + 1 + static_cast<int>(rng() % (w - clip.top));
      const bool useClip = rng() % 3 != 0;
      ZR_IntRect full;
      full.right = h;
      full.bottom = w;
      const ZR_IntRect& rect = useClip ? clip : full;
      for (int flips = 0; flips < 12; ++flips) {
        const bool fx = flips & 1, fy = flips & 2;
        const LevelCap cap(kLevelCaps[flips >> 2]);
        SCOPED_TRACE(testing::Message() << "format " << format << " " << w << "x" << h
                                        << " flips " << (flips & 3) << " cap "
                                        << kLevelCaps[flips >> 2] << " clip " << rect.left << ","
                                        << rect.top << "-" << rect.right << "," << rect.bottom);
        Bitmap got(src->Transpose(fx, fy, useClip ? &clip : nullptr));
        ASSERT_TRUE(got);
        Bitmap want = Make(rect.Width(), rect.Height(), format);
        zr_transpose_reference::TransposePixels(src.get(), want.get(), src->GetBPP(), fx, fy,
                                                rect);
        if (src->AlphaMaskBitmap())
          zr_transpose_reference::TransposePixels(src->AlphaMaskBitmap(),
                                                  want->AlphaMaskBitmap(), 8, fx, fy, rect);
        ExpectSameBytes(got.get(), want.get());
        if (src->AlphaMaskBitmap()) ExpectSameBytes(got->AlphaMaskBitmap(), want->AlphaMaskBitmap());
      }
    }
  }
}

}  // namespace

// Sizes that reach the wide paths: 32 or 16 1-bpp rows by 64 result rows,
// 4 x 4 blocks of 32-bpp and 24-bpp pixels (with and without byte
// shuffles), 24-bpp words, result bands of 256 rows; whole and from a clip
// on a byte boundary.
TEST(TransposeReference, WidePathsGiveTheEarlierBytes) {
  const uint32_t kFormats[] = {0x001, 0x008, 0x018, 0x020, 0x220};
  const struct { int w, h; } kSizes[] = {{640, 35}, {130, 77}, {64, 16}, {300, 200}, {97, 54}};
  std::mt19937 rng(64);
  for (uint32_t format : kFormats) {
    for (const auto& size : kSizes) {
      Bitmap src = Make(size.w, size.h, format);
      Randomise(src.get(), rng);
      ZR_IntRect clip;
      clip.left = 3;
      clip.top = 8;
      clip.right = size.h;
      clip.bottom = size.w - 1;
      const ZR_IntRect* clips[] = {nullptr, &clip};
      for (const ZR_IntRect* c : clips) {
        ZR_IntRect rect;
        rect.right = size.h;
        rect.bottom = size.w;
        if (c) rect = *c;
        for (int flips = 0; flips < 12; ++flips) {
          const bool fx = flips & 1, fy = flips & 2;
          const LevelCap cap(kLevelCaps[flips >> 2]);
          SCOPED_TRACE(testing::Message() << "format " << format << " " << size.w << "x"
                                          << size.h << " flips " << (flips & 3) << " cap "
                                          << kLevelCaps[flips >> 2] << " clip " << !!c);
          Bitmap got(src->Transpose(fx, fy, c));
          ASSERT_TRUE(got);
          Bitmap want = Make(rect.Width(), rect.Height(), format);
          zr_transpose_reference::TransposePixels(src.get(), want.get(), src->GetBPP(), fx, fy,
                                                  rect);
          ExpectSameBytes(got.get(), want.get());
        }
      }
    }
  }
}
