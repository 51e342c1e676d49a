// Generic region decoding: the fast paths at nominal AT positions give the
// pixels of the plain per-pixel path on the same coded bytes, for every
// template, with typical prediction and the skip bitmap on and off.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/codecs/jbig2/jbig2_generic.h"
#include "zr_test_data.h"

namespace {

class TestModule : public CPDF_Jbig2Interface {};

const int kNominal[4][8] = {
    {3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};

// Decodes a region row by row with the chosen path.
std::vector<uint8_t> DecodeRows(CJBig2_Module* module, const std::vector<uint8_t>& coded,
                                int tmpl, uint32_t width, uint32_t height, bool tpgdon,
                                const Jbig2Bitmap* skip, bool fast,
                                const int* at = nullptr) {
  Jbig2BitReader reader(module, coded.data(), uint32_t(coded.size()));
  Jbig2MqDecoder mq(module);
  mq.Init(&reader);
  std::vector<Jbig2MqState> contexts(Jbig2GenericDecoder::ContextCount(tmpl));
  memset(contexts.data(), 0, contexts.size() * sizeof(Jbig2MqState));
  Jbig2GenericDecoder gen(module);
  gen.GBW = width;
  gen.GBH = height;
  gen.GBTEMPLATE = uint8_t(tmpl);
  gen.TPGDON = tpgdon;
  gen.USESKIP = skip != nullptr;
  gen.SKIP = skip;
  for (int i = 0; i < 8; ++i) gen.GBAT[i] = at ? at[i] : kNominal[tmpl][i];
  if (!at) {
    EXPECT_TRUE(gen.UsesNominalAt());
  }
  Jbig2Bitmap bitmap(module, int32_t(width), int32_t(height));
  bitmap.Fill(0);
  gen.m_pDecoder = &mq;
  gen.m_pContexts = contexts.data();
  for (uint32_t y = 0; y < height; ++y) gen.DecodeRow(&bitmap, int32_t(y), fast);
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) pixels.push_back(uint8_t(bitmap.GetPixel(int(x), int(y))));
  // Whatever was decoded, the plain path's bytes and the fast path's agree
  // beyond the width too (both leave those bits 0).
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = bitmap.Row(int32_t(y));
    pixels.insert(pixels.end(), row, row + bitmap.m_nStride);
  }
  return pixels;
}

TEST(Jbig2Generic, FastPathsEqualThePlainPath) {
  TestModule module;
  std::mt19937 rng(135);
  std::vector<uint8_t> random(4096);
  for (auto& b : random) b = uint8_t(rng());
  // Real coded bytes: the generic region data of 042_1.
  const auto file = zr_test::ReadDataFile("jbig2/ubc/042_1.jb2");
  ASSERT_GT(file.size(), 20000u);
  std::vector<uint8_t> real(file.begin() + 200, file.begin() + 20000);
  for (const std::vector<uint8_t>* coded : {&random, &real}) {
    for (int tmpl = 0; tmpl < 4; ++tmpl) {
      for (uint32_t width : {1u, 7u, 8u, 31u, 32u, 33u, 1728u}) {
        const uint32_t height = width == 1728 ? 24 : 40;
        Jbig2Bitmap skip(&module, int32_t(width), int32_t(height));
        for (int64_t i = 0; i < int64_t(skip.m_nStride) * height; ++i)
          skip.m_pData[i] = uint8_t(rng() & rng());
        for (int variant = 0; variant < 4; ++variant) {
          SCOPED_TRACE(testing::Message() << "data " << (coded == &real) << " template " << tmpl
                                          << " width " << width << " variant " << variant);
          const bool tpgdon = variant & 1;
          const Jbig2Bitmap* skipMap = (variant & 2) ? &skip : nullptr;
          const auto plain = DecodeRows(&module, *coded, tmpl, width, height, tpgdon, skipMap, false);
          const auto fast = DecodeRows(&module, *coded, tmpl, width, height, tpgdon, skipMap, true);
          ASSERT_EQ(plain, fast);
          if (skipMap && !tpgdon) {  // a predicted row is a copy, skip or not
            for (uint32_t y = 0; y < height; ++y)
              for (uint32_t x = 0; x < width; ++x)
                if (skip.GetPixel(int(x), int(y))) {
                  ASSERT_EQ(plain[size_t(y) * width + x], 0);
                }
          }
        }
      }
    }
  }
}

