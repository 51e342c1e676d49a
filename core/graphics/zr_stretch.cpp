/*
 * Scales a bitmap to a destination size and hands the clipped part, row by row, to a composer.
 * CZR_ImageStretcher::Start picks an output format and announces it to the composer; Continue then
 * either samples the source rows directly, when the quick flag is set, or runs a CZR_BitmapScaler.
 * The scaler works in two passes: each needed source row is filtered horizontally into
 * CZR_ScanlineCache, then each output row is mixed from cached rows. Weights are 16.16 fixed
 * point, computed in the scaler's Start, so Start must have succeeded before Continue runs. On
 * x86-64, 32-bit ARGB bitmaps take vector versions of both passes if the weights are small enough
 * for 32-bit sums.
 */
#include "core/graphics/zr_stretch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/graphics/zr_bitmapstorer.h"
#include "core/graphics/zr_dib.h"

namespace {

inline uint8_t ClampByte(int64_t sum) {
  // sum is in 16.16 fixed point.
  if (sum <= 0) return 0;
  // 0xFF0000 is 255 in 16.16. Without the cap a sum of 0x1000000 would shift to 256 and wrap to 0
  // in the byte, turning the brightest overshoot black.
  if (sum >= 0xFF0000) return 255;
  return static_cast<uint8_t>(sum >> 16);
}

// 0x10000 is a full weight of 1.0. Filters with negative weights can push the sum outside 0 to 1,
// hence both bounds.
inline int64_t ClampAlphaSum(int64_t sum) { return sum < 0 ? 0 : (sum > 0x10000 ? 0x10000 : sum); }

// Takes a sum of weights already scaled by alpha, not a sum of levels, so it has to multiply by
// 255 where ClampByte does not. Half coverage, 0x8000, gives 8355840 >> 16 = 127, and 0x10000
// gives 255.
inline uint8_t AlphaByte(int64_t alphaSum) { return static_cast<uint8_t>((ClampAlphaSum(alphaSum) * 255) >> 16); }

// Rounds a row up to whole 32-bit words: three pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
// words, so 12 bytes.
int Pitch32(int64_t bits) { return static_cast<int>((bits + 31) / 32 * 4); }

// The largest sum of absolute weights over the records of [from, to).
int64_t WidestWeightSum(const CZR_WeightTable& table, int from, int to) {
  int64_t widest = 0;
  for (int x = from; x < to; ++x) {
    const ZR_PixelWeight* pw = table.GetPixelWeight(x);
    int64_t sum = 0;
    // m_SrcEnd is inclusive, hence the <=. Absolute values are summed because positive and
    // negative weights cancel in the final sum but not in the partial sums, which must fit the
    // lanes as well.
    for (int j = 0; j <= pw->m_SrcEnd - pw->m_SrcStart; ++j) sum += std::llabs(pw->m_Weights[j]);
    if (sum > widest) widest = sum;
  }
  return widest;
}

#if defined(__x86_64__)
bool HasSse41() {
  // The static is initialised on the first call, so the processor is queried once.
  static const bool yes = __builtin_cpu_supports("sse4.1");
  return yes;
}

// w * alpha / 255 truncated towards zero in each lane (|w * alpha| below
// 2^31): 0x80808081 / 2^39 divides any 32-bit magnitude by 255 exactly.
__attribute__((target("sse4.1"))) inline __m128i DivideBy255(__m128i x) {
  const __m128i m = _mm_set1_epi32(static_cast<int>(0x80808081u));
  const __m128i ax = _mm_abs_epi32(x);
  // _mm_mul_epu32 multiplies only lanes 0 and 2 into 64-bit products, so lanes 1 and 3 are shifted
  // down and multiplied separately.
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(ax, m), 39);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(ax, 32), m), 39);
  // The mask 0xCC takes 16-bit words 2, 3, 6 and 7, which are lanes 1 and 3, from the odd results.
  // Dividing the magnitude and putting the sign back afterwards rounds towards zero like C
  // division: -300 gives 300 / 255 = 1, then -1.
  return _mm_sign_epi32(_mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xCC), x);
}

// One destination pixel of the horizontal ARGB pass: the three colours and
// the scaled weight summed in the lanes of one register.
__attribute__((target("sse4.1"))) inline uint32_t HorizontalArgbPixel(const uint8_t* src,
                                                                     const ZR_PixelWeight* pw) {
  const int start = pw->m_SrcStart;
  const int end = pw->m_SrcEnd;
  const int32_t* w = pw->m_Weights - start;
  __m128i acc = _mm_setzero_si128();
  const uint8_t* p = src + static_cast<size_t>(start) * 4;
  for (int j = start; j <= end; ++j, p += 4) {
    uint32_t pixel;
    memcpy(&pixel, p, 4);
    // The product fits an int because the lane passes run only when the widest weight sum is below
    // INT32_MAX / 256.
    const int a = w[j] * static_cast<int>(pixel >> 24) / 255;
    // B, G, R and 1 in the four lanes.
    const __m128i v = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>((pixel & 0xFFFFFF) | 0x1000000)));
    // Lane 3 of v is 1, so it adds up the scaled weights themselves and ends as the alpha sum.
    acc = _mm_add_epi32(acc, _mm_mullo_epi32(v, _mm_set1_epi32(a)));
  }
  int alphaSum = _mm_extract_epi32(acc, 3);
  alphaSum = alphaSum < 0 ? 0 : (alphaSum > 0x10000 ? 0x10000 : alphaSum);
  // The clamp to zero must come before the shift, which is logical and would turn a negative sum
  // into a huge positive level.
  const __m128i c = _mm_srli_epi32(_mm_min_epi32(_mm_max_epi32(acc, _mm_setzero_si128()),
                                                 _mm_set1_epi32(0xFF0000)), 16);
  // Packing narrows the four lanes to bytes with B, G and R in the low three. The fourth byte is
  // masked off below and replaced, since alpha needs its own scaling.
  const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(c, c), c);
  return (static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFF) |
         static_cast<uint32_t>((alphaSum * 255) >> 16) << 24;
}

