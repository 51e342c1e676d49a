// A bitmap over the pixels of any source.
#include "core/graphics/zr_dib.h"

CZR_MemoryBitmapRef::CZR_MemoryBitmapRef(const CZR_DIBSource* source) {
  if (!source) return;
  uint8_t* buffer = source->GetBuffer();
  if (!buffer) {
    m_pBitmap = source->Clone();
    return;
  }
  auto* bitmap = new CZR_DIBitmap;
  if (!bitmap) return;
  // The source's own pitch, so that sources with wider rows are read right.
  if (!bitmap->Create(source->GetWidth(), source->GetHeight(), source->GetFormat(), buffer,
                      source->GetPitch())) {
    delete bitmap;
    return;
  }
  bitmap->AssignPalette(source->GetPalette(), 256);
  bitmap->ImportAlphaMask(source->AlphaMaskBitmap(), nullptr);
  m_pBitmap = bitmap;
}

CZR_MemoryBitmapRef::~CZR_MemoryBitmapRef() { delete m_pBitmap; }
