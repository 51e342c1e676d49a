// Word-array arithmetic under ZR_BigInt: little-endian arrays of 32-bit
// words with explicit lengths. Internal to the big-integer code.
#pragma once

#include <cstdint>

#include "core/foundation/zr_memory.h"

namespace zr_bigint {

// Significant length: n less the leading zero words.
inline int Significant(const uint32_t* a, int n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

// -1, 0, 1 for a against b, both of n words.
int CompareN(const uint32_t* a, const uint32_t* b, int n);

// r = a + b (na >= nb); r has na words; returns the carry.
uint32_t Add(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb);
// r = a - b (na >= nb); r has na words; returns the borrow.
uint32_t Sub(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb);
// r[0..n) = a * w; returns the carry word.
uint32_t MulWord(uint32_t* r, const uint32_t* a, int n, uint32_t w);
// r[0..n) += a * w; returns the carry word.
uint32_t MulAddWord(uint32_t* r, const uint32_t* a, int n, uint32_t w);
// r[0..na+nb) = a * b (schoolbook); r must not overlap a or b.
void Mul(uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb);
// r[0..2n) = a * a; r must not overlap a.
void Sqr(uint32_t* r, const uint32_t* a, int n);
// r[0..n) = (a * b) mod 2^(32n), with a and b of n words.
void MulLow(uint32_t* r, const uint32_t* a, const uint32_t* b, int n);
// Shifts by 0..31 bits in place-safe directions; return the bits shifted out.
uint32_t ShiftLeftBits(uint32_t* r, const uint32_t* a, int n, int bits);
uint32_t ShiftRightBits(uint32_t* r, const uint32_t* a, int n, int bits);
// Remainder of a by the word d (d != 0), from the top word down.
uint32_t ModWordDirect(const uint32_t* a, int n, uint32_t d);

// Quotient and remainder of magnitudes a (na words) by b (nb words,
// b[nb - 1] != 0, na >= nb): q gets na - nb + 1 words, r gets nb words.
// Either output may be null. False when scratch storage cannot be had.
bool DivMod(uint32_t* q, uint32_t* r, const uint32_t* a, int na, const uint32_t* b, int nb);

// Scratch words from the memory manager, freed on scope exit.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { ZR_MemFree(m_p, 0); }
  // n zeroed words; false on failure.
  bool Alloc(int n);
  uint32_t* get() const { return m_p; }
  uint32_t& operator[](int i) const { return m_p[i]; }

 private:
  uint32_t* m_p = nullptr;
};

}  // namespace zr_bigint