// A 16.16 sum as a level (as ClampByte gives it) in each lane.
__attribute__((target("sse4.1"))) inline __m128i LevelLanes(__m128i sum) {
  return _mm_srli_epi32(
      _mm_min_epi32(_mm_max_epi32(sum, _mm_setzero_si128()), _mm_set1_epi32(0xFF0000)), 16);
}

// The horizontal pass from and to 32-bit ARGB rows: each tap's weight is
// scaled by the pixel's alpha (truncated, as the scalar pass does) and
// multiplies the colours. Four destination pixels with as many taps run
// together, one channel a register. The weight sums fit 32 bits (checked by
// the caller).
__attribute__((target("sse4.1"))) void HorizontalArgbSse41(const uint8_t* src,
                                                           const CZR_WeightTable& weights,
                                                           int clipLeft, int clipWidth,
                                                           uint8_t* dest) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i whole = _mm_set1_epi32(0x10000);
  // Reads a pixel through memcpy, so the row needs no particular alignment.
  auto load = [src](int x) {
    uint32_t v;
    memcpy(&v, src + static_cast<size_t>(x) * 4, 4);
    return static_cast<int>(v);
  };
  int i = 0;
  for (; i + 4 <= clipWidth; i += 4) {
    const ZR_PixelWeight* p0 = weights.GetPixelWeight(clipLeft + i);
    const ZR_PixelWeight* p1 = weights.GetPixelWeight(clipLeft + i + 1);
    const ZR_PixelWeight* p2 = weights.GetPixelWeight(clipLeft + i + 2);
    const ZR_PixelWeight* p3 = weights.GetPixelWeight(clipLeft + i + 3);
    // n is the index of the last tap, one less than the number of taps, so the tap loop runs to n
    // inclusive.
    const int n = p0->m_SrcEnd - p0->m_SrcStart;
    uint8_t* d = dest + static_cast<size_t>(i) * 4;
    // Taps can only be stepped together when all four pixels have equally many. Otherwise the four
    // are computed one at a time, with the same arithmetic.
    if (p1->m_SrcEnd - p1->m_SrcStart != n || p2->m_SrcEnd - p2->m_SrcStart != n ||
        p3->m_SrcEnd - p3->m_SrcStart != n) {
      const uint32_t out[4] = {HorizontalArgbPixel(src, p0), HorizontalArgbPixel(src, p1),
                               HorizontalArgbPixel(src, p2), HorizontalArgbPixel(src, p3)};
      memcpy(d, out, 16);
      continue;
    }
    __m128i b = zero, g = zero, r = zero, a = zero;
    for (int t = 0; t <= n; ++t) {
      // Lane k holds tap t of destination pixel k, so the four lanes come from different places in
      // the source row.
      const __m128i px = _mm_setr_epi32(load(p0->m_SrcStart + t), load(p1->m_SrcStart + t),
                                        load(p2->m_SrcStart + t), load(p3->m_SrcStart + t));
      const __m128i w = _mm_setr_epi32(p0->m_Weights[t], p1->m_Weights[t], p2->m_Weights[t],
                                       p3->m_Weights[t]);
      const __m128i scaled = DivideBy255(_mm_mullo_epi32(w, _mm_srli_epi32(px, 24)));
      b = _mm_add_epi32(b, _mm_mullo_epi32(scaled, _mm_and_si128(px, low)));
      g = _mm_add_epi32(g, _mm_mullo_epi32(scaled, _mm_and_si128(_mm_srli_epi32(px, 8), low)));
      r = _mm_add_epi32(r, _mm_mullo_epi32(scaled, _mm_and_si128(_mm_srli_epi32(px, 16), low)));
      a = _mm_add_epi32(a, scaled);
    }
    // Does what AlphaByte does, in four lanes; low serves here as the factor 255. The clamp to
    // 0x10000 keeps the product at or below 0xFF0000.
    const __m128i alpha =
        _mm_srli_epi32(_mm_mullo_epi32(_mm_min_epi32(_mm_max_epi32(a, zero), whole), low), 16);
    const __m128i out =
        _mm_or_si128(_mm_or_si128(LevelLanes(b), _mm_slli_epi32(LevelLanes(g), 8)),
                     _mm_or_si128(_mm_slli_epi32(LevelLanes(r), 16), _mm_slli_epi32(alpha, 24)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
  }
  // Handles the last one to three pixels when the width is not a multiple of four.
  for (; i < clipWidth; ++i) {
    const uint32_t out = HorizontalArgbPixel(src, weights.GetPixelWeight(clipLeft + i));
    memcpy(dest + static_cast<size_t>(i) * 4, &out, 4);
  }
}

// Finishes one pixel of the vertical ARGB pass from its sums (three colours
// and alpha): the colours are divided by the alpha sum (exactly: the
// quotients are below 2^31 / 255 over sums below 2^31, and a double
// quotient truncates to the integer quotient while the divisor times 256 is
// below 2^53); with no positive alpha sum they stay as they were.
__attribute__((target("sse4.1"))) inline void FinishArgbPixel(__m128i acc, uint8_t* d) {
  const int l = _mm_extract_epi32(acc, 3);
  const uint8_t alpha = l <= 0 ? 0 : (l >= 0xFF0000 ? 255 : static_cast<uint8_t>(l >> 16));
  // The horizontal pass left the colours multiplied by alpha, so they are divided by the alpha sum
  // here. A sum of zero or less cannot be a divisor.
  if (l > 0) {
    // Negative colour sums become 0 first, as in the scalar loop of VerticalRow.
    const __m128i s = _mm_max_epi32(acc, _mm_setzero_si128());
    const __m128d scale = _mm_set1_pd(255.0), divisor = _mm_set1_pd(static_cast<double>(l));
    const __m128d top = _mm_set1_pd(255.0);
    // The cap comes before the conversion to integers, because a quotient over a very small alpha
    // sum can be too large for 32 bits.
    const __m128d q01 = _mm_min_pd(_mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(s), scale), divisor), top);
    const __m128d q23 = _mm_min_pd(
        _mm_div_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(s, 8)), scale), divisor), top);
    const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(q01), _mm_cvttpd_epi32(q23));
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(q, q), q);
    const uint32_t out = (static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFF) |
                         static_cast<uint32_t>(alpha) << 24;
    memcpy(d, &out, 4);
  } else {
    // d lies in the line buffer that is reused for every row, so the three colour bytes keep what
    // an earlier row left there; the alpha of 0 makes them invisible.
    d[3] = alpha;
  }
}

