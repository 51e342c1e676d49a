// fontconfig and FreeType, loaded when a font is first asked for (the
// installed-font list built, a face opened): a program that draws no text
// does not load them.
#pragma once

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H

#include "platform/kernel/lazy_library.h"

namespace zrfont {

#define ZR_FONTCONFIG_FUNCTIONS(F)                                                          \
  F(FcInitLoadConfigAndFonts) F(FcConfigDestroy) F(FcPatternCreate) F(FcPatternDestroy)     \
  F(FcObjectSetBuild) F(FcObjectSetDestroy) F(FcFontList) F(FcFontSetDestroy)               \
  F(FcPatternGetString) F(FcPatternGetInteger)
#define ZR_FREETYPE_FUNCTIONS(F)                                                            \
  F(FT_Init_FreeType) F(FT_Done_FreeType) F(FT_New_Face) F(FT_Done_Face) F(FT_Set_Char_Size) \
  F(FT_Set_Pixel_Sizes) F(FT_Get_Char_Index) F(FT_Load_Glyph) F(FT_Get_Sfnt_Table)          \
  F(FT_Get_Sfnt_Name_Count) F(FT_Get_Sfnt_Name)

struct FontconfigApi {
  ZR_FONTCONFIG_FUNCTIONS(ZR_API_SLOT)
};
struct FreeTypeApi {
  ZR_FREETYPE_FUNCTIONS(ZR_API_SLOT)
};

// Each loads its library once; null when it (or a function) is missing.
const FontconfigApi* Fontconfig();
const FreeTypeApi* FreeType();

}  // namespace zrfont
