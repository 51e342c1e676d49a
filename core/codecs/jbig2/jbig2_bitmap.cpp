/*
 * Stores one-bit-per-pixel images, leftmost pixel in the top bit of each byte, and combines
 * rectangles of one into another. The compose calls all end in ComposeRectOnto, which clips the
 * rectangle to both bitmaps, picks the operator once, and hands rows to ComposeRows and
 * ComposeSpan, which rely on that clipping and do not check the destination again. A bitmap can
 * exist without pixels after a refused size or a failed allocation, so the methods test m_pData
 * before touching memory. The m_bOwnsData flag decides whether pixels may be freed or reallocated
 * here.
 */
#include "core/codecs/jbig2/jbig2_bitmap.h"

#include <algorithm>
#include <cstring>

namespace {

// The largest width for which width + 31, used in rounding up the stride, still fits a signed
// 32-bit integer.
constexpr int64_t kMaxWidth = 0x7FFFFFE0;
constexpr int64_t kMaxBytes = 0x6400000;  // 100 MB of pixels
constexpr int64_t kMaxOffset = 0x100000;

template <int Op>
inline uint8_t Combine(uint8_t d, uint8_t s) {
  switch (Op) {
    case JBIG2_COMBINE_OR:
      return d | s;
    case JBIG2_COMBINE_AND:
      return d & s;
    case JBIG2_COMBINE_XOR:
      return d ^ s;
    case JBIG2_COMBINE_XNOR:
      return static_cast<uint8_t>(~(d ^ s));
    default:
      return s;
  }
}

// Source pixels [sx, sx + w) of one row onto destination pixels [dx, dx + w):
// eight destination pixels at a time, each byte assembled from the two
// source bytes it straddles; the first and last bytes are combined under a
// mask.
template <int Op>
void ComposeSpan(uint8_t* dest, const uint8_t* src, int64_t srcBytes, int64_t dx, int64_t sx,
                 int64_t w) {
  // Needs w of at least 1. For dx 5, sx 2 and w 10, bytes 0 and 1 are touched, delta is -3 and
  // shift is 5; destination byte 0 is then source byte 0 moved right by 3, which puts source pixel
  // 2 at pixel 5.
  const int64_t first = dx >> 3, last = (dx + w - 1) >> 3;
  const int64_t delta = sx - dx;  // source bit = destination bit + delta
  const int64_t shift = delta & 7;
  auto fetch = [&](int64_t k) -> unsigned {
    // An edge byte may straddle the start or end of the source row. Those bits read as 0 instead
    // of touching other memory, and the edge mask discards them.
    return (k >= 0 && k < srcBytes) ? src[k] : 0u;
  };
  auto sourceByte = [&](int64_t j) -> uint8_t {
    const int64_t bit = j * 8 + delta;
    const int64_t k = bit >> 3;  // floor, also for negative positions
    if (shift == 0) return static_cast<uint8_t>(fetch(k));
    return static_cast<uint8_t>(((fetch(k) << 8) | fetch(k + 1)) >> (8 - shift));
  };
  auto edge = [&](int64_t j) {
    const int64_t lo = std::max(dx, j * 8), hi = std::min(dx + w, j * 8 + 8);
    // Keeps only the pixels of byte j inside the span: with dx 5 and w 10 the mask is 0x07 for
    // byte 0 and 0xFE for byte 1.
    const unsigned mask = (0xFFu >> (lo - j * 8)) & (0xFFu << (j * 8 + 8 - hi)) & 0xFFu;
    const uint8_t r = Combine<Op>(dest[j], sourceByte(j));
    dest[j] = static_cast<uint8_t>((dest[j] & ~mask) | (r & mask));
  };
  edge(first);
  // One mask already covered both ends. A second pass over the same byte would undo an XOR.
  if (last == first) return;
  const int64_t base = delta >> 3;
  if (shift == 0) {
    for (int64_t j = first + 1; j < last; ++j) dest[j] = Combine<Op>(dest[j], src[j + base]);
  } else {
    // Inside the span both source bytes exist: bits j*8+delta .. +15 lie
    // within the clipped source area or just past it inside the row.
    for (int64_t j = first + 1; j < last; ++j) {
      const int64_t k = j + base;
      const unsigned v = (unsigned(src[k]) << 8) | fetch(k + 1);
      dest[j] = Combine<Op>(dest[j], static_cast<uint8_t>(v >> (8 - shift)));
    }
  }
  edge(last);
}

template <int Op>
void ComposeRows(const Jbig2Bitmap* src, Jbig2Bitmap* dest, int64_t sx, int64_t sy,
                 int64_t dx, int64_t dy, int64_t w, int64_t h) {
  // Counts the bytes that hold pixels, not the stride, so row padding is never fetched as a
  // neighbouring byte.
  const int64_t srcBytes = (int64_t(src->m_nWidth) + 7) >> 3;
  for (int64_t r = 0; r < h; ++r) {
    ComposeSpan<Op>(dest->m_pData + (dy + r) * dest->m_nStride,
                    src->m_pData + (sy + r) * src->m_nStride, srcBytes, dx, sx, w);
  }
}

}  // namespace

