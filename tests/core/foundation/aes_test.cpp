/*
 * Checks the AES and wider Rijndael code against published vectors, against libmcrypt and against
 * itself. The tests key a fresh context through MakeContext; the CBC ones then load a chaining
 * value with ZR_AESSetIV. That value lives in the context and moves on with the data, so it must
 * be loaded again before a message is run the other way. Wide blocks bypass the CBC calls and go
 * straight to the context's block functions, which work in place on big-endian words. The AES-NI
 * calls are compared with a CBC loop built on those same block functions.
 */
#include "core/foundation/zr_aes.h"

#include <gtest/gtest.h>
#include <mcrypt.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/zr_crypto_hw.h"
#include "crypto_test_util.h"

using zr_crypto_test::Hex;
using zr_crypto_test::RandomBytes;
using zr_crypto_test::ToHex;

namespace {

// Both lengths are in bytes. The context is cleared first, so a field that key setup leaves alone
// reads as zero, and the result of key setup is not reported: a caller that passes a doubtful
// length looks at Nb.
ZR_AESContext MakeContext(int block_len, const std::vector<uint8_t>& key) {
  ZR_AESContext ctx;
  memset(&ctx, 0, sizeof(ctx));
  ZR_AESSetKey(&ctx, block_len, key.data(), static_cast<int>(key.size()));
  return ctx;
}

// Reads 4 * n_words bytes, most significant byte first: 00 11 22 33 becomes 0x00112233. The bytes
// are widened to uint32_t before the shift, as a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
std::vector<uint32_t> ToWords(const uint8_t* p, int n_words) {
  std::vector<uint32_t> w(n_words);
  for (int i = 0; i < n_words; ++i)
    w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 |
           p[4 * i + 3];
  return w;
}

// Inverse of ToWords; the result has four bytes for each word, so a round trip gives back the same
// bytes.
std::vector<uint8_t> ToBytes(const std::vector<uint32_t>& w) {
  std::vector<uint8_t> b;
  for (uint32_t v : w) {
    b.push_back(static_cast<uint8_t>(v >> 24));
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  }
  return b;
}

}  // namespace

// FIPS 197 Appendix C: one block with each key size, through CBC with a zero
// chaining value (which is plain block encryption).
TEST(AES, Fips197AppendixC) {
  struct Case {
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const auto plain = Hex("00112233445566778899aabbccddeeff");
  const uint8_t zero_iv[16] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ZR_AESContext ctx = MakeContext(16, Hex(c.key));
    // Nb counts 32-bit words in a block: 16 / 4 = 4.
    EXPECT_EQ(ctx.Nb, 4);
    ZR_AESSetIV(&ctx, zero_iv);
    uint8_t out[16];
    ZR_AESEncrypt(&ctx, out, plain.data(), 16);
    EXPECT_EQ(ToHex(out, 16), c.cipher);
    // Encryption left the cipher block as the chaining value, so decryption has to start from the
    // zero value again.
    ZR_AESSetIV(&ctx, zero_iv);
    uint8_t back[16];
    ZR_AESDecrypt(&ctx, back, out, 16);
    EXPECT_EQ(ToHex(back, 16), ToHex(plain));
  }
}

// NIST SP 800-38A F.2.1, F.2.3, F.2.5: four blocks of CBC with each key size.
TEST(AES, Sp800_38aCbc) {
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  const auto plain = Hex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  struct Case {
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ZR_AESContext ctx = MakeContext(16, Hex(c.key));
    ZR_AESSetIV(&ctx, iv.data());
    std::vector<uint8_t> out(64);
    ZR_AESEncrypt(&ctx, out.data(), plain.data(), 64);
    // The expected text has spaces between its blocks; passing it through Hex and ToHex brings it
    // to the same form as the output.
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.cipher)));

    // Decryption in place restores the plain text.
    ZR_AESSetIV(&ctx, iv.data());
    // With source and destination the same, each cipher block must be kept before it is
    // overwritten, because it is the chaining value for the block after it.
    ZR_AESDecrypt(&ctx, out.data(), out.data(), 64);
    EXPECT_EQ(ToHex(out), ToHex(plain));
  }
}

