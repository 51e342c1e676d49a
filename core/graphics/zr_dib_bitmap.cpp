// The in-memory bitmap: creation, row access, sampling and clearing.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_graphicsmodule.h"

namespace {

// Slack after the last row of an own buffer.
constexpr int64_t kBufferSlack = 4;

// Writes byte by byte, so the result does not depend on the host's byte order and p needs no
// alignment.
void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// Frees only the pixel buffer, and only when the bitmap allocated it. The palette and alpha mask
// are left to the base destructor, which runs afterwards.
CZR_DIBitmap::~CZR_DIBitmap() {
  if (m_pBuffer && !m_bExtBuffer) ZR_MemFree(m_pBuffer, 0);
  m_pBuffer = nullptr;
}

// The palette and format fields stay as they are, which is why Allocate releases the palette
// separately. With a height of 0, ScanlineAt returns null for every line.
void CZR_DIBitmap::ReleaseStorage() {
  if (m_pBuffer && !m_bExtBuffer) ZR_MemFree(m_pBuffer, 0);
  m_pBuffer = nullptr;
  m_bExtBuffer = 0;
  delete m_pAlphaMask;
  m_pAlphaMask = nullptr;
  m_Width = m_Height = m_Pitch = 0;
}

bool CZR_DIBitmap::Create(int width, int height, uint32_t format, uint8_t* externalBuffer,
                          int pitch, uint32_t* externalPalette, int tag) {
  return Allocate(width, height, format, externalBuffer, pitch, externalPalette, tag, true);
}

bool CZR_DIBitmap::CreateForOverwrite(int width, int height, uint32_t format) {
  if (!Allocate(width, height, format, nullptr, 0, nullptr, 0, false)) return false;
  // The slack after the last row is never written by the caller.
  ZR_MemSet(m_pBuffer + static_cast<size_t>(m_Pitch) * static_cast<size_t>(m_Height), 0,
            static_cast<size_t>(kBufferSlack));
  return true;
}

bool CZR_DIBitmap::Allocate(int width, int height, uint32_t format, uint8_t* externalBuffer,
                            int pitch, uint32_t* externalPalette, int tag, bool clear) {
  // The old content goes before the arguments are checked, so a refused call leaves the bitmap
  // without pixels instead of restoring the earlier ones.
  ReleaseStorage();
  ReleasePalette();
  m_Bpp = static_cast<int32_t>(format & 0xFF);
  m_AlphaFlag = static_cast<int32_t>((format >> 8) & 0xFF);
  m_Tag = tag;
  if (!ZR_IsValidDIBFormat(format)) return false;
  if (width <= 0 || height <= 0 || pitch < 0) return false;
  // Keeps width * bpp, plus the rounding below, within 31 bits. At 32 bpp, a width of 100,000,000
  // is refused because 0x7FFFFFE0 / 100,000,000 is 21.
  if (0x7FFFFFE0 / width < m_Bpp) return false;

  // Sizes in 64 bits: a row must hold its pixels, and all rows must fit in
  // 31 bits.
  const int64_t rowBits = static_cast<int64_t>(width) * m_Bpp;
  int64_t rowPitch = pitch;
  if (rowPitch == 0) {
    // Rounds up to whole 32-bit words: 5 pixels at 24 bpp are 120 bits, (120 + 31) / 32 = 4 words,
    // so 16 bytes.
    rowPitch = (rowBits + 31) / 32 * 4;
  } else if (rowPitch < (rowBits + 7) / 8) {
    // A pitch given by the caller need not be a multiple of 4, but it must hold the pixels: 5
    // pixels at 24 bpp need at least 15 bytes.
    return false;
  }
  // The pitch is at least 1 here, so the division is valid. A pitch of 16 allows up to 134,217,727
  // rows.
  if (0x7FFFFFFF / rowPitch < height) return false;

  // The palette is adopted by pointer, not copied, so the caller must keep it alive as long as the
  // bitmap uses it.
  if (externalPalette) {
    m_pPalette = externalPalette;
    m_bExtPalette = 1;
  }
  if (externalBuffer) {
    m_pBuffer = externalBuffer;
    m_bExtBuffer = 1;
  } else {
    const int64_t size = rowPitch * height + kBufferSlack;
    // The size compared includes the slack, and a size equal to the threshold already counts as
    // quiet. A negative threshold turns the quiet flag off for all sizes.
    const int32_t threshold = ZR_BitmapAllocThreshold();
    const int flags =
        threshold >= 0 && static_cast<uint64_t>(size) >= static_cast<uint64_t>(threshold)
            ? ZR_MEM_QUIET
            : 0;
    m_pBuffer = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(size), 1, flags));
    if (!m_pBuffer) return false;
    if (clear) ZR_MemSet(m_pBuffer, 0, static_cast<size_t>(size));
  }
  // Set only once a buffer exists, and before AllocAlphaMask, which sizes the mask from these
  // fields.
  m_Width = width;
  m_Height = height;
  m_Pitch = static_cast<int32_t>(rowPitch);

  if (HasAlpha() && format != ZR_DIB_ARGB && !AllocAlphaMask()) {
    if (!m_bExtBuffer) {
      ZR_MemFree(m_pBuffer, 0);
      m_pBuffer = nullptr;
      m_Width = m_Height = m_Pitch = 0;
      return false;
    }
  }
  return true;
}

