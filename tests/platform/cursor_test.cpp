// Cursors of a module's cursor groups: one cursor per module and name.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(ModuleCursor, OneSharedCursorPerModuleAndName) {
  WCHAR folder[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
  HMODULE module = LoadLibraryW((std::u16string(folder, n) + u"\\winhlp32.exe").c_str());
  ASSERT_NE(module, nullptr);
  HCURSOR hand = LoadCursorW(module, MAKEINTRESOURCEW(106));
  ASSERT_NE(hand, nullptr);
  EXPECT_EQ(LoadCursorW(module, MAKEINTRESOURCEW(106)), hand);
  // Shared: destroying it leaves it for the next caller.
  EXPECT_TRUE(DestroyCursor(hand));
  ZRCursorImage image{};
  EXPECT_TRUE(ZRPlatform_GetCursorImage(hand, &image));
  EXPECT_EQ(LoadCursorW(module, MAKEINTRESOURCEW(106)), hand);
  // A copy is the caller's own.
  HCURSOR copy = CopyIcon(hand);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, hand);
  EXPECT_TRUE(DestroyCursor(copy));
  EXPECT_FALSE(ZRPlatform_GetCursorImage(copy, &image));
  // A name the module lacks gives none, every time.
  EXPECT_EQ(LoadCursorW(module, MAKEINTRESOURCEW(107)), nullptr);
  EXPECT_EQ(LoadCursorW(module, MAKEINTRESOURCEW(107)), nullptr);
  FreeLibrary(module);
}

}  // namespace
