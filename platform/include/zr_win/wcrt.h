// The C runtime's string routines as the system calls them: the wide ones
// over 16-bit WCHAR (char16_t) text, never the 32-bit wchar_t of Linux, and
// the byte case routines that Linux lacks.
//
// Case folding is that of the C runtime's default "C" locale: ASCII letters
// only. Formatting follows the Windows C runtime: in the wide functions "%s"
// and "%c" take wide text and "%S", "%hs", "%C" and "%hc" byte text (read in
// the ANSI code page); the size prefix "l" means 32 bits as on Windows, "ll",
// "I64", "I", "z", "t" and "j" mean 64 bits; "L" with a floating conversion
// reads a double; "%p" writes the pointer as 16 upper-case hexadecimal
// digits; "%n" stores nothing.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "zr_win/types.h"

size_t wcslen(const WCHAR* s);
size_t wcsnlen(const WCHAR* s, size_t max);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
WCHAR* wcscpy(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, size_t n);
WCHAR* wcscat(WCHAR* dst, const WCHAR* src);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find);
WCHAR* wcsstr(WCHAR* s, const WCHAR* find);
WCHAR* _wcsupr(WCHAR* s);
WCHAR* _wcslwr(WCHAR* s);
WCHAR* _wcsdup(const WCHAR* s);  // released with free

// Decimal parsing: leading blanks (tab to carriage return, space) skipped,
// an optional sign, then decimal digits up to the first other character.
// _wtoi and _wtol saturate at the 32-bit limits (errno ERANGE). (wcstol and
// its kin are not declared over WCHAR: the C++ library takes the addresses
// of the wchar_t ones, which an overload would make ambiguous.)
int _wtoi(const WCHAR* s);
LONG _wtol(const WCHAR* s);
double _wtof(const WCHAR* s);

// Formatting. vswprintf and swprintf write at most count - 1 units and a
// terminator; they return the number of units written, or -1 when the text
// did not fit (the buffer then holds what fitted, terminated). _vscwprintf
// and _scwprintf return the length the text needs, terminator excluded.
int vswprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _vscwprintf(const WCHAR* format, va_list args);
int _scwprintf(const WCHAR* format, ...);

// 0 when the file exists (mode 0) and allows reading (4), writing (2) or
// both (6); -1 with errno set otherwise.
int _waccess(const WCHAR* path, int mode);

// Byte case routines (ASCII letters only; they stop at the terminator).
char* _strlwr(char* s);
char* strlwr(char* s);
char* _strupr(char* s);
char* strupr(char* s);
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);
