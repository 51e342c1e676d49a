// The installed-font list: fontconfig gives the files, FreeType reads them.
#include <ft2build.h>
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/gdi/font_api.h"
#include "platform/gdi/fonts_p.h"
#include "zr_win/codepage.h"
#include "zr_win/error.h"

namespace zrfont {
namespace {

// Code-page bits of the OS/2 table and the charset each stands for.
const struct {
  // The row order matters: BuildList sorts each family's charsets by it, and the first one is the
  // last resort of MetricsCharset. BuildList also drops a charset that has no row here.
  int bit;
  int charset;
} kCodePageBits[] = {{0, 0},    {1, 238},  {2, 204},  {3, 161},  {4, 162},  {5, 177},
                     {6, 178},  {7, 186},  {8, 163},  {16, 222}, {17, 128}, {18, 134},
                     {19, 129}, {20, 136}, {21, 130}, {31, 2}};

// Free families presented under the Windows names the documents ask for;
// a charset of -1 keeps the face's own.
const struct {
  // Compared with the face's family name exactly, case included.
  const char16_t* family;
  const char16_t* windowsName;
  int charset;
} kSubstitutes[] = {{u"Liberation Sans", u"Arial", -1},
                    {u"Liberation Serif", u"Times New Roman", -1},
                    {u"Liberation Mono", u"Courier New", -1},
                    {u"Standard Symbols PS", u"Symbol", 2}};

// ReadNames fills localFamily by position in this array, while PresentedName reads it by the kLang
// constants, so the two orders must agree.
const uint16_t kLocalLanguages[kLangCount] = {0x411, 0x804, 0x412, 0x404};

// The bytes are big-endian UTF-16: 00 41 00 42 gives "AB". An odd last byte is dropped.
std::u16string NameText(const FT_SfntName& name) {
  std::u16string out;
  for (FT_UInt i = 0; i + 1 < name.string_len; i += 2)
    out += char16_t((name.string[i] << 8) | name.string[i + 1]);
  return out;
}

bool IsWindowsUnicodeName(const FT_SfntName& name) {
  return name.platform_id == TT_PLATFORM_MICROSOFT &&
         (name.encoding_id == TT_MS_ID_UNICODE_CS || name.encoding_id == TT_MS_ID_SYMBOL_CS);
}

// The US English name (0x409) is preferred, then the first Windows name in any language, then
// FreeType's own family name. If all are empty, ListFaces drops the face.
void ReadNames(FT_Face ft, Face& face) {
  std::u16string firstWindows;
  const FT_UInt count = FreeType()->FT_Get_Sfnt_Name_Count(ft);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FreeType()->FT_Get_Sfnt_Name(ft, i, &name) != 0 || name.name_id != TT_NAME_ID_FONT_FAMILY)
      continue;
    if (!IsWindowsUnicodeName(name)) continue;
    const std::u16string text = NameText(name);
    if (text.empty()) continue;
    if (firstWindows.empty()) firstWindows = text;
    if (name.language_id == 0x409 && face.family.empty()) face.family = text;
    for (int l = 0; l < kLangCount; ++l)
      if (name.language_id == kLocalLanguages[l] && face.localFamily[l].empty())
        face.localFamily[l] = text;
  }
  if (face.family.empty()) face.family = firstWindows;
  if (face.family.empty() && ft->family_name) {
    // The cast to uint8_t stops sign extension where char is signed: byte 0xE9 becomes U+00E9, not
    // U+FFE9.
    for (const char* p = ft->family_name; *p; ++p) face.family += char16_t(uint8_t(*p));
  }
}

// The code-page bits exist only from OS/2 version 1 on, and 0xFFFF is FreeType's mark for a
// missing table. Bits 0 and 2 set, for example, give charsets 0 and 204. When no known bit is set,
// the character maps decide.
void ReadCharsets(FT_Face ft, const TT_OS2* os2, Face& face) {
  if (os2 && os2->version != 0xFFFF && os2->version >= 1) {
    for (const auto& bit : kCodePageBits)
      if (os2->ulCodePageRange1 & (1u << bit.bit)) face.charsets.push_back(bit.charset);
  }
  if (!face.charsets.empty()) return;
  // Charset 2 needs a Windows symbol map and no other kind of Windows map; one of another kind, or
  // none at all, gives 0.
  bool symbolOnly = false;
  for (int i = 0; i < ft->num_charmaps; ++i) {
    const FT_CharMap map = ft->charmaps[i];
    if (map->platform_id != TT_PLATFORM_MICROSOFT) continue;
    if (map->encoding_id == TT_MS_ID_SYMBOL_CS) {
      symbolOnly = true;
    } else {
      symbolOnly = false;
      break;
    }
  }
  face.charsets.push_back(symbolOnly ? 2 : 0);
}

