// SHA-1 compression on the processor's SHA instructions.
#include <immintrin.h>

#include "core/foundation/zr_crypto_hw.h"

namespace {

inline __m128i Rounds(__m128i abcd, __m128i e, int group) {
  switch (group / 5) {
    case 0: return _mm_sha1rnds4_epu32(abcd, e, 0);
    case 1: return _mm_sha1rnds4_epu32(abcd, e, 1);
    case 2: return _mm_sha1rnds4_epu32(abcd, e, 2);
    default: return _mm_sha1rnds4_epu32(abcd, e, 3);
  }
}

}  // namespace

void ZR_SHA1CompressNi(uint32_t h[5], const uint8_t* data, size_t blocks) {
  // Words as big-endian: reverse the 16 bytes of each group of four words.
  const __m128i order = _mm_set_epi64x(0x0001020304050607ll, 0x08090A0B0C0D0E0Fll);
  // A in the highest lane, D in the lowest; E in the highest lane of its own.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (size_t b = 0; b < blocks; ++b, data += 64) {
    const __m128i abcdSaved = abcd, eSaved = e0;
    __m128i w[20];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), order);
    for (int i = 4; i < 20; ++i)
      w[i] = _mm_sha1msg2_epu32(
          _mm_xor_si128(_mm_sha1msg1_epu32(w[i - 4], w[i - 3]), w[i - 2]), w[i - 1]);
    __m128i prev = abcd;
    abcd = Rounds(abcd, _mm_add_epi32(e0, w[0]), 0);
#pragma GCC unroll 19
    for (int i = 1; i < 20; ++i) {
      const __m128i e = _mm_sha1nexte_epu32(prev, w[i]);
      prev = abcd;
      abcd = Rounds(abcd, e, i);
    }
    e0 = _mm_sha1nexte_epu32(prev, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
