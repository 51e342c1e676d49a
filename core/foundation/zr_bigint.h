// Arbitrary-precision integers with the arithmetic public-key verification
// needs, and RSA-SHA1 signature verification over them.
//
// Storage comes from the memory manager. Nothing is reported: an allocation
// failure leaves a result without storage (zero), and a division by zero
// leaves its outputs untouched.
#pragma once

#include <cstddef>
#include <cstdint>

// Word counts are rounded up to 2, 4, 8, 16, 32, 64, then the next power of
// two.
int ZR_BigIntRoundupSize(int n);

// Sliding-window size for an exponent of the given bit length.
int ZR_ExponentWindowSize(int bits);

class ZR_BigInt {
 public:
  ZR_BigInt() = default;                // zero, no storage
  explicit ZR_BigInt(uint32_t word);    // storage of 2 words, length 1
  ZR_BigInt(const ZR_BigInt& other);    // the other's length, words and sign
  ZR_BigInt(ZR_BigInt&& other) noexcept;
  ZR_BigInt& operator=(const ZR_BigInt& other);
  ZR_BigInt& operator=(ZR_BigInt&& other) noexcept;
  ~ZR_BigInt() { Release(); }

  // Frees the words; capacity and length 0.
  void Release();

  // Big-endian magnitude; leading zero bytes are skipped.
  static ZR_BigInt FromBytes(const uint8_t* bytes, size_t count);
  static ZR_BigInt PowerOfTwo(int k);
  // Replaces byte `index` (0 = least significant), growing to index / 4 + 1
  // words and setting that length. False when the storage cannot be had.
  bool SetByte(int index, uint8_t byte);

  int GetBit(int k) const;
  int BitLength() const;
  int ByteCount() const;  // significant bytes
  int WordCount() const;  // significant words
  // Zero without storage counts as odd; callers never ask it of zero.
  bool IsOdd() const;
  bool IsNegative() const { return m_Sign != 0; }
  bool IsZero() const { return WordCount() == 0; }
  bool HasStorage() const { return m_pDigits != nullptr; }

  int Capacity() const { return m_Capacity; }
  int Length() const { return m_Length; }
  const uint32_t* Digits() const { return m_pDigits; }

  static int CompareMagnitude(const ZR_BigInt& a, const ZR_BigInt& b);
  static int Compare(const ZR_BigInt& a, const ZR_BigInt& b);
  bool operator==(const ZR_BigInt& o) const { return Compare(*this, o) == 0; }
  bool operator!=(const ZR_BigInt& o) const { return Compare(*this, o) != 0; }
  bool operator>=(const ZR_BigInt& o) const { return Compare(*this, o) >= 0; }

  static ZR_BigInt Add(const ZR_BigInt& a, const ZR_BigInt& b);
  static ZR_BigInt Subtract(const ZR_BigInt& a, const ZR_BigInt& b);
  static ZR_BigInt Multiply(const ZR_BigInt& a, const ZR_BigInt& b);
  static ZR_BigInt MultiplyWord(const ZR_BigInt& a, uint32_t w);
  static ZR_BigInt ShiftLeft(const ZR_BigInt& a, int bits);
  // Remainder by a word, in [0, d); a negative value with a non-zero
  // remainder r gives d - r. d = 0 gives 0.
  static uint32_t ModWord(const ZR_BigInt& a, uint32_t d);
  // Floored division with a non-negative remainder. Nothing when b is 0.
  static void Divide(const ZR_BigInt& a, const ZR_BigInt& b, ZR_BigInt* quotient,
                     ZR_BigInt* remainder);
  static ZR_BigInt Mod(const ZR_BigInt& a, const ZR_BigInt& m);
  // base^exponent mod modulus (modulus > 0): Montgomery arithmetic with
  // sliding windows for an odd modulus, the binary method for an even one.
  static ZR_BigInt ModExp(const ZR_BigInt& base, const ZR_BigInt& exponent,
                          const ZR_BigInt& modulus);

  // Internal: storage management for the arithmetic routines.
  bool GrowExact(int n);     // to n words, zero-filled, old words kept
  bool GrowDoubling(int n);  // when fewer than n: 2n words
  uint32_t* MutableDigits() { return m_pDigits; }
  void SetLength(int n) { m_Length = n; }
  void SetSign(int s) { m_Sign = s; }

 private:
  int32_t m_Capacity = 0;
  int32_t m_Length = 0;
  uint32_t* m_pDigits = nullptr;
  int32_t m_Sign = 0;
};

// Verifies an RSA signature over the message: valid exactly when
// signature^e mod n equals the bare SHA-1 digest of the message as an
// integer (no padding around it). The key blob holds the modulus and then
// the public exponent, each as a 4-byte big-endian byte count and that many
// magnitude bytes; every count is checked against key_blob_len. An
// allocation failure is a failed verification.
bool ZR_RSAVerifySHA1(const uint8_t* message, uint32_t message_len, const uint8_t* signature,
                      uint32_t signature_len, const uint8_t* key_blob, uint32_t key_blob_len);
