// The C runtime's wide file test.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/kernel/path.h"
#include "zr_win/wcrt.h"

int _waccess(const WCHAR* path, int mode) {
  std::string name;
  if (!ZrPath_FromWide(path, &name)) {
    errno = ENOENT;
    return -1;
  }
  // Windows knows existence (0), write (2), read (4) and both (6).
  int how = F_OK;
  if (mode & 2) how |= W_OK;
  if (mode & 4) how |= R_OK;
  return access(name.c_str(), how) == 0 ? 0 : -1;
}
