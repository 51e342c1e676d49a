// The installed fonts as GDI presents them: the SFNT faces fontconfig lists
// (files and face indices only; every choice is made here), read once with
// FreeType and grouped into families under their Windows names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrfont {

// Languages of the localised family names, by ANSI code page 932, 936, 949
// and 950.
enum { kLangJapanese, kLangChineseSimplified, kLangKorean, kLangChineseTraditional, kLangCount };

struct Face {
  std::string path;
  int index = 0;                // face index inside the file
  bool collection = false;      // the file is a collection
  uint32_t directoryOffset = 0;  // of the face's table directory in the file
  uint64_t fileSize = 0;
  std::u16string family;        // English (Windows, US English) family name
  std::u16string localFamily[kLangCount];
  std::vector<int> charsets;    // in code-page bit order
  int weight = 400;
  bool italic = false;
  bool serif = false;
  bool fixedPitch = false;
  // Metrics in font units.
  int unitsPerEm = 1000;
  int ascent = 0;   // OS/2 usWinAscent (or hhea)
  int descent = 0;  // OS/2 usWinDescent (or hhea), positive
  int lineGap = 0;
  int avgCharWidth = 0;
  int maxCharWidth = 0;
  int firstChar = 0x20;
  int lastChar = 0xFF;
};

struct Family {
  std::u16string english;  // the Windows name for a substituted family
  bool substituted = false;
  std::vector<const Face*> faces;
  std::vector<int> charsets;  // union over the faces, in code-page bit order
  bool serif = false;         // of the family's first face
  bool fixedPitch = false;
};

// Every family, in discovery order; built at the first call.
const std::vector<Family>& Families();

// True when the installed fonts cannot be read (fontconfig or FreeType
// could not be loaded), with the last error then set to
// ERROR_MOD_NOT_FOUND: the calls that need a face fail so.
bool FontLibrariesMissing();

// The family's name in the ANSI code page: the localised name under a
// double-byte code page when the family has one that converts, else the
// English name; cut to 31 bytes without splitting a character.
std::string PresentedName(const Family& family);
// The English name in the ANSI code page, cut the same way.
std::string EnglishName(const Family& family);
// Cuts text in the ANSI code page to at most max bytes, never inside a
// character.
std::string CutName(const std::string& name, size_t max);
// Byte comparison with ASCII letters folded; double-byte characters of the
// ANSI code page compare whole.
int CompareNames(const std::string& a, const std::string& b);

// Families sorted by presented name.
std::vector<const Family*> SortedFamilies();

// The family a request names ("@" ignored), or null.
const Family* FindFamily(const std::string& name);

// The face for a font request (LOGFONT fields, face name in the ANSI code
// page); null only when no font is installed.
struct Choice {
  const Family* family = nullptr;
  const Face* face = nullptr;
};
Choice ChooseFace(const std::string& faceName, int charset, int pitchAndFamily, int weight,
                  bool italic);

// The face of `family` nearest a request: the italic request first, then
// the nearest weight (400 for 0); null for a family without faces.
const Face* NearestFace(const Family& family, int weight, bool italic);

// The charset of the ANSI code page (0 for 1252, 128 for 932, ...), or -1.
int AnsiCharset();

// The file and face index of the face chosen for a font object; false when
// the font has none.
bool FontFaceFile(void* fontFace, std::string* path, int* index);
// The face record chosen for a font object, or null.
const Face* FontFaceRecord(void* fontFace);

}  // namespace zrfont
