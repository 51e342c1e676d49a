// Blits between DIB bits, bitmaps and device contexts: BitBlt, StretchBlt,
// SetDIBitsToDevice, StretchDIBits, GetDIBits, GetPixel and SetPixel.
//
// Every transfer samples its source into a 32-bit image of the visible part
// of the destination and lets pixman write it through the clip. Per axis,
// sw source pixels onto dw destination pixels: COLORONCOLOR takes source
// pixel ceil((x + 1/2) sw / dw) - 1; HALFTONE averages the source pixels
// under the destination pixel weighted by area. Raster operations other than
// SRCCOPY sample as COLORONCOLOR.
#include <cstdio>
#include <cstring>
#include <memory>
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "platform/gdi/gdi_core.h"
#include "zr_win/error.h"

namespace zrgdi {

namespace {

// The brush-through-mask operation: P xor (S and (D xor P)), bitwise.
constexpr DWORD kRopMaskBrush = 0x00B8074A;

// Which source pixels feed each destination pixel along one axis.
struct AxisMap {
  // COLORONCOLOR: the source index of each destination pixel.
  std::vector<int> index;
  // HALFTONE: source range and integer weights (sum = source length).
  std::vector<int> first, count, offset;
  std::vector<int> weight;
  int weightSum = 0;
  int lo = 0, hi = -1;  // range of source pixels used

  // Destination pixels [v0, v1) of a span of n, from source [s0, s0 + sn)
  // within a source of size limit; mirror reverses. Trims v0/v1 to the
  // destination pixels that sample inside the source; false when none do.
  bool Build(int n, int s0, int sn, int limit, bool mirror, bool average, int& v0, int& v1) {
    auto sampleOf = [&](int i) {
      int j = mirror ? n - 1 - i : i;
      return s0 + (int)(((2 * (int64_t)j + 1) * sn - 1) / (2 * (int64_t)n));
    };
    while (v0 < v1 && (sampleOf(v0) < 0 || sampleOf(v0) >= limit)) ++v0;
    while (v1 > v0 && (sampleOf(v1 - 1) < 0 || sampleOf(v1 - 1) >= limit)) --v1;
    if (v0 >= v1) return false;
    int len = v1 - v0;
    lo = INT32_MAX;
    hi = INT32_MIN;
    if (!average) {
      index.resize(len);
      for (int i = 0; i < len; ++i) {
        index[i] = sampleOf(v0 + i);
        lo = std::min(lo, index[i]);
        hi = std::max(hi, index[i]);
      }
      return true;
    }
    first.resize(len);
    count.resize(len);
    offset.resize(len);
    weight.clear();
    weightSum = sn;
    for (int i = 0; i < len; ++i) {
      int j = mirror ? n - 1 - (v0 + i) : v0 + i;
      // Destination pixel j covers [j sn, (j + 1) sn); source pixel k covers
      // [k n, (k + 1) n).
      int64_t a = (int64_t)j * sn, b = a + sn;
      int k0 = (int)(a / n), k1 = (int)((b - 1) / n);
      offset[i] = (int)weight.size();
      int f = -1, c = 0, sum = 0;
      for (int k = k0; k <= k1; ++k) {
        int sk = s0 + k;
        if (sk < 0 || sk >= limit) continue;
        int64_t w = std::min(b, (int64_t)(k + 1) * n) - std::max(a, (int64_t)k * n);
        if (w <= 0) continue;
        if (f < 0) f = sk;
        weight.push_back((int)w);
        sum += (int)w;
        ++c;
      }
      first[i] = f;
      count[i] = c;
      // Clipped footprints renormalise to the pixels present.
      if (sum != sn && c > 0) {
        for (int t = 0; t < c; ++t)
          weight[offset[i] + t] = (int)((int64_t)weight[offset[i] + t] * sn / sum);
        int fix = sn;
        for (int t = 0; t < c; ++t) fix -= weight[offset[i] + t];
        weight[offset[i]] += fix;
      }
      lo = std::min(lo, f);
      hi = std::max(hi, f + c - 1);
    }
    return true;
  }
};

#if defined(__x86_64__)
// Four pixels a step by a byte shuffle (16 bytes read for the 12 used).
__attribute__((target("ssse3"))) int CopyRgb24Ssse3(const uint8_t* p, uint32_t* o, int n) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
  int i = 0;
  for (; i + 6 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_shuffle_epi8(v, spread));
  }
  return i;
}
#endif

