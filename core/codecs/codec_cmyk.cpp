// Profile-free CMYK to sRGB: interpolation in a 9x9x9x9 grid of RGB triples
// (grid step 32 per component), starting from the nearest grid point and
// moving along each axis towards the neighbouring point.
#include "core/codecs/codec_icc.h"

namespace {

const uint8_t kCmykGrid[9 * 9 * 9 * 9 * 3] = {
#include "core/codecs/codec_cmyk_grid.inc"
};

struct CmykCache {
  // Key 0 is c = m = y = k = 0 and the initial colour is white, so the cache is a valid entry from
  // the start and needs no flag.
  uint32_t key = 0;
  uint8_t rgb[3] = {255, 255, 255};
};
CmykCache g_CmykCache;

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

const uint8_t* Codec_CmykGrid() { return kCmykGrid; }

void Codec_CmykToSrgb(int c, int m, int y, int k, uint8_t& r, uint8_t& g, uint8_t& b) {
  // Clamping keeps the grid indices in range and each component within its own byte of the key.
  const int comp[4] = {Clamp255(c), Clamp255(m), Clamp255(y), Clamp255(k)};
  const uint32_t key = static_cast<uint32_t>(comp[0]) << 24 | comp[1] << 16 | comp[2] << 8 |
                       comp[3];
  if (key == g_CmykCache.key) {
    r = g_CmykCache.rgb[0];
    g = g_CmykCache.rgb[1];
    b = g_CmykCache.rgb[2];
    return;
  }
  static const int kStride[4] = {729, 81, 9, 1};
  int nearest[4], neighbour[4], weight[4];
  // In 8.8 fixed point a grid step is 8192. For 40, v = 10240, nearest = 1, neighbour = 2 and
  // weight = -2048. For 255, nearest is 8 and neighbour 7, so the index stays inside the grid.
  for (int i = 0; i < 4; ++i) {
    const int v = comp[i] << 8;
    nearest[i] = (v + 4096) >> 13;
    neighbour[i] = (v >> 13) == nearest[i] ? (v >> 13) + 1 : (v >> 13);
    weight[i] = (v - 8192 * nearest[i]) * (nearest[i] - neighbour[i]);
  }
  int base = 0;
  for (int i = 0; i < 4; ++i) base += nearest[i] * kStride[i];
  const uint8_t* centre = kCmykGrid + base * 3;
  uint8_t out[3];
  for (int ch = 0; ch < 3; ++ch) {
    const int gv = centre[ch];
    int sum = gv << 8;
    for (int i = 0; i < 4; ++i) {
      const int other = base + (neighbour[i] - nearest[i]) * kStride[i];
      const int nv = kCmykGrid[other * 3 + ch];
      // The weight is zero or negative, so this moves towards nv: -2048 / 32 = -64 of 256, a
      // quarter of the difference.
      sum += weight[i] * (gv - nv) / 32;
    }
    out[ch] = static_cast<uint8_t>(sum < 0 ? 0 : (sum >> 8 > 255 ? 255 : sum >> 8));
  }
  g_CmykCache.key = key;
  for (int ch = 0; ch < 3; ++ch) g_CmykCache.rgb[ch] = out[ch];
  r = out[0];
  g = out[1];
  b = out[2];
}
