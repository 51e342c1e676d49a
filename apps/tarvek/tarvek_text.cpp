/*
 * Builds strings from pieces in a way that tells the caller when memory ran out. The four JoinText
 * and AppendText overloads share one template, which measures the pieces, fills a fresh block and
 * then moves it into the output; appending passes the old text as a prefix.
 */
#include "apps/tarvek/tarvek_text.h"

#include <cstdint>

#include "core/foundation/zr_textconv.h"

namespace {

// One block for the prefix (when given) and the pieces.
template <typename String, typename View, typename Unit>
bool Join(String* out, const View* prefix, std::initializer_list<View> pieces) {
  int64_t total = prefix ? prefix->GetLength() : 0;
  for (const View& piece : pieces) total += piece.GetLength();
  // The sum is 64-bit, so it cannot wrap. The cap of 1073741823 units keeps the length, and the
  // byte count of 16-bit units, within int32_t.
  if (total > INT32_MAX / 2) return false;
  // Filled apart from `out`, because the prefix and the pieces may be views into it; a failure
  // also leaves `out` untouched.
  String joined;
  if (total > 0) {
    Unit* at = joined.GetBuffer(static_cast<int32_t>(total));
    if (!at) return false;
    auto put = [&at](const View& piece) {
      for (int32_t i = 0; i < piece.GetLength(); ++i) *at++ = static_cast<Unit>(piece[i]);
    };
    if (prefix) put(*prefix);
    for (const View& piece : pieces) put(piece);
    joined.ReleaseBuffer(static_cast<int32_t>(total));
  }
  *out = std::move(joined);
  return true;
}

}  // namespace

bool JoinText(CZR_ByteString* out, std::initializer_list<CZR_ByteStringView> pieces) {
  return Join<CZR_ByteString, CZR_ByteStringView, char>(out, nullptr, pieces);
}

bool JoinText(CZR_WideString* out, std::initializer_list<CZR_WideStringView> pieces) {
  return Join<CZR_WideString, CZR_WideStringView, char16_t>(out, nullptr, pieces);
}

bool AppendText(CZR_ByteString* out, std::initializer_list<CZR_ByteStringView> pieces) {
  const CZR_ByteStringView prefix(*out);
  return Join<CZR_ByteString, CZR_ByteStringView, char>(out, &prefix, pieces);
}

bool AppendText(CZR_WideString* out, std::initializer_list<CZR_WideStringView> pieces) {
  const CZR_WideStringView prefix(*out);
  return Join<CZR_WideString, CZR_WideStringView, char16_t>(out, &prefix, pieces);
}

bool Utf8Text(const CZR_WideStringView& text, CZR_ByteString* out) {
  *out = ZR_UTF8EncodeChars(text.GetPtr(), text.GetLength());
  // No UTF-8 is the whole of it only for no text, or for a high surrogate
  // alone, which the conversion drops at the end of a text.
  return !out->IsEmpty() || text.IsEmpty() ||
         (text.GetLength() == 1 && text[0] >= 0xD800 && text[0] <= 0xDBFF);
}

// For "C:\a\b.txt" the scan stops at 5 and gives "b.txt". Without a separator the whole path is
// the name; after a trailing one it is empty. The view points into `path`, which must outlive it.
CZR_WideStringView FileNameIn(const CZR_WideString& path) {
  int32_t start = path.GetLength();
  while (start > 0 && path[start - 1] != u'\\' && path[start - 1] != u'/') --start;
  return CZR_WideStringView(path.c_str() + start, path.GetLength() - start);
}
