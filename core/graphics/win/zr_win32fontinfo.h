// The installed fonts seen through GDI: enumeration into the font mapper, face
// mapping with the East Asian face-substitution rules, and raw font tables.
#pragma once

#include <windows.h>

#include "core/foundation/zr_bytestring.h"
#include "core/graphics/zr_fontmapper.h"

class CWin32FontInfo final : public IZR_SystemFontInfo, public CZR_Object {
 public:
  CWin32FontInfo();

  void Release() override;
  bool EnumFontList(CZR_FontMapper* mapper) override;
  void* MapFont(int weight, bool italic, int charset, int pitchFamily, const char* face,
                int& exact) override;
  void* GetFont(const char* face) override;
  uint32_t GetFontData(void* font, uint32_t table, uint8_t* buffer, uint32_t size) override;
  bool GetFaceName(void* font, CZR_ByteString& name) override;
  bool GetFontCharset(void* font, int& charset) override;
  int GetFaceIndex(void* font) override;
  void DeleteFont(void* font) override;
  uintptr_t Reserved9(void* font) override;

  // The installed face answering for a key: see the simplified-Chinese rules.
  CZR_ByteString FindInstalledFace(const CZR_ByteStringView& key);
  // The face the simplified-Chinese rules give for a request.
  CZR_ByteString RewriteChineseFace(const CZR_ByteString& face, int weight, int pitchFamily);

 private:
  ~CWin32FontInfo();
  static int CALLBACK EnumCallback(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD type,
                                   LPARAM param);
  void AddFont(const LOGFONTA* lf, DWORD type);
  bool IsSupportedFontFile(const LOGFONTA* lf);

  HDC m_hDC;
  CZR_FontMapper* m_pMapper = nullptr;
  CZR_ByteString m_LastFace;
  CZR_ByteString m_KaiTiFace;
  CZR_ByteString m_FangSongFace;
};

// Creates the object (null when the allocation fails).
IZR_SystemFontInfo* ZRGE_CreateWin32FontInfo();

// Whether the face GDI gave (actual) answers for the requested one: "Symbol"
// only case-sensitively, other faces case-insensitively, and "DFKai-SB" by
// its Chinese name.
bool ZRGE_Win32FaceMatches(const CZR_ByteString& requested, const CZR_ByteString& actual);
// The Japanese rules (charset 128).
CZR_ByteString ZRGE_JapaneseFace(const CZR_ByteString& face, int weight, int pitchFamily);
// The Japanese name hint: rules 1 and 2 alone; false leaves the face.
bool ZRGE_JapaneseNameHint(CZR_ByteString& face);
// The Korean rules (charset 129).
CZR_ByteString ZRGE_KoreanFace(const CZR_ByteString& face, int weight);
// The traditional-Chinese rule (charset 136).
CZR_ByteString ZRGE_BigFiveFace(int pitchFamily);
