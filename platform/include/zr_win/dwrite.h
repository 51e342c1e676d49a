// The DirectWrite interfaces an application serves or calls to hand font
// files to DirectWrite: IUnknown, the font-file loader and stream it
// implements, and the factory calls it makes.
#pragma once

#include <cstdint>

#include "zr_win/types.h"

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID, IID;
typedef const IID& REFIID;

inline bool IsEqualIID(REFIID a, REFIID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

typedef uint64_t UINT64;
typedef uint32_t UINT32;

// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                              {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {727cad4e-d6af-4c9e-8a08-d695b11caa49}
constexpr IID IID_IDWriteFontFileLoader = {0x727cad4e, 0xd6af, 0x4c9e,
                                           {0x8a, 0x08, 0xd6, 0x95, 0xb1, 0x1c, 0xaa, 0x49}};
// {6d4865fe-0ab8-4d91-8f62-5dd6be34a3e0}
constexpr IID IID_IDWriteFontFileStream = {0x6d4865fe, 0x0ab8, 0x4d91,
                                           {0x8f, 0x62, 0x5d, 0xd6, 0xbe, 0x34, 0xa3, 0xe0}};
// {b859ee5a-d838-4b5b-a2e8-1adc7d93db48}
constexpr IID IID_IDWriteFactory = {0xb859ee5a, 0xd838, 0x4b5b,
                                    {0xa2, 0xe8, 0x1a, 0xdc, 0x7d, 0x93, 0xdb, 0x48}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IDWriteFontFileStream : IUnknown {
  virtual HRESULT ReadFileFragment(const void** fragmentStart, UINT64 fileOffset,
                                   UINT64 fragmentSize, void** fragmentContext) = 0;
  virtual void ReleaseFileFragment(void* fragmentContext) = 0;
  virtual HRESULT GetFileSize(UINT64* fileSize) = 0;
  virtual HRESULT GetLastWriteTime(UINT64* lastWriteTime) = 0;

 protected:
  ~IDWriteFontFileStream() = default;
};

struct IDWriteFontFileLoader : IUnknown {
  virtual HRESULT CreateStreamFromKey(const void* fontFileReferenceKey,
                                      UINT32 fontFileReferenceKeySize,
                                      IDWriteFontFileStream** fontFileStream) = 0;

 protected:
  ~IDWriteFontFileLoader() = default;
};

// The factory as far as a font-file loader's owner calls it (its other
// methods come before these in the real interface and are not called).
struct IDWriteFactory : IUnknown {
  virtual HRESULT RegisterFontFileLoader(IDWriteFontFileLoader* loader) = 0;
  virtual HRESULT UnregisterFontFileLoader(IDWriteFontFileLoader* loader) = 0;

 protected:
  ~IDWriteFactory() = default;
};
