// GDI's font calls over the pinned font set: enumeration, face choice, font
// data, face names and text metrics, against FreeType's reading of the same
// files.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "zr_pinned_fonts.h"

namespace {

using zr_test::PackageFiles;

// 文泉驿正黑 and 文泉驿等宽正黑 in code page 936.
const char kWqyGbk[] = "\xCE\xC4\xC8\xAA\xE6\xE4\xD5\xFD\xBA\xDA";
// GBK uses two bytes for each of these characters. This name has four bytes more than the one
// above, B5 C8 BF ED, inserted before the last two characters.
const char kWqyMonoGbk[] = "\xCE\xC4\xC8\xAA\xE6\xE4\xB5\xC8\xBF\xED\xD5\xFD\xBA\xDA";

// A file that cannot be opened gives an empty vector rather than an error, so callers must check
// for that before they index the bytes.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns the first match, or an empty string when there is none. FreeType cannot open an empty
// path, so CharsetsOf then returns an empty list.
std::string OneFile(const char* package, const char* ending) {
  const std::vector<std::string> files = PackageFiles(package, {ending});
  return files.empty() ? std::string() : files[0];
}

struct Entry {
  std::string face;
  int charset;
  DWORD type;
};

// The param carries the address of the caller's vector. The face name is copied into a string, so
// the entry does not depend on the LOGFONT after the call.
int CALLBACK Collect(const LOGFONTA* lf, const TEXTMETRICA*, DWORD type, LPARAM param) {
  reinterpret_cast<std::vector<Entry>*>(param)->push_back({lf->lfFaceName, lf->lfCharSet, type});
  // A nonzero result asks for the next font; 0 would end the enumeration.
  return 1;
}

// With the defaults nothing is filtered: an empty face name stands for every family and
// DEFAULT_CHARSET for every charset.
std::vector<Entry> Enumerate(const char* face = "", int charset = DEFAULT_CHARSET) {
  std::vector<Entry> entries;
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTA lf;
  memset(&lf, 0, sizeof(lf));
  lf.lfCharSet = BYTE(charset);
  // At most 31 bytes are copied, and strncpy adds no terminator to a name that long; the last byte
  // is zero only because of the memset above.
  strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  EnumFontFamiliesExA(dc, &lf, Collect, reinterpret_cast<LPARAM>(&entries), 0);
  DeleteDC(dc);
  return entries;
}

// The charsets of a file's code-page bits, in bit order.
std::vector<int> CharsetsOf(const std::string& path, int index = 0) {
  // Each pair is a bit of ulCodePageRange1 and the Windows charset it stands for: bit 17 gives
  // 128, SHIFTJIS_CHARSET. The order matters, since the enumeration test compares charsets
  // position by position.
  static const int kBits[][2] = {{0, 0},    {1, 238},  {2, 204},  {3, 161},  {4, 162},
                                 {5, 177},  {6, 178},  {7, 186},  {8, 163},  {16, 222},
                                 {17, 128}, {18, 134}, {19, 129}, {20, 136}, {21, 130},
                                 {31, 2}};
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face = nullptr;
  std::vector<int> out;
  if (FT_New_Face(library, path.c_str(), index, &face) == 0) {
    // The table belongs to the face, so it must be read before FT_Done_Face. It is null when the
    // font has no OS/2 table, and the list then stays empty.
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    for (const auto& b : kBits)
      if (os2 && (os2->ulCodePageRange1 & (1u << b[0]))) out.push_back(b[1]);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return out;
}

// The fonts are pinned once for the suite, while each test gets its own DC. Select keeps every
// font it makes in fonts_, so a test can select many in turn without deleting any. TearDown
// deletes the DC before the destructor deletes the fonts.
class GdiFontsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(zr_test::PinFonts(), 19); }
  void SetUp() override {
    // The code page is a platform-wide setting that some tests change, so it is set back to UTF-8
    // both before and after each test.
    ZRPlatform_SetACP(CP_UTF8);
    dc_ = CreateCompatibleDC(nullptr);
  }
  void TearDown() override {
    DeleteDC(dc_);
    ZRPlatform_SetACP(CP_UTF8);
  }

