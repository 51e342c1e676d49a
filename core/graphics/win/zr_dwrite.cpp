/*
 * Serves font data held in memory to DirectWrite and tears down the DirectWrite state attached to
 * the platform object. The loader makes a stream straight from a reference key, and the stream
 * answers reads with pointers into that same memory. Loader and stream both start at a count of 0,
 * so each lives from its first AddRef to the Release that brings the count back to 0. Teardown
 * needs the factory to unregister the loader, so it releases the factory only afterwards.
 */
#include "core/graphics/win/zr_dwrite.h"

#include <new>

#include "core/foundation/zr_memory.h"

CDwFontFileLoader* CDwFontFileLoader::s_pInstance = nullptr;

// The returned pointer carries no reference of its own, since a new loader starts at a count of 0.
// After a failed allocation the pointer stays null and the next request tries again.
IDWriteFontFileLoader* CDwFontFileLoader::GetInstance() {
  if (!s_pInstance) s_pInstance = new (std::nothrow) CDwFontFileLoader;
  return s_pInstance;
}

HRESULT CDwFontFileLoader::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_NOINTERFACE;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDWriteFontFileLoader)) {
    AddRef();
    *object = static_cast<IDWriteFontFileLoader*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CDwFontFileLoader::AddRef() { return ULONG(__atomic_add_fetch(&m_RefCount, 1, __ATOMIC_ACQ_REL)); }

ULONG CDwFontFileLoader::Release() {
  LONG count = __atomic_sub_fetch(&m_RefCount, 1, __ATOMIC_ACQ_REL);
  if (count == 0) {
    // Without this the next GetInstance would hand out the deleted object instead of making a new
    // one.
    if (s_pInstance == this) s_pInstance = nullptr;
    delete this;
  }
  return ULONG(count);
}

HRESULT CDwFontFileLoader::CreateStreamFromKey(const void* key, UINT32 keySize,
                                               IDWriteFontFileStream** stream) {
  if (!stream) return E_FAIL;
  *stream = nullptr;
  // The stream keeps the key pointer and does not copy the bytes, so the font data must outlive
  // the stream.
  auto* created = new (std::nothrow) CDwFontFileStream(key, keySize);
  if (!created) return E_OUTOFMEMORY;
  if (!key) {
    // A stream that was never handed out: nothing holds a reference.
    created->AddRef();
    created->Release();
    return E_FAIL;
  }
  created->AddRef();
  *stream = created;
  return S_OK;
}

HRESULT CDwFontFileStream::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_NOINTERFACE;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDWriteFontFileStream)) {
    AddRef();
    *object = static_cast<IDWriteFontFileStream*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CDwFontFileStream::AddRef() { return ULONG(__atomic_add_fetch(&m_RefCount, 1, __ATOMIC_ACQ_REL)); }

ULONG CDwFontFileStream::Release() {
  LONG count = __atomic_sub_fetch(&m_RefCount, 1, __ATOMIC_ACQ_REL);
  if (count == 0) delete this;
  return ULONG(count);
}

HRESULT CDwFontFileStream::ReadFileFragment(const void** fragmentStart, UINT64 fileOffset,
                                            UINT64 fragmentSize, void** fragmentContext) {
  // Comparing the offset first keeps the unsigned subtraction from wrapping. With a size of 100,
  // offset 90 and 10 bytes pass, while 11 bytes fail.
  if ((fileOffset >> 32) == 0 && fileOffset <= m_Size && fragmentSize <= m_Size - fileOffset) {
    if (fragmentStart) *fragmentStart = static_cast<const uint8_t*>(m_pData) + fileOffset;
    if (fragmentContext) *fragmentContext = nullptr;
    return S_OK;
  }
  if (fragmentStart) *fragmentStart = nullptr;
  if (fragmentContext) *fragmentContext = nullptr;
  return E_FAIL;
}

void CDwFontFileStream::ReleaseFileFragment(void*) {}

HRESULT CDwFontFileStream::GetFileSize(UINT64* fileSize) {
  if (fileSize) *fileSize = m_Size;
  return S_OK;
}

HRESULT CDwFontFileStream::GetLastWriteTime(UINT64* lastWriteTime) {
  if (lastWriteTime) *lastWriteTime = 0;
  return E_NOTIMPL;
}

bool CZR_DWriteBridge::AttachFactory(IDWriteFactory* factory, int notRegistered) {
  if (!m_pRegistration) {
    m_pRegistration =
        static_cast<Registration*>(ZR_MemAlloc(sizeof(Registration), 1, ZR_MEM_QUIET));
    if (!m_pRegistration) {
      if (factory) factory->Release();
      return false;
    }
  } else if (m_pRegistration->m_pFactory) {
    // A second attach gives back the reference on the factory held so far and reuses the record.
    m_pRegistration->m_pFactory->Release();
  }
  m_pRegistration->m_bNotRegistered = notRegistered;
  m_pRegistration->m_pFactory = factory;
  return true;
}

void CZR_DWriteBridge::Teardown() {
  if (m_pRegistration) {
    IDWriteFactory* factory = m_pRegistration->m_pFactory;
    if (factory && !m_pRegistration->m_bNotRegistered) {
      if (IDWriteFontFileLoader* loader = CDwFontFileLoader::GetInstance()) {
        // A loader made here just for the call is freed again.
        loader->AddRef();
        factory->UnregisterFontFileLoader(loader);
        loader->Release();
      }
    }
    if (factory) factory->Release();
    ZR_MemFree(m_pRegistration, 0);
    m_pRegistration = nullptr;
  }
  if (m_pInterface) {
    m_pInterface->Release();
    m_pInterface = nullptr;
  }
}