uint8_t* CZR_DIBitmap::GetBuffer() const { return m_pBuffer; }

uint8_t* CZR_DIBitmap::ScanlineAt(int line) const {
  // Callers such as SampleRow and CopyChannel rely on this null to detect a row that cannot be
  // read.
  if (!m_pBuffer || line < 0 || line >= m_Height) return nullptr;
  return m_pBuffer + static_cast<size_t>(line) * static_cast<size_t>(m_Pitch);
}

// All rows are already in memory, so there is nothing to seek and no reason to pause.
int CZR_DIBitmap::SeekRow(int, IZR_Pause*) const { return 0; }
void CZR_DIBitmap::Reserved5(void*, void*) {}
int CZR_DIBitmap::GetTag() const { return m_Tag; }
int CZR_DIBitmap::IsMemoryBitmap() const { return 1; }
int CZR_DIBitmap::Reserved8(void*, void*) { return 0; }
int CZR_DIBitmap::Reserved9(void*) { return 0; }

// The caller must delete the returned mask. Clearing the member keeps it alive when this bitmap is
// destroyed, which CopyChannel uses to drop a converted copy early.
CZR_DIBitmap* CZR_DIBitmap::DetachAlphaMask() {
  CZR_DIBitmap* mask = m_pAlphaMask;
  m_pAlphaMask = nullptr;
  return mask;
}

