/*
 * Checks a growable byte buffer, and the byte and wide text writers that share its growth
 * behaviour, through capacities, contents and allocator traffic. Most cases fill a buffer to an
 * exact boundary and then add a little more, so that one call has to grow it. Where allocation
 * matters, a CountingAllocator is passed in. It reports block sizes and call counts, and its
 * refuse flag makes the next growth fail. An allocator is declared before the buffers that use it,
 * so it outlives their destructors.
 */
#include "core/foundation/zr_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/foundation/zr_widestring.h"
#include "tests/core/foundation/counting_allocator.h"

namespace {

// Takes the length from GetSize, so zero bytes inside the content are compared too.
std::string Content(const CZR_GrowBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.GetBuffer()), size_t(b.GetSize()));
}

TEST(GrowBuffer, AutomaticGrowth) {
  CountingAllocator alloc;
  CZR_GrowBuffer b(&alloc);
  ASSERT_TRUE(b.AppendByte('x'));
  EXPECT_EQ(b.GetCapacity(), 128);
  EXPECT_EQ(alloc.SizeOf(b.GetBuffer()), 128u);
  // Starts at 1 because 'x' is already stored. The loop ends at exactly 128 bytes, the last size
  // that fits the first block.
  for (int i = 1; i < 128; ++i) ASSERT_TRUE(b.AppendByte(uint8_t(i)));
  EXPECT_EQ(b.GetCapacity(), 128);
  ASSERT_TRUE(b.AppendByte(0));
  EXPECT_EQ(b.GetCapacity(), 256) << "the 129th byte";
  EXPECT_EQ(b.GetSize(), 129);

  // The automatic step is a quarter of the capacity but at least 128, and the new capacity is a
  // multiple of it. For 256 a quarter is only 64, so 257 bytes go to 384. For 4096 the step is
  // 1024, so 4596 bytes go to 5120.
  struct {
    int capacity;  // reached by Reserve with an automatic step
    int append;    // bytes appended beyond it
    int expected;
  } cases[] = {
      {1024, 1, 1024 + 256},       // a quarter of the capacity
      {256, 1, 256 + 128},         // at least 128
      {100, 0, 128},               // Reserve itself rounds to the step
      {4096, 500, 5120},           // the multiple of 1024 that covers 4596
  };
  for (auto& c : cases) {
    CZR_GrowBuffer g(&alloc);
    ASSERT_TRUE(g.Reserve(c.capacity, 0));
    if (c.append == 0) {
      EXPECT_EQ(g.GetCapacity(), c.expected);
      continue;
    }
    // Null data raises the size without a source, which fills the block completely and forces the
    // next append to grow.
    ASSERT_TRUE(g.Append(nullptr, g.GetCapacity()));
    ASSERT_TRUE(g.Append(nullptr, c.append));
    EXPECT_EQ(g.GetCapacity(), c.expected) << c.capacity << " + " << c.append;
  }
}

TEST(GrowBuffer, ExplicitStep) {
  CZR_GrowBuffer b;
  // Reserving nothing allocates nothing, yet the step of 100 is remembered: 250 bytes later take
  // 300, and 301 bytes take 400.
  ASSERT_TRUE(b.Reserve(0, 100));
  EXPECT_EQ(b.GetCapacity(), 0);
  std::string data(250, 'q');
  ASSERT_TRUE(b.Append(data.data(), 250));
  EXPECT_EQ(b.GetCapacity(), 300);
  ASSERT_TRUE(b.Append(data.data(), 51));
  EXPECT_EQ(b.GetCapacity(), 400);
  EXPECT_EQ(Content(b), data + data.substr(0, 51));
}

TEST(GrowBuffer, NullDataOnlyExtends) {
  CZR_GrowBuffer b;
  ASSERT_TRUE(b.Append("0123456789abcdef", 16));
  b.Clear();
  EXPECT_EQ(b.GetSize(), 0);
  EXPECT_EQ(b.GetCapacity(), 128) << "Clear keeps the storage";
  ASSERT_TRUE(b.Append("AB", 2));
  // The size moves over ten bytes that Clear left in place, so "23456789ab" from the first append
  // shows up again behind "AB".
  ASSERT_TRUE(b.Append(nullptr, 10));
  EXPECT_EQ(Content(b), "AB23456789ab");
}

TEST(GrowBuffer, AppendOfNothingNeedsStorage) {
  CZR_GrowBuffer b;
  EXPECT_FALSE(b.Append("x", 0)) << "still no storage";
  ASSERT_TRUE(b.AppendByte('a'));
  EXPECT_TRUE(b.Append("x", 0));
  EXPECT_FALSE(b.Append("x", -1));
  EXPECT_EQ(Content(b), "a");
}

