// Windows path names to Linux path names: wide names are UTF-16 and become
// UTF-8; byte names are in the ANSI code page; "\" separators become "/".
#pragma once

#include <string>

#include "zr_win/types.h"

// Each returns false with the last error set (ERROR_INVALID_PARAMETER for a
// null name, ERROR_PATH_NOT_FOUND for an empty one, ERROR_INVALID_NAME for a
// name that cannot be converted).
bool ZrPath_FromWide(LPCWSTR name, std::string* out);
bool ZrPath_FromAnsi(LPCSTR name, std::string* out);
