// Text on a device context: measuring and formatted drawing with the
// selected font (a DC starts with the stock SYSTEM_FONT).
//
// Glyphs come from the face chosen when the font was created, at the
// LOGFONT's height (negative: the em height in pixels; positive: the cell
// height; 0: a cell of 16 pixels), and are painted with grey coverage in the
// DC's text colour. Text is UTF-16; a lone surrogate shows the face's
// missing glyph. A cluster (a character with the marks and joiners after
// it) the face lacks (other than a control character) comes from the first
// face of fontconfig's fallback list for the face's family that holds all
// of it, at the same em size and on the same baseline; the face's missing
// glyph shows only when none holds the character. Lines are as high as the
// face's cell (its Windows ascent plus descent at that size).
//
// Each paragraph is put in the order of the Unicode bidirectional
// algorithm, its base direction from its first strong character (left to
// right without one), and shaped run by run with HarfBuzz, so that letters
// join, conjuncts form and marks sit on their base; scripts read without
// them (Latin, Greek, Cyrillic, CJK ...) get no kerning or ligatures, as
// GDI text has none. Widths are what is drawn.
#pragma once

#include "zr_win/gdi.h"

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_RTLREADING 0x00020000

extern "C" {

// The width of the text's glyphs (their advances) and the cell height of the
// selected font. FALSE for a bad DC, a negative count or a null text with a
// nonzero count.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);

// Draws text formatted in a rectangle (count -1: up to the terminator).
//  - Lines break at line feeds (CR LF counts as one) unless DT_SINGLELINE;
//    DT_WORDBREAK also breaks between words at the rectangle's right edge
//    (the blanks at a break and at a line's end are not drawn, those that
//    start the text or follow a line feed are; a word wider than the
//    rectangle keeps a line of its own, after those leading blanks).
//  - DT_EXPANDTABS: a tab draws nothing and moves to the next stop, every
//    8 average character widths (the text metrics' tmAveCharWidth) from the
//    line's left, and is a blank for DT_WORDBREAK; without it a tab is a
//    character like any other.
//  - Each line is placed left, centred (DT_CENTER) or right (DT_RIGHT);
//    a single line is placed at the top, centred (DT_VCENTER) or at the
//    bottom (DT_BOTTOM) of the rectangle. Centring divides by two towards
//    the top-left.
//  - "&" underlines the next character and "&&" shows one "&", unless
//    DT_NOPREFIX; a final lone "&" is dropped.
//  - Drawing is clipped to the rectangle unless DT_NOCLIP; with the OPAQUE
//    background mode each line's box is filled with the background colour
//    first.
//  - DT_RTLREADING: every paragraph reads right to left. The alignment
//    stays as given.
//  - DT_WORDBREAK breaks in the text's logical order; each line is then
//    reordered for display on its own.
//  - DT_CALCRECT draws nothing and sets the rectangle's right and bottom to
//    the text's widest line and its height.
//  - On a DC laid out right to left (a WS_EX_LAYOUTRTL window's) each line
//    is placed mirrored, as the DC places everything, and reads as it does
//    left to right.
// Returns the text's height, or with DT_VCENTER or DT_BOTTOM the distance
// from the rectangle's top to the bottom of the text; 0 on failure.
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);

}  // extern "C"
