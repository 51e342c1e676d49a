// The input file of the tools (zrfile::InputFile): a regular file read
// where it is asked for, and no more but a block ahead of reads that follow
// one another; anything else read whole when it is opened; the limits, the
// system's reasons, and a file whose reading fails, or that is cut short or
// changed while it is read.
#include "platform/kernel/input_file.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zr_temp_dir.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7 + i / 251);
  return v;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A file of 300000 bytes of the pattern, in a folder of its own, opened.
struct OpenedPattern {
  zr_test::TempDir dir;
  const std::string path = dir.Sub("in.bin");
  const std::vector<uint8_t> bytes = Pattern(300000);
  zrfile::InputFile in;
  bool opened = (Write(path, bytes), in.Open(path.c_str(), 1u << 20));
};

// Writes the file and dates its modification a day back, so that a change
// made at once (within the same tick of the file system's clock) shows.
void WriteDated(const std::string& path, const std::vector<uint8_t>& bytes) {
  Write(path, bytes);
  struct timespec times[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= 86400;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The descriptor of this process open on `path` (the one an InputFile
// holds), -1 when none is.
int DescriptorOf(const std::string& path) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* e = readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target));
    if (n > 0 && std::string(target, size_t(n)) == path) found = std::atoi(e->d_name);
  }
  closedir(dir);
  return found;
}

// Reads of a regular file give its bytes wherever they are asked for, and
// read what they are asked for: a read where the last did not end reads
// no more than it gives; reads that follow one another read a block of
// 64 KiB ahead, from which the next are given.  The end of the file gives
// fewer bytes, then none.
TEST(InputFile, ARegularFileIsReadWhereAsked) {
  OpenedPattern file;
  ASSERT_TRUE(file.opened);
  zrfile::InputFile& in = file.in;
  const std::vector<uint8_t>& bytes = file.bytes;
  EXPECT_FALSE(in.Held());
  EXPECT_EQ(in.Size(), bytes.size());
  EXPECT_EQ(in.BytesRead(), 0u);
  uint8_t got[1000];
  ASSERT_EQ(in.Read(150000, got, 10), 10u);
  EXPECT_TRUE(std::equal(got, got + 10, bytes.begin() + 150000));
  EXPECT_EQ(in.BytesRead(), 10u);
  ASSERT_EQ(in.Read(70, got, 100), 100u);
  EXPECT_TRUE(std::equal(got, got + 100, bytes.begin() + 70));
  EXPECT_EQ(in.BytesRead(), 110u);
  // Reads that follow one another, of 512 bytes.
  for (size_t at = 170; at < 100000; at += 512) {
    ASSERT_EQ(in.Read(at, got, 512), 512u) << at;
    ASSERT_TRUE(std::equal(got, got + 512, bytes.begin() + long(at))) << at;
  }
  EXPECT_GE(in.BytesRead(), 110u + 100000u - 170u);
  EXPECT_LE(in.BytesRead(), 110u + 100000u + (64u << 10));
  // A read across the end, one past it.
  EXPECT_EQ(in.Read(bytes.size() - 3, got, 10), 3u);
  EXPECT_TRUE(std::equal(got, got + 3, bytes.end() - 3));
  EXPECT_EQ(in.Read(bytes.size(), got, 10), 0u);
  EXPECT_EQ(in.Read(uint64_t(1) << 40, got, 10), 0u);
  uint64_t now = 0;
  EXPECT_EQ(in.Check(&now), zrfile::InputFile::kWhole);
  EXPECT_EQ(now, bytes.size());
  EXPECT_EQ(in.ReadError(), 0);
}

// What is no regular file is read whole when it is opened: a pipe (its
// writer giving the bytes in pieces), a file that says it holds nothing
// (those of /proc), an empty file.
TEST(InputFile, WhatIsNoRegularFileIsReadWhole) {
  const std::vector<uint8_t> bytes = Pattern(200000);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size(); at += 3000) {
      const size_t n = std::min<size_t>(3000, bytes.size() - at);
      if (write(fds[1], bytes.data() + at, n) != ssize_t(n)) break;
    }
    close(fds[1]);
  });
  zrfile::InputFile piped;
  const bool opened = piped.Open(("/dev/fd/" + std::to_string(fds[0])).c_str(), 1u << 20);
  writer.join();
  close(fds[0]);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(piped.Held());
  ASSERT_EQ(piped.Size(), bytes.size());
  std::vector<uint8_t> got(bytes.size());
  EXPECT_EQ(piped.Read(0, got.data(), got.size()), got.size());
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(piped.Check(), zrfile::InputFile::kWhole);

  zrfile::InputFile status;
  ASSERT_TRUE(status.Open("/proc/self/status", 1u << 20));
  EXPECT_TRUE(status.Held());
  std::vector<char> text(size_t(status.Size()));
  ASSERT_GT(text.size(), 0u);
  status.Read(0, text.data(), text.size());
  EXPECT_EQ(std::string(text.begin(), text.end()).find("Name:"), 0u);

  zr_test::TempDir dir;
  Write(dir.Sub("empty"), {});
  zrfile::InputFile empty;
  ASSERT_TRUE(empty.Open(dir.Sub("empty").c_str(), 1u << 20));
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.Read(0, got.data(), 10), 0u);

  // Read whole, a file held gives its bytes up; a regular file is read.
  std::vector<uint8_t> whole;
  ASSERT_TRUE(piped.ReadWhole(whole));
  EXPECT_EQ(whole, bytes);
  EXPECT_EQ(piped.Size(), 0u);
  Write(dir.Sub("file"), bytes);
  zrfile::InputFile file;
  ASSERT_TRUE(file.Open(dir.Sub("file").c_str(), 1u << 20));
  whole.clear();
  ASSERT_TRUE(file.ReadWhole(whole));
  EXPECT_EQ(whole, bytes);
}

