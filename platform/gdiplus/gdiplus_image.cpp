// Bitmaps over the caller's pixels and their drawing: the image's corners
// map onto the destination points; the interpolation mode picks nearest
// pixels, bilinear samples at the mapped pixel centres, or area averages
// along a shrinking axis; edge pixels extend outward. The result is
// composited over the device context's pixels through its clip.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/gdi/gdi_core.h"
#include "platform/gdiplus/gdiplus_objects.h"

using namespace zrgp;

namespace {

int BitsPerPixel(int format) {
  switch (format) {
    case PixelFormat1bppIndexed: return 1;
    case PixelFormat8bppIndexed: return 8;
    case PixelFormat24bppRGB: return 24;
    case PixelFormat32bppRGB:
    case PixelFormat32bppARGB: return 32;
    default: return 0;
  }
}

uint32_t Premultiply(uint32_t argb) {
  uint32_t a = argb >> 24;
  if (a == 255) return argb;
  auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | mul((argb >> 16) & 0xFF) << 16 | mul((argb >> 8) & 0xFF) << 8 |
         mul(argb & 0xFF);
}

// One premultiplied pixel over a destination pixel: d = s + d (255 - a) / 255,
// the product rounded to nearest and the sum saturated, in all four bytes.
inline uint32_t OverPixel(uint32_t s, uint32_t d) {
  const uint32_t ia = 255 - (s >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t t = ((d >> shift) & 0xFF) * ia + 128;
    const uint32_t c = ((s >> shift) & 0xFF) + (((t >> 8) + t) >> 8);
    out |= (c > 255 ? 255 : c) << shift;
  }
  return out;
}

#if defined(__x86_64__)
// PremultiplyArgbRow's steps eight pixels at a time (each 128-bit half as
// the SSE2 loop does four); returns the pixels done.
__attribute__((target("avx2"))) int PremultiplyArgbRowAvx2(const BYTE* in, int n, uint32_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alphaLanes = _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0);
  const __m256i half = _mm256_set1_epi16(127), one = _mm256_set1_epi16(1);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    __m256i pre[2];
    for (int k = 0; k < 2; ++k) {
      const __m256i sv = k ? _mm256_unpackhi_epi8(v, zero) : _mm256_unpacklo_epi8(v, zero);
      const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sv, 0xFF), 0xFF);
      const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(sv, _mm256_or_si256(a, alphaLanes)), half);
      pre[k] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, one), _mm256_srli_epi16(t, 8)), 8);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(pre[0], pre[1]));
  }
  return i;
}

bool HasAvx2();
#endif

// n 32-bit ARGB pixels as premultiplied values, each channel (c a + 127) /
// 255 as Premultiply computes it.
void PremultiplyArgbRow(const BYTE* in, int n, uint32_t* out) {
  int i = 0;
#if defined(__x86_64__)
  if (HasAvx2()) i = PremultiplyArgbRowAvx2(in, n, out);
#endif
#ifdef __SSE2__
  // (c a + 127) / 255 = (t + 1 + (t >> 8)) >> 8 with t = c a + 127, exact
  // for 8-bit c and a; the alpha lane is multiplied by 255, which keeps it.
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaLanes = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  const __m128i half = _mm_set1_epi16(127), one = _mm_set1_epi16(1);
  auto two = [&](__m128i v) {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, _mm_or_si128(a, alphaLanes)), half);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, one), _mm_srli_epi16(t, 8)), 8);
  };
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    __m128i lo = two(_mm_unpacklo_epi8(v, zero)), hi = two(_mm_unpackhi_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) {
    uint32_t v;
    memcpy(&v, in + 4 * i, 4);
    out[i] = Premultiply(v);
  }
}

