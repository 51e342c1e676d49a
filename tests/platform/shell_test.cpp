// ShellExecuteW's results by the opener's fate, programs started with
// process handles (ShellExecuteExW, CreateProcessW) and their exit codes,
// command lines split by the Windows rules, the local application data
// folder, and regedit's export read back by the store's reader; an export
// that fails while being written is removed only when regedit made it.
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/advapi/reg_store.h"
#include "zr_temp_dir.h"
#include "zr_tool_output.h"

namespace {

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += (char)c;  // the tests' texts are ASCII
  return out;
}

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
      {"exit 0", 42}, {"exit 2", 2}, {"exit 3", 31}, {"exit 1", 31}, {"", 31}, {"sleep 7", 42},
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
      {u"  a\tb  c ", false, {u"a", u"b", u"c"}},
      {u"/e \"C:\\x y\\f.REG\" \"HKEY_CURRENT_USER\\Software\\a b\"", false,
       {u"/e", u"C:\\x y\\f.REG", u"HKEY_CURRENT_USER\\Software\\a b"}},
      {u"a\\\"b", false, {u"a\"b"}},
      {u"x\"y z\"w", false, {u"xy zw"}},
      {u"\"unterminated arg", false, {u"unterminated arg"}},
      {u"; rm -rf /", false, {u";", u"rm", u"-rf", u"/"}},
      {u"\"C:\\Program Files\\x.exe\" \"%1\"", true, {u"C:\\Program Files\\x.exe", u"%1"}},
      {u"C:\\dir\\\"x y\" z", true, {u"C:\\dir\\\"x", u"y z"}},
  };
  for (const auto& row : table) {
    EXPECT_EQ(ZRPlatform_SplitCommandLine(row.line, row.program), row.args)
        << std::string(row.line, row.line + std::char_traits<char16_t>::length(row.line));
  }
}

TEST(Shell, LocalAppDataFollowsXdgDataHome) {
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const std::string saved = old_data ? old_data : "";
  WCHAR path[MAX_PATH];
  setenv("XDG_DATA_HOME", "/tmp/zr-xdg/data/", 1);
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(Utf8(path), "/tmp/zr-xdg/data");
  unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(Utf8(path), std::string(std::getenv("HOME")) + "/.local/share");
  if (old_data) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(Shell, StartsProgramsWithAnArgumentVector) {
  zr_test::TempDir dir;
  const std::string out = dir.Sub("args.txt");
  const std::u16string params =
      u"-c \"printf '%s|' \\\"$@\\\" > " + std::u16string(out.begin(), out.end()) +
      u"; exit 3\" sh \"a b\" ;c $HOME";
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = u"sh.exe";  // found as "sh" on PATH
  info.lpParameters = params.c_str();
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ((INT_PTR)info.hInstApp, 42);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  // No shell read the parameters: ";c" and "$HOME" arrive as they are.
  EXPECT_EQ(zr_test::Slurp(out), "a b|;c|$HOME|");

  EXPECT_EQ((INT_PTR)ShellExecuteW(nullptr, u"open", u"zr-no-such-program.exe", u"", nullptr,
                                   SW_SHOWNORMAL),
            2);
  info.lpFile = u"zr-no-such-program.exe";
  info.hProcess = nullptr;
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);
  EXPECT_EQ((INT_PTR)info.hInstApp, 2);
}

