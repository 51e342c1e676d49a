// Colour transforms.
#include "core/jpeg2000/decode/rv_colour.h"

#include "core/jpeg2000/common/rv_cells.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace rvu_core {

namespace {

// Arithmetic shift of a signed value (defined for negative values).
inline int32_t asr(int32_t v, int n) { return v >> n; }

// Works in place: r receives (R + 2G + B) >> 2, g receives B - G and bl receives R - G. R = 100, G
// = 50, B = 30 gives 230 >> 2 = 57, then -20 and 50. The sums are formed unsigned so that extreme
// 32-bit samples wrap instead of overflowing a signed type.
template <typename T>
void rct_forward(void* a, void* b, void* c, int n) {
  T* r = static_cast<T*>(a);
  T* g = static_cast<T*>(b);
  T* bl = static_cast<T*>(c);
  for (int k = 0; k < n; k++) {
    const int32_t R = r[k], G = g[k], B = bl[k];
    r[k] = T(asr(int32_t(uint32_t(R) + 2u * uint32_t(G) + uint32_t(B)), 2));
    g[k] = T(int32_t(uint32_t(B) - uint32_t(G)));
    bl[k] = T(int32_t(uint32_t(R) - uint32_t(G)));
  }
}

#if defined(__SSE2__)
// Whether the 256-bit forms may run (the processor and the system's saving
// of its registers).
const bool kHaveAvx2 = [] {
  // Loads the processor feature data that the next call reads, so the result does not depend on
  // which static initialiser runs first.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// The 16-bit vector form of rct_inverse sixteen at a time; returns the
// samples done.
__attribute__((target("avx2"))) int rct_inverse_16_avx2(int16_t* y, int16_t* c1, int16_t* c2,
                                                         int n) {
  // Masks out bit 0 of U & V, the carry that is lost when two odd values are halved separately.
  // For U = 3 and V = 5 the halves give 1 + 2 + 1 = 4 and then 4 >> 1 = 2, the same as 8 >> 2;
  // without the carry the result would be 1.
  const __m256i one = _mm256_set1_epi16(1);
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    // All three inputs are loaded before the first store because the outputs overwrite them. The
    // loads and stores accept any alignment.
    const __m256i Y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + k));
    const __m256i U = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c1 + k));
    const __m256i V = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c2 + k));
    const __m256i half =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(U, 1), _mm256_srai_epi16(V, 1)),
                         _mm256_and_si256(_mm256_and_si256(U, V), one));
    const __m256i G = _mm256_sub_epi16(Y, _mm256_srai_epi16(half, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + k), _mm256_add_epi16(V, G));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c1 + k), G);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c2 + k), _mm256_add_epi16(U, G));
  }
  // A multiple of 16; the caller must finish the remaining samples, at most 15.
  return k;
}
#endif

// Undoes rct_forward exactly. The forward Y equals G + ((U + V) >> 2) with U = B - G and V = R -
// G, so subtracting the same floored term recovers G, and adding G to V and U recovers R and B.
// From 57, -20, 50: 30 >> 2 = 7, G = 50, R = 100, B = 30.
template <typename T>
void rct_inverse(void* a, void* b, void* c, int n) {
  T* y = static_cast<T*>(a);
  T* c1 = static_cast<T*>(b);
  T* c2 = static_cast<T*>(c);
  int k = 0;
#if defined(__SSE2__)
  // The 32-bit instantiation must discard this block at compile time, since its pointers do not
  // fit the 16-bit helper; it runs wholly in the scalar loop.
  if constexpr (sizeof(T) == 2) {
    if (kHaveAvx2) k = rct_inverse_16_avx2(y, c1, c2, n);
    // Eight at a time in 16 bits: (U + V) >> 2 is ((U >> 1) + (V >> 1) +
    // (U & V & 1)) >> 1 without leaving 16 bits; the rest wraps as the
    // 16-bit results of the 32-bit sums do.
    const __m128i one = _mm_set1_epi16(1);
    // Continues at the k reached so far. With AVX2 and n = 29, sixteen samples are done above,
    // eight here and five in the scalar loop.
    for (; k + 8 <= n; k += 8) {
      const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + k));
      const __m128i U = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + k));
      const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c2 + k));
      const __m128i half = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(U, 1), _mm_srai_epi16(V, 1)),
                                         _mm_and_si128(_mm_and_si128(U, V), one));
      const __m128i G = _mm_sub_epi16(Y, _mm_srai_epi16(half, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y + k), _mm_add_epi16(V, G));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c1 + k), G);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c2 + k), _mm_add_epi16(U, G));
    }
  }
