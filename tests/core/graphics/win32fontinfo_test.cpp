// The system font info over GDI on the pinned font set: the mapper's requests
// through it, the installed-font list, and the East Asian face rules read
// back from the fonts it creates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "core/graphics/win/zr_win32fontinfo.h"
#include "core/graphics/zr_fontmapper.h"
#include "core/graphics/zr_fontregistry.h"
#include "core/graphics/zr_graphicsmodule.h"
#include "zr_pinned_fonts.h"

namespace {

using zr_test::PackageFiles;

// 文泉驿正黑 in code page 936.
const char kWqyGbk[] = "\xCE\xC4\xC8\xAA\xE6\xE4\xD5\xFD\xBA\xDA";

// Gives the first file of the package that matches, or an empty string, which DescribeFile later
// turns into "?".
std::string FontFile(const char* package, const char* ending) {
  const std::vector<std::string> files = PackageFiles(package, {ending});
  return files.empty() ? std::string() : files[0];
}

// Holds two font registries: registry_ belongs to the graphics module and is used as it stands,
// while own_ is built on demand by FreshMapper for tests that change the code page. The separate
// FreeType library opens the font files directly, so expected faces are described without going
// through the mapper.
class Win32FontInfoTest : public ::testing::Test {
 protected:
  // The expected faces below depend on exactly this font set, so the suite does not start with a
  // different count.
  static void SetUpTestSuite() { ASSERT_EQ(zr_test::PinFonts(), 19); }
  void SetUp() override {
    // Each test starts from the same code page, whatever an earlier one selected.
    ZRPlatform_SetACP(CP_UTF8);
    CZR_GraphicsModule::Create();
    registry_ = CZR_GraphicsModule::Get()->GetFontRegistry();
    ASSERT_NE(registry_, nullptr);
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
  }
  void TearDown() override {
    FT_Done_FreeType(library_);
    CZR_GraphicsModule::Destroy();
    ZRPlatform_SetACP(CP_UTF8);
  }
  // A fresh system font info for the mapper (the list is built per mapper,
  // under the code page of the moment).
  CZR_FontMapper* FreshMapper() {
    // The mapper belongs to its registry, so a pointer from an earlier call is no longer valid
    // after this.
    delete own_;
    own_ = new CZR_FontRegistry;
    own_->SetSystemFontInfo(ZRGE_CreateWin32FontInfo());
    return own_->GetMapper();
  }
  // Runs after TearDown, and deletes a null pointer for tests that never called FreshMapper.
  ~Win32FontInfoTest() override { delete own_; }

  // The face index is included because one collection file holds several faces: the plain and the
  // Mono face of the wqy file differ in it.
  std::string Describe(FT_Face face) {
    return std::string(face->family_name) + "/" + face->style_name + "/" +
           std::to_string(face->face_index);
  }
  std::string DescribeFile(const std::string& path, int index = 0) {
    FT_Face face = nullptr;
    // FT_New_Face returns nonzero on failure. "?" holds no slash, so it cannot equal a description
    // made from a real face.
    if (FT_New_Face(library_, path.c_str(), index, &face)) return "?";
    std::string out = Describe(face);
    FT_Done_Face(face);
    return out;
  }

