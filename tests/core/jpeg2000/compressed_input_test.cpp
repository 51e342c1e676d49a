#include "core/jpeg2000/codestream/rv_input.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "core/jpeg2000/params/rvu_markers.h"
#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rv_core_local;
using rvu_core::rvu_byte;

namespace {

// A memory source that records its reads and seeks; it can refuse seeking or
// offer its memory.
class counting_source : public rvu_core::rvu_compressed_source {
 public:
  explicit counting_source(std::vector<uint8_t> d, int caps = 3)
      : data(std::move(d)), caps(caps) {}
  int get_capability_flags() override { return caps; }
  int read(rvu_byte* buf, int n) override {
    int avail = int(data.size()) - pos;
    if (n > avail) n = avail;
    if (n < 0) n = 0;
    std::copy(data.begin() + pos, data.begin() + pos + n, buf);
    pos += n;
    reads.push_back(n);
    return n;
  }
  bool seek(int offset) override {
    seeks++;
    if (!(caps & 2)) return false;
    pos = offset;
    return true;
  }
  rvu_byte* access_memory(int& p, rvu_byte*& lim) override {
    if (!(caps & 8)) return nullptr;
    p = pos;
    lim = data.data() + data.size();
    return data.data();
  }
  std::vector<uint8_t> data;
  int caps;
  int pos = 0;
  int seeks = 0;
  std::vector<int> reads;
};

std::vector<uint8_t> ramp(int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) v[size_t(i)] = uint8_t(i * 7);
  return v;
}

TEST(CompressedInputTest, LoadsOf512AndFurthestPosition) {
  counting_source src(ramp(1000));
  rv_compressed_input in(&src);
  std::vector<uint8_t> out(1200);
  EXPECT_EQ(in.read_bytes(out.data(), 1200), 1000);
  EXPECT_EQ(src.reads, (std::vector<int>{512, 488, 0}));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1000, src.data.begin()));
  EXPECT_TRUE(in.is_exhausted());
  EXPECT_EQ(in.get_furthest_position(), 1000);
  uint8_t b;
  EXPECT_FALSE(in.get_byte(b));
  EXPECT_EQ(in.read_bytes(out.data(), 5), 0);
}

TEST(CompressedInputTest, UngetAtBufferStartUsesTheZone) {
  counting_source src(ramp(600));
  rv_compressed_input in(&src);
  std::vector<uint8_t> out(512);
  EXPECT_EQ(in.read_bytes(out.data(), 512), 512);
  uint8_t b;
  ASSERT_TRUE(in.get_byte(b));  // refilled: now at the buffer's second byte
  in.unget_byte(b);
  in.unget_word(0xFF90);
  ASSERT_TRUE(in.get_byte(b));
  EXPECT_EQ(b, 0xFF);
  ASSERT_TRUE(in.get_byte(b));
  EXPECT_EQ(b, 0x90);
  EXPECT_EQ(in.get_offset(), 512);
  ASSERT_TRUE(in.get_byte(b));
  EXPECT_EQ(b, src.data[512]);
}

TEST(CompressedInputTest, LimitSeekAndSkip) {
  counting_source src(ramp(1000));
  rv_compressed_input in(&src);
  in.set_limit(100);
  std::vector<uint8_t> out(1000);
  EXPECT_EQ(in.read_bytes(out.data(), 1000), 100);
  in.set_limit(0x3FFFFFFF);
  // Inside the current buffer: the source is not called.
  in.seek_to(10);
  const size_t reads = src.reads.size();
  const int seeks = src.seeks;
  uint8_t b;
  ASSERT_TRUE(in.get_byte(b));
  EXPECT_EQ(b, src.data[10]);
  EXPECT_EQ(src.reads.size(), reads);
  EXPECT_EQ(src.seeks, seeks);
  // Skipping on a seekable source seeks.
  EXPECT_EQ(in.skip_bytes(700), 700);
  EXPECT_EQ(src.seeks, seeks + 1);
  ASSERT_TRUE(in.get_byte(b));
  EXPECT_EQ(b, src.data[711]);
  // The offset moves as far as asked; the source has nothing there.
  EXPECT_EQ(in.skip_bytes(1000), 1000);
  EXPECT_FALSE(in.get_byte(b));
  // An uncounted section does not count against the limit.
  in.seek_to(0);
  in.set_limit(10);
  in.begin_uncounted();
  EXPECT_EQ(in.read_bytes(out.data(), 6), 6);
  in.end_uncounted();
  EXPECT_EQ(in.read_bytes(out.data(), 100), 10);
  EXPECT_EQ(in.get_offset(), 16);
}

