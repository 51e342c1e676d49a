// GDI font calls: enumeration, font data, face names and text metrics of the
// installed fonts (the SFNT fonts fontconfig lists, read with FreeType).
//
// Family names are presented in the ANSI code page: under 932, 936, 949 and
// 950 a family's name in that language when it has one, else its English
// name; names are cut to 31 bytes without splitting a character. The free
// families Liberation Sans, Serif and Mono and Standard Symbols PS are known
// only as "Arial", "Times New Roman", "Courier New" and "Symbol".
#pragma once

#include "zr_win/gdi.h"

// The same type as the window layer's, where both are declared.
typedef LONG_PTR LPARAM;

#define TRUETYPE_FONTTYPE 0x0004
#define DEVICE_FONTTYPE 0x0002
#define RASTER_FONTTYPE 0x0001

#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_ONLY_PRECIS 7
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0

#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128
#define HANGEUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136

#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50

// TEXTMETRIC pitch-and-family bits (bit 0 set means variable pitch).
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04
#define TMPF_DEVICE 0x08

#ifndef LF_FULLFACESIZE
#define LF_FULLFACESIZE 64
#endif

typedef struct tagTEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICA, *LPTEXTMETRICA;

typedef struct tagNEWTEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
  DWORD ntmFlags;
  UINT ntmSizeEM;
  UINT ntmCellHeight;
  UINT ntmAvgWidth;
} NEWTEXTMETRICA;

typedef struct tagFONTSIGNATURE {
  DWORD fsUsb[4];
  DWORD fsCsb[2];
} FONTSIGNATURE;

typedef struct tagNEWTEXTMETRICEXA {
  NEWTEXTMETRICA ntmTm;
  FONTSIGNATURE ntmFontSig;
} NEWTEXTMETRICEXA;

typedef struct tagENUMLOGFONTEXA {
  LOGFONTA elfLogFont;
  BYTE elfFullName[LF_FULLFACESIZE];
  BYTE elfStyle[LF_FACESIZE];
  BYTE elfScript[LF_FACESIZE];
} ENUMLOGFONTEXA;

typedef int(CALLBACK* FONTENUMPROCA)(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD type,
                                     LPARAM lParam);

// One callback per (family, charset): the ENUMLOGFONTEXA and NEWTEXTMETRICEXA
// of the family's regular face, font type TRUETYPE_FONTTYPE. Families come
// sorted by presented name (ASCII letters folded), charsets in code-page bit
// order; a family with a CJK charset is listed again as "@" + name. A
// non-empty lfFaceName keeps that family, a charset other than
// DEFAULT_CHARSET that charset. A callback returning 0 stops the walk and is
// the result; otherwise the last callback's result (1 when none ran).
int EnumFontFamiliesExA(HDC hdc, LPLOGFONTA lpLogfont, FONTENUMPROCA lpProc, LPARAM lParam,
                        DWORD dwFlags);

// Bytes of the selected font's file: table 0 the whole font (for a face of a
// collection, from its table directory to the end of the file), "ttcf" the
// whole collection, any other tag that table (first character in the low
// byte). A null buffer gives the size from the offset. GDI_ERROR without a
// font, for a missing table or one outside the file, and for an offset past
// the end.
DWORD GetFontData(HDC hdc, DWORD dwTable, DWORD dwOffset, LPVOID pvBuffer, DWORD cjBuffer);

// The presented family name of the selected font ("@" included), cut to the
// buffer with a terminator; the count copied with the terminator (the length
// needed with a null buffer); 0 without a font.
int GetTextFaceA(HDC hdc, int c, LPSTR lpName);

// The face's metrics at the font's height (negative: em height; positive:
// cell height; 0: a cell of 16 pixels).
BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm);
