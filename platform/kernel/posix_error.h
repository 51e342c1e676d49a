// Win32 error codes for POSIX errno values, for the layer's calls that sit
// on system calls.
#pragma once

#include <new>

#include "zr_win/error.h"
#include "zr_win/types.h"

// The Win32 code for an errno value; `fallback` for values with no closer
// match (the read or write fault of the call in question, for instance).
DWORD ZrWin_ErrorFromErrno(int err, DWORD fallback);

// Sets the last error from errno (see above).
void ZrWin_SetLastErrorFromErrno(int err, DWORD fallback);

// Runs `body` for a call that fails as the system does when memory runs
// out: with ERROR_NOT_ENOUGH_MEMORY and `failed`, never with an exception
// into its caller.
template <typename T, typename Body>
T ZrWin_OrOutOfMemory(T failed, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return failed;
  }
}
