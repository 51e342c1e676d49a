/*
 * Tests the growable arrays: the untyped unit array, the typed, pointer and value arrays, and the
 * chunked array whose units do not move. Most tests hand the array a CountingAllocator, which
 * records live blocks and calls and can be told to refuse, so storage behaviour is checked along
 * with contents. The allocator is declared before the array that uses it, because the array's
 * destructor still returns storage to it. Two kinds of failure are kept apart: a unit array is
 * emptied by a request over its size limit, but keeps its contents when the allocator refuses.
 */
#include "core/foundation/zr_array.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "tests/core/foundation/counting_allocator.h"

namespace {

// Reads n bytes, so callers multiply a unit count by the unit size; a length of zero counts as
// zeroed.
bool AllZero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Growth rule

struct GrowthCase {
  int start;        // size reached by a first SetSize on a new array
  int next;         // the size asked for next
  int step;         // grow step given with the second call (-1 keeps it)
  int capacity;     // expected capacity afterwards
};

// The first SetSize leaves no spare room, so the second has to grow. The new capacity is the
// larger of the request and the old capacity plus the step: 100 to 101 gives 100 + 100 / 8 = 112,
// while 100 to 200 exceeds 112 and gets exactly 200. The automatic step is held between 4 and
// 1024, so 10000 / 8 = 1250 becomes 1024.
TEST(UnitArray, GrowthFollowsTheStep) {
  const GrowthCase cases[] = {
      {1, 2, -1, 1 + 4},            // automatic step is at least 4
      {100, 101, -1, 100 + 12},     // size / 8
      {10000, 10001, -1, 10000 + 1024},  // at most 1024
      {32, 33, -1, 32 + 4},         // 32 / 8 = 4
      {100, 200, -1, 200},          // a larger request wins
      {10, 11, 50, 60},             // an explicit step replaces the automatic one
      {10, 11, 0, 14},              // step 0 is automatic again
  };
  for (const GrowthCase& c : cases) {
    // A new array for each case, since a step given to SetSize is stored and would carry over.
    CountingAllocator alloc;
    CZR_UnitArray a(4, &alloc);
    ASSERT_TRUE(a.SetSize(c.start));
    EXPECT_EQ(a.GetCapacity(), c.start) << "a new array allocates exactly what it is asked";
    EXPECT_EQ(alloc.SizeOf(a.GetData()), size_t(c.start) * 4);
    ASSERT_TRUE(a.SetSize(c.next, c.step));
    EXPECT_EQ(a.GetCapacity(), c.capacity) << c.start << " -> " << c.next;
    EXPECT_EQ(alloc.SizeOf(a.GetData()), size_t(c.capacity) * 4);
    EXPECT_EQ(a.GetSize(), c.next);
    // Spare units past the size must be zero too, not just the one added.
    EXPECT_TRUE(AllZero(a.GetData(), size_t(c.capacity) * 4));
  }
}

// A step passed once applies to later calls that give none: 1 + 7 = 8.
TEST(UnitArray, StoredStepPersists) {
  CZR_UnitArray a(1);
  ASSERT_TRUE(a.SetSize(1, 7));
  EXPECT_EQ(a.GetGrowStep(), 7);
  ASSERT_TRUE(a.SetSize(2));
  EXPECT_EQ(a.GetCapacity(), 8);
  // The step is added to the capacity, 8 + 7 = 15; adding it to the size of 2 would give just 9.
  ASSERT_TRUE(a.SetSize(9));
  EXPECT_EQ(a.GetCapacity(), 15);
}

// Size zero returns the storage, unlike a shrink to a smaller non-zero size, which keeps it.
TEST(UnitArray, SizeZeroFreesAndRegrowsZeroed) {
  CountingAllocator alloc;
  CZR_UnitArray a(4, &alloc);
  ASSERT_TRUE(a.SetSize(5));
  // Old contents are made non-zero, so zeros found after regrowing cannot be leftovers of the
  // first allocation.
  std::memset(a.GetData(), 0xAB, 20);
  ASSERT_TRUE(a.SetSize(0));
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.GetCapacity(), 0);
  EXPECT_TRUE(alloc.live.empty());
  ASSERT_TRUE(a.SetSize(3));
  // After being emptied the array counts as new, so it again allocates exactly what is asked, with
  // no step added.
  EXPECT_EQ(a.GetCapacity(), 3);
  EXPECT_TRUE(AllZero(a.GetData(), 12));
}

