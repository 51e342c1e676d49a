// Pattern dictionaries and halftone regions: a dictionary's patterns cut
// from one collective bitmap; a halftone region drawing a grid of them,
// chosen by a gray-scale image coded as bit planes. All bitmaps are coded
// with the generic region procedure, arithmetic or MMR.
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_arith.h"
#include "core/codecs/jbig2/jbig2_bitmap.h"
#include "core/codecs/jbig2/jbig2_generic.h"
#include "core/foundation/zr_pause.h"

// A decoded pattern dictionary: GRAYMAX + 1 patterns of equal size (owned).
class Jbig2PatternSet {
 public:
  Jbig2PatternSet(CJBig2_Module* module, uint32_t count);
  ~Jbig2PatternSet();
  Jbig2PatternSet(const Jbig2PatternSet&) = delete;
  Jbig2PatternSet& operator=(const Jbig2PatternSet&) = delete;

  bool IsValid() const { return m_ppPatterns != nullptr; }
  uint64_t PatternBytes() const;

  CJBig2_Module* m_pModule;
  uint32_t m_nCount = 0;
  Jbig2Bitmap** m_ppPatterns = nullptr;
};

class Jbig2PatternSetDecoder {
 public:
  explicit Jbig2PatternSetDecoder(CJBig2_Module* module) : m_pModule(module) {}

  // The set, its patterns' bytes held in the meter; null on failure.
  Jbig2PatternSet* DecodeArith(Jbig2MqDecoder* decoder, Jbig2MqState* contexts, IZR_Pause* pause);
  Jbig2PatternSet* DecodeMmr(Jbig2BitReader* reader, IZR_Pause* pause);

  CJBig2_Module* m_pModule;
  int32_t HDMMR = 0;
  uint8_t HDPW = 0;
  uint8_t HDPH = 0;
  uint32_t GRAYMAX = 0;
  uint8_t HDTEMPLATE = 0;
  // Optional; not owned.
  Jbig2WorkMeter* m_pMeter = nullptr;

 private:
  Jbig2PatternSet* Cut(Jbig2Bitmap* collective, uint64_t heldBytes);
};

// The gray-scale image decoding procedure: GSBPP bit planes, Gray-coded,
// summed into GSW x GSH values.
class Jbig2GrayImageDecoder {
 public:
  explicit Jbig2GrayImageDecoder(CJBig2_Module* module) : m_pModule(module) {}

  // GSW x GSH values row by row (freed through the module), their bytes
  // held in the meter; null on failure.
  uint32_t* DecodeArith(Jbig2MqDecoder* decoder, Jbig2MqState* contexts, IZR_Pause* pause);
  uint32_t* DecodeMmr(Jbig2BitReader* reader, IZR_Pause* pause);
  // Bytes the values take in the meter.
  uint64_t ValueBytes() const { return uint64_t(GSW) * GSH * sizeof(uint32_t); }

  CJBig2_Module* m_pModule;
  int32_t GSMMR = 0;
  int32_t GSUSESKIP = 0;
  uint8_t GSBPP = 0;
  uint32_t GSW = 0;
  uint32_t GSH = 0;
  uint8_t GSTEMPLATE = 0;
  const Jbig2Bitmap* GSKIP = nullptr;
  Jbig2WorkMeter* m_pMeter = nullptr;

 private:
  uint32_t* Decode(Jbig2MqDecoder* decoder, Jbig2MqState* contexts, Jbig2BitReader* reader);
};

class Jbig2HalftoneDecoder {
 public:
  explicit Jbig2HalftoneDecoder(CJBig2_Module* module) : m_pModule(module) {}

  // The region bitmap, its bytes held in the meter; null on failure.
  Jbig2Bitmap* DecodeArith(Jbig2MqDecoder* decoder, Jbig2MqState* contexts, IZR_Pause* pause);
  Jbig2Bitmap* DecodeMmr(Jbig2BitReader* reader, IZR_Pause* pause);

  CJBig2_Module* m_pModule;
  uint32_t HBW = 0;
  uint32_t HBH = 0;
  int32_t HMMR = 0;
  uint8_t HTEMPLATE = 0;
  uint32_t HNUMPATS = 0;
  Jbig2Bitmap* const* HPATS = nullptr;
  int32_t HDEFPIXEL = 0;
  uint8_t HCOMBOP = 0;
  int32_t HENABLESKIP = 0;
  uint32_t HGW = 0;
  uint32_t HGH = 0;
  int32_t HGX = 0;
  int32_t HGY = 0;
  uint16_t HRX = 0;
  uint16_t HRY = 0;
  uint8_t HPW = 0;
  uint8_t HPH = 0;
  Jbig2WorkMeter* m_pMeter = nullptr;

 private:
  Jbig2Bitmap* Decode(Jbig2MqDecoder* decoder, Jbig2MqState* contexts, Jbig2BitReader* reader);
  // Top-left corner of grid cell (mg, ng) in the region, in 64 bits.
  void CellPosition(uint32_t mg, uint32_t ng, int64_t* x, int64_t* y) const {
    *x = (int64_t(HGX) + int64_t(mg) * HRY + int64_t(ng) * HRX) >> 8;
    *y = (int64_t(HGY) + int64_t(mg) * HRX - int64_t(ng) * HRY) >> 8;
  }
};
