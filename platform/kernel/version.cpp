// GetVersionExA/W: the platform reports itself as an NT-class system, by
// default the version an unmanifested program sees on current Windows
// releases.
#include <atomic>
#include <cstring>

#include "zr_win/error.h"
#include "zr_win/version.h"

namespace {

// These stand in whenever g_version is 0.
constexpr DWORD kMajor = 6;
constexpr DWORD kMinor = 2;
constexpr DWORD kBuild = 9200;

// major << 48 | minor << 32 | build; 0 for the default.
std::atomic<uint64_t> g_version{0};

template <class Info, class InfoEx>
BOOL FillVersion(Info* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  // The size the caller filled in tells which of the two structures it passed; any other size is
  // refused before a byte is written.
  if (size != sizeof(Info) && size != sizeof(InfoEx)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const uint64_t set = g_version.load();
  // Clearing wipes the size field too, so it is put back from the copy; only the stated number of
  // bytes is touched.
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = set ? static_cast<DWORD>(set >> 48) : kMajor;
  // For 7, 3, 100 the packed value is 0x0007000300000064; shifted by 32 it leaves 0x00070003, and
  // the mask drops the major half to give 3.
  info->dwMinorVersion = set ? static_cast<DWORD>(set >> 32) & 0xFFFF : kMinor;
  info->dwBuildNumber = set ? static_cast<DWORD>(set) : kBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (size == sizeof(InfoEx)) reinterpret_cast<InfoEx*>(info)->wProductType = VER_NT_WORKSTATION;
  return TRUE;
}

}  // namespace

void ZRPlatform_SetVersion(DWORD major, DWORD minor, DWORD build) {
  // A major of 0 goes back to the default, whatever the other two are.
  g_version = major == 0 ? 0
                         : (static_cast<uint64_t>(major & 0xFFFF) << 48 |
                            static_cast<uint64_t>(minor & 0xFFFF) << 32 | build);
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  return FillVersion<OSVERSIONINFOA, OSVERSIONINFOEXA>(info);
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  return FillVersion<OSVERSIONINFOW, OSVERSIONINFOEXW>(info);
}
