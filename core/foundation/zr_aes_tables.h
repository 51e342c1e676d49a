// Rijndael tables, computed at compile time from the field GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x + 1 (FIPS 197 sections 4 and 5.1.1).
#pragma once

#include <array>
#include <cstdint>

namespace zr_aes {

constexpr uint8_t XTime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

// Multiplicative inverse as x^254; 0 maps to 0.
constexpr uint8_t GfInverse(uint8_t x) {
  uint8_t r = 1;
  uint8_t p = x;
  for (int e = 254; e; e >>= 1) {
    if (e & 1) r = GfMul(r, p);
    p = GfMul(p, p);
  }
  return x ? r : 0;
}

constexpr uint8_t Rotl8(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// S-box: inverse followed by the affine transform (FIPS 197 5.1.1).
constexpr std::array<uint8_t, 256> MakeSBox() {
  std::array<uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) {
    uint8_t b = GfInverse(static_cast<uint8_t>(i));
    s[i] = static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

constexpr std::array<uint8_t, 256> MakeInvSBox() {
  std::array<uint8_t, 256> inv{};
  for (int i = 0; i < 256; ++i) inv[kSBox[i]] = static_cast<uint8_t>(i);
  return inv;
}

constexpr std::array<uint8_t, 256> kInvSBox = MakeInvSBox();

constexpr uint32_t Pack(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

constexpr uint32_t RotR8(uint32_t x) { return (x >> 8) | (x << 24); }

// Combined SubBytes + MixColumns column for one input byte in row 0; the
// tables for rows 1..3 are byte rotations of it.
struct RoundTables {
  uint32_t t[4][256];
};

constexpr RoundTables MakeEncTables() {
  RoundTables r{};
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kSBox[i];
    uint32_t w = Pack(GfMul(s, 2), s, s, GfMul(s, 3));
    for (int k = 0; k < 4; ++k) {
      r.t[k][i] = w;
      w = RotR8(w);
    }
  }
  return r;
}

// Inverse SubBytes + InvMixColumns.
constexpr RoundTables MakeDecTables() {
  RoundTables r{};
  for (int i = 0; i < 256; ++i) {
    uint8_t s = kInvSBox[i];
    uint32_t w = Pack(GfMul(s, 14), GfMul(s, 9), GfMul(s, 13), GfMul(s, 11));
    for (int k = 0; k < 4; ++k) {
      r.t[k][i] = w;
      w = RotR8(w);
    }
  }
  return r;
}

constexpr RoundTables kEnc = MakeEncTables();
constexpr RoundTables kDec = MakeDecTables();

}  // namespace zr_aes
