// Region-of-interest up-shift of decoded block samples.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/jpeg2000/decode/rvu_multi_synthesis.h"

using namespace rv_core_local;

namespace {

TEST(RoiShift, BackgroundSamplesMoveUp) {
  const uint32_t neg = 0x80000000u;
  struct c {
    uint32_t in;
    int kmax, shift;
    uint32_t out;
  } cases[] = {
      {0x00000000u, 8, 5, 0x00000000u},             // zero stays zero
      {neg, 8, 5, neg},                             // a bare sign too
      {0x40000000u, 8, 5, 0x40000000u},             // top bit: region sample
      {0x00800000u, 8, 5, 0x00800000u},             // lowest of the top 8
      {0x00400000u, 8, 5, 0x08000000u},             // background, up by 5
      {neg | 0x00400000u, 8, 5, neg | 0x08000000u},  // sign kept
      {0x00000003u, 8, 20, 0x00300000u},
      {0x00000003u, 8, 31, 0x00000000u},             // 31 or more: nothing left
      {neg | 0x00000003u, 8, 40, neg},
      {0x00000001u, 4, 30, 0x40000000u},             // bits above 30 dropped
      {0x00000003u, 4, 30, 0x40000000u},
      {0x00000005u, 0, 2, 0x00000014u},              // no top bits at all
  };
  for (const c& k : cases) {
    int32_t v = int32_t(k.in);
    rv_roi_shift(&v, 1, k.kmax, k.shift);
    EXPECT_EQ(uint32_t(v), k.out) << std::hex << k.in << " kmax " << std::dec << k.kmax
                                  << " shift " << k.shift;
  }
}

}  // namespace
