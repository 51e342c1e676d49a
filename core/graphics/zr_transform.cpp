// New bitmaps in another geometry: transposition with mirroring, and
// resampling through the stretch engine.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "core/graphics/zr_bitmapstorer.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_stretch.h"
#include "core/graphics/zr_transform_avx512.h"
#include "core/graphics/zr_transform_gfni.h"
#include "core/graphics/zr_transform_ssse3.h"
#include "core/simd/zr_simd_cpu.h"

namespace {

// The processor levels that have the byte shuffles (SSSE3), SSE4.1 and AVX.
constexpr int kSsse3Level = 5;
constexpr int kSse41Level = 6;
constexpr int kAvxLevel = 9;

// The instruction sets a transposition may use.
struct Paths {
  bool shuffles;  // SSSE3
  bool permutes;  // AVX-512 F, BW and VBMI
};

// Writes result rows [y, returned) of a tile of xs (<= 32) result columns
// whose source rows are rows[0 .. xs-1], as far as a fast path goes; the
// returned row is the first left to the caller. out is result row y, column
// 0 of the tile. Nothing is written outside the tile's columns. The general
// case has no fast path.
template <int N>
int TransposeTileFast(const uint8_t* const*, int, uint8_t*, size_t, int, bool, int y, int, Paths) {
  return y;
}

// 32 bpp: blocks of 4 x 4 pixels turned in SSE registers, four result
// columns at a time down the tile's rows. With flipY the four source
// columns of result rows y .. y + 3 run backwards, so lane k of a turned
// block belongs to result row y + 3 - k.
template <>
int TransposeTileFast<4>(const uint8_t* const* rows, int xs, uint8_t* out, size_t destPitch,
                         int srcWidth, bool flipY, int y, int end, Paths) {
  const int stop = y + ((end - y) & ~3);
  const int xs4 = xs & ~3;
  size_t lane[4];
  for (int k = 0; k < 4; ++k) lane[k] = static_cast<size_t>(flipY ? 3 - k : k) * destPitch;
  for (int i = 0; i < xs4; i += 4) {
    const uint8_t* r0 = rows[i];
    const uint8_t* r1 = rows[i + 1];
    const uint8_t* r2 = rows[i + 2];
    const uint8_t* r3 = rows[i + 3];
    uint8_t* col = out + static_cast<size_t>(i) * 4;
    for (int yy = y; yy < stop; yy += 4, col += 4 * destPitch) {
      const size_t offset = static_cast<size_t>(flipY ? srcWidth - 4 - yy : yy) * 4;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + offset));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + offset));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + offset));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r3 + offset));
      const __m128i ab01 = _mm_unpacklo_epi32(a, b);
      const __m128i cd01 = _mm_unpacklo_epi32(c, d);
      const __m128i ab23 = _mm_unpackhi_epi32(a, b);
      const __m128i cd23 = _mm_unpackhi_epi32(c, d);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(col + lane[0]), _mm_unpacklo_epi64(ab01, cd01));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(col + lane[1]), _mm_unpackhi_epi64(ab01, cd01));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(col + lane[2]), _mm_unpacklo_epi64(ab23, cd23));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(col + lane[3]), _mm_unpackhi_epi64(ab23, cd23));
    }
  }
  for (int i = xs4; i < xs; ++i) {
    uint8_t* o = out + static_cast<size_t>(i) * 4;
    for (int yy = y; yy < stop; ++yy, o += destPitch)
      memcpy(o, rows[i] + static_cast<size_t>(flipY ? srcWidth - 1 - yy : yy) * 4, 4);
  }
  return stop;
}

