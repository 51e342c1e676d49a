// ShellExecuteW's results by the opener's fate, CreateProcessW with its
// handles and exit codes, and command lines split by the Windows rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "zr_temp_dir.h"

namespace {

class ShellTest : public ::testing::Test {
 protected:
  void TearDown() override { setenv("ZR_URL_OPENER", saved.c_str(), 1); }
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir.Sub(name);
    zr_test::Spit(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  zr_test::TempDir dir;
  std::string saved = getenv("ZR_URL_OPENER") ? getenv("ZR_URL_OPENER") : "";
};

TEST_F(ShellTest, OpenerResults) {
  const std::string record = dir.Sub("record");
  const struct {
    const char* body;  // empty: no such opener
    INT_PTR result;
  } table[] = {
      {"exit 0", 42}, {"exit 2", 2}, {"exit 3", 31}, {"exit 1", 31}, {"", 31}, {"sleep 30", 42},
  };
  int k = 0;
  for (const auto& row : table) {
    SCOPED_TRACE(row.body);
    const std::string opener = *row.body
                                   ? Script("opener" + std::to_string(k++),
                                            "printf '%s\\n' \"$@\" >> '" + record + "'\n" + row.body)
                                   : dir.Sub("missing");
    setenv("ZR_URL_OPENER", opener.c_str(), 1);
    unlink(record.c_str());
    const auto start = std::chrono::steady_clock::now();
    const INT_PTR r = (INT_PTR)ShellExecuteW(nullptr, u"open", u"https://example.org/a b", nullptr,
                                             nullptr, SW_SHOW);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r, row.result);
    // The opener is waited for 5 s at most.
    EXPECT_LT(seconds, 8.0);
    if (*row.body) {
      EXPECT_EQ(zr_test::Slurp(record), "https://example.org/a b\n");
    }
  }
}

TEST_F(ShellTest, CreateProcessHandlesAndExitCodes) {
  const std::string out = dir.Sub("args");
  const std::string program = Script("prog", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out + "'\nexit 7");
  std::u16string line = u"\"" + std::u16string(program.begin(), program.end()) +
                        u"\" one \"two three\" a\\\\\\\"b";
  STARTUPINFOW si{};
  si.cb = 68;
  PROCESS_INFORMATION pi{};
  const int before = ZRPlatform_LiveProcessObjects();
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_NE(pi.hProcess, nullptr);
  EXPECT_NE(pi.hThread, nullptr);
  DWORD code = 0;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    if (code != STILL_ACTIVE) break;
    usleep(10000);
  }
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(zr_test::Slurp(out), "[one][two three][a\\\"b]");
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  EXPECT_TRUE(CloseHandle(pi.hThread));
  EXPECT_FALSE(CloseHandle(pi.hProcess));
  EXPECT_EQ(ZRPlatform_LiveProcessObjects(), before);
  // A program that does not exist.
  std::u16string missing = u"/no/such/program arg";
  EXPECT_FALSE(CreateProcessW(nullptr, &missing[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
}

TEST(CommandLine, WindowsSplittingRules) {
  const struct {
    const char16_t* line;
    bool program;
    std::vector<std::u16string> args;
  } table[] = {
      {u"a b  c", false, {u"a", u"b", u"c"}},
      {u"\"a b\" c", false, {u"a b", u"c"}},
      {u"a\\\\b c", false, {u"a\\\\b", u"c"}},
      {u"a\\\\\"b c\"", false, {u"a\\b c"}},
      {u"a\\\\\\\"b", false, {u"a\\\"b"}},
      {u"\"a\"\"b\"", false, {u"a\"b"}},
      {u"\"\"", false, {u""}},
      {u"", false, {}},
      {u"\"C:\\Program Files\\x.exe\" \"%1\"", true, {u"C:\\Program Files\\x.exe", u"%1"}},
      {u"C:\\dir\\\"x y\" z", true, {u"C:\\dir\\\"x", u"y z"}},
  };
  for (const auto& row : table) {
    EXPECT_EQ(ZRPlatform_SplitCommandLine(row.line, row.program), row.args)
        << std::string(row.line, row.line + std::char_traits<char16_t>::length(row.line));
  }
}

}  // namespace
