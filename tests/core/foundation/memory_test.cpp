/*
 * Checks the global memory manager, the allocator interface and object operator new built on it,
 * and the raw copy, fill and compare routines. The manager is process-wide state, so the fixture
 * saves it by value, installs a counting out-of-memory handler and restores the copy afterwards; a
 * test may therefore swap the back end or add an extender without undoing it. Requests pass
 * through the manager to the back end, the extender is told the outcome even when it is null, and
 * the handler runs on failure unless the quiet flag is set.
 */
#include "core/foundation/zr_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The handler is a plain function pointer and cannot capture anything, so its results go into
// globals, which SetUp resets before each test.
int g_HandlerCalls = 0;
void* g_HandlerData = nullptr;
void CountingHandler(ZR_MemoryManager*, void* data) {
  ++g_HandlerCalls;
  g_HandlerData = data;
}

// Installs a counting out-of-memory handler for the test's duration and can
// swap in a back end that always fails.
class MemoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mgr_ = ZR_GetMemoryManager();
    saved_ = *mgr_;
    g_HandlerCalls = 0;
    g_HandlerData = nullptr;
    mgr_->m_pOutOfMemoryHandler = CountingHandler;
    mgr_->m_pHandlerData = &marker_;
  }
  void TearDown() override { *mgr_ = saved_; }

  void UseFailingBackEnd() {
    // Starting from a copy of the real back end keeps its remaining functions, such as freeing, in
    // working order. The copy is a member because the manager points to it until TearDown.
    failing_ = *saved_.m_pSystemAllocator;
    failing_.Alloc = [](ZR_SystemAllocator*, size_t, int) -> void* { return nullptr; };
    failing_.AllocDebug = [](ZR_SystemAllocator*, size_t, int, const char*, int) -> void* {
      return nullptr;
    };
    failing_.Realloc = [](ZR_SystemAllocator*, void*, size_t, int) -> void* { return nullptr; };
    mgr_->m_pSystemAllocator = &failing_;
  }

  ZR_MemoryManager* mgr_ = nullptr;
  ZR_MemoryManager saved_{};
  ZR_SystemAllocator failing_{};
  int marker_ = 0;
};

TEST_F(MemoryManagerTest, SizeChecks) {
  // The largest size accepted is 0x7FFFFFFF: 0x3FFFFFFF * 2 = 0x7FFFFFFE passes, 0x40000000 * 2 =
  // 0x80000000 does not. A zero count or unit is refused without calling the handler, as memory
  // has not run out. 0x10000 * 0x10000 is 2^32, which 32-bit arithmetic would wrap to an
  // acceptable-looking 0.
  struct Case {
    size_t count, unit;
    int flags;
    bool ok;
    int handler_calls;
  } cases[] = {
      {0, 4, 0, false, 0},           {4, 0, 0, false, 0},
      {0x40000000, 2, 0, false, 1},  {0x40000000, 2, ZR_MEM_QUIET, false, 0},
      {0x7FFFFFFF, 1, 0, true, 0},   {0x3FFFFFFF, 2, 0, true, 0},
      {0x80000000, 1, 0, false, 1},  {size_t(-1), 1, 0, false, 1},
      {0x10000, 0x10000, 0, false, 1},
  };
  for (const Case& c : cases) {
    g_HandlerCalls = 0;
    EXPECT_EQ(ZR_CheckAllocSize(c.count, c.unit, c.flags), c.ok) << c.count << "x" << c.unit;
    EXPECT_EQ(g_HandlerCalls, c.handler_calls) << c.count << "x" << c.unit;
  }
}

TEST_F(MemoryManagerTest, OverflowReturnsNullAndCallsHandlerOnce) {
  EXPECT_EQ(ZR_MemAlloc(0x40000000, 2, 0), nullptr);
  EXPECT_EQ(g_HandlerCalls, 1);
  EXPECT_EQ(g_HandlerData, &marker_);
  EXPECT_EQ(ZR_MemAlloc(0x40000000, 2, ZR_MEM_QUIET), nullptr);
  EXPECT_EQ(g_HandlerCalls, 1);
  EXPECT_EQ(ZR_MemAlloc(0, 4, 0), nullptr);
  EXPECT_EQ(ZR_MemAlloc(4, 0, 0), nullptr);
  EXPECT_EQ(g_HandlerCalls, 1);
}

