/*
 * Decodes generic regions into one-bit bitmaps, either from arithmetic-coded data row by row or
 * from MMR data in a single call. DecodeWhole runs through without pausing, while Start prepares
 * the same state and enters Step, which Continue re-enters after a pause. Both routes use
 * DecodeRow, which either repeats the row above or decodes every pixel with a context built from
 * its neighbours. The arithmetic decoder and the contexts passed in adapt with each decision, so
 * rows must be decoded once each, from the top down. Work is charged to the meter, when there is
 * one, before it is done.
 */
#include "core/codecs/jbig2/jbig2_generic.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/codecs/jbig2/jbig2_mmr.h"

namespace {

// Typical-prediction contexts by template.
constexpr uint32_t kSltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// Fast-path geometry by template: the current row's n0 pixels left of x in
// the low bits; above them a window of n1 pixels of row y - 1 whose
// rightmost is x + r1; above that n2 pixels of row y - 2 ending at x + r2.
struct FastLayout {
  int n0, r1, n1, r2, n2;
};
// The three counts of a template add up to its context width: 4 + 7 + 5 = 16 bits for template 0,
// then 13, 10 and 10. The context array must therefore hold 65536, 8192, 1024 and 1024 entries.
constexpr FastLayout kFast[4] = {
    {4, 3, 7, 2, 5}, {3, 3, 6, 2, 4}, {2, 2, 5, 1, 3}, {4, 2, 6, 0, 0}};

constexpr const char kCreateFailed[] =
    "Generic region decoding procedure: Create Image Failed with width = %d, height = %d\n";

}  // namespace

// True when the adaptive pixels sit where the fast layouts already read them; the places must
// agree with kAtNominal.
bool Jbig2GenericDecoder::UsesNominalAt() const {
  switch (GBTEMPLATE) {
    case 0:
      return GBAT[0] == 3 && GBAT[1] == -1 && GBAT[2] == -3 && GBAT[3] == -1 && GBAT[4] == 2 &&
             GBAT[5] == -2 && GBAT[6] == -2 && GBAT[7] == -2;
    case 1:
      return GBAT[0] == 3 && GBAT[1] == -1;
    default:
      // Templates 2 and 3 share the same nominal place.
      return GBAT[0] == 2 && GBAT[1] == -1;
  }
}

