// The graphics engine's font object: one FreeType face with the substitution
// record saying how it stands in for the requested font, and the data it was
// loaded from.
#pragma once

#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/foundation/zr_buffer.h"
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_stream.h"

class CZR_Path;
struct ZR_SubstFont;

class CZR_TypeFace : public CZR_Object {
 public:
  CZR_TypeFace();
  ~CZR_TypeFace();
  CZR_TypeFace(const CZR_TypeFace&) = delete;
  CZR_TypeFace& operator=(const CZR_TypeFace&) = delete;

  // Opens face faceIndex of the file; false on any font-library error.
  bool LoadFromStream(IZR_FileRead* file, int faceIndex, int* faceCount);

  // A face found by the font mapper: registryFace when it belongs to the
  // font registry's face table (released through it), otherwise the mapper
  // keeps it and this object never releases it.
  void SetMappedFace(FT_Face face, bool registryFace);
  // Takes ownership of the record.
  void SetSubstFont(ZR_SubstFont* subst);
  void SetVertical(bool vertical) { m_bVertical = vertical ? 1 : 0; }

  FT_Face GetFace() const { return m_Face; }
  ZR_SubstFont* GetSubstFont() const { return m_pSubstFont; }
  bool IsVertical() const { return m_bVertical != 0; }
  bool IsMemoryFace() const { return m_bMemoryFace != 0; }

  bool IsSfnt() const;
  bool IsItalic() const;
  bool IsBold() const;
  bool IsFixedWidth() const;
  CZR_ByteString GetFamilyName() const;
  CZR_ByteString GetFaceName() const;

  // The glyph's outline as a new path in ems (1.0 is one em), with the
  // record's slant, emboldening and multiple-master adjustment; null for an
  // empty glyph or a font-library error.
  CZR_Path* LoadGlyphPath(uint32_t glyphIndex, int width);

 private:
  FT_Face m_Face = nullptr;
  ZR_SubstFont* m_pSubstFont = nullptr;
  uint8_t* m_pAuxBuffer = nullptr;
  CZR_GrowBuffer m_FontData;
  int m_bMemoryFace = 0;
  int m_bVertical = 0;
  int m_bBorrowedData = 0;
  FT_StreamRec* m_pStreamRec = nullptr;
  int m_bRegistryFace = 0;
  uint8_t* m_pAuxBuffer2 = nullptr;
  // A mapped face owned by the mapper (standard and fallback faces).
  int m_bMapperFace = 0;
};
