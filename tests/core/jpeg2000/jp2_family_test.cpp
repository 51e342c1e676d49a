// The JP2 box reader over hand-built box sequences.
#include "core/jpeg2000/jp2/jp2_family.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jp2_test_files.h"

using namespace rvu_supp;
using namespace jp2_test;

namespace {

// A forward-only source over bytes; counts what was read.
class forward_source : public rvu_core::rvu_compressed_source {
 public:
  // Keeps a reference to the caller's bytes, not a copy, so the vector must outlive this source.
  // Seeking and capability flags are left at the base class defaults, and a family opened on it
  // reports itself as not seekable.
  explicit forward_source(const bytes& d) : data(d) {}
  int read(rvu_byte* buf, int n) override {
    if (n <= 0 || pos >= data.size()) return 0;
    size_t count = std::min(data.size() - pos, size_t(n));
    std::memcpy(buf, data.data() + pos, count);
    pos += count;
    // Holds the largest count delivered by a single call, taken after clipping to the remaining
    // data. It is not a running total; pos gives that.
    largest_read = std::max(largest_read, int(count));
    return int(count);
  }
  const bytes& data;
  size_t pos = 0;
  int largest_read = 0;
};

// The source is declared before the family, so it is built first and destroyed last. The family is
// opened on it in the constructor body and never outlives it.
struct mem_family {
  explicit mem_family(const bytes& d) : src(d.data(), int(d.size())) {
    family.open(&src);
  }
  rvu_simple_mem_source src;
  jp2_family_src family;
};

// Reads from the box's current position, not from the start of the body: after two bytes of
// "abcdef" it returns "cdef". The seven-byte buffer makes longer bodies take several reads, and
// the first result of zero or less ends the loop.
std::string body_of(jp2_input_box& b) {
  std::string s;
  char buf[7];
  int got;
  while ((got = b.read(reinterpret_cast<rvu_byte*>(buf), 7)) > 0)
    s.append(buf, size_t(got));
  return s;
}

// The length comes from strlen, so the terminator is left out and the text cannot hold a zero
// byte.
bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }

// Writes the bytes to a new temporary file; its name, or "" on failure.
std::string temp_file(const bytes& data) {
  // Must be a writable array: mkstemp replaces the six X characters in place, and the changed name
  // is what gets returned.
  char path[] = "/tmp/jp2_family_testXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  // The stream takes over the descriptor, so the fclose below closes both and fd needs no close of
  // its own.
  FILE* fp = fdopen(fd, "wb");
  fwrite(data.data(), 1, data.size(), fp);
  fclose(fp);
  return path;
}

// The engine reports its errors by throwing a plain int. An exception of another type, or none at
// all, fails the check.
#define EXPECT_ENGINE_ERROR(stmt) EXPECT_THROW(stmt, int)

TEST(Jp2InputBoxTest, WalksTopLevelBoxesAndReadsBodies) {
  bytes file = cat({box("aaaa", text("hello")), box("bbbb", text("")),
                    box("cccc", text("world!"))});
  mem_family m(file);
  jp2_input_box b;
  ASSERT_TRUE(b.open(&m.family, jp2_locator(0, -1, 0)));
  EXPECT_EQ(b.get_box_type(), jp2_box_code("aaaa"));
  // Eight header bytes and five of body. The next box therefore starts at 13, and the empty one
  // there takes only its header, which puts the third at 21.
  EXPECT_EQ(b.get_box_length(), 13);
  EXPECT_EQ(b.get_remaining(), 5);
  EXPECT_EQ(b.get_capability_flags(), 3);
  EXPECT_EQ(body_of(b), "hello");
  // True means that the whole body was delivered; tests below get false after leaving bytes
  // unread.
  EXPECT_TRUE(b.close());
  ASSERT_TRUE(b.open_next());
  EXPECT_EQ(b.get_locator().file_pos, 13);
  EXPECT_EQ(body_of(b), "");
  b.close();
  ASSERT_TRUE(b.open_next());
  EXPECT_EQ(b.get_box_type(), jp2_box_code("cccc"));
  EXPECT_EQ(b.get_locator().file_pos, 21);
  b.close();
  EXPECT_FALSE(b.open_next());
}