// Pixels [x0, x0 + n) of row y of an image as premultiplied 0xAARRGGBB
// values (out[0] is pixel x0).
void FetchRow(const GpImage* img, int y, int x0, int n, uint32_t* out) {
  const BYTE* row = img->scan0 + (ptrdiff_t)y * img->stride;
  if (img->format == PixelFormat32bppARGB) {
    PremultiplyArgbRow(row + 4 * (ptrdiff_t)x0, n, out);
    return;
  }
  const size_t entries = img->palette.size();
  auto entry = [&](size_t i) { return i < entries ? Premultiply(img->palette[i]) : 0xFF000000u; };
  for (int i = 0; i < n; ++i) {
    const int x = x0 + i;
    switch (img->format) {
      case PixelFormat1bppIndexed: out[i] = entry((row[x >> 3] >> (7 - (x & 7))) & 1); break;
      case PixelFormat8bppIndexed: out[i] = entry(row[x]); break;
      case PixelFormat24bppRGB:
        out[i] = 0xFF000000u | (uint32_t)row[3 * x + 2] << 16 | (uint32_t)row[3 * x + 1] << 8 |
                 row[3 * x];
        break;
      case PixelFormat32bppRGB: {
        uint32_t v;
        memcpy(&v, row + 4 * x, 4);
        out[i] = 0xFF000000u | v;
        break;
      }
      default: {
        uint32_t v;
        memcpy(&v, row + 4 * x, 4);
        out[i] = Premultiply(v);
        break;
      }
    }
  }
}

#if defined(__x86_64__)
// OverArgbRow's steps eight pixels at a time (each 128-bit half as the SSE2
// loop does four); returns the pixels done.
__attribute__((target("avx2"))) int OverArgbRowAvx2(const BYTE* in, uint32_t* dest, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alphaLanes = _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0);
  const __m256i half = _mm256_set1_epi16(127), one = _mm256_set1_epi16(1);
  const __m256i all = _mm256_set1_epi16(255), round = _mm256_set1_epi16(128);
  const __m256i spread = _mm256_set1_epi16(257);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dest + i));
    __m256i pre[2], back[2];
    for (int k = 0; k < 2; ++k) {
      const __m256i sv = k ? _mm256_unpackhi_epi8(s, zero) : _mm256_unpacklo_epi8(s, zero);
      const __m256i dv = k ? _mm256_unpackhi_epi8(d, zero) : _mm256_unpacklo_epi8(d, zero);
      const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sv, 0xFF), 0xFF);
      const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(sv, _mm256_or_si256(a, alphaLanes)), half);
      pre[k] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, one), _mm256_srli_epi16(t, 8)), 8);
      const __m256i u = _mm256_add_epi16(_mm256_mullo_epi16(dv, _mm256_sub_epi16(all, a)), round);
      back[k] = _mm256_mulhi_epu16(u, spread);
    }
    const __m256i r = _mm256_adds_epu8(_mm256_packus_epi16(pre[0], pre[1]),
                                       _mm256_packus_epi16(back[0], back[1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + i), r);
  }
  return i;
}

bool HasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// n pixels of a 32-bit ARGB row composited over 32-bit destination pixels:
// each source channel premultiplied as Premultiply does ((c a + 127) / 255),
// then d = s + d (255 - a) / 255 with the product rounded to nearest and the
// sum saturated, in all four bytes (pixman's OVER, the same bits).
void OverArgbRow(const BYTE* in, uint32_t* dest, int n) {
  int i = 0;
#if defined(__x86_64__)
  if (HasAvx2()) i = OverArgbRowAvx2(in, dest, n);
#endif
#ifdef __SSE2__
  // (c a + 127) / 255 = (t + 1 + (t >> 8)) >> 8 with t = c a + 127, exact
  // for 8-bit c and a; the alpha lane is multiplied by 255, which keeps it.
  // The rounded product d b / 255 is ((d b + 128) 257) >> 16.
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaLanes = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  const __m128i half = _mm_set1_epi16(127), one = _mm_set1_epi16(1);
  const __m128i all = _mm_set1_epi16(255), round = _mm_set1_epi16(128);
  const __m128i spread = _mm_set1_epi16(257);
  auto two = [&](__m128i s, __m128i d) {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, _mm_or_si128(a, alphaLanes)), half);
    __m128i pre = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, one), _mm_srli_epi16(t, 8)), 8);
    __m128i u = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(all, a)), round);
    return std::make_pair(pre, _mm_mulhi_epu16(u, spread));
  };
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest + i));
    auto lo = two(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    auto hi = two(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    __m128i r = _mm_adds_epu8(_mm_packus_epi16(lo.first, hi.first),
                              _mm_packus_epi16(lo.second, hi.second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), r);
  }
#endif
  for (; i < n; ++i) {
    uint32_t v;
    memcpy(&v, in + 4 * i, 4);
    dest[i] = OverPixel(Premultiply(v), dest[i]);
  }
}