  CZR_FontRegistry* registry_ = nullptr;
  CZR_FontRegistry* own_ = nullptr;
  FT_Library library_ = nullptr;
};

// The module has to install a system font info by itself, with no call from the test.
TEST_F(Win32FontInfoTest, ModuleHandsItToTheMapper) {
  EXPECT_NE(registry_->GetMapper()->GetSystemFontInfo(), nullptr);
}

// The mapper's requests, answered by GDI on the pinned set.
TEST_F(Win32FontInfoTest, RequestsOnThePinnedSet) {
  const std::string sans = FontFile("fonts-liberation2", "/LiberationSans-Regular.ttf");
  const std::string sansBold = FontFile("fonts-liberation2", "/LiberationSans-Bold.ttf");
  const std::string sansBoldItalic = FontFile("fonts-liberation2", "/LiberationSans-BoldItalic.ttf");
  const std::string serif = FontFile("fonts-liberation2", "/LiberationSerif-Regular.ttf");
  const std::string mono = FontFile("fonts-liberation2", "/LiberationMono-Regular.ttf");
  const std::string symbols = FontFile("fonts-urw-base35", "/StandardSymbolsPS.otf");
  const std::string wqy = FontFile("fonts-wqy-zenhei", "/wqy-zenhei.ttc");
  // The fields up to codePage are the request, the rest the expected answer. The source is the
  // face really opened, while family is the name recorded in the subst: "Helvetica-Bold" opens
  // Liberation Sans Bold but reports "Arial".
  struct Case {
    const char* name;
    bool trueType;
    uint32_t flags;
    int weight, angle, codePage;
    std::string source;  // family/style/index of the expected face
    const char* family;
    uint32_t substFlags;
    int charset;
    int cjk;
  };
  const uint32_t W = ZR_FONT_WEIGHT_GIVEN;
  // The expected fallback is described from the built-in font data itself, so its name and style
  // are not written out here.
  std::string kSansFallback;
  {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(ZRGE_GetBuiltinFontData(15, data, size));
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(library_, data, FT_Long(size), 0, &face), 0);
    kSansFallback = Describe(face);
    FT_Done_Face(face);
  }
  // The code page decides the charset: 1250 gives 238, 932 gives 128, 936 gives 134, 949 gives 129
  // and 950 gives 136. The unknown name "Zebra" shows the difference this makes, as it gets Arial
  // under 1250 but the built-in fallback under 12345.
  const Case cases[] = {
      {"Helvetica-Bold", false, 0, 0, 0, 0, DescribeFile(sansBold), "Arial", 0xC0, 0, 0},
      {"Arial,BoldItalic", false, 0, 0, 0, 0, DescribeFile(sansBoldItalic), "Arial", 0x1C0, 0, 0},
      {"Courier New", false, W, 300, -20, 0, DescribeFile(mono), "Courier New", 0x1C0, 0, 0},
      {"Arial", false, 0, 0, 0, 10003, DescribeFile(sans), "Arial", 0x1C0, 79, 0},
      {"Symbol", true, 0, 0, 0, 0, DescribeFile(symbols), "Symbol", 0x40, 0, 0},
      // GDI answers "Symbol" for "symbol": refused, the fallback takes it.
      {"symbol", false, 0, 0, 0, 0, kSansFallback, "Ondrel Sans", 0x81, 0, 0},
      {"Times-New-Roman", false, 0, 0, 0, 0, DescribeFile(serif), "Times New Roman", 0x40, 0, 0},
      {"Zebra", false, 0, 0, 0, 1250, DescribeFile(sans), "Arial", 0, 238, 0},
      {"Zebra", false, 0, 0, 0, 12345, kSansFallback, "Ondrel Sans", 0x01, 0, 0},
      {"SimSun", false, 0, 0, 0, 936, DescribeFile(wqy, 0), "WenQuanYi Zen Hei", 0, 134, 1},
      {"MS-Mincho", false, 0, 0, 0, 932, DescribeFile(wqy, 0), "WenQuanYi Zen Hei", 0, 128, 1},
      {"Gulim", false, 0, 0, 0, 949, DescribeFile(wqy, 0), "WenQuanYi Zen Hei", 0, 129, 1},
      {"PMingLiU", false, 0, 0, 0, 950, DescribeFile(wqy, 0), "WenQuanYi Zen Hei", 0, 136, 1},
      {"WenQuanYiZenHeiMono", false, 0, 0, 0, 936, DescribeFile(wqy, 1),
       "WenQuanYi Zen Hei Mono", 0x40, 134, 0},
  };
  CZR_FontMapper* mapper = registry_->GetMapper();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " cp " + std::to_string(c.codePage));
    // A new subst for each row, so that no flag or family carries over from the one before.
    ZR_SubstFont subst;
    FT_Face face = mapper->FindSubstFont(c.name, c.trueType, c.flags, c.weight, c.angle,
                                         c.codePage, &subst);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(Describe(face), c.source);
    EXPECT_STREQ(subst.m_Family.c_str(), c.family);
    EXPECT_EQ(subst.m_Flags, c.substFlags);
    EXPECT_EQ(subst.m_Charset, c.charset);
    EXPECT_EQ(subst.m_bSubstCJK, c.cjk);
    // Faces the mapper owns must not be released here. The others hold an entry in the registry,
    // and the count after the loop shows that each was given back.
    if (!mapper->OwnsFace(face)) registry_->ReleaseFace(face);
  }
  EXPECT_EQ(registry_->GetEntryCount(), 0);
}