// Two calls of 32 bytes must give what one call of 64 gives, since the second call picks up the
// chaining value that the first one left in the context.
TEST(AES, CallsContinueOneChain) {
  std::mt19937 rng(7);
  const auto key = RandomBytes(rng, 16);
  const auto iv = RandomBytes(rng, 16);
  const auto plain = RandomBytes(rng, 64);
  ZR_AESContext one = MakeContext(16, key);
  ZR_AESSetIV(&one, iv.data());
  std::vector<uint8_t> whole(64);
  ZR_AESEncrypt(&one, whole.data(), plain.data(), 64);

  ZR_AESContext two = MakeContext(16, key);
  ZR_AESSetIV(&two, iv.data());
  std::vector<uint8_t> parts(64);
  ZR_AESEncrypt(&two, parts.data(), plain.data(), 32);
  ZR_AESEncrypt(&two, parts.data() + 32, plain.data() + 32, 32);
  EXPECT_EQ(whole, parts);
  // Equal output is not enough: the stored chaining values must also agree, or a further call on
  // the two contexts would diverge.
  EXPECT_EQ(memcmp(one.iv, two.iv, sizeof(one.iv)), 0);

  // Encryption has moved the chaining value on, so it is loaded again. The split is now 16 and 48
  // bytes, unlike the one used to encrypt, as call boundaries carry no meaning.
  ZR_AESSetIV(&two, iv.data());
  std::vector<uint8_t> back(64);
  ZR_AESDecrypt(&two, back.data(), whole.data(), 16);
  ZR_AESDecrypt(&two, back.data() + 16, whole.data() + 16, 48);
  EXPECT_EQ(back, plain);
}

// Only whole blocks are processed: a trailing partial block is neither read
// nor written, and lengths up to 15 (or negative) change nothing at all.
TEST(AES, PartialBlockIsLeftUntouched) {
  std::mt19937 rng(11);
  const auto key = RandomBytes(rng, 16);
  const auto iv = RandomBytes(rng, 16);
  for (int length : {-5, 0, 1, 15, 17, 31, 33}) {
    SCOPED_TRACE(length);
    // Rounds down to whole blocks: 33 gives 32, 17 gives 16, and 15 or less gives 0.
    const int whole = length > 0 ? length / 16 * 16 : 0;
    // Exactly `length` bytes of heap source and destination, so a read or
    // write past them is caught by the address sanitizer.
    const size_t n = length > 0 ? static_cast<size_t>(length) : 1;
    // For zero and negative lengths n is 1, so the buffers still have a real address and one byte
    // that can show a stray write.
    std::vector<uint8_t> src = RandomBytes(rng, n);
    for (bool decrypt : {false, true}) {
      ZR_AESContext ctx = MakeContext(16, key);
      ZR_AESSetIV(&ctx, iv.data());
      uint32_t iv_before[8];
      memcpy(iv_before, ctx.iv, sizeof(iv_before));
      std::vector<uint8_t> dst(n, 0xA5);
      if (decrypt)
        ZR_AESDecrypt(&ctx, dst.data(), src.data(), length);
      else
        ZR_AESEncrypt(&ctx, dst.data(), src.data(), length);
      // Bytes after the last whole block must keep the 0xA5 fill: byte 16 for length 17, the whole
      // buffer for length 15.
      for (size_t i = whole; i < n; ++i) EXPECT_EQ(dst[i], 0xA5) << "byte " << i;
      // With no whole block the chain must not advance either, or the next call would start from a
      // wrong value.
      if (whole == 0) {
        EXPECT_EQ(memcmp(iv_before, ctx.iv, sizeof(iv_before)), 0);
      }

      // The processed part equals a call with the whole-block length.
      ZR_AESContext ref = MakeContext(16, key);
      // The reference starts from the same key and chaining value, so its blocks can be compared
      // byte for byte.
      ZR_AESSetIV(&ref, iv.data());
      std::vector<uint8_t> expect(whole > 0 ? whole : 1);
      if (decrypt)
        ZR_AESDecrypt(&ref, expect.data(), src.data(), whole);
      else
        ZR_AESEncrypt(&ref, expect.data(), src.data(), whole);
      for (int i = 0; i < whole; ++i) EXPECT_EQ(dst[i], expect[i]);
    }
  }
}

