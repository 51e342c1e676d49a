#include "core/codecs/jbig2/jbig2_refinement.h"

#include <algorithm>
#include <climits>

namespace {

// Typical-prediction contexts by template.
constexpr uint32_t kSltp[2] = {0x0010, 0x0008};

constexpr const char kCreateFailed[] =
    "Generic refinement region decoding procedure: Create Image Failed with width = %d, "
    "height = %d\n";

// 0 outside the bitmap; one unsigned comparison per coordinate (negative
// ones wrap beyond the size).
inline uint32_t Pixel(const Jbig2Bitmap* b, int64_t u, int64_t v) {
  if (!b->m_pData || uint64_t(u) >= uint64_t(b->m_nWidth) || uint64_t(v) >= uint64_t(b->m_nHeight))
    return 0;
  return (b->m_pData[v * b->m_nStride + (u >> 3)] >> (7 - (u & 7))) & 1u;
}

}  // namespace

bool Jbig2RefinementDecoder::CanUseFastPath() const {
  const Jbig2Bitmap* ref = GRREFERENCE;
  if (!ref || GRREFERENCEDX != 0 || GRW != uint32_t(std::max(ref->m_nWidth, 0))) return false;
  // An offset of the reference's height or more (either sign) leaves the
  // rows of the reference behind; the plain path takes those.
  if (int64_t(GRREFERENCEDY) >= ref->m_nHeight || -int64_t(GRREFERENCEDY) >= ref->m_nHeight)
    return false;
  if (GRTEMPLATE == 0)
    return GRAT[0] == -1 && GRAT[1] == -1 && GRAT[2] == -1 && GRAT[3] == -1;
  return true;
}

uint32_t Jbig2RefinementDecoder::PlainContext(const Jbig2Bitmap* b, int64_t x, int64_t y) const {
  const Jbig2Bitmap* r = GRREFERENCE;
  const int64_t X = x - GRREFERENCEDX, Y = y - GRREFERENCEDY;
  uint32_t c;
  if (GRTEMPLATE == 0) {
    c = Pixel(r, X + 1, Y + 1) | Pixel(r, X, Y + 1) << 1 | Pixel(r, X - 1, Y + 1) << 2;
    c |= Pixel(r, X + 1, Y) << 3 | Pixel(r, X, Y) << 4 | Pixel(r, X - 1, Y) << 5;
    c |= Pixel(r, X + 1, Y - 1) << 6 | Pixel(r, X, Y - 1) << 7;
    c |= Pixel(r, X + GRAT[2], Y + GRAT[3]) << 8;
    c |= Pixel(b, x - 1, y) << 9 | Pixel(b, x + 1, y - 1) << 10 | Pixel(b, x, y - 1) << 11;
    c |= Pixel(b, x + GRAT[0], y + GRAT[1]) << 12;
  } else {
    c = Pixel(r, X + 1, Y + 1) | Pixel(r, X, Y + 1) << 1;
    c |= Pixel(r, X + 1, Y) << 2 | Pixel(r, X, Y) << 3 | Pixel(r, X - 1, Y) << 4;
    c |= Pixel(r, X, Y - 1) << 5;
    c |= Pixel(b, x - 1, y) << 6 | Pixel(b, x + 1, y - 1) << 7 | Pixel(b, x, y - 1) << 8 |
         Pixel(b, x - 1, y - 1) << 9;
  }
  return c;
}

void Jbig2RefinementDecoder::DecodeRowPlain(Jbig2Bitmap* bitmap, int32_t y, int ltp) {
  const Jbig2Bitmap* r = GRREFERENCE;
  const int64_t Y = int64_t(y) - GRREFERENCEDY;
  for (uint32_t x = 0; x < GRW; ++x) {
    if (ltp) {
      // A uniform 3 x 3 neighbourhood in the reference predicts the pixel.
      const int64_t X = int64_t(x) - GRREFERENCEDX;
      const uint32_t v = Pixel(r, X, Y);
      bool uniform = true;
      for (int dy = -1; dy <= 1 && uniform; ++dy)
        for (int dx = -1; dx <= 1 && uniform; ++dx)
          uniform = Pixel(r, X + dx, Y + dy) == v;
      if (uniform) {
        if (v) bitmap->SetPixel(int32_t(x), y, 1);
        continue;
      }
    }
    const uint32_t ctx = PlainContext(bitmap, x, y);
    if (m_pDecoder->DecodeBit(&m_pContexts[ctx])) bitmap->SetPixel(int32_t(x), y, 1);
  }
}

