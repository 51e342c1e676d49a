// The pixel converter's entry until the converter is part of the engine: it
// refuses cleanly.
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_dibconvert.h"

bool ZR_ConvertPixels(uint32_t, uint8_t*, int, int, int, const CZR_DIBSource*, int, int,
                      uint32_t*& outPalette, CCodec_IccTransform*) {
  outPalette = nullptr;
  return false;
}
