// New bitmaps in another geometry: transposition with mirroring, and
// resampling through the stretch engine.
#include <cstdint>
#include <cstring>

#include "core/graphics/zr_bitmapstorer.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_stretch.h"

namespace {

// Writes the transposed pixels of src into dest (both of the same depth):
// result pixel (x, y) of the full result is source pixel (row fx(x), column
// fy(y)); only the clip of the result is written.
void TransposePixels(const CZR_DIBSource* src, CZR_DIBitmap* dest, int bpp, bool flipX, bool flipY,
                     const ZR_IntRect& clip) {
  const int srcWidth = src->GetWidth();
  const int srcHeight = src->GetHeight();
  const int destPitch = dest->GetPitch();
  uint8_t* destBuffer = dest->GetBuffer();
  if (bpp == 1) memset(destBuffer, 0xFF, static_cast<size_t>(destPitch) * dest->GetHeight());
  const int bytes = bpp / 8;
  for (int x = clip.left; x < clip.right; ++x) {
    const int srcRow = flipX ? srcHeight - 1 - x : x;
    const uint8_t* row = src->ScanlineAt(srcRow);
    if (!row) continue;
    const int dx = x - clip.left;
    for (int y = clip.top; y < clip.bottom; ++y) {
      const int srcCol = flipY ? srcWidth - 1 - y : y;
      uint8_t* destRow = destBuffer + static_cast<size_t>(y - clip.top) * destPitch;
      if (bpp == 1) {
        if (!(row[srcCol / 8] & (0x80 >> (srcCol % 8)))) destRow[dx / 8] &= static_cast<uint8_t>(~(0x80 >> (dx % 8)));
      } else {
        memcpy(destRow + static_cast<size_t>(dx) * bytes, row + static_cast<size_t>(srcCol) * bytes, bytes);
      }
    }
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