// Builds the context pixel by pixel, the nearest left neighbour in bit 0. The bit order must match
// the layouts in kFast, since both paths index the same adaptive contexts: in template 1, bits 3
// to 8 are row y - 1 from x + 3 back to x - 2 when A(0) is nominal.
uint32_t Jbig2GenericDecoder::PlainContext(const Jbig2Bitmap* b, int32_t x, int32_t y) const {
  // One unsigned comparison per coordinate: negative ones wrap beyond the
  // size.
  const uint64_t width = b->m_pData ? uint64_t(b->m_nWidth) : 0;
  // A bitmap without pixel data gets size 0, so P returns 0 before it would touch the null
  // pointer.
  const uint64_t height = b->m_pData ? uint64_t(b->m_nHeight) : 0;
  const uint8_t* data = b->m_pData;
  const int64_t stride = b->m_nStride;
  auto P = [=](int64_t u, int64_t v) -> uint32_t {
    if (uint64_t(u) >= width || uint64_t(v) >= height) return 0;
    return (data[v * stride + (u >> 3)] >> (7 - (u & 7))) & 1u;
  };
  // GBAT holds (dx, dy) pairs, so adaptive pixel i is at entries 2i and 2i + 1.
  auto A = [&](int i) { return P(int64_t(x) + GBAT[2 * i], int64_t(y) + GBAT[2 * i + 1]); };
  const int64_t X = x, Y = y;
  uint32_t c = 0;
  switch (GBTEMPLATE) {
    case 0:
      c = P(X - 1, Y) | P(X - 2, Y) << 1 | P(X - 3, Y) << 2 | P(X - 4, Y) << 3 | A(0) << 4;
      c |= P(X + 2, Y - 1) << 5 | P(X + 1, Y - 1) << 6 | P(X, Y - 1) << 7 |
           P(X - 1, Y - 1) << 8 | P(X - 2, Y - 1) << 9 | A(1) << 10 | A(2) << 11;
      c |= P(X + 1, Y - 2) << 12 | P(X, Y - 2) << 13 | P(X - 1, Y - 2) << 14 | A(3) << 15;
      break;
    case 1:
      c = P(X - 1, Y) | P(X - 2, Y) << 1 | P(X - 3, Y) << 2 | A(0) << 3;
      c |= P(X + 2, Y - 1) << 4 | P(X + 1, Y - 1) << 5 | P(X, Y - 1) << 6 |
           P(X - 1, Y - 1) << 7 | P(X - 2, Y - 1) << 8;
      c |= P(X + 2, Y - 2) << 9 | P(X + 1, Y - 2) << 10 | P(X, Y - 2) << 11 |
           P(X - 1, Y - 2) << 12;
      break;
    case 2:
      c = P(X - 1, Y) | P(X - 2, Y) << 1 | A(0) << 2;
      c |= P(X + 1, Y - 1) << 3 | P(X, Y - 1) << 4 | P(X - 1, Y - 1) << 5 |
           P(X - 2, Y - 1) << 6;
      c |= P(X + 1, Y - 2) << 7 | P(X, Y - 2) << 8 | P(X - 1, Y - 2) << 9;
      break;
    default:
      c = P(X - 1, Y) | P(X - 2, Y) << 1 | P(X - 3, Y) << 2 | P(X - 4, Y) << 3 | A(0) << 4;
      c |= P(X + 1, Y - 1) << 5 | P(X, Y - 1) << 6 | P(X - 1, Y - 1) << 7 |
           P(X - 2, Y - 1) << 8 | P(X - 3, Y - 1) << 9;
      break;
  }
  return c;
}

void Jbig2GenericDecoder::DecodeRowPlain(Jbig2Bitmap* bitmap, int32_t y) {
  for (uint32_t x = 0; x < GBW; ++x) {
    // A skipped pixel takes no decision from the stream and keeps its present value.
    if (USESKIP && SKIP && SKIP->GetPixel(int32_t(x), y)) continue;
    const uint32_t ctx = PlainContext(bitmap, int32_t(x), y);
    // Only ones are written, so the row has to be cleared beforehand.
    if (m_pDecoder->DecodeBit(&m_pContexts[ctx])) bitmap->SetPixel(int32_t(x), y, 1);
  }
}

