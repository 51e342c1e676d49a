// The language module: the id from the registry and the UI language, packs
// written by the test (enciphered with PyCryptodome's ARC4 under the
// 27-character key, or plain), lookups and locale queries.
#include <gtest/gtest.h>

#include <string>

#include "desktop/ui/lang_module.h"
#include "desktop/ui/ui_utils.h"
#include "zr_lang_pack.h"
#include "zr_temp_dir.h"

namespace {

// Drives the language module against a registry file and a program folder inside a temporary
// directory, so each test decides what is saved and which packs exist. The tests set the UI
// language, preferences or pack files first, then call into the module and check its globals,
// strings, attributes or locale data. Lang_CurrentId, Lang_PackRoot and Lang_RightToLeft outlive a
// test, so the fixture resets them before each one. The saved choice and the id in use can differ:
// a missing pack makes the module fall back to the built-in id while nChooseLan stays as it was.
const char16_t kPrefs[] = u"Software\\Ondrel Software\\Velpane 7.0\\Preferences\\Languages";

// A raw string, so \t and \n reach the parser as a backslash and a letter, and turning them into
// control characters is left to the lookup. Id 100 also stands under Other to show that the
// section counts. In dialog 200, item 2 is both a direct child with empty text and a member of
// Group, item 3 is only in Group, and item 4 has a position but no text.
const char kPack[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Pack>
 <Other><Strings><Item id="100" text="wrong section"/></Strings></Other>
 <Ostrand>
  <Strings>
   <Item id="100" text="Hundert"/>
   <Item id="102" text="a\tb\nc"/>
   <Item id="103" text="x\\ny"/>
   <Item id="104" text="p\tq\rr\ns"/>
  </Strings>
  <Dialogs>
   <Item id="200" text="Caption" left="0" top="0" width="300" height="200">
    <Item id="1" text="direct" left="1" top="2" width="3" height="4"/>
    <Item id="2" text="" />
    <Group id="9">
     <Item id="2" text="deep two"/>
     <Item id="3" text="deep three" left="5" top="6" width="7" height="8"/>
    </Group>
    <Item id="4" left="1" top="2" width="3" height="4"/>
   </Item>
   <Item id="201" left="10" top="20" width="30" height="40"/>
   <Item id="SomeName" text="named"/>
  </Dialogs>
 </Ostrand>
</Pack>
)";

// The temporary UTF-8 string lives until the returned std::string has been built, so its
// characters are copied in time.
std::string Std(const CZR_WideString& s) { return s.ToUTF8().c_str(); }

class LangTest : public ::testing::Test {
 protected:
  // The module's state is global, so whatever an earlier test left is cleared here. The program
  // file itself need not exist: packs are sought in the lang folder beside it.
  void SetUp() override {
    ZRPlatform_SetRegistryPath(dir_.Sub("registry.reg").c_str());
    ZRPlatform_SetModuleFileName(dir_.Sub("prog").c_str());
    ZRPlatform_SetUILanguage(1033, 1033);
    Lang_UseSettings(nullptr);
    Lang_FreePack();
    Lang_CurrentId = kLangBuiltIn;
    Lang_RightToLeft = 0;
  }
  void TearDown() override {
    Lang_FreePack();
    ZRPlatform_SetModuleFileName(nullptr);
    ZRPlatform_SetUILanguage(0, 0);
  }

  // An ASSERT inside a helper leaves only the helper, so a failed write is reported but the
  // calling test goes on.
  void SetPref(const char16_t* name, const char16_t* text) {
    ASSERT_EQ(WriteRegString(HKEY_CURRENT_USER, kPrefs, name, CZR_WideString(text)), 1);
  }