// 24 bpp: blocks of 16 x 16 pixels on 512-bit byte permutes where the
// processor has them, then (or else) 4 x 4 blocks on byte shuffles where it
// has those; else pixels moved as 4-byte words. A word read stays inside
// its source row but for the row's last pixel; a word written spills one byte into the next pixel of
// the result row, which is written after it, so the tile's last pixel of a
// result row is written as three bytes.
template <>
int TransposeTileFast<3>(const uint8_t* const* rows, int xs, uint8_t* out, size_t destPitch,
                         int srcWidth, bool flipY, int y, int end, Paths paths) {
  if (paths.permutes) {
    const int done = ZR_TransposeTile24Avx512(rows, xs, out, destPitch, srcWidth, flipY, y, end);
    out += static_cast<size_t>(done - y) * destPitch;
    y = done;
  }
  if (paths.shuffles) return ZR_TransposeTile24Ssse3(rows, xs, out, destPitch, srcWidth, flipY, y, end);
  const int words = xs - 1;
  for (; y < end; ++y, out += destPitch) {
    const int column = flipY ? srcWidth - 1 - y : y;
    const size_t offset = static_cast<size_t>(column) * 3;
    if (column == srcWidth - 1) {
      for (int i = 0; i < xs; ++i) memcpy(out + i * 3, rows[i] + offset, 3);
      continue;
    }
    uint32_t v;
    int i = 0;
    for (; i < words; ++i) {
      memcpy(&v, rows[i] + offset, 4);
      memcpy(out + i * 3, &v, 4);
    }
    memcpy(out + i * 3, rows[i] + offset, 3);
  }
  return y;
}

// Result pixel (x, y) of the full result is source pixel (row fx(x), column
// fy(y)); only the clip of the result is written. N bytes a pixel. The work
// goes in tiles that stay in the cache: kTile source rows are read down
// their columns while each result row of the tile is written along, and the
// result rows go in bands of kBand so that the pages a band writes stay in
// the translation cache while the tiles sweep across it.
template <int N>
void TransposeBytes(const CZR_DIBSource* src, uint8_t* destBuffer, size_t destPitch, bool flipX,
                    bool flipY, const ZR_IntRect& clip, Paths paths) {
  constexpr int kTile = N == 1 ? 64 : 32;
  constexpr int kBand = 256;
  const int srcWidth = src->GetWidth();
  const int srcHeight = src->GetHeight();
  const uint8_t* rows[kTile];
  for (int band = clip.top; band < clip.bottom; band += kBand) {
    const int end = std::min(band + kBand, clip.bottom);
    for (int x0 = clip.left; x0 < clip.right; x0 += kTile) {
      const int xs = std::min(kTile, clip.right - x0);
      bool allRows = true;
      for (int i = 0; i < xs; ++i) {
        const int x = x0 + i;
        rows[i] = src->ScanlineAt(flipX ? srcHeight - 1 - x : x);
        allRows = allRows && rows[i];
      }
      uint8_t* tile = destBuffer + static_cast<size_t>(band - clip.top) * destPitch +
                      static_cast<size_t>(x0 - clip.left) * N;
      int y = band;
      if (allRows)
        y = TransposeTileFast<N>(rows, xs, tile, destPitch, srcWidth, flipY, y, end, paths);
      for (; y < end; ++y) {
        const size_t srcOffset = static_cast<size_t>(flipY ? srcWidth - 1 - y : y) * N;
        uint8_t* out = tile + static_cast<size_t>(y - band) * destPitch;
        if (allRows) {
          for (int i = 0; i < xs; ++i, out += N) memcpy(out, rows[i] + srcOffset, N);
        } else {
          for (int i = 0; i < xs; ++i, out += N)
            if (rows[i]) memcpy(out, rows[i] + srcOffset, N);
        }
      }
    }
  }
}

// n (1-8) bits of a 1-bpp row from column c, in the high bits of a byte.
inline unsigned BitWindow(const uint8_t* row, int c, int n) {
  const int shift = c & 7;
  unsigned v = static_cast<unsigned>(row[c >> 3]) << 8;
  if (shift + n > 8) v |= row[(c >> 3) + 1];
  return ((v << shift) >> 8) & 0xFF;
}

// Reverses the order of the bits of a byte.
inline unsigned ReverseBits(unsigned v) {
  v = (v & 0xF0) >> 4 | (v & 0x0F) << 4;
  v = (v & 0xCC) >> 2 | (v & 0x33) << 2;
  return (v & 0xAA) >> 1 | (v & 0x55) << 1;
}

// The same for each byte of a word.
inline uint64_t ReverseBitsOfBytes(uint64_t v) {
  v = (v & 0xF0F0F0F0F0F0F0F0ull) >> 4 | (v & 0x0F0F0F0F0F0F0F0Full) << 4;
  v = (v & 0xCCCCCCCCCCCCCCCCull) >> 2 | (v & 0x3333333333333333ull) << 2;
  return (v & 0xAAAAAAAAAAAAAAAAull) >> 1 | (v & 0x5555555555555555ull) << 1;
}

