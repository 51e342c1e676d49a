/*
 * Checks how marker segments are cut out of a byte string and how packed packet headers are stored
 * and handed out again. The reader tests feed literal bytes through a memory source and a
 * compressed input into a marker reader, then compare the code, body length, warnings and bytes
 * left. The store tests build segments with packed_segment, pass them through such a reader into a
 * store and read the bytes of a tile-part back. Warnings are gathered in static state, so a test
 * that counts them creates its scoped_collectors before it reads.
 */
#include "core/jpeg2000/codestream/rv_markers.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/jpeg2000/codestream/rvu_compressed.h"
#include "core/jpeg2000/params/rvu_markers.h"
#include "tests/core/jpeg2000/engine_test_support.h"

using namespace rv_core_local;
using namespace rvu_core;
using rv_test::scoped_collectors;

namespace {

// Member order matters: src points into data, in points at src and reader at in, and C++
// initialises members in the order of declaration. A copy would keep pointers into the object it
// was copied from, so use the struct in place.
struct reader_over {
  std::vector<uint8_t> data;
  rvu_simple_mem_source src;
  rv_compressed_input in;
  rv_marker_reader reader;
  explicit reader_over(std::vector<uint8_t> d)
      : data(std::move(d)), src(data.data(), int(data.size())), in(&src),
        reader(&in) {}
  int unread() {
    // One byte more than the whole input, so the count is not limited by the buffer. The call uses
    // up what it counts.
    std::vector<uint8_t> rest(data.size() + 1);
    return in.read_bytes(rest.data(), int(rest.size()));
  }
};

TEST(MarkerReaderTest, Cases) {
  struct read_case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool skip;
    int code;  // 0: the read fails
    int length;
    int warnings;
    const char* warning;  // part of the warning text, or null
    int unread;           // bytes left in the input afterwards (-1: skip)
  };
  // The reported length leaves out the two length bytes: COD with length 5 gives 3. A read that
  // fails on a corrupt SOP or a non-marker leaves the input whole, 4 of 4 and 3 of 3 bytes, while
  // EOC leaves nothing to read even with two bytes behind it.
  const read_case cases[] = {
      {"SOC", {0xFF, 0x4F}, false, RVU_SOC, 0, 0, nullptr, 0},
      {"EOC at the end", {0xFF, 0xD9}, false, 0, 0, 0, nullptr, 0},
      {"EOC then more", {0xFF, 0xD9, 1, 2}, false, 0, 0, 0, nullptr, 0},
      {"corrupt SOP", {0xFF, 0x91, 0x00, 0x05}, false, 0, 0, 1,
       "Skipping over corrupt SOP marker code!", 4},
      {"corrupt SOP, skipping",
       {0xFF, 0x91, 0x00, 0x05, 0xFF, 0x92}, true, RVU_EPH, 0, 1, nullptr, 0},
      {"reserved then COD",
       {0xFF, 0x30, 0xFF, 0x52, 0x00, 0x05, 1, 2, 3}, false, RVU_COD, 3, 1,
       "0xFF30 to 0xFF3F", 0},
      {"unknown marker", {0xFF, 0x6A, 0x00, 0x04, 7, 8}, false, 0xFF6A, 2, 1,
       "Unrecognized/unimplemented marker code, 0xff6a, found in code-stream.",
       0},
      {"length 1", {0xFF, 0x52, 0x00, 0x01, 5}, false, 0, 0, 0, nullptr, -1},
      {"cut segment", {0xFF, 0x52, 0x00, 0x09, 5}, false, 0, 0, 0, nullptr, -1},
      {"not a marker", {0x12, 0xFF, 0x4F}, false, 0, 0, 0, nullptr, 3},
      {"scan to a marker", {0x12, 0x34, 0xFF, 0x93}, true, RVU_SOD, 0, 0,
       nullptr, 0},
      {"valid SOT", {0xFF, 0x90, 0x00, 0x0A, 0, 1, 0, 0, 0, 20, 0, 1}, false,
       RVU_SOT, 8, 0, nullptr, 0},
  };
  for (const read_case& c : cases) {
    // Made anew for each case, so that c.warnings counts the messages of that case alone.
    scoped_collectors collect;
    reader_over r(c.bytes);
    EXPECT_EQ(r.reader.read(false, c.skip), c.code != 0) << c.name;
    EXPECT_EQ(r.reader.get_code(), c.code) << c.name;
    EXPECT_EQ(r.reader.get_length(), c.length) << c.name;
    EXPECT_EQ(scoped_collectors::warnings().messages, c.warnings) << c.name;
    if (c.warning != nullptr) {
      EXPECT_NE(scoped_collectors::warnings().text.find(c.warning),
                std::string::npos)
          << c.name << ": " << scoped_collectors::warnings().text;
    }
    // Must come after the other checks on the reader's input, since unread() drains it.
    if (c.unread >= 0) {
      EXPECT_EQ(r.unread(), c.unread) << c.name;
    }
  }
  // A non-terminal EOC marks the input exhausted.
  reader_over eoc({0xFF, 0xD9, 1, 2});
  EXPECT_FALSE(eoc.reader.read());
  EXPECT_TRUE(eoc.in.is_exhausted());
}