  // Selects a new font of the face and charset; returns it.
  HFONT Select(const char* face, int charset = DEFAULT_CHARSET, int pitchFamily = 0,
               int height = -20, int weight = 0, bool italic = false) {
    HFONT font = CreateFontA(height, 0, 0, 0, weight, italic, 0, 0, DWORD(charset), 0, 0, 0,
                             DWORD(pitchFamily), face);
    // This is EXPECT rather than ASSERT because an ASSERT returns without a value, which a
    // function returning HFONT does not allow.
    EXPECT_NE(font, nullptr);
    SelectObject(dc_, font);
    fonts_.push_back(font);
    return font;
  }
  std::string TextFace() {
    char name[64] = {};
    // The buffer starts zeroed, so a failed call reads back as an empty name.
    GetTextFaceA(dc_, sizeof(name), name);
    return name;
  }
  void ReleaseFonts() {
    // A font still selected into a DC cannot be deleted, so a stock font replaces it first.
    SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    for (HFONT f : fonts_) DeleteObject(f);
    fonts_.clear();
  }
  ~GdiFontsTest() override { ReleaseFonts(); }

  HDC dc_ = nullptr;
  std::vector<HFONT> fonts_;
};

// Each family once per charset of its code-page bits, type 4, sorted by name;
// the free families only under their Windows names; WenQuanYi with its "@"
// twins; the Type 1 file never.
TEST_F(GdiFontsTest, EnumerationListsThePinnedFamilies) {
  const std::string sans = OneFile("fonts-liberation2", "/LiberationSans-Regular.ttf");
  const std::string serif = OneFile("fonts-liberation2", "/LiberationSerif-Regular.ttf");
  const std::string mono = OneFile("fonts-liberation2", "/LiberationMono-Regular.ttf");
  const std::string dejavu = OneFile("fonts-dejavu-core", "/DejaVuSans.ttf");
  const std::string dejavuMono = OneFile("fonts-dejavu-core", "/DejaVuSansMono.ttf");
  const std::string dejavuSerif = OneFile("fonts-dejavu-core", "/DejaVuSerif.ttf");
  const std::string wqy = OneFile("fonts-wqy-zenhei", "/wqy-zenhei.ttc");
  struct Expected {
    std::string face;
    std::vector<int> charsets;
  };
  // The order is part of the check. An "@" twin follows directly after its family, so the sort
  // does not go by the "@" itself. Faces 0, 1 and 2 of the one .ttc file supply the three
  // WenQuanYi families. A check below refers to entry 7, so a family added before it would shift
  // that index.
  const std::vector<Expected> families = {
      {"Arial", CharsetsOf(sans)},
      {"Courier New", CharsetsOf(mono)},
      {"DejaVu Sans", CharsetsOf(dejavu)},
      {"DejaVu Sans Mono", CharsetsOf(dejavuMono)},
      {"DejaVu Serif", CharsetsOf(dejavuSerif)},
      {"Symbol", {2}},
      {"Times New Roman", CharsetsOf(serif)},
      {"WenQuanYi Zen Hei", CharsetsOf(wqy, 0)},
      {"@WenQuanYi Zen Hei", CharsetsOf(wqy, 0)},
      {"WenQuanYi Zen Hei Mono", CharsetsOf(wqy, 1)},
      {"@WenQuanYi Zen Hei Mono", CharsetsOf(wqy, 1)},
      {"WenQuanYi Zen Hei Sharp", CharsetsOf(wqy, 2)},
      {"@WenQuanYi Zen Hei Sharp", CharsetsOf(wqy, 2)},
  };
  std::vector<Entry> expected;
  for (const Expected& f : families)
    for (int c : f.charsets) expected.push_back({f.face, c, TRUETYPE_FONTTYPE});
  const std::vector<Entry> got = Enumerate();
  // This must stop the test on a mismatch, because the loop below indexes both lists with the same
  // i.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].face, expected[i].face) << i;
    EXPECT_EQ(got[i].charset, expected[i].charset) << got[i].face;
    EXPECT_EQ(got[i].type, DWORD(TRUETYPE_FONTTYPE));
  }
  // Sanity of the oracle: the free fonts carry Western and more; WenQuanYi
  // carries the Japanese, Chinese and Korean bits.
  EXPECT_GT(CharsetsOf(sans).size(), 3u);
  for (int c : {128, 134, 129, 136})
    EXPECT_NE(std::count(families[7].charsets.begin(), families[7].charsets.end(), c), 0);

  // Filters: a face (case-folded), a charset, both.
  std::vector<Entry> arial = Enumerate("arial");
  ASSERT_EQ(arial.size(), CharsetsOf(sans).size());
  EXPECT_EQ(arial[0].face, "Arial");
  // Liberation Sans is listed as Arial, so asking for it by its own name finds nothing.
  EXPECT_TRUE(Enumerate("Liberation Sans").empty());
  EXPECT_TRUE(Enumerate("Standard Symbols PS").empty());
  EXPECT_TRUE(Enumerate("Nimbus Sans").empty());
  const std::vector<Entry> symbols = Enumerate("", SYMBOL_CHARSET);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].face, "Symbol");
  const std::vector<Entry> big5 = Enumerate("@WenQuanYi Zen Hei", CHINESEBIG5_CHARSET);
  ASSERT_EQ(big5.size(), 1u);
  EXPECT_EQ(big5[0].face, "@WenQuanYi Zen Hei");
}

