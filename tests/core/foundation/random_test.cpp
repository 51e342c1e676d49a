/*
 * Checks the random generator against a standard library engine, output by output, and the Base64
 * codec against known vectors, hand-worked sizes and round trips. The Encode and Decode helpers
 * carry most codec tests: each calls the codec once with a null output to learn the size, then
 * again to fill a buffer, and both calls must report the same count. The remaining tests call the
 * codec directly to pin down sizes, padding units and results written into byte strings.
 */
#include "core/foundation/zr_random.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_widestring.h"

namespace {

// The generator's parameters: MT19937 with 848 words and middle offset 456.
using Reference = std::mersenne_twister_engine<uint32_t, 32, 848, 456, 31, 0x9908B0DF, 11,
                                               0xFFFFFFFF, 7, 0x9D2C5680, 15, 0xEFC60000, 18,
                                               1812433253>;

std::string Encode(const std::string& s) {
  ZR_Base64Encoder enc;
  enc.Init('=');
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int n = enc.Encode(p, static_cast<int>(s.size()), nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(enc.Encode(p, static_cast<int>(s.size()), out.data()), n);
  return out;
}

std::string Decode(const std::u16string& s, char16_t pad = u'=') {
  ZR_Base64Decoder dec;
  dec.Init(pad);
  const int n = dec.Decode(s.data(), static_cast<int>(s.size()), nullptr);
  // One guard byte follows the n requested. It also keeps out.data() non-null when n is 0, so the
  // second call isn't taken for another size query.
  std::vector<uint8_t> out(static_cast<size_t>(n) + 1, 0xEE);
  EXPECT_EQ(dec.Decode(s.data(), static_cast<int>(s.size()), out.data()), n);
  EXPECT_EQ(out[static_cast<size_t>(n)], 0xEE) << "wrote past the size it asked for";
  return std::string(out.begin(), out.begin() + n);
}

}  // namespace

TEST(MTRandom, MatchesStandardEngineForAMillionOutputs) {
  for (uint32_t seed : {5489u, 0u, 0xDEADBEEFu}) {
    ZR_MTRandomState* st = ZR_MTRandomCreate(seed);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->index, 848);
    EXPECT_EQ(st->seeded, 1);
    Reference ref(seed);
    // A million outputs use up the 848-word state more than 1,100 times, so the refill is tested
    // as well as the seeding.
    for (int i = 0; i < 1000000; ++i) {
      const uint32_t got = ZR_MTRandomNext(st);
      const uint32_t want = static_cast<uint32_t>(ref());
      if (got != want) {
        ADD_FAILURE() << "seed " << seed << " output " << i;
        // Leaves only the inner loop: one report per seed is enough, the state is still freed and
        // the next seed still runs.
        break;
      }
    }
    ZR_MemFree(st, 0);
  }
}

TEST(MTRandom, SameSeedSameSequenceAndUnseededBlock) {
  ZR_MTRandomState* a = ZR_MTRandomCreate(42);
  ZR_MTRandomState* b = ZR_MTRandomCreate(42);
  ASSERT_TRUE(a && b);
  // 2000 outputs reach past two full states of 848 words.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(ZR_MTRandomNext(a), ZR_MTRandomNext(b));
  ZR_MemFree(a, 0);
  ZR_MemFree(b, 0);

  // A block that was never seeded, with an index past the end, yields 0.
  ZR_MTRandomState blank{};
  blank.index = 900;
  EXPECT_EQ(ZR_MTRandomNext(&blank), 0u);
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
  const char* plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const char* coded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Encode(plain[i]), coded[i]);
    std::string c = coded[i];
    EXPECT_EQ(Decode(std::u16string(c.begin(), c.end())), plain[i]);
  }
}