TEST(Jp2InputBoxTest, LengthZeroRunsToTheEnd) {
  bytes file = cat({box("aaaa", text("x")), raw_box("zzzz", 0, text("tail"))});
  mem_family m(file);
  jp2_input_box b;
  ASSERT_TRUE(b.open(&m.family, jp2_locator(0, -1, 0)));
  b.close();
  ASSERT_TRUE(b.open_next());
  // The end is not known yet, which -1 stands for. Once the body has been read to the end, the
  // length is settled as 8 + 4 = 12.
  EXPECT_EQ(b.get_remaining(), -1);
  EXPECT_EQ(body_of(b), "tail");
  EXPECT_EQ(b.get_box_length(), 12);
  b.close();
  EXPECT_FALSE(b.open_next());
}

TEST(Jp2InputBoxTest, ZeroTypeIsAnOrdinaryBoxWithoutACache) {
  // Four zero bytes as a type (found by fuzzing: it once looped forever).
  bytes zero_type = {0, 0, 0, 0};
  bytes file = cat({box("aaaa", text("x")), raw_box("\0\0\0\0", 0, text("tail")),
                    zero_type});
  mem_family m(file);
  jp2_input_box b;
  ASSERT_TRUE(b.open(&m.family, jp2_locator(0, -1, 0)));
  b.close();
  ASSERT_TRUE(b.open_next());
  EXPECT_EQ(b.get_box_type(), 0u);
  // The box runs to the end, so the four zero bytes appended after "tail" belong to its body. The
  // explicit length of 8 is needed because a string built from the literal alone would stop at the
  // first zero.
  EXPECT_EQ(body_of(b), std::string("tail\0\0\0\0", 8));
  b.close();
  EXPECT_FALSE(b.open_next());
  // Here the zero type comes with a true length of 8, an empty box, so the walk has to step over
  // it and find ihdr behind it.
  bytes sub = box("jp2h", cat({raw_box("\0\0\0\0", 8, {}), box("ihdr", {})}));
  mem_family m2(sub);
  jp2_input_box super, s2;
  ASSERT_TRUE(super.open(&m2.family, jp2_locator(0, -1, 0)));
  ASSERT_TRUE(s2.open(&super));
  EXPECT_EQ(s2.get_box_type(), 0u);
  s2.close();
  ASSERT_TRUE(s2.open(&super));
  EXPECT_EQ(s2.get_box_type(), jp2_image_header_4cc);
}

TEST(Jp2InputBoxTest, PlaceholderIsAnOrdinaryBoxWithoutACache) {
  // Found by fuzzing: read as a placeholder it once restarted the walk.
  bytes file = cat({box("phld", bytes(30, 0)), box("next", text("n"))});
  mem_family m(file);
  jp2_input_box b;
  ASSERT_TRUE(b.open(&m.family, jp2_locator(0, -1, 0)));
  // The type is reported as it stands, and the thirty zero bytes count as an ordinary body: 8 + 30
  // = 38. Nothing in them is followed as a reference to another box.
  EXPECT_EQ(b.get_box_type(), jp2_placeholder_4cc);
  EXPECT_EQ(b.get_box_length(), 38);
  b.close();
  ASSERT_TRUE(b.open_next());
  EXPECT_EQ(body_of(b), "n");
}

TEST(Jp2InputBoxTest, ExtendedLengths) {
  // Extended length 16 + 3 with zero high half: fine.
  bytes good = cat({raw_box("xlen", 1, text("abc"), 19, true), box("next", {})});
  mem_family m(good);
  jp2_input_box b;
  ASSERT_TRUE(b.open(&m.family, jp2_locator(0, -1, 0)));
  // Four bytes of length holding the mark 1, four of type and eight of extended length. The
  // extended length counts this header too, so 16 + 3 = 19 is where the next box starts.
  EXPECT_EQ(b.get_box_header_length(), 16);
  EXPECT_EQ(body_of(b), "abc");
  b.close();
  ASSERT_TRUE(b.open_next());
  EXPECT_EQ(b.get_box_type(), jp2_box_code("next"));
  b.close();
  // A nonzero high half cannot be held in the engine's positions: keeping
  // only the low half would misread every later box, so it is refused.
  bytes big = raw_box("xlen", 1, text("abc"), (uint64_t(1) << 32) + 19, true);
  mem_family m2(big);
  jp2_input_box b2;
  // The low half is 19, just as in the good box above, so only the high half tells the two apart.
  EXPECT_ENGINE_ERROR(b2.open(&m2.family, jp2_locator(0, -1, 0)));
  EXPECT_FALSE(b2.exists());
}