// Transposes an 8x8 bit matrix: byte i (from the top) holds row i, bit 7
// its column 0.
inline uint64_t Transpose8x8(uint64_t x) {
  x = (x & 0xAA55AA55AA55AA55ull) | ((x & 0x00AA00AA00AA00AAull) << 7) |
      ((x >> 7) & 0x00AA00AA00AA00AAull);
  x = (x & 0xCCCC3333CCCC3333ull) | ((x & 0x0000CCCC0000CCCCull) << 14) |
      ((x >> 14) & 0x0000CCCC0000CCCCull);
  return (x & 0xF0F0F0F00F0F0F0Full) | ((x & 0x00000000F0F0F0F0ull) << 28) |
         ((x >> 28) & 0x00000000F0F0F0F0ull);
}

// The eight source bytes at `at` of sixteen 1-bpp rows, turned into eight
// registers: register b holds byte b of all sixteen rows, row 0 in the top
// lane, so that its sign bits give a result row, most significant pixel
// first.
__attribute__((always_inline)) inline void GatherSixteenRows(const uint8_t* const* rows, size_t at, __m128i v[8]) {
  __m128i a[8];
  for (int k = 0; k < 8; ++k)
    a[k] = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[15 - 2 * k] + at)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[14 - 2 * k] + at)));
  __m128i lo[4], hi[4];
  for (int j = 0; j < 4; ++j) {
    lo[j] = _mm_unpacklo_epi16(a[2 * j], a[2 * j + 1]);
    hi[j] = _mm_unpackhi_epi16(a[2 * j], a[2 * j + 1]);
  }
  const __m128i q[4] = {_mm_unpacklo_epi32(lo[0], lo[1]), _mm_unpackhi_epi32(lo[0], lo[1]),
                        _mm_unpacklo_epi32(hi[0], hi[1]), _mm_unpackhi_epi32(hi[0], hi[1])};
  const __m128i r[4] = {_mm_unpacklo_epi32(lo[2], lo[3]), _mm_unpackhi_epi32(lo[2], lo[3]),
                        _mm_unpacklo_epi32(hi[2], hi[3]), _mm_unpackhi_epi32(hi[2], hi[3])};
  for (int b = 0; b < 8; ++b)
    v[b] = (b & 1) ? _mm_unpackhi_epi64(q[b >> 1], r[b >> 1])
                   : _mm_unpacklo_epi64(q[b >> 1], r[b >> 1]);
}

// 16 * G whole 1-bpp source rows (G 1 or 2), source columns [8 * at,
// 8 * at + 64), to result rows out .. out + 63 * destPitch, 2 * G bytes
// each, written whole.
template <int G>
__attribute__((always_inline)) inline void TransposeRowsBy64(const uint8_t* const* rows, size_t at, uint8_t* out,
                              size_t destPitch) {
  __m128i v[G][8];
  for (int g = 0; g < G; ++g) GatherSixteenRows(rows + 16 * g, at, v[g]);
  for (int b = 0; b < 8; ++b) {
    __m128i w[G];
    for (int g = 0; g < G; ++g) w[g] = v[g][b];
    for (int t = 0; t < 8; ++t, out += destPitch) {
      if (G == 1) {
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(w[0]));
        out[0] = static_cast<uint8_t>(m >> 8);
        out[1] = static_cast<uint8_t>(m);
      } else {
        const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(w[0])) << 16 |
                           static_cast<uint32_t>(_mm_movemask_epi8(w[G - 1]));
        const uint8_t bytes[4] = {static_cast<uint8_t>(m >> 24), static_cast<uint8_t>(m >> 16),
                                  static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m)};
        memcpy(out, bytes, 4);
      }
      for (int g = 0; g < G; ++g) w[g] = _mm_add_epi8(w[g], w[g]);
    }
  }
}