namespace {

// Context bits of the adaptive template pixels by template, and their
// nominal places, which the fast layouts read from their windows.
constexpr int kAtBit[4][4] = {{4, 10, 11, 15}, {3, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};
// Each row holds (dx, dy) pairs. Only template 0 has four of them; for the others just the first
// pair is read.
constexpr int kAtNominal[4][8] = {
    {3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};

// An adaptive template pixel away from its nominal place, read by itself:
// as the plain path's GetPixel reads it, the current row's pixels decoded
// so far included.
struct AtPixel {
  // The context bit this pixel supplies in place of the window's bit.
  int bit;
  int32_t dx;
  const uint8_t* row;  // row y + dy; null when outside the bitmap
  bool current;        // dy == 0
};

// True when pixels [from, to] of a row (those inside [0, width)) are all 0.
inline bool ZeroPixels(const uint8_t* row, int64_t from, int64_t to, int64_t width) {
  if (!row) return true;
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, width - 1);
  for (int64_t b = from >> 3; from <= to && b <= (to >> 3); ++b) {
    uint32_t mask = 0xFF;
    if (b == (from >> 3)) mask &= 0xFFu >> (from & 7);
    if (b == (to >> 3)) mask &= 0xFFu << (7 - (to & 7));
    if (row[b] & mask) return false;
  }
  return true;
}

// Bits of the 24-bit windows (bytes k - 1, k, k + 1 of a row above) that the
// contexts of byte k's eight pixels read.
constexpr uint32_t WindowMask(int r, int n) {
  // Pixel i reads n bits starting at bit 15 - i - r, so the eight pixels together cover 7 + n bits
  // from bit 8 - r up. With r = 3 and n = 7 that is bits 5 to 18.
  return n ? ((1u << (7 + n)) - 1) << (8 - r) : 0u;
}

// Decodes a row a byte at a time, sliding over 24-bit windows of the two rows above. T fixes the
// layout at compile time, and kMovedAt adds the separate reads for adaptive pixels away from their
// nominal places.
template <int T, bool kMovedAt>
void DecodeFastRow(Jbig2MqDecoder& mq, Jbig2MqState* contexts, uint32_t width,
                   int64_t bitmapWidth, uint8_t* row, const uint8_t* up1, const uint8_t* up2,
                   const Jbig2Bitmap* skip, int32_t y, const AtPixel* at, int atCount,
                   uint32_t atMask) {
  constexpr FastLayout L = kFast[T];
  constexpr uint32_t m0 = (1u << L.n0) - 1, m1 = (1u << L.n1) - 1, m2 = (1u << L.n2) - 1;
  constexpr int s2 = L.n0 + L.n1;
  constexpr uint32_t kMask1 = WindowMask(L.r1, L.n1), kMask2 = WindowMask(L.r2, L.n2);
  const int64_t rowBytes = (int64_t(width) + 7) >> 3;
  // Missing rows and bytes past either edge read as white, so the first rows and the row ends need
  // no special case.
  auto byteAt = [rowBytes](const uint8_t* r, int64_t k) -> uint32_t {
    return (r && k >= 0 && k < rowBytes) ? r[k] : 0u;
  };
  uint32_t w0 = 0;
  for (int64_t k = 0; k < rowBytes; ++k) {
    const uint32_t b1 = byteAt(up1, k - 1) << 16 | byteAt(up1, k) << 8 | byteAt(up1, k + 1);
    const uint32_t b2 = byteAt(up2, k - 1) << 16 | byteAt(up2, k) << 8 | byteAt(up2, k + 1);
    // The last byte may be partial: a width of 20 gives n = 4 at k = 2, and its unused low bits
    // are stored as 0.
    const int n = int(std::min<int64_t>(8, int64_t(width) - k * 8));
    // White surroundings: while its pixels come out white, every pixel of
    // the byte has context 0. When context 0's likely value is white and
    // none of the n decisions would renormalise, they are taken at once.
    if (!skip && w0 == 0 && !(b1 & kMask1) && !(b2 & kMask2) && contexts[0].MPS == 0) {
      bool white = true;
      if (kMovedAt) {
        // The windows don't cover moved pixels, so the places they reach from all eight pixels are
        // tested too.
        for (int j = 0; j < atCount && white; ++j)
          white = ZeroPixels(at[j].row, k * 8 + at[j].dx, k * 8 + 7 + at[j].dx, bitmapWidth);
      }
      // If the run is refused, the byte is decoded pixel by pixel below. If it succeeds, w0 is
      // still 0 for the next byte.
      if (white && mq.DecodeMpsRun(&contexts[0], uint32_t(n))) {
        row[k] = 0;
        continue;
      }
    }
    uint32_t out = 0;
    for (int i = 0; i < n; ++i) {
      uint32_t v = 0;
      if (!skip || !skip->GetPixel(int32_t(k * 8 + i), y)) {
        // Pixel i of byte k is bit 15 - i of a window. In template 0 with i = 2, shifting b1 by 10
        // brings pixel x + 3 to bit 0; m1 keeps seven pixels, which go above the four of w0.
        uint32_t ctx = w0 | ((b1 >> (15 - i - L.r1)) & m1) << L.n0 |
                       ((b2 >> (15 - i - L.r2)) & m2) << s2;
        if (kMovedAt) {
          // The window has filled these bits from the nominal places, so they are cleared before
          // the moved pixels are ORed in. A moved pixel outside the bitmap leaves its bit 0.
          ctx &= ~atMask;
          const int64_t x = k * 8 + i;
          for (int j = 0; j < atCount; ++j) {
            const int64_t xx = x + at[j].dx;
            if (!at[j].row || xx < 0 || xx >= bitmapWidth) continue;
            uint32_t byte = at[j].row[xx >> 3];
            // This row's byte being decoded: its decoded pixels are in out.
            if (at[j].current && (xx >> 3) == k) byte = out | (row[k] & (0xFFu >> i));
            ctx |= ((byte >> (7 - (xx & 7))) & 1) << at[j].bit;
          }
        }
        v = uint32_t(mq.DecodeBit(&contexts[ctx]));
      }
      // Skipped pixels also pass through here as 0, which keeps w0 aligned with the column.
      out |= v << (7 - i);
      w0 = ((w0 << 1) | v) & m0;
    }
    row[k] = uint8_t(out);
  }
}

template <int T>
void DecodeFastRowOf(Jbig2MqDecoder& mq, Jbig2MqState* contexts, uint32_t width,
                     int64_t bitmapWidth, uint8_t* row, const uint8_t* up1, const uint8_t* up2,
                     const Jbig2Bitmap* skip, int32_t y, const AtPixel* at, int atCount,
                     uint32_t atMask) {
  // Chosen once per row, so that rows with nominal adaptive pixels carry no test for moved ones in
  // the pixel loop.
  if (atCount)
    DecodeFastRow<T, true>(mq, contexts, width, bitmapWidth, row, up1, up2, skip, y, at, atCount,
                           atMask);
  else
    DecodeFastRow<T, false>(mq, contexts, width, bitmapWidth, row, up1, up2, skip, y, at, 0, 0);
}

}  // namespace

void Jbig2GenericDecoder::DecodeRowFast(Jbig2Bitmap* bitmap, int32_t y) {
  const int t = GBTEMPLATE & 3;
  const FastLayout& L = kFast[t];
  uint8_t* row = bitmap->Row(y);
  m_pRowBytes = row;
  const uint8_t* up1 = y >= 1 ? bitmap->Row(y - 1) : nullptr;
  // Template 3 reads nothing from row y - 2, so its pointer stays null.
  const uint8_t* up2 = (y >= 2 && L.n2) ? bitmap->Row(y - 2) : nullptr;
  AtPixel at[4];
  int atCount = 0;
  uint32_t atMask = 0;
  for (int j = 0; j < (t == 0 ? 4 : 1); ++j) {
    const int32_t dx = GBAT[2 * j], dy = GBAT[2 * j + 1];
    // Only moved pixels are listed. If template 0 has its first one at (-5, 0), it is listed with
    // bit 4 and atMask becomes 0x10.
    if (dx == kAtNominal[t][2 * j] && dy == kAtNominal[t][2 * j + 1]) continue;
    const int64_t yy = int64_t(y) + dy;
    const bool inside = yy >= 0 && yy < bitmap->m_nHeight;
    at[atCount++] = {kAtBit[t][j], dx, inside ? bitmap->Row(int32_t(yy)) : nullptr, dy == 0};
    atMask |= 1u << kAtBit[t][j];
  }
  const Jbig2Bitmap* skip = USESKIP && SKIP && SKIP->HasPixels() ? SKIP : nullptr;
  // The decoder works on a local copy, kept in registers.
  Jbig2MqDecoder mq = *m_pDecoder;
  switch (t) {
    case 0:
      DecodeFastRowOf<0>(mq, m_pContexts, GBW, bitmap->m_nWidth, row, up1, up2, skip, y, at,
                         atCount, atMask);
      break;
    case 1:
      DecodeFastRowOf<1>(mq, m_pContexts, GBW, bitmap->m_nWidth, row, up1, up2, skip, y, at,
                         atCount, atMask);
      break;
    case 2:
      DecodeFastRowOf<2>(mq, m_pContexts, GBW, bitmap->m_nWidth, row, up1, up2, skip, y, at,
                         atCount, atMask);
      break;
    default:
      DecodeFastRowOf<3>(mq, m_pContexts, GBW, bitmap->m_nWidth, row, up1, up2, skip, y, at,
                         atCount, atMask);
      break;
  }
  *m_pDecoder = mq;
}

void Jbig2GenericDecoder::DecodeRow(Jbig2Bitmap* bitmap, int32_t y, bool fast) {
  // The decoded bit toggles m_nLTP rather than setting it, so the flag must survive from row to
  // row and across pauses. Bits 0, 1, 0, 1 give the flags 0, 1, 1, 0: rows 1 and 2 repeat the row
  // above, rows 0 and 3 are decoded.
  if (TPGDON) {
    m_nLTP ^= m_pDecoder->DecodeBit(&m_pContexts[kSltp[GBTEMPLATE & 3]]);
    if (m_nLTP) {
      bitmap->CopyRow(y, y - 1);
      return;
    }
  }
  if (fast)
    DecodeRowFast(bitmap, y);
  else
    DecodeRowPlain(bitmap, y);
}

// Returns a new bitmap that the caller must free, or null when the size is unusable, the
// allocation fails or the meter refuses a row. A refusal discards the rows decoded so far and
// reports no error message.
Jbig2Bitmap* Jbig2GenericDecoder::DecodeWhole(Jbig2MqDecoder* decoder, Jbig2MqState* contexts) {
  // Bitmap sizes are signed 32-bit, so larger values must be stopped before the casts.
  if (GBW == 0 || GBH == 0 || GBW > INT32_MAX || GBH > INT32_MAX) {
    m_pModule->ReportError(kCreateFailed, int(GBW), int(GBH));
    return nullptr;
  }
  Jbig2Bitmap* bitmap = Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(GBW), int32_t(GBH));
  if (!bitmap || !bitmap->HasPixels()) {
    Jbig2Delete(bitmap);
    m_pModule->ReportError(kCreateFailed, int(GBW), int(GBH));
    return nullptr;
  }
  bitmap->Fill(0);
  m_pDecoder = decoder;
  m_pContexts = contexts;
  m_nLTP = 0;
  const bool fast = true;  // the fast path reads moved AT pixels by themselves
  for (uint32_t y = 0; y < GBH; ++y) {
    if (m_pMeter && !m_pMeter->Charge(fast ? GBW : GBW * kJbig2PlainPixelWork)) {
      Jbig2Delete(bitmap);
      return nullptr;
    }
    DecodeRow(bitmap, int32_t(y), fast);
  }
  return bitmap;
}