TEST(UnitArray, UnitsComingBackIntoUseAreZero) {
  CZR_UnitArray a(4);
  ASSERT_TRUE(a.SetSize(10));
  // Fills all 10 units, so any unit that comes back without being cleared shows 0xFF.
  std::memset(a.GetData(), 0xFF, 40);
  ASSERT_TRUE(a.SetSize(4));
  EXPECT_EQ(a.GetCapacity(), 10) << "shrinking keeps the storage";
  // Growing from 4 to 8 fits the capacity of 10, so no fresh zeroed storage is involved: SetSize
  // itself must clear units 4 to 7, which is 16 bytes.
  ASSERT_TRUE(a.SetSize(8));
  EXPECT_TRUE(AllZero(a.ItemPointer(4), 16));
  // Units 0 to 3 held 0xFF up to this removal, so the gap opened next would expose them if it were
  // not cleared.
  ASSERT_TRUE(a.RemoveAt(0, 8));
  ASSERT_NE(a.InsertGap(0, 3), nullptr);
  EXPECT_TRUE(AllZero(a.GetData(), 12));
}

TEST(UnitArray, InsertGapPastTheEnd) {
  CZR_UnitArray a(2);
  ASSERT_TRUE(a.SetSize(3));
  std::memset(a.GetData(), 0x11, 6);
  // The index lies 7 units past the end. The array first extends to 10 units and then adds the gap
  // of 4, giving 14.
  uint8_t* gap = static_cast<uint8_t*>(a.InsertGap(10, 4));
  ASSERT_NE(gap, nullptr);
  EXPECT_EQ(a.GetSize(), 14);
  EXPECT_EQ(gap, a.ItemPointer(10));
  EXPECT_TRUE(AllZero(a.ItemPointer(3), 7 * 2)) << "units 3..9 are zero";
  EXPECT_TRUE(AllZero(gap, 8));
  // Byte 5 is the last byte of the third unit, so the old contents survived the growth.
  EXPECT_EQ(static_cast<uint8_t*>(a.GetData())[5], 0x11);
}

TEST(UnitArray, InsertGapInsideMovesTheTail) {
  CZR_UnitArray a(1);
  ASSERT_TRUE(a.SetSize(5));
  std::memcpy(a.GetData(), "abcde", 5);
  uint8_t* gap = static_cast<uint8_t*>(a.InsertGap(2, 3));
  ASSERT_NE(gap, nullptr);
  // The tail "cde" moves from index 2 to 5. The lengths are given explicitly because the text
  // contains zero bytes.
  EXPECT_EQ(std::string(static_cast<char*>(a.GetData()), 8), std::string("ab\0\0\0cde", 8));
  // A negative index or an empty gap is refused with null, and the size stays at 8.
  EXPECT_EQ(a.InsertGap(-1, 1), nullptr);
  EXPECT_EQ(a.InsertGap(0, 0), nullptr);
  EXPECT_EQ(a.GetSize(), 8);
}