// Result rows [y0, end) of eight result columns whose source rows are rows
// (null for rows the source cannot give), eight by eight: each result byte
// is made whole from eight source rows. out is result row y0. Pixels of
// missing rows and past xs stay set.
void TransposeEightRows(const uint8_t* const* rows, int xs, uint8_t* out, size_t destPitch,
                        int srcWidth, bool flipY, int y0, int end) {
  // Eight whole rows and source columns on byte boundaries: the blocks are
  // whole source bytes.
  if (xs == 8 && std::all_of(rows, rows + 8, [](const uint8_t* r) { return r != nullptr; }) &&
      ((flipY ? srcWidth - y0 : y0) & 7) == 0) {
    for (; y0 + 8 <= end; y0 += 8) {
      const size_t at = static_cast<size_t>(flipY ? srcWidth - y0 - 8 : y0) >> 3;
      uint64_t m = 0;
      for (int i = 0; i < 8; ++i) m = m << 8 | rows[i][at];
      if (flipY) m = ReverseBitsOfBytes(m);
      m = Transpose8x8(m);
      for (int j = 0; j < 8; ++j, out += destPitch) *out = static_cast<uint8_t>(m >> (56 - 8 * j));
    }
  }
  for (; y0 < end; y0 += 8) {
    const int ys = std::min(8, end - y0);
    // Source columns of result rows y0 .. y0 + ys - 1.
    const int c = flipY ? srcWidth - y0 - ys : y0;
    const unsigned pad = 0xFFu >> ys;
    uint64_t m = 0;
    for (int i = 0; i < 8; ++i) {
      unsigned v = 0xFF;
      if (rows[i]) {
        v = BitWindow(rows[i], c, ys);
        if (flipY) v = ReverseBits(v) << (8 - ys);
        v = (v | pad) & 0xFF;
      }
      m = m << 8 | v;
    }
    m = Transpose8x8(m);
    for (int j = 0; j < ys; ++j, out += destPitch) *out = static_cast<uint8_t>(m >> (56 - 8 * j));
  }
}

// The same for 1-bpp pixels. Padding bits and pixels of rows the source
// cannot give stay set. Without flipY, 64 (with GFNI), 32 (or, at the end,
// 16) whole rows at a time go through TransposeRowsBy64 or its GFNI forms
// while result rows are on byte boundaries.
void TransposeBits(const CZR_DIBSource* src, uint8_t* destBuffer, size_t destPitch,
                   size_t destHeight, bool flipX, bool flipY, const ZR_IntRect& clip, bool gfni) {
  const int srcHeight = src->GetHeight();
  memset(destBuffer, 0xFF, destPitch * destHeight);
  const uint8_t* rows[64];
  auto row = [&](int x) { return src->ScanlineAt(flipX ? srcHeight - 1 - x : x); };
  for (int x0 = clip.left; x0 < clip.right;) {
    uint8_t* out = destBuffer + (x0 - clip.left) / 8;
    const int left = clip.right - x0;
    const int group = gfni && left >= 64 ? 64 : left >= 32 ? 32 : 16;
    if (!flipY && (clip.top & 7) == 0 && clip.bottom - clip.top >= 64 &&
        clip.right - x0 >= group) {
      bool all = true;
      for (int i = 0; i < group; ++i) all = (rows[i] = row(x0 + i)) && all;
      if (all) {
        int y0 = clip.top;
        for (; y0 + 64 <= clip.bottom; y0 += 64) {
          uint8_t* at = out + static_cast<size_t>(y0 - clip.top) * destPitch;
          if (group == 64)
            ZR_TransposeRowsBy64x64Gfni(rows, static_cast<size_t>(y0) >> 3, at, destPitch);
          else if (group == 32 && gfni)
            ZR_TransposeRowsBy64Gfni(rows, static_cast<size_t>(y0) >> 3, at, destPitch);
          else if (group == 32)
            TransposeRowsBy64<2>(rows, static_cast<size_t>(y0) >> 3, at, destPitch);
          else
            TransposeRowsBy64<1>(rows, static_cast<size_t>(y0) >> 3, at, destPitch);
        }
        uint8_t* rest = out + static_cast<size_t>(y0 - clip.top) * destPitch;
        for (int i = 0; i < group; i += 8)
          TransposeEightRows(rows + i, 8, rest + i / 8, destPitch, src->GetWidth(), false, y0,
                             clip.bottom);
        x0 += group;
        continue;
      }
    }
    const int xs = std::min(8, clip.right - x0);
    bool anyRow = false;
    for (int i = 0; i < 8; ++i) {
      rows[i] = i < xs ? row(x0 + i) : nullptr;
      anyRow = anyRow || rows[i];
    }
    if (anyRow)
      TransposeEightRows(rows, xs, out, destPitch, src->GetWidth(), flipY, clip.top, clip.bottom);
    x0 += 8;
  }
}

}  // namespace

