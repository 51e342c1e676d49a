// Operations of the bitmap classes that belong to the format conversion,
// stretch and transform modules. Until those modules are part
// of the engine, each of them refuses cleanly: null, false or 0, leaving the
// bitmap as it was (the trivial same-format case of ConvertInPlace excepted).
#include "core/graphics/zr_clipregion.h"
#include "core/graphics/zr_dib.h"
#include "core/graphics/zr_dibconvert.h"

bool ZR_ConvertPixels(uint32_t, uint8_t*, int, int, int, const CZR_DIBSource*, int, int,
                      uint32_t*& outPalette, CCodec_IccTransform*) {
  outPalette = nullptr;
  return false;
}

CZR_DIBitmap* CZR_DIBSource::CopyAsFormat(uint32_t format, const ZR_IntRect* clip,
                                          CCodec_IccTransform* transform) const {
  if (format == GetFormat() && !transform) return Clone(clip);
  return nullptr;
}

CZR_DIBitmap* CZR_DIBSource::StretchCopy(int, int, int, const ZR_IntRect*) const {
  return nullptr;
}

CZR_DIBitmap* CZR_DIBSource::Transpose(bool, bool, const ZR_IntRect*) const { return nullptr; }

bool CZR_DIBitmap::ConvertInPlace(uint32_t format, CCodec_IccTransform* transform) {
  return format == GetFormat() && !transform;
}