// A range must lie wholly inside the array: {4, 3} ends at 7, past size 6. The INT_MAX pairs
// require a bounds check that does not overflow when index and count are combined. A refused call
// changes nothing.
TEST(UnitArray, RemoveAtRejectsRangesOutside) {
  CZR_UnitArray a(1);
  ASSERT_TRUE(a.SetSize(6));
  std::memcpy(a.GetData(), "abcdef", 6);
  struct {
    int index, count;
  } bad[] = {{4, 3}, {-1, 1}, {0, 0}, {2, -1}, {6, 1}, {1, INT_MAX}, {INT_MAX, 1}};
  for (auto& b : bad) {
    EXPECT_FALSE(a.RemoveAt(b.index, b.count)) << b.index << "," << b.count;
    EXPECT_EQ(a.GetSize(), 6);
  }
  EXPECT_EQ(std::string(static_cast<char*>(a.GetData()), 6), "abcdef");
  // Takes out "bc" and closes up the tail; the capacity stays at 6. The next removal ends at the
  // last unit, where there is no tail to move.
  ASSERT_TRUE(a.RemoveAt(1, 2));
  EXPECT_EQ(std::string(static_cast<char*>(a.GetData()), 4), "adef");
  EXPECT_EQ(a.GetCapacity(), 6);
  ASSERT_TRUE(a.RemoveAt(2, 2));
  EXPECT_EQ(a.GetSize(), 2);
}

// The limit is 0x10000000 bytes, so with 8-byte units the request is one unit too many. Such a
// request frees the storage as well as failing, and a negative size is treated the same way.
TEST(UnitArray, LimitFailureEmptiesTheArray) {
  CZR_UnitArray a(8);
  ASSERT_TRUE(a.SetSize(3));
  EXPECT_FALSE(a.SetSize(0x10000000 / 8 + 1));
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetCapacity(), 0);
  EXPECT_EQ(a.GetData(), nullptr);
  ASSERT_TRUE(a.SetSize(3));
  EXPECT_FALSE(a.SetSize(-1));
  EXPECT_EQ(a.GetData(), nullptr);
}

TEST(UnitArray, SumsThatOverflowAreOversizedRequests) {
  CountingAllocator alloc;
  CZR_UnitArray a(1, &alloc);
  ASSERT_TRUE(a.SetSize(10));
  int calls = alloc.Calls();
  // INT_MAX - 2 + 5 does not fit an int. It must count as a request over the limit, not wrap to a
  // small or negative size.
  EXPECT_EQ(a.InsertGap(INT_MAX - 2, 5), nullptr);
  EXPECT_EQ(a.GetSize(), 0);
  ASSERT_TRUE(a.SetSize(10));
  EXPECT_EQ(a.InsertGap(5, INT_MAX), nullptr);
  EXPECT_EQ(a.GetSize(), 0);
  // Nothing was ever asked of the allocator beyond freeing and regrowing.
  EXPECT_EQ(alloc.reallocs, 0);
  // One allocation for each SetSize(10); the two oversized requests made none.
  EXPECT_EQ(alloc.allocs, 2);
  (void)calls;
}

// Capacity 1 plus a step of INT_MAX would overflow, so growth is cut to the limit: 0x10000000 / 16
// units.
TEST(UnitArray, LargeStepStaysWithinTheLimit) {
  CountingAllocator alloc;
  alloc.max_bytes = 0x10000000;
  CZR_UnitArray a(16, &alloc);
  ASSERT_TRUE(a.SetSize(1, INT_MAX));
  ASSERT_TRUE(a.SetSize(2));
  EXPECT_EQ(a.GetCapacity(), 0x10000000 / 16);
}

// A refusal by the allocator must leave pointer, size, capacity and contents as they were, in
// contrast to a request over the limit.
TEST(UnitArray, FailedReallocationLeavesTheArray) {
  CountingAllocator alloc;
  CZR_UnitArray a(4, &alloc);
  ASSERT_TRUE(a.SetSize(4));
  std::memcpy(a.GetData(), "0123456789abcdef", 16);
  void* data = a.GetData();
  alloc.refuse = true;
  EXPECT_FALSE(a.SetSize(5));
  EXPECT_EQ(a.InsertGap(1, 1), nullptr);
  EXPECT_EQ(a.GetData(), data);
  EXPECT_EQ(a.GetSize(), 4);
  EXPECT_EQ(a.GetCapacity(), 4);
  EXPECT_EQ(std::memcmp(data, "0123456789abcdef", 16), 0);
  // A first allocation that fails leaves an empty array.
  CZR_UnitArray b(4, &alloc);
  EXPECT_FALSE(b.SetSize(2));
  EXPECT_EQ(b.GetSize(), 0);
  EXPECT_EQ(b.ItemPointer(0), nullptr);
}

