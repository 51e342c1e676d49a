// The report archive's stream adapters over MFC files: CZIP_FileWrite is the
// archive being written, CZR_FileRead one member file being read.
#pragma once

#include <afx.h>

#include "core/foundation/zr_stream.h"
#include "core/foundation/zr_widestring.h"

class CZIP_FileWrite final : public IZR_FileWrite, public CZR_Object {
 public:
  // Creates or truncates the file; IsOpened tells whether that worked.
  explicit CZIP_FileWrite(const CZR_WideString& path);
  ~CZIP_FileWrite();

  void Release() override;
  bool WriteBlock(const void* data, size_t size) override;
  int64_t GetSize() override { return m_Size; }
  bool Flush() override { return false; }
  // 0 when the file did not open or the write fails; never throws.
  bool WriteBlock(const void* data, int64_t offset, size_t size) override;

  bool IsOpened() const { return m_bOpened != 0; }

 private:
  CFile* m_pFile;
  CZR_WideString m_Path;
  int32_t m_bOpened = 0;
  int64_t m_Size = 0;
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

 private:
  CFile* m_pFile;
  CZR_WideString m_Path;
  int32_t m_bOpened = 0;
};
