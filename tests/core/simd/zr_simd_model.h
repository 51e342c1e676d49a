// Scalar model of the compositors' pixel arithmetic, one element at a time,
// written straight from the formulas (plain integer division, sqrt from the
// C library). It is the oracle for the vector code in the tests and the
// baseline in the benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zr_model {

// Integer arithmetic for blending 0..255 channel values, in two families. Separable blends take
// one source and one backdrop channel, while the non-separable ones take whole Rgb triples and
// pass them through the saturation and luminosity steps. Callers pick a function by blend type
// through the two lookup functions at the end of each family.
inline int Div255(int v) { return v / 255; }
inline int MulDiv255Sq(int a, int b) { return int((int64_t(a) * b) / 65025); }
// Truncates once, at the end: 127, 4, 129 gives 65532 / 65025 = 1, where dividing by 255 after
// each product would give 0.
inline int Mul3Div255Sq(int a, int b, int c) { return int((int64_t(a) * b * c) / 65025); }
// w = 0 gives x and w = 255 gives y. Byte inputs sum to at most 65025, so the cap acts only on
// larger ones.
inline int Lerp255(int w, int x, int y) {
  return std::min(x * (255 - w) + y * w, 65535) / 255;
}
inline int Union255(int a, int b) { return a + b - (a * b) / 255; }

inline int SoftLightCurve(int x) {
  if (x < 64) return (((((16 * x - 3060) * x) / 255) + 1020) * x) / 255;
  return int(std::lround(std::sqrt(255.0 * x)));
}

// Separable blends: s source, d backdrop.
inline int Normal(int s, int) { return s; }
inline int Multiply(int s, int d) { return (s * d) / 255; }
inline int Screen(int s, int d) { return s + d - (s * d) / 255; }
inline int HardLight(int s, int d) {
  if (s < 128) return (2 * s * d) / 255;
  return (2 * s - 255) + d - ((2 * s - 255) * d) / 255;
}
inline int Overlay(int s, int d) { return HardLight(d, s); }
inline int Darken(int s, int d) { return std::min(s, d); }
inline int Lighten(int s, int d) { return std::max(s, d); }
inline int ColorDodge(int s, int d) {
  // Avoids a zero divisor, and makes the result 255 even for d = 0.
  if (s == 255) return 255;
  return std::min(255, (255 * d) / (255 - s));
}
inline int ColorBurn(int s, int d) {
  if (s == 0) return 0;
  return 255 - std::min(255, (255 * (255 - d)) / s);
}
inline int SoftLight(int s, int d) {
  if (s < 128) return std::max(0, d - ((255 - 2 * s) * d * (255 - d)) / 65025);
  return d + ((2 * s - 255) * std::max(0, SoftLightCurve(d) - d)) / 255;
}
inline int Difference(int s, int d) { return std::max(s, d) - std::min(s, d); }
inline int Exclusion(int s, int d) { return std::max(0, s + d - (2 * s * d) / 255); }

using SeparableFn = int (*)(int, int);
// Indexed by blend type 0..11.
inline SeparableFn Separable(int type) {
  // The order is the blend type number, and the index is not range-checked.
  static const SeparableFn kFns[12] = {Normal,  Multiply,   Screen,    Overlay,
                                       Darken,  Lighten,    ColorDodge, ColorBurn,
                                       HardLight, SoftLight, Difference, Exclusion};
  return kFns[type];
}

// Channels are int because SetLum's shift can take them below 0 or above 255 before ClipColor.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline int Lum(Rgb p) { return (30 * p.r + 59 * p.g + 11 * p.b) / 100; }

// C++ division truncates toward zero, as the formulas ask.
inline Rgb ClipColor(Rgb p) {
  const int l = (30 * p.r + 59 * p.g + 11 * p.b) / 100;
  const int n = std::min({p.r, p.g, p.b});
  const int x = std::max({p.r, p.g, p.b});
  auto clip = [&](int c) {
    // Scales distances from l so the lowest channel lands on 0: {-20, 100, 50} has l = 58 and
    // becomes {0, 89, 53}.
    if (n < 0) return l + ((c - l) * l) / (l - n);
    if (x > 255) return l + ((c - l) * (255 - l)) / (x - l);
    return c;
  };
  return {clip(p.r), clip(p.g), clip(p.b)};
}

inline int SaturateS16(int v) { return std::clamp(v, -32768, 32767); }

inline Rgb SetLum(Rgb p, int l) {
  // The weights sum to 100, so this shift gives the triple luminosity l exactly, before clipping.
  const int delta = l - Lum(p);
  Rgb q = ClipColor({p.r + delta, p.g + delta, p.b + delta});
  return {SaturateS16(q.r), SaturateS16(q.g), SaturateS16(q.b)};
}

inline int Sat(Rgb p) { return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}); }

inline Rgb SetSat(Rgb p, int s) {
  const int n = std::min({p.r, p.g, p.b});
  const int x = std::max({p.r, p.g, p.b});
  const int m = p.r + p.g + p.b - n - x;
  // A grey has no spread, and x - n would be a zero divisor below.
  if (x == n) return {0, 0, 0};
  auto set = [&](int c) {
    // Testing the maximum first settles ties: {200, 200, 50} with s = 100 gives {100, 100, 0}.
    if (c == x) return s;
    if (c == m) return ((m - n) * s) / (x - n);
    return 0;
  };
  return {set(p.r), set(p.g), set(p.b)};
}

// Luminosity is set last because SetSat changes it.
inline Rgb Hue(Rgb s, Rgb d) { return SetLum(SetSat(s, Sat(d)), Lum(d)); }
inline Rgb Saturation(Rgb s, Rgb d) { return SetLum(SetSat(d, Sat(s)), Lum(d)); }
inline Rgb Color(Rgb s, Rgb d) { return SetLum(s, Lum(d)); }
inline Rgb Luminosity(Rgb s, Rgb d) { return SetLum(d, Lum(s)); }

using NonSeparableFn = Rgb (*)(Rgb, Rgb);
// Blend types 21..24.
inline NonSeparableFn NonSeparable(int type) {
  static const NonSeparableFn kFns[4] = {Hue, Saturation, Color, Luminosity};
  return kFns[type - 21];
}

}  // namespace zr_model
