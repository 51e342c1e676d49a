// MD5 message digest (RFC 1321).
#include <cstring>

#include "core/foundation/zr_digest.h"
#include "core/foundation/zr_digest_p.h"

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Left rotations of each round, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The count n has to stay within 1 to 31, since a 32-bit shift by 32 is undefined. The table
// kShift holds 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one 64-byte block into the four chaining words. The block is only read, and needs no
// alignment.
void Transform(uint32_t state[4], const uint8_t* block) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Words are built low byte first, so the result is the same on any host byte order. Widening
    // each byte before the shift keeps a high byte out of the sign bit of an int.
    m[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) |
           (uint32_t{block[4 * i + 2]} << 16) | (uint32_t{block[4 * i + 3]} << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // The round number i >> 4 picks the mixing function and the order in which message words are
    // taken. At i = 17, round 1, g = (5 * 17 + 1) & 15 = 6.
    switch (i >> 4) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        g = (5 * i + 1) & 15;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) & 15;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) & 15;
        break;
    }
    // The four variables move one place per step. The old d is saved first because it becomes the
    // next a, and b is computed last from the still unchanged a.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kT[i] + m[g], kShift[i >> 4][i & 3]);
    a = t;
  }
  // Adding the old state chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void ZR_MD5Start(ZR_MD5Context* ctx) {
  ctx->bit_count[0] = ctx->bit_count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void ZR_MD5Update(ZR_MD5Context* ctx, const uint8_t* data, uint32_t length) {
  if (length == 0) return;
  // Taken before the count is raised, because it must tell where the new bytes start in the block.
  const uint32_t used = (ctx->bit_count[0] >> 3) & 63;
  // The 64-bit bit count is kept in two words. A wrapped sum shows the carry, and length >> 29
  // adds the bits that length << 3 drops: 0x20000000 bytes add 0 to the low word and 1 to the high
  // one.
  const uint32_t low = ctx->bit_count[0] + (length << 3);
  if (low < ctx->bit_count[0]) ++ctx->bit_count[1];
  ctx->bit_count[0] = low;
  ctx->bit_count[1] += length >> 29;
  // The bit count keeps how much the block holds.
  ZR_DigestFeed(ctx->block, used, data, length,
                [ctx](const uint8_t* block) { Transform(ctx->state, block); });
}

void ZR_MD5Finish(ZR_MD5Context* ctx, uint8_t digest[16]) {
  uint8_t count[8];
  // The length is saved before padding, since the padding also goes through ZR_MD5Update and
  // raises the count.
  for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(ctx->bit_count[i >> 2] >> (8 * (i & 3)));
  static const uint8_t kPad[64] = {0x80};
  const uint32_t used = (ctx->bit_count[0] >> 3) & 63;
  // Padding stops 8 bytes short of a block end to leave room for the length. With 60 bytes held,
  // 60 more make 120 and the count fills 128; with 56 held, all 64 bytes of kPad are used.
  ZR_MD5Update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
  ZR_MD5Update(ctx, count, 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(ctx->state[i >> 2] >> (8 * (i & 3)));
}

void ZR_MD5Generate(const uint8_t* data, uint32_t length, uint8_t digest[16]) {
  ZR_MD5Context ctx;
  ZR_MD5Start(&ctx);
  ZR_MD5Update(&ctx, data, length);
  ZR_MD5Finish(&ctx, digest);
}
