/*
 * Implements signed big integers as a sign flag plus a magnitude in 32-bit words, lowest word
 * first. The arithmetic functions measure their operands by WordCount, because a stored length may
 * include zero words at the top, take a zeroed result from MakeResult, run the word-array routines
 * of zr_bigint on it and set the sign last. Add and Subtract choose between two magnitude helpers,
 * and Mod goes through ModWord or Divide. Failure travels in the value itself: a result without
 * storage reads as zero, so callers that must tell the two apart test HasStorage.
 */
#include "core/foundation/zr_bigint.h"

#include <cstring>
#include <utility>

#include "core/foundation/zr_bigint_words.h"
#include "core/foundation/zr_memory.h"

using namespace zr_bigint;

int ZR_BigIntRoundupSize(int n) {
  if (n <= 2) return 2;
  if (n <= 4) return 4;
  if (n <= 8) return 8;
  if (n <= 16) return 16;
  if (n <= 32) return 32;
  if (n <= 64) return 64;
  int bits = 0;
  // The bit length of n - 1 is the exponent, so exact powers stay as they are: 128 gives 127, 7
  // bits, 128, while 129 gives 128, 8 bits, 256.
  for (unsigned v = static_cast<unsigned>(n - 1); v; v >>= 1) ++bits;
  return 1 << bits;
}

// The bounds are inclusive: 70 bits still give 3, 71 give 4. ModExp's odd path allocates 2^(w - 1)
// table entries for a window of w, so a larger window also costs memory.
int ZR_ExponentWindowSize(int bits) {
  if (bits <= 17) return 1;
  if (bits <= 24) return 2;
  if (bits <= 70) return 3;
  if (bits <= 197) return 4;
  if (bits <= 539) return 5;
  if (bits <= 1434) return 6;
  return 7;
}

namespace {

// A result of n words (doubling growth), zero-filled, length n; no storage
// on failure.
ZR_BigInt MakeResult(int n) {
  ZR_BigInt r;
  // Zero still gets one word, so a computed zero has storage and differs from a failed allocation.
  if (n < 1) n = 1;
  if (!r.GrowDoubling(n)) return ZR_BigInt();
  r.SetLength(n);
  return r;
}

// Largest word count a value may have: its byte size must stay within the
// memory manager's 31-bit limit.
constexpr int kMaxWords = 0x7FFFFFFF / 8;

}  // namespace

ZR_BigInt::ZR_BigInt(uint32_t word) {
  if (GrowExact(2)) {
    m_pDigits[0] = word;
    m_Length = 1;
  }
}

// Relies on the default member initializers: the assignment begins with Release, which must find a
// null pointer rather than an unset one.
ZR_BigInt::ZR_BigInt(const ZR_BigInt& other) { *this = other; }

ZR_BigInt::ZR_BigInt(ZR_BigInt&& other) noexcept { *this = std::move(other); }

ZR_BigInt& ZR_BigInt::operator=(const ZR_BigInt& other) {
  if (this == &other) return *this;
  // The old words go before the copy is made, so a failed allocation leaves zero here, not the
  // previous value.
  Release();
  if (other.m_Length > 0 && other.m_pDigits && GrowExact(other.m_Length)) {
    memcpy(m_pDigits, other.m_pDigits, static_cast<size_t>(other.m_Length) * sizeof(uint32_t));
    m_Length = other.m_Length;
    m_Sign = other.m_Sign;
  }
  return *this;
}

ZR_BigInt& ZR_BigInt::operator=(ZR_BigInt&& other) noexcept {
  if (this == &other) return *this;
  Release();
  m_Capacity = other.m_Capacity;
  m_Length = other.m_Length;
  m_pDigits = other.m_pDigits;
  m_Sign = other.m_Sign;
  // The source must forget the words, or its destructor would free the block this object now owns.
  other.m_Capacity = other.m_Length = other.m_Sign = 0;
  other.m_pDigits = nullptr;
  return *this;
}

void ZR_BigInt::Release() {
  ZR_MemFree(m_pDigits, 0);
  m_pDigits = nullptr;
  m_Capacity = 0;
  m_Length = 0;
  m_Sign = 0;
}

