// The output side: comment segments, TLM reservation and final segments,
// byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/jpeg2000/codestream/rv_codestream_output.h"
#include "core/jpeg2000/codestream/rv_stream_state.h"
#include "tests/core/jpeg2000/memory_target.h"

using namespace rv_core_local;

namespace {

using MemoryTarget = rv_test::memory_target;

// The returned comment points into `store`, so `store` must outlive it and must not be resized
// meanwhile. The +1 puts the terminating NUL into the buffer and counts it in `length`.
rv_comment text_comment(std::vector<uint8_t>& store, const char* text) {
  store.assign(text, text + std::strlen(text) + 1);
  rv_comment c{};
  c.is_text = true;
  c.capacity = int(store.size());
  c.length = int(store.size());
  c.bytes = store.data();
  return c;
}

TEST(CodestreamOutput, CommentSegments) {
  std::vector<uint8_t> store;
  rv_comment c = text_comment(store, "abc");
  {
    MemoryTarget t(false);
    {
      rv_compressed_output out(&t);
      // The 9 bytes are 2 of marker, 2 of length, 2 of registration and 3 characters; the NUL
      // counted in `length` is not written. The length field holds 7 because it leaves out the
      // marker.
      EXPECT_EQ(rv_write_comment(&c, &out), 9);
    }
    EXPECT_EQ(t.bytes, (std::vector<uint8_t>{0xFF, 0x64, 0x00, 0x07, 0x00, 0x01, 'a', 'b', 'c'}));
    EXPECT_TRUE(c.frozen);
  }
  // Reserved sizes pad or cut; sizing alone writes nothing.
  EXPECT_EQ(rv_write_comment(&c, nullptr, 12), 12);
  {
    MemoryTarget t(false);
    {
      rv_compressed_output out(&t);
      EXPECT_EQ(rv_write_comment(&c, &out, 12), 12);
    }
    EXPECT_EQ(t.bytes, (std::vector<uint8_t>{0xFF, 0x64, 0x00, 0x0A, 0x00, 0x01, 'a', 'b', 'c', 0,
                                             0, 0}));
  }
  {
    MemoryTarget t(false);
    {
      rv_compressed_output out(&t);
      // A total of 8 leaves 2 bytes after the 6 of header, so the text is cut to "ab" and the
      // length field drops to 6.
      EXPECT_EQ(rv_write_comment(&c, &out, 8), 8);
    }
    EXPECT_EQ(t.bytes, (std::vector<uint8_t>{0xFF, 0x64, 0x00, 0x06, 0x00, 0x01, 'a', 'b'}));
  }
  // Binary comments above 65529 bytes are cut.
  std::vector<uint8_t> big(70000, 0x33);
  rv_comment b{};
  b.is_binary = true;
  b.capacity = b.length = int(big.size());
  b.bytes = big.data();
  EXPECT_EQ(rv_write_comment(&b, nullptr), 0xFFFF);
}

TEST(CodestreamOutput, TlmGeneratorRefusals) {
  rv_tlm_generator g;
  // One-byte tile numbers reach 0 to 255, so 256 tiles pass and 300 do not. With no number field
  // an entry's place implies its tile, which allows a single tile-part per tile.
  EXPECT_FALSE(g.init(300, 1, 1, 4));
  EXPECT_TRUE(g.init(256, 1, 1, 4));
  EXPECT_FALSE(g.init(4, 2, 0, 4));
  EXPECT_TRUE(g.init(4, 1, 0, 4));
  EXPECT_FALSE(g.init(4, 1, 3, 4));
  EXPECT_FALSE(g.init(4, 1, 2, 3));
  // More than 255 segments of 6-byte entries.
  EXPECT_FALSE(g.init(65535, 255, 2, 4));
  EXPECT_TRUE(g.init(10, 255, 2, 4));
}

TEST(CodestreamOutput, TlmPlaceholdersAndFinalSegments) {
  rv_tlm_generator g;
  ASSERT_TRUE(g.init(3, 1, 1, 2));
  // Six header bytes, then three entries of a 1-byte tile number and a 2-byte length.
  EXPECT_EQ(g.get_reserved_bytes(), 6 + 3 * 3);
  MemoryTarget t(true);
  {
    rv_compressed_output out(&t);
    out.put_byte(0xAA);
    g.write_placeholders(&out);
    out.put_byte(0xBB);
    g.add(0, 100);
    g.add(1, 0x1234);
    g.add(2, 7);
    // The second argument is the distance back to the placeholders: the 0xBB byte plus the 15
    // reserved ones. The 0xCC put afterwards lands behind 0xBB, so writing resumes at the old end.
    g.write_final_tlms(&out, 1 + g.get_reserved_bytes());
    out.put_byte(0xCC);
  }
  EXPECT_EQ(t.bytes, (std::vector<uint8_t>{0xAA, 0xFF, 0x55, 0x00, 0x0D, 0x00, 0x10, 0x00, 0x00,
                                           0x64, 0x01, 0x12, 0x34, 0x02, 0x00, 0x07, 0xBB, 0xCC}));
  // G2: a length beyond two bytes; G3: implied numbering out of order; G4:
  // no repositioning.
  ASSERT_TRUE(g.init(2, 1, 2, 2));
  EXPECT_THROW(g.add(0, 0x10000), int);
  ASSERT_TRUE(g.init(2, 1, 0, 4));
  EXPECT_THROW(g.add(1, 10), int);
  MemoryTarget fixed(false);
  rv_compressed_output out(&fixed);
  g.write_placeholders(&out);
  g.add(0, 5);
  g.add(1, 6);
  EXPECT_THROW(g.write_final_tlms(&out, g.get_reserved_bytes()), int);
}

}  // namespace
