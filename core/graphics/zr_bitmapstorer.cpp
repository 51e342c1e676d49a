/*
 * Collects rows into a bitmap that SetInfo allocates and Detach hands over; until then the storer
 * owns it and deletes it. SetInfo must succeed first, since rows without a bitmap are dropped.
 */
#include "core/graphics/zr_bitmapstorer.h"

#include <cstring>

#include "core/graphics/zr_dib.h"

CZR_BitmapStorer::~CZR_BitmapStorer() { delete m_pBitmap; }

CZR_DIBitmap* CZR_BitmapStorer::Detach() {
  CZR_DIBitmap* bitmap = m_pBitmap;
  m_pBitmap = nullptr;
  return bitmap;
}

int CZR_BitmapStorer::SetInfo(int width, int height, uint32_t format, const uint32_t* palette) {
  delete m_pBitmap;
  m_pBitmap = new CZR_DIBitmap;
  if (!m_pBitmap) return 0;
  if (!m_pBitmap->Create(width, height, format, nullptr, 0, nullptr, 0)) {
    delete m_pBitmap;
    m_pBitmap = nullptr;
    return 0;
  }
  // The palette, when given, must hold 256 entries whatever the format.
  if (palette) m_pBitmap->AssignPalette(palette, 256);
  return 1;
}

void CZR_BitmapStorer::ComposeScanline(int line, const uint8_t* scanline, const uint8_t* extraAlpha) {
  if (!m_pBitmap || line < 0 || line >= m_pBitmap->GetHeight()) return;
  uint8_t* dest = m_pBitmap->ScanlineAt(line);
  // Copies a full destination pitch, so the producer's row must be at least that long.
  if (dest && scanline) memcpy(dest, scanline, m_pBitmap->GetPitch());
  CZR_DIBitmap* mask = m_pBitmap->AlphaMaskBitmap();
  // A producer without an alpha row leaves the mask as it is.
  if (mask && extraAlpha) {
    uint8_t* alpha = mask->ScanlineAt(line);
    if (alpha) memcpy(alpha, extraAlpha, mask->GetPitch());
  }
}
