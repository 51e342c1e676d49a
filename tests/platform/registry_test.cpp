// The registry over its ".reg" file: every value type, names that ignore
// case, the file's form, reloading and sharing with a second process,
// hand-written UTF-8 files, and changes that cannot be saved.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <string>
#include <vector>

#include "zr_temp_dir.h"

namespace {

// Writes each unit low byte first, as registry strings are stored: ü (0x00FC) becomes FC 00. The
// terminator adds two zero bytes, which count towards a value's size.
std::vector<BYTE> Utf16Bytes(const std::u16string& text, bool terminator) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminator) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Each test works on a registry file of its own in a temporary folder. The "store" folder is not
// made here, so the first change saved has to create it; tests that write the file by hand create
// it themselves.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Sub("store/registry.reg");
    ZRPlatform_SetRegistryPath(path_.c_str());
  }

  // A failure is recorded but does not end the test, and the result is then whatever the call left
  // in the handle, so callers that depend on the key check it. The caller closes it.
  HKEY Create(HKEY root, const char16_t* sub) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, sub, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }

  // Type and data of a value, read through a freshly opened key.
  bool Query(HKEY root, const char16_t* sub, const char16_t* name, DWORD* type,
             std::vector<BYTE>* data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, sub, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    // The first call passes no buffer and only learns the size; the second reads the data into a
    // buffer of that size.
    LSTATUS st = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (st == ERROR_SUCCESS) {
      // The filler makes bytes that the second call leaves unwritten differ from the expected
      // data.
      data->assign(size, 0xEE);
      st = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    }
    RegCloseKey(key);
    return st == ERROR_SUCCESS;
  }

  zr_test::TempDir dir_;
  std::string path_;
};

TEST_F(RegistryTest, EveryTypeSurvivesAReloadWithNamesIgnoringCase) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // The data holds what a text file could easily alter: quotes, backslashes, a line break, a
  // letter outside ASCII and a string without its terminator. Number is 0x12345678, low byte
  // first. Multi gives its length of 4 explicitly, since its inner zeros would otherwise cut the
  // literal short; with the terminator it takes 10 bytes.
  const std::vector<Case> cases = {
      {u"Text", REG_SZ, Utf16Bytes(u"a \"quoted\" C:\\path ü", true)},
      {u"NoTerminator", REG_SZ, Utf16Bytes(u"open", false)},
      {u"Lines", REG_SZ, Utf16Bytes(u"one\r\ntwo", true)},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%HOME%\\x", true)},
      {u"Number", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"Blob", REG_BINARY, std::vector<BYTE>(100, 0xAB)},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0", 4), true)},
      {u"", REG_SZ, Utf16Bytes(u"default", true)},
  };
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Vendor\\App");
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases)
    EXPECT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  for (const Case& c : cases) {
    DWORD type = 0;
    std::vector<BYTE> data;
    std::u16string upper(c.name);
    // Only ASCII letters are raised, which is enough for these names: "Blob" is looked up as
    // "BLOB".
    for (char16_t& ch : upper)
      if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
    ASSERT_TRUE(Query(HKEY_CURRENT_USER, u"SOFTWARE\\vendor\\app", upper.c_str(), &type, &data));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }

  const std::string file = zr_test::Slurp(path_);
  const std::u16string header = u"Windows Registry Editor Version 5.00\r\n";
  ASSERT_GE(file.size(), 2 + header.size() * 2);
  // The file starts with the UTF-16 little-endian byte order mark, and the header follows at two
  // bytes a character.
  EXPECT_EQ(file.substr(0, 2), "\xFF\xFE");
  std::vector<BYTE> expected = Utf16Bytes(header, false);
  EXPECT_EQ(file.substr(2, expected.size()), std::string(expected.begin(), expected.end()));
}