TEST(Shell, RegeditExportsAKeyThatReadsBackToTheSameValues) {
  zr_test::TempDir dir;
  ZRPlatform_SetRegistryPath(dir.Sub("registry.reg").c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ondrel Software\\Viewer\\Sub", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char16_t text[] = u"line \"quoted\" \\ back";
  const DWORD number = 0x12345678;
  const BYTE blob[] = {0, 1, 0xFE};
  ASSERT_EQ(RegSetValueExW(key, u"Text", 0, REG_SZ, (const BYTE*)text, sizeof text), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Number", 0, REG_DWORD, (const BYTE*)&number, 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ondrel Software\\Other", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  const std::string regedit = std::string(ZR_BUILD_DIR) + "/platform/regedit/regedit";
  const std::string file = dir.Sub("out.reg");
  auto run = [&](const std::string& args) {
    const int status = std::system((regedit + " " + args).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run("/e '" + file + "' 'HKEY_CURRENT_USER\\Software\\Ondrel Software\\Viewer'"), 0);
  const std::string bytes = zr_test::Slurp(file);
  ZrRegStore store;
  ASSERT_TRUE(store.Parse((const uint8_t*)bytes.data(), bytes.size()));
  ZrRegKey* sub = store.Walk(ZrRegStore::kCurrentUser,
                             {u"Software", u"Ondrel Software", u"Viewer", u"Sub"}, false);
  ASSERT_NE(sub, nullptr);
  ZrRegValue* v = sub->FindValue(u"Text");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, (DWORD)REG_SZ);
  EXPECT_EQ(std::u16string((const char16_t*)v->data.data()), text);
  v = sub->FindValue(u"Number");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, std::vector<uint8_t>({0x78, 0x56, 0x34, 0x12}));
  v = sub->FindValue(u"Blob");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, std::vector<uint8_t>({0, 1, 0xFE}));
  // Only the key asked for and its subkeys.
  EXPECT_EQ(store.Walk(ZrRegStore::kCurrentUser, {u"Software", u"Ondrel Software", u"Other"}, false),
            nullptr);

  std::filesystem::remove(file);
  EXPECT_EQ(run("/e '" + file + "' 'HKEY_CURRENT_USER\\Software\\Missing'"), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(run("/x '" + file + "' HKCU"), 2);
  EXPECT_EQ(run("/e '" + file + "'"), 2);

  // An export of more than a page (so that a write into the FIFO waits)
  // replaces FILE only once it is whole: what stood there (a regular file of
  // old bytes with a second name, or a symbolic link to one) stays as it was
  // when the key is missing or the write fails (here cut short by a
  // file-size limit), status 1, and no unfinished file is left in the
  // folder; a success puts the export in its place (the link stays a link,
  // its target takes the bytes; the other name keeps the old bytes; the
  // mode stays; a file with an ACL entry and an extended attribute keeps
  // them, its owner, group and mode exactly). A symbolic link to /dev/full
  // and a FIFO whose reader goes away are written in place and stay. With
  // any one of its allocations refused, regedit fails (status 1, without a
  // word) leaving the old file and nothing else, or writes the export.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ondrel Software\\Big", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::vector<BYTE> big(4000, 0xA5);
  ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, big.data(), (DWORD)big.size()),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string big_key = "'HKEY_CURRENT_USER\\Software\\Ondrel Software\\Big'";
  ASSERT_EQ(run("/e '" + dir.Sub("ref.reg") + "' " + big_key), 0);
  const std::string exported = zr_test::Slurp(dir.Sub("ref.reg"));
  std::filesystem::create_symlink("/dev/full", dir.Sub("full.reg"));
  using zr_test::Before;
  enum How { kPlain, kIntoFifo, kSizeLimit, kMemory };
  const struct {
    const char* name;
    How how;
    char kind;  // what the file is afterwards (zr_test::PathKind)
    Before before = Before::kNothing;  // what stands at the file before
    bool missing_key = false;
    int status = 1;
  } failures[] = {
      {"full.reg", kPlain, 'l'},
      {"fifo.reg", kIntoFifo, 'p'},
      {"cut.reg", kSizeLimit, 0},
      {"cut-old.reg", kSizeLimit, 'f', Before::kFile},
      {"cut-link.reg", kSizeLimit, 'l', Before::kLink},
      {"missing-old.reg", kPlain, 'f', Before::kFile, true},
      {"old.reg", kPlain, 'f', Before::kFile, false, 0},
      {"link.reg", kPlain, 'l', Before::kLink, false, 0},
      {"rights.reg", kPlain, 'f', Before::kRights, false, 0},
      {"memory.reg", kMemory, 'f', Before::kFile},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    const std::string out = dir.Sub(f.name);
    ASSERT_EQ(zr_test::MakeBefore(out, f.before), "");
    const std::string command =
        regedit + " /e '" + out + "' " +
        (f.missing_key ? "'HKEY_CURRENT_USER\\Software\\Missing'" : big_key);
    int status = -1;
    if (f.how == kIntoFifo) {
      status = zr_test::RunIntoFifo(command, out);
    } else if (f.how == kSizeLimit) {
      status = zr_test::RunWithFileSizeLimit(command, 4096);
    } else if (f.how == kMemory) {
      long runs = 0;
      const std::string why = zr_test::RefuseEachAllocation(
          command + " 2>'" + dir.Sub("err.txt") + "'", dir.Sub("report.txt"),
          [&](int st, long) {
            return zr_test::AfterRefusal(st, out, f.before, exported, dir.Sub("err.txt"), "");
          },
          &runs);
      EXPECT_EQ(why, "");
      EXPECT_GT(runs, 10) << "allocations of an export";
      status = why.empty() ? 1 : -1;
    } else {
      status = zr_test::ExitStatus(std::system(command.c_str()));
    }
    EXPECT_EQ(status, f.status);
    EXPECT_EQ(zr_test::PathKind(out), f.kind);
    if (f.before != Before::kNothing) {
      EXPECT_EQ(zr_test::CheckAfter(out, f.before, f.status == 0 ? &exported : nullptr), "");
    }
    EXPECT_EQ(zr_test::HiddenFiles(dir.path()), std::vector<std::string>());
  }
  EXPECT_EQ(zr_test::PathKind("/dev/full"), 'c');
  ZRPlatform_SetRegistryPath(nullptr);
}

// On a file system that fills up while the export is written, the old
// export stays whole and nothing else is left there.
TEST(Shell, RegeditOnAFullFileSystemLeavesTheOldExport) {
  zr_test::TempDir dir;
  zr_test::SmallTmpfs fs(dir.Sub("fs"), 8);
  if (!fs.mounted()) GTEST_SKIP() << fs.why();
  ZRPlatform_SetRegistryPath(dir.Sub("registry.reg").c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Ondrel Software\\Big", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::vector<BYTE> big(4000, 0xA5);  // some 12 KiB exported
  ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, big.data(), (DWORD)big.size()),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string out = dir.Sub("fs/out.reg");
  zr_test::Spit(out, zr_test::OldOutput());
  const std::string command = std::string(ZR_BUILD_DIR) + "/platform/regedit/regedit /e '" + out +
                              "' 'HKEY_CURRENT_USER\\Software\\Ondrel Software\\Big'";
  EXPECT_EQ(zr_test::ExitStatus(std::system(command.c_str())), 1);
  EXPECT_EQ(zr_test::Slurp(out), zr_test::OldOutput());
  EXPECT_EQ(zr_test::HiddenFiles(dir.Sub("fs")), std::vector<std::string>());
  ZRPlatform_SetRegistryPath(nullptr);
}

}  // namespace
