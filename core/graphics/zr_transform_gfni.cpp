// 1-bpp transposition in blocks of 32 source rows by 64 columns. The bytes of
// each eight rows are turned so that a 64-bit lane holds one source byte of
// all eight rows; GF2P8AFFINEQB with a lane of single bits as the operand
// then turns each lane's 8 x 8 bits, giving eight result bytes; the four
// groups' bytes are interleaved into 4-byte result rows (or, for 64 source
// rows, two such blocks into 8-byte result rows).
#include "core/graphics/zr_transform_gfni.h"

#include <immintrin.h>

#include <cstring>

bool ZR_TransposeHasGfni() {
  static const bool has = __builtin_cpu_supports("gfni") && __builtin_cpu_supports("sse4.1");
  return has;
}

namespace {

// 32 source rows at `at`: quads[p][q] holds result rows 16p + 4q .. + 3,
// 4 bytes each (rows 0-7 of the 32 in the first byte).
inline __attribute__((always_inline)) void TurnRows32(const uint8_t* const* rows, size_t at,
                                                      __m128i quads[4][4]) {
  // Byte i of the operand is bit 7 - i: result byte i of a lane takes bit
  // 7 - i (pixel i) of each row, row 0 in the top bit.
  const __m128i pixels = _mm_set1_epi64x(0x0102040810204080ll);
  // turned[g][p]: lanes for source bytes 2p and 2p + 1 of rows 8g .. 8g + 7;
  // byte t of lane h is result row 8 (2p + h) + t.
  __m128i turned[4][4];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const uint8_t* const* r = rows + 8 * g;
    __m128i x[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) x[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r[k] + at));
    const __m128i a0 = _mm_unpacklo_epi8(x[0], x[1]);
    const __m128i a1 = _mm_unpacklo_epi8(x[2], x[3]);
    const __m128i a2 = _mm_unpacklo_epi8(x[4], x[5]);
    const __m128i a3 = _mm_unpacklo_epi8(x[6], x[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1);
    const __m128i b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
    const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
    turned[g][0] = _mm_gf2p8affine_epi64_epi8(pixels, _mm_unpacklo_epi32(b0, b2), 0);
    turned[g][1] = _mm_gf2p8affine_epi64_epi8(pixels, _mm_unpackhi_epi32(b0, b2), 0);
    turned[g][2] = _mm_gf2p8affine_epi64_epi8(pixels, _mm_unpacklo_epi32(b1, b3), 0);
    turned[g][3] = _mm_gf2p8affine_epi64_epi8(pixels, _mm_unpackhi_epi32(b1, b3), 0);
  }
#pragma GCC unroll 4
  for (int p = 0; p < 4; ++p) {
    const __m128i e0 = _mm_unpacklo_epi8(turned[0][p], turned[1][p]);
    const __m128i e1 = _mm_unpackhi_epi8(turned[0][p], turned[1][p]);
    const __m128i f0 = _mm_unpacklo_epi8(turned[2][p], turned[3][p]);
    const __m128i f1 = _mm_unpackhi_epi8(turned[2][p], turned[3][p]);
    quads[p][0] = _mm_unpacklo_epi16(e0, f0);
    quads[p][1] = _mm_unpackhi_epi16(e0, f0);
    quads[p][2] = _mm_unpacklo_epi16(e1, f1);
    quads[p][3] = _mm_unpackhi_epi16(e1, f1);
  }
}

}  // namespace

void ZR_TransposeRowsBy64Gfni(const uint8_t* const* rows, size_t at, uint8_t* out,
                              size_t destPitch) {
  __m128i quads[4][4];
  TurnRows32(rows, at, quads);
#pragma GCC unroll 4
  for (int p = 0; p < 4; ++p) {
    uint8_t* o = out + static_cast<size_t>(16 * p) * destPitch;
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q, o += 4 * destPitch) {
      const int w0 = _mm_cvtsi128_si32(quads[p][q]);
      const int w1 = _mm_extract_epi32(quads[p][q], 1);
      const int w2 = _mm_extract_epi32(quads[p][q], 2);
      const int w3 = _mm_extract_epi32(quads[p][q], 3);
      memcpy(o, &w0, 4);
      memcpy(o + destPitch, &w1, 4);
      memcpy(o + 2 * destPitch, &w2, 4);
      memcpy(o + 3 * destPitch, &w3, 4);
    }
  }
}

void ZR_TransposeRowsBy64x64Gfni(const uint8_t* const* rows, size_t at, uint8_t* out,
                                 size_t destPitch) {
  __m128i first[4][4], second[4][4];
  TurnRows32(rows, at, first);
  TurnRows32(rows + 32, at, second);
#pragma GCC unroll 4
  for (int p = 0; p < 4; ++p) {
    uint8_t* o = out + static_cast<size_t>(16 * p) * destPitch;
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q, o += 4 * destPitch) {
      // Result rows 16p + 4q .. + 3: rows 0-31's 4 bytes, then rows 32-63's.
      const __m128i lo = _mm_unpacklo_epi32(first[p][q], second[p][q]);
      const __m128i hi = _mm_unpackhi_epi32(first[p][q], second[p][q]);
      const long long w[4] = {_mm_cvtsi128_si64(lo), _mm_extract_epi64(lo, 1),
                              _mm_cvtsi128_si64(hi), _mm_extract_epi64(hi, 1)};
      memcpy(o, &w[0], 8);
      memcpy(o + destPitch, &w[1], 8);
      memcpy(o + 2 * destPitch, &w[2], 8);
      memcpy(o + 3 * destPitch, &w[3], 8);
    }
  }
}