  zr_test::TempDir dir_;
};

// The steps build on each other, because values set earlier stay in the registry until they are
// overwritten.
TEST_F(LangTest, IdFromTheRegistryOrTheUILanguage) {
  ZRPlatform_SetUILanguage(1031, 1031);
  EXPECT_EQ(Lang_ReadLanguageId(), 49016);  // no key: German UI
  SetPref(u"nChooseLan", u"1");
  // With a choice of 1 the id comes from langid, read up to its trailing d.
  SetPref(u"langid", u"49016d");
  ZRPlatform_SetUILanguage(1033, 1033);
  EXPECT_EQ(Lang_ReadLanguageId(), 49016);
  // With 0 the UI language decides although langid still holds 49016d: Japanese 1041 gives 49033.
  SetPref(u"nChooseLan", u"0");
  ZRPlatform_SetUILanguage(1041, 1041);
  EXPECT_EQ(Lang_ReadLanguageId(), 49033);
  // An empty choice falls through to the machine-wide installLangid.
  SetPref(u"nChooseLan", u"");
  ASSERT_EQ(WriteRegString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ondrel Software\\Velpane",
                           u"installLangid", CZR_WideString(u"49033")), 1);
  // Back to English, because the Japanese interface would give 49033 too and hide a machine value
  // that was not read.
  ZRPlatform_SetUILanguage(1033, 1033);
  EXPECT_EQ(Lang_ReadLanguageId(), 49033);
  // A number where a text belongs counts as missing.
  ASSERT_EQ(WriteRegDword(HKEY_CURRENT_USER, kPrefs, u"nChooseLan", 49016), 1);
  EXPECT_EQ(Lang_ReadLanguageId(), 49033);
  SetPref(u"nChooseLan", u"114546");  // 114546 & 0xFFFF = 49010
  EXPECT_EQ(Lang_ReadLanguageId(), 49010);
}

// Regional variants can share an id: Spanish 3082 and 2058 both give 49039, Portuguese 1046 and
// 2070 both give 49025. Chinese is divided further, into 49008, 49037 and 49007. Swedish 1053 ends
// at 49001, the same as English.
TEST_F(LangTest, SystemUILanguages) {
  const struct {
    LANGID ui;
    uint16_t id;
  } cases[] = {{1028, 49008}, {31748, 49008}, {3076, 49037}, {5124, 49037}, {2052, 49007},
               {1031, 49016}, {3082, 49039}, {2058, 49039}, {1036, 49014}, {1040, 49018},
               {1041, 49033}, {1042, 49019}, {1043, 49010}, {1045, 49023}, {1046, 49025},
               {2070, 49025}, {1049, 49027}, {1033, 49001}, {1053, 49001}};
  for (const auto& c : cases) {
    ZRPlatform_SetUILanguage(c.ui, c.ui);
    EXPECT_EQ(Lang_SystemUILanguageToId(), c.id) << c.ui;
  }
}

TEST_F(LangTest, EnglishAndUnknownIdsLoadNothingAndStoreTheBuiltInId) {
  for (uint16_t id : {uint16_t(49011), uint16_t(48000)}) {
    // Seeded in each round, so the 49001d read below must come from this Lang_Load and not from
    // the round before.
    SetPref(u"langid", u"x");
    Lang_Load(id);
    EXPECT_EQ(Lang_CurrentId, kLangBuiltIn);
    EXPECT_EQ(Lang_PackRoot, nullptr);
    EXPECT_EQ(Std(ReadRegString(HKEY_CURRENT_USER, kPrefs, u"langid")), "49001d");
  }
}

