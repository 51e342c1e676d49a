#include "core/foundation/zr_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "core/foundation/zr_crypto_hw.h"
#include "crypto_test_util.h"

using zr_crypto_test::Hex;
using zr_crypto_test::RandomBytes;
using zr_crypto_test::ToHex;

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string MD5Hex(const std::string& s) {
  uint8_t d[16];
  ZR_MD5Generate(Bytes(s), static_cast<uint32_t>(s.size()), d);
  return ToHex(d, 16);
}

std::string SHA1Hex(const std::string& s) {
  uint8_t d[20];
  ZR_SHA1Generate(Bytes(s), static_cast<uint32_t>(s.size()), d);
  return ToHex(d, 20);
}

}  // namespace

// RFC 6229 section 2: keystream bytes at offsets 0, 16, 240, 256, 4080 and
// 4096 for the 40-bit and the 128-bit key.
TEST(RC4, Rfc6229Keystream) {
  struct Case {
    const char* key;
    const char* at[6];
  };
  const Case cases[] = {
      {"0102030405",
       {"b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919",
        "28cb1132c96ce286421dcaadb8b69eae", "1cfcf62b03eddb641d77dfcf7f8d8c93",
        "068326a2118416d21f9d04b2cd1ca050", "ff25b58995996707e51fbdf08b34d875"}},
      {"0102030405060708090a0b0c0d0e0f10",
       {"9ac7cc9a609d1ef7b2932899cde41b97", "5248c4959014126a6e8a84f11d1a9e1c",
        "065902e4b620f6cc36c8589f66432f2b", "d39d566bc6bce3010768151549f3873f",
        "ff38265c1642c1abe8d3c2fe5e572bf8", "a36a4c301ae8ac13610ccbc12256cacc"}},
  };
  const int offsets[6] = {0, 16, 240, 256, 4080, 4096};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto key = Hex(c.key);
    std::vector<uint8_t> stream(4112, 0);
    ZR_RC4CryptBlock(stream.data(), static_cast<uint32_t>(stream.size()), key.data(),
                     static_cast<uint32_t>(key.size()));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ToHex(stream.data() + offsets[i], 16), c.at[i]);
  }
}

TEST(RC4, StreamContinuesAcrossCallsAndRoundTrips) {
  std::mt19937 rng(3);
  const auto key = RandomBytes(rng, 13);
  const auto plain = RandomBytes(rng, 10);

  ZR_RC4Context ctx;
  ZR_RC4Init(&ctx, key.data(), 13);
  auto split = plain;
  ZR_RC4Crypt(&ctx, split.data(), 5);
  ZR_RC4Crypt(&ctx, split.data() + 5, 5);

  auto whole = plain;
  ZR_RC4CryptBlock(whole.data(), 10, key.data(), 13);
  EXPECT_EQ(split, whole);
  EXPECT_NE(whole, plain);
  ZR_RC4CryptBlock(whole.data(), 10, key.data(), 13);
  EXPECT_EQ(whole, plain);
}

