/*
 * Tests a growable array of byte strings in three ways: a long random run mirrored on a
 * std::vector, growth that the allocator refuses, and creation with plain new and delete. In the
 * random run both containers receive the same operation at each step, so the vector defines the
 * expected result.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/foundation/zr_array.h"
#include "core/foundation/zr_bytestring.h"
#include "tests/core/foundation/counting_allocator.h"

namespace {

TEST(ValueArray, RandomOperationsAgreeWithVector) {
  // The fixed seed repeats the same operations on each run, so a reported step number can be
  // replayed.
  std::mt19937 rng(99);
  CZR_ValueArray<CZR_ByteString> a;
  std::vector<std::string> v;
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto text = [&] {
    std::string s(size_t(pick(12)), 'x');
    for (char& c : s) c = char('a' + pick(26));
    return s;
  };
  for (int step = 0; step < 20000; ++step) {
    int size = int(v.size());
    switch (pick(6)) {
      case 0:
      case 1: {
        std::string s = text();
        ASSERT_TRUE(a.Add(CZR_ByteString(s.c_str(), int(s.size()))));
        v.push_back(s);
        break;
      }
      case 2: {
        // Reaches two past the end: with size 4 the index runs from 0 to 6, where 4 appends and 5
        // and 6 must be refused without a change.
        int index = pick(size + 3);
        std::string s = text();
        bool ok = index <= size;
        ASSERT_EQ(a.InsertAt(index, CZR_ByteString(s.c_str(), int(s.size()))), ok);
        if (ok) v.insert(v.begin() + index, s);
        break;
      }
      case 3: {
        int index = pick(size + 1);
        int count = 1 + pick(3);
        // A range that passes the end is refused whole, not shortened: index 3 with count 2 on
        // four elements removes nothing.
        bool ok = index + count <= size;
        ASSERT_EQ(a.RemoveAt(index, count), ok);
        if (ok) v.erase(v.begin() + index, v.begin() + index + count);
        break;
      }
      case 4:
        if (size) {  // add a copy of an element of the array itself
          int index = pick(size);
          ASSERT_TRUE(a.Add(a[index]));
          v.push_back(v[index]);
        }
        break;
      case 5:
        if (pick(40) == 0) {
          a.RemoveAll();
          v.clear();
        } else if (size) {
          int index = pick(size);
          std::string s = text();
          a[index] = CZR_ByteString(s.c_str(), int(s.size()));
          v[index] = s;
        }
        break;
    }
    ASSERT_EQ(a.GetSize(), int(v.size()));
    if (step % 53 == 0) {
      for (int i = 0; i < a.GetSize(); ++i)
        ASSERT_EQ(std::string(a[i].c_str(), size_t(a[i].GetLength())), v[i]) << "step " << step;
    }
  }
}

TEST(ValueArray, FailedGrowthKeepsElements) {
  CountingAllocator alloc;
  CZR_ValueArray<CZR_ByteString> a(&alloc);
  ASSERT_TRUE(a.Add(CZR_ByteString("first")));
  alloc.refuse = true;
  int added = 0;
  while (a.Add(CZR_ByteString("more"))) ++added;
  // Spare capacity may still take some adds before growth is refused, so the expected size counts
  // the adds that succeeded.
  EXPECT_EQ(a.GetSize(), 1 + added);
  EXPECT_TRUE(a[0] == CZR_ByteString("first"));
  alloc.refuse = false;
  a.RemoveAll();
  EXPECT_TRUE(alloc.live.empty());
}

TEST(ValueArray, LivesOnTheHeapThroughTheMemoryManager) {
  auto* a = new CZR_ValueArray<CZR_ByteString>;
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->Add(CZR_ByteString("one")));
  ASSERT_TRUE(a->Add(CZR_ByteString("two")));
  EXPECT_TRUE(a->GetAt(1) == CZR_ByteString("two"));
  delete a;
}

}  // namespace
