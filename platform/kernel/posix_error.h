// Win32 error codes for POSIX errno values, for the layer's calls that sit
// on system calls.
#pragma once

#include "zr_win/types.h"

// The Win32 code for an errno value; `fallback` for values with no closer
// match (the read or write fault of the call in question, for instance).
DWORD ZrWin_ErrorFromErrno(int err, DWORD fallback);

// Sets the last error from errno (see above).
void ZrWin_SetLastErrorFromErrno(int err, DWORD fallback);