// Unit sizes outside 1 to 0x10000000 are replaced by 4. The upper bound itself is accepted, and an
// odd size such as 3 is kept without rounding.
TEST(UnitArray, InvalidUnitSizesBecomeFour) {
  const int sizes[] = {0x10000001, 0, -1, INT_MIN};
  for (int s : sizes) EXPECT_EQ(CZR_UnitArray(s).GetUnitSize(), 4) << s;
  EXPECT_EQ(CZR_UnitArray(0x10000000).GetUnitSize(), 0x10000000);
  EXPECT_EQ(CZR_UnitArray(3).GetUnitSize(), 3);
}

// An index outside the array gives null here, while the typed accessors stop the program.
TEST(UnitArray, ItemPointerRange) {
  CZR_UnitArray a(4);
  EXPECT_EQ(a.ItemPointer(0), nullptr);
  ASSERT_TRUE(a.SetSize(2));
  EXPECT_NE(a.ItemPointer(1), nullptr);
  EXPECT_EQ(a.ItemPointer(2), nullptr);
  EXPECT_EQ(a.ItemPointer(-1), nullptr);
}

// ---------------------------------------------------------------------------
// Typed arrays against std::vector

TEST(Array, RandomOperationsAgreeWithVector) {
  std::mt19937 rng(1234);
  CountingAllocator alloc;
  CZR_Array<int32_t> a(&alloc);
  std::vector<int32_t> v;
  // Returns 0 to n - 1 and needs n above zero, which is why cases that pick an existing index
  // first test the size.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  for (int step = 0; step < 60000; ++step) {
    int size = int(v.size());
    switch (pick(9)) {
      case 0:
      case 1:
      case 2: {
        int32_t x = int32_t(rng());
        ASSERT_TRUE(a.Add(x));
        v.push_back(x);
        break;
      }
      case 3: {  // insert, sometimes past the end
        int index = pick(size + 4);
        int count = 1 + pick(3);
        int32_t x = int32_t(rng());
        ASSERT_TRUE(a.InsertAt(index, x, count));
        // Inserting past the end fills the space between with zeros, and the vector needs that
        // done first: size 5, index 7 and count 2 give 9 elements, with 5 and 6 zero.
        if (index > size) v.resize(index, 0);
        v.insert(v.begin() + index, count, x);
        break;
      }
      case 4: {  // remove a range, sometimes invalid
        // Index runs from -1 to size and count from 0 to 3, so bad ranges occur at both ends.
        int index = pick(size + 2) - 1;
        int count = pick(4);
        bool ok = index >= 0 && count > 0 && index + count <= size;
        ASSERT_EQ(a.RemoveAt(index, count), ok);
        if (ok) v.erase(v.begin() + index, v.begin() + index + count);
        break;
      }
      case 5:
        if (size) {
          int index = pick(size);
          int32_t x = int32_t(rng());
          a.SetAt(index, x);
          v[index] = x;
        }
        break;
      case 6: {
        int n = pick(size + 20);
        ASSERT_TRUE(a.SetSize(n));
        v.resize(n, 0);
        break;
      }
      case 7:
        // Emptying is kept rare, about once in 450 steps, so the array has time to grow.
        if (pick(50) == 0) {
          a.RemoveAll();
          v.clear();
        }
        break;
      case 8:
        if (size) {
          int index = pick(size);
          ASSERT_EQ(a[index], v[index]);
          ++*a.ElementAt(index);
          ++v[index];
        }
        break;
    }
    ASSERT_EQ(a.GetSize(), int(v.size()));
    ASSERT_LE(a.GetSize(), a.GetCapacity());
    // Sizes are compared at every step, but whole contents only now and then or while the array is
    // small, to keep 60000 steps quick.
    if (step % 97 == 0 || a.GetSize() < 8) {
      for (int i = 0; i < a.GetSize(); ++i) ASSERT_EQ(a.GetAt(i), v[i]) << "step " << step;
    }
  }
  a.RemoveAll();
  EXPECT_TRUE(alloc.live.empty());
}