// A pipe of 40 MiB, held in the pieces it was read into: reads that start
// and end anywhere, across the pieces' ends, give its bytes, as does
// reading it whole.
TEST(InputFile, AHeldInputReadsAcrossItsPieces) {
  const std::vector<uint8_t> bytes = Pattern(size_t(40) << 20);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    close(fds[1]);
  });
  zrfile::InputFile piped;
  const bool opened =
      piped.Open(("/dev/fd/" + std::to_string(fds[0])).c_str(), uint64_t(1) << 30);
  writer.join();
  close(fds[0]);
  ASSERT_TRUE(opened);
  ASSERT_EQ(piped.Size(), bytes.size());
  std::vector<uint8_t> got;
  int differ = 0;
  // Spans of about a MiB, then of 9 MiB, stepping by odd amounts from the
  // start to past the end.
  for (const size_t span : {(size_t(1) << 20) + 13, (size_t(9) << 20) + 5}) {
    for (size_t at = 0; at < bytes.size() + span; at += span - 4093) {
      got.assign(span, 0);
      const size_t expected = at < bytes.size() ? std::min(span, bytes.size() - at) : 0;
      const size_t n = piped.Read(at, got.data(), span);
      const bool same =
          n == 0 || std::equal(got.begin(), got.begin() + long(n), bytes.begin() + long(at));
      differ += n != expected || !same;
    }
  }
  EXPECT_EQ(differ, 0);
  ASSERT_TRUE(piped.ReadWhole(got));
  EXPECT_TRUE(got == bytes);
}

// What cannot be opened gives the system's reason; a folder "Is a
// directory"; more than the limit EFBIG, for a file and for a pipe (read no
// further than one byte past it); the limit itself is taken.  A file and a
// pipe each have their own limit, and Held() then tells which was passed.
TEST(InputFile, RefusalsGiveTheirReasons) {
  zr_test::TempDir dir;
  zrfile::InputFile missing, folder, large, exact, pipe_large, file_bound, pipe_bound;
  errno = 0;
  EXPECT_FALSE(missing.Open(dir.Sub("missing").c_str(), 100));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(folder.Open(dir.path().c_str(), 100));
  EXPECT_EQ(errno, EISDIR);
  Write(dir.Sub("101"), Pattern(101));
  errno = 0;
  EXPECT_FALSE(large.Open(dir.Sub("101").c_str(), 100));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_TRUE(exact.Open(dir.Sub("101").c_str(), 101));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::vector<uint8_t> bytes = Pattern(5000);
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fds[1]);
  errno = 0;
  EXPECT_FALSE(pipe_large.Open(("/dev/fd/" + std::to_string(fds[0])).c_str(), 4999));
  EXPECT_EQ(errno, EFBIG);
  close(fds[0]);

  errno = 0;
  EXPECT_FALSE(file_bound.Open(dir.Sub("101").c_str(), 100, 1000));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_FALSE(file_bound.Held());
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fds[1]);
  errno = 0;
  EXPECT_FALSE(pipe_bound.Open(("/dev/fd/" + std::to_string(fds[0])).c_str(), 10000, 4999));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_TRUE(pipe_bound.Held());
  close(fds[0]);
}

