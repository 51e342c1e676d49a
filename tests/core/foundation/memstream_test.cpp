/*
 * These tests check an in-memory stream against expected bytes, sizes and positions. The
 * parameterised cases run once with contiguous storage and once with blocked storage, on a fresh
 * stream that the fixture creates and releases. A test allocator passed to the stream records
 * allocation sizes, can be told to fail, and counts live blocks, so growth steps, failed growth
 * and leaks become visible. The plain cases at the end cover who owns a buffer, and create and
 * release their own streams. The stream must be released before the live count is compared with
 * zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/zr_stream.h"
#include "stream_records.h"
#include "zr_test_allocator.h"

namespace {

// Reads through the positioned overload, which fails on a count of zero, so an empty stream skips
// the read. With a window set, GetSize and offset 0 refer to the window, so only that part comes
// back. The read also moves the stream's position to the end.
std::string ReadAll(IZR_MemoryStream* s) {
  std::string out(static_cast<size_t>(s->GetSize()), '\0');
  if (!out.empty()) {
    EXPECT_TRUE(s->ReadBlock(out.data(), 0, out.size()));
  }
  return out;
}

// Allocation sizes without the small ones of the block list.
std::vector<size_t> Large(const std::vector<size_t>& sizes) {
  // The cut at 1024 lies below the smallest data block expected here, 4096, so filtering does not
  // hide a data block.
  std::vector<size_t> out;
  for (size_t s : sizes)
    if (s >= 1024) out.push_back(s);
  return out;
}

// The memory stream's cases hold in both modes.
class MemoryStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    stream_ = ZR_CreateMemoryStream(GetParam(), &allocator_);
    ASSERT_NE(stream_, nullptr);
  }
  // Runs even when the assertion in SetUp failed, hence the null check. The release comes first
  // because the stream's own storage would otherwise still count as live.
  void TearDown() override {
    if (stream_) stream_->Release();
    EXPECT_EQ(allocator_.live(), 0u);
  }
  bool contiguous() const { return GetParam(); }

  zr_test::TestAllocator allocator_;
  IZR_MemoryStream* stream_ = nullptr;
};

// Bool() yields false and true, and the lambda turns them into readable suffixes, so a failure
// report names the storage mode.
INSTANTIATE_TEST_SUITE_P(Modes, MemoryStreamTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Contiguous" : "Blocked";
                         });

TEST_P(MemoryStreamTest, WriteAtOffsetThenWindow) {
  EXPECT_EQ(stream_->IsContiguous(), contiguous());
  EXPECT_TRUE(stream_->IsEOF());
  EXPECT_EQ(stream_->GetBuffer(), nullptr);
  // Writing at 100 into an empty stream leaves a gap of 100 bytes. The size becomes 100 + 10 = 110
  // and the position moves to the end of the write.
  ASSERT_TRUE(stream_->WriteBlock("0123456789", 100, 10));
  EXPECT_EQ(stream_->GetSize(), 110);
  EXPECT_EQ(stream_->GetPosition(), 110);
  char buf[20];
  // A positioned read is all or nothing: 105 + 20 = 125 passes the size of 110, so it fails
  // instead of returning the 5 bytes that exist.
  EXPECT_FALSE(stream_->ReadBlock(buf, 105, 20));
  // Covers bytes 95 to 104: five from the gap, which must read as zeros, then the first five
  // written.
  ASSERT_TRUE(stream_->ReadBlock(buf, 95, 10));
  EXPECT_EQ(std::string(buf, 10), std::string(5, '\0') + "01234");

  // The window shows bytes 100 to 109 as a stream of its own and resets the position, which the
  // read before had left at 105.
  ASSERT_TRUE(stream_->SetRange(100, 10));
  EXPECT_EQ(stream_->GetSize(), 10);
  EXPECT_EQ(stream_->GetPosition(), 0);
  EXPECT_FALSE(stream_->IsEOF());  // positions count from the window's start
  // Unlike the positioned overload, the sequential one shortens the request: 20 are asked for and
  // the 10 that remain are returned.
  EXPECT_EQ(stream_->ReadBlock(buf, 20), 10u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(stream_->GetPosition(), 10);
  EXPECT_TRUE(stream_->IsEOF());
  EXPECT_EQ(stream_->ReadBlock(buf, 20), 0u);
  // Positioned reads inside the window.
  ASSERT_TRUE(stream_->ReadBlock(buf, 2, 3));
  EXPECT_EQ(std::string(buf, 3), "234");
  // Positioned reads move the shared position too: 2 + 3 = 5.
  EXPECT_EQ(stream_->GetPosition(), 5);
  // Appending with a window writes at the window's size.
  ASSERT_TRUE(stream_->WriteBlock("AB", 2));
  // The append landed at 100 + 10 = 110 in the whole stream, so without the window the size is
  // 112.
  stream_->ClearRange();
  EXPECT_EQ(stream_->GetSize(), 112);
  ASSERT_TRUE(stream_->ReadBlock(buf, 108, 4));
  EXPECT_EQ(std::string(buf, 4), "89AB");
  // Bad windows change nothing.
  EXPECT_FALSE(stream_->SetRange(-1, 5));
  EXPECT_FALSE(stream_->SetRange(0, -5));
  // One byte too many: 100 + 13 = 113 against a size of 112.
  EXPECT_FALSE(stream_->SetRange(100, 13));
  // A plain signed sum of these two would overflow, so the range check has to hold without relying
  // on it.
  EXPECT_FALSE(stream_->SetRange(INT64_MAX, INT64_MAX));
  EXPECT_EQ(stream_->GetSize(), 112);
  // Appending without a window.
  ASSERT_TRUE(stream_->WriteBlock("CD", 2));
  EXPECT_EQ(stream_->GetSize(), 114);
}

TEST_P(MemoryStreamTest, RejectsEmptyAndNullArguments) {
  char buf[4] = {};
  EXPECT_FALSE(stream_->WriteBlock(nullptr, 0, 4));
  EXPECT_FALSE(stream_->WriteBlock(buf, 0, 0));
  EXPECT_FALSE(stream_->WriteBlock(buf, -1, 4));
  ASSERT_TRUE(stream_->WriteBlock("abcd", 0, 4));
  EXPECT_FALSE(stream_->ReadBlock(nullptr, 0, 4));
  EXPECT_FALSE(stream_->ReadBlock(buf, 0, 0));
  EXPECT_FALSE(stream_->ReadBlock(buf, -1, 4));
  // The sequential overload returns a count, so a null buffer is reported as 0 bytes.
  EXPECT_EQ(stream_->ReadBlock(nullptr, 4), 0u);
  EXPECT_TRUE(stream_->Flush());
}

TEST_P(MemoryStreamTest, WriteAcrossTheBlockBoundary) {
  std::string data(100, '\0');
  // Since 7 and 256 share no factor, the 100 values are all different, and a shifted or swapped
  // piece cannot compare equal.
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i * 7 + 1);
  allocator_.ClearSizes();
  // The first block ends at 65536, so 36 bytes go before the boundary and 64 after it. The end,
  // 65600, rounded up to a multiple of 64 KiB gives the single contiguous buffer of 0x20000.
  ASSERT_TRUE(stream_->WriteBlock(data.data(), 65500, data.size()));
  std::vector<size_t> sizes = Large(allocator_.sizes());
  if (contiguous()) {
    EXPECT_EQ(sizes, (std::vector<size_t>{0x20000}));
  } else {
    // Two blocks of 64 KiB (and the block list).
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), size_t{0x10000}), 2);
  }
  std::string back(100, '\0');
  ASSERT_TRUE(stream_->ReadBlock(back.data(), 65500, 100));
  EXPECT_EQ(back, data);
  EXPECT_EQ(stream_->GetSize(), 65600);
}

TEST_P(MemoryStreamTest, ReserveSetsAtLeast4096) {
  allocator_.ClearSizes();
  // The request for 100 is raised to 4096, and this becomes the step by which storage grows in
  // both modes.
  stream_->Reserve(0, 100);
  std::string data(5000, 'r');
  ASSERT_TRUE(stream_->WriteBlock(data.data(), data.size()));
  std::vector<size_t> sizes = Large(allocator_.sizes());
  if (contiguous()) {
    // A first buffer of 4096; the first write reallocates it to 2 * 4096.
    EXPECT_EQ(sizes, (std::vector<size_t>{4096, 8192}));
  } else {
    // 5000 bytes need two blocks of 4096. The second write brings the total to 10000, which passes
    // 8192 and needs one more.
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), size_t{4096}), 2);
    // Blocked: the grow size changes only while there are no blocks.
    allocator_.ClearSizes();
    stream_->Reserve(0, 100000);
    ASSERT_TRUE(stream_->WriteBlock(data.data(), data.size()));
    sizes = Large(allocator_.sizes());
    EXPECT_EQ(sizes, (std::vector<size_t>{4096}));  // the third block
    data += data;
  }
  EXPECT_TRUE(ReadAll(stream_) == data);
}

TEST_P(MemoryStreamTest, RandomOperationsAgreeWithAModel) {
  // Fixed seeds make each mode replay the same operations on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(contiguous() ? 1 : 2);
  std::string model;
  uint64_t position = 0;
  std::vector<char> buf(80000);
  for (int op = 0; op < 3000; ++op) {
    switch (rng() % 4) {
      case 0: {  // positioned write
        size_t offset = rng() % 300000, n = 1 + rng() % 70000;
        for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(rng());
        ASSERT_TRUE(stream_->WriteBlock(buf.data(), static_cast<int64_t>(offset), n));
        // Offsets reach 299999, often past the end. The model fills such a gap with zeros, as the
        // stream must.
        if (model.size() < offset + n) model.resize(offset + n, '\0');
        memcpy(&model[offset], buf.data(), n);
        position = offset + n;
        break;
      }
      case 1: {  // append
        size_t n = 1 + rng() % 5000;
        for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(rng());
        ASSERT_TRUE(stream_->WriteBlock(buf.data(), n));
        model.append(buf.data(), n);
        // An append ends at the end of the stream, so a sequential read straight after it returns
        // 0.
        position = model.size();
        break;
      }
      case 2: {  // positioned read, sometimes past the end
        // Adding 10 keeps the modulus above zero while the model is empty, and lets some offsets
        // fall past the end.
        size_t offset = rng() % (model.size() + 10), n = 1 + rng() % 70000;
        bool fits = offset + n <= model.size();
        ASSERT_EQ(stream_->ReadBlock(buf.data(), static_cast<int64_t>(offset), n), fits);
        // A refused read must leave the position alone, so the model moves its own only when the
        // read fits.
        if (fits) {
          ASSERT_EQ(memcmp(buf.data(), model.data() + offset, n), 0);
          position = offset + n;
        }
        break;
      }
      case 3: {  // sequential read
        size_t n = rng() % 70000;
        size_t expect = position < model.size() ? std::min<size_t>(n, model.size() - position) : 0;
        ASSERT_EQ(stream_->ReadBlock(buf.data(), n), expect);
        ASSERT_EQ(memcmp(buf.data(), model.data() + position, expect), 0);
        position += expect;
        break;
      }
    }
    // Comparing after each operation stops the run at the first one that diverges.
    ASSERT_EQ(stream_->GetSize(), static_cast<int64_t>(model.size()));
    ASSERT_EQ(stream_->GetPosition(), static_cast<int64_t>(position));
  }
  EXPECT_TRUE(ReadAll(stream_) == model);
}

// Sizes and offsets are 32-bit: larger ones fail before anything is
// allocated.
TEST_P(MemoryStreamTest, GrowthBeyond32BitsFailsCleanly) {
  ASSERT_TRUE(stream_->WriteBlock("keep", 4));
  allocator_.ClearSizes();
  char byte = 'x';
  // The end would be 0xFFFFFFFF + 1 = 2^32, one more than 32 bits can hold.
  EXPECT_FALSE(stream_->WriteBlock(&byte, int64_t{0xFFFFFFFF}, 1));
  // Cut to 32 bits this offset would become 0, and the write would land on "keep".
  EXPECT_FALSE(stream_->WriteBlock(&byte, int64_t{1} << 32, 1));
  EXPECT_FALSE(stream_->WriteBlock(&byte, INT64_MAX, 1));
  // In size_t, 1 + SIZE_MAX wraps to 0 and would seem to fit. The source is a single byte, so the
  // count has to be refused before any copying.
  EXPECT_FALSE(stream_->WriteBlock(&byte, 1, SIZE_MAX));
  EXPECT_FALSE(stream_->WriteBlock(&byte, 1, size_t{0xFFFFFFFF}));
  ASSERT_TRUE(stream_->SetRange(2, 2));
  // Alone, the end 0xFFFFFFFE + 1 still fits in 32 bits. Only the window's start of 2 pushes it
  // over.
  EXPECT_FALSE(stream_->WriteBlock(&byte, int64_t{0xFFFFFFFE}, 1));  // window offset added
  stream_->ClearRange();
  EXPECT_TRUE(allocator_.sizes().empty());
  EXPECT_FALSE(stream_->ReadBlock(&byte, INT64_MAX, 1));
  EXPECT_FALSE(stream_->ReadBlock(&byte, 1, SIZE_MAX));
  EXPECT_EQ(stream_->GetSize(), 4);
  EXPECT_EQ(ReadAll(stream_), "keep");
}

// A failed growth keeps the content, and the size stays what the storage
// holds.
TEST_P(MemoryStreamTest, FailedGrowthKeepsContent) {
  std::string data(3000, 'k');
  ASSERT_TRUE(stream_->WriteBlock(data.data(), data.size()));
  int64_t position = stream_->GetPosition();
  // The contiguous stream fails at its first allocation. The blocked one needs five 64 KiB blocks
  // for 300100 bytes and holds one, so it is stopped part way, after some allocations have
  // succeeded.
  allocator_.FailAfter(contiguous() ? 0 : 2);
  std::string more(300000, 'm');
  EXPECT_FALSE(stream_->WriteBlock(more.data(), 100, more.size()));
  EXPECT_EQ(stream_->GetSize(), 3000);
  EXPECT_EQ(stream_->GetPosition(), position);
  allocator_.FailAfter(-1);
  EXPECT_TRUE(ReadAll(stream_) == data);
  // The same write must succeed on the same stream once allocation works again. It starts at 100
  // and runs past the old end, leaving 100 old bytes and 300000 new ones.
  ASSERT_TRUE(stream_->WriteBlock(more.data(), 100, more.size()));
  EXPECT_TRUE(ReadAll(stream_) == data.substr(0, 100) + more);
}

TEST_P(MemoryStreamTest, ReferencesAndAttachOnlyForContiguous) {
  // Retain returns the stream itself, and the Release below pairs with it, so the fixture's own
  // reference remains.
  EXPECT_EQ(stream_->Retain(), stream_);
  stream_->Release();
  ASSERT_TRUE(stream_->WriteBlock("own", 3));
  uint8_t outside[8] = {'o', 'u', 't', 's', 'i', 'd', 'e', '!'};
  if (contiguous()) {
    // Take the owned buffer first, then attach one the stream does not own.
    uint8_t* owned = stream_->GetBuffer();
    ASSERT_NE(owned, nullptr);
    // Detaching hands the buffer to the caller, who must free it through the same allocator or the
    // live count in TearDown is not zero.
    stream_->DetachBuffer();
    allocator_.Free(&allocator_, owned);
    ASSERT_FALSE(stream_->IsContiguous());
    // Attaching needs a contiguous stream: nothing happens now.
    stream_->AttachBuffer(outside, sizeof(outside), false);
    EXPECT_EQ(stream_->GetSize(), 0);
  } else {
    // Ignored for blocked storage: the size stays 3, not the 8 of the outside array.
    stream_->AttachBuffer(outside, sizeof(outside), false);
    EXPECT_EQ(stream_->GetSize(), 3);
    stream_->DetachBuffer();  // nothing for blocked streams
    EXPECT_EQ(ReadAll(stream_), "own");
  }
}

// After DetachBuffer the stream is empty, blocked, and grows in blocks.
TEST(MemoryStream, DetachBufferMakesItBlocked) {
  zr_test::TestAllocator allocator;
  IZR_MemoryStream* s = ZR_CreateMemoryStream(true, &allocator);
  ASSERT_NE(s, nullptr);
  std::string data(1000, 'd');
  ASSERT_TRUE(s->WriteBlock(data.data(), data.size()));
  // Fetched before detaching, because GetBuffer returns null afterwards and the caller would have
  // no pointer left to free.
  uint8_t* buffer = s->GetBuffer();
  ASSERT_NE(buffer, nullptr);
  s->DetachBuffer();
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_FALSE(s->IsContiguous());
  EXPECT_EQ(s->GetBuffer(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 1000), data);  // still the caller's
  allocator.Free(&allocator, buffer);
  allocator.ClearSizes();
  std::string big(70000, 'b');
  ASSERT_TRUE(s->WriteBlock(big.data(), big.size()));
  std::vector<size_t> sizes = Large(allocator.sizes());
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), size_t{0x10000}), 2);
  EXPECT_TRUE(ReadAll(s) == big);
  s->Release();
  EXPECT_EQ(allocator.live(), 0u);
}

// A stream over a caller's buffer writes in place while it fits, and on
// growth copies into a block of its own: the caller's buffer is never
// reallocated or freed.
TEST(MemoryStream, ForeignBufferIsCopiedOnGrowth) {
  zr_test::TestAllocator allocator;
  uint8_t outside[16];
  memcpy(outside, "0123456789abcdef", 16);
  IZR_MemoryStream* s = ZR_CreateMemoryStream(outside, sizeof(outside), false, &allocator);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->IsContiguous());
  EXPECT_EQ(s->GetBuffer(), outside);
  EXPECT_EQ(s->GetSize(), 16);
  // Ends at 4 + 2 = 6, within the 16 bytes, so the caller's array itself changes.
  ASSERT_TRUE(s->WriteBlock("XY", 4, 2));
  EXPECT_EQ(memcmp(outside, "0123XY6789abcdef", 16), 0);
  // An append goes to the end of the stream, not to the position, which is 6 here. The end of 16 +
  // 4 = 20 no longer fits the caller's array.
  ASSERT_TRUE(s->WriteBlock("tail", 4));  // grows
  EXPECT_NE(s->GetBuffer(), outside);
  EXPECT_EQ(memcmp(outside, "0123XY6789abcdef", 16), 0);
  EXPECT_EQ(ReadAll(s), "0123XY6789abcdeftail");
  // After growth, writes reach the stream's own copy only, so the caller's first byte stays '0'.
  ASSERT_TRUE(s->WriteBlock("Z", 0, 1));
  EXPECT_EQ(outside[0], '0');
  s->Release();
  EXPECT_EQ(allocator.live(), 0u);

  // A failed first growth leaves the caller's buffer as the content.
  s = ZR_CreateMemoryStream(outside, sizeof(outside), false, &allocator);
  ASSERT_NE(s, nullptr);
  allocator.FailAfter(0);
  EXPECT_FALSE(s->WriteBlock("more", 16, 4));
  allocator.FailAfter(-1);
  EXPECT_EQ(s->GetBuffer(), outside);
  EXPECT_EQ(ReadAll(s), "0123XY6789abcdef");
  s->Release();
  EXPECT_EQ(allocator.live(), 0u);
}

TEST(MemoryStream, TakenOverBufferIsOwned) {
  zr_test::TestAllocator allocator;
  // Comes from the allocator the stream is given, since the stream will reallocate and free it
  // there.
  uint8_t* buffer = static_cast<uint8_t*>(allocator.Alloc(&allocator, 8));
  memcpy(buffer, "takeover", 8);
  IZR_MemoryStream* s = ZR_CreateMemoryStream(buffer, 8, true, &allocator);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->WriteBlock("!", 1));  // reallocates the owned buffer
  EXPECT_EQ(ReadAll(s), "takeover!");
  s->Release();
  EXPECT_EQ(allocator.live(), 0u);
  // Without an allocator the stream and its blocks use the memory manager.
  s = ZR_CreateMemoryStream(false);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->WriteBlock("plain", 5));
  s->Release();
  // A null buffer with a size above zero is refused, as is a size that does not fit in 32 bits.
  EXPECT_EQ(ZR_CreateMemoryStream(nullptr, 5, false), nullptr);
  EXPECT_EQ(ZR_CreateMemoryStream(buffer, size_t{1} << 33, false), nullptr);
}

TEST_P(MemoryStreamTest, EightThreadsAppendAndRead) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < zr_test::kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int s = 0; s < zr_test::kRecords; ++s) {
        std::string r = zr_test::Record(t, s);
        // Each append has to choose its offset and write as one step, or records from different
        // threads would overlap. Failures are counted atomically and checked after the join.
        if (!stream_->WriteBlock(r.data(), r.size())) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::string all = ReadAll(stream_);
  zr_test::CheckRecords(all, zr_test::kThreads, zr_test::kRecords);

  // Concurrent positioned reads of the filled stream.
  threads.clear();
  for (int t = 0; t < zr_test::kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<char> buf(3000);
      for (int i = 0; i < 3000; ++i) {
        // The offset stays below the size minus 3000 and the count is at most 3000, so each read
        // lies inside the stream. This needs more than 3000 bytes of records.
        size_t offset = rng() % (all.size() - buf.size()), n = 1 + rng() % buf.size();
        // Each read carries its own offset, so its result must not depend on the shared position
        // that the other threads keep moving.
        if (!stream_->ReadBlock(buf.data(), static_cast<int64_t>(offset), n) ||
            memcmp(buf.data(), all.data() + offset, n) != 0)
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
