// The font mapper: from a requested font name, flags, weight, angle and code
// page to a FreeType face and a substitution record.
#include "core/graphics/zr_fontmapper.h"

#include <cstdlib>

#include "core/graphics/zr_fontregistry.h"

namespace {

constexpr uint32_t kTagName = 0x6E616D65;  // 'name'
constexpr uint32_t kTagTtcf = 0x74746366;  // 'ttcf'

bool IsCJKCharset(int charset) {
  return charset == 128 || charset == 129 || charset == 134 || charset == 136;
}

// Bits 4 and 8 are tested first because they outrank bold: flags 5 give 900, flags 1 give 700, and
// italic alone (2) stays at 400.
int WeightFromStyle(int styleFlags) {
  if (styleFlags & 0xC) return 900;
  if (styleFlags & 1) return 700;
  return 400;
}

uint16_t ReadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

}  // namespace

// Takes the first record with platform 1, encoding 0 and name ID 6, and returns its bytes
// unconverted. A missing, short or inconsistent table gives an empty string.
CZR_ByteString ZRGE_ReadPostScriptName(const uint8_t* table, uint32_t size) {
  if (!table || size < 6) return CZR_ByteString();
  const uint32_t count = ReadBE16(table + 2);
  const uint32_t storage = ReadBE16(table + 4);
  for (uint32_t i = 0; i < count; ++i) {
    // Records of 12 bytes follow a 6-byte header, so record 2 starts at 30 and needs a table of at
    // least 42 bytes. A record count larger than the table ends the loop here.
    const uint64_t at = 6 + uint64_t(i) * 12;
    if (at + 12 > size) break;
    const uint8_t* rec = table + at;
    if (ReadBE16(rec) != 1 || ReadBE16(rec + 2) != 0 || ReadBE16(rec + 6) != 6) continue;
    // The string's offset counts from the storage area, which itself counts from the start of the
    // table. The 64-bit sum cannot wrap before it is checked against the size.
    const uint64_t start = uint64_t(storage) + ReadBE16(rec + 10);
    const uint32_t length = ReadBE16(rec + 8);
    if (start + length > size) return CZR_ByteString();
    return CZR_ByteString(table + start, int32_t(length));
  }
  return CZR_ByteString();
}

CZR_FontMapper::CZR_FontMapper(CZR_FontRegistry* registry) : m_pRegistry(registry) {}

CZR_FontMapper::~CZR_FontMapper() {
  for (FT_Face& face : m_StandardFaces) {
    ZRGE_DoneFace(face);
    face = nullptr;
  }
  ZRGE_DoneFace(m_SansFace);
  ZRGE_DoneFace(m_SerifFace);
  m_SansFace = m_SerifFace = nullptr;
  if (m_pFontInfo) m_pFontInfo->Release();
  m_pFontInfo = nullptr;
}

bool CZR_FontMapper::OwnsFace(FT_Face face) const {
  // Slots not loaded yet are null, so a null face would otherwise match one of them.
  if (!face) return false;
  if (face == m_SansFace || face == m_SerifFace) return true;
  for (FT_Face own : m_StandardFaces)
    if (own == face) return true;
  return false;
}

// The mapper takes over the caller's reference and releases it when another is set or in the
// destructor.
void CZR_FontMapper::SetSystemFontInfo(IZR_SystemFontInfo* info) {
  if (!info) return;
  if (m_pFontInfo) m_pFontInfo->Release();
  m_pFontInfo = info;
}

void CZR_FontMapper::EnsureFontList() {
  if (!m_pFontInfo || m_bListBuilt) return;
  CZR_ScopedLock lock(m_Lock);
  // Checked again under the lock: a thread that waited here while another built the list must not
  // add every font a second time.
  if (m_bListBuilt) return;
  m_pFontInfo->EnumFontList(this);
  m_bListBuilt = 1;
}

