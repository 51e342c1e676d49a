// Compositor families at their edges: the pixels where the engine's own
// rows decide differently from a first reading of the family formulas, and
// the cases the factory refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/graphics/zr_composite_codec.h"
#include "core/graphics/zr_rows.h"
#include "core/simd/zr_simd_blend.h"
#include "core/simd/zr_simd_cpu.h"
#include "core/simd/zr_simd_factory.h"
#include "core/simd/zr_simd_runners.h"
#include "tests/core/simd/families_row_util.h"
#include "tests/core/simd/zr_simd_model.h"

namespace {

constexpr int kWidth = 640;

struct Compositor {
  std::unique_ptr<CZRHAL_SIMDContext> c;
  Compositor(int index, int blend, int srcBpp, int destBpp, CCodec_IccTransform* t = nullptr)
      : c(ZRHAL_CreateCompositor(index, blend, kWidth, srcBpp, destBpp, t)) {}
  ~Compositor() {
    if (c) c->Reset();
  }
  CZRHAL_SIMDContext* get() const { return c.get(); }
};

// Rows of kWidth pixels, every pixel alike unless a test sets it.
std::vector<uint8_t> Pixels(std::initializer_list<uint8_t> pixel) {
  std::vector<uint8_t> row;
  for (int i = 0; i < kWidth; ++i) row.insert(row.end(), pixel);
  return row;
}
std::vector<uint8_t> Bytes(uint8_t v) { return std::vector<uint8_t>(kWidth, v); }

std::vector<uint8_t> PixelAt(const std::vector<uint8_t>& row, int i, int bpp) {
  return std::vector<uint8_t>(row.begin() + i * bpp, row.begin() + (i + 1) * bpp);
}
using V = std::vector<uint8_t>;

class FamilyEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ZRHAL_GetCpuLevel() < 7) GTEST_SKIP() << "the processor is below SSE4.2";
  }
};

// Opaque source onto ARGB with a blend and a clip: over alpha 0 the pixel
// takes the source colour with the clip as alpha; clip 0 leaves it.
TEST_F(FamilyEdges, OpaqueOntoTransparentArgbUnderAClip) {
  for (bool rgbOrder : {false, true}) {
    Compositor c(rgbOrder ? 23 : 7, ZRHAL_BLEND_MULTIPLY, 3, 4);
    ASSERT_NE(c.get(), nullptr);
    V src = Pixels({10, 20, 30}), dest = Pixels({200, 100, 50, 0}), clip = Bytes(100);
    clip[1] = 0;
    const int ok = rgbOrder ? ZRHAL_ComposeWithClip(c.get(), src.data(), dest.data(), clip.data())
                            : ZRHAL_ComposeRgb2ArgbBlendClip(c.get(), src.data(), dest.data(),
                                                             nullptr, clip.data());
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(PixelAt(dest, 0, 4), rgbOrder ? V({30, 20, 10, 100}) : V({10, 20, 30, 100}));
    EXPECT_EQ(PixelAt(dest, 1, 4), V({200, 100, 50, 0}));
  }
}

// Opaque 4-byte source onto R,G,B-ordered ARGB without a clip: over alpha 0
// the source's fourth byte becomes the alpha.
TEST_F(FamilyEdges, RgbOrderedArgbTakesTheSourcesFourthByte) {
  Compositor c(19, ZRHAL_BLEND_MULTIPLY, 4, 4);
  ASSERT_NE(c.get(), nullptr);
  V src = Pixels({10, 20, 30, 77}), dest = Pixels({200, 100, 50, 0});
  ASSERT_EQ(ZRHAL_ComposeNoClip(c.get(), src.data(), dest.data()), 1);
  EXPECT_EQ(PixelAt(dest, 0, 4), V({30, 20, 10, 77}));
}

// Opaque source onto grey with alpha, blend other than normal: over alpha 0
// the grey of the source with the clip as alpha; clip 0 leaves the pixel.
TEST_F(FamilyEdges, OpaqueOntoTransparentGreyUnderAClip) {
  Compositor c(29, ZRHAL_BLEND_MULTIPLY, 3, 1);
  ASSERT_NE(c.get(), nullptr);
  V src = Pixels({10, 20, 30}), dest = Bytes(200), alpha = Bytes(0), clip = Bytes(90);
  clip[1] = 0;
  ASSERT_EQ(ZRHAL_ComposeWithDestAlpha(c.get(), src.data(), dest.data(), clip.data(),
                                       alpha.data()),
            1);
  EXPECT_EQ(dest[0], (30 * 30 + 59 * 20 + 11 * 10) / 100);
  EXPECT_EQ(alpha[0], 90);
  EXPECT_EQ(dest[1], 200);
  EXPECT_EQ(alpha[1], 0);
}