// The reference rows Y - 1 .. Y + 1 and the region row above, a byte at a
// time as 24-bit windows; the region and the reference share their byte
// layout since they are equally wide and not shifted.
void Jbig2RefinementDecoder::DecodeRowFast(Jbig2Bitmap* bitmap, int32_t y, int ltp) {
  const Jbig2Bitmap* ref = GRREFERENCE;
  const int64_t rowBytes = (int64_t(GRW) + 7) >> 3;
  // Bits past the width in a row's last byte carry no meaning: masked.
  const uint32_t lastMask = (GRW & 7) ? (0xFF00u >> (GRW & 7)) & 0xFF : 0xFF;
  auto rowOf = [](const Jbig2Bitmap* b, int64_t v) -> const uint8_t* {
    return (b->m_pData && v >= 0 && v < b->m_nHeight) ? b->Row(int32_t(v)) : nullptr;
  };
  const int64_t Y = int64_t(y) - GRREFERENCEDY;
  const uint8_t* r0 = rowOf(ref, Y - 1);
  const uint8_t* r1 = rowOf(ref, Y);
  const uint8_t* r2 = rowOf(ref, Y + 1);
  const uint8_t* p0 = rowOf(bitmap, int64_t(y) - 1);
  uint8_t* out = bitmap->Row(y);
  auto at = [&](const uint8_t* row, int64_t k) -> uint32_t {
    if (!row || k < 0 || k >= rowBytes) return 0;
    return k == rowBytes - 1 ? row[k] & lastMask : row[k];
  };
  auto window = [&](const uint8_t* row, int64_t k) {
    return at(row, k - 1) << 16 | at(row, k) << 8 | at(row, k + 1);
  };
  const bool t0 = GRTEMPLATE == 0;
  uint32_t left = 0;  // P(x - 1, y)
  for (int64_t k = 0; k < rowBytes; ++k) {
    const uint32_t w0 = window(r0, k), w1 = window(r1, k), w2 = window(r2, k);
    const uint32_t wp = window(p0, k);
    const int n = int(std::min<int64_t>(8, int64_t(GRW) - k * 8));
    uint32_t byte = 0;
    for (int i = 0; i < n; ++i) {
      // Pixels x - 1, x, x + 1 of each row, x - 1 the most significant.
      const int shift = 14 - i;
      const uint32_t u0 = (w0 >> shift) & 7, u1 = (w1 >> shift) & 7, u2 = (w2 >> shift) & 7;
      uint32_t v;
      if (ltp && u0 == u1 && u1 == u2 && (u1 == 0 || u1 == 7)) {
        v = u1 & 1;
      } else {
        const uint32_t up = (wp >> shift) & 7;
        const uint32_t ctx = t0 ? (up << 10 | left << 9 | u0 << 6 | u1 << 3 | u2)
                                : (up << 7 | left << 6 | ((u0 >> 1) & 1) << 5 | u1 << 2 | (u2 & 3));
        v = uint32_t(m_pDecoder->DecodeBit(&m_pContexts[ctx]));
      }
      byte |= v << (7 - i);
      left = v;
    }
    out[k] = uint8_t(byte);
  }
}

Jbig2Bitmap* Jbig2RefinementDecoder::Decode(Jbig2MqDecoder* decoder, Jbig2MqState* contexts) {
  return DecodeWithPath(decoder, contexts, CanUseFastPath());
}

Jbig2Bitmap* Jbig2RefinementDecoder::DecodeWithPath(Jbig2MqDecoder* decoder,
                                                    Jbig2MqState* contexts, bool fast) {
  if (GRW == 0 || GRH == 0) {
    return Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(std::min<uint32_t>(GRW, INT32_MAX)),
                                 int32_t(std::min<uint32_t>(GRH, INT32_MAX)));
  }
  Jbig2Bitmap* bitmap = nullptr;
  if (GRREFERENCE && GRW <= INT32_MAX && GRH <= INT32_MAX)
    bitmap = Jbig2New<Jbig2Bitmap>(m_pModule, int32_t(GRW), int32_t(GRH));
  // Without pixels both paths fail: nothing could be decoded into it.
  if (!bitmap || !bitmap->HasPixels()) {
    Jbig2Delete(bitmap);
    m_pModule->ReportError(kCreateFailed, int(GRW), int(GRH));
    return nullptr;
  }
  bitmap->Fill(0);
  m_pDecoder = decoder;
  m_pContexts = contexts;
  fast = fast && CanUseFastPath();
  int ltp = 0;
  for (uint32_t y = 0; y < GRH; ++y) {
    if (m_pMeter && !m_pMeter->Charge(fast ? GRW : GRW * kJbig2PlainPixelWork)) {
      Jbig2Delete(bitmap);
      return nullptr;
    }
    if (TPGRON) ltp ^= decoder->DecodeBit(&contexts[kSltp[GRTEMPLATE ? 1 : 0]]);
    if (fast)
      DecodeRowFast(bitmap, int32_t(y), ltp);
    else
      DecodeRowPlain(bitmap, int32_t(y), ltp);
  }
  return bitmap;
}