void ReadMetrics(FT_Face ft, const TT_OS2* os2, Face& face) {
  // Must not be zero, since FillMetrics divides by it.
  face.unitsPerEm = ft->units_per_EM ? ft->units_per_EM : 1000;
  face.italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  face.fixedPitch = FT_IS_FIXED_WIDTH(ft);
  face.maxCharWidth = int(ft->bbox.xMax - ft->bbox.xMin);
  auto* hhea = static_cast<TT_HoriHeader*>(FreeType()->FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
  if (hhea) face.lineGap = hhea->Line_Gap;
  face.ascent = ft->ascender;
  // FreeType gives the descender as negative below the baseline, while descent is kept positive:
  // -434 becomes 434.
  face.descent = -ft->descender;
  if (os2 && os2->version != 0xFFFF) {
    face.weight = os2->usWeightClass ? os2->usWeightClass : 400;
    if (os2->fsSelection & 1) face.italic = true;
    // The Windows ascent and descent replace the values above as a pair, unless both are zero.
    if (os2->usWinAscent || os2->usWinDescent) {
      face.ascent = os2->usWinAscent;
      face.descent = os2->usWinDescent;
    }
    face.avgCharWidth = os2->xAvgCharWidth;
    face.firstChar = os2->usFirstCharIndex;
    face.lastChar = os2->usLastCharIndex;
    // Latin text (panose family 2) with serif style 2-10.
    face.serif = os2->panose[0] == 2 && os2->panose[1] >= 2 && os2->panose[1] <= 10;
  } else {
    face.weight = (ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  }
  // Covers both a face without an OS/2 table and one whose average is zero or negative: 2048 units
  // per em give 1024.
  if (face.avgCharWidth <= 0) face.avgCharWidth = face.unitsPerEm / 2;
}

uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Where the face's table directory lies: 0 for a single font, the offset
// the collection header lists for a face of a collection.
bool ReadDirectory(const std::string& path, int index, Face& face) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  uint8_t head[12];
  bool ok = fread(head, 1, sizeof(head), file) == sizeof(head);
  // The size is needed for single fonts too: GetFontData and FindTable use it as the limit for
  // what they return.
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  face.fileSize = size > 0 ? uint64_t(size) : 0;
  if (ok && memcmp(head, "ttcf", 4) == 0) {
    face.collection = true;
    uint8_t offset[4];
    // The index is checked against the header's face count before the seek. Offsets start at byte
    // 12 with 4 bytes each, so index 2 is read from byte 20.
    ok = index >= 0 && uint32_t(index) < ReadBE32(head + 8) &&
         fseek(file, 12 + 4L * index, SEEK_SET) == 0 && fread(offset, 1, 4, file) == 4;
    if (ok) face.directoryOffset = ReadBE32(offset);
    ok = ok && face.directoryOffset < face.fileSize;
  }
  fclose(file);
  return ok;
}

// True when the file starts as an sfnt font (TrueType or OpenType, a
// collection of them, or their web packings): the only files the list
// keeps. Other formats (Type 1 above all, which FreeType would decipher
// whole) are passed over without being opened as fonts.
bool StartsAsSfnt(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  uint8_t tag[4];
  const bool read = fread(tag, 1, sizeof(tag), file) == sizeof(tag);
  fclose(file);
  if (!read) return false;
  // Compared as four raw bytes, because the first tag holds zero bytes that would end a string
  // comparison.
  static const char* const kTags[] = {"\x00\x01\x00\x00", "OTTO", "true", "typ1",
                                      "ttcf", "wOFF", "wOF2"};
  for (const char* t : kTags)
    if (memcmp(tag, t, 4) == 0) return true;
  return false;
}

// Works in two passes: fontconfig's answers are copied and its objects released, then FreeType
// opens each file. Any failure in the set-up gives an empty list, and a file that can't be read is
// skipped.
std::vector<Face> ListFaces() {
  std::vector<Face> faces;
  const FontconfigApi* fc = Fontconfig();
  const FreeTypeApi* freetype = FreeType();
  if (!fc || !freetype) return faces;
  // A configuration of our own (FONTCONFIG_FILE applies), given back once
  // the files are known.
  FcConfig* config = fc->FcInitLoadConfigAndFonts();
  if (!config) return faces;
  FcPattern* pattern = fc->FcPatternCreate();
  // Limits the result to file and index; the null ends the variable argument list.
  FcObjectSet* objects = fc->FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  FcFontSet* set = pattern && objects ? fc->FcFontList(config, pattern, objects) : nullptr;
  // The set owns copies of the paths, drops duplicates and fixes the order by path and index, so
  // the later choices between equal faces don't depend on the order fontconfig lists them in.
  std::set<std::pair<std::string, int>> files;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      int index = 0;
      if (fc->FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      fc->FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      // The upper 16 bits number the named instance: 0x10000 is instance 1 of face 0 and is
      // skipped.
      if (index < 0 || (index >> 16) != 0) continue;  // named instances of variable fonts
      files.insert({reinterpret_cast<const char*>(file), index});
    }
    // The strings read above belong to this set, so they must be copied before it goes.
    fc->FcFontSetDestroy(set);
  }
  if (objects) fc->FcObjectSetDestroy(objects);
  if (pattern) fc->FcPatternDestroy(pattern);
  fc->FcConfigDestroy(config);

  FT_Library library = nullptr;
  if (freetype->FT_Init_FreeType(&library) != 0) return faces;
  for (const auto& file : files) {
    if (!StartsAsSfnt(file.first)) continue;
    FT_Face ft = nullptr;
    if (freetype->FT_New_Face(library, file.first.c_str(), file.second, &ft) != 0) continue;
    if (FT_IS_SFNT(ft) && FT_IS_SCALABLE(ft)) {
      Face face;
      face.path = file.first;
      face.index = file.second;
      // This table belongs to ft and may be null; it must not be used after FT_Done_Face.
      auto* os2 = static_cast<TT_OS2*>(freetype->FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
      ReadNames(ft, face);
      ReadCharsets(ft, os2, face);
      ReadMetrics(ft, os2, face);
      if (!face.family.empty() && ReadDirectory(face.path, face.index, face)) faces.push_back(face);
    }
    freetype->FT_Done_Face(ft);
  }
  freetype->FT_Done_FreeType(library);
  return faces;
}

// Each family holds pointers into faces, so that vector must not change once the families are
// being built.
struct FontList {
  std::vector<Face> faces;
  std::vector<Family> families;
};

// Groups the faces by family name, after kSubstitutes has renamed some: a "Liberation Sans" face
// is filed under "Arial", together with any face that has that name itself.
FontList* BuildList() {
  auto* list = new FontList;
  list->faces = ListFaces();
  // Maps to an index, not a pointer, because families moves its elements as it grows.
  std::map<std::u16string, size_t> byName;
  for (const Face& face : list->faces) {
    std::u16string name = face.family;
    int charset = -1;
    bool substituted = false;
    for (const auto& row : kSubstitutes) {
      if (name == row.family) {
        name = row.windowsName;
        charset = row.charset;
        substituted = true;
      }
    }
    auto found = byName.find(name);
    if (found == byName.end()) {
      found = byName.emplace(name, list->families.size()).first;
      Family family;
      family.english = name;
      // Set by the face that opens the family; later faces don't change it.
      family.substituted = substituted;
      list->families.push_back(family);
    }
    Family& family = list->families[found->second];
    family.faces.push_back(&face);
    if (charset >= 0) {
      // Replaces the charsets gathered so far, whereas the other branch adds those still missing.
      family.charsets = {charset};
    } else {
      for (int c : face.charsets)
        if (std::find(family.charsets.begin(), family.charsets.end(), c) == family.charsets.end())
          family.charsets.push_back(c);
    }
  }
  for (Family& family : list->families) {
    // Charsets in code-page bit order.
    std::vector<int> ordered;
    for (const auto& bit : kCodePageBits)
      if (std::find(family.charsets.begin(), family.charsets.end(), bit.charset) !=
          family.charsets.end())
        ordered.push_back(bit.charset);
    family.charsets = ordered;
    // The upright regular face first describes the family.
    std::stable_sort(family.faces.begin(), family.faces.end(), [](const Face* a, const Face* b) {
      // Being italic costs 1000, so an upright 700 face (300) comes before an italic 400 one
      // (1000). Equal faces stay in path order.
      const int da = (a->italic ? 1000 : 0) + std::abs(a->weight - 400);
      const int db = (b->italic ? 1000 : 0) + std::abs(b->weight - 400);
      return da < db;
    });
    family.serif = family.faces[0]->serif;
    family.fixedPitch = family.faces[0]->fixedPitch;
  }
  return list;
}

}  // namespace

