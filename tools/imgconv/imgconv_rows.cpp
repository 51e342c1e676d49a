/*
 * Puts bitmaps over separately allocated pixel blocks and turns a bitmap's rows into interleaved
 * 8-bit samples. ForOverwrite sizes and allocates a block, then ends in Adopt, so one ownership
 * rule covers both ways of making such a bitmap. The ImgConvRows constructor fixes the sample
 * layout and fills the colour tables once; Convert relies on them for each row it is asked for.
 * Rows that a decoder makes bypass the tables and are copied as they come.
 */
#include "tools/imgconv/imgconv_rows.h"

#include <cstring>
#include <new>

#include "core/foundation/zr_memory.h"
#include "core/graphics/zr_graphicsmodule.h"

ImgConvBlockBitmap::~ImgConvBlockBitmap() { ZR_MemFree(m_pBlock, 0); }

CZR_DIBitmap* ImgConvBlockBitmap::Adopt(uint8_t* block, int width, int height, int pitch,
                                        uint32_t format) {
  ImgConvBlockBitmap* bitmap = new ImgConvBlockBitmap;
  if (!bitmap) {
    ZR_MemFree(block, 0);
    return nullptr;
  }
  // Stored before Create is tried, so that deleting the bitmap on failure also frees the block.
  bitmap->m_pBlock = block;
  if (!block || !bitmap->Create(width, height, format, block, pitch)) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

CZR_DIBitmap* ImgConvBlockBitmap::ForOverwrite(int width, int height, uint32_t format) {
  const int bpp = int(format & 0xFF);
  // The last test keeps width * bpp + 31 within an int: at 24 bpp, 89478484 is the widest row
  // accepted.
  if (width <= 0 || height <= 0 || bpp <= 0 || 0x7FFFFFE0 / width < bpp) return nullptr;
  // Rows are padded to whole 32-bit words: 5 pixels at 24 bpp take 15 bytes, and the pitch is 16.
  const int64_t pitch = (int64_t(width) * bpp + 31) / 32 * 4;
  if (0x7FFFFFFF / pitch < height) return nullptr;
  // Allocated as the bitmap itself would (quietly when large), not cleared.
  const int64_t size = pitch * height + 4;
  const int32_t threshold = ZR_BitmapAllocThreshold();
  // A negative threshold turns the quiet flag off for every size; it is tested first because the
  // cast would make it a huge number.
  const int flags = threshold >= 0 && uint64_t(size) >= uint64_t(threshold) ? ZR_MEM_QUIET : 0;
  uint8_t* block = static_cast<uint8_t*>(ZR_MemAlloc(size_t(size), 1, flags));
  if (!block) return nullptr;
  // Rounded up to whole bytes, so spare bits in a 1-bpp row's last byte are not cleared here.
  const int64_t used = (int64_t(width) * bpp + 7) / 8;
  if (used < pitch) {
    for (int y = 0; y < height; ++y) std::memset(block + y * pitch + used, 0, size_t(pitch - used));
  }
  std::memset(block + pitch * height, 0, 4);
  return Adopt(block, width, height, int(pitch), format);
}

void ImgConvDecodedRows::SampleRow(int line, uint8_t* dest, int destBpp, int destWidth,
                                   bool flipX, int clipLeft, int clipWidth) const {
  uint8_t* row = ScanlineAt(line);
  CZR_DIBitmap view;
  if (row && view.Create(m_Width, 1, GetFormat(), row, m_Pitch, m_pPalette))
    view.SampleRow(0, dest, destBpp, destWidth, flipX, clipLeft, clipWidth);
}

void ImgConvDecodedRows::Fail(const char* reason) const {
  try {
    m_Error = reason;
  } catch (const std::bad_alloc&) {
  }
}

const std::string& ImgConv_RowsError(const CZR_DIBSource& bitmap) {
  // Static because a reference to it is returned and must outlive the call.
  static const std::string kNone;
  const auto* decoded = dynamic_cast<const ImgConvDecodedRows*>(&bitmap);
  return decoded ? decoded->Error() : kNone;
}

ImgConvRows::ImgConvRows(const CZR_DIBSource& bitmap)
    : m_Bitmap(bitmap), m_pDecoded(dynamic_cast<const ImgConvDecodedRows*>(&bitmap)) {
  const int bpp = bitmap.GetBPP();
  m_bAlpha = bitmap.HasAlpha();
  m_bGrey = bpp <= 8;
  if (bpp <= 8) {
    const int entries = 1 << bpp;
    for (int i = 0; i < entries; ++i) {
      uint32_t c;
      // A mask has levels instead of a palette: at 8 bpp, level 0x80 becomes the grey 0x808080.
      if (bitmap.IsMaskFormat())
        c = bpp == 1 ? (i ? 0xFFFFFFu : 0u) : uint32_t(i) * 0x010101u;
      else
        c = bitmap.PaletteColourAt(i);
      m_Colours[i][0] = uint8_t(c >> 16);
      m_Colours[i][1] = uint8_t(c >> 8);
      m_Colours[i][2] = uint8_t(c);
      // Colour only where a palette says so.
      if (!bitmap.IsMaskFormat() && bitmap.GetPalette() &&
          (m_Colours[i][0] != m_Colours[i][1] || m_Colours[i][1] != m_Colours[i][2]))
        m_bGrey = false;
    }
  }
  // Above 8 bpp m_bGrey is false, so 24 bpp without alpha has a depth of 3, and with alpha 4.
  const int channels = m_bGrey ? 1 : 3;
  m_nDepth = channels + (m_bAlpha ? 1 : 0);
  if (bpp == 1) {
    // Bit 7 is the leftmost pixel: byte 0x80 expands to colour 1 followed by seven times colour 0.
    m_ByteSamples.resize(256 * 8 * size_t(channels));
    uint8_t* out = m_ByteSamples.data();
    for (int b = 0; b < 256; ++b)
      for (int bit = 7; bit >= 0; --bit, out += channels)
        std::memcpy(out, m_Colours[(b >> bit) & 1], size_t(channels));
  }
}

template <int Channels>
void ImgConvRows::ConvertBits(const uint8_t* row, uint8_t* out) const {
  const int width = m_Bitmap.GetWidth();
  const uint8_t* samples = m_ByteSamples.data();
  const int whole = width / 8;
  for (int i = 0; i < whole; ++i, out += 8 * Channels)
    std::memcpy(out, samples + size_t(row[i]) * 8 * Channels, 8 * Channels);
  // A width of 20 copies two whole bytes' samples, then four pixels of the third. With no
  // remainder, row[whole] would lie past the pixels and is not read.
  if (width % 8)
    std::memcpy(out, samples + size_t(row[whole]) * 8 * Channels, size_t(width % 8) * Channels);
}

template <int Channels>
void ImgConvRows::ConvertIndexed(const uint8_t* row, const uint8_t* alpha, uint8_t* out) const {
  const int width = m_Bitmap.GetWidth();
  const bool withAlpha = m_bAlpha;  // a local: the writes through out cannot change it
  for (int x = 0; x < width; ++x) {
    const uint8_t* c = m_Colours[row[x]];
    *out++ = c[0];
    if (Channels == 3) {
      *out++ = c[1];
      *out++ = c[2];
    }
    if (withAlpha) *out++ = alpha ? alpha[x] : 255;
  }
}

bool ImgConvRows::Convert(int y, uint8_t* out) const {
  const int width = m_Bitmap.GetWidth();
  if (m_pDecoded) {
    const uint8_t* row = m_pDecoded->PamRow(y);
    // Relies on PamRow using the same samples per pixel as m_nDepth, which also sizes the caller's
    // buffer.
    if (row) std::memcpy(out, row, size_t(width) * size_t(m_nDepth));
    return row != nullptr;
  }
  const uint8_t* row = m_Bitmap.ScanlineAt(y);
  if (!row) return false;
  // Alpha of the formats with a separate mask; a bitmap whose mask could
  // not be made is opaque. ARGB keeps alpha in the pixel.
  const CZR_DIBitmap* mask = m_bAlpha ? m_Bitmap.AlphaMaskBitmap() : nullptr;
  const uint8_t* alpha = mask ? mask->ScanlineAt(y) : nullptr;
  const bool withAlpha = m_bAlpha;
  switch (m_Bitmap.GetBPP()) {
    case 1:  // no 1-bpp format has alpha
      if (m_bGrey)
        ConvertBits<1>(row, out);
      else
        ConvertBits<3>(row, out);
      return true;
    case 8:
      if (m_bGrey)
        ConvertIndexed<1>(row, alpha, out);
      else
        ConvertIndexed<3>(row, alpha, out);
      return true;
    case 24:
      for (int x = 0; x < width; ++x, row += 3) {
        *out++ = row[2];
        *out++ = row[1];
        *out++ = row[0];
        if (withAlpha) *out++ = alpha ? alpha[x] : 255;
      }
      return true;
    // Four bytes a pixel, blue first; the fourth is skipped unless the bitmap has alpha.
    default:
      for (int x = 0; x < width; ++x, row += 4) {
        *out++ = row[2];
        *out++ = row[1];
        *out++ = row[0];
        if (withAlpha) *out++ = row[3];
      }
      return true;
  }
}
