// The one-bit image of the JBIG2 decoder: pages, regions, symbols and
// patterns. Rows are padded to 32-bit words, pixels run from the most
// significant bit of each byte, and 1 is black.
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_module.h"
#include "core/foundation/zr_geometry.h"

enum Jbig2Combine : int {
  JBIG2_COMBINE_OR = 0,
  JBIG2_COMBINE_AND = 1,
  JBIG2_COMBINE_XOR = 2,
  JBIG2_COMBINE_XNOR = 3,
  JBIG2_COMBINE_REPLACE = 4,
};

class Jbig2Bitmap {
 public:
  // Pixels are allocated uninitialised; none when the size is beyond the
  // limits (width 1 to 0x7FFFFFE0, the block below 100 MB) or the
  // allocation fails.
  Jbig2Bitmap(CJBig2_Module* module, int32_t width, int32_t height);
  // Wraps a caller's pixels, which it never frees.
  Jbig2Bitmap(CJBig2_Module* module, int32_t width, int32_t height, int32_t stride,
              uint8_t* pixels);
  Jbig2Bitmap(CJBig2_Module* module, const Jbig2Bitmap& other);
  ~Jbig2Bitmap() { ReleasePixels(); }
  Jbig2Bitmap(const Jbig2Bitmap&) = delete;
  Jbig2Bitmap& operator=(const Jbig2Bitmap&) = delete;

  static int32_t StrideFor(int32_t width) { return ((width + 31) >> 3) & ~3; }
  // True when a bitmap of this size would get pixels (before allocating).
  static bool WithinLimits(int64_t width, int64_t height);
  // Bytes the pixels of a bitmap of this size take; 0 when it would get
  // none.
  static uint64_t BytesFor(int64_t width, int64_t height) {
    return WithinLimits(width, height) ? uint64_t(StrideFor(int32_t(width))) * uint64_t(height)
                                       : 0;
  }

  void ReleasePixels();
  bool HasPixels() const { return m_pData != nullptr; }

  int GetPixel(int32_t x, int32_t y) const {
    if (!m_pData || x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return 0;
    return (m_pData[int64_t(y) * m_nStride + (x >> 3)] >> (7 - (x & 7))) & 1;
  }
  int SetPixel(int32_t x, int32_t y, int v);
  void Fill(int v);
  void CopyRow(int32_t to, int32_t from);
  Jbig2Bitmap* SubBitmap(int32_t x, int32_t y, int32_t w, int32_t h) const;
  // False (nothing changed) without pixels, for a height beyond the limits
  // or below the current one, or when the reallocation fails.
  bool GrowHeight(int32_t h, int v);

  int ComposeOnto(Jbig2Bitmap* dest, int64_t x, int64_t y, int op) const;
  int ComposeRectOnto(Jbig2Bitmap* dest, int64_t x, int64_t y, int op,
                      const ZR_IntRect& rect) const;
  int ComposeFrom(int64_t x, int64_t y, const Jbig2Bitmap* source, int op);
  int ComposeFrom(int64_t x, int64_t y, const Jbig2Bitmap* source, int op,
                  const ZR_IntRect& rect);

  uint8_t* Row(int32_t y) const { return m_pData + int64_t(y) * m_nStride; }
  // Bytes the pixels take (0 without pixels).
  uint64_t ByteSize() const { return m_pData ? uint64_t(m_nStride) * uint64_t(m_nHeight) : 0; }

  CJBig2_Module* m_pModule;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  int32_t m_nStride = 0;
  uint8_t* m_pData = nullptr;
  int32_t m_bOwnsData = 0;
};