// Moved adaptive pixels, which the fast path reads one by one: above, in
// the current row to the left (decoded pixels of the same byte included),
// on a fixed template pixel, and where the standard allows none (right of x
// in the current row, below it, far outside the region).
TEST(Jbig2Generic, FastPathsWithMovedAtEqualThePlainPath) {
  TestModule module;
  std::mt19937 rng(7);
  const auto file = zr_test::ReadDataFile("jbig2/ubc/042_1.jb2");
  ASSERT_GT(file.size(), 20000u);
  const std::vector<uint8_t> real(file.begin() + 200, file.begin() + 20000);
  const int moved[][8] = {
      {-3, -1, -3, -1, 2, -2, -2, -2},      // A1 moved onto A2's place
      {3, -1, -1, 0, 2, -2, -2, -2},        // A2 in the current row, same byte
      {2, -1, -9, 0, -128, -5, 127, -128},  // far left and far right
      {1, 0, 0, 0, 3, 2, -2, -2},           // right of x, x itself, below
      {-1, -1, -2, -1, 1, -1, 0, -1},       // on fixed template pixels
  };
  for (int tmpl = 0; tmpl < 4; ++tmpl) {
    for (const auto& at : moved) {
      for (uint32_t width : {1u, 7u, 9u, 33u, 1728u}) {
        const uint32_t height = width == 1728 ? 16 : 30;
        Jbig2Bitmap skip(&module, int32_t(width), int32_t(height));
        for (int64_t i = 0; i < int64_t(skip.m_nStride) * height; ++i)
          skip.m_pData[i] = uint8_t(rng() & rng() & rng());
        for (int variant = 0; variant < 4; ++variant) {
          SCOPED_TRACE(testing::Message() << "template " << tmpl << " AT " << at[0] << ","
                                          << at[1] << " width " << width << " variant "
                                          << variant);
          const bool tpgdon = variant & 1;
          const Jbig2Bitmap* skipMap = (variant & 2) ? &skip : nullptr;
          const auto plain =
              DecodeRows(&module, real, tmpl, width, height, tpgdon, skipMap, false, at);
          const auto fast =
              DecodeRows(&module, real, tmpl, width, height, tpgdon, skipMap, true, at);
          ASSERT_EQ(plain, fast);
        }
      }
    }
  }
}

TEST(Jbig2Generic, TypicalPredictionOnTheFirstRowGivesZeros) {
  TestModule module;
  // With every decision 1 (the coder fed 0xFF), LTP turns on at the first
  // row, which is then a copy of the row above it: all 0.
  for (int tmpl = 0; tmpl < 4; ++tmpl) {
    Jbig2BitReader reader(&module, nullptr, 0);
    Jbig2MqDecoder mq(&module);
    mq.Init(&reader);
    std::vector<Jbig2MqState> contexts(Jbig2GenericDecoder::ContextCount(tmpl));
    memset(contexts.data(), 0, contexts.size() * sizeof(Jbig2MqState));
    Jbig2MqState probe = contexts[0];
    Jbig2BitReader reader2(&module, nullptr, 0);
    Jbig2MqDecoder mq2(&module);
    mq2.Init(&reader2);
    const int first = mq2.DecodeBit(&probe);
    Jbig2GenericDecoder gen(&module);
    gen.GBW = 16;
    gen.GBH = 2;
    gen.GBTEMPLATE = uint8_t(tmpl);
    gen.TPGDON = 1;
    for (int i = 0; i < 8; ++i) gen.GBAT[i] = kNominal[tmpl][i];
    Jbig2Bitmap* bitmap = gen.DecodeWhole(&mq, contexts.data());
    ASSERT_NE(bitmap, nullptr);
    if (first == 1) {
      for (int x = 0; x < 16; ++x) EXPECT_EQ(bitmap->GetPixel(x, 0), 0);
    }
    Jbig2Delete(bitmap);
  }
}

TEST(Jbig2Generic, EmptyAndOversizedRegionsGiveNoBitmap) {
  TestModule module;
  Jbig2BitReader reader(&module, nullptr, 0);
  Jbig2MqDecoder mq(&module);
  mq.Init(&reader);
  std::vector<Jbig2MqState> contexts(65536);
  Jbig2GenericDecoder gen(&module);
  gen.GBW = 0;
  gen.GBH = 5;
  Jbig2Bitmap* out = nullptr;
  EXPECT_EQ(gen.Start(&out, &mq, contexts.data(), nullptr), JBIG2_GENERIC_DONE);
  EXPECT_EQ(out, nullptr);
  Jbig2GenericDecoder huge(&module);
  huge.GBW = 65535;
  huge.GBH = 65535;
  EXPECT_EQ(huge.Start(&out, &mq, contexts.data(), nullptr), JBIG2_GENERIC_FAILED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(huge.DecodeWhole(&mq, contexts.data()), nullptr);
  EXPECT_EQ(huge.DecodeMmr(&out, &reader, nullptr), JBIG2_GENERIC_FAILED);
}

}  // namespace