TEST(MarkerReaderTest, ResilientReadingPassesOverEoc) {
  scoped_collectors collect;
  std::vector<uint8_t> d = {0xFF, 0xD9, 0xFF, 0x93};
  rvu_simple_mem_source src(d.data(), int(d.size()));
  rv_compressed_input in(&src);
  // Passed to the reader by address, so it is declared first and lives longer than the reader.
  const bool resilient = true;
  rv_marker_reader reader(&in, &resilient);
  EXPECT_TRUE(reader.read());
  EXPECT_EQ(reader.get_code(), RVU_SOD);
  EXPECT_NE(scoped_collectors::warnings().text.find(
                "Disregarding non-terminal EOC marker."),
            std::string::npos);
}

TEST(MarkerReaderTest, ReservedRangeWarnsOncePerReader) {
  scoped_collectors collect;
  // The first read passes 0xFF30 and 0xFF31 and stops at SOC, the second passes 0xFF3F and stops
  // at SOD: three reserved codes, one warning.
  reader_over r({0xFF, 0x30, 0xFF, 0x31, 0xFF, 0x4F, 0xFF, 0x3F, 0xFF, 0x93});
  EXPECT_TRUE(r.reader.read());
  EXPECT_TRUE(r.reader.read());
  EXPECT_EQ(r.reader.get_code(), RVU_SOD);
  EXPECT_EQ(scoped_collectors::warnings().messages, 1);
}

TEST(MarkerReaderTest, NamesOfCodes) {
  rv_test::text_collector t;
  rv_marker_reader::write_name(RVU_SIZ, t);
  rv_marker_reader::write_name(0xFF6A, t);
  rv_marker_reader::write_name(RVU_EOC, t);
  EXPECT_EQ(t.text, "<SIZ>0xff6a<EOC>");
}

