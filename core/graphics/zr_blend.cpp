/*
 * Computes blend results in integers on the 0 to 255 scale. ZR_BlendChannel handles one channel at
 * a time, while the non-separable modes need the whole pixel: they take saturation or luminance
 * from one pixel, impose it on the other, and clip the result back into range. CMYK pixels go
 * through the same RGB path as complements, with black handled apart. Nothing here keeps state, so
 * calls are independent.
 */
#include "core/graphics/zr_blend.h"

const uint8_t ZR_SoftLightTable[256] = {
    0, 3, 7, 11, 15, 18, 22, 25, 29, 32, 35, 38, 41, 44, 47, 50, 53, 55, 58, 60, 63, 65, 67,
    70, 72, 74, 76, 78, 80, 82, 84, 86, 87, 89, 91, 92, 94, 96, 97, 99, 100, 101, 103, 104,
    105, 107, 108, 109, 110, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124,
    125, 126, 128, 129, 130, 131, 132, 133, 134, 135, 135, 136, 137, 138, 139, 140, 141, 142,
    143, 144, 145, 145, 146, 147, 148, 149, 150, 151, 151, 152, 153, 154, 155, 156, 156, 157,
    158, 159, 160, 160, 161, 162, 163, 164, 164, 165, 166, 167, 167, 168, 169, 170, 170, 171,
    172, 173, 173, 174, 175, 176, 176, 177, 178, 179, 179, 180, 181, 181, 182, 183, 183, 184,
    185, 186, 186, 187, 188, 188, 189, 190, 190, 191, 192, 192, 193, 194, 194, 195, 196, 196,
    197, 198, 198, 199, 199, 200, 201, 201, 202, 203, 203, 204, 204, 205, 206, 206, 207, 208,
    208, 209, 209, 210, 211, 211, 212, 212, 213, 214, 214, 215, 215, 216, 217, 217, 218, 218,
    219, 220, 220, 221, 221, 222, 222, 223, 224, 224, 225, 225, 226, 226, 227, 228, 228, 229,
    229, 230, 230, 231, 231, 232, 233, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238,
    239, 240, 240, 241, 241, 242, 242, 243, 243, 244, 244, 245, 245, 246, 246, 247, 247, 248,
    248, 249, 249, 250, 250, 251, 251, 252, 252, 253, 253, 254, 254, 255};

namespace {

// The inverse of multiplying the inverses: b = 100 and s = 200 give 300 - 78 = 222.
int Screen(int b, int s) { return b + s - b * s / 255; }

int HardLight(int b, int s) {
  if (s < 128) return (2 * b * s) / 255;
  // Doubling s and subtracting 255 maps 128..255 to 1..255, which keeps the Screen argument in
  // range.
  return Screen(b, 2 * s - 255);
}

}  // namespace

int ZR_BlendChannel(int type, int b, int s) {
  switch (type) {
    case ZR_BLEND_MULTIPLY:
      return b * s / 255;
    case ZR_BLEND_SCREEN:
      return Screen(b, s);
    case ZR_BLEND_OVERLAY:
      // Overlay is hard light with the roles swapped, so the backdrop decides between multiply and
      // screen.
      return HardLight(s, b);
    case ZR_BLEND_DARKEN:
      return b < s ? b : s;
    case ZR_BLEND_LIGHTEN:
      return b > s ? b : s;
    case ZR_BLEND_COLORDODGE: {
      // Guards the division below. Otherwise b = 20 and s = 155 give 5100 / 100 = 51, and larger
      // quotients are capped at 255.
      if (s == 255) return 255;
      int v = b * 255 / (255 - s);
      return v > 255 ? 255 : v;
    }
    case ZR_BLEND_COLORBURN: {
      // Guards the division by s. Otherwise b = 200 and s = 100 give 14025 / 100 = 140, so the
      // result is 255 - 140 = 115.
      if (s == 0) return 0;
      int v = (255 - b) * 255 / s;
      return 255 - (v < 255 ? v : 255);
    }
    case ZR_BLEND_HARDLIGHT:
      return HardLight(b, s);
    case ZR_BLEND_SOFTLIGHT:
      // Darkens: b = 100 and s = 50 give 100 - 36 = 64. The upper half moves b towards its table
      // value instead and reaches it at s = 255.
      if (s < 128) return b - ((255 - 2 * s) * (255 - b) * b / 255) / 255;
      return b + (ZR_SoftLightTable[b] - b) * (2 * s - 255) / 255;
    case ZR_BLEND_DIFFERENCE:
      return b >= s ? b - s : s - b;
    case ZR_BLEND_EXCLUSION:
      return b + s - (2 * b * s) / 255;
    default:
      return s;
  }
}

int ZR_BlendSaturation(int r, int g, int b) {
  int mx = r > g ? r : g;
  mx = mx > b ? mx : b;
  int mn = r < g ? r : g;
  mn = mn < b ? mn : b;
  return mx - mn;
}