// CMYK onto grey with alpha, no source alpha row: over alpha above 0 the
// blended grey, over alpha 0 the source's own grey.
TEST_F(FamilyEdges, CmykOntoGreyWithoutSourceAlpha) {
  Compositor c(31, ZRHAL_BLEND_MULTIPLY, 4, 1);
  ASSERT_NE(c.get(), nullptr);
  V src = Pixels({0, 0, 0, 0}), dest = Bytes(100), alpha = Bytes(128);
  alpha[1] = 0;
  uint8_t r, g, b;
  ZR_CompositeCmykToRgb(0, 0, 0, 0, r, g, b);
  const int grey = (30 * r + 59 * g + 11 * b) / 100;
  ASSERT_EQ(ZRHAL_ComposeArgb2Argb(c.get(), src.data(), dest.data(), nullptr, alpha.data(),
                                   nullptr),
            1);
  EXPECT_EQ(dest[0], grey * 100 / 255);
  EXPECT_EQ(alpha[0], 255);
  EXPECT_EQ(dest[1], grey);
  EXPECT_EQ(alpha[1], 255);
}

// Palette onto grey with alpha: the blend applies at full coverage too, and
// alpha 0 takes the palette grey with the effective alpha, even 0.
TEST_F(FamilyEdges, PaletteOntoGreyWithAlpha) {
  const uint8_t greys1[2] = {10, 200};
  std::vector<uint8_t> greys8(256, 200);
  for (bool oneBit : {true, false}) {
    Compositor c(oneBit ? 49 : 56, ZRHAL_BLEND_MULTIPLY, oneBit ? 0 : 1, 1);
    ASSERT_NE(c.get(), nullptr);
    V src = Bytes(oneBit ? 0xFF : 7), dest = Bytes(100), alpha = Bytes(128), clip = Bytes(255);
    alpha[1] = 0;
    clip[1] = 0;
    const auto* pal = reinterpret_cast<const uint32_t*>(oneBit ? greys1 : greys8.data());
    const int ok =
        oneBit ? ZRHAL_Compose1bppPal2Graya(c.get(), src.data(), dest.data(), clip.data(),
                                            alpha.data(), pal, 0)
               : ZRHAL_Compose8bppPal2Graya(c.get(), src.data(), dest.data(), clip.data(), pal,
                                            alpha.data(), nullptr);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(dest[0], 200 * 100 / 255) << oneBit;
    EXPECT_EQ(alpha[0], 255);
    EXPECT_EQ(dest[1], 200) << oneBit;
    EXPECT_EQ(alpha[1], 0);
  }
}

// 8-bit palette onto grey: an effective alpha of 0 leaves the pixel.
TEST_F(FamilyEdges, PaletteOntoGreyUnderNoAlpha) {
  Compositor c(57, ZRHAL_BLEND_NORMAL, 1, 1);
  ASSERT_NE(c.get(), nullptr);
  std::vector<uint8_t> greys(256, 200);
  V src = Bytes(3), dest = Bytes(100), srcAlpha = Bytes(0);
  ASSERT_EQ(ZRHAL_Compose8bppPal2Gray(c.get(), src.data(), dest.data(), nullptr,
                                      reinterpret_cast<const uint32_t*>(greys.data()),
                                      srcAlpha.data()),
            1);
  EXPECT_EQ(dest[0], 100);
}

// Palette onto ARGB without a source alpha row: alpha 0 under clip 0 takes
// the palette colour with alpha 0.
TEST_F(FamilyEdges, PaletteOntoTransparentArgbUnderClipZero) {
  const uint32_t pal2[2] = {0xFF102030u, 0xFF405060u};
  std::vector<uint32_t> pal256(256, 0xFF405060u);
  for (bool oneBit : {true, false}) {
    Compositor c(oneBit ? 51 : 58, 0, oneBit ? 0 : 1, 4);
    ASSERT_NE(c.get(), nullptr);
    V src = Bytes(0xFF), dest = Pixels({1, 2, 3, 0}), clip = Bytes(0);
    const int ok =
        oneBit ? ZRHAL_Compose1bppPal2Rgb(c.get(), src.data(), dest.data(), clip.data(), pal2, 0)
               : ZRHAL_Compose8bppPal2Rgb(c.get(), src.data(), dest.data(), clip.data(),
                                          pal256.data(), nullptr);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(PixelAt(dest, 0, 4), V({0x60, 0x50, 0x40, 0})) << oneBit;
  }
}