// n pixels of B, G, R bytes as 32-bit values with a zero fourth byte.
void CopyRgb24(const uint8_t* p, uint32_t* o, int n) {
  int i = 0;
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) i = CopyRgb24Ssse3(p, o, n);
#endif
  // Four bytes at a time while a whole word can be read.
  for (; i + 1 < n; ++i) {
    uint32_t v;
    memcpy(&v, p + 3 * i, 4);
    o[i] = v & 0xFFFFFF;
  }
  for (; i < n; ++i) o[i] = (uint32_t)p[3 * i] | (uint32_t)p[3 * i + 1] << 8 | (uint32_t)p[3 * i + 2] << 16;
}

// An unscaled, unmirrored SRCCOPY from 24- or 32-bit rows onto a 32-bit
// surface: the visible pixels are copied straight through the clip (no
// intermediate image). False when the transfer is not of that kind, or the
// source lies in the destination's own bits (the general path copies first).
bool CopyUnscaled(DC* dc, const PixelSource& src, const AxisMap& mx, const AxisMap& my,
                  const pixman_box32_t& bounds) {
  Surface* target = dc->Target();
  if (!target || target->bpp != 32 || (src.bpp != 32 && src.bpp != 24)) return false;
  const int w = bounds.x2 - bounds.x1, h = bounds.y2 - bounds.y1;
  if ((int)mx.index.size() != w || (int)my.index.size() != h) return false;
  for (int i = 1; i < w; ++i)
    if (mx.index[i] != mx.index[0] + i) return false;
  for (int j = 1; j < h; ++j)
    if (my.index[j] != my.index[0] + j) return false;
  const uint8_t* tb = target->bits;
  const uint8_t* te = tb + (size_t)target->pitch * target->height;
  const ptrdiff_t rows = (ptrdiff_t)src.stride * (src.height - 1);
  const uint8_t* s0 = std::min(src.top, src.top + rows);
  const uint8_t* s1 = std::max(src.top, src.top + rows) + (size_t)std::abs(src.stride);
  if (s0 < te && tb < s1) return false;
  OwnedRegion clip;
  EffectiveClip(dc, &clip.r);
  pixman_region32_intersect_rect(&clip.r, &clip.r, bounds.x1, bounds.y1, w, h);
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&clip.r, &n);
  for (int b = 0; b < n; ++b) {
    const pixman_box32_t& box = boxes[b];
    for (int y = box.y1; y < box.y2; ++y) {
      const uint8_t* in = src.top + (ptrdiff_t)my.index[y - bounds.y1] * src.stride;
      uint32_t* out = reinterpret_cast<uint32_t*>(target->Row(y));
      const int sx = mx.index[box.x1 - bounds.x1];
      const int n = box.x2 - box.x1;
      uint32_t* o = out + box.x1;
      if (src.bpp == 32) {
        const uint8_t* p = in + (ptrdiff_t)4 * sx;
        for (int i = 0; i < n; ++i) {
          uint32_t v;
          memcpy(&v, p + 4 * i, 4);
          o[i] = v & 0xFFFFFF;
        }
      } else {
        const uint8_t* p = in + (ptrdiff_t)3 * sx;
        CopyRgb24(p, o, n);
      }
    }
  }
  return true;
}

struct BlitRequest {
  DC* dc;
  int dx, dy, dw, dh;  // destination, logical coordinates, signed sizes
  const PixelSource* src;
  int sx, sy, sw, sh;  // source rectangle, top-first rows, signed sizes
  DWORD rop;
};

bool RopSupported(DWORD rop) { return rop == SRCCOPY || rop == kRopMaskBrush; }