// The vertical pass over 32-bit ARGB rows: every pixel of the row shares the
// taps' weights, so four pixels are summed at a time.
__attribute__((target("sse4.1"))) void VerticalArgbSse41(const uint8_t* firstRow, size_t rowPitch,
                                                         const int32_t* w, int taps, int width,
                                                         uint8_t* line) {
  int i = 0;
  for (; i + 4 <= width; i += 4) {
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    const uint8_t* p = firstRow + static_cast<size_t>(i) * 4;
    // The taps are consecutive rows exactly rowPitch apart, which holds because the cache stores
    // its rows in one block.
    for (int t = 0; t < taps; ++t, p += rowPitch) {
      const __m128i wv = _mm_set1_epi32(w[t]);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      a0 = _mm_add_epi32(a0, _mm_mullo_epi32(_mm_cvtepu8_epi32(v), wv));
      // Each shift by four more bytes brings the next pixel to the bottom, where the widening
      // instruction takes its four bytes.
      a1 = _mm_add_epi32(a1, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)), wv));
      a2 = _mm_add_epi32(a2, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)), wv));
      a3 = _mm_add_epi32(a3, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12)), wv));
    }
    uint8_t* d = line + static_cast<size_t>(i) * 4;
    FinishArgbPixel(a0, d);
    FinishArgbPixel(a1, d + 4);
    FinishArgbPixel(a2, d + 8);
    FinishArgbPixel(a3, d + 12);
  }
  // The remaining pixels are loaded four bytes at a time, because a 16-byte load could run past
  // the end of the last cached row.
  for (; i < width; ++i) {
    __m128i acc = _mm_setzero_si128();
    const uint8_t* p = firstRow + static_cast<size_t>(i) * 4;
    for (int t = 0; t < taps; ++t, p += rowPitch) {
      uint32_t pixel;
      memcpy(&pixel, p, 4);
      acc = _mm_add_epi32(acc, _mm_mullo_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(pixel))),
                                               _mm_set1_epi32(w[t])));
    }
    FinishArgbPixel(acc, line + static_cast<size_t>(i) * 4);
  }
}

// The vertical ARGB pass with 256-bit registers: two pixels a register for
// the sums, one pixel's four quotients a register of doubles; the same
// integer sums and the same exact quotients as VerticalArgbSse41.
__attribute__((target("avx2"))) inline void FinishArgbPixelAvx2(__m128i acc, uint8_t* d) {
  const int l = _mm_extract_epi32(acc, 3);
  const uint8_t alpha = l <= 0 ? 0 : (l >= 0xFF0000 ? 255 : static_cast<uint8_t>(l >> 16));
  if (l > 0) {
    const __m256d scale = _mm256_set1_pd(255.0);
    const __m256d n = _mm256_cvtepi32_pd(_mm_max_epi32(acc, _mm_setzero_si128()));
    const __m256d q = _mm256_min_pd(
        _mm256_div_pd(_mm256_mul_pd(n, scale), _mm256_set1_pd(static_cast<double>(l))), scale);
    const __m128i v = _mm256_cvttpd_epi32(q);
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
    const uint32_t out = (static_cast<uint32_t>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFF) |
                         static_cast<uint32_t>(alpha) << 24;
    memcpy(d, &out, 4);
  } else {
    d[3] = alpha;
  }
}

__attribute__((target("avx2"))) void VerticalArgbAvx2(const uint8_t* firstRow, size_t rowPitch,
                                                      const int32_t* w, int taps, int width,
                                                      uint8_t* line) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    const uint8_t* p = firstRow + static_cast<size_t>(i) * 4;
    for (int t = 0; t < taps; ++t, p += rowPitch) {
      const __m256i wv = _mm256_set1_epi32(w[t]);
      // lo holds pixels 0 to 3 and hi pixels 4 to 7. Each half of 8 bytes widens to one 256-bit
      // register, so a0 to a3 carry two pixels each.
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(lo), wv));
      a1 = _mm256_add_epi32(a1, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)), wv));
      a2 = _mm256_add_epi32(a2, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(hi), wv));
      a3 = _mm256_add_epi32(a3, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)), wv));
    }
    uint8_t* d = line + static_cast<size_t>(i) * 4;
    // The low half of each register is the earlier pixel, so taking the low half and then the high
    // half keeps the pixels in row order.
    FinishArgbPixelAvx2(_mm256_castsi256_si128(a0), d);
    FinishArgbPixelAvx2(_mm256_extracti128_si256(a0, 1), d + 4);
    FinishArgbPixelAvx2(_mm256_castsi256_si128(a1), d + 8);
    FinishArgbPixelAvx2(_mm256_extracti128_si256(a1, 1), d + 12);
    FinishArgbPixelAvx2(_mm256_castsi256_si128(a2), d + 16);
    FinishArgbPixelAvx2(_mm256_extracti128_si256(a2, 1), d + 20);
    FinishArgbPixelAvx2(_mm256_castsi256_si128(a3), d + 24);
    FinishArgbPixelAvx2(_mm256_extracti128_si256(a3, 1), d + 28);
  }
  // Up to seven pixels are left over, or the whole row if it is narrower than eight. The 128-bit
  // version finishes them, with all pointers moved on by i pixels.
  if (i < width)
    VerticalArgbSse41(firstRow + static_cast<size_t>(i) * 4, rowPitch, w, taps, width - i,
                      line + static_cast<size_t>(i) * 4);
}