// Decodes into *out when it is supplied, otherwise into a new bitmap stored there. The address
// itself is kept for later steps, so the caller's pointer variable must outlive the whole decode.
int Jbig2GenericDecoder::Start(Jbig2Bitmap** out, Jbig2MqDecoder* decoder,
                               Jbig2MqState* contexts, IZR_Pause* pause) {
  // An empty region is done at once and *out is left as it was.
  if (GBW == 0 || GBH == 0) {
    m_nStatus = JBIG2_GENERIC_DONE;
    return m_nStatus;
  }
  m_nStatus = JBIG2_GENERIC_WORKING;
  m_pPause = pause;
  m_ppOutput = out;
  if (!*out && GBW <= INT32_MAX && GBH <= INT32_MAX)
    *out = Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(GBW), int32_t(GBH));
  if (!*out || !(*out)->HasPixels()) {
    // A supplied bitmap without pixels is freed here as well, so the caller must not keep another
    // pointer to it.
    Jbig2Delete(*out);
    *out = nullptr;
    m_pModule->ReportError(kCreateFailed, int(GBW), int(GBH));
    m_nStatus = JBIG2_GENERIC_FAILED;
    return m_nStatus;
  }
  // Step refuses to run unless this mark is set.
  m_nSelector = 1;
  if (!m_bOutputClear) (*out)->Fill(0);
  m_pDecoder = decoder;
  m_pContexts = contexts;
  m_nLTP = 0;
  m_nRow = 0;
  return Step();
}