#endif
  for (; k < n; k++) {
    const int32_t Y = y[k], U = c1[k], V = c2[k];
    // The shift must round towards minus infinity, as in the forward transform; a division by 4
    // would round negative sums differently and lose exactness.
    const int32_t G = int32_t(uint32_t(Y) - uint32_t(asr(int32_t(uint32_t(U) + uint32_t(V)), 2)));
    y[k] = T(int32_t(uint32_t(V) + uint32_t(G)));
    c1[k] = T(G);
    c2[k] = T(int32_t(uint32_t(U) + uint32_t(G)));
  }
}

// Fixed point with 14 fraction bits: the luma weights add up to 16384, so grey input keeps its
// value, and 8192 rounds to nearest. R = 100, G = 50, B = 30 gives Y = 63, then -19 and 26. The
// differences use the rounded Y. No 16-bit input overflows the 32-bit sums.
void ict_forward_16(void* a, void* b, void* c, int n) {
  int16_t* r = static_cast<int16_t*>(a);
  int16_t* g = static_cast<int16_t*>(b);
  int16_t* bl = static_cast<int16_t*>(c);
  for (int k = 0; k < n; k++) {
    const int32_t R = r[k], G = g[k], B = bl[k];
    const int32_t Y = (4899 * R + 9617 * G + 1868 * B + 8192) >> 14;
    r[k] = int16_t(Y);
    g[k] = int16_t(((B - Y) * 9246 + 8192) >> 14);
    bl[k] = int16_t(((R - Y) * 11686 + 8192) >> 14);
  }
}

#if defined(__SSE2__)

// The vector form below sixteen at a time: 256-bit unpacking and packing
// both work within 128-bit halves, so the order is kept.  Returns the
// samples done.
__attribute__((target("avx2"))) int ict_inverse_16_avx2(int16_t* yl, int16_t* cb, int16_t* cr,
                                                         int n) {
  // Each 32-bit lane holds two 16-bit weights: the low half multiplies the first operand of the
  // unpacking below, the high half the second. Here these are Y and Cr.
  const __m256i k_r = _mm256_set1_epi32(int32_t((uint32_t(22970) << 16) | 16384u));
  const __m256i k_b = _mm256_set1_epi32(int32_t((uint32_t(29032) << 16) | 16384u));
  const __m256i k_g1 = _mm256_set1_epi32(int32_t((uint32_t(uint16_t(-5638)) << 16) | 16384u));
  // The low half weighs Cr and the high half multiplies the ones, which adds the rounding term
  // 8192. The uint16_t cast keeps the sign bits of -11700 out of the high half.
  const __m256i k_g2 = _mm256_set1_epi32(int32_t((uint32_t(8192) << 16) | uint16_t(-11700)));
  const __m256i round = _mm256_set1_epi32(8192);
  const __m256i ones = _mm256_set1_epi16(1);
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i Y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yl + k));
    const __m256i Cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb + k));
    const __m256i Cr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr + k));
    const __m256i ycr_l = _mm256_unpacklo_epi16(Y, Cr), ycr_h = _mm256_unpackhi_epi16(Y, Cr);
    const __m256i ycb_l = _mm256_unpacklo_epi16(Y, Cb), ycb_h = _mm256_unpackhi_epi16(Y, Cb);
    const __m256i cr1_l = _mm256_unpacklo_epi16(Cr, ones);
    const __m256i cr1_h = _mm256_unpackhi_epi16(Cr, ones);
    // Rows are red, green and blue. Green adds no separate round, because its second product
    // already contains it.
    __m256i out[3][2] = {
        {_mm256_add_epi32(_mm256_madd_epi16(ycr_l, k_r), round),
         _mm256_add_epi32(_mm256_madd_epi16(ycr_h, k_r), round)},
        {_mm256_add_epi32(_mm256_madd_epi16(ycb_l, k_g1), _mm256_madd_epi16(cr1_l, k_g2)),
         _mm256_add_epi32(_mm256_madd_epi16(ycb_h, k_g1), _mm256_madd_epi16(cr1_h, k_g2))},
        {_mm256_add_epi32(_mm256_madd_epi16(ycb_l, k_b), round),
         _mm256_add_epi32(_mm256_madd_epi16(ycb_h, k_b), round)}};
    int16_t* const dst[3] = {yl, cb, cr};
    // The left shift by 2 drops the top two bits of the sum, and the arithmetic shift by 16 brings
    // bits 14 to 29 down with sign. The values then fit 16 bits, so the pack cannot saturate.
    for (int j = 0; j < 3; j++) {
      // >> 14, then the low 16 bits as a signed value.
      const __m256i lo = _mm256_srai_epi32(_mm256_slli_epi32(out[j][0], 2), 16);
      const __m256i hi = _mm256_srai_epi32(_mm256_slli_epi32(out[j][1], 2), 16);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[j] + k), _mm256_packs_epi32(lo, hi));
    }
  }
  return k;
}
#endif

