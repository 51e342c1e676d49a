// Blend-table lookup, the soft-light curve and the constant vectors.
// Plain data and integer code only: compiled without instruction-set flags.
#include "core/simd/zr_simd_blend.h"

#include <array>

namespace {

constexpr int IntSqrt(int v) {
  int r = 0;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// round(sqrt(v)); never a tie, since v is an integer and (r + 1/2)^2 is not.
constexpr int RoundSqrt(int v) {
  const int r = IntSqrt(v);
  return v > r * r + r ? r + 1 : r;
}

constexpr std::array<uint8_t, 256> MakeSoftLightTable() {
  std::array<uint8_t, 256> t{};
  for (int x = 0; x < 64; ++x) {
    // Divisions truncate toward zero (the inner product is negative here).
    t[x] = static_cast<uint8_t>((((((16 * x - 3060) * x) / 255) + 1020) * x) / 255);
  }
  for (int x = 64; x < 256; ++x) t[x] = static_cast<uint8_t>(RoundSqrt(255 * x));
  return t;
}

constexpr std::array<uint8_t, 256> kSoftLight = MakeSoftLightTable();
static_assert(kSoftLight[0] == 0 && kSoftLight[1] == 3 && kSoftLight[7] == 25, "curve start");
static_assert(kSoftLight[252] == 253 && kSoftLight[255] == 255, "curve end");

union alignas(16) Vector16 {
  uint8_t b[16];
  uint16_t w[8];
  double d[2];
};

alignas(16) constexpr Vector16 kZero = {{0}};
alignas(16) constexpr Vector16 k255 = {{255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0}};

}  // namespace

// Constant-initialised from the formula above.
const std::array<uint8_t, 256> ZRHAL_SoftLightTable = kSoftLight;

ZRHAL_SeparableBlendFn ZRHAL_GetSeparableBlend(int blendType) {
  return ZRHAL_IsSeparableBlend(blendType) ? ZRHAL_BlendTable[blendType].separable : nullptr;
}

ZRHAL_NonSeparableBlendFn ZRHAL_GetNonSeparableBlend(int blendType) {
  const int index = ZRHAL_BlendIndex(blendType);
  if (index < 0 || ZRHAL_IsSeparableBlend(blendType)) return nullptr;
  return ZRHAL_BlendTable[index].nonSeparable;
}

const __m128i* ZRHAL_ZeroVector() { return reinterpret_cast<const __m128i*>(kZero.b); }
const __m128d* ZRHAL_ZeroDoubles() { return reinterpret_cast<const __m128d*>(kZero.d); }
const __m128i* ZRHAL_Vector255() { return reinterpret_cast<const __m128i*>(k255.b); }
