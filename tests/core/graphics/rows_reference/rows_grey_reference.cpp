// The grey rows as they were before the per-pixel division left them, kept
// as the reference the current rows are compared with.
#include <cstring>
#include "core/graphics/zr_blend.h"
#include "core/graphics/zr_composite_codec.h"
#include "rows_reference.h"

namespace zr_rows_reference {

namespace {

// Union of two coverages: 128 and 128 give 256 - 64 = 192. An a of 0 leaves m unchanged, and 255
// on either side gives 255.
inline uint8_t Unite(int m, int a) { return static_cast<uint8_t>(a + m - a * m / 255); }

// Only kCmyk changes the conversion in GreyOf. The other two read the same three bytes; whether
// byte 3 counts as alpha is decided by hasAlpha in GreyRow.
enum SourceKind { kRgb, kArgbByte, kCmyk };

// Grey value of one source pixel.
template <SourceKind K>
inline int GreyOf(const uint8_t* p, CCodec_IccTransform* transform) {
  // A transform replaces the built-in luminance formula and is called for one pixel at a time.
  if (transform) {
    uint8_t g = 0;
    ZR_CompositeIccConvert(transform, &g, p, 1);
    return g;
  }
  if (K == kCmyk) {
    uint8_t r, g, b;
    ZR_CompositeCmykToRgb(p[0], p[1], p[2], p[3], r, g, b);
    return ZR_Luminance(r, g, b);
  }
  return ZR_Luminance(p[2], p[1], p[0]);
}

// Above 20, luminosity takes the source grey and the other codes keep the destination, so they
// never reach ZR_BlendChannel.
inline int BlendGrey(int blend, int d, int g) {
  if (blend == 0) return g;
  if (blend > 20) return blend == ZR_BLEND_LUMINOSITY ? g : d;
  return ZR_BlendChannel(blend, d, g);
}

// hasAlpha: the source carries alpha (row, or byte 3 when alphaRow is null
// and K is kArgbByte).
template <SourceKind K>
void GreyRow(uint8_t* dest, const uint8_t* src, int step, int width, int blend,
             const uint8_t* clip, const uint8_t* srcAlpha, bool hasAlpha, uint8_t* destAlpha,
             CCodec_IccTransform* transform) {
  for (int i = 0; i < width; ++i, src += step) {
    int as = 255;
    if (hasAlpha) as = srcAlpha ? srcAlpha[i] : src[3];
    // Truncating division: clip 200 with alpha 100 gives 20000 / 255 = 78.
    int asp = clip ? clip[i] * as / 255 : as;
    if (destAlpha) {
      // Tested before the transparent case, so a source alpha of 0 changes neither colour nor
      // alpha, even where destAlpha is 0.
      if (asp == 0) continue;
      int g = GreyOf<K>(src, transform);
      int ab = destAlpha[i];
      // A transparent destination has no colour to blend with, so the source grey is stored
      // unblended and alpha becomes asp.
      if (ab == 0) {
        dest[i] = static_cast<uint8_t>(g);
        destAlpha[i] = static_cast<uint8_t>(asp);
        continue;
      }
      int a = asp + ab - ab * asp / 255;
      destAlpha[i] = static_cast<uint8_t>(a);
      // r is the source's share of the united alpha. For asp 100 over ab 100, a is 200 - 39 = 161
      // and r is 25500 / 161 = 158. Both inputs are above 0, so a is too.
      int r = asp * 255 / a;
      int b = BlendGrey(blend, dest[i], g);
      dest[i] = static_cast<uint8_t>(((255 - r) * dest[i] + b * r) / 255);
      continue;
    }
    if (asp == 0) continue;
    int b = BlendGrey(blend, dest[i], GreyOf<K>(src, transform));
    // The 255 case only saves the division; the full formula would also give b.
    dest[i] = static_cast<uint8_t>(asp == 255 ? b : ((255 - asp) * dest[i] + b * asp) / 255);
  }
}

}  // namespace

// The source pixels are not read. With neither alpha nor clip the source covers fully, so the
// whole mask becomes 255.
void ZR_RowAlphaOnMask(uint8_t* dest, const uint8_t*, int width, const uint8_t* clip,
                       const uint8_t* srcAlpha) {
  if (srcAlpha) {
    for (int i = 0; i < width; ++i)
      dest[i] = Unite(dest[i], clip ? clip[i] * srcAlpha[i] / 255 : srcAlpha[i]);
  } else if (clip) {
    for (int i = 0; i < width; ++i) dest[i] = Unite(dest[i], clip[i]);
  } else {
    memset(dest, 255, static_cast<size_t>(width));
  }
}

// Only byte 3 of each 4-byte pixel matters; the colour bytes are skipped.
void ZR_RowArgbOnMask(uint8_t* dest, const uint8_t* src, int width, const uint8_t* clip) {
  for (int i = 0; i < width; ++i) {
    int a = src[i * 4 + 3];
    dest[i] = Unite(dest[i], clip ? clip[i] * a / 255 : a);
  }
}

void ZR_RowByteAlphaOnMask(uint8_t* dest, const uint8_t* alpha, int width,
                           const uint8_t* clip) {
  for (int i = 0; i < width; ++i) dest[i] = Unite(dest[i], clip ? clip[i] * alpha[i] / 255 : alpha[i]);
}

// Without a clip the union would be 255 everywhere, hence the plain fill.
void ZR_RowClipOnMask(uint8_t* dest, const uint8_t*, int width, const uint8_t* clip) {
  if (!clip) {
    memset(dest, 255, static_cast<size_t>(width));
    return;
  }
  for (int i = 0; i < width; ++i) dest[i] = Unite(dest[i], clip[i]);
}

// Four bytes per pixel are all ink, so alpha can come only from srcAlpha; when that is null the
// source is opaque.
void ZR_RowCmykOnGraya(uint8_t* dest, const uint8_t* src, int width, int blend,
                       const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha,
                       CCodec_IccTransform* transform) {
  GreyRow<kCmyk>(dest, src, 4, width, blend, clip, srcAlpha, srcAlpha != nullptr, destAlpha,
                 transform);
}

void ZR_RowCmykOnGray(uint8_t* dest, const uint8_t* src, int width, int blend,
                      const uint8_t* clip, const uint8_t* srcAlpha,
                      CCodec_IccTransform* transform) {
  GreyRow<kCmyk>(dest, src, 4, width, blend, clip, srcAlpha, srcAlpha != nullptr, nullptr,
                 transform);
}

// With a srcAlpha row the pixels are stepped by 3 bytes; without one they take 4 and byte 3 is the
// alpha. Passing the wrong layout would shift every pixel after the first.
void ZR_RowArgbOnGraya(uint8_t* dest, const uint8_t* src, int width, int blend,
                       const uint8_t* clip, const uint8_t* srcAlpha, uint8_t* destAlpha,
                       CCodec_IccTransform* transform) {
  GreyRow<kArgbByte>(dest, src, srcAlpha ? 3 : 4, width, blend, clip, srcAlpha, true, destAlpha,
                     transform);
}

void ZR_RowArgbOnGray(uint8_t* dest, const uint8_t* src, int width, int blend,
                      const uint8_t* clip, const uint8_t* srcAlpha,
                      CCodec_IccTransform* transform) {
  GreyRow<kArgbByte>(dest, src, srcAlpha ? 3 : 4, width, blend, clip, srcAlpha, true, nullptr,
                     transform);
}

// srcBpp is used as a step in bytes. hasAlpha is false, so a fourth byte is passed over and never
// read as alpha.
void ZR_RowRgbOnGray(uint8_t* dest, const uint8_t* src, int srcBpp, int width, int blend,
                     const uint8_t* clip, CCodec_IccTransform* transform) {
  GreyRow<kRgb>(dest, src, srcBpp, width, blend, clip, nullptr, false, nullptr, transform);
}

void ZR_RowRgbOnGraya(uint8_t* dest, const uint8_t* src, int srcBpp, int width, int blend,
                      const uint8_t* clip, uint8_t* destAlpha, CCodec_IccTransform* transform) {
  GreyRow<kRgb>(dest, src, srcBpp, width, blend, clip, nullptr, false, destAlpha, transform);
}

}  // namespace zr_rows_reference