bool HasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

// Chooses a format in which averaged pixels can be stored. The low byte is the bits per pixel,
// 0x200 marks alpha and 0x400 four colour channels. One-bit sources grow to 8 bits, because a mix
// of set and clear pixels lies between the two.
uint32_t ZR_StretchOutputFormat(const CZR_DIBSource* source) {
  uint32_t format = source->GetFormat();
  switch (format) {
    case 0x001:
      return 0x008;
    case 0x401:
      return 0x408;
    case 0x101:
      return 0x108;
    case 0x008:
    case 0x208:
    case 0x408:
    case 0x608:
      // Averaging palette indices would give unrelated colours, so a source with a palette is
      // expanded to real colour channels: 0x208 becomes 0x218, for example. Without a palette the
      // byte is itself a level and the format stays.
      if (!source->GetPalette()) return format;
      if (format == 0x008) return 0x018;
      if (format == 0x208) return 0x218;
      if (format == 0x408) return 0x420;
      return 0x620;
    default:
      return format;
  }
}

// ---------------------------------------------------------------------------

CZR_ScanlineCache::~CZR_ScanlineCache() {
  ZR_MemFree(m_pRows, 0);
  ZR_MemFree(m_pAlphaRows, 0);
}

// Allocates room for the given number of rows, the first of which stands for source row firstRow.
// An alphaRowSize of zero means no alpha rows are allocated. Call it once per cache, as it
// overwrites both pointers.
bool CZR_ScanlineCache::Init(int firstRow, int rows, int rowSize, int alphaRowSize) {
  m_FirstRow = firstRow;
  m_RowSize = rowSize;
  m_AlphaRowSize = alphaRowSize;
  m_pRows = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(rows), static_cast<size_t>(rowSize), ZR_MEM_QUIET));
  if (!m_pRows) return false;
  if (alphaRowSize > 0) {
    m_pAlphaRows = static_cast<uint8_t*>(
        ZR_MemAlloc(static_cast<size_t>(rows), static_cast<size_t>(alphaRowSize), ZR_MEM_QUIET));
    // The colour rows stay allocated on this failure; the destructor releases them.
    if (!m_pAlphaRows) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

CZR_BitmapScaler::CZR_BitmapScaler(IZR_ScanlineComposer* composer, const CZR_DIBSource* source,
                                   uint32_t outputFormat, int destWidth, int destHeight, const ZR_IntRect& clip,
                                   int flags)
    : m_OutputFormat(outputFormat),
      m_OutputBpp(outputFormat & 0xFF),
      m_SrcBpp(source->GetBPP()),
      m_SrcAlpha(source->GetFormat() & 0x200),
      m_pComposer(composer),
      m_DestWidth(destWidth),
      m_DestHeight(destHeight),
      m_Clip(clip),
      m_pSource(source),
      m_pSrcPalette(source->GetPalette()),
      m_SrcWidth(source->GetWidth()),
      m_SrcHeight(source->GetHeight()),
      m_SrcPitch(source->GetPitch()),
      m_Flags(flags) {
  const int clipWidth = clip.Width();
  const int64_t lineBytes = Pitch32(static_cast<int64_t>(m_OutputBpp) * clipWidth);
  // True only for an alpha format whose alpha lies in a separate mask. ARGB keeps its alpha inside
  // the pixel and needs no second line.
  const bool alphaMask = m_SrcAlpha && source->AlphaMaskBitmap();
  if (clipWidth > 0 && lineBytes <= 0x7FFFFFFF) {
    m_pLine = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(lineBytes), 1, ZR_MEM_QUIET));
    // For 0x020 the vertical pass writes three of the four bytes of a pixel, so the fourth has to
    // hold 0xFF from the start.
    if (m_pLine) memset(m_pLine, outputFormat == 0x020 ? 0xFF : 0, static_cast<size_t>(lineBytes));
    if (alphaMask) {
      int alphaBytes = Pitch32(static_cast<int64_t>(clipWidth) * 8);
      m_pAlphaLine = static_cast<uint8_t*>(ZR_MemAlloc(alphaBytes, 1, ZR_MEM_QUIET));
      if (m_pAlphaLine) {
        memset(m_pAlphaLine, 0, alphaBytes);
      } else {
        // Giving up the colour line lets Start detect either failed allocation with its one test
        // of m_pLine.
        ZR_MemFree(m_pLine, 0);
        m_pLine = nullptr;
      }
    }
  }
  // The horizontal pass already writes the output format at clip width, so an intermediate row is
  // as long as an output row.
  m_InterPitch = static_cast<int>(lineBytes);
  m_InterAlphaPitch = alphaMask ? Pitch32(static_cast<int64_t>(clipWidth) * 8) : 0;

  // Effective flags: a modest enlargement without an explicit filter is
  // done bilinearly.
  if (flags & ZR_STRETCH_NOSMOOTH) {
    // No smoothing wins over any filter flag given with it; only the quick flag is kept beside it.
    m_Flags = (flags & ZR_STRETCH_QUICK) ? (ZR_STRETCH_NOSMOOTH | ZR_STRETCH_QUICK) : ZR_STRETCH_NOSMOOTH;
  } else if (!(flags & (ZR_STRETCH_BILINEAR | ZR_STRETCH_BICUBIC)) && destWidth != 0 && destHeight != 0) {
    // Widened before negating, because negating INT32_MIN would overflow an int.
    const int64_t absW = destWidth < 0 ? -static_cast<int64_t>(destWidth) : destWidth;
    const int64_t absH = destHeight < 0 ? -static_cast<int64_t>(destHeight) : destHeight;
    // absH below this limit means the destination has less than about eight times the source's
    // area. A 100 by 100 source stretched to a width of 200 gives 80000 / 200 = 400, so a height
    // of 300 qualifies and 400 does not.
    const int64_t limit = static_cast<int64_t>(m_SrcHeight) * m_SrcWidth * 8 / absW;
    const float destRatio = absW > absH ? static_cast<float>(absW) / absH : static_cast<float>(absH) / absW;
    const float srcRatio = m_SrcWidth > m_SrcHeight ? static_cast<float>(m_SrcWidth) / m_SrcHeight
                                                    : static_cast<float>(m_SrcHeight) / m_SrcWidth;
    // The ratio test excludes very elongated sources brought to a compact shape: 1000 by 10 has
    // ratio 100, and a square destination gives only 8. Such a stretch keeps the caller's flags.
    if (absH < limit && destRatio * 8 > srcRatio) m_Flags = ZR_STRETCH_BILINEAR;
  }

  // The part of the source that the clip needs.
  if (destWidth != 0 && destHeight != 0) {
    // A negative destination size means mirroring: the scale turns negative and the base shifts
    // the clip. With source width 100, destWidth -50 and clip 0 to 10, x0 = -2 * -50 = 100 and x1
    // = -2 * -40 = 80, which the swap orders into 80 to 100, the right end of the source.
    const float scaleX = static_cast<float>(m_SrcWidth) / static_cast<float>(destWidth);
    const float scaleY = static_cast<float>(m_SrcHeight) / static_cast<float>(destHeight);
    const float baseX = destWidth < 0 ? static_cast<float>(destWidth) : 0.0f;
    const float baseY = destHeight < 0 ? static_cast<float>(destHeight) : 0.0f;
    float x0 = scaleX * (baseX + clip.left), x1 = scaleX * (baseX + clip.right);
    float y0 = scaleY * (baseY + clip.top), y1 = scaleY * (baseY + clip.bottom);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    ZR_IntRect region;
    // Rounding outwards includes source pixels that the clip covers only in part.
    region.left = static_cast<int>(std::floor(x0));
    region.top = static_cast<int>(std::floor(y0));
    region.right = static_cast<int>(std::ceil(x1));
    region.bottom = static_cast<int>(std::ceil(y1));
    ZR_IntRect bounds;
    bounds.right = m_SrcWidth;
    bounds.bottom = m_SrcHeight;
    region.Intersect(bounds);
    m_SrcRegion = region;
  }

  const bool palette = m_pSrcPalette != nullptr;
  // The method selects the arithmetic in HorizontalRow: 1 tests bits, 3 and 4 average one byte, 5
  // and 6 go through the palette, 7 and 8 average whole pixels. Of these, 4, 6 and 8 also weigh by
  // alpha. An alpha format of 24 bits or more with neither a mask nor 0x220 is treated as opaque,
  // method 7.
  if (m_SrcBpp == 1)
    m_Method = 1;
  else if (m_SrcBpp == 8 && m_OutputBpp == 8)
    m_Method = alphaMask ? 4 : 3;
  else if (m_SrcBpp == 8 && palette)
    m_Method = alphaMask ? 6 : 5;
  else if (m_SrcBpp >= 24)
    m_Method = (m_SrcAlpha && (alphaMask || source->GetFormat() == 0x220)) ? 8 : 7;
}

