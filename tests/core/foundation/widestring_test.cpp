/*
 * Tests a reference-counted UTF-16 string with its view and printf-style formatting, and a second
 * string type that is handed its allocator call by call. Many checks look past the text at the
 * block behind it: pointer identity, reference count and allocated length show when storage is
 * shared, copied or reused. The formatting tests change the active code page, so they run in a
 * fixture that puts it back. The final test copies one string from several threads at once.
 */
#include "core/foundation/zr_widestring.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using U16 = std::u16string;

// Takes the stored length, so units behind an embedded NUL take part in a comparison.
U16 Text(const CZR_WideString& s) { return U16(s.c_str(), size_t(s.GetLength())); }

// The string must not be empty: an empty one has no block, and this would dereference null.
int32_t Refs(const CZR_WideString& s) { return s.GetStringBlock()->m_nRefs.load(); }

TEST(WideString, EmptyStringsHoldNoBlock) {
  // Four ways to be empty: by default, from an empty literal measured with -1, from a null pointer
  // in spite of the length 5, and from real text cut to length 0.
  CZR_WideString a, b(u"", -1), c(nullptr, 5), d(u"abc", 0);
  for (const CZR_WideString* s : {&a, &b, &c, &d}) {
    EXPECT_EQ(s->GetStringBlock(), nullptr);
    EXPECT_EQ(s->GetLength(), 0);
    EXPECT_TRUE(s->IsEmpty());
    CZR_WideStringView v(*s);
    EXPECT_NE(v.GetPtr(), nullptr);  // a static empty string
    EXPECT_EQ(v.GetLength(), 0);
    EXPECT_EQ(v.GetPtr()[0], 0);
  }
  EXPECT_EQ(CZR_WideStringView(static_cast<const char16_t*>(nullptr)).GetLength(), 0);
  EXPECT_EQ(ZR_WideStrLen(nullptr), 0);
  EXPECT_EQ(ZR_WideStrLen(u"ab\u00E9"), 3);
  EXPECT_TRUE(CZR_WideString::FromTerminated(nullptr, 3).IsEmpty());
  EXPECT_TRUE(CZR_WideString::FromTerminated(u"abc", 0).IsEmpty());
  // The length only serves as the zero test: the units run to the terminator.
  EXPECT_EQ(Text(CZR_WideString::FromTerminated(u"abc", 1)), u"abc");
}

TEST(WideString, BlocksAreExactAndShared) {
  CZR_WideString a(u"hello");
  ZR_WideStringBlock* block = a.GetStringBlock();
  ASSERT_NE(block, nullptr);
  // The terminator at index 5 is extra room that the allocated length of 5 does not count.
  EXPECT_EQ(block->m_nAllocLength, 5);
  EXPECT_EQ(block->m_String[5], 0);
  CZR_WideString b(a), c;
  c = a;
  EXPECT_EQ(b.GetStringBlock(), block);
  EXPECT_EQ(c.GetStringBlock(), block);
  // One reference each for a, b and c. The count falls to 2 when b detaches and to 1 when c grows.
  EXPECT_EQ(Refs(a), 3);
  // A mutation takes a private copy.
  b.SetAt(0, u'J');
  EXPECT_NE(b.GetStringBlock(), block);
  EXPECT_EQ(Text(b), u"Jello");
  EXPECT_EQ(Text(a), u"hello");
  EXPECT_EQ(Refs(a), 2);
  // Appending to a full block makes one of exactly the new length.
  c += u'!';
  EXPECT_EQ(c.GetStringBlock()->m_nAllocLength, 6);
  EXPECT_EQ(Text(c), u"hello!");
  EXPECT_EQ(Refs(a), 1);
  // A block with a negative count is copied, never shared.
  a.GetStringBlock()->m_nRefs = -1;
  CZR_WideString d(a), e;
  e = a;
  EXPECT_NE(d.GetStringBlock(), a.GetStringBlock());
  EXPECT_NE(e.GetStringBlock(), a.GetStringBlock());
  EXPECT_EQ(Text(d), u"hello");
  // Puts back an ordinary count before a is destroyed, so that its destructor releases the block
  // as the sole owner.
  a.GetStringBlock()->m_nRefs = 1;
}

