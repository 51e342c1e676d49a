// Rectangle copies and channel copies between bitmaps.
#include <memory>

#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_dibconvert.h"

namespace {

using BitmapHolder = std::unique_ptr<CZR_DIBitmap>;

// 32-bpp format with the same alpha and CMYK bits.
uint32_t Deep32Format(int alphaFlag) {
  // The mask bit is dropped: flags 0x2 give 0x220, 0x6 give 0x620 and 0x1 gives plain 0x020.
  return (static_cast<uint32_t>(alphaFlag & (ZR_DIB_FLAG_ALPHA | ZR_DIB_FLAG_CMYK)) << 8) | 0x20;
}

bool ValidChannel(int channel) {
  return channel >= ZR_DIB_CHANNEL_RED && channel <= ZR_DIB_CHANNEL_ALPHA;
}

}  // namespace

bool CZR_DIBitmap::CopyPixelsFrom(int destLeft, int destTop, int width, int height,
                                  const CZR_DIBSource* source, int srcLeft, int srcTop,
                                  CCodec_IccTransform* transform) {
  if (!m_pBuffer || !source) return false;
  // Adjusts the rectangle in place, so everything below uses the clipped values. A rectangle
  // clipped to nothing counts as success.
  ClipTransferRect(destLeft, destTop, width, height, source->GetWidth(), source->GetHeight(),
                   srcLeft, srcTop, nullptr);
  if (width == 0 || height == 0) return true;

  if (source->GetFormat() != GetFormat() || transform) {
    // Converted pixels are not matched to an existing palette, so a destination that has one is
    // refused.
    if (m_pPalette) return false;
    const uint32_t destFormat = m_Bpp == 8 ? ZR_DIB_8BPP_MASK : GetFormat();
    uint8_t* dest = m_pBuffer + static_cast<size_t>(m_Pitch) * destTop +
                    static_cast<size_t>(static_cast<int64_t>(m_Bpp) * destLeft / 8);
    uint32_t* palette = nullptr;
    const bool ok = ZR_ConvertPixels(destFormat, dest, m_Pitch, width, height, source, srcLeft,
                                     srcTop, palette, transform);
    // The converter may hand back a palette through this pointer. The destination does not adopt
    // it, so it is released whether or not the conversion succeeded.
    ZR_MemFree(palette, 0);
    return ok;
  }

  // With equal formats the stored values are copied as they are. Palettes and separate alpha masks
  // are not carried over, so indices keep their number, not necessarily their colour.
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source->ScanlineAt(srcTop + y);
    uint8_t* dest = ScanlineAt(destTop + y);
    if (!src || !dest) return false;
    if (m_Bpp == 1) {
      for (int x = 0; x < width; ++x) {
        const int sx = srcLeft + x;
        const int dx = destLeft + x;
        // Source and destination bits can sit at different positions, so pixels move one at a
        // time: source column 3 tests 0x10 of byte 0, and destination column 9 changes 0x40 of
        // byte 1.
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (dx % 8));
        if (src[sx / 8] & (0x80 >> (sx % 8)))
          dest[dx / 8] |= bit;
        else
          dest[dx / 8] &= static_cast<uint8_t>(~bit);
      }
    } else {
      const size_t bytesPerPixel = static_cast<size_t>(m_Bpp / 8);
      ZR_MemMove(dest + bytesPerPixel * destLeft, src + bytesPerPixel * srcLeft,
                 bytesPerPixel * width);
    }
  }
  return true;
}

