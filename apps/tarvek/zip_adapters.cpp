/*
 * Puts MFC files behind the archive's stream interfaces, one class for writing the archive and one
 * for reading a member. A CFileException from seeking, reading, writing or asking the length is
 * caught here and becomes a plain return value. An archive made by CreateBeside is written under a
 * temporary name; PutInPlace moves it to its real path, and the destructor deletes it if that
 * never happened.
 */
#include "apps/tarvek/zip_adapters.h"

#include <chrono>
#include <climits>
#include <exception>
#include <new>
#include <random>

#include "apps/tarvek/tarvek_text.h"

namespace {

// `size` bytes of an open file from `offset`; false when it holds fewer or
// cannot be read.
bool ReadAt(CFile* file, void* buffer, int64_t offset, size_t size) {
  try {
    file->Seek(offset, CFile::begin);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // One read may give less than asked, so it goes on until `size` is used up. Requests are
    // capped at 1 GiB because CFile::Read takes a 32-bit count.
    while (size > 0) {
      const UINT got = file->Read(out, size > 0x40000000 ? 0x40000000 : (UINT)size);
      // No bytes means the end of the file came before `size` was reached.
      if (got == 0) return false;
      out += got;
      size -= got;
    }
  } catch (CFileException* e) {
    e->Delete();
    return false;
  }
  return true;
}

}  // namespace

CZIP_FileWrite::CZIP_FileWrite(const CZR_WideString& path)
    : m_pFile(new (std::nothrow) CFile), m_Path(path) {
  m_bOpened = m_pFile && m_pFile->Open(reinterpret_cast<LPCTSTR>(path.c_str()),
                                       CFile::modeCreate | CFile::modeReadWrite |
                                           CFile::shareDenyWrite | CFile::typeBinary);
  if (m_bOpened) {
    try {
      m_Size = (int64_t)m_pFile->GetLength();
    } catch (CFileException* e) {
      e->Delete();
      m_Size = 0;
    }
  }
}

// Takes over `file`, whose handle may be invalid; the adapter then exists but is not open. A
// non-empty `place` marks the file as temporary.
CZIP_FileWrite::CZIP_FileWrite(CFile* file, const CZR_WideString& path,
                               const CZR_WideString& place)
    : m_pFile(file), m_Path(path), m_bOpened(file->m_hFile != INVALID_HANDLE_VALUE),
      m_Place(place) {}

namespace {

// A seed for the new files' names: the system's random source, else the
// clock (the source can fail, and a name taken is only tried again).
uint32_t NameSeed() {
  try {
    std::random_device device;
    return device();
  } catch (const std::exception&) {
    return (uint32_t)std::chrono::steady_clock::now().time_since_epoch().count();
  }
}

}  // namespace

// For "C:\r\a.zip" a name could be "C:\r\.a.zip.Xy3kQ9". `name` must not be the same string as
// `path`, since the folder and file views point into `path` while `name` is rewritten on each try.
HANDLE CreateFileBeside(const CZR_WideString& path, CZR_WideString* name) {
  const CZR_WideStringView file = FileNameIn(path);
  const CZR_WideStringView folder(path.c_str(), path.GetLength() - file.GetLength());
  static const char16_t kLetters[] =
      u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937 pick(NameSeed());
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
    char16_t letters[6];
    for (char16_t& letter : letters) letter = kLetters[pick() % 62];
    if (!JoinText(name, {folder, u".", file, u".", CZR_WideStringView(letters, 6)})) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      break;
    }
    // CREATE_NEW refuses a name already in use instead of opening that file. FILE_SHARE_DELETE
    // lets PutInPlace rename the file while this handle stays open.
    h = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a taken name is worth another try; any other error ends the loop, and its code is left
    // for GetLastError.
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return h;
}

