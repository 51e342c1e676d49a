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
// algorithm, reading left to right unless the call asks for right to left
// (DT_RTLREADING, or a DC laid out right to left), so that right-to-left
// words keep their places in a left-to-right line whatever follows them;
// it is shaped run by run with HarfBuzz, so that letters join, conjuncts
// form and marks sit on their base; scripts read without them (Latin,
// Greek, Cyrillic, CJK ...) get no kerning or ligatures, as GDI text has
// none. Widths are what is drawn.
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
#define DT_EDITCONTROL 0x00002000
#define DT_RTLREADING 0x00020000

extern "C" {

// The width of the text's glyphs (their advances) and the cell height of the
// selected font. FALSE for a bad DC, a negative count or a null text with a
// nonzero count; FALSE with ERROR_MOD_NOT_FOUND when the font or text
// libraries cannot be loaded, and with ERROR_FILE_NOT_FOUND when no font is
// installed (told once on standard error), as DrawTextW fails then.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);

// Draws text formatted in a rectangle (count -1: up to the terminator).
//  - Lines break at line feeds (CR LF counts as one) unless DT_SINGLELINE;
//    DT_WORDBREAK also breaks at the rectangle's right edge where the
//    Unicode line breaking algorithm allows, as ICU's line break iterator
//    finds it: after blanks and hyphens, between ideographs, kana and
//    Hangul syllables (not before closing punctuation or small kana),
//    between the words of Thai (by ICU's dictionary). The blanks at a
//    break and at a line's end are not drawn, those that start the text or
//    follow a line feed are; a piece that cannot break and is wider than
//    the rectangle (a long word) keeps a line of its own, after those
//    leading blanks. Without ICU (libicuuc, told once) lines break after
//    blanks only.
//  - DT_EXPANDTABS: a tab draws nothing and moves to the next stop, every
//    8 average character widths (the text metrics' tmAveCharWidth) from the
//    line's start (its left, or its right in a paragraph reading right to
//    left), and is a blank for DT_WORDBREAK; without it a tab is a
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
//  - DT_EDITCONTROL (text of more than one line, as a multiline edit shows
//    it): a line below the first that would reach past the rectangle's
//    bottom is not drawn, nor any after it, so no line shows cut; the
//    first line is drawn whatever the rectangle's height.
//  - DT_RTLREADING, or a DC laid out right to left: every paragraph reads
//    right to left; otherwise every paragraph reads left to right (its
//    right-to-left runs in their order inside it). The alignment stays as
//    given.
//  - DT_WORDBREAK breaks in the text's logical order; each line is then
//    reordered for display on its own.
//  - DT_CALCRECT draws nothing and sets the rectangle's right and bottom to
//    the text's widest line and its height.
//  - On a DC laid out right to left (a WS_EX_LAYOUTRTL window's) each line
//    is placed mirrored, as the DC places everything, its glyphs not
//    mirrored (it reads right to left, above).
// Returns the text's height, or with DT_VCENTER or DT_BOTTOM the distance
// from the rectangle's top to the bottom of the text; 0 on failure (as
// GetTextExtentPoint32W's, with nothing drawn).
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);

}  // extern "C"
