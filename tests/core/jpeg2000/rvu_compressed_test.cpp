/*
 * Pins down how the in-memory source treats its position: seek stores an offset as given, and read
 * alone limits the count to the bytes left, returning 0 when none are.
 */
#include "core/jpeg2000/codestream/rvu_compressed.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <vector>

namespace {

std::vector<uint8_t> ramp(size_t n) {
  // Values wrap after 255, so a byte equals its offset only within the first 256.
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t(0));
  return v;
}

TEST(SimpleMemSourceTest, ShortReadAtTheEndThenNothing) {
  std::vector<uint8_t> data = ramp(100);
  rvu_simple_mem_source src(data.data(), 100);
  EXPECT_EQ(src.get_capability_flags(), 3);
  ASSERT_TRUE(src.seek(95));
  uint8_t buf[10] = {};
  // From 95, only 100 - 95 = 5 of the 10 bytes asked for remain.
  EXPECT_EQ(src.read(buf, 10), 5);
  EXPECT_EQ(buf[0], 95);
  EXPECT_EQ(buf[4], 99);
  EXPECT_EQ(src.get_position(), 100);
  EXPECT_EQ(src.read(buf, 10), 0);
  EXPECT_EQ(src.read(buf, -3), 0);
}

TEST(SimpleMemSourceTest, SeeksAreNotCheckedButReadsStayInside) {
  std::vector<uint8_t> data = ramp(100);
  rvu_simple_mem_source src(data.data(), 100);
  uint8_t buf[16];
  EXPECT_TRUE(src.seek(200));
  EXPECT_EQ(src.get_position(), 200);
  EXPECT_EQ(src.read(buf, 16), 0);
  // A count that would overflow a 32-bit sum with the position.
  src.seek(90);
  // Ten bytes suffice only if read cuts the count to 100 - 90; a longer copy would overrun this
  // buffer.
  std::vector<uint8_t> big(10);
  EXPECT_EQ(src.read(big.data(), INT_MAX), 10);
  // Here position plus 16 would itself overflow an int.
  src.seek(INT_MAX - 2);
  EXPECT_EQ(src.read(buf, 16), 0);
  src.seek(-5);
  EXPECT_EQ(src.read(buf, 16), 0);
}

TEST(SimpleMemSourceTest, EmptyAndClosed) {
  rvu_simple_mem_source empty(nullptr, 0);
  uint8_t buf[4];
  EXPECT_EQ(empty.get_capability_flags(), 3);
  EXPECT_EQ(empty.read(buf, 4), 0);
  std::vector<uint8_t> data = ramp(8);
  rvu_simple_mem_source src(data.data(), 8);
  EXPECT_EQ(src.get_position(), 0);
  EXPECT_TRUE(src.close());
  EXPECT_EQ(src.get_position(), -1);
  EXPECT_EQ(src.read(buf, 4), 0);
  int pos = 0;
  uint8_t* lim = nullptr;
  // The source is still closed, so these refusals are checked in that state only.
  EXPECT_EQ(src.access_memory(pos, lim), nullptr);
  EXPECT_FALSE(src.load_cached_tile_header(0, 1));
  EXPECT_FALSE(src.load_cached_precinct(0));
}

}  // namespace
