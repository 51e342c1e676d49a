// Tarvek's settings of the language module: the section "Tarvek_DLL", its
// own file table, the id read (never written) from the registry, packs
// loaded by the current id, right to left for Arabic only with its id
// current, dialogs localised without enlargement or DPI scaling.
#pragma once

#include <cstdint>

#include "core/foundation/zr_widestring.h"
#include "desktop/ui/lang_module.h"

extern const char kTarvekSection[];
extern const LangSettings kTarvekLangSettings;
// The 78 rows: 49002 to 49039 and 49102 to 49141 (Czech as "cz-CZ").
const LanguageFileRow* TarvekLanguageFileTable();
constexpr int kTarvekLanguageFileCount = 78;

// HKCU "...\Preferences\Languages" value "langid" read into 260 bytes:
// its leading number, low 16 bits; 0 or no value gives 49001.
uint16_t Tarvek_ReadLanguageId();
// The id becomes current as read; a missing pack (other than English's)
// makes it 49001; the pack is read in every case.
void Tarvek_LoadPack(uint16_t id);
bool Tarvek_IsRightToLeft();

// String `id` of the section "Tarvek_DLL" (pack, else string table).
CZR_WideString TarvekString(uint32_t id);