TEST(Jp2InputBoxTest, BadAndShortHeaders) {
  // Two outcomes are kept apart. A length that cannot be right throws: 4 is less than the 8-byte
  // header, 12 less than the 16-byte extended one, and 0x80000000 is one more than a signed 32-bit
  // position can hold. A header that runs out of data makes open return false, just as an empty
  // source does. The box stays closed in both.
  struct {
    const char* what;
    bytes file;
    bool error;
  } cases[] = {
      {"length below the header", raw_box("four", 4, {}), true},
      {"extended length below its header", raw_box("xlen", 1, {}, 12, true),
       true},
      {"end beyond 32-bit positions", raw_box("huge", 0x80000000u, {}), true},
      {"end at the open-end mark", raw_box("huge", 0x7FFFFFFFu, {}), true},
      {"header cut after 5 bytes", bytes{0, 0, 0, 20, 'a'}, false},
      {"extended length cut short", bytes{0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0},
       false},
      {"empty source", bytes{}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    mem_family m(c.file);
    jp2_input_box b;
    if (c.error) {
      EXPECT_ENGINE_ERROR(b.open(&m.family, jp2_locator(0, -1, 0)));
    } else {
      EXPECT_FALSE(b.open(&m.family, jp2_locator(0, -1, 0)));
    }
    EXPECT_FALSE(b.exists());
  }
}

TEST(Jp2InputBoxTest, LargeLengthsAtTopLevelReadOnlyWhatIsThere) {
  // The length is legal; the data simply end early.
  bytes file = raw_box("long", 1000000, text("short"));
  mem_family m(file);
  jp2_input_box b;
  ASSERT_TRUE(b.open(&m.family, jp2_locator(0, -1, 0)));
  EXPECT_EQ(body_of(b), "short");
  // The body should hold 999992 bytes and only five came, so close reports it as incomplete. The
  // next header would lie at 1000000, far past the data, and open_next returns false without
  // throwing.
  EXPECT_FALSE(b.close());
  EXPECT_FALSE(b.open_next());
}

TEST(Jp2InputBoxTest, SubBoxesLockAndAdvanceTheirSuperBox) {
  bytes file = cat({box("jp2h", cat({box("ihdr", text("12")),
                                     box("colr", text("345"))})),
                    box("next", text("6"))});
  mem_family m(file);
  jp2_input_box super, sub, other;
  ASSERT_TRUE(super.open(&m.family, jp2_locator(0, -1, 0)));
  ASSERT_TRUE(sub.open(&super));
  EXPECT_EQ(sub.get_locator().file_pos, 8);
  rvu_byte buf[4];
  // An open sub-box locks its super-box: reading, seeking and opening a second sub-box all throw
  // until it is closed. Both work on the same stretch of data, and closing the sub-box is what
  // moves the super-box on.
  EXPECT_ENGINE_ERROR(super.read(buf, 1));
  EXPECT_ENGINE_ERROR(super.seek(0));
  EXPECT_ENGINE_ERROR(other.open(&super));
  EXPECT_ENGINE_ERROR(sub.open(&super));  // already open
  EXPECT_EQ(body_of(sub), "12");
  EXPECT_TRUE(sub.close());
  ASSERT_TRUE(sub.open(&super));
  // The jp2h header takes 8 bytes and the ihdr box 10.
  EXPECT_EQ(sub.get_locator().file_pos, 18);
  // Closing early skips the rest and reports it.
  EXPECT_EQ(sub.read(buf, 1), 1);
  // Two of the three bytes are unread, hence false, but the super-box still moves to the end of
  // colr. That is why no further sub-box is found and the super-box itself closes as fully read.
  EXPECT_FALSE(sub.close());
  EXPECT_FALSE(sub.open(&super));
  EXPECT_TRUE(super.close());
  ASSERT_TRUE(super.open_next());
  EXPECT_EQ(body_of(super), "6");
}

TEST(Jp2InputBoxTest, SubBoxBeyondItsSuperBoxIsAnError) {
  // The colr box claims more than the jp2h box holds (like broken3.jp2).
  bytes inner = cat({box("ihdr", text("12")), raw_box("colr", 1000, text("x"))});
  bytes file = cat({box("jp2h", inner), box("jp2c", text("data"))});
  mem_family m(file);
  jp2_input_box super, sub;
  ASSERT_TRUE(super.open(&m.family, jp2_locator(0, -1, 0)));
  ASSERT_TRUE(sub.open(&super));
  sub.close();
  // The colr box starts at 18 and would end at 1018, while jp2h ends at 27.
  EXPECT_ENGINE_ERROR(sub.open(&super));
  EXPECT_FALSE(sub.exists());
  // The super-box is not left locked; the refused box stays unread.
  EXPECT_FALSE(super.close());
  // The next box is found from the super-box's own length, so the bad length inside it does no
  // harm to the top-level walk.
  ASSERT_TRUE(super.open_next());
  EXPECT_EQ(super.get_box_type(), jp2_box_code("jp2c"));
}

TEST(Jp2InputBoxTest, SubBoxClosedAfterItsSuperBoxLeavesItAlone) {
  // A header reader that gives up can leave its sub-box open while the
  // super-box is closed; the sub-box closing later must not move the
  // closed super-box on.  In the second file the lengths claim far more
  // than there is (like a damaged file): added together they pass the
  // 32-bit range.
  const bytes inner = cat({box("ihdr", text("12")), box("cdef", text("12345678"))});
  // The two claimed lengths add up to 0x6A00004F + 0x29000022 = 0x93000071, above the signed
  // maximum 0x7FFFFFFF, though each fits alone. The cdef box still ends inside its super-box by
  // these numbers, so it opens.
  const bytes damaged = cat({box("ihdr", text("12")), raw_box("cdef", 0x29000022u, text("x"))});
  const bytes files[] = {cat({box("jp2h", inner), box("next", text("6"))}),
                         cat({raw_box("jp2h", 0x6A00004Fu, damaged), box("next", text("6"))})};
  for (const bytes& file : files) {
    mem_family m(file);
    jp2_input_box super, sub;
    ASSERT_TRUE(super.open(&m.family, jp2_locator(0, -1, 0)));
    ASSERT_TRUE(sub.open(&super));
    sub.close();
    ASSERT_TRUE(sub.open(&super));
    EXPECT_EQ(sub.get_box_type(), jp2_box_code("cdef"));
    // The order is the point of the test: the super-box closes first, while its sub-box is still
    // open.
    super.close();
    sub.close();
    // Only the first file has a box that can be reached afterwards; in the second, the claimed
    // length of jp2h puts the next header far beyond the data.
    if (&file == &files[0]) {
      ASSERT_TRUE(super.open_next());
      EXPECT_EQ(super.get_box_type(), jp2_box_code("next"));
      EXPECT_EQ(body_of(super), "6");
    }
  }
}

TEST(Jp2InputBoxTest, SubBoxRunningToTheEndStopsAtItsSuperBox) {
  bytes inner = cat({box("ihdr", text("12")), raw_box("zero", 0, text("in"))});
  bytes file = cat({box("jp2h", inner), box("jp2c", text("data"))});
  mem_family m(file);
  jp2_input_box super, sub;
  ASSERT_TRUE(super.open(&m.family, jp2_locator(0, -1, 0)));
  ASSERT_TRUE(sub.open(&super));
  sub.close();
  ASSERT_TRUE(sub.open(&super));
  // Length zero means up to the end of the enclosing box here, so the jp2c box that follows in the
  // file is not taken in.
  EXPECT_EQ(body_of(sub), "in");
  sub.close();
  EXPECT_FALSE(sub.open(&super));
  EXPECT_TRUE(super.close());
}

TEST(Jp2InputBoxTest, SeekIsClippedToTheBody) {
  bytes file = box("aaaa", text("abcdef"));
  mem_family m(file);
  jp2_input_box b;
  ASSERT_TRUE(b.open(&m.family, jp2_locator(0, -1, 0)));
  rvu_byte c;
  // Seek returns true even when the target is clipped, so a caller who needs to know where it
  // landed must ask get_position. 100 becomes 6, the end of the body, and -4 becomes 0.
  EXPECT_TRUE(b.seek(100));
  EXPECT_EQ(b.get_position(), 6);
  EXPECT_EQ(b.read(&c, 1), 0);
  EXPECT_TRUE(b.seek(-4));
  EXPECT_EQ(b.get_position(), 0);
  EXPECT_TRUE(b.seek(3));
  EXPECT_EQ(body_of(b), "def");
  b.close();
  // A closed box throws, unlike an open box on a forward-only source, where seek returns false.
  EXPECT_ENGINE_ERROR(b.seek(0));
}

TEST(Jp2InputBoxTest, WordsAcrossShortReads) {
  bytes file = box("aaaa", bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE});
  mem_family m(file);
  jp2_input_box b;
  ASSERT_TRUE(b.open(&m.family, jp2_locator(0, -1, 0)));
  uint32_t w = 0;
  uint16_t h = 0;
  ASSERT_TRUE(b.read_word32(w));
  EXPECT_EQ(w, 0x12345678u);
  EXPECT_FALSE(b.read_word32(w));  // three bytes left: a partial word
  // The three bytes of the unfinished word still count as remaining. Until that word is completed,
  // a request for a word of the other size throws, even though two bytes would be enough for it.
  EXPECT_EQ(b.get_remaining(), 3);
  EXPECT_ENGINE_ERROR(b.read_word16(h));
  EXPECT_FALSE(b.close());  // the partial word was never delivered
  // Two words of 16 bits.
  bytes f2 = box("aaaa", bytes{0xAB, 0xCD, 0x01});
  mem_family m2(f2);
  jp2_input_box b2;
  ASSERT_TRUE(b2.open(&m2.family, jp2_locator(0, -1, 0)));
  ASSERT_TRUE(b2.read_word16(h));
  EXPECT_EQ(h, 0xABCD);
  EXPECT_FALSE(b2.read_word16(h));
  EXPECT_FALSE(b2.close());
}

