// The language id, the pack's path, reading and loading packs, and the
// settings that say how a program runs the module.
#include <afx.h>

#include <map>

#include "core/foundation/zr_digest.h"
#include "core/foundation/zr_memory.h"
#include "desktop/ui/lang_module.h"
#include "desktop/ui/lang_module_p.h"
#include "desktop/ui/lang_pack_key.h"
#include "desktop/ui/ui_utils.h"

namespace {

const char16_t kPreferencesKey[] = u"Software\\Ondrel Software\\Velpane 7.0\\Preferences\\Languages";
const char16_t kInstallKey[] = u"SOFTWARE\\Ondrel Software\\Velpane";
constexpr int kMaxPath = 260;  // units of a path, terminator included

const LangSettings* g_settings = &kOstrandLangSettings;

// Created on first use and never freed, so the map does not depend on the order in which static
// objects are built or destroyed.
std::map<uint16_t, uint16_t>& CjkMap() {
  static auto* map = new std::map<uint16_t, uint16_t>;
  return *map;
}

bool OstrandRightToLeft() { return Lang_RightToLeft != 0; }

// The position after the last folder separator ("\" or "/"), 0 without one.
int32_t FileNameStart(const CZR_WideString& path) {
  // For "C:\app\x.exe" the last separator is at index 6, so the result is 7.
  for (int32_t i = path.GetLength() - 1; i >= 0; --i)
    if (path[i] == u'\\' || path[i] == u'/') return i + 1;
  return 0;
}

}  // namespace

// The initialisers follow the field order of LangSettings, and 90 has to match the size of
// LanguageFileTable.
const LangSettings kOstrandLangSettings = {
    "Ostrand", LanguageFileTable, 90, Lang_ReadLanguageIdFromPreferences, Lang_LoadPack,
    OstrandRightToLeft, true, true, false,
};

// Owned here: Lang_FreePack destroys the tree, so a node taken from it must not be kept across a
// load.
CXML_Node* Lang_PackRoot = nullptr;
uint16_t Lang_CurrentId = kLangBuiltIn;
const uint16_t Lang_EnglishId = kLangEnglish;
int Lang_RightToLeft = 0;
CZR_PointerArray Lang_FontList;

void Lang_UseSettings(const LangSettings* settings) {
  g_settings = settings ? settings : &kOstrandLangSettings;
}

const LangSettings& Lang_Settings() { return *g_settings; }

bool Lang_IsRightToLeft() { return g_settings->is_right_to_left(); }

// Lang_UseSettings has to come first if other settings are wanted, since both the reader and the
// loader are taken from them here.
void Lang_Initialize() {
  const uint16_t id = g_settings->read_id();
  g_settings->load(id);
  if (id == kLangArabic) Lang_RightToLeft = 1;
  Lang_BuildCjkMap();
  Lang_ClearFontList();
}

uint16_t Lang_ReadLanguageId() { return g_settings->read_id(); }

uint16_t Lang_ReadLanguageIdFromPreferences() {
  // An empty nChooseLan defers to the machine-wide installer value and "1" to the user's saved
  // langid; other texts are themselves read as the id.
  CZR_WideString text = ReadRegString(HKEY_CURRENT_USER, kPreferencesKey, u"nChooseLan");
  if (text.IsEmpty())
    text = ReadRegString(HKEY_LOCAL_MACHINE, kInstallKey, u"installLangid");
  else if (text.Equal(u"1"))
    text = ReadRegString(HKEY_CURRENT_USER, kPreferencesKey, u"langid");
  // _wtol stops at the first character that is not a digit, so the saved "49016d" gives 49016. A
  // text without leading digits gives 0, which selects the system's language.
  const uint16_t id = static_cast<uint16_t>(_wtol(text.c_str()));
  return id ? id : Lang_SystemUILanguageToId();
}

uint16_t Lang_SystemUILanguageToId() {
  const LANGID language = GetSystemDefaultUILanguage();
  // These four ids share primary language 4 (1028 is 0x0404), so they must be picked out before
  // the second switch, which would turn them into 49007. An id such as 1031 (0x0407) falls through
  // to primary language 7 and gives 49016.
  switch (language) {
    case 1028:
    case 31748: return 49008;
    case 3076:
    case 5124: return 49037;
    default: break;
  }
  switch (PRIMARYLANGID(language)) {
    case 4: return 49007;
    case 7: return 49016;
    case 10: return 49039;
    case 12: return 49014;
    case 16: return 49018;
    case 17: return 49033;
    case 18: return 49019;
    case 19: return 49010;
    case 21: return 49023;
    case 22: return 49025;
    case 25: return 49027;
    default: return kLangBuiltIn;
  }
}

void Lang_SaveLanguageId(uint16_t id) {
  CZR_WideString text;
  // "%u" followed by the letter d; readers take the leading digits.
  text.Format(u"%ud", static_cast<unsigned>(id));
  WriteRegString(HKEY_CURRENT_USER, kPreferencesKey, u"langid", text);
}

