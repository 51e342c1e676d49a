/*
 * Forwards the compositor's colour conversions to the codec library. CMYK values go straight to a
 * function, while ICC rows need a module that is looked up on each call.
 */
#include "core/graphics/zr_composite_codec.h"

#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/graphics/zr_graphicsmodule.h"

namespace {
ICodec_IccModule* IccModule() {
  CZR_GraphicsModule* module = CZR_GraphicsModule::Get();
  if (!module) return nullptr;
  CCodec_ModuleHost* host = module->GetCodecModuleManager();
  return host ? host->GetIccModule() : nullptr;
}
}  // namespace

bool ZR_CompositeCanConvertCmyk() { return true; }

void ZR_CompositeCmykToRgb(int c, int m, int y, int k, uint8_t& r, uint8_t& g, uint8_t& b) {
  Codec_CmykToSrgb(c, m, y, k, r, g, b);
}

bool ZR_CompositeHasIccModule() { return IccModule() != nullptr; }

void ZR_CompositeIccConvert(CCodec_IccTransform* transform, uint8_t* dest, const uint8_t* src,
                            int pixels) {
  // Without an ICC module dest is left untouched, so callers can ask ZR_CompositeHasIccModule
  // first.
  if (ICodec_IccModule* icc = IccModule()) icc->ConvertRow(transform, dest, src, pixels);
}