TEST_F(LangTest, LoadsEncipheredAndPlainPacksWithTheStringTableBehind) {
  zr_test::WritePack(dir_, "de-DE", "lang_de-DE.xml", kPack);
  zr_test::WritePack(dir_, "de-DE", "mts_lang_de-DE.xml", kPack);
  // Ids 100 apart share a locale but read different files: 49016 takes lang_de-DE.xml and 49116
  // takes mts_lang_de-DE.xml.
  for (uint16_t id : {uint16_t(49016), uint16_t(49116)}) {
    Lang_Load(id);
    EXPECT_EQ(Lang_CurrentId, id);
    ASSERT_NE(Lang_PackRoot, nullptr) << id;
    CZR_WideString s;
    Lang_GetString(s, "Ostrand", 100);
    EXPECT_EQ(Std(s), "Hundert");
    // Id 101 is not in the pack and Tarvek_DLL has no section there, so both texts come from the
    // built-in string table. 999 is in neither, and the call must clear what s still holds.
    Lang_GetString(s, "Ostrand", 101);
    EXPECT_EQ(Std(s), "Built-in hundred and one");
    Lang_GetString(s, "Tarvek_DLL", 100);
    EXPECT_EQ(Std(s), "Built-in hundred");
    Lang_GetString(s, "Ostrand", 999);
    EXPECT_TRUE(s.IsEmpty());
  }
  // A pack that does not parse keeps the id; a missing one gives 49001.
  zr_test::WritePack(dir_, "fr-FR", "lang_fr-FR.xml", "no markup at all");
  Lang_Load(49014);
  EXPECT_EQ(Lang_CurrentId, 49014);
  EXPECT_EQ(Lang_PackRoot, nullptr);
  Lang_Load(49018);
  EXPECT_EQ(Lang_CurrentId, kLangBuiltIn);
  EXPECT_EQ(Lang_PackRoot, nullptr);
  CZR_WideString s;
  Lang_GetString(s, "Ostrand", 100);
  EXPECT_EQ(Std(s), "Built-in hundred");
  // A program path so long that the pack's path would not fit: no pack.
  ZRPlatform_SetModuleFileName((dir_.path() + "/" + std::string(250, 'p')).c_str());
  // The German pack written at the start is still in place, so the null root comes from the length
  // of the program path.
  Lang_Load(49016);
  EXPECT_EQ(Lang_PackRoot, nullptr);
  EXPECT_EQ(Lang_CurrentId, kLangBuiltIn);
}

TEST_F(LangTest, LookupsInOnePack) {
  zr_test::WritePack(dir_, "de-DE", "mts_lang_de-DE.xml", kPack);
  Lang_Load(49116);
  ASSERT_NE(Lang_PackRoot, nullptr);
  const struct {
    const char* group;
    const char16_t* id;
    // Empty or 0 means the item itself, any other value here a control inside it.
    const char16_t* sub;
    // All Attrib joins text, left, top, width and height, each followed by |||, the form
    // Lang_SplitControlAttributes takes apart. Another name yields the text, which is why left
    // returns Caption.
    const char* attribute;
    const char* result;
  } cases[] = {
      {"Dialogs", u"200", u"", "All Attrib", "Caption|||0|||0|||300|||200|||"},
      {"Dialogs", u"200", u"0", "all attrib", "Caption|||0|||0|||300|||200|||"},
      {"Dialogs", u"200", u"", "text", "Caption"},
      {"Dialogs", u"200", u"", "left", "Caption"},
      {"Dialogs", u"201", u"", "All Attrib", "|||10|||20|||30|||40|||"},
      {"Dialogs", u"somename", u"", "text", "named"},
      {"Dialogs", u"200", u"1", "All Attrib", "direct|||1|||2|||3|||4|||"},
      {"Dialogs", u"200", u"2", "All Attrib", ""},  // a direct child ends the search
      {"Dialogs", u"200", u"3", "All Attrib", "deep three|||5|||6|||7|||8|||"},
      {"Dialogs", u"200", u"3", "text", "deep three"},
      {"Dialogs", u"200", u"4", "All Attrib", ""},  // no "text": the text alone
      {"Dialogs", u"200", u"77", "text", ""},
      {"Strings", u"102", u"", "text", "a\tb\nc"},
      {"Strings", u"103", u"", "text", "x\\\\ny"},
      {"Strings", u"104", u"", "text", "p\tq\\rr\\ns"},
      {"Nothing", u"100", u"", "text", ""},
      {"Strings", u"", u"", "text", ""},
  };
  for (const auto& c : cases) {
    CZR_WideString out;
    // Control 3 has no direct match, so the search goes down into Group. In 102 both escapes are
    // converted, while in 104, which also holds \r, only the tab is.
    Lang_LookupAttribute(out, Lang_PackRoot, "Ostrand", c.group, CZR_WideString(c.id),
                         CZR_WideString(c.sub), c.attribute);
    EXPECT_EQ(Std(out), c.result) << c.group << " " << Std(CZR_WideString(c.id)) << "/"
                                  << Std(CZR_WideString(c.sub));
  }
  CZR_WideString out;
  // A null root, the state after a failed load, is accepted and gives an empty text.
  Lang_LookupAttribute(out, nullptr, "Ostrand", "Strings", CZR_WideString(u"100"),
                       CZR_WideString(), "text");
  EXPECT_TRUE(out.IsEmpty());
}

