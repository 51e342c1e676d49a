#include "core/foundation/zr_textconv.h"
#include "core/foundation/zr_memory.h"

#include <iconv.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using U16 = std::u16string;

U16 Text(const CZR_WideString& s) { return U16(s.c_str(), size_t(s.GetLength())); }
std::string Bytes(const CZR_ByteString& s) { return std::string(s.c_str(), size_t(s.GetLength())); }

U16 Decode(const std::string& bytes) {
  return Text(CZR_WideString::FromUTF8(bytes.data(), int32_t(bytes.size())));
}

U16 DecodeByReader(const std::string& bytes) {
  CZR_Utf8Reader reader;
  for (char c : bytes) reader.Input(uint8_t(c));
  CZR_WideStringView v = reader.GetResult();
  return U16(v.GetPtr() ? v.GetPtr() : u"", size_t(v.GetLength()));
}

std::string Encode(const U16& units) {
  return Bytes(ZR_UTF8EncodeChars(units.data(), int32_t(units.size())));
}

// glibc's converter, as an independent UTF-16 to UTF-8 encoder.
std::string IconvUtf8(const U16& units) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(units.size() * 4, '\0');
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units.data()));
  size_t in_left = units.size() * 2;
  char* op = &out[0];
  size_t out_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &op, &out_left), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

struct DecodeCase {
  const char* bytes;
  U16 units;
};

TEST(Utf8Decode, WellFormedAndRepairedInput) {
  const DecodeCase cases[] = {
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\xF0\xA0\x80\x80", u"\xD840\xDC00"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"\xC0\x80", u"\uFFFD"},          // a decoded 0
      {"\xE0\x80\x80", u"\uFFFD"},
      {"\xC3" "A", u"A"},               // the unfinished sequence is dropped
      {"\xE2\x82\xC3\xA9", u"\u00E9"},  // a lead byte restarts
      {"a\x80\xBF" "b", u"ab"},         // stray continuation bytes
      {"a\xFE\xFF" "b", u"ab"},
      {"\xC1\x81", u"A"},               // overlong forms are not rejected
      {"\xED\xA0\x80", u"\xD800"},      // nor encoded surrogates
      {"\xF4\x90\x80\x80", u""},        // beyond U+10FFFF: dropped
      {"\xF8\x88\x80\x80\x80", u""},
      {"\xFC\x84\x80\x80\x80\x80" "z", u"z"},
      {"\xE2\x82", u""},                // unfinished at the end
      {"x\xF0\x9F\x98", u"x"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Decode(c.bytes), c.units);
    EXPECT_EQ(DecodeByReader(c.bytes), c.units);
  }
  // A NUL byte is a unit like any other.
  EXPECT_EQ(Decode(std::string("a\0b", 3)), U16(u"a\0b", 3));
  // Negative length: up to the terminator; null or 0: empty.
  EXPECT_EQ(Text(CZR_WideString::FromUTF8("\xC3\xA9x", -1)), u"\u00E9x");
  EXPECT_TRUE(CZR_WideString::FromUTF8(nullptr, 4).IsEmpty());
  EXPECT_TRUE(CZR_WideString::FromUTF8("abc", 0).IsEmpty());
  // The result is held in a block of exactly its length.
  CZR_WideString w = CZR_WideString::FromUTF8("\xE2\x82\xAC\xE2\x82\xAC", 6);
  EXPECT_EQ(w.GetStringBlock()->m_nAllocLength, 2);
}

TEST(Utf8Decode, ReaderClearAndCodePoints) {
  CZR_Utf8Reader reader;
  reader.Input(0xE2);
  reader.Clear();
  reader.Input(0x82);  // the forgotten sequence does not continue
  reader.Input('a');
  reader.AppendCodePoint(0x1F600);
  reader.AppendCodePoint(0xDC00);
  reader.AppendCodePoint(0x110000);
  CZR_WideStringView v = reader.GetResult();
  EXPECT_EQ(U16(v.GetPtr(), size_t(v.GetLength())), u"a\xD83D\xDE00\xDC00");
}

struct EncodeCase {
  U16 units;
  const char* bytes;
};

