#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/foundation/zr_bytestring.h"

#include <windows.h>

namespace {

std::string Str(const CZR_ByteString& s) { return std::string(s.c_str(), size_t(s.GetLength())); }

template <typename... A>
std::string Fmt(const char* format, A... args) {
  CZR_ByteString s("previous content");
  int32_t n = s.Format(format, args...);
  EXPECT_EQ(n, s.GetLength()) << format;
  return Str(s);
}

// The Windows dialect, translated: each case with its expected text.
TEST(ByteStringFormat, WindowsDialect) {
  EXPECT_EQ(Fmt("%I64d", int64_t(-1234567890123)), "-1234567890123");
  EXPECT_EQ(Fmt("%I64u", UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(Fmt("%I64X|%d", uint64_t(0x123456789ABCDEF), 7), "123456789ABCDEF|7");
  EXPECT_EQ(Fmt("%I32d %I32x", -5, 0xFFFFFFFFu), "-5 ffffffff");
  EXPECT_EQ(Fmt("%Iu %Id", size_t(1) << 40, ptrdiff_t(-3)), "1099511627776 -3");
  // long is 32 bits in this dialect (LONG, DWORD).
  EXPECT_EQ(Fmt("%ld %lu %lx", -7, 0xFFFFFFFFu, 0xDEADBEEFu), "-7 4294967295 deadbeef");
  EXPECT_EQ(Fmt("%hd %hu %hhx %hhd", 70000, -1, 0x1FF, 200), "4464 65535 ff -56");
  EXPECT_EQ(Fmt("%lld %llu", LLONG_MIN, ULLONG_MAX),
            "-9223372036854775808 18446744073709551615");
  EXPECT_EQ(Fmt("%S|%ls|%lS|%ws", u"wide", u"text", u"of", u"utf16"), "wide|text|of|utf16");
  EXPECT_EQ(Fmt("%hs|%hS|%s", "byte", "text", "plain"), "byte|text|plain");
  EXPECT_EQ(Fmt("%C%lc%hc%c%hC", u'W', u'i', 'd', 'e', 'r'), "Wider");
  EXPECT_EQ(Fmt("[%5S][%-5S][%.2S][%05S]", u"ab", u"ab", u"abc", u"ab"),
            "[   ab][ab   ][ab][000ab]");
  EXPECT_EQ(Fmt("%S|%.3S|%s|%.2s", static_cast<const char16_t*>(nullptr),
                static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr),
                static_cast<const char*>(nullptr)),
            "(null)|(nu|(null)|(n");
  // UTF-16 through the ANSI code page (UTF-8 unless the platform is set
  // otherwise); a precision never splits a character.
  EXPECT_EQ(Fmt("%S", u"caf\u00E9 \u20AC \U0001F600"),
            "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(Fmt("[%.4S][%.5S][%.1S]", u"caf\u00E9", u"caf\u00E9", u"\u20AC"),
            "[caf][caf\xC3\xA9][]");
  EXPECT_EQ(Fmt("%C", u'\u00E9'), "\xC3\xA9");
  // Pointers: upper-case hex at the pointer's full width.
  EXPECT_EQ(Fmt("%p", reinterpret_cast<void*>(uintptr_t(0xBEEF))), "000000000000BEEF");
  // The "0" flag pads text with zeros, as the Windows C runtime does.
  EXPECT_EQ(Fmt("%05s|%-05s|%03c", "ab", "ab", 'x'), "000ab|ab   |00x");
  // Ignored size prefixes F, N, L.
  EXPECT_EQ(Fmt("%Fs %Nd %Lf", "far", 12, 1.5), "far 12 1.500000");
}

// Wide text goes through the process's ANSI code page.
TEST(ByteStringFormat, WideTextInTheAnsiCodePage) {
  UINT saved = GetACP();
  ASSERT_TRUE(ZRPlatform_SetACP(1252));
  EXPECT_EQ(Fmt("%S|%C|%.2S", u"\u00E9\u20AC", u'\u00FC', u"\u20AC\u20AC\u20AC"),
            "\xE9\x80|\xFC|\x80\x80");
  ASSERT_TRUE(ZRPlatform_SetACP(932));
  // Two bytes a character; a precision of 3 takes one whole character.
  EXPECT_EQ(Fmt("%S|%.3S", u"\u3042", u"\u3042\u3044"), "\x82\xA0|\x82\xA0");
  ZRPlatform_SetACP(saved);
}

TEST(ByteStringFormat, EdgesOfTheFormat) {
  int count = -99;
  EXPECT_EQ(Fmt("a%nb", &count), "ab");
  EXPECT_EQ(count, -99);  // %n never writes
  EXPECT_EQ(Fmt("100%%%d%%", 5), "100%5%");
  EXPECT_EQ(Fmt("abc%"), "abc");
  EXPECT_EQ(Fmt("abc%5"), "abc");
  EXPECT_EQ(Fmt("%y|%d", 3), "y|3");  // unknown conversion: its character
  // The text ends at the first NUL, as in the C buffer it once was.
  EXPECT_EQ(Fmt("ab%cde", 0), "ab");

  CZR_ByteString s("x");
  EXPECT_EQ(s.Format(""), 0);
  EXPECT_EQ(s.GetStringBlock(), nullptr);
  s = "x";
  EXPECT_EQ(s.Format("%s", ""), 0);
  EXPECT_EQ(s.GetStringBlock(), nullptr);
  s = "x";
  EXPECT_EQ(s.Format(nullptr), 0);
}

TEST(ByteStringFormat, BadWidthAndPrecision) {
  struct Case {
    std::string got;
    const char* expect;
  } cases[] = {
      {Fmt("%*d", 200000, 1), "Bad width"},
      {Fmt("%*d", -1, 5), "Bad width"},
      {Fmt("%200000d", 1), "Bad width"},
      {Fmt("%d and %*d", 1, 0x20001, 2), "Bad width"},
      {Fmt("%.*s", -1, "x"), "Bad precision"},
      {Fmt("%.300000f", 1.0), "Bad precision"},
      {Fmt("%.*d", 0x20001, 1), "Bad precision"},
      {Fmt("%4294967297d", 1), "1"},  // digits wrap to 1
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expect);
  // The limits themselves are allowed.
  EXPECT_EQ(Fmt("%*d", 0x20000, 7), std::string(0x1FFFF, ' ') + "7");
  EXPECT_EQ(Fmt("%.*d", 0x20000, 7).size(), size_t(0x20000));
}

// Cases whose output outgrows the length estimate: nothing is cut.
TEST(ByteStringFormat, OutputBeyondTheEstimate) {
  char expect[1024];
  int n = snprintf(expect, sizeof expect, "%.100f", 1e300);
  ASSERT_EQ(n, 402);
  std::string got = Fmt("%.100f", 1e300);
  EXPECT_EQ(got, std::string(expect, size_t(n)));
  EXPECT_EQ(got.substr(0, 20), "10000000000000000525");
  EXPECT_EQ(got.substr(301), "." + std::string(100, '0'));

  n = snprintf(expect, sizeof expect, "%f|%f", 1e300, -1e299);
  EXPECT_EQ(Fmt("%f|%f", 1e300, -1e299), std::string(expect, size_t(n)));

  // UTF-16 text that grows three-fold in UTF-8.
  std::u16string euros(200, u'\u20AC');
  std::string utf8;
  for (int i = 0; i < 200; ++i) utf8 += "\xE2\x82\xAC";
  EXPECT_EQ(Fmt("%S", euros.c_str()), utf8);

  // A long text through several growth steps.
  std::string big(100000, 'q');
  EXPECT_EQ(Fmt("<%s>%s", big.c_str(), big.c_str()), "<" + big + ">" + big);
  EXPECT_EQ(Fmt("%.3s", big.c_str()), "qqq");
}

TEST(ByteStringFormat, UnterminatedTextWithPrecisionIsNotReadBeyond) {
  // Only the precision's bytes may be read (the sanitizer build checks).
  char* raw = static_cast<char*>(malloc(4));
  memcpy(raw, "abcd", 4);
  EXPECT_EQ(Fmt("%.4s|%.2s", raw, raw), "abcd|ab");
  free(raw);
  char16_t* wraw = static_cast<char16_t*>(malloc(4 * sizeof(char16_t)));
  for (int i = 0; i < 4; ++i) wraw[i] = u'w';
  EXPECT_EQ(Fmt("%.4S|%.1S", wraw, wraw), "wwww|w");
  free(wraw);
}

// The dialect the Windows C runtime and glibc share: glibc's snprintf is the
// oracle.
template <typename... A>
void ExpectLikeSnprintf(const char* format, A... args) {
  char buf[2048];
  int n = snprintf(buf, sizeof buf, format, args...);
  ASSERT_GE(n, 0);
  ASSERT_LT(n, int(sizeof buf));
  CZR_ByteString s;
  EXPECT_EQ(s.Format(format, args...), n) << format;
  EXPECT_EQ(Str(s), std::string(buf, size_t(n))) << format;
}

TEST(ByteStringFormat, SharedDialectMatchesSnprintf) {
  ExpectLikeSnprintf("%d|%i|%d|%d", 0, 42, INT_MIN, INT_MAX);
  ExpectLikeSnprintf("[%5d][%-5d][%05d][%+d][% d][%+05d]", 42, 42, -42, 42, 42, 42);
  ExpectLikeSnprintf("[%x][%X][%#x][%#X][%#o][%o][%x]", 255u, 255u, 255u, 0u, 8u, 0u, -1);
  ExpectLikeSnprintf("[%.3d][%8.3d][%-8.3d][%.0d][%08.3d]", 7, -7, 7, 0, 7);
  ExpectLikeSnprintf("[%u][%10u][%-10u]", 4000000000u, 17u, 17u);
  ExpectLikeSnprintf("[%lld][%llu][%llx][%20lld]", -5LL, 5ULL, 0xFFFFFFFFFFULL, LLONG_MIN);
  ExpectLikeSnprintf("[%hd][%hu][%hhd][%hhu]", 40000, 70000, 300, 300);
  ExpectLikeSnprintf("[%c][%5c][%-3c]", 'a', 'b', 'c');
  ExpectLikeSnprintf("[%s][%10s][%-10s][%.2s][%10.2s][%-10.2s]", "text", "text", "text",
                     "text", "text", "text");
  ExpectLikeSnprintf("[%f][%.2f][%10.3f][%-10.1f][%+.1f][%010.4f][%.0f][%#.0f]", 3.14159,
                     2.675, -1.5, 2.25, 3.0, -3.5, 2.5, 2.5);
  ExpectLikeSnprintf("[%e][%E][%.3e][%12.2e][%-12.2E]", 12345.678, 0.000123, 1.0, -5e-300,
                     7e300);
  ExpectLikeSnprintf("[%g][%g][%G][%#g][%.3g][%g][%g]", 0.0001, 1e20, 1e-10, 1.5, 3.14159,
                     100000.0, 1000000.0);
  ExpectLikeSnprintf("[%a][%A][%.2a]", 1.0, 0.5, 3.0);
  ExpectLikeSnprintf("[%f][%f][%e][%g][%5.1f]", INFINITY, -INFINITY, NAN, -INFINITY, NAN);
  ExpectLikeSnprintf("[%*d][%-*d][%.*f][%*.*f]", 6, 42, 6, 42, 2, 3.14159, 9, 3, 2.71828);
  ExpectLikeSnprintf("%s=%d (%s) %.1f%% %c", "key", 10, "why", 99.5, '!');
  ExpectLikeSnprintf("%02X%02X%02X%02x", 0x0A, 0xFF, 0, 0xB);
  ExpectLikeSnprintf("no conversions %s", "");
}

}  // namespace
