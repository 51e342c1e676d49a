// fontconfig, loaded when the installed-font list is first built (with
// FreeType, which reads the files it lists): a program that draws no text
// does not load it.
#pragma once

#include <fontconfig/fontconfig.h>

#include "platform/gdi/freetype_api.h"
#include "platform/kernel/lazy_library.h"

namespace zrfont {

#define ZR_FONTCONFIG_FUNCTIONS(F)                                                          \
  F(FcInitLoadConfigAndFonts) F(FcConfigDestroy) F(FcPatternCreate) F(FcPatternDestroy)     \
  F(FcObjectSetBuild) F(FcObjectSetDestroy) F(FcFontList) F(FcFontSetDestroy)               \
  F(FcPatternGetString) F(FcPatternGetInteger)

struct FontconfigApi {
  ZR_FONTCONFIG_FUNCTIONS(ZR_API_SLOT)
};

// Loads libfontconfig once; null when it (or a function) is missing.
const FontconfigApi* Fontconfig();

}  // namespace zrfont