// A file cut short while it is read: a read that meets the cut gives what
// lies before it and nothing from the read on, and Check() says so with
// the size now; a cut past every byte read is found by the size.  A file
// that grows has changed (reads end at the size it had); so has one
// written over at its length (the bytes read may be of either), whether or
// not a read met it emptied on the way, and one whose modification time
// alone was set.  A file replaced by a rename is not the file read, which
// is read on, whole.
TEST(InputFile, AFileCutShortOrChangedWhileItIsReadSaysSo) {
  zr_test::TempDir dir;
  const std::string path = dir.Sub("in.bin");
  const std::vector<uint8_t> bytes = Pattern(300000);
  uint8_t got[4096];
  {
    Write(path, bytes);
    zrfile::InputFile in;
    ASSERT_TRUE(in.Open(path.c_str(), 1u << 20));
    ASSERT_EQ(in.Read(0, got, 100), 100u);
    ASSERT_EQ(truncate(path.c_str(), 150000), 0);
    EXPECT_EQ(in.Read(149000, got, 1000), 1000u);  // before the cut
    EXPECT_TRUE(std::equal(got, got + 1000, bytes.begin() + 149000));
    EXPECT_EQ(in.Read(149500, got, 1000), 0u);  // across it
    EXPECT_EQ(in.Read(0, got, 10), 0u);         // and from then on
    uint64_t now = 0;
    EXPECT_EQ(in.Check(&now), zrfile::InputFile::kCutShort);
    EXPECT_EQ(now, 150000u);
  }
  {
    Write(path, bytes);
    zrfile::InputFile in;
    ASSERT_TRUE(in.Open(path.c_str(), 1u << 20));
    ASSERT_EQ(in.Read(1000, got, 100), 100u);
    ASSERT_EQ(truncate(path.c_str(), off_t(bytes.size() - 1)), 0);
    EXPECT_EQ(in.Read(2000, got, 100), 100u);
    uint64_t now = 0;
    EXPECT_EQ(in.Check(&now), zrfile::InputFile::kCutShort);
    EXPECT_EQ(now, bytes.size() - 1);
  }
  {
    Write(path, bytes);
    zrfile::InputFile in;
    ASSERT_TRUE(in.Open(path.c_str(), 1u << 20));
    FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, 5000, f);
    std::fclose(f);
    EXPECT_EQ(in.Read(bytes.size() - 10, got, 100), 10u);
    EXPECT_EQ(in.Size(), bytes.size());
    EXPECT_EQ(in.Check(), zrfile::InputFile::kChanged);
  }
  std::vector<uint8_t> other = bytes;
  std::reverse(other.begin(), other.end());
  {
    WriteDated(path, bytes);
    zrfile::InputFile in;
    ASSERT_TRUE(in.Open(path.c_str(), 1u << 20));
    ASSERT_EQ(in.Read(0, got, 100), 100u);
    ASSERT_EQ(in.Check(), zrfile::InputFile::kWhole);
    Write(path, other);  // as cp does: emptied, then written
    EXPECT_EQ(in.Read(200000, got, 100), 100u);
    EXPECT_TRUE(std::equal(got, got + 100, other.begin() + 200000));
    uint64_t now = 0;
    EXPECT_EQ(in.Check(&now), zrfile::InputFile::kChanged);
    EXPECT_EQ(now, bytes.size());
  }
  {
    WriteDated(path, bytes);
    zrfile::InputFile in;
    ASSERT_TRUE(in.Open(path.c_str(), 1u << 20));
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_EQ(in.Read(1000, got, 100), 0u);  // between the emptying and the writing
    Write(path, other);
    EXPECT_EQ(in.Check(), zrfile::InputFile::kChanged);
  }
  {
    WriteDated(path, bytes);
    zrfile::InputFile in;
    ASSERT_TRUE(in.Open(path.c_str(), 1u << 20));
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);  // now
    EXPECT_EQ(in.Read(0, got, 100), 100u);
    EXPECT_EQ(in.Check(), zrfile::InputFile::kChanged);
  }
  {
    WriteDated(path, bytes);
    zrfile::InputFile in;
    ASSERT_TRUE(in.Open(path.c_str(), 1u << 20));
    Write(path + ".new", other);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    std::vector<uint8_t> whole;
    ASSERT_TRUE(in.ReadWhole(whole));
    EXPECT_EQ(whole, bytes);
    EXPECT_EQ(in.Check(), zrfile::InputFile::kWhole);
  }
}

