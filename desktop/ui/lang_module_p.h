// Helpers the language module's files share.
#pragma once

#include "core/foundation/zr_widestring.h"

// The locale of a pack's file name: "lang_de-DE.xml" and
// "mts_lang_de-DE.xml" give "de-DE"; an empty name counts as
// "lang_en-US.xml".
CZR_WideString Lang_LocaleOfFileName(const CZR_WideString& file);
