/*
 * Reduces a 24- or 32-bit image to 256 colours. Build counts the pixels under 12-bit keys, then
 * ChoosePalette sorts the used keys by frequency, makes the most frequent ones palette entries and
 * gives each remaining key its nearest entry. ZR_QuantiseRows turns pixels into indices by table
 * lookup. The steps share the histogram's arrays, so Allocate comes before CountRow, and
 * ChoosePalette after the last counted row.
 */
#include "core/graphics/zr_quantise.h"

#include <cstring>

#include "core/foundation/zr_memory.h"
#include "core/graphics/zr_dib.h"

void CZR_ColourHistogram::Release() {
  ZR_MemFree(m_pPalette, 0);
  ZR_MemFree(m_pKeys, 0);
  ZR_MemFree(m_pCounts, 0);
  m_pPalette = nullptr;
  m_pKeys = nullptr;
  m_pCounts = nullptr;
  m_KeyCount = 0;
}

bool CZR_ColourHistogram::Allocate() {
  Release();
  m_pPalette = static_cast<uint32_t*>(ZR_MemAlloc(256, sizeof(uint32_t), ZR_MEM_QUIET));
  m_pKeys = static_cast<int32_t*>(ZR_MemAlloc(4096, sizeof(int32_t), ZR_MEM_QUIET));
  m_pCounts = static_cast<uint32_t*>(ZR_MemAlloc(4096, sizeof(uint32_t), ZR_MEM_QUIET));
  if (!m_pPalette || !m_pKeys || !m_pCounts) {
    Release();
    return false;
  }
  memset(m_pPalette, 0, 256 * sizeof(uint32_t));
  memset(m_pKeys, 0, 4096 * sizeof(int32_t));
  memset(m_pCounts, 0, 4096 * sizeof(uint32_t));
  memset(m_IndexOfKey, 0, sizeof(m_IndexOfKey));
  return true;
}

void CZR_ColourHistogram::CountRow(const uint8_t* row, int width, int bytesPerPixel) {
  // A pixel with B = 0x12, G = 0x34, R = 0x56 counts under key 0x531, which ColourOfKey later
  // turns into 0xFF503010.
  for (int x = 0; x < width; ++x, row += bytesPerPixel) m_pCounts[KeyOf(row)]++;
}

// Ascending by count, keys moving along; pivot is the first element.
int CZR_ColourHistogram::Partition(int lo, int hi) {
  // Saving the pivot leaves a hole at lo; each element moved fills the hole and opens another,
  // until i and j meet where the pivot belongs.
  const uint32_t v = m_pCounts[lo];
  const int32_t k = m_pKeys[lo];
  int i = lo;
  int j = hi;
  for (;;) {
    while (m_pCounts[j] >= v && i < j) --j;
    if (i >= j) break;
    m_pCounts[i] = m_pCounts[j];
    m_pKeys[i] = m_pKeys[j];
    ++i;
    if (i >= j) break;
    while (m_pCounts[i] <= v && i < j) ++i;
    if (i >= j) break;
    m_pCounts[j] = m_pCounts[i];
    m_pKeys[j] = m_pKeys[i];
    --j;
  }
  m_pCounts[i] = v;
  m_pKeys[i] = k;
  return i;
}

void CZR_ColourHistogram::Sort(int lo, int hi) {
  while (lo < hi) {
    int m = Partition(lo, hi);
    // Only the left part recurses; the loop carries on with the right part.
    Sort(lo, m - 1);
    lo = m + 1;
  }
}

void CZR_ColourHistogram::ChoosePalette() {
  int n = 0;
  for (int key = 0; key < 4096; ++key) {
    if (m_pCounts[key] == 0) continue;
    // Compacting in place overwrites no unread count, since n never exceeds key.
    m_pCounts[n] = m_pCounts[key];
    m_pKeys[n] = key;
    ++n;
  }
  // Positions beyond the keys hold key 0 (opaque black entries).
  for (int p = n; p < 4096; ++p) {
    m_pCounts[p] = 0;
    m_pKeys[p] = 0;
  }
  m_KeyCount = n;
  if (n > 1) Sort(0, n - 1);

  for (int j = 0; j < 256; ++j) {
    // Slots run from the most frequent key down. With n = 10, slot 0 takes position 9, and slot 10
    // gives -1, which wraps to the unused position 255. The count there is no longer needed and
    // makes way for the slot number.
    int p = n - 1 - j;
    if (p < 0) p += 256;
    m_pPalette[j] = ColourOfKey(m_pKeys[p]);
    m_pCounts[p] = j;
  }
  // The rarer keys take the nearest of the chosen colours.
  for (int p = 0; p < n - 256; ++p) {
    uint32_t c = ColourOfKey(m_pKeys[p]);
    int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    int best = 1000000;
    int bestIndex = 0;
    for (int e = 0; e < 256; ++e) {
      uint32_t pc = m_pPalette[e];
      int dr = r - static_cast<int>((pc >> 16) & 0xFF);
      int dg = g - static_cast<int>((pc >> 8) & 0xFF);
      int db = b - static_cast<int>(pc & 0xFF);
      int d = dr * dr + dg * dg + db * db;
      // A tie keeps the lower slot, so the more frequent colour wins.
      if (d < best) {
        best = d;
        bestIndex = e;
      }
    }
    m_pCounts[p] = bestIndex;
  }
  for (int p = 0; p < n; ++p) m_IndexOfKey[m_pKeys[p]] = static_cast<uint8_t>(m_pCounts[p]);
}

bool CZR_ColourHistogram::Build(const CZR_DIBSource* source, int mode) {
  (void)mode;
  const int bpp = source->GetBPP();
  if ((bpp != 24 && bpp != 32) || source->IsCmyk()) return false;
  if (!Allocate()) return false;
  // The whole source is counted, so pixels outside the rectangle that ZR_QuantiseRows writes also
  // shape the palette.
  for (int y = 0; y < source->GetHeight(); ++y) {
    const uint8_t* row = source->ScanlineAt(y);
    if (!row) {
      Release();
      return false;
    }
    CountRow(row, source->GetWidth(), bpp / 8);
  }
  ChoosePalette();
  return true;
}

bool ZR_QuantiseRows(uint8_t* dest, int destPitch, int width, int height, const CZR_DIBSource* source,
                     int srcLeft, int srcTop, uint32_t* palette) {
  CZR_ColourHistogram histogram;
  if (!histogram.Build(source, 1)) return false;
  const int step = source->GetBPP() / 8;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source->ScanlineAt(srcTop + y) + static_cast<size_t>(srcLeft) * step;
    uint8_t* d = dest + static_cast<size_t>(y) * destPitch;
    for (int x = 0; x < width; ++x, src += step) d[x] = histogram.IndexOf(src);
  }
  memcpy(palette, histogram.GetPalette(), 256 * sizeof(uint32_t));
  histogram.Release();
  return true;
}