bool Jbig2Bitmap::WithinLimits(int64_t width, int64_t height) {
  if (width < 1 || width > kMaxWidth || height < 1) return false;
  // Rows are padded to 4 bytes: width 33 gives 64 >> 3 = 8. Dividing the byte limit by the stride
  // avoids a large product; a stride above the limit gives 0 and so refuses every height.
  const int64_t stride = ((width + 31) >> 3) & ~int64_t(3);
  return height < kMaxBytes / stride;
}

// On a bad size or a failed allocation the width and height stay set but there are no pixels, so
// the caller must check m_pData.
Jbig2Bitmap::Jbig2Bitmap(CJBig2_Module* module, int32_t width, int32_t height)
    : m_pModule(module), m_nWidth(width), m_nHeight(height) {
  if (width < 1 || width > kMaxWidth || height < 1) return;
  m_nStride = StrideFor(width);
  if (!WithinLimits(width, height)) return;
  m_pData = static_cast<uint8_t*>(module->AllocArray(uint32_t(m_nStride), uint32_t(height)));
  m_bOwnsData = 1;
}

// Wraps pixels supplied by the caller, with their own stride. Nothing is allocated or checked, and
// m_bOwnsData is not set here.
Jbig2Bitmap::Jbig2Bitmap(CJBig2_Module* module, int32_t width, int32_t height, int32_t stride,
                         uint8_t* pixels)
    : m_pModule(module), m_nWidth(width), m_nHeight(height), m_nStride(stride),
      m_pData(pixels) {}

Jbig2Bitmap::Jbig2Bitmap(CJBig2_Module* module, const Jbig2Bitmap& other)
    : m_pModule(module), m_nWidth(other.m_nWidth), m_nHeight(other.m_nHeight),
      m_nStride(other.m_nStride), m_bOwnsData(1) {
  if (!other.m_pData) return;
  m_pData = static_cast<uint8_t*>(module->AllocArray(uint32_t(m_nStride), uint32_t(m_nHeight)));
  if (m_pData) memcpy(m_pData, other.m_pData, size_t(m_nStride) * size_t(m_nHeight));
}

// Borrowed pixels are only let go, not freed. Clearing the pointer makes a second call harmless.
void Jbig2Bitmap::ReleasePixels() {
  if (m_bOwnsData && m_pData) m_pModule->Free(m_pData);
  m_pData = nullptr;
}