TEST(Jp2InputBoxTest, ForwardOnlySourceSkipsInSmallSteps) {
  bytes big(1000, 0x55);
  bytes file = cat({box("skip", big), box("want", text("here"))});
  forward_source fwd(file);
  jp2_family_src family;
  family.open(&fwd);
  EXPECT_FALSE(family.is_seekable());
  jp2_input_box b;
  ASSERT_TRUE(b.open(&family, jp2_locator(0, -1, 0)));
  // The seekable memory source gave 3 in the first test; without seeking only 1 is left.
  EXPECT_EQ(b.get_capability_flags(), 1);
  EXPECT_FALSE(b.seek(10));
  b.close();  // body unread
  ASSERT_TRUE(b.open_next());
  // Checked before the body is read, so it covers just headers and skipping. The wanted box starts
  // at 1008, which takes at least 42 reads of up to 24 bytes; fetching the skipped body in one
  // piece would show up as 1000.
  EXPECT_LE(fwd.largest_read, 24);
  EXPECT_EQ(body_of(b), "here");
}

TEST(Jp2InputBoxTest, ForwardOnlySourceRefusesToGoBack) {
  bytes file = cat({box("aaaa", text("first")), box("bbbb", text("second"))});
  forward_source fwd(file);
  jp2_family_src family;
  family.open(&fwd);
  jp2_input_box first, second;
  ASSERT_TRUE(first.open(&family, jp2_locator(0, -1, 0)));
  // Two top-level boxes may be open over one family. Opening this one moves the source past the
  // first box's body, which a forward-only source cannot return to.
  ASSERT_TRUE(second.open(&family, jp2_locator(13, -1, 0)));
  EXPECT_EQ(body_of(second), "second");
  rvu_byte c;
  EXPECT_ENGINE_ERROR(first.read(&c, 1));
  // A header behind the read position: refused, and the box stays closed.
  jp2_input_box again;
  EXPECT_ENGINE_ERROR(again.open(&family, jp2_locator(0, -1, 0)));
  EXPECT_FALSE(again.exists());
}

