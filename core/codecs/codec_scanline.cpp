/*
 * Computes row sizes and hands out decoded rows by number on top of a decoder that can only go
 * forward. GetLine and SkipToLine advance through ReadNextLine and rewind when an earlier row
 * isn't cached. m_nNextLine is the number of the row decoded next, and the callers of ReadNextLine
 * raise it, not ReadNextLine itself. ScaleTo sets up the optional cache, which fills from row 0
 * without gaps.
 */
#include "core/codecs/codec_scanline.h"

#include <cstdlib>

namespace {

// Rounds up to whole units of align bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes with
// align 1, and (10 + 31) / 32 * 4 = 4 with align 4. Negative input or a result above INT32_MAX
// gives -1.
int32_t CheckedRowBytes(int64_t width, int64_t components, int64_t bits, int64_t align) {
  if (width < 0 || components < 0 || bits < 0) return -1;
  // Each factor is below 2^31, so the product of the first two fits; the
  // third is checked before multiplying.
  int64_t pixels = width * components;
  if (bits && pixels > (INT64_C(1) << 62) / bits) return -1;
  int64_t bytes = (pixels * bits + align * 8 - 1) / (align * 8) * align;
  return bytes > INT32_MAX ? -1 : static_cast<int32_t>(bytes);
}

}  // namespace

int32_t Codec_RowBytes(int64_t width, int64_t components, int64_t bits) {
  return CheckedRowBytes(width, components, bits, 1);
}

int32_t Codec_RowBytes32(int64_t width, int64_t components, int64_t bits) {
  return CheckedRowBytes(width, components, bits, 4);
}

CCodec_ScanlineDecoder::~CCodec_ScanlineDecoder() { ZR_MemFree(m_pLineCache, 0); }

void CCodec_ScanlineDecoder::ClearLineCache() {
  ZR_MemFree(m_pLineCache, 0);
  m_pLineCache = nullptr;
}

uint8_t* CCodec_ScanlineDecoder::ReadNextLine() {
  uint8_t* row = DecodeNextLine();
  if (!row) return nullptr;
  CCodec_LineCache* cache = m_pLineCache;
  // Only the row right after those held is stored. Rows decoded again after a rewind are thus not
  // copied twice.
  if (cache && cache->m_nRowsHeld == m_nNextLine && cache->m_nRowsHeld < cache->m_nHeight) {
    ZR_MemCopy(cache->Row(cache->m_nRowsHeld, m_nPitch), row, m_nPitch);
    ++cache->m_nRowsHeld;
  }
  return row;
}

uint8_t* CCodec_ScanlineDecoder::GetLine(int row) {
  if (row < 0 || row >= m_nOutputHeight) return nullptr;
  if (m_pLineCache && row < m_pLineCache->m_nRowsHeld)
    return m_pLineCache->Row(row, m_nPitch);
  // With m_nNextLine at 6, row 5 is the one just decoded and is returned as it is; row 8 decodes 6
  // and 7 first; row 2 rewinds.
  if (m_nNextLine == row + 1) return m_pLastScanline;
  if (m_nNextLine < 0 || row < m_nNextLine) {
    if (!Rewind()) return nullptr;
    m_nNextLine = 0;
  }
  while (m_nNextLine < row) {
    ReadNextLine();
    ++m_nNextLine;
  }
  m_pLastScanline = ReadNextLine();
  ++m_nNextLine;
  return m_pLastScanline;
}

// Stops just before the row, leaving it for GetLine. 1 means paused, and calling again with the
// same row goes on from there; 0 means nothing is left to skip, also for a row out of range.
int CCodec_ScanlineDecoder::SkipToLine(int row, IZR_Pause* pause) {
  if (row < 0 || row >= m_nOutputHeight) return 0;
  if (m_pLineCache && row < m_pLineCache->m_nRowsHeld) return 0;
  if (m_nNextLine == row || m_nNextLine == row + 1) return 0;
  if (m_nNextLine < 0 || row < m_nNextLine) {
    Rewind();
    m_nNextLine = 0;
  }
  m_pLastScanline = nullptr;
  while (m_nNextLine < row) {
    m_pLastScanline = ReadNextLine();
    ++m_nNextLine;
    if (pause && pause->ShouldPause()) return 1;
  }
  return 0;
}

void CCodec_ScanlineDecoder::ScaleTo(int width, int height) {
  // Absolute values without overflow at INT_MIN: clamp to INT_MAX.
  int w = width == INT32_MIN ? INT32_MAX : std::abs(width);
  int h = height == INT32_MIN ? INT32_MAX : std::abs(height);
  ApplyScale(w, h);
  if (m_pLineCache && m_pLineCache->m_nWidth == m_nOutputWidth &&
      m_pLineCache->m_nHeight == m_nOutputHeight)
    return;
  ClearLineCache();
  if (m_nPitch <= 0 || m_nOutputHeight <= 0) return;
  // Header and rows share one block. If it can't be had there is simply no cache, and rows are
  // decoded on demand.
  uint64_t bytes = static_cast<uint64_t>(m_nPitch) * static_cast<uint64_t>(m_nOutputHeight) +
                   sizeof(CCodec_LineCache);
  if (bytes > static_cast<uint64_t>(SIZE_MAX)) return;
  auto* cache = static_cast<CCodec_LineCache*>(
      ZR_MemAlloc(static_cast<size_t>(bytes), 1, ZR_MEM_QUIET));
  if (!cache) return;
  cache->m_nWidth = m_nOutputWidth;
  cache->m_nHeight = m_nOutputHeight;
  cache->m_nRowsHeld = 0;
  cache->m_nReserved = 0;
  m_pLineCache = cache;
}