// Under code page 936 the installed list holds the English PostScript name
// (after a space) before the Chinese family name, and requests by it find
// the Chinese family.
TEST_F(Win32FontInfoTest, ChineseListUnderCodePage936) {
  ASSERT_TRUE(ZRPlatform_SetACP(936));
  CZR_FontMapper* mapper = FreshMapper();
  // The list is filled on demand, so it is built here before it is read.
  mapper->EnsureFontList();
  const CZR_ValueArray<CZR_ByteString>& list = mapper->GetInstalledFonts();
  int english = -1;
  for (int i = 0; i < list.GetSize(); ++i)
    if (list[i] == " WenQuanYiZenHei") english = i;
  ASSERT_GE(english, 0);
  // Guards the read of the entry that follows the English name.
  ASSERT_LT(english + 1, list.GetSize());
  EXPECT_STREQ(list[english + 1].c_str(), kWqyGbk);
  // GDI lists the vertical-writing variant of a font under its name with a leading '@'; these must
  // stay out of the list.
  for (int i = 0; i < list.GetSize(); ++i) EXPECT_NE(list[i][0], '@');

  ZR_SubstFont subst;
  FT_Face face = mapper->FindSubstFont("WenQuanYiZenHei", false, 0, 0, 0, 936, &subst);
  ASSERT_NE(face, nullptr);
  EXPECT_STREQ(subst.m_Family.c_str(), kWqyGbk);
  EXPECT_EQ(subst.m_Flags, uint32_t(ZR_SUBST_EXACT));
  EXPECT_EQ(face->face_index, 0);
  // The face came from the mapper of own_, so it goes back to that registry and not to registry_.
  own_->ReleaseFace(face);
}

