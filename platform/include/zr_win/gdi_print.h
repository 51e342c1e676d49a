// What printing needs beyond the gdi core: the rectangles of a region
// (GetRegionData) and device text by glyph index.
#pragma once

#include "zr_win/gdi.h"

#define RDH_RECTANGLES 1

typedef struct _RGNDATAHEADER {
  DWORD dwSize;    // 32
  DWORD iType;     // RDH_RECTANGLES
  DWORD nCount;    // rectangles
  DWORD nRgnSize;  // bytes of rectangles
  RECT rcBound;
} RGNDATAHEADER, *PRGNDATAHEADER;

typedef struct _RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];
} RGNDATA, *PRGNDATA, *LPRGNDATA;

// The header and the region's rectangles (16 bytes each, in y-x bands).
// With a null buffer or one too small: the size needed (0 for a bad
// region); otherwise the size written.
DWORD GetRegionData(HRGN hrgn, DWORD nCount, LPRGNDATA lpRgnData);

// Text alignment (SetTextAlign).
#define TA_TOP 0
#define TA_LEFT 0
#define TA_BASELINE 24
// ExtTextOutW options: the string holds glyph indices of the selected face.
#define ETO_GLYPH_INDEX 0x0010

UINT SetTextAlign(HDC hdc, UINT align);
UINT GetTextAlign(HDC hdc);
// Draws glyphs of the selected font's face, aliased, in the text colour, the
// pen advancing by lpDx (or the glyphs' own advances); only ETO_GLYPH_INDEX
// strings are drawn. The background is left alone (transparent mode).
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString,
                 UINT c, const INT* lpDx);

// Formats into a buffer of at most 1024 units; "%S" takes a byte string in
// the ANSI code page, "%s" a UTF-16 one, "%%" is a percent sign. Returns the
// units written without the terminator.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