// A PPM or PPT segment read by a marker reader: Z index, then body bytes.
std::vector<uint8_t> packed_segment(int code, int z,
                                    const std::vector<uint8_t>& body) {
  std::vector<uint8_t> s;
  rv_test::put16(s, code);
  // The length counts itself and the Z byte but not the marker code, so a body of 10 bytes gives
  // 13.
  rv_test::put16(s, int(body.size()) + 3);
  s.push_back(uint8_t(z));
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

// The pool is released by hand, after the store is cleared and the user detached. Member
// destructors run only after the destructor body, when the pool has already been let go.
struct store_fixture {
  rv_cell_pool* pool = new rv_cell_pool;
  rv_cell_user user;
  rv_packed_header_store store;
  store_fixture() { user.attach(pool); }
  ~store_fixture() {
    store.clear();
    user.detach();
    pool->release();
  }
  void add(const std::vector<uint8_t>& seg) {
    // The reader and its bytes die when add returns, so a later transfer depends on bytes the
    // store holds itself. A failed ASSERT here leaves only add, not the calling test.
    reader_over r(seg);
    ASSERT_TRUE(r.reader.read());
    store.add(r.reader);
  }
  std::vector<uint8_t> transfer() {
    rv_pph_input in(&user);
    store.transfer_tile_part(&in);
    // Upper limit for one tile-part in these tests; the vector is then cut to the count actually
    // read.
    std::vector<uint8_t> out(4096);
    out.resize(size_t(in.read_bytes(out.data(), 4096)));
    return out;
  }
};

TEST(PackedHeaderStoreTest, PpmOrderStraddlingAndErrors) {
  {  // Nppm = 10 over bodies of 6 and 8 bytes: 6 + 4, then 4 left.
    store_fixture f;
    std::vector<uint8_t> b0 = {0, 0, 0, 10, 1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> b1 = {7, 8, 9, 10, 0, 0, 0, 4};
    f.add(packed_segment(RVU_PPM, 1, b1));  // stored after index 0
    f.add(packed_segment(RVU_PPM, 0, b0));
    EXPECT_EQ(f.transfer(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_FALSE(f.store.is_empty());
    // The second tile-part's Nppm (4) has no bytes behind it.
    EXPECT_NE(rv_test::engine_error_of([&] { f.transfer(); })
                  .find("or else Nppm values must be incorrect!"),
              std::string::npos);
  }
  {
    store_fixture f;
    f.add(packed_segment(RVU_PPM, 1, {0, 0, 0, 1, 5}));
    reader_over dup(packed_segment(RVU_PPM, 1, {1}));
    ASSERT_TRUE(dup.reader.read());
    EXPECT_NE(rv_test::engine_error_of([&] { f.store.add(dup.reader); })
                  .find("identical Zppt/Zppm indices"),
              std::string::npos);
    // Length 2 means an empty body without even a Z index. The marker reader accepts it; the store
    // is what refuses it.
    reader_over empty({0xFF, 0x60, 0x00, 0x02});
    ASSERT_TRUE(empty.reader.read());
    EXPECT_NE(rv_test::engine_error_of([&] { f.store.add(empty.reader); })
                  .find("at least 3 bytes long!"),
              std::string::npos);
  }
  {  // Nppm cut across segments: refused by transfer, accepted by skip.
    store_fixture f;
    f.add(packed_segment(RVU_PPM, 0, {0, 0}));
    // Joined with the two zero bytes before it, this starts with Nppm = 2 over bytes 7 and 8,
    // followed by Nppm = 1 over byte 9. Skipping the first tile-part leaves exactly that 9 to
    // transfer.
    f.add(packed_segment(RVU_PPM, 1, {0, 2, 7, 8, 0, 0, 0, 1, 9}));
    f.store.skip_tile_part();
    EXPECT_EQ(f.transfer(), (std::vector<uint8_t>{9}));
    EXPECT_TRUE(f.store.is_empty());
    EXPECT_NE(rv_test::engine_error_of([&] { f.transfer(); })
                  .find("Insufficient packet header data in PPM marker "
                        "segments!"),
              std::string::npos);
    // The store is empty again, so indices 0 and 1 can be reused without counting as duplicates.
    f.add(packed_segment(RVU_PPM, 0, {0, 0}));
    f.add(packed_segment(RVU_PPM, 1, {0, 2, 7, 8}));
    EXPECT_NE(rv_test::engine_error_of([&] { f.transfer(); })
                  .find("may not straddle multiple PPM marker segments"),
              std::string::npos);
  }
  {  // PPT: everything stored goes to the tile-part.
    store_fixture f;
    f.add(packed_segment(RVU_PPT, 0, {1, 2}));
    f.add(packed_segment(RVU_PPT, 2, {5}));
    // Added last but handed out second: the order follows the Z index, and PPT bodies carry no
    // Nppm count.
    f.add(packed_segment(RVU_PPT, 1, {3, 4}));
    EXPECT_FALSE(f.store.is_ppm());
    EXPECT_EQ(f.transfer(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(f.store.is_empty());
  }
}

}  // namespace