// Approximate inverse of ict_forward_16, in place: 63, -19, 26 returns 99, 51, 29 rather than 100,
// 50, 30. The vector and scalar paths must give identical results, since one line can pass through
// all of them.
void ict_inverse_16(void* a, void* b, void* c, int n) {
  int16_t* yl = static_cast<int16_t*>(a);
  int16_t* cb = static_cast<int16_t*>(b);
  int16_t* cr = static_cast<int16_t*>(c);
  int k = 0;
#if defined(__SSE2__)
  if (kHaveAvx2) k = ict_inverse_16_avx2(yl, cb, cr, n);
  // Eight at a time: each sum as pairs of 16-bit products added in 32 bits
  // (the rounding term rides on a lane of ones), the same 32-bit values as
  // below, then kept to their low 16 bits as the scalar conversion does.
  const __m128i k_r = _mm_set1_epi32(int32_t((uint32_t(22970) << 16) | 16384u));
  const __m128i k_b = _mm_set1_epi32(int32_t((uint32_t(29032) << 16) | 16384u));
  const __m128i k_g1 = _mm_set1_epi32(int32_t((uint32_t(uint16_t(-5638)) << 16) | 16384u));
  const __m128i k_g2 = _mm_set1_epi32(int32_t((uint32_t(8192) << 16) | uint16_t(-11700)));
  const __m128i round = _mm_set1_epi32(8192);
  const __m128i ones = _mm_set1_epi16(1);
  // The pack saturates, so the low 16 bits are sign-extended first to make it wrap: 40000 becomes
  // -25536, not 32767.
  auto narrow = [](__m128i lo, __m128i hi) {
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
  };
  for (; k + 8 <= n; k += 8) {
    const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yl + k));
    const __m128i Cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + k));
    const __m128i Cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + k));
    // Interleaving puts Y and Cr of one sample side by side, so a single multiply-add yields Y *
    // 16384 + Cr * 22970 for it.
    const __m128i ycr_l = _mm_unpacklo_epi16(Y, Cr), ycr_h = _mm_unpackhi_epi16(Y, Cr);
    const __m128i ycb_l = _mm_unpacklo_epi16(Y, Cb), ycb_h = _mm_unpackhi_epi16(Y, Cb);
    const __m128i cr1_l = _mm_unpacklo_epi16(Cr, ones), cr1_h = _mm_unpackhi_epi16(Cr, ones);
    const __m128i r_l = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ycr_l, k_r), round), 14);
    const __m128i r_h = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ycr_h, k_r), round), 14);
    const __m128i g_l =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ycb_l, k_g1), _mm_madd_epi16(cr1_l, k_g2)), 14);
    const __m128i g_h =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ycb_h, k_g1), _mm_madd_epi16(cr1_h, k_g2)), 14);
    const __m128i b_l = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ycb_l, k_b), round), 14);
    const __m128i b_h = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ycb_h, k_b), round), 14);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yl + k), narrow(r_l, r_h));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + k), narrow(g_l, g_h));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + k), narrow(b_l, b_h));
  }