// Makes both sides deep enough to hold the channel, picks the rows that store it, stretches them
// to this bitmap's size and copies one byte per pixel. The destination is converted before the
// later checks, so a false result can leave this bitmap in a new format.
bool CZR_DIBitmap::CopyChannel(int destChannel, const CZR_DIBSource* source, int srcChannel) {
  if (!m_pBuffer || !source || !ValidChannel(destChannel) || !ValidChannel(srcChannel))
    return false;

  // Source side: a copy in a format deep enough to read the channel from.
  BitmapHolder converted;
  const CZR_DIBSource* src = source;
  int srcOffset;
  if (srcChannel == ZR_DIB_CHANNEL_ALPHA) {
    // A mask format's own values serve as its alpha; a source with neither alpha nor mask format
    // has nothing to read.
    if (!source->HasAlpha() && !source->IsMaskFormat()) return false;
    if (source->GetBPP() == 1) {
      converted.reset(source->CopyAsFormat(ZR_DIB_8BPP_MASK));
      if (!converted) return false;
      src = converted.get();
    }
    srcOffset = src->GetFormat() == ZR_DIB_ARGB ? 3 : 0;
  } else {
    if (source->IsMaskFormat()) return false;
    if (source->GetBPP() < 24) {
      // Keeps the source's flags and deepens the pixels: an 8-bpp source with alpha becomes 0x218,
      // and one with the CMYK flag 0x420.
      const uint32_t format =
          (static_cast<uint32_t>(source->GetAlphaFlag()) << 8) + (source->IsCmyk() ? 32 : 24);
      converted.reset(source->CopyAsFormat(format));
      if (!converted) return false;
      src = converted.get();
    }
    srcOffset = ZR_DIBChannelOffset(srcChannel);
  }

  // Destination side: converted in place where the channel has no room.
  int destOffset;
  if (destChannel != ZR_DIB_CHANNEL_ALPHA) {
    if (IsMaskFormat()) return false;
    if (m_Bpp < 24) {
      const uint32_t format = HasAlpha() ? (IsCmyk() ? ZR_DIB_CMYKA : ZR_DIB_ARGB)
                                         : (IsCmyk() ? ZR_DIB_CMYK : ZR_DIB_RGB);
      if (!ConvertInPlace(format)) return false;
    }
    destOffset = ZR_DIBChannelOffset(destChannel);
  } else if (IsMaskFormat()) {
    if (!ConvertInPlace(ZR_DIB_8BPP_MASK)) return false;
    destOffset = 0;
  } else {
    // The destination gains alpha if it had none. In ARGB the alpha is byte 3 of the pixel; in
    // CMYKA it is in the separate mask chosen as target below.
    if (!ConvertInPlace(IsCmyk() ? ZR_DIB_CMYKA : ZR_DIB_ARGB)) return false;
    destOffset = GetFormat() == ZR_DIB_ARGB ? 3 : 0;
  }

  // The rows to read: the source's separate alpha mask for its alpha.
  BitmapHolder detachedMask;
  const CZR_DIBSource* rows = src;
  if (srcChannel == ZR_DIB_CHANNEL_ALPHA && src->AlphaMaskBitmap()) {
    if (converted) {
      // The mask is detached first because deleting the converted copy would delete it too. The
      // copy's colour rows are then freed before any stretching.
      detachedMask.reset(converted->DetachAlphaMask());
      converted.reset();
      rows = detachedMask.get();
    } else {
      rows = src->AlphaMaskBitmap();
    }
    srcOffset = 0;
  }
  BitmapHolder stretched;
  if (rows->GetWidth() != m_Width || rows->GetHeight() != m_Height) {
    stretched.reset(rows->StretchCopy(m_Width, m_Height, 0, nullptr));
    if (!stretched) return false;
    rows = stretched.get();
  }

  CZR_DIBitmap* target = this;
  // Alpha kept in a separate mask is written there, one byte per pixel from offset 0.
  if (destChannel == ZR_DIB_CHANNEL_ALPHA && m_pAlphaMask) {
    target = m_pAlphaMask;
    destOffset = 0;
  }
  const int srcStep = rows->GetBPP() / 8;
  const int destStep = target->GetBPP() / 8;
  // Refuses a channel lying beyond the pixel, such as offset 3 in a 3-byte pixel, which would
  // otherwise touch the next pixel. It also stops 1-bpp rows, whose step is 0.
  if (srcOffset >= srcStep || destOffset >= destStep) return false;
  if (target->GetWidth() != rows->GetWidth() || target->GetHeight() != rows->GetHeight())
    return false;
  // Sizes in locals: the byte stores could alias the bitmap's members.
  const int width = target->GetWidth(), height = target->GetHeight();
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = rows->ScanlineAt(y);
    uint8_t* d = target->ScanlineAt(y);
    if (!s || !d) return false;
    s += srcOffset;
    d += destOffset;
    for (int x = 0; x < width; ++x, s += srcStep, d += destStep) *d = *s;
  }
  return true;
}

bool CZR_DIBitmap::FillChannel(int destChannel, int value) {
  if (!m_pBuffer || !ValidChannel(destChannel)) return false;
  int offset;
  if (destChannel != ZR_DIB_CHANNEL_ALPHA) {
    if (IsMaskFormat()) return false;
    // Shallow bitmaps go to 32 bpp here even without alpha, whereas CopyChannel takes a plain RGB
    // one to 24 bpp.
    if (m_Bpp < 24 && !ConvertInPlace(Deep32Format(m_AlphaFlag))) return false;
    offset = ZR_DIBChannelOffset(destChannel);
  } else {
    if (!ConvertInPlace(IsMaskFormat() ? ZR_DIB_8BPP_MASK
                                       : IsCmyk() ? ZR_DIB_CMYKA : ZR_DIB_ARGB))
      return false;
    offset = GetFormat() == ZR_DIB_ARGB ? 3 : 0;
  }

  const int byte = value & 0xFF;
  // After the conversions above, only a mask can still be 8 bpp. Each of its bytes is the channel,
  // so the whole buffer is filled, padding included.
  if (m_Bpp == 8) {
    ZR_MemSet(m_pBuffer, byte, static_cast<size_t>(m_Pitch) * m_Height);
    return true;
  }
  // ARGB has its alpha inside the pixels and goes on to the loop below with offset 3.
  if (destChannel == ZR_DIB_CHANNEL_ALPHA && m_pAlphaMask) {
    ZR_MemSet(m_pAlphaMask->GetBuffer(), byte,
              static_cast<size_t>(m_pAlphaMask->GetPitch()) * m_pAlphaMask->GetHeight());
    return true;
  }
  const int step = m_Bpp / 8;
  if (offset >= step) return false;
  const int width = m_Width, height = m_Height;
  for (int y = 0; y < height; ++y) {
    uint8_t* d = ScanlineAt(y) + offset;
    // Changes one byte in each pixel and steps over the others, so the remaining channels keep
    // their values.
    for (int x = 0; x < width; ++x, d += step) *d = static_cast<uint8_t>(byte);
  }
  return true;
}
