// Blend arithmetic shared by every compositing row: the separable channel
// blends, the non-separable pixel blends (hue, saturation, colour,
// luminosity) and their luminance/saturation helpers. All pure integer
// functions; "/" truncates toward zero.
#pragma once

#include <cstdint>

// Blend type codes. Codes above 20 are non-separable.
enum ZR_BlendType : int {
  ZR_BLEND_NORMAL = 0,
  ZR_BLEND_MULTIPLY = 1,
  ZR_BLEND_SCREEN = 2,
  ZR_BLEND_OVERLAY = 3,
  ZR_BLEND_DARKEN = 4,
  ZR_BLEND_LIGHTEN = 5,
  ZR_BLEND_COLORDODGE = 6,
  ZR_BLEND_COLORBURN = 7,
  ZR_BLEND_HARDLIGHT = 8,
  ZR_BLEND_SOFTLIGHT = 9,
  ZR_BLEND_DIFFERENCE = 10,
  ZR_BLEND_EXCLUSION = 11,
  ZR_BLEND_NONSEPARABLE = 21,
  ZR_BLEND_HUE = 21,
  ZR_BLEND_SATURATION = 22,
  ZR_BLEND_COLOR = 23,
  ZR_BLEND_LUMINOSITY = 24,
};

// 255 * D(i / 255) of the soft-light curve.
extern const uint8_t ZR_SoftLightTable[256];

struct ZR_RgbTriple {
  int r;
  int g;
  int b;
};

inline int ZR_Luminance(int r, int g, int b) { return (30 * r + 59 * g + 11 * b) / 100; }

// Separable blend of one channel: backdrop b, source s.
int ZR_BlendChannel(int type, int backdrop, int source);

int ZR_BlendSaturation(int r, int g, int b);
ZR_RgbTriple ZR_BlendSetSaturation(int r, int g, int b, int saturation);
ZR_RgbTriple ZR_BlendClipColour(int r, int g, int b);
ZR_RgbTriple ZR_BlendSetLuminance(int luminance, int r, int g, int b);

// Non-separable blend of B,G,R pixels; out receives B, G, R. A code other
// than 21-24 gives the source unchanged.
void ZR_BlendRgbPixel(int type, const uint8_t source[3], const uint8_t backdrop[3], int out[3]);
// Non-separable blend of C,M,Y,K pixels through their additive complements.
void ZR_BlendCmykPixel(int type, const uint8_t source[4], const uint8_t backdrop[4], int out[4]);
