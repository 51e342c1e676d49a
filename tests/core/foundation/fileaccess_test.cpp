#include "core/foundation/zr_fileaccess.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_stream.h"
#include "core/foundation/zr_widestring.h"
#include "zr_temp_dir.h"
#include "zr_test_allocator.h"

// The platform's ReadFile, seen through a wrapper that records the size of
// every call and can be told to fail one.
extern "C" BOOL __real_ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);

namespace {
std::vector<DWORD> g_read_calls;
int g_fail_read_call = -1;  // index of the call that fails, -1: none
}  // namespace

extern "C" BOOL __wrap_ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read,
                                LPOVERLAPPED overlapped) {
  g_read_calls.push_back(size);
  if (static_cast<int>(g_read_calls.size()) - 1 == g_fail_read_call) {
    if (read) *read = 0;
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  return __real_ReadFile(h, buffer, size, read, overlapped);
}

namespace {

constexpr size_t kMiB = 1024 * 1024;

using zr_test::Slurp;
using zr_test::Spit;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_read_calls.clear();
    g_fail_read_call = -1;
    file_ = CZRCRT_FileAccess_Win64::Create(nullptr);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    if (file_) file_->Release(nullptr);
  }
  bool Open(const std::string& path, int mode) {
    return file_->Open(CZR_ByteStringView(path.c_str()), mode);
  }

  zr_test::TempDir dir_;
  CZRCRT_FileAccess_Win64* file_ = nullptr;
};

TEST_F(FileAccessTest, OpenModes) {
  std::string path = dir_.Sub("modes.txt");
  // Read-only needs an existing file.
  EXPECT_FALSE(Open(path, ZR_FILEMODE_READONLY));
  // Without bits: open or create, keeping the content.
  ASSERT_TRUE(Open(path, 0));
  EXPECT_EQ(file_->GetSize(), 0);
  EXPECT_EQ(file_->Write("content", 7), 7u);
  EXPECT_TRUE(file_->Close());
  ASSERT_TRUE(Open(path, 0));
  EXPECT_EQ(file_->GetSize(), 7);
  EXPECT_TRUE(file_->Close());
  // Read-only: writes fail.
  ASSERT_TRUE(Open(path, ZR_FILEMODE_READONLY));
  EXPECT_EQ(file_->Write("x", 1), 0u);
  EXPECT_FALSE(file_->Truncate(0));
  EXPECT_FALSE(file_->Flush());
  EXPECT_TRUE(file_->Close());
  // Create or truncate.
  ASSERT_TRUE(Open(path, ZR_FILEMODE_TRUNCATE));
  EXPECT_EQ(file_->GetSize(), 0);
  EXPECT_TRUE(file_->Close());
  ASSERT_TRUE(Open(dir_.Sub("new.txt"), ZR_FILEMODE_TRUNCATE));
  EXPECT_TRUE(file_->Close());
  EXPECT_TRUE(std::filesystem::exists(dir_.Sub("new.txt")));
  EXPECT_EQ(Slurp(dir_.Sub("new.txt")), "");
}

TEST_F(FileAccessTest, SecondOpenFailsWhileOpen) {
  std::string a = dir_.Sub("a"), b = dir_.Sub("b");
  Spit(a, "aaa");
  Spit(b, "bbbb");
  ASSERT_TRUE(Open(a, ZR_FILEMODE_READONLY));
  EXPECT_FALSE(Open(b, ZR_FILEMODE_READONLY));
  EXPECT_EQ(file_->GetSize(), 3);  // still the first file
  EXPECT_TRUE(file_->Close());
  EXPECT_FALSE(file_->Close());
  EXPECT_TRUE(Open(b, ZR_FILEMODE_READONLY));
  EXPECT_EQ(file_->GetSize(), 4);
}

