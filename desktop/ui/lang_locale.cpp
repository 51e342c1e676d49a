// What the programs ask about the current language: id and locale, display
// name, and the per-language resources.
#include "desktop/ui/lang_module.h"
#include "desktop/ui/lang_module_p.h"


int Lang_GetCurrentLanguageInfo(uint16_t& id, CZR_WideString& locale) {
  id = Lang_ReadLanguageId();
  // A saved language whose pack is not in use (Lang_CurrentId holds another id, for example after
  // a missing file) is reported as built in, so id and locale describe what is really loaded.
  if (id != Lang_CurrentId) id = kLangBuiltIn;
  CZR_WideString file;
  Lang_GetFileName(file, id);
  locale = Lang_LocaleOfFileName(file);
  return 1;
}

void Lang_GetLanguageDisplayName(CZR_WideString& out) {
  uint16_t id = Lang_ReadLanguageId();
  if (id == kLangBuiltIn) id = kLangEnglish;
  const LangSettings& settings = Lang_Settings();
  for (int i = 0; i < settings.file_count; ++i) {
    if (settings.file_table[i].id == id) {
      out = settings.file_table[i].display_name;
      return;
    }
  }
  out = u"lang_en-US";
}

void Lang_GetLocaleName(CZR_WideString& out) {
  uint16_t id = 0;
  Lang_GetCurrentLanguageInfo(id, out);
  if (out.IsEmpty()) out = u"en-US";
}

int32_t Lang_GetLocalizedResourceId(int32_t kind) {
  uint16_t id = 0;
  CZR_WideString locale;
  Lang_GetCurrentLanguageInfo(id, locale);
  // The whole table is searched for the user's language before English gets its turn, so the order
  // of the rows between languages does not matter; 0 means neither has this kind.
  for (uint16_t wanted : {id, kLangEnglish}) {
    for (const LanguageResourceRow& row : LanguageResourceTable)
      if (row.id == wanted && row.kind == kind) return row.resource_id;
  }
  return 0;
}