// Built on the first call and kept until the program ends, so Family and Face pointers handed out
// stay valid. Fonts installed later are not seen.
const std::vector<Family>& Families() {
  static FontList* list = BuildList();
  return list->families;
}

// Besides answering, this sets the last error when a library is missing. FreeType is asked for
// only if fontconfig loaded.
bool FontLibrariesMissing() {
  if (Fontconfig() && FreeType()) return false;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return true;
}

// -1 means that the code page has no charset here, and callers must check for it.
int AnsiCharset() {
  switch (GetACP()) {
    case 1252: return 0;
    case 932: return 128;
    case 936: return 134;
    case 949: return 129;
    case 950: return 136;
    default: return -1;
  }
}

// max counts bytes, and a character that would cross it is left out whole. In UTF-8, a three-byte
// character starting at byte 30 with max 31 cuts the name to 30 bytes. The walk starts at the
// front because a double-byte trail byte can't be told from a single-byte character on its own.
std::string CutName(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  const UINT acp = GetACP();
  size_t end = 0;
  while (end < name.size()) {
    size_t step = 1;
    const uint8_t c = uint8_t(name[end]);
    if (acp == CP_UTF8) {
      if (c >= 0xF0) step = 4;
      else if (c >= 0xE0) step = 3;
      else if (c >= 0xC0) step = 2;
    } else if (IsDBCSLeadByteEx(acp, c)) {
      step = 2;
    }
    if (end + step > max) break;
    end += step;
  }
  return name.substr(0, end);
}

