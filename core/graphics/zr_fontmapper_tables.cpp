// The font mapper's tables, in one place and sorted as their searches
// require, and the small lookups over them.
#include <cstring>

#include "core/graphics/zr_fontmapper.h"

// Turns requested font names and code pages into fixed indices, character sets, family names and
// comparison keys. Alias rows carry an index into this array of fourteen names, so an alias hit
// yields both the number and the replacement name; reordering the names means renumbering the
// alias rows. Alias and rename searches steer by CompareNoCase and the code page search by plain
// integer order, so a row inserted out of order can become unreachable. The tables are constant
// and the lookups keep no state between calls, so they can run in any order.
const char* const kZRGE_StandardFontNames[14] = {
    "Courier",     "Courier-Bold",      "Courier-BoldOblique", "Courier-Oblique",
    "Helvetica",   "Helvetica-Bold",    "Helvetica-BoldOblique", "Helvetica-Oblique",
    "Times-Roman", "Times-Bold",        "Times-BoldItalic",    "Times-Italic",
    "Symbol",      "ZapfDingbats"};

// Aliases of the standard fonts, sorted case-insensitively for the binary
// search. Groups: Courier 0-3, Arial/Helvetica 4-7, Times 8-11 (regular,
// bold, bold italic, italic), Symbol 12, ZapfDingbats 13.
const ZR_FontAlias kZRGE_StandardAliases[89] = {
    {"Arial", 4}, {"Arial,Bold", 5}, {"Arial,BoldItalic", 6}, {"Arial,Italic", 7},
    {"Arial-Bold", 5}, {"Arial-BoldItalic", 6}, {"Arial-BoldItalicMT", 6}, {"Arial-BoldMT", 5},
    {"Arial-Italic", 7}, {"Arial-ItalicMT", 7}, {"ArialBold", 5}, {"ArialBoldItalic", 6},
    {"ArialItalic", 7}, {"ArialMT", 4}, {"ArialMT,Bold", 5}, {"ArialMT,BoldItalic", 6},
    {"ArialMT,Italic", 7}, {"ArialRoundedMTBold", 5}, {"Courier", 0}, {"Courier,Bold", 1},
    {"Courier,BoldItalic", 2}, {"Courier,Italic", 3}, {"Courier-Bold", 1},
    {"Courier-BoldOblique", 2}, {"Courier-Oblique", 3}, {"CourierBold", 1},
    {"CourierBoldItalic", 2}, {"CourierItalic", 3}, {"CourierNew", 0}, {"CourierNew,Bold", 1},
    {"CourierNew,BoldItalic", 2}, {"CourierNew,Italic", 3}, {"CourierNew-Bold", 1},
    {"CourierNew-BoldItalic", 2}, {"CourierNew-Italic", 3}, {"CourierNewBold", 1},
    {"CourierNewBoldItalic", 2}, {"CourierNewItalic", 3}, {"CourierNewPS-BoldItalicMT", 2},
    {"CourierNewPS-BoldMT", 1}, {"CourierNewPS-ItalicMT", 3}, {"CourierNewPSMT", 0},
    {"CourierStd", 0}, {"CourierStd-Bold", 1}, {"CourierStd-BoldOblique", 2},
    {"CourierStd-Oblique", 3}, {"Helvetica", 4}, {"Helvetica,Bold", 5},
    {"Helvetica,BoldItalic", 6}, {"Helvetica,Italic", 7}, {"Helvetica-Bold", 5},
    {"Helvetica-BoldItalic", 6}, {"Helvetica-BoldOblique", 6}, {"Helvetica-Italic", 7},
    {"Helvetica-Oblique", 7}, {"HelveticaBold", 5}, {"HelveticaBoldItalic", 6},
    {"HelveticaItalic", 7}, {"Symbol", 12}, {"SymbolMT", 12}, {"Times-Bold", 9},
    {"Times-BoldItalic", 10}, {"Times-Italic", 11}, {"Times-Roman", 8}, {"TimesBold", 9},
    {"TimesBoldItalic", 10}, {"TimesItalic", 11}, {"TimesNewRoman", 8},
    {"TimesNewRoman,Bold", 9}, {"TimesNewRoman,BoldItalic", 10}, {"TimesNewRoman,Italic", 11},
    {"TimesNewRoman-Bold", 9}, {"TimesNewRoman-BoldItalic", 10}, {"TimesNewRoman-Italic", 11},
    {"TimesNewRomanBold", 9}, {"TimesNewRomanBoldItalic", 10}, {"TimesNewRomanItalic", 11},
    {"TimesNewRomanPS", 8}, {"TimesNewRomanPS-Bold", 9}, {"TimesNewRomanPS-BoldItalic", 10},
    {"TimesNewRomanPS-BoldItalicMT", 10}, {"TimesNewRomanPS-BoldMT", 9},
    {"TimesNewRomanPS-Italic", 11}, {"TimesNewRomanPS-ItalicMT", 11}, {"TimesNewRomanPSMT", 8},
    {"TimesNewRomanPSMT,Bold", 9}, {"TimesNewRomanPSMT,BoldItalic", 10},
    {"TimesNewRomanPSMT,Italic", 11}, {"ZapfDingbats", 13}};

