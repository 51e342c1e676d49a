// The sixteen blend functions and their table. s is the source element, d
// the backdrop element; all results stay in 0..255.
#include "core/simd/zr_simd_ops_sse41.h"

namespace {

using zr_simd::Splat16;

inline __m128i LessThan128(__m128i v) { return _mm_cmplt_epi16(v, Splat16(128)); }

// Hard light with `a` choosing the mode: a < 128 multiplies by 2a,
// otherwise screens with 2a - 255.
inline __m128i HardLightOf(__m128i a, __m128i b) {
  const __m128i multiplied = ZRHAL_Div255(_mm_mullo_epi16(_mm_add_epi16(a, a), b));
  const __m128i a2 = _mm_sub_epi16(_mm_add_epi16(a, a), Splat16(255));
  const __m128i screened =
      _mm_sub_epi16(_mm_add_epi16(a2, b), ZRHAL_Div255(_mm_mullo_epi16(a2, b)));
  return _mm_blendv_epi8(screened, multiplied, LessThan128(a));
}

// B(s, d) = s
struct Normal {
  static __m128i Apply(__m128i s, __m128i) { return s; }
};
// B(s, d) = s d / 255
struct Multiply {
  static __m128i Apply(__m128i s, __m128i d) { return ZRHAL_Div255(_mm_mullo_epi16(s, d)); }
};
// B(s, d) = s + d - s d / 255: the complement of the product of complements
struct Screen {
  static __m128i Apply(__m128i s, __m128i d) { return ZRHAL_Union255(s, d); }
};
// B(s, d) = HardLight(d, s)
struct Overlay {
  static __m128i Apply(__m128i s, __m128i d) { return HardLightOf(d, s); }
};
// B(s, d) = min(s, d)
struct Darken {
  static __m128i Apply(__m128i s, __m128i d) { return _mm_min_epi16(s, d); }
};
// B(s, d) = max(s, d)
struct Lighten {
  static __m128i Apply(__m128i s, __m128i d) { return _mm_max_epi16(s, d); }
};
// B(s, d) = 255 when s = 255, else min(255, 255 d / (255 - s))
struct ColorDodge {
  static __m128i Apply(__m128i s, __m128i d) {
    const __m128i c255 = Splat16(255);
    const __m128i q = ZRHAL_Quotient16(_mm_mullo_epi16(d, c255), _mm_sub_epi16(c255, s));
    return _mm_blendv_epi8(_mm_min_epi16(q, c255), c255, _mm_cmpeq_epi16(s, c255));
  }
};
// B(s, d) = 0 when s = 0, else 255 - min(255, 255 (255 - d) / s)
struct ColorBurn {
  static __m128i Apply(__m128i s, __m128i d) {
    const __m128i c255 = Splat16(255);
    const __m128i q = ZRHAL_Quotient16(_mm_mullo_epi16(_mm_sub_epi16(c255, d), c255), s);
    const __m128i burnt = _mm_sub_epi16(c255, _mm_min_epi16(q, c255));
    return _mm_andnot_si128(_mm_cmpeq_epi16(s, _mm_setzero_si128()), burnt);
  }
};
// B(s, d) = HardLight(s, d)
struct HardLight {
  static __m128i Apply(__m128i s, __m128i d) { return HardLightOf(s, d); }
};
// s < 128: d - (255 - 2s) d (255 - d) / 65025;
// else d + (2s - 255) (T[d] - d) / 255 with T the soft-light curve
struct SoftLight {
  static __m128i Apply(__m128i s, __m128i d) {
    const __m128i c255 = Splat16(255);
    const __m128i s2 = _mm_add_epi16(s, s);
    const __m128i darker = _mm_subs_epu16(
        d, ZRHAL_MulDiv255Sq(_mm_sub_epi16(c255, s2), _mm_mullo_epi16(d, _mm_sub_epi16(c255, d))));
    const __m128i rise = _mm_subs_epu16(ZRHAL_SoftLightCurve(d), d);
    const __m128i lighter =
        _mm_add_epi16(d, ZRHAL_Div255(_mm_mullo_epi16(_mm_sub_epi16(s2, c255), rise)));
    return _mm_blendv_epi8(lighter, darker, LessThan128(s));
  }
};
// B(s, d) = |s - d|
struct Difference {
  static __m128i Apply(__m128i s, __m128i d) {
    return _mm_sub_epi16(_mm_max_epi16(s, d), _mm_min_epi16(s, d));
  }
};
// B(s, d) = s + d - 2 s d / 255, the quotient taken as s d / 127.5
struct Exclusion {
  static __m128i Apply(__m128i s, __m128i d) {
    const __m128i q = ZRHAL_QuotientByFloat16(_mm_mullo_epi16(s, d), _mm_set1_ps(127.5f));
    return _mm_subs_epu16(_mm_add_epi16(s, d), q);
  }
};

template <class Op>
inline void Separable(__m128i sLo, __m128i sHi, __m128i dLo, __m128i dHi, __m128i* toLo,
                      __m128i* toHi) {
  *toLo = Op::Apply(sLo, dLo);
  *toHi = Op::Apply(sHi, dHi);
}

}  // namespace