// Only the block length is wrong here; the key is a valid 16 bytes. Nb stays 0, and both CBC calls
// must then leave the buffer as it was.
TEST(AES, UnsupportedLengthsLeaveNoCipher) {
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  for (int bad : {0, 8, 20, 33}) {
    ZR_AESContext ctx = MakeContext(bad, key);
    EXPECT_EQ(ctx.Nb, 0);
    uint8_t buf[32] = {1, 2, 3};
    uint8_t copy[32];
    memcpy(copy, buf, 32);
    ZR_AESEncrypt(&ctx, buf, buf, 32);
    ZR_AESDecrypt(&ctx, buf, buf, 32);
    EXPECT_EQ(memcmp(buf, copy, 32), 0);
  }
  // A context with a 32-byte block is not a CBC context.
  ZR_AESContext wide = MakeContext(32, key);
  // 32 / 4 = 8 words. Key setup accepts this block size, but the CBC call must ignore the context,
  // so the first byte stays 9.
  EXPECT_EQ(wide.Nb, 8);
  uint8_t buf[32] = {9};
  ZR_AESEncrypt(&wide, buf, buf, 32);
  EXPECT_EQ(buf[0], 9);
}

// Rijndael with 24- and 32-byte blocks against libmcrypt's rijndael-192 and
// rijndael-256 in ECB mode, one block at a time through the context's block
// functions, for every key size.
TEST(AES, RijndaelWideBlocksAgreeWithLibmcrypt) {
  std::mt19937 rng(2026);
  struct Algo {
    const char* name;
    int block;
  };
  // The number in each name is the block size in bits, 24 * 8 = 192. Key length varies separately,
  // in the loop below.
  const Algo algos[] = {{"rijndael-128", 16}, {"rijndael-192", 24}, {"rijndael-256", 32}};
  for (const Algo& algo : algos) {
    for (int key_len : {16, 24, 32}) {
      for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(std::string(algo.name) + " key " + std::to_string(key_len));
        auto key = RandomBytes(rng, key_len);
        auto plain = RandomBytes(rng, algo.block);

        MCRYPT td = mcrypt_module_open(const_cast<char*>(algo.name), nullptr,
                                       const_cast<char*>("ecb"), nullptr);
        ASSERT_TRUE(td != MCRYPT_FAILED);
        ASSERT_EQ(mcrypt_enc_get_block_size(td), algo.block);
        ASSERT_EQ(mcrypt_generic_init(td, key.data(), key_len, nullptr), 0);
        // mcrypt_generic encrypts in place, so it gets a copy and the plain text stays available
        // for both comparisons.
        std::vector<uint8_t> expect = plain;
        ASSERT_EQ(mcrypt_generic(td, expect.data(), algo.block), 0);
        mcrypt_generic_deinit(td);
        mcrypt_module_close(td);

        ZR_AESContext ctx = MakeContext(algo.block, key);
        // Checked before use, because Nb decides how many words are read from the plain text.
        ASSERT_EQ(ctx.Nb, algo.block / 4);
        auto words = ToWords(plain.data(), ctx.Nb);
        // A single block without chaining is what ECB does, so the block function can be compared
        // directly.
        ctx.encrypt_block(&ctx, words.data());
        ASSERT_EQ(ToHex(ToBytes(words)), ToHex(expect));
        // The words now hold the cipher text, so decrypting them must restore the plain text.
        ctx.decrypt_block(&ctx, words.data());
        ASSERT_EQ(ToHex(ToBytes(words)), ToHex(plain));
      }
    }
  }
}