TEST(WideString, SizeSumsAreCheckedBeforeUse) {
  // Lengths whose sum leaves the 31-bit block size fail before any unit is
  // read (the views point at a few units only).
  const char16_t few[4] = u"abc";
  // Twice 0x30000000 is 0x60000000 units, or 0xC0000000 bytes at two bytes each, which a signed
  // 32-bit size can't hold.
  CZR_WideStringView huge(few, 0x30000000);
  CZR_WideString joined(huge, huge);
  EXPECT_EQ(joined.GetStringBlock(), nullptr);
  CZR_WideString s(u"x");
  s += CZR_WideStringView(few, 0x7FFFFFFF);
  EXPECT_EQ(Text(s), u"x");
  // Refusals differ in what they leave behind: the failed append above keeps "x", while a failed
  // GetBuffer returns null and empties the string.
  EXPECT_EQ(s.GetBuffer(0x7FFFFFF0), nullptr);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(ZR_WideStringBlock::Create(-1), nullptr);
  // 0x40000000 units take 0x80000000 bytes, one more than the largest signed 32-bit value.
  EXPECT_EQ(ZR_WideStringBlock::Create(0x40000000), nullptr);
}

TEST(WideString, AssignAndConcatenate) {
  CZR_WideString s(u"ab");
  s += u"cd";
  s += CZR_WideString(u"ef");
  s += CZR_WideStringView(u"ghij", 2);
  // Appending a null pointer adds nothing, so the result goes from "abcdef" through "gh" to eight
  // units.
  s += static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(Text(s), u"abcdefgh");
  EXPECT_EQ(Text(CZR_WideString(u"x") + CZR_WideString(u"y")), u"xy");
  EXPECT_EQ(Text(CZR_WideString(u"x") + u"z"), u"xz");
  EXPECT_EQ(Text(u"w" + CZR_WideString(u"x")), u"wx");
  EXPECT_EQ(Text(CZR_WideString(CZR_WideStringView(u"ab"), CZR_WideStringView(u"\U0001F600"))),
            u"ab\U0001F600");
  s = u"";
  EXPECT_EQ(s.GetStringBlock(), nullptr);
  s = u"again";
  // Appending a string's own units.
  s += s;
  EXPECT_EQ(Text(s), u"againagain");
  // The view points into the block that the assignment replaces, so the units have to be copied
  // before it is released or overwritten. Units 5 to 7 of "againagain" are "aga".
  s = CZR_WideStringView(s.c_str() + 5, 3);
  EXPECT_EQ(Text(s), u"aga");
}

TEST(WideString, Comparisons) {
  // U+E000 lies above 0x7FFF. As a signed 16-bit value it would be negative and sort before "a".
  CZR_WideString empty, abc(u"abc"), high(u"\uE000");
  EXPECT_TRUE(abc == u"abc");
  EXPECT_TRUE(abc != u"abd");
  EXPECT_TRUE(empty == u"");
  EXPECT_TRUE(empty.Equal(CZR_WideStringView()));
  EXPECT_FALSE(empty.Equal(CZR_WideStringView(u"a")));
  EXPECT_TRUE(abc == CZR_WideString(u"abc"));

  EXPECT_EQ(empty.Compare(u"a"), -1);
  EXPECT_EQ(empty.Compare(static_cast<const char16_t*>(nullptr)), 0);
  EXPECT_EQ(empty.Compare(u""), 0);
  EXPECT_EQ(abc.Compare(u"abd"), -1);
  EXPECT_EQ(abc.Compare(u"ab"), 1);
  EXPECT_EQ(high.Compare(u"a"), 1);  // units compare unsigned
  // The NUL-terminated form stops at the first NUL of either side.
  CZR_WideString embedded(u"ab\0cd", 5);
  EXPECT_EQ(embedded.Compare(u"ab"), 0);

  EXPECT_EQ(empty.Compare(CZR_WideString()), 0);
  EXPECT_EQ(empty.Compare(abc), -1);
  EXPECT_EQ(abc.Compare(empty), 1);
  EXPECT_EQ(abc.Compare(CZR_WideString(u"abcd")), -1);
  EXPECT_EQ(high.Compare(abc), 1);
  EXPECT_EQ(embedded.Compare(CZR_WideString(u"ab")), 1);  // the stored length counts here

  EXPECT_EQ(CZR_WideString(u"HeLLo").CompareNoCase(u"hello"), 0);
  // Case folding does not join these accented letters, in line with MakeUpper, which leaves them
  // unchanged further down.
  EXPECT_NE(CZR_WideString(u"\u00C9").CompareNoCase(u"\u00E9"), 0);
  EXPECT_EQ(empty.CompareNoCase(u"x"), -1);
  EXPECT_EQ(empty.CompareNoCase(u""), 0);
}

