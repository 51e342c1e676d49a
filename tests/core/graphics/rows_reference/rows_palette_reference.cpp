// The palette rows as they were before the per-pixel division left them, kept
// as the reference the current rows are compared with.
#include "core/graphics/zr_blend.h"
#include "rows_reference.h"

namespace zr_rows_reference {

namespace {

// Bits are read from the top of each byte down: pos 10 lies in byte 1, shifted right by 5.
inline int Bit(const uint8_t* src, int pos) { return (src[pos >> 3] >> (7 - (pos & 7))) & 1; }

// A null row counts as full coverage, so the result stays within 0-255. The product is truncated,
// not rounded: 128 with 128 gives 16384 / 255 = 64.
inline int EffectiveAlpha(const uint8_t* clip, const uint8_t* srcAlpha, int i) {
  if (clip && srcAlpha) return clip[i] * srcAlpha[i] / 255;
  if (srcAlpha) return srcAlpha[i];
  if (clip) return clip[i];
  return 255;
}

// A single grey channel is its own luminosity, so that mode takes the source like blend 0. The
// other codes above 20 keep the backdrop and must not reach ZR_BlendChannel.
inline int BlendGrey(int blend, int d, int v) {
  if (blend == 0 || blend == ZR_BLEND_LUMINOSITY) return v;
  if (blend > 20) return d;
  return ZR_BlendChannel(blend, d, v);
}

// Index of pixel i: a bit of a 1-bit row or a byte of an 8-bit row.
template <bool kOneBit>
inline int IndexAt(const uint8_t* src, int bitPos, int i) {
  // bitPos matters for 1-bit rows only; the 8-bit callers pass 0 and the index is the byte itself.
  return kOneBit ? Bit(src, bitPos + i) : src[i];
}

// A null destAlpha means an opaque backdrop and selects the shorter path at the end of the loop.
// With an alpha row, each pixel's colour and alpha are updated together.
template <bool kOneBit>
void GreyRow(uint8_t* dest, const uint8_t* src, int bitPos, const uint8_t* palette, int width,
             int blend, const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha) {
  for (int i = 0; i < width; ++i) {
    // The lookup is unchecked and happens even for pixels that are skipped later, so the palette
    // must cover each index in src.
    int v = palette[IndexAt<kOneBit>(src, bitPos, i)];
    int asp = EffectiveAlpha(clip, srcAlpha, i);
    if (destAlpha) {
      int ab = destAlpha[i];
      // Nothing lies underneath, so the value is stored without blending, even when asp is 0. This
      // branch also keeps ab above 0 for the division below.
      if (ab == 0) {
        dest[i] = static_cast<uint8_t>(v);
        destAlpha[i] = static_cast<uint8_t>(asp);
        continue;
      }
      if (asp == 0) continue;
      // Union of the two coverages: asp 128 over ab 128 gives 128 + 128 - 64 = 192. With both at
      // least 1, a is never below asp, so it is not zero and r cannot exceed 255.
      int a = asp + ab - ab * asp / 255;
      destAlpha[i] = static_cast<uint8_t>(a);
      // The source's share of the combined alpha, truncated: 128 * 255 / 192 = 170. A value of 200
      // over 100 then gives (200 * 170 + 100 * 85) / 255 = 166 in normal blending.
      int r = asp * 255 / a;
      int b = BlendGrey(blend, dest[i], v);
      dest[i] = static_cast<uint8_t>((b * r + dest[i] * (255 - r)) / 255);
      continue;
    }
    if (asp == 0) continue;
    int b = BlendGrey(blend, dest[i], v);
    // Full coverage stores b directly, which equals what the formula would give. With asp 51, 200
    // over 100 gives (10200 + 20400) / 255 = 120.
    dest[i] = static_cast<uint8_t>(asp == 255 ? b : (b * asp + dest[i] * (255 - asp)) / 255);
  }
}

// Colour (3 channels, B,G,R or R,G,B) and CMYK (4 channels) destinations.
// destAlphaByte: the alpha is byte 3 of a 4-byte pixel.
template <bool kOneBit, int kChannels, bool kRgbOrder>
void ColourRow(uint8_t* dest, const uint8_t* src, int bitPos, const uint32_t* palette,
               int width, int destStep, const uint8_t* clip, uint8_t* destAlpha,
               bool destAlphaByte, const uint8_t* srcAlpha) {
  // Only dest moves by destStep; the clip and alpha rows hold one byte per pixel and are indexed
  // by i.
  for (int i = 0; i < width; ++i, dest += destStep) {
    uint32_t e = palette[IndexAt<kOneBit>(src, bitPos, i)];
    uint8_t v[4];
    // A CMYK entry is unpacked from the top byte down, so 0x11223344 is written as 11 22 33 44.
    if (kChannels == 4) {
      v[0] = static_cast<uint8_t>(e >> 24);
      v[1] = static_cast<uint8_t>(e >> 16);
      v[2] = static_cast<uint8_t>(e >> 8);
      v[3] = static_cast<uint8_t>(e);
    } else {
      // The top byte of a colour entry is ignored. 0xFF102030 becomes 30 20 10 in B,G,R order and
      // 10 20 30 in R,G,B order.
      v[kRgbOrder ? 2 : 0] = static_cast<uint8_t>(e);
      v[1] = static_cast<uint8_t>(e >> 8);
      v[kRgbOrder ? 0 : 2] = static_cast<uint8_t>(e >> 16);
    }
    int asp = EffectiveAlpha(clip, srcAlpha, i);
    if (destAlpha || destAlphaByte) {
      // The reference lets one code path serve both places the alpha can live; a separate row
      // takes precedence. Byte 3 is not overwritten by the three-channel loops below.
      uint8_t& abRef = destAlpha ? destAlpha[i] : dest[3];
      int ab = abRef;
      // The colour is copied even when asp is 0, so an empty pixel can change colour and stay
      // empty. Leaving here also keeps a above zero further down.
      if (ab == 0) {
        for (int k = 0; k < kChannels; ++k) dest[k] = v[k];
        abRef = static_cast<uint8_t>(asp);
        continue;
      }
      if (asp == 0) continue;
      int a = asp + ab - ab * asp / 255;
      abRef = static_cast<uint8_t>(a);
      // Same share as in GreyRow, but there is no blend function: the palette colour itself is
      // mixed in, channel by channel.
      int r = asp * 255 / a;
      for (int k = 0; k < kChannels; ++k)
        dest[k] = static_cast<uint8_t>((v[k] * r + dest[k] * (255 - r)) / 255);
      continue;
    }
    if (asp == 0) continue;
    // Opaque backdrop: no alpha is written, and with three channels and a step of 4 the fourth
    // byte keeps its old value.
    for (int k = 0; k < kChannels; ++k)
      dest[k] = asp == 255 ? v[k]
                           : static_cast<uint8_t>((v[k] * asp + dest[k] * (255 - asp)) / 255);
  }
}

// Zero until GreyRamp() has run, so it has to be reached through that function.
uint32_t kGreyRamp[256];
// Bit 0 selects black and bit 1 white; two entries are enough for 1-bit indices only.
const uint32_t kBlackWhite[2] = {0xFF000000u, 0xFFFFFFFFu};

// The initialiser of a function-local static runs once, even with concurrent first calls, so the
// table is complete before its address is returned.
const uint32_t* GreyRamp() {
  static const bool filled = [] {
    // The multiplication copies i into the three low bytes without a carry: 0x80 becomes
    // 0xFF808080.
    for (uint32_t i = 0; i < 256; ++i) kGreyRamp[i] = 0xFF000000u | i * 0x010101u;
    return true;
  }();
  (void)filled;
  return kGreyRamp;
}

}  // namespace

void ZR_Row8bppOnGray(uint8_t* dest, const uint8_t* src, const uint8_t* palette, int width,
                      int blend, const uint8_t* clip, const uint8_t* srcAlpha) {
  GreyRow<false>(dest, src, 0, palette, width, blend, clip, nullptr, srcAlpha);
}

void ZR_Row8bppOnGraya(uint8_t* dest, const uint8_t* src, const uint8_t* palette, int width,
                       int blend, const uint8_t* clip, uint8_t* destAlpha,
                       const uint8_t* srcAlpha) {
  GreyRow<false>(dest, src, 0, palette, width, blend, clip, destAlpha, srcAlpha);
}

void ZR_Row1bppOnGray(uint8_t* dest, const uint8_t* src, int bitPos, const uint8_t* palette,
                      int width, int blend, const uint8_t* clip) {
  GreyRow<true>(dest, src, bitPos, palette, width, blend, clip, nullptr, nullptr);
}

void ZR_Row1bppOnGraya(uint8_t* dest, const uint8_t* src, int bitPos, const uint8_t* palette,
                       int width, int blend, const uint8_t* clip, uint8_t* destAlpha) {
  GreyRow<true>(dest, src, bitPos, palette, width, blend, clip, destAlpha, nullptr);
}

void ZR_Row8bppOnRgb(uint8_t* dest, const uint8_t* src, const uint32_t* palette, int width,
                     int destStep, const uint8_t* clip, const uint8_t* srcAlpha) {
  ColourRow<false, 3, false>(dest, src, 0, palette, width, destStep, clip, nullptr, false,
                             srcAlpha);
}

void ZR_Row8bppOnRgba(uint8_t* dest, const uint8_t* src, int width, const uint32_t* palette,
                      const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha) {
  ColourRow<false, 3, false>(dest, src, 0, palette, width, 3, clip, destAlpha, false, srcAlpha);
}

// The alpha is byte 3 of each pixel, hence the step of 4, the null row and the true flag.
void ZR_Row8bppOnArgb(uint8_t* dest, const uint8_t* src, int width, const uint32_t* palette,
                      const uint8_t* clip, const uint8_t* srcAlpha) {
  ColourRow<false, 3, false>(dest, src, 0, palette, width, 4, clip, nullptr, true, srcAlpha);
}

// Byte 3 is the fourth ink here, so destAlphaByte has to stay false or that ink would be treated
// as alpha.
void ZR_Row8bppOnCmyk(uint8_t* dest, const uint8_t* src, const uint32_t* palette, int width,
                      const uint8_t* clip, const uint8_t* srcAlpha) {
  ColourRow<false, 4, false>(dest, src, 0, palette, width, 4, clip, nullptr, false, srcAlpha);
}

void ZR_Row8bppOnCmyka(uint8_t* dest, const uint8_t* src, int width, const uint32_t* palette,
                       const uint8_t* clip, uint8_t* destAlpha, const uint8_t* srcAlpha) {
  ColourRow<false, 4, false>(dest, src, 0, palette, width, 4, clip, destAlpha, false, srcAlpha);
}

void ZR_Row1bppOnRgb(uint8_t* dest, const uint8_t* src, int bitPos, const uint32_t* palette,
                     int width, int destStep, const uint8_t* clip) {
  ColourRow<true, 3, false>(dest, src, bitPos, palette, width, destStep, clip, nullptr, false,
                            nullptr);
}

void ZR_Row1bppOnRgba(uint8_t* dest, const uint8_t* src, int bitPos, int width,
                      const uint32_t* palette, const uint8_t* clip, uint8_t* destAlpha) {
  ColourRow<true, 3, false>(dest, src, bitPos, palette, width, 3, clip, destAlpha, false,
                            nullptr);
}

void ZR_Row1bppOnArgb(uint8_t* dest, const uint8_t* src, int bitPos, int width,
                      const uint32_t* palette, const uint8_t* clip) {
  ColourRow<true, 3, false>(dest, src, bitPos, palette, width, 4, clip, nullptr, true, nullptr);
}

void ZR_Row1bppOnCmyk(uint8_t* dest, const uint8_t* src, int bitPos, const uint32_t* palette,
                      int width, const uint8_t* clip) {
  ColourRow<true, 4, false>(dest, src, bitPos, palette, width, 4, clip, nullptr, false, nullptr);
}

void ZR_Row1bppOnCmyka(uint8_t* dest, const uint8_t* src, int bitPos, int width,
                       const uint32_t* palette, const uint8_t* clip, uint8_t* destAlpha) {
  ColourRow<true, 4, false>(dest, src, bitPos, palette, width, 4, clip, destAlpha, false,
                            nullptr);
}

// The ramp makes an index its own grey level when no palette is given.
void ZR_Row8bppOnRgbRgbOrder(uint8_t* dest, const uint8_t* src, const uint32_t* palette,
                             int width, int destStep, const uint8_t* clip) {
  ColourRow<false, 3, true>(dest, src, 0, palette ? palette : GreyRamp(), width, destStep, clip,
                            nullptr, false, nullptr);
}

void ZR_Row8bppOnArgbRgbOrder(uint8_t* dest, const uint8_t* src, int width,
                              const uint32_t* palette, const uint8_t* clip) {
  ColourRow<false, 3, true>(dest, src, 0, palette ? palette : GreyRamp(), width, 4, clip,
                            nullptr, true, nullptr);
}

// The default has two entries, matching the 1-bit index.
void ZR_Row1bppOnRgbRgbOrder(uint8_t* dest, const uint8_t* src, int bitPos,
                             const uint32_t* palette, int width, int destStep,
                             const uint8_t* clip) {
  ColourRow<true, 3, true>(dest, src, bitPos, palette ? palette : kBlackWhite, width, destStep,
                           clip, nullptr, false, nullptr);
}

void ZR_Row1bppOnArgbRgbOrder(uint8_t* dest, const uint8_t* src, int bitPos, int width,
                              const uint32_t* palette, const uint8_t* clip) {
  ColourRow<true, 3, true>(dest, src, bitPos, palette ? palette : kBlackWhite, width, 4, clip,
                           nullptr, true, nullptr);
}

}  // namespace zr_rows_reference