int Jbig2Bitmap::SetPixel(int32_t x, int32_t y, int v) {
  if (!m_pData || x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return 0;
  uint8_t& b = m_pData[int64_t(y) * m_nStride + (x >> 3)];
  // Pixel 10 is in byte 1 under mask 0x80 >> 2 = 0x20.
  const uint8_t bit = uint8_t(0x80 >> (x & 7));
  b = v ? uint8_t(b | bit) : uint8_t(b & ~bit);
  return 1;
}

void Jbig2Bitmap::Fill(int v) {
  if (!m_pData) return;
  memset(m_pData, v ? 0xFF : 0, size_t(m_nStride) * size_t(m_nHeight));
}

// A source row outside the bitmap counts as blank, so copying row -1 to row 0 clears row 0.
// Copying a row to itself is skipped because memcpy must not overlap.
void Jbig2Bitmap::CopyRow(int32_t to, int32_t from) {
  if (!m_pData || to < 0 || to >= m_nHeight) return;
  if (from < 0 || from >= m_nHeight)
    memset(Row(to), 0, size_t(m_nStride));
  else if (from != to)
    memcpy(Row(to), Row(from), size_t(m_nStride));
}

// Returns a new bitmap, or null for an empty size or a failed object allocation; the result may
// also lack pixels. Areas outside this bitmap stay 0: with x -3, source pixel 0 lands at column 3.
Jbig2Bitmap* Jbig2Bitmap::SubBitmap(int32_t x, int32_t y, int32_t w, int32_t h) const {
  if (w <= 0 || h <= 0) return nullptr;
  Jbig2Bitmap* sub = Jbig2New<Jbig2Bitmap>(m_pModule, w, h);
  if (!sub) return nullptr;
  if (!sub->m_pData) return sub;
  sub->Fill(0);
  if (!m_pData) return sub;
  ZR_IntRect rect;
  rect.left = x;
  rect.top = y;
  rect.right = int32_t(std::min<int64_t>(int64_t(x) + w, m_nWidth));
  rect.bottom = int32_t(std::min<int64_t>(int64_t(y) + h, m_nHeight));
  ComposeRectOnto(sub, 0, 0, JBIG2_COMBINE_REPLACE, rect);
  return sub;
}

// Works only on owned pixels and only upwards. The limit check also keeps the 32-bit size product
// from overflowing, and the height changes only once the memory is there. Existing rows keep their
// content; v fills the new ones.
bool Jbig2Bitmap::GrowHeight(int32_t h, int v) {
  if (!m_pData || !m_bOwnsData || h <= m_nHeight || !WithinLimits(m_nWidth, h)) return false;
  void* grown = m_pModule->Realloc(m_pData, uint32_t(m_nStride) * uint32_t(h));
  if (!grown) return false;
  m_pData = static_cast<uint8_t*>(grown);
  memset(m_pData + int64_t(m_nHeight) * m_nStride, v ? 0xFF : 0,
         size_t(m_nStride) * size_t(h - m_nHeight));
  m_nHeight = h;
  return true;
}

int Jbig2Bitmap::ComposeOnto(Jbig2Bitmap* dest, int64_t x, int64_t y, int op) const {
  ZR_IntRect rect;
  rect.right = m_nWidth;
  rect.bottom = m_nHeight;
  return ComposeRectOnto(dest, x, y, op, rect);
}

// x and y say where the rectangle's top-left corner lands, even when that corner lies outside the
// source. Returns 0 for missing pixels or an offset beyond the limit.
int Jbig2Bitmap::ComposeRectOnto(Jbig2Bitmap* dest, int64_t x, int64_t y, int op,
                                 const ZR_IntRect& rect) const {
  if (!m_pData || !dest || !dest->m_pData) return 0;
  if (x < -kMaxOffset || x > kMaxOffset || y < -kMaxOffset || y > kMaxOffset) return 0;
  int64_t sx0 = std::max<int64_t>(rect.left, 0), sy0 = std::max<int64_t>(rect.top, 0);
  int64_t sx1 = std::min<int64_t>(rect.right, m_nWidth);
  int64_t sy1 = std::min<int64_t>(rect.bottom, m_nHeight);
  int64_t dx0 = x + (sx0 - rect.left), dy0 = y + (sy0 - rect.top);
  // Cutting pixels off the destination's left must skip as many in the source. With x -5 and a
  // 20-pixel-wide source, sx0 becomes 5 and 15 columns remain. The right and bottom limits below
  // depend on these adjusted starts.
  if (dx0 < 0) {
    sx0 -= dx0;
    dx0 = 0;
  }
  if (dy0 < 0) {
    sy0 -= dy0;
    dy0 = 0;
  }
  sx1 = std::min<int64_t>(sx1, sx0 + (dest->m_nWidth - dx0));
  sy1 = std::min<int64_t>(sy1, sy0 + (dest->m_nHeight - dy0));
  // Nothing overlaps, which counts as success; the operator is not looked at in this case.
  if (sx1 <= sx0 || sy1 <= sy0) return 1;
  const int64_t w = sx1 - sx0, h = sy1 - sy0;
  switch (op) {
    case JBIG2_COMBINE_OR:
      ComposeRows<JBIG2_COMBINE_OR>(this, dest, sx0, sy0, dx0, dy0, w, h);
      break;
    case JBIG2_COMBINE_AND:
      ComposeRows<JBIG2_COMBINE_AND>(this, dest, sx0, sy0, dx0, dy0, w, h);
      break;
    case JBIG2_COMBINE_XOR:
      ComposeRows<JBIG2_COMBINE_XOR>(this, dest, sx0, sy0, dx0, dy0, w, h);
      break;
    case JBIG2_COMBINE_XNOR:
      ComposeRows<JBIG2_COMBINE_XNOR>(this, dest, sx0, sy0, dx0, dy0, w, h);
      break;
    case JBIG2_COMBINE_REPLACE:
      ComposeRows<JBIG2_COMBINE_REPLACE>(this, dest, sx0, sy0, dx0, dy0, w, h);
      break;
    default:
      return 0;
  }
  return 1;
}

int Jbig2Bitmap::ComposeFrom(int64_t x, int64_t y, const Jbig2Bitmap* source, int op) {
  if (!m_pData || !source) return 0;
  return source->ComposeOnto(this, x, y, op);
}

int Jbig2Bitmap::ComposeFrom(int64_t x, int64_t y, const Jbig2Bitmap* source, int op,
                             const ZR_IntRect& rect) {
  if (!m_pData || !source) return 0;
  if (rect.left == 0 && rect.top == 0 && rect.right == source->m_nWidth &&
      rect.bottom == source->m_nHeight)
    return source->ComposeOnto(this, x, y, op);
  return source->ComposeRectOnto(this, x, y, op, rect);
}