TEST(WideString, Find) {
  CZR_WideString s(u"abcabc");
  EXPECT_EQ(s.Find(u"bc"), 1);
  EXPECT_EQ(s.Find(u"bc", 2), 4);
  EXPECT_EQ(s.Find(u"bc", 6), -1);
  // An empty pattern matches at the start position itself, even at 6, the end of the text, where
  // "bc" is no longer found.
  EXPECT_EQ(s.Find(u"", 6), 6);
  EXPECT_EQ(s.Find(u"x", 7), -1);
  EXPECT_EQ(s.Find(u'c'), 2);
  EXPECT_EQ(s.Find(u'c', 3), 5);
  EXPECT_EQ(s.Find(u'c', 6), -1);
  EXPECT_EQ(s.Find(u'c', -1), -1);
  EXPECT_EQ(CZR_WideString().Find(u'a'), -1);
  EXPECT_EQ(CZR_WideString().Find(u"a"), -1);
  // An embedded NUL ends the search.
  CZR_WideString e(u"ab\0cd", 5);
  EXPECT_EQ(e.Find(u'c'), -1);
  EXPECT_EQ(e.Find(u"cd"), -1);
}

TEST(WideString, DeleteAndSubstrings) {
  CZR_WideString s(u"abcde");
  // Delete returns the new length. A count that passes the end is cut to what is there, so three
  // units go and two remain.
  EXPECT_EQ(s.Delete(2, 100), 2);
  EXPECT_EQ(Text(s), u"ab");
  s = u"abcde";
  EXPECT_EQ(s.Delete(1, 0), 5);
  // A negative index is taken as 0 and the count stays 2, so "ab" goes from the front.
  EXPECT_EQ(s.Delete(-3, 2), 3);
  EXPECT_EQ(Text(s), u"cde");
  EXPECT_EQ(s.Delete(5, 1), 3);
  EXPECT_EQ(s.Delete(1, 2147483647), 1);  // index + count beyond 32 bits
  EXPECT_EQ(Text(s), u"c");
  EXPECT_EQ(CZR_WideString().Delete(0, 1), 0);

  CZR_WideString t(u"abcdef");
  EXPECT_EQ(Text(t.Mid(2, 100)), u"cdef");
  // A negative start moves to 0 without shortening the count: the result is "ab", not "a".
  EXPECT_EQ(Text(t.Mid(-1, 2)), u"ab");
  EXPECT_TRUE(t.Mid(6, 1).IsEmpty());
  EXPECT_EQ(Text(t.Mid(3)), u"def");
  EXPECT_TRUE(t.Left(-1).IsEmpty());
  EXPECT_EQ(Text(t.Left(2)), u"ab");
  EXPECT_EQ(Text(t.Right(2)), u"ef");
  // Whole-string results share the block.
  EXPECT_EQ(t.Right(10).GetStringBlock(), t.GetStringBlock());
  EXPECT_EQ(t.Left(6).GetStringBlock(), t.GetStringBlock());
  EXPECT_EQ(t.Mid(0, 6).GetStringBlock(), t.GetStringBlock());
  EXPECT_EQ(t.Mid(0).GetStringBlock(), t.GetStringBlock());
}

