// The registry: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT
// kept together in one text file of the ".reg" format ("Windows Registry
// Editor Version 5.00"). Every call reads the file afresh, and every change
// rewrites it atomically under a lock, so several processes share one store.
//
// The file's location is a setting: ZRPlatform_SetRegistryPath, else the
// environment variable ZR_REGISTRY, else ~/.config/zr-platform/registry.reg.
// Key and value names ignore case. Calls return ERROR_SUCCESS or a Win32
// error code; a change that cannot be saved fails with the error of the
// save and leaves the store as it was.
#pragma once

#include "zr_win/types.h"
#include "zr_win/error.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

// Access rights are accepted and not enforced.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif

struct _SECURITY_ATTRIBUTES;

extern "C" {

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult);
// Opens the key, creating it and the keys above it when missing; the
// class, options and security are accepted and ignored.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        const struct _SECURITY_ATTRIBUTES* lpSecurityAttributes,
                        PHKEY phkResult, LPDWORD lpdwDisposition);
// The value's type and data. With a null lpData only the size is given;
// a buffer that is too small gives ERROR_MORE_DATA and the size needed.
// Data comes back as stored: texts are not terminated when they were
// stored without a terminator. A null or empty name is the key's default.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
LSTATUS RegCloseKey(HKEY hKey);

}  // extern "C"

// Sets the registry file (a Linux path in UTF-8) for this process and for
// the programs it starts (the environment variable ZR_REGISTRY is set to
// it); null returns to the default.
void ZRPlatform_SetRegistryPath(const char* path);

// The ".reg" form (UTF-16LE with a byte-order mark) of a key named in full
// ("HKEY_CURRENT_USER\Software\...", also HKCU, HKLM, HKCR) and its
// subkeys, read from the registry file; false when the key is missing or
// its root unknown. What regedit's /e writes.
#include <vector>
bool ZRPlatform_ExportRegistryKey(const WCHAR* key, std::vector<uint8_t>* out);
