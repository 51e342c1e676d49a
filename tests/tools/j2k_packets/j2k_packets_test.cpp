// The j2k_packets tool: a listing over a raw code-stream and a JP2 file, the
// canvas limit checked before any tile is opened, and its exit statuses;
// cut conformance streams and the malformed collection end as a walk or an
// engine error (in sanitizer builds: with no sanitizer report).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>
#include <string>

#include "zr_test_data.h"

namespace {

const std::string kTool = std::string(ZR_BUILD_DIR) + "/tools/j2k_packets/j2k_packets";

// Runs the tool; returns its exit status and standard output.
int run(const std::string& args, std::string& out) {
  out.clear();
  FILE* p = popen((kTool + " " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return WEXITSTATUS(status);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

TEST(J2kPacketsTool, ListsPacketsAndBlocks) {
  std::string out;
  const std::string j2k = zr_test::DataPath("jpeg2000/conformance/input/p0_03.j2k");
  ASSERT_EQ(run("'" + j2k + "'", out), 0);
  EXPECT_EQ(count(out, "\ntile-part "), 4u);
  EXPECT_EQ(count(out, "\npacket "), 64u);
  EXPECT_GT(count(out, "\nblock "), 0u);
  const std::string jp2 = zr_test::DataPath("jpeg2000/conformance/input/file1.jp2");
  ASSERT_EQ(run("'" + jp2 + "'", out), 0);
  EXPECT_NE(out.find("components 3"), std::string::npos);
  // Above the canvas limit nothing is opened.
  EXPECT_EQ(run("--max-pixels 100 '" + j2k + "'", out), 3);
  EXPECT_EQ(count(out, "tile "), 0u);
  EXPECT_EQ(run("--max-pixels 0 '" + j2k + "'", out), 0);
  EXPECT_EQ(run("/nonexistent/file.j2k", out), 2);
  const std::string bad = zr_test::DataPath("jpeg2000/conformance/reference/c1p0_01_0.pgx");
  EXPECT_EQ(run("'" + bad + "'", out), 1);
}

// Runs the tool over `bytes` written to a file of its own; the exit status
// (-1 when it did not exit) and what it wrote to its error stream (its
// listing is dropped).
int run_on(const std::vector<uint8_t>& bytes, std::string& out) {
  const std::string path = "/tmp/j2k_packets_case_" + std::to_string(getpid());
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  out.clear();
  FILE* p = popen((kTool + " --max-pixels 67108864 '" + path + "' 2>&1 >/dev/null").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  std::remove(path.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A walk (0), an engine error (1) or the canvas limit (3), and no sanitizer
// report.
void expect_clean_end(const std::vector<uint8_t>& bytes, const std::string& what) {
  std::string out;
  const int status = run_on(bytes, out);
  EXPECT_TRUE(status == 0 || status == 1 || status == 3) << what << ": status " << status;
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << what;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << what;
}

class J2kPacketsCutStream : public testing::TestWithParam<const char*> {};

TEST_P(J2kPacketsCutStream, EveryCutEndsCleanly) {
  const std::vector<uint8_t> full =
      zr_test::ReadDataFile(std::string("jpeg2000/conformance/input/") + GetParam());
  ASSERT_FALSE(full.empty());
  std::string out;
  EXPECT_EQ(run_on(full, out), 0);
  for (int k = 1; k <= 100; k++) {
    const size_t cut = full.size() * size_t(k) / 101;
    expect_clean_end(std::vector<uint8_t>(full.begin(), full.begin() + long(cut)),
                     "cut at " + std::to_string(cut));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Conformance, J2kPacketsCutStream,
    testing::Values("a1_mono.j2c", "a2_colr.j2c", "b1_mono.j2c", "c1_mono.j2c",
                    "file1.jp2", "file2.jp2", "file3.jp2", "file4.jp2",
                    "p0_01.j2k", "p0_02.j2k", "p0_03.j2k", "p0_04.j2k",
                    "p0_05.j2k", "p0_06.j2k", "p0_08.j2k", "p1_01.j2k",
                    "p1_02.j2k", "p1_03.j2k"),
    [](const testing::TestParamInfo<const char*>& i) {
      std::string n = i.param;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

TEST(J2kPacketsTool, EveryMalformedFileEndsCleanly) {
  const std::string dir = zr_test::DataPath("jpeg2000/malformed");
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  ASSERT_GT(names.size(), 50u);
  for (const std::string& name : names)
    expect_clean_end(zr_test::ReadFileBytes(dir + "/" + name), name);
}

}  // namespace
