// Run-time loaded libraries (LoadLibraryA, GetProcAddress, FreeLibrary) over
// the dynamic loader, and the module's file name.
//
// Windows library names map to the platform's: "name.dll" is "name.so" (a
// name without an extension gets ".so"). A name with a folder ("\" or "/")
// is loaded from that folder; a bare name ("crypt32.dll") only from the
// system folder, which holds the platform's own run-time-loaded libraries.
#pragma once

#include "zr_win/types.h"

typedef INT_PTR(WINAPI* FARPROC)();

HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Only names are supported, not ordinals (ERROR_PROC_NOT_FOUND).
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// The full path of the program's file (hModule null) or of a loaded
// library, in the ANSI code page / UTF-16. Returns the length copied without
// the terminator; a buffer that is too small gets the truncated, terminated
// path, the return value nSize and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The system folder (ANSI code page): the same contract for the buffer as
// GetModuleFileNameA, except that a buffer that is too small returns the
// size needed including the terminator and is left alone.
// The program's module handle for a null name (names of loaded libraries
// are not looked up: ERROR_MOD_NOT_FOUND). Module handles are the dynamic
// loader's: LoadLibraryA's result for a library.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// Sets the path GetModuleFileName reports for the program (a Linux path in
// UTF-8; tests place a program's files beside it); null returns to the
// program's real path.
void ZRPlatform_SetModuleFileName(const char* path);

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

// Sets the system folder (a Linux path in UTF-8); null restores the default.
// Without a call the environment variable ZR_SYSTEM_DIR is used when set,
// otherwise the folder the platform's run-time-loaded libraries were built
// into.
void ZRPlatform_SetSystemDirectory(const char* path);