// Byte mask onto ARGB: sixteen mask bytes of 0 over alpha 0 still give the
// pixels the colour (with alpha 0); no block is skipped.
TEST_F(FamilyEdges, ByteMaskOfZerosOntoTransparentArgb) {
  for (int index : {43, 45}) {
    Compositor c(index, ZRHAL_BLEND_MULTIPLY, 1, 4);
    ASSERT_NE(c.get(), nullptr);
    V mask = Bytes(0), dest = Pixels({1, 2, 3, 0});
    ASSERT_EQ(ZRHAL_ComposeByteMask2Rgb(c.get(), mask.data(), dest.data(), nullptr, 255, 0x40,
                                        0x50, 0x60),
              1);
    const V want = index == 43 ? V({0x60, 0x50, 0x40, 0}) : V({0x40, 0x50, 0x60, 0});
    for (int i : {0, 15, 639}) EXPECT_EQ(PixelAt(dest, i, 4), want) << index << " " << i;
  }
}

// No caller asks for index 48: the rectangle fill against a per-pixel
// model, with and without destination alpha, on 3- and 4-byte pixels.
TEST_F(FamilyEdges, RectangleFillMatchesItsModel) {
  std::mt19937 rng(2506);
  for (int destBpp : {3, 4})
    for (int hasAlpha : {0, 1})
      for (int width : {640, 700})
        for (int alpha : {0, 1, 128, 254, 255}) {
          std::unique_ptr<CZRHAL_SIMDContext> c(
              ZRHAL_CreateCompositor(ZRHAL_COMP_COMPOSITE_RECT, 5, width, 4, destBpp, nullptr));
          ASSERT_NE(c, nullptr);
          zr_test::GuardedBuffer destBuf{size_t(width) * 4}, alphaBuf{size_t(width)};
          uint8_t* dest = destBuf.Tail(size_t(width) * destBpp);
          uint8_t* destAlpha = alphaBuf.Tail(size_t(width));
          zr_test::FillEdge(dest, size_t(width) * destBpp, rng);
          zr_test::FillEdge(destAlpha, size_t(width), rng);
          const std::vector<uint8_t> before(dest, dest + size_t(width) * destBpp);
          const std::vector<uint8_t> alphaBefore(destAlpha, destAlpha + width);
          const uint8_t colour[3] = {zr_test::EdgeByte(rng), zr_test::EdgeByte(rng), 77};
          ASSERT_EQ(c->SetRectLine(colour, dest, destAlpha, hasAlpha, 0x1234, alpha), 1);
          ASSERT_EQ(c->Compose(), 1);
          ASSERT_EQ(c->StoreLineWithAlpha(dest, destAlpha), 1);
          c->Reset();
          for (int i = 0; i < width; ++i) {
            const uint8_t* old = &before[size_t(i) * destBpp];
            int w = alpha, newAlpha = -1;
            if (hasAlpha) {
              const int da = destBpp == 4 ? old[3] : alphaBefore[i];
              newAlpha = zr_model::Union255(da, alpha);
              w = da == 0 ? 255 : alpha * 255 / newAlpha;
            }
            for (int k = 0; k < 3; ++k)
              ASSERT_EQ(dest[i * destBpp + k], zr_model::Lerp255(w, old[k], colour[k]))
                  << destBpp << " " << hasAlpha << " " << alpha << " pixel " << i;
            if (destBpp == 4)
              ASSERT_EQ(dest[i * 4 + 3], hasAlpha ? newAlpha : 255) << "pixel " << i;
            else
              ASSERT_EQ(destAlpha[i], hasAlpha ? newAlpha : alphaBefore[i]) << "pixel " << i;
          }
        }
}