// After Detach the caller owns the block and has to free it through the same allocator. That is
// why the pointer is kept outside the buffer's scope.
TEST(GrowBuffer, DetachHandsOverTheBlock) {
  CountingAllocator alloc;
  uint8_t* block;
  {
    CZR_GrowBuffer b(&alloc);
    ASSERT_TRUE(b.Append("payload", 7));
    block = b.GetBuffer();
    EXPECT_EQ(b.Detach(), block);
    EXPECT_EQ(b.GetBuffer(), nullptr);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetCapacity(), 0);
  }
  EXPECT_EQ(alloc.frees, 0) << "the destructor frees nothing after Detach";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 7), "payload");
  alloc.Free(&alloc, block);
  EXPECT_TRUE(alloc.live.empty());
}

TEST(GrowBuffer, FailedGrowthLeavesTheBuffer) {
  CountingAllocator alloc;
  CZR_GrowBuffer b(&alloc);
  // Fills the first block exactly, so each call after the refusal needs new storage and has to
  // fail without touching pointer, size or content.
  ASSERT_TRUE(b.Append(std::string(128, 'z').data(), 128));
  uint8_t* data = b.GetBuffer();
  alloc.refuse = true;
  EXPECT_FALSE(b.Append("more", 4));
  EXPECT_FALSE(b.AppendByte('m'));
  EXPECT_FALSE(b.Reserve(1000, 0));
  EXPECT_EQ(b.GetBuffer(), data);
  EXPECT_EQ(b.GetSize(), 128);
  EXPECT_EQ(b.GetCapacity(), 128);
  EXPECT_EQ(Content(b), std::string(128, 'z'));
}

TEST(GrowBuffer, SizeSumsAreChecked) {
  CountingAllocator alloc;
  CZR_GrowBuffer b(&alloc);
  ASSERT_TRUE(b.Append("abc", 3));
  int calls = alloc.Calls();
  EXPECT_FALSE(b.Append(nullptr, INT_MAX - 1)) << "3 + INT_MAX - 1 does not fit";
  EXPECT_FALSE(b.Append(nullptr, INT_MAX));
  EXPECT_EQ(alloc.Calls(), calls) << "refused before any allocation";
  // Rounding to a large step never exceeds the largest block.
  CZR_GrowBuffer c(&alloc);
  alloc.max_bytes = 0x7FFFFFFF;
  alloc.refuse = true;  // only the request is of interest
  // Rounding INT_MAX - 10 up to a multiple of 0x40000000 would give 0x80000000, which no int
  // holds, so the plain size is requested instead.
  EXPECT_FALSE(c.Reserve(INT_MAX - 10, 0x40000000));
  EXPECT_EQ(alloc.last_request, size_t(INT_MAX - 10));
  EXPECT_EQ(c.GetCapacity(), 0);
}

TEST(GrowBuffer, AppendOfItsOwnContent) {
  CZR_GrowBuffer b;
  ASSERT_TRUE(b.Append("abcdefgh", 8));
  // The source lies in the block being grown. Doubling from 8 to 512 bytes passes the 128-byte
  // capacity, so the old bytes must still be readable while the new block is filled.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(b.Append(b.GetBuffer(), b.GetSize()));
  EXPECT_EQ(b.GetSize(), 8 * 64);
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "abcdefgh";
  EXPECT_EQ(Content(b), expected);
}

// ---------------------------------------------------------------------------
// Text writers

TEST(ByteTextWriter, TextAndNumbers) {
  CZR_ByteTextWriter w;
  // The space goes out as 32, so -42, 32 and 0 run together as "-42320".
  w << "n=" << -42 << ' ' << 0 << "," << INT_MAX << "," << INT_MIN;
  EXPECT_EQ(Content(w), "n=-42320,2147483647,-2147483648") << "a char is written as its int";
  w.Clear();
  w << 2.5 << " " << -0.25 << " " << 1234.5678 << " " << 100.0;
  EXPECT_EQ(Content(w), "2.5 -0.25 1234.57 100");
  w.Clear();
  w << CZR_ByteStringView("a\0b", 3);
  EXPECT_EQ(Content(w), std::string("a\0b", 3));
}

