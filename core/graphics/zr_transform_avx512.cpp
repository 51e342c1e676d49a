// 24-bpp transposition in blocks of 16 x 16 pixels. Each source row's 16
// pixels (48 bytes) sit in one 512-bit register; four rounds of two-register
// byte permutes swap ever smaller off-diagonal blocks of pixels between
// register pairs (8 x 8, 4 x 4, 2 x 2, then single pixels, in the order
// 1, 2, 4, 8 of the pair distance), after which register k holds result row
// k. Each result row is stored as 32 + 16 bytes, so no store leaves it.
#include "core/graphics/zr_transform_avx512.h"

#include <immintrin.h>

#include "core/graphics/zr_transform_ssse3.h"

namespace {

// Permute operands of the round with pair distance d = 1 << s: the first
// register of a pair keeps its pixels p with bit s clear and takes pixel
// p - d of the second where bit s is set; the second keeps pixels with bit
// s set and takes pixel p + d of the first where it is clear. Operand
// bytes of 64 and more select the second register.
struct Rounds {
  alignas(64) uint8_t first[4][64];
  alignas(64) uint8_t second[4][64];
  Rounds() : first(), second() {
    for (int s = 0; s < 4; ++s) {
      const int d = 1 << s;
      for (int p = 0; p < 16; ++p)
        for (int b = 0; b < 3; ++b) {
          first[s][3 * p + b] = static_cast<uint8_t>((p & d) ? 64 + 3 * (p - d) + b : 3 * p + b);
          second[s][3 * p + b] = static_cast<uint8_t>((p & d) ? 64 + 3 * p + b : 3 * (p + d) + b);
        }
    }
  }
};

const Rounds& TheRounds() {
  static const Rounds rounds;
  return rounds;
}

template <int S>
inline __attribute__((always_inline)) void Round(__m512i r[16], __m512i first, __m512i second) {
  constexpr int d = 1 << S;
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) {
    if (j & d) continue;
    const __m512i a = r[j], b = r[j + d];
    r[j] = _mm512_permutex2var_epi8(a, first, b);
    r[j + d] = _mm512_permutex2var_epi8(a, second, b);
  }
}

}  // namespace

int ZR_TransposeTile24Avx512(const uint8_t* const* rows, int xs, uint8_t* out, size_t destPitch,
                             int srcWidth, bool flipY, int y, int end) {
  if (srcWidth < 16) return y;
  const int stop = y + ((end - y) & ~15);
  const int groups = xs & ~15;
  const Rounds& k = TheRounds();
  __m512i first[4], second[4];
  for (int s = 0; s < 4; ++s) {
    first[s] = _mm512_load_si512(k.first[s]);
    second[s] = _mm512_load_si512(k.second[s]);
  }
  const size_t rowBytes = static_cast<size_t>(srcWidth) * 3;
  const __mmask64 kBlockBytes = 0xFFFFFFFFFFFFull;  // 48
  size_t lane[16];
  for (int j = 0; j < 16; ++j) lane[j] = static_cast<size_t>(flipY ? 15 - j : j) * destPitch;
  // Sixteen source rows at a time down the tile, so each source row is read
  // along while the block's result rows take 48 bytes each.
  for (int i = 0; i < groups; i += 16) {
    const uint8_t* const* r16 = rows + i;
    uint8_t* col = out + static_cast<size_t>(i) * 3;
    for (int yy = y; yy < stop; yy += 16, col += 16 * destPitch) {
      const int c = flipY ? srcWidth - 16 - yy : yy;  // first source column of the block
      const size_t at = static_cast<size_t>(c) * 3;
      __m512i r[16];
      if (at + 64 <= rowBytes) {
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) r[j] = _mm512_loadu_si512(r16[j] + at);
      } else {
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) r[j] = _mm512_maskz_loadu_epi8(kBlockBytes, r16[j] + at);
      }
      Round<0>(r, first[0], second[0]);
      Round<1>(r, first[1], second[1]);
      Round<2>(r, first[2], second[2]);
      Round<3>(r, first[3], second[3]);
#pragma GCC unroll 16
      for (int j = 0; j < 16; ++j) {
        uint8_t* o = col + lane[j];
        // (The zero-masking extracts with every lane kept: the plain ones
        // draw a false uninitialised-value warning from the compiler.)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm512_maskz_extracti64x4_epi64(0xF, r[j], 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32),
                         _mm512_maskz_extracti32x4_epi32(0xF, r[j], 2));
      }
    }
  }
  // The tile's last columns, fewer than 16, four rows at a time.
  if (groups < xs && stop > y)
    ZR_TransposeTile24Ssse3(rows + groups, xs - groups, out + static_cast<size_t>(groups) * 3,
                            destPitch, srcWidth, flipY, y, stop);
  return stop;
}
