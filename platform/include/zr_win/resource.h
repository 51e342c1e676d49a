// Resources of a module: dialogs, string tables, icons, cursors, bitmaps
// and custom types, compiled from the program's .rc file into the program
// (scripts/rc/zr_rc.py, through the CMake call zr_add_resources) and kept
// per module handle from the start: the program and every library it loads
// have their own. Names and types are numbers (MAKEINTRESOURCEW) or texts,
// which compare ignoring case.
#pragma once

#include "zr_win/types.h"
#include "zr_win/error.h"

typedef struct HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;

#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

extern "C" {

// A null module is the program.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL FreeResource(HGLOBAL hResData);  // nothing to free: FALSE as on Windows

// The string-table entry; with cchBufferMax 0 the buffer receives a
// read-only pointer to the (unterminated) text. Returns the units copied
// without the terminator, 0 when there is no such string.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

}  // extern "C"

// One compiled resource: type and name as text (null for a number) or
// number, and the bytes.
struct ZRResourceEntry {
  const char16_t* type_name;
  unsigned type_id;
  const char16_t* name;
  unsigned name_id;
  const unsigned char* data;
  unsigned size;
};

// Registers the compiled resources of the module that holds `anchor` (an
// address inside it); called by the generated source at start-up.
bool ZRPlatform_RegisterModuleResources(const void* anchor, const ZRResourceEntry* entries,
                                        unsigned count);

// Adds a copy of the bytes as a resource of the module (null: the program)
// under the type and name; a resource of the same type and name is
// replaced. FALSE when out of memory.
BOOL ZRPlatform_AddResource(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, const void* data,
                            DWORD size);
