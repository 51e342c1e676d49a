// FreeType, loaded when the font registry first makes its library: a
// program that draws no text (an image tool) does not load it. The
// functions keep FreeType's own types.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TYPE1_TABLES_H

#define ZR_FREETYPE_FUNCTIONS(F)                                                             \
  F(FT_New_Library) F(FT_Add_Default_Modules) F(FT_Done_Library) F(FT_New_Memory_Face)       \
  F(FT_Open_Face) F(FT_Done_Face) F(FT_Set_Pixel_Sizes) F(FT_Load_Glyph) F(FT_Get_Transform)  \
  F(FT_Set_Transform) F(FT_Get_Sfnt_Table) F(FT_Get_PS_Font_Info) F(FT_Get_MM_Var)           \
  F(FT_Done_MM_Var) F(FT_Set_MM_Design_Coordinates) F(FT_Outline_Embolden)                   \
  F(FT_Outline_Decompose)

struct ZR_FreeTypeApi {
#define ZR_FREETYPE_SLOT(name) decltype(&::name) name;
  ZR_FREETYPE_FUNCTIONS(ZR_FREETYPE_SLOT)
#undef ZR_FREETYPE_SLOT
};

// Loads libfreetype once; null when it (or a function) is missing. Every
// face comes from a library made through it, so code holding a face may
// take the functions without checking.
const ZR_FreeTypeApi* ZRGE_FreeType();