TEST_F(RegistryTest, SizesMissingNamesAndShortBuffers) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor");
  const std::vector<BYTE> text = Utf16Bytes(u"0123456789", true);
  // Ten characters and the terminator at two bytes each make 22.
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_SZ, text.data(), 22), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 22u);
  BYTE small[10];
  size = sizeof(small);
  // The buffer offers 10 bytes. The call fails, yet it replaces the size with the 22 needed, so a
  // caller can allocate and try again.
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(RegQueryValueExW(key, u"missing", nullptr, &type, small, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  HKEY other = nullptr;
  // The key was made under the other root; the same path under this one must not find it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Vendor", 0, KEY_READ, &other),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(other, nullptr);
  // An address that no registry call handed out as a key is refused with an error.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&other)), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ASecondProcessSharesTheStore) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Shared");
  const BYTE one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(key, u"FromParent", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  RegCloseKey(key);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new process image would find the store through ZR_REGISTRY, which
    // the setter exported; the child reads and writes through the file.
    const char* env = getenv("ZR_REGISTRY");
    // Each step that fails in the child has its own exit code, which the parent's check then
    // shows: 2 for the exported path, 3 for opening the key, 4 for the parent's value, 5 for
    // writing. _exit skips the exit handlers inherited from the parent.
    if (!env || path_ != env) _exit(2);
    DWORD type = 0, value = 0, size = 4;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_ALL_ACCESS, &k) != 0) _exit(3);
    if (RegQueryValueExW(k, u"FromParent", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != 0 ||
        value != 1)
      _exit(4);
    const BYTE two[4] = {2, 0, 0, 0};
    if (RegSetValueExW(k, u"FromChild", 0, REG_DWORD, two, 4) != 0) _exit(5);
    _exit(0);
  }
  int status = 0;
  // Waiting first makes sure the child has finished writing. The parent used the store before the
  // fork, so finding FromChild shows that it takes in changes made to the file by another process.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(Query(HKEY_CURRENT_USER, u"Software\\Shared", u"FromChild", &type, &data));
  EXPECT_EQ(data, (std::vector<BYTE>{2, 0, 0, 0}));
  // The child's save must have kept the value that was already there.
  ASSERT_TRUE(Query(HKEY_CURRENT_USER, u"Software\\Shared", u"FromParent", &type, &data));
}

TEST_F(RegistryTest, ReadsAHandWrittenUtf8File) {
  std::filesystem::create_directories(dir_.Sub("store"));
  // The text has a UTF-8 byte order mark and bare line feeds. The hex(2) value goes on after a
  // backslash at the line end: 25 00 41 00 25 00 and 00 00 join into "%A%" with its terminator.
  // The later "Gone"=- removes the value set just before, and a key in brackets with a leading
  // minus is deleted.
  zr_test::Spit(path_,
                "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                "\n"
                "[HKEY_CURRENT_USER\\Software\\Hand]\n"
                "\"Name\"=\"caf\xC3\xA9 \\\"x\\\" \\\\\"\n"
                "\"Dw\"=dword:0000002a\n"
                "\"Exp\"=hex(2):25,00,41,00,25,00,\\\n"
                "  00,00\n"
                "\"Gone\"=\"x\"\n"
                "\"Gone\"=-\n"
                "garbage line\n"
                "\"Bad\"=dword:zz\n"
                "[HKEY_CURRENT_USER\\Software\\Hand\\Dropped]\n"
                "[-HKEY_CURRENT_USER\\Software\\Hand\\Dropped]\n"
                "[HKEY_NOWHERE\\X]\n"
                "\"Orphan\"=\"y\"\n");
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(Query(HKEY_CURRENT_USER, u"Software\\Hand", u"Name", &type, &data));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(data, Utf16Bytes(u"café \"x\" \\", true));
  ASSERT_TRUE(Query(HKEY_CURRENT_USER, u"Software\\Hand", u"Dw", &type, &data));
  // Hexadecimal 2a is 42, held in the lowest of the four bytes.
  EXPECT_EQ(data, (std::vector<BYTE>{42, 0, 0, 0}));
  ASSERT_TRUE(Query(HKEY_CURRENT_USER, u"Software\\Hand", u"Exp", &type, &data));
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(data, Utf16Bytes(u"%A%", true));
  EXPECT_FALSE(Query(HKEY_CURRENT_USER, u"Software\\Hand", u"Gone", &type, &data));
  // A dword whose digits are not hexadecimal gives no value at all, not a zero.
  EXPECT_FALSE(Query(HKEY_CURRENT_USER, u"Software\\Hand", u"Bad", &type, &data));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Hand\\Dropped", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AChangeThatCannotBeSavedFails) {
  // The store's folder is a regular file: nobody, root included, can save.
  zr_test::Spit(dir_.Sub("store"), "not a folder");
  HKEY key = nullptr;
  EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\X", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(key, nullptr);
  const BYTE one[4] = {1, 0, 0, 0};
  // A predefined root serves as a key without being opened first.
  EXPECT_NE(RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  DWORD size = 4;
  // The failed change must not linger in memory, where a later read would find a value that the
  // file never received.
  EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, u"v", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AFileOfAnotherFormatIsNeitherReadNorReplaced) {
  std::filesystem::create_directories(dir_.Sub("store"));
  // The content looks like registry text but lacks the header line, so it counts as another
  // format.
  const std::string other = "[HKEY_CURRENT_USER\\Software]\n\"a\"=\"b\"\n";
  zr_test::Spit(path_, other);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  const BYTE one[4] = {1, 0, 0, 0};
  // Reading treats such a file as holding no keys, but writing has to fail, since saving would
  // replace somebody's file; the comparison below checks that it is unchanged.
  EXPECT_EQ(RegSetValueExW(HKEY_CURRENT_USER, u"v", 0, REG_DWORD, one, 4), ERROR_BADDB);
  EXPECT_EQ(zr_test::Slurp(path_), other);
}

}  // namespace