bool ZR_TransposeHasAvx512Vbmi() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}

namespace {

// Writes the transposed pixels of src into dest (both of the same depth).
void TransposePixels(const CZR_DIBSource* src, CZR_DIBitmap* dest, int bpp, bool flipX, bool flipY,
                     const ZR_IntRect& clip) {
  uint8_t* buffer = dest->GetBuffer();
  const size_t pitch = static_cast<size_t>(dest->GetPitch());
  const int level = ZRHAL_GetCpuLevel();
  const Paths paths{level >= kSsse3Level, level >= kAvxLevel && ZR_TransposeHasAvx512Vbmi()};
  switch (bpp) {
    case 1:
      TransposeBits(src, buffer, pitch, static_cast<size_t>(dest->GetHeight()), flipX, flipY, clip,
                    level >= kSse41Level && ZR_TransposeHasGfni());
      break;
    case 8:
      TransposeBytes<1>(src, buffer, pitch, flipX, flipY, clip, paths);
      break;
    case 24:
      TransposeBytes<3>(src, buffer, pitch, flipX, flipY, clip, paths);
      break;
    case 32:
      TransposeBytes<4>(src, buffer, pitch, flipX, flipY, clip, paths);
      break;
    default:
      break;
  }
}

}  // namespace

CZR_DIBitmap* CZR_DIBSource::Transpose(bool flipX, bool flipY, const ZR_IntRect* clip) const {
  ZR_IntRect rect;
  rect.right = m_Height;
  rect.bottom = m_Width;
  if (clip) rect.Intersect(*clip);
  if (rect.IsEmpty()) return nullptr;
  const int bpp = m_Bpp;
  if (bpp != 1 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
  CZR_DIBitmap* dest = new CZR_DIBitmap;
  if (!dest) return nullptr;
  // A bitmap in memory gives every row, so every pixel of the result is
  // written and only the padding needs clearing; other sources may leave
  // pixels unwritten, which stay zero.
  const bool everyRow = IsMemoryBitmap() && GetBuffer();
  if (!(everyRow ? dest->CreateForOverwrite(rect.Width(), rect.Height(), GetFormat())
                 : dest->Create(rect.Width(), rect.Height(), GetFormat()))) {
    delete dest;
    return nullptr;
  }
  dest->AssignPalette(m_pPalette, 256);
  TransposePixels(this, dest, bpp, flipX, flipY, rect);
  if (everyRow && bpp != 1) {  // 1 bpp fills its padding itself
    const size_t used = static_cast<size_t>(rect.Width()) * static_cast<size_t>(bpp / 8);
    const size_t pitch = static_cast<size_t>(dest->GetPitch());
    if (used < pitch)
      for (int y = 0; y < dest->GetHeight(); ++y)
        memset(dest->GetBuffer() + static_cast<size_t>(y) * pitch + used, 0, pitch - used);
  }
  if (m_pAlphaMask && dest->AlphaMaskBitmap())
    TransposePixels(m_pAlphaMask, dest->AlphaMaskBitmap(), 8, flipX, flipY, rect);
  return dest;
}

CZR_DIBitmap* CZR_DIBSource::StretchCopy(int destWidth, int destHeight, int flags, const ZR_IntRect* clip) const {
  if (destWidth == INT32_MIN || destHeight == INT32_MIN) return nullptr;
  ZR_IntRect rect;
  rect.right = destWidth < 0 ? -destWidth : destWidth;
  rect.bottom = destHeight < 0 ? -destHeight : destHeight;
  if (clip) rect.Intersect(*clip);
  if (rect.IsEmpty()) return nullptr;
  if (destWidth == m_Width && destHeight == m_Height) return Clone(&rect);
  CZR_BitmapStorer storer;
  CZR_ImageStretcher stretcher;
  if (stretcher.Start(&storer, this, destWidth, destHeight, rect, flags)) stretcher.Continue(nullptr);
  return storer.Detach();
}
