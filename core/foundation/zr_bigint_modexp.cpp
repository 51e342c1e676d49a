// Modular exponentiation: Montgomery arithmetic with right-to-left sliding
// windows for odd moduli, the binary method for even ones.
#include <cstring>
#include <utility>

#include "core/foundation/zr_bigint.h"
#include "core/foundation/zr_bigint_words.h"
#include "core/foundation/zr_memory.h"

using namespace zr_bigint;

namespace {

// Montgomery arithmetic modulo an odd m of n words (n rounded up), with
// R = 2^(32n) and u = m^-1 mod R. Values in the domain are n-word arrays.
class Montgomery {
 public:
  bool Init(const ZR_BigInt& m) {
    m_N = ZR_BigIntRoundupSize(m.WordCount());
    if (!m_M.Alloc(m_N) || !m_U.Alloc(m_N) || !m_T.Alloc(2 * m_N) || !m_Q.Alloc(m_N) ||
        !m_QM.Alloc(2 * m_N) || !m_Tmp.Alloc(m_N)) {
      return false;
    }
    memcpy(m_M.get(), m.Digits(), static_cast<size_t>(m.WordCount()) * sizeof(uint32_t));
    m_Modulus = m;
    return m_Modulus.HasStorage() && ComputeInverse();
  }

  int Words() const { return m_N; }

  // out = x * R mod m.
  bool ToDomain(const ZR_BigInt& x, uint32_t* out) {
    ZR_BigInt shifted = ZR_BigInt::ShiftLeft(x, 32 * m_N);
    if (!shifted.HasStorage() && !x.IsZero()) return false;
    ZR_BigInt r = ZR_BigInt::Mod(shifted, m_Modulus);
    if (!r.HasStorage()) return false;
    memset(out, 0, static_cast<size_t>(m_N) * sizeof(uint32_t));
    memcpy(out, r.Digits(), static_cast<size_t>(r.WordCount()) * sizeof(uint32_t));
    return true;
  }

  // out = R mod m, the domain's one.
  bool One(uint32_t* out) {
    ZR_BigInt r = ZR_BigInt::Mod(ZR_BigInt::PowerOfTwo(32 * m_N), m_Modulus);
    if (!r.HasStorage()) return false;
    memset(out, 0, static_cast<size_t>(m_N) * sizeof(uint32_t));
    memcpy(out, r.Digits(), static_cast<size_t>(r.WordCount()) * sizeof(uint32_t));
    return true;
  }

  // out = a * b / R mod m; out may alias a or b.
  void Multiply(uint32_t* out, const uint32_t* a, const uint32_t* b) {
    if (a == b)
      Sqr(m_T.get(), a, m_N);
    else
      Mul(m_T.get(), a, m_N, b, m_N);
    Reduce(out);
  }

  // out = x / R mod m (leaving the domain).
  void Leave(uint32_t* out, const uint32_t* x) {
    memset(m_T.get(), 0, static_cast<size_t>(2 * m_N) * sizeof(uint32_t));
    memcpy(m_T.get(), x, static_cast<size_t>(m_N) * sizeof(uint32_t));
    Reduce(out);
  }

 private:
  // u = m^-1 mod 2^(32n) by Newton iteration: v <- v * (2 - m * v), each
  // step doubling the correct low bits.
  bool ComputeInverse() {
    const uint64_t m0 = uint64_t{m_M[0]} | (uint64_t{m_M[1]} << 32);
    uint64_t v = m0 & 7;  // m * m = 1 (mod 8) for odd m
    for (int i = 0; i < 5; ++i) v = v * (2 - m0 * v);
    m_U[0] = static_cast<uint32_t>(v);
    m_U[1] = static_cast<uint32_t>(v >> 32);
    Scratch mv, two_minus;
    if (!mv.Alloc(m_N) || !two_minus.Alloc(m_N)) return false;
    for (int k = 4; k <= m_N; k *= 2) {
      // 2 - m * v mod 2^(32k) is the two's complement of m * v - 2.
      MulLow(mv.get(), m_M.get(), m_U.get(), k);
      for (int i = 0; i < k; ++i) two_minus[i] = ~mv[i];
      const uint32_t three[1] = {3};
      Add(two_minus.get(), two_minus.get(), k, three, 1);  // ~x + 1 + 2
      MulLow(mv.get(), m_U.get(), two_minus.get(), k);
      memcpy(m_U.get(), mv.get(), static_cast<size_t>(k) * sizeof(uint32_t));
    }
    return true;
  }

  // out = T / R mod m for T = m_T (2n words, T < m * R).
  void Reduce(uint32_t* out) {
    const int n = m_N;
    // q = (T mod R) * u mod R, so that q * m = T (mod R).
    MulLow(m_Q.get(), m_T.get(), m_U.get(), n);
    Mul(m_QM.get(), m_Q.get(), n, m_M.get(), n);
    // The low halves of T and q * m are equal, so (T - q * m) / R is the
    // difference of the high halves, plus m when it borrows.
    const uint32_t borrow = Sub(m_Tmp.get(), m_T.get() + n, n, m_QM.get() + n, n);
    if (borrow) Add(m_Tmp.get(), m_Tmp.get(), n, m_M.get(), n);
    memcpy(out, m_Tmp.get(), static_cast<size_t>(n) * sizeof(uint32_t));
  }

