// Rows with a colour transform: the source colours are translated into the
// scratch row, alpha kept out of the transform, and the translated row goes
// to the colour or CMYK row of the same shape.
#include "core/graphics/zr_composite_codec.h"
#include "core/graphics/zr_rows.h"

namespace {

// Colour bytes of a row into outBpp-byte pixels: 3-byte rows in one call,
// 4-byte pixels one at a time so that their fourth byte stays out.
const uint8_t* Translate(const uint8_t* src, int srcStep, int width, int outBpp,
                         uint8_t* scratch, CCodec_IccTransform* transform) {
  // A step of 3 means the row holds nothing but colour, so it can be converted as a block. outBpp
  // is not looked at on this path: the transform itself has to write pixels of that size, or the
  // row routine that reads scratch next gets out of step.
  if (srcStep == 3) {
    ZR_CompositeIccConvert(transform, scratch, src, width);
  } else {
    // Source and output advance by their own steps. With srcStep 4 and outBpp 3, pixel 2 is read
    // at src + 8 and written at scratch + 6, so the result is packed and scratch needs width *
    // outBpp bytes.
    for (int i = 0; i < width; ++i)
      ZR_CompositeIccConvert(transform, scratch + i * outBpp, src + i * srcStep, 1);
  }
  // The result is the caller's own buffer, so it holds until scratch is next written.
  return scratch;
}

// ARGB pixels translated one by one into 4-byte pixels with their alpha.
const uint8_t* TranslateKeepingAlpha(const uint8_t* src, int width, const uint8_t* srcAlpha,
                                     int srcStep, uint8_t* scratch,
                                     CCodec_IccTransform* transform) {
  for (int i = 0; i < width; ++i) {
    // The conversion comes before the alpha store, so that anything it may leave in byte 3 of the
    // output pixel is replaced by the real alpha.
    ZR_CompositeIccConvert(transform, scratch + i * 4, src + i * srcStep, 1);
    // A separate alpha plane has one byte per pixel and wins over the pixel's own byte. Without
    // the plane srcStep has to be 4, because alpha is then read at offset 3: for pixel 1, src[7]
    // goes to scratch[7].
    scratch[i * 4 + 3] = srcAlpha ? srcAlpha[i] : src[i * srcStep + 3];
  }
  return scratch;
}

}  // namespace

// Scratch takes 3 bytes per pixel when both alpha planes are given and 4 otherwise, so width * 4
// bytes cover every case.
void ZR_RowArgbOnArgbIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                         const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha,
                         uint8_t* scratch, CCodec_IccTransform* transform) {
  if (srcAlpha && destAlpha) {
    ZR_RowArgbOnArgb(dest, Translate(src, 3, width, 3, scratch, transform), width, blend, clip,
                     destAlpha, srcAlpha);
    return;
  }
  // A source with a plane but a destination without one arrives as 3-byte colour and is merged
  // with its alpha here; a source without a plane is already 4 bytes wide.
  const uint8_t* argb =
      TranslateKeepingAlpha(src, width, srcAlpha, srcAlpha ? 3 : 4, scratch, transform);
  // srcAlpha is not passed on because its values now sit in byte 3 of argb, whereas the call above
  // pairs a plane with 3-byte pixels.
  ZR_RowArgbOnArgb(dest, argb, width, blend, clip, destAlpha, nullptr);
}

// srcStep describes the source as it came in; the translated row is packed, so its step is the
// fixed 3. Passing on a srcStep of 4 would have pixel 1 read at scratch + 4 instead of scratch +
// 3.
void ZR_RowRgbOnArgbBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                             int srcStep, uint8_t* destAlpha, uint8_t* scratch,
                             CCodec_IccTransform* transform) {
  ZR_RowRgbOnArgbBlend(dest, Translate(src, srcStep, width, 3, scratch, transform), width, blend,
                       3, destAlpha);
}

// The translation keeps the order and number of pixels, so clip and destAlpha can be handed on as
// they are.
void ZR_RowRgbOnArgbBlendClipIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                                 int srcStep, const uint8_t* clip, uint8_t* destAlpha,
                                 uint8_t* scratch, CCodec_IccTransform* transform) {
  ZR_RowRgbOnArgbBlendClip(dest, Translate(src, srcStep, width, 3, scratch, transform), width,
                           blend, 3, clip, destAlpha);
}