// Normal-mode ARGB over ARGB without a clip (which the engine keeps on its
// own rows) still gives their bytes: blocks of opaque, of transparent and
// of mixed source pixels, over alpha 0, over opaque blocks and over any.
TEST_F(FamilyEdges, NormalArgbOverArgbWithoutAClip) {
  std::mt19937 rng(2507);
  for (int width : {640, 641, 650, 656, 700, 1024})
    for (int pattern = 0; pattern < 5; ++pattern) {
      std::unique_ptr<CZRHAL_SIMDContext> c(ZRHAL_CreateCompositor(1, 0, width, 4, 4, nullptr));
      ASSERT_NE(c, nullptr);
      zr_test::GuardedBuffer srcBuf{size_t(width) * 4}, wantBuf{size_t(width) * 4},
          gotBuf{size_t(width) * 4};
      const size_t n = size_t(width) * 4;
      uint8_t* src = srcBuf.Tail(n);
      uint8_t* want = wantBuf.Tail(n);
      uint8_t* got = gotBuf.Tail(n);
      zr_test::FillEdge(src, n, rng);
      zr_test::FillEdge(want, n, rng);
      for (int i = 0; i < width; ++i) {
        // Runs of 16 alike: opaque, transparent or mixed source alpha; the
        // last two patterns also make whole blocks of destination alpha 0
        // or 255.
        const int block = (i / 16 + pattern) % 3;
        if (block == 0) src[i * 4 + 3] = 255;
        if (block == 1) src[i * 4 + 3] = 0;
        if (pattern == 3 && (i / 16) % 2) want[i * 4 + 3] = 0;
        if (pattern == 4 && (i / 16) % 2) want[i * 4 + 3] = 255;
      }
      memcpy(got, want, n);
      ZR_RowArgbOnArgb(want, src, width, 0, nullptr, nullptr, nullptr);
      ASSERT_EQ(ZRHAL_ComposeArgb2Argb(c.get(), src, got, nullptr, nullptr, nullptr), 1);
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(got[i], want[i]) << "width " << width << " pattern " << pattern << " pixel "
                                   << i / 4 << " byte " << i % 4;
    }
}

// The indices whose classes use the blend type.
std::vector<int> BlendingIndices() {
  std::vector<int> v = {1,  6,  7,  11, 12, 13, 15, 16, 18, 19, 20, 21, 23, 24, 27, 28,
                        29, 30, 31, 32, 36, 37, 38, 39, 43, 44, 45, 46, 47, 49, 50, 56, 57};
  return v;
}

TEST(FamilyRefusals, BlendTypesWithoutAFunction) {
  zr_test::TableDirection dir{3, 3};
  auto* t = reinterpret_cast<CCodec_IccTransform*>(&dir);
  for (int index : BlendingIndices())
    for (int blend : {12, 20, 25, -1}) {
      const int srcBpp = index >= 49 ? (index <= 55 ? 0 : 1) : index >= 33 ? 1 : 4;
      const int destBpp = index >= 27 && index <= 42 ? 1 : 4;
      EXPECT_EQ(ZRHAL_CreateCompositor(index, blend, 640, srcBpp, destBpp,
                                       index == 15 || index == 16 ? t : nullptr),
                nullptr)
          << index << " " << blend;
    }
}

TEST(FamilyRefusals, WidthZero) {
  for (int index = 1; index < ZRHAL_COMPOSITOR_TABLE_SIZE; ++index) {
    for (int srcBpp : {0, 1, 3, 4})
      for (int destBpp : {1, 3, 4})
        EXPECT_EQ(ZRHAL_CreateCompositor(index, 0, 0, srcBpp, destBpp, nullptr), nullptr)
            << index;
  }
}

// Without an ICC module (no graphics module here) a compositor that holds a
// transform cannot be made.
TEST(FamilyRefusals, TransformWithoutAnIccModule) {
  ASSERT_FALSE(ZR_CompositeHasIccModule());
  zr_test::TableDirection dir{3, 3};
  auto* t = reinterpret_cast<CCodec_IccTransform*>(&dir);
  for (int index : {15, 16, 17})
    EXPECT_EQ(ZRHAL_CreateCompositor(index, 0, 640, 4, 3, t), nullptr) << index;
  for (int index : {27, 28, 29, 30, 31, 32})
    EXPECT_EQ(ZRHAL_CreateCompositor(index, 0, 640, 4, 1, t), nullptr) << index;
  // The same classes are made without a transform, except the transform
  // classes, which need one.
  for (int index : {15, 16, 17})
    EXPECT_EQ(ZRHAL_CreateCompositor(index, 0, 640, 4, 3, nullptr), nullptr) << index;
  for (int index : {27, 28, 29, 30, 31, 32}) {
    CZRHAL_SIMDContext* c = ZRHAL_CreateCompositor(index, 0, 640, 4, 1, nullptr);
    EXPECT_NE(c, nullptr) << index;
    if (c) {
      c->Reset();
      delete c;
    }
  }
}

}  // namespace