TEST(RC4, EmptyKeyIsHarmless) {
  uint8_t buf[4] = {1, 2, 3, 4};
  ZR_RC4CryptBlock(buf, 4, nullptr, 0);
  ZR_RC4Context ctx;
  ZR_RC4Init(&ctx, nullptr, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(ctx.S[i], i);
}

// RFC 1321 appendix A.5.
TEST(MD5, Rfc1321TestSuite) {
  EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5Hex("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(MD5Hex("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
  EXPECT_EQ(MD5Hex("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "d174ab98d277d9f5a5611c2c9f419d9f");
  EXPECT_EQ(MD5Hex("1234567890123456789012345678901234567890123456789012345678901234567890"
                   "1234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

// FIPS 180 examples, including the message of one million 'a'.
TEST(SHA1, Fips180Examples) {
  EXPECT_EQ(SHA1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(SHA1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(SHA1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(SHA1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

  // The million 'a' fed in odd-sized pieces gives the same digest.
  ZR_SHA1Context ctx;
  ZR_SHA1Start(&ctx);
  const std::string piece(997, 'a');
  uint32_t left = 1000000;
  while (left) {
    uint32_t n = left < piece.size() ? left : static_cast<uint32_t>(piece.size());
    ZR_SHA1Update(&ctx, Bytes(piece), n);
    left -= n;
  }
  uint8_t d[20];
  ZR_SHA1Finish(&ctx, d);
  EXPECT_EQ(ToHex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Any split of the input gives the digest of the whole, across every block
// boundary case (lengths around 55, 56, 63, 64 and 65).
TEST(Digests, SplitUpdatesMatchOneUpdate) {
  std::mt19937 rng(5);
  for (uint32_t total : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
    const auto data = RandomBytes(rng, total + 1);
    uint8_t md5_whole[16], sha_whole[20];
    ZR_MD5Generate(data.data(), total, md5_whole);
    ZR_SHA1Generate(data.data(), total, sha_whole);
    for (uint32_t cut = 0; cut <= total; ++cut) {
      ZR_MD5Context m;
      ZR_MD5Start(&m);
      ZR_MD5Update(&m, data.data(), cut);
      ZR_MD5Update(&m, data.data() + cut, total - cut);
      uint8_t md5[16];
      ZR_MD5Finish(&m, md5);
      ASSERT_EQ(memcmp(md5, md5_whole, 16), 0) << total << "/" << cut;

      ZR_SHA1Context s;
      ZR_SHA1Start(&s);
      ZR_SHA1Update(&s, data.data(), cut);
      ZR_SHA1Update(&s, data.data() + cut, total - cut);
      uint8_t sha[20];
      ZR_SHA1Finish(&s, sha);
      ASSERT_EQ(memcmp(sha, sha_whole, 20), 0) << total << "/" << cut;
    }
  }
}

// SHA-1 of random data of every length up to a few blocks, in one update and
// split, against OpenSSL; the program also runs with ZR_CRYPTO_NO_HW=1, so
// the processor path and the table code each meet the same oracle.
TEST(SHA1, RandomDataMatchesOpenSSL) {
  std::mt19937 rng(29);
  for (uint32_t n = 0; n < 300; ++n) {
    const std::vector<uint8_t> data = RandomBytes(rng, n);
    uint8_t want[20], got[20];
    SHA1(data.data(), data.size(), want);
    ZR_SHA1Generate(data.data(), n, got);
    ASSERT_EQ(ToHex(got, 20), ToHex(want, 20)) << n;
    ZR_SHA1Context ctx;
    ZR_SHA1Start(&ctx);
    const uint32_t cut = n ? static_cast<uint32_t>(rng() % n) : 0;
    ZR_SHA1Update(&ctx, data.data(), cut);
    ZR_SHA1Update(&ctx, data.data() + cut, n - cut);
    ZR_SHA1Finish(&ctx, got);
    ASSERT_EQ(ToHex(got, 20), ToHex(want, 20)) << n << " cut " << cut;
  }
}

// The processor's compression against the digest of the same blocks with the
// standard padding done here, block count 1-3.
TEST(SHA1, ProcessorCompressionMatchesOpenSSL) {
  if (!ZR_CpuHasShaNi()) GTEST_SKIP() << "the processor has no SHA instructions";
  std::mt19937 rng(31);
  for (int iter = 0; iter < 50; ++iter) {
    const size_t len = 64 * (rng() % 3) + 55 - rng() % 56;
    std::vector<uint8_t> data = RandomBytes(rng, len);
    uint8_t want[20];
    SHA1(data.data(), data.size(), want);
    std::vector<uint8_t> padded = data;
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    const uint64_t bits = uint64_t{len} * 8;
    for (int i = 7; i >= 0; --i) padded.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    ZR_SHA1CompressNi(h, padded.data(), padded.size() / 64);
    uint8_t got[20];
    for (int i = 0; i < 20; ++i) got[i] = static_cast<uint8_t>(h[i >> 2] >> (24 - 8 * (i & 3)));
    ASSERT_EQ(ToHex(got, 20), ToHex(want, 20)) << len;
  }
}
