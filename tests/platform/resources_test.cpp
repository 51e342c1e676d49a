// Resources compiled from the test's .rc file: string tables, a dialog
// template, custom types; run-time additions; a library's own resources.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "resources/test_ids.h"

namespace {

// A null module means the running executable. LoadStringW returns the length without the
// terminator and 0 when the string is missing, so a missing ID comes back as an empty string.
// Texts over 127 characters would be cut by the buffer.
std::u16string Str(UINT id, HINSTANCE module = nullptr) {
  WCHAR buf[128];
  const int n = LoadStringW(module, id, buf, 128);
  return std::u16string(buf, static_cast<size_t>(n));
}

TEST(LoadStringW, ReadsTheStringTable) {
  EXPECT_EQ(Str(IDS_HELLO), u"Hello, world");
  EXPECT_EQ(Str(IDS_SECOND), u"tab\there \"q\" joined");
  EXPECT_EQ(Str(IDS_FAR), u"far away \u00e9");
  EXPECT_EQ(Str(IDS_HELLO + 5), u"");   // same block, no text
  EXPECT_EQ(Str(5000), u"");            // no block

  // Room for five characters and the terminator, so "Hello, world" is cut to "Hello" and the count
  // is 5, not 12.
  WCHAR small[6];
  EXPECT_EQ(LoadStringW(nullptr, IDS_HELLO, small, 6), 5);
  EXPECT_EQ(std::u16string(small), u"Hello");
  const WCHAR* direct = nullptr;
  // With a buffer size of 0 the call stores a pointer to the resource's own text instead of
  // copying it. That text need not end in a zero, so the returned length, 12, has to bound the
  // string.
  EXPECT_EQ(LoadStringW(nullptr, IDS_HELLO, reinterpret_cast<LPWSTR>(&direct), 0), 12);
  EXPECT_EQ(std::u16string(direct, 12), u"Hello, world");
}

TEST(FindResourceW, GivesCustomTypesByNumberOrName) {
  for (LPCWSTR name : {static_cast<LPCWSTR>(MAKEINTRESOURCEW(IDR_BLOB)), static_cast<LPCWSTR>(u"Named_Blob")}) {
    // Lower case on purpose: type names match without regard to case, as the "PNG" lookups below
    // rely on too.
    HRSRC res = FindResourceW(nullptr, name, u"png");
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(SizeofResource(nullptr, res), 16u);
    const void* data = LockResource(LoadResource(nullptr, res));
    // 13 characters of text plus the bytes 0, 1 and 2 make 16. The embedded zero rules out a
    // string comparison.
    EXPECT_EQ(std::memcmp(data, "PNG-ish bytes\0\1\2", 16), 0);
  }
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_BLOB + 1), u"PNG"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The number exists, but under another type; type and name together identify a resource.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_BLOB), RT_RCDATA), nullptr);
}

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
// The high word is widened to DWORD before the shift, since shifting a promoted int by 16 could
// overflow its sign bit.
DWORD Dword(const BYTE* p) { return Word(p) | static_cast<DWORD>(Word(p + 2)) << 16; }

TEST(FindResourceW, DialogTemplateInTheExtendedLayout) {
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(IDD_SAMPLE), RT_DIALOG);
  ASSERT_NE(res, nullptr);
  const BYTE* t = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, res)));
  EXPECT_EQ(Word(t), 1);
  EXPECT_EQ(Word(t + 2), 0xFFFF);
  EXPECT_EQ(Dword(t + 8), 0x00040000u);                            // WS_EX_APPWINDOW
  EXPECT_EQ(Dword(t + 12), 0x40u | 0x80u | 0x80000000u | 0x00C00000u | 0x00080000u);
  EXPECT_EQ(Word(t + 16), 4);                                      // controls
  EXPECT_EQ(Word(t + 22), 100);
  EXPECT_EQ(Word(t + 24), 50);
  // From offset 26 the fields vary in length, so each position below is derived from the text
  // before it. An absent menu or class takes one zero word.
  const WCHAR* p = reinterpret_cast<const WCHAR*>(t + 26);
  EXPECT_EQ(p[0], 0);  // no menu
  EXPECT_EQ(p[1], 0);  // no class
  EXPECT_EQ(std::u16string(p + 2), u"Sample \"quoted\"");
  // The title has 15 characters and a terminator, hence 16.
  const BYTE* font = reinterpret_cast<const BYTE*>(p + 2 + 16);
  EXPECT_EQ(Word(font), 8);
  EXPECT_EQ(Word(font + 2), 400);
  EXPECT_EQ(font[5], 1);
  const WCHAR* face = reinterpret_cast<const WCHAR*>(font + 6);
  EXPECT_EQ(std::u16string(face), u"MS Shell Dlg");

  // The second control: EDITTEXT with WS_TABSTOP taken away.
  const BYTE* item = reinterpret_cast<const BYTE*>(face + 13);
  // Items start on a 4-byte boundary counted from the template's start. Here the face name ends at
  // offset 94, so 2 bytes are skipped to 96; the outer % 4 keeps an aligned offset unchanged.
  item += (4 - (item - t) % 4) % 4;
  EXPECT_EQ(Word(item + 12), 7);
  EXPECT_EQ(Dword(item + 20), static_cast<DWORD>(IDC_LABEL));
  const WCHAR* cls = reinterpret_cast<const WCHAR*>(item + 24);
  // 0xFFFF announces a predefined class number instead of a class name; 0x82 is the static
  // control.
  EXPECT_EQ(cls[0], 0xFFFF);
  EXPECT_EQ(cls[1], 0x82);
  EXPECT_EQ(std::u16string(cls + 2), u"&Name:");
  // Skips the class pair, the 7 units of "&Name:" with its terminator, and the word giving the
  // size of the creation data, which is zero here.
  item = reinterpret_cast<const BYTE*>(cls + 2 + 7 + 1);
  item += (4 - (item - t) % 4) % 4;
  EXPECT_EQ(Dword(item + 8), 0x50800080u);  // WS_CHILD|WS_VISIBLE|WS_BORDER|ES_AUTOHSCROLL
  EXPECT_EQ(Dword(item + 20), static_cast<DWORD>(IDC_NAME));
}

TEST(ZRPlatform_AddResource, AddsAndReplacesAtRunTime) {
  const char first[] = "one", second[] = "second";
  ASSERT_TRUE(ZRPlatform_AddResource(nullptr, u"PNG", MAKEINTRESOURCEW(900), first, 3));
  // Same type and number as before, so this entry must take the first one's place: size 6 below,
  // not 3.
  ASSERT_TRUE(ZRPlatform_AddResource(nullptr, u"PNG", MAKEINTRESOURCEW(900), second, 6));
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(900), u"PNG");
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, res), 6u);
  EXPECT_EQ(std::memcmp(LockResource(LoadResource(nullptr, res)), "second", 6), 0);
  EXPECT_EQ(FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(900), u"PNG"), res);
}

TEST(LoadStringW, EachModuleHasItsOwnResources) {
  HMODULE library = LoadLibraryA(ZR_RESOURCES_TEST_MODULE);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(Str(IDS_HELLO, library), u"Hello from the library");
  // The library has no such string, and the lookup must not fall back to the executable's.
  EXPECT_EQ(Str(IDS_SECOND, library), u"");
  EXPECT_EQ(Str(IDS_HELLO), u"Hello, world");
  FreeLibrary(library);
}

}  // namespace
