// The keyed string cipher against the openssl command line, its reverse,
// and the hex and XML helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/ui/ui_utils.h"
#include "zr_temp_dir.h"

namespace {

// Checks CipherStringHex in mode 8 against what the openssl program writes for the same key and
// text, then feeds mode 8 output to mode 9 to get the text back. OpensslHex passes the data
// through files in a temporary directory and needs openssl on the shell's path. ToStd and FromStd
// carry an explicit length, so texts and keys with zero bytes inside reach the comparisons whole.
// The remaining tests cover refused input, the hex helpers and XML escaping.
std::string ToStd(const CZR_ByteString& s) { return std::string(s.c_str(), s.GetLength()); }
CZR_ByteString FromStd(const std::string& s) {
  return CZR_ByteString(s.data(), static_cast<int32_t>(s.size()));
}

// openssl's AES-128-CBC (zero chaining value, no padding) of the text
// zero-padded to whole blocks, as upper-case hex. The key is the first 16
// bytes up to a zero byte, zero-padded.
std::string OpensslHex(const zr_test::TempDir& dir, const std::string& key, std::string text) {
  // With -nopad openssl takes whole blocks only. 17 bytes grow to 32, while 0 and 16 stay as they
  // are, so a full block gains no extra one.
  text.resize((text.size() + 15) / 16 * 16, '\0');
  zr_test::Spit(dir.Sub("plain"), text);
  char key_hex[33] = {};
  for (size_t i = 0; i < 16; ++i) {
    // find gives npos when the key has no zero byte, and min then picks the size. The key
    // "ke\0y-after-zero!" becomes 6B65 and fourteen 00 bytes.
    const size_t end = std::min(key.find('\0'), key.size());
    snprintf(key_hex + 2 * i, 3, "%02X", i < end ? static_cast<unsigned char>(key[i]) : 0);
  }
  const std::string cmd = "openssl enc -aes-128-cbc -nopad -K " + std::string(key_hex) +
                          " -iv 00000000000000000000000000000000 -in '" + dir.Sub("plain") +
                          "' -out '" + dir.Sub("cipher") + "' 2>/dev/null";
  // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string bytes = zr_test::Slurp(dir.Sub("cipher"));
  std::string hex;
  char buf[3];
  for (unsigned char b : bytes) {
    snprintf(buf, sizeof(buf), "%02X", b);
    hex += buf;
  }
  return hex;
}

TEST(CipherStringHex, EnciphersAsOpensslDoes) {
  zr_test::TempDir dir;
  const std::string keys[] = {"abc", "0123456789abcdef", "0123456789abcdefWXYZ",
                              std::string("ke\0y-after-zero!", 16)};
  for (const std::string& key : keys) {
    for (size_t length : {0, 1, 15, 16, 17, 1000}) {
      std::string text(length, '\0');
      // 37 is odd, so 256 steps in a row give every byte value. The first zero comes at i = 145,
      // so only the 1000-byte text has zeros inside.
      for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 37 + 11) & 0xFF);
      const std::string ours = ToStd(CipherStringHex(8, FromStd(key), FromStd(text)));
      EXPECT_EQ(ours, OpensslHex(dir, key, text)) << "key length " << key.size() << ", text " << length;
      EXPECT_EQ(ours.size(), (length + 15) / 16 * 32);
    }
  }
}

