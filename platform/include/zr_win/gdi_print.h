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