void Lang_LoadPack(uint16_t id) {
  // The old tree goes first, so the early returns below leave no pack loaded.
  Lang_FreePack();
  Lang_CurrentId = id < kLangArabic ? kLangBuiltIn : id;
  CZR_WideString path;
  Lang_GetPackPath(path, id);
  // A language without a file row and English both run on the built-in texts. The built-in id is
  // saved as well, replacing the user's langid.
  if (path.IsEmpty() || Lang_CurrentId == Lang_EnglishId) {
    Lang_CurrentId = kLangBuiltIn;
    Lang_SaveLanguageId(kLangBuiltIn);
    return;
  }
  // A path the module cannot hold is a pack that is not there.
  if (path.GetLength() >= kMaxPath || _waccess(path.c_str(), 0) != 0) {
    // The saved langid is left alone here, so a later start tries the pack again. A file that is
    // merely absent goes on to Lang_ReadPackFile, which returns null when the file cannot be
    // opened.
    Lang_CurrentId = kLangBuiltIn;
    if (path.GetLength() >= kMaxPath) return;
  }
  Lang_PackRoot = Lang_ReadPackFile(path);
}

void Lang_Load(uint16_t id) { g_settings->load(id); }

void Lang_GetFileName(CZR_WideString& out, uint16_t id) {
  out.Empty();
  for (int i = 0; i < g_settings->file_count; ++i) {
    if (g_settings->file_table[i].id == id) {
      out = g_settings->file_table[i].file_name;
      return;
    }
  }
}

void Lang_GetPackPath(CZR_WideString& out, uint16_t id) {
  out.Empty();
  CZR_WideString file;
  Lang_GetFileName(file, id);
  if (file.IsEmpty()) return;
  WCHAR module[kMaxPath] = {};
  const DWORD n = GetModuleFileNameW(nullptr, module, kMaxPath);
  if (n >= kMaxPath) {
    // The program's path did not fit: neither does the pack's, which the
    // loader then treats as a missing pack.
    out = CZR_WideString(module);
    // At least 259 units of program path, the separator and a file name exceed the limit of 260
    // that Lang_LoadPack tests.
    out += u"/";
    out += file;
    return;
  }
  CZR_WideString path(module, static_cast<int32_t>(n));
  const int32_t cut = FileNameStart(path);
  // The program path's own separator: "/" here, a backslash in Windows paths.
  const char16_t separator = cut > 0 ? path[cut - 1] : u'\\';
  // "C:\app\x.exe" and "lang_de-DE.xml" give "C:\app\lang\de-DE\lang_de-DE.xml".
  path = path.Left(cut);
  path += u"lang";
  path += separator;
  path += Lang_LocaleOfFileName(file);
  path += separator;
  path += file;
  out = path;
}

CXML_Node* Lang_ReadPackFile(const CZR_WideString& path) {
  if (path.IsEmpty() || path.GetLength() >= kMaxPath) return nullptr;
  CFile file;
  if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone)) return nullptr;
  CXML_Node* root = nullptr;
  try {
    const ULONGLONG length = file.GetLength();
    // An empty file has nothing to parse, and the upper bound keeps the length within a signed
    // 32-bit value. Nothing has been allocated yet, and the CFile closes itself on return.
    if (length == 0 || length > 0x7FFFFFFF) return nullptr;
    auto* buffer = static_cast<uint8_t*>(ZR_MemAlloc(static_cast<size_t>(length), 1, 0));
    if (!buffer) return nullptr;
    const UINT read = file.Read(buffer, static_cast<UINT>(length));
    if (read != 0) {
      const CZR_WideString name = path.Mid(FileNameStart(path));
      // Packs with "mts_" in their name are parsed as they are; others are first deciphered in
      // place. The test looks at the file name alone, so a folder of that name has no effect.
      if (name.Find(u"mts_") < 0)
        ZR_RC4CryptBlock(buffer, read, kZrLangPackKey, sizeof(kZrLangPackKey));
      root = CXML_Node::ParseDocument(buffer, read, false, nullptr, nullptr);
    }
    // The buffer goes as soon as parsing ends, so the tree must not point into it.
    ZR_MemFree(buffer, 0);
  } catch (CException* e) {
    e->Delete();
  }
  // Abort closes the file without throwing, unlike Close, so it also fits the path that comes from
  // the handler.
  file.Abort();
  return root;
}

CZR_WideString Lang_LocaleOfFileName(const CZR_WideString& file) {
  CZR_WideString folder = file.IsEmpty() ? CZR_WideString(u"lang_en-US.xml") : file;
  const int32_t xml = folder.Find(u".xml");
  if (xml >= 0) folder = folder.Left(xml);
  const int32_t lang = folder.Find(u"lang_");
  // 5 is the length of "lang_": in "mts_lang_de-DE" it is found at 4, and the text from 9 on is
  // "de-DE".
  if (lang >= 0) folder = folder.Mid(lang + 5);
  return folder;
}

void Lang_FreePack() {
  CXML_Node::Destroy(Lang_PackRoot);
  Lang_PackRoot = nullptr;
}

void Lang_BuildCjkMap() {
  std::map<uint16_t, uint16_t>& map = CjkMap();
  // Both forms of a language are entered, the primary id and the full one (1042 & 0x3FF is 18).
  // Assigning by key makes a repeated build harmless.
  map[18] = kLangKorean;
  map[1042] = kLangKorean;
  map[17] = kLangJapanese;
  map[1041] = kLangJapanese;
}

uint16_t Lang_CjkMapLookup(uint16_t ui_language, bool* found) {
  const std::map<uint16_t, uint16_t>& map = CjkMap();
  auto it = map.find(ui_language);
  *found = it != map.end();
  return *found ? it->second : 0;
}

void Lang_ClearFontList() { Lang_FontList.RemoveAll(); }
