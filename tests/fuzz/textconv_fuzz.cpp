// Text conversion over arbitrary bytes: the code-page layer in every code
// page both ways, and the foundation's UTF-8 reader and writer. The first
// byte picks the code page and flags; the rest is the text.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/foundation/zr_textconv.h"

namespace {

const UINT kPages[] = {CP_UTF8, 1252, 932, 936, 949, 950, CP_ACP};

void CheckMultiByte(UINT cp, DWORD flags, const char* text, int len) {
  int need = MultiByteToWideChar(cp, flags, text, len, nullptr, 0);
  if (need < 0 || need > len) __builtin_trap();
  if (need == 0) return;
  std::vector<char16_t> wide(size_t(need) + 1, u'#');
  if (MultiByteToWideChar(cp, flags, text, len, wide.data(), need) != need) __builtin_trap();
  if (need > 1 && MultiByteToWideChar(cp, flags, text, len, wide.data(), need - 1) != 0)
    __builtin_trap();
  if (wide[size_t(need)] != u'#') __builtin_trap();
  if (cp == CP_UTF8) {
    // What the decoder writes is well-formed UTF-16.
    int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), need, nullptr, 0,
                                    nullptr, nullptr);
    if (bytes <= 0) __builtin_trap();
  }
}

void CheckWide(UINT cp, const char16_t* units, int count) {
  BOOL used = FALSE;
  BOOL* used_ptr = cp == CP_UTF8 ? nullptr : &used;  // CP_ACP accepts it
  int need = WideCharToMultiByte(cp, 0, units, count, nullptr, 0, nullptr, used_ptr);
  if (need <= 0 || need > count * 3) __builtin_trap();
  std::vector<char> bytes(static_cast<size_t>(need));
  if (WideCharToMultiByte(cp, 0, units, count, bytes.data(), need, nullptr, used_ptr) != need)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  UINT cp = kPages[data[0] % 7];
  DWORD flags = (data[0] & 0x80) ? MB_ERR_INVALID_CHARS : 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  int len = int(size - 1);
  if (len > 0) CheckMultiByte(cp, flags, text, len);

  std::vector<char16_t> units(size_t(len) / 2);
  if (!units.empty()) {
    memcpy(units.data(), text, units.size() * 2);
    CheckWide(cp, units.data(), int(units.size()));
  }

  // The foundation's UTF-8: decoding what the writer wrote gives back the
  // decoded units (less a high surrogate left pending at the end).
  CZR_WideString decoded = CZR_WideString::FromUTF8(text, len);
  if (decoded.GetLength() > len) __builtin_trap();
  CZR_WideString again = CZR_WideString::FromUTF8(decoded.ToUTF8().c_str(), -1);
  int32_t n = decoded.GetLength();
  // A NUL unit ends the text for the second decoding.
  int32_t terminated = 0;
  while (terminated < n && decoded.c_str()[terminated]) ++terminated;
  if (terminated == n && n > 0 && (decoded.c_str()[n - 1] & 0xFC00) == 0xD800) --terminated;
  if (again.GetLength() != terminated ||
      memcmp(again.c_str(), decoded.c_str(), size_t(terminated) * 2) != 0)
    __builtin_trap();
  return 0;
}
