// The row routines of the engine as they were before the per-pixel division
// left them (test-only): the current rows must give exactly their bytes.
#pragma once

#include <cstdint>

// A forward declaration is enough, as the transform is passed by pointer only. The functions below
// share their names with the current rows; the namespace keeps them apart, and the test calls both
// with one argument list, so parameter order and types have to stay compatible.
class CCodec_IccTransform;

namespace zr_rows_reference {

// ---- Colour rows: B,G,R destinations --------------------------------------
void ZR_RowArgbOnArgb(uint8_t* dest, const uint8_t* src, int width, int blend,
                      const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha);
// The test calls this with a null destAlpha as well as with a row, and with source steps of 3 and
// 4.
void ZR_RowRgbOnArgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend, int srcStep,
                          uint8_t* destAlpha);
// Here the clip sits between srcStep and destAlpha. The clip is const and destAlpha is not, so a
// swapped pair of writable pointers would still compile.
void ZR_RowRgbOnArgbBlendClip(uint8_t* dest, const uint8_t* src, int width, int blend,
                              int srcStep, const uint8_t* clip, uint8_t* destAlpha);
// Without a blend argument, width is followed directly by srcStep. A call changed over from the
// blend form must drop the right integer, since either would be accepted.
void ZR_RowRgbOnArgbClip(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                         const uint8_t* clip, uint8_t* destAlpha);
void ZR_RowRgbOnArgb(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                     uint8_t* destAlpha);
// The step belongs to the destination here, and the test runs it at 3 and 4. There is no destAlpha
// argument.
void ZR_RowArgbOnRgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend, int destStep,
                          const uint8_t* clip, const uint8_t* srcAlpha);
void ZR_RowArgbOnRgb(uint8_t* dest, const uint8_t* src, int width, int destStep,
                     const uint8_t* clip, const uint8_t* srcAlpha);
// destStep comes before srcStep. Both are plain integers, so a swap compiles and shows up only
// when the two differ, for example 3 and 4; the test draws them independently for that case.
void ZR_RowRgbOnRgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend, int destStep,
                         int srcStep);
void ZR_RowRgbOnRgbBlendClip(uint8_t* dest, const uint8_t* src, int width, int blend,
                             int destStep, int srcStep, const uint8_t* clip);
// Carries neither blend nor clip, only the two steps, again with the destination first.
void ZR_RowRgbOnRgb(uint8_t* dest, const uint8_t* src, int width, int destStep, int srcStep);
void ZR_RowRgbOnRgbClip(uint8_t* dest, const uint8_t* src, int width, int destStep, int srcStep,
                        const uint8_t* clip);

// ---- Colour rows: R,G,B destinations ---------------------------------------
void ZR_RowArgbOnArgbRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                              const uint8_t* clip);
// The rows in this R,G,B group take no separate alpha rows, neither for the source nor for the
// destination, unlike several of their B,G,R counterparts.
void ZR_RowRgbOnArgbBlendRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                  int srcStep);
void ZR_RowRgbOnArgbBlendClipRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                      int srcStep, const uint8_t* clip);
void ZR_RowRgbOnArgbClipRgbOrder(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                                 const uint8_t* clip);
void ZR_RowRgbOnArgbRgbOrder(uint8_t* dest, const uint8_t* src, int width, int srcStep);
// The B,G,R form has a srcAlpha argument after the clip; this one ends with the clip.
void ZR_RowArgbOnRgbBlendRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                  int destStep, const uint8_t* clip);
void ZR_RowArgbOnRgbRgbOrder(uint8_t* dest, const uint8_t* src, int width, int destStep,
                             const uint8_t* clip);
void ZR_RowRgbOnRgbBlendRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                 int destStep, int srcStep);
// The order of the steps is the same as in ZR_RowRgbOnRgb, destination first.
void ZR_RowRgbOnRgbRgbOrder(uint8_t* dest, const uint8_t* src, int width, int destStep,
                            int srcStep);
void ZR_RowRgbOnRgbBlendClipRgbOrder(uint8_t* dest, const uint8_t* src, int width, int blend,
                                     int destStep, int srcStep, const uint8_t* clip);
void ZR_RowRgbOnRgbClipRgbOrder(uint8_t* dest, const uint8_t* src, int width, int destStep,
                                int srcStep, const uint8_t* clip);

// ---- Mask and grey destinations ---------------------------------------------
void ZR_RowAlphaOnMask(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                       const uint8_t* srcAlpha);
// Takes no srcAlpha, in contrast to ZR_RowAlphaOnMask above. The clip can be null in the test.
void ZR_RowArgbOnMask(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip);
// The source is an alpha row rather than pixels; the test feeds it the srcAlpha buffer, which is
// never null there.
void ZR_RowByteAlphaOnMask(uint8_t* dest, const uint8_t* alpha, int width,
                           const uint8_t* clip);