bool ZR_BigInt::GrowExact(int n) {
  if (n <= m_Capacity) return true;
  if (n > kMaxWords) return false;
  void* p = ZR_MemRealloc(m_pDigits, static_cast<size_t>(n), sizeof(uint32_t), 0);
  if (!p) return false;
  m_pDigits = static_cast<uint32_t*>(p);
  // Only the added tail is cleared. FromBytes ORs bytes into these words, and PowerOfTwo and
  // ShiftLeft leave their low words unwritten, so all three need the zeros.
  memset(m_pDigits + m_Capacity, 0, static_cast<size_t>(n - m_Capacity) * sizeof(uint32_t));
  m_Capacity = n;
  return true;
}

bool ZR_BigInt::GrowDoubling(int n) {
  if (n <= m_Capacity) return true;
  if (n > kMaxWords) return false;
  // Near the limit, where doubling would exceed kMaxWords, the exact size is used instead.
  return GrowExact(n * 2 <= kMaxWords ? n * 2 : n);
}

ZR_BigInt ZR_BigInt::FromBytes(const uint8_t* bytes, size_t count) {
  ZR_BigInt r;
  while (count > 0 && *bytes == 0) {
    ++bytes;
    --count;
  }
  if (count == 0) return r;
  if (count > static_cast<size_t>(kMaxWords) * 4) return r;
  const int words = static_cast<int>((count + 3) / 4);
  if (!r.GrowExact(ZR_BigIntRoundupSize(words))) return r;
  // The length takes the rounded size, so top words may be zero: 9 bytes need 3 words and get
  // length 4.
  r.m_Length = r.m_Capacity;
  for (size_t i = 0; i < count; ++i) {
    // Reads from the last byte, the least significant one. The bytes 01 02 03 04 05 become word 0
    // = 0x02030405 and word 1 = 0x01.
    const uint8_t b = bytes[count - 1 - i];
    r.m_pDigits[i / 4] |= uint32_t{b} << (8 * (i % 4));
  }
  return r;
}

ZR_BigInt ZR_BigInt::PowerOfTwo(int k) {
  if (k < 0 || k / 32 + 1 > kMaxWords) return ZR_BigInt();
  ZR_BigInt r = MakeResult(k / 32 + 1);
  // For k = 37 the result has 2 words, with bit 5 of word 1 set.
  if (r.HasStorage()) r.m_pDigits[k / 32] = uint32_t{1} << (k % 32);
  return r;
}

bool ZR_BigInt::SetByte(int index, uint8_t byte) {
  if (index < 0) return false;
  const int words = index / 4 + 1;
  if (!GrowDoubling(words)) return false;
  // The length is set even when that shortens the number: after index 8, a write to index 0 leaves
  // length 1. When filling a number, the highest index has to come last.
  m_Length = words;
  const int shift = 8 * (index % 4);
  m_pDigits[index / 4] = (m_pDigits[index / 4] & ~(uint32_t{0xFF} << shift)) | (uint32_t{byte} << shift);
  return true;
}

int ZR_BigInt::GetBit(int k) const {
  if (k < 0 || k / 32 >= m_Length) return 0;
  return (m_pDigits[k / 32] >> (k % 32)) & 1;
}

int ZR_BigInt::WordCount() const { return m_pDigits ? Significant(m_pDigits, m_Length) : 0; }

int ZR_BigInt::BitLength() const {
  const int n = WordCount();
  if (n == 0) return 0;
  // __builtin_clz is undefined for 0; WordCount guarantees a non-zero top word. The words {0, 1}
  // give 32 + (32 - 31) = 33 bits.
  return 32 * (n - 1) + (32 - __builtin_clz(m_pDigits[n - 1]));
}

int ZR_BigInt::ByteCount() const { return (BitLength() + 7) / 8; }

bool ZR_BigInt::IsOdd() const {
  if (!m_pDigits || m_Length == 0) return true;
  return (m_pDigits[0] & 1) != 0;
}

int ZR_BigInt::CompareMagnitude(const ZR_BigInt& a, const ZR_BigInt& b) {
  const int ba = a.ByteCount();
  const int bb = b.ByteCount();
  // Past this test the byte counts are equal, hence the word counts too, so one n serves both
  // arrays.
  if (ba != bb) return ba < bb ? -1 : 1;
  const int n = a.WordCount();
  if (n == 0) return 0;
  return CompareN(a.m_pDigits, b.m_pDigits, n);
}

