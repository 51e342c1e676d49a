/*
 * Compares ZR_BigInt with GMP, and with small cases worked by hand. Random operands are made in
 * GMP, converted by FromMpz, run through the arithmetic under test, and brought back by ToMpz for
 * mpz_cmp. Division follows the floored rule throughout, so negative dividends are compared with
 * GMP's floor functions and not with C++ division. Fixed seeds make a failing case repeatable.
 */
#include "core/foundation/zr_bigint.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/zr_memory.h"

namespace {

// GMP value of a ZR_BigInt.
void ToMpz(mpz_t out, const ZR_BigInt& v) {
  // A zero may have no storage at all, so it is handled before the digits are read.
  if (v.Length() == 0 || !v.Digits()) {
    mpz_set_ui(out, 0);
    return;
  }
  // The digits are 32-bit words with the least significant first. The import yields a magnitude,
  // so the sign is applied afterwards.
  mpz_import(out, static_cast<size_t>(v.Length()), -1, sizeof(uint32_t), 0, 0, v.Digits());
  if (v.IsNegative()) mpz_neg(out, out);
}

// Exports big-endian bytes, the order FromBytes takes. The buffer is rounded up with one byte to
// spare: 9 bits give 2 + 1 bytes. Zero exports a count of 0.
ZR_BigInt FromMpz(const mpz_t v) {
  size_t count = 0;
  std::vector<uint8_t> bytes((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  mpz_export(bytes.data(), &count, 1, 1, 1, 0, v);
  ZR_BigInt r = ZR_BigInt::FromBytes(bytes.data(), count);
  // The export drops the sign, so a negative value is made as 0 - r; tests with negative operands
  // therefore also rely on Subtract.
  if (mpz_sgn(v) < 0) r = ZR_BigInt::Subtract(ZR_BigInt(0), r);
  return r;
}

std::string Str(const ZR_BigInt& v) {
  mpz_t t;
  mpz_init(t);
  ToMpz(t, v);
  char* s = mpz_get_str(nullptr, 16, t);
  std::string out(s);
  // Given a null buffer, GMP allocates the text itself, by default with malloc, so the caller has
  // to free it.
  free(s);
  mpz_clear(t);
  return out;
}

std::string Str(const mpz_t v) {
  char* s = mpz_get_str(nullptr, 16, v);
  std::string out(s);
  free(s);
  return out;
}

// Goes through GMP so that negative values can be written directly in the tests.
ZR_BigInt Small(long v) {
  mpz_t t;
  mpz_init_set_si(t, v);
  ZR_BigInt r = FromMpz(t);
  mpz_clear(t);
  return r;
}

// Ties an mpz_t to a scope, so it is cleared even when a failed ASSERT leaves the test early.
// Copying is forbidden because two copies would clear the same limbs.
class Mpz {
 public:
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  mpz_t v;
};

// Random operands of the given size: uniform bits, long runs of ones and
// zeros (mpz_rrandomb), or top words all ones, which stress the quotient
// estimate of the division.
void RandomOperand(mpz_t out, gmp_randstate_t rng, int bits, int kind) {
  switch (kind % 3) {
    case 0:
      mpz_urandomb(out, rng, static_cast<unsigned long>(bits));
      break;
    case 1:
      mpz_rrandomb(out, rng, static_cast<unsigned long>(bits));
      break;
    default: {
      mpz_urandomb(out, rng, static_cast<unsigned long>(bits));
      // Number of one bits at the top: 64 for large operands, otherwise just over half, so that
      // bits - ones does not go negative. For 33 bits it is 17, placed at bits 16 to 32.
      const int ones = bits >= 64 ? 64 : bits / 2 + 1;
      Mpz top;
      mpz_set_ui(top.v, 1);
      mpz_mul_2exp(top.v, top.v, static_cast<unsigned long>(ones));
      // 2^ones - 1 is a run of ones, which the next shift moves to the top of the operand.
      mpz_sub_ui(top.v, top.v, 1);
      mpz_mul_2exp(top.v, top.v, static_cast<unsigned long>(bits - ones));
      mpz_ior(out, out, top.v);
      break;
    }
  }
  // Zero becomes 1, so the operand can serve as a divisor.
  if (mpz_sgn(out) == 0) mpz_set_ui(out, 1);
}

}  // namespace

// Sizes round up to a power of two, with 2 as the minimum: 0 gives 2, 128 stays and 129 gives 256.
// The window cases stand in pairs on both sides of each step, such as 17 and 18 bits for windows 1
// and 2.
TEST(BigInt, RoundupAndWindowSizes) {
  const int n[] = {0, 3, 5, 9, 17, 33, 65, 100, 128, 129};
  const int up[] = {2, 4, 8, 16, 32, 64, 128, 128, 128, 256};
  for (size_t i = 0; i < sizeof(n) / sizeof(n[0]); ++i) EXPECT_EQ(ZR_BigIntRoundupSize(n[i]), up[i]) << n[i];

  const int bits[] = {17, 18, 24, 25, 70, 71, 197, 198, 539, 540, 1434, 1435};
  const int w[] = {1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(ZR_ExponentWindowSize(bits[i]), w[i]) << bits[i];
}

TEST(BigInt, ConstructionAndQueries) {
  const uint8_t bytes[] = {0, 0, 1, 2};
  // Bytes are read most significant first, so the value is 1 * 256 + 2 = 258. Leading zeros add
  // nothing to the bit or byte counts, and the single word gets the minimum capacity of 2.
  ZR_BigInt v = ZR_BigInt::FromBytes(bytes, 4);
  EXPECT_EQ(v.Capacity(), 2);
  EXPECT_EQ(v.Digits()[0], 258u);
  EXPECT_EQ(v.WordCount(), 1);
  EXPECT_EQ(v.BitLength(), 9);
  EXPECT_EQ(v.ByteCount(), 2);
  EXPECT_FALSE(v.IsOdd());

  ZR_BigInt zero = ZR_BigInt::FromBytes(bytes, 2);
  EXPECT_FALSE(zero.HasStorage());
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.BitLength(), 0);

  ZR_BigInt w(7);
  EXPECT_EQ(w.Capacity(), 2);
  EXPECT_EQ(w.Length(), 1);
  // Bytes count from the least significant end: byte 5 is the second byte of word 1, so the length
  // grows to 2.
  EXPECT_TRUE(w.SetByte(5, 0xAB));
  EXPECT_EQ(w.Length(), 2);
  EXPECT_EQ(Str(w), "ab0000000007");
  EXPECT_EQ(w.GetBit(0), 1);
  EXPECT_EQ(w.GetBit(3), 0);
  // A bit past the stored words reads as 0.
  EXPECT_EQ(w.GetBit(1000), 0);
  EXPECT_EQ(Str(ZR_BigInt::PowerOfTwo(100)), "10000000000000000000000000");

  ZR_BigInt copy = w;
  EXPECT_EQ(copy, w);
  copy.Release();
  EXPECT_EQ(copy.Capacity(), 0);
  EXPECT_TRUE(copy.IsZero());
}

TEST(BigInt, SignsAndFlooredDivision) {
  struct Case {
    long a, b, q, r;
  };
  // The quotient rounds down, so the remainder is never negative for these divisors: -7 = 2 * -4 +
  // 1, where C++ would give -3 and -1.
  const Case cases[] = {{-7, 2, -4, 1}, {-6, 2, -3, 0}, {7, 2, 3, 1}, {-1, 5, -1, 4}, {0, 3, 0, 0}};
  for (const Case& c : cases) {
    ZR_BigInt q, r;
    ZR_BigInt::Divide(Small(c.a), Small(c.b), &q, &r);
    EXPECT_EQ(q, Small(c.q)) << c.a << "/" << c.b;
    EXPECT_EQ(r, Small(c.r)) << c.a << "%" << c.b;
    EXPECT_EQ(ZR_BigInt::Mod(Small(c.a), Small(c.b)), Small(c.r));
  }
  // Division by zero leaves the outputs untouched.
  ZR_BigInt q(5), r(6);
  ZR_BigInt::Divide(Small(10), ZR_BigInt(), &q, &r);
  EXPECT_EQ(q, Small(5));
  EXPECT_EQ(r, Small(6));

  EXPECT_LT(ZR_BigInt::Compare(Small(-5), Small(3)), 0);
  EXPECT_LT(ZR_BigInt::Compare(Small(-5), Small(-3)), 0);
  EXPECT_GT(ZR_BigInt::Compare(Small(5), Small(-30)), 0);
  EXPECT_EQ(ZR_BigInt::Subtract(Small(3), Small(-4)), Small(7));
  EXPECT_EQ(ZR_BigInt::Subtract(Small(-3), Small(4)), Small(-7));
  EXPECT_EQ(ZR_BigInt::Subtract(Small(3), Small(10)), Small(-7));
  // A difference of zero must not carry a minus sign.
  EXPECT_FALSE(ZR_BigInt::Subtract(Small(3), Small(3)).IsNegative());
}

TEST(BigInt, RemainderByWord) {
  // 2^64 + 5 by 3 through the word-sum rule.
  ZR_BigInt v = ZR_BigInt::Add(ZR_BigInt::PowerOfTwo(64), Small(5));
  // 2^32 leaves 1 modulo 3, so the words can simply be added: 5 + 0 + 1 = 6, which leaves 0.
  EXPECT_EQ(ZR_BigInt::ModWord(v, 3), 0u);
  EXPECT_EQ(ZR_BigInt::ModWord(v, 5), (1 + 5) % 5u);
  EXPECT_EQ(ZR_BigInt::ModWord(v, 8), 5u);
  EXPECT_EQ(ZR_BigInt::ModWord(v, 7), 0u);  // 2^64 = (2^3)^21 * 2 = 2 (mod 7)
  EXPECT_EQ(ZR_BigInt::ModWord(v, 11), (5 + 5) % 11u);  // 2^64 = 2^(10*6+4) = 16 = 5 (mod 11)
  // Floored as well: -7 = 3 * -3 + 2. On the next line a zero divisor gives 0 instead of trapping.
  EXPECT_EQ(ZR_BigInt::ModWord(Small(-7), 3), 2u);
  EXPECT_EQ(ZR_BigInt::ModWord(v, 0), 0u);
}

TEST(BigInt, ModExpEdges) {
  // An exponent of zero gives 1, for an odd modulus here and an even one below.
  EXPECT_EQ(ZR_BigInt::ModExp(Small(12345), ZR_BigInt(), Small(97)), Small(1));
  EXPECT_EQ(ZR_BigInt::ModExp(Small(12345), ZR_BigInt(), Small(96)), Small(1));
  // Everything is 0 modulo 1.
  EXPECT_EQ(ZR_BigInt::ModExp(Small(3), Small(5), Small(1)), Small(0));
  EXPECT_EQ(ZR_BigInt::ModExp(Small(3), Small(200), Small(1000)), Small(1));  // 3^200 mod 1000 (even)
  EXPECT_EQ(ZR_BigInt::ModExp(Small(4), Small(13), Small(497)), Small(445));
  EXPECT_EQ(ZR_BigInt::ModExp(Small(-4), Small(3), Small(7)), Small(6));  // -64 mod 7
  // A zero modulus yields a value without storage.
  EXPECT_FALSE(ZR_BigInt::ModExp(Small(4), Small(13), ZR_BigInt()).HasStorage());
}

// Add, subtract, multiply, divide, modulo and modular exponentiation against
// GMP on random operands from 32 to 4096 bits.
TEST(BigInt, AgreesWithGmp) {
  gmp_randstate_t rng;
  gmp_randinit_mt(rng);
  gmp_randseed_ui(rng, 20261212);
  Mpz a, b, m, expect, expect2, got, got2;
  // The sizes sit on and around 32-bit word boundaries, where carries and word counts change.
  const int sizes[] = {32, 33, 63, 64, 65, 96, 128, 160, 255, 512, 1000, 1024, 2048, 3072, 4096};
  for (int bits_a : sizes) {
    for (int bits_b : sizes) {
      for (int kind = 0; kind < 6; ++kind) {
        RandomOperand(a.v, rng, bits_a, kind);
        // The kinds of b run 0, 1, 0, 1, 0, 1 against 0, 1, 2, 0, 1, 2 for a, so the six rounds
        // use six different pairs.
        RandomOperand(b.v, rng, bits_b, kind / 2 + kind);
        const ZR_BigInt za = FromMpz(a.v), zb = FromMpz(b.v);
        SCOPED_TRACE(Str(a.v) + " , " + Str(b.v));

        mpz_add(expect.v, a.v, b.v);
        ToMpz(got.v, ZR_BigInt::Add(za, zb));
        ASSERT_EQ(mpz_cmp(got.v, expect.v), 0) << "add";

        mpz_sub(expect.v, a.v, b.v);
        ToMpz(got.v, ZR_BigInt::Subtract(za, zb));
        ASSERT_EQ(mpz_cmp(got.v, expect.v), 0) << "subtract";

        mpz_mul(expect.v, a.v, b.v);
        ToMpz(got.v, ZR_BigInt::Multiply(za, zb));
        ASSERT_EQ(mpz_cmp(got.v, expect.v), 0) << "multiply";

        // Floored division, for a non-negative and for a negative dividend.
        for (int neg = 0; neg < 2; ++neg) {
          // The second pass negates a and restores it at the end, so the operands stay as reported
          // by the trace.
          if (neg) mpz_neg(a.v, a.v);
          const ZR_BigInt zs = FromMpz(a.v);
          mpz_fdiv_qr(expect.v, expect2.v, a.v, b.v);
          ZR_BigInt q, r;
          ZR_BigInt::Divide(zs, zb, &q, &r);
          ToMpz(got.v, q);
          ToMpz(got2.v, r);
          ASSERT_EQ(mpz_cmp(got.v, expect.v), 0) << "quotient " << neg;
          ASSERT_EQ(mpz_cmp(got2.v, expect2.v), 0) << "remainder " << neg;
          ToMpz(got2.v, ZR_BigInt::Mod(zs, zb));
          ASSERT_EQ(mpz_cmp(got2.v, expect2.v), 0) << "mod " << neg;
          if (neg) mpz_neg(a.v, a.v);
        }
      }
    }
  }
  gmp_randclear(rng);
}

TEST(BigInt, ModExpAgreesWithGmp) {
  gmp_randstate_t rng;
  gmp_randinit_mt(rng);
  gmp_randseed_ui(rng, 4242);
  Mpz base, e, m, expect, got;
  struct Size {
    int mod_bits, exp_bits, trials;
  };
  // The exponent lengths reach each window size from 1 to 7: 17 bits use 1, 24 use 2, 70 use 3,
  // 197 use 4, 512 use 5, 1024 use 6 and 1500 use 7.
  const Size sizes[] = {{32, 17, 20},   {33, 24, 20},   {64, 64, 20},     {65, 70, 20},
                        {128, 128, 10}, {256, 197, 10}, {512, 512, 6},    {1024, 1024, 4},
                        {2048, 17, 4},  {2048, 2048, 2}, {3072, 1500, 1}, {4096, 4096, 1}};
  for (const Size& s : sizes) {
    for (int t = 0; t < s.trials; ++t) {
      for (int odd = 0; odd < 2; ++odd) {
        RandomOperand(m.v, rng, s.mod_bits, t);
        // Each trial runs with an even and an odd modulus.
        if (odd) mpz_setbit(m.v, 0); else mpz_clrbit(m.v, 0);
        // Clearing the low bit can leave 0; the modulus is raised to at least 2, or 3 for the odd
        // case.
        if (mpz_cmp_ui(m.v, 2) < 0) mpz_set_ui(m.v, 2 + odd);
        // The base may be up to 40 bits longer than the modulus, so ModExp has to cope with a base
        // that is not yet reduced.
        RandomOperand(base.v, rng, s.mod_bits + (t % 3) * 20, t + 1);
        RandomOperand(e.v, rng, s.exp_bits, t + 2);
        SCOPED_TRACE(std::to_string(s.mod_bits) + " bits, odd " + std::to_string(odd));
        mpz_powm(expect.v, base.v, e.v, m.v);
        ToMpz(got.v, ZR_BigInt::ModExp(FromMpz(base.v), FromMpz(e.v), FromMpz(m.v)));
        ASSERT_EQ(mpz_cmp(got.v, expect.v), 0) << Str(m.v);
      }
    }
  }
  gmp_randclear(rng);
}
