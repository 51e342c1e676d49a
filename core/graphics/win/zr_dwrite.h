// In-memory font files for DirectWrite: a font-file loader whose reference
// key is the font data itself, its streams, and the platform object's
// DirectWrite state, torn down with the graphics module.
#pragma once

#include "zr_win/dwrite.h"

#include <cstdint>

class CDwFontFileLoader final : public IDWriteFontFileLoader {
 public:
  // The process's loader, created on first request (null when that fails).
  static IDWriteFontFileLoader* GetInstance();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateStreamFromKey(const void* key, UINT32 keySize,
                              IDWriteFontFileStream** stream) override;

 private:
  CDwFontFileLoader() = default;
  ~CDwFontFileLoader() = default;

  static CDwFontFileLoader* s_pInstance;
  LONG m_RefCount = 0;
};

class CDwFontFileStream final : public IDWriteFontFileStream {
 public:
  CDwFontFileStream(const void* data, UINT32 size) : m_pData(data), m_Size(size) {}

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT ReadFileFragment(const void** fragmentStart, UINT64 fileOffset, UINT64 fragmentSize,
                           void** fragmentContext) override;
  void ReleaseFileFragment(void* fragmentContext) override;
  HRESULT GetFileSize(UINT64* fileSize) override;
  HRESULT GetLastWriteTime(UINT64* lastWriteTime) override;

 private:
  ~CDwFontFileStream() = default;

  LONG m_RefCount = 0;
  const void* m_pData;
  UINT32 m_Size;
};

// The DirectWrite state of the platform object. Nothing in the system
// creates a factory; one attached (by its owner) is released at teardown,
// after the loader is unregistered from it unless it was never registered.
class CZR_DWriteBridge {
 public:
  CZR_DWriteBridge() = default;
  ~CZR_DWriteBridge() { Teardown(); }
  CZR_DWriteBridge(const CZR_DWriteBridge&) = delete;
  CZR_DWriteBridge& operator=(const CZR_DWriteBridge&) = delete;

  // Takes over one reference of the factory; false when the record cannot
  // be allocated (the factory is then released).
  bool AttachFactory(IDWriteFactory* factory, int notRegistered);
  // Takes over one reference of an interface released at teardown.
  void AttachInterface(IUnknown* object) { m_pInterface = object; }
  void Teardown();

 private:
  struct Registration {
    int32_t m_bNotRegistered;
    IDWriteFactory* m_pFactory;
  };

  [[maybe_unused]] void* m_pReserved1 = nullptr;
  IUnknown* m_pInterface = nullptr;
  Registration* m_pRegistration = nullptr;
  [[maybe_unused]] void* m_pReserved2 = nullptr;
};
