// The wide-text conversion of byte-string formatting: through the platform's
// ANSI code page where the platform layer has code pages, else UTF-8 (the
// platform's default ANSI code page).
#include "core/foundation/zr_format_p.h"

#if __has_include("zr_win/codepage.h")
#include <windows.h>
#define ZR_FORMAT_HAVE_CODEPAGE 1
#endif

#include <cstring>
#include <new>

int32_t ZR_FormatWideToAnsi(const char16_t* src, int32_t units, char* dst, int32_t dst_size) {
  if (!src || units <= 0) return 0;
#ifdef ZR_FORMAT_HAVE_CODEPAGE
  int needed = WideCharToMultiByte(CP_ACP, 0, src, units, nullptr, 0, nullptr, nullptr);
  if (needed <= 0 || dst_size <= 0) return needed > 0 ? needed : 0;
  if (needed <= dst_size) {
    WideCharToMultiByte(CP_ACP, 0, src, units, dst, dst_size, nullptr, nullptr);
  } else {
    // Never write more than asked for: convert whole, then copy a prefix.
    char* tmp = new (std::nothrow) char[size_t(needed)];
    if (!tmp) return 0;
    WideCharToMultiByte(CP_ACP, 0, src, units, tmp, needed, nullptr, nullptr);
    memcpy(dst, tmp, size_t(dst_size));
    delete[] tmp;
  }
  return needed;
#else
  int32_t out = 0;
  auto put = [&](unsigned char b) {
    if (out < dst_size) dst[out] = char(b);
    ++out;
  };
  for (int32_t i = 0; i < units; ++i) {
    uint32_t u = src[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && src[i + 1] >= 0xDC00 &&
        src[i + 1] < 0xE000) {
      uint32_t v = 0x10000 + ((u & 0x3FF) << 10) + (src[i + 1] & 0x3FF);
      ++i;
      put(0xF0 | (v >> 18));
      put(0x80 | ((v >> 12) & 0x3F));
      put(0x80 | ((v >> 6) & 0x3F));
      put(0x80 | (v & 0x3F));
    } else if (u >= 0xD800 && u < 0xE000) {
      put(0xEF);  // lone surrogate: U+FFFD
      put(0xBF);
      put(0xBD);
    } else if (u < 0x80) {
      put(u);
    } else if (u < 0x800) {
      put(0xC0 | (u >> 6));
      put(0x80 | (u & 0x3F));
    } else {
      put(0xE0 | (u >> 12));
      put(0x80 | ((u >> 6) & 0x3F));
      put(0x80 | (u & 0x3F));
    }
  }
  return out;
#endif
}