void CZR_FontMapper::AddInstalledFont(const CZR_ByteString& family, int charset) {
  if (!m_pFontInfo) return;
  bool seen = false;
  for (int i = 0; i < m_CharsetsSeen.GetSize(); ++i)
    if (m_CharsetsSeen[i] == charset) seen = true;
  // The two arrays are parallel: FindSubstFont finds a charset's index in one and reads the family
  // at that index in the other. Only the first family reported for a charset is kept.
  if (!seen && m_CharsetsSeen.Add(charset)) m_FirstFacePerCharset.Add(family);
  // Drops only repeats that arrive one after another; a family that comes back later is listed
  // again.
  if (family == m_LastFamily) return;
  bool ascii = true;
  for (int32_t i = 0; i < family.GetLength(); ++i)
    if (uint8_t(family[i]) > 0x80) ascii = false;
  if (!ascii) {
    void* font = m_pFontInfo->GetFont(family.c_str());
    if (!font) {
      int exact = 0;
      font = m_pFontInfo->MapFont(0, false, 1, 0, family.c_str(), exact);
    }
    if (!font) return;
    CZR_ByteString psName;
    // The first call, with no buffer, only asks for the table's size; the second one fills the
    // buffer.
    const uint32_t size = m_pFontInfo->GetFontData(font, kTagName, nullptr, 0);
    if (size) {
      auto* table = static_cast<uint8_t*>(ZR_MemAlloc(size, 1, ZR_MEM_QUIET));
      if (table) {
        const uint32_t got = m_pFontInfo->GetFontData(font, kTagName, table, size);
        psName = ZRGE_ReadPostScriptName(table, got < size ? got : size);
        ZR_MemFree(table, 0);
      }
    }
    // The leading space marks an alias for the entry that follows it. The family must therefore be
    // added straight after, as MatchInstalledFont answers an alias with the next entry.
    if (!psName.IsEmpty()) m_InstalledFonts.Add(CZR_ByteString(" ", psName.AsView()));
    m_pFontInfo->DeleteFont(font);
  }
  m_InstalledFonts.Add(family);
  m_LastFamily = family;
}

CZR_ByteString CZR_FontMapper::MatchInstalledFont(const CZR_ByteString& key) {
  EnsureFontList();
  // Searched from the end, so of several entries with the same normalized name the last one added
  // wins.
  for (int i = m_InstalledFonts.GetSize() - 1; i >= 0; --i) {
    const CZR_ByteString& entry = m_InstalledFonts[i];
    if (ZRGE_NormalizeFontName(entry.AsView()) != key) continue;
    if (entry.GetLength() > 0 && entry[0] == ' ') {
      // An alias at index 4 returns the family at index 5; the alias text itself is never handed
      // out.
      if (i + 1 < m_InstalledFonts.GetSize()) return m_InstalledFonts[i + 1];
      return CZR_ByteString();
    }
    return entry;
  }
  return CZR_ByteString();
}

// Faces are made on first use and kept by the mapper. A failed load leaves the slot null, so the
// next call tries again.
FT_Face CZR_FontMapper::GetStandardFace(int index) {
  if (index < 0 || index >= 14) return nullptr;
  if (!m_StandardFaces[index]) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!m_pRegistry || !ZRGE_GetBuiltinFontData(index, data, size)) return nullptr;
    m_StandardFaces[index] = m_pRegistry->NewFaceFromMemory(data, size, 0);
  }
  return m_StandardFaces[index];
}

FT_Face CZR_FontMapper::UseBuiltinFont(ZR_SubstFont* subst, int standard, int italicAngle,
                                       int weight, int pitchFamily) {
  // Indexes 0 to 11 have a face of their own and leave the record untouched. From 12 on, a generic
  // serif or sans face stands in, and the record carries the weight and angle wanted.
  if (standard < 12) return GetStandardFace(standard);
  subst->m_Flags |= ZR_SUBST_MM_FALLBACK;
  subst->m_ItalicAngle = italicAngle;
  if (weight) subst->m_Weight = weight;
  const bool serif = (pitchFamily & 0x10) != 0;
  // A reference to the member, so the face loaded below is kept for later calls.
  FT_Face& face = serif ? m_SerifFace : m_SansFace;
  if (serif) {
    // The serif face gets four fifths of the weight: 700 becomes 560 and 400 becomes 320.
    subst->m_Weight = weight * 4 / 5;
    subst->m_Family = "Ondrel Serif";
  } else {
    subst->m_Family = "Ondrel Sans";
  }
  if (!face && m_pRegistry) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (ZRGE_GetBuiltinFontData(serif ? 14 : 15, data, size))
      face = m_pRegistry->NewFaceFromMemory(data, size, 0);
  }
  return face;
}

