/*
 * Blends one constant colour into a row held as separate byte planes. Init sizes the scratch
 * planes, SetRectLine splits the destination row into them and keeps the colour and alpha, Compose
 * blends the planes in place, and StoreLineWithAlpha merges them back into pixels. The calls must
 * come in that order for each row, since the planes are the only state passed between them.
 */
#include <cstring>

#include "core/simd/zr_simd_planes_sse41.h"
#include "core/simd/zr_simd_rect.h"

using namespace zr_simd;

int CZRHAL_SIMDComp_DIBitmapCompositeRect::Init(int, int width, int srcBpp, int destBpp,
                                                CCodec_IccTransform*) {
  if (destBpp != 3 && destBpp != 4) return 0;
  if (!InitSizes(0, width, srcBpp, destBpp)) return 0;
  CZRHAL_ScratchPlan plan;
  const size_t row = size_t(PaddedWidth);
  size_t at[4];
  // Offsets are collected first and become pointers only after AllocScratch succeeds.
  for (size_t& o : at) o = plan.Add(row);
  if (!AllocScratch(plan)) return 0;
  DestPlane0 = Scratch + at[0];
  DestPlane1 = Scratch + at[1];
  DestPlane2 = Scratch + at[2];
  DestAlphaRow = Scratch + at[3];
  return 1;
}

int CZRHAL_SIMDComp_DIBitmapCompositeRect::SetRectLine(const uint8_t* colour, uint8_t* dest,
                                                       uint8_t* destAlpha, int hasAlpha,
                                                       int reserved, int alpha) {
  if (!Scratch || !colour || !dest) return 0;
  if (hasAlpha && DestBpp == 3 && !destAlpha) return 0;
  MaskColor0 = colour[0];
  MaskColor1 = colour[1];
  MaskColor2 = colour[2];
  MaskAlpha = alpha & 0xFF;
  HasAlpha = hasAlpha;
  Reserved = reserved;
  SplitPixels(dest, DestBpp, Width, DestPlane0, DestPlane1, DestPlane2,
              hasAlpha ? DestAlphaRow : nullptr);
  // Three-byte pixels have no byte 3 to split off, so their alpha comes from the separate row.
  if (hasAlpha && DestBpp == 3) memcpy(DestAlphaRow, destAlpha, size_t(Width));
  return 1;
}

int CZRHAL_SIMDComp_DIBitmapCompositeRect::Compose() {
  if (!Scratch) return 0;
  const Pair a = Splat(MaskAlpha);
  const Pair s[3] = {Splat(MaskColor0), Splat(MaskColor1), Splat(MaskColor2)};
  uint8_t* d[3] = {DestPlane0, DestPlane1, DestPlane2};
  for (int i = 0; i < PaddedWidth; i += 16) {
    Pair w = a;
    if (HasAlpha) {
      const Pair da = Load16(DestAlphaRow + i);
      const Pair united = Union(da, a);
      // For da 128 and alpha 128, united is 256 - 64 = 192 and w is 32640 / 192 = 170. Select also
      // discards the quotient where da and alpha are both 0, a division by zero.
      w = Select(IsZero(da), Splat(255), Ratio255(a, united));
      Store16(DestAlphaRow + i, united);
    }
    for (int c = 0; c < 3; ++c) Store16(d[c] + i, Lerp(w, Load16(d[c] + i), s[c]));
  }
  // The split left this row unfilled, and the merge writes it to byte 3.
  if (!HasAlpha && DestBpp == 4) memset(DestAlphaRow, 255, size_t(PaddedWidth));
  return 1;
}

int CZRHAL_SIMDComp_DIBitmapCompositeRect::StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) {
  if (!Scratch || !dest) return 0;
  MergePixels(dest, DestBpp, Width, DestPlane0, DestPlane1, DestPlane2,
              DestBpp == 4 ? DestAlphaRow : nullptr);
  if (HasAlpha && DestBpp == 3) {
    if (!destAlpha) return 0;
    memcpy(destAlpha, DestAlphaRow, size_t(Width));
  }
  return 1;
}
