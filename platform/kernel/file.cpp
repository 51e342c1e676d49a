// Win32 file calls over POSIX file descriptors.
#include "zr_win/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/kernel/kernel_object.h"
#include "platform/kernel/path.h"
#include "platform/kernel/posix_error.h"

namespace {

// Owns one POSIX descriptor together with the access it was opened for. The access is kept here so
// that the calls below can refuse with ERROR_ACCESS_DENIED before they reach the system.
class ZrFileObject : public ZrKernelObject {
 public:
  ZrFileObject(int fd, bool can_read, bool can_write)
      : fd_(fd), can_read_(can_read), can_write_(can_write) {}
  ~ZrFileObject() override { close(fd_); }
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to another file.
  ZrFileObject(const ZrFileObject&) = delete;
  ZrFileObject& operator=(const ZrFileObject&) = delete;

  int fd() const { return fd_; }
  bool can_read() const { return can_read_; }
  bool can_write() const { return can_write_; }

 private:
  int fd_;
  bool can_read_;
  bool can_write_;
};

// Largest piece handed to one read() or write() call.
constexpr size_t kMaxPiece = 0x7FFFF000;

// ENOENT means a missing file when the folder exists, else a missing path.
DWORD NotFoundError(const std::string& path) {
  // For "/a/b.txt" the parent is "/a". For "/b.txt" the slash is at 0 and substr would give an
  // empty string, hence the explicit "/". A bare "b.txt" lies in the current folder, so only the
  // file can be missing.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// Takes the error as a value because the stat() in NotFoundError may overwrite errno.
void SetOpenError(int err, const std::string& path) {
  if (err == ENOENT)
    SetLastError(NotFoundError(path));
  else
    ZrWin_SetLastErrorFromErrno(err, ERROR_ACCESS_DENIED);
}

// Repeats an open() that a signal interrupted. The mode 0666, reduced by the process's umask,
// matters only when flags contain O_CREAT. On failure errno is still that of the last open(),
// which OpenPath relies on.
int OpenNoInterrupt(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Both CreateFile variants end here. Only GENERIC_READ and GENERIC_WRITE are looked at. With
// neither, the file is opened O_RDONLY but can_read stays false, so its size can be queried while
// ReadFile is refused. Success also sets the last error: ERROR_ALREADY_EXISTS when CREATE_ALWAYS
// or OPEN_ALWAYS found the file, otherwise ERROR_SUCCESS.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD disposition) {
  bool can_read = (access & GENERIC_READ) != 0;
  bool can_write = (access & GENERIC_WRITE) != 0;
  int flags = O_CLOEXEC | (can_write ? (can_read ? O_RDWR : O_WRONLY) : O_RDONLY);

  // Dispositions that open an existing file or create a new one first try
  // the existing file, so the caller can be told which happened.
  bool existed = false;
  int fd = -1;
  switch (disposition) {
    case CREATE_NEW:
      // O_EXCL makes the check for an existing file and the creation one atomic step.
      fd = OpenNoInterrupt(path.c_str(), flags | O_CREAT | O_EXCL);
      break;
    case OPEN_EXISTING:
      fd = OpenNoInterrupt(path.c_str(), flags);
      break;
    case TRUNCATE_EXISTING:
      if (!can_write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      fd = OpenNoInterrupt(path.c_str(), flags | O_TRUNC);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      int extra = disposition == CREATE_ALWAYS ? O_TRUNC : 0;
      // Each round tries the existing file, then an exclusive creation; losing the race to another
      // creator (EEXIST) starts a new round. The bound ends cases where both keep failing, such as
      // a dangling symbolic link, for which the plain open gives ENOENT and the exclusive one
      // EEXIST.
      for (int attempt = 0; attempt < 8; ++attempt) {
        fd = OpenNoInterrupt(path.c_str(), flags | extra);
        if (fd >= 0) {
          existed = true;
          break;
        }
        if (errno != ENOENT) break;
        fd = OpenNoInterrupt(path.c_str(), flags | O_CREAT | O_EXCL);
        if (fd >= 0 || errno != EEXIST) break;  // EEXIST: created meanwhile
      }
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    SetOpenError(errno, path);
    return INVALID_HANDLE_VALUE;
  }
  // A file this call made goes again when the call fails after all.
  const bool created = !existed && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING;

  // A folder is not a file (Windows opens folders only with backup semantics).
  struct stat st;
  // Needed because open() accepts a folder when the flags are O_RDONLY.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  std::shared_ptr<ZrFileObject> file;
  // If the allocation throws, no object owns the descriptor yet, so it is closed by hand. Once
  // make_shared has succeeded, the destructor does it.
  try {
    file = std::make_shared<ZrFileObject>(fd, can_read, can_write);
  } catch (const std::bad_alloc&) {
    close(fd);
    if (created) unlink(path.c_str());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = ZrKernel_Register(file);
  if (!handle) {
    file.reset();  // closes the file
    if (created) unlink(path.c_str());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Gives null when the handle yields no file object; callers then return FALSE and set no error
// themselves. The shared pointer keeps the descriptor open until the calling function ends, even
// if the handle is dropped on another thread meanwhile.
std::shared_ptr<ZrFileObject> LookupFile(HANDLE handle) {
  return ZrKernel_LookupAs<ZrFileObject>(handle);
}

// True means the call must fail, with the last error already set. Reads and writes here are
// synchronous and use the descriptor's own position.
bool RejectOverlapped(LPOVERLAPPED overlapped) {
  if (!overlapped) return false;
  SetLastError(ERROR_INVALID_PARAMETER);
  return true;
}

}  // namespace

extern "C" {

// Share mode, security attributes, flags and template are ignored. A name that can't be converted
// fails before anything is opened.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  std::string path;
  if (!ZrPath_FromWide(lpFileName, &path)) return INVALID_HANDLE_VALUE;
  return OpenPath(path, dwDesiredAccess, dwCreationDisposition);
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  std::string path;
  if (!ZrPath_FromAnsi(lpFileName, &path)) return INVALID_HANDLE_VALUE;
  return OpenPath(path, dwDesiredAccess, dwCreationDisposition);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  std::shared_ptr<ZrFileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!lpFileSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  if (fstat(file->fd(), &st) != 0) {
    ZrWin_SetLastErrorFromErrno(errno, ERROR_GEN_FAILURE);
    return FALSE;
  }
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

// Works out the absolute target first and moves only once it is known to be valid, so a rejected
// request leaves the position as it was. With a size of 100 and FILE_END, a distance of -30 gives
// 70, while -101 gives -1 and ERROR_NEGATIVE_SEEK.
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                      PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  std::shared_ptr<ZrFileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  int64_t base = 0;
  if (dwMoveMethod == FILE_CURRENT) {
    off_t current = lseek(file->fd(), 0, SEEK_CUR);
    if (current < 0) {
      ZrWin_SetLastErrorFromErrno(errno, ERROR_GEN_FAILURE);
      return FALSE;
    }
    base = current;
  } else if (dwMoveMethod == FILE_END) {
    struct stat st;
    if (fstat(file->fd(), &st) != 0) {
      ZrWin_SetLastErrorFromErrno(errno, ERROR_GEN_FAILURE);
      return FALSE;
    }
    base = st.st_size;
  } else if (dwMoveMethod != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t target;
  if (__builtin_add_overflow(base, liDistanceToMove.QuadPart, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  // A target beyond the end is accepted for a regular file and doesn't change its size; a later
  // write or SetEndOfFile does.
  if (lseek(file->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
    ZrWin_SetLastErrorFromErrno(errno, ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  // Cleared before any check, so that a refused call reports zero bytes.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (RejectOverlapped(lpOverlapped)) return FALSE;
  std::shared_ptr<ZrFileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!lpBuffer && nNumberOfBytesToRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file->can_read()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Loops over short reads: only the end of the file stops early.
  BYTE* out = static_cast<BYTE*>(lpBuffer);
  size_t done = 0;
  while (done < nNumberOfBytesToRead) {
    size_t want = nNumberOfBytesToRead - done;
    // A DWORD count can exceed one piece: 0xFFFFFFFF bytes take at least three calls, two of
    // 0x7FFFF000 and one of 0x1FFF.
    if (want > kMaxPiece) want = kMaxPiece;
    ssize_t got = read(file->fd(), out + done, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      ZrWin_SetLastErrorFromErrno(errno, ERROR_READ_FAULT);
      // Bytes read before the failure are in the buffer and the position has moved past them, so
      // they are reported although the call fails.
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(done);
      return FALSE;
    }
    // The end of the file is a success with a smaller count, which is zero when the position was
    // already there.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(done);
  return TRUE;
}

// Mirrors ReadFile, except that a write that can't be completed is an error: TRUE means that all
// bytes were taken. A zero-byte write skips the loop and succeeds, even with a null buffer.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (RejectOverlapped(lpOverlapped)) return FALSE;
  std::shared_ptr<ZrFileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!lpBuffer && nNumberOfBytesToWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file->can_write()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const BYTE* in = static_cast<const BYTE*>(lpBuffer);
  size_t done = 0;
  while (done < nNumberOfBytesToWrite) {
    size_t want = nNumberOfBytesToWrite - done;
    if (want > kMaxPiece) want = kMaxPiece;
    ssize_t put = write(file->fd(), in + done, want);
    if (put < 0) {
      if (errno == EINTR) continue;
      ZrWin_SetLastErrorFromErrno(errno, ERROR_WRITE_FAULT);
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
      return FALSE;
    }
    if (put == 0) {  // nothing taken and no error: the device is full
      SetLastError(ERROR_DISK_FULL);
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
      return FALSE;
    }
    done += static_cast<size_t>(put);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<ZrFileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->can_write()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  int rc;
  do {
    // Returns only after the system has reported the file's data and metadata as written to the
    // device.
    rc = fsync(file->fd());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ZrWin_SetLastErrorFromErrno(errno, ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

// Makes the current position the new size. At position 40 a 100-byte file is cut to 40 bytes; at
// 150 it grows and the added bytes read as zeros. The position itself stays put.
BOOL SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<ZrFileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->can_write()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t position = lseek(file->fd(), 0, SEEK_CUR);
  if (position < 0) {
    ZrWin_SetLastErrorFromErrno(errno, ERROR_GEN_FAILURE);
    return FALSE;
  }
  int rc;
  do {
    rc = ftruncate(file->fd(), position);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ZrWin_SetLastErrorFromErrno(errno, ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  std::string path;
  if (!ZrPath_FromWide(lpFileName, &path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // stat() follows symbolic links, so a link to a folder reports as a directory.
  if (stat(path.c_str(), &st) != 0) {
    ZrWin_SetLastErrorFromErrno(errno, ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  // Any flag other than MOVEFILE_REPLACE_EXISTING is refused, not ignored, before either path is
  // touched.
  if (dwFlags & ~MOVEFILE_REPLACE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from, to;
  if (!ZrPath_FromWide(lpExistingFileName, &from) || !ZrPath_FromWide(lpNewFileName, &to))
    return FALSE;
  // RENAME_NOREPLACE has the kernel refuse an existing target with EEXIST. A separate check before
  // rename() would leave a gap in which another process could create the target and lose it.
  const int moved = (dwFlags & MOVEFILE_REPLACE_EXISTING)
                        ? rename(from.c_str(), to.c_str())
                        : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (moved != 0) {
    if (errno == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
    } else if (errno == ENOENT) {
      SetLastError(NotFoundError(from));
    } else {
      ZrWin_SetLastErrorFromErrno(errno, ERROR_ACCESS_DENIED);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  ZrPathName path;
  if (!path.Set(lpFileName)) return FALSE;
  struct stat st;
  // lstat() doesn't follow links, so a symbolic link to a folder is deleted as a link while a real
  // folder is refused. If lstat() fails, unlink() runs anyway and supplies the error.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    ZrWin_SetLastErrorFromErrno(errno, ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
