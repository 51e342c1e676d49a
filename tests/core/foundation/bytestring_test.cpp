/*
 * Checks a reference-counted, copy-on-write byte string together with its non-owning view, the
 * number formatters and a string stored through an explicit allocator. Many cases look past the
 * text at the string block itself: comparing block pointers and counts shows whether an operation
 * shared, reused or copied storage. An empty string is expected to hold no block at all, which
 * recurs after deletes, replacements, moves and buffer releases. Table-driven cases cover clamped
 * indexes and other edge values.
 */
#include "core/foundation/zr_bytestring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

namespace {

// Uses the stored length, so text behind an embedded NUL takes part in comparisons.
std::string Str(const CZR_ByteString& s) { return std::string(s.c_str(), size_t(s.GetLength())); }

// Gives 0 for a string without a block, which sets it apart from a sole holder with a count of 1.
int32_t Refs(const CZR_ByteString& s) {
  return s.GetStringBlock() ? s.GetStringBlock()->m_nRefs.load() : 0;
}

TEST(ByteStringView, Construction) {
  CZR_ByteStringView none;
  EXPECT_EQ(none.GetCStr(), nullptr);
  EXPECT_EQ(none.GetLength(), 0);
  EXPECT_EQ(CZR_ByteStringView(static_cast<const char*>(nullptr)).GetLength(), 0);
  // A length of -1 asks for the text to be measured up to its NUL. With a null pointer there is
  // nothing to measure, and the result must be 0.
  EXPECT_EQ(CZR_ByteStringView(static_cast<const char*>(nullptr), -1).GetLength(), 0);
  EXPECT_EQ(CZR_ByteStringView("abc").GetLength(), 3);
  EXPECT_EQ(CZR_ByteStringView("abcdef", -1).GetLength(), 6);
  EXPECT_EQ(CZR_ByteStringView("abcdef", 2).GetLength(), 2);
  CZR_ByteString empty;
  // The view of an empty string is null, although c_str() on the same string gives a readable "".
  CZR_ByteStringView of_empty(empty);
  EXPECT_EQ(of_empty.GetCStr(), nullptr);
  EXPECT_EQ(of_empty.GetLength(), 0);
  // Equality covers just the viewed bytes: both views stop after "ab", so the 'c' behind the
  // second does not count.
  EXPECT_TRUE(CZR_ByteStringView("ab", 2) == CZR_ByteStringView("abc", 2));
  EXPECT_TRUE(CZR_ByteStringView("ab") != CZR_ByteStringView("abc"));
  EXPECT_TRUE(CZR_ByteStringView() == CZR_ByteStringView(""));
}

TEST(ByteString, EmptyHoldsNoBlock) {
  // Six ways to build nothing, among them a null pointer, a zero length, a negative length and two
  // empty views joined.
  CZR_ByteString a, b(""), c(static_cast<const char*>(nullptr)), d("abc", 0),
      e(reinterpret_cast<const uint8_t*>("x"), -4), f{CZR_ByteStringView(), CZR_ByteStringView()};
  for (const CZR_ByteString* s : {&a, &b, &c, &d, &e, &f}) {
    EXPECT_EQ(s->GetStringBlock(), nullptr);
    EXPECT_EQ(s->GetLength(), 0);
    EXPECT_TRUE(s->IsEmpty());
    EXPECT_STREQ(s->c_str(), "");
    EXPECT_EQ(CZR_ByteStringView(*s).GetCStr(), nullptr);
  }
}

TEST(ByteString, BlocksAreExactSizeUntilAnAppendOutgrowsThem) {
  CZR_ByteString s("abc");
  ASSERT_NE(s.GetStringBlock(), nullptr);
  EXPECT_EQ(s.GetStringBlock()->m_nAllocLength, 3);
  // An unshared block grows by half again what the append needs; a shared
  // one is copied to exactly the new length.
  s += 'd';
  // The append needs 4 bytes, and half of that again gives 6. The following "ef" then fills the
  // block exactly, which is why the pointer may not change.
  EXPECT_EQ(s.GetStringBlock()->m_nAllocLength, 6);
  EXPECT_EQ(Str(s), "abcd");
  const ZR_StringBlock* grown = s.GetStringBlock();
  s += "ef";
  EXPECT_EQ(s.GetStringBlock(), grown);
  CZR_ByteString other(s);
  other += 'g';
  // The block is shared and full here, so the copy gets exactly 7 bytes rather than the 10 that
  // growth by half would give.
  EXPECT_EQ(other.GetStringBlock()->m_nAllocLength, 7);
  EXPECT_EQ(Str(s), "abcdef");
  EXPECT_EQ(Str(other), "abcdefg");
  CZR_ByteString two(CZR_ByteStringView("ab"), CZR_ByteStringView("cde"));
  EXPECT_EQ(Str(two), "abcde");
  EXPECT_EQ(two.GetStringBlock()->m_nAllocLength, 5);
  CZR_ByteString embedded("a\0b", 3);
  EXPECT_EQ(embedded.GetLength(), 3);
  EXPECT_EQ(embedded.c_str()[3], 0);
}

TEST(ByteString, CopiesShareAndMutatorsSplit) {
  CZR_ByteString a("shared text");
  CZR_ByteString b(a);
  CZR_ByteString c;
  c = b;
  EXPECT_EQ(a.GetStringBlock(), b.GetStringBlock());
  EXPECT_EQ(a.GetStringBlock(), c.GetStringBlock());
  EXPECT_EQ(Refs(a), 3);

  // The write has to split first: b leaves the shared block, whose count falls from 3 to 2, and
  // changes a copy of its own.
  b.SetAt(0, 'S');
  EXPECT_NE(b.GetStringBlock(), a.GetStringBlock());
  EXPECT_EQ(Refs(a), 2);
  EXPECT_EQ(Refs(b), 1);
  EXPECT_EQ(Str(a), "shared text");
  EXPECT_EQ(Str(b), "Shared text");

  // Appending to a shared string takes a new block; the other keeps its own.
  c += "!";
  EXPECT_EQ(Str(c), "shared text!");
  EXPECT_EQ(Str(a), "shared text");
  // With b and c both on their own blocks, a is the only holder left.
  EXPECT_EQ(Refs(a), 1);

  // Every mutator of a shared string leaves the other holder untouched.
  auto check = [&](auto mutate, const char* expect) {
    CZR_ByteString original("Hello, World");
    CZR_ByteString copy(original);
    mutate(copy);
    EXPECT_EQ(Str(copy), expect);
    EXPECT_EQ(Str(original), "Hello, World");
    EXPECT_EQ(Refs(original), 1);
  };
  check([](CZR_ByteString& s) { s.Insert(5, '!'); }, "Hello!, World");
  check([](CZR_ByteString& s) { s.Delete(5, 2); }, "HelloWorld");
  check([](CZR_ByteString& s) { s.Remove('l'); }, "Heo, Word");
  check([](CZR_ByteString& s) { s.Replace("World", "All"); }, "Hello, All");
  check([](CZR_ByteString& s) { s.MakeLower(); }, "hello, world");
  // Asking for 20 bytes exceeds the 12 in use, so the old text must be carried into the new block
  // before the first character is overwritten.
  check([](CZR_ByteString& s) { s.GetBuffer(20)[0] = 'J'; s.ReleaseBuffer(); }, "Jello, World");
  check([](CZR_ByteString& s) { s = "other"; }, "other");
  check([](CZR_ByteString& s) { s.Format("%d", 7); }, "7");
}

TEST(ByteString, SelfAssignmentAndAliasedArguments) {
  CZR_ByteString s("abcdef");
  CZR_ByteString& ref = s;
  // Dropping the old block before taking the new one would destroy the text here, since both are
  // the same block.
  s = ref;
  EXPECT_EQ(Str(s), "abcdef");
  // The source points into the string's own block, so the characters must be copied before that
  // block is released or overwritten.
  s = s.c_str() + 2;  // from its own characters
  EXPECT_EQ(Str(s), "cdef");
  s += s;
  EXPECT_EQ(Str(s), "cdefcdef");
  s += CZR_ByteStringView(s.c_str() + 1, 2);
  EXPECT_EQ(Str(s), "cdefcdefde");
  // Offset 4 of "cdefcdefde" with length 3 is "cde", again read from the block being replaced.
  s.Load(s.raw_str() + 4, 3);
  EXPECT_EQ(Str(s), "cde");
  // Both arguments point at the old text, so the output has to be complete before the old block
  // goes.
  s.Format("%s-%s", s.c_str(), s.c_str());
  EXPECT_EQ(Str(s), "cde-cde");
}

TEST(ByteString, NegativeCountBlockIsNeverShared) {
  CZR_ByteString a("private");
  // A negative count marks a block as private to its holder: copying and assigning from it must
  // duplicate the characters instead of raising the count.
  a.GetStringBlock()->m_nRefs.store(-1);
  CZR_ByteString b(a);
  EXPECT_NE(b.GetStringBlock(), a.GetStringBlock());
  EXPECT_EQ(Str(b), "private");
  CZR_ByteString c;
  c = a;
  EXPECT_NE(c.GetStringBlock(), a.GetStringBlock());
  CZR_ByteString d("other");
  d.GetStringBlock()->m_nRefs.store(-1);
  d = b;  // into such a block: copies too
  EXPECT_NE(d.GetStringBlock(), b.GetStringBlock());
  EXPECT_EQ(Str(d), "private");
  // Still 1, because assigning b into d copied the text and took no reference.
  EXPECT_EQ(Refs(b), 1);
  // Released normally (freed at once: the count drops below 1).
}

TEST(ByteString, Comparisons) {
  CZR_ByteString empty, abc("abc");
  EXPECT_TRUE(empty.Equal(""));
  EXPECT_FALSE(empty.Equal("a"));
  EXPECT_TRUE(abc == "abc");
  EXPECT_TRUE("abc" == abc);
  EXPECT_TRUE("abd" != abc);
  EXPECT_TRUE(abc != "abd");
  EXPECT_TRUE(abc == CZR_ByteString("abc"));
  EXPECT_FALSE(abc == CZR_ByteString("abcd"));
  EXPECT_TRUE(CZR_ByteString("Hello-Z[").EqualNoCase("hELLO-z["));
  // '[' and '{' differ by 0x20 just as 'A' and 'a' do, so folding by that bit alone would wrongly
  // make them equal.
  EXPECT_FALSE(CZR_ByteString("a[").EqualNoCase("a{"));
  EXPECT_FALSE(CZR_ByteString("\xC4").EqualNoCase("\xE4"));  // only A-Z fold
  EXPECT_FALSE(CZR_ByteString("ab").EqualNoCase("abc"));

  // The result is exactly -1, 0 or 1. Bytes compare as unsigned, so 0x80 sorts after 0x7F, and a
  // prefix sorts before the longer text.
  struct Case {
    CZR_ByteString s;
    CZR_ByteStringView v;
    int expect;
  } cases[] = {
      {CZR_ByteString(), "x", -1},     {CZR_ByteString(), "", 0},
      {"abc", "abc", 0},               {"abc", "abd", -1},
      {"abd", "abc", 1},               {"ab", "abc", -1},
      {"abc", "ab", 1},                {"abc", "", 1},
      {"\x80", "\x7F", 1},             {"a\x80", "a\x7F", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.s.Compare(c.v), c.expect) << c.s.c_str() << " vs " << c.v.GetCStr();
}

TEST(ByteString, Find) {
  CZR_ByteString s("hello world, hello");
  EXPECT_EQ(s.Find('o'), 4);
  EXPECT_EQ(s.Find('o', 5), 7);
  EXPECT_EQ(s.Find('z'), -1);
  // The text is 18 bytes long, so a start of 18 is already past the last one. A negative start is
  // refused as well, not moved to 0.
  EXPECT_EQ(s.Find('h', 18), -1);
  EXPECT_EQ(s.Find('h', -1), -1);
  EXPECT_EQ(CZR_ByteString().Find('a'), -1);
  EXPECT_EQ(s.ReverseFind('o'), 17);
  EXPECT_EQ(s.ReverseFind('z'), -1);
  EXPECT_EQ(CZR_ByteString().ReverseFind('a'), -1);
  EXPECT_EQ(s.Find("hello"), 0);
  EXPECT_EQ(s.Find("hello", 1), 13);
  EXPECT_EQ(s.Find("hello", 14), -1);
  // An empty search text is never found, unlike with strstr, which would return the start.
  EXPECT_EQ(s.Find("", 0), -1);
  EXPECT_EQ(s.Find("lo", 18), -1);
  EXPECT_EQ(s.Find("lo", 19), -1);
  EXPECT_EQ(s.Find("hello world, hello!"), -1);
  // A single byte stops at an embedded NUL; a view search does not.
  CZR_ByteString z("ab\0cd", 5);
  EXPECT_EQ(z.Find('c'), -1);
  EXPECT_EQ(z.Find("cd"), 3);
  EXPECT_EQ(z.ReverseFind('a'), 0);

  const uint8_t hay[] = {1, 2, 3, 1, 2, 4};
  const uint8_t needle[] = {1, 2, 4};
  // The needle matches two bytes at offset 0 and fails on the third, so the search has to go on
  // and match at offset 3.
  EXPECT_EQ(ZR_FindBytes(hay, 6, needle, 3), hay + 3);
  EXPECT_EQ(ZR_FindBytes(hay, 6, needle, 0), nullptr);
  EXPECT_EQ(ZR_FindBytes(hay, 2, needle, 3), nullptr);
}

TEST(ByteString, BufferAccess) {
  CZR_ByteString s;
  EXPECT_EQ(s.GetBuffer(0), nullptr);
  char* buf = s.GetBuffer(10);
  ASSERT_NE(buf, nullptr);
  // The new buffer starts out terminated, so it reads as empty until the caller writes to it.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(s.GetLength(), 0);
  strcpy(buf, "written");
  // ReleaseBuffer sets the length after direct writes, and -1 measures it up to the NUL. Until
  // then the string's own length does not reflect what was written.
  EXPECT_EQ(s.ReleaseBuffer(-1), 7);
  EXPECT_EQ(Str(s), "written");
  // Larger request: content kept.
  buf = s.GetBuffer(100);
  EXPECT_STREQ(buf, "written");
  EXPECT_GE(s.GetStringBlock()->m_nAllocLength, 100);
  EXPECT_EQ(s.ReleaseBuffer(3), 3);
  EXPECT_EQ(Str(s), "wri");
  // Releasing with length 0 drops the block, keeping the rule that an empty string has none. A
  // further release then has nothing to act on and returns 0.
  EXPECT_EQ(s.ReleaseBuffer(0), 0);
  EXPECT_EQ(s.GetStringBlock(), nullptr);
  EXPECT_EQ(s.ReleaseBuffer(5), 0);

  // A buffer never terminated by the caller: the length stops at the block.
  buf = s.GetBuffer(4);
  memset(buf, 'x', 4);
  EXPECT_EQ(s.ReleaseBuffer(-1), 4);
  EXPECT_EQ(Str(s), "xxxx");
  EXPECT_EQ(s.ReleaseBuffer(1000), 4);  // clamped to the block

  CZR_ByteString r("keep");
  char* p = r.ReserveUnshared(2);
  EXPECT_EQ(p, r.GetStringBlock()->m_String);  // large enough: same block
  CZR_ByteString shared(r);
  p = r.ReserveUnshared(2);
  // Even a request smaller than the text needs a new block while another string shares the old
  // one, because the caller may write through the pointer.
  EXPECT_NE(r.GetStringBlock(), shared.GetStringBlock());
  EXPECT_EQ(Str(shared), "keep");
}

TEST(ByteString, InsertDeleteRemove) {
  CZR_ByteString s("ace");
  EXPECT_EQ(s.Insert(1, 'b'), 4);
  // Indexes outside the text are pulled to the nearest end: -5 inserts at the front and 100 at the
  // back. The return value is the new length.
  EXPECT_EQ(s.Insert(-5, '<'), 5);
  EXPECT_EQ(s.Insert(100, '>'), 6);
  EXPECT_EQ(Str(s), "<abce>");
  CZR_ByteString e;
  EXPECT_EQ(e.Insert(3, 'x'), 1);
  EXPECT_EQ(Str(e), "x");

  // A negative index becomes 0 without shortening the count, so {-3, 2} removes "ab". Counts past
  // the end are cut, and with 0x7FFFFFFF the sum of index and count would overflow an int. A count
  // of zero or less removes nothing.
  struct Case {
    int index, count;
    const char* expect;
  } cases[] = {
      {1, 100, "a"}, {-3, 2, "cdef"}, {0, 0, "abcdef"}, {6, 1, "abcdef"},
      {2, 2, "abef"}, {5, 1, "abcde"}, {0, 6, ""},     {3, -1, "abcdef"},
      {1, 0x7FFFFFFF, "a"},
  };
  for (const Case& c : cases) {
    CZR_ByteString d("abcdef");
    EXPECT_EQ(d.Delete(c.index, c.count), int32_t(strlen(c.expect)));
    EXPECT_EQ(Str(d), c.expect) << c.index << "," << c.count;
  }
  EXPECT_EQ(CZR_ByteString().Delete(0, 1), 0);

  CZR_ByteString r("banana");
  // Returns how many bytes were removed, whereas Delete returns the length that remains.
  EXPECT_EQ(r.Remove('a'), 3);
  EXPECT_EQ(Str(r), "bnn");
  EXPECT_EQ(r.Remove('x'), 0);
  EXPECT_EQ(CZR_ByteString().Remove('a'), 0);

  CZR_ByteString at("abc");
  at.SetAt(1, 'B');
  at.SetAt(3, 'X');  // outside: ignored
  at.SetAt(-1, 'X');
  EXPECT_EQ(Str(at), "aBc");
}

// Matches are taken from left to right without overlap: "aaa" holds "aa" once, and the last 'a'
// stays, giving "ba". An empty search text replaces nothing and returns 0.
TEST(ByteString, Replace) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    int count;
    const char* expect;
  } cases[] = {
      {"aaaa", "aa", "b", 2, "bb"},
      {"xxx", "x", "", 3, ""},
      {"aaa", "aa", "b", 1, "ba"},
      {"abcabc", "b", "BBB", 2, "aBBBcaBBBc"},
      {"abc", "", "x", 0, "abc"},
      {"abc", "z", "x", 0, "abc"},
      {"abab", "ab", "abab", 2, "abababab"},  // inserted text not searched again
      {"", "a", "b", 0, ""},
  };
  for (const Case& c : cases) {
    CZR_ByteString s(c.s);
    EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.s;
    EXPECT_EQ(Str(s), c.expect) << c.s;
  }
  CZR_ByteString x("xxx");
  x.Replace("x", "");
  // Replacing everything with nothing must also give up the block, not leave one of length 0.
  EXPECT_EQ(x.GetStringBlock(), nullptr);
}