TEST_F(LangTest, LocaleQueries) {
  const struct {
    uint16_t id;
    bool pack;
    uint16_t reported;
    const char* locale;
    const char* display;
    int32_t banner;
  } cases[] = {
      {49014, true, 49014, "fr-FR", "French", 1115},
      {49002, true, 49002, "ar-AE", "Arabic", 1111},
      {49035, true, 49035, "ca-ES-valencia", "Valencian", 1111},
      {49016, false, 49001, "en-US", "German", 1111},  // no pack: reported as 49001
  };
  for (const auto& c : cases) {
    const std::string locale = c.locale;
    // Only the presence of a pack matters here, so each locale gets the same German content.
    if (c.pack) {
      std::string file = "lang_" + locale + ".xml";
      zr_test::WritePack(dir_, locale, file, kPack);
    }
    CZR_WideString text;
    text.Format(u"%u", static_cast<unsigned>(c.id));
    // The display name follows this saved choice, not the id in use: in the last row the load
    // falls back to 49001 and en-US, yet the name is still German.
    SetPref(u"nChooseLan", text.c_str());
    Lang_Load(c.id);
    uint16_t id = 0;
    CZR_WideString got;
    EXPECT_EQ(Lang_GetCurrentLanguageInfo(id, got), 1);
    EXPECT_EQ(id, c.reported);
    Lang_GetLocaleName(got);
    EXPECT_EQ(Std(got), c.locale);
    Lang_GetLanguageDisplayName(got);
    EXPECT_EQ(Std(got), c.display);
    // Resource 4 has its own variant for French, 1115, while the other rows share 1111.
    EXPECT_EQ(Lang_GetLocalizedResourceId(4), c.banner) << c.id;
    EXPECT_EQ(Lang_GetLocalizedResourceId(5), 0);
  }
}

TEST_F(LangTest, InitializeTurnsRightToLeftOnForArabicEvenWithoutAPack) {
  SetPref(u"nChooseLan", u"49002");
  Lang_Initialize();
  // No Arabic pack was written, so the id falls back, but the reading direction still follows the
  // saved choice.
  EXPECT_EQ(Lang_CurrentId, kLangBuiltIn);
  EXPECT_TRUE(Lang_IsRightToLeft());
  // Cleared by hand, so the next check shows that German does not turn the flag on.
  Lang_RightToLeft = 0;
  SetPref(u"nChooseLan", u"49016");
  Lang_Initialize();
  EXPECT_FALSE(Lang_IsRightToLeft());
  bool found = false;
  EXPECT_EQ(Lang_CjkMapLookup(1041, &found), kLangJapanese);
  EXPECT_TRUE(found);
  // 18 is the primary language without a region, 1042 & 0x3FF, and is enough to find Korean.
  EXPECT_EQ(Lang_CjkMapLookup(18, &found), kLangKorean);
  // The flag is still true from the lookup before, so the call itself has to write false.
  Lang_CjkMapLookup(1031, &found);
  EXPECT_FALSE(found);
}

}  // namespace
