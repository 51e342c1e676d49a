// Font mapping: a font named by a document (often a PostScript name with
// style suffixes) becomes a FreeType face from the standard fonts compiled
// into the program, the fonts installed in the system, or the compiled-in
// sans and serif fallbacks, with a substitution record saying what was found.
#pragma once

#include <cstddef>
#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/foundation/zr_array.h"
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_lock.h"
#include "core/foundation/zr_memory.h"

class CZR_FontMapper;
class CZR_FontRegistry;

// Substitution record flags.
enum : uint32_t {
  ZR_SUBST_MM_FALLBACK = 0x01,  // the multiple-master fallback: weight and angle drive synthesis
  ZR_SUBST_CHARSET_PATH = 0x20,  // found through a character-set-specific path
  ZR_SUBST_EXACT = 0x40,         // the system confirmed the family
  ZR_SUBST_STANDARD = 0x80,      // a compiled-in standard font was used or fell to
  ZR_SUBST_ALIAS = 0x100,        // the requested name was an alias of a standard font
};

// Font flags of a request.
enum : uint32_t {
  ZR_FONT_FIXED_PITCH = 0x01,
  ZR_FONT_SERIF = 0x02,
  ZR_FONT_SYMBOLIC = 0x04,
  ZR_FONT_SCRIPT = 0x08,
  ZR_FONT_ITALIC = 0x40,
  ZR_FONT_WEIGHT_GIVEN = 0x80000,  // weight and italic angle are given
};

// What a mapped font stands for; owned by the caller (a type face keeps it).
struct ZR_SubstFont : public CZR_Object {
  uintptr_t m_hNative = 0;  // the system font info's native handle of the chosen font
  CZR_ByteString m_Family;  // the family actually used
  int m_Charset = 0;
  uint32_t m_Flags = 0;
  int m_Weight = 0;       // set only when it differs from the face's own, or for the fallback
  int m_ItalicAngle = 0;  // slant to synthesise, 0 none
  int m_bSubstCJK = 0;    // an East Asian request found no installed family
  int m_WeightCJK = 0;
  int m_bItalicCJK = 0;
  float m_OutlineScale = 0;  // positive: glyph outlines are scaled down by it
};

// The graphics engine's window onto the installed fonts. Table tags have the
// first character in the most significant byte; tag 0 is the whole file.
class IZR_SystemFontInfo {
 public:
  virtual void Release() = 0;
  virtual bool EnumFontList(CZR_FontMapper* mapper) = 0;
  virtual void* MapFont(int weight, bool italic, int charset, int pitchFamily,
                        const char* face, int& exact) = 0;
  virtual void* GetFont(const char* face) = 0;
  virtual uint32_t GetFontData(void* font, uint32_t table, uint8_t* buffer, uint32_t size) = 0;
  virtual bool GetFaceName(void* font, CZR_ByteString& name) = 0;
  virtual bool GetFontCharset(void* font, int& charset) = 0;
  virtual int GetFaceIndex(void* font) = 0;
  virtual void DeleteFont(void* font) = 0;
  virtual uintptr_t Reserved9(void* font) = 0;

 protected:
  ~IZR_SystemFontInfo() = default;
};

class IZR_FontMapper : public CZR_Object {
 public:
  IZR_FontMapper() = default;
  virtual ~IZR_FontMapper() = default;
  IZR_FontMapper(const IZR_FontMapper&) = delete;
  IZR_FontMapper& operator=(const IZR_FontMapper&) = delete;

  virtual FT_Face FindSubstFont(const CZR_ByteString& name, bool trueType, uint32_t flags,
                                int weight, int italicAngle, int codePage,
                                ZR_SubstFont* subst) = 0;

 protected:
  CZR_Mutex m_Lock;
};

class CZR_FontMapper : public IZR_FontMapper {
 public:
  explicit CZR_FontMapper(CZR_FontRegistry* registry);
  ~CZR_FontMapper() override;

