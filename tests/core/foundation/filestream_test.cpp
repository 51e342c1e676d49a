#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/zr_fileaccess.h"
#include "core/foundation/zr_stream.h"
#include "stream_records.h"
#include "zr_temp_dir.h"
#include "zr_test_allocator.h"
#include "zr_test_data.h"

namespace {

using zr_test::kRecords;
using zr_test::kThreads;

using zr_test::Slurp;
using zr_test::Spit;

// Releases a stream at the end of a scope.
template <typename T>
struct Held {
  explicit Held(T* s) : stream(s) {}
  ~Held() {
    if (stream) stream->Release();
  }
  T* operator->() const { return stream; }
  T* stream;
};

// A file stream that also writes: the write factory's object seen from its
// read side.
IZR_FileStream* AsFileStream(IZR_FileWrite* w) { return dynamic_cast<IZR_FileStream*>(w); }

const char* const kDataFiles[] = {"photos/astronaut.png", "photos/hubble_deep_field.jpg",
                                  "photos/text.png"};

// Outside files read back byte for byte: whole, by windows and at offsets.
TEST(FileStream, ReadsDataFilesByteForByte) {
  std::mt19937 rng(7);
  for (const char* name : kDataFiles) {
    SCOPED_TRACE(name);
    std::string path = zr_test::DataPath(name);
    std::string expected = Slurp(path);
    ASSERT_FALSE(expected.empty());
    const int64_t size = static_cast<int64_t>(expected.size());
    Held<IZR_FileRead> file(ZR_CreateFileRead(path.c_str()));
    ASSERT_NE(file.stream, nullptr);
    EXPECT_EQ(file->GetSize(), size);

    // Whole, sequentially in pieces of varying size.
    std::string got;
    std::vector<char> buf(70000);
    while (!file->IsEOF()) {
      size_t want = 1 + rng() % buf.size();
      size_t n = file->ReadBlock(buf.data(), want);
      ASSERT_GT(n, 0u);
      got.append(buf.data(), n);
      EXPECT_EQ(file->GetPosition(), static_cast<int64_t>(got.size()));
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(file->ReadBlock(buf.data(), 10), 0u);

    // At random offsets; a read that would pass the end fails.
    for (int i = 0; i < 50; ++i) {
      int64_t offset = rng() % size;
      size_t n = 1 + rng() % std::min<int64_t>(size - offset, 5000);
      ASSERT_TRUE(file->ReadBlock(buf.data(), offset, n));
      ASSERT_EQ(memcmp(buf.data(), expected.data() + offset, n), 0);
    }
    EXPECT_FALSE(file->ReadBlock(buf.data(), size - 10, 11));
    EXPECT_FALSE(file->ReadBlock(buf.data(), size, 1));
    EXPECT_FALSE(file->ReadBlock(buf.data(), -1, 1));

    // By windows: sizes and positions are the window's.
    for (int i = 0; i < 10; ++i) {
      int64_t offset = rng() % size;
      int64_t length = rng() % (size - offset + 1);
      ASSERT_TRUE(file->SetRange(offset, length));
      EXPECT_EQ(file->GetSize(), length);
      EXPECT_EQ(file->GetPosition(), 0);
      std::string window;
      while (!file->IsEOF()) {
        size_t n = file->ReadBlock(buf.data(), 1 + rng() % 9000);
        ASSERT_GT(n, 0u);
        window.append(buf.data(), n);
      }
      EXPECT_EQ(window, expected.substr(offset, length));
      EXPECT_EQ(file->GetPosition(), length);
      if (length > 3) {
        ASSERT_TRUE(file->ReadBlock(buf.data(), length - 3, 3));
        EXPECT_EQ(std::string(buf.data(), 3), expected.substr(offset + length - 3, 3));
        EXPECT_FALSE(file->ReadBlock(buf.data(), length - 3, 4));
      }
      file->ClearRange();
      EXPECT_EQ(file->GetSize(), size);
    }
  }
}

TEST(FileStream, WindowsAreChecked) {
  zr_test::TempDir dir;
  std::string path = dir.Sub("w.bin");
  Spit(path, "0123456789");
  Held<IZR_FileRead> file(ZR_CreateFileRead(path.c_str()));
  ASSERT_NE(file.stream, nullptr);
  char buf[16];
  ASSERT_EQ(file->ReadBlock(buf, 3), 3u);
  struct {
    int64_t offset, size;
  } bad[] = {{-1, 2},         {0, -1},       {0, 11},        {11, 0},       {5, 6},
             {INT64_MAX, 1},  {1, INT64_MAX}, {INT64_MAX, INT64_MAX}, {INT64_MIN, 5}};
  for (const auto& b : bad) {
    EXPECT_FALSE(file->SetRange(b.offset, b.size)) << b.offset << " " << b.size;
    // Nothing changed: no window, the position where it was.
    EXPECT_EQ(file->GetSize(), 10);
    EXPECT_EQ(file->GetPosition(), 3);
  }
  ASSERT_TRUE(file->SetRange(10, 0));
  EXPECT_TRUE(file->IsEOF());
  EXPECT_EQ(file->ReadBlock(buf, 5), 0u);
  ASSERT_TRUE(file->SetRange(2, 5));
  EXPECT_FALSE(file->ReadBlock(buf, int64_t{-1}, 1));
  EXPECT_FALSE(file->ReadBlock(buf, INT64_MAX, 1));
  EXPECT_FALSE(file->ReadBlock(buf, 1, SIZE_MAX));
  EXPECT_FALSE(file->ReadBlock(buf, 0, 6));
  ASSERT_TRUE(file->ReadBlock(buf, 0, 5));
  EXPECT_EQ(std::string(buf, 5), "23456");
}

// A write through a window can move the file pointer past the window's end;
// a sequential read there reads nothing (never a huge count).
TEST(FileStream, PointerBeyondTheWindowReadsNothing) {
  zr_test::TempDir dir;
  std::string path = dir.Sub("beyond.bin");
  IZR_FileWrite* writer = ZR_CreateFileWrite(path.c_str());
  ASSERT_NE(writer, nullptr);
  IZR_FileStream* stream = AsFileStream(writer);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->WriteBlock("0123456789abcdef", 0, 16));
  ASSERT_TRUE(stream->SetRange(2, 4));
  ASSERT_TRUE(stream->WriteBlock("XY", 8, 2));  // lands at 10..11, no bounds check
  EXPECT_EQ(stream->GetPosition(), 10);
  char buf[4] = {'-', '-', '-', '-'};
  EXPECT_EQ(stream->ReadBlock(buf, 4), 0u);
  EXPECT_TRUE(stream->IsEOF());
  EXPECT_EQ(std::string(buf, 4), "----");
  stream->ClearRange();
  EXPECT_TRUE(stream->WriteBlock("", 0));
  EXPECT_EQ(Slurp(path).size(), 16u);
  EXPECT_TRUE(stream->ReadBlock(buf, 8, 4));
  EXPECT_EQ(std::string(buf, 4), "89XY");
  writer->Release();
}

TEST(FileStream, WritesTruncationAndFlush) {
  zr_test::TempDir dir;
  std::string path = dir.Sub("out.bin");
  Spit(path, "previous content that is long");
  {
    Held<IZR_FileWrite> out(ZR_CreateFileWrite(path.c_str()));
    ASSERT_NE(out.stream, nullptr);
    EXPECT_EQ(out->GetSize(), 0);  // truncated on creation
    EXPECT_TRUE(out->WriteBlock("hello", 5));
    EXPECT_TRUE(out->WriteBlock(" world", 6));
    EXPECT_EQ(out->GetSize(), 11);
    EXPECT_TRUE(out->WriteBlock("J", 0, 1));
    EXPECT_TRUE(out->WriteBlock("!", 20, 1));  // extends with zeros
    EXPECT_EQ(out->GetSize(), 21);
    EXPECT_FALSE(out->WriteBlock("?", -1, 1));
    EXPECT_TRUE(out->Flush());
    // Flushed: another reader sees the bytes while the stream is open.
    EXPECT_EQ(Slurp(path), std::string("Jello world") + std::string(9, '\0') + "!");
  }
  // Reading an existing file never changes it; a missing file gives null.
  EXPECT_EQ(ZR_CreateFileRead(dir.Sub("missing").c_str()), nullptr);
  EXPECT_EQ(ZR_CreateFileWrite(dir.Sub("no/folder/x").c_str()), nullptr);
  EXPECT_EQ(ZR_CreateFileRead(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileStream, WidePathsAndReferences) {
  zr_test::TempDir dir;
  std::u16string wide = std::u16string(dir.path().begin(), dir.path().end()) +
                        u"\\\u0440\u0443\u0441 \U0001F600.bin";
  IZR_FileWrite* out = ZR_CreateFileWrite(wide.c_str());
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->WriteBlock("wide", 4));
  IZR_FileStream* stream = AsFileStream(out);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Retain(), stream);
  out->Release();  // one reference left
  char buf[4];
  ASSERT_TRUE(stream->ReadBlock(buf, 0, 4));
  EXPECT_EQ(std::string(buf, 4), "wide");
  stream->Release();
  IZR_FileRead* in = ZR_CreateFileRead(wide.c_str());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->GetSize(), 4);
  in->Release();
  EXPECT_EQ(Slurp(dir.Sub("\xD1\x80\xD1\x83\xD1\x81 \xF0\x9F\x98\x80.bin")), "wide");
}