// Returns 7 to go on and 0 at the third call. The unusual 7 lets the test tell a passed-on
// callback result from a plain success value of 1.
int CALLBACK StopAtThird(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM param) {
  int& calls = *reinterpret_cast<int*>(param);
  return ++calls == 3 ? 0 : 7;
}

TEST_F(GdiFontsTest, CallbackResultEndsTheWalk) {
  int calls = 0;
  LOGFONTA lf;
  memset(&lf, 0, sizeof(lf));
  lf.lfCharSet = DEFAULT_CHARSET;
  EXPECT_EQ(EnumFontFamiliesExA(dc_, &lf, StopAtThird, reinterpret_cast<LPARAM>(&calls), 0), 0);
  EXPECT_EQ(calls, 3);
  strcpy(lf.lfFaceName, "Symbol");
  // Symbol has a single charset and so gets a single call. With the counter back at 0 that call
  // returns 7, which becomes the result of the whole enumeration.
  calls = 0;
  EXPECT_EQ(EnumFontFamiliesExA(dc_, &lf, StopAtThird, reinterpret_cast<LPARAM>(&calls), 0), 7);
  strcpy(lf.lfFaceName, "No Such Face");
  // No font matches, so the callback never runs and the function returns 1 by itself.
  EXPECT_EQ(EnumFontFamiliesExA(dc_, &lf, StopAtThird, reinterpret_cast<LPARAM>(&calls), 0), 1);
}

// Under code page 936 WenQuanYi is listed and chosen under its Chinese names
// in GBK bytes; the English name still selects it.
TEST_F(GdiFontsTest, ChineseNamesUnderCodePage936) {
  // This must come before the enumeration, since the names are delivered in the bytes of the
  // current code page.
  ASSERT_TRUE(ZRPlatform_SetACP(936));
  const std::vector<Entry> got = Enumerate();
  std::vector<std::string> names;
  // Entries of one family stand next to each other, one per charset, so comparing with the last
  // name is enough to drop the repeats.
  for (const Entry& e : got)
    if (names.empty() || names.back() != e.face) names.push_back(e.face);
  EXPECT_NE(std::find(names.begin(), names.end(), kWqyGbk), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), std::string("@") + kWqyGbk), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), kWqyMonoGbk), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "WenQuanYi Zen Hei"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Arial"), names.end());

  // The English name finds the face, but the DC reports it under its Chinese name.
  Select("WenQuanYi Zen Hei Mono");
  EXPECT_EQ(TextFace(), kWqyMonoGbk);
  Select(kWqyGbk);
  EXPECT_EQ(TextFace(), kWqyGbk);
  Select((std::string("@") + kWqyGbk).c_str());
  EXPECT_EQ(TextFace(), std::string("@") + kWqyGbk);
  TEXTMETRICA tm;
  ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
  EXPECT_EQ(tm.tmCharSet, GB2312_CHARSET);  // DEFAULT_CHARSET: the code page's
}