// n premultiplied 0xAARRGGBB pixels composited over 32-bit destination
// pixels: d = s + d (255 - a) / 255 with the product rounded to nearest and
// the sum saturated, in all four bytes (pixman's OVER, the same bits).
void OverPremultipliedRow(const uint32_t* in, uint32_t* dest, int n) {
  int i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i all = _mm_set1_epi16(255), round = _mm_set1_epi16(128);
  const __m128i spread = _mm_set1_epi16(257);
  auto part = [&](__m128i s, __m128i d) {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    __m128i u = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(all, a)), round);
    return _mm_mulhi_epu16(u, spread);
  };
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dest + i));
    __m128i lo = part(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    __m128i hi = part(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i),
                     _mm_adds_epu8(s, _mm_packus_epi16(lo, hi)));
  }
#endif
  for (; i < n; ++i) dest[i] = OverPixel(in[i], dest[i]);
}

// Rows of float channels mixed by weights, element by element: out = w c;
// out = w0 c0 + w1 c1; out += w c (each product rounded, then the sum, in
// this order, whatever the vector width).
#if defined(__x86_64__)
__attribute__((target("avx"))) void ScaleRowAvx(float* out, const float* c, float w, int n) {
  const __m256 wv = _mm256_set1_ps(w);
  int k = 0;
  for (; k + 8 <= n; k += 8) _mm256_storeu_ps(out + k, _mm256_mul_ps(wv, _mm256_loadu_ps(c + k)));
  for (; k < n; ++k) out[k] = w * c[k];
}
__attribute__((target("avx"))) void MixTwoRowsAvx(float* out, const float* c0, float w0,
                                                  const float* c1, float w1, int n) {
  const __m256 v0 = _mm256_set1_ps(w0), v1 = _mm256_set1_ps(w1);
  int k = 0;
  for (; k + 8 <= n; k += 8)
    _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_mul_ps(v0, _mm256_loadu_ps(c0 + k)),
                                            _mm256_mul_ps(v1, _mm256_loadu_ps(c1 + k))));
  for (; k < n; ++k) out[k] = w0 * c0[k] + w1 * c1[k];
}
__attribute__((target("avx"))) void AddScaledRowAvx(float* out, const float* c, float w, int n) {
  const __m256 wv = _mm256_set1_ps(w);
  int k = 0;
  for (; k + 8 <= n; k += 8)
    _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_loadu_ps(out + k),
                                            _mm256_mul_ps(wv, _mm256_loadu_ps(c + k))));
  for (; k < n; ++k) out[k] = out[k] + w * c[k];
}
bool HasAvx() {
  static const bool yes = __builtin_cpu_supports("avx");
  return yes;
}
#endif

void ScaleRow(float* out, const float* c, float w, int n) {
#if defined(__x86_64__)
  if (HasAvx()) return ScaleRowAvx(out, c, w, n);
#endif
  for (int k = 0; k < n; ++k) out[k] = w * c[k];
}

void MixTwoRows(float* out, const float* c0, float w0, const float* c1, float w1, int n) {
#if defined(__x86_64__)
  if (HasAvx()) return MixTwoRowsAvx(out, c0, w0, c1, w1, n);
#endif
  for (int k = 0; k < n; ++k) out[k] = w0 * c0[k] + w1 * c1[k];
}

void AddScaledRow(float* out, const float* c, float w, int n) {
#if defined(__x86_64__)
  if (HasAvx()) return AddScaledRowAvx(out, c, w, n);
#endif
  for (int k = 0; k < n; ++k) out[k] = out[k] + w * c[k];
}

#if defined(__x86_64__)
// The four channels at two offsets of a row, in the two halves of a register.
__attribute__((target("avx2"))) inline __m256 BothColumns(const float* mixed, int low, int high) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(mixed + low)),
                              _mm_loadu_ps(mixed + high), 1);
}

