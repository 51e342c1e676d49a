// The generic refinement region decoding procedure: a GRW x GRH bitmap
// decoded with the MQ decoder against a reference bitmap, under one of two
// context templates, with optional typical prediction. Serves refinement
// region segments, refined text-region instances and refined or aggregate
// symbols.
#pragma once

#include <cstdint>

#include "core/codecs/jbig2/jbig2_arith.h"
#include "core/codecs/jbig2/jbig2_bitmap.h"
#include "core/codecs/jbig2/jbig2_generic.h"

class Jbig2RefinementDecoder {
 public:
  explicit Jbig2RefinementDecoder(CJBig2_Module* module) : m_pModule(module) {}

  // Number of contexts a template needs.
  static uint32_t ContextCount(int grTemplate) { return grTemplate ? 1024u : 8192u; }

  // True when the row-at-a-time path applies: no horizontal offset, the
  // reference as wide as the region, a vertical offset smaller than the
  // reference, and for template 0 both AT pixels at (-1, -1).
  bool CanUseFastPath() const;

  // The refined bitmap, or null (the message reported) when it cannot be
  // made. GRW or GRH 0 gives a bitmap of that size without pixels.
  Jbig2Bitmap* Decode(Jbig2MqDecoder* decoder, Jbig2MqState* contexts);
  // The same with the path chosen by the caller (tests compare both; the
  // fast path only where CanUseFastPath holds).
  Jbig2Bitmap* DecodeWithPath(Jbig2MqDecoder* decoder, Jbig2MqState* contexts, bool fast);

  CJBig2_Module* m_pModule;
  uint32_t GRW = 0;
  uint32_t GRH = 0;
  uint8_t GRTEMPLATE = 0;
  const Jbig2Bitmap* GRREFERENCE = nullptr;
  int32_t GRREFERENCEDX = 0;
  int32_t GRREFERENCEDY = 0;
  int32_t TPGRON = 0;
  // A1x, A1y (in the region), A2x, A2y (in the reference); template 0.
  int8_t GRAT[4] = {0, 0, 0, 0};
  // Charged for every row (GRW units, more on the plain path); optional,
  // not owned.
  Jbig2WorkMeter* m_pMeter = nullptr;

 private:
  void DecodeRowPlain(Jbig2Bitmap* bitmap, int32_t y, int ltp);
  void DecodeRowFast(Jbig2Bitmap* bitmap, int32_t y, int ltp);
  uint32_t PlainContext(const Jbig2Bitmap* bitmap, int64_t x, int64_t y) const;

  Jbig2MqDecoder* m_pDecoder = nullptr;
  Jbig2MqState* m_pContexts = nullptr;
};