void ZR_RowRgbOnArgbClipIcc(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                            const uint8_t* clip, uint8_t* destAlpha, uint8_t* scratch,
                            CCodec_IccTransform* transform) {
  ZR_RowRgbOnArgbClip(dest, Translate(src, srcStep, width, 3, scratch, transform), width, 3,
                      clip, destAlpha);
}

// The fourth byte of a 4-byte source is dropped in the translation, so no source alpha reaches the
// row routine.
void ZR_RowRgbOnArgbIcc(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                        uint8_t* destAlpha, uint8_t* scratch, CCodec_IccTransform* transform) {
  ZR_RowRgbOnArgb(dest, Translate(src, srcStep, width, 3, scratch, transform), width, 3,
                  destAlpha);
}

void ZR_RowArgbOnRgbBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                             int destStep, const uint8_t* clip, const uint8_t* srcAlpha,
                             uint8_t* scratch, CCodec_IccTransform* transform) {
  // srcAlpha settles the source layout: with a plane the pixels are 3 bytes and stay so, without
  // one they are 4 bytes and keep their alpha in byte 3. Scratch is filled at the same 3 or 4
  // bytes per pixel.
  if (srcAlpha)
    ZR_RowArgbOnRgbBlend(dest, Translate(src, 3, width, 3, scratch, transform), width, blend,
                         destStep, clip, srcAlpha);
  else
    ZR_RowArgbOnRgbBlend(dest, TranslateKeepingAlpha(src, width, nullptr, 4, scratch, transform),
                         width, blend, destStep, clip, nullptr);
}

void ZR_RowArgbOnRgbIcc(uint8_t* dest, const uint8_t* src, int width, int destStep,
                        const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* scratch,
                        CCodec_IccTransform* transform) {
  if (srcAlpha)
    ZR_RowArgbOnRgb(dest, Translate(src, 3, width, 3, scratch, transform), width, destStep, clip,
                    srcAlpha);
  else
    ZR_RowArgbOnRgb(dest, TranslateKeepingAlpha(src, width, nullptr, 4, scratch, transform),
                    width, destStep, clip, nullptr);
}

// destStep goes through unchanged because the destination is not translated; just the source step
// turns into 3.
void ZR_RowRgbOnRgbBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                            int destStep, int srcStep, uint8_t* scratch,
                            CCodec_IccTransform* transform) {
  ZR_RowRgbOnRgbBlend(dest, Translate(src, srcStep, width, 3, scratch, transform), width, blend,
                      destStep, 3);
}

void ZR_RowRgbOnRgbBlendClipIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                                int destStep, int srcStep, const uint8_t* clip,
                                uint8_t* scratch, CCodec_IccTransform* transform) {
  ZR_RowRgbOnRgbBlendClip(dest, Translate(src, srcStep, width, 3, scratch, transform), width,
                          blend, destStep, 3, clip);
}

void ZR_RowRgbOnRgbIcc(uint8_t* dest, const uint8_t* src, int width, int destStep, int srcStep,
                       uint8_t* scratch, CCodec_IccTransform* transform) {
  ZR_RowRgbOnRgb(dest, Translate(src, srcStep, width, 3, scratch, transform), width, destStep,
                 3);
}

void ZR_RowRgbOnRgbClipIcc(uint8_t* dest, const uint8_t* src, int width, int destStep,
                           int srcStep, const uint8_t* clip, uint8_t* scratch,
                           CCodec_IccTransform* transform) {
  ZR_RowRgbOnRgbClip(dest, Translate(src, srcStep, width, 3, scratch, transform), width,
                     destStep, 3, clip);
}

// ---- onto CMYK: an ARGB source is composited pixel by pixel right after its
// translation, with its own byte 3 as the source alpha.

void ZR_RowArgbOnCmykaIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                          const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha,
                          uint8_t* scratch, CCodec_IccTransform* transform) {
  // With a plane the source is 3-byte colour that becomes 4 CMYK bytes per pixel, so scratch needs
  // width * 4 bytes; the loop below needs room for one pixel.
  if (srcAlpha) {
    ZR_RowCmykaOnCmyka(dest, Translate(src, 3, width, 4, scratch, transform), width, blend, clip,
                       destAlpha, srcAlpha);
    return;
  }
  // CMYK fills all four output bytes, so alpha cannot travel in byte 3 as it does for ARGB output.
  // Each pixel is composited as a row of width 1, and scratch is reused for the next.
  for (int i = 0; i < width; ++i) {
    ZR_CompositeIccConvert(transform, scratch, src + i * 4, 1);
    // The alpha pointer goes to the untranslated pixel: for i = 2, alpha is at src + 11, colour
    // lands at dest + 8 and its alpha at destAlpha + 2. A null clip must stay null, since clip + i
    // would look like a real mask; destAlpha has no such test and must be a real plane.
    ZR_RowCmykaOnCmyka(dest + i * 4, scratch, 1, blend, clip ? clip + i : nullptr,
                       destAlpha + i, src + i * 4 + 3);
  }
}