// The groups of four two-tap columns of one destination row, two pixels a
// register: the same products, sums, rounding and limits as the four-lane
// loop. weights holds 32 floats a group: the first and the second tap's
// weights of pixels 0 and 1, then of pixels 2 and 3 (each in four lanes).
__attribute__((target("avx2"))) void PairGroupsAvx2(const float* mixed, const int* tapStart,
                                                    const int* tapOffset, const float* weights,
                                                    const uint8_t* pairGroup, int groups,
                                                    uint32_t* line) {
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f),
               half = _mm256_set1_ps(0.5f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int g = 0; g < groups; ++g) {
    if (!pairGroup[g]) continue;
    const int t = tapStart[4 * g];
    const int* o = tapOffset + t;
    const float* w = weights + 32 * (size_t)g;
    const __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(w), BothColumns(mixed, o[0], o[2])),
                                   _mm256_mul_ps(_mm256_loadu_ps(w + 8), BothColumns(mixed, o[1], o[3])));
    const __m256 b = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(w + 16), BothColumns(mixed, o[4], o[6])),
                                   _mm256_mul_ps(_mm256_loadu_ps(w + 24), BothColumns(mixed, o[5], o[7])));
    __m256i r[2];
    for (int k = 0; k < 2; ++k) {
      const __m256 v = _mm256_min_ps(top, _mm256_max_ps(zero, k ? b : a));
      const __m256i n = _mm256_cvttps_epi32(v);
      r[k] = _mm256_sub_epi32(
          n, _mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(v, _mm256_cvtepi32_ps(n)), half, _CMP_GE_OQ)));
    }
    // Pixels 0 and 2 in the low half, 1 and 3 in the high half.
    __m256i p = _mm256_packs_epi32(r[0], r[1]);
    p = _mm256_min_epi16(p, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(p, 0xFF), 0xFF));
    p = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p, p), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 4 * (size_t)g), _mm256_castsi256_si128(p));
  }
}
#endif

struct Tap {
  int index;
  float weight;
};

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Source taps of destination pixel t along one axis: the image's n pixels
// span [p, p + d) (d negative mirrors); pixel t is [t, t + 1).
void AxisTaps(int n, int p, int d, int mode, int t, std::vector<Tap>* taps) {
  taps->clear();
  const int64_t den = 2 * (int64_t)d;
  if (mode == InterpolationModeNearestNeighbor) {
    // ceil(u) - 1 for u = (t + 1/2 - p) n / d, exactly.
    int64_t num = (2 * ((int64_t)t - p) + 1) * n;
    int64_t ceil = -FloorDiv(-num, den);
    int i = (int)std::min<int64_t>(n - 1, std::max<int64_t>(0, ceil - 1));
    taps->push_back({i, 1.0f});
    return;
  }
  const bool area = (mode == InterpolationModeHighQuality || mode == 6 || mode == 7) &&
                    std::abs(d) < n;
  if (area) {
    double u0 = ((double)t - p) * n / d, u1 = ((double)t + 1 - p) * n / d;
    if (u0 > u1) std::swap(u0, u1);
    u0 = std::max(0.0, u0);
    u1 = std::min((double)n, u1);
    double total = 0;
    for (int i = (int)std::floor(u0); i < n && i < u1; ++i) {
      double w = std::min(u1, i + 1.0) - std::max(u0, (double)i);
      if (w <= 0) continue;
      taps->push_back({i, (float)w});
      total += w;
    }
    if (total > 0) {
      for (Tap& tap : *taps) tap.weight = (float)(tap.weight / total);
      return;
    }
    taps->clear();
  }
  // Bilinear at the mapped pixel centre; edge pixels extend outward.
  double s = ((double)t + 0.5 - p) * n / d - 0.5;
  double i0 = std::floor(s);
  double f = s - i0;
  int a = (int)std::min<double>(n - 1, std::max(0.0, i0));
  int b = (int)std::min<double>(n - 1, std::max(0.0, i0 + 1));
  taps->push_back({a, (float)(1 - f)});
  if (f > 0) taps->push_back({b, (float)f});
}

}  // namespace

