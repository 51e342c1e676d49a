// The mask rows as they were before the per-pixel division left them, kept
// as the reference the current rows are compared with.
#include <cstring>
#include "core/graphics/zr_blend.h"
#include "rows_reference.h"

namespace zr_rows_reference {

namespace {

// Top bit first: position 10 is byte 1 shifted right by 5. The caller adds the starting bit
// position to the pixel index.
inline int Bit(const uint8_t* src, int pos) { return (src[pos >> 3] >> (7 - (pos & 7))) & 1; }

// Effective alpha of pixel i, or -1 for a 1-bit pixel that is not covered.
template <bool kOneBit>
inline int MaskAlpha(const uint8_t* mask, int bitPos, int alpha, const uint8_t* clip, int i) {
  // Returning -1 differs from returning 0: callers skip a -1 pixel entirely, while 0 can still set
  // the colour of a transparent destination.
  if (kOneBit) {
    if (!Bit(mask, bitPos + i)) return -1;
    return clip ? alpha * clip[i] / 255 : alpha;
  }
  // The three-way product is at most 255 cubed, which fits in a 32-bit int. Alpha 200, clip 128
  // and mask 128 give 3276800 / 255 = 12850, then 50. Dividing at other points could change the
  // truncated result.
  return clip ? (alpha * clip[i] * mask[i] / 255) / 255 : alpha * mask[i] / 255;
}

// Merges the mask into dest as a union of coverages, so a pixel's value never goes down. An alpha
// of 50 on 100 gives 150 - 19 = 131.
template <bool kOneBit>
void MaskOnMask(uint8_t* dest, const uint8_t* mask, int alpha, int bitPos, int width,
                const uint8_t* clip) {
  for (int i = 0; i < width; ++i) {
    int a = MaskAlpha<kOneBit>(mask, bitPos, alpha, clip, i);
    if (a < 0) continue;
    dest[i] = static_cast<uint8_t>(a + dest[i] - a * dest[i] / 255);
  }
}

// Paints one constant grey through the mask. A null destAlpha means an opaque destination, and no
// blend code is taken.
template <bool kOneBit>
void MaskOnGrey(uint8_t* dest, const uint8_t* mask, int alpha, int grey, int bitPos, int width,
                const uint8_t* clip, uint8_t* destAlpha) {
  for (int i = 0; i < width; ++i) {
    int asp = MaskAlpha<kOneBit>(mask, bitPos, alpha, clip, i);
    if (asp < 0) continue;
    if (destAlpha) {
      int ab = destAlpha[i];
      // Comes before the asp test: a byte mask of 0 over a transparent pixel still stores the
      // grey, with alpha left at 0.
      if (ab == 0) {
        dest[i] = static_cast<uint8_t>(grey);
        destAlpha[i] = static_cast<uint8_t>(asp);
        continue;
      }
      if (asp == 0) continue;
      int a = asp + ab - asp * ab / 255;
      destAlpha[i] = static_cast<uint8_t>(a);
      // The share of the new colour in the united alpha. asp and ab are both above 0 at this
      // point, so a cannot be 0.
      int r = asp * 255 / a;
      dest[i] = static_cast<uint8_t>((grey * r + dest[i] * (255 - r)) / 255);
      continue;
    }
    if (asp > 0) dest[i] = static_cast<uint8_t>((grey * asp + dest[i] * (255 - asp)) / 255);
  }
}

// Colour (3 channels; colour[] in destination byte order) and CMYK
// (4 channels) destinations. Alpha: the destination alpha row, byte 3 of the
// pixel (alphaByte), or none.
template <bool kOneBit, int kChannels>
void MaskOnColour(uint8_t* dest, const uint8_t* mask, int alpha, const int colour[4],
                  int bitPos, int width, int blend, int destStep, const uint8_t* clip,
                  uint8_t* destAlpha, bool alphaByte, bool rgbOrder) {
  // Alpha is held in a row or in byte 3, and the row is used if both are given.
  const bool hasAlpha = destAlpha || alphaByte;
  // Shortcut for full-strength bits. The general path would give the same bytes, since asp 255
  // makes both a and r 255 and the old colour drops out. Uncovered bits still leave their pixel
  // alone.
  if (kOneBit && blend == 0 && !clip && alpha == 255) {
    for (int i = 0; i < width; ++i, dest += destStep) {
      if (!Bit(mask, bitPos + i)) continue;
      for (int k = 0; k < kChannels; ++k) dest[k] = static_cast<uint8_t>(colour[k]);
      if (alphaByte) dest[3] = 255;
      if (destAlpha) destAlpha[i] = 255;
    }
    return;
  }
  // Codes above 20 need all channels of a pixel at once, so they are worked out before the channel
  // loop rather than inside it.
  const bool nonSeparable = blend > 20;
  // The colour in B,G,R memory order for the non-separable blends.
  uint8_t srcPix[4];
  for (int k = 0; k < kChannels; ++k) srcPix[k] = static_cast<uint8_t>(colour[k]);
  // colour[] follows the destination order, so an R,G,B destination needs its outer channels
  // swapped here.
  if (kChannels == 3 && rgbOrder) {
    srcPix[0] = static_cast<uint8_t>(colour[2]);
    srcPix[2] = static_cast<uint8_t>(colour[0]);
  }
  for (int i = 0; i < width; ++i, dest += destStep) {
    int asp = MaskAlpha<kOneBit>(mask, bitPos, alpha, clip, i);
    if (asp < 0) continue;
    int blended[4];
    // Fills blended[] in destination order. For rgbOrder the backdrop is swapped on the way in and
    // the result on the way out, as ZR_BlendRgbPixel is given B,G,R here.
    auto blendAll = [&] {
      if (kChannels == 4) {
        ZR_BlendCmykPixel(blend, srcPix, dest, blended);
      } else if (rgbOrder) {
        const uint8_t back[3] = {dest[2], dest[1], dest[0]};
        int bgr[3];
        ZR_BlendRgbPixel(blend, srcPix, back, bgr);
        blended[0] = bgr[2];
        blended[1] = bgr[1];
        blended[2] = bgr[0];
      } else {
        ZR_BlendRgbPixel(blend, srcPix, dest, blended);
      }
    };
    // CMYK values are inverted before the blend and the result is inverted back, so inks 200 and
    // 55 enter as 55 and 200.
    auto separable = [&](int d, int s) {
      return kChannels == 4 ? 255 - ZR_BlendChannel(blend, 255 - d, 255 - s)
                            : ZR_BlendChannel(blend, d, s);
    };
    if (hasAlpha) {
      // The reference lets the same code update a row entry or byte 3. ab keeps the old value,
      // which the blend below still needs after abRef is overwritten.
      uint8_t& abRef = destAlpha ? destAlpha[i] : dest[3];
      int ab = abRef;
      // No backdrop colour exists here, so the blend code is ignored and the plain colour is
      // stored, even when asp is 0.
      if (ab == 0) {
        for (int k = 0; k < kChannels; ++k) dest[k] = static_cast<uint8_t>(colour[k]);
        abRef = static_cast<uint8_t>(asp);
        continue;
      }
      if (asp == 0) continue;
      int a = ab + asp - asp * ab / 255;
      abRef = static_cast<uint8_t>(a);
      int r = asp * 255 / a;
      // Must run before the loop, which overwrites dest channel by channel; a later call would mix
      // old and new channels.
      if (nonSeparable) blendAll();
      for (int k = 0; k < kChannels; ++k) {
        int d = dest[k], s = colour[k], v;
        if (blend == 0) {
          v = (d * (255 - r) + s * r) / 255;
        } else if (nonSeparable) {
          v = (r * blended[k] + d * (255 - r)) / 255;
        } else {
          // The blended value counts only as far as the backdrop is covered. With ab 51, a blend
          // result of 100 and a source of 200 give (5100 + 40800) / 255 = 180, which is then mixed
          // in by r.
          int m = (separable(d, s) * ab + s * (255 - ab)) / 255;
          v = (d * (255 - r) + r * m) / 255;
        }
        dest[k] = static_cast<uint8_t>(v);
      }
      continue;
    }
    if (asp == 0) continue;
    if (nonSeparable) blendAll();
    for (int k = 0; k < kChannels; ++k) {
      int d = dest[k], s = colour[k];
      int b = blend == 0 ? s : nonSeparable ? blended[k] : separable(d, s);
      // Without destination alpha, asp itself is the weight: asp 51 with b 200 over d 100 gives
      // (10200 + 20400) / 255 = 120.
      dest[k] = static_cast<uint8_t>((asp * b + d * (255 - asp)) / 255);
    }
  }
}

}  // namespace

// Byte masks have no bit offset, so 0 is passed for bitPos, which MaskAlpha does not read in this
// form.
void ZR_RowByteMaskOnMask(uint8_t* dest, const uint8_t* mask, int alpha, int width,
                          const uint8_t* clip) {
  MaskOnMask<false>(dest, mask, alpha, 0, width, clip);
}

void ZR_RowByteMaskOnGray(uint8_t* dest, const uint8_t* mask, int alpha, int grey, int width,
                          const uint8_t* clip) {
  MaskOnGrey<false>(dest, mask, alpha, grey, 0, width, clip, nullptr);
}

void ZR_RowByteMaskOnGraya(uint8_t* dest, const uint8_t* mask, int alpha, int grey, int width,
                           const uint8_t* clip, uint8_t* destAlpha) {
  MaskOnGrey<false>(dest, mask, alpha, grey, 0, width, clip, destAlpha);
}

// The colour goes in as B,G,R to match memory. The fourth entry is filler, since only three
// channels are written, and alphaByte makes byte 3 the alpha.
void ZR_RowByteMaskOnArgb(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                          int width, int blend, const uint8_t* clip) {
  const int colour[4] = {b, g, r, 0};
  MaskOnColour<false, 3>(dest, mask, alpha, colour, 0, width, blend, 4, clip, nullptr, true,
                         false);
}

// Pixels are 3 bytes wide here, so alpha must come from destAlpha; byte 3 would belong to the next
// pixel.
void ZR_RowByteMaskOnRgba(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                          int width, int blend, const uint8_t* clip, uint8_t* destAlpha) {
  const int colour[4] = {b, g, r, 0};
  MaskOnColour<false, 3>(dest, mask, alpha, colour, 0, width, blend, 3, clip, destAlpha, false,
                         false);
}

// destStep may be larger than 3. Bytes beyond the third are then left untouched, because alphaByte
// is false.
void ZR_RowByteMaskOnRgb(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                         int width, int blend, int destStep, const uint8_t* clip) {
  const int colour[4] = {b, g, r, 0};
  MaskOnColour<false, 3>(dest, mask, alpha, colour, 0, width, blend, destStep, clip, nullptr,
                         false, false);
}

// Byte 3 holds k, so alphaByte has to stay false or the ink would be treated as alpha.
void ZR_RowByteMaskOnCmyk(uint8_t* dest, const uint8_t* mask, int alpha, int c, int m, int y,
                          int k, int width, int blend, const uint8_t* clip) {
  const int colour[4] = {c, m, y, k};
  MaskOnColour<false, 4>(dest, mask, alpha, colour, 0, width, blend, 4, clip, nullptr, false,
                         false);
}

void ZR_RowByteMaskOnCmyka(uint8_t* dest, const uint8_t* mask, int alpha, int c, int m, int y,
                           int k, int width, int blend, const uint8_t* clip,
                           uint8_t* destAlpha) {
  const int colour[4] = {c, m, y, k};
  MaskOnColour<false, 4>(dest, mask, alpha, colour, 0, width, blend, 4, clip, destAlpha, false,
                         false);
}

// The R,G,B colour array and rgbOrder = true belong together. Changing only one would swap red and
// blue in the blends with codes above 20.
void ZR_RowByteMaskOnArgbRgbOrder(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g,
                                  int b, int width, int blend, const uint8_t* clip) {
  const int colour[4] = {r, g, b, 0};
  MaskOnColour<false, 3>(dest, mask, alpha, colour, 0, width, blend, 4, clip, nullptr, true,
                         true);
}

void ZR_RowByteMaskOnRgbRgbOrder(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g,
                                 int b, int width, int blend, int destStep,
                                 const uint8_t* clip) {
  const int colour[4] = {r, g, b, 0};
  MaskOnColour<false, 3>(dest, mask, alpha, colour, 0, width, blend, destStep, clip, nullptr,
                         false, true);
}

// bitPos is added to each pixel index, so it may exceed 7 and simply start in a later byte.
void ZR_RowBitMaskOnMask(uint8_t* dest, const uint8_t* mask, int alpha, int bitPos, int width,
                         const uint8_t* clip) {
  MaskOnMask<true>(dest, mask, alpha, bitPos, width, clip);
}

void ZR_RowBitMaskOnGray(uint8_t* dest, const uint8_t* mask, int alpha, int grey, int bitPos,
                         int width, const uint8_t* clip) {
  MaskOnGrey<true>(dest, mask, alpha, grey, bitPos, width, clip, nullptr);
}

void ZR_RowBitMaskOnGraya(uint8_t* dest, const uint8_t* mask, int alpha, int grey, int bitPos,
                          int width, const uint8_t* clip, uint8_t* destAlpha) {
  MaskOnGrey<true>(dest, mask, alpha, grey, bitPos, width, clip, destAlpha);
}

// With alpha 255, blend 0 and no clip this takes the shortcut in MaskOnColour, which also sets
// byte 3 to 255 on covered pixels.
void ZR_RowBitMaskOnArgb(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                         int bitPos, int width, int blend, const uint8_t* clip) {
  const int colour[4] = {b, g, r, 0};
  MaskOnColour<true, 3>(dest, mask, alpha, colour, bitPos, width, blend, 4, clip, nullptr, true,
                        false);
}

void ZR_RowBitMaskOnRgba(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                         int bitPos, int width, int blend, const uint8_t* clip,
                         uint8_t* destAlpha) {
  const int colour[4] = {b, g, r, 0};
  MaskOnColour<true, 3>(dest, mask, alpha, colour, bitPos, width, blend, 3, clip, destAlpha,
                        false, false);
}

void ZR_RowBitMaskOnRgb(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g, int b,
                        int bitPos, int width, int blend, int destStep, const uint8_t* clip) {
  const int colour[4] = {b, g, r, 0};
  MaskOnColour<true, 3>(dest, mask, alpha, colour, bitPos, width, blend, destStep, clip, nullptr,
                        false, false);
}

// No alpha is stored, so a covered pixel with asp 0 is left unchanged.
void ZR_RowBitMaskOnCmyk(uint8_t* dest, const uint8_t* mask, int alpha, int c, int m, int y,
                         int k, int bitPos, int width, int blend, const uint8_t* clip) {
  const int colour[4] = {c, m, y, k};
  MaskOnColour<true, 4>(dest, mask, alpha, colour, bitPos, width, blend, 4, clip, nullptr, false,
                        false);
}

// The four inks fill the pixel and alpha stays in its own row, indexed by pixel and not by
// destStep.
void ZR_RowBitMaskOnCmyka(uint8_t* dest, const uint8_t* mask, int alpha, int c, int m, int y,
                          int k, int bitPos, int width, int blend, const uint8_t* clip,
                          uint8_t* destAlpha) {
  const int colour[4] = {c, m, y, k};
  MaskOnColour<true, 4>(dest, mask, alpha, colour, bitPos, width, blend, 4, clip, destAlpha,
                        false, false);
}

void ZR_RowBitMaskOnArgbRgbOrder(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g,
                                 int b, int bitPos, int width, int blend, const uint8_t* clip) {
  const int colour[4] = {r, g, b, 0};
  MaskOnColour<true, 3>(dest, mask, alpha, colour, bitPos, width, blend, 4, clip, nullptr, true,
                        true);
}

// Order affects only the colour array and the blends above 20; the other codes work on each
// channel alone.
void ZR_RowBitMaskOnRgbRgbOrder(uint8_t* dest, const uint8_t* mask, int alpha, int r, int g,
                                int b, int bitPos, int width, int blend, int destStep,
                                const uint8_t* clip) {
  const int colour[4] = {r, g, b, 0};
  MaskOnColour<true, 3>(dest, mask, alpha, colour, bitPos, width, blend, destStep, clip,
                        nullptr, false, true);
}

}  // namespace zr_rows_reference
