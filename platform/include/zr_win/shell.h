// Starting programs and opening documents: ShellExecuteW/ExW, CreateProcessW
// with process and thread handles, the user's folders, the Windows folder and
// LoadLibraryW.
//
// Command lines are split into argument vectors by the Windows rules (blanks
// separate; double quotes group; 2n backslashes before a quote give n and
// the quote acts, 2n+1 give n and a literal quote); no shell is involved.
#pragma once

#include "zr_win/types.h"
#include "zr_win/user.h"
#include "zr_win/registry.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif
#define SW_SHOWDEFAULT 10
#define STILL_ACTIVE 259
#define SE_ERR_NOASSOC 31
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_APPDATA 0x001a
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400

#define SE_ERR_FNF 2
#define SE_ERR_OOM 8
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5

typedef struct _SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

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

// CSIDL_LOCAL_APPDATA: $XDG_DATA_HOME, else ~/.local/share (UTF-16 path,
// MAX_PATH units with the terminator). The folder is not created.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE token, DWORD flags, LPWSTR path);

// A program named "NAME.exe" is started from the program's folder (NAME.exe
// or NAME) or PATH with the parameters split into arguments: 42 when
// started, 2 when not found. Any other target (a URL, a "mailto:" address, a
// document) is handed as the one argument to the desktop's opener
// (ZR_URL_OPENER, by default xdg-open), which is given 5 s: exit 0, or still
// running, gives 42; exit 2 gives 2; another exit or a missing opener gives
// 31 (no association).
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);

// The same (verbs: null or "open"; another verb gives 31); with
// SEE_MASK_NOCLOSEPROCESS, the started process's handle (WaitForSingleObject,
// GetExitCodeProcess, CloseHandle). FALSE when the result is not 42.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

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
