// FreeType, loaded when a font is first asked for (the installed-font list
// built, a face opened by GDI or by the graphics engine's font registry): a
// program that draws no text does not load it. One table serves both.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TYPE1_TABLES_H

#include "platform/kernel/lazy_library.h"

namespace zrfont {

#define ZR_FREETYPE_FUNCTIONS(F)                                                             \
  F(FT_Init_FreeType) F(FT_Done_FreeType) F(FT_New_Library) F(FT_Add_Default_Modules)        \
  F(FT_Done_Library) F(FT_New_Face) F(FT_New_Memory_Face) F(FT_Open_Face) F(FT_Done_Face)    \
  F(FT_Set_Char_Size) F(FT_Set_Pixel_Sizes) F(FT_Get_Char_Index) F(FT_Load_Glyph)            \
  F(FT_Get_Transform) F(FT_Set_Transform) F(FT_Get_Sfnt_Table) F(FT_Get_Sfnt_Name_Count)     \
  F(FT_Get_Sfnt_Name) F(FT_Get_PS_Font_Info) F(FT_Get_MM_Var) F(FT_Done_MM_Var)              \
  F(FT_Set_MM_Design_Coordinates) F(FT_Outline_Embolden) F(FT_Outline_Decompose)

struct FreeTypeApi {
  ZR_FREETYPE_FUNCTIONS(ZR_API_SLOT)
};

// Loads libfreetype once; null when it (or a function) is missing.
const FreeTypeApi* FreeType();

}  // namespace zrfont
