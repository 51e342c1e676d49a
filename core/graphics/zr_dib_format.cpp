// Format codes, channel offsets and colour splitting.
#include "core/graphics/zr_dib.h"

bool ZR_IsValidDIBFormat(uint32_t format) {
  switch (format) {
    case ZR_DIB_1BPP_RGB:
    case ZR_DIB_8BPP_RGB:
    case ZR_DIB_RGB:
    case ZR_DIB_RGB32:
    case ZR_DIB_1BPP_MASK:
    case ZR_DIB_8BPP_MASK:
    case ZR_DIB_8BPP_RGBA:
    case ZR_DIB_RGBA:
    case ZR_DIB_ARGB:
    case ZR_DIB_1BPP_CMYK:
    case ZR_DIB_8BPP_CMYK:
    case ZR_DIB_8BPP_CMYKA:
    case ZR_DIB_CMYK:
    case ZR_DIB_CMYKA:
      return true;
    default:
      return false;
  }
}

int ZR_DIBChannelOffset(int channel) {
  // Red, green and blue of B, G, R(, A) pixels; C, M, Y, K bytes; alpha last.
  static const int kOffsets[9] = {0, 2, 1, 0, 0, 1, 2, 3, 3};
  return channel >= 0 && channel <= 8 ? kOffsets[channel] : 0;
}

void ZR_SplitArgb(uint32_t argb, int& a, int& r, int& g, int& b) {
  a = static_cast<int>(argb >> 24);
  r = static_cast<int>((argb >> 16) & 0xFF);
  g = static_cast<int>((argb >> 8) & 0xFF);
  b = static_cast<int>(argb & 0xFF);
}

void ZR_ArgbToColorref(uint32_t argb, int& alpha, uint32_t& colorref) {
  alpha = static_cast<int>(argb >> 24);
  colorref = ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
}