// Acts only on a paused decode; a finished or failed one just returns its status again.
int Jbig2GenericDecoder::Continue(IZR_Pause* pause) {
  if (m_nStatus != JBIG2_GENERIC_PAUSED) return m_nStatus;
  m_pPause = pause;
  return Step();
}

// Decodes rows from m_nRow until the end, a pause or a refused charge. m_StepRect covers just the
// rows of this call, bottom exclusive: resuming at row 40 and pausing after row 59 gives top 40
// and bottom 60.
int Jbig2GenericDecoder::Step() {
  if (m_nSelector != 1 || !m_ppOutput || !*m_ppOutput) {
    m_nStatus = JBIG2_GENERIC_FAILED;
    return m_nStatus;
  }
  Jbig2Bitmap* bitmap = *m_ppOutput;
  const int32_t start = m_nRow;
  const bool fast = true;  // the fast path reads moved AT pixels by themselves
  m_StepRect.left = 0;
  m_StepRect.top = start;
  m_StepRect.right = int32_t(GBW);
  while (uint32_t(m_nRow) < GBH) {
    // On refusal the bitmap stays in *m_ppOutput with the rows above m_nRow decoded, unlike
    // DecodeWhole, which frees it.
    if (m_pMeter && !m_pMeter->Charge(fast ? GBW : GBW * kJbig2PlainPixelWork)) {
      m_StepRect.bottom = m_nRow;
      m_nStatus = JBIG2_GENERIC_FAILED;
      return m_nStatus;
    }
    DecodeRow(bitmap, m_nRow, fast);
    ++m_nRow;
    // Asked after a row, so every call makes progress, and not after the last one, so a complete
    // region is reported as done instead of paused.
    if (uint32_t(m_nRow) < GBH && m_pPause && m_pPause->ShouldPause()) {
      m_StepRect.bottom = m_nRow;
      m_nStatus = JBIG2_GENERIC_PAUSED;
      return m_nStatus;
    }
  }
  m_StepRect.bottom = m_nRow;
  m_nRow = 0;
  m_nStatus = JBIG2_GENERIC_DONE;
  return m_nStatus;
}

