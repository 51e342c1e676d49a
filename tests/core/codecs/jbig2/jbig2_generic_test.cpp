// Generic region decoding: the fast paths at nominal AT positions give the
// pixels of the plain per-pixel path on the same coded bytes, for every
// template, with typical prediction and the skip bitmap on and off; MMR rows
// equal the fax module's Group 4 decoder's.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/codecs/codec_fax.h"
#include "core/codecs/jbig2/jbig2_generic.h"
#include "core/codecs/jbig2/jbig2_mmr.h"
#include "core/foundation/zr_memory.h"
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
  // Mostly zero bytes: long white stretches, decided many pixels at once.
  std::vector<uint8_t> sparse(4096);
  for (auto& b : sparse) b = (rng() % 16) ? 0 : uint8_t(rng());
  for (const std::vector<uint8_t>* coded : {&random, &real, &sparse}) {
    for (int tmpl = 0; tmpl < 4; ++tmpl) {
      for (uint32_t width : {1u, 7u, 8u, 31u, 32u, 33u, 1728u}) {
        const uint32_t height = width == 1728 ? 24 : 40;
        Jbig2Bitmap skip(&module, int32_t(width), int32_t(height));
        for (int64_t i = 0; i < int64_t(skip.m_nStride) * height; ++i)
          skip.m_pData[i] = uint8_t(rng() & rng());
        for (int variant = 0; variant < 4; ++variant) {
          SCOPED_TRACE(testing::Message() << "data " << (coded == &real ? "real" : coded == &sparse ? "sparse" : "random") << " template " << tmpl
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
  std::vector<uint8_t> sparse(4096);
  for (auto& b : sparse) b = (rng() % 16) ? 0 : uint8_t(rng());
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
          const std::vector<uint8_t>* sources[] = {&real, &sparse};
          for (const std::vector<uint8_t>* coded : sources) {
            const auto plain =
                DecodeRows(&module, *coded, tmpl, width, height, tpgdon, skipMap, false, at);
            const auto fast =
                DecodeRows(&module, *coded, tmpl, width, height, tpgdon, skipMap, true, at);
            ASSERT_EQ(plain, fast) << (coded == &real ? "real" : "sparse");
          }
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

// The MMR decoder against the fax module's Group 4 decoder (1 white there):
// the same rows and the same end position, on coded images, on coded
// images cut short or followed by garbage, and on garbage (invalid codes,
// end-of-line and extension codes, runs past the width).
TEST(Jbig2Generic, MmrRowsEqualTheFaxModulesGroup4Decoder) {
  TestModule module;
  std::mt19937 rng(3);
  CCodec_FaxModule fax;
  for (int width : {1, 7, 8, 33, 200, 1728}) {
    const int rows = 30;
    const int pitch = ((width + 31) / 32) * 4;
    // Runs of random length, so that rows share changes with the row above.
    std::vector<uint8_t> image(size_t(pitch) * rows, 0xFF);
    for (int y = 0; y < rows; ++y) {
      int x = 0, colour = 1;
      while (x < width) {
        const int run = 1 + int(rng() % (y % 3 == 0 ? 4 : 40));
        for (int i = x; i < std::min(width, x + run); ++i)
          if (!colour) image[size_t(y) * pitch + i / 8] &= uint8_t(~(0x80 >> (i % 8)));
        x += run;
        colour ^= 1;
      }
    }
    uint8_t* coded = nullptr;
    uint32_t codedSize = 0;
    ASSERT_EQ(fax.EncodeG4(image.data(), width, rows, pitch, coded, codedSize), 1);
    const std::vector<uint8_t> valid(coded, coded + codedSize);
    ZR_MemFree(coded, 0);
    std::vector<std::vector<uint8_t>> sources = {valid};
    sources.emplace_back(valid.begin(), valid.begin() + valid.size() / 2);
    std::vector<uint8_t> tail = valid;
    for (int i = 0; i < 64; ++i) tail.push_back(uint8_t(rng()));
    sources.push_back(tail);
    for (int n = 0; n < 12; ++n) {
      std::vector<uint8_t> garbage(400);
      for (auto& b : garbage) b = uint8_t(n % 3 == 0 ? rng() : n % 3 == 1 ? rng() & rng() : rng() | rng());
      sources.push_back(garbage);
    }
    for (size_t k = 0; k < sources.size(); ++k) {
      for (int start : {0, 3}) {
        SCOPED_TRACE(testing::Message() << "width " << width << " source " << k << " start " << start);
        const std::vector<uint8_t>& src = sources[k];
        std::vector<uint8_t> expected(size_t(pitch) * rows, 0x55);
        int position = start;
        const int end = FaxG4Decode(nullptr, src.data(), uint32_t(src.size()), &position,
                                    expected.data(), width, rows, pitch);
        for (uint8_t& b : expected) b = uint8_t(~b);
        std::vector<uint8_t> got(size_t(pitch) * rows, 0x55);
        EXPECT_EQ(Jbig2DecodeMmr(&module, src.data(), uint32_t(src.size()), start, got.data(),
                                 width, rows, pitch),
                  end);
        EXPECT_EQ(got, expected);
        if (k == 0 && start == 0) {  // the image itself, black 1
          for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) {
              const size_t at = size_t(y) * pitch + x / 8;
              const int bit = 7 - x % 8;
              ASSERT_EQ((got[at] >> bit) & 1, 1 - ((image[at] >> bit) & 1));
            }
        }
      }
    }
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
