// Palette of at most 256 colours for a true-colour image, chosen by counting
// colours on a 4-bit-per-channel grid.
#pragma once

#include <cstdint>

class CZR_DIBSource;

class CZR_ColourHistogram {
 public:
  CZR_ColourHistogram() = default;
  CZR_ColourHistogram(const CZR_ColourHistogram&) = delete;
  CZR_ColourHistogram& operator=(const CZR_ColourHistogram&) = delete;
  ~CZR_ColourHistogram() { Release(); }

  // Counts every pixel of a 24- or 32-bpp RGB source and chooses the
  // palette (mode 1 is the only mode). False when the tables cannot be
  // allocated or the source is not true-colour.
  bool Build(const CZR_DIBSource* source, int mode);
  void Release();

  // The steps of Build, usable over any rows of B, G, R(, x) pixels.
  bool Allocate();
  void CountRow(const uint8_t* row, int width, int bytesPerPixel);
  // Compacts and sorts the counts, assigns the palette slots and maps the
  // keys beyond the 256 most frequent to their nearest entry.
  void ChoosePalette();

  // Palette index of a B, G, R pixel counted before ChoosePalette.
  uint8_t IndexOf(const uint8_t* bgr) const { return m_IndexOfKey[KeyOf(bgr)]; }
  const uint32_t* GetPalette() const { return m_pPalette; }
  int GetKeyCount() const { return m_KeyCount; }

  static int KeyOf(const uint8_t* bgr) { return ((bgr[2] >> 4) << 8) | (bgr[1] & 0xF0) | (bgr[0] >> 4); }
  static uint32_t ColourOfKey(int key) {
    return 0xFF000000u | static_cast<uint32_t>((key >> 4) & 0xF0) << 16 | static_cast<uint32_t>(key & 0xF0) << 8 |
           static_cast<uint32_t>((key << 4) & 0xF0);
  }

 private:
  void Sort(int lo, int hi);
  int Partition(int lo, int hi);

  uint32_t* m_pPalette = nullptr;  // 256 entries
  int32_t* m_pKeys = nullptr;      // 4096
  uint32_t* m_pCounts = nullptr;   // 4096; after ChoosePalette: palette index per position
  int32_t m_KeyCount = 0;
  // Palette index of each key; the same answer as searching the keys from
  // the most frequent down, since every key occurs once.
  uint8_t m_IndexOfKey[4096] = {};
};

// Writes palette indices of the source rectangle (left, top, width x height)
// into dest and the 256 entries into palette.
bool ZR_QuantiseRows(uint8_t* dest, int destPitch, int width, int height, const CZR_DIBSource* source,
                     int srcLeft, int srcTop, uint32_t* palette);
