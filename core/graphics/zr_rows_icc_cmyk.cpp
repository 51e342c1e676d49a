// CMYK sources with a colour transform: one translation of the row, then the
// row that composites the translated pixels.
#include <cstring>

#include "core/graphics/zr_composite_codec.h"
#include "core/graphics/zr_rows.h"

namespace {
// The row is converted in one call for any width, since all four bytes of a CMYK pixel are colour
// and none has to be kept out. No step is passed, so the source must be packed. The transform
// decides the output pixel size, and it has to fit the caller: 3 bytes where a step of 3 is passed
// on, 4 for a CMYK destination.
uint8_t* Row(const uint8_t* src, int width, uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_CompositeIccConvert(t, scratch, src, width);
  return scratch;
}
}  // namespace

// The source alpha comes from the srcAlpha plane, as the CMYK bytes have no room for it and Row
// adds none to its output. The plane is indexed by pixel, so the translation leaves it valid.
void ZR_RowCmykaOnArgbIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                          const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha,
                          uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_RowArgbOnArgb(dest, Row(src, width, scratch, t), width, blend, clip, destAlpha, srcAlpha);
}

void ZR_RowCmykOnArgbBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                              const uint8_t* clip, uint8_t* destAlpha, uint8_t* scratch,
                              CCodec_IccTransform* t) {
  // Translating before the clip test lets both branches share the row. Its pixels are packed RGB,
  // hence the step of 3 in each call, and scratch needs width * 3 bytes.
  const uint8_t* rgb = Row(src, width, scratch, t);
  if (clip)
    ZR_RowRgbOnArgbBlendClip(dest, rgb, width, blend, 3, clip, destAlpha);
  else
    ZR_RowRgbOnArgbBlend(dest, rgb, width, blend, 3, destAlpha);
}

void ZR_RowCmykOnArgbIcc(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                         uint8_t* destAlpha, uint8_t* scratch, CCodec_IccTransform* t) {
  const uint8_t* rgb = Row(src, width, scratch, t);
  // A null clip selects the unclipped routine instead of being passed on as an argument.
  if (clip)
    ZR_RowRgbOnArgbClip(dest, rgb, width, 3, clip, destAlpha);
  else
    ZR_RowRgbOnArgb(dest, rgb, width, 3, destAlpha);
}

// destStep belongs to the untouched destination and goes through as given; the source has no step
// parameter because its layout is fixed.
void ZR_RowCmykaOnRgbBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                              int destStep, const uint8_t* clip, const uint8_t* srcAlpha,
                              uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_RowArgbOnRgbBlend(dest, Row(src, width, scratch, t), width, blend, destStep, clip, srcAlpha);
}

void ZR_RowCmykaOnRgbIcc(uint8_t* dest, const uint8_t* src, int width, int destStep,
                         const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* scratch,
                         CCodec_IccTransform* t) {
  ZR_RowArgbOnRgb(dest, Row(src, width, scratch, t), width, destStep, clip, srcAlpha);
}

void ZR_RowCmykOnRgbBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                             int destStep, const uint8_t* clip, uint8_t* scratch,
                             CCodec_IccTransform* t) {
  // Two steps meet in the calls below: destStep for the destination and 3 for the translated
  // source. With destStep 4, pixel 2 is written at dest + 8 but read from rgb + 6.
  const uint8_t* rgb = Row(src, width, scratch, t);
  if (clip)
    ZR_RowRgbOnRgbBlendClip(dest, rgb, width, blend, destStep, 3, clip);
  else
    ZR_RowRgbOnRgbBlend(dest, rgb, width, blend, destStep, 3);
}

void ZR_RowCmykOnRgbIcc(uint8_t* dest, const uint8_t* src, int width, int destStep,
                        const uint8_t* clip, uint8_t* scratch, CCodec_IccTransform* t) {
  const uint8_t* rgb = Row(src, width, scratch, t);
  if (clip)
    ZR_RowRgbOnRgbClip(dest, rgb, width, destStep, 3, clip);
  else
    ZR_RowRgbOnRgb(dest, rgb, width, destStep, 3);
}

// CMYK goes in and CMYK comes out, so scratch needs width * 4 bytes here, against width * 3 for
// the RGB destinations above.
void ZR_RowCmykaOnCmykaIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                           const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha,
                           uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_RowCmykaOnCmyka(dest, Row(src, width, scratch, t), width, blend, clip, destAlpha, srcAlpha);
}

// Blending needs the old destination colours, so the translated row has to wait in scratch and
// cannot be written over dest.
void ZR_RowCmykOnCmykaBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                               uint8_t* destAlpha, uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_RowCmykOnCmykaBlend(dest, Row(src, width, scratch, t), width, blend, destAlpha);
}

void ZR_RowCmykOnCmykaBlendClipIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                                   const uint8_t* clip, uint8_t* destAlpha, uint8_t* scratch,
                                   CCodec_IccTransform* t) {
  ZR_RowCmykOnCmykaBlendClip(dest, Row(src, width, scratch, t), width, blend, clip, destAlpha);
}

void ZR_RowCmykOnCmykaClipIcc(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                              uint8_t* destAlpha, uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_RowCmykOnCmykaClip(dest, Row(src, width, scratch, t), width, clip, destAlpha);
}

// Opaque pixels without blend or clip replace the destination outright, so the row is converted
// straight into dest and the scratch parameter stays unnamed.
void ZR_RowCmykOnCmykaIcc(uint8_t* dest, const uint8_t* src, int width, uint8_t* destAlpha,
                          uint8_t*, CCodec_IccTransform* t) {
  ZR_CompositeIccConvert(t, dest, src, width);
  // The replaced pixels become fully opaque, one alpha byte each: a width of 10 sets 10 bytes.
  // destAlpha must be a real plane, and width must not be negative, because the cast would turn it
  // into a huge size.
  memset(destAlpha, 255, static_cast<size_t>(width));
}

void ZR_RowCmykaOnCmykBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                               const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* scratch,
                               CCodec_IccTransform* t) {
  ZR_RowCmykaOnCmykBlend(dest, Row(src, width, scratch, t), width, blend, clip, srcAlpha);
}

// Source alpha makes the result depend on the old destination colours, so even without a blend
// mode this row goes through scratch.
void ZR_RowCmykaOnCmykIcc(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                          const uint8_t* srcAlpha, uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_RowCmykaOnCmyk(dest, Row(src, width, scratch, t), width, clip, srcAlpha);
}

void ZR_RowCmykOnCmykBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                              uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_RowCmykOnCmykBlend(dest, Row(src, width, scratch, t), width, blend);
}

void ZR_RowCmykOnCmykBlendClipIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                                  const uint8_t* clip, uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_RowCmykOnCmykBlendClip(dest, Row(src, width, scratch, t), width, blend, clip);
}

// A partly covering clip keeps some of the old colour, so dest must still be intact when the row
// routine runs.
void ZR_RowCmykOnCmykClipIcc(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                             uint8_t* scratch, CCodec_IccTransform* t) {
  ZR_RowCmykOnCmykClip(dest, Row(src, width, scratch, t), width, clip);
}

// The plain replacement again, with no alpha plane to fill: dest receives width * 4 bytes directly
// from the transform, and the unnamed scratch parameter is not used.
void ZR_RowCmykOnCmykIcc(uint8_t* dest, const uint8_t* src, int width, uint8_t*,
                         CCodec_IccTransform* t) {
  ZR_CompositeIccConvert(t, dest, src, width);
}
