// Per-axis resampling weights of the stretch engine: for every destination
// index of a clip, the source span it reads and the weight of each source
// index in units of 1/65536.
#pragma once

#include <cstddef>
#include <cstdint>

// Stretch flags.
enum : int {
  ZR_STRETCH_QUICK = 0x04,
  ZR_STRETCH_BILINEAR = 0x20,
  ZR_STRETCH_BICUBIC = 0x80,
  ZR_STRETCH_NOSMOOTH = 0x100,
};

struct ZR_PixelWeight {
  int32_t m_SrcStart;
  int32_t m_SrcEnd;  // inclusive
  int32_t m_Weights[1];
};

class CZR_WeightTable {
 public:
  CZR_WeightTable() = default;
  CZR_WeightTable(const CZR_WeightTable&) = delete;
  CZR_WeightTable& operator=(const CZR_WeightTable&) = delete;
  ~CZR_WeightTable();

  // Weights for destination indices destMin .. destMax - 1 of a destination
  // of destLen (negative: mirrored) over source indices srcMin .. srcMax - 1
  // of a source of srcLen. False (no records) on a size overflow or an
  // allocation failure.
  bool Calc(int destLen, int destMin, int destMax, int srcLen, int srcMin, int srcMax, int flags);

  // Record of destination index destPixel (destMin <= destPixel < destMax).
  const ZR_PixelWeight* GetPixelWeight(int destPixel) const {
    return reinterpret_cast<const ZR_PixelWeight*>(m_pRecords +
                                                   static_cast<size_t>(destPixel - m_DestMin) * m_RecordSize);
  }
  int GetRecordSize() const { return m_RecordSize; }
  int GetWidestSpan() const { return m_WidestSpan; }
  // Number of weights a record can hold.
  int GetRecordCapacity() const { return (m_RecordSize - 8) / 4; }
  bool IsValid() const { return m_pRecords != nullptr; }

  // The cubic convolution kernel (a = -1) sampled at i / 256, i = 0..512,
  // in units of 1/256.
  static const int16_t* CubicTable();

 private:
  ZR_PixelWeight* Record(int destPixel) {
    return reinterpret_cast<ZR_PixelWeight*>(m_pRecords + static_cast<size_t>(destPixel - m_DestMin) * m_RecordSize);
  }

  int32_t m_DestMin = 0;
  int32_t m_RecordSize = 0;
  uint8_t* m_pRecords = nullptr;
  int32_t m_WidestSpan = 0;
};
