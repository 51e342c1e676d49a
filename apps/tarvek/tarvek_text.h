// Text the worker builds for the report (paths, member names, the form,
// the request headers), checked. A foundation string that cannot get
// memory stays as it was, or empty, and says nothing: a path or a form part
// made of such strings would be wrong without a word. These join the
// pieces in one block and say false when the text could not be had whole;
// the text is not to be used then.
#pragma once

#include <initializer_list>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_widestring.h"

// `out` becomes the pieces one after the other (they may lie in `out`).
bool JoinText(CZR_ByteString* out, std::initializer_list<CZR_ByteStringView> pieces);
bool JoinText(CZR_WideString* out, std::initializer_list<CZR_WideStringView> pieces);

// The pieces appended to `out`; `out` is left as it was when that fails.
bool AppendText(CZR_ByteString* out, std::initializer_list<CZR_ByteStringView> pieces);
bool AppendText(CZR_WideString* out, std::initializer_list<CZR_WideStringView> pieces);

// The UTF-8 of `text` as CZR_WideString::ToUTF8 gives it, checked: that
// conversion gives no text at all when memory runs out.
bool Utf8Text(const CZR_WideStringView& text, CZR_ByteString* out);

// The file name in `path`: the text after its last backslash or slash.
CZR_WideStringView FileNameIn(const CZR_WideString& path);