TEST(FileStream, AllocatorOwnsEverything) {
  zr_test::TempDir dir;
  std::string path = dir.Sub("a.bin");
  zr_test::TestAllocator allocator;
  IZR_FileWrite* out = ZR_CreateFileWrite(path.c_str(), &allocator);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(allocator.live(), 2u);  // the stream and its file access
  EXPECT_TRUE(out->WriteBlock("abc", 3));
  out->Release();
  EXPECT_EQ(allocator.live(), 0u);
  // A failed open releases the file access through the allocator.
  EXPECT_EQ(ZR_CreateFileRead(dir.Sub("none").c_str(), &allocator), nullptr);
  EXPECT_EQ(allocator.live(), 0u);
  // When the stream cannot be allocated, the opened file is released.
  allocator.FailAfter(1);
  EXPECT_EQ(ZR_CreateFileRead(path.c_str(), &allocator), nullptr);
  EXPECT_EQ(allocator.live(), 0u);
  allocator.FailAfter(0);
  EXPECT_EQ(ZR_CreateFileRead(path.c_str(), &allocator), nullptr);
}

// Offsets beyond 4 GiB, in a sparse file.
TEST(FileStream, SparseFileBeyondFourGiB) {
  zr_test::TempDir dir;
  std::string path = dir.Sub("sparse.bin");
  const int64_t far = (int64_t{6} << 30) + 777;
  {
    Held<IZR_FileWrite> out(ZR_CreateFileWrite(path.c_str()));
    ASSERT_NE(out.stream, nullptr);
    ASSERT_TRUE(out->WriteBlock("head", 0, 4));
    ASSERT_TRUE(out->WriteBlock("beyond four GiB", far, 15));
    EXPECT_EQ(out->GetSize(), far + 15);
  }
  Held<IZR_FileRead> in(ZR_CreateFileRead(path.c_str()));
  ASSERT_NE(in.stream, nullptr);
  EXPECT_EQ(in->GetSize(), far + 15);
  char buf[32];
  ASSERT_TRUE(in->ReadBlock(buf, far + 7, 8));
  EXPECT_EQ(std::string(buf, 8), "four GiB");
  ASSERT_TRUE(in->ReadBlock(buf, far - 2, 6));
  EXPECT_EQ(std::string(buf, 6), std::string("\0\0beyo", 6));
  EXPECT_FALSE(in->ReadBlock(buf, far + 8, 8));
  // A window that starts above 4 GiB.
  ASSERT_TRUE(in->SetRange(far - 1, 16));
  EXPECT_EQ(in->GetSize(), 16);
  EXPECT_EQ(in->ReadBlock(buf, sizeof(buf)), 16u);
  EXPECT_EQ(std::string(buf, 16), std::string("\0beyond four GiB", 16));
  EXPECT_TRUE(in->IsEOF());
  ASSERT_TRUE(in->ReadBlock(buf, 1, 6));
  EXPECT_EQ(std::string(buf, 6), "beyond");
  in->ClearRange();
  ASSERT_TRUE(in->ReadBlock(buf, 0, 4));
  EXPECT_EQ(std::string(buf, 4), "head");
}


