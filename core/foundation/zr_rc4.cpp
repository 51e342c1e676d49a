/*
 * Implements the RC4 stream cipher: the key shuffles a 256-entry table, whose keystream is XORed
 * into the buffer in place, so the same call encrypts and decrypts. Initialise a context once,
 * then crypt consecutive pieces in order, since x, y and the table carry over.
 */
#include "core/foundation/zr_digest.h"

void ZR_RC4Init(ZR_RC4Context* ctx, const uint8_t* key, uint32_t key_len) {
  ctx->x = 0;
  ctx->y = 0;
  int32_t* S = ctx->S;
  for (int i = 0; i < 256; ++i) S[i] = i;
  // Without a key the table stays in identity order.
  if (!key || key_len == 0) return;
  int32_t j = 0;
  uint32_t k = 0;
  for (int i = 0; i < 256; ++i) {
    j = (j + S[i] + key[k]) & 0xFF;
    if (++k == key_len) k = 0;
    const int32_t t = S[i];
    S[i] = S[j];
    S[j] = t;
  }
}

void ZR_RC4Crypt(ZR_RC4Context* ctx, uint8_t* buf, uint32_t length) {
  int32_t x = ctx->x;
  int32_t y = ctx->y;
  int32_t* S = ctx->S;
  for (uint32_t i = 0; i < length; ++i) {
    x = (x + 1) & 0xFF;
    const int32_t a = S[x];
    y = (y + a) & 0xFF;
    const int32_t b = S[y];
    S[x] = b;
    S[y] = a;
    buf[i] ^= static_cast<uint8_t>(S[(a + b) & 0xFF]);
  }
  ctx->x = x;
  ctx->y = y;
}

void ZR_RC4CryptBlock(uint8_t* buf, uint32_t length, const uint8_t* key, uint32_t key_len) {
  ZR_RC4Context ctx;
  ZR_RC4Init(&ctx, key, key_len);
  ZR_RC4Crypt(&ctx, buf, length);
}