TEST(Utf8Encode, PairsAndRepairs) {
  const EncodeCase cases[] = {
      {u"\xD840\xDC00", "\xF0\xA0\x80\x80"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xDC00", "\xED\xB0\x80"},  // a lone low surrogate
      {u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
      // A high surrogate before a unit that is not a low one is written in
      // its three-byte form, and that unit is encoded after it.
      {u"\xD800" "A", "\xED\xA0\x80" "A"},
      {u"\xD800\xD800\xDC00", "\xED\xA0\x80\xF0\x90\x80\x80"},
      {u"\xDBFF\u00E9", "\xED\xAF\xBF\xC3\xA9"},
      // A high surrogate pending at the end writes nothing.
      {u"ab\xD800", "ab"},
      {u"\xD800", ""},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Encode(c.units), std::string(c.bytes));
  }
  EXPECT_EQ(Bytes(ZR_UTF8EncodeChars(u"up to NUL\0x", -1)), "up to NUL");
  EXPECT_TRUE(ZR_UTF8EncodeChars(nullptr, 3).IsEmpty());
  EXPECT_EQ(Bytes(CZR_WideString(u"\u4E2D").ToUTF8()), "\xE4\xB8\xAD");
  EXPECT_EQ(Bytes(ZR_UTF8EncodeString(CZR_WideString(u"z"))), "z");
  CZR_ByteString b("\xE2\x82\xAC", 3);
  CZR_WideString out(u"old");
  b.UTF8Decode(out);
  EXPECT_EQ(Text(out), u"\u20AC");
}

// A system allocator that refuses every allocation after the first `left`.
struct RefusingAllocator {
  static ZR_SystemAllocator* real;
  static int left;
  static void* Alloc(ZR_SystemAllocator*, size_t size, int flags) {
    return left-- > 0 ? real->Alloc(real, size, flags) : nullptr;
  }
  static void* Realloc(ZR_SystemAllocator*, void* p, size_t size, int flags) {
    return left-- > 0 ? real->Realloc(real, p, size, flags) : nullptr;
  }
};
ZR_SystemAllocator* RefusingAllocator::real = nullptr;
int RefusingAllocator::left = 0;

// Memory that runs out while a text is encoded or decoded gives no text,
// never one with pieces left out.
TEST(Utf8Conversion, MemoryRunningOutGivesNothingRatherThanPart) {
  U16 text;
  for (int i = 0; i < 3000; ++i) text += (i % 3 == 0) ? u'a' : (i % 3 == 1) ? u'\u00E9' : u'\u4E2D';
  const std::string whole = IconvUtf8(text);
  ZR_MemoryManager* mgr = ZR_GetMemoryManager();
  RefusingAllocator::real = mgr->m_pSystemAllocator;
  static ZR_SystemAllocator refusing;
  refusing = *RefusingAllocator::real;
  refusing.Alloc = RefusingAllocator::Alloc;
  refusing.Realloc = RefusingAllocator::Realloc;
  int partial = 0, empty = 0;
  for (int allowed = 0; allowed < 40; ++allowed) {
    RefusingAllocator::left = allowed;
    mgr->m_pSystemAllocator = &refusing;
    const std::string encoded = Encode(text);
    RefusingAllocator::left = allowed;
    const U16 decoded = DecodeByReader(whole);
    mgr->m_pSystemAllocator = RefusingAllocator::real;
    if (encoded.empty()) empty++; else if (encoded != whole) partial++;
    if (decoded.empty()) empty++; else if (decoded != text) partial++;
  }
  EXPECT_EQ(partial, 0);
  EXPECT_GT(empty, 0);
  EXPECT_EQ(Encode(text), whole);
}

TEST(Utf8RoundTrip, EveryScalarValue) {
  U16 all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all += char16_t(c);
    } else {
      all += char16_t(0xD800 | ((c - 0x10000) >> 10));
      all += char16_t(0xDC00 | (c & 0x3FF));
    }
  }
  std::string utf8 = Encode(all);
  EXPECT_TRUE(utf8 == IconvUtf8(all));
  // U+0000 decodes as a unit of 0, the one value the codec cannot repair
  // back into 0 is its overlong form, which never appears here.
  EXPECT_TRUE(Decode(utf8) == all);
}

TEST(Utf8RoundTrip, LoneSurrogatesSurvive) {
  // Every surrogate unit on its own, between other text, goes through its
  // three-byte form and back.
  for (char16_t s = 0xD800; s <= 0xDFFF; s = char16_t(s + 1)) {
    U16 units{u'x', s, u'y'};
    ASSERT_EQ(Decode(Encode(units)), units) << int(s);
  }
}

TEST(DecimalParsing, AtoiAndWtoi) {
  struct {
    const char* text;
    int value;
  } cases[] = {
      {"-12a", -12}, {"12", 12},  {"+5", 0}, {" 5", 0}, {"-", 0},
      {"", 0},       {"007", 7},  {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},  // wraps in 32 bits
      {"4294967297", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZR_atoi(c.text), c.value) << c.text;
    U16 wide(c.text, c.text + strlen(c.text));
    EXPECT_EQ(ZR_wtoi(wide.c_str()), c.value) << c.text;
  }
  EXPECT_EQ(ZR_atoi(nullptr), 0);
  EXPECT_EQ(ZR_wtoi(nullptr), 0);
}

