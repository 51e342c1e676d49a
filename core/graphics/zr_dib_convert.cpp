// Converted copies of a bitmap and conversion of a bitmap in place.
#include <cstring>

#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_dibconvert.h"

namespace {

// Default pitch of a new buffer, with the size rules of bitmap creation;
// 0 when the size is refused.
int CheckedPitch(int width, int height, int bpp) {
  if (width <= 0 || height <= 0 || bpp <= 0) return 0;
  // Keeps width * bpp at or below 0x7FFFFFE0, so that adding 31 on the next line reaches
  // 0x7FFFFFFF at most and cannot overflow.
  if (0x7FFFFFE0 / width < bpp) return 0;
  // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bpp are 120 bits, which become 4
  // words or 16 bytes.
  const int pitch = (width * bpp + 31) / 32 * 4;
  if (0x7FFFFFFF / pitch < height) return 0;
  return pitch;
}

}  // namespace

CZR_DIBitmap* CZR_DIBSource::CopyAsFormat(uint32_t format, const ZR_IntRect* clip,
                                          CCodec_IccTransform* transform) const {
  if (format == GetFormat() && !transform) return Clone(clip);
  // With a clip, the cut is made first and the clone converted afterwards, so only the clipped
  // pixels are converted. The caller owns the result on this path as on the others.
  if (clip) {
    CZR_DIBitmap* clone = Clone(clip);
    if (!clone) return nullptr;
    if (!clone->ConvertInPlace(format, transform)) {
      delete clone;
      return nullptr;
    }
    return clone;
  }
  CZR_DIBitmap* dest = new CZR_DIBitmap;
  if (!dest) return nullptr;
  if (!dest->Create(m_Width, m_Height, format)) {
    delete dest;
    return nullptr;
  }
  // Alpha of the copy.
  CZR_DIBitmap* extracted = nullptr;
  // Borrowed in both cases: it points either at extracted, which is deleted below, or at this
  // source's own mask.
  const CZR_DIBSource* alpha = nullptr;
  bool ok = true;
  if (HasAlpha()) {
    if (GetFormat() == ZR_DIB_ARGB) {
      extracted = ExtractAlpha();
      alpha = extracted;
    } else {
      alpha = m_pAlphaMask;
    }
    if (!alpha) ok = false;
  }
  if (ok) {
    // Alpha goes in before the colours. That works because the converter writes just three bytes
    // of each 4-byte RGB pixel and leaves the alpha byte alone. Without source alpha the copy
    // becomes opaque, through FillChannel or through ImportAlphaMask with a null mask.
    if (format == ZR_DIB_ARGB) {
      ok = alpha ? dest->CopyChannel(ZR_DIB_CHANNEL_ALPHA, alpha, ZR_DIB_CHANNEL_ALPHA)
                 : dest->FillChannel(ZR_DIB_CHANNEL_ALPHA, 0xFF);
    } else if (format & (ZR_DIB_FLAG_ALPHA << 8)) {
      ok = dest->ImportAlphaMask(alpha, nullptr);
    }
  }
  delete extracted;
  if (!ok) {
    delete dest;
    return nullptr;
  }
  uint32_t* palette = nullptr;
  if (!ZR_ConvertPixels(format, dest->GetBuffer(), dest->GetPitch(), m_Width, m_Height, this, 0, 0, palette,
                        transform)) {
    ZR_MemFree(palette, 0);
    delete dest;
    return nullptr;
  }
  // AssignPalette copies the entries, so the converter's array still has to be freed here.
  if (palette) {
    dest->AssignPalette(palette, 256);
    ZR_MemFree(palette, 0);
  }
  return dest;
}

