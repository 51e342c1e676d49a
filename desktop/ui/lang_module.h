// The language module: the user's language id, its language pack (an
// enciphered XML file under the program's "lang" folder), string and
// attribute lookups with the program's string table as fallback, locale
// queries, right-to-left message boxes and dialogs, and the localisation
// of dialogs (texts, positions, DPI, dialog fonts).
//
// One module serves both programs; the process-wide state below lives on
// the UI thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/foundation/zr_array.h"
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_widestring.h"
#include "core/foundation/zr_xml.h"

// Language ids.
constexpr uint16_t kLangBuiltIn = 49001;
constexpr uint16_t kLangArabic = 49002;
constexpr uint16_t kLangEnglish = 49011;
constexpr uint16_t kLangKorean = 49019;
constexpr uint16_t kLangJapanese = 49033;

struct LanguageFileRow {
  uint16_t id;
  const char16_t* display_name;
  const char16_t* file_name;
};
struct LanguageResourceRow {
  uint16_t id;
  int32_t kind;
  int32_t resource_id;
};
extern const LanguageFileRow LanguageFileTable[90];
extern const LanguageResourceRow LanguageResourceTable[15];

// What differs between the programs that run the module, chosen once at
// start-up (Lang_UseSettings); Ostrand's are the default.
struct LangSettings {
  const char* section;                  // the program's section of the pack
  const LanguageFileRow* file_table;    // searched from the first row
  int file_count;
  uint16_t (*read_id)();                // the id from the registry
  void (*load)(uint16_t id);            // frees the old pack, reads the new
  bool (*is_right_to_left)();
  bool scale_dialogs;                   // enlarge without a pack, DPI-scale with one
  bool string_table_fallback;           // Lang_GetString falls back on LoadStringW
  bool dialog_needs_text;               // a dialog item's "All Attrib" needs its "text" too
};
extern const LangSettings kOstrandLangSettings;
void Lang_UseSettings(const LangSettings* settings);  // null: Ostrand's
const LangSettings& Lang_Settings();
bool Lang_IsRightToLeft();

// Ostrand's readers and loader (the defaults of the settings).
uint16_t Lang_ReadLanguageIdFromPreferences();
void Lang_LoadPack(uint16_t id);

// Process-wide state.
extern CXML_Node* Lang_PackRoot;
extern uint16_t Lang_CurrentId;
extern const uint16_t Lang_EnglishId;
extern int Lang_RightToLeft;
extern CZR_PointerArray Lang_FontList;

// Start-up, teardown and the id.
void Lang_Initialize();
uint16_t Lang_ReadLanguageId();
uint16_t Lang_SystemUILanguageToId();
void Lang_SaveLanguageId(uint16_t id);
void Lang_Load(uint16_t id);
void Lang_GetFileName(CZR_WideString& out, uint16_t id);
void Lang_GetPackPath(CZR_WideString& out, uint16_t id);
CXML_Node* Lang_ReadPackFile(const CZR_WideString& path);
void Lang_FreePack();
void Lang_BuildCjkMap();
void Lang_ClearFontList();
void Lang_DeleteFonts();
// The CJK map: the language id for a user UI language, 0 when absent.
uint16_t Lang_CjkMapLookup(uint16_t ui_language, bool* found);

// Lookups.
void Lang_GetString(CZR_WideString& out, const CZR_ByteString& section, uint32_t id);
void Lang_LookupAttribute(CZR_WideString& out, CXML_Node* root, const CZR_ByteString& section,
                          const CZR_ByteString& group, const CZR_WideString& id,
                          const CZR_WideString& sub_id, const CZR_ByteString& attribute);
void Lang_FindControlAttributes(CZR_WideString& out, CXML_Node* element,
                                const CZR_WideString& id, const CZR_ByteString& attribute);
CXML_Node* Lang_FindChildByTag(CXML_Node* element, const CZR_ByteString& tag);
CXML_Node* Lang_FindChildById(CXML_Node* element, const CZR_WideString& id);
void Lang_UnescapeText(CZR_WideString& out, const CZR_WideString& text);

// Locale queries.
int Lang_GetCurrentLanguageInfo(uint16_t& id, CZR_WideString& locale);
void Lang_GetLanguageDisplayName(CZR_WideString& out);
void Lang_GetLocaleName(CZR_WideString& out);
int32_t Lang_GetLocalizedResourceId(int32_t kind);

// Right to left: message boxes gain MB_RTLREADING | MB_RIGHT, dialogs whose
// map routes WM_NCCREATE here gain WS_EX_LAYOUTRTL.
class CWnd;
class CFont;
int Lang_MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
int Lang_MessageBoxWithIcon(LPCWSTR text, LPCWSTR caption, UINT style, uint16_t icon_id);
BOOL Lang_OnNcCreateRtl(CWnd* wnd, LPCREATESTRUCTW cs);

// Dialog localisation, called from a dialog's initialisation: the pack's
// texts and positions (scaled to the screen's DPI), or without a pack the
// whole dialog enlarged by 1.175 off 96 DPI; the dialog font under a
// Japanese or Korean user interface. A text static too short for the text
// the pack gave it (a line of a script its font lacks stands taller) grows
// downwards to show it whole. The id is a resource number
// (MAKEINTRESOURCEW) or the template's name.
struct LangDialogKey {
  CZR_ByteString section;
  CZR_WideString dialog_id;
};
void Lang_LocaliseDialog(const CZR_ByteString& section, HWND dialog, LPCWSTR dialog_id);
BOOL CALLBACK Lang_LocaliseWindowProc(HWND window, LPARAM key);  // key: LangDialogKey*
void Lang_SplitControlAttributes(const CZR_WideString& joined, CZR_WideString& text, int32_t& left,
                                 int32_t& top, int32_t& width, int32_t& height);
void Lang_ScaleWindowTree(HWND window, double factor, int top_level, int dx, int dy);
void Lang_ApplyDialogFont(HWND window);
void Lang_ChooseFontFace(LOGFONTW* lf);
void Lang_SetFontRecursive(CWnd* wnd, CFont* font);
bool Lang_IsCjkUserLanguage();
bool Lang_IsWindows7();