// Samples the source into a 32-bit image of the visible destination and
// writes it through the clip.
bool Transfer(const BlitRequest& r) {
  DC* dc = r.dc;
  if (!RopSupported(r.rop)) return false;
  if (r.dw == 0 || r.dh == 0 || r.sw == 0 || r.sh == 0) return true;
  bool mirrorX = (r.dw < 0) != (r.sw < 0), mirrorY = (r.dh < 0) != (r.sh < 0);
  int W = r.dw < 0 ? -r.dw : r.dw, H = r.dh < 0 ? -r.dh : r.dh;
  // Under a right-to-left layout the rectangle is placed mirrored and the
  // picture in it kept as it is.
  int64_t X0 = dc->SpanX(r.dw < 0 ? (int64_t)r.dx + r.dw : r.dx, W);
  int64_t Y0 = (r.dh < 0 ? (int64_t)r.dy + r.dh : r.dy) + dc->origin.y;
  int sx0 = r.sw < 0 ? r.sx + r.sw : r.sx, sy0 = r.sh < 0 ? r.sy + r.sh : r.sy;
  int SW = r.sw < 0 ? -r.sw : r.sw, SH = r.sh < 0 ? -r.sh : r.sh;

  OwnedRegion clip;
  EffectiveClip(dc, &clip.r);
  const pixman_box32_t* e = pixman_region32_extents(&clip.r);
  int64_t vx0 = std::max<int64_t>(X0, e->x1), vx1 = std::min<int64_t>(X0 + W, e->x2);
  int64_t vy0 = std::max<int64_t>(Y0, e->y1), vy1 = std::min<int64_t>(Y0 + H, e->y2);
  if (vx0 >= vx1 || vy0 >= vy1) return true;
  int cx0 = (int)(vx0 - X0), cx1 = (int)(vx1 - X0);
  int cy0 = (int)(vy0 - Y0), cy1 = (int)(vy1 - Y0);

  bool average = dc->st.stretchMode == HALFTONE && r.rop == SRCCOPY && (W != SW || H != SH);
  AxisMap mx, my;
  if (!mx.Build(W, sx0, SW, r.src->width, mirrorX, average, cx0, cx1) ||
      !my.Build(H, sy0, SH, r.src->height, mirrorY, average, cy0, cy1))
    return true;
  int w = cx1 - cx0, h = cy1 - cy0;
  int px = (int)(X0 + cx0), py = (int)(Y0 + cy0);
  pixman_box32_t bounds{px, py, px + w, py + h};
  if (!average && r.rop == SRCCOPY && CopyUnscaled(dc, *r.src, mx, my, bounds)) return true;
  int span = mx.hi - mx.lo + 1;
  // Every pixel of out is written below.
  std::unique_ptr<uint32_t[]> out(new uint32_t[(size_t)w * h]);
  std::vector<uint32_t> row(span);

  if (!average) {
    int last = -1;
    for (int j = 0; j < h; ++j) {
      int sr = my.index[j];
      if (sr != last) {
        r.src->FetchRow(sr, mx.lo, span, row.data());
        last = sr;
      }
      uint32_t* o = &out[(size_t)j * w];
      for (int i = 0; i < w; ++i) o[i] = row[mx.index[i] - mx.lo];
    }
  } else {
    // Horizontal pass per source row (8.8 fixed point per channel), cached
    // for the few rows neighbouring destination rows share.
    struct Cached {
      int row = -1;
      std::vector<uint32_t> v;  // 3 values per destination column
    };
    Cached cache[4];
    int next = 0;
    auto filtered = [&](int sr) -> const uint32_t* {
      for (Cached& c : cache)
        if (c.row == sr) return c.v.data();
      Cached& c = cache[next];
      next = (next + 1) % 4;
      c.row = sr;
      c.v.resize((size_t)w * 3);
      r.src->FetchRow(sr, mx.lo, span, row.data());
      for (int i = 0; i < w; ++i) {
        uint32_t s0 = 0, s1 = 0, s2 = 0;
        for (int t = 0; t < mx.count[i]; ++t) {
          uint32_t p = row[mx.first[i] + t - mx.lo];
          uint32_t wt = (uint32_t)mx.weight[mx.offset[i] + t];
          s0 += wt * ((p >> 16) & 0xFF);
          s1 += wt * ((p >> 8) & 0xFF);
          s2 += wt * (p & 0xFF);
        }
        uint32_t n = (uint32_t)mx.weightSum;
        c.v[3 * i] = (uint32_t)(((uint64_t)s0 * 256 + n / 2) / n);
        c.v[3 * i + 1] = (uint32_t)(((uint64_t)s1 * 256 + n / 2) / n);
        c.v[3 * i + 2] = (uint32_t)(((uint64_t)s2 * 256 + n / 2) / n);
      }
      return c.v.data();
    };
    std::vector<uint64_t> acc((size_t)w * 3);
    uint64_t denom = (uint64_t)my.weightSum * 256;
    for (int j = 0; j < h; ++j) {
      std::fill(acc.begin(), acc.end(), 0);
      for (int t = 0; t < my.count[j]; ++t) {
        const uint32_t* v = filtered(my.first[j] + t);
        uint64_t wt = (uint64_t)my.weight[my.offset[j] + t];
        for (int i = 0; i < 3 * w; ++i) acc[i] += wt * v[i];
      }
      uint32_t* o = &out[(size_t)j * w];
      for (int i = 0; i < w; ++i) {
        uint32_t rr = (uint32_t)((acc[3 * i] + denom / 2) / denom);
        uint32_t gg = (uint32_t)((acc[3 * i + 1] + denom / 2) / denom);
        uint32_t bb = (uint32_t)((acc[3 * i + 2] + denom / 2) / denom);
        o[i] = rr << 16 | gg << 8 | bb;
      }
    }
  }

  Canvas canvas(dc, bounds);
  if (!canvas.Ok()) return true;
  if (r.rop == kRopMaskBrush) {
    uint32_t P = dc->st.brush && dc->st.brush->style == BS_SOLID
                     ? RgbOfColorref(dc->st.brush->colour)
                     : 0;
    const pixman_box32_t* ce = pixman_region32_extents(const_cast<pixman_region32_t*>(canvas.Clip()));
    for (int j = 0; j < h; ++j) {
      int iy = py + j + canvas.dy();
      if (iy < ce->y1 || iy >= ce->y2) continue;
      for (int i = 0; i < w; ++i) {
        int ix = px + i + canvas.dx();
        if (ix < ce->x1 || ix >= ce->x2) continue;
        uint32_t D = *canvas.Pixel(ix, iy) & 0xFFFFFF;
        uint32_t& S = out[(size_t)j * w + i];
        S = (P ^ (S & (D ^ P))) & 0xFFFFFF;
      }
    }
  }
  pixman_image_t* img = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, out.get(), w * 4);
  if (!img) return false;
  pixman_image_composite32(PIXMAN_OP_SRC, img, nullptr, canvas.Image(), 0, 0, 0, 0,
                           px + canvas.dx(), py + canvas.dy(), w, h);
  pixman_image_unref(img);
  return true;
}