class CharMaps : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetACP(); }
  void TearDown() override { ZRPlatform_SetACP(saved_); }
  UINT saved_ = 0;
};

TEST_F(CharMaps, Lookup) {
  EXPECT_EQ(ZR_GetCharMap(1252), nullptr);
  EXPECT_EQ(ZR_GetCharMap(65001), nullptr);
  ZR_CharMap* def = ZR_GetCharMap(0);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->m_GetCodePage, nullptr);
  for (int cp : {932, 936, 949, 950}) {
    ZR_CharMap* map = ZR_GetCharMap(cp);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->m_GetCodePage(), cp);
    // All maps share the same two functions.
    EXPECT_EQ(map->m_GetWideString, def->m_GetWideString);
    EXPECT_EQ(map->m_GetByteString, def->m_GetByteString);
  }
}

TEST_F(CharMaps, EastAsianPagesBothWays) {
  struct {
    int cp;
    const char* bytes;
    const char16_t* text;
  } cases[] = {
      {932, "\x82\xA0\x83\x53\x83\x56\x83\x62\x83\x4E", u"\u3042\u30B4\u30B7\u30C3\u30AF"},
      {936, "\xC4\xE3\xB7\xC2\xCB\xCE", u"\u4F60\u4EFF\u5B8B"},
      {949, "\xB0\xA1\xC7\xD1", u"\uAC00\uD55C"},
      {950, "\xA4\x40\xBC\xD0\xB7\xA2\xC5\xE9", u"\u4E00\u6A19\u6977\u9AD4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    ZR_CharMap* map = ZR_GetCharMap(c.cp);
    CZR_WideString w;
    w.ConvertFrom(CZR_ByteString(c.bytes), map);
    EXPECT_EQ(Text(w), U16(c.text));
    CZR_ByteString b;
    b.ConvertFrom(CZR_WideString(c.text), map);
    EXPECT_EQ(Bytes(b), std::string(c.bytes));
  }
  // Bad input follows the platform: U+FFFD one way, '?' the other.
  CZR_WideString w;
  w.ConvertFrom(CZR_ByteString("\x82" "A"), ZR_GetCharMap(932));
  EXPECT_EQ(Text(w), u"\uFFFDA");
  CZR_ByteString b;
  b.ConvertFrom(CZR_WideString(u"\uAC00x"), ZR_GetCharMap(932));
  EXPECT_EQ(Bytes(b), "?x");
  // Empty input gives an empty result.
  w.ConvertFrom(CZR_ByteString(), ZR_GetCharMap(950));
  EXPECT_TRUE(w.IsEmpty());
  b.ConvertFrom(CZR_WideString(), nullptr);
  EXPECT_TRUE(b.IsEmpty());
}

TEST_F(CharMaps, SystemCodePage) {
  ASSERT_TRUE(ZRPlatform_SetACP(1252));
  EXPECT_EQ(Text(CZR_WideString::FromSystemCodePage("\x80\xE9", 2)), u"\u20AC\u00E9");
  EXPECT_EQ(Bytes(CZR_ByteString::FromWideChars(u"\u20AC\u00E9\u4E00", -1)), "\x80\xE9?");
  EXPECT_EQ(Bytes(CZR_ByteString::FromWide(CZR_WideString(u"\u0178"))), "\x9F");
  CZR_WideString w;
  w.ConvertFrom(CZR_ByteString("\x81"), nullptr);
  EXPECT_EQ(Text(w), u"\u0081");

  ASSERT_TRUE(ZRPlatform_SetACP(CP_UTF8));
  EXPECT_EQ(Text(CZR_WideString::FromSystemCodePage("\xE2\x82\xAC", -1)), u"\u20AC");
  EXPECT_EQ(Bytes(CZR_ByteString::FromWideChars(u"\u4E00", 1)), "\xE4\xB8\x80");
  // The platform's UTF-8 is strict where the foundation's reader repairs.
  EXPECT_EQ(Text(CZR_WideString::FromSystemCodePage("\xC0\x80", 2)), u"\uFFFD\uFFFD");
}

TEST_F(CharMaps, ByteFormatWritesWideTextInTheAnsiCodePage) {
  CZR_ByteString s;
  ASSERT_TRUE(ZRPlatform_SetACP(1252));
  s.Format("%S|%ls|%C", u"\u20AC\u00E9", u"x\u4E00", u'\u0178');
  EXPECT_EQ(Bytes(s), "\x80\xE9|x?|\x9F");
  ASSERT_TRUE(ZRPlatform_SetACP(CP_UTF8));
  s.Format("%S", u"\u20AC");
  EXPECT_EQ(Bytes(s), "\xE2\x82\xAC");
}

}  // namespace