// Decodes the whole region in one call without pausing. Every failure frees the bitmap, even a
// supplied one, and sets *out to null.
int Jbig2GenericDecoder::DecodeMmr(Jbig2Bitmap** out, Jbig2BitReader* reader, IZR_Pause*) {
  Jbig2Bitmap* bitmap = *out;
  if (!bitmap && GBW > 0 && GBH > 0 && GBW <= INT32_MAX && GBH <= INT32_MAX)
    bitmap = Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(GBW), int32_t(GBH));
  // The full area is charged up front, multiplied in 64 bits so that large sizes don't wrap. A
  // refused charge fails without the creation message.
  if (!bitmap || !bitmap->HasPixels() ||
      (m_pMeter && !m_pMeter->Charge(uint64_t(GBW) * GBH))) {
    if (!bitmap || !bitmap->HasPixels())
      m_pModule->ReportError(kCreateFailed, int(GBW), int(GBH));
    Jbig2Delete(bitmap);
    *out = nullptr;
    m_nStatus = JBIG2_GENERIC_FAILED;
    return m_nStatus;
  }
  *out = bitmap;
  // Positions are counted in bits from the start of the reader's data. An end of 83 puts the
  // reader at byte 10, bit 3.
  const int64_t start = int64_t(reader->GetByteIndex()) * 8 + reader->GetBitIndex();
  const int64_t end =
      Jbig2DecodeMmr(m_pModule, reader->GetData(), reader->GetSize(), start, bitmap->m_pData,
                     bitmap->m_nWidth, bitmap->m_nHeight, bitmap->m_nStride);
  if (end < 0 || end == start) {
    // Every coded row takes at least one bit: nothing decoded means the
    // data was exhausted or the decoder could not run.
    Jbig2Delete(bitmap);
    *out = nullptr;
    m_nStatus = JBIG2_GENERIC_FAILED;
    return m_nStatus;
  }
  // Moves the reader past the coded rows so that the caller reads on from there; on failure it has
  // not moved.
  reader->SetPosition(uint32_t(end >> 3), uint32_t(end & 7));
  m_StepRect.left = 0;
  m_StepRect.top = 0;
  m_StepRect.right = int32_t(GBW);
  m_StepRect.bottom = int32_t(GBH);
  m_nStatus = JBIG2_GENERIC_DONE;
  return m_nStatus;
}
