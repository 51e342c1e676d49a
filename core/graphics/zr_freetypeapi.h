// FreeType, loaded when the font registry first makes its library: a
// program that draws no text (an image tool) does not load it. The table is
// the platform's, shared with GDI's font calls, so the library is loaded
// (or found missing) once. The functions keep FreeType's own types.
#pragma once

#include "platform/gdi/freetype_api.h"

using ZR_FreeTypeApi = zrfont::FreeTypeApi;

// The functions, or null when libfreetype (or a function) is missing. A
// face may come from outside the engine (a caller's own FreeType), so code
// holding one checks this too.
inline const ZR_FreeTypeApi* ZRGE_FreeType() { return zrfont::FreeType(); }
