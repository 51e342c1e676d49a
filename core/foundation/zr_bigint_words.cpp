/*
 * Does the arithmetic on raw word arrays, lowest word first, with lengths supplied by the caller.
 * Carries and borrows pass through 64-bit intermediates, and what does not fit the result array is
 * returned. Products are built from MulAddWord rows; DivMod uses the shift routines to scale its
 * operands and to scale the remainder back. Apart from Scratch, which DivMod uses for working
 * copies, nothing here allocates, so the caller must size each result beforehand.
 */
#include "core/foundation/zr_bigint_words.h"

#include <cstring>

namespace zr_bigint {

bool Scratch::Alloc(int n) {
  // An earlier block is freed first, so a repeated Alloc does not leak, but its contents are gone
  // even if the new allocation fails.
  ZR_MemFree(m_p, 0);
  m_p = nullptr;
  if (n <= 0) n = 1;
  m_p = static_cast<uint32_t*>(ZR_MemAlloc(static_cast<size_t>(n), sizeof(uint32_t), 0));
  if (!m_p) return false;
  memset(m_p, 0, static_cast<size_t>(n) * sizeof(uint32_t));
  return true;
}

int CompareN(const uint32_t* a, const uint32_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

// Each index is read before it is written, so r may be the same array as a or b.
uint32_t Add(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb) {
  uint64_t carry = 0;
  int i = 0;
  for (; i < nb; ++i) {
    carry += uint64_t{a[i]} + b[i];
    r[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  for (; i < na; ++i) {
    carry += a[i];
    r[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  return static_cast<uint32_t>(carry);
}

uint32_t Sub(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb) {
  uint32_t borrow = 0;
  int i = 0;
  for (; i < nb; ++i) {
    const uint64_t d = uint64_t{a[i]} - b[i] - borrow;
    r[i] = static_cast<uint32_t>(d);
    // A negative difference wraps around and sets bit 63: 0 - 1 stores 0xFFFFFFFF and borrows 1
    // from the next word.
    borrow = static_cast<uint32_t>(d >> 63);
  }
  for (; i < na; ++i) {
    const uint64_t d = uint64_t{a[i]} - borrow;
    r[i] = static_cast<uint32_t>(d);
    borrow = static_cast<uint32_t>(d >> 63);
  }
  return borrow;
}

uint32_t MulWord(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    carry += uint64_t{a[i]} * w;
    r[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  return static_cast<uint32_t>(carry);
}

uint32_t MulAddWord(uint32_t* r, const uint32_t* a, int n, uint32_t w) {
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    // This cannot overflow: (2^32 - 1)^2 plus two terms of at most 2^32 - 1 is at most 2^64 - 1.
    carry += uint64_t{a[i]} * w + r[i];
    r[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  return static_cast<uint32_t>(carry);
}

void Mul(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb) {
  // The longer operand runs in the inner loop of each row.
  if (na < nb) {
    const uint32_t* t = a;
    a = b;
    b = t;
    const int tn = na;
    na = nb;
    nb = tn;
  }
  memset(r, 0, static_cast<size_t>(na + nb) * sizeof(uint32_t));
  for (int j = 0; j < nb; ++j) {
    // The row's carry is assigned, not added, because earlier rows reach no further than word na +
    // j - 1. A skipped row leaves the zero from memset there.
    if (b[j]) r[na + j] = MulAddWord(r + j, a, na, b[j]);
  }
}

void Sqr(uint32_t* r, const uint32_t* a, int n) {
  // The products a[i] * a[j] for i < j once, doubled, plus the squares.
  memset(r, 0, static_cast<size_t>(2 * n) * sizeof(uint32_t));
  for (int i = 0; i + 1 < n; ++i) {
    if (a[i]) r[n + i] = MulAddWord(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  }
  // For a = {3, 2} the cross product 6 in word 1 doubles to 12; adding the squares 9 and 4 gives
  // {9, 12, 4, 0}. Doubling loses no bit, as twice the cross sum is at most a * a, which fits 2n
  // words.
  ShiftLeftBits(r, r, 2 * n, 1);
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t sq = uint64_t{a[i]} * a[i];
    carry += uint64_t{r[2 * i]} + static_cast<uint32_t>(sq);
    r[2 * i] = static_cast<uint32_t>(carry);
    carry >>= 32;
    carry += uint64_t{r[2 * i + 1]} + (sq >> 32);
    r[2 * i + 1] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
}

void MulLow(uint32_t* r, const uint32_t* a, const uint32_t* b, int n) {
  memset(r, 0, static_cast<size_t>(n) * sizeof(uint32_t));
  for (int j = 0; j < n; ++j) {
    // Each row stops at word n - 1 and its carry is dropped, since it would count only from
    // 2^(32n) upwards.
    if (b[j]) MulAddWord(r + j, a, n - j, b[j]);
  }
}

uint32_t ShiftLeftBits(uint32_t* r, const uint32_t* a, int n, int bits) {
  // Handled apart because a shift by 32 - 0 = 32 bits is undefined for a 32-bit word.
  if (bits == 0) {
    if (r != a) memmove(r, a, static_cast<size_t>(n) * sizeof(uint32_t));
    return 0;
  }
  uint32_t out = 0;
  // Runs from the top down, as word i needs a[i - 1] unchanged when r and a are the same array.
  for (int i = n - 1; i >= 0; --i) {
    const uint32_t w = a[i];
    if (i == n - 1) out = w >> (32 - bits);
    r[i] = (w << bits) | (i > 0 ? a[i - 1] >> (32 - bits) : 0);
  }
  return out;
}

uint32_t ShiftRightBits(uint32_t* r, const uint32_t* a, int n, int bits) {
  if (bits == 0) {
    if (r != a) memmove(r, a, static_cast<size_t>(n) * sizeof(uint32_t));
    return 0;
  }
  // The lost bits come back at the top of the word: shifting 3 right by 1 returns 0x80000000.
  uint32_t out = n > 0 ? a[0] << (32 - bits) : 0;
  for (int i = 0; i < n; ++i) {
    r[i] = (a[i] >> bits) | (i + 1 < n ? a[i + 1] << (32 - bits) : 0);
  }
  return out;
}

uint32_t ModWordDirect(const uint32_t* a, int n, uint32_t d) {
  uint64_t rem = 0;
  // The remainder stays below d, so after the shift it still fits 64 bits.
  for (int i = n - 1; i >= 0; --i) rem = ((rem << 32) | a[i]) % d;
  return static_cast<uint32_t>(rem);
}

// Knuth, TAOCP vol. 2, 4.3.1, algorithm D, with 32-bit digits.
bool DivMod(uint32_t* q, uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb) {
  // Long division below reads the divisor's two top words, so a single word takes this path.
  // Dividing {5, 1} by 2 carries remainder 1 down and gives q = {0x80000002, 0} and r = 1.
  if (nb == 1) {
    const uint32_t d = b[0];
    uint64_t rem = 0;
    for (int i = na - 1; i >= 0; --i) {
      const uint64_t cur = (rem << 32) | a[i];
      if (q) q[i] = static_cast<uint32_t>(cur / d);
      rem = cur % d;
    }
    if (r) r[0] = static_cast<uint32_t>(rem);
    return true;
  }
  Scratch un, vn;
  if (!un.Alloc(na + 1) || !vn.Alloc(nb)) return false;
  // Scaling both operands until the divisor's top bit is set keeps the quotient estimates close;
  // the dividend may spill into one extra word.
  const int s = __builtin_clz(b[nb - 1]);
  ShiftLeftBits(vn.get(), b, nb, s);
  un[na] = ShiftLeftBits(un.get(), a, na, s);

  const uint64_t base = uint64_t{1} << 32;
  const uint64_t vtop = vn[nb - 1];
  const uint64_t vnext = vn[nb - 2];
  for (int j = na - nb; j >= 0; --j) {
    const uint64_t num = (uint64_t{un[j + nb]} << 32) | un[j + nb - 1];
    uint64_t qhat = num / vtop;
    uint64_t rhat = num % vtop;
    // The divisor's second word corrects the estimate. Once rhat reaches 2^32 the test can no
    // longer hold, and the shift of rhat would overflow.
    while (qhat >= base || qhat * vnext > ((rhat << 32) | un[j + nb - 2])) {
      --qhat;
      rhat += vtop;
      if (rhat >= base) break;
    }
    // un[j .. j+nb] -= qhat * vn.
    uint64_t carry = 0;
    int64_t borrow = 0;
    for (int i = 0; i < nb; ++i) {
      const uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      const int64_t t = static_cast<int64_t>(un[i + j]) - borrow - static_cast<int64_t>(p & 0xFFFFFFFF);
      un[i + j] = static_cast<uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    const int64_t t = static_cast<int64_t>(un[j + nb]) - borrow - static_cast<int64_t>(carry);
    un[j + nb] = static_cast<uint32_t>(t);
    if (t < 0) {
      // The estimate was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
      for (int i = 0; i < nb; ++i) {
        c += uint64_t{un[i + j]} + vn[i];
        un[i + j] = static_cast<uint32_t>(c);
        c >>= 32;
      }
      // The carry out of this word is dropped; it cancels the borrow that made t negative.
      un[j + nb] += static_cast<uint32_t>(c);
    }
    if (q) q[j] = static_cast<uint32_t>(qhat);
  }
  // The remainder is below the divisor, so it fits un[0..nb).
  if (r) ShiftRightBits(r, un.get(), nb, s);
  return true;
}

}  // namespace zr_bigint
