// Mersenne twister with 848 state words and middle offset 456.
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_random.h"

namespace {

constexpr int kN = 848;
constexpr int kM = 456;
constexpr uint32_t kMatrix = 0x9908B0DF;
constexpr uint32_t kUpper = 0x80000000;
constexpr uint32_t kLower = 0x7FFFFFFF;

// Joins the top bit of one word with the low 31 bits of the next, then mixes the result into the
// far word.
inline uint32_t Twist(uint32_t upper_of, uint32_t lower_of, uint32_t far) {
  const uint32_t y = (upper_of & kUpper) | (lower_of & kLower);
  return far ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0);
}

// Works in place, so the ascending order matters: the first loop reads old words 456 ahead, while
// the second reads words already renewed in this pass, starting at i = 392 with s[0]. The last
// word wraps round to the new s[0] and s[455].
void Regenerate(uint32_t* s) {
  int i = 0;
  for (; i < kN - kM; ++i) s[i] = Twist(s[i], s[i + 1], s[i + kM]);
  for (; i < kN - 1; ++i) s[i] = Twist(s[i], s[i + 1], s[i - (kN - kM)]);
  s[kN - 1] = Twist(s[kN - 1], s[0], s[kM - 1]);
}

}  // namespace

ZR_MTRandomState* ZR_MTRandomCreate(uint32_t seed) {
  auto* st = static_cast<ZR_MTRandomState*>(ZR_MemAlloc(1, sizeof(ZR_MTRandomState), 0));
  if (!st) return nullptr;
  st->state[0] = seed;
  for (uint32_t i = 1; i < kN; ++i) {
    const uint32_t prev = st->state[i - 1];
    st->state[i] = 1812433253u * (prev ^ (prev >> 30)) + i;
  }
  st->seeded = 1;
  // An index of 848 marks the block as used up, so the first ZR_MTRandomNext regenerates before it
  // gives a value.
  st->index = kN;
  return st;
}

uint32_t ZR_MTRandomNext(ZR_MTRandomState* st) {
  if (st->index < 0 || st->index >= kN) {
    if (st->index > kN && !st->seeded) return 0;
    Regenerate(st->state);
    st->index = 0;
  }
  uint32_t y = st->state[st->index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680;
  y ^= (y << 15) & 0xEFC60000;
  y ^= y >> 18;
  return y;
}
