// The wide-text conversion of byte-string formatting: UTF-16 to the process's
// ANSI code page, through the platform's code-page layer.
#include <windows.h>

#include <cstring>
#include <new>

#include "core/foundation/zr_format_p.h"

int32_t ZR_FormatWideToAnsi(const char16_t* src, int32_t units, char* dst, int32_t dst_size) {
  if (!src || units <= 0) return 0;
  int needed = WideCharToMultiByte(CP_ACP, 0, src, units, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return 0;
  if (dst_size <= 0) return needed;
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
}
