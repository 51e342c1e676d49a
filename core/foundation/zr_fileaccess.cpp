/*
 * Implements file access over one Win32 handle, where a null m_hFile means that no file is open.
 * The Open overloads make a terminated copy of the path and pass it to OpenWide or OpenBytes,
 * which store the handle. Reads and writes use the handle's single file pointer, and the
 * positioned forms move that pointer first and leave it after the transferred bytes. Callers that
 * share an object must therefore serialize their calls, since nothing here locks.
 */
#include "core/foundation/zr_fileaccess.h"

#include <windows.h>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_widestring.h"

namespace {

DWORD AccessFor(int mode) {
  return (mode & ZR_FILEMODE_READONLY) ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
}

DWORD CreationFor(int mode) {
  // Read-only is tested first, so it wins when combined with the truncate flag and an existing
  // file is never emptied.
  if (mode & ZR_FILEMODE_READONLY) return OPEN_EXISTING;
  return (mode & ZR_FILEMODE_TRUNCATE) ? CREATE_ALWAYS : OPEN_ALWAYS;
}

// Largest piece handed to one WriteFile call.
constexpr size_t kMaxWritePiece = 0x80000000u;

// A zero-terminated copy of a path's units (from the memory manager), or
// null when it cannot be had.
template <typename Char>
Char* TerminatedCopy(const Char* units, int length) {
  // A zero or negative length yields an empty string. The caller frees the copy with ZR_MemFree.
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  Char* copy = static_cast<Char*>(ZR_MemAlloc(n + 1, sizeof(Char), 0));
  if (!copy) return nullptr;
  if (n) ZR_MemCopy(copy, units, n * sizeof(Char));
  copy[n] = 0;
  return copy;
}

}  // namespace

CZRCRT_FileAccess_Win64* CZRCRT_FileAccess_Win64::Create(ZR_Allocator* allocator) {
  return ZR_NewWith<CZRCRT_FileAccess_Win64>(allocator);
}

CZRCRT_FileAccess_Win64::~CZRCRT_FileAccess_Win64() { Close(); }

void CZRCRT_FileAccess_Win64::Release(ZR_Allocator* allocator) {
  ZR_DeleteWith(this, allocator);
}

bool CZRCRT_FileAccess_Win64::OpenWide(const char16_t* path, int mode) {
  if (m_hFile) return false;
  // Sharing allows others to open the file for reading and writing while it is open here, but not
  // to delete it.
  HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path), AccessFor(mode),
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CreationFor(mode),
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null. Storing it would
  // make the object look open.
  if (h == INVALID_HANDLE_VALUE) return false;
  m_hFile = h;
  return true;
}

bool CZRCRT_FileAccess_Win64::OpenBytes(const char* path, int mode) {
  if (m_hFile) return false;
  HANDLE h = CreateFileA(path, AccessFor(mode), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CreationFor(mode), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  m_hFile = h;
  return true;
}

bool CZRCRT_FileAccess_Win64::Open(const CZR_WideStringView& path, int mode) {
  // OpenWide makes the same test; making it here first avoids copying the path for nothing.
  if (m_hFile) return false;
  char16_t* copy = TerminatedCopy(path.GetPtr(), path.GetLength());
  if (!copy) return false;
  bool opened = OpenWide(copy, mode);
  ZR_MemFree(copy, 0);
  return opened;
}

bool CZRCRT_FileAccess_Win64::Open(const CZR_ByteStringView& path, int mode) {
  if (m_hFile) return false;
  char* copy = TerminatedCopy(path.GetCStr(), path.GetLength());
  if (!copy) return false;
  bool opened = OpenBytes(copy, mode);
  ZR_MemFree(copy, 0);
  return opened;
}

bool CZRCRT_FileAccess_Win64::Close() {
  if (!m_hFile) return false;
  BOOL closed = CloseHandle(m_hFile);
  // Cleared even when CloseHandle fails, so the handle is never closed twice and the object can
  // open another file.
  m_hFile = nullptr;
  return closed != FALSE;
}

int64_t CZRCRT_FileAccess_Win64::GetSize() {
  if (!m_hFile) return 0;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_hFile, &size)) return 0;
  return size.QuadPart;
}