TEST(WideString, Replace) {
  CZR_WideString s(u"xAByAByAB");
  EXPECT_EQ(s.Replace(u"AB", u"1234"), 3);
  EXPECT_EQ(Text(s), u"x1234y1234y1234");
  // Nine units with three matches that each grow by two make 15, and the new block is allocated
  // for exactly that.
  EXPECT_EQ(s.GetStringBlock()->m_nAllocLength, 15);
  // The inserted text is never searched again.
  s = u"aXaXa";
  EXPECT_EQ(s.Replace(u"a", u"aa"), 3);
  EXPECT_EQ(Text(s), u"aaXaaXaa");
  // Overlapping candidates count left to right.
  s = u"aaaa";
  // Matches are taken at 0 and 2. The one at 1 overlaps the first and is passed over.
  EXPECT_EQ(s.Replace(u"aa", u"b"), 2);
  EXPECT_EQ(Text(s), u"bb");
  s = u"xxx";
  // A null replacement deletes the matches, whereas a null or empty pattern, tested below, matches
  // nothing and returns 0.
  EXPECT_EQ(s.Replace(u"x", nullptr), 3);
  EXPECT_TRUE(s.IsEmpty());
  s = u"abc";
  EXPECT_EQ(s.Replace(u"", u"z"), 0);
  EXPECT_EQ(s.Replace(nullptr, u"z"), 0);
  EXPECT_EQ(s.Replace(u"q", u"z"), 0);
  EXPECT_EQ(CZR_WideString().Replace(u"a", u"b"), 0);

  // A shared string is not changed through its copy.
  CZR_WideString a(u"one two"), b(a);
  EXPECT_EQ(b.Replace(u"two", u"three"), 1);
  EXPECT_EQ(Text(a), u"one two");
  EXPECT_EQ(Text(b), u"one three");

  // Growth inside a block that is already large enough keeps the block.
  CZR_WideString g(u"a-b-c-d-e-f");
  g.Delete(5, 6);  // "a-b-c", block still for 11 units
  ZR_WideStringBlock* block = g.GetStringBlock();
  // The result needs 5 + 2 = 7 units, which fit into the 11 that this unshared block still has.
  // Growing in place means that the tail must not be overwritten before it is moved.
  EXPECT_EQ(g.Replace(u"-", u"--"), 2);
  EXPECT_EQ(Text(g), u"a--b--c");
  EXPECT_EQ(g.GetStringBlock(), block);
  EXPECT_EQ(g.GetStringBlock()->m_String[7], 0);

  // Occurrences after an embedded NUL are not found; the tail is kept.
  CZR_WideString e(u"a.b\0.c", 6);
  EXPECT_EQ(e.Replace(u".", u"::"), 1);
  // Seven units: the first dot became two, and the NUL with ".c" behind it moved along unchanged.
  EXPECT_EQ(Text(e), U16(u"a::b\0.c", 7));

  // The replacement may be the string's own text.
  CZR_WideString self(u"ab-ab");
  // The replacement is the very buffer being rewritten, so it must be read in its old state: "ab"
  // + "ab-ab" + "ab".
  EXPECT_EQ(self.Replace(u"-", self.c_str()), 1);
  EXPECT_EQ(Text(self), u"abab-abab");
}

TEST(WideString, BuffersAndCase) {
  CZR_WideString s;
  EXPECT_EQ(s.GetBuffer(0), nullptr);
  char16_t* buf = s.GetBuffer(8);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf[0], 0);
  buf[0] = u'h';
  buf[1] = u'i';
  buf[2] = 0;
  // With -1 the length is measured up to the terminator, so the caller has to write one, as buf[2]
  // does above. An explicit count cuts the text there instead.
  EXPECT_EQ(s.ReleaseBuffer(-1), 2);
  EXPECT_EQ(Text(s), u"hi");
  CZR_WideString shared(s);
  buf = s.GetBuffer(4);  // shared: a private copy that keeps the content
  EXPECT_NE(s.GetStringBlock(), shared.GetStringBlock());
  EXPECT_EQ(U16(buf), u"hi");
  EXPECT_EQ(s.ReleaseBuffer(1), 1);
  EXPECT_EQ(Text(s), u"h");
  // Releasing with length 0 also drops the block, which keeps the rule that an empty string holds
  // none.
  EXPECT_EQ(s.ReleaseBuffer(0), 0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetStringBlock(), nullptr);

  char16_t* r = s.ReserveUnshared(3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(s.GetStringBlock()->m_nAllocLength, 3);

  // keep shares the block of m, so MakeUpper has to detach before it writes.
  CZR_WideString m(u"mixed \u00E9\u00DF z"), keep(m);
  m.MakeUpper();
  EXPECT_EQ(Text(m), u"MIXED \u00E9\u00DF Z");
  EXPECT_EQ(Text(keep), u"mixed \u00E9\u00DF z");
  m.SetAt(99, u'x');  // outside: ignored
  m.SetAt(-1, u'x');
  EXPECT_EQ(Text(m), u"MIXED \u00E9\u00DF Z");
}