namespace {

// CBC on the context's own block functions: the table code.
void TableCbc(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, size_t blocks, bool enc) {
  // Zero blocks leave both the output and the chaining value alone.
  for (size_t b = 0; b < blocks; ++b, src += 16, dest += 16) {
    std::vector<uint32_t> block = ToWords(src, 4);
    if (enc) {
      // The plain block is mixed into the chaining value and encrypted there, so ctx->iv ends up
      // as both the output block and the chaining value for the next one.
      for (int j = 0; j < 4; ++j) ctx->iv[j] ^= block[j];
      ctx->encrypt_block(ctx, ctx->iv);
      const std::vector<uint8_t> out = ToBytes(std::vector<uint32_t>(ctx->iv, ctx->iv + 4));
      memcpy(dest, out.data(), 16);
    } else {
      // The block is decrypted in place, so the cipher text is copied first; it becomes the next
      // chaining value once the old one has been used.
      const std::vector<uint32_t> kept = block;
      ctx->decrypt_block(ctx, block.data());
      for (int j = 0; j < 4; ++j) block[j] ^= ctx->iv[j];
      const std::vector<uint8_t> out = ToBytes(block);
      memcpy(dest, out.data(), 16);
      for (int j = 0; j < 4; ++j) ctx->iv[j] = kept[j];
    }
  }
}

}  // namespace

// The AES-NI path against the table code on random keys, chaining values and
// data: every key size, block counts around the four-block steps, in place
// and not, several calls continuing one chain.
TEST(AES, ProcessorPathMatchesTableCode) {
  // This must come before any Ni call, as running those instructions on a processor without them
  // would end the test program.
  if (!ZR_CpuHasAesNi()) GTEST_SKIP() << "the processor has no AES instructions";
  std::mt19937 rng(25);
  for (int key_len : {16, 24, 32}) {
    for (int iter = 0; iter < 40; ++iter) {
      const std::vector<uint8_t> key = RandomBytes(rng, key_len);
      const std::vector<uint8_t> iv = RandomBytes(rng, 16);
      for (bool enc : {true, false}) {
        // One context for each path, with the same key and chaining value, so any difference comes
        // from the block processing.
        ZR_AESContext hw = MakeContext(16, key), table = MakeContext(16, key);
        ZR_AESSetIV(&hw, iv.data());
        ZR_AESSetIV(&table, iv.data());
        const bool inPlace = iter % 2;
        for (int call = 0; call < 3; ++call) {
          // Gives 0 to 18 blocks, which covers an empty call, fewer than four blocks, exact
          // multiples of four, and remainders such as 18 = 4 * 4 + 2.
          const size_t blocks = rng() % 19;
          std::vector<uint8_t> data = RandomBytes(rng, static_cast<int>(blocks * 16));
          std::vector<uint8_t> got(data.size()), want(data.size());
          if (inPlace) {
            // The processor path overwrites its copy, while data stays intact as input for the
            // table code.
            got = data;
            if (enc)
              ZR_AESCbcEncryptNi(&hw, got.data(), got.data(), blocks);
            else
              ZR_AESCbcDecryptNi(&hw, got.data(), got.data(), blocks);
          } else if (enc) {
            // The length here is a number of blocks, unlike ZR_AESEncrypt, which takes bytes.
            ZR_AESCbcEncryptNi(&hw, got.data(), data.data(), blocks);
          } else {
            ZR_AESCbcDecryptNi(&hw, got.data(), data.data(), blocks);
          }
          TableCbc(&table, want.data(), data.data(), blocks, enc);
          ASSERT_EQ(ToHex(got), ToHex(want)) << key_len << " enc " << enc << " blocks " << blocks;
          // Compared after each call, so a wrong chaining value shows up at the call that left it,
          // not as bad data in the next one.
          ASSERT_EQ(0, memcmp(hw.iv, table.iv, sizeof(hw.iv)));
        }
      }
    }
  }
}