void ZRHAL_BlendNormal(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<Normal>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendMultiply(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<Multiply>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendScreen(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<Screen>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendOverlay(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<Overlay>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendDarken(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<Darken>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendLighten(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<Lighten>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendColorDodge(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<ColorDodge>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendColorBurn(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<ColorBurn>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendHardLight(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<HardLight>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendSoftLight(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<SoftLight>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendDifference(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<Difference>(a, b, c, d, lo, hi);
}
void ZRHAL_BlendExclusion(__m128i a, __m128i b, __m128i c, __m128i d, __m128i* lo, __m128i* hi) {
  Separable<Exclusion>(a, b, c, d, lo, hi);
}

// Non-separable: channels arrive blue, green, red; the building blocks take
// red, green, blue and give blue, green, red.

// SetLum(SetSat(S, Sat(D)), Lum(D))
void ZRHAL_BlendHue(__m128i sB, __m128i sG, __m128i sR, __m128i dB, __m128i dG, __m128i dR,
                    __m128i* toB, __m128i* toG, __m128i* toR) {
  __m128i b, g, r;
  ZRHAL_SetSat16(sR, sG, sB, ZRHAL_Sat16(dR, dG, dB), &b, &g, &r);
  ZRHAL_SetLum16(r, g, b, ZRHAL_Lum16(dR, dG, dB), toB, toG, toR);
}

// SetLum(SetSat(D, Sat(S)), Lum(D))
void ZRHAL_BlendSaturation(__m128i sB, __m128i sG, __m128i sR, __m128i dB, __m128i dG,
                           __m128i dR, __m128i* toB, __m128i* toG, __m128i* toR) {
  __m128i b, g, r;
  ZRHAL_SetSat16(dR, dG, dB, ZRHAL_Sat16(sR, sG, sB), &b, &g, &r);
  ZRHAL_SetLum16(r, g, b, ZRHAL_Lum16(dR, dG, dB), toB, toG, toR);
}

// SetLum(S, Lum(D))
void ZRHAL_BlendColor(__m128i sB, __m128i sG, __m128i sR, __m128i dB, __m128i dG, __m128i dR,
                      __m128i* toB, __m128i* toG, __m128i* toR) {
  ZRHAL_SetLum16(sR, sG, sB, ZRHAL_Lum16(dR, dG, dB), toB, toG, toR);
}

// SetLum(D, Lum(S))
void ZRHAL_BlendLuminosity(__m128i sB, __m128i sG, __m128i sR, __m128i dB, __m128i dG,
                           __m128i dR, __m128i* toB, __m128i* toG, __m128i* toR) {
  ZRHAL_SetLum16(dR, dG, dB, ZRHAL_Lum16(sR, sG, sB), toB, toG, toR);
}

// Filled here once; constant-initialised (addresses only, no code at load).
const ZRHAL_BlendEntry ZRHAL_BlendTable[ZRHAL_BLEND_TABLE_SIZE] = {
    {ZRHAL_BlendNormal, nullptr},     {ZRHAL_BlendMultiply, nullptr},
    {ZRHAL_BlendScreen, nullptr},     {ZRHAL_BlendOverlay, nullptr},
    {ZRHAL_BlendDarken, nullptr},     {ZRHAL_BlendLighten, nullptr},
    {ZRHAL_BlendColorDodge, nullptr}, {ZRHAL_BlendColorBurn, nullptr},
    {ZRHAL_BlendHardLight, nullptr},  {ZRHAL_BlendSoftLight, nullptr},
    {ZRHAL_BlendDifference, nullptr}, {ZRHAL_BlendExclusion, nullptr},
    {nullptr, ZRHAL_BlendHue},        {nullptr, ZRHAL_BlendSaturation},
    {nullptr, ZRHAL_BlendColor},      {nullptr, ZRHAL_BlendLuminosity},
};