// The code page outlives a single test, so it is saved before each one and restored afterwards,
// even when a fatal assertion ends the test early.
class WideFormat : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetACP(); }
  void TearDown() override { ZRPlatform_SetACP(saved_); }
  UINT saved_ = 0;
};

TEST_F(WideFormat, FormatsWithTheWideDialect) {
  CZR_WideString s;
  // The result counts units: 2 + 1 + 1 + 1 + 5 + 1 + 3 + 1 = 15. 2.25 is an exact tie in binary
  // and rounds to the even digit, hence 2.2.
  EXPECT_EQ(s.Format(u"%d-%s-%5.1f|%-3c|", 42, u"\u4E2D", 2.25, u'x'), 15);
  EXPECT_EQ(Text(s), u"42-\u4E2D-  2.2|x  |");
  ASSERT_TRUE(ZRPlatform_SetACP(1252));
  // %S and %hs take narrow text and %s and %ls wide text. Narrow text is converted through the
  // active code page: byte 0x80 is the euro sign in 1252, while UTF-8 below needs three bytes for
  // it.
  s.Format(u"%S|%hs|%ls|%I64d|%ld", "\x80", "a", u"b", -5000000000LL, static_cast<LONG>(-1));
  EXPECT_EQ(Text(s), u"\u20AC|a|b|-5000000000|-1");
  ASSERT_TRUE(ZRPlatform_SetACP(CP_UTF8));
  s.Format(u"%S", "\xE2\x82\xAC");
  EXPECT_EQ(Text(s), u"\u20AC");

  EXPECT_EQ(s.Format(u""), 0);
  EXPECT_TRUE(s.IsEmpty());
  // A NUL character ends the text.
  s.Format(u"ab%cde", 0);
  EXPECT_EQ(Text(s), u"ab");
  // The arguments may be the string's own text.
  s = u"self";
  // Both arguments point into the destination, so the old text must survive until the output is
  // complete.
  s.Format(u"%s+%s", s.c_str(), s.c_str());
  EXPECT_EQ(Text(s), u"self+self");
}

TEST_F(WideFormat, BadWidthAndPrecision) {
  CZR_WideString s;
  // A rejected width replaces the whole output with the message, and the returned 9 is the length
  // of that message. A rejected precision works the same way with 13.
  EXPECT_EQ(s.Format(u"%*d", 200000, 1), 9);
  EXPECT_EQ(Text(s), u"Bad width");
  s.Format(u"%*d", -1, 1);
  EXPECT_EQ(Text(s), u"Bad width");
  s.Format(u"%200000d", 1);
  EXPECT_EQ(Text(s), u"Bad width");
  EXPECT_EQ(s.Format(u"%.*s", -1, u"abc"), 13);
  EXPECT_EQ(Text(s), u"Bad precision");
  s.Format(u"%.200000f", 1.0);
  EXPECT_EQ(Text(s), u"Bad precision");
  // A "*" after other conversions reads the right argument.
  s.Format(u"%s %I64d %f %*d", u"x", 1LL, 1.0, 300000, 1);
  EXPECT_EQ(Text(s), u"Bad width");
  // The same call with an accepted width: 3 pads the number to "  1", which follows the space in
  // the format.
  s.Format(u"%s %I64d %f %*d", u"x", 1LL, 1.0, 3, 1);
  EXPECT_EQ(Text(s), u"x 1 1.000000   1");
}

