/*
 * Feeds the language module Tarvek's own choices: its string section, its pack files, the id to
 * start with and how a pack is loaded. kTarvekLangSettings hands these over as data and function
 * pointers, and TarvekString looks texts up in the same section. What is loaded lives in the
 * module's globals Lang_CurrentId and Lang_PackRoot, not here.
 */
#include "apps/tarvek/tarvek_lang.h"

#include <windows.h>

#include <string>
#include <vector>

const char kTarvekSection[] = "Tarvek_DLL";

namespace {

const char16_t kPreferencesKey[] = u"Software\\Ondrel Software\\Velpane 7.0\\Preferences\\Languages";

struct TarvekTable {
  LanguageFileRow rows[kTarvekLanguageFileCount];
  TarvekTable() {
    int n = 0;
    // Two passes put the lower id range first whatever the order of the shared table: 38 ids up to
    // 49039, then 40 up to 49141, which makes the 78 rows.
    for (int pass = 0; pass < 2; ++pass) {
      const uint16_t first = pass == 0 ? 49002 : 49102;
      const uint16_t last = pass == 0 ? 49039 : 49141;
      for (const LanguageFileRow& row : LanguageFileTable) {
        if (row.id < first || row.id > last || n >= kTarvekLanguageFileCount) continue;
        rows[n] = row;
        if (row.id == 49006) rows[n].file_name = u"lang_cz-CZ.xml";
        if (row.id == 49106) rows[n].file_name = u"mts_lang_cz-CZ.xml";
        ++n;
      }
    }
  }
};

}  // namespace

const LanguageFileRow* TarvekLanguageFileTable() {
  static const TarvekTable table;
  return table.rows;
}

uint16_t Tarvek_ReadLanguageId() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kPreferencesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return kLangBuiltIn;
  char16_t buffer[130] = {};  // 260 bytes
  DWORD size = 260, type = 0;
  const LONG status =
      RegQueryValueExW(key, u"langid", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return kLangBuiltIn;
  // The text ends at its first zero unit or at the end of the data read.
  const DWORD units = size / 2 < 130 ? size / 2 : 129;
  // Registry text may come without a closing zero. Ten bytes put it at index 5; a full 260 bytes
  // are 130 units, so the index is held at 129, the buffer's last.
  buffer[units] = 0;
  // The cast keeps 16 bits: 65536 becomes 0 and falls back like text without a number.
  const uint16_t id = static_cast<uint16_t>(_wtol(buffer));
  return id ? id : kLangBuiltIn;
}

void Tarvek_LoadPack(uint16_t id) {
  Lang_FreePack();
  Lang_CurrentId = id;
  CZR_WideString path;
  Lang_GetPackPath(path, id);
  // A path of 260 units or more counts as a missing pack without being tried.
  if (!path.IsEmpty() && id != kLangEnglish && (path.GetLength() >= 260 || _waccess(path.c_str(), 0) != 0))
    Lang_CurrentId = kLangBuiltIn;
  Lang_PackRoot = Lang_ReadPackFile(path);
}

bool Tarvek_IsRightToLeft() { return Lang_CurrentId == kLangArabic; }

const LangSettings kTarvekLangSettings = {
    kTarvekSection, TarvekLanguageFileTable(), kTarvekLanguageFileCount, Tarvek_ReadLanguageId,
    Tarvek_LoadPack, Tarvek_IsRightToLeft, false, true, true,
};

CZR_WideString TarvekString(uint32_t id) {
  CZR_WideString out;
  Lang_GetString(out, kTarvekSection, id);
  return out;
}
