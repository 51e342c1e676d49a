#include "apps/tarvek/tarvek_text.h"

#include <cstdint>

namespace {

// One block for the prefix (when given) and the pieces.
template <typename String, typename View, typename Unit>
bool Join(String* out, const View* prefix, std::initializer_list<View> pieces) {
  int64_t total = prefix ? prefix->GetLength() : 0;
  for (const View& piece : pieces) total += piece.GetLength();
  if (total > INT32_MAX / 2) return false;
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

bool Utf8Text(const CZR_WideString& text, CZR_ByteString* out) {
  // The length it has whole, by the conversion's rules: a surrogate pair
  // takes 4 bytes, a surrogate on its own 3, a high surrogate at the very
  // end nothing.
  const int32_t n = text.GetLength();
  int64_t length = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        length += 4;
        ++i;
      } else if (i + 1 < n) {
        length += 3;
      }
    } else {
      length += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
  }
  *out = text.ToUTF8();
  return out->GetLength() == length;
}