std::string BlitLine(const char* name, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
                     int sh, DWORD rop, const DC* dc, int bpp, int height) {
  char line[200];
  snprintf(line, sizeof line,
           "%s dst=%d,%d,%d,%d src=%d,%d,%d,%d rop=%08X mode=%d bpp=%d height=%d", name, dx,
           dy, dw, dh, sx, sy, sw, sh, (unsigned)rop, dc->st.stretchMode, bpp, height);
  return line;
}

}  // namespace

}  // namespace zrgdi

using namespace zrgdi;

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc,
                int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop) {
  GdiLock lock;
  DC* dst = LookupDC(hdcDest);
  DC* src = LookupDC(hdcSrc);
  if (!dst || !src || !src->Target()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  dst->Log(BlitLine("StretchBlt", xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, rop, dst,
                    src->Target()->bpp, src->Target()->height));
  // The source is read through its own origin; its clip does not apply.
  PixelSource ps = SourceOf(*src->Target());
  BlitRequest r{dst,  xDest, yDest, wDest, hDest, &ps, ClampInt(src->StartX(xSrc, wSrc)),
                ySrc + src->origin.y, wSrc, hSrc, rop};
  return Transfer(r) ? TRUE : FALSE;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  GdiLock lock;
  DC* dst = LookupDC(hdc);
  DC* src = LookupDC(hdcSrc);
  if (!dst || !src || !src->Target()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (rop != SRCCOPY) return FALSE;
  dst->Log(BlitLine("BitBlt", x, y, cx, cy, x1, y1, cx, cy, rop, dst, src->Target()->bpp,
                    src->Target()->height));
  if (cx <= 0 || cy <= 0) return TRUE;
  PixelSource ps = SourceOf(*src->Target());
  BlitRequest r{dst, x,  y,  cx, cy, &ps, ClampInt(src->StartX(x1, cx)), y1 + src->origin.y,
                cx,  cy, rop};
  return Transfer(r) ? TRUE : FALSE;
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                      UINT StartScan, UINT cLines, const void* lpvBits,
                      const BITMAPINFO* lpbmi, UINT ColorUse) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  PixelSource ps;
  std::vector<uint32_t> palette;
  if (!dc || !SourceOfDib(lpbmi, ColorUse, lpvBits, &ps, &palette) || (int)w < 0 ||
      (int)h < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  dc->Log(BlitLine("SetDIBitsToDevice", xDest, yDest, (int)w, (int)h, xSrc, ySrc, (int)w,
                   (int)h, SRCCOPY, dc, ps.bpp, lpbmi->bmiHeader.biHeight));
  // Scan lines count from the bottom of the image; the bits hold scans
  // [StartScan, StartScan + cLines).
  int total = ps.height;
  if (StartScan >= (UINT)total || cLines == 0) return 0;
  int lines = (int)std::min<UINT>(cLines, (UINT)total - StartScan);
  bool bottomUp = lpbmi->bmiHeader.biHeight > 0;
  PixelSource part = ps;
  part.height = lines;
  if (bottomUp) {
    // Buffer row 0 is scan StartScan; the top row of the part is the last.
    part.top = static_cast<const uint8_t*>(lpvBits) + (ptrdiff_t)(lines - 1) * -ps.stride;
  }
  // The source rectangle's rows from the top of the whole image, then of the
  // part held in the buffer.
  int topRow = total - ySrc - (int)h;
  int partTop = total - (int)StartScan - lines;
  BlitRequest r{dc, xDest, yDest, (int)w, (int)h, &part, xSrc, topRow - partTop, (int)w, (int)h,
                SRCCOPY};
  if (!Transfer(r)) return 0;
  return lines;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc,
                  int ySrc, int SrcWidth, int SrcHeight, const void* lpBits,
                  const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  PixelSource ps;
  std::vector<uint32_t> palette;
  if (!dc || !SourceOfDib(lpbmi, iUsage, lpBits, &ps, &palette)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  dc->Log(BlitLine("StretchDIBits", xDest, yDest, DestWidth, DestHeight, xSrc, ySrc, SrcWidth,
                   SrcHeight, rop, dc, ps.bpp, lpbmi->bmiHeader.biHeight));
  if (!RopSupported(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The source's y counts from the bottom of the image.
  int sy = SrcHeight >= 0 ? ps.height - ySrc - SrcHeight : ps.height - ySrc;
  BlitRequest r{dc, xDest, yDest, DestWidth, DestHeight, &ps, xSrc, sy, SrcWidth, SrcHeight, rop};
  if (!Transfer(r)) return 0;
  return SrcHeight < 0 ? -SrcHeight : SrcHeight;
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits,
              LPBITMAPINFO lpbmi, UINT usage) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  Bitmap* b = LookupAs<Bitmap>(hbm, OBJ_BITMAP);
  if (!dc || !b || !lpbmi || usage != DIB_RGB_COLORS ||
      lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Surface& s = *b->surface;
  BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  if (h.biBitCount == 0) {
    // Describe the bitmap.
    h.biWidth = s.width;
    h.biHeight = s.height;
    h.biPlanes = 1;
    h.biBitCount = (WORD)s.bpp;
    h.biCompression = BI_RGB;
    h.biSizeImage = (DWORD)(DibPitch(s.width, s.bpp) * s.height);
    h.biClrUsed = 0;
    return s.height;
  }
  int bpp = h.biBitCount;
  if ((bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) ||
      (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) || h.biWidth <= 0 ||
      h.biHeight == 0 || h.biHeight == INT32_MIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Colour table for the output: the bitmap's own at its depth, else the
  // table in the header.
  std::vector<uint32_t> table;
  RGBQUAD* colours = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(lpbmi) + h.biSize);
  if (bpp <= 8) {
    int n = 1 << bpp;
    if (s.bpp == bpp && !s.palette.empty()) {
      for (int i = 0; i < n; ++i) {
        uint32_t c = i < (int)s.palette.size() ? s.palette[i] : 0;
        colours[i] = RGBQUAD{(BYTE)c, (BYTE)(c >> 8), (BYTE)(c >> 16), 0};
      }
    }
    for (int i = 0; i < n; ++i)
      table.push_back((uint32_t)colours[i].rgbRed << 16 | colours[i].rgbGreen << 8 |
                      colours[i].rgbBlue);
  }
  if (!lpvBits) return rows;
  if (start >= (UINT)rows || cLines == 0) return 0;
  int lines = (int)std::min<UINT>(cLines, (UINT)rows - start);
  int copyWidth = std::min<int>(h.biWidth, s.width);
  int64_t pitch = DibPitch(h.biWidth, bpp);
  if (pitch <= 0) return 0;
  // An output surface over the caller's buffer (rows of scans from start on).
  Surface outSurface;
  outSurface.width = h.biWidth;
  outSurface.height = lines;
  outSurface.bpp = bpp;
  outSurface.pitch = (int)pitch;
  outSurface.topDown = h.biHeight < 0;
  outSurface.bits = static_cast<uint8_t*>(lpvBits);
  outSurface.ownsBits = false;
  outSurface.palette = table;
  PixelSource in = SourceOf(s);
  std::vector<uint32_t> line(copyWidth > 0 ? copyWidth : 1);
  for (int k = 0; k < lines; ++k) {
    // Scan (start + k): from the bottom for bottom-up output, else the top.
    int scan = (int)start + k;
    int srcRow = h.biHeight < 0 ? scan : rows - 1 - scan;
    int outRow = h.biHeight < 0 ? k : lines - 1 - k;
    if (srcRow < 0 || srcRow >= s.height || copyWidth <= 0) continue;
    in.FetchRow(srcRow, 0, copyWidth, line.data());
    if (s.bpp == bpp && bpp <= 8 && s.palette == table) {
      // Same indices: copy the raw row.
      memcpy(outSurface.Row(outRow), s.Row(srcRow), (size_t)((copyWidth * bpp + 7) / 8));
    } else {
      StoreRow(outSurface, outRow, 0, copyWidth, line.data());
    }
  }
  return lines;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc || !dc->Target()) return CLR_INVALID;
  OwnedRegion clip;
  EffectiveClip(dc, &clip.r);
  const int sx = ClampInt(dc->SpanX(x, 1)), sy = y + dc->origin.y;
  if (!pixman_region32_contains_point(&clip.r, sx, sy, nullptr)) return CLR_INVALID;
  uint32_t v;
  SourceOf(*dc->Target()).FetchRow(sy, sx, 1, &v);
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  GdiLock lock;
  DC* dc = LookupDC(hdc);
  if (!dc) return (COLORREF)-1;
  pixman_region32_t one;
  pixman_region32_init_rect(&one, ClampInt(dc->SpanX(x, 1)), y + dc->origin.y, 1, 1);
  FillRegion(dc, &one, RgbOfColorref(color));
  pixman_region32_fini(&one);
  return GetPixel(hdc, x, y);
}
