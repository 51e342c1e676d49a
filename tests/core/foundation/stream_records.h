// Records that threads append to one stream: each carries its thread,
// sequence number and length, and a body made from them, so a torn or
// overlapping record shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zr_test {

constexpr int kThreads = 8;
constexpr int kRecords = 300;

inline std::string Record(int thread, int seq) {
  int length = 1 + (thread * 131 + seq * 17) % 300;
  std::string r(12 + length, '\0');
  uint32_t header[3] = {static_cast<uint32_t>(thread), static_cast<uint32_t>(seq),
                        static_cast<uint32_t>(length)};
  memcpy(&r[0], header, 12);
  for (int i = 0; i < length; ++i) r[12 + i] = static_cast<char>(thread * 31 + seq + i);
  return r;
}

// Checks a stream filled with records: every record whole, each thread's
// complete, the size their sum.
inline void CheckRecords(const std::string& all, int threads, int per_thread) {
  std::vector<int> next(threads, 0);
  size_t at = 0, expected_size = 0;
  for (int t = 0; t < threads; ++t)
    for (int s = 0; s < per_thread; ++s) expected_size += Record(t, s).size();
  ASSERT_EQ(all.size(), expected_size);
  while (at < all.size()) {
    ASSERT_LE(at + 12, all.size());
    uint32_t header[3];
    memcpy(header, all.data() + at, 12);
    ASSERT_LT(header[0], static_cast<uint32_t>(threads));
    std::string expected = Record(header[0], header[1]);
    ASSERT_EQ(all.compare(at, expected.size(), expected), 0) << "record torn at " << at;
    EXPECT_EQ(static_cast<int>(header[1]), next[header[0]]++);  // each thread in order
    at += expected.size();
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], per_thread);
}

}  // namespace zr_test
