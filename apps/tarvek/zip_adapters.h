// The report archive's stream adapters over MFC files: CZIP_FileWrite is the
// archive being written, CZR_FileRead one member file being read.
#pragma once

#include <afx.h>

#include "core/foundation/zr_stream.h"
#include "core/foundation/zr_widestring.h"

// Makes a new file in the folder of `path`, named "." + its name + "." and
// six letters, never one that is there already (another run's), open for
// reading and writing; `name` gets its path. INVALID_HANDLE_VALUE when it
// cannot be made.
HANDLE CreateFileBeside(const CZR_WideString& path, CZR_WideString* name);

class CZIP_FileWrite final : public IZR_FileWrite, public CZR_Object {
 public:
  // Creates or truncates the file; IsOpened tells whether that worked.
  explicit CZIP_FileWrite(const CZR_WideString& path);
  // A new file beside `path` (CreateFileBeside): the archive is written
  // there and put at `path` once whole (PutInPlace), so that a reader of
  // `path` never finds a part of it. Until then, and when that fails, the
  // new file goes with the adapter. Null when memory runs out; IsOpened
  // tells whether the file was made.
  static CZIP_FileWrite* CreateBeside(const CZR_WideString& path);
  ~CZIP_FileWrite();

  void Release() override;
  bool WriteBlock(const void* data, size_t size) override;
  int64_t GetSize() override { return m_Size; }
  bool Flush() override { return false; }
  // 0 when the file did not open or the write fails; never throws.
  bool WriteBlock(const void* data, int64_t offset, size_t size) override;

  bool IsOpened() const { return m_bOpened != 0; }
  // Whether a write failed (or went to a file that did not open): what
  // was written is not the whole archive.
  bool WriteFailed() const { return m_bFailed != 0; }
  // The file's path: the new file's until it is put in place.
  const CZR_WideString& GetPath() const { return m_Path; }

  // A file made by CreateBeside replaces the file at the path it was made
  // for, staying open; false when it cannot (it then goes with the
  // adapter).
  bool PutInPlace();
  // What was written, read back through the open file: `size` bytes at
  // `offset`; false unless every one was read. Never throws.
  bool ReadBack(void* buffer, int64_t offset, size_t size);
  // The file's length as it is now, -1 when it cannot be told.
  int64_t GetFileLength();

 private:
  CZIP_FileWrite(CFile* file, const CZR_WideString& path, const CZR_WideString& place);

  CFile* m_pFile;
  CZR_WideString m_Path;
  int32_t m_bOpened = 0;
  int64_t m_Size = 0;
  int32_t m_bFailed = 0;
  // CreateBeside: where the file goes once whole; empty once it is there.
  CZR_WideString m_Place;
};

class CZR_FileRead final : public IZR_FileRead, public CZR_Object {
 public:
  explicit CZR_FileRead(const CZR_WideString& path);
  ~CZR_FileRead();

  // Closes the file; the adapter itself is deleted by its owner.
  void Release() override;
  bool IsEOF() override { return false; }
  int64_t GetPosition() override { return 0; }
  size_t ReadBlock(void*, size_t) override { return 0; }
  int64_t GetSize() override;
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  // True only when every byte asked for was read.
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override;

  bool IsOpened() const { return m_bOpened != 0; }
  // Why the file did not open: the system's error (ERROR_NOT_ENOUGH_MEMORY
  // when memory ran out); 0 when it opened.
  LONG GetOpenError() const { return m_nOpenError; }

 private:
  CFile* m_pFile;
  CZR_WideString m_Path;
  int32_t m_bOpened = 0;
  LONG m_nOpenError = 0;
};
