// CMYK sources: onto colour destinations through conversion to RGB, and onto
// CMYK destinations in the four ink channels.
#include <cstring>

#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_composite_codec.h"
#include "core/graphics/zr_rows.h"
#include "core/graphics/zr_rows_p.h"

namespace {

// Converts a CMYK row into B,G,R pixels of the scratch row.
const uint8_t* ToRgb(const uint8_t* src, int width, uint8_t* scratch) {
  // The scratch row must hold at least width * 3 bytes. The converter gets red at out[2] and blue
  // at out[0], so the result is in the B,G,R order that the colour rows read.
  uint8_t* out = scratch;
  for (int i = 0; i < width; ++i, src += 4, out += 3)
    ZR_CompositeCmykToRgb(src[0], src[1], src[2], src[3], out[2], out[1], out[0]);
  return scratch;
}

// One CMYK row onto CMYK. srcAlpha null: an opaque source. destAlpha null: an
// opaque destination.
void CmykRow(uint8_t* dest, const uint8_t* src, int width, int blend, const uint8_t* clip,
             uint8_t* destAlpha, const uint8_t* srcAlpha, bool srcHasAlpha) {
  // Codes above 20 work on the whole pixel at once; the other non-zero codes are blended one
  // channel at a time in the loops below.
  const bool nonSeparable = blend > 20;
  for (int i = 0; i < width; ++i, dest += 4, src += 4) {
    int as = srcAlpha ? srcAlpha[i] : 255;
    // The clip scales the source alpha, rounding down: clip 128 over alpha 128 gives 16384 / 255 =
    // 64.
    int asp = clip ? clip[i] * as / 255 : as;
    int ab = destAlpha ? destAlpha[i] : 255;
    if (destAlpha) {
      // This test comes before the transparent backdrop test, so an opaque source that is clipped
      // out leaves both colour and alpha as they were. A source with alpha goes on and may store
      // its colour with alpha 0.
      if (!srcHasAlpha && clip && clip[i] == 0) continue;
      // With no backdrop, or with a normal source that covers it fully, there is nothing to mix
      // and the inks are copied. Taking ab == 0 here also keeps the union alpha further down above
      // zero.
      if (ab == 0 || (!srcHasAlpha && blend == 0 && asp == 255)) {
        memcpy(dest, src, 4);
        destAlpha[i] = static_cast<uint8_t>(asp);
        continue;
      }
    }
    if (asp == 0) continue;
    int blended[4];
    // This has to run before the channel loop, which overwrites dest one ink at a time while the
    // blend needs all four old values.
    if (nonSeparable) ZR_BlendCmykPixel(blend, src, dest, blended);
    if (!destAlpha) {
      if (blend == 0 && asp == 255) {
        memcpy(dest, src, 4);
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        // Separable blends run on complemented values, since more ink means less light, and the
        // result is complemented back into ink. Normal mode takes the source ink directly.
        int b = blend == 0      ? src[k]
                : nonSeparable ? blended[k]
                               : 255 - ZR_BlendChannel(blend, 255 - dest[k], 255 - src[k]);
        // For example, dest 200, b 100 and asp 51 give (200 * 204 + 100 * 51) / 255 = 180.
        dest[k] = static_cast<uint8_t>((dest[k] * (255 - asp) + b * asp) / 255);
      }
      continue;
    }
    // The union of both coverages: ab 128 and asp 128 give 256 - 64 = 192. It cannot be 0 here,
    // because ab and asp are both above 0.
    int a = ab + asp - ab * asp / 255;
    destAlpha[i] = static_cast<uint8_t>(a);
    int r = zr_rows::SourceShare(asp, a);
    for (int k = 0; k < 4; ++k) {
      int m = src[k];
      if (blend != 0) {
        int b = nonSeparable ? blended[k]
                             : 255 - ZR_BlendChannel(blend, 255 - dest[k], 255 - src[k]);
        // The blend result counts only as far as the backdrop is present: at ab 255 it is used in
        // full, at ab 51 with ink 200 and b 100 the mix is (204 * 200 + 51 * 100) / 255 = 180.
        m = ((255 - ab) * src[k] + ab * b) / 255;
      }
      dest[k] = static_cast<uint8_t>((m * r + dest[k] * (255 - r)) / 255);
    }
  }
}

}  // namespace

// srcAlpha must not be null: without it the colour row would step through the 3-byte scratch
// pixels as 4-byte ones and read alpha from colour bytes.
void ZR_RowCmykaOnArgb(uint8_t* dest, const uint8_t* src, int width, int blend,
                       const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha,
                       uint8_t* scratch) {
  // The converted row is a 3-byte source with its alpha in the source row;
  // an ARGB destination is addressed as 4-byte pixels by the colour row.
  ZR_RowArgbOnArgb(dest, ToRgb(src, width, scratch), width, blend, clip, destAlpha, srcAlpha);
}

