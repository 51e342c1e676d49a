// ICU's line break iterator (the Unicode line breaking algorithm, with
// ICU's dictionaries for the words of Thai and the other scripts written
// without spaces), loaded when text is first wrapped: a program that wraps
// no text does not load it.
#pragma once

#include <unicode/ubrk.h>
#include <unicode/uvernum.h>

#include "platform/kernel/lazy_library.h"

namespace zrtext {

// ICU's exported names carry its major version (ubrk_open is ubrk_open_72):
// its header renames the calls, and the table resolves the renamed names.
#define ZR_ICU_FUNCTIONS(F) F(ubrk_open) F(ubrk_setText) F(ubrk_next)
#define ZR_ICU_NAME_TEXT(name) #name
#define ZR_ICU_NAME(name) ZR_ICU_NAME_TEXT(name)
#define ZR_ICU_RESOLVE(name) library.Resolve(ZR_ICU_NAME(name), api.name);

struct LineBreakApi {
  ZR_ICU_FUNCTIONS(ZR_API_SLOT)
  // One iterator of the line breaks for the process, given each
  // paragraph's text in turn; used under the lock of the text layout.
  UBreakIterator* lines = nullptr;
};

// Loads libicuuc and opens the iterator once; null when the library (or a
// function) is missing or the iterator cannot be opened (ICU's data).
const LineBreakApi* LineBreaking();

}  // namespace zrtext