TEST(Jp2InputBoxTest, ForwardOnlySourceThatEndsEarly) {
  bytes file = raw_box("long", 500, text("abc"));
  forward_source fwd(file);
  jp2_family_src family;
  family.open(&fwd);
  jp2_input_box b;
  ASSERT_TRUE(b.open(&family, jp2_locator(0, -1, 0)));
  // Eleven bytes exist and the next header is due at 500, so the skip meets the end of the data.
  // open_next reports that as no further box, not as an error.
  b.close();
  EXPECT_FALSE(b.open_next());
}

TEST(Jp2InputBoxTest, LoadContentsServesSubBoxesFromMemory) {
  bytes file = cat({box("jp2h", cat({box("ihdr", text("12")),
                                     raw_box("zero", 0, text("345"))})),
                    box("next", {})});
  mem_family m(file);
  jp2_input_box super;
  ASSERT_TRUE(super.open(&m.family, jp2_locator(0, -1, 0)));
  // The body is 10 + 11 = 21 bytes. Refusing it leaves the box usable, as the second attempt with
  // a larger limit shows.
  EXPECT_FALSE(super.load_contents(10));  // too large for the limit
  ASSERT_TRUE(super.load_contents(1000));
  // The 3 of a seekable box plus 8, which appears once the body is held in memory. Sub-boxes
  // opened from here show the same flags.
  EXPECT_EQ(super.get_capability_flags(), 11);
  int pos = -1;
  rvu_byte* lim = nullptr;
  // Both arguments are outputs, and their starting values differ from the expected ones so that an
  // untouched argument is noticed. The pointer is to the start of the body, as pos is 0, and lim
  // is just past its end.
  rvu_byte* mem = super.access_memory(pos, lim);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(lim - mem, 21);
  jp2_input_box sub;
  ASSERT_TRUE(sub.open(&super));
  EXPECT_EQ(sub.get_capability_flags(), 11);
  EXPECT_EQ(body_of(sub), "12");
  sub.close();
  ASSERT_TRUE(sub.open(&super));
  EXPECT_EQ(body_of(sub), "345");
  // The header says zero; the length is worked out from the end of the super-box, 8 + 3 = 11.
  EXPECT_EQ(sub.get_box_length(), 11);
  sub.close();
  EXPECT_TRUE(super.close());
  ASSERT_TRUE(super.open_next());
  EXPECT_EQ(super.get_box_type(), jp2_box_code("next"));
}

