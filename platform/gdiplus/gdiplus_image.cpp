// Bitmaps over the caller's pixels and their drawing: the image's corners
// map onto the destination points; the interpolation mode picks nearest
// pixels, bilinear samples at the mapped pixel centres, or area averages
// along a shrinking axis; edge pixels extend outward. The result is
// composited over the device context's pixels through its clip.
#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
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

// Row y of an image as premultiplied 0xAARRGGBB values.
void FetchRow(const GpImage* img, int y, uint32_t* out) {
  const BYTE* row = img->scan0 + (ptrdiff_t)y * img->stride;
  const size_t entries = img->palette.size();
  auto entry = [&](size_t i) { return i < entries ? Premultiply(img->palette[i]) : 0xFF000000u; };
  for (int x = 0; x < img->width; ++x) {
    switch (img->format) {
      case PixelFormat1bppIndexed: out[x] = entry((row[x >> 3] >> (7 - (x & 7))) & 1); break;
      case PixelFormat8bppIndexed: out[x] = entry(row[x]); break;
      case PixelFormat24bppRGB:
        out[x] = 0xFF000000u | (uint32_t)row[3 * x + 2] << 16 | (uint32_t)row[3 * x + 1] << 8 |
                 row[3 * x];
        break;
      case PixelFormat32bppRGB: {
        uint32_t v;
        memcpy(&v, row + 4 * x, 4);
        out[x] = 0xFF000000u | v;
        break;
      }
      default: {
        uint32_t v;
        memcpy(&v, row + 4 * x, 4);
        out[x] = Premultiply(v);
        break;
      }
    }
  }
}

// Pixels [x0, x0 + n) of a 32-bit ARGB row as premultiplied values, each
// channel (c a + 127) / 255 as Premultiply computes it.
void PremultiplyArgbRow(const BYTE* row, int x0, int n, uint32_t* out) {
  const BYTE* in = row + 4 * (size_t)x0;
  int i = 0;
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
  const int dx = points[1].X - points[0].X, dy = points[2].Y - points[0].Y;
  if (dx == 0 || dy == 0) return Ok;
  zrgdi::GdiLock lock;
  zrgdi::DC* dc = zrgdi::LookupDC(graphics->hdc);
  if (!dc) return InvalidParameter;
  // Destination pixels in surface coordinates, within the clip.
  const int px = points[0].X + dc->origin.x, py = points[0].Y + dc->origin.y;
  int64_t x0 = std::min(px, px + dx), x1 = std::max(px, px + dx);
  int64_t y0 = std::min(py, py + dy), y1 = std::max(py, py + dy);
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
    // itself in every interpolation mode. Rows go over the pixels as they
    // are made.
    std::vector<uint32_t> line(std::max(w, image->width));
    pixman_image_t* row = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, 1, line.data(), w * 4);
    if (!row) return OutOfMemory;
    pixman_box32_t bounds{(int)x0, (int)y0, (int)x1, (int)y1};
    {
      zrgdi::Canvas canvas(dc, bounds);
      const int sx = (int)x0 - px;
      for (int j = 0; canvas.Ok() && j < h; ++j) {
        const int sy = (int)y0 + j - py;
        if (image->format == PixelFormat32bppARGB) {
          PremultiplyArgbRow(image->scan0 + (ptrdiff_t)sy * image->stride, sx, w, line.data());
        } else {
          FetchRow(image, sy, line.data());
          if (sx > 0) memmove(line.data(), line.data() + sx, (size_t)w * 4);
        }
        pixman_image_composite32(PIXMAN_OP_OVER, row, nullptr, canvas.Image(), 0, 0, 0, 0,
                                 (int)x0 + canvas.dx(), (int)y0 + j + canvas.dy(), w, 1);
      }
    }
    pixman_image_unref(row);
    return Ok;
  }

  // Horizontal taps per destination column.
  std::vector<std::vector<Tap>> columns(w);
  for (int i = 0; i < w; ++i) AxisTaps(image->width, px, dx, mode, (int)x0 + i, &columns[i]);
  std::vector<uint32_t> out((size_t)w * h);
  std::vector<uint32_t> src(image->width);
  std::vector<float> mixed((size_t)image->width * 4);
  std::vector<Tap> rows;
  for (int j = 0; j < h; ++j) {
    AxisTaps(image->height, py, dy, mode, (int)y0 + j, &rows);
    std::fill(mixed.begin(), mixed.end(), 0.0f);
    for (const Tap& r : rows) {
      FetchRow(image, r.index, src.data());
      for (int i = 0; i < image->width; ++i)
        for (int c = 0; c < 4; ++c)
          mixed[4 * i + c] += r.weight * (float)((src[i] >> (8 * c)) & 0xFF);
    }
    for (int i = 0; i < w; ++i) {
      float acc[4] = {0, 0, 0, 0};
      for (const Tap& t : columns[i])
        for (int c = 0; c < 4; ++c) acc[c] += t.weight * mixed[4 * t.index + c];
      uint32_t v = 0;
      int alpha = (int)std::lround(std::min(255.0f, std::max(0.0f, acc[3])));
      for (int c = 0; c < 4; ++c) {
        int level = (int)std::lround(std::min(255.0f, std::max(0.0f, acc[c])));
        if (c < 3) level = std::min(level, alpha);
        v |= (uint32_t)level << (8 * c);
      }
      out[(size_t)j * w + i] = v;
    }
  }
  pixman_image_t* block =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, out.data(), w * 4);
  if (!block) return OutOfMemory;
  pixman_box32_t bounds{(int)x0, (int)y0, (int)x1, (int)y1};
  {
    zrgdi::Canvas canvas(dc, bounds);
    if (canvas.Ok())
      pixman_image_composite32(PIXMAN_OP_OVER, block, nullptr, canvas.Image(), 0, 0, 0, 0,
                               (int)x0 + canvas.dx(), (int)y0 + canvas.dy(), w, h);
  }
  pixman_image_unref(block);
  return Ok;
}