// The face chosen at creation: by name, else by charset, pitch and kind.
TEST_F(GdiFontsTest, FaceChoice) {
  // The rows also fix which criterion outweighs which. ARIAL with FF_ROMAN stays Arial, so a known
  // name beats the kind. SHIFTJIS_CHARSET with FF_ROMAN gives WenQuanYi, so the charset beats the
  // kind. FIXED_PITCH with FF_ROMAN gives Courier New, so the pitch beats it too.
  struct Case {
    const char* face;
    int charset, pitchFamily, weight;
    bool italic;
    const char* result;
  } cases[] = {
      {"arial", DEFAULT_CHARSET, 0, 0, false, "Arial"},
      {"ARIAL", ANSI_CHARSET, FF_ROMAN, 700, true, "Arial"},
      {"DejaVu Sans Mono", DEFAULT_CHARSET, 0, 0, false, "DejaVu Sans Mono"},
      {"@WenQuanYi Zen Hei", DEFAULT_CHARSET, 0, 0, false, "@WenQuanYi Zen Hei"},
      {"Liberation Sans", ANSI_CHARSET, 0, 0, false, "Arial"},  // known only as Arial
      {"Unknown Face", GB2312_CHARSET, 0, 0, false, "WenQuanYi Zen Hei"},
      {"Unknown Face", SHIFTJIS_CHARSET, FF_ROMAN, 0, false, "WenQuanYi Zen Hei"},
      {"Unknown Face", ANSI_CHARSET, FF_ROMAN, 0, false, "Times New Roman"},
      {"Unknown Face", ANSI_CHARSET, FF_SWISS, 0, false, "Arial"},
      {"Unknown Face", ANSI_CHARSET, FIXED_PITCH, 0, false, "Courier New"},
      {"Unknown Face", ANSI_CHARSET, FIXED_PITCH | FF_ROMAN, 0, false, "Courier New"},
      {"Unknown Face", SYMBOL_CHARSET, 0, 0, false, "Symbol"},
      {"", DEFAULT_CHARSET, 0, 0, false, "Arial"},
      {"Unknown Face", 77, 0, 0, false, "Arial"},  // no family has it: all compete
  };
  for (const Case& c : cases) {
    Select(c.face, c.charset, c.pitchFamily, -20, c.weight, c.italic);
    EXPECT_EQ(TextFace(), c.result) << c.face << " charset " << c.charset;
  }
  // Within the family: the italic request first, then the nearest weight.
  auto styleOf = [&]() {
    TEXTMETRICA tm;
    GetTextMetricsA(dc_, &tm);
    return std::to_string(tm.tmWeight) + (tm.tmItalic ? "I" : "");
  };
  // The charset 0 here is ANSI_CHARSET, not a default. A weight of 0 states no preference and
  // gives the regular 400.
  Select("Arial", 0, 0, -20, 0, false);
  EXPECT_EQ(styleOf(), "400");
  // 600 is 100 away from 700 but 200 away from 400, so the bold face wins.
  Select("Arial", 0, 0, -20, 600, false);
  EXPECT_EQ(styleOf(), "700");
  // Here 500 is nearer to 400, and the italic of that weight is taken.
  Select("Arial", 0, 0, -20, 500, true);
  EXPECT_EQ(styleOf(), "400I");
  Select("Arial", 0, 0, -20, 900, true);
  EXPECT_EQ(styleOf(), "700I");
  Select("DejaVu Sans", 0, 0, -20, 700, true);  // no italic face: the nearest weight
  EXPECT_EQ(styleOf(), "700");
}

TEST_F(GdiFontsTest, TextFaceBuffers) {
  Select("Times New Roman");
  char name[8];
  // The filler makes a missing terminator visible: without one, the string comparisons below would
  // read on into the x bytes.
  memset(name, 'x', sizeof(name));
  // Both the buffer size and the result count the terminator: 6 bytes hold the five letters of
  // "Times" and a zero.
  EXPECT_EQ(GetTextFaceA(dc_, 6, name), 6);
  EXPECT_STREQ(name, "Times");
  // Without a buffer the call returns the size needed: 15 characters and the terminator.
  EXPECT_EQ(GetTextFaceA(dc_, 0, nullptr), 16);
  EXPECT_EQ(GetTextFaceA(dc_, 1, name), 1);
  EXPECT_STREQ(name, "");
  // A 40-byte face: cut to 31 when created, read back through GetObjectA.
  const char* longFace = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  // lfFaceName has room for 32 bytes including the terminator, which leaves 31 for the name.
  HFONT font = Select(longFace);
  LOGFONTA lf;
  ASSERT_EQ(GetObjectA(font, sizeof(lf), &lf), int(sizeof(lf)));
  EXPECT_EQ(std::string(lf.lfFaceName), std::string(longFace, 31));
  EXPECT_EQ(lf.lfHeight, -20);
}

