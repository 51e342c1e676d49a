// The input file of the tools (zrfile::InputFile): a regular file read
// where it is asked for, and no more but a block ahead of reads that follow
// one another; anything else read whole when it is opened; the limit, the
// system's reasons, and a file cut short while it is read.
#include "platform/kernel/input_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// Reads of a regular file give its bytes wherever they are asked for, and
// read what they are asked for: a read where the last did not end reads
// no more than it gives; reads that follow one another read a block of
// 64 KiB ahead, from which the next are given.  The end of the file gives
// fewer bytes, then none.
TEST(InputFile, ARegularFileIsReadWhereAsked) {
  zr_test::TempDir dir;
  const std::string path = dir.Sub("in.bin");
  const std::vector<uint8_t> bytes = Pattern(300000);
  Write(path, bytes);
  zrfile::InputFile in;
  ASSERT_TRUE(in.Open(path.c_str(), 1u << 20));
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
  EXPECT_FALSE(in.CutShort(&now));
  EXPECT_EQ(now, bytes.size());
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
  EXPECT_FALSE(piped.CutShort());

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
}

// What cannot be opened gives the system's reason; a folder "Is a
// directory"; more than the limit EFBIG, for a file and for a pipe (read no
// further than one byte past it); the limit itself is taken.
TEST(InputFile, RefusalsGiveTheirReasons) {
  zr_test::TempDir dir;
  zrfile::InputFile missing, folder, large, exact, pipe_large;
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
}

// A file cut short while it is read: a read that meets the cut gives what
// lies before it and nothing from the read on, and CutShort() says so with
// the size now; a cut past every byte read is found by the size.  A file
// that grows is not cut short, and reads end at the size it had.
TEST(InputFile, AFileCutShortWhileItIsReadSaysSo) {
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
    EXPECT_TRUE(in.CutShort(&now));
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
    EXPECT_TRUE(in.CutShort(&now));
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
    EXPECT_FALSE(in.CutShort());
  }
}

}  // namespace
