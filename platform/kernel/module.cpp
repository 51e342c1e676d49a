/*
 * Offers the Windows module calls on top of the dynamic loader, whose handles serve directly as
 * HMODULE values. Loading turns the name into a UTF-8 path, maps it to a Linux file name, puts the
 * system directory before a bare name and calls dlopen. The file name queries go the other way,
 * from a handle to a UTF-8 path and then to the caller's encoding and buffer. The system directory
 * and the program's path can be overridden, and both overrides share one lock.
 */
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel/path.h"
#include "platform/kernel/posix_error.h"
#include "zr_win/codepage.h"
#include "zr_win/error.h"
#include "zr_win/module.h"

#ifndef ZR_PLATFORM_SYSTEM_DIR
#define ZR_PLATFORM_SYSTEM_DIR "/usr/lib/zr_platform"
#endif

namespace {

// Guards both pointers below. The setters delete the old string, so readers must copy the text
// while they hold this.
std::mutex g_system_dir_lock;
std::string* g_system_dir = nullptr;  // set by ZRPlatform_SetSystemDirectory
std::string* g_program_path = nullptr;  // set by ZRPlatform_SetModuleFileName

std::string SystemDirectory() {
  std::lock_guard<std::mutex> hold(g_system_dir_lock);
  if (g_system_dir) return *g_system_dir;
  // The environment comes second, after a directory set by the program and before the built-in
  // one; an empty variable counts as unset.
  const char* env = getenv("ZR_SYSTEM_DIR");
  if (env && *env) return env;
  return ZR_PLATFORM_SYSTEM_DIR;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Linux file name of a Windows library name (already with "/" separators).
std::string MapLibraryName(const std::string& path) {
  // Only the part after the last slash is mapped, so a dot in a folder name is not taken for an
  // extension: a.b/foo becomes a.b/foo.so.
  const size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string mapped;
  // The suffix is matched in any case and the rest of the name keeps its own: Foo.DLL becomes
  // Foo.so, while foo.drv stays as it is.
  if (EndsWithNoCase(file, ".dll")) {
    mapped = file.substr(0, file.size() - 4) + ".so";
  } else if (!file.empty() && file.back() == '.') {
    mapped = file.substr(0, file.size() - 1);  // a trailing dot: no extension
  } else if (file.find('.') == std::string::npos) {
    mapped = file + ".so";
  } else {
    mapped = file;
  }
  return folder + mapped;
}

// Copies text into a caller buffer with the GetModuleFileName contract.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A cut copy returns size itself, which a full copy never does, as it returns at most size - 1.
  // Ten characters into a buffer of 5 give four characters, the terminator and the result 5.
  if (text.size() + 1 > size) {
    memcpy(buffer, text.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// UTF-8 path of the program or of a loaded library.
bool ModulePath(HMODULE module, std::string* out) {
  // Null and the program's own handle both mean the program, whose path may have been overridden.
  if (!module || module == GetModuleHandleW(nullptr)) {
    {
      std::lock_guard<std::mutex> hold(g_system_dir_lock);
      if (g_program_path) {
        *out = *g_program_path;
        return true;
      }
    }
    char buf[PATH_MAX];
    // readlink writes no terminator, so the path is taken by the count it returns.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return false;
    out->assign(buf, static_cast<size_t>(n));
    return true;
  }
  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return false;
  out->assign(map->l_name);
  return !out->empty();
}

// UTF-8 to the ANSI code page (identity when it is UTF-8).
bool ToAnsi(const std::string& utf8, std::string* out) {
  if (GetACP() == CP_UTF8) {
    *out = utf8;
    return true;
  }
  // The conversion goes through UTF-16, each half called twice: once to learn the length, once to
  // fill a string of that length. Lengths are passed explicitly, so no terminator is counted.
  const int wn = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // A count of zero means failure for a text with content, but is the right answer for an empty
  // one.
  if (wn <= 0) return utf8.empty() ? (out->clear(), true) : false;
  std::u16string wide(static_cast<size_t>(wn), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), wn);
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), wn, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wn, out->data(), n, nullptr, nullptr);
  return true;
}

}  // namespace

void ZRPlatform_SetSystemDirectory(const char* path) {
  std::lock_guard<std::mutex> hold(g_system_dir_lock);
  delete g_system_dir;
  // Null drops the override, so that SystemDirectory goes back to the environment variable or the
  // built-in directory.
  g_system_dir = path ? new std::string(path) : nullptr;
}

void ZRPlatform_SetModuleFileName(const char* path) {
  std::lock_guard<std::mutex> hold(g_system_dir_lock);
  delete g_program_path;
  g_program_path = path ? new std::string(path) : nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  // Only the program itself can be asked for; a name is reported as not found even when that
  // library is loaded.
  if (lpModuleName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The dynamic loader's handle of the program (its link map), the kind of
  // handle LoadLibraryA gives for a library.
  static HMODULE program = static_cast<HMODULE>(dlopen(nullptr, RTLD_NOW));
  return program;
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  return ZrWin_OrOutOfMemory<HMODULE>(nullptr, [&]() -> HMODULE {
    std::string path;
    if (!ZrPath_FromAnsi(lpLibFileName, &path)) return nullptr;
    path = MapLibraryName(path);
    // With a slash in it, dlopen takes the path as it stands and does not search the library
    // folders. With the default directory, foo.dll ends up as /usr/lib/zr_platform/foo.so.
    if (path.find('/') == std::string::npos) path = SystemDirectory() + "/" + path;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return static_cast<HMODULE>(handle);
  });
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  return ZrWin_OrOutOfMemory<HMODULE>(nullptr, [&]() -> HMODULE {
    std::string path;
    if (!ZrPath_FromWide(lpLibFileName, &path)) return nullptr;
    path = MapLibraryName(path);
    if (path.find('/') == std::string::npos) path = SystemDirectory() + "/" + path;
    // Modules loaded for their resources stay mapped after FreeLibrary: the
    // resource table keeps pointers into their data, registered once when
    // they are first loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return static_cast<HMODULE>(handle);
  });
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // A null handle is RTLD_DEFAULT to dlsym, which would search the program and its global
  // libraries instead of failing.
  if (!hModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Values below 0x10000 are ordinals, which the platform's libraries lack.
  if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* sym = dlsym(hModule, lpProcName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  // dlclose drops one reference, so a library loaded twice has to be freed twice.
  if (!hLibModule || dlclose(hLibModule) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string utf8, ansi;
  if (!ModulePath(hModule, &utf8)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!ToAnsi(utf8, &ansi)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return CopyOut(ansi, lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string utf8;
  if (!ModulePath(hModule, &utf8)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // nSize counts UTF-16 units, not bytes, hence the multiplication in the copies. The result
  // follows the same rule as CopyOut: nSize when the path was cut, otherwise its length without
  // the terminator.
  if (wide.size() + 1 > nSize) {
    memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(WCHAR));
    lpFilename[nSize - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  memcpy(lpFilename, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size());
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return ZrWin_OrOutOfMemory<UINT>(0, [&]() -> UINT {
    std::string ansi;
    if (!ToAnsi(SystemDirectory(), &ansi)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    // Unlike the file name calls, a short buffer is left untouched and the size needed, terminator
    // included, is returned. For a path of 20 bytes, uSize 20 gives 21 and writes nothing, while
    // uSize 21 copies it and gives 20.
    if (!lpBuffer || ansi.size() + 1 > uSize) return static_cast<UINT>(ansi.size() + 1);
    memcpy(lpBuffer, ansi.c_str(), ansi.size() + 1);
    return static_cast<UINT>(ansi.size());
  });
}