// The value added comes from the array itself, so Add must have it in hand before growth can move
// or free the old storage.
TEST(Array, AddOfItsOwnElementSurvivesGrowth) {
  CZR_Array<int64_t> a;
  ASSERT_TRUE(a.Add(77));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(a.Add(a[0]));
  for (int i = 0; i < a.GetSize(); ++i) EXPECT_EQ(a[i], 77);
}

TEST(PointerArray, AddWithinCapacityMakesNoCall) {
  CountingAllocator alloc;
  CZR_PointerArray a(&alloc);
  // Setting a size and removing everything leaves size 0 with capacity 5, so the next five
  // additions need no allocator call.
  ASSERT_TRUE(a.SetSize(5));
  ASSERT_TRUE(a.RemoveAt(0, 5));
  int calls = alloc.Calls();
  int x[6];
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.Add(&x[i]));
  EXPECT_EQ(alloc.Calls(), calls);
  // The sixth addition grows by the minimum step: 5 + 4 = 9.
  ASSERT_TRUE(a.Add(&x[5]));
  EXPECT_EQ(alloc.reallocs, 1);
  EXPECT_EQ(a.GetCapacity(), 9);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a.GetAt(i), &x[i]);
    EXPECT_EQ(*a.ElementAt(i), &x[i]);
  }
  // Three more additions fill the capacity of 9 without the allocator; the fourth needs growth,
  // fails, and leaves the stored pointers in place.
  alloc.refuse = true;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.Add(nullptr));
  EXPECT_FALSE(a.Add(nullptr)) << "a failed growth is reported";
  EXPECT_EQ(a.GetSize(), 9);
  EXPECT_EQ(a.GetAt(5), &x[5]);
}

TEST(PointerArrayDeathTest, IndexOutsideStops) {
  // The threadsafe style runs the child process by starting the test program afresh, not by
  // continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CZR_PointerArray a;
  ASSERT_TRUE(a.Add(nullptr));
  EXPECT_DEATH(a.GetAt(1), "index 1");
  EXPECT_DEATH(a.ElementAt(-1), "index -1");
}

// ---------------------------------------------------------------------------
// Value arrays

// An element of more than half the array's limit: one fits, two do not.
struct Bulky {
  // Number of objects constructed and not yet destroyed, which shows whether the array runs
  // constructors and destructors in pairs.
  static int live;
  uint8_t bytes[0x8000000 + 16];
  // Neither constructor touches the bytes, so making an element does not fill 128 MB.
  Bulky() { ++live; }
  Bulky(const Bulky&) { ++live; }
  ~Bulky() { --live; }
};
int Bulky::live = 0;

}  // namespace

// The specialization must stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed around it. It also has to come before the first use of a value array of
// Bulky.
template <>
struct ZR_BitwiseRelocatable<Bulky> : std::true_type {};