TEST_F(MemoryManagerTest, FailedReallocKeepsOldBlock) {
  char* p = static_cast<char*>(ZR_MemAlloc(16, 1, 0));
  ASSERT_NE(p, nullptr);
  strcpy(p, "still here");
  // Null means that p is still valid and still owned by the caller, so the result must not be
  // assigned to p before it has been checked; that would leak the block.
  EXPECT_EQ(ZR_MemRealloc(p, 0x40000000, 2, 0), nullptr);
  EXPECT_EQ(g_HandlerCalls, 1);
  EXPECT_STREQ(p, "still here");
  p = static_cast<char*>(ZR_MemRealloc(p, 1000, 4, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "still here");
  ZR_MemFree(p, 0);
}

TEST_F(MemoryManagerTest, ReallocOfNullAllocates) {
  // With no block and a count of 0 there is nothing to allocate, so null comes back and the
  // handler stays quiet.
  EXPECT_EQ(ZR_MemRealloc(nullptr, 0, 4, 0), nullptr);
  EXPECT_EQ(g_HandlerCalls, 0);
  EXPECT_EQ(ZR_MemRealloc(nullptr, 0x40000000, 2, ZR_MEM_QUIET), nullptr);
  EXPECT_EQ(g_HandlerCalls, 0);
  void* p = ZR_MemRealloc(nullptr, 8, 4, 0);
  ASSERT_NE(p, nullptr);
  memset(p, 0xAB, 32);
  ZR_MemFree(p, 0);
  p = ZR_MemReallocBytes(nullptr, 10, 0);
  ASSERT_NE(p, nullptr);
  p = ZR_MemReallocBytes(p, 100000, 0);
  ASSERT_NE(p, nullptr);
  ZR_MemFree(p, 0);
}

TEST_F(MemoryManagerTest, BackEndFailureCallsHandlerUnlessQuiet) {
  UseFailingBackEnd();
  EXPECT_EQ(ZR_MemAllocBytes(10, 0), nullptr);
  EXPECT_EQ(g_HandlerCalls, 1);
  EXPECT_EQ(ZR_MemAllocBytes(10, ZR_MEM_QUIET), nullptr);
  EXPECT_EQ(ZR_MemAlloc(10, 10, ZR_MEM_QUIET), nullptr);
  EXPECT_EQ(g_HandlerCalls, 1);
  EXPECT_EQ(ZR_MemAlloc(10, 10, 0), nullptr);
  EXPECT_EQ(g_HandlerCalls, 2);
}

// Hooks: record what they see.
struct HookLog {
  int allocs = 0, reallocs = 0, frees = 0;
  // Starts as a non-null dummy, so a null found later proves that a hook ran and reported a
  // failure.
  void* last_result = reinterpret_cast<void*>(1);
  void* last_freed = nullptr;
  int last_flags = -1;
} g_Log;

// The entries are positional: allocate, its debug form, reallocate, its debug form, free. Plain
// and debug forms share a counter. The reallocate hooks receive the old and the new pointer, and
// only the new one is logged.
ZR_MemoryExtender g_Extender = {
    [](ZR_MemoryManager*, void* r, size_t, int f) {
      ++g_Log.allocs;
      g_Log.last_result = r;
      g_Log.last_flags = f;
    },
    [](ZR_MemoryManager*, void* r, size_t, int f, const char*, int) {
      ++g_Log.allocs;
      g_Log.last_result = r;
      g_Log.last_flags = f;
    },
    [](ZR_MemoryManager*, void*, void* r, size_t, int f) {
      ++g_Log.reallocs;
      g_Log.last_result = r;
      g_Log.last_flags = f;
    },
    [](ZR_MemoryManager*, void*, void* r, size_t, int f, const char*, int) {
      ++g_Log.reallocs;
      g_Log.last_result = r;
      g_Log.last_flags = f;
    },
    [](ZR_MemoryManager*, void* p, int) {
      ++g_Log.frees;
      g_Log.last_freed = p;
    },
};

TEST_F(MemoryManagerTest, ExtenderSeesEveryOperationAndFailures) {
  g_Log = HookLog();
  mgr_->m_pExtender = &g_Extender;
  void* p = ZR_MemAllocBytes(24, 6);  // other flag bits pass through
  EXPECT_EQ(g_Log.allocs, 1);
  EXPECT_EQ(g_Log.last_result, p);
  EXPECT_EQ(g_Log.last_flags, 6);
  p = ZR_MemRealloc(p, 12, 4, 0);
  EXPECT_EQ(g_Log.reallocs, 1);
  ZR_MemFree(p, 0);
  EXPECT_EQ(g_Log.frees, 1);
  EXPECT_EQ(g_Log.last_freed, p);
  // Freeing null does not reach the extender, so the count stays at 1.
  ZR_MemFree(nullptr, 0);
  EXPECT_EQ(g_Log.frees, 1);

  // Only the back end pointer changes, so the extender stays installed and sees the failed calls.
  UseFailingBackEnd();
  EXPECT_EQ(ZR_MemAllocBytes(24, ZR_MEM_QUIET), nullptr);
  EXPECT_EQ(g_Log.allocs, 2);
  EXPECT_EQ(g_Log.last_result, nullptr);
  EXPECT_EQ(mgr_->AllocDebug(5, ZR_MEM_QUIET, "f.cpp", 3), nullptr);
  EXPECT_EQ(g_Log.allocs, 3);
}

TEST_F(MemoryManagerTest, DefaultAllocatorForwardsToManager) {
  g_Log = HookLog();
  mgr_->m_pExtender = &g_Extender;
  ZR_Allocator* a = &ZR_DefaultAllocator;
  void* p = a->Alloc(a, 10);
  ASSERT_NE(p, nullptr);
  p = a->Realloc(a, p, 20);
  void* q = a->AllocDebug(a, 5, __FILE__, __LINE__);
  q = a->ReallocDebug(a, q, 50, __FILE__, __LINE__);
  a->Free(a, p);
  a->Free(a, q);
  EXPECT_EQ(g_Log.allocs, 2);
  EXPECT_EQ(g_Log.reallocs, 2);
  EXPECT_EQ(g_Log.frees, 2);
  EXPECT_EQ(g_Log.last_flags, 0);

  // A null allocator takes the manager's route as well: this release and the one through a bring
  // the count from 2 to 4.
  void* r = ZR_AllocWith(7, nullptr);
  r = ZR_ReallocWith(r, 70, nullptr);
  ZR_FreeWith(r, nullptr);
  r = ZR_AllocWith(7, a);
  ZR_FreeWith(r, a);
  EXPECT_EQ(g_Log.frees, 4);
}

// A block reallocated to 0 bytes is given back and null returned, by every
// way of reallocating that reaches the manager with the size: a release
// (the extender sees it freed), no out-of-memory event. The counted forms
// refuse a count of 0 instead and keep the block.
TEST_F(MemoryManagerTest, ReallocToZeroBytesReleasesTheBlock) {
  g_Log = HookLog();
  mgr_->m_pExtender = &g_Extender;
  ZR_Allocator* a = &ZR_DefaultAllocator;
  const struct {
    const char* name;
    void* (*realloc_to_zero)(void* p);
  } cases[] = {
      {"ZR_MemReallocBytes", [](void* p) { return ZR_MemReallocBytes(p, 0, 0); }},
      {"manager Realloc", [](void* p) { return ZR_GetMemoryManager()->Realloc(p, 0, 0); }},
      {"manager ReallocDebug",
       [](void* p) { return ZR_GetMemoryManager()->ReallocDebug(p, 0, 0, __FILE__, __LINE__); }},
      {"default allocator Realloc",
       [](void* p) { return ZR_DefaultAllocator.Realloc(&ZR_DefaultAllocator, p, 0); }},
      {"default allocator ReallocDebug",
       [](void* p) {
         return ZR_DefaultAllocator.ReallocDebug(&ZR_DefaultAllocator, p, 0, __FILE__, __LINE__);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* p = a->Alloc(a, 40);
    ASSERT_NE(p, nullptr);
    // The counters keep running across the rows, so each row is measured against this snapshot.
    const HookLog before = g_Log;
    EXPECT_EQ(c.realloc_to_zero(p), nullptr);
    EXPECT_EQ(g_HandlerCalls, 0);
    EXPECT_EQ(g_Log.frees, before.frees + 1);
    EXPECT_EQ(g_Log.last_freed, p);
  }
  // The counted forms: a count of 0 is refused, silently, and the block
  // stays.
  char* q = static_cast<char*>(ZR_MemAlloc(8, 1, 0));
  ASSERT_NE(q, nullptr);
  strcpy(q, "kept");
  EXPECT_EQ(ZR_MemRealloc(q, 0, 1, 0), nullptr);
  EXPECT_EQ(g_HandlerCalls, 0);
  EXPECT_STREQ(q, "kept");
  ZR_MemFree(q, 0);
}

struct Counted : CZR_Object {
  // Counts objects currently alive, since the destructor subtracts; 0 means that everything built
  // was destroyed.
  static int constructed;
  int value[4];
  Counted() { ++constructed; }
  ~Counted() { --constructed; }
};
int Counted::constructed = 0;

// The language makes a new expression test for null before running the constructor only if
// operator new is declared non-throwing. Without noexcept, the failing case below would construct
// on a null address.
static_assert(noexcept(Counted::operator new(sizeof(Counted))),
              "object allocation reports failure by null, not by throwing");

TEST_F(MemoryManagerTest, ObjectNewGoesThroughManagerAndReturnsNullOnFailure) {
  g_Log = HookLog();
  mgr_->m_pExtender = &g_Extender;
  Counted* c = new Counted;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Counted::constructed, 1);
  delete c;
  // The three elements share one allocation, so the total is 2 and not 4.
  Counted* arr = new Counted[3];
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(Counted::constructed, 3);
  delete[] arr;
  EXPECT_EQ(Counted::constructed, 0);
  EXPECT_EQ(g_Log.allocs, 2);
  EXPECT_EQ(g_Log.frees, 2);

  UseFailingBackEnd();
  Counted* none = new Counted;
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(Counted::constructed, 0);  // no constructor ran on null
  EXPECT_EQ(g_HandlerCalls, 1);

  alignas(Counted) unsigned char storage[sizeof(Counted)];
  // An operator new declared in a class hides the global placement form, so the base has to offer
  // its own. The storage is local, so the object is ended by an explicit destructor call and not
  // by delete.
  Counted* placed = new (storage) Counted;
  EXPECT_EQ(Counted::constructed, 1);
  placed->~Counted();
}

TEST(MemRoutines, CopyMoveSetOfZeroSizeTouchNothing) {
  // Null pointers with a size of 0 are allowed (an empty view has one).
  EXPECT_EQ(ZR_MemCopy(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ZR_MemMove(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(ZR_MemSet(nullptr, 0, 0), nullptr);
  EXPECT_EQ(ZR_MemSet32(nullptr, 0xFFFFFFFF, 0), nullptr);
  EXPECT_EQ(ZR_MemCompare(nullptr, nullptr, 0), 0);
  char buf[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(ZR_MemCopy(buf, nullptr, 0), buf);
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(MemRoutines, CompareUsesSignedBytes) {
  // As signed bytes 0x80 is -128 and 0x7F is 127, so the order is the reverse of memcmp, which
  // compares unsigned. The result is the actual difference, here -255, and not just its sign.
  const unsigned char x80 = 0x80, x7f = 0x7F;
  EXPECT_LT(ZR_MemCompare(&x80, &x7f, 1), 0);
  EXPECT_GT(ZR_MemCompare(&x7f, &x80, 1), 0);
  EXPECT_EQ(ZR_MemCompare(&x80, &x7f, 1), -128 - 127);
  // Differences found behind long equal runs and at every offset.
  std::vector<unsigned char> a(100), b(100);
  for (int i = 0; i < 100; ++i) a[i] = b[i] = static_cast<unsigned char>(i * 7);
  EXPECT_EQ(ZR_MemCompare(a.data(), b.data(), 100), 0);
  for (int at : {0, 1, 7, 8, 15, 64, 99}) {
    std::vector<unsigned char> c = b;
    c[at] = 0xFF;  // -1 as a signed byte
    // At index 64 the byte is 448 mod 256 = 192, or -64 signed, so the expected result is -64 + 1
    // = -63.
    int expect = static_cast<int8_t>(a[at]) - (-1);
    EXPECT_EQ(ZR_MemCompare(a.data(), c.data(), 100), expect) << at;
    // Starting one byte later shifts the alignment of both buffers and leaves index 0 outside the
    // range, so a change there must give 0.
    EXPECT_EQ(ZR_MemCompare(a.data() + 1, c.data() + 1, 99), at ? expect : 0) << at;
  }
}

TEST(MemRoutines, MoveOverlapsBothWays) {
  char buf[16] = "0123456789";
  // The destination lies above the source, so a bytewise copy from the front would read bytes it
  // had already overwritten and repeat the 0. The second move overlaps the other way, where
  // copying from the back would do the damage.
  ZR_MemMove(buf + 1, buf, 8);
  EXPECT_EQ(std::string(buf, 10), "0012345679");
  char buf2[16] = "0123456789";
  ZR_MemMove(buf2, buf2 + 1, 8);
  EXPECT_EQ(std::string(buf2, 10), "1234567889");
}

TEST(MemRoutines, FillsWithGuards) {
  alignas(16) unsigned char buf[64];
  // The surrounding 0x11 bytes reveal any write before off or past off + n. Offsets 0 to 4 cover
  // every alignment within a 4-byte word, and the sizes include fills too short to hold a whole
  // word.
  for (size_t off = 0; off < 5; ++off) {
    for (size_t n : {0, 1, 3, 4, 5, 9, 31}) {
      memset(buf, 0x11, sizeof buf);
      ZR_MemSet(buf + off, 0xC3, n);
      for (size_t i = 0; i < sizeof buf; ++i)
        ASSERT_EQ(buf[i], (i >= off && i < off + n) ? 0xC3 : 0x11) << off << " " << n;
      memset(buf, 0x11, sizeof buf);
      ZR_MemSet32(buf + off, 0xFFFFFFFF, n);
      for (size_t i = 0; i < sizeof buf; ++i)
        ASSERT_EQ(buf[i], (i >= off && i < off + n) ? 0xFF : 0x11) << off << " " << n;
    }
  }
  // A mixed pattern: head and tail bytes get the low byte, whole aligned
  // words the pattern; an aligned start writes its first four bytes bytewise.
  memset(buf, 0, sizeof buf);
  // The size is in bytes: 12 from offset 2 covers bytes 2 to 13. Bytes 2 and 3 lead up to the
  // aligned offset 4, two little-endian words follow, and bytes 12 and 13 form the tail.
  ZR_MemSet32(buf + 2, 0x11223344, 12);
  const unsigned char expect[16] = {0,    0,    0x44, 0x44, 0x44, 0x33, 0x22, 0x11,
                                    0x44, 0x33, 0x22, 0x11, 0x44, 0x44, 0,    0};
  EXPECT_EQ(memcmp(buf, expect, 16), 0);
  memset(buf, 0, sizeof buf);
  // Bytes 0 to 3 are written singly although the start is aligned, then one whole word fills 4 to
  // 7 and the low byte fills 8 and 9.
  ZR_MemSet32(buf, 0x11223344, 10);
  const unsigned char expect2[12] = {0x44, 0x44, 0x44, 0x44, 0x44, 0x33,
                                     0x22, 0x11, 0x44, 0x44, 0,    0};
  EXPECT_EQ(memcmp(buf, expect2, 12), 0);
}

TEST(MemRoutines, CopyReturnsDest) {
  char src[] = "hello, world";
  char dst[16] = {};
  EXPECT_EQ(ZR_MemCopy(dst, src, sizeof src), dst);
  EXPECT_STREQ(dst, src);
}

}  // namespace