void ZR_RowRgbOnCmykaBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                              int srcStep, const uint8_t* clip, uint8_t* destAlpha,
                              uint8_t* scratch, CCodec_IccTransform* transform) {
  // Both branches need the same CMYK row, so it is made once, 4 bytes per pixel whatever srcStep
  // is.
  const uint8_t* cmyk = Translate(src, srcStep, width, 4, scratch, transform);
  if (clip)
    ZR_RowCmykOnCmykaBlendClip(dest, cmyk, width, blend, clip, destAlpha);
  else
    ZR_RowCmykOnCmykaBlend(dest, cmyk, width, blend, destAlpha);
}

void ZR_RowRgbOnCmykaIcc(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                         const uint8_t* clip, uint8_t* destAlpha, uint8_t* scratch,
                         CCodec_IccTransform* transform) {
  const uint8_t* cmyk = Translate(src, srcStep, width, 4, scratch, transform);
  if (clip)
    ZR_RowCmykOnCmykaClip(dest, cmyk, width, clip, destAlpha);
  else
    ZR_RowCmykOnCmyka(dest, cmyk, width, destAlpha);
}

void ZR_RowArgbOnCmykBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                              const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* scratch,
                              CCodec_IccTransform* transform) {
  if (srcAlpha) {
    ZR_RowCmykaOnCmykBlend(dest, Translate(src, 3, width, 4, scratch, transform), width, blend,
                           clip, srcAlpha);
    return;
  }
  // The same one-pixel scheme as in ZR_RowArgbOnCmykaIcc, without a destination alpha plane to
  // advance.
  for (int i = 0; i < width; ++i) {
    ZR_CompositeIccConvert(transform, scratch, src + i * 4, 1);
    ZR_RowCmykaOnCmykBlend(dest + i * 4, scratch, 1, blend, clip ? clip + i : nullptr,
                           src + i * 4 + 3);
  }
}

void ZR_RowArgbOnCmykIcc(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                         const uint8_t* srcAlpha, uint8_t* scratch,
                         CCodec_IccTransform* transform) {
  if (srcAlpha) {
    ZR_RowCmykaOnCmyk(dest, Translate(src, 3, width, 4, scratch, transform), width, clip,
                      srcAlpha);
    return;
  }
  for (int i = 0; i < width; ++i) {
    ZR_CompositeIccConvert(transform, scratch, src + i * 4, 1);
    ZR_RowCmykaOnCmyk(dest + i * 4, scratch, 1, clip ? clip + i : nullptr, src + i * 4 + 3);
  }
}

void ZR_RowRgbOnCmykBlendIcc(uint8_t* dest, const uint8_t* src, int width, int blend,
                             int srcStep, const uint8_t* clip, uint8_t* scratch,
                             CCodec_IccTransform* transform) {
  const uint8_t* cmyk = Translate(src, srcStep, width, 4, scratch, transform);
  if (clip)
    ZR_RowCmykOnCmykBlendClip(dest, cmyk, width, blend, clip);
  else
    ZR_RowCmykOnCmykBlend(dest, cmyk, width, blend);
}

void ZR_RowRgbOnCmykIcc(uint8_t* dest, const uint8_t* src, int width, int srcStep,
                        const uint8_t* clip, uint8_t* scratch, CCodec_IccTransform* transform) {
  // A clipped row has to mix with what dest already holds, so the translation must go to scratch
  // first.
  if (clip) {
    ZR_RowCmykOnCmykClip(dest, Translate(src, srcStep, width, 4, scratch, transform), width,
                         clip);
    return;
  }
  // With neither blend nor clip the translated colour simply replaces the destination, so dest
  // serves as the output buffer and scratch is not touched. Both have 4-byte pixels, which makes
  // the copy step needless.
  Translate(src, srcStep, width, 4, dest, transform);
}