TEST(FileStream, EightThreadsAppendToOneStream) {
  zr_test::TempDir dir;
  std::string path = dir.Sub("log.bin");
  IZR_FileWrite* out = ZR_CreateFileWrite(path.c_str());
  ASSERT_NE(out, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int s = 0; s < kRecords; ++s) {
        std::string r = zr_test::Record(t, s);
        if (!out->WriteBlock(r.data(), r.size())) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  int64_t size = out->GetSize();
  out->Release();
  std::string all = Slurp(path);
  EXPECT_EQ(static_cast<int64_t>(all.size()), size);
  zr_test::CheckRecords(all, kThreads, kRecords);
}

TEST(FileStream, EightThreadsReadOneStreamAtOffsets) {
  std::string path = zr_test::DataPath("photos/astronaut.png");
  std::string expected = Slurp(path);
  IZR_FileRead* in = ZR_CreateFileRead(path.c_str());
  ASSERT_NE(in, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<char> buf(4096);
      for (int i = 0; i < 2000; ++i) {
        size_t offset = rng() % (expected.size() - buf.size());
        size_t n = 1 + rng() % buf.size();
        if (!in->ReadBlock(buf.data(), static_cast<int64_t>(offset), n) ||
            memcmp(buf.data(), expected.data() + offset, n) != 0)
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  in->Release();
}

}  // namespace
