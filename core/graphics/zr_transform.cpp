// New bitmaps in another geometry: transposition with mirroring, and
// resampling through the stretch engine.
#include <cstdint>
#include <cstring>

#include "core/graphics/zr_bitmapstorer.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_stretch.h"

namespace {

// Result pixel (x, y) of the full result is source pixel (row fx(x), column
// fy(y)); only the clip of the result is written, one result column per
// source row. N bytes a pixel.
template <int N>
void TransposeBytes(const CZR_DIBSource* src, uint8_t* destBuffer, size_t destPitch, bool flipX,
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
void TransposeBits(const CZR_DIBSource* src, uint8_t* destBuffer, size_t destPitch,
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