// Maps each output pixel to a source column, then runs one loop chosen by source and output depth.
// dest must hold clipWidth * destBpp / 8 bytes. An unsupported depth or a missing row returns with
// dest unchanged.
void CZR_DIBitmap::SampleRow(int line, uint8_t* dest, int destBpp, int destWidth, bool flipX,
                             int clipLeft, int clipWidth) const {
  const uint8_t* row = ScanlineAt(line);
  if (!row || !dest || destWidth <= 0 || clipWidth <= 0) return;
  if (destBpp != 8 && destBpp != 24 && destBpp != 32) return;
  const int destBytes = destBpp / 8;
  const int width = m_Width;

  // Source column of output pixel i, in 64 bits and kept inside the row
  // whatever the clip says.
  auto column = [=](int i) -> int {
    int64_t pos = static_cast<int64_t>(clipLeft) + i;
    if (pos < 0) pos = 0;
    // Scaling 4 columns to 8, output position 5 reads column 5 * 4 / 8 = 2, or column 4 - 1 - 2 =
    // 1 when mirrored.
    int64_t x = pos * width / destWidth;
    if (x >= width) x = width - 1;
    return flipX ? width - 1 - static_cast<int>(x) : static_cast<int>(x);
  };
  // put(out, x) writes the output pixel at out from source column x; the
  // caller picks put once per row, so the pixel loop carries no choice.
  auto forEachPixel = [&](auto put) {
    uint8_t* out = dest;
    for (int i = 0; i < clipWidth; ++i, out += destBytes) put(out, column(i));
  };
  auto put3 = [](uint8_t* out, uint32_t c) {
    out[0] = static_cast<uint8_t>(c);
    out[1] = static_cast<uint8_t>(c >> 8);
    out[2] = static_cast<uint8_t>(c >> 16);
  };

  switch (m_Bpp) {
    case 1: {
      // Masks, one-byte output and bitmaps without a palette use these defaults, so a one-byte
      // output is 0 or 255 whatever the palette holds.
      uint32_t colours[2] = {0, 0xFFFFFFFFu};
      if (!IsMaskFormat() && destBytes > 1 && m_pPalette) {
        colours[0] = m_pPalette[0];
        colours[1] = m_pPalette[1];
      }
      // The leftmost pixel is the top bit: column 10 is in byte 1, shifted right by 7 - 2 = 5.
      auto colourAt = [&](int x) { return colours[(row[x / 8] >> (7 - x % 8)) & 1]; };
      if (destBytes == 1)
        forEachPixel([&](uint8_t* out, int x) { out[0] = static_cast<uint8_t>(colourAt(x)); });
      else if (destBytes == 3)
        forEachPixel([&](uint8_t* out, int x) { put3(out, colourAt(x)); });
      else
        forEachPixel([&](uint8_t* out, int x) { StoreLE32(out, colourAt(x)); });
      break;
    }
    case 8: {
      const uint32_t* palette = m_pPalette;
      // One-byte output receives the stored value itself; a palette is not looked up.
      if (destBytes == 1) {
        forEachPixel([&](uint8_t* out, int x) { out[0] = row[x]; });
      } else if (palette && IsCmyk()) {
        forEachPixel([&](uint8_t* out, int x) {
          const uint32_t c = palette[row[x]];
          // CMYK entries are 0xCCMMYYKK, so the bytes are reversed relative to RGB entries to come
          // out as C, M, Y, K. A 3-byte output drops K.
          const uint8_t cmyk[4] = {static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                                   static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
          memcpy(out, cmyk, static_cast<size_t>(destBytes));
        });
      } else if (palette) {
        // Writes three bytes per pixel also for 32-bpp output, whose fourth byte keeps the value
        // the caller put there; the grey case below does the same.
        forEachPixel([&](uint8_t* out, int x) { put3(out, palette[row[x]]); });
      } else {
        forEachPixel([&](uint8_t* out, int x) { out[0] = out[1] = out[2] = row[x]; });
      }
      break;
    }
    case 24:
    case 32: {
      const size_t srcBytes = static_cast<size_t>(m_Bpp / 8);
      // The leading min(source, output) bytes of each pixel.
      auto copyPixels = [&](auto bytes) {
        forEachPixel([&](uint8_t* out, int x) {
          memcpy(out, row + static_cast<size_t>(x) * srcBytes, decltype(bytes)::value);
        });
      };
      // Going from 32 to 24 bpp drops the last byte, and going from 24 to 32 leaves the output's
      // fourth byte untouched. Passing the count as a type gives memcpy a constant size in the
      // pixel loop.
      const int n = std::min(static_cast<int>(srcBytes), destBytes);
      if (n == 1)
        copyPixels(std::integral_constant<size_t, 1>());
      else if (n == 3)
        copyPixels(std::integral_constant<size_t, 3>());
      else
        copyPixels(std::integral_constant<size_t, 4>());
      break;
    }
    default:
      break;
  }
}

void CZR_DIBitmap::Clear(uint32_t colour) {
  if (!m_pBuffer) return;
  const size_t total = static_cast<size_t>(m_Pitch) * static_cast<size_t>(m_Height);
  const uint32_t format = GetFormat();

  // Writes one row with a pixel pattern and copies it to every other row.
  auto fillRows = [&](const uint8_t* pixel, int bytes) {
    uint8_t* first = m_pBuffer;
    uint8_t* out = first;
    for (int x = 0; x < m_Width; ++x) {
      for (int k = 0; k < bytes; ++k) *out++ = pixel[k];
    }
    const size_t rowBytes = static_cast<size_t>(m_Width) * bytes;
    for (int y = 1; y < m_Height; ++y) ZR_MemCopy(ScanlineAt(y), first, rowBytes);
  };

  switch (format) {
    case ZR_DIB_1BPP_RGB:
    case ZR_DIB_1BPP_CMYK:
      // Any nonzero index sets all bits, including the -1 returned for a colour the palette lacks.
      ZR_MemSet(m_pBuffer, PaletteIndexOf(colour) != 0 ? 0xFF : 0x00, total);
      break;
    case ZR_DIB_8BPP_RGB:
    case ZR_DIB_8BPP_RGBA:
    case ZR_DIB_8BPP_CMYK:
    case ZR_DIB_8BPP_CMYKA:
      ZR_MemSet(m_pBuffer, PaletteIndexOf(colour) & 0xFF, total);
      break;
    case ZR_DIB_RGB:
    case ZR_DIB_RGBA: {
      int a, r, g, b;
      ZR_SplitArgb(colour, a, r, g, b);
      // With equal channels every byte is the same, so one fill covers the rows and their padding:
      // 0xFF808080 fills with 0x80.
      if (r == g && g == b) {
        ZR_MemSet(m_pBuffer, r, total);
      } else {
        const uint8_t pixel[3] = {static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                                  static_cast<uint8_t>(r)};
        fillRows(pixel, 3);
      }
      break;
    }
    case ZR_DIB_RGB32:
    case ZR_DIB_ARGB:
    case ZR_DIB_CMYK:
    case ZR_DIB_CMYKA: {
      uint8_t pixel[4];
      if (IsCmyk()) {
        // 0xCCMMYYKK is stored as the bytes C, M, Y, K.
        pixel[0] = static_cast<uint8_t>(colour >> 24);
        pixel[1] = static_cast<uint8_t>(colour >> 16);
        pixel[2] = static_cast<uint8_t>(colour >> 8);
        pixel[3] = static_cast<uint8_t>(colour);
      } else {
        StoreLE32(pixel, colour);
      }
      // All four bytes must match, alpha included: 0xFFFFFFFF takes the single fill, while opaque
      // black 0xFF000000 needs the row pattern.
      if (pixel[0] == pixel[1] && pixel[1] == pixel[2] && pixel[2] == pixel[3]) {
        ZR_MemSet(m_pBuffer, pixel[0], total);
      } else {
        fillRows(pixel, 4);
      }
      break;
    }
    case ZR_DIB_1BPP_MASK:
      // Masks take only the alpha byte of the colour. At 1 bpp any alpha above 0 counts as full
      // coverage; at 8 bpp it is stored as is.
      ZR_MemSet(m_pBuffer, (colour >> 24) > 0 ? 0xFF : 0x00, total);
      break;
    case ZR_DIB_8BPP_MASK:
      ZR_MemSet(m_pBuffer, static_cast<int>(colour >> 24), total);
      break;
    default:
      break;
  }
}