TEST_F(FileAccessTest, WithoutAFile) {
  char buf[4];
  EXPECT_EQ(file_->GetPosition(), -1);
  EXPECT_EQ(file_->GetSize(), 0);
  EXPECT_EQ(file_->SetPosition(0), -1);
  EXPECT_EQ(file_->Read(buf, 4), 0u);
  EXPECT_EQ(file_->Write(buf, 4), 0u);
  EXPECT_EQ(file_->ReadPos(buf, 4, 0), 0u);
  EXPECT_EQ(file_->WritePos(buf, 4, 0), 0u);
  EXPECT_FALSE(file_->Flush());
  EXPECT_FALSE(file_->Truncate(0));
  EXPECT_FALSE(file_->Close());
}

TEST_F(FileAccessTest, PositionsReadsWritesAndTruncation) {
  std::string path = dir_.Sub("rw.bin");
  ASSERT_TRUE(Open(path, ZR_FILEMODE_TRUNCATE));
  EXPECT_EQ(file_->Write("0123456789", 10), 10u);
  EXPECT_EQ(file_->GetPosition(), 10);
  EXPECT_EQ(file_->SetPosition(4), 4);
  char buf[16] = {};
  EXPECT_EQ(file_->Read(buf, 16), 6u);
  EXPECT_EQ(std::string(buf, 6), "456789");
  // ReadPos at or beyond the size reads nothing and calls no ReadFile.
  g_read_calls.clear();
  EXPECT_EQ(file_->ReadPos(buf, 4, 10), 0u);
  EXPECT_EQ(file_->ReadPos(buf, 4, 99), 0u);
  EXPECT_EQ(file_->ReadPos(buf, 4, -1), 0u);
  EXPECT_TRUE(g_read_calls.empty());
  EXPECT_EQ(file_->ReadPos(buf, 4, 2), 4u);
  EXPECT_EQ(std::string(buf, 4), "2345");
  EXPECT_EQ(file_->GetPosition(), 6);
  // WritePos beyond the end extends the file.
  EXPECT_EQ(file_->WritePos("AB", 2, 12), 2u);
  EXPECT_EQ(file_->GetSize(), 14);
  EXPECT_EQ(file_->SetPosition(-1), -1);
  EXPECT_EQ(file_->GetPosition(), 14);
  EXPECT_TRUE(file_->Flush());
  EXPECT_TRUE(file_->Truncate(3));
  EXPECT_EQ(file_->GetSize(), 3);
  EXPECT_FALSE(file_->Truncate(-1));
  EXPECT_TRUE(file_->Close());
  EXPECT_EQ(Slurp(path), "012");
}

// Reads above 32 MiB go to ReadFile in pieces of at most 32 MiB.
TEST_F(FileAccessTest, LargeReadsArePieced) {
  std::string path = dir_.Sub("forty.bin");
  const std::string data = Pattern(40 * kMiB);
  Spit(path, data);
  ASSERT_TRUE(Open(path, ZR_FILEMODE_READONLY));
  std::vector<char> buf(64 * kMiB);

  g_read_calls.clear();
  ASSERT_EQ(file_->Read(buf.data(), 40 * kMiB), 40 * kMiB);
  EXPECT_EQ(g_read_calls, (std::vector<DWORD>{32 * kMiB, 8 * kMiB}));
  EXPECT_EQ(memcmp(buf.data(), data.data(), data.size()), 0);
  EXPECT_EQ(file_->GetPosition(), static_cast<int64_t>(40 * kMiB));

  // Asking for more than the file holds stops at the end: the second piece
  // comes back short.
  g_read_calls.clear();
  file_->SetPosition(0);
  EXPECT_EQ(file_->Read(buf.data(), 64 * kMiB), 40 * kMiB);
  EXPECT_EQ(g_read_calls, (std::vector<DWORD>{32 * kMiB, 32 * kMiB}));

  // From 30 MiB, the first piece already reaches the end.
  g_read_calls.clear();
  EXPECT_EQ(file_->ReadPos(buf.data(), 40 * kMiB, 30 * kMiB), 10 * kMiB);
  EXPECT_EQ(g_read_calls, (std::vector<DWORD>{32 * kMiB}));
  EXPECT_EQ(memcmp(buf.data(), data.data() + 30 * kMiB, 10 * kMiB), 0);
  EXPECT_EQ(file_->GetPosition(), static_cast<int64_t>(40 * kMiB));

  // A failed piece fails the whole read, even after earlier pieces.
  g_read_calls.clear();
  g_fail_read_call = 1;
  EXPECT_EQ(file_->ReadPos(buf.data(), 40 * kMiB, 0), 0u);
  EXPECT_EQ(g_read_calls.size(), 2u);

  // Up to 32 MiB is a single call.
  g_read_calls.clear();
  g_fail_read_call = -1;
  EXPECT_EQ(file_->ReadPos(buf.data(), 32 * kMiB, 0), 32 * kMiB);
  EXPECT_EQ(g_read_calls, (std::vector<DWORD>{32 * kMiB}));
}

