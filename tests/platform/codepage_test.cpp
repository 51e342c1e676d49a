/*
 * Tests the conversions between byte strings and UTF-16 for code pages 932, 936, 949, 950, 1252
 * and UTF-8, and the setting that decides what CP_ACP means. ToWide and ToBytes ask for the size,
 * convert into a buffer of that size and return the marker <fail> when the size query fails, so
 * that cases can be written as string comparisons. Two tables drive the known and the malformed
 * inputs, while loops cover whole code pages and the Unicode range. The ANSI code page outlives a
 * single test, so the fixture saves and restores it; the environment variable is tried in child
 * processes instead.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using U16 = std::u16string;

// Decodes with MultiByteToWideChar, asking for the length first.
U16 ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  // The explicit length lets embedded NULs through and keeps a terminator out of the count. A
  // length of zero is an error to the API, so an empty string also comes back as <fail>.
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return U16(u"<fail>");
  U16 out(static_cast<size_t>(n), u'\0');
  // The buffer has exactly n units and no room for a terminator, so this call must write the
  // number that the query promised.
  int m = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
  EXPECT_EQ(m, n);
  return out;
}

// The defaults for used and def are null because CP_UTF8, when named explicitly, does not accept
// them. Passing either one is only for the other pages or for CP_ACP.
std::string ToBytes(UINT cp, const U16& text, BOOL* used = nullptr, const char* def = nullptr,
                    DWORD flags = 0) {
  int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              def, used);
  if (n <= 0) return "<fail>";
  std::string out(static_cast<size_t>(n), '\0');
  int m = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), &out[0], n,
                              def, used);
  EXPECT_EQ(m, n);
  return out;
}

// Restores the ANSI code page after each test.
class CodePage : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetACP(); }
  // Needed because AnsiCodePageIsUtf8UnlessConfigured ends with 932 in force, which would change
  // CP_ACP for whatever runs next.
  void TearDown() override { ZRPlatform_SetACP(saved_); }
  UINT saved_ = 0;
};

// Both strings end at their first NUL, since the tests build std::string and U16 from the bare
// pointers. A row therefore cannot contain a NUL character.
struct Known {
  UINT cp;
  const char* bytes;
  const char16_t* text;
};

// Characters of each code page as Windows' tables give them.
const Known kKnown[] = {
    {932, "\x82\xA0", u"\u3042"},
    {932, "\x81\x40", u"\u3000"},
    {932, "\x88\x9F", u"\u4E9C"},
    {932, "\xB1", u"\uFF71"},
    {932, "\x5C\x7E", u"\\~"},
    {932, "\x87\x40", u"\u2460"},
    {932, "\xFA\x40", u"\u2170"},  // IBM extension, preferred over its NEC duplicate
    {932, "\x83\x53\x83\x56\x83\x62\x83\x4E", u"\u30B4\u30B7\u30C3\u30AF"},
    {932, "\x96\xBE\x92\xA9", u"\u660E\u671D"},
    {932, "\x80\xA0\xFD\xFE\xFF", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},
    {936, "\xC4\xE3", u"\u4F60"},
    {936, "\xBA\xBA", u"\u6C49"},
    {936, "\x80", u"\u20AC"},
    {936, "\xA1\xA1", u"\u3000"},
    {936, "\xB7\xC2\xCB\xCE\xBA\xDA\xBF\xAC", u"\u4EFF\u5B8B\u9ED1\u6977"},
    {936, "\x81\x40", u"\u4E02"},
    {949, "\xB0\xA1", u"\uAC00"},
    {949, "\xC7\xD1", u"\uD55C"},
    {949, "\x81\x41", u"\uAC02"},
    {949, "\xA1\xA1", u"\u3000"},
    {950, "\xA4\x40", u"\u4E00"},
    {950, "\xA4\xA4", u"\u4E2D"},
    {950, "\xBC\xD0\xB7\xA2\xC5\xE9", u"\u6A19\u6977\u9AD4"},
    {950, "\xA1\x45", u"\u2027"},
    {950, "\xA1\xC3", u"\uFFE3"},
    {1252, "\x80", u"\u20AC"},
    {1252, "\x8A\x99\x9F", u"\u0160\u2122\u0178"},
    {1252, "\xE9\xFF", u"\u00E9\u00FF"},
    {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
    {65001, "\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u20AC\U0001F600"},
};

TEST_F(CodePage, KnownCharactersBothWays) {
  for (const Known& k : kKnown) {
    SCOPED_TRACE(testing::Message() << "code page " << k.cp << " bytes " << k.bytes);
    // The strict flag turns an unmapped byte into <fail>, so a row cannot pass by way of a
    // replacement character.
    EXPECT_EQ(ToWide(k.cp, k.bytes, MB_ERR_INVALID_CHARS), U16(k.text));
    // Starts as TRUE so that the check below proves the call cleared it.
    BOOL used = TRUE;
    EXPECT_EQ(ToBytes(k.cp, k.text, k.cp == CP_UTF8 ? nullptr : &used), std::string(k.bytes));
    if (k.cp != CP_UTF8) {
      EXPECT_FALSE(used);
    }
  }
}

// Single bytes must return unchanged. Pairs may return as a different pair, but that pair has to
// decode to the same character.
TEST_F(CodePage, EveryTableCharacterRoundTrips) {
  // Every character that a code page decodes to encodes back to the same
  // bytes, except where Windows decodes two sequences to one unit.
  for (UINT cp : {932u, 936u, 949u, 950u, 1252u}) {
    SCOPED_TRACE(cp);
    int mapped = 0, duplicates = 0;
    for (int b = 0; b < 256; ++b) {
      std::string bytes(1, static_cast<char>(b));
      if (IsDBCSLeadByteEx(cp, static_cast<BYTE>(b))) {
        // Trail bytes below 0x40 are not tried. Pairs without a mapping fail under the strict flag
        // and are skipped, so they do not count as mapped.
        for (int t = 0x40; t < 256; ++t) {
          std::string pair = bytes + static_cast<char>(t);
          U16 w = ToWide(cp, pair, MB_ERR_INVALID_CHARS);
          if (w == u"<fail>") continue;
          ASSERT_EQ(w.size(), 1u);
          ++mapped;
          std::string back = ToBytes(cp, w);
          ASSERT_NE(back, "?");
          // For example, the NEC duplicate of U+2170 in page 932 encodes back as FA 40, the
          // preferred IBM form, and is counted here.
          if (back != pair) ++duplicates;
          ASSERT_EQ(ToWide(cp, back), w);
        }
      } else {
        U16 w = ToWide(cp, bytes, MB_ERR_INVALID_CHARS);
        if (w == u"<fail>") continue;
        ++mapped;
        EXPECT_EQ(ToBytes(cp, w), bytes);
      }
    }
    // Page 1252 has no lead bytes, so the loop makes 256 attempts and more than 255 means that no
    // byte was left unmapped. The double-byte pages need over 7000, which guards against a mostly
    // empty table passing the round trip.
    EXPECT_GT(mapped, cp == 1252 ? 255 : 7000);
    EXPECT_LT(duplicates, 800);
  }
}

struct BadInput {
  UINT cp;
  const char* bytes;
  const char16_t* text;  // with flags 0
};

// A maximal part is the longest prefix that could still begin a valid sequence. F0 9F 98 is such a
// prefix and gives one U+FFFD, whereas F4 90 would go past U+10FFFF, so F4 stands alone and F4 90
// 80 80 gives four. Literals are split before letters such as A or b because a hex escape would
// otherwise swallow them as digits.
const BadInput kBadInput[] = {
    // UTF-8: one U+FFFD per maximal ill-formed part.
    {65001, "\xC3", u"\uFFFD"},
    {65001, "\xC3" "A", u"\uFFFDA"},
    {65001, "\xC0\x80", u"\uFFFD\uFFFD"},
    {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {65001, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {65001, "\xF0\x9F\x98", u"\uFFFD"},
    {65001, "\xE2\x82" "b", u"\uFFFDb"},
    {65001, "a\x80\xFF" "b", u"a\uFFFD\uFFFDb"},
    // Double-byte pages: a lead byte at the end, or before an ASCII byte that
    // makes no pair, is one U+FFFD and the ASCII byte stands; an unmapped
    // pair of two high bytes is one U+FFFD.
    {932, "\x82", u"\uFFFD"},
    {932, "\x82\x0A" "x", u"\uFFFD\nx"},
    {936, "a\xC4", u"a\uFFFD"},
    {949, "\xB0\x20", u"\uFFFD "},
    {950, "\xA4" "\x20", u"\uFFFD "},
    {950, "\xA3\xFE" "a", u"\uFFFDa"},
};

// Runs each row twice: flags 0 must give the replacement text, and MB_ERR_INVALID_CHARS must
// refuse the same bytes.
TEST_F(CodePage, BadInputBecomesReplacementOrFails) {
  for (const BadInput& c : kBadInput) {
    SCOPED_TRACE(testing::Message() << "code page " << c.cp << " input " << c.bytes);
    EXPECT_EQ(ToWide(c.cp, c.bytes), U16(c.text));
    char16_t out[16];
    // Cleared first so that an error left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.bytes,
                                  static_cast<int>(strlen(c.bytes)), out, 16),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST_F(CodePage, UnmappableUnitsBecomeTheDefaultCharacter) {
  BOOL used = FALSE;
  EXPECT_EQ(ToBytes(1252, u"a\u4E00b", &used), "a?b");
  EXPECT_TRUE(used);
  // Reset so that the second conversion has to report the substitution itself.
  used = FALSE;
  EXPECT_EQ(ToBytes(1252, u"\u4E00", &used, "*"), "*");
  EXPECT_TRUE(used);
  // A best-fit approximation is not a mapping.
  EXPECT_EQ(ToBytes(932, u"\u00A2\u00AC"), "??");
  // Each unit of a surrogate pair stands alone outside UTF-8.
  EXPECT_EQ(ToBytes(936, u"\U0001F600"), "??");
  // A two-byte default character of the code page.
  EXPECT_EQ(ToBytes(932, u"\u00E9", nullptr, "\x81\x45"), "\x81\x45");

  // UTF-8: a lone surrogate is written as U+FFFD, or fails when asked.
  EXPECT_EQ(ToBytes(CP_UTF8, u"\xD800" "a\xDC00"), "\xEF\xBF\xBD" "a\xEF\xBF\xBD");
  // The highest pair: 0x10000 + (0x3FF << 10) + 0x3FF is U+10FFFF, the last code point, which
  // takes four bytes.
  EXPECT_EQ(ToBytes(CP_UTF8, u"\xDBFF\xDFFF"), "\xF4\x8F\xBF\xBF");
  char out[16];
  const char16_t lone[] = u"a\xDC00";
  SetLastError(0);
  // The length 2 covers the letter and the lone surrogate and leaves out the literal's terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 2, out, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePage, ArgumentsAndBufferSizes) {
  char16_t w[8];
  char b[8];
  struct {
    int result;
    DWORD error;
  } cases[] = {
      {MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, w, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(CP_UTF8, 0, "a", 0, w, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(CP_UTF8, 0, "a", -2, w, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(1250, 0, "a", 1, w, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 8), ERROR_INVALID_FLAGS},
      {MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, 2), ERROR_INSUFFICIENT_BUFFER},
      {MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, w, 1), ERROR_INSUFFICIENT_BUFFER},
      {WideCharToMultiByte(CP_UTF8, 0, u"a", 1, b, 8, "?", nullptr), ERROR_INVALID_PARAMETER},
      {WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, b, 8, nullptr, nullptr),
       ERROR_INVALID_FLAGS},
      {WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, b, 2, nullptr, nullptr),
       ERROR_INSUFFICIENT_BUFFER},
      {WideCharToMultiByte(932, 0, u"\u3042", 1, b, 1, nullptr, nullptr),
       ERROR_INSUFFICIENT_BUFFER},
  };
  // The calls already ran, in order, while the array was being initialised. This loop reads the
  // stored results, and the trace gives the index of a failing row.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].result, 0);
  }
  // The error codes, in order.
  SetLastError(0);
  // Three units do not fit in two, and the result is 0 rather than a partial count. The three
  // codes checked from here on differ from one another, so a stale one cannot pass for the next.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, w, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(MultiByteToWideChar(1250, 0, "a", 1, w, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // -1 converts the terminator too.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, w, 8), 3);
  // The explicit count of 3 keeps the NUL in the expected string, which a plain literal would
  // drop.
  EXPECT_EQ(U16(w, 3), U16(u"ab\0", 3));
  // Two bytes for U+3042 plus the terminator make 3.
  EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u3042", -1, b, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(b, 3), std::string("\x82\xA0\0", 3));
  // A buffer of exactly the size fits.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, w, 2), 2);
}

TEST_F(CodePage, AnsiCodePageIsUtf8UnlessConfigured) {
  if (getenv("ZR_ANSI_CODEPAGE") == nullptr) {
    // Nothing in this program sets it before the fixture reads it.
    EXPECT_EQ(saved_, static_cast<UINT>(CP_UTF8));
  }
  ASSERT_TRUE(ZRPlatform_SetACP(CP_UTF8));
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  EXPECT_EQ(ToWide(CP_ACP, "\xE2\x82\xAC"), U16(u"\u20AC"));
  EXPECT_EQ(ToBytes(CP_ACP, u"\u00E9"), "\xC3\xA9");
  // Through CP_ACP a default character may be passed to UTF-8.
  BOOL used = TRUE;
  EXPECT_EQ(ToBytes(CP_ACP, u"\u00E9", &used, "?"), "\xC3\xA9");
  EXPECT_FALSE(used);
  // The default character is accepted but not written: the lone surrogate still becomes U+FFFD,
  // and used reports the substitution.
  EXPECT_EQ(ToBytes(CP_ACP, u"a\xDC00", &used, "?"), "a\xEF\xBF\xBD");
  EXPECT_TRUE(used);
  // UTF-8 has no double-byte lead bytes, so 0x82 is one only after the switch to 932 below.
  EXPECT_FALSE(IsDBCSLeadByte(0x82));

  ASSERT_TRUE(ZRPlatform_SetACP(1252));
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(ToWide(CP_ACP, "\x80\xE9"), U16(u"\u20AC\u00E9"));
  // CP_THREAD_ACP follows the same setting as CP_ACP.
  EXPECT_EQ(ToWide(CP_THREAD_ACP, "\x80"), U16(u"\u20AC"));
  EXPECT_EQ(ToBytes(CP_ACP, u"\u00E9\u3042"), "\xE9?");

  ASSERT_TRUE(ZRPlatform_SetACP(932));
  EXPECT_TRUE(IsDBCSLeadByte(0x82));
  EXPECT_EQ(ToWide(CP_ACP, "\x82\xA0"), U16(u"\u3042"));

  // A refused page leaves the current one in place, here 932. CP_ACP is refused too, being an
  // alias for the setting and not a page.
  EXPECT_FALSE(ZRPlatform_SetACP(1250));
  EXPECT_FALSE(ZRPlatform_SetACP(CP_ACP));
  EXPECT_EQ(GetACP(), 932u);
}

TEST(CodePageSetting, ReadFromTheEnvironment) {
  // In this style the child runs the test binary afresh, so its code page is not inherited from
  // earlier tests. The setenv calls take effect in the child only and leave this process's
  // environment alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZR_ANSI_CODEPAGE", "1252", 1);
        exit(GetACP() == 1252 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // An unsupported page in the variable falls back to UTF-8.
  EXPECT_EXIT(
      {
        setenv("ZR_ANSI_CODEPAGE", "1250", 1);
        exit(GetACP() == CP_UTF8 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CodePageUtf8, EveryScalarValueRoundTrips) {
  // All scalar values in one string, then back.
  U16 all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values, and the strict flag below would reject a lone one.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all += static_cast<char16_t>(c);
    } else {
      // U+1F600 gives 0xF600 >> 10 = 0x3D, so D83D, and 0x1F600 & 0x3FF = 0x200, so DE00. The low
      // half needs no subtraction because 0x10000 has its low ten bits clear.
      all += static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
  }
  std::string utf8 = ToBytes(CP_UTF8, all, nullptr, nullptr, WC_ERR_INVALID_CHARS);
  // One byte up to U+007F, two up to U+07FF, three up to U+FFFF without the 0x800 surrogates, and
  // four above: 128 + 3840 + 184320 + 4194304 = 4382592 bytes.
  EXPECT_EQ(utf8.size(), 0x80u + 0x780u * 2 + (0x10000u - 0x800u - 0x800u) * 3 + 0x100000u * 4);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of over two million
  // units.
  EXPECT_TRUE(ToWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS) == all);
}

}  // namespace