ZR_GDIPLUS_EXPORT GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride,
                                                     int format, BYTE* scan0,
                                                     GpImage** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  const int bpp = BitsPerPixel(format);
  if (bpp == 0 || width <= 0 || height <= 0 || width > (1 << 20) || height > (1 << 20))
    return InvalidParameter;
  const int64_t rowBytes = ((int64_t)width * bpp + 7) / 8;
  if (scan0 && std::abs((int64_t)stride) < rowBytes) return InvalidParameter;
  GpImage* img = new (std::nothrow) GpImage;
  if (!img) return OutOfMemory;
  img->width = width;
  img->height = height;
  img->format = format;
  if (scan0) {
    img->scan0 = scan0;
    img->stride = stride;
  } else {
    img->stride = (int)((rowBytes + 3) & ~3);
    try {
      img->own.assign((size_t)img->stride * height, 0);
    } catch (...) {
      delete img;
      return OutOfMemory;
    }
    img->scan0 = img->own.data();
  }
  // Default colour tables: black and white; a grey ramp.
  if (bpp == 1) img->palette = {0xFF000000u, 0xFFFFFFFFu};
  if (bpp == 8)
    for (uint32_t i = 0; i < 256; ++i) img->palette.push_back(0xFF000000u | i * 0x010101u);
  Register(img, KindImage);
  *bitmap = img;
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipSetImagePalette(GpImage* image, const ColorPalette* palette) {
  if (!IsLive(image, KindImage) || !palette || palette->Count == 0 || palette->Count > 256)
    return InvalidParameter;
  image->palette.assign(palette->Entries, palette->Entries + palette->Count);
  return Ok;
}

ZR_GDIPLUS_EXPORT GpStatus GdipDisposeImage(GpImage* image) {
  if (!Unregister(image, KindImage)) return InvalidParameter;
  delete image;
  return Ok;
}