// The same through the file stream: a 40 MiB file read whole, sequentially
// and at an offset, in the two ReadFile calls.
TEST_F(FileAccessTest, FileStreamReadsFortyMiBInTwoCalls) {
  std::string path = dir_.Sub("forty.bin");
  const std::string data = Pattern(40 * kMiB);
  Spit(path, data);
  IZR_FileRead* stream = ZR_CreateFileRead(path.c_str());
  ASSERT_NE(stream, nullptr);
  std::vector<char> buf(40 * kMiB);
  g_read_calls.clear();
  ASSERT_EQ(stream->ReadBlock(buf.data(), buf.size()), buf.size());
  EXPECT_EQ(g_read_calls, (std::vector<DWORD>{32 * kMiB, 8 * kMiB}));
  EXPECT_EQ(memcmp(buf.data(), data.data(), data.size()), 0);
  EXPECT_TRUE(stream->IsEOF());
  g_read_calls.clear();
  std::fill(buf.begin(), buf.end(), 0);
  ASSERT_TRUE(stream->ReadBlock(buf.data(), int64_t{0}, buf.size()));
  EXPECT_EQ(g_read_calls, (std::vector<DWORD>{32 * kMiB, 8 * kMiB}));
  EXPECT_EQ(memcmp(buf.data(), data.data(), data.size()), 0);
  // One byte more than the file holds: the positioned read fails.
  buf.push_back(0);
  EXPECT_FALSE(stream->ReadBlock(buf.data(), int64_t{0}, buf.size()));
  stream->Release();
}

TEST_F(FileAccessTest, WidePathsAndAllocator) {
  zr_test::TestAllocator allocator;
  CZRCRT_FileAccess_Win64* file = CZRCRT_FileAccess_Win64::Create(&allocator);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(allocator.live(), 1u);
  std::u16string path = std::u16string(dir_.path().begin(), dir_.path().end()) +
                        u"\\\u00e9t\u00e9 \u65e5\u672c.txt";
  ASSERT_TRUE(file->Open(CZR_WideStringView(path.c_str(), static_cast<int32_t>(path.size())),
                         ZR_FILEMODE_TRUNCATE));
  EXPECT_EQ(file->Write("summer", 6), 6u);
  file->Release(&allocator);  // closes the file
  EXPECT_EQ(allocator.live(), 0u);
  EXPECT_EQ(Slurp(dir_.Sub("\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt")), "summer");

  // The view need not be terminated: only its length counts.
  std::string padded = dir_.Sub("short.txtGARBAGE");
  ASSERT_TRUE(file_->Open(
      CZR_ByteStringView(padded.c_str(), static_cast<int32_t>(padded.size() - 7)),
      ZR_FILEMODE_TRUNCATE));
  EXPECT_TRUE(file_->Close());
  EXPECT_TRUE(std::filesystem::exists(dir_.Sub("short.txt")));
  EXPECT_FALSE(std::filesystem::exists(padded));

  // A failed allocation gives no object.
  allocator.FailAfter(0);
  EXPECT_EQ(CZRCRT_FileAccess_Win64::Create(&allocator), nullptr);
}

}  // namespace
