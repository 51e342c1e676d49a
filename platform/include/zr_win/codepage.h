// Code pages: conversion between multi-byte text and UTF-16, and the ANSI
// code page of the process.
//
// The code pages known here are UTF-8 (CP_UTF8), Windows-1252 and the East
// Asian double-byte code pages 932, 936, 949 and 950. CP_ACP and
// CP_THREAD_ACP stand for the ANSI code page, which is a setting of this
// layer: UTF-8 unless configured otherwise (see ZRPlatform_SetACP).
//
// Bad input follows Windows: with flags 0 an invalid or incomplete multi-byte
// sequence becomes U+FFFD and a UTF-16 unit without a mapping becomes the
// default character ('?', or the caller's); with MB_ERR_INVALID_CHARS (or
// WC_ERR_INVALID_CHARS for UTF-8) the call fails with
// ERROR_NO_UNICODE_TRANSLATION instead.
#pragma once

#include "zr_win/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Returns the number of UTF-16 units written (or needed, when
// cchWideChar is 0), or 0 on failure with the reason in GetLastError.
// cbMultiByte -1 converts up to and including the terminating NUL.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                        int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);

// Returns the number of bytes written (or needed, when cbMultiByte is 0), or
// 0 on failure. cchWideChar -1 converts up to and including the terminating
// NUL. lpDefaultChar and lpUsedDefaultChar must be null for CP_UTF8; when the
// ANSI code page (CP_ACP) is UTF-8 they are accepted, the default character
// is not used, and lpUsedDefaultChar tells whether a lone surrogate was
// written as U+FFFD.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                        int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                        LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// The ANSI code page (65001 by default).
UINT GetACP();
BOOL IsValidCodePage(UINT CodePage);
// TRUE when the byte starts a two-byte character in the code page.
BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
BOOL IsDBCSLeadByte(BYTE TestChar);

// Sets the ANSI code page of the process: CP_UTF8, 1252, 932, 936, 949 or
// 950. Without a call, the environment variable ZR_ANSI_CODEPAGE (a number)
// is read once; when absent or unusable the code page is CP_UTF8. Returns
// FALSE, leaving the setting unchanged, for a code page not listed.
BOOL ZRPlatform_SetACP(UINT CodePage);
