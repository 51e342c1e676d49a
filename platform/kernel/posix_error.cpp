/*
 * Folds errno values into a smaller set of Win32 codes, with the caller's fallback answering for
 * whatever has no case.
 */
#include "platform/kernel/posix_error.h"

#include <cerrno>

#include "zr_win/error.h"
#include "zr_win/file.h"

DWORD ZrWin_ErrorFromErrno(int err, DWORD fallback) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_INVALID_NAME;
    // An exhausted quota is reported as a full disk; the guard keeps this building where EDQUOT is
    // not defined.
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // EIO, for one, lands here: a read that passes its read fault as `fallback` gets that code
    // back.
    default: return fallback;
  }
}

void ZrWin_SetLastErrorFromErrno(int err, DWORD fallback) {
  SetLastError(ZrWin_ErrorFromErrno(err, fallback));
}
