// The UI language from LANG, and its setting.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

namespace {

// Sets LANG to one value after another and checks that both UI language queries return the
// expected LANGID, with 1033 for sv_SE, C, POSIX, an empty value and no LANG at all. Explicit
// settings, one for each query, then override LANG until they are cleared.
TEST(UILanguage, FollowsLangsLanguageAndRegion) {
  const struct {
    const char* lang;
    LANGID id;
  } cases[] = {
      {"de_DE.UTF-8", 1031}, {"de_AT.UTF-8", 3079}, {"ja_JP.UTF-8", 1041}, {"ko_KR.UTF-8", 1042},
      {"zh_CN.UTF-8", 2052}, {"zh_TW.UTF-8", 1028}, {"zh_HK.UTF-8", 3076}, {"zh_MO", 5124},
      {"fr_FR", 1036}, {"es_ES.UTF-8", 3082}, {"it_IT", 1040}, {"nl_NL", 1043}, {"pl_PL", 1045},
      {"pt_BR.UTF-8", 1046}, {"pt_PT", 2070}, {"ru_RU.UTF-8", 1049}, {"en_US.UTF-8", 1033},
      {"sv_SE.UTF-8", 1033}, {"C", 1033}, {"POSIX", 1033}, {"", 1033},
  };
  const char* saved = getenv("LANG");
  // Copied because setenv may invalidate the pointer getenv returned; from here on saved only
  // tells whether LANG was set.
  const std::string keep = saved ? saved : "";
  for (const auto& c : cases) {
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(GetSystemDefaultUILanguage(), c.id) << c.lang;
    EXPECT_EQ(GetUserDefaultUILanguage(), c.id) << c.lang;
  }
  unsetenv("LANG");
  EXPECT_EQ(GetUserDefaultUILanguage(), 1033);

  setenv("LANG", "de_DE.UTF-8", 1);
  ZRPlatform_SetUILanguage(1041, 1042);
  EXPECT_EQ(GetSystemDefaultUILanguage(), 1041);
  EXPECT_EQ(GetUserDefaultUILanguage(), 1042);
  // Zeros drop the setting, so de_DE in LANG counts again: 1031.
  ZRPlatform_SetUILanguage(0, 0);
  EXPECT_EQ(GetSystemDefaultUILanguage(), 1031);
  if (saved) setenv("LANG", keep.c_str(), 1); else unsetenv("LANG");
}

}  // namespace