TEST(CipherStringHex, DeciphersItsOwnHex) {
  const CZR_ByteString key("secret");
  const CZR_ByteString text("report field, 17+");
  const std::string hex = ToStd(CipherStringHex(8, key, text));
  // 17 characters take two blocks: 32 bytes, 64 digits.
  ASSERT_EQ(hex.size(), 64u);
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  EXPECT_EQ(ToStd(CipherStringHex(9, key, FromStd(hex))), "report field, 17+");
  EXPECT_EQ(ToStd(CipherStringHex(9, key, FromStd(lower))), "report field, 17+");

  // A last byte other than zero keeps every byte, zeros inside included.
  const std::string whole("ab\0cdefghijklmnZ", 16);
  // The text fills its block exactly, so no zero is added and Z stays last.
  const std::string hex16 = ToStd(CipherStringHex(8, key, FromStd(whole)));
  EXPECT_EQ(ToStd(CipherStringHex(9, key, FromStd(hex16))), whole);
  // A last byte of zero cuts at the first zero.
  const std::string cut("ab\0cdefghijklmn\0", 16);
  // The letters after the inner zero are lost too, so such a text does not survive the round trip.
  EXPECT_EQ(ToStd(CipherStringHex(9, key, CipherStringHex(8, key, FromStd(cut)))), "ab");
}

TEST(CipherStringHex, RefusesBadInputAndOtherModes) {
  const CZR_ByteString key("k");
  const CZR_ByteString good = CipherStringHex(8, key, CZR_ByteString("x"));
  // Among these are characters that are not hex digits, an odd digit count, and "00", a valid byte
  // but shorter than a block.
  const char* bad[] = {"G", "0", "00", "0G000000000000000000000000000000",
                       "000000000000000000000000000000000"};
  for (const char* hex : bad) EXPECT_TRUE(CipherStringHex(9, key, CZR_ByteString(hex)).IsEmpty()) << hex;
  EXPECT_TRUE(CipherStringHex(9, key, CZR_ByteString()).IsEmpty());
  // Empty is also the result for an empty text, so a caller cannot tell it from a refusal.
  EXPECT_TRUE(CipherStringHex(8, key, CZR_ByteString()).IsEmpty());
  for (int mode : {0, 7, 10, -8}) {
    EXPECT_TRUE(CipherStringHex(mode, key, CZR_ByteString("text")).IsEmpty()) << mode;
    EXPECT_TRUE(CipherStringHex(mode, key, good).IsEmpty()) << mode;
  }
}

TEST(HexHelpers, DigitsAndBytes) {
  const struct {
    char ch;
    bool ok;
    int value;
  } digits[] = {{'0', true, 0}, {'9', true, 9}, {'a', true, 10}, {'f', true, 15},
                {'A', true, 10}, {'F', true, 15}, {'g', false, 0}, {'G', false, 0},
                {'/', false, 0}, {':', false, 0}, {'@', false, 0}, {'`', false, 0},
                {' ', false, 0}, {'\0', false, 0}};
  for (const auto& d : digits) {
    // Starts as the opposite of the expected answer, so a call that leaves ok unwritten fails.
    bool ok = !d.ok;
    const int value = HexDigitValue(d.ch, &ok);
    EXPECT_EQ(ok, d.ok) << d.ch;
    if (d.ok) {
      EXPECT_EQ(value, d.value) << d.ch;
    }
  }
  // Old content shows that an empty input succeeds and still clears the output.
  CZR_ByteString bytes("stale");
  EXPECT_TRUE(HexToBytes(CZR_ByteStringView(""), &bytes));
  EXPECT_TRUE(bytes.IsEmpty());
  EXPECT_TRUE(HexToBytes(CZR_ByteStringView("00fFa1"), &bytes));
  EXPECT_EQ(ToStd(bytes), std::string("\x00\xff\xa1", 3));
  EXPECT_FALSE(HexToBytes(CZR_ByteStringView("abc"), &bytes));
  const uint8_t raw[] = {0x00, 0x0f, 0xab, 0xff};
  EXPECT_EQ(ToStd(BytesToHex(raw, 4)), "000FABFF");
}

TEST(EscapeXmlText, ReplacesTheFiveCharacters) {
  // The "a&lt;b" row shows that text already escaped is escaped again: its & turns into &amp; like
  // any other.
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"", u""},
      {u"plain", u"plain"},
      {u"a&lt;b", u"a&amp;lt;b"},
      {u"<a href=\"x\">'&'</a>", u"&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(EscapeXmlText(CZR_WideString(c.in)).Equal(CZR_WideStringView(c.out)));
}

}  // namespace
