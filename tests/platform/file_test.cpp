/*
 * Exercises the Win32 file calls on Linux, from opening, reading and seeking to truncating and
 * renaming. The tests drive handles through small helpers that fold a failure into one return
 * value, then look at the outcome a second way, through the last-error code or by reading the file
 * by its name. The last error is shared state: it is set to a known value before a call under test
 * and must be read before another call can change it. Steps on one handle build on the pointer the
 * previous step left.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "zr_temp_dir.h"

namespace {

// Widens char by char without decoding, so it is right for ASCII input only. Paths built from the
// temporary folder pass through here, and non-ASCII parts have to be appended as UTF-16 literals.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

using zr_test::Slurp;
using zr_test::Spit;

// Makes no check of its own, so a caller can compare the result with INVALID_HANDLE_VALUE and
// still read the last error CreateFileA left. The caller closes the handle.
HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Returns the new pointer, or -1 on failure; the two can't be confused because a negative target
// is refused. A distance of 0 with FILE_CURRENT just asks where the pointer is.
int64_t Seek(HANDLE h, int64_t distance, DWORD method) {
  LARGE_INTEGER d, pos;
  d.QuadPart = distance;
  if (!SetFilePointerEx(h, d, &pos, method)) return -1;
  return pos.QuadPart;
}

// Gives -1 on failure, which keeps 0 free to mean an empty file.
int64_t Size(HANDLE h) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

// Makes a single ReadFile call for up to max bytes and trims the buffer to the count delivered, so
// a short result means the file ended early. A failed read is recorded as a test failure but
// doesn't stop the test.
std::string ReadAll(HANDLE h, DWORD max) {
  std::string out(max, '\0');
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, out.data(), max, &got, nullptr));
  out.resize(got);
  return out;
}

// A partial write counts as failure: the call must succeed and also report the full length.
bool Write(HANDLE h, const std::string& bytes) {
  DWORD put = 0;
  return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
         put == bytes.size();
}

// GoogleTest builds a new fixture object for each test, so each gets its own dir_ and plain names
// such as "x" or "c" don't collide between tests.
class FileTest : public ::testing::Test {
 protected:
  zr_test::TempDir dir_;
};

// Every creation disposition against a missing and an existing file: the
// handle (or error) and what becomes of the content.
TEST_F(FileTest, CreationDispositions) {
  // The last two rows use 0 and 6, just outside the valid dispositions 1 to 5; they must neither
  // alter "old" nor create a file.
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    // Checked on success too: CREATE_ALWAYS and OPEN_ALWAYS open an existing file and still report
    // ERROR_ALREADY_EXISTS.
    DWORD error;           // last error after the call
    const char* content;   // file content afterwards, null when absent
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
      {0, true, false, ERROR_INVALID_PARAMETER, "old"},
      {6, false, false, ERROR_INVALID_PARAMETER, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    // A new name per row (f0, f1, ...) keeps a file left by one row from deciding the next.
    std::string path = dir_.Sub("f" + std::to_string(n++));
    if (c.exists) Spit(path, "old");
    // An unlikely starting value shows that a plain success resets the last error to ERROR_SUCCESS
    // instead of leaving it alone.
    SetLastError(12345);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    struct stat st;
    bool present = stat(path.c_str(), &st) == 0;
    EXPECT_EQ(present, c.content != nullptr);
    if (present && c.content) {
      EXPECT_EQ(Slurp(path), c.content);
    }
  }
}

TEST_F(FileTest, OpenFailuresReportWin32Codes) {
  struct Case {
    std::string path;
    DWORD access;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {dir_.Sub("missing.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {dir_.Sub("no/such/folder.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir_.Sub("no/such/folder.txt"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {dir_.path(), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // a folder
      {dir_.path(), GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {dir_.Sub("x"), GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {dir_.Sub(std::string(300, 'n')), GENERIC_READ, OPEN_EXISTING, ERROR_FILENAME_EXCED_RANGE},
  };
  // This file has to exist, or the TRUNCATE_EXISTING row would fail as not found. With it there,
  // the refusal comes from asking to truncate with read access alone. The 300-character name in
  // the last row exceeds Linux's limit of 255 bytes for one name.
  Spit(dir_.Sub("x"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SetLastError(0);
    EXPECT_EQ(Open(c.path, c.access, c.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A null name is told apart from the empty one in the table: invalid parameter here, path not
  // found there.
  SetLastError(0);
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Wide names reach the file system as UTF-8 (surrogate pairs included);
// both kinds of separator work in both forms.
TEST_F(FileTest, WideAndAnsiPathsWithBothSeparators) {
  ASSERT_EQ(mkdir(dir_.Sub("sub").c_str(), 0777), 0);
  std::u16string wide = Wide(dir_.path()) + u"\\sub\\Gr\u00fc\u00dfe \u4f60\u597d \U0001F600.txt";
  HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "wide"));
  EXPECT_TRUE(CloseHandle(h));
  // The literal is split before "e" because a hex escape takes in all the hex digits that follow,
  // and \x9Fe would be one oversized character. U+1F600, a surrogate pair in the wide name, is the
  // four bytes F0 9F 98 80 here.
  std::string utf8 = dir_.Sub("sub/Gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80.txt");
  EXPECT_EQ(Slurp(utf8), "wide");

  // The ANSI form takes the UTF-8 bytes (the ANSI code page is UTF-8).
  std::string ansi = dir_.path() + "\\sub/Gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80.txt";
  h = Open(ansi, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(h, 16), "wide");
  EXPECT_TRUE(CloseHandle(h));

  // An unpaired surrogate cannot be named on Linux.
  for (char16_t bad : {u'\xD800', u'\xDC00'}) {
    // A high surrogate followed by "b" has no low half, and a low one after "a" has no high half,
    // so both loop values are unpaired.
    std::u16string name = Wide(dir_.Sub("a")) + bad + u"b";
    SetLastError(0);
    EXPECT_EQ(CreateFileW(reinterpret_cast<LPCWSTR>(name.c_str()), GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  }
}

// With Windows-1252 as the ANSI code page, byte names are converted from it.
TEST_F(FileTest, AnsiNamesFollowTheAnsiCodePage) {
  ASSERT_TRUE(ZRPlatform_SetACP(1252));
  HANDLE h = Open(dir_.Sub("caf\xE9 \x80.txt"), GENERIC_WRITE, CREATE_NEW);
  // Restored before the handle is checked, since a failing ASSERT_NE leaves the test at once and
  // would skip it.
  ASSERT_TRUE(ZRPlatform_SetACP(CP_UTF8));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  struct stat st;
  // Byte E9 is U+00E9 in Windows-1252, C3 A9 in UTF-8; byte 80 is the euro sign U+20AC, E2 82 AC.
  EXPECT_EQ(stat(dir_.Sub("caf\xC3\xA9 \xE2\x82\xAC.txt").c_str(), &st), 0);
}

TEST_F(FileTest, ReadWriteSeekSizeAndTruncate) {
  std::string path = dir_.Sub("data.bin");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Size(h), 0);
  EXPECT_TRUE(Write(h, "hello, world"));
  EXPECT_EQ(Size(h), 12);
  EXPECT_EQ(Seek(h, 0, FILE_CURRENT), 12);
  // Five back from the end of 12 bytes is 7, the start of "world". The read below asks for 100
  // bytes, gets 5 and leaves the pointer at 12.
  EXPECT_EQ(Seek(h, -5, FILE_END), 7);
  EXPECT_EQ(ReadAll(h, 100), "world");
  // At the end a read succeeds with nothing read.
  EXPECT_EQ(ReadAll(h, 100), "");
  EXPECT_EQ(Seek(h, 2, FILE_BEGIN), 2);
  EXPECT_EQ(Seek(h, 3, FILE_CURRENT), 5);

  // Negative targets fail and leave the pointer where it was.
  SetLastError(0);
  // From 5, six back would be -1.
  EXPECT_EQ(Seek(h, -6, FILE_CURRENT), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(Seek(h, 0, FILE_CURRENT), 5);
  SetLastError(0);
  // 3 is one past FILE_END, the last valid method.
  EXPECT_EQ(Seek(h, 0, 3), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  // The end (12) plus INT64_MAX overflows 64 bits, which is reported as a bad parameter and not as
  // a negative seek.
  EXPECT_EQ(Seek(h, INT64_MAX, FILE_END), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Writing past the end fills the gap with zeros.
  EXPECT_EQ(Seek(h, 20, FILE_BEGIN), 20);
  // The file held 12 bytes and the pointer is at 20, so 8 zeros and this byte make 21.
  EXPECT_TRUE(Write(h, "!"));
  EXPECT_EQ(Size(h), 21);
  EXPECT_EQ(Slurp(path), std::string("hello, world") + std::string(8, '\0') + "!");

  // SetEndOfFile cuts at the pointer, and extends too.
  EXPECT_EQ(Seek(h, 5, FILE_BEGIN), 5);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(Size(h), 5);
  EXPECT_EQ(Seek(h, 0, FILE_CURRENT), 5);
  EXPECT_EQ(Seek(h, 9, FILE_BEGIN), 9);
  // Growing from 5 to 9 must yield four zeros; the bytes cut off before must not come back.
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(Slurp(path), std::string("hello") + std::string(4, '\0'));
  EXPECT_TRUE(FlushFileBuffers(h));

  // A zero-byte write changes nothing.
  DWORD put = 7;
  // put starts at 7 so that the 0 checked next proves the call stored a count.
  EXPECT_TRUE(WriteFile(h, "x", 0, &put, nullptr));
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(Size(h), 9);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileTest, AccessRightsAreEnforced) {
  std::string path = dir_.Sub("rights.bin");
  Spit(path, "abc");
  HANDLE r = Open(path, GENERIC_READ, OPEN_EXISTING);
  HANDLE w = Open(path, GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  char buf[4];
  // Starts at 99 to show that a refused write still sets the count to 0.
  DWORD n = 99;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  SetLastError(0);
  EXPECT_FALSE(SetEndOfFile(r));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetLastError(0);
  EXPECT_FALSE(FlushFileBuffers(r));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetLastError(0);
  EXPECT_FALSE(ReadFile(w, buf, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Two handles on one file keep their own pointers (sharing is not enforced).
  EXPECT_TRUE(Write(w, "XY"));
  // The refused calls and the write through w left r's pointer at 0, so r reads the two new bytes
  // and the old "c".
  EXPECT_EQ(ReadAll(r, 3), "XYc");
  // Asynchronous records are refused.
  OVERLAPPED ov = {};
  SetLastError(0);
  EXPECT_FALSE(ReadFile(r, buf, 1, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(CloseHandle(r));
  EXPECT_TRUE(CloseHandle(w));
}

TEST_F(FileTest, ClosedAndForeignHandlesAreInvalid) {
  HANDLE h = Open(dir_.Sub("c"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  char buf[1];
  DWORD n;
  LARGE_INTEGER size;
  // Covers a handle already closed, the two customary non-handles and two numbers no call here
  // returned. Nothing may be opened between the close above and this loop, as a new handle could
  // take the old value.
  for (HANDLE bad : {h, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr),
                     reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x12345)),
                     reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7FFF0000))}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(ReadFile(bad, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WriteFile(bad, buf, 1, &n, nullptr));
    EXPECT_FALSE(GetFileSizeEx(bad, &size));
    EXPECT_FALSE(SetEndOfFile(bad));
    EXPECT_FALSE(FlushFileBuffers(bad));
  }
}

// Offsets beyond 4 GiB on a sparse file.
TEST_F(FileTest, SparseFileBeyondFourGiB) {
  std::string path = dir_.Sub("sparse.bin");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 5 GiB + 12345 is 5368721465. Kept in 32 bits it would shrink to 1073754169, so a lost high
  // half shows up in the seek and the size.
  const int64_t far = (int64_t{5} << 30) + 12345;
  ASSERT_EQ(Seek(h, far, FILE_BEGIN), far);
  EXPECT_TRUE(Write(h, "far away"));
  EXPECT_EQ(Size(h), far + 8);
  EXPECT_EQ(Seek(h, far + 4, FILE_BEGIN), far + 4);
  EXPECT_EQ(ReadAll(h, 100), "away");
  EXPECT_EQ(Seek(h, far - 4, FILE_BEGIN), far - 4);
  EXPECT_EQ(ReadAll(h, 8), std::string(4, '\0') + "far ");
  // The low 32 bits of this offset are all zero, so dropping the high half would cut the file to
  // nothing.
  EXPECT_EQ(Seek(h, int64_t{1} << 32, FILE_BEGIN), int64_t{1} << 32);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(Size(h), int64_t{1} << 32);
  EXPECT_TRUE(CloseHandle(h));
}

// A writer that delivers in small pieces: ReadFile loops until the request
// is complete.
TEST_F(FileTest, ShortReadsAreLooped) {
  std::string path = dir_.Sub("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "piece" + std::to_string(i) + ";";
  // Opening a FIFO for one direction blocks until the other end is opened, so writer and reader
  // need separate threads. The 502 bytes go out as 13 pieces of 37 and one of 21.
  std::thread writer([&] {
    HANDLE w = Open(path, GENERIC_WRITE, OPEN_EXISTING);
    for (size_t i = 0; i < expected.size(); i += 37) {
      Write(w, expected.substr(i, 37));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CloseHandle(w);
  });
  HANDLE r = Open(path, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  std::string got(expected.size(), '\0');
  DWORD n = 0;
  // Asks for the whole text at once. A single Linux read on a FIFO returns what has arrived,
  // perhaps 37 bytes, so a full count shows the looping.
  EXPECT_TRUE(ReadFile(r, got.data(), static_cast<DWORD>(got.size()), &n, nullptr));
  writer.join();
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(CloseHandle(r));
}

TEST_F(FileTest, FullDeviceReportsDiskFull) {
  // /dev/full is a Linux device that opens normally and fails writes with "no space left", which
  // gives a full disk without filling one.
  HANDLE h = Open("/dev/full", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 99;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(h, "data", 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(CloseHandle(h));
}

// MoveFileExW: a file renamed onto another replaces it with
// MOVEFILE_REPLACE_EXISTING, a handle open on it reading on under its new
// name; without the flag a file there stays and the call fails with
// ERROR_ALREADY_EXISTS; a missing file is ERROR_FILE_NOT_FOUND; flags the
// layer does not offer are refused.
TEST_F(FileTest, MoveFileExReplacesOnlyWhenAsked) {
  const std::string from = dir_.Sub("new.bin"), to = dir_.Sub("old.bin");
  Spit(from, "new bytes");
  Spit(to, "old bytes");
  // Opened before the rename so the later read through it can show that the handle follows the
  // file and not its name.
  HANDLE h = Open(from, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::u16string wfrom = Wide(from), wto = Wide(to);
  SetLastError(0);
  EXPECT_FALSE(MoveFileExW(wfrom.c_str(), wto.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Slurp(to), "old bytes");
  // The replace flag is valid, so the refusal must come from the added 0x2. Both files have to
  // survive this call, as the next one moves them.
  EXPECT_FALSE(MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | 0x2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Slurp(to), "new bytes");
  EXPECT_EQ(GetFileAttributesW(wfrom.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadAll(h, 64), "new bytes");
  EXPECT_TRUE(CloseHandle(h));
  SetLastError(0);
  // The source name went away with the successful move. The target must outlast this failure,
  // because it is the source of the last move.
  EXPECT_FALSE(MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  const std::u16string elsewhere = Wide(dir_.Sub("moved.bin"));
  EXPECT_TRUE(MoveFileExW(wto.c_str(), elsewhere.c_str(), 0));
  EXPECT_EQ(Slurp(dir_.Sub("moved.bin")), "new bytes");
}

// Handles stay valid under concurrent opening and closing from many threads.
TEST_F(FileTest, ConcurrentOpenAndClose) {
  std::string path = dir_.Sub("shared.bin");
  Spit(path, "0123456789");
  std::vector<std::thread> threads;
  // Worker threads only count failures, atomically, and the main thread asserts once after joining
  // them.
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Each pass opens its own handle, so its pointer starts at 0 and the full ten digits are
        // expected whatever the other threads do.
        HANDLE h = Open(path, GENERIC_READ, OPEN_EXISTING);
        char buf[10];
        DWORD n = 0;
        if (h == INVALID_HANDLE_VALUE || !ReadFile(h, buf, 10, &n, nullptr) || n != 10 ||
            memcmp(buf, "0123456789", 10) != 0 || !CloseHandle(h))
          ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