CZR_BitmapScaler::~CZR_BitmapScaler() {
  ZR_MemFree(m_pLine, 0);
  ZR_MemFree(m_pAlphaLine, 0);
}

// Checks the constructor's results and computes both weight tables. The tables are restricted to
// the clip on the destination side and to m_SrcRegion on the source side, the same rows that
// Continue caches.
bool CZR_BitmapScaler::Start() {
  if (m_DestWidth == 0 || m_DestHeight == 0 || !m_pLine || m_Method == 0) return false;
  if (m_SrcRegion.Height() <= 0 || m_SrcRegion.Width() <= 0) return false;
  // Bounds the memory for the intermediate rows to 512 MiB, computed in 64 bits so that the
  // product itself cannot overflow.
  if (static_cast<int64_t>(m_InterPitch) * m_SrcRegion.Height() > 0x20000000) return false;
  if (!m_WeightsX.Calc(m_DestWidth, m_Clip.left, m_Clip.right, m_SrcWidth, m_SrcRegion.left, m_SrcRegion.right,
                       m_Flags))
    return false;
  if (!m_WeightsY.Calc(m_DestHeight, m_Clip.top, m_Clip.bottom, m_SrcHeight, m_SrcRegion.top,
                       m_SrcRegion.bottom, m_Flags))
    return false;
#if defined(__x86_64__)
  // Every sum of the lane passes stays below 255 times the widest weight sum.
  constexpr int64_t kLaneLimit = INT32_MAX / 256;
  // The limit is 8388607, and 8388607 * 255 = 2139094785 still fits a signed 32-bit lane. Weights
  // that add up to 1.0 are only 65536. Both passes follow this one flag, so both tables must
  // qualify. The cheap tests come first, so the tables are walked only for bitmaps that could use
  // the lanes.
  m_ArgbLanes = m_Method == 8 && m_OutputFormat == 0x220 && m_SrcBpp == 32 && !m_pAlphaLine &&
                HasSse41() && WidestWeightSum(m_WeightsX, m_Clip.left, m_Clip.right) < kLaneLimit &&
                WidestWeightSum(m_WeightsY, m_Clip.top, m_Clip.bottom) < kLaneLimit;
#endif
  return true;
}