// Takes over the font handle: every path past the null check ends in DeleteFont. The face comes
// from the registry, which is asked for a cached one before the data is read in full.
FT_Face CZR_FontMapper::FromSystemFont(void* font, int charset, int weight, bool italic,
                                       int italicAngle, ZR_SubstFont* subst) {
  if (!font) return nullptr;
  subst->m_hNative = m_pFontInfo->Reserved9(font);
  m_pFontInfo->GetFaceName(font, subst->m_Family);
  if (charset == 1) m_pFontInfo->GetFontCharset(font, charset);
  const uint32_t ttcSize = m_pFontInfo->GetFontData(font, kTagTtcf, nullptr, 0);
  const uint32_t fileSize = m_pFontInfo->GetFontData(font, 0, nullptr, 0);
  FT_Face face = nullptr;
  if (ttcSize == 0 && fileSize == 0) {
    m_pFontInfo->DeleteFont(font);
    return nullptr;
  }
  if (!m_pRegistry) {
    m_pFontInfo->DeleteFont(font);
    return nullptr;
  }
  if (ttcSize) {
    // Zero-filled because a collection shorter than 1,024 bytes fills only part of it, and the
    // checksum below runs over all 256 words.
    uint8_t head[1024] = {};
    m_pFontInfo->GetFontData(font, kTagTtcf, head, ttcSize < 1024 ? ttcSize : 1024);
    uint32_t checksum = 0;
    for (int i = 0; i < 256; ++i)
      checksum += uint32_t(head[4 * i]) | (uint32_t(head[4 * i + 1]) << 8) |
                  (uint32_t(head[4 * i + 2]) << 16) | (uint32_t(head[4 * i + 3]) << 24);
    // The single font's data is taken to run to the end of the collection, so the difference is
    // where it starts: 5,000 bytes in all and 4,200 for the font give offset 800.
    const uint32_t fontOffset = ttcSize - fileSize;
    face = m_pRegistry->GetCachedCollectionFace(ttcSize, checksum, fontOffset, nullptr);
    if (!face) {
      auto* data = static_cast<uint8_t*>(ZR_MemAlloc(ttcSize, 1, ZR_MEM_QUIET));
      if (data && m_pFontInfo->GetFontData(font, kTagTtcf, data, ttcSize) == ttcSize) {
        // Once passed to the registry the buffer is no longer freed here, whether or not a face
        // comes back.
        face = m_pRegistry->AddCollectionFace(ttcSize, checksum, data, ttcSize, fontOffset);
      } else {
        ZR_MemFree(data, 0);
      }
    }
  } else {
    face = m_pRegistry->GetCachedFace(subst->m_Family, weight, italic, nullptr);
    if (!face) {
      auto* data = static_cast<uint8_t*>(ZR_MemAlloc(fileSize, 1, ZR_MEM_QUIET));
      if (data && m_pFontInfo->GetFontData(font, 0, data, fileSize) == fileSize) {
        face = m_pRegistry->AddFace(subst->m_Family, weight, italic, data, fileSize,
                                    m_pFontInfo->GetFaceIndex(font));
      } else {
        ZR_MemFree(data, 0);
      }
    }
  }
  if (!face) {
    m_pFontInfo->DeleteFont(font);
    return nullptr;
  }
  subst->m_Charset = charset;
  const int ownWeight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  // The weight is recorded only where the face's own style, 700 for bold and 400 otherwise, does
  // not already supply it.
  if (weight != ownWeight) subst->m_Weight = weight;
  if (italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC)) {
    // Italic was wanted but the face is upright, so a slant is recorded: angle 0 becomes -12, a
    // slight one such as 3 becomes 0, and -15 is kept.
    if (italicAngle == 0)
      subst->m_ItalicAngle = -12;
    else if (std::abs(italicAngle) < 5)
      subst->m_ItalicAngle = 0;
    else
      subst->m_ItalicAngle = italicAngle;
  }
  m_pFontInfo->DeleteFont(font);
  return face;
}