CZIP_FileWrite* CZIP_FileWrite::CreateBeside(const CZR_WideString& path) {
  CZR_WideString name;
  const HANDLE h = CreateFileBeside(path, &name);
  CFile* file = new (std::nothrow) CFile(h);
  CZIP_FileWrite* made = file ? new CZIP_FileWrite(file, name, path) : nullptr;
  if (!made) {
    // Without its adapter the new file goes at once.
    if (file)
      delete file;  // closes the handle
    else if (h != INVALID_HANDLE_VALUE)
      CloseHandle(h);
    if (h != INVALID_HANDLE_VALUE) DeleteFileW(name.c_str());
  }
  return made;
}

CZIP_FileWrite::~CZIP_FileWrite() {
  // Abort closes the file without throwing, which a destructor needs. The handle must be closed
  // before the deletion below for the file to go at once.
  if (m_bOpened) m_pFile->Abort();
  delete m_pFile;
  // A new file never put in place goes.
  if (m_bOpened && !m_Place.IsEmpty()) DeleteFileW(m_Path.c_str());
}

void CZIP_FileWrite::Release() { delete this; }

bool CZIP_FileWrite::WriteBlock(const void* data, size_t size) {
  return WriteBlock(data, GetSize(), size);
}

bool CZIP_FileWrite::WriteBlock(const void* data, int64_t offset, size_t size) {
  // CFile::Write takes a 32-bit count, so larger blocks are refused. Nothing clears m_bFailed
  // again, so one failure marks the archive for good.
  if (!m_bOpened || offset < 0 || size > UINT_MAX) {
    m_bFailed = 1;
    return false;
  }
  try {
    m_pFile->Seek(offset, CFile::begin);
    m_pFile->Write(data, (UINT)size);
  } catch (CFileException* e) {
    e->Delete();
    m_bFailed = 1;
    return false;
  }
  // The size is the furthest end written. With 1000 bytes there, patching 8 at offset 14 leaves
  // 1000, while 100 bytes at 950 make it 1050.
  if (offset + (int64_t)size > m_Size) m_Size = offset + (int64_t)size;
  return true;
}

bool CZIP_FileWrite::PutInPlace() {
  if (!m_bOpened || m_Place.IsEmpty()) return false;
  if (!MoveFileExW(m_Path.c_str(), m_Place.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  // From here the destructor must keep the file: an empty m_Place tells it so, and makes a second
  // call return false.
  m_Path = m_Place;
  m_Place.Empty();
  return true;
}

bool CZIP_FileWrite::ReadBack(void* buffer, int64_t offset, size_t size) {
  return m_bOpened && offset >= 0 && ReadAt(m_pFile, buffer, offset, size);
}

// Asks the file itself, whereas GetSize gives what was written; UploadReport compares the two to
// notice a file changed since.
int64_t CZIP_FileWrite::GetFileLength() {
  if (!m_bOpened) return -1;
  try {
    return (int64_t)m_pFile->GetLength();
  } catch (CFileException* e) {
    e->Delete();
    return -1;
  }
}

CZR_FileRead::CZR_FileRead(const CZR_WideString& path)
    : m_pFile(new (std::nothrow) CFile), m_Path(path) {
  CFileException error;
  m_bOpened = m_pFile && m_pFile->Open(reinterpret_cast<LPCTSTR>(path.c_str()),
                                       CFile::modeRead | CFile::typeBinary, &error);
  if (!m_bOpened) m_nOpenError = m_pFile ? error.m_lOsError : ERROR_NOT_ENOUGH_MEMORY;
}

CZR_FileRead::~CZR_FileRead() { Release(); }

// May be called more than once: the destructor calls it too, and the null pointer ends the second
// call.
void CZR_FileRead::Release() {
  if (!m_pFile) return;
  if (m_bOpened) m_pFile->Abort();
  m_bOpened = 0;
  delete m_pFile;
  m_pFile = nullptr;
}

// 0 also stands for a file that is not open or whose length could not be told.
int64_t CZR_FileRead::GetSize() {
  if (!m_bOpened) return 0;
  try {
    return (int64_t)m_pFile->GetLength();
  } catch (CFileException* e) {
    e->Delete();
    return 0;
  }
}

bool CZR_FileRead::ReadBlock(void* buffer, int64_t offset, size_t size) {
  return m_bOpened && offset >= 0 && ReadAt(m_pFile, buffer, offset, size);
}
