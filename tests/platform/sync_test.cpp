#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(CriticalSection, RecursiveForOwnerAndExclusiveForOthers) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 0));
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // owner may enter again
  std::atomic<int> other{-1};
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
    if (other) LeaveCriticalSection(&cs);
  });
  t3.join();
  EXPECT_EQ(other.load(), TRUE);
  DeleteCriticalSection(&cs);
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD other = 1;
  std::thread t([&] { other = GetLastError(); });
  t.join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}