// A test build of the module keeps this one to itself (loading stops at it).
#ifdef ZR_GDIPLUS_LEAVE_OUT_DRAW_IMAGE_POINTS
#define ZR_DRAW_IMAGE_POINTS_EXPORT extern "C" __attribute__((visibility("hidden")))
#else
#define ZR_DRAW_IMAGE_POINTS_EXPORT ZR_GDIPLUS_EXPORT
#endif
ZR_DRAW_IMAGE_POINTS_EXPORT GpStatus GdipDrawImagePointsI(GpGraphics* graphics, GpImage* image,
                                                const GpPoint* points, INT count) {
  if (!IsLive(graphics, KindGraphics) || !IsLive(image, KindImage) || !points || count != 3)
    return InvalidParameter;
  // Images are drawn upright (mirrored or not); turned or sheared ones are
  // not drawn by this module.
  if (points[1].Y != points[0].Y || points[2].X != points[0].X) return NotImplemented;
  const int64_t dx64 = (int64_t)points[1].X - points[0].X,
                dy64 = (int64_t)points[2].Y - points[0].Y;
  if (dx64 != (int)dx64 || dy64 != (int)dy64) return ValueOverflow;
  const int dx = (int)dx64, dy = (int)dy64;
  if (dx == 0 || dy == 0) return Ok;
  zrgdi::GdiLock lock;
  zrgdi::DC* dc = zrgdi::LookupDC(graphics->hdc);
  if (!dc) return InvalidParameter;
  // Destination pixels in surface coordinates, within the clip; under a
  // right-to-left layout the rectangle is placed mirrored, the image kept
  // as it is.
  const int64_t sx0 = dc->StartX(points[0].X, dx), sy0 = (int64_t)points[0].Y + dc->origin.y;
  const int px = zrgdi::ClampInt(sx0), py = zrgdi::ClampInt(sy0);
  int64_t x0 = std::min(sx0, sx0 + dx), x1 = std::max(sx0, sx0 + dx);
  int64_t y0 = std::min(sy0, sy0 + dy), y1 = std::max(sy0, sy0 + dy);
  zrgdi::OwnedRegion clip;
  zrgdi::EffectiveClip(dc, &clip.r);
  const pixman_box32_t* e = pixman_region32_extents(&clip.r);
  x0 = std::max<int64_t>(x0, e->x1);
  y0 = std::max<int64_t>(y0, e->y1);
  x1 = std::min<int64_t>(x1, e->x2);
  y1 = std::min<int64_t>(y1, e->y2);
  if (x0 >= x1 || y0 >= y1) return Ok;
  const int w = (int)(x1 - x0), h = (int)(y1 - y0);
  int mode = graphics->interpolation;
  if (mode != InterpolationModeNearestNeighbor && mode != InterpolationModeHighQuality &&
      mode != 6 && mode != 7)
    mode = InterpolationModeBilinear;

  if (dx == image->width && dy == image->height) {
    // Unscaled: source pixel (i, j) lands on (px + i, py + j), the pixel
    // itself in every interpolation mode.
    pixman_box32_t bounds{(int)x0, (int)y0, (int)x1, (int)y1};
    zrgdi::Canvas canvas(dc, bounds);
    if (!canvas.Ok()) return Ok;
    if (image->format == PixelFormat32bppARGB) {
      // Straight over the canvas's pixels, box by box of its clip.
      zrgdi::OwnedRegion area;
      pixman_region32_intersect_rect(&area.r, const_cast<pixman_region32_t*>(canvas.Clip()),
                                     (int)x0 + canvas.dx(), (int)y0 + canvas.dy(), w, h);
      int n = 0;
      const pixman_box32_t* boxes = pixman_region32_rectangles(&area.r, &n);
      for (int b = 0; b < n; ++b)
        for (int iy = boxes[b].y1; iy < boxes[b].y2; ++iy) {
          const int sx = boxes[b].x1 - canvas.dx() - px, sy = iy - canvas.dy() - py;
          OverArgbRow(image->scan0 + (ptrdiff_t)sy * image->stride + 4 * (ptrdiff_t)sx,
                      canvas.Pixel(boxes[b].x1, iy), boxes[b].x2 - boxes[b].x1);
        }
      return Ok;
    }
    std::vector<uint32_t> line(w);
    pixman_image_t* row = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, 1, line.data(), w * 4);
    if (!row) return OutOfMemory;
    const int sx = (int)x0 - px;
    for (int j = 0; j < h; ++j) {
      FetchRow(image, (int)y0 + j - py, sx, w, line.data());
      pixman_image_composite32(PIXMAN_OP_OVER, row, nullptr, canvas.Image(), 0, 0, 0, 0,
                               (int)x0 + canvas.dx(), (int)y0 + j + canvas.dy(), w, 1);
    }
    pixman_image_unref(row);
    return Ok;
  }

  // Horizontal taps per destination column, flattened; the source columns
  // they read are [lo, hi].
  std::vector<int> tapIndex, tapStart(w + 1);
  std::vector<float> tapWeight;
  std::vector<Tap> taps;
  int lo = image->width, hi = -1;
  for (int i = 0; i < w; ++i) {
    AxisTaps(image->width, px, dx, mode, (int)x0 + i, &taps);
    tapStart[i] = (int)tapIndex.size();
    for (const Tap& t : taps) {
      tapIndex.push_back(t.index);
      tapWeight.push_back(t.weight);
      lo = std::min(lo, t.index);
      hi = std::max(hi, t.index);
    }
  }
  tapStart[w] = (int)tapIndex.size();
  if (hi < lo) return Ok;
  const int span = hi - lo + 1;
  // Each tap's weight in four lanes and the offset of its column's channels.
  std::vector<float> tapWeight4(tapWeight.size() * 4);
  std::vector<int> tapOffset(tapIndex.size());
  for (size_t t = 0; t < tapIndex.size(); ++t) {
    std::fill_n(&tapWeight4[4 * t], 4, tapWeight[t]);
    tapOffset[t] = 4 * (tapIndex[t] - lo);
  }
  // Groups of four columns whose every column has two taps.
  std::vector<uint8_t> pairGroup(w / 4);
  for (int g = 0; g < w / 4; ++g) {
    bool pairs = true;
    for (int k = 4 * g; k < 4 * g + 4; ++k) pairs = pairs && tapStart[k + 1] - tapStart[k] == 2;
    pairGroup[g] = pairs;
  }
