// Base64 decoding into byte strings.
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_random.h"
#include "core/foundation/zr_widestring.h"

// Calls Decode twice: with a null destination for the size alone, then again to fill a buffer
// requested for that size. A size of zero or less clears the output and returns 0.
int ZR_Base64Decoder::DecodeToString(const CZR_WideStringView& text, CZR_ByteString& output) const {
  const int size = Decode(text.GetPtr(), text.GetLength(), nullptr);
  if (size <= 0) {
    output = CZR_ByteString();
    return 0;
  }
  char* buffer = output.GetBuffer(size);
  if (!buffer) return 0;
  Decode(text.GetPtr(), text.GetLength(), reinterpret_cast<uint8_t*>(buffer));
  output.ReleaseBuffer(size);
  return size;
}

// Widens the text first, so that both entry points share the one decoding path in DecodeToString.
int ZR_Base64Decoder::DecodeUTF8(const CZR_ByteStringView& text, CZR_ByteString& output) const {
  const CZR_WideString wide =
      CZR_WideString::FromUTF8(reinterpret_cast<const char*>(text.GetPtr()), text.GetLength());
  return DecodeToString(CZR_WideStringView(wide.c_str(), wide.GetLength()), output);
}
