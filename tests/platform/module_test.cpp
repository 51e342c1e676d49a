/*
 * Loads shared objects through the Win32 module calls and checks which file a name leads to, what
 * failed lookups report and which path is given for a module or the program. The system folder,
 * its environment variable, the current directory and the program's path belong to the whole
 * process, so a test that changes one has to put it back before the next test runs. The folder
 * comes from the setter or, once that is cleared, from the variable, and from the build tree when
 * neither is set.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

const std::string kSystemDir = std::string(ZR_BUILD_DIR) + "/platform/system";

// Declared first in a test, so the destructor also runs when an ASSERT returns early; otherwise
// later tests would look for libraries in a folder that does not exist.
struct SystemDirReset {
  ~SystemDirReset() {
    ZRPlatform_SetSystemDirectory(nullptr);
    unsetenv("ZR_SYSTEM_DIR");
  }
};

}  // namespace

TEST(Module, BareSystemNameLoadsFromTheSystemFolder) {
  HMODULE m = LoadLibraryA("crypt32.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "CryptMsgOpenToDecode"), nullptr);
  EXPECT_NE(GetProcAddress(m, "PFXImportCertStore"), nullptr);

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(m, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // An ordinal travels as a small number in the pointer argument, so the lookup has to refuse it
  // without reading address 12 as a string.
  EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(12)), nullptr);  // ordinal

  char path[4096];
  const DWORD n = GetModuleFileNameA(m, path, sizeof(path));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(path, n), kSystemDir + "/crypt32.so");
  EXPECT_TRUE(FreeLibrary(m));

  // The name's case and a missing extension do not matter.
  HMODULE again = LoadLibraryA("crypt32");
  EXPECT_NE(again, nullptr);
  if (again) FreeLibrary(again);
}

TEST(Module, NameWithFolderLoadsFromThatFolder) {
  // The path mixes both separators: forward slashes from the build folder and one backslash before
  // the file name, which must be taken as a separator too.
  std::string windows_style = kSystemDir + "\\crypt32.dll";
  HMODULE m = LoadLibraryA(windows_style.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(FreeLibrary(m));

  SetLastError(0);
  EXPECT_EQ(LoadLibraryA((kSystemDir + "/absent.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA("no_such_library.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
}

TEST(Module, SystemFolderIsASettingAndNotTheCurrentDirectory) {
  SystemDirReset reset;
  char buf[4096];
  UINT n = GetSystemDirectoryA(buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, n), kSystemDir);
  // With too little room the result is the size needed, terminator included, whereas success
  // returns the length without it.
  EXPECT_EQ(GetSystemDirectoryA(buf, 3), kSystemDir.size() + 1);

  // A bare name is never looked up in the current directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The current directory is now the one holding crypt32.so, so a search there would find it and
  // the load below would succeed.
  ASSERT_EQ(chdir(kSystemDir.c_str()), 0);
  ZRPlatform_SetSystemDirectory("/nonexistent-folder");
  EXPECT_EQ(LoadLibraryA("crypt32.dll"), nullptr);
  ASSERT_EQ(chdir(cwd), 0);

  ZRPlatform_SetSystemDirectory(nullptr);
  setenv("ZR_SYSTEM_DIR", "/another-missing-folder", 1);
  n = GetSystemDirectoryA(buf, sizeof(buf));
  EXPECT_EQ(std::string(buf, n), "/another-missing-folder");
  EXPECT_EQ(LoadLibraryA("crypt32.dll"), nullptr);
  unsetenv("ZR_SYSTEM_DIR");

  // The earlier failures must not be remembered: once both overrides are gone, the same name loads
  // again in the same process.
  HMODULE m = LoadLibraryA("crypt32.dll");
  EXPECT_NE(m, nullptr);
  if (m) FreeLibrary(m);
}

TEST(Module, ProgramFileName) {
  char path[4096];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  ASSERT_GT(n, 0u);
  const std::string name(path, n);
  EXPECT_NE(name.find("module_test"), std::string::npos) << name;
  EXPECT_EQ(name[0], '/');

  WCHAR wide[4096];
  const DWORD wn = GetModuleFileNameW(nullptr, wide, 4096);
  ASSERT_EQ(wn, n);
  for (DWORD i = 0; i < n; ++i) EXPECT_EQ(wide[i], static_cast<WCHAR>(static_cast<unsigned char>(path[i])));

  // A buffer that is too small gets the truncated, terminated path.
  char small[5];
  SetLastError(0);
  // Truncation returns the buffer size, 5, and not the 4 characters that fit before the
  // terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), name.substr(0, 4));
}

namespace {

TEST(ZRPlatform_SetModuleFileName, SetsTheProgramsPath) {
  WCHAR real[4096];
  ASSERT_GT(GetModuleFileNameW(nullptr, real, 4096), 0u);
  ZRPlatform_SetModuleFileName("/opt/some where/prog");
  WCHAR buf[64];
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 64), 20u);
  EXPECT_EQ(std::u16string(buf), u"/opt/some where/prog");
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buf, 64), 20u);
  // Null brings back the real path, compared with the copy taken before the change.
  ZRPlatform_SetModuleFileName(nullptr);
  WCHAR again[4096];
  ASSERT_GT(GetModuleFileNameW(nullptr, again, 4096), 0u);
  EXPECT_EQ(std::u16string(again), std::u16string(real));
}

}  // namespace