// Heights: negative the em, positive the cell, 0 a cell of 16 pixels.
TEST_F(GdiFontsTest, TextMetricsHeights) {
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, OneFile("fonts-liberation2", "/LiberationSans-Regular.ttf").c_str(),
                        0, &face),
            0);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // The cell height in font units; dividing by the em and multiplying by the em size in pixels
  // gives the expected pixel height.
  const double cell = os2->usWinAscent + os2->usWinDescent;
  const double em = face->units_per_EM;
  TEXTMETRICA tm;
  Select("Arial", ANSI_CHARSET, 0, -100);
  ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
  // The tolerance of one pixel allows for rounding to whole pixels. The sum of ascent and descent
  // below must still be exact.
  EXPECT_NEAR(tm.tmHeight, 100 * cell / em, 1);
  EXPECT_NEAR(tm.tmAscent, 100 * os2->usWinAscent / em, 1);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  // Internal leading is the part of the cell beyond the em, and the em is 100 pixels here.
  EXPECT_NEAR(tm.tmInternalLeading, tm.tmHeight - 100, 1);
  EXPECT_EQ(tm.tmCharSet, ANSI_CHARSET);
  EXPECT_EQ(tm.tmWeight, 400);
  EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);
  Select("Arial", ANSI_CHARSET, 0, 50);
  ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
  EXPECT_EQ(tm.tmHeight, 50);
  Select("Arial", ANSI_CHARSET, 0, 0);
  ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
  EXPECT_EQ(tm.tmHeight, 16);
  Select("Courier New", DEFAULT_CHARSET, 0, 0);
  ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
  EXPECT_FALSE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH);  // the bit means variable pitch
  // Charsets: the requested one when the face has it; else the code page's;
  // else the face's first.
  Select("Arial", 204);
  GetTextMetricsA(dc_, &tm);
  EXPECT_EQ(tm.tmCharSet, 204);
  // Symbol has neither the requested charset nor one for the UTF-8 code page set in SetUp, so its
  // own first charset is reported.
  Select("Symbol", ANSI_CHARSET);
  GetTextMetricsA(dc_, &tm);
  EXPECT_EQ(tm.tmCharSet, SYMBOL_CHARSET);
  ZRPlatform_SetACP(1252);
  Select("WenQuanYi Zen Hei", DEFAULT_CHARSET);
  GetTextMetricsA(dc_, &tm);
  EXPECT_EQ(tm.tmCharSet, ANSI_CHARSET);
  // Charset 77 is not among the face's charsets, so code page 932 decides and gives
  // SHIFTJIS_CHARSET.
  ZRPlatform_SetACP(932);
  Select("WenQuanYi Zen Hei", 77);
  GetTextMetricsA(dc_, &tm);
  EXPECT_EQ(tm.tmCharSet, SHIFTJIS_CHARSET);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

// GetFontData wants the first letter in the lowest byte, the reverse of FT_MAKE_TAG: "ttcf"
// becomes 0x66637474 here and 0x74746366 there. The casts to uint8_t prevent sign extension, and
// the array type accepts only literals of four characters.
constexpr DWORD Tag(const char (&t)[5]) {
  return DWORD(uint8_t(t[0])) | (DWORD(uint8_t(t[1])) << 8) | (DWORD(uint8_t(t[2])) << 16) |
         (DWORD(uint8_t(t[3])) << 24);
}