  FT_Face FindSubstFont(const CZR_ByteString& name, bool trueType, uint32_t flags, int weight,
                        int italicAngle, int codePage, ZR_SubstFont* subst) override;

  // Takes ownership; null is ignored, a previous info is released.
  void SetSystemFontInfo(IZR_SystemFontInfo* info);
  IZR_SystemFontInfo* GetSystemFontInfo() const { return m_pFontInfo; }
  // Called by the system font info while it enumerates.
  void AddInstalledFont(const CZR_ByteString& family, int charset);
  // The installed family whose normalised name is the key, or empty.
  CZR_ByteString MatchInstalledFont(const CZR_ByteString& key);
  void EnsureFontList();
  const CZR_ValueArray<CZR_ByteString>& GetInstalledFonts() const { return m_InstalledFonts; }
  // Whether the face is one of the mapper's own (standard and fallback
  // faces, kept until the mapper goes).
  bool OwnsFace(FT_Face face) const;

 private:
  FT_Face GetStandardFace(int index);
  FT_Face UseBuiltinFont(ZR_SubstFont* subst, int standard, int italicAngle, int weight,
                         int pitchFamily);
  FT_Face FromSystemFont(void* font, int charset, int weight, bool italic, int italicAngle,
                         ZR_SubstFont* subst);

  CZR_FontRegistry* m_pRegistry;
  CZR_ValueArray<CZR_ByteString> m_InstalledFonts;
  int m_bListBuilt = 0;
  FT_Face m_SansFace = nullptr;
  FT_Face m_SerifFace = nullptr;
  CZR_ByteString m_LastFamily;
  CZR_Array<int> m_CharsetsSeen;
  CZR_ValueArray<CZR_ByteString> m_FirstFacePerCharset;
  IZR_SystemFontInfo* m_pFontInfo = nullptr;
  FT_Face m_StandardFaces[14] = {};
};

// The fourteen standard font names, index 0-13.
extern const char* const kZRGE_StandardFontNames[14];

// Compiled-in font data 0-15 (14 standard fonts as bare CFF, then the serif
// and sans Type 1 fallbacks); false for an index out of range.
bool ZRGE_GetBuiltinFontData(int index, const uint8_t*& data, uint32_t& size);

// Standard-font alias lookup: a hit replaces the name by the standard name
// and returns its index; -1 leaves the name.
int ZRGE_GetStandardFontIndex(CZR_ByteString& name);
// Index 0-5 of the style suffix (Bold, Italic, BoldItalic, Reg, Regular,
// ExtraBold) at the end (fromEnd) or start of the name; -1 for none.
int ZRGE_GetStyleSuffixIndex(const CZR_ByteStringView& name, bool fromEnd);
// Style bits of the Arial Black names: 8, 2 for the italic ones, else 0.
int ZRGE_GetArialBlackStyle(const CZR_ByteStringView& name);
int ZRGE_CodePageToCharset(int codePage);
// Script and renamed families.
CZR_ByteString ZRGE_RenameFamily(const CZR_ByteString& family, int styleFlags);
// Spaces, hyphens and commas removed, cut at a "+" past the start, lower case.
CZR_ByteString ZRGE_NormalizeFontName(const CZR_ByteStringView& name);
// Reads the English PostScript name (name id 6, platform 1, encoding 0) from
// a name table; empty when there is none or the table is malformed.
CZR_ByteString ZRGE_ReadPostScriptName(const uint8_t* table, uint32_t size);

// The mapper's tables, exposed for their order checks.
struct ZR_FontAlias {
  const char* m_pName;
  int m_Index;
};
struct ZR_CodePageCharset {
  int m_CodePage;
  int m_Charset;
};
struct ZR_FamilyRename {
  const char* m_pKey;
  const char* m_pFamily;
};
extern const ZR_FontAlias kZRGE_StandardAliases[89];
extern const ZR_CodePageCharset kZRGE_CodePageCharsets[31];
extern const ZR_FamilyRename kZRGE_FamilyRenames[3];