void ZR_RowClipOnMask(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip);
// The test passes a null transform to this and the other grey rows that accept one, so the
// comparison covers them only without a transform.
void ZR_RowCmykOnGraya(uint8_t* dest, const uint8_t* src, int width, int blend,
                       const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha,
                       CCodec_IccTransform* transform);
void ZR_RowCmykOnGray(uint8_t* dest, const uint8_t* src, int width, int blend,
                      const uint8_t* clip, const uint8_t* srcAlpha,
                      CCodec_IccTransform* transform);
// srcAlpha precedes destAlpha here, while ZR_RowCmykOnGraya has them the other way round. Two
// writable pointers in the wrong order would compile without a complaint.
void ZR_RowArgbOnGraya(uint8_t* dest, const uint8_t* src, int width, int blend,
                       const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha,
                       CCodec_IccTransform* transform);
void ZR_RowArgbOnGray(uint8_t* dest, const uint8_t* src, int width, int blend,
                      const uint8_t* clip, const uint8_t* srcAlpha,
                      CCodec_IccTransform* transform);
// srcBpp is given in bytes, not bits: the test passes its source step of 3 or 4. It stands before
// width, where the other rows with a step have it after.
void ZR_RowRgbOnGray(uint8_t* dest, const uint8_t* src, int srcBpp, int width, int blend,
                     const uint8_t* clip, CCodec_IccTransform* transform);
void ZR_RowRgbOnGraya(uint8_t* dest, const uint8_t* src, int srcBpp, int width, int blend,
                      const uint8_t* clip, uint8_t* destAlpha, CCodec_IccTransform* transform);

// ---- CMYK sources -------------------------------------------------------------
// Onto colour destinations: the source is converted into the scratch row
// (3 bytes per pixel, room for width * 4 + 4 bytes) and composited from there.
void ZR_RowCmykaOnArgb(uint8_t* dest, const uint8_t* src, int width, int blend,
                       const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha,
                       uint8_t* scratch);
// scratch is a working buffer supplied by the caller. The test hands each version its own copy and
// does not compare what is left in it.
void ZR_RowCmykOnArgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend,
                           const uint8_t* clip, uint8_t* destAlpha, uint8_t* scratch);
void ZR_RowCmykOnArgb(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                      uint8_t* destAlpha, uint8_t* scratch);
// Both blend and destStep follow width, so three integers stand in a row and their order is not
// checked by the compiler.
void ZR_RowCmykaOnRgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend,
                           int destStep, const uint8_t* clip, const uint8_t* srcAlpha,
                           uint8_t* scratch);
void ZR_RowCmykaOnRgb(uint8_t* dest, const uint8_t* src, int width, int destStep,
                      const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* scratch);
// Has no srcAlpha; the clip is the only coverage row, and the test also passes it as null.
void ZR_RowCmykOnRgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend, int destStep,
                          const uint8_t* clip, uint8_t* scratch);
void ZR_RowCmykOnRgb(uint8_t* dest, const uint8_t* src, int width, int destStep,
                     const uint8_t* clip, uint8_t* scratch);
// Onto CMYK destinations, in the four ink channels.
void ZR_RowCmykaOnCmyka(uint8_t* dest, const uint8_t* src, int width, int blend,
                        const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha);
// The test always supplies an alpha row to this and the next three rows, whereas
// ZR_RowCmykaOnCmyka is also called with a null destAlpha.
void ZR_RowCmykOnCmykaBlend(uint8_t* dest, const uint8_t* src, int width, int blend,
                            uint8_t* destAlpha);
void ZR_RowCmykOnCmykaBlendClip(uint8_t* dest, const uint8_t* src, int width, int blend,
                                const uint8_t* clip, uint8_t* destAlpha);
void ZR_RowCmykOnCmyka(uint8_t* dest, const uint8_t* src, int width, uint8_t* destAlpha);
void ZR_RowCmykOnCmykaClip(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                           uint8_t* destAlpha);
// The destination has no alpha row; clip and srcAlpha are both tested as null and as rows.
void ZR_RowCmykaOnCmykBlend(uint8_t* dest, const uint8_t* src, int width, int blend,
                            const uint8_t* clip, const uint8_t* srcAlpha);
void ZR_RowCmykaOnCmyk(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                       const uint8_t* srcAlpha);
// Neither a clip nor an alpha row is taken, so blend is the only thing that varies besides the
// pixels.
void ZR_RowCmykOnCmykBlend(uint8_t* dest, const uint8_t* src, int width, int blend);
void ZR_RowCmykOnCmykBlendClip(uint8_t* dest, const uint8_t* src, int width, int blend,
                               const uint8_t* clip);
