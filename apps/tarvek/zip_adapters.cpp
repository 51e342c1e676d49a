#include "apps/tarvek/zip_adapters.h"

#include <climits>

CZIP_FileWrite::CZIP_FileWrite(const CZR_WideString& path) : m_pFile(new CFile), m_Path(path) {
  m_bOpened = m_pFile->Open(reinterpret_cast<LPCTSTR>(path.c_str()),
                            CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyWrite |
                                CFile::typeBinary);
  if (m_bOpened) {
    try {
      m_Size = (int64_t)m_pFile->GetLength();
    } catch (CFileException* e) {
      e->Delete();
      m_Size = 0;
    }
  }
}

CZIP_FileWrite::~CZIP_FileWrite() {
  if (m_bOpened) m_pFile->Abort();
  delete m_pFile;
}

void CZIP_FileWrite::Release() { delete this; }

bool CZIP_FileWrite::WriteBlock(const void* data, size_t size) {
  return WriteBlock(data, GetSize(), size);
}

bool CZIP_FileWrite::WriteBlock(const void* data, int64_t offset, size_t size) {
  if (!m_bOpened || offset < 0 || size > UINT_MAX) return false;
  try {
    m_pFile->Seek(offset, CFile::begin);
    m_pFile->Write(data, (UINT)size);
  } catch (CFileException* e) {
    e->Delete();
    return false;
  }
  if (offset + (int64_t)size > m_Size) m_Size = offset + (int64_t)size;
  return true;
}

CZR_FileRead::CZR_FileRead(const CZR_WideString& path) : m_pFile(new CFile), m_Path(path) {
  m_bOpened = m_pFile->Open(reinterpret_cast<LPCTSTR>(path.c_str()),
                            CFile::modeRead | CFile::typeBinary);
}

CZR_FileRead::~CZR_FileRead() { Release(); }

void CZR_FileRead::Release() {
  if (!m_pFile) return;
  if (m_bOpened) m_pFile->Abort();
  m_bOpened = 0;
  delete m_pFile;
  m_pFile = nullptr;
}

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
  if (!m_bOpened || offset < 0) return false;
  try {
    m_pFile->Seek(offset, CFile::begin);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
      UINT chunk = size > 0x40000000 ? 0x40000000 : (UINT)size;
      UINT got = m_pFile->Read(out, chunk);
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