// One source row through the horizontal weights into an intermediate row.
void CZR_BitmapScaler::HorizontalRow(int srcRow, uint8_t* dest, uint8_t* destAlpha) const {
  const uint8_t* src = m_pSource->ScanlineAt(srcRow);
  const CZR_DIBSource* mask = m_pSource->AlphaMaskBitmap();
  const uint8_t* srcAlpha = (mask && destAlpha) ? mask->ScanlineAt(srcRow) : nullptr;
  // These methods read srcAlpha at every tap, so a missing mask row has to be caught before the
  // loop.
  const bool needsMask = m_Method == 4 || m_Method == 6 || (m_Method == 8 && m_OutputFormat != 0x220);
  if (!src || (needsMask && !srcAlpha)) {
    // An unreadable row leaves a blank intermediate row.
    memset(dest, 0, m_InterPitch);
    if (destAlpha) memset(destAlpha, 0, m_InterAlphaPitch);
    return;
  }
#if defined(__x86_64__)
  if (m_ArgbLanes) {
    HorizontalArgbSse41(src, m_WeightsX, m_Clip.left, m_Clip.Width(), dest);
    return;
  }
#endif
  // Locals, not members: the byte stores below could otherwise alias them
  // and force a reload at every pixel.
  const int method = m_Method;
  const uint32_t* palette = m_pSrcPalette;
  const int clipLeft = m_Clip.left;
  const int clipWidth = m_Clip.Width();
  const int srcBytes = m_SrcBpp / 8;
  const int destBytes = m_OutputBpp / 8;
  const bool cmykOut = (m_OutputFormat & 0x400) != 0;
  const bool argb = m_OutputFormat == 0x220;
  for (int i = 0; i < clipWidth; ++i) {
    const ZR_PixelWeight* pw = m_WeightsX.GetPixelWeight(clipLeft + i);
    const int start = pw->m_SrcStart;
    const int end = pw->m_SrcEnd;
    // Moved back by start so that w can be indexed by source column, like the pixels.
    const int32_t* w = pw->m_Weights - start;
    switch (method) {
      case 1: {
        int64_t sum = 0;
        // The highest bit of a byte is its leftmost pixel. A set pixel counts as 255, so two taps
        // of 0x8000 with one pixel set give 8355840 >> 16 = 127. If the source has a palette, the
        // level selects an entry in the ramp built by CZR_ImageStretcher::Start.
        for (int j = start; j <= end; ++j)
          if (src[j / 8] & (0x80 >> (j % 8))) sum += static_cast<int64_t>(w[j]) * 255;
        dest[i] = ClampByte(sum);
        break;
      }
      case 3: {
        int64_t sum = 0;
        for (int j = start; j <= end; ++j) sum += static_cast<int64_t>(w[j]) * src[j];
        dest[i] = ClampByte(sum);
        break;
      }
      case 4: {
        int64_t sum = 0, alphaSum = 0;
        for (int j = start; j <= end; ++j) {
          // Scaling the weight by the mask value keeps transparent pixels out of both sums.
          int64_t a = static_cast<int64_t>(w[j]) * srcAlpha[j] / 255;
          sum += a * src[j];
          alphaSum += a;
        }
        dest[i] = ClampByte(sum);
        destAlpha[i] = AlphaByte(alphaSum);
        break;
      }
      case 5:
      case 6: {
        int64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, alphaSum = 0;
        for (int j = start; j <= end; ++j) {
          int64_t a = w[j];
          if (method == 6) {
            a = a * srcAlpha[j] / 255;
            alphaSum += a;
          }
          uint32_t e = palette[src[j]];
          // Four-channel entries are unpacked from the top byte down, others from the bottom up:
          // 0x00112233 yields 00 11 22 33 in the first case and 33 22 11 in the second.
          if (cmykOut) {
            s0 += a * (e >> 24);
            s1 += a * ((e >> 16) & 0xFF);
            s2 += a * ((e >> 8) & 0xFF);
            s3 += a * (e & 0xFF);
          } else {
            s0 += a * (e & 0xFF);
            s1 += a * ((e >> 8) & 0xFF);
            s2 += a * ((e >> 16) & 0xFF);
          }
        }
        uint8_t* d = dest + i * destBytes;
        d[0] = ClampByte(s0);
        d[1] = ClampByte(s1);
        d[2] = ClampByte(s2);
        if (cmykOut) d[3] = ClampByte(s3);
        if (method == 6) destAlpha[i] = AlphaByte(alphaSum);
        break;
      }
      case 7: {
        int64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        const uint8_t* p = src + start * srcBytes;
        for (int j = start; j <= end; ++j, p += srcBytes) {
          int64_t a = w[j];
          s0 += a * p[0];
          s1 += a * p[1];
          s2 += a * p[2];
          // A 24-bit pixel has no fourth byte, so p[3] is read only for four-channel formats.
          if (cmykOut) s3 += a * p[3];
        }
        uint8_t* d = dest + i * destBytes;
        d[0] = ClampByte(s0);
        d[1] = ClampByte(s1);
        d[2] = ClampByte(s2);
        // For 0x020 the fourth byte is left unwritten here, and VerticalRow does not read it.
        if (cmykOut) d[3] = ClampByte(s3);
        break;
      }
      case 8: {
        int64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, alphaSum = 0;
        const uint8_t* p = src + start * srcBytes;
        for (int j = start; j <= end; ++j, p += srcBytes) {
          int alpha = argb ? p[3] : srcAlpha[j];
          // With full weight 65536, alpha 128 and colour 200, a is 32896; the colour is stored as
          // 32896 * 200 >> 16 = 100 and the alpha as 127. VerticalRow undoes the multiplication.
          int64_t a = static_cast<int64_t>(w[j]) * alpha / 255;
          s0 += a * p[0];
          s1 += a * p[1];
          s2 += a * p[2];
          if (cmykOut) s3 += a * p[3];
          alphaSum += a;
        }
        uint8_t* d = dest + i * destBytes;
        d[0] = ClampByte(s0);
        d[1] = ClampByte(s1);
        d[2] = ClampByte(s2);
        if (cmykOut) d[3] = ClampByte(s3);
        // ARGB carries its alpha on in the pixel's fourth byte; the other formats use the separate
        // alpha row.
        if (argb)
          d[3] = AlphaByte(alphaSum);
        else if (destAlpha)
          destAlpha[i] = AlphaByte(alphaSum);
        break;
      }
    }
  }
}

