/*
 * Exercises the recursive mutex and its scoped guard: null arguments, nested locking by the owner
 * and exclusion between threads.
 */
#include "core/foundation/zr_lock.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Mutex, NullIsTolerated) {
  EXPECT_FALSE(ZR_MutexInit(nullptr));
  EXPECT_FALSE(ZR_MutexTryLock(nullptr));
  ZR_MutexLock(nullptr);
  ZR_MutexUnlock(nullptr);
  ZR_MutexDestroy(nullptr);
  CZR_ScopedLock lock(nullptr);
}

TEST(Mutex, OwnerRelocksAndMustUnlockAsOften) {
  CZR_Mutex m;
  ZR_MutexLock(m);
  ZR_MutexLock(m);
  // The attempt must come from another thread, since the owner itself could always lock again.
  // Joining first makes reading got free of a race.
  auto other_try = [&] {
    bool got = false;
    std::thread t([&] {
      got = ZR_MutexTryLock(m);
      if (got) ZR_MutexUnlock(m);
    });
    t.join();
    return got;
  };
  ZR_MutexUnlock(m);
  EXPECT_FALSE(other_try());
  ZR_MutexUnlock(m);
  EXPECT_TRUE(other_try());
}

TEST(Mutex, TwoThreadsCountUnderScopedLock) {
  CZR_Mutex m;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) {
      CZR_ScopedLock outer(m);
      CZR_ScopedLock inner(m);  // recursive
      // A plain long, so only the mutex keeps increments from being lost.
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 200000);
}