// Stretches the components so that the smallest is 0 and the largest is sat, keeping their order.
// (200, 100, 50) with sat 60 becomes (60, 20, 0), the middle being 50 * 60 / 150.
ZR_RgbTriple ZR_BlendSetSaturation(int r, int g, int b, int sat) {
  int c[3] = {r, g, b};
  int imax = 0, imin = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[imax]) imax = i;
    if (c[i] < c[imin]) imin = i;
  }
  // A grey has no hue to stretch, and the division below would be by zero.
  if (c[imax] == c[imin]) return {0, 0, 0};
  // The middle component is the one that is neither the maximum nor the
  // minimum; with equal values the roles go to the first in R, G, B order.
  int imid = 3 - imax - imin;
  int out[3];
  out[imid] = (c[imid] - c[imin]) * sat / (c[imax] - c[imin]);
  out[imax] = sat;
  out[imin] = 0;
  return {out[0], out[1], out[2]};
}

// Pulls the components towards their luminance l just far enough to bring the extreme one to the
// limit. (-30, 50, 100) has l = 31 and becomes (0, 40, 66).
ZR_RgbTriple ZR_BlendClipColour(int r, int g, int b) {
  int l = ZR_Luminance(r, g, b);
  int n = r < g ? r : g;
  n = n < b ? n : b;
  int x = r > g ? r : g;
  x = x > b ? x : b;
  // l lies strictly between n and x unless all three are equal, which the
  // callers never pass out of range; the guards keep the divisions defined.
  if (n < 0 && l != n) {
    r = l + (r - l) * l / (l - n);
    g = l + (g - l) * l / (l - n);
    b = l + (b - l) * l / (l - n);
  }
  if (x > 255 && l != x) {
    r = l + (r - l) * (255 - l) / (x - l);
    g = l + (g - l) * (255 - l) / (x - l);
    b = l + (b - l) * (255 - l) / (x - l);
  }
  return {r, g, b};
}

// Adding the same difference to each component keeps their spacing but may leave 0..255, hence the
// clipping.
ZR_RgbTriple ZR_BlendSetLuminance(int lum, int r, int g, int b) {
  int d = lum - ZR_Luminance(r, g, b);
  return ZR_BlendClipColour(r + d, g + d, b + d);
}

void ZR_BlendRgbPixel(int type, const uint8_t src[3], const uint8_t back[3], int out[3]) {
  int sr = src[2], sg = src[1], sb = src[0];
  int br = back[2], bg = back[1], bb = back[0];
  ZR_RgbTriple res;
  switch (type) {
    case ZR_BLEND_HUE: {
      // The hue comes from the source, the saturation and luminance from the backdrop. Saturation
      // is set first because that step changes the luminance.
      ZR_RgbTriple t = ZR_BlendSetSaturation(sr, sg, sb, ZR_BlendSaturation(br, bg, bb));
      res = ZR_BlendSetLuminance(ZR_Luminance(br, bg, bb), t.r, t.g, t.b);
      break;
    }
    case ZR_BLEND_SATURATION: {
      ZR_RgbTriple t = ZR_BlendSetSaturation(br, bg, bb, ZR_BlendSaturation(sr, sg, sb));
      res = ZR_BlendSetLuminance(ZR_Luminance(br, bg, bb), t.r, t.g, t.b);
      break;
    }
    case ZR_BLEND_COLOR:
      res = ZR_BlendSetLuminance(ZR_Luminance(br, bg, bb), sr, sg, sb);
      break;
    case ZR_BLEND_LUMINOSITY:
      res = ZR_BlendSetLuminance(ZR_Luminance(sr, sg, sb), br, bg, bb);
      break;
    default:
      res = {sr, sg, sb};
      break;
  }
  out[0] = res.b;
  out[1] = res.g;
  out[2] = res.r;
}

void ZR_BlendCmykPixel(int type, const uint8_t src[4], const uint8_t back[4], int out[4]) {
  // Complements are stored in reverse, yellow first, because ZR_BlendRgbPixel expects B, G, R; the
  // output is reversed back below.
  const uint8_t s[3] = {uint8_t(255 - src[2]), uint8_t(255 - src[1]), uint8_t(255 - src[0])};
  const uint8_t b[3] = {uint8_t(255 - back[2]), uint8_t(255 - back[1]), uint8_t(255 - back[0])};
  int rgb[3];
  ZR_BlendRgbPixel(type, s, b, rgb);
  out[0] = 255 - rgb[2];
  out[1] = 255 - rgb[1];
  out[2] = 255 - rgb[0];
  // Black is not blended: luminosity takes it from the source, other types keep the backdrop's.
  out[3] = type == ZR_BLEND_LUMINOSITY ? src[3] : back[3];
}