TEST(Base64, PaddingAndSizes) {
  EXPECT_EQ(Encode("Man"), "TWFu");
  EXPECT_EQ(Encode("Ma"), "TWE=");
  EXPECT_EQ(Encode("M"), "TQ==");
  EXPECT_EQ(Decode(u"TWE="), "Ma");
  // Padding is optional: three characters hold 18 bits, which give two whole bytes.
  EXPECT_EQ(Decode(u"TWE"), "Ma");
  EXPECT_EQ(Decode(u"===="), "");

  ZR_Base64Encoder enc;
  enc.Init('*');  // the padding written stays '='
  const uint8_t four[4] = {1, 2, 3, 4};
  // Four bytes make one full group of three and a remainder of one, so two groups of four
  // characters.
  EXPECT_EQ(enc.Encode(four, 4, nullptr), 8);
  char out[8];
  EXPECT_EQ(enc.Encode(four, 4, out), 8);
  EXPECT_EQ(std::string(out, 8), "AQIDBA==");
  EXPECT_EQ(enc.Encode(four, 0, out), 0);
  EXPECT_EQ(enc.Encode(four, -3, nullptr), 0);

  ZR_Base64Decoder dec;
  dec.Init(u'=');
  EXPECT_EQ(dec.Decode(u"AQIDBA==", 8, nullptr), 4);
  EXPECT_EQ(dec.Decode(u"AQIDBA", 6, nullptr), 4);
  // A leftover character counts as a byte: four characters give 3 bytes and the fifth adds 1.
  EXPECT_EQ(dec.Decode(u"AQIDB", 5, nullptr), 4);
  EXPECT_EQ(dec.Decode(u"A", 1, nullptr), 1);
  // A different padding unit: '=' is then an ordinary (invalid) character.
  dec.Init(u'.');
  EXPECT_EQ(dec.Decode(u"TWE..", 5, nullptr), 2);
}

TEST(Base64, RoundTripsAllByteValuesAndToleratesForeignUnits) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 leaves 1 when divided by 3, so lengths 0, 37 and 74 need no, two and one padding
  // characters.
  for (size_t len = 0; len <= all.size(); len += 37) {
    const std::string part = all.substr(0, len);
    const std::string coded = Encode(part);
    EXPECT_EQ(Decode(std::u16string(coded.begin(), coded.end())), part);
  }
  // Units outside the alphabet (also above 127) decode without complaint.
  EXPECT_EQ(Decode(u"T\u00e9E\u4e2d").size(), 3u);
  // Foreign units keep their place instead of being skipped: five units give 3 + 1 bytes.
  EXPECT_EQ(Decode(u"T W\nE").size(), 4u);
}

TEST(Base64, DecodeIntoByteStrings) {
  ZR_Base64Decoder dec;
  dec.Init(u'=');
  // Starts with old content, which the first decode must replace.
  CZR_ByteString out("stale");
  EXPECT_EQ(dec.DecodeToString(CZR_WideStringView(u"TWFu"), out), 3);
  EXPECT_EQ(std::string(out.c_str(), out.GetLength()), "Man");
  // Bytes 00 FF 10: the length comes from the decoder, not a terminator.
  EXPECT_EQ(dec.DecodeToString(CZR_WideStringView(u"AP8Q"), out), 3);
  ASSERT_EQ(out.GetLength(), 3);
  EXPECT_EQ(std::string(out.c_str(), 3), std::string("\x00\xff\x10", 3));
  // Padding alone decodes to nothing and must also clear the three bytes left from before.
  EXPECT_EQ(dec.DecodeToString(CZR_WideStringView(u"=="), out), 0);
  EXPECT_EQ(out.GetLength(), 0);

  const char utf8[] = "Zm9vYmFy";
  EXPECT_EQ(dec.DecodeUTF8(CZR_ByteStringView(utf8), out), 6);
  EXPECT_EQ(std::string(out.c_str(), out.GetLength()), "foobar");
  EXPECT_EQ(dec.DecodeUTF8(CZR_ByteStringView(""), out), 0);
}
