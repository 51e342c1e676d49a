#include "core/graphics/zr_composite_codec.h"

#if __has_include("core/codecs/codec_icc.h") && __has_include("core/graphics/zr_graphicsmodule.h")
#define ZR_COMPOSITE_HAS_CODECS 1
#include "core/codecs/codec_host.h"
#include "core/codecs/codec_icc.h"
#include "core/graphics/zr_graphicsmodule.h"
#else
#define ZR_COMPOSITE_HAS_CODECS 0
#endif

#if ZR_COMPOSITE_HAS_CODECS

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
  if (ICodec_IccModule* icc = IccModule()) icc->ConvertRow(transform, dest, src, pixels);
}

#else

// Built without the codec modules: no CMYK conversion and no ICC module.
bool ZR_CompositeCanConvertCmyk() { return false; }

void ZR_CompositeCmykToRgb(int, int, int, int, uint8_t& r, uint8_t& g, uint8_t& b) {
  r = g = b = 0;
}

bool ZR_CompositeHasIccModule() { return false; }

void ZR_CompositeIccConvert(CCodec_IccTransform*, uint8_t*, const uint8_t*, int) {}

#endif
