// The generic region decoding procedure: a GBW x GBH bitmap coded with MMR
// or with the MQ decoder under one of four context templates, with typical
// prediction, adaptive template pixels and an optional skip bitmap.
// Arithmetic decodes can run progressively, a step of rows at a time.
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_arith.h"
#include "core/codecs/jbig2/jbig2_bitmap.h"
#include "core/foundation/zr_geometry.h"
#include "core/foundation/zr_pause.h"

// What a decode may do and hold. Charge is called for every row decoded
// (GBW units) and by the other procedures for their work; Hold and Drop
// count the bytes of the bitmaps and arrays they keep. False stops the
// procedure.
class Jbig2WorkMeter {
 public:
  virtual bool Charge(uint64_t units) = 0;
  virtual bool Hold(uint64_t bytes) = 0;
  virtual void Drop(uint64_t bytes) = 0;

 protected:
  ~Jbig2WorkMeter() = default;
};

// Units of work per pixel of the per-pixel context paths, which cost
// several times a row-at-a-time path's pixel (1 unit).
constexpr uint64_t kJbig2PlainPixelWork = 4;

enum : int {
  JBIG2_GENERIC_WORKING = 2,
  JBIG2_GENERIC_PAUSED = 3,
  JBIG2_GENERIC_DONE = 4,
  JBIG2_GENERIC_FAILED = -1,
};

class Jbig2GenericDecoder {
 public:
  explicit Jbig2GenericDecoder(CJBig2_Module* module) : m_pModule(module) {}

  // Number of contexts a template needs.
  static uint32_t ContextCount(int gbTemplate) {
    return gbTemplate == 0 ? 65536u : gbTemplate == 1 ? 8192u : 1024u;
  }
  // True when GBAT holds the template's nominal positions (the fast paths).
  bool UsesNominalAt() const;

  // The whole region in one call; null when the bitmap cannot be made.
  Jbig2Bitmap* DecodeWhole(Jbig2MqDecoder* decoder, Jbig2MqState* contexts);
  // Progressive arithmetic decoding into *out (created when null).
  int Start(Jbig2Bitmap** out, Jbig2MqDecoder* decoder, Jbig2MqState* contexts,
            IZR_Pause* pause);
  int Continue(IZR_Pause* pause);
  // MMR decoding into *out (GBW x GBH) when given, else into a new bitmap
  // stored there; on failure *out is deleted and set to null.
  int DecodeMmr(Jbig2Bitmap** out, Jbig2BitReader* reader, IZR_Pause* pause);
  int GetStatus() const { return m_nStatus; }

  // Decodes row y of the bitmap with the plain or the fast path; used by
  // the steps and by tests comparing both paths.
  void DecodeRow(Jbig2Bitmap* bitmap, int32_t y, bool fast);

  CJBig2_Module* m_pModule;
  int32_t m_nRow = 0;
  uint8_t* m_pRowBytes = nullptr;
  IZR_Pause* m_pPause = nullptr;
  int32_t m_nStatus = 0;
  Jbig2Bitmap** m_ppOutput = nullptr;
  Jbig2MqDecoder* m_pDecoder = nullptr;
  Jbig2MqState* m_pContexts = nullptr;
  uint16_t m_nSelector = 0;
  int32_t m_nLTP = 0;
  ZR_IntRect m_StepRect;
  int32_t MMR = 0;
  uint32_t GBW = 0;
  uint32_t GBH = 0;
  uint8_t GBTEMPLATE = 0;
  int32_t TPGDON = 0;
  int32_t USESKIP = 0;
  const Jbig2Bitmap* SKIP = nullptr;
  int32_t GBAT[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Optional; not owned.
  Jbig2WorkMeter* m_pMeter = nullptr;
  // The bitmap handed to Start or DecodeMmr is white already (rows of a
  // white page): it is not cleared first.
  bool m_bOutputClear = false;

 private:
  int Step();
  void DecodeRowPlain(Jbig2Bitmap* bitmap, int32_t y);
  void DecodeRowFast(Jbig2Bitmap* bitmap, int32_t y);
  uint32_t PlainContext(const Jbig2Bitmap* bitmap, int32_t x, int32_t y) const;
};