// Code page to Windows character set, sorted by code page.
const ZR_CodePageCharset kZRGE_CodePageCharsets[31] = {
    {0, 1},       {42, 2},      {437, 254},   {850, 255},   {874, 222},   {932, 128},
    {936, 134},   {949, 129},   {950, 136},   {1250, 238},  {1251, 204},  {1252, 0},
    {1253, 161},  {1254, 162},  {1255, 177},  {1256, 178},  {1257, 186},  {1258, 163},
    {1361, 130},  {10000, 77},  {10001, 78},  {10002, 81},  {10003, 79},  {10004, 84},
    {10005, 83},  {10006, 85},  {10007, 89},  {10008, 80},  {10021, 87},  {10029, 88},
    {10081, 86}};

// Families known under another name, sorted case-insensitively by key.
const ZR_FamilyRename kZRGE_FamilyRenames[3] = {
    {"AGaramondPro", "Adobe Garamond Pro"},
    {"BankGothicBT-Medium", "BankGothic Md BT"},
    {"ForteMT", "Forte"}};

namespace {

// The length is kept beside the text so that matching needs no strlen; it must equal the text's
// character count.
struct StyleSuffix {
  const char* m_pText;
  int m_Length;
};
// Row positions are the returned indices, and longer texts stand after the shorter ones they
// contain, which the downward scan in ZRGE_GetStyleSuffixIndex relies on.
const StyleSuffix kStyleSuffixes[6] = {{"Bold", 4},    {"Italic", 6},  {"BoldItalic", 10},
                                       {"Reg", 3},     {"Regular", 7}, {"ExtraBold", 9}};

const char* const kArialBlackNames[3] = {"ArialBlack", "Arial Black", "Arial-Black"};
const char* const kArialBlackItalicNames[4] = {"ArialBlack,Italic", "ArialBlack-Italic",
                                               "Arial Black,Italic", "Arial Black-Italic"};

// Changes only A to Z, whatever the locale; bytes of 0x80 and above pass through unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Case-insensitive comparison of a view with a terminated text.
int CompareNoCase(const CZR_ByteStringView& a, const char* b) {
  const int32_t lenB = int32_t(strlen(b));
  const int32_t n = a.GetLength() < lenB ? a.GetLength() : lenB;
  for (int32_t i = 0; i < n; ++i) {
    // Unsigned bytes keep the order the same whether plain char is signed or not.
    const unsigned char ca = (unsigned char)LowerAscii(a[i]);
    const unsigned char cb = (unsigned char)LowerAscii(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter sorts first, so "Arial" precedes
  // "Arial,Bold". Comma, hyphen and letters rank in that order, which puts "Arial,Bold" before
  // "Arial-Bold" before "ArialBold" in the alias table.
  return a.GetLength() == lenB ? 0 : (a.GetLength() < lenB ? -1 : 1);
}

}  // namespace

// Binary search that ignores case: "arialmt,bold" meets the row with index 5, so the name becomes
// "Helvetica-Bold" and 5 is returned.
int ZRGE_GetStandardFontIndex(CZR_ByteString& name) {
  int lo = 0;
  // The bound is signed because a name sorting before the first row drives it to -1, which ends
  // the loop.
  int hi = int(sizeof(kZRGE_StandardAliases) / sizeof(kZRGE_StandardAliases[0])) - 1;
  const CZR_ByteStringView view = name.AsView();
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int cmp = CompareNoCase(view, kZRGE_StandardAliases[mid].m_pName);
    if (cmp < 0) {
      hi = mid - 1;
    } else if (cmp > 0) {
      lo = mid + 1;
    } else {
      const ZR_FontAlias& row = kZRGE_StandardAliases[mid];
      // The Symbol rows also need the exact case: "SymbolMT" gives 12, while "symbol" gives -1 and
      // stays as it was.
      if (row.m_Index == 12 && name != row.m_pName) return -1;
      // The view looks into the name being replaced, so the assignment comes only once searching
      // is over.
      name = kZRGE_StandardFontNames[row.m_Index];
      return row.m_Index;
    }
  }
  return -1;
}

int ZRGE_GetStyleSuffixIndex(const CZR_ByteStringView& name, bool fromEnd) {
  // Runs from the last row down so that the longer text wins: "ArialBoldItalic" searched from the
  // end gives 2, where an upward scan would stop at "Italic" with 1. From the start, "Regular" is
  // likewise tried before "Reg".
  for (int i = 5; i >= 0; --i) {
    const StyleSuffix& row = kStyleSuffixes[i];
    // Without this skip, a name shorter than the suffix would make the end offset negative; "Bold"
    // against "ExtraBold" would start at -5.
    if (row.m_Length > name.GetLength()) continue;
    const char* at = name.GetCStr() + (fromEnd ? name.GetLength() - row.m_Length : 0);
    // The comparison is case-sensitive, so "bold" matches no row.
    if (memcmp(at, row.m_pText, size_t(row.m_Length)) == 0) return i;
  }
  return -1;
}

// The two lists give separate values, not combined bits: an italic spelling returns 2 alone,
// without the 8.
int ZRGE_GetArialBlackStyle(const CZR_ByteStringView& name) {
  for (const char* text : kArialBlackNames)
    if (name == CZR_ByteStringView(text)) return 8;
  for (const char* text : kArialBlackItalicNames)
    if (name == CZR_ByteStringView(text)) return 2;
  return 0;
}

// For 932 the search probes 1256, 949, 850 and then 932 itself, giving 128.
int ZRGE_CodePageToCharset(int codePage) {
  int lo = 0;
  int hi = int(sizeof(kZRGE_CodePageCharsets) / sizeof(kZRGE_CodePageCharsets[0])) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (kZRGE_CodePageCharsets[mid].m_CodePage == codePage)
      return kZRGE_CodePageCharsets[mid].m_Charset;
    if (kZRGE_CodePageCharsets[mid].m_CodePage < codePage)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  // An unlisted code page gets the same character set as code page 0.
  return 1;
}

CZR_ByteString ZRGE_RenameFamily(const CZR_ByteString& family, int styleFlags) {
  if (family.Find("Script") >= 0) {
    // The bold bit is tested before the specific families, so any bold name containing "Script"
    // becomes "ScriptMTBold", even one with "Palace" in it.
    if (styleFlags & 1) return CZR_ByteString("ScriptMTBold");
    if (family.Find("Palace") >= 0) return CZR_ByteString("PalaceScriptMT");
    if (family.Find("French") >= 0) return CZR_ByteString("FrenchScriptMT");
    if (family.Find("FreeStyle") >= 0) return CZR_ByteString("FreeStyleScript");
    // Other script families return unchanged here and do not reach the rename table.
    return family;
  }
  int lo = 0;
  int hi = int(sizeof(kZRGE_FamilyRenames) / sizeof(kZRGE_FamilyRenames[0])) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const ZR_FamilyRename& row = kZRGE_FamilyRenames[mid];
    // A hit needs only the key somewhere in the family, so a trailing style does not prevent it:
    // "ForteMT,Bold" misses the middle row, moves up and becomes "Forte". The whole family is
    // replaced, style text included.
    if (family.Find(row.m_pKey) >= 0) return CZR_ByteString(row.m_pFamily);
    if (CompareNoCase(family.AsView(), row.m_pKey) < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return family;
}

// Builds a comparison key, not a display name: "Times New Roman,Bold" and "TimesNewRoman-Bold"
// both become "timesnewromanbold".
CZR_ByteString ZRGE_NormalizeFontName(const CZR_ByteStringView& name) {
  CZR_ByteString out;
  for (int32_t i = 0; i < name.GetLength(); ++i) {
    const char c = name[i];
    if (c != ' ' && c != '-' && c != ',') out += c;
  }
  const int32_t plus = out.Find('+');
  // The position is measured after the separators are gone. "Arial-Bold+X" is cut to "ArialBold",
  // while a plus at position 0 is kept, since cutting there would leave an empty key.
  if (plus > 0) out = out.Left(plus);
  out.MakeLower();
  return out;
}
