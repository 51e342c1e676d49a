// Transposition as it was before it went in tiles (test-only): the engine's
// Transpose must give exactly these bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/graphics/zr_dib.h"

namespace zr_transpose_reference {

// Result pixel (x, y) of the full result is source pixel (row fx(x), column
// fy(y)); only the clip of the result is written, one result column per
// source row. N bytes a pixel.
template <int N>
inline void TransposeBytes(const CZR_DIBSource* src, uint8_t* destBuffer, size_t destPitch, bool flipX,
                    bool flipY, const ZR_IntRect& clip) {
  const int srcWidth = src->GetWidth();
  const int srcHeight = src->GetHeight();
  for (int x = clip.left; x < clip.right; ++x) {
    const uint8_t* row = src->ScanlineAt(flipX ? srcHeight - 1 - x : x);
    if (!row) continue;
    uint8_t* out = destBuffer + static_cast<size_t>(x - clip.left) * N;
    for (int y = clip.top; y < clip.bottom; ++y, out += destPitch) {
      const int srcCol = flipY ? srcWidth - 1 - y : y;
      memcpy(out, row + static_cast<size_t>(srcCol) * N, N);
    }
  }
}

// The same for 1-bpp pixels: the result starts all set and loses the bits
// whose source pixel is clear.
inline void TransposeBits(const CZR_DIBSource* src, uint8_t* destBuffer, size_t destPitch,
                   size_t destHeight, bool flipX, bool flipY, const ZR_IntRect& clip) {
  const int srcWidth = src->GetWidth();
  const int srcHeight = src->GetHeight();
  memset(destBuffer, 0xFF, destPitch * destHeight);
  for (int x = clip.left; x < clip.right; ++x) {
    const uint8_t* row = src->ScanlineAt(flipX ? srcHeight - 1 - x : x);
    if (!row) continue;
    const int dx = x - clip.left;
    const uint8_t keep = static_cast<uint8_t>(~(0x80 >> (dx % 8)));
    uint8_t* out = destBuffer + dx / 8;
    for (int y = clip.top; y < clip.bottom; ++y, out += destPitch) {
      const int srcCol = flipY ? srcWidth - 1 - y : y;
      if (!(row[srcCol / 8] & (0x80 >> (srcCol % 8)))) *out &= keep;
    }
  }
}

// Writes the transposed pixels of src into dest (both of the same depth).
inline void TransposePixels(const CZR_DIBSource* src, CZR_DIBitmap* dest, int bpp, bool flipX, bool flipY,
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

}  // namespace zr_transpose_reference