TEST(CompressedInputTest, ByteBudgetWindowsAndSpans) {
  counting_source src(ramp(3000));
  rv_compressed_input in(&src);
  std::vector<uint8_t> out(3000);
  in.set_limit(100);
  EXPECT_EQ(in.read_bytes(out.data(), 40), 40);
  // Inside a window nothing limits reading, nor seeking (skips seek here).
  in.limit_packet_bytes(true);
  EXPECT_EQ(in.skip_bytes(1000), 1000);
  EXPECT_EQ(in.read_bytes(out.data(), 600), 600);
  in.limit_packet_bytes(false);
  // The window's 1600 bytes do not count: 60 more are allowed, read or
  // sought past.
  EXPECT_EQ(in.get_offset(), 1640);
  in.seek_to(1650);
  EXPECT_FALSE(in.is_exhausted());
  EXPECT_EQ(in.read_bytes(out.data(), 100), 50);
  EXPECT_EQ(in.get_offset(), 1700);
  in.seek_to(1700);
  uint8_t b;
  EXPECT_FALSE(in.get_byte(b));
  // Closing without a window open changes nothing.
  in.limit_packet_bytes(false);
  EXPECT_FALSE(in.get_byte(b));
  // Spans: where the bytes are, and how many were there.
  in.set_limit(0x3FFFFFFF);
  in.seek_to(2900);
  int address = -1;
  EXPECT_EQ(in.take_span(60, address), 60);
  EXPECT_EQ(address, 2900);
  EXPECT_EQ(in.take_span(60, address), 40);
  EXPECT_EQ(address, 2960);
  EXPECT_FALSE(in.get_byte(b));
}

TEST(CompressedInputTest, SpansOfMemoryReadInPlace) {
  std::vector<uint8_t> d = ramp(1000);
  d[500] = 0xFF;
  d[501] = 0x91;  // SOP, length 4
  d[502] = 0x00;
  d[503] = 0x04;
  counting_source src(d, 1 | 8);
  rv_compressed_input in(&src);
  ASSERT_NE(in.memory(), nullptr);
  int address = -1;
  EXPECT_EQ(in.take_span(300, address), 300);
  EXPECT_EQ(address, 0);
  EXPECT_EQ(in.memory()[address + 7], d[7]);
  // Marker catching stops a span at a genuine SOP, which is handed back.
  in.begin_marker_catch();
  int code = 0;
  try {
    in.take_span(400, address);
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 0xFF91);
  EXPECT_EQ(address, 300);
  EXPECT_EQ(in.get_offset(), 500);
  // Beyond the end: what is there, and the input is exhausted.
  EXPECT_EQ(in.take_span(1000, address), 500);
  EXPECT_EQ(address, 500);
  uint8_t b;
  EXPECT_FALSE(in.get_byte(b));
}

TEST(CompressedInputTest, RefusedSeekAndCachingAreEngineErrors) {
  counting_source src(ramp(2000), 1);
  rv_compressed_input in(&src);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(in.skip_bytes(1500), 1500);  // read through, no seek
  EXPECT_EQ(src.seeks, 0);
  EXPECT_NE(rv_test::engine_error_of([&] { in.seek_to(3); })
                .find("does not appear to support seeking"),
            std::string::npos);
  EXPECT_NE(rv_test::engine_error_of([&] { in.seek_to(-5); })
                .find("load cached precinct packets"),
            std::string::npos);
  EXPECT_NE(rv_test::engine_error_of([&] { in.load_tile_header_cache(0, 1); })
                .find("load cached tile header data"),
            std::string::npos);
}

