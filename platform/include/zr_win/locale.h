// The user-interface language as Windows reports it (a LANGID: primary
// language in the low 10 bits, sub-language above).
//
// Both calls answer from the environment variable LANG ("de_DE.UTF-8":
// language "de", region "DE"): the languages the programs distinguish get
// their Windows ids, anything else (also "C", "POSIX" or no LANG) is
// English (United States), 1033. ZRPlatform_SetUILanguage overrides them.
#pragma once

#include "zr_win/types.h"

typedef WORD LANGID;

#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

LANGID GetSystemDefaultUILanguage();
LANGID GetUserDefaultUILanguage();

// The LANGID of a POSIX locale name ("zh_TW.UTF-8"); 1033 for the rest.
LANGID ZRPlatform_LangIdFromLocale(const char* locale);
// Sets the system and user UI languages; 0 returns either to LANG.
void ZRPlatform_SetUILanguage(LANGID system_language, LANGID user_language);