namespace {

// The text in the ANSI code page; empty when a character has no mapping.
std::string ToAnsi(const std::u16string& text, bool exact) {
  if (text.empty()) return std::string();
  BOOL usedDefault = FALSE;
  const UINT acp = GetACP();
  // Lost characters are noticed only in exact mode; otherwise they are replaced and the text is
  // kept. WideCharToMultiByte refuses this pointer for UTF-8, so it stays null there.
  LPBOOL used = (exact && acp != CP_UTF8) ? &usedDefault : nullptr;
  // The first call only measures; the second writes into a string of that size.
  const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.data()),
                                    int(text.size()), nullptr, 0, nullptr, used);
  if (n <= 0) return std::string();
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.data()), int(text.size()),
                      &out[0], n, nullptr, used);
  if (usedDefault) return std::string();
  return out;
}

int LocalLanguage() {
  switch (GetACP()) {
    case 932: return kLangJapanese;
    case 936: return kLangChineseSimplified;
    case 949: return kLangKorean;
    case 950: return kLangChineseTraditional;
    default: return -1;
  }
}

}  // namespace

// Converted without exact mode, since this name is the last resort and a replaced character is
// better than no name.
std::string EnglishName(const Family& family) { return CutName(ToAnsi(family.english, false), 31); }

// Under the four East Asian code pages, the name in that language is used if a face has one.
// Substituted families keep the Windows name that documents ask for.
std::string PresentedName(const Family& family) {
  const int lang = LocalLanguage();
  if (lang >= 0 && !family.substituted) {
    for (const Face* face : family.faces) {
      if (face->localFamily[lang].empty()) continue;
      const std::string local = ToAnsi(face->localFamily[lang], true);
      if (!local.empty()) return CutName(local, 31);
      // Only the first face with a local name is tried; if its name doesn't convert exactly, the
      // English name is used.
      break;
    }
  }
  return EnglishName(family);
}

