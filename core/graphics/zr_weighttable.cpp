/*
 * Turns a stretch along one axis into fixed-size records, one per destination index, that name a
 * run of source pixels and their fixed-point weights. Calc maps a destination pixel back into
 * source coordinates, then averages by area at a scale of 1 or more unless smoothing is off, and
 * otherwise applies a two-tap, four-tap or nearest-pixel rule chosen by the flags. A failed Calc
 * also discards the previous records, so its result or IsValid must be checked before reading any.
 */
#include "core/graphics/zr_weighttable.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/foundation/zr_memory.h"

namespace {

// Weights are computed in double precision; rounding to 1/65536 takes halves
// away from zero.
int RoundWeight(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

struct CubicKernelTable {
  int16_t values[513];
  CubicKernelTable() {
    for (int i = 0; i < 513; ++i) {
      double t = i / 256.0;
      double k;
      if (t <= 1)
        k = t * t * t - 2 * t * t + 1;
      else if (t < 2)
        k = -t * t * t + 5 * t * t - 8 * t + 4;
      else
        k = 0;
      // For example, i = 128 is t = 0.5, where k = 0.625 is stored as 160.
      values[i] = static_cast<int16_t>(static_cast<int>(256 * k + 0.5));
    }
    values[512] = 0;
  }
};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

const int16_t* CZR_WeightTable::CubicTable() {
  static const CubicKernelTable table;
  return table.values;
}

CZR_WeightTable::~CZR_WeightTable() { ZR_MemFree(m_pRecords, 0); }

bool CZR_WeightTable::Calc(int destLen, int destMin, int destMax, int srcLen, int srcMin, int srcMax,
                           int flags) {
  ZR_MemFree(m_pRecords, 0);
  m_pRecords = nullptr;
  m_WidestSpan = 0;
  m_RecordSize = 0;
  if (destLen == 0 || destMax < destMin || srcMax <= srcMin) return false;
  const double scale = static_cast<double>(srcLen) / destLen;
  // A mirrored axis starts at the source's far end: srcLen 100 and destLen -50 give scale -2, so
  // pixel 0 covers 100 down to 98.
  const double base = destLen < 0 ? srcLen : 0;
  const double absScale = std::fabs(scale);
  const bool bicubic = (flags & ZR_STRETCH_BICUBIC) != 0;
  const double ceilScale = std::ceil(absScale);
  if (ceilScale > 0x3FFFFFFC / 4) return false;
  const int extra = bicubic ? 3 : 1;
  // Eight bytes hold the span's two ends, the rest the weights. A scale of 2.5 gives 3 + 1
  // weights, since an interval that long can touch four pixels.
  m_RecordSize = (static_cast<int>(ceilScale) + extra) * 4 + 8;
  const int64_t clipLen = static_cast<int64_t>(destMax) - destMin;
  if (0x3FFFFFFC / m_RecordSize < clipLen) return false;
  m_DestMin = destMin;
  const size_t bytes = static_cast<size_t>(clipLen) * m_RecordSize;
  // An empty clip still allocates one byte, so it succeeds with a non-null table.
  m_pRecords = static_cast<uint8_t*>(ZR_MemAlloc(bytes ? bytes : 1, 1, ZR_MEM_QUIET));
  if (!m_pRecords) return false;
  // The bicubic branch adds into its weights, and pixels outside the source range keep a zero
  // weight, so both need cleared records.
  memset(m_pRecords, 0, bytes);
  const int capacity = GetRecordCapacity();
  const int last = srcMax - 1;

  for (int x = destMin; x < destMax; ++x) {
    ZR_PixelWeight* rec = Record(x);
    if (!(flags & ZR_STRETCH_NOSMOOTH) && absScale >= 1) {
      // Area averaging: the destination pixel covers [h, h + scale].
      double h0 = base + scale * x;
      double h1 = h0 + scale;
      double lo = h0 < h1 ? h0 : h1;
      double hi = h0 < h1 ? h1 : h0;
      int start = static_cast<int>(std::floor(lo));
      int end = static_cast<int>(std::ceil(hi));
      if (start < srcMin) start = srcMin;
      if (end > last) end = last;
      if (end < start) {
        start = Clamp(start, srcMin, last);
        rec->m_SrcStart = rec->m_SrcEnd = start;
        continue;
      }
      rec->m_SrcStart = start;
      rec->m_SrcEnd = end;
      for (int j = start; j <= end; ++j) {
        // Source pixel [j, j + 1] in destination coordinates.
        double d0 = (j - base) / scale;
        double d1 = (j + 1 - base) / scale;
        double a = d0 < d1 ? d0 : d1;
        double b = d0 < d1 ? d1 : d0;
        if (a < x) a = x;
        if (b > x + 1) b = x + 1;
        // The weight is the share of the destination pixel covered. Shrinking 5 pixels to 2, pixel
        // 0 gets 26214, 26214 and 13107; rounded separately, they total 65535.
        double part = b - a;
        // Rounding up the end can include a pixel that is not covered, as pixel 3 in that case; it
        // is dropped from the span.
        if (part <= 0 && j == end) {
          rec->m_SrcEnd = end - 1;
          break;
        }
        if (j - start >= capacity) {
          rec->m_SrcEnd = j - 1;
          break;
        }
        rec->m_Weights[j - start] = part > 0 ? RoundWeight(part * 65536) : 0;
      }
    } else {
      const double c = base + scale * x + scale / 2;
      if (flags & ZR_STRETCH_BILINEAR) {
        int start = Clamp(static_cast<int>(std::floor(c - 0.5)), srcMin, last);
        int end = Clamp(static_cast<int>(std::floor(c + 0.5)), srcMin, last);
        rec->m_SrcStart = start;
        rec->m_SrcEnd = end;
        if (start == end) {
          rec->m_Weights[0] = 65536;
        } else {
          // At scale 0.5, x = 2 has its centre at 1.25, so pixels 0 and 1 get 16384 and 49152.
          int w = RoundWeight((c - start - 0.5) * 65536);
          rec->m_Weights[0] = 65536 - w;
          rec->m_Weights[1] = w;
        }
      } else if (bicubic) {
        const int16_t* k = CubicTable();
        int b = static_cast<int>(std::floor(c - 0.5));
        double cc = c;
        if (b < srcMin) {
          cc += srcMin - b;
          b = srcMin;
        }
        int f = RoundWeight((cc - b - 0.5) * 256);
        // Keeps the four kernel indices below within 0..512.
        f = Clamp(f, 0, 256);
        const int tapWeights[4] = {k[256 + f], k[f], k[256 - f], k[512 - f]};
        int start = Clamp(b - 1, srcMin, last);
        int end = Clamp(b + 2, srcMin, last);
        rec->m_SrcStart = start;
        rec->m_SrcEnd = end;
        for (int t = 0; t < 4; ++t) {
          int pos = Clamp(b - 1 + t, srcMin, last);
          // Taps beyond the edge fold onto the edge pixel, hence the addition; the factor 256
          // turns kernel units into 1/65536.
          rec->m_Weights[pos - start] += tapWeights[t] * 256;
        }
      } else {
        int pos = Clamp(static_cast<int>(std::floor(c)), srcMin, last);
        rec->m_SrcStart = rec->m_SrcEnd = pos;
        rec->m_Weights[0] = 65536;
      }
    }
    // The span is last minus first, so a value of 3 means four weights.
    int span = std::abs(rec->m_SrcEnd - rec->m_SrcStart);
    if (span > m_WidestSpan) m_WidestSpan = span;
  }
  return true;
}