void ZR_RowCmykOnCmykClip(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip);

// ---- Palette sources (1 and 8 bits per pixel) -------------------------------
// Grey destinations take one palette byte per entry, colour destinations a
// 32-bit B,G,R entry, CMYK destinations 0xCCMMYYKK.
void ZR_Row8bppOnGray(uint8_t* dest, const uint8_t* src, const uint8_t* palette, int width,
                      int blend, const uint8_t* clip, const uint8_t* srcAlpha);
// destAlpha holds one byte per pixel and is read as well as written. Where it is 0 the palette
// value is stored as it is and blend has no effect.
void ZR_Row8bppOnGraya(uint8_t* dest, const uint8_t* src, const uint8_t* palette, int width,
                       int blend, const uint8_t* clip, uint8_t* destAlpha,
                       const uint8_t* srcAlpha);
// bitPos counts from the top bit of src[0] and may be larger than 7. The row must hold (bitPos +
// width + 7) / 8 bytes: an offset of 3 and a width of 10 need 2.
void ZR_Row1bppOnGray(uint8_t* dest, const uint8_t* src, int bitPos, const uint8_t* palette,
                      int width, int blend, const uint8_t* clip);
// Two palette bytes are enough, the first for a clear bit and the second for a set one.
void ZR_Row1bppOnGraya(uint8_t* dest, const uint8_t* src, int bitPos, const uint8_t* palette,
                       int width, int blend, const uint8_t* clip, uint8_t* destAlpha);
// The destination needs width * destStep bytes. The colour palette rows have no blend argument and
// mix the entry in directly.
void ZR_Row8bppOnRgb(uint8_t* dest, const uint8_t* src, const uint32_t* palette, int width,
                     int destStep, const uint8_t* clip, const uint8_t* srcAlpha);
// Pixels are 3 bytes apart with their alpha in destAlpha. Note that width comes before the palette
// here, while ZR_Row8bppOnRgb has it after.
void ZR_Row8bppOnRgba(uint8_t* dest, const uint8_t* src, int width, const uint32_t* palette,
                      const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha);
// Pixels are 4 bytes apart and the fourth byte is their alpha, read and updated in place. The top
// byte of a palette entry does not feed it; coverage comes from clip and srcAlpha.
void ZR_Row8bppOnArgb(uint8_t* dest, const uint8_t* src, int width, const uint32_t* palette,
                      const uint8_t* clip, const uint8_t* srcAlpha);
// The backdrop counts as opaque, so a coverage of 0 leaves all four inks unchanged.
void ZR_Row8bppOnCmyk(uint8_t* dest, const uint8_t* src, const uint32_t* palette, int width,
                      const uint8_t* clip, const uint8_t* srcAlpha);
// The four bytes of a pixel are all ink, so the alpha needs its own row of width bytes.
void ZR_Row8bppOnCmyka(uint8_t* dest, const uint8_t* src, int width, const uint32_t* palette,
                       const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha);
// The clip is indexed by drawn pixel, not by bit position: clip[0] belongs to the bit at bitPos.
void ZR_Row1bppOnRgb(uint8_t* dest, const uint8_t* src, int bitPos, const uint32_t* palette,
                     int width, int destStep, const uint8_t* clip);
// Passing a null destAlpha would not fail but would composite onto an opaque backdrop.
void ZR_Row1bppOnRgba(uint8_t* dest, const uint8_t* src, int bitPos, int width,
                      const uint32_t* palette, const uint8_t* clip, uint8_t* destAlpha);
void ZR_Row1bppOnArgb(uint8_t* dest, const uint8_t* src, int bitPos, int width,
                      const uint32_t* palette, const uint8_t* clip);
// Both palette entries use the whole 32 bits: 0x00000080 is a K of 128 with the other inks at 0.
void ZR_Row1bppOnCmyk(uint8_t* dest, const uint8_t* src, int bitPos, const uint32_t* palette,
                      int width, const uint8_t* clip);
void ZR_Row1bppOnCmyka(uint8_t* dest, const uint8_t* src, int bitPos, int width,
                       const uint32_t* palette, const uint8_t* clip, uint8_t* destAlpha);
// R,G,B destinations; a null palette means the grey ramp (8-bit) or black
// and white (1-bit).
void ZR_Row8bppOnRgbRgbOrder(uint8_t* dest, const uint8_t* src, const uint32_t* palette,
                             int width, int destStep, const uint8_t* clip);
// A palette that is given keeps the layout of the B,G,R rows, with red in bits 16-23; only the
// order of the written bytes differs.
void ZR_Row8bppOnArgbRgbOrder(uint8_t* dest, const uint8_t* src, int width,
                              const uint32_t* palette, const uint8_t* clip);