TEST(ByteString, Substrings) {
  CZR_ByteString s("abcdef");
  // Mid moves a negative start to 0 and keeps the count, so (-2, 3) gives "abc". Counts beyond the
  // end are cut, and negative ones give an empty string.
  struct Case {
    CZR_ByteString got;
    const char* expect;
  } cases[] = {
      {s.Mid(2, 100), "cdef"}, {s.Mid(-2, 3), "abc"}, {s.Mid(2, -1), ""},
      {s.Mid(6, 1), ""},       {s.Mid(3), "def"},     {s.Mid(-1), "abcdef"},
      {s.Left(-1), ""},        {s.Left(2), "ab"},     {s.Left(6), "abcdef"},
      {s.Right(2), "ef"},      {s.Right(10), "abcdef"}, {s.Right(-1), ""},
      {s.Right(0), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(c.got), c.expect);
  // Ranges covering the whole string share its block.
  EXPECT_EQ(s.Right(10).GetStringBlock(), s.GetStringBlock());
  EXPECT_EQ(s.Left(6).GetStringBlock(), s.GetStringBlock());
  EXPECT_EQ(s.Mid(0, 6).GetStringBlock(), s.GetStringBlock());
  // A partial range cannot use the shared block, which stands for the whole text, so it gets its
  // own.
  EXPECT_NE(s.Mid(1).GetStringBlock(), s.GetStringBlock());
  EXPECT_EQ(CZR_ByteString().Mid(0, 3).GetStringBlock(), nullptr);
}

TEST(ByteString, Concatenation) {
  CZR_ByteString a("foo"), b("bar"), e;
  EXPECT_EQ(Str(a + b), "foobar");
  EXPECT_EQ(Str("<" + a), "<foo");
  EXPECT_EQ(Str(a + ">"), "foo>");
  EXPECT_EQ(Str(a + '!'), "foo!");
  EXPECT_EQ((e + e).GetStringBlock(), nullptr);
  CZR_ByteString s;
  // Four appends of nothing, one of them a null pointer, must not create a block.
  s += static_cast<const char*>(nullptr);
  s += "";
  s += CZR_ByteStringView();
  s += e;
  EXPECT_EQ(s.GetStringBlock(), nullptr);
  s += 'a';
  s += "bc";
  s += b;
  s += CZR_ByteStringView("xyz", 2);
  EXPECT_EQ(Str(s), "abcbarxy");
}

TEST(ByteString, MoveLeavesSourceEmpty) {
  CZR_ByteString a("moving");
  ZR_StringBlock* block = a.GetStringBlock();
  CZR_ByteString b(std::move(a));
  // The block itself changes hands. No characters are copied and no reference is added, so the
  // count is still 1 after the second move.
  EXPECT_EQ(b.GetStringBlock(), block);
  EXPECT_EQ(a.GetStringBlock(), nullptr);  // NOLINT(bugprone-use-after-move)
  CZR_ByteString c("x");
  c = std::move(b);
  EXPECT_EQ(c.GetStringBlock(), block);
  EXPECT_EQ(Refs(c), 1);
}

TEST(ByteString, MakeLowerStopsAtNul) {
  CZR_ByteString s("ABC\0DEF", 7);
  s.MakeLower();
  // Lowering stops at the first NUL: "DEF" behind it keeps its capitals, though it belongs to the
  // string.
  EXPECT_EQ(Str(s), std::string("abc\0DEF", 7));
  CZR_ByteString t("MiXeD \xC4");
  t.MakeLower();
  EXPECT_EQ(Str(t), "mixed \xC4");
}

TEST(FormatInteger, Cases) {
  // As the cases show, bit 1 makes the value signed, bit 2 selects hexadecimal and bit 4 capital
  // digits, which has no effect on decimal. Thus -255 is "ffffff01" with 2 but "-ff" with 3. The
  // magnitude of INT32_MIN does not fit an int32_t, so a plain negation would overflow.
  struct Case {
    int value;
    uint32_t flags;
    const char* expect;
  } cases[] = {
      {0, 0, "0"},           {0, 7, "0"},
      {-255, 7, "-FF"},      {-255, 2, "ffffff01"},
      {-255, 3, "-ff"},      {-1, 0, "4294967295"},
      {-1, 1, "-1"},         {123456, 1, "123456"},
      {INT32_MIN, 1, "-2147483648"}, {INT32_MIN, 3, "-80000000"},
      {0xABCDEF, 6, "ABCDEF"}, {255, 4, "255"},
  };
  for (const Case& c : cases) {
    char buf[32];
    // The filler makes a byte written just past the returned length visible.
    memset(buf, '#', sizeof buf);
    int n = ZR_FormatInteger(c.value, buf, c.flags);
    EXPECT_EQ(std::string(buf, size_t(n)), c.expect);
    EXPECT_EQ(buf[n], '#');  // no terminator
    EXPECT_EQ(Str(CZR_ByteString::FormatInteger(c.value, c.flags)), c.expect);
  }
}

TEST(FormatFloat, Cases) {
  // Six significant digits at most, in plain notation: 123456.7 rounds to "123457" and 99999.99
  // carries over to "100000". Trailing zeros go, 1e-7 falls below the last decimal kept and
  // becomes "0", and negative zero loses its sign.
  struct Case {
    float value;
    const char* expect;
  } cases[] = {
      {0.0f, "0"},       {-0.0f, "0"},        {0.5f, "0.5"},
      {1234.5678f, "1234.57"}, {100.0f, "100"}, {-0.25f, "-0.25"},
      {1e-7f, "0"},      {1.0f, "1"},         {0.000001f, "0.000001"},
      {123456.7f, "123457"}, {-3.75f, "-3.75"}, {0.1f, "0.1"},
      {99999.99f, "100000"},
  };
  for (const Case& c : cases) {
    char buf[32];
    int n = ZR_FormatFloat(c.value, buf);
    EXPECT_EQ(std::string(buf, size_t(n)), c.expect) << c.value;
  }
  // Non-finite and huge values end in bounded text, never a crash.
  for (float v : {1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    char buf[32];
    int n = ZR_FormatFloat(v, buf);
    EXPECT_GT(n, 0);
    // Written out in full, 1e30 would take 31 digits, so this bound means huge values are not
    // spelled out completely.
    EXPECT_LT(n, 20);
  }
}

TEST(AllocatedByteString, SetAndEmptyThroughAllocator) {
  // The allocator is a table of function pointers that receive the allocator itself as first
  // argument. The lambdas capture nothing, so the counters live in the derived struct and are
  // reached by casting that argument back.
  struct CountingAllocator : ZR_Allocator {
    int allocs = 0, frees = 0;
  } counting;
  counting.AllocDebug = [](ZR_Allocator*, size_t, const char*, int) -> void* { return nullptr; };
  counting.Alloc = [](ZR_Allocator* self, size_t size) -> void* {
    static_cast<CountingAllocator*>(self)->allocs++;
    return malloc(size);
  };
  // Left null because Set and Empty are expected to get by with Alloc and Free.
  counting.ReallocDebug = nullptr;
  counting.Realloc = nullptr;
  counting.Free = [](ZR_Allocator* self, void* p) {
    static_cast<CountingAllocator*>(self)->frees++;
    free(p);
  };

  CZR_AllocatedByteString s;
  s.Set("name", &counting);
  EXPECT_STREQ(s.m_pStr, "name");
  EXPECT_EQ(s.m_nLen, 4);
  // The new text is a view of the old storage, so the copy has to be made before the old block is
  // freed.
  s.Set(s.AsView(), &counting);  // from its own storage
  EXPECT_STREQ(s.m_pStr, "name");
  s.Set(CZR_ByteStringView(), &counting);
  EXPECT_EQ(s.m_pStr, nullptr);
  EXPECT_EQ(s.m_nLen, 0);
  // The first two calls to Set allocate once each. The second and the third each free the previous
  // block, which leaves none outstanding.
  EXPECT_EQ(counting.allocs, 2);
  EXPECT_EQ(counting.frees, 2);

  CZR_AllocatedByteString m;
  // A null allocator is accepted too, and Empty must then be given null as well. The view ends
  // after three bytes, so the terminator has to be added by Set.
  m.Set(CZR_ByteStringView("managed", 3), nullptr);
  EXPECT_STREQ(m.m_pStr, "man");
  m.Empty(nullptr);
  EXPECT_EQ(m.m_pStr, nullptr);
}

}  // namespace
