// AES in CBC mode on the processor's AES instructions. The schedules are the
// context's own (big-endian words); the instructions take them as bytes.
#include <emmintrin.h>
#include <wmmintrin.h>

#include "core/foundation/zr_aes.h"
#include "core/foundation/zr_crypto_hw.h"

namespace {

__m128i WordsToBlock(const uint32_t* w) {
  alignas(16) uint8_t b[16];
  for (int j = 0; j < 4; ++j) {
    b[4 * j] = static_cast<uint8_t>(w[j] >> 24);
    b[4 * j + 1] = static_cast<uint8_t>(w[j] >> 16);
    b[4 * j + 2] = static_cast<uint8_t>(w[j] >> 8);
    b[4 * j + 3] = static_cast<uint8_t>(w[j]);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(b));
}

void BlockToWords(__m128i v, uint32_t* w) {
  alignas(16) uint8_t b[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(b), v);
  for (int j = 0; j < 4; ++j)
    w[j] = (uint32_t{b[4 * j]} << 24) | (uint32_t{b[4 * j + 1]} << 16) |
           (uint32_t{b[4 * j + 2]} << 8) | b[4 * j + 3];
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

void ZR_AESCbcEncryptNi(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, size_t blocks) {
  const int nr = ctx->Nr;
  __m128i k[15];
  for (int r = 0; r <= nr; ++r) k[r] = WordsToBlock(ctx->enc_keys + 4 * r);
  __m128i chain = WordsToBlock(ctx->iv);
  for (size_t b = 0; b < blocks; ++b, src += 16, dest += 16) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load(src), chain), k[0]);
    for (int r = 1; r < nr; ++r) x = _mm_aesenc_si128(x, k[r]);
    chain = _mm_aesenclast_si128(x, k[nr]);
    Store(dest, chain);
  }
  BlockToWords(chain, ctx->iv);
}

// Blocks do not depend on each other when decrypting: eight go through the
// rounds together, so that the unit's pipeline stays full.
void ZR_AESCbcDecryptNi(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, size_t blocks) {
  const int nr = ctx->Nr;
  __m128i k[15];
  for (int r = 0; r <= nr; ++r) k[r] = WordsToBlock(ctx->dec_keys + 4 * r);
  __m128i chain = WordsToBlock(ctx->iv);
  size_t b = 0;
  for (; b + 8 <= blocks; b += 8, src += 128, dest += 128) {
    __m128i c[8], x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      c[j] = Load(src + 16 * j);
      x[j] = _mm_xor_si128(c[j], k[0]);
    }
    for (int r = 1; r < nr; ++r) {
      const __m128i key = k[r];
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesdec_si128(x[j], key);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) x[j] = _mm_aesdeclast_si128(x[j], k[nr]);
    // Every ciphertext block is loaded before the first store, so that the
    // destination may be the source.
    Store(dest, _mm_xor_si128(x[0], chain));
#pragma GCC unroll 8
    for (int j = 1; j < 8; ++j) Store(dest + 16 * j, _mm_xor_si128(x[j], c[j - 1]));
    chain = c[7];
  }
  for (; b < blocks; ++b, src += 16, dest += 16) {
    const __m128i c = Load(src);
    __m128i x = _mm_xor_si128(c, k[0]);
    for (int r = 1; r < nr; ++r) x = _mm_aesdec_si128(x, k[r]);
    Store(dest, _mm_xor_si128(_mm_aesdeclast_si128(x, k[nr]), chain));
    chain = c;
  }
  BlockToWords(chain, ctx->iv);
}
