// Strings shared across threads: copies made and dropped on two threads at
// once must neither leak nor free a block twice (the sanitizer build and the
// leak checker watch this test).
#include "core/foundation/zr_bytestring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ByteStringThreads, TwoThreadsCopyAndReleaseOneString) {
  CZR_ByteString shared("one string, two threads");
  auto work = [&shared](int seed) {
    for (int i = 0; i < 1000000; ++i) {
      CZR_ByteString copy(shared);
      if ((i + seed) % 7 == 0) {
        copy.SetAt(0, 'O');  // splits off a private block
        ASSERT_EQ(copy.GetAt(0), 'O');
      }
      CZR_ByteString again;
      again = copy;
      if (i % 5 == 0) again.Empty();
    }
  };
  std::thread a(work, 0), b(work, 3);
  a.join();
  b.join();
  EXPECT_EQ(shared.GetStringBlock()->m_nRefs.load(), 1);
  EXPECT_EQ(shared, "one string, two threads");
}

// Two threads each hold a copy of one block and give it up at the same
// moment, by release, emptying or unsharing: exactly one of them frees it.
TEST(ByteStringThreads, LastHolderFreesExactlyOnce) {
  constexpr int kRounds = 20000;
  std::atomic<int> round{0};
  std::atomic<int> finished{0};
  CZR_ByteString slots[2];
  auto worker = [&](int k) {
    for (int r = 1; r <= kRounds; ++r) {
      while (round.load(std::memory_order_acquire) != r) std::this_thread::yield();
      switch ((r + k) % 3) {
        case 0: slots[k].Empty(); break;
        case 1: slots[k].SetAt(0, char('a' + k)); break;
        default: slots[k] = CZR_ByteString(); break;
      }
      finished.fetch_add(1, std::memory_order_acq_rel);
    }
  };
  std::thread t0(worker, 0), t1(worker, 1);
  for (int r = 1; r <= kRounds; ++r) {
    {
      CZR_ByteString s;
      s.Format("round %d", r);
      slots[0] = s;
      slots[1] = s;
    }
    finished.store(0, std::memory_order_relaxed);
    round.store(r, std::memory_order_release);
    while (finished.load(std::memory_order_acquire) != 2) std::this_thread::yield();
    for (int k = 0; k < 2; ++k) {
      if ((r + k) % 3 == 1) {
        ASSERT_EQ(slots[k].GetAt(0), char('a' + k));
        ASSERT_EQ(slots[k].GetStringBlock()->m_nRefs.load(), 1);
      } else {
        ASSERT_TRUE(slots[k].IsEmpty());
      }
    }
  }
  t0.join();
  t1.join();
}

}  // namespace
