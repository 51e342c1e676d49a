/*
 * Picks the Windows language identifiers for the user interface. The two getters return what
 * ZRPlatform_SetUILanguage stored or, while that is zero, read LANG afresh and look it up in a
 * table. The stored values are two separate atomics, so a reader may see one already new and the
 * other still old.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "zr_win/locale.h"

namespace {

std::atomic<LANGID> g_system_language{0};
std::atomic<LANGID> g_user_language{0};

constexpr LANGID kEnglishUS = 1033;

}  // namespace

LANGID ZRPlatform_LangIdFromLocale(const char* locale) {
  if (!locale) return kEnglishUS;
  // language [_region] [.codeset] [@modifier]
  char language[4] = {}, region[4] = {};
  size_t i = 0;
  while (locale[i] >= 'a' && locale[i] <= 'z' && i < 3) language[i] = locale[i], ++i;
  if (locale[i] == '_') {
    const char* r = locale + i + 1;
    for (size_t j = 0; j < 3 && r[j] >= 'A' && r[j] <= 'Z'; ++j) region[j] = r[j];
  }
  static const struct {
    const char* language;
    const char* region;  // null: any region
    LANGID id;
  } kTable[] = {
      {"zh", "TW", 1028}, {"zh", "HK", 3076}, {"zh", "MO", 5124}, {"zh", "SG", 4100},
      {"zh", nullptr, 2052}, {"de", "AT", 3079}, {"de", "CH", 2055}, {"de", nullptr, 1031},
      {"es", "MX", 2058}, {"es", nullptr, 3082}, {"fr", "CA", 3084}, {"fr", "BE", 2060},
      {"fr", "CH", 4108}, {"fr", nullptr, 1036}, {"it", nullptr, 1040}, {"ja", nullptr, 1041},
      {"ko", nullptr, 1042}, {"nl", "BE", 2067}, {"nl", nullptr, 1043}, {"pl", nullptr, 1045},
      {"pt", "BR", 1046}, {"pt", nullptr, 2070}, {"ru", nullptr, 1049}, {"ar", nullptr, 14337},
      {"en", "GB", 2057},
  };
  // The first row that fits wins, so rows naming a region must stand before their language's row
  // with null. For example, de_AT.UTF-8 gives 3079 and de_LU falls through to 1031, while C and
  // en_US match no row and give 1033.
  for (const auto& row : kTable) {
    if (strcmp(row.language, language) != 0) continue;
    if (row.region && strcmp(row.region, region) != 0) continue;
    return row.id;
  }
  return kEnglishUS;
}

void ZRPlatform_SetUILanguage(LANGID system_language, LANGID user_language) {
  g_system_language = system_language;
  g_user_language = user_language;
}

LANGID GetSystemDefaultUILanguage() {
  const LANGID set = g_system_language.load();
  return set ? set : ZRPlatform_LangIdFromLocale(getenv("LANG"));
}

LANGID GetUserDefaultUILanguage() {
  const LANGID set = g_user_language.load();
  return set ? set : ZRPlatform_LangIdFromLocale(getenv("LANG"));
}
