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

// Blocks do not depend on each other when decrypting: four go through the
// rounds together.
void ZR_AESCbcDecryptNi(ZR_AESContext* ctx, uint8_t* dest, const uint8_t* src, size_t blocks) {
  const int nr = ctx->Nr;
  __m128i k[15];
  for (int r = 0; r <= nr; ++r) k[r] = WordsToBlock(ctx->dec_keys + 4 * r);
  __m128i chain = WordsToBlock(ctx->iv);
  size_t b = 0;
  for (; b + 4 <= blocks; b += 4, src += 64, dest += 64) {
    const __m128i c0 = Load(src), c1 = Load(src + 16), c2 = Load(src + 32), c3 = Load(src + 48);
    __m128i x0 = _mm_xor_si128(c0, k[0]), x1 = _mm_xor_si128(c1, k[0]);
    __m128i x2 = _mm_xor_si128(c2, k[0]), x3 = _mm_xor_si128(c3, k[0]);
    for (int r = 1; r < nr; ++r) {
      x0 = _mm_aesdec_si128(x0, k[r]);
      x1 = _mm_aesdec_si128(x1, k[r]);
      x2 = _mm_aesdec_si128(x2, k[r]);
      x3 = _mm_aesdec_si128(x3, k[r]);
    }
    x0 = _mm_aesdeclast_si128(x0, k[nr]);
    x1 = _mm_aesdeclast_si128(x1, k[nr]);
    x2 = _mm_aesdeclast_si128(x2, k[nr]);
    x3 = _mm_aesdeclast_si128(x3, k[nr]);
    Store(dest, _mm_xor_si128(x0, chain));
    Store(dest + 16, _mm_xor_si128(x1, c0));
    Store(dest + 32, _mm_xor_si128(x2, c1));
    Store(dest + 48, _mm_xor_si128(x3, c2));
    chain = c3;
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
