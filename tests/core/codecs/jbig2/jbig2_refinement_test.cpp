// Generic refinement decoding: the row-at-a-time path gives the plain
// path's pixels on the same coded bytes, for both templates, with typical
// prediction on and off and every vertical offset, including offsets at
// and beyond the reference's height.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/codecs/jbig2/jbig2_refinement.h"
#include "zr_test_data.h"

namespace {

class TestModule : public CPDF_Jbig2Interface {};

// Pixels of a decode on the chosen path, row by row, then the rows' bytes.
std::vector<uint8_t> Refine(CJBig2_Module* module, const std::vector<uint8_t>& coded,
                            const Jbig2Bitmap* reference, int tmpl, bool tpgron, int32_t dy,
                            uint32_t height, bool fast) {
  Jbig2BitReader reader(module, coded.data(), uint32_t(coded.size()));
  Jbig2MqDecoder mq(module);
  mq.Init(&reader);
  std::vector<Jbig2MqState> contexts(Jbig2RefinementDecoder::ContextCount(tmpl));
  memset(contexts.data(), 0, contexts.size() * sizeof(Jbig2MqState));
  Jbig2RefinementDecoder refinement(module);
  refinement.GRW = uint32_t(reference->m_nWidth);
  refinement.GRH = height;
  refinement.GRTEMPLATE = uint8_t(tmpl);
  refinement.GRREFERENCE = reference;
  refinement.GRREFERENCEDY = dy;
  refinement.TPGRON = tpgron;
  for (int i = 0; i < 4; ++i) refinement.GRAT[i] = -1;
  const bool usable = dy < reference->m_nHeight && -dy < reference->m_nHeight;
  EXPECT_EQ(refinement.CanUseFastPath(), usable);
  Jbig2Bitmap* bitmap = fast ? refinement.Decode(&mq, contexts.data())
                             : refinement.DecodeWithPath(&mq, contexts.data(), false);
  EXPECT_NE(bitmap, nullptr);
  std::vector<uint8_t> out;
  if (!bitmap) return out;
  for (int y = 0; y < bitmap->m_nHeight; ++y)
    for (int x = 0; x < bitmap->m_nWidth; ++x) out.push_back(uint8_t(bitmap->GetPixel(x, y)));
  // Both paths leave the bits past the width 0.
  for (int y = 0; y < bitmap->m_nHeight; ++y)
    out.insert(out.end(), bitmap->Row(y), bitmap->Row(y) + bitmap->m_nStride);
  Jbig2Delete(bitmap);
  return out;
}

TEST(Jbig2Refinement, FastPathsEqualThePlainPath) {
  TestModule module;
  std::mt19937 rng(136);
  std::vector<uint8_t> random(2048);
  for (auto& b : random) b = uint8_t(rng());
  // Real coded bytes: part of 042_21's refinement region.
  const auto file = zr_test::ReadDataFile("jbig2/ubc/042_21.jb2");
  ASSERT_GT(file.size(), 4000u);
  const std::vector<uint8_t> real(file.end() - 4000, file.end());
  const int32_t refHeight = 12;
  for (uint32_t width : {1u, 7u, 8u, 9u, 31u, 33u, 100u}) {
    // Noise, and solid 4 x 4 blocks whose neighbourhoods are mostly
    // uniform (typical prediction); the bytes past the width are noise.
    for (int kind = 0; kind < 2; ++kind) {
      Jbig2Bitmap reference(&module, int32_t(width), refHeight);
      for (int64_t i = 0; i < int64_t(reference.m_nStride) * refHeight; ++i)
        reference.m_pData[i] = uint8_t(rng());
      if (kind == 1) {
        const uint32_t seed = rng();
        for (int y = 0; y < refHeight; ++y)
          for (uint32_t x = 0; x < width; ++x)
            reference.SetPixel(int32_t(x), y, (seed >> ((x / 4 + (y / 4) * 7) % 32)) & 1);
      }
      for (const std::vector<uint8_t>* coded : {static_cast<const std::vector<uint8_t>*>(&random), &real}) {
        for (int tmpl = 0; tmpl < 2; ++tmpl) {
          for (bool tpgron : {false, true}) {
            for (int32_t dy : {-13, -12, -11, -5, -1, 0, 1, 5, 11, 12, 13}) {
              SCOPED_TRACE(testing::Message() << "width " << width << " kind " << kind << " data "
                                              << (coded == &real) << " template " << tmpl
                                              << " tpgron " << tpgron << " dy " << dy);
              const auto plain = Refine(&module, *coded, &reference, tmpl, tpgron, dy, 15, false);
              const auto fast = Refine(&module, *coded, &reference, tmpl, tpgron, dy, 15, true);
              ASSERT_EQ(plain, fast);
            }
          }
        }
      }
    }
  }
}

TEST(Jbig2Refinement, EmptyAndOversizedRegions) {
  TestModule module;
  Jbig2BitReader reader(&module, nullptr, 0);
  Jbig2MqDecoder mq(&module);
  mq.Init(&reader);
  std::vector<Jbig2MqState> contexts(8192);
  Jbig2Bitmap reference(&module, 8, 8);
  reference.Fill(0);
  Jbig2RefinementDecoder refinement(&module);
  refinement.GRREFERENCE = &reference;
  refinement.GRW = 0;
  refinement.GRH = 5;
  Jbig2Bitmap* empty = refinement.Decode(&mq, contexts.data());
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->HasPixels());
  Jbig2Delete(empty);
  // Beyond the bitmap limits: no bitmap on either path.
  refinement.GRW = 65535;
  refinement.GRH = 65535;
  EXPECT_EQ(refinement.Decode(&mq, contexts.data()), nullptr);
  EXPECT_EQ(refinement.DecodeWithPath(&mq, contexts.data(), false), nullptr);
}

}  // namespace