#endif
  for (; k < n; k++) {
    // Y is scaled by multiplication, which is well defined for negative values too.
    const int32_t y = int32_t(yl[k]) * 16384, Cb = cb[k], Cr = cr[k];
    yl[k] = int16_t((y + 22970 * Cr + 8192) >> 14);
    cb[k] = int16_t((y - 5638 * Cb - 11700 * Cr + 8192) >> 14);
    cr[k] = int16_t((y + 29032 * Cb + 8192) >> 14);
  }
}

// The chroma factors are 0.5 / 0.886 and 0.5 / 0.701, so a unit input range gives differences
// within -0.5 to 0.5. Pure red (1, 0, 0) gives Y = 0.299 and a third output of 0.5. Sums are kept
// in double and narrowed only when stored.
void ict_forward_float(void* a, void* b, void* c, int n) {
  float* r = static_cast<float*>(a);
  float* g = static_cast<float*>(b);
  float* bl = static_cast<float*>(c);
  for (int k = 0; k < n; k++) {
    const double R = r[k], G = g[k], B = bl[k];
    const double Y = 0.587 * G + 0.299 * R + 0.114 * B;
    r[k] = float(Y);
    g[k] = float((B - Y) * 0.5643340857787811);
    bl[k] = float((R - Y) * 0.7132667617689015);
  }
}

// The inputs are copied to locals first, since storing red overwrites the Y that green and blue
// still need.
void ict_inverse_float(void* a, void* b, void* c, int n) {
  float* yl = static_cast<float*>(a);
  float* cb = static_cast<float*>(b);
  float* cr = static_cast<float*>(c);
  for (int k = 0; k < n; k++) {
    const double Y = yl[k], Cb = cb[k], Cr = cr[k];
    yl[k] = float(Y + 1.4020000000000001 * Cr);
    cb[k] = float(Y - 0.7141362862010222 * Cr - 0.3441362862010222 * Cb);
    cr[k] = float(Y + 1.772 * Cb);
  }
}

// Slot numbers are fixed positions that rvu_ycc_to_rgb_lines hard-codes; reordering the entries
// means changing its selection as well.
rvu_colour_routine table[8];

// Fills the slots during static initialisation. Until then they are null, so no initialiser that
// may run earlier can call through the table.
struct table_filler {
  table_filler() {
    table[0] = rct_forward<int16_t>;
    table[1] = ict_inverse_float;
    table[2] = ict_inverse_16;
    table[3] = rct_forward<int32_t>;
    table[4] = rct_inverse<int32_t>;
    table[5] = rct_inverse<int16_t>;
    table[6] = ict_forward_16;
    table[7] = ict_forward_float;
  }
};
const table_filler filler;

}  // namespace

const rvu_colour_routine* const rvu_colour_transform_table = table;

// Converts in place. A negative count means the full width of c0, and zero does nothing. Only c0
// is consulted for format and width, so c1 and c2 must hold the same sample type and at least
// count samples.
void rvu_ycc_to_rgb_lines(rvu_sample_line& c0, rvu_sample_line& c1,
                          rvu_sample_line& c2, int count) {
  if (count < 0) count = c0.width;
  if (count <= 0) return;
  const bool shorts = (c0.flags & rvu_sample_line::SHORTS) != 0;
  const bool rev = (c0.flags & rvu_sample_line::REVERSIBLE) != 0;
  // 16-bit lines use slot 5 when reversible and 2 otherwise; the rest use slot 4 for 32-bit
  // integers when reversible and slot 1 for floats.
  const int slot = shorts ? (rev ? 5 : 2) : (rev ? 4 : 1);
  table[slot](c0.buf, c1.buf, c2.buf, count);
}

}  // namespace rvu_core