// One destination row of the clip through the vertical weights.
void CZR_BitmapScaler::VerticalRow(int destRow) {
  const ZR_PixelWeight* pw = m_WeightsY.GetPixelWeight(destRow);
  const int start = pw->m_SrcStart;
  const int end = pw->m_SrcEnd;
  const int32_t* w = pw->m_Weights - start;
  const int clipWidth = m_Clip.Width();
#if defined(__x86_64__)
  // The lane versions count taps from zero, so they get m_Weights as it is and not the shifted w.
  if (m_ArgbLanes) {
    if (HasAvx2())
      VerticalArgbAvx2(m_Cache.Row(start), static_cast<size_t>(m_InterPitch), pw->m_Weights,
                       end - start + 1, clipWidth, m_pLine);
    else
      VerticalArgbSse41(m_Cache.Row(start), static_cast<size_t>(m_InterPitch), pw->m_Weights,
                        end - start + 1, clipWidth, m_pLine);
    return;
  }
#endif
  const int destBytes = m_OutputBpp / 8;
  const bool cmykOut = (m_OutputFormat & 0x400) != 0;
  // Alpha is not counted as a channel: an ARGB pixel has three here, and its fourth byte is summed
  // separately in l.
  const int channels = m_OutputBpp == 8 ? 1 : (cmykOut ? 4 : 3);
  // Methods 6 and 8 stored colours multiplied by alpha, so this pass has to divide them again.
  const bool unpremultiply = m_Method == 6 || m_Method == 8;
  const bool argb = m_OutputFormat == 0x220;
  uint8_t* const line = m_pLine;
  uint8_t* const alphaLine = m_pAlphaLine;
  const bool alphaRow = alphaLine && (m_Method == 4 || m_Method == 6 || m_Method == 8);
  // The cached rows of the taps, found once for the whole row: the byte
  // stores below could alias the cache's members.
  const uint8_t* const firstRow = m_Cache.Row(start);
  const uint8_t* const firstAlphaRow = alphaRow ? m_Cache.AlphaRow(start) : nullptr;
  const size_t rowPitch = static_cast<size_t>(m_InterPitch);
  const size_t alphaPitch = static_cast<size_t>(m_InterAlphaPitch);

  for (int i = 0; i < clipWidth; ++i) {
    const size_t offset = static_cast<size_t>(i) * destBytes;
    int64_t sums[4] = {0, 0, 0, 0};
    int64_t l = 0;
    for (int j = start; j <= end; ++j) {
      const int64_t wj = w[j];
      const size_t tap = static_cast<size_t>(j - start);
      const uint8_t* p = firstRow + tap * rowPitch + offset;
      for (int c = 0; c < channels; ++c) sums[c] += wj * p[c];
      if (unpremultiply || alphaRow) {
        int alpha = argb ? p[3] : (alphaRow ? firstAlphaRow[tap * alphaPitch + i] : 255);
        l += wj * alpha;
      }
    }
    uint8_t* d = line + offset;
    if (unpremultiply) {
      if (l > 0) {
        for (int c = 0; c < channels; ++c) {
          // Continuing the example of a stored colour 100 with alpha 127 under a full weight: 100
          // * 255 / 127 = 200, the colour the source had. Negative sums become 0 and overshoot is
          // held at 255.
          int64_t v = sums[c] > 0 ? sums[c] * 255 / l : 0;
          d[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
      }
      // l sums weights times alpha levels of 0 to 255, unlike the horizontal alpha sum, so
      // ClampByte fits here and AlphaByte does not.
      uint8_t alpha = ClampByte(l);
      if (argb)
        d[3] = alpha;
      else if (alphaLine)
        alphaLine[i] = alpha;
    } else {
      for (int c = 0; c < channels; ++c) d[c] = ClampByte(sums[c]);
      if (alphaRow) alphaLine[i] = ClampByte(l);
    }
  }
}

// Filters every needed source row into the cache before composing anything, since an output row
// may draw on several source rows. A failed allocation or seek therefore returns false with
// nothing composed.
bool CZR_BitmapScaler::Continue(IZR_Pause* pause) {
  const int rows = m_SrcRegion.Height();
  if (!m_Cache.Init(m_SrcRegion.top, rows, m_InterPitch, m_InterAlphaPitch)) return false;
  for (int row = m_SrcRegion.top; row < m_SrcRegion.bottom; ++row) {
    // The pause object goes no further than SeekRow. Any result other than 0 ends the whole
    // stretch.
    if (m_pSource->SeekRow(row, pause) != 0) return false;
    HorizontalRow(row, m_Cache.Row(row), m_Cache.AlphaRow(row));
  }
  for (int row = m_Clip.top; row < m_Clip.bottom; ++row) {
    VerticalRow(row);
    // Rows are numbered from the top of the clip. The same two buffers are refilled for the next
    // row, so their contents are valid only during the call.
    m_pComposer->ComposeScanline(row - m_Clip.top, m_pLine, m_pAlphaLine);
  }
  return true;
}

// ---------------------------------------------------------------------------

CZR_ImageStretcher::~CZR_ImageStretcher() {
  delete m_pScaler;
  ZR_MemFree(m_pLine, 0);
  ZR_MemFree(m_pAlphaLine, 0);
}

bool CZR_ImageStretcher::Start(IZR_ScanlineComposer* composer, const CZR_DIBSource* source, int destWidth,
                               int destHeight, const ZR_IntRect& clip, int flags) {
  m_pComposer = composer;
  m_pSource = source;
  m_DestWidth = destWidth;
  m_DestHeight = destHeight;
  m_Clip = clip;
  m_Flags = flags;
  // INT32_MIN has no positive counterpart in an int, and StartQuick negates negative sizes.
  if (!composer || !source || clip.IsEmpty() || destWidth == INT32_MIN || destHeight == INT32_MIN) return false;
  m_OutputFormat = ZR_StretchOutputFormat(source);
  m_OutputBpp = m_OutputFormat & 0xFF;

  uint32_t palette[256];
  const uint32_t* outPalette = nullptr;
  const uint32_t* srcPalette = source->GetPalette();
  // A one-bit source with a palette becomes 8-bit levels, so its two colours are spread into a
  // ramp of 256 entries. Masks are left out and get no palette.
  if (source->GetBPP() == 1 && srcPalette && !source->IsMaskFormat()) {
    for (int i = 0; i < 256; ++i) {
      uint32_t entry = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        int first = (srcPalette[0] >> shift) & 0xFF;
        int second = (srcPalette[1] >> shift) & 0xFF;
        // Level 0 gives the first colour and 255 the second. For a channel going from 32 to 224,
        // level 128 gives 32 + 128 * 192 / 255 = 128. Signed arithmetic lets a channel fall as
        // well as rise.
        int v = first + i * (second - first) / 255;
        entry |= static_cast<uint32_t>(v & 0xFF) << shift;
      }
      palette[i] = entry;
    }
    outPalette = palette;
  }
  // The composer must know size, format and palette before the first scanline. The ramp is a local
  // array and is gone once Start returns.
  if (!composer->SetInfo(clip.Width(), clip.Height(), m_OutputFormat, outPalette)) return false;

  if (flags & ZR_STRETCH_QUICK) return StartQuick();
  m_pScaler = new CZR_BitmapScaler(composer, source, m_OutputFormat, destWidth, destHeight, clip, flags);
  return m_pScaler && m_pScaler->Start();
}

// Turns negative sizes into positive ones plus flip flags, which ContinueQuick relies on when it
// divides by m_DestHeight. Then it allocates the line buffers.
bool CZR_ImageStretcher::StartQuick() {
  if (m_DestWidth < 0) {
    m_FlipX = true;
    m_DestWidth = -m_DestWidth;
  }
  if (m_DestHeight < 0) {
    m_FlipY = true;
    m_DestHeight = -m_DestHeight;
  }
  const int64_t bits = static_cast<int64_t>(m_Clip.Width()) * m_OutputBpp;
  if (bits > 0x7FFFFFFF) return false;
  const size_t lineBytes = static_cast<size_t>((bits + 31) / 32 * 4);
  m_pLine = static_cast<uint8_t*>(ZR_MemAlloc(lineBytes, 1, 0));
  if (!m_pLine) return false;
  memset(m_pLine, 0, lineBytes);
  if (m_pSource->AlphaMaskBitmap()) {
    // One byte per pixel, rounded up to a multiple of four: a width of 5 takes 8 bytes.
    const size_t alphaBytes = static_cast<size_t>((m_Clip.Width() + 3) / 4 * 4);
    m_pAlphaLine = static_cast<uint8_t*>(ZR_MemAlloc(alphaBytes, 1, 0));
    if (!m_pAlphaLine) return false;
    memset(m_pAlphaLine, 0, alphaBytes);
  }
  return true;
}

// Picks one source row for each output row without any weighting; SampleRow does the same job
// across the row.
bool CZR_ImageStretcher::ContinueQuick() {
  if (!m_pLine) return false;
  const int srcHeight = m_pSource->GetHeight();
  const int clipHeight = m_Clip.Height();
  const CZR_DIBSource* mask = m_pSource->AlphaMaskBitmap();
  for (int n = 0; n < clipHeight; ++n) {
    int outRow;
    int64_t srcRow;
    if (!m_FlipY) {
      outRow = n;
      // Output row 10 of a 100-row source shrunk to 50 rows reads row 100 * 10 / 50 = 20. The
      // product is formed in 64 bits.
      srcRow = static_cast<int64_t>(srcHeight) * (n + m_Clip.top) / m_DestHeight;
    } else {
      // A flipped image is composed from the bottom row up, so that the source rows are still
      // visited in rising order. With 100 source rows, 50 destination rows and a full clip, n = 0
      // writes output row 49 from source row 0, and the last step writes row 0 from row 98.
      outRow = clipHeight - n - 1;
      srcRow = (static_cast<int64_t>(m_DestHeight) - m_Clip.top - outRow - 1) * srcHeight / m_DestHeight;
    }
    // A clip reaching beyond the destination would compute rows outside the source; these repeat
    // the first or last row.
    if (srcRow < 0) srcRow = 0;
    if (srcRow > srcHeight - 1) srcRow = srcHeight - 1;
    const int row = static_cast<int>(srcRow);
    if (m_pSource->SeekRow(row, nullptr) != 0) return false;
    m_pSource->SampleRow(row, m_pLine, m_OutputBpp, m_DestWidth, m_FlipX, m_Clip.left, m_Clip.Width());
    if (mask && m_pAlphaLine)
      mask->SampleRow(row, m_pAlphaLine, 8, m_DestWidth, m_FlipX, m_Clip.left, m_Clip.Width());
    m_pComposer->ComposeScanline(outRow, m_pLine, m_pAlphaLine);
    ++m_RowsWritten;
  }
  return true;
}

// Does all the work in a single call and returns false in every case, so the result says nothing
// about whether rows were composed.
bool CZR_ImageStretcher::Continue(IZR_Pause* pause) {
  if (m_Flags & ZR_STRETCH_QUICK)
    ContinueQuick();
  else if (m_pScaler)
    m_pScaler->Continue(pause);
  return false;
}