bool CZR_DIBitmap::ConvertInPlace(uint32_t format, CCodec_IccTransform* transform) {
  const uint32_t oldFormat = GetFormat();
  if (format == oldFormat && !transform) return true;
  if (!m_pBuffer) return false;
  // Without a palette the bytes already are grey levels, so changing the flag is the whole
  // conversion.
  if (oldFormat == ZR_DIB_8BPP_RGB && format == ZR_DIB_8BPP_MASK && !m_pPalette) {
    m_AlphaFlag = ZR_DIB_FLAG_MASK;
    return true;
  }
  // Both formats have 4 bytes a pixel, so the buffer stays and just the unused fourth byte is set
  // to opaque.
  if (oldFormat == ZR_DIB_RGB32 && format == ZR_DIB_ARGB && !transform) {
    m_AlphaFlag |= ZR_DIB_FLAG_ALPHA;
    for (int y = 0; y < m_Height; ++y) {
      uint8_t* row = m_pBuffer + static_cast<size_t>(y) * m_Pitch;
      for (int x = 0; x < m_Width; ++x) row[x * 4 + 3] = 0xFF;
    }
    return true;
  }
  // The low byte of a format code is its depth; the bits above it are the flags stored in
  // m_AlphaFlag at the end.
  const int destBpp = format & 0xFF;
  const int destPitch = CheckedPitch(m_Width, m_Height, destBpp);
  if (!destPitch) return false;
  const size_t size = static_cast<size_t>(destPitch) * m_Height + 4;
  uint8_t* buffer = static_cast<uint8_t*>(ZR_MemAlloc(size, 1, ZR_MEM_QUIET));
  if (!buffer) return false;

  CZR_DIBitmap* newAlpha = nullptr;  // a mask made for the new state
  CZR_DIBitmap* keptAlpha = nullptr;  // the existing mask, carried over
  if (format == ZR_DIB_ARGB) {
    // Presets the fourth byte of each pixel to opaque. The converter does not write that byte for
    // this format, so the preset, or the mask value put over it below, survives the conversion.
    memset(buffer, 0xFF, size);
    if (m_pAlphaMask) {
      for (int y = 0; y < m_Height; ++y) {
        const uint8_t* a = m_pAlphaMask->ScanlineAt(y);
        uint8_t* row = buffer + static_cast<size_t>(y) * destPitch;
        for (int x = 0; x < m_Width; ++x) row[x * 4 + 3] = a[x];
      }
    }
  } else {
    memset(buffer, 0, size);
    if (format & (ZR_DIB_FLAG_ALPHA << 8)) {
      if (oldFormat == ZR_DIB_ARGB) {
        newAlpha = ExtractAlpha();
      } else if (m_pAlphaMask) {
        keptAlpha = m_pAlphaMask;
      } else {
        if (AllocAlphaMask()) newAlpha = DetachAlphaMask();
      }
      if (!newAlpha && !keptAlpha) {
        ZR_MemFree(buffer, 0);
        return false;
      }
    }
  }
  uint32_t* palette = nullptr;
  // The converter reads from this bitmap while filling the new buffer, so the old pixels and
  // palette must stay in place until it has succeeded. keptAlpha is not freed on failure because
  // the bitmap still owns it.
  if (!ZR_ConvertPixels(format, buffer, destPitch, m_Width, m_Height, this, 0, 0, palette, transform)) {
    ZR_MemFree(palette, 0);
    delete newAlpha;
    ZR_MemFree(buffer, 0);
    return false;
  }
  CZR_DIBitmap* alpha = newAlpha ? newAlpha : keptAlpha;
  // A mask that was carried over is the same object as alpha and must not be deleted.
  if (m_pAlphaMask && m_pAlphaMask != alpha) delete m_pAlphaMask;
  m_pAlphaMask = alpha;
  ReleasePalette();
  // External memory belongs to someone else and is only let go; the new buffer and palette are
  // owned from here on.
  if (!m_bExtBuffer) ZR_MemFree(m_pBuffer, 0);
  m_pPalette = palette;
  m_bExtPalette = 0;
  m_pBuffer = buffer;
  m_bExtBuffer = 0;
  m_AlphaFlag = static_cast<int32_t>(format >> 8);
  m_Bpp = destBpp;
  m_Pitch = destPitch;
  m_Tag = 0;
  return true;
}