FT_Face CZR_FontMapper::FindSubstFont(const CZR_ByteString& name, bool trueType, uint32_t flags,
                                      int weight, int italicAngle, int codePage,
                                      ZR_SubstFont* subst) {
  if (!subst) return nullptr;
  // 1-2. Defaults, spaces, a vertical face's "@".
  if (!(flags & ZR_FONT_WEIGHT_GIVEN)) {
    weight = 400;
    italicAngle = 0;
  }
  CZR_ByteString working = name;
  working.Remove(' ');
  if (trueType && name.GetLength() > 0 && name[0] == '@') working = name.Mid(1);

  // 3-4. Standard-font aliases; the compiled-in Symbol and Dingbats.
  const CZR_ByteString requested = working;
  if (ZRGE_GetStandardFontIndex(working) >= 0 && working != requested)
    subst->m_Flags |= ZR_SUBST_ALIAS;
  if (working == "Symbol" && !trueType) {
    subst->m_Family = "Ondrel Symbol";
    subst->m_Flags |= ZR_SUBST_STANDARD;
    subst->m_Charset = 2;
    return GetStandardFace(12);
  }
  if (working == "ZapfDingbats") {
    subst->m_Family = "Ondrel Dingbats";
    subst->m_Flags |= ZR_SUBST_STANDARD;
    subst->m_Charset = 2;
    return GetStandardFace(13);
  }

  // 5-7. Family and style text.
  CZR_ByteString family;
  CZR_ByteString style;
  bool comma = false;
  bool dash = false;
  const int32_t commaAt = working.Find(',');
  if (commaAt >= 0) {
    family = working.Left(commaAt);
    ZRGE_GetStandardFontIndex(family);
    style = working.Mid(commaAt + 1);
    comma = true;
  } else {
    family = working;
  }
  // 12 means that the family is none of the twelve standard text fonts; later steps test for this
  // value.
  int standard = 12;
  for (int i = 0; i < 12; ++i) {
    if (family == kZRGE_StandardFontNames[i]) {
      standard = i;
      break;
    }
  }
  int styleFlags = 0;
  int pitchFamily = 0;
  if (standard == 12) {
    if (!comma && family.Find('-') >= 0) {
      // Split at the last hyphen, so "Foo-Bar-Bold" gives family "Foo-Bar" and style "Bold".
      const int32_t hyphen = family.ReverseFind('-');
      style = family.Mid(hyphen + 1);
      family = family.Left(hyphen);
      dash = true;
    } else {
      // Both tables are indexed by the suffix found: index 2 cuts ten characters and sets bold and
      // italic (3).
      static const int32_t kSuffixLength[6] = {4, 6, 10, 3, 7, 9};
      static const int kSuffixStyle[6] = {1, 2, 3, 0, 0, 4};
      const int suffix = ZRGE_GetStyleSuffixIndex(family.AsView(), true);
      if (suffix >= 0) {
        family = family.Left(family.GetLength() - kSuffixLength[suffix]);
        styleFlags |= kSuffixStyle[suffix];
      }
    }
    if (flags & ZR_FONT_SERIF) pitchFamily += 0x10;
    if (flags & ZR_FONT_SCRIPT) pitchFamily += 0x40;
    if (flags & ZR_FONT_FIXED_PITCH) pitchFamily += 1;
    styleFlags |= ZRGE_GetArialBlackStyle(family.AsView());
  } else {
    family = kZRGE_StandardFontNames[standard];
    // Each group of four runs plain, bold, bold italic, italic. Index 6 is variant 2, which sets
    // both style bits.
    const int variant = standard % 4;
    if (variant == 1 || variant == 2) styleFlags |= 1;
    if (variant == 2 || variant == 3) styleFlags |= 2;
    pitchFamily = standard < 4 ? 1 : (standard >= 8 ? 0x10 : 0);
  }

  // 8. Style tokens between commas.
  bool styleFound = false;
  if (!style.IsEmpty()) {
    const int32_t length = style.GetLength();
    int32_t p = 0;
    bool italicAllowed = true;
    bool reset = false;
    for (;;) {
      int32_t end = style.Find(',', p);
      if (end < 0) end = length;
      const CZR_ByteString token = style.Mid(p, end - p);
      const int r = ZRGE_GetStyleSuffixIndex(token.AsView(), false);
      // If the first token is no known style, the text after the separator belonged to the name,
      // and the whole name becomes the family again. Unknown tokens after a recognized one are
      // skipped.
      if ((p == 0 && r < 0) || (p > 0 && !styleFound)) {
        reset = true;
        break;
      }
      if (r >= 0) styleFound = true;
      if (r == 0) {
        // A second bold sets bit 4 instead, giving flags 5 and so weight 900.
        styleFlags |= (styleFlags & 1) ? 4 : 1;
        italicAllowed = false;
      } else if (r == 1) {
        if (italicAllowed) {
          styleFlags |= 2;
        } else {
          reset = true;
        }
        break;
      } else if (r == 2) {
        styleFlags |= 2;
        styleFlags |= (styleFlags & 1) ? 4 : 1;
        italicAllowed = false;
      } else if (r == 5) {
        styleFlags |= 4;
      }
      p = end + 1;
      if (p >= length) break;
    }
    if (reset) {
      family = working;
      standard = 12;
    }
  }

  // 9-10. Weight, italic, charset.
  if (weight == 0) weight = 400;
  // Kept because style text may replace the weight next; the paths that fall back on the caller's
  // wishes restore it from here.
  const int requestedWeight = weight;
  if (styleFlags) weight = WeightFromStyle(styleFlags);
  bool italic = (styleFlags & 2) != 0;
  int charset;
  if (codePage)
    charset = ZRGE_CodePageToCharset(codePage);
  else
    charset = (standard == 12 && (flags & ZR_FONT_SYMBOLIC)) ? 2 : 0;
  const bool cjk = IsCJKCharset(charset);

  // 11. Nothing installed to ask.
  if (!m_pFontInfo) {
    subst->m_Flags |= ZR_SUBST_STANDARD;
    return UseBuiltinFont(subst, standard, italicAngle, weight, pitchFamily);
  }

  // 12-13. Renamed families, the installed list.
  family = ZRGE_RenameFamily(family, styleFlags);
  CZR_ByteString installed = MatchInstalledFont(ZRGE_NormalizeFontName(family.AsView()));
  if (installed == "Symbol" && family != "Symbol") installed.Empty();
  // A family shortened by its suffix, or renamed, may be installed under its full name, so that is
  // tried too. It is not tried when a comma, or a hyphen with a recognized style, made the split.
  if (installed.IsEmpty() && family != working && !comma && (!dash || !styleFound))
    installed = MatchInstalledFont(ZRGE_NormalizeFontName(working.AsView()));

  // 14. What the system is asked for.
  if (installed.IsEmpty() && standard == 12) {
    if (cjk) {
      subst->m_bSubstCJK = 1;
      subst->m_WeightCJK = styleFlags ? weight : 400;
      subst->m_bItalicCJK = (styleFlags & 2) ? 1 : 0;
    } else if (family != "MyriadPro") {
      // With no installed match, the weight and slant read from the name give way to what the
      // caller asked for.
      italic = italicAngle != 0;
      weight = requestedWeight;
    } else {
      pitchFamily &= ~0x10;
    }
    if ((flags & ZR_FONT_ITALIC) || std::abs(italicAngle) >= 5) italic = true;
  } else {
    italicAngle = 0;
    // A matched or standard family takes its weight from the style alone: with no style bits it is
    // 400, whatever the caller passed.
    weight = WeightFromStyle(styleFlags);
    if (!(subst->m_Flags & ZR_SUBST_ALIAS)) subst->m_Flags |= ZR_SUBST_EXACT;
    if (!installed.IsEmpty()) family = installed;
    if (standard < 12) {
      if (styleFlags && standard % 4 == 0) {
        // Moves a plain standard font to its styled sibling in the plain, bold, bold italic,
        // italic order: italic (2) moves by 3, so index 4 becomes 7.
        static const int kMove[4] = {0, 1, 3, 2};
        standard += kMove[styleFlags & 3];
      }
      family = kZRGE_StandardFontNames[standard];
      subst->m_Flags |= ZR_SUBST_STANDARD;
    }
  }

  // 15-16. The system's font, or a way round.
  int exact = installed.IsEmpty() ? 0 : 1;
  void* font = m_pFontInfo->MapFont(weight, italic, charset, pitchFamily, family.c_str(), exact);
  if (exact) subst->m_Flags |= ZR_SUBST_EXACT;
  if (!font) {
    if (cjk) {
      italic = italicAngle != 0;
      weight = requestedWeight;
    }
    if (!installed.IsEmpty()) {
      font = m_pFontInfo->GetFont(installed.c_str());
      if (!font) return UseBuiltinFont(subst, standard, italicAngle, weight, pitchFamily);
    } else if (charset == 2) {
      subst->m_Flags |= ZR_SUBST_CHARSET_PATH;
      // With the symbolic flag cleared and code page 0, the nested call works out charset 0, so it
      // cannot reach this branch again and the recursion is one level deep.
      return FindSubstFont(family, trueType, flags & ~uint32_t(ZR_FONT_SYMBOLIC), weight,
                           italicAngle, 0, subst);
    } else if (charset == 0) {
      subst->m_Flags |= ZR_SUBST_STANDARD;
      return UseBuiltinFont(subst, standard, italicAngle, weight, pitchFamily);
    } else {
      // For other charsets the first installed family reported with that charset serves; the list
      // was built by MatchInstalledFont above.
      int seen = -1;
      for (int i = 0; i < m_CharsetsSeen.GetSize(); ++i)
        if (m_CharsetsSeen[i] == charset) seen = i;
      if (seen < 0) return UseBuiltinFont(subst, standard, italicAngle, weight, pitchFamily);
      font = m_pFontInfo->GetFont(m_FirstFacePerCharset[seen].c_str());
    }
  }
  // 17. The font's data into the registry's faces.
  return FromSystemFont(font, charset, weight, italic, italicAngle, subst);
}
