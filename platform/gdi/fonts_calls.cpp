// GDI's font calls over the installed-font list: the face chosen at font
// creation, enumeration, font data, face names and text metrics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

#include "platform/gdi/fonts_p.h"

namespace {

using zrfont::Face;
using zrfont::Family;

// What a font object holds: the face chosen at its creation.
struct FontFace {
  // Both pointers are borrowed from the list that Families() builds once and keeps, so deleting a
  // FontFace leaves the records alone.
  const Family* family;
  const Face* face;
  bool vertical;  // the request named an "@" face
};

// The length is counted by hand because a name that fills all LF_FACESIZE characters has no
// terminator. An empty result makes ChooseFace pick by charset, pitch and style instead of by
// name.
std::string AnsiFaceName(const LOGFONTW* lf) {
  size_t n = 0;
  while (n < LF_FACESIZE && lf->lfFaceName[n]) ++n;
  if (n == 0) return std::string();
  char buffer[LF_FACESIZE * 4] = {};
  const int bytes = WideCharToMultiByte(CP_ACP, 0, lf->lfFaceName, int(n), buffer,
                                        int(sizeof(buffer)), nullptr, nullptr);
  return std::string(buffer, bytes > 0 ? size_t(bytes) : 0);
}

// Null when there is no LOGFONTW or the list is empty; otherwise ChooseFace settles on some face.
// The object belongs to the font until ReleaseFace deletes it.
void* CreateFace(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  const std::string name = AnsiFaceName(lf);
  const zrfont::Choice choice = zrfont::ChooseFace(name, lf->lfCharSet, lf->lfPitchAndFamily,
                                                   lf->lfWeight, lf->lfItalic != 0);
  if (!choice.face) return nullptr;
  // FindFamily strips the "@" before its look-up, so this flag is the only record that the
  // vertical form was asked for.
  return new FontFace{choice.family, choice.face, !name.empty() && name[0] == '@'};
}

void ReleaseFace(void* face) { delete static_cast<FontFace*>(face); }

}  // namespace

// Either output pointer may be null, and nothing is written when the result is false.
bool zrfont::FontFaceFile(void* fontFace, std::string* path, int* index) {
  auto* f = static_cast<const FontFace*>(fontFace);
  if (!f || !f->face) return false;
  if (path) *path = f->face->path;
  if (index) *index = f->face->index;
  return true;
}

const Face* zrfont::FontFaceRecord(void* fontFace) {
  auto* f = static_cast<const FontFace*>(fontFace);
  return f ? f->face : nullptr;
}

