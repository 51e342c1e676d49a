// The MFC application-framework classes the programs use, written over the
// platform layer. Text is UTF-16 (a Unicode build: TCHAR is WCHAR).
#pragma once

#include <windows.h>

#include <string>

typedef WCHAR TCHAR;
typedef TCHAR* LPTSTR;
typedef const TCHAR* LPCTSTR;

class CException {
 public:
  CException() = default;
  // An exception made ahead (static), which Delete leaves in place: what is
  // thrown when memory runs out, since a new one cannot be had then.
  explicit CException(BOOL auto_delete) : m_bAutoDelete(auto_delete) {}
  virtual ~CException() = default;
  // MFC exceptions are thrown as pointers; the catcher deletes them.
  void Delete() {
    if (m_bAutoDelete) delete this;
  }
  BOOL m_bAutoDelete = TRUE;
};

// Memory that ran out where the framework has no other way to say so (a
// collection that cannot grow, say).
class CMemoryException : public CException {
 public:
  explicit CMemoryException(BOOL auto_delete = TRUE) : CException(auto_delete) {}
};
// Throws the one CMemoryException made ahead (Delete leaves it).
[[noreturn]] void AfxThrowMemoryException();

class CFileException : public CException {
 public:
  enum {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile
  };

  explicit CFileException(int cause = none, LONG os_error = -1) : m_cause(cause), m_lOsError(os_error) {}

  // The cause for a Win32 error code.
  static int OsErrorToException(LONG os_error);
  // Throws a new exception for the error; when memory runs out, the one
  // made ahead (genericException, ERROR_NOT_ENOUGH_MEMORY, no file name),
  // which Delete leaves.
  static void ThrowOsError(LONG os_error, LPCTSTR file_name = nullptr);

  int m_cause;
  LONG m_lOsError;
  std::u16string m_strFileName;
};

class CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum SeekPosition : UINT { begin = 0x0, current = 0x1, end = 0x2 };

  CFile();
  // Over a handle already open, which the file then closes.
  explicit CFile(HANDLE file);
  // Throws a CFileException* when the file cannot be opened.
  CFile(LPCTSTR file_name, UINT open_flags);
  virtual ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Sharing modes are accepted and not enforced. Never throws: memory that
  // runs out is a failure with ERROR_NOT_ENOUGH_MEMORY. The other
  // operations throw CFileException* only, memory that runs out included.
  virtual BOOL Open(LPCTSTR file_name, UINT open_flags, CFileException* error = nullptr);
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  void SeekToBegin() { Seek(0, begin); }
  virtual ULONGLONG GetPosition() const;
  // Reads up to count bytes; fewer only at the end of the file.
  virtual UINT Read(void* buffer, UINT count);
  virtual void Write(const void* buffer, UINT count);
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG length);
  virtual void Flush();
  virtual void Close();
  // Closes without throwing.
  virtual void Abort();

  HANDLE m_hFile;

 private:
  BOOL OpenFile(LPCTSTR file_name, UINT open_flags, CFileException* error);

  std::u16string m_strFileName;
};

// The module whose resources MFC loads (the program's unless set) and the
// program's instance handle.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE resource_handle);
HINSTANCE AfxGetInstanceHandle();
