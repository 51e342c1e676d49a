/*
 * Checks who may hold a critical section or a mutex, and that the last error belongs to its
 * thread. Short-lived threads play the rival, and each is joined before its result is read, so the
 * outcomes do not depend on timing. Both locks count entries by their owner: one taken twice opens
 * to others only after two releases.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(CriticalSection, RecursiveForOwnerAndExclusiveForOthers) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 0));
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // owner may enter again
  std::atomic<int> other{-1};
  // The attempt needs another thread, since the owner's own would succeed. The start value -1
  // differs from both possible results.
  std::thread t([&] { other = TryEnterCriticalSection(&cs); });
  t.join();
  EXPECT_EQ(other.load(), FALSE);
  LeaveCriticalSection(&cs);
  std::thread t2([&] { other = TryEnterCriticalSection(&cs); });
  t2.join();
  EXPECT_EQ(other.load(), FALSE);  // still held once
  LeaveCriticalSection(&cs);
  std::thread t3([&] {
    other = TryEnterCriticalSection(&cs);
    // Only the thread that entered can leave, and the section must be free before it is deleted.
    if (other) LeaveCriticalSection(&cs);
  });
  t3.join();
  EXPECT_EQ(other.load(), TRUE);
  DeleteCriticalSection(&cs);
}

// Threads meeting on a section, sleeping on it (spin count 0) or spinning
// before they sleep: every increment made under it is kept, and an owner
// entering again while others spin on it is not held up.
TEST(CriticalSection, ExcludesContendingThreadsWithAndWithoutSpinning) {
  for (DWORD spin : {DWORD(0), DWORD(4000)}) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, spin));
    // A plain long guarded by the section alone: a lost increment would leave it below 4 * 20000 =
    // 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; i++) {
          EnterCriticalSection(&cs);
          EnterCriticalSection(&cs);
          counter++;
          LeaveCriticalSection(&cs);
          LeaveCriticalSection(&cs);
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 80000) << "spin count " << spin;
    DeleteCriticalSection(&cs);
  }
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 so that the 0 below must come from the new thread.
  DWORD other = 1;
  std::thread t([&] { other = GetLastError(); });
  t.join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST(MutexObject, RecursiveOwnershipTimeOutAndRelease) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ReleaseMutex(m), FALSE);  // not owned
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner again
  std::atomic<DWORD> other{0};
  // The wait is bounded because this thread holds the mutex while joining; an endless one would
  // deadlock.
  std::thread t([&] { other = WaitForSingleObject(m, 10); });
  t.join();
  EXPECT_EQ(other.load(), WAIT_TIMEOUT);
  EXPECT_EQ(ReleaseMutex(m), TRUE);
  // Two successful waits need two releases before another thread can get the mutex.
  EXPECT_EQ(ReleaseMutex(m), TRUE);
  std::thread t2([&] {
    other = WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
  });
  t2.join();
  EXPECT_EQ(other.load(), WAIT_OBJECT_0);
  EXPECT_EQ(CloseHandle(m), TRUE);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED);
  // Only unnamed mutexes are expected to work; a name gives null.
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "named"), nullptr);
}