namespace {

const ZRGDIFONTHOOKS kHooks = {CreateFace, ReleaseFace};

// The hooks are in place before any font is made.
struct HookInstaller {
  // This runs during static initialisation. kHooks is defined earlier in the same file, so it is
  // already set by then.
  HookInstaller() { ZRGdi_SetFontHooks(&kHooks); }
} g_hookInstaller;

// Gives null when the DC has no font or the font has no face; in the second case the
// missing-library check may also set the last error. lf is written only when a face is returned,
// so callers must test the result before reading it.
const FontFace* SelectedFace(HDC hdc, LOGFONTW* lf) {
  HGDIOBJ font = GetCurrentObject(hdc, OBJ_FONT);
  if (!font) return nullptr;
  auto* face = static_cast<const FontFace*>(ZRGdi_GetFontFace(static_cast<HFONT>(font)));
  if (!face) zrfont::FontLibrariesMissing();  // no font has a face without them
  // If the full record can't be read, zeroes stand in for it: FillMetrics then takes height 0 as
  // 16, and the charset asked for is 0.
  if (face && lf && GetObjectW(font, sizeof(LOGFONTW), lf) != sizeof(LOGFONTW))
    memset(lf, 0, sizeof(*lf));
  return face;
}

std::string FaceName(const FontFace& f) {
  std::string name = zrfont::PresentedName(*f.family);
  // The added "@" can make a 31-byte name 32 bytes long, so it is cut again to leave room for the
  // terminator in LF_FACESIZE.
  if (f.vertical) name = zrfont::CutName("@" + name, 31);
  return name;
}

bool HasCharset(const Family& family, int charset) {
  return std::find(family.charsets.begin(), family.charsets.end(), charset) !=
         family.charsets.end();
}

// The requested charset wins if the family has it, then that of the ANSI code page, then the first
// in the family's list. For example, 161 asked of a family with 0 and 238 gives 0 under code page
// 1252.
int MetricsCharset(const Family& family, int requested) {
  if (requested != DEFAULT_CHARSET && HasCharset(family, requested)) return requested;
  const int ansi = zrfont::AnsiCharset();
  if (ansi >= 0 && HasCharset(family, ansi)) return ansi;
  return family.charsets.empty() ? 0 : family.charsets[0];
}

LONG Scale(int units, double scale) { return LONG(std::lround(units * scale)); }

// A negative height sets the em size, a positive one the whole cell, and 0 means a cell of 16.
// With 2048 units per em, ascent 1854 and descent 434, height -16 gives tmHeight 18, tmAscent 14,
// tmDescent 4 and internal leading 2; height 16 gives 16, 13, 3 and 2.
void FillMetrics(const Family& family, const Face& face, LONG height, int charset,
                 TEXTMETRICA* tm) {
  memset(tm, 0, sizeof(*tm));
  // At least 1, because the cell is a divisor below.
  const int cellUnits = std::max(1, face.ascent + face.descent);
  double scale;
  if (height < 0)
    scale = double(-height) / face.unitsPerEm;
  else
    scale = double(height ? height : 16) / cellUnits;
  tm->tmHeight = Scale(cellUnits, scale);
  tm->tmAscent = Scale(face.ascent, scale);
  // Taken as a difference so that ascent and descent add up to the height. Rounded on its own, a
  // descent of 434 units at 16/2048 would be 3, and 14 + 3 misses the height of 18.
  tm->tmDescent = tm->tmHeight - tm->tmAscent;
  tm->tmInternalLeading = std::max<LONG>(0, tm->tmHeight - Scale(face.unitsPerEm, scale));
  tm->tmExternalLeading = std::max<LONG>(0, Scale(face.lineGap, scale));
  tm->tmAveCharWidth = Scale(face.avgCharWidth, scale);
  tm->tmMaxCharWidth = Scale(face.maxCharWidth, scale);
  tm->tmWeight = face.weight;
  tm->tmDigitizedAspectX = 96;
  tm->tmDigitizedAspectY = 96;
  // Symbol fonts keep their characters from 0xF000 up, so 0xF020 becomes 0x20. Other codes are
  // capped to fit a byte: 0x2022 becomes 0xFF.
  auto toByte = [](int c) { return BYTE(c >= 0xF000 ? (c - 0xF000) & 0xFF : std::min(c, 0xFF)); };
  tm->tmFirstChar = toByte(face.firstChar);
  tm->tmLastChar = toByte(face.lastChar);
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = face.italic ? 1 : 0;
  int kind = family.fixedPitch ? FF_MODERN : (family.serif ? FF_ROMAN : FF_SWISS);
  // A family with the symbol charset alone is decorative, whatever its pitch or serifs say.
  if (HasCharset(family, SYMBOL_CHARSET) && family.charsets.size() == 1) kind = FF_DECORATIVE;
  // In the Windows API the bit named TMPF_FIXED_PITCH is set for variable-pitch fonts, hence the
  // reversed test.
  tm->tmPitchAndFamily =
      BYTE((family.fixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE | kind);
  tm->tmCharSet = BYTE(charset);
}

// Every charset in kCodePageBits has a name here; other numbers give an empty one.
const char* ScriptName(int charset) {
  switch (charset) {
    case 0: return "Western";
    case 2: return "Symbol";
    case 128: return "Japanese";
    case 129: return "Hangul";
    case 130: return "Johab";
    case 134: return "CHINESE_GB2312";
    case 136: return "CHINESE_BIG5";
    case 161: return "Greek";
    case 162: return "Turkish";
    case 163: return "Vietnamese";
    case 177: return "Hebrew";
    case 178: return "Arabic";
    case 186: return "Baltic";
    case 204: return "Cyrillic";
    case 222: return "Thai";
    case 238: return "Central European";
    default: return "";
  }
}

// size counts the terminator and must be at least 1, or size - 1 wraps around.
void CopyText(BYTE* dest, size_t size, const std::string& text) {
  const std::string cut = zrfont::CutName(text, size - 1);
  memcpy(dest, cut.data(), cut.size());
  dest[cut.size()] = 0;
}

bool IsCJK(int charset) {
  return charset == 128 || charset == 129 || charset == 134 || charset == 136;
}

// Reads bytes of a file; false when any byte lies outside it.
bool ReadFileBytes(const std::string& path, uint64_t offset, void* buffer, size_t size) {
  if (size == 0) return true;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  // A short read counts as failure, so callers never take a partly filled buffer for data.
  const bool ok = fseeko(file, off_t(offset), SEEK_SET) == 0 && fread(buffer, 1, size, file) == size;
  fclose(file);
  return ok;
}

uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The byte range of a table of the face: start and length; false when the
// table is absent or lies outside the file.
bool FindTable(const Face& face, uint32_t tag, uint64_t& start, uint64_t& length) {
  uint8_t head[12];
  if (!ReadFileBytes(face.path, face.directoryOffset, head, sizeof(head))) return false;
  // The table count is big-endian at byte 4, and 16-byte records follow the 12-byte header: 14
  // tables mean 224 bytes of records.
  const int count = (head[4] << 8) | head[5];
  std::string records(size_t(count) * 16, '\0');
  if (!ReadFileBytes(face.path, uint64_t(face.directoryOffset) + 12, &records[0], records.size()))
    return false;
  for (int i = 0; i < count; ++i) {
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(records.data()) + 16 * i;
    if (BE32(rec) != tag) continue;
    // Table offsets count from the start of the file, even in a collection, so directoryOffset is
    // not added.
    start = BE32(rec + 8);
    length = BE32(rec + 12);
    // Both values come from 32-bit fields and are added as 64-bit numbers, so the sum can't wrap.
    return start + length <= face.fileSize;
  }
  return false;
}

}  // namespace

// The returned length includes the terminator. For "Arial", a null buffer gives 6, and c = 4
// stores "Ari" and returns 4.
int GetTextFaceA(HDC hdc, int c, LPSTR lpName) {
  const FontFace* f = SelectedFace(hdc, nullptr);
  if (!f) return 0;
  const std::string name = FaceName(*f);
  if (!lpName) return int(name.size()) + 1;
  if (c <= 0) return 0;
  const std::string cut = zrfont::CutName(name, size_t(c) - 1);
  memcpy(lpName, cut.data(), cut.size());
  lpName[cut.size()] = 0;
  return int(cut.size()) + 1;
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm) {
  LOGFONTW lf;
  const FontFace* f = SelectedFace(hdc, &lf);
  if (!f || !lptm) return FALSE;
  FillMetrics(*f->family, *f->face, lf.lfHeight, MetricsCharset(*f->family, lf.lfCharSet), lptm);
  return TRUE;
}

// A null buffer asks for the number of bytes from dwOffset on; otherwise the result is the number
// copied. The tag is turned to file order first, so that 0x64616568 becomes 0x68656164, "head", as
// FindTable compares it.
DWORD GetFontData(HDC hdc, DWORD dwTable, DWORD dwOffset, LPVOID pvBuffer, DWORD cjBuffer) {
  const FontFace* f = SelectedFace(hdc, nullptr);
  if (!f) return GDI_ERROR;
  const Face& face = *f->face;
  // Tags arrive with their first character in the low byte.
  const uint32_t tag = (dwTable >> 24) | ((dwTable >> 8) & 0xFF00) | ((dwTable << 8) & 0xFF0000) |
                       (dwTable << 24);
  uint64_t start = 0;
  uint64_t length = 0;
  // Tag 0 means the font from its table directory to the end of the file, which for a single font
  // is the whole file. ReadDirectory keeps a collection's offset below fileSize, so the
  // subtraction can't wrap.
  if (tag == 0) {
    start = face.directoryOffset;
    length = face.fileSize - start;
  } else if (tag == 0x74746366) {  // 'ttcf'
    if (!face.collection) return GDI_ERROR;
    length = face.fileSize;
  } else if (!FindTable(face, tag, start, length)) {
    return GDI_ERROR;
  }
  // An offset equal to the length is allowed and leaves 0 bytes; a larger one would wrap the
  // subtraction below.
  if (dwOffset > length) return GDI_ERROR;
  const uint64_t remaining = length - dwOffset;
  if (!pvBuffer) return DWORD(remaining);
  const size_t n = size_t(std::min<uint64_t>(cjBuffer, remaining));
  if (!ReadFileBytes(face.path, start + dwOffset, pvBuffer, n)) return GDI_ERROR;
  return DWORD(n);
}

int EnumFontFamiliesExA(HDC, LPLOGFONTA lpLogfont, FONTENUMPROCA lpProc, LPARAM lParam, DWORD) {
  // Without the font libraries there is no list to enumerate.
  if (!lpProc || zrfont::FontLibrariesMissing()) return 0;
  std::string filter;
  int charsetFilter = DEFAULT_CHARSET;
  if (lpLogfont) {
    filter.assign(lpLogfont->lfFaceName, strnlen(lpLogfont->lfFaceName, LF_FACESIZE));
    charsetFilter = lpLogfont->lfCharSet;
  }
  // Returned as it is when nothing matches the filters and the callback is never called.
  int result = 1;
  for (const Family* family : zrfont::SortedFamilies()) {
    const std::string presented = zrfont::PresentedName(*family);
    const bool cjk = std::any_of(family->charsets.begin(), family->charsets.end(), IsCJK);
    // Families with a CJK charset are listed a second time under their "@" name.
    for (int vertical = 0; vertical < (cjk ? 2 : 1); ++vertical) {
      const std::string name = vertical ? zrfont::CutName("@" + presented, 31) : presented;
      if (!filter.empty()) {
        // The filter may give the English name of a family listed under its local one, so both are
        // compared.
        const std::string english = zrfont::EnglishName(*family);
        const std::string alias = vertical ? zrfont::CutName("@" + english, 31) : english;
        if (zrfont::CompareNames(filter, name) != 0 && zrfont::CompareNames(filter, alias) != 0)
          continue;
      }
      // BuildList sorts the upright face nearest weight 400 to the front. It stands for the
      // family, so there is one entry per charset, not per face.
      const Face& face = *family->faces[0];
      for (int charset : family->charsets) {
        if (charsetFilter != DEFAULT_CHARSET && charset != charsetFilter) continue;
        ENUMLOGFONTEXA elf;
        NEWTEXTMETRICEXA ntm;
        memset(&elf, 0, sizeof(elf));
        memset(&ntm, 0, sizeof(ntm));
        TEXTMETRICA tm;
        FillMetrics(*family, face, 0, charset, &tm);
        static_assert(sizeof(TEXTMETRICA) <= sizeof(NEWTEXTMETRICA), "metrics prefix");
        memcpy(&ntm.ntmTm, &tm, sizeof(tm));
        ntm.ntmTm.ntmSizeEM = UINT(face.unitsPerEm);
        // These three sizes stay in font design units, while tm is scaled to a 16-pixel cell.
        ntm.ntmTm.ntmCellHeight = UINT(face.ascent + face.descent);
        ntm.ntmTm.ntmAvgWidth = UINT(face.avgCharWidth);
        LOGFONTA& lf = elf.elfLogFont;
        lf.lfHeight = tm.tmHeight;
        lf.lfWidth = tm.tmAveCharWidth;
        lf.lfWeight = face.weight;
        lf.lfItalic = face.italic ? 1 : 0;
        lf.lfCharSet = BYTE(charset);
        lf.lfOutPrecision = 3;   // stroke precision
        lf.lfClipPrecision = 2;  // stroke precision
        lf.lfQuality = 1;        // draft
        lf.lfPitchAndFamily =
            BYTE((family->fixedPitch ? FIXED_PITCH : VARIABLE_PITCH) | (tm.tmPitchAndFamily & 0xF0));
        // No terminator is copied: the name has at most 31 bytes and the memset left the rest
        // zero.
        memcpy(lf.lfFaceName, name.data(), name.size());
        CopyText(elf.elfFullName, sizeof(elf.elfFullName), name);
        CopyText(elf.elfStyle, sizeof(elf.elfStyle),
                 face.weight >= 600 ? (face.italic ? "Bold Italic" : "Bold")
                                    : (face.italic ? "Italic" : "Regular"));
        CopyText(elf.elfScript, sizeof(elf.elfScript), ScriptName(charset));
        result = lpProc(&elf.elfLogFont, reinterpret_cast<const TEXTMETRICA*>(&ntm),
                        TRUETYPE_FONTTYPE, lParam);
        // A zero from the callback ends the whole enumeration, not just this family.
        if (result == 0) return 0;
      }
    }
  }
  return result;
}