#if defined(__x86_64__)
  // Their weights laid out for two pixels a register.
  const bool pairsByAvx2 = HasAvx2();
  std::vector<float> pairWeights;
  if (pairsByAvx2) {
    pairWeights.assign((size_t)(w / 4) * 32, 0.0f);
    for (int g = 0; g < w / 4; ++g) {
      if (!pairGroup[g]) continue;
      const int t = tapStart[4 * g];
      // Taps t + 2k and t + 2k + 1 are pixel k's.
      const int source[8] = {t, t + 2, t + 1, t + 3, t + 4, t + 6, t + 5, t + 7};
      for (int q = 0; q < 8; ++q) std::fill_n(&pairWeights[32 * (size_t)g + 4 * q], 4, tapWeight[source[q]]);
    }
  }
#endif
  // Source rows as float channels of their premultiplied pixels over
  // [lo, hi], kept for the destination rows that share them.
  struct CachedRow {
    int index = -1;
    std::vector<float> channels;
  };
  CachedRow cache[4];
  int nextSlot = 0;
  std::vector<uint32_t> fetched(span);
  auto sourceRow = [&](int index) -> const float* {
    for (CachedRow& c : cache)
      if (c.index == index) return c.channels.data();
    CachedRow& c = cache[nextSlot];
    nextSlot = (nextSlot + 1) % 4;
    c.index = index;
    c.channels.resize((size_t)span * 4);
    FetchRow(image, index, lo, span, fetched.data());
    int i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= span; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&fetched[i]));
      const __m128i lo16 = _mm_unpacklo_epi8(v, zero), hi16 = _mm_unpackhi_epi8(v, zero);
      float* out = &c.channels[4 * (size_t)i];
      _mm_storeu_ps(out, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo16, zero)));
      _mm_storeu_ps(out + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo16, zero)));
      _mm_storeu_ps(out + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi16, zero)));
      _mm_storeu_ps(out + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi16, zero)));
    }
#endif
    for (; i < span; ++i)
      for (int k = 0; k < 4; ++k) c.channels[4 * i + k] = (float)((fetched[i] >> (8 * k)) & 0xFF);
    return c.channels.data();
  };
  // A level to the nearest integer, halves away from zero (as lround).
  [[maybe_unused]] auto level = [](float v) {
    v = std::min(255.0f, std::max(0.0f, v));
    int r = (int)v;
    return v - (float)r >= 0.5f ? r + 1 : r;
  };
  std::vector<float> mixed((size_t)span * 4);
  std::vector<uint32_t> line(w);
  std::vector<Tap> rows;
  pixman_box32_t bounds{(int)x0, (int)y0, (int)x1, (int)y1};
  {
    zrgdi::Canvas canvas(dc, bounds);
    if (!canvas.Ok()) return Ok;
    // The rows go over the canvas's pixels box by box of its clip.
    zrgdi::OwnedRegion area;
    pixman_region32_intersect_rect(&area.r, const_cast<pixman_region32_t*>(canvas.Clip()),
                                   (int)x0 + canvas.dx(), (int)y0 + canvas.dy(), w, h);
    int boxCount = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&area.r, &boxCount);
    for (int j = 0; j < h; ++j) {
      const int iy = (int)y0 + j + canvas.dy();
      bool visible = false;
      for (int b = 0; b < boxCount && !visible; ++b) visible = boxes[b].y1 <= iy && iy < boxes[b].y2;
      if (!visible) continue;
      AxisTaps(image->height, py, dy, mode, (int)y0 + j, &rows);
      // The first tap's products start the sums (0 + x is x: weights and
      // channels are not negative); the first two taps go in one pass.
      for (size_t n = 0; n < rows.size(); ++n) {
        const float* channels = sourceRow(rows[n].index);
        if (n == 0 && rows.size() >= 2) {
          const float* second = sourceRow(rows[1].index);
          MixTwoRows(mixed.data(), channels, rows[0].weight, second, rows[1].weight, span * 4);
          ++n;
        } else if (n == 0) {
          ScaleRow(mixed.data(), channels, rows[0].weight, span * 4);
        } else {
          AddScaledRow(mixed.data(), channels, rows[n].weight, span * 4);
        }
      }
      if (rows.empty()) std::fill(mixed.begin(), mixed.end(), 0.0f);
#ifdef __SSE2__
      // The same sums, four channels a step, and the same rounding; four
      // pixels are packed and limited together.
      const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
      const float* const mixedData = mixed.data();
      auto sum = [&](int i) {
        __m128 acc = zero;
        for (int t = tapStart[i]; t < tapStart[i + 1]; ++t)
          acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(&tapWeight4[4 * (size_t)t]),
                                           _mm_loadu_ps(mixedData + tapOffset[t])));
        return acc;
      };
      auto nearest = [&](__m128 acc) {
        acc = _mm_min_ps(top, _mm_max_ps(zero, acc));
        __m128i r = _mm_cvttps_epi32(acc);
        return _mm_sub_epi32(
            r, _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(acc, _mm_cvtepi32_ps(r)), half)));
      };
      // Colours no higher than alpha, for two pixels of 16-bit levels.
      auto limit = [](__m128i v) {
        return _mm_min_epi16(v, _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF));
      };
      // Four pixels of two taps each: their eight taps in a row, the first
      // product of each starting its sum (0 + x is x).
      auto two = [&](int t) {
        return _mm_add_ps(
            _mm_mul_ps(_mm_loadu_ps(&tapWeight4[4 * (size_t)t]), _mm_loadu_ps(mixedData + tapOffset[t])),
            _mm_mul_ps(_mm_loadu_ps(&tapWeight4[4 * (size_t)t + 4]),
                       _mm_loadu_ps(mixedData + tapOffset[t + 1])));
      };