// Font data equals the files on disk and FreeType's tables.
TEST_F(GdiFontsTest, FontDataMatchesTheFiles) {
  const std::string sansPath = OneFile("fonts-liberation2", "/LiberationSans-Regular.ttf");
  const std::string wqyPath = OneFile("fonts-wqy-zenhei", "/wqy-zenhei.ttc");
  const std::vector<uint8_t> sans = ReadAll(sansPath);
  const std::vector<uint8_t> wqy = ReadAll(wqyPath);
  ASSERT_FALSE(sans.empty());
  ASSERT_FALSE(wqy.empty());

  Select("Arial");
  // Tag 0 means the font file rather than a table, and a null buffer asks only for the size.
  ASSERT_EQ(GetFontData(dc_, 0, 0, nullptr, 0), DWORD(sans.size()));
  std::vector<uint8_t> got(sans.size());
  EXPECT_EQ(GetFontData(dc_, 0, 0, got.data(), DWORD(got.size())), DWORD(sans.size()));
  EXPECT_EQ(got, sans);
  // This font is a single file, not a collection, so it has no "ttcf" data to return.
  EXPECT_EQ(GetFontData(dc_, Tag("ttcf"), 0, nullptr, 0), GDI_ERROR);
  EXPECT_EQ(GetFontData(dc_, Tag("zzzz"), 0, nullptr, 0), GDI_ERROR);
  // An offset beyond the end is an error. A valid offset, as in the next check, reduces the
  // reported size by the bytes skipped.
  EXPECT_EQ(GetFontData(dc_, 0, DWORD(sans.size()) + 1, nullptr, 0), GDI_ERROR);
  EXPECT_EQ(GetFontData(dc_, 0, 100, nullptr, 0), DWORD(sans.size() - 100));
  // A short buffer gets the first bytes, from the offset.
  uint8_t head[10];
  EXPECT_EQ(GetFontData(dc_, 0, 4, head, sizeof(head)), DWORD(sizeof(head)));
  EXPECT_EQ(memcmp(head, sans.data() + 4, sizeof(head)), 0);

  // Named tables equal FreeType's.
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face ft;
  ASSERT_EQ(FT_New_Face(library, sansPath.c_str(), 0, &ft), 0);
  for (const char* name : {"name", "OS/2", "head", "glyf", "cmap"}) {
    const FT_ULong tag = FT_MAKE_TAG(name[0], name[1], name[2], name[3]);
    FT_ULong length = 0;
    // With a null buffer and length 0 FreeType only reports the table's length; the second call
    // then fills a buffer of that size.
    ASSERT_EQ(FT_Load_Sfnt_Table(ft, tag, 0, nullptr, &length), 0) << name;
    std::vector<uint8_t> expected(length);
    FT_Load_Sfnt_Table(ft, tag, 0, expected.data(), &length);
    // The tag is spelled out because Tag takes a char array of known size and name is only a
    // pointer here.
    const DWORD windowsTag = DWORD(uint8_t(name[0])) | (DWORD(uint8_t(name[1])) << 8) |
                             (DWORD(uint8_t(name[2])) << 16) | (DWORD(uint8_t(name[3])) << 24);
    ASSERT_EQ(GetFontData(dc_, windowsTag, 0, nullptr, 0), DWORD(length)) << name;
    std::vector<uint8_t> table(length);
    EXPECT_EQ(GetFontData(dc_, windowsTag, 0, table.data(), DWORD(length)), DWORD(length));
    EXPECT_EQ(table, expected) << name;
  }
  FT_Done_Face(ft);
  FT_Done_FreeType(library);

  // Face 1 of the collection: table 0 from its own directory to the end;
  // "ttcf" the whole file.
  Select("WenQuanYi Zen Hei Mono");
  // A collection header has 12 bytes before its list of face offsets, each a big-endian 32-bit
  // number. Face 0 therefore has bytes 12 to 15 and face 1 bytes 16 to 19.
  const uint32_t offset1 = (uint32_t(wqy[16]) << 24) | (uint32_t(wqy[17]) << 16) |
                           (uint32_t(wqy[18]) << 8) | wqy[19];
  ASSERT_EQ(GetFontData(dc_, Tag("ttcf"), 0, nullptr, 0), DWORD(wqy.size()));
  // Tag 0 and "ttcf" differ only for collections: if the file had 1000 bytes and face 1 began at
  // 40, tag 0 would report 960 and "ttcf" 1000.
  ASSERT_EQ(GetFontData(dc_, 0, 0, nullptr, 0), DWORD(wqy.size() - offset1));
  std::vector<uint8_t> part(64);
  GetFontData(dc_, 0, 0, part.data(), 64);
  EXPECT_EQ(memcmp(part.data(), wqy.data() + offset1, 64), 0);
  std::vector<uint8_t> whole(wqy.size());
  EXPECT_EQ(GetFontData(dc_, Tag("ttcf"), 0, whole.data(), DWORD(whole.size())),
            DWORD(wqy.size()));
  EXPECT_EQ(whole, wqy);
}

}  // namespace
