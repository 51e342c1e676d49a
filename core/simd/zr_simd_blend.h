// Blend functions of the compositors: the table by blend type, the soft-light
// curve and the constant vectors. The vector code itself is compiled for
// SSE4.1 (zr_simd_blend_sse41.cpp); this header needs only SSE2 types and may
// be included anywhere.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>

// Blend types 0..11 are separable, 21..24 non-separable.
enum ZRHAL_BlendType : int {
  ZRHAL_BLEND_NORMAL = 0,
  ZRHAL_BLEND_MULTIPLY = 1,
  ZRHAL_BLEND_SCREEN = 2,
  ZRHAL_BLEND_OVERLAY = 3,
  ZRHAL_BLEND_DARKEN = 4,
  ZRHAL_BLEND_LIGHTEN = 5,
  ZRHAL_BLEND_COLORDODGE = 6,
  ZRHAL_BLEND_COLORBURN = 7,
  ZRHAL_BLEND_HARDLIGHT = 8,
  ZRHAL_BLEND_SOFTLIGHT = 9,
  ZRHAL_BLEND_DIFFERENCE = 10,
  ZRHAL_BLEND_EXCLUSION = 11,
  ZRHAL_BLEND_HUE = 21,
  ZRHAL_BLEND_SATURATION = 22,
  ZRHAL_BLEND_COLOR = 23,
  ZRHAL_BLEND_LUMINOSITY = 24,
};

// Separable: every one of the eight 16-bit elements of each half on its own.
using ZRHAL_SeparableBlendFn = void (*)(__m128i srcLo, __m128i srcHi, __m128i backLo,
                                        __m128i backHi, __m128i* toLo, __m128i* toHi);
// Non-separable: eight pixels, one vector per channel (blue, green, red as
// the arguments are named; the weights 30, 59, 11 fall on the third, second
// and first channel).
using ZRHAL_NonSeparableBlendFn = void (*)(__m128i srcB, __m128i srcG, __m128i srcR,
                                           __m128i backB, __m128i backG, __m128i backR,
                                           __m128i* toB, __m128i* toG, __m128i* toR);

// One entry of the blend table: exactly one of the two is set.
struct ZRHAL_BlendEntry {
  ZRHAL_SeparableBlendFn separable;
  ZRHAL_NonSeparableBlendFn nonSeparable;
};

constexpr int ZRHAL_BLEND_TABLE_SIZE = 16;

// Indexed by blend type for 0..11 and by blend type - 9 for 21..24.
extern const ZRHAL_BlendEntry ZRHAL_BlendTable[ZRHAL_BLEND_TABLE_SIZE];

// Index of a blend type in ZRHAL_BlendTable, or -1 when the type has no
// function (12..20, above 24, negative).
constexpr int ZRHAL_BlendIndex(int blendType) {
  if (blendType >= 0 && blendType <= 11) return blendType;
  if (blendType >= 21 && blendType <= 24) return blendType - 9;
  return -1;
}
constexpr bool ZRHAL_HasBlendFunction(int blendType) { return ZRHAL_BlendIndex(blendType) >= 0; }
constexpr bool ZRHAL_IsSeparableBlend(int blendType) { return blendType >= 0 && blendType <= 11; }

// The function of a blend type, or null when the type has none of that kind.
ZRHAL_SeparableBlendFn ZRHAL_GetSeparableBlend(int blendType);
ZRHAL_NonSeparableBlendFn ZRHAL_GetNonSeparableBlend(int blendType);

void ZRHAL_BlendNormal(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendMultiply(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendScreen(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendOverlay(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendDarken(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendLighten(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendColorDodge(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendColorBurn(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendHardLight(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendSoftLight(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendDifference(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendExclusion(__m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*);
void ZRHAL_BlendHue(__m128i, __m128i, __m128i, __m128i, __m128i, __m128i, __m128i*, __m128i*,
                    __m128i*);
void ZRHAL_BlendSaturation(__m128i, __m128i, __m128i, __m128i, __m128i, __m128i, __m128i*,
                           __m128i*, __m128i*);
void ZRHAL_BlendColor(__m128i, __m128i, __m128i, __m128i, __m128i, __m128i, __m128i*,
                      __m128i*, __m128i*);
void ZRHAL_BlendLuminosity(__m128i, __m128i, __m128i, __m128i, __m128i, __m128i, __m128i*,
                           __m128i*, __m128i*);

// Soft-light curve scaled to 0..255: for x < 64 the cubic
// (((16x - 3060) x / 255 + 1020) x) / 255, above it round(sqrt(255 x)).
extern const std::array<uint8_t, 256> ZRHAL_SoftLightTable;

// Constant vectors (constant-initialised data, never built at run time):
// sixteen zero bytes, two zero doubles, eight 16-bit 255s.
const __m128i* ZRHAL_ZeroVector();
const __m128d* ZRHAL_ZeroDoubles();
const __m128i* ZRHAL_Vector255();