int ZR_BigInt::Compare(const ZR_BigInt& a, const ZR_BigInt& b) {
  // A zero with the sign flag set counts as non-negative, so it equals a plain zero.
  const bool na = a.IsNegative() && !a.IsZero();
  const bool nb = b.IsNegative() && !b.IsZero();
  if (na != nb) return na ? -1 : 1;
  const int c = CompareMagnitude(a, b);
  return na ? -c : c;
}

namespace {

// |a| + |b| with the given sign.
ZR_BigInt AddMagnitudes(const ZR_BigInt& a, const ZR_BigInt& b, int sign) {
  const ZR_BigInt* x = &a;
  const ZR_BigInt* y = &b;
  // The word-level Add requires its first operand to be at least as long as the second.
  if (x->WordCount() < y->WordCount()) std::swap(x, y);
  const int nx = x->WordCount();
  const int ny = y->WordCount();
  ZR_BigInt r = MakeResult(nx + 1);
  if (!r.HasStorage()) return r;
  uint32_t* d = r.MutableDigits();
  // The extra word takes the carry: 0xFFFFFFFF + 1 gives {0, 1} and length 2. Without a carry the
  // length drops back to nx.
  d[nx] = Add(d, x->Digits(), nx, y->Digits(), ny);
  r.SetLength(d[nx] ? nx + 1 : (nx ? nx : 1));
  r.SetSign(r.IsZero() ? 0 : sign);
  return r;
}

// ||a| - |b||, with sign_if_a_larger when |a| > |b| and the other sign when
// |a| < |b|.
ZR_BigInt SubtractMagnitudes(const ZR_BigInt& a, const ZR_BigInt& b, int sign_if_a_larger) {
  const int c = ZR_BigInt::CompareMagnitude(a, b);
  const ZR_BigInt* x = c >= 0 ? &a : &b;
  const ZR_BigInt* y = c >= 0 ? &b : &a;
  const int nx = x->WordCount();
  ZR_BigInt r = MakeResult(nx);
  if (!r.HasStorage()) return r;
  if (nx) Sub(r.MutableDigits(), x->Digits(), nx, y->Digits(), y->WordCount());
  // Equal magnitudes keep the sign 0 of a fresh result, so no negative zero arises.
  if (c != 0) r.SetSign(c > 0 ? sign_if_a_larger : !sign_if_a_larger);
  return r;
}

}  // namespace

// With unlike signs the larger magnitude decides the sign: for 3 + (-5), a is the smaller, so its
// sign is flipped and the result is -2.
ZR_BigInt ZR_BigInt::Add(const ZR_BigInt& a, const ZR_BigInt& b) {
  if (a.IsNegative() == b.IsNegative()) return AddMagnitudes(a, b, a.IsNegative());
  return SubtractMagnitudes(a, b, a.IsNegative());
}

// Unlike signs add up, 5 - (-3) = 8. Like signs take the difference, 5 - 8 = -3.
ZR_BigInt ZR_BigInt::Subtract(const ZR_BigInt& a, const ZR_BigInt& b) {
  if (a.IsNegative() != b.IsNegative()) return AddMagnitudes(a, b, a.IsNegative());
  return SubtractMagnitudes(a, b, a.IsNegative());
}

ZR_BigInt ZR_BigInt::Multiply(const ZR_BigInt& a, const ZR_BigInt& b) {
  const int na = a.WordCount();
  const int nb = b.WordCount();
  if (na == 0 || nb == 0) return MakeResult(1);
  if (na + nb > kMaxWords) return ZR_BigInt();
  ZR_BigInt r = MakeResult(na + nb);
  if (!r.HasStorage()) return r;
  // A one-word operand needs a single row; its carry is the top word of the product.
  if (nb == 1) {
    r.MutableDigits()[na] = MulWord(r.MutableDigits(), a.Digits(), na, b.Digits()[0]);
  } else if (na == 1) {
    r.MutableDigits()[nb] = MulWord(r.MutableDigits(), b.Digits(), nb, a.Digits()[0]);
  } else {
    Mul(r.MutableDigits(), a.Digits(), na, b.Digits(), nb);
  }
  r.SetSign(a.IsNegative() != b.IsNegative() ? 1 : 0);
  return r;
}

