// The j2k_packets tool: a listing over a raw code-stream and a JP2 file, the
// canvas limit checked before any tile is opened, and its exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
