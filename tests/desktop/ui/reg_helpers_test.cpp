// The registry value helpers over a store of the test's own, and the
// Administrators check under the token identities the platform can give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/ui/ui_utils.h"
#include "zr_temp_dir.h"

namespace {

// Checks the registry helpers from both sides: raw API writes feed the readers, and values written
// by the helpers are read back through the readers and the raw API. The store is a file in a
// temporary directory of each fixture test's own, which lets one test block the folder so that
// saving fails. A separate test forces the platform's token answers to check IsUserAdministrator,
// and that no impersonation stays on the thread afterwards.
const char16_t kKey[] = u"Software\\Vendor\\Helpers";

// Goes past the helpers so that a type can be paired with data they would not write, such as a
// text without terminator or a number of two bytes.
void SetRaw(const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Gives UTF-16 little-endian, low byte first: 'a' becomes 61 00, and the terminator adds two zero
// bytes.
std::vector<BYTE> Units(const std::u16string& text, bool terminator) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) bytes.insert(bytes.end(), {BYTE(c & 0xFF), BYTE(c >> 8)});
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

class RegHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { ZRPlatform_SetRegistryPath(dir_.Sub("r/registry.reg").c_str()); }
  zr_test::TempDir dir_;
};

TEST_F(RegHelpersTest, ReadsOnlyWhatFitsAndHasTheRightType) {
  // Sizes around the 128-byte limit: 63 units with terminator and 64 without both make exactly 128
  // bytes, while 70 with terminator make 142.
  const std::u16string u63(63, u'a'), u64(64, u'b'), u70(70, u'c');
  SetRaw(u"s63", REG_SZ, Units(u63, true));
  SetRaw(u"s70", REG_SZ, Units(u70, true));
  SetRaw(u"s64bare", REG_SZ, Units(u64, false));
  // The explicit length of 5 keeps the embedded null and what follows it, which a plain literal
  // would cut off.
  SetRaw(u"inner", REG_SZ, Units(std::u16string(u"ab\0cd", 5), true));
  SetRaw(u"expand", REG_EXPAND_SZ, Units(u"%TEMP%\\x", true));
  // Low byte first, 0x3039 is 12345.
  SetRaw(u"dword", REG_DWORD, {0x39, 0x30, 0, 0});
  SetRaw(u"short", REG_DWORD, {1, 2});
  SetRaw(u"text", REG_SZ, Units(u"12345", true));
  // Four bytes that would read as 1 if the type were ignored.
  SetRaw(u"binary", REG_BINARY, {1, 0, 0, 0});

  const struct {
    const char16_t* key;
    const char16_t* name;
    std::u16string text;
    uint32_t number;
  } cases[] = {
      {u"Software\\Nowhere", u"s63", u"", 0},
      {kKey, u"missing", u"", 0},
      {kKey, u"s63", u63, 0},
      {kKey, u"s70", u"", 0},        // too large for the 128-byte buffer
      {kKey, u"s64bare", u64, 0},    // no terminator: the data ends the text
      {kKey, u"inner", u"ab", 0},
      {kKey, u"expand", u"%TEMP%\\x", 0},  // not expanded
      {kKey, u"dword", u"", 12345},  // a number does not read as text
      {kKey, u"short", u"", 0},
      {kKey, u"text", u"12345", 0},  // nor a text as a number
      {kKey, u"binary", u"", 0},
  };
  // Each value is read both as text and as a number, so a reader that ignores the type shows up in
  // the other column.
  for (const auto& c : cases) {
    const CZR_WideString text = ReadRegString(HKEY_CURRENT_USER, c.key, c.name);
    // Built from the reported length, so characters kept after an embedded null would make the
    // comparison fail.
    EXPECT_EQ(std::u16string(text.c_str(), text.GetLength()), c.text);
    EXPECT_EQ(ReadRegDword(HKEY_CURRENT_USER, c.key, c.name), c.number);
  }
}

TEST_F(RegHelpersTest, WritesTextWithTerminatorAndNumbers) {
  EXPECT_EQ(WriteRegString(HKEY_CURRENT_USER, kKey, u"langid", CZR_WideString(u"49001d")), 1);
  // The top bit is set, so a number passed through a signed or narrower type on the way would
  // show.
  EXPECT_EQ(WriteRegDword(HKEY_LOCAL_MACHINE, kKey, u"n", 0xA1B2C3D4u), 1);
  EXPECT_TRUE(ReadRegString(HKEY_CURRENT_USER, kKey, u"langid").Equal(u"49001d"));
  EXPECT_EQ(ReadRegDword(HKEY_LOCAL_MACHINE, kKey, u"n"), 0xA1B2C3D4u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"langid", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Six characters and the terminator, two bytes each: 7 * 2 = 14.
  EXPECT_EQ(size, 14u);
  RegCloseKey(key);
}

TEST_F(RegHelpersTest, AWriteThatCannotBeSavedGivesZero) {
  // The store's path is r/registry.reg, so a plain file named r keeps its folder from being
  // created. This has to come before the first write.
  zr_test::Spit(dir_.Sub("r"), "a file where the folder should be");
  EXPECT_EQ(WriteRegString(HKEY_CURRENT_USER, kKey, u"v", CZR_WideString(u"x")), 0);
  EXPECT_EQ(WriteRegDword(HKEY_CURRENT_USER, kKey, u"v", 1), 0);
  // The key itself exists in no store, yet the root can be written to: the
  // value still cannot be saved.
  EXPECT_EQ(WriteRegDword(HKEY_CURRENT_USER, u"", u"v", 1), 0);
}

bool ThreadImpersonates() {
  HANDLE token = nullptr;
  // Opening the thread token fails when the thread has none of its own, which is the case unless
  // it impersonates.
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    CloseHandle(token);
    return true;
  }
  return false;
}

TEST(IsUserAdministrator, FollowsTheTokenAndAlwaysReverts) {
  ZRPlatform_SetTokenAdministrator(1);
  EXPECT_TRUE(IsUserAdministrator());
  // Checked after each outcome, because a token left on the thread would govern the access checks
  // of later code.
  EXPECT_FALSE(ThreadImpersonates());
  ZRPlatform_SetTokenAdministrator(0);
  EXPECT_FALSE(IsUserAdministrator());
  EXPECT_FALSE(ThreadImpersonates());

  ZRPlatform_SetTokenAdministrator(1);
  // The token still counts as an administrator, so the false below comes from the failed check
  // alone.
  ZRPlatform_SetAccessCheckError(ERROR_INVALID_SECURITY_DESCR);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(IsUserAdministrator());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AccessCheck() failed with error 1338\n");
  EXPECT_FALSE(ThreadImpersonates());
  // No fixture resets these overrides, and they would carry over into later tests.
  ZRPlatform_SetAccessCheckError(0);
  ZRPlatform_SetTokenAdministrator(-1);
}

}  // namespace