ZR_BigInt ZR_BigInt::MultiplyWord(const ZR_BigInt& a, uint32_t w) {
  const int na = a.WordCount();
  ZR_BigInt r = MakeResult(na + 1);
  if (!r.HasStorage() || na == 0 || w == 0) return r;
  r.MutableDigits()[na] = MulWord(r.MutableDigits(), a.Digits(), na, w);
  r.SetSign(a.IsNegative());
  return r;
}

ZR_BigInt ZR_BigInt::ShiftLeft(const ZR_BigInt& a, int bits) {
  const int na = a.WordCount();
  if (bits < 0) return ZR_BigInt();
  if (na == 0) return MakeResult(1);
  const int words = bits / 32;
  if (na + words + 1 > kMaxWords) return ZR_BigInt();
  ZR_BigInt r = MakeResult(na + words + 1);
  if (!r.HasStorage()) return r;
  uint32_t* d = r.MutableDigits();
  // Whole words are skipped through the offset, and the remaining 0 to 31 bits are shifted.
  // Shifting 1 by 33 writes 2 into word 1, which is 2^33.
  d[na + words] = ShiftLeftBits(d + words, a.Digits(), na, bits % 32);
  r.SetSign(a.IsNegative());
  return r;
}

uint32_t ZR_BigInt::ModWord(const ZR_BigInt& a, uint32_t d) {
  const int n = a.WordCount();
  if (d == 0 || n == 0) return 0;
  uint32_t r;
  // For a power of two the low word alone decides the remainder, since 2^32 is a multiple of d.
  if ((d & (d - 1)) == 0) {
    r = a.Digits()[0] & (d - 1);
  } else if (d > 5) {
    r = ModWordDirect(a.Digits(), n, d);
  } else {
    // d is 3 or 5: 2^32 = 1 (mod d), so the words' sum has the same
    // remainder.
    uint64_t sum = 0;
    // There are fewer than 2^28 words of less than 2^32 each, so the sum stays below 2^60.
    for (int i = 0; i < n; ++i) sum += a.Digits()[i];
    r = static_cast<uint32_t>(sum % d);
  }
  if (a.IsNegative() && r != 0) r = d - r;
  return r;
}

void ZR_BigInt::Divide(const ZR_BigInt& a, const ZR_BigInt& b, ZR_BigInt* quotient,
                       ZR_BigInt* remainder) {
  const int nb = b.WordCount();
  if (nb == 0) return;
  const int na = a.WordCount();
  ZR_BigInt q, r;
  // Fewer words mean a smaller magnitude: the quotient is 0 and the remainder starts as |a|.
  if (na < nb) {
    q = MakeResult(1);
    r = a;
    r.SetSign(0);
  } else {
    q = MakeResult(na - nb + 1);
    r = MakeResult(nb);
    if (!q.HasStorage() || !r.HasStorage() ||
        !DivMod(q.MutableDigits(), r.MutableDigits(), a.Digits(), na, b.Digits(), nb)) {
      if (quotient) *quotient = ZR_BigInt();
      if (remainder) *remainder = ZR_BigInt();
      return;
    }
  }
  if (a.IsNegative() && !a.IsZero()) {
    // Floored division: q = -(|q| + 1), r = |b| - r when r is not zero.
    if (!r.IsZero()) {
      // For -7 by 3 the magnitudes give q = 2 and r = 1; this turns them into 3 and 2, and the
      // sign set below yields 3 * (-3) + 2 = -7.
      ZR_BigInt one(1);
      q = AddMagnitudes(q, one, 0);
      r = SubtractMagnitudes(b, r, 0);
    }
    q.SetSign(q.IsZero() ? 0 : 1);
  } else {
    q.SetSign(b.IsNegative() && !q.IsZero() ? 1 : 0);
  }
  r.SetSign(0);
  // The outputs are written only after the last read of a and b, so either may be the same object
  // as an operand.
  if (quotient) *quotient = std::move(q);
  if (remainder) *remainder = std::move(r);
}

// A one-word modulus avoids the long division. A zero modulus makes Divide return early, so the
// result has no storage.
ZR_BigInt ZR_BigInt::Mod(const ZR_BigInt& a, const ZR_BigInt& m) {
  if (m.WordCount() == 1) {
    const uint32_t d = m.Digits()[0];
    ZR_BigInt r(ModWord(a, d));
    return r;
  }
  ZR_BigInt r;
  Divide(a, m, nullptr, &r);
  return r;
}
