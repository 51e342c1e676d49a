// The platform file layer under the file streams: one open file handle with
// 64-bit sizes and positions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/foundation/zr_memory.h"

class CZR_ByteStringView;
class CZR_WideStringView;

// Open modes.
enum : int {
  ZR_FILEMODE_READONLY = 0x1,  // read only, the file must exist
  ZR_FILEMODE_TRUNCATE = 0x2,  // read-write: create or truncate (else open or create)
};

class IZRCRT_FileAccess {
 public:
  virtual ~IZRCRT_FileAccess() = default;

  // False when a file is already open or the path cannot be opened.
  virtual bool Open(const CZR_WideStringView& path, int mode) = 0;
  virtual bool Open(const CZR_ByteStringView& path, int mode) = 0;
  // False when no file was open.
  virtual bool Close() = 0;
  // Destroys the object (closing the file) and frees it through the
  // allocator it was created with (null: the memory manager).
  virtual void Release(ZR_Allocator* allocator) = 0;
  // 0 without a file or on failure.
  virtual int64_t GetSize() = 0;
  // -1 without a file or on failure.
  virtual int64_t GetPosition() = 0;
  virtual int64_t SetPosition(int64_t position) = 0;
  // Byte counts; 0 on failure or without a file.
  virtual size_t Read(void* buffer, size_t size) = 0;
  virtual size_t Write(const void* buffer, size_t size) = 0;
  virtual size_t ReadPos(void* buffer, size_t size, int64_t position) = 0;
  virtual size_t WritePos(const void* buffer, size_t size, int64_t position) = 0;
  virtual bool Flush() = 0;
  virtual bool Truncate(int64_t size) = 0;
};

// The implementation over the Win32 file functions.
class CZRCRT_FileAccess_Win64 final : public IZRCRT_FileAccess, public CZR_Object {
 public:
  // Largest request handed to one ReadFile call; larger reads loop.
  static constexpr size_t kMaxReadPiece = 0x2000000;

  // A new object without a file, allocated through the allocator (null: the
  // object base's new); null when memory is short.
  static CZRCRT_FileAccess_Win64* Create(ZR_Allocator* allocator);

  CZRCRT_FileAccess_Win64() = default;
  ~CZRCRT_FileAccess_Win64() override;
  CZRCRT_FileAccess_Win64(const CZRCRT_FileAccess_Win64&) = delete;
  CZRCRT_FileAccess_Win64& operator=(const CZRCRT_FileAccess_Win64&) = delete;

  bool Open(const CZR_WideStringView& path, int mode) override;
  bool Open(const CZR_ByteStringView& path, int mode) override;
  bool Close() override;
  void Release(ZR_Allocator* allocator) override;
  int64_t GetSize() override;
  int64_t GetPosition() override;
  int64_t SetPosition(int64_t position) override;
  size_t Read(void* buffer, size_t size) override;
  size_t Write(const void* buffer, size_t size) override;
  size_t ReadPos(void* buffer, size_t size, int64_t position) override;
  size_t WritePos(const void* buffer, size_t size, int64_t position) override;
  bool Flush() override;
  bool Truncate(int64_t size) override;

  // Opens terminated paths (the views' characters are copied and terminated).
  bool OpenWide(const char16_t* path, int mode);
  bool OpenBytes(const char* path, int mode);

 private:
  void* m_hFile = nullptr;  // null when no file is open
};