TEST_F(WideFormat, BufferIsSizedFromTheResult) {
  // Outputs that a length estimate gets wrong are still whole, in a block of
  // exactly their length.
  CZR_WideString s;
  std::u16string big(70000, u'q');
  EXPECT_EQ(s.Format(u"%s%s", big.c_str(), big.c_str()), 140000);
  EXPECT_EQ(s.GetStringBlock()->m_nAllocLength, 140000);
  CZR_WideString f;
  // 1e300 has 301 digits before the point, so the length is 301 + 1 + 100 = 402.
  EXPECT_EQ(f.Format(u"%.100f", 1e300), 402);
  EXPECT_EQ(f.GetStringBlock()->m_nAllocLength, 402);
  CZR_WideString p;
  // %p is expected to print 16 hex digits, which assumes 64-bit pointers.
  EXPECT_EQ(p.Format(u"%131072d|%p", 7, nullptr), 131072 + 1 + 16);
  EXPECT_EQ(p.GetLength(), p.GetStringBlock()->m_nAllocLength);
  // Formatting into a string whose own block is large enough reuses it.
  ZR_WideStringBlock* block = s.GetStringBlock();
  s.Format(u"%s", u"short");
  EXPECT_EQ(s.GetStringBlock(), block);
  EXPECT_EQ(Text(s), u"short");
  s = p;
  EXPECT_EQ(Text(s.Right(17)), u"|0000000000000000");
}

TEST(AllocatedWideString, SetTrimEmpty) {
  CZR_AllocatedWideString a;
  a.Set(CZR_WideStringView(u"text \t "), nullptr);
  ASSERT_NE(a.m_pStr, nullptr);
  EXPECT_EQ(a.m_nLen, 7);
  a.TrimRight(u" \t");
  EXPECT_EQ(U16(a.m_pStr), u"text");
  EXPECT_EQ(a.m_nLen, 4);
  a.TrimRight(nullptr);
  a.TrimRight(u"");
  EXPECT_EQ(a.m_nLen, 4);
  // The argument is a set of units, not a suffix, so all of "text" goes. Trimming to nothing keeps
  // the storage with a terminator in it, while setting an empty view below leaves a null pointer.
  a.TrimRight(u"tex");
  EXPECT_EQ(a.m_nLen, 0);
  EXPECT_EQ(a.m_pStr[0], 0);
  a.Set(CZR_WideStringView(u"with allocator"), &ZR_DefaultAllocator);
  EXPECT_EQ(U16(a.m_pStr), u"with allocator");
  a.Set(CZR_WideStringView(nullptr, 0), &ZR_DefaultAllocator);
  EXPECT_EQ(a.m_pStr, nullptr);
  a.Set(CZR_WideStringView(u"x"), nullptr);
  a.Empty(nullptr);
  EXPECT_EQ(a.m_pStr, nullptr);
  EXPECT_EQ(a.m_nLen, 0);
}

TEST(AllocatedWideString, SetFromItsOwnStorage) {
  for (ZR_Allocator* allocator : {static_cast<ZR_Allocator*>(nullptr),
                                  static_cast<ZR_Allocator*>(&ZR_DefaultAllocator)}) {
    CZR_AllocatedWideString a;
    a.Set(CZR_WideStringView(u"attribute value"), allocator);
    // The source lies in the storage that Set replaces, so it has to be copied before that storage
    // is freed. The second call does the same with a part: units 10 to 14 are "value".
    a.Set(a.AsView(), allocator);
    EXPECT_EQ(U16(a.m_pStr), u"attribute value");
    EXPECT_EQ(a.m_nLen, 15);
    a.Set(CZR_WideStringView(a.m_pStr + 10, 5), allocator);
    EXPECT_EQ(U16(a.m_pStr), u"value");
    EXPECT_EQ(a.m_nLen, 5);
    // The allocator is given on each call, so releasing the storage takes the same one that filled
    // it.
    a.Empty(allocator);
  }
}

TEST(WideString, SharedAcrossThreads) {
  // Copies on several threads share one block; the count stays exact.
  CZR_WideString base(u"shared text");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&base] {
      for (int i = 0; i < 20000; ++i) {
        // Each pass takes two references and drops both at the end of the scope, 80000 passes in
        // all.
        CZR_WideString copy(base);
        CZR_WideString other;
        other = copy;
        if (copy.GetLength() != 11) abort();
      }
    });
  for (auto& t : threads) t.join();
  // Read after the joins, when base is the only owner left. A lost increment or decrement would
  // show here as another value.
  EXPECT_EQ(Refs(base), 1);
}

}  // namespace
