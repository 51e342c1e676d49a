// Rectangle fill: one colour at a constant alpha over 24- or 32-bit rows,
// source-over, with or without the destination's alpha. Driven by its caller
// slot by slot (SetRectLine, Compose, StoreLineWithAlpha); no row runner
// uses it.
#pragma once

#include "core/simd/zr_simd_context.h"

class CZRHAL_SIMDComp_DIBitmapCompositeRect : public CZRHAL_SIMDContext_Base {
 public:
  // Refuses a width below 1 and destinations of other than 3 or 4 bytes.
  int Init(int blendType, int width, int srcBpp, int destBpp,
           CCodec_IccTransform* transform) override;
  // colour: three bytes in the destination's byte order. With hasAlpha the
  // destination keeps alpha in byte 3 (4-byte pixels) or in destAlpha.
  int SetRectLine(const uint8_t* colour, uint8_t* dest, uint8_t* destAlpha, int hasAlpha,
                  int reserved, int alpha) override;
  // With alpha: A' = union(da, alpha), w = 255 over da 0 else
  // alpha * 255 / A', d = lerp(w, d, colour). Without: d = lerp(alpha, d,
  // colour), and byte 3 of 4-byte pixels becomes 255.
  int Compose() override;
  int StoreLineWithAlpha(uint8_t* dest, uint8_t* destAlpha) override;

  int32_t HasAlpha = 0;
  int32_t Reserved = 0;
};
