// SHA-1 message digest (FIPS 180).
#include <cstring>

#include "core/foundation/zr_crypto_hw.h"
#include "core/foundation/zr_digest.h"
#include "core/foundation/zr_digest_p.h"

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t h[5], const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = (uint32_t{block[4 * t]} << 24) | (uint32_t{block[4 * t + 1]} << 16) |
           (uint32_t{block[4 * t + 2]} << 8) | block[4 * t + 3];
  }
  // Each further word depends on four earlier ones, so the 16 input words must be in place first.
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // Captures a to e by reference, whereas the caller computes f from their values before the step
  // shifts them.
  auto step = [&](uint32_t f, uint32_t k, uint32_t wt) {
    const uint32_t temp = Rotl(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  };
#pragma GCC unroll 20
  for (int t = 0; t < 20; ++t) step((b & c) | (~b & d), 0x5A827999, w[t]);
#pragma GCC unroll 20
  for (int t = 20; t < 40; ++t) step(b ^ c ^ d, 0x6ED9EBA1, w[t]);
#pragma GCC unroll 20
  for (int t = 40; t < 60; ++t) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[t]);
#pragma GCC unroll 20
  for (int t = 60; t < 80; ++t) step(b ^ c ^ d, 0xCA62C1D6, w[t]);
  // Adding to the old state, rather than replacing it, chains this block to those before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void ZR_SHA1Start(ZR_SHA1Context* ctx) {
  ctx->h[0] = 0x67452301;
  ctx->h[1] = 0xEFCDAB89;
  ctx->h[2] = 0x98BADCFE;
  ctx->h[3] = 0x10325476;
  ctx->h[4] = 0xC3D2E1F0;
  ctx->block_bytes = 0;
  ctx->byte_count[0] = ctx->byte_count[1] = 0;
}

void ZR_SHA1Update(ZR_SHA1Context* ctx, const uint8_t* data, uint32_t length) {
  if (length == 0) return;
  const uint32_t low = ctx->byte_count[0] + length;
  // A sum smaller than the old count means the low word wrapped: 0xFFFFFFF0 + 0x20 gives 0x10, so
  // one is carried into the high word.
  if (low < ctx->byte_count[0]) ++ctx->byte_count[1];
  ctx->byte_count[0] = low;
  const uint32_t held =
      ZR_DigestFeed(ctx->block, static_cast<uint32_t>(ctx->block_bytes), data, length,
                    [ctx](const uint8_t* block) {
                      // Both branches update the same h from one 64-byte block, so the choice can
                      // be made per block.
                      if (ZR_CryptoUseShaNi())
                        ZR_SHA1CompressNi(ctx->h, block, 1);
                      else
                        Transform(ctx->h, block);
                    });
  ctx->block_bytes = static_cast<int32_t>(held);
}

void ZR_SHA1Finish(ZR_SHA1Context* ctx, uint8_t digest[20]) {
  // Bit count = byte count * 8, big-endian.
  const uint32_t hi = (ctx->byte_count[1] << 3) | (ctx->byte_count[0] >> 29);
  // The count is taken before the padding, because the ZR_SHA1Update calls below advance
  // byte_count too.
  const uint32_t lo = ctx->byte_count[0] << 3;
  uint8_t count[8];
  for (int i = 0; i < 4; ++i) {
    count[i] = static_cast<uint8_t>(hi >> (24 - 8 * i));
    count[4 + i] = static_cast<uint8_t>(lo >> (24 - 8 * i));
  }
  static const uint8_t kPad[64] = {0x80};
  const uint32_t used = static_cast<uint32_t>(ctx->block_bytes);
  // Pads to 56 bytes modulo 64, leaving room for the 8 count bytes. With 3 bytes held, 53 are
  // added; with 60 held, 60 are added, which runs into a second block.
  ZR_SHA1Update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
  ZR_SHA1Update(ctx, count, 8);
  // Writes each word with its high byte first: i = 5 takes h[1] shifted right by 16.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(ctx->h[i >> 2] >> (24 - 8 * (i & 3)));
}

void ZR_SHA1Generate(const uint8_t* data, uint32_t length, uint8_t digest[20]) {
  ZR_SHA1Context ctx;
  ZR_SHA1Start(&ctx);
  ZR_SHA1Update(&ctx, data, length);
  ZR_SHA1Finish(&ctx, digest);
}
