// Internal to the formatting of byte strings.
#pragma once

#include <cstdint>

// UTF-16 text to bytes in the ANSI code page, as the %S, %ls and %C
// conversions print it. Writes at most dst_size bytes and returns the number
// of bytes of the whole conversion (so dst_size 0 measures).
int32_t ZR_FormatWideToAnsi(const char16_t* src, int32_t units, char* dst, int32_t dst_size);