TEST(CompressedInputTest, MemoryModeReadsInPlace) {
  counting_source src(ramp(300), 8 | 2);
  rv_compressed_input in(&src);
  EXPECT_TRUE(in.reads_memory());
  std::vector<uint8_t> out(400);
  EXPECT_EQ(in.read_bytes(out.data(), 400), 300);
  EXPECT_TRUE(src.reads.empty());
  in.seek_to(299);
  uint8_t b;
  ASSERT_TRUE(in.get_byte(b));
  EXPECT_EQ(b, src.data[299]);
  in.unget_word(0x1234);  // in place: nothing written
  EXPECT_EQ(src.data[298], uint8_t(298 * 7));
  EXPECT_EQ(in.get_offset(), 298);
}

TEST(CompressedInputTest, MarkerCatching) {
  struct catch_case {
    std::vector<uint8_t> bytes;
    bool any;
    int thrown;        // 0: delivered as data
    int left_unread;   // bytes still to be read after the stop
  };
  const catch_case cases[] = {
      {{1, 0xFF, 0x91, 0x00, 0x04, 9}, false, 0xFF91, 5},
      {{1, 0xFF, 0x91, 0x00, 0x05, 9}, false, 0, 0},
      {{1, 0xFF, 0x90, 0x00, 0x0A, 9}, false, 0xFF90, 5},
      {{1, 0xFF, 0x92, 0x00, 0x04, 9}, false, 0, 0},
      {{1, 0xFF, 0x92, 0x00, 0x04, 9}, true, 0xFF92, 5},
      {{1, 0xFF, 0x91}, false, 0, 0},  // length cut off: data
  };
  for (const catch_case& c : cases) {
    counting_source src(c.bytes);
    rv_compressed_input in(&src);
    in.begin_marker_catch(c.any);
    std::vector<uint8_t> out(16);
    int thrown = 0;
    try {
      EXPECT_EQ(in.read_bytes(out.data(), 16), int(c.bytes.size()));
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, c.thrown);
    if (thrown != 0) {
      EXPECT_FALSE(in.is_catching());
      EXPECT_EQ(in.read_bytes(out.data(), 16), c.left_unread);
      EXPECT_EQ(out[0], 0xFF);
    }
  }
  // A marker code cut in two is reported when catching ends.
  counting_source src({0xFF, 0x12});
  rv_compressed_input in(&src);
  in.begin_marker_catch();
  uint8_t b;
  ASSERT_TRUE(in.get_byte(b));
  EXPECT_FALSE(in.end_marker_catch());
  EXPECT_TRUE(in.end_marker_catch());
}

TEST(PphInputTest, RefillsIn506ByteLoads) {
  rv_cell_pool* pool = new rv_cell_pool;
  rv_cell_user user;
  user.attach(pool);
  {
    rv_pph_input in(&user);
    uint8_t b;
    EXPECT_FALSE(in.get_byte(b));
    std::vector<uint8_t> data = ramp(1000);
    in.append_bytes(data.data(), 300);
    in.append_bytes(data.data() + 300, 700);
    std::vector<uint8_t> out(1000);
    EXPECT_EQ(in.read_bytes(out.data(), 506), 506);
    EXPECT_EQ(in.read_bytes(out.data() + 506, 600), 494);
    EXPECT_EQ(out, data);
    EXPECT_TRUE(in.is_exhausted());
    // Cells into a chain through read_into_cells.
    in.append_bytes(data.data(), 100);
    rv_cell* head = user.get_cell();
    rv_cell* last = head;
    int used = 50;
    EXPECT_EQ(in.read_into_cells(last, used, &user, 50), 50);
    EXPECT_EQ(head->next, last);
    EXPECT_EQ(used, 44);
    EXPECT_EQ(head->payload[55], data[5]);
    EXPECT_EQ(last->payload[0], data[6]);
    user.give_back_chain(head);
  }
  user.detach();
  EXPECT_EQ(pool->get_in_use(), 0);
  pool->release();
}

}  // namespace
