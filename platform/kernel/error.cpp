/*
 * Keeps one last-error code per thread, starting at zero.
 */
#include "zr_win/error.h"

namespace {
thread_local DWORD g_last_error = 0;
}

DWORD GetLastError() { return g_last_error; }
void SetLastError(DWORD code) { g_last_error = code; }
