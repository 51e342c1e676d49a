// Row runners: each sets one row on the compositor, composes it and stores
// it back. 1 when every step succeeded; 0 at once for a null compositor and
// 0 when a step failed (the destination row is then left as it was).
// Rows start at the first pixel of the span; a 1-bpp row passes the bit of
// that pixel as bitOffset.
#pragma once

#include <cstdint>

#include "core/simd/zr_simd_context.h"

// The destination comes first and the source last here, unlike in the other runners with a source
// row. The alpha row itself is what gets composed.
int ZRHAL_ComposeAlphaToMask(CZRHAL_SIMDContext* c, uint8_t* dest, const uint8_t* clip,
                             const uint8_t* srcAlpha);
// Needs no source row: the setter works from the destination and the clip alone.
int ZRHAL_ComposeClipToMask(CZRHAL_SIMDContext* c, uint8_t* dest, const uint8_t* clip);
// For spans without a clip row. Both dest and destAlpha are written by the store step.
int ZRHAL_ComposeRgb2ArgbBlend(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                               uint8_t* destAlpha);
// Note: the destination alpha row comes before the clip row.
int ZRHAL_ComposeRgb2ArgbBlendClip(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                                   uint8_t* destAlpha, const uint8_t* clip);
// A CZRHAL_SIMDComp_Wrapper must be built with kArgb2Rgb and kLine for this call; with another row
// slot its setter returns 0 and nothing is composed.
int ZRHAL_ComposeArgb2Rgb(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                          const uint8_t* clip, const uint8_t* srcAlpha);
// Clip comes before destAlpha, the reverse of ZRHAL_ComposeRgb2ArgbBlendClip. Calling this one
// does not switch blending off by itself: it runs the same steps, and the blend type given to Init
// decides.
int ZRHAL_ComposeRgb2ArgbNoBlend(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                                 const uint8_t* clip, uint8_t* destAlpha);
// With a wrapper this needs the kClip row slot and the kLine store slot.
int ZRHAL_ComposeWithClip(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                          const uint8_t* clip);
// The source alpha is a separate row, and the destination has none. A wrapper needs kArgb with
// kLine.
int ZRHAL_ComposeWithSrcAlpha(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint8_t* srcAlpha);
// With a wrapper this needs the kPlain row slot and the kLine store slot.
int ZRHAL_ComposeNoClip(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest);
// Takes an alpha row on both sides. The destination's comes first, then the source's, and a
// wrapper needs kArgb with kLineWithAlpha.
int ZRHAL_ComposeArgb2Argb(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                           const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha);
int ZRHAL_ComposeWithDestAlpha(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                               const uint8_t* clip, uint8_t* destAlpha);

// Bit-mask runners take the bit offset before the mask alpha.
int ZRHAL_ComposeBitMask2Graya(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                               const uint8_t* clip, uint8_t* destAlpha, int gray, int bitOffset,
                               int maskAlpha);
// Gray, bit offset and mask alpha are three ints in a row, so a wrong order compiles without a
// warning.
int ZRHAL_ComposeBitMask2Gray(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                              const uint8_t* clip, int gray, int bitOffset, int maskAlpha);
int ZRHAL_ComposeBitMask2Mask(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                              const uint8_t* clip, int bitOffset, int maskAlpha);
// The colour is passed as three separate ints, red first, after the mask alpha.
int ZRHAL_ComposeBitMask2Rgb(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                             const uint8_t* clip, int bitOffset, int maskAlpha, int red,
                             int green, int blue);

// Byte-mask runners take no bit offset, so an argument list copied from a bit-mask call has one
// int too many.
int ZRHAL_ComposeByteMask2Mask(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                               const uint8_t* clip, int maskAlpha);
int ZRHAL_ComposeByteMask2Graya(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                                const uint8_t* clip, uint8_t* destAlpha, int gray,
                                int maskAlpha);
int ZRHAL_ComposeByteMask2Gray(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                               const uint8_t* clip, int gray, int maskAlpha);
// The mask alpha comes before the colour, so the four ints read alpha, red, green, blue.
int ZRHAL_ComposeByteMask2Rgba(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                               const uint8_t* clip, uint8_t* destAlpha, int maskAlpha, int red,
                               int green, int blue);
int ZRHAL_ComposeByteMask2Rgb(CZRHAL_SIMDContext* c, const uint8_t* mask, uint8_t* dest,
                              const uint8_t* clip, int maskAlpha, int red, int green, int blue);

// The destination alpha row comes before the palette here. No palette length is passed in this or
// the other palette runners, so the callee cannot check the index range against it.
int ZRHAL_Compose1bppPal2Graya(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                               const uint8_t* clip, uint8_t* destAlpha, const uint32_t* palette,
                               int bitOffset);
int ZRHAL_Compose1bppPal2Gray(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint32_t* palette, int bitOffset);
// Note: the palette comes before the destination alpha row.
int ZRHAL_Compose1bppPal2Rgba(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint32_t* palette, uint8_t* destAlpha,
                              int bitOffset);
int ZRHAL_Compose1bppPal2Rgb(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                             const uint8_t* clip, const uint32_t* palette, int bitOffset);
// Takes no alpha row for source or destination; only dest is written.
int ZRHAL_Compose1bppPal2RgbByteOrder(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                                      const uint8_t* clip, const uint32_t* palette,
                                      int bitOffset);

// Unlike the 1-bpp form, this one puts the palette before the destination alpha row and adds a
// source alpha row at the end.
int ZRHAL_Compose8bppPal2Graya(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                               const uint8_t* clip, const uint32_t* palette, uint8_t* destAlpha,
                               const uint8_t* srcAlpha);
int ZRHAL_Compose8bppPal2Gray(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint32_t* palette,
                              const uint8_t* srcAlpha);
int ZRHAL_Compose8bppPal2Rgba(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                              const uint8_t* clip, const uint32_t* palette, uint8_t* destAlpha,
                              const uint8_t* srcAlpha);
// The last argument is the source alpha row, where the 1-bpp form has its int bit offset.
int ZRHAL_Compose8bppPal2Rgb(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                             const uint8_t* clip, const uint32_t* palette,
                             const uint8_t* srcAlpha);
// Has no source alpha argument, unlike the other 8-bpp runners.
int ZRHAL_Compose8bppPal2RgbByteOrder(CZRHAL_SIMDContext* c, const uint8_t* src, uint8_t* dest,
                                      const uint8_t* clip, const uint32_t* palette);