// Orders by bytes, folding only ASCII letters, with a shorter name before a longer one that starts
// with it: "arial" equals "Arial", and "Arial" comes before "Arial Black".
int CompareNames(const std::string& a, const std::string& b) {
  const UINT acp = GetACP();
  const bool dbcs = acp == 932 || acp == 936 || acp == 949 || acp == 950;
  size_t i = 0;
  while (i < a.size() && i < b.size()) {
    uint8_t ca = uint8_t(a[i]);
    uint8_t cb = uint8_t(b[i]);
    // A trail byte can have the value of an ASCII letter, so folding it would make two different
    // characters equal.
    if (dbcs && IsDBCSLeadByteEx(acp, ca)) {
      // A double-byte character compares whole, unfolded.
      if (ca != cb) return ca < cb ? -1 : 1;
      // One name ends in half a character, so the lengths decide.
      if (i + 1 >= a.size() || i + 1 >= b.size()) break;
      const uint8_t ta = uint8_t(a[i + 1]);
      const uint8_t tb = uint8_t(b[i + 1]);
      if (ta != tb) return ta < tb ? -1 : 1;
      i += 2;
      continue;
    }
    if (ca >= 'A' && ca <= 'Z') ca = uint8_t(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = uint8_t(cb + 32);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::vector<const Family*> SortedFamilies() {
  const std::vector<Family>& families = Families();
  // Names are converted once for each family here, not again in every comparison of the sort.
  std::vector<std::pair<std::string, const Family*>> named;
  named.reserve(families.size());
  for (const Family& f : families) named.push_back({PresentedName(f), &f});
  std::stable_sort(named.begin(), named.end(), [](const auto& x, const auto& y) {
    return CompareNames(x.first, y.first) < 0;
  });
  std::vector<const Family*> out;
  for (const auto& n : named) out.push_back(n.second);
  return out;
}

// Accepts the presented or the English name, with or without "@". The request is cut to 31 bytes
// like the listed names, so that a longer one can still match.
const Family* FindFamily(const std::string& request) {
  std::string name = request;
  if (!name.empty() && name[0] == '@') name.erase(0, 1);
  name = CutName(name, 31);
  if (name.empty()) return nullptr;
  for (const Family* family : SortedFamilies()) {
    if (CompareNames(PresentedName(*family), name) == 0 ||
        CompareNames(EnglishName(*family), name) == 0)
      return family;
  }
  return nullptr;
}

// A family found by name wins even if it lacks the charset. Otherwise the families are scored, and
// null fields come back only when the list is empty.
Choice ChooseFace(const std::string& faceName, int charset, int pitchAndFamily, int weight,
                  bool italic) {
  Choice choice;
  choice.family = FindFamily(faceName);
  if (!choice.family) {
    const std::vector<const Family*> sorted = SortedFamilies();
    auto has = [charset](const Family* f) {
      return std::find(f->charsets.begin(), f->charsets.end(), charset) != f->charsets.end();
    };
    bool anyHas = false;
    // Charset 1 is DEFAULT_CHARSET and filters nothing. If no family has the charset asked for,
    // the filter is dropped too, so that a face is still found.
    if (charset != 1)
      for (const Family* f : sorted) anyHas = anyHas || has(f);
    const bool fixed = pitchAndFamily & 1;
    const bool variable = pitchAndFamily & 2;
    const int kind = pitchAndFamily & 0xF0;
    const char16_t* preferred = fixed ? u"Courier New" : kind == 0x10 ? u"Times New Roman"
                                                                      : u"Arial";
    int best = -1;
    for (const Family* f : sorted) {
      if (anyHas && !has(f)) continue;
      int score = 0;
      // Pitch (4) outweighs style (2) and preferred name (1) together. For a variable-pitch roman
      // request, "Times New Roman" scores 7, another variable serif family 6 and a variable sans
      // family 4.
      if ((fixed && f->fixedPitch) || (variable && !f->fixedPitch)) score += 4;
      if ((kind == 0x10 && f->serif) || (kind == 0x20 && !f->serif)) score += 2;
      if (f->english == preferred) score += 1;
      // Strictly greater, so the first in name order wins a tie; starting from -1 lets a family
      // with score 0 be chosen.
      if (score > best) {
        best = score;
        choice.family = f;
      }
    }
  }
  if (choice.family) choice.face = NearestFace(*choice.family, weight, italic);
  return choice;
}

const Face* NearestFace(const Family& family, int weight, bool italic) {
  const int wanted = weight ? weight : 400;
  const Face* nearest = nullptr;
  int best = -1;
  for (const Face* face : family.faces) {
    // The wrong slant costs far more than a usual weight gap: for 700 italic, an italic 400 face
    // scores 300 and an upright 700 one 100000. On a tie the earlier face stays, so a request for
    // 500 takes upright 400 before 600 when both have the right slant.
    const int score = (face->italic == italic ? 0 : 100000) + std::abs(face->weight - wanted);
    if (best < 0 || score < best) {
      best = score;
      nearest = face;
    }
  }
  return nearest;
}

}  // namespace zrfont
