/*
 * Wraps one Win32 file handle in an object and turns failures into CFileException pointers. Open
 * reports failure by its return value and an optional exception record, while the opening
 * constructor and the transfer, seek, length, flush and close calls throw. Throwing goes through
 * ThrowOsError, which falls back on a preallocated exception when memory is short.
 * INVALID_HANDLE_VALUE marks the closed state, and the stored file name serves the exceptions
 * raised later.
 */
#include <afx.h>

#include <new>

namespace {

// Throws the exception for the calling thread's last error on the named file.
void ThrowLastError(const std::u16string& file_name) {
  // Must run straight after the failing call, before something else changes the thread's last
  // error.
  CFileException::ThrowOsError((LONG)GetLastError(), file_name.c_str());
}

// What is thrown when the exception itself cannot be had: made with the
// program (a thread_local would need memory at its first use), never
// changed, left in place by Delete.
struct OutOfMemory : CFileException {
  OutOfMemory() : CFileException(genericException, ERROR_NOT_ENOUGH_MEMORY) {
    // The object is static, so a handler calling Delete must not free it.
    m_bAutoDelete = FALSE;
  }
};
OutOfMemory g_out_of_memory;

[[noreturn]] void ThrowOutOfMemory() { throw static_cast<CFileException*>(&g_out_of_memory); }

}  // namespace

// Several system codes fold into one cause, and unlisted ones become genericException; the exact
// code is still kept in m_lOsError.
int CFileException::OsErrorToException(LONG os_error) {
  switch (os_error) {
    case NO_ERROR: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_NEGATIVE_SEEK: return badSeek;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT: return hardIO;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
  }
}

void CFileException::ThrowOsError(LONG os_error, LPCTSTR file_name) {
  CFileException* e = new (std::nothrow) CFileException(OsErrorToException(os_error), os_error);
  if (!e) ThrowOutOfMemory();
  // Copying the name can itself run out of memory. The half-filled exception is then freed and the
  // static one thrown, so callers see a CFileException pointer either way.
  try {
    if (file_name) e->m_strFileName = file_name;
  } catch (const std::bad_alloc&) {
    delete e;
    ThrowOutOfMemory();
  }
  throw e;
}

CFile::CFile() : m_hFile(INVALID_HANDLE_VALUE) {}

CFile::CFile(HANDLE file) : m_hFile(file) {}

CFile::CFile(LPCTSTR file_name, UINT open_flags) : m_hFile(INVALID_HANDLE_VALUE) {
  CFileException error;
  // The local record cannot be thrown, as handlers receive a pointer that outlives this
  // constructor; a heap one is made from it. An empty name in the record, as after running out of
  // memory, is passed on as null, which avoids another copy.
  if (!Open(file_name, open_flags, &error))
    CFileException::ThrowOsError(error.m_lOsError, error.m_strFileName.empty() ? nullptr : file_name);
}

CFile::~CFile() {
  // Abort rather than Close, because Close may throw and a destructor must not.
  if (m_hFile != INVALID_HANDLE_VALUE) Abort();
}

BOOL CFile::Open(LPCTSTR file_name, UINT open_flags, CFileException* error) {
  try {
    return OpenFile(file_name, open_flags, error);
  } catch (const std::bad_alloc&) {
    // The name is copied after the handle is stored, so memory can run out with the file already
    // open; it is closed again here. The last error is set afterwards, since closing may change
    // it.
    Abort();
    if (error) {
      error->m_cause = CFileException::genericException;
      error->m_lOsError = ERROR_NOT_ENOUGH_MEMORY;
      error->m_strFileName.clear();
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL CFile::OpenFile(LPCTSTR file_name, UINT open_flags, CFileException* error) {
  // An object that is already open drops its old file first, even if the new open then fails.
  if (m_hFile != INVALID_HANDLE_VALUE) Abort();
  DWORD access = 0;
  // The low two bits hold the access mode; a value that is none of the three is refused without
  // touching the file system.
  switch (open_flags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default:
      if (error) *error = CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Without one of these share modes, others may both read and write the file.
  switch (open_flags & 0x70) {
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    default: break;
  }
  DWORD disposition = OPEN_EXISTING;
  // modeNoTruncate counts only together with modeCreate: both keep an existing file's contents,
  // modeCreate alone empties it.
  if (open_flags & modeCreate)
    disposition = (open_flags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE h = CreateFileW(file_name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) {
      // Fetched before the string work below, which could disturb it.
      LONG os_error = (LONG)GetLastError();
      error->m_cause = CFileException::OsErrorToException(os_error);
      error->m_lOsError = os_error;
      error->m_strFileName.clear();
      if (file_name) error->m_strFileName = file_name;
    }
    return FALSE;
  }
  m_hFile = h;
  m_strFileName = file_name ? file_name : u"";
  return TRUE;
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  // A value other than end or current counts from the beginning.
  DWORD method = from == end ? FILE_END : from == current ? FILE_CURRENT : FILE_BEGIN;
  if (!SetFilePointerEx(m_hFile, distance, &position, method))
    ThrowLastError(m_strFileName);
  return (ULONGLONG)position.QuadPart;
}

ULONGLONG CFile::GetPosition() const {
  LARGE_INTEGER zero, position;
  // A move by zero from the current position changes nothing and reports where the pointer is.
  zero.QuadPart = 0;
  if (!SetFilePointerEx(m_hFile, zero, &position, FILE_CURRENT))
    ThrowLastError(m_strFileName);
  return (ULONGLONG)position.QuadPart;
}

UINT CFile::Read(void* buffer, UINT count) {
  if (count == 0) return 0;
  DWORD read = 0;
  if (!ReadFile(m_hFile, buffer, count, &read, nullptr))
    ThrowLastError(m_strFileName);
  // May be less than count near the end of the file, and 0 at the end.
  return read;
}

void CFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  DWORD written = 0;
  if (!WriteFile(m_hFile, buffer, count, &written, nullptr))
    ThrowLastError(m_strFileName);
  // A write that succeeds but stores fewer bytes, say 100 of 4096, is reported as a full disk.
  if (written < count) CFileException::ThrowOsError(ERROR_DISK_FULL, m_strFileName.c_str());
}

ULONGLONG CFile::GetLength() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_hFile, &size))
    ThrowLastError(m_strFileName);
  return (ULONGLONG)size.QuadPart;
}

void CFile::SetLength(ULONGLONG length) {
  // SetEndOfFile cuts or extends at the file pointer, so the pointer is moved first and stays at
  // the new end.
  Seek((LONGLONG)length, begin);
  if (!SetEndOfFile(m_hFile))
    ThrowLastError(m_strFileName);
}

void CFile::Flush() {
  if (m_hFile != INVALID_HANDLE_VALUE && !FlushFileBuffers(m_hFile))
    ThrowLastError(m_strFileName);
}

void CFile::Close() {
  BOOL ok = TRUE;
  LONG os_error = 0;
  if (m_hFile != INVALID_HANDLE_VALUE) {
    ok = CloseHandle(m_hFile);
    if (!ok) os_error = (LONG)GetLastError();
  }
  // The handle is forgotten before the throw, so the destructor does not close it a second time.
  m_hFile = INVALID_HANDLE_VALUE;
  if (!ok) CFileException::ThrowOsError(os_error, m_strFileName.c_str());
}

// Ignores a failed close and throws nothing, which the destructor and the out-of-memory path in
// Open rely on. Calling it on a closed file does nothing.
void CFile::Abort() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}
