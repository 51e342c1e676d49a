// The compiled-in fonts; their bytes are generated at build time by
// scripts/gen/builtin_fonts.py.
#include "core/graphics/zr_fontmapper.h"

extern const uint8_t* const kZRGE_BuiltinFontData[16];
extern const uint32_t kZRGE_BuiltinFontSize[16];

bool ZRGE_GetBuiltinFontData(int index, const uint8_t*& data, uint32_t& size) {
  if (index < 0 || index > 15) return false;
  data = kZRGE_BuiltinFontData[index];
  size = kZRGE_BuiltinFontSize[index];
  return true;
}
