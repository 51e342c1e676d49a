// The file stream: the stream interfaces over one file access object.
#include <new>

#include "core/foundation/zr_stream_p.h"
#include "core/foundation/zr_fileaccess.h"
#include "core/foundation/zr_lock.h"
#include "core/foundation/zr_stream.h"

namespace {

// A reference-counted stream that owns its file object and guards it with one lock. An optional
// window makes offsets, size and position relative to a part of the file. Methods call each other
// with the lock held, so m_Lock must let the same thread lock it again.
class CZR_CRTFileStream final : public IZR_FileStream, public CZR_Object {
 public:
  CZR_CRTFileStream(IZRCRT_FileAccess* file, ZR_Allocator* allocator)
      : m_pAllocator(allocator), m_pFile(file) {}
  // The file was created with the same allocator, so it must be released through it too.
  ~CZR_CRTFileStream() { m_pFile->Release(m_pAllocator); }
  CZR_CRTFileStream(const CZR_CRTFileStream&) = delete;
  CZR_CRTFileStream& operator=(const CZR_CRTFileStream&) = delete;

  void Release() override { ZR_ReleaseStream(this, m_Lock, m_nRefs, m_pAllocator); }

  IZR_FileStream* Retain() override {
    ZR_RetainStream(m_Lock, m_nRefs);
    return this;
  }

  int64_t GetSize() override {
    CZR_ScopedLock lock(m_Lock);
    return m_bWindow ? m_nWindowSize : m_pFile->GetSize();
  }

  int64_t GetPosition() override {
    CZR_ScopedLock lock(m_Lock);
    int64_t position = m_pFile->GetPosition();
    // A failed query stays -1 and is not shifted by the window offset.
    if (m_bWindow && position >= 0) position -= m_nWindowOffset;
    return position;
  }

  bool IsEOF() override {
    CZR_ScopedLock lock(m_Lock);
    return GetPosition() >= GetSize();
  }

  bool SetRange(int64_t offset, int64_t size) override {
    CZR_ScopedLock lock(m_Lock);
    if (offset < 0 || size < 0) return false;
    int64_t file_size = m_pFile->GetSize();
    // Comparing by subtraction avoids overflow in offset + size, and testing size first keeps the
    // difference from going negative. In a file of 100 bytes, offset 80 with size 30 fails because
    // 80 exceeds 70.
    if (size > file_size || offset > file_size - size) return false;
    m_bWindow = 1;
    m_nWindowOffset = offset;
    m_nWindowSize = size;
    // Sequential reads start at the window's first byte.
    m_pFile->SetPosition(offset);
    return true;
  }

  void ClearRange() override {
    CZR_ScopedLock lock(m_Lock);
    // The file pointer stays put, so sequential reading continues from the same byte with the
    // limit gone.
    m_bWindow = 0;
  }

  size_t ReadBlock(void* buffer, size_t size) override {
    CZR_ScopedLock lock(m_Lock);
    if (m_bWindow) {
      // Never past the window's end; a pointer beyond it reads nothing.
      int64_t position = m_pFile->GetPosition();
      if (position < 0) return 0;
      // With a window at offset 100 of size 50 and the pointer at 140, 10 bytes are left, so a
      // request for 30 is cut to 10.
      int64_t left = m_nWindowOffset + m_nWindowSize - position;
      if (left <= 0) return 0;
      if (static_cast<uint64_t>(left) < size) size = static_cast<size_t>(left);
    }
    if (size && !buffer) return 0;
    return m_pFile->Read(buffer, size);
  }

  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    CZR_ScopedLock lock(m_Lock);
    if (offset < 0 || (size && !buffer)) return false;
    if (m_bWindow) {
      // Size is checked first, so the cast and subtraction below stay in range. A request that
      // does not fit the window is refused whole, not shortened as in the sequential form.
      if (size > static_cast<uint64_t>(m_nWindowSize) ||
          offset > m_nWindowSize - static_cast<int64_t>(size))
        return false;
      offset += m_nWindowOffset;
    }
    // A short read counts as failure, though the buffer may be partly filled. The call also moves
    // the file pointer that sequential reads use.
    return m_pFile->ReadPos(buffer, size, offset) == size;
  }

  bool WriteBlock(const void* data, int64_t offset, size_t size) override {
    CZR_ScopedLock lock(m_Lock);
    if (offset < 0 || (size && !data)) return false;
    // The offset counts from the window's start; a sum beyond 64 bits is refused before anything
    // is written.
    if (m_bWindow && __builtin_add_overflow(offset, m_nWindowOffset, &offset)) return false;
    return m_pFile->WritePos(data, size, offset) == size;
  }

  bool WriteBlock(const void* data, size_t size) override {
    // The size and the write under one hold of the lock: concurrent appends
    // never overlap.
    CZR_ScopedLock lock(m_Lock);
    return WriteBlock(data, GetSize(), size);
  }

  bool Flush() override {
    CZR_ScopedLock lock(m_Lock);
    return m_pFile->Flush();
  }

 private:
  CZR_Mutex m_Lock;
  ZR_Allocator* m_pAllocator;
  IZRCRT_FileAccess* m_pFile;
  // The creator holds the first reference.
  int32_t m_nRefs = 1;
  int32_t m_bWindow = 0;
  // Absolute file offset; it and the size matter only while m_bWindow is set.
  int64_t m_nWindowOffset = 0;
  int64_t m_nWindowSize = 0;
};

template <typename Char>
CZR_CRTFileStream* CreateFileStream(const Char* path, int mode, ZR_Allocator* allocator) {
  CZRCRT_FileAccess_Win64* file = CZRCRT_FileAccess_Win64::Create(allocator);
  if (!file) return nullptr;
  bool opened;
  // Chosen at compile time, because each open function accepts only its own character type.
  if constexpr (sizeof(Char) == 1)
    opened = file->OpenBytes(path, mode);
  else
    opened = file->OpenWide(path, mode);
  if (!opened) {
    file->Release(allocator);
    return nullptr;
  }
  CZR_CRTFileStream* stream = ZR_NewWith<CZR_CRTFileStream>(allocator, file, allocator);
  // Until the stream exists nothing else owns the file, so it must be released here.
  if (!stream) file->Release(allocator);
  return stream;
}

}  // namespace

IZR_FileRead* ZR_CreateFileRead(const char* path, ZR_Allocator* allocator) {
  return CreateFileStream(path, ZR_FILEMODE_READONLY, allocator);
}

IZR_FileRead* ZR_CreateFileRead(const char16_t* path, ZR_Allocator* allocator) {
  return CreateFileStream(path, ZR_FILEMODE_READONLY, allocator);
}

IZR_FileWrite* ZR_CreateFileWrite(const char* path, ZR_Allocator* allocator) {
  // Truncate mode empties an existing file as soon as the stream is created, before any write.
  return CreateFileStream(path, ZR_FILEMODE_TRUNCATE, allocator);
}

IZR_FileWrite* ZR_CreateFileWrite(const char16_t* path, ZR_Allocator* allocator) {
  return CreateFileStream(path, ZR_FILEMODE_TRUNCATE, allocator);
}