// While the file is read, another program changes what the file system
// keeps of it but not its bytes: it renames the file, sets its mode (to the
// one it has, or to another), an extended attribute or its access time
// (touch -a), or gives it another hard link.  Each moves the file's change
// time alone, and the file read is whole; so does its copy to the upper
// layer of an overlay file system (another program opening it for writing,
// as in a container), when one can be mounted.  One byte written over in
// place, the length kept, moves its modification time: changed.
TEST(InputFile, WhatLeavesItsBytesAsTheyWereIsNoChange) {
  zr_test::TempDir dir;
  const std::string path = dir.Sub("in.bin");
  const std::vector<uint8_t> bytes = Pattern(300000);
  const struct {
    const char* what;
    int (*done)(const std::string& path);
    zrfile::InputFile::Fault fault;
  } rows[] = {
      {"renamed", [](const std::string& p) { return rename(p.c_str(), (p + ".moved").c_str()); },
       zrfile::InputFile::kWhole},
      {"its own mode", [](const std::string& p) { return chmod(p.c_str(), 0644); },
       zrfile::InputFile::kWhole},
      {"another mode", [](const std::string& p) { return chmod(p.c_str(), 0600); },
       zrfile::InputFile::kWhole},
      {"an extended attribute",
       [](const std::string& p) { return setxattr(p.c_str(), "user.zr_test", "1", 1, 0); },
       zrfile::InputFile::kWhole},
      {"its access time",
       [](const std::string& p) {
         const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
         return utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       zrfile::InputFile::kWhole},
      {"a hard link", [](const std::string& p) { return link(p.c_str(), (p + ".link").c_str()); },
       zrfile::InputFile::kWhole},
      {"a byte written over",
       [](const std::string& p) {
         const int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
         const uint8_t b = 0x5A;
         const int done = fd >= 0 && pwrite(fd, &b, 1, 150000) == 1 ? 0 : -1;
         if (fd >= 0) close(fd);
         return done;
       },
       zrfile::InputFile::kChanged},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::remove((path + ".moved").c_str());
    std::remove((path + ".link").c_str());
    WriteDated(path, bytes);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    zrfile::InputFile in;
    ASSERT_TRUE(in.Open(path.c_str(), 1u << 20));
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    uint8_t got[1000];
    ASSERT_EQ(in.Read(0, got, 1000), 1000u);
    usleep(20000);  // past a tick of the file system's clock
    ASSERT_EQ(row.done(path), 0) << strerror(errno);
    const bool moved = stat((path + ".moved").c_str(), &after) == 0;
    ASSERT_TRUE(moved || stat(path.c_str(), &after) == 0);
    ASSERT_NE(after.st_ctim.tv_nsec + after.st_ctim.tv_sec * 1000000000LL,
              before.st_ctim.tv_nsec + before.st_ctim.tv_sec * 1000000000LL);
    std::vector<uint8_t> whole;
    EXPECT_EQ(in.ReadWhole(whole), true);
    EXPECT_EQ(in.Check(), row.fault);
    if (row.fault == zrfile::InputFile::kWhole) {
      EXPECT_EQ(whole, bytes);
    }
  }

  const std::string lower = dir.Sub("lower"), upper = dir.Sub("upper"), work = dir.Sub("work"),
                    merged = dir.Sub("merged");
  for (const std::string& d : {lower, upper, work, merged}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  WriteDated(lower + "/in.bin", bytes);
  const std::string layers = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", merged.c_str(), "overlay", 0, layers.c_str()) != 0)
    GTEST_SKIP() << "no overlay file system can be mounted here (" << strerror(errno)
                 << "): a copy to its upper layer is not tried";
  struct Unmount {
    const std::string& at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{merged};
  const std::string copied = merged + "/in.bin";
  zrfile::InputFile in;
  ASSERT_TRUE(in.Open(copied.c_str(), 1u << 20));
  uint8_t got[1000];
  ASSERT_EQ(in.Read(0, got, 1000), 1000u);
  usleep(20000);
  const int writer = open(copied.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0) << strerror(errno);
  close(writer);
  struct stat st;
  ASSERT_EQ(stat((upper + "/in.bin").c_str(), &st), 0) << "not copied up";
  std::vector<uint8_t> whole;
  EXPECT_TRUE(in.ReadWhole(whole));
  EXPECT_EQ(in.Check(), zrfile::InputFile::kWhole);
  EXPECT_EQ(whole, bytes);
}

// A read that fails (here a descriptor that was made one for writing under
// the reader, EBADF; a failing disk gives EIO) gives nothing from then on,
// however the reads that follow are asked, and Check() says it failed, with
// the system's reason.  A file read whole when it was opened cannot fail
// later.
TEST(InputFile, AReadThatFailsSaysSo) {
  OpenedPattern file;
  ASSERT_TRUE(file.opened);
  zrfile::InputFile& in = file.in;
  uint8_t got[1000];
  ASSERT_EQ(in.Read(0, got, 100), 100u);  // and a block ahead
  const int fd = DescriptorOf(file.path);
  ASSERT_GE(fd, 0);
  const int writer = open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(dup3(writer, fd, O_CLOEXEC), fd);
  close(writer);
  EXPECT_EQ(in.Read(100, got, 100), 100u);  // from the block read ahead
  EXPECT_EQ(in.Read(200000, got, 1000), 0u);
  EXPECT_EQ(in.Read(100, got, 100), 0u);
  EXPECT_EQ(in.Read(150000, got, 10), 0u);
  EXPECT_EQ(in.ReadError(), EBADF);
  EXPECT_EQ(in.Check(), zrfile::InputFile::kReadFailed);
  std::vector<uint8_t> whole;
  EXPECT_FALSE(in.ReadWhole(whole));
}

}  // namespace