// The source step passed on is 3, the size of a scratch pixel, not the 4 bytes of the CMYK source.
void ZR_RowCmykOnArgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend,
                           const uint8_t* clip, uint8_t* destAlpha, uint8_t* scratch) {
  const uint8_t* rgb = ToRgb(src, width, scratch);
  if (clip)
    ZR_RowRgbOnArgbBlendClip(dest, rgb, width, blend, 3, clip, destAlpha);
  else
    ZR_RowRgbOnArgbBlend(dest, rgb, width, blend, 3, destAlpha);
}

void ZR_RowCmykOnArgb(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                      uint8_t* destAlpha, uint8_t* scratch) {
  const uint8_t* rgb = ToRgb(src, width, scratch);
  if (clip)
    ZR_RowRgbOnArgbClip(dest, rgb, width, 3, clip, destAlpha);
  else
    ZR_RowRgbOnArgb(dest, rgb, width, 3, destAlpha);
}

// Here too srcAlpha is required, as it is what selects the 3-byte source step for the scratch row.
void ZR_RowCmykaOnRgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend,
                           int destStep, const uint8_t* clip, const uint8_t* srcAlpha,
                           uint8_t* scratch) {
  ZR_RowArgbOnRgbBlend(dest, ToRgb(src, width, scratch), width, blend, destStep, clip, srcAlpha);
}

void ZR_RowCmykaOnRgb(uint8_t* dest, const uint8_t* src, int width, int destStep,
                      const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* scratch) {
  ZR_RowArgbOnRgb(dest, ToRgb(src, width, scratch), width, destStep, clip, srcAlpha);
}

void ZR_RowCmykOnRgbBlend(uint8_t* dest, const uint8_t* src, int width, int blend, int destStep,
                          const uint8_t* clip, uint8_t* scratch) {
  const uint8_t* rgb = ToRgb(src, width, scratch);
  if (clip)
    ZR_RowRgbOnRgbBlendClip(dest, rgb, width, blend, destStep, 3, clip);
  else
    ZR_RowRgbOnRgbBlend(dest, rgb, width, blend, destStep, 3);
}

void ZR_RowCmykOnRgb(uint8_t* dest, const uint8_t* src, int width, int destStep,
                     const uint8_t* clip, uint8_t* scratch) {
  const uint8_t* rgb = ToRgb(src, width, scratch);
  if (clip)
    ZR_RowRgbOnRgbClip(dest, rgb, width, destStep, 3, clip);
  else
    ZR_RowRgbOnRgb(dest, rgb, width, destStep, 3);
}

void ZR_RowCmykaOnCmyka(uint8_t* dest, const uint8_t* src, int width, int blend,
                        const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha) {
  CmykRow(dest, src, width, blend, clip, destAlpha, srcAlpha, true);
}

void ZR_RowCmykOnCmykaBlend(uint8_t* dest, const uint8_t* src, int width, int blend,
                            uint8_t* destAlpha) {
  CmykRow(dest, src, width, blend, nullptr, destAlpha, nullptr, false);
}

void ZR_RowCmykOnCmykaBlendClip(uint8_t* dest, const uint8_t* src, int width, int blend,
                                const uint8_t* clip, uint8_t* destAlpha) {
  CmykRow(dest, src, width, blend, clip, destAlpha, nullptr, false);
}

// Does in bulk what the pixel loop gives for an unclipped opaque source in normal mode: copied ink
// and alpha 255. The rows must not overlap, and destAlpha must not be null.
void ZR_RowCmykOnCmyka(uint8_t* dest, const uint8_t* src, int width, uint8_t* destAlpha) {
  memcpy(dest, src, static_cast<size_t>(width) * 4);
  memset(destAlpha, 255, static_cast<size_t>(width));
}

void ZR_RowCmykOnCmykaClip(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                           uint8_t* destAlpha) {
  CmykRow(dest, src, width, 0, clip, destAlpha, nullptr, false);
}

// The null destAlpha selects the opaque destination path, which writes the inks and no alpha.
void ZR_RowCmykaOnCmykBlend(uint8_t* dest, const uint8_t* src, int width, int blend,
                            const uint8_t* clip, const uint8_t* srcAlpha) {
  CmykRow(dest, src, width, blend, clip, nullptr, srcAlpha, true);
}

void ZR_RowCmykaOnCmyk(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip,
                       const uint8_t* srcAlpha) {
  CmykRow(dest, src, width, 0, clip, nullptr, srcAlpha, true);
}

void ZR_RowCmykOnCmykBlend(uint8_t* dest, const uint8_t* src, int width, int blend) {
  CmykRow(dest, src, width, blend, nullptr, nullptr, nullptr, false);
}

void ZR_RowCmykOnCmykBlendClip(uint8_t* dest, const uint8_t* src, int width, int blend,
                               const uint8_t* clip) {
  CmykRow(dest, src, width, blend, clip, nullptr, nullptr, false);
}

// A clip byte of 255 copies the pixel, 0 leaves it, and values between mix the inks by clip / 255.
void ZR_RowCmykOnCmykClip(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip) {
  CmykRow(dest, src, width, 0, clip, nullptr, nullptr, false);
}
