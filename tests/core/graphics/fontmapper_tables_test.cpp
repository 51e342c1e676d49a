// The font mapper's tables and the lookups over them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/graphics/zr_fontmapper.h"

namespace {

std::string Lower(const char* s) {
  std::string out(s);
  // The cast matters because tolower is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  for (char& c : out) c = char(std::tolower((unsigned char)c));
  return out;
}

// The alias table holds 89 rows in case-insensitive order (the binary search
// depends on it), and every row's index follows from its name: the family it
// starts with picks the group, the style after it the variant.
TEST(FontMapperTables, AliasRowsSortedAndIndexedByName) {
  const int rows = int(sizeof(kZRGE_StandardAliases) / sizeof(kZRGE_StandardAliases[0]));
  ASSERT_EQ(rows, 89);
  for (int i = 1; i < rows; ++i)
    EXPECT_LT(Lower(kZRGE_StandardAliases[i - 1].m_pName), Lower(kZRGE_StandardAliases[i].m_pName))
        << kZRGE_StandardAliases[i].m_pName;
  for (const ZR_FontAlias& row : kZRGE_StandardAliases) {
    std::string name = row.m_pName;
    int group;
    // rfind with position 0 matches only at the start of the name. Symbol rows share index 12
    // whatever style follows, so they skip the variant step.
    if (name.rfind("Symbol", 0) == 0) {
      EXPECT_EQ(row.m_Index, 12) << name;
      continue;
    }
    if (name == "ZapfDingbats") {
      EXPECT_EQ(row.m_Index, 13);
      continue;
    }
    // Each text family owns four indices: Courier 0 to 3, then 4 to 7 for Arial and Helvetica
    // names, which take the final else, and Times 8 to 11.
    if (name.rfind("Courier", 0) == 0)
      group = 0;
    else if (name.rfind("Times", 0) == 0)
      group = 8;
    else
      group = 4;
    int variant = 0;
    const bool bold = name.find("Bold") != std::string::npos;
    const bool italic = name.find("Italic") != std::string::npos ||
                        name.find("Oblique") != std::string::npos;
    // Bold italic is tested first because such a name also satisfies the two single tests. The
    // order is regular, bold, bold italic, italic, so a bold italic Arial name gives 4 + 2 = 6.
    if (bold && italic)
      variant = 2;
    else if (bold)
      variant = 1;
    else if (italic)
      variant = 3;
    EXPECT_EQ(row.m_Index, group + variant) << name;
  }
  // Strictly rising keys also rule out duplicates. The bounds 31 and 3 are fixed, so rows added
  // past them are not compared until they are raised.
  for (int i = 1; i < 31; ++i)
    EXPECT_LT(kZRGE_CodePageCharsets[i - 1].m_CodePage, kZRGE_CodePageCharsets[i].m_CodePage);
  for (int i = 1; i < 3; ++i)
    EXPECT_LT(Lower(kZRGE_FamilyRenames[i - 1].m_pKey), Lower(kZRGE_FamilyRenames[i].m_pKey));
}

TEST(FontMapperTables, StandardFontIndex) {
  struct Case {
    const char* name;
    int index;
    const char* after;
  } cases[] = {
      {"arial,bolditalic", 6, "Helvetica-BoldOblique"},  // case-insensitive
      {"ArialRoundedMTBold", 5, "Helvetica-Bold"},
      {"TimesNewRomanPSMT", 8, "Times-Roman"},
      {"CourierStd-Oblique", 3, "Courier-Oblique"},
      {"ZapfDingbats", 13, "ZapfDingbats"},
      {"SymbolMT", 12, "Symbol"},
      {"symbol", -1, "symbol"},  // Symbol rows only case-sensitively
      {"Arial Black", -1, "Arial Black"},
      {"", -1, ""},
  };
  for (const Case& c : cases) {
    // The lookup rewrites its argument: a hit replaces it with the standard name, a miss leaves it
    // as it was. Each case therefore needs its own string.
    CZR_ByteString name(c.name);
    EXPECT_EQ(ZRGE_GetStandardFontIndex(name), c.index) << c.name;
    EXPECT_STREQ(name.c_str(), c.after);
  }
}

TEST(FontMapperTables, SuffixesArialBlackCodePagesRenames) {
  // ExtraBold also ends in Bold, and BoldItalic in Italic; the longer suffix has to win, giving 5
  // and 2.
  EXPECT_EQ(ZRGE_GetStyleSuffixIndex("MinionExtraBold", true), 5);
  EXPECT_EQ(ZRGE_GetStyleSuffixIndex("FooBoldItalic", true), 2);
  EXPECT_EQ(ZRGE_GetStyleSuffixIndex("FooRegular", true), 4);
  EXPECT_EQ(ZRGE_GetStyleSuffixIndex("FooBold", true), 0);
  EXPECT_EQ(ZRGE_GetStyleSuffixIndex("Regular", false), 4);  // Regular before Reg
  EXPECT_EQ(ZRGE_GetStyleSuffixIndex("bold", false), -1);    // case-sensitive
  EXPECT_EQ(ZRGE_GetStyleSuffixIndex("Bol", false), -1);

  EXPECT_EQ(ZRGE_GetArialBlackStyle("Arial-Black"), 8);
  // The italic form gives 2 alone, not 8 + 2.
  EXPECT_EQ(ZRGE_GetArialBlackStyle("Arial Black-Italic"), 2);
  EXPECT_EQ(ZRGE_GetArialBlackStyle("arialblack"), 0);

  // Pairs of code page and expected charset. The last three rows answer 1, negative input
  // included, while 1252 gives 0, so a result of 0 is a real charset and not a failed lookup.
  const int pages[][2] = {{0, 1},      {42, 2},     {932, 128},   {936, 134},  {949, 129},
                          {950, 136},  {1252, 0},   {10003, 79},  {10081, 86}, {1361, 130},
                          {65001, 1},  {-5, 1},     {12345, 1}};
  for (const auto& p : pages) EXPECT_EQ(ZRGE_CodePageToCharset(p[0]), p[1]) << p[0];

  struct Rename {
    const char* family;
    int style;
    const char* result;
  } renames[] = {
      {"BrushScript", 1, "ScriptMTBold"},      {"PalaceScript", 0, "PalaceScriptMT"},
      {"FrenchScriptStd", 0, "FrenchScriptMT"}, {"FreeStyleScriptX", 0, "FreeStyleScript"},
      {"MyScript", 0, "MyScript"},             {"AGaramondPro", 0, "Adobe Garamond Pro"},
      {"BankGothicBT-Medium", 0, "BankGothic Md BT"}, {"ForteMT", 0, "Forte"},
      {"Forte", 0, "Forte"},                   {"Zebra", 0, "Zebra"},
  };
  // Extra letters after a known family do not prevent a match, as FreeStyleScriptX shows, and
  // families without a rename come back unchanged.
  for (const Rename& r : renames)
    EXPECT_STREQ(ZRGE_RenameFamily(CZR_ByteString(r.family), r.style).c_str(), r.result)
        << r.family;

  // A plus sign after the first character ends the name, so only the part before it remains; a
  // leading one is kept. Spaces, hyphens and commas are dropped and letters lowered.
  EXPECT_STREQ(ZRGE_NormalizeFontName("ABCDEF+Times New-Roman,Bold").c_str(), "abcdef");
  EXPECT_STREQ(ZRGE_NormalizeFontName("Times New-Roman,Bold").c_str(), "timesnewromanbold");
  EXPECT_STREQ(ZRGE_NormalizeFontName("+Arial").c_str(), "+arial");
}

}  // namespace
