// 24-bpp transposition in blocks of 4 x 4 pixels: each source row's four
// pixels are widened to 32-bit lanes by a byte shuffle, the block is turned
// by 32-bit unpacks, and each result row is packed back to 12 bytes.
#include "core/graphics/zr_transform_ssse3.h"

#include <tmmintrin.h>

#include <cstring>

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void Store12(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  memcpy(p + 8, &tail, 4);
}

}  // namespace

int ZR_TransposeTile24Ssse3(const uint8_t* const* rows, int xs, uint8_t* out, size_t destPitch,
                            int srcWidth, bool flipY, int y, int end) {
  // A 16-byte load covers the block's 12 bytes and the 4 after them, or,
  // for the last columns of a row, the 4 before them.
  if (srcWidth < 8) return y;
  const int stop = y + ((end - y) & ~3);
  const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i widenHigh =
      _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const int groups = xs & ~3;
  size_t lane[4];
  for (int k = 0; k < 4; ++k) lane[k] = static_cast<size_t>(flipY ? 3 - k : k) * destPitch;
  for (int i = 0; i < groups; i += 4) {
    const uint8_t* r0 = rows[i];
    const uint8_t* r1 = rows[i + 1];
    const uint8_t* r2 = rows[i + 2];
    const uint8_t* r3 = rows[i + 3];
    // A result row's 16-byte store spills 4 bytes into the next group,
    // written after it; the tile's last group stores exactly 12.
    const bool last = i + 4 == xs;
    uint8_t* col = out + static_cast<size_t>(i) * 3;
    for (int yy = y; yy < stop; yy += 4, col += 4 * destPitch) {
      const int c = flipY ? srcWidth - 4 - yy : yy;  // first source column of the block
      const bool high = c + 6 > srcWidth;
      const size_t at = static_cast<size_t>(c) * 3 - (high ? 4 : 0);
      const __m128i shuffle = high ? widenHigh : widen;
      const __m128i a = _mm_shuffle_epi8(Load(r0 + at), shuffle);
      const __m128i b = _mm_shuffle_epi8(Load(r1 + at), shuffle);
      const __m128i cc = _mm_shuffle_epi8(Load(r2 + at), shuffle);
      const __m128i d = _mm_shuffle_epi8(Load(r3 + at), shuffle);
      const __m128i ab01 = _mm_unpacklo_epi32(a, b);
      const __m128i cd01 = _mm_unpacklo_epi32(cc, d);
      const __m128i ab23 = _mm_unpackhi_epi32(a, b);
      const __m128i cd23 = _mm_unpackhi_epi32(cc, d);
      // Result row k (lane k: source column c + k), packed to 12 bytes.
      const __m128i p0 = _mm_shuffle_epi8(_mm_unpacklo_epi64(ab01, cd01), narrow);
      const __m128i p1 = _mm_shuffle_epi8(_mm_unpackhi_epi64(ab01, cd01), narrow);
      const __m128i p2 = _mm_shuffle_epi8(_mm_unpacklo_epi64(ab23, cd23), narrow);
      const __m128i p3 = _mm_shuffle_epi8(_mm_unpackhi_epi64(ab23, cd23), narrow);
      if (!last) {
        Store16(col + lane[0], p0);
        Store16(col + lane[1], p1);
        Store16(col + lane[2], p2);
        Store16(col + lane[3], p3);
      } else {
        Store12(col + lane[0], p0);
        Store12(col + lane[1], p1);
        Store12(col + lane[2], p2);
        Store12(col + lane[3], p3);
      }
    }
  }
  for (int i = groups; i < xs; ++i) {
    uint8_t* o = out + static_cast<size_t>(i) * 3;
    for (int yy = y; yy < stop; ++yy, o += destPitch)
      memcpy(o, rows[i] + static_cast<size_t>(flipY ? srcWidth - 1 - yy : yy) * 3, 3);
  }
  return stop;
}