namespace {

TEST(ValueArray, OversizedRequestLeavesLiveElements) {
  // Kept on the heap, as an object this large would overflow a usual stack.
  std::unique_ptr<Bulky> one(new Bulky);
  {
    CZR_ValueArray<Bulky> a;
    ASSERT_TRUE(a.Add(*one));
    EXPECT_EQ(Bulky::live, 2);
    const Bulky* stored = &a[0];
    // Two elements need 2 * (0x8000000 + 16) = 0x10000020 bytes, over the limit. The call fails
    // but does not empty the array as a unit array would, because the element inside is live.
    EXPECT_FALSE(a.Add(*one));
    EXPECT_FALSE(a.InsertAt(0, *one));
    EXPECT_EQ(a.GetSize(), 1);
    EXPECT_EQ(&a[0], stored) << "the storage holding the live element stays";
    EXPECT_EQ(Bulky::live, 2);
  }
  EXPECT_EQ(Bulky::live, 1) << "the element was destroyed with the array";
}

// ---------------------------------------------------------------------------
// Chunked arrays

TEST(ChunkedArray, UnitsKeepTheirAddressesAcrossLevels) {
  // Declared outside the inner block so that it can be inspected after the array is destroyed.
  CountingAllocator alloc;
  {
    CZR_ChunkedArray c(12, 3, 2, &alloc);
    EXPECT_EQ(c.GetAt(0), nullptr);
    std::vector<void*> addresses;
    for (int i = 0; i < 200; ++i) {
      uint8_t* unit = static_cast<uint8_t*>(c.AddUnit());
      ASSERT_NE(unit, nullptr);
      EXPECT_TRUE(AllZero(unit, 12));
      // Each unit stores its own number, so units that overlapped would be caught when read back.
      std::memcpy(unit, &i, sizeof(i));
      addresses.push_back(unit);
    }
    // 3 units per segment, two pointers per node: 3 * 2^7 >= 200 > 3 * 2^6.
    EXPECT_EQ(c.GetLevels(), 7);
    EXPECT_EQ(c.GetSize(), 200);
    for (int i = 0; i < 200; ++i) {
      // Six levels reach 3 * 64 = 192 units and seven reach 384, so the tree has deepened several
      // times, yet earlier units must not have moved.
      ASSERT_EQ(c.GetAt(i), addresses[i]);
      int stored;
      std::memcpy(&stored, c.GetAt(i), sizeof(stored));
      EXPECT_EQ(stored, i);
    }
    EXPECT_EQ(c.GetAt(200), nullptr);
    EXPECT_EQ(c.GetAt(-1), nullptr);
    c.RemoveAll();
    EXPECT_EQ(c.GetSize(), 0);
    EXPECT_EQ(c.GetLevels(), 0);
    EXPECT_TRUE(alloc.live.empty());
    ASSERT_NE(c.AddUnit(), nullptr);
    EXPECT_EQ(c.GetLevels(), 0) << "one segment needs no index";
  }
  EXPECT_TRUE(alloc.live.empty()) << "the destructor frees the tree";
}

TEST(ChunkedArray, FreeIndexLevelSkipsAbsentSubtrees) {
  CountingAllocator alloc;
  // Makes a zeroed block through the allocator, so entries not set below are null and stand for
  // absent subtrees.
  auto node = [&](size_t bytes) {
    void* p = alloc.Alloc(&alloc, bytes);
    std::memset(p, 0, bytes);
    return static_cast<void**>(p);
  };
  // Builds a two-level tree by hand: the root, two inner nodes and three leaves, six blocks in
  // all, with gaps between the filled entries.
  void** root = node(4 * sizeof(void*));
  root[1] = node(4 * sizeof(void*));
  root[3] = node(4 * sizeof(void*));
  static_cast<void**>(root[1])[0] = node(64);
  static_cast<void**>(root[3])[2] = node(64);
  static_cast<void**>(root[3])[3] = node(64);
  EXPECT_EQ(alloc.live.size(), 6u);
  CZR_ChunkedArray::FreeIndexLevel(&alloc, 2, 4, root);
  EXPECT_TRUE(alloc.live.empty());
  // Six frees for six blocks: each is released once, the root included.
  EXPECT_EQ(alloc.frees, 6);
}

TEST(ChunkedArray, FailedAllocationAddsNothing) {
  CountingAllocator alloc;
  CZR_ChunkedArray c(4, 2, 2, &alloc);
  ASSERT_NE(c.AddUnit(), nullptr);
  ASSERT_NE(c.AddUnit(), nullptr);
  // Both units of the first segment are in use, so the next unit needs new storage. When that is
  // refused the size stays 2, and the same call works once allocation is allowed again.
  alloc.refuse = true;
  EXPECT_EQ(c.AddUnit(), nullptr);
  EXPECT_EQ(c.GetSize(), 2);
  alloc.refuse = false;
  ASSERT_NE(c.AddUnit(), nullptr);
  EXPECT_EQ(c.GetSize(), 3);
  EXPECT_NE(c.GetAt(2), nullptr);
}

}  // namespace
