// GetVersionExA: the platform reports itself as an NT-class system, the
// version an unmanifested program sees on current Windows releases.
#include <cstring>

#include "zr_win/error.h"
#include "zr_win/version.h"

namespace {

constexpr DWORD kMajor = 6;
constexpr DWORD kMinor = 2;
constexpr DWORD kBuild = 9200;

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = kMajor;
  info->dwMinorVersion = kMinor;
  info->dwBuildNumber = kBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
    ex->wProductType = VER_NT_WORKSTATION;
  }
  return TRUE;
}