TEST(Jp2InputBoxTest, ForkAndTransplant) {
  bytes file = box("aaaa", text("abcdef"));
  mem_family m(file);
  jp2_input_box a, f, t;
  ASSERT_TRUE(a.open(&m.family, jp2_locator(0, -1, 0)));
  rvu_byte buf[2];
  a.read(buf, 2);
  // A fork takes over the read position and then moves independently: reading f to its end leaves
  // a where it was.
  f.fork(a);
  EXPECT_EQ(body_of(f), "cdef");
  EXPECT_EQ(body_of(a), "cdef");
  EXPECT_ENGINE_ERROR(f.fork(a));  // f is open
  a.seek(1);
  // Loading keeps the read position, so the fork and the transplant made below both go on from 1.
  ASSERT_TRUE(a.load_contents(100));
  jp2_input_box g;
  g.fork(a);  // copies the owned body
  EXPECT_EQ(g.get_capability_flags() & 8, 8);
  // Unlike fork, this takes the contents away and leaves a closed. The earlier fork g has its own
  // copy of the body and still reads all of it.
  t.transplant(a);
  EXPECT_FALSE(a.exists());
  EXPECT_EQ(body_of(t), "bcdef");
  EXPECT_EQ(body_of(g), "bcdef");
  jp2_input_box closed;
  EXPECT_ENGINE_ERROR(t.transplant(closed));
}

