// New bitmaps in another geometry: transposition with mirroring, and
// resampling through the stretch engine.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/graphics/zr_bitmapstorer.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_stretch.h"

namespace {

// Result pixel (x, y) of the full result is source pixel (row fx(x), column
// fy(y)); only the clip of the result is written. N bytes a pixel. The work
// goes in square tiles that stay in the cache: a tile's source rows are
// read down their columns while each result row of the tile is written
// along.
template <int N>
void TransposeBytes(const CZR_DIBSource* src, uint8_t* destBuffer, size_t destPitch, bool flipX,
                    bool flipY, const ZR_IntRect& clip) {
  constexpr int kTile = N == 1 ? 64 : 32;
  const int srcWidth = src->GetWidth();
  const int srcHeight = src->GetHeight();
  const uint8_t* rows[kTile];
  for (int x0 = clip.left; x0 < clip.right; x0 += kTile) {
    const int xs = std::min(kTile, clip.right - x0);
    bool allRows = true;
    for (int i = 0; i < xs; ++i) {
      const int x = x0 + i;
      rows[i] = src->ScanlineAt(flipX ? srcHeight - 1 - x : x);
      allRows = allRows && rows[i];
    }
    for (int y = clip.top; y < clip.bottom; ++y) {
      const size_t srcOffset = static_cast<size_t>(flipY ? srcWidth - 1 - y : y) * N;
      uint8_t* out = destBuffer + static_cast<size_t>(y - clip.top) * destPitch +
                     static_cast<size_t>(x0 - clip.left) * N;
      if (allRows) {
        for (int i = 0; i < xs; ++i, out += N) memcpy(out, rows[i] + srcOffset, N);
      } else {
        for (int i = 0; i < xs; ++i, out += N)
          if (rows[i]) memcpy(out, rows[i] + srcOffset, N);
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

// The same for 1-bpp pixels, eight by eight: each result byte is made whole
// from eight source rows. Pixels outside the clip, padding bits and rows the
// source cannot give stay set.
void TransposeBits(const CZR_DIBSource* src, uint8_t* destBuffer, size_t destPitch,
                   size_t destHeight, bool flipX, bool flipY, const ZR_IntRect& clip) {
  const int srcWidth = src->GetWidth();
  const int srcHeight = src->GetHeight();
  memset(destBuffer, 0xFF, destPitch * destHeight);
  const uint8_t* rows[8];
  for (int x0 = clip.left; x0 < clip.right; x0 += 8) {
    const int xs = std::min(8, clip.right - x0);
    bool anyRow = false;
    for (int i = 0; i < 8; ++i) {
      rows[i] = i < xs ? src->ScanlineAt(flipX ? srcHeight - 1 - (x0 + i) : x0 + i) : nullptr;
      anyRow = anyRow || rows[i];
    }
    if (!anyRow) continue;
    uint8_t* out = destBuffer + (x0 - clip.left) / 8;
    for (int y0 = clip.top; y0 < clip.bottom; y0 += 8) {
      const int ys = std::min(8, clip.bottom - y0);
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
      for (int j = 0; j < ys; ++j, out += destPitch)
        *out = static_cast<uint8_t>(m >> (56 - 8 * j));
    }
  }
}

// Writes the transposed pixels of src into dest (both of the same depth).
void TransposePixels(const CZR_DIBSource* src, CZR_DIBitmap* dest, int bpp, bool flipX, bool flipY,
                     const ZR_IntRect& clip) {
  uint8_t* buffer = dest->GetBuffer();
  const size_t pitch = static_cast<size_t>(dest->GetPitch());
  switch (bpp) {
    case 1:
      TransposeBits(src, buffer, pitch, static_cast<size_t>(dest->GetHeight()), flipX, flipY, clip);
      break;
    case 8:
      TransposeBytes<1>(src, buffer, pitch, flipX, flipY, clip);
      break;
    case 24:
      TransposeBytes<3>(src, buffer, pitch, flipX, flipY, clip);
      break;
    case 32:
      TransposeBytes<4>(src, buffer, pitch, flipX, flipY, clip);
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
  if (!dest->Create(rect.Width(), rect.Height(), GetFormat())) {
    delete dest;
    return nullptr;
  }
  dest->AssignPalette(m_pPalette, 256);
  TransposePixels(this, dest, bpp, flipX, flipY, rect);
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
