// Loading and reading 16-bit element vectors in the SSE tests.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>

namespace zr_test {

using Lanes = std::array<int, 8>;

inline __m128i Vec(const Lanes& v) {
  return _mm_setr_epi16(int16_t(v[0]), int16_t(v[1]), int16_t(v[2]), int16_t(v[3]),
                        int16_t(v[4]), int16_t(v[5]), int16_t(v[6]), int16_t(v[7]));
}
inline __m128i Splat(int v) { return _mm_set1_epi16(int16_t(v)); }

// The eight 16-bit elements read as T.
template <typename T>
inline Lanes Elements16(__m128i v) {
  alignas(16) T e[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(e), v);
  Lanes out;
  for (int i = 0; i < 8; ++i) out[i] = e[i];
  return out;
}
// Elements as unsigned 16-bit values.
inline Lanes U16(__m128i v) { return Elements16<uint16_t>(v); }
// Elements as signed 16-bit values.
inline Lanes S16(__m128i v) { return Elements16<int16_t>(v); }
inline std::array<int, 4> S32(__m128i v) {
  alignas(16) int32_t e[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(e), v);
  return {e[0], e[1], e[2], e[3]};
}
inline __m128i Vec32(const std::array<int, 4>& v) { return _mm_setr_epi32(v[0], v[1], v[2], v[3]); }

}  // namespace zr_test
