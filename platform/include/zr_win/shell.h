// Starting programs and opening documents: ShellExecuteW, CreateProcessW
// with process and thread handles, the Windows folder and LoadLibraryW.
//
// Command lines are split into argument vectors by the Windows rules (blanks
// separate; double quotes group; 2n backslashes before a quote give n and
// the quote acts, 2n+1 give n and a literal quote); no shell is involved.
#pragma once

#include "zr_win/types.h"
#include "zr_win/user.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif
#define SW_SHOWDEFAULT 10
#define STILL_ACTIVE 259
#define SE_ERR_NOASSOC 31

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

struct _SECURITY_ATTRIBUTES;

extern "C" {

// A program named "NAME.exe" is started from the program's folder (NAME.exe
// or NAME) or PATH with the parameters split into arguments: 42 when
// started, 2 when not found. Any other target (a URL, a "mailto:" address, a
// document) is handed as the one argument to the desktop's opener
// (ZR_URL_OPENER, by default xdg-open), which is given 5 s: exit 0, or still
// running, gives 42; exit 2 gives 2; another exit or a missing opener gives
// 31 (no association).
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);

// The first argument of the command line (or lpApplicationName) is the
// program: a path, or a name found on PATH. Handles of the new process and
// of its thread are returned; both are closed with CloseHandle.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                    struct _SECURITY_ATTRIBUTES* lpProcessAttributes,
                    struct _SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles,
                    DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

// ZR_WINDOWS_DIR, by default the platform's "windows" folder of the build.
UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);

}  // extern "C"

// LoadLibraryA's rules for a UTF-16 name (the module functions have C++
// linkage, as the module header declares them).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);

// The arguments of a command line by the Windows rules; the first as a
// program name (quotes group, backslashes are plain) when `program_first`.
#include <string>
#include <vector>
std::vector<std::u16string> ZRPlatform_SplitCommandLine(const std::u16string& line,
                                                        bool program_first);

// Process objects alive (handles not yet closed), for tests.
int ZRPlatform_LiveProcessObjects();