// The null default is replaced before the row starts, so a palette that is passed must supply both
// entries itself.
void ZR_Row1bppOnRgbRgbOrder(uint8_t* dest, const uint8_t* src, int bitPos,
                             const uint32_t* palette, int width, int destStep,
                             const uint8_t* clip);
void ZR_Row1bppOnArgbRgbOrder(uint8_t* dest, const uint8_t* src, int bitPos, int width,
                              const uint32_t* palette, const uint8_t* clip);

// ---- Mask sources in one colour --------------------------------------------
void ZR_RowByteMaskOnMask(uint8_t* dest, const uint8_t* mask, int alpha, int width,
                          const uint8_t* clip);
// alpha, grey and width are adjacent integers. The test draws the first two from 0-255.
void ZR_RowByteMaskOnGray(uint8_t* dest, const uint8_t* mask, int alpha, int grey, int width,
                          const uint8_t* clip);
void ZR_RowByteMaskOnGraya(uint8_t* dest, const uint8_t* mask, int alpha, int grey, int width,
                           const uint8_t* clip, uint8_t* destAlpha);
// The colour is passed as r, g, b although the destination is B,G,R. The R,G,B form further down
// takes the same argument order, so callers do not swap channels themselves.
void ZR_RowByteMaskOnArgb(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                          int width, int blend, const uint8_t* clip);
void ZR_RowByteMaskOnRgba(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                          int width, int blend, const uint8_t* clip, uint8_t* destAlpha);
// destStep follows blend; the test uses 3 and 4.
void ZR_RowByteMaskOnRgb(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                         int width, int blend, int destStep, const uint8_t* clip);
void ZR_RowByteMaskOnCmyk(uint8_t* dest, const uint8_t* mask, int alpha, int c, int m, int y,
                          int k, int width, int blend, const uint8_t* clip);
// The alpha row comes last, after the clip, and is always supplied by the test.
void ZR_RowByteMaskOnCmyka(uint8_t* dest, const uint8_t* mask, int alpha, int c, int m, int y,
                           int k, int width, int blend, const uint8_t* clip,
                           uint8_t* destAlpha);
void ZR_RowByteMaskOnArgbRgbOrder(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g,
                                  int b, int width, int blend, const uint8_t* clip);
void ZR_RowByteMaskOnRgbRgbOrder(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g,
                                 int b, int width, int blend, int destStep,
                                 const uint8_t* clip);
// bitPos comes after alpha and before width. The test draws offsets 0-7, so rows start at each
// position within a byte.
void ZR_RowBitMaskOnMask(uint8_t* dest, const uint8_t* mask, int alpha, int bitPos, int width,
                         const uint8_t* clip);
void ZR_RowBitMaskOnGray(uint8_t* dest, const uint8_t* mask, int alpha, int grey, int bitPos,
                         int width, const uint8_t* clip);
void ZR_RowBitMaskOnGraya(uint8_t* dest, const uint8_t* mask, int alpha, int grey, int bitPos,
                          int width, const uint8_t* clip, uint8_t* destAlpha);
// bitPos is placed after the colour, so it shifts by one position between the three-channel and
// the CMYK forms.
void ZR_RowBitMaskOnArgb(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                         int bitPos, int width, int blend, const uint8_t* clip);
// 24-bit destinations whose alpha lies in a separate row.
void ZR_RowBitMaskOnRgba(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                         int bitPos, int width, int blend, const uint8_t* clip,
                         uint8_t* destAlpha);
void ZR_RowBitMaskOnRgb(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                        int bitPos, int width, int blend, int destStep, const uint8_t* clip);
void ZR_RowBitMaskOnCmyk(uint8_t* dest, const uint8_t* mask, int alpha, int c, int m, int y,
                         int k, int bitPos, int width, int blend, const uint8_t* clip);
// Eight integers stand in a row, from alpha to blend; a misplaced one is caught by the values it
// produces, not by the compiler.
void ZR_RowBitMaskOnCmyka(uint8_t* dest, const uint8_t* mask, int alpha, int c, int m, int y,
                          int k, int bitPos, int width, int blend, const uint8_t* clip,
                          uint8_t* destAlpha);
void ZR_RowBitMaskOnArgbRgbOrder(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g,
                                 int b, int bitPos, int width, int blend, const uint8_t* clip);
// The longest R,G,B form: bitPos, width, blend and destStep follow the colour in that order.
void ZR_RowBitMaskOnRgbRgbOrder(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g,
                                int b, int bitPos, int width, int blend, int destStep,
                                const uint8_t* clip);

}  // namespace zr_rows_reference