TEST(ByteTextWriter, WriterIntoWriterAndItself) {
  CZR_ByteTextWriter a, b;
  a << "left";
  b << "|" << a << "|";
  EXPECT_EQ(Content(b), "|left|");
  // Six bytes doubled five times give 192, so the last round grows the block while reading from
  // it.
  for (int i = 0; i < 5; ++i) b << b;
  EXPECT_EQ(b.GetSize(), 6 * 32);
  a << a.GetView();
  EXPECT_EQ(Content(a), "leftleft");
}

TEST(ByteTextWriter, CopyToAllocatedUsesTheBuffersAllocator) {
  CountingAllocator alloc;
  CZR_ByteTextWriter w(&alloc);
  w << "copy me";
  CZR_AllocatedByteString s;
  w.CopyToAllocated(s);
  ASSERT_NE(s.m_pStr, nullptr);
  EXPECT_EQ(std::string(s.m_pStr, size_t(s.m_nLen)), "copy me");
  EXPECT_EQ(s.m_pStr[7], '\0');
  // Seven characters plus the terminator. The string must later be emptied with this same
  // allocator.
  EXPECT_EQ(alloc.SizeOf(s.m_pStr), 8u);
  s.Empty(&alloc);
}

TEST(WideTextWriter, UnitsAndOddSizes) {
  CountingAllocator alloc;
  CZR_WideTextWriter w(&alloc);
  ASSERT_TRUE(w.AppendChar(u'A'));
  EXPECT_EQ(w.GetCapacity(), 128);
  // The emoji is a surrogate pair appended as two separate units, so the length counts four units
  // for three characters.
  for (char16_t c : std::u16string(u"\u00E9\U0001F600")) ASSERT_TRUE(w.AppendChar(c));
  EXPECT_EQ(w.GetLength(), 4);
  EXPECT_EQ(std::u16string(w.GetUnits(), 4), u"A\u00E9\U0001F600");
  w.Clear();
  ASSERT_TRUE(w.Append("1234567", 7));
  EXPECT_EQ(w.GetLength(), 3) << "7 bytes are 3 whole units";
  // Appending a unit needs two free bytes.
  CZR_WideTextWriter full(&alloc);
  ASSERT_TRUE(full.Reserve(128, 0));
  // Leaves one free byte. A refused growth must not write half a unit, so the size stays 127, and
  // the later success gives an odd 129.
  ASSERT_TRUE(full.Append(nullptr, 127));
  alloc.refuse = true;
  EXPECT_FALSE(full.AppendChar(u'x'));
  EXPECT_EQ(full.GetSize(), 127);
  alloc.refuse = false;
  ASSERT_TRUE(full.AppendChar(u'x'));
  EXPECT_EQ(full.GetCapacity(), 256);
  EXPECT_EQ(full.GetSize(), 129);
}

TEST(WideTextWriter, ViewsInAndOut) {
  CountingAllocator alloc;
  CZR_WideTextWriter w(&alloc);
  CZR_WideString name(u"Gr\u00FC\u00DFe");
  w << CZR_WideStringView(name) << CZR_WideStringView(u"") << CZR_WideStringView(u", \U0001F600");
  // Five units, none, then four (comma, space and a surrogate pair) make nine units of two bytes.
  EXPECT_EQ(w.GetSize(), 2 * 9);
  CZR_WideStringView view = w.GetWideView();
  EXPECT_EQ(view.GetLength(), 9);
  EXPECT_EQ(CZR_WideString(view), CZR_WideString(u"Gr\u00FC\u00DFe, \U0001F600"));
  w << w.GetWideView();  // its own content
  EXPECT_EQ(CZR_WideString(w.GetWideView()),
            CZR_WideString(u"Gr\u00FC\u00DFe, \U0001F600Gr\u00FC\u00DFe, \U0001F600"));

  CZR_AllocatedWideString copy;
  w.CopyToAllocated(copy);
  ASSERT_NE(copy.m_pStr, nullptr);
  EXPECT_EQ(copy.m_nLen, 18);
  EXPECT_EQ(copy.m_pStr[18], u'\0');
  EXPECT_EQ(alloc.SizeOf(copy.m_pStr), 19u * 2) << "through the writer's allocator";
  copy.Empty(&alloc);

  // A length whose byte count does not fit is refused before any growth.
  int calls = alloc.Calls();
  char16_t unit = u'x';
  // 0x40000000 units would be 0x80000000 bytes, one more than INT_MAX. Only one unit really exists
  // behind the view, so the refusal must also come before any read.
  w << CZR_WideStringView(&unit, 0x40000000);
  w << CZR_WideStringView(&unit, INT32_MAX);
  EXPECT_EQ(w.GetLength(), 18);
  EXPECT_EQ(alloc.Calls(), calls);
}

}  // namespace