#if defined(__x86_64__)
      if (pairsByAvx2)
        PairGroupsAvx2(mixedData, tapStart.data(), tapOffset.data(), pairWeights.data(),
                       pairGroup.data(), w / 4, line.data());
#else
      const bool pairsByAvx2 = false;
#endif
      int i = 0;
      for (; i + 4 <= w; i += 4) {
        if (pairGroup[i / 4]) {
          if (pairsByAvx2) continue;
          const int t = tapStart[i];
          const __m128i a = limit(_mm_packs_epi32(nearest(two(t)), nearest(two(t + 2))));
          const __m128i b = limit(_mm_packs_epi32(nearest(two(t + 4)), nearest(two(t + 6))));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(&line[i]), _mm_packus_epi16(a, b));
          continue;
        }
        const __m128i a = limit(_mm_packs_epi32(nearest(sum(i)), nearest(sum(i + 1))));
        const __m128i b = limit(_mm_packs_epi32(nearest(sum(i + 2)), nearest(sum(i + 3))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&line[i]), _mm_packus_epi16(a, b));
      }
      for (; i < w; ++i) {
        const __m128i r = limit(_mm_packs_epi32(nearest(sum(i)), _mm_setzero_si128()));
        line[i] = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(r, r));
      }
#else
      for (int i = 0; i < w; ++i) {
        float acc[4] = {0, 0, 0, 0};
        for (int t = tapStart[i]; t < tapStart[i + 1]; ++t) {
          const float* m = &mixed[4 * (size_t)(tapIndex[t] - lo)];
          for (int c = 0; c < 4; ++c) acc[c] += tapWeight[t] * m[c];
        }
        const int alpha = level(acc[3]);
        uint32_t v = (uint32_t)alpha << 24;
        for (int c = 0; c < 3; ++c) v |= (uint32_t)std::min(level(acc[c]), alpha) << (8 * c);
        line[i] = v;
      }
#endif
      for (int b = 0; b < boxCount; ++b)
        if (boxes[b].y1 <= iy && iy < boxes[b].y2)
          OverPremultipliedRow(&line[boxes[b].x1 - ((int)x0 + canvas.dx())],
                               canvas.Pixel(boxes[b].x1, iy), boxes[b].x2 - boxes[b].x1);
    }
  }
  return Ok;
}
