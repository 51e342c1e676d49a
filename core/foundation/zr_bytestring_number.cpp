// Integer and float to text.
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_geometry.h"

#include <cmath>

// Digits are produced last first, so they fill scratch from its end and are then copied to the
// front of buf. No terminator is written; the returned length marks the end.
int ZR_FormatInteger(int value, char* buf, uint32_t flags) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char* digits = (flags & ZR_FORMAT_CAPITAL) ? kUpper : kLower;
  const uint32_t base = (flags & ZR_FORMAT_HEX) ? 16 : 10;
  char scratch[32];
  int pos = 32;
  uint32_t magnitude = static_cast<uint32_t>(value);
  bool negative = (flags & ZR_FORMAT_SIGNED) && value < 0;
  // Negating in unsigned arithmetic also covers the smallest int: -2147483648 becomes 2147483648
  // with no signed overflow.
  if (negative) magnitude = 0u - magnitude;
  do {
    scratch[--pos] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude);
  if (negative) scratch[--pos] = '-';
  int len = 32 - pos;
  memcpy(buf, scratch + pos, size_t(len));
  return len;
}

CZR_ByteString CZR_ByteString::FormatInteger(int value, uint32_t flags) {
  char buf[32];
  int len = ZR_FormatInteger(value, buf, flags);
  return CZR_ByteString(buf, len);
}

int ZR_FormatFloat(float value, char* buf) {
  if (value == 0) {
    buf[0] = '0';
    buf[1] = 0;
    return 1;
  }
  float magnitude = std::fabs(value);
  int scale = 1;
  int rounded = ZR_Round(magnitude);
  // Scales by ten until the rounded value has at least six digits or scale reaches 1000000. 1.5
  // stops at scale 100000 with 150000, which splits into 1 and the fraction 50000.
  while (rounded < 100000 && scale != 1000000) {
    scale *= 10;
    float scaled = magnitude * static_cast<float>(scale);
    rounded = ZR_Round(scaled);
  }
  // Tested before the sign is written, so a tiny negative value gives 0 and not -0.
  if (rounded == 0) {
    buf[0] = '0';
    buf[1] = 0;
    return 1;
  }
  int len = 0;
  if (value < 0) buf[len++] = '-';
  len += ZR_FormatInteger(rounded / scale, buf + len, 0);
  int fraction = rounded % scale;
  if (fraction) {
    buf[len++] = '.';
    // Starting at the highest decimal place keeps leading zeros, and stopping at a zero remainder
    // drops trailing ones: 50000 at scale 1000000 gives 0, then 5, so 0.05.
    for (int d = scale / 10; fraction; d /= 10) {
      buf[len++] = char('0' + fraction / d);
      fraction %= d;
    }
  }
  return len;
}