  int m_N = 0;
  ZR_BigInt m_Modulus;
  Scratch m_M, m_U, m_T, m_Q, m_QM, m_Tmp;
};

// Right-to-left sliding windows over one exponent.
struct ExponentWindows {
  const ZR_BigInt* exponent = nullptr;
  int bits = 0;
  int w = 1;
  int position = 0;
  int start = -1;
  int value = 1;

  void Init(const ZR_BigInt& e) {
    exponent = &e;
    bits = e.BitLength();
    w = ZR_ExponentWindowSize(bits);
    position = 0;
    Next();
  }

  // Finds the next window at or after the position; start -1 when none.
  void Next() {
    while (position < bits && !exponent->GetBit(position)) ++position;
    if (position >= bits) {
      start = -1;
      return;
    }
    start = position;
    int rest = 0;
    for (int i = w - 1; i >= 1; --i) rest = (rest << 1) | exponent->GetBit(start + i);
    value = 1 + 2 * rest;
    position = start + w;
  }
};

ZR_BigInt FromWords(const uint32_t* w, int n) {
  ZR_BigInt r;
  if (!r.GrowDoubling(n)) return r;
  memcpy(r.MutableDigits(), w, static_cast<size_t>(n) * sizeof(uint32_t));
  r.SetLength(n);
  return r;
}

ZR_BigInt ModExpOdd(const ZR_BigInt& base, const ZR_BigInt& exponent, const ZR_BigInt& m) {
  Montgomery mont;
  if (!mont.Init(m)) return ZR_BigInt();
  const int n = mont.Words();

  ExponentWindows win;
  win.Init(exponent);
  const int buckets = 1 << (win.w - 1);
  Scratch table, s, one;
  if (!table.Alloc(buckets * n) || !s.Alloc(n) || !one.Alloc(n)) return ZR_BigInt();
  if (!mont.One(one.get()) || !mont.ToDomain(base, s.get())) return ZR_BigInt();
  for (int i = 0; i < buckets; ++i) {
    memcpy(table.get() + i * n, one.get(), static_cast<size_t>(n) * sizeof(uint32_t));
  }

  for (int j = 0; win.start >= 0; ++j) {
    if (win.start == j) {
      uint32_t* bucket = table.get() + (win.value - 1) / 2 * n;
      mont.Multiply(bucket, bucket, s.get());
      win.Next();
      if (win.start < 0) break;
    }
    mont.Multiply(s.get(), s.get(), s.get());
  }

  // Combine: the product of T[i]^(2i + 1) as P * P * T[0], with T[i] the
  // suffix products and P the product of T[1..k-1].
  uint32_t* result = table.get();
  if (buckets > 1) {
    for (int i = buckets - 2; i >= 0; --i) {
      mont.Multiply(table.get() + i * n, table.get() + i * n, table.get() + (i + 1) * n);
    }
    uint32_t* p = s.get();
    memcpy(p, table.get() + n, static_cast<size_t>(n) * sizeof(uint32_t));
    for (int i = 2; i < buckets; ++i) mont.Multiply(p, p, table.get() + i * n);
    mont.Multiply(p, p, p);
    mont.Multiply(result, p, result);
  }
  mont.Leave(result, result);
  return FromWords(result, n);
}

ZR_BigInt ModExpEven(const ZR_BigInt& base, const ZR_BigInt& exponent, const ZR_BigInt& m) {
  ZR_BigInt r(1);
  ZR_BigInt s = ZR_BigInt::Mod(base, m);
  if (!r.HasStorage() || !s.HasStorage()) return ZR_BigInt();
  const int bits = exponent.BitLength();
  for (int i = 0; i < bits; ++i) {
    if (exponent.GetBit(i)) {
      r = ZR_BigInt::Mod(ZR_BigInt::Multiply(s, r), m);
      if (!r.HasStorage()) return ZR_BigInt();
    }
    if (i + 1 < bits) {
      s = ZR_BigInt::Mod(ZR_BigInt::Multiply(s, s), m);
      if (!s.HasStorage()) return ZR_BigInt();
    }
  }
  if (bits == 0) r = ZR_BigInt::Mod(r, m);
  return r;
}

}  // namespace

ZR_BigInt ZR_BigInt::ModExp(const ZR_BigInt& base, const ZR_BigInt& exponent,
                            const ZR_BigInt& modulus) {
  if (modulus.IsZero() || modulus.IsNegative()) return ZR_BigInt();
  if (modulus.IsOdd()) return ModExpOdd(base, exponent, modulus);
  return ModExpEven(base, exponent, modulus);
}
