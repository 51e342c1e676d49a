// fontconfig, loaded when the installed-font list is first built (with
// FreeType, which reads the files it lists): a program that draws no text
// does not load it. Formatted text also asks it for the faces that hold
// the characters a font lacks.
#pragma once

#include <fontconfig/fontconfig.h>

#include "platform/gdi/freetype_api.h"
#include "platform/kernel/lazy_library.h"

namespace zrfont {

#define ZR_FONTCONFIG_FUNCTIONS(F)                                                          \
  F(FcInitLoadConfigAndFonts) F(FcConfigDestroy) F(FcPatternCreate) F(FcPatternDestroy)     \
  F(FcObjectSetBuild) F(FcObjectSetDestroy) F(FcFontList) F(FcFontSetDestroy)               \
  F(FcPatternGetString) F(FcPatternGetInteger) F(FcPatternAddString) F(FcConfigSubstitute)  \
  F(FcDefaultSubstitute) F(FcFontSort) F(FcPatternGetCharSet) F(FcCharSetHasChar)

struct FontconfigApi {
  ZR_FONTCONFIG_FUNCTIONS(ZR_API_SLOT)
};

// Loads libfontconfig once; null when it (or a function) is missing.
const FontconfigApi* Fontconfig();

}  // namespace zrfont