// The East Asian rules and the face comparison, read back from the fonts
// MapFont creates.
TEST_F(Win32FontInfoTest, EastAsianRulesByTable) {
  // One row is one MapFont call. The face bytes are in the row's own code page, and the pitch
  // matters too: "Foo" at 600 under 936 gives SimHei with pitch 0 but SimSun with 0x10, and under
  // 950 pitch 1 or 2 chooses between MingLiU and PMingLiU.
  struct Case {
    UINT codePage;
    const char* face;
    int weight, charset, pitch;
    const char* requested;  // lfFaceName of the font returned; null: none
  } cases[] = {
      // Japanese.
      {932, "Foo", 700, 128, 0, "MS PGothic"},
      {932, "Foo", 400, 128, 0, "MS PMincho"},
      {932, "KozMinPro-Regular", 400, 128, 0, "MS Mincho"},
      {932, "KozMinProVI-Regular", 400, 128, 0, "MS PMincho"},
      {932, "HeiseiMin-W3", 700, 128, 0, "MS Mincho"},
      {932, "Jun101-Light", 700, 128, 0, "MS Gothic"},
      {932, "MS-UI-Gothic", 400, 128, 0, "MS Gothic"},
      {932, "MS UI Gothic", 400, 128, 0, "MS UI Gothic"},
      {932, "HGSGothicM", 400, 128, 0, "MS PGothic"},
      {932, "\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E", 400, 128, 0, "MS PGothic"},
      {932, "\x96\xBE\x92\xA9", 700, 128, 0, "MS Mincho"},
      {932, "SomeMincho", 400, 1, 0, "MS Mincho"},  // the name hint under charset 1
      // Korean.
      {949, "HYGoThic-Medium", 400, 129, 0, "GulimChe"},
      {949, "HYGoThic-Medium", 700, 129, 0, "Gulim"},
      // Simplified Chinese.
      // Without a mapper's list the key itself answers for KaiTi and FangSong.
      {936, "KaiTi_GB2312", 400, 134, 0, "KaiTi"},
      {936, "\xBF\xAC\xCC\xE5", 400, 134, 0, "KaiTi"},
      {936, "\xB7\xC2\xCB\xCE", 400, 134, 0, "FangSong"},
      {936, "\xCB\xCE\xCC\xE5", 700, 134, 0, "SimSun"},
      {936, "\xBA\xDA\xCC\xE5", 400, 134, 0, "SimHei"},
      {936, "Foo", 600, 134, 0, "SimHei"},
      {936, "Foo", 600, 134, 0x10, "SimSun"},
      {936, "SomeMincho", 400, 1, 0, nullptr},  // no hint outside 932
      // Traditional Chinese.
      {950, "Foo", 400, 136, 1, "MingLiU"},
      {950, "Foo", 400, 136, 2, "PMingLiU"},
  };
  for (const Case& c : cases) {
    // Set before the font info is created, so that both its creation and the mapping run under the
    // row's code page.
    ASSERT_TRUE(ZRPlatform_SetACP(c.codePage));
    IZR_SystemFontInfo* info = ZRGE_CreateWin32FontInfo();
    int exact = 0;
    void* font = info->MapFont(c.weight, false, c.charset, c.pitch, c.face, exact);
    if (!c.requested) {
      EXPECT_EQ(font, nullptr) << c.face;
    } else {
      ASSERT_NE(font, nullptr) << c.face;
      LOGFONTA lf;
      // GetObjectA returns the logical font as it was requested, not the face GDI would select for
      // it. The check therefore shows which name the rules chose.
      ASSERT_EQ(GetObjectA(static_cast<HGDIOBJ>(font), sizeof(lf), &lf), int(sizeof(lf)));
      EXPECT_STREQ(lf.lfFaceName, c.requested) << c.face << " cp " << c.codePage;
      // The font is deleted through the info that made it, so this must come before Release.
      info->DeleteFont(font);
    }
    info->Release();
  }

  // The standard names: "Helvetica-BoldOblique" asks for Arial at 700,
  // italic, and sets the exact flag.
  ZRPlatform_SetACP(CP_UTF8);
  IZR_SystemFontInfo* info = ZRGE_CreateWin32FontInfo();
  int exact = 0;
  // The call asks for weight 400 and no italic; the style in the name overrides both, as the 700
  // and the italic flag below show.
  void* font = info->MapFont(400, false, 0, 0, "Helvetica-BoldOblique", exact);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(exact, 1);
  LOGFONTA lf;
  GetObjectA(static_cast<HGDIOBJ>(font), sizeof(lf), &lf);
  EXPECT_STREQ(lf.lfFaceName, "Arial");
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  // A negative height asks GDI for a character height, without the internal leading, rather than a
  // cell height.
  EXPECT_EQ(lf.lfHeight, -10);
  EXPECT_EQ(lf.lfOutPrecision, OUT_TT_ONLY_PRECIS);
  // The call passed charset 0, yet the font is created with DEFAULT_CHARSET.
  EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
  info->DeleteFont(font);
  // "arial" answered by "Arial" is accepted; an unknown face with charset 1
  // is not retried outside code page 932.
  exact = 0;
  // The flag was cleared because the call before left it at 1. This name is found by GDI and not
  // through the standard names, so the flag has to stay 0.
  font = info->MapFont(400, false, 0, 0, "arial", exact);
  EXPECT_NE(font, nullptr);
  EXPECT_EQ(exact, 0);
  info->DeleteFont(font);
  EXPECT_EQ(info->MapFont(400, false, 0, 0, "No Such Face", exact), nullptr);
  info->Release();
}

// Letter case is ignored for ordinary names, but "symbol" does not match "Symbol". "DFKai-SB" also
// matches its Chinese name, though only when both are complete and the English one has its exact
// case.
TEST(Win32FaceMatch, ComparisonByTable) {
  // The Chinese names in the table are Big5 bytes, which is code page 950.
  ZRPlatform_SetACP(950);
  struct Case {
    const char* requested;
    const char* actual;
    bool match;
  } cases[] = {
      {"arial", "Arial", true},
      {"Arial", "ARIAL", true},
      {"symbol", "Symbol", false},
      {"Symbol", "Symbol", true},
      {"Arial", "Arimo", false},
      {"DFKai-SB", "\xBC\xD0\xB7\xA2\xC5\xE9", true},  // 標楷體 in Big5
      {"DFKai-SB", "\xBC\xD0\xB7\xA2", false},
      {"dfkai-sb", "\xBC\xD0\xB7\xA2\xC5\xE9", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZRGE_Win32FaceMatches(c.requested, c.actual), c.match)
        << c.requested << " / " << c.actual;
  // This test has no fixture to restore the code page, so it does it itself.
  ZRPlatform_SetACP(CP_UTF8);
}

}  // namespace
