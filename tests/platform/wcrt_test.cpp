/*
 * Checks the C runtime's string, parsing and printf functions over 16-bit units, along with a few
 * byte-string relatives. Formatting cases mostly go through Fmt, which measures, writes and checks
 * that both counts agree. Numeric results are held against Glibc, which is given the same
 * arguments with a wchar_t format; the pointer type of the format picks the overload, so the two
 * helpers reach different implementations through the same name. Cases that convert byte text
 * depend on the process-wide ANSI code page and therefore use the WideCrt fixture, which puts it
 * back.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cwchar>
#include <string>

namespace {

using U16 = std::u16string;

// Measures on a copy of the argument list, because a list that has been read cannot be read again,
// then writes into a buffer with room for exactly the result and its terminator. For "%d" with 42
// the need is 2, the buffer 3 units and the result "42". A failed write gives an empty string, and
// a count that differs from the measured one fails the calling test.
U16 Fmt(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int need = _vscwprintf(format, copy);
  va_end(copy);
  U16 out(static_cast<size_t>(need > 0 ? need : 0) + 1, u'#');
  int n = vswprintf(&out[0], out.size(), format, args);
  va_end(args);
  EXPECT_EQ(n, need);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// glibc's own wide printf over 32-bit wchar_t: an independent
// implementation of the numeric conversions.
U16 Glibc(const wchar_t* format, ...) {
  // A result that does not fit in 512 units makes vswprintf return a negative number; the loop
  // then never runs and the string stays empty. Narrowing unit by unit is enough for the ASCII
  // text that numbers produce.
  va_list args;
  va_start(args, format);
  wchar_t buf[512];
  int n = vswprintf(buf, 512, format, args);
  va_end(args);
  U16 out;
  for (int i = 0; i < n; ++i) out += static_cast<char16_t>(buf[i]);
  return out;
}

class WideCrt : public ::testing::Test {
 protected:
  // The code page is saved before each test and restored even when an assertion ends the test
  // early, so later tests do not inherit it.
  void SetUp() override { saved_ = GetACP(); }
  void TearDown() override { ZRPlatform_SetACP(saved_); }
  UINT saved_ = 0;
};

TEST(WideCrtStrings, SearchAndCompare) {
  const char16_t text[] = u"abc\u00E9abc";
  EXPECT_EQ(wcslen(text), 7u);
  EXPECT_EQ(wcslen(u""), 0u);
  EXPECT_EQ(wcsnlen(text, 3), 3u);
  EXPECT_EQ(wcschr(text, u'c'), text + 2);
  // The terminator counts as part of the searched string, so it is found at index 7, the length.
  EXPECT_EQ(wcschr(text, u'\0'), text + 7);
  EXPECT_EQ(wcschr(text, u'z'), nullptr);
  EXPECT_EQ(wcsrchr(text, u'c'), text + 6);
  EXPECT_EQ(wcsstr(text, u"\u00E9ab"), text + 3);
  EXPECT_EQ(wcsstr(text, u""), text);
  EXPECT_EQ(wcsstr(text, u"abd"), nullptr);
  const char16_t* hay = u"aaab";
  // The match begun at index 0 fails on its third unit, and the real one starts at index 1. A
  // search that skipped all the units already compared would miss it.
  EXPECT_EQ(wcsstr(hay, u"aab"), hay + 1);

  // Units compare unsigned: U+E000 is above U+0061.
  EXPECT_LT(wcscmp(u"a", u"\uE000"), 0);
  EXPECT_GT(wcscmp(u"ab", u"a"), 0);
  EXPECT_EQ(wcscmp(u"ab", u"ab"), 0);
  EXPECT_EQ(wcsncmp(u"abX", u"abY", 2), 0);

  char16_t buf[16];
  wcscpy(buf, u"ab");
  wcscat(buf, u"cd");
  EXPECT_EQ(U16(buf), u"abcd");
  // The copy is shorter than 4, so the rest is filled with zeros over the old "cd". The explicit
  // length in the check makes both zeros count.
  wcsncpy(buf, u"xy", 4);
  EXPECT_EQ(U16(buf, 4), U16(u"xy\0\0", 4));
}

TEST(WideCrtStrings, CaseFoldingIsAsciiOnly) {
  EXPECT_EQ(_wcsicmp(u"Hello", u"hELLO"), 0);
  EXPECT_NE(_wcsicmp(u"\u00C9", u"\u00E9"), 0);
  EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
  EXPECT_GT(_wcsicmp(u"abcd", u"ABC"), 0);
  // Folding to lower case puts '_' (0x5F) below letters.
  EXPECT_LT(_wcsicmp(u"_", u"A"), 0);
  EXPECT_EQ(_wcsnicmp(u"ABCx", u"abcy", 3), 0);

  char16_t w[] = u"mixed \u00E9\u00DF z";
  EXPECT_EQ(U16(_wcsupr(w)), u"MIXED \u00E9\u00DF Z");
  EXPECT_EQ(U16(_wcslwr(w)), u"mixed \u00E9\u00DF z");

  char b[] = "MiXeD \xC9\xE9 Z";
  EXPECT_STREQ(_strlwr(b), "mixed \xC9\xE9 z");
  EXPECT_STREQ(strupr(b), "MIXED \xC9\xE9 Z");
  EXPECT_EQ(_stricmp("ABC", "abc"), 0);
  EXPECT_NE(_stricmp("\xC9", "\xE9"), 0);
  EXPECT_EQ(_strnicmp("ABCx", "abcy", 3), 0);
}

TEST(WideCrtStrings, Parsing) {
  // Leading blanks and a sign are accepted, parsing stops at the first other character, and text
  // without digits gives 0. Values beyond the 32-bit range clamp to its nearest end: 2147483648
  // gives 2147483647. The minimum is written as -2147483647 - 1 because 2147483648 itself does not
  // fit an int.
  struct {
    const char16_t* text;
    int value;
  } cases[] = {
      {u"42", 42},         {u"  -17x", -17},       {u"+8", 8},
      {u"\t\n 9", 9},      {u"x1", 0},             {u"", 0},
      {u"2147483647", 2147483647}, {u"2147483648", 2147483647},
      {u"-2147483648", -2147483647 - 1}, {u"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_wtoi(c.text), c.value) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_EQ(_wtol(c.text), c.value);
  }
  EXPECT_DOUBLE_EQ(_wtof(u" 2.5e2xyz"), 250.0);
  EXPECT_DOUBLE_EQ(_wtof(u"-0.125"), -0.125);
  EXPECT_DOUBLE_EQ(_wtof(u"abc"), 0.0);
}

TEST(WideCrtFormat, NumbersAgreeWithGlibc) {
  EXPECT_EQ(Fmt(u"%d|%5d|%-5d|%05d|%+d|% d", 42, 42, 42, -42, 7, 7),
            Glibc(L"%d|%5d|%-5d|%05d|%+d|% d", 42, 42, 42, -42, 7, 7));
  EXPECT_EQ(Fmt(u"%x|%X|%#x|%#o|%o|%u", 255, 255, 255, 8, 8, 4000000000u),
            Glibc(L"%x|%X|%#x|%#o|%o|%u", 255, 255, 255, 8, 8, 4000000000u));
  // A precision switches the zero flag off, so %08.3d of 5 is padded with spaces to "     005",
  // and %.0d of 0 prints no digits at all.
  EXPECT_EQ(Fmt(u"%.3d|%8.3d|%-8.3x|%08.3d|%.0d|", 5, -5, 255, 5, 0),
            Glibc(L"%.3d|%8.3d|%-8.3x|%08.3d|%.0d|", 5, -5, 255, 5, 0));
  EXPECT_EQ(Fmt(u"%*d|%-*d|%.*d", 6, 1, 6, 2, 4, 3), Glibc(L"%*d|%-*d|%.*d", 6, 1, 6, 2, 4, 3));
  // A negative width taken from an argument means left alignment: -6 with 1 gives "1" and five
  // spaces.
  EXPECT_EQ(Fmt(u"%*d|", -6, 1), Glibc(L"%*d|", -6, 1));
  EXPECT_EQ(Fmt(u"%f|%.2f|%10.3f|%-10.1f|%010.2f|%+.1f", 3.14159, 2.005, -1.5, 9.99, -3.25, 0.05),
            Glibc(L"%f|%.2f|%10.3f|%-10.1f|%010.2f|%+.1f", 3.14159, 2.005, -1.5, 9.99, -3.25, 0.05));
  EXPECT_EQ(Fmt(u"%e|%.2E|%g|%G|%#g|%g", 12345.678, 0.000123, 1e-5, 1e20, 1.0, 100000.0),
            Glibc(L"%e|%.2E|%g|%G|%#g|%g", 12345.678, 0.000123, 1e-5, 1e20, 1.0, 100000.0));
  // Infinity is padded with spaces even under the zero flag, as zeros in front of "inf" would make
  // no number.
  EXPECT_EQ(Fmt(u"%a|%08.1f|%8f|%-8f|", 1.0, 1.0 / 0.0, 0.0 / 0.0, 1.0 / 0.0),
            Glibc(L"%a|%08.1f|%8f|%-8f|", 1.0, 1.0 / 0.0, 0.0 / 0.0, 1.0 / 0.0));
  EXPECT_EQ(Fmt(u"%#010x|%#X", 255, 0), Glibc(L"%#010x|%#X", 255, 0));
}

TEST(WideCrtFormat, WindowsSizePrefixes) {
  // "l" is 32 bits as on Windows; the 64-bit forms read a full 64-bit value.
  EXPECT_EQ(Fmt(u"%ld|%lu|%lx", static_cast<LONG>(-5), static_cast<DWORD>(0xFFFFFFFFu),
                static_cast<DWORD>(0xABCDu)),
            u"-5|4294967295|abcd");
  EXPECT_EQ(Fmt(u"%I64d|%lld|%I64x|%Iu|%zu", -1234567890123LL, 9000000000LL,
                0x123456789ABCULL, static_cast<size_t>(7), static_cast<size_t>(8)),
            u"-1234567890123|9000000000|123456789abc|7|8");
  // Short sizes keep only the low bits of the promoted argument: 70000 - 65536 = 4464 for 16 bits,
  // 300 - 256 = 44 for 8.
  EXPECT_EQ(Fmt(u"%I32d|%hd|%hu|%hhd", -3, 70000, 70000, 300), u"-3|4464|4464|44");
  EXPECT_EQ(Fmt(u"%Lf|%lf", 1.5, 2.5), u"1.500000|2.500000");
  EXPECT_EQ(Fmt(u"%p", reinterpret_cast<void*>(0x12ABu)), u"00000000000012AB");
  EXPECT_EQ(Fmt(u"[%20p]", reinterpret_cast<void*>(0x1u)), u"[    0000000000000001]");
}

TEST_F(WideCrt, TextConversions) {
  ASSERT_TRUE(ZRPlatform_SetACP(1252));
  // In these wide functions %s takes wide text and %S byte text. The bytes are converted through
  // the active code page, where 0x80 is the euro sign in 1252.
  EXPECT_EQ(Fmt(u"%s|%ls|%ws|%S|%hs|%lS", u"w\u4E00", u"l", u"x", "b\x80", "h", u"L"),
            u"w\u4E00|l|x|b\u20AC|h|L");
  // The precision cuts before the width pads: %6.1S of "xyz" keeps "x" and puts five spaces before
  // it.
  EXPECT_EQ(Fmt(u"[%5s][%-5s][%.2s][%6.1S]", u"ab", u"ab", u"abcdef", "xyz"),
            u"[   ab][ab   ][ab][     x]");
  EXPECT_EQ(Fmt(u"%c%C%hc%lc%wc", u'\u4E00', '\xE9', '\x80', u'l', u'w'),
            u"\u4E00\u00E9\u20AClw");
  EXPECT_EQ(Fmt(u"%s|%S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
            u"(null)|(null)");
  ASSERT_TRUE(ZRPlatform_SetACP(CP_UTF8));
  EXPECT_EQ(Fmt(u"%S|%hs", "\xE2\x82\xAC", "\xC3\xA9"), u"\u20AC|\u00E9");
  // A precision bounds how much of an unterminated byte string is read.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Fmt(u"%.3hs", unterminated), u"abc");
}

TEST(WideCrtFormat, LiteralsAndOddSpecs) {
  EXPECT_EQ(Fmt(u"100%% \u00E9"), u"100% \u00E9");
  // An unknown conversion is copied as text and takes no argument, so the 5 is still there for %d.
  EXPECT_EQ(Fmt(u"%y%d", 5), u"%y5");
  EXPECT_EQ(Fmt(u"end%"), u"end%");
  int target = 7;
  EXPECT_EQ(Fmt(u"a%nb", &target), u"ab");
  EXPECT_EQ(target, 7);  // %n stores nothing
  EXPECT_EQ(Fmt(u""), u"");
}

TEST(WideCrtFormat, TruncationAndSizing) {
  char16_t buf[6];
  for (auto& c : buf) c = u'#';
  // The size counts the terminator: five digits fill the six units exactly, and a sixth digit no
  // longer fits.
  EXPECT_EQ(swprintf(buf, 6, u"%d", 12345), 5);
  EXPECT_EQ(U16(buf), u"12345");
  EXPECT_EQ(swprintf(buf, 6, u"%d", 123456), -1);
  EXPECT_EQ(U16(buf), u"12345");  // what fitted, terminated
  EXPECT_EQ(swprintf(buf, 0, u"x"), -1);
  EXPECT_EQ(_scwprintf(u"%s-%d", u"abc", 100), 7);
  // A huge width is counted without being formatted into scratch memory.
  EXPECT_EQ(_scwprintf(u"%100000000d", 1), 100000000);
  EXPECT_EQ(_scwprintf(u"%-100000000s|", u"a"), 100000001);
}

}  // namespace