TEST(Jp2InputBoxTest, OpenAsAStretchWithoutHeader) {
  bytes file = text("0123456789");
  mem_family m(file);
  jp2_input_box b;
  EXPECT_ENGINE_ERROR(b.open_as(jp2_codestream_4cc, nullptr, jp2_locator(), 0, 1));
  EXPECT_FALSE(b.open_as(0, &m.family, jp2_locator(2, -1, 0), 4, 3));
  // The locator gives the start of the box, 4 the start of its body and 3 the body's length. The
  // header length is the gap 4 - 2 = 2, and the box length 2 + 3 = 5. The refused call with type 0
  // above left b closed, so it can be used again.
  ASSERT_TRUE(b.open_as(jp2_codestream_4cc, &m.family, jp2_locator(2, -1, 0), 4, 3));
  EXPECT_EQ(b.get_box_header_length(), 2);
  EXPECT_EQ(b.get_box_length(), 5);
  EXPECT_EQ(body_of(b), "456");
  EXPECT_ENGINE_ERROR(b.open_as(jp2_codestream_4cc, &m.family, jp2_locator(), 0, 1));
}

TEST(Jp2FamilySrcTest, OpenTwiceFileAndSourceChecks) {
  bytes file = box("aaaa", text("x"));
  rvu_simple_mem_source src(file.data(), int(file.size()));
  jp2_family_src family;
  EXPECT_FALSE(family.is_open());
  family.open(&src);
  EXPECT_TRUE(family.is_open());
  EXPECT_TRUE(family.is_seekable());
  int id = family.get_id();
  EXPECT_ENGINE_ERROR(family.open(&src));
  family.close();
  EXPECT_FALSE(family.is_open());
  EXPECT_ENGINE_ERROR(family.open("/nonexistent/file.jp2"));
  // A source without sequential reading is refused.
  struct random_only : rvu_core::rvu_compressed_source {
    int get_capability_flags() override { return 2; }
    int read(rvu_byte*, int) override { return 0; }
  } bad;
  EXPECT_ENGINE_ERROR(family.open(&bad));
  // No open has succeeded since the id was noted, only a close and refused opens, yet it must have
  // grown. An id kept from earlier therefore no longer matches.
  EXPECT_GT(family.get_id(), id);

  std::string path =
      temp_file(cat({box("aaaa", text("one")), box("bbbb", text("two"))}));
  ASSERT_FALSE(path.empty());
  // The same file is opened both ways, since the caller decides whether it may be seeked. Walking
  // forward must work in both modes.
  for (bool seeks : {true, false}) {
    jp2_family_src ff;
    ff.open(path.c_str(), seeks);
    EXPECT_EQ(ff.is_seekable(), seeks);
    jp2_input_box b;
    ASSERT_TRUE(b.open(&ff, jp2_locator(0, -1, 0)));
    b.close();
    ASSERT_TRUE(b.open_next());
    EXPECT_EQ(body_of(b), "two");
    b.close();
    // Going back to offset 0 needs seeking; a forward-only source throws here.
    if (seeks) {
      ASSERT_TRUE(b.open(&ff, jp2_locator(0, -1, 0)));
      EXPECT_EQ(body_of(b), "one");
    }
  }
  remove(path.c_str());
}

TEST(Jp2FamilySrcTest, RunToEndBoxInAFileLoadsWhole) {
  std::string path =
      temp_file(cat({box("aaaa", text("one")), raw_box("jp2c", 0, text("rest"))}));
  ASSERT_FALSE(path.empty());
  jp2_family_src ff;
  ff.open(path.c_str());
  jp2_input_box b;
  ASSERT_TRUE(b.open(&ff, jp2_locator(0, -1, 0)));
  b.close();
  ASSERT_TRUE(b.open_next());
  // The header gives no length, so loading has to find the end of the file itself before it can
  // hold the body to the limit of 100. The length is then known: 8 + 4 = 12.
  ASSERT_TRUE(b.load_contents(100));
  EXPECT_EQ(b.get_box_length(), 12);
  EXPECT_EQ(body_of(b), "rest");
  remove(path.c_str());
}

}  // namespace