int64_t CZRCRT_FileAccess_Win64::GetPosition() {
  if (!m_hFile) return -1;
  LARGE_INTEGER zero, position;
  zero.QuadPart = 0;
  // Moving by zero from the current place reports the pointer without changing it.
  if (!SetFilePointerEx(m_hFile, zero, &position, FILE_CURRENT)) return -1;
  return position.QuadPart;
}

int64_t CZRCRT_FileAccess_Win64::SetPosition(int64_t position) {
  if (!m_hFile) return -1;
  LARGE_INTEGER target, result;
  target.QuadPart = position;
  if (!SetFilePointerEx(m_hFile, target, &result, FILE_BEGIN)) return -1;
  return result.QuadPart;
}

size_t CZRCRT_FileAccess_Win64::Read(void* buffer, size_t size) {
  if (!m_hFile) return 0;
  DWORD got = 0;
  if (size <= kMaxReadPiece) {
    if (!ReadFile(m_hFile, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
  }
  // Large requests go in pieces, up to the end of the file.
  int64_t start = GetPosition();
  // The loop needs the starting position to know where the file ends, so a handle that cannot
  // report one reads nothing.
  if (start < 0) return 0;
  int64_t file_size = GetSize();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  // A request for 0x5000000 bytes goes as 0x2000000, 0x2000000 and 0x1000000, if the file is long
  // enough.
  while (total < size && start + static_cast<int64_t>(total) < file_size) {
    size_t piece = size - total;
    if (piece > kMaxReadPiece) piece = kMaxReadPiece;
    // A failure in a later piece returns 0 for the whole request, although earlier pieces have
    // filled part of the buffer and moved the file pointer.
    if (!ReadFile(m_hFile, out + total, static_cast<DWORD>(piece), &got, nullptr)) return 0;
    total += got;
    if (got < piece) break;
  }
  return total;
}

size_t CZRCRT_FileAccess_Win64::Write(const void* buffer, size_t size) {
  if (!m_hFile) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  size_t total = 0;
  // The body runs at least once, so a zero size still makes one WriteFile call and returns 0.
  do {
    size_t piece = size - total;
    if (piece > kMaxWritePiece) piece = kMaxWritePiece;
    DWORD put = 0;
    if (!WriteFile(m_hFile, in + total, static_cast<DWORD>(piece), &put, nullptr)) return 0;
    total += put;
    // A short write ends the loop, and the caller sees it as a total below size.
    if (put < piece) break;
  } while (total < size);
  return total;
}

size_t CZRCRT_FileAccess_Win64::ReadPos(void* buffer, size_t size, int64_t position) {
  // A start at or past the end of the file reads nothing and leaves the file pointer where it was.
  if (!m_hFile || position < 0 || position >= GetSize()) return 0;
  if (SetPosition(position) < 0) return 0;
  return Read(buffer, size);
}

size_t CZRCRT_FileAccess_Win64::WritePos(const void* buffer, size_t size, int64_t position) {
  // Unlike ReadPos, a position past the end is accepted, since writing there extends the file.
  if (!m_hFile || SetPosition(position) < 0) return 0;
  return Write(buffer, size);
}

bool CZRCRT_FileAccess_Win64::Flush() { return m_hFile && FlushFileBuffers(m_hFile); }

bool CZRCRT_FileAccess_Win64::Truncate(int64_t size) {
  // SetEndOfFile cuts or extends the file at the current pointer, so the pointer must move first;
  // it stays at the new end. Without an open file SetPosition gives -1, which covers the null
  // handle.
  if (SetPosition(size) < 0) return false;
  return SetEndOfFile(m_hFile) != FALSE;
}
